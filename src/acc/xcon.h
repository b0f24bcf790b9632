/*
 * xcon.h - execution contexts, the instruction loop and the engine's object set.
 *
 * Every running DIzidu call has an execution context (XCON). A call from C makes a
 * root context (Exec_crexcon) and runs its call instruction through Exec_fcall
 * (acc/call.h), which runs the callee's loop, exec_dispatch. Calls between DIzidu
 * functions run in that same loop: the loop takes a frame of its own for the callee
 * (the callee context, a copy of the caller's record with fields replaced, and what a
 * loop of its own would keep of the caller's run) and switches to it; at the callee's
 * FRET it ends the call and goes on in the caller. So C stack depth grows with nested
 * runs from C, not with DIzidu call depth; the loop's frames are kept for later calls
 * and limited in number (a deeper call fails as a runaway recursion). A failure unwinds
 * every frame of the loop as nested loops would: each level gives up what it holds and
 * writes its abort line, innermost first.
 *
 * Record XCON. Owner: the memory context its creator names (root contexts, freed by
 * Exec_freexcon or by closing that context), the C stack of Exec_fcall (the callee of a
 * call from C) or a frame of the loop (callees of calls between DIzidu functions).
 * Signature XCON_SIGNATURE ("XCON"), asserted by every accessor, cleared by
 * Exec_freexcon. Invariants: objset is exec_objset; a root context has stkbase -1,
 * codeseg null and caller null; a callee context's codeseg is its module's locked
 * instruction segment and pc points into it.
 *
 * Nested runs. DIzidu runs nested inside instructions: a C built-in, a module's
 * initialiser or a remote call served from a wait calls back into the interpreter
 * while the outer instruction still holds the temporary cells (dval.h), the scratch
 * cell exec_tmpdval and the current context. exec_dispatch saves all three on entry
 * and puts them back when it returns, so an outer handler finds them as it left them;
 * a call within the loop does the same for its caller.
 *
 * Tracing and profiling stay out of the fast path: the loop tests one flag (is an
 * instruction hook installed?) before and after each instruction and calls the hooks
 * only then; a call's after hook comes when the call has ended, in its caller. While
 * the flag is clear the loop takes the hottest short paths itself (every push form and
 * push runs, integer operations, jumps: exec_fast.h), and after one of them or a plain
 * return the next instruction needs only its bounds test: neither installs a hook nor
 * takes a temporary. Once a loop's body jumps back it runs on in its code's decoded
 * form (exec_decode.h) until an instruction leaves the common case, and so does a call
 * into code that calls have entered often, with the calls and returns within that code
 * made on the loop's frames (xcon_frames.h) as the loop makes them; the decoded form is
 * never used while a hook is installed.
 *
 * Process-wide state (main thread only), all here: exec_objset; the current context;
 * the first-context flag and the interpreter's own memory context; the hooks; the
 * loop's call frames (declared in xcon_frames.h for the decoded form).
 */
#ifndef QVD_ACC_XCON_H
#define QVD_ACC_XCON_H

#include <stdint.h>
#include <stdio.h>

#include "acc.obj/omgr.h"
#include "acc.obj/oseg.h"
#include "acc.obj/xstk.h"
#include "acc.tree/orec.h"
#include "acc/dval.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XCON_SIGNATURE 0x58434f4e /* "XCON" */
#define OBJSET_BAD ((Oset *)0)

/* One running call. Owner and invariants: see above. */
typedef struct XCON {
    Oset *objset;        /* always exec_objset */
    OBJID objid;         /* module whose code runs */
    Xstk *xstk;          /* value stack of the Interp_exec run, shared by its contexts */
    XSTKPTR stkbase;     /* first slot above the call's arguments; -1 in a root context */
    Oseg *codeseg;       /* locked instruction segment (9); null in a root context */
    Inst *pc;            /* current instruction */
    MTXID mtxid;         /* values the call creates; callee: MTXID_BAD until first needed */
    struct XCON *caller; /* null in a root context */
    int32_t signature;   /* XCON_SIGNATURE */
} XCON;

/* The engine's one object set; set once by main. */
int Exec_setobjset(Oset *objset);  /* asserts it was not set; 1 */
Oset *Exec_getobjset(void);        /* asserts it is set */
/* Forgets the object set (and the links cached into it for calls from C), so that the
 * next Exec_setobjset holds: for a process that runs one engine after another (each
 * test of a test program), never for the engine itself. */
void exec_forget_objset(void);

/* A root context in ctx: null after 4310. The first call also opens the interpreter's
 * own context and wires the current stack into the tracked-reference table. */
XCON *Exec_crexcon(MTXID ctx, OBJID objid, Xstk *xstk);
int Exec_freexcon(XCON *xcon); /* clears the signature, frees the record; 1 */

Xstk *Exec_getxstk(const XCON *xcon);
OBJID Exec_getobjid(const XCON *xcon);
Inst *Exec_getpc(const XCON *xcon);
int Exec_setpc(XCON *xcon, Inst *pc); /* 1 */
/* The call's memory context: a root context's is its creator's; a callee's is a
 * context of its own, opened here on first use and closed by Exec_fcall when the call
 * returns. MTXID_BAD after 4310. */
MTXID Exec_getmtxid(XCON *xcon);
/* Follows one reference cell (base type 18, not generic): RELP on the same stack,
 * SINX through the object manager, ABSP by address (0: null). Other cells: itself. */
Dval *Exec_deref(XCON *xcon, Dval *cell);
/* Pops n cells from the top (nothing for n <= 0): references leave the tracked table,
 * ABSP cells have their bodies freed. 1. */
int Exec_popargs(Xstk *xstk, int32_t n);

/* For C libraries of built-ins loaded at run time. */
const char *Exec_current_modfunc(void); /* always "" */
int Exec_get_line(void);                /* always 0 */

/* The running context, null between runs. */
XCON *Exec_current(void);

/* What a run of DIzidu code nested inside an instruction shares with that instruction:
 * the current context, the temporary cells and exec_tmpdval. Interp_exec saves it
 * before it starts and restores it on every way out, so a built-in may call back into
 * DIzidu any number of times while its instruction holds temporaries; exec_dispatch
 * does the same around each call's loop. */
typedef struct ExecRunState {
    XCON *current;
    DvalTmpState tmps;
    Dval tmpdval;
} ExecRunState;
void Exec_save_run(ExecRunState *state);
void Exec_restore_run(const ExecRunState *state);

/* The instruction loop: 1 when the call reached FRET (pc left on it), 0 after the
 * abort reports of a failed instruction and of every call of the loop it ended. Called
 * by Exec_fcall. */
int exec_dispatch(XCON *xcon);
/* The abort report of the instruction at pc: one line naming module, source file and
 * line, as message 4301 (severity message) or in the personal log. */
void exec_error(XCON *xcon);

/* Where abort reports go: the hook answers the personal log stream that replaces
 * standard error, or null while there is none (then the report is pushed as 4301).
 * Installed by the file built-ins; a null hook removes it. */
typedef FILE *(*ExecLogHook)(void);
void Exec_set_log_hook(ExecLogHook hook);
ExecLogHook Exec_get_log_hook(void); /* the hook installed, or null */

/* Instruction hooks of tracing and profiling: before runs ahead of each instruction's
 * handler, after behind it with the instruction that ran. Either may be null. With no
 * hooks installed (the usual case) the loop pays one test per instruction. */
typedef struct ExecInstHooks {
    void (*before)(XCON *xcon);
    void (*after)(XCON *xcon, const Inst *inst);
} ExecInstHooks;
void Exec_set_inst_hooks(const ExecInstHooks *hooks); /* copies; null removes them */
/* Whether instruction hooks are installed: short paths that take two instructions at
 * once do so only while none is. */
extern int exec_inst_hooks_flag; /* read it through Exec_inst_hooks_on */
static inline int Exec_inst_hooks_on(void) { return exec_inst_hooks_flag; }

#ifdef __cplusplus
}
#endif

#endif
