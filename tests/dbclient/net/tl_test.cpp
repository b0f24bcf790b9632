// The transport dispatch: the protocol table, the entry points reaching a transport
// through its vector, and the "not supported" rows.
#include "net/netcom.h"
#include "net/tl.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

/* A test transport: records which slots were called and with what. */
struct Calls {
    std::vector<std::string> log;
    int fail_conn = 0;
};
Calls calls;

int t_init(ASF_Ctl *, const ASF_InitParm *, int n, const char *name)
{
    calls.log.push_back("init " + std::to_string(n) + " " + name);
    return 0;
}
int t_term(ASF_Ctl *, const ASF_OptParm *)
{
    calls.log.push_back("term");
    return 0;
}
int t_conn(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl)
{
    calls.log.push_back(std::string("conn ") + nb->protoname + " " + req->addr.text);
    if (calls.fail_conn) {
        driver_error(ctl, -908, 111);
        return -1;
    }
    return load_operation_vector(nb);
}
int t_send(tlnetcb *, rscbufctl *b, ASF_Ctl *)
{
    calls.log.push_back("send " + std::to_string(b->size));
    return 0;
}
int t_disc(tlnetcb *, int reason, ASF_Ctl *)
{
    calls.log.push_back("disc " + std::to_string(reason));
    return 0;
}

net_opvec_t test_vector()
{
    net_opvec_t v{};
    v.init = t_init;
    v.term = t_term;
    v.conn = t_conn;
    v.send = t_send;
    v.disc = t_disc;
    return v;
}

struct Assoc {
    Assocctl *a = nullptr;
    ASF_Ctl ctl{};
    Assoc()
    {
        ctl.flags = 1;
        ctl.timeout = -1;
        a = alCSalloc(&ctl, ASF_KIND_REQ, nullptr);
        ctl.ascid = a;
    }
    ~Assoc()
    {
        if (a->tlcs != nullptr)
            tlCSfree(a);
        alCSfree(a);
    }
};

struct Dispatch : ::testing::Test {
    net_opvec_t vec = test_vector();
    void SetUp() override { calls = Calls{}; }
    void TearDown() override { tl_set_test_vector(TL_SOCTCP, nullptr); }
};

TEST_F(Dispatch, connect_reaches_the_transport_through_its_table_row)
{
    ASSERT_EQ(tl_set_test_vector(TL_SOCTCP, &vec), 0);
    Assoc as;
    char text[] = "127.0.0.1|9088|soctcp";
    tlConnReq req{{1, text}, 1, 0};
    ASSERT_EQ(tlConnect(&as.ctl, &req), 0);
    ASSERT_EQ(calls.log, (std::vector<std::string>{"conn soctcp 127.0.0.1|9088|soctcp"}));
    tlCS *cs = as.a->tlcs;
    EXPECT_EQ(cs->state, TLS_OPEN);
    EXPECT_EQ(cs->flags & TLCS_CONNECT, uint32_t(TLCS_CONNECT));
    EXPECT_EQ(cs->protoidx, tl_find_protocol("soctcp"));
    EXPECT_EQ(as.a->netcb, &cs->netcb);
    EXPECT_STREQ(cs->netcb.device, "socket");

    rscbufctl b{};
    b.size = 5;
    EXPECT_EQ(tlSend(&as.ctl, &b), 0);
    EXPECT_EQ(tlDiscon(&as.ctl, 0), 0);
    EXPECT_EQ(calls.log.back(), "disc 0");
    EXPECT_EQ(as.a->tlcs, nullptr);
    EXPECT_EQ(as.a->netcb, nullptr);
}

TEST_F(Dispatch, rows_of_transports_not_built_answer_not_supported)
{
    for (const char *p : {"socssl", "tlitcp", "tlispx", "tliipx", "ipcshm", "ipcstr",
                          "ipcpip"}) {
        SCOPED_TRACE(p);
        Assoc as;
        std::string text = std::string("host|svc|") + p;
        tlConnReq req{{1, text.data()}, 1, 0};
        EXPECT_EQ(tlConnect(&as.ctl, &req), -1);
        EXPECT_EQ(as.ctl.asfcode, TLE_NOTSUPP);
        EXPECT_EQ(as.a->tlcs->state, TLS_FAILED);
        EXPECT_NE(as.a->tlcs->flags & TLCS_FAILED, 0u);
    }
}

TEST_F(Dispatch, unknown_protocol_names_are_refused)
{
    for (const char *text : {"host|svc|nosuch", "host svc soctcp", "host|svc|SOCTCP",
                             "host|svc|sqlmux", "host|svc|"}) {
        SCOPED_TRACE(text);
        Assoc as;
        std::string t = text;
        tlConnReq req{{1, t.data()}, 1, 0};
        EXPECT_EQ(tlConnect(&as.ctl, &req), -1);
        EXPECT_EQ(as.ctl.asfcode, TLE_NOPROTO);
    }
}

} // namespace
