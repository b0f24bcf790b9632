/*
 * tcb.h - the database client's process-wide control blocks and error slots.
 *
 * Two blocks hold the client's state: the general control block `Gentcb` (error slots,
 * value-conversion caches, the message-file reader, the float format) and the
 * operating-system control block `Ostcb` (connection id, back-end descriptors, a scratch
 * buffer, copies of the character maps). Each is created by its accessor on first use
 * (`CheckGenInit`, `CheckOsInit`) from the C heap and is never freed: the globals
 * `gentcb` and `ostcb` are only ever set. A null answer of an accessor means out of
 * memory (the client's -406); the next call tries again.
 *
 * Also here: the allocation wrappers (meAlloc ...), the thread primitives (empty: the
 * client runs on the engine's one thread) and the flag setters of the connection code.
 *
 * Single-threaded; nothing here locks.
 */
#ifndef QVD_DBCLIENT_BASE_TCB_H
#define QVD_DBCLIENT_BASE_TCB_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TCB_NOMEM (-406)     /* the client's out-of-memory error */
#define TCB_MSGPATH 260      /* message-file names and paths in the reader state */
#define TCB_MSGBLOCK 80      /* index records read at once: 8 wide or narrow records */
#define TCB_MSGTEXT 160      /* text buffer of mmsgtext */

/* The general control block. Owner: the C heap, created by CheckGenInit, never freed.
 * The message-reader fields belong to the message-file module (rmsg.cpp); the date,
 * decimal, match and evaluator fields to the SQL value types. */
typedef struct Gentcb {
    void *curr_time;            /* current-time setting of the datetime code; null at creation */
    int today_word;             /* cleared when the date code drops its today override */
    int today_override;         /* DATE the date code takes as today */
    int dbtoday_date;           /* DBTODAY as computed when the date code starts */
    uint8_t date_cache[4];      /* last result of the date conversion */
    int toerrno;                /* last value-conversion error, 0 = none */
    char *dec_buf;              /* growable decimal-to-text buffer, kept for the process */
    int dec_bufsize;
    int16_t match_flag;         /* pattern matcher's flag */
    uint32_t flags;             /* 0x01-0x08 date code; 0x10 database version; 0x20/0x40
                                   USE_DTENV read / "1"; 0x100/0x80 TQZ_USE_PREC_16 read / "1" */
    int generr;                 /* general error word, 0 at creation */
    int glserror;               /* last locale-library error (-23101 ...), 0 = none */
    uint8_t cvq[8];             /* bytes of one converted character still to hand out (gcvgetc) */
    int cvq_pos;
    int cvq_count;
    char *prod_dir;             /* TESSARONDIR as first read by the message search (heap copy) */
    char msg_explicit[TCB_MSGPATH];  /* _setmsgfile's path; empty = choose by number */
    FILE *msg_stream;           /* stream of rseekmsg, closed by rmsg_init */
    int msg_fd;                 /* descriptor of the open message file, -1 = none */
    int msg_count;              /* index records of the open file */
    char msg_open[TCB_MSGPATH]; /* file name (without directory) of the open file; empty = none */
    char msg_path[TCB_MSGPATH]; /* result of the directory search (rmsgfname) */
    int msg_lastnum;            /* number whose text msg_text holds, 0 = none */
    int16_t msg_wide;           /* 1 for the wide index (magic 0xFE69) */
    int msg_perread;            /* index records read per step: the count, at most 8 */
    int16_t msg_recsize;        /* 8 narrow, 10 wide */
    uint8_t *msg_block;         /* 80-byte index block, malloc'd on first lookup */
    char *msg_text;             /* 160-byte text buffer of mmsgtext, malloc'd on first use */
    int float_type;             /* float form of the connection (network loads and stores) */
    int eval_mode;              /* expression evaluator's mode word */
} Gentcb;

/* The operating-system control block. Owner: the C heap, created by CheckOsInit, never
 * freed. The class table and maps are copies of _zqctype, _zq2lowmap, _zq2upmap made at
 * creation. */
typedef struct Ostcb {
    int read_failure;           /* set by the message-stream reader when a server read fails */
    int be_fd[2];               /* back-end pipe descriptors, -1 = none */
    int fork_flag;              /* the connection code's fork flag */
    int conn_id;                /* current connection id, -1 = none */
    int scratch_size;           /* size of scratch, 0 = none */
    char *scratch;              /* malloc'd scratch buffer (getosbuf) */
    uint8_t ctype[258];
    uint8_t lowmap[256];
    uint8_t upmap[256];
    uint32_t nls_flags;         /* 0x02 once the DBNLS locale is installed */
    int oserr;                  /* last OS-level error word, 0 = none */
} Ostcb;

struct GlsEnvLocale;

extern Gentcb *gentcb;
extern Ostcb *ostcb;
extern int16_t ansidb;                       /* the ANSI-mode-database flag */
extern struct GlsEnvLocale *glsenv_savearea; /* saved locale snapshot */

/* General control block. */
Gentcb *CheckGenInit(void);
Gentcb *gentcb_alloc(void);
Gentcb *genfill(Gentcb *block);
int get_toerrno(void);
int set_toerrno(int code);
int get_glserror(void);
int set_glserror(int code);
int getgenerr(void);
int gen_setansidb(int flag);
int gset_dbver(int value);
int gget_dbver(void);
int tqzGEN_setFloatType(int format);
int tqzGEN_getFloatType(void);
struct GlsEnvLocale *CheckSaveAreaInit(void);
int AllDestructor(int value);
int FreeAllTcbs(int value);

/* Operating-system control block. */
Ostcb *CheckOsInit(void);
Ostcb *ostcb_alloc(void);
Ostcb *osfill(Ostcb *block);
int getoserr(void);
int tqz_ossetconn(int id);
int tqz_osgetconn(int fallback);
int checkOsApi(void);
char *getosbuf(int n);
int ggetcwd(char *buffer);  /* buffer of at least 1026 bytes */

/* Allocation (the context word is not used) and the empty thread primitives. */
void *meAlloc(void *context, size_t n);
int meFree(void *context, void *block);
void *meRealloc(void *context, void *block, size_t n);
unsigned tqzOS_sleep(unsigned seconds);
int tqzOS_mutexInit(void *m);
int tqzOS_mutexDestroy(void *m);
int tqzOS_mutexLock(void *m);
int tqzOS_mutexTryLock(void *m);
int tqzOS_mutexUnLock(void *m);
int tqzOS_recursive_mutexInit(void *m);
int tqzOS_recursive_mutexDestroy(void *m);
int tqzOS_recursive_mutexLock(void *m);
int tqzOS_recursive_mutexUnLock(void *m);
int tqzOS_condInit(int *cond);
int tqzOS_condWait(void *cond, void *m);
int tqzOS_condSignal(void *cond);
int tqzOS_condDestroy(void *cond);

#ifdef __cplusplus
}
#endif

#endif
