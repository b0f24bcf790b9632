/*
 * fresh_process.h - a test of what a process does on first use (a variable read once, a
 * table built at the first call, a counter from one) runs in a process of its own.
 * QVD_FRESH_PROCESS() at the top of such a test runs it again in a new process of the
 * same program and ends it with that process's verdict, unless this run is the test
 * alone (as ctest runs each test) or is that new process already. A test program run
 * whole, in any order, then gives every such test the fresh process it needs.
 */
#ifndef QVD_TESTS_FRESH_PROCESS_H
#define QVD_TESTS_FRESH_PROCESS_H

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qvd_test {

/* true: the test goes on in this process; false: it ran in a new one, whose verdict is
 * recorded here. */
inline bool fresh_process_here()
{
    const ::testing::UnitTest *unit = ::testing::UnitTest::GetInstance();
    const ::testing::TestInfo *info = unit->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const char *marker = getenv("QVD_FRESH_TEST");
    if ((marker != nullptr && name == marker) || unit->test_to_run_count() == 1)
        return true;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QVD_FRESH_TEST", name.c_str(), 1);
        std::string filter = "--gtest_filter=" + name;
        execl("/proc/self/exe", "fresh_process", filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    EXPECT_GT(pid, 0) << "cannot start a process for " << name;
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ", run in a process of its own";
    }
    return false;
}

} // namespace qvd_test

#define QVD_FRESH_PROCESS()                                                                                            \
    do {                                                                                                               \
        if (!qvd_test::fresh_process_here())                                                                           \
            return;                                                                                                    \
    } while (0)

#endif
