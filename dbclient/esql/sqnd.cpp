/*
 * sqnd.cpp - named SQL descriptors (sqnd.h).
 */
#include "esql/sqnd.h"

#include <stdlib.h>
#include <string.h>

#include "esql/sqhost.h"
#include "esql/sqstate.h"
#include "types/coll.h"
#include "types/dtime.h"
#include "types/rtypes.h"
#include "types/sqltypes.h"
#include "types/tqzvar.h"

// Keeps named descriptors, each a numbered set of entries, and moves single fields of an entry to
// and from host variables. Allocation builds a descriptor in one block and registers it under its
// name, by which the other calls find it. A get converts and delivers the items in the order of
// the request. A set first walks the whole request, then checks type, length and data against each
// other and builds new buffers. Bits in sqlflags record which pointers an entry owns, and
// releasing goes by them. Allocate, deallocate, get and set first clear the last outcome, then
// report through sqlca.
extern "C" int tqz_cl_dealloc(coll_t **coll);

namespace {

constexpr int kDnameChars = 18;   /* characters of desc_name before the marker */
constexpr int kVarcharMax = 255;
// Bit of sqltype for a column that takes no nulls. A get reports it as SQ_DI_NULLABLE and leaves
// it out of SQ_DI_TYPE.
constexpr int kNotNull = 0x100;
// Bits of sqltype that a get hands out together with the base type in the low byte; with the
// type-code map in use they are left out.
constexpr int kTypeFlags = 0x7800;

/* The name's bytes without trailing blanks (0 for none). */
int name_len(const char *name)
{
    if (name == nullptr)
        return 0;
    // The scan stops two bytes past the limit, so a name without a NUL is not followed further,
    // and one that is too long still measures more than SQ_DESC_NAMEMAX and is refused by the
    // callers.
    int n = int(strnlen(name, SQ_DESC_NAMEMAX + 2));
    while (n > 0 && name[n - 1] == ' ')
        --n;
    return n;
}

/* The descriptor of a name already measured. */
SqliDescriptor *find(const char *name, int n)
{
    char key[SQ_DESC_NAMEMAX + 1];
    if (n <= 0 || n > SQ_DESC_NAMEMAX)
        return nullptr;
    // The host's name may end in blanks and not in a NUL at n, so the lookup gets a terminated
    // copy. sqli_desc_alloc and sqli_desc_dealloc build their keys the same way, and all three
    // must agree.
    memcpy(key, name, size_t(n));
    key[n] = '\0';
    return static_cast<SqliDescriptor *>(_iqdlocate(key));
}

// These tests look at the low byte alone, so flag bits do not matter. An unset type of -1 becomes
// 255 there.
bool lvarchar_form(int t) { t &= 0xff; return t == SQLLVARCHAR || t == CLVCHARTYPE || t == CLVCHARPTRTYPE; }
bool char_type(int t)
{
    t &= 0xff;
    return t == SQLCHAR || t == SQLVCHAR || t == SQLNCHAR || t == SQLNVCHAR || t == SQLLVARCHAR;
}
bool dec_type(int t) { t &= 0xff; return t == SQLDECIMAL || t == SQLMONEY; }

/* The X/Open type-code map. */
int map_get(int t)
{
    switch (t) {
    case SQLCHAR: return 1;
    case SQLSMINT: return 5;
    case SQLINT: return 4;
    case SQLFLOAT: return 6;
    case SQLDECIMAL: return 3;
    default: return -1;
    }
}
// The inverse of map_get: SQLSMINT goes out as 5 and 5 comes back as SQLSMINT. A code outside the
// table gives -1, which callers turn into -473.
int map_set(int t)
{
    switch (t) {
    case 1: return SQLCHAR;
    case 3: return SQLDECIMAL;
    case 4: return SQLINT;
    case 5: return SQLSMINT;
    case 6: return SQLFLOAT;
    default: return -1;
    }
}

/* The C form a value of an entry's SQL type is kept in. */
int mem_ctype(int t)
{
    t &= 0xff;
    // Codes from 100 up are kept as they are; only smaller ones go through the SQL-to-C
    // conversion.
    return t >= 100 ? t : rtoctype(t);
}

/* A host value of a numeric item as an int; 0 or the error (recorded). */
int host_int(const SqliDescItem &it, int *out)
{
    int32_t v = 0;
    int r = _sqvar2var(static_cast<char *>(it.host), it.ctype, it.len, reinterpret_cast<char *>(&v), CINTTYPE,
                       int(sizeof v));
    *out = v;
    return r;
}

// The conversion writes in the host variable's own C type, so the same item can be fetched into an
// integer or a string. Its result is the item's error code.
int put_int(const SqliDescItem &it, int value)
{
    int32_t v = value;
    return _sqvar2var(reinterpret_cast<char *>(&v), CINTTYPE, int(sizeof v), static_cast<char *>(it.host), it.ctype,
                      it.len);
}

/* A string item into the host variable: -477 when it had to be cut. */
int put_string(const SqliDescItem &it, const char *s)
{
    if (it.host == nullptr || it.len <= 0)
        return -477;
    size_t n = s != nullptr ? strlen(s) : 0;
    // One byte is held back for the NUL: a 5-byte variable receives "abcd" from "abcdef" and the
    // result is -477, while "abcd" itself fits with 0.
    size_t room = size_t(it.len) - 1;
    size_t k = n < room ? n : room;
    memcpy(it.host, s != nullptr ? s : "", k);
    static_cast<char *>(it.host)[k] = '\0';
    return n > room ? -477 : 0;
}

/* An owned copy of a host string; null with -406 when out of memory. */
char *copy_string(const SqliDescItem &it, int *err)
{
    const char *src = static_cast<const char *>(it.host);
    // A positive len bounds the scan, so a fixed-size array need not hold a NUL; with len 0 the
    // string must be terminated. A null host gives an empty string.
    size_t n = src == nullptr ? 0 : (it.len > 0 ? strnlen(src, size_t(it.len)) : strlen(src));
    char *c = static_cast<char *>(malloc(n + 1));
    if (c == nullptr) {
        *err = -406;
        return nullptr;
    }
    memcpy(c, src != nullptr ? src : "", n);
    c[n] = '\0';
    return c;
}

// Without its bit the pointer is borrowed and is only forgotten. Pointer and bit are cleared
// together, so a second call does nothing.
void free_owned(char *&p, int32_t &flags, int bit)
{
    if (flags & bit)
        free(p);
    p = nullptr;
    flags &= ~bit;
}

/* The effective type of an entry for releasing its data. */
int release_type(const sqlvar &v)
{
    int t = v.sqltype;
    // The order of these tests matters, because one sqltype can carry several flags. The flagged
    // opaque types come first and end as SQLBOOL, which tqz_free_sqldata releases with a plain
    // free; a source type is consulted only when neither earlier test applied.
    int base = t & 0xff;
    if ((base == SQLUDTVAR || base == SQLUDTFIXED) && (t & 0x4000))
        return SQLBOOL;
    if (t & 0x2000)
        return SQLLVARCHAR;
    if ((t & 0x800) && v.sqlsourcetype != 0)
        return v.sqlsourcetype & 0xff;
    return base;
}

/* A zeroed buffer for a value of type and length; 0, or the error. */
int alloc_value(sqlvar &v, int type, int len)
{
    int size = rtypmsize(mem_ctype(type), len);
    // No usable size from the library is acceptable for character types, where the length plus a
    // NUL serves. For other types it means the type or length cannot be stored.
    if (size <= 0) {
        int t = type & 0xff;
        if (t == SQLCHAR || t == SQLNCHAR || t == SQLVCHAR || t == SQLNVCHAR)
            size = len + 1;
        else
            return -486;
    }
    char *b = static_cast<char *>(calloc(1, size_t(size)));
    if (b == nullptr)
        return -406;
    v.sqldata = b;
    v.sqlflags |= SQ_DV_DATA;
    return 0;
}

// A type of -1 marks an entry not yet set, and the indicator starts at -1. ind points into the
// descriptor's own block, so it must not be freed separately.
void entry_init(sqlvar &v, int16_t *ind)
{
    v = sqlvar{};
    v.sqltype = -1;
    v.sqlitype = -1;
    v.sqlind = ind;
    *ind = -1;
}

void entry_release(sqlvar &v)
{
    // The data goes first, while sqltype and sqlsourcetype still tell how it has to be released.
    tqz_free_sqldata(&v);
    free_owned(v.sqlidata, v.sqlflags, SQ_DV_IDATA);
    free_owned(v.sqlname, v.sqlflags, SQ_DV_NAME);
    free_owned(v.sqlownername, v.sqlflags, SQ_DV_OWNER);
    free_owned(v.sqltypename, v.sqlflags, SQ_DV_TYPENAME);
}

void set_dname(char *dname, const char *name, int n)
{
    // A name of 18 or more bytes is shown as its first 18 and a plus sign. This is a display form
    // only; lookups use the full key.
    if (n >= kDnameChars) {
        memcpy(dname, name, kDnameChars);
        dname[kDnameChars] = '+';
        dname[kDnameChars + 1] = '\0';
    } else {
        memcpy(dname, name, size_t(n));
        dname[n] = '\0';
    }
}

// Returns the code that the error state ends with, so callers see the same value in the result and
// in sqlca.
int finish(int err)
{
    _iqseterr(err);
    return sqlca.sqlcode;
}

/* Clears the outcome for a descriptor call; null when the state cannot be had. */
Sqlitcb *begin()
{
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr)
        return nullptr;
    _sqclrca(t);
    t->sqlca_p->sqlerrd[2] = 0;
    return t;
}

/* ---- GET ------------------------------------------------------------------------- */

int get_item(const sqlvar &v, const SqliDescItem &it, int map, bool *data_read, bool *ind_read)
{
    int t = v.sqltype;
    int base = t & 0xff;
    switch (it.item) {
    case SQ_DI_TYPE: {
        // An unset entry reports -1 even under the map, where a set type without a counterpart is
        // an error.
        int out = t == -1 ? -1 : (t & (0xff | kTypeFlags));
        if (map && t != -1) {
            out = map_get(base);
            if (out < 0)
                return -473;
        }
        return put_int(it, out);
    }
    case SQ_DI_LENGTH: {
        int len = v.sqllen;
        // Varying-length values can be stored with sqllen 0, as set_apply does for a host length
        // of 0. The length is then taken from the value itself, four bytes in; memcpy avoids an
        // aligned access.
        if (len == 0 && v.sqldata != nullptr &&
            (base == SQLUDTVAR || base == SQLLVARCHAR || base == CLVCHARTYPE || base == 121 || base == CLVCHARPTRTYPE)) {
            int32_t inner;
            memcpy(&inner, v.sqldata + 4, sizeof inner);
            len = inner;
        }
        return put_int(it, len);
    }
    // Decimal lengths hold the precision in the high byte and the scale in the low one: 2050 is
    // 0x0802, precision 8 and scale 2. Other types report 0.
    case SQ_DI_PRECISION: return put_int(it, dec_type(t) ? (v.sqllen >> 8) & 0xff : 0);
    case SQ_DI_SCALE: return put_int(it, dec_type(t) ? v.sqllen & 0xff : 0);
    case SQ_DI_NULLABLE: return put_int(it, (t & kNotNull) ? 0 : 1);
    case SQ_DI_INDICATOR:
        *ind_read = true;
        return put_int(it, v.sqlind != nullptr ? *v.sqlind : 0);
    case SQ_DI_DATA:
        *data_read = true;
        // A negative indicator outranks whatever bytes are stored: the host variable gets the null
        // of its own type.
        if (v.sqlind != nullptr && *v.sqlind < 0) {
            rsetnull(it.ctype, static_cast<char *>(it.host));
            return 0;
        }
        // With nothing stored the host variable is left untouched and the item still succeeds.
        if (v.sqldata == nullptr || t == -1)
            return 0;
        return _sqvar2var(v.sqldata, mem_ctype(t), v.sqllen, static_cast<char *>(it.host), it.ctype, it.len);
    case SQ_DI_NAME: return put_string(it, v.sqlname);
    case SQ_DI_ILEN: return put_int(it, v.sqlilen);
    case SQ_DI_ITYPE: {
        int out = v.sqlitype;
        if (map && out != -1) {
            out = map_get(out & 0xff);
            if (out < 0)
                return -473;
        }
        return put_int(it, out);
    }
    case SQ_DI_IDATA:
        if (v.sqlidata == nullptr || v.sqlitype == -1)
            return 0;
        return _sqvar2var(v.sqlidata, mem_ctype(v.sqlitype), v.sqlilen, static_cast<char *>(it.host), it.ctype,
                          it.len);
    case SQ_DI_XID: return put_int(it, v.sqlxid);
    case SQ_DI_TYPENAME: return put_string(it, v.sqltypename);
    case SQ_DI_TYPENAMELEN: return put_int(it, v.sqltypelen);
    case SQ_DI_OWNERLEN: return put_int(it, v.sqlownerlen);
    case SQ_DI_OWNER: return put_string(it, v.sqlownername);
    case SQ_DI_SOURCETYPE: return put_int(it, v.sqlsourcetype);
    case SQ_DI_SOURCEID: return put_int(it, v.sqlsourceid);
    default: return -474;
    }
}

/* ---- SET ------------------------------------------------------------------------- */

/* What a SET request gave, gathered before anything is stored. */
struct SetItems {
    // -1 means not given. The has_ flags carry the same fact where the given number could itself
    // be -1.
    int type = -1, len = -1, prec = -1, scale = -1, itype = -1, ilen = -1;
    bool has_type = false, has_len = false, has_ilen = false, has_itype = false, has_ind = false;
    bool has_typenamelen = false, has_ownerlen = false, not_null = false;
    // Both pointers refer into the caller's item list, so they hold only for the duration of the
    // call.
    const SqliDescItem *data = nullptr;
    const SqliDescItem *idata = nullptr;
};

// Gathers type, lengths and data in s, because their meaning depends on each other and the items
// may come in any order. Indicator, identifiers and strings go into the entry at once and stay
// there if a later item fails.
int set_walk(sqlvar &v, const SqliDescItem *items, int map, SetItems &s)
{
    // The list ends at an item whose ctype is 0.
    for (const SqliDescItem *it = items; it->ctype != 0; ++it) {
        int x = 0, err = 0;
        switch (it->item) {
        case SQ_DI_TYPE:
        case SQ_DI_ITYPE:
            if ((err = host_int(*it, &x)) != 0)
                return err;
            if (map) {
                x = map_set(x);
                if (x < 0)
                    return -473;
            }
            if (it->item == SQ_DI_TYPE) {
                s.type = x;
                s.has_type = true;
            } else {
                s.itype = x;
                s.has_itype = true;
            }
            break;
        case SQ_DI_LENGTH:
            if ((err = host_int(*it, &s.len)) != 0)
                return err;
            s.has_len = true;
            break;
        case SQ_DI_PRECISION:
            if ((err = host_int(*it, &s.prec)) != 0)
                return err;
            break;
        case SQ_DI_SCALE:
            if ((err = host_int(*it, &s.scale)) != 0)
                return err;
            break;
        case SQ_DI_ILEN:
            if ((err = host_int(*it, &s.ilen)) != 0)
                return err;
            s.has_ilen = true;
            break;
        case SQ_DI_NULLABLE:
            if ((err = host_int(*it, &x)) != 0)
                return err;
            // Only 0 has an effect; any other value leaves a not-null bit from an earlier set in
            // place.
            if (x == 0)
                s.not_null = true;
            break;
        case SQ_DI_INDICATOR:
            if ((err = host_int(*it, &x)) != 0)
                return err;
            if (v.sqlind != nullptr)
                *v.sqlind = int16_t(x);
            s.has_ind = true;
            break;
        case SQ_DI_XID:
            if ((err = host_int(*it, &x)) != 0)
                return err;
            v.sqlxid = x;
            break;
        case SQ_DI_TYPENAMELEN:
            if ((err = host_int(*it, &x)) != 0)
                return err;
            v.sqltypelen = int16_t(x);
            s.has_typenamelen = true;
            break;
        case SQ_DI_OWNERLEN:
            if ((err = host_int(*it, &x)) != 0)
                return err;
            v.sqlownerlen = int16_t(x);
            s.has_ownerlen = true;
            break;
        case SQ_DI_SOURCETYPE:
            if ((err = host_int(*it, &x)) != 0)
                return err;
            v.sqlsourcetype = int16_t(x);
            break;
        case SQ_DI_SOURCEID:
            if ((err = host_int(*it, &x)) != 0)
                return err;
            v.sqlsourceid = x;
            break;
        case SQ_DI_NAME:
        case SQ_DI_TYPENAME:
        case SQ_DI_OWNER: {
            // The copy is made before the old string is freed, so running out of memory keeps the
            // old one.
            char *c = copy_string(*it, &err);
            if (c == nullptr)
                return err;
            // slot and bit must be chosen by the same tests, or the wrong string would be marked
            // as owned.
            char *&slot = it->item == SQ_DI_NAME ? v.sqlname : it->item == SQ_DI_TYPENAME ? v.sqltypename : v.sqlownername;
            int bit = it->item == SQ_DI_NAME ? SQ_DV_NAME : it->item == SQ_DI_TYPENAME ? SQ_DV_TYPENAME : SQ_DV_OWNER;
            free_owned(slot, v.sqlflags, bit);
            slot = c;
            v.sqlflags |= bit;
            break;
        }
        case SQ_DI_DATA:
            // Only remembered here: the type that decides how to convert it may still follow in
            // the list.
            s.data = it;
            if (it->ctype == CLVCHARPTRTYPE)
                v.sqlflags |= SQ_DV_LVARPTR;
            break;
        case SQ_DI_IDATA:
            s.idata = it;
            break;
        default:
            return -474;
        }
    }
    return 0;
}

/* Steps after the walk: checks, lengths, buffers, the data. */
int set_apply(sqlvar &v, const SetItems &s)
{
    int type = s.has_type ? s.type : (v.sqltype == -1 ? -1 : v.sqltype & 0xff);
    // A character type needs a length from somewhere: this request, an earlier one, or the data
    // given with it.
    if (s.has_type && char_type(s.type) && !s.has_len && v.sqllen <= 0 && s.data == nullptr)
        return -476;
    if (s.has_itype && char_type(s.itype) && !s.has_ilen && v.sqlilen <= 0 && s.idata == nullptr)
        return -476;
    int len = v.sqllen;
    int datalen = -1;
    if (s.has_len) {
        len = s.len;
        if ((type & 0xff) == SQLVCHAR) {
            // A length of 256 is accepted as 255 characters plus a NUL: the entry records 255
            // while the buffer and the conversion use 256. From 257 on it is an error.
            if (len == kVarcharMax + 1) {
                datalen = len;
                len = kVarcharMax;
            } else if (len > kVarcharMax + 1) {
                return -650;
            }
        }
        // An explicit length ends the following of the data's length; later data no longer changes
        // it.
        v.sqlflags &= ~SQ_DV_LENFROMDATA;
    } else if (s.data != nullptr && type != -1 && char_type(type) && (v.sqllen == 0 || (v.sqlflags & SQ_DV_LENFROMDATA))) {
        // A 21-byte string variable gives hl 21 and a length of 20. With len 0 and the text "abc",
        // hl is 4 and the length 3. The flag set below makes the next set with data measure again
        // instead of keeping this length.
        int hl = s.data->len > 0 ? s.data->len
                                 : int(strlen(static_cast<const char *>(s.data->host))) + (s.data->ctype < 200 ? 1 : 0);
        len = s.data->ctype < 200 ? hl - 1 : hl;
        if (len < 0)
            len = 0;
        v.sqlflags |= SQ_DV_LENFROMDATA;
    }
    if (s.has_ilen)
        v.sqlilen = int16_t(s.ilen);
    if (dec_type(type)) {
        int p = (len >> 8) & 0xff, sc = len & 0xff;
        if (s.scale >= 0 || s.prec >= 0) {
            if (s.scale != -1 && s.scale < 0)
                return -366;
            // With a scale alone the precision already in the length stays. With a precision alone
            // the old scale stays and is checked against it.
            if (s.prec < 0) {
                if (s.scale > 32 && s.scale != 255)
                    return -366;
                sc = s.scale;
            } else {
                if (s.prec < 1 || s.prec > 32)
                    return -366;
                int usc = s.scale >= 0 ? s.scale : sc;
                // A scale of 255 is exempt from the comparison with the precision.
                if (usc != 255 && s.prec < usc)
                    return -366;
                p = s.prec;
                sc = usc;
            }
            // Precision 8 and scale 2 give (8 << 8) | 2 = 2050, the form get_item takes apart.
            len = (p << 8) | sc;
        }
    }
    if (type == -1)
        return -478;
    int oldtype = v.sqltype;
    // A not-null mark survives a change of type, and it can be added here but not removed.
    int notnull = (oldtype != -1 ? (oldtype & kNotNull) : 0) | (s.not_null ? kNotNull : 0);
    /* The old value goes under the type it was made for. */
    tqz_free_sqldata(&v);
    v.sqltype = int16_t((type & ~kNotNull) | notnull);
    v.sqllen = len;
    if (s.has_itype)
        v.sqlitype = int16_t(s.itype);
    // Either side can make the value an lvarchar: the entry's type or the C type of the data. Such
    // a value is borrowed from the host, so no buffer is allocated for it.
    bool lvar = lvarchar_form(type) || (s.data != nullptr && lvarchar_form(s.data->ctype));
    if (!lvar && !(type & 0x2000)) {
        int r = alloc_value(v, type, datalen > 0 ? datalen : len);
        if (r != 0)
            return r;
    }
    if (s.has_itype || s.idata != nullptr) {
        free_owned(v.sqlidata, v.sqlflags, SQ_DV_IDATA);
        // Indicator data without any type is kept as a SQLSMINT.
        int it = v.sqlitype != -1 ? v.sqlitype : SQLSMINT;
        int il = v.sqlilen;
        // A character type without a length takes it from the variable, one byte more for the NUL;
        // with no data, one byte is enough.
        if (char_type(it) && il <= 0)
            il = s.idata != nullptr && s.idata->len > 0 ? s.idata->len + 1 : 1;
        int size = rtypmsize(mem_ctype(it), il);
        if (size <= 0)
            size = il + 1;
        char *b = static_cast<char *>(calloc(1, size_t(size)));
        if (b == nullptr)
            return -406;
        v.sqlidata = b;
        v.sqlflags |= SQ_DV_IDATA;
        if (s.idata != nullptr) {
            int r = _sqvar2var(static_cast<char *>(s.idata->host), s.idata->ctype, s.idata->len, b, mem_ctype(it), il);
            if (r != 0)
                return r;
        }
    }
    if (s.data != nullptr) {
        const SqliDescItem &d = *s.data;
        if (lvar) {
            // The entry points at the program's own variable and SQ_DV_DATA stays off, so the
            // variable must outlive its use through the descriptor and is not freed with the
            // entry.
            v.sqldata = static_cast<char *>(d.host);
            if (d.len == 0)
                v.sqllen = 0;
        } else if (d.ctype == CDTIMETYPE || d.ctype == CINVTYPE) {
            /* A DATETIME or INTERVAL given as text, read under the record's qualifier. */
            if ((type & 0xff) == SQLDTIME) {
                // Converted in a local first, so bad text leaves the new buffer zeroed and not
                // half filled. The qualifier is set beforehand because the conversion reads the
                // text by it.
                dtime_t dt{};
                dt.qualifier = d.qual;
                int r = dtcvasc(static_cast<const char *>(d.host), &dt);
                if (r != 0)
                    return r;
                memcpy(v.sqldata, &dt, sizeof dt);
            } else {
                intrvl_t iv{};
                iv.qualifier = d.qual;
                int r = incvasc(static_cast<const char *>(d.host), &iv);
                if (r != 0)
                    return r;
                memcpy(v.sqldata, &iv, sizeof iv);
            }
        } else {
            // The room passed on includes the NUL for character types: a CHAR of 20 gets 21, a
            // VARCHAR given as 256 gets exactly 256.
            int r = _sqvar2var(static_cast<char *>(d.host), d.ctype, d.len, v.sqldata, mem_ctype(type),
                               datalen > 0 ? datalen : (char_type(type) ? len + 1 : len));
            if (r != 0)
                return r;
        }
    }
    // A set that names no indicator makes the value not null; otherwise the -1 from entry_init
    // would hide the new data from a get.
    if (!s.has_ind && v.sqlind != nullptr)
        *v.sqlind = 0;
    // A length given by the program stands, even when it differs from the string; without one it
    // is measured from the name.
    if (!s.has_typenamelen && v.sqltypename != nullptr)
        v.sqltypelen = int16_t(strlen(v.sqltypename));
    if (!s.has_ownerlen && v.sqlownername != nullptr)
        v.sqlownerlen = int16_t(strlen(v.sqlownername));
    return 0;
}

} // namespace

extern "C" {

// A plain lookup that neither clears nor sets the error state; an unusable name simply gives null.
SqliDescriptor *sqli_desc_find(const char *name) { return find(name, name_len(name)); }

int sqli_desc_alloc(const char *name, int count)
{
    if (begin() == nullptr)
        return -1;
    if (count <= 0)
        return finish(-470);
    int n = name_len(name);
    if (n == 0)
        return finish(-471);
    if (n > SQ_DESC_NAMEMAX)
        return finish(-483);
    if (find(name, n) != nullptr)
        return finish(-480);
    // Header, entries and indicators share one zeroed block, in that order, so the two-byte
    // indicators come last and do not upset the alignment of the entries. One free releases all
    // three.
    size_t bytes = sizeof(SqliDescriptor) + size_t(count) * (sizeof(sqlvar) + sizeof(int16_t));
    auto *d = static_cast<SqliDescriptor *>(calloc(1, bytes));
    if (d == nullptr)
        return finish(-406);
    auto *vars = reinterpret_cast<sqlvar *>(d + 1);
    auto *inds = reinterpret_cast<int16_t *>(vars + count);
    char key[SQ_DESC_NAMEMAX + 1];
    memcpy(key, name, size_t(n));
    key[n] = '\0';
    // Registering is the last step that can fail, and until then nothing else refers to the block.
    if (!_iqdadd(key, n, d)) {
        free(d);
        return finish(-406);
    }
    set_dname(d->da.desc_name, name, n);
    d->da.sqld = int16_t(count);
    d->da.sqlvar = vars;
    d->da.desc_occ = 1;
    d->nalloc = count;
    d->inds = inds;
    for (int i = 0; i < count; ++i)
        entry_init(vars[i], &inds[i]);
    return finish(0);
}

int sqli_desc_dealloc(const char *name)
{
    if (begin() == nullptr)
        return -1;
    int n = name_len(name);
    if (n == 0)
        return finish(-471);
    // An overlong name cannot have been registered, so it is reported as not found. The lookup
    // before the removal guarantees that _iqddelete has an entry to return.
    if (n > SQ_DESC_NAMEMAX || find(name, n) == nullptr)
        return finish(-469);
    char key[SQ_DESC_NAMEMAX + 1];
    memcpy(key, name, size_t(n));
    key[n] = '\0';
    auto *d = static_cast<SqliDescriptor *>(_iqddelete(key));
    // Runs over nalloc and not sqld, because a set of the count may have lowered sqld while higher
    // entries still own data.
    for (int i = 0; i < d->nalloc; ++i)
        entry_release(d->da.sqlvar[i]);
    free(d);
    return finish(0);
}

int sqli_desc_get(int, const char *name, int index, SqliDescItem *items, int map)
{
    if (begin() == nullptr)
        return -1;
    SqliDescriptor *d = find(name, name_len(name));
    if (d == nullptr)
        return finish(-469);
    // Index -1 addresses the descriptor itself, and its only item is the count, item code 0.
    if (index == -1) {
        if (items == nullptr || items[0].item != 0)
            return finish(-472);
        SqliDescItem it = items[0];
        int r = put_int(it, d->da.sqld);
        return finish(r);
    }
    // The limit is the allocated number, so entries above the current sqld can still be read.
    if (index < 1 || index > d->nalloc || items == nullptr)
        return finish(-472);
    sqlvar &v = d->da.sqlvar[index - 1];
    bool data_read = false, ind_read = false;
    int err = 0;
    for (const SqliDescItem *it = items; it->item != 0; ++it) {
        err = get_item(v, *it, map, &data_read, &ind_read);
        // Items before the failing one have already reached their host variables and stay there.
        if (err != 0)
            break;
    }
    // A null was fetched and the request did not ask for the indicator, so the program is told by
    // -475. The host variable has been set to null all the same.
    if (err == 0 && data_read && !ind_read && v.sqlind != nullptr && *v.sqlind == -1)
        err = -475;
    return finish(err);
}

int sqli_desc_set(int, const char *name, int index, SqliDescItem *items, int map)
{
    if (begin() == nullptr)
        return -1;
    SqliDescriptor *d = find(name, name_len(name));
    if (d == nullptr)
        return finish(-469);
    if (items == nullptr)
        return finish(-472);
    if (index == -1) {
        if (items[0].item != 0)
            return finish(-472);
        int count = 0;
        if (int r = host_int(items[0], &count); r != 0)
            return finish(r);
        // The count can be lowered and raised again within what was allocated; no entry is
        // released or cleared by it.
        if (count < 1 || count > d->nalloc)
            return finish(-472);
        d->da.sqld = int16_t(count);
        return sqlca.sqlcode;
    }
    if (index < 1 || index > d->nalloc)
        return finish(-472);
    sqlvar &v = d->da.sqlvar[index - 1];
    SetItems s;
    int err = set_walk(v, items, map, s);
    if (err == 0)
        err = set_apply(v, s);
    return finish(err);
}

void tqz_free_sqldata(sqlvar *v)
{
    // Without SQ_DV_DATA the value belongs to someone else, and the pointer is left as it is.
    if (v == nullptr || v->sqldata == nullptr || !(v->sqlflags & SQ_DV_DATA))
        return;
    int t = release_type(*v);
    if (t == SQLLVARCHAR || t == CLVCHARTYPE || t == CLVCHARPTRTYPE || t == SQLUDTVAR) {
        tqz_var_t *var = reinterpret_cast<tqz_var_t *>(v->sqldata);
        sqli_private_var_dealloc(&var);
        free(v->sqldata);
    } else if (t >= SQLSET && t <= SQLCOLLECTION) {
        /* The entry's data is the collection itself; it frees it. */
        coll_t *c = reinterpret_cast<coll_t *>(v->sqldata);
        tqz_cl_dealloc(&c);
    } else if (t == SQLBYTES || t == SQLTEXT) {
        loc_t *l = reinterpret_cast<loc_t *>(v->sqldata);
        // Only a buffer the run time allocated is freed, and it goes before the locator that holds
        // its address.
        if (l->loc_loctype == LOCMEMORY && (l->loc_mflags & 0x1))
            free(l->loc_buffer);
        free(v->sqldata);
    } else {
        free(v->sqldata);
    }
    // Pointer and flag go together, so a repeated call finds nothing to release.
    v->sqldata = nullptr;
    v->sqlflags &= ~SQ_DV_DATA;
}

} // extern "C"
