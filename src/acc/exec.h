/*
 * exec.h - the instruction set as the interpreter runs it: operand decoding, reference
 * pushes and the data-instruction handlers.
 *
 * The dispatch table of the loop (acc/xcon.h) is instantiated from the opcode list in
 * acc.tree/opcodes.h: each opcode's handler family picks the handler group, and the
 * opcodes whose handlers are not part of this engine yet (string, binary, array,
 * table, composite, method and remote-call instructions) or that are not
 * executable at all (PAT, COLL, CONN, PROC, PROD, and numbers above 65) run
 * exec_badinst, which fails the instruction with EXEC_MSG_BADINST, so the call ends
 * with its abort report and the process goes on.
 *
 * Handler contract: a handler answers 1 after advancing pc by one instruction (JUMP
 * and the calls set it themselves), 0 after pushing its error; the loop then writes
 * the abort report. Results are built in exec_tmpdval and appended to the value stack,
 * or written over the top cell. Handlers that make a body ask Exec_getmtxid first.
 * Operand types that the compiler guarantees are assertions.
 *
 * Operand decoding (exec_get_opdesc) by address-mode type:
 *   IMM  the operand word is the value, built in exec_tmpdval (modearg: base type);
 *   STK  d = max(word, 0) cells below the top, copied into a temporary cell; with the
 *        pop flag and word 0 the top is popped (the copy survives);
 *   FRM  stkbase + word (in a root context: the top's position + word);
 *   SEG  a segment index into the running module; a LINK index (segment 10) is
 *        resolved through its link (exec_dlink) to another module's cell;
 * then one level of reference is followed for stack cells, AMF_OFF selects a composite
 * member (modearg), AMF_INX indexes an array or table with the top cell (popped unless
 * AMF_NP), and a read (write flag 0) of a cell without INIT fails with 4300.
 * UNK and REL operands are never decoded: they fail with EXEC_MSG_BADINST.
 *
 * Messages: 4300 uninitialised operand, 4308 invalidated reference, 4309 assignment
 * type mismatch, 4310 no memory context, EXEC_MSG_BADINST (below).
 *
 * Process-wide state: exec_tmpdval, one scratch cell valid during one instruction
 * (saved and restored around nested runs by exec_dispatch).
 */
#ifndef QVD_ACC_EXEC_H
#define QVD_ACC_EXEC_H

#include <stdint.h>

#include "acc.tree/opcodes.h"
#include "acc.tree/orec.h"
#include "acc/dval.h"
#include "acc/xcon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The interpreter's own failures that the catalogue has no number of their own for
 * (an instruction this engine cannot run, integer division by zero, a remainder of
 * floats, an operand mode that cannot be decoded) use the free-text message 4301 with
 * severity 2 (error); the abort report that follows uses 4301 with severity 4. */
#define EXEC_MSG_BADINST 4301

/* Where a decoded operand cell lives. */
enum {
    OL_NONE = 0,
    OL_IMMEDIATE = 1, /* exec_tmpdval */
    OL_STACK = 2,     /* a value-stack slot, stkpos */
    OL_SEGMENT = 3,   /* a DVAL cell of module objid at seginx */
    OL_ADDRESS = 4    /* known only by address: array slot, table entry, member */
};

/* A decoded operand. Lives on the handler's C stack; dval is valid until the next push
 * (the stack may move) and never outlives the instruction. */
typedef struct OPDESC {
    int32_t loc;    /* OL_ */
    Dval *dval;     /* the operand cell */
    OBJID objid;    /* OL_SEGMENT: the module holding the cell; else -1 */
    int32_t seginx; /* OL_SEGMENT: the cell's index there; else -1 */
    XSTKPTR stkpos; /* OL_STACK: the cell's position (0x80000 + slot); else -1 */
} OPDESC;

/* The scratch cell of immediates and simple results. */
extern Dval exec_tmpdval;

/* Decoding. The descriptor is written only on success; 0 after the error is pushed. */
int exec_get_opdesc(OPDESC *opdesc, int admode, int modearg, int32_t operand, XCON *xcon,
                    XSTKPTR position, int pop, int write);
/* The instruction's own operand (its admode, modearg and operand word). */
int exec_get_instop(OPDESC *opdesc, XCON *xcon, const Inst *inst, int pop, int write);
/* The top cell, a reference on it followed (position is -1, pop and write 0). */
int exec_get_stkop(OPDESC *opdesc, XCON *xcon, XSTKPTR position, int pop, int write);
/* The operands of a two-operand instruction: its own, decoded with the pop flag (right),
 * then the top cell (left). 1, or 0 after the error; right is written as soon as it is
 * decoded, so a caller that owns its body can free it when left fails. */
int exec_get_pair(XCON *xcon, OPDESC *right, OPDESC *left);
/* Pushes a reference cell to the descriptor's cell: RELP for a stack slot, SINX for a
 * segment cell, ABSP for an address (with track, registered with exec_track_ptr).
 * Asserts on an immediate. 1, or 0 when the push fails. */
int exec_ppush(XCON *xcon, const OPDESC *opdesc, int track);
/* Appends n cells to the stack: 1, or 0 when the append fails. */
int exec_pushcells(XCON *xcon, const Dval *cells, int32_t n);
/* Appends a result cell and steps to the next instruction: 1, or 0 when the append
 * fails. */
int exec_push_next(XCON *xcon, const Dval *cell);
/* Steps pc to the next instruction; 1. */
int exec_nextinst(XCON *xcon);

/* Handlers of one instruction each: XCON -> 1 or 0. */
typedef int (*ExecHandler)(XCON *xcon);
/* The dispatch table, indexed by the whole opcode byte (exec_badinst outside 0..65),
 * so the loop needs no range test; made once at start-up. */
typedef struct ExecDispatchTable {
    ExecHandler handlers[256];
} ExecDispatchTable;
extern const ExecDispatchTable exec_dispatch_table;
/* The handler the loop runs for an opcode. */
static inline ExecHandler exec_handler(int opcode) { return exec_dispatch_table.handlers[(uint8_t)opcode]; }

/* Stack, assignment and conversion. */
int exec_pop(XCON *xcon);      /* POP */
int exec_push(XCON *xcon);     /* PUSH */
int exec_ipush(XCON *xcon);    /* IPUSH, PPUSH */
int exec_fpush(XCON *xcon);    /* FPUSH, LPUSH */
int exec_spush(XCON *xcon);    /* SPUSH */
int exec_arpush(XCON *xcon);   /* APUSH, RPUSH */
int exec_assign(XCON *xcon);   /* ASSIGN, PASSIGN */
int exec_cast(XCON *xcon);     /* CAST, TCAST */
int exec_init(XCON *xcon);     /* INIT */
/* Arithmetic, comparison, logic and jumps. */
int exec_bin_mathop(XCON *xcon); /* ADD NPADD SUB MUL DIV MOD AND OR XOR */
int exec_un_mathop(XCON *xcon);  /* INC PINC DEC PDEC NEGATE CMPL */
int exec_floatop(XCON *xcon);    /* FLOAT */
int exec_relop(XCON *xcon);      /* LESS GTR LEQ GEQ EQUAL NEQ */
int exec_not(XCON *xcon);        /* NOT */
int exec_jump(XCON *xcon);       /* JUMP */
/* An instruction this engine does not run: EXEC_MSG_BADINST naming it, 0. */
int exec_badinst(XCON *xcon);

/* Defined with the calls between DIzidu functions (acc/call.h); CCALL and PCCALL run
 * exec_ccall (acc/ccall.h). */
int exec_fcall_no_check(XCON *xcon); /* FCALL, PFCALL */
/* Resolves a data link of module objid: 1, or 0 after its error. */
int exec_dlink(Oset *objset, OBJID objid, Link *link);

#ifdef __cplusplus
}
#endif

#endif
