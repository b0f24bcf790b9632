/*
 * gltime_test.cpp - calendars, eras and centuries, time formatting (with the era,
 * alternative-digit and input-style forms and the measuring mode) and time parsing,
 * under the generated en_US and Thai locales and under variants of en_US whose time
 * section is replaced (eras, alternative digits, Hebrew and Islamic calendars, formats
 * that nest).
 */
#define QVD_SRC "tests/dbclient/gls/gltime_test"
#include "gls_fixture.h"

#include "gls/glcal.h"
#include "gls/glera.h"
#include "gls/gltimefmt.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

using glstest::Locale;
using glstest::lco_string;

// Checks calendars, centuries, eras, formatting and parsing mostly through tables of cases, each
// run through the library and compared with expected text, fields and error numbers. A test that
// needs special time data fills a TimeSection, which is written out as text, spliced into the
// en_US locale file and loaded. Formatting then usually goes through ftime and parsing through
// ptime; both clear the locale's error number first and return it with the result. The overridden
// current date is state shared between tests, so the fixture resets it before and after each one.
const unsigned char *u(const char *s) { return reinterpret_cast<const unsigned char *>(s); }
const unsigned char *u(const std::string &s) { return u(s.c_str()); }

// Takes a full year and a month counted from 0, and stores the year less 1900. Nothing is checked
// or completed, so the error cases can build records such as hour 24 or month 12. The weekday and
// day of the year stay 0 unless given.
GlTm tm_of(int y, int mon, int d, int h = 0, int mi = 0, int s = 0, int usec = 0, int wday = 0, int yday = 0)
{
    return GlTm{usec, s, mi, h, d, mon, y - 1900, wday, yday, 0, 0, 0};
}

// A GlTm with its weekday and day of the year.
GlTm date(int y, int mon, int d, int h = 0, int mi = 0, int s = 0, int usec = 0)
{
    return tm_of(y, mon, d, h, mi, s, usec, _gl_gregorian_weekday(d, mon, y), _gl_gregorian_yearday(d, mon, y));
}

// The month is passed twice, as its place in the year and as an index into the month names,
// because the two differ in Hebrew leap years. Time, weekday and day of the year stay 0.
GlCalTm cal(int y, int mon, int d, int idx)
{
    GlCalTm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mon;
    t.tm_monidx = idx;
    t.tm_mday = d;
    return t;
}

// A time section: names and formats of en_US unless given.
struct TimeSection {
    std::string calendar = "gregorian";
    std::vector<std::string> abmon{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The position in this list is the month index. A calendar may need more than twelve entries,
    // which is why the count is written with the list.
    std::vector<std::string> mon{"January", "February", "March", "April", "May", "June", "July",
                                 "August", "September", "October", "November", "December"};
    std::string dt = "%a %b %e %H:%M:%S %Y", d = "%m/%d/%y", t = "%H:%M:%S", t12 = "%I:%M:%S %p";
    std::vector<std::string> eras;
    std::string era_d, era_t, era_dt;
    std::vector<std::string> alt;

    // Writes the section in the order the loader expects: calendar, weekday names, month lists,
    // formats, eras, era formats, alternative digits. The weekday names carry no count, while each
    // list starts with a line holding its size, so an empty era list is just a line with 0. Moving
    // a line here shifts all the fields after it.
    std::string text() const
    {
        std::string s = calendar + "\n";
        for (const char *n : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
            s += lco_string(n);
        for (const char *n : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"})
            s += lco_string(n);
        auto list = [&](const std::vector<std::string> &v) {
            s += std::to_string(v.size()) + "\n";
            for (const std::string &x : v)
                s += lco_string(x);
        };
        list(abmon);
        list(mon);
        s += lco_string(dt) + lco_string(d) + lco_string(t) + lco_string("AM") + lco_string("PM") + lco_string(t12);
        list(eras);
        s += lco_string(era_d) + lco_string(era_t) + lco_string(era_dt);
        list(alt);
        return s;
    }
};

// Replaces only the LC_TIME section of the single-byte en_US locale, so the rest, such as its
// character set, stays as generated. Tests that compare byte and wide results rely on one byte
// being one character.
Locale with_time(const TimeSection &ts)
{
    std::string base = glstest::slurp(glstest::lco_path("en_us/0333.lco"));
    return glstest::load_text(glstest::replace_section(base, "LC_TIME", ts.text()));
}

TimeSection hebrew_section()
{
    TimeSection ts;
    ts.calendar = "hebrew";
    // Fourteen names: the plain Adar stands at index 5, and the two Adars of a leap year follow
    // the regular twelve at 12 and 13. The first Adar is therefore the sixth month, 5, but has the
    // name index 12.
    ts.mon = {"Tishri", "Heshvan", "Kislev", "Tevet", "Shevat", "Adar", "Nisan",
              "Iyar", "Sivan", "Tammuz", "Av", "Elul", "First Adar", "Second Adar"};
    ts.abmon = ts.mon;
    return ts;
}

TimeSection islamic_section()
{
    TimeSection ts;
    ts.calendar = "islamic";
    ts.mon = {"Muharram", "Safar", "Rabi I", "Rabi II", "Jumada I", "Jumada II", "Rajab", "Shaban",
              "Ramadan", "Shawwal", "Dhu al-Qada", "Dhu al-Hijja"};
    ts.abmon = ts.mon;
    return ts;
}

// Eras of the shape of an emperor's reign: a named era from its first day on, an
// earlier one that ended, and letters a-j as the ten alternative digits.
TimeSection era_section()
{
    TimeSection ts;
    // The first era is open-ended and starts on 8 January 1989 as year 1; the second ends the day
    // before, so the two neither overlap nor leave a gap. Only the first has a literal "year"
    // after its number in the full era year, which shows that the format is taken from the era
    // itself.
    ts.eras = {"+:1:1989/01/08:+*:Heisei:H:%EC%Eyyear", "+:1:1926/12/25:1989/01/07:Showa:S:%EC%Ey"};
    ts.era_d = "%EC%Ey/%m/%d";
    ts.era_t = "%H:%M";
    // The combined era format is built from the other two, so using it also tests nested era
    // directives.
    ts.era_dt = "%Ex %EX";
    // The letter's position is the digit's value: a is 0 and j is 9, so 07 is written "ah" and 17
    // "bh".
    ts.alt = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    return ts;
}

struct Fmt {
    std::string out;
    int32_t rc;
    int32_t err;
};

// Formats with a clean error number and collects text, return value and error. With interval set,
// the record is taken as a span of time, where day 0 and negative days are allowed.
Fmt ftime(GlLocale *loc, const char *fmt, const GlTm &tm, int32_t size = 256, bool interval = false)
{
    // The buffer is filled with a non-zero byte, so a missing terminator is not hidden by zeros
    // that were already there.
    std::vector<unsigned char> buf(static_cast<size_t>(size) + 8, 0xee);
    loc->err = 0;
    int32_t rc = interval ? gl_mbsfinterval(loc, buf.data(), size, u(fmt), &tm)
                          : gl_mbsftime(loc, buf.data(), size, u(fmt), &tm);
    // A return of 0 can mean an empty result or a failure, and only the error number tells which.
    // The buffer is read only on success, as a failed call leaves no terminated text in it.
    return Fmt{rc > 0 || (rc == 0 && loc->err == 0) ? std::string(reinterpret_cast<char *>(buf.data())) : "", rc,
               loc->err};
}

class GlsTime : public testing::Test {
protected:
    void SetUp() override
    {
        glstest::use_generated_tree();
        // Drops any date set with gl_set_current_time. That override is not tied to a locale
        // object, so loading a fresh locale would not clear it.
        gl_reset_time();
    }
    void TearDown() override { gl_reset_time(); }
};

// --- calendars -----------------------------------------------------------------------

TEST_F(GlsTime, calendar_conversions_and_their_ranges)
{
    // The expected fields are those of the target calendar. Rows with rc -1 expect year 1900 and
    // zeros because the output starts zeroed, so they check that a refused date stores nothing in
    // these fields. They have no function for the way back.
    struct Case {
        const char *what;
        int (*to)(const GlCalTm *, GlCalTm *);
        int (*back)(const GlCalTm *, GlCalTm *);
        GlCalTm greg;
        int rc;
        int y, mon, idx, d, wday, yday;
    } cases[] = {
        {"Rosh Hashana 5766", gl_cal_gregorian_to_hebrew, gl_cal_hebrew_to_gregorian, cal(2005, 9, 4, 9), 0, 5766, 0, 0, 1, 2, 0},
        {"Adar I of a leap year", gl_cal_gregorian_to_hebrew, gl_cal_hebrew_to_gregorian, cal(2005, 2, 10, 2), 0, 5765, 5, 12, 29, 4, 175},
        {"first Gregorian day", gl_cal_gregorian_to_hebrew, gl_cal_hebrew_to_gregorian, cal(1, 0, 1, 0), 0, 3761, 3, 3, 18, 1, 107},
        {"last supported day", gl_cal_gregorian_to_hebrew, gl_cal_hebrew_to_gregorian, cal(10000, 1, 23, 1), 0, 14213, 11, 11, 29, 3, 352},
        {"after the last", gl_cal_gregorian_to_hebrew, nullptr, cal(10000, 1, 24, 1), -1, 1900, 0, 0, 0, 0, 0},
        {"year 0", gl_cal_gregorian_to_hebrew, nullptr, cal(0, 11, 31, 11), -1, 1900, 0, 0, 0, 0, 0},
        {"Hijra", gl_cal_gregorian_to_islamic, gl_cal_islamic_to_gregorian, cal(622, 6, 18, 6), 0, 1, 0, 0, 1, 4, 0},
        {"before the Hijra", gl_cal_gregorian_to_islamic, nullptr, cal(622, 6, 17, 6), -1, 1900, 0, 0, 0, 0, 0},
        {"Ramadan 1426", gl_cal_gregorian_to_islamic, gl_cal_islamic_to_gregorian, cal(2005, 9, 4, 9), 0, 1426, 8, 8, 2, 2, 237},
        {"last Islamic day", gl_cal_gregorian_to_islamic, gl_cal_islamic_to_gregorian, cal(10323, 9, 20, 9), 0, 9999, 11, 11, 29, 6, 353},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GlCalTm out{}, back{};
        GlCalTm in = c.greg;
        // Time of day and the daylight flag are not part of the date, and the conversion must
        // carry them through unchanged.
        in.tm_hour = 13;
        in.tm_min = 7;
        in.tm_isdst = 1;
        ASSERT_EQ(c.to(&in, &out), c.rc);
        EXPECT_EQ(out.tm_year + 1900, c.y);
        EXPECT_EQ(out.tm_mon, c.mon);
        EXPECT_EQ(out.tm_monidx, c.idx);
        EXPECT_EQ(out.tm_mday, c.d);
        EXPECT_EQ(out.tm_wday, c.wday);
        EXPECT_EQ(out.tm_yday, c.yday);
        // Must come before the way back, whose function pointer is null in the refused rows.
        if (c.rc != 0)
            continue;
        EXPECT_EQ(out.tm_hour, 13);
        EXPECT_EQ(out.tm_min, 7);
        EXPECT_EQ(out.tm_isdst, 1);
        ASSERT_EQ(c.back(&out, &back), 0);
        EXPECT_EQ(back.tm_year, in.tm_year);
        EXPECT_EQ(back.tm_mon, in.tm_mon);
        EXPECT_EQ(back.tm_mday, in.tm_mday);
        // The weekday is computed from the original date, because the input record leaves its own
        // at 0.
        EXPECT_EQ(back.tm_wday, _gl_gregorian_weekday(in.tm_mday, in.tm_mon, in.tm_year + 1900));
    }
    // Adar I by its name alone; a 355-day Islamic year has a 30 Dhu al-Hijja.
    GlCalTm out{};
    // With the month set to -1 the name index alone must identify the month: 12 is the first Adar.
    // When both are -1 there is nothing to go by and the conversion fails.
    GlCalTm adar = cal(5765, -1, 29, 12);
    ASSERT_EQ(gl_cal_hebrew_to_gregorian(&adar, &out), 0);
    EXPECT_EQ(out.tm_year + 1900, 2005);
    EXPECT_EQ(out.tm_mon, 2);
    EXPECT_EQ(out.tm_mday, 10);
    GlCalTm nothing = cal(5765, -1, 29, -1);
    EXPECT_EQ(gl_cal_hebrew_to_gregorian(&nothing, &out), -1);
    // Converts 30 Dhu al-Hijja of the year 2 to Gregorian and back. Day 30 must survive, not turn
    // into the first day of the next year.
    GlCalTm long_year = cal(2, 11, 30, 11);
    ASSERT_EQ(gl_cal_islamic_to_gregorian(&long_year, &out), 0);
    GlCalTm round{};
    ASSERT_EQ(gl_cal_gregorian_to_islamic(&out, &round), 0);
    EXPECT_EQ(round.tm_mday, 30);
    EXPECT_EQ(round.tm_mon, 11);
    // One year past the last supported one, 9999.
    GlCalTm too_late = cal(10000, 0, 1, 0);
    EXPECT_EQ(gl_cal_islamic_to_gregorian(&too_late, &out), -1);
    // Gregorian helpers.
    EXPECT_EQ(_gl_gregorian_weekday(1, 0, 1), 1);
    // Days of the year count from 0, so 1 March is 31 + 29 = 60 in a leap year and 59 otherwise.
    EXPECT_EQ(_gl_gregorian_yearday(1, 2, 2004), 60);
    EXPECT_EQ(_gl_gregorian_yearday(1, 2, 2005), 59);
}

TEST_F(GlsTime, calendar_round_trips_every_day_of_sampled_years)
{
    // The list has the first year, the years around the start of the Islamic calendar, century
    // years with and without a leap day, and late years.
    for (int y : {1, 622, 623, 1582, 1900, 2000, 2004, 2100, 8736, 8737, 9999}) {
        for (int yday = 0; yday < (_gl_leap_year(y) ? 366 : 365); yday++) {
            int mon = 0, d = yday + 1;
            // Turns the day of the year into month and day by taking off whole months. Day 59
            // starts as d = 60: in 2004 it becomes 29 February, in 1900 it becomes 1 March.
            while (d > _gl_greg_month_length[mon] + (mon == 1 && _gl_leap_year(y) ? 1 : 0)) {
                d -= _gl_greg_month_length[mon] + (mon == 1 && _gl_leap_year(y) ? 1 : 0);
                mon++;
            }
            GlCalTm g = cal(y, mon, d, mon), h{}, back{};
            // Dates that a calendar does not cover are skipped here; their error result is checked
            // in the test above. The same goes for the Islamic branch, which refuses the dates
            // before its first day.
            if (gl_cal_gregorian_to_hebrew(&g, &h) == 0) {
                ASSERT_EQ(gl_cal_hebrew_to_gregorian(&h, &back), 0) << y << "/" << yday;
                ASSERT_EQ(back.tm_mday * 10000 + back.tm_mon * 100, d * 10000 + mon * 100) << y << "/" << yday;
                ASSERT_EQ(back.tm_yday, yday);
            }
            if (gl_cal_gregorian_to_islamic(&g, &h) == 0) {
                ASSERT_EQ(gl_cal_islamic_to_gregorian(&h, &back), 0) << y << "/" << yday;
                ASSERT_EQ(back.tm_mday * 10000 + back.tm_mon * 100 + back.tm_year, d * 10000 + mon * 100 + g.tm_year);
            }
        }
    }
}

TEST_F(GlsTime, locale_calendar_dispatch)
{
    Locale en = glstest::load("en_us/0333.lco");
    // The name index 7 deliberately disagrees with month 9: a Gregorian locale has to copy the
    // record as it is, not rebuild it.
    GlCalTm in = cal(2005, 9, 4, 7), out{};
    ASSERT_EQ(gl_cal_gregorian_to_local(en.get(), &in, &out), 0);
    EXPECT_EQ(memcmp(&in, &out, sizeof in), 0) << "a Gregorian locale copies all thirteen words";
    Locale heb = with_time(hebrew_section());
    ASSERT_EQ(heb->time.calendar, GL_CAL_HEBREW);
    ASSERT_EQ(gl_cal_gregorian_to_local(heb.get(), &in, &out), 0);
    EXPECT_EQ(out.tm_year + 1900, 5766);
    TimeSection arabic;
    // This calendar name loads, but the conversion refuses it. The output is preset to day 3 to
    // show that a refused conversion does not store a new day.
    arabic.calendar = "arabic";
    Locale ar = with_time(arabic);
    GlCalTm untouched = cal(1, 2, 3, 4);
    EXPECT_EQ(gl_cal_gregorian_to_local(ar.get(), &in, &untouched), -1);
    EXPECT_EQ(untouched.tm_mday, 3);
}

// --- day numbers, centuries, eras -----------------------------------------------------

TEST_F(GlsTime, day_numbers)
{
    Locale en = glstest::load("en_us/0333.lco");
    // Dates are given as month, day, year. Day 0 is 31 December 1899, so earlier dates are
    // negative, and the all-zero date stands for an empty value, not an error. The failures are
    // told apart as a bad day (27), month (30) or year (31).
    struct Case {
        GlDate d;
        int rc;
        int32_t day;
        int32_t err;
    } cases[] = {
        {{12, 31, 1899}, 0, 0, 0},   {{1, 1, 1900}, 0, 1, 0},      {{1, 1, 1}, 0, -693594, 0},
        {{2, 29, 2004}, 0, 38045, 0}, {{0, 0, 0}, 0, GL_DATE_EMPTY, 0}, {{2, 29, 2003}, -1, 0, 27},
        {{13, 1, 2000}, -1, 0, 30},  {{1, 1, 0}, -1, 0, 31},       {{1, 32, 2000}, -1, 0, 27},
    };
    for (const Case &c : cases) {
        en->err = 0;
        // Compared only on success, since the table does not give a meaningful day number for
        // failed rows.
        int32_t day = 0;
        EXPECT_EQ(_gl_date_to_day(en.get(), &c.d, &day), c.rc) << c.d.year << "-" << c.d.month << "-" << c.d.day;
        if (c.rc == 0) {
            EXPECT_EQ(day, c.day);
        }
        EXPECT_EQ(en->err, c.err);
    }
}

TEST_F(GlsTime, centuries_by_rule_against_the_override)
{
    Locale en = glstest::load("en_us/0333.lco");
    // The arguments are day, month, year, so today is 15 June 2005 for the rows below.
    gl_set_current_time(15, 6, 2005);
    // The result is the year divided by 100. P and F exclude today itself: 6/15 of year 5 gives
    // 1905 for P and 2105 for F, while C picks 2005. Year 99 under C is 1999, 6 years away, not
    // 2099. Without month and day, year 55 is 50 years from today either way and gives 20, while
    // 56 gives 19 because 1956 is nearer. A year of three or more digits already has its century:
    // 150 gives 1. The unknown rule X gives the current century for year 5.
    struct Case {
        int month, day, year, rule, century;
    } cases[] = {
        {12, 31, 99, 'R', 20}, {12, 31, 99, 'C', 19}, {12, 31, 99, 'P', 19}, {12, 31, 99, 'F', 20},
        {6, 15, 5, 'P', 19},   {6, 15, 5, 'F', 21},   {6, 15, 5, 'C', 20},   {1, 1, 150, 'C', 1},
        {1, 1, 1999, 'P', 19}, {2, 29, 1, 'C', 20},   {0, 0, 55, 'C', 20},   {0, 0, 56, 'C', 19},
        {1, 1, 5, 'X', 20},    {6, 16, 5, 'P', 19},   {6, 14, 5, 'P', 20},   {6, 14, 5, 'F', 21},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gl_getcentury(en.get(), c.month, c.day, c.year, c.rule), c.century)
            << c.month << "/" << c.day << "/" << c.year << " " << static_cast<char>(c.rule);
    // An explicit current date wins over the override; a bad date is -1 with its error.
    EXPECT_EQ(gl_getcentury_internal(en.get(), 12, 31, 99, 1, 1, 2150, 'R'), 21);
    en->err = 0;
    EXPECT_EQ(gl_getcentury(en.get(), 2, 30, 5, 'C'), -1);
    EXPECT_EQ(en->err, 27);
    en->err = 0;
    EXPECT_EQ(gl_getcentury(en.get(), 13, 1, 5, 'P'), -1);
    EXPECT_EQ(en->err, 30);
    // The override is not checked when set; it fails the computations that use it.
    gl_set_current_time(31, 2, 2005);
    en->err = 0;
    EXPECT_EQ(gl_getcentury(en.get(), 1, 1, 5, 'R'), -1);
    EXPECT_EQ(en->err, 27);
    // From here on the real clock counts, so only a lower bound can be expected.
    gl_reset_time();
    EXPECT_GE(gl_getcentury(en.get(), 1, 1, 5, 'R'), 20);
    Locale heb = with_time(hebrew_section());
    Locale isl = with_time(islamic_section());
    // The century is one of the locale's own calendar, so the same two-digit year yields 57 and 14
    // instead of 20.
    EXPECT_EQ(gl_getcentury(heb.get(), 1, 1, 5, 'C'), 57);
    EXPECT_EQ(gl_getcentury(isl.get(), 1, 1, 5, 'C'), 14);
    EXPECT_EQ(gl_alt_getcentury(en.get()), 0);
}

TEST_F(GlsTime, eras_cover_dates_and_count_years_from_their_start)
{
    Locale loc = with_time(era_section());
    ASSERT_EQ(gl_get_era_count(loc.get()), 2);
    EXPECT_EQ(gl_get_era_count(nullptr), -1);
    const GlEra *heisei = &loc->time.eras[0];
    // Era years change on the anniversary of the first day, not on 1 January. 7 January 1990 is
    // still year 1 and the next day is year 2. 7 January 1989 gives 1989 - 1926 + 1 = 64, less one
    // because 25 December has not come yet, so 63. The day before the older era starts belongs to
    // no era.
    struct Case {
        int y, m, d, era, year;
    } cases[] = {
        {1989, 1, 8, 0, 1}, {1990, 1, 7, 0, 1}, {1990, 1, 8, 0, 2}, {2005, 3, 7, 0, 17},
        {1989, 1, 7, 1, 63}, {1926, 12, 25, 1, 1}, {1926, 12, 24, -1, 0},
    };
    for (const Case &c : cases) {
        // The lookup wants a month from 0 and a year less 1900, whereas _gl_era_year below takes a
        // month from 1 and the full year.
        EXPECT_EQ(_gl_era_lookup(loc.get(), c.d, c.m - 1, c.y - 1900), c.era) << c.y << "/" << c.m << "/" << c.d;
        if (c.era >= 0) {
            EXPECT_EQ(_gl_era_year(&loc->time.eras[c.era], c.d, c.m, c.y), c.year);
        }
    }
    EXPECT_FALSE(_gl_era_covers(heisei, 7, 1, 1989));
    int32_t y = 0;
    // The arguments are era index, era year, day and month from 0. Year 17 covers 8 January 2005
    // to 7 January 2006, so 7 March falls in 2005.
    ASSERT_EQ(_gl_era_to_gregorian(loc.get(), 0, 17, 7, 2, &y), 0);
    EXPECT_EQ(y, 2005);
    // Year 1 runs from 8 January 1989 to 7 January 1990, so its only 7 January is the one in 1990.
    ASSERT_EQ(_gl_era_to_gregorian(loc.get(), 0, 1, 7, 0, &y), 0) << "7 January of Heisei 1 is 1990";
    EXPECT_EQ(y, 1990);
    loc->err = 0;
    // The second era ended in its year 63, so year 70 is refused.
    EXPECT_EQ(_gl_era_to_gregorian(loc.get(), 1, 70, 1, 0, &y), -1);
    EXPECT_EQ(loc->err, 42);
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_get_ltime_fmts(loc.get(), 67)), "%EC%Ey/%m/%d");
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_get_ltime_fmts(loc.get(), 1)), "");
}

// --- formatting ------------------------------------------------------------------------

TEST_F(GlsTime, plain_directives)
{
    Locale en = with_time(TimeSection{});
    // Width, precision and flags combine as follows. %05.1d cuts 07 down to one digit and then
    // pads it with zeros to 00007, while a minus puts the padding on the right and overrides the
    // zero flag. A width does not shorten: %2Y still gives 2005. %6.4j writes day 66 as 0066 and
    // fills up to six places with blanks. For names the precision cuts: %.3A gives Mon. The
    // composite %T writes 9:5:3 and needs .2 for two-digit parts.
    struct Case {
        // %F writes the microseconds as a fraction, so the digit after it counts from the left:
        // 123456 gives 123 for %F3, and 5 microseconds give 00 for %F2. %iF adds the decimal point
        // and writes two digits by default.
        const char *fmt;
        GlTm tm;
        const char *out;
        // Each field has its own error number. When several are out of range, the first one
        // checked is reported: %T with hour, minute and second all wrong gives 24, the error for
        // seconds. A year of 10000 fails %Y but not %y, which writes 00. A second of 60 is
        // accepted and 61 is not.
        int32_t err;
    } cases[] = {
        {"%Y-%m-%d", date(2005, 2, 7), "2005-03-07", 0},
        {"[%e]", date(2005, 2, 7), "[ 7]", 0},
        {"[%-5d]", date(2005, 2, 7), "[07   ]", 0},
        {"[%5d]", date(2005, 2, 7), "[   07]", 0},
        {"[%05.1d]", date(2005, 2, 7), "[00007]", 0},
        {"[%-05d][%2Y][%.6H][%6.4j]", date(2005, 2, 7, 9), "[07   ][2005][000009][  0066]", 0},
        {"%y %C", date(1999, 0, 1), "99 19", 0},
        {"%Y", date(5, 0, 1), "0005", 0},
        {"%F|%F3|%.8F|%F0", date(2005, 0, 1, 0, 0, 0, 123456), "123456|123|12345600|", 0},
        {"%F", date(2005, 0, 1, 0, 0, 0, 5), "000005", 0},
        {"[%8F2]", date(2005, 0, 1, 0, 0, 0, 5), "[      00]", 0},
        {"%I %p", date(2005, 0, 1, 0), "12 AM", 0},
        {"%I %p", date(2005, 0, 1, 12), "12 PM", 0},
        {"%I", date(2005, 0, 1, 23), "11", 0},
        {"%R %H:%M", date(2005, 0, 1, 9, 5, 3), "9:5 09:05", 0},
        {"%T|%.2T", date(2005, 0, 1, 9, 5, 3), "9:5:3|09:05:03", 0},
        {"%u %w", date(2005, 2, 6), "07 00", 0},
        {"%.1u %.1w", date(2005, 2, 6), "7 0", 0},
        {"%j", date(2004, 11, 31), "366", 0},
        {"%a %A %b %h %B", date(2005, 2, 7), "Mon Monday Mar Mar March", 0},
        {"[%.3A][%8a][%-8b]", date(2005, 2, 7), "[Mon][     Mon][Mar     ]", 0},
        {"%D", date(2005, 2, 7), "03/07/05", 0},
        {"%%%n%t", date(2005, 0, 1), "%\n\t", 0},
        {"%c", date(2005, 2, 7, 9, 5, 3), "Mon Mar  7 09:05:03 2005", 0},
        {"%x|%X|%r", date(2005, 2, 7, 21, 5, 3), "03/07/05|21:05:03|09:05:03 PM", 0},
        {"%Ey %EC %Od %Oy", date(2005, 2, 7), "05 20 07 05", 0},
        {"%iy %iY %iF %iF4", date(2005, 0, 1, 0, 0, 0, 123456), "05 2005 .12 .1234", 0},
        {"%+'#d", date(2005, 2, 7), "07", 0},
        {"%Q", date(2005, 0, 1), "", 22},
        {"50%", date(2005, 0, 1), "", 22},
        {"%F7", date(2005, 0, 1), "", 22},
        {"%iF7", date(2005, 0, 1), "", 22},
        {"%iQ", date(2005, 0, 1), "", 22},
        {"%EE", date(2005, 0, 1), "", 22},
        {"%F", tm_of(2005, 0, 1, 0, 0, 0, 1000000), "", 23},
        {"%S", tm_of(2005, 0, 1, 0, 0, 61), "", 24},
        {"%S", tm_of(2005, 0, 1, 0, 0, 60), "60", 0},
        {"%M", tm_of(2005, 0, 1, 0, 60), "", 25},
        {"%H", tm_of(2005, 0, 1, 24), "", 26},
        {"%d", tm_of(2005, 0, 0), "", 27},
        {"%a", tm_of(2005, 0, 1, 0, 0, 0, 0, 7), "", 28},
        {"%j", tm_of(2005, 0, 1, 0, 0, 0, 0, 0, 366), "", 29},
        {"%B", tm_of(2005, 12, 1), "", 30},
        {"%Y", tm_of(10000, 0, 1), "", 31},
        {"%y", tm_of(10000, 0, 1), "00", 0},
        {"%T", tm_of(2005, 0, 1, 24, 60, 61), "", 24},
        {"%.;", date(2005, 0, 1), "", 45},
    };
    for (const Case &c : cases) {
        Fmt r = ftime(en.get(), c.fmt, c.tm);
        EXPECT_EQ(r.err, c.err) << c.fmt;
        EXPECT_EQ(r.out, c.out) << c.fmt;
        // The return value is the length of the text without the terminator, and 0 on failure.
        EXPECT_EQ(r.rc, c.err == 0 ? static_cast<int32_t>(strlen(c.out)) : 0) << c.fmt;
    }
}

TEST_F(GlsTime, output_size_and_empty_results)
{
    Locale en = glstest::load("en_us/0333.lco");
    GlTm t = date(2005, 2, 7);
    // The size includes the terminator: the ten characters of 2005-03-07 need a size of 11.
    Fmt exact = ftime(en.get(), "%Y-%m-%d", t, 10);
    EXPECT_EQ(exact.rc, 0);
    EXPECT_EQ(exact.err, 14) << "no room for the terminator";
    Fmt fits = ftime(en.get(), "%Y-%m-%d", t, 11);
    EXPECT_EQ(fits.out, "2005-03-07");
    EXPECT_EQ(ftime(en.get(), "%Y", t, 3).err, 41) << "%Y names its own failure";
    EXPECT_EQ(ftime(en.get(), "%B", t, 3).err, 14);
    // The lone % at the end would give error 22, but the literals before it run out of room first.
    EXPECT_EQ(ftime(en.get(), "abc%", t, 2).err, 14) << "the literals already do not fit";
    // Widths and precisions beyond the buffer are refused before any field is built.
    for (const char *f : {"%2000000000d", "%.2000000000d", "%2000000000A", "%.2000000000F", "%2000000000F",
                          "%.2000000000Od", "%2000000000iF", "%.2000000000iY"}) {
        // With room for 64 bytes, a huge width or precision must end in an error before any memory
        // of that size is used. The year directive reports its own number here too, hence the two
        // accepted values.
        Fmt r = ftime(en.get(), f, t, 64);
        EXPECT_EQ(r.rc, 0) << f;
        EXPECT_TRUE(r.err == 14 || r.err == 41) << f << " " << r.err;
    }
    // An empty format writes an empty string and leaves the error number alone.
    unsigned char buf[8] = {'x', 'x', 'x'};
    // 77 is just a marker: the call must neither set nor clear the error number.
    en->err = 77;
    EXPECT_EQ(gl_mbsftime(en.get(), buf, sizeof buf, u(""), &t), 0);
    EXPECT_EQ(en->err, 77);
    EXPECT_EQ(buf[0], 0);
    en->err = 0;
    // A null format is treated like an empty one by the multibyte entry, but the wide entry
    // reports error 15.
    EXPECT_EQ(gl_mbsftime(en.get(), buf, sizeof buf, nullptr, &t), 0);
    EXPECT_EQ(en->err, 0);
    gl_wchar_t wbuf[8];
    EXPECT_EQ(gl_wcsftime(en.get(), wbuf, 8, nullptr, &t), 0);
    EXPECT_EQ(en->err, 15);
    // Day 0 is no date but is an interval; the caller's record is unchanged.
    GlTm zero = tm_of(2005, 0, 0);
    // Kept to compare after the calls, because formatting gets the address of the caller's record.
    GlTm copy = zero;
    EXPECT_EQ(ftime(en.get(), "%d", zero).err, 27);
    EXPECT_EQ(ftime(en.get(), "%d", zero, 256, true).out, "00");
    // In an interval the sign is written in front of the usual two digits.
    EXPECT_EQ(ftime(en.get(), "%d", tm_of(2005, 0, -5), 256, true).out, "-05");
    EXPECT_EQ(memcmp(&zero, &copy, sizeof zero), 0);
    // Long formats and results go beyond the stack buffers.
    std::string long_fmt;
    std::string expect;
    // 200 repeats make a format of 600 characters and a result of 1000, both well inside the size
    // of 2000 given to the call.
    for (int i = 0; i < 200; i++) {
        long_fmt += "%Y.";
        expect += "2005.";
    }
    EXPECT_EQ(ftime(en.get(), long_fmt.c_str(), t, 2000).out, expect);
}

// A single-byte locale's text is written in place; the wide entry writes the same
// characters as wide text. Both give the same text, count and error (also for the
// readers of wide format text, the general number writer and results past the stack),
// and a failed format leaves the caller's buffer as it was.
TEST_F(GlsTime, byte_and_wide_formats_write_alike)
{
    Locale en = with_time(TimeSection{});
    Locale era = with_time(era_section());
    // Used on both sides of a 20-place name, this gives 620 characters. The table runs it with a
    // size of 1000, which fits, and of 500, which fails.
    std::string blanks(300, ' ');
    // Besides plain formats the rows cover the interval mode, an unknown directive, a buffer one
    // byte too small, and era and alternative-digit output.
    struct Case {
        GlLocale *loc;
        std::string fmt;
        GlTm tm;
        bool interval;
        int32_t size;
    } cases[] = {
        {en.get(), "%Y-%m-%d %H:%M:%S", date(2005, 2, 7, 9, 5, 3), false, 128},
        {en.get(), "%A, %d %B %Y %I:%M %p", date(2005, 2, 7, 21, 5, 3), false, 128},
        {en.get(), "[%-12A][%12B][%.2b][%05.3d]", date(2005, 2, 7), false, 128},
        {en.get(), "%c|%x|%X|%r|%D|%T|%e", date(2005, 2, 7, 9, 5, 3), false, 128},
        {en.get(), "%F %iF3 %iY %iy %j %u %w", date(2005, 2, 6, 0, 0, 0, 123456), false, 128},
        {en.get(), "%d|%-5d|%5d", tm_of(2005, 0, -5), true, 128},
        {en.get(), "%Y %Q", date(2005, 2, 7), false, 128},
        {en.get(), "%Y-%m-%d", date(2005, 2, 7), false, 10},
        {en.get(), blanks + "%-20A" + blanks, date(2005, 2, 7), false, 1000},
        {en.get(), blanks + "%-20A" + blanks, date(2005, 2, 7), false, 500},
        {era.get(), "%EC %Ey %EY %Eg|%Ex|%EX|%Ec", date(2005, 2, 7, 9, 5, 3), false, 128},
        {era.get(), "%Od/%Om %OH:%OM %Oe %Oy", date(2005, 2, 7, 9, 5, 3), false, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmt.substr(0, 40));
        // The first filler byte doubles as the check below that a failed call wrote nothing.
        std::vector<unsigned char> mb(static_cast<size_t>(c.size) + 8, 0xee);
        c.loc->err = 0;
        int32_t mrc = c.interval ? gl_mbsfinterval(c.loc, mb.data(), c.size, u(c.fmt), &c.tm)
                                 : gl_mbsftime(c.loc, mb.data(), c.size, u(c.fmt), &c.tm);
        int32_t merr = c.loc->err;
        // Widening byte by byte is enough, since the formats are ASCII.
        std::basic_string<gl_wchar_t> wfmt(c.fmt.begin(), c.fmt.end());
        std::vector<gl_wchar_t> wc(static_cast<size_t>(c.size) + 8, 0xee);
        GlCalTm ct;
        // The wide entry takes the calendar form of the record, so the same time is converted
        // first.
        _gl_tm_to_caltm(&c.tm, &ct);
        c.loc->err = 0;
        // The two null pointers are the outputs for measured lengths, not wanted here. The last
        // argument is 1 for a date and 0 for an interval.
        int32_t wrc = gl_wcsftime1(c.loc, wc.data(), c.size, wfmt.c_str(), &ct, nullptr, nullptr, c.interval ? 0 : 1);
        EXPECT_EQ(merr, c.loc->err);
        EXPECT_EQ(mrc, wrc);
        if (merr != 0) {
            EXPECT_EQ(mb[0], 0xee) << "a failed format leaves the buffer alone";
            continue;
        }
        ASSERT_GE(wrc, 0);
        // The wide text is cut at its returned length and narrowed; the byte text ends at its
        // terminator, which must therefore be in the right place.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(mb.data())),
                  std::string(wc.begin(), wc.begin() + wrc));
    }
}

TEST_F(GlsTime, nested_formats_stop_at_the_depth_limit)
{
    TimeSection ts;
    // %c refers to itself, while %x and %X refer to each other through the next two lines. Without
    // a limit on depth, each of the three would expand without end.
    ts.dt = "%c";
    ts.d = "<%X>";
    ts.t = "%x";
    Locale loc = with_time(ts);
    GlTm t = date(2005, 2, 7);
    for (const char *f : {"%c", "%x", "%X"}) {
        Fmt r = ftime(loc.get(), f, t);
        EXPECT_EQ(r.rc, 0) << f;
        EXPECT_EQ(r.err, 22) << f;
        int32_t chars = 0, bytes = 0;
        loc->err = 0;
        // Measuring expands the same nested formats, so it needs the same limit and reports the
        // same error.
        EXPECT_EQ(gl_mbsfmtexpand(loc.get(), 1, u(f)), -1) << f;
        EXPECT_EQ(loc->err, 22);
        (void)chars;
        (void)bytes;
    }
    GlTm out = date(2000, 0, 1);
    loc->err = 0;
    // The parser follows the locale's formats as well, and it has to fail through the depth limit,
    // not through the text x.
    EXPECT_EQ(gl_mbsptime(loc.get(), u("x"), u("%c"), &out, 'R'), nullptr);
    EXPECT_EQ(loc->err, 22);
    // Nesting within the limit works.
    TimeSection ok;
    // Three levels deep: %c opens the brackets, %x the parentheses, and %X writes the hour.
    ok.dt = "[%x]";
    ok.d = "(%X)";
    ok.t = "%H";
    Locale loc2 = with_time(ok);
    EXPECT_EQ(ftime(loc2.get(), "%c", date(2005, 2, 7, 9)).out, "[(09)]");
}

TEST_F(GlsTime, era_and_alternative_digit_forms)
{
    Locale loc = with_time(era_section());
    // 7 March 2005 is in era year 17. 1 January 1980 is still year 54 of the older era, which
    // changes to 55 on 25 December. With the letters as digits, %Oy writes the era year as bh, yet
    // the year inside %OD is that of the century, 05, written f. The form %Oe puts a blank in
    // place of the leading zero, and %04Od pads with the alternative zero: aaah. Before the first
    // era the era directives give error 9.
    struct Case {
        const char *fmt;
        GlTm tm;
        const char *out;
        int32_t err;
    } cases[] = {
        {"%EC %Eg %Ey", date(2005, 2, 7), "Heisei H 17", 0},
        {"%EY", date(2005, 2, 7), "Heisei17year", 0},
        {"%EY", date(1980, 0, 1), "Showa54", 0},
        {"%EY", date(1980, 11, 25), "Showa55", 0},
        {"%Ex|%Ec", date(2005, 2, 7, 9, 5), "Heisei17/03/07|Heisei17/03/07 09:05", 0},
        {"%EC", date(1900, 0, 1), "", 9},
        {"%Ey", date(1900, 0, 1), "", 9},
        {"%EY", date(1900, 0, 1), "", 9},
        {"%EC", tm_of(10000, 0, 1), "", 31},
        {"%EC", tm_of(2005, 0, 0), "", 27},
        {"%EQ", date(2005, 0, 1), "", 22},
        {"%Od %OH:%OM", date(2005, 2, 7, 9, 5), "ah aj:af", 0},
        {"%.1Od|%Oe|%OC|%Oy|%Oj", date(2005, 2, 7), "h| h|ca|bh|agg", 0},
        {"%OD|%OR|%OT", date(2005, 2, 7, 9, 5, 3), "d/h/f|j:f|j:f:d", 0},
        {"[%4Od][%-4Od][%04Od][%-04Od]", date(2005, 2, 7), "[  ah][ah  ][aaah][ah  ]", 0},
        {"%Ou %Ow %OI %OS %Om", date(2005, 2, 6, 13, 0, 59), "ah aa ab fj ad", 0},
        {"%OQ", date(2005, 0, 1), "", 22},
        {"%OH", tm_of(2005, 0, 1, 24), "", 26},
    };
    for (const Case &c : cases) {
        Fmt r = ftime(loc.get(), c.fmt, c.tm);
        EXPECT_EQ(r.err, c.err) << c.fmt;
        EXPECT_EQ(r.out, c.out) << c.fmt;
    }
    // A hundred digit strings: the day is one place, the precision adds one zero.
    TimeSection hundred;
    // Entry i holds the text "<i>", so the output shows which entries were looked up.
    for (int i = 0; i < 100; i++)
        hundred.alt.push_back("<" + std::to_string(i) + ">");
    Locale h = with_time(hundred);
    EXPECT_EQ(ftime(h.get(), "%Od|%.1Od|%Oy", date(2005, 2, 7)).out, "<0><7>|<7>|<0><5>");
}

TEST_F(GlsTime, thai_locale_writes_buddhist_era_and_thai_digits)
{
    Locale th = glstest::load("th_th/e01d.lco");
    ASSERT_EQ(gl_get_era_count(th.get()), 1);
    ASSERT_EQ(th->time.alt_digits.count, 10);
    // 7 March 2005, which is the year 2548 in this era: 2005 + 543.
    GlTm t = date(2005, 2, 7, 9, 5, 3);
    EXPECT_EQ(ftime(th.get(), "%Ey", t).out, "2548");
    EXPECT_EQ(ftime(th.get(), "%EC", t).out, "\xbe.\xc8.");
    EXPECT_EQ(ftime(th.get(), "%EY", t).out, "\xbe.\xc8. 2548");
    EXPECT_EQ(ftime(th.get(), "%x", t).out, "07/03/2548");
    // Each alternative digit is one byte here, from f0 for 0 upwards, so f0 f7 is 07 and f0 f3 is
    // 03.
    EXPECT_EQ(ftime(th.get(), "%Od/%Om", t).out, "\xf0\xf7/\xf0\xf3");
    EXPECT_EQ(ftime(th.get(), "%Oy", t).out, "\xf2\xf5\xf4\xf8") << "with eras %Oy is the era year";
    GlTm back = date(2000, 0, 1);
    const char *in = "\xf0\xf7/\xf0\xf3/2548";
    const unsigned char *end = gl_mbsptime(th.get(), u(in), u("%Od/%Om/%Ey"), &back, 'R');
    ASSERT_NE(end, nullptr) << th->err;
    EXPECT_EQ(*end, 0);
    EXPECT_EQ(back.tm_year + 1900, 2005) << "an era year without the era name counts in today's era";
    EXPECT_EQ(back.tm_mon, 2);
    // The same date with the era named. The record is used again, so year, month and day are the
    // values of this parse, or the equal ones left by the one before.
    end = gl_mbsptime(th.get(), u("\xbe.\xc8. 2548 07/03"), u("%EC %Ey %d/%m"), &back, 'R');
    ASSERT_NE(end, nullptr) << th->err;
    EXPECT_EQ(back.tm_year + 1900, 2005);
    EXPECT_EQ(back.tm_mon, 2);
    EXPECT_EQ(back.tm_mday, 7);
    // The text names no weekday; the parser works it out from the finished date.
    EXPECT_EQ(back.tm_wday, 1);
}

TEST_F(GlsTime, hebrew_and_islamic_locales_write_and_read_their_calendar)
{
    Locale heb = with_time(hebrew_section());
    EXPECT_EQ(ftime(heb.get(), "%d %B %Y %a", date(2005, 9, 4)).out, "01 Tishri 5766 Tue");
    EXPECT_EQ(ftime(heb.get(), "%d %B %Y", date(2005, 2, 10)).out, "29 First Adar 5765");
    // The defaults hold 8:30, and as the text has only a date, that hour must still be there
    // afterwards.
    GlTm t = date(2000, 0, 1, 8, 30);
    const unsigned char *end = gl_mbsptime(heb.get(), u("29 First Adar 5765"), u("%d %B %Y"), &t, 'R');
    ASSERT_NE(end, nullptr) << heb->err;
    EXPECT_EQ(t.tm_year + 1900, 2005);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 10);
    EXPECT_EQ(t.tm_hour, 8);
    // A time alone keeps the Gregorian date of the defaults.
    GlTm only_time = date(2000, 0, 1);
    // Taking the default date 2000-01-01 through the Hebrew calendar would damage it, so it must
    // stay as it is when the format reads no date field.
    ASSERT_NE(gl_mbsptime(heb.get(), u("10:15"), u("%H:%M"), &only_time, 'R'), nullptr) << heb->err;
    EXPECT_EQ(only_time.tm_year + 1900, 2000);
    EXPECT_EQ(only_time.tm_hour, 10);
    Locale isl = with_time(islamic_section());
    EXPECT_EQ(ftime(isl.get(), "%d %B %Y", date(2005, 9, 4)).out, "02 Ramadan 1426");
    t = date(2000, 0, 1);
    ASSERT_NE(gl_mbsptime(isl.get(), u("02 Ramadan 1426"), u("%d %B %Y"), &t, 'R'), nullptr) << isl->err;
    EXPECT_EQ(t.tm_year + 1900, 2005);
    EXPECT_EQ(t.tm_mon, 9);
    EXPECT_EQ(t.tm_mday, 4);
    // Dates outside the calendar fail the whole call, with the year named as the cause.
    Fmt before = ftime(isl.get(), "%Y", date(600, 0, 1));
    EXPECT_EQ(before.rc, 0);
    EXPECT_EQ(before.err, 31);
    GlTm early = date(2000, 0, 1);
    isl->err = 0;
    EXPECT_EQ(gl_mbsptime(isl.get(), u("1 Muharram 0"), u("%d %B %Y"), &early, 'R'), nullptr);
    EXPECT_EQ(isl->err, 31);
}

TEST_F(GlsTime, measuring_bounds_every_output)
{
    Locale en = glstest::load("en_us/0333.lco");
    GlCalTm zero{};
    int32_t chars = -1, bytes = -1;
    // A null buffer of size 0 turns the call into a measurement: it writes no text and returns 0,
    // and the lengths come back through the two pointers. The record is all zeros and would be no
    // valid date, so the bound depends on the format, not on the values.
    EXPECT_EQ(gl_wcsftime1(en.get(), nullptr, 0, std::basic_string<gl_wchar_t>({'%', 'Y', '-', '%', 'm', '-', '%', 'd'}).c_str(),
                           &zero, &chars, &bytes, 1),
              0);
    EXPECT_EQ(chars, 10);
    EXPECT_EQ(bytes, 10);
    // The bound is that of the longest weekday name, since the day is not known when measuring.
    EXPECT_EQ(gl_mbsfmtexpand(en.get(), 1, u("%A")), 9) << "Wednesday";
    EXPECT_EQ(gl_mbsfmtexpand(en.get(), 2, u("%A")), -1);
    en->err = 0;
    EXPECT_EQ(gl_mbsfmtexpand(en.get(), 1, u("%Q")), -1);
    EXPECT_EQ(en->err, 22);
    // Every format of a generated set measures at least what it writes, on every locale.
    Locale th = glstest::load("th_th/e01d.lco");
    Locale utf = glstest::load("en_us/e01c.lco");
    Locale era = with_time(era_section());
    // These directives are combined with each modifier below, which makes 530 formats for each
    // locale.
    const char *dirs[] = {"a", "A", "b", "B", "c", "C", "d", "D", "e", "F", "H", "I", "j", "m", "M", "p", "r",
                          "R", "S", "T", "u", "w", "x", "X", "y", "Y", "EC", "Eg", "Ey", "EY", "Ex", "Ec",
                          "EX", "Od", "Oe", "OH", "OI", "Oj", "Om", "OM", "OS", "Ou", "Ow", "Oy", "OC", "OD",
                          "OR", "OT", "iy", "iY", "iF", "iF4", "F3"};
    const char *mods[] = {"", "-", "0", "12", "-12", "012", ".1", ".5", "3.4", "-9.9"};
    // Chosen for their extremes: the first and last years, second 60 with the largest fraction,
    // and a leap day with a tiny one.
    GlTm dates[] = {date(2005, 2, 7, 9, 5, 3, 123456), date(1999, 11, 31, 23, 59, 60, 999999),
                    date(1, 0, 1), date(9999, 8, 29, 12), date(2000, 1, 29, 0, 0, 0, 5)};
    for (GlLocale *loc : {en.get(), th.get(), utf.get(), era.get()}) {
        for (const char *dir : dirs) {
            for (const char *mod : mods) {
                // Puts the modifier between the percent sign and the directive, as in <%-12EY>.
                // The angle brackets add two literal characters to what is measured.
                std::string f = std::string("<%") + mod + dir + ">";
                int32_t bound = gl_mbsfmtexpand(loc, 1, u(f));
                ASSERT_GE(bound, 0) << f;
                for (const GlTm &t : dates) {
                    Fmt r = ftime(loc, f.c_str(), t, 512);
                    // Some combinations have no result, such as an era directive for the year 1 in
                    // the locale with two eras. These are passed over, as there is no text to
                    // compare with the bound.
                    if (r.err == 0) {
                        ASSERT_LE(static_cast<int32_t>(r.out.size()), bound) << f << " " << t.tm_year + 1900;
                    }
                }
            }
        }
    }
}

// --- parsing ---------------------------------------------------------------------------

struct Parsed {
    bool ok;
    GlTm tm;
    // How many bytes of the text were read, or -1 when the parse failed.
    int32_t used;
    int32_t err;
};

// Parses into a copy of start, so fields missing from the text keep known values and a failed
// parse can be compared with the original.
Parsed ptime(GlLocale *loc, const char *in, const char *fmt, int rule = 'R', GlTm start = date(2000, 0, 1))
{
    loc->err = 0;
    GlTm t = start;
    // 15 June 2005 as month, day, year. It is passed in directly, so neither the clock nor the
    // override affects two-digit years and era years.
    GlDate today{6, 15, 2005};
    const unsigned char *end = gl_mbsptime_internal(loc, u(in), u(fmt), &t, &today, rule);
    return Parsed{end != nullptr, t, end == nullptr ? -1 : static_cast<int32_t>(end - u(in)), loc->err};
}

TEST_F(GlsTime, parsing_directives)
{
    Locale en = with_time(TimeSection{});
    // Fields missing from the text keep the defaults of 1 January 2000. Rule R puts year 99 in
    // 2099, rule C in 1999. Numbers stop at their width: 0503 splits into 05 and 03, and 100 under
    // %y is read as 10, leaving a 0 behind. Names match in upper or lower case. A blank in the
    // text may be skipped before a literal, but a different character gives error 46.
    struct Case {
        const char *in, *fmt;
        int rule;
        // A fraction is read from the left, so 5 means 500000 microseconds, while %F3 on 12 has
        // too few digits and fails. A second of 60 is stored as 59 where it is accepted, as at
        // 23:59 or 10:14, and refused at 23:30. 12 AM becomes hour 0, and 12 without AM or PM
        // stays 12. A weekday that does not fit the date gives 38, and a day of the year alone
        // does not move the date.
        int32_t err;
        int y, mon, d, h, mi, s, usec;
    } cases[] = {
        {"12/31/99", "%m/%d/%y", 'R', 0, 2099, 11, 31, 0, 0, 0, 0},
        {"12/31/99", "%m/%d/%y", 'C', 0, 1999, 11, 31, 0, 0, 0, 0},
        {"05 03", "%d %m", 'R', 0, 2000, 2, 5, 0, 0, 0, 0},
        {"0000000005 03", "%10d %m", 'R', 0, 2000, 2, 5, 0, 0, 0, 0},
        {"0503", "%d %m", 'R', 0, 2000, 2, 5, 0, 0, 0, 0},
        {"05/03", "%d-%m", 'R', 46, 0, 0, 0, 0, 0, 0, 0},
        {"05-03", "%d-%m", 'R', 0, 2000, 2, 5, 0, 0, 0, 0},
        {"05  -03", "%d-%m", 'R', 0, 2000, 2, 5, 0, 0, 0, 0},
        {"march 7 2005", "%B %d %Y", 'R', 0, 2005, 2, 7, 0, 0, 0, 0},
        {"MAR 7 2005", "%b %d %Y", 'R', 0, 2005, 2, 7, 0, 0, 0, 0},
        {"12 AM", "%I %p", 'R', 0, 2000, 0, 1, 0, 0, 0, 0},
        {"12 pm", "%I %p", 'R', 0, 2000, 0, 1, 12, 0, 0, 0},
        {"12", "%I", 'R', 0, 2000, 0, 1, 12, 0, 0, 0},
        {"07 PM", "%I %p", 'R', 0, 2000, 0, 1, 19, 0, 0, 0},
        {"31 2 2005", "%d %m %Y", 'R', 27, 0, 0, 0, 0, 0, 0, 0},
        {"29 2 2004", "%d %m %Y", 'R', 0, 2004, 1, 29, 0, 0, 0, 0},
        {"29 2 2003", "%d %m %Y", 'R', 27, 0, 0, 0, 0, 0, 0, 0},
        {"Tuesday 7 3 2005", "%A %d %m %Y", 'R', 38, 0, 0, 0, 0, 0, 0, 0},
        {"Monday 7 3 2005", "%A %d %m %Y", 'R', 0, 2005, 2, 7, 0, 0, 0, 0},
        {"5", "%F", 'R', 0, 2000, 0, 1, 0, 0, 0, 500000},
        {"123456", "%F3", 'R', 0, 2000, 0, 1, 0, 0, 0, 123000},
        {"12", "%F3", 'R', 33, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%F", 'R', 33, 0, 0, 0, 0, 0, 0, 0},
        {"12", "%F7", 'R', 22, 0, 0, 0, 0, 0, 0, 0},
        {"123", "%iF", 'R', 47, 0, 0, 0, 0, 0, 0, 0},
        {".25", "%iF", 'R', 0, 2000, 0, 1, 0, 0, 0, 250000},
        {"05", "%iY", 'C', 0, 2005, 0, 1, 0, 0, 0, 0},
        {"1905", "%iY", 'C', 0, 1905, 0, 1, 0, 0, 0, 0},
        {"31 12 2005 23:59:60", "%d %m %Y %H:%M:%S", 'R', 0, 2005, 11, 31, 23, 59, 59, 0},
        {"31 12 2005 23:30:60", "%d %m %Y %H:%M:%S", 'R', 24, 0, 0, 0, 0, 0, 0, 0},
        {"10:14:60", "%T", 'R', 0, 2000, 0, 1, 10, 14, 59, 0},
        {"9:5", "%R", 'R', 0, 2000, 0, 1, 9, 5, 0, 0},
        {"03/07/05", "%D", 'R', 0, 2005, 2, 7, 0, 0, 0, 0},
        {"Mon Mar  7 09:05:03 2005", "%c", 'R', 0, 2005, 2, 7, 9, 5, 3, 0},
        {"09:05:03 PM", "%r", 'R', 0, 2000, 0, 1, 21, 5, 3, 0},
        {"366 2004", "%j %Y", 'R', 0, 2004, 0, 1, 0, 0, 0, 0},
        {"20 05", "%C %y", 'R', 0, 2005, 0, 1, 0, 0, 0, 0},
        {"19", "%C", 'R', 0, 1900, 0, 1, 0, 0, 0, 0},
        {"100", "%y", 'R', 0, 2010, 0, 1, 0, 0, 0, 0},
        {"24", "%H", 'R', 26, 0, 0, 0, 0, 0, 0, 0},
        {"0", "%I", 'R', 26, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%H", 'R', 36, 0, 0, 0, 0, 0, 0, 0},
        {"60", "%M", 'R', 25, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%M", 'R', 35, 0, 0, 0, 0, 0, 0, 0},
        {"61", "%S", 'R', 24, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%S", 'R', 34, 0, 0, 0, 0, 0, 0, 0},
        {"32", "%d", 'R', 27, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%d", 'R', 37, 0, 0, 0, 0, 0, 0, 0},
        {"13", "%m", 'R', 30, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%m", 'R', 40, 0, 0, 0, 0, 0, 0, 0},
        {"8", "%u", 'R', 28, 0, 0, 0, 0, 0, 0, 0},
        {"7", "%w", 'R', 9, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%w", 'R', 38, 0, 0, 0, 0, 0, 0, 0},
        {"Mond", "%a", 'R', 0, 2000, 0, 1, 0, 0, 0, 0},
        {"Xyz", "%a", 'R', 38, 0, 0, 0, 0, 0, 0, 0},
        {"Xyz", "%b", 'R', 48, 0, 0, 0, 0, 0, 0, 0},
        {"0", "%j", 'R', 29, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%Y", 'R', 41, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%iY", 'R', 41, 0, 0, 0, 0, 0, 0, 0},
        {"%", "%%", 'R', 0, 2000, 0, 1, 0, 0, 0, 0},
        {"x", "%%", 'R', 22, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%n", 'R', 46, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%p", 'R', 46, 0, 0, 0, 0, 0, 0, 0},
        {"x", "%Q", 'R', 22, 0, 0, 0, 0, 0, 0, 0},
        {"-5", "%d", 'R', 37, 0, 0, 0, 0, 0, 0, 0},
        {"5 1 0", "%d %m %Y", 'R', 31, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Parsed p = ptime(en.get(), c.in, c.fmt, c.rule);
        SCOPED_TRACE(std::string(c.fmt) + " on \"" + c.in + "\"");
        EXPECT_EQ(p.err, c.err);
        // Stops the test when success and error number disagree, since the checks below depend on
        // which of the two it is.
        ASSERT_EQ(p.ok, c.err == 0);
        GlTm orig = date(2000, 0, 1);
        if (!p.ok) {
            EXPECT_EQ(memcmp(&p.tm, &orig, sizeof orig), 0) << "a failed parse leaves the record alone";
            continue;
        }
        EXPECT_EQ(p.tm.tm_year + 1900, c.y);
        EXPECT_EQ(p.tm.tm_mon, c.mon);
        EXPECT_EQ(p.tm.tm_mday, c.d);
        EXPECT_EQ(p.tm.tm_hour, c.h);
        EXPECT_EQ(p.tm.tm_min, c.mi);
        EXPECT_EQ(p.tm.tm_sec, c.s);
        EXPECT_EQ(p.tm.tm_usec, c.usec);
    }
}

// Where a number ends decides what the next directive sees: within its width a number
// also takes the blanks after it, and stops at anything else.
TEST_F(GlsTime, numbers_end_at_their_width_or_the_first_other_character)
{
    Locale en = glstest::load("en_us/0333.lco");
    // The blank after 7 is still inside the width of two, so 2 bytes are used; in "7-" the minus
    // ends the number after 1. 123 stops after two digits and leaves the 3.
    struct Case {
        const char *in, *fmt;
        int32_t used;
        int value; /* the day, or the year */
    } cases[] = {
        {"7", "%d", 1, 7},       {"07", "%d", 2, 7},      {"7-", "%d", 1, 7},
        {"7 x", "%d", 2, 7},     {"123", "%d", 2, 12},    {"2005-03", "%Y", 4, 2005},
        {"20053", "%Y", 4, 2005}, {"205 x", "%Y", 4, 205},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fmt) + " on \"" + c.in + "\"");
        Parsed p = ptime(en.get(), c.in, c.fmt);
        ASSERT_TRUE(p.ok) << p.err;
        EXPECT_EQ(p.used, c.used);
        // The second letter of the format tells which field the row is about.
        EXPECT_EQ(c.fmt[1] == 'd' ? p.tm.tm_mday : p.tm.tm_year + 1900, c.value);
    }
}

TEST_F(GlsTime, parse_positions_and_completed_fields)
{
    Locale en = glstest::load("en_us/0333.lco");
    Parsed p = ptime(en.get(), "March 7 2005 rest", "%B %d %Y");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.used, 12) << "the full name is consumed, and nothing after the format";
    EXPECT_EQ(p.tm.tm_wday, 1);
    EXPECT_EQ(p.tm.tm_yday, 65);
    p = ptime(en.get(), "  abc", "");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.used, 0) << "an empty format leaves the position where it was";
    // The day of the year in the text agrees with the date: 31 December 2004 is the 366th day,
    // which is stored as 365.
    p = ptime(en.get(), "366 2004 12 31", "%j %Y %m %d");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.tm.tm_yday, 365);
    en->err = 0;
    GlTm t = date(2000, 0, 1);
    EXPECT_EQ(gl_mbsptime(en.get(), u("x"), nullptr, &t, 'R'), nullptr);
    EXPECT_EQ(en->err, 15);
    // Wide entry and positions in a multibyte locale.
    Locale utf = glstest::load("en_us/e01c.lco");
    p = ptime(utf.get(), "\xc3\xa9 7 2005!", "\xc3\xa9 %d %Y");
    ASSERT_TRUE(p.ok) << p.err;
    // The position is in bytes: the accented letter takes two, and the exclamation mark is not
    // read.
    EXPECT_EQ(p.used, 9);
    gl_set_current_time(15, 6, 2005);
    t = date(2000, 0, 1);
    // This entry has no parameter for today, so the two-digit year is resolved against the
    // override set above; under rule F, 99 becomes 2099.
    const unsigned char *end = gl_mbsptime(en.get(), u("12/31/99"), u("%m/%d/%y"), &t, 'F');
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(t.tm_year + 1900, 2099) << "the override is today for the rule";
}

// A single-byte locale's text is read in place; the wide entry reads the same
// characters as wide text. Both give the same result, error and end, also where a
// reader needs the wide form of the text (names, modifiers, signs and blanks, the
// alternative digits and eras) and for texts too long for the stack.
TEST_F(GlsTime, byte_and_wide_texts_parse_alike)
{
    Locale en = with_time(TimeSection{});
    Locale era = with_time(era_section());
    // Longer than the short texts in the other rows, and used both before a name in the input and
    // at the start of a format.
    std::string blanks(300, ' ');
    struct Case {
        GlLocale *loc;
        std::string in, fmt;
    } cases[] = {
        {en.get(), "2005-03-07 09:05:03", "%Y-%m-%d %H:%M:%S"},
        {en.get(), "2005-03-07 09:05:03 rest", "%Y-%m-%d %H:%M:%S"},
        {en.get(), "Monday, 07 March 2005 09:05 AM", "%A, %d %B %Y %I:%M %p"},
        {en.get(), "Tuesday, 07 March 2005", "%A, %d %B %Y"},
        {en.get(), " 7/ 3/05", "%2d/%2m/%y"},
        {en.get(), "0000000005 03", "%10d %m"},
        {en.get(), "+5 03", "%d %m"},
        {en.get(), "  5x", "%d"},
        {en.get(), "2005-03-07", "%Y-%m-%d%n"},
        {en.get(), "12.5", "%H%iF"},
        {en.get(), "Mon Mar  7 09:05:03 2005", "%c"},
        {en.get(), blanks + "March" + blanks + "7 2005", "%B %d %Y"},
        {en.get(), blanks + "x", "%B"},
        {en.get(), "7 " + blanks + "2005", blanks + "%d %Y"},
        {en.get(), "7 3 2005", blanks + "%-3d %m %Y"},
        {era.get(), "Heisei17year 3 7", "%EY %m %d"},
        {era.get(), "Heisei 17 3 7", "%EC %Ey %m %d"},
        {era.get(), "ah/ad/2005", "%Od/%Om/%Y"},
        {era.get(), " ah/ad/2005", "%Od/%Om/%Y"},
    };
    // One byte becomes one wide character, which holds because the texts are ASCII.
    auto wide = [](const std::string &s) { return std::basic_string<gl_wchar_t>(s.begin(), s.end()); };
    GlDate today{6, 15, 2005};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmt.substr(0, 40) + " on \"" + c.in.substr(0, 40) + "\"");
        // Both records start out equal, so the comparison at the end also shows that the two
        // entries leave the same fields alone.
        GlTm mb = date(2000, 0, 1), wc = mb;
        c.loc->err = 0;
        const unsigned char *mend = gl_mbsptime_internal(c.loc, u(c.in), u(c.fmt), &mb, &today, 'R');
        int32_t merr = c.loc->err;
        c.loc->err = 0;
        std::basic_string<gl_wchar_t> win = wide(c.in), wfmt = wide(c.fmt);
        const gl_wchar_t *wend = gl_wcsptime_internal(c.loc, win.c_str(), wfmt.c_str(), &wc, &today, 'R');
        EXPECT_EQ(merr, c.loc->err);
        // Both entries must agree on success before the two end positions are compared.
        ASSERT_EQ(mend == nullptr, wend == nullptr);
        if (mend != nullptr) {
            // Offsets can be compared directly, as a byte and a wide character each stand for one
            // character here.
            EXPECT_EQ(mend - u(c.in), wend - win.c_str());
        }
        EXPECT_EQ(memcmp(&mb, &wc, sizeof mb), 0);
    }
}

// The weekday and day of the year a parsed date completes are those of the calendar, in
// the first and last years, across century rules and on every day of sampled years.
TEST_F(GlsTime, parsed_dates_get_their_weekday_and_day_of_the_year)
{
    Locale en = glstest::load("en_us/0333.lco");
    // Contains century years without a leap day, such as 1900 and 2100, and with one, such as 400
    // and 2000.
    for (int y : {1, 4, 99, 100, 400, 1582, 1600, 1899, 1900, 1999, 2000, 2004, 2100, 2400, 9999}) {
        for (int yday = 0; yday < 366; yday++) {
            int mon = 0, d = yday + 1;
            // The bound on the month is needed because the loop runs to 366 days in each year. In
            // a common year the last pass goes beyond December and ends with mon at 12, which
            // stops the year.
            while (mon < 12 && d > _gl_greg_month_length[mon] + (mon == 1 && _gl_leap_year(y) ? 1 : 0)) {
                d -= _gl_greg_month_length[mon] + (mon == 1 && _gl_leap_year(y) ? 1 : 0);
                mon++;
            }
            if (mon == 12)
                break;
            char text[32];
            snprintf(text, sizeof text, "%04d-%02d-%02d", y, mon + 1, d);
            // The start record has weekday and day of the year at 0, so right values must come
            // from the parser.
            Parsed p = ptime(en.get(), text, "%Y-%m-%d", 'R', tm_of(2000, 0, 1));
            ASSERT_TRUE(p.ok) << text << ": " << p.err;
            EXPECT_EQ(p.tm.tm_wday, _gl_gregorian_weekday(d, mon, y)) << text;
            EXPECT_EQ(p.tm.tm_yday, yday) << text;
        }
    }
    Parsed p = ptime(en.get(), "0000-01-01", "%Y-%m-%d");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, GL_ERR_BADYEAR) << "the year 0 is before the first day";
    p = ptime(en.get(), "0000-02-30", "%Y-%m-%d");
    EXPECT_EQ(p.err, GL_ERR_BADDAY) << "the day is checked before the year's start";
}

TEST_F(GlsTime, parsing_eras_and_alternative_digits)
{
    Locale loc = with_time(era_section());
    // An era name without a year means year 1: 7 March is in 1989. The older era's year 55 runs
    // from 25 December 1980 to 24 December 1981, so its 1 January is in 1981. A name that is not
    // in the era list gives error 42, as does a year past the era's end. In letters, dc is 32 and
    // no valid day, and a single h is too short for a precision of 2.
    struct Case {
        const char *in, *fmt;
        int32_t err;
        int y, mon, d;
    } cases[] = {
        {"Heisei 17 3 7", "%EC %Ey %m %d", 0, 2005, 2, 7},
        {"H 1 1 7", "%Eg %Ey %m %d", 0, 1990, 0, 7},
        {"Heisei 3 7", "%EC %m %d", 0, 1989, 2, 7},
        {"Showa 70 1 1", "%EC %Ey %m %d", 42, 0, 0, 0},
        {"Taisho 1 1 1", "%EC %Ey %m %d", 42, 0, 0, 0},
        {"Heisei17year 3 7", "%EY %m %d", 0, 2005, 2, 7},
        {"Showa55 1 1", "%EY %m %d", 0, 1981, 0, 1},
        {"Meiji1 1 1", "%EY %m %d", 42, 0, 0, 0},
        {"Heisei17/03/07", "%Ex", 0, 2005, 2, 7},
        {"17 3 7", "%Ey %m %d", 0, 2005, 2, 7},      /* no era name: the era of today, 2005-06-15 */
        {"bh 3 7", "%Oy %m %d", 0, 2005, 2, 7},      /* the same in alternative digits */
        {"x", "%Ey", 41, 0, 0, 0},
        {"x", "%EQ", 22, 0, 0, 0},
        {"ah/ad/2005", "%Od/%Om/%Y", 0, 2005, 2, 7},
        {" ah/ad/2005", "%Od/%Om/%Y", 0, 2005, 2, 7},
        {"dc/ad/2005", "%Od/%Om/%Y", 27, 0, 0, 0},
        {"x/ad/2005", "%Od/%Om/%Y", 37, 0, 0, 0},
        {"h/ad/2005", "%.2Od/%Om/%Y", 37, 0, 0, 0},
        {"x", "%OQ", 22, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Parsed p = ptime(loc.get(), c.in, c.fmt);
        SCOPED_TRACE(std::string(c.fmt) + " on \"" + c.in + "\"");
        EXPECT_EQ(p.err, c.err);
        ASSERT_EQ(p.ok, c.err == 0);
        if (!p.ok)
            continue;
        EXPECT_EQ(p.tm.tm_year + 1900, c.y);
        EXPECT_EQ(p.tm.tm_mon, c.mon);
        EXPECT_EQ(p.tm.tm_mday, c.d);
    }
}

TEST_F(GlsTime, formatted_text_reads_back)
{
    // What the formatter writes, the parser reads back to the same date and time.
    Locale en = with_time(TimeSection{});
    Locale era = with_time(era_section());
    // Together they cover fixed numbers with a fraction, names with a 12-hour clock, the locale's
    // own formats, and era dates with alternative digits.
    const char *fmts[] = {"%Y-%m-%d %H:%M:%S%iF5", "%A %e %B %Y %I:%M %p", "%c", "%x %X", "%iY-%m-%d %T %F",
                          "%Ex %OH:%OM"};
    for (int i = 0; i < 400; i++) {
        // The factors spread the values over their ranges; i = 1 gives 8 June 1938, 11:13:17. Days
        // stop at 28, so each one exists in each month, and the years run from 1901 to at most
        // 9900.
        int y = 1901 + (i * 37) % 8000, mon = (i * 5) % 12, d = 1 + (i * 7) % 28;
        GlTm t = date(y, mon, d, (i * 11) % 24, (i * 13) % 60, (i * 17) % 60, (i * 7919) % 1000000);
        for (const char *f : fmts) {
            GlLocale *loc = f[1] == 'E' ? era.get() : en.get();
            // The older era starts on 25 December 1926, so dates in earlier years may have no era
            // name to write.
            if (f[1] == 'E' && y < 1927)
                continue;
            Fmt w = ftime(loc, f, t);
            ASSERT_EQ(w.err, 0) << f;
            // Parsing starts from 1 January 2000, not from the date written, so a field lost on
            // the way shows up as a difference.
            Parsed p = ptime(loc, w.out.c_str(), f, 'C', date(2000, 0, 1));
            ASSERT_TRUE(p.ok) << f << " on " << w.out << ": " << p.err;
            // %x writes just two digits of the year, so the century cannot be recovered and the
            // year is not compared. The era format %Ex does not contain this sequence and is
            // compared in full.
            bool two_digit_year = strstr(f, "%x") != nullptr;
            if (!two_digit_year) {
                EXPECT_EQ(p.tm.tm_year, t.tm_year) << f << " on " << w.out;
            }
            EXPECT_EQ(p.tm.tm_mon, t.tm_mon) << f << " on " << w.out;
            EXPECT_EQ(p.tm.tm_mday, t.tm_mday) << f << " on " << w.out;
            EXPECT_EQ(p.tm.tm_hour, t.tm_hour) << f << " on " << w.out;
            EXPECT_EQ(p.tm.tm_min, t.tm_min) << f << " on " << w.out;
        }
    }
}

} // namespace
