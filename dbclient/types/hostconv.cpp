// Moves data between raw host memory and rval_t cells in both directions. On the way in, rcvarval
// settles NULL first, then loads the cell by host code; text and binary cells borrow the caller's
// memory instead of copying it. On the way out, rvalcvar and rvalcvar_flag narrow to
// rvalcvar_flag_n, which picks a converter by host code. The converters report through the shared
// conversion-error slot, so the slot is cleared before the work and read after it to give both the
// return code and the indicator.
#define QVD_SRC "dbclient/types/hostconv"
/*
 * hostconv.cpp - host variables of the embedding program read into value cells and
 * value cells written into host variables of every C type, with the indicator rules;
 * stored values printed; the NULL collection cell; text read as a double.
 *
 * Host variables are read and written with memcpy: the caller's buffer need not be
 * aligned for the record it holds. Host type 102 is a C int and 103 a C long of this
 * build (rtypes.h); both carry 32-bit values. A variable typed by the SQL code of
 * INTEGER or SERIAL is a C int.
 */
#include "types/rval.h"

#include "base/genv.h"
#include "base/tcb.h"
#include "types/coll.h"
#include "types/decimal.h"
#include "types/rtypes.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int E_BAD = -1;
constexpr int E_SMFLOAT = -1222;
constexpr int E_NOTNUM = -1213;
constexpr int E_NODBL = -1223;
constexpr int E_DECFIT = -1226;
constexpr int E_CHARLEN = -1235;
constexpr int E_NOCONV = -1260;
constexpr int E_BLOBTYPE = -1269;
constexpr int E_VARSMALL = -1821;
constexpr int E_VARGROW = -837;
constexpr int E_NOCOLL = -9602;

// The two ownership bits that put_coll clears, so that a copied descriptor never claims the data
// or type information that still belongs to its source.
constexpr int32_t COLL_OWNBITS = COLL_OWNDATA | COLL_OWNTYPE;

// A type word can carry flag bits above the type code. Codes are compared after this mask,
// otherwise a flagged column type would match none of the constants.
int low(int type) { return type & SQLTYPE_MASK; }
bool is_char(int t) { return t == SQLCHAR || t == SQLNCHAR || t == SQLVCHAR || t == SQLNVCHAR || t == SQLLVARCHAR; }
bool is_varchar(int t) { return t == SQLVCHAR || t == SQLNVCHAR || t == SQLLVARCHAR; }
// Relies on the collection codes lying side by side from SQLSET to SQLCOLLECTION; a code placed
// between them would count as a collection too.
bool is_coll(int t) { return t >= SQLSET && t <= SQLCOLLECTION; }

// T must be trivially copyable, because the bytes are taken as they are and no constructor sees
// them.
template <class T> T get(const char *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <class T> void put(char *p, const T &v) { memcpy(p, &v, sizeof v); }

/* The host code a code is dispatched on (rtypes_var_code). */
int host_code(int code) { return rtypes_var_code(code); }

/* A collection copied into a host variable owns nothing there. */
void put_coll(char *var, const coll_t &src)
{
    coll_t c = src;
    c.cl_flags &= ~COLL_OWNBITS;
    put(var, c);
}

/* A character target (100, 108, 109, 114, 119) of len bytes in a buffer of size bytes
 * (len 0: as much as size holds, terminator included). */
int char_target(rval_t *cell, char *var, int code, int len, int size, int16_t *ind, int mode)
{
    int r;
    long room; /* bytes the value's own text may take */
    // A fixed character target gets no terminator room when a length is given, so the whole of len
    // may hold text. With len 0 one byte of size is held back.
    if (code == CFIXCHARTYPE) {
        if (len < 0 || len > size)
            return set_toerrno(E_CHARLEN);
        r = rvalstr_n(cell, var, size, len, 1);
        room = len == 0 ? size - 1 : len;
    } else {
        // A terminated target of one byte can hold only its terminator. It is made an empty string
        // before the call is refused, so the caller still finds terminated text there.
        if (len == 1 && size >= 1)
            var[0] = '\0';
        if (len == 1 || len < 0 || len > size)
            return set_toerrno(E_CHARLEN);
        if (len == 0) {
            r = rvalstr_n(cell, var, size, 0, 1);
            room = size - 1;
        } else {
            // The terminator goes in the last byte and the text is limited to the bytes before it.
            // With len 11 the value gets 10 characters and var[10] stays zero.
            var[len - 1] = '\0';
            r = rvalstr_n(cell, var, len - 1, len - 1, 1);
            room = len - 1;
        }
    }
    int t = low(cell->type);
    // A character value that did not fit reports its full length, which tells the caller how large
    // a buffer to bring: a 20-byte value into a terminated target of len 11 has room for 10 and
    // sets the indicator to 20. Any other failure gives 1 and success gives 0. This test precedes
    // the error return below, so the indicator is set in both cases.
    if (ind != nullptr)
        *ind = is_char(t) && cell->value.str.length > room ? static_cast<int16_t>(cell->value.str.length)
               : r != 0                                   ? 1
                                                          : 0;
    if (r != 0)
        return set_toerrno(r);
    if (code == CFIXCHARTYPE)
        return 0;
    // Trailing blanks are cut, so a value of blanks only ends as an empty string. To keep it apart
    // from NULL it can be turned into a single blank: a positive mode asks for that outright, mode
    // -1 leaves it to the environment variable, and mode 0 keeps the empty string. The blank needs
    // two bytes, hence the test of room.
    if (code == CSTRINGTYPE) {
        long n = static_cast<long>(strlen(var));
        while (n > 0 && var[n - 1] == ' ')
            --n;
        var[n] = '\0';
        int16_t m = static_cast<int16_t>(mode);
        bool blank = m > 0 || (m == -1 && idx_ggetenv("BLANK_STRINGS_NOT_NULL", 20) != nullptr);
        if (n == 0 && blank && room >= 1) {
            var[0] = ' ';
            var[1] = '\0';
        }
    } else if (code == CVCHARTYPE || code == CLVCHARTYPE) {
        /* Own bytes only (their trailing blanks kept): character values and dates,
         * whose printed length rvalstr left in the cell. */
        if ((is_char(t) || cell->type == SQLDATE) && cell->value.str.length >= 0 && cell->value.str.length < room)
            var[cell->value.str.length] = '\0';
    }
    return 0;
}

/* 104: the double narrowed to a single float within its range. */
void float_target(rval_t *cell, char *var)
{
    double x = todouble(cell);
    if (get_toerrno() != 0)
        return;
    // Zero is stored before the range test, since its magnitude lies below FLT_MIN and would be
    // refused as an underflow.
    if (x == 0.0) {
        put(var, 0.0f);
        return;
    }
    double m = fabs(x);
    if (m > static_cast<double>(FLT_MAX) || m < static_cast<double>(FLT_MIN)) {
        set_toerrno(E_SMFLOAT);
        return;
    }
    put(var, static_cast<float>(x));
}

/* 107 and 111: a cell of the target's own type is copied, or fitted to the target's
 * precision and scale and read back; any other cell is converted. */
void dec_target(rval_t *cell, char *var, int code, int len)
{
    bool own = code == CDECIMALTYPE ? cell->type == SQLDECIMAL : cell->type == SQLMONEY;
    dec_t d{};
    // The decimal starts as NULL (sign -1) and is written out whatever the conversion reports, so
    // the variable gets a defined value even when the converter stores nothing. The error itself
    // stays in the slot.
    if (!own) {
        d.sign = -1;
        if (code == CMONEYTYPE)
            todecimalmon(cell, &d);
        else
            todecimal(cell, &d);
        put(var, d);
        return;
    }
    // A direct copy is enough when the precisions agree or when the target states no precision of
    // its own, as len 0 and DECT_MSIZE do.
    if (cell->prec == len || len == DECT_MSIZE || len == 0) {
        deccopy(&cell->value.dec, &d);
        put(var, d);
        return;
    }
    // A value too wide for the target is refused here, before anything is printed, and the host
    // variable keeps its old contents.
    if (chkprec(&cell->value.dec, len) != 0) {
        set_toerrno(E_DECFIT);
        return;
    }
    char text[81] = {};
    if (int r = rvalstr(cell, text, 80, 0); r != 0) {
        set_toerrno(r);
        return;
    }
    /* MONEY text carries the currency symbols: it is read back as money text. */
    rval_t printed{};
    printed.type = SQLCHAR;
    printed.value.str.text = text;
    printed.value.str.length = 80;
    if (dotodecimal(&printed, &d, code == CDECIMALTYPE ? 1 : 0) != 0)
        return;
    put(var, d);
}

/* 121 and 124: the value's bytes into a tqz_var_t, grown when the library owns it. */
void var_target(rval_t *cell, char *var, int code)
{
    int t = low(cell->type);
    bool ok = code == CVARBINTYPE ? t == SQLUDTVAR || t == SQLUDTFIXED : t == SQLLVARCHAR;
    if (!ok) {
        set_toerrno(E_NOCONV);
        return;
    }
    tqz_var_t v = get<tqz_var_t>(var);
    // The variable already points at the cell's bytes, as it does when the cell was loaded from it
    // by rcvarval. Going on could reallocate the buffer that is also the source of the copy.
    if (v.data != nullptr && v.data == cell->value.str.text)
        return;
    int32_t n = cell->value.str.length;
    if (n <= 0)
        return;
    // Pointer-held LVARCHAR text needs one byte more for its terminator: 5 bytes of text ask for a
    // buffer of 6. Binary data needs just its own length.
    int32_t need = code == CLVCHARPTRTYPE ? n + 1 : n;
    if (v.size < need || v.data == nullptr) {
        // Only a buffer marked TQZ_VAR_ALLOC may be resized. Any other belongs to the caller, and
        // passing it to realloc would be undefined. A marked variable with no buffer yet also
        // works, as realloc of a null pointer allocates.
        if (!(v.flags & TQZ_VAR_ALLOC)) {
            set_toerrno(E_VARSMALL);
            return;
        }
        char *p = static_cast<char *>(realloc(v.data, static_cast<size_t>(need)));
        if (p == nullptr) {
            /* The old buffer stays the variable's; its contents no longer count. */
            v.size = v.length = 0;
            put(var, v);
            set_toerrno(E_VARGROW);
            return;
        }
        v.data = p;
        v.size = need;
    }
    memcpy(v.data, cell->value.str.text, static_cast<size_t>(n));
    if (code == CLVCHARPTRTYPE)
        v.data[n] = '\0';
    v.length = need;
    v.flags = static_cast<int16_t>(v.flags & ~TQZ_VAR_ISNULL);
    put(var, v);
}

} // namespace

extern "C" {

// Text, binary and file cells point into var, and a locator cell holds its address, so the host
// variable must outlive the cell and stay unchanged while the cell is in use. Returns 0, or -1 for
// an unknown code, a missing variable or a damaged decimal.
int rcvarval(char *var, int code, int len, rval_t *cell, int16_t *ind)
{
    memset(cell, 0, sizeof *cell);
    if (code < 0)
        return E_BAD;
    // Two ranges are accepted: SQL type codes below SQLMAXTYPES and host codes from CTYPE_FIRST to
    // CTYPE_LAST.
    if (code >= SQLMAXTYPES && (code < CTYPE_FIRST || code > CTYPE_LAST))
        return E_BAD;
    cell->type = static_cast<int16_t>(rtosqltype(code));
    // For the LVARCHAR codes a length of 0 means that var holds a tqz_var_t descriptor and not the
    // characters themselves. The code is changed before the NULL test so that risnull and the
    // switch both read the right layout.
    if ((code == SQLLVARCHAR || code == CLVCHARTYPE || code == CLVCHARPTRTYPE) && len == 0)
        code = CLVCHARPTRTYPE;
    int t = low(cell->type);

    bool null;
    // The order of these cases matters. A negative indicator makes the value NULL without looking
    // at var, so var may then be null for most types. An indicator of 0 or more settles a varchar
    // as a value, and only the remaining cases inspect the variable's contents.
    if (ind != nullptr && *ind < 0)
        null = true;
    else if (ind != nullptr && is_varchar(t) && code != CLVCHARPTRTYPE)
        null = false; /* an empty varchar is a value */
    else if (var == nullptr)
        return E_BAD;
    else
        null = risnull(code, var) != 0;

    if (null) {
        cell->indicator = -1;
        if (is_char(t)) {
            cell->value.str.text = var;
            cell->value.str.length = len;
        } else if (t == SQLBYTES || t == SQLTEXT) {
            cell->value.blob.flags |= 1;
        } else if (is_coll(t)) {
            if (var == nullptr)
                return E_BAD;
            // The descriptor of a NULL collection is kept when it carries type information, so the
            // element type is still known. The copy shares its pointers with the host variable.
            coll_t c = get<coll_t>(var);
            if (c.cl_typeinfo != nullptr || c.cl_svr_typeinfo != nullptr)
                cell->value.coll = c;
        }
        return 0;
    }
    // Reached with a null pointer by a varchar whose indicator is not negative, since that case
    // above does not look at var.
    if (var == nullptr)
        return E_BAD;

    switch (host_code(code)) {
    case CCHARTYPE: case CVCHARTYPE: case CLVCHARTYPE:
        cell->value.str.text = var;
        // A positive len bounds the search for the terminator, so a full buffer without one is not
        // read past its end. Without a length the text must be terminated.
        cell->value.str.length = static_cast<int32_t>(len > 0 ? strnlen(var, static_cast<size_t>(len)) : strlen(var));
        break;
    case CFIXCHARTYPE:
        cell->value.str.text = var;
        cell->value.str.length = len;
        break;
    case CSTRINGTYPE:
        cell->value.str.text = var;
        cell->value.str.length = static_cast<int32_t>(strlen(var));
        break;
    case CSHORTTYPE:
        cell->value.ival = get<int16_t>(var);
        cell->prec = 0x500;
        break;
    case CINTTYPE:
        cell->value.ival = get<int>(var);
        cell->prec = 0xa00;
        break;
    case CLONGTYPE: {
        long v = get<long>(var);
        if (v >= INT32_MIN && v <= INT32_MAX) {
            cell->value.ival = static_cast<int32_t>(v);
            cell->prec = 0xa00;
        } else {
            /* A long of this build beyond 32 bits keeps its value. */
            cell->type = SQLBIGINT;
            cell->value.i64 = v;
            cell->prec = 0x1300;
        }
        break;
    }
    case CDATETYPE:
        cell->value.ival = get<int32_t>(var);
        cell->prec = 0xa00;
        break;
    case CFLOATTYPE: cell->value.fval = get<float>(var); break;
    case CDOUBLETYPE: cell->value.dval = get<double>(var); break;
    case CDECIMALTYPE: case CMONEYTYPE: {
        dec_t d = get<dec_t>(var);
        // The digit count comes from the caller's memory and is checked before the copy, because a
        // value outside 0 to DECSIZE cannot describe the digit array.
        if (d.ndigits < 0 || d.ndigits > DECSIZE)
            return E_BAD;
        deccopy(&d, &cell->value.dec);
        cell->prec = static_cast<int16_t>(len);
        break;
    }
    case CDTIMETYPE: case CINVTYPE: {
        // Intervals are read through dtime_t as well, which requires dtime_t and intrvl_t to keep
        // the same layout of qualifier and value.
        dtime_t d = get<dtime_t>(var);
        if (d.value.ndigits < 0 || d.value.ndigits > DECSIZE)
            return E_BAD;
        deccopy(&d.value, &cell->value.dec);
        cell->prec = d.qualifier;
        break;
    }
    case CLOCATORTYPE: cell->value.loc = reinterpret_cast<loc_t *>(var); break;
    case CFILETYPE:
        cell->value.str.text = var;
        cell->value.str.length = len;
        // Replaces the SQL type set above by the host code itself. The CFILETYPE case of
        // rvalcvar_flag_n recognises such a cell by this code.
        cell->type = CFILETYPE;
        break;
    case CINT8TYPE:
        cell->value.i8 = get<tqz_int8_t>(var);
        cell->prec = 0x1300;
        break;
    case CBIGINTTYPE:
        cell->value.i64 = get<int64_t>(var);
        cell->prec = 0x1300;
        break;
    case CCOLLTYPE: case CROWTYPE: cell->value.coll = get<coll_t>(var); break;
    case CFIXBINTYPE: case CBOOLTYPE:
        cell->value.str.text = var;
        cell->value.str.length = len;
        break;
    case CVARBINTYPE: case CLVCHARPTRTYPE: {
        tqz_var_t v = get<tqz_var_t>(var);
        cell->value.str.length = v.length;
        cell->value.str.text = v.data;
        break;
    }
    default: break;
    }
    return 0;
}

int rvalcvar_flag_n(rval_t *cell, char *var, int code, int len, int size, int16_t *ind, int mode)
{
    // An error left from an earlier conversion would otherwise be reported as this call's result,
    // because the slot is read at the end.
    set_toerrno(0);
    code = host_code(code);
    if (cell->indicator < 0) {
        // The descriptor is written before rsetnull, so that rsetnull works on the copied
        // descriptor and not on whatever the variable held. A cell that is no collection sets the
        // error that is returned below, while the indicator still says NULL.
        if (code == CCOLLTYPE || code == CROWTYPE) {
            if (!is_coll(rtosqltype(low(cell->type))))
                set_toerrno(E_NOCOLL);
            else if (var != nullptr)
                put_coll(var, cell->value.coll);
        }
        rsetnull(code, var);
        if (ind != nullptr)
            *ind = -1;
        return 0;
    }
    if (var == nullptr) {
        if (ind != nullptr)
            *ind = 1;
        return set_toerrno(E_NOCONV);
    }

    switch (code) {
    case CCHARTYPE: case CFIXCHARTYPE: case CSTRINGTYPE: case CVCHARTYPE: case CLVCHARTYPE:
        // Character targets return directly: char_target sets the indicator itself, and the common
        // ending would replace a truncation length by 1.
        return char_target(cell, var, code, len, size, ind, mode);
    case CSHORTTYPE: put(var, static_cast<int16_t>(toint(cell))); break;
    case CINTTYPE: put(var, static_cast<int>(tolong(cell))); break;
    case CLONGTYPE: put(var, static_cast<long>(tolong(cell))); break;
    case CDATETYPE: put(var, todate(cell)); break;
    case CINT8TYPE: {
        // The old contents are loaded first, here and in the boolean, datetime and interval cases.
        // If the conversion stores nothing, the write puts back what was there.
        tqz_int8_t v = get<tqz_int8_t>(var);
        toint8(cell, &v);
        put(var, v);
        break;
    }
    case CBIGINTTYPE: put(var, tobigint(cell)); break;
    case CDOUBLETYPE: put(var, todouble(cell)); break;
    case CBOOLTYPE: {
        uint8_t b = get<uint8_t>(var);
        tocbool(cell, &b);
        put(var, b);
        break;
    }
    case CFLOATTYPE: float_target(cell, var); break;
    case CDECIMALTYPE: case CMONEYTYPE: dec_target(cell, var, code, len); break;
    case CDTIMETYPE: {
        dtime_t d = get<dtime_t>(var);
        todatetime(cell, &d, len);
        put(var, d);
        break;
    }
    case CINVTYPE: {
        intrvl_t d = get<intrvl_t>(var);
        tointerval(cell, &d, len);
        put(var, d);
        break;
    }
    case CLOCATORTYPE: {
        int st = rtosqltype(cell->type);
        if ((st != SQLBYTES && st != SQLTEXT) || cell->value.loc == nullptr) {
            set_toerrno(E_BLOBTYPE);
            break;
        }
        put(var, *cell->value.loc);
        break;
    }
    case CFILETYPE: {
        if (low(cell->type) != CFILETYPE && rtosqltype(cell->type) != SQLCHAR) {
            set_toerrno(E_BLOBTYPE);
            break;
        }
        int32_t n = cell->value.str.length;
        if (n > len || len < 0) {
            set_toerrno(E_CHARLEN);
            break;
        }
        // The whole field is blanked before the copy, so a shorter value is padded on the right: 3
        // bytes into a len of 8 leave 5 blanks.
        memset(var, ' ', static_cast<size_t>(len));
        if (n > 0)
            memcpy(var, cell->value.str.text, static_cast<size_t>(n));
        break;
    }
    case CCOLLTYPE: case CROWTYPE:
        if (!is_coll(rtosqltype(low(cell->type)))) {
            set_toerrno(E_NOCOLL);
            break;
        }
        put_coll(var, cell->value.coll);
        break;
    case CFIXBINTYPE: {
        if (low(cell->type) != SQLUDTFIXED) {
            set_toerrno(E_NOCONV);
            break;
        }
        int32_t n = cell->value.str.length;
        if (n > len) {
            set_toerrno(E_VARSMALL);
            break;
        }
        if (n > 0)
            memcpy(var, cell->value.str.text, static_cast<size_t>(n));
        break;
    }
    case CVARBINTYPE: case CLVCHARPTRTYPE: var_target(cell, var, code); break;
    default: break;
    }
    int r = get_toerrno();
    if (ind != nullptr)
        *ind = r != 0 ? 1 : 0;
    return r;
}

int rvalcvar_flag(rval_t *cell, char *var, int code, int len, int16_t *ind, int mode)
{
    // With no positive length there is no bound from the caller, and the size is taken as
    // RVALSTR_TEXT_MAX + 1. A character buffer passed with len 0 must therefore be that large.
    return rvalcvar_flag_n(cell, var, code, len, len > 0 ? len : RVALSTR_TEXT_MAX + 1, ind, mode);
}

int rvalcvar(rval_t *cell, char *var, int code, int len, int16_t *ind)
{
    // Mode -1 lets the environment decide whether an empty string becomes a blank.
    return rvalcvar_flag(cell, var, code, len, ind, -1);
}

int rdatastr(const char *stored, int type, int length, char *buf, int width, int left)
{
    rval_t cell{};
    rdataval(stored, type, length, &cell);
    return rvalstr(&cell, buf, width, left);
}

rval_t *nullcollval(rval_t *cell, int type)
{
    memset(cell, 0, sizeof *cell);
    cell->type = static_cast<int16_t>(low(type));
    cell->indicator = -1;
    // NULL is marked in the descriptor as well as in the indicator, because put_coll hands on the
    // descriptor alone.
    cell->value.coll.cl_flags = COLL_ISNULL;
    return cell;
}

// Goes through DECIMAL, so the text follows the same number syntax as decimal input. Text that is
// no number gives 0.0, which is also a valid result, so the caller must look at the error slot to
// tell them apart.
double atodub(rval_t *cell)
{
    set_toerrno(0);
    dec_t d;
    double x = 0.0;
    if (cell->value.str.text == nullptr || deccvasc(cell->value.str.text, cell->value.str.length, &d) != 0) {
        set_toerrno(E_NOTNUM);
        return x;
    }
    if (dectodbl(&d, &x) != 0)
        set_toerrno(E_NODBL);
    return x;
}

} // extern "C"
