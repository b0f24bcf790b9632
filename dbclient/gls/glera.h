/*
 * glera.h - eras, centuries and the current date, and the queries over a locale's time
 * category: name lists, format strings and the era count.
 */
#ifndef QVD_GLS_GLERA_H
#define QVD_GLS_GLERA_H

#include <stddef.h>

#include "gls/glext.h"
#include "gls/gllocale.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Items of gl_mbstimeinfo. */
enum {
    GL_TINFO_DAY = 1,       /* full weekday names, Sunday first */
    GL_TINFO_ABDAY = 2,     /* abbreviated weekday names */
    GL_TINFO_MON = 3,       /* full month names */
    GL_TINFO_ABMON = 4,     /* abbreviated month names */
    GL_TINFO_ERA = 5,       /* era names */
    GL_TINFO_ERA2 = 6,      /* era second names */
    GL_TINFO_ALTDIGITS = 7, /* alternative digits */
    GL_TINFO_AMPM = 8       /* morning and afternoon strings */
};
/* Most eras a name list hands out. */
#define GL_TINFO_MAX 64

/* The number of eras; -1 for a null locale. */
int32_t gl_get_era_count(GlLocale *loc);
/* The format of a langinfo item (0, 61-63, 67-69); an empty string for any other. */
const unsigned char *gl_get_ltime_fmts(GlLocale *loc, int item);
/* A copy of one name list: 0 with the list and its count, or -1 (an item outside 1-8
 * leaves the outputs untouched; an empty list answers a null list and count 0). A
 * missing string or a failed allocation leaves its entry null with error 2. The caller
 * frees each string and the list with the allocator's release. */
int32_t gl_mbstimeinfo(GlLocale *loc, int item, unsigned char ***list, int32_t *count);
int32_t gl_mbstimeinfo_ext(GlLocale *loc, int item, unsigned char ***list, int32_t *count,
                           void *(*alloc)(size_t));

/* GLS errors of the date functions. */
#define GL_ERR_NOERA 9       /* no era of the locale covers the date */
#define GL_ERR_BADSEC 24
#define GL_ERR_BADMIN 25
#define GL_ERR_BADHOUR 26
#define GL_ERR_BADDAY 27     /* day of the month */
#define GL_ERR_BADWDAY 28
#define GL_ERR_BADYDAY 29
#define GL_ERR_BADMONTH 30
#define GL_ERR_BADYEAR 31
#define GL_ERR_ERAMATCH 42   /* no era name or format matches, or the era year lies outside */

/* The day number of an empty date. */
#define GL_DATE_EMPTY (-2147483647 - 1)

/* The century of a two-digit year (0-99; a larger year gives year / 100) by a century
 * rule: 'R' the current century (also any letter but the three below), 'C' the closest
 * date, 'F' the next date after today, 'P' the last date before today. month 1-12 or 0,
 * day or 0 (0: today's). -1 with error 27, 30 or 31 when a date cannot be formed. A
 * locale of another calendar answers gl_alt_getcentury. */
int gl_getcentury(GlLocale *loc, int month, int day, int year, int rule);
/* The same against an explicit current date (all three 0: today, or the override). */
int gl_getcentury_internal(GlLocale *loc, int month, int day, int year, int cmonth, int cday, int cyear,
                           int rule);
/* The current century of a non-Gregorian calendar: 57 Hebrew, 14 Islamic, 0 other. */
int gl_alt_getcentury(GlLocale *loc);
/* The process-wide override of the current date (day first); 0. */
int gl_set_current_time(int day, int month, int year);
int gl_reset_time(void);

/* The current date: the current-date hook, or the override when one is set. */
int _gl_current_date(GlDate *date);
/* Days from 31 December 1899 (day 0); an all-zero date is GL_DATE_EMPTY. 0, or -1 with
 * error 31 (year outside 1-9999), 30 (month) or 27 (day) in the locale. */
int _gl_date_to_day(GlLocale *loc, const GlDate *date, int32_t *day_number);
int _gl_leap_year(int32_t year);

/* Eras. Dates: day, month 1-12, year with century. */
int _gl_era_covers(const GlEra *era, int32_t day, int32_t month, int32_t year);
/* The first era covering (day, month 0-11, year - 1900), or -1. */
int32_t _gl_era_lookup(GlLocale *loc, int32_t day, int32_t month0, int32_t year1900);
/* The era year of a date (month 1-12, year with century) inside the era. */
int32_t _gl_era_year(const GlEra *era, int32_t day, int32_t month, int32_t year);
/* The Gregorian year (with century) of era year `era_year` of era `index` on (day,
 * month 0-11), trying the earlier eras of the same name; 0, or -1 with error 42. */
int _gl_era_to_gregorian(GlLocale *loc, int32_t index, int32_t era_year, int32_t day, int32_t month0,
                         int32_t *year);

#ifdef __cplusplus
}
#endif

#endif
