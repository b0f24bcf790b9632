#define QVD_SRC "src/dbi/dbbs_oracle"
/*
 * dbbs_oracle.cpp - the statements of the binding-site and binding rows in the Oracle
 * build. Until they are written for the Oracle server, each refuses with the Oracle
 * error message naming the operation.
 */
#include "dbi/dbbs.h"
#include "dbi/dbbs_sql.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

constexpr int DBAD_MSG_ORACLE = 14518; /* "Oracle:  %1 (Function %2)." */
constexpr const char *NOT_BUILT = "binding-site rows are not available in this build";

int refuse(const char *function)
{
    ESTK_PUSH(EMI_WARNING, DBAD_MSG_ORACLE, NOT_BUILT, function);
    return 0;
}

} // namespace

int dbbs::select_int(Col, BSID, int *, const char *function) { return refuse(function) - 1; }
int dbbs::select_text(const char *, BSID, char *buffer, int, const char *function)
{
    buffer[0] = '\0';
    return refuse(function) - 1;
}
int dbbs::select_ui_info(BSID, const char **) { return refuse("dbbs_ui_info") - 1; }
int dbbs::select_pred(CVID, int, bool, BSID, BSID *, const char *function) { return refuse(function) - 1; }
int dbbs::select_pointing(BSID, BSID *, const char *function) { return refuse(function) - 1; }
int dbbs::set_next(BSID, int, const char *function) { return refuse(function); }
BSID dbbs::insert(CVID, CVID, const char *, int, const char *, const char *function) { return refuse(function); }
int dbbs::remove_row(BSID) { return refuse("dbbs_delete"); }
int dbbs::update_text(const char *, BSID, const char *, const char *function) { return refuse(function); }
int dbbs::update_ui_info(BSID, const char *) { return refuse("dbbs_set_ui_info"); }
int dbbs::fetch_row(BSID, Row *) { return refuse("dbbs_fetch_bsinfo") - 1; }
int dbbs::owner_rows(CVID, RowFn, void *) { return refuse("dbbs_fetch_cv_bsites"); }
int dbbs::pattern_rows(const char *, RowFn, void *) { return refuse("dbbs_query_bsites"); }
int dbbs::bind_rows(Binds, CVID, CVID, BindFn, void *, const char *function) { return refuse(function); }
int dbbs::insert_bind(CVID, BSID, CVID, CVID, int) { return refuse("dbbs_bind"); }
int dbbs::delete_bind(CVID, BSID) { return refuse("dbbs_unbind"); }
int dbbs::count_bind(CVID, BSID, int *) { return refuse("dbbs_is_bound") - 1; }
int dbbs::update_child(CVID, BSID, CVID, int) { return refuse("dbbs_update_binding_child"); }
int dbbs::update_parent(CVID, BSID, CVID, BSID, int) { return refuse("dbbs_update_binding_parent"); }
int dbbs::put_bindings(CVID, const Bindrec *) { return refuse("dbbs_put_bindings"); }
int dbbs::get_time(Time, BSID, CVID, int *, const char *function) { return refuse(function) - 1; }
int dbbs::set_time(Time, BSID, CVID, int, const char *function) { return refuse(function); }
Entid *dbbs::bound_asms(BSID, MTXID ctx)
{
    refuse("dbad_fetch_entids");
    return empty_entids(ctx);
}
