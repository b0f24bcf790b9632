#define QVD_SRC "src/dbi/dbcv_browse_oracle"
/*
 * dbcv_browse_oracle.cpp - the statements of the browse queries in the Oracle build. Until
 * they are written for the Oracle server, each refuses with the Oracle error message
 * naming the operation.
 */
#include "dbi/dbad.h"
#include "dbi/dbcv_browse.h"
#include "dbi/dbcv_browse_sql.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

constexpr int DBAD_MSG_ORACLE = 14518; /* "Oracle:  %1 (Function %2)." */
constexpr const char *NOT_BUILT = "browse queries are not available in this build";

int refuse(const char *function)
{
    ESTK_PUSH(EMI_WARNING, DBAD_MSG_ORACLE, NOT_BUILT, function);
    return 0;
}

} // namespace

namespace dbbrowse {

int children(CVID, CVID, const AccFields &, ChildVisit, void *) { return refuse("dbcv_bsites_bindings_attrs"); }
int count(CVID, CVID, int) { return refuse("dbcv_bsites_bindings_attrs") - 1; }
int empty_sites(CVID, CVID, IdVisit, void *) { return refuse("dbcv_bsites_bindings_attrs"); }
int bs_counts(CVID, CVID, PairVisit, void *) { return refuse("dbcv_children_bs_count_ary"); }
int bindtimes(CVID, CVID, BindtimeVisit, void *) { return refuse("dbcv_children_bindtime_ary"); }
int pts(const std::string &, const std::vector<Value> &, PtsVisit, void *) { return refuse("dbcv_pts_browse_query"); }
char **distinct(const std::string &, const std::vector<Value> &, MTXID)
{
    refuse("dbad_fetch_strarr");
    return nullptr;
}

} // namespace dbbrowse
