/*
 * sqrow.cpp - rows into host variables (sqrow.h).
 *
 * _iqupdtargs walks the described columns and the host variables together. Each column
 * is read through a Column view that knows where the row ends: a stored size that does
 * not fit what is left of the row, or a length inside a value that points past it, ends
 * the row with -408 instead of reading beyond the row buffer.
 *
 * Host C int (102) is 4 bytes and C long (103) the platform's long: each is stored in
 * its own width, so an INTEGER reaches either through the direct path without writing
 * past a 4-byte variable.
 */
#include "esql/sqrow.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "base/cvwrap.h"
#include "base/gstr.h"
#include "base/ldst.h"
#include "base/tcb.h"
#include "esql/sqblob.h"
#include "esql/sqconn.h"
#include "esql/sqhost.h"
#include "esql/sqrett.h"
#include "esql/sqval.h"
#include "esql/sqvalpriv.h"
#include "types/decimal.h"
#include "types/dtime.h"
#include "types/int8.h"
#include "types/rtypes.h"
#include "types/tqzvar.h"

namespace {

// Indicators are 16 bits wide and negative values mean null, so a length stored in one is held to
// 32767. A truncated text of 40000 bytes reports 32767 instead of wrapping to a negative number.
constexpr int kTextMax = 32767;

bool is_char_host(int t) { return t == 0 || t == 15 || t == CCHARTYPE || t == CFIXCHARTYPE; }
bool is_lvar_host(int t) { return t == SQLLVARCHAR || t == CLVCHARTYPE || t == CLVCHARPTRTYPE; }
// Covers the SQL codes and the host codes of the extended kinds. LVARCHAR hosts are among them, so
// code that wants the others asks is_lvar_host first.
bool is_ext_host(int t)
{
    return t == 40 || t == 41 || t == 43 || t == 45 || (t >= 119 && t <= 122) || t == 124;
}
bool is_ext_col(int t) { return t == 40 || t == 41 || t == 43 || t == 45; }

/* What one column conversion works on. */
struct Column {
    const uint8_t *p;       /* the value */
    long left;              /* bytes of the row from p on */
    int type;               /* effective column type */
    int len;                /* effective column length */
    // Set for a descriptor's entry, whose length is the text room itself; for ordinary character
    // hosts one byte of the length belongs to the terminator.
    bool desc;              /* the target is a named descriptor's entry */
    bool blank_not_null;
    GlConv *cv;             /* database-to-client converter, null when none or DBAPICODE */
};

/* The host's text copied in with at most t bytes, converted or translated, then
 * blank-filled up to t (fill ' ') or ended; returns the bytes that did not fit
 * (0 when all did). */
int copy_text(const Column &c, const uint8_t *src, int n, char *dst, int t, int fill, int *used)
{
    if (c.cv != nullptr) {
        int cut = 0;
        int got = gcv_tuple(c.cv, reinterpret_cast<const char *>(src), n, dst, t, &cut, fill);
        *used = got < 0 ? 0 : got;
        return got < 0 ? -1 : cut;
    }
    // Without a converter the cut is plain arithmetic: 12 bytes into a room of 10 copy 10 and
    // return 2.
    int k = n > t ? t : n;
    if (_sqdbapi && k > 0) {
        // The translation goes through a scratch buffer with a byte to spare, and exactly k bytes
        // reach dst. A fixed character host has no byte after its room, so nothing may be written
        // there.
        char *tmp = static_cast<char *>(malloc(size_t(k) + 1));
        if (tmp == nullptr) {
            _iqseterr(-406);
            return -1;
        }
        CPDBTOVAR(reinterpret_cast<const char *>(src), tmp, k);
        memcpy(dst, tmp, size_t(k));
        free(tmp);
    } else if (k > 0) {
        memcpy(dst, src, size_t(k));
    }
    // Padding is needed only on this path; gcv_tuple has already filled the rest when a converter
    // was used. With a fill character the used length is the whole room.
    if (fill != 0 && k < t)
        memset(dst + k, fill, size_t(t - k));
    *used = fill != 0 ? t : k;
    return n > t ? n - t : 0;
}

/* CHAR into a character host. */
int char_copy(const Column &c, sqlvar *h, int htype, bool null, int16_t *ind)
{
    char *d = h->sqldata;
    if (null) {
        d[0] = '\0';
        *ind = -1;
        return 0;
    }
    bool fixed = htype == CFIXCHARTYPE;
    int t = h->sqllen - (c.desc || fixed ? 0 : 1);
    // One byte holds nothing but the terminator. This has to come before the t <= 0 test, which
    // would otherwise take the resulting room of 0 for a missing length and copy the whole column.
    if (!c.desc && !fixed && h->sqllen == 1) {
        d[0] = '\0';
        *ind = int16_t(std::min(c.len, kTextMax));
        return 0;
    }
    // No usable host length: the column's own length is taken, and the buffer must be large enough
    // for it.
    if (t <= 0)
        t = c.len;
    int used = 0;
    int cut = copy_text(c, c.p, c.len, d, t, ' ', &used);
    if (cut < 0)
        return -1;
    // The indicator reports the full column length, not the number of bytes lost: CHAR(20) into
    // char[11] cuts 10 bytes and sets 20.
    if (cut > 0)
        *ind = int16_t(std::min(c.len, kTextMax));
    if (fixed)
        return 0;
    // The string is ended at the length tqz_byleng reports, but at least one byte is kept. A value
    // that is present thus never looks like the empty string stored for a null.
    if (htype == CSTRINGTYPE && c.blank_not_null) {
        t = tqz_byleng(d, t);
        if (t < 1)
            t = 1;
    }
    d[t] = '\0';
    return 0;
}

/* VARCHAR (length byte L, then the bytes) into a character host. */
int varchar_copy(const Column &c, sqlvar *h, int htype, int L, bool null, int16_t *ind)
{
    char *d = h->sqldata;
    if (null) {
        d[0] = '\0';
        *ind = -1;
        return 0;
    }
    int t = c.desc ? h->sqllen : h->sqllen - 1;
    // Without a host length the room is the column's maximum, which is the low byte of its length
    // word.
    if (h->sqllen <= 0)
        t = c.len & 0xff;
    int used = 0;
    int cut = copy_text(c, c.p + 1, L, d, t, 0, &used);
    if (cut < 0)
        return -1;
    if (cut > 0) {
        *ind = int16_t(L);
        // A converter may stop short of the room when the next character does not fit whole, so
        // the string ends after what it wrote. A plain copy that was cut has filled all t bytes.
        t = c.cv != nullptr ? used : t;
    } else {
        t = used;
    }
    if (htype == CSTRINGTYPE && c.blank_not_null) {
        t = tqz_byleng(d, t);
        if (t < 1)
            t = 1;
    }
    d[t] = '\0';
    return 0;
}

/* A value of the flag-byte form (flag, int32 n, bytes) into a host of the extended
 * kinds or a character buffer. */
int ext_copy(const Column &c, sqlvar *h, int htype, bool null, int n, Sqlitcb *tcb,
             int16_t *ind)
{
    const uint8_t *src = c.p + 5;
    bool lvar = is_lvar_host(htype);
    if (htype == 40 || htype == CVARBINTYPE || htype == CLVCHARPTRTYPE ||
        (lvar && (h->sqlflags & 0x80))) {
        tqz_var_t *v = reinterpret_cast<tqz_var_t *>(h->sqldata);
        if (null) {
            // For a null the flag and the indicator change; the record's data, length and size
            // stay as they were.
            v->flags |= TQZ_VAR_ISNULL;
            *ind = -1;
            return 0;
        }
        v->flags &= ~TQZ_VAR_ISNULL;
        // A character record also holds a terminator, and its length counts it: a 5-byte value
        // needs 6 bytes and sets length 6, while a binary one sets 5.
        int need = n + (lvar ? 1 : 0);
        if (v->size < need || v->data == nullptr) {
            // A buffer may be replaced only in a record marked TQZ_VAR_ALLOC. In other records the
            // memory belongs to the program, so one that is too small is an error.
            if (!(v->flags & TQZ_VAR_ALLOC)) {
                _iqseterr(-1821);
                return -1;
            }
            free(v->data);
            v->data = static_cast<char *>(malloc(size_t(need > 0 ? need : 1)));
            if (v->data == nullptr) {
                // The old buffer is already freed and data is null, so length and size must go to
                // 0 or the record would claim room it does not have.
                v->length = v->size = 0;
                _iqseterr(-406);
                return -1;
            }
            v->size = need;
        }
        if (n > 0)
            memcpy(v->data, src, size_t(n));
        if (lvar)
            v->data[n] = '\0';
        v->length = need;
        if (n == 0)
            v->flags |= TQZ_VAR_ISNULL;
        return 0;
    }
    if (htype == 41 || htype == CFIXBINTYPE) {
        if (null) {
            *ind = -1;
            return 0;
        }
        // Binary values are not cut: a buffer smaller than the value ends the row with -1821.
        if (h->sqllen < n) {
            _iqseterr(-1821);
            return -1;
        }
        memcpy(h->sqldata, src, size_t(n));
        return 0;
    }
    if (htype == 45 || htype == CBOOLTYPE) {
        // A null boolean is stored as 0xff and a value without bytes as 0, so the host byte
        // distinguishes null from false even without an indicator.
        h->sqldata[0] = char(null ? 0xff : n > 0 ? src[0] : 0);
        if (null)
            *ind = -1;
        return 0;
    }
    /* A character buffer. */
    int b = n;
    // Converted text can be longer than the stored text, so the space is taken from the
    // converter's estimate and not from n.
    if (c.cv != nullptr)
        b = gcv_lenonly(c.cv, n);
    if (tcb->lvar_alloc) {
        char *grown = static_cast<char *>(realloc(h->sqldata, size_t(b) + 1));
        // realloc's result goes into a separate pointer first, so that h->sqldata still points to
        // the old block if the call fails.
        if (grown == nullptr) {
            _iqseterr(-406);
            return -1;
        }
        h->sqldata = grown;
        h->sqllen = b + 1;
    } else {
        b = h->sqllen - 1;
    }
    // A host length of 0 leaves no room even for a terminator. Nothing is written to the buffer;
    // the indicator alone reports the null or the value's length.
    if (b < 0) {
        if (null)
            *ind = -1;
        else if (n > 0)
            *ind = int16_t(std::min(n, kTextMax));
        return 0;
    }
    // Clears the text room and the terminator's byte, so a null leaves an empty string and a short
    // value is followed by zeros.
    memset(h->sqldata, 0, size_t(b) + 1);
    if (null) {
        *ind = -1;
        return 0;
    }
    if (c.cv != nullptr) {
        int cut = 0;
        int got = gcv_tuple(c.cv, reinterpret_cast<const char *>(src), n, h->sqldata, b, &cut, 0);
        if (got < 0)
            return -1;
        if (cut)
            *ind = int16_t(std::min(n, kTextMax));
        if (tcb->lvar_alloc)
            h->sqllen = int32_t(strlen(h->sqldata));
        return 0;
    }
    int k = n;
    // With a 50-byte value and a host length of 21, b is 20: 20 bytes are copied, the indicator
    // becomes 50 and the terminator goes to position 20.
    if (b < n) {
        *ind = int16_t(std::min(n, kTextMax));
        k = b;
    }
    memcpy(h->sqldata, src, size_t(k));
    h->sqldata[k] = '\0';
    return 0;
}

/* The general path: the stored value into a cell, the cell into the host. */
int general(const Column &c, sqlvar *h, int16_t *ind, int *stored)
{
    rval_t cell;
    memset(&cell, 0, sizeof cell);
    if (int rc = rdataval(reinterpret_cast<const char *>(c.p), c.type, c.len, &cell)) {
        _iqseterr(rc);
        return -1;
    }
    int t = c.type & 0xff;
    bool text = t == SQLCHAR || t == SQLVCHAR || t == SQLNCHAR || t == SQLNVCHAR;
    // With pad_varchar the row holds only the value, so its size is the length plus the length
    // byte; a null takes 2 bytes. This must be done before the conversion below changes the cell's
    // length.
    if ((t == SQLVCHAR || t == SQLNVCHAR) && sqli_convenv.pad_varchar)
        *stored = (cell.indicator < 0 ? 1 : cell.value.str.length) + 1;
    char *conv = nullptr;
    if (text && c.cv != nullptr && cell.indicator >= 0 && cell.value.str.length > 0) {
        int size = gcv_lenonly(c.cv, cell.value.str.length) + 1;
        conv = static_cast<char *>(malloc(size_t(size)));
        if (conv == nullptr) {
            _iqseterr(-406);
            return -1;
        }
        int got = gcv_tuple(c.cv, cell.value.str.text, cell.value.str.length, conv, size - 1,
                            nullptr, 0);
        if (got < 0) {
            free(conv);
            return -1;
        }
        // The cell now points into conv, so conv can be freed only after _sqvalhost has stored the
        // value.
        cell.value.str.text = conv;
        cell.value.str.length = got;
    }
    // The host variable carries a plain host code only for the duration of the call; the original
    // word is put back before the result is tested, so an error leaves it intact as well.
    int16_t code = h->sqltype;
    h->sqltype = int16_t(sqv::host_code(code));
    int rc = _sqvalhost(&cell, h, ind);
    h->sqltype = code;
    free(conv);
    // -1207 does not end the row: the column counts as stored, with whatever indicator _sqvalhost
    // left.
    if (rc != 0 && rc != -1207) {
        _iqseterr(rc);
        return -1;
    }
    return 0;
}

/* The bytes a value of a fixed-size type occupies whatever length the column names. */
int fixed_size(int type)
{
    switch (type) {
    case SQLSMINT: return 2;
    case SQLINT:
    case SQLSERIAL:
    case SQLDATE:
    case SQLSMFLOAT: return 4;
    case SQLFLOAT:
    case SQLBIGINT:
    case SQLBIGSERIAL: return 8;
    case SQLINT8:
    case SQLSERIAL8:
    case SQLREFSER8: return 10;
    case SQLBYTES:
    case SQLTEXT: return 56;
    default: return 0;
    }
}

/* Whether a described column is a plain built-in one. */
bool builtin_col(const dbfd &d)
{
    return (sqv::builtin(d.type) || d.type == 51) && !(d.cflags & SQ_COL_DISTINCT);
}

/* Records the truncation warning. */
void truncated(Sqlitcb *tcb)
{
    tcb->sqlca_p->sqlwarn.sqlwarn0 = 'W';
    tcb->sqlca_p->sqlwarn.sqlwarn1 = 'W';
    _sqfeWARN(SQ_WARN_TRUNC);
}

/* One column into one host variable; false ends the row. */
bool one_column(SqliCursor *e, int i, sqlvar *h, const uint8_t *&p, const uint8_t *end,
                int options, Sqlitcb *tcb)
{
    const dbfd &d = e->cols[i];
    SqliConnection *conn = tcb->curconn;
    int htype = h->sqltype & 0xff;
    int ctype = d.type, clen = d.len;
    bool blob = ctype == SQLBYTES || ctype == SQLTEXT;

    // The descriptor is stepped over so the next column is found; the host variable and its
    // indicator are not touched.
    if (blob && (options & SQ_UPD_NOBLOBS)) {
        p += 56;
        return true;
    }
    if (is_lvar_host(htype)) {
        if (htype == CLVCHARPTRTYPE)
            h->sqlflags |= 0x80;
        // Applies to an entry without a buffer whose length is 0, or positive while long_lvarchar
        // is on. Setting lvar_alloc here affects this column alone, since _iqupdtargs restores it
        // after each one.
        if (h->sqldata == nullptr && (options & SQ_UPD_DESCRIPTOR) &&
            (h->sqllen == 0 || (h->sqllen > 0 && sqli_convenv.long_lvarchar))) {
            /* A descriptor's LVARCHAR entry gets its buffer from the run time. */
            tcb->lvar_alloc = 1;
            h->sqlflags |= 0x80;
            // Two kinds of buffer are possible. A non-built-in column or a pointer host gets a
            // tqz_var_t that ext_copy may grow. Otherwise flag 0x80 is taken back and a plain
            // character buffer is allocated further down, once the width is known.
            if (!builtin_col(d) || htype == CLVCHARPTRTYPE) {
                tqz_var_t *rec = nullptr;
                if (sqli_private_var_init(&rec) != 0 || rec == nullptr) {
                    _iqseterr(-406);
                    return false;
                }
                rec->flags |= TQZ_VAR_ALLOC;
                h->sqlflags |= 0x1;
                h->sqldata = reinterpret_cast<char *>(rec);
            } else {
                h->sqlflags &= ~0x80;
            }
        }
        // A null pointer is acceptable only while the run time allocates; otherwise the program
        // has given no place for the value.
        if (h->sqldata == nullptr && !tcb->lvar_alloc) {
            _iqseterr(-402);
            return false;
        }
    } else if (h->sqldata == nullptr) {
        _iqseterr(-402);
        return false;
    }
    // Moves the host to its next array element before storing. The pointer in the variable itself
    // changes, so successive calls walk through the array: a character host of length 21 advances
    // 21 bytes each time.
    if ((options & SQ_UPD_ARRAYNEXT) && !blob) {
        int step = afrtypmsize(h->sqltype, h->sqllen);
        if (step < 1) {
            _iqseterr(-486);
            return false;
        }
        h->sqldata += step;
        // The indicator has to advance with its value. sqlind takes precedence over sqlidata, in
        // the same order as when the indicator is stored at the end.
        if (h->sqlind != nullptr) {
            ++h->sqlind;
        } else if (h->sqlidata != nullptr) {
            int istep = afrtypmsize(h->sqlitype, h->sqlilen);
            if (istep < 1) {
                _iqseterr(-486);
                return false;
            }
            h->sqlidata += istep;
        }
    }

    int16_t ind = 0;
    int hsql = rtosqltype(htype);
    bool ext = is_ext_host(htype) || is_ext_col(ctype);

    /* Return types: the type the server was asked for must be the host's. */
    if ((e->flags & 0x2000) && e->rettypes != nullptr && i < e->nrettypes && ext) {
        sqlvar *rt = &e->rettypes[i];
        int16_t word = 0;
        _sqstype(h->sqltype, h->sqldata, &word, 0, h->sqlxid, tcb);
        if (rt->sqlitype == 1) {
            if (chkrettype(h, rt, word) != 0)
                return false;
            // These hosts have no fixed length to compare: the buffer is allocated as needed, or
            // the value is a blob.
            bool exempt = (is_lvar_host(htype) && tcb->lvar_alloc) || hsql == SQLBYTES ||
                          hsql == SQLTEXT ||
                          (htype == CVARBINTYPE && h->sqldata != nullptr &&
                           (reinterpret_cast<tqz_var_t *>(h->sqldata)->flags & TQZ_VAR_ALLOC));
            bool vc = hsql == SQLVCHAR || hsql == SQLNVCHAR;
            // Lengths must be equal, with two allowances that mirror what _sqs_rettype did: a
            // VARCHAR host over 255 was requested as 255, and a host marked 0x100 was requested
            // one byte shorter, so 21 matches 20.
            if (!exempt && h->sqllen != rt->sqllen && !(vc && h->sqllen > 255 && rt->sqllen == 255) &&
                !((rt->sqlflags & 0x100) && h->sqllen == rt->sqllen + 1)) {
                _iqseterr(-1820);
                return false;
            }
        } else if (hsql == 40 || hsql == 41 || hsql == 45) {
            _iqseterr(-1820);
            return false;
        }
    }

    /* A collection or ROW the server sent as text for a character host. */
    if (ctype >= SQLSET && ctype <= SQLCOLLECTION &&
        (hsql == SQLCHAR || hsql == SQLVCHAR || hsql == SQLNCHAR || hsql == SQLNVCHAR)) {
        int word = 0;
        getfieldsize(0, 0, hsql, h->sqllen, h->sqllen, 0, &word);
        ctype = hsql;
        clen = word - ((h->sqlflags & 0x100) ? 1 : 0);
    }

    int eff_host = htype;
    if (ext) {
        if (hsql == 40 || hsql == 41 || hsql == 45) {
            /* Read in the column's own form. */
        } else if (is_lvar_host(htype) && builtin_col(d) && htype != CLVCHARPTRTYPE) {
            // The buffer must hold the column's widest printed form and a terminator before
            // char_copy writes to it. realloc also serves as the first allocation when sqldata is
            // still null.
            if (tcb->lvar_alloc) {
                int want = rtypwidth(ctype, clen) + 1;
                if (want > h->sqllen || h->sqldata == nullptr) {
                    char *grown = static_cast<char *>(realloc(h->sqldata, size_t(want)));
                    if (grown == nullptr) {
                        _iqseterr(-406);
                        return false;
                    }
                    h->sqldata = grown;
                    h->sqllen = want;
                }
            }
            // The switch below then treats the LVARCHAR host as an ordinary character buffer of
            // sqllen bytes.
            eff_host = CCHARTYPE;
        } else if (is_lvar_host(htype)) {
            // A column that is not built in is read in the flag-byte form, flag, length and bytes,
            // whatever type its description names.
            if (!builtin_col(d))
                ctype = SQLLVARCHAR;
        } else if (ctype == SQLLVARCHAR) {
            /* A CHAR of the length the value carries, below. */
        } else if (is_ext_col(ctype)) {
            // An extended column going to an ordinary host is read as the host's type, so both
            // type and length come from the host and not from the description.
            ctype = hsql;
            int word = 0;
            getfieldsize(0, 0, hsql, h->sqllen, h->sqllen, 0, &word);
            clen = word;
        }
    }

    // Built after the type choices above, so that the copy functions see the effective type and
    // length. left is the limit that every later bounds check uses.
    Column c{p, long(end - p), ctype, clen, (options & SQ_UPD_DESCRIPTOR) != 0,
             (tcb->flags & SQ_F_BLANKNOTNULL) != 0,
             _sqdbapi ? nullptr : sqv::converter(false)};
    // This is 0 for the flag-byte types; their size is known only after the length inside the
    // value has been read.
    int stored = gettupsize(ctype, clen);
    // Records -408 when the need is negative or exceeds what is left of the row. A negative column
    // length is refused for every type.
    auto fits = [&](long need) {
        if (need < 0 || need > c.left || clen < 0) {
            _iqseterr(-408);
            return false;
        }
        return true;
    };
    // An INTEGER column described with length 2 still needs 4 bytes, because ldlong reads that
    // many. Taking the larger size keeps that read inside the row.
    if (!fits(stored < 0 ? -1 : std::max(stored, fixed_size(ctype))))
        return false;

    int rc = 0;
    switch (ctype) {
    case SQLCHAR:
    case SQLNCHAR:
        if (is_char_host(eff_host) || (eff_host == CSTRINGTYPE && c.blank_not_null))
            rc = char_copy(c, h, eff_host, clen > 0 && c.p[0] == 0, &ind);
        else
            rc = general(c, h, &ind, &stored);
        break;
    case SQLVCHAR:
    case SQLNVCHAR: {
        // Reading the length byte is covered by the check above, since a VARCHAR's size is at
        // least 1.
        int L = c.p[0];
        // With pad_varchar the row carries just the value, otherwise the full column width: 5
        // bytes in a VARCHAR(20) occupy 6 bytes in the first case and 21 in the second.
        if (sqli_convenv.pad_varchar)
            stored = L + 1;
        else if (L > (clen & 0xff))
            L = clen & 0xff; /* a length byte past the column keeps to the column */
        // Has to precede the null test, which reads the byte after the length. A null is stored as
        // length 1 followed by a zero byte.
        if (!fits(long(L) + 1))
            return false;
        bool null = L == 1 && c.p[1] == 0;
        if (eff_host == SQLVCHAR || eff_host == CVCHARTYPE || eff_host == SQLNVCHAR ||
            (eff_host == CSTRINGTYPE && c.blank_not_null)) {
            rc = varchar_copy(c, h, eff_host, L, null, &ind);
        } else if (L != c.p[0]) {
            /* The value library reads the length byte itself: give it the kept one. */
            std::string kept(reinterpret_cast<const char *>(c.p), size_t(L) + 1);
            kept[0] = char(L);
            Column cc = c;
            cc.p = reinterpret_cast<const uint8_t *>(kept.data());
            cc.left = L + 1;
            int ignore = 0;
            rc = general(cc, h, &ind, &ignore);
        } else {
            rc = general(c, h, &ind, &stored);
        }
        break;
    }
    case SQLSMINT:
        if (eff_host == SQLSMINT || eff_host == CSHORTTYPE) {
            // The value arrives high byte first: 0x01 0x02 is 258. The smallest 16-bit value
            // stands for null, and memcpy stores it without requiring an aligned host.
            int16_t v = int16_t(c.p[0] << 8 | c.p[1]);
            memcpy(h->sqldata, &v, sizeof v);
            ind = v == INT16_MIN ? -1 : 0;
        } else {
            rc = general(c, h, &ind, &stored);
        }
        break;
    case SQLINT:
    case SQLSERIAL:
    case SQLDATE: {
        // Decoded before the host is examined, since both direct branches use it; the general path
        // reads the row bytes again itself.
        int32_t v = ldlong(c.p);
        if (eff_host == ctype || eff_host == CINTTYPE || eff_host == CDATETYPE) {
            memcpy(h->sqldata, &v, sizeof v);
            ind = v == INT32_MIN ? -1 : 0;
        } else if (eff_host == CLONGTYPE) {
            // A long host takes 0x80000000 as its null. Where long has 64 bits this is +2147483648
            // and not the sign-extended minimum; other values are widened with their sign.
            long lv = v == INT32_MIN ? long(0x80000000L) : long(v);
            memcpy(h->sqldata, &lv, sizeof lv);
            ind = v == INT32_MIN ? -1 : 0;
        } else {
            rc = general(c, h, &ind, &stored);
        }
        break;
    }
    case SQLINT8:
    case SQLSERIAL8:
        if (eff_host == ctype || eff_host == CINT8TYPE) {
            tqz_int8_t v;
            ldint8(reinterpret_cast<const char *>(c.p), &v);
            memcpy(h->sqldata, &v, sizeof v);
            // In an INT8 the null is carried by a sign of 0, not by a special number.
            ind = v.sign == 0 ? -1 : 0;
        } else {
            rc = general(c, h, &ind, &stored);
        }
        break;
    case SQLBIGINT:
    case SQLBIGSERIAL:
        if (eff_host == ctype || eff_host == CBIGINTTYPE) {
            int64_t v;
            ldbigint(&v, reinterpret_cast<const char *>(c.p));
            memcpy(h->sqldata, &v, sizeof v);
            ind = v == INT64_MIN ? -1 : 0;
        } else {
            rc = general(c, h, &ind, &stored);
        }
        break;
    case SQLSMFLOAT:
        if (eff_host == SQLSMFLOAT || eff_host == CFLOATTYPE) {
            float v = network_ldfltnull(c.p, &ind, conn->buf.float_type);
            memcpy(h->sqldata, &v, sizeof v);
            // Any nonzero null mark becomes -1, because a positive indicator would be taken for a
            // truncated text below.
            ind = ind != 0 ? -1 : 0;
        } else {
            rc = general(c, h, &ind, &stored);
        }
        break;
    case SQLFLOAT:
        if (eff_host == SQLFLOAT || eff_host == CDOUBLETYPE) {
            double v = network_lddblnull(c.p, &ind, conn->buf.float_type);
            memcpy(h->sqldata, &v, sizeof v);
            ind = ind != 0 ? -1 : 0;
        } else {
            rc = general(c, h, &ind, &stored);
        }
        break;
    case SQLDECIMAL:
    case SQLMONEY:
        // The direct copy requires the host to name the same precision and scale as the column;
        // otherwise the general path converts.
        if ((eff_host == ctype || eff_host == CDECIMALTYPE || eff_host == CMONEYTYPE) &&
            h->sqllen == clen) {
            dec_t v;
            lddecimal(c.p, stored, &v);
            memcpy(h->sqldata, &v, sizeof v);
            ind = v.sign == -1 ? -1 : 0;
        } else {
            rc = general(c, h, &ind, &stored);
        }
        break;
    case SQLBYTES:
    case SQLTEXT:
        // Blob columns accept blob, locator and file hosts; there is no conversion to the others.
        if (!(hsql == SQLBYTES || hsql == SQLTEXT || htype == CLOCATORTYPE || htype == CFILETYPE)) {
            _iqseterr(-608);
            return false;
        }
        {
            int bind = 0;
            int r = htype == CFILETYPE
                        ? _sqg_fblob(c.p, 56, h->sqldata, h->sqllen, &bind, ctype, tcb, e)
                        : _sqg_blob(c.p, ctype, 56, reinterpret_cast<loc_t *>(h->sqldata),
                                    &bind, tcb, e);
            if (r != 0)
                return false;
            ind = int16_t(bind);
        }
        // The row holds the 56-byte descriptor whatever the blob's size, so p moves on by that
        // amount.
        stored = 56;
        break;
    case SQLSET:
    case SQLMULTISET:
    case SQLLIST:
    case SQLROW:
    case SQLCOLLECTION: {
        // A ROW needs a ROW host, while the collection kinds accept one another here: a LIST
        // column may go to a SET or generic collection host.
        bool ok = ctype == SQLROW ? (hsql == SQLROW || htype == CROWTYPE)
                                  : (hsql == SQLSET || hsql == SQLMULTISET || hsql == SQLLIST ||
                                     hsql == SQLCOLLECTION || htype == CCOLLTYPE);
        if (!ok) {
            _iqseterr(-1818);
            return false;
        }
        // Two checks are needed: 4 bytes before the length can be read, then the length plus those
        // 4. With n = 100 the value takes 104 bytes.
        if (!fits(4))
            return false;
        int32_t n = ldlong(c.p);
        if (!fits(n < 0 ? -1 : long(n) + 4))
            return false;
        coll_t *coll = reinterpret_cast<coll_t *>(h->sqldata);
        int err = ldcollection_n(reinterpret_cast<const char *>(c.p), int(c.left), coll, 1,
                                 (conn->caps[1] & 0x20) ? 1 : 0, 0, nullptr);
        if (err < 0) {
            _iqseterr(err);
            return false;
        }
        ind = (coll->cl_flags & COLL_ISNULL) ? -1 : 0;
        stored = n + 4;
        break;
    }
    case 40:
    case 41:
    case SQLLVARCHAR:
    case SQLBOOL: {
        // The head is a flag byte and a 4-byte length, so 5 bytes must be there before n is read.
        // With n = 12 the value takes 17 bytes.
        if (!fits(5))
            return false;
        bool null = c.p[0] & 0x1;
        int32_t n = ldlong(c.p + 1);
        if (!fits(n < 0 ? -1 : long(n) + 5))
            return false;
        stored = n + 5;
        // An LVARCHAR for an ordinary host skips the head and goes on as a CHAR of n bytes, which
        // brings the blank-filling and conversions of that type.
        if (ctype == SQLLVARCHAR && !is_lvar_host(eff_host) && !is_ext_host(eff_host)) {
            /* A CHAR of the value's own length. */
            Column cc = c;
            cc.p = c.p + 5;
            cc.left = n;
            cc.type = SQLCHAR;
            cc.len = n;
            // The null comes from the flag byte in this form, so char_copy is later called with
            // null false even if the text begins with a zero byte. Hosts that are not strings get
            // the indicator alone.
            if (null) {
                ind = -1;
                if (is_char_host(eff_host) || eff_host == CSTRINGTYPE || eff_host == CVCHARTYPE)
                    h->sqldata[0] = '\0';
            } else if (is_char_host(eff_host) || (eff_host == CSTRINGTYPE && c.blank_not_null)) {
                rc = char_copy(cc, h, eff_host, false, &ind);
            } else {
                int ignore = 0;
                rc = general(cc, h, &ind, &ignore);
            }
        } else {
            rc = ext_copy(c, h, eff_host, null, n, tcb, &ind);
        }
        break;
    }
    default:
        rc = general(c, h, &ind, &stored);
        break;
    }
    if (rc != 0)
        return false;
    // Advances by the size in the row, not by what was copied, so a truncated value does not shift
    // the columns after it.
    p += stored;

    // A positive indicator is the length of a value that did not fit; 0 and -1 raise no warning.
    if (ind > 0)
        truncated(tcb);
    // A null without an indicator variable records -467 only when that check was requested, and
    // the value still counts as stored.
    if (h->sqlind != nullptr)
        *h->sqlind = ind;
    else if (h->sqlidata != nullptr)
        _sqindhost(ind, h->sqlitype, h->sqlidata, h->sqlilen);
    else if ((options & SQ_UPD_INDCHECK) && ind < 0)
        _iqseterr(-467);
    return true;
}

} // namespace

extern "C" {

// Gives the bytes a value occupies in the row. For the flag-byte types it returns 0, meaning the
// size must be read from the value.
int gettupsize(int type, int length)
{
    switch (type & 0xff) {
    case SQLDECIMAL:
    case SQLMONEY:
    case SQLDTIME:
    case SQLINTERVAL:
        // The high byte of the length is the number of digits, the low byte the scale.
        // DECIMAL(16,2) is 0x1002: (0 + 16 + 3) >> 1 is 9 bytes. An odd scale adds one before
        // halving, so 0x0501 gives 4.
        return ((length & 1) + ((length >> 8) & 0xff) + 3) >> 1;
    case SQLVCHAR:
    case SQLNVCHAR:
        return (length & 0xff) + 1;
    case 40:
    case 41:
    case SQLLVARCHAR:
    case SQLBOOL:
        return 0;
    default:
        return length;
    }
}

// Gives the distance between array elements. For character and file hosts this is the declared
// length exactly; the other types use rtypmsize.
int afrtypmsize(int type, int length)
{
    switch (type & 0xff) {
    case SQLCHAR:
    case SQLVCHAR:
    case SQLNCHAR:
    case SQLNVCHAR:
    case CCHARTYPE:
    case CSTRINGTYPE:
    case CVCHARTYPE:
    case CFILETYPE:
        return length;
    default:
        return rtypmsize(type, length);
    }
}

// Converts into at most dstsize bytes and returns the bytes written, or -1 with an error recorded.
// cut receives the source bytes left over. A result that fills dst completely has no terminator,
// so callers that need one keep a spare byte.
int gcv_tuple(GlConv *cv, const char *src, int srclen, char *dst, int dstsize, int *cut,
              int fill)
{
    if (cut != nullptr)
        *cut = 0;
    // With no room the converter is not called and the whole source counts as cut.
    if (dstsize <= 0) {
        if (cut != nullptr && srclen > 0)
            *cut = std::min(srclen, kTextMax);
        return 0;
    }
    int in = srclen;
    int wascut = 0;
    int got = srclen > 0 ? gcv_extbuf(cv, src, &in, dst, dstsize, &wascut) : 0;
    if (got < 0) {
        int err = get_glserror();
        _iqseterr(err == -23103 || err == -23112 ? -23103 : -23113);
        return -1;
    }
    // Without a converter the copied length is computed here from the two sizes.
    if (cv == nullptr && srclen > 0)
        got = std::min(srclen, dstsize);
    if (wascut) {
        // With a converter the remainder is read from in, which gcv_extbuf updates. A cut that
        // leaves nothing over is contradictory and is reported as a conversion error.
        int rest = cv == nullptr ? srclen - dstsize : in;
        if (rest <= 0) {
            _iqseterr(-23103);
            return -1;
        }
        if (cut != nullptr)
            *cut = std::min(rest, kTextMax);
    }
    // The remaining space is filled, or a single NUL is set when no fill is wanted.
    if (got < dstsize) {
        if (fill != 0)
            memset(dst + got, fill, size_t(dstsize - got));
        else
            dst[got] = '\0';
    }
    return got;
}

// Settles the type first and then allocates a zeroed buffer for it, which the caller owns. Bit
// 0x4000 on type 40 or 41 is tried first, then 0x2000, then 0x800, which counts only with a base
// type. Errors are returned without being recorded, and *result is then unchanged.
int _sqadjustbuf(char **result, int typeword, int length, int basetype)
{
    int low = typeword & 0xff, type;
    if ((typeword & 0x4000) && (low == 40 || low == 41))
        type = SQLBOOL;
    else if (typeword & 0x2000)
        type = SQLLVARCHAR;
    else if ((typeword & 0x800) && basetype != 0)
        type = basetype;
    else
        type = low;
    // These hosts get an empty record instead of a data buffer. TQZ_VAR_ALLOC lets ext_copy
    // allocate the data when a value arrives.
    if (type == 40 || type == CVARBINTYPE) {
        tqz_var_t *v = static_cast<tqz_var_t *>(calloc(1, sizeof(tqz_var_t)));
        if (v == nullptr)
            return -406;
        v->flags = TQZ_VAR_ALLOC;
        *result = reinterpret_cast<char *>(v);
        return 0;
    }
    int size = rtypmsize(type, length);
    if (size <= 0)
        return -486;
    char *p = static_cast<char *>(calloc(1, size_t(size)));
    if (p == nullptr)
        return -406;
    *result = p;
    return 0;
}

// The type words must be equal; for types that are not plain, the owner and type names must match
// too. Two absent names match, but an absent name does not match a present one.
int chkrettype(sqlvar *host, sqlvar *rt, int typeword)
{
    if (typeword != rt->sqltype) {
        _iqseterr(-1820);
        return -1;
    }
    if (sqv::plain_word(typeword))
        return 0;
    auto same = [](const char *a, int alen, const char *b, int blen) {
        bool an = a == nullptr || alen <= 0, bn = b == nullptr || blen <= 0;
        if (an || bn)
            return an && bn;
        return alen == blen && memcmp(a, b, size_t(alen)) == 0;
    };
    if (!same(rt->sqlownername, rt->sqlownerlen, host->sqlownername, host->sqlownerlen) ||
        !same(rt->sqltypename, rt->sqltypelen, host->sqltypename, host->sqltypelen)) {
        _iqseterr(-1820);
        return -1;
    }
    return 0;
}

// Compares entry by entry and also completes a from b where a left something open. A null a
// accepts everything. Changes made before a later mismatch are not undone.
int check_typeinfo(coll_typeinfo_t *a, const coll_typeinfo_t *b)
{
    if (a == nullptr)
        return 0;
    auto fail = [] {
        _iqseterr(-1818);
        return -1818;
    };
    if (b == nullptr || a->count != b->count)
        return fail();
    for (int i = 0; i < a->count; ++i) {
        coll_tientry_t &x = a->entry[i];
        const coll_tientry_t &y = b->entry[i];
        int tx = x.type & 0xff, ty = y.type & 0xff;
        if (tx >= SQLSET && tx <= SQLCOLLECTION) {
            if (tx != ty)
                return fail();
        } else if (y.type & 0x800) {
            x.type = y.type;
        } else if (tx == SQLDECIMAL || tx == SQLMONEY || tx == SQLDTIME || tx == SQLINTERVAL) {
            // Only the high bytes of the lengths have to agree: 0x0A02 and 0x0A04, ten digits with
            // different scales, match.
            if (tx != ty || (x.length >> 8) != (y.length >> 8))
                return fail();
        } else if (is_ext_col(tx)) {
            if (tx != ty)
                return fail();
            // An open length is taken over from b. Of these types only 41 insists on equal
            // lengths.
            if (x.length == 0)
                x.length = y.length;
            else if (tx == 41 && x.length != y.length)
                return fail();
        } else if (tx != ty || x.length != y.length) {
            return fail();
        }
        // A field name is compared only when a has one, whereas the type name below always has to
        // match. Both comparisons stay within COLL_NAMELEN bytes, the size of the arrays.
        if (x.fieldnmlen > 0 &&
            (x.fieldnmlen != y.fieldnmlen ||
             memcmp(x.fieldname, y.fieldname,
                    size_t(std::min<int>(x.fieldnmlen, COLL_NAMELEN))) != 0))
            return fail();
        if (x.xtype_nm_len != y.xtype_nm_len ||
            memcmp(x.xtype_name, y.xtype_name,
                   size_t(std::min<int>(std::max<int>(x.xtype_nm_len, 0), COLL_NAMELEN))) != 0)
            return fail();
    }
    return 0;
}

// Allocates the entry's array before calling _sqs_rettype, which copies its results into it. The
// old array is freed first, so vars must not point into it. n = 0 just drops the array. After an
// error the new array stays with the entry until the next call frees it.
int sendrettype(SqliCursor *e, Sqlitcb *tcb, int n, sqlvar *vars, int form)
{
    if (n == 0) {
        e->rettypes = rtrealloc(e->rettypes, e->nrettypes, 0);
        e->nrettypes = 0;
        return 0;
    }
    e->rettypes = rtrealloc(e->rettypes, e->nrettypes, n);
    if (e->rettypes == nullptr) {
        e->nrettypes = 0;
        _iqseterr(-406);
        return -406;
    }
    e->nrettypes = int16_t(n);
    int none = 0;
    int rc = _sqs_rettype(e, n, vars, form, &none, tcb);
    if (rc == 0) {
        // This flag turns on the host check in one_column, so it is set only when writing the
        // types was requested and succeeded.
        if (form & 0x1)
            e->flags |= 0x2000;
        if (form & 0x8)
            e->flags |= 0x8000;
        // No return types were needed: the array is dropped again, and one_column skips its check
        // because rettypes is null.
        if (none) {
            e->rettypes = rtrealloc(e->rettypes, e->nrettypes, 0);
            e->nrettypes = 0;
        }
    }
    return rc;
}

// Checks the row's limits once, then lets one_column move a local position through it. e->rowpos
// stays where it is, so the same row can be read again. The result is the sqlcode in the sqlca,
// which also carries errors recorded along the way.
int _iqupdtargs(SqliCursor *e, int count, sqlvar *vars, struct sqlda *da, int options,
                Sqlitcb *tcb)
{
    if (da != nullptr) {
        count = da->sqld;
        vars = da->sqlvar;
    }
    if (e == nullptr || tcb->curconn == nullptr)
        return tcb->sqlca_p->sqlcode;
    int n = count;
    // A differing count is a warning and not an error: with 5 columns and 3 variables the first 3
    // are stored, and surplus variables are left alone.
    if (count != e->ncols) {
        tcb->sqlca_p->sqlwarn.sqlwarn0 = 'W';
        tcb->sqlca_p->sqlwarn.sqlwarn3 = 'W';
        _sqfeWARN(SQ_WARN_KIND3);
        n = std::min<int>(count, e->ncols);
        options |= SQ_UPD_COUNTDIFF;
    }
    if (n > 0 && (vars == nullptr || e->cols == nullptr || e->rowpos == nullptr)) {
        _iqseterr(-402);
        return tcb->sqlca_p->sqlcode;
    }
    /* The row ends at its size (rows of one size) and never past the row buffer. */
    const uint8_t *end = e->rowbuf + e->bufsize;
    // With rows of 100 bytes and the position at 200, the row ends at 300 even if the buffer is
    // longer, so a bad length cannot reach into the next row.
    if (e->varrows == 0 && e->rowsize > 0 && e->rowpos + e->rowsize < end)
        end = e->rowpos + e->rowsize;
    if (e->rowpos < e->rowbuf || e->rowpos > end) {
        _iqseterr(-408);
        return tcb->sqlca_p->sqlcode;
    }
    const uint8_t *p = e->rowpos;
    int16_t saved_lvar = tcb->lvar_alloc;
    for (int i = 0; i < n; ++i) {
        bool ok = one_column(e, i, &vars[i], p, end, options, tcb);
        // Restored before the result is tested, so a descriptor entry that switched allocation on
        // does not affect the next column or, after a failure, a later call.
        tcb->lvar_alloc = saved_lvar;
        if (!ok)
            return tcb->sqlca_p->sqlcode;
    }
    // Recorded after the loop, so the columns that do have a variable are already stored when -485
    // is set.
    if ((options & SQ_UPD_COUNTDIFF) && tcb->curconn->warn2)
        _iqseterr(-485);
    return tcb->sqlca_p->sqlcode;
}

} // extern "C"
