/*
 * ccall.h - calls from DIzidu code into C: the CCALL and PCCALL instructions, the
 * conversions between value cells and C words, and the C libraries of built-ins added
 * at run time.
 *
 * A C-call instruction's operand is a C-function link (LT_CFUNC) that names a module
 * and a function through the calling module's symbols. Ccall_ccall resolves it once:
 * first among the libraries added at run time (liblist), then in the built-in tables in
 * their search order (ccall/ccall_tables.h); the link then keeps the caller for the
 * life of its module. Arguments are converted into C words (ccall_dval2arg), the row's
 * caller runs, and the result record becomes a cell in the calling context's memory
 * context (ccall_rv2dval), which replaces the arguments on the stack.
 *
 * Libraries added at run time. A C shared library registered with ccall_add_dynlib
 * becomes a built-in module named after its file (the name without directory, cut at
 * its first '.'); DIzidu calls its functions as "name:function". The library's ABI is
 * that of the built-in words: every function takes 0 to 10 pointer-sized integer words
 * (intptr_t) and returns one: integers as their 32-bit value, floats as the bit
 * pattern of the single-precision value in the low 32 bits, texts, byte-string bodies
 * and arrays as pointers in the C forms of the C-call type codes. Its results are
 * copied at once, so a library may answer static buffers. The engine exports its
 * functions (the engine program is linked with its symbols exported), so a library
 * calls back into the engine by name. A library is loaded at its first use, symbols
 * bound lazily, and never unloaded; at most CCALL_MAXLIBS are registered.
 *
 * A resolved C-function link holds its function in cfunc, the bound names (copies
 * kept for the process) in modname and funcname, and in seginx where the function came
 * from: 0 a table row's caller, 1 a library function (run through ccall_dynamic).
 *
 * Full trace lines of C calls belong to the tracing module and are not written here.
 *
 * Messages: 3900-3907 (ccall/ccall_tables.h). A refused call answers 0 without
 * touching the stack. Loader failures are written on standard error and let the name
 * fall through to the tables.
 *
 * Process-wide state (main thread only), all in ccall.cpp: liblist; the result cell of
 * ccall_rv2dval; the instruction's result type, the resolved library function and its
 * name, set just before a library call; trace_abort.
 */
#ifndef QVD_ACC_CCALL_H
#define QVD_ACC_CCALL_H

#include <stdint.h>

#include "acc.tree/orec.h"
#include "acc/dval.h"
#include "acc/xcon.h"
#include "ccall/ccall_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CCALL_MAXLIBS 100

/* Bit 7 of a C call's result type byte: an array whose elements have bits 0-6. */
#define CCALL_ARRAY_MODE 0x80

/* One library added at run time. Owner: liblist; name and path are copies in plain
 * allocation, never freed (libraries are never removed). */
typedef struct CCALL_LIB {
    char *name;   /* module name; null marks the first unused row */
    char *path;   /* as registered */
    int32_t loaded;
    void *handle; /* the dynamic loader's, from the first use */
} CCALL_LIB;

/* Set by a built-in that asks for the running program to stop: the interpreter fails
 * the C call that is running with the fatal 3906 and clears it. */
extern int trace_abort;

/* The handler of CCALL and PCCALL: 1 after stepping pc, 0 after the error. */
int exec_ccall(XCON *xcon);

/* Runs the C call at xcon->pc through its link. mname and fname name the target of an
 * unlinked link (a linked one needs neither): 1, or 0 after the error. */
int Ccall_ccall(XCON *xcon, Link *link, const char *mname, const char *fname);

/* Registers the C shared library at path: 1, or 0 when it cannot be opened for reading
 * ("Can't find <path>" on standard error) or liblist is full. A name already
 * registered is refused as well (the first row of a name is the one found). */
int ccall_add_dynlib(const char *path);
/* The first liblist row of that name, or null. */
CCALL_LIB *getlibentry(const char *name);
/* Forgets every library added, as exec_forget_objset forgets the object set: for a
 * process that runs one engine after another (each test of a test program), never for
 * the engine itself. A library already loaded stays mapped. */
void ccall_forget_dynlibs(void);
/* Whether module names a library added at run time (loading it on first use), and,
 * with fname, whether it has that function (stored into *func): 1, or 0. */
int ccall_is_dynamic(const char *module, const char *fname, void **func);
/* The caller of every run-time library function. */
int ccall_dynamic(CCALL_RET *ret, int32_t argc, const int32_t *argt, const intptr_t *argv);
/* 1 when the file at path is an ELF shared object (type ET_DYN), else 0. The kind of
 * a library given to the engine is found out from its header. */
int ccall_is_shared_object(const char *path);

/* Conversions. ccall_dval2arg: a cell into its code and word (texts, byte strings and
 * arrays for C made in ctx): 1, or 0 after a failed array conversion. ccall_rv2dval: a
 * result record into a cell (one static cell) for the result type rvbt, or null after
 * 3903/3904. ccall_array2dval: a null-terminated array of byte-string bodies into an
 * array cell of binaries in the record's context: 1, or 0. */
int ccall_dval2arg(MTXID ctx, Dval *cell, int32_t *code, intptr_t *word);
Dval *ccall_rv2dval(const CCALL_RET *ret, int rvbt);
int ccall_array2dval(const CCALL_RET *ret, const intptr_t *bodies, int ebt, int code, Dval *cell);

/* Adds a library given to the engine by path: an ELF shared object is registered with
 * ccall_add_dynlib, anything else is loaded as a DIzidu object library into objset.
 * 1, or 0. */
int Ccall_add_slib(Oset *objset, const char *path);

#ifdef __cplusplus
}
#endif

#endif
