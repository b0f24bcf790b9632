/*
 * dstr.h - growable strings (Dstr).
 *
 * The body behind DIzidu string values (base type 12) and the engine's string builder.
 * A body is one block of 8 + capacity bytes in a memory context: the Dstr header
 * followed by the characters. Growth is exact (the capacity becomes what is needed), so
 * every operation that may grow a body answers its current address, which the caller
 * keeps in place of the old one; null means the context could not allocate (it has
 * reported) and the old body is still valid.
 *
 * Where a text and a length are passed, a length of 0 means the whole text up to its
 * NUL. The text forms of a string value are in dtxt.h.
 */
#ifndef QVD_ACC_DSTR_H
#define QVD_ACC_DSTR_H

#include <stdint.h>
#include <stdio.h>

#include "acc/dval.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Body header; the characters follow it in the same block (Dstr_getstr).
 * Owner: the context the operations are given; invariants: capacity >= 8 and
 * 1 <= used <= capacity, with a NUL at index used - 1. */
typedef struct Dstr {
    int32_t capacity; /* bytes available for characters */
    int32_t used;     /* characters in use including the terminating NUL */
} Dstr;

#define DSTR_MIN_CAPACITY 8

Dstr *Dstr_create(MTXID ctx, const char *text, int32_t len);
int Dstr_free(MTXID ctx, Dstr *body);
int Dstr_clear(Dstr *body);
Dstr *Dstr_catstr(MTXID ctx, Dstr *body, const char *text, int32_t len);
Dstr *Dstr_catchr(MTXID ctx, Dstr *body, int c);
Dstr *Dstr_setstr(MTXID ctx, Dstr *body, const char *text, int32_t len);
Dstr *Dstr_catdstr(MTXID ctx, Dstr *body, const Dstr *other);
Dstr *Dstr_setdstr(MTXID ctx, Dstr *body, const Dstr *other);
Dstr *Dstr_copy(MTXID ctx, const Dstr *other);
Dstr *Dstr_substr(MTXID ctx, const Dstr *body, int32_t start, int32_t len);
int Dstr_chop(Dstr *body, const char *suffix, int32_t len);
int32_t Dstr_search(const Dstr *body, const char *text, int32_t len); /* position or -1 */
char *Dstr_getstr(const Dstr *body);
int32_t Dstr_length(const Dstr *body);
char *dstr_reverse(MTXID ctx, const char *text, int32_t len);

/* Cell operations. */
char *Dstr_dval2str(const Dval *cell); /* the text of an initialised string cell */
int Dstr_assign(Dval *target, Dval *source, int copy);
int Dstr_dump(const Dval *cell, int depth, FILE *stream);
long dstr_size(const Dval *cell); /* capacity + 20 initialised, else 12 */

/*
 * Searches and pattern operations (dstr_pat.cpp). Patterns are the engine's regular
 * expressions (util/regexp.h), compiled into a block of ctx that is freed before the
 * operation returns; a pattern that does not compile answers 0 after the compiler's
 * message 4100. The subject of a pattern is the source's text up to its first NUL;
 * text kept around the matches (the rest after the last one, split pieces) is taken
 * by the body's length. Results go into the result cell only on success: strings are
 * new bodies in ctx (INIT | ABSP, utlval ctx), arrays are string arrays owned by ctx
 * with their elements in the array's element context, positions integer cells
 * (INIT, MTXID_BAD). On any failure nothing the operation made stays allocated.
 * "The pattern's groups" are the groups it contains, whether a match used them or not.
 */
struct Regexp;
int Dstr_match(MTXID ctx, const char *text, const char *pattern);
int Dstr_extract(MTXID ctx, Dstr *source, const char *pattern, int cut, Dval *result);
int Dstr_replace(MTXID ctx, const Dstr *source, const char *pattern, const char *replacement, int all,
                 Dval *result);
int Dstr_parse(MTXID ctx, const Dstr *source, const char *pattern, int all, Dval *result);
int Dstr_split(MTXID ctx, const Dstr *source, const char *pattern, Dval *result);
int Dstr_index(MTXID ctx, const Dstr *source, const char *text, Dval *result, int last); /* 1 */
int Dstr_regindex(MTXID ctx, const Dstr *source, const char *pattern, Dval *result, int last);
/* Start of the first match of the compiled pattern in the text, -1 when none; len is
 * not used (the text ends at its NUL). */
int32_t dstr_regexp_search(const char *text, int32_t len, struct Regexp *prog);
/* Appends the expansion of a replacement for the pattern's current match to out (the
 * escapes \0 \& \1-\9 \u \l \U \L \E \e and a doubled backslash); null when the context
 * could not allocate, out then freed, since growing may already have moved it. */
Dstr *dstr_substitute(MTXID ctx, Dstr *out, const struct Regexp *prog, const char *replacement);
/* Appends n characters (0: up to the NUL) through the case filter: a pending first-letter
 * change (lower wins) on the first character, the all-letters change (lower wins) on the
 * others and on the first when none is pending. */
Dstr *dstr_append(MTXID ctx, Dstr *body, const char *text, int32_t n, int upper_first, int lower_first,
                  int upper_all, int lower_all);

#ifdef __cplusplus
}
#endif

#endif
