/*
 * datetxt.h - DATE text: day numbers written and read in the current locale
 * environment's date format, by the kit's date-format letters (mm, dd, yyyy, mmm ...)
 * and by a format of the locale library's time directives (%m, %d, %iY ...).
 *
 * Results: 0 or a negative error: -1204 year, -1205 month, -1206 day, -1211 no memory,
 * -1212 unusable format or text shape, -1218 invalid date text, -1236, -1237 era, -1263,
 * -1273, -1276 format errors, -23108 locale library not usable.
 *
 * Every text written is bounded: the forms without a size take the kit's limit of
 * DATETXT_MAX bytes (the text and its NUL); the _n forms take the caller's size.
 */
#ifndef QVD_DBCLIENT_TYPES_DATETXT_H
#define QVD_DBCLIENT_TYPES_DATETXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DATETXT_MAX 1024
#define DATE_E_NOMEM -1211

int rdatestr(int32_t date, char *out);
int rdatestr_n(int32_t date, char *out, int size);
int rstrdate(const char *text, int32_t *date);
/* century: 'R', 'C', 'F' or 'P', the rule for two-digit years of this call. */
int tqz_strdate(const char *text, int32_t *date, int century);
int rfmtdate(int32_t date, const char *letters, char *out);
int rfmtdate_n(int32_t date, const char *letters, char *out, int size);
int rdefmtdate(int32_t *date, const char *letters, const char *text);
int tqz_defmtdate(int32_t *date, const char *letters, const char *text, int century);
/* limit: the room of out, the NUL included. */
int dtofmtasc(int32_t date, const char *format, char *out, int limit);
int dcvfmtasc(int32_t *date, const char *format, const char *text);
int rgetglsdate(int32_t date, int16_t mdy[3]);
int tqz_gl_convert_date(int32_t *date, const char *text, const char *format);
int tqz_gl_format_date(char *out, int length, const int32_t *date, const char *format);
int _ggtmonth(const char *text, int16_t *month);
int _initmdarray(void);
/* *format: a heap translation the caller frees (null when not wanted). */
int date_fmt_to_gls(const char *letters, char **format, int *era_kind, int order[3], int for_input);
int date_parse(int32_t *date, const int order[3], int year_mode, int era_kind, const char *text, int for_input);
int date_parse_digits(int32_t *date, const int order[3], const char *text, int for_input);
int date_find_substring(const char *text, const char *part, int *position);

/* The name arrays of the kit's message file (weekdays, abbreviated and full months). */
extern char *_dayarray[7];
extern char *_monarray[12];
extern char *_montharray[12];
extern int _inmdflag;

#ifdef __cplusplus
}
#endif

#endif
