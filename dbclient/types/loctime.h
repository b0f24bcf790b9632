/*
 * loctime.h - the value types' one road to the locale library's time formatter and
 * parser: our time record (dt_tmrec_t) mapped to the library's, the client locale, the
 * library's error number handed back. Names, eras, alternative digits and the locale's
 * calendar come from the library.
 *
 * The calls give the locale library's error numbers (see gls/gltimefmt.h and
 * gls/glera.h): 3 no memory, 9 invalid text or no era, 14 no room, 22 bad directive,
 * 23-31 a field out of range, 33-48 parse failures.
 */
#ifndef QVD_DBCLIENT_TYPES_LOCTIME_H
#define QVD_DBCLIENT_TYPES_LOCTIME_H

#include "types/dtlocfmt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes rec by format into out (size bytes with the NUL): the count written (0 for an
 * empty text), or -1 with *err set. */
int loctime_format(char *out, int size, const char *format, const dt_tmrec_t *rec, int *err);
/* Reads text by format into rec (fields not in the format keep their values; two-digit
 * years by the century rule 'R', 'C', 'F' or 'P'): the position after the text read,
 * or null with *err. In a Gregorian locale a day of the year read without a month and
 * day gives them. */
const char *loctime_parse(const char *text, const char *format, dt_tmrec_t *rec, int century, int *err);
/* The longest text format can produce, or -1. */
int loctime_expand(const char *format);

#ifdef __cplusplus
}
#endif

#endif
