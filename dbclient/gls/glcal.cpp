/*
 * glcal.cpp - calendar conversions: the Gregorian weekday and day of the year, the
 * arithmetic Hebrew calendar and the tabular Islamic calendar, over GlCalTm records.
 *
 * All arithmetic is integer; the day counts fit in 32 bits over the supported ranges,
 * products that may not are taken in 64 bits (the Hebrew new-year product is taken
 * modulo 2^32 on purpose, see glcal.h). Nothing here keeps state.
 */
#define QVD_SRC "dbclient/gls/glcal"
#include "gls/glcal.h"

#include <stddef.h>
#include <string.h>

namespace {

// Days before each month in a common year; _gl_gregorian_yearday adds the leap day from March on.
constexpr int32_t glcal_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Floor division and non-negative remainder, for the weekday of years before 1.
int64_t glcal_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Stays in 0..b-1 for a positive b even when a is negative: with a = -1 and b = 7 the floor
// quotient is -1 and the result 6, where C's % would give -1.
int64_t glcal_mod(int64_t a, int64_t b) { return a - b * glcal_div(a, b); }

bool glcal_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from the Gregorian 1 January 1 (day 0 is 31 December 0) to the 0-based day of the
// year yday of year y.
int64_t glcal_days_before_year(int64_t y)
{
    int64_t p = y - 1;
    return 365 * p + glcal_div(p, 4) - glcal_div(p, 100) + glcal_div(p, 400);
}

// Hebrew: the day count of 1 Tishri of the year k + 3744.
int64_t glcal_hebrew_new_year(int64_t k)
{
    // The 19-year cycle adds a thirteenth month to seven years; this counts the months before year
    // k. The remainder kept in cycle places the year: 12 or more makes year k a leap year, below 7
    // means the year before it was one.
    int64_t months = 12 * k + (7 * k + 1) / 19;
    int64_t cycle = (7 * k + 1) % 19;
    // An hour has 1080 parts, so a day has 25920. A month lasts 29 days 12 hours 793 parts, that
    // is 28 days and 39673 parts. The 28 days are whole weeks, so parts alone fixes the weekday,
    // with 0 for Saturday.
    uint32_t parts = static_cast<uint32_t>(static_cast<uint64_t>(39673 * months + 8339));
    int64_t day = 28 * months + parts / 25920 - 2;
    uint32_t in_week = parts % 181440;
    uint32_t weekday = in_week / 25920;
    uint32_t in_day = in_week % 25920;
    // A common year whose new moon falls late on Tuesday moves to Wednesday, and the test for days
    // 1, 4 and 6 then moves it on to Thursday. That test must therefore come after this one and
    // see the updated weekday.
    if (cycle < 12 && weekday == 3 && in_day >= 16404) {
        day++;
        weekday = 4;
    } else if (cycle < 7 && weekday == 2 && in_day >= 23269) {
        day++;
        weekday = 3;
    }
    // The year may not begin on Sunday, Wednesday or Friday.
    if (weekday == 1 || weekday == 4 || weekday == 6)
        day++;
    return day;
}

// Islamic: the 355-day years of the 30-year cycle (1-based positions).
bool glcal_islamic_long(int32_t pos)
{
    switch (pos) {
    case 2: case 5: case 7: case 10: case 13: case 16: case 18: case 21: case 24: case 26: case 29: return true;
    default: return false;
    }
}

// Days before the Islamic year (1-based).
int64_t glcal_islamic_before(int64_t year)
{
    // Thirty years hold 30 * 354 + 11 = 10631 days, so only the years of the unfinished cycle are
    // walked. Year 32 gives 10631 + 354 = 10985.
    int64_t p = 10631 * ((year - 1) / 30);
    for (int32_t i = 1; i <= (year - 1) % 30; i++)
        p += glcal_islamic_long(i) ? 355 : 354;
    return p;
}

// The words every conversion carries over; the others start at zero.
void glcal_start(const GlCalTm *in, GlCalTm *out)
{
    // tm_hour is not carried here; each conversion copies it itself once its input has been
    // accepted.
    GlCalTm r{};
    r.tm_usec = in->tm_usec;
    r.tm_sec = in->tm_sec;
    r.tm_min = in->tm_min;
    r.tm_isdst = in->tm_isdst;
    r.tm_spare1 = in->tm_spare1;
    r.tm_spare2 = in->tm_spare2;
    *out = r;
}

int glcal_refuse(GlCalTm *out)
{
    memset(out, 0, sizeof *out);
    return -1;
}

// A day count of the March-based computation (day 1 = 1 March of the year 0) to a
// Gregorian date with its weekday and day of the year.
void glcal_from_day_count(int64_t d, GlCalTm *out)
{
    // Centuries, years and months are counted from March, which puts the leap day at the end of
    // each period. Day 146096 gives c = 3, yy = 99, day = 365 and m = 19, hence 29 February 400.
    int64_t c = 4 * (d + 36525) / 146097 - 1;
    int64_t dd = d - 146097 * (c / 4) - 36524 * (c % 4);
    int64_t yy = 4 * (dd + 366) / 1461 - 1;
    int64_t day = dd - 1461 * (yy / 4) - 365 * (yy % 4);
    int64_t year = 100 * c + yy;
    int64_t m = 12 * (day + 245) / 367;
    int64_t mday = day + 31 - (367 * (m - 7)) / 12;
    int64_t month;
    // January and February close the March-based year, so they belong to the next calendar year.
    if (m - 6 < 12) {
        month = m - 6;
    } else {
        month = m - 18;
        year++;
    }
    out->tm_mday = static_cast<int32_t>(mday);
    out->tm_mon = static_cast<int32_t>(month);
    out->tm_monidx = static_cast<int32_t>(month);
    out->tm_year = static_cast<int32_t>(year - 1900);
    out->tm_wday = _gl_gregorian_weekday(out->tm_mday, out->tm_mon, static_cast<int32_t>(year));
    out->tm_yday = _gl_gregorian_yearday(out->tm_mday, out->tm_mon, static_cast<int32_t>(year));
}

} // namespace

extern "C" const int32_t _gl_greg_month_length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

extern "C" int _gl_gregorian_yearday(int32_t day, int32_t month, int32_t year)
{
    // The result is 0-based. A month outside 0..11 adds no table days, which keeps the index
    // within the array.
    int32_t before = month >= 0 && month < 12 ? glcal_before_month[month] : 0;
    return day - 1 + before + (month >= 2 && glcal_leap(year) ? 1 : 0);
}

extern "C" int _gl_gregorian_weekday(int32_t day, int32_t month, int32_t year)
{
    // Day 1 is 1 January of the year 1, a Monday, so the remainder counts from 0 for Sunday. For 1
    // January 2000 n is 730120 and the result 6, Saturday.
    int64_t n = _gl_gregorian_yearday(day, month, year) + 1 + glcal_days_before_year(year);
    return static_cast<int>(glcal_mod(n, 7));
}

// The two records have the same words but for the month-name index after the month:
// each copies as two blocks.
static_assert(offsetof(GlTm, tm_mon) == offsetof(GlCalTm, tm_mon) && offsetof(GlTm, tm_year) + sizeof(int32_t) ==
                                                                           offsetof(GlCalTm, tm_year));
static_assert(sizeof(GlCalTm) == sizeof(GlTm) + sizeof(int32_t));

extern "C" void _gl_tm_to_caltm(const GlTm *tm, GlCalTm *ct)
{
    memcpy(ct, tm, offsetof(GlTm, tm_year));
    // The Gregorian month number doubles as its name index.
    ct->tm_monidx = tm->tm_mon;
    memcpy(&ct->tm_year, &tm->tm_year, sizeof(GlTm) - offsetof(GlTm, tm_year));
}

extern "C" void _gl_caltm_to_tm(const GlCalTm *ct, GlTm *tm)
{
    // tm_monidx is dropped. In a Hebrew leap year it differs from tm_mon from month 5 on, and
    // _gl_tm_to_caltm does not restore that difference.
    memcpy(tm, ct, offsetof(GlTm, tm_year));
    memcpy(&tm->tm_year, &ct->tm_year, sizeof(GlTm) - offsetof(GlTm, tm_year));
}

extern "C" int gl_cal_gregorian_to_hebrew(const GlCalTm *in, GlCalTm *out)
{
    int64_t year = static_cast<int64_t>(in->tm_year) + 1900;
    int32_t mon = in->tm_mon, day = in->tm_mday;
    // The result is built here and stored last, so in and out may be the same record.
    GlCalTm r;
    glcal_start(in, &r);
    bool early = year < 1 || (year == 1 && (mon < 0 || (mon == 0 && day < 1)));
    bool late = year > 10000 || (year == 10000 && (mon > 1 || (mon == 1 && day > 23)));
    if (early || late)
        return glcal_refuse(out);
    int64_t ym = mon >= 2 ? year : year - 1;
    int64_t mm = mon >= 2 ? mon - 1 : mon + 11;
    // The day count on the scale of glcal_hebrew_new_year, with January and February taken as
    // months 11 and 12 after February of the year before. 1 January of the year 1 gives 1 + 336 +
    // 5970 = 6307.
    int64_t b = day + (367 * mm) / 12 + 365 * ym + ym / 4 - ym / 100 + ym / 400 + 5970;
    // A starting year that is not too late; the loop moves it forward. For b = 6307 it goes from
    // 16 to 17, the Hebrew year 3761, which starts at 6200.
    int64_t k = ym + 16;
    while (b >= glcal_hebrew_new_year(k + 1))
        k++;
    int64_t start = glcal_hebrew_new_year(k);
    int64_t len = glcal_hebrew_new_year(k + 1) - start;
    int64_t u = b - start;
    int64_t month, idx, mday;
    // The last 236 days are eight months alternating 30 and 29 days; variable lengths occur only
    // before them. There q is 117, 118 or 119, the length of the first four months together. With
    // len = 355 and u = 107, q is 119, month 3 and mday 107 - 90 + 1 = 18.
    if (u < len - 236) {
        int64_t q = len % 10 + 114;
        month = (4 * u) / q;
        mday = u - (q * month + 3) / 4 + 1;
        idx = month;
    } else {
        int64_t e = u - len + 236;
        int64_t a = (2 * e) / 59;
        mday = e - (59 * a + 1) / 2 + 1;
        if (len < 383) {
            month = idx = a + 4;
        } else {
            month = a + 5;
            // In a leap year months 5 and 6, the two Adars, have the name indexes 12 and 13; later
            // months use the index one below their number.
            idx = a > 1 ? a + 4 : a + 12;
        }
    }
    r.tm_hour = in->tm_hour;
    r.tm_mday = static_cast<int32_t>(mday);
    r.tm_mon = static_cast<int32_t>(month);
    r.tm_monidx = static_cast<int32_t>(idx);
    r.tm_year = static_cast<int32_t>(k + 3744 - 1900);
    r.tm_wday = static_cast<int32_t>((b + 1) % 7);
    r.tm_yday = static_cast<int32_t>(u);
    *out = r;
    return 0;
}

extern "C" int gl_cal_hebrew_to_gregorian(const GlCalTm *in, GlCalTm *out)
{
    int64_t hyear = static_cast<int64_t>(in->tm_year) + 1900;
    int64_t k = hyear - 3744;
    int64_t month = in->tm_mon;
    int64_t day = in->tm_mday;
    GlCalTm r;
    glcal_start(in, &r);
    if (hyear < 3761 || hyear > 14213)
        return glcal_refuse(out);
    int64_t start = glcal_hebrew_new_year(k);
    int64_t len = glcal_hebrew_new_year(k + 1) - start;
    // Month -1 asks for the month by its name index, the reverse of the mapping in
    // gl_cal_gregorian_to_hebrew. An index that fits no month returns -1 and leaves out untouched.
    if (month == -1) {
        int32_t idx = in->tm_monidx;
        if (len > 355) {
            if (idx == 12)
                month = 5;
            else if (idx == 13)
                month = 6;
            else if (idx >= 6 && idx <= 11)
                month = idx + 1;
            else if (idx >= 0 && idx <= 5)
                month = idx;
            else
                return -1;
        } else if (idx >= 0 && idx <= 11) {
            month = idx;
        } else {
            return -1;
        }
    }
    // 18 Tevet 3761 is 1 January of the year 1, the first day the opposite conversion accepts.
    if (hyear == 3761 && (month < 3 || (month == 3 && day < 18)))
        return glcal_refuse(out);
    // Months are first taken as alternating 30 and 29 days; after month 5 of a leap year one more
    // 30-day month has passed.
    int64_t g = len >= 383 && month > 5 ? start + day + 30 + (59 * (month - 1) + 1) / 2
                                        : start + day + (59 * month + 1) / 2;
    // A year length ending in 5 has a 30-day second month, one ending in 3 a 29-day third month,
    // so later months shift by a day. 18 Tevet 3761 gives 6200 + 18 + 89 - 6001 = 306, which
    // glcal_from_day_count turns into 1 January of the year 1.
    switch (len % 10) {
    case 5: g -= month > 1 ? 6001 : 6002; break;
    case 3: g -= month > 2 ? 6003 : 6002; break;
    default: g -= 6002; break;
    }
    r.tm_hour = in->tm_hour;
    glcal_from_day_count(g, &r);
    *out = r;
    return 0;
}

extern "C" int gl_cal_gregorian_to_islamic(const GlCalTm *in, GlCalTm *out)
{
    int64_t year = static_cast<int64_t>(in->tm_year) + 1900;
    int32_t mon = in->tm_mon, day = in->tm_mday;
    GlCalTm r;
    glcal_start(in, &r);
    bool early = year < 622 || (year == 622 && (mon < 6 || (mon == 6 && day < 18)));
    bool late = year > 10323 || (year == 10323 && (mon > 9 || (mon == 9 && day > 20)));
    if (early || late)
        return glcal_refuse(out);
    // Days since the first day of Islamic year 1, which is 18 July 622: 198 + 226815 - 227013 = 0.
    int64_t d = _gl_gregorian_yearday(day, mon, static_cast<int32_t>(year)) + glcal_days_before_year(year) - 227013;
    int64_t iyear = 30 * (d / 10631) + 1;
    int64_t rest = d % 10631;
    for (int32_t pos = 1; pos <= 30; pos++) {
        int64_t n = glcal_islamic_long(pos) ? 355 : 354;
        if (rest < n)
            break;
        rest -= n;
        iyear++;
    }
    int64_t month = (2 * rest) / 59;
    int64_t mday;
    // Day 355 of a long year has rest = 354 and would start a thirteenth month; it is day 30 of
    // the last one.
    if (month == 12) {
        month = 11;
        mday = 30;
    } else {
        mday = rest + 1 - (59 * month + 1) / 2;
    }
    r.tm_hour = in->tm_hour;
    r.tm_mday = static_cast<int32_t>(mday);
    r.tm_mon = static_cast<int32_t>(month);
    r.tm_monidx = static_cast<int32_t>(month);
    r.tm_year = static_cast<int32_t>(iyear - 1900);
    r.tm_yday = static_cast<int32_t>(rest);
    r.tm_wday = static_cast<int32_t>(
        glcal_mod(mday + glcal_islamic_before(iyear) + (59 * month + 1) / 2 + 3, 7));
    *out = r;
    return 0;
}

extern "C" int gl_cal_islamic_to_gregorian(const GlCalTm *in, GlCalTm *out)
{
    int64_t iyear = static_cast<int64_t>(in->tm_year) + 1900;
    int64_t month = in->tm_mon;
    int64_t day = in->tm_mday;
    if (month == -1) {
        // With neither month nor name index there is nothing to convert, and out stays untouched.
        if (in->tm_monidx == -1)
            return -1;
        month = in->tm_monidx;
    }
    GlCalTm r;
    glcal_start(in, &r);
    if (iyear < 1 || iyear > 9999 || (iyear == 1 && (month < 0 || (month == 0 && day < 1))))
        return glcal_refuse(out);
    // A 0-based count from 1 January of the year 1, so the year found below starts in January and
    // yday needs no shift. The first Islamic day gives 227013, hence gyear 622 and yday 198.
    int64_t d = day + glcal_islamic_before(iyear) + (59 * month + 1) / 2 + 227012;
    int64_t c = 4 * (d + 36525) / 146097 - 1;
    int64_t g = d - 146097 * (c / 4) - 36524 * (c % 4);
    int64_t h = 4 * (g + 366) / 1461 - 1;
    int64_t gyear = 100 * c + h + 1;
    int64_t yday = g - 1461 * (h / 4) - 365 * (h % 4);
    int64_t left = yday + 1;
    int32_t gmon = 0;
    // Stopping at 11 leaves December whatever days remain.
    for (; gmon < 11; gmon++) {
        int64_t n = _gl_greg_month_length[gmon] + (gmon == 1 && glcal_leap(gyear) ? 1 : 0);
        if (left <= n)
            break;
        left -= n;
    }
    r.tm_hour = in->tm_hour;
    r.tm_mday = static_cast<int32_t>(left);
    r.tm_mon = gmon;
    r.tm_monidx = gmon;
    r.tm_year = static_cast<int32_t>(gyear - 1900);
    r.tm_yday = static_cast<int32_t>(yday);
    r.tm_wday = _gl_gregorian_weekday(r.tm_mday, gmon, static_cast<int32_t>(gyear));
    *out = r;
    return 0;
}

extern "C" int gl_cal_gregorian_to_local(GlLocale *loc, const GlCalTm *in, GlCalTm *out)
{
    // Gregorian records are copied whole, with weekday and day of the year as given; an unknown
    // calendar returns -1 without touching out.
    switch (loc->time.calendar) {
    case GL_CAL_GREGORIAN: *out = *in; return 0;
    case GL_CAL_HEBREW: return gl_cal_gregorian_to_hebrew(in, out);
    case GL_CAL_ISLAMIC: return gl_cal_gregorian_to_islamic(in, out);
    default: return -1;
    }
}

extern "C" int gl_cal_local_to_gregorian(GlLocale *loc, const GlCalTm *in, GlCalTm *out)
{
    switch (loc->time.calendar) {
    case GL_CAL_GREGORIAN: *out = *in; return 0;
    case GL_CAL_HEBREW: return gl_cal_hebrew_to_gregorian(in, out);
    case GL_CAL_ISLAMIC: return gl_cal_islamic_to_gregorian(in, out);
    default: return -1;
    }
}
