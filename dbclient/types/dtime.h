/*
 * dtime.h - DATETIME and INTERVAL values: the qualifier (total digits << 8 | start << 4
 * | end; units YEAR 0, MONTH 2, DAY 4, HOUR 6, MINUTE 8, SECOND 10, FRACTION(n) 10 + n,
 * a FRACTION start written 12), its check, the field check, change of qualifier and the
 * plain ANSI text forms (1999-12-31 23:59:59.123, -5 10:30:00).
 *
 * A value is a dec_t whose digits are the fields from the start unit to the end unit,
 * the point after the SECOND position: the number sum(field x 100^k), k = 5 for YEAR
 * down to 0 for SECOND, plus the fraction. An INTERVAL's sign is the dec_t's; NULL is
 * the dec_t NULL (sign -1). Values are the caller's; nothing here allocates.
 *
 * Results: 0, -1261 too many digits in the first field, -1262 a field or separator
 * missing, -1263 a field out of range, -1264 extra text, -1265 INTERVAL first field
 * overflow, -1266 incompatible INTERVAL qualifiers, -1268 invalid qualifier, -1271 a
 * FRACTION-only text without '.'. Extension and conversion leave their error in the
 * conversion-error slot as well.
 */
#ifndef QVD_DBCLIENT_TYPES_DTIME_H
#define QVD_DBCLIENT_TYPES_DTIME_H

#include "types/sqltypes.h"

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TU_YEAR 0
#define TU_MONTH 2
#define TU_DAY 4
#define TU_HOUR 6
#define TU_MINUTE 8
#define TU_SECOND 10
#define TU_FRAC 12
#define TU_F1 11
#define TU_F2 12
#define TU_F3 13
#define TU_F4 14
#define TU_F5 15
#define TU_DTENCODE(len, s, e) ((int16_t)(((len) << 8) | ((s) << 4) | (e)))
#define TU_LEN(q) (((q) >> 8) & 0xff)
#define TU_START(q) (((q) >> 4) & 0xf)
#define TU_END(q) ((q) & 0xf)

#define DT_E_FIRSTLONG -1261
#define DT_E_MISSING -1262
#define DT_E_RANGE -1263
#define DT_E_EXTRA -1264
#define DT_E_OVERFLOW -1265
#define DT_E_INCOMPAT -1266
#define DT_E_QUAL -1268
#define DT_E_NOPOINT -1271

/* Most bytes rdinstr and rinvstr write, terminator included. */
#define DT_TEXT_MAX 40

int _chk_qual(int is_interval, int qual);
const char *rtuname(int unit);
/* buffer: at least 40 bytes. */
int rtudesc(int type, int qual, char *buffer);
int chk_dtinv(const dec_t *value, int qual, int is_datetime);
int rdtextend(const dec_t *value, int qual, dec_t *result, int rqual);
int dtextend(const dtime_t *value, dtime_t *result);
int rinvcopy(const dec_t *value, int qual, dec_t *result, int rqual);
int invextend(const intrvl_t *value, intrvl_t *result);
int rstrdinv(const char *text, dec_t *value, int qual, int is_datetime);
int rstrdtime(const char *text, dec_t *value, int qual);
int tqz_rstrdtime(const char *text, dec_t *value, int qual, int century_rule);
int rstrinv(const char *text, dec_t *value, int qual);
int dtcvasc(const char *text, dtime_t *value);
int tqz_dtcvasc(const char *text, dtime_t *value, int century_rule);
int incvasc(const char *text, intrvl_t *value);
/* buffer: at least DT_TEXT_MAX bytes. */
int rdinstr(const dec_t *value, int qual, char *buffer);
int rdtimestr(const dec_t *value, int qual, char *buffer);
int rinvstr(const dec_t *value, int qual, char *buffer);
int intoasc(const intrvl_t *value, char *buffer);
int dttoasc(const dtime_t *value, char *buffer);

/* Arithmetic: results 0 or an error; -1267 a DATETIME result outside its fields' range,
 * -1204 a day count outside the DATE range, DECIMAL errors of multiplication and
 * division. A failed result is NULL. */
#define DT_E_RESULT -1267
int rdtaddinv(const dec_t *dt, int dqual, const dec_t *iv, int iqual, dec_t *result);
int dtaddinv(const dtime_t *dt, const intrvl_t *iv, dtime_t *result);
int dtsubinv(const dtime_t *dt, const intrvl_t *iv, dtime_t *result);
int rdtsub(const dec_t *a, int qa, const dec_t *b, int qb, dec_t *result, int rqual);
int dtsub(const dtime_t *a, const dtime_t *b, intrvl_t *result);
int rinvtodec(const dec_t *iv, int qual, dec_t *count);
int rdectoinv(const dec_t *count, dec_t *iv, int qual);
int invmuldec(const intrvl_t *iv, const dec_t *factor, intrvl_t *result);
int invmuldbl(const intrvl_t *iv, double factor, intrvl_t *result);
int invdivdec(const intrvl_t *iv, const dec_t *divisor, intrvl_t *result);
int invdivdbl(const intrvl_t *iv, double divisor, intrvl_t *result);
int invdivinv(const intrvl_t *a, const intrvl_t *b, double *quotient);
int rdttodate(const dec_t *dt, int qual, int32_t *date);
int rdatedt(int32_t date, dec_t *dt, int qual);

/* The current date and time: rdtcurrent fills a YEAR TO FRACTION(5) value (a fixed one
 * when rdtsetcurr installed it, else the local clock shifted by DBTODAY); rtoday gives
 * today's DATE (a fixed one after rsettoday). The fixed values are the callers': only
 * their addresses are kept. */
void rdtcurrent(dec_t *out);
void rdtsetcurr(dec_t *fixed);
dtime_t *dtcurrent(dtime_t *value);
int32_t rutccurrent(void);
int rdatetime(time_t t, int qual, dec_t *out);
void rtoday(int32_t *date);
void rsettoday(const int32_t *date);
void getdbtoday(void);
void initdbtoday(void);
int get_usedtenv(void);

#ifdef __cplusplus
}
#endif

#endif
