/*
 * match.h - the wildcard language of MATCHES and LIKE and its two direct matchers: on
 * bytes with explicit lengths (rescfixstrmatch) and on NUL-terminated arrays of 32-bit
 * characters (rescwildmatch); rwildmatch widens two C strings through the client locale
 * first.
 *
 * STAR matches any run of characters, ONE one character; where STAR is '*' a bracket
 * class ([abc], [a-z], [^...]) matches one character of a set. ESC makes the next
 * character literal. Trailing blanks of the pattern accept the end of the text; the
 * callers cut the text's trailing blanks themselves.
 *
 * The matchers are iterative (a text of n and a pattern of m characters cost at most
 * O(n * m) steps, whatever the pattern) and allocate nothing. They set the escape
 * warning flag of the general control block for an escape before a character that
 * needs none; in an ANSI-mode database such an escape (and one ending the pattern)
 * stores -1278 in the conversion-error slot and ends the match, which the callers turn
 * into FALSE and that error.
 */
#ifndef QVD_DBCLIENT_TYPES_MATCH_H
#define QVD_DBCLIENT_TYPES_MATCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MATCH_E_ESCAPE -1278

int rescfixstrmatch(const char *text, int textlen, const char *pattern, int patlen, int star, int one, int esc);
int rescwildmatch(const uint32_t *text, const uint32_t *pattern, int star, int one, int esc);
int rwildmatch(const char *text, const char *pattern, int star, int one);

#ifdef __cplusplus
}
#endif

#endif
