// The current date and time: the local clock, DBTODAY's shift, a fixed current value
// and a fixed today, the qualifier dtcurrent falls back to, and the USE_DTENV switch.
#define QVD_SRC "tests/dbclient/types/dtcurr_test"
#include "types/dtime.h"

#include "base/tcb.h"
#include "types/decimal.h"
#include "types/rdate.h"
#include "types/rval.h"

#include "dbbase_fixture.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

namespace {

using Dtcurr = DbBaseTest;

// These bits are cleared together so that the next lookup starts from nothing. 0x08 is the bit a
// rejected DBTODAY leaves set, and 0x20 and 0x40 are the pair the USE_DTENV test clears; 0x10 is
// left alone.
constexpr uint32_t CLOCK_FLAGS = 0x01 | 0x02 | 0x04 | 0x08 | 0x20 | 0x40;

/* DBTODAY (or none) read afresh. */
void use_dbtoday(const char *value)
{
    if (value != nullptr)
        setenv("DBTODAY", value, 1);
    else
        unsetenv("DBTODAY");
    // The environment has to be changed before this point: with the bits still set, getdbtoday
    // would keep its earlier answer.
    CheckGenInit()->flags &= ~CLOCK_FLAGS;
    CheckGenInit()->today_word = 0;
    getdbtoday();
}

// The expected day worked out from the C library alone. tm_mon counts from 0 and tm_year from
// 1900, so 11 and 99 become December 1999.
int32_t system_today()
{
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    const int16_t mdy[3] = {static_cast<int16_t>(tm.tm_mon + 1), static_cast<int16_t>(tm.tm_mday),
                            static_cast<int16_t>(tm.tm_year + 1900)};
    int32_t d = 0;
    rmdyjul(mdy, &d);
    return d;
}

// dtcurrent reads the qualifier already in the record and fills the value to match, so it is set
// first.
std::string now_text(int16_t qual)
{
    dtime_t d;
    d.qualifier = qual;
    dtcurrent(&d);
    char buf[DT_TEXT_MAX];
    dttoasc(&d, buf);
    return buf;
}

TEST_F(Dtcurr, dbtoday_shifts_the_clock)
{
    use_dbtoday("2001-01-01 00:00:00");
    int32_t today = 0;
    rtoday(&today);
    // Day 1 is 1900-01-01: 101 years of 365 days plus 25 leap days make 36890 for 2000-12-31, and
    // one more for this day.
    EXPECT_EQ(today, 36891);
    std::string now = now_text(0x0e0a);
    // The shifted clock goes on running, so the seconds are left out of the comparison.
    EXPECT_EQ(now.substr(0, 16), "2001-01-01 00:00") << now;
    dec_t v;
    rdtcurrent(&v);
    dtime_t d{0x130f, v};
    char buf[DT_TEXT_MAX];
    dttoasc(&d, buf);
    EXPECT_EQ(std::string(buf).substr(0, 10), "2001-01-01");

    /* An unusable value is ignored and not read again. */
    use_dbtoday("2001-13-01 00:00:00");
    rtoday(&today);
    EXPECT_EQ(today, system_today());
    EXPECT_TRUE(CheckGenInit()->flags & 0x08);
    // Set without clearing the flags, so the rejected value's mark still stands and the system
    // date must stay.
    setenv("DBTODAY", "2001-01-01 00:00:00", 1);
    rtoday(&today);
    EXPECT_EQ(today, system_today()) << "read once per process";
    use_dbtoday(nullptr);
}

TEST_F(Dtcurr, fixed_values_win)
{
    use_dbtoday("2001-01-01 00:00:00");
    // 36584 is 2000-02-29, 307 days before DBTODAY's date, so the two sources cannot be confused.
    int32_t leap = 36584, today = 0;
    rsettoday(&leap);
    rtoday(&today);
    EXPECT_EQ(today, 36584);
    rsettoday(nullptr);
    rtoday(&today);
    EXPECT_EQ(today, 36891);

    dtime_t fixed;
    fixed.qualifier = 0x130f;
    ASSERT_EQ(dtcvasc("1999-12-31 23:59:59.12345", &fixed), 0);
    rdtsetcurr(&fixed.value);
    EXPECT_EQ(now_text(0x0c08), "1999-12-31 23:59") << "no DBTODAY offset on a fixed value";
    // The fixed value's fraction is cut off to suit HOUR TO SECOND.
    EXPECT_EQ(now_text(0x066a), "23:59:59");
    dtime_t d;
    d.qualifier = 0;
    dtcurrent(&d);
    EXPECT_EQ(d.qualifier, 0x110d) << "an invalid qualifier becomes YEAR TO FRACTION(3)";
    EXPECT_EQ(get_toerrno(), 0);
    char buf[DT_TEXT_MAX];
    dttoasc(&d, buf);
    EXPECT_STREQ(buf, "1999-12-31 23:59:59.123");
    rdtsetcurr(nullptr);
    use_dbtoday(nullptr);
}

TEST_F(Dtcurr, clock_without_settings)
{
    use_dbtoday(nullptr);
    int32_t today = 0;
    rtoday(&today);
    EXPECT_EQ(today, system_today());
    dec_t v;
    rdatetime(0, 0x0e0a, &v);
    dtime_t d{0x0e0a, v};
    char buf[DT_TEXT_MAX];
    dttoasc(&d, buf);
    // Fourteen digits and five separators; the text itself cannot be predicted.
    EXPECT_EQ(std::string(buf).size(), 19u);
    EXPECT_GT(rutccurrent(), 1700000000);
}

TEST_F(Dtcurr, todate_reads_today_and_datetimes)
{
    int32_t fixed = 36584;
    rsettoday(&fixed);
    rval_t c{};
    c.type = SQLCHAR;
    c.value.str.text = const_cast<char *>("ToDay");
    c.value.str.length = 5;
    EXPECT_EQ(todate(&c), 36584);
    EXPECT_EQ(get_toerrno(), 0);
    rsettoday(nullptr);
    rval_t d{};
    d.type = SQLDTIME;
    // A DATETIME cell carries its qualifier in prec; todate then drops the 10:00:00.
    d.prec = 0x0e0a;
    ASSERT_EQ(rstrdtime("2001-01-01 10:00:00", &d.value.dec, 0x0e0a), 0);
    EXPECT_EQ(todate(&d), 36891);
    c.value.str.text = const_cast<char *>("01/01/2001");
    c.value.str.length = 10;
    EXPECT_EQ(todate(&c), 36891) << "DATE text in the default month/day/year form";
    EXPECT_EQ(get_toerrno(), 0);
}

TEST_F(Dtcurr, use_dtenv_is_on_only_for_one)
{
    struct {
        // The expected result is the flag bit itself, not 1. "01" and "1 " show that the text is
        // compared exactly, not read as a number.
        const char *value;
        int on;
    } cases[] = {{"1", 0x40}, {"yes", 0}, {"01", 0}, {"1 ", 0}, {nullptr, 0}};
    for (const auto &c : cases) {
        if (c.value != nullptr)
            setenv("USE_DTENV", c.value, 1);
        else
            unsetenv("USE_DTENV");
        // Cleared for each case, so the answer comes from the variable just set and not from the
        // case before.
        CheckGenInit()->flags &= ~0x60u;
        EXPECT_EQ(get_usedtenv(), c.on) << (c.value ? c.value : "(unset)");
    }
    unsetenv("USE_DTENV");
    CheckGenInit()->flags &= ~0x60u;
}

} // namespace
