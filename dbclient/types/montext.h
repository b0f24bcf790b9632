/*
 * montext.h - translation between the kinds of number text: the C library's (always
 * "."), the locale library's own (the locale's decimal point) and the value library's
 * (the conventions' decimal_point), and MONEY text (front symbol, mon_decimal_point,
 * mon_thousands_sep, back symbol).
 *
 * Every destination comes with its size in bytes, the terminating NUL included; a
 * text that does not fit gives -1273 and the destination is not to be used.
 */
#ifndef QVD_DBCLIENT_TYPES_MONTEXT_H
#define QVD_DBCLIENT_TYPES_MONTEXT_H

#ifdef __cplusplus
extern "C" {
#endif

#define MON_E_NOFIT -1273

/* Copies src to dst with every sep (seplen bytes) written as rep (replen bytes) and
 * the conventions' thousands separator dropped. */
int gdecimalpoint(const char *src, const char *sep, int seplen, const char *rep, int replen, char *dst, int size);
/* text (of a buffer of size bytes) from "." to decimal_point in place; with flag 0 a
 * text that no longer fits loses its fraction instead. */
int rdecstr(char *text, int size, int flag);
int gDecstrtoANSI(const char *src, char *dst, int size);
/* Number text to money text in dst (size bytes): 0 and *end at the end of the source,
 * or -1273. */
int rdecmon(const char *src, char *dst, int size, const char **end);
/* Money text (at most length bytes) to number text in dst (size bytes): 0 and *end at
 * the position where reading stopped, or -1273. */
int rmondec(const char *src, int length, char *dst, int size, const char **end);

#ifdef __cplusplus
}
#endif

#endif
