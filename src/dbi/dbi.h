/*
 * dbi.h - the functions of the built-in module "dbi" (rows in ccall/dbi_ccalls.def):
 * DIzidu code drives the database session, its transactions and the permanent-cache
 * state through them. Each forwards to the operation named beside it.
 *
 * Arguments come from DIzidu code, so the built-ins check what the operations assert
 * on: a transaction level that is not the current one (commit) or lies above it
 * (cancel), an open while a database is open, storing the permanent-cache state outside
 * a transaction. Such a call pushes 14528, 14529 or 14530 (severity 2) and answers 0;
 * the assertions stay for the engine's own C callers.
 */
#ifndef QVD_DBI_DBI_H
#define QVD_DBI_DBI_H

#ifdef __cplusplus
extern "C" {
#endif

#define DBI_MSG_BAD_LEVEL 14528
#define DBI_MSG_OPEN_TWICE 14529
#define DBI_MSG_NO_TX 14530

int Dbi_init(const char *path);     /* Dbs_init */
int Dbi_open(const char *path);     /* Dbs_open */
int Dbi_close(void);                /* Dbs_close */
int Dbi_cancel_tx(int level);       /* Mgrs_tx_cancel */
int Dbi_commit_tx(int level);       /* Mgrs_tx_commit */
int Dbi_start_tx(void);             /* Mgrs_tx_start */
const char *Dbi_platform(void);     /* Dbs_platform */
const char *Dbi_version(void);      /* Dbu_get_dbversion */
void Dbi_set_perm_cache_mode(int on);          /* Dbs_set_perm_cache */
int Dbi_db_perm_cache_state(void);             /* Dbs_db_perm_cache_state */
int Dbi_set_db_perm_cache_state(int state);    /* Dbs_set_db_perm_cache_state */

#ifdef __cplusplus
}
#endif

#endif
