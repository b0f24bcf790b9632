/*
 * rdate.h - DATE values and the calendar: a DATE is one signed 32-bit day number, day 0
 * being 1899-12-31 (day 1 1900-01-01); NULL is 0x80000000. Valid dates run from
 * 0001-01-01 (day -693594) to 9999-12-31 (day 2958464) in the proleptic Gregorian
 * calendar. Also here: the century rule for two-digit years (DBCENTURY), the date layout
 * DBDATE asks for, and the current locale environment's date format.
 *
 * Results: 0, -1204 invalid year, -1205 invalid month, -1206 invalid day, -1210 day
 * number out of range, -1212 unusable date format, -1218 other invalid date.
 *
 * The month lengths are one constant table; February's length is worked out per call.
 * The DBDATE layout is built per locale environment (and again when the DBDATE text it
 * came from changes).
 */
#ifndef QVD_DBCLIENT_TYPES_RDATE_H
#define QVD_DBCLIENT_TYPES_RDATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DATE_NULL INT32_MIN
#define DATE_E_YEAR -1204
#define DATE_E_MONTH -1205
#define DATE_E_DAY -1206
#define DATE_E_RANGE -1210
#define DATE_E_FORMAT -1212
#define DATE_E_OTHER -1218
/* Size of a layout text buffer of fmtstr. */
#define DATE_FMT_MAX 16

/* The century rule in force: 0 not yet read, 'R', 'C', 'F' or 'P'. */
extern char dbcentury;

/* mdy: month, day, year with century; all three 0 stands for NULL. */
int rjulmdy(int32_t date, int16_t mdy[3]);
int rmdyjul(const int16_t mdy[3], int32_t *date);
int rleapyear(int year);
int rdayofweek(int32_t date);
/* yc: century, year in century. */
int checkyear(const uint8_t yc[2]);
int dt_month_days(const uint8_t *image, int position);
void getdbcentury(void);
int validate_dbcentury(int wanted, int current);
int getcentury(int month, int day, int year_in_century);
int getfmt(void);
/* buffer: at least DATE_FMT_MAX bytes. */
int fmtstr(char *buffer);
char *getdbdate(char *buffer);
int gls_fmtstr(const char **format, int order[3], int *era_kind);

#ifdef __cplusplus
}
#endif

#endif
