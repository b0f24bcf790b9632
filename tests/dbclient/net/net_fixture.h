/*
 * net_fixture.h - helpers of the network-layer tests: a control block set up as callers
 * set it, the layer initialised and terminated around a test, and an association made
 * directly in a chosen state. Every test runs in a process of its own, so the layer's
 * process-wide block starts fresh each time.
 */
#ifndef QVD_TESTS_DBCLIENT_NET_FIXTURE_H
#define QVD_TESTS_DBCLIENT_NET_FIXTURE_H

#include "net/asf.h"
#include "net/tl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

inline ASF_Ctl caller_ctl()
{
    ASF_Ctl c{};
    c.flags = 1;
    c.timeout = -1;
    return c;
}

/* The init request as the embedded-SQL run time sends it: option 0x11, one protocol
 * record with empty names (every protocol). */
struct InitReq {
    ASF_ProtoRec proto{};
    ASF_Request req{};
    InitReq()
    {
        ASF_Init(ASF_INIT, &req);
        req.u.init.opt = 0x11;
        req.u.init.w10 = 10;
        req.u.init.w100 = 100;
        proto.num1 = proto.num2 = -1;
        req.u.init.nproto = 1;
        req.u.init.protos = &proto;
    }
};

struct NetLayer : ::testing::Test {
    ASF_Ctl ctl = caller_ctl();

    void SetUp() override
    {
        unsetenv("TESSARONASFDBG");
        InitReq init;
        ASSERT_EQ(ASF_Call(&ctl, &init.req), 0) << ctl.asfcode;
        ASSERT_NE(asfglbctl, nullptr);
    }
    void TearDown() override
    {
        if (asfglbctl == nullptr)
            return;
        ASF_Request term{};
        ASF_Init(ASF_TERM, &term);
        ASF_Ctl c = caller_ctl();
        EXPECT_EQ(ASF_Call(&c, &term), 0) << c.asfcode;
    }

    /* An association of a kind in a state, not in any queue. */
    Assocctl *make(int kind, int state)
    {
        Assocctl *a = alCSalloc(&ctl, kind, nullptr);
        a->alcs->state = state;
        return a;
    }
};

#endif
