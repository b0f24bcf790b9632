// Evaluates arithmetic, comparisons, negation, logic and NULL tests on pairs of value cells. The
// four arithmetic entry points share arith, which fixes class and precision, answers NULL operands
// at once and hands the rest to one worker per class. excmp sends the pattern operators to
// exmatch; other comparisons are reduced to a three-way number that truth_by_op turns into a truth
// value. Two pieces of state lie outside the cells: the conversion-error slot, and the eval_mode
// flag of the control block, which moves floating arithmetic to DECIMAL. Operand cells are not
// read-only: the logical operators normalise them in place, and DECIMAL division may shorten a
// text operand.
#define QVD_SRC "dbclient/types/expr"
/*
 * expr.cpp - the evaluator's result classes and precisions, comparison, truth values
 * and logic, arithmetic and unary minus over value cells.
 *
 * The kind table and the class rules decide everything about types: every operation
 * asks extype for the class it computes in and exprec for the precision word of its
 * result, converts its operands into that class through the coercions (which leave
 * their failures in the conversion-error slot) and computes into locals before the
 * result cell is written, since the result may be one of the operands.
 */
#include "types/expr.h"

#include "base/glsenv.h"
#include "base/gstr.h"
#include "base/nls.h"
#include "base/tcb.h"
#include "types/decimal.h"
#include "types/dtime.h"
#include "types/int8.h"

#include <float.h>
#include <math.h>
#include <string.h>

namespace {

/* Kind bits of the SQL type codes 0-53; every code not listed has kind 0. */
struct KindRow {
    int type;
    int kind;
};
constexpr KindRow kind_rows[] = {
    {SQLCHAR, 0x1},      {SQLVCHAR, 0x1},    {SQLSMINT, 0x2},     {SQLINT, 0x4},
    {SQLSERIAL, 0x4},    {SQLFLOAT, 0x8},    {SQLSMFLOAT, 0x208}, {SQLDECIMAL, 0x40},
    {SQLDATE, 0x20},     {SQLMONEY, 0x10},   {SQLDTIME, 0x80},    {SQLINTERVAL, 0x100},
    {SQLNCHAR, 0x400},   {SQLNVCHAR, 0x400}, {SQLINT8, 0x800},    {SQLSERIAL8, 0x800},
    {SQLBIGINT, 0x1000}, {SQLBIGSERIAL, 0x1000},
};

// Built at compile time, so a row in kind_rows with a type code outside the array stops the build
// instead of writing past the table. Codes without a row keep the zero from the initialiser.
struct KindTable {
    int kind[SQLMAXTYPES] = {};
    constexpr KindTable()
    {
        for (const KindRow &r : kind_rows)
            kind[r.type] = r.kind;
    }
};
constexpr KindTable get_kind_table;

// SMALLFLOAT has kind 0x208, so it answers to K_FLOAT as well as K_SMFLOAT; code that must tell
// the two apart has to test K_SMFLOAT first. DECIMAL (0x40) and SMALLINT (0x2) have no name here,
// and DECIMAL is tested by its literal value.
constexpr int K_CHAR = 0x1, K_FLOAT = 0x8, K_MONEY = 0x10, K_DATE = 0x20, K_DTIME = 0x80,
              K_INTERVAL = 0x100, K_SMFLOAT = 0x200, K_NCHAR = 0x400, K_INT8 = 0x800, K_INT = 0x4,
              K_BIGINT = 0x1000;

// A qualifier packs length, start field and end field: 8 digits, start 0 (YEAR), end 4 (DAY). It
// stands in for the qualifier that a DATE operand does not carry.
constexpr int YEAR_TO_DAY = 0x804;

int low(int type) { return type & SQLTYPE_MASK; }
bool is_null(const rval_t *c) { return c->indicator < 0; }
bool is_arith(int op) { return op >= EX_ADD && op <= EX_DIV; }
bool is_cmp(int op) { return op >= EX_EQ && op <= EX_GT; }
bool is_text(int t) { return t == SQLCHAR || t == SQLVCHAR || t == SQLNCHAR || t == SQLNVCHAR; }

// Without a control block the answer is 0, the mode in which floating operands are computed as
// binary floating point.
int decimal_calc()
{
    Gentcb *g = CheckGenInit();
    return g == nullptr ? 0 : g->eval_mode;
}

// The order of the tests is the ranking of the kinds, so moving one changes result types. INTERVAL
// and DATE are settled before the numeric kinds: DATE plus INTEGER computes as DATE, and DATE with
// INTERVAL as DATETIME.
int common_class(int any, int op)
{
    if (any & K_INTERVAL)
        return any & K_DATE ? SQLDTIME : SQLINTERVAL;
    if (any & K_DATE)
        return SQLDATE;
    // With decimal mode on, this block is skipped and FLOAT plus INTEGER falls through to DECIMAL
    // below. extype picks the floating classes for EX_EQ before it gets here, so the mode does not
    // affect comparisons.
    if (decimal_calc() == 0) {
        if (any & K_SMFLOAT)
            return op == EX_NEG ? SQLSMFLOAT : SQLFLOAT;
        if (any & K_FLOAT)
            return SQLFLOAT;
    }
    if (is_arith(op))
        return SQLDECIMAL; /* all remaining arithmetic, integers included */
    if (any & (K_NCHAR | 0x40 | K_CHAR))
        return SQLDECIMAL;
    // Reached only in decimal mode, by operators outside the four arithmetic ones. Negating a
    // SMALLFLOAT then gives FLOAT, where the block above would have kept SMALLFLOAT.
    if (any & K_FLOAT)
        return SQLFLOAT;
    if (any & K_INT8)
        return SQLINT8;
    if (any & K_INT)
        return SQLINT;
    if (any & K_BIGINT)
        return SQLBIGINT;
    // Operands of kind 0 also end here, not only SMALLINT, since no test above matches them.
    return SQLSMINT;
}

/* Qualifier fields. */
int q_start(int q) { return TU_START(q); }
int q_end(int q) { return TU_END(q); }
int q_len(int q) { return TU_LEN(q); }
// Digits of the leading field: each later field adds two digits and two unit steps, so the span is
// taken off the length. For 0x804 that is 8 - (4 - 0) = 4, the four digits of a year.
int q_lead(int q) { return q_len(q) - (q_end(q) - q_start(q)); }
int q_make(int len, int start, int end) { return TU_DTENCODE(len, start, end) & 0xffff; }

// Qualifier for two DATETIME operands, with a DATE already replaced by YEAR_TO_DAY. A difference
// is an INTERVAL, which cannot mix months with days, so a range that crosses that border is made
// to start at DAY.
int both_datetime(int p1, int p2, int op)
{
    if (op == EX_SUB) {
        // Only the start field is replaced; the length byte stays. 0x804 becomes 0x844, DAY TO DAY
        // with room for eight digits, which leaves space for a large day count.
        if (q_start(p1) < TU_DAY && q_end(p1) >= TU_DAY)
            return (p1 & 0xff0f) | (TU_DAY << 4);
        return p1;
    }
    if (is_cmp(op)) {
        // Comparison uses the smallest range that covers both operands. YEAR TO DAY against MONTH
        // TO HOUR gives start 0 and end 6, and a length of 6 - 0 + 4 = 10, since a leading year
        // takes four digits and any other field two.
        int s = q_start(p1) < q_start(p2) ? q_start(p1) : q_start(p2);
        int e = q_end(p1) > q_end(p2) ? q_end(p1) : q_end(p2);
        return q_make(e - s + (s == TU_YEAR ? 4 : 2), s, e);
    }
    return p1;
}

/* (precision, scale) of an operand for the numeric rules; scale 255 is floating. */
void num_shape(int prec, int t, int &p, int &s)
{
    if (t == SQLCHAR || t == SQLNCHAR || t == SQLFLOAT) {
        p = 16;
        s = 255;
    } else if (t == SQLSMFLOAT) {
        p = 8;
        s = 255;
    } else {
        p = (prec >> 8) & 0xff;
        s = prec & 0xff;
    }
}

// Works on digits before the point and scale separately, then packs them as (precision << 8) |
// scale. DECIMAL(8,2) + DECIMAL(6,4) has 6 and 2 leading digits: one more than the larger is 7,
// scale 4, total 11, giving 0x0b04. Their product has 8 leading digits and scale 6; the total of
// 14 is raised to 16, giving 0x1006.
int numeric_prec(int p1w, int p2w, int op, int t1, int t2)
{
    int p1, s1, p2, s2;
    num_shape(p1w, t1, p1, s1);
    num_shape(p2w, t2, p2, s2);
    // A quotient has no fixed scale, so it is always floating, with the summed precision held
    // between 16 and 32. Operands of 8 and 6 digits give 14, raised to 16, so 0x10ff.
    if (op == EX_DIV) {
        int p = p1 + p2;
        p = p < 16 ? 16 : (p > 32 ? 32 : p);
        return (p << 8) | 0xff;
    }
    bool floating = s1 == 255 || s2 == 255;
    // A floating operand counts with its whole precision as leading digits, because 255 is a
    // marker and must not be subtracted as a scale.
    int d1 = s1 == 255 ? p1 : p1 - s1;
    int d2 = s2 == 255 ? p2 : p2 - s2;
    if (floating)
        s1 = s2 = 0;
    int digits, scale;
    if (op == EX_ADD || op == EX_SUB) {
        digits = (d1 > d2 ? d1 : d2) + 1;
        scale = s1 > s2 ? s1 : s2;
    } else if (op == EX_MUL) {
        digits = d1 + d2;
        scale = s1 + s2;
    } else {
        digits = d1;
        scale = s1;
    }
    if (digits > 32)
        digits = 32;
    // A scale larger than the precision makes the leading digit count negative: two operands of
    // precision 2 and scale 4 have -2 each, and their product -4. Left negative, it would spoil
    // the shifted word.
    if (digits < 0)
        digits = 0;
    if (floating) {
        if (op == EX_MUL && digits < 16)
            digits = 16;
        return (digits << 8) | 0xff;
    }
    if (scale == 0)
        return digits << 8;
    int total = digits + scale;
    // When digits and scale together fill 32 places, the fixed scale is given up and the result
    // floats. DECIMAL(20,10) times DECIMAL(16,8) needs 18 + 18 = 36 places and becomes 0x20ff.
    if (total >= 32)
        return (32 << 8) | 0xff;
    if (op == EX_MUL && total < 16)
        total = 16;
    return (total << 8) | scale;
}

/* The conversion-error slot after a conversion: non-zero ends the operation. */
int slot() { return get_toerrno(); }

void set_truth(rval_t *r, bool truth)
{
    r->type = SQLSMINT;
    r->indicator = 0;
    r->value.ival = truth ? 1 : 0;
}

// The indicator carries the unknown; the 0 in ival must not be read as FALSE without looking at
// it.
void set_unknown(rval_t *r)
{
    r->type = SQLSMINT;
    r->indicator = -1;
    r->value.ival = 0;
}

int sign3(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

/* The comparison value c of two non-NULL operands in class cls; *unknown when the
 * class finds one of them NULL after conversion (the floating classes). */
int compare_in_class(int cls, rval_t *a, rval_t *b, int &c, bool &unknown)
{
    unknown = false;
    int t1 = a->type, t2 = b->type;
    switch (cls) {
    case SQLCHAR:
        c = charcmp(a->value.str.text, a->value.str.length, b->value.str.text, b->value.str.length);
        return 0;
    case SQLNCHAR: {
        int err = 0;
        c = osglsbycmpr(CheckGlsEnv()->client_locale, a->value.str.text, a->value.str.length,
                        b->value.str.text, b->value.str.length, &err);
        return err;
    }
    case SQLSMINT: case SQLINT: case SQLDATE: {
        int64_t x, y;
        if (cls == SQLSMINT) {
            x = toint(a);
            if (slot() != 0)
                return slot();
            y = toint(b);
        } else if (cls == SQLINT) {
            x = tolong(a);
            if (slot() != 0)
                return slot();
            y = tolong(b);
        } else {
            x = todate(a);
            if (slot() != 0)
                return slot();
            y = todate(b);
        }
        if (slot() != 0)
            return slot();
        c = x < y ? -1 : (x > y ? 1 : 0);
        return 0;
    }
    case SQLFLOAT: case SQLSMFLOAT: {
        int16_t na = 0, nb = 0;
        double x = todblnull(a, &na);
        if (slot() != 0)
            return slot();
        double y = todblnull(b, &nb);
        if (slot() != 0)
            return slot();
        if (na || nb) {
            unknown = true;
            return 0;
        }
        // Both sides are narrowed so that a stored SMALLFLOAT can equal the value it was made
        // from: 1.1 as a double differs from 1.1 as a float until the double is rounded the same
        // way.
        if (cls == SQLSMFLOAT) {
            x = static_cast<float>(x);
            y = static_cast<float>(y);
        }
        c = x < y ? -1 : (x > y ? 1 : 0); /* an unordered pair counts as equal */
        return 0;
    }
    case SQLDECIMAL: case SQLMONEY: {
        dec_t x, y;
        if ((cls == SQLDECIMAL ? todecimal(a, &x) : todecimalmon(a, &x)), slot() != 0)
            return slot();
        if ((cls == SQLDECIMAL ? todecimal(b, &y) : todecimalmon(b, &y)), slot() != 0)
            return slot();
        c = deccmp(&x, &y);
        return 0;
    }
    case SQLDTIME: {
        // Both operands are converted to one common qualifier first, since deccmp compares bare
        // digits and these line up only when both values cover the same fields.
        int q = exprec(a->prec, b->prec, EX_EQ, t1, t2);
        dtime_t x, y;
        todatetime(a, &x, q);
        if (slot() != 0)
            return slot();
        todatetime(b, &y, q);
        if (slot() != 0)
            return slot();
        c = deccmp(&x.value, &y.value);
        return 0;
    }
    case SQLINTERVAL: {
        int q = exprec(a->prec, b->prec, EX_EQ, t1, t2);
        // A joint range that starts at MONTH or earlier and ends at DAY or later mixes the two
        // INTERVAL families. YEAR TO MONTH against DAY TO HOUR is refused here, because a month
        // has no fixed number of days.
        if (q_start(q) <= TU_MONTH && q_end(q) >= TU_DAY)
            return EX_E_INCOMPAT;
        intrvl_t x, y;
        tointerval(a, &x, q);
        if (slot() != 0)
            return slot();
        tointerval(b, &y, q);
        if (slot() != 0)
            return slot();
        c = deccmp(&x.value, &y.value);
        return 0;
    }
    case SQLINT8: {
        tqz_int8_t x, y;
        toint8(a, &x);
        if (slot() != 0)
            return slot();
        toint8(b, &y);
        if (slot() != 0)
            return slot();
        c = tqz_int8cmp(&x, &y);
        return 0;
    }
    case SQLBIGINT: {
        int64_t x = tobigint(a);
        if (slot() != 0)
            return slot();
        int64_t y = tobigint(b);
        if (slot() != 0)
            return slot();
        c = x < y ? -1 : (x > y ? 1 : 0);
        return 0;
    }
    default:
        return EX_E_NOCONV;
    }
}

bool truth_by_op(int op, int c)
{
    switch (op) {
    case EX_EQ: return c == 0;
    case EX_NE: return c != 0;
    case EX_LE: return c <= 0;
    case EX_LT: return c < 0;
    case EX_GE: return c >= 0;
    case EX_GT: return c > 0;
    default: return c != 0;
    }
}

/* Normalises an operand of the logical operators into a truth value in place. */
void to_truth(rval_t *c)
{
    if (is_null(c)) {
        c->type = SQLSMINT;
        c->value.ival = 0;
        return;
    }
    if (c->type == SQLSMINT)
        return;
    if (c->type == SQLINT || c->type == SQLSERIAL || c->type == SQLDATE) {
        c->type = SQLSMINT;
        c->value.ival = c->value.ival != 0 ? 1 : 0;
        return;
    }
    cvtosmint(c);
}

enum class Truth { t, f, u };
// Expects a cell that has been through to_truth, because it reads ival whatever the type says.
Truth truth_of(const rval_t *c)
{
    if (is_null(c))
        return Truth::u;
    return c->value.ival != 0 ? Truth::t : Truth::f;
}

void write_truth(rval_t *r, Truth v)
{
    r->type = SQLSMINT;
    r->value.ival = v == Truth::t ? 1 : 0;
    r->indicator = v == Truth::u ? -1 : 0;
}

/* The DECIMAL operand of classes 5 and 8: DECIMAL and MONEY used directly. */
int dec_operand(rval_t *c, int cls, dec_t &out)
{
    int t = low(c->type);
    if (t == SQLDECIMAL || t == SQLMONEY) {
        out = c->value.dec;
        return 0;
    }
    if (cls == SQLDECIMAL)
        todecimal(c, &out);
    else
        todecimalmon(c, &out);
    return slot();
}

/* A character operand of a DECIMAL division: its length cut at a NUL within it. The
 * scan stays within the stored length, so a text without a NUL is never read past its
 * end (a non-positive length names no bytes and is left as it is). */
void cut_to_text(rval_t *c)
{
    int t = low(c->type);
    if (!(is_text(t) || c->type == SQLLVARCHAR) || c->value.str.text == nullptr || c->value.str.length <= 0)
        return;
    size_t stored = static_cast<size_t>(c->value.str.length);
    size_t n = strnlen(c->value.str.text, stored);
    // The cut is made in the operand's own cell and outlives the division. Six stored bytes "12",
    // NUL, "xyz" leave a length of 2.
    if (n < stored)
        c->value.str.length = static_cast<int32_t>(n);
}

// Writes everything but the value. Workers must have finished reading their operands before they
// store the value or call this, as r may be one of them.
void finish(rval_t *r, int type, int prec)
{
    r->indicator = 0;
    r->type = static_cast<int16_t>(type);
    r->prec = static_cast<int16_t>(prec);
}

void finish_null(rval_t *r, int type, int prec)
{
    r->indicator = -1;
    r->type = static_cast<int16_t>(type);
    r->prec = static_cast<int16_t>(prec);
}

// Arithmetic in double. The divisor is converted and tested first, so a zero divisor gives a NULL
// result and EX_E_ZERODIV even if the dividend would not convert.
int arith_float(int op, rval_t *a, rval_t *b, rval_t *r, int prec)
{
    double x, y;
    if (op == EX_DIV) {
        y = todouble(b);
        if (slot() != 0)
            return slot();
        if (y == 0.0) {
            r->value.dval = 0.0;
            finish_null(r, SQLFLOAT, prec);
            return EX_E_ZERODIV;
        }
        x = todouble(a);
        if (slot() != 0)
            return slot();
    } else {
        x = todouble(a);
        if (op == EX_MUL && slot() != 0)
            return slot();
        y = todouble(b);
        if (op == EX_MUL && slot() != 0)
            return slot();
    }
    double v = op == EX_ADD ? x + y : op == EX_SUB ? x - y : op == EX_MUL ? x * y : x / y;
    r->value.dval = v;
    // Written as a negated test so that NaN, for which every ordered comparison is false, is
    // rejected together with the infinities. On this return r already holds the value, but its
    // type, indicator and precision are unchanged, so the return code must be checked.
    if (!(fabs(v) < DBL_MAX))
        return EX_E_FLOATRANGE;
    finish(r, SQLFLOAT, prec);
    return 0;
}

// Also serves MONEY, with cls choosing the conversion and the result type. A failed product or
// quotient becomes NULL; a sum or difference is stored even with a non-zero code, which is passed
// on to the caller.
int arith_decimal(int op, int cls, rval_t *a, rval_t *b, rval_t *r, int prec)
{
    if (op == EX_DIV) {
        cut_to_text(a);
        cut_to_text(b);
    }
    dec_t x, y, v;
    int e = dec_operand(a, cls, x);
    if (e != 0)
        return e;
    if ((e = dec_operand(b, cls, y)) != 0)
        return e;
    int code;
    switch (op) {
    case EX_ADD: code = decadd(&x, &y, &v); break;
    case EX_SUB: code = decsub(&x, &y, &v); break;
    case EX_MUL: code = decmul(&x, &y, &v); break;
    default: code = decdiv(&x, &y, &v); break;
    }
    if ((op == EX_MUL || op == EX_DIV) && code != 0) {
        finish_null(r, cls, prec);
        return code;
    }
    if (op == EX_MUL || op == EX_DIV)
        chkprec(&v, prec);
    r->value.dec = v;
    finish(r, cls, prec);
    return code;
}

// Treats dates as day numbers. Operands are widened to 64 bits and the result is cut to 32 through
// unsigned arithmetic, so an overflow wraps instead of being undefined.
int arith_date(int op, rval_t *a, rval_t *b, rval_t *r, int prec)
{
    int64_t x, y;
    if (op == EX_DIV) {
        y = todate(b);
        if (slot() != 0)
            return slot();
        if (y == 0) {
            r->value.ival = 0;
            finish_null(r, SQLINT, prec);
            return EX_E_ZERODIV;
        }
        x = todate(a);
        if (slot() != 0)
            return slot();
        r->value.ival = static_cast<int32_t>(x / y); /* both within the DATE range */
        finish(r, SQLINT, prec);
        return 0;
    }
    x = todate(a);
    if (slot() != 0)
        return slot();
    y = todate(b);
    if (slot() != 0)
        return slot();
    int type = SQLDATE;
    uint32_t v;
    if (op == EX_ADD) {
        v = static_cast<uint32_t>(x + y);
    } else if (op == EX_SUB) {
        v = static_cast<uint32_t>(x - y);
        // Day 100 minus day 60 is 40 days, a count and so an INTEGER; day 100 minus the number 60
        // is day 40, still a DATE. A CHAR operand counts as a date here.
        if ((getkind(a->type) & (K_DATE | K_CHAR)) && (getkind(b->type) & (K_DATE | K_CHAR)))
            type = SQLINT;
    } else {
        v = static_cast<uint32_t>(x) * static_cast<uint32_t>(y); /* the low 32 bits */
    }
    r->value.ival = static_cast<int32_t>(v);
    finish(r, type, prec);
    return 0;
}

bool is_temporal(int t) { return t == SQLDATE || t == SQLDTIME; }

int arith_datetime(int op, rval_t *a, rval_t *b, rval_t *r, int prec)
{
    if (op == EX_MUL || op == EX_DIV) {
        finish_null(r, SQLDTIME, prec);
        return EX_E_NOCONV;
    }
    rval_t *d = a, *i = b;
    // Addition takes its operands in either order, so the date or datetime may be on the right.
    // Subtraction keeps the written order, as only the left side can be the point in time.
    if (op == EX_ADD && !is_temporal(low(a->type))) {
        d = b;
        i = a;
    }
    dtime_t dt;
    intrvl_t iv;
    todatetime(d, &dt, prec);
    if (slot() != 0)
        return slot();
    tointerval(i, &iv, 0);
    if (slot() != 0)
        return slot();
    // Subtraction is done by flipping the interval's sign, so rdtaddinv serves both operators. The
    // flip is on the local copy and leaves the operand cell untouched.
    if (op == EX_SUB)
        iv.value.sign = iv.value.sign == 0 ? 1 : 0;
    dec_t v;
    int code = rdtaddinv(&dt.value, dt.qualifier, &iv.value, iv.qualifier, &v);
    r->value.dec = v;
    finish(r, SQLDTIME, prec);
    return code;
}

// Covers three cases: the difference of two points in time, the sum or difference of two
// intervals, and an interval scaled by a number.
int arith_interval(int op, rval_t *a, rval_t *b, rval_t *r, int prec)
{
    dec_t x, y, v, out;
    if (op == EX_SUB && is_temporal(low(a->type)) && is_temporal(low(b->type))) {
        dtime_t da, db;
        // A DATE is given YEAR TO DAY because it has no qualifier of its own; a DATETIME is passed
        // 0 in its place. The result qualifier prec, already moved to start at DAY where needed,
        // is applied only by rdtsub.
        todatetime(a, &da, low(a->type) == SQLDATE ? YEAR_TO_DAY : 0);
        if (slot() != 0)
            return slot();
        todatetime(b, &db, low(b->type) == SQLDATE ? YEAR_TO_DAY : 0);
        if (slot() != 0)
            return slot();
        int code = rdtsub(&da.value, da.qualifier, &db.value, db.qualifier, &out, prec);
        r->value.dec = out;
        finish(r, SQLINTERVAL, prec);
        return code;
    }
    if (op == EX_ADD || op == EX_SUB) {
        intrvl_t ia, ib;
        tointerval(a, &ia, prec);
        if (slot() != 0)
            return slot();
        tointerval(b, &ib, prec);
        if (slot() != 0)
            return slot();
        // Fields such as hours and minutes do not carry in tens, so both intervals become plain
        // counts, are added as decimals and are then split into fields again. If both steps fail,
        // the error from the way back is the one returned.
        rinvtodec(&ia.value, prec, &x);
        rinvtodec(&ib.value, prec, &y);
        int code = op == EX_ADD ? decadd(&x, &y, &v) : decsub(&x, &y, &v);
        int back = rdectoinv(&v, &out, prec);
        r->value.dec = out;
        finish(r, SQLINTERVAL, prec);
        return back != 0 ? back : code;
    }
    /* * and /: the INTERVAL operand's count scaled by a number. */
    rval_t *iop = a, *nop = b;
    // Multiplication accepts the interval on either side. For division it is taken to be the left
    // operand, so no swap is tried.
    if (op == EX_MUL && low(a->type) != SQLINTERVAL) {
        iop = b;
        nop = a;
    }
    intrvl_t ii;
    tointerval(iop, &ii, prec);
    if (slot() != 0)
        return slot();
    rinvtodec(&ii.value, prec, &x);
    todecimal(nop, &y);
    int code = slot();
    if (code == 0)
        code = op == EX_MUL ? decmul(&x, &y, &v) : decdiv(&x, &y, &v);
    if (code == 0)
        code = rdectoinv(&v, &out, prec);
    if (code != 0) {
        finish_null(r, SQLINTERVAL, prec);
        return code;
    }
    r->value.dec = out;
    finish(r, SQLINTERVAL, prec);
    return 0;
}

// Class and precision are worked out before the NULL test, so that a NULL result still carries the
// type and precision the expression would have had. With a NULL operand nothing is converted, and
// so no conversion error can arise.
int arith(int op, rval_t *a, rval_t *b, rval_t *r)
{
    int cls = extype(a->type, b->type, op);
    int prec = exprec(a->prec, b->prec, op, a->type, b->type);
    if (is_null(a) || is_null(b)) {
        finish_null(r, cls, prec);
        return 0;
    }
    switch (cls) {
    case SQLFLOAT: return arith_float(op, a, b, r, prec);
    case SQLDECIMAL: case SQLMONEY: return arith_decimal(op, cls, a, b, r, prec);
    case SQLDATE: return arith_date(op, a, b, r, prec);
    case SQLDTIME: return arith_datetime(op, a, b, r, prec);
    case SQLINTERVAL: return arith_interval(op, a, b, r, prec);
    default: return EX_E_NOCONV; /* the class rules leave no other class for arithmetic */
    }
}

bool dec_nonzero(const dec_t &d)
{
    dec_t zero;
    deccvint(0, &zero);
    return deccmp(&d, &zero) != 0;
}

} // namespace

extern "C" {

// Flag bits above the base type are masked off first, so a flagged type has the same kind as the
// plain one. Codes past the table give 0.
int getkind(int type)
{
    int t = low(type);
    return t < SQLMAXTYPES ? get_kind_table.kind[t] : 0;
}

// EX_EQ has its own ranking, and excmp passes it for all six comparisons so that they agree on the
// class. There text against text stays text, and text against a number or a time is compared as
// that other type.
int extype(int type1, int type2, int op)
{
    int k1 = getkind(type1), k2 = getkind(type2);
    int any = k1 | k2, both = k1 & k2;
    if (op == EX_EQ) {
        if (both & K_CHAR)
            return SQLCHAR;
        if ((both & K_NCHAR) || any == (K_NCHAR | K_CHAR))
            return SQLNCHAR;
        // SMALLFLOAT wins over FLOAT for comparison, so both sides are compared at the lower
        // precision.
        if (any & K_FLOAT)
            return any & K_SMFLOAT ? SQLSMFLOAT : SQLFLOAT;
        if (any & K_DTIME)
            return SQLDTIME;
        if (any & K_MONEY)
            return SQLMONEY;
        return common_class(any, op);
    }
    // The mask 0xa0 is DATE or DATETIME. Only a difference with both sides in it gives an
    // INTERVAL; two plain DATEs never reach this line and are computed in the DATE class.
    if (any & K_DTIME)
        return op == EX_SUB && (k1 & 0xa0) && (k2 & 0xa0) ? SQLINTERVAL : SQLDTIME;
    // MONEY divided by MONEY is a bare ratio and so DECIMAL; MONEY divided by a number remains
    // MONEY.
    if (any & K_MONEY)
        return op == EX_DIV && (both & K_MONEY) ? SQLDECIMAL : SQLMONEY;
    return common_class(any, op);
}

int exprec(int prec1, int prec2, int op, int type1, int type2)
{
    int t1 = low(type1), t2 = low(type2);
    // The cell keeps the word as a signed 16-bit value; the mask removes the sign extension before
    // the fields are picked apart.
    int p1 = prec1 & 0xffff, p2 = prec2 & 0xffff;
    if (t1 == SQLDATE && t2 == SQLDTIME)
        return both_datetime(YEAR_TO_DAY, p2, op);
    if (t1 == SQLDTIME && t2 == SQLDATE)
        return both_datetime(p1, YEAR_TO_DAY, op);
    if ((t1 == SQLDATE && t2 == SQLINTERVAL) || (t1 == SQLINTERVAL && t2 == SQLDATE))
        return YEAR_TO_DAY;
    if (t1 == SQLDATE || t2 == SQLDATE)
        return numeric_prec(p1, p2, op, t1, t2);
    if (t1 == SQLDTIME && t2 == SQLDTIME)
        return both_datetime(p1, p2, op);
    if (t1 == SQLDTIME)
        return p1;
    if (t2 == SQLDTIME)
        return p2;
    // Comparison covers both ranges and takes the leading digits from the operand that starts
    // earlier, or the larger count when they start alike. DAY(2) TO HOUR against HOUR(4) TO MINUTE
    // gives start 4, end 8 and length 2 + 8 - 4 = 6.
    if (t1 == SQLINTERVAL && t2 == SQLINTERVAL && is_cmp(op)) {
        int s1 = q_start(p1), s2 = q_start(p2);
        int s = s1 < s2 ? s1 : s2;
        int lead = s1 < s2 ? q_lead(p1) : s2 < s1 ? q_lead(p2) : (q_lead(p1) > q_lead(p2) ? q_lead(p1) : q_lead(p2));
        int e = q_end(p1) > q_end(p2) ? q_end(p1) : q_end(p2);
        return q_make(lead + e - s, s, e);
    }
    if (t1 == SQLINTERVAL) {
        // A product can outgrow the operand's leading field, so that field is widened to nine
        // digits: DAY TO HOUR gets length 6 - 4 + 9 = 11. A range starting below SECOND is made to
        // start at SECOND.
        if (op == EX_MUL) {
            int s = q_start(p1) < TU_SECOND ? q_start(p1) : TU_SECOND;
            return q_make(q_end(p1) - s + 9, s, q_end(p1));
        }
        return p1;
    }
    if (t2 == SQLINTERVAL)
        return p2;
    return numeric_prec(p1, p2, op, t1, t2);
}

// Returns the previous mode so that a caller can put it back afterwards. The setting lives in the
// control block and affects every later extype call that uses it.
int tqz_ex_decimal_calc(int on)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return set_toerrno(TCB_NOMEM);
    int old = g->eval_mode;
    g->eval_mode = on;
    return old;
}

int excmp(int op, rval_t *a, rval_t *b, rval_t *r)
{
    // An operand used as the result must not be cleared before it has been read.
    if (r != a && r != b) {
        r->type = SQLSMINT;
        r->value.ival = 0;
    }
    if (op == EX_MATCHES || op == EX_NMATCHES || op == EX_LIKE || op == EX_NLIKE)
        return exmatch(op, a, b, r);
    if (is_null(a) || is_null(b)) {
        set_unknown(r);
        return 0;
    }
    int cls = extype(a->type, b->type, EX_EQ);
    int c = 0;
    bool unknown = false;
    int err = compare_in_class(cls, a, b, c, unknown);
    if (cls == SQLNCHAR && err != 0) {
        // Text that is invalid in the locale makes the comparison FALSE, not an error, and does so
        // for every operator: "not equal" is FALSE here too.
        if (err == -202) {
            set_truth(r, false);
            return 0;
        }
        set_toerrno(err);
        return err;
    }
    if (err != 0)
        return err;
    if (unknown) {
        set_unknown(r);
        return 0;
    }
    set_truth(r, truth_by_op(op, sign3(c)));
    return 0;
}

int exadd(rval_t *a, rval_t *b, rval_t *r) { return arith(EX_ADD, a, b, r); }
int exsub(rval_t *a, rval_t *b, rval_t *r) { return arith(EX_SUB, a, b, r); }
int exmul(rval_t *a, rval_t *b, rval_t *r) { return arith(EX_MUL, a, b, r); }
int exdiv(rval_t *a, rval_t *b, rval_t *r) { return arith(EX_DIV, a, b, r); }

// Integers are negated as unsigned, so the lowest value, which has no positive counterpart, wraps
// to itself instead of overflowing.
int exneg(rval_t *a, rval_t *r)
{
    int cls = extype(a->type, a->type, EX_NEG);
    int prec = a->prec;
    if (is_null(a)) {
        finish_null(r, cls, prec);
        return 0;
    }
    int type = cls;
    switch (cls) {
    case SQLSMINT: r->value.ival = -toint(a); break;
    case SQLINT: r->value.ival = static_cast<int32_t>(0u - static_cast<uint32_t>(tolong(a))); break;
    case SQLBIGINT: r->value.i64 = static_cast<int64_t>(0ull - static_cast<uint64_t>(tobigint(a))); break;
    case SQLFLOAT: r->value.dval = -todouble(a); break;
    case SQLSMFLOAT: r->value.fval = static_cast<float>(-todouble(a)); break;
    case SQLDECIMAL: case SQLMONEY: {
        dec_t v;
        if ((cls == SQLDECIMAL ? todecimal(a, &v) : todecimalmon(a, &v)), slot() != 0)
            return slot();
        // Zero keeps its sign, so no negative zero is produced.
        if (v.ndigits > 0)
            v.sign = v.sign == 0 ? 1 : 0;
        r->value.dec = v;
        break;
    }
    case SQLDATE: {
        int32_t d = todate(a);
        if (slot() != 0)
            return slot();
        r->value.ival = static_cast<int32_t>(0u - static_cast<uint32_t>(d));
        // The negative of a day number is no longer a date, so the result becomes INTEGER.
        type = SQLINT;
        break;
    }
    case SQLINTERVAL: {
        dec_t v = a->value.dec;
        v.sign = v.sign == 0 ? 1 : 0;
        r->value.dec = v;
        break;
    }
    case SQLINT8: {
        tqz_int8_t v;
        toint8(a, &v);
        if (slot() != 0)
            return slot();
        if (!tqz_int8iszero(&v))
            v.sign = static_cast<int16_t>(-v.sign);
        r->value.i8 = v;
        break;
    }
    default:
        return EX_E_INCOMPAT;
    }
    finish(r, type, prec);
    return 0;
}

// Turns any cell into a truth value in place and returns the same cell; the indicator is not
// touched, so NULL must be handled by the caller. Text is FALSE only if it begins with a digit and
// reads as zero: "0" is FALSE, while "7", "abc" and the empty text are TRUE.
rval_t *cvtosmint(rval_t *cell)
{
    bool truth = true;
    int t = low(cell->type);
    switch (t) {
    case SQLCHAR: case SQLVCHAR: case SQLNCHAR: case SQLNVCHAR: case SQLLVARCHAR: {
        const char *s = cell->value.str.text;
        /* A text beginning with a digit is read as a host int is written. */
        if (s != nullptr && cell->value.str.length > 0 &&
            (_zqctype[static_cast<unsigned char>(s[0]) + 1] & ZQ_DIGIT) != 0) {
            int v = 0;
            // The conversion reads the cell, so the type and value may be overwritten only after
            // the switch. The return code is not used; if nothing is stored, v stays 0 and the
            // result is FALSE.
            rvalcvar(cell, reinterpret_cast<char *>(&v), CINTTYPE, static_cast<int>(sizeof v), nullptr);
            truth = v != 0;
        }
        break;
    }
    case SQLSMINT: case SQLINT: case SQLSERIAL: case SQLDATE: truth = cell->value.ival != 0; break;
    case SQLFLOAT: truth = cell->value.dval != 0.0; break;
    case SQLSMFLOAT: truth = cell->value.fval != 0.0f; break;
    case SQLBIGINT: case SQLBIGSERIAL: truth = cell->value.i64 != 0; break;
    case SQLDECIMAL: case SQLMONEY: case SQLDTIME: case SQLINTERVAL: truth = dec_nonzero(cell->value.dec); break;
    case SQLINT8: case SQLSERIAL8: truth = tqz_int8cmp(&cell->value.i8, &tqz_int8_zero) != 0; break;
    case SQLBOOL:
        truth = cell->value.str.text != nullptr && cell->value.str.length > 0 && cell->value.str.text[0] != 0;
        break;
    case SQLUDTVAR: case SQLUDTFIXED:
        if (cell->xtype_id == 5 || (cell->type & 0x4000)) {
            /* The stored word of a boolean, read within its length. */
            truth = false;
            int n = cell->value.str.text == nullptr ? 0 : (cell->value.str.length < 4 ? cell->value.str.length : 4);
            for (int i = 0; i < n; ++i)
                truth = truth || cell->value.str.text[i] != 0;
        }
        break;
    default:
        break; /* large objects, collections and other values: present counts as TRUE */
    }
    cell->type = SQLSMINT;
    cell->value.ival = truth ? 1 : 0;
    return cell;
}

// Three-valued AND: one FALSE decides the result even if the other side is NULL, and NULL with
// TRUE stays unknown. Both operands are read into locals before r is written, so r may be either
// of them.
int exand(rval_t *a, rval_t *b, rval_t *r)
{
    to_truth(a);
    to_truth(b);
    Truth x = truth_of(a), y = truth_of(b);
    Truth v = x == Truth::f || y == Truth::f ? Truth::f : (x == Truth::t && y == Truth::t ? Truth::t : Truth::u);
    write_truth(r, v);
    return 0;
}

// The mirror of exand: one TRUE decides, and NULL with FALSE is unknown.
int exor(rval_t *a, rval_t *b, rval_t *r)
{
    to_truth(a);
    to_truth(b);
    Truth x = truth_of(a), y = truth_of(b);
    Truth v = x == Truth::t || y == Truth::t ? Truth::t : (x == Truth::f && y == Truth::f ? Truth::f : Truth::u);
    write_truth(r, v);
    return 0;
}

// Returns the negated value, not an error code. For a NULL operand to_truth has set ival to 0, so
// both the stored and the returned value are 1; only the indicator shows that the result is
// unknown.
int exnot(rval_t *a, rval_t *r)
{
    to_truth(a);
    int16_t ind = a->indicator;
    int data = a->value.ival == 0 ? 1 : 0;
    r->type = SQLSMINT;
    r->indicator = ind;
    r->value.ival = data;
    return data;
}

// The result is never unknown, since it asks about the indicator itself. An operator other than
// the two NULL tests yields the truth of fallback.
int exnull(rval_t *a, rval_t *r, int op, int fallback)
{
    bool truth = op == EX_ISNULL ? is_null(a) : op == EX_NOTNULL ? !is_null(a) : fallback != 0;
    set_truth(r, truth);
    return 0;
}

// Only the low eight bits count, read as signed: 256 equals 0, and 255 equals -1.
int boolean_equal(int a, int b) { return static_cast<int8_t>(a) == static_cast<int8_t>(b) ? 1 : 0; }
int boolean_notequal(int a, int b) { return static_cast<int8_t>(a) != static_cast<int8_t>(b) ? 1 : 0; }
// Gives the plain difference, from -255 to 255, so callers should test its sign and not compare it
// with 1 or -1.
int boolean_compare(int a, int b) { return static_cast<int8_t>(a) - static_cast<int8_t>(b); }

} // extern "C"
