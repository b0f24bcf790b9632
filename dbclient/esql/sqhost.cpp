// Moves values between host variables, value cells and the stored bytes of a column, and holds the
// run time's smaller helpers for indicators, '?' markers, named descriptors, stop reports and byte
// translation. A host variable bound for a column of its own SQL type is stored directly; the
// other cases go through a zeroed rval_t cell, with getfieldsize giving the length where the
// column's own word does not serve. Both paths read the process-wide sqli_convenv and ansidb, so
// these must match the current connection before a conversion starts. Errors travel through the
// last-conversion-error slot as well as the return value. _sqsetdbapi must run before CPVARTODB or
// CPDBTOVAR is called.
#define QVD_SRC "dbclient/esql/sqhost"
/* Host variables and their value conversion (sqhost.h). */
#include "esql/sqhost.h"

#include "base/genv.h"
#include "base/gident.h"
#include "base/glsenv.h"
#include "base/ldst.h"
#include "base/rmsg.h"
#include "base/tcb.h"
#include "esql/sqscan.h"
#include "esql/sqstate.h"
#include "gls/glctype.h"
#include "types/coll.h"
#include "types/decimal.h"
#include "types/int8.h"
#include "types/rtypes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

extern "C" {
// Shared by every conversion here; it starts zeroed, which means no VARCHAR padding and the
// 2048-byte LVARCHAR limit.
SqliConvEnv sqli_convenv;
int _sqdbapi;
// Null until _sqsetdbapi assigns both pointers together, so a call through either one before that
// has no target.
SqliByteMap CPVARTODB;
SqliByteMap CPDBTOVAR;
}

namespace {

constexpr int ENV_DBAPICODE = 82;
constexpr int LVARCHAR_LONG = 32739;  /* capability byte 4 bit 0x04 */
constexpr int LVARCHAR_SHORT = 2048;

bool is_char_ctype(int t)
{
    return t == CCHARTYPE || t == CFIXCHARTYPE || t == CSTRINGTYPE || t == CVCHARTYPE || t == CLVCHARTYPE;
}

/* The host SQL type of a type code, -1 for none (low byte 200 or more), -415 for an
 * unknown C type. */
int host_sqltype(int code)
{
    // This test comes first because it looks at the low byte alone: a code with high bits set and
    // a low byte of 200 or more yields -1, not the -415 that its size would give below.
    if ((code & 0xff) >= 200)
        return -1;
    // CINTTYPE borrows the table entry of CLONGTYPE, so int and long variables get the same SQL
    // type and host_int later picks the right width to read.
    if (code >= CTYPE_FIRST && code <= CTYPE_LAST)
        return sqlstype[(code == CINTTYPE ? CLONGTYPE : code) - CTYPE_FIRST];
    if (code > CTYPE_LAST)
        return -415;
    return code;
}

/* A host variable's NULL test: its indicator decides when it has one that says so,
 * else the data holding the NULL form of its C type. */
bool host_is_null(sqlvar *v, int ctype)
{
    int16_t ind = 0;
    bool have = false;
    // The indicator pointer wins over the indicator data. When neither is present have stays false
    // and only the data can say NULL.
    if (v->sqlind != nullptr) {
        ind = *v->sqlind;
        have = true;
    } else if (v->sqlidata != nullptr && v->sqlilen != 0) {
        _sqhostind(v->sqlitype, v->sqlidata, v->sqlilen, &ind);
        have = true;
    }
    if (have && ind < 0)
        return true;
    // A positive indicator rules NULL out for every type, a zero one only for character types. A
    // number with indicator 0 still goes on to risnull, so an int holding the NULL pattern is
    // stored as NULL even though its indicator says otherwise.
    if (have && (ind > 0 || is_char_ctype(ctype)))
        return false;
    return risnull(ctype, v->sqldata) != 0;
}

/* A text fitted to a column of len bytes: its kept length, or -1279 (ANSI database). */
int fit_char_length(const char *text, int n, int len)
{
    // The result is a byte count, not a character count. The caller pads or records the rest
    // itself.
    if (n <= len)
        return n;
    // An ANSI database refuses a text that is too long; elsewhere it is cut silently at this
    // point.
    if (ansidb)
        return -1279;
    GlsEnv *env = CheckGlsEnv();
    GlLocale *db = env != nullptr && env->state != nullptr ? env->state->db_locale : nullptr;
    if (db != nullptr && !db->single_byte && len > 0) {
        /* Back to the start of the last character that fits whole. */
        const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
        // Walks whole characters from the start, since a cut at a fixed byte could split one. With
        // len 5 and two-byte characters the walk accepts 2 and 4, sees that 6 passes the limit,
        // and keeps 4. An illegal sequence also ends the walk, so the text is kept only up to it.
        const unsigned char *p = s;
        while (p < s + len) {
            int32_t l = gl_full_mblen(db, p, static_cast<int32_t>(s + n - p));
            if (l < 1 || p + l > s + len)
                break;
            p += l;
        }
        return static_cast<int>(p - s);
    }
    return len;
}

// Finds the text and its byte length without copying. A CFIXCHARTYPE buffer counts in full,
// trailing blanks included, and needs no NUL. Other types end at the first NUL, searched within
// sqllen bytes when sqllen is positive; with sqllen 0 the text must be terminated.
const char *host_text(sqlvar *v, int *n)
{
    const char *s = v->sqldata;
    if (v->sqltype == CFIXCHARTYPE)
        *n = v->sqllen;
    else
        *n = static_cast<int>(v->sqllen > 0 ? strnlen(s, static_cast<size_t>(v->sqllen)) : strlen(s));
    return s;
}

// Reads with the width of the C type, because a long may be wider than the 32 bits returned; types
// other than short and long are read as an int.
int32_t host_int(sqlvar *v)
{
    switch (v->sqltype) {
    case CSHORTTYPE:
        return *reinterpret_cast<int16_t *>(v->sqldata);
    case CLONGTYPE:
        return static_cast<int32_t>(*reinterpret_cast<long *>(v->sqldata));
    default:
        return *reinterpret_cast<int *>(v->sqldata);
    }
}

// Sets the last conversion error in both cases. Without a statement the caller gets the code
// itself; with one the code goes to _iqseterr and the caller sees only -1.
int report(void *stmt, int err)
{
    set_toerrno(err);
    if (stmt == nullptr)
        return err;
    _iqseterr(err);
    return -1;
}

/* The direct stores of a host variable whose SQL type is the column's own; 1 when the
 * type goes the general way instead. */
int store_direct(sqlvar *v, int sqltype, bool null, char *dst, int collen)
{
    // In each case dst must have room for the whole stored form of the column, as nothing here
    // checks its size.
    unsigned char *d = reinterpret_cast<unsigned char *>(dst);
    switch (sqltype) {
    case SQLCHAR:
    case SQLNCHAR: {
        if (null) {
            // The NULL form is a zero byte followed by blanks, which keeps it apart from an empty
            // text: CHAR(4) holds 00 20 20 20 for NULL and 20 20 20 20 for an empty value with
            // indicator 0.
            d[0] = '\0';
            if (collen > 1)
                memset(d + 1, ' ', static_cast<size_t>(collen - 1));
            return 0;
        }
        int n;
        const char *s = host_text(v, &n);
        int keep = fit_char_length(s, n, collen);
        if (keep < 0)
            return keep;
        memcpy(d, s, static_cast<size_t>(keep));
        memset(d + keep, ' ', static_cast<size_t>(collen - keep));
        return 0;
    }
    case SQLSMINT:
        // NULL is the smallest value of the integer, here and in the 32-bit and BIGINT cases
        // below, so a host value equal to that minimum stores the same bytes as NULL.
        stshort(null ? -32768 : static_cast<int16_t>(host_int(v)), d);
        return 0;
    case SQLINT:
    case SQLSERIAL:
    case SQLDATE:
        stlong(null ? INT32_MIN : host_int(v), d);
        return 0;
    case SQLFLOAT:
        network_stdblnull(null ? 0 : *reinterpret_cast<double *>(v->sqldata), d, null, tqzGEN_getFloatType());
        return 0;
    case SQLSMFLOAT:
        network_stfltnull(null ? 0 : *reinterpret_cast<float *>(v->sqldata), d, null, tqzGEN_getFloatType());
        return 0;
    case SQLDECIMAL:
    case SQLMONEY: {
        dec_t dec;
        if (null) {
            memset(&dec, 0, sizeof dec);
            dec.sign = -1;
        } else {
            // Works on a copy, and the digit count is checked before chkprec or stdecimal goes
            // through the digits; a count outside 0 to DECSIZE gives -415.
            memcpy(&dec, v->sqldata, sizeof dec);
            if (dec.ndigits > DECSIZE || dec.ndigits < 0)
                return -415;
            if (chkprec(&dec, collen) != 0)
                return -1226;
        }
        // The length word holds the precision in its high byte and the scale in its low byte. An
        // odd scale costs one more digit position: 0x0802 takes (8 + 0 + 3) / 2 = 5 bytes, 0x0703
        // takes (7 + 1 + 3) / 2 = 5.
        int prec = (collen >> 8) & 0xff, scale = collen & 0xff;
        stdecimal(&dec, d, (prec + (scale & 1) + 3) / 2);
        return 0;
    }
    case SQLVCHAR:
    case SQLNVCHAR: {
        // Only the low byte of the length word is the maximum, so higher bits of collen must not
        // reach the fitting below.
        int max = collen & 0xff;
        if (null) {
            // NULL is a count of 1 followed by a zero byte, unlike an empty text, whose count is
            // 0. Without padding the zeros run over the full maximum; with it only the one counted
            // byte is written.
            d[0] = 1;
            int zeros = sqli_convenv.pad_varchar ? 1 : max;
            memset(d + 1, 0, static_cast<size_t>(zeros));
            return 0;
        }
        int n;
        const char *s = host_text(v, &n);
        int keep = fit_char_length(s, n, max);
        if (keep < 0)
            return keep;
        // The count byte tells readers where the text ends, so the bytes behind it are left as
        // they were.
        d[0] = static_cast<unsigned char>(keep);
        memcpy(d + 1, s, static_cast<size_t>(keep));
        return 0;
    }
    case SQLINT8:
    case SQLSERIAL8: {
        tqz_int8_t i8;
        if (null)
            memset(&i8, 0, sizeof i8);
        else
            memcpy(&i8, v->sqldata, sizeof i8);
        stint8(&i8, dst);
        return 0;
    }
    case SQLBIGINT:
    case SQLBIGSERIAL:
        stbigint(null ? INT64_MIN : *reinterpret_cast<int64_t *>(v->sqldata), dst);
        return 0;
    case SQLUDTFIXED:
        studt(dst, v->sqldata, null ? 0 : v->sqllen, null);
        return 0;
    case SQLUDTVAR:
    case SQLLVARCHAR: {
        if (sqltype == SQLUDTVAR || v->sqltype == CLVCHARPTRTYPE) {
            /* The host record of a value of run-time length. */
            const tqz_var_t *r = reinterpret_cast<const tqz_var_t *>(v->sqldata);
            // A missing data pointer or a negative length means NULL even when the indicator does
            // not say so. Length 0 with a data pointer is an empty value, not NULL.
            bool none = null || r->data == nullptr || r->length < 0;
            studt(dst, none ? nullptr : r->data, none ? 0 : r->length, none);
            return 0;
        }
        if (null) {
            studt(dst, nullptr, 0, 1);
            return 0;
        }
        int n;
        const char *s = host_text(v, &n);
        // The limit follows the connection, not collen: 32739 bytes with long LVARCHAR values,
        // otherwise 2048. A longer text is cut, or refused with -1279 in an ANSI database.
        int keep = fit_char_length(s, n, sqli_convenv.long_lvarchar ? LVARCHAR_LONG : LVARCHAR_SHORT);
        if (keep < 0)
            return keep;
        studt(dst, s, keep, 0);
        return 0;
    }
    case SQLBOOL:
        if (!null)
            d[0] = static_cast<unsigned char>(v->sqldata[0]);
        return 0;
    default:
        return 1;
    }
}

// Masks the flag bits itself, so it takes a full type word or a bare low byte alike.
bool is_extended_type(int t)
{
    t &= 0xff;
    return t == SQLUDTVAR || t == SQLUDTFIXED || t == SQLLVARCHAR || t == SQLBOOL;
}

// Must be given the unmasked type: bit 0x800 rules a type out, and a caller that had already cut
// the code to its low byte would lose that answer.
bool is_builtin_type(int t)
{
    if (t & 0x800)
        return false;
    t &= 0xff;
    return (t >= 0 && t <= 18) || t == 42 || (t >= 51 && t <= 53);
}

// Has the same contract as the translating routines, so the two are interchangeable behind
// CPVARTODB and CPDBTOVAR. memmove lets src and dst overlap; an n of 0 or less writes just the
// NUL.
int plain_copy(const char *src, char *dst, int n)
{
    if (n > 0)
        memmove(dst, src, static_cast<size_t>(n));
    dst[n > 0 ? n : 0] = '\0';
    return 0;
}

/* The DBAPICODE maps, read once. */
struct ApiMaps {
    bool loaded = false;
    unsigned char db2var[256];
    unsigned char var2db[256];
};
ApiMaps apimaps;

// Loads both maps on first use. After a success the file is not read again, even if DBAPICODE
// changes; after a failure loaded stays false, so each later call tries again and reports again.
int api_load()
{
    if (apimaps.loaded)
        return 0;
    Sqlitcb *t = getsqlitcb();
    const char *name = idx_ggetenv("DBAPICODE", ENV_DBAPICODE);
    const char *found = name != nullptr ? rmsgfname(name) : nullptr;
    if (found == nullptr || access(found, F_OK) != 0) {
        _sqdiagerr(-461, t);
        return -1;
    }
    std::string path(found);
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) {
        _sqdiagerr(-33501, t);
        return -1;
    }
    // The file is a 6-byte signature, then 256 bytes of database-to-application map, then 256
    // bytes for the other direction, 518 in all. A shorter file is refused with -33502; bytes past
    // 518 are not read.
    unsigned char buf[6 + 512];
    size_t got = fread(buf, 1, sizeof buf, f);
    fclose(f);
    if (got < 6 || memcmp(buf, "crtc00", 6) != 0 || got < sizeof buf) {
        _sqdiagerr(-33502, t);
        return -1;
    }
    // The maps are filled only after the whole file has been checked, so a bad file never leaves
    // one of them half loaded.
    memcpy(apimaps.db2var, buf + 6, 256);
    memcpy(apimaps.var2db, buf + 6 + 256, 256);
    apimaps.loaded = true;
    return 0;
}

int api_translate(const unsigned char *map, const char *src, char *dst, int n)
{
    // The index goes through unsigned char, since a plain char of 0x80 or more could be negative
    // and reach before the map. Each byte is read before its own place is written, so src and dst
    // may be the same buffer.
    for (int i = 0; i < n; i++)
        dst[i] = static_cast<char>(map[static_cast<unsigned char>(src[i])]);
    dst[n > 0 ? n : 0] = '\0';
    return 0;
}

/* A named descriptor in the hash table: the key first, its own copy of the name behind
 * the record. */
struct DescEntry {
    const char *name;
    void *descriptor;
};
constexpr int DESC_BUCKETS = 13;

void print_sqlca(FILE *f)
{
    const struct sqlca_s &c = sqlca;
    fprintf(f, "sqlca:\n");
    fprintf(f, " sqlcode:%d\n", c.sqlcode);
    // The precisions bound the print to the field sizes, so neither text needs a terminating NUL.
    fprintf(f, " sqlerrm: '%.72s'\n", c.sqlerrm);
    fprintf(f, " sqlerrp: '%.8s'\n", c.sqlerrp);
    fprintf(f, " sqlerrd:\n");
    fprintf(f, " sqlerrd(1)=%d\n", c.sqlerrd[0]);
    for (int i = 1; i < 6; i++)
        fprintf(f, "        (%d)=%d\n", i + 1, c.sqlerrd[i]);
    // Reads the warning flags as an array of eight characters starting at sqlwarn0, which relies
    // on their lying next to each other in the structure.
    const char *w = &c.sqlwarn.sqlwarn0;
    fprintf(f, " sqlwarn.sqlwarn0:%c\n", w[0]);
    for (int i = 1; i < 8; i++)
        fprintf(f, "        .sqlwarn%d:%c\n", i, w[i]);
}

} // namespace

extern "C" {

// Returns 0 in every case, including a failed conversion, and then leaves *out alone. Callers must
// therefore set *out beforehand; those here start it at 0, which reads as not NULL.
int _sqhostind(int itype, char *idata, int ilen, int16_t *out)
{
    if (ilen == 0 || idata == nullptr || out == nullptr)
        return 0;
    switch (itype) {
    case 1:
    case CSHORTTYPE:
        *out = *reinterpret_cast<int16_t *>(idata);
        return 0;
    case 2:
    case CINTTYPE:
        *out = static_cast<int16_t>(*reinterpret_cast<int *>(idata));
        return 0;
    case CLONGTYPE:
        *out = static_cast<int16_t>(*reinterpret_cast<long *>(idata));
        return 0;
    default: {
        rval_t cell;
        memset(&cell, 0, sizeof cell);
        if (rcvarval(idata, itype, ilen, &cell, nullptr) != 0)
            return 0;
        // Any other type is converted to a stored two-byte SMALLINT, high byte first, and put
        // together again here: FF FF becomes -1.
        char stored[2];
        if (rvaldata(&cell, stored, SQLSMINT, 2) == 0)
            *out = static_cast<int16_t>((static_cast<unsigned char>(stored[0]) << 8) | static_cast<unsigned char>(stored[1]));
        return 0;
    }
    }
}

int _sqindhost(int value, int itype, char *idata, int ilen)
{
    if (idata == nullptr || ilen == 0)
        return 0;
    switch (itype) {
    case 1:
    case CSHORTTYPE:
        *reinterpret_cast<int16_t *>(idata) = static_cast<int16_t>(value);
        return 0;
    case 2:
    case CINTTYPE:
        *reinterpret_cast<int *>(idata) = value;
        return 0;
    case CLONGTYPE:
        *reinterpret_cast<long *>(idata) = value;
        return 0;
    default: {
        rval_t cell;
        memset(&cell, 0, sizeof cell);
        cell.type = SQLSMINT;
        // -32768 is the NULL value of a SMALLINT, so the cell has to be marked NULL instead of
        // carrying it as a number.
        cell.indicator = static_cast<int16_t>(value) == -32768 ? -1 : 0;
        cell.value.ival = static_cast<int16_t>(value);
        int16_t ind = 0;
        int rc = rvalcvar_flag(&cell, idata, itype, ilen, &ind, 0);
        if (ind != 0)
            return -456; /* NULL or cut: the indicator cannot hold the value */
        return rc;
    }
    }
}

int _sqhostval(sqlvar *var, rval_t *cell)
{
    if (var == nullptr || cell == nullptr)
        return -1;
    if ((var->sqltype & 0xff) >= 200)
        return -1;
    // Starts at 0 so that a variable with no indicator, or one that could not be read, is
    // converted as not NULL.
    int16_t ind = 0;
    if (var->sqlind != nullptr)
        ind = *var->sqlind;
    else if (var->sqlidata != nullptr)
        _sqhostind(var->sqlitype, var->sqlidata, var->sqlilen, &ind);
    return rcvarval(var->sqldata, var->sqltype, var->sqllen, cell, &ind);
}

// The indicator goes to one place only: the caller's ind, else the variable's pointer, else its
// indicator data. A caller that passes ind thus leaves the variable's own indicator untouched and
// has to set it itself.
int _sqvalhost(rval_t *cell, sqlvar *var, int16_t *ind)
{
    Sqlitcb *t = getsqlitcb();
    // Passes the control block's SQ_F_BLANKNOTNULL setting on to the conversion as its mode.
    int mode = t != nullptr && (t->flags & SQ_F_BLANKNOTNULL) ? 1 : 0;
    int16_t local = 0;
    int16_t *out = ind != nullptr ? ind : var->sqlind != nullptr ? var->sqlind : &local;
    int rc = rvalcvar_flag(cell, var->sqldata, var->sqltype, var->sqllen, out, mode);
    if (out == &local && var->sqlidata != nullptr)
        _sqindhost(local, var->sqlitype, var->sqlidata, var->sqlilen);
    // Comes after the indicator write, which may itself run a conversion, so that the slot ends
    // with the result of the value and not of the indicator.
    set_toerrno(rc);
    return rc;
}

int _sqvar2var(char *src, int srctype, int srclen, char *dst, int dsttype, int dstlen)
{
    if (srctype == -1 || srctype >= 200 || dsttype == -1 || dsttype >= 200) {
        _iqseterr(-486);
        return -486;
    }
    if (srctype == CLVCHARPTRTYPE && srclen > 0 && sqli_convenv.long_lvarchar)
        srclen = 0;
    rval_t cell;
    memset(&cell, 0, sizeof cell);
    // Cleared first because the failure path below prefers this slot to rc; an error left from an
    // earlier conversion would otherwise be reported for this one.
    set_toerrno(0);
    int rc = rcvarval(src, srctype, srclen, &cell, nullptr);
    if (rc == 0)
        rc = rvalcvar_flag(&cell, dst, dsttype, dstlen, nullptr, 0);
    if (rc != 0) {
        int err = get_toerrno() != 0 ? get_toerrno() : rc;
        _iqseterr(err);
        return err;
    }
    return 0;
}

// Wraps the raw value in a temporary sqlvar without an indicator, so NULL is judged from the data
// alone. No statement is passed on, hence the caller gets the error code itself, never the -1 that
// stands for a recorded one.
int _sqvar2data(char *src, int srctype, int srclen, char *dst, int coltype, int collen, int blank)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = static_cast<int16_t>(srctype);
    v.sqllen = srclen;
    v.sqldata = src;
    static char empty[1] = "";
    if (blank && is_char_ctype(srctype) && risnull(srctype, src))
        v.sqldata = empty;
    return _sqcvardata(nullptr, &v, dst, coltype, collen, 0, 0, 0);
}

int _sqcvardata(void *stmt, sqlvar *var, char *dst, int coltype, int collen, int f1, int f2, int f3)
{
    if (var == nullptr || dst == nullptr)
        return report(stmt, -415);
    int hosttype = host_sqltype(var->sqltype);
    if (hosttype == -415)
        return report(stmt, -415);
    int ctype = var->sqltype >= CTYPE_FIRST ? var->sqltype : rtoctype(var->sqltype);
    bool null = host_is_null(var, ctype);
    // Compares the whole coltype, flag bits included, so a column marked SQLNONULL does not match
    // a plain host type and takes the general way.
    if (hosttype >= 0 && hosttype == coltype) {
        int rc = store_direct(var, hosttype, null, dst, collen);
        if (rc == 0)
            return 0;
        // These two codes are recorded but returned as themselves, even with a statement, so that
        // the caller can tell them from the plain -1. A result of 1 passes both tests and falls
        // through to the cell.
        if (rc == -1279 || rc == -1226) {
            report(stmt, rc);
            return rc;
        }
        if (rc < 0)
            return report(stmt, rc);
    }
    /* The general way: through a value cell. */
    rval_t cell;
    // The cell must be zeroed before _sqhostval fills it, as fields that the conversion does not
    // set, such as prec and text_flags, are read further down.
    memset(&cell, 0, sizeof cell);
    if (_sqhostval(var, &cell) != 0)
        return report(stmt, -415);
    int col = coltype & 0xff;
    int celltype = cell.type & 0xff;
    int type = coltype & (0xff | SQLNONULL);
    int length = collen;
    bool extended = is_extended_type(col) || is_extended_type(celltype) || (col >= SQLSET && col <= SQLCOLLECTION);
    // True when the value is written in the column's own type with collen as its length word.
    // Otherwise the type and length are worked out afresh below, from the cell's type if an
    // extended type is involved, else from the column's.
    bool own;
    if (extended) {
        own = ((col >= SQLSET && col <= SQLROW) || col == SQLUDTVAR || col == SQLUDTFIXED || col == SQLBOOL) &&
              celltype == col;
        // LVARCHAR takes any built-in value as text. The next rule lets a built-in column take any
        // cell but a UDT or BOOL one: an LVARCHAR cell for an INTEGER column is written as an
        // integer, a BOOL cell stays a BOOL.
        own = own || (col == SQLLVARCHAR && is_builtin_type(cell.type));
        own = own || (!is_extended_type(col) && !(col >= SQLSET && col <= SQLCOLLECTION) &&
                      celltype != SQLUDTVAR && celltype != SQLUDTFIXED && celltype != SQLBOOL);
    } else {
        own = !((col == SQLVCHAR || col == SQLNVCHAR) && sqli_convenv.pad_varchar);
    }
    if (!own) {
        int t = extended ? celltype : col;
        int given;
        // With padding on, the length is that of the actual text, not the declared maximum: three
        // characters for a VARCHAR(20) give 3, unless f1 and f2 make getfieldsize keep collen.
        // NULL counts as 1, matching the single byte of its stored form.
        if ((t == SQLVCHAR || t == SQLNVCHAR) && sqli_convenv.pad_varchar)
            given = cell.indicator < 0 ? 1 : cell.value.str.length;
        else if (t == SQLCHAR || t == SQLNCHAR || t == SQLVCHAR || t == SQLNVCHAR)
            given = var->sqllen;
        else
            given = cell.value.str.length;
        (void)f3;
        // Only the length word written to length is wanted; the stored size that the call returns
        // is dropped.
        getfieldsize(f1, f2, t, collen, given, cell.prec, &length);
        // The NOT NULL flag of the column is carried over, since t itself is a bare type code.
        type = t | (coltype & SQLNONULL);
        if (t == SQLCHAR || t == SQLNCHAR)
            cell.value.str.text_flags = static_cast<int16_t>(cell.value.str.text_flags | RVAL_PADNUL);
    }
    set_toerrno(0);
    int rc = rvaldata(&cell, dst, type, length);
    if (rc != 0) {
        set_toerrno(rc);
        return report(stmt, rc);
    }
    return 0;
}

// Gives two different numbers: the return value is the stored size in bytes, *out the length word
// that describes it. They agree for fixed-size types but not for DECIMAL, DATETIME, INTERVAL or
// VARCHAR.
int getfieldsize(int same, int given, int type, int word, int length, int qualifier, int *out)
{
    int t = type & 0xff;
    // When the caller vouches for an unchanged type, the declared length word is kept instead of a
    // default being built. Only DECIMAL and MONEY need their size worked out from it: 0x0802 gives
    // 5.
    if (same != 0 && given == type) {
        if (out != nullptr)
            *out = word;
        if (t == SQLDECIMAL || t == SQLMONEY)
            return (((word >> 8) & 0xff) + ((word & 0xff) & 1) + 3) / 2;
        return word;
    }
    int lw = word, size = 0;
    switch (t) {
    case SQLCHAR:
    case SQLNCHAR:
        lw = size = length;
        break;
    case SQLSMINT:
        lw = size = 2;
        break;
    case SQLINT:
    case SQLSMFLOAT:
    case SQLSERIAL:
    case SQLDATE:
        lw = size = 4;
        break;
    case SQLFLOAT:
    case SQLBIGINT:
    case SQLBIGSERIAL:
        lw = size = 8;
        break;
    case SQLDECIMAL:
    case SQLMONEY:
        // Precision 32 and scale 255, the widest form; the formula above gives (32 + 1 + 3) / 2 =
        // 18, the size set here.
        lw = 0x20FF;
        size = 18;
        break;
    case SQLDTIME:
    case SQLINTERVAL:
        lw = qualifier;
        // The high byte of the qualifier is the digit count and the low four bits its last field;
        // an odd one adds a digit position. 0x0E0A gives (14 + 0 + 3) / 2 = 8.
        size = (((qualifier >> 8) & 0xff) + ((qualifier & 0xf) & 1) + 3) / 2;
        break;
    case SQLBYTES:
    case SQLTEXT:
        lw = size = 56;
        break;
    case SQLVCHAR:
    case SQLNVCHAR:
        // The length is stored in one byte, so it stops at 255, and the size adds that count byte:
        // length 300 gives a word of 255 and a size of 256.
        lw = length > 255 ? 255 : length;
        size = lw + 1;
        break;
    case SQLINT8:
    case SQLSERIAL8:
        lw = size = 10;
        break;
    case SQLSET:
    case SQLMULTISET:
    case SQLLIST:
    case SQLROW:
    case SQLCOLLECTION:
    case SQLUDTVAR:
    case SQLUDTFIXED:
    case SQLLVARCHAR:
    case SQLBOOL:
        // The size of these is known only from each value, so 0 stands for no fixed size.
        lw = size = 0;
        break;
    default:
        size = 0;
        break;
    }
    if (out != nullptr)
        *out = lw;
    return size;
}

int nonC_to_sql(void)
{
    return -1;
}

/* ---- '?' markers ------------------------------------------------------------------- */

namespace {

/* The bytes the walk below passes over without a look outside quotes, comments and
 * collection literals while no '{' lies ahead: ASCII that starts nothing. */
struct PlainBytes {
    bool skip[256] = {};
    constexpr PlainBytes()
    {
        // Starts at 1 so that the NUL stops the skipping loop. Bytes from 0x80 up stay unskipped
        // because they may start a multibyte character.
        for (int c = 1; c < 0x80; ++c)
            skip[c] = c != '"' && c != '\'' && c != '-' && c != '/' && c != '?' && c != '{';
    }
};
constexpr PlainBytes plain_bytes;

} // namespace

// Walks the text once with a small state machine and counts '?' only in the PLAIN state. The '{'
// needs care: alone it opens a comment that runs to '}', but after a collection keyword it belongs
// to a literal whose markers count. If collection_literal accepts the second brace, {?} SET{?}
// gives 1.
int gstrqmarks(const char *text)
{
    if (text == nullptr)
        return 0;
    enum { PLAIN, DQUOTE, SQUOTE, DASH, SLASH, BRACE } st = PLAIN;
    GlsEnv *env = CheckGlsEnv();
    GlLocale *loc = env != nullptr ? env->client_locale : nullptr;
    const char *brace = strchr(text, '{'); /* the next '{' ahead, null when none */
    int count = 0;
    const char *p = text;
    while (*p != '\0') {
        // Without a '{' ahead no letter can start a collection literal, so whole runs of ordinary
        // text can be passed over; with one ahead each letter has to be looked at.
        if (st == PLAIN && brace == nullptr) {
            while (plain_bytes.skip[static_cast<unsigned char>(*p)])
                p++;
            if (*p == '\0')
                break;
        }
        int len = 1;
        // Multibyte characters are stepped over whole, because in some code sets a trailing byte
        // has the value of an ASCII character such as '{' and would be taken for syntax. strnlen
        // keeps the look ahead from passing the NUL.
        if (loc != nullptr && !loc->single_byte && static_cast<unsigned char>(*p) >= 0x80) {
            len = gl_full_mblen(loc, reinterpret_cast<const unsigned char *>(p),
                                static_cast<int32_t>(strnlen(p, 8)));
            if (len < 1)
                return count; /* an illegal sequence ends the walk */
        }
        if (len > 1) {
            p += len;
            continue;
        }
        char c = *p;
        if (c == '{' && st != PLAIN)
            brace = strchr(p + 1, '{'); /* inside a quote or comment it only moves the search */
        switch (st) {
        case PLAIN:
            if (c == '"')
                st = DQUOTE;
            else if (c == '\'')
                st = SQUOTE;
            else if (c == '-' && p[1] == '-') {
                st = DASH;
                p++;
            } else if (c == '/' && p[1] == '*') {
                st = SLASH;
                p++;
            } else if (c == '?')
                count++;
            else if (brace != nullptr && c == '{') {
                st = BRACE;
                brace = strchr(p + 1, '{');
            }
            else if (brace != nullptr && strchr("LMSlms", c) != nullptr && collection_literal(p, brace)) {
                /* The literal's brace is part of the text: go on inside it. */
                p = brace + 1;
                // The state stays PLAIN inside the literal, so its markers are counted and its
                // closing '}' passes as an ordinary character.
                brace = strchr(p, '{');
                continue;
            }
            break;
        case DQUOTE:
            if (c == '"')
                st = PLAIN;
            break;
        case SQUOTE:
            // A doubled quote closes and reopens the string at once, so in 'it''s ?' the marker is
            // still inside quotes and is not counted.
            if (c == '\'')
                st = PLAIN;
            break;
        case DASH:
            if (c == '\n')
                st = PLAIN;
            break;
        case SLASH:
            if (c == '*' && p[1] == '/') {
                st = PLAIN;
                p++;
            }
            break;
        case BRACE:
            if (c == '}')
                st = PLAIN;
            break;
        }
        p++;
        // Moves the search on once the walk has passed the brace, since the tests above need the
        // next one ahead.
        if (brace != nullptr && brace < p)
            brace = strchr(p, '{');
    }
    return count;
}

int _sqcmdqmarks(const char *const *pieces)
{
    if (pieces == nullptr)
        return 0;
    int n = 0;
    for (; *pieces != nullptr; pieces++)
        n += gstrqmarks(*pieces);
    return n;
}

/* ---- named descriptors --------------------------------------------------------------- */

int _iqdadd(const char *name, int length, void *descriptor)
{
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr || name == nullptr || length < 0)
        return 0;
    // The table is created by the first add; until then lookups and deletes simply find nothing.
    if (t->deschash == nullptr) {
        t->deschash = ghashcreat(DESC_BUCKETS);
        if (t->deschash == nullptr)
            return 0;
    }
    // Record and name share one allocation, so a single free releases both. The name is copied by
    // length and need not be terminated, but lookups pass a terminated string, hence the extra
    // byte for the NUL.
    DescEntry *e = static_cast<DescEntry *>(malloc(sizeof(DescEntry) + static_cast<size_t>(length) + 1));
    if (e == nullptr)
        return 0;
    char *copy = reinterpret_cast<char *>(e + 1);
    memcpy(copy, name, static_cast<size_t>(length));
    copy[length] = '\0';
    e->name = copy;
    e->descriptor = descriptor;
    if (!ghashins(static_cast<GHash *>(t->deschash), e)) {
        // Only the entry is released on a failed insert; the descriptor remains the caller's.
        free(e);
        return 0;
    }
    return 1;
}

void *_iqdlocate(const char *name)
{
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr || t->deschash == nullptr || name == nullptr)
        return nullptr;
    DescEntry *e = static_cast<DescEntry *>(ghashlook(static_cast<GHash *>(t->deschash), name));
    return e != nullptr ? e->descriptor : nullptr;
}

void *_iqddelete(const char *name)
{
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr || t->deschash == nullptr || name == nullptr)
        return nullptr;
    DescEntry *e = static_cast<DescEntry *>(ghashdel(static_cast<GHash *>(t->deschash), name));
    if (e == nullptr)
        return nullptr;
    // Read out before the entry is freed. The descriptor itself is not freed here but handed back
    // to the caller.
    void *d = e->descriptor;
    free(e);
    return d;
}

/* ---- stop reports ---------------------------------------------------------------------- */

void sqli_stop_fatal(const char *text, int oserrno)
{
    // Without a control block nothing is printed at all.
    if (CheckGlobInit() == nullptr)
        return;
    fprintf(stderr, "\n");
    fprintf(stderr, "%s\n", text != nullptr ? text : "");
    fprintf(stderr, "oserrno: %d\n", oserrno);
    print_sqlca(stderr);
    fprintf(stderr, "\n");
    // Flushed here because the caller may end the process right after the report.
    fflush(stderr);
}

void sqli_stop_whenever(void)
{
    if (CheckGlobInit() == nullptr)
        return;
    fprintf(stderr, "\n");
    fprintf(stderr, "Program stopped by WHENEVER STOP\n");
    print_sqlca(stderr);
    fprintf(stderr, "\n");
    fflush(stderr);
}

/* ---- DBAPICODE ------------------------------------------------------------------------- */

int _sqDBtoVAR(const char *src, char *dst, int n)
{
    if (api_load() != 0)
        return -1;
    return api_translate(apimaps.db2var, src, dst, n);
}

int _sqVARtoDB(const char *src, char *dst, int n)
{
    if (api_load() != 0)
        return -1;
    return api_translate(apimaps.var2db, src, dst, n);
}

int _sqapimem(int length)
{
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr || length < 0)
        return -406;
    // Computed in 64 bits, as length + 1 would overflow an int at INT_MAX.
    int64_t need = static_cast<int64_t>(length) + 1;
    if (t->apibuf != nullptr && t->apibuf_size >= need)
        return 0;
    int64_t size = t->apibuf != nullptr ? t->apibuf_size : 0;
    // Grows in steps of 512 and never shrinks: from nothing, length 600 needs 601 and gets 1024; a
    // later 1024 needs 1025 and gets 1536.
    size += (need - size + 511) / 512 * 512;
    // The size is kept in a 32-bit field, so a larger one is refused before any memory is asked
    // for.
    if (size > INT32_MAX)
        return -406;
    char *b = static_cast<char *>(realloc(t->apibuf, static_cast<size_t>(size)));
    if (b == nullptr) {
        /* The old buffer stays; the caller's statement fails. */
        _iqseterr(-406);
        return -406;
    }
    t->apibuf = b;
    t->apibuf_size = static_cast<int32_t>(size);
    return 0;
}

// Tests only whether DBAPICODE is set. The file it names is opened at the first translation, so a
// bad setting shows up there as -1, not here.
void _sqsetdbapi(void)
{
    if (idx_ggetenv("DBAPICODE", ENV_DBAPICODE) != nullptr) {
        _sqdbapi = 1;
        CPVARTODB = _sqVARtoDB;
        CPDBTOVAR = _sqDBtoVAR;
    } else {
        _sqdbapi = 0;
        CPVARTODB = plain_copy;
        CPDBTOVAR = plain_copy;
    }
}

} // extern "C"
