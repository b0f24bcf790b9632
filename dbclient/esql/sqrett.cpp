/*
 * sqrett.cpp - rows, return types and procedure files in requests (sqrett.h).
 *
 * The rows of _sqs_put are the insert cursor's own buffer; their sizes come from the
 * entry (rowsize, or the per-row sizes the buffering recorded) and are checked against
 * the bytes actually buffered, so a size record out of step sends no byte from past the
 * buffer.
 *
 * A return-type array belongs to its entry: each entry's type and owner names are its
 * own copies, freed with the array (rtrealloc).
 */
#include "esql/sqrett.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/cvwrap.h"
#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqhost.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"
#include "esql/sqval.h"
#include "esql/sqvalpriv.h"
#include "types/dtime.h"
#include "types/rtypes.h"

namespace {

constexpr int kPathMax = 260;
// Sizes from this value up are refused, so the largest file is 65535 bytes. _sqs_procfile applies
// the same bound again after conversion, because converting can lengthen the text.
constexpr long kProcFileMax = 65536;

SqliMsgBuffer *buf_of(Sqlitcb *tcb) { return _sqcurbuf(tcb); }

/* One row's bytes, through the DBAPICODE map when that is in force. */
void put_row(const uint8_t *row, int n, SqliMsgBuffer *b, Sqlitcb *tcb)
{
    if (n <= 0)
        return;
    // The order of the tests matters: tcb->apibuf is handed to the map only after _sqapimem(n) has
    // reported success for this row's length.
    if (_sqdbapi && _sqapimem(n) == 0 && CPVARTODB(reinterpret_cast<const char *>(row),
                                                   tcb->apibuf, n) == 0) {
        _iputpbuf(tcb->apibuf, n, b);
        return;
    }
    _iputpbuf(row, n, b);
}

// Writes a size or count in the width this connection's capability bits call for: a long when
// wide, otherwise an int. Both ends must agree on it, or every later field is read from the wrong
// offset.
void put_size(int32_t n, bool wide, SqliMsgBuffer *b)
{
    if (wide)
        _iputlong(n, b);
    else
        _iputint(n, b);
}

// Returns null both for an absent name and for a failed allocation. _sqs_rettype tells the two
// apart by looking at the source name again.
char *dup_name(const char *s, int n)
{
    if (s == nullptr || n <= 0)
        return nullptr;
    char *d = static_cast<char *>(malloc(size_t(n) + 1));
    if (d != nullptr) {
        memcpy(d, s, size_t(n));
        d[n] = '\0';
    }
    return d;
}

bool char_kind(int sqlt) { return sqlt == SQLCHAR || sqlt == SQLNCHAR || sqlt == SQLVCHAR || sqlt == SQLNVCHAR; }
// A range test, so it relies on the collection and ROW type codes lying together between SQLSET
// and SQLCOLLECTION.
bool coll_kind(int t) { return t >= SQLSET && t <= SQLCOLLECTION; }
bool var_ext(int t) { return t == 40 || t == 41 || t == SQLLVARCHAR || t == SQLBOOL; }

/* The type word of a described column with its distinct bit. */
int col_word(const dbfd &d) { return d.type | ((d.cflags & SQ_COL_DISTINCT) ? 0x800 : 0); }

} // namespace

extern "C" {

// Nothing is carried over from the old array: its names and then the array are freed, and the new
// entries start zeroed. oldcount must be the count the old array was made with, or names leak or
// memory past it is read. The zeroing matters because _sqs_rettype later frees the name pointers
// before setting them.
sqlvar *rtrealloc(sqlvar *old, int oldcount, int n)
{
    if (old != nullptr) {
        for (int i = 0; i < oldcount; ++i) {
            free(old[i].sqltypename);
            free(old[i].sqlownername);
        }
        free(old);
    }
    if (n <= 0)
        return nullptr;
    return static_cast<sqlvar *>(calloc(size_t(n), sizeof(sqlvar)));
}

// Works in one of two ways: rows of varying length take their sizes from the entry's rowsizes
// record, and all others are cut from the buffer at rowsize steps. In both, the row count sent is
// worked out before the message header is written, so it matches the rows that follow.
void _sqs_put(SqliCursor *e, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr || e == nullptr)
        return;
    const uint8_t *caps = tcb->curconn->caps;
    const bool wide_len = caps[0] & 0x08, wide_count = caps[2] & 0x20;
    // The distance from rowbuf to rowpos is what has been buffered. A missing buffer or a position
    // before its start counts as 0, and the value is then held to bufsize.
    long buffered = e->rowbuf != nullptr && e->rowpos >= e->rowbuf ? long(e->rowpos - e->rowbuf) : 0;
    if (buffered > e->bufsize)
        buffered = e->bufsize;
    tcb->stmt_active = 1;
    const int32_t *rs = e->rowsizes;
    // As read here, rs[0] is the index of the last row, rs[1] must be nonzero for the record to be
    // used, rs[2] limits the row count and the sizes start at rs[3]. With {1, 1, 8, 10, 20} there
    // are two rows, of 10 and 20 bytes.
    if (e->varrows != 0 && rs != nullptr && rs[1] != 0) {
        int rows = rs[0] + 1;
        if (rows > rs[2])
            rows = rs[2];
        /* The rows that lie whole inside what was buffered. */
        int whole = 0;
        long at = 0;
        // Counts rows until one has a negative size or would run past the buffered bytes. With 200
        // bytes buffered and sizes 100, 50 and 80, the sums are 100 and 150, then 230 is too much,
        // so whole is 2.
        while (whole < rows && rs[whole + 3] >= 0 && at + rs[whole + 3] <= buffered)
            at += rs[whole++ + 3];
        // With this capability the rows share one message: a row count, then a length and the
        // bytes for each row. Without it every row becomes a MSG_PUT of its own with a count of 1.
        if (caps[5] & 0x02) {
            _iputint(MSG_PUT_LENGTHS, b);
            _iputint(whole, b);
        }
        at = 0;
        for (int i = 0; i < whole; ++i) {
            int32_t n = rs[i + 3];
            if (caps[5] & 0x02) {
                _iputlong(n, b);
            } else {
                _iputint(MSG_PUT, b);
                put_size(n, wide_len, b);
                _iputint(1, b);
            }
            put_row(e->rowbuf + at, n, b, tcb);
            at += n;
        }
    } else {
        // A trailing part of a row is not counted: 1000 bytes at a rowsize of 300 make 3 rows.
        // With no rowsize the entry's own nrows is sent and no row bytes follow.
        int32_t count = e->rowsize > 0 ? int32_t(buffered / e->rowsize) : e->nrows;
        _iputint(MSG_PUT, b);
        put_size(e->rowsize, wide_len, b);
        put_size(count, wide_count, b);
        if (e->rowsize > 0)
            for (int32_t i = 0; i < count; ++i)
                put_row(e->rowbuf + long(i) * e->rowsize, e->rowsize, b, tcb);
    }
    tcb->stmt_active = 0;
}

// Goes over the variables twice. The first pass decides whether the message is needed and catches
// unset types while nothing has been appended yet; the second writes the fields, copies the chosen
// types into the entry and counts the varying columns. An error found in the second pass is held
// in kept until the end.
int _sqs_rettype(SqliCursor *st, int count, sqlvar *vars, int flags, int *out, Sqlitcb *tcb)
{
    *out = 0;
    SqliConnection *c = tcb->curconn;
    if (c == nullptr) {
        *out = 1;
        return 0;
    }
    // Both low bits together replace the caller's vars and count with the entry's own array, so
    // what was passed for them is ignored.
    const bool own = (flags & 0x3) == 0x3;
    if (own) {
        vars = st->rettypes;
        count = st->nrettypes;
    }
    sqlvar *targets = (flags & 0x08) ? st->rettypes : nullptr;
    if (count <= 0 || vars == nullptr) {
        *out = 1;
        return 0;
    }
    const bool pad = c->pad_varchar != 0;
    // A count that differs from the description, or no description at all, makes the message
    // necessary whatever the types are.
    bool needed = count != st->ncols || st->ncols == 0 || st->cols == nullptr;
    for (int i = 0; i < count; ++i) {
        if (vars[i].sqltype == -1) {
            *out = 1;
            _iqseterr(-402);
            return -402;
        }
        int hsql = _sqstype(vars[i].sqltype, vars[i].sqldata, nullptr, 0, vars[i].sqlxid, tcb);
        if (hsql >= 0 && _sqisextended(hsql))
            needed = true;
        // When the connection has pad_varchar set, a VARCHAR or NVARCHAR on either side, host or
        // described column, is enough to require the message.
        if (pad && (hsql == SQLVCHAR || hsql == SQLNVCHAR))
            needed = true;
        if (st->cols != nullptr && i < st->ncols) {
            int ct = st->cols[i].type;
            if (_sqisextended(col_word(st->cols[i])) || (pad && (ct == SQLVCHAR || ct == SQLNVCHAR)))
                needed = true;
        }
    }
    if (!needed) {
        *out = 1;
        return 0;
    }
    SqliMsgBuffer *b = buf_of(tcb);
    // Without the write flag the passes still run, so lengths, copied types and varrows are worked
    // out and no message is appended.
    const bool write = (flags & 0x01) && b != nullptr;
    if (write) {
        _iputint(MSG_RETURN_TYPES, b);
        _iputint((flags & 0x04) ? 1 : 0, b);
        _iputint(count, b);
    }
    // The longest LVARCHAR length recorded in the entry when host lengths are taken as given; it
    // depends on the same capability bit as the name handling below.
    const int limit = (c->caps[4] & 0x04) ? 32739 : 2048;
    int kept = 0, varying = 0;
    for (int i = 0; i < count; ++i) {
        // v refers to the caller's variable, not a copy, so the changes made to it below (name,
        // length, flag) remain after the call.
        sqlvar &v = vars[i];
        int low = v.sqltype & 0xff;
        if (!(c->caps[4] & 0x04) && v.sqltypename != nullptr &&
            ((v.sqltype & 0x7f) == CCOLLTYPE || (v.sqltype & 0x7f) == CROWTYPE))
            strip_lvarchar_size(v.sqltypename);
        int16_t word = 0;
        int hsql = _sqstype(v.sqltype, v.sqldata, &word, write, v.sqlxid, tcb);
        int32_t len = v.sqllen;
        bool shortened = false;
        if ((flags & 0x04) && (flags & 0x40) && (c->caps[4] & 0x04) && low == SQLLVARCHAR &&
            len > 0 && (v.sqldata == nullptr || (len == 2048 && !(flags & 0x20)))) {
            len = 0;
            v.sqllen = 0;
        }
        // BYTE and TEXT columns travel as a 56-byte descriptor, the size one_column also steps
        // over in the row, so the host's own length is not used.
        if (hsql == SQLBYTES || hsql == SQLTEXT) {
            len = 56;
        } else if (char_kind(hsql) || hsql == SQLLVARCHAR) {
            bool vc = hsql == SQLVCHAR || hsql == SQLNVCHAR;
            // A zero length is measured from the data itself. For a pointer record the search
            // stops at the record's size; for the other character hosts strlen is used, so the
            // data must be NUL-terminated.
            if (len == 0 && v.sqldata != nullptr) {
                if (low == CLVCHARPTRTYPE) {
                    const tqz_var_t *rec = reinterpret_cast<const tqz_var_t *>(v.sqldata);
                    len = rec->data != nullptr ? int32_t(strnlen(rec->data, size_t(rec->size > 0 ? rec->size : 0))) : 0;
                } else {
                    len = int32_t(strlen(v.sqldata));
                }
                if (vc && len > 255)
                    len = 255;
            } else if (vc && len > 255) {
                len = 255;
            } else if (!(flags & 0x02) && char_kind(hsql) && low != CFIXCHARTYPE &&
                       !(flags & 0x20) && len > 0) {
                --len;
                shortened = true;
            }
        }
        if (write) {
            // The field order is fixed: owner name and type name for extended types, an absent
            // name going with length 0, and then the length that every entry has.
            if (hsql >= 0 && _sqisextended(hsql)) {
                putchstr(v.sqlownername, v.sqlownername ? v.sqlownerlen : 0, 1, 0, 0, tcb);
                putchstr(v.sqltypename, v.sqltypename ? v.sqltypelen : 0, 1, 0, 0, tcb);
            }
            _iputlong(len, b);
        }
        // Counts the columns whose stored size is not fixed by their description. The entry's own
        // types are left out, since varrows is not touched for them.
        if (!own && (coll_kind(hsql) || low == 40 || low == 41 || low == 43 || low == 45 ||
                     (low >= CLVCHARTYPE && low <= CBOOLTYPE) || low == CLVCHARPTRTYPE))
            ++varying;

        bool described = st->cols != nullptr && i < st->ncols;
        if (described && (flags & (0x08 | 0x10))) {
            // With the entry's own types vars and targets are the same array. Treating it as a
            // target would free the names below and then copy from the freed memory.
            sqlvar *t = targets != nullptr && !own ? &targets[i] : nullptr;
            if (t != nullptr) {
                t->sqltype = word;
                t->sqllen = len;
                if (shortened)
                    t->sqlflags |= 0x100;
                free(t->sqlownername);
                free(t->sqltypename);
                t->sqlownername = dup_name(v.sqlownername, v.sqlownerlen);
                t->sqlownerlen = t->sqlownername ? v.sqlownerlen : 0;
                t->sqltypename = dup_name(v.sqltypename, v.sqltypelen);
                t->sqltypelen = t->sqltypename ? v.sqltypelen : 0;
                // The error is kept rather than returned. The header already announced count
                // entries, and leaving the loop here would put fewer in the message.
                if (((v.sqlownername && v.sqlownerlen > 0 && !t->sqlownername) ||
                     (v.sqltypename && v.sqltypelen > 0 && !t->sqltypename)) && kept == 0)
                    kept = -406;
            } else if (shortened) {
                v.sqlflags |= 0x100;
            }
            const dbfd &d = st->cols[i];
            int ct = d.type;
            bool hext = hsql == 40 || hsql == 41 || hsql == SQLLVARCHAR || hsql == SQLBOOL;
            bool cext = coll_kind(ct) || var_ext(ct);
            // sqlitype 1 in a return type is the sign one_column looks for: it then compares the
            // host's type, names and length with this entry before storing a value.
            auto mark = [&] {
                if (t != nullptr)
                    t->sqlitype = 1;
            };
            if (hext || cext) {
                if (hsql == 40 || hsql == 41 || hsql == SQLBOOL) {
                    mark();
                } else if (hsql == SQLLVARCHAR) {
                    if (t != nullptr) {
                        // A built-in column read into an LVARCHAR host is marked only when it is a
                        // distinct type; one_column reads the plain ones as character data
                        // instead.
                        if (sqv::builtin(ct) || ct == 51) {
                            if (d.cflags & SQ_COL_DISTINCT)
                                mark();
                        } else {
                            mark();
                            if (ct == SQLLVARCHAR && (flags & 0x02) && t->sqllen > limit)
                                t->sqllen = limit;
                        }
                    }
                } else if (coll_kind(hsql) || low == CCOLLTYPE || low == CROWTYPE || coll_kind(ct) ||
                           ct == 40 || ct == 41 || ct == SQLBOOL) {
                    mark();
                    if ((flags & 0x10) && (hsql == SQLDTIME || hsql == SQLINTERVAL)) {
                        int e = _chk_qual(hsql == SQLINTERVAL, len);
                        if (e < 0 && kept == 0)
                            kept = e;
                    }
                } else if (ct == SQLLVARCHAR) {
                    if ((flags & 0x02) && (flags & 0x08) && char_kind(hsql) && t != nullptr &&
                        t->sqllen > limit)
                        t->sqllen = limit;
                }
            }
        } else if (shortened && (st->flags & 0x4000)) {
            v.sqlflags |= 0x100;
        }
    }
    if (!own) {
        // With flag 0x4000 varrows is set to the exact number of varying columns, which can be 0.
        // Otherwise it is only ever raised to 1 here, so an earlier 1 survives a call that finds
        // none.
        if (st->flags & 0x4000)
            st->varrows = int16_t(varying);
        else if (varying != 0)
            st->varrows = 1;
        if (st->varrows != 0) {
            int e = alloc_coll_tuple_info(st, tcb);
            if (e != 0 && kept == 0)
                kept = e;
        }
    }
    if (kept != 0) {
        _iqseterr(kept);
        return kept;
    }
    return 0;
}

// Reads and converts the complete text before the first field is appended, so each error return
// leaves the message buffer as it was.
int _sqs_procfile(const char *path, Sqlitcb *tcb)
{
    if (path == nullptr || strlen(path) > size_t(kPathMax)) {
        _iqseterr(-461);
        return -461;
    }
    std::string name(path);
    // Blanks are dropped after the length test, so a path of 261 bytes is refused even when its
    // last byte is a blank.
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    struct stat st;
    if (name.empty() || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size >= kProcFileMax) {
        _iqseterr(-461);
        return -461;
    }
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        _iqseterr(-461);
        return -461;
    }
    size_t size = size_t(st.st_size);
    // An empty file still asks for one byte, because malloc(0) may return null and would then look
    // like a lack of memory.
    char *text = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (text == nullptr) {
        close(fd);
        _iqseterr(-406);
        return -406;
    }
    /* The whole file first: a file that cannot be read sends nothing. */
    size_t got = 0;
    bool failed = false;
    // read may deliver less than asked, so the loop goes on until size bytes have arrived and
    // repeats calls interrupted by a signal. If the file ends early, the bytes read so far become
    // the text.
    while (got < size) {
        ssize_t r = read(fd, text + got, size - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            failed = r < 0;
            break;
        }
        got += size_t(r);
    }
    size = got;
    // The descriptor is closed on both outcomes before either error is reported. When reading and
    // closing both fail, the read error -463 is the one returned.
    if (close(fd) != 0 && !failed) {
        free(text);
        _iqseterr(-462);
        return -462;
    }
    if (failed) {
        free(text);
        _iqseterr(-463);
        return -463;
    }
    SqliMsgBuffer *b = buf_of(tcb);
    // Reached after the file has been read, so an unreadable file is reported even without a
    // connection.
    if (b == nullptr) {
        free(text);
        return 0;
    }
    GlConv *cv = _sqdbapi ? nullptr : sqv::converter(true);
    if (cv == nullptr || size == 0) {
        _iputint(MSG_COMMAND, b);
        _iputint(0, b);
        _iputlbuf(text, int(size), b);
        free(text);
        return 0;
    }
    int room = gcv_lenonly(cv, int(size)) + 1;
    char *conv = room > 1 ? static_cast<char *>(malloc(size_t(room))) : nullptr;
    if (conv == nullptr) {
        free(text);
        _iqseterr(-406);
        return -406;
    }
    int in = int(size), cut = 0;
    int n = gcv_extbuf(cv, text, &in, conv, room, &cut);
    free(text);
    // A text that was cut, or that grew past 65535 bytes in conversion, is refused rather than
    // sent incomplete.
    if (n < 0 || cut || n > 0xffff) {
        free(conv);
        _iqseterr(-463);
        return -463;
    }
    _iputint(MSG_COMMAND, b);
    _iputint(0, b);
    _iputlbuf(conv, n, b);
    free(conv);
    return 0;
}

} // extern "C"
