// DATETIME formats in time directives: the format in force and its normalisation, the
// qualifier a format covers, the time record of a value, narrowing to a qualifier and
// foreign tokens; INTERVAL values written and read by a format.
#define QVD_SRC "tests/dbclient/types/dtlocfmt_test"
#include "types/dtlocfmt.h"

#include "types/decimal.h"
#include "types/dtime.h"
#include "types/rdate.h"
#include "types/rtypes.h"
#include "types/rval.h"
#include "types/sqltypes.h"

#include "dbbase_fixture.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace {

/* With the product's message files (the month and day names of the INTERVAL text). */
struct DtFormat : DbBaseTest {
    // The base fixture runs first because the link is placed inside the directory tessarondir()
    // returns.
    void SetUp() override
    {
        DbBaseTest::SetUp();
        fs::create_directory_symlink(fs::path(TESSARON_TREE) / "msg", tessarondir() / "msg");
    }
};

// Turns both outcomes into one string, so a table can hold formats and errors alike. The result is
// allocated by the callee and freed here; era starts at -1, so a call that leaves it alone can be
// seen.
std::string normalised(const char *f, int output, int fraction_style = 0, int *era = nullptr)
{
    char *out = nullptr;
    int ek = -1;
    int r = datetime_fmt_normalise(f, output, &out, &ek, fraction_style);
    if (era != nullptr)
        *era = ek;
    std::string s = r == 0 ? std::string(out) : "error " + std::to_string(r);
    free(out);
    return s;
}

// The narrowed format is likewise allocated for the caller; a null result is shown as text so it
// can be compared.
std::string narrowed(int qual, const char *f)
{
    char *out = qualtofmt(qual, f);
    std::string s = out != nullptr ? out : "(null)";
    free(out);
    return s;
}

TEST_F(DtFormat, normalisation)
{
    // Numeric directives without a width get a zero-filled default, %Y becoming %04Y, while a
    // given width such as %5d stays. A precision as in %.2H keeps its point only for output. The
    // endings C1 and J2 disappear and the year is rewritten with era directives. A format ending
    // in a bare % and one ending inside a width give different errors.
    struct {
        const char *in;
        int output, style;
        const char *out;
    } cases[] = {
        {"%Y-%m-%d %H:%M:%S", 1, 0, "%04Y-%02m-%02d %02H:%02M:%02S"},
        {"%.2H", 1, 0, "%02.2H"},
        {"%.2H", 0, 0, "%2H"},
        {"%5d|%-3M", 1, 0, "%5d|%-3M"},
        {"%S.%F", 1, 1, "%02S.%iF2"},
        {"%S.%F3", 0, 0, "%02S.%F3"},
        {"%.F", 1, 0, "%.F2"},
        {"%.F", 0, 0, "%F2"},
        {"%a %b %e 100%%", 1, 0, "%a %b %e 100%%"},
        {"%Y/%m/%dC1", 1, 0, "%Eg%04.4Ey/%02m/%02d"},
        {"%y.%mJ2", 0, 0, "%EC%Ey.%02m"},
        {"%H%", 1, 0, "error -1276"},
        {"%H%3", 1, 0, "error -1275"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalised(c.in, c.output, c.style), c.out) << c.in;
    int era = -1;
    // The J1 ending is also reported through the era argument, as 1.
    normalised("%Y-%mJ1", 1, 0, &era);
    EXPECT_EQ(era, 1);
    char *out = nullptr;
    EXPECT_EQ(datetime_fmt_normalise(nullptr, 1, &out, &era, 0), DTF_E_NULL);
}

TEST_F(DtFormat, format_in_force)
{
    char *f = nullptr;
    ASSERT_EQ(getdatetimefmt(&f), 0);
    EXPECT_STREQ(f, "%a %d %b %Y %r") << "neither DBTIME nor GL_DATETIME: the locale's own (the generator leaves out the zone)";
    // Sixteen digits: 14 for year to second and two of fraction.
    EXPECT_EQ(format_qualifier(f), TU_DTENCODE(16, TU_YEAR, TU_F2));
    free(f);
    f = nullptr;
    // No flag is cleared here: DBTIME is looked up again on the next call, and its text comes back
    // normalised.
    setenv("DBTIME", "%Y-%m-%d %H:%M:%S", 1);
    ASSERT_EQ(getdatetimefmt(&f), 0);
    EXPECT_STREQ(f, "%04Y-%02m-%02d %02H:%02M:%02S");
    free(f);
    unsetenv("DBTIME");
}

TEST_F(DtFormat, qualifier_of_a_format)
{
    // The qualifier runs from the largest field named to the smallest, in whatever order they
    // stand: "%d %b" is MONTH TO DAY. Digits add up as four for the year, two for each other field
    // and n for a fraction, so "%T.%F3" has 6 + 3 = 9. A weekday needs the whole date, hence YEAR
    // TO DAY for "%a". A format with no directives gives 0, and %% does not count as one.
    struct {
        const char *f;
        int qual;
    } cases[] = {
        {"%H:%M", TU_DTENCODE(4, TU_HOUR, TU_MINUTE)},
        {"%Y%n", TU_DTENCODE(4, TU_YEAR, TU_YEAR)},
        {"%x", TU_DTENCODE(16, TU_YEAR, TU_F2)},
        {"%F7", DTF_E_DIRECTIVE},
        {"%d %b", TU_DTENCODE(4, TU_MONTH, TU_DAY)},
        {"%T.%F3", TU_DTENCODE(9, TU_HOUR, TU_F3)},
        {"%S.%3F", TU_DTENCODE(5, TU_SECOND, TU_F3)},
        {"%iF", TU_DTENCODE(2, TU_F2, TU_F2)},
        {"no directives %%", 0},
        {"%a", TU_DTENCODE(8, TU_YEAR, TU_DAY)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(format_qualifier(c.f), c.qual) << c.f;
}

TEST_F(DtFormat, time_record_and_value_agree)
{
    const int q = TU_DTENCODE(19, TU_YEAR, TU_F5);
    dec_t v;
    ASSERT_EQ(rstrdtime("1999-12-31 23:59:58.12345", &v, q), 0);
    dt_tmrec_t tm;
    ASSERT_EQ(dtdectotm(&tm, &v, q), 0);
    // Year and month follow the C struct tm: years since 1900 and months from 0, so December 1999
    // is 99 and 11.
    EXPECT_EQ(tm.year, 99);
    EXPECT_EQ(tm.month, 11);
    EXPECT_EQ(tm.mday, 31);
    EXPECT_EQ(tm.hour, 23);
    EXPECT_EQ(tm.minute, 59);
    EXPECT_EQ(tm.second, 58);
    // The fraction is in millionths of a second, whatever the qualifier's digits: .12345 is
    // 123450.
    EXPECT_EQ(tm.fraction, 123450);
    dec_t back;
    ASSERT_EQ(tmtodtdec(&tm, &back, q), 0);
    EXPECT_EQ(deccmp(&v, &back), 0);

    const int hm = TU_DTENCODE(4, TU_HOUR, TU_MINUTE);
    // Filled again so that the narrower conversion starts from a fresh record, whatever the first
    // one did to it.
    ASSERT_EQ(dtdectotm(&tm, &v, q), 0);
    ASSERT_EQ(tmtodtdec(&tm, &back, hm), 0);
    char text[DT_TEXT_MAX];
    ASSERT_EQ(rdinstr(&back, hm, text), 0);
    EXPECT_STREQ(text, "23:59");
    dt_tmrec_t none{};
    // -1900 stands for the year 0, which no DATETIME can hold, so the conversion must fail.
    none.year = -1900;
    EXPECT_EQ(tmtodtdec(&none, &back, q), -1);
}

TEST_F(DtFormat, narrowing_to_a_qualifier)
{
    // Directives outside the qualifier go, together with the separators left at the ends. Combined
    // ones such as %D and %T are opened into their parts. A fraction is only ever shortened: %iF5
    // becomes %iF3 for FRACTION(3), but %iF2 stays. The weekday survives only where the whole date
    // is present.
    const char *ansi = "%iY-%m-%d %H:%M:%S";
    EXPECT_EQ(narrowed(0x0468, ansi), "%H:%M");
    EXPECT_EQ(narrowed(0x0804, ansi), "%iY-%m-%d");
    EXPECT_EQ(narrowed(TU_DTENCODE(5, TU_SECOND, TU_F3), "%S.%iF2"), "%S.%iF2");
    EXPECT_EQ(narrowed(TU_DTENCODE(5, TU_SECOND, TU_F3), "%S.%iF5"), "%S.%iF3");
    EXPECT_EQ(narrowed(TU_DTENCODE(4, TU_MONTH, TU_DAY), "%D"), "%m/%d");
    EXPECT_EQ(narrowed(TU_DTENCODE(6, TU_HOUR, TU_SECOND), "%T"), "%H:%M:%S");
    EXPECT_EQ(narrowed(TU_DTENCODE(8, TU_YEAR, TU_DAY), "%a %d %b %Y"), "%a %d %b %Y");
    EXPECT_EQ(narrowed(TU_DTENCODE(2, TU_DAY, TU_DAY), "%a %d %b %Y"), "%d");
    setenv("DBTIME", "%Y-%m-%d %H:%M:%S", 1);
    EXPECT_EQ(narrowed(0x0468, nullptr), "%02H:%02M") << "the format in force";
    unsetenv("DBTIME");
    // With DBTIME gone the locale's %r is opened up; %p stays because 12-hour times are ambiguous
    // without it.
    EXPECT_EQ(narrowed(0x0468, nullptr), "%I:%M%p") << "the locale's 12-hour time, its hours and minutes";
}

TEST_F(DtFormat, foreign_tokens)
{
    // Letter case does not matter, and MI is minutes where MM is the month. Quoted text is copied
    // without its quotes, and two quoted pieces side by side join up. Tokens that are known but
    // have no counterpart give -5853; unknown ones and an unclosed quote give -5854.
    struct {
        const char *src;
        int code;
        const char *out;
    } cases[] = {
        {"YYYY-MM-DD HH24:MI:SS", 0, "%iY-%m-%e %H:%M:%S"},
        {"DAY, MONTH DD", 0, "%A, %B %e"},
        {"hh:mi am", 0, "%I:%M %p"},
        {"\"at\" HH12", 0, "at %I"},
        {"\"it\"\"s\" MM", 0, "its %m"},
        {"DDD", -5853, nullptr},
        {"SSSSS", -5853, nullptr},
        {"YYYY CC", -5853, nullptr},
        {"XYZ", -5854, nullptr},
        {"\"open", -5854, nullptr},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        // Filled beforehand so that a failed translation can be shown to leave the caller's buffer
        // as it was.
        char out[64] = "untouched";
        EXPECT_EQ(tqz_to_gl_datetime(c.src, out, sizeof out), c.code) << c.src;
        if (c.out != nullptr) {
            EXPECT_STREQ(out, c.out) << c.src;
        } else {
            EXPECT_STREQ(out, "untouched") << c.src;
        }
    }
    char small[4];
    // "%iY-%m" needs six characters and a terminator, and the buffer has four. A null buffer gives
    // the same code, whatever size is claimed for it.
    EXPECT_EQ(tqz_to_gl_datetime("YYYY-MM", small, sizeof small), -5855);
    EXPECT_EQ(tqz_to_gl_datetime("YYYY", nullptr, 10), -5855);
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one.
intrvl_t interval(const char *text, int qual)
{
    intrvl_t iv{};
    iv.qualifier = static_cast<int16_t>(qual);
    EXPECT_EQ(rstrinv(text, &iv.value, qual), 0) << text;
    return iv;
}

TEST_F(DtFormat, interval_text_by_format)
{
    const int dh = TU_DTENCODE(5, TU_DAY, TU_HOUR); /* DAY(3) TO HOUR */
    char out[64];
    intrvl_t iv = interval("5 03", dh);
    // %d writes at least two digits with a leading zero, even though the field is DAY(3).
    ASSERT_EQ(intofmtasc(&iv, out, sizeof out, "%d days %H hours"), 0);
    EXPECT_STREQ(out, "05 days 03 hours");
    intrvl_t neg = interval("-5 03", dh);
    ASSERT_EQ(intofmtasc(&neg, out, sizeof out, "%d days %H hours"), 0);
    EXPECT_STREQ(out, "-05 days 03 hours");
    // An explicit width fills with blanks instead of zeros.
    ASSERT_EQ(intofmtasc(&iv, out, sizeof out, "[%5d]"), 0);
    EXPECT_STREQ(out, "[    5]");
    intrvl_t ym = interval("3-07", TU_DTENCODE(6, TU_YEAR, TU_MONTH));
    // An INTERVAL holds a number of months, not a calendar month, so a month name is refused.
    EXPECT_EQ(intofmtasc(&ym, out, sizeof out, "%Y %b"), DTF_E_NOTALLOWED);
    ASSERT_EQ(intofmtasc(&ym, out, sizeof out, "%Y years %m months"), 0);
    EXPECT_STREQ(out, "0003 years 07 months");
    // The text takes 16 characters and a terminator.
    EXPECT_EQ(intofmtasc(&iv, out, 5, "%d days %H hours"), DTF_E_ROOM);
    // The width is too large for a 32-bit integer; it has to be refused, not wrapped round to a
    // small one.
    EXPECT_EQ(intofmtasc(&iv, out, sizeof out, "%999999999999d"), DTF_E_ROOM) << "a width beyond the room";
    // The format starts at hours, so the days are carried down: 5 * 24 + 3 = 123. The minutes,
    // which the value lacks, are written as 00.
    ASSERT_EQ(intofmtasc(&iv, out, sizeof out, "%H:%M"), 0);
    EXPECT_STREQ(out, "123:00") << "the hours of five days and three hours";

    intrvl_t got{};
    // The reader takes its target qualifier from the record, so it is set before the call.
    got.qualifier = static_cast<int16_t>(dh);
    ASSERT_EQ(incvfmtasc("5 days 03 hours", "%d days %H hours", &got), 0);
    EXPECT_EQ(deccmp(&got.value, &iv.value), 0);
    // The text must match the format to its end: a letter inside a number and words left over give
    // the same error.
    EXPECT_EQ(incvfmtasc("5 days 3x hours", "%d days %H hours", &got), DTF_E_DISAGREE);
    EXPECT_EQ(incvfmtasc("5", "%b", &got), DTF_E_NOTALLOWED);
    EXPECT_EQ(incvfmtasc("", "%d", &got), DTF_E_NULL);
    EXPECT_EQ(incvfmtasc("5 days 03 hours extra", "%d days %H hours", &got), DTF_E_DISAGREE);

    const int sf = TU_DTENCODE(5, TU_SECOND, TU_F3);
    intrvl_t secs{};
    secs.qualifier = static_cast<int16_t>(sf);
    // The format has no point of its own: %F3 writes it and demands it when reading, which is why
    // a blank in its place is an error.
    ASSERT_EQ(incvfmtasc("12.345", "%S%F3", &secs), 0);
    ASSERT_EQ(intofmtasc(&secs, out, sizeof out, "%S%F3"), 0);
    EXPECT_STREQ(out, "12.345");
    EXPECT_EQ(incvfmtasc("12 345", "%S%F3", &secs), DTF_E_NOPOINT);

    EXPECT_EQ(frommilitary("15", 1), 3);
    EXPECT_EQ(frommilitary("11", 1), 11);
    // Just the two digits, with no room for a terminator, so the string below is built with an
    // explicit length.
    char two[2];
    EXPECT_EQ(tomilitary("03", two), 15);
    EXPECT_EQ(std::string(two, 2), "15");
}

// Blanks inside a golden column are stored as underscores, because the line is split on white
// space. A real underscore therefore cannot appear in these rows.
std::string unblank(std::string t)
{
    std::replace(t.begin(), t.end(), '_', ' ');
    return t;
}

TEST_F(DtFormat, datetime_text_agrees_with_python_strftime)
{
    std::ifstream in(GOLDEN_DIR "/dtfmt_golden.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0, failures = 0;
    const int q = TU_DTENCODE(19, TU_YEAR, TU_F5);
    while (std::getline(in, line) && failures < 20) {
        std::istringstream ls(line);
        std::string op, fmt, text;
        int y, m, d, h, mi, sec, us;
        ls >> op >> fmt >> y >> m >> d >> h >> mi >> sec >> us >> text;
        fmt = unblank(fmt);
        text = unblank(text);
        char ansi[64];
        // The golden microseconds are cut to the five digits the qualifier holds: 123456 is
        // written as 12345.
        snprintf(ansi, sizeof ansi, "%04d-%02d-%02d %02d:%02d:%02d.%05d", y, m, d, h, mi, sec, us / 10);
        dtime_t v{};
        v.qualifier = static_cast<int16_t>(q);
        ASSERT_EQ(rstrdtime(ansi, &v.value, q), 0) << ansi;
        char out[128];
        int r = dttofmtasc(&v, out, sizeof out, fmt.c_str());
        ++rows;
        if (r != 0 || text != out) {
            ++failures;
            ADD_FAILURE() << line << ": got " << r << " '" << out << "'";
            continue;
        }
        /* Read back and written again: the same text. */
        dtime_t back{};
        back.qualifier = static_cast<int16_t>(q);
        // The texts are compared, not the values: a format that leaves out a field cannot bring it
        // back, yet must write the same text again.
        r = dtcvfmtasc(out, fmt.c_str(), &back);
        // Starts empty, so the failure message has something valid to print when reading back
        // fails.
        char again[128] = "";
        if (r == 0)
            r = dttofmtasc(&back, again, sizeof again, fmt.c_str());
        if (r != 0 || text != again) {
            ++failures;
            ADD_FAILURE() << line << ": read back " << r << " '" << again << "'";
        }
    }
    // Guards against a short golden file, which would otherwise pass without checking much.
    EXPECT_GT(rows, 1500);
}

TEST_F(DtFormat, datetime_text_edges)
{
    const int ymd = TU_DTENCODE(8, TU_YEAR, TU_DAY);
    dtime_t day{};
    day.qualifier = static_cast<int16_t>(ymd);
    ASSERT_EQ(rstrdtime("1999-12-31", &day.value, ymd), 0);
    char out[64];
    ASSERT_EQ(dttofmtasc(&day, out, sizeof out, "%Y-%m-%d %H"), 0);
    EXPECT_STREQ(out, "1999-12-31 00") << "the value is extended to the format's hours";
    // The date needs ten characters and a terminator, and only six bytes are offered.
    EXPECT_EQ(dttofmtasc(&day, out, 6, "%Y-%m-%d"), DTF_E_ROOM);
    EXPECT_EQ(dttofmtasc(&day, nullptr, 6, "%Y"), DTF_E_ROOM);
    EXPECT_EQ(dttofmtasc(&day, out, sizeof out, "%99999999999d"), DTF_E_ROOM) << "a width beyond the room";
    dtime_t null_value{};
    null_value.qualifier = static_cast<int16_t>(ymd);
    // A NULL value is no error: it is written as empty text.
    null_value.value.sign = -1;
    ASSERT_EQ(dttofmtasc(&null_value, out, sizeof out, "%Y"), 0);
    EXPECT_STREQ(out, "");

    dtime_t got{};
    got.qualifier = static_cast<int16_t>(ymd);
    // Text left over after a DATETIME is a range error, whereas the INTERVAL reader reports a
    // disagreement with the format.
    EXPECT_EQ(dtcvfmtasc("1999-12-31 trailing", "%Y-%m-%d", &got), DT_E_RANGE);
    EXPECT_EQ(dtcvfmtasc("1999-13-31", "%Y-%m-%d", &got), DT_E_RANGE) << "a month out of range";
    EXPECT_EQ(dtcvfmtasc("1999-xx-31", "%Y-%m-%d", &got), DTF_E_DISAGREE) << "no month";
    // Blanks are skipped after the text but not before it, as the successful read with trailing
    // blanks further down shows.
    EXPECT_EQ(dtcvfmtasc("  31.12.1999", "%d.%m.%Y", &got), DTF_E_DISAGREE) << "only blanks after the text are skipped";
    EXPECT_EQ(dtcvfmtasc("", "%Y-%m-%d", &got), DTF_E_NULL);
    EXPECT_EQ(dtcvfmtasc("1999-02-31", "%Y-%m-%d", &got), DT_E_RANGE) << "no such day";
    ASSERT_EQ(dtcvfmtasc("31.12.1999  ", "%d.%m.%Y", &got), 0);
    EXPECT_EQ(deccmp(&got.value, &day.value), 0);
    // The century rule decides the two-digit year: P looks back to 1999, F ahead to 2099, so only
    // the first equals the stored day.
    ASSERT_EQ(tqz_dtcvfmtasc("12/31/99", "%m/%d/%y", &got, 'P'), 0);
    EXPECT_EQ(deccmp(&got.value, &day.value), 0);
    ASSERT_EQ(tqz_dtcvfmtasc("12/31/99", "%m/%d/%y", &got, 'F'), 0);
    EXPECT_NE(deccmp(&got.value, &day.value), 0) << "2099";

    // Left with qualifier 0, since this call sets the qualifier itself from the format: 4 + 4 * 2
    // = 12 digits, YEAR TO MINUTE.
    dtime_t lib{};
    ASSERT_EQ(tqz_gl_convert_datetime(&lib, "1999-12-31 23:59", "%Y-%m-%d %H:%M"), 0);
    EXPECT_EQ(lib.qualifier, TU_DTENCODE(12, TU_YEAR, TU_MINUTE));
    ASSERT_EQ(tqz_gl_format_datetime(out, sizeof out, &lib, "%Y-%m-%d %H:%M"), 0);
    EXPECT_STREQ(out, "1999-12-31 23:59");
    EXPECT_GE(_dtimedigits(), 19) << "at least the digits of the locale's date and time";
}

TEST_F(DtFormat, use_dtenv_shows_and_reads_the_locale_layout)
{
    setenv("USE_DTENV", "1", 1);
    setenv("DBTIME", "%d.%m.%Y %H:%M", 1);
    const int ymdhm = TU_DTENCODE(12, TU_YEAR, TU_MINUTE);
    dec_t v;
    // With USE_DTENV on, the ordinary text reader expects DBTIME's layout instead of the ANSI one,
    // and rvalstr below writes it the same way.
    ASSERT_EQ(rstrdtime("31.12.1999 23:59", &v, ymdhm), 0);
    rval_t cell{};
    cell.type = SQLDTIME;
    cell.prec = static_cast<int16_t>(ymdhm);
    cell.value.dec = v;
    char field[40];
    ASSERT_EQ(rvalstr(&cell, field, 0, 1), 0);
    EXPECT_STREQ(field, "31.12.1999 23:59");
    const int hm = TU_DTENCODE(4, TU_HOUR, TU_MINUTE);
    dec_t t;
    // The same DBTIME serves a shorter qualifier: only its %H:%M part is used.
    ASSERT_EQ(rstrdtime("23:59", &t, hm), 0) << "narrowed to hours and minutes";
    // The layout takes 16 characters, 10 for the date, one blank and 5 for the time, and the
    // column must be wide enough for it.
    EXPECT_GT(rtypwidth(SQLDTIME, ymdhm), 15);
    // Both are removed, as later tests read and write ANSI text.
    unsetenv("USE_DTENV");
    unsetenv("DBTIME");
}

/* The Thai locale (TIS-620): the Buddhist era "พ.ศ." (bytes be 2e c8 2e), era year =
 * Gregorian year + 543, the Thai digits f0-f9 as alternative digits. */
#define BE "\xbe.\xc8."

// Builds on DtFormat, so the message files are linked as well, and selects the locale before the
// test body makes its first conversion.
struct ThaiDtFormat : DtFormat {
    void SetUp() override
    {
        DtFormat::SetUp();
        setenv("CLIENT_LOCALE", "th_TH.thai620", 1);
    }
};

TEST_F(ThaiDtFormat, era_years_and_thai_digits_both_ways)
{
    const int ymdhm = TU_DTENCODE(12, TU_YEAR, TU_MINUTE);
    dtime_t v{};
    v.qualifier = static_cast<int16_t>(ymdhm);
    ASSERT_EQ(rstrdtime("1999-12-31 23:59", &v.value, ymdhm), 0);
    // 1999 + 543 = 2542. The J2 ending gives the era form without a blank after the era name. Thai
    // digits are 0xf0 plus the digit, so 23:59 is f2 f3 : f5 f9. The null text marks a layout that
    // belongs to the locale, where only the era and year are looked for.
    struct {
        const char *format, *text;
    } cases[] = {
        {"%EC %Ey-%m-%d %H:%M", BE " 2542-12-31 23:59"},
        {"%Y-%m-%d %H:%MJ2", BE "2542-12-31 23:59"},           /* the era form of the kit */
        {"%EC%Ey-%Om-%Od %OH:%OM", BE "2542-\xf1\xf2-\xf3\xf1 \xf2\xf3:\xf5\xf9"}, /* Thai digits */
        {"%Ec", nullptr}, /* the locale's era date and time: read back as written */
    };
    for (const auto &c : cases) {
        char out[128];
        ASSERT_EQ(dttofmtasc(&v, out, sizeof out, c.format), 0) << c.format;
        if (c.text != nullptr)
            EXPECT_STREQ(out, c.text) << c.format;
        else
            EXPECT_NE(strstr(out, BE " 2542"), nullptr) << out;
        dtime_t back{};
        back.qualifier = static_cast<int16_t>(ymdhm);
        ASSERT_EQ(dtcvfmtasc(out, c.format, &back), 0) << c.format;
        EXPECT_EQ(deccmp(&back.value, &v.value), 0) << c.format;
    }
    /* Every 61st day from 1 to 9999 through the era form and back. */
    const int ymd = TU_DTENCODE(8, TU_YEAR, TU_DAY);
    int checked = 0;
    // The range runs from 0001-01-01 to 9999-12-31, with day 1 at 1900-01-01. Steps of 61 days
    // give 59870 dates, spread over different months and days.
    for (int32_t d = -693594; d <= 2958464; d += 61) {
        dtime_t day{};
        day.qualifier = static_cast<int16_t>(ymd);
        char ansi[32];
        int16_t mdy[3];
        ASSERT_EQ(rjulmdy(d, mdy), 0);
        // rjulmdy fills month, day, year in that order, hence the reordered indexes.
        snprintf(ansi, sizeof ansi, "%04d-%02d-%02d", mdy[2], mdy[0], mdy[1]);
        ASSERT_EQ(rstrdtime(ansi, &day.value, ymd), 0) << ansi;
        char out[64], want[64];
        ASSERT_EQ(dttofmtasc(&day, out, sizeof out, "%EC%Ey/%m/%d"), 0) << ansi;
        // The era year is not padded: year 1 is written as 544, and 9999 as the five digits 10542,
        // which the reader must take in full.
        snprintf(want, sizeof want, BE "%d/%02d/%02d", mdy[2] + 543, mdy[0], mdy[1]);
        // ASSERT ends the test at the first mismatch, where EXPECT could report thousands.
        ASSERT_STREQ(out, want);
        dtime_t back{};
        back.qualifier = static_cast<int16_t>(ymd);
        ASSERT_EQ(dtcvfmtasc(out, "%EC%Ey/%m/%d", &back), 0) << out;
        ASSERT_EQ(deccmp(&back.value, &day.value), 0) << out;
        ++checked;
    }
    EXPECT_GT(checked, 59000);
}

TEST_F(ThaiDtFormat, era_and_digit_errors)
{
    const int ymdhm = TU_DTENCODE(12, TU_YEAR, TU_MINUTE);
    dtime_t got{};
    got.qualifier = static_cast<int16_t>(ymdhm);
    EXPECT_EQ(dtcvfmtasc("xx2542-12-31 23:59", "%EC%Ey-%m-%d %H:%M", &got), -1236) << "no such era";
    // Era year 0 lies before the era's first year and gives the same error as an unknown era name.
    EXPECT_EQ(dtcvfmtasc(BE "0-12-31 23:59", "%EC%Ey-%m-%d %H:%M", &got), -1236) << "before the era";
    EXPECT_EQ(dtcvfmtasc(BE "2542-12-31 23:59", "%EC%Ey-%m-%d %OH:%OM", &got), -1277) << "Arabic digits for Thai ones";
    // The bytes f2 f4 are the digits 24: they are read correctly as Thai digits and then refused
    // as an hour.
    EXPECT_EQ(dtcvfmtasc(BE "2542-12-31 \xf2\xf4:00", "%EC%Ey-%m-%d %OH:%M", &got), -1263) << "hour 24";
    char out[64];
    // E and O are accepted only before certain directives; %EQ and %OY are rejected as bad
    // formats.
    EXPECT_EQ(dttofmtasc(&got, out, sizeof out, "%EQ"), -1276);
    EXPECT_EQ(dttofmtasc(&got, out, sizeof out, "%OY"), -1276);
    /* An INTERVAL format scans its own fields: era and digit forms stay refused. */
    intrvl_t iv = interval("5 03", TU_DTENCODE(5, TU_DAY, TU_HOUR));
    EXPECT_EQ(incvfmtasc("5 03", "%Od %H", &iv), -1276);
    EXPECT_EQ(intofmtasc(&iv, out, sizeof out, "%Od %H"), -1276);
}

} // namespace
