#define QVD_SRC "tests/prodadm/prodadm_test"
/*
 * Tests of the administrative user and of the change-user and Unix administrative
 * user information, over an in-memory message store standing in for the router.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <vector>
#include <string>

#include "emi/estk.h"
#include "peers/router_proc.h"
#include "prodadm/prodadm.h"

namespace {

/* The router's posted-message store: name -> (text, mode of the post). */
std::map<std::string, std::pair<std::string, int>> store;

// A second post under the same name replaces the text and the mode. The mode is kept so that tests
// can check what the caller asked for.
int fake_post(const char *name, const char *text, int mode)
{
    store[name] = {text, mode};
    return 1;
}
// On input *size is the room in the buffer, on output the bytes needed with the terminator. For
// "ABC" and a size of 3 it copies nothing, sets 4 and returns 0; a size of 4 succeeds. An unknown
// name or another mode returns 0 and leaves *size as it was.
int fake_get(const char *name, char *buffer, int *size, int mode)
{
    auto it = store.find(name);
    if (it == store.end() || mode != PRODADM_READ_MODE)
        return 0;
    const std::string &text = it->second.first;
    bool fits = static_cast<int>(text.size()) < *size;
    if (fits)
        memcpy(buffer, text.c_str(), text.size() + 1);
    *size = static_cast<int>(text.size()) + 1;
    return fits ? 1 : 0;
}
// Answers 1 only if the name was stored and the read mode was passed.
int fake_del(const char *name, int mode) { return store.erase(name) == 1 && mode == PRODADM_READ_MODE; }

class ProdadmStore : public ::testing::Test {
  protected:
    void SetUp() override
    {
        store.clear();
        Prodadm_router_t router = {fake_post, fake_get, fake_del};
        prodadm_SetRouter(&router);
    }
    void TearDown() override
    {
        prodadm_SetRouter(nullptr);
        estk_clear(0);
    }
};

TEST(Prodadm, admin_user_is_qvd_root_without_router)
{
    EXPECT_STREQ(prodadm_GetAdminUser(), "qvd_root");
    const char *name = nullptr;
    // A null user selects the administrative user, and any other name is handed back as given. A
    // null place for the answer is refused with EINVAL, without an entry on the error stack.
    EXPECT_EQ(prodadm_GetAdminUserName(nullptr, &name), 1);
    EXPECT_STREQ(name, "qvd_root");
    EXPECT_EQ(prodadm_GetAdminUserName("other", &name), 1);
    EXPECT_STREQ(name, "other");
    errno = 0;
    EXPECT_EQ(prodadm_GetAdminUserName(nullptr, nullptr), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(estk_empty(0), 1);
}

// The answer is 0 on success, otherwise the size needed. "qvd_root" has 8 characters and a
// terminator, so 8 bytes copy nothing and answer 9, while 9 bytes are just enough.
TEST(Prodadm, admin_info_copies_only_into_a_buffer_big_enough)
{
    struct Case {
        int size;
        int answer;
        const char *copied;
    } cases[] = {{8, 9, ""}, {9, 0, "qvd_root"}, {64, 0, "qvd_root"}};
    for (const Case &c : cases) {
        char info[64] = {};
        char qualified[64] = {};
        EXPECT_EQ(prodadm_GetAdminUserInfo(info, c.size), c.answer) << c.size;
        EXPECT_STREQ(info, c.copied) << c.size;
        EXPECT_EQ(prodadm_GetQualifiedAdminUser(qualified, c.size), c.answer) << c.size;
        EXPECT_STREQ(qualified, c.copied) << c.size;
    }
}

TEST(Prodadm, domain_and_password_refuse_a_missing_buffer)
{
    errno = 0;
    EXPECT_EQ(prodadm_GetAdminUserDomain(nullptr, 10), 0);
    EXPECT_EQ(errno, EINVAL);
    // Cleared again, so that EINVAL from the first call cannot pass for the result of the second.
    errno = 0;
    EXPECT_EQ(prodadm_GetAdminUserPassword(nullptr, 10), 0);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Prodadm, router_calls_fail_without_a_reachable_router)
{
    /* A product home without a router address file. */
    std::string home = router_proc::make_home();
    setenv("QVD_HOME", home.c_str(), 1);
    // Capture starts before the first call because the failed connection is reported on standard
    // output. That text is searched for the password too, as are the error stack entries.
    testing::internal::CaptureStdout();
    EXPECT_EQ(prodadm_SaveChangeUserInfo("u", "secret"), 0);
    for (; !estk_empty(0); estk_pop(0))
        EXPECT_EQ(std::string(estk_gettop(0)).find("secret"), std::string::npos);

    char user[128], password[128];
    int us = 128, ps = 128;
    EXPECT_EQ(prodadm_GetChangeUserInfo(user, &us, password, &ps), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(prodadm_GetChangeUserName(), nullptr);
    EXPECT_EQ(prodadm_ClearChangeUserInfo(), 0);
    EXPECT_EQ(prodadm_SaveUnixAdminUserInfo("x"), 0);
    char buf[64];
    // This function fails with -1 and succeeds with 0, unlike the change-user calls, which give 0
    // and 1.
    EXPECT_EQ(prodadm_GetUnixAdminUserInfo(buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOENT);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cannot open router address file"), std::string::npos) << out;
    EXPECT_EQ(out.find("secret"), std::string::npos);
    estk_clear(0);
}

TEST(Prodadm, change_user_travels_scrambled_through_the_router)
{
    router_proc::Router router;
    std::string home = router_proc::make_home();
    ASSERT_TRUE(router_proc::start(router, home));
    setenv("QVD_HOME", home.c_str(), 1);
    ASSERT_EQ(prodadm_SaveChangeUserInfo("jdoe", "pass word"), 1);
    EXPECT_STREQ(prodadm_GetChangeUserName(), "jdoe");
    char user[128], password[128];
    int us = 128, ps = 128;
    ASSERT_EQ(prodadm_GetChangeUserInfo(user, &us, password, &ps), 1);
    EXPECT_STREQ(password, "pass word");
    EXPECT_EQ(prodadm_ClearChangeUserInfo(), 1);
    EXPECT_EQ(prodadm_GetChangeUserName(), nullptr);
    ASSERT_EQ(prodadm_SaveUnixAdminUserInfo("dbpw"), 1);
    char buf[64];
    EXPECT_EQ(prodadm_GetUnixAdminUserInfo(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "dbpw");
    // The router is stopped before its record is read.
    router_proc::stop(router);
    /* What the router saw: the modes of each call, and no clear text. */
    std::vector<std::string> lines = router_proc::record(router);
    // An assertion, because the lines below index into the vector and must not run past its end.
    ASSERT_GE(lines.size(), 3u);
    // rfind with position 0 tests for a prefix. The 17 is the length of "change_user_info2", and
    // the last field is the mode: 3 for the post, 1 for the get.
    EXPECT_EQ(lines[0].rfind("post_message|l17,change_user_info2|", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "|a3");
    EXPECT_EQ(lines[1], "get_message|l17,change_user_info2|a1");
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find("pass word"), std::string::npos) << line;
        EXPECT_EQ(line.find("dbpw"), std::string::npos) << line;
    }
}

TEST_F(ProdadmStore, change_user_round_trips_and_reports_sizes)
{
    struct Case {
        const char *user;
        const char *password;
    };
    std::string longpw(200, 'z'); /* longer than a new configuration's scratch buffer */
    // Covers either part being empty, blanks inside and at the end of a password, and a long one.
    // Only the first blank separates user and password, so "pass with  blanks " has to come back
    // whole.
    const Case cases[] = {{"a", "b"}, {"a", ""}, {"", "p"}, {"jdoe", "pass with  blanks "}, {"x", longpw.c_str()}};
    for (const Case &c : cases) {
        ASSERT_EQ(prodadm_SaveChangeUserInfo(c.user, c.password), 1) << c.user;
        const auto &posted = store.at(PRODADM_CHANGE_USER_MSG);
        EXPECT_EQ(posted.second, PRODADM_POST_MODE);
        // User, one separator, password and terminator. For "a" and "b" that is 4 bytes, and the
        // posted text has twice as many letters, 8.
        size_t plain = strlen(c.user) + 1 + strlen(c.password) + 1;
        EXPECT_EQ(posted.first.size(), 2 * plain);
        for (char ch : posted.first)
            EXPECT_TRUE(ch >= 'A' && ch <= 'Z') << posted.first;
        // Searching for an empty password would match at once, so a character that cannot occur
        // among capital letters takes its place.
        EXPECT_EQ(posted.first.find(c.password[0] != '\0' ? c.password : "\x01"), std::string::npos);

        char user[128] = {}, password[256] = {};
        int us = sizeof user, ps = sizeof password;
        EXPECT_EQ(prodadm_GetChangeUserInfo(user, &us, password, &ps), 1);
        EXPECT_EQ(errno, 0);
        EXPECT_STREQ(user, c.user);
        EXPECT_STREQ(password, c.password);
        EXPECT_EQ(us, static_cast<int>(strlen(c.user) + 1));
        EXPECT_EQ(ps, static_cast<int>(strlen(c.password) + 1));
    }
}

TEST_F(ProdadmStore, small_buffer_copies_nothing_and_asks_for_the_size)
{
    ASSERT_EQ(prodadm_SaveChangeUserInfo("jdoe", "pw"), 1);
    // The one-byte array holds no terminator, so it is compared as a single character below.
    char user[1] = {'?'}, password[128] = {};
    int us = 1, ps = 128;
    // Preset to show that the call itself resets errno: a short buffer is told by the sizes, not
    // by an error number.
    errno = EIO;
    EXPECT_EQ(prodadm_GetChangeUserInfo(user, &us, password, &ps), 0);
    EXPECT_EQ(errno, 0);
    // Both sizes are reported with the terminator, 5 for "jdoe" and 3 for "pw". The password would
    // have fitted, yet it is not copied either: both parts are delivered or neither.
    EXPECT_EQ(us, 5);
    EXPECT_EQ(ps, 3);
    EXPECT_EQ(user[0], '?');
    EXPECT_STREQ(password, "");
}

TEST_F(ProdadmStore, empty_user_and_password_do_not_fit_and_are_not_posted)
{
    // Either part may be empty, as the round trip shows, but not both. The refusal comes before
    // the post, so the store gets no entry.
    EXPECT_EQ(prodadm_SaveChangeUserInfo("", ""), 0);
    EXPECT_EQ(store.count(PRODADM_CHANGE_USER_MSG), 0u);
}

TEST_F(ProdadmStore, clear_removes_the_change_user)
{
    ASSERT_EQ(prodadm_SaveChangeUserInfo("jdoe", "pw"), 1);
    EXPECT_STREQ(prodadm_GetChangeUserName(), "jdoe");
    EXPECT_EQ(prodadm_ClearChangeUserInfo(), 1);
    // After the clear the name is null, not an empty text, so callers can tell that no user is
    // saved.
    EXPECT_EQ(prodadm_GetChangeUserName(), nullptr);
}

TEST_F(ProdadmStore, foreign_text_without_blank_is_the_user_alone)
{
    /* The Unix text is scrambled the same way; post it under the change-user name. */
    ASSERT_EQ(prodadm_SaveUnixAdminUserInfo("solo"), 1);
    store[PRODADM_CHANGE_USER_MSG] = store.at(PRODADM_UNIX_ADMIN_MSG);
    EXPECT_STREQ(prodadm_GetChangeUserName(), "solo");
}

TEST_F(ProdadmStore, unix_admin_info_round_trips_and_missing_or_bad_text_fails)
{
    // The text is kept as one piece: it contains a blank, but is not split into user and password.
    ASSERT_EQ(prodadm_SaveUnixAdminUserInfo("DOMAIN\\qvd_root secret"), 1);
    EXPECT_EQ(store.at(PRODADM_UNIX_ADMIN_MSG).second, PRODADM_POST_MODE);
    char buf[128];
    EXPECT_EQ(prodadm_GetUnixAdminUserInfo(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "DOMAIN\\qvd_root secret");

    // Damaged text and a missing message both answer -1; errno tells them apart, EINVAL here and
    // ENOENT once the store is empty.
    store[PRODADM_UNIX_ADMIN_MSG].first = "ABC"; // odd length cannot be unscrambled
    EXPECT_EQ(prodadm_GetUnixAdminUserInfo(buf, sizeof buf), -1);
    EXPECT_EQ(errno, EINVAL);

    store.clear();
    EXPECT_EQ(prodadm_GetUnixAdminUserInfo(buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Prodadm, check_admin_user_answers_for_the_real_user_and_clears_errno)
{
    errno = EIO;
    int is_admin = prodadm_CheckAdminUser();
    EXPECT_EQ(errno, 0);
    // The answer depends on the account running the test, so a value is expected only for user id
    // 0, which does not count as the administrative user.
    if (getuid() == 0) {
        EXPECT_EQ(is_admin, 0);
    }
}

} // namespace
