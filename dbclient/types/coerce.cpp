// Turns a typed value cell into one requested form by switching on its type code, with the null
// indicator deciding most cases before the value is read. Integer targets take integer cells
// directly and send text, floats and decimals through a dec_t that is then narrowed; toint and
// todate build on tolong in turn. A null cell yields the target's null value with the error slot
// clear, so a caller needs the slot or return code to tell a null from a failed conversion.
// Printing follows its own path: rvalstr_n and rvalstr_16prec build text in a local buffer and
// place_text fits it into the caller's.
#define QVD_SRC "dbclient/types/coerce"
/*
 * coerce.cpp - a value cell coerced into one target representation, and the cell as
 * text. Every coercion clears the conversion-error slot on entry and leaves its failure
 * there.
 */
#include "types/rval.h"

#include "base/genv.h"
#include "base/gstr.h"
#include "base/tcb.h"
#include "types/datetxt.h"
#include "types/decimal.h"
#include "types/dtime.h"
#include "types/dtlocfmt.h"
#include "types/int8.h"
#include "types/lconv.h"
#include "types/montext.h"
#include "types/numfmt.h"
#include "types/rtypes.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace {

constexpr int E_BLOB = -608;
constexpr int E_NOCONV = -1260;
constexpr int E_INT16 = -1214;
// Also reported by tobigint when a value does not fit 64 bits.
constexpr int E_INT32 = -1215;
constexpr int E_DATE = -1210;
constexpr int E_NOTNUM = -1213;
// Returned by the text routines directly; it is not put in the error slot here.
constexpr int E_WIDTH = -1207;

// Drops the flag bits above the type code, so the result can be compared with the SQL type
// constants.
int base(const rval_t *c) { return c->type & SQLTYPE_MASK; }
bool is_null(const rval_t *c) { return c->indicator < 0; }
bool is_char(int t) { return t == SQLCHAR || t == SQLNCHAR || t == SQLVCHAR || t == SQLNVCHAR || t == SQLLVARCHAR; }
bool is_blob(int t) { return t == SQLBYTES || t == SQLTEXT; }
bool is_udt_or_bool(int t) { return t == SQLUDTVAR || t == SQLUDTFIXED || t == SQLBOOL; }
void fail(int code) { set_toerrno(code); }

/* An INT8 record as a 64-bit integer (NULL for a magnitude beyond the range). */
int64_t int8_value(const tqz_int8_t &v)
{
    int64_t r = BIGINT_NULL;
    bigintcvtqz_int8(&v, &r);
    return r;
}

/* The cell's text as a C string: a 40-byte local buffer, or the heap beyond that. */
class CText {
public:
    explicit CText(const rval_t *cell)
    {
        size_t n = cell->value.str.length > 0 ? static_cast<size_t>(cell->value.str.length) : 0;
        // 39 bytes still leave room for the NUL in local_; a text of 40 goes to the heap. A
        // negative length counts as empty.
        big_ = n >= sizeof local_;
        local_[0] = '\0';
        if (big_) {
            heap_.assign(cell->value.str.text, n);
        } else if (n > 0) {
            memcpy(local_, cell->value.str.text, n);
            local_[n] = '\0';
        }
    }
    // The copy exists because the cell's text is counted by length and the parsers want a NUL. The
    // pointer is good only while this object lives.
    const char *c_str() const { return big_ ? heap_.c_str() : local_; }

private:
    char local_[40];
    std::string heap_;
    bool big_ = false;
};

/* All blanks (or empty). */
bool blank_text(const rval_t *c)
{
    for (int i = 0; i < c->value.str.length; ++i)
        if (c->value.str.text[i] != ' ')
            return false;
    return true;
}

} // namespace

extern "C" {

int is_valid_double(double x) { return !isnan(x) && isfinite(x) ? 1 : 0; }

// With plain 0, character cells are read as money text first; for other types the flag changes
// nothing. A null cell gives a null decimal and returns 0, so success does not mean that out holds
// a number.
int dotodecimal(rval_t *cell, dec_t *out, int plain)
{
    set_toerrno(0);
    auto null_out = [&] {
        out->sign = -1;
        out->exponent = 0;
        out->ndigits = 0;
    };
    if (is_null(cell)) {
        null_out();
        return 0;
    }
    int t = base(cell);
    if (is_char(t)) {
        if (cell->value.str.text == nullptr)
            return 0;
        int n = cell->value.str.length > 0 ? cell->value.str.length : 0;
        std::string text(cell->value.str.text, static_cast<size_t>(n));
        if (!plain) {
            /* Money text: symbols and money separators give way to the number's. */
            char scratch[96];
            if (rmondec(cell->value.str.text, n < 80 ? n : 80, scratch, sizeof scratch, nullptr) != 0) {
                fail(E_NOTNUM);
                return get_toerrno();
            }
            text = scratch;
        }
        // Any failure of the parse becomes -1213, whatever code deccvasc gave, whereas the numeric
        // cases below pass the library's code on unchanged.
        if (deccvasc(text.c_str(), static_cast<int>(text.size()), out) != 0)
            fail(E_NOTNUM);
        return get_toerrno();
    }
    switch (t) {
    case SQLSMINT: set_toerrno(deccvint(cell->value.ival, out)); break;
    // A DATE converts as its day number.
    case SQLINT: case SQLSERIAL: case SQLDATE: set_toerrno(deccvlong(cell->value.ival, out)); break;
    case SQLFLOAT: set_toerrno(deccvdbl(cell->value.dval, out)); break;
    case SQLSMFLOAT: set_toerrno(deccvflt(static_cast<double>(cell->value.fval), out)); break;
    case SQLDECIMAL: case SQLMONEY: deccopy(&cell->value.dec, out); break;
    case SQLINT8: case SQLSERIAL8: set_toerrno(deccvint8(&cell->value.i8, out)); break;
    case SQLBIGINT: case SQLBIGSERIAL: set_toerrno(biginttodec(cell->value.i64, out)); break;
    default:
        // Types with no decimal form still leave out as a defined null, and the code separates
        // blobs (-608) from the rest (-1260).
        null_out();
        fail(is_blob(t) ? E_BLOB : E_NOCONV);
    }
    return get_toerrno();
}

int todecimal(rval_t *cell, dec_t *out) { return dotodecimal(cell, out, 1); }
int todecimalmon(rval_t *cell, dec_t *out) { return dotodecimal(cell, out, 0); }

// INT32_MIN is the null value, so it can come back for a null cell (slot 0) or for a failure (slot
// set).
int32_t tolong(rval_t *cell)
{
    set_toerrno(0);
    if (is_null(cell))
        return INT32_MIN;
    int t = base(cell);
    switch (t) {
    case SQLSMINT: return cell->value.ival;
    case SQLINT: case SQLSERIAL: case SQLDATE:
        // A cell not marked null must not hold the bit pattern that means null; it is returned but
        // flagged.
        if (cell->value.ival == INT32_MIN)
            fail(E_INT32);
        return cell->value.ival;
    case SQLINT8: case SQLSERIAL8: {
        int32_t v = INT32_MIN;
        if (tqz_int8tolong(&cell->value.i8, &v) != 0) {
            fail(E_INT32);
            return INT32_MIN;
        }
        return v;
    }
    case SQLBIGINT: case SQLBIGSERIAL: {
        int64_t v = cell->value.i64;
        // The lower bound is -2147483647 because the next value down means null. On overflow the
        // low 32 bits are still returned: 4294967297 gives 1 with -1215 in the slot, so the result
        // alone does not show the failure.
        if (v < -2147483647 || v > 2147483647)
            fail(E_INT32);
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    }
    default: break;
    }
    if (is_blob(t) || is_udt_or_bool(t)) {
        fail(is_blob(t) ? E_BLOB : E_NOCONV);
        return INT32_MIN;
    }
    dec_t d;
    // todecimal returns 0 without writing d when a character cell has no text pointer; the preset
    // sign makes that case a null decimal instead of an uninitialised one.
    d.sign = -1;
    int32_t v = INT32_MIN;
    // A parse failure keeps todecimal's own code; only a failed narrowing is reported as -1215.
    // DATETIME and INTERVAL cells also come this way and are refused inside todecimal with -1260.
    if (todecimal(cell, &d) == 0 && dectolong(&d, &v) != 0) {
        fail(E_INT32);
        v = INT32_MIN;
    }
    return v;
}

int toint(rval_t *cell)
{
    set_toerrno(0);
    if (is_null(cell))
        return INT16_MIN;
    int t = base(cell);
    if (t == SQLSMINT) {
        if (cell->value.ival == INT16_MIN)
            fail(E_INT16);
        return cell->value.ival;
    }
    if (is_blob(t) || is_udt_or_bool(t)) {
        fail(is_blob(t) ? E_BLOB : E_NOCONV);
        return INT16_MIN;
    }
    int32_t v = tolong(cell);
    // Covers both a null and a failure in tolong, whose code stays in the slot: the text
    // 3000000000 ends with -1215, not -1214.
    if (v == INT32_MIN)
        return INT16_MIN;
    // The value is flagged, not clipped: 40000 is returned as 40000 with -1214 set. -32768 is out
    // of range because it stands for null.
    if (v < -32767 || v > 32767)
        fail(E_INT16);
    return v;
}

// Character cells are parsed, DATETIME cells are cut to their date by qualifier, and numeric cells
// are taken as a day number through tolong. The range test at the end applies to all three routes.
int32_t todate(rval_t *cell)
{
    set_toerrno(0);
    if (is_null(cell))
        return INT32_MIN;
    int t = base(cell);
    int32_t v;
    if (is_char(t)) {
        CText text(cell);
        // The word is resolved to the current date at the time of the call; other text, empty text
        // included, goes to rstrdate.
        if (text.c_str()[0] != '\0' && stcmpri(text.c_str(), "today") == 0) {
            rtoday(&v);
        } else {
            v = INT32_MIN;
            if (int r = rstrdate(text.c_str(), &v); r != 0) {
                fail(r);
                return v;
            }
        }
    } else if (t == SQLDTIME) {
        v = INT32_MIN;
        int r = rdttodate(&cell->value.dec, cell->prec, &v);
        if (r != 0) {
            fail(r);
            return v;
        }
    } else if (is_udt_or_bool(t)) {
        fail(E_NOCONV);
        return INT32_MIN;
    }
    if (is_blob(t)) {
        fail(E_BLOB);
        return INT32_MIN;
    }
    // Character and DATETIME cells already have v; calling tolong for them would replace it and
    // clear the slot.
    if (!is_char(t) && t != SQLDTIME)
        v = tolong(cell);
    // Accepts day numbers from -693594 to 2958464: 2958464 + 693594 is 3652058, the last one
    // allowed, and 2958465 gives -1210. The sum is done in 64 bits because a large v would
    // overflow an int. A null date skips the test.
    if (get_toerrno() == 0 && v != INT32_MIN && (static_cast<int64_t>(v) + 693594 < 0 || static_cast<int64_t>(v) + 693594 > 3652058))
        fail(E_DATE);
    return v;
}

int64_t tobigint(rval_t *cell)
{
    set_toerrno(0);
    if (is_null(cell))
        return INT64_MIN;
    int t = base(cell);
    switch (t) {
    case SQLSMINT: case SQLINT: case SQLSERIAL: case SQLDATE: return cell->value.ival;
    case SQLINT8: case SQLSERIAL8: {
        int64_t v = BIGINT_NULL;
        if (bigintcvtqz_int8(&cell->value.i8, &v) != 0)
            fail(E_INT32);
        return v;
    }
    case SQLBIGINT: case SQLBIGSERIAL: return cell->value.i64;
    default: break;
    }
    if (is_blob(t) || is_udt_or_bool(t)) {
        fail(is_blob(t) ? E_BLOB : E_NOCONV);
        return INT64_MIN;
    }
    dec_t d;
    // Preset to null for the same reason as in tolong: a missing text pointer leaves d unwritten.
    d.sign = -1;
    // The slot keeps todecimal's code here, for example -1213 for text that is no number.
    if (todecimal(cell, &d) != 0)
        return INT64_MIN;
    int64_t v = BIGINT_NULL;
    if (bigintcvdec(&d, &v) != 0) {
        fail(E_INT32);
        return BIGINT_NULL;
    }
    return v;
}

int toint8(rval_t *cell, tqz_int8_t *out)
{
    set_toerrno(0);
    if (is_null(cell)) {
        // An INT8 record marks null with sign 0, unlike a dec_t, which uses -1.
        out->sign = 0;
        return 0;
    }
    int t = base(cell);
    int r = 0;
    switch (t) {
    case SQLSMINT: r = tqz_int8cvint(cell->value.ival, out); break;
    case SQLINT: case SQLSERIAL: case SQLDATE: r = tqz_int8cvlong(cell->value.ival, out); break;
    case SQLFLOAT: r = tqz_int8cvdbl(cell->value.dval, out); break;
    case SQLSMFLOAT: r = tqz_int8cvflt(cell->value.fval, out); break;
    case SQLDECIMAL: case SQLMONEY: {
        dec_t d = cell->value.dec; /* the conversion cuts the fraction of its operand */
        r = tqz_int8cvdec(&d, out);
        break;
    }
    case SQLINT8: case SQLSERIAL8: tqz_int8copy(&cell->value.i8, out); break;
    case SQLBIGINT: case SQLBIGSERIAL: biginttotqz_int8(cell->value.i64, out); break;
    default:
        if (is_char(t)) {
            r = tqz_int8cvasc(cell->value.str.text, cell->value.str.length, out);
        } else {
            out->sign = 0;
            r = is_blob(t) ? E_BLOB : E_NOCONV;
        }
        break;
    }
    // The branches only collect r, so the slot and the return value agree on every path past the
    // null test.
    set_toerrno(r);
    return r;
}

} // extern "C"

namespace {

void null_digits(dec_t *d)
{
    d->sign = -1;
    d->exponent = 0;
    d->ndigits = 0;
}

/* DATETIME (is_dt) or INTERVAL out of a cell, into the qualifier q (0: the cell's). */
void to_digits(rval_t *cell, dec_t *out, int q, bool is_dt)
{
    set_toerrno(0);
    // Set before anything else, so that the early returns below leave a null value instead of old
    // digits.
    null_digits(out);
    if (is_null(cell))
        return;
    int t = base(cell);
    if (is_char(t)) {
        if (cell->value.str.text == nullptr)
            return;
        CText text(cell);
        set_toerrno(is_dt ? rstrdtime(text.c_str(), out, q) : rstrinv(text.c_str(), out, q));
        return;
    }
    if (is_dt && t == SQLDATE) {
        rdatedt(cell->value.ival, out, q);
        return;
    }
    // Only the matching kind is accepted: a DATETIME cell does not become an INTERVAL, nor the
    // reverse.
    if (t == (is_dt ? SQLDTIME : SQLINTERVAL)) {
        // If _chk_qual refuses either qualifier, out stays null and the slot stays 0.
        if (_chk_qual(is_dt ? 0 : 1, q) != 0 || _chk_qual(is_dt ? 0 : 1, cell->prec) != 0)
            return;
        // The kind flag runs the other way here: chk_dtinv gets 1 for DATETIME, where _chk_qual
        // gets 0.
        int r = chk_dtinv(&cell->value.dec, cell->prec, is_dt ? 1 : 0);
        set_toerrno(r);
        if (r != 0)
            return;
        if (is_dt)
            rdtextend(&cell->value.dec, cell->prec, out, q);
        else
            rinvcopy(&cell->value.dec, cell->prec, out, q);
        return;
    }
    // A DECIMAL is taken over digit for digit as the interval's value, with no check against q.
    if (!is_dt && t == SQLDECIMAL) {
        deccopy(&cell->value.dec, out);
        return;
    }
    fail(is_blob(t) ? E_BLOB : E_NOCONV);
}

int place_text(char *buf, int size, int width, int left, const char *text, int r);

} // namespace

extern "C" {

void todatetime(rval_t *cell, dtime_t *out, int qual)
{
    // A qualifier of 0 means the cell's own. It is stored in out before the conversion, so even a
    // null or failed result carries one.
    int q = qual == 0 ? cell->prec : qual;
    out->qualifier = static_cast<int16_t>(q);
    to_digits(cell, &out->value, q, true);
}

void tointerval(rval_t *cell, intrvl_t *out, int qual)
{
    int q = qual == 0 ? cell->prec : qual;
    out->qualifier = static_cast<int16_t>(q);
    to_digits(cell, &out->value, q, false);
}

// Fills out with month, day and year, in that order. The cell must hold a DATETIME, since neither
// its type nor its indicator is looked at; a null after rdtextend gives three zeros.
void todate1(rval_t *cell, int16_t out[3])
{
    /* The value carried to YEAR TO DAY; its base-100 digits laid by their power over
     * the four bytes century, year, month, day (the SECOND position is 100^0). */
    dec_t d;
    rdtextend(&cell->value.dec, cell->prec, &d, TU_DTENCODE(8, TU_YEAR, TU_DAY));
    uint8_t b[4] = {0, 0, 0, 0};
    if (d.sign != -1)
        for (int j = 0; j < d.ndigits && j < DECSIZE; ++j) {
            // Exponent 7 puts the first digit at the century: digits 20, 24, 3, 15 land at 0 to 3
            // and give 3, 15, 2024. A year below 100 has no century digit, so its exponent is 6
            // and its first digit lands at 1, leaving the century 0.
            int at = 7 - d.exponent + j;
            if (at >= 0 && at < 4)
                b[at] = d.digits[j];
        }
    out[0] = b[2];
    out[1] = b[3];
    out[2] = static_cast<int16_t>(b[0] * 100 + b[1]);
}

// The null indicator is not consulted here; a caller that may meet nulls goes through todblnull.
double todouble(rval_t *cell)
{
    set_toerrno(0);
    int t = base(cell);
    double x = 0.0;
    switch (t) {
    case SQLSMINT: case SQLINT: case SQLSERIAL: case SQLDATE: return cell->value.ival;
    case SQLFLOAT: return cell->value.dval;
    case SQLSMFLOAT: return static_cast<double>(cell->value.fval);
    case SQLINT8: case SQLSERIAL8: {
        double x = 0;
        // fail() stores whatever the conversion returned, so a 0 here means success.
        fail(tqz_int8todbl(&cell->value.i8, &x));
        return x;
    }
    case SQLBIGINT: case SQLBIGSERIAL: return static_cast<double>(cell->value.i64);
    case SQLDECIMAL: case SQLMONEY: set_toerrno(dectodbl(&cell->value.dec, &x)); return x;
    default: break;
    }
    if (is_char(t)) {
        dec_t d;
        if (todecimal(cell, &d) == 0)
            set_toerrno(dectodbl(&d, &x));
        return x;
    }
    fail(is_blob(t) ? E_BLOB : E_NOCONV);
    return 0.0;
}

// Blank or empty text counts as null too, so it is not handed to the number parser. After *isnull
// is 0, the slot still has to be checked for a failed conversion.
double todblnull(rval_t *cell, int16_t *isnull)
{
    set_toerrno(0);
    if (is_null(cell) || (is_char(base(cell)) && blank_text(cell))) {
        *isnull = 1;
        return 0.0;
    }
    *isnull = 0;
    return todouble(cell);
}

// Fits dec in place to a column length that packs precision P in the high byte and scale S in the
// low byte. Returns -1 when the integer digits do not fit P - S; dec may already have been rounded
// by then.
int chkprec(dec_t *dec, int length)
{
    int P = (length >> 8) & 0xff, S = length & 0xff;
    int w = dec2prec(dec);
    int p = w >> 8, s = w & 0xff;
    if (S == 255) {
        // Scale 255 means no fixed scale, so only the total digit count is limited. For P 5,
        // 123.4567 has p 7 and s 4, and is rounded to 5 + 4 - 7 = 2 decimals, 123.46.
        if (p > P)
            decround(dec, P + s - p);
        return 0;
    }
    if (s > S) {
        decround(dec, S);
        // Measured again because rounding can carry into a new integer digit: with P 5 and S 2,
        // 999.996 becomes 1000.00, whose 4 integer digits exceed 3.
        w = decprec(dec);
        p = w >> 8;
        s = w & 0xff;
    } else if (p < s) {
        // A small fraction such as 0.001 can have fewer significant digits than decimals; raising
        // p to s makes its integer digit count 0 instead of negative.
        p = s;
    }
    return p - s > P - S ? -1 : 0;
}

// Gives 1, 0, or 255 for null. Only a single T, t, F or f, or a BOOL cell whose byte is 0 or 1,
// converts; "T " with a trailing blank or a numeric 1 is refused with -1260, and out is then not
// written.
int tocbool(rval_t *cell, uint8_t *out)
{
    set_toerrno(0);
    if (is_null(cell)) {
        *out = 255;
        return 0;
    }
    int t = base(cell);
    if (is_char(t) && cell->value.str.length == 1 && cell->value.str.text != nullptr) {
        char c = cell->value.str.text[0];
        if (c == 'T' || c == 't' || c == 'F' || c == 'f') {
            *out = c == 'T' || c == 't' ? 1 : 0;
            return 0;
        }
    } else if (t == SQLBOOL && cell->value.str.text != nullptr) {
        uint8_t b = static_cast<uint8_t>(cell->value.str.text[0]);
        if (b <= 1) {
            *out = b;
            return 0;
        }
    }
    fail(E_NOCONV);
    return get_toerrno();
}

rval_t *nullblobval(rval_t *cell, int type)
{
    // Overwrites the whole cell without releasing anything, so a buffer that the cell owns must be
    // freed before the call.
    memset(cell, 0, sizeof *cell);
    cell->type = static_cast<int16_t>(type & SQLTYPE_MASK);
    cell->indicator = -1;
    cell->value.blob.flags = 1;
    return cell;
}

int rvalstr(rval_t *cell, char *buf, int width, int left)
{
    // With width 0 the caller's buffer is taken to hold RVALSTR_TEXT_MAX + 1 bytes; rvalstr_n lets
    // the caller state the real size.
    return rvalstr_n(cell, buf, width > 0 ? width : RVALSTR_TEXT_MAX + 1, width, left);
}

// Nulls, character and boolean cells are written straight to buf; the rest is printed into a local
// text and placed by place_text. The left flag therefore matters only for printed values. Failures
// are reported by the return code.
int rvalstr_n(rval_t *cell, char *buf, int size, int width, int left)
{
    /* width bytes without a NUL, or (width 0) the text and its NUL, must fit size. */
    if (buf == nullptr || size < 1 || width < 0 || width > size)
        return E_WIDTH;
    // Printed values are built in at most 80 bytes, which keeps the NUL written at text[limit]
    // inside text; a wider field only gains padding.
    int limit = width == 0 || width > 80 ? 80 : width;
    if (is_null(cell)) {
        if (width < 1)
            buf[0] = '\0';
        else
            memset(buf, ' ', static_cast<size_t>(width));
        return 0;
    }
    int t = base(cell);
    if (is_char(t)) {
        int n = cell->value.str.length > 0 ? cell->value.str.length : 0;
        if (width == 0) {
            if (n >= size) {
                buf[0] = '\0';
                return E_WIDTH;
            }
            if (n > 0)
                memcpy(buf, cell->value.str.text, static_cast<size_t>(n));
            buf[n] = '\0';
            return 0;
        }
        // With a width, long text is cut without an error: "abcdef" in 4 bytes becomes "abcd" and
        // returns 0. With width 0 the same overflow empties buf and returns -1207.
        int k = n < width ? n : width;
        memcpy(buf, cell->value.str.text, static_cast<size_t>(k));
        const char *pad = idx_ggetenv("TQZ_PAD_VARCHAR", 184);
        // When the setting starts with '0', a VARCHAR shorter than the field ends in a NUL instead
        // of blanks, and the bytes after that NUL are not written.
        if (pad != nullptr && pad[0] == '0' && (t == SQLVCHAR || t == SQLNVCHAR)) {
            if (k < width)
                buf[k] = '\0';
        } else {
            memset(buf + k, ' ', static_cast<size_t>(width - k));
        }
        return 0;
    }
    if (t == SQLBOOL) {
        if (width == 0 && size < 2) {
            buf[0] = '\0';
            return E_WIDTH;
        }
        buf[0] = cell->value.str.text != nullptr && cell->value.str.text[0] != 0 ? 't' : 'f';
        if (width == 0)
            buf[1] = '\0';
        else
            memset(buf + 1, ' ', static_cast<size_t>(width - 1));
        return 0;
    }
    char text[84] = "";
    int r = 0;
    // The number printers are given a fixed field of len bytes. Its trailing blanks must go, or
    // place_text would see a full field and could not right-justify the value.
    auto trimmed = [&](int len) {
        text[len] = '\0';
        for (int i = len - 1; i >= 0 && text[i] == ' '; --i)
            text[i] = '\0';
    };
    switch (t) {
    case SQLSMINT: case SQLINT: case SQLSERIAL: snprintf(text, sizeof text, "%d", cell->value.ival); break;
    case SQLBIGINT: case SQLBIGSERIAL: snprintf(text, sizeof text, "%lld", static_cast<long long>(cell->value.i64)); break;
    case SQLINT8: case SQLSERIAL8:
        snprintf(text, sizeof text, "%lld", static_cast<long long>(int8_value(cell->value.i8)));
        break;
    case SQLFLOAT: case SQLSMFLOAT: {
        double x = t == SQLFLOAT ? cell->value.dval : static_cast<double>(cell->value.fval);
        // Magnitudes outside these bounds are printed in exponent form instead of passing through
        // a dec_t. Zero is kept out of this branch although it is below the lower bound.
        if (x != 0.0 && (fabs(x) < 1e-130 || fabs(x) > 1e124)) {
            int p = 6;
            // Under 15 bytes the precision shrinks to leave room for the sign, point and exponent.
            // For 1e200 in 12 bytes, p is 12 - 7 - 1 = 4, giving the 11 bytes of 1.0000e+200; a
            // negative value gets one digit less.
            if (limit < p + 9)
                p = (x > 0 ? limit - 7 : limit - 8) - 1;
            if (p < 0)
                p = 0;
            snprintf(text, sizeof text, "%.*e", p, x);
            // Infinity is printed as a word without an exponent, which is how it is caught here.
            if (strchr(text, 'e') == nullptr)
                r = DECE_BADFLOAT;
            break;
        }
        dec_t d;
        if ((t == SQLFLOAT ? deccvdbl(x, &d) : deccvflt(x, &d)) != 0 || dbltoasc(&d, text, limit, 16) != 0) {
            r = E_WIDTH;
            text[0] = '\0';
            break;
        }
        trimmed(limit);
        break;
    }
    case SQLDECIMAL: {
        // The low byte of prec is the scale; 255 marks a decimal without a fixed one, which is
        // printed with up to 16 decimals.
        int scale = cell->prec & 0xff;
        if (dectoasc(&cell->value.dec, text, limit, scale == 255 ? 16 : scale) != 0) {
            r = E_WIDTH;
            text[0] = '\0';
            break;
        }
        trimmed(limit);
        break;
    }
    case SQLMONEY: {
        int scale = cell->prec & 0xff;
        if (scale == 255)
            scale = genlcscale();
        // The currency symbols count against the field, so their lengths are taken off before the
        // digits are laid out: in 10 bytes with a one-byte front symbol, 9 remain.
        int w = limit - rfrontlen() - rbacklen();
        if (w > 80)
            w = 80;
        char digits[84];
        if (w < 1 || dectoasc(&cell->value.dec, digits, w, scale) != 0) {
            r = E_WIDTH;
            text[0] = '\0';
            break;
        }
        int n = w;
        // Drops the padding after the digits so that the back symbol stands directly against the
        // number.
        while (n > 0 && digits[n - 1] == ' ')
            --n;
        snprintf(text, sizeof text, "%s%.*s%s", rfrontsym(), n, digits, rbacksym());
        break;
    }
    case SQLDATE:
        r = rdatestr_n(cell->value.ival, text, sizeof text);
        // Printing a DATE also writes its text length into the cell, so the cell is not read-only
        // for this function.
        if (r == 0)
            cell->value.str.length = static_cast<int>(strlen(text));
        break;
    case SQLDTIME:
        if (get_usedtenv() != 0) {
            const char *f = dtenv_format(cell->prec);
            dtime_t v;
            v.qualifier = cell->prec;
            v.value = cell->value.dec;
            // The environment's format is used only if there is one for this qualifier; otherwise
            // the standard form is printed.
            r = f != nullptr ? dttofmtasc(&v, text, 81, f) : rdtimestr(&cell->value.dec, cell->prec, text);
        } else {
            r = rdtimestr(&cell->value.dec, cell->prec, text);
        }
        break;
    case SQLINTERVAL: r = rinvstr(&cell->value.dec, cell->prec, text); break;
    // Prints as empty text without an error, so a field with a width comes out blank.
    case CFILETYPE: break;
    default: r = E_NOCONV; break;
    }
    return place_text(buf, size, width, left, text, r);
}

int rvalstr_16prec(rval_t *cell, char *buf, int width, int left)
{
    // The type is compared unmasked, so a FLOAT cell with flag bits set takes the ordinary route,
    // as does any other type or a null.
    if (cell->type != SQLFLOAT || is_null(cell))
        return rvalstr(cell, buf, width, left);
    int size = width > 0 ? width : RVALSTR_TEXT_MAX + 1;
    if (buf == nullptr || width < 0)
        return E_WIDTH;
    char text[84] = "";
    int r = 0;
    double x = cell->value.dval;
    // Only the few doubles at the very top of the range, and positive infinity, go this way.
    if (x > 1.797693134862315e+308) {
        snprintf(text, sizeof text, "%.16e", x);
        r = rdecstr(text, 80, 0);
    } else {
        // The result is read back from the slot after _gnftoasc, so an error left by an earlier
        // call must be cleared first.
        set_toerrno(0);
        if (_gnftoasc(x, text, 81, 1) == nullptr)
            text[0] = '\0';
        r = get_toerrno();
    }
    return place_text(buf, size, width, left, text, r);
}

} // extern "C"

namespace {

/* Puts a cell's printed text (conversion result r) into buf: width 0 the text and a NUL
 * when there is no error and both fit size; otherwise width bytes justified and
 * blank-padded, or width '*' and -1207 for a text longer than width. */
int place_text(char *buf, int size, int width, int left, const char *text, int r)
{
    size_t len = strlen(text);
    if (width == 0) {
        // With width 0, a failed conversion leaves buf as it was, while a text too long for size
        // makes it an empty string.
        if (r == 0 && len >= static_cast<size_t>(size)) {
            buf[0] = '\0';
            return E_WIDTH;
        }
        if (r == 0)
            memcpy(buf, text, len + 1);
        return r;
    }
    // A printed value is never cut, since 12345 shown as 1234 would read as another number: in 4
    // bytes it becomes ****. A text of exactly width bytes fits, because no NUL is stored.
    if (len > static_cast<size_t>(width)) {
        memset(buf, '*', static_cast<size_t>(width));
        return E_WIDTH;
    }
    // If the conversion failed and its text is within width, buf is not written at all, so the
    // caller must test the return code before using it.
    if (r == 0) {
        size_t pad = static_cast<size_t>(width) - len;
        if (left) {
            memcpy(buf, text, len);
            memset(buf + len, ' ', pad);
        } else {
            // Right-justified, 42 in 5 bytes is three blanks and then the digits.
            memset(buf, ' ', pad);
            memcpy(buf + pad, text, len);
        }
    }
    return r;
}

} // namespace
