#define QVD_SRC "tests/emi/qvd_emi_test"
// The qvd_emi tool, run as a separate program: what it prints and its exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <ostream>
#include <string>

namespace {

struct ToolRun {
    std::string output; // standard output and standard error together
    int status;
};

ToolRun run_tool(const std::string &env, const std::string &args)
{
    // FILELINE is unset unless a case sets it, whatever the test's own environment holds.
    std::string cmd = "env -u FILELINE " + env + " '" QVD_EMI_BIN "' " + args + " 2>&1";
    ToolRun run{"", -1};
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return run;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        run.output.append(buf, n);
    int rc = pclose(p);
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return run;
}

struct ToolCase {
    const char *name;
    const char *env;
    const char *args;
    const char *output; // a regular expression for the whole output
    int status;
};

// Test names and failure reports show the case's name, not its bytes.
void PrintTo(const ToolCase &c, std::ostream *os)
{
    *os << c.name;
}

const ToolCase tool_cases[] = {
    {"prints_the_message_with_its_arguments", "", "2911 /a b", "PathAddName\\(/a, b\\) failed\n", 0},
    {"fileline_prefixes_the_file_and_line_of_the_push", "FILELINE=1", "2911 /a b",
     "src/emi/qvd_emi\\([0-9]+\\): PathAddName\\(/a, b\\) failed\n", 0},
    {"missing_argument_is_marked", "", "2911 /a", "PathAddName\\(/a, <ARG TOOBIG>\\) failed\n", 0},
    {"unknown_number_is_an_internal_error", "", "400",
     "Internal error: Couldn't find message #400 in DB\n", 1},
    {"no_number_is_a_usage_error", "", "", "usage: qvd_emi NUMBER \\[ARG \\.\\.\\.\\].*\n", 2},
    {"number_with_trailing_text_is_a_usage_error", "", "29x", "usage: qvd_emi .*\n", 2},
    {"too_many_arguments_is_a_usage_error", "",
     "2911 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26", "usage: qvd_emi .*\n", 2},
};

class QvdEmiTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(QvdEmiTool, prints_and_exits_as_expected)
{
    const ToolCase &c = GetParam();
    ToolRun run = run_tool(c.env, c.args);
    EXPECT_TRUE(std::regex_match(run.output, std::regex(c.output))) << run.output;
    EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Runs, QvdEmiTool, ::testing::ValuesIn(tool_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
