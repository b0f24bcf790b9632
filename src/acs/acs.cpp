// Decides who may do what with an object version, by comparing bits of its stored status with the
// modes asked for and with the caller's privilege mask. Acs_init_access loads the status and
// transition tables and drops the role table, so acs_init_privilege has to run after it to fill
// the roles again. Access checks, transition checks and status changes all read the status through
// acs_get_cvstatus, which remembers one object version at a time. A status change runs inside a
// transaction and forgets that remembered status whichever way it ends. Refusals mostly push a
// message on the error stack and answer 0.
#define QVD_SRC "src/acs/acs"
/*
 * acs.cpp - access control: the switch, the status and transition tables, the status
 * cache, access and transition checks, status changes, privileges and roles.
 */
#include "acs/acs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/rfcid.h"
#include "acs/acs_ops.h"
#include "acs/acs_state.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"

namespace {

// The tables and names that the pointers in here refer to live in the module's memory context, so
// clearing that context must go together with resetting these pointers.
AcsState state;

/* The names of the access bits in messages, bit 0 first; unnamed slots are null. */
constexpr const char *bit_names[ACS_ACCESS_BITS] = {"read", "write", "bind", "derive", "static",
                                                    "private", "eval", "default"};

// The length includes the closing NUL, so the copy is a complete C string owned by the given
// context.
const char *text_copy(MTXID ctx, const char *text)
{
    return static_cast<const char *>(Mtx_copy(ctx, text, strlen(text) + 1));
}

/* The object's name for messages. */
std::string object_name(CVID cv)
{
    const char *name = Acs_cv_ops()->objectname(cv);
    return name != nullptr && name[0] != '\0' ? name : "requested object version";
}

/* Entries a DIzidu list really holds: a count beyond the names is cut to them. */
int bounded_count(char **names, int count)
{
    if (names == nullptr || count < 0)
        return 0;
    // The count is tested before the name is read, so nothing past the stated length is touched.
    // With a count of 5 and the names {a, b, null}, the answer is 2.
    int n = 0;
    while (n < count && names[n] != nullptr)
        n++;
    return n;
}

/* Splits a role line at blanks, tabs, "=" and ";". */
template <typename F> void for_each_token(std::string_view line, F f)
{
    // Runs of separators count as one and empty tokens never reach the callback. The line "writer
    // = A; B" yields "writer", "A" and "B", so the "=" is optional and a role name cannot contain
    // a blank.
    constexpr std::string_view seps = " \t=;";
    size_t i = 0;
    while (i < line.size()) {
        i = line.find_first_not_of(seps, i);
        if (i == std::string_view::npos)
            break;
        size_t end = line.find_first_of(seps, i);
        if (end == std::string_view::npos)
            end = line.size();
        f(std::string(line.substr(i, end - i)));
        i = end;
    }
}

int enter_role(const std::string &role, int mask)
{
    // The mask itself is stored in the value pointer, so there is no memory to release per role.
    // Acs_get_privileges_by_role reverses the cast.
    return Htbl_insert(state.roles, role.c_str(), reinterpret_cast<void *>(static_cast<intptr_t>(mask)));
}

} // namespace

/* ---- the privilege table --------------------------------------------------------------- */

#define ACS_PRIVILEGES(X)                                                                 \
    X(PRIVILEGE_TRADITIONAL_DEVELOPER, 0x1)                                               \
    X(PRIVILEGE_TRADITIONAL_COMPONENT_DEVELOPER, 0x2)                                     \
    X(PRIVILEGE_TRADITIONAL_TYPE_DEVELOPER, 0x4)                                          \
    X(PRIVILEGE_TRADITIONAL_WRITER, 0x8)                                                  \
    X(PRIVILEGE_TRADITIONAL_TESTER, 0x10)                                                 \
    X(PRIVILEGE_TRADITIONAL_BUILD_MGR, 0x20)                                              \
    X(PRIVILEGE_TRADITIONAL_VKD_MGR, 0x40)                                                \
    X(PRIVILEGE_TRADITIONAL_GROUP_MGR, 0x80)                                              \
    X(PRIVILEGE_TRADITIONAL_ASSIGNER, 0x100)                                              \
    X(PRIVILEGE_TRADITIONAL_PT_ADMIN, 0x1000)                                             \
    X(PRIVILEGE_TRADITIONAL_QVD_ADMIN, 0x2000)                                            \
    X(PRIVILEGE_MANAGE_PROCESS_RULES, 0x10000)                                            \
    X(PRIVILEGE_MANAGE_RELEASES, 0x20000)                                                 \
    X(PRIVILEGE_MANAGE_WORKFLOWS, 0x40000)                                                \
    X(PRIVILEGE_CREATE_OBJECTS, 0x80000)                                                  \
    X(PRIVILEGE_MANAGE_PROJECT_PURPOSES, 0x100000)                                        \
    X(PRIVILEGE_CREATE_AND_ASSIGN_TASKS, 0x200000)                                        \
    X(PRIVILEGE_ASSIGN_FOREIGN_TASKS, 0x400000)                                           \
    X(PRIVILEGE_TRANSITION_STATE, 0x800000)

// Each row carries the macro argument as text, for example {"PRIVILEGE_TRADITIONAL_WRITER", 0x8}.
// The closing null name is what stops the search in is_legal_privilege_name, so it must stay last.
#define ACS_PRIV_ROW(name, bit) {#name, bit},
extern "C" const Priv_def Priv_defs[] = {ACS_PRIVILEGES(ACS_PRIV_ROW){nullptr, 0}};
#undef ACS_PRIV_ROW

AcsState &acs_state() { return state; }

const char *acs_current_user()
{
    // Answers the empty text in place of null, so that callers can hand the result straight to
    // strcmp.
    const char *user = Rfc_get_perm_user();
    return user != nullptr ? user : "";
}

MTXID acs_get_mtxid(void)
{
    // The context is opened at first use and then kept. After a failed open the next call tries
    // again.
    if (state.mtxid == MTXID_BAD)
        state.mtxid = MTX_OPEN();
    return state.mtxid;
}

/* ---- the switch --------------------------------------------------------------------------- */

int Acs_enable(int flag)
{
    /* Start-up runs with access control off; once it has been on, switching it off is
     * itself an administrative act. */
    if (flag == 0 && state.ever_enabled && (acs_current_privilege() & ACS_PRIV_ADMIN) == 0) {
        ESTK_PUSH(EMI_SERIOUS, ACS_MSG_DISABLE_REFUSED);
        return 0;
    }
    // ever_enabled is set here and not cleared again when access control goes off, so the
    // privilege test above applies from the first activation onwards.
    state.enabled = flag;
    if (flag != 0)
        state.ever_enabled = 1;
    return 1;
}

int Acs_enabled(void) { return state.enabled; }

/* ---- statuses and transitions ------------------------------------------------------------- */

int Acs_init_access(char **status_names, int32_t *status_values, int status_count, char **tran_names,
                    int32_t *tran_from, int32_t *tran_to, int tran_count)
{
    MTXID ctx = acs_get_mtxid();
    if (ctx == MTXID_BAD)
        return 0;
    // This releases the old tables, their names and the role table in one go. The pointers below
    // must be reset at once, because every early return would otherwise leave them aimed at freed
    // memory.
    Mtx_clear(ctx);
    state.statuses = nullptr;
    state.transitions = nullptr;
    state.status_count = state.transition_count = 0;
    state.roles = nullptr;
    acs_secur_forget();
    Acs_uncache();

    status_count = status_values != nullptr ? bounded_count(status_names, status_count) : 0;
    tran_count = tran_from != nullptr && tran_to != nullptr ? bounded_count(tran_names, tran_count) : 0;
    // The extra element keeps the request above zero bytes when a list is empty, so an empty list
    // is not mistaken for a failed allocation.
    auto *statuses = static_cast<AcsStatus *>(Mtx_alloc(ctx, sizeof(AcsStatus) * (status_count + 1)));
    auto *transitions = static_cast<AcsTransition *>(Mtx_alloc(ctx, sizeof(AcsTransition) * (tran_count + 1)));
    if (statuses == nullptr || transitions == nullptr) {
        Mtx_clear(ctx);
        return 0;
    }
    for (int i = 0; i < status_count; i++) {
        statuses[i].value = status_values[i];
        if ((statuses[i].name = const_cast<char *>(text_copy(ctx, status_names[i]))) == nullptr) {
            Mtx_clear(ctx);
            return 0;
        }
    }
    for (int i = 0; i < tran_count; i++) {
        transitions[i].from = tran_from[i];
        transitions[i].to = tran_to[i];
        if ((transitions[i].name = const_cast<char *>(text_copy(ctx, tran_names[i]))) == nullptr) {
            Mtx_clear(ctx);
            return 0;
        }
    }
    // The tables are published only after every name has been copied. A failure on the way leaves
    // both tables empty rather than half filled.
    state.statuses = statuses;
    state.status_count = status_count;
    state.transitions = transitions;
    state.transition_count = tran_count;
    return 1;
}

const char *Acs_int_to_status(int value)
{
    static char buffer[16];
    // Zero has no name and reads as the empty text, even if the table should hold an entry for it.
    if (value == 0)
        return "";
    for (int i = 0; i < state.status_count; i++)
        if (state.statuses[i].value == value)
            return state.statuses[i].name;
    /* "0x%04X" by hand: a status the table lacks is shown on every status look-up. */
    unsigned v = static_cast<unsigned>(value);
    // Eight digits are enough for a 32-bit value. They are produced lowest first and written out
    // in reverse: 0x1F gives 'F', '1', then two zeros of padding, and the result is "0x001F".
    char digits[8];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[v & 0xf];
        v >>= 4;
    } while (v != 0);
    char *p = buffer;
    *p++ = '0';
    *p++ = 'x';
    for (int pad = n; pad < 4; pad++)
        *p++ = '0';
    while (n > 0)
        *p++ = digits[--n];
    *p = '\0';
    // The next unknown value overwrites this buffer, so callers that keep the text must copy it,
    // as Acs_legal_states does.
    return buffer;
}

int Acs_status_to_int(const char *name)
{
    // Names are compared exactly, including case. The answer -1 means "no such status" and is
    // tested by the callers.
    if (name == nullptr)
        return -1;
    for (int i = 0; i < state.status_count; i++)
        if (strcmp(state.statuses[i].name, name) == 0)
            return state.statuses[i].value;
    return -1;
}

int acs_get_cvstatus(CVID cv)
{
    // Ids of zero and below fail before the cache is consulted. That is why -1 can serve as the
    // mark of an empty cache.
    if (cv <= 0)
        return -1;
    if (cv == state.cached_cv)
        return state.cached_value;
    const char *text = Dbcv_status(cv);
    if (text == nullptr)
        return -1;
    // Only successful reads are remembered, so a failed look-up is tried again next time. The
    // stored text is a decimal number, the form Acs_set_status writes.
    state.cached_cv = cv;
    state.cached_value = atoi(text);
    return state.cached_value;
}

const char *Acs_get_status(CVID cv) { return Acs_int_to_status(acs_get_cvstatus(cv)); }

// Must be called after anything that changes a stored status, or acs_get_cvstatus goes on
// answering the old value for that object version.
void Acs_uncache(void) { state.cached_cv = -1; }

/* ---- checks ---------------------------------------------------------------------------------- */

namespace {

/* A negative id comes only from a failed look-up of the caller: refuse it with a message
 * instead of reading a row for it. */
bool bad_cvid(CVID cv, const char *what)
{
    // Zero passes here because the callers treat it differently: Acs_chk_access grants it,
    // Acs_set_status refuses it, and for Acs_chk_tran the status look-up fails.
    if (cv >= 0)
        return false;
    ESTK_PUSH(EMI_WARNING, ACS_MSG_BAD_CVID, cv, what);
    return true;
}

/* The static rules of a move to a static status. */
int acs_tchk_special(CVID cv, int target)
{
    if ((target & ACS_STATIC) == 0)
        return 1;
    qvd::ScopedMtx scratch(MTX_OPEN());
    if (scratch.id() == MTXID_BAD)
        return 0;
    const ACS_CV_OPS *ops = Acs_cv_ops();
    // An administrator is excused from the model rule only. The rule about assembly members below
    // holds for everyone.
    if ((acs_current_privilege() & ACS_PRIV_ADMIN) == 0) {
        CVID model = ops->model(cv);
        // Without a model the move is refused, and no message is pushed here.
        if (model == 0 || model == -1)
            return 0;
        int status = acs_get_cvstatus(model);
        if (status == -1)
            return 0;
        if ((status & ACS_STATIC) == 0) {
            ESTK_PUSH(EMI_WARNING, ACS_MSG_MODEL_NOT_STATIC);
            return 0;
        }
    }
    if (ops->is_asm(cv)) {
        CVID *members = ops->asm_members(scratch.id(), cv);
        if (members == nullptr)
            return 0;
        // The member list ends with a zero id. One member that is not static, or whose status
        // cannot be read, is enough to refuse the move.
        for (CVID *m = members; *m != 0; m++) {
            // The assembly may appear in its own list. Its status has not changed yet at this
            // point, so testing it would block the very move being checked.
            if (*m == cv)
                continue;
            int status = acs_get_cvstatus(*m);
            if (status == -1)
                return 0;
            if ((status & ACS_STATIC) == 0) {
                ESTK_PUSH(EMI_WARNING, ACS_MSG_MEMBERS_NOT_STATIC);
                return 0;
            }
        }
    }
    return 1;
}

} // namespace

int Acs_chk_access(CVID cv, int modes)
{
    // With the switch off, or for id 0, everything is granted without reading a status.
    if (!state.enabled || cv == 0)
        return 1;
    if (bad_cvid(cv, "Acs_chk_access"))
        return 0;
    int status = acs_get_cvstatus(cv);
    if (status == -1)
        return 0;
    // The expression keeps the requested modes that the status lacks. Asking for read and write
    // (0x3) on a status of 0x1 leaves 0x2, so write is missing and only an administrator gets past
    // this line.
    if ((modes & ~status) == 0 || (acs_current_privilege() & ACS_PRIV_ADMIN) != 0)
        return 1;
    // On a private status the owner gets every requested mode, whatever the other bits say.
    if ((status & ACS_PRIVATE) != 0) {
        const char *owner = Dbcv_owner(cv);
        if (owner != nullptr && strcmp(owner, acs_current_user()) == 0)
            return 1;
    }
    std::string name = object_name(cv);
    // One message is pushed for each missing mode, so a single refusal can leave several on the
    // stack.
    for (int bit = 0; bit < ACS_ACCESS_BITS; bit++) {
        int mask = 1 << bit;
        if ((modes & mask) == 0 || (status & mask) != 0)
            continue;
        // A bit without a name is shown through the status table or, failing that, in hexadecimal,
        // such as "0x0100".
        if (bit_names[bit] != nullptr)
            ESTK_PUSH(EMI_WARNING, ACS_MSG_NO_ACCESS, bit_names[bit], name);
        else
            ESTK_PUSH(EMI_WARNING, ACS_MSG_NO_ACCESS, Acs_int_to_status(mask), name);
    }
    return 0;
}

int Acs_chk_tran(CVID cv, const char *status)
{
    QVD_NIL(status);
    if (bad_cvid(cv, "Acs_chk_tran"))
        return 0;
    int current = acs_get_cvstatus(cv);
    if (current == -1)
        return 0;
    int target = Acs_status_to_int(status);
    if (target == -1) {
        ESTK_PUSH(EMI_WARNING, ACS_MSG_UNKNOWN_STATUS, status);
        return 0;
    }
    // A new object version may go to any known status without a listed transition, but the static
    // rules at the end still apply to it.
    if (current != ACS_STATUS_NEW) {
        bool listed = false;
        for (int i = 0; i < state.transition_count && !listed; i++)
            listed = state.transitions[i].from == current && state.transitions[i].to == target;
        if (!listed) {
            std::string from = Acs_int_to_status(current);
            ESTK_PUSH(EMI_WARNING, ACS_MSG_BAD_TRANSITION, from, status);
            return 0;
        }
    }
    return acs_tchk_special(cv, target);
}

int Acs_set_status(CVID cv, const char *status)
{
    QVD_NIL(status);
    if (cv == 0 || bad_cvid(cv, "Acs_set_status"))
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    int value;
    // The order matters: the check comes first, then the name is turned into its number, and only
    // then is the row written. Any failure skips the rest and cancels the transaction.
    if (!Acs_chk_tran(cv, status) || (value = Acs_status_to_int(status)) == -1 ||
        !Dbcv_set_status(cv, std::to_string(value).c_str())) {
        Acs_uncache();
        Mgrs_tx_cancel(level);
        return 0;
    }
    // The transition check has just put the old status into the cache, so without this the next
    // look-up would miss the change.
    Acs_uncache();
    return Mgrs_tx_commit(level);
}

char **Acs_legal_states(CVID cv, MTXID ctx)
{
    if (bad_cvid(cv, "Acs_legal_states"))
        return nullptr;
    int current = acs_get_cvstatus(cv);
    if (current == -1)
        return nullptr;
    // The transition count is the upper limit of matches, plus one slot for the closing null.
    auto **names = static_cast<char **>(Mtx_alloc(ctx, sizeof(char *) * (state.transition_count + 1)));
    if (names == nullptr)
        return nullptr;
    int n = 0;
    for (int i = 0; i < state.transition_count; i++) {
        // Only the transition table is consulted here. A state in the list can still be refused by
        // Acs_chk_tran, which adds the static rules.
        if (state.transitions[i].from != current)
            continue;
        // The name must be copied because it may sit in the static buffer of Acs_int_to_status. If
        // a copy fails, the earlier ones are freed one by one, since the context belongs to the
        // caller and may hold other data.
        if ((names[n] = const_cast<char *>(text_copy(ctx, Acs_int_to_status(state.transitions[i].to)))) == nullptr) {
            while (n-- > 0)
                Mtx_free(ctx, names[n]);
            Mtx_free(ctx, names);
            return nullptr;
        }
        n++;
    }
    names[n] = nullptr;
    return names;
}

/* ---- privileges and roles ---------------------------------------------------------------- */

int is_legal_privilege_name(const char *name)
{
    QVD_NIL(name);
    // The star stands for all privileges at once, so a role line can grant everything without
    // listing the names.
    if (strcmp(name, "*") == 0)
        return ACS_PRIV_ALL;
    for (const Priv_def *p = Priv_defs; p->name != nullptr; p++)
        if (strcmp(p->name, name) == 0)
            return p->bit;
    return ACS_PRIV_UNKNOWN;
}

int Acs_get_privileges_by_role(const char *role)
{
    // An unknown role and a role without privileges both answer 0, so callers cannot tell them
    // apart.
    if (role == nullptr || state.roles == nullptr)
        return 0;
    HTBL_ENTRY *e = htbl_search(state.roles, role, nullptr, HTBL_FIND);
    return e != nullptr ? static_cast<int>(reinterpret_cast<intptr_t>(e->value)) : 0;
}

int acs_current_privilege(void)
{
    int mask = Rfc_get_active_privilege();
    // Only -1 leads to the role's privileges. A mask of 0 is a valid answer meaning no privileges
    // and is kept as it is.
    if (mask == -1)
        mask = Acs_get_privileges_by_role(Rfc_get_role());
    return mask;
}

char *acs_string_attr(CVID admin_cv, const char *name)
{
    QVD_NIL(name);
    MTXID ctx = acs_get_mtxid();
    if (ctx == MTXID_BAD)
        return nullptr;
    Dval value;
    Dval_fill(&value, BT_VOID, 0, MTXID_BAD, 0);
    // The result is a copy in the module context, which the caller may free with Mtx_free. A
    // missing or unset value answers null without a message from here, while a value of another
    // type also pushes an error.
    if (!Acs_attr_ops()->get_val(admin_cv, name, ctx, &value))
        return nullptr;
    Dval_set_generic(&value, 0);
    int bt = Dval_get_basetype(&value);
    if (bt == BT_VOID || !Dval_is_init(&value)) {
        Dutl_free(&value);
        return nullptr;
    }
    if (bt != BT_STRING) {
        Dutl_free(&value);
        ESTK_PUSH(EMI_SERIOUS, ACS_MSG_NOT_STRING, name, "string");
        return nullptr;
    }
    /* The text is copied out, so the cell's body may live wherever its maker put it. */
    const char *text = Dstr_dval2str(&value);
    // The copy has to be made before the cell is freed, because the text may point into the cell's
    // own storage.
    char *copy = const_cast<char *>(text_copy(ctx, text != nullptr ? text : ""));
    Dutl_free(&value);
    return copy;
}

int acs_init_privilege(CVID admin_cv)
{
    MTXID ctx = acs_get_mtxid();
    if (ctx == MTXID_BAD)
        return 0;
    if (state.roles != nullptr)
        Htbl_free(state.roles);
    // The administrator role is entered before the attribute is read, so it exists even when the
    // attribute is missing and the function answers 0.
    if ((state.roles = Htbl_create(ctx)) == nullptr || !enter_role(ACS_ADMIN_ROLE, ACS_PRIV_ADMIN))
        return 0;
    char *text = acs_string_attr(admin_cv, ACS_ROLE_ATTR);
    if (text == nullptr) {
        ESTK_PUSH(EMI_WARNING, ACS_MSG_NO_ATTR, ACS_ROLE_ATTR);
        return 0;
    }
    std::string_view rest(text);
    int ok = 1;
    while (!rest.empty() && ok) {
        size_t nl = rest.find('\n');
        // Without a further newline the position is npos and substr takes all that remains, so the
        // last line needs no line end.
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Blank lines and lines whose first visible character is "#" are skipped.
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line[start] == '#')
            continue;
        std::string role;
        int mask = 0;
        for_each_token(line, [&](std::string token) {
            // The first token names the role and the others are its privileges. "writer =
            // PRIVILEGE_TRADITIONAL_WRITER; PRIVILEGE_CREATE_OBJECTS" enters "writer" with 0x8 |
            // 0x80000 = 0x80008.
            if (role.empty()) {
                role = std::move(token);
                return;
            }
            int bits = is_legal_privilege_name(token.c_str());
            // An unknown privilege only causes a warning; the role is still entered with the
            // privileges that were recognised.
            if (bits == ACS_PRIV_UNKNOWN)
                ESTK_PUSH(EMI_WARNING, ACS_MSG_ROLE_PRIVILEGE, token, role);
            else
                mask |= bits;
        });
        if (role.empty()) {
            /* Only separators: the line is not a definition. */
            ESTK_PUSH(EMI_WARNING, ACS_MSG_ROLE_SYNTAX, std::string(line));
            // Reading stops at the bad line, but roles entered from earlier lines stay in the
            // table although the answer will be 0.
            ok = 0;
            break;
        }
        if (!enter_role(role, mask))
            return 0;
    }
    Mtx_free(ctx, text);
    // The attribute may define the administrator role itself with a smaller mask. Entering it
    // again adds the administrator bits to whatever the look-up finds, and this also happens after
    // a syntax error.
    if (!enter_role(ACS_ADMIN_ROLE, Acs_get_privileges_by_role(ACS_ADMIN_ROLE) | ACS_PRIV_ADMIN))
        return 0;
    return ok;
}
