// Runs the Res_ calls against peer processes on this machine and judges them by return codes,
// captured standard output and the records the peers keep. ResService starts a router in a new
// home and adds services that register with it, so the client finds them by lookup. ResRemoteShell
// starts no router and reaches one peer through the port that peer_ports hands out. Both fixtures
// change process-wide settings of the net layer and call net_Reset in TearDown. The sign-on test
// also replaces the router's store with a map in this process and runs a child program to obtain a
// key.
#define QVD_SRC "tests/port/res_test"
/* The engine-start service client against the test router, the engine-start service
 * and the remote-execution server of tests/peers: the lookup of the service, its
 * answers as result codes, the environment and output of a start, the remote-shell
 * fallback and the sign-on fallback through the change user. */
#include "port/res.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crfc/accrfc.h"
#include "crfc/sso_check.h"
#include "peers/helper_home.h"
#include "peers/net_peers.h"
#include "peers/router_proc.h"
#include "port/net.h"
#include "prodadm/prodadm.h"

namespace {

constexpr const char *HOST = "127.0.0.1";
constexpr const char *PASSWORD = "s3cret";

// Written by ResRemoteShell::start once the peer has a port and read by peer_ports. It lives at
// file level because peer_ports is installed as a plain function and has no fixture to read from.
int exec_port = 0;
int peer_ports(const char *service, const char *protocol)
{
    // Port 0 stands for an unknown service: a port function that returns 0 for everything makes
    // the remote-shell calls answer RES_NO_HOST further down.
    return strcmp(service, "exec") == 0 && strcmp(protocol, "tcp") == 0 ? exec_port : 0;
}

std::string me()
{
    // A null result becomes an empty string, since building a std::string from a null pointer is
    // undefined.
    const char *u = Net_GetUser(nullptr, nullptr);
    return u != nullptr ? u : "";
}

/* What f writes on standard output. */
template <typename F> std::string stdout_of(F f)
{
    // Text still buffered from before must leave through the real standard output; otherwise it
    // would be flushed into the file and counted as output of f.
    fflush(stdout);
    char templ[] = "/tmp/qvd_res_out_XXXXXX";
    int fd = mkstemp(templ);
    // Keeps a second descriptor for the real standard output, because the dup2 below closes
    // descriptor 1 before pointing it at the file.
    int saved = dup(1);
    dup2(fd, 1);
    f();
    // This flush has to come while descriptor 1 is still the file, or buffered output of f would
    // go to the real standard output and be missing from the result.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // Reads by path, so it has to run before the unlink.
    std::string out = engine_proc::slurp(templ);
    close(fd);
    unlink(templ);
    return out;
}

class ResService : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // An empty home means the router did not start, and the assertion then ends the set-up, so
        // the test body does not run.
        home = router_proc::start_in_new_home(router);
        ASSERT_FALSE(home.empty());
        Net_SetWaitMs(3000);
    }
    void TearDown() override
    {
        // The services stop before the router they registered with.
        for (net_peers::Peer &p : services)
            net_peers::stop(p);
        router_proc::stop(router);
        net_Reset();
    }
    /* A service registered under the computer name with the fault; its record. */
    net_peers::Peer &service(const std::string &computer, const std::string &fault = "")
    {
        // The new element may move the vector's storage, so a reference returned by an earlier
        // call is good only until the next call of service.
        services.emplace_back();
        std::vector<std::string> sw = {"-u", me(), "-w", PASSWORD, "-R", computer + ":" + HOST};
        if (!fault.empty()) {
            sw.push_back("-f");
            sw.push_back(fault);
        }
        // The size already includes the new element, so the peers of one test are named ess1, ess2
        // and so on and do not share a name.
        EXPECT_TRUE(net_peers::start(services.back(), QVD_ESS_PEER, home, "ess" + std::to_string(services.size()), sw));
        return services.back();
    }

    router_proc::Router router;
    std::string home;
    std::vector<net_peers::Peer> services;
};

TEST_F(ResService, the_service_is_found_by_computer_name_in_any_case_or_by_host)
{
    // Asked before anything is registered, so the 1 answers below must come from the registration.
    EXPECT_EQ(res_Ccall_CheckEss("Mixed.Example"), 0);
    net_peers::Peer &s = service("Mixed.Example");
    // Letter case is ignored but the name must match whole: "mixed" does not find "Mixed.Example".
    // The host address finds the service too. Res_GetProtocolType follows the same lookup and
    // falls back to RES_PROTO_REXEC where nothing is found.
    struct Case {
        const char *host;
        int found;
    } cases[] = {{"mixed.example", 1}, {"MIXED.EXAMPLE", 1}, {HOST, 1}, {"mixed", 0}, {"other.example", 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(res_Ccall_CheckEss(c.host), c.found) << c.host;
        EXPECT_EQ(Res_GetProtocolType(c.host), c.found ? RES_PROTO_ESS : RES_PROTO_REXEC) << c.host;
    }
    char name[NET_HOSTLEN + 1];
    int port = 0;
    ASSERT_EQ(res_FindService("mixed.example", name, sizeof name, &port), 1);
    EXPECT_STREQ(name, HOST);
    EXPECT_EQ(port, s.port);
    EXPECT_EQ(res_FindService("mixed.example", name, 4, &port), 0); /* the name does not fit */
    /* The lookup registered this process as "qvd_seng" and left no connection open. */
    bool seng = false;
    // rfind with position 0 matches only at the start of the line, so the client's name counts
    // only in a registration record.
    for (const std::string &line : router_proc::record(router))
        seng = seng || (line.rfind("register_new|", 0) == 0 && line.find("qvd_seng") != std::string::npos);
    EXPECT_TRUE(seng);
}

TEST_F(ResService, answers_of_the_service_become_result_codes)
{
    // Only proj and proj/db are created. The second directory stays absent, and the check through
    // the service still expects RES_OK in the good rows.
    std::string db = home + "/proj/db", second = home + "/second";
    ASSERT_EQ(mkdir((home + "/proj").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(db.c_str(), 0755), 0);
    struct Case {
        const char *fault;
        const char *password;
        // Expected codes of Res_CheckEnv and Res_StartEngine for the same fault. Some faults hit
        // one call only: "dbdir" spoils the check but not the start, "setenv" the start but not
        // the check. A status of 42 comes back unchanged from both, while a connection cut early
        // or a short answer becomes RES_COMM.
        int check, start;
    } cases[] = {
        {"", PASSWORD, RES_OK, RES_OK},
        {"", "wrong", RES_LOGIN, RES_LOGIN},
        {"dbdir", PASSWORD, RES_DBDIR, RES_OK},
        {"start", PASSWORD, RES_OK, RES_START},
        {"setenv", PASSWORD, RES_OK, RES_START},
        {"status:42", PASSWORD, 42, 42},
        {"closeearly", PASSWORD, RES_COMM, RES_COMM},
        {"short", PASSWORD, RES_COMM, RES_COMM},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Peers of earlier rows keep running until TearDown, so each row takes its own computer
        // name (case1.example, case2.example and so on) to reach the peer with its own fault.
        std::string computer = "case" + std::to_string(++n) + ".example";
        service(computer, c.fault);
        const char *env[] = {"A=1", nullptr};
        EXPECT_EQ(Res_CheckEnv(RES_PROTO_FIND, computer.c_str(), nullptr, c.password, (home + "/proj").c_str(),
                               second.c_str()),
                  c.check)
            << c.fault;
        // The lambda holds the expectation as well, since stdout_of returns only the captured
        // text.
        std::string out = stdout_of([&] {
            EXPECT_EQ(Res_StartEngine(RES_PROTO_ESS, computer.c_str(), nullptr, c.password, "echo started", env),
                      c.start)
                << c.fault;
        });
        // The command's output may appear only after a successful start; a failed one must leave
        // standard output empty.
        EXPECT_EQ(out, c.start == RES_OK ? "started\n" : "") << c.fault;
    }
    // An explicit RES_PROTO_ESS does not fall back to the remote shell when the name is not
    // registered. Below, protocol 7 is refused even though case1.example is registered.
    EXPECT_EQ(Res_CheckEnv(RES_PROTO_ESS, "unknown.example", nullptr, PASSWORD, db.c_str(), nullptr), RES_NO_HOST);
    EXPECT_EQ(Res_StartEngine(7, "case1.example", nullptr, PASSWORD, "true", nullptr), RES_NO_HOST);
}

TEST_F(ResService, a_start_sends_the_environment_but_QVD_HOME_and_copies_the_output)
{
    net_peers::Peer &s = service("start.example");
    // QVD_HOMEX shows that the whole variable name is compared: a test for the prefix QVD_HOME
    // would drop it too.
    const char *env[] = {"A=one", "QVD_HOME=/elsewhere", "B=two words", "QVD_HOMEX=kept", nullptr};
    std::string out = stdout_of([&] {
        EXPECT_EQ(Res_StartEngine(RES_PROTO_ESS, "start.example", "", PASSWORD,
                                  "echo \"$A|$B|$QVD_HOMEX\"; head -c 5000 /dev/zero | tr '\\0' z", env),
                  RES_OK);
    });
    // The 5000 bytes carry no final newline, so the comparison also shows that the output is
    // copied to its last byte with nothing added.
    EXPECT_EQ(out, "one|two words|kept\n" + std::string(5000, 'z'));
    std::vector<std::string> want = {"login|" + me(), "SetEnv|A=one", "SetEnv|B=two words", "SetEnv|QVD_HOMEX=kept",
                                     "StartEngine|echo \"$A|$B|$QVD_HOMEX\"; head -c 5000 /dev/zero | tr '\\0' z"};
    // The order matters: login first, then one SetEnv for each variable sent, in list order, then
    // StartEngine. The empty user name passed above is logged in as the current user.
    EXPECT_EQ(net_peers::record(s), want);

    /* The database path: "/db" unless its last component is "db". */
    net_peers::Peer &v = service("dbpath.example");
    // A trailing separator is not doubled, so home + "/" sends home + "/db", and a path already
    // ending in "/db/" is sent untouched. "dbx" is not "db", so it gets "/db" appended.
    struct Case {
        std::string path, sent;
    } cases[] = {{home, home + "/db"}, {home + "/db", home + "/db"}, {home + "/db/", home + "/db/"},
                 {home + "/", home + "/db"}, {home + "/dbx", home + "/dbx/db"}};
    for (const Case &c : cases) {
        // The result is left unchecked because only the path sent to the service matters here.
        Res_CheckEnv(RES_PROTO_ESS, "dbpath.example", nullptr, PASSWORD, c.path.c_str(), nullptr);
        EXPECT_EQ(net_peers::record(v).back(), "ValidateDBDir|" + c.sent) << c.path;
    }
}

// Fixture for the remote shell: a temporary directory and a single peer, which each test starts
// itself because the accepted user and password differ.
class ResRemoteShell : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char templ[] = "/tmp/qvd_resx_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        net_Reset();
        Net_SetWaitMs(3000);
        Net_SetFunctionGetPort(peer_ports);
    }
    void TearDown() override
    {
        // The peer is stopped before its directory is removed. Clearing the prodadm router drops
        // the pointer to local_posts that the sign-on test installs.
        net_peers::stop(peer);
        net_Reset();
        prodadm_SetRouter(nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE();
    }
    void start(const std::string &user, const std::string &password)
    {
        ASSERT_TRUE(net_peers::start(peer, QVD_REXEC_PEER, dir, "rexec", {"-u", user, "-w", password}));
        // The port is known only after the peer has started. A failed assertion above returns from
        // this helper alone, not from the test that called it.
        exec_port = peer.port;
    }
    std::string dir;
    net_peers::Peer peer;
};

TEST_F(ResRemoteShell, checks_go_through_the_remote_shell_in_order)
{
    start(me(), PASSWORD);
    std::string proj = dir + "/proj", second = dir + "/two";
    ASSERT_EQ(mkdir(proj.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((proj + "/db").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
    struct Case {
        const char *host, *password;
        std::string db, second;
        int code;
    } cases[] = {
        {HOST, PASSWORD, proj, second, RES_OK},
        {HOST, PASSWORD, proj + "/db", second, RES_OK},
        {"no.such.host.invalid", PASSWORD, proj, second, RES_NO_HOST},
        {HOST, "wrong", proj, second, RES_LOGIN},
        {HOST, PASSWORD, dir, second, RES_DBDIR},
        {HOST, PASSWORD, proj, dir + "/missing", RES_DIR2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Res_CheckEnv(RES_PROTO_REXEC, c.host, nullptr, c.password, c.db.c_str(), c.second.c_str()), c.code)
            << c.host << " " << c.password << " " << c.db << " " << c.second;
    /* Without the "exec" service both operations answer 3. */
    Net_SetFunctionGetPort([](const char *, const char *) { return 0; });
    EXPECT_EQ(Res_CheckEnv(RES_PROTO_REXEC, HOST, nullptr, PASSWORD, proj.c_str(), second.c_str()), RES_NO_HOST);
    EXPECT_EQ(Res_StartEngine(RES_PROTO_REXEC, HOST, nullptr, PASSWORD, "true", nullptr), RES_NO_HOST);
}

TEST_F(ResRemoteShell, a_start_uses_a_stored_password_of_the_host)
{
    start(me(), PASSWORD);
    const char *env[] = {"A=from list", nullptr};
    /* No stored password and a password that is no sign-on key: 5. */
    setenv("QVD_NO_SSO", "1", 1);
    // The peer would accept this very password, yet the start answers RES_COMM: unlike the checks
    // above, a start does not sign on with a plain password argument.
    EXPECT_EQ(Res_StartEngine(RES_PROTO_REXEC, HOST, nullptr, PASSWORD, "echo no", env), RES_COMM);
    ASSERT_EQ(Net_AddPassword(HOST, PASSWORD), 1);
    // The argument "ignored" would be refused by the peer, so success proves that the stored
    // password was used.
    std::string out = stdout_of(
        [&] { EXPECT_EQ(Res_StartEngine(RES_PROTO_REXEC, HOST, nullptr, "ignored", "echo \"$A\"", env), RES_OK); });
    EXPECT_EQ(out, "from list\n");
    unsetenv("QVD_NO_SSO");
}

/* The change-user information in a store of this process instead of the router's. */
std::map<std::string, std::string> posts;
// The three entries store, fetch and delete. In a fetch, *size is the buffer's capacity on entry
// and the bytes needed, terminator included, on return. A text of 9 characters fits a buffer of
// 10; with 9 the call returns 0 and sets *size to 10. An unknown name returns 0 and leaves *size
// alone.
const Prodadm_router_t local_posts = {
    [](const char *name, const char *text, int) {
        posts[name] = text;
        return 1;
    },
    [](const char *name, char *buffer, int *size, int) {
        auto it = posts.find(name);
        if (it == posts.end())
            return 0;
        bool fits = static_cast<int>(it->second.size()) < *size;
        if (fits)
            memcpy(buffer, it->second.c_str(), it->second.size() + 1);
        *size = static_cast<int>(it->second.size()) + 1;
        return fits ? 1 : 0;
    },
    [](const char *name, int) { return posts.erase(name) > 0 ? 1 : 0; },
};

/* A sign-on key for router port 0, minted by the helper stand-in as the router would. */
std::string mint(const helper_home::Home &home)
{
    int in[2], out[2];
    // The first pipe feeds the child's standard input and the second carries its standard output
    // back.
    if (pipe(in) != 0 || pipe(out) != 0)
        return "";
    std::string java = home.root + "/jre/bin/java", cp = home.root + "/etc:" + home.root + "/lib/qvdjava.jar";
    const char *argv[] = {java.c_str(), "-cp", cp.c_str(), "com.brevandor.cm.util.MacUtilities", "-k", nullptr};
    uid_t uid;
    gid_t gid;
    if (!helper_home::helper_ids(&uid, &gid))
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child drops its copy of the write end, or its own standard input would never reach
        // end of file.
        close(in[1]);
        close(out[0]);
        // Groups go before the user: after setuid a former root process may no longer change them.
        // When the test is not run as root, the child keeps its user.
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(1);
        execv(argv[0], const_cast<char **>(argv));
        // Reached only if execv fails. _exit skips the exit handlers and the stdio buffers
        // inherited from the test process.
        _exit(1);
    }
    close(in[0]);
    // While the parent held this write end, the read loop below would never see end of file.
    close(out[1]);
    std::string input = "000010";
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return "";
    // Closing the write end gives the child end of file after its input.
    close(in[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int st;
    waitpid(pid, &st, 0);
    // Drops the first five characters of the output. Five or fewer, as when the child could not
    // run, give an empty string, which the caller treats as failure.
    return text.size() > 5 ? text.substr(5) : "";
}

TEST_F(ResRemoteShell, a_sign_on_key_starts_as_the_change_user)
{
    uid_t uid;
    gid_t gid;
    if (!helper_home::helper_ids(&uid, &gid))
        GTEST_SKIP() << "the helpers' user qvd_root does not exist (made by .ci/run)";
    helper_home::Home home(QVD_CRYPTER_PROGRAM);
    ASSERT_TRUE(home.write_private(home.root + "/etc/qvd_sso.key", std::string(32, 'z')));
    /* Keys are minted for port 0 of a router that is never called here. */
    std::ofstream(home.root + "/etc/.router.adr") << "127.0.0.1:0\n";
    accrfc_reset();
    unsetenv("QVD_NO_SSO");
    std::string key = mint(home);
    ASSERT_FALSE(key.empty());
    ASSERT_EQ(is_sso_key(key.c_str()), 1);
    // The peer accepts only "changer", so the calls below that name "someone" can succeed only by
    // signing on as the change user.
    start("changer", "change pw");
    // posts outlives a single test, so it is emptied to make the first start find no change user.
    posts.clear();
    prodadm_SetRouter(&local_posts);

    /* No change user known: 5, and the two lines on standard error. */
    testing::internal::CaptureStderr();
    EXPECT_EQ(Res_StartEngine(RES_PROTO_REXEC, HOST, "someone", key.c_str(), "echo x", nullptr), RES_COMM);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Please check " RES_PRODUCT_NAME " zvuser information\n"), std::string::npos) << err;

    // Goes through local_posts into posts, where the next start finds it.
    ASSERT_EQ(prodadm_SaveChangeUserInfo("changer", "change pw"), 1);
    std::string out = stdout_of([&] {
        EXPECT_EQ(Res_StartEngine(RES_PROTO_REXEC, HOST, "someone", key.c_str(), "echo as changer", nullptr), RES_OK);
    });
    EXPECT_EQ(out, "as changer\n");
    bool as_changer = false;
    // The peer's record shows which user it ran the command for; the output alone would not.
    for (const std::string &line : net_peers::record(peer))
        as_changer = as_changer || line == "exec|changer|" NET_SHELL_DEFAULT;
    EXPECT_TRUE(as_changer);
    /* A password that is no key gets no fallback. */
    EXPECT_EQ(Res_StartEngine(RES_PROTO_REXEC, HOST, "someone", "not a key", "echo x", nullptr), RES_COMM);
}

} // namespace
