/*
 * dbcv_browse.h - the project views' browse queries: whole screens of data in one or two
 * statements each, handed back as plain lists that the dbi built-ins turn into DIzidu
 * arrays. None of them goes through the component-version cache.
 *
 *   Dbcv_bsites_bindings_attrs_query  the children bound under a node of an assembly,
 *                                     their binding sites (the node's empty sites first)
 *                                     and one text per requested column (DBCV_COL_*)
 *   Dbcv_children_bs_count_ary        child id and its number of binding sites, per child
 *   Dbcv_children_bindtime_ary        child name, id and bind time, per binding
 *   Dbcv_pts_browse_query             id, name without the prefix, and the text of one
 *                                     attribute of the component versions a sub-query
 *                                     selects
 *   Dbcv_get_uniq_*                   distinct project names, subsystems, versions
 *   Dbcv_get_max_instance             the highest instance number behind a prefix
 *
 * Where results live: the three lists of the combined query in the caller's context
 * (the getters answer those of the last call); the count and bind-time lists in the
 * module's context until the operation's next call; the browse rows and the distinct
 * lists in a context of each operation, closed by its next call. Failing operations
 * that answer a text list answer dbcv_empty_strarr (one null pointer, never freed).
 *
 * Outside input. The sub-query of Dbcv_pts_browse_query is DIzidu text: it is read by
 * the query grammar (dbqg.h) as "select [unique|distinct] COLUMN from TAIL", one id-like
 * integer column of a listed table, and rebuilt with every literal bound; a text the
 * grammar refuses pushes 14614 and runs nothing. Filters and the attribute name are
 * bound values. The attribute texts it returns pass the attribute access rule: the
 * attribute manager installs a read check (Dbcv_set_attr_read_check); a text the caller
 * may not read is answered as the empty text, without the refusal's messages. A
 * sub-query whose condition reads attribute values selects only through values the
 * caller may read (dbq.h): the rows of the other ids are left out.
 *
 * Limits. At most DBCV_BROWSE_MAX_COLUMNS column names; the two columns whose value is
 * an acceleration key ("created_in_is_local_dbid", "modifiable_in_is_local_dbid") only
 * while "created_in" / "modifiable_in" are acceleration attributes, which fixes the
 * statement for the process at its first use. More names, or a column the configuration
 * does not hold, push 14615 and answer 0; a name outside the column table answers 0
 * without a message.
 *
 * Two builds: the statements run in dbcv_browse_tessaron.cpp or dbcv_browse_oracle.cpp
 * (empty sites found with "not exists", textval read through its CLOB locator); the
 * column table, the texts, the result lists and the instance numbers are shared
 * (dbcv_browse.cpp).
 */
#ifndef QVD_DBI_DBCV_BROWSE_H
#define QVD_DBI_DBCV_BROWSE_H

#include "dbi/dbad.h"
#include "dbi/dbcv.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DBCV_BROWSE_MAX_COLUMNS 20
#define DBCV_BROWSE_ROOM 256 /* first room of every list; lists grow by half */
#define DBCV_MSG_BROWSE 14615

/* Column codes of Dbcv_bsites_bindings_attrs_query. */
enum {
    DBCV_COL_STATUS = 1,
    DBCV_COL_CREATE_TIME = 2,
    DBCV_COL_MODIFY_TIME = 3,
    DBCV_COL_OWNER = 4,
    DBCV_COL_IS_ASM = 5,
    DBCV_COL_SUBSYSTEM = 6,
    DBCV_COL_CVTYPE = 7,
    DBCV_COL_NAME = 8,
    DBCV_COL_VERSION = 9,
    DBCV_COL_RELEASE = 10,
    DBCV_COL_IS_PRODUCT = 11,
    DBCV_COL_CREATED_IN_LOCAL = 13,
    DBCV_COL_MODIFIABLE_IN_LOCAL = 14
};

/* The code of a column name, 0 for a name outside the table. */
int Dbcv_browse_column(const char *name);

/* names: null-terminated. 1, or 0 (see Limits). parent 0 is the assembly itself. */
int Dbcv_bsites_bindings_attrs_query(CVID assembly, CVID parent, char **names, MTXID ctx);
Entid *Dbcv_bsites_bindings_attrs_getcvs(void);
Entid *Dbcv_bsites_bindings_attrs_getbsites(void);
char **Dbcv_bsites_bindings_attrs_getattrs(void);

Entid *Dbcv_children_bs_count_ary(CVID assembly, CVID parent);
char **Dbcv_children_bindtime_ary(CVID assembly, CVID parent);
char **Dbcv_pts_browse_query(const char *subquery, const char *prefix, const char *attribute);
int dbcv_free_pts_qid(void);

/* Texts null or empty mean any; a name is folded to the case mode in place. */
char **Dbcv_get_uniq_projnames(const char *owner, const char *status);
char **Dbcv_get_uniq_subsystems(const char *cvtype, char *name);
char **Dbcv_get_uniq_versions(const char *subsystem, const char *cvtype, char *name, const char *owner,
                              const char *status);
/* The highest instance, 0 when none, -1 when no context can be opened. */
int Dbcv_get_max_instance(const char *cvtype, char *name, const char *prefix);

char **dbcv_empty_strarr(void);

/* The attribute access rule for reading attribute of cv: 1 may read. Null (the
 * default) lets every text through. Answers the check that was in force. */
typedef int (*Dbcv_attr_read_check)(CVID cv, const char *attribute);
Dbcv_attr_read_check Dbcv_set_attr_read_check(Dbcv_attr_read_check check);
Dbcv_attr_read_check Dbcv_get_attr_read_check(void);
/* Whether the caller may read every attribute of every component version (access control
 * off, or the administrative privilege): 1 spares the conditions' confirming statement
 * (dbq.h). Null (the default) answers no. Answers the function that was in force. */
typedef int (*Dbcv_attr_read_all_check)(void);
Dbcv_attr_read_all_check Dbcv_set_attr_read_all_check(Dbcv_attr_read_all_check check);
int Dbcv_attr_reads_all(void);
/* The check in force for one attribute, its refusal an answer and not an error: the
 * entries it pushed are taken off the stack. 1 may read (always without a check). */
int Dbcv_attr_readable(CVID cv, const char *attribute);

#ifdef __cplusplus
}
#endif

#endif
