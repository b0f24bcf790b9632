// Moves column values both ways between an rval_t cell and the column's stored bytes. On the way
// out, rvaldata applies the checks common to all types, clears the conversion-error slot and calls
// the store function of the type, which coerces the cell, writes the bytes and normally ends in
// tail for the NOT NULL rule. On the way in, rdataval calls a load function that resets the cell
// head, decodes the bytes and sets the indicator when it meets the type's NULL form. Store and
// load of a type must agree on layout, byte count and NULL form. Loaded character, LVARCHAR,
// BOOLEAN and UDT cells point into the stored bytes, so that buffer has to outlive them.
#define QVD_SRC "dbclient/types/stform"
/*
 * stform.cpp - stored forms of columns: a value cell written into a column's stored
 * bytes with the coercion its type asks for and the NOT NULL rule (rvaldata), and a
 * column's stored bytes loaded into a cell (rdataval). Both dispatch on the low byte of
 * the type word through a constant table; a type without a stored form answers -1285.
 */
#include "types/rval.h"

#include "base/ldst.h"
#include "base/glsenv.h"
#include "base/gstr.h"
#include "base/tcb.h"
#include "gls/glctype.h"
#include "gls/gllocale.h"
#include "types/coll.h"
#include "types/decimal.h"
#include "types/dtime.h"

#include <string.h>

#include <array>

namespace {

constexpr int E_NOMEM = -406;
constexpr int E_BLOB = -608;
constexpr int E_SMFLOAT = -1222;
constexpr int E_FLOAT = -1223;
constexpr int E_NOTNULL = -1225;
constexpr int E_PREC = -1226;
constexpr int E_LONG = -1279;
constexpr int E_NOCONV = -1260;
constexpr int E_UNSET = -1285;
constexpr int E_COLLTYPE = -9602;

using StoreFn = int (*)(rval_t *, char *, int, int);
using LoadFn = int (*)(const char *, int, int, rval_t *);

int base(const rval_t *c) { return c->type & SQLTYPE_MASK; }
bool is_char(int t) { return t == SQLCHAR || t == SQLNCHAR || t == SQLVCHAR || t == SQLNVCHAR; }
bool not_null(int type) { return (type & SQLNONULL) != 0; }

void put16(char *p, int v)
{
    p[0] = static_cast<char>((v >> 8) & 0xff);
    p[1] = static_cast<char>(v & 0xff);
}

int get16(const char *p)
{
    // The uint8_t casts stop a negative char from spreading its sign into the high byte; the
    // int16_t cast then restores the sign, so bytes 80 00 read as -32768, the NULL form.
    return static_cast<int16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}

void put64(char *p, int64_t v)
{
    // Fills from the last byte backwards, which gives big-endian order on any host. The shift is
    // done unsigned so that no sign bits are dragged in.
    for (int i = 7; i >= 0; --i, v = static_cast<int64_t>(static_cast<uint64_t>(v) >> 8))
        p[i] = static_cast<char>(v & 0xff);
}

int64_t get64(const char *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | static_cast<uint8_t>(p[i]);
    return static_cast<int64_t>(v);
}

/* The tail of every store: a value that turned out NULL in a NOT NULL column. */
int tail(bool stored_null, int type)
{
    // An error already in the slot wins over the NOT NULL rule, so a failed conversion that
    // produced the NULL form is reported as the conversion error. The -1225 is only returned here;
    // rvaldata copies it into the slot.
    if (stored_null && not_null(type) && get_toerrno() == 0)
        return E_NOTNULL;
    return get_toerrno();
}

/* Bytes of a character value that fit n bytes without splitting a character. */
int fit_chars(const char *s, int len, int n)
{
    if (len <= n)
        return len;
    // With a single-byte locale, or none, every byte is a character and the cut can fall exactly
    // at n.
    GlLocale *loc = CheckGlsEnv()->client_locale;
    if (loc == nullptr || loc->single_byte)
        return n;
    int at = 0;
    while (at < n) {
        int k = gl_full_mblen(loc, reinterpret_cast<const unsigned char *>(s + at), len - at);
        // A byte sequence the locale cannot measure counts as one byte, so the loop still advances
        // and ends.
        if (k <= 0)
            k = 1;
        // Stops before a character that would cross the limit: with n = 5 and three-byte
        // characters, at goes 0, 3, and 3 + 3 > 5 ends the loop with 3.
        if (at + k > n)
            break;
        at += k;
    }
    return at;
}

int store_char(rval_t *c, char *dst, int type, int len)
{
    char pad = (c->value.str.text_flags & RVAL_PADNUL) ? '\0' : ' ';
    if (c->indicator < 0) {
        if (len > 0) {
            // A NULL CHAR is a NUL in the first byte followed by padding; load_char recognises it
            // by that first byte alone.
            dst[0] = '\0';
            memset(dst + 1, pad, static_cast<size_t>(len - 1));
        }
        return tail(true, type);
    }
    if (!is_char(base(c))) {
        // Other types are printed left-justified over the full column width. A text that does not
        // fit comes back as -1207 with the field filled with '*', and tail returns that code from
        // the slot.
        int r = rvalstr(c, dst, len, 1);
        if (r != 0)
            set_toerrno(r);
        return tail(false, type);
    }
    int n = c->value.str.text == nullptr ? 0 : c->value.str.length;
    // In an ANSI database an over-long value is refused with -1279 before anything is written;
    // otherwise it is cut to whole characters below.
    if (ansidb && tqz_byleng(c->value.str.text, n) > len) {
        set_toerrno(E_LONG);
        return E_LONG;
    }
    int k = fit_chars(c->value.str.text, n, len);
    if (k > 0)
        memcpy(dst, c->value.str.text, static_cast<size_t>(k));
    // Padding starts at k, not at the cut limit, so it also covers bytes freed by a dropped
    // partial character. "ab" in a CHAR(5) becomes the two letters and three pad bytes.
    memset(dst + k, pad, static_cast<size_t>(len - k));
    // An empty text counts as NULL for the NOT NULL rule, unlike in store_varchar.
    return tail(n == 0, type);
}

int store_varchar(rval_t *c, char *dst, int type, int len)
{
    // Only the low byte of the length word is the maximum size; the column takes m + 1 bytes with
    // its length byte.
    int m = len & 0xff;
    if (c->indicator < 0) {
        // A NULL VARCHAR is length 1 with a zero byte, which keeps it apart from an empty string,
        // stored as length 0. load_varchar tests for exactly this pair.
        dst[0] = 1;
        memset(dst + 1, 0, static_cast<size_t>(m));
        return tail(true, type);
    }
    if (!is_char(base(c))) {
        int r = rvalstr(c, dst + 1, m, 1);
        if (r != 0)
            set_toerrno(r);
        // rvalstr has blank-padded the whole field and writes no NUL, so the length byte has to be
        // measured afterwards.
        dst[0] = static_cast<char>(tqz_byleng(dst + 1, m));
        return tail(false, type);
    }
    int n = c->value.str.text == nullptr ? 0 : c->value.str.length;
    if (ansidb && n > m) {
        set_toerrno(E_LONG);
        return E_LONG;
    }
    int k = fit_chars(c->value.str.text, n, m);
    if (k > 0)
        memcpy(dst + 1, c->value.str.text, static_cast<size_t>(k));
    memset(dst + 1 + k, 0, static_cast<size_t>(m - k));
    dst[0] = static_cast<char>(k);
    // An empty text is a real value here and passes NOT NULL.
    return tail(false, type);
}

int store_smallint(rval_t *c, char *dst, int type, int)
{
    // toint gives -32768 both for NULL and for a failed conversion. The bytes are written either
    // way, and tail tells the two cases apart through the error slot.
    int v = toint(c);
    put16(dst, v);
    return tail(v == INT16_MIN, type);
}

int store_integer(rval_t *c, char *dst, int type, int)
{
    int32_t v = tolong(c);
    stlong(v, dst);
    return tail(v == INT32_MIN, type);
}

int store_date(rval_t *c, char *dst, int type, int)
{
    // Differs from store_integer only in the coercion. The stored layout and the NULL form
    // 0x80000000 are the same, so load_long reads both.
    int32_t v = todate(c);
    stlong(v, dst);
    return tail(v == INT32_MIN, type);
}

int store_bigint(rval_t *c, char *dst, int type, int)
{
    int64_t v = tobigint(c);
    put64(dst, v);
    return tail(v == INT64_MIN, type);
}

int store_int8(rval_t *c, char *dst, int type, int)
{
    int64_t v = tobigint(c);
    // Leaves before writing, so a failed conversion does not change the stored bytes.
    if (get_toerrno() != 0)
        return get_toerrno();
    bool null = v == INT64_MIN;
    // The stored form is sign and magnitude, not two's complement. Negating as unsigned avoids
    // signed overflow. For -5 the sign is -1, the low word 5 and the high word 0; NULL is sign 0
    // with a zero magnitude.
    uint64_t mag = null ? 0 : (v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
    put16(dst, null ? 0 : (v < 0 ? -1 : 1));
    // The low word comes before the high word, at offsets 2 and 6, although each word is itself
    // big-endian. load_int8 relies on the same order.
    stlong(static_cast<int32_t>(mag & 0xffffffffu), dst + 2);
    stlong(static_cast<int32_t>(mag >> 32), dst + 6);
    return tail(null, type);
}

int store_smallfloat(rval_t *c, char *dst, int type, int)
{
    int16_t isnull = 0;
    double x = todblnull(c, &isnull);
    if (get_toerrno() != 0)
        return get_toerrno();
    // Zero is let through first because it would fail the lower bound. A value such as 1e-40 fits
    // a double but lies below the smallest normal float, and gives -1222.
    if (!isnull && x != 0.0) {
        double a = x < 0 ? -x : x;
        if (!is_valid_double(x) || a > 3.402823466e+38 || a < 1.175494351e-38) {
            set_toerrno(E_SMFLOAT);
            return E_SMFLOAT;
        }
    }
    Gentcb *g = CheckGenInit();
    // The float form is a property of the connection and must be the one load_smallfloat reads
    // with; without a control block, form 0 is used.
    network_stfltnull(x, dst, isnull, g != nullptr ? g->float_type : 0);
    return tail(isnull != 0, type);
}

int store_float(rval_t *c, char *dst, int type, int)
{
    int16_t isnull = 0;
    double x = todblnull(c, &isnull);
    if (!isnull && !is_valid_double(x)) {
        set_toerrno(E_FLOAT);
        return E_FLOAT;
    }
    Gentcb *g = CheckGenInit();
    network_stdblnull(x, dst, isnull, g != nullptr ? g->float_type : 0);
    return tail(isnull != 0, type);
}

int store_decimal(rval_t *c, char *dst, int type, int len)
{
    dec_t d;
    if ((type & SQLTYPE_MASK) == SQLMONEY)
        todecimalmon(c, &d);
    else
        todecimal(c, &d);
    if (get_toerrno() != 0)
        return get_toerrno();
    int p = (len >> 8) & 0xff, s = len & 0xff;
    // One leading byte plus the base-100 digits. An odd scale takes an extra half pair because
    // digit pairs line up on the decimal point: precision 10, scale 2 gives (10 + 0 + 3) >> 1 = 6
    // bytes, and precision 5, scale 1 gives (5 + 1 + 3) >> 1 = 4. load_digits uses the same
    // formula.
    int bytes = (p + (s & 1) + 3) >> 1;
    // NULL is written without the precision check, which applies only to real values.
    if (c->indicator < 0 || d.sign == -1) {
        stdecimal(&d, reinterpret_cast<uint8_t *>(dst), bytes);
        return tail(true, type);
    }
    if (chkprec(&d, len) != 0) {
        set_toerrno(E_PREC);
        return E_PREC;
    }
    stdecimal(&d, reinterpret_cast<uint8_t *>(dst), bytes);
    return tail(false, type);
}

int store_blob(rval_t *c, char *dst, int type, int)
{
    rval_t scratch;
    // rvaldata lets a NULL cell of any type through to a blob column, so its union may hold no
    // blob descriptor. A proper NULL one is built in scratch, which is needed only until this
    // function returns.
    if (c->indicator < 0)
        c = nullblobval(&scratch, type);
    tblobstore(&c->value.blob, dst);
    return tail(c->indicator < 0, type);
}

int store_digits(rval_t *c, char *dst, int type, int len)
{
    dtime_t rec;
    if ((type & SQLTYPE_MASK) == SQLDTIME)
        todatetime(c, &rec, len);
    else
        tointerval(c, reinterpret_cast<intrvl_t *>(&rec), len);
    if (get_toerrno() != 0)
        return get_toerrno();
    // The length word is the qualifier, with the total digits in its high byte: 0x0e0a gives (14 +
    // 0 + 3) >> 1 = 8 bytes.
    stdecimal(&rec.value, reinterpret_cast<uint8_t *>(dst), (((len >> 8) & 0xff) + (len & 1) + 3) >> 1);
    return tail(rec.value.sign == -1, type);
}

/* The var-data form: a flag byte (1 = NULL), a 32-bit length, the bytes. */
void put_vardata(char *dst, const char *bytes, int n)
{
    // NULL is signalled by a null pointer, not by n = 0: an empty value needs a non-null pointer
    // and is stored as flag 0, length 0. The form takes 5 + n bytes, and just 5 for NULL.
    dst[0] = bytes == nullptr ? 1 : 0;
    stlong(bytes == nullptr ? 0 : n, dst + 1);
    if (bytes != nullptr && n > 0)
        memcpy(dst + 5, bytes, static_cast<size_t>(n));
}

bool printable_as_text(int t)
{
    // Leaves out BYTE, TEXT, collections, ROW and UDTs, for which store_lvarchar answers -1260.
    return (t >= 1 && t <= 18 && t != SQLBYTES && t != SQLTEXT) || t == SQLREFSER8 || t == SQLBOOL || t == 51 ||
           t == SQLBIGINT || t == SQLBIGSERIAL;
}

int store_lvarchar(rval_t *c, char *dst, int type, int len)
{
    int t = base(c);
    if (c->indicator < 0 || ((is_char(t) || t == SQLLVARCHAR) && c->value.str.text == nullptr)) {
        put_vardata(dst, nullptr, 0);
        return tail(true, type);
    }
    if (t == SQLLVARCHAR) {
        put_vardata(dst, c->value.str.text, c->value.str.length);
        return tail(false, type);
    }
    if (is_char(t)) {
        // A declared length of 0 means a limit of 2048 bytes for character cells.
        int limit = len == 0 ? 2048 : len;
        int n = c->value.str.length;
        if (n > limit) {
            if (ansidb) {
                set_toerrno(E_LONG);
                return E_LONG;
            }
            n = fit_chars(c->value.str.text, n, limit); /* a split character is dropped */
        }
        put_vardata(dst, c->value.str.text, n);
        return tail(false, type);
    }
    if (!printable_as_text(t)) {
        set_toerrno(E_NOCONV);
        return E_NOCONV;
    }
    char scratch[81];
    memset(scratch, ' ', 80);
    // rvalstr with a width writes no NUL, hence the extra byte. ldchar then strips the trailing
    // blanks in place, so the integer 42 is stored as two bytes and not as 80.
    scratch[80] = '\0';
    int r = rvalstr(c, scratch, 80, 1);
    if (r != 0) {
        set_toerrno(r);
        return r;
    }
    ldchar(scratch, 80, scratch);
    put_vardata(dst, scratch, static_cast<int>(strlen(scratch)));
    return tail(false, type);
}

int store_bool(rval_t *c, char *dst, int type, int)
{
    int t = base(c);
    if (c->indicator < 0 || ((is_char(t) || t == SQLLVARCHAR) && c->value.str.text == nullptr)) {
        put_vardata(dst, nullptr, 0);
        return tail(true, type);
    }
    char b;
    if (t == SQLBOOL) {
        b = c->value.str.text != nullptr ? c->value.str.text[0] : 0;
    } else if (is_char(t) || t == SQLLVARCHAR) {
        uint8_t v = 0;
        // Text is interpreted by tocbool; its error is returned as it is, and rvaldata puts it
        // into the slot if it is not there yet.
        int r = tocbool(c, &v);
        if (r != 0)
            return r;
        b = static_cast<char>(v);
    } else {
        set_toerrno(E_NOCONV);
        return E_NOCONV;
    }
    // The address of b is never null, so the flag byte is 0 and the value takes 6 bytes.
    put_vardata(dst, &b, 1);
    return tail(false, type);
}

int store_udt(rval_t *c, char *dst, int type, int)
{
    if (c->indicator < 0) {
        put_vardata(dst, nullptr, 0);
        return tail(true, type);
    }
    // UDT values are not converted: a cell of code 40 for a column of code 41 gives -1260.
    if (base(c) != (type & SQLTYPE_MASK)) {
        set_toerrno(E_NOCONV);
        return E_NOCONV;
    }
    put_vardata(dst, c->value.str.text == nullptr ? "" : c->value.str.text, c->value.str.length);
    return tail(false, type);
}

/* Collections: the stored form of coll.h, written with the name width the server's
 * version asks for. */
bool coll_kind(int t) { return t == SQLSET || t == SQLMULTISET || t == SQLLIST || t == SQLCOLLECTION; }

int store_coll(rval_t *c, char *dst, int type, int)
{
    int t = type & SQLTYPE_MASK;
    // A cell of the SQL NULL type becomes a NULL collection. This changes the caller's cell, as
    // does the NULL flag set below.
    if (base(c) == SQLNULL)
        c->indicator = -1;
    // Accepted are the same type, a generic COLLECTION cell, or any two of SET, MULTISET, LIST and
    // COLLECTION. A ROW is not a collection kind, so a SET cell for a ROW column, or the reverse,
    // gives -9602.
    if (c->indicator >= 0 && base(c) != t && base(c) != SQLCOLLECTION && !(coll_kind(base(c)) && coll_kind(t))) {
        set_toerrno(E_COLLTYPE);
        return E_COLLTYPE;
    }
    if (c->indicator < 0)
        c->value.coll.cl_flags |= COLL_ISNULL;
    // The hash is computed before the value is written out, and a failure here leaves the stored
    // bytes untouched.
    int r = tqz_coll_hash(&c->value.coll);
    if (r != 0)
        return r;
    stcollection(&c->value.coll, dst, gget_dbver());
    return tail(c->indicator < 0, type);
}

int store_unset(rval_t *, char *, int, int) { return E_UNSET; }

void load_head(rval_t *c, int type)
{
    // The flag bits stay in the cell's type, which is why comparisons go through base. The
    // indicator starts at 0, so a loader must call this before its own NULL test.
    c->type = static_cast<int16_t>(type);
    c->indicator = 0;
    // For a distinct type the caller has to set xtype_id before loading; it is kept as found.
    if (!(type & SQLDISTINCT))
        c->xtype_id = 0;
}

int load_char(const char *src, int type, int len, rval_t *c)
{
    load_head(c, type);
    // The text is not copied. Its length is the full column width, padding included.
    c->value.str.text = const_cast<char *>(src);
    c->value.str.length = len;
    c->value.str.text_flags = 0;
    c->prec = 0;
    if (len < 1 || src[0] == '\0')
        c->indicator = -1;
    return 0;
}

int load_varchar(const char *src, int type, int len, rval_t *c)
{
    load_head(c, type);
    int n = static_cast<uint8_t>(src[0]);
    int m = len & 0xff;
    // The length byte is held to the column maximum when one is given; a maximum of 0 leaves it as
    // read.
    if (m != 0 && n > m)
        n = m;
    c->value.str.text = const_cast<char *>(src + 1);
    c->value.str.length = n;
    c->value.str.text_flags = 0;
    c->prec = 0;
    if (n == 1 && src[1] == '\0')
        c->indicator = -1;
    return 0;
}

int load_smallint(const char *src, int type, int, rval_t *c)
{
    load_head(c, type);
    c->value.ival = get16(src);
    // Precision 5, scale 0: the five digits a 16-bit value can have. The other integer loaders do
    // the same with 10 (0xa00) and 19 (0x1300).
    c->prec = 0x500;
    if (c->value.ival == INT16_MIN)
        c->indicator = -1;
    return 0;
}

int load_long(const char *src, int type, int, rval_t *c)
{
    load_head(c, type);
    c->value.ival = ldlong(src);
    c->prec = 0xa00;
    if (c->value.ival == INT32_MIN)
        c->indicator = -1;
    return 0;
}

int load_int8(const char *src, int type, int, rval_t *c)
{
    load_head(c, type);
    c->value.i8.sign = static_cast<int16_t>(get16(src));
    c->value.i8.low = static_cast<uint32_t>(ldlong(src + 2));
    // The magnitude has 63 bits, so the top bit of the high word is dropped.
    c->value.i8.high = static_cast<uint32_t>(ldlong(src + 6)) & 0x7fffffffu;
    c->prec = 0x1300;
    if (c->value.i8.sign == 0)
        c->indicator = -1;
    return 0;
}

int load_bigint(const char *src, int type, int, rval_t *c)
{
    load_head(c, type);
    c->value.i64 = get64(src);
    c->prec = 0x1300;
    if (c->value.i64 == INT64_MIN)
        c->indicator = -1;
    return 0;
}

int load_smallfloat(const char *src, int type, int, rval_t *c)
{
    Gentcb *g = CheckGenInit();
    // Without a control block the float form is unknown; the cell is left untouched.
    if (g == nullptr)
        return E_NOMEM;
    load_head(c, type);
    int16_t ind = 0;
    c->value.fval = network_ldfltnull(src, &ind, g->float_type);
    c->prec = 0x8ff;
    if (ind)
        c->indicator = -1;
    return 0;
}

int load_float(const char *src, int type, int, rval_t *c)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return E_NOMEM;
    load_head(c, type);
    int16_t ind = 0;
    c->value.dval = network_lddblnull(src, &ind, g->float_type);
    c->prec = 0x10ff;
    if (ind)
        c->indicator = -1;
    return 0;
}

int load_digits(const char *src, int type, int len, rval_t *c)
{
    load_head(c, type);
    c->prec = static_cast<int16_t>(len);
    int p = (len >> 8) & 0xff;
    // Serves DECIMAL, MONEY, DATETIME and INTERVAL: the low bit of the length word is the parity
    // of the scale or of the end unit, and the byte count comes out as the store side computed it.
    lddecimal(reinterpret_cast<const uint8_t *>(src), (p + (len & 1) + 3) >> 1, &c->value.dec);
    if (c->value.dec.sign == -1)
        c->indicator = -1;
    return 0;
}

int load_blob(const char *src, int type, int, rval_t *c)
{
    load_head(c, type);
    tblobload(&c->value.blob, src);
    c->prec = 0;
    if (c->value.blob.flags & 1)
        c->indicator = -1;
    return 0;
}

int load_vardata(const char *src, int type, int, rval_t *c)
{
    load_head(c, type);
    c->prec = 0;
    c->value.str.text_flags = 0;
    if (src[0] == 1) {
        c->indicator = -1;
        c->value.str.text = nullptr;
        c->value.str.length = 0;
        return 0;
    }
    int32_t n = ldlong(src + 1);
    c->value.str.text = const_cast<char *>(src + 5);
    // A BOOLEAN is one byte whatever length is stored, and a negative length is taken as 0. An
    // empty value keeps a non-null text pointer, so storing it again does not turn it into NULL.
    c->value.str.length = (type & SQLTYPE_MASK) == SQLBOOL ? 1 : (n < 0 ? 0 : n);
    return 0;
}

int load_coll(const char *src, int type, int, rval_t *c)
{
    load_head(c, type);
    // Reads with the same server version that store_coll writes with, since the layout depends on
    // it.
    int r = ldcollection(src, &c->value.coll, 1, gget_dbver(), 1, nullptr);
    if (r != 0)
        return r;
    if (c->value.coll.cl_flags & COLL_ISNULL)
        c->indicator = -1;
    return 0;
}

int load_unset(const char *, int, int, rval_t *) { return E_UNSET; }

struct Entry {
    StoreFn store;
    LoadFn load;
};

/* The table by type code; the types without an entry here answer -1285 both ways. */
constexpr std::array<Entry, SQLMAXTYPES> stform_table = [] {
    std::array<Entry, SQLMAXTYPES> t{};
    // Every slot is filled first, so codes in the gaps, such as 24 to 39, reach a callable
    // function and the lookups need no null test.
    for (Entry &e : t)
        e = {store_unset, load_unset};
    t[SQLCHAR] = t[SQLNCHAR] = {store_char, load_char};
    t[SQLVCHAR] = t[SQLNVCHAR] = {store_varchar, load_varchar};
    t[SQLSMINT] = {store_smallint, load_smallint};
    t[SQLINT] = t[SQLSERIAL] = {store_integer, load_long};
    t[SQLDATE] = {store_date, load_long};
    t[SQLINT8] = t[SQLSERIAL8] = {store_int8, load_int8};
    t[SQLBIGINT] = t[SQLBIGSERIAL] = {store_bigint, load_bigint};
    t[SQLSMFLOAT] = {store_smallfloat, load_smallfloat};
    t[SQLFLOAT] = {store_float, load_float};
    t[SQLDECIMAL] = t[SQLMONEY] = {store_decimal, load_digits};
    t[SQLDTIME] = t[SQLINTERVAL] = {store_digits, load_digits};
    t[SQLLVARCHAR] = {store_lvarchar, load_vardata};
    t[SQLBOOL] = {store_bool, load_vardata};
    t[SQLUDTVAR] = t[SQLUDTFIXED] = {store_udt, load_vardata};
    t[SQLBYTES] = t[SQLTEXT] = {store_blob, load_blob};
    t[SQLSET] = t[SQLMULTISET] = t[SQLLIST] = t[SQLROW] = {store_coll, load_coll};
    // The generic COLLECTION can be stored but not loaded: its load answers -1285.
    t[SQLCOLLECTION] = {store_coll, load_unset};
    return t;
}();

} // namespace

extern "C" {

int rvaldata(rval_t *cell, char *stored, int type, int length)
{
    if (CheckGenInit() == nullptr)
        return E_NOMEM;
    int t = type & SQLTYPE_MASK;
    // The mask lets codes up to 255 through, so this bound must come before the table is indexed.
    if (t >= SQLMAXTYPES)
        return E_UNSET;
    // Refuses a cell that is already NULL before any byte is written. A value that becomes NULL
    // only through coercion is caught later by tail.
    if (cell->indicator < 0 && not_null(type)) {
        set_toerrno(E_NOTNULL);
        return E_NOTNULL;
    }
    bool blob_col = t == SQLBYTES || t == SQLTEXT;
    bool blob_cell = base(cell) == SQLBYTES || base(cell) == SQLTEXT;
    // Blob and non-blob types do not mix in either direction (-608). NULL cells are exempt, so any
    // NULL can go to a blob column.
    if (cell->indicator >= 0 && blob_col != blob_cell) {
        set_toerrno(E_BLOB);
        return E_BLOB;
    }
    // Has to precede the store call: tail returns whatever the slot holds, and paths that coerce
    // nothing, such as CHAR to CHAR, would report an old error.
    set_toerrno(0);
    int r = stform_table[static_cast<size_t>(t)].store(cell, stored, type, length);
    // Covers codes that a store function returned without recording, such as -1225 from tail. An
    // error already in the slot is kept, and -1285 is returned without being recorded.
    if (r != 0 && get_toerrno() == 0 && r != E_UNSET)
        set_toerrno(r);
    return r;
}

int rdataval(const char *stored, int type, int length, rval_t *cell)
{
    int t = type & SQLTYPE_MASK;
    if (t >= SQLMAXTYPES)
        return E_UNSET;
    // The NOT NULL flag is not enforced on loading: NULL bytes give a NULL cell even for such a
    // column.
    return stform_table[static_cast<size_t>(t)].load(stored, type, length, cell);
}

} // extern "C"
