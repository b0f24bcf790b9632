/*
 * glmulti.h - multi-level character tables: the tree behind the class, case and
 * collation tables of a locale and the translation tables of a converter.
 *
 * A key is one to four bytes (a multibyte character, or a wide character's bytes read
 * big-endian); a value is a fixed-length byte string. Each level of the tree is a
 * 256-way node whose kind array says, per byte, 0 empty, 1 continues (the index array
 * names the child), 4 ends (the value array holds the value, or the table's default
 * when the node has none). A key never both ends and continues at one entry.
 *
 * Ownership: the table owns its nodes, arrays and default value, all from the locale
 * library's allocator (the malloc hook). A compressed table (flag GL_MULTI_COMPRESSED)
 * shares equal kind and value arrays between nodes through its shared lists, which own
 * them; its nodes own only their index arrays and child lists. Lookups only read.
 *
 * Text form (locale and conversion object files): a header line "%d %d %d " (longest
 * key, shortest key, flags) with the default value and a newline; then the nodes depth
 * first, or for a compressed table the shared arrays and then the nodes. Arrays are runs
 * of records "FFLLLRRR<pattern>\n" in hexadecimal (first entry, pattern length, repeat
 * count), ended by "0000000\n". Reading checks every count, record and the tree depth
 * against the declared longest key before it allocates or indexes.
 */
#ifndef QVD_GLS_GLMULTI_H
#define QVD_GLS_GLMULTI_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GL_MULTI_MARKED 0x1
#define GL_MULTI_COMPRESSED 0x2

/* Entry kinds of a node. */
#define GL_MULTI_EMPTY 0
#define GL_MULTI_CONT 1
#define GL_MULTI_END 4

/* Error numbers set by the lookups (on the error object) and the reader (table). */
#define GL_ERR_ILLEGAL_CHAR 1
#define GL_ERR_INCOMPLETE_CHAR 7
#define GL_ERR_KEY_TOO_LONG 21

typedef struct GlMultiNode {
    int32_t nchildren;
    int32_t kind_no;  /* position in the shared kind list, -1 when none */
    int32_t value_no; /* position in the shared value list, -1 when none */
    unsigned char *kinds;  /* 256 kinds, or null: every byte empty */
    unsigned char *index;  /* 256 child numbers, for entries of kind 1 */
    unsigned char *values; /* 256 values at the table's stride, or null: the default */
    struct GlMultiNode **children;
} GlMultiNode;

typedef struct GlMulti {
    uint32_t vlen;   /* bytes of one value, at least 1 */
    int32_t maxkey;  /* longest key inserted or read (0 when empty) */
    int32_t minkey;  /* shortest key (4 when empty) */
    uint32_t flags;
    int32_t nvalue;  /* value arrays made (compressed: the shared list's length) */
    int32_t nkind;   /* kind arrays made (compressed: the shared list's length) */
    int32_t nindex;  /* index arrays made */
    int32_t err;     /* of the last read: 0, 3 or 21 */
    GlMultiNode *root;
    unsigned char *dflt; /* vlen bytes */
    uint32_t shift;      /* values lie at a stride of 1 << shift bytes */
    unsigned char **skinds;
    unsigned char **svalues;
    int32_t *schild; /* entries of kind 1 per shared kind array */
    int32_t skinds_cap;
    int32_t svalues_cap;
} GlMulti;

typedef struct GlMultiKey {
    int32_t len; /* 1-4 */
    unsigned char bytes[4];
} GlMultiKey;

/* Writes one value (vlen bytes at value) to the stream. */
typedef void (*GlMultiValueWriter)(FILE *fp, const unsigned char *value);
/* Reads one value of vlen bytes into dst; 0, or -1 on malformed input. */
typedef int (*GlMultiValueReader)(FILE *fp, unsigned char *dst, uint32_t vlen);

GlMulti *_gl_create_multi(uint32_t vlen, uint32_t flags, const void *dflt);
int _gl_insert_desc_multi(const GlMultiKey *key, const void *value, GlMulti *t);
const unsigned char *_gl_retrieve_desc_multi(const GlMultiKey *key, const GlMulti *t);
const unsigned char *_gl_retrieve_text_multi(const unsigned char *s, const GlMulti *t,
                                             int32_t *len, void *err);
const unsigned char *_gl_retrieve_text_multi_nl(const unsigned char *s, const GlMulti *t,
                                                void *err);
int32_t _gl_retrieve_text_multi_nv(const unsigned char *s, const GlMulti *t, void *err);
const unsigned char *_gl_retrieve_text_multi_limit(const unsigned char *s, const GlMulti *t,
                                                   int32_t n, int32_t *len, void *err);
const unsigned char *_gl_retrieve_text_multi_limit_nl(const unsigned char *s,
                                                      const GlMulti *t, int32_t n, void *err);
const unsigned char *_gl_retrieve_wchar_multi_nl(void *err, uint32_t wc, const GlMulti *t);
/* One little-endian UCS-2 (unit 2) or UCS-4 (unit 4) character; the converter's own
 * entry point chooses the unit from its source character lengths. */
const unsigned char *_gl_retrieve_le_unicode_multi(const unsigned char *s, const GlMulti *t,
                                                   int32_t n, int32_t unit, void *err);

/* Writes the key bytes of a wide character (its low bytes, as many as the depth rule
 * takes) when the table has it as a key; their count, or -1 (the bytes walked stay). */
int32_t _gl_multi_wchar_key(const GlMulti *t, uint32_t wc, unsigned char *out);

int32_t _gl_multi_max_length(const GlMulti *t);
int32_t _gl_multi_min_length(const GlMulti *t);
int32_t _gl_multi_err(const GlMulti *t);
void _gl_multi_node_count(const GlMulti *t, int32_t *nvalue, int32_t *nkind, int32_t *nindex);

int _gl_compress_multi(GlMulti *t);
void _gl_free_multi(GlMulti *t);

void _gl_fprintf_multi(FILE *fp, GlMulti *t, GlMultiValueWriter writer);
int _gl_fscanf_multi(FILE *fp, GlMulti *t, int32_t maxkey, GlMultiValueReader reader);

/* The value reader and writer of locale tables: a 16-bit value (native order in
 * memory) as four hexadecimal digits. */
int _gl_multi_read_u16(FILE *fp, unsigned char *dst, uint32_t vlen);
void _gl_multi_write_u16(FILE *fp, const unsigned char *value);

#ifdef __cplusplus
}
#endif

#endif
