/*
 * dbu.h - the database utility layer: a second, plain interface to a project database
 * for administration work.
 *
 * It reads and writes the control rows (1 database version, 2 database path, 3 schema
 * version), opens and closes a database, sets lock mode and isolation, keeps its own
 * nested transactions (independent of the session's), locks every project table,
 * refreshes the server's statistics and runs statement texts handed to it. It reports
 * through the product message output (port/message.h), never through the error stack:
 * every failure prints at the level the operation names and answers its failure value.
 *
 * Inside the engine only Dbu_get_dbversion is used (by the session open and the dbi
 * built-in Dbi_version); the rest is exported for C libraries of built-ins loaded at
 * run time. It works on the same client connection as the session.
 *
 * Texts answered by the control-row getters live in buffers of the module (255
 * characters) until the next call of the same getter. The database version, once read
 * non-empty, is kept for the life of the process, across closes and opens.
 *
 * Two builds: the functions that run SQL are in dbu_tessaron.cpp (the Oracle build
 * replaces that unit); the rest, and the module state, in dbu.cpp.
 *
 * Process-wide state, main thread only (dbu.cpp): the open flag and database name, the
 * transaction nesting, the lock mode, the isolation level, the verbosity number and the
 * kept database version.
 */
#ifndef QVD_DBUTIL_DBU_H
#define QVD_DBUTIL_DBU_H

#ifdef __cplusplus
extern "C" {
#endif

#define DBU_INFO_MAX 255 /* longest control-row text */

/* Control rows. */
#define DBU_ROW_DBVERSION 1
#define DBU_ROW_DBPATH 2
#define DBU_ROW_SCHEMA 3

/* Open modes of Dbu_open. */
#define DBU_SHARED 0
#define DBU_EXCLUSIVE 1

/* Answers of Dbu_active. */
#define DBU_IN_USE 1
#define DBU_NOT_IN_USE 2
#define DBU_NO_DATABASE 3

const char *Dbu_get_dbversion(void);
const char *Dbu_get_dbversion_d(void);
const char *Dbu_get_dbpath(void);
const char *Dbu_get_schema_version(void);
int Dbu_set_dbversion(const char *text);
int Dbu_set_dbpath(const char *text);
int Dbu_set_schema_version(const char *text);

int Dbu_open(const char *name, int mode);
int Dbu_open_quietly(const char *name, int mode);
int Dbu_close(void);
int Dbu_is_open(void);
int Dbu_active(const char *name);
int Dbu_is_cm(void);

int Dbu_get_lock_mode(void);
int Dbu_set_lock_mode(int mode);
int Dbu_get_iso_level(void);
int Dbu_set_iso_level(int level);
int Dbu_get_verbosity(void);
int Dbu_set_verbosity(int verbosity);

void Dbu_sqlerr(const char *function);
int Dbu_exec(const char *text);
int Dbu_exec_quiet(const char *text, int *sqlcode, int *isamcode);
int Dbu_fetch_long_val(const char *query);

/* Transactions: levels from 1; Dbu_commit and Dbu_cancel assert a level above 0. */
int Dbu_start(void);
int Dbu_commit(int level);
int Dbu_cancel(int level);
int Dbu_intransac(void);

int Dbu_lock(const char *name);
int Dbu_unlock(int depth);
int Dbu_update_statistics(int mode);

void Dbu_message_out(const char *text, int type);
int Dbu_encrypt_info(char *out, int size, const char *text);
int Dbu_auth(void);
#ifndef QVD_DBI_ORACLE /* the Oracle build's forms: dbu_oracle.h */
const char *Dbu_get_user_password(const char *value);
const char *Dbu_register_user_password(const char *value);
#endif
int Dbu_set_admin_password(void);
int Dbu_dbaopen(void);

/* The detail text of the last SQL error: the client's message for the SQL code with the
 * server's error parameter put in for its "%s", a trailing newline removed. Shared by
 * the session's error mapping. Answers buffer. */
char *Dbu_sqlerr_detail(char *buffer, int size);

/* The statement that sets isolation level 0 to 3 in this build's dialect; null for
 * another level. Shared by the session. */
const char *Dbu_iso_statement(int level);

/* Acceleration-key attributes (dbu_acc.cpp): built-in names in control rows 10-49,
 * custom names in rows 50-99, read at the first use. A name's number is its built-in
 * slot, or m + 1 + j for custom slot j (m the highest built-in slot, -1 for none);
 * column acc_key_<n> of compver belongs to number n. Schema versions below "0112" (or
 * without the leading 0) use the nine default names. */
#define DBU_MAX_BUILTIN_ACCKEYS 40
#define DBU_MAX_CUSTOM_ACCKEYS 50
int Dbu_get_acc_key_field(const char *name);
int Dbu_get_max_builtin_acckeys(void);
int Dbu_get_max_acckeys(void);
const char *Dbu_get_acc_key_name(int n);
const char *const *Dbu_get_dflt_builtin_acc_attrs(void);
int Dbu_remove_builtin_acc_attrs(void);
int Dbu_reset_builtin_acc_attrs(void);
int Dbu_set_builtin_acc_attr(int slot, const char *name);
int Dbu_add_custom_acc_attr(const char *name);
int Dbu_remove_all_custom_acc_attrs(void);
/* Recomputes column acc_key_<n> of every component version from the attribute rows of
 * name (dbu_acc_tessaron.cpp): 1 rebuilt, 0 failed. */
int Dbu_rebuilt_acc_key(const char *name, int n);
/* Makes the next use read the lists again (a database opened anew, tests). */
void Dbu_acc_attrs_forget(void);

#ifdef __cplusplus
}
#endif

#endif
