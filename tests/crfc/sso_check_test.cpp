#define QVD_SRC "tests/crfc/sso_check_test"
/* The single-sign-on check against the stand-in helper: keys minted for the router's
 * port are valid while young; expired, forged, foreign and empty keys are not; the
 * switch that turns the check off; a child that hangs or ends early. */
#include "crfc/sso_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "peers/helper_home.h"

namespace {

std::string frame(const std::string &b)
{
    char head[8];
    snprintf(head, sizeof head, "%05d", static_cast<int>(b.size()));
    return head + b;
}

class SsoCheck : public ::testing::Test {
  protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_DFL);
        unsetenv(SSO_NO_SSO_ENV);
        unsetenv("QVD_CRYPTER_FAULT");
        ASSERT_TRUE(home.write_private(home.root + "/etc/qvd_sso.key", std::string(32, 'z')));
    }
    /* A key the router side of the helper mints for port, issued age_ms ago. */
    std::string mint(const std::string &port, long long age_ms)
    {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        std::string java = home.root + "/jre/bin/java", cp = home.root + "/etc:" + home.root + "/lib/qvdjava.jar";
        const char *argv[] = {java.c_str(), "-cp", cp.c_str(), "com.brevandor.cm.util.MacUtilities", "-k", nullptr};
        /* As the user the engine's helpers run as, who alone may read the secret. */
        uid_t uid;
        gid_t gid;
        EXPECT_TRUE(helper_home::helper_ids(&uid, &gid));
        pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(1);
            execv(argv[0], const_cast<char **>(argv));
            _exit(1);
        }
        close(in[0]);
        close(out[1]);
        std::string input = frame(port) + frame(std::to_string(age_ms));
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(in[1]);
        std::string text;
        char buf[512];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        close(out[0]);
        int st;
        waitpid(pid, &st, 0);
        return text.size() > 5 ? text.substr(5) : "";
    }

    helper_home::Home home{QVD_CRYPTER_PROGRAM};
};

TEST_F(SsoCheck, keys_are_valid_while_young_and_for_this_router_only)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    /* This program has no router address: the port sent is 0. */
    ASSERT_STREQ(get_router_port(), "0");
    std::string good = mint("0", 0);
    ASSERT_FALSE(good.empty());
    std::string forged = good;
    forged.back() = forged.back() == '0' ? '1' : '0';
    struct Case {
        const char *label;
        std::string key;
        int valid;
    };
    const Case cases[] = {
        {"fresh", good, 1},
        {"four minutes old", mint("0", 240000), 1},
        {"older than five minutes", mint("0", 301000), 0},
        {"issued far ahead", mint("0", -3600000), 0},
        {"another router's", mint("4711", 0), 0},
        {"signature changed", forged, 0},
        {"no key", "", 0},
        {"not a key", "just text", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_sso_key(c.key.c_str()), c.valid) << c.label;
}

TEST_F(SsoCheck, keys_are_bound_to_the_port_of_the_router_address)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    std::ofstream(home.root + "/etc/.router.adr") << "127.0.0.1:4711 more words\n";
    ASSERT_STREQ(get_router_port(), "4711");
    EXPECT_EQ(is_sso_key(mint("4711", 0).c_str()), 1);
    EXPECT_EQ(is_sso_key(mint("0", 0).c_str()), 0);
}

TEST_F(SsoCheck, the_check_is_off_with_the_switch_set_to_any_value)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    std::string good = mint("0", 0);
    for (const char *value : {"", "1"}) {
        setenv(SSO_NO_SSO_ENV, value, 1);
        EXPECT_EQ(is_sso_key(good.c_str()), 0) << "'" << value << "'";
    }
}

TEST_F(SsoCheck, frames_go_out_as_five_digits_and_the_bytes)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write_message(p[1], "0"), 1);
    ASSERT_EQ(write_message(p[1], ""), 1);
    close(p[1]);
    char buf[32] = {0};
    ASSERT_EQ(read(p[0], buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "00001000000");
    close(p[0]);
    /* A reader that has gone: an ordinary failure, not SIGPIPE. */
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    EXPECT_EQ(write_message(p[1], "key"), 0);
    close(p[1]);
}

TEST_F(SsoCheck, a_child_that_hangs_or_ends_early_gives_an_invalid_key)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    std::string good = mint("0", 0);
    sso_set_wait_ms(200, 400);
    for (const char *fault : {"hang", "die"}) {
        setenv("QVD_CRYPTER_FAULT", fault, 1);
        EXPECT_EQ(is_sso_key(good.c_str()), 0) << fault;
    }
    unsetenv("QVD_CRYPTER_FAULT");
    sso_set_wait_ms(0, 0);
    EXPECT_EQ(is_sso_key(good.c_str()), 1);
    /* A key too long for a frame never reaches the child. */
    EXPECT_EQ(is_sso_key(std::string(100000, 'k').c_str()), 0);
}

} // namespace
