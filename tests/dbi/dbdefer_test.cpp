#define QVD_SRC "tests/dbi/dbdefer_test"
/*
 * dbdefer_test.cpp - updates whose reply waits for the next statement (the wire build):
 * a failure that comes back with a later statement is reported once under the update's
 * own function and codes, dooms the transaction (the commit rolls back, nothing of it
 * stays, neither in the database nor in the caches) and leaves the next transaction
 * whole; a failure of the statement that carried it is that statement's own; a cancel
 * drops what waits. The repeated modify_time of one row within a transaction is sent
 * once.
 */
#include <functional>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbi/dbad.h"
#include "dbi/dbat_sql.h"
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbt.h"

namespace {

using dbtest::OpenDbTest;

class DeferTest : public OpenDbTest {
  protected:
    CVID cv = 0, type = 0;
    BSID site = 0;

    void SetUp() override
    {
        OpenDbTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Dbt_start(), 1);
        cv = make("owner");
        type = make("slot");
        site = Dbbs_create(cv, type, "a", 0);
        ASSERT_GT(site, 0);
        ASSERT_EQ(Dbt_commit(1), 1);
        ASSERT_TRUE(messages().empty());
    }
    static CVID make(std::string name)
    {
        char version[] = "1";
        return Dbcv_create("demo", "file", name.data(), version, "alice", "225", 1000, 0, 0, -1, 112, 100, nullptr);
    }
    /* The entries of the error stack (emptied), newest first. */
    static std::vector<std::string> stack()
    {
        std::vector<std::string> texts;
        while (!estk_empty(0)) {
            texts.push_back(top_text());
            estk_pop(0);
        }
        return texts;
    }
    static int naming(const std::vector<std::string> &texts, const std::string &piece)
    {
        int n = 0;
        for (const std::string &t : texts)
            n += t.find(piece) != std::string::npos;
        return n;
    }
    std::string status() { return one("select status from compver where id = " + std::to_string(cv)); }
    std::string tag() { return one("select tag from bsite where id = " + std::to_string(site)); }
    std::string marker() { return one("select nextid from control where id = 7001"); }
};

/* Which statement brings the update's failure back. */
enum class Reveal { REPORTED_SELECT, IGNORED_SELECT, COMMIT };

TEST_F(DeferTest, a_failed_update_is_reported_under_its_function_and_dooms_the_transaction)
{
    struct Update {
        const char *function, *piece;
        std::function<int()> run;
    } updates[] = {
        {"dbcv_set_status", "update compver set status", [&] { return Dbcv_set_status(cv, "broken"); }},
        {"dbbs_set_tag", "update bsite set tag", [&] { return Dbbs_set_tag(site, "zz"); }},
    };
    struct Case {
        const char *what;
        Reveal reveal;
    } cases[] = {
        {"a select whose caller reports its failure", Reveal::REPORTED_SELECT},
        {"a select whose caller goes on", Reveal::IGNORED_SELECT},
        {"the commit", Reveal::COMMIT},
    };
    for (const Update &u : updates) {
        for (const Case &c : cases) {
            std::string what = std::string(u.function) + ", revealed by " + c.what;
            const std::string before_status = status(), before_tag = tag();
            ASSERT_EQ(Dbt_start(), 1) << what;
            ASSERT_EQ(sql("insert into control ( id , nextid ) values ( 7001 , 1 )"), 0) << what;
            Tsr_hook_fail(u.piece, 1, -244, -113);
            EXPECT_EQ(u.run(), 1) << what << ": the reply waits";
            std::vector<std::string> early;
            switch (c.reveal) {
            case Reveal::REPORTED_SELECT:
                /* Its caller reports the failure it gets: the update's. */
                EXPECT_EQ(Dbcv_fetch_cvinfo(type), nullptr) << what << ": it did not run";
                early = stack();
                EXPECT_EQ(naming(early, "Function dbcv_fetch_cvinfo"), 0) << what;
                break;
            case Reveal::IGNORED_SELECT:
                EXPECT_EQ(dbat::newest_id(), -1) << what;
                EXPECT_TRUE(estk_empty(0)) << what << ": its caller reports nothing";
                /* More of the transaction runs on. */
                EXPECT_EQ(sql("update control set nextid = 2 where id = 7001"), 0) << what;
                break;
            case Reveal::COMMIT:
                break;
            }
            EXPECT_EQ(Dbt_commit(1), 0) << what;
            Tsr_hook_clear();
            EXPECT_EQ(Dbt_level(), 0) << what;
            std::vector<std::string> all = early;
            for (const std::string &t : stack())
                all.push_back(t);
            const std::string named = std::string("Function ") + u.function + ", Tessaron -244, ISAM -113";
            EXPECT_EQ(naming(all, named), 1) << what << ": reported once under the update's function";
            EXPECT_EQ(naming(c.reveal == Reveal::REPORTED_SELECT ? early : all, named), 1) << what;
            /* Nothing of the transaction stays: neither its rows nor cached values. */
            EXPECT_EQ(marker(), "<none>") << what;
            EXPECT_EQ(status(), before_status) << what;
            EXPECT_EQ(tag(), before_tag) << what;
            EXPECT_STREQ(Dbcv_status(cv), before_status.c_str()) << what;
            EXPECT_STREQ(Dbbs_tag(site), before_tag.c_str()) << what;
            /* The next transaction works. */
            ASSERT_EQ(Dbt_start(), 1) << what;
            ASSERT_EQ(Dbcv_set_status(cv, "fine"), 1) << what;
            EXPECT_EQ(Dbt_commit(1), 1) << what;
            EXPECT_EQ(status(), "fine") << what;
            EXPECT_TRUE(estk_empty(0)) << what << ": " << top_text();
            ASSERT_EQ(Dbt_start(), 1);
            ASSERT_EQ(Dbcv_set_status(cv, before_status.c_str()), 1);
            ASSERT_EQ(Dbt_commit(1), 1);
        }
    }
}

TEST_F(DeferTest, the_carrying_statements_own_failure_is_its_own_and_a_cancel_drops_what_waits)
{
    /* The update went through; the insert it travels with meets a duplicate name, which
     * its caller handles: the transaction goes on and commits. */
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbcv_set_status(cv, "kept"), 1);
    char name[] = "owner", version[] = "1";
    EXPECT_EQ(Dbcv_create("demo", "file", name, version, "alice", "225", 1000, 0, 0, -1, 112, 100, nullptr), 0);
    std::vector<std::string> own = stack();
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(naming(own, "dbcv_set_status"), 0);
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(status(), "kept");
    EXPECT_TRUE(estk_empty(0)) << top_text();

    /* A cancel reads and drops a failure that waits; the next transaction is whole. */
    ASSERT_EQ(Dbt_start(), 1);
    Tsr_hook_fail("update compver set status", 1, -244, -113);
    ASSERT_EQ(Dbcv_set_status(cv, "dropped"), 1);
    EXPECT_EQ(Dbt_cancel(1), 1);
    Tsr_hook_clear();
    EXPECT_TRUE(estk_empty(0)) << top_text();
    EXPECT_STREQ(Dbcv_status(cv), "kept");
    ASSERT_EQ(Dbt_start(), 1);
    ASSERT_EQ(Dbcv_set_status(cv, "after"), 1);
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(status(), "after");

    /* Outside a transaction nothing waits: the failure is the update's at once. */
    Tsr_hook_fail("update control set nextid", 1, -244, -113);
    EXPECT_EQ(sql("update control set nextid = nextid where id = 1"), -244);
    Tsr_hook_clear();
}

TEST_F(DeferTest, a_connection_lost_under_a_waiting_update_is_reported_as_lost)
{
    int calls = module_int("eiserr", "calls");
    ASSERT_EQ(Dbt_start(), 1);
    Tsr_hook_lose("update compver set status", 1);
    ASSERT_EQ(Dbcv_set_status(cv, "lost"), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbcv_fetch_cvinfo(type), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    Tsr_hook_clear();
    /* As the update would have reported it at once: its function, the lost session. */
    EXPECT_EQ(top_severity(), EMI_WARNING);
    EXPECT_EQ(estk_top(0), 14510);
    std::vector<std::string> texts = stack();
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_EQ(naming(texts, "Function dbcv_set_status, Tessaron -408"), 1);
    EXPECT_EQ(module_int("eiserr", "calls"), calls + 1) << err;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Dbt_commit(1), 0);
    testing::internal::GetCapturedStderr();
    messages();
    EXPECT_EQ(Dbt_level(), 0);
}

TEST_F(DeferTest, a_repeated_modify_time_is_sent_once_per_transaction)
{
    /* The statements one transaction with these modify_time writes runs. */
    auto run = [&](std::vector<int> times) {
        Tsr_stmt_count_reset();
        EXPECT_EQ(Dbt_start(), 1);
        for (int t : times)
            EXPECT_EQ(Dbcv_set_modify_time(cv, t), 1);
        EXPECT_EQ(Dbt_commit(1), 1);
        long n = Tsr_stmt_count();
        EXPECT_EQ(one("select modify_time from compver where id = " + std::to_string(cv)),
                  std::to_string(times.back()));
        EXPECT_EQ(Dbcv_modify_time(cv), times.back());
        return n;
    };
    struct Case {
        const char *what;
        std::vector<int> times;
        int updates;
    } cases[] = {
        {"one write", {5000}, 1},
        {"the same value again, the same row: a repeat", {5001, 5001}, 1},
        {"the same value in the next transaction", {5001}, 1},
        {"a change between", {5002, 5003, 5002}, 3},
    };
    long base = run({4999}) - 1;
    for (const Case &c : cases)
        EXPECT_EQ(run(c.times) - base, c.updates) << c.what;
    /* Another row's write, or a delete, is no repeat of this one. */
    Tsr_stmt_count_reset();
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbcv_set_modify_time(cv, 6000), 1);
    EXPECT_EQ(Dbcv_set_modify_time(type, 6000), 1);
    EXPECT_EQ(Dbcv_set_modify_time(cv, 6000), 1);
    EXPECT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(Tsr_stmt_count() - base, 3);
}

} // namespace
