/*
 * The program engine_ora on a database of qvd_dbcreate --oracle, running the database
 * example through the Oracle client stand-in. Needs root or qvd_root: the engine runs as
 * qvd_root, which the stand-in knows as a user identified by the operating system.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dbcreate.h"
#include "oraclient.h"
#include "peers/engine_proc.h"

namespace {

// Each test builds its own database under a private directory and runs the engine as a separate
// process through the shell, so the tests can judge it only by its exit status and its two
// captured output streams.
class EngineOra : public ::testing::Test {
  protected:
    std::string root, dbdir, home;
    void SetUp() override
    {
        // The skip comes before root is set; TearDown still runs after a skipped SetUp, finds root
        // empty and removes nothing.
        std::string reason = engine_proc::engine_skip_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        struct passwd *admin = getpwnam("qvd_root");
        root = ::testing::TempDir() + "engora_" + std::to_string(getpid());
        // A process id can recur, so leftovers under the same name are cleared first; copy_file
        // below would also fail on a file that already exists.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/data");
        dbdir = root + "/proj";
        setenv("ORACLE_DATA", (root + "/data").c_str(), 1);
        char err[512] = {};
        ASSERT_EQ(Tsr_dbcreate_oracle(dbdir.c_str(), "projdb", "ORCL", 0, err, sizeof err), 0) << err;
        ASSERT_EQ(Ora_set_user("qvd_root", "EXTERNAL", "projdb", 0), 0);
        // Each module keeps only its file name, so engine() can load it as root/database.ao and so
        // on, wherever the build put it.
        for (const char *ao : {QVD_DATABASE_AO, QVD_REPEVENT_AO, QVD_EISERR_AO})
            std::filesystem::copy_file(ao, root + "/" + std::filesystem::path(ao).filename().string());
        chmod(root.c_str(), 0755);
        // This must follow the database creation and the copies, since the walk hands over only
        // what exists by then. It doesn't visit root itself, hence the separate chown after it.
        for (const auto &e : std::filesystem::recursive_directory_iterator(root))
            (void)!chown(e.path().c_str(), admin->pw_uid, admin->pw_gid);
        (void)!chown(root.c_str(), admin->pw_uid, admin->pw_gid);
        /* A product home the engine can enter wherever the build lies. */
        home = root + "/home";
        ASSERT_TRUE(engine_proc::make_product_home(home));
    }
    void TearDown() override
    {
        if (!root.empty())
            std::filesystem::remove_all(root);
    }
    struct Outcome {
        int status;
        std::string out, err;
    };
    // env is pasted in front of the command as shell assignments, so a value with special
    // characters needs its own quotes; an empty string adds nothing.
    Outcome engine(const std::string &env)
    {
        std::string out = root + "/out", err = root + "/err";
        std::string command = env + " ORACLE_DATA=" + root + "/data ORACLE_SID=ORCL QVD_HOME=" + home +
                              " " + QVD_ENGINE_ORA + " -d " + dbdir + " -l " + root + "/repevent.ao -l " + root +
                              "/eiserr.ao -l " + root + "/database.ao database main_ora " + dbdir + " >" + out +
                              " 2>" + err;
        int raw = system(command.c_str());
        // An exit code of 9 comes back as 9. Anything but a normal exit gives -1, which matches no
        // status the tests expect.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    // A file that can't be opened reads as an empty string, so the searches in the tests then fail
    // with a plain message.
    static std::string slurp(const std::string &path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(EngineOra, the_example_runs_on_an_oracle_build_database)
{
    Outcome o = engine("");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("Local connection to Oracle. (external OS authentication)"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Opened OXB Halvorin Tarquen Release 1.0 db " + dbdir + " dbname projdb."), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("Closed db " + dbdir + ".\n"), std::string::npos) << o.out;
}

TEST_F(EngineOra, a_deadlocked_commit_is_reported_busy_and_the_engine_goes_on)
{
    /* The example's COMMITs: the starts of step 6 and step 9 (each opening an outermost
     * level sends one), then step 9's outermost commit, the third. */
    Outcome o = engine("ORACLE_HOOKS='fail:3:-60:COMMIT'");
    EXPECT_EQ(o.status, 9) << o.out << o.err;
    EXPECT_NE(o.err.find("Database is busy. Please retry your operation (Function dbt_commit)."), std::string::npos)
        << o.err;
    // The closing line on standard output shows that the program got past the failed commit to its
    // close, although it exits with 9.
    EXPECT_NE(o.out.find("Closed db "), std::string::npos) << o.out;
}

TEST_F(EngineOra, a_refused_connect_is_reported_and_nothing_opens)
{
    // The error -1017 set here surfaces in the engine's message padded to five digits, as
    // ORA-01017.
    Outcome o = engine("ORACLE_HOOKS='fail:1:-1017:/'");
    EXPECT_EQ(o.status, 3) << o.out << o.err;
    EXPECT_NE(o.err.find("Oracle:  ORA-01017"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("(Function dbs_open)."), std::string::npos) << o.err;
}

} // namespace
