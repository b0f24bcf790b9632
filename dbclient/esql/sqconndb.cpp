/*
 * sqconndb.cpp - the database and transaction statements of the connection: DATABASE,
 * CLOSE DATABASE, BEGIN WORK, COMMIT WORK and ROLLBACK WORK (esql.h). Each is one batch
 * on the current connection (the implicit default connection is opened first when the
 * process has none) read on a scratch entry; the outcome stands in sqlca.
 *
 * Open cursors come first: CLOSE DATABASE closes them all; COMMIT writes the rows insert
 * cursors still buffer and closes the cursors that are not held; ROLLBACK drops those
 * rows and closes the same cursors.
 */
#include <stdint.h>

#include "base/tcb.h"
#include "esql/esql.h"
#include "esql/sqconn.h"
#include "esql/sqcurs.h"
#include "esql/sqcursop.h"
#include "esql/sqdbl.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"

namespace {

/* The common start: the state, the clearing, the connection. Null when the statement
 * ends here (the sqlcode says why). */
Sqlitcb *open_statement()
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return nullptr;
    if (_sqclrca(tcb) != 0)
        return nullptr;
    tcb->sqlca_p->sqlerrd[2] = 0;
    if (_sqs_(0, tcb) != 0)
        return nullptr;
    return tcb;
}

int outcome()
{
    Sqlitcb *tcb = getsqlitcb();
    return tcb != nullptr ? tcb->sqlca_p->sqlcode : -1;
}

/* BEGIN, COMMIT and ROLLBACK: the open cursors (xclose: 0 for none), one request, the
 * replies, the success record. */
int transaction(void (*writer)(Sqlitcb *), int option, int xclose)
{
    if (xclose != 0) {
        Sqlitcb *tcb = CheckGlobInit();
        if (tcb == nullptr)
            return -1;
        if (_sqclrca(tcb) != 0)
            return SQLCODE;
        if (_sqxclose(xclose, tcb) != 0)
            return tcb->sqlca_p->sqlcode;
    }
    Sqlitcb *tcb = open_statement();
    if (tcb == nullptr)
        return outcome();
    writer(tcb);
    SqliCursor scratch{};
    _sqr_messages(&scratch, option, tcb);
    if (tcb->sqlca_p->sqlcode == 0)
        _sqsetCODE(tcb);
    return tcb->sqlca_p->sqlcode;
}

} // namespace

extern "C" {

int sqli_db_open(const char *name, int exclusive)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    _iqdbflag(tcb);
    if (_sqs_(0, tcb) != 0)
        return SQLCODE;
    _sqs_dopen(name, exclusive, tcb);
    SqliCursor scratch{};
    _sqr_messages(&scratch, OptMsg, tcb);
    if (tcb->sqlca_p->sqlcode >= 0 && _sqreassoc(tcb) == 0 && tcb->curconn != nullptr) {
        SqliConnection *c = tcb->curconn;
        const auto &w = tcb->sqlca_p->sqlwarn;
        c->ansi = w.sqlwarn2 == 'W';
        c->warn7 = w.sqlwarn7 == 'W';
        gen_setansidb(c->ansi);
        _sqfloatrule(c);
        _sqfree_cursors(c);
        c->db_open = 1;
    }
    return SQLCODE;
}

int sqli_db_close(void)
{
    Sqlitcb *tcb = open_statement();
    if (tcb == nullptr)
        return outcome();
    _sqclose_cursors(tcb);
    _sqs_dclose(tcb);
    SqliCursor scratch{};
    _sqr_messages(&scratch, OptMsg, tcb);
    if (SqliConnection *c = tcb->curconn) {
        _sqfree_cursors(c);
        c->db_open = 0;
    }
    return tcb->sqlca_p->sqlcode;
}

int sqli_trans_begin2(int reply)
{
    if (reply)
        return transaction(_sqs_beginwork, OptMsg, 0);
    Sqlitcb *tcb = open_statement();
    if (tcb == nullptr)
        return outcome();
    if (!(tcb->curconn->caps[1] & 0x08)) {
        _iqseterr(-1830);
        return -1;
    }
    _sqs_beginwork_norep(tcb);
    SqliCursor scratch{};
    _sqr_messages(&scratch, OptMsg, tcb);
    if (tcb->sqlca_p->sqlcode == 0)
        _sqsetCODE(tcb);
    return tcb->sqlca_p->sqlcode;
}

int sqli_trans_begin(void) { return sqli_trans_begin2(1); }

int sqli_trans_commit(void) { return transaction(_sqs_commit, 0, SQ_XCLOSE_COMMIT); }

int sqli_trans_rollback(void) { return transaction(_sqs_roll, 0, SQ_XCLOSE_ROLLBACK); }

} // extern "C"
