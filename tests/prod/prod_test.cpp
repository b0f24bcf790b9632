// Checks the product queries by filling a home directory, calling the C functions or their rows,
// and comparing texts, environment variables, errno and captured messages. The tests write their
// files and set their variables before the first query that depends on them, because several
// answers are kept once they are worked out. State also travels through the process environment:
// the queries export QVD_HOME and TESSARONDIR, and prod_Init changes PATH. Messages gather in one
// string, which the fixture empties before it registers the callback, so a test can compare
// everything that was reported.
#define QVD_SRC "tests/prod/prod_test"
/*
 * Tests of the product home, its directories and version texts, the home check under
 * raised privileges, the search path, and the rows of "prod".
 */
#include "prod/prod_fixture.h"

#include <errno.h>
#include <sys/wait.h>

#include "port/env.h"
#include "port/message.h"
#include "prod/prod.h"
#include "prod/prodpref.h"
#include "prodadm/prodadm.h"

namespace {

using prod_test::call;
using prod_test::call_int;
using prod_test::call_text;

std::string messages;
// Joins type, colon and text with nothing between messages: type 3 with "x\n" adds "3:x\n".
// Comparing the whole string therefore also shows that no further message came.
void keep_message(const char *text, int type) { messages += std::to_string(type) + ":" + text; }

class Prod : public prod_test::ProdHome {
  protected:
    void SetUp() override
    {
        ProdHome::SetUp();
        messages.clear();
        Message_register_out(keep_message);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp, with the base fixture last, so the home still
        // stands while the preferences are reset.
        Message_register_out(nullptr);
        pref_Reset();
        ProdHome::TearDown();
    }
    // The white space is deliberate: the schema text has leading and trailing blanks, and
    // DEFAULT_DBMS has no newline at all. No DBMS_AUTHENT file is written, so that query has to
    // answer with its default.
    void write_files()
    {
        write(home + "/etc/release", "5.2.0\n");
        write(home + "/etc/dbschema.ver", "  7.1 \n\n");
        write(home + "/etc/patches.txt", "P1 P2\n");
        write(home + "/lib/buildnum", "1234\n");
        write(home + "/etc/copyright", "(c) owner\n");
        write(home + "/lib/DEFAULT_DBMS", "tessaron");
    }
    // Installs a shell script as the status tool. The mkdir results are ignored so that a second
    // call in the same test, when the directories already exist, simply replaces the script.
    void write_tool(const std::string &script)
    {
        mkdir((home + "/tessaron").c_str(), 0755);
        mkdir((home + "/tessaron/bin").c_str(), 0755);
        std::string path = home + "/tessaron/bin/" PROD_STATUS_TOOL;
        write(path, "#!/bin/sh\n" + script);
        // The execute bits are set explicitly, since the file has to be run as a program and not
        // just read.
        chmod(path.c_str(), 0755);
    }
};

TEST_F(Prod, directories_lie_below_the_home)
{
    EXPECT_EQ(prod_GetHome(), home);
    // The initializer calls all five getters before the first comparison, so each returned text
    // has to stay valid while the others run. Getters sharing one result buffer would fail here.
    struct Case {
        const char *got;
        std::string want;
    } cases[] = {{prod_GetBindir(), home + "/bin"},          {prod_GetDbBindir(), home + "/bin/dbutil"},
                 {prod_GetQwvdir(), home + "/tessaron"},     {prod_GetQwvBindir(), home + "/tessaron/bin"},
                 {prod_GetUtilBindir(), home + "/bin/util"}};
    for (const Case &c : cases) {
        ASSERT_NE(c.got, nullptr) << c.want;
        EXPECT_EQ(c.got, c.want);
    }
}

TEST_F(Prod, unset_home_is_the_default_and_is_exported)
{
    unsetenv("QVD_HOME");
    EXPECT_STREQ(prod_GetHome(), PROD_HOME_DFLT);
    // Read after prod_GetHome, because the export is a side effect of that call.
    EXPECT_STREQ(getenv("QVD_HOME"), PROD_HOME_DFLT);
}

// An empty QVD_HOME is not treated like an unset one: no default replaces it. The bin directories
// then answer null, while prod_GetQwvdir answers an empty text, so callers have to handle both
// forms.
TEST_F(Prod, empty_home_has_no_directories)
{
    setenv("QVD_HOME", "", 1);
    EXPECT_STREQ(prod_GetHome(), "");
    EXPECT_EQ(prod_GetBindir(), nullptr);
    EXPECT_EQ(prod_GetQwvBindir(), nullptr);
    EXPECT_STREQ(prod_GetQwvdir(), "");
}

TEST_F(Prod, product_files_give_versions_without_trailing_white_space)
{
    write_files();
    // Only trailing white space goes: "  7.1 \n\n" becomes "  7.1" with its leading blanks kept.
    // An unknown number such as 7 gives an empty text, not null.
    struct Case {
        const char *got;
        const char *want;
    } cases[] = {{prod_GetVersion(0), "5.2.0"},      {prod_GetVersion(1), "  7.1"},
                 {prod_GetVersion(3), "P1 P2"},      {prod_GetVersion(7), ""},
                 {prod_GetBuildnum(0), "1234"},      {prod_GetCopyrightInfoForPrint(), "(c) owner"},
                 {prod_GetDefaultDBMS(), "tessaron"}, {prod_GetDBMSAuthent(), "external"}};
    for (const Case &c : cases) {
        ASSERT_NE(c.got, nullptr) << c.want;
        EXPECT_STREQ(c.got, c.want);
    }
    // Release "5.2.0" and build "1234" are joined by a dot, and the text ends with a blank.
    EXPECT_STREQ(prod_GetReleaseInfoForPrint(), "OXB Halvorin Tarquen Release 5.2.0.1234 ");
    /* Kept: a later change of the file is not seen. */
    write(home + "/etc/release", "6.0\n");
    EXPECT_STREQ(prod_GetVersion(0), "5.2.0");
}

TEST_F(Prod, missing_files_give_the_defaults)
{
    // A file of nothing but white space trims to an empty text, the same answer as number 3 gives
    // when there are no patches.
    write(home + "/etc/patches.txt", " \n\t\n");
    EXPECT_STREQ(prod_GetVersion(0), "5.0.1");
    EXPECT_STREQ(prod_GetVersion(1), "5.0.1");
    EXPECT_STREQ(prod_GetVersion(3), "");
    EXPECT_STREQ(prod_GetBuildnum(0), "0000");
    // These two have no default text and answer null, unlike the version and build queries above.
    EXPECT_EQ(prod_GetCopyrightInfoForPrint(), nullptr);
    EXPECT_EQ(prod_GetDefaultDBMS(), nullptr);
    EXPECT_STREQ(prod_GetProductName(), "OXB Halvorin Tarquen");
    EXPECT_STREQ(prod_GetReleaseInfoForPrint(), "OXB Halvorin Tarquen Release 5.0.1.0000 ");
    char buf[128];
    EXPECT_STREQ(prod_GetReleaseInfo(buf, sizeof buf), "OXB Halvorin Tarquen Release 5.0.1 ");
    // The size counts the terminator: 4 bytes hold "OXB" and the final null, so the text is cut
    // instead of overflowing.
    EXPECT_STREQ(prod_GetReleaseInfo(buf, 4), "OXB");
}

TEST_F(Prod, schema_version_falls_back_to_the_release)
{
    write(home + "/etc/release", "5.3\n");
    // With no dbschema.ver the answer comes from the release file; the built-in 5.0.1 is used only
    // when that is missing too.
    EXPECT_STREQ(prod_GetVersion(1), "5.3");
}

TEST_F(Prod, branding_overrides_name_and_printed_version)
{
    write(home + "/etc/qvd.ini", "[Branding]\nProduct_name = Acme CM\nProduct_version = 9\n");
    // The personal file is named before pref_Init, which reads it together with the qvd.ini in the
    // home.
    ASSERT_EQ(pref_SetFileUser((user + "/.qvd.ini").c_str()), 1);
    ASSERT_EQ(pref_Init(static_cast<const char *>(nullptr)), 1);
    EXPECT_STREQ(prod_GetProductName(), "Acme CM");
    // The branded version 9 takes the place of the release, but the build is still appended; with
    // no buildnum file that is "0000".
    EXPECT_STREQ(prod_GetReleaseInfoForPrint(), "Acme CM Release 9.0000 ");
    EXPECT_EQ(call_text("prod:prod_Ccall_GetProductName"), "Acme CM");
}

TEST_F(Prod, server_version_is_the_word_after_version_from_the_status_tool)
{
    // The script prints a line without the word first, so the search has to go on to the second
    // line. There it takes "9.40.UC1" and stops at the blank before "(64-bit)".
    write_tool("echo \"TESSARONDIR=$TESSARONDIR\"\necho 'Tessaron Version 9.40.UC1 (64-bit)'\n");
    EXPECT_STREQ(prod_GetVersion(2), "9.40.UC1");
    EXPECT_STREQ(getenv("TESSARONDIR"), (home + "/tessaron").c_str());
    /* Worked out once. */
    write_tool("echo 'Version 1'\n");
    EXPECT_STREQ(prod_GetVersion(2), "9.40.UC1");
}

TEST_F(Prod, server_version_failures_are_empty_with_the_cause)
{
    // A tool that is absent and one that prints nothing both count as ENOENT. Output without a
    // word after "Version" is ENOEXEC, whether the marker is missing or ends the text. The case
    // without a tool has to come first, since scripts written by the children stay on disk for
    // later cases.
    struct Case {
        const char *script; /* null: no tool */
        int cause;
    } cases[] = {{nullptr, ENOENT}, {"exit 0\n", ENOENT}, {"echo 'no word here'\n", ENOEXEC},
                 {"printf 'Version'\n", ENOEXEC}};
    for (const Case &c : cases) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) { /* each case needs a process of its own: the answer is kept */
            if (c.script != nullptr)
                write_tool(c.script);
            // Cleared so that the cause seen below was set by this query and not by writing the
            // script.
            errno = 0;
            const char *v = prod_GetVersion(2);
            // The child reports through its exit code and leaves by _exit, so it runs neither the
            // fixture's TearDown nor the rest of the test program.
            _exit(strcmp(v, "") == 0 && errno == c.cause ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Checking WIFEXITED as well makes a child killed by a signal count as a failure.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (c.script ? c.script : "no tool");
    }
}

TEST_F(Prod, authent_mode_is_written_and_read_back)
{
    EXPECT_STREQ(prod_GetDBMSAuthent(), "external");
    EXPECT_EQ(prod_SetDBMSAuthent(1), 1);
    EXPECT_EQ(read(home + "/etc/DBMS_AUTHENT"), "database");
    // Unlike the versions, this answer follows each successful set within the same process.
    EXPECT_STREQ(prod_GetDBMSAuthent(), "database");
    EXPECT_EQ(prod_SetDBMSAuthent(0), 1);
    EXPECT_EQ(read(home + "/etc/DBMS_AUTHENT"), "external");
    // A mode other than the two known ones is refused without a message; the comparison at the end
    // would show one.
    EXPECT_EQ(prod_SetDBMSAuthent(5), 0);
    unlink((home + "/etc/DBMS_AUTHENT").c_str());
    // Removing the directory makes the open fail. rmdir works only on an empty directory, hence
    // the unlink before it.
    ASSERT_EQ(rmdir((home + "/etc").c_str()), 0);
    EXPECT_EQ(prod_SetDBMSAuthent(1), 0);
    EXPECT_EQ(messages, "3:Unable to open " + home + "/etc/DBMS_AUTHENT.\n");
}

TEST_F(Prod, init_puts_the_program_directories_first_once)
{
    setenv("PATH", "/usr/bin:/bin", 1);
    EXPECT_EQ(prod_Init(), 1);
    std::string want = home + "/bin:" + home + "/tessaron/bin:/usr/bin:/bin";
    EXPECT_EQ(std::string(getenv("PATH")), want);
    // The second prod_Init succeeds but leaves PATH alone, even though the program directories are
    // no longer in it: the work is done once.
    setenv("PATH", "/bin", 1);
    EXPECT_EQ(prod_Init(), 1);
    EXPECT_STREQ(getenv("PATH"), "/bin");
    EXPECT_EQ(messages, "");
}

TEST_F(Prod, init_leaves_a_path_that_starts_right)
{
    mkdir((home + "/tessaron").c_str(), 0755);
    mkdir((home + "/tessaron/bin").c_str(), 0755);
    // Both directories already lead the path in the expected order, so nothing may be added a
    // second time.
    std::string start = home + "/bin:" + home + "/tessaron/bin:/bin";
    setenv("PATH", start.c_str(), 1);
    EXPECT_EQ(prod_Init(), 1);
    EXPECT_EQ(std::string(getenv("PATH")), start);
}

TEST_F(Prod, init_fails_on_a_single_element_path)
{
    // A PATH without a colon has no second element to step to; prod_Init then answers 0 and
    // reports the failing call.
    setenv("PATH", "/usr/bin", 1);
    EXPECT_EQ(prod_Init(), 0);
    EXPECT_EQ(messages, "3:Env_GetPathNext(/usr/bin) failed.\n");
}

TEST_F(Prod, home_check_refuses_entries_writable_by_others)
{
    mkdir((home + "/tessaron").c_str(), 0755);
    write(home + "/etc/qvd.ini", "");
    // Each case changes the mode of one path in an otherwise accepted home. Write permission for
    // the group (0775) or for others (0757) is enough for refusal, on the home, its directories or
    // qvd.ini.
    struct Case {
        std::string path;
        mode_t mode;
        int trusted;
    } cases[] = {{home, 0755, 1},
                 {home, 0775, 0},
                 {home + "/bin", 0757, 0},
                 {home + "/tessaron", 0775, 0},
                 {home + "/etc", 0777, 0},
                 {home + "/etc/qvd.ini", 0666, 0},
                 {home + "/etc/qvd.ini", 0644, 1}};
    for (const Case &c : cases) {
        struct stat st;
        ASSERT_EQ(stat(c.path.c_str(), &st), 0);
        chmod(c.path.c_str(), c.mode);
        EXPECT_EQ(prod_CheckHome(home.c_str()), c.trusted) << c.path << " " << std::oct << c.mode;
        // Restores the permission bits so that the next case starts from an accepted home; the
        // mask drops the file type bits of st_mode.
        chmod(c.path.c_str(), st.st_mode & 07777);
    }
    EXPECT_EQ(prod_CheckHome("relative/home"), 0);
    EXPECT_EQ(prod_CheckHome((root + "/missing").c_str()), 0);
}

TEST_F(Prod, privileged_run_replaces_an_untrusted_home_by_the_default)
{
    chmod((home + "/bin").c_str(), 0777);
    // The check is switched on before the home is first asked for. One directory with mode 0777 is
    // enough to reject the whole home, export the default and leave an error on the stack.
    prod_SetPrivilegedCheck(1);
    EXPECT_STREQ(prod_GetHome(), PROD_HOME_DFLT);
    EXPECT_STREQ(getenv("QVD_HOME"), PROD_HOME_DFLT);
    EXPECT_EQ(estk_top(0), 2907);
}

TEST_F(Prod, privileged_run_keeps_a_trusted_home)
{
    prod_SetPrivilegedCheck(1);
    EXPECT_EQ(prod_GetHome(), home);
    // The same check on an unchanged home keeps it and pushes no error.
    EXPECT_EQ(estk_empty(0), 1);
}

TEST_F(Prod, notice_lines_end_with_an_empty_line_and_join_with_newlines)
{
    const char *const *lines = prod_GetCopyrightInfoDisplay();
    std::string joined;
    int n = 0;
    // The list ends with an empty string, not with a null pointer, so the loop tests the first
    // character.
    for (; *lines[n] != '\0'; n++)
        joined += std::string(lines[n]) + "\n";
    EXPECT_EQ(n, 6);
    char buf[2048];
    EXPECT_EQ(std::string(prod_GetCopyrightInfoNewLine(buf, sizeof buf)), joined);
    // A buffer of 10 bytes gets the first 9 characters and the terminator.
    EXPECT_EQ(std::string(prod_GetCopyrightInfoNewLine(buf, 10)), joined.substr(0, 9));
}

TEST_F(Prod, rows_answer_from_the_product_home)
{
    write_files();
    // Version 2 is empty because no status tool is installed here. Rows answer with plain text, so
    // the cases compare values without a null check.
    struct Case {
        const char *row;
        std::vector<prod_test::Arg> args;
        std::string want;
    } cases[] = {
        {"prod:prod_Ccall_GetHome", {}, home},
        {"prod:prod_Ccall_GetVersion", {0}, "5.2.0"},
        {"prod:prod_Ccall_GetVersion", {1}, "  7.1"},
        {"prod:prod_Ccall_GetVersion", {2}, ""},
        {"prod:prod_Ccall_GetVersion", {3}, "P1 P2"},
        {"prod:prod_Ccall_GetBuildnum", {0}, "1234"},
        {"prod:prod_Ccall_GetProductName", {}, "OXB Halvorin Tarquen"},
        {"prod:prod_Ccall_GetReleaseInfoForPrint", {}, "OXB Halvorin Tarquen Release 5.2.0.1234 "},
        {"prod:prod_Ccall_GetCopyrightInfoForPrint", {}, "(c) owner"},
        {"prod:prod_Ccall_GetRestrictedInfoForPrint", {}, prod_GetRestrictedInfoForPrint()},
        {"prod:prod_Ccall_GetAdminUserName", {}, "qvd_root"},
        {"prod:prod_Ccall_GetQualifiedAdminUserName", {}, "qvd_root"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call_text(c.row, c.args), c.want) << c.row;
    // The setting row returns no value; its effect is read back through both the row and the C
    // function, which share one mode.
    EXPECT_EQ(call("prod:prod_Ccall_SetModeTty", {1}).type, CCT_NONE);
    EXPECT_EQ(call_int("prod:prod_Ccall_GetModeTty"), 1);
    EXPECT_EQ(prod_GetModeTty(), 1);
}

TEST_F(Prod, change_user_rows_fail_without_a_router_address)
{
    /* The home has no router address file: no router can be reached. */
    EXPECT_EQ(call_text("prod:prod_Ccall_GetChangeUserName"), "");
    EXPECT_EQ(call_int("prod:prod_Ccall_SaveChangeUserInfo", {"jdoe", "pw"}), 0);
    EXPECT_EQ(call("prod:prod_Ccall_ClearChangeUserInfo").type, CCT_NONE);
    // Popping the entries one by one searches each error text for the password and leaves the
    // stack empty.
    for (; !estk_empty(0); estk_pop(0))
        EXPECT_EQ(std::string(estk_gettop(0)).find("pw"), std::string::npos);
}

} // namespace
