/*
 * sqcursop.cpp - the cursor statements (sqcursop.h): DECLARE, OPEN, CLOSE, FLUSH, FREE,
 * the close worker they share, the open cursors at COMMIT and ROLLBACK, and the saved
 * input of a deferred OPEN.
 *
 * An OPEN that the open-fetch-close optimisation recorded but never sent (open_state 1)
 * is closed without an exchange: the server never had the cursor open.
 */
#include "esql/sqcursop.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/gident.h"
#include "esql/sqblob.h"
#include "esql/sqconn.h"
#include "esql/sqhost.h"
#include "esql/sqnd.h"
#include "esql/sqprep.h"
#include "esql/sqput.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"
#include "esql/sqrow.h"
#include "esql/sqval.h"

namespace {

/* ---- the steps other units own -------------------------------------------------- */

int send_values(int count, sqlvar *vars, const rval_t *cells, Sqlitcb *tcb)
{
    // A temporary descriptor wraps the caller's array so _sqs_vs can take it. It borrows vars and
    // owns nothing, and count must fit in an int16_t.
    sqlda d{};
    d.sqld = int16_t(count);
    d.sqlvar = vars;
    return _sqs_vs(MSG_VALUES, &d, const_cast<rval_t *>(cells), tcb);
}

int send_blobs(int count, sqlvar *vars, const rval_t *cells, Sqlitcb *tcb)
{
    return _sqs_blobs(count, vars, const_cast<rval_t *>(cells), tcb);
}

/* ---- shared pieces ---------------------------------------------------------------- */

bool network_gone(int sc)
{
    // Callers return at once on these codes. OPEN leaves the entry's flags as they are, and FREE
    // keeps the entry on the list.
    return sc == -25587 || sc == -25586 || sc == -25583 || sc == -25582 || sc == -25580;
}

bool defprep_on(Sqlitcb *tcb) { return (tcb->flags & SQ_F_DEFPREP) != 0; }

/* A cursor on a prepared statement that is deferred and taken over. */
bool on_deferred_stmt(const SqliCursor *e)
{
    // Both bits must be set on the partner. Link flags 0x80100 qualify, while 0x80000 (deferred
    // but not taken) or 0x100 alone do not.
    return e->link != nullptr && (e->link->flags & (SQ_CF_DEFPREP | SQ_CF_TAKEN)) ==
                                     (SQ_CF_DEFPREP | SQ_CF_TAKEN);
}

bool buffered_rows(const SqliCursor *e) { return _sqcurheld(e) > 0; }

bool is_insert(const SqliCursor *e) { return e->kind == SQ_KIND_INSERT; }

bool srv_closed(const SqliCursor *e)
{
    // SCROLL is in the mask so that a scroll cursor fails the test even when the server has closed
    // it: 0x200000 gives true, 0x200020 gives false.
    return (e->flags & (SQ_CF_SRVCLOSED | SQ_CF_SCROLL)) == SQ_CF_SRVCLOSED;
}

/* The entry is still on the current connection's list (a close may remove it). */
bool listed(SqliCursor *e, Sqlitcb *tcb)
{
    // Compares addresses without reading through e, so it can be asked about an entry that may
    // already have left the list. With no current connection the answer is false.
    SqliCursorNode **head = _sqgetchlist(tcb);
    for (SqliCursorNode *n = head != nullptr ? *head : nullptr; n != nullptr; n = n->next)
        if (&n->cursor == e)
            return true;
    return false;
}

void mark_closed(SqliCursor *e)
{
    // Both partners get the mark because FREE may be called on either one, and it reads this bit
    // together with SQ_CF_SRVFREE to decide whether a release request is still due.
    e->flags |= SQ_CF_CLOSED_ONCE;
    if (e->link != nullptr)
        e->link->flags |= SQ_CF_CLOSED_ONCE;
}

/* The clean-up at the end of the close worker. */
void close_cleanup(SqliCursor *e)
{
    // The array is freed while nrettypes still holds its length. Clearing pointer and count
    // afterwards lets the clean-up run again on the same entry. SQ_CF_EOD is left alone.
    e->flags &= ~(SQ_CF_OPEN | SQ_CF_RETTYPES);
    freerettype(e->rettypes, e->nrettypes);
    e->rettypes = nullptr;
    e->nrettypes = 0;
}

/* The saved input of a deferred OPEN, released with its name. */
void release_saved(SqliCursor *e)
{
    if (e->saved_in != nullptr) {
        _sqrelease_input(e);
    } else {
        free(e->saved_descname);
        e->saved_descname = nullptr;
    }
}

bool character_type(int t)
{
    // The low byte is the type code and the flag bits above it are dropped. _sqsave_input uses the
    // answer to tell a text of unstated length from a value to be saved as null.
    t &= 0xff;
    return t == 0 || t == 13 || t == 15 || t == 16 || t == 100 || t == 109 || t == 114 || t == 116;
}

// A null result means either a null source or no memory, so callers that must tell them apart test
// the source first.
char *dup_or_null(const char *s) { return s != nullptr ? strdup(s) : nullptr; }

/* A character host variable whose value ends at its NUL within its length. */
bool nul_ended(const sqlvar &v)
{
    int t = v.sqltype & 0xff;
    return t == CCHARTYPE || t == CSTRINGTYPE || t == CVCHARTYPE || t == CFILETYPE ||
           (t == CLVCHARTYPE && v.sqllen > 1);
}

/* The input of an OPEN: the named descriptor, the sqlda, or DECLARE's list. */
struct Input {
    int count = 0;
    sqlvar *vars = nullptr;
    bool given = false; /* from an sqlda (or descriptor), not DECLARE's list */
};

} // namespace

extern "C" {

// Gives 1 when the open-fetch-close optimisation applies to this entry: the connection has it
// switched on, the server's capability bit is set, and the entry is not an insert cursor. A null
// tcb, connection or entry gives 0.
int _sqoptofc(const SqliCursor *e, Sqlitcb *tcb)
{
    const SqliConnection *c = tcb != nullptr ? tcb->curconn : nullptr;
    return c != nullptr && c->optofc && (c->caps[0] & 0x80) && e != nullptr && !is_insert(e);
}

// DECLARE with the statement text at hand. It prepares the entry locally: the text is copied, the
// host variable lists are borrowed, and the text goes to the server at a later OPEN. An exchange
// happens here just when an earlier statement of the same entry has to be closed or freed first.
int sqli_curs_decl_stat(int, SqliCursor *e, const char *name, const char *const *text,
                        SqliVarList *in, SqliVarList *out, int options, void *, void *, int, int,
                        int local)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    tcb->sqlca_p->sqlerrd[2] = 0;
    if (local && (options & (SQ_CF_SCROLL | SQ_CF_HOLD))) {
        _iqseterr(-1828);
        return SQLCODE;
    }
    if (e == nullptr) {
        _iqseterr(-404);
        return SQLCODE;
    }
    // The entry still has a server statement from an earlier use. If it was declared on a prepared
    // statement it is freed and located again. A static cursor, or an entry whose text or
    // scroll/hold options differ, is just closed. Otherwise the statement is kept.
    if (e->stmt_id != -1) {
        if ((e->flags & (SQ_CF_DECLARED | SQ_CF_PREPARED)) == (SQ_CF_DECLARED | SQ_CF_PREPARED)) {
            /* A freed entry's node is parked under its name; locating that name as
             * stored takes the same node (the caller's pointer) again. */
            std::string stored = e->name != nullptr ? e->name : (name != nullptr ? name : "");
            // The name is copied into stored beforehand because the entry owns its name and the
            // free may release it.
            if (sqli_curs_free(1, sq_handle(e)) < 0)
                return SQLCODE;
            e = sq_entry(sqli_curs_locate(1, stored.c_str(), SQ_LOC_KIND_CURSOR | SQ_LOC_ASGIVEN |
                                                                 SQ_LOC_KEEPCASE));
            if (e == nullptr)
                return SQLCODE;
        } else if (_sqcmpcmdtxt(e->cmdtxt, text) != 0 ||
                   (e->flags & (SQ_CF_DECLARED | SQ_CF_PREPARED)) == SQ_CF_DECLARED ||
                   (e->flags & (SQ_CF_SCROLL | SQ_CF_HOLD)) !=
                       (options & (SQ_CF_SCROLL | SQ_CF_HOLD))) {
            if (sqli_curs_close(1, sq_handle(e)) < 0)
                return SQLCODE;
        }
    }
    // _sqsetup changes a fresh entry alone, so the lists, text and flags are written again below
    // for entries that were in use before.
    _sqsetup(e);
    // These arrays stay the caller's. They are read when the cursor is opened, so they must
    // outlive the DECLARE.
    e->nin = in != nullptr ? in->count : 0;
    e->invars = in != nullptr ? in->vars : nullptr;
    e->nout = out != nullptr ? out->count : 0;
    e->outvars = out != nullptr ? out->vars : nullptr;
    // Just the first element of each list is looked at, so a list that is not null must hold at
    // least one variable.
    for (sqlvar *v : {e->invars, e->outvars})
        if (v != nullptr && (v[0].sqlflags & 0x20))
            v[0].sqlflags |= 0x40;
    if (_sqcopycmdtxt(text, e) != 0) {
        _iqseterr(-406);
        return SQLCODE;
    }
    // Scroll and hold are replaced by the new options, other option bits are ignored, and the
    // remaining entry bits survive. Entry flags 0x28 with options 0x1021 become 0x1029: 0x20 is
    // dropped, 0x08 stays, 0x1020 comes from the options and 0x1 is added.
    e->flags = (e->flags & ~(SQ_CF_SCROLL | SQ_CF_HOLD)) | (options & (SQ_CF_SCROLL | SQ_CF_HOLD)) |
               SQ_CF_DECLARED;
    // A cursor name that a_kwcheck finds raises warnings without failing the DECLARE. A nonzero
    // Noansiwarn turns the check off.
    if (Noansiwarn == 0 && name != nullptr && a_kwcheck(name) >= 0) {
        tcb->sqlca_p->sqlwarn.sqlwarn0 = 'W';
        tcb->sqlca_p->sqlwarn.sqlwarn5 = 'W';
        _sqfeWARN(5);
    }
    if (tcb->sqlca_p->sqlcode == 0)
        _sqsetCODE(tcb);
    return SQLCODE;
}

// DECLARE for a prepared statement. It runs sqli_curs_decl_stat on the statement's text without
// host variable lists, then links cursor and statement if the statement is still free to be taken.
// Without the link the cursor works from its own copy of the text.
int sqli_curs_decl_dynm(int, sqli_curs *curs, const char *name, sqli_curs *stmt, int options,
                        int local)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    SqliCursor *cur = sq_entry(curs), *st = sq_entry(stmt);
    if (local || (st != nullptr && st->coll_local == 1)) {
        // An out-of-memory code already standing is handed back as it is, since clearing the sqlca
        // and setting another code would hide it.
        if (SQLCODE == -406)
            return -406;
        _sqclrca(tcb);
        /* Cursors on client collection variables are declared by the collection code. */
        _iqseterr((options & (SQ_CF_SCROLL | SQ_CF_HOLD)) ? -1828 : -1817);
        return SQLCODE;
    }
    if (cur == nullptr) {
        if (SQLCODE == -406)
            return -406;
        _sqclrca(tcb);
        _iqseterr(-404);
        return SQLCODE;
    }
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    // Drops the old server statement and the old partner link before the new text and link are
    // stored.
    if (cur->stmt_id != -1) {
        _sqrelease_cursor(cur, tcb);
        if (tcb->sqlca_p->sqlcode < 0)
            return SQLCODE;
    }
    if (st == nullptr || st->cmdtxt == nullptr) {
        _iqseterr(-481);
        return SQLCODE;
    }
    if (sqli_curs_decl_stat(1, cur, name, st->cmdtxt, nullptr, nullptr, options, nullptr, nullptr,
                            0, 0, 0) < 0)
        return SQLCODE;
    SqliConnection *c = tcb->curconn;
    // One cursor at a time can take a statement over. A second one stays unlinked, has no
    // statement id, and has its own text sent when it is opened. A formatID of -1 is the XA null
    // identifier, meaning no global transaction.
    if (!(st->flags & SQ_CF_TAKEN) &&
        ((c != nullptr && (c->caps[6] & 0x10)) || tcb->xid.formatID == -1)) {
        cur->link = st;
        st->link = cur;
        st->flags |= SQ_CF_TAKEN;
        _sqstealinfo(cur, st);
        // Bits are cleared on the statement and none are set: if the statement has 0x400 and the
        // cursor lacks it, the statement loses it, but a bit held by the cursor alone is not
        // passed on.
        for (int32_t bit : {SQ_CF_AUTOFREE, SQ_CF_NOAUTOFREE, SQ_CF_SRVFREE, SQ_CF_CLOSED_ONCE})
            if (!(cur->flags & bit))
                st->flags &= ~bit;
    }
    // Set for linked and unlinked cursors alike. A later DECLARE uses it to choose freeing over
    // closing, and CLOSE uses it to leave the statement out of the static re-prepare path.
    cur->flags |= SQ_CF_PREPARED;
    return SQLCODE;
}

// The sqlda counts just when use_in is set; otherwise null is passed and OPEN falls back on the
// list given at DECLARE.
int sqli_curs_open(int, sqli_curs *curs, sqlda *in, void *, void *, int use_in, int)
{
    return _sqcurs_open(sq_entry(curs), use_in ? in : nullptr, nullptr, nullptr, SQ_OPEN_PLAIN, 0);
}

// The OPEN worker. It settles a deferred prepare, chooses the input, and sends the statement text
// if there is no server id yet. Then it either records the OPEN (open_state 1, returns 0, nothing
// opened on the server) or sends id, options, values and the open request. FETCH calls it with
// SQ_OPEN_BY_FETCH to have a recorded OPEN really sent.
int _sqcurs_open(SqliCursor *e, sqlda *in, const char *in_name, const rval_t *values, int caller,
                 int reopen)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (e == nullptr)
        return SQLCODE;
    // A mark left from the previous opening would make the next CLOSE believe the server had
    // already closed the cursor and skip its request.
    e->flags &= ~SQ_CF_SRVCLOSED;
    bool on_deferred = on_deferred_stmt(e);
    bool candidate = e->coll_local == 1 || on_deferred;
    bool ofc = _sqoptofc(e, tcb) != 0;
    if (e->coll_local == 1) {
        /* Cursors on client collection variables are opened by the collection code. */
        _sqclrca(tcb);
        _iqseterr(-1817);
        return SQLCODE;
    }
    // The prepare is put off while this OPEN will merely be recorded (optimisation on, open_state
    // 0). When FETCH comes back with open_state 1, the prepare is done here.
    if (candidate && !(ofc && e->open_state == 0) && on_deferred) {
        SqliCursor *st = e->link;
        // The statement has its server id already, so the cursor adopts it. SQ_CF_OWNID then makes
        // the id part of the open request below.
        if (st->flags & SQ_CF_PREPARED) {
            e->stmt_id = st->stmt_id;
            e->flags |= SQ_CF_OWNID;
        } else {
            const char *text = e->cmdtxt != nullptr ? e->cmdtxt[0] : nullptr;
            if (_iqprepare(st, text, tcb) != 0)
                return SQLCODE;
            if (!defprep_on(tcb))
                e->coll_local = 0;
            e->kind = st->kind;
            // The statement is still deferred after _iqprepare, so its id is not known. Storing 0
            // rather than -1 keeps the block below from sending the text a second time.
            if (on_deferred_stmt(e))
                e->stmt_id = st->stmt_id = 0;
        }
    }
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    tcb->sqlca_p->sqlerrd[2] = 0;
    SqliConnection *c = tcb->curconn;
    // The cursor was read to its end under autofree, so opening it again is refused with -404 and
    // the entry is removed here. sqli_curs_free leaves such an entry in place for this step; e
    // must not be used afterwards.
    if (c != nullptr && (c->caps[0] & 0x50) && ofc && _sqautofree_applies(e, tcb) &&
        (e->flags & (SQ_CF_OPEN | SQ_CF_EOD)) == (SQ_CF_OPEN | SQ_CF_EOD)) {
        _sqautofree(tcb, e);
        _iqseterr(-404);
        return -1;
    }
    if (e->cmdtxt == nullptr) {
        _iqseterr(-404);
        return SQLCODE;
    }
    if (in_name != nullptr) {
        SqliDescriptor *nd = sqli_desc_find(in_name);
        in = nd != nullptr ? &nd->da : nullptr;
        if (in == nullptr) {
            _iqseterr(-469);
            return SQLCODE;
        }
    }
    Input input;
    // A descriptor or sqlda given at OPEN takes precedence over the variables bound at DECLARE.
    if (in != nullptr) {
        input.count = in->sqld;
        input.vars = in->sqlvar;
        input.given = true;
    } else {
        input.count = e->nin;
        input.vars = e->invars;
    }
    e->flags &= ~SQ_CF_SCROLLPOS;

    // An OPEN issued by FETCH is excluded, otherwise it would just be recorded again and the
    // server would not open the cursor.
    bool may_defer = ofc && caller != SQ_OPEN_BY_FETCH;
    bool used_describe_id = false;
    // The text goes out when there is no server id and the OPEN is really being sent. The
    // exception is a prepared cursor under XA on a server without the 0x10 capability, whose text
    // is sent even if the OPEN itself is then recorded.
    if (e->stmt_id == -1 &&
        (!may_defer || (c != nullptr && !(c->caps[6] & 0x10) && tcb->xa_active &&
                        (e->flags & SQ_CF_PREPARED)))) {
        if (_sqs_(0, tcb) != 0)
            return SQLCODE;
        if (_sqcheck_eos(input.vars, values, input.count) != 0)
            return SQLCODE;
        if (_sqs_cmd(e->cmdtxt, _sqcmdqmarks(e->cmdtxt), tcb) != 0)
            return SQLCODE;
        c = tcb->curconn;
        // Remembered because the request for the description by id takes the place of the _sqs_id
        // call in the open request.
        if ((c->caps[0] & 0x6) && (defprep_on(tcb) || on_deferred)) {
            _sqs_ndesc_id(tcb);
            used_describe_id = true;
        } else {
            _sqs_ndesc(tcb);
        }
        _sqs_wantdone(tcb);
        // With deferred prepare on and the optimisation off, the reply is left unread here and is
        // taken by a later read.
        bool read = !defprep_on(tcb) || ofc;
        if (read)
            _sqr_messages(e, 0, tcb);
        int sc = tcb->sqlca_p->sqlcode;
        // -586 passes here and again after the open request, where the cursor is then treated as
        // open.
        if (sc < 0 && sc != -586) {
            if (tcb->curconn != nullptr)
                e->flags &= ~(SQ_CF_OPEN | SQ_CF_EOD);
            return SQLCODE;
        }
    }
    // Tested this late because the statement kind may come from the describe reply read just
    // above.
    if (is_insert(e) && caller == SQ_OPEN_NOTINSERT) {
        _iqseterr(-416);
        return SQLCODE;
    }
    if (may_defer) {
        // On an ANSI connection a second OPEN without a CLOSE is an error; elsewhere the new OPEN
        // replaces the recorded one.
        if (e->open_state != 0 && c != nullptr && c->ansi) {
            _iqseterr(-586);
            return -1;
        }
        // One OPEN saves either the descriptor's name or a deep copy of the sqlda. The copy is
        // needed because the caller may change or release its variables before the FETCH sends
        // them.
        if (in_name != nullptr) {
            free(e->saved_descname);
            e->saved_descname = strdup(in_name);
            if (e->saved_descname == nullptr) {
                _iqseterr(-406);
                return -1;
            }
        } else if (in != nullptr && _sqsave_input(e, in) != 0) {
            return -1;
        }
        if (reopen)
            e->flags |= SQ_CF_REOPEN;
        else
            e->flags &= ~SQ_CF_REOPEN;
        e->open_state = 1;
        _sqsetCODE(tcb);
        return 0;
    }

    if (_sqs_(0, tcb) != 0)
        return SQLCODE;
    // Read again because the connection may differ from the one seen before _sqs_; the sends below
    // depend on the current one.
    c = tcb->curconn;
    if (_sqcheck_eos(input.vars, values, input.count) != 0)
        return SQLCODE;
    // The id is left out when the describe request already covered it, or when the statement is
    // deferred and its id is not known yet.
    if (!used_describe_id && !(on_deferred && !(e->flags & SQ_CF_OWNID)))
        _sqs_id(e->stmt_id, tcb);
    if (e->name != nullptr)
        _sqs_name(e->name, tcb);
    if (e->flags & SQ_CF_SCROLL)
        _sqs_scroll(tcb);
    if (e->flags & SQ_CF_HOLD)
        _sqs_hold(tcb);
    if (is_insert(e)) {
        // Reopening an insert cursor first sends the rows still buffered from the earlier opening.
        // If that fails, the open request is not sent.
        if ((e->flags & SQ_CF_OPEN) && buffered_rows(e)) {
            _sqcurflush(e, tcb);
            _sqr_messages(e, 0, tcb);
            if (tcb->sqlca_p->sqlcode < 0)
                return SQLCODE;
        }
    } else {
        // Ends a request whose values could not be sent. The replies are read before err is set,
        // so that err is the code the caller sees. The autofree call may remove e, which is not
        // touched after it.
        auto fail = [&](int err) {
            if (c->ansi)
                _sqs_rel(tcb);
            _sqr_messages(e, OptMsg, tcb);
            if (tcb->sqlca_p->sqlcode == -276 && (e->flags & SQ_CF_SRVFREE))
                _sqautofree(tcb, e);
            _iqseterr(err);
            return SQLCODE;
        };
        int err = send_values(input.count, input.vars, values, tcb);
        if (err != 0)
            return fail(err);
        // Empties the row window so that rows of an earlier opening are not handed out by the next
        // FETCH; the buffer itself is kept.
        e->nrows = 0;
        e->first_row = 0;
        e->last_row = 0;
        e->rowpos = e->rowbuf;
        err = send_blobs(input.count, input.vars, values, tcb);
        if (err != 0)
            return fail(err);
    }
    // Once asked, the server frees the statement itself when the cursor closes. Both partners
    // carry the mark so that CLOSE and FREE on either one send no release request of their own.
    if ((c->caps[0] & 0x50) && !is_insert(e) && _sqautofree_applies(e, tcb)) {
        _sqs_autofree(tcb);
        e->flags |= SQ_CF_SRVFREE;
        if (e->link != nullptr)
            e->link->flags |= SQ_CF_SRVFREE;
    }
    if ((c->caps[0] & 0x80) && reopen)
        _sqs_reoptopen(tcb);
    else
        _sqs_open(tcb);
    // When FETCH sends the OPEN under the optimisation, the reply is left unread here, and the
    // flags below are set from the code the sends left.
    if (!(c->optofc && caller == SQ_OPEN_BY_FETCH))
        _sqr_messages(e, on_deferred ? 0 : OptMsg, tcb);

    if (network_gone(SQLCODE))
        return SQLCODE;
    if (tcb->sqlca_p->sqlcode < 0 && SQLCODE != -586) {
        bool af = (e->flags & SQ_CF_SRVFREE) != 0;
        e->flags &= ~(SQ_CF_OPEN | SQ_CF_EOD);
        if (tcb->sqlca_p->sqlcode == -276 && af)
            _sqautofree(tcb, e);
    } else {
        // Success and -586 both mark the cursor open with its own id and forget the old end of
        // data: flags 0x5 become 0x43.
        e->flags = (e->flags | SQ_CF_OPEN | SQ_CF_OWNID) & ~SQ_CF_EOD;
    }
    if (tcb->sqlca_p->sqlcode == 0)
        _sqsetCODE(tcb);
    return SQLCODE;
}

// Closes on the server for CLOSE (from_free 0) and FREE (from_free 1), which also releases the
// statement unless a partner is linked. When SQ_CF_SRVFREE is set the entry may be removed on the
// way, so callers must not use it after the return.
int _sqclose_worker(SqliCursor *e, int from_free, Sqlitcb *tcb)
{
    bool af = (e->flags & SQ_CF_SRVFREE) != 0;
    // The server has no statement for this entry, so local clean-up is enough.
    if (e->stmt_id == -1) {
        close_cleanup(e);
        return tcb->sqlca_p->sqlcode;
    }
    bool rows_sent = false;
    if (is_insert(e)) {
        tcb->sqlca_p->sqlerrd[2] = 0;
        if (buffered_rows(e)) {
            _sqcurflush(e, tcb);
            _sqr_messages(e, 0, tcb);
            // A failed flush returns before the close request, leaving the cursor marked open.
            if (tcb->sqlca_p->sqlcode < 0)
                return tcb->sqlca_p->sqlcode;
            rows_sent = true;
        }
    } else if (_sqoptofc(e, tcb) && srv_closed(e)) {
        // The server closed the cursor along with the last rows, so a CLOSE just updates the flags
        // and exchanges nothing.
        if (!from_free) {
            e->flags &= ~SQ_CF_OPEN;
            if (af)
                _sqautofree(tcb, e);
            return tcb->sqlca_p->sqlcode;
        }
        if (af) {
            _sqautofree(tcb, e);
            return tcb->sqlca_p->sqlcode;
        }
        // A linked cursor shares its server statement with its partner, so the release request is
        // sent just for an entry that stands alone.
        if (e->link == nullptr) {
            _sqs_id(e->stmt_id, tcb);
            _sqs_rel(tcb);
        }
        _sqr_messages(e, OptMsg, tcb);
        close_cleanup(e);
        return tcb->sqlca_p->sqlcode;
    }
    if (_sqs_(0, tcb) != 0)
        return tcb->sqlca_p->sqlcode;
    if (!rows_sent)
        _sqs_id(e->stmt_id, tcb);
    _sqs_close(tcb);
    // Closing is enough under autofree, as the server releases the statement with it. The reply is
    // read before the entry is removed because the reader needs the entry.
    if (af) {
        _sqr_messages(e, OptMsg, tcb);
        _sqautofree(tcb, e);
        return tcb->sqlca_p->sqlcode;
    }
    if (from_free) {
        if (e->link == nullptr) {
            _sqs_id(e->stmt_id, tcb);
            _sqs_rel(tcb);
        }
    } else if (tcb->curconn->reprepare && !(e->flags & SQ_CF_PREPARED)) {
        /* A static cursor is prepared again at its next OPEN. */
        _sqs_rel(tcb);
        // The command text survives _sqfrcmem, which is what allows that OPEN to send it again.
        _sqfrcmem(e, tcb);
    }
    _sqr_messages(e, OptMsg, tcb);
    close_cleanup(e);
    return tcb->sqlca_p->sqlcode;
}

int sqli_curs_close(int, sqli_curs *curs)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    SqliCursor *e = sq_entry(curs);
    if (e == nullptr)
        return SQLCODE;
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    tcb->sqlca_p->sqlerrd[2] = 0;
    // A client collection entry made by PREPARE closes successfully with nothing to do; other
    // collection cursors are refused.
    if (e->coll_local == 1) {
        if (e->flags & SQ_CF_BYPREPARE) {
            _sqsetCODE(tcb);
            return tcb->sqlca_p->sqlcode;
        }
        _iqseterr(-1817);
        return SQLCODE;
    }
    if (e->cmdtxt == nullptr && !(e->flags & SQ_CF_PREPARED)) {
        _iqseterr(-404);
        return SQLCODE;
    }
    SqliConnection *c = tcb->curconn;
    // An OPEN that is recorded but not sent counts as open here. Connections that are not ANSI
    // skip the test, so closing a closed cursor is not an error for them.
    if (c != nullptr && c->ansi && !(e->flags & SQ_CF_OPEN) && e->open_state != 1) {
        mark_closed(e);
        _iqseterr(-259);
        return SQLCODE;
    }
    // Neither case needs the server: it has closed the cursor itself, or was not asked to open it.
    // The saved input is dropped because no FETCH will send it now.
    if (_sqoptofc(e, tcb) && (srv_closed(e) || e->open_state == 1)) {
        release_saved(e);
        if (e->open_state == 1) {
            e->open_state = 0;
            _sqsetCODE(tcb);
            return tcb->sqlca_p->sqlcode;
        }
        bool af = (e->flags & SQ_CF_SRVFREE) != 0;
        e->flags &= ~SQ_CF_OPEN;
        e->open_state = 0;
        _sqsetCODE(tcb);
        if (af)
            _sqautofree(tcb, e);
        return tcb->sqlca_p->sqlcode;
    }
    e->open_state = 0;
    bool af = (e->flags & SQ_CF_SRVFREE) != 0;
    _sqclose_worker(e, 0, tcb);
    // Under autofree the worker may have removed the entry, so this returns before mark_closed
    // would write to it. The flag was read before the call for the same reason.
    if (af) {
        _sqsetCODE(tcb);
        return SQLCODE;
    }
    if (tcb->sqlca_p->sqlcode == 0)
        _sqsetCODE(tcb);
    mark_closed(e);
    return SQLCODE;
}

// Sends the buffered rows of an open insert cursor and reads the reply. With an empty buffer
// nothing is sent and the cleared SQLCODE is returned.
int sqli_curs_flush(int, SqliCursor *e)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (e == nullptr)
        return SQLCODE;
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    tcb->sqlca_p->sqlerrd[2] = 0;
    if (e->coll_local == 1) {
        _iqseterr(-1817);
        return SQLCODE;
    }
    if (e->cmdtxt == nullptr && !(e->flags & SQ_CF_PREPARED)) {
        _iqseterr(-404);
        return SQLCODE;
    }
    if (!(e->flags & SQ_CF_OPEN)) {
        _iqseterr(-422);
        return SQLCODE;
    }
    if (e->stmt_id == -1)
        return SQLCODE;
    if (!is_insert(e)) {
        _iqseterr(-417);
        return SQLCODE;
    }
    if (buffered_rows(e)) {
        _sqcurflush(e, tcb);
        _sqr_messages(e, 0, tcb);
    }
    return SQLCODE;
}

// Frees a cursor or statement: close or release on the server as its state demands, then removal
// from the list. A statement taken over by a cursor is removed locally while its server side lives
// on. After a lost connection the entry stays listed.
int sqli_curs_free(int, sqli_curs *curs)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    SqliCursor *e = sq_entry(curs);
    if (e == nullptr)
        return SQLCODE;
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    tcb->sqlca_p->sqlerrd[2] = 0;
    if (e->coll_local == 1 && !(e->flags & SQ_CF_BYPREPARE)) {
        _iqseterr(-1817);
        return SQLCODE;
    }
    SqliConnection *c = tcb->curconn;
    bool xa = tcb->xa_active && c != nullptr && !(c->caps[2] & 0xc0);
    bool skip_remove = false;
    if (e->flags & SQ_CF_TAKEN) {
        /* The cursor on it still uses its server statement. */
    } else if ((e->flags & SQ_CF_OPEN) && (e->cmdtxt != nullptr || (e->flags & SQ_CF_PREPARED))) {
        bool af = (e->flags & SQ_CF_SRVFREE) != 0;
        if (af && _sqoptofc(e, tcb) && srv_closed(e)) {
            if (network_gone(SQLCODE))
                return SQLCODE;
            if (tcb->sqlca_p->sqlcode == 0)
                _sqsetCODE(tcb);
            /* The entry stays; a later OPEN of it removes it. */
            skip_remove = true;
        } else if (af) {
            // The worker removes the entry itself under autofree, so nothing below may touch e.
            _sqclose_worker(e, 1, tcb);
            return SQLCODE;
        } else {
            _sqclose_worker(e, 1, tcb);
        }
    } else if (e->stmt_id != -1 && e->link == nullptr && e->coll_local != 1) {
        // For kinds 1 and 38 the release is skipped unless the entry is prepared without an id of
        // its own: flags 0x08 send it, 0x48 or 0 do not.
        bool db_kind = (e->kind == 1 || e->kind == 38) &&
                       (e->flags & (SQ_CF_PREPARED | SQ_CF_OWNID)) != SQ_CF_PREPARED;
        // Autofree together with an earlier close means the server has already dropped the
        // statement, so releasing its id again would refer to nothing.
        bool srv_freed = (e->flags & (SQ_CF_SRVFREE | SQ_CF_CLOSED_ONCE)) ==
                         (SQ_CF_SRVFREE | SQ_CF_CLOSED_ONCE);
        if (!db_kind && !srv_freed && _sqs_(0, tcb) == 0) {
            _sqs_id(e->stmt_id, tcb);
            _sqs_rel(tcb);
            _sqr_messages(e, OptMsg, tcb);
        }
    }
    if (network_gone(SQLCODE))
        return SQLCODE;
    // Entries made by PREPARE under XA are held back for the block below, and an SQLCODE of -258
    // keeps the entry.
    if (!skip_remove && e->name != nullptr && SQLCODE != -258 &&
        !((e->flags & SQ_CF_BYPREPARE) && xa)) {
        freerettype(e->rettypes, e->nrettypes);
        e->rettypes = nullptr;
        e->nrettypes = 0;
        e->flags &= ~SQ_CF_RETTYPES;
        // _sqremove_cursor clears the pointer it is given, so it gets a copy; e keeps the address
        // for the listed test that follows.
        SqliCursor *victim = e;
        _sqremove_cursor(&victim, tcb);
    }
    if (tcb->sqlca_p->sqlcode == 0)
        _sqsetCODE(tcb);
    // The listed test has to come before the flags are read, because the removal above may have
    // taken the entry away.
    if (xa && listed(e, tcb) && (e->flags & SQ_CF_BYPREPARE)) {
        if (e->flags & SQ_CF_XAREPREP) {
            SqliCursorNode **head = _sqgetchlist(tcb);
            // Marks the prepared entries of this name that carry an XA bit. The walk can reach e
            // itself as well.
            for (SqliCursorNode *n = *head; n != nullptr; n = n->next)
                if (n->want_kind == 1 && n->cursor.name != nullptr && e->name != nullptr &&
                    strcmp(n->cursor.name, e->name) == 0 &&
                    (n->cursor.flags & (SQ_CF_XA | SQ_CF_XAREPREP)))
                    n->cursor.flags |= SQ_CF_SUPERSEDED;
        }
        if (!(e->flags & SQ_CF_XAREPREP) ||
            (e->flags & (SQ_CF_XA | SQ_CF_XAREPREP | SQ_CF_SUPERSEDED))) {
            SqliCursor *victim = e;
            _sqremove_cursor(&victim, tcb);
        }
    }
    return SQLCODE;
}

// Deals with the open cursors at the end of a transaction. COMMIT sends the buffered insert rows
// and ROLLBACK drops them; cursors without hold are then closed, while hold cursors stay open. A
// failed flush returns -1, other endings return the sqlcode.
int _sqxclose(int kind, Sqlitcb *tcb)
{
    SqliCursorNode **head = _sqgetchlist(tcb);
    if (head == nullptr)
        return tcb->sqlca_p->sqlcode;
    // The open entries are collected first because closing one can remove nodes, even a linked
    // partner, from the list being walked. Each is checked again before use.
    std::vector<SqliCursor *> open;
    for (SqliCursorNode *n = *head; n != nullptr; n = n->next)
        if (n->cursor.flags & SQ_CF_OPEN)
            open.push_back(&n->cursor);
    for (SqliCursor *e : open) {
        if (!listed(e, tcb) || !(e->flags & SQ_CF_OPEN))
            continue;
        if (is_insert(e)) {
            if (kind == SQ_XCLOSE_COMMIT) {
                if (buffered_rows(e)) {
                    _sqcurflush(e, tcb);
                    _sqr_messages(e, OptMsg, tcb);
                    if (tcb->sqlca_p->sqlcode < 0)
                        return -1;
                }
            } else {
                /* ROLLBACK: the buffered rows are dropped unsent. */
                _sqcurdiscard(e, tcb);
            }
        }
        // The first close that fails ends the loop, so the cursors after it stay as they were.
        if (!(e->flags & SQ_CF_HOLD) && sqli_curs_close(1, sq_handle(e)) < 0)
            break;
    }
    return tcb->sqlca_p->sqlcode;
}

// Makes a deep copy of the input for an OPEN that is sent later. Any earlier copy is released
// first. Returns 0, or -1 with -406 set and nothing left saved when memory runs out.
int _sqsave_input(SqliCursor *e, const sqlda *in)
{
    _sqrelease_input(e);
    auto *d = static_cast<sqlda *>(calloc(1, sizeof(sqlda)));
    if (d == nullptr) {
        _iqseterr(-406);
        return -1;
    }
    d->sqld = in->sqld;
    d->desc_occ = in->desc_occ;
    // Attached before it is filled so that _sqrelease_input can undo a half-made copy. The zeros
    // from calloc make the pointers not yet set null, which free accepts.
    e->saved_in = d;
    if (in->sqld <= 0 || in->sqlvar == nullptr)
        return 0;
    d->sqlvar = static_cast<sqlvar *>(calloc(size_t(in->sqld), sizeof(sqlvar)));
    if (d->sqlvar == nullptr) {
        _sqrelease_input(e);
        _iqseterr(-406);
        return -1;
    }
    for (int i = 0; i < in->sqld; ++i) {
        const sqlvar &s = in->sqlvar[i];
        sqlvar &t = d->sqlvar[i];
        t.sqltype = s.sqltype;
        t.sqllen = s.sqllen;
        t.sqlitype = s.sqlitype;
        t.sqlilen = s.sqlilen;
        bool ok = true;
        // A non-character value without a length is saved as SQL null: indicator -1 and no data,
        // whatever sqldata points to.
        if (s.sqllen <= 0 && !character_type(s.sqltype)) {
            t.sqlind = static_cast<int16_t *>(malloc(sizeof(int16_t)));
            ok = t.sqlind != nullptr;
            if (ok)
                *t.sqlind = -1;
        } else {
            if (s.sqldata != nullptr) {
                // A character value without a length is taken up to its NUL.
                if (s.sqllen <= 0) {
                    t.sqldata = strdup(s.sqldata);
                    ok = t.sqldata != nullptr;
                } else {
                    // The buffer gets the full size of the type and starts as zeros. If n is 20
                    // and a C string variable holds "abc", 3 bytes are copied and the other 17
                    // stay zero. A size of 0 or less still allocates one zero byte.
                    long n = afrtypmsize(s.sqltype, s.sqllen);
                    t.sqldata = static_cast<char *>(calloc(size_t(n > 0 ? n : 1), 1));
                    ok = t.sqldata != nullptr;
                    /* A text that ends at its NUL is read no further: the length only
                     * bounds it, and the caller's buffer may be shorter. */
                    if (ok && n > 0)
                        memcpy(t.sqldata, s.sqldata,
                               nul_ended(s) ? strnlen(s.sqldata, size_t(n)) : size_t(n));
                }
            }
            if (ok && s.sqlind != nullptr) {
                t.sqlind = static_cast<int16_t *>(malloc(sizeof(int16_t)));
                ok = t.sqlind != nullptr;
                if (ok)
                    *t.sqlind = *s.sqlind;
            }
            if (ok && s.sqlname != nullptr)
                ok = (t.sqlname = dup_or_null(s.sqlname)) != nullptr;
            if (ok && s.sqlidata != nullptr)
                ok = (t.sqlidata = dup_or_null(s.sqlidata)) != nullptr;
        }
        if (!ok) {
            _sqrelease_input(e);
            _iqseterr(-406);
            return -1;
        }
    }
    return 0;
}

// Frees a saved input, whole or half built; a null saved_in is ignored, so repeated calls do no
// harm. The strings go before the array that points to them, and saved_descname is not touched.
void _sqrelease_input(SqliCursor *e)
{
    sqlda *d = e->saved_in;
    if (d == nullptr)
        return;
    for (int i = 0; d->sqlvar != nullptr && i < d->sqld; ++i) {
        sqlvar &v = d->sqlvar[i];
        free(v.sqldata);
        free(v.sqlind);
        free(v.sqlname);
        free(v.sqlidata);
    }
    free(d->sqlvar);
    free(d);
    e->saved_in = nullptr;
}

} // extern "C"
