#define QVD_SRC "tests/dbi/dbi_builtin_test"
/*
 * The dbi built-ins as DIzidu code calls them: argument checks of the generated callers,
 * integer-like levels, and the session driven from a DIzidu function; then the engine
 * program started with -d on a database made by qvd_dbcreate, running the example and
 * going on after a failed commit.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "asm.h"
#include "db_fixture.h"
#include "peers/engine_proc.h"
#include "dbi/dbi.h"
#include "dbi/dbt.h"

namespace {

using dbtest::DbTest;

constexpr const char *PROGRAM = R"(
.module t
.func public open_none() : integer
    ccall:0 dbi:Dbi_open -> integer
    fret stk
.end
.func public open_int() : integer
    push #5
    ccall:1 dbi:Dbi_open -> integer
    fret stk
.end
.func public cancel_true() : integer
    push #true
    ccall:1 dbi:Dbi_cancel_tx -> integer
    fret stk
.end
.func public cancel_cv() : integer
    push #compver:0
    ccall:1 dbi:Dbi_cancel_tx -> integer
    fret stk
.end
.func public start() : integer
    ccall:0 dbi:Dbi_start_tx -> integer
    fret stk
.end
.func public state() : integer
    ccall:0 dbi:Dbi_db_perm_cache_state -> integer
    fret stk
.end
.func public mode_on()
    push #1
    pccall:1 dbi:Dbi_set_perm_cache_mode
.end
)";

class DbiBuiltin : public dbtest::OpenDbTest {
  protected:
    std::string lib;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        lib = root + "/t.ao";
        ASSERT_EQ(Asm_assemble_text("t.qas", PROGRAM, nullptr, lib.c_str(), stderr, nullptr), 1);
        ASSERT_EQ(Omgr_addlib(Exec_getobjset(), lib.c_str()), 1);
    }
    /* Runs t:function; 1 when the call succeeded, its integer result in *value. */
    static int call(const char *function, int *value)
    {
        MTXID ctx = MTX_OPEN();
        int ok = Interp_execv(ctx, BT_INTEGER, value, "t", function, BT_VOID);
        Mtx_close(ctx);
        return ok;
    }
};

TEST_F(DbiBuiltin, callers_check_the_argument_count_and_types)
{
    struct {
        const char *function;
        int msgno;
    } cases[] = {{"open_none", 3900}, {"open_int", 3901}};
    for (const auto &c : cases) {
        int value = -1;
        EXPECT_EQ(call(c.function, &value), 0) << c.function;
        std::vector<int> msgs = messages();
        EXPECT_NE(std::find(msgs.begin(), msgs.end(), c.msgno), msgs.end()) << c.function;
    }
}

TEST_F(DbiBuiltin, a_level_may_be_any_integer_like_value)
{
    int value = -1;
    ASSERT_EQ(call("start", &value), 1);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(call("cancel_cv", &value), 1);
    EXPECT_EQ(value, 1) << "level 0 changes nothing";
    EXPECT_EQ(Dbt_level(), 1);
    ASSERT_EQ(call("cancel_true", &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(Dbt_level(), 0);
    ASSERT_EQ(call("cancel_true", &value), 1);
    EXPECT_EQ(value, 0) << "no level 1 any more: refused, not fatal";
    EXPECT_EQ(messages(), std::vector<int>{DBI_MSG_BAD_LEVEL});
}

TEST_F(DbiBuiltin, the_builtins_without_a_result_and_the_state)
{
    int value = -1;
    ASSERT_EQ(call("state", &value), 1);
    EXPECT_EQ(value, 2);
    MTXID ctx = MTX_OPEN();
    EXPECT_EQ(Interp_execv(ctx, BT_VOID, "t", "mode_on", BT_VOID), 1);
    Mtx_close(ctx);
    EXPECT_EQ(Dbs_get_perm_cache(), 1);
}

/* The engine program on a database of its own; needs root or qvd_root, as it runs as
 * qvd_root. */
class DbiEngine : public DbTest {
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        std::string reason = engine_proc::engine_skip_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        struct passwd *admin = getpwnam("qvd_root");
        /* The engine, as qvd_root, reads and writes the database and its directory. */
        chmod(root.c_str(), 0755);
        for (const auto &e : std::filesystem::recursive_directory_iterator(root))
            (void)!chown(e.path().c_str(), admin->pw_uid, admin->pw_gid);
        (void)!chown(root.c_str(), admin->pw_uid, admin->pw_gid);
        std::filesystem::copy_file(QVD_DATABASE_AO, root + "/database.ao");
        std::filesystem::copy_file(QVD_REPEVENT_AO, root + "/repevent.ao");
        std::filesystem::copy_file(QVD_EISERR_AO, root + "/eiserr.ao");
        /* A product home the engine can enter wherever the build lies. */
        home = root + "/home";
        ASSERT_TRUE(engine_proc::make_product_home(home));
    }
    std::string home;
    struct Outcome {
        int status;
        std::string out, err;
    };
    Outcome engine(const std::string &env, const std::string &words)
    {
        std::string out = root + "/out", err = root + "/err";
        std::string command = env + " QVD_HOME=" + home + " " + QVD_ENGINE_PROGRAM + " -d " + dbdir +
                              " -l " + root + "/repevent.ao -l " + root + "/eiserr.ao -l " + root +
                              "/database.ao " + words + " >" + out + " 2>" + err;
        int raw = system(command.c_str());
        Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
        return o;
    }
    static std::string slurp(const std::string &path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(DbiEngine, the_example_runs_on_a_new_database)
{
    Outcome o = engine("", "database main " + dbdir);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("Opened OXB Halvorin Tarquen Release 1.0 db " + dbdir), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Closed db " + dbdir + ".\n"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("Invalid transaction level 5 in Dbi_commit_tx"), std::string::npos) << o.err;
}

TEST_F(DbiEngine, a_failed_commit_is_reported_and_the_engine_goes_on)
{
    /* The example's one commit fails as on a busy database: step 9 reports it. */
    Outcome o = engine("TESSARON_HOOKS='fail:1:-243:-143:commit work'", "database main " + dbdir);
    EXPECT_EQ(o.status, 9) << o.out << o.err;
    EXPECT_NE(o.err.find("Database is busy. Please retry your operation (Function dbt_commit)."), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("Transaction canceled"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("Closed db "), std::string::npos) << "the engine closed the session" << o.out;
}

TEST_F(DbiEngine, a_lost_connection_calls_the_fatal_hook_once)
{
    Outcome o = engine("TESSARON_HOOKS='lose:1:begin work'", "database main " + dbdir);
    EXPECT_EQ(o.status, 6) << o.out << o.err;
    std::string line = "eiserr: the session has lost its connection to the database server\n";
    size_t at = o.err.find(line);
    EXPECT_NE(at, std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(line, at + 1), std::string::npos) << "once: " << o.err;
    EXPECT_NE(o.err.find("Current session has lost connection to the database server."), std::string::npos);
}

} // namespace
