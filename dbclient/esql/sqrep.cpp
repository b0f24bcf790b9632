/*
 * sqrep.cpp - reading the replies of a batch: the dispatch (sqrep.def), the readers, the
 * end checks and the protocol error (sqrep.h).
 */
#include "esql/sqrep.h"

#include <stdlib.h>
#include <string.h>

#include "base/genv.h"
#include "base/rmsg.h"
#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqdbl.h"
#include "esql/sqdesc.h"
#include "esql/sqfile.h"
#include "esql/sqfpath.h"
#include "esql/sqreq.h"
#include "esql/sqreqtext.h"

namespace {

// Takes the server's answer to a batch apart, one reply code at a time, and stores it in the
// sqlca, the connection state and the cursor entry. _sqr_messages turns the buffer to reading and
// hands the codes to process_msgs, which handles the end and exit codes itself and finds the
// reader for the others in kReplies. A reader must take exactly the bytes of its reply, because
// the next integer is read as a new code. Readers mark a malformed reply in b->bad, and their
// callers turn the mark into _sqproterr. _sqr_eot and _sqr_dblist read answers of a fixed shape
// without the table.
constexpr int kEnvPadVarchar = 184;
constexpr int kEnvAnsiWarn = 81;

SqliMsgBuffer *buf_of(Sqlitcb *tcb) { return _sqcurbuf(tcb); }

// Callers index from sqlwarn0 as an array of eight characters, so sqlwarn0 to sqlwarn7 must stay
// adjacent and in order.
char *warnchars(Sqlitcb *tcb) { return &tcb->sqlca_p->sqlwarn.sqlwarn0; }

/* Bits 0..6 of a warning word to sqlwarn1..7, and sqlwarn0. */
void warn_bits(int w, Sqlitcb *tcb)
{
    char *wc = warnchars(tcb);
    wc[0] = 'W';
    // Bit k lands in wc[k + 1]: a word of 0x12 (bits 1 and 4) sets sqlwarn2 and sqlwarn5 besides
    // sqlwarn0.
    for (int k = 0; k < 7; ++k)
        if (w & (1 << k))
            wc[k + 1] = 'W';
}

/* Skips exactly n bytes (no rounding). */
void skip_raw(long n, SqliMsgBuffer *b)
{
    // The bytes go through a small scratch area in pieces, 300 as 128, 128 and 44. A broken buffer
    // ends the loop early, since it has nothing more to give.
    uint8_t scratch[128];
    while (n > 0 && !b->broken) {
        int k = n < long(sizeof scratch) ? int(n) : int(sizeof scratch);
        _igetbuf(scratch, k, b);
        n -= k;
    }
}

/* A text of n padded bytes into a field of cap bytes (cap - 1 characters and a NUL);
 * the rest is skipped. */
void get_text_cut(char *field, int cap, int n, SqliMsgBuffer *b)
{
    // N must not be negative; _sqg_err checks that first. With a cap of 500 and n of 501, 499
    // bytes are kept and 3 skipped: the 2 that do not fit and the pad byte of an odd length.
    int k = n < cap - 1 ? n : cap - 1;
    _igetbuf(field, k, b);
    field[k] = '\0';
    skip_raw(long(n - k) + (n & 1), b);
}

/* The entry a describe reply is for. */
SqliCursor *describe_target(SqliCursor *entry, Sqlitcb *tcb)
{
    SqliCursor *l = entry != nullptr ? entry->link : nullptr;
    if (l != nullptr && (l->flags & SQ_CF_TAKEN) &&
        ((tcb->flags & SQ_F_DEFPREP) || (l->flags & SQ_CF_DEFPREP)))
        return l;
    return entry;
}

/* Before the last done reply of the statements whose replies waited, an error reply is
 * one of theirs. */
void waited_error(Sqlitcb *tcb)
{
    // batch_dones is raised by _sqg_done, so it is also the index of the statement now being
    // answered: with 2 waited and 1 done, the error goes to index 1.
    if (tcb->batch_dones < tcb->batch_waited && sqli_waited_error != nullptr)
        sqli_waited_error(tcb, tcb->batch_dones);
}

void server_exit(Sqlitcb *tcb)
{
    // The exit is answered while the connection is still there to write to; _sqchkdiscon comes
    // last.
    if (SqliMsgBuffer *b = buf_of(tcb)) {
        _iputint(MSG_EXIT, b);
        _iflushbuff(b);
    }
    SqliConnection *c = tcb->curconn;
    if (c != nullptr && !(c->caps[0] & SQ_CAP0_MODERN))
        c->db_open = 0;
    /* The statement did not end: its replies stop here. */
    if (tcb->sqlca_p->sqlcode >= 0)
        _iqseterr(-25582);
    /* The server has gone: no transaction check and no second exit, and the outcome
     * stays as recorded. */
    _sqchkdiscon(tcb);
}

/* The readers of the dispatch table take the entry; those that do not need it drop it. */
/* A description read into the linked statement is the cursor's too. */
void rd_desc(SqliCursor *e, Sqlitcb *t)
{
    SqliCursor *target = describe_target(e, t);
    _sqg_desc(target, t);
    if (target != e)
        _sqstealinfo(e, target);
}
void rd_idesc(SqliCursor *e, Sqlitcb *t)
{
    SqliCursor *target = describe_target(e, t);
    _sqg_idesc(target, t);
    if (target != e)
        _sqstealinfo(e, target);
}
void rd_sqclose(SqliCursor *e, Sqlitcb *) { _sqg_sqclose(e); }
void rd_err(SqliCursor *, Sqlitcb *t) { _sqg_err(t); }
void rd_tuple(SqliCursor *e, Sqlitcb *t) { _sqg_tuple(e, t); }
void rd_done(SqliCursor *e, Sqlitcb *t) { _sqg_done(e, t); }
void rd_perr(SqliCursor *, Sqlitcb *t) { _sqg_perr(t); }
void rd_tid(SqliCursor *e, Sqlitcb *t) { _sqg_tid(e, t); }
void rd_cost(SqliCursor *, Sqlitcb *t) { _sqg_cost(t); }
void rd_reassoc(SqliCursor *, Sqlitcb *t) { _sqg_reassoc(t); }
void rd_serial8(SqliCursor *, Sqlitcb *t) { _sqg_serial8(t); }
void rd_txstate(SqliCursor *, Sqlitcb *t) { _sqg_txstate(t); }

using Reader = void (*)(SqliCursor *, Sqlitcb *);
struct ReplyRow {
    int code;
    Reader reader;
};
constexpr ReplyRow kReplies[] = {
#define SQ_REPLY(code, reader) {code, reader},
#include "esql/sqrep.def"
#undef SQ_REPLY
};

Reader reader_of(int code)
{
    // A code without a row gives null, which process_msgs treats as a protocol error. A new reply
    // therefore needs a line in sqrep.def as well as a reader.
    for (const ReplyRow &r : kReplies)
        if (r.code == code)
            return r.reader;
    return nullptr;
}

} // namespace

extern "C" {

// 1 makes _sqwarnset drop warning bit 0x10. The value is shared by the whole process, while the
// mark that it has still to be read from the environment is kept in the control block.
int32_t Noansiwarn = 0;

// The whole sqlca is overwritten, so whatever later replies put there since the save is lost; a
// value that must survive goes into saved_ca, as process_msgs does with the row count. The
// SQLSTATE is not part of that copy and comes from the last diagnostic record, five characters and
// the NUL.
void _sqrestoreca(Sqlitcb *tcb)
{
    *tcb->sqlca_p = tcb->saved_ca;
    *tcb->sqlcode_p = tcb->saved_ca.sqlcode;
    SqliDiagArea *d = tcb->diag;
    if (d != nullptr && d->count > 0)
        memcpy(tcb->sqlstate_p, d->records[d->count - 1].state, 6);
    tcb->err_saved = 0;
}

SqliCursor *_sqr_messages(SqliCursor *entry, int option, Sqlitcb *tcb)
{
    SqliConnection *c = tcb->curconn;
    if (c == nullptr)
        return entry;
    // Nothing is flipped or read here, so the requests written so far stay in the buffer.
    if (c->optmsg && option == 1)
        return entry;
    _sqflip(tcb);
    SqliMsgBuffer *b = &c->buf;
    if (tcb->sqlca_p->sqlcode == -25594 || b->broken) {
        /* The batch never left: the association is unusable, drop it. */
        tcb->stmt_active = 0;
        if (b->broken)
            _sqchkdiscon(tcb);
        return entry;
    }
    for (;;) {
        int code = _igetint(b);
        tcb->stmt_active = 0;
        // The return value of process_msgs tells failure, not the end of the batch, so the two
        // ending codes are tested here as well.
        if (process_msgs(entry, code, tcb) != 0 || code == MSG_END || code == MSG_EXIT)
            break;
    }
    tcb->stmt_active = 0;
    return entry;
}

int process_msgs(SqliCursor *entry, int code, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    tcb->stmt_active = 0;
    if (b == nullptr)
        return -1;
    switch (code) {
    case MSG_END:
        // An insert cursor with rows of varying size may get several done replies in one batch.
        // _sqg_done adds them up in ins_rows, and the sum is reported here: replies of 3 and 4
        // rows give 7. This must come before _sqrestoreca, which would overwrite the sqlca, and
        // the reset lets the next batch count from zero.
        if (entry != nullptr && entry->kind == SQ_KIND_INSERT && entry->varrows > 0 &&
            entry->ins_rows != 0) {
            if (tcb->err_saved)
                tcb->saved_ca.sqlerrd[2] = entry->ins_rows;
            else
                tcb->sqlca_p->sqlerrd[2] = entry->ins_rows;
            entry->ins_rows = 0;
        }
        if (tcb->err_saved)
            _sqrestoreca(tcb);
        return 0;
    case MSG_EXIT:
        server_exit(tcb);
        return 0;
    default:
        break;
    }
    Reader r = reader_of(code);
    // The length of an unknown reply cannot be told, so it cannot be skipped and the batch cannot
    // go on.
    if (r == nullptr || b->broken) {
        _sqproterr(tcb, code);
        return -1;
    }
    r(entry, tcb);
    /* The current connection may have gone inside a reader (a reassociation). */
    b = buf_of(tcb);
    // The code 0 passed on is not MSG_EXIT, so _sqproterr takes its -408 path, which leaves an
    // error already recorded in place.
    if (b != nullptr && (b->bad || b->broken)) {
        _sqproterr(tcb, 0);
        return -1;
    }
    return 0;
}

// Ends the use of the connection after a reply that cannot be followed. For MSG_EXIT the exit is
// answered first and -25582 is recorded last, after the disconnect, whatever was recorded before;
// for other codes -408 is recorded unless sqlcode is already negative.
void _sqproterr(Sqlitcb *tcb, int code)
{
    if (code == MSG_EXIT) {
        if (SqliMsgBuffer *b = buf_of(tcb)) {
            _iputint(MSG_EXIT, b);
            _iflushbuff(b);
        }
    } else if (tcb->sqlca_p->sqlcode >= 0) {
        _iqseterr(-408);
    }
    int sc = *tcb->sqlcode_p;
    // With xa_active set and one of these three codes, _sqchkdiscon is not called; a named
    // connection is closed by name instead, if bit 0x1 of proterr_code asks for it.
    if (tcb->xa_active && (sc == -25587 || sc == -25582 || sc == -25580)) {
        tcb->xa_active = 0;
        tcb->proterr_mark = -1;
        if ((tcb->proterr_code & 0x1) && tcb->conn_name[0] != '\0')
            sqli_connect_close(SQ_CONN_NAMED, tcb->conn_name, 1, 0);
    } else {
        _sqchkdiscon(tcb);
    }
    if (code == MSG_EXIT)
        _iqseterr(-25582);
    tcb->stmt_active = 0;
}

// CODE has already been read by the caller. A run of error replies may come before the end, and
// each is recorded in turn. The buffer marks are tested before the code, because a code taken from
// a broken buffer means nothing.
void _chkeot(int code, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    while (code == MSG_ERROR && b != nullptr && !b->broken && !b->bad) {
        _sqg_err(tcb);
        code = _igetint(b);
    }
    if (b != nullptr && (b->bad || b->broken)) {
        _sqproterr(tcb, 0);
        return;
    }
    if (code == MSG_END)
        return;
    if (code == MSG_EXIT) {
        server_exit(tcb);
        return;
    }
    _sqproterr(tcb, code);
}

// For a batch whose answer is just the end, with or without errors before it; another reply here
// is a protocol error.
void _sqr_eot(Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    _sqflip(tcb);
    int code = _igetint(b);
    tcb->stmt_active = 0;
    _chkeot(code, tcb);
}

/* ---- readers --------------------------------------------------------------------- */

void _sqg_err(Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    sqlca_s *ca = tcb->sqlca_p;
    int c = _igetint(b);
    // -619 is read to its end, two integers and a text, but nothing of it is recorded.
    if (c == -619) {
        _igoblints(2, b);
        int n = _igetint(b);
        if (n < 0)
            b->bad = 1;
        else
            _igoblchars(n, b);
        return;
    }
    ca->sqlerrd[1] = _igetint(b);
    ca->sqlerrd[4] = _igetint(b);
    if (c == -368) {
        _iqseterr(c);
        waited_error(tcb);
        return; /* only -368 and -937 / 0 carry a state part; -368 does not */
    }
    int n = _igetint(b);
    if (n < 0) {
        b->bad = 1; /* a text cannot have a negative length */
        return;
    }
    // The text can be read from the buffer just once, so the longer field is filled first and
    // sqlerrm gets its leading SQ_ERRMLEN bytes from there.
    get_text_cut(tcb->msg_param, SQ_MSGPARAM, n, b);
    int k = n < SQ_ERRMLEN ? n : SQ_ERRMLEN;
    memcpy(ca->sqlerrm, tcb->msg_param, size_t(k));
    ca->sqlerrm[k] = '\0';
    if (n > 0 && _sqdb2client_on()) {
        /* A text that does not convert stays as the server sent it. */
        _sqfromdb(ca->sqlerrm, int(strlen(ca->sqlerrm)), SQ_ERRMLEN + 1);
        _sqfromdb(tcb->msg_param, int(strlen(tcb->msg_param)), SQ_MSGPARAM);
    }
    SqliConnection *conn = tcb->curconn;
    // A code of 0 is valid on a connection with SQ_CAP0_V9, where the state part below gives the
    // outcome; elsewhere it becomes -407.
    if (c != 0)
        _iqseterr(c);
    else if (conn == nullptr || !(conn->caps[0] & SQ_CAP0_V9))
        _iqseterr(-407);
    waited_error(tcb);
    /* The state part belongs to the reply's own code, so that an earlier error of the
     * same batch cannot make the reader lose step. */
    bool state_part = c == -937 || (c == 0 && conn != nullptr && (conn->caps[0] & SQ_CAP0_V9));
    if (!state_part)
        return;
    char state[6] = {};
    _igetpbuf(state, 5, b);
    unsigned m = _igetunsigned(b);
    if (b->broken)
        return;
    // Without a text of its own the state gets that of message -1824, or an empty one when the
    // lookup fails.
    if (m == 0) {
        char text[1025];
        int len = 0;
        if (rgetlmsg(-1824, text, sizeof text, &len) != 0 || len < 0)
            len = 0;
        text[len < 1024 ? len : 1024] = '\0';
        _sq_udr_sqlstate(state, int(strlen(text)), text);
        return;
    }
    char *text = static_cast<char *>(calloc(m + 1, 1));
    if (text == nullptr) {
        // The text is skipped even though it cannot be kept, so that the next code is read from
        // the right place.
        _igoblchars(int(m), b);
        _iqseterr(-406);
        return;
    }
    _igetpbuf(text, int(m), b);
    _sq_udr_sqlstate(state, int(m), text);
    free(text);
}

void _sqg_perr(Sqlitcb *tcb)
{
    // A row count followed by an ordinary error reply, so the rest is left to _sqg_err.
    if (SqliMsgBuffer *b = buf_of(tcb)) {
        tcb->sqlca_p->sqlerrd[2] = _igetlong(b);
        _sqg_err(tcb);
    }
}

void _sqg_cost(Sqlitcb *tcb)
{
    if (SqliMsgBuffer *b = buf_of(tcb)) {
        tcb->sqlca_p->sqlerrd[0] = _igetlong(b);
        tcb->sqlca_p->sqlerrd[3] = _igetlong(b);
    }
}

void _sqg_done(SqliCursor *entry, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    int w = _igetint(b);
    _sqsetCODE(tcb);
    _sqwarnset(w, tcb);
    int32_t rows = _igetlong(b);
    tcb->batch_dones++;
    // The sum for rows of varying size is kept in the entry until MSG_END; otherwise the last done
    // reply of the batch decides sqlerrd[2].
    if (entry != nullptr && entry->kind == SQ_KIND_INSERT && entry->varrows > 0)
        entry->ins_rows += rows;
    else
        tcb->sqlca_p->sqlerrd[2] = rows;
    tcb->sqlca_p->sqlerrd[5] = _igetlong(b);
    tcb->sqlca_p->sqlerrd[1] = _igetlong(b);
    if (entry != nullptr)
        entry->flags |= SQ_CF_EOD;
}

void _sqg_tuple(SqliCursor *entry, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    int w = _igetint(b);
    // Bit 0x100 marks the row itself and is no warning. Without the mask a row carrying just that
    // bit would set sqlwarn0.
    if (w & ~0x100)
        warn_bits(w, tcb);
    int32_t s = (tcb->curconn->caps[0] & SQ_CAP0_V9) ? _igetlong(b) : _igetint(b);
    if (s < 0 || entry == nullptr) {
        b->bad = 1; /* no row has a negative size; a row needs an entry to go to */
        return;
    }
    // A fixed-size row of another length is skipped whole and costs -403, but the batch goes on.
    // TQZ_PAD_VARCHAR in the environment lets it through to the bounds check below.
    if (s != entry->rowsize && entry->varrows == 0 &&
        idx_ggetenv("TQZ_PAD_VARCHAR", kEnvPadVarchar) == nullptr) {
        _igoblchars(int(s), b);
        _iqseterr(-403);
        return;
    }
    /* Whatever the row sizes say, a row lands inside the row buffer or not at all. */
    if (entry->rowbuf == nullptr || entry->rowpos < entry->rowbuf ||
        entry->rowpos > entry->rowbuf + entry->bufsize ||
        long(s) > long(entry->rowbuf + entry->bufsize - entry->rowpos)) {
        // With a bufsize of 4096 and rowpos at 4000, a row of 96 bytes still fits and one of 97
        // ends here.
        _igoblchars(int(s), b);
        b->bad = 1;
        return;
    }
    if (entry->varrows != 0) {
        if (alloc_coll_tuple_info(entry, tcb) != 0) {
            _igoblchars(int(s), b);
            return;
        }
        // The list is fetched after alloc_coll_tuple_info, which may have moved it. Rows of 40 and
        // 60 bytes leave rs[0] = 1 (the last index), rs[1] = 100 (the sum), rs[3] = 40 and rs[4] =
        // 60.
        int32_t *rs = entry->rowsizes;
        int32_t idx = ++rs[0];
        rs[idx + 3] = s;
        rs[1] += s;
    }
    _igetpbuf(entry->rowpos, int(s), b);
    if (w & 0x100) {
        SqliRowFlags *rf = entry->rowflags;
        if (rf != nullptr) {
            if (rf->bitmap == nullptr) {
                _iqseterr(-1812);
                return;
            }
            // The first marked row clears the bits left from earlier use. The extra byte gives
            // index capacity a place too: a capacity of 16 has 3 bytes, and row 16 is bit 0 of the
            // third.
            if (rf->in_use != 1)
                memset(rf->bitmap, 0, size_t(rf->capacity / 8 + 1));
            if (entry->nrows > rf->capacity || entry->nrows < 0) {
                _iqseterr(-1812);
                return;
            }
            rf->bitmap[entry->nrows / 8] |= uint8_t(1u << (entry->nrows % 8));
            rf->in_use = 1;
        } else if (tcb->flags & SQ_F_NOROWFLAG) {
            char *wc = warnchars(tcb);
            wc[0] = wc[4] = 'W';
        } else {
            _iqseterr(-1812);
            return;
        }
    }
    // The count and the write position move last, because the bitmap index above is the row's
    // number before it is counted.
    ++entry->nrows;
    entry->flags &= ~SQ_CF_EOD;
    entry->rowpos += s;
}

void _sqg_tid(SqliCursor *entry, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    // The position is read before the entry is tested, so the reply is consumed either way. For 11
    // with 5 rows in the buffer, first_row is 11 and last_row 15.
    int32_t r = _igetlong(b);
    if (entry == nullptr)
        return;
    entry->flags &= ~SQ_CF_SCROLLPOS;
    if (entry->nrows != 0) {
        entry->first_row = r;
        entry->last_row = r + entry->nrows - 1;
    }
}

void _sqg_txstate(Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    for (int i = 0; i < 3; ++i)
        tcb->curconn->txevent[i] = int16_t(_igetint(b));
}

void _sqg_sqclose(SqliCursor *entry)
{
    if (entry != nullptr)
        entry->flags |= SQ_CF_SRVCLOSED;
}

void _sqg_serial8(Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    _igetint8(&tcb->serial8, b);
    // The second value is in the reply just when this capability is on; reading it without that
    // would swallow the next code.
    if (tcb->curconn->caps[6] & 0x2)
        _igetbigint(&tcb->bigserial, b);
}

void _sqwarnset(int w, Sqlitcb *tcb)
{
    if (tcb->ansiwarn_unread) {
        tcb->ansiwarn_unread = 0;
        Noansiwarn = idx_ggetenv("DBANSIWARN", kEnvAnsiWarn) == nullptr ? 1 : 0;
    }
    // Masking comes before the test for zero, so a word of 0x10 alone leaves sqlwarn0 untouched as
    // well.
    if (Noansiwarn == 1)
        w &= ~0x10;
    if (w == 0)
        return;
    _sqbeWARN(w, tcb);
    warn_bits(w, tcb);
}

int _sqwarnsetbe(int w)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb != nullptr)
        _sqwarnset(w, tcb);
    return w;
}

int _sqansion(int value)
{
    if (Sqlitcb *tcb = getsqlitcb()) {
        // Clearing the mark keeps _sqwarnset from reading DBANSIWARN later and overruling this
        // setting.
        tcb->ansiwarn_unread = 0;
        Noansiwarn = 0;
    }
    return value;
}

/* ---- the database list ----------------------------------------------------------- */

void _sqg_dblist(int *count, char **names, int max, char **text, int *room, const char *suffix,
                 Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    int L = suffix != nullptr ? int(strlen(suffix)) : 0;
    char *p = *text;
    for (;;) {
        // Names come as a length and its bytes; a zero length ends the list and 0xffff is an
        // error.
        unsigned n = _igetunsigned(b);
        if (b->broken)
            break;
        if (n == 0)
            break;
        if (n == 0xffffu) {
            _sqproterr(tcb, 0);
            break;
        }
        // A name that does not fit is skipped, and a shorter one after it may still be taken. With
        // n of 8 and a suffix of 2, room must be at least 12.
        if (*count >= max || *room <= int(n) + L + 1) {
            _igoblchars(int(n), b);
            continue;
        }
        if (_sqdb2client_on()) {
            /* Through a work area of 512 bytes; a longer name, or one that does not
             * convert or converts to nothing, is dropped. */
            char work[512];
            if (n > sizeof work) {
                _igoblchars(int(n), b);
                continue;
            }
            _igetpbuf(work, int(n), b);
            int got = _sqfromdbto(work, int(n), p, *room - L - 1);
            if (got <= 0)
                continue;
            // Conversion can change the length, so the suffix, the NUL and the next free byte are
            // placed by the converted one.
            n = unsigned(got);
        } else {
            _igetpbuf(p, int(n), b);
        }
        names[*count] = p;
        ++*count;
        memcpy(p + n, suffix != nullptr ? suffix : "", size_t(L));
        p[n + unsigned(L)] = '\0';
        p += n + unsigned(L) + 1;
        *room -= int(n) + L + 1;
    }
    *text = p;
}

/* The replies after the client's exit at the end of a database list. */
static void dblist_tail(Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    tcb->stmt_active = 0;
    int code = _igetint(b);
    // The order is fixed: an optional serial reply, one done or error reply, an optional cost
    // reply, then the end.
    if (code == MSG_SERIAL) {
        _sqg_serial8(tcb);
        code = _igetint(b);
    }
    switch (code) {
    case MSG_DONE: _sqg_done(nullptr, tcb); break;
    case MSG_ERROR: _sqg_err(tcb); break;
    case MSG_ERROR_ROWS: _sqg_perr(tcb); break;
    default: _sqproterr(tcb, code); return;
    }
    code = _igetint(b);
    if (code == MSG_COST) {
        _sqg_cost(tcb);
        code = _igetint(b);
    }
    _chkeot(code, tcb);
}

void _sqr_dblist(int *count, char **names, int max, char **text, int *room, const char *suffix,
                 Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    _sqflip(tcb);
    int code = _igetint(b);
    tcb->stmt_active = 0;
    bool last = false;
    switch (code) {
    case MSG_ERROR: _sqg_err(tcb); break;
    case MSG_DATABASE_LIST: _sqg_dblist(count, names, max, text, room, suffix, tcb); break;
    case MSG_DATABASE_LIST_LAST:
        _sqg_dblist(count, names, max, text, room, suffix, tcb);
        last = true;
        break;
    default: _sqproterr(tcb, code); return;
    }
    if ((b = buf_of(tcb)) == nullptr)
        return; /* the list was malformed and the connection is gone */
    if (b->bad || b->broken) {
        _sqproterr(tcb, 0);
        return;
    }
    code = _igetint(b);
    if (code == MSG_EXIT) {
        _iputint(MSG_EXIT, b);
        _iflushbuff(b);
        dblist_tail(tcb);
        return;
    }
    if (code != MSG_END) {
        _sqproterr(tcb, code);
        return;
    }
    // After the last list the client says exit itself and reads the closing replies; a plain list
    // is finished at MSG_END.
    if (last) {
        _iputint(MSG_EXIT, b);
        _iflushbuff(b);
        dblist_tail(tcb);
    }
}

int alloc_coll_tuple_info(SqliCursor *entry, Sqlitcb *)
{
    int32_t *rs = entry->rowsizes;
    if (rs == nullptr) {
        // Three header fields (last index, sum of sizes, capacity), ten sizes and a spare. The
        // index starts at -1 so that the first row gets 0.
        rs = static_cast<int32_t *>(calloc(14, sizeof(int32_t)));
        if (rs == nullptr) {
            _iqseterr(-406);
            return -406;
        }
        rs[0] = -1;
        rs[1] = 0;
        rs[2] = 10;
        entry->rowsizes = rs;
        return 0;
    }
    // With a capacity of 10 and last index 9, the next row would be index 10, so the list grows to
    // 20 sizes (24 integers). If realloc fails, the entry keeps its old list.
    if (rs[0] + 1 >= rs[2]) {
        int32_t cap = rs[2] + 10;
        auto *grown = static_cast<int32_t *>(realloc(rs, size_t(cap + 4) * sizeof(int32_t)));
        if (grown == nullptr) {
            _iqseterr(-406);
            return -406;
        }
        grown[2] = cap;
        entry->rowsizes = grown;
    }
    return 0;
}

} // extern "C"
