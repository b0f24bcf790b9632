/*
 * sqfpath.cpp - fast-path routine calls: look-up, call, and their replies (sqfpath.h).
 */
#include "esql/sqfpath.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqcurs.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"
#include "esql/sqreqtext.h"
#include "esql/sqval.h"
#include "types/decimal.h"
#include "types/int8.h"
#include "types/sqltypes.h"

namespace {

// Looks up server routines and calls them by handle, without a prepared statement. _sqgetroutine
// and _sqfastpath each build a zeroed scratch SqliCursor whose fpinfo carries the handle and
// description, write the request with the _sqs_ functions, and run _sqr_messages to take the
// replies. The sq_rd_ readers find their targets through that scratch entry: fpinfo for handles
// and descriptions, outvars for results. Errors travel through the sqlcode in tcb->sqlca_p, which
// the readers also consult to decide whether to store or merely skip. A call needs the handle a
// look-up returned.
constexpr int kNoConn = -1803;
constexpr int kNoMem = -406;
constexpr int kTooLong = -460;
constexpr int kCount = -254;
constexpr int kNoData = -402;
constexpr int kNoConv = -1260;
constexpr uint8_t kCap0Entry = 0x10;
constexpr uint8_t kCap0Ext = 0x20;

SqliMsgBuffer *buf_of(Sqlitcb *tcb) { return tcb->curconn != nullptr ? &tcb->curconn->buf : nullptr; }

bool cap0(Sqlitcb *tcb, uint8_t bit) { return tcb->curconn != nullptr && (tcb->curconn->caps[0] & bit); }

SqliFpInfo *info_of(SqliCursor *e) { return e != nullptr ? static_cast<SqliFpInfo *>(e->fpinfo) : nullptr; }

// Narrows an int8 from the wire to 32 bits. A value that does not fit records -1284 and yields 0,
// so callers must look at sqlcode and not at the result.
int32_t int8_word(SqliMsgBuffer *b)
{
    tqz_int8_t v{};
    _igetint8(&v, b);
    int64_t w = 0;
    if (bigintcvtqz_int8(&v, &w) != 0 || w < INT32_MIN || w > INT32_MAX) {
        _iqseterr(-1284);
        return 0;
    }
    return int32_t(w);
}

/* One list of a description: count, then its entries (allocated unless skipped). */
void read_list(int16_t *count, RoutineEntry **entries, uint8_t **kinds, Sqlitcb *tcb, SqliMsgBuffer *b)
{
    int n = _igetint(b);
    const bool ext = cap0(tcb, kCap0Entry);
    // The wire size of one entry: a kind byte, an int16 and an int32 make 7; the longer form adds
    // an int32 and two int16, which makes 15.
    const int each = ext ? 15 : 7;
    *count = int16_t(n);
    if (n < 0) {
        b->bad = 1;
        return;
    }
    if (n == 0)
        return;
    // With an error already recorded nothing is allocated, yet the entries are still consumed so
    // that the next reply starts at the right byte.
    bool skip = tcb->sqlca_p->sqlcode != 0;
    if (!skip) {
        *kinds = static_cast<uint8_t *>(calloc(size_t(n), 1));
        *entries = static_cast<RoutineEntry *>(calloc(size_t(n), sizeof(RoutineEntry)));
        // Either allocation may have failed alone, so both are freed and nulled; the entries then
        // go through the skipping branch.
        if (*kinds == nullptr || *entries == nullptr) {
            free(*kinds);
            free(*entries);
            *kinds = nullptr;
            *entries = nullptr;
            _iqseterr(kNoMem);
            skip = true;
        }
    }
    for (int i = 0; i < n && !b->broken; i++) {
        if (skip) {
            uint8_t scratch[15];
            _igetbuf(scratch, each, b);
            continue;
        }
        (*kinds)[i] = uint8_t(_igetbyte(b));
        RoutineEntry &r = (*entries)[i];
        r.w0 = _igetint(b);
        r.w1 = _igetlong(b);
        if (ext) {
            r.w2 = _igetlong(b);
            r.w3 = int16_t(_igetint(b));
            r.w4 = int16_t(_igetint(b));
        }
    }
}

// Tells whether a value's type word stands alone. For any other type _sqg_fpvalue skips two more
// integers when the connection has kCap0Ext. Only the low byte and bit 0x800 count: 0x102 is plain
// like 2, while 0x802 and 43 are not.
bool plain_builtin(int t)
{
    int base = t & 0xff;
    if ((t & 0x8ff) == 0x33)
        return true;
    return !(t & 0x800) && ((base >= 0 && base <= 18) || base == 42 || base == 52 || base == 53);
}

/* A value as the wire carried it. */
struct FpValue {
    enum { none, integer, real, text } kind = none;
    int64_t i = 0;
    double d = 0;
    std::string s;
};

/* Reads one value's body by the low byte of its type word; false when its form has no
 * conversion here (the bytes are read anyway). */
bool read_body(int t, FpValue &v, SqliMsgBuffer *b)
{
    // Each case consumes exactly the bytes of its wire form, since no overall length precedes a
    // value. Forms are folded into three kinds, integer, real and text, so that store needs only
    // one conversion per host type.
    switch (t & 0xff) {
    case 0: case 13: case 15: case 16: case 43: {
        int n = int(_igetunsigned(b));
        v.s.resize(size_t(n));
        _igetpbuf(v.s.data(), n, b);
        v.kind = FpValue::text;
        return true;
    }
    case 1:
        v.i = int16_t(_igetint(b));
        v.kind = FpValue::integer;
        return true;
    case 2: case 6: case 7:
        v.i = _igetlong(b);
        v.kind = FpValue::integer;
        return true;
    case 3:
        v.d = _igetdbl(b);
        v.kind = FpValue::real;
        return true;
    case 4:
        v.d = _igetfloat(b);
        v.kind = FpValue::real;
        return true;
    // These forms all arrive as a decimal and go through double, so digits beyond a double's
    // precision are lost.
    case 5: case 8: case 10: case 14: {
        dec_t dec{};
        _igetdecimal(&dec, b);
        v.kind = FpValue::real;
        return dectodbl(&dec, &v.d) == 0;
    }
    case 17: case 18: {
        tqz_int8_t x{};
        _igetint8(&x, b);
        v.kind = FpValue::integer;
        return bigintcvtqz_int8(&x, &v.i) == 0;
    }
    // These forms are read past but not delivered: the low 16 bits of the second word give the
    // number of bytes to drop, and the false result makes the caller record -1260.
    case 19: case 20: case 21: case 22: case 23: {
        _igetint(b);
        int32_t n = _igetlong(b) & 0xffff;
        _igoblchars(n, b);
        return false;
    }
    case 40: case 41: case 45: {
        int32_t n = _igetlong(b);
        // The length is checked before the string is resized, so a damaged count cannot ask for
        // more than 8388607 bytes. Reading cannot go on after such a count, hence bad.
        if (n < 0 || n > 0x7fffff) {
            b->bad = 1;
            return false;
        }
        v.s.resize(size_t(n));
        _igetpbuf(v.s.data(), n, b);
        v.kind = FpValue::text;
        return true;
    }
    case 52: case 53:
        _igetbigint(&v.i, b);
        v.kind = FpValue::integer;
        return true;
    default:
        /* A form this reader does not know: nothing after it can be read in step. */
        b->bad = 1;
        return false;
    }
}

bool is_char(int ctype) { return ctype == CCHARTYPE || ctype == CVCHARTYPE; }

/* The value into h; the indicator it leaves (0, or the full length of a cut text). */
int store(sqlvar *h, const FpValue &v, int16_t *ind)
{
    *ind = 0;
    if (is_char(h->sqltype)) {
        std::string s = v.s;
        if (v.kind == FpValue::integer)
            s = std::to_string(v.i);
        else if (v.kind == FpValue::real) {
            char t[64];
            // 17 significant digits are enough to read the same double back.
            snprintf(t, sizeof t, "%.17g", v.d);
            s = t;
        }
        int room = h->sqllen;
        if (room <= 0)
            return kNoData;
        // One byte is kept for the terminator. "abcdefg" into a buffer of 5 stores "abcd", sets
        // the indicator to 7 and raises the warning flags; the call still returns 0.
        size_t k = s.size() < size_t(room - 1) ? s.size() : size_t(room - 1);
        memcpy(h->sqldata, s.data(), k);
        h->sqldata[k] = '\0';
        if (k < s.size()) {
            *ind = int16_t(s.size() > 32767 ? 32767 : s.size());
            sqlitcb->sqlca_p->sqlwarn.sqlwarn0 = 'W';
            sqlitcb->sqlca_p->sqlwarn.sqlwarn1 = 'W';
        }
        return 0;
    }
    int64_t i = v.i;
    double d = v.d;
    if (v.kind == FpValue::text) {
        char *end = nullptr;
        std::string t = v.s;
        d = strtod(t.c_str(), &end);
        // The whole text must be a number: an empty string and "12 " with its trailing blank both
        // give -1213. For integer targets the fraction is then dropped, so "1.9" stores 1.
        if (end == t.c_str() || *end != '\0')
            return -1213;
        i = int64_t(d);
    } else if (v.kind == FpValue::real) {
        i = int64_t(d);
    } else {
        d = double(i);
    }
    switch (h->sqltype) {
    case CSHORTTYPE:
        // The smallest value of the type is refused along with those out of range: -32767 is
        // stored, -32768 gives -1214.
        if (i < -32767 || i > 32767)
            return -1214;
        *reinterpret_cast<int16_t *>(h->sqldata) = int16_t(i);
        return 0;
    case CINTTYPE:
        if (i <= INT32_MIN || i > INT32_MAX)
            return -1215;
        *reinterpret_cast<int *>(h->sqldata) = int(i);
        return 0;
    case CLONGTYPE:
        // A long is held to the 32-bit range even where the platform's long is wider, so
        // 2147483648 gives -1215.
        if (i <= INT32_MIN || i > INT32_MAX)
            return -1215;
        *reinterpret_cast<long *>(h->sqldata) = long(i);
        return 0;
    case CFLOATTYPE:
        *reinterpret_cast<float *>(h->sqldata) = float(d);
        return 0;
    case CDOUBLETYPE:
        *reinterpret_cast<double *>(h->sqldata) = d;
        return 0;
    default:
        return kNoConv;
    }
}

} // namespace

extern "C" {

// Frees the lists but not the descriptor itself, which may be on the stack. Clearing it afterwards
// makes a second call harmless.
void sq_fpdesc_free(RoutineDesc *desc)
{
    if (desc == nullptr)
        return;
    free(desc->entries1);
    free(desc->kinds1);
    free(desc->entries2);
    free(desc->kinds2);
    memset(desc, 0, sizeof *desc);
}

// Returns 0 even when it refuses a name; the caller must test sqlcode before it waits for a reply,
// because nothing has been written in that case.
int _sqs_getroutine(const char *name, int descflag, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr || name == nullptr)
        return 0;
    size_t n = strlen(name);
    if (n > 65535) {
        _iqseterr(kTooLong);
        return 0;
    }
    _iputint(MSG_GET_ROUTINE, b);
    _iputlbuf(name, int(n), b);
    _iputint(descflag, b);
    return 0;
}

int _sqs_fastpath(int32_t handle, int nargs, int descflag, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return 0;
    _iputint(MSG_FAST_PATH, b);
    _iputlong(handle, b);
    _iputint(nargs, b);
    _iputint(descflag, b);
    return 0;
}

// Sends back only the identifying part of a description: the routine id, word1 and flag. The lists
// stay with the client.
int _sqs_fpdesc(const RoutineDesc *desc, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr || desc == nullptr)
        return 0;
    tqz_int8_t id;
    biginttotqz_int8(desc->routine_id, &id);
    _iputint(MSG_ROUTINE_DESC, b);
    _iputint8(&id, b);
    _iputlong(desc->word1, b);
    _iputbyte(desc->flag, b);
    return 0;
}

int _sqg_getroutine(SqliCursor *entry, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return -1;
    int32_t h = _igetlong(b);
    // The handle is read off the wire even when there is no place to keep it.
    if (SqliFpInfo *fp = info_of(entry))
        fp->handle = h;
    return 0;
}

int _sqg_fparam(SqliCursor *entry, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    SqliFpInfo *fp = info_of(entry);
    RoutineDesc scratch{};
    // Without a descriptor to fill, the reply is decoded into a local one, so the bytes are
    // consumed either way; that copy is freed below.
    RoutineDesc *d = fp != nullptr && fp->desc != nullptr ? fp->desc : &scratch;
    if (b == nullptr)
        return -1;
    memset(d, 0, sizeof *d);
    d->tag = SQ_FPDESC_TAG;
    d->routine_id = int8_word(b);
    d->word1 = _igetlong(b);
    d->flag = uint8_t(_igetbyte(b));
    // descflag 1, set by _sqfastpath, means the reply carries just the id, word1 and flag. A
    // look-up leaves it 0 and gets the remaining words and both lists.
    if (fp == nullptr || fp->descflag != 1) {
        d->word2 = _igetlong(b);
        d->word3 = int8_word(b);
        d->word4 = _igetlong(b);
        read_list(&d->count1, &d->entries1, &d->kinds1, tcb, b);
        read_list(&d->count2, &d->entries2, &d->kinds2, tcb, b);
    }
    // After an error or damaged input no half-filled lists are left behind: the descriptor comes
    // back empty. A successful read leaves the lists to the descriptor's owner.
    if (tcb->sqlca_p->sqlcode != 0 || b->bad || d == &scratch)
        sq_fpdesc_free(d);
    return tcb->sqlca_p->sqlcode;
}

// Reads one result value into h, or reads it and drops it when h is null. The header comes first:
// type word, two extra integers for some types, indicator, precision word; the body follows only
// when the indicator is not negative.
void _sqg_fpvalue(sqlvar *h, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    int t = _igetint(b);
    if (cap0(tcb, kCap0Ext) && !plain_builtin(t))
        _igoblints(2, b);
    int ind = int16_t(_igetint(b));
    _igetint(b); /* the precision word */
    if (ind < 0) {
        if (h != nullptr) {
            // A character variable with no buffer still needs somewhere to hold the null, so it
            // gets a single byte.
            if (h->sqldata == nullptr && is_char(h->sqltype) && h->sqllen == 0) {
                h->sqldata = static_cast<char *>(calloc(1, 1));
                h->sqllen = 1;
            }
            if (h->sqldata != nullptr)
                rsetnull(h->sqltype, h->sqldata);
            if (h->sqlind != nullptr)
                *h->sqlind = -1;
        }
        return;
    }
    FpValue v;
    // The body is consumed before h is examined, which keeps the stream in step when the value is
    // unwanted or cannot be stored.
    bool known = read_body(t, v, b);
    if (h == nullptr || b->bad || b->broken)
        return;
    if (!known) {
        _iqseterr(kNoConv);
        return;
    }
    if (h->sqldata == nullptr) {
        if (!(is_char(h->sqltype) && h->sqllen == 0)) {
            _iqseterr(kNoData);
            return;
        }
        /* A character host variable without a buffer gets one of the value's size; the
         * caller frees it. */
        size_t need = (v.kind == FpValue::text ? v.s.size() : 64) + 1;
        h->sqldata = static_cast<char *>(malloc(need));
        if (h->sqldata == nullptr) {
            _iqseterr(kNoMem);
            return;
        }
        h->sqllen = int32_t(need);
    }
    if (v.kind == FpValue::text && _sqdb2client_on() && !v.s.empty()) {
        // The converted text may be longer than the original, so four output bytes are allowed for
        // each input byte. A negative result leaves the text as received.
        std::string out(v.s.size() * 4, '\0');
        int m = _sqfromdbto(v.s.data(), int(v.s.size()), out.data(), int(out.size()));
        if (m >= 0)
            v.s.assign(out.data(), size_t(m));
    }
    int16_t outind = 0;
    int err = store(h, v, &outind);
    if (err != 0) {
        _iqseterr(err);
        return;
    }
    if (h->sqlind != nullptr)
        *h->sqlind = outind;
}

void _sqg_fproutine(SqliCursor *entry, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    int c = _igetint(b);
    int nout = entry != nullptr ? entry->nout : 0;
    sqlvar *out = entry != nullptr ? entry->outvars : nullptr;
    // The server's count has to equal the number of host variables exactly; neither too many nor
    // too few are filled in part.
    if ((c != 0 && out == nullptr) || c != nout) {
        _iqseterr(kCount);
        /* The values are still read, so that the next reply is read in step. */
        for (int i = 0; i < c && !b->bad && !b->broken; i++)
            _sqg_fpvalue(nullptr, tcb);
        return;
    }
    int first = 0;
    for (int i = 0; i < c && !b->bad && !b->broken; i++) {
        // Values are stored until the first error. From then on they are read with a null target,
        // and the first code is remembered and recorded again at the end if sqlcode has returned
        // to 0.
        if (tcb->sqlca_p->sqlcode == 0 && first == 0) {
            _sqg_fpvalue(&out[i], tcb);
        } else {
            if (first == 0)
                first = tcb->sqlca_p->sqlcode;
            _sqg_fpvalue(nullptr, tcb);
        }
    }
    if (first != 0 && tcb->sqlca_p->sqlcode == 0)
        _iqseterr(first);
}

void sq_rd_getroutine(SqliCursor *entry, Sqlitcb *tcb) { _sqg_getroutine(entry, tcb); }
void sq_rd_fproutine(SqliCursor *entry, Sqlitcb *tcb) { _sqg_fproutine(entry, tcb); }
void sq_rd_fparam(SqliCursor *entry, Sqlitcb *tcb) { _sqg_fparam(entry, tcb); }

int _sqgetroutine(const char *name, RoutineDesc *desc, int32_t *handle, Sqlitcb *tcb)
{
    if (tcb == nullptr && (tcb = CheckGlobInit()) == nullptr)
        return -1;
    if (_sqclrca(tcb) != 0)
        return *tcb->sqlcode_p;
    if (tcb->curconn == nullptr) {
        _iqseterr(kNoConn);
        return kNoConn;
    }
    // No cursor is involved; the zeroed entry exists only to lead the reply readers to fp.
    SqliCursor scratch;
    memset(&scratch, 0, sizeof scratch);
    auto *fp = static_cast<SqliFpInfo *>(calloc(1, sizeof(SqliFpInfo)));
    if (fp == nullptr) {
        _iqseterr(kNoMem);
        return kNoMem;
    }
    scratch.fpinfo = fp;
    RoutineDesc work{};
    if (desc != nullptr) {
        // The reply is collected in work, so the caller's descriptor stays untouched unless the
        // whole look-up succeeds. The descflag here selects the long form in _sqg_fparam and is
        // not the flag sent with the request, which is 1.
        fp->desc = &work;
        fp->descflag = 0;
    }
    _sqs_getroutine(name, desc != nullptr ? 1 : 0, tcb);
    if (tcb->sqlca_p->sqlcode == 0)
        _sqr_messages(&scratch, 0, tcb);
    if (tcb->sqlca_p->sqlcode == 0) {
        if (handle != nullptr)
            *handle = fp->handle;
        // The copy is shallow: ownership of the lists passes to the caller, who releases them with
        // sq_fpdesc_free. work must not be freed on this path.
        if (desc != nullptr)
            *desc = work;
    } else {
        sq_fpdesc_free(&work);
    }
    free(fp);
    return *tcb->sqlcode_p;
}

int _sqfastpath(int32_t handle, sqlda *args, sqlda *results, RoutineDesc *desc, Sqlitcb *tcb)
{
    if (tcb == nullptr && (tcb = CheckGlobInit()) == nullptr)
        return -1;
    if (_sqclrca(tcb) != 0)
        return tcb->sqlca_p->sqlcode;
    if (tcb->curconn == nullptr) {
        _iqseterr(kNoConn);
        return kNoConn;
    }
    SqliCursor scratch;
    memset(&scratch, 0, sizeof scratch);
    auto *fp = static_cast<SqliFpInfo *>(calloc(1, sizeof(SqliFpInfo)));
    if (fp == nullptr) {
        _iqseterr(kNoMem);
        return kNoMem;
    }
    scratch.fpinfo = fp;
    // nin and invars describe what is sent, nout and outvars where _sqg_fproutine stores the
    // results. A missing sqlda counts as zero values, so a routine that returns something then
    // ends in -254.
    scratch.nin = args != nullptr ? args->sqld : 0;
    scratch.invars = args != nullptr ? args->sqlvar : nullptr;
    scratch.nout = results != nullptr ? results->sqld : 0;
    scratch.outvars = results != nullptr ? results->sqlvar : nullptr;
    fp->handle = handle;
    if (desc != nullptr) {
        fp->desc = desc;
        fp->descflag = 1;
    }
    _sqs_fastpath(handle, scratch.nin, desc != nullptr ? 1 : 0, tcb);
    /* The call always carries a value list, an empty one too. */
    int verr = 0;
    if (scratch.nin > 0) {
        verr = _sqs_vs(5, args, nullptr, tcb);
    } else {
        _iputint(MSG_VALUES, &tcb->curconn->buf);
        _iputint(0, &tcb->curconn->buf);
    }
    // The description follows the values, and is left out when the values could not be written.
    if (verr == 0 && desc != nullptr)
        _sqs_fpdesc(desc, tcb);
    // The replies are taken even after a failure in the value list, since the request has already
    // been started. The local error is recorded only if the server reported none.
    _sqr_messages(&scratch, 0, tcb);
    if (verr != 0 && tcb->sqlca_p->sqlcode == 0)
        _iqseterr(verr);
    free(fp);
    return tcb->sqlca_p->sqlcode;
}

} // extern "C"
