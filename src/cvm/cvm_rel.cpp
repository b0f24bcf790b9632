#define QVD_SRC "src/cvm/cvm_rel"
/*
 * cvm_rel.cpp - history links and named relationships between component versions: the
 * checked operations with their type methods, the variants that leave modify times
 * alone, creation times, removing all relationships of a CV, the queries, and the
 * model's rules for modify times and events.
 */
#include "cvm/cvm_rel.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acs/acs.h"
#include "am/ama.h"
#include "cvm/cvm_op.h"
#include "cvm/cvm_state.h"
#include "dbi/dbre.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"

namespace {

/* The relationship rows set the modify time of a CV they unrelate from everything
 * through the manager. */
const bool cvm_dbre_installed = (Dbre_set_modtime_hook(Cvm_set_mod_time), true);

using mgrs::Tx;

/* The rule and audit arguments of relating: the relationship and the to CV's type,
 * status and full name, kept as texts of their own (the getters' buffers are shared). */
struct RelArgs {
    std::string values[4];
    char *names[5];
    char *vals[5];
    RelArgs(const char *name, CVID to)
    {
        static char n0[] = "relationship", n1[] = "to_cvtype", n2[] = "to_status", n3[] = "to_cv_fullname";
        const char *type = Cvm_type_name(to);
        const char *status = Acs_get_status(to);
        const char *fullname = Cvm_cvname(to);
        values[0] = name;
        values[1] = type != nullptr ? type : "";
        values[2] = status != nullptr ? status : "";
        values[3] = fullname != nullptr ? fullname : "";
        char *ns[] = {n0, n1, n2, n3};
        for (int i = 0; i < 4; i++) {
            names[i] = ns[i];
            vals[i] = values[i].data();
        }
        names[4] = vals[4] = nullptr;
    }
    RelArgs(const RelArgs &) = delete;
};

struct RelOp {
    const char *name;
    CVID to;
};

/* The type method gets (from, to, name). */
int rel_args(CvmOp *op, int step, ACCARGS *list)
{
    auto *r = static_cast<RelOp *>(op->data);
    return Interp_intarg(list, op->cv, BT_CV) && Interp_intarg(list, r->to, BT_CV) && Interp_strarg(list, r->name);
}

/* A relationship operation as one of the two kinds runs it. */
struct RelKind {
    const char *secur;  /* "cv_relate" or "cv_unrelate" */
    const char *method; /* "relate" or "unrelate" */
    int (*dflt)(CVID, const char *, CVID);
    int (*nomodtime)(CVID, const char *, CVID);
    int relate; /* the events' relate flag */
};

constexpr RelKind RELATE{"cv_relate", "relate", Cvm_relate_dflt, cvm_relate_dflt_nomodtime, 1};
constexpr RelKind UNRELATE{"cv_unrelate", "unrelate", Cvm_unrelate_dflt, cvm_unrelate_dflt_nomodtime, 0};

/* Relating or unrelating. The source must be writable; the audit follows a true answer
 * of the method or default, so a refused change is never audited as performed. */
int rel_run(const RelKind &kind, CVID from, const char *name, CVID to, bool with_method)
{
    QVD_NIL(name);
    if (from == 0 || to == 0 || cvm_get_mtxid() == MTXID_BAD || !Dbre_name_fits(name))
        return 0;
    if (cvm::refuse_bad(from, kind.method) || cvm::refuse_bad(to, kind.method))
        return 0;
    Tx tx;
    if (!tx.open())
        return 0;
    RelArgs args(name, to);
    if (!Acs_chk_access(from, ACS_WRITE) || !Acs_chk_secur(kind.secur, from, args.names, args.vals))
        return tx.fail();
    int32_t answer = 0;
    if (with_method) {
        RelOp r{name, to};
        CvmOp op{};
        op.cv = op.access_cv = op.meth_cv = from;
        op.method = kind.method;
        op.args = rel_args;
        op.data = &r;
        int ran = 0;
        if (!cvm_run_method(&op, &answer, &ran))
            return tx.fail();
        if (!ran)
            answer = kind.dflt(from, name, to);
        if (answer == 0 || !cvm_rel_update_modtime(from, name, to))
            return tx.fail();
    } else if (!kind.nomodtime(from, name, to)) {
        return tx.fail();
    }
    if (!Acs_chk_audit(kind.secur, from, args.names, args.vals, 1))
        return tx.fail();
    cvm_rel_send_events(from, name, to, kind.relate);
    return tx.commit();
}

/* One row operation in a transaction level of its own. */
int in_tx(int (*store)(CVID, const char *, CVID), CVID from, const char *name, CVID to)
{
    QVD_NIL(name);
    if (from <= 0 || to <= 0)
        return 0;
    Tx tx;
    if (!tx.open() || !store(from, name, to))
        return tx.fail();
    return tx.commit();
}

/* A history link added or removed: write access and the rule "cv_modify" on the
 * successor unless checked is false. */
int pred_run(CVID cv, CVID pred, int (*store)(CVID, CVID), int relate, bool checked)
{
    if (cv == 0 || pred == 0)
        return 0;
    if (cvm::refuse_bad(cv, "add_predecessor") || cvm::refuse_bad(pred, "add_predecessor"))
        return 0;
    Tx tx;
    if (!tx.open())
        return 0;
    if (checked && (!Acs_chk_access(cv, ACS_WRITE) || !Acs_chk_secur("cv_modify", cv, nullptr, nullptr)))
        return tx.fail();
    if (!store(cv, pred) || !cvm_rel_update_modtime(pred, DBRE_SUCCESSOR, cv))
        return tx.fail();
    if (checked && !Acs_chk_audit("cv_modify", cv, nullptr, nullptr, 1))
        return tx.fail();
    cvm_rel_send_events(pred, DBRE_SUCCESSOR, cv, relate);
    return tx.commit();
}

/* The text of a model attribute naming relationships. 1 with listed set; 0 when it
 * cannot be read or is neither void nor a generic string (no message of its own). */
int model_lists(CVID model, const char *attribute, const char *name, bool *listed)
{
    *listed = false;
    /* What reading the value makes lives as long as this call. */
    MTXID parent = cvm_get_mtxid();
    qvd::ScopedMtx work(parent != MTXID_BAD ? MTX_OPEN() : MTXID_BAD);
    MTXID ctx = work.id();
    Dval value;
    Dval_fill(&value, BT_BAD, 0, MTXID_BAD, 0);
    if (ctx == MTXID_BAD || !Mtx_attach(parent, ctx) || !Ama_get_val(model, attribute, ctx, 1, 0, &value))
        return 0;
    Dval plain = value;
    Dval_set_generic(&plain, 0);
    int ok = 1;
    if (Dval_get_basetype(&plain) == BT_STRING && Dval_is_generic(&value) && Dval_is_init(&plain))
        *listed = cvm_word_listed(Dstr_dval2str(&plain), name) != 0;
    else if (Dval_get_basetype(&plain) != BT_VOID)
        ok = 0;
    if (Dval_is_init(&value) && Dval_is_absp(&value))
        QVD_ASSERT(Dutl_free(&value));
    return ok;
}

/* One end's event: "successor" names the other end as a compver, other names as
 * "<other CVID>:<name>". */
void send_end(int event_succ, int event_other, CVID object, CVID other, const char *name)
{
    if (strcmp(name, DBRE_SUCCESSOR) == 0) {
        Mgrs_report_event(event_succ, BT_CV, object, BT_CV, other, nullptr);
        return;
    }
    std::string text = std::to_string(other) + ":" + name;
    Mgrs_report_event(event_other, BT_CV, object, BT_VOID, 0, text.c_str());
}

} // namespace

int cvm_word_listed(const char *text, const char *name)
{
    QVD_NIL(text);
    QVD_NIL(name);
    size_t n = strlen(name);
    if (n == 0)
        return 0;
    for (const char *p = strstr(text, name); p != nullptr; p = strstr(p + 1, name)) {
        bool starts = p == text || isspace(static_cast<unsigned char>(p[-1]));
        bool ends = p[n] == '\0' || isspace(static_cast<unsigned char>(p[n]));
        if (starts && ends)
            return 1;
    }
    return 0;
}

/* ---- history links ---------------------------------------------------------------------- */

int Cvm_add_pred(CVID cv, CVID pred) { return pred_run(cv, pred, Dbre_add_pred, 1, true); }
int Cvm_add_pred_no_check(CVID cv, CVID pred) { return pred_run(cv, pred, Dbre_add_pred_no_check, 1, false); }
int Cvm_del_pred(CVID cv, CVID pred) { return pred_run(cv, pred, Dbre_del_pred, 0, true); }

Entid *Cvm_predecessors(MTXID ctx, CVID cv) { return Dbre_predecessors(cv, ctx); }
Entid *Cvm_successors(MTXID ctx, CVID cv) { return Dbre_successors(cv, ctx); }
Entid *Cvm_all_predecessors(MTXID ctx, CVID cv) { return Dbre_all_predecessors(cv, ctx); }
Entid *Cvm_all_successors(MTXID ctx, CVID cv) { return Dbre_all_successors(cv, ctx); }
int Cvm_is_predecessor_of(MTXID ctx, CVID a, CVID b) { return Dbre_is_predecessor_of(a, b, ctx); }

/* ---- relationships ---------------------------------------------------------------------- */

int Cvm_relate(CVID from, const char *name, CVID to) { return rel_run(RELATE, from, name, to, true); }
int Cvm_unrelate(CVID from, const char *name, CVID to) { return rel_run(UNRELATE, from, name, to, true); }
int Cvm_relate_nomodtime(CVID from, const char *name, CVID to) { return rel_run(RELATE, from, name, to, false); }
int Cvm_unrelate_nomodtime(CVID from, const char *name, CVID to) { return rel_run(UNRELATE, from, name, to, false); }
int Cvm_relate_dflt(CVID from, const char *name, CVID to) { return in_tx(Dbre_relate, from, name, to); }
int Cvm_unrelate_dflt(CVID from, const char *name, CVID to) { return in_tx(Dbre_unrelate, from, name, to); }
int cvm_relate_dflt_nomodtime(CVID from, const char *name, CVID to) { return in_tx(Dbre_relate, from, name, to); }
int cvm_unrelate_dflt_nomodtime(CVID from, const char *name, CVID to) { return in_tx(Dbre_unrelate, from, name, to); }

int Cvm_relation_create_time(CVID from, const char *name, CVID to, Dval *result)
{
    QVD_NIL(name);
    QVD_NIL(result);
    Dval_fill(result, BT_TIME, DVF_INIT, MTXID_BAD, 0);
    if (from == 0 || to == 0)
        return 0;
    int time = 0;
    if (!Dbre_relation_create_time(from, name, to, &time))
        time = 0;
    Dval_fill(result, BT_TIME, DVF_INIT, MTXID_BAD, time);
    return 1;
}

int Cvm_set_relation_create_time(CVID from, const char *name, CVID to, int time)
{
    QVD_NIL(name);
    if (from == 0 || to == 0)
        return 0;
    if (cvm::refuse_bad(from, "set_relation_create_time") || cvm::refuse_bad(to, "set_relation_create_time"))
        return 0;
    Tx tx;
    if (!tx.open())
        return 0;
    RelArgs args(name, to);
    if (!Acs_chk_access(from, ACS_WRITE) || !Acs_chk_secur("cv_relate", from, args.names, args.vals) ||
        !Dbre_set_relation_create_time(from, name, to, time))
        return tx.fail();
    return tx.commit();
}

int Cvm_unrelate_all(CVID cv)
{
    Tx tx;
    if (!tx.open())
        return 0;
    qvd::ScopedMtx work(MTX_OPEN());
    if (work.id() == MTXID_BAD)
        return tx.fail();
    /* Those ending at cv first, then those starting there; each list is read just
     * before its loop, so a relationship of cv with itself is removed once. */
    for (int incoming = 1; incoming >= 0; incoming--) {
        char **rows = incoming ? Dbre_query_relationships(0, cv, nullptr, work.id())
                               : Dbre_query_relationships(cv, 0, nullptr, work.id());
        if (rows == nullptr)
            return tx.fail();
        for (char **r = rows; r[0] != nullptr && r[1] != nullptr && r[2] != nullptr; r += 3) {
            CVID from = atoi(r[0]), to = atoi(r[1]);
            if (!Cvm_unrelate(from, r[2], to))
                return tx.fail();
        }
    }
    return tx.commit();
}

Entid *Cvm_related_cvs(CVID cv, const char *name, int direction, MTXID ctx)
{
    QVD_NIL(name);
    return Dbre_related_cvs(cv, name, direction, ctx);
}

char **Cvm_relationships(CVID cv, MTXID ctx) { return Dbre_relationships(cv, ctx); }

/* ---- the model's rules ------------------------------------------------------------------ */

int cvm_rel_update_modtime(CVID from, const char *name, CVID to)
{
    QVD_NIL(name);
    if (!Dbcv_has_perm_cache())
        return Cvm_set_mod_time(from) && Cvm_set_mod_time(to) ? 1 : 0;
    CVID m = Cvm_model(from);
    bool listed = false;
    if (!model_lists(m, "noupdate_source_relations", name, &listed))
        return 0;
    if (!listed && !Cvm_set_mod_time(from))
        return 0;
    if (!Cvm_exists(from))
        return 0;
    if (!model_lists(m, "noupdate_destination_relations", name, &listed))
        return 0;
    if (!listed && !Cvm_set_mod_time(to))
        return 0;
    return Cvm_exists(to);
}

int cvm_rel_send_events(CVID from, const char *name, CVID to, int relate)
{
    QVD_NIL(name);
    int succ_from = relate ? MGRS_EV_SUCC_ADD : MGRS_EV_SUCC_REMOVE;
    int succ_to = relate ? MGRS_EV_PRED_ADD : MGRS_EV_PRED_REMOVE;
    int other_from = relate ? MGRS_EV_REL_ADD_SOURCE : MGRS_EV_REL_REMOVE_SOURCE;
    int other_to = relate ? MGRS_EV_REL_ADD_TARGET : MGRS_EV_REL_REMOVE_TARGET;
    bool successor = strcmp(name, DBRE_SUCCESSOR) == 0;
    if (!Dbcv_has_perm_cache()) {
        if (successor) {
            send_end(succ_to, other_to, to, from, name);
            send_end(succ_from, other_from, from, to, name);
        } else {
            send_end(succ_from, other_from, from, to, name);
            send_end(succ_to, other_to, to, from, name);
        }
        return 1;
    }
    CVID m = Cvm_model(from);
    bool listed = false;
    /* A value that cannot be read or is no string counts as listing nothing. */
    if (model_lists(m, "send_relate_event_on_source", name, &listed) && listed)
        send_end(succ_from, other_from, from, to, name);
    if (model_lists(m, "send_relate_event_on_target", name, &listed) && listed)
        send_end(succ_to, other_to, to, from, name);
    return 1;
}
