/*
 * dtlocfmt.h - DATETIME and INTERVAL formats in the locale library's time directives:
 * the format in force (DBTIME, GL_DATETIME, the locale), its normalisation, the
 * qualifier a format covers, the time record of a value, narrowing a format to a
 * qualifier, foreign format tokens (YYYY-MM-DD HH24:MI:SS) translated into directives,
 * and INTERVAL values written and read by such a format.
 *
 * Results: 0 or a negative error: -1211 no memory, -1263 bad text or value out of range,
 * -1271 '.' missing before a fraction, -1272 null or empty text or format argument,
 * -1273 no output or output too small, -1275 bad directive or fraction digit, -1276
 * directive not allowed, -1277 text and format disagree, -23108 locale library unusable.
 */
#ifndef QVD_DBCLIENT_TYPES_DTLOCFMT_H
#define QVD_DBCLIENT_TYPES_DTLOCFMT_H

#include "types/sqltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DTF_E_NOPOINT -1271
#define DTF_E_NULL -1272
#define DTF_E_ROOM -1273
#define DTF_E_DIRECTIVE -1275
#define DTF_E_NOTALLOWED -1276
#define DTF_E_DISAGREE -1277

/* The locale library's broken-down time, in its field order. */
typedef struct dt_tmrec_t {
    int fraction; /* microseconds, 0-999999 */
    int second, minute, hour, mday;
    int month;    /* 0-11 */
    int year;     /* year - 1900 */
    int wday;     /* 0 Sunday */
    int yday;     /* 0-based */
} dt_tmrec_t;

int getdatetimefmt(char **format);
int datetime_fmt_resolve(char **format, int output, int fraction_style);
int datetime_fmt_normalise(const char *format, int output, char **result, int *era_kind, int fraction_style);
int format_qualifier(const char *format);
int tmtodtdec(const dt_tmrec_t *tm, dec_t *value, int qual);
int dtdectotm(dt_tmrec_t *tm, const dec_t *value, int qual);

int dtcvfmtasc(const char *text, const char *format, dtime_t *result);
int tqz_dtcvfmtasc(const char *text, const char *format, dtime_t *result, int century);
/* length: the room of out, the NUL included. */
int dttofmtasc(const dtime_t *value, char *out, int length, const char *format);
int tqz_dttofmtasc(const dtime_t *value, char *out, int length, const char *format, int century);
int tqz_gl_convert_datetime(dtime_t *result, const char *text, const char *format);
int tqz_gl_format_datetime(char *out, int length, const dtime_t *value, const char *format);
int _dtimedigits(void);

char *qualtofmt(int qual, const char *format);
/* The format in force narrowed to a qualifier, kept in the current locale environment
 * (made on first use); null when none is available. */
const char *dtenv_format(int qual);
int tqz_to_gl_datetime(const char *source, char *result, int length);

int incvfmtasc(const char *text, const char *format, intrvl_t *result);
int intofmtasc(const intrvl_t *value, char *text, int length, const char *format);
int frommilitary(const char *text, int is_afternoon);
int tomilitary(const char *text, char out[2]);

#ifdef __cplusplus
}
#endif

#endif
