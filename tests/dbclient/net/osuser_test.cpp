// Users and trust: the trust-file rules, the user check against a user the test makes,
// and the .netrc lookup with its owner and mode rule.
#include "net/osuser.h"

#include "base/gpath.h"
#include "dbclient/net/scratch_fixture.h"

#include <crypt.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Trust = NetTest;

// The word check gives two answers: its result says whether the user is trusted, and decided says
// whether this word settled the question. "-bob" for bob gives 0 with decided 1, a refusal, while
// "-alice" for bob gives 0 with decided 0, so a caller may go on to its next line.
TEST_F(Trust, user_words_decide_as_the_rules_say)
{
    struct Case {
        const char *word, *user;
        int trusted, decided;
    } cases[] = {
        {"", "bob", 1, 1},      {"bob", "bob", 1, 1},      {"+", "bob", 1, 1},
        {"-bob", "bob", 0, 1},  {"-alice", "bob", 0, 0},   {"alice", "bob", 0, 0},
        {"+@nonesuch_ng", "bob", 0, 0}, {"-@nonesuch_ng", "bob", 0, 0},
    };
    for (const Case &c : cases) {
        // Starts at -1, which no case expects, so a call that leaves decided unwritten fails the
        // comparison.
        int decided = -1;
        EXPECT_EQ(trusted_user(c.word, c.user, &decided), c.trusted) << c.word;
        EXPECT_EQ(decided, c.decided) << c.word;
    }
}

TEST_F(Trust, trust_files_are_searched_line_by_line)
{
    // The first line that decides wins, so the order of lines matters. With "+ -bob\n+ +\n" the
    // first line refuses bob and the second can't bring him back; for alice the first line decides
    // nothing and "+ +" then trusts her.
    struct Case {
        const char *file, *host, *user;
        int trusted;
    } cases[] = {
        {"rhost1\n", "rhost1", "bob", 1},
        {"rhost1\n", "rhost1  ", "bob", 1}, /* trailing blanks of the host go */
        {"rhost1\n", "rhost2", "bob", 0},
        {"# rhost1\n", "rhost1", "bob", 0},
        {"rhost1 alice\n", "rhost1", "bob", 0},
        {"rhost1|bob\n", "rhost1", "bob", 1},
        {"+ -bob\n+ +\n", "rhost1", "bob", 0},
        {"+ -bob\n+ +\n", "rhost1", "alice", 1},
        {"+ +\n", "anywhere", "anyone", 1},
        {"-rhost1\nrhost1\n", "rhost1", "bob", 0},
        {"-@nonesuch_ng\n+\n", "rhost1", "bob", 1}, /* not in the netgroup: go on */
        {"+@nonesuch_ng\n", "rhost1", "bob", 0},
        {"rhost1 -@nonesuch_ng\nrhost1 bob\n", "rhost1", "bob", 1},
        {"rhost1 alice\nrhost1 bob\n", "rhost1", "bob", 1},
        {"\n\n   rhost1   bob  \n", "rhost1", "bob", 1},
    };
    for (const Case &c : cases) {
        // The same file is rewritten for each case; opening the stream truncates it, so no line of
        // an earlier case is left to match.
        std::string path = write("trust", c.file);
        EXPECT_EQ(_ostrustfile(path.c_str(), c.host, c.user), c.trusted)
            << c.file << " host " << c.host << " user " << c.user;
    }
    // A file that can't be opened trusts nobody, the same answer as a file without a matching
    // line.
    EXPECT_EQ(_ostrustfile((root / "missing").c_str(), "rhost1", "bob"), 0);
}

/* Cutting a long line or word could leave a line that trusts: such lines are passed
 * over whole. */
TEST_F(Trust, overlong_lines_and_words_trust_nobody)
{
    // The blanks put "-bob" at offset 6 + 300 = 306. A line cut at 260 would read as a bare
    // "rhost1", which the test above shows is enough to trust bob.
    std::string blanks(300, ' ');
    const std::string files[] = {
        "rhost1" + blanks + "-bob\n",                    /* the user word past 260 */
        std::string(300, 'h') + " bob\n",                /* a host word past 256 */
        "rhost1 " + std::string(40, 'b') + "\n",         /* a user word past 32 */
    };
    // Each file is asked about three pairs, two of them shaped like what a cut word would leave
    // behind.
    for (const std::string &f : files) {
        std::string path = write("trust", f);
        EXPECT_EQ(_ostrustfile(path.c_str(), "rhost1", "bob"), 0) << f.size();
        // 256 letters are what a cut would leave of the 300-letter host word, so a reader that
        // shortened the word would find a match here.
        EXPECT_EQ(_ostrustfile(path.c_str(), std::string(256, 'h').c_str(), "bob"), 0);
        // Likewise for the user: the 40 letters cut to 32 would equal this name and grant trust.
        EXPECT_EQ(_ostrustfile(path.c_str(), "rhost1", std::string(32, 'b').c_str()), 0);
    }
}

// One lookup: the file's text and the host asked for, then the expected result and the two
// strings. An expected "" means that no value was taken from the file.
struct NetrcCase {
    const char *text, *host;
    int rc;
    const char *login, *password;
};

TEST_F(Trust, netrc_entries_give_login_and_password)
{
    // The first entry for the host is used alone, so a second "machine h1" adds no password to the
    // first. Within an entry the first login and first password stand. A macdef body runs to the
    // next empty line: in "machine h1 macdef m\nlogin bad\n\n login u1\n" the login "bad" is
    // skipped, and u1 after the gap still belongs to h1.
    const NetrcCase cases[] = {
        {"machine h1 login u1 password p1\n", "h1", 0, "u1", "p1"},
        {"machine h0 login u0 password p0 machine h1 login u1 password p1", "h1", 0, "u1", "p1"},
        {"machine h1 login u1\nmachine h1 login u2 password p2\n", "h1", 0, "u1", ""},
        {"machine h1 password p1 password p2 login u1 login u2\n", "h1", 0, "u1", "p1"},
        {"machine h1 account a1 login u1\n", "h1", 0, "u1", ""},
        {"machine h0 login u0\nmacdef init\nmachine h1 login bad\n\nmachine h1 login u1\n",
         "h1", 0, "u1", ""},
        {"machine h1 macdef m\nlogin bad\n\n login u1\n", "h1", 0, "u1", ""},
        {"machine h2 login u2\n", "h1", -1, "", ""},
        {"login u1 password p1\n", "h1", -1, "", ""},
        {"machine\n", "h1", -1, "", ""},
        {"", "h1", -1, "", ""},
    };
    for (const NetrcCase &c : cases) {
        std::string path = write("netrc", c.text);
        // The reader works on an open descriptor rather than a path, and the test closes it itself
        // after the checks.
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Both start empty, so the cases expecting "" hold whether the reader clears the buffers
        // or leaves them alone.
        char login[257] = "", password[257] = "";
        EXPECT_EQ(_osnrcread(fd, c.host, login, password), c.rc) << c.text;
        EXPECT_STREQ(login, c.login) << c.text;
        EXPECT_STREQ(password, c.password) << c.text;
        close(fd);
    }
}

TEST_F(Trust, netrc_wanted_only_without_password_and_with_the_r_option)
{
    // The lookup needs r set and no password given. A local connection turns it off unless the
    // environment variable is set, as cases three and four show; the variable can't stand in for
    // r, as the last case shows.
    struct Case {
        int password, local, kind, r;
        bool env;
        int want;
    } cases[] = {
        {0, 0, 1, 1, false, 1}, {1, 0, 1, 1, false, 0}, {0, 1, 1, 1, false, 0},
        {0, 1, 1, 1, true, 1},  {0, 0, 17, 1, false, 1}, {0, 0, 2, 1, false, 0},
        {0, 0, 1, 0, false, 0}, {0, 0, 1, 0, true, 0},
    };
    for (const Case &c : cases) {
        // Set or cleared in each round, since the variable belongs to the process and would
        // otherwise carry over into the next case.
        if (c.env)
            setenv("TQZ_NETRC_LOOKUP", "1", 1);
        else
            unsetenv("TQZ_NETRC_LOOKUP");
        EXPECT_EQ(_osnrcwanted(c.password, c.local, c.kind, c.r), c.want)
            << c.password << c.local << c.kind << c.r << c.env;
    }
    char id[16];
    callerid(id);
    EXPECT_STREQ(id, "pelorvane");
}

/* A user of the test's own, with a home directory in the scratch root, made with the
 * system's tools and removed at the end. */
struct UserCheck : NetTest {
    std::string user;
    std::string home;
    // Becomes true once useradd has succeeded. TearDown also runs after a skipped or failed SetUp,
    // and this keeps it from deleting an account the test did not make.
    bool made = false;

    // system answers a wait status, not an exit code, so the code has to be taken out of it before
    // it is compared with 0.
    static int run(const std::string &cmd) { return WEXITSTATUS(system(cmd.c_str())); }

    void SetUp() override
    {
        // Must come first: the home directory and the hosts.equiv path below are built from root,
        // which this call creates.
        NetTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "making a user needs root";
        if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/chpasswd", X_OK) != 0)
            GTEST_SKIP() << "useradd or chpasswd missing";
        // The process id keeps test processes running at the same time from using the same account
        // name.
        user = "qvdnt" + std::to_string(getpid());
        home = (root / "uh").string();
        // With -M useradd records the home path without creating the directory, which is why it is
        // created separately below.
        if (run("/usr/sbin/useradd -M -d " + home + " -s /bin/false " + user +
                " >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "useradd failed";
        // Set before the password step, so that a failure there still leads to the account being
        // removed.
        made = true;
        fs::create_directories(home);
        ASSERT_EQ(run("echo '" + user + ":S3cret-pw' | /usr/sbin/chpasswd"), 0);
        // Hosts are looked up in a scratch file instead of the system's. It does not exist yet, so
        // it trusts no host until a test writes it.
        _osset_hostsequiv((root / "hosts.equiv").c_str());
    }

    void TearDown() override
    {
        if (made)
            run("/usr/sbin/userdel " + user + " >/dev/null 2>&1");
        _osset_hostsequiv(nullptr);
        NetTest::TearDown();
    }

    // Runs the check for the fixture's user with fresh outputs. The flags arrive by value, so the
    // address handed on is that of a local copy.
    int check(const char *password, const char *rhost, unsigned char flags, int verify = 1)
    {
        int uid = -1, gid = -1;
        char h[264] = "";
        int rc = _oschkinternet(user.c_str(), password, rhost, &flags, &uid, &gid, h, nullptr,
                                verify);
        // Apart from these two codes the user's record must have been filled in, even on a
        // refusal: a wrong password (-952) still has to give the home directory and a uid above 0.
        if (rc != -951 && rc != -954) {
            EXPECT_EQ(std::string(h), home);
            EXPECT_GT(uid, 0);
        }
        return rc;
    }
};

TEST_F(UserCheck, passwords_are_checked_against_the_shadow_entry)
{
    EXPECT_EQ(check("S3cret-pw", "rhost1", 0), 0);
    EXPECT_EQ(check("wrong", "rhost1", 0), -952);
    EXPECT_EQ(check("", "rhost1", 0), -952);
    // The right password is not enough when no remote host is named; with verification off, the
    // next call passes without either.
    EXPECT_EQ(check("S3cret-pw", nullptr, 0), -954);
    EXPECT_EQ(check(nullptr, nullptr, 0, 0), 0); /* no verification: the lookup only */
    int uid = 0;
    EXPECT_EQ(_oschkinternet("qvdnt_nobody_here", "x", "h", nullptr, &uid, nullptr, nullptr,
                             nullptr, 1),
              -951);
    /* An account without a password refuses a given one. */
    ASSERT_EQ(run("/usr/bin/passwd -d " + user + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(check("S3cret-pw", "rhost1", 0), -952);
    /* A password that must be changed (last change day 0) is not usable. */
    ASSERT_EQ(run("echo '" + user + ":S3cret-pw' | /usr/sbin/chpasswd"), 0);
    // chpasswd has just put a password back, so the refusal below comes from the change day.
    // Without a password the answer would be -952, as above, not -951.
    ASSERT_EQ(run("/usr/bin/chage -d 0 " + user), 0);
    EXPECT_EQ(check("S3cret-pw", "rhost1", 0), -951);
}

TEST_F(UserCheck, hosts_are_trusted_through_the_local_name_and_the_trust_files)
{
    // The machine's own name, as rhostname gives it, must count as local just as "localhost" does.
    // No trust file exists at this point, so neither answer can come from one.
    char local[257];
    ASSERT_EQ(rhostname(local, sizeof local), 0);
    EXPECT_EQ(check(nullptr, "localhost", 0), 0);
    EXPECT_EQ(check(nullptr, local, 0), 0);
    EXPECT_EQ(check(nullptr, "rhost1", 0x03), -956);
    // While this variable is set, a local host alone no longer suffices and the missing password
    // gives -952. It is cleared again because the checks below expect 0 without a password.
    setenv("TQZ_PWD_REQ", "", 1);
    EXPECT_EQ(check(nullptr, "localhost", 0x03), -952);
    unsetenv("TQZ_PWD_REQ");

    // From here on the two flag bits are told apart: 0x01 lets hosts.equiv answer, and 0x02 the
    // user's own .rhosts. Each file is tried with its own bit and then with the other, which must
    // give -956.
    write("hosts.equiv", "rhost1\n");
    EXPECT_EQ(check(nullptr, "rhost1", 0x01), 0);
    EXPECT_EQ(check(nullptr, "rhost1", 0x02), -956); /* s=2: hosts.equiv not asked */
    /* hosts.equiv never trusts root. */
    unsigned char flags = 0x01;
    EXPECT_EQ(_oschkinternet("root", nullptr, "rhost1", &flags, nullptr, nullptr, nullptr,
                             nullptr, 1),
              -956);

    // The unnamed stream is destroyed at the end of the statement, so the line is written out and
    // the file closed before the check reads it.
    std::ofstream(home + "/.rhosts") << "rhost2 " << user << "\n";
    EXPECT_EQ(check(nullptr, "rhost2", 0x02), 0);
    EXPECT_EQ(check(nullptr, "rhost2", 0x01), -956);
}

TEST_F(UserCheck, netrc_is_read_only_when_it_is_the_users_own_and_private)
{
    std::string netrc = home + "/.netrc";
    std::ofstream(netrc) << "machine h1 login remote_u password remote_p\n";
    struct passwd *pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    // Each refusal has a single cause: 0640 lets the group read, 0604 lets others read, and the
    // last case has a good mode but belongs to root.
    struct Case {
        bool own;
        int mode;
        int rc;
    } cases[] = {{true, 0600, 0}, {true, 0400, 0}, {true, 0640, -1}, {true, 0604, -1},
                 {false, 0600, -1}};
    for (const Case &c : cases) {
        // Giving the file away needs root, which SetUp made sure of. Root can open the file under
        // any of these modes, so a refusal has to come from the rule on owner and mode, not from a
        // failed open.
        ASSERT_EQ(chown(netrc.c_str(), c.own ? pw->pw_uid : 0, 0), 0);
        ASSERT_EQ(chmod(netrc.c_str(), c.mode), 0);
        // Left unset on purpose of the check below: on a refusal the lookup itself must write
        // both, the local user's name as login and an empty password.
        char login[257], password[257];
        EXPECT_EQ(_osnrclookup("h1", user.c_str(), login, password), c.rc)
            << std::oct << c.mode << " own " << c.own;
        EXPECT_STREQ(login, c.rc == 0 ? "remote_u" : user.c_str());
        EXPECT_STREQ(password, c.rc == 0 ? "remote_p" : "");
    }
    char login[257], password[257];
    EXPECT_EQ(_osnrclookup("h1", "qvdnt_nobody_here", login, password), -1);
}

TEST_F(Trust, user_records_refuse_fields_that_do_not_fit)
{
    osuser_t r;
    ASSERT_EQ(_osgetpwnam("root", &r), 0);
    EXPECT_EQ(r.uid, 0);
    EXPECT_STREQ(r.name, "root");
    ASSERT_EQ(_osgetpwuid(0, &r), 0);
    EXPECT_STREQ(r.home, "/root");
    // This form is given no name, just the record, which still holds root from the calls above.
    EXPECT_EQ(__osgetpwnam(&r), 0);
    EXPECT_EQ(_osgetpwnam(std::string(40, 'x').c_str(), &r), -1);
    // The group record comes back by pointer and is released with _osfreegroup once its name has
    // been compared.
    osgroup_t *g = _osgetgrgid(0);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, "root");
    _osfreegroup(g);
    int count = 0;
    gid_t gids[16];
    EXPECT_EQ(__osgetsgrpids("root", &count, gids), 0);
    EXPECT_LE(count, 16);
}

} // namespace
