/*
 * dbad.h - what the row operations of the database layer share: the mapping of SQL
 * errors to the engine's messages with the fatal-error hook, the retry conventions
 * around single statements, result lists of ids and texts, and name checks.
 *
 * Result lists, allocated in a memory context the caller names (MTXID_BAD is an
 * assertion):
 *  - an id list (Entids) is an array of 32-bit ids ended by 0; a NULL id is stored as
 *    -1; the empty list is one 0.
 *  - a text list (Strarr) is an array of text pointers ended by a null pointer; the
 *    array and one block holding every text are two allocations in the context; a NULL
 *    text becomes the empty text; the empty list is one null pointer.
 * The fetch routines prepare their statement under a fixed name ("qid", "qid_prs",
 * "qid_strarr"), declare a cursor on it ("entids_c", "entid_prs_c", "strarr_c"), and
 * close and free both at the end, so no server statement stays behind. Lists grow by
 * half from 256 entries (texts from a 2048-byte block).
 *
 * Errors: SQL failures are reported through Dbad_sqlerr under the routine's name and
 * answer the empty list; running out of memory answers null (an id list) or the empty
 * text list, without an SQL report.
 *
 * Two builds: the functions that read the SQL communication area or run SQL are in
 * dbad_tessaron.cpp; the list building, name checks and the fatal-error hook in
 * dbad.cpp.
 */
#ifndef QVD_DBI_DBAD_H
#define QVD_DBI_DBAD_H

#include <stdint.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t Entid;

/* Messages of the error mapping and the name checks. */
#define DBAD_MSG_BUSY 14505
#define DBAD_MSG_DUPKEY 14506
#define DBAD_MSG_BAD_CHAR 14507
#define DBAD_MSG_LOST 14510
#define DBAD_MSG_TOO_LONG 14511
#define DBAD_MSG_EMPTY 14512
#define DBAD_MSG_FULL 14514
#define DBAD_MSG_LOCKED 14515
#define DBAD_MSG_OFFLINE 14516
#define DBAD_MSG_SQL 14517
#define DBAD_MSG_USERS 14519

/* Pushes the messages for the last SQL error under the calling operation's name and
 * answers the name. A lost connection also calls the DIzidu hook
 * "eiserr:Eiserr_handler_fatal", once the session is open. */
const char *Dbad_sqlerr(const char *function);
/* 1 when the last SQL error is a duplicate key (and not the too-many-users case). */
int Dbad_is_sqlerr_dupkey(void);
/* The fatal-error hook: calls "eiserr:Eiserr_handler_fatal" without arguments. */
void dbad_fatalerr(void);

/* Retry conventions around one statement. run executes the statement once (arg is
 * handed to it); Dbad_retry runs it, then again while its error is the retried one, at
 * most DBAD_LOCK_RETRIES (lock: -243 with ISAM -111) or DBAD_BLOB_RETRIES (large
 * object: -604 with ISAM -164) more times, and writes the exhaustion line to standard
 * error. The last outcome is left in the communication area for the caller. Answers
 * the number of runs. */
#define DBAD_RETRY_LOCK 1
#define DBAD_RETRY_BLOB 2
#define DBAD_LOCK_RETRIES 5
#define DBAD_BLOB_RETRIES 20
int Dbad_retry(int kind, const char *operation, void (*run)(void *arg), void *arg);
/* After the first run of a single-row read: when the ISAM code is -143 (deadlock),
 * writes "DEADLOCK <operation>: <keys>\n" to standard error. 1 when it wrote. */
int Dbad_deadlock_notice(const char *operation, const char *keys);

Entid *empty_entids(MTXID ctx);
char **empty_strarr(MTXID ctx);

#ifndef QVD_DBI_ORACLE
struct sqlda;
Entid *Dbad_fetch_entids(const char *text, struct sqlda *input, MTXID ctx);
int Dbad_fetch_entid_prs(const char *text, struct sqlda *input, Entid **first, Entid **second, MTXID ctx);
char **Dbad_fetch_strarr(const char *text, struct sqlda *input, MTXID ctx);
/* Every row of text into out, each handed to row() (0 stops: the answer is then -1). 1,
 * or 0 after an SQL error reported under function. */
int Dbad_fetch_rows(const char *function, const char *text, struct sqlda *input, struct sqlda *out,
                    int (*row)(void *arg), void *arg);
#else
/* The Oracle build's forms: the inputs are the client's variables, the text marks them
 * ":v1", ":v2" ... */
struct OraVar;
Entid *Dbad_fetch_entids(const char *text, int nin, const struct OraVar *in, MTXID ctx);
int Dbad_fetch_entid_prs(const char *text, int nin, const struct OraVar *in, Entid **first, Entid **second,
                         MTXID ctx);
char **Dbad_fetch_strarr(const char *text, int nin, const struct OraVar *in, MTXID ctx);
int Dbad_fetch_rows(const char *function, const char *text, int nin, const struct OraVar *in, int nout,
                    const struct OraVar *out, int (*row)(void *arg), void *arg);
#endif

/* Names: not empty, at most maximum characters, ASCII letters and digits and the
 * allowed punctuation only. 1 valid, 0 invalid (14512, 14511, 14507 unless quiet). */
int Dbad_valid_name_ex(const char *name, const char *allowed, int maximum, int quiet);
int Dbad_valid_name(const char *name, const char *allowed, int maximum);
int Dbad_valid_name_quiet(const char *name, const char *allowed, int maximum);

#ifdef __cplusplus
}
#endif

#endif
