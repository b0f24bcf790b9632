/*
 * glcv.h - code-set converters of the locale library.
 *
 * A converter (`GlConv`) turns text of one code set into text of another. It is loaded
 * from a code-set conversion object (".cvo", a text file of properties and one or two
 * translation tables in the multi-level table form of gls/glmulti.h) found under
 * $TESSARONDIR/gls/cv9 or along GL_PATH, and converts with one of five kernels chosen
 * at load for the shape of the pair (single-byte, general, little-endian Unicode from or
 * to, shift states).
 *
 * Owner: whoever loaded the converter; it is allocated with the library's allocator and
 * freed with gl_cv_unload. A loaded converter never changes but for its error word, the
 * first word, which _gl_ext_errno finds as with a GlLocale. Three shared error converters
 * (gl_cv_error_nomem, _init, _spec) are handed out by openers that fail before they have
 * a converter of their own; gl_cv_unload leaves them alone.
 *
 * GLS errors: 1 invalid or unknown source character, 3 no memory, 7 no known code set
 * (or a character cut off by the end of counted input), 8 no file / bad header / the
 * Unicode library refused, 14 output room too small, 21 keys longer than 4 bytes.
 */
#ifndef QVD_GLS_GLCV_H
#define QVD_GLS_GLCV_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GL_EILSEQ 1
#define GL_E2BIG 14

typedef struct GlMulti GlMulti;
typedef struct GlConv GlConv;

/* The kernel contract: input pointer and count (null: NUL-terminated), output pointer
 * (null: count only) and room, substitution flag. 0 or -1 with the error on cv. */
typedef int (*GlCvKernel)(GlConv *cv, const unsigned char **in, int32_t *inlen,
                          unsigned char **out, int32_t *room, int32_t *subst);

struct GlConv {
    int32_t error;              /* GLS error of the last operation; the first word */
    unsigned char *byte_table;  /* 256 target bytes of a single-byte pair, or null */
    int32_t src_shift;          /* source has two shift states: a second table follows */
    int32_t tgt_shift;          /* target uses shift sequences */
    int32_t seq_len[4];         /* lengths of the four sequences */
    int32_t tgt_min_len;
    int32_t tgt_max_len;        /* 1-4; a table value is this many bytes plus the header */
    int32_t spare[2];           /* further numbers of the file, not used by conversion */
    int32_t src_min_len;
    int32_t src_max_len;
    int32_t byte_table_flag;    /* 0: build the byte table for a single-byte pair */
    float expansion;            /* most output bytes one input byte can give */
    unsigned char seq[4][4];    /* shift-out, shift-in, two more kept */
    GlMulti *table[2];          /* translation tables; the second only with src_shift */
    GlCvKernel kernel;
    void *glu_handle;           /* Unicode-library converter */
    int32_t glu_mode;           /* 1 when served by the Unicode library */
};

/* A caller-held shift state. */
typedef struct GlCvState {
    int32_t reset;          /* nonzero: both states start at 0 on each call */
    int32_t end_initial;    /* nonzero: end the output in the initial state */
    int32_t in_state;
    int32_t out_state;
} GlCvState;

extern GlConv gl_cv_error_nomem;
extern GlConv gl_cv_error_init;
extern GlConv gl_cv_error_spec;

int gl_cv_load(GlConv **out, const char *src_spec, const char *tgt_spec, const char *registry,
               const char *prefix);
int gl_cv_unload(GlConv *cv);
int gl_cv_mconv(GlConv *cv, GlCvState *state, const unsigned char **in, int32_t *inlen,
                unsigned char **out, int32_t *room, int32_t *subst);
int gl_miconv(GlConv *cv, const unsigned char **in, int32_t *inlen, unsigned char **out,
              int32_t *room, int32_t *subst);
int gl_mconvlen(GlConv *cv, GlCvState *state, const unsigned char **in, int32_t *inlen,
                int32_t *room, int32_t *subst);
double gl_iconv_expansion(GlConv *cv);
int32_t gl_cv_outbuflen(GlConv *cv, int32_t n);
int gl_cv_open(GlConv **out, const char *src_locale, const char *tgt_locale);
int gl_iconv_open(GlConv **out, const char *src_codeset, const char *tgt_codeset);
int gl_iconv_open1(GlConv **out, const char *file);

/* Reads a conversion object from an open stream into cv (error on cv): 0 or -1. The
 * stream is closed. */
int _gl_cv_read(GlConv *cv, FILE *fp);

#ifdef __cplusplus
}
#endif

#endif
