/*
 * interp.h - running DIzidu functions from C.
 *
 * Interp_exec is the one way from C into DIzidu code: it builds a value stack and a
 * root execution context in a working context of its own, links the module and
 * function named (the link is cached per "module:function"), optionally converts the
 * arguments to the function's declared formals, and runs a synthetic call instruction
 * through Exec_fcall. Interp_execv is the variable-argument form most C callers use.
 * A module's initialiser "__INIT__" runs once per process, before the first call into
 * the module or the first use of its data (Interp_initmod).
 *
 * Results: the result cell of Interp_exec receives the function's value in the
 * caller's context: cells the callee made are moved there, arguments and references
 * are copied. Interp_execv hands scalars, texts and C arrays back through a result
 * pointer, texts and arrays made in the caller's context.
 *
 * Memory: a call owns one working context from start to end, under nobody; closing it
 * frees the stack, the root context and every value of the call that was not moved
 * out. ACCARGS lists own a context attached below the creator's, so closing the
 * creator's context frees them. The link cache and its links live in a context of
 * their own for the process.
 *
 * Messages (severity 2): 3001 unknown module, 3002 missing arguments, 3003 an argument
 * cannot be converted, 3004 extra arguments, 3005 out of memory. Linking reports 4304
 * and 4305; a failing instruction its own message and one abort line per call level.
 *
 * Process-wide state: the link cache, the call sequence number and the text buffers of
 * Interp_call_by_name2 and interp_call_by_name_local. Main thread only.
 */
#ifndef QVD_ACC_INTERP_H
#define QVD_ACC_INTERP_H

#include <stdint.h>

#include "acc.obj/omgr.h"
#include "acc/dval.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INTERP_MAXARGS 20
#define INIT_FUNC_NAME "__INIT__"

/* An argument list. Owned by its own context mtxid (a child of the creator's), which
 * holds the record and the bodies of the strings and arrays appended by text or C
 * array. Cells are stored by value; a cell appended with Interp_dvalarg keeps its body
 * where its maker put it. Invariant: 0 <= nargs <= INTERP_MAXARGS. No signature word:
 * the record never leaves C code. */
typedef struct ACCARGS {
    MTXID mtxid;
    int32_t nargs;
    Dval args[INTERP_MAXARGS];
} ACCARGS;

ACCARGS *Interp_makeargs(MTXID parent); /* null after 3005 */
int Interp_freeargs(ACCARGS *args);     /* the answer of Mtx_close */
MTXID interp_argsmtxid(const ACCARGS *args);
/* Appending: 1, or 0 when the list is full (a 21st argument) or a body cannot be made. */
int Interp_dvalarg(ACCARGS *args, const Dval *cell);
int Interp_intarg(ACCARGS *args, int32_t value, int bt); /* bt 1-10 or 17, asserted */
int Interp_genarg(ACCARGS *args, int32_t value, int bt); /* the same, marked generic */
int Interp_fltarg(ACCARGS *args, double value);
int Interp_strarg(ACCARGS *args, const char *text);
int Interp_intaryarg(ACCARGS *args, const int32_t *values, int bt); /* ends at a 0 value */
int Interp_fltaryarg(ACCARGS *args, const float *values);         /* ends at 0.0 */
int Interp_straryarg(ACCARGS *args, const char *const *texts);    /* null-terminated */
int Interp_arrayargs(ACCARGS *args, Dval *array);                 /* each element in order */

/* What Interp_exec does with the arguments before the call: nothing, check their
 * number and convert those of another type than their formal's, or check their number
 * and refuse those of another type (3003), as for cells from outside the process. */
enum { INTERP_ARGS_ASIS = 0, INTERP_ARGS_CONVERT = 1, INTERP_ARGS_CHECK = 2 };

/* Runs mname:fname (objid -1: found by mname, which is then required). convert is one
 * of INTERP_ARGS_*. result null: the call is a PFCALL and nothing is handed back. 1, or
 * 0 on failure (the caller's context and argument list untouched). */
int Interp_exec(MTXID ctx, Oset *oset, OBJID objid, const char *mname, const char *fname,
                ACCARGS *args, int convert, Dval *result);
/* ctx, result base type, [element base type when 13], [result pointer unless 17],
 * module, function, then pairs (base type, value) ended by BT_VOID: 1-10 an int, 11 a
 * double, 12 a text, 13 an element base type and a C array, 15 a Dval pointer. */
int Interp_execv(MTXID ctx, int rbt, ...);
int Interp_initmod(Oset *oset, OBJID objid, const char *mname);
int Interp_get_seq(void);
/* Hands a result cell to C (see Interp_execv); 0 without a message when the cell's base
 * type is not rbt. */
int interp_dval2rv(MTXID ctx, const Dval *cell, int rbt, int ebt, void *out);
void Interp_remlinks(const char *mname);
/* Forgets every link cached for calls from C: the object set they lead into is gone. */
void Interp_forget_links(void);

/* Calls module:function of the engine at an address by remote call with two cells
 * (either may be null: left out): one-way, nothing awaited; _sync awaits the reply and
 * does not use it. 1, or 0 when the call could not be made (the reason on the stack). */
int Interp_call_by_name(const char *address, const char *mname, const char *fname, Dval *v1, Dval *v2);
int Interp_call_by_name_sync(const char *address, const char *mname, const char *fname, Dval *v1, Dval *v2);
/* Calls module:function with the elements of a generic array as arguments and answers
 * the result as text in a buffer valid until the next call: with wait 0 and an empty
 * address or this engine's own, the local call below (asc form); else a remote call
 * whose wait goes to Rfc_direct (the reply's nonasc form). Null when the call failed or
 * an awaited reply came back empty (4306); the reason is on the stack. */
const char *Interp_call_by_name2(const char *address, const char *mname, const char *fname, Dval *args, int wait);

/* Runs module:function here with the elements of a generic array as arguments
 * (conversion on) and answers the result's asc text, the empty text for none, in a
 * buffer valid until the next call; null on failure. */
const char *interp_call_by_name_local(const char *mname, const char *fname, Dval *args);

#ifdef __cplusplus
}
#endif

#endif
