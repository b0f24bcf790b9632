/*
 * opcodes.h - the DIzidu instruction set as data: opcodes, address-mode types and
 * address-mode flags.
 *
 * Each list is one X-macro. The dumps (inst_opcstr, inst_admstr), the assembler and the
 * interpreter's dispatch are all instantiated from these lists, so adding or renaming an
 * instruction is one row here. Nothing else may spell out the opcode numbers.
 *
 * INST_OPCODES(X) rows: X(number, constant, "dump name", oparg kind, handler family)
 *   number    0..65, the first byte of an instruction (Inst.opcode)
 *   constant  OP_<name>; "2ASC" becomes OP_2ASC
 *   oparg     what the instruction's oparg byte carries (INST_OPARGS below)
 *   family    which group of handlers runs it (INST_FAMILIES below); OPF_NONE marks the
 *             instructions that exist in object code but are not executable
 * P forms (PINC, PASSIGN, PARRAY, ...) run like their partner and discard the result.
 *
 * The instruction record itself and its byte layout are in acc.tree/orec.h (Inst).
 */
#ifndef QVD_ACC_TREE_OPCODES_H
#define QVD_ACC_TREE_OPCODES_H

/* What the oparg byte of an instruction means. */
#define INST_OPARGS(X)                                                                    \
    X(OPA_NONE, "none")       /* not used */                                              \
    X(OPA_COUNT, "count")     /* a cell or argument count (POP, FPUSH: count + 1) */      \
    X(OPA_INPLACE, "inplace") /* 1: make the composite in place */                        \
    X(OPA_STEP, "step")       /* increment or decrement step */                           \
    X(OPA_SWAP, "swap")       /* 1: the operands are swapped */                           \
    X(OPA_METHOD, "method")   /* a built-in method number */                              \
    X(OPA_COND, "cond")       /* a jump condition */

/* Handler families: which group of data handlers executes an opcode. */
#define INST_FAMILIES(X)                                                                  \
    X(OPF_NONE, "none")      /* not executable */                                         \
    X(OPF_STACK, "stack")    /* stack, assignment and conversion */                       \
    X(OPF_ARITH, "arith")    /* arithmetic, comparison, logic, jump, float functions */   \
    X(OPF_TEXT, "text")      /* string and binary */                                      \
    X(OPF_AGGR, "aggr")      /* array, table and composite */                             \
    X(OPF_CV, "cv")          /* component-version methods */                              \
    X(OPF_BSITE, "bsite")    /* binding-site methods */                                   \
    X(OPF_CALL, "call")      /* calls between DIzidu functions and return */              \
    X(OPF_RCALL, "rcall")    /* remote calls */                                           \
    X(OPF_CCALL, "ccall")    /* calls of C built-ins */

#define INST_OPCODES(X)                                                                   \
    X(0, OP_POP, "POP", OPA_COUNT, OPF_STACK)                                             \
    X(1, OP_PUSH, "PUSH", OPA_NONE, OPF_STACK)                                            \
    X(2, OP_IPUSH, "IPUSH", OPA_NONE, OPF_STACK)                                          \
    X(3, OP_FPUSH, "FPUSH", OPA_COUNT, OPF_STACK)                                         \
    X(4, OP_LPUSH, "LPUSH", OPA_NONE, OPF_STACK)                                          \
    X(5, OP_CPUSH, "CPUSH", OPA_NONE, OPF_AGGR)                                           \
    X(6, OP_SPUSH, "SPUSH", OPA_NONE, OPF_STACK)                                          \
    X(7, OP_MKCOMP, "MKCOMP", OPA_INPLACE, OPF_AGGR)                                      \
    X(8, OP_APUSH, "APUSH", OPA_NONE, OPF_STACK)                                          \
    X(9, OP_INC, "INC", OPA_STEP, OPF_ARITH)                                              \
    X(10, OP_PINC, "PINC", OPA_STEP, OPF_ARITH)                                           \
    X(11, OP_DEC, "DEC", OPA_STEP, OPF_ARITH)                                             \
    X(12, OP_PDEC, "PDEC", OPA_STEP, OPF_ARITH)                                           \
    X(13, OP_ADD, "ADD", OPA_SWAP, OPF_ARITH)                                             \
    X(14, OP_NPADD, "NPADD", OPA_NONE, OPF_ARITH)                                         \
    X(15, OP_SUB, "SUB", OPA_SWAP, OPF_ARITH)                                             \
    X(16, OP_MUL, "MUL", OPA_NONE, OPF_ARITH)                                             \
    X(17, OP_DIV, "DIV", OPA_SWAP, OPF_ARITH)                                             \
    X(18, OP_MOD, "MOD", OPA_SWAP, OPF_ARITH)                                             \
    X(19, OP_CONCAT, "CONCAT", OPA_SWAP, OPF_TEXT)                                        \
    X(20, OP_NEGATE, "NEGATE", OPA_NONE, OPF_ARITH)                                       \
    X(21, OP_PAT, "PAT", OPA_NONE, OPF_NONE)                                              \
    X(22, OP_MATCH, "MATCH", OPA_SWAP, OPF_TEXT)                                          \
    X(23, OP_LESS, "LESS", OPA_SWAP, OPF_ARITH)                                           \
    X(24, OP_GTR, "GTR", OPA_SWAP, OPF_ARITH)                                             \
    X(25, OP_LEQ, "LEQ", OPA_SWAP, OPF_ARITH)                                             \
    X(26, OP_GEQ, "GEQ", OPA_SWAP, OPF_ARITH)                                             \
    X(27, OP_EQUAL, "EQUAL", OPA_SWAP, OPF_ARITH)                                         \
    X(28, OP_NEQ, "NEQ", OPA_SWAP, OPF_ARITH)                                             \
    X(29, OP_NOT, "NOT", OPA_NONE, OPF_ARITH)                                             \
    X(30, OP_AND, "AND", OPA_NONE, OPF_ARITH)                                             \
    X(31, OP_OR, "OR", OPA_NONE, OPF_ARITH)                                               \
    X(32, OP_XOR, "XOR", OPA_NONE, OPF_ARITH)                                             \
    X(33, OP_CMPL, "CMPL", OPA_NONE, OPF_ARITH)                                           \
    X(34, OP_ASSIGN, "ASSIGN", OPA_NONE, OPF_STACK)                                       \
    X(35, OP_PASSIGN, "PASSIGN", OPA_NONE, OPF_STACK)                                     \
    X(36, OP_PARRAY, "PARRAY", OPA_METHOD, OPF_AGGR)                                      \
    X(37, OP_ARRAY, "ARRAY", OPA_METHOD, OPF_AGGR)                                        \
    X(38, OP_PTABLE, "PTABLE", OPA_METHOD, OPF_AGGR)                                      \
    X(39, OP_TABLE, "TABLE", OPA_METHOD, OPF_AGGR)                                        \
    X(40, OP_PSTRING, "PSTRING", OPA_METHOD, OPF_TEXT)                                    \
    X(41, OP_STRING, "STRING", OPA_METHOD, OPF_TEXT)                                      \
    X(42, OP_BSITE, "BSITE", OPA_METHOD, OPF_BSITE)                                       \
    X(43, OP_COLL, "COLL", OPA_NONE, OPF_NONE)                                            \
    X(44, OP_CONN, "CONN", OPA_NONE, OPF_NONE)                                            \
    X(45, OP_CV, "CV", OPA_METHOD, OPF_CV)                                                \
    X(46, OP_PROC, "PROC", OPA_NONE, OPF_NONE)                                            \
    X(47, OP_CAST, "CAST", OPA_NONE, OPF_STACK)                                           \
    X(48, OP_JUMP, "JUMP", OPA_COND, OPF_ARITH)                                           \
    X(49, OP_FCALL, "FCALL", OPA_COUNT, OPF_CALL)                                         \
    X(50, OP_PFCALL, "PFCALL", OPA_COUNT, OPF_CALL)                                       \
    X(51, OP_RFCALL, "RFCALL", OPA_COUNT, OPF_RCALL)                                      \
    X(52, OP_PRFCALL, "PRFCALL", OPA_COUNT, OPF_RCALL)                                    \
    X(53, OP_FRET, "FRET", OPA_NONE, OPF_CALL)                                            \
    X(54, OP_CCALL, "CCALL", OPA_COUNT, OPF_CCALL)                                        \
    X(55, OP_PCCALL, "PCCALL", OPA_COUNT, OPF_CCALL)                                      \
    X(56, OP_INIT, "INIT", OPA_NONE, OPF_STACK)                                           \
    X(57, OP_2ASC, "2ASC", OPA_NONE, OPF_TEXT)                                            \
    X(58, OP_FLOAT, "FLOAT", OPA_METHOD, OPF_ARITH)                                       \
    X(59, OP_RPUSH, "RPUSH", OPA_NONE, OPF_STACK)                                         \
    X(60, OP_PROD, "PROD", OPA_NONE, OPF_NONE)                                            \
    X(61, OP_GENERIC, "GENERIC", OPA_NONE, OPF_TEXT)                                      \
    X(62, OP_PPUSH, "PPUSH", OPA_NONE, OPF_STACK)                                         \
    X(63, OP_TCAST, "TCAST", OPA_NONE, OPF_STACK)                                         \
    X(64, OP_BINARY, "BINARY", OPA_METHOD, OPF_TEXT)                                      \
    X(65, OP_PBINARY, "PBINARY", OPA_METHOD, OPF_TEXT)

/* Address-mode types: bits 4-6 of an instruction's admode byte.
 * X(number, constant, "dump name"). 6 and 7 are not used. */
#define INST_ADMTYPES(X)                                                                  \
    X(0, AMT_UNKNOWN, "UNK")   /* no operand */                                           \
    X(1, AMT_IMMEDIATE, "IMM") /* the operand word is the value */                        \
    X(2, AMT_STACK, "STK")     /* distance from the top of the value stack */             \
    X(3, AMT_FRAME, "FRM")     /* offset from the call's stack base */                    \
    X(4, AMT_RELATIVE, "REL")  /* signed instruction count (JUMP) */                      \
    X(5, AMT_SEGMENT, "SEG")   /* a segment index into the running module */

/* Address-mode flags: bits 0-3 of admode. X(bit value, constant, "dump text"), in the
 * order the dump appends them. */
#define INST_ADMFLAGS(X)                                                                  \
    X(1, AMF_IND, "+IND") /* carried by the object code; decoding ignores it */           \
    X(2, AMF_OFF, "+OFF") /* select a member of a composite (modearg = member) */         \
    X(4, AMF_INX, "+INX") /* index an array or table with the top cell */                 \
    X(8, AMF_NP, "+NP")   /* with AMF_INX: leave the index on the stack */

enum {
#define INST_OPARG_ENUM(c, text) c,
    INST_OPARGS(INST_OPARG_ENUM)
#undef INST_OPARG_ENUM
};

enum {
#define INST_FAMILY_ENUM(c, text) c,
    INST_FAMILIES(INST_FAMILY_ENUM)
#undef INST_FAMILY_ENUM
};

enum {
#define INST_OPCODE_ENUM(no, c, name, oparg, family) c = no,
    INST_OPCODES(INST_OPCODE_ENUM)
#undef INST_OPCODE_ENUM
    OP_LAST = 65,
    OP_COUNT = 66
};

enum {
#define INST_ADMTYPE_ENUM(no, c, name) c = no,
    INST_ADMTYPES(INST_ADMTYPE_ENUM)
#undef INST_ADMTYPE_ENUM
    AMT_LAST = 5
};

enum {
#define INST_ADMFLAG_ENUM(bit, c, text) c = bit,
    INST_ADMFLAGS(INST_ADMFLAG_ENUM)
#undef INST_ADMFLAG_ENUM
    AMF_MASK = 0x0f
};

/* The parts of an admode byte. */
#define INST_ADM_TYPE(admode) (((admode) >> 4) & 0x07)
#define INST_ADM_FLAGS(admode) ((admode) & AMF_MASK)
#define INST_MKADMODE(type, flags) ((((type) & 0x07) << 4) | ((flags) & AMF_MASK))

#endif
