/*
 * relist.h - compiled MATCHES and LIKE patterns and the collation normalizer.
 *
 * A pattern of 32-bit characters is compiled once (rcnvtorelist) into a list of
 * elements and matched against multibyte texts of the client locale character by
 * character (rrewildmatch), in the wildcard language of match.h. With collation, the
 * literal text of the pattern and of the text is compared in normal form: the
 * normalizer, a trie built from the client locale's two collation tables (entries
 * without replacement, and entry-replacement pairs), replaces each longest entry from
 * the left by its replacement.
 *
 * Memory: a list is malloc'd element by element; its first element owns the run buffer
 * that every literal run points into; rfreerelist frees both. The normalizer and the
 * cache of the one pattern last compiled (prev_relist, prev_restr, nprev_restr,
 * prev_collate) are process-wide and belong to this module; building the normalizer
 * empties the cache, since cached lists hold normalised runs. The locale switches clear
 * _gnorminit, so the next compilation builds the normalizer afresh.
 *
 * Failures go to the conversion-error slot: -406 no control block or no memory for the
 * run buffer or the normalizer, -1211 no memory for an element, -202 a character the
 * locale cannot decode, -1278 an escape before an ordinary character or ending the
 * pattern in an ANSI-mode database (the list then ends with STAR there).
 *
 * Matching costs at most (text characters) x (pattern elements) steps: a state (STAR,
 * text position) that has failed once is never tried again.
 */
#ifndef QVD_DBCLIENT_TYPES_RELIST_H
#define QVD_DBCLIENT_TYPES_RELIST_H

#include "gls/gllocale.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Element kinds. */
#define RE_END 0
#define RE_LIT 1
#define RE_STAR (-1)
#define RE_ONE (-2)
#define RE_CLASS (-3)
#define RE_CLASSEND (-4)
#define RE_NEGATE (-5)
#define RE_RANGE (-6)

/* One element of a compiled pattern. Owner: the list (malloc). */
typedef struct relist_t {
    int32_t kind;
    uint32_t *run;           /* RE_LIT: the characters, inside the run buffer */
    int32_t len;             /* RE_LIT: characters stored (normalised when collating) */
    int32_t srclen;          /* RE_LIT: pattern characters they came from */
    struct relist_t *next;
    uint32_t *buffer;        /* first element only: the run buffer */
} relist_t;

/* A trie node of the normalizer. Owner: the normalizer (malloc). */
typedef struct norm_node {
    uint32_t ch;
    struct norm_node *child;
    struct norm_node *sibling;   /* sorted by ascending ch */
    struct norm_node *link;      /* the top-level node of the same ch, or null */
    uint32_t *repl;              /* replacement, or null */
    int32_t repl_len;            /* -1 no entry ends here, 0 an entry without replacement */
} norm_node;

typedef struct normalizer_t {
    norm_node *root;             /* the sorted top level */
    norm_node **index;           /* 256 entries: first top-level node by leading byte */
} normalizer_t;

extern normalizer_t normalizer;

/* The compiled-pattern cache of the pattern operators. prev_restr: the escape
 * character as a 32-bit word, the pattern bytes, a NUL; nprev_restr the pattern
 * length, -1 when the record must not be reused; prev_collate the collation choice and
 * prev_star the any-string wildcard ('*' MATCHES, '%' LIKE) the list was compiled
 * with. */
extern relist_t *prev_relist;
extern char *prev_restr;
extern int32_t nprev_restr;
extern int prev_collate;
extern int prev_star;
/* Frees the cached list and record. */
void re_cache_clear(void);

relist_t *rcnvtorelist(const uint32_t *pattern, int star, int one, int esc, int collate);
int rrewildmatch(const char *text, int textlen, relist_t *list, int collate);
void rfreerelist(relist_t *list);
int build_normalizer(unsigned char **entries, GlCollEquiv *pairs);
void rfreenormalizer(normalizer_t *n);
/* The normal form of chars[0..n) into out (room characters; the rest is dropped):
 * the number of characters stored. */
int re_normalize(const uint32_t *chars, int n, uint32_t *out, int room);

#ifdef __cplusplus
}
#endif

#endif
