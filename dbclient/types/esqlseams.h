/*
 * esqlseams.h - what the value library's embedded-SQL entry points (host data of run-time
 * length, the 7.x layouts, the statements on collection host variables) take from the
 * embedded-SQL run time: its process state and statement outcome, its statement and
 * cursor entries, its named descriptors, its host-variable conversions.
 *
 * The run time (library esql) sits above this library in the link order, so the value
 * library never names its functions. The run time hands over one table of them,
 * TqzEsqlOps, with tqz_esql_bind when it makes its process state (CheckGlobInit); each
 * tqz_esql_ function below calls its slot. Before that, and in a program without the
 * run time, tqz_esql_state is null and every statement on a collection fails with -1,
 * as when the run time's state cannot be made; the other functions answer as an empty
 * run time would (no entry, no descriptor, no flag set).
 *
 *   tqz_esql_state      CheckGlobInit: the process-wide run-time state, null when it
 *                       cannot be made
 *   tqz_esql_clear      _sqclrca: clears the communication area before an operation;
 *                       non-zero when a statement is still in progress
 *   tqz_esql_seterr     _iqseterr: makes a code the result of the current operation
 *   tqz_esql_setcode    _sqsetCODE: records a successful operation's outcome
 *   tqz_esql_sqlcode    SQLCODE: the current operation's result
 *   tqz_esql_set_rows   the processed-rows word of the communication area
 */
#ifndef QVD_DBCLIENT_TYPES_ESQLSEAMS_H
#define QVD_DBCLIENT_TYPES_ESQLSEAMS_H

#include "esql/esql.h"
#include "esql/sqcurs.h"
#include "types/coll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One item of the value list a collection statement carries (clstmt.h). */
typedef struct tqz_cl_value_t {
    void *value;         /* the value's bytes (host variable or literal); full pointer width */
    int16_t code;        /* SQL type code, 123 a value in its C form, or a marker below */
    int16_t length;
    int16_t flags;       /* TQZ_CL_HOSTCHAR */
    int16_t constructor; /* non-zero: opens a constructor of type code */
} tqz_cl_value_t;
#define TQZ_CL_CLOSE -1
#define TQZ_CL_NULL -2
#define TQZ_CL_PLACEHOLDER -3
#define TQZ_CL_FIELDSEP -4
#define TQZ_CL_ROWSEP -5
#define TQZ_CL_HOSTCHAR 0x1000
#define TQZ_CL_NAMELEN 150 /* one entry of a name list */

/* The statement or cursor entry is the run time's (esql/sqcurs.h). The collection
 * statements keep their state in its collection fields: the collection in coll, its
 * cursor in coll_cursor, the value list (owned) in coll_desc, the bound list (owned) in
 * coll_block, the name list in coll_host, the AT position in coll_arg, the
 * local-statement marker in coll_local, the command text as its one piece. */
#define SQLI_DECLARED SQ_CF_DECLARED
#define SQLI_OPEN SQ_CF_OPEN
#define SQLI_ON_PREPARED SQ_CF_PREPARED
#define SQLI_TAKEN SQ_CF_TAKEN
#define SQLI_DEFERRED SQ_CF_DEFPREP

/* sqli_curs_locate: the statement (kind 1) or cursor (kind 0) entry of a name, made
 * when absent; null for a bad name. */
SqliCursor *tqz_esql_locate(const char *name, int kind);
/* _sqsetup, _sqfrcmem, _sqremove_cursor, _sqstealinfo, _iqdlocate. */
void tqz_esql_setup(SqliCursor *entry);
void tqz_esql_frcmem(SqliCursor *entry);
void tqz_esql_remove(SqliCursor *entry);
void tqz_esql_stealinfo(SqliCursor *cursor, SqliCursor *stmt);
sqlda *tqz_esql_dlocate(const char *name);
/* The deferred-prepare flag and the may-allocate flag of the run-time state. */
int tqz_esql_deferred(void);
int tqz_esql_may_alloc(void);
/* _sqfeWARN with 1 (text cut) and the count of such warnings since the last clear. */
void tqz_esql_warn_cut(void);
int tqz_esql_warnings(void);
/* _sqs_relcoll with _sqr_messages: releases a value the server holds; 0 or an error. */
int tqz_esql_relcoll(int32_t handle);
/* _sqvar2data: a host variable (C type, length) into the stored form of an SQL type;
 * _sqvalhost: a value cell into a host variable, *ind -1 for NULL or the full length
 * of a cut text. 0 or an error. */
int tqz_esql_var2data(const char *var, int ctype, int len, char *out, int sqltype, int sqllen);
int tqz_esql_valhost(rval_t *cell, sqlvar *var, int16_t *ind);

void *tqz_esql_state(void);
int tqz_esql_clear(void *state);
int tqz_esql_seterr(int code);
void tqz_esql_setcode(void *state);
int tqz_esql_sqlcode(void);
void tqz_esql_set_rows(int rows);
int tqz_esql_rows(void);

/* The run-time state's two remembered arrays: the last input (input non-zero) or
 * output sqlvar array the 7.x layer converted (compat7.h); the slot, or null for a
 * null state. */
sqlvar **tqz_esql_conv7(void *state, int input);

/* The run time's table. Every slot is set by the run time that binds it. */
typedef struct TqzEsqlOps {
    void *(*state)(void);
    int (*clear)(void *state);
    int (*seterr)(int code);
    void (*setcode)(void *state);
    int (*sqlcode)(void);
    void (*set_rows)(int rows);
    int (*rows)(void);
    SqliCursor *(*locate)(const char *name, int kind);
    void (*setup)(SqliCursor *entry);
    void (*frcmem)(SqliCursor *entry);
    void (*remove)(SqliCursor *entry);
    void (*stealinfo)(SqliCursor *cursor, SqliCursor *stmt);
    void (*release)(SqliCursor *entry);
    sqlda *(*dlocate)(const char *name);
    int (*droom)(const sqlda *d);
    int (*deferred)(void);
    int (*may_alloc)(void);
    void (*warn_cut)(void);
    int (*warnings)(void);
    int (*relcoll)(int32_t handle);
    int (*var2data)(const char *var, int ctype, int len, char *out, int sqltype, int sqllen);
    int (*valhost)(rval_t *cell, sqlvar *var, int16_t *ind);
    sqlvar **(*conv7)(void *state, int input);
    int (*adjustbuf)(char **buf, int type, int len);
    void (*free_sqldata)(sqlvar *var);
} TqzEsqlOps;

/* Installs the run time's table (null: none again); the table must outlive its use. */
void tqz_esql_bind(const TqzEsqlOps *ops);

#ifdef __cplusplus
}
#endif

#endif

/* Further services of the run time the collection statements' descriptors and fetches
 * take, one function each:
 *
 *   tqz_esql_droom          the number of entries a named SQL descriptor has room for
 *   tqz_esql_adjustbuf      _sqadjustbuf: a zeroed value buffer for an SQL type
 *   tqz_esql_free_sqldata   tqz_free_sqldata: frees the data buffer an sqlvar owns
 *   tqz_esql_check_typeinfo check_typeinfo: a declared row type against a described one
 *   tqz_esql_release        _sqrelease_cursor: releases an entry's server statement
 */
#ifndef QVD_DBCLIENT_TYPES_ESQLSEAMS_DESC_H
#define QVD_DBCLIENT_TYPES_ESQLSEAMS_DESC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of an sqlvar's sqlflags: what the sqlvar owns and frees. */
#define SQLVAR_OWN_DATA 0x1
#define SQLVAR_OWN_NAME 0x4
#define SQLVAR_OWN_OWNER 0x8
#define SQLVAR_OWN_TYPENAME 0x10

int tqz_esql_droom(const sqlda *d);
/* A new zeroed buffer at *buf as wide as the type and length need (an earlier buffer is
 * the caller's to free first): its size, -486 for a type without a size, -406 out of
 * memory (*buf then null). */
int tqz_esql_adjustbuf(char **buf, int type, int len);
void tqz_esql_free_sqldata(sqlvar *var);
/* 0 when the declared type has the described one's entries (levels, type codes and
 * lengths), else -1818. */
int tqz_esql_check_typeinfo(const coll_typeinfo_t *declared, const coll_typeinfo_t *described);
/* Frees the entry's command text and run-time memory; the entry holds no statement
 * afterwards (statement id -1). */
void tqz_esql_release(SqliCursor *entry);

#ifdef __cplusplus
}
#endif

#endif
