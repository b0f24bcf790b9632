// Checks how a message number and its arguments become finished text, from the single steps up to
// emi_get. Arguments reach the scanner as a linked list, while the size estimate takes a plain
// array; the scan cases feed both from one ArgList and compare the results. The allocation hook,
// the FILELINE variable and the recorded location are shared by the whole process. The fixture
// resets the first two after each test, but the location stays, so a test that depends on it
// records its own first.
#define QVD_SRC "tests/emi/emip_test"
// Message texts: catalogue lookup, placeholders and escapes, the location prefix, the
// internal-error line and emi_get.
#include "emi/emi.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Has to stay absent from the catalogue: emip_db must answer null for it and the report quotes it
// as #400.
constexpr int MSG_MISSING = 400;

int alloc_countdown = 0;
void *failing_alloc(size_t size)
{
    // One allocation fails per countdown: from 2 the counter goes 1, 0, -1, so the second call
    // gets null and later calls go through to malloc.
    if (--alloc_countdown == 0)
        return nullptr;
    return std::malloc(size);
}

class EmipTest : public ::testing::Test {
  protected:
    void TearDown() override
    {
        // The hook and the variable outlive the fixture object and would otherwise reach the next
        // test.
        emip_set_sysalloc(nullptr);
        unsetenv("FILELINE");
    }
    // n counts from 1, starting with the first allocation after this call.
    static void fail_allocation(int n)
    {
        alloc_countdown = n;
        emip_set_sysalloc(failing_alloc);
    }
    static void locate(const char *file, int line)
    {
        // The copy has no length check, so file must fit the shared name buffer with its
        // terminator.
        std::strcpy(emip_fnp(), file);
        *emip_lnp() = line;
    }
};

// An argument list held by the test, so that a case can give any number of arguments.
struct ArgList {
    // The nodes point into texts_, the object's own copies. The list therefore lasts as long as
    // this object, and a copied ArgList would still point into the first one.
    explicit ArgList(const std::vector<std::string> &texts) : texts_(texts), nodes_(texts.size())
    {
        for (size_t i = 0; i < nodes_.size(); ++i) {
            nodes_[i].text = texts_[i].data();
            // With two texts, node 0 leads to node 1 and node 1 ends the list.
            nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
        }
    }
    const EmiArg *head() const { return nodes_.empty() ? nullptr : &nodes_[0]; }
    std::vector<const char *> argv() const
    {
        std::vector<const char *> v;
        for (const std::string &t : texts_)
            v.push_back(t.c_str());
        return v;
    }

  private:
    std::vector<std::string> texts_;
    std::vector<EmiArg> nodes_;
};

// Gives emip_psplit the va_list it takes. The value of first is ignored; va_start needs a named
// parameter. The arguments must end with a null pointer.
EmiArg *split(int first, ...)
{
    va_list ap;
    va_start(ap, first);
    EmiArg *list = emip_psplit(&ap);
    va_end(ap);
    return list;
}

std::vector<std::string> numbered(int n)
{
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i)
        v.push_back("a" + std::to_string(i));
    return v;
}

// ---------------------------------------------------------------------------------

struct ScanCase {
    const char *text;
    std::vector<std::string> args;
    const char *expected;
};

// A placeholder is a percent sign, then optional blank or sign, then digits. Zero or no digits
// gives BAD ARG, a negative number NEG ARG, a number without an argument ARG TOOBIG. Scanning goes
// on right after the bad part: in "%%1" the first percent sign has no number and becomes the
// marker, then %1 becomes x. A backslash takes the next character literally and disappears itself,
// also at the end of the text. All digits are read before the lookup, so %12 is argument 12 and
// not argument 1 followed by a 2.
const ScanCase scan_cases[] = {
    {"PathAddName(%1, %2) failed", {"/a", "b"}, "PathAddName(/a, b) failed"},
    {"PathAddName(%1, %2) failed", {"/a"}, "PathAddName(/a, <ARG TOOBIG>) failed"},
    {"%2,%1:%2", {"x", "y"}, "y,x:y"},
    {"no placeholders", {"unused"}, "no placeholders"},
    {"[%0]", {"x"}, "[<BAD ARG>]"},
    {"[%x]", {"x"}, "[<BAD ARG>x]"},
    {"[%]", {}, "[<BAD ARG>]"},
    {"100%", {}, "100<BAD ARG>"},
    {"[%-1]", {"x"}, "[<NEG ARG>]"},
    {"[% 1][%+1]", {"x"}, "[x][x]"},
    {"%%1", {"x"}, "<BAD ARG>x"},
    {"\\%1", {"x"}, "%1"},
    {"a\\\\b", {}, "a\\b"},
    {"\\\\%1", {"x"}, "\\x"},
    {"ends in \\", {}, "ends in "},
    {"tab\there", {}, "tab\there"},
    {"%12|%25", numbered(30), "a12|a25"},
    {"%26", numbered(30), "<ARG TOOBIG>"},
    {"%99999999999999999999999", {"x"}, "<ARG TOOBIG>"},
    {"%-99999999999999999999999", {"x"}, "<NEG ARG>"},
    {"", {}, ""},
};

TEST_F(EmipTest, poscan_fills_placeholders_and_honours_escapes)
{
    for (const ScanCase &c : scan_cases) {
        SCOPED_TRACE(c.text);
        ArgList args(c.args);
        char *out = emip_poscan(c.text, args.head());
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.expected);
        std::vector<const char *> argv = args.argv();
        // 25 is the highest argument the scanner fills in: out of thirty, %25 gives a25 but %26
        // gives the marker.
        int argc = argv.size() > 25 ? 25 : static_cast<int>(argv.size());
        // The estimate may exceed the text but must not fall short of it. It leaves out the
        // terminator.
        EXPECT_GE(emip_spsize(c.text, argc, argv.data()), std::strlen(out));
        std::free(out);
    }
}

TEST_F(EmipTest, spsize_counts_characters_arguments_and_thirteen_per_missing_argument)
{
    const char *xyz[] = {"xyz"};
    // "ab%1" needs 2 + 3 = 5 characters. The longest marker, <ARG TOOBIG>, has 12, so 13 is enough
    // for each of them. An escaping backslash is not counted, which leaves 2 for the escaped case.
    struct {
        const char *text;
        int argc;
        size_t size;
    } cases[] = {
        {"ab%1", 1, 5}, {"%3", 1, 13}, {"%0", 1, 13}, {"%-2", 1, 13}, {"\\%1", 1, 2}, {"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(emip_spsize(c.text, c.argc, xyz), c.size);
    }
}

TEST_F(EmipTest, location_prefix_is_there_only_while_fileline_is_set)
{
    locate("src/acc/exec", 120);
    char *plain = emip_poscan("x", nullptr);
    // The location was recorded before the variable was set, so the prefix depends on the variable
    // at the time of the scan.
    setenv("FILELINE", "yes", 1);
    char *located = emip_poscan("x", nullptr);
    char buf[300];
    EXPECT_EQ(emip_getenv(buf), static_cast<int>(std::strlen("src/acc/exec(120): ")));
    EXPECT_STREQ(buf, "src/acc/exec(120): ");
    // Clears the file name but keeps the line, hence "(120): x" below.
    emip_resetfn();
    char *reset = emip_poscan("x", nullptr);
    EXPECT_STREQ(plain, "x");
    EXPECT_STREQ(located, "src/acc/exec(120): x");
    EXPECT_STREQ(reset, "(120): x");
    EXPECT_EQ(emip_ln(), 120);
    std::free(plain);
    std::free(located);
    std::free(reset);
}

TEST_F(EmipTest, db_turns_backslash_n_into_line_breaks)
{
    char *text = emip_db(2906);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Unable to set user ID to 'qvd_root':\n set-user-id bit not set on engine executable");
    std::free(text);
}

TEST_F(EmipTest, db_answers_null_for_numbers_not_in_the_catalogue)
{
    for (int n : {MSG_MISSING, 0, -1, 99999999}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(emip_db(n), nullptr);
    }
}

TEST_F(EmipTest, db_stops_the_process_when_its_buffer_cannot_be_had)
{
    // This style runs the statement in a freshly started process, so the failing hook never gets
    // installed in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            fail_allocation(1);
            emip_db(2900);
        },
        "Assertion failed: file src/emi/emip, line");
}

TEST_F(EmipTest, psplit_copies_up_to_the_null_pointer)
{
    EXPECT_EQ(split(0, nullptr), nullptr);
    char a[] = "one";
    // The null pointer ends the list, so "never" is not reached.
    EmiArg *list = split(0, a, "two", nullptr, "never", nullptr);
    // Changing the source after the split shows that the list holds its own copy.
    a[0] = 'X';
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->text, "one");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->text, "two");
    EXPECT_EQ(list->next->next, nullptr);
    EXPECT_EQ(emip_pclean(list), 1);
    EXPECT_EQ(emip_pclean(nullptr), 1);
}

TEST_F(EmipTest, psplit_out_of_memory_keeps_the_arguments_copied_so_far)
{
    // Each argument takes one allocation. In the first case the second allocation would succeed,
    // yet the list is empty: copying ends at the first failure.
    struct {
        int failing;
        size_t kept;
    } cases[] = {{1, 0}, {2, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        fail_allocation(c.failing);
        testing::internal::CaptureStderr();
        EmiArg *list = split(0, "one", "two", nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal error: Ran out of memory\n");
        emip_set_sysalloc(nullptr);
        size_t n = 0;
        for (EmiArg *a = list; a != nullptr; a = a->next)
            ++n;
        EXPECT_EQ(n, c.kept);
        emip_pclean(list);
    }
}

TEST_F(EmipTest, internal_error_line_goes_to_standard_error)
{
    std::string long_text(3000, 'L');
    struct {
        bool fileline;
        std::string text;
        std::string line;
    } cases[] = {
        {false, "boom", "Internal error: boom\n"},
        {true, "boom", "src/acc/exec(120): Internal error: boom\n"},
        {false, long_text, "Internal error: " + long_text + "\n"},
    };
    locate("src/acc/exec", 120);
    for (const auto &c : cases) {
        if (c.fileline)
            setenv("FILELINE", "1", 1);
        else
            unsetenv("FILELINE");
        // Capturing starts anew in each round, so that a line is compared without those before it.
        testing::internal::CaptureStderr();
        emip_error(c.text.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST_F(EmipTest, internal_error_without_memory_still_writes_the_whole_line)
{
    std::string long_text(3000, 'L');
    fail_allocation(1);
    testing::internal::CaptureStderr();
    emip_error(long_text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal error: " + long_text + "\n");
}

TEST_F(EmipTest, perror_writes_the_text_and_a_line_break)
{
    testing::internal::CaptureStderr();
    emip_perror("plain");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain\n");
}

// ---------------------------------------------------------------------------------
// emi_get. Message 2911 is "PathAddName(%1, %2) failed"; with "abcd" and "wxyz" it is
// 30 characters long.

TEST_F(EmipTest, emi_get_into_a_buffer_copies_at_most_len_characters)
{
    // len leaves out the terminator: 30 already holds the whole text but fills 31 bytes. Zero and
    // negative lengths still write the terminator.
    struct {
        int len;
        const char *expected;
    } cases[] = {
        {100, "PathAddName(abcd, wxyz) failed"},
        {31, "PathAddName(abcd, wxyz) failed"},
        {30, "PathAddName(abcd, wxyz) failed"},
        {10, "PathAddNam"},
        {0, ""},
        {-5, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        char buf[128];
        // The filler makes a missing terminator show up in the comparison.
        std::memset(buf, '#', sizeof buf);
        char *p = buf;
        EXPECT_EQ(emi_get(&p, c.len, 2911, "abcd", "wxyz", nullptr), &p);
        EXPECT_EQ(p, buf);
        EXPECT_STREQ(buf, c.expected);
    }
}

TEST_F(EmipTest, emi_get_without_buffer_hands_over_an_allocation)
{
    char *p = nullptr;
    ASSERT_EQ(emi_get(&p, 0, 2911, "/a", nullptr), &p);
    EXPECT_STREQ(p, "PathAddName(/a, <ARG TOOBIG>) failed");
    std::free(p);

    // A pointer that is not null would be taken as the caller's buffer, so it must be cleared
    // after the free.
    p = nullptr;
    ASSERT_EQ(EMI_GET(&p, 0, 2911, 7, 80000), &p);
    EXPECT_STREQ(p, "PathAddName(7, 80000) failed");
    std::free(p);

    p = nullptr;
    ASSERT_EQ(EMI_GET(&p, 0, 2906), &p);
    EXPECT_NE(std::strchr(p, '\n'), nullptr);
    EXPECT_EQ(std::string(std::strchr(p, '\n') + 1).rfind(" ", 0), 0u); // second line starts with a blank
    std::free(p);
}

TEST_F(EmipTest, emi_get_uses_the_location_recorded_last)
{
    setenv("FILELINE", "1", 1);
    // EMI_GET does not record its own place, so this location is the one in the prefix.
    locate("src/util/mtx", 42);
    char *p = nullptr;
    ASSERT_NE(EMI_GET(&p, 0, 2911, "/a", "b"), nullptr);
    EXPECT_STREQ(p, "src/util/mtx(42): PathAddName(/a, b) failed");
    std::free(p);
}

TEST_F(EmipTest, emi_get_of_a_missing_number_reports_and_answers_null)
{
    char *p = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(emi_get(&p, 0, MSG_MISSING, "x", nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal error: Couldn't find message #400 in DB\n");
    EXPECT_EQ(p, nullptr);
}

} // namespace
