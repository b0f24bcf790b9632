#define QVD_SRC "src/mgrs/mgrs_event"
/*
 * mgrs_event.cpp - change events for the product's module "repevent", their filter by
 * the model's "no_or_event_attrs", the scratch string and the drop of every cache.
 */
#include <ctype.h>
#include <string.h>

#include <optional>
#include <string>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/interp.h"
#include "acc/xcon.h"
#include "acs/acs.h"
#include "am/ama.h"
#include "bsm/bsm.h"
#include "dbi/dbat.h"
#include "dbi/dbcv.h"
#include "dbi/dbs.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"

namespace {

constexpr const char *SUPPRESS_ATTR = "no_or_event_attrs";

struct MgrsEventState {
    /* The names whose attribute events are dropped; empty until read, then kept for the
     * process whatever the attribute becomes. */
    std::optional<std::string> suppressed;
    Dstr *scratch = nullptr; /* in the module context */
};

MgrsEventState &mgrs_event_state()
{
    static MgrsEventState state;
    return state;
}

bool mgrs_attr_event(int event)
{
    return event == MGRS_EV_ATTR_CREATE || event == MGRS_EV_ATTR_DELETE || event == MGRS_EV_ATTR_VALUE ||
           event == MGRS_EV_ATTR_MODTIME;
}

/* The value of the model's attribute as a cell of ctx, through the attribute manager
 * (inheritance, type methods, access): 1 read (void when the model has no such
 * attribute), 0 when it cannot be read. */
int mgrs_read_model_attr(MTXID ctx, CVID object, const char *name, Dval *value)
{
    *value = Dval{};
    value->gnrcbt = BT_VOID;
    CVID model = Dbcv_model(object);
    if (model <= 0)
        return 1;
    return Ama_get_val(model, name, ctx, 1, 0, value);
}

/* Reads the suppression list: false when it stays unset (read again next time). */
bool mgrs_read_suppressed(CVID object)
{
    MTXID ctx = mgrs_get_mtxid();
    if (ctx == MTXID_BAD)
        return false;
    Dval value;
    if (!mgrs_read_model_attr(ctx, object, SUPPRESS_ATTR, &value))
        return false;
    auto &st = mgrs_event_state();
    if (value.gnrcbt == BT_VOID) {
        Dutl_free(&value);
        st.suppressed = "";
        return true;
    }
    if (value.gnrcbt != BT_STRING) {
        Dutl_free(&value);
        return false;
    }
    Dval_set_generic(&value, 0);
    const char *text = Dval_is_init(&value) ? Dstr_dval2str(&value) : nullptr;
    st.suppressed = text != nullptr ? text : "";
    Dutl_free(&value);
    return true;
}

/* Whether name is a whole word of the list (between white space or the list's ends). */
bool mgrs_listed(const std::string &list, const char *name)
{
    size_t len = strlen(name);
    if (len == 0)
        return false;
    for (size_t at = list.find(name); at != std::string::npos; at = list.find(name, at + 1)) {
        bool starts = at == 0 || isspace(static_cast<unsigned char>(list[at - 1]));
        bool ends = at + len == list.size() || isspace(static_cast<unsigned char>(list[at + len]));
        if (starts && ends)
            return true;
    }
    return false;
}

} // namespace

int chk_send_or_events(int event, int bt, int object, int bt2, int object2, const char *text)
{
    (void)bt;
    (void)bt2;
    (void)object2;
    if (!mgrs_attr_event(event))
        return 1;
    auto &st = mgrs_event_state();
    if (!st.suppressed) {
        if (!Dbcv_has_perm_cache())
            return 1;
        if (!mgrs_read_suppressed(object))
            return 1;
    }
    return text != nullptr && mgrs_listed(*st.suppressed, text) ? 0 : 1;
}

void Mgrs_report_event(int event, int bt, int object, int bt2, int object2, const char *text)
{
    if (!chk_send_or_events(event, bt, object, bt2, object2, text))
        return;
    MTXID parent = mgrs_get_mtxid();
    if (parent == MTXID_BAD)
        return;
    ACCARGS *args = Interp_makeargs(parent);
    if (args == nullptr)
        return;
    bool made = Interp_intarg(args, event, BT_INTEGER) && Interp_genarg(args, object, bt);
    if (made) {
        if (bt2 != BT_VOID)
            made = Interp_genarg(args, object2, bt2);
        else if (text != nullptr)
            made = Interp_strarg(args, text);
        else
            made = Interp_intarg(args, 0, BT_VOID);
    }
    made = made && Interp_intarg(args, 1, BT_BOOLEAN);
    if (made)
        Interp_exec(interp_argsmtxid(args), Exec_getobjset(), -1, "repevent",
                    Mgrs_tx_intransac() ? "Queue_event" : "Report_event", args, INTERP_ARGS_ASIS, nullptr);
    Interp_freeargs(args);
}

int mgrs_dstr_make(void)
{
    MTXID ctx = mgrs_get_mtxid();
    if (ctx == MTXID_BAD)
        return 0;
    Dstr *body = Dstr_create(ctx, "", 0);
    if (body == nullptr)
        return 0;
    auto &st = mgrs_event_state();
    if (st.scratch != nullptr)
        Dstr_free(ctx, st.scratch);
    st.scratch = body;
    return 1;
}

void Mgrs_uncache(void)
{
    /* The database layer's caches first; the managers' caches (binding sites, the
     * attribute-id cache, the access-control status cache) follow in that order as the
     * managers are built. */
    Dbs_uncache();
    Bsm_uncache(0);
    amp_uncache();
    Acs_uncache();
}
