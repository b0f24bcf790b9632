/*
 * glcal.h - the working broken-down time (GlCalTm) and the conversions between the
 * Gregorian calendar and the calendars a locale can name (Hebrew, Islamic).
 *
 * Dates inside the database client are Gregorian (proleptic: the rules of 1582 apply to
 * every year). The time formatter converts a date into the locale's calendar before it
 * writes it; the parser converts what it read back.
 */
#ifndef QVD_GLS_GLCAL_H
#define QVD_GLS_GLCAL_H

#include "gls/glext.h"
#include "gls/gllocale.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calendar ids of a locale's time category. */
enum { GL_CAL_GREGORIAN = 1, GL_CAL_HEBREW = 2, GL_CAL_ISLAMIC = 3, GL_CAL_ARABIC = 4 };

/* The working copy of a GlTm: its twelve words with the month-name index after the
 * month. The month-name index is the position of the month's name in the locale's
 * month-name lists: the month itself in the Gregorian and Islamic calendars; in the
 * Hebrew calendar 0-11 the months of a common year, 12 Adar I, 13 Adar II. */
typedef struct GlCalTm {
    int32_t tm_usec;
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;     /* 0-based; -1 in a parse result: not given */
    int32_t tm_monidx;  /* month-name index; -1 in a parse result: not given */
    int32_t tm_year;    /* year - 1900 */
    int32_t tm_wday;    /* 0 Sunday */
    int32_t tm_yday;    /* 0-based */
    int32_t tm_isdst;
    int32_t tm_spare1;
    int32_t tm_spare2;
} GlCalTm;

/* By the locale's calendar id: 1 copies all thirteen words, 2 and 3 convert; 0, or -1
 * (an unknown id leaves the output as it was; a date outside the calendar's range
 * zeroes it). */
int gl_cal_gregorian_to_local(GlLocale *loc, const GlCalTm *in, GlCalTm *out);
int gl_cal_local_to_gregorian(GlLocale *loc, const GlCalTm *in, GlCalTm *out);

/* Gregorian 1 January 1 to 23 February 10000 <-> Hebrew 18 Tevet 3761 to the end of
 * 14213. The new-year computation keeps its product in 32 bits (modulo 2^32), as the
 * calendar has always been computed here; from the Hebrew year 12497 on the dates
 * follow that arithmetic rather than the astronomical rule, in both directions. */
int gl_cal_gregorian_to_hebrew(const GlCalTm *in, GlCalTm *out);
int gl_cal_hebrew_to_gregorian(const GlCalTm *in, GlCalTm *out);
/* The tabular Islamic calendar (30-year cycle): Gregorian 18 July 622 to 20 October
 * 10323 <-> Islamic years 1 to 9999. */
int gl_cal_gregorian_to_islamic(const GlCalTm *in, GlCalTm *out);
int gl_cal_islamic_to_gregorian(const GlCalTm *in, GlCalTm *out);

/* Weekday (0 Sunday) and day of the year (0 for 1 January) of a Gregorian date; month
 * 0-11, year with century. */
int _gl_gregorian_weekday(int32_t day, int32_t month, int32_t year);
int _gl_gregorian_yearday(int32_t day, int32_t month, int32_t year);

/* The twelve Gregorian month lengths of a common year. */
extern const int32_t _gl_greg_month_length[12];

/* A GlTm into a GlCalTm (month-name index = month) and back (without the index). */
void _gl_tm_to_caltm(const GlTm *tm, GlCalTm *ct);
void _gl_caltm_to_tm(const GlCalTm *ct, GlTm *tm);

#ifdef __cplusplus
}
#endif

#endif
