/*
 * sqconn.cpp - the connection list, CONNECT / SET CONNECTION / DISCONNECT, the implicit
 * default connection, the transaction check and the batch end (sqconn.h).
 *
 * Every error set below ends the statement unless said otherwise; a failed CONNECT puts
 * the list back as it found it.
 */
#include "esql/sqconn.h"
#include "esql/sqcurs.h"
#include "esql/sqcursop.h"
#include "esql/sqstmt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/genv.h"
#include "base/tcb.h"
#include "esql/sqneg.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"

namespace {

constexpr int kEnvDelimident = 122;
constexpr int kEnvOptMsg = 275;
constexpr int kEnvOptOfc = 276;
constexpr int kEnvBlankNotNull = 20;
constexpr char kUtilityName[] = "tape_utility_cn"; /* 15 characters */

char *dup_or_null(const char *s) { return s != nullptr ? strdup(s) : nullptr; }

// The codes that mean the server can no longer be reached, on which tqz_xactevent returns SQLCODE
// at once instead of looking for an event.
bool network_gone(int code)
{
    return code == -25587 || code == -25586 || code == -25583 || code == -25582 ||
           code == -25580;
}

/* A connection created in dormant mode 1 is claimed by one user at a time. */
bool claim(SqliConnection *c)
{
    // In the other dormant modes there is nothing to claim and the answer is true. A claim must be
    // paired with release when the connection stops being current or the statement is refused.
    if (c->dormant == 1) {
        if (c->in_use)
            return false;
        c->in_use = 1;
    }
    return true;
}

void release(SqliConnection *c)
{
    if (c != nullptr && c->dormant == 1)
        c->in_use = 0;
}

bool unlink_named(SqliConnection *c)
{
    // Walking the links rather than the nodes lets the head be removed like any other entry. False
    // means the connection was not in the named list; the default connection is held outside it.
    for (SqliConnection **p = &conlist.head; *p != nullptr; p = &(*p)->next)
        if (*p == c) {
            *p = c->next;
            c->next = nullptr;
            return true;
        }
    return false;
}

bool anything_connected()
{
    return conlist.head != nullptr || conlist.deflt != nullptr;
}

void report_names(SqliConnection *c, bool named, Sqlitcb *tcb)
{
    if (c != nullptr && named)
        _sqsetconnsrvrnm(c->srv_name, c->name, tcb);
    else
        _sqsetconnsrvrnm(nullptr, nullptr, tcb);
}

bool named_kind(int kind) { return kind == SQ_CONN_NAMED || kind == SQ_CONN_UTILITY; }

/* Drops a connection: the orderly exit and release, or an abort; then its statements
 * go and the previous connection is current again. The association is gone afterwards
 * whatever the outcome. */
int drop(SqliConnection *c, int abort_opt, Sqlitcb *tcb)
{
    if (c == nullptr)
        return -1;
    SqliConnection *prev = tcb->curconn;
    // The connection must be current while it is dropped, so that the exit exchange and its errors
    // run under its own state; prev is put back at the end.
    _sqswitchconn(c, tcb);
    int r = 0;
    Assocctl *assoc = c->buf.ctl.ascid;
    if (assoc == nullptr) {
        r = 0; /* never connected, or its association already went */
    } else if (abort_opt != 0) {
        if (_sqasfabort(assoc, abort_opt) != 0)
            r = -1;
    } else {
        SqliMsgBuffer *b = &c->buf;
        // The exit message goes only to a modern server over a working buffer. Its one-word reply
        // is read to complete the exchange and then ignored, and the release below is tried even
        // if the exit could not be sent.
        if ((c->caps[0] & SQ_CAP0_MODERN) && !b->broken) {
            _iputint(MSG_EXIT, b);
            if (_iflushbuff(b) == 0)
                _igetint(b);
        }
        // A clean release also clears the SQLCA, so an error recorded during the exit exchange
        // does not outlive a successful disconnect.
        if (_sqasfrelease(assoc) != 0)
            r = -1;
        else
            _sqclrca(tcb);
    }
    // With the id cleared, another drop of this record takes the first branch and does not touch
    // the association again.
    c->buf.ctl.ascid = nullptr;
    c->ansi = 0;
    c->buf.float_type = 0;
    tqzGEN_setFloatType(0);
    gen_setansidb(0);
    c->warn4 = c->warn7 = 0;
    _sqfree_cursors(c);
    // When c itself was current, nothing is current afterwards, so the caller can free c without
    // curconn pointing at it.
    _sqswitchconn(prev == c ? nullptr : prev, tcb);
    return r;
}

/* After a DISCONNECT: the flag, the names, the state word. */
void after_close(Sqlitcb *tcb)
{
    // State 0 is what lets the next statement open the implicit default connection again through
    // _sqs_. It is reached once the named list, the default and the current connection are all
    // gone.
    if (!anything_connected() && tcb->curconn == nullptr) {
        set_forkflag(0);
        conlist.state = 0;
    }
    if (tcb->curconn == nullptr)
        report_names(nullptr, false, tcb);
    else
        report_names(tcb->curconn, tcb->curconn != conlist.deflt, tcb);
}

/* Deferred replies: requests a statement left in the buffer are sent and their replies
 * read before another outcome is recorded. */
int deferred_flush(Sqlitcb *tcb)
{
    static bool running = false;
    SqliConnection *c = tcb->curconn;
    // Nothing is done for a nested call, without deferred messages, or when no unsent bytes are in
    // the buffer. The result is 1 only when a flush really took place.
    if (running || c == nullptr || !c->optmsg || c->buf.broken || c->buf.out_cur <= c->buf.out_start)
        return 0;
    running = true;
    c->optmsg = 0;
    SqliCursor scratch{};
    _sqr_messages(&scratch, 0, tcb);
    // Reading the replies can end with the connection dropped, so c is written to again only if it
    // is still the current one.
    if (tcb->curconn == c)
        c->optmsg = 1;
    running = false;
    return 1;
}

void connect_options(SqliConnection *c)
{
    const char *ofc = idx_ggetenv("OPTOFC", kEnvOptOfc);
    // Exactly one character from 1 to 7 switches the option on, so "3" does and "0", "8" or "12"
    // do not; only on or off is kept, not the digit.
    c->optofc = ofc != nullptr && ofc[0] >= '1' && ofc[0] <= '7' && ofc[1] == '\0';
    const char *msg = idx_ggetenv("OPTMSG", kEnvOptMsg);
    c->optmsg = msg != nullptr && strcmp(msg, "1") == 0;
    // The hook is process-wide and stays installed once one connection has asked for it;
    // deferred_flush itself checks the current connection's optmsg.
    if (c->optmsg)
        sqli_deferred_flush = deferred_flush;
    free(c->delimident);
    c->delimident = dup_or_null(idx_ggetenv("DELIMIDENT", kEnvDelimident));
}

/* Sends the session variables to a modern server after a good connect. */
void send_session_env(SqliConnection *c, Sqlitcb *tcb)
{
    // A connect that ended with a non-zero SQLCODE sends nothing, so its outcome is not replaced
    // by that of another exchange.
    if (*tcb->sqlcode_p != 0 || !(c->caps[0] & SQ_CAP0_MODERN))
        return;
    SqEnvList env{};
    if (_sqsessenv(&env) != 0) {
        _iqseterr(-406);
        return;
    }
    // Counts the variables that have a value; when none has, the exchange is skipped altogether.
    int set = 0;
    for (int i = 0; i < env.count; ++i)
        set += env.values[i] != nullptr;
    if (set > 0)
        _sqs_env(env.count, env.names, env.values, tcb);
    _sqfreeenv(&env);
}

} // namespace

extern "C" {

SqliConnList conlist = {};
int disable_dormant = 1;
int OptMsg = 0;

SqliMsgBuffer *_sqcurbuf(Sqlitcb *tcb)
{
    return tcb != nullptr && tcb->curconn != nullptr ? &tcb->curconn->buf : nullptr;
}

void _sqflip(Sqlitcb *tcb)
{
    SqliMsgBuffer *b = _sqcurbuf(tcb);
    if (b == nullptr)
        return;
    _iputint(MSG_END, b);
    _iflushbuff(b);
    // Set after the flush, so that the reads of the reply run with the break callback armed. Code
    // that reads the reply clears it again, as _sqchkxact does after the first word.
    tcb->stmt_active = 1;
    /* The statements whose replies waited go with this batch, answered first. */
    tcb->batch_waited = tcb->replies_waiting;
    // The count has to be moved to batch_waited before it is cleared. With 2 statements waiting,
    // batch_waited becomes 2, replies_waiting 0, and the count of finished ones starts again from
    // 0.
    tcb->replies_waiting = 0;
    tcb->batch_dones = 0;
}

int _sqThreadCleanup(int v) { return v; }

SqliConnection *_sqnewconn(const char *target, const char *name, SqliConnUser *user,
                           int concurrent)
{
    auto *c = static_cast<SqliConnection *>(calloc(1, sizeof(SqliConnection)));
    if (c == nullptr)
        return nullptr;
    c->dbenv = dup_or_null(target);
    c->name = dup_or_null(name);
    // A null copy is a failure only when there was something to copy; an absent target or name
    // stays null. The record came from calloc, so _sqfreeconn can take it half filled.
    if ((target != nullptr && c->dbenv == nullptr) || (name != nullptr && c->name == nullptr)) {
        _sqfreeconn(c);
        return nullptr;
    }
    if (user != nullptr && user->kind == 1) {
        // For kind 1 the data is a pair of strings, user and password, as tqz_alloc_conn_user
        // builds it. Both are copied, so the caller may free its record after the connect.
        char **up = static_cast<char **>(user->data);
        c->user_kind = 1;
        c->user = dup_or_null(up != nullptr ? up[0] : nullptr);
        c->password = dup_or_null(up != nullptr ? up[1] : nullptr);
        if (up != nullptr && ((up[0] != nullptr && c->user == nullptr) ||
                              (up[1] != nullptr && c->password == nullptr))) {
            _sqfreeconn(c);
            return nullptr;
        }
    } else if (user != nullptr && user->kind != 0) {
        c->user_kind = 16;
        // The pointer is borrowed, not copied, and _sqfreeconn leaves it alone; it must stay valid
        // for as long as the connection may use it.
        c->credential = user->data;
    }
    c->concurrent = concurrent;
    // The dormant mode is fixed when the connection is made. A later change of disable_dormant
    // reaches an existing connection only through sqli_setdormant, and only the current one.
    c->dormant = int16_t(disable_dormant);
    c->brk_interval = -1;
    // A first word of -1 means that no transaction event is waiting; tqz_xactevent tests for it.
    c->txevent[0] = -1;
    c->reprepare = 1;
    c->buf.conn = c;
    return c;
}

void _sqfreeconn(SqliConnection *c)
{
    if (c == nullptr)
        return;
    // The caller must have taken the record off the list, or out of conlist.deflt, and made it not
    // current, because _sqswitchconn writes into the connection it leaves.
    _sqfree_cursors(c);
    if (c->password != nullptr) {
        // explicit_bzero is used because a plain memset just before free may be optimised away,
        // which would leave the password in the heap.
        explicit_bzero(c->password, strlen(c->password));
        free(c->password);
    }
    free(c->dbenv);
    free(c->name);
    free(c->user);
    free(c->srv_name);
    free(c->srv_text);
    free(c->delimident);
    free(c);
}

void _sqfree_cursors(SqliConnection *c)
{
    /* No request: the server has dropped its statements already (DATABASE, CLOSE
     * DATABASE, a dropped or closed connection). Static statements' ids go with them. */
    Sqlitcb *tcb = getsqlitcb();
    while (SqliCursorNode *n = c->stmts) {
        // The node is taken off the list before it is retired, so the loop goes on from a valid
        // head whatever happens to the node.
        c->stmts = n->next;
        n->next = nullptr;
        _sqretire_node(n, tcb);
    }
    _sqstmt_newgen();
}

void _sqfloatrule(SqliConnection *c)
{
    // The capability bit wins over warn4: with both set the form is 1, with warn4 alone 2, with
    // neither 0. The result also goes into a process-wide setting, so it has to be set again when
    // another connection becomes current.
    int f = (c->caps[1] & 0x10) ? 1 : c->warn4 ? 2 : 0;
    c->buf.float_type = f;
    tqzGEN_setFloatType(f);
}

void _sqswitchconn(SqliConnection *c, Sqlitcb *tcb)
{
    SqliConnection *old = tcb->curconn;
    // The statement, XA and transaction-id state live in the process state and are swapped in and
    // out here. The old connection must therefore still be allocated. Switching to the connection
    // that is already current saves and reloads the same values.
    if (old != nullptr) {
        old->saved_active = tcb->stmt_active;
        old->saved_xa = tcb->xa_active;
        old->saved_xidlist = tcb->xid_list;
    }
    if (c == nullptr) {
        tcb->stmt_active = 0;
        tcb->xa_active = 0;
        tcb->xid_list = nullptr;
        tcb->curconn = nullptr;
        return;
    }
    tcb->stmt_active = c->saved_active;
    tcb->xa_active = c->saved_xa;
    tcb->xid_list = c->saved_xidlist;
    c->buf.conn = c;
    // All connections point at the same stmt_active word; its value, not its address, changes with
    // the switch. Claims and reported server names are left to the callers.
    c->buf.active = &tcb->stmt_active;
    c->buf.ostcb = CheckOsInit();
    tcb->curconn = c;
}

int _sqconnready(SqliConnection *c, Sqlitcb *tcb)
{
    _sqswitchconn(c, tcb);
    initpipevbles(&c->buf);
    // The result of initpipevbles is not used: asf_sendballoc records its own error, and this test
    // sees it. The value 100 does not count as a failure.
    if (*tcb->sqlcode_p != 0 && *tcb->sqlcode_p != 100) {
        _sqswitchconn(nullptr, tcb);
        return -1;
    }
    const auto &w = tcb->sqlca_p->sqlwarn;
    // The warnings of the connect are kept with the connection because the SQLCA is overwritten by
    // later statements; sqli_connect_set reports them again when it is made current.
    c->warn1 = w.sqlwarn1 == 'W';
    c->warn2 = w.sqlwarn2 == 'W';
    c->warn3 = w.sqlwarn3 == 'W';
    c->warn4 = w.sqlwarn4 == 'W';
    c->warn6 = w.sqlwarn6 == 'W';
    c->warn7 = w.sqlwarn7 == 'W';
    gen_setansidb(c->warn2);
    return 0;
}

int _sqchkxact(SqliConnection *c, int err, Sqlitcb *tcb)
{
    // An older server is not sent the transaction check. For it an open database alone counts as a
    // reason to refuse, with no exchange at all.
    if (!(c->caps[0] & SQ_CAP0_MODERN)) {
        if (c->db_open) {
            _iqseterr(err);
            return -1;
        }
        return 0;
    }
    SqliConnection *prev = tcb->curconn;
    // The question has to travel on c's own buffer, so c is made current for the exchange and prev
    // afterwards. A result of 0 means the caller may go on; -1 means a transaction is open or the
    // check itself failed.
    _sqswitchconn(c, tcb);
    SqliMsgBuffer *b = &c->buf;
    _iputint(MSG_TX_CHECK, b);
    _sqflip(tcb);
    int code = _igetint(b);
    // The answer has begun to arrive, so the break callback is disarmed for the rest of it.
    tcb->stmt_active = 0;
    int r = 0;
    if (code == MSG_ERROR && !b->broken) {
        _sqg_err(tcb);
        r = -1;
        _chkeot(_igetint(b), tcb);
    } else if (code == MSG_TX_CHECK && !b->broken) {
        int open = _igetint(b);
        _chkeot(_igetint(b), tcb);
        // The end of the reply is read before the answer is used, so the buffer is left at a
        // message boundary. If that read dropped the connection, its error stands and err is not
        // set over it.
        if (open != 0 && tcb->curconn == c) {
            _iqseterr(err);
            r = -1;
        }
    } else {
        _sqproterr(tcb, code);
        r = -1;
    }
    if (tcb->curconn != c) {
        /* The check dropped the connection (the server was gone); c is freed. */
        if (prev != c && network_gone(*tcb->sqlcode_p))
            release(prev);
        // If c was the current connection there is nothing to go back to, so none is current.
        _sqswitchconn(prev != c ? prev : nullptr, tcb);
        return -1;
    }
    // An error recorded on the way refuses the operation too, even when the server reported no
    // open transaction.
    if (*tcb->sqlcode_p < 0)
        r = -1;
    _sqswitchconn(prev, tcb);
    return r;
}

SqliConnection *getconnection(const char *name)
{
    if (name == nullptr)
        return nullptr;
    // Only the named connections are searched. The default connection is held in conlist.deflt and
    // cannot be found by name here.
    for (SqliConnection *c = conlist.head; c != nullptr; c = c->next)
        if (c->name != nullptr && strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

void sqli_connect_open(int, int kind, const char *target, const char *name, SqliConnUser *user,
                       int concurrent)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return;
    if (idx_ggetenv("BLANK_STRINGS_NOT_NULL", kEnvBlankNotNull) != nullptr)
        tcb->flags |= SQ_F_BLANKNOTNULL;
    if (_sqclrca(tcb) != 0)
        return;
    if (_sqasfinit(tcb) != 0)
        return;
    if (tcb->xa_active) {
        _iqseterr(-701);
        return;
    }
    setconnstmt(tcb);

    if (kind == SQ_CONN_NAMED) {
        if (target == nullptr || target[0] == '\0') {
            _iqseterr(-1804);
            return;
        }
    }
    if (kind == SQ_CONN_UTILITY && target == nullptr && name == nullptr)
        name = kUtilityName;
    // A connection without a name of its own is listed under its target, so a second CONNECT to
    // the same target without a name is refused as a duplicate. The utility name is filled in
    // before this step and is used only when both are absent.
    if (name == nullptr)
        name = target;
    if (name != nullptr && name[0] == '\0') {
        _iqseterr(-1805);
        return;
    }
    if (target != nullptr && strncmp(target, "//", 2) == 0) {
        _iqseterr(-1804);
        return;
    }

    SqliConnection *cur = tcb->curconn;
    // A current connection that is not concurrent may not be left with a transaction open. This
    // runs before the list is touched, so a refusal needs no undo.
    if (cur != nullptr && !cur->concurrent && _sqchkxact(cur, -1801, tcb) != 0)
        return;
    cur = tcb->curconn;

    switch (kind) {
    case SQ_CONN_NAMED:
    case SQ_CONN_UTILITY:
        if (getconnection(name) != nullptr) {
            _iqseterr(-1802);
            return;
        }
        break;
    case SQ_CONN_DEFAULT:
        if (conlist.deflt != nullptr) {
            _iqseterr(-1802);
            return;
        }
        break;
    case SQ_CONN_IMPLICIT:
        // State 2 means an explicit CONNECT has been made; from then on no implicit default
        // connection is opened.
        if (conlist.state == 2) {
            _iqseterr(-1811);
            return;
        }
        if (conlist.deflt != nullptr) {
            _iqseterr(-1802);
            return;
        }
        break;
    default:
        _iqseterr(-1812);
        return;
    }

    SqliConnection *c = _sqnewconn(kind == SQ_CONN_NAMED || kind == SQ_CONN_UTILITY ? target : nullptr,
                                   name, user, concurrent);
    if (c == nullptr) {
        _iqseterr(-406);
        return;
    }
    c->in_use = 0;
    // The new record has just been marked as not in use, so this cannot fail; in dormant mode 1 it
    // marks the connection as taken by this user.
    claim(c);

    // The list's former values are saved before c is entered, because undo has to restore them
    // after a failure in any later step.
    const int old_state = conlist.state, old_kind = conlist.deflt_kind;
    SqliConnection *const old_deflt = conlist.deflt;
    if (named_kind(kind)) {
        c->next = conlist.head;
        conlist.head = c;
        conlist.state = 2;
    } else {
        conlist.deflt = c;
        conlist.deflt_kind = kind == SQ_CONN_IMPLICIT ? 1 : 2;
        // The state goes to 1 for an implicit connection and to 2 for an explicit one, whether
        // named or default. deflt_kind is 1 for an implicit default and 2 for an explicit one,
        // which _imp_def_conn tests.
        conlist.state = kind == SQ_CONN_IMPLICIT ? (old_state == 2 ? 2 : 1) : 2;
    }
    auto undo = [&]() {
        // The order matters: c stops being current first, then leaves the list, then its
        // association is aborted, and it is freed last. Freeing it earlier would leave curconn or
        // the list pointing at released memory.
        if (tcb->curconn == c)
            _sqswitchconn(nullptr, tcb);
        if (named_kind(kind)) {
            if (!unlink_named(c))
                _iqseterr(-1812);
        } else {
            conlist.deflt = old_deflt;
        }
        conlist.deflt_kind = old_kind;
        conlist.state = old_state;
        if (c->buf.ctl.ascid != nullptr) {
            _sqasfabort(c->buf.ctl.ascid, 1);
            c->buf.ctl.ascid = nullptr;
        }
        _sqfreeconn(c);
    };

    // The steps run in this order and stop at the first failure: the association, its server
    // attributes, then the buffer. Only the last one makes c current.
    if (_sqasfconnect(c, nullptr, kind == SQ_CONN_IMPLICIT, tcb, kind == SQ_CONN_UTILITY) != 0 ||
        _sqconnattr(c->buf.ctl.ascid, &c->srv_name, &c->srv_text, &c->srv_letter, tcb) != 0 ||
        _sqconnready(c, tcb) != 0) {
        /* The previous connection stays current. */
        SqliConnection *keep = cur;
        undo();
        if (keep != nullptr)
            _sqswitchconn(keep, tcb);
        return;
    }
    // The former connection's claim is given up only now, so that a connect which failed above
    // leaves it claimed and usable.
    if (cur != nullptr && cur != c)
        release(cur);

    /* The exchanges that settle the connection wait no longer than the connect may. */
    int32_t limit = _sqcontime();
    // A limit of 0 or less means no limit. It is taken off again below, so that ordinary
    // statements may wait as long as they need.
    c->buf.wait_ms = limit > 0 ? limit : 0;
    if (_sqverifyver(tcb, c->caps, c->srv_version) != 0) {
        if (tcb->curconn == c)
            c->buf.wait_ms = 0; /* the connection stays current with the error */
        return;
    }
    if (c->caps[5] & SQ_CAP5_PAM) {
        if (_sqpamverify(tcb) != 0) {
            _iqseterr(-1809);
            undo();
            return;
        }
    }
    // Such a server is marked with warn4, which _sqfloatrule also reads to choose the float form.
    // The same warning is put into the SQLCA, together with the summary flag sqlwarn0.
    if (!(c->caps[0] & SQ_CAP0_MODERN)) {
        c->warn4 = 1;
        tcb->sqlca_p->sqlwarn.sqlwarn4 = 'W';
        tcb->sqlca_p->sqlwarn.sqlwarn0 = 'W';
    }
    // A target that starts with '@' does not count as an open database. The target cannot be null
    // here, because a named connect without one was refused at the start.
    if (kind == SQ_CONN_NAMED && target[0] != '@')
        c->db_open = 1;
    if (named_kind(kind))
        report_names(c, true, tcb);
    if (kind == SQ_CONN_IMPLICIT)
        c->db_open = 1;
    connect_options(c);
    OptMsg = c->optmsg;
    set_forkflag(1);
    _sqsetCODE(tcb);
    send_session_env(c, tcb);
    // The session exchange may have ended with the connection dropped, so c is touched only while
    // it is still current.
    if (tcb->curconn == c)
        c->buf.wait_ms = 0;
    trace_connect('p', target, name, kind);
}

void sqli_connect_close(int kind, const char *name, int abort_opt, int keep)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return;
    // With keep set the SQLCA is left as the caller had it, so that the error which led to the
    // disconnect is still there afterwards.
    if (!keep && _sqclrca(tcb) != 0)
        return;
    if (tcb->xa_active) {
        _iqseterr(-701);
        return;
    }
    if (kind < 0 || kind > 5) {
        _iqseterr(-1812);
        return;
    }
    char kept[1025] = "";
    SqliConnection *cur = tcb->curconn;

    /* The transaction check, then the drop; the record goes whatever the drop said:
     * its association is gone. */
    auto close_one = [&](SqliConnection *c) -> bool {
        if (!abort_opt && _sqchkxact(c, -1800, tcb) != 0) {
            if (c != tcb->curconn && getconnection(c->name) == c)
                release(c);
            return false;
        }
        // drop makes the earlier connection current again, so closing a connection that is not
        // current leaves the current one in place.
        drop(c, abort_opt, tcb);
        return true;
    };

    switch (kind) {
    case SQ_CONN_DEFAULT:
    case SQ_CONN_IMPLICIT: {
        SqliConnection *d = conlist.deflt;
        if (d == nullptr) {
            _iqseterr(-1803);
            return;
        }
        // The current connection already carries this user's claim; another one has to be claimed
        // first and is refused when it is in use.
        if (d != cur && !claim(d)) {
            _iqseterr(-1802);
            return;
        }
        if (!close_one(d))
            return;
        if (tcb->curconn == d)
            _sqswitchconn(nullptr, tcb);
        conlist.deflt = nullptr;
        conlist.deflt_kind = 0;
        _sqfreeconn(d);
        break;
    }
    case SQ_CONN_CURRENT: {
        if (cur == nullptr) {
            _iqseterr(-1803);
            return;
        }
        if (!close_one(cur))
            return;
        // The current connection may be the default or a named one. It is taken out of whichever
        // place holds it before it is freed.
        if (conlist.deflt == cur) {
            conlist.deflt = nullptr;
            conlist.deflt_kind = 0;
        } else if (!unlink_named(cur)) {
            _iqseterr(-1812);
        }
        _sqswitchconn(nullptr, tcb);
        _sqfreeconn(cur);
        break;
    }
    case SQ_CONN_NAMED:
    case SQ_CONN_UTILITY: {
        if (kind == SQ_CONN_UTILITY && name == nullptr)
            name = kUtilityName;
        if (name == nullptr || name[0] == '\0') {
            _iqseterr(-1805);
            return;
        }
        SqliConnection *c = getconnection(name);
        if (c == nullptr) {
            _iqseterr(-1803);
            return;
        }
        if (c != cur && !claim(c)) {
            _iqseterr(-1802);
            return;
        }
        // The target is copied because the record is gone by the time of the trace call at the
        // end; it is cut to 1024 characters.
        if (c->dbenv != nullptr)
            snprintf(kept, sizeof kept, "%s", c->dbenv);
        if (!close_one(c))
            return;
        if (!unlink_named(c))
            _iqseterr(-1812);
        if (tcb->curconn == c)
            _sqswitchconn(nullptr, tcb);
        _sqfreeconn(c);
        break;
    }
    case SQ_CONN_ALL: {
        if (!anything_connected() && cur == nullptr) {
            if (!abort_opt)
                _iqseterr(-1807);
            return;
        }
        // All the refusals are settled before the first connection is dropped, so a DISCONNECT ALL
        // that is refused here closes nothing.
        if (!abort_opt) {
            if (conlist.deflt != nullptr && conlist.deflt != cur && conlist.deflt->dormant == 1 &&
                conlist.deflt->in_use) {
                _iqseterr(-1802);
                return;
            }
            for (SqliConnection *c = conlist.head; c != nullptr; c = c->next)
                if (c != cur && c->dormant == 1 && c->in_use) {
                    _iqseterr(-1802);
                    return;
                }
            // Only the current and the concurrent connections are asked. One that is not
            // concurrent had to pass this check before another connection replaced it, so it
            // cannot hold an open transaction.
            for (SqliConnection *c = conlist.head; c != nullptr; c = c->next)
                if ((c == cur || c->concurrent) && _sqchkxact(c, -1800, tcb) != 0)
                    return;
            if (conlist.deflt != nullptr && (conlist.deflt == cur || conlist.deflt->concurrent) &&
                _sqchkxact(conlist.deflt, -1800, tcb) != 0)
                return;
        }
        while (conlist.head != nullptr) {
            SqliConnection *c = conlist.head;
            // Each entry leaves the list before it is dropped and freed, so the head stays valid.
            // A failed drop records -1810 with that connection's names reported, and the loop goes
            // on to the rest.
            conlist.head = c->next;
            report_names(c, true, tcb);
            if (drop(c, abort_opt, tcb) != 0)
                _iqseterr(-1810);
            if (tcb->curconn == c)
                _sqswitchconn(nullptr, tcb);
            _sqfreeconn(c);
        }
        if (SqliConnection *d = conlist.deflt) {
            conlist.deflt = nullptr;
            conlist.deflt_kind = 0;
            if (drop(d, abort_opt, tcb) != 0)
                _iqseterr(-1810);
            if (tcb->curconn == d)
                _sqswitchconn(nullptr, tcb);
            _sqfreeconn(d);
        }
        _sqswitchconn(nullptr, tcb);
        conlist.state = 0;
        break;
    }
    default:
        _iqseterr(-1812);
        return;
    }
    after_close(tcb);
    // With keep set neither the code nor the warnings are touched, for the same reason that the
    // SQLCA was not cleared on entry.
    if (!keep) {
        _sqsetCODE(tcb);
        _sqwarnset(16, tcb);
    }
    trace_connect('r', kept, name, kind);
}

void sqli_connect_set(int kind, const char *name, int dormant)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr || _sqclrca(tcb) != 0)
        return;
    if (tcb->xa_active) {
        _iqseterr(-701);
        return;
    }
    setconnstmt(tcb);
    SqliConnection *t = nullptr, *cur = tcb->curconn;
    switch (kind) {
    case SQ_CONN_NAMED:
        if (name == nullptr || name[0] == '\0') {
            _iqseterr(-1805);
            return;
        }
        t = getconnection(name);
        break;
    case SQ_CONN_DEFAULT:
        t = conlist.deflt;
        break;
    case SQ_CONN_CURRENT:
        t = cur;
        break;
    default:
        _iqseterr(-1812);
        return;
    }
    if (t == nullptr) {
        _iqseterr(-1803);
        return;
    }
    if (dormant) {
        // Only the current connection can be made dormant. Afterwards nothing is current and its
        // claim is free, so it can be taken up again by a later SET CONNECTION.
        if (t != cur) {
            _iqseterr(-1813);
            return;
        }
        if (!t->concurrent && _sqchkxact(t, -1800, tcb) != 0)
            return;
        release(t);
        _sqswitchconn(nullptr, tcb);
        report_names(nullptr, false, tcb);
        _sqsetCODE(tcb);
        _sqwarnset(0, tcb);
        return;
    }
    // The target is claimed before the current connection is checked for a transaction; when that
    // check refuses, the claim is given back and the current connection stays.
    if (t != cur && !claim(t)) {
        _iqseterr(-1802);
        return;
    }
    if (cur != nullptr && !cur->concurrent && cur != t && _sqchkxact(cur, -1801, tcb) != 0) {
        release(t);
        return;
    }
    if (cur != nullptr && cur != t && tcb->curconn == cur)
        release(cur);
    _sqswitchconn(t, tcb);
    report_names(t, kind == SQ_CONN_NAMED, tcb);
    _sqsetCODE(tcb);
    // Rebuilds the warning mask from the saved flags, with 0x10 set in every case: warn1 and warn4
    // together give 0x10 + 1 + 8 = 0x19.
    int w = 0x10 | (t->warn1 ? 1 : 0) | (t->warn2 ? 2 : 0) | (t->warn3 ? 4 : 0) |
            (t->warn4 ? 8 : 0) | (t->warn6 ? 0x20 : 0) | (t->warn7 ? 0x40 : 0);
    _sqwarnset(w, tcb);
    // The ANSI and float settings are process-wide and _sqswitchconn does not carry them, so they
    // are set again from the new connection.
    gen_setansidb(t->ansi);
    _sqfloatrule(t);
    OptMsg = t->optmsg;
    trace_connect('q', name, nullptr, kind);
}

int _sqs_(int, Sqlitcb *tcb)
{
    // An error already in the SQLCA ends the statement here, before any implicit connect is tried.
    if (tcb->sqlca_p->sqlcode < 0)
        return tcb->sqlca_p->sqlcode;
    // With nothing connected yet, or after an implicit connection has gone, the default connection
    // is opened. Otherwise a missing current connection is an error: -1811 once explicit
    // connections are in use, -1803 if not.
    if (conlist.state == 0 || (conlist.state == 1 && get_forkflag() == 0 && tcb->curconn == nullptr)) {
        sqli_connect_open(1, SQ_CONN_IMPLICIT, nullptr, nullptr, nullptr, 0);
    } else if (tcb->curconn == nullptr) {
        _iqseterr(conlist.state == 2 ? -1811 : -1803);
    }
    return tcb->sqlca_p->sqlcode;
}

int _sqfork(Sqlitcb *tcb)
{
    sqli_connect_open(1, SQ_CONN_IMPLICIT, nullptr, nullptr, nullptr, 0);
    return tcb->sqlca_p->sqlcode;
}

void _sqchkdiscon(Sqlitcb *tcb)
{
    // The abort option skips the transaction check and the exit exchange, and keep leaves the
    // SQLCA with the error that brought the caller here.
    if (tcb->curconn != nullptr)
        sqli_connect_close(SQ_CONN_CURRENT, nullptr, 1, 1);
}

int _imp_def_conn(Sqlitcb *tcb)
{
    return tcb->curconn != nullptr && tcb->curconn == conlist.deflt && conlist.deflt_kind == 1;
}

int _iqftodflag(Sqlitcb *tcb) { return tcb->curconn != nullptr ? tcb->curconn->warn4 : 0; }

SqliConnection *tqz_getcur_conn(void)
{
    Sqlitcb *tcb = getsqlitcb();
    return tcb != nullptr ? tcb->curconn : nullptr;
}

const char *tqz_getcur_conn_name(void)
{
    SqliConnection *c = tqz_getcur_conn();
    return c != nullptr ? c->name : nullptr;
}

int sqli_setdormant(int mode)
{
    Sqlitcb *tcb = getsqlitcb();
    if (tcb == nullptr)
        return -1;
    // The mode applies to connections made from now on and to the current one; the others keep the
    // mode they were created with.
    disable_dormant = mode;
    if (tcb->curconn != nullptr)
        tcb->curconn->dormant = int16_t(mode);
    return 0;
}

int tqz_xactevent(int16_t *event)
{
    Sqlitcb *tcb = getsqlitcb();
    if (tcb == nullptr || tcb->curconn == nullptr || network_gone(SQLCODE))
        return SQLCODE;
    SqliConnection *c = tcb->curconn;
    if (!(c->caps[0] & SQ_CAP0_V9))
        return -554;
    if (event == nullptr || c->txevent[0] == -1)
        return -1822;
    // An event can be read once: the marker goes back to -1, so a second call returns -1822 until
    // another event is recorded.
    memcpy(event, c->txevent, sizeof c->txevent);
    c->txevent[0] = -1;
    return 0;
}

SqliConnUser *tqz_alloc_conn_user(const char *user, const char *password)
{
    auto *rec = static_cast<SqliConnUser *>(calloc(1, sizeof(SqliConnUser)));
    auto **pair = static_cast<char **>(calloc(2, sizeof(char *)));
    // Either allocation may have failed, and free accepts null, so both are released in one place.
    if (rec == nullptr || pair == nullptr) {
        free(rec);
        free(pair);
        _iqseterr(-406);
        return nullptr;
    }
    pair[0] = dup_or_null(user);
    pair[1] = dup_or_null(password);
    rec->kind = 1;
    rec->data = pair;
    return rec;
}

void tqz_free_conn_user(SqliConnUser **rec)
{
    if (rec == nullptr || *rec == nullptr)
        return;
    // The data is taken as the string pair of a kind 1 record, so a record from
    // tqz_alloc_conn_cred must go to tqz_free_conn_cred instead. The caller's pointer is cleared,
    // which makes a second call do nothing.
    char **pair = static_cast<char **>((*rec)->data);
    if (pair != nullptr) {
        free(pair[0]);
        if (pair[1] != nullptr)
            explicit_bzero(pair[1], strlen(pair[1]));
        free(pair[1]);
        free(pair);
    }
    free(*rec);
    *rec = nullptr;
}

SqliConnUser *tqz_alloc_conn_cred(void *cred)
{
    auto *rec = static_cast<SqliConnUser *>(calloc(1, sizeof(SqliConnUser)));
    if (rec == nullptr) {
        _iqseterr(-406);
        return nullptr;
    }
    rec->kind = 2;
    // The record only carries the caller's pointer. tqz_free_conn_cred frees the record and leaves
    // the credential to its owner.
    rec->data = cred;
    return rec;
}

void tqz_free_conn_cred(SqliConnUser **rec)
{
    if (rec == nullptr)
        return;
    free(*rec);
    *rec = nullptr;
}

int _sqrollbackcur(Sqlitcb *tcb)
{
    _sqclrca(tcb);
    _sqxclose(SQ_XCLOSE_ROLLBACK, tcb);
    // The outcome of closing the cursors is cleared, because _sqs_ returns at once on a negative
    // SQLCODE and the rollback would then not be sent.
    _sqclrca(tcb);
    if (_sqs_(0, tcb) != 0)
        return tcb->sqlca_p->sqlcode;
    _sqs_roll(tcb);
    SqliCursor scratch{};
    // _sqs_roll writes the request and this call handles the replies; no real cursor is involved,
    // so a zeroed one stands in.
    _sqr_messages(&scratch, 0, tcb);
    if (tcb->sqlca_p->sqlcode == 0)
        _sqsetCODE(tcb);
    return tcb->sqlca_p->sqlcode;
}

} // extern "C"
