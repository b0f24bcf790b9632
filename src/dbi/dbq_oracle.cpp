#define QVD_SRC "src/dbi/dbq_oracle"
/*
 * dbq_oracle.cpp - the statements of the component-version queries in the Oracle build.
 * Until they are written for the Oracle server, each refuses with the Oracle error
 * message naming the operation: lists come back empty, single answers 0.
 */
#include "dbi/dbad.h"
#include "dbi/dbq.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

constexpr int DBAD_MSG_ORACLE = 14518; /* "Oracle:  %1 (Function %2)." */
constexpr const char *NOT_BUILT = "component-version queries are not available in this build";

int refuse(const char *function)
{
    ESTK_PUSH(EMI_WARNING, DBAD_MSG_ORACLE, NOT_BUILT, function);
    return 0;
}

Entid *refuse_list(const char *function, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    refuse(function);
    return empty_entids(ctx);
}

} // namespace

Entid *dbcv_fetch_cvinfo_query(MTXID ctx, const Dbq_input *, const char *)
{
    return refuse_list("dbcv_fetch_cvinfo_query", ctx);
}
int free_cvinfoq_qid(void) { return 1; }
int dbcv_query_subprojs_i(CVID, Dbq_list *) { return refuse("dbcv_query_subprojs_i"); }
Entid *Dbcv_asm_children(CVID, MTXID ctx) { return refuse_list("dbad_fetch_entids", ctx); }
Entid *Dbcv_asm_members(CVID, MTXID ctx) { return refuse_list("dbad_fetch_entids", ctx); }
Entid *Dbcv_asm_parents(CVID, MTXID ctx) { return refuse_list("dbad_fetch_entids", ctx); }
Entid *Dbcv_subtypes(CVID, MTXID ctx) { return refuse_list("dbad_fetch_entids", ctx); }
Entid *Dbcv_tagged_bsites(CVID, const char *, MTXID ctx) { return refuse_list("dbad_fetch_entids", ctx); }
Entid *Dbcv_children(CVID, CVID, MTXID ctx) { return refuse_list("dbcv_fetch_children", ctx); }
Entid *Dbcv_parents(CVID, CVID, MTXID ctx) { return refuse_list("dbcv_fetch_parents", ctx); }
Entid *Dbcv_bound_bsites(CVID, CVID, MTXID ctx) { return refuse_list("dbcv_bound_bsites", ctx); }
CVID Dbcv_asm_root(CVID) { return refuse("dbcv_asm_root"); }
CVID Dbcv_child_by_name(CVID, CVID, const char *) { return refuse("dbcv_child_by_name"); }
CVID Dbcv_fetch_bindings(CVID, BSID) { return refuse("dbcv_fetch_bindings"); }
int Dbcv_is_member(CVID, CVID) { return refuse("dbcv_is_member"); }
int Dbcv_bsite_cnt(CVID) { return refuse("dbcv_bsite_cnt"); }
int Dbcv_set_sync_time(CVID, int) { return refuse("dbcv_set_sync_time"); }
int Dbcv_set_wa_time(CVID, int) { return refuse("dbcv_set_wa_time"); }
