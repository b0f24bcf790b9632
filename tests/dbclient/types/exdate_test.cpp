// The evaluator's date and time functions: DAY, MONTH, YEAR, DATE, WEEKDAY, MDY,
// EXTEND and seconds since the epoch against Python's datetime (golden data written at
// build time by exdategold.py), and by hand the NULL results, the field split of short
// DATETIMEs, UNITS, CURRENT under a fixed clock, the locale date path and the helpers.
#define QVD_SRC "tests/dbclient/types/exdate_test"
#include "types/expr.h"

#include "base/glsenv.h"
#include "base/tcb.h"
#include "types/decimal.h"
#include "types/dtime.h"
#include "types/rdate.h"

#include "dbbase_fixture.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using Exdate = DbBaseTest;

constexpr int Y2D = 0x0804, Y2S = 0x0e0a, M2D = 0x0424, Y2F3 = 0x110d;

rval_t cell(int type, int prec = 0)
{
    rval_t c;
    memset(&c, 0, sizeof c);
    c.type = static_cast<int16_t>(type);
    c.prec = static_cast<int16_t>(prec);
    return c;
}
rval_t date_cell(int32_t day)
{
    rval_t c = cell(SQLDATE, 0xa00);
    c.value.ival = day;
    return c;
}
rval_t int_cell(int v)
{
    rval_t c = cell(SQLINT, 0xa00);
    c.value.ival = v;
    return c;
}
rval_t dt_cell(const std::string &text, int q)
{
    rval_t c = cell(SQLDTIME, q);
    EXPECT_EQ(rstrdtime(text.c_str(), &c.value.dec, q), 0) << text;
    return c;
}
rval_t qual_cell(int q)
{
    rval_t c = cell(SQLINT);
    c.value.ival = q;
    return c;
}
std::string text_of(const rval_t &c)
{
    char buf[64] = {};
    if ((c.type & 0xff) == SQLDTIME)
        rdtimestr(&c.value.dec, c.prec, buf);
    else
        rinvstr(&c.value.dec, c.prec, buf);
    return buf;
}
std::string ymd(int y, int m, int d)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}
std::string ymdhms(int y, int m, int d, int h, int mi, int s)
{
    char buf[48];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, s);
    return buf;
}

/* DAY, MONTH and YEAR of a cell, with the result's precision word checked. */
void expect_parts(rval_t c, int y, int m, int d, const std::string &what)
{
    rval_t r;
    const int ops[3] = {EX_YEAR, EX_MONTH, EX_DAY};
    const int want[3] = {y, m, d};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(exxmdy(ops[i], &c, &r), 0) << what;
        EXPECT_EQ(r.type, SQLSMINT);
        EXPECT_EQ(r.indicator, 0);
        EXPECT_EQ(r.prec, ops[i] == EX_YEAR ? 0x400 : 0x200);
        EXPECT_EQ(r.value.ival, want[i]) << what << " op " << ops[i];
    }
}

TEST_F(Exdate, date_functions_agree_with_python_datetime)
{
    setenv("TZ", "UTC", 1);
    tzset();
    std::ifstream in(GOLDEN_DIR "/exdate_golden.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    while (std::getline(in, line) && !HasFailure()) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        ++rows;
        rval_t r;
        if (kind == "date") {
            int y, m, d, day, wk;
            ls >> y >> m >> d >> day >> wk;
            expect_parts(date_cell(day), y, m, d, line);
            rval_t i = int_cell(day); /* an INTEGER day number takes the same path */
            expect_parts(i, y, m, d, line);
            rval_t c = date_cell(day);
            ASSERT_EQ(exwkday(&c, &r), 0);
            EXPECT_EQ(r.value.ival, wk) << line;
            EXPECT_EQ(r.prec, 0x100);
        } else if (kind == "dt") {
            int y, m, d, h, mi, s, day, wk;
            ls >> y >> m >> d >> h >> mi >> s >> day >> wk;
            rval_t c = dt_cell(ymdhms(y, m, d, h, mi, s), Y2S);
            expect_parts(c, y, m, d, line);
            ASSERT_EQ(extodate(&c, &r), 0);
            EXPECT_EQ(r.type, SQLDATE);
            EXPECT_EQ(r.prec, 0xa00);
            EXPECT_EQ(r.value.ival, day) << line;
            ASSERT_EQ(exwkday(&c, &r), 0);
            EXPECT_EQ(r.value.ival, wk) << line;
            rval_t q = qual_cell(Y2D);
            ASSERT_EQ(exextend(&c, &q, &r), 0);
            EXPECT_EQ(r.prec, Y2D);
            EXPECT_EQ(text_of(r), ymd(y, m, d)) << line;
        } else if (kind == "ext") {
            int y, m, d, day;
            ls >> y >> m >> d >> day;
            rval_t c = date_cell(day), q = qual_cell(Y2S);
            ASSERT_EQ(exextend(&c, &q, &r), 0);
            EXPECT_EQ(r.type, SQLDTIME);
            EXPECT_EQ(text_of(r), ymdhms(y, m, d, 0, 0, 0)) << line;
        } else if (kind == "mdy") {
            int m, d, y;
            std::string day;
            ls >> m >> d >> y >> day;
            rval_t a = int_cell(m), b = int_cell(d), c = int_cell(y);
            int code = exmdy(&a, &b, &c, &r);
            if (day == "-") {
                EXPECT_EQ(code, DATE_E_DAY) << line;
            } else {
                ASSERT_EQ(code, 0) << line;
                EXPECT_EQ(r.type, SQLDATE);
                EXPECT_EQ(r.indicator, 0);
                EXPECT_EQ(r.value.ival, std::stoi(day)) << line;
            }
        } else if (kind == "utc") {
            long long secs;
            int y, m, d, h, mi, s;
            ls >> secs >> y >> m >> d >> h >> mi >> s;
            ASSERT_EQ(utc_to_datetime(static_cast<int32_t>(secs), Y2S, &r), 0);
            EXPECT_EQ(r.type, SQLDTIME);
            EXPECT_EQ(r.prec, Y2S);
            EXPECT_EQ(text_of(r), ymdhms(y, m, d, h, mi, s)) << line;
        }
    }
    EXPECT_GT(rows, 5000);
}

TEST_F(Exdate, null_arguments_give_null_results_with_their_types)
{
    rval_t n = cell(SQLDATE, 0xa00), r;
    n.indicator = -1;
    const struct {
        int op, prec;
    } parts[] = {{EX_DAY, 0x200}, {EX_MONTH, 0x200}, {EX_YEAR, 0x400}};
    for (const auto &p : parts) {
        ASSERT_EQ(exxmdy(p.op, &n, &r), 0);
        EXPECT_EQ(r.indicator, -1);
        EXPECT_EQ(r.type, SQLSMINT);
        EXPECT_EQ(r.prec, p.prec);
    }
    rval_t m = int_cell(12), d = int_cell(31);
    ASSERT_EQ(exmdy(&m, &d, &n, &r), 0);
    EXPECT_EQ(r.indicator, -1);
    EXPECT_EQ(r.type, SQLDATE);
    EXPECT_EQ(r.value.ival, DATE_NULL);
    ASSERT_EQ(extodate(&n, &r), 0);
    EXPECT_EQ(r.indicator, -1);
    ASSERT_EQ(exwkday(&n, &r), 0);
    EXPECT_EQ(r.indicator, -1);
    EXPECT_EQ(r.prec, 0x100);
    rval_t q = qual_cell(Y2S);
    ASSERT_EQ(exextend(&n, &q, &r), 0);
    EXPECT_EQ(r.indicator, -1);
    EXPECT_EQ(r.type, SQLDTIME);
    EXPECT_EQ(r.prec, Y2S);
    ASSERT_EQ(exunits(&n, &q, &r), 0);
    EXPECT_EQ(r.indicator, -1);
    EXPECT_EQ(r.type, SQLINTERVAL);
    EXPECT_EQ(r.prec, 0);
}

TEST_F(Exdate, mdy_edges_and_short_datetimes)
{
    rval_t r;
    rval_t m = int_cell(2), d = int_cell(30), y = int_cell(2001);
    EXPECT_EQ(exmdy(&m, &d, &y, &r), DATE_E_DAY);
    rval_t z = int_cell(0);
    ASSERT_EQ(exmdy(&z, &z, &z, &r), 0);
    EXPECT_EQ(r.indicator, -1); /* the all-zero date is the NULL DATE */
    setenv("TQZ_NOZEROMDY", "1", 1);
    EXPECT_EQ(exmdy(&z, &z, &z, &r), DATE_E_DAY);
    unsetenv("TQZ_NOZEROMDY");
    /* A DATETIME MONTH TO DAY is split by its fields, not through a day number. */
    rval_t md = dt_cell("05-17", M2D);
    ASSERT_EQ(exxmdy(EX_DAY, &md, &r), 0);
    EXPECT_EQ(r.value.ival, 17);
    ASSERT_EQ(exxmdy(EX_MONTH, &md, &r), 0);
    EXPECT_EQ(r.value.ival, 5);
    /* DATE of text: "today" is today. */
    rval_t t = cell(SQLCHAR);
    char today[] = "TODAY";
    t.value.str.text = today;
    t.value.str.length = 5;
    int32_t now;
    rtoday(&now);
    ASSERT_EQ(extodate(&t, &r), 0);
    EXPECT_EQ(r.value.ival, now);
    /* A DATE beyond the calendar fails with the range error. */
    rval_t far = int_cell(2958465);
    EXPECT_EQ(extodate(&far, &r), DATE_E_RANGE);
}

TEST_F(Exdate, units_current_and_helpers)
{
    rval_t r;
    rval_t n = int_cell(7), q = qual_cell(TU_DTENCODE(3, TU_F3, TU_F3));
    ASSERT_EQ(exunits(&n, &q, &r), 0);
    EXPECT_EQ(r.type, SQLINTERVAL);
    EXPECT_EQ(TU_START(r.prec), TU_SECOND);
    EXPECT_EQ(TU_END(r.prec), TU_F3);
    rval_t days = qual_cell(TU_DTENCODE(3, TU_DAY, TU_DAY));
    ASSERT_EQ(exunits(&n, &days, &r), 0);
    EXPECT_EQ(text_of(r).substr(text_of(r).find_first_not_of(' ')), "7");
    rval_t bad = cell(SQLCHAR);
    char x[] = "x";
    bad.value.str.text = x;
    bad.value.str.length = 1;
    EXPECT_EQ(exunits(&bad, &days, &r), -1213);
    /* CURRENT under a fixed clock. */
    dec_t fixed;
    ASSERT_EQ(rstrdtime("2024-07-08 09:10:11.12345", &fixed, TU_DTENCODE(19, TU_YEAR, TU_F5)), 0);
    rdtsetcurr(&fixed);
    ASSERT_EQ(excurrent(nullptr, &r), 0);
    EXPECT_EQ(r.type, SQLDTIME);
    EXPECT_EQ(r.prec, Y2F3);
    EXPECT_EQ(text_of(r), "2024-07-08 09:10:11.123");
    dec_t f3; /* no digit beyond the qualifier: equal to the value read at FRACTION(3) */
    ASSERT_EQ(rstrdtime("2024-07-08 09:10:11.123", &f3, Y2F3), 0);
    EXPECT_EQ(deccmp(&r.value.dec, &f3), 0);
    rval_t hm = qual_cell(TU_DTENCODE(4, TU_HOUR, TU_MINUTE));
    ASSERT_EQ(excurrent(&hm, &r), 0);
    EXPECT_EQ(text_of(r), "09:10");
    rdtsetcurr(nullptr);
    /* The qualifier of a temporal expression, the argument walk. */
    rval_t dt = dt_cell("2024-01-01", Y2D), i = int_cell(3);
    EXPECT_EQ(exdtqual(&dt, &i), Y2D);
    EXPECT_EQ(exdtqual(&i, &dt), Y2D);
    ex_parm p3 = {3, 0, 0, nullptr}, p2 = {2, 0, 0, &p3}, p1 = {1, 0, 0, &p2};
    EXPECT_EQ(gtparm(0, &p1), &p1);
    EXPECT_EQ(gtparm(-4, &p1), &p1);
    EXPECT_EQ(gtparm(2, &p1), &p3);
    EXPECT_EQ(gtparm(5, &p1), nullptr);
}

// A date format with an era (or a calendar that is not Gregorian) takes the locale
// path: MDY prints the fields in the format's order and reads them back.
TEST_F(Exdate, locale_date_path_follows_the_format_order)
{
    setenv("DBDATE", "DMY4/", 1);
    ASSERT_EQ(chkglsinit(), 0);
    GlsEnvState *st = CheckGlsEnv()->state;
    getfmt();
    st->field_order[0] = 1;
    st->field_order[1] = 2;
    st->field_order[2] = 3;
    st->era_kind = 1;
    rval_t m = int_cell(12), d = int_cell(31), y = int_cell(1999), r;
    ASSERT_EQ(exmdy(&m, &d, &y, &r), 0);
    int16_t mdy[3] = {12, 31, 1999};
    int32_t want;
    rmdyjul(mdy, &want);
    EXPECT_EQ(r.value.ival, want);
    rval_t c = date_cell(want);
    expect_parts(c, 1999, 12, 31, "locale path");
    rval_t bad_m = int_cell(13);
    EXPECT_EQ(exmdy(&bad_m, &d, &y, &r), DATE_E_MONTH);
    st->era_kind = 0;
}

// The Thai locale with an era date format: DAY, MONTH and YEAR give the fields as the
// format shows them (the Buddhist year, Gregorian + 543); MDY reads its numbers as date
// text, where a year without an era name is a Gregorian year.
TEST_F(Exdate, thai_era_dates_take_the_locale_path)
{
    setenv("CLIENT_LOCALE", "th_TH.thai620", 1);
    setenv("DBDATE", "DMEY4/", 1);
    ASSERT_EQ(chkglsinit(), 0);
    getfmt();
    int32_t eve;
    const int16_t mdy[3] = {12, 31, 1999};
    ASSERT_EQ(rmdyjul(mdy, &eve), 0);
    expect_parts(date_cell(eve), 2542, 12, 31, "Buddhist era");
    expect_parts(dt_cell("1999-12-31 10:30:00", Y2S), 2542, 12, 31, "a DATETIME through its day");
    for (int32_t d = eve - 40000; d <= eve + 40000; d += 997) {
        int16_t g[3];
        ASSERT_EQ(rjulmdy(d, g), 0);
        expect_parts(date_cell(d), g[2] + 543, g[0], g[1], "day " + std::to_string(d));
    }
    rval_t m = int_cell(12), d = int_cell(31), y = int_cell(1999), r;
    ASSERT_EQ(exmdy(&m, &d, &y, &r), 0);
    EXPECT_EQ(r.value.ival, eve);
    rval_t bad_d = int_cell(32);
    EXPECT_EQ(exmdy(&m, &bad_d, &y, &r), DATE_E_DAY);
    rval_t text = cell(SQLCHAR);
    char t[] = "31/12/\xbe.\xc8.2542";
    text.value.str.text = t;
    text.value.str.length = static_cast<int32_t>(strlen(t));
    ASSERT_EQ(extodate(&text, &r), 0);
    EXPECT_EQ(r.value.ival, eve) << "DATE of era text";
    char u[] = "31/12/\xbe.2542";
    text.value.str.text = u;
    text.value.str.length = static_cast<int32_t>(strlen(u));
    EXPECT_EQ(extodate(&text, &r), -1237) << "an era name that does not match";
    EXPECT_EQ(r.indicator, -1);
}

} // namespace
