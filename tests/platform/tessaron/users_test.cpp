// Tests of the server's user file and its identity rule.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "users.h"

namespace {

// Runs adding, checking and removing users against a users file in a temporary directory made
// fresh for each test. SetUp leads the code under test there through environment variables, so the
// variables must be set before add or check is first called. The tests write through add, or
// straight into the file, and then judge the result by return codes from check or by the text that
// content reads back.
class UsersTest : public ::testing::Test {
 protected:
  std::string dir, file;
  void SetUp() override {
    char tmpl[] = "/tmp/tsr_users_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = dir + "/users";
    // A value inherited from the shell would otherwise reach the code under test, while the tests
    // expect the file inside TESSARON_DATA.
    unsetenv("TESSARON_USERS");
    // The hash test expects this same number in the third field of a line, so the two change
    // together.
    setenv("TESSARON_USER_ITERATIONS", "10000", 1);
    setenv("TESSARON_DATA", dir.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void add(const char *name, const char *pw) {
    char err[256];
    ASSERT_EQ(Tsr_user_add(name, (const uint8_t *)pw, strlen(pw), err, sizeof err), 0) << err;
  }
  static int check(const char *name, const char *pw, int loopback) {
    // A null password and an empty one both have length 0; only the pointer tells them apart.
    return Tsr_user_check(name, (const uint8_t *)pw, pw ? strlen(pw) : 0, loopback);
  }
  std::string content() {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(UsersTest, identity_rule) {
  add("alice", "s3cret word");
  struct Case {
    const char *user, *password;
    int loopback, want;
  } cases[] = {
      {"alice", "s3cret word", 1, 0},
      {"alice", "s3cret word", 0, 0},       // a password is checked from anywhere
      {"alice", "s3cret wore", 1, -952},
      {"alice", "s3cret word ", 1, -952},
      {"alice", nullptr, 1, -952},          // a user of the file must give its password
      {"root", nullptr, 1, 0},              // a machine user without a password: loopback only
      {"root", nullptr, 0, -956},
      {"root", "anything", 1, -952},        // never checked against the shadow file
      {"no_such_user_qvd", nullptr, 1, -951},
      {"", nullptr, 1, -951},
  };
  for (const Case &c : cases)
    EXPECT_EQ(check(c.user, c.password, c.loopback), c.want) << c.user << " " << (c.password ? c.password : "-");
}

TEST_F(UsersTest, the_file_holds_salted_hashes_only_and_is_private) {
  add("alice", "pw-one");
  add("bob", "pw-one");
  add("alice", "pw-two");  // replaces alice
  std::string text = content();
  // All the passwords used here begin with "pw-", so one search covers the replaced one too.
  EXPECT_EQ(text.find("pw-"), std::string::npos);
  std::istringstream lines(text);
  std::string line, alice_salt, bob_salt;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    // NAME:pbkdf2-sha256:ITERATIONS:32 hex digits:64 hex digits
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, ':');) f.push_back(x);
    ASSERT_EQ(f.size(), 5u) << line;
    EXPECT_EQ(f[1], "pbkdf2-sha256");
    EXPECT_EQ(f[2], "10000");
    EXPECT_EQ(f[3].size(), 32u);
    EXPECT_EQ(f[4].size(), 64u);
    (f[0] == "alice" ? alice_salt : bob_salt) = f[3];
  }
  // Three adds leave two lines, because the second alice takes the place of the first.
  EXPECT_EQ(n, 2);
  // The salts are compared, not the hashes: alice ends with another password than bob, so
  // differing hashes would prove nothing about salting.
  EXPECT_NE(alice_salt, bob_salt);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(check("alice", "pw-one", 1), -952);
  EXPECT_EQ(check("alice", "pw-two", 1), 0);
  EXPECT_EQ(check("bob", "pw-one", 1), 0);

  char err[256];
  EXPECT_EQ(Tsr_user_remove("alice", err, sizeof err), 0);
  // Removing a name that is already gone gives 1, distinct from the 0 of a real removal.
  EXPECT_EQ(Tsr_user_remove("alice", err, sizeof err), 1);
  EXPECT_EQ(check("bob", "pw-one", 1), 0);
}

TEST_F(UsersTest, bad_lines_are_skipped_and_an_unreadable_file_admits_nobody) {
  add("alice", "pw");
  {
    // Appending keeps alice's good line ahead of the bad ones, which have non-hex fields, too few
    // fields, and 5000 characters without a colon.
    std::ofstream out(file, std::ios::app);
    out << "mallory:pbkdf2-sha256:1:zz:zz\n"
        << "eve:plain:secret\n"
        << std::string(5000, 'x') << "\n";
  }
  EXPECT_EQ(check("alice", "pw", 1), 0);
  EXPECT_EQ(check("eve", "secret", 1), -951);
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // a file that cannot be read as one
  // With a readable file the same call gives 0 in identity_rule.
  EXPECT_EQ(check("root", nullptr, 1), -952);
}

TEST_F(UsersTest, names_and_passwords_are_bounded) {
  char err[256];
  // A colon separates the fields of a line, so a name holding one would shift those after it.
  EXPECT_EQ(Tsr_user_add("a:b", (const uint8_t *)"x", 1, err, sizeof err), -1);
  EXPECT_EQ(Tsr_user_add("a b", (const uint8_t *)"x", 1, err, sizeof err), -1);
  EXPECT_EQ(Tsr_user_add(std::string(129, 'a').c_str(), (const uint8_t *)"x", 1, err, sizeof err), -1);
  EXPECT_EQ(Tsr_user_add("alice", (const uint8_t *)"", 0, err, sizeof err), -1);
  std::string big(TSR_USER_MAXPASSWORD + 1, 'p');
  EXPECT_EQ(Tsr_user_add("alice", (const uint8_t *)big.data(), big.size(), err, sizeof err), -1);
  // Refused adds must not even create the file.
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
