/*
 * sqblob.cpp - large objects as segment streams (sqblob.h).
 */
#include "esql/sqblob.h"

#include <stdlib.h>
#include <string.h>

#include "base/ldst.h"
#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqhost.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"
#include "types/rtypes.h"

namespace {

/* Results of one value's answer (fetch_value). */
constexpr int kDone = 0;
constexpr int kProtocol = -1;   /* protocol error recorded; the connection is gone */
constexpr int kRefused = -2;    /* the locator refused a write; the stream was skipped */
constexpr int kServerErr = -3;  /* an error reply; its answer was read through 12 */

bool is_blob_type(int t) { return t == SQLBYTES || t == SQLTEXT; }

int outcome(Sqlitcb *tcb) { return tcb->sqlca_p->sqlcode; }

/* A locator the transfer works on, given back to the host on every way out. */
class BoundLoc {
public:
    BoundLoc(loc_t *host, int mode) : host_(host), mode_(mode) { l_ = _sqlocbind(host, &work_); }
    ~BoundLoc() { _sqlocunbind(host_, l_, mode_); }
    BoundLoc(const BoundLoc &) = delete;
    BoundLoc &operator=(const BoundLoc &) = delete;
    SqliLocator *operator->() const { return l_; }
    SqliLocator *get() const { return l_; }
    /* True for a locator of the longer form (its own open flags). */
    bool long_form() const { return reinterpret_cast<loc_t *>(l_) == host_; }

private:
    loc_t *host_;
    int mode_;
    SqliLocator work_;
    SqliLocator *l_;
};

/* The source of one value being sent: a locator or a client file. */
struct Source {
    SqliLocator *loc = nullptr;
    int fd = -1;
    int read(char *buf, int n, int *out)
    {
        return loc != nullptr ? _sqlocread(loc, buf, n, out) : _sqfilread(fd, buf, n, out);
    }
};

/* Segments of one value from SRC, the ending segment included: 0, or -1 when the
 * source failed (MSG_ABORT written instead of the rest). TEXT goes to the database
 * through DBAPICODE. */
int send_stream(Source &src, bool text, SqliMsgBuffer *b, Sqlitcb *tcb)
{
    char *data = tcb->blob_list + 4;
    for (;;) {
        int got = 0;
        if (src.read(data, SQ_BLOB_SEG, &got) != 0) {
            _iputint(MSG_ABORT, b);
            return -1;
        }
        const char *out = data;
        if (text && got > 0 && _sqdbapi) {
            char *seg = tcb->blob_seg + 4;
            if (CPVARTODB(data, seg, got) != 0) {
                _iputint(MSG_ABORT, b);
                return -1;
            }
            out = seg;
        }
        _iputint(MSG_BLOB_DATA, b);
        _iputint(got, b);
        _iputpbuf(out, got, b);
        if (got == 0)
            return 0;
        if (got == SQ_BLOB_SEG)
            _iflushbuff(b);
    }
}

/* Whether a value-list entry carries a large object to send, and which kind. */
enum class Kind { None, Locator, File };

/* The C type of a type code: an SQL type (BYTE and TEXT) counts as its locator. */
int ctype_of(int code)
{
    int t = code & 0xff;
    return t >= 100 ? t : rtoctype(t);
}

Kind var_kind(const sqlvar &v)
{
    int t = ctype_of(v.sqltype);
    if (t != CLOCATORTYPE && t != SQ_BLOB_FILETYPE)
        return Kind::None;
    if (v.sqlind != nullptr && *v.sqlind < 0)
        return Kind::None;
    if (v.sqldata == nullptr)
        return Kind::None;
    if (risnull(t, v.sqldata))
        return Kind::None;
    return t == CLOCATORTYPE ? Kind::Locator : Kind::File;
}

Kind cell_kind(const rval_t &c)
{
    int t = ctype_of(c.type);
    if (c.indicator != 0)
        return Kind::None;
    if (t == CLOCATORTYPE)
        return c.value.loc != nullptr && c.value.loc->loc_indicator >= 0 ? Kind::Locator : Kind::None;
    if (t == SQ_BLOB_FILETYPE)
        return c.value.str.text != nullptr && c.value.str.text[0] != '\0' ? Kind::File : Kind::None;
    return Kind::None;
}

/* The reply codes after a value's stream, up to 12: 10 a close notice, 13 an error
 * reply. 0; kServerErr after an error reply; kProtocol. */
int read_tail(SqliMsgBuffer *b, Sqlitcb *tcb, SqliCursor *cursor)
{
    int result = kDone;
    for (;;) {
        int code = _igetint(b);
        if (b->broken || b->bad) {
            _sqproterr(tcb, 0);
            return kProtocol;
        }
        if (code == MSG_END)
            return result;
        if (code == MSG_CLOSE && cursor != nullptr) {
            _sqg_sqclose(cursor);
        } else if (code == MSG_ERROR) {
            _sqg_err(tcb);
            result = kServerErr;
        } else {
            _sqproterr(tcb, code);
            return kProtocol;
        }
    }
}

/* Skips exactly n bytes. */
void skip_raw(long n, SqliMsgBuffer *b)
{
    char scratch[256];
    while (n > 0 && !b->broken) {
        int k = n < long(sizeof scratch) ? int(n) : int(sizeof scratch);
        _igetbuf(scratch, k, b);
        n -= k;
    }
}

/* One value's stream whose first code was read already. */
int read_stream(SqliMsgBuffer *b, SqliLocator *l, int coltype, Sqlitcb *tcb, int code)
{
    char *chunk = tcb->blob_list;
    for (;; code = _igetint(b)) {
        if (b->broken || code != MSG_BLOB_DATA) {
            b->bad = 1;
            return kProtocol;
        }
        int n = _igetint(b);
        if (n < 0 || b->broken) {
            b->bad = 1;
            return kProtocol;
        }
        if (n == 0)
            return kDone;
        if (l->loc.loc_size >= 0)
            l->loc.loc_size += n;
        int left = n;
        while (left > 0) {
            int k = left < SQ_BLOB_CHUNK ? left : SQ_BLOB_CHUNK;
            _igetbuf(chunk, k, b);
            if (b->broken) {
                b->bad = 1;
                return kProtocol;
            }
            left -= k;
            const char *out = chunk;
            bool ok = true;
            if (coltype == SQLTEXT && _sqdbapi) {
                ok = _sqapimem(k) == 0;
                if (ok) {
                    CPDBTOVAR(chunk, tcb->apibuf, k);
                    out = tcb->apibuf;
                }
            }
            if (!ok || _sqlocwrite(l, out, k) != 0) {
                /* The rest of this segment with its pad byte, then of the stream. */
                skip_raw(long(left) + (n & 1), b);
                if (_igoblblobs(1, b) != 0 || b->broken) {
                    b->bad = 1;
                    return kProtocol;
                }
                return kRefused;
            }
        }
        if (n & 1)
            skip_raw(1, b);
    }
}

/* The answer to one value's request: codes up to the first segment, the stream and,
 * with TAIL, the codes up to 12. */
int read_answer(SqliMsgBuffer *b, SqliLocator *l, int coltype, Sqlitcb *tcb, SqliCursor *cursor,
                bool tail)
{
    int code;
    /* An error reply ends the answer; other replies come before the stream only on a
     * connection whose replies are deferred. */
    for (;;) {
        code = _igetint(b);
        if (b->broken) {
            _sqproterr(tcb, 0);
            return kProtocol;
        }
        if (code == MSG_BLOB_DATA)
            break;
        if (code == MSG_ERROR) {
            _sqg_err(tcb);
            int next = _igetint(b);
            if (next != MSG_END || b->broken || b->bad) {
                _sqproterr(tcb, next);
                return kProtocol;
            }
            return kServerErr;
        }
        SqliConnection *c = tcb->curconn;
        if (c == nullptr || !c->optmsg || code == MSG_END) {
            _sqproterr(tcb, code);
            return kProtocol;
        }
        if (process_msgs(cursor, code, tcb) != 0)
            return kProtocol;
    }
    int r = read_stream(b, l, coltype, tcb, code);
    if (r == kProtocol) {
        _sqproterr(tcb, 0);
        return kProtocol;
    }
    if (!tail)
        return r;
    int t = read_tail(b, tcb, cursor);
    return t != kDone ? t : r;
}

/* Prepares LOC for the value DESC describes: indicator, type, status, size. */
void prepare_loc(BoundLoc &l, const Tblob &d, int coltype)
{
    l->loc.loc_indicator = (d.flags & 0x1) ? -1 : 0;
    l->loc.loc_type = coltype;
    l->loc.loc_status = 0;
    l->loc.loc_size = 0;
    if (l.long_form() && (d.flags & 0x10))
        l->open_flags |= LOC_DESCFLAG;
}

/* A NULL value into a locator: esql.h's rules for memory, an empty file for a file
 * named by the locator. */
void null_into(BoundLoc &l)
{
    loc_t &m = l->loc;
    if (m.loc_loctype == LOCMEMORY) {
        if (m.loc_bufsize < 0 || m.loc_buffer == nullptr) {
            m.loc_buffer = nullptr;
            m.loc_bufsize = 0;
            m.loc_mflags = 0;
        }
    } else if (m.loc_loctype == LOCFNAME) {
        if (_sqlocopen(l.get(), LOC_WRITE, 0) == 0)
            _sqlocclose(l.get());
    }
    m.loc_size = 0;
}

/* One value into LOC: prepare, open, [request], answer, close. */
int fetch_value(const uint8_t *desc, int coltype, int collen, loc_t *loc, int *ind, Sqlitcb *tcb,
                SqliCursor *cursor, bool send)
{
    *ind = 0;
    SqliMsgBuffer *b = _sqcurbuf(tcb);
    if (collen != TBLOB_SIZE || desc == nullptr || b == nullptr) {
        _sqproterr(tcb, 0);
        return -1;
    }
    if (loc == nullptr) {
        _iqseterr(-402);
        return -1;
    }
    Tblob d;
    tblobload(&d, desc);
    BoundLoc l(loc, LOC_WRITE);
    prepare_loc(l, d, coltype);
    if (d.flags & 0x1) {
        *ind = -1;
        null_into(l);
        return 0;
    }
    long size = long(d.last) - long(d.first) + 1;
    if (size < 0) {
        _sqproterr(tcb, 0);
        return -1;
    }
    if (size > SQ_LOC_MEMCAP && l->loc.loc_loctype == LOCMEMORY) {
        _iqseterr(-465);
        l->loc.loc_status = -465;
        return -1;
    }
    if (_sqblobbufs(tcb) != 0 || _sqlocopen(l.get(), LOC_WRITE, int(size)) != 0)
        return -1;
    if (send) {
        _sqs_id(cursor != nullptr ? cursor->stmt_id : -1, tcb);
        _iputint(MSG_BLOB_REQUEST, b);
        _iputblob(&d, b);
        _sqflip(tcb);
    }
    /* Each value's answer ends with its own 12, in an array FETCH too. */
    int r = read_answer(b, l.get(), coltype, tcb, cursor, true);
    tcb->stmt_active = 0;
    int closed = _sqlocclose(l.get());
    if (r == kProtocol)
        return -1;
    if (r == kServerErr)
        return -1;
    if (r == kRefused)
        return outcome(tcb) == -451 ? (*ind = 1, 0) : -1;
    if (closed != 0)
        return -1;
    if (l->cut > 0)
        *ind = 1;
    return 0;
}

/* The byte offset of row r of the cursor's row buffer. */
long row_offset(const SqliCursor *c, int r)
{
    if (c->varrows && c->rowsizes != nullptr) {
        long off = 0;
        for (int k = 0; k < r && k < c->rowsizes[2]; ++k)
            off += c->rowsizes[3 + k];
        return off;
    }
    return long(r) * c->rowsize;
}

/* The host locator of row r of a host variable array. */
loc_t *row_loc(const sqlvar &v, int r)
{
    long stride = v.sqllen > 0 ? v.sqllen : long(sizeof(loc_t));
    return reinterpret_cast<loc_t *>(v.sqldata + stride * r);
}

void set_row_ind(const sqlvar &v, int r, int value)
{
    if (v.sqlind != nullptr)
        v.sqlind[r] = int16_t(value);
    else if (v.sqlidata != nullptr && v.sqlilen > 0)
        _sqindhost(value, v.sqlitype, v.sqlidata + long(v.sqlilen) * r, v.sqlilen);
}

/* The descriptor of column i in row r, or null when it lies outside the row buffer. */
const uint8_t *row_desc(const SqliCursor *c, int i, int r)
{
    long off = row_offset(c, r) + c->cols[i].start;
    if (c->rowbuf == nullptr || off < 0 || off + TBLOB_SIZE > c->bufsize)
        return nullptr;
    return c->rowbuf + off;
}

int ncols_of(const SqliCursor *c, int nvars) { return c->cols == nullptr ? 0 : (nvars < c->ncols ? nvars : c->ncols); }

} // namespace

extern "C" {

int _sqblobbufs(Sqlitcb *tcb)
{
    if (tcb->blob_list == nullptr)
        tcb->blob_list = static_cast<char *>(malloc(SQ_BLOB_LISTSIZE));
    if (tcb->blob_seg == nullptr)
        tcb->blob_seg = static_cast<char *>(malloc(SQ_BLOB_SEGSIZE));
    if (tcb->blob_list == nullptr || tcb->blob_seg == nullptr) {
        _iqseterr(-406);
        return -406;
    }
    return 0;
}

int _sqblobcount(int count, const sqlvar *vars, const rval_t *cells)
{
    int n = 0;
    for (int i = 0; i < count; ++i) {
        Kind k = vars != nullptr ? var_kind(vars[i]) : (cells != nullptr ? cell_kind(cells[i]) : Kind::None);
        n += k != Kind::None;
    }
    return n;
}

int _sqs_b(loc_t *loc, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = _sqcurbuf(tcb);
    if (b == nullptr)
        return -1;
    if (_sqblobbufs(tcb) != 0) {
        _iputint(MSG_ABORT, b);
        return -406;
    }
    BoundLoc l(loc, LOC_READ);
    if (_sqlocopen(l.get(), LOC_READ, 0) != 0) {
        _iputint(MSG_ABORT, b);
        return outcome(tcb);
    }
    int kind = l->loc.loc_loctype;
    if ((kind == LOCFNAME || kind == LOCFILE) && (l->open_flags & LOC_TOEOF))
        l->loc.loc_size = -1;
    _iflushbuff(b);
    Source src;
    src.loc = l.get();
    if (send_stream(src, l->loc.loc_type == SQLTEXT, b, tcb) != 0) {
        /* The read's own error stands. */
        _sqlocclose(l.get());
        return -454;
    }
    if (_sqlocclose(l.get()) != 0) {
        _iputint(MSG_ABORT, b);
        return -453;
    }
    return 0;
}

int _sqs_fb(const char *name, int len, int, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = _sqcurbuf(tcb);
    if (b == nullptr)
        return -1;
    if (name == nullptr)
        len = 0;
    else if (len == 0)
        len = int(strnlen(name, SQ_LOC_NAMEMAX + 1));
    char path[SQ_LOC_NAMEMAX + 1];
    if (name == nullptr || len <= 0 || len > SQ_LOC_NAMEMAX) {
        _iputint(MSG_ABORT, b);
        _iqseterr(-461);
        return -461;
    }
    memcpy(path, name, size_t(len));
    path[len] = '\0';
    if (_sqblobbufs(tcb) != 0) {
        _iputint(MSG_ABORT, b);
        return -406;
    }
    Source src;
    src.fd = _sqfilopen(path, 1);
    if (src.fd < 0) {
        _iputint(MSG_ABORT, b);
        _iqseterr(-461);
        return -461;
    }
    _iflushbuff(b);
    if (send_stream(src, false, b, tcb) != 0) {
        _sqfilclose(src.fd);
        return -463;
    }
    if (_sqfilclose(src.fd) != 0) {
        _iputint(MSG_ABORT, b);
        return -462;
    }
    return 0;
}

/* The values of a list or a row. After the first failure the values still counted are
 * each closed with MSG_ABORT, so that the server reads as many streams as it was told. */
static int send_values(int count, sqlvar *vars, rval_t *cells, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = _sqcurbuf(tcb);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        Kind k;
        loc_t *loc = nullptr;
        const char *name = nullptr;
        int len = 0;
        if (vars != nullptr) {
            k = var_kind(vars[i]);
            loc = reinterpret_cast<loc_t *>(vars[i].sqldata);
            name = vars[i].sqldata;
            len = vars[i].sqllen;
        } else {
            k = cell_kind(cells[i]);
            loc = cells[i].value.loc;
            name = cells[i].value.str.text;
            len = cells[i].value.str.length;
        }
        if (k == Kind::None)
            continue;
        if (result != 0) {
            _iputint(MSG_ABORT, b);
            continue;
        }
        tcb->stmt_active = 1;
        result = k == Kind::Locator ? _sqs_b(loc, tcb) : _sqs_fb(name, len, 0, tcb);
    }
    tcb->stmt_active = 0;
    return result;
}

int _sqs_blobs(int count, sqlvar *vars, rval_t *cells, Sqlitcb *tcb)
{
    if (tcb->blob_count == 0)
        return 0;
    SqliMsgBuffer *b = _sqcurbuf(tcb);
    if (b == nullptr)
        return -1;
    _iputint(MSG_BLOB_VALUES, b);
    _iputint(tcb->blob_count, b);
    int r = send_values(count, vars, cells, tcb);
    /* The server reads as many streams as the count said: a value the count took for
     * one and the walk did not is closed with MSG_ABORT. */
    for (int k = _sqblobcount(count, vars, cells); k < tcb->blob_count; ++k)
        _iputint(MSG_ABORT, b);
    return r;
}

int _sqs_tupblob(int count, sqlvar *vars, int, Sqlitcb *tcb)
{
    if (_sqcurbuf(tcb) == nullptr)
        return -1;
    return send_values(count, vars, nullptr, tcb);
}

int _sqg_blobstream(SqliMsgBuffer *b, SqliLocator *l, int coltype, Sqlitcb *tcb)
{
    if (_sqblobbufs(tcb) != 0)
        return kProtocol;
    int code = _igetint(b);
    return read_stream(b, l, coltype, tcb, code);
}

int _sqg_blob(const uint8_t *desc, int coltype, int collen, loc_t *loc, int *ind, Sqlitcb *tcb,
              SqliCursor *cursor)
{
    return fetch_value(desc, coltype, collen, loc, ind, tcb, cursor, true);
}

int get_ar_blobs(const uint8_t *desc, int coltype, int collen, loc_t *loc, int *ind, Sqlitcb *tcb,
                 SqliCursor *cursor)
{
    return fetch_value(desc, coltype, collen, loc, ind, tcb, cursor, false);
}

int has_blobs(SqliCursor *cursor, int nvars, sqlvar *vars, sqlda *, int nrows, Sqlitcb *)
{
    int count = 0;
    int ncols = ncols_of(cursor, nvars);
    for (int r = 0; r < nrows; ++r) {
        for (int i = 0; i < ncols; ++i) {
            int t = cursor->cols[i].type & 0xff;
            if (!is_blob_type(t))
                continue;
            const uint8_t *desc = row_desc(cursor, i, r);
            if (desc == nullptr)
                continue;
            Tblob d;
            tblobload(&d, desc);
            bool null = d.flags & 0x1;
            count += !null;
            /* A host variable that cannot take the value is refused before the requests. */
            if (vars[i].sqldata == nullptr || (vars[i].sqltype & 0xff) != CLOCATORTYPE)
                continue;
            loc_t *loc = row_loc(vars[i], r);
            loc->loc_indicator = null ? -1 : 0;
            loc->loc_type = t;
            loc->loc_status = 0;
            loc->loc_size = 0;
            if (loc->loc_loctype != LOCMEMORY && (d.flags & 0x10))
                reinterpret_cast<SqliLocator *>(loc)->open_flags |= LOC_DESCFLAG;
            set_row_ind(vars[i], r, null ? -1 : 0);
        }
    }
    return count;
}

int send_ar_bl_spec(const uint8_t *desc, int collen, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = _sqcurbuf(tcb);
    if (collen != TBLOB_SIZE || desc == nullptr || b == nullptr) {
        _sqproterr(tcb, 0);
        return -1;
    }
    Tblob d;
    tblobload(&d, desc);
    if (d.flags & 0x1)
        return 0;
    _iputint(MSG_BLOB_REQUEST, b);
    _iputblob(&d, b);
    return 0;
}

int snd_blob_spec(SqliCursor *cursor, int nvars, sqlvar *vars, int row, Sqlitcb *tcb)
{
    int ncols = ncols_of(cursor, nvars);
    for (int i = 0; i < ncols; ++i) {
        if (!is_blob_type(cursor->cols[i].type & 0xff))
            continue;
        int ct = vars[i].sqltype & 0xff;
        int err = vars[i].sqldata == nullptr ? -402 : ct == SQ_BLOB_FILETYPE ? -999 : ct != CLOCATORTYPE ? -608 : 0;
        if (err != 0) {
            _iqseterr(err);
            return err;
        }
        const uint8_t *desc = row_desc(cursor, i, row);
        if (send_ar_bl_spec(desc, cursor->cols[i].len, tcb) != 0)
            return -1;
    }
    return 0;
}

int ret_arr_blobs(SqliCursor *cursor, int nvars, sqlvar *vars, int row, Sqlitcb *tcb)
{
    int read = 0;
    int ncols = ncols_of(cursor, nvars);
    for (int i = 0; i < ncols; ++i) {
        int t = cursor->cols[i].type & 0xff;
        if (!is_blob_type(t))
            continue;
        const uint8_t *desc = row_desc(cursor, i, row);
        if (desc == nullptr) {
            _sqproterr(tcb, 0);
            return -1 - read;
        }
        Tblob d;
        tblobload(&d, desc);
        if (d.flags & 0x1)
            continue;
        int ind = 0;
        int r = get_ar_blobs(desc, t, cursor->cols[i].len, row_loc(vars[i], row), &ind, tcb, cursor);
        if (r != 0)
            return -1 - read;
        ++read;
        if (ind == 1) {
            tcb->sqlca_p->sqlwarn.sqlwarn0 = 'W';
            tcb->sqlca_p->sqlwarn.sqlwarn1 = 'W';
        }
        set_row_ind(vars[i], row, ind);
    }
    return read;
}

int get_eot(Sqlitcb *tcb, SqliCursor *cursor)
{
    tcb->stmt_active = 0;
    SqliMsgBuffer *b = _sqcurbuf(tcb);
    if (b == nullptr)
        return -1;
    return read_tail(b, tcb, cursor) == kDone ? 0 : -1;
}

int _sqg_arrblobs(SqliCursor *cursor, int nvars, sqlvar *vars, sqlda *da, int nrows, Sqlitcb *tcb)
{
    int count = has_blobs(cursor, nvars, vars, da, nrows, tcb);
    if (count == 0)
        return 0;
    SqliMsgBuffer *b = _sqcurbuf(tcb);
    if (b == nullptr || _sqblobbufs(tcb) != 0)
        return -1;
    /* Everything that can refuse the requests is checked before the first is written. */
    int ncols = ncols_of(cursor, nvars);
    for (int i = 0; i < ncols; ++i) {
        if (!is_blob_type(cursor->cols[i].type & 0xff))
            continue;
        int ct = vars[i].sqltype & 0xff;
        int err = vars[i].sqldata == nullptr ? -402 : ct == SQ_BLOB_FILETYPE ? -999 : ct != CLOCATORTYPE ? -608 : 0;
        if (err != 0) {
            _iqseterr(err);
            return err;
        }
        if (cursor->cols[i].len != TBLOB_SIZE) {
            _sqproterr(tcb, 0);
            return -1;
        }
    }
    _iputint(MSG_FETCH_BLOBS, b);
    _iputint(count, b);
    _sqs_id(cursor->stmt_id, tcb);
    for (int r = 0; r < nrows; ++r)
        snd_blob_spec(cursor, nvars, vars, r, tcb);
    _sqflip(tcb);
    for (int r = 0; r < nrows; ++r) {
        int got = ret_arr_blobs(cursor, nvars, vars, r, tcb);
        if (got < 0) {
            tcb->stmt_active = 0;
            return outcome(tcb) != 0 ? outcome(tcb) : -1;
        }
    }
    return get_eot(tcb, cursor) == 0 ? outcome(tcb) : -1;
}

int _sqg_fblob(const uint8_t *desc, int collen, const char *name, int namelen, int *ind, int coltype,
               Sqlitcb *tcb, SqliCursor *cursor)
{
    *ind = 0;
    if (name == nullptr)
        namelen = 0;
    else if (namelen == 0)
        namelen = int(strnlen(name, SQ_LOC_NAMEMAX + 1));
    if (name == nullptr || namelen <= 0 || namelen > SQ_LOC_NAMEMAX) {
        _iqseterr(-461);
        return -1;
    }
    char path[SQ_LOC_NAMEMAX + 1];
    memcpy(path, name, size_t(namelen));
    path[namelen] = '\0';
    int fd = _sqfilopen(path, 0);
    if (fd < 0)
        return -1;
    /* The file as an open-file locator that takes whatever the stream brings. */
    SqliLocator l{};
    l.loc.loc_loctype = LOCFILE;
    l.loc.loc_size = -1;
    l.file_fd = fd;
    int r = fetch_value(desc, coltype, collen, &l.loc, ind, tcb, cursor, true);
    if (_sqfilclose(fd) != 0)
        r = -1;
    if (*ind == 1) {
        *ind = 0;
        r = -1;
    }
    return r;
}

} // extern "C"
