/*
 * sqfetch.cpp - FETCH (sqfetch.h): rows handed out from the entry's row buffer, which
 * fetch requests fill in blocks of the buffer's size; the scroll orientations; array
 * fetches into host-variable arrays.
 *
 * Rows in the buffer came through the tuple reader, which keeps every row inside
 * [rowbuf, rowbuf + bufsize); the positions computed here are checked against the same
 * bounds before a row is read, so that no orientation reads outside the buffer.
 */
#include "esql/sqfetch.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "base/genv.h"
#include "esql/sqblob.h"
#include "esql/sqconn.h"
#include "esql/sqcursop.h"
#include "esql/sqdesc.h"
#include "esql/sqhost.h"
#include "esql/sqnd.h"
#include "esql/sqprep.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"
#include "esql/sqrow.h"
#include "types/clstmt.h"
#include "types/rval.h"

namespace {

constexpr int kEnvPadVarchar = 184;

/* Open-fetch-close is in force on the current connection. */
bool optofc_on(const Sqlitcb *tcb)
{
    const SqliConnection *c = tcb->curconn;
    return c != nullptr && c->optofc != 0 && (c->caps[0] & SQ_CAP0_MODERN) != 0;
}

/* The deferred-prepare form of open-fetch-close: the statement is prepared, opened and
 * fetched in one exchange and has not been described before it. */
bool deferred_optofc(const SqliCursor *e, const Sqlitcb *tcb)
{
    return (tcb->flags & SQ_F_DEFPREP) && optofc_on(tcb) && e->kind != SQ_KIND_INSERT;
}

int sqlcode(const Sqlitcb *tcb) { return tcb->sqlca_p->sqlcode; }

/* The rows of varying size: the size of the row at index i, or -1 when the list has no
 * such row. */
int32_t var_size(const SqliCursor *e, int32_t i)
{
    const int32_t *rs = e->rowsizes;
    if (rs == nullptr || i < 0 || i >= rs[2])
        return -1;
    return rs[i + 3];
}

/* The size of the row at rowpos: from the size list, the PAD-VARCHAR length byte, or
 * the described row size. -1 when it cannot be had. */
int32_t current_size(const SqliCursor *e)
{
    if (e->varrows != 0)
        return var_size(e, e->rowsizes != nullptr ? e->rowsizes[0] : -1);
    if (const char *v = idx_ggetenv("TQZ_PAD_VARCHAR", kEnvPadVarchar)) {
        if (v[0] == '0') {
            bool inside = e->rowbuf != nullptr && e->rowpos >= e->rowbuf &&
                          e->rowpos < e->rowbuf + e->bufsize;
            return inside ? int32_t(e->rowpos[0]) + 1 : -1;
        }
    }
    return e->rowsize;
}

/* A row of SIZE bytes at rowpos lies inside the buffer. */
bool row_fits(const SqliCursor *e, int32_t size)
{
    if (e->rowbuf == nullptr || e->rowpos == nullptr || size < 0)
        return false;
    if (e->rowpos < e->rowbuf || e->rowpos > e->rowbuf + e->bufsize)
        return false;
    return long(size) <= long(e->rowbuf + e->bufsize - e->rowpos);
}

/* The host variables a row goes into. */
struct Targets {
    int count;
    sqlvar *vars;
};

Targets targets_of(const SqliCursor *e, const sqlda *out)
{
    if (out != nullptr)
        return {out->sqld, out->sqlvar};
    return {e->nout, e->outvars};
}

/* Statement id and return types of a fetch request. 0 to go on, else the call ends with
 * sqlcode. */
int write_fetch_head(SqliCursor *e, sqlda *out, int desc, Sqlitcb *tcb)
{
    if (_sqs_(0, tcb) != 0)
        return -1;
    bool deferred = deferred_optofc(e, tcb);
    if (deferred && e->open_state != 3)
        return 0; /* the OPEN this fetch triggered names the statement */
    if (!(tcb->flags & SQ_F_DEFPREP) && optofc_on(tcb) && e->kind != SQ_KIND_INSERT &&
        e->link != nullptr && (e->link->flags & SQ_CF_DEFPREP) && (e->link->flags & SQ_CF_TAKEN) &&
        !(e->flags & SQ_CF_PREPARED)) {
        _iqseterr(-410);
        return -1;
    }
    _sqs_id(e->stmt_id, tcb);
    Targets t = targets_of(e, out);
    if ((tcb->curconn->caps[0] & SQ_CAP0_V9) && !(e->flags & 0x2000) && t.count > 0 && !deferred) {
        int form = 0x1d | (desc ? 0x20 : 0) | (out != nullptr ? 0x40 : 0);
        if (sendrettype(e, tcb, t.count, t.vars, form) != 0)
            return -1;
    }
    return 0;
}

/* The request's buffer size: the describe reply chose it, except for a statement that
 * the same exchange prepares. */
void size_request(SqliCursor *e, const Sqlitcb *tcb)
{
    if (deferred_optofc(e, tcb) && e->bufsize == 0)
        e->bufsize = _sqrowbufsize(0, const_cast<Sqlitcb *>(tcb));
}

/* The row at rowpos into the targets, with its warning bit; rowpos then moves past it.
 * SCROLL: the size list's index names the current row and stays. */
void deliver_row(SqliCursor *e, sqlda *out, int desc, const char *descname, int indcheck,
                 int extra, bool scroll, Sqlitcb *tcb)
{
    int32_t size = current_size(e);
    /* The conversion reads the described columns: a fixed row is read whole even when
     * the server sent it shorter. */
    int32_t reads = e->varrows == 0 && size < e->rowsize ? e->rowsize : size;
    if (size < 0 || !row_fits(e, reads)) {
        /* Only a reply stream out of step can leave a row that is not inside the
         * buffer: nothing more is read from it. */
        e->nrows = 0;
        _sqproterr(tcb, 0);
        return;
    }
    if (desc && e->open_state == 2 && deferred_optofc(e, tcb) && descname != nullptr)
        sqli_describe_stmt(1, e, nullptr, descname);
    Targets t = targets_of(e, out);
    int opts = extra | (desc ? SQ_UPD_DESCRIPTOR : 0) | (indcheck ? SQ_UPD_INDCHECK : 0);
    _iqupdtargs(e, t.count, t.vars, out, opts, tcb);
    SqliRowFlags *rf = e->rowflags;
    if (rf != nullptr) {
        if (rf->in_use) {
            if (rf->bitmap == nullptr) {
                _iqseterr(-1812);
                return;
            }
            int32_t i = rf->kept;
            /* The bitmap has a bit for rows 0 .. capacity; later rows carry none. */
            if (i >= 0 && i <= rf->capacity && (rf->bitmap[i / 8] & (1u << (i % 8)))) {
                char *w = &tcb->sqlca_p->sqlwarn.sqlwarn0;
                w[0] = w[4] = 'W';
            }
            ++rf->kept;
        }
    } else if (!((tcb->flags & SQ_F_NOROWFLAG) && e->nrows == 1)) {
        _iqseterr(-1812);
        return;
    }
    --e->nrows;
    e->rowpos += size;
    if (e->varrows != 0 && !scroll)
        ++e->rowsizes[0];
}

/* Rows handed out of the buffer so far, and the rows it holds. */
int32_t rows_handed(const SqliCursor *e)
{
    if (e->varrows != 0)
        return e->rowsizes != nullptr ? e->rowsizes[0] + 1 : 0;
    if (e->rowsize <= 0 || e->rowpos == nullptr || e->rowpos < e->rowbuf)
        return 0;
    return int32_t((e->rowpos - e->rowbuf) / e->rowsize);
}

/* Points rowpos, nrows and the size-list index at the row with index I of the buffer
 * (0 = its first row), ready to be handed out. False when the buffer has no such row. */
bool seek_row(SqliCursor *e, int32_t i)
{
    int32_t held = rows_handed(e) + e->nrows;
    if (i < 0 || i >= held || e->rowbuf == nullptr)
        return false;
    long off = 0;
    if (e->varrows != 0) {
        for (int32_t k = 0; k < i; ++k) {
            int32_t s = var_size(e, k);
            if (s < 0)
                return false;
            off += s;
        }
        if (var_size(e, i) < 0)
            return false;
    } else {
        off = long(i) * e->rowsize;
    }
    if (off > e->bufsize)
        return false;
    e->rowpos = e->rowbuf + off;
    e->nrows = int16_t(held - i);
    if (e->varrows != 0)
        e->rowsizes[0] = i;
    return true;
}

/* An output host variable's pointers before an array batch: the batch steps them along
 * its elements and they go back here afterwards, whatever row it stopped at. */
struct SavedVar {
    char *data;
    int16_t *ind;
    char *idata;
};

} // namespace

extern "C" {


int sqli_curs_fetch(int, sqli_curs *handle, void *in, sqlda *out, void *name,
                    const sqli_fetch_dir *dir)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    SqliCursor *e = sq_entry(handle);
    if (e == nullptr)
        return *tcb->sqlcode_p;
    if (_sqclrca(tcb) != 0)
        return *tcb->sqlcode_p;
    const char *descname = static_cast<const char *>(name);
    if (e->coll_local == 1)
        return tqz_cl_fetch(e, out, descname, tcb);
    _sqsetup(e);
    SqliFetchOrder order{0, SQ_FETCH_NEXT, 0};
    if (dir != nullptr) {
        order.position = dir->fd_value;
        order.orientation = dir->fd_dir != 0 ? dir->fd_dir : SQ_FETCH_NEXT;
        order.indicator_check = dir->fd_reserved;
    }
    if (optofc_on(tcb)) {
        if (e->kind == SQ_KIND_INSERT) {
            _iqseterr((e->flags & SQ_CF_OPEN) ? -488 : -400);
            return sqlcode(tcb);
        }
        if (e->open_state == 0) {
            _iqseterr(-400);
            return sqlcode(tcb);
        }
        if (e->open_state == 1) {
            e->open_state = 2;
            /* The OPEN recorded earlier goes now, with its saved input and as the
             * first FETCH's own: not deferred again, its replies read with the rows. */
            _sqcurs_open(e, e->saved_in, e->saved_descname, nullptr, SQ_OPEN_BY_FETCH,
                         (e->flags & SQ_CF_REOPEN) ? 1 : 0);
            if (sqlcode(tcb) != 0)
                return sqlcode(tcb);
        } else {
            e->open_state = 3;
        }
    }
    if (!(e->flags & SQ_CF_OPEN)) {
        _iqseterr(-400);
        return sqlcode(tcb);
    }
    if (e->kind != SQ_KIND_SELECT && e->kind != SQ_KIND_EXECPROC) {
        _iqseterr(-488);
        return sqlcode(tcb);
    }
    int desc = 0;
    if (descname != nullptr) {
        SqliDescriptor *d = sqli_desc_find(descname);
        if (d == nullptr) {
            _iqseterr(-469);
            return sqlcode(tcb);
        }
        out = &d->da;
        desc = 1;
    }
    if (e->flags & SQ_CF_SCROLL)
        return _iqsftch(e, static_cast<sqlda *>(in), out, desc, &order, descname);
    if (order.orientation != SQ_FETCH_NEXT) {
        _iqseterr(-482);
        return sqlcode(tcb);
    }
    return _iqftch(e, out, desc, order.indicator_check, descname);
}

int _iqftch(SqliCursor *e, sqlda *out, int desc, int indcheck, const char *descname)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    bool array = FetArrSize > 0 && !desc;
    bool asked = false;
    if (e->nrows <= 0) {
        if (e->flags & SQ_CF_EOD) {
            if (optofc_on(tcb) && e->kind != SQ_KIND_INSERT &&
                (e->flags & (SQ_CF_SRVCLOSED | SQ_CF_SRVFREE | SQ_CF_SCROLL)) ==
                    (SQ_CF_SRVCLOSED | SQ_CF_SRVFREE))
                _sqautofree(tcb, e);
            _iqseterr(SQLNOTFOUND);
            return SQLNOTFOUND;
        }
        e->nrows = 0;
        e->rowpos = e->rowbuf;
        if (e->varrows != 0 && e->rowsizes != nullptr) {
            e->rowsizes[0] = -1;
            e->rowsizes[1] = 0;
        }
        if (array && e->rowsize > 0) {
            int64_t want = int64_t(FetArrSize) * e->rowsize;
            int32_t size = int32_t(want);
            if (want > 32767) {
                FetArrSize = 32767 / e->rowsize;
                size = 32767;
            }
            if (size > e->bufsize || e->rowbuf == nullptr) {
                free(e->rowbuf);
                e->rowbuf = static_cast<uint8_t *>(malloc(size_t(size)));
                if (e->rowbuf == nullptr) {
                    e->rowpos = nullptr;
                    e->bufsize = 0;
                    if (e->link != nullptr) {
                        e->link->rowbuf = e->link->rowpos = nullptr;
                        e->link->bufsize = 0;
                    }
                    _iqseterr(-406);
                    return sqlcode(tcb);
                }
                e->rowpos = e->rowbuf;
            }
            e->bufsize = size;
            if (e->link != nullptr) {
                /* The statement shares the buffer: it must not keep the freed one, nor
                 * a size larger than the block. */
                e->link->rowbuf = e->link->rowpos = e->rowbuf;
                e->link->bufsize = size;
            }
        }
        if (write_fetch_head(e, out, desc, tcb) != 0)
            return sqlcode(tcb);
        size_request(e, tcb);
        _sqs_fetch(e->bufsize, tcb);
        if (e->rowflags != nullptr) {
            e->rowflags->in_use = 0;
            e->rowflags->kept = 0;
        }
        _sqr_messages(e, 0, tcb);
        asked = true;
        if (tcb->curconn == nullptr) {
            /* The connection was dropped in the middle of the answer: what arrived
             * before is not handed out. */
            e->nrows = 0;
            e->rowpos = e->rowbuf;
        }
        if (sqlcode(tcb) < 0) {
            if (sqlcode(tcb) == -276 && (e->flags & SQ_CF_SRVFREE))
                _sqautofree(tcb, e);
            return sqlcode(tcb);
        }
        if (e->nrows <= 0) {
            e->nrows = 0;
            _iqseterr(SQLNOTFOUND);
            return SQLNOTFOUND;
        }
        e->rowpos = e->rowbuf;
        if (e->varrows != 0 && e->rowsizes != nullptr)
            e->rowsizes[0] = 0;
    }
    if (!array) {
        deliver_row(e, out, desc, descname, indcheck, 0, false, tcb);
    } else {
        Targets t = targets_of(e, out);
        int32_t batch = e->nrows;
        if (batch > FetArrSize) {
            if (t.count > 0 && t.vars != nullptr && t.vars[0].sqltype == 43) {
                batch = FetArrSize;
            } else {
                _iqseterr(-1831);
                return sqlcode(tcb);
            }
        }
        std::vector<SavedVar> saved;
        for (int i = 0; i < t.count && t.vars != nullptr; ++i)
            saved.push_back({t.vars[i].sqldata, t.vars[i].sqlind, t.vars[i].sqlidata});
        bool from_start = e->rowpos == e->rowbuf;
        int32_t done = 0;
        while (done < batch && sqlcode(tcb) >= 0 && tcb->curconn != nullptr) {
            deliver_row(e, out, desc, descname, indcheck,
                        SQ_UPD_NOBLOBS | (done > 0 ? SQ_UPD_ARRAYNEXT : 0), false, tcb);
            ++done;
        }
        /* Every host variable back at its first element, whatever row the batch
         * stopped at. */
        for (size_t i = 0; i < saved.size(); ++i) {
            t.vars[i].sqldata = saved[i].data;
            t.vars[i].sqlind = saved[i].ind;
            t.vars[i].sqlidata = saved[i].idata;
        }
        /* The BYTE and TEXT values the conversion skipped come in one more exchange,
         * for the rows of the batch from the start of the buffer. */
        if (sqlcode(tcb) >= 0 && tcb->curconn != nullptr && from_start && done > 0)
            _sqg_arrblobs(e, t.count, t.vars, out, done, tcb);
        tcb->sqlca_p->sqlerrd[2] = done;
    }
    if (sqlcode(tcb) == 0 && !(asked && (e->flags & SQ_CF_EOD)))
        _sqsetCODE(tcb);
    return sqlcode(tcb);
}

int sqli_tuple_check(int, SqliCursor *e, int32_t *orientation, int32_t *position)
{
    if (e == nullptr) {
        _iqseterr(-404);
        return -1;
    }
    int32_t n = e->nrows;
    int32_t cur = e->last_row - n;           /* the row handed out last */
    int32_t ci = rows_handed(e) - 1;         /* its index in the buffer */
    switch (*orientation) {
    case SQ_FETCH_NEXT:
        if (n > 0) {
            if (e->varrows != 0 && e->rowsizes != nullptr)
                ++e->rowsizes[0];
            return 0;
        }
        return 1;
    case SQ_FETCH_PREVIOUS:
        if (ci >= 1 && seek_row(e, ci - 1))
            return 0;
        if (cur <= 1)
            _iqseterr(SQLNOTFOUND);
        return 1;
    case SQ_FETCH_LAST:
        return 1;
    case SQ_FETCH_CURRENT:
        if (e->first_row == 0) {
            _iqseterr(-423);
            return 0;
        }
        return ci >= 0 && seek_row(e, ci) ? 0 : 1;
    case SQ_FETCH_FIRST:
        *orientation = SQ_FETCH_ABSOLUTE;
        *position = 1;
        break;
    case SQ_FETCH_RELATIVE:
        if (*position == 0) {
            *orientation = SQ_FETCH_CURRENT;
            return sqli_tuple_check(1, e, orientation, position);
        }
        *orientation = SQ_FETCH_ABSOLUTE;
        *position = cur + *position;
        break;
    case SQ_FETCH_ABSOLUTE:
        break;
    default:
        /* An orientation the server would not know: nothing to ask for. */
        _iqseterr(-482);
        return -1;
    }
    int32_t g = *position;
    if (g < 1) {
        _iqseterr(SQLNOTFOUND);
        return -1;
    }
    if (e->first_row == 0 || g < e->first_row || g > e->last_row)
        return 1;
    if (e->first_row == e->last_row && (e->flags & SQ_CF_EOD))
        return 1;
    return seek_row(e, g - e->first_row) ? 0 : 1;
}

int _iqsftch(SqliCursor *e, sqlda *in, sqlda *out, int desc, const SqliFetchOrder *order,
             const char *descname)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    int32_t orientation = order->orientation;
    int32_t position = order->position;
    if (in != nullptr && in->sqld > 0 && in->sqlvar != nullptr &&
        (orientation == SQ_FETCH_ABSOLUTE || orientation == SQ_FETCH_RELATIVE)) {
        sqlvar *v = &in->sqlvar[0];
        if (v->sqltype == CLONGTYPE && v->sqldata != nullptr) {
            position = int32_t(*reinterpret_cast<long *>(v->sqldata));
        } else {
            rval_t cell;
            memset(&cell, 0, sizeof cell);
            if (_sqhostval(v, &cell) != 0) {
                _iqseterr(-415);
                return sqlcode(tcb);
            }
            position = tolong(&cell);
        }
    }
    int r = sqli_tuple_check(1, e, &orientation, &position);
    if (r < 0)
        return sqlcode(tcb);
    if (r == 1) {
        tcb->sqlca_p->sqlcode = 0;
        *tcb->sqlcode_p = 0;
        int16_t old_nrows = e->nrows;
        uint8_t *old_pos = e->rowpos;
        int32_t *old_sizes = nullptr;
        e->nrows = 0;
        e->rowpos = e->rowbuf;
        auto restore = [&]() {
            if (e->varrows != 0) {
                free(e->rowsizes);
                e->rowsizes = old_sizes;
                old_sizes = nullptr;
            }
            e->nrows = old_nrows;
            e->rowpos = old_pos;
        };
        if (e->varrows != 0) {
            old_sizes = e->rowsizes;
            e->rowsizes = nullptr;
            if (alloc_coll_tuple_info(e, tcb) != 0) {
                restore();
                e->flags |= SQ_CF_SCROLLPOS;
                return sqlcode(tcb);
            }
        }
        if (write_fetch_head(e, out, desc, tcb) != 0) {
            restore();
            e->flags |= SQ_CF_SCROLLPOS;
            return sqlcode(tcb);
        }
        size_request(e, tcb);
        if (e->rowflags != nullptr) {
            e->rowflags->in_use = 0;
            e->rowflags->kept = 0;
        }
        _sqs_sfetch(orientation, position, e->bufsize, tcb);
        _sqr_messages(e, 0, tcb);
        if (sqlcode(tcb) < 0) {
            /* Rows that arrived before the error have overwritten the old ones, and a
             * dropped connection leaves nothing to serve: the buffer is then empty. */
            bool overwritten = e->nrows > 0 || tcb->curconn == nullptr;
            restore();
            if (overwritten) {
                e->nrows = 0;
                e->rowpos = e->rowbuf;
                e->first_row = e->last_row = 0;
            }
            e->flags |= SQ_CF_SCROLLPOS;
            return sqlcode(tcb);
        }
        if ((e->flags & SQ_CF_EOD) && e->nrows <= 0) {
            restore();
            _iqseterr(SQLNOTFOUND);
            return SQLNOTFOUND;
        }
        free(old_sizes);
        e->rowpos = e->rowbuf;
        if (e->varrows != 0 && e->rowsizes != nullptr) {
            e->rowsizes[0] = 0;
            e->rowsizes[1] = 0;
        }
    }
    if (sqlcode(tcb) == 0 && e->nrows > 0) {
        deliver_row(e, out, desc, descname, order->indicator_check, 0, true, tcb);
        if (sqlcode(tcb) == 0)
            _sqsetCODE(tcb);
    } else if (sqlcode(tcb) == 0) {
        _iqseterr(SQLNOTFOUND);
    }
    return sqlcode(tcb);
}

int _iqnftch(SqliCursor *e, int16_t nout, sqlvar *outv, sqlda *outda, int orientation,
             int32_t position, int16_t nin, sqlvar *inv, sqlda *inda, int indcheck)
{
    sqlda o{}, i{};
    if (outv != nullptr) {
        o.sqld = nout;
        o.sqlvar = outv;
        outda = &o;
    }
    if (inv != nullptr) {
        i.sqld = nin;
        i.sqlvar = inv;
        inda = &i;
    }
    sqli_fetch_dir dir{position, int16_t(orientation), int16_t(indcheck)};
    return sqli_curs_fetch(1, sq_handle(e), inda, outda, nullptr, &dir);
}

} // extern "C"
