/*
 * dbs.h - the database session: the one connection of an engine process to its project
 * database, the files of the database directory, the isolation level, the switches that
 * make the layer talk, and the permanent-cache mode with its stored state.
 *
 * The database path names a directory whose sub-directory "db" holds DBINFO (keys DBPATH
 * and HOSTNAME), dbmode.inf (keys CASE and FILELIMIT) and the database-name file
 * tessarondb (first line: the database name; only its last "/" component is used).
 * DIzidu code calls Dbs_init with the "db" directory, then Dbs_open with the database
 * path (with or without "/db"); the engine closes the session when its function ends.
 *
 * Mode files hold KEY=value lines. Dbs_ReadModeFromFile reads the file from its start in
 * pieces of at most DBS_MODELINE characters, removes every white-space character from
 * each piece, and answers the text after the first "=" of the first piece that begins
 * with the key; null when none does. A piece that begins with the key but has no "=" is
 * no KEY=value line and is passed over. The answer lives in the module's buffer until
 * the next call.
 *
 * Statement echo: while qvd_debug is non-zero (Dbs_open sets it when QVD_ENG_DEBUG is
 * in the environment) each database operation writes "<operation> <statement>\n" to
 * standard output and flushes it; the statement that runs still carries its values in
 * host variables. Verbose (QVDDB_VERBOSE, read by Dbs_init) reports the mode files;
 * explain (QVDDB_EXPLAIN, read by Dbs_open) turns on the server's query plans.
 *
 * Failures push severity-2 entries (14502-14526) and answer 0; SQL errors go through
 * Dbad_sqlerr (dbi/dbad.h). Opening while open and Dbs_set_iso_level of a level other
 * than 0-3 are assertions: the dbi built-ins check what DIzidu code hands them first.
 *
 * Two builds: the functions that run SQL or read the back end's files are in
 * dbs_tessaron.cpp; the rest in dbs.cpp, which also holds the process-wide state of the
 * session and its transactions (dbs_state.h). Main thread only.
 */
#ifndef QVD_DBI_DBS_H
#define QVD_DBI_DBS_H

#include <stdio.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DBS_MODELINE 1042  /* longest piece of a mode-file line read at once */
#define DBS_PATHMAX 1024   /* a file path of the database directory, its NUL included */
#define DBS_NAMELINE 79    /* characters read of the database-name file's first line */
#define DBS_PRODUCT "OXB Halvorin Tarquen"

/* Messages of the session. */
#define DBS_MSG_NO_NAME 14502
#define DBS_MSG_OPEN_FILE 14503
#define DBS_MSG_READ_FILE 14504
#define DBS_MSG_CLOSE_COMMITTING 14508
#define DBS_MSG_CLOSE_ACTIVE 14509
#define DBS_MSG_NO_MODEFILE 14520
#define DBS_MSG_BAD_NAME 14522
#define DBS_MSG_NO_SERVER 14523
#define DBS_MSG_NO_HOSTNAME 14526

/* Stored permanent-cache states (control row 5). */
#define DBS_PERM_STATE_ROW 5

extern int qvd_debug;

char *Dbs_ReadModeFromFile(FILE *file, const char *key);
int Dbs_init(const char *dbdir);
int Dbs_open(const char *dbpath);
/* 1 (also when nothing is open), or 0 with an error entry. */
int Dbs_close(void);
/* 1 while a database is open. */
int Dbs_is_open(void);
int Dbs_set_iso_level(int level);
int Dbs_get_iso_level(void);
const char *Dbs_platform(void);
int Dbad_verbose(void);
/* The path given to the last Dbs_open, without a trailing "/db". */
const char *Dbs_dbpath(void);
/* The connect name of the last Dbs_open: "//" server "/" database. */
const char *Dbs_connect_name(void);

/* Start-up hooks with no work to do in this build: 1. */
int Dbfp_chk_fast(const char *dbdir);
int Dbfp_chk_complete(const char *dbdir);
int Dbfp_fix(const char *dbdir);
int dbqp_init(void);
int dbdbg_init(void);
void dbs_cache_print(void);

/* Statement echo: "%s %s\n" with operation and statement while qvd_debug is on. */
void Dbs_echo(const char *operation, const char *statement);

/* Permanent-cache mode and its stored state. */
int Dbs_get_perm_cache(void);
void Dbs_set_perm_cache(int on);
void Dbs_uncache(void);
int Dbs_db_perm_cache_state(void);
/* Needs an open transaction level (asserted). */
int Dbs_set_db_perm_cache_state(int state);

/* A large object the run time fetched into memory it allocated (locator of the
 * embedded-SQL client), copied NUL-terminated into a buffer of ctx (previous, when not
 * null, is reallocated); the empty text for NULL; null when memory runs out. The
 * buffer is a multiple of 128 bytes; the utility layer's form Dbi_handle_blob uses
 * multiples of 1024, also clears the locator's memory flags, and prints its failure. */
#ifndef QVD_DBI_ORACLE /* the Oracle build's readers take its locators: dblob_oracle.h */
struct tag_loc_t;
char *Dbs_handle_blob(struct tag_loc_t *loc, char *previous, MTXID ctx);
char *Dbi_handle_blob(struct tag_loc_t *loc, char *previous, MTXID ctx);
#endif

#ifdef __cplusplus
}
#endif

#endif
