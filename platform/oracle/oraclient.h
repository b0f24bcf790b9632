/* oraclient.h - the direct call interface of the Oracle client, as the database layer of
 * engine_ora uses it: one call per statement, every call leaving its result in sqlca.
 *
 * sqlca has the precompiler's published layout (136 bytes): sqlcode 0 success, 1403 no
 * row, -1 unique constraint violated, -60 deadlock, other negative codes with the text
 * "ORA-nnnnn: ..." in sqlerrm (length, then at most 70 characters, not terminated).
 * sqlerrd[2] is the number of rows a write processed.
 *
 * Host variables are OraVar records: the type, the address, the buffer length (strings:
 * bytes including the terminator; VARCHAR and LONG VARRAW: the capacity of the data
 * part) and an optional 16-bit indicator (-1 NULL). Statement texts mark bound values
 * ":v1", ":v2" ... in the order of the variables handed with the call.
 *
 * Process-wide state: one connection, one thread.
 */
#ifndef QVD_ORACLIENT_H
#define QVD_ORACLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sqlca {
    char sqlcaid[8]; /* "SQLCA   " */
    int32_t sqlabc;  /* 136 */
    int32_t sqlcode;
    struct {
        uint16_t sqlerrml;
        char sqlerrmc[70];
    } sqlerrm;
    char sqlerrp[8];
    int32_t sqlerrd[6];
    char sqlwarn[8];
    char sqlext[8];
};
extern struct sqlca sqlca;

#define ORA_NOTFOUND 1403
#define ORA_DUPKEY (-1)
#define ORA_DEADLOCK (-60)

/* A large-object locator: the handle of one CLOB or BLOB value. */
typedef struct OraLob LOB_LOCATOR;

enum OraType {
    ORA_INT = 1,     /* int32_t */
    ORA_DOUBLE = 2,  /* double */
    ORA_STRING = 3,  /* NUL-terminated text, len = buffer size */
    ORA_VARCHAR = 4, /* uint16_t length, then the characters; len = capacity */
    ORA_VARRAW = 5,  /* uint32_t length, then the bytes; len = capacity */
    ORA_LOCATOR = 6  /* LOB_LOCATOR * (addr points at the locator pointer) */
};

typedef struct OraVar {
    int type;
    void *addr;
    int32_t len;
    int16_t *ind;
} OraVar;

/* Connect with "/", "/@SID", "user/password" or "user/password@SID", optionally followed
 * by " as sysdba". */
int Ora_connect(const char *text);
/* A text built at run time, and the fixed statements (set transaction, alter session,
 * lock table): no host variables. */
int Ora_exec_immediate(const char *text);
int Ora_commit(void);
int Ora_rollback(void);
/* Commits and disconnects. */
int Ora_commit_release(void);
/* A single-row select: the inputs, then the outputs (with indicators). */
int Ora_select(const char *text, int nin, const OraVar *in, int nout, const OraVar *out);
/* Insert, update or delete with the inputs. */
int Ora_write(const char *text, int nin, const OraVar *in);
/* Dynamic statements: a prepared statement and a cursor per number (1..64), kept until
 * prepared again. */
int Ora_prepare(int stmt, const char *text);
int Ora_execute(int stmt, int nin, const OraVar *in);
int Ora_open(int cursor, int stmt, int nin, const OraVar *in);
int Ora_fetch(int cursor, int nout, const OraVar *out);
int Ora_close(int cursor);

/* Large objects. A locator filled by a select of one table, or by an insert's "returning
 * COLUMN into :vN", names its row: writes and trims through it change the row at once,
 * in the open transaction. A write of amount 0 empties the value; a write from offset 1
 * overwrites that many units and keeps the rest. Hooks see "LOB WRITE" and "LOB TRIM". */
int Ora_lob_allocate(LOB_LOCATOR **loc);
int Ora_lob_free(LOB_LOCATOR *loc);
int Ora_lob_describe(LOB_LOCATOR *loc, uint32_t *length);
int Ora_lob_read(uint32_t *amount, LOB_LOCATOR *loc, void *buffer, uint32_t buflen);
int Ora_lob_write(uint32_t amount, const void *buffer, uint32_t buflen, LOB_LOCATOR *loc, uint32_t offset);
int Ora_lob_trim(LOB_LOCATOR *loc, uint32_t length);

/* Test hooks: the Nth statement (from 1) whose text contains piece fails with sqlcode
 * before it runs. Also from ORACLE_HOOKS: "fail:N:SQLCODE:PIECE" entries separated by ";". */
void Ora_hook_fail(const char *piece, int nth, int sqlcode);
void Ora_hook_clear(void);
/* The instance's administration, for the database tools' stand-in: adds or replaces user
 * NAME with its password ("EXTERNAL": identified by the operating system), default
 * schema and SYSDBA right in ORACLE_DATA/users (mode 0600). 0, or -1 with errno. */
int Ora_set_user(const char *name, const char *password, const char *schema, int sysdba);
/* Is a connection open. */
int Ora_connected(void);
/* Statements handed to the client so far (every call that carries a text, and the
 * executes and opens of prepared ones), for tests. */
long Ora_stmt_count(void);
/* In a forked child: forgets the parent's connection (without touching it), so the child
 * can connect on its own. */
void Ora_after_fork(void);

#ifdef __cplusplus
}
#endif

#endif
