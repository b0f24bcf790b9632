/*
 * exec_methods.h - the built-in method table and the string, binary, array, table and
 * composite instructions.
 *
 * bltin_methods is instantiated from the method list (acc.tree/methods.h): 271 rows and
 * an end row whose name is null. The trace reads names and parameter counts from it;
 * the instructions dispatch on the method number their oparg byte carries.
 *
 * Handlers follow the contract of exec.h: 1 after advancing pc, 0 after pushing the
 * error. A method's receiver is the instruction's operand (decoded with the pop flag),
 * its arguments the top cells of the stack, the last on top; after the method the
 * arguments are popped and the result pushed, except by the P forms.
 *
 * Cells that the stack owns: a value cell lying on the stack with ABSP owns its body
 * (Exec_popargs frees it). A handler that writes its result over such a top cell, or
 * that consumes such a cell popped as its operand, frees that body, so loops that build
 * values do not pile up dead copies in the call's memory context.
 *
 * Method-call tracing: one test per method instruction (are trace hooks installed?);
 * the trace module installs hooks that decide and write the lines.
 *
 * Process-wide state: the trace hooks (main thread only).
 */
#ifndef QVD_ACC_EXEC_METHODS_H
#define QVD_ACC_EXEC_METHODS_H

#include <stdint.h>

#include "acc.tree/opcodes.h"
#include "acc/dval.h"
#include "acc/exec.h"
#include "acc/xcon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the method table. Static data; the table ends with a row whose name is
 * null. */
typedef struct BltinMethod {
    const char *name; /* as DIzidu code writes it */
    int32_t receiver; /* base type of the receiver */
    int32_t number;   /* the method instruction's oparg */
    int32_t opcode;   /* the instruction that runs it */
    int32_t modifies; /* 1: may change the receiver variable itself */
    int32_t nparams;  /* parameter count */
} BltinMethod;

#define BLTIN_METHOD_ROWS 271

extern const BltinMethod bltin_methods[BLTIN_METHOD_ROWS + 1];

/* A receiver type name a trace list may use; ends with a null name. */
typedef struct BltinTraceType {
    const char *name;
    int32_t receiver;
} BltinTraceType;
extern const BltinTraceType bltin_trace_types[];

/* The receiver's trace type name, the first matching row's name and its parameter
 * count: 1, or 0 (outputs untouched) when the receiver has no trace name or no row
 * has that number. */
int exec_get_method_name(int receiver, int number, const char **type, const char **name,
                         int32_t *nparams);
/* 1 when names is "type:method" with a trace type name and a method of that receiver. */
int exec_have_trace_type_method(const char *names);

/* Hooks of the method-call trace, installed by the trace module. wanted answers whether
 * a call of type:method is traced (full trace, or a function trace naming it, and not
 * excluded); enter writes the call line with the receiver and the nargs cells on top;
 * exit_head runs after the operation, exit_tail after the result was pushed. */
typedef struct ExecMethodTraceHooks {
    int (*wanted)(const char *type, const char *method);
    void (*enter)(XCON *xcon, const char *type, const char *method, const Dval *receiver,
                  int32_t nargs);
    void (*exit_head)(XCON *xcon, const char *type, const char *method);
    void (*exit_tail)(XCON *xcon, const char *type, const char *method, int pushed);
} ExecMethodTraceHooks;
void Exec_set_method_trace_hooks(const ExecMethodTraceHooks *hooks); /* copies; null removes */

/* Shared by the method instructions of every receiver: decides whether this call is
 * traced (writing its call line) and answers the state the other two take. */
typedef struct ExecMethodTrace {
    int traced;
    const char *type;
    const char *method;
} ExecMethodTrace;
void exec_method_trace_begin(ExecMethodTrace *mt, XCON *xcon, int receiver, int number,
                             const Dval *receiver_cell);
void exec_method_trace_head(const ExecMethodTrace *mt, XCON *xcon);
void exec_method_trace_tail(const ExecMethodTrace *mt, XCON *xcon, int pushed);

/* String and binary instructions. */
int exec_concat(XCON *xcon);      /* CONCAT */
int exec_match(XCON *xcon);       /* MATCH */
int exec_strop(XCON *xcon);       /* STRING, PSTRING */
int exec_binop(XCON *xcon);       /* BINARY, PBINARY */
int exec_toascii(XCON *xcon);     /* 2ASC */
int exec_genericop(XCON *xcon);   /* GENERIC */
/* Array, table and composite instructions. */
int exec_arrayop(XCON *xcon);     /* ARRAY, PARRAY */
int exec_tableop(XCON *xcon);     /* TABLE, PTABLE */
int exec_mkcomp(XCON *xcon);      /* MKCOMP */
int exec_cpush(XCON *xcon);       /* CPUSH */

#ifdef __cplusplus
}

/* The handler of an opcode of the text and aggregate families, for the loop's
 * dispatch table; null for an opcode of another family. */
constexpr ExecHandler exec_method_pick(int op)
{
    switch (op) {
    case OP_CONCAT: return exec_concat;
    case OP_MATCH: return exec_match;
    case OP_STRING:
    case OP_PSTRING: return exec_strop;
    case OP_BINARY:
    case OP_PBINARY: return exec_binop;
    case OP_2ASC: return exec_toascii;
    case OP_GENERIC: return exec_genericop;
    case OP_ARRAY:
    case OP_PARRAY: return exec_arrayop;
    case OP_TABLE:
    case OP_PTABLE: return exec_tableop;
    case OP_MKCOMP: return exec_mkcomp;
    case OP_CPUSH: return exec_cpush;
    default: return nullptr;
    }
}
#endif

#endif
