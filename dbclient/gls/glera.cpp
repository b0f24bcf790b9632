/*
 * glera.cpp - eras, centuries, the current date and the queries over a locale's time
 * category: its name lists, format strings and era count. The database client's locale
 * environment caches month and era names through the name-list query; the time
 * formatter and parser read the same lists and place dates in eras here.
 *
 * The lists handed out are copies in memory of the caller's allocation function (the
 * library's allocator by default); the caller frees every string and the list. The one
 * piece of state is the process-wide override of the current date (glera_override),
 * changed only by gl_set_current_time and gl_reset_time.
 */
#define QVD_SRC "dbclient/gls/glera"
#include "gls/glera.h"

#include "gls/glcal.h"
#include "gls/glcollate.h"
#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glutil.h"

#include <stdlib.h>
#include <string.h>

#include <cstdlib>

namespace {

/* One name list of the time category, as pointers into the locale. */
struct GleraList {
    unsigned char *const *names;
    int32_t count;
};

// Returns pointers that still belong to the locale; gl_mbstimeinfo_ext copies them. For era names
// and the am/pm pair, which are not stored as arrays, the pointers are collected in scratch, which
// needs GL_TINFO_MAX slots and must outlive the result.
GleraList glera_list(GlLocale *loc, int item, unsigned char **scratch)
{
    GlTimeCat &t = loc->time;
    switch (item) {
    case GL_TINFO_DAY: return {t.day, 7};
    case GL_TINFO_ABDAY: return {t.abday, 7};
    case GL_TINFO_MON: return {t.mon.s, t.mon.s != nullptr ? t.mon.count : 0};
    case GL_TINFO_ABMON: return {t.abmon.s, t.abmon.s != nullptr ? t.abmon.count : 0};
    case GL_TINFO_ERA:
    case GL_TINFO_ERA2:
        /* Era names live in the era records: gather their pointers. */
        for (int32_t i = 0; i < t.era_count && i < GL_TINFO_MAX; ++i)
            scratch[i] = item == GL_TINFO_ERA ? t.eras[i].name : t.eras[i].name2;
        return {scratch, t.eras != nullptr ? (t.era_count < GL_TINFO_MAX ? t.era_count : GL_TINFO_MAX) : 0};
    case GL_TINFO_ALTDIGITS:
        return {t.alt_digits.s, t.alt_digits.s != nullptr ? t.alt_digits.count : 0};
    default:
        scratch[0] = t.am;
        scratch[1] = t.pm;
        return {scratch, 2};
    }
}

/* Bytes of a multibyte string with its terminator. */
size_t glera_size(GlLocale *loc, const unsigned char *s)
{
    if (loc->single_byte)
        return strlen(reinterpret_cast<const char *>(s)) + 1;
    // The terminator is as wide as the code set's smallest character. With a minimum of 2, a name
    // of 4 bytes takes 6.
    return static_cast<size_t>(gl_mbsbytes(loc, s)) + static_cast<size_t>(gl_mb_loc_min(loc));
}

// The current-date override: a date and whether it is set.
struct GleraOverride {
    bool set = false;
    GlDate date{};
};
GleraOverride glera_override;

// Compares (y, m, d) with (ey, em, ed) in an era's direction: <0 earlier, >0 later.
int glera_cmp(int32_t dir, int32_t y, int32_t m, int32_t d, int32_t ey, int32_t em, int32_t ed)
{
    // Multiplying by the direction turns the order round for an era that counts backwards: with
    // -1, year 5 against year 10 becomes -5 against -10 and counts as later. The 64-bit type keeps
    // the negation of the smallest 32-bit number from overflowing.
    int64_t a[3] = {int64_t{dir} * y, int64_t{dir} * m, int64_t{dir} * d};
    int64_t b[3] = {int64_t{dir} * ey, int64_t{dir} * em, int64_t{dir} * ed};
    for (int i = 0; i < 3; i++)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Whether (month, day) lies before the era's start (month, day) in its direction.
bool glera_before_start(const GlEra *e, int32_t day, int32_t month)
{
    // The year is 0 on both sides, so month and day alone decide.
    return glera_cmp(e->direction, 0, month, day, 0, e->start_month, e->start_day) < 0;
}

bool glera_same_name(GlLocale *loc, const unsigned char *a, const unsigned char *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    // strcmp works where a character can be one byte. Wider code sets may have zero bytes inside a
    // character, so they go through the locale's own comparison.
    if (gl_mb_loc_min(loc) == 1)
        return strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b)) == 0;
    return gl_full_mbscmp(loc, a, b) == 0;
}

// The month must be 1 to 12, as it indexes the table directly; callers check it first.
int32_t glera_month_length(int32_t month, int32_t year)
{
    return _gl_greg_month_length[month - 1] + (month == 2 && _gl_leap_year(year) ? 1 : 0);
}

} // namespace

extern "C" int _gl_leap_year(int32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A date of all zeros is the empty date and gives GL_DATE_EMPTY, not an error. Otherwise the year
// must be 1 to 9999 and the first bad part, in the order year, month, day, sets the error. The
// month test has to precede the day test, which looks up the month's length.
extern "C" int _gl_date_to_day(GlLocale *loc, const GlDate *date, int32_t *day_number)
{
    if (date->month == 0 && date->day == 0 && date->year == 0) {
        *day_number = GL_DATE_EMPTY;
        return 0;
    }
    int32_t y = date->year, m = date->month, d = date->day;
    int32_t err = y < 1 || y > 9999 ? GL_ERR_BADYEAR
                  : m < 1 || m > 12 ? GL_ERR_BADMONTH
                  : d < 1 || d > glera_month_length(m, y) ? GL_ERR_BADDAY
                                                          : 0;
    if (err != 0) {
        _gl_set_errno(loc, err);
        return -1;
    }
    // c is the number of full centuries before the year and r the years left over. For 1900, c =
    // 18 and r = 99 give 657436 + 36159 = 693595, exactly the constant subtracted, so days are
    // counted from the start of 1900. Multiplying before dividing keeps the leap-day fractions.
    int32_t c = (y - 1) / 100, r = (y - 1) % 100;
    *day_number = 146097 * c / 4 + 1461 * r / 4 + _gl_gregorian_yearday(d, m - 1, y) + 1 - 693595;
    return 0;
}

extern "C" int _gl_current_date(GlDate *date)
{
    *date = GlDate{};
    int rc = _gl_ext_currdate(date);
    if (glera_override.set)
        *date = glera_override.date;
    // With an override set, a failure to read the system date no longer matters and 0 is returned.
    return glera_override.set ? 0 : rc;
}

// Stores the parts without checking them, cut to 16 bits. An impossible date shows up later, when
// _gl_date_to_day refuses it. The arguments start with the day, while GlDate starts with the
// month.
extern "C" int gl_set_current_time(int day, int month, int year)
{
    glera_override.date = GlDate{static_cast<int16_t>(month), static_cast<int16_t>(day), static_cast<int16_t>(year)};
    glera_override.set = true;
    return 0;
}

extern "C" int gl_reset_time(void)
{
    glera_override = GleraOverride{};
    return 0;
}

extern "C" int gl_alt_getcentury(GlLocale *loc)
{
    switch (loc->time.calendar) {
    case GL_CAL_HEBREW: return 57;
    case GL_CAL_ISLAMIC: return 14;
    default: return 0;
    }
}

// Finds the century for a two-digit year; a year above 99 carries its own, so 1998 gives 19.
// Calendars other than the Gregorian get the fixed value of gl_alt_getcentury. If any part of the
// given current date is 0, the whole date is replaced by _gl_current_date. Returns -1 when the
// current date or a candidate is not valid.
extern "C" int gl_getcentury_internal(GlLocale *loc, int month, int day, int year, int cmonth, int cday,
                                      int cyear, int rule)
{
    if (loc->time.calendar != GL_CAL_GREGORIAN)
        return gl_alt_getcentury(loc);
    if (year > 99)
        return year / 100;
    GlDate today{static_cast<int16_t>(cmonth), static_cast<int16_t>(cday), static_cast<int16_t>(cyear)};
    if (cmonth == 0 || cday == 0 || cyear == 0)
        _gl_current_date(&today);
    int32_t t = 0;
    if (_gl_date_to_day(loc, &today, &t) != 0)
        return -1;
    int cc = today.year / 100;
    // An unknown rule letter means the current century.
    if (rule != 'C' && rule != 'F' && rule != 'P')
        return cc;
    int m = month != 0 ? month : today.month;
    int d = day != 0 ? day : today.day;
    int32_t dn[3];
    // Builds the date in the previous, current and next century. With a current year of 2024 and
    // year 30 these are 1930, 2030 and 2130.
    for (int i = 0; i < 3; i++) {
        int y = (cc - 1 + i) * 100 + year;
        GlDate c{static_cast<int16_t>(m), static_cast<int16_t>(d), static_cast<int16_t>(y)};
        // 29 February does not exist in some of the three years, 1900 for one. It is taken as 1
        // March there, so that the comparison can go on.
        if (m == 2 && d == 29 && !_gl_leap_year(y))
            c = GlDate{3, 1, static_cast<int16_t>(y)};
        if (_gl_date_to_day(loc, &c, &dn[i]) != 0)
            return -1;
    }
    // 'P' wants a date strictly before today and 'F' one strictly after. If today is 15 June 2024,
    // year 30 under 'P' gives 19, and year 20 under 'F' gives 21. Today's own date moves a century
    // away under both.
    if (rule == 'P')
        return dn[1] >= t ? cc - 1 : cc;
    if (rule == 'F')
        return dn[1] <= t ? cc + 1 : cc;
    // 'C' takes the nearest candidate by days. Seen from 2024, year 80 is about 44 years from 1980
    // and 56 from 2080, so the result is 19. When the current century ties with a neighbour, the
    // neighbour wins.
    int64_t a0 = std::abs(int64_t{dn[0]} - t), a1 = std::abs(int64_t{dn[1]} - t), a2 = std::abs(int64_t{dn[2]} - t);
    if (a1 < a0)
        return a1 < a2 ? cc : cc + 1;
    return a0 >= a2 ? cc + 1 : cc - 1;
}

extern "C" int gl_getcentury(GlLocale *loc, int month, int day, int year, int rule)
{
    return gl_getcentury_internal(loc, month, day, year, 0, 0, 0, rule);
}

// Both the start and the end date belong to the era. An open end counts only when its sign agrees
// with the direction; the end fields are not looked at then.
extern "C" int _gl_era_covers(const GlEra *e, int32_t day, int32_t month, int32_t year)
{
    if (glera_cmp(e->direction, year, month, day, e->start_year, e->start_month, e->start_day) < 0)
        return 0;
    if (e->open_end * e->direction > 0)
        return 1;
    return glera_cmp(e->direction, year, month, day, e->end_year, e->end_month, e->end_day) <= 0;
}

// Takes the month from 0 and the year from 1900, as in struct tm. Where eras overlap, the first in
// the list wins; -1 means none covers the date.
extern "C" int32_t _gl_era_lookup(GlLocale *loc, int32_t day, int32_t month0, int32_t year1900)
{
    const GlTimeCat &t = loc->time;
    for (int32_t i = 0; t.eras != nullptr && i < t.era_count; i++)
        if (_gl_era_covers(&t.eras[i], day, month0 + 1, year1900 + 1900))
            return i;
    return -1;
}

// Era years turn over on the anniversary of the start, not on 1 January. For an era starting 8
// January 1989 with offset 1, 7 January 1990 gives 1 + 1 - 1 = 1 and the next day gives 2.
extern "C" int32_t _gl_era_year(const GlEra *e, int32_t day, int32_t month, int32_t year)
{
    int64_t v = e->offset + int64_t{e->direction} * (int64_t{year} - e->start_year);
    if (glera_before_start(e, day, month))
        v--;
    return static_cast<int32_t>(v);
}

// Reverses _gl_era_year and then checks that the date found lies in the era. On failure *year is
// left alone and the locale's error is GL_ERR_ERAMATCH.
extern "C" int _gl_era_to_gregorian(GlLocale *loc, int32_t index, int32_t era_year, int32_t day, int32_t month0,
                                    int32_t *year)
{
    const GlTimeCat &t = loc->time;
    if (t.eras != nullptr && index >= 0 && index < t.era_count) {
        // The named era first, then each earlier era of the same name, nearest first.
        for (int32_t i = index; i >= 0; i--) {
            const GlEra *e = &t.eras[i];
            if (i != index && !glera_same_name(loc, e->name, t.eras[index].name))
                continue;
            int64_t y = e->start_year + int64_t{e->direction} * (int64_t{era_year} - e->offset);
            // Undoes the anniversary step: era year 1 on 7 January, in an era starting 8 January
            // 1989 with offset 1, gives 1989 first and 1990 after this correction.
            if (glera_before_start(e, day, month0 + 1))
                y += e->direction;
            if (y >= INT32_MIN && y <= INT32_MAX && _gl_era_covers(e, day, month0 + 1, static_cast<int32_t>(y))) {
                *year = static_cast<int32_t>(y);
                return 0;
            }
        }
    }
    _gl_set_errno(loc, GL_ERR_ERAMATCH);
    return -1;
}

extern "C" int32_t gl_get_era_count(GlLocale *loc)
{
    return loc == nullptr ? -1 : loc->time.era_count;
}

extern "C" const unsigned char *gl_get_ltime_fmts(GlLocale *loc, int item)
{
    // Four zero bytes also end a string whose characters are up to four bytes wide. The result
    // points here or into the locale, so the caller must not free it.
    static const unsigned char empty[4] = {0, 0, 0, 0};
    if (loc == nullptr)
        return empty;
    int slot;
    switch (item) {
    case 0: slot = GL_TFMT_DT; break;
    case 61: slot = GL_TFMT_D; break;
    case 62: slot = GL_TFMT_T; break;
    case 63: slot = GL_TFMT_T12; break;
    case 67: slot = GL_TFMT_ERA_D; break;
    case 68: slot = GL_TFMT_ERA_DT; break;
    case 69: slot = GL_TFMT_ERA_T; break;
    default: return empty;
    }
    const unsigned char *f = loc->time.fmt[slot];
    return f != nullptr ? f : empty;
}

extern "C" int32_t gl_mbstimeinfo_ext(GlLocale *loc, int item, unsigned char ***list, int32_t *count,
                                      void *(*alloc)(size_t))
{
    if (loc == nullptr || list == nullptr || count == nullptr || item < GL_TINFO_DAY || item > GL_TINFO_AMPM)
        return -1;
    unsigned char *scratch[GL_TINFO_MAX];
    GleraList src = glera_list(loc, item, scratch);
    *list = nullptr;
    *count = 0;
    // An empty list is a failure, with *list already null and *count 0.
    if (src.count <= 0 || src.names == nullptr)
        return -1;
    auto **out = static_cast<unsigned char **>(alloc(sizeof(unsigned char *) * static_cast<size_t>(src.count)));
    if (out == nullptr)
        return -1;
    for (int32_t i = 0; i < src.count; ++i) {
        out[i] = nullptr;
        const unsigned char *s = src.names[i];
        // A missing name, or a copy that cannot be allocated, leaves a null entry and sets the
        // locale's error, yet the call still returns 0. Callers have to test the entries before
        // using them.
        if (s == nullptr) {
            _gl_set_errno(loc, GL_ERR_NULLARG);
            continue;
        }
        size_t n = glera_size(loc, s);
        out[i] = static_cast<unsigned char *>(alloc(n));
        if (out[i] == nullptr) {
            _gl_set_errno(loc, GL_ERR_NULLARG);
            continue;
        }
        memcpy(out[i], s, n);
    }
    *list = out;
    *count = src.count;
    return 0;
}

extern "C" int32_t gl_mbstimeinfo(GlLocale *loc, int item, unsigned char ***list, int32_t *count)
{
    return gl_mbstimeinfo_ext(loc, item, list, count, _gl_alloc_ptr);
}
