// Turns calls on CVIDs into database-layer calls and answers lists, time cells or flags. Functions
// that hand out lists or cells take the caller's context and leave the result there. The time
// setters share one transaction wrapper, while storing user-interface data opens its own
// transaction because it also reports an event. That data is kept as text: the setter converts a
// cell through the manager's shared scratch string, and the getter parses the text back into a
// cell. A traversal starts with init, which answers the id that next and end take.
#define QVD_SRC "src/cvm/cvm_struct"
/*
 * cvm_struct.cpp - the structure of assemblies seen from a component version, modify,
 * sync and work-area times, user-interface data, traversals and several attribute
 * values in one call.
 *
 * The structure queries pass through to the database layer. Writes run in a manager
 * transaction; the sync and work-area times and the user-interface data, which DIzidu
 * code sets directly, are checked for write access first (access control passes
 * everything while it is off).
 */
#include "cvm/cvm.h"

#include <string.h>
#include <time.h>

#include "acc/dary.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acs/acs.h"
#include "am/ama.h"
#include "cvm/cvm_state.h"
#include "dbi/dbat.h"
#include "dbi/dbq.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"

namespace {

/* One store in a transaction of its own: commit on success, cancel on failure. */
template <typename Store>
int in_transaction(Store store)
{
    // Level 0 means that no transaction was opened, so there is nothing to cancel. Otherwise the
    // level goes to exactly one of cancel and commit.
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    if (!store()) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    return Mgrs_tx_commit(level) ? 1 : 0;
}

/* Sets a time on every binding of an assembly, after the write check. */
int set_asm_times(CVID assembly, int time, int (*store)(CVID, int), const char *operation)
{
    // The -1 test comes first so that it is reported under the operation's name; a CV of 0 is
    // refused without that message. Write access is checked once, on the assembly itself, before
    // the transaction opens.
    if (cvm::refuse_bad(assembly, operation) || assembly == 0)
        return 0;
    if (!Acs_chk_access(assembly, ACS_WRITE))
        return 0;
    return in_transaction([&] { return store(assembly, time) != 0; });
}

} // namespace

/* ---- structure ------------------------------------------------------------------------------- */

Entid *Cvm_asm_children(MTXID ctx, CVID assembly) { return Dbcv_asm_children(assembly, ctx); }
Entid *Cvm_asm_members(MTXID ctx, CVID assembly) { return Dbcv_asm_members(assembly, ctx); }
Entid *Cvm_asm_parents(MTXID ctx, CVID cv) { return Dbcv_asm_parents(cv, ctx); }
CVID Cvm_asm_root(CVID assembly) { return Dbcv_asm_root(assembly); }
Entid *Cvm_bsites(MTXID ctx, CVID cv) { return Dbcv_bsites(cv, ctx); }
Entid *Cvm_ordered_bsites(MTXID ctx, CVID cv) { return Dbcv_ordered_bsites(cv, ctx); }
Entid *Cvm_tagged_bsites(MTXID ctx, CVID cv, const char *tag) { return Dbcv_tagged_bsites(cv, tag, ctx); }
// The database call takes cv before assembly, the reverse of this function's order. Both are
// CVIDs, so the compiler would not notice a swap.
Entid *Cvm_bound_bsites(MTXID ctx, CVID assembly, CVID cv) { return Dbcv_bound_bsites(cv, assembly, ctx); }
Entid *Cvm_children(MTXID ctx, CVID parent, CVID assembly) { return Dbcv_children(parent, assembly, ctx); }
Entid *Cvm_parents(MTXID ctx, CVID cv, CVID assembly) { return Dbcv_parents(cv, assembly, ctx); }
CVID Cvm_child_by_name(CVID parent, CVID assembly, const char *name)
{
    return Dbcv_child_by_name(parent, assembly, name);
}

/* ---- times ------------------------------------------------------------------------------------ */

int Cvm_set_mod_time(CVID cv)
{
    // No access check is made here: Cvm_set_status calls this inside its own transaction after its
    // own checks. 0 and negative CVs are refused without a message.
    if (cv <= 0)
        return 0;
    int now = static_cast<int>(time(nullptr));
    return in_transaction([&] { return Dbcv_set_modify_time(cv, now) != 0; });
}

int Cvm_set_sync_times(CVID assembly, int time)
{
    return set_asm_times(assembly, time, Dbcv_set_sync_time, "set_sync_times");
}

int Cvm_set_wa_times(CVID assembly, int time) { return set_asm_times(assembly, time, Dbcv_set_wa_time, "set_wa_times"); }

/* ---- user-interface data ---------------------------------------------------------------------- */

int Cvm_ui_info(MTXID ctx, CVID cv, Dval *result)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_NIL(result);
    // The result becomes a generic void before any check, so the caller holds a defined cell even
    // when the answer is 0.
    Dval_fill(result, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    Dval_set_generic(result, 1);
    if (cvm::refuse_bad(cv, "ui_info"))
        return 0;
    if (cv == 0)
        return 1;
    const char *text = Dbcv_ui_info(cv);
    // Absent and empty text both count as no data, which is a success with the void cell left in
    // place.
    if (text == nullptr || *text == '\0')
        return 1;
    // Parsing goes into a separate cell, so text that cannot be parsed leaves the void in the
    // result instead of a half-filled value.
    Dval value;
    const char *end = Dutl_asc2dval(ctx, text, &value);
    if (end == nullptr)
        return 0;
    *result = value;
    return 1;
}

int Cvm_set_ui_info(CVID cv, const Dval *value)
{
    QVD_NIL(value);
    if (cvm::refuse_bad(cv, "set_ui_info") || cv == 0)
        return 0;
    Dstr *text = cvm::scratch_init();
    if (text == nullptr)
        return 0;
    text = Dutl_dval2asc(cvm::state().mtxid, text, value);
    if (text == nullptr)
        return 0;
    // The conversion may answer another string than the one it was given. The shared state must
    // take it over before any later return, or the next user of the scratch string would start
    // from a stale pointer.
    cvm::state().scratch = text;
    if (!Acs_chk_access(cv, ACS_WRITE))
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    if (!Dbcv_set_ui_info(cv, Dstr_getstr(text))) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    // The event is reported between the store and the commit, so it belongs to the transaction; a
    // refused store returns before reaching it.
    Mgrs_report_event(MGRS_EV_CV_UI_INFO, BT_CV, cv, BT_VOID, 0, nullptr);
    return Mgrs_tx_commit(level) ? 1 : 0;
}

/* ---- traversals -------------------------------------------------------------------------------- */

int Cvm_trav_init(const char *subsystem, const char *cvtype, const char *name, const char *version)
{
    MTXID ctx = cvm_get_mtxid();
    if (ctx == MTXID_BAD)
        return -1;
    // The caller names no context, so the traversal is given the module context. -1 is the failure
    // answer when that context is missing.
    return Dbcv_trav_init(subsystem, cvtype, name, version, ctx);
}

CVID Cvm_trav_next(int id) { return Dbcv_trav_next(id); }
int Cvm_trav_end(int id) { return Dbcv_trav_end(id); }

/* ---- attribute values -------------------------------------------------------------------------- */

int Cvm_attrvals(MTXID ctx, CVID cv, int inherit, char **names, Dval *result)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    QVD_NIL(names);
    QVD_NIL(result);
    if (cvm::refuse_bad(cv, "attribute_values"))
        return 0;
    // All names are handed over in one call before the loop reads them singly; when it fails, no
    // array is built.
    if (!Dbat_cache_attrvals(ctx, cv, names))
        return 0;
    // The array's element prototype is a generic void, which lets attributes of different types
    // sit side by side.
    Dval proto;
    Dval_fill(&proto, BT_VOID, 0, MTXID_BAD, 0);
    Dval_set_generic(&proto, 1);
    Dval *reg = Dutl_get_staticdvals(&proto, nullptr);
    if (reg == nullptr)
        return 0;
    Dval arr;
    Dval_fill(&arr, BT_ARRAY, DVF_ABSP, ctx, 0);
    Dval_set_ptr(&arr, reg);
    int32_t n = 0;
    // The names must end with a null pointer. Element i of the result belongs to names[i].
    while (names[n] != nullptr)
        ++n;
    if (!Dary_initialize(&arr, n))
        return 0;
    MTXID elements = Dary_elmtmtxid(&arr);
    for (int32_t i = 0; i < n; ++i) {
        Dval *slot = Dary_index(&arr, i, 1);
        if (slot == nullptr) {
            Dary_free(&arr);
            return 0;
        }
        const char *name = names[i];
        // A leading '!' switches inheritance off for that name alone and is not part of the
        // attribute's name. With inherit 1 and the names "!color" and "size", color is read with 0
        // and size with 1.
        int own_only = name[0] == '!';
        Dval value;
        // An attribute that cannot be read becomes a void element rather than failing the call, so
        // later values keep their positions.
        if (!Ama_get_val(cv, own_only ? name + 1 : name, elements, own_only ? 0 : inherit, 0, &value))
            Dval_fill(&value, BT_VOID, DVF_INIT, MTXID_BAD, 0);
        Dval_set_generic(&value, 1);
        Dval_set_utlval(&value, elements);
        *slot = value;
    }
    *result = arr;
    // The caller's cell is written only on this path; every failure above leaves it untouched.
    return 1;
}
