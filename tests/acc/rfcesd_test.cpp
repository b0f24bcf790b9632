#define QVD_SRC "tests/acc/rfcesd_test"
/* The engine log: a private file, appended to, never reached through a link. */
#include "acc/rfcesd.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "emi/estk.h"

namespace {

class EngineLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/englogXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        old_umask_ = umask(0);
    }
    void TearDown() override
    {
        umask(old_umask_);
        unsetenv(ESD_LOG_ENV);
        std::string cmd = "rm -rf " + dir_;
        ASSERT_EQ(system(cmd.c_str()), 0);
        estk_clear(0);
    }
    std::string dir_;
    mode_t old_umask_ = 0;
};

TEST_F(EngineLog, named_log_is_created_private_and_appended_to)
{
    std::string log = dir_ + "/eng.log";
    setenv(ESD_LOG_ENV, log.c_str(), 1);
    char path[1024];
    for (const char *line : {"one\n", "two\n"}) {
        int fd = esd_open_log(path, sizeof path);
        ASSERT_GE(fd, 0);
        EXPECT_STREQ(path, log.c_str());
        EXPECT_EQ(write(fd, line, 4), 4);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u); // even with umask 0
    EXPECT_EQ(st.st_size, 8);
}

TEST_F(EngineLog, symbolic_link_is_refused_and_its_target_untouched)
{
    std::string target = dir_ + "/target";
    std::string link = dir_ + "/eng.log";
    ASSERT_EQ(close(open(target.c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    setenv(ESD_LOG_ENV, link.c_str(), 1);
    char path[1024];
    EXPECT_EQ(esd_open_log(path, sizeof path), -1);
    EXPECT_EQ(estk_top(0), 6553);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(EngineLog, missing_directory_fails_with_the_open_message)
{
    std::string log = dir_ + "/no/such/eng.log";
    setenv(ESD_LOG_ENV, log.c_str(), 1);
    char path[1024];
    EXPECT_EQ(esd_open_log(path, sizeof path), -1);
    EXPECT_EQ(estk_top(0), 6553);
}

} // namespace
