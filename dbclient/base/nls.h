/*
 * nls.h - CHAR comparison under the client locale's collation, and the operating
 * system's locale set-up (DBNLS).
 *
 * The comparisons answer -1, 0 or 1 (the strcoll-based ones pass strcoll's value) and
 * leave an error in their out-parameter: 0, -1211 no memory, -202 an invalid character,
 * -23102 the locale library ran out of memory. Work space is the scratch buffer of the
 * operating-system control block.
 */
#ifndef QVD_DBCLIENT_BASE_NLS_H
#define QVD_DBCLIENT_BASE_NLS_H

#include <stdint.h>

#include "base/glsenv.h"

#ifdef __cplusplus
extern "C" {
#endif

int osglsbycmpr(GlLocale *loc, const char *a, int la, const char *b, int lb, int *error);
int osglsbyleng(GlLocale *loc, const char *s, int n);
int CharInRange(uint32_t c, uint32_t low, uint32_t high);
int nlsbycmpr(const char *a, const char *b, int n, int *error);
int _oncharcmp(const char *a, int la, const char *b, int lb, int *error);
int _nlsinit(void);
int _nlsinit_be(void);
int _setallocale(int mode);
int _setnlslocale(const char *name, int category, int mode);
char *_osetcollate(const char *name, int *error);
int DBNLSset(void);

#ifdef __cplusplus
}
#endif

#endif
