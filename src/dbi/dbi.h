/*
 * dbi.h - the functions of the built-in module "dbi" (rows in ccall/dbi_ccalls.def):
 * DIzidu code drives the database session, its transactions and the permanent-cache
 * state through them. Each forwards to the operation named beside it.
 *
 * Arguments come from DIzidu code, so the built-ins check what the operations assert
 * on: a transaction level that is not the current one (commit) or lies above it
 * (cancel), an open while a database is open, storing the permanent-cache state outside
 * a transaction. Such a call pushes 14528, 14529 or 14530 (severity 2) and answers 0;
 * the assertions stay for the engine's own C callers. Commit and cancel are first
 * refused to a client that does not own the open transaction (14533, or 14535 once
 * the idle limit ended its own: dbt.h).
 */
#ifndef QVD_DBI_DBI_H
#define QVD_DBI_DBI_H

#ifdef __cplusplus
extern "C" {
#endif

#define DBI_MSG_BAD_LEVEL 14528
#define DBI_MSG_OPEN_TWICE 14529
#define DBI_MSG_NO_TX 14530
#define DBI_MSG_BAD_ACC_KEY 14531

#define DBI_AT_CACHE_END "=== END OF AT CACHE ==="

int Dbi_init(const char *path);     /* Dbs_init */
int Dbi_open(const char *path);     /* Dbs_open */
int Dbi_close(void);                /* Dbs_close */
int Dbi_cancel_tx(int level);       /* Mgrs_tx_cancel */
int Dbi_commit_tx(int level);       /* Mgrs_tx_commit */
int Dbi_start_tx(void);             /* Mgrs_tx_start */
int Dbi_end_client_tx(int all);     /* Dbt_end_client_tx: for the engine's main loop */
int *Dbi_query_cvs(const char *query);          /* Dbcv_query_cvs */
int *Dbi_query_subprojs(int project);           /* Dbcv_query_subprojs */
int Dbi_cache_cvs(const int *ids);              /* Dbcv_cache_cvs */
int *Dbi_bsites_by_cvtype(const char *cvtype);  /* Dbbs_bsites_by_cvtype: valid until the next call */
/* Dbre_query_relationships with a context of its own, valid until the next call. */
char **Dbi_query_relationships(int from, int to, const char *name);
const char *Dbi_platform(void);     /* Dbs_platform */
const char *Dbi_version(void);      /* Dbu_get_dbversion */
void Dbi_set_perm_cache_mode(int on);          /* Dbs_set_perm_cache */
int Dbi_db_perm_cache_state(void);             /* Dbs_db_perm_cache_state */
int Dbi_set_db_perm_cache_state(int state);    /* Dbs_set_db_perm_cache_state */
/* The dump of the permanent parts: the attribute records (Dbat_get_perm_cache, three
 * texts each), the row DBI_AT_CACHE_END, the component-version records
 * (Dbcv_get_perm_cache, seven texts each). The array and its texts live in a context of
 * the module until the next call; null when memory runs out. */
char **Dbi_get_perm_cache(void);
/* Splits a dump at the first record that is the row DBI_AT_CACHE_END (records are
 * counted, so a name or value equal to the row is data) and reloads both parts; 0
 * without the row, after loading everything as attribute records. */
int Dbi_set_perm_cache(char **dump);
void Dbi_uncache(void);                        /* Mgrs_uncache */
int Dbi_valid_attr_name(const char *name);     /* Dbat_valid_name */
int Dbi_valid_cv_partname(const char *kind, const char *text);        /* Dbcv_valid_partname */
int Dbi_valid_cv_partname_quiet(const char *kind, const char *text);  /* Dbcv_valid_partname_quiet */
int Dbi_get_release_id(const char *release);                           /* Dbcv_get_release_id */
int Dbi_get_acc_key(const char *name, const char *value);              /* Dbcv_get_acc_key */
int Dbi_get_max_acckeys(void);                                         /* Dbu_get_max_acckeys */
/* Dbu_get_acc_key_name; a number outside 0 to the highest pushes 14531 and answers "". */
const char *Dbi_get_acc_key_name(int n);
int Dbi_set_local_dbid(const char *dbid);                              /* Dbcv_set_local_dbid, 1 */

/* The object model's rows (dbi_obj.cpp). */
/* Bsm_get_project_member_info: valid until the next member-information call. */
char **Dbi_get_project_member_info(int project, const char *base, char **names, char **cache_templates,
                                   char **dir_templates);
char **Dbi_get_project_member_info_bs(int project, const char *base, char **names, char **cache_templates,
                                      char **dir_templates);
char **Dbi_get_project_cachefile_info(int unused);     /* Bsm_get_project_cachefile_info */
int Dbi_child_by_name(int assembly, int parent, const char *name); /* Cvm_child_by_name */

/* The browse queries (dbi_browse.cpp, over dbi/dbcv_browse.h). Names handed in are
 * folded in a copy of their own, never in the caller's text. */
char **Dbi_pts_browse_query(const char *subquery, const char *prefix, const char *attribute);
char **Dbi_children_bindtime_ary(int assembly, int parent);
int *Dbi_children_bs_count_ary(int assembly, int parent);
char **Dbi_get_uniq_projnames(const char *owner, const char *status);
char **Dbi_get_uniq_versions(const char *subsystem, const char *cvtype, const char *name, const char *owner,
                             const char *status);
int Dbi_get_max_instance(const char *cvtype, const char *name, const char *prefix);
/* Runs the combined query in a fresh context of the module (the previous one closed);
 * the getters answer its lists until the next query. */
int Dbi_bsites_bindings_attrs_query(int assembly, int parent, char **names);
int *Dbi_bsites_bindings_attrs_getcvs(void);
int *Dbi_bsites_bindings_attrs_getbsites(void);
char **Dbi_bsites_bindings_attrs_getattrs(void);

#ifdef __cplusplus
}
#endif

#endif
