/*
 * sqval.cpp - input values in requests (sqval.h).
 *
 * A host variable's value is read through the value library (a cell loaded from the
 * variable, then the coercion of the SQL type it travels as), so every host type reaches
 * every wire form by the same conversions as the rest of the client. The character
 * kinds, large objects, collections and the variable-length kinds are written straight
 * from the variable, as their forms carry the caller's bytes.
 *
 * A C int (102) travels as INTEGER like a C long: it holds 32 bits, and a SMALLINT word
 * would lose the upper half.
 */
#include "esql/sqval.h"

#include <ctype.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/cvwrap.h"
#include "base/ldst.h"
#include "base/tcb.h"
#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqhost.h"
#include "esql/sqreq.h"
#include "esql/sqvalpriv.h"
#include "types/clstmt.h"
#include "types/coll.h"
#include "types/decimal.h"
#include "types/int8.h"
#include "types/rtypes.h"

namespace {

constexpr int kTextMax = 32767;

SqliMsgBuffer *buf_of(Sqlitcb *tcb) { return _sqcurbuf(tcb); }

bool ansi_db(const Sqlitcb *tcb) { return tcb->curconn != nullptr && tcb->curconn->warn2; }
bool float_as_decimal(const Sqlitcb *tcb)
{
    return tcb->curconn != nullptr && tcb->curconn->warn4;
}

/* Host types whose values are characters. */
bool char_host(int t)
{
    return t == CCHARTYPE || t == CFIXCHARTYPE || t == CSTRINGTYPE || t == CVCHARTYPE ||
           t == CLVCHARTYPE;
}

/* The SQL type a host type code travels as. */
int sql_of(int low)
{
    // Codes from 200 up have no SQL type here. _sqs_vs loads such variables into a value cell and
    // sends them through _sqs_val instead.
    if (low >= 200)
        return -1;
    if (low == CINTTYPE)
        return SQLINT;
    return rtosqltype(low);
}

// The sign test is needed: -1 from sql_of has every bit set, 0x800 included, and _sqisextended
// would report it as extended.
bool extended_sql(int sqlt) { return sqlt >= 0 && _sqisextended(sqlt); }

/* A decimal whose digit count is out of range is made NULL where it lies. */
void fix_decimal(dec_t *d)
{
    if (d->ndigits < 0 || d->ndigits > DECSIZE) {
        d->sign = -1;
        d->ndigits = 0;
        d->exponent = 0;
    }
}

/* The stored collection form, then a pad when its length word counts an odd size. */
void put_collection(coll_t *coll, SqliMsgBuffer *b, Sqlitcb *tcb)
{
    int longnames = tcb->curconn != nullptr && (tcb->curconn->caps[1] & 0x20) ? 1 : 0;
    int size = stcollection_size(coll, longnames);
    // The stored form starts with a 4-byte length word. A smaller size cannot hold even that, so a
    // zero length stands in for the collection.
    if (size < 4) {
        _iputlong(0, b);
        return;
    }
    std::string out(size_t(size), '\0');
    stcollection(coll, out.data(), longnames);
    _iputbuf(out.data(), size, b);
    // The length word itself is left out of the count: a size of 9 holds 5 data bytes and gets a
    // pad, a size of 10 holds 6 and gets none.
    if ((size - 4) & 1)
        _iputpad(b);
}

/* The length of a character host variable's text. */
int char_length(const sqlvar *v, int low)
{
    const char *d = v->sqldata;
    if (d == nullptr)
        return 0;
    // A fixed character host sends its whole declared length, trailing blanks included. For the
    // other bounded kinds the text ends at the first NUL or at sqllen, so "abc" in a 10-byte
    // variable gives 3 there and 10 here.
    if (low == CFIXCHARTYPE)
        return v->sqllen > 0 ? v->sqllen : 0;
    if (low == CSTRINGTYPE)
        return int(strlen(d));
    // strnlen keeps the scan inside the variable when the program filled it without a closing NUL.
    // Only a length of 0 falls back to the unbounded strlen.
    if (v->sqllen > 0)
        return int(strnlen(d, size_t(v->sqllen)));
    return int(strlen(d));
}

/* The text of an LVARCHAR host: a variable-length record when the length is 0. */
void lvarchar_text(const sqlvar *v, int low, const char **text, int *n)
{
    if (low == CLVCHARPTRTYPE || v->sqllen == 0) {
        const tqz_var_t *rec = reinterpret_cast<const tqz_var_t *>(v->sqldata);
        *text = rec != nullptr ? rec->data : nullptr;
        *n = rec != nullptr && rec->data != nullptr ? rec->length : 0;
        if (*n < 0)
            *n = 0;
        return;
    }
    *text = v->sqldata;
    // A one-byte variable always sends its byte, even a NUL, for which strnlen would give a length
    // of 0.
    if (v->sqllen == 1)
        *n = 1;
    else
        *n = int(strnlen(v->sqldata, size_t(v->sqllen)));
}

/* The two names of an extended value: owner, then type. */
int put_names(sqlvar *v, int low, int sqlt, Sqlitcb *tcb)
{
    // Both names are written in every case, an absent one as a zero length, so the fields after
    // them keep their place. If both conversions fail, the owner's error is the one returned.
    int err = putchstr(v->sqlownername, v->sqlownername ? v->sqlownerlen : 0, 1, 0, 0, tcb);
    const char *tname = v->sqltypename;
    int tlen = tname != nullptr ? v->sqltypelen : 0;
    char *made = nullptr;
    if (tname == nullptr && ((sqlt >= SQLSET && sqlt <= SQLCOLLECTION) || low == CCOLLTYPE ||
                             low == CROWTYPE) && v->sqldata != nullptr) {
        // Without a given type name the collection or row value describes itself. The string made
        // here belongs to this function and is freed once it has been written.
        made = tqz_cl_get_row_xtype(reinterpret_cast<coll_t *>(v->sqldata));
        tname = made;
        tlen = made != nullptr ? int(strlen(made)) : 0;
    } else if (tname == nullptr && (sqlt == 40 || sqlt == 41)) {
        if (v->sqlxid == 10)
            tname = "blob";
        else if (v->sqlxid == 11)
            tname = "clob";
        tlen = tname != nullptr ? 4 : 0;
    }
    int e2 = putchstr(tname, tlen, 1, 0, 0, tcb);
    free(made);
    return err != 0 ? err : e2;
}

/* The NULL decision of a host variable. */
bool is_null(const sqlvar *v, int low, const int16_t *ind, const Sqlitcb *tcb)
{
    // The character test uses the code as given, before host_code maps it. An indicator of 0
    // settles that a character value is not NULL, while for other kinds a NULL pattern in the data
    // still counts. A positive indicator means not NULL for both.
    bool chr = char_host(low);
    low = sqv::host_code(low);
    bool null;
    if (v->sqldata == nullptr)
        null = true;
    else if (ind == nullptr)
        null = risnull(low, v->sqldata) != 0;
    else if (*ind < 0)
        null = true;
    else if (*ind == 0)
        null = !chr && risnull(low, v->sqldata) != 0;
    else
        null = false;
    // With the flag set, a character variable that has storage goes out as text even if its
    // indicator is negative. Only a null data pointer still makes it NULL.
    if (null && chr && v->sqldata != nullptr && (tcb->flags & SQ_F_BLANKNOTNULL))
        null = false;
    return null;
}

} // namespace

extern "C" {

int _sqisextended(int w)
{
    // The 0x33 exception holds only while bit 0x800 is clear: 0x33 gives 0, but 0x833 fails the
    // exception and also passes the last test, so it gives 1.
    return ((!sqv::builtin(w & 0xff) && (w & 0x8ff) != 0x33) || (w & 0x800)) ? 1 : 0;
}

// Two types come out of this: the returned SQL type, by which _sqs_v picks its conversion, and the
// word put on the wire. They can differ: a double bound for a database that keeps floats as
// decimals returns SQLFLOAT but is announced as SQLDECIMAL.
int _sqstype(int type, const char *data, int16_t *out, int write, int32_t xid, Sqlitcb *tcb)
{
    int low = type & 0xff;
    int sqlt = sql_of(low);
    int word = sqlt;
    // For types 40 and 41 the extended id picks the word: 1, 3 and 4 have words of their own, and
    // other ids travel as SQLSENDRECV.
    if ((sqlt == SQLFLOAT || sqlt == SQLSMFLOAT) && tcb != nullptr && float_as_decimal(tcb))
        word = SQLDECIMAL;
    else if (sqlt == 40 || sqlt == 41)
        word = xid == 1 ? SQLLVARCHAR : xid == 3 ? SQLIMPEXP : xid == 4 ? SQLIMPEXPBIN
                                                                         : SQLSENDRECV;
    else if (sqlt >= SQLSET && sqlt <= SQLCOLLECTION)
        word = SQLSENDRECV;
    else if (sqlt == SQLBYTES && low != CFILETYPE && data != nullptr && low == CLOCATORTYPE) {
        // A locator states in its own record whether it holds bytes or text, so the announced word
        // follows the data and not the host type alone. The returned type stays SQLBYTES.
        int32_t lt = reinterpret_cast<const loc_t *>(data)->loc_type;
        if (lt == SQLBYTES || lt == SQLTEXT)
            word = lt;
    }
    // The top bit of the host type is carried over to the wire word unchanged.
    word |= type & 0x8000;
    if (out != nullptr)
        *out = int16_t(word);
    if (write && tcb != nullptr)
        if (SqliMsgBuffer *b = buf_of(tcb))
            _iputint(int16_t(word), b);
    return sqlt;
}

// Form 0 hands text and length to _iputlbuf; other forms write a separate length, long or short,
// and then the padded bytes. A failed conversion does not stop the write: the unconverted text
// goes out, so the request keeps its layout, and the error is returned for the caller to record.
int putchstr(const char *text, int length, int form, int long_length, int cap, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return 0;
    int err = 0;
    if (text == nullptr || length < 0)
        length = 0;
    if (length != 0) {
        if (_sqdbapi) {
            if (_sqapimem(length) == 0 && CPVARTODB(text, tcb->apibuf, length) == 0)
                text = tcb->apibuf;
        } else if (GlConv *cv = sqv::converter(true)) {
            GcvReuse reuse{tcb->cvbuf_size, tcb->cvbuf};
            int in = length;
            int got = gcv_reuse(cv, text, &in, &reuse);
            // gcv_reuse may have replaced the buffer, so pointer and capacity are stored back
            // before the result is tested. Otherwise a failed conversion could leave the control
            // block with a stale pointer. The text then lies in this shared buffer and must be
            // written out before the next conversion.
            tcb->cvbuf = reuse.buf;
            tcb->cvbuf_size = reuse.capacity;
            if (got < 0) {
                err = get_glserror() != 0 ? get_glserror() : -23103;
            } else {
                text = reuse.buf;
                length = got;
            }
        }
        // The limit applies to the converted bytes, as a conversion can lengthen the text: 20000
        // bytes that become 40000 are cut to 32767. An ANSI database also gets -1279, recorded
        // here and not returned.
        if (cap && length > kTextMax) {
            if (ansi_db(tcb))
                _iqseterr(-1279);
            length = kTextMax;
        }
    }
    if (form == 0) {
        _iputlbuf(text, length, b);
    } else {
        if (long_length)
            _iputlong(length, b);
        else
            _iputint(length, b);
        if (length != 0)
            _iputpbuf(text, length, b);
    }
    return err;
}

// The order on the wire is type word, names for an extended type, indicator, precision word, data.
// A conversion error does not break off the value: a substitute such as 0 is written, the first
// error is kept in err, and it is recorded after the last byte.
void _sqs_v(sqlvar *v, int type, const int16_t *ind, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    int low = type & 0xff;
    int sqlt = _sqstype(v->sqltype, v->sqldata, nullptr, 1, v->sqlxid, tcb);
    int err = 0;
    // The names come before the NULL test because a NULL of an extended type carries them too.
    if ((tcb->curconn->caps[0] & SQ_CAP0_V9) && extended_sql(sqlt))
        err = put_names(v, low, sqlt, tcb);

    // A NULL ends after indicator -1 and a zero precision word; no data bytes follow.
    if (is_null(v, low, ind, tcb)) {
        _iputint(-1, b);
        _iputint(0, b);
        if (err != 0)
            _iqseterr(err);
        return;
    }
    // The wire indicator is 0 for every value that is present, also when the program's own
    // indicator is positive.
    _iputint(0, b);
    tcb->stmt_active = 1;

    rval_t cell;
    memset(&cell, 0, sizeof cell);
    // The conversion error is cleared first, so that coerced sees only what this value caused. The
    // type code is replaced in a copy, which leaves the caller's sqlvar as it was.
    auto load = [&] {
        set_toerrno(0);
        sqlvar safe = *v;
        safe.sqltype = int16_t(sqv::host_code(v->sqltype));
        return _sqhostval(&safe, &cell) == 0;
    };
    // An explicit error wins over the one the value library left behind, and an error already held
    // in err is not overwritten.
    auto coerced = [&](int e) {
        if (e == 0)
            e = get_toerrno();
        if (e != 0 && err == 0)
            err = e;
    };

    switch (sqlt) {
    case SQLCHAR:
    case SQLNCHAR:
    case SQLVCHAR:
    case SQLNVCHAR: {
        int n = char_length(v, low);
        _iputint(0, b);
        // The 32767-byte limit is asked for CHAR and NCHAR only; the VARCHAR kinds pass without
        // it.
        int e = putchstr(v->sqldata, n, 0, 0, sqlt == SQLCHAR || sqlt == SQLNCHAR, tcb);
        coerced(e);
        break;
    }
    case SQLSMINT:
    case SQLINT:
    case SQLSERIAL:
    case SQLDATE: {
        bool small = sqlt == SQLSMINT;
        int32_t x = 0;
        if (load())
            x = small ? toint(&cell) : sqlt == SQLDATE ? todate(&cell) : tolong(&cell);
        coerced(0);
        _iputint(small ? 0x0500 : 0x0a00, b);
        if (small)
            _iputint(int16_t(x), b);
        else
            _iputlong(x, b);
        break;
    }
    case SQLFLOAT:
    case SQLSMFLOAT: {
        double x = load() ? todouble(&cell) : 0;
        coerced(0);
        // This test must agree with the one in _sqstype, which has already announced either a
        // decimal or a float. The decimal form also needs its precision, taken from the converted
        // digits, where the float form sends 0.
        if (float_as_decimal(tcb)) {
            dec_t d;
            memset(&d, 0, sizeof d);
            coerced(sqlt == SQLFLOAT ? deccvdbl(x, &d) : deccvflt(x, &d));
            fix_decimal(&d);
            _iputint(dec2prec(&d), b);
            _iputdecimal(&d, b);
        } else {
            _iputint(0, b);
            if (sqlt == SQLFLOAT)
                _iputdbl(x, b);
            else
                _iputfloat(float(x), b);
        }
        break;
    }
    case SQLDECIMAL:
    case SQLMONEY: {
        dec_t d;
        // A decimal host is used directly, without a trip through a value cell. An invalid digit
        // count is repaired in the caller's own variable, which is therefore NULL afterwards.
        if (low == CDECIMALTYPE || low == CMONEYTYPE || low == SQLDECIMAL || low == SQLMONEY) {
            dec_t *own = reinterpret_cast<dec_t *>(v->sqldata);
            fix_decimal(own);
            d = *own;
        } else {
            memset(&d, 0, sizeof d);
            if (load())
                coerced(todecimal(&cell, &d));
            fix_decimal(&d);
        }
        // A length equal to DECT_MSIZE is the size of the structure and says nothing about
        // precision, so the precision is derived from the digits. Another length is sent as it
        // stands.
        _iputint(v->sqllen == DECT_MSIZE ? dec2prec(&d) : v->sqllen, b);
        _iputdecimal(&d, b);
        break;
    }
    case SQLDTIME:
    case SQLINTERVAL: {
        dtime_t *t = reinterpret_cast<dtime_t *>(v->sqldata);
        fix_decimal(&t->value);
        // The qualifier takes the place of the precision word, and the digits follow as a plain
        // decimal.
        _iputint(t->qualifier, b);
        _iputdecimal(&t->value, b);
        break;
    }
    case SQLBYTES:
    case SQLTEXT: {
        // Only a zeroed blob descriptor goes into the value list. The contents are not sent from
        // here; _sqs_vs counts the objects in blob_count.
        Tblob blob;
        memset(&blob, 0, sizeof blob);
        _iputint(0, b);
        _iputblob(&blob, b);
        break;
    }
    case SQLINT8:
    case SQLSERIAL8: {
        tqz_int8_t x{};
        if (load())
            coerced(toint8(&cell, &x));
        _iputint(0x1300, b);
        _iputint8(&x, b);
        break;
    }
    case SQLBIGINT:
    case SQLBIGSERIAL: {
        int64_t x = load() ? tobigint(&cell) : 0;
        coerced(0);
        _iputint(0x1300, b);
        _iputbigint(x, b);
        break;
    }
    case SQLSET:
    case SQLMULTISET:
    case SQLLIST:
    case SQLROW:
    case SQLCOLLECTION: {
        coll_t *coll = reinterpret_cast<coll_t *>(v->sqldata);
        _iputint(0, b);
        int e = tqz_coll_tuple(coll);
        // Only a negative result is an error; zero or more means success. The collection is
        // written in both cases.
        coerced(e < 0 ? e : 0);
        put_collection(coll, b, tcb);
        break;
    }
    case 40: {
        const tqz_var_t *rec = reinterpret_cast<const tqz_var_t *>(v->sqldata);
        int n = rec->data != nullptr && rec->length > 0 ? rec->length : 0;
        _iputint(0, b);
        _iputlong(n, b);
        _iputpbuf(rec->data, n, b);
        break;
    }
    case 41: {
        // Unlike type 40, whose length comes from its record, this type takes the byte count from
        // sqllen. A negative length counts as empty.
        int n = v->sqllen > 0 ? v->sqllen : 0;
        _iputint(0, b);
        _iputlong(n, b);
        _iputpbuf(v->sqldata, n, b);
        break;
    }
    case SQLLVARCHAR: {
        const char *text;
        int n;
        lvarchar_text(v, low, &text, &n);
        _iputint(0, b);
        // The length goes out as a long and no limit is asked for, so text beyond 32767 bytes is
        // not cut here.
        coerced(putchstr(text, n, 1, 1, 0, tcb));
        break;
    }
    case SQLBOOL: {
        _iputint(0, b);
        // The value is one byte behind a length of 1, and the pad brings the odd byte to an even
        // boundary.
        _iputlong(1, b);
        _iputbyte(v->sqldata[0], b);
        _iputpad(b);
        break;
    }
    default:
        break;
    }
    tcb->stmt_active = 0;
    if (err != 0)
        _iqseterr(err);
}

// The same layout as _sqs_v, but for a value that already lies in a cell, so no host conversion is
// needed. A NULL cell ends after its indicator and precision.
void _sqs_val(rval_t *cell, int fdec, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    // A type 41 cell with extended id 5 is a boolean and is announced as one. The switch further
    // down follows the changed type.
    int word = cell->type;
    if ((word & 0xff) == 41 && cell->xtype_id == 5)
        word = SQLBOOL;
    if (word & 0x8000)
        word = 0x8000;
    int t = word == 0x8000 ? SQLCHAR : word & 0xff;
    // Only the announced word changes. t stays a float type, so the switch still reaches the float
    // case, which does the conversion to decimal.
    if (fdec && (t == SQLFLOAT || t == SQLSMFLOAT))
        word = SQLDECIMAL;
    _iputint(int16_t(word), b);
    if ((tcb->curconn->caps[0] & SQ_CAP0_V9) && word != 0x8000 && extended_sql(word & 0xfff)) {
        // Two zero lengths stand for the owner and type names, which _sqs_v fills in through
        // put_names.
        _iputint(0, b);
        _iputint(0, b);
    }
    _iputint(cell->indicator, b);
    _iputint(cell->prec, b);
    if (cell->indicator < 0)
        return;
    tcb->stmt_active = 1;
    int err = 0;
    switch (t) {
    case SQLCHAR:
    case SQLNCHAR:
    case SQLVCHAR:
    case SQLNVCHAR: {
        const char *text = cell->value.str.text;
        int n = text != nullptr && cell->value.str.length > 0 ? cell->value.str.length : 0;
        GlConv *cv = _sqdbapi ? nullptr : sqv::converter(true);
        if (cv != nullptr) {
            GcvReuse reuse{tcb->cvbuf_size, tcb->cvbuf};
            int in = n;
            // With a converter in force a null text pointer counts as a failed conversion and ends
            // in an error. Without one it is sent as an empty string.
            int got = text != nullptr ? gcv_reuse(cv, text, &in, &reuse)
                                      : (set_glserror(-23112), -1);
            tcb->cvbuf = reuse.buf;
            tcb->cvbuf_size = reuse.capacity;
            if (got < 0) {
                err = get_glserror() != 0 ? get_glserror() : -23103;
            } else {
                text = reuse.buf;
                n = got;
            }
        }
        // CHAR and NCHAR are held to 32767 bytes, and so is text of the other kinds when its
        // conversion failed. A conversion error is kept in preference to -1279.
        if (n > kTextMax && (t == SQLCHAR || t == SQLNCHAR || err != 0)) {
            if (ansi_db(tcb) && err == 0)
                err = -1279;
            n = kTextMax;
        }
        // For the VARCHAR kinds the bound is what a 16-bit length can express: 70000 bytes are cut
        // to 65535, where a CHAR would already be down to 32767.
        if (n > 0xffff)
            n = 0xffff;
        _iputlbuf(text, n, b);
        break;
    }
    case SQLSMINT: _iputint(int16_t(cell->value.ival), b); break;
    case SQLINT:
    case SQLSERIAL:
    case SQLDATE: _iputlong(cell->value.ival, b); break;
    case SQLINT8:
    case SQLSERIAL8: _iputint8(&cell->value.i8, b); break;
    case SQLBIGINT:
    case SQLBIGSERIAL: _iputbigint(cell->value.i64, b); break;
    case SQLSMFLOAT:
    case SQLFLOAT:
        if (fdec) {
            dec_t d;
            memset(&d, 0, sizeof d);
            double x = t == SQLFLOAT ? cell->value.dval : double(cell->value.fval);
            err = t == SQLFLOAT ? deccvdbl(x, &d) : deccvflt(x, &d);
            fix_decimal(&d);
            _iputdecimal(&d, b);
        } else if (t == SQLFLOAT) {
            _iputdbl(cell->value.dval, b);
        } else {
            _iputfloat(cell->value.fval, b);
        }
        break;
    case SQLDECIMAL:
    case SQLMONEY:
    case SQLDTIME:
    case SQLINTERVAL:
        fix_decimal(&cell->value.dec);
        _iputdecimal(&cell->value.dec, b);
        break;
    case SQLBYTES:
    case SQLTEXT: {
        Tblob blob;
        memset(&blob, 0, sizeof blob);
        _iputblob(&blob, b);
        break;
    }
    case SQLSET:
    case SQLMULTISET:
    case SQLLIST:
    case SQLROW:
    case SQLCOLLECTION: {
        _iputint(0, b);
        int e = tqz_coll_tuple(&cell->value.coll);
        if (e < 0)
            err = e;
        put_collection(&cell->value.coll, b, tcb);
        break;
    }
    case 40:
    case 41:
    case SQLBOOL: {
        int n = cell->value.str.text != nullptr && cell->value.str.length > 0
                    ? cell->value.str.length : 0;
        _iputlong(n, b);
        _iputpbuf(cell->value.str.text, n, b);
        break;
    }
    default:
        break;
    }
    tcb->stmt_active = 0;
    if (err != 0)
        _iqseterr(err);
}

// NaN and the infinities are refused with -1222 for a float and -1223 for a double. _sqs_vs runs
// this before it writes, so a refused value leaves no part of the list in the buffer. NULL values
// are skipped, as their bytes need not form a number.
int validate_floats(int count, sqlvar *vars)
{
    if (vars == nullptr)
        return 0;
    for (int i = 0; i < count; ++i) {
        sqlvar &v = vars[i];
        int sqlt = sql_of(v.sqltype & 0xff);
        if (sqlt != SQLFLOAT && sqlt != SQLSMFLOAT)
            continue;
        if ((v.sqlind != nullptr && *v.sqlind == -1) || v.sqldata == nullptr ||
            risnull(v.sqltype & 0xff, v.sqldata))
            continue;
        double x;
        if (sqlt == SQLSMFLOAT) {
            float f;
            // The bytes are copied out because sqldata is a character pointer with no promise of
            // alignment for a float or double.
            memcpy(&f, v.sqldata, sizeof f);
            x = f;
        } else {
            memcpy(&x, v.sqldata, sizeof x);
        }
        if (!std::isfinite(x)) {
            _iqseterr(sqlt == SQLSMFLOAT ? -1222 : -1223);
            return sqlca.sqlcode;
        }
    }
    return 0;
}

// Takes the size off lvarchar in a type name, in place: "row(a LVARCHAR(200), b int)" becomes
// "row(a LVARCHAR, b int)". The text only gets shorter, so the caller's buffer is large enough,
// but it must be writable.
void strip_lvarchar_size(char *text)
{
    if (text == nullptr)
        return;
    static const char kWord[] = "lvarchar";
    const size_t wlen = sizeof kWord - 1;
    size_t from = 0;
    for (;;) {
        size_t n = strlen(text);
        // The search runs on a lower-case copy so that the original keeps its case. The copy is
        // made anew in each round because the text and its offsets have shifted.
        std::string low(text, n);
        for (char &ch : low)
            ch = char(tolower(static_cast<unsigned char>(ch)));
        size_t at = low.find(kWord, from);
        if (at == std::string::npos)
            return;
        size_t q = at + wlen;
        while (q < n && isspace(static_cast<unsigned char>(text[q])))
            ++q;
        if (q >= n || text[q] != '(')
            return;
        size_t r = q + 1;
        while (r < n && (isspace(static_cast<unsigned char>(text[r])) ||
                         isdigit(static_cast<unsigned char>(text[r]))))
            ++r;
        if (r >= n || text[r] != ')')
            return;
        // n - r bytes are the n - r - 1 characters after the closing parenthesis plus the final
        // NUL.
        memmove(text + at + wlen, text + r + 1, n - r);
        from = at + wlen;
    }
}

int conv_to_system(int mode)
{
    int flags;
    // The access bits are tried in the order 0x10, 0x20, 0x08 and the first one found decides;
    // with none of them the file is opened for reading. The three tests below only add flags, so
    // 0x24 gives O_CREAT, O_WRONLY and O_TRUNC.
    if (mode & 0x10)
        flags = O_RDONLY;
    else if (mode & 0x20)
        flags = O_CREAT | O_WRONLY;
    else if (mode & 0x08)
        flags = O_CREAT | O_RDWR;
    else
        flags = O_RDONLY;
    if (mode & 0x02)
        flags |= O_CREAT | O_APPEND;
    if (mode & 0x04)
        flags |= O_CREAT | O_TRUNC;
    if (mode & 0x01)
        flags |= O_CREAT | O_EXCL;
    return flags;
}

int _sqchkqmarks(const char *const *pieces, int nvalues)
{
    int q = _sqcmdqmarks(pieces);
    // A statement without question marks passes with any number of values. Two marks with three
    // values give -254.
    if (q != 0 && q != nvalues) {
        _iqseterr(-254);
        return -254;
    }
    return 0;
}

// The values come from the host variables when src has them, otherwise from cells, which must then
// hold src->sqld records. All checks run before the first word is written. blob_count is reset
// even for an empty list, so a count from an earlier statement cannot survive.
int _sqs_vs(int kind, const struct sqlda *src, rval_t *cells, Sqlitcb *tcb)
{
    tcb->blob_count = 0;
    if (src == nullptr || src->sqld <= 0)
        return 0;
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return tcb->sqlca_p->sqlcode;
    const uint8_t *caps = tcb->curconn->caps;
    int count = src->sqld;
    sqlvar *vars = src->sqlvar;
    if (vars == nullptr && cells == nullptr)
        return 0;
    if (vars != nullptr) {
        // Without this capability the size is taken out of the name in the caller's own
        // descriptor.
        if (!(caps[4] & 0x04) && vars[0].sqltypename != nullptr &&
            ((vars[0].sqltype & 0x7f) == CCOLLTYPE || (vars[0].sqltype & 0x7f) == CROWTYPE))
            strip_lvarchar_size(vars[0].sqltypename);
        if (!(caps[1] & 0x20) && validate_cl_idents(count, vars, tcb) != 0)
            return tcb->sqlca_p->sqlcode;
        if (validate_cl_types(count, vars, tcb) != 0)
            return tcb->sqlca_p->sqlcode;
        if (validate_floats(count, vars) != 0)
            return tcb->sqlca_p->sqlcode;
    }
    // For other kinds the list starts directly with its count.
    if (kind == MSG_VALUES)
        _iputint(MSG_VALUES, b);
    _iputint(count, b);
    // The count is already in the request, so the loop does not stop at an error: each announced
    // value must follow. Errors recorded on the way show in the sqlcode returned at the end.
    for (int i = 0; i < count; ++i) {
        if (vars == nullptr) {
            rval_t &cl = cells[i];
            _sqs_val(&cl, float_as_decimal(tcb), tcb);
            int ct = rtoctype(cl.type & 0xff);
            if ((ct == CFILETYPE || ct == CLOCATORTYPE) && cl.value.loc != nullptr &&
                cl.indicator == 0)
                ++tcb->blob_count;
            continue;
        }
        sqlvar &v = vars[i];
        int low = v.sqltype & 0xff;
        if (low >= 200) {
            rval_t cl;
            memset(&cl, 0, sizeof cl);
            _sqhostval(&v, &cl);
            _sqs_val(&cl, float_as_decimal(tcb), tcb);
            continue;
        }
        int16_t given = 0;
        const int16_t *ind = nullptr;
        // A 16-bit indicator is used where it lies. One of another type is converted into given,
        // and with neither the pointer stays null, which leaves the NULL decision to the data
        // itself.
        if (v.sqlind != nullptr) {
            ind = v.sqlind;
        } else if (v.sqlidata != nullptr) {
            _sqhostind(v.sqlitype, v.sqlidata, v.sqlilen, &given);
            ind = &given;
        }
        _sqs_v(&v, low, ind, tcb);
        // A descriptor may hold SQL type codes as well as host codes; those below CTYPE_FIRST are
        // mapped to a host type first. Only large objects that are present are counted: a negative
        // indicator, a null pointer or a NULL locator leaves the count alone.
        int ct = low >= CTYPE_FIRST ? low : rtoctype(low);
        if ((ct == CFILETYPE || ct == CLOCATORTYPE) && (ind == nullptr || *ind >= 0) &&
            v.sqldata != nullptr && !risnull(ct, v.sqldata))
            ++tcb->blob_count;
    }
    return tcb->sqlca_p->sqlcode;
}

} // extern "C"
