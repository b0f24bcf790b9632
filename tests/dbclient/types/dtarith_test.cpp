// DATETIME and INTERVAL arithmetic: DATETIME plus day-time and year-month INTERVALs and
// the difference of two DATETIMEs against Python's datetime (golden data written at
// build time by dtarithgold.py), and by hand the edge cases: month ends, carries past
// the first field, counts, scaling and DATE conversion.
#define QVD_SRC "tests/dbclient/types/dtarith_test"
#include "types/dtime.h"

#include "base/tcb.h"
#include "types/decimal.h"
#include "types/rdate.h"

#include "dbbase_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Dtarith = DbBaseTest;

// Qualifier words saying which fields a value has. The same words serve both types: Y2M and YM4
// are equal, the one used for a DATETIME and the other for an INTERVAL.
constexpr int16_t Y2F3 = 0x110d, Y2S = 0x0e0a, Y2D = 0x0804, Y2M = 0x0602, D6F3 = 0x0f4d, D9F3 = 0x124d;
constexpr int16_t YM4 = 0x0602, H2M = 0x0468, D2S = 0x084a, D2H = 0x0446, H3 = 0x0366, D2 = 0x0244, H2 = 0x0266;

// The qualifier must be set before dtcvasc, which reads the text according to it. Underscores
// stand for blanks because a golden column cannot contain one; show puts them back for the
// comparison.
dtime_t dt(const std::string &text, int16_t q)
{
    dtime_t v;
    v.qualifier = q;
    std::string t = text;
    std::replace(t.begin(), t.end(), '_', ' ');
    EXPECT_EQ(dtcvasc(t.c_str(), &v), 0) << text;
    return v;
}

// Unlike dt this takes the text as it is, since the golden test builds its interval texts itself,
// with real blanks.
intrvl_t iv(const std::string &text, int16_t q)
{
    intrvl_t v;
    v.qualifier = q;
    EXPECT_EQ(incvasc(text.c_str(), &v), 0) << text;
    return v;
}

std::string show(const dtime_t &v)
{
    char buf[DT_TEXT_MAX];
    dttoasc(&v, buf);
    std::string s = buf;
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}

// The text keeps its leading padding, so expected values are written with it: " 29" beside "-29".
std::string show(const intrvl_t &v)
{
    char buf[DT_TEXT_MAX];
    intoasc(&v, buf);
    return buf;
}

TEST_F(Dtarith, arithmetic_agrees_with_python_datetime)
{
    std::ifstream in(GOLDEN_DIR "/dtarith_golden.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0, failures = 0;
    while (std::getline(in, line) && failures < 20) {
        std::istringstream ls(line);
        std::string op, a, b, sign, want, got;
        ls >> op >> a;
        dtime_t x = dt(a, Y2F3), r;
        if (op == "addds") {
            long d, h, m, s, f;
            ls >> sign >> d >> h >> m >> s >> f >> want;
            char text[64];
            // The sign is a column of its own and is written as text before the days. Taken as a
            // number, minus zero days would lose it, and a negative interval shorter than a day
            // would turn positive.
            snprintf(text, sizeof text, "%s%ld %02ld:%02ld:%02ld.%03ld", sign == "-" ? "-" : "", d, h, m, s, f);
            intrvl_t i = iv(text, D6F3);
            int e = dtaddinv(&x, &i, &r);
            // A failed addition is shown as E and its code, so rows that expect an error go
            // through the same comparison as the others.
            got = e != 0 ? "E" + std::to_string(e) : show(r);
        } else if (op == "addym") {
            long y, m;
            ls >> sign >> y >> m >> want;
            char text[32];
            snprintf(text, sizeof text, "%s%ld-%02ld", sign == "-" ? "-" : "", y, m);
            intrvl_t i = iv(text, YM4);
            int e = dtaddinv(&x, &i, &r);
            got = e != 0 ? "E" + std::to_string(e) : show(r);
        } else if (op == "sub") {
            long d, h, m, s, f;
            ls >> b >> sign >> d >> h >> m >> s >> f;
            dtime_t y = dt(b, Y2F3);
            intrvl_t diff;
            // The result's qualifier is an input: dtsub expresses the difference in the fields it
            // finds there, so it has to be set before the call.
            diff.qualifier = D9F3;
            int e = dtsub(&x, &y, &diff);
            got = e != 0 ? "E" + std::to_string(e) : show(diff);
            char text[64];
            snprintf(text, sizeof text, "%s%ld %02ld:%02ld:%02ld.%03ld", sign == "-" ? "-" : "", d, h, m, s, f);
            // The expected parts are read into an interval of the same qualifier and shown again,
            // so that both sides have the same padding.
            intrvl_t w = iv(text, D9F3);
            want = show(w);
        } else {
            continue;
        }
        ++rows;
        if (got != want) {
            ++failures;
            ADD_FAILURE() << line << "\n got " << got;
        }
    }
    EXPECT_GT(rows, 5000);
}

TEST_F(Dtarith, edges_of_addition)
{
    struct {
        const char *dt;
        int16_t dq;
        const char *iv;
        int16_t iq;
        bool subtract;
        int code;
        const char *result;
    } cases[] = {
        {"1999-12-31 23:59:59", Y2S, "1", 0x02aa, false, 0, "2000-01-01_00:00:00"},
        {"1999-12-31 23:59:59", Y2S, "1", 0x02aa, true, 0, "1999-12-31_23:59:58"},
        {"2000-01-31", Y2D, "1", 0x0222, false, DT_E_RESULT, nullptr},
        {"2000-01-30", Y2D, "1", 0x0222, false, DT_E_RESULT, nullptr},
        {"2000-01-29", Y2D, "1", 0x0222, false, 0, "2000-02-29"},
        {"2000-03", Y2M, "3", 0x0222, true, 0, "1999-12"},
        {"2000-03", Y2M, "9", 0x0222, false, 0, "2000-12"},
        {"9999-12-31", Y2D, "1", 0x0244, false, DATE_E_YEAR, nullptr},
        {"9999-06", Y2M, "1", 0x0400, false, DT_E_RESULT, nullptr},
        {"12-31", 0x0424, "1", 0x0244, false, DT_E_RESULT, nullptr},
        {"23:30", H2M, "1:00", H2M, false, DT_E_RESULT, nullptr},
        {"23:30", H2M, "1", 0x0244, false, DT_E_INCOMPAT, nullptr},
    };
    for (const auto &c : cases) {
        // The result keeps the fields of the DATETIME. Adding a month does not move the day, so 31
        // January fails where 29 January 2000 reaches 29 February. Without a year, 12-31 has
        // nothing to carry into, and neither has 23:30 without a day; an interval of days does not
        // go with hours and minutes at all.
        dtime_t x = dt(c.dt, c.dq), r;
        intrvl_t i = iv(c.iv, c.iq);
        int e = c.subtract ? dtsubinv(&x, &i, &r) : dtaddinv(&x, &i, &r);
        EXPECT_EQ(e, c.code) << c.dt << (c.subtract ? " - " : " + ") << c.iv;
        if (c.code == 0) {
            EXPECT_EQ(show(r), c.result) << c.dt << " " << c.iv;
        } else {
            EXPECT_EQ(r.value.sign, -1) << "a failed result is NULL";
        }
        EXPECT_EQ(i.value.sign == -1, false) << "the interval is unchanged";
    }
}

TEST_F(Dtarith, differences_counts_and_scaling)
{
    dtime_t a = dt("2000-03-01", Y2D), b = dt("2000-02-01", Y2D);
    intrvl_t d;
    // The qualifier asks for the difference in days: 29 from 1 February to 1 March 2000, a leap
    // year. With the operands exchanged the size is the same and the sign negative.
    d.qualifier = D2;
    ASSERT_EQ(dtsub(&a, &b, &d), 0);
    EXPECT_EQ(show(d), " 29");
    ASSERT_EQ(dtsub(&b, &a, &d), 0);
    EXPECT_EQ(show(d), "-29");
    dtime_t h1 = dt("01:00:00", 0x066a), h2 = dt("02:30:00", 0x066a);
    intrvl_t hs;
    hs.qualifier = 0x066a;
    ASSERT_EQ(dtsub(&h1, &h2, &hs), 0);
    EXPECT_EQ(show(hs), " -1:30:00");

    // One day and twelve hours is 36 hours, so intervals with different fields divide to exactly
    // 1. A year-month interval cannot be divided by a day-time one, as a month has no fixed number
    // of days.
    intrvl_t x = iv("1 12", D2H), y = iv("36", H3);
    double q = 0;
    ASSERT_EQ(invdivinv(&x, &y, &q), 0);
    EXPECT_DOUBLE_EQ(q, 1.0);
    intrvl_t ym = iv("1-06", YM4);
    EXPECT_EQ(invdivinv(&ym, &x, &q), DT_E_QUAL);

    // Doubling 60 days gives 120, too many for the two digits of the result's qualifier.
    intrvl_t sixty = iv("60", D2), r;
    r.qualifier = D2;
    EXPECT_EQ(invmuldbl(&sixty, 2, &r), DT_E_OVERFLOW);
    intrvl_t one = iv("1", H2), half;
    half.qualifier = H2;
    // Half an hour has no place in a result of whole hours and is cut to 0. With minutes in the
    // qualifier the same product is 0:30.
    ASSERT_EQ(invmuldbl(&one, 0.5, &half), 0);
    EXPECT_EQ(show(half), "  0");
    half.qualifier = H2M;
    ASSERT_EQ(invmuldbl(&one, 0.5, &half), 0);
    EXPECT_EQ(show(half), "  0:30");
    intrvl_t third;
    third.qualifier = D2S;
    intrvl_t day = iv("1 00:00:00", D2S);
    ASSERT_EQ(invdivdbl(&day, 3, &third), 0);
    EXPECT_EQ(show(third), "  0 08:00:00");
    EXPECT_EQ(invdivdbl(&day, 0, &third), DECE_ZERODIV);

    dec_t count;
    // The count is in seconds: 86400 + 3600 + 60 + 1 is 90061, with the sign of the interval.
    intrvl_t t = iv("-1 01:01:01", D2S);
    ASSERT_EQ(rinvtodec(&t.value, D2S, &count), 0);
    double c = 0;
    dectodbl(&count, &c);
    EXPECT_DOUBLE_EQ(c, -90061);
    intrvl_t back;
    // rdectoinv fills just the value and takes the qualifier as an argument, so the variable's own
    // qualifier is set afterwards for show.
    ASSERT_EQ(rdectoinv(&count, &back.value, D2S), 0);
    back.qualifier = D2S;
    EXPECT_EQ(show(back), " -1 01:01:01");
}

TEST_F(Dtarith, date_and_datetime)
{
    dtime_t x = dt("2000-02-29 13:14:15", Y2S);
    int32_t date = 0;
    ASSERT_EQ(rdttodate(&x.value, Y2S, &date), 0);
    // Days are counted from 31 December 1899 as day 0: 1 January 2000 is 36525, and 59 days later
    // is 36584. The time of day is dropped on the way to a DATE, and the way back gives midnight.
    EXPECT_EQ(date, 36584);
    dtime_t y;
    y.qualifier = Y2S;
    ASSERT_EQ(rdatedt(36584, &y.value, Y2S), 0);
    EXPECT_EQ(show(y), "2000-02-29_00:00:00");
    // With fields down to the month alone the day is left out and the conversion still succeeds.
    y.qualifier = Y2M;
    ASSERT_EQ(rdatedt(36584, &y.value, Y2M), 0);
    EXPECT_EQ(show(y), "2000-02");
}

} // namespace
