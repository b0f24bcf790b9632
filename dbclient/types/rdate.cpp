// Converts between day numbers and month, day and year, picks the century of a two-digit year, and
// turns DBDATE into a layout such as mm/dd/yyyy. Conversions shift the day number to count from
// 0001-01-01 and split it by the 400-year and 4-year cycles. The century path reads DBCENTURY into
// dbcentury first, then compares candidate dates with today. The layout path goes through getfmt,
// which fills the layouts cache that fmtstr then copies from.
#define QVD_SRC "dbclient/types/rdate"
/*
 * rdate.cpp - DATE day numbers and the proleptic Gregorian calendar, the century rule of
 * two-digit years, the DBDATE layout and the locale environment's date format.
 *
 * Process-wide state: dbcentury, and the DBDATE layouts built so far, one per locale
 * environment with the DBDATE text each was built from (so that a changed DBDATE or a
 * recycled environment address builds it again).
 */
#include "types/rdate.h"

#include "base/genv.h"
#include "base/glsenv.h"
#include "base/seams.h"
#include "types/decimal.h"

#include <langinfo.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

/* Days since 0001-01-01 of the last valid date. */
constexpr uint32_t LAST_DAY = 3652058;
constexpr int32_t DAY_ONE = 693594; /* 0001-01-01 is day -693594 */
constexpr int8_t MONTH_DAYS[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int month_days(int month, int year)
{
    // A bad month has 0 days, so a check of day against this result refuses every day of it.
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && rleapyear(year) ? 29 : MONTH_DAYS[month];
}

/* Days before the month in its year. */
int days_before(int month, int year)
{
    int n = 0;
    for (int m = 1; m < month; ++m)
        n += month_days(m, year);
    return n;
}

/* A day count of any year (outside 1-9999 too), month and day, for the century rule's
 * comparisons: only differences matter. */
int64_t day_number(int64_t y, int m, int d)
{
    // Years are counted from March, which puts the leap day last: March 1 has doy 0 and April 1
    // has (153 + 2) / 5 = 31. January and February therefore belong to the year before.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
}

struct Today {
    int year, month, day;
};

/* Today's date from the client's clock (a fixed current time when one is set). */
Today today()
{
    dec_t now;
    // Preset to a value the test below refuses, so if rdtcurrent leaves it alone, the system clock
    // is used. Digits are base-100 pairs: 20 and 24 make 2024, and exponent 7 means seven pairs
    // from century to second.
    now.sign = -1;
    rdtcurrent(&now); /* YEAR TO FRACTION(5): century, year, month, day first */
    if (now.sign == 1 && now.ndigits >= 4 && now.exponent == 7)
        return {now.digits[0] * 100 + now.digits[1], now.digits[2], now.digits[3]};
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

/* The rules of a Gregorian calendar for a two-digit year. */
int century_rule(int rule, int month, int day, int yic)
{
    Today t = today();
    int cur = t.year / 100;
    int64_t now = day_number(t.year, t.month, t.day);
    auto when = [&](int century) {
        int year = century * 100 + yic;
        int m = month, d = day;
        if (m == 2 && d == 29 && !rleapyear(year)) {
            m = 3; /* February 29 of a year without one counts as March 1 */
            d = 1;
        }
        return day_number(year, m, d);
    };
    // P and F are strict, so a date equal to today moves a full century away. With today
    // 2024-06-15, year 30 under P gives 19, and year 10 under F gives 21. Under C, year 80 gives
    // 19, since 1980 is nearer than 2080; a tie between the current and next century goes to the
    // later one.
    switch (rule) {
    case 'P': return when(cur) < now ? cur : cur - 1;
    case 'F': return when(cur) > now ? cur : cur + 1;
    case 'C': {
        auto dist = [&](int c) { int64_t v = when(c) - now; return v < 0 ? -v : v; };
        int best = dist(cur - 1) <= dist(cur) ? cur - 1 : cur;
        return dist(cur + 1) <= dist(best) ? cur + 1 : best;
    }
    default: return cur;
    }
}

struct Layout {
    const GlsEnv *env;
    std::string source; /* the DBDATE text it was built from */
    std::string text;
    // Failures are kept as well, so a bad DBDATE is not parsed again on each call.
    int result;
};

std::vector<Layout> layouts;

int build_layout(const std::string &src, std::string &out)
{
    size_t n = src.size();
    char sepc = n > 0 ? src[0] : '/';
    // The rightmost separator mark wins, and the first character is looked at only when none is
    // found. A 0 means no separator, so Y4MD0 gives yyyymmdd; MDY4 has no mark and falls back to a
    // slash.
    for (size_t i = n; i-- > 1;)
        if (strchr("-./0", src[i]) != nullptr) {
            sepc = src[i];
            break;
        }
    std::string sep = sepc == '0' ? "" : (strchr("-./ ", sepc) != nullptr && sepc != '\0' ? std::string(1, sepc) : "/");
    size_t last = n;
    while (last > 0 && src[last - 1] == ' ')
        --last;
    // A closing C1 or J1 puts g before the year field, and J2 puts e; trailing spaces are skipped
    // first.
    int era = 0;
    if (last >= 2) {
        char a = src[last - 2], b = src[last - 1];
        if (b == '1' && strchr("CcJj", a) != nullptr)
            era = 1;
        else if (b == '2' && (a == 'J' || a == 'j'))
            era = 2;
    }
    int nd = 0, nm = 0, ny = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = src[i];
        if (c == 'D' || c == 'd')
            ++nd;
        else if (c == 'M' || c == 'm')
            ++nm;
        else if (c == 'Y' || c == 'y') {
            ++ny;
            // The second pass relies on this check: having seen 2 or 4 here, it can take anything
            // but 4 as a two-digit year.
            if (i + 1 >= n || (src[i + 1] != '2' && src[i + 1] != '4'))
                return DATE_E_FORMAT;
        }
    }
    if (nd != 1 || nm != 1 || ny != 1)
        return DATE_E_FORMAT;
    out.clear();
    int fields = 0;
    for (size_t i = 0; i < n && fields < 3; ++i) {
        char c = src[i];
        std::string f;
        if (c == 'D' || c == 'd') {
            f = "dd";
        } else if (c == 'M' || c == 'm') {
            f = "mm";
        } else if (c == 'Y' || c == 'y') {
            f = std::string(era == 1 ? "g" : era == 2 ? "e" : "") + (src[i + 1] == '4' ? "yyyy" : "yy");
            ++i;
        } else if (strchr("EeGgn", c) != nullptr && i + 2 < n && (src[i + 1] == 'y' || src[i + 1] == 'Y')) {
            // The letter before the Y sets the prefix itself, overriding the closing era mark. The
            // Y was already counted in the first pass, so the layout still has three fields.
            f = std::string(c == 'E' || c == 'e' ? "e" : "g") + (src[i + 2] == '4' ? "yyyy" : "yy");
            i += 2;
        } else {
            continue;
        }
        if (fields > 0)
            out += sep;
        out += f;
        ++fields;
    }
    return 0;
}

} // namespace

extern "C" {

char dbcentury = 0;

int rleapyear(int year)
{
    if (year % 4 != 0)
        return 0;
    if (year % 400 == 0)
        return 1;
    return year % 100 != 0 ? 1 : 0;
}

int rjulmdy(int32_t date, int16_t mdy[3])
{
    // The unsigned cast makes days before 0001-01-01 wrap to huge values, so one comparison covers
    // both ends. DATE_NULL lands there too and answers 0 with three zeros, which rmdyjul normally
    // turns back into NULL.
    uint32_t b = static_cast<uint32_t>(static_cast<int64_t>(date) + DAY_ONE);
    if (b > LAST_DAY) {
        mdy[0] = mdy[1] = mdy[2] = 0;
        return date == DATE_NULL ? 0 : DATE_E_RANGE;
    }
    // 146097 days make 400 years and 1461 make 4. Day 0 gives b = 693594, c = 18, a remainder of
    // 36158 and d = 98: year 1899, day of year 365, so December 31.
    uint32_t c = (4 * b + 3) / 146097;
    b -= (146097 * c) / 4;
    uint32_t d = (4 * b + 3) / 1461;
    int year = static_cast<int>(d + 1 + 100 * c);
    int yday = static_cast<int>(b + 1 - (1461 * d) / 4);
    int month = 1;
    while (month < 13 && yday > month_days(month, year)) {
        yday -= month_days(month, year);
        ++month;
    }
    mdy[0] = static_cast<int16_t>(month);
    mdy[1] = static_cast<int16_t>(yday);
    mdy[2] = static_cast<int16_t>(year);
    return 0;
}

int rmdyjul(const int16_t mdy[3], int32_t *date)
{
    int month = mdy[0], day = mdy[1], year = mdy[2];
    if (month == 0 && day == 0 && year == 0) {
        // Three zeros mean NULL unless this setting is 1, which turns them into a day error.
        const char *v = idx_ggetenv("TQZ_NOZEROMDY", 177);
        if (v != nullptr && atoi(v) == 1)
            return DATE_E_DAY;
        *date = DATE_NULL;
        return 0;
    }
    if (year < 1 || year > 9999)
        return DATE_E_YEAR;
    if (month < 1 || month > 12)
        return DATE_E_MONTH;
    if (day < 1 || day > month_days(month, year))
        return DATE_E_DAY;
    // Counts the days of the completed years. For 1900-01-01, y = 1899 gives 657436 + 36159 -
    // 693595 = 0, and the day adds 1.
    int y = year - 1;
    *date = day + (146097 * (y / 100)) / 4 + (1461 * (y % 100)) / 4 - 693595 + days_before(month, year);
    return 0;
}

int rdayofweek(int32_t date)
{
    if (date == DATE_NULL)
        return 0;
    // 693595 is a multiple of 7 and day 0 was a Sunday, so Sunday is 0 and Monday 1; NULL also
    // answers 0. Sixty-four bits keep the sum from overflowing.
    int64_t r = (static_cast<int64_t>(date) + 693595) % 7;
    return static_cast<int>(r < 0 ? r + 7 : r);
}

int checkyear(const uint8_t yc[2])
{
    int y = yc[0] * 100 + yc[1];
    return y >= 1 && y <= 9999 ? 0 : -1;
}

int dt_month_days(const uint8_t *image, int position)
{
    // The image holds base-100 bytes, and position is the index of the day byte: 1 means the month
    // alone precedes it, 3 means century, year and month do.
    switch (position) {
    case 0: return 31;
    case 1: return month_days(image[0], 2000); /* no year: February may have 29 days */
    case 3: return month_days(image[2], image[0] * 100 + image[1]);
    default: return 0;
    }
}

void getdbcentury(void)
{
    if (dbcentury != 0)
        return;
    const char *v = idx_ggetenv("DBCENTURY", 85);
    // Any other text leaves dbcentury at 0, so the next call reads it again and century_rule keeps
    // to the current century.
    if (v == nullptr)
        dbcentury = 'R';
    else if (strlen(v) == 1 && strchr("PFCR", v[0]) != nullptr)
        dbcentury = v[0];
}

int validate_dbcentury(int wanted, int current)
{
    return wanted == 'R' || wanted == 'C' || wanted == 'F' || wanted == 'P' ? wanted : current;
}

int getcentury(int month, int day, int year_in_century)
{
    getdbcentury();
    // A full year already names its century (1987 gives 19), and its month and day are not
    // checked.
    if (year_in_century > 99)
        return year_in_century / 100;
    if (year_in_century < 0)
        return DATE_E_YEAR;
    if (month < 1 || month > 12)
        return DATE_E_MONTH;
    // Tested against leap year 2000 because the century is not known yet; century_rule deals with
    // February 29 in other years.
    if (day < 1 || day > month_days(month, 2000))
        return DATE_E_DAY;
    return century_rule(dbcentury, month, day, year_in_century);
}

int getfmt(void)
{
    const GlsEnv *env = CheckGlsEnv();
    const char *v = idx_ggetenv("DBDATE", 91);
    std::string src = v != nullptr ? v : "MDY4/";
    for (const Layout &l : layouts)
        if (l.env == env && l.source == src)
            return l.result;
    Layout l{env, src, "", 0};
    l.result = build_layout(src, l.text);
    // Replacing the entry in place keeps one layout per environment, which fmtstr's search depends
    // on.
    for (Layout &old : layouts)
        if (old.env == env) {
            old = l;
            return l.result;
        }
    layouts.push_back(l);
    return l.result;
}

int fmtstr(char *buffer)
{
    // Must run first, so that the cache holds the layout for the present DBDATE. If it failed, the
    // buffer stays an empty string.
    int r = getfmt();
    const GlsEnv *env = CheckGlsEnv();
    buffer[0] = '\0';
    for (const Layout &l : layouts)
        if (l.env == env && l.result == 0) {
            strncpy(buffer, l.text.c_str(), DATE_FMT_MAX - 1);
            buffer[DATE_FMT_MAX - 1] = '\0';
        }
    return r;
}

char *getdbdate(char *buffer)
{
    const char *f = nl_langinfo(D_FMT);
    if (f == nullptr || strlen(f) < 3)
        return nullptr;
    // Taken by position: "%m/%d/%y" has % as the mark and / as the separator and gives "mdy4/".
    // The buffer needs six bytes, and may be partly written when the answer is null.
    char mark = f[0], sep = f[2];
    int k = 0;
    for (const char *p = f; *p != '\0' && k < 3; ++p) {
        if (*p == mark || *p == sep)
            continue;
        if (strchr("DMYdmy", *p) == nullptr)
            return nullptr;
        buffer[k++] = *p;
    }
    if (k < 3)
        return nullptr;
    buffer[k++] = '4';
    buffer[k++] = sep;
    buffer[k] = '\0';
    return buffer;
}

int gls_fmtstr(const char **format, int order[3], int *era_kind)
{
    GlsEnvState *st = CheckGlsEnv()->state;
    if (st == nullptr || !st->fmt_set || st->date_fmt == nullptr)
        return DATE_E_FORMAT;
    *format = st->date_fmt;
    // The format is the environment's own string, not a copy. When the order is unknown, order and
    // era_kind stay untouched though the answer is still 0.
    if (st->order_known) {
        for (int i = 0; i < 3; ++i)
            order[i] = st->field_order[i];
        *era_kind = st->era_kind;
    }
    return 0;
}

} // extern "C"
