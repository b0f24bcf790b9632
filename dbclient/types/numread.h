/*
 * numread.h - plain readers of number text that do not go through the locale
 * library's formatted scan: ASCII digits, an optional sign, leading blanks; the number
 * ends at the end of the text, a blank or a newline.
 *
 * rstoi reads the 16-bit range (-32767 .. 32767; -1214 outside), rstol the 32-bit range
 * (-2147483647 .. 2147483647; -1215 outside); an empty or blank text stores the C NULL
 * of the type and answers 0; anything else that is not a number answers -1213.
 * rstod_pload is the bulk loader's text-to-double reader: it honours the current
 * decimal separator; -1216 a bad exponent, -1223 a decimal exponent outside -308..308;
 * an empty text stores the double NULL (all bits one).
 */
#ifndef QVD_DBCLIENT_TYPES_NUMREAD_H
#define QVD_DBCLIENT_TYPES_NUMREAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int rstoi(const char *text, int *out);
int rstol(const char *text, int32_t *out);
int rstod_pload(const char *text, double *out);

#ifdef __cplusplus
}
#endif

#endif
