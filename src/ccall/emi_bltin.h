/*
 * emi_bltin.h - the error-stack built-ins: DIzidu code's way to the error stack and the
 * message catalogue ("emi:Emi_push" ...; rows in emi_ccalls.def).
 *
 * Each forwards to the error-stack operation of the same name; a tag is an error-tag
 * number (0 for the whole stack) and each operation sees only the entries pushed after
 * it. The three argument texts are always passed; DIzidu code gives the empty text
 * for one the message does not use.
 *
 * Process-wide state: the two result buffers of Emi_gettop and Emi_get (1025 bytes
 * each), valid until the next call of the same built-in; the interpreter copies the
 * result at once.
 */
#ifndef QVD_CCALL_EMI_BLTIN_H
#define QVD_CCALL_EMI_BLTIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EMI_BLTIN_TEXTLEN 1024 /* characters of a text result */

void Emi_push(int32_t sev, const char *file, int32_t line, int32_t rsv, int32_t msgno, const char *text1,
              const char *text2, const char *text3);
/* Adds the entry below the entries visible under the tag. */
void Emi_append(int32_t tag, int32_t sev, const char *file, int32_t line, int32_t rsv, int32_t msgno,
                const char *text1, const char *text2, const char *text3);
/* The formatted text of the top visible entry, "" when there is none. */
const char *Emi_gettop(int32_t tag);
int32_t Emi_pop(int32_t tag);    /* its message number, 0 when there is none */
int32_t Emi_top(int32_t tag);    /* 0 when there is none */
int32_t Emi_topsev(int32_t tag); /* 5 when there is none */
int32_t Emi_empty(int32_t tag);  /* 1 when no entry is visible */
void Emi_clear(int32_t tag);     /* removes the visible entries without printing */
int32_t Emi_flush(int32_t tag);  /* prints and removes them; estk_flush's answer */
/* The catalogue text with %1 to %3 filled, cut to 1024 characters; "" for a number the
 * catalogue lacks. */
const char *Emi_get(int32_t msgno, const char *text1, const char *text2, const char *text3);

#ifdef __cplusplus
}
#endif

#endif
