// DATE values and the calendar: day numbers, triples and weekdays against Python's
// datetime, the century rule with a fixed today (golden data written at build time by
// dategold.py), and by hand the DBCENTURY and DBDATE settings and the per-environment
// date layout.
#define QVD_SRC "tests/dbclient/types/rdate_test"
#include "types/rdate.h"
#include "types/dtime.h"

#include "base/genv.h"
#include "base/tcb.h"
#include "types/decimal.h"

#include "dbbase_fixture.h"

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using Date = DbBaseTest;

/* Today fixed at year-month-day through the client's current-time setting. */
class FixedToday {
public:
    // Splits the date into the seven base-100 digits of a year-to-second value: 2026-12-17 becomes
    // 20, 26, 12, 17 and three zeros, so the fixed time is midnight.
    FixedToday(int y, int m, int d)
    {
        const uint8_t digits[7] = {static_cast<uint8_t>(y / 100), static_cast<uint8_t>(y % 100),
                                   static_cast<uint8_t>(m), static_cast<uint8_t>(d), 0, 0, 0};
        now_.qualifier = 0x0e0a;
        decload(&now_.value, 1, 7, digits, 7);
        rdtsetcurr(&now_.value);
    }
    // Passing null ends the override at the close of the scope, so later rows and tests do not
    // inherit the fixed day.
    ~FixedToday() { rdtsetcurr(nullptr); }

private:
    dtime_t now_{};
};

TEST_F(Date, calendar_and_century_rule_agree_with_python_datetime)
{
    std::ifstream in(GOLDEN_DIR "/date_golden.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0, failures = 0;
    // The cent rows overwrite this global, so it is put back after the loop.
    char saved = dbcentury;
    while (std::getline(in, line) && failures < 20) {
        std::istringstream ls(line);
        std::string op;
        ls >> op;
        std::string got, want;
        if (op == "jul") {
            long day;
            int m, d, y, code;
            ls >> day >> m >> d >> y >> code;
            // Filled with 7s so that a triple the call leaves unwritten shows as 7 7 7 and cannot
            // pass for zeros.
            int16_t mdy[3] = {7, 7, 7};
            int r = rjulmdy(static_cast<int32_t>(day), mdy);
            got = std::to_string(mdy[0]) + " " + std::to_string(mdy[1]) + " " + std::to_string(mdy[2]) + " " +
                  std::to_string(r);
            want = std::to_string(m) + " " + std::to_string(d) + " " + std::to_string(y) + " " + std::to_string(code);
        } else if (op == "mdy") {
            int m, d, y, code;
            // Read as text, since got puts a dash in place of the day number when the triple is
            // refused.
            std::string day;
            ls >> m >> d >> y >> day >> code;
            const int16_t mdy[3] = {static_cast<int16_t>(m), static_cast<int16_t>(d), static_cast<int16_t>(y)};
            int32_t out = 12345;
            int r = rmdyjul(mdy, &out);
            got = (r == 0 ? std::to_string(out) : "-") + " " + std::to_string(r);
            want = day + " " + std::to_string(code);
        } else if (op == "dow") {
            long day;
            int w;
            ls >> day >> w;
            got = std::to_string(rdayofweek(static_cast<int32_t>(day)));
            want = std::to_string(w);
        } else if (op == "cent") {
            std::string today, rule;
            int m, d, yic, c;
            ls >> today >> rule >> m >> d >> yic >> c;
            // Today is cut by position as yyyy-mm-dd, and the object lives to the end of this
            // branch, so getcentury runs while the day is fixed.
            FixedToday fixed(std::stoi(today.substr(0, 4)), std::stoi(today.substr(5, 2)), std::stoi(today.substr(8, 2)));
            dbcentury = rule[0];
            got = std::to_string(getcentury(m, d, yic));
            want = std::to_string(c);
        } else {
            // Blank lines and unknown tags are skipped before the count, so they do not help to
            // reach the minimum below.
            continue;
        }
        ++rows;
        if (got != want) {
            ++failures;
            ADD_FAILURE() << line << "\n got " << got;
        }
    }
    dbcentury = saved;
    // Without a minimum, an empty or cut-off golden file would pass with nothing compared.
    EXPECT_GT(rows, 10000);
}

TEST_F(Date, edges_of_the_day_numbers)
{
    // Day 1 is 1900-01-01. The 100 years to 2000 hold 36524 days, 1900 being a common year, so
    // 2000-01-01 is 36525 and 29 February, 59 days on, is 36584.
    struct {
        int m, d, y;
        int32_t day;
    } days[] = {{1, 1, 1900, 1}, {12, 31, 1899, 0}, {2, 29, 2000, 36584}, {1, 1, 1, -693594}, {12, 31, 9999, 2958464}};
    for (const auto &c : days) {
        const int16_t mdy[3] = {static_cast<int16_t>(c.m), static_cast<int16_t>(c.d), static_cast<int16_t>(c.y)};
        int32_t out = 0;
        EXPECT_EQ(rmdyjul(mdy, &out), 0);
        EXPECT_EQ(out, c.day);
    }
    // Starts non-zero so the check sees that the NULL date really clears all three parts.
    int16_t mdy[3] = {1, 1, 1};
    EXPECT_EQ(rjulmdy(DATE_NULL, mdy), 0);
    EXPECT_EQ(mdy[0] | mdy[1] | mdy[2], 0);
    const int16_t zero[3] = {0, 0, 0};
    int32_t out = 0;
    EXPECT_EQ(rmdyjul(zero, &out), 0);
    EXPECT_EQ(out, DATE_NULL);
    setenv("TQZ_NOZEROMDY", "1", 1);
    EXPECT_EQ(rmdyjul(zero, &out), DATE_E_DAY);
    unsetenv("TQZ_NOZEROMDY");
    // An all-zero triple stands for NULL, but a zero month beside a real day and year is an error.
    const int16_t nomonth[3] = {0, 5, 2000};
    EXPECT_EQ(rmdyjul(nomonth, &out), DATE_E_MONTH);
    EXPECT_EQ(rdayofweek(36525), 6) << "2000-01-01 is a Saturday";
    EXPECT_EQ(rdayofweek(DATE_NULL), 0);
    const uint8_t y1[2] = {0, 1}, y0[2] = {0, 0}, y9999[2] = {99, 99};
    EXPECT_EQ(checkyear(y1), 0);
    EXPECT_EQ(checkyear(y0), -1);
    EXPECT_EQ(checkyear(y9999), 0);
    // The month is the last digit counted, after the two year digits if present: 20 00 02 is
    // February 2000. A lone month has no year to rule out a leap day, hence 29; no digits at all
    // give 31; counting two digits of feb makes 0 the month, hence 0 days.
    const uint8_t feb_leap[3] = {20, 0, 2}, feb[3] = {19, 0, 2}, month_first[1] = {2};
    EXPECT_EQ(dt_month_days(feb_leap, 3), 29);
    EXPECT_EQ(dt_month_days(feb, 3), 28);
    EXPECT_EQ(dt_month_days(month_first, 1), 29);
    EXPECT_EQ(dt_month_days(feb, 0), 31);
    EXPECT_EQ(dt_month_days(feb, 2), 0);
}

TEST_F(Date, dbcentury_is_read_once_and_only_upper_case_letters_count)
{
    char saved = dbcentury;
    struct {
        const char *value;
        char rule;
    } cases[] = {{"P", 'P'}, {"F", 'F'}, {"C", 'C'}, {"R", 'R'}, {"c", 0}, {"RR", 0}, {nullptr, 'R'}};
    for (const auto &c : cases) {
        // Cleared so that the rule left by the previous case cannot stand in for this one's
        // result.
        dbcentury = 0;
        if (c.value != nullptr)
            setenv("DBCENTURY", c.value, 1);
        else
            unsetenv("DBCENTURY");
        getdbcentury();
        EXPECT_EQ(dbcentury, c.rule) << (c.value ? c.value : "(unset)");
    }
    unsetenv("DBCENTURY");
    EXPECT_EQ(validate_dbcentury('F', 'R'), 'F');
    EXPECT_EQ(validate_dbcentury('x', 'R'), 'R');
    {
        FixedToday fixed(2026, 12, 17);
        dbcentury = 0; /* an unreadable rule behaves like R */
        setenv("DBCENTURY", "c", 1);
        EXPECT_EQ(getcentury(1, 1, 30), 20);
        EXPECT_EQ(getcentury(13, 1, 30), DATE_E_MONTH);
        EXPECT_EQ(getcentury(2, 30, 30), DATE_E_DAY);
        EXPECT_EQ(getcentury(2, 1, 1999), 19) << "a full year gives its own hundreds";
        unsetenv("DBCENTURY");
    }
    dbcentury = saved;
}

TEST_F(Date, dbdate_layouts)
{
    // The digit after Y is the year width, a closing 0 drops the separator and a missing one
    // becomes a slash; J1 and J2 put g or e before the year.
    struct {
        const char *dbdate;
        int code;
        const char *layout;
    } cases[] = {
        {nullptr, 0, "mm/dd/yyyy"}, {"MDY4/", 0, "mm/dd/yyyy"}, {"DMY2-", 0, "dd-mm-yy"}, {"Y4MD.", 0, "yyyy.mm.dd"},
        {"MDY40", 0, "mmddyyyy"},   {"Y2MD", 0, "yy/mm/dd"},    {"dmy4.", 0, "dd.mm.yyyy"}, {"Y4MD-J1", 0, "gyyyy-mm-dd"},
        {"DMY4/J2", 0, "dd/mm/eyyyy"}, {"MDY3/", DATE_E_FORMAT, ""}, {"MMY4/", DATE_E_FORMAT, ""}, {"MD/", DATE_E_FORMAT, ""},
    };
    for (const auto &c : cases) {
        if (c.dbdate != nullptr)
            setenv("DBDATE", c.dbdate, 1);
        else
            unsetenv("DBDATE");
        // Left uninitialised: the empty layout expected with an error holds only if fmtstr ends
        // the string itself on failure.
        char buf[DATE_FMT_MAX];
        EXPECT_EQ(fmtstr(buf), c.code) << (c.dbdate ? c.dbdate : "(unset)");
        EXPECT_STREQ(buf, c.layout) << (c.dbdate ? c.dbdate : "(unset)");
    }
    /* The layout follows the setting it was built from, not the first one seen. */
    setenv("DBDATE", "DMY2-", 1);
    char a[DATE_FMT_MAX], b[DATE_FMT_MAX];
    fmtstr(a);
    setenv("DBDATE", "Y4MD.", 1);
    fmtstr(b);
    EXPECT_STRNE(a, b);
    unsetenv("DBDATE");
}

} // namespace
