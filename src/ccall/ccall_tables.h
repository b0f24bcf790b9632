/*
 * ccall_tables.h - the built-in tables: the records every built-in caller works with,
 * the C-call type codes, the callers' three reporting functions, the tables in their
 * search order, and the declarations the tables are made from.
 *
 * A built-in is a C function that DIzidu code calls by a full name, module, colon,
 * function ("emi:Emi_push"). Each module's built-ins are declared once, as rows of an
 * X-macro list (src/ccall/<module>_ccalls.def: function, result code, argument codes,
 * and a live marker); the glue source of the module (src/ccall/ZRF_<module>.cpp)
 * instantiates from those rows one caller per live row (<function>_caller), the table
 * <module>_ccalls of the live rows, and the declaration list <module>_ccalls_decl of
 * every row. A row is live once its C function is built; a name whose row is not live
 * is in no table, so a call of it fails like any unknown name.
 *
 * Every caller checks the argument count and then each argument's code against the
 * declaration (3900, 3901, naming the bare C function) before the C function runs, and
 * the glue checks at compile time that the C function's parameter and result types fit
 * the declared codes.
 *
 * Words. An argument or result word is pointer-sized (intptr_t): the 32-bit value of an
 * integer (sign-extended), the bit pattern of a single-precision float in the low 32
 * bits, or a pointer. C libraries added at run time (acc/ccall.h) receive and return
 * the same words.
 *
 * The interpreter's side of C calls (resolving names, converting cells to words and
 * results back, libraries added at run time) is acc/ccall.h. The records and the
 * reporting functions are here, below the interpreter, so that the glue and the
 * built-in modules do not depend on it.
 *
 * No process-wide state besides the constant tables.
 */
#ifndef QVD_CCALL_CCALL_TABLES_H
#define QVD_CCALL_CCALL_TABLES_H

#include <stdint.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* C-call type codes: X(number, constant, short name used in the row lists). */
#define CCALL_TYPES(X)                                                                    \
    X(0, CCT_NONE, NONE)         /* no result */                                          \
    X(1, CCT_INT, INT)           /* base types 1-10: the 32-bit value */                  \
    X(2, CCT_FLOAT, FLOAT)       /* 11: the single-precision bit pattern */               \
    X(3, CCT_STRING, STRING)     /* 12: NUL-terminated text */                            \
    X(4, CCT_BINARY, BINARY)     /* 19: a byte-string body (Bnry) */                      \
    X(8, CCT_INTARRAY, INTARRAY) /* array of 1-10: C array of 32-bit values, 0-ended */   \
    X(9, CCT_FLTARRAY, FLTARRAY) /* array of 11: C array of floats, 0.0-ended */          \
    X(10, CCT_STRARRAY, STRARRAY) /* array of 12: null-terminated array of texts */       \
    X(11, CCT_DVAL, DVAL)        /* 14, 15, 16: the value cell itself (arguments only) */ \
    X(12, CCT_BNYARRAY, BNYARRAY) /* array of 19: null-terminated array of bodies */

enum {
#define CCALL_TYPE_ENUM(no, c, shortname) c = no,
    CCALL_TYPES(CCALL_TYPE_ENUM)
#undef CCALL_TYPE_ENUM
};

#define CCALL_MAXARGS 10 /* arguments of one call; 11 or more are refused (3905) */

/* Messages of C calls. */
#define CCALL_MSG_BADARGC 3900 /* argument count mismatch in CCALL: %1 */
#define CCALL_MSG_BADARGT 3901 /* argument type mismatch in CCALL: %1 */
#define CCALL_MSG_UNKNOWN 3902 /* unknown function in CCALL: %1 */
#define CCALL_MSG_NORET 3903   /* missing return value from CCALL: %1 */
#define CCALL_MSG_BADRET 3904  /* bad return value type from CCALL: %1 */
#define CCALL_MSG_TOOMANY 3905 /* too many arguments to function */
#define CCALL_MSG_ABORT 3906   /* program requested abort */
#define CCALL_MSG_UNINIT 3907  /* uninitialized argument to CCALL */

/* The result record of one call. Owner: the interpreter's C stack, for one call.
 * name is set by the caller to the bare C function name (a static text); type is
 * CCT_NONE when the caller is entered; mtxid is where the interpreter makes the
 * string, byte string or array of the result. No signature: it never outlives a call. */
typedef struct CCALL_RET {
    const char *name;
    int32_t type;  /* CCT_ */
    intptr_t value; /* the result word */
    MTXID mtxid;
} CCALL_RET;

/* A row's caller: result record, argument count, argument codes, argument words;
 * 1 when the C function ran, 0 when the call was refused (after its error). */
typedef int (*CCALL_CALLER)(CCALL_RET *ret, int32_t argc, const int32_t *argt, const intptr_t *argv);

/* One row of a built-in table. Tables are constant arrays ended by a row whose name is
 * null. */
typedef struct CCALL_ENTRY {
    const char *name; /* module:function */
    CCALL_CALLER caller;
} CCALL_ENTRY;

/* One declared row, live or not. */
typedef struct CCALL_DECL {
    const char *name;  /* module:function; null ends a list */
    int32_t result;    /* CCT_ code, CCT_NONE for none */
    int32_t nargs;     /* declared arguments */
    int32_t argt[CCALL_MAXARGS];
    int32_t npass;     /* arguments handed to the C function (the first npass) */
    int32_t live;      /* 1 when the row is in its table */
    uint32_t secret;   /* arguments that carry a password or key, by bit (the first
                        * argument is bit 0): the trace prints them as "***" */
} CCALL_DECL;

/* One table with its declarations and counts. */
typedef struct CCALL_TABLE_INFO {
    const char *table;         /* "emi_ccalls"; null ends the list */
    const CCALL_ENTRY *rows;   /* the live rows */
    const CCALL_DECL *decls;   /* every declared row, in table order */
    int32_t declared;
    int32_t live;
} CCALL_TABLE_INFO;

/* The tables in their search order, null-terminated. */
extern const CCALL_ENTRY *const ccall_tables[];
/* The same order with declarations and counts, ended by a row with a null table. */
extern const CCALL_TABLE_INFO ccall_table_info[];

/* Reporting functions of the callers. */
void Ccall_badargc(const char *fname); /* pushes 3900 naming the function, severity 1 */
void Ccall_badargt(const char *fname); /* pushes 3901 naming the function, severity 1 */
/* Stores the result code and the word at value into the record; 1. */
int Ccall_arg_ret(CCALL_RET *ret, int32_t code, const intptr_t *value);

/* The tables, in search order. */
#define CCALL_MODULES(X)                                                                  \
    X(accio) X(acclib) X(clib) X(emi) X(rfc) X(unix) X(options) X(FileSys) X(Path)        \
    X(RPath) X(Env) X(Net) X(pref) X(prod) X(res) X(dbutils) X(dbi) X(acs)

#define CCALL_DECLARE_TABLE(m)                                                            \
    extern const CCALL_ENTRY m##_ccalls[];                                                \
    extern const CCALL_DECL m##_ccalls_decl[];                                            \
    extern const int32_t m##_ccalls_declared;                                             \
    extern const int32_t m##_ccalls_live;
CCALL_MODULES(CCALL_DECLARE_TABLE)
#undef CCALL_DECLARE_TABLE

#ifdef __cplusplus
}
#endif

#endif
