/*
 * sqdiag.h - the diagnostics area, warnings and GET DIAGNOSTICS.
 *
 * Besides sqlca every statement leaves exception records (sqstate.h) in the area of the
 * process state: the error that ended it, a second error number, and the warnings the
 * server or the client raised, each with its SQLSTATE. The area is made on first need
 * with room for 8 records and grows by 8; it is emptied at the start of each statement
 * unless nothing was recorded since the last clearing.
 *
 * Also here: the SQLCODE-to-SQLSTATE table (loaded from the table file on first need,
 * freed by freextbl, chosen by sqli_resetMessageFile).
 */
#ifndef QVD_DBCLIENT_ESQL_SQDIAG_H
#define QVD_DBCLIENT_ESQL_SQDIAG_H

#include <stdint.h>

#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Sqlitcb;

#define SQ_DIAG_STEP 8          /* records the area grows by */

/* Kinds of client-side warnings (_sqfeWARN); the caller has already set sqlwarn0 and
 * sqlwarn[kind] to 'W'. */
#define SQ_WARN_TRUNC 1         /* a value was cut on the client: "01004" */
#define SQ_WARN_KIND3 3         /* "01I09" */
#define SQ_WARN_KIND4 4         /* "01I07" */
#define SQ_WARN_KIND5 5         /* "01I08" */

/* Start of a statement: SQLSTATE "00000", the statement-class flags cleared, the
 * records emptied unless nothing was recorded since the last clearing. */
struct Sqlitcb *_sqinitdiag(struct Sqlitcb *tcb);

/* Makes room for one more record (grows when count > diag_cap - 1); 0, or -1 after
 * recording -406. */
int _sqdiaggrow(struct Sqlitcb *tcb);
/* Empties a record (state, message, routine text). */
void _sqdiagempty(SqliException *record);
/* A first warning is held in record 0 before it is counted (the statement's success
 * record counts it); before anything else is added there it is counted now. */
void _sqdiagpending(struct Sqlitcb *tcb);

/* The warnings of a server reply's warning word, by the statement's class; 0 or -1. */
int _sqbeWARN(int bits, struct Sqlitcb *tcb);
/* A client-side warning of a kind above; 0, -1, or 1 with nothing recorded for another
 * kind. */
int _sqfeWARN(int kind);
/* The SQLSTATE and message (length bytes, cut to 8192) a user-defined routine raised;
 * 0 or -1. */
int _sq_udr_sqlstate(const char *state, int length, const char *text);

/* One item of GET DIAGNOSTICS; a list ends with item code 0. */
typedef struct SqliDiagItem {
    char *var;                  /* the host variable */
    int16_t item;               /* item code */
    int16_t type;               /* C type of the host variable */
    int32_t length;             /* its length */
} SqliDiagItem;

/* Item codes: record number -1 (statement information) */
#define SQ_DI_NUMBER 1          /* records (int) */
#define SQ_DI_MORE 2            /* "N" */
#define SQ_DI_ROW_COUNT 8       /* sqlerrd[2] (int) */
/* record number n >= 1 (exception information) */
#define SQ_DI_SQLSTATE 3
#define SQ_DI_CLASS_ORIGIN 4
#define SQ_DI_SUBCLASS_ORIGIN 5
#define SQ_DI_MESSAGE_TEXT 6
#define SQ_DI_MESSAGE_LENGTH 7
#define SQ_DI_SERVER_NAME 9
#define SQ_DI_CONNECTION_NAME 10
#define SQ_DI_SQLCODE 11

/* GET DIAGNOSTICS of the statement (record -1) or of exception record recno (1 ..
 * count); SQLCODE: -489 for an item or record number that is not valid. */
int sqli_diag_get(int ignored, SqliDiagItem *items, int recno);

/* The SQLCODE-to-SQLSTATE table: lookup of a code (1 found, 0 not, -1 the table could
 * not be loaded; state gets the entry's SQLSTATE, msgno its message number). */
int _sqstatelookup(int32_t code, char state[6], int32_t *msgno);
/* Frees the loaded table; returns v. */
int freextbl(int v);
/* 's' the server's table file, 'c' the client's; a change frees the loaded table; -1 for
 * another letter. */
int sqli_resetMessageFile(int letter);
/* msg_param of the process state, or null without one. */
char *tqz_get_msg_param(void);

/* The message number GET DIAGNOSTICS gives a warning state (0 for none). */
int32_t _sqwarnmsgno(const char *state);

#ifdef __cplusplus
}
#endif

#endif
