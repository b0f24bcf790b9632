/*
 * glglu.h - the optional Unicode text library, bound at run time.
 *
 * The binding is allowed by gl_useglu (1 or 2) and wanted through GL_USEGLU; the
 * library files are listed in $TESSARONDIR/gls/etc/32-dllregistry.34 and loaded from
 * $TESSARONDIR/gls/dll. A program whose real and effective user (or group) differ never
 * loads it, and the list is used only when TESSARONDIR is an absolute path and the list
 * file and each library are root-owned (or owned by the effective user) regular files
 * that group and others cannot write: neither the environment nor a user's file can
 * make a privileged process load code from a path the user chooses. Without the
 * library every locale is served by the library's own files.
 *
 * Every bound function reports through a trailing pointer to a 16-bit status that the
 * caller zeroes first; a status above 0 is copied into the handle's error cell.
 */
#ifndef QVD_GLS_GLGLU_H
#define QVD_GLS_GLGLU_H

#include "gls/glext.h"
#include "gls/gllocale.h"

#ifdef __cplusplus
extern "C" {
#endif

/* X(name, return type, argument list) for every bound name, in lookup order. */
#define GL_GLU_FUNCS(X) \
    X(getIcuDataFileName, int, (char *, int)) \
    X(useIcuCvtCall, int, (void *, const char *, const char *, int16_t *)) \
    X(useIcuLocCall, int, (void *, const char *, int16_t *)) \
    X(icuErrorName, const char *, (int)) \
    X(loadIcuData, void *, (const char *, const char *, int16_t *)) \
    X(unloadIcuData, void, (void *)) \
    X(loadMapData, void *, (const char *, int16_t *)) \
    X(unloadMapData, void, (void *)) \
    X(cv_open, void *, (void *, const char *, const char *, int16_t *)) \
    X(cv_close, void, (void *)) \
    X(lc_clone, void *, (void *, int16_t *)) \
    X(cv_conv, int32_t, (void *, const unsigned char **, int32_t *, unsigned char **, int32_t *, int16_t *)) \
    X(iconv_expansion, int32_t, (void *)) \
    X(assign_global_struct, int32_t, (void)) \
    X(lc_open, void *, (void *, const char *, int16_t *)) \
    X(lc_close, void, (void *)) \
    X(lc_clone2, void *, (void *, int16_t *)) \
    X(mb_loc_max, int32_t, (void *)) \
    X(getICULocName, const char *, (void *)) \
    X(getICUCvtName, const char *, (void *)) \
    X(mb_loc_min, int32_t, (void *)) \
    X(case_conv_outbuflen, int32_t, (void *, int32_t)) \
    X(ismctype, uint32_t, (void *, const unsigned char *, int32_t, uint32_t, int16_t *)) \
    X(isuc32type, uint32_t, (gl_wchar_t, uint32_t)) \
    X(mbtouc, int32_t, (void *, uint16_t *, const unsigned char *, int32_t, int16_t *)) \
    X(uctomb, int32_t, (void *, unsigned char *, uint16_t, int16_t *)) \
    X(mbtouc32, int32_t, (void *, gl_wchar_t *, const unsigned char *, int32_t, int16_t *)) \
    X(uc32tomb, int32_t, (void *, unsigned char *, gl_wchar_t, int16_t *)) \
    X(mblen, int32_t, (void *, const unsigned char *, int32_t, int16_t *)) \
    X(mbwidth, int32_t, (void *, const unsigned char *, int16_t *)) \
    X(uc32width, int32_t, (gl_wchar_t, int16_t *)) \
    X(mbtoupper, int32_t, (void *, unsigned char *, const unsigned char *, int32_t, int16_t *)) \
    X(mbtolower, int32_t, (void *, unsigned char *, const unsigned char *, int32_t, int16_t *)) \
    X(uc32toupper, gl_wchar_t, (void *, gl_wchar_t, int16_t *)) \
    X(uc32tolower, gl_wchar_t, (void *, gl_wchar_t, int16_t *)) \
    X(mbstoucs, int32_t, (void *, uint16_t *, int32_t, const unsigned char *, int32_t, int16_t *)) \
    X(ucstombs, int32_t, (void *, unsigned char *, int32_t, const uint16_t *, int32_t, int16_t *)) \
    X(mbstoucs32, int32_t, (void *, gl_wchar_t *, int32_t, const unsigned char *, int32_t, int16_t *)) \
    X(ucs32tombs, int32_t, (void *, unsigned char *, int32_t, const gl_wchar_t *, int32_t, int16_t *)) \
    X(mbsprev, const unsigned char *, (void *, const unsigned char *, const unsigned char *, int16_t *)) \
    X(mbsnext, const unsigned char *, (void *, const unsigned char *, int32_t, int16_t *)) \
    X(mbsntsbytes, int32_t, (void *, const unsigned char *, int32_t, int16_t *)) \
    X(mbstoupper, int32_t, (void *, unsigned char *, const unsigned char *, int16_t *)) \
    X(mbstolower, int32_t, (void *, unsigned char *, const unsigned char *, int16_t *)) \
    X(ucs32toupper, int32_t, (void *, gl_wchar_t *, const gl_wchar_t *, int16_t *)) \
    X(ucs32tolower, int32_t, (void *, gl_wchar_t *, const gl_wchar_t *, int16_t *)) \
    X(mbslen, int32_t, (void *, const unsigned char *, int32_t, int16_t *)) \
    X(mbsbytes, int32_t, (void *, const unsigned char *, int16_t *)) \
    X(ucs32len, int32_t, (const gl_wchar_t *)) \
    X(ucs32uc32, gl_wchar_t *, (const gl_wchar_t *, gl_wchar_t)) \
    X(mbschr, const unsigned char *, (void *, const unsigned char *, const unsigned char *, int16_t *)) \
    X(mbswidth, int32_t, (void *, const unsigned char *, int32_t, int16_t *)) \
    X(ucs32width, int32_t, (const gl_wchar_t *, int32_t, int16_t *)) \
    X(mbspwidth, int32_t, (void *, const unsigned char *, const unsigned char *, int16_t *)) \
    X(ucs32pwidth, int32_t, (const gl_wchar_t *, const gl_wchar_t *, int16_t *)) \
    X(ucscoll, int, (void *, const uint16_t *, const uint16_t *, int16_t *)) \
    X(ucsxfrm, int32_t, (void *, unsigned char *, const uint16_t *, int32_t, int16_t *)) \
    X(ucs32coll, int, (void *, const gl_wchar_t *, const gl_wchar_t *, int16_t *)) \
    X(ucs32xfrm, int32_t, (void *, unsigned char *, const gl_wchar_t *, int32_t, int16_t *)) \
    X(mbscoll, int, (void *, const unsigned char *, int32_t, const unsigned char *, int32_t, int16_t *)) \
    X(mbsxfrm, int32_t, (void *, unsigned char *, int32_t, const unsigned char *, int16_t *)) \
    X(mbsCollBound, int32_t, (void *, int32_t)) \
    X(mbsSortKeyCollBound, int32_t, (void *, int32_t)) \
    X(fgetuc32, gl_wchar_t, (void *, FILE *, int16_t *)) \
    X(getmb, int32_t, (void *, FILE *, unsigned char *, int16_t *)) \
    X(getmbsi, unsigned char *, (void *, unsigned char *, int32_t, int16_t *)) \
    X(putmbsi, unsigned char *, (void *, unsigned char *, int32_t, const unsigned char *, int16_t *)) \
    X(setMemoryFunctions, void, (const void *, void *(*)(const void *, size_t), void *(*)(const void *, void *, size_t), void (*)(const void *, void *), void *(*)(const void *, size_t, size_t), int16_t *)) \
    X(setFgetcFunc, void, (int (*)(FILE *))) \
    X(setFseekFunc, void, (int (*)(FILE *, long, int))) \
    X(setFtellFunc, void, (long (*)(FILE *))) \
    X(setFerrorFunc, void, (int (*)(FILE *))) \
    X(setFeofFunc, void, (int (*)(FILE *))) \
    X(setUCAFunc, void, (int (*)(void *, void *, void *, void *))) \
    X(ucstombs2, int32_t, (void *, unsigned char *, int32_t, const uint16_t *, int32_t, int16_t *)) \
    X(ucstoucs32, int32_t, (gl_wchar_t *, int32_t, const uint16_t *, int32_t, int16_t *)) \
    X(ucs32toucs, int32_t, (uint16_t *, int32_t, const gl_wchar_t *, int32_t, int16_t *)) \
    X(setPrintMessageFunc, void, (void (*)(const char *))) \
    X(setMessageLevel, void, (int)) \
    X(setMessageSubLevel, void, (int))

#define GL_GLU_PTR(name, ret, args) typedef ret(*GlGlu_##name) args; extern GlGlu_##name fn_glu_##name;
GL_GLU_FUNCS(GL_GLU_PTR)
#undef GL_GLU_PTR

extern int32_t glu_capable;
extern int32_t glu_loaded;
extern int32_t unicode_collate;
extern void *pMap;
extern void *gl_icu_data;
extern GlDllHandle handleglu[4];

void gl_useglu(int32_t value);
int gl_init_glu(void *handle);
int gl_init_glu_oninit(void *handle);
int gl_init_glu_dll(void *handle);
int gl_unload_glu(void);
int _glu_mbscoll(GlLocale *loc, const unsigned char *a, const unsigned char *b);
int _glu_mbfscoll(GlLocale *loc, const unsigned char *a, int32_t la, const unsigned char *b, int32_t lb);
int32_t _glu_mbsxfrm(GlLocale *loc, unsigned char *dst, const unsigned char *src, int32_t size);
void *glx_gluMap(void);
void *glx_gluLoc(GlLocale *loc, int i);

/* The Unicode-library handle of a locale's character-type category, or null when the
 * library does not serve it. */
void *_gl_glu_ctype(GlLocale *loc);
/* Copies a positive library status into the handle's error cell. */
void _gl_glu_status(void *handle, int16_t status);

/* The root path the library list and files must lie under, fixed at build time. */
#ifndef GL_GLU_ROOT
#define GL_GLU_ROOT "/usr/tessaron"
#endif

#ifdef __cplusplus
}
#endif

#endif
