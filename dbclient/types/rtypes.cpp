// Answers questions about SQL and host type codes: the counterpart on the other side, name, memory
// size, alignment, display width and the stored form of NULL. Two tables filled at compile time
// from definition lists hold a row per code, SQL codes counted from 0 and host codes from
// CTYPE_FIRST. Most functions check the range, pick a row and act on its kind values, while
// display widths are worked out in a switch, partly from locale and environment. rsetnull and
// risnull go the same way from code to host row to NULL form, so one recognises what the other
// wrote.
#define QVD_SRC "dbclient/types/rtypes"
/*
 * rtypes.cpp - the type-code tables and the questions answered from them.
 */
#include "types/rtypes.h"

#include "base/genv.h"
#include "base/glsenv.h"
#include "base/seams.h"
#include "esql/esql.h"
#include "types/dtlocfmt.h"
#include "types/lconv.h"

#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <array>

namespace {

constexpr int LOC_MSIZE = static_cast<int>(sizeof(loc_t));
constexpr int LONG_MSIZE = static_cast<int>(sizeof(long));
constexpr int LONG_ALIGN = static_cast<int>(alignof(long));
// The stricter of the two alignments is taken, so that one value serves for a pointer and for a
// loc_t.
constexpr int PTR_ALIGN = static_cast<int>(alignof(void *) > alignof(loc_t) ? alignof(void *) : alignof(loc_t));

/* How a code's memory size follows from a length. */
enum SizeKind : uint8_t { SZ_FIX, SZ_LEN1, SZ_VLEN1, SZ_LEN };
/* How a code aligns an offset: to a boundary, not at all, or to 0. */
enum AlignKind : uint8_t { AL_TO, AL_KEEP, AL_ZERO };
// Each form has a case in both rsetnull and risnull. A new one needs both, or it would be written
// and not recognised, or the reverse.
enum NullForm : uint8_t { NF_NONE, NF_NUL, NF_I16, NF_I32, NF_LONG, NF_I64, NF_FF, NF_DEC, NF_DTIME,
                          NF_LOC, NF_INT8, NF_COLL, NF_VAR };

// bytes counts only for SZ_FIX; the other kinds work from the length passed to rtypes_size.
struct Size {
    SizeKind kind;
    int bytes;
};
// to is read only for AL_TO and must not be 0 there, because rtypalign divides by it.
struct Align {
    AlignKind kind;
    int to;
};

constexpr Size FIX(int n) { return {SZ_FIX, n}; }
constexpr Size LEN1{SZ_LEN1, 0}, VLEN1{SZ_VLEN1, 0}, LEN{SZ_LEN, 0};
constexpr Align ALIGN(int n) { return {AL_TO, n}; }
constexpr Align KEEP{AL_KEEP, 0}, ZERO{AL_ZERO, 0};

struct SqlRow {
    const char *name;
    Size size;
    Align align;
    int16_t ctype;
};
struct HostRow {
    int16_t stype;
    Size size;
    Align align;
    NullForm null;
    int null_bytes;
};
// bytes is used for NF_FF alone; the other forms write a type or a struct field whose size is
// fixed in the code.
struct NullSpec {
    NullForm form;
    int bytes;
};
constexpr NullSpec NUL{NF_NUL, 1}, I16{NF_I16, 2}, I32{NF_I32, 4}, LONG{NF_LONG, LONG_MSIZE}, I64{NF_I64, 8},
    DEC{NF_DEC, 0}, DTIME{NF_DTIME, 0}, LOC{NF_LOC, 0}, INT8{NF_INT8, 0}, COLL{NF_COLL, 0}, VAR{NF_VAR, 0},
    NONE{NF_NONE, 0};
constexpr NullSpec FF(int n) { return {NF_FF, n}; }

constexpr std::array<SqlRow, SQLMAXTYPES> rtypes_sql = [] {
    std::array<SqlRow, SQLMAXTYPES> t{};
    // A code the list does not define keeps this row: empty name, size 0, offset unchanged and
    // host code -1, for which rsetnull writes nothing and risnull answers 0.
    for (SqlRow &r : t)
        r = {"", FIX(0), KEEP, -1};
#define SQLT(code, name, size, align, ctype) t[code] = {name, size, align, ctype};
#include "types/sqltypes.def"
#undef SQLT
    return t;
}();

constexpr int NHOST = CTYPE_LAST - CTYPE_FIRST + 1;
constexpr std::array<HostRow, NHOST> rtypes_host = [] {
    std::array<HostRow, NHOST> t{};
// The list has to cover each host code: a row left at zero would mean AL_TO with boundary 0, by
// which rtypalign would divide.
#define HOSTT(code, stype, size, align, null) \
    t[(code) - CTYPE_FIRST] = {stype, size, align, null.form, null.bytes};
#include "types/hosttypes.def"
#undef HOSTT
    return t;
}();

/* The host code a code's NULL form is looked up by (rtypes_var_code); -1 outside
 * 100-125. */
int rtypes_host_code(int code)
{
    code = rtypes_var_code(code);
    return code >= CTYPE_FIRST && code <= CTYPE_LAST ? code : -1;
}

int rtypes_size(Size s, int length)
{
    // SZ_VLEN1 uses only the low byte of the length: 0x0514 gives 20 + 1 = 21, where SZ_LEN1 gives
    // 1300 + 1 = 1301.
    switch (s.kind) {
    case SZ_FIX: return s.bytes;
    case SZ_LEN1: return length + 1;
    case SZ_VLEN1: return (length & 0xff) + 1;
    case SZ_LEN: return length;
    }
    return 0;
}

/* The names of rstr2type, first match wins. */
struct TypeName {
    const char *name;
    int code;
};
constexpr TypeName rtypes_names[] = {
    {"BIGINT", 52}, {"BIGSERIAL", 53}, {"BYTE", 11}, {"BOOLEAN", 45}, {"CHAR", 0}, {"CHARACTER", 0},
    {"COLLECTION", 23}, {"DATE", 7}, {"DECIMAL", 5}, {"DATETIME", 10}, {"FLOAT", 3}, {"INT8", 17},
    {"INT", 2}, {"INTEGER", 2}, {"INTERVAL", 14}, {"LIST", 21}, {"LVARCHAR", 43}, {"MONEY", 8},
    {"MULTISET", 20}, {"NCHAR", 15}, {"NVARCHAR", 16}, {"NULL", 9}, {"ROW", 22}, {"SERIAL8", 18},
    {"SERIAL", 6}, {"SET", 19}, {"SMALLFLOAT", 4}, {"SMALLINT", 1}, {"TEXT", 12}, {"VARCHAR", 13},
};

// Copies bytes instead of casting the pointer, so the caller's buffer need not be aligned for T.
template <typename T> void rtypes_put(char *p, T v) { memcpy(p, &v, sizeof v); }
template <typename T> T rtypes_get(const char *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

bool rtypes_all_ff(const char *p, int n)
{
    for (int i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) != 0xff)
            return false;
    return true;
}

/* The dec_t NULL: exponent 0, sign -1, no digits. */
void rtypes_dec_null(char *p)
{
    rtypes_put<int16_t>(p + offsetof(dec_t, exponent), 0);
    rtypes_put<int16_t>(p + offsetof(dec_t, sign), -1);
    rtypes_put<int16_t>(p + offsetof(dec_t, ndigits), 0);
}

/* Display width of a DATETIME or INTERVAL qualifier without a datetime format. */
int rtypes_dt_width(int length)
{
    // The length packs a digit count in its second byte and the first and last field in the two
    // low nibbles. 0x0E0A gives 14 digits, b = 0 and e = 10, so 14 + 5 separators = 19. End codes
    // above 10 all count as 12, and a start at 12 adds one column.
    int digits = (length >> 8) & 0xff, b = (length >> 4) & 0xf, e = length & 0xf;
    if (e > 10)
        e = 12;
    return digits + (e - b) / 2 + (b == 12 ? 1 : 0);
}

} // namespace

extern "C" {

int rtypes_var_code(int code)
{
    // Both integer codes go to CINTTYPE whatever ctype their rows hold, so their NULL follows that
    // host row. Codes outside the SQL range come back unchanged.
    if (code == SQLINT || code == SQLSERIAL)
        return CINTTYPE;
    if (code >= 0 && code < SQLMAXTYPES)
        return rtypes_sql[static_cast<size_t>(code)].ctype;
    return code;
}

/* The two maps as plain tables, read off the rows above. */
#define RT_C(i) rtypes_sql[i].ctype
#define RT_S(i) rtypes_host[i].stype
// Written out entry by entry, so this list has to grow with SQLMAXTYPES, and the next one with the
// host range; an entry left out would silently be 0.
const int16_t sqlctype[SQLMAXTYPES] = {
    RT_C(0), RT_C(1), RT_C(2), RT_C(3), RT_C(4), RT_C(5), RT_C(6), RT_C(7), RT_C(8), RT_C(9),
    RT_C(10), RT_C(11), RT_C(12), RT_C(13), RT_C(14), RT_C(15), RT_C(16), RT_C(17), RT_C(18),
    RT_C(19), RT_C(20), RT_C(21), RT_C(22), RT_C(23), RT_C(24), RT_C(25), RT_C(26), RT_C(27),
    RT_C(28), RT_C(29), RT_C(30), RT_C(31), RT_C(32), RT_C(33), RT_C(34), RT_C(35), RT_C(36),
    RT_C(37), RT_C(38), RT_C(39), RT_C(40), RT_C(41), RT_C(42), RT_C(43), RT_C(44), RT_C(45),
    RT_C(46), RT_C(47), RT_C(48), RT_C(49), RT_C(50), RT_C(51), RT_C(52), RT_C(53)
};
const int16_t sqlstype[NHOST] = {
    RT_S(0), RT_S(1), RT_S(2), RT_S(3), RT_S(4), RT_S(5), RT_S(6), RT_S(7), RT_S(8), RT_S(9),
    RT_S(10), RT_S(11), RT_S(12), RT_S(13), RT_S(14), RT_S(15), RT_S(16), RT_S(17), RT_S(18),
    RT_S(19), RT_S(20), RT_S(21), RT_S(22), RT_S(23), RT_S(24), RT_S(25)
};
#undef RT_C
#undef RT_S

int rtosqltype(int code)
{
    if (code < 0)
        return -1;
    if (code < SQLMAXTYPES)
        return code;
    // Answered before the host table is read, so the stype in the row of CINTTYPE has no effect
    // here.
    if (code == CINTTYPE)
        return SQLINT;
    if (code <= CTYPE_LAST && code >= CTYPE_FIRST)
        return sqlstype[code - CTYPE_FIRST];
    return -1;
}

int rtoctype(int code)
{
    if (code == CINTTYPE)
        return CLONGTYPE;
    if (code >= 0 && code < SQLMAXTYPES)
        return sqlctype[code];
    // An unknown code is handed back as it came, where rtosqltype answers -1.
    return code;
}

const char *rtypname(int code)
{
    // Bits outside SQLTYPE_MASK are dropped first, and a number beyond the table takes the name of
    // row 9.
    return rtypes_sql[static_cast<size_t>(code & SQLTYPE_MASK) < SQLMAXTYPES ? code & SQLTYPE_MASK : 9].name;
}

const char *tqz_typename(int code, int32_t xid)
{
    (void)xid;
    return rtypname(code);
}

int rstr2type(const char *text)
{
    if (text == nullptr)
        return -1;
    // Whole names are compared without regard to case, so INT does not catch INTEGER, and a text
    // with a length such as CHAR(10) is unknown.
    for (const TypeName &n : rtypes_names)
        if (strcasecmp(text, n.name) == 0)
            return n.code;
    return -1;
}

int rtypmsize(int code, int length)
{
    // The code is used unmasked here and in rtypalign, unlike in rtypname, so a caller has to
    // remove flag bits beforehand.
    if (code >= 0 && code < SQLMAXTYPES)
        return rtypes_size(rtypes_sql[static_cast<size_t>(code)].size, length);
    if (code >= CTYPE_FIRST && code <= CTYPE_LAST)
        return rtypes_size(rtypes_host[static_cast<size_t>(code - CTYPE_FIRST)].size, length);
    return 0;
}

int rtypalign(int offset, int code)
{
    Align a = KEEP;
    if (code >= 0 && code < SQLMAXTYPES)
        a = rtypes_sql[static_cast<size_t>(code)].align;
    else if (code >= CTYPE_FIRST && code <= CTYPE_LAST)
        a = rtypes_host[static_cast<size_t>(code - CTYPE_FIRST)].align;
    switch (a.kind) {
    // Rounds up to the next multiple: offset 5 with boundary 4 gives 8 / 4 * 4 = 8, and offset 8
    // stays 8.
    case AL_TO: return (offset + a.to - 1) / a.to * a.to;
    case AL_ZERO: return 0;
    case AL_KEEP: break;
    }
    return offset;
}

int _datdigits(void)
{
    /* The date format's conversions expand to their field widths; anything else is
     * written as it stands. */
    GlsEnvState *st = CheckGlsEnv()->state;
    const char *f = st != nullptr ? st->date_fmt : nullptr;
    if (f == nullptr)
        return 0;
    // For "%m/%d/%iY" the sum is 2 + 1 + 2 + 1 + 4 = 10; the i is skipped as a modifier.
    int width = 0;
    for (const char *p = f; *p != '\0';) {
        if (*p != '%') {
            ++width, ++p;
            continue;
        }
        ++p;
        // The test for the terminator is needed because strchr also finds '\0' in its set, and the
        // loop would run past the end of the format.
        while (*p != '\0' && strchr("0123456789.iE", *p) != nullptr)
            ++p;
        switch (*p) {
        case 'Y': width += 4; break;
        case 'd': case 'm': case 'y': width += 2; break;
        case 'C': case 'g': break;
        case '\0': return width;
        default: width += 1; break;
        }
        ++p;
    }
    return width;
}

int rtypwidth(int code, int length)
{
    if (chkglsinit() != 0)
        return 0;
    int p = (length >> 8) & 0xff, s = length & 0xff;
    switch (code & SQLTYPE_MASK) {
    case SQLCHAR: case SQLBYTES: case SQLTEXT: case SQLNCHAR: case SQLSET: case SQLMULTISET: case SQLLIST:
    case SQLROW: case SQLCOLLECTION: case SQLUDTVAR: case SQLUDTFIXED: case SQLLVARCHAR:
        return length;
    // Lengths above 254 give 255: 300 would otherwise be cut to its low byte, 44.
    case SQLVCHAR: case SQLNVCHAR: return length > 254 ? 255 : length & 0xff;
    case SQLSMINT: return 6;
    case SQLINT: case SQLSERIAL: return 11;
    case SQLFLOAT: case SQLSMFLOAT: return 14;
    case SQLINT8: case SQLSERIAL8: case SQLBIGINT: case SQLBIGSERIAL: return 20;
    case SQLBOOL: return 1;
    case SQLDECIMAL: {
        int w = rlconv(0)->decimal_point_width;
        // With w = 1, p = 8 and s = 2 give 10, p = s = 4 give 7, and p = 16 with s = 255 gives 23.
        return s == 255 ? p + w + 6 : (p == s ? p + w + 2 : p + w + 1);
    }
    case SQLMONEY: {
        int w = rlconv(0)->mon_decimal_point_width;
        // With one column in front, none behind, w = 1, p = 8 and s = 2 this gives 1 + 0 + 8 + 1 +
        // 1 = 11.
        return rfrontlen() + rbacklen() + p + 1 + w + (p == s ? 1 : 0);
    }
    case SQLDATE: return _datdigits();
    case SQLDTIME:
        // The order matters: this setting wins over GL_DATETIME, and the qualifier in length
        // counts only if neither is present.
        if (get_usedtenv() != 0)
            return _dtimedigits();
        if (idx_ggetenv("GL_DATETIME", 145) != nullptr)
            return 80;
        return rtypes_dt_width(length);
    case SQLINTERVAL: return rtypes_dt_width(length) + 1;
    default: return 0;
    }
}

int rsetnull(int code, char *ptr)
{
    int host = rtypes_host_code(code);
    // An unknown code or a null pointer is passed over without a sign; the result is 0 in every
    // case.
    if (host < 0 || ptr == nullptr)
        return 0;
    const HostRow &r = rtypes_host[static_cast<size_t>(host - CTYPE_FIRST)];
    switch (r.null) {
    case NF_NONE: break;
    case NF_NUL: ptr[0] = '\0'; break;
    case NF_I16: rtypes_put<int16_t>(ptr, INT16_MIN); break;
    case NF_I32: rtypes_put<int32_t>(ptr, INT32_MIN); break;
    // The NULL of a long is the 32-bit minimum, even where long has 64 bits; risnull compares with
    // the same value, not with LONG_MIN.
    case NF_LONG: rtypes_put<long>(ptr, INT32_MIN); break;
    case NF_I64: rtypes_put<int64_t>(ptr, INT64_MIN); break;
    case NF_FF: memset(ptr, 0xff, static_cast<size_t>(r.null_bytes)); break;
    case NF_DEC: rtypes_dec_null(ptr); break;
    case NF_DTIME: rtypes_dec_null(ptr + offsetof(dtime_t, value)); break;
    case NF_LOC: rtypes_put<int32_t>(ptr + offsetof(loc_t, loc_indicator), -1); break;
    case NF_INT8:
        rtypes_put<uint32_t>(ptr + offsetof(tqz_int8_t, low), 0);
        rtypes_put<uint32_t>(ptr + offsetof(tqz_int8_t, high), 0);
        rtypes_put<int16_t>(ptr + offsetof(tqz_int8_t, sign), 0);
        break;
    case NF_COLL: {
        char *f = ptr + offsetof(coll_t, cl_flags);
        // Only the NULL bit is added, so the other flags have to hold valid values before the
        // call.
        rtypes_put<int32_t>(f, rtypes_get<int32_t>(f) | COLL_ISNULL);
        break;
    }
    case NF_VAR: {
        char *f = ptr + offsetof(tqz_var_t, flags);
        rtypes_put<int16_t>(f, static_cast<int16_t>(rtypes_get<int16_t>(f) | TQZ_VAR_ISNULL));
        break;
    }
    }
    return 0;
}

int risnull(int code, const char *ptr)
{
    int host = rtypes_host_code(code);
    // An unknown code or a null pointer counts as not NULL.
    if (host < 0 || ptr == nullptr)
        return 0;
    const HostRow &r = rtypes_host[static_cast<size_t>(host - CTYPE_FIRST)];
    switch (r.null) {
    case NF_NONE: return 0;
    // An empty string cannot be told from NULL in this form.
    case NF_NUL: return ptr[0] == '\0';
    case NF_I16: return rtypes_get<int16_t>(ptr) == INT16_MIN;
    case NF_I32: return rtypes_get<int32_t>(ptr) == INT32_MIN;
    case NF_LONG: return rtypes_get<long>(ptr) == INT32_MIN;
    case NF_I64: return rtypes_get<int64_t>(ptr) == INT64_MIN;
    case NF_FF: return rtypes_all_ff(ptr, r.null_bytes);
    // The sign alone decides; exponent and digit count, which rsetnull also writes, are not looked
    // at.
    case NF_DEC: return rtypes_get<int16_t>(ptr + offsetof(dec_t, sign)) == -1;
    case NF_DTIME: return rtypes_get<int16_t>(ptr + offsetof(dtime_t, value) + offsetof(dec_t, sign)) == -1;
    case NF_LOC: return rtypes_get<int32_t>(ptr + offsetof(loc_t, loc_indicator)) == -1;
    case NF_INT8: return rtypes_get<int16_t>(ptr + offsetof(tqz_int8_t, sign)) == 0;
    case NF_COLL: return (rtypes_get<int32_t>(ptr + offsetof(coll_t, cl_flags)) & COLL_ISNULL) != 0;
    case NF_VAR: return (rtypes_get<int16_t>(ptr + offsetof(tqz_var_t, flags)) & TQZ_VAR_ISNULL) != 0;
    }
    return 0;
}

} // extern "C"
