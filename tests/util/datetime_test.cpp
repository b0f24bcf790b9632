// Tests of the date and time parser and its test driver. Every test pins the zone
// (TZ) and the C locale; expected times were worked out with date(1) -u.
#define QVD_SRC "tests/util/datetime_test"
#include "util/datetime.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr const char *UTC = "UTC";
// US Eastern with the rules of 2005 (first Sunday of April to last Sunday of October).
constexpr const char *EASTERN = "EST5EDT,M4.1.0,M10.5.0";
// Central Europe: summer time from 02:00 on the last Sunday of March.
constexpr const char *CENTRAL_EU = "CET-1CEST,M3.5.0,M10.5.0/3";

constexpr int OK = 0; // expected errno of a successful grammar parse

// One text and its expected outcome. Since -1 is also the real time one second before 1970, a
// failure is marked by want being -1 together with an err other than OK; -1 with OK stands for
// that real time.
struct Case {
    const char *text;
    int64_t want; // the answer; -1 for a failure
    int err;      // errno after a failure (or OK)
};

// Gives each test the same starting state: C locale, UTC, tracing off and the locale forms
// switched on. The environment and Datetime_debug belong to the whole process, so without this
// reset a setting made by one test would reach the next.
class DatetimeTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        setlocale(LC_ALL, "C");
        unsetenv("QVD_NO_LOCALE_TIMES");
        unsetenv("QVD_DTP_DEBUG");
        Datetime_debug = 0;
        pin_tz(UTC);
    }

    // Setting TZ is not enough by itself: tzset makes the C library read it again, so that later
    // local time conversions use the new zone. A test may call this again halfway through to
    // repeat a text under another zone.
    static void pin_tz(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

    // Switches the locale forms off, so that a text such as 10/12/05 goes to the own grammar. The
    // variable stays set until the next SetUp removes it.
    static void no_locale_times()
    {
        setenv("QVD_NO_LOCALE_TIMES", "1", 1);
    }

    // Parses a text and checks the answer, and errno when the case names one.
    static void expect_case(const Case &c, bool check_errno_on_success)
    {
        // A value that no case expects. An errno of 0 or EINVAL found afterwards must therefore
        // have been stored by the call itself and cannot be left over from earlier.
        errno = 12345;
        int32_t got = Parsedatetime(c.text);
        // Saved before the first expectation, because printing a failed one may change errno.
        int err = errno;
        EXPECT_EQ(got, c.want) << "'" << c.text << "'";
        // A failure has its errno compared with the case. For a successful parse errno is checked
        // on request only, since the forms differ: raw counts leave it alone, while the own
        // grammar sets it to 0.
        if (c.want == -1 && c.err != OK) {
            EXPECT_EQ(err, c.err) << "'" << c.text << "'";
        } else if (check_errno_on_success) {
            EXPECT_EQ(err, 0) << "'" << c.text << "'";
        }
    }

    // Local midnight of today.
    static int64_t local_midnight()
    {
        // Takes today's date in the pinned zone and clears the clock fields. With tm_isdst at -1
        // mktime works out for itself whether summer time holds at midnight, which may differ from
        // the present hour.
        time_t now = time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        t.tm_hour = t.tm_min = t.tm_sec = 0;
        t.tm_isdst = -1;
        return mktime(&t);
    }
};

// ---------------------------------------------------------------------------------
// Raw counts.

TEST_F(DatetimeTest, raw_counts_read_decimal_and_hex_and_leave_errno_alone)
{
    const Case cases[] = {
        {"i1234567890", 1234567890, OK}, {"x7fffffff", 2147483647, OK},
        {"xFFff", 65535, OK},            {"i0", 0, OK},
        {"i2147483647", INT32_MAX, OK},
    };
    for (const Case &c : cases) {
        // Set again for each text, so that a change made by one parse cannot hide behind the next.
        errno = 777;
        EXPECT_EQ(Parsedatetime(c.text), c.want) << c.text;
        EXPECT_EQ(errno, 777) << c.text;
    }
}

TEST_F(DatetimeTest, texts_that_only_look_like_raw_counts_are_refused)
{
    // The prefix must be the first character and be followed by digits of its base up to the end.
    // x80000000 is 2147483648, one more than INT32_MAX, and so it is the smallest hexadecimal
    // count that has to be refused.
    const Case cases[] = {
        {"i", -1, EINVAL},
        {"x", -1, EINVAL},
        {"i12a", -1, EINVAL},
        {"xg1", -1, EINVAL},
        {" i12", -1, EINVAL},
        // Beyond the 32-bit range: refused rather than wrapped.
        {"x80000000", -1, ERANGE},
        {"i99999999999999999999999", -1, ERANGE},
    };
    for (const Case &c : cases)
        expect_case(c, false);
}

// ---------------------------------------------------------------------------------
// ISO form.

TEST_F(DatetimeTest, iso_form_reads_utc_and_zone_offsets)
{
    // An offset is subtracted to reach UTC: 13:00 at +01:00 is 12:00 UTC, and midnight of
    // 1970-01-01 at +00:30 is -1800. The range is judged after that step, so 04:14:07+01:00 on the
    // last day still fits although the same clock time in UTC would not. Days before 1970 count
    // downwards: 1968-03-01 is 671 days earlier, and 671 * 86400 = 57974400.
    const Case cases[] = {
        {"2005-03-01T12:00:00Z", 1109678400, OK},
        {"2005-03-01T13:00:00+01:00", 1109678400, OK},
        {"2005-03-01T07:00:00-05:00", 1109678400, OK},
        {"2005-03-01T07:00:00-0500", -1, EINVAL}, // hours take the whole digit run
        {"  2005-03-01 T 12:00:00 Z \n", 1109678400, OK},
        {"2005-03-01T12:00:00", 1109678400, OK},
        {"2004-02-29T00:00:00Z", 1078012800, OK},
        {"1970-01-01T00:00:00+00:30", -1800, OK},
        {"1969-12-31T23:59:59Z", -1, OK}, // a real time that happens to be -1
        // Days before 1970 are counted with floor division.
        {"1968-03-01T00:00:00Z", -57974400, OK},
        {"1969-01-02T00:00:00Z", -31449600, OK},
        // The edges of the 32-bit range.
        {"2038-01-19T03:14:07Z", INT32_MAX, OK},
        {"1901-12-13T20:45:52Z", INT32_MIN, OK},
        {"2038-01-19T03:14:08Z", -1, ERANGE},
        {"1901-12-13T20:45:51Z", -1, ERANGE},
        {"2038-01-19T04:14:07+01:00", INT32_MAX, OK},
        // Dates and times that do not exist.
        {"2005-02-30T00:00:00Z", -1, ERANGE},
        {"2005-02-29T00:00:00Z", -1, ERANGE},
        {"1900-02-29T00:00:00Z", -1, ERANGE},
        {"2005-13-01T00:00:00Z", -1, ERANGE},
        {"2005-00-01T00:00:00Z", -1, ERANGE},
        {"2005-03-01T24:00:00Z", -1, ERANGE},
        {"2005-03-01T12:60:00Z", -1, ERANGE},
        // Not the ISO form (and no other form either).
        {"2005-03-01 12:00:00Z", -1, EINVAL},
        {"2005-03-01t12:00:00Z", -1, EINVAL},
        {"20051-03-01T12:00:00Z", -1, EINVAL},
        {"2005-03-01T12:00:00Zx", -1, EINVAL},
    };
    for (const Case &c : cases)
        expect_case(c, false);
}

TEST_F(DatetimeTest, iso_time_without_zone_is_utc_whatever_the_previous_call_read)
{
    no_locale_times();
    // The answer depends on today's date, so the test asks only that the parse succeeds. What
    // matters is that est was read: its five hours must not carry over into the ISO time below,
    // which names no zone.
    EXPECT_NE(Parsedatetime("10:15 est"), -1);
    EXPECT_EQ(Parsedatetime("2005-03-01T12:00:00"), 1109678400);
    EXPECT_NE(Parsedatetime("10:15"), -1);
    EXPECT_EQ(Parsedatetime("2005-03-01T12:00:00"), 1109678400);
}

TEST_F(DatetimeTest, iso_utc_time_in_a_local_summer_time_gap_is_accepted)
{
    // On that day local clocks jump from 02:00 to 03:00, so 02:30 is missing from local time. The
    // ISO text must therefore be converted without passing through the local zone.
    pin_tz(CENTRAL_EU);
    // 02:30 on 27 March 2005 does not exist in local time, but does in UTC.
    EXPECT_EQ(Parsedatetime("2005-03-27T02:30:00Z"), 1111890600);
    // The same clock time read as local time is refused.
    no_locale_times();
    // Cleared so that EINVAL below can only come from this call.
    errno = 0;
    EXPECT_EQ(Parsedatetime("3/27/2005 2:30"), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(DatetimeTest, parse_iso_datetime_sets_the_correction_only_for_a_designator)
{
    // The correction is the number of seconds to add to reach UTC, hence its sign is opposite to
    // that of the offset: +01:30 gives -(3600 + 1800) = -5400 and -02:00 gives 7200. Z stores 0,
    // whereas a text without designator leaves 999 standing, and so does the incomplete offset +1,
    // which also makes the whole text fail to match.
    struct {
        const char *text;
        int matched;
        int32_t corr; // the correction afterwards, starting from 999
    } cases[] = {
        {"2005-03-01T12:00:00", 1, 999},    {"2005-03-01T12:00:00Z", 1, 0},
        {"2005-03-01T12:00:00+01:30", 1, -5400}, {"2005-03-01T12:00:00-02:00", 1, 7200},
        {"2005-03-01 12:00:00", 0, 999},    {"2005-03-01T12:00:00+1", 0, 999},
    };
    for (const auto &c : cases) {
        struct tm fields = {};
        int32_t corr = 999;
        EXPECT_EQ(ParseIsoDatetime(c.text, &fields, &corr), c.matched) << c.text;
        EXPECT_EQ(corr, c.corr) << c.text;
        if (c.matched) {
            // struct tm counts years from 1900 and months from 0, so 2005 is 105 and March is 2.
            EXPECT_EQ(fields.tm_year, 105);
            EXPECT_EQ(fields.tm_mon, 2);
            EXPECT_EQ(fields.tm_mday, 1);
            EXPECT_EQ(fields.tm_hour, 12);
        }
    }
}

TEST_F(DatetimeTest, get_int_reads_the_first_n_characters)
{
    // Leading zeros do not make the number octal: 0042 is 42, not 34. The count bounds the reading
    // even where more digits follow, and a count of 0 reads nothing and gives 0.
    EXPECT_EQ(getInt("0042", 4), 42);
    EXPECT_EQ(getInt("12345", 2), 12);
    EXPECT_EQ(getInt("7", 0), 0);
}

TEST_F(DatetimeTest, texts_of_100_characters_or_more_are_refused_at_once)
{
    std::string iso = "2005-03-01T12:00:00Z";
    std::string own = "10/12/2005";
    no_locale_times();
    for (const std::string &base : {iso, own}) {
        // Padding with blanks keeps the date itself valid: the ISO text has 20 characters and gets
        // 79 blanks, the other has 10 and gets 89. The two padded texts differ by one blank, so
        // the length alone decides between success and refusal.
        std::string text99 = base + std::string(99 - base.size(), ' ');
        std::string text100 = text99 + " ";
        EXPECT_NE(Parsedatetime(text99.c_str()), -1) << base;
        errno = 0;
        EXPECT_EQ(Parsedatetime(text100.c_str()), -1) << base;
        EXPECT_EQ(errno, EINVAL) << base;
    }
}

// ---------------------------------------------------------------------------------
// The own grammar.

TEST_F(DatetimeTest, own_grammar_reads_dates_names_zones_and_am_pm)
{
    // Without this the locale forms would be tried first and could answer some of these texts
    // before the own grammar sees them.
    no_locale_times();
    // With slashes the month comes first unless the text opens with a four-digit year, so
    // 13/12/2005 has no valid month. A zone name moves the clock time to UTC: 10:15 pm est is
    // 22:15 plus 5 hours, or 1129155300 + 18000 = 1129173300. In 12-hour times 12 am is hour 0 and
    // 12 pm is hour 12. Dates that do not exist give EINVAL here, where the ISO form gives ERANGE.
    const Case cases[] = {
        {"10/12/2005", 1129075200, OK},
        {"12-oct-2005", 1129075200, OK},
        {"12/oct-2005", -1, EINVAL}, // the second separator differs from the first
        {"2005/10/12", 1129075200, OK},
        {"12 October 2005", 1129075200, OK},
        {"october 12, 2005", 1129075200, OK},
        {"12.oct.2005", 1129075200, OK},
        {"OCT 12 2005", 1129075200, OK},
        {"Wed Oct 12 2005", 1129075200, OK},
        {"Wed, Oct 12 2005 10:15 pm est", 1129173300, OK},
        {"Wed Oct 12 22:15:00 2005\n", 1129155300, OK},
        {"oct 12 22:15:00 2005 pst", 1129184100, OK},
        {"10/12/2005 10:15:30 am", 1129112130, OK},
        {"10/12/2005 12:00 am", 1129075200, OK},
        {"10/12/2005 12 pm", 1129118400, OK},
        {"10/12/2005 1 p", 1129122000, OK},
        {"10/12/2005 10:15 gmt", 1129112100, OK},
        {"10/12/2005 10:15 est", 1129130100, OK},
        {"10:15 est wed, oct 12 2005", 1129130100, OK}, // zone before the date is kept
        {"12:00:00 10/12/2005", 1129118400, OK},
        // Two-digit years pivot at 69; 2068 lies outside the 32-bit range.
        {"1/2/68", -1, EINVAL},
        {"1/2/69", -31449600, OK},
        {"1/2/99", 915235200, OK},
        {"1/2/00", 946771200, OK},
        {"10/12/1899", -1, EINVAL},
        // Dates that do not exist and fields out of range.
        {"2/30/2005", -1, EINVAL},
        {"13/12/2005", -1, EINVAL},
        {"10/32/2005", -1, EINVAL},
        {"10/12/2005 24:00", -1, EINVAL},
        {"10/12/2005 13:00 pm", -1, EINVAL},
        {"gibberish", -1, EINVAL},
        {"", -1, EINVAL},
    };
    // The own grammar sets errno to 0 on success, so this is checked as well.
    for (const Case &c : cases)
        expect_case(c, true);
}

TEST_F(DatetimeTest, own_grammar_reads_times_of_today_and_relative_offsets)
{
    no_locale_times();
    // Here want counts seconds from today's local midnight. Fields of a signed offset are matched
    // from the right, as seconds, minutes, hours and days: +2:30 is 2 * 60 + 30 = 150 seconds,
    // while an unsigned 10:15 is a clock time, 36900 seconds into the day. Signed offsets are
    // added to midnight too, not to the present moment.
    const Case cases[] = {
        {"10:15", 36900, OK},
        {"12:30 am", 1800, OK},
        {"9 pm", 75600, OK},
        {"10:15 pm est", 80100 + 18000, OK},
        {"+1:00:00:00", 86400, OK},
        {"-30", -30, OK},
        {"+2:30", 150, OK},
        {"-1:00:00", -3600, OK},
        {"- 1:02:03:04", -(86400 + 7200 + 180 + 4), OK},
        {"13:00 pm", -1, EINVAL},
        {"10:15 pm x", -1, EINVAL},
        {"+", -1, EINVAL},
    };
    for (const Case &c : cases) {
        // Retry once should the day change under the test.
        for (int attempt = 0; attempt < 2; attempt++) {
            int64_t midnight = local_midnight();
            errno = 12345;
            int32_t got = Parsedatetime(c.text);
            int err = errno;
            // If midnight moved between the two readings, the parser may have used either day, so
            // the answer proves nothing and the text is tried again.
            if (local_midnight() != midnight)
                continue;
            if (c.want == -1 && c.err != OK) {
                EXPECT_EQ(got, -1) << c.text;
                EXPECT_EQ(err, c.err) << c.text;
            } else {
                // A want of -30 is a valid answer before midnight, not a failure, and errno must
                // have been reset to 0.
                EXPECT_EQ(got, midnight + c.want) << c.text;
                EXPECT_EQ(err, 0) << c.text;
            }
            break;
        }
    }
}

TEST_F(DatetimeTest, named_zones_are_corrected_against_the_local_offset_of_that_date)
{
    pin_tz(EASTERN);
    no_locale_times();
    // In October local time is four hours behind UTC, yet est still means five: 22:15 est is
    // 1129173300, the same as with UTC as the local zone, and edt comes out 3600 less. A date
    // without zone is local, so midnight of 10/12/2005 is 1129075200 + 14400.
    const Case cases[] = {
        {"Wed, Oct 12 2005 10:15 pm est", 1129173300, OK}, // local summer time
        {"10/12/2005 10:15 pm edt", 1129169700, OK},
        {"1/12/2005 10:00 est", 1105542000, OK},           // local standard time
        {"10/12/2005", 1129089600, OK},                    // local midnight, EDT
        {"4/3/2005 2:30", -1, EINVAL},                     // skipped by summer time
    };
    for (const Case &c : cases)
        expect_case(c, true);
}

// ---------------------------------------------------------------------------------
// Locale forms.

TEST_F(DatetimeTest, locale_forms_are_read_as_local_time_before_the_own_grammar)
{
    // February 2005 has 28 days, so 2/30/05 runs over to 2 March, 1109721600. Errno is not checked
    // for these forms.
    const Case cases[] = {
        {"Wed Oct 12 22:15:00 2005", 1129155300, OK},
        {"Wed Oct 12 22:15:00 2005\n", 1129155300, OK},
        {"10/12/05 22:15:00", 1129155300, OK},
        {"22:15:00 10/12/05", 1129155300, OK},
        {"10/12/05", 1129075200, OK},
        // The locale forms take what strptime takes, without the calendar check.
        {"2/30/05", 1109721600, OK},
    };
    for (const Case &c : cases)
        expect_case(c, false);

    pin_tz(EASTERN);
    // The same text now means 22:15 in US Eastern summer time, four hours or 14400 seconds later
    // in UTC. This shows that the form follows the local zone.
    expect_case({"10/12/05 22:15:00", 1129155300 + 14400, OK}, false);
}

TEST_F(DatetimeTest, no_locale_times_leaves_the_texts_to_the_own_grammar)
{
    no_locale_times();
    // With the locale forms switched off the date that ran over into March before is refused,
    // while the valid one keeps its value.
    expect_case({"2/30/05", -1, EINVAL}, true);
    expect_case({"10/12/05", 1129075200, OK}, true);
}

// ---------------------------------------------------------------------------------
// Trace.

TEST_F(DatetimeTest, debug_flag_traces_the_steps_to_standard_output)
{
    no_locale_times();
    Datetime_debug = 1;
    testing::internal::CaptureStdout();
    Parsedatetime("2005-03-01T12:00:00Z");
    Parsedatetime("10/12/2005 10:15 est");
    std::string out = testing::internal::GetCapturedStdout();
    // Each line is searched for anywhere in the output, so neither their order nor further lines
    // matter. The first three come from the ISO text and the rest from the second one. Entered
    // timezone counts seconds west of UTC, hence 18000 for est.
    for (const char *line : {
             "checking 2005-03-01T12:00:00Z for ISO format\n",
             "matched for ISO 2005-03-01T12:00:00 tzcorr=0\n",
             "mkgmtime for 2005-03-01T12:00:00 returns 1109678400\n",
             "format: 5\n",
             "  datey format: 0\n",
             "    matched: prevsep\n",
             "  matched: datey\n",
             "  missed: time\n",
             "    missed: colon\n",
             "Before mktime, 2005/10/12 10:15:00 dst=-1\n",
             "Entered timezone = 18000\n",
             "Local timezone = 0\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line;

    Datetime_debug = 0;
    testing::internal::CaptureStdout();
    Parsedatetime("10/12/2005 10:15 est");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(DatetimeTest, nil_text_aborts)
{
    // In this style the child process runs the test binary afresh up to the death statement. The
    // pattern is then matched against what the child wrote to standard error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Parsedatetime(nullptr), "Illegal nil pointer");
}

// ---------------------------------------------------------------------------------
// The test driver.

std::string run_testdatetime(std::vector<const char *> args, std::string *out)
{
    // Puts the program name in front, as the driver expects an argument list like that of main;
    // its usage message shows this name. The vector is passed by value, so the caller's list stays
    // as it was. The driver's answer and what it prints are kept apart.
    args.insert(args.begin(), "qvd_datetime");
    testing::internal::CaptureStdout();
    std::string answer = Testdatetime(static_cast<int>(args.size()), args.data());
    *out = testing::internal::GetCapturedStdout();
    return answer;
}

TEST_F(DatetimeTest, testdatetime_answers_each_command)
{
    no_locale_times();
    // The -l loop writes each time with ctime and parses it back, with the end excluded: 0 to 2
    // covers 0 and 1. An increment of -1 still steps upwards by one but prints each time, whereas
    // 3599 works silently. In the last case 2147483647 passes, and 2147483648 is refused by the
    // parser and reported as -1.
    struct {
        std::vector<const char *> args;
        const char *answer;
        const char *output;
    } cases[] = {
        {{}, "No interactive test support in this build", ""},
        {{"-"}, "No interactive test support in this build", ""},
        {{"-t", "i0"}, "Thu Jan  1 00:00:00 1970\n", ""},
        {{"-t", "bogus"}, "*** input error", ""},
        {{"-t", "2005-02-30T00:00:00Z"}, "*** date out of range", ""},
        {{"/nonexistent/dates"}, "Cannot open file", ""},
        {{"-l", "0", "200000", "3599"}, "Passed looptest", ""},
        {{"-l", "0", "2", "-1"},
         "Passed looptest",
         "00000000  Thu Jan  1 00:00:00 1970\n00000001  Thu Jan  1 00:00:01 1970\n"},
        {{"-l", "0", "10"}, "Failed looptest", "Usage: qvd_datetime [-l start end incr]|[file]\n"},
        {{"-l", "0", "10", "0"},
         "Failed looptest",
         "Usage: qvd_datetime [-l start end incr]|[file]\n"},
        // Beyond the 32-bit range the parser refuses what ctime wrote.
        {{"-l", "2147483647", "2147483649", "1"},
         "Failed looptest",
         "Time conversion failed, 2147483648 != -1 != Tue Jan 19 03:14:08 2038\n"},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(run_testdatetime(c.args, &out), c.answer) << c.answer;
        EXPECT_EQ(out, c.output) << c.answer;
    }
}

TEST_F(DatetimeTest, testdatetime_d_toggles_the_debug_flag)
{
    std::string out;
    // Two toggles bring the flag back to 0, so the check after setenv shows that the variable
    // alone switches tracing on.
    EXPECT_EQ(run_testdatetime({"-d"}, &out), "");
    EXPECT_EQ(Datetime_debug, 1);
    run_testdatetime({"-d"}, &out);
    EXPECT_EQ(Datetime_debug, 0);

    setenv("QVD_DTP_DEBUG", "1", 1);
    run_testdatetime({"-t", "i0"}, &out);
    EXPECT_EQ(Datetime_debug, 1);
}

// Adds an empty temporary file for the driver to read, made before each test and removed after it.
class DatetimeFileTest : public DatetimeTest {
  protected:
    void SetUp() override
    {
        DatetimeTest::SetUp();
        // mkstemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/datetime_test_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // The file is used by name from here on, so the descriptor is not needed.
        close(fd);
        path_ = name;
    }
    void TearDown() override
    {
        unlink(path_.c_str());
    }
    void write_file(const std::string &text)
    {
        // Opening for writing empties the file first, and fclose flushes the text before the
        // driver opens it.
        FILE *f = fopen(path_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    std::string path_;
};

TEST_F(DatetimeFileTest, test_file_lines_print_one_result_each_until_q)
{
    no_locale_times();
    // The comment and the two debug lines print no result of their own, and the second debug
    // switches tracing off again before i0. The date after q must not appear in the output.
    write_file("# comment\n"
               "10/12/2005\n"
               "bogus\n"
               "2005-02-30T00:00:00Z\n"
               "debug\n"
               "debug\n"
               "i0\n"
               "q\n"
               "10/12/2005\n");
    std::string out;
    EXPECT_EQ(run_testdatetime({path_.c_str()}, &out), "");
    EXPECT_EQ(out, "                     10/12/2005:\tWed Oct 12 00:00:00 2005\n"
                   "                          bogus:\t*** input error\n"
                   "           2005-02-30T00:00:00Z:\t*** date out of range\n"
                   "                             i0:\tThu Jan  1 00:00:00 1970\n");
}

TEST_F(DatetimeFileTest, last_line_without_newline_keeps_its_last_character)
{
    // Cutting the final character of each line as if it were a newline would turn i1 into i, which
    // the parser refuses.
    write_file("i0\ni1");
    std::string out;
    run_testdatetime({path_.c_str()}, &out);
    EXPECT_EQ(out, "                             i0:\tThu Jan  1 00:00:00 1970\n"
                   "                             i1:\tThu Jan  1 00:00:01 1970\n");
}

// ---------------------------------------------------------------------------------
// The command-line driver, run as a program.

struct DriverRun {
    std::string out;
    // The program's exit status, or -1 when it could not be started or did not end by exiting.
    int status;
};

// Hands the text to a shell, so a case may contain quotes and pipes. Standard output is collected
// to its end, and then pclose waits for the command and yields its status.
DriverRun run_driver(const std::string &args_and_input)
{
    std::string cmd = "TZ=UTC QVD_NO_LOCALE_TIMES=1 LC_ALL=C ";
    cmd += args_and_input;
    DriverRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return {"", -1};
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    // pclose gives a wait status that packs the exit code with other information, so the code has
    // to be taken out by macro.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(DatetimeDriver, parses_dates_from_arguments_and_standard_input)
{
    const std::string bin = QVD_DATETIME_BIN;
    // The results of -t stand one to a line in the order of the arguments, and an error text goes
    // to standard output like an answer but makes the exit status 1. Without arguments the dates
    // are read from standard input. The doubled backslashes leave \n for the shell's printf to
    // expand.
    struct {
        std::string command;
        const char *out;
        int status;
    } cases[] = {
        {bin + " -t i0 '10/12/2005'", "Thu Jan  1 00:00:00 1970\nWed Oct 12 00:00:00 2005\n", 0},
        {bin + " -t i0 bogus", "Thu Jan  1 00:00:00 1970\n*** input error\n", 1},
        {"printf '# dates\\n10/12/2005\\nq\\n' | " + bin,
         "                     10/12/2005:\tWed Oct 12 00:00:00 2005\n", 0},
        {bin + " -l 0 100000 3599", "Passed looptest\n", 0},
        {bin + " /nonexistent/dates", "Cannot open file\n", 1},
    };
    for (const auto &c : cases) {
        DriverRun r = run_driver(c.command);
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.status, c.status) << c.command;
    }
}

} // namespace
