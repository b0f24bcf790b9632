// DATETIME and INTERVAL values: ANSI text read and written back and INTERVAL qualifier
// changes against Python's datetime and integers (golden data written at build time by
// dtgold.py), and by hand the qualifier checks, extension, century decisions, the
// INTERVAL text layout and the stored forms.
#define QVD_SRC "tests/dbclient/types/dtime_test"
#include "types/dtime.h"

#include "base/tcb.h"
#include "types/decimal.h"
#include "types/rdate.h"
#include "types/rval.h"

#include "dbbase_fixture.h"

#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using Dtime = DbBaseTest;

// A qualifier holds the digit count in its high byte, then the first and last field in four bits
// each. 0x0e0a is 14 digits from field 0 (year) to field 10 (second); 0x110d adds three fraction
// digits and ends at 13.
constexpr int YEAR_TO_SECOND = 0x0e0a, YEAR_TO_F3 = 0x110d, YEAR_TO_DAY = 0x0804, HOUR_TO_SECOND = 0x066a;
// An INTERVAL's first field has a chosen width, which shows only in the digit count: DAY(3) TO
// HOUR is 3 + 2 = 5 digits, 0x0546, and DAY(2) TO HOUR is 4, 0x0446.
constexpr int DAY3_TO_SECOND = 0x094a, DAY3_TO_HOUR = 0x0546, HOUR3_TO_MINUTE = 0x0568, DAY2_TO_HOUR = 0x0446;

// The golden file stores text as hex so that blanks survive splitting on white space, and "-"
// stands for empty text, which could not be a column of its own. "3520" becomes "5 ".
std::string unhex(const std::string &h)
{
    std::string out;
    if (h == "-")
        return out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Error codes take the golden file's form, for example "E-1263", so results and errors are
// compared as plain strings.
std::string code(int r) { return "E" + std::to_string(r); }

/* Today fixed through the client's current-time setting. */
class FixedNow {
public:
    // The setting outlasts the call and affects later conversions, so a test keeps this object in
    // scope for as long as it needs the fixed time.
    explicit FixedNow(const char *text)
    {
        now_.qualifier = YEAR_TO_SECOND;
        EXPECT_EQ(rstrdtime(text, &now_.value, YEAR_TO_SECOND), 0);
        rdtsetcurr(&now_.value);
    }
    // Runs also when a failed ASSERT leaves the test early, so the fixed time does not leak into
    // the next test.
    ~FixedNow() { rdtsetcurr(nullptr); }

private:
    // A member and not a local of the constructor, so the value handed to rdtsetcurr lives as long
    // as the setting.
    dtime_t now_{};
};

TEST_F(Dtime, text_and_interval_conversions_agree_with_python)
{
    std::ifstream in(GOLDEN_DIR "/dtime_golden.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0, failures = 0;
    // Stops after 20 failures, to keep the log readable when one fault hits many rows.
    while (std::getline(in, line) && failures < 20) {
        std::istringstream ls(line);
        std::string op, q1, text, a, b;
        // The meaning of the last columns depends on the operation: for "dt" and "iv" column a is
        // the expected result, while for "ivcopy" a is the target qualifier and b the result.
        ls >> op >> q1 >> text >> a >> b;
        int qual = std::stoi(q1, nullptr, 16);
        std::string t = unhex(text), got, want;
        dec_t v;
        char buf[DT_TEXT_MAX];
        if (op == "dt") {
            int r = rstrdtime(t.c_str(), &v, qual);
            got = r != 0 ? code(r) : (rdinstr(&v, qual, buf) == 0 ? std::string(buf) : "print failed");
            // A leading capital E marks an expected error code; anything else is hex text, which
            // therefore must not begin with a capital E.
            want = a[0] == 'E' ? a : unhex(a);
        } else if (op == "iv") {
            int r = rstrinv(t.c_str(), &v, qual);
            got = r != 0 ? code(r) : (rinvstr(&v, qual, buf) == 0 ? std::string(buf) : "print failed");
            want = a[0] == 'E' ? a : unhex(a);
        } else if (op == "ivcopy") {
            int q2 = std::stoi(a, nullptr, 16);
            ASSERT_EQ(rstrinv(t.c_str(), &v, qual), 0) << line;
            dec_t w;
            int r = rinvcopy(&v, qual, &w, q2);
            got = r != 0 ? code(r) : (rinvstr(&w, q2, buf) == 0 ? std::string(buf) : "print failed");
            if (r != 0) {
                // A sign of -1 marks a NULL decimal.
                EXPECT_EQ(w.sign, -1) << "a failed conversion leaves NULL: " << line;
            }
            want = b[0] == 'E' ? b : unhex(b);
        } else {
            // Rows with another operation are passed over and not counted.
            continue;
        }
        ++rows;
        if (got != want) {
            ++failures;
            ADD_FAILURE() << line << "\n got  '" << got << "'\n want '" << want << "'";
        }
    }
    // Without this a truncated golden file would pass, having compared next to nothing.
    EXPECT_GT(rows, 5000);
}

TEST_F(Dtime, qualifier_checks)
{
    // 0x0264 ends (4, day) before it starts (6, hour). 0x0302 is YEAR TO MONTH with 3 - 2 = 1 year
    // digit, which an INTERVAL may have but a DATETIME may not.
    struct {
        int is_interval, qual, result;
    } cases[] = {
        {0, YEAR_TO_SECOND, 0}, {0, 0x01cb, 0} /* FRACTION TO FRACTION(1) */, {0, 0x0264, DT_E_QUAL},
        {1, 0x0804, DT_E_QUAL} /* INTERVAL YEAR TO DAY */, {0, 0x190f, DT_E_QUAL} /* 25 digits */,
        {1, 0x0402, 0}, {0, 0, DT_E_QUAL}, {0, -5, DT_E_QUAL}, {0, 0x0302, DT_E_QUAL} /* DATETIME YEAR(1) */,
        {1, 0x0302, 0},
    };
    for (const auto &c : cases) {
        // Reset so that an error left by the case before cannot pass for this one's.
        set_toerrno(0);
        EXPECT_EQ(_chk_qual(c.is_interval, c.qual), c.result) << std::hex << c.qual;
        EXPECT_EQ(get_toerrno(), c.result);
    }
    char buf[40];
    EXPECT_EQ(rtudesc(SQLINTERVAL, DAY3_TO_SECOND, buf), 16);
    EXPECT_STREQ(buf, "day(3) to second");
    rtudesc(SQLDTIME, YEAR_TO_F3, buf);
    EXPECT_STREQ(buf, "year to fraction(3)");
    EXPECT_STREQ(rtuname(13), "fraction");
}

// For a result of 0, back is the text printed again; for an error it is unused and the value must
// be NULL.
struct TextCase {
    const char *text;
    int qual, result;
    const char *back;
};

TEST_F(Dtime, ansi_text_edges)
{
    FixedNow now("2026-12-17 09:30:00");
    // Too many fraction digits are an error here, not cut off, while a bare trailing point is
    // accepted. "02-29" passes without a year although the fixed now lies in 2026, no leap year.
    // Blank text gives NULL, which prints as an empty string.
    const TextCase cases[] = {
        {"1999-12-31 23:59:59", YEAR_TO_SECOND, 0, "1999-12-31 23:59:59"},
        {"1999-12-31", YEAR_TO_SECOND, DT_E_MISSING, nullptr},
        {"1999-12-31 23:59:59", YEAR_TO_F3, 0, "1999-12-31 23:59:59.000"},
        {"1999-12-31 23:59:59.12345", YEAR_TO_F3, DT_E_EXTRA, nullptr},
        {"23:59:59.", HOUR_TO_SECOND, 0, "23:59:59"},
        {"0099-12-31", YEAR_TO_DAY, 0, "0099-12-31"},
        {"1999-02-29", YEAR_TO_DAY, DT_E_RANGE, nullptr},
        {"02-29", 0x0424, 0, "02-29"},
        {"31", 0x0244, 0, "31"},
        {"   ", YEAR_TO_SECOND, 0, ""},
        {"1999-12-31 23:59:59 x", YEAR_TO_SECOND, DT_E_EXTRA, nullptr},
        {"12345-01-01", YEAR_TO_DAY, DT_E_FIRSTLONG, nullptr},
        {"1999-123-01", YEAR_TO_DAY, DT_E_RANGE, nullptr},
        {"x", YEAR_TO_DAY, DT_E_MISSING, nullptr},
        {".123", 0x03cd, 0, ".123"},
        {"5.1", 0x03cd, DT_E_RANGE, nullptr},
        {"x", 0x03cd, DT_E_NOPOINT, nullptr},
    };
    for (const TextCase &c : cases) {
        dec_t v;
        EXPECT_EQ(rstrdtime(c.text, &v, c.qual), c.result) << c.text;
        if (c.result != 0) {
            EXPECT_EQ(v.sign, -1) << c.text;
            continue;
        }
        char buf[DT_TEXT_MAX];
        ASSERT_EQ(rdinstr(&v, c.qual, buf), 0);
        EXPECT_STREQ(buf, c.back) << c.text;
    }
    /* Two-digit years take their century from the rule. */
    getdbcentury();
    char saved = dbcentury;
    struct {
        char rule;
        // Now is 2026-12-17. R keeps the current century. P and F look strictly before and after
        // today, so today's own date goes to 1926 or 2126. C takes the nearer year: 2030 rather
        // than 1930, but 1980 (47 years back) rather than 2080 (53 ahead).
        const char *text, *back;
    } centuries[] = {{'R', "99-12-31", "2099-12-31"}, {'P', "99-12-31", "1999-12-31"}, {'P', "26-12-17", "1926-12-17"},
                     {'F', "26-12-17", "2126-12-17"}, {'C', "30-01-01", "2030-01-01"}, {'C', "80-01-01", "1980-01-01"}};
    for (const auto &c : centuries) {
        dec_t v;
        ASSERT_EQ(tqz_rstrdtime(c.text, &v, YEAR_TO_DAY, c.rule), 0) << c.text;
        char buf[DT_TEXT_MAX];
        rdinstr(&v, YEAR_TO_DAY, buf);
        EXPECT_STREQ(buf, c.back) << c.rule << " " << c.text;
        EXPECT_EQ(dbcentury, saved) << "the explicit rule holds for one call";
    }
}

TEST_F(Dtime, extension_fills_from_now_and_first_days)
{
    FixedNow now("2026-12-17 09:30:45");
    dec_t v, w;
    char buf[DT_TEXT_MAX];
    ASSERT_EQ(rstrdtime("23:59", &v, 0x0468), 0);
    // Fields before the value's first come from now, those after its last get their lowest value:
    // the date is today's, but the seconds are 00 and not now's 45.
    ASSERT_EQ(rdtextend(&v, 0x0468, &w, YEAR_TO_SECOND), 0);
    rdinstr(&w, YEAR_TO_SECOND, buf);
    EXPECT_STREQ(buf, "2026-12-17 23:59:00");
    ASSERT_EQ(rstrdtime("1999", &v, 0x0400), 0);
    ASSERT_EQ(rdtextend(&v, 0x0400, &w, YEAR_TO_DAY), 0);
    rdinstr(&w, YEAR_TO_DAY, buf);
    EXPECT_STREQ(buf, "1999-01-01");
    ASSERT_EQ(rstrdtime("1999-12-31 23:59:59.987", &v, YEAR_TO_F3), 0);
    ASSERT_EQ(rdtextend(&v, YEAR_TO_F3, &w, 0x0c08), 0) << "to YEAR TO MINUTE";
    rdinstr(&w, 0x0c08, buf);
    EXPECT_STREQ(buf, "1999-12-31 23:59") << "truncated, never rounded";
    // The target's end lies before its start, so it is refused whatever the value holds.
    EXPECT_EQ(rdtextend(&v, YEAR_TO_F3, &w, 0x0264), DT_E_QUAL);
}

TEST_F(Dtime, interval_text_and_conversions)
{
    dec_t v, w;
    char buf[DT_TEXT_MAX];
    ASSERT_EQ(rstrinv("-5 10:30:00", &v, DAY3_TO_SECOND), 0);
    // Sign 0 is a negative decimal, as distinct from -1 for NULL.
    EXPECT_EQ(v.sign, 0);
    rinvstr(&v, DAY3_TO_SECOND, buf);
    EXPECT_STREQ(buf, "  -5 10:30:00");
    EXPECT_EQ(rstrinv("1234 10:30:00", &v, DAY3_TO_SECOND), DT_E_FIRSTLONG);
    struct {
        const char *text;
        // The first field is right-aligned in its digits plus one place for the sign, four columns
        // for DAY(3). "-123" fills them all.
        const char *shown;
    } layouts[] = {{"5 03", "   5 03"}, {"-5 03", "  -5 03"}, {"123 03", " 123 03"}, {"-123 03", "-123 03"},
                   {"0 00", "   0 00"}};
    for (const auto &c : layouts) {
        ASSERT_EQ(rstrinv(c.text, &v, DAY3_TO_HOUR), 0) << c.text;
        rinvstr(&v, DAY3_TO_HOUR, buf);
        EXPECT_STREQ(buf, c.shown) << c.text;
    }
    ASSERT_EQ(rstrinv("36:00", &v, HOUR3_TO_MINUTE), 0);
    // 36 hours are 1 day and 12 hours; DAY(2) gives a first column of three places.
    ASSERT_EQ(rinvcopy(&v, HOUR3_TO_MINUTE, &w, DAY2_TO_HOUR), 0);
    rinvstr(&w, DAY2_TO_HOUR, buf);
    EXPECT_STREQ(buf, "  1 12");
    // 0x0602 is YEAR TO MONTH, and hours cannot be turned into months.
    EXPECT_EQ(rinvcopy(&v, HOUR3_TO_MINUTE, &w, 0x0602), DT_E_INCOMPAT);
    EXPECT_EQ(w.sign, -1);
    ASSERT_EQ(rstrinv("123", &v, 0x0344), 0);
    // 123 days do not fit the two digits of DAY(2).
    EXPECT_EQ(rinvcopy(&v, 0x0344, &w, 0x0244), DT_E_OVERFLOW);
    EXPECT_EQ(w.sign, -1);
    EXPECT_EQ(get_toerrno(), DT_E_OVERFLOW);
}

TEST_F(Dtime, record_entry_points_use_their_own_qualifiers)
{
    dtime_t dt;
    // The record calls take no qualifier argument, so it must be in the record before text is read
    // into it.
    dt.qualifier = YEAR_TO_DAY;
    ASSERT_EQ(dtcvasc("2000-02-29", &dt), 0);
    char buf[DT_TEXT_MAX];
    ASSERT_EQ(dttoasc(&dt, buf), 0);
    EXPECT_STREQ(buf, "2000-02-29");
    dtime_t wide;
    wide.qualifier = YEAR_TO_SECOND;
    ASSERT_EQ(dtextend(&dt, &wide), 0);
    dttoasc(&wide, buf);
    EXPECT_STREQ(buf, "2000-02-29 00:00:00");
    intrvl_t iv, iv2;
    iv.qualifier = HOUR3_TO_MINUTE;
    iv2.qualifier = DAY2_TO_HOUR;
    ASSERT_EQ(incvasc("-49:10", &iv), 0);
    // 49:10 is 2 days, 1 hour and 10 minutes. The minutes are cut off toward zero, giving -2 01
    // and not -2 02.
    ASSERT_EQ(invextend(&iv, &iv2), 0);
    intoasc(&iv2, buf);
    EXPECT_STREQ(buf, " -2 01");
    // Blank text is no error: the call succeeds and stores NULL.
    ASSERT_EQ(incvasc("   ", &iv), 0);
    EXPECT_EQ(iv.value.sign, -1);
}

} // namespace
