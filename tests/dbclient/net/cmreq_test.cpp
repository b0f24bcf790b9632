// The requesting connection manager's pieces: the time share and its sleeps, the
// classification of an attempt's result, the redirect text, and the checks a connect
// request meets before any server is asked.
#include "net/cm.h"

#include "net_fixture.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// Puts a settable value in place of the connection manager's clock, so that shares, sleeps and
// retry decisions are tested without waiting. The table rows set the clock, make one call and
// compare the results; walks and attempts start at 1000, so the clock minus 1000 is the time used.
// The redirect cases work on a single entry and need no clock. The last test goes through ASF_Call
// with a request that has to be turned down early.
time_t now_value = 1000;
// Behaves like time(): it returns the value and also stores it when the pointer is not null.
time_t fake_time(time_t *out)
{
    if (out != nullptr)
        *out = now_value;
    return now_value;
}

struct Clock : ::testing::Test {
    void SetUp() override
    {
        now_value = 1000;
        cm_set_clock(fake_time, nullptr);
    }
    // Taking the fake clock out again keeps it from reaching tests that run later.
    void TearDown() override { cm_set_clock(nullptr, nullptr); }
};

TEST_F(Clock, the_share_divides_what_is_left_and_caps_the_doubling_sleep)
{
    // The share is the time left divided by the entries left, rounded up. The sleep doubles from 1
    // and is capped by the share divided by the retries. At 1062, 80 - 62 = 18 are left, so 32
    // doubled to 64 is cut to 18. With four retries the share stays 80, but the sleep is cut to 80
    // / 4 = 20.
    struct Case {
        time_t now;
        int total, retries, left, sleep_in;
        int share, sleep_out, result;
    } cases[] = {
        {1000, 80, 1, 1, 0, 80, 1, 0},      // first call of a walk
        {1000, 80, 1, 1, 1, 80, 2, 0},      // then 2, 4, 8 ...
        {1062, 80, 1, 1, 32, 18, 18, 0},    // capped by what is left
        {1000, 80, 1, 3, 4, 27, 8, 0},      // three entries left: ceil(80 / 3)
        {1000, 80, 4, 1, 32, 80, 20, 0},    // four retries: ceil(80 / 4)
        {1090, 80, 1, 1, 8, 0, 0, 0},       // nothing left
        {1000, 0, 1, 1, 2, 0, 4, 0},        // no time: no share, the sleep still doubles
        {1000, 80, 0, 1, 2, 0, 4, 0},       // no retries
        {999, 80, 1, 1, 2, 0, 4, -25566},   // the clock went back
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.now << "/" << k.total << "/" << k.left << "/" << k.sleep_in);
        now_value = k.now;
        time_t got = 0;
        // The odd start value shows that the share is written in each case, even when it is 0 or
        // the clock went back.
        int share = -7, sleep = k.sleep_in;
        EXPECT_EQ(cmTimeShare(1000, k.total, k.retries, k.left, &got, &share, &sleep), k.result);
        EXPECT_EQ(share, k.share);
        EXPECT_EQ(sleep, k.sleep_out);
    }
    int share = 0, sleep = 0;
    EXPECT_EQ(cmTimeShare(1000, 80, 1, 1, nullptr, &share, &sleep), ASFE_NOGLOBAL);
}

TEST_F(Clock, an_attempts_result_decides_what_the_walk_does_next)
{
    // For ASF_REFUSED the second code decides between stopping and going on to the next entry. The
    // other rows depend on the first code and, where a retry is possible, on the time used: 9 of
    // 10 still allows one, 10 of 10 does not.
    struct Case {
        int code, oserr;
        time_t now;
        int action;
    } cases[] = {
        {0, 0, 1000, CM_DONE},
        {ASF_REFUSED, -951, 1000, CM_STOP},
        {ASF_REFUSED, -956, 1000, CM_STOP},
        {ASF_REFUSED, -329, 1000, CM_NEXT},
        {ASF_REFUSED, -27009, 1000, CM_NEXT},
        {ASF_REFUSED, -25539, 1000, CM_NEXT},
        {-908, 0, 1009, CM_RETRY},          // within the share of 10
        {-908, 0, 1010, CM_NEXT},           // the share is used up
        {-27001, 0, 1000, CM_RETRY},
        {-25582, 0, 1000, CM_RETRY},
        {-25580, 0, 1000, CM_RETRY},
        {ASF_REDIRECT, 0, 1005, CM_RETRY},
        {ASF_REDIRECT, 0, 1010, CM_NEXT},   // try-later ends with the share as well
        {-27000, 0, 1000, CM_NEXT},
        {-25599, 0, 1000, CM_NEXT},
        {-25588, 0, 1000, CM_NEXT},
        {-25595, 0, 1000, CM_STOP},
        {-408, 0, 1000, CM_STOP},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.code << "/" << k.oserr << "@" << k.now);
        ASF_Ctl c = caller_ctl();
        c.asfcode = k.code;
        c.oserr = k.oserr;
        now_value = k.now;
        int action = -1;
        EXPECT_EQ(chkConErr(&c, 1000, 10, &action), 0);
        EXPECT_EQ(action, k.action);
    }
    ASF_Ctl c = caller_ctl();
    c.asfcode = -908;
    now_value = 999;
    int action = -1;
    // A clock that went back is an error of the call itself, and the action is set to stop as
    // well, so the walk cannot retry without end.
    EXPECT_EQ(chkConErr(&c, 1000, 10, &action), -25566);
    EXPECT_EQ(action, CM_STOP);
}

TEST(Redirect, the_text_names_the_server_and_its_host_and_service)
{
    // The text is split at '='. Blanks before the server and before the host are dropped, but one
    // in front of '=' stays in the name, as in "srv2 ". The protocol is appended to form the
    // address. A text without '=' or without a host fails and leaves the old server and address in
    // place.
    struct Case {
        const char *text;
        int result;
        const char *server, *addr;
    } cases[] = {
        {"srv2=hostb|svc2", 0, "srv2", "hostb|svc2|soctcp"},
        {"  srv2 =   hostb|svc2", 0, "srv2 ", "hostb|svc2|soctcp"},
        {"srv2", -1, "old", "a|b|soctcp"},
        {"srv2=", -1, "old", "a|b|soctcp"},
        {"srv2=   ", -1, "old", "a|b|soctcp"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        NSEntry e{};
        // The texts are on the heap because a successful redirect replaces them, and the test
        // frees whatever the entry holds afterwards.
        e.server = strdup("old");
        e.addr = strdup("a|b|soctcp");
        e.addrkind = 1;
        strcpy(e.opts.g, "grp");
        strcpy(e.opts.e, "x");
        EXPECT_EQ(redirect_srvaddr(&e, k.text, "soctcp"), k.result);
        EXPECT_STREQ(e.server, k.server);
        EXPECT_STREQ(e.addr, k.addr);
        if (k.result == 0) {
            // The options g and e belonged to the old server, so a successful redirect empties
            // them.
            EXPECT_EQ(e.opts.g[0], 0);
            EXPECT_EQ(e.opts.e[0], 0);
        }
        free(e.server);
        free(e.addr);
    }
}

struct Request : NetLayer {};

TEST_F(Request, a_user_named_without_password_is_refused_before_any_lookup)
{
    char name[] = "user1", version[] = "9.350";
    BParms b{};
    strcpy(b.service, "zodaver");
    b.version = version;
    // The name is set and the password is null; this combination alone causes the refusal.
    b.user = UserBlock{1, name, nullptr, 0, 0};
    ReqInfo ri{};
    ri.reqtype = 6;
    Req req{1, &ri};
    uint8_t status[2] = {};
    ASF_Request r{};
    ASF_Init(ASF_CONNECT, &r);
    r.u.conn.status = status;
    r.u.conn.dbkind = 7;
    r.u.conn.retry = 1;
    r.u.conn.bparms = &b;
    r.u.conn.req = &req;
    // Nothing names a server: a lookup would fail with another code.
    unsetenv("TESSARONSERVER");
    EXPECT_EQ(ASF_Call(&ctl, &r), -1);
    EXPECT_EQ(ctl.asfcode, -952);
    // The refusal leaves nothing half built: no association is handed out and the request count
    // stays 0.
    EXPECT_EQ(r.u.conn.assoc, nullptr);
    EXPECT_EQ(asfglbctl->nreq, 0);
}

} // namespace
