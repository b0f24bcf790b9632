/*
 * dbcv_browse_sql.h - what each build's browse unit gives the shared one, private to
 * src/dbi. Rows are handed to a visitor one at a time; a visitor answering false stops
 * the loop (the unit closes its cursor and answers 0 without a report). SQL errors are
 * reported (Dbad_sqlerr) under the function names the shared unit passes.
 */
#ifndef QVD_DBI_DBCV_BROWSE_SQL_H
#define QVD_DBI_DBCV_BROWSE_SQL_H

#include <string>
#include <vector>

#include "dbi/dbcv.h"
#include "util/mtx.h"

namespace dbbrowse {

/* One child row of the combined query; NULL columns are flagged. */
struct Child {
    int id = 0;
    char status[DBCV_STATUS_MAX + 1] = "";
    int create_time = 0, modify_time = 0;
    char owner[DBCV_OWNER_MAX + 1] = "";
    int is_asm = 0;
    char subsystem[DBCV_SUBSYSTEM_MAX + 1] = "", cvtype[DBCV_CVTYPE_MAX + 1] = "", name[DBCV_NAME_MAX + 1] = "",
         version[DBCV_VERSION_MAX + 1] = "";
    int bsite = 0, release = 0, is_product = 0, created_in = 0, modifiable_in = 0;
    bool bsite_null = false, release_null = false, is_product_null = false, created_in_null = false,
         modifiable_in_null = false;
};

/* The acceleration columns the combined statement reads: field numbers, -1 for none. */
struct AccFields {
    int created_in = -1;
    int modifiable_in = -1;
};

using ChildVisit = bool (*)(void *arg, const Child &row);
using IdVisit = bool (*)(void *arg, int id);
using PairVisit = bool (*)(void *arg, int first, int second);
using BindtimeVisit = bool (*)(void *arg, const char *name, int child, int create_time);
using PtsVisit = bool (*)(void *arg, int id, const char *name, const char *text);

/* One bound value: an integer or a text sent with a width (the NUL included). */
struct Value {
    bool is_int = false;
    int number = 0;
    std::string text;
    int width = 0;
};

/* The children bound under parent in assembly (statement "bind_attr_qid", fixed with
 * its acceleration columns at the first call). 1, or 0. */
int children(CVID assembly, CVID parent, const AccFields &acc, ChildVisit visit, void *arg);
/* "select unique count ( * ) ..." of the parent's sites (bindings 0) or of its
 * bindings in the assembly (bindings 1): the count, -1 on error. */
int count(CVID assembly, CVID parent, int bindings);
/* The parent's sites no binding of the assembly under it uses ("empty_bs_qid"). */
int empty_sites(CVID assembly, CVID parent, IdVisit visit, void *arg);
/* Child and its site count ("bsite_cnt_qid"). */
int bs_counts(CVID assembly, CVID parent, PairVisit visit, void *arg);
/* Child name, child id and bind time ("bindtime_qid"). */
int bindtimes(CVID assembly, CVID parent, BindtimeVisit visit, void *arg);
/* The browse statement text with its values ("pts_qid", prepared again only when the
 * text differs from the last one; large-object texts read into a buffer of the unit that
 * every row reuses). */
int pts(const std::string &text, const std::vector<Value> &values, PtsVisit visit, void *arg);
/* A distinct-values list (Dbad_fetch_strarr) of the text with its values, in ctx. */
char **distinct(const std::string &text, const std::vector<Value> &values, MTXID ctx);

} // namespace dbbrowse

#endif
