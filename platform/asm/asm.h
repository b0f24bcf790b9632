/*
 * asm.h - the DIzidu assembler: assembly text in, an object library out.
 *
 * The assembler turns a text of the syntax described in platform/asm/README.md into
 * one object image per module and writes them as a library through the object-code
 * writers (acc.obj/olib.h): one module as a single-module file, several as an ar
 * archive. The same library backs the program qvd_asm, which also answers to the
 * command line the engine gives its outside compiler, so it can be installed as
 * bin/qvd_acc under a product home.
 *
 * Diagnostics are the assembler's own: each is a code of ASM_DIAGS below, written as
 * one line "file:line: error: text" to the stream the caller names. Failures of the
 * object-code writers themselves stay on the engine's error stack for the caller to
 * flush; the assembler then reports ASM_E_WRITE.
 *
 * Memory: everything the assembler builds lives in one memory context it opens under
 * the caller's and closes before it answers; nothing outlives a call. No process-wide
 * state.
 */
#ifndef QVD_PLATFORM_ASM_ASM_H
#define QVD_PLATFORM_ASM_ASM_H

#include <stdio.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Diagnostics: X(constant, "text"); %s is the detail each one carries. */
#define ASM_DIAGS(X)                                                                                                   \
    X(ASM_OK, "no error")                                                                                              \
    X(ASM_E_OPEN, "cannot read %s")                                                                                    \
    X(ASM_E_SYNTAX, "syntax error: %s")                                                                                \
    X(ASM_E_DIRECTIVE, "unknown directive %s")                                                                         \
    X(ASM_E_OPCODE, "unknown instruction %s")                                                                          \
    X(ASM_E_OUTSIDE, "%s outside a function")                                                                          \
    X(ASM_E_NOMODULE, "%s before the first .module")                                                                   \
    X(ASM_E_NESTED, "%s inside a function")                                                                            \
    X(ASM_E_NOEND, "function %s has no .end")                                                                          \
    X(ASM_E_TYPE, "unknown type %s")                                                                                   \
    X(ASM_E_VALUE, "value does not fit the type: %s")                                                                  \
    X(ASM_E_DUPLICATE, "%s is defined twice")                                                                          \
    X(ASM_E_LABEL, "unknown label %s")                                                                                 \
    X(ASM_E_DATA, "unknown data %s")                                                                                   \
    X(ASM_E_FRAME, "unknown formal or local %s")                                                                       \
    X(ASM_E_FUNC, "unknown function %s")                                                                               \
    X(ASM_E_OPERAND, "operand not allowed here: %s")                                                                   \
    X(ASM_E_OPARG, "oparg out of range: %s")                                                                           \
    X(ASM_E_RANGE, "number out of range: %s")                                                                          \
    X(ASM_E_INCLUDE, "cannot find include file %s")                                                                    \
    X(ASM_E_TOOBIG, "module too large: %s")                                                                            \
    X(ASM_E_EMPTY, "no module in %s")                                                                                  \
    X(ASM_E_WRITE, "cannot write library %s")                                                                          \
    X(ASM_E_MEMORY, "out of memory (%s)")

enum {
#define ASM_DIAG_ENUM(c, text) c,
    ASM_DIAGS(ASM_DIAG_ENUM)
#undef ASM_DIAG_ENUM
        ASM_DIAG_COUNT
};

/* What one assembly run reports back. */
typedef struct AsmResult {
    int errors;     /* diagnostics written */
    int first_code; /* ASM_ code of the first one, ASM_OK when none */
    int first_line; /* its line in the file named, 0 when it has no line */
    int modules;    /* modules written on success */
} AsmResult;

/* Assembles `text` (called `name` in diagnostics and, unless .file says otherwise, in
 * the source-line records) into the library file `outpath`. incdirs is a null-ended
 * list of directories searched by .include after the including file's own directory,
 * or null. Diagnostics go to diag when it is not null; result may be null. Answers 1
 * when the library was written, else 0. */
int Asm_assemble_text(const char *name, const char *text, const char *const *incdirs, const char *outpath, FILE *diag,
                      AsmResult *result);
/* The same for the text of the file at path. */
int Asm_assemble_file(const char *path, const char *const *incdirs, const char *outpath, FILE *diag, AsmResult *result);
/* The text of a diagnostic code, with its "%s"; "" outside the list. */
const char *Asm_diagtext(int code);

#ifdef __cplusplus
}
#endif

#endif
