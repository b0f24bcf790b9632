/*
 * gllocale.h - a loaded locale (GlLocale) and the records of its six categories.
 *
 * A locale is filled from locale object files (".lco", written by tools/glsgen): a
 * header, then the sections "### LC_CTYPE", "### LC_COLLATE", "### LC_NUMERIC",
 * "### LC_MONETARY", "### LC_TIME", "### LC_MESSAGES". Every operation of the library
 * takes a locale first and stores its GLS error number in the record's first word
 * (through the errno hook); 0 means no error.
 *
 * Ownership: the record owns every table, string and list it points to, all from the
 * library's allocator, except after gl_copy_cat, when copied categories share their
 * data with the source locale (such a locale is freed with gl_free_nonshared_loc).
 * Strings of the category records are multibyte strings followed by four zero bytes,
 * each with a wide form (32-bit characters ending in 0), null when it did not convert.
 *
 * Wide characters: in table-driven and single-byte locales a character's bytes read as
 * one big-endian number; in locales the optional Unicode library serves, the code point.
 */
#ifndef QVD_GLS_GLLOCALE_H
#define QVD_GLS_GLLOCALE_H

#include "gls/glmulti.h"

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t gl_wchar_t;

/* GlCategoryId */
enum { GL_ALL = 1, GL_CTYPE = 2, GL_COLLATE = 3, GL_NUMERIC = 4, GL_MONETARY = 5, GL_TIME = 6, GL_MESSAGES = 7 };
#define GL_NCATS 6
#define GL_CAT_INDEX(cat) ((cat) - GL_CTYPE)

/* GLS error numbers of the locale loaders. */
#define GL_ERR_NOTINCOLL 1
#define GL_ERR_NULLARG 2
#define GL_ERR_GROUPS 4
#define GL_ERR_ORDER 5
#define GL_ERR_BADFILE 11
#define GL_ERR_CSDIFFER 12
#define GL_ERR_NOTLOADED_SRC 18
#define GL_ERR_LOADED_DST 19
#define GL_ERR_BADERA 49
#define GL_ERR_BADCALENDAR 50
#define GL_ERR_VERSION 51
#define GL_ERR_NOTSET 55
#define GL_ERR_NOCTYPE 57
#define GL_ERR_CATREFUSED 58

/* Class masks. */
#define GL_C_UPPER 0x1
#define GL_C_LOWER 0x2
#define GL_C_ALPHA 0x4
#define GL_C_DIGIT 0x8
#define GL_C_SPACE 0x10
#define GL_C_CNTRL 0x20
#define GL_C_PUNCT 0x40
#define GL_C_GRAPH 0x80
#define GL_C_PRINT 0x100
#define GL_C_XDIGIT 0x200
#define GL_C_BLANK 0x400
#define GL_C_ALNUM 0xc
#define GL_C_EXTRA(n) (0x800u << (n))

#define GL_CS_NAME_MAX 20
#define GL_LC_NAME_MAX 32
#define GL_UNSET_CONV 2147483647
#define GL_MAX_GROUPS 15
#define GL_MAX_LEVELS 8
#define GL_MAX_MONTHS 20

typedef struct GlLocale GlLocale;

typedef int (*GlCollFn)(GlLocale *loc, const unsigned char *a, const unsigned char *b);
typedef int (*GlCollLenFn)(GlLocale *loc, const unsigned char *a, int32_t la,
                           const unsigned char *b, int32_t lb);
typedef int32_t (*GlXfrmFn)(GlLocale *loc, unsigned char *dst, const unsigned char *src,
                            int32_t size);
typedef int32_t (*GlMbstowcsFn)(GlLocale *loc, gl_wchar_t *out, const unsigned char *s, int32_t n);
typedef int32_t (*GlMbfstowcfsFn)(GlLocale *loc, gl_wchar_t *out, const unsigned char *s,
                                  int32_t len, int32_t n);

typedef struct GlExtraClass {
    int32_t bit;
    char *name;
} GlExtraClass;

typedef struct GlCasePair {
    gl_wchar_t upper;
    gl_wchar_t lower;
} GlCasePair;

typedef struct GlCollExpansion {
    int32_t count; /* 0-15 */
    gl_wchar_t *chars;
} GlCollExpansion;

typedef struct GlCollElement {
    int32_t count;
    gl_wchar_t *chars;
    uint16_t index;
} GlCollElement;

typedef struct GlCollEquiv {
    unsigned char *member;
    unsigned char *repr;
} GlCollEquiv;

typedef struct GlGrouping {
    int32_t count;
    int32_t sizes[GL_MAX_GROUPS];
} GlGrouping;

/* A string of a category record with its wide form. */
typedef struct GlCatString {
    unsigned char *s;
    gl_wchar_t *w;
} GlCatString;

typedef struct GlNumericCat {
    GlCatString decimal_point;
    GlCatString thousands_sep;
    GlGrouping grouping;
    GlCatString positive_sign;
    GlCatString negative_sign;
} GlNumericCat;

typedef struct GlMonetaryCat {
    GlCatString int_curr_symbol;
    GlCatString currency_symbol;
    GlCatString mon_decimal_point;
    GlCatString mon_thousands_sep;
    GlGrouping mon_grouping;
    GlCatString positive_sign;
    GlCatString negative_sign;
    int32_t conv[8]; /* int_frac_digits ... n_sign_posn; GL_UNSET_CONV when unset */
} GlMonetaryCat;

typedef struct GlMessagesCat {
    GlCatString yesexpr;
    GlCatString noexpr;
    GlCatString yesstr;
    GlCatString nostr;
} GlMessagesCat;

typedef struct GlCatRecord {
    GlNumericCat num;
    GlMonetaryCat mon;
    GlMessagesCat msg;
} GlCatRecord;

/* The lconv record: text fields are a multibyte string and its wide form. */
typedef struct GlLconv {
    GlCatString decimal_point;
    GlCatString thousands_sep;
    char *grouping;
    GlCatString int_curr_symbol;
    GlCatString currency_symbol;
    GlCatString mon_decimal_point;
    GlCatString mon_thousands_sep;
    char *mon_grouping;
    GlCatString positive_sign;
    GlCatString negative_sign;
    GlCatString num_positive_sign;
    GlCatString num_negative_sign;
    signed char conv[8];
} GlLconv;

/* A trie node of the name caches. */
typedef struct GlWcNameNode {
    gl_wchar_t key;
    int32_t value;
    int32_t present;
    struct GlWcNameNode *child;
    struct GlWcNameNode *sibling;
} GlWcNameNode;

typedef struct GlMbNameNode {
    unsigned char key;
    int32_t value;
    int32_t present;
    struct GlMbNameNode *child;
    struct GlMbNameNode *sibling;
} GlMbNameNode;

typedef struct GlEra {
    int32_t direction; /* +1 or -1 */
    int32_t offset;
    int32_t start_day, start_month, start_year;
    int32_t end_day, end_month, end_year;
    int32_t open_end; /* 0, +1 ("+*") or -1 ("-*") */
    unsigned char *name;
    unsigned char *name2;
    unsigned char *format;
    gl_wchar_t *wformat;
} GlEra;

typedef struct GlNameList {
    unsigned char **s;
    gl_wchar_t **w;
    int32_t count;
} GlNameList;

enum { GL_TFMT_D, GL_TFMT_DT, GL_TFMT_T, GL_TFMT_T12, GL_TFMT_ERA_D, GL_TFMT_ERA_DT, GL_TFMT_ERA_T, GL_TFMT_N };

typedef struct GlTimeCat {
    int32_t calendar;
    unsigned char *abday[7];
    gl_wchar_t *wabday[7];
    unsigned char *day[7];
    gl_wchar_t *wday[7];
    GlNameList abmon;
    GlNameList mon;
    unsigned char *am;
    unsigned char *pm;
    gl_wchar_t *wam;
    gl_wchar_t *wpm;
    GlNameList alt_digits;
    GlWcNameNode *abday_cache, *day_cache, *abmon_cache, *mon_cache, *era_name2_cache,
        *era_name_cache, *alt_digits_cache, *ampm_cache;
    unsigned char *fmt[GL_TFMT_N]; /* %x %c %X %r %Ex %Ec %EX */
    gl_wchar_t *wfmt[GL_TFMT_N];
    unsigned char **era_strings;
    GlEra *eras;
    int32_t era_count;
    unsigned char *era_joined;
    gl_wchar_t *wera_joined;
    unsigned char *alt_joined;
    gl_wchar_t *walt_joined;
} GlTimeCat;

typedef struct GlCollCat {
    GlMulti *table;
    int32_t levels;
    int32_t highest;
    int32_t nexp;
    int32_t nelem;
    uint32_t max_weight;
    uint32_t level_flags[GL_MAX_LEVELS];
    uint16_t *weights[GL_MAX_LEVELS];
    GlCollExpansion *exps;
    GlCollElement *elems;
    int32_t code_value;
    GlCollExpansion **sb_exp[GL_MAX_LEVELS];
    int32_t *elem_start;
    int32_t kind; /* 0 none, 1 table-driven, 2 Thai, 3 Unicode library */
} GlCollCat;

struct GlLocale {
    int32_t err;
    GlCollFn coll;
    GlCollLenFn coll_len;
    GlXfrmFn xfrm;
    GlMbstowcsFn mbstowcs;
    GlMbfstowcfsFn mbfstowcfs;
    double case_factor;
    double coll_factor;
    unsigned char *sb_upper;
    unsigned char *sb_lower;
    uint16_t *sb_class;
    int32_t single_byte;
    int32_t code_value_coll;
    unsigned char **ignorable;
    GlCollEquiv *equiv;
    int32_t unicode_coll;
    GlMulti *class_table;
    int32_t nextra;
    GlExtraClass *extra;
    GlMulti *case_table;
    GlCasePair *pairs;
    int32_t npairs;
    GlCollCat coll_cat;
    GlCatRecord cat;
    GlTimeCat time;
    GlLconv lconv;
    char cs_name[GL_NCATS][GL_CS_NAME_MAX + 1];
    gl_wchar_t wcs_name[GL_NCATS][GL_CS_NAME_MAX + 1];
    char lc_name[GL_NCATS][GL_LC_NAME_MAX + 1];
    gl_wchar_t wlc_name[GL_NCATS][GL_LC_NAME_MAX + 1];
    void *glu_handle[GL_NCATS];
    int32_t glu_flag[GL_NCATS];
};

/* The two static failure locales. */
extern GlLocale gl_nomem_locale;
extern GlLocale gl_loadfail_locale;

/* Locale object files. */
int _gl_lc_load_whole(FILE *fp, GlLocale *loc);
int _gl_lc_load_category(GlLocale *loc, int cat, FILE *fp);
int _gl_lc_refresh(GlLocale *loc);
int _gl_lc_refresh_tables(GlLocale *loc);
void _gl_lc_widen_names(GlLocale *loc);
int _gl_read_gl_wchar(FILE *fp, gl_wchar_t *dst);
int32_t _gl_sl_wctomb(GlLocale *loc, unsigned char *buf, gl_wchar_t wc);
int _gl_read_ctype(FILE *fp, GlLocale *loc);
void _gl_free_ctype(GlLocale *loc);
/* Frees the three single-byte tables and clears their pointers. */
void _gl_free_sb_tables(GlLocale *loc);

/* Lines of at most 127 characters; 0, or -1 when the line has no newline in range. */
#define GL_LINE_MAX 128
int _gl_read_line(FILE *fp, char *buf, int size);

/* Numeric, monetary, messages. */
int _gl_read_cat_string(FILE *fp, unsigned char **dst, int32_t *cell);
int _gl_read_grouping(FILE *fp, GlGrouping *g, int32_t *cell);
int _gl_read_numeric(FILE *fp, GlCatRecord *cat, int32_t *cell);
int _gl_read_monetary(FILE *fp, GlCatRecord *cat, int32_t *cell);
int _gl_read_messages(FILE *fp, GlCatRecord *cat, int32_t *cell);
GlCatRecord *_gl_init_numeric(GlCatRecord *cat);
GlCatRecord *_gl_init_monetary(GlCatRecord *cat);
GlCatRecord *_gl_init_messages(GlCatRecord *cat);
void _gl_copy_numeric(GlCatRecord *dst, const GlCatRecord *src);
void _gl_copy_monetary(GlCatRecord *dst, const GlCatRecord *src);
void _gl_copy_messages(GlCatRecord *dst, const GlCatRecord *src);
int _gl_setup_common(GlLocale *loc);
int _gl_setup_numeric(GlLocale *loc);
int _gl_setup_monetary(GlLocale *loc);
int _gl_setup_messages(GlLocale *loc);
void _gl_free_numeric(GlLocale *loc);
void _gl_free_monetary(GlLocale *loc);
void _gl_free_messages(GlLocale *loc);
void _gl_lconv_fill_numeric(GlLocale *loc);
void _gl_lconv_fill_monetary(GlLocale *loc);
void _gl_lconv_free_numeric(GlLocale *loc);
void _gl_lconv_free_monetary(GlLocale *loc);
/* The wide form of a category string (null when it does not convert). */
gl_wchar_t *_gl_widen(GlLocale *loc, const unsigned char *s);

/* Time. */
int _gl_read_time(FILE *fp, GlTimeCat *t, int32_t *cell);
GlTimeCat *_gl_init_ltime(GlTimeCat *t);
int _gl_setup_time(GlLocale *loc);
void _gl_free_time(GlLocale *loc);
void _gl_free_eras(GlTimeCat *t);

/* Collation. */
int _gl_read_collate(FILE *fp, GlLocale *loc);
void _gl_free_collate(GlLocale *loc);

/* Name caches. */
int _gl_cache_wc_string(GlLocale *loc, GlWcNameNode **cache, const unsigned char *name, int32_t value);
int _gl_validate_wc_string(GlLocale *loc, const GlWcNameNode *cache, const gl_wchar_t *text,
                           int32_t *count, int32_t *value);
void _gl_free_wc_cache(GlLocale *loc, GlWcNameNode *cache);
int _gl_cache_mb_string(GlLocale *loc, GlMbNameNode **cache, const unsigned char *name, int32_t value);
int _gl_validate_mb_string(GlLocale *loc, const GlMbNameNode *cache, const unsigned char *text,
                           int32_t *count, int32_t *value);
void _gl_free_mb_cache(GlLocale *loc, GlMbNameNode *cache);

/* Creation, setting, copying and release. */
int gl_create_null_locale_4(GlLocale **out);
int gl_createlocale2_4(GlLocale **out, const char *dir);
int gl_createlocale_4(GlLocale **out);
char *gl_setlocale_4(GlLocale *loc, int cat, const char *spec);
int gl_lc_load(GlLocale **out, const char *spec, const char *option, const char *dir);
GlLocale *gl_lc_unload(GlLocale *loc);
GlLocale *gl_free_category(GlLocale *loc, int cat);
GlLocale *gl_make_null_category(GlLocale *loc, int cat);
int gl_copy_cat(GlLocale *dst, GlLocale *src, int cat);
void gl_free_nonshared_loc(GlLocale *loc);
int set_categories_glu(GlLocale *loc, int cat, const char *name);
void set_categories_glu_null(GlLocale *loc, int cat);
int gl_lc_fname2lc_pieces(void *err, const char *fname, char *lltt, char *cs, char *mod);
int gl_lc_pieces2lc_spec(void *err, const char *lltt, const char *cs, const char *mod, char *out);

#ifdef __cplusplus
}
#endif

#endif
