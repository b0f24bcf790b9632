/*
 * css.h - the communication support services: what the module chain (csschain.cpp),
 * the module configuration (csscfg.cpp) and the modules themselves rest on.
 *
 * A communication support module (CSM) is a shared library named in concsm.cfg that
 * exports "csm_init". A connection whose sqlhosts entry has a csm option runs every
 * message through one module instance held in a context between two fixed ends: the
 * head (network side) and the tail (application side). The modules are offered the
 * memory and buffer functions of `css_vect` and fill a function vector of their own.
 *
 * Containers (cssbase.cpp): a doubly linked list with iterators whose copies walk on
 * independently, a stack, the message buffer type, and the error reporting that fills a
 * caller's status record with a code and its parameter text (message texts in ccss.tem
 * for 14500-14700 and ccsm.tem for the modules' 5000-5800). Plain single-owner data: only
 * the chain's message steps lock (one mutex per context).
 *
 * Every function returns 0 (or a pointer) on success and -1 (or null) on failure; only
 * css_err and css_csm_err write a status record.
 */
#ifndef QVD_DBCLIENT_NET_CSS_H
#define QVD_DBCLIENT_NET_CSS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CSS_TEXTLEN 256

/* Error codes of the services (texts in ccss.tem). */
enum {
    CSSE_INTERNAL = -14500, CSSE_NOMEM = -14501, CSSE_NOCSM = -14502, CSSE_LOAD = -14503,
    CSSE_VERSION = -14504, CSSE_STATE = -14506, CSSE_DISCONNECTED = -14507,
    CSSE_APPACTIVE = -14509, CSSE_NOPRODUCER_IN = -14510, CSSE_NOINIT = -14511,
    CSSE_NOLIB = -14512, CSSE_NOTHINGSENT = -14513, CSSE_NONAME = -14551,
    CSSE_NODONE = -14562, CSSE_SEND = -14563, CSSE_NOSEND = -14564, CSSE_RECV = -14565,
    CSSE_NORECV = -14566, CSSE_DONE = -14567, CSSE_NOCONFIG = -14571,
    CSSE_NOIOVEC = -14572, CSSE_DIRECTION = -14573, CSSE_PARM = -14575,
    CSSE_NOCTX = -14576, CSSE_NOINST = -14577, CSSE_NOPRODUCER = -14578,
    CSSE_LOCK = -14579, CSSE_SYNTAX = -14581, CSSE_CFGMEM = -14501, CSSE_TWICE = -14582,
    CSSE_EMPTYDEF = -14583, CSSE_NOMODULE = -14584, CSSE_PARSE = -14585,
    CSSE_NAMELESS = -14586, CSSE_SELFREF = -14587, CSSE_HOLLOW = -14588,
    CSSE_OPEN = -14589
};

/* Module codes (texts in ccsm.tem): -5000 a code outside the module range. */
enum { CSME_GENERAL = -5000, CSME_FIRST = -5013, CSME_LAST = -5001, CSME_DISCONNECTED = -5008 };

/* ---- Lists and iterators ---------------------------------------------------------- */

typedef struct css_list_node_t {
    struct css_list_node_t *next;
    struct css_list_node_t *prev;
    void *item;
} css_list_node_t;

typedef struct css_list_t {
    css_list_node_t *first;
    css_list_node_t *last;
    uint32_t count;
} css_list_t;

enum { CSS_FORWARD = 1, CSS_BACKWARD = 2 };

/* A plain record: a copy continues on its own from the same position. */
typedef struct css_list_iter_t {
    css_list_t *list;
    css_list_node_t *curr;
    int32_t dir;
    int32_t started;
} css_list_iter_t;

typedef int (*css_match_fn)(const void *key, const void *item);
typedef int (*css_free_fn)(void *item);
typedef void *(*css_print_fn)(void *item);

css_list_t *css_list_new(void);
css_list_t *css_list_init(css_list_t *l);
int css_list_delete(css_list_t *l);
uint32_t css_list_len(const css_list_t *l);
void *css_list_get_first_item(const css_list_t *l);
void *css_list_get_last_item(const css_list_t *l);
css_list_t *css_list_insert_item(css_list_t *l, void *item);
void *css_list_find_item(css_list_t *l, css_match_fn match, const void *key);
css_list_t *css_list_delete_item(css_list_t *l, css_match_fn match, const void *key,
                                 css_free_fn free_item, int mode);
css_list_t *css_list_delete_items(css_list_t *l, css_free_fn free_item);
css_list_t *css_list_print(css_list_t *l, const char *title, css_print_fn print);
css_list_iter_t *css_list_iter_new(css_list_t *l, int dir);
int css_list_iter_delete(css_list_iter_t *it);
css_list_iter_t *css_list_iter_init(css_list_t *l, int dir, css_list_iter_t *it);
void *css_list_iter_next(css_list_iter_t *it);
void *css_list_iter_curr(const css_list_iter_t *it);
css_list_iter_t *css_list_iter_reverse(css_list_iter_t *it);
int css_list_iter_dir(const css_list_iter_t *it);
int css_list_iter_is_head(const css_list_iter_t *it);
int css_list_iter_is_tail(const css_list_iter_t *it);

/* ---- Stacks ----------------------------------------------------------------------- */

typedef struct css_stack_elem_t {
    struct css_stack_elem_t *next;
    void *data;
} css_stack_elem_t;

typedef struct css_stack_t {
    css_stack_elem_t *top;
    int32_t count;
} css_stack_t;

css_stack_t *css_stack_new(void);
css_stack_t *css_stack_init(css_stack_t *s);
int css_stack_delete(css_stack_t *s);
int css_stack_push(css_stack_t *s, void *data);
void *css_stack_pop(css_stack_t *s);
void *css_stack_top(const css_stack_t *s);
void css_stack_dismantle(css_stack_t *s, void (*fn)(void *data));

/* ---- Buffers, status records, the service vector ----------------------------------- */

/* A message buffer; the first two words match those of an rscbufctl. A length of 0
 * means the buffer owns no storage. */
typedef struct csm_buffer_t {
    uint8_t *data;
    int32_t len;
} csm_buffer_t;

/* The caller's status record. */
typedef struct css_status_t {
    int32_t status;     /* 0 complete, 1 a piece delivered and more follow, 2 more input */
    int32_t code;       /* -14500..-14589, or a module code -5000..-5013 */
    int32_t modcode;    /* the module's own code, unmapped */
    int32_t code2;      /* a further code (a system error) */
    char text[CSS_TEXTLEN];
} css_status_t;

/* The status record a module fills on every call. */
typedef struct csm_status_t {
    int32_t next_state; /* 1-5 */
    int32_t code;
    int32_t code2;
    char text[CSS_TEXTLEN];
} csm_status_t;

typedef struct css_service_methods_t {
    void *(*malloc_fn)(size_t size);
    int (*free_fn)(void *p);
    void *(*realloc_fn)(void *p, size_t size);
    void *(*surrender)(void *arg);
} css_service_methods_t;

typedef struct csm_buffer_methods_t {
    csm_buffer_t *(*buffer_new)(void);
    csm_buffer_t *(*buffer_new_alloc)(int32_t size);
    csm_buffer_t *(*buffer_alloc)(csm_buffer_t *b, int32_t size);
    csm_buffer_t *(*buffer_init)(csm_buffer_t *b);
    void (*buffer_free)(csm_buffer_t *b);
    void (*buffer_delete)(csm_buffer_t *b);
} csm_buffer_methods_t;

typedef struct css_vect_t {
    int32_t version;   /* 1 */
    const css_service_methods_t *services;
    const csm_buffer_methods_t *buffers;
} css_vect_t;

extern const css_vect_t css_vect;

void *css_malloc(size_t size);
int css_free(void *p);
void *css_realloc(void *p, size_t size);
void *css_clnt_malloc(size_t size);
int css_clnt_free(void *p);
void *css_clnt_realloc(void *p, size_t size);
void *css_surrender(void *arg);

csm_buffer_t *csm_buffer_new(void);
csm_buffer_t *csm_buffer_init(csm_buffer_t *b);
csm_buffer_t *csm_buffer_alloc(csm_buffer_t *b, int32_t size);
csm_buffer_t *csm_buffer_new_alloc(int32_t size);
void csm_buffer_free(csm_buffer_t *b);
void csm_buffer_delete(csm_buffer_t *b);
const css_vect_t *css_func_vec_get(void);

/* Fills st for code with the code's parameter text (see cssbase.cpp); -1. */
int css_err(css_status_t *st, int code, ...);
/* Copies a module's status into st (codes outside -5013..-5001 become -5000); -1. */
int css_csm_err(css_status_t *st, const csm_status_t *ms);

/* ---- The module's function vector and entry point ---------------------------------- */

#define CSM_VERSION 3

/* Next states a module reports (see csschain.cpp). */
enum { CSM_DONE = 1, CSM_MORE = 2, CSM_EXCHANGE = 3, CSM_SENDAGAIN = 4, CSM_NEEDINPUT = 5 };

/* Module flags: bit 0 outgoing messages processed, bit 1 incoming. */
#define CSM_FLAG_OUT 0x1u
#define CSM_FLAG_IN 0x2u
#define CSM_FLAG_MODULE 0x30000u

typedef struct csm_func_vec_t {
    int32_t version;
    int (*terminate)(void **gctx, csm_status_t *st);
    int (*flags)(void *mctx, uint32_t *flags, csm_status_t *st);
    int (*connect)(void **mctx, void *gctx, void *conninfo, csm_buffer_t *in,
                   csm_buffer_t **slot, int32_t arg, const char *parm, csm_status_t *st);
    int (*accept)(void **mctx, void *gctx, void *conninfo, csm_buffer_t *in,
                  csm_buffer_t **slot, const char *parm, csm_status_t *st);
    int (*output)(void *mctx, csm_buffer_t *in, csm_buffer_t **slot, csm_status_t *st);
    int (*input)(void *mctx, csm_buffer_t *in, csm_buffer_t **slot, csm_status_t *st);
    int (*release)(void **mctx, csm_buffer_t *in, csm_buffer_t **slot, csm_status_t *st);
    int (*abort)(void **mctx, void *abortinfo, csm_status_t *st);
    int (*return_buffer)(void *mctx, csm_buffer_t *b, csm_status_t *st);
} csm_func_vec_t;

/* "csm_init": global context out, the services, the vector to fill, the global options
 * of concsm.cfg, the module flags, the status. */
typedef int (*csm_init_fn)(void **gctx, const css_vect_t *services, csm_func_vec_t *fv,
                           const char *gopts, uint32_t *modflags, csm_status_t *st);

/* 0 when the vector's version word is CSM_VERSION, else -1. */
int css_is_correct_csm_version(const csm_func_vec_t *fv);

/* ---- The configuration (csscfg.cpp) ------------------------------------------------ */

typedef struct csm_descr_t {
    char *name;
    int32_t load_state;      /* 0 not loaded, 1 loaded, 2 loading failed */
    int32_t err;             /* the error of the failed load, reported again */
    uint32_t modflags;
    char *libpath;
    char *gopts;
    char *copts;
    css_list_t *refs;        /* members of a group: one-word records -> descriptors */
    csm_init_fn entry;
    csm_func_vec_t *fv;
    void *gctx;
    char errtext[CSS_TEXTLEN];  /* the text of that error */
} csm_descr_t;

#define CSS_TOKMAX 1024
#define CSS_IDMAX 31

typedef struct css_lex_t {
    char text[CSS_TOKMAX + 1];
    int32_t len;
    int32_t kind;            /* 0 none, 1 identifier, 2 quoted string */
    int32_t term;            /* the character the scan stopped at, 0 at the end */
} css_lex_t;

typedef struct cssio_t {
    int (*open)(void **handle, const char *path);
    int (*read_line)(void *handle, char *buf, int size);
    int (*close)(void **handle);
} cssio_t;

typedef struct css_ctx_t css_ctx_t;
typedef struct css_csm_data_t css_csm_data_t;

/* Reads, checks and keeps the file at path in *slot (left as it was on failure). */
int css_init(css_list_t **slot, const char *path, css_status_t *st);
/* Reads the configuration from text (lines separated by newlines) into *slot: what
 * css_init does after the file is open. */
int css_init_text(css_list_t **slot, const char *text, size_t len, css_status_t *st);
int css_terminate(css_list_t **slot, css_status_t *st);
csm_descr_t *css_find_csm_descr(css_list_t *l, const char *name);
int css_load_csm(css_ctx_t *ctx, csm_descr_t *d, css_list_t *insts, const char **cursor,
                 css_status_t *st);
int css_get_csm_name(char **name, const char **cursor);
int css_get_csm_parm(char **parm, const char **cursor);

/* One unit of the scanner over *cursor: the token's length, 0 for none, or -1. */
int lex_get_unit(css_lex_t *lx, const char **cursor);
/* The library path for this caller out of a library option (key=path,... lists). */
char *get_csm_libname(const char *option, const char *key);
/* Parses one configuration line into list: 0 or -1 .. -5 (see csscfg.cpp). */
int csm_descr_parse(css_list_t *list, const char *line, const char *callerid);
/* The caller id that picks the library key: "pelorvane" (client) unless set. */
void css_set_callerid(const char *id);
/* 1 when this process may load the library at path: always, unless it runs set-id,
 * where only absolute paths of root-owned regular files that group and others cannot
 * write qualify. */
int css_library_allowed(const char *path);

/* ---- The chain (csschain.cpp) ------------------------------------------------------- */

typedef struct css_iovec_t {
    void *user;
    int (*done)(void *user, csm_buffer_t *b);
    int (*recv)(void *user, csm_buffer_t **slot);
    int (*send)(void *user, csm_buffer_t *b);
} css_iovec_t;

typedef struct css_csm_state_t {
    int32_t call;
    int32_t empty;
    int32_t retained;
    int32_t enabled;
    csm_buffer_t *input;
    csm_buffer_t *buffer;
    css_csm_data_t *producer;
    int32_t disabled_dir;    /* the walk direction whose instances this one disabled */
} css_csm_state_t;

struct css_csm_data_t {
    csm_descr_t *descr;
    void *mctx;
    uint32_t flags;
    char *parm;
    int32_t end;             /* 0 module, 1 head, 2 tail */
    int32_t status;          /* 0 new, 1 active, 2 suspended, 3 released */
    csm_status_t st;
    css_stack_t *states;
    int32_t depth;
    css_ctx_t *ctx;
};

struct css_ctx_t {
    css_list_t *descrs;
    css_list_t *insts;
    css_csm_data_t *head;
    css_csm_data_t *tail;
    css_csm_data_t *in_target;
    css_csm_data_t *out_target;
    css_iovec_t *iov;
    int32_t in_state;
    int32_t out_state;
    int32_t mode;            /* 0 connecting, 1 accepting */
    void *lock;
    /* The producers of the buffers last delivered to the caller, kept apart from the
     * ends' records (which the next message in the other direction reuses) so that a
     * buffer handed back later still reaches the module that made it. */
    css_csm_data_t *in_producer;
    css_csm_data_t *out_producer;
};

css_csm_data_t *css_csm_data_new(csm_descr_t *d, css_ctx_t *ctx);
int css_csm_data_delete(css_csm_data_t *c);

/* The adaptor handle's first word receives the context. */
int css_create_context(void **handle, css_list_t *descrs, css_iovec_t *iov, void *conninfo,
                       const char *options, int32_t arg, uint32_t *flags, css_status_t *st);
int css_accept_context(void **handle, css_list_t *descrs, css_iovec_t *iov, void *conninfo,
                       const char *options, uint32_t *flags, css_status_t *st);
int css_process_out_message(css_ctx_t *ctx, csm_buffer_t *in, csm_buffer_t **out,
                            css_status_t *st);
int css_process_in_message(css_ctx_t *ctx, csm_buffer_t *in, csm_buffer_t **out,
                           css_status_t *st);
int css_buffer_done(css_ctx_t *ctx, csm_buffer_t *b, int dir, css_status_t *st);
int css_release_context(void **handle, css_status_t *st);
int css_abort_context(void **handle, void *abortinfo, css_status_t *st);

#ifdef __cplusplus
}
#endif

#endif
