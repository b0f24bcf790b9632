/*
 * dtfmt.h - the date formats of a locale environment.
 *
 * When an environment is initialised the client fixes how DATE values are written and
 * read: the format in the locale library's date language derived from DBDATE, GL_DATE
 * or the client locale, the order of the day, month and year fields, the era kind,
 * lower-case caches of month and era names, and with USE_DTENV the table of DATETIME
 * formats by qualifier. The fields live in the environment (glsenv.h) and are freed
 * with it.
 *
 * DBDATE: up to three of D, M and Y<width> (width 2, 3, 4 or a second Y; an era prefix
 * E, G or N before Y, which may then stand alone for two digits), a separator , - . /
 * or 0 (none; "/" when absent), and a suffix C1, C2, J1 or J2. A three-digit year needs
 * a C suffix. Anything else is -1212.
 */
#ifndef QVD_DBCLIENT_BASE_DTFMT_H
#define QVD_DBCLIENT_BASE_DTFMT_H

#include "base/glsenv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DTFMT_BUF 19 /* a translated DBDATE format and its NUL */

int initdatetime(void);
int nogetenv_getglsfmt(const char *dbdate, const char *gl_date, char *buffer, int given);
int cache_month_strings(void);
int cache_era_strings(void);
int tolower_string(char *text);
/* Frees the date fields and the DATETIME table of an environment. */
void dtfmt_free(GlsEnv *env);

/* Translates a DBDATE text: 0 with the format (DTFMT_BUF bytes), the field order and
 * the era kind, or -1212 / -1218. */
int dtfmt_translate(const char *dbdate, char *format, int order[3], int *era_kind);

#ifdef __cplusplus
}
#endif

#endif
