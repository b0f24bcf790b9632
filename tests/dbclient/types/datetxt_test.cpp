// DATE text: the default form under DBDATE, the kit's letters and the lenient reader
// against Python's datetime (golden data written at build time by datetxtgold.py), and
// by hand the reader's separator rules, empty fields, month names, the century rule and
// the value cell's DATE text.
#define QVD_SRC "tests/dbclient/types/datetxt_test"
#include "types/datetxt.h"

#include "base/dtfmt.h"
#include "base/genv.h"
#include "base/tcb.h"
#include "types/dtime.h"
#include "types/rdate.h"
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

using DateText = DbBaseTest;

/* DBDATE for the rest of a test (the environment's date format made again). */
void use_dbdate(const char *v)
{
    // A null v removes the variable, which is how a test reaches the locale's own format. Either
    // way the environment is changed first and initdatetime runs second, since it makes the format
    // from what it finds there.
    if (v != nullptr)
        setenv("DBDATE", v, 1);
    else
        unsetenv("DBDATE");
    initdatetime();
}

// Takes the date as year, month, day and hands it to rmdyjul in its own order of month, day, year.
// A refused date is recorded as a failure of the running test, so a mistyped expectation shows up
// here as well as in the comparison that uses it.
int32_t day_of(int y, int m, int d)
{
    const int16_t mdy[3] = {static_cast<int16_t>(m), static_cast<int16_t>(d), static_cast<int16_t>(y)};
    int32_t out = 0;
    EXPECT_EQ(rmdyjul(mdy, &out), 0);
    return out;
}

// The golden file separates its columns by blanks, so a blank inside a column is written there as
// an underscore. Both the texts and the letter formats used as keys pass through here before use.
std::string blanks(std::string s)
{
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

TEST_F(DateText, agrees_with_python_datetime)
{
    std::ifstream in(GOLDEN_DIR "/datetxt_golden.txt");
    ASSERT_TRUE(in.good());
    std::string line, current;
    int rows = 0, failures = 0;
    // After twenty mismatches the loop stops, so one broken rule does not flood the log with
    // thousands of rows.
    while (std::getline(in, line) && failures < 20) {
        std::istringstream ls(line);
        std::string op, key, text;
        long day;
        // The meaning of key depends on op: a DBDATE value for fmt and parse, a letter format for
        // letters and defmt. The day is the input when formatting and the expected result when
        // parsing.
        ls >> op >> key >> day >> text;
        text = blanks(text);
        std::string got, want;
        if (op == "fmt" || op == "parse") {
            // The format is made again just when the DBDATE value changes, so a run of rows with
            // the same key shares one initdatetime. The letters and defmt rows carry their own
            // format and leave the current one alone.
            if (key != current) {
                use_dbdate(key.c_str());
                current = key;
            }
        }
        char out[DATETXT_MAX];
        if (op == "fmt") {
            int r = rdatestr(static_cast<int32_t>(day), out);
            got = std::to_string(r) + " " + out;
            want = "0 " + text;
        } else if (op == "parse") {
            // The 7 is a marker: a reader that returns 0 without storing a day leaves it behind,
            // and the comparison with the wanted day then fails.
            int32_t d = 7;
            int r = rstrdate(text.c_str(), &d);
            got = std::to_string(r) + " " + std::to_string(d);
            want = "0 " + std::to_string(day);
        } else if (op == "letters") {
            int r = rfmtdate(static_cast<int32_t>(day), blanks(key).c_str(), out);
            got = std::to_string(r) + " " + out;
            want = "0 " + text;
        } else if (op == "defmt") {
            int32_t d = 7;
            int r = rdefmtdate(&d, blanks(key).c_str(), text.c_str());
            got = std::to_string(r) + " " + std::to_string(d);
            want = "0 " + std::to_string(day);
        } else {
            // An operation not known here is passed over and not counted, so the row count below
            // is what notices a file with nothing usable in it.
            continue;
        }
        ++rows;
        if (got != want) {
            ++failures;
            ADD_FAILURE() << line << ": got " << got << ", want " << want;
        }
    }
    // Guards against an empty or truncated golden file, which would otherwise pass without
    // comparing anything.
    EXPECT_GT(rows, 5000);
}

TEST_F(DateText, reader_separators_and_shapes)
{
    use_dbdate("MDY4/");
    const int32_t eve = day_of(1999, 12, 31);
    // The rows share the month, day, year order of MDY4/. Separators may differ from the slash or
    // be absent altogether, but "12/311999" shows that they cannot stop halfway. In "1231999" the
    // first four digits are month and day, which leaves 999 as a three-digit year taken as it
    // stands. A text of blanks is no error and gives the null date.
    struct {
        const char *text;
        int code;
        int32_t day;
    } cases[] = {
        {"12/31/1999", 0, eve},
        {"12-31-1999", 0, eve},
        {"12/31 1999", 0, eve},
        {"12 31 1999", 0, eve},
        {"12311999", 0, eve},
        {"  12/31/1999  ", 0, eve},
        {"Dec 31 1999", 0, eve},
        {"DECEMBER 31 1999", 0, eve},
        {"12/311999", DATE_E_OTHER, DATE_NULL},  /* a separator before the second field only */
        {"12/31/1999x", DATE_E_OTHER, DATE_NULL},
        {"12/31/-1999", DATE_E_OTHER, DATE_NULL}, /* a second separator that is no blank */
        {"13/01/1999", DATE_E_MONTH, DATE_NULL},
        {"02/30/2000", DATE_E_DAY, DATE_NULL},
        {"12/31", DATE_E_OTHER, DATE_NULL},  /* the third separator is missing */
        {"12/31/", DATE_E_YEAR, DATE_NULL},
        {"   ", 0, DATE_NULL},
        {"1231999", 0, day_of(999, 12, 31)},
    };
    for (const auto &c : cases) {
        // Starting from 7 shows that the reader overwrites its output even when it fails: the
        // error rows expect DATE_NULL here. rdefmtdate differs, as it stores today's date after a
        // failure.
        int32_t d = 7;
        EXPECT_EQ(rstrdate(c.text, &d), c.code) << c.text;
        EXPECT_EQ(d, c.day) << c.text;
    }
}

TEST_F(DateText, two_digit_years_follow_the_century_rule)
{
    use_dbdate("MDY4/");
    int32_t d = 0;
    // The last argument chooses the century for a two-digit year, here between 1999 and 2099. The
    // result depends on the clock: 1999 is the closer one until about the end of 2049, and 2099 is
    // the next future one until that date itself has come.
    EXPECT_EQ(tqz_strdate("123199", &d, 'C'), 0);
    EXPECT_EQ(d, day_of(1999, 12, 31)) << "the closest century to today";
    EXPECT_EQ(tqz_strdate("123199", &d, 'F'), 0);
    EXPECT_EQ(d, day_of(2099, 12, 31)) << "the next future date";
    EXPECT_EQ(tqz_strdate("12/31/99", &d, 'P'), 0);
    EXPECT_EQ(d, day_of(1999, 12, 31));
    // The same six-digit shape is now split by the new order: 99 is the year, 12 the month and 31
    // the day. Under MDY4/ the first pair was the month.
    use_dbdate("Y4MD-");
    EXPECT_EQ(tqz_strdate("991231", &d, 'P'), 0);
    EXPECT_EQ(d, day_of(1999, 12, 31)) << "six digits year first";
}

TEST_F(DateText, letters_translate_to_locale_directives)
{
    // The order column holds the places of day, month and year in the format, counted from 1, with
    // 0 for a field that is absent. So "mm/dd/yyyy" gives 2, 1, 3: the day is second, the month
    // first, the year third. J1 turns into an era directive when it follows a year and stays plain
    // text when there is none. A format without a year will do for output, while for input it is
    // refused.
    struct {
        const char *letters;
        int input, code;
        const char *format;
        int order[3];
    } cases[] = {
        {"mm/dd/yyyy", 1, 0, "%m/%d/%iY", {2, 1, 3}},
        {"ddd, mmm. dd yy", 0, 0, "%a, %b. %d %iy", {2, 1, 3}},
        {"WW dd-mm-yyy", 0, 0, "%a %d-%m-%iY", {1, 2, 3}},
        {"eyyyy/mm/dd", 1, 0, "%EC%04.4Ey/%m/%d", {3, 2, 1}},
        {"dd.mm.yyyyJ1", 1, 0, "%d.%m.%Eg%04.4Ey", {1, 2, 3}},
        {"J1 mm dd", 0, 0, "J1 %m %d", {2, 1, 0}},
        {"mm/dd", 1, DATE_E_FORMAT, "", {2, 1, 0}},
    };
    for (const auto &c : cases) {
        // date_fmt_to_gls allocates the translated format and the caller frees it. Starting from
        // null keeps the free at the end of the loop valid when a refused format has stored
        // nothing.
        char *fmt = nullptr;
        int order[3], era = -1;
        EXPECT_EQ(date_fmt_to_gls(c.letters, &fmt, &era, order, c.input), c.code) << c.letters;
        if (c.code == 0) {
            EXPECT_STREQ(fmt, c.format) << c.letters;
            EXPECT_EQ(std::vector<int>(order, order + 3), std::vector<int>(c.order, c.order + 3)) << c.letters;
        }
        free(fmt);
    }
    // With all the output pointers null as well, this call works only if the missing letters are
    // refused before anything is stored.
    EXPECT_EQ(date_fmt_to_gls(nullptr, nullptr, nullptr, nullptr, 0), DATE_E_FORMAT);
}

TEST_F(DateText, formatting_by_letters)
{
    const int32_t eve = day_of(1999, 12, 31);
    char out[64] = "untouched";
    // A format of blanks counts as success and writes nothing, so the caller's old text stays in
    // place. A null format, by contrast, is an error.
    EXPECT_EQ(rfmtdate(eve, "   ", out), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(rfmtdate(eve, nullptr, out), DATE_E_FORMAT);
    EXPECT_EQ(rfmtdate(eve, "mmm. dd, yyyy", out), 0);
    EXPECT_STREQ(out, "Dec. 31, 1999");
    /* Bounded: a text that does not fit the caller's room is an error, not an overrun. */
    char small[6];
    // The text "12/31/1999" needs eleven bytes with its terminator and the room is six. The caller
    // gets an empty string and not the first five characters.
    EXPECT_EQ(rfmtdate_n(eve, "mm/dd/yyyy", small, sizeof small), -1273);
    EXPECT_STREQ(small, "");
    /* A locale without eras takes %EC%04.4Ey as %C%04.4y: century, then the year in
     * the century in four digits. */
    EXPECT_EQ(rfmtdate(eve, "eyyyy/mm/dd", out), 0);
    // The two directives are written side by side: the century gives 19 and the year within it,
    // padded to four digits, gives 0099, which makes 190099.
    EXPECT_STREQ(out, "190099/12/31");
}

TEST_F(DateText, parsing_by_letters)
{
    int32_t d = 7;
    // An empty field is reported under the field that is missing, in the order of the format: the
    // day between two slashes, the month before the first one, and the month again when the text
    // ends after the year.
    EXPECT_EQ(rdefmtdate(&d, "mm/dd/yyyy", "12//1999"), DATE_E_DAY);
    EXPECT_EQ(rdefmtdate(&d, "mm/dd/yyyy", "/31/1999"), DATE_E_MONTH);
    EXPECT_EQ(rdefmtdate(&d, "yyyy-mm-dd", "1999-"), DATE_E_MONTH);
    // Text after the last field is accepted here, and so are words between the fields in the "on
    // 31 of 12 in 1999" case. rstrdate answers DATE_E_OTHER for the same trailing x.
    EXPECT_EQ(rdefmtdate(&d, "mm/dd/yyyy", "12/31/1999x"), 0);
    EXPECT_EQ(d, day_of(1999, 12, 31));
    EXPECT_EQ(rdefmtdate(&d, "dd mm yyyy", "on 31 of 12 in 1999"), 0);
    EXPECT_EQ(d, day_of(1999, 12, 31));
    int32_t today = 0;
    // Today is fetched beforehand because a failed rdefmtdate is expected to leave exactly this
    // day in d, in place of the marker 7.
    rtoday(&today);
    d = 7;
    EXPECT_EQ(rdefmtdate(&d, "mm/dd/yyyy", "13/01/1999"), DATE_E_MONTH);
    EXPECT_EQ(d, today) << "a failed parse stores today";
    EXPECT_EQ(rdefmtdate(&d, "mm/dd", "12/31"), DATE_E_FORMAT);
    d = 7;
    // A blank text succeeds and stores the null date. With PLW_RDEFMTDATE set it still succeeds
    // but leaves d untouched, and the variable takes effect without another initdatetime.
    EXPECT_EQ(rdefmtdate(&d, "mm/dd/yyyy", "  "), 0);
    EXPECT_EQ(d, DATE_NULL);
    setenv("PLW_RDEFMTDATE", "1", 1);
    d = 7;
    EXPECT_EQ(rdefmtdate(&d, "mm/dd/yyyy", "  "), 0);
    EXPECT_EQ(d, 7) << "left as it was";
    // Removed again so that later calls in this process get the null date for blank input.
    unsetenv("PLW_RDEFMTDATE");
}

TEST_F(DateText, locale_formats_and_the_locale_library_calls)
{
    const int32_t eve = day_of(1999, 12, 31);
    char out[64];
    EXPECT_EQ(dtofmtasc(eve, "%A %d %B %Y, day %j", out, sizeof out), 0);
    EXPECT_STREQ(out, "Friday 31 December 1999, day 365");
    int32_t d = 0;
    // Month names are matched without regard to case: "december" is read although the formatter
    // writes "December".
    EXPECT_EQ(dcvfmtasc(&d, "%d %B %Y", "31 december 1999"), 0);
    EXPECT_EQ(d, eve);
    EXPECT_EQ(dcvfmtasc(&d, "%d %m %Y", " "), 0);
    EXPECT_EQ(d, DATE_NULL);
    EXPECT_EQ(dcvfmtasc(&d, "%d/%m/%Y", "31/xx/1999"), DATE_E_MONTH);
    // Unlike rdefmtdate, this reader requires the text to end where the format ends. An unknown
    // directive such as %Q is a fault of the format and has its own code, whatever the text is.
    EXPECT_EQ(dcvfmtasc(&d, "%d/%m/%Y", "31/12/1999 and more"), DATE_E_OTHER);
    EXPECT_EQ(dcvfmtasc(&d, "%Q", "x"), -1276);

    EXPECT_EQ(tqz_gl_format_date(out, sizeof out, &eve, "%Y%m%d"), 0);
    EXPECT_STREQ(out, "19991231");
    // The eight digits and a terminator do not fit in four bytes. These two library calls report
    // failures as -1, so month 13 below gives -1 where dcvfmtasc would give DATE_E_MONTH.
    EXPECT_EQ(tqz_gl_format_date(out, 4, &eve, "%Y%m%d"), -1);
    EXPECT_EQ(tqz_gl_convert_date(&d, "1999-12-31", "%Y-%m-%d"), 0);
    EXPECT_EQ(d, eve);
    EXPECT_EQ(tqz_gl_convert_date(&d, "1999-13-31", "%Y-%m-%d"), -1);
    use_dbdate("DMY4.");
    // A null format means the one made from DBDATE, which is why the text here is written in the
    // day, month, year order with dots.
    EXPECT_EQ(tqz_gl_convert_date(&d, "31.12.1999", nullptr), 0);
    EXPECT_EQ(d, eve);
    int16_t mdy[3];
    // The fields come back as month, day, year, the same order rmdyjul takes. There is no era in
    // this locale, so the year is the Gregorian one; the Thai tests below get the era year from
    // the same call.
    EXPECT_EQ(rgetglsdate(eve, mdy), 0);
    EXPECT_EQ(mdy[0], 12);
    EXPECT_EQ(mdy[1], 31);
    EXPECT_EQ(mdy[2], 1999);

    int pos = -1;
    // The position is an offset from 0: "31" starts after the three characters "12/". Searching an
    // empty text is simply a miss.
    EXPECT_EQ(date_find_substring("12/31/1999", "31", &pos), 0);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(date_find_substring("12/31/1999", "32", &pos), -1);
    EXPECT_EQ(date_find_substring("", "3", &pos), -1);
}

TEST_F(DateText, the_value_cell_reads_and_writes_date_text)
{
    use_dbdate("DMY4-");
    rval_t cell{};
    char text[] = "31-12-1999";
    cell.type = SQLCHAR;
    cell.value.str.text = text;
    // The cell carries its text by pointer and length, so the length has to be set along with the
    // pointer. The second text below has the same ten characters, which is why just the pointer is
    // replaced.
    cell.value.str.length = static_cast<int32_t>(strlen(text));
    EXPECT_EQ(todate(&cell), day_of(1999, 12, 31));
    EXPECT_EQ(get_toerrno(), 0);
    char bad[] = "31-13-1999";
    cell.value.str.text = bad;
    // todate returns the day itself, so DATE_NULL alone does not tell why a text was refused. The
    // reason is fetched afterwards with get_toerrno, which read 0 after the good conversion.
    EXPECT_EQ(todate(&cell), DATE_NULL);
    EXPECT_EQ(get_toerrno(), DATE_E_MONTH);

    rval_t date{};
    date.type = SQLDATE;
    date.value.ival = day_of(1999, 12, 31);
    char field[16];
    EXPECT_EQ(rvalstr(&date, field, 12, 0), 0);
    // The text is set to the right of the twelve bytes, two blanks and ten characters, and is
    // compared by length because a terminator is not part of the field. The cell then records 10,
    // the length without the padding.
    EXPECT_EQ(std::string(field, 12), "  31-12-1999");
    EXPECT_EQ(date.value.str.length, 10);
    EXPECT_EQ(date.value.ival, day_of(1999, 12, 31)) << "the printed length does not touch the day";
}

TEST_F(DateText, month_by_name_from_the_message_file)
{
    // The month names come from the message file, so the fixture's directory is given the msg
    // directory of the source tree before the first lookup.
    fs::create_directory_symlink(fs::path(TESSARON_TREE) / "msg", tessarondir() / "msg");
    int16_t m = 0;
    // The name is found inside a longer text and in any case, and the short form "sept" is enough.
    // Months are counted from 1, while _montharray below starts at 0, so month 12 is its element
    // 11.
    EXPECT_EQ(_ggtmonth("due in DECEMBER", &m), 0);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(_ggtmonth("sept", &m), 0);
    EXPECT_EQ(m, 9);
    EXPECT_EQ(_ggtmonth("nothing here", &m), -1);
    EXPECT_EQ(_inmdflag, 1);
    EXPECT_STREQ(_dayarray[6], "Sat");
    EXPECT_STREQ(_montharray[11], "December");
}

/* The Thai locale (TIS-620): the Buddhist era "พ.ศ." (bytes be 2e c8 2e), era year =
 * Gregorian year + 543, and the Thai digits (f0-f9) as alternative digits. */
#define BE "\xbe.\xc8."

struct ThaiDateText : DbBaseTest {
    void SetUp() override
    {
        DbBaseTest::SetUp();
        // Set after the base SetUp and before the test body. The tests of this fixture begin with
        // use_dbdate, whose initdatetime then makes the format with the Thai locale in force.
        setenv("CLIENT_LOCALE", "th_TH.thai620", 1);
    }
};

/* The Thai digits of a number. */
std::string thai_digits(int v, int width)
{
    // Padding is done with ordinary zeros before the digits are mapped, so the padding turns into
    // Thai zeros too: 31 becomes the bytes f3 f1. The width is a minimum, and v must not be
    // negative because a minus sign would be mapped as if it were a digit.
    std::string d = std::to_string(v);
    while (static_cast<int>(d.size()) < width)
        d.insert(0, "0");
    for (char &c : d)
        c = static_cast<char>(0xf0 + (c - '0'));
    return d;
}

TEST_F(ThaiDateText, era_years_round_trip_through_dbdate)
{
    use_dbdate("DMEY4/");
    char out[DATETXT_MAX];
    ASSERT_EQ(rdatestr(day_of(1999, 12, 31), out), 0);
    EXPECT_STREQ(out, "31/12/" BE "2542");
    /* Every 97th day from 1 to 9999 and the last one: the year written is the Gregorian
     * one + 543 (five digits from 9457), read back to the same day, split into the
     * fields as shown. */
    int checked = 0;
    // std::min stops the step of 97 at the last day, so that day is tested as well. From there the
    // step is one, which ends the loop; without that case d would stay at the last day for good.
    for (int32_t d = day_of(1, 1, 1); d <= day_of(9999, 12, 31);
         d = d == day_of(9999, 12, 31) ? d + 1 : std::min(d + 97, day_of(9999, 12, 31))) {
        int16_t mdy[3];
        ASSERT_EQ(rjulmdy(d, mdy), 0);
        char want[64];
        // The width of four is a minimum: year 1 is written 0544 and year 9999 is written 10542.
        snprintf(want, sizeof want, "%02d/%02d/" BE "%04d", mdy[1], mdy[0], mdy[2] + 543);
        ASSERT_EQ(rdatestr(d, out), 0) << d;
        ASSERT_STREQ(out, want);
        int32_t back = 7;
        ASSERT_EQ(rstrdate(out, &back), 0) << out;
        ASSERT_EQ(back, d) << out;
        int16_t shown[3];
        ASSERT_EQ(rgetglsdate(d, shown), 0);
        ASSERT_EQ(shown[0], mdy[0]);
        ASSERT_EQ(shown[1], mdy[1]);
        ASSERT_EQ(shown[2], mdy[2] + 543) << "the era year";
        ++checked;
    }
    EXPECT_GT(checked, 37000);
}

TEST_F(ThaiDateText, the_field_reader_under_an_era_format)
{
    use_dbdate("DMEY4/");
    const int32_t eve = day_of(1999, 12, 31);
    // A leap day is checked against the Gregorian year: 2543 is 2000 and has a 29 February, 2542
    // is 1999 and has none. Up to five digits are read after an era name, enough for 10542, which
    // is 9999, so a sixth digit is left over as stray text.
    struct {
        const char *text;
        int code;
        int32_t day;
    } cases[] = {
        {"31/12/" BE "2542", 0, eve},
        {"31 12 " BE " 2542", 0, eve},             /* blanks around the era name */
        {"31/12/" BE "42", DATE_E_YEAR, DATE_NULL}, /* era year 42: 501 BC, no DATE */
        {"31/12/1999", 0, eve},                     /* no era name: a Gregorian year */
        {"31/12/" BE "0", -1236, DATE_NULL},        /* before the era's first year */
        {"31/12/" BE, DATE_E_YEAR, DATE_NULL},
        {"31/12/\xbe.2542", -1237, DATE_NULL},     /* an era name begun and not matched */
        {"31/12/xx2542", DATE_E_OTHER, DATE_NULL},  /* a second separator that is no blank */
        {"31/12/" BE "2542x", DATE_E_OTHER, DATE_NULL},
        {"29/02/" BE "2543", 0, day_of(2000, 2, 29)},
        {"29/02/" BE "2542", DATE_E_DAY, DATE_NULL},
        {"31/12/" BE "10542", 0, day_of(9999, 12, 31)}, /* five digits after the era name */
        {"31/12/" BE "105421", DATE_E_OTHER, DATE_NULL},
    };
    for (const auto &c : cases) {
        int32_t d = 7;
        EXPECT_EQ(rstrdate(c.text, &d), c.code) << c.text;
        if (c.code == 0) {
            EXPECT_EQ(d, c.day) << c.text;
        }
    }
}

TEST_F(ThaiDateText, letters_and_locale_formats_with_eras_and_digits)
{
    // Clears any DBDATE and makes the format from the locale alone.
    use_dbdate(nullptr);
    const int32_t eve = day_of(1999, 12, 31);
    char out[DATETXT_MAX];
    /* Without DBDATE or GL_DATE the locale's own format: the era year without a name. */
    ASSERT_EQ(rdatestr(eve, out), 0);
    EXPECT_STREQ(out, "31/12/2542");
    int32_t d = 7;
    EXPECT_EQ(rstrdate(out, &d), 0);
    EXPECT_EQ(d, eve) << "an era year without its name counts in today's era";

    EXPECT_EQ(rfmtdate(eve, "eyyyy-mm-dd", out), 0);
    EXPECT_STREQ(out, BE "2542-12-31");
    d = 7;
    // The letter e stands for the era name, written directly before the year without a blank, and
    // the reader takes the same text back.
    EXPECT_EQ(rdefmtdate(&d, "eyyyy-mm-dd", BE "2542-12-31"), 0);
    EXPECT_EQ(d, eve);
    EXPECT_EQ(rdefmtdate(&d, "dd/mm/eyyyy", "on 31/12/" BE "2542 then"), 0);
    EXPECT_EQ(d, eve);
    // An era name that starts correctly and then breaks off is an error. Letters that do not begin
    // one, as in the next case, are skipped and the number is then a Gregorian year.
    EXPECT_EQ(rdefmtdate(&d, "dd/mm/eyyyy", "31/12/\xbe.x2542"), -1237);
    EXPECT_EQ(rdefmtdate(&d, "dd/mm/eyyyy", "31/12/zz1999"), 0) << "for input other text is skipped";
    EXPECT_EQ(d, eve);

    /* Thai digits both ways, with and without the era name. */
    const std::string digits = thai_digits(31, 2) + "/" + thai_digits(12, 2) + "/" BE + thai_digits(2542, 1);
    // The O modifier asks for the locale's alternative digits, the E modifier for the era. The
    // same format reads the text back, and it insists on those digits, so 31 in ordinary ones
    // fails at the day.
    EXPECT_EQ(dtofmtasc(eve, "%Od/%Om/%EC%Oy", out, sizeof out), 0);
    EXPECT_EQ(out, digits);
    d = 7;
    EXPECT_EQ(dcvfmtasc(&d, "%Od/%Om/%EC%Oy", digits.c_str()), 0);
    EXPECT_EQ(d, eve);
    EXPECT_EQ(dcvfmtasc(&d, "%Od/%Om/%EC%Oy", "31/12/" BE "2542"), DATE_E_DAY) << "Arabic digits where Thai ones belong";
    // GL_DATE counts here because DBDATE was removed at the start of the test. initdatetime is
    // called directly, as use_dbdate would handle just the other variable.
    setenv("GL_DATE", "%Oe %B %EC %Ey", 1);
    initdatetime();
    ASSERT_EQ(rdatestr(eve, out), 0);
    d = 7;
    EXPECT_EQ(rstrdate(out, &d), 0) << out;
    EXPECT_EQ(d, eve);
    unsetenv("GL_DATE");

    /* The errors of era directives. */
    EXPECT_EQ(dcvfmtasc(&d, "%EC%Ey/%m/%d", "xx2542/12/31"), -1236);
    EXPECT_EQ(dtofmtasc(eve, "%EQ", out, sizeof out), -1276);
    EXPECT_EQ(dtofmtasc(eve, "%OY", out, sizeof out), -1276);
    int16_t mdy[3];
    use_dbdate("DMEY4/");
    EXPECT_EQ(tqz_gl_format_date(out, sizeof out, &eve, nullptr), 0);
    EXPECT_STREQ(out, "31/12/" BE "2542");
    EXPECT_EQ(tqz_gl_convert_date(&d, out, nullptr), 0);
    EXPECT_EQ(d, eve);
    EXPECT_EQ(tqz_gl_convert_date(&d, BE "2542-12-31", "%EC%Ey-%m-%d"), 0);
    EXPECT_EQ(d, eve);
    EXPECT_EQ(rgetglsdate(eve, mdy), 0);
    EXPECT_EQ(mdy[2], 2542);
}

} // namespace
