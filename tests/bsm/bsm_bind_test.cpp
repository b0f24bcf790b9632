#define QVD_SRC "tests/bsm/bsm_bind_test"
/*
 * bsm_bind_test.cpp - binding and rebinding on a database of the stand-in server, with
 * the stand-in scheduler loaded: bind, unbind and their events; orphans unbound with
 * the member that held them; rebinds that move grandchildren to matching sites, that
 * unbind the unmatched ones through jobs of their own, and that replace a child bound
 * twice; the asynchronous rebind's pseudo job; and the refusals.
 *
 * Fixture: project P of the demo model owns one root site; members are "module" CVs,
 * each with sites of type slot whose descriptors say what they hold.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "bsm/bsm.h"
#include "bsm/bsm_bind.h"
#include "ccall/acclib_job.h"
#include "cvm/cvm.h"
#include "dbi/db_fixture.h"
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbt.h"

namespace {

using dbtest::OpenDbTest;

constexpr CVID DEMO = 100, T_PROJECT = 110, T_MODULE = 111, BS_SLOT = 120;

class BindTest : public OpenDbTest {
  protected:
    CVID p = 0;
    BSID root = 0;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        ASSERT_EQ(Omgr_addlib(Exec_getobjset(), QVD_SCHEDULER_AO), 1);
        ASSERT_EQ(Dbt_start(), 1);
        p = make("proj", T_PROJECT, 1);
        root = site(p, "demo/module/root");
        ASSERT_EQ(Dbt_commit(1), 1);
    }
    static CVID make(std::string name, CVID type = T_MODULE, int is_asm = 0)
    {
        char version[] = "1";
        CVID id = Dbcv_create("demo", type == T_PROJECT ? "project" : "module", name.data(), version, "alice", "225",
                              1000, is_asm, 0, -1, type, DEMO, nullptr);
        EXPECT_GT(id, 0) << name;
        return id;
    }
    /* A site of type slot at the end of the owner's chain, with that descriptor. */
    static BSID site(CVID owner, std::string descriptor)
    {
        BSID s = Dbbs_qcreate(owner, BS_SLOT, "slot", 0, descriptor.data(), 0);
        EXPECT_GT(s, 0);
        return s;
    }
    template <typename F> static auto in_tx(F f)
    {
        EXPECT_EQ(Dbt_start(), 1);
        auto r = f();
        EXPECT_EQ(Dbt_commit(1), 1);
        return r;
    }
    CVID bound(BSID s) { return Dbbs_binding(s, p); }
    static std::string details() { return module_text("repevent", "details"); }
    static bool has_event(const std::string &since, const std::string &text)
    {
        return details().substr(since.size()).find(text) != std::string::npos;
    }
};

TEST_F(BindTest, BindUnbindAndTheirEvents)
{
    CVID m1 = in_tx([&] { return make("m1"); });
    std::string mark = details();
    EXPECT_EQ(Bsm_bind(root, p, m1), 1);
    EXPECT_EQ(bound(root), m1);
    EXPECT_TRUE(has_event(mark, std::to_string(root) + ":" + std::to_string(m1) + ":0:" + std::to_string(p)));

    mark = details();
    EXPECT_EQ(Bsm_bind(root, p, m1), 1) << "already bound";
    EXPECT_EQ(details(), mark) << "no event";

    EXPECT_EQ(Bsm_bind(root, p, 0), 1);
    EXPECT_EQ(bound(root), 0);
    EXPECT_TRUE(has_event(mark, std::to_string(root) + ":0:0:" + std::to_string(p)));
    mark = details();
    EXPECT_EQ(Bsm_bind(root, p, 0), 1) << "unbinding an unbound site";
    EXPECT_EQ(details(), mark);
}

TEST_F(BindTest, RefusalsHaveTheirMessages)
{
    CVID m1 = in_tx([&] { return make("m1"); });
    CVID sub = in_tx([&] { return make("sub", T_PROJECT, 1); });
    BSID s1 = in_tx([&] { return site(m1, "demo/module/x"); });
    struct Case {
        const char *what;
        BSID b;
        CVID a, c;
        int msgno;
    };
    for (const Case &c : std::vector<Case>{{"not a project", s1, m1, m1, BSM_MSG_NOT_PROJECT},
                                           {"the built-in model", 1, 1, m1, BSM_MSG_BUILTIN_MODEL},
                                           {"a project into the root site", root, p, sub, BSM_MSG_ROOT_PROJECT},
                                           {"a child of -1", root, p, -1, BSM_MSG_REFUSED}}) {
        messages();
        EXPECT_EQ(Bsm_bind(c.b, c.a, c.c), 0) << c.what;
        std::vector<int> m = messages();
        EXPECT_NE(std::find(m.begin(), m.end(), c.msgno), m.end()) << c.what;
    }
    EXPECT_EQ(Bsm_bind(s1, p, m1), 0) << "the site's owner is not in the project";
    EXPECT_EQ(bound(root), 0);
}

/* m1 at the root holds x at its site; x holds y. */
class OrphanTest : public BindTest {
  protected:
    CVID m1 = 0, x = 0, y = 0;
    BSID s1 = 0, sx = 0;
    void SetUp() override
    {
        BindTest::SetUp();
        ASSERT_EQ(Dbt_start(), 1);
        m1 = make("m1");
        x = make("x");
        y = make("y");
        s1 = site(m1, "demo/module/x");
        sx = site(x, "demo/module/y");
        ASSERT_EQ(Dbt_commit(1), 1);
        ASSERT_EQ(Bsm_bind(root, p, m1), 1);
        ASSERT_EQ(Bsm_bind(s1, p, x), 1);
        ASSERT_EQ(Bsm_bind(sx, p, y), 1);
    }
};

TEST_F(OrphanTest, UnbindingAMemberBoundOnceUnbindsWhatHangsBelowIt)
{
    struct Case {
        const char *what;
        bool second_binding; /* x is bound at a second site of m1 too */
        CVID x_after, y_after;
    };
    for (const Case &c : std::vector<Case>{{"bound once", false, 0, 0}, {"bound twice", true, -2, -2}}) {
        SCOPED_TRACE(c.what);
        BSID s2 = 0;
        if (c.second_binding) {
            s2 = in_tx([&] { return site(m1, "demo/module/x2"); });
            ASSERT_EQ(Bsm_bind(s2, p, x), 1);
        }
        EXPECT_EQ(Bsm_bind(s1, p, 0), 1);
        EXPECT_EQ(bound(s1), 0);
        if (c.second_binding) {
            EXPECT_EQ(bound(s2), x) << "the other binding keeps x";
            EXPECT_EQ(bound(sx), y) << "and x keeps its child";
        } else {
            EXPECT_EQ(bound(sx), 0) << "y was reachable only through x";
        }
        /* back to the start for the next case */
        if (s2 != 0) {
            ASSERT_EQ(Bsm_bind(s2, p, 0), 1);
        }
        ASSERT_EQ(Bsm_bind(s1, p, x), 1);
        ASSERT_EQ(Bsm_bind(sx, p, y), 1);
    }
}

/* old and fresh both under the root in turn: old's sites hold g1 and g2. */
class RebindTest : public BindTest {
  protected:
    CVID old = 0, g1 = 0, g2 = 0;
    BSID a = 0, b = 0;
    void SetUp() override
    {
        BindTest::SetUp();
        ASSERT_EQ(Dbt_start(), 1);
        old = make("old");
        g1 = make("g1");
        g2 = make("g2");
        a = site(old, "demo/module/a");
        b = site(old, "demo/module/b");
        ASSERT_EQ(Dbt_commit(1), 1);
        ASSERT_EQ(Bsm_bind(root, p, old), 1);
        ASSERT_EQ(Bsm_bind(a, p, g1), 1);
        ASSERT_EQ(Bsm_bind(b, p, g2), 1);
    }
    static std::string n(int32_t v) { return std::to_string(v); }
};

TEST_F(RebindTest, MatchingSitesTakeOverEveryGrandchild)
{
    CVID fresh = in_tx([&] { return make("fresh"); });
    BSID a2 = in_tx([&] { return site(fresh, "demo/module/a"); });
    BSID b2 = in_tx([&] { return site(fresh, "demo/module/b"); });
    std::string mark = details();
    EXPECT_EQ(Bsm_rebind_dflt(root, p, fresh), 1);
    EXPECT_EQ(bound(root), fresh);
    EXPECT_EQ(bound(a2), g1);
    EXPECT_EQ(bound(b2), g2);
    EXPECT_EQ(bound(a), 0);
    std::string text = n(root) + ":" + n(fresh) + ":" + n(old) + ":" + n(p) + ":" + n(a) + ":" + n(a2) + ":" + n(g1) +
                       ":" + n(b) + ":" + n(b2) + ":" + n(g2);
    EXPECT_TRUE(has_event(mark, text)) << details().substr(mark.size());
}

TEST_F(RebindTest, UnmatchedGrandchildrenAreUnboundThroughJobsAndOrphansAfterwards)
{
    /* fresh offers only a; g2 under b cannot move; g2's own child goes with it */
    CVID fresh = in_tx([&] { return make("fresh"); });
    BSID a2 = in_tx([&] { return site(fresh, "demo/module/a"); });
    BSID s_g2 = in_tx([&] { return site(g2, "demo/module/deep"); });
    CVID deep = in_tx([&] { return make("deep"); });
    ASSERT_EQ(Bsm_bind(s_g2, p, deep), 1);
    std::string mark = details();
    EXPECT_EQ(Bsm_bind_dflt(root, p, fresh), 1) << "a bound site turns the bind into a rebind";
    EXPECT_EQ(bound(root), fresh);
    EXPECT_EQ(bound(a2), g1);
    EXPECT_EQ(bound(b), 0);
    EXPECT_EQ(bound(s_g2), 0) << "the orphan search ran";
    EXPECT_TRUE(has_event(mark, ":" + n(b) + ":0:0")) << details().substr(mark.size());
    EXPECT_EQ(Dbt_level(), 0) << "no transaction left open";
}

TEST_F(RebindTest, AChildBoundTwiceIsReplacedAtBothSites)
{
    /* g1 at both of old's sites */
    ASSERT_EQ(Bsm_bind(b, p, 0), 1);
    ASSERT_EQ(Bsm_bind(b, p, g1), 1);
    CVID fresh = in_tx([&] { return make("fresh"); });
    std::string mark = details();
    EXPECT_EQ(Bsm_rebind_dflt(a, p, fresh), 1);
    EXPECT_EQ(bound(a), fresh);
    EXPECT_EQ(bound(b), fresh);
    EXPECT_TRUE(has_event(mark, n(b) + ":" + n(fresh) + ":" + n(g1) + ":" + n(old)))
        << "one more bind event for the second site: " << details().substr(mark.size());
}

TEST_F(RebindTest, TheAsynchronousRebindCarriesItsResultInAPseudoJob)
{
    CVID fresh = in_tx([&] { return make("fresh"); });
    int32_t job = bsm_rebind_async(root, p, fresh);
    ASSERT_GT(job, 0);
    Dval slot;
    Dval_fill(&slot, BT_BAD, 0, MTXID_BAD, 0);
    ASSERT_EQ(Acclib_wait_job_finish(job, &slot), 1);
    EXPECT_EQ(Dval_get_gnrcbt(&slot), BT_BOOLEAN);
    EXPECT_EQ(Dval_get_ival(&slot), 1);
    EXPECT_EQ(bound(root), fresh);
    EXPECT_EQ(Bsm_rebind(root, p, old), 1) << "the waiting form";
    EXPECT_EQ(bound(root), old);
    EXPECT_EQ(Bsm_rebind(root, p, old), 1) << "already bound: a pseudo job that has its result";
    EXPECT_EQ(bsm_rebind_async(root, old, fresh), 0) << "not a project";
}

} // namespace
