/*
 * glcs.h - the code-set registry and locale names.
 *
 * Code sets are 16-bit numbers: below 0xe000 the code set's CCSID, above it a private
 * number; GL_CS_BAD (0xe000) means none. The registry maps names to numbers: the file
 * "registry" of the GLS tree (kind "cm", version "3"), cached by gl_cache_registry in a
 * process-wide list (plain C memory and streams, not the hooks), or the built-in rows of
 * gl_registry.def when the file cannot be read. Locale specifications are the X/Open
 * form ll_TT.codeset[@mod] or clauses "GL_xxx = spec" joined by " ; "; from them come
 * the locale object file name (en_us/0333.lco), the message directory (en_us/0333) and
 * conversion object names (e01c0333.cvo).
 *
 * Errors on the handle: 3 no memory, 7 a bad specification or unknown code set, 11 a
 * malformed registry file, 15 the registry file cannot be opened.
 */
#ifndef QVD_GLS_GLCS_H
#define QVD_GLS_GLCS_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GL_CS_BAD 0xe000
#define GL_CS_UTF8 0xe01c
#define GL_CS_8859_1 0x0333

#define GL_ERR_BADSPEC 7
#define GL_ERR_BADREGISTRY 11
#define GL_ERR_NOREGISTRY 15

#define GL_CS_NAME_SIZE 22  /* a registry name and its terminator */
#define GL_SPEC_MAX 285     /* longest specification text parsed */
#define GL_MSG_DNAME_LEN 10 /* "ll_TT/E000" */
/* Room for a locale object file name or a rewritten category form (six clauses grow by
 * at most 7 bytes each over the 285 characters parsed); prefixes add their length. */
#define GL_LC_FNAME_SIZE 400

typedef struct GlRegistryEntry {
    char *name;   /* GL_CS_NAME_SIZE bytes, lower case */
    int32_t num;  /* the code-set number */
    struct GlRegistryEntry *next;
} GlRegistryEntry;

typedef struct GlCannedRegistry {
    const char *name;
    int32_t num;
} GlCannedRegistry;

extern const GlCannedRegistry gls_canned_registry[];
extern GlRegistryEntry *gls_registry_list_cache;
extern const GlCannedRegistry *gls_registry_array_cache;

void gl_cache_registry(void *handle, const char *path);
void gl_free_registry_cache(void);
GlRegistryEntry *_gl_free_registry_list(GlRegistryEntry *list);
int _gl_next_cs_name_from_registry(FILE *fp, char *buf, int size);

uint16_t gl_cs_name2cs_num(void *handle, const char *name, const char *path);
uint16_t gl_lc_spec2cs_num(void *handle, const char *spec, const char *path);
int gl_lc_spec2lc_fname(void *handle, const char *spec, char *out, const char *path,
                        const char *prefix);
int gl_lc_spec2msg_dname(void *handle, const char *spec, char *out, const char *path,
                         const char *prefix);
int gl_cs_nums2cv_fname(void *handle, uint16_t target, uint16_t source, char *out,
                        const char *prefix);
int _gl_is_xopen_spec(void *handle, const char **in, char **out, uint16_t *cs, const char *path);
int _gl_is_category(const char *text, int *len);

uint32_t gl_cs_nums2ccsid(void *handle, uint16_t cs);
uint16_t gl_ccsid2cs_nums(void *handle, uint32_t ccsid);

const char *getalsloc(const char *alias);

/* Locale-name grammar: 0, or -1 with error 7 (outputs hold GL_LC_FNAME_SIZE bytes). */
int gl_is_lc_spec(void *handle, const char *spec);
int gl_lc_short2lc_long(void *handle, const char *spec, char *out);
int gl_lc_spec2lc_short(void *handle, const char *spec, char *out);
int gl_lc_spec2category(void *handle, const char *spec, int cat, char *out);
int _gl_lc_short_spec2lc_short_norm(void *handle, const char *spec, char *out);
int gl_lc_spec2lc_norm(void *handle, const char *spec, char *out);
int gl_lc_fname2lc_spec(void *handle, const char *fnames, char *out, const char *dir);

#ifdef __cplusplus
}
#endif

#endif
