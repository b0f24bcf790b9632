/*
 * call.h - calls between DIzidu functions and the linking of calls and data references
 * to other modules.
 *
 * Exec_fcall carries out one call in full: a callee context on its own C stack frame
 * (a copy of the caller's with mtxid MTXID_BAD and caller set), the callee's first
 * instruction found from the call's operand (a REL operand counts instructions within
 * the module; a SEG operand names a function link, linked on first use, or is itself
 * the start index), the instruction loop, the result taken from the FRET operand, the
 * callee's cells dropped, the arguments popped (not for a root caller, whose arguments
 * belong to the C code that made them) and the result pushed (FCALL only).
 *
 * The frame on the value stack, positions growing upwards: the caller's cells, the
 * call's oparg arguments (the first lowest), then from stkbase up the callee's own.
 *
 * Results: a plain value is copied; a callee's own cell with a body is moved into the
 * caller's context, an argument copied there; anything else (module data, an address,
 * a slot of an outer frame) comes back as a reference cell. A FRET without a value
 * gives the void cell marked generic.
 *
 * A failure anywhere in the callee has been reported with its abort line; Exec_fcall
 * answers 0 and every level above adds the abort line of its own call instruction.
 * Calls between DIzidu functions take the same steps inside their caller's loop
 * (exec_call_begin, exec_call_end, exec_call_release below; xcon.h).
 *
 * Linking: a link names its target by the module symbol and the function or data
 * symbol of the calling module; resolving one runs the target module's initialiser
 * once first (Interp_initmod). A function link to a missing "__INIT__" stays unlinked
 * and counts as success. Messages: 4304 unknown module, 4305 unknown function (also
 * "(unknown)" for a link that has no start).
 *
 * No state of its own: callee contexts live for one call, links in their modules.
 */
#ifndef QVD_ACC_CALL_H
#define QVD_ACC_CALL_H

#include <stdint.h>

#include "acc.obj/omgr.h"
#include "acc.tree/orec.h"
#include "acc/dval.h"
#include "acc/exec.h"
#include "acc/trace.h"
#include "acc/xcon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the call instruction at caller->pc. check 1 (calls from C) reports arguments
 * the callee changed on standard error; the call still succeeds. 1, or 0. */
int Exec_fcall(XCON *caller, int check);

/* One call between DIzidu functions in its two halves, for the instruction loop, which
 * runs a callee in the same loop as its caller (xcon.h): exec_call_begin sets up the
 * callee context from the call instruction at caller->pc (its first instruction found,
 * the call trace begun); after the callee's loop reached FRET, exec_call_end takes the
 * result, drops the callee's cells, pops the arguments, pushes the result and steps the
 * caller on; after a failure in the callee, exec_call_release gives up what the callee
 * holds. Exec_fcall is the three around a loop of its own. The record lives as long as
 * the call, at a fixed address (callee contexts point at their callers). */
#define EXEC_CALL_MAXCHECK 20 /* arguments compared after a call from C */
typedef struct ExecCall {
    XCON callee;
    ExecCallTrace ct;
    int32_t n;        /* arguments */
    int32_t firstarg; /* stack slot of the first argument */
    int32_t nsaved;   /* arguments kept in saved for the check */
    int opcode;       /* FCALL or PFCALL */
    int check;
    int locked;       /* the callee's code segment is locked */
    int plain_end;    /* set by the beginning: an FCALL in a call's frame, no trace line
                         begun, no argument kept for the check (exec_call_end_plain) */
    Dval *saved;      /* with check: room for EXEC_CALL_MAXCHECK cells */
} ExecCall;
/* 1, or 0 after the error (nothing is then held). saved is null without check. */
int exec_call_begin(XCON *caller, ExecCall *call, int check, Dval *saved);
/* 1, or 0 after the error; either way what the callee held is given up. */
int exec_call_end(XCON *caller, ExecCall *call);
/* exec_call_end once exec_call_end_plain below has answered 0. */
int exec_call_end_general(XCON *caller, ExecCall *call);
void exec_call_release(ExecCall *call);
/* The two halves in their common case, for the loop to take without a call; each
 * answers 0, with nothing changed, where the full half must do the work.
 * exec_call_begin_relative: a call within the module (a REL operand) whose start lies
 * in the caller's code, no argument check, no trace to decide. exec_call_end_plain: an
 * FCALL in a call's frame, no trace line, no argument check; the FRET's value on top
 * or in a frame slot, named without address-mode flags, initialised and not a
 * reference; no reference and no body among the callee's cells from the first
 * argument up; the stack cut to the first argument and the value pushed, the caller
 * stepped on, what the callee holds given up. */
static inline int exec_call_begin_relative(XCON *caller, ExecCall *c)
{
    const Inst *call = caller->pc;
    const Oseg *code = caller->codeseg;
    if (INST_ADM_TYPE(call->admode) != AMT_RELATIVE || code == 0 || Exec_trace_calls_wanted())
        return 0;
    const Inst *first = (const Inst *)code->data;
    int64_t target = (int64_t)(call - first) + (int64_t)call->operand;
    if (target < 0 || target >= code->numused)
        return 0;
    const int32_t depth = caller->xstk->seg->numused;
    if (call->oparg > depth)
        return 0;
    XCON *callee = &c->callee;
    *callee = *caller;
    callee->mtxid = MTXID_BAD;
    callee->caller = caller;
    callee->stkbase = XSTKPTR_BASE + depth; /* the frame pointer Xstk_makefp gives */
    callee->pc = (Inst *)first + target;
    c->opcode = call->opcode;
    c->n = call->oparg;
    c->check = 0;
    c->locked = 0;
    c->nsaved = 0;
    c->saved = 0;
    c->firstarg = depth - c->n;
    c->ct.shown = 0;
    c->ct.module = 0;
    c->ct.function = 0;
    c->ct.result_shown = 0;
    c->plain_end = call->opcode != OP_PFCALL && caller->caller != 0;
    return 1;
}

static inline int exec_call_end_plain(XCON *caller, ExecCall *c)
{
    const XCON *callee = &c->callee;
    const Inst *fret = callee->pc;
    if (!c->plain_end || INST_ADM_FLAGS(fret->admode) != 0)
        return 0;
    Oseg *seg = callee->xstk->seg;
    Dval *cells = (Dval *)seg->data;
    const int32_t size = seg->numused, keep = c->firstarg;
    int32_t elno;
    switch (INST_ADM_TYPE(fret->admode)) {
    case AMT_STACK:
        elno = size - 1 - (fret->operand > 0 ? fret->operand : 0);
        break;
    case AMT_FRAME:
        elno = (callee->stkbase + fret->operand) & 0xffff;
        break;
    default:
        return 0; /* no value, an immediate, or module data */
    }
    if (elno < 0 || elno >= size || cells[elno].flags != DVF_INIT || cells[elno].gnrcbt == BT_PTR || keep < 0 ||
        keep >= seg->capacity)
        return 0;
    for (const Dval *cell = cells + keep, *end = cells + size; cell < end; cell++)
        if (cell->gnrcbt == BT_PTR || (cell->flags & DVF_ABSP) != 0)
            return 0;
    cells[keep] = cells[elno];
    seg->numused = keep + 1;
    caller->pc += 1;
    if (c->locked != 0 || callee->mtxid != MTXID_BAD)
        exec_call_release(c);
    return 1;
}

/* Refuses a call nested too deeply (the C stack or the loop's frames used up): pushes
 * the error, 0. */
int exec_call_too_deep(void);
/* The handler of FCALL and PFCALL: Exec_fcall without the check. */
int exec_fcall_no_check(XCON *xcon);
/* Links an LT_FUNC link. objid is the calling module, or -1 when both names are given;
 * a null name is read from the calling module's symbols. 1, or 0 after 4304/4305 or a
 * segment failure. */
int Exec_flink(Oset *objset, OBJID objid, Link *link, const char *mname, const char *fname);
/* Links an LT_DATA link of module objid: 1, or 0 (4304; a missing datum has no entry). */
int exec_dlink(Oset *objset, OBJID objid, Link *link);
/* The module and function names of the function of xcon's module that starts at the
 * instruction index: 1, or 0 when there is none (*fname is then ""). The texts live in
 * the module's strings segment. */
int Exec_get_module_function(XCON *xcon, int32_t instinx, const char **mname, const char **fname);
/* Builds the result of callee's FRET operand into result, for caller: 1, or 0. A value
 * in one of the callee's own cells is moved; one in a cell below (the arguments, an outer
 * frame's slot) is copied, except from the cell spent_from on (the call's arguments when
 * they are dropped after the return; -1: none is). */
int exec_get_retdval(const OPDESC *opdesc, XCON *callee, XCON *caller, Dval *result, int32_t spent_from);

#ifdef __cplusplus
}
#endif

#endif
