// Drives the network module through whole sessions with a real server process and then tests its
// quoting, status parsing, password store, port lookup and ".netrc" reader without one.
// NetPeer::start() launches the server and copies its ports into two variables; the module asks
// peer_ports() for a service's port and so reaches that server whenever NET_PORT_STANDARD is
// passed. run() then takes a command through open, read until the end, and close. The module keeps
// its hooks, cached answers and passwords in process-wide state, so the tests clear it with
// net_Reset() and install their hooks again afterwards. NetRc needs no server: it points the
// module at a scratch directory.
#define QVD_SRC "tests/port/net_test"
/* Network sessions against the remote-execution server of tests/peers: commands with
 * their output and exit status, the password choice, the environment, the shell of a
 * host, refusals and bad answers of the server; the quoting, the password store and
 * ".netrc" on their own. */
#include "port/net.h"

#include <gtest/gtest.h>

#include <glob.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "peers/net_peers.h"

namespace {

constexpr const char *HOST = "127.0.0.1";
// start() gives this to the server and run() sends it by default, so a plain run() logs in. A test
// that wants a refusal passes some other text.
constexpr const char *PASSWORD = "s3cret";

// Written by start() and read by peer_ports() at the time of each lookup. They stay 0 until a
// server has run, which is also the hook's answer for an unknown service.
int exec_port = 0, shell_port = 0;

// The port hook handed to Net_SetFunctionGetPort(). It answers 0 for a protocol other than "tcp"
// or a service other than "exec" and "shell"; the refusal test shows that a 0 makes Net_Cmd() fail
// with -1.
int peer_ports(const char *service, const char *protocol)
{
    if (strcmp(protocol, "tcp") != 0)
        return 0;
    return strcmp(service, "exec") == 0 ? exec_port : strcmp(service, "shell") == 0 ? shell_port : 0;
}

// The server is started for this user and its record lines are compared with the same name, so
// both sides must take it from here. A null result becomes an empty string, because a std::string
// must not be built from a null pointer.
std::string me()
{
    const char *u = Net_GetUser(nullptr, nullptr);
    return u != nullptr ? u : "";
}

/* Runs text through this host's /bin/sh as printf's argument: what the shell made of it. */
std::string through_shell(const std::string &quoted)
{
    // The text goes in bare, since its own quoting is what is being tested. The fixed '%s' format
    // keeps a percent sign or backslash in the word from being read by printf, and no newline is
    // added to the output.
    std::string cmd = "printf '%s' " + quoted;
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    // Bytes are appended by count, so a newline inside the word survives. If popen() fails, both
    // the loop and pclose() are skipped and the result is empty.
    for (size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    if (p != nullptr)
        pclose(p);
    return out;
}

// Holds one server and one scratch directory per test. A test calls start() before its first
// session, and may call it again for a server with other switches; the previous one is stopped
// first.
class NetPeer : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char templ[] = "/tmp/qvd_net_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        Net_SetWaitMs(3000);
        Net_SetFunctionGetPort(peer_ports);
    }
    void TearDown() override
    {
        // The server was started with dir, so it is stopped before dir is removed. The status
        // files lie outside dir and need the separate loop below.
        net_peers::stop(peer);
        net_Reset();
        /* A status the server would not hand back stays where the session wrote it. */
        for (const std::string &f : status_files_found())
            unlink(f.c_str());
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << dir;
    }
    /* A fresh server with the switches; the module forgets what it cached. */
    void start(const std::vector<std::string> &switches = {}, int wait_ms = 3000)
    {
        // The order matters: the old server goes first, then what the module remembers of it. HOST
        // is the same for each server, so answers kept from the last one, such as its system name,
        // would otherwise be taken for the new one's. The wait and the port hook are set after the
        // reset so that they hold whatever it clears.
        net_peers::stop(peer);
        net_Reset();
        Net_SetWaitMs(wait_ms);
        Net_SetFunctionGetPort(peer_ports);
        // The login switches come first and the caller's are appended, so a test names only what
        // differs from a normal server.
        std::vector<std::string> sw = {"-u", me(), "-w", PASSWORD};
        sw.insert(sw.end(), switches.begin(), switches.end());
        ASSERT_TRUE(net_peers::start(peer, QVD_REXEC_PEER, dir, "rexec", sw));
        // The ports are known only once the server is up. Installing the hook earlier does no
        // harm, because it reads these variables when it is called.
        exec_port = peer.port;
        shell_port = peer.shell_port;
    }
    /* Runs command in a session: its output and exit status (-2 when it did not start). */
    std::pair<std::string, int> run(const char *command, const char *password = PASSWORD,
                                    const char *const *env = nullptr, const char *const *excluded = nullptr)
    {
        // -2 is kept apart from the -1 that Net_Close() gives for a lost status, so a test can
        // tell "never started" from "ran, but with no usable status".
        Net_t *s = nullptr;
        if (!Net_Open(&s, HOST, nullptr, password, NET_PORT_STANDARD, command, env, excluded))
            return {"", -2};
        std::string out;
        char buf[100];
        // The buffer is deliberately smaller than some outputs. A read may fill at most 99 of the
        // 100 bytes, as the last is needed for the terminating zero checked below, so the 300
        // zeros of one test take at least four reads.
        for (int n; (n = Net_Read(s, buf, sizeof buf)) > 0;) {
            EXPECT_LT(n, static_cast<int>(sizeof buf));
            EXPECT_EQ(buf[n], '\0');
            out.append(buf, static_cast<size_t>(n));
        }
        // The status is available only after the output has been read to its end. A close that got
        // its answer also sets the session pointer to null.
        int status = Net_Close(&s);
        EXPECT_EQ(s, nullptr);
        return {out, status};
    }
    /* Status files of this process left in /tmp. */
    static std::vector<std::string> status_files_found()
    {
        // gethostname() need not terminate a name it had to cut. The zero fill and the size less
        // one guarantee a terminated string. Host name and process id in the pattern keep the
        // files of other runs out of the count and out of the cleanup.
        char self[256] = {0};
        gethostname(self, sizeof self - 1);
        std::string pattern = std::string(NET_STATUS_PREFIX) + self + "." + std::to_string(getpid()) + ".*";
        glob_t g{};
        std::vector<std::string> found;
        // glob() returns nonzero when nothing matches, which leaves the list empty. The names are
        // copied because globfree() releases the originals.
        if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
            found.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
        globfree(&g);
        return found;
    }
    static size_t status_files() { return status_files_found().size(); }

    std::string dir;
    net_peers::Peer peer;
};

TEST(NetQuote, every_added_word_reaches_the_shell_literally)
{
    // Words of harmless characters pass unchanged. The empty word needs its pair of quotes or the
    // argument would vanish. Inside quotes an apostrophe closes them, is added escaped, and opens
    // them again, so a quoted word grows by 2 plus 3 for each apostrophe: "it's" has 4 characters
    // and becomes 9, a lone apostrophe becomes 6.
    struct Case {
        std::string word, quoted;
    } cases[] = {
        {"/usr/local/qvd/db", "/usr/local/qvd/db"},
        {"a,b:c+d=e@f%g_h-i.j", "a,b:c+d=e@f%g_h-i.j"},
        {"", "''"},
        {"two words", "'two words'"},
        {"it's", "'it'\\''s'"},
        {"$(id);`id`|&>x<y*?[a]~\\\"\n", "'$(id);`id`|&>x<y*?[a]~\\\"\n'"},
        {"'", "''\\'''"},
    };
    for (const Case &c : cases) {
        char buf[128];
        int n = Net_QuoteArg(c.word.c_str(), buf, sizeof buf);
        ASSERT_EQ(n, static_cast<int>(c.quoted.size())) << c.word;
        EXPECT_EQ(std::string(buf), c.quoted);
        // Comparing with the expected text only pins the style. This line has a real shell undo
        // the quoting and must get the first word back.
        EXPECT_EQ(through_shell(buf), c.word) << c.quoted;
    }
    // The terminating zero counts. In 4 bytes "abc" just fits, "abcd" needs 5, and "a b" needs 6
    // once its two quotes are added. Too little room gives -1, not a cut word.
    char small[4];
    EXPECT_EQ(Net_QuoteArg("abcd", small, sizeof small), -1);
    EXPECT_EQ(Net_QuoteArg("abc", small, sizeof small), 3);
    EXPECT_EQ(Net_QuoteArg("a b", small, sizeof small), -1);

    // A digit is refused only in first place: "_x9" passes and "9a" does not. The empty name and
    // names with a dash, blank, semicolon or dollar sign are refused as well.
    struct Name {
        const char *name;
        int ok;
    } names[] = {{"PATH", 1}, {"_x9", 1}, {"a", 1}, {"9a", 0}, {"", 0}, {"A-B", 0}, {"A B", 0}, {"A;rm", 0},
                 {"A$", 0}};
    for (const Name &n : names)
        EXPECT_EQ(Net_IsIdentifier(n.name, strlen(n.name)), n.ok) << n.name;
}

TEST_F(NetPeer, commands_run_with_their_output_and_exit_status_and_leave_no_status_file)
{
    /* A banner with a piece of the delimiter in it comes before the delimiter. */
    start({"-b", "Welcome!\n!Net@API#de\n!!Net@API"});
    // The status is that of the last command, and error output arrives in the same stream as
    // normal output. "(exit 42)" and "sh -c 'exit 3'" end only an inner shell, so the session's
    // own shell lives on to report 42 and 3.
    struct Case {
        const char *command;
        std::string output;
        int status;
    } cases[] = {
        {"echo hello", "hello\n", 0},
        {"sh -c 'exit 3'", "", 3},
        {"echo out; echo err >&2; false", "out\nerr\n", 1},
        {"printf '%0300d' 0; (exit 42)", std::string(300, '0'), 42},
        /* A command that ends the shell itself leaves no status: a failure, not 0. */
        {"exit 3", "", -1},
    };
    for (const Case &c : cases) {
        auto [out, status] = run(c.command);
        EXPECT_EQ(out, c.output) << c.command;
        EXPECT_EQ(status, c.status) << c.command;
    }
    // This covers the cases above together, including the one whose shell ended before it could
    // report a status.
    EXPECT_EQ(status_files(), 0u);
    /* A command of its own, without shell or delimiter: the banner comes with it. */
    int sock = Net_Cmd(HOST, nullptr, PASSWORD, NET_PORT_STANDARD, "echo direct");
    ASSERT_GE(sock, 0);
    char buf[256];
    ASSERT_GT(net_ReadAll(sock, buf, sizeof buf), 0);
    close(sock);
    // "Net@API" runs straight into "direct": no delimiter was sent, so there is no mark by which
    // the banner could be cut off.
    EXPECT_STREQ(buf, "Welcome!\n!Net@API#de\n!!Net@APIdirect\n");
}

TEST_F(NetPeer, the_password_chooses_the_service_and_stored_ones_work_only_for_their_host)
{
    start();
    /* No password: the "shell" service, the user as local and remote user. */
    auto [out, status] = run("echo via shell", nullptr);
    EXPECT_EQ(out, "via shell\n");
    EXPECT_EQ(status, 0);
    // The server writes one line per connection, with fields separated by bars and the service
    // first. The loop checks each line, so a helper connection that went to the other service
    // would be noticed too. rfind() with position 0 is a plain prefix test.
    std::vector<std::string> rec = net_peers::record(peer);
    ASSERT_FALSE(rec.empty());
    for (const std::string &line : rec)
        EXPECT_EQ(line.rfind("shell|" + me() + "|" + me() + "|", 0), 0u) << line;

    /* A password: "exec". A wrong one fails unless a stored one for this host works. */
    EXPECT_EQ(run("echo via exec").first, "via exec\n");
    EXPECT_NE(net_peers::record(peer).back().find("exec|" + me() + "|"), std::string::npos);
    EXPECT_EQ(run("true", "wrong").second, -2);
    EXPECT_EQ(Net_IsPassword(HOST, nullptr, "wrong", NET_PORT_STANDARD), 0);
    EXPECT_EQ(Net_IsPassword(HOST, nullptr, PASSWORD, NET_PORT_STANDARD), 1);

    // The stored password is the right one but is bound to another host. If the module ignored the
    // binding, the run below would succeed.
    ASSERT_EQ(Net_AddPassword("elsewhere.example", PASSWORD), 1);
    // Counted after the password is stored and just before the run, so the difference is exactly
    // the connections of that one failed session: the single login test with "wrong".
    size_t before = net_peers::record(peer).size();
    EXPECT_EQ(run("true", "wrong").second, -2);
    /* Only the given password was tried: the other host's is never sent here. */
    EXPECT_EQ(net_peers::record(peer).size(), before + 1);
    EXPECT_EQ(Net_GetPassword(HOST, nullptr, NET_FIND_PASSWORD, NET_PORT_STANDARD), nullptr);

    // An entry for a foreign host stands in front of the matching one, so the search has to go
    // past it and not stop at the first entry.
    ASSERT_EQ(Net_AddPassword("nothing-like-it", "other"), 1);
    ASSERT_EQ(Net_AddPassword(HOST, PASSWORD), 1);
    EXPECT_EQ(run("echo stored", "wrong").first, "stored\n");
    const char *found = Net_GetPassword(HOST, nullptr, NET_FIND_PASSWORD, NET_PORT_STANDARD);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, PASSWORD);
    // Names under ".invalid" are reserved and never resolve, so even the correct password cannot
    // be confirmed and the answer is null.
    EXPECT_EQ(Net_GetPassword("no.such.host.invalid", nullptr, PASSWORD, NET_PORT_STANDARD), nullptr);
}

TEST_F(NetPeer, environment_values_arrive_unchanged_and_only_named_variables_go)
{
    start();
    // Set after start() on purpose. A server started later could inherit both variables from this
    // process, and the command would then see them without their having been sent.
    setenv("NET_TEST_FROM_PROCESS", "proc 'value'", 1);
    setenv("NET_TEST_SECRET", "do not send", 1);
    // Holds characters that stay special inside double quotes (quote, backslash, dollar sign,
    // backquote) together with apostrophes, blanks and a newline. Quoting that misses one of them
    // changes the output.
    std::string tricky = "x\"y\\z$HOME`id`'q' $(id) ;\n!";
    std::string a = "A=" + tricky;
    // With "L=", 1020 letters and the apostrophe this entry has 1023 characters. The expected
    // output shows it left out whole, not cut, while "C=" after it still arrives.
    std::string long_value = "L=" + std::string(1020, 'v') + "'";
    // An entry without "=" takes its value from this process, and one that is not set here is
    // skipped. "BAD-NAME" and "9X" are no identifiers; they are passed over without failing the
    // session.
    const char *env[] = {a.c_str(),       "B=plain", "BAD-NAME=1",           "EXCL=no", "NET_TEST_FROM_PROCESS",
                         "NET_TEST_UNSET", "9X=1",   long_value.c_str(),     "C=",      nullptr};
    const char *excluded[] = {"EXCL", nullptr};
    auto [out, status] = run("printf '%s|' \"$A\" \"$B\" \"${EXCL-unset}\" \"$NET_TEST_FROM_PROCESS\" "
                             "\"${NET_TEST_UNSET-unset}\" \"${L-unset}\" \"${C-unset}\"",
                             PASSWORD, env, excluded);
    // The command uses "${X-unset}" without a colon, which yields "unset" only for a missing
    // variable. That is why the empty but present C shows as nothing between the last two bars
    // while L shows as "unset".
    EXPECT_EQ(out, tricky + "|plain|unset|proc 'value'|unset|unset||");
    EXPECT_EQ(status, 0);
    /* The whole-environment value sends nothing of the process's. */
    auto [none, st2] = run("printf '%s' \"${NET_TEST_SECRET-unset}\"", PASSWORD, NET_ENV_PROCESS);
    EXPECT_EQ(none, "unset");
    EXPECT_EQ(st2, 0);
}

TEST_F(NetPeer, directories_systems_and_the_shell_of_a_host)
{
    start({"-s", "HP-UX:B.11.00"});
    // The name carries blanks, apostrophes, a semicolon and a command substitution, so the check
    // passes only if the path reaches the remote shell as one literal word. TearDown() is not
    // affected, as it names only the parent directory.
    std::string odd = dir + "/a dir; with 'quotes' $(x)";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    EXPECT_EQ(Net_IsDir(HOST, nullptr, PASSWORD, NET_PORT_STANDARD, odd.c_str()), 1);
    EXPECT_EQ(Net_IsDir(HOST, nullptr, PASSWORD, NET_PORT_STANDARD, (dir + "/missing").c_str()), 0);
    // A path of NET_TEST_MAX characters is too long to be tested and gives the same 0 as a missing
    // directory.
    EXPECT_EQ(Net_IsDir(HOST, nullptr, PASSWORD, NET_PORT_STANDARD, std::string(NET_TEST_MAX, 'd').c_str()), 0);
    char buf[64];
    EXPECT_STREQ(Net_GetSystem(HOST, nullptr, PASSWORD, NET_PORT_STANDARD, buf, sizeof buf), "HP-UX");
    EXPECT_STREQ(Net_GetRelease(HOST, nullptr, PASSWORD, NET_PORT_STANDARD, buf, sizeof buf), "B.11.00");
    /* An answer longer than the buffer is a failure, not a cut text. */
    EXPECT_EQ(Net_GetSystem(HOST, nullptr, PASSWORD, NET_PORT_STANDARD, buf, 3), nullptr);
    // This test never calls run(), so the line must come from the calls above: one of them started
    // the shell that suits the system announced with "-s". The whole line is compared, so a longer
    // command that merely begins with that shell does not count.
    bool old_shell = false;
    for (const std::string &line : net_peers::record(peer))
        old_shell = old_shell || line == "exec|" + me() + "|" + NET_SHELL_OLD;
    EXPECT_TRUE(old_shell);

    // System and release must both fit. HP-UX with "A.09.07" gets the default shell in spite of
    // its name, and Linux with "B.99" in spite of its letter.
    struct Case {
        const char *system, *release, *shell;
    } cases[] = {
        {"HP-UX", "B.10.00", NET_SHELL_OLD}, {"HP-UX", "B.11.31", NET_SHELL_OLD}, {"HP-UX", "A.09.07", NET_SHELL_DEFAULT},
        {"SunOS", "5.10", NET_SHELL_DEFAULT}, {"Linux", "B.99", NET_SHELL_DEFAULT},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(net_ShellFor(c.system, c.release), c.shell) << c.system << " " << c.release;
}

TEST_F(NetPeer, refusals_and_bad_answers_of_the_server_are_failures)
{
    /* Connections of one session with a password: 1 the login test, 2 and 3 the
     * system's name and release, 4 the session's shell, 5 the status. */
    struct Case {
        // The part before the colon is the number of the connection to spoil, or "*" for all of
        // them. A fault up to connection 4 hits before the session stands, so opening fails; one
        // at 5 shows only at the close.
        const char *fault;
        bool opens;
    } cases[] = {
        {"*:refuse", false},   {"*:close", false},   {"*:bigerror", false}, {"*:stall", false},
        {"4:banner", false},   {"4:midclose", false}, {"5:garbage", true},  {"5:huge", true},
        {"5:refuse", true},
    };
    // Each case needs a fresh server and a reset module, because the connection numbers count from
    // the start. With the system's name and release still remembered, connections 2 and 3 would
    // not be made and "4:" would hit something else.
    for (const Case &c : cases) {
        /* A short wait lets the stalling server fail fast; every other case gets a long
         * one, so that a loaded machine cannot turn a slow answer into a fault (a status
         * that comes late reads as one that cannot be fetched). */
        start({"-f", c.fault}, std::string(c.fault) == "*:stall" ? 1000 : 10000);
        Net_t *s = nullptr;
        int opened = Net_Open(&s, HOST, nullptr, PASSWORD, NET_PORT_STANDARD, "echo x", nullptr, nullptr);
        EXPECT_EQ(opened, c.opens ? 1 : 0) << c.fault;
        if (!opened) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        EXPECT_EQ(Net_Close(&s), -1) << c.fault;
        /* A status that cannot be fetched keeps the session; one that is no number
         * does not. */
        EXPECT_EQ(s != nullptr, std::string(c.fault) == "5:refuse") << c.fault;
        // For "5:garbage" and "5:huge" the pointer is already null here, so Net_Drop() is also
        // shown to accept that. For "5:refuse" it releases the session that the failed close kept.
        Net_Drop(&s);
        EXPECT_EQ(s, nullptr);
    }
    /* Nothing listening; port 0; no such service. */
    int closed = engine_proc::free_port();
    EXPECT_EQ(Net_Cmd(HOST, nullptr, PASSWORD, closed, "true"), -1);
    EXPECT_EQ(Net_Cmd(HOST, nullptr, PASSWORD, 0, "true"), -1);
    // Replaces the hook of the fixture for the rest of this test; the next SetUp() installs
    // peer_ports() again.
    Net_SetFunctionGetPort([](const char *, const char *) { return 0; });
    EXPECT_EQ(Net_Cmd(HOST, nullptr, PASSWORD, NET_PORT_STANDARD, "true"), -1);
    EXPECT_EQ(Net_Cmd(nullptr, nullptr, PASSWORD, 0, nullptr), -1);
}

TEST(NetStatus, the_status_is_the_leading_number_of_the_answer)
{
    // 65535 is the largest status taken and 65536 is refused. The 300 nines would overflow an int
    // if the digits were simply added up. The number must begin at the first byte, so a leading
    // blank gives -1, while text after it is ignored: "12abc" is 12.
    struct Case {
        std::string answer;
        int status;
    } cases[] = {
        {"0\n", 0}, {"3\n", 3}, {"255", 255}, {"65535\n", 65535}, {"65536\n", -1}, {std::string(300, '9'), -1},
        {"", -1},   {"\n", -1}, {" 3\n", -1}, {"x3", -1},         {"12abc", 12},
    };
    for (const Case &c : cases)
        EXPECT_EQ(net_ParseStatus(c.answer.data(), static_cast<int>(c.answer.size())), c.status) << c.answer;
    /* Only the bytes given count. */
    EXPECT_EQ(net_ParseStatus("123", 1), 1);
}

TEST(NetPasswords, the_store_holds_ten_host_bound_encoded_passwords)
{
    net_Reset();
    // An encoded entry needs a host, a colon and a password. The three calls leave out the colon,
    // the host and the password in turn.
    EXPECT_EQ(Net_AddEncodedPassword("JUSTLETTERS"), 0);
    EXPECT_EQ(Net_AddEncodedPassword(":ABCD"), 0);
    EXPECT_EQ(Net_AddEncodedPassword("host:"), 0);
    EXPECT_EQ(Net_AddPassword("host", std::string(NET_PASSLEN + 1, 'p').c_str()), 0);
    for (int i = 0; i < NET_MAXPASSWORDS; i++)
        ASSERT_EQ(Net_AddPassword(("host" + std::to_string(i)).c_str(), ("pw " + std::to_string(i)).c_str()), 1);
    // The store is full now, so a further entry is refused and no older one is pushed out. The
    // loop below finds the earlier ones intact.
    EXPECT_EQ(Net_AddPassword("host10", "pw 10"), 0);
    EXPECT_EQ(Net_Ccall_AddEncodedPassword("host10:ABCD"), 0);
    for (int i = 0; i < NET_MAXPASSWORDS; i++) {
        const char *stored = Net_GetEncodedPassword(i);
        ASSERT_NE(stored, nullptr);
        std::string prefix = "host" + std::to_string(i) + ":";
        ASSERT_EQ(std::string(stored).rfind(prefix, 0), 0u) << stored;
        /* Two letters per byte, the zero byte included. */
        std::string encoded = stored + prefix.size();
        // "pw 0" has 4 characters, 5 bytes with its zero, and so 10 letters. The same length is
        // expected for each entry, which holds only while the index has one digit, that is for a
        // limit of up to 10.
        EXPECT_EQ(encoded.size(), 2 * (strlen("pw 0") + 1));
        for (char ch : encoded)
            EXPECT_TRUE(ch >= 'A' && ch <= 'Z') << encoded;
        char plain[NET_PASSLEN + 1];
        // Decoding takes an entry with its host prefix as well as the bare letters. Four bytes are
        // too few for "pw 0" because of the terminating zero.
        ASSERT_EQ(Net_DecodePassword(stored, plain, sizeof plain), 1);
        EXPECT_EQ(std::string(plain), "pw " + std::to_string(i));
        ASSERT_EQ(Net_DecodePassword(encoded.c_str(), plain, sizeof plain), 1);
        EXPECT_EQ(Net_DecodePassword(encoded.c_str(), plain, 4), 0); /* does not fit */
    }
    EXPECT_EQ(Net_GetEncodedPassword(NET_MAXPASSWORDS), nullptr);
    EXPECT_EQ(Net_GetEncodedPassword(-1), nullptr);
    // This variant gives an empty string where Net_GetEncodedPassword() gives null.
    EXPECT_STREQ(Net_Ccall_GetEncodedPassword(NET_MAXPASSWORDS), "");
    EXPECT_STREQ(Net_Ccall_GetEncodedPassword(0), Net_GetEncodedPassword(0));
    char plain[8];
    EXPECT_EQ(Net_DecodePassword("", plain, sizeof plain), 1);
    EXPECT_STREQ(plain, "");
    // Three letters do not make whole pairs, and lower-case letters are outside the code's
    // alphabet. Both are refused.
    EXPECT_EQ(Net_DecodePassword("ABC", plain, sizeof plain), 0);
    EXPECT_EQ(Net_DecodePassword("ab", plain, sizeof plain), 0);
    Net_ClearPasswords();
    EXPECT_EQ(Net_GetEncodedPassword(0), nullptr);

    /* A caller's own pair replaces both directions. */
    Net_SetFunctionEncode([](const char *p) -> const char * {
        // The hook returns a bare pointer, so the text must outlive the call. The static string
        // does that until the next call overwrites it.
        static std::string s;
        s = std::string("enc-") + p;
        return s.c_str();
    });
    // The function accepts only text that begins with "enc-". Decoding "h:enc-mine" therefore
    // works only if the module takes off the host prefix before it calls the hook.
    Net_SetFunctionDecode([](const char *e) -> const char * { return strncmp(e, "enc-", 4) == 0 ? e + 4 : nullptr; });
    ASSERT_EQ(Net_AddPassword("h", "mine"), 1);
    EXPECT_STREQ(Net_GetEncodedPassword(0), "h:enc-mine");
    ASSERT_EQ(Net_DecodePassword("h:enc-mine", plain, sizeof plain), 1);
    EXPECT_STREQ(plain, "mine");
    // The hooks and the entry "h" belong to the process and not to this test; the reset keeps them
    // from the tests that run after it.
    net_Reset();
}

TEST(NetPorts, service_ports_come_from_the_services_database)
{
    // An earlier test may have left its own port hook installed. The reset removes it, so the
    // lookup really goes to the system's database.
    net_Reset();
    EXPECT_EQ(Net_Ccall_GetPort("no-such-service-here", "tcp"), 0);
    // Not each machine lists "exec", so the comparison is made only where it does. s_port is in
    // network byte order: port 512 reads as 2 on a little-endian machine until ntohs() turns it
    // round.
    servent *s = getservbyname("exec", "tcp");
    if (s != nullptr) {
        EXPECT_EQ(Net_Ccall_GetPort("exec", "tcp"), ntohs(static_cast<uint16_t>(s->s_port)));
    }
}

// Gives each test a directory of its own for ".netrc", so the file of the user who runs the tests
// is neither read nor changed.
class NetRc : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char templ[] = "/tmp/qvd_netrc_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        net_SetNetrcDir(dir.c_str());
    }
    void TearDown() override
    {
        // The module is pointed away from the directory before that is deleted.
        net_SetNetrcDir(nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE();
    }
    // The old file is unlinked first, so a link left by a test is replaced and not written
    // through. The temporary stream is closed at the end of its statement, and chmod() then sets
    // the exact mode whatever the umask allowed.
    void write(const std::string &text, mode_t mode = 0600)
    {
        std::string path = dir + "/.netrc";
        unlink(path.c_str());
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }
    std::pair<std::string, std::string> read(const char *host)
    {
        // The marker text shows whether the reader changed a value. "untouched" in a result means
        // that no entry supplied that word.
        const char *login = "untouched", *password = "untouched";
        EXPECT_EQ(Net_ruserpass(host, &login, &password), host);
        return {login, password};
    }
    std::string dir;
};

TEST_F(NetRc, entries_apply_by_machine_with_default_before_a_match)
{
    write("default login dl password dp\n"
          "machine Alpha.Example login al\n  password ap\n"
          "machine beta login bl password bp macdef x\n");
    // "alpha.example" finds "Alpha.Example", so letter case does not count in a machine name. An
    // entry may run over several lines, as the password of that machine does.
    struct Case {
        const char *host, *login, *password;
    } cases[] = {
        {"alpha.example", "al", "ap"}, /* the later words overwrite the default's */
        {"beta", "bl", "bp"},
        {"gamma", "dl", "dp"},
    };
    for (const Case &c : cases) {
        auto [login, password] = read(c.host);
        EXPECT_EQ(login, c.login) << c.host;
        EXPECT_EQ(password, c.password) << c.host;
    }
    /* A default after a matching machine does not apply. */
    write("machine alpha login al\ndefault login dl password dp\n");
    // Only the login is given for alpha. The password stays at its marker, though the default
    // entry behind it would have had one.
    auto [login, password] = read("alpha");
    EXPECT_EQ(login, "al");
    EXPECT_EQ(password, "untouched");
}

TEST_F(NetRc, a_file_others_can_read_or_a_link_is_not_used)
{
    // Group read, other read, and group read with write: each one alone is enough to have the file
    // ignored.
    for (mode_t mode : {0640, 0604, 0660}) {
        write("machine alpha login al password ap\n", mode);
        EXPECT_EQ(read("alpha").first, "untouched") << std::oct << mode;
    }
    // The target has mode 0600 and valid contents, so the link itself is the only possible reason
    // for the refusal.
    std::string real = dir + "/real";
    std::ofstream(real) << "machine alpha login al password ap\n";
    chmod(real.c_str(), 0600);
    unlink((dir + "/.netrc").c_str());
    ASSERT_EQ(symlink(real.c_str(), (dir + "/.netrc").c_str()), 0);
    EXPECT_EQ(read("alpha").first, "untouched");
    unlink((dir + "/.netrc").c_str());
    EXPECT_EQ(read("alpha").first, "untouched");
    // The counter-check: the same text in a plain file of mode 0600 is used, so the refusals above
    // did not come from the contents.
    write("machine alpha login al password ap\n");
    EXPECT_EQ(read("alpha"), std::make_pair(std::string("al"), std::string("ap")));
}

} // namespace
