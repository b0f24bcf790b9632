/*
 * sqwire_fixture.h - a process state with one connection bound to the stand-in
 * association of sqfake.h, for the tests of the message buffer, the writers and the
 * readers. The connection is current and the implicit default; unbind frees it unless
 * the run time dropped it (a protocol error does).
 */
#ifndef QVD_TESTS_DBCLIENT_ESQL_SQWIRE_FIXTURE_H
#define QVD_TESTS_DBCLIENT_ESQL_SQWIRE_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include "dbclient/esql/esql_fixture.h"
#include "dbclient/esql/sqfake.h"
#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"
#include "esql/sqstate.h"

class SqWire : public EsqlTest {
protected:
    void SetUp() override
    {
        EsqlTest::SetUp();
        if (IsSkipped())
            return;
        before_state();
        tcb = CheckGlobInit();
        ASSERT_NE(tcb, nullptr);
        bind();
    }

    void TearDown() override
    {
        if (tcb != nullptr)
            unbind();
        EsqlTest::TearDown();
    }

    /* Runs before the state (and the locale library) is made. */
    virtual void before_state() {}

    void bind()
    {
        ASSERT_EQ(_sqclrca(tcb), 0);
        conn = _sqnewconn(nullptr, "wire", nullptr, 0);
        ASSERT_NE(conn, nullptr);
        conn->caps[0] = SQ_CAP0_MODERN;
        ASSERT_EQ(_sqconnready(conn, tcb), 0);
        conn->buf.ctl.ascid = fake.assoc();
        buf = &conn->buf;
        conlist.deflt = conn;
        conlist.deflt_kind = 1;
        conlist.state = 1;
    }

    void unbind()
    {
        /* A dropped connection is freed by the run time and gone from the list. */
        if (conlist.deflt == conn && conn != nullptr) {
            if (tcb->curconn == conn)
                _sqswitchconn(nullptr, tcb);
            _sqfreeconn(conn);
        }
        conn = nullptr;
        conlist = SqliConnList{};
        tcb->stmt_active = 0;
        _sqclrca(tcb);
        fake.replies.clear();
        fake.take();
        fake.aborts.clear();
    }

    /* The bytes written so far (flushed or not), and the buffer emptied. */
    sqfake::Bytes written()
    {
        _iflushbuff(buf);
        return fake.take();
    }

    /* Feeds a reply stream for the next receive. */
    void feed(const sqfake::Bytes &b) { fake.reply(b); }

    int code() const { return sqlca.sqlcode; }

    /* True while the connection is still there (a protocol error drops it). */
    bool connected() const { return conlist.deflt == conn && tcb->curconn == conn; }

    sqfake::FakeAssoc fake;
    Sqlitcb *tcb = nullptr;
    SqliConnection *conn = nullptr;
    SqliMsgBuffer *buf = nullptr;
};

#endif
