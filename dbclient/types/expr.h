/*
 * expr.h - the client kit's evaluator of SQL expressions over value cells: comparison,
 * three-valued logic, arithmetic, unary minus and the NULL tests (expr.cpp), the
 * pattern operators MATCHES and LIKE (exmatch.cpp) and the date and time functions
 * (exdate.cpp).
 *
 * Every operation takes its operands as cells and writes a result cell that the caller
 * supplies (it may be one of the operands unless said otherwise); it returns 0 or a
 * negative error number. A NULL operand gives a NULL result, never an error. The class
 * an operator computes in (extype) is also the SQL type of its result; the precision
 * word of the result comes from exprec. A truth value is a SMALLINT cell holding 0
 * (FALSE) or 1 (TRUE), or a NULL SMALLINT (UNKNOWN).
 *
 * Operands may change: the logical operators turn their operands into truth values in
 * place, and DECIMAL division shortens character operands' lengths to their text.
 * Nothing here allocates except the pattern operators' compiled-pattern cache
 * (relist.h). Process-wide state: the decimal-calculation switch (Gentcb eval_mode),
 * the conversion-error slot, the escape warning flag and the pattern cache.
 */
#ifndef QVD_DBCLIENT_TYPES_EXPR_H
#define QVD_DBCLIENT_TYPES_EXPR_H

#include "types/rval.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operator codes, shared by every operation of the evaluator. */
#define EX_NEG 26
#define EX_ISNULL 27
#define EX_NOTNULL 28
#define EX_EQ 46
#define EX_NE 47
#define EX_LE 48
#define EX_LT 49
#define EX_GE 50
#define EX_GT 51
#define EX_MATCHES 52
#define EX_NMATCHES 53
#define EX_LIKE 56
#define EX_NLIKE 57
#define EX_ADD 58
#define EX_SUB 59
#define EX_MUL 60
#define EX_DIV 61
#define EX_DAY 69
#define EX_MONTH 70
#define EX_YEAR 71

/* Errors of the evaluator beyond those of the coercions and DECIMAL arithmetic. */
#define EX_E_FLOATRANGE -1223
#define EX_E_ZERODIV -1202
#define EX_E_NOCONV -1260
#define EX_E_INCOMPAT -1266
#define EX_E_NOTTEXT -1203

/* Result class and precision. */
int getkind(int type);
int extype(int type1, int type2, int op);
int exprec(int prec1, int prec2, int op, int type1, int type2);
/* Sets the decimal-calculation switch (FLOAT arithmetic in DECIMAL while non-zero):
 * the previous setting, or -406 without a general control block. */
int tqz_ex_decimal_calc(int on);

/* Comparison (46-51; 52, 53, 56, 57 go to exmatch). */
int excmp(int op, rval_t *a, rval_t *b, rval_t *r);

/* Arithmetic. */
int exadd(rval_t *a, rval_t *b, rval_t *r);
int exsub(rval_t *a, rval_t *b, rval_t *r);
int exmul(rval_t *a, rval_t *b, rval_t *r);
int exdiv(rval_t *a, rval_t *b, rval_t *r);
int exneg(rval_t *a, rval_t *r);

/* Truth values and logic. exnot answers the result's data. */
rval_t *cvtosmint(rval_t *cell);
int exand(rval_t *a, rval_t *b, rval_t *r);
int exor(rval_t *a, rval_t *b, rval_t *r);
int exnot(rval_t *a, rval_t *r);
int exnull(rval_t *a, rval_t *r, int op, int fallback);
int boolean_equal(int a, int b);
int boolean_notequal(int a, int b);
int boolean_compare(int a, int b);

/* MATCHES and LIKE: operand a the text, b the pattern. */
int exmatch(int op, rval_t *a, rval_t *b, rval_t *r);
int ansi_exescmatch(int op, rval_t *a, rval_t *b, rval_t *r, int esc, int16_t *warned);
int exescmatch(int op, rval_t *a, rval_t *b, rval_t *r, int esc);

/* Date and time functions. A qualifier cell holds the qual_t in its first word. */
int exxmdy(int op, rval_t *date, rval_t *r);
int exmdy(rval_t *month, rval_t *day, rval_t *year, rval_t *r);
int extodate(rval_t *cell, rval_t *r);
int exwkday(rval_t *cell, rval_t *r);
int exextend(rval_t *cell, rval_t *qual, rval_t *r);
int exunits(rval_t *cell, rval_t *qual, rval_t *r);
int excurrent(rval_t *qual, rval_t *r);
int utc_to_datetime(int32_t seconds, int qual, rval_t *r);
int exdtqual(const rval_t *a, const rval_t *b);
/* An argument record of the evaluator's lists: the link to the next is its fourth
 * word. */
typedef struct ex_parm {
    int32_t w0, w1, w2;
    struct ex_parm *next;
} ex_parm;
ex_parm *gtparm(int n, ex_parm *first);

#ifdef __cplusplus
}
#endif

#endif
