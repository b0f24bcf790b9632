/*
 * crfc.h - the C-level remote-call client: C code calls an DIzidu function of another
 * process by name with plain C arguments and gets the result in a plain C variable.
 *
 *     char *text;
 *     Crfc_call_by_name(address, 12, &text, "serve", "echo", 12, "hello", 17, timeout);
 *
 * Type codes of arguments and results are base-type numbers: 1 integer, 2 boolean and
 * 10 time (an int), 11 float (a double, narrowed to single precision on the way),
 * 12 string (a text), 13 array (an element type, then a null-terminated C array),
 * 19 binary (a const Crfc_bytes *) and 17 (void), which ends the argument list or, as
 * a result type, asks for none. Arguments travel in the asc form; the reply is read in
 * it too, so binaries travel as hexadecimal text both ways, as peers that speak the asc
 * form (the router) read and write them. An engine reads its arguments and writes its
 * results in the nonasc form, which is the same text for every value but byte strings:
 * byte strings do not pass between this client and an engine.
 *
 * Memory: the call context (one process-wide context) is closed when the next call
 * begins: every text, array or byte string a call hands back lives until then. The
 * reply cell is process-wide too. Calls must not overlap (main thread only, no call
 * from inside the event loop's hooks during another).
 *
 * Crfc_init brings the remote-call layer up in a process that is not an engine (port 0,
 * blocking, 20 connections) with an exec hook that answers every request it is sent
 * with a failure reply, and makes crfc_mem_retry the process's out-of-memory hook.
 *
 * Failures answer 0: the transport's with its messages on the error stack; a reply of
 * another type than asked for, or one that does not decode, without a message; a type
 * code this client does not know pushes 3003.
 */
#ifndef QVD_CRFC_CRFC_H
#define QVD_CRFC_CRFC_H

#include <stdint.h>

#include "acc/dval.h"
#include "acc/rfcconn.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CRFC_T_INTEGER 1
#define CRFC_T_BOOLEAN 2
#define CRFC_T_TIME 10
#define CRFC_T_FLOAT 11
#define CRFC_T_STRING 12
#define CRFC_T_ARRAY 13
#define CRFC_T_VOID 17
#define CRFC_T_BINARY 19
#define CRFC_MAX_CONNS 20   /* connections of a plain client's layer */
#define CRFC_MSG_BADTYPE 3003
#define CRFC_MSG_NOT_ENGINE 6543
#define CRFC_MEM_RETRY_SECONDS 10
#define CRFC_MEM_GIVEUP_SECONDS 300

/* A byte string as C code hands it in and gets it back: bytes is a block of the call
 * context in results. */
typedef struct Crfc_bytes {
    int32_t length;
    const unsigned char *bytes;
} Crfc_bytes;

/* One argument node; every node lives in the call context. For arrays: elem_type is
 * the type of the first element (the prototype), elements are chained through next. */
typedef struct CXDR {
    int32_t type;
    int32_t ival;          /* 1, 2, 10 */
    double fval;           /* 11 */
    const char *sval;      /* 12: a copy in the call context */
    Crfc_bytes bval;       /* 19: bytes copied into the call context */
    int32_t elem_type;     /* 13 */
    int32_t count;         /* 13: elements after the prototype */
    struct CXDR *first;    /* 13: the elements, in order */
    struct CXDR *last;
    struct CXDR *next;     /* the next node of a list */
} CXDR;

/* The argument list: its nodes in order. */
typedef struct CXDR_ARGS {
    int32_t count;
    CXDR *first;
    CXDR *last;
} CXDR_ARGS;

int Crfc_init(void);                 /* 1 */
const char *Crfc_local_addr(void);   /* this process's remote-call address */
const char *Crfc_host_addr(void);    /* dotted text of this host's first address, or "" */
int Crfc_connect(const char *address, RFC_CALLBACK callback, void *data);
int Crfc_connected(const char *address);
int Crfc_close(const char *address);
int Crfc_close_all(void);            /* 1 */
int Crfc_poll(int timeout);          /* returns after the first pass that did something */
int crfc_get_Rfc_dump(void);
int crfc_set_Rfc_dump(int on);

/* (address, result type, [element type,] [result pointer,] module, function,
 *  arguments..., 17, time-out): 1 on success. time-out as Rfc_direct takes it:
 *  negative one-way, 0 without limit, else seconds. */
int Crfc_call_by_name(const char *address, int result_type, ...);

/* The node makers and the two halves of a call, for the router client and tests. */
CXDR *crfc_int2cxdr(MTXID ctx, int32_t value);
CXDR *crfc_bool2cxdr(MTXID ctx, int32_t value);
CXDR *crfc_time2cxdr(MTXID ctx, int32_t value);
CXDR *crfc_float2cxdr(MTXID ctx, double value);
CXDR *crfc_str2cxdr(MTXID ctx, const char *value);
CXDR *crfc_bytes2cxdr(MTXID ctx, const Crfc_bytes *value);
CXDR *crfc_create_cxdrarr(MTXID ctx, const CXDR *prototype);
CXDR *crfc_add2cxdrarr(MTXID ctx, CXDR *array, CXDR *element);
CXDR_ARGS *crfc_add2cxdrarg(MTXID ctx, CXDR_ARGS *list, CXDR *node);
/* The request body in ctx: head, then each argument in the asc form. result null for a
 * call without a result. 1, or 0 without memory. */
int crfc_c2rfc(MTXID ctx, char **body, int *length, const char *module, const char *function,
               const CXDR_ARGS *args, const CXDR *result);
/* Stores the decoded reply into *result by the result type (and element type for 13).
 * 1, or 0 when the reply is of another type or cannot be converted. */
int crfc_dval2rv(MTXID ctx, const Dval *reply, int result_type, int elem_type, void *result);

/* The plain client's hooks and the out-of-memory retry. */
int crfc_recv_rfcall(MTXID ctx, char *body, int body_length, char **reply, int *reply_length);
int crfc_do_callbacks(void);
int crfc_mem_retry(void);
/* The pause of the out-of-memory retry; tests replace it. Null restores sleep. */
typedef void (*CRFC_SLEEP_FUNC)(unsigned seconds);
void crfc_set_sleep_func(CRFC_SLEEP_FUNC fn);

#ifdef __cplusplus
}
#endif

#endif
