/*
 * sqput.cpp - PUT and insert cursors (sqput.h): rows converted into the row buffer in the
 * stored column forms and sent in blocks.
 *
 * A row is written column after column from rowpos; every column's stored size is known
 * before it is written (fixed forms) or bounded by the room the size estimate made (the
 * forms of varying size, written through a scratch area first), so that a description
 * that does not match its row size cannot make a row run past the buffer.
 */
#include "esql/sqput.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "esql/sqblob.h"
#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqhost.h"
#include "esql/sqnd.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"
#include "esql/sqreqtext.h"
#include "esql/sqrett.h"
#include "esql/sqrow.h"
#include "esql/sqval.h"
#include "types/clstmt.h"
#include "types/sqltypes.h"

namespace {

constexpr int kBlobSize = 56;      /* the stored BYTE / TEXT descriptor */
constexpr int kBlobFlags = 38;     /* its 16-bit flags word */
constexpr int kMaxCount = 32767;   /* rows a block's int16 count carries */

int sqlcode(const Sqlitcb *tcb) { return tcb->sqlca_p->sqlcode; }

bool is_insert_kind(int kind) { return kind == SQ_KIND_INSERT || kind == SQ_KIND_EXECPROC; }

bool is_char_sqltype(int t)
{
    t &= 0xff;
    return t == SQLCHAR || t == SQLVCHAR || t == SQLNCHAR || t == SQLNVCHAR || t == SQLLVARCHAR;
}

/* Host values that hold text: the C character types, or an SQL character type. */
bool is_char_ctype(int t)
{
    if (t < 100)
        return is_char_sqltype(t);
    return t == CCHARTYPE || t == CFIXCHARTYPE || t == CSTRINGTYPE || t == CVCHARTYPE ||
           t == CLVCHARTYPE;
}

/* Columns whose stored size comes from the value. */
bool is_sized_by_value(int t)
{
    return t == SQLUDTVAR || t == SQLUDTFIXED || t == SQLLVARCHAR || t == SQLBOOL ||
           (t >= SQLSET && t <= SQLCOLLECTION);
}

int16_t rows_cap(const SqliCursor *e, int32_t n)
{
    (void)e;
    return int16_t(n > kMaxCount ? kMaxCount : n < 0 ? 0 : n);
}

int32_t get_be32(const uint8_t *p)
{
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

/* The NULL indicator a value without data must carry: its int16 indicator, else its
 * indicator variable. False when it has none. */
bool indicator_of(const sqlvar *v, int16_t *out)
{
    if (v->sqlind != nullptr) {
        *out = *v->sqlind;
        return true;
    }
    if (v->sqlidata != nullptr && v->sqlilen > 0)
        return _sqhostind(v->sqlitype, v->sqlidata, v->sqlilen, out) == 0;
    return false;
}

/* The length a value takes in a size estimate. */
int32_t value_length(const sqlvar *v)
{
    if (v->sqldata == nullptr)
        return 0;
    if (v->sqltype == CCHARTYPE || v->sqltype == CSTRINGTYPE || v->sqltype == CVCHARTYPE ||
        v->sqltype == CLVCHARTYPE)
        return int32_t(strnlen(v->sqldata, v->sqllen > 0 ? size_t(v->sqllen) : 65536));
    return v->sqllen > 0 ? v->sqllen : 0;
}

/* The room one row of varying size may take: the fixed part and, per value whose form
 * is sized by the value, its length and the form's header. */
int32_t estimate_row(const SqliCursor *e, int count, const sqlvar *vars, const Sqlitcb *tcb)
{
    long a = e->rowsize > 0 ? e->rowsize : 0;
    int n = count < e->ncols ? count : e->ncols;
    for (int i = 0; i < n; ++i) {
        int ct = e->cols[i].type & 0xff;
        const sqlvar &v = vars[i];
        if (is_sized_by_value(ct) || (ct >= SQLSET && ct <= SQLCOLLECTION))
            a += long(value_length(&v)) + 9;
        else if ((ct == SQLVCHAR || ct == SQLNVCHAR) && tcb->curconn->pad_varchar)
            a += long(value_length(&v)) + 2;
    }
    return a > INT32_MAX / 2 ? INT32_MAX / 2 : int32_t(a);
}

/* Rows sent by one block: the replies are read at once. */
void send_block(SqliCursor *e, Sqlitcb *tcb)
{
    if (_sqcurflush(e, tcb) == 0)
        _sqr_messages(e, 0, tcb);
}

/* Column value into its stored form at W, at most ROOM bytes; the stored size, or -1
 * with the error in *ERR. */
int32_t store_column(SqliCursor *e, const dbfd &c, sqlvar *v, uint8_t *w, long room,
                     Sqlitcb *tcb, int *err)
{
    int ct = c.type & 0xff;
    int word = ct | ((c.cflags & SQ_COL_NULLABLE) ? 0 : SQLNONULL);
    bool pad = tcb->curconn->pad_varchar != 0 && (ct == SQLVCHAR || ct == SQLNVCHAR);
    if (!is_sized_by_value(ct) && !pad) {
        int32_t size = gettupsize(ct, c.len);
        if (size < 0 || long(size) > room) {
            *err = -408;
            return -1;
        }
        int rc = _sqcvardata(nullptr, v, reinterpret_cast<char *>(w), word, c.len, 0, 0, 0);
        if (rc != 0) {
            *err = rc;
            return -1;
        }
        return size;
    }
    /* Forms sized by the value go through a scratch area of the value's bound. */
    std::vector<uint8_t> scratch(size_t(value_length(v)) + size_t(c.len > 0 ? c.len : 0) + 64, 0);
    int rc = _sqcvardata(nullptr, v, reinterpret_cast<char *>(scratch.data()), word, c.len, 0, 0, 0);
    if (rc != 0) {
        *err = rc;
        return -1;
    }
    int32_t size;
    if (pad)
        size = int32_t(scratch[0]) + 1;
    else if (ct >= SQLSET && ct <= SQLCOLLECTION)
        size = get_be32(scratch.data()) + 4;
    else
        size = get_be32(scratch.data() + 1) + 5;
    if (size < 0 || size_t(size) > scratch.size() || long(size) > room) {
        *err = -408;
        return -1;
    }
    memcpy(w, scratch.data(), size_t(size));
    (void)e;
    return size;
}

/* A character value in the database code set: V points at the converted copy held in
 * TEXT while the row is written. */
int to_db_codeset(sqlvar *v, std::string *text)
{
    if (v->sqldata == nullptr || !is_char_ctype(v->sqltype))
        return 0;
    size_t n = v->sqltype == CFIXCHARTYPE && v->sqllen > 0 ? size_t(v->sqllen)
                                                           : strnlen(v->sqldata, v->sqllen > 0 ? size_t(v->sqllen) : 65536);
    std::string out;
    if (_sqtodb(v->sqldata, n, 0, &out) != 0)
        return -23103;
    if (out.size() == n && memcmp(out.data(), v->sqldata, n) == 0)
        return 0;
    *text = std::move(out);
    text->push_back('\0');
    v->sqldata = text->data();
    if (v->sqltype != CFIXCHARTYPE || v->sqllen <= 0)
        v->sqllen = int32_t(text->size());
    return 0;
}

/* The common body of sqli_curs_put and _iqinsput. */
int put_row(SqliCursor *e, int count, sqlvar *vars, int word, Sqlitcb *tcb)
{
    if (_sqclrca(tcb) != 0)
        return *tcb->sqlcode_p;
    tcb->sqlca_p->sqlerrd[2] = 0;
    if (e == nullptr) {
        _iqseterr(-414);
        return sqlcode(tcb);
    }
    if (!(e->flags & SQ_CF_OPEN)) {
        _iqseterr(!is_insert_kind(e->kind) && e->open_state == 1 ? -488 : -413);
        return sqlcode(tcb);
    }
    if (!is_insert_kind(e->kind)) {
        _iqseterr(-488);
        return sqlcode(tcb);
    }
    if (count <= 0 || vars == nullptr) {
        count = e->nin;
        vars = e->invars;
    }
    if (count <= 0 || vars == nullptr || e->ncols == 0) {
        if (sqlcode(tcb) < 0)
            return sqlcode(tcb);
        if (e->ncols != 0)
            return _sqcvterror(e, -418, tcb);
        /* A statement without columns: only the rows are counted. */
        if (++e->nrows >= kMaxCount)
            send_block(e, tcb);
        return sqlcode(tcb);
    }
    int rettypes = 0;
    if (tcb->curconn != nullptr && (tcb->curconn->caps[0] & SQ_CAP0_V9)) {
        if (count != e->ncols) {
            _iqseterr(-254);
            return sqlcode(tcb);
        }
        if (!(e->flags & 0x8000)) {
            if (sendrettype(e, tcb, count, vars, 0x1a) != 0)
                return sqlcode(tcb);
            e->flags |= 0x8000;
        }
        rettypes = 1;
    }
    return _sqbufftup(e, count, vars, word, rettypes, tcb);
}

} // namespace

extern "C" {

int sqli_curs_put(int, sqli_curs *handle, sqlda *in, void *name)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    SqliCursor *e = sq_entry(handle);
    if (e == nullptr)
        return *tcb->sqlcode_p;
    if (name != nullptr) {
        SqliDescriptor *d = sqli_desc_find(static_cast<const char *>(name));
        if (d == nullptr) {
            if (_sqclrca(tcb) == 0)
                _iqseterr(-469);
            return *tcb->sqlcode_p;
        }
        in = &d->da;
    }
    if (e->coll_local == 1)
        return tqz_cl_put(e, in, static_cast<const char *>(name), tcb);
    int count = in != nullptr ? in->sqld : 0;
    sqlvar *vars = in != nullptr ? in->sqlvar : nullptr;
    return put_row(e, count, vars, 0, tcb);
}

int _iqinsput(SqliCursor *e, int16_t count, sqlvar *vars, sqlda *in, int word)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (in != nullptr)
        return put_row(e, in->sqld, in->sqlvar, word, tcb);
    return put_row(e, count, vars, word, tcb);
}

int _sqbufftup(SqliCursor *e, int count, sqlvar *vars, int word, int rettypes, Sqlitcb *tcb)
{
    int32_t earlier = 0;
    if (vars == nullptr)
        return _sqcvterror(e, -418, tcb);
    if (e->varrows != 0 && count > 0) {
        int32_t a = estimate_row(e, count, vars, tcb);
        int32_t total = e->rowsizes != nullptr ? e->rowsizes[1] : 0;
        if (long(e->bufsize) < long(a) + total && _sqcurheld(e) > 0) {
            send_block(e, tcb);
            if (sqlcode(tcb) < 0)
                return sqlcode(tcb);
        }
        if (allocate_var_tuple_buffer(e, a, tcb) != 0)
            return sqlcode(tcb);
        earlier = tcb->sqlca_p->sqlerrd[2];
    }
    int n = count < e->ncols ? count : e->ncols;
    if (rettypes && e->nrettypes < n)
        n = e->nrettypes;
    if (n < e->ncols) {
        /* A row without a value for every column would leave the block out of step. */
        return _sqcvterror(e, -254, tcb);
    }
    if (e->rowbuf == nullptr || e->rowpos == nullptr || e->rowpos < e->rowbuf ||
        e->rowpos > e->rowbuf + e->bufsize) {
        _iqseterr(-406);
        return sqlcode(tcb);
    }
    SqliConnection *conn = tcb->curconn;
    if ((conn == nullptr || !(conn->caps[1] & 0x20)) && validate_cl_idents(count, vars, tcb) != 0)
        return sqlcode(tcb);
    if (validate_cl_types(count, vars, tcb) != 0 || validate_floats(count, vars) != 0)
        return sqlcode(tcb);
    /* The room this row may take: one row of the described size, or what the estimate
     * made room for. */
    uint8_t *end = e->rowbuf + e->bufsize;
    if (e->varrows == 0 && long(end - e->rowpos) > e->rowsize)
        end = e->rowpos + e->rowsize;
    uint8_t *w = e->rowpos;
    int blobs = 0;
    for (int i = 0; i < n; ++i) {
        const dbfd &c = e->cols[i];
        sqlvar v = vars[i]; /* changed for this row only */
        int ct = c.type & 0xff;
        if (v.sqldata == nullptr && v.sqltype != CLOCATORTYPE) {
            int16_t ind = 0;
            if (!indicator_of(&v, &ind) || ind >= 0)
                return _sqcvterror(e, -419, tcb);
        }
        if (v.sqltype == CLOCATORTYPE || v.sqltype == CFILETYPE) {
            int base = (c.xid != 0 && (c.cflags & 0x10)) ? (c.xtype & 0xff) : ct;
            if (base != SQLBYTES && base != SQLTEXT)
                return _sqcvterror(e, -608, tcb);
            if (end - w < kBlobSize) {
                _sqproterr(tcb, 0);
                return sqlcode(tcb);
            }
            memset(w, 0, kBlobSize);
            int16_t ind = 0;
            bool null = (indicator_of(&v, &ind) && ind < 0) || v.sqldata == nullptr;
            if (!null && v.sqltype == CLOCATORTYPE)
                null = reinterpret_cast<loc_t *>(v.sqldata)->loc_indicator < 0;
            if (!null && v.sqltype == CFILETYPE)
                null = v.sqldata[0] == '\0';
            if (null)
                w[kBlobFlags + 1] |= 0x1;
            else
                ++blobs;
            w += kBlobSize;
            continue;
        }
        std::string converted;
        if (is_char_sqltype(ct) || rettypes) {
            if (int rc = to_db_codeset(&v, &converted); rc != 0)
                return _sqcvterror(e, rc, tcb);
        }
        int err = 0;
        int32_t size = store_column(e, c, &v, w, long(end - w), tcb, &err);
        if (size < 0) {
            if (err == -408) {
                /* The description does not fit the row it describes. */
                _sqproterr(tcb, 0);
                return sqlcode(tcb);
            }
            return _sqcvterror(e, err, tcb);
        }
        w += size;
    }
    if (e->varrows != 0) {
        int32_t *rs = e->rowsizes;
        int32_t idx = ++rs[0];
        rs[idx + 3] = int32_t(w - e->rowpos);
        rs[1] += int32_t(w - e->rowpos);
        ++e->nrows;
    } else {
        /* Fixed rows are exactly the described size. */
        if (w < end)
            memset(w, 0, size_t(end - w));
        w = end;
        --e->nrows;
    }
    e->rowpos = w;
    if (blobs == 0 && (e->varrows != 0 || e->nrows > 0))
        return sqlcode(tcb);
    if (_sqcurflush(e, tcb) != 0)
        return sqlcode(tcb);
    if (blobs > 0) {
        int rc = _sqs_tupblob(n, vars, word, tcb);
        if (rc != 0) {
            /* The block went without its values: its answer first, then the error of
             * the values. */
            _sqr_messages(e, 0, tcb);
            tcb->sqlca_p->sqlcode = 0;
            *tcb->sqlcode_p = 0;
            tcb->err_saved = 0;
            return _sqcvterror(e, rc, tcb);
        }
    }
    _sqr_messages(e, 0, tcb);
    tcb->sqlca_p->sqlerrd[2] += earlier;
    return sqlcode(tcb);
}

int _sqcurflush(SqliCursor *e, Sqlitcb *tcb)
{
    if (_sqs_(0, tcb) != 0)
        return sqlcode(tcb);
    _sqs_id(e->stmt_id, tcb);
    if ((tcb->curconn->caps[0] & SQ_CAP0_V9) && !(e->flags & 0x2000) && e->ncols != 0) {
        int none = 0;
        if (_sqs_rettype(e, e->nrettypes, e->rettypes, SQ_RT_OWN, &none, tcb) != 0)
            return sqlcode(tcb);
        e->flags |= 0x2000;
    }
    _sqs_put(e, tcb);
    _sqcurdiscard(e, tcb);
    return sqlcode(tcb) < 0 ? sqlcode(tcb) : 0;
}

int _sqcvterror(SqliCursor *e, int err, Sqlitcb *tcb)
{
    int32_t before = e != nullptr ? _sqcurheld(e) : 0;
    if (before == 0) {
        if (sqlcode(tcb) >= 0)
            _iqseterr(err);
        return sqlcode(tcb);
    }
    int was = sqlcode(tcb);
    if (_sqcurflush(e, tcb) == 0)
        _sqr_messages(e, OptMsg, tcb);
    if (sqlcode(tcb) >= 0 || sqlcode(tcb) == was) {
        tcb->err_saved = 0;
        _iqseterr(err);
        tcb->sqlca_p->sqlerrd[2] = before;
    }
    return sqlcode(tcb);
}

int allocate_var_tuple_buffer(SqliCursor *e, int32_t size, Sqlitcb *tcb)
{
    if (e->rowsizes == nullptr && alloc_coll_tuple_info(e, tcb) != 0)
        return -1;
    int32_t total = e->rowsizes[1];
    if (size < 0 || long(total) + size > INT32_MAX / 2) {
        _iqseterr(-406);
        return -1;
    }
    if (e->bufsize >= total + size && e->rowbuf != nullptr)
        return 0;
    int32_t want = (total + size + 1027) / 1028 * 1028;
    auto *grown = static_cast<uint8_t *>(realloc(e->rowbuf, size_t(want)));
    if (grown == nullptr) {
        _iqseterr(-406);
        free(e->rowbuf);
        e->rowbuf = e->rowpos = nullptr;
        e->bufsize = 0;
        if (e->link != nullptr) {
            e->link->rowbuf = e->link->rowpos = nullptr;
            e->link->bufsize = 0;
        }
        return -1;
    }
    if (e->bufsize > 0)
        memset(grown + e->bufsize, 0, size_t(want - e->bufsize));
    e->rowbuf = grown;
    e->bufsize = want;
    e->rowpos = grown + total;
    if (e->link != nullptr) {
        e->link->rowbuf = grown;
        e->link->rowpos = e->rowpos;
        e->link->bufsize = want;
    }
    return 0;
}

int32_t _sqcurheld(const SqliCursor *e)
{
    if (e == nullptr || !is_insert_kind(e->kind))
        return 0;
    if (e->varrows != 0)
        return e->rowsizes != nullptr ? e->rowsizes[0] + 1 : 0;
    if (e->rowsize <= 0 || e->ncols == 0)
        return e->nrows > 0 ? e->nrows : 0;
    if (e->rowbuf == nullptr || e->rowpos == nullptr || e->rowpos < e->rowbuf)
        return 0;
    return int32_t((e->rowpos - e->rowbuf) / e->rowsize);
}

void _sqcurdiscard(SqliCursor *e, Sqlitcb *tcb)
{
    e->rowpos = e->rowbuf;
    if (e->varrows != 0) {
        if (int32_t *rs = e->rowsizes) {
            for (int32_t i = 0; i < rs[2]; ++i)
                rs[i + 3] = 0;
            rs[0] = -1;
            rs[1] = 0;
        }
        e->nrows = 0;
    } else if (e->rowsize <= 0 || e->ncols == 0) {
        e->nrows = 0;
    } else {
        e->nrows = rows_cap(e, e->bufsize / e->rowsize);
    }
    (void)tcb;
}

} // extern "C"
