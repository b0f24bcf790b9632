// Checks which function prints for a severity and what happens when it cannot. Each severity has a
// stack of handlers above a default that stays; hndl_chk looks up the top one and estk_flush calls
// it. Initialisation is put off until a handler is needed and is remembered per print function,
// which is why there are two recording functions with the same effect. The recorded prints and
// call counts are shared and set back before each test, and handlers left behind are popped after
// it.
#define QVD_SRC "tests/emi/hndl_test"
// Severity handlers: the defaults, pushing and popping, shared initialisation and the
// failures of initialisation and printing.
#include "emi/emi.h"
#include "emi/estk.h"
#include "emi/hndl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Holds a copy of the text, so a record can be examined after the flush has dropped the entry.
struct Printed {
    EMI_SEV sev;
    int rsv;
    std::string text;
};
std::vector<Printed> printed;
int init_calls = 0;
int close_calls = 0;

int record_print(EMI_SEV sev, int rsv, const char *text)
{
    printed.push_back({sev, rsv, text});
    return 0;
}
// Does the same as record_print but has another address, which makes it a different handler.
int other_print(EMI_SEV sev, int rsv, const char *text)
{
    return record_print(sev, rsv, text);
}
// A negative answer makes the flush write the text as an internal error.
int failing_print(EMI_SEV, int, const char *)
{
    return -1;
}
int counting_init()
{
    ++init_calls;
    return 0;
}
int failing_init()
{
    // Counted before failing, so that repeated attempts can be seen.
    ++init_calls;
    return -1;
}
int counting_close()
{
    ++close_calls;
    // A value unlike 0, so that the answer of Hndl_pop can be recognised as coming from here.
    return 17;
}

void *no_memory(size_t)
{
    return nullptr;
}

// The catalogue text of a message as the stack prints it.
std::string text_of(int msgno)
{
    // The null pointer asks emi_get for an allocation, which is freed here after the text is
    // copied.
    char *p = nullptr;
    EXPECT_NE(emi_get(&p, 0, msgno, nullptr), nullptr);
    std::string s = p != nullptr ? p : "";
    std::free(p);
    return s;
}

class HndlTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        printed.clear();
        init_calls = 0;
        close_calls = 0;
    }
    void TearDown() override
    {
        emip_set_sysalloc(nullptr);
        estk_clear(0);
        // An answer of 0 does not prove that the default is reached, since a handler without a
        // close step gives it too. So popping goes on until the answer is 0 and the default is
        // current; one more pop of a default does no harm.
        for (EMI_SEV s = EMI_FATAL; s <= EMI_MESSAGE; ++s)
            while (Hndl_pop(s) != 0 || current(s) != default_of(s)) {
            }
    }
    // The lookup also tries an initialisation that is still due, so calling this can change
    // init_calls.
    static EMI_FUNCP current(EMI_SEV sev)
    {
        EMI_FUNCP f = nullptr;
        EXPECT_EQ(hndl_chk(&f, sev), 0);
        return f;
    }
    static EMI_FUNCP default_of(EMI_SEV sev)
    {
        // Indexed by severity, so the order must follow the values from EMI_FATAL, 0, to
        // EMI_MESSAGE, 4.
        static const EMI_FUNCP dflt[] = {dflt_fatal, dflt_serious, dflt_warning, dflt_info, dflt_message};
        return dflt[sev];
    }
};

TEST_F(HndlTest, defaults_write_each_text_as_one_line_in_stack_order)
{
    std::string expected;
    for (EMI_SEV s = EMI_FATAL; s <= EMI_MESSAGE; ++s) {
        estk_push(s, QVD_SRC, __LINE__, 0, 2900 + s, nullptr);
        // Put in front, because the flush prints the newest entry first.
        expected = text_of(2900 + s) + "\n" + expected;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(estk_flush(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

TEST_F(HndlTest, each_default_writes_the_text_alone_and_answers_zero)
{
    for (EMI_SEV s = EMI_FATAL; s <= EMI_MESSAGE; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(current(s), default_of(s));
        testing::internal::CaptureStderr();
        // Severity and reserved word are chosen to differ from the function's own severity:
        // neither may show in the output.
        EXPECT_EQ(default_of(s)((s + 1) % 5, 99, "some text"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "some text\n");
    }
}

long flood_clock = 0;
// Stands in for the clock, so that ten seconds pass without waiting.
long flood_now()
{
    return flood_clock;
}

std::string copies(const std::string &line, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += line + "\n";
    return s;
}

TEST_F(HndlTest, a_flood_of_one_line_is_cut_to_a_hundred_copies_in_ten_seconds_and_the_rest_counted)
{
    hndl_set_flood_clock(flood_now);
    flood_clock = 1000;
    testing::internal::CaptureStderr();
    // Of 115 copies 100 are written and 15 counted. A line held back still answers 0.
    for (int i = 0; i < 115; i++)
        EXPECT_EQ(Hndl_log("bad message detected by parse_msg (x)"), 0);
    /* Other lines go on being written, each under its own count; the defaults share it. */
    for (int i = 0; i < 40; i++)
        Hndl_log(("line " + std::to_string(i)).c_str());
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 0, 2902, nullptr);
    estk_flush(0);
    // Nine seconds after the start the period still runs, so this copy is held back too and the
    // count becomes 16.
    flood_clock = 1009;
    Hndl_log("bad message detected by parse_msg (x)");
    std::string lines;
    for (int i = 0; i < 40; i++)
        lines += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              copies("bad message detected by parse_msg (x)", 100) + lines + text_of(2902) + "\n");
    /* Once the ten seconds are over, the next line written brings the count first; the
     * line then has a hundred copies again. */
    flood_clock = 1010;
    // The first of these 102 calls writes the count and then its line. The last two are held back
    // again.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 102; i++)
        Hndl_log("bad message detected by parse_msg (x)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "(16 more copies of this line not written: bad message detected by parse_msg (x))\n" +
                  copies("bad message detected by parse_msg (x)", 100));
    // The clock is not reset by TearDown, so it has to be done here.
    hndl_set_flood_clock(nullptr);
}

TEST_F(HndlTest, pop_of_a_default_answers_zero_and_changes_nothing)
{
    for (EMI_SEV s = EMI_FATAL; s <= EMI_MESSAGE; ++s) {
        EXPECT_EQ(Hndl_pop(s), 0);
        EXPECT_EQ(current(s), default_of(s));
    }
}

TEST_F(HndlTest, pushed_handler_prints_until_popped_and_pop_answers_the_close_result)
{
    Hndl_push(EMI_WARNING, 1, 2, record_print, nullptr, counting_close);
    EXPECT_EQ(current(EMI_WARNING), record_print);
    // The other severities keep their handlers.
    EXPECT_EQ(current(EMI_INFO), dflt_info);
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 33, 2901, nullptr);
    EXPECT_EQ(estk_flush(0), 0);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].sev, EMI_WARNING);
    EXPECT_EQ(printed[0].rsv, 33);
    EXPECT_EQ(printed[0].text, text_of(2901));

    // This 17 is the result of counting_close, passed on.
    EXPECT_EQ(Hndl_pop(EMI_WARNING), 17);
    EXPECT_EQ(close_calls, 1);
    EXPECT_EQ(current(EMI_WARNING), dflt_warning);
}

TEST_F(HndlTest, pop_restores_the_hidden_handler_not_the_default)
{
    Hndl_push(EMI_SERIOUS, 0, 0, record_print, nullptr, nullptr);
    Hndl_push(EMI_SERIOUS, 0, 0, other_print, nullptr, counting_close);
    EXPECT_EQ(current(EMI_SERIOUS), other_print);
    EXPECT_EQ(Hndl_pop(EMI_SERIOUS), 17);
    EXPECT_EQ(current(EMI_SERIOUS), record_print);
    // The handler is removed although the answer is 0, as the next line shows.
    EXPECT_EQ(Hndl_pop(EMI_SERIOUS), 0); // no close step
    EXPECT_EQ(current(EMI_SERIOUS), dflt_serious);
}

TEST_F(HndlTest, handlers_with_one_print_function_are_initialised_once)
{
    Hndl_push(EMI_SERIOUS, 0, 0, record_print, counting_init, nullptr);
    Hndl_push(EMI_WARNING, 0, 0, record_print, counting_init, nullptr);
    estk_push(EMI_SERIOUS, QVD_SRC, __LINE__, 1, 2900, nullptr);
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 2, 2901, nullptr);
    estk_push(EMI_SERIOUS, QVD_SRC, __LINE__, 3, 2902, nullptr);
    EXPECT_EQ(estk_flush(0), 0);
    // Two handlers and three entries, but one print function and so one call.
    EXPECT_EQ(init_calls, 1);
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[0].rsv, 3);
    EXPECT_EQ(printed[2].rsv, 1);

    // A handler pushed later with the same print function counts as initialised.
    Hndl_push(EMI_INFO, 0, 0, record_print, counting_init, nullptr);
    estk_push(EMI_INFO, QVD_SRC, __LINE__, 4, 2903, nullptr);
    EXPECT_EQ(estk_flush(0), 0);
    EXPECT_EQ(init_calls, 1);

    // Another print function has an initialisation of its own.
    Hndl_push(EMI_MESSAGE, 0, 0, other_print, counting_init, nullptr);
    estk_push(EMI_MESSAGE, QVD_SRC, __LINE__, 5, 2904, nullptr);
    EXPECT_EQ(estk_flush(0), 0);
    // The same initialisation function runs again, since success is remembered for the print
    // function and not for the initialisation.
    EXPECT_EQ(init_calls, 2);
}

TEST_F(HndlTest, failed_initialisation_drops_the_entries_and_the_flush_answers_minus_one)
{
    Hndl_push(EMI_WARNING, 0, 0, record_print, failing_init, nullptr);
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 1, 2900, nullptr);
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 2, 2901, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(estk_flush(0), -1);
    // One report for each entry: the second one is not printed either, but is tried afresh.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Internal error: can't initialize handler, sev = 2\n"
              "Internal error: can't initialize handler, sev = 2\n");
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(init_calls, 2); // not marked, so every print tries again
    EXPECT_EQ(estk_empty(0), 1);

    EMI_FUNCP f = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(hndl_chk(&f, EMI_WARNING), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal error: can't initialize handler, sev = 2\n");
    // The function is handed out even when the answer is -1, so callers must look at the answer
    // first.
    EXPECT_EQ(f, record_print);
}

TEST_F(HndlTest, failed_print_dumps_the_text_as_an_internal_error)
{
    Hndl_push(EMI_WARNING, 0, 0, failing_print, nullptr, nullptr);
    estk_push(EMI_WARNING, QVD_SRC, __LINE__, 0, 2911, "/a", "b", nullptr);
    estk_push(EMI_INFO, QVD_SRC, __LINE__, 0, 2900, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(estk_flush(0), -1);
    // The info entry is on top and prints normally through its default. The warning below it
    // fails, and its text follows the report, so it is not lost.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              text_of(2900) + "\n"
              "Internal error: Can't print to severity = 2, dumping to error\n"
              "Internal error: PathAddName(/a, b) failed\n");
    EXPECT_EQ(estk_empty(0), 1);
}

TEST_F(HndlTest, push_without_memory_keeps_the_current_handler)
{
    // Here each allocation fails, and the report must still come out.
    emip_set_sysalloc(no_memory);
    testing::internal::CaptureStderr();
    Hndl_push(EMI_WARNING, 0, 0, record_print, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal error: Ran out of memory\n");
    emip_set_sysalloc(nullptr);
    EXPECT_EQ(current(EMI_WARNING), dflt_warning);
}

TEST_F(HndlTest, push_of_a_null_print_function_or_a_bad_severity_stops_the_process)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Hndl_push(EMI_WARNING, 0, 0, nullptr, nullptr, nullptr),
                 "Illegal nil pointer: file src/emi/hndl, line");
    // 5 and -1 lie just outside the range 0 to 4. Handlers refuse them, while the error stack
    // accepts such entries and prints them as warnings.
    EXPECT_DEATH(Hndl_push(5, 0, 0, record_print, nullptr, nullptr), "Assertion failed: file src/emi/hndl, line");
    EXPECT_DEATH(Hndl_pop(-1), "Assertion failed: file src/emi/hndl, line");
}

} // namespace
