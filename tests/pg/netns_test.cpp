/*
 * netns_test.cpp - the machines of peers/netns.h: machines reach one another over the
 * test's bridge and nothing else reaches them; each sees its own /etc files; and what a
 * network made is gone after it, also after a test that fails halfway and after a test
 * process that was killed.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "peers/engine_proc.h"
#include "peers/netns.h"

namespace {

/* A TCP socket listening on the address (port 0: one the kernel chooses); -1 on failure. */
int listen_on(const std::string &address, int &port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    socklen_t n = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

/* Whether a connection to the address is accepted within a second. */
bool reaches(const std::string &address, int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    bool ok = false;
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        ok = poll(&p, 1, 1000) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    close(s);
    return ok;
}

class Netns : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string reason = netns::skip_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }
};

TEST_F(Netns, machines_reach_each_other_over_the_bridge_and_nothing_else_reaches_them)
{
    netns::Network net;
    ASSERT_TRUE(net.ok()) << net.why();
    const netns::Machine &a = net.add("a");
    const netns::Machine &b = net.add("b");
    ASSERT_FALSE(a.address.empty()) << net.why();
    ASSERT_FALSE(b.address.empty()) << net.why();
    EXPECT_NE(a.address, b.address);

    int port = 0, listener;
    {
        netns::Inside in(b);
        ASSERT_TRUE(in.ok());
        listener = listen_on(b.address, port);
    }
    ASSERT_GE(listener, 0);
    {
        netns::Inside in(a);
        ASSERT_TRUE(in.ok());
        EXPECT_TRUE(reaches(b.address, port)) << "a machine reaches another over the bridge";
    }
    EXPECT_FALSE(reaches(b.address, port)) << "the test's own machine has no way onto the bridge";
    /* A machine's loopback is its own. */
    int lport = 0, local;
    {
        netns::Inside in(a);
        local = listen_on("127.0.0.1", lport);
        EXPECT_TRUE(reaches("127.0.0.1", lport));
    }
    ASSERT_GE(local, 0);
    {
        netns::Inside in(b);
        EXPECT_FALSE(reaches("127.0.0.1", lport));
    }
    close(listener);
    close(local);
}

TEST_F(Netns, a_machine_runs_programs_with_its_own_etc_files)
{
    netns::Network net;
    ASSERT_TRUE(net.ok()) << net.why();
    const netns::Machine &a = net.add("a");
    const netns::Machine &b = net.add("b");
    ASSERT_FALSE(b.address.empty()) << net.why();
    ASSERT_TRUE(net.etc_file(a, "hosts", "127.0.0.1 localhost\n" + b.address + " db.qvd.test\n"));
    char tmpl[] = "/tmp/qvd_netns_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    /* getent reads the machine's hosts file; the program's process id is the one start gave. */
    int status = net.run(a, {"/usr/bin/getent", "hosts", "db.qvd.test"}, {}, dir + "/out", dir + "/err", 10);
    EXPECT_EQ(status, 0) << engine_proc::slurp(dir + "/err");
    EXPECT_NE(engine_proc::slurp(dir + "/out").find(b.address), std::string::npos) << engine_proc::slurp(dir + "/out");
    EXPECT_NE(net.run(b, {"/usr/bin/getent", "hosts", "db.qvd.test"}, {}, dir + "/out", dir + "/err", 10), 0)
        << "another machine keeps the common /etc/hosts";
    /* What a machine still runs at the end is killed with it. */
    engine_proc::Child sleeper = net.start(a, {"/bin/sleep", "60"}, {}, "/dev/null", "/dev/null");
    ASSERT_GT(sleeper.pid, 0);
    net.remove();
    EXPECT_NE(kill(sleeper.pid, 0), 0) << "a program left running on a removed machine";
    std::filesystem::remove_all(dir);
}

/* A test body that stops at a failed assertion: the network goes with the scope. */
void stops_halfway(std::string &ns)
{
    netns::Network net;
    const netns::Machine &a = net.add("a");
    if (!net.etc_file(a, "hosts", "127.0.0.1 localhost\n"))
        return;
    ns = a.ns;
    EXPECT_EQ(net.present().size(), 2u) << "the hub and the machine";
    EXPECT_TRUE(std::filesystem::exists(std::string(netns::ETC_NETNS) + "/" + a.ns));
    return; /* where an ASSERT would return */
}

TEST_F(Netns, everything_a_network_made_is_removed_also_after_a_failed_test_or_a_killed_process)
{
    const std::string mine = "qvd" + std::to_string(getpid()) + "_";
    std::string ns;
    stops_halfway(ns);
    ASSERT_FALSE(ns.empty());
    EXPECT_TRUE(netns::Network::namespaces_with(mine).empty());
    EXPECT_FALSE(std::filesystem::exists(std::string(netns::ETC_NETNS) + "/" + ns));

    /* A test process killed before its end leaves its network; the next network made
     * removes it. */
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        netns::Network left;
        left.add("a");
        left.etc_file(left.add("b"), "hosts", "127.0.0.1 localhost\n");
        _exit(left.ok() ? 0 : 1);
    }
    /* The child's network is made, then the child ends without its destructor (_exit). */
    int status = 0;
    waitpid(child, &status, 0);
    const std::string theirs = "qvd" + std::to_string(child) + "_";
    ASSERT_EQ(netns::Network::namespaces_with(theirs).size(), 3u);
    {
        netns::Network next;
        ASSERT_TRUE(next.ok()) << next.why();
        EXPECT_TRUE(netns::Network::namespaces_with(theirs).empty());
        EXPECT_FALSE(std::filesystem::exists(std::string(netns::ETC_NETNS) + "/" + theirs + "b"));
    }
    EXPECT_TRUE(netns::Network::namespaces_with(mine).empty());
}

} // namespace
