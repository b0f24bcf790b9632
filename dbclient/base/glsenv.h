/*
 * glsenv.h - locale environments of the database client.
 *
 * A locale environment (`GlsEnv`) holds the client locale, the database locale, the
 * code-set converters between client and database and between client and operating
 * system, the NLS mode, the date formats and saved copies of the fifteen locale-related
 * variables. One is current at a time (`CheckGlsEnv`); the built-in `gls_env` is current
 * until the connection code selects another. Created environments live in one heap block
 * with their list node and are released by FreeAllGlsEnv; saved variables are heap
 * copies owned by the environment's state.
 *
 * Single-threaded: the current environment and the list are process-wide.
 */
#ifndef QVD_DBCLIENT_BASE_GLSENV_H
#define QVD_DBCLIENT_BASE_GLSENV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GlLocale GlLocale;
typedef struct GlConv GlConv;

#define GLSENV_NVARS 15   /* saved variables */
#define GLSENV_NCATS 6    /* locale categories */
#define GLSENV_CATNAME 37 /* category locale name: 36 characters and a NUL */
#define GLSENV_DTFIELDS 11

/* Indices of the saved variables (bit 1 << index in the defaulted mask). */
enum {
    GLSV_CLIENT_LOCALE, GLSV_DB_LOCALE, GLSV_DBNLS, GLSV_DBLANG, GLSV_LANG, GLSV_LC_CTYPE,
    GLSV_LC_COLLATE, GLSV_LC_NUMERIC, GLSV_LC_MONETARY, GLSV_LC_TIME, GLSV_DBTIME,
    GLSV_DBMONEY, GLSV_DBDATE, GLSV_GL_DATE, GLSV_GL_DATETIME
};

/* One set of lower-cased names (months or eras) in one heap block: count, link, the
 * name pointers and the names themselves. */
typedef struct GlsNameSet {
    int count;
    struct GlsNameSet *next;
    char **names;
} GlsNameSet;

/* The state of one environment. Owner: the environment (heap, or static for gls_env). */
typedef struct GlsEnvState {
    int16_t kind;               /* 1 = client environment, the only kind initialised */
    GlLocale *os_locale;        /* locale of file names and contents: the client locale */
    GlLocale *saved_client;     /* put aside by restorelang */
    GlLocale *db_locale;        /* database locale, or the client locale itself */
    GlConv *cv_client2db;       /* converters, null = none needed */
    GlConv *cv_db2client;
    GlConv *cv_client2os;
    GlConv *cv_os2client;
    GlConv *cv_saved_os[2];
    int16_t kinds;              /* bit set of the kinds initialised */
    int initialising;           /* 1 while initgls runs */
    /* date formats (dtfmt.cpp) */
    char *date_fmt;             /* heap format in the locale library's date language */
    int fmt_set;
    int field_order[3];         /* 1 day, 2 month, 3 year, 0 none */
    int era_kind;               /* 0 none, 1 N/J, 2 C, 3 E/G */
    int order_known;
    GlsNameSet *abmon, *mon, *era1, *era2;
    int gregorian;
    int nls_mode;               /* DBNLSset: 0 off, 1, 2 */
    int16_t flags;
    char cat_names[GLSENV_NCATS][GLSENV_CATNAME];
    int cat_sources[GLSENV_NCATS]; /* 1 locale file of the library, 0 operating system */
    uint8_t money_state;          /* money state: 0 not set up, 1 from DBMONEY, 2 from the locale */
    char front_symbol[65];      /* money text before and after an amount (SQL value types) */
    char back_symbol[65];
    void *lconv;                /* numeric and monetary conventions (SQL value types) */
    void *net_lconv;            /* fixed conventions of the network form */
    uint32_t defaulted;         /* bit n: saved variable n took a default */
    char *vars[GLSENV_NVARS];   /* heap copies or null */
} GlsEnvState;

typedef struct GlsEnv {
    GlLocale *client_locale;    /* null until initialised */
    GlsEnvState *state;
    char *dt_fmts[GLSENV_DTFIELDS][GLSENV_DTFIELDS]; /* DATETIME formats [start][end] */
} GlsEnv;

/* A snapshot of the fifteen variables (pointers, not copies). */
typedef struct GlsEnvLocale {
    int use_savearea;
    int spare[5];
    const char *vars[GLSENV_NVARS];
} GlsEnvLocale;

typedef struct GlsEnvNode {
    struct GlsEnvNode *next;
    GlsEnv *env;
} GlsEnvNode;

extern GlsEnv gls_env;
extern GlsEnvState new_gls_env;
extern GlsEnvNode defGlsEnv;
extern GlsEnvNode *GlsEnv_List;
extern GlsEnv *gls_env_global;
extern int glsenv_count;
extern int _8bitfsys;
extern int temperr;
extern const char *const cat_names[GLSENV_NCATS];
extern const int glsenv_rows[GLSENV_NVARS];  /* environment rows of the saved variables */
extern const char *const glsenv_names[GLSENV_NVARS];

/* Current environment. */
GlsEnv *CheckGlsEnv(void);
GlsEnv *SetGlsEnv(GlsEnv *env);
GlsEnv *tqz_get_glsenv_thread(void);
GlLocale *tqz_get_gl_locale_thread(void);

/* Initialisation. */
int chkglsinit(void);
int initgls(int kind);
int thr_initgls(int kind);
int tqz_gl_init(void);
int getiniterr(void);

/* Environments. */
GlsEnvLocale *CreateGlsEnvLocale(void);
int CheckExistingGlsEnv(GlsEnvLocale *snapshot, GlsEnv **out);
int CreateGlsEnv(GlsEnvLocale *snapshot, GlsEnv **out, int initialise);
int InitGlsEnv(GlsEnv *env);
int CompareLocale(GlsEnv *env, GlsEnvLocale *snapshot);
int CompareLocaleField(const char *saved, int defaulted, const char *value);
int freegls(int any);
int FreeAllGlsEnv(void);

int setup_glext_funcs(int kind);
int initcscdesc(const char *d, const char *c, const char *c2, const char *o);

/* Locale names. */
int get_locale(GlLocale **out, const char *name, int *sources);
char *togensp(const char *name, char *out);
/* A locale name from a locale file name into out (GLSENV_CATNAME bytes): with flag 1
 * rebuilt from the file name's pieces ("en_us/0333.lco" gives "en_US.819"), with flag
 * 0 the part after the first "/". 0, or -1 when the name has no such part. */
int chglcfile2sp(const char *fname, char *out, int flag);
/* A composite locale name into out (GLSENV_COMPOSITE_MAX bytes): GL_CTYPE and GL_COLLATE
 * from the two locales given (null: the client locale's own; the client locale's
 * always when the environment's flag 0x02 is set), the other four categories the
 * general form of the ctype locale. flag, a and b are kept for callers and not read.
 * 0, or -1 when a name is missing or too long. */
int mklocspec(const char *ctype, const char *collate, char *out, int flag, int a, int b);
#define GLSENV_COMPOSITE_MAX 384

/* Put a saved client locale and operating-system converters back in place and set up
 * money and the normaliser again. The replaced ones stay with whoever made them. */
int restoreploc(void);
int restorelang(int nls_mode, GlLocale *client, GlLocale *saved, GlConv *client2os, GlConv *os2client,
                GlConv *saved_client2os, GlConv *saved_os2client);

#ifdef __cplusplus
}
#endif

#endif
