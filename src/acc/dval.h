/*
 * dval.h - the DIzidu value cell, its flags and base types, the temporary cells.
 *
 * Every DIzidu value is held in a Dval: variables and constants of compiled modules,
 * entries of the value stack, array elements, composite members, table keys and values,
 * arguments and results of built-ins and remote calls. Scalars live in the cell's value
 * word; strings, byte strings, arrays, tables and composites live in a body the word
 * points at.
 *
 * In memory a cell is 16 bytes on 64-bit hosts (sizeof(Dval)): base type, flag byte, a
 * filler, the owner context, then an 8-byte value word that holds either a 32-bit
 * integer/float/unsigned value or a native pointer. Code that steps over cells in memory
 * uses the real size (Dval_reldval, pointer arithmetic on Dval *).
 *
 * The stored form (object code, DVAL segments) is 12 bytes, big-endian:
 *     0  1  base type (gnrcbt)
 *     1  1  flag byte
 *     2  2  unused, written as 0
 *     4  4  utlval
 *     8  4  value word (its low 32 bits; with SINX a segment index)
 * Dval_put_stored / Dval_get_stored convert one cell field by field; Dval_hton and
 * Dval_ntoh convert a run of cells between memory and a byte buffer (never in place, as
 * the two forms differ in size). Sizes that DIzidu code can observe (Dval_sizeof and the
 * storage estimates of the generic size operation) stay those of the stored form: 12 per
 * cell.
 *
 * Value word rule: every 32-bit setter (Dval_set_ival, Dval_set_uval, Dval_set_fval) and
 * Dval_fill/Dval_create for the scalar base types clear the whole word first, so two
 * cells holding the same 32-bit value have identical words and word comparisons are
 * exact. Pointer values are stored whole (Dval_set_ptr, Dval_set_ptrval).
 *
 * Ownership: the body a string, binary, array or table cell points at is one block in
 * the context utlval names; a composite with a body of its own (ABSP) likewise; an
 * inline composite (RELP) has no block of its own. Scalar cells made by the value
 * operations carry MTXID_BAD. The cell itself belongs to its container.
 */
#ifndef QVD_ACC_DVAL_H
#define QVD_ACC_DVAL_H

#include <stdint.h>
#include <stdio.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Base types: number, constant, the name type messages and dumps use. The names table
 * has exactly these 20 entries. */
#define DVAL_BASETYPES(X)                                                                 \
    X(0, BT_BAD, "*bad*")                                                                 \
    X(1, BT_INTEGER, "integer")                                                           \
    X(2, BT_BOOLEAN, "boolean")                                                           \
    X(3, BT_ENUM, "enum")                                                                 \
    X(4, BT_BSITE, "bindsite")                                                            \
    X(5, BT_COLL, "collector")                                                            \
    X(6, BT_CONN, "connector")                                                            \
    X(7, BT_CV, "compver")                                                                \
    X(8, BT_PROC, "processor")                                                            \
    X(9, BT_PROD, "product")                                                              \
    X(10, BT_TIME, "time")                                                                \
    X(11, BT_FLOAT, "float")                                                              \
    X(12, BT_STRING, "string")                                                            \
    X(13, BT_ARRAY, "array")                                                              \
    X(14, BT_TABLE, "table")                                                              \
    X(15, BT_GENERIC, "generic")                                                          \
    X(16, BT_COMP, "*composite*")                                                         \
    X(17, BT_VOID, "void")                                                                \
    X(18, BT_PTR, "*pointer*")                                                            \
    X(19, BT_BINARY, "binary")

enum {
#define DVAL_BT_ENUM(no, name, text) name = no,
    DVAL_BASETYPES(DVAL_BT_ENUM)
#undef DVAL_BT_ENUM
    BT_LAST = 19
};

/* Flag byte: bit 7 is the generic bit, bits 0-6 the dvflags. */
#define DVF_INIT 0x01    /* the cell holds a value */
#define DVF_ABSP 0x02    /* the word is the absolute address of the body */
#define DVF_RELP 0x04    /* the word is a distance in cells to the body (always 1) */
#define DVF_SINX 0x08    /* the word is a segment index (unpatched object code) */
#define DVF_GENERIC 0x80 /* the cell is of base type generic */
#define DVF_MASK 0x7f

#define DVAL_STORED_SIZE 12 /* bytes of one cell in its stored form */
#define MAX_TMP_DVALS 10

/* The value cell. Owner of its body: the context utlval names (see above). */
typedef struct Dval {
    uint8_t gnrcbt; /* stored base type; in a generic cell the held value's, 17 for none */
    uint8_t flags;  /* DVF_GENERIC | dvflags */
    uint16_t fill;  /* always 0 */
    int32_t utlval; /* owner context of the body; never negative */
    union {
        int32_t ival;  /* integers, booleans, enums, identifiers, times */
        uint32_t uval; /* segment indexes, raw 32-bit words */
        float fval;    /* single-precision floats */
        intptr_t pval; /* the whole word: addresses, distances */
        void *ptr;
    } v;
} Dval;

/* Creation and filling. value is the value word: a 32-bit value for base types 1-11
 * and 17 (stored by the 32-bit rule), else a native word (address, distance, index).
 * Base type 15 is stored as 17 with the generic bit; only flags & 0x7f are used. */
Dval *Dval_create(MTXID ctx, int bt, int flags, MTXID utlval, intptr_t value);
Dval *Dval_cretmp(int bt, int flags, MTXID utlval, intptr_t value); /* one static cell */
int Dval_fill(Dval *cell, int bt, int flags, MTXID utlval, intptr_t value);

/* Temporary cells: valid until the interpreter's reset before the next instruction.
 * Dval_tmpget hands out the next one uninitialised (a void cell); asserting on the
 * eleventh within one instruction. */
Dval *Dval_tmpcopy(const Dval *cell);
Dval *Dval_tmpget(void);
/* The reset before each instruction, inline: the loop runs it for every instruction. */
extern int32_t dval_nexttmp; /* cells handed out; the cells are dval.cpp's */
static inline void Dval_tmpclear(void) { dval_nexttmp = 0; }
/* The temporaries of an instruction, saved around a run of DIzidu code nested inside
 * it (the nested loop resets them before each of its own instructions). */
typedef struct DvalTmpState {
    int32_t next;                /* cells handed out */
    Dval cells[MAX_TMP_DVALS];   /* their contents */
} DvalTmpState;
void Dval_tmpsave(DvalTmpState *state);
void Dval_tmprestore(const DvalTmpState *state);

int Dval_copy(const Dval *src, Dval *dst);
int Dval_copymult(const Dval *src, Dval *dst, int32_t n);

int Dval_get_basetype(const Dval *cell); /* 15 when generic, else gnrcbt */
int Dval_get_gnrcbt(const Dval *cell);
int Dval_get_dvflags(const Dval *cell);
MTXID Dval_get_utlval(const Dval *cell);
intptr_t Dval_get_ptrval(const Dval *cell); /* the whole word */
int32_t Dval_get_ival(const Dval *cell);
uint32_t Dval_get_uval(const Dval *cell);
float Dval_get_fval(const Dval *cell);
void *Dval_get_ptr(const Dval *cell);

int Dval_set_basetype(Dval *cell, int bt);
int Dval_set_gnrcbt(Dval *cell, int bt);
int Dval_set_generic(Dval *cell, int on);
int Dval_set_dvflags(Dval *cell, int flags);
int Dval_set_utlval(Dval *cell, MTXID utlval);
int Dval_set_ptrval(Dval *cell, intptr_t word); /* the whole word */
int Dval_set_ival(Dval *cell, int32_t value);
int Dval_set_uval(Dval *cell, uint32_t value);
int Dval_set_fval(Dval *cell, float value);
int Dval_set_ptr(Dval *cell, const void *ptr);

Dval *Dval_reldval(Dval *cell, int32_t n); /* the cell n cells further in memory */
int Dval_sizeof(void);                     /* 12: the stored size DIzidu code sees */

/* Stored form of one cell and of runs of cells (layout above). */
void Dval_put_stored(uint8_t out[DVAL_STORED_SIZE], const Dval *cell);
void Dval_get_stored(Dval *cell, const uint8_t in[DVAL_STORED_SIZE]);
int Dval_hton(const Dval *cells, int32_t n, uint8_t *out); /* n × 12 bytes out; 1 */
int Dval_ntoh(const uint8_t *in, int32_t n, Dval *cells);  /* n cells out; 1 */

/* Names and dumps. Dval_btname answers null for numbers outside 0-19. */
const char *Dval_btname(int bt);
const char *dval_flagstr(const Dval *cell); /* static buffer */
int Dval_dumpaddr(const Dval *cell, int depth, FILE *stream);
/* One cell line pair of a DVAL segment dump, for element number elno. The segment-level
 * Dval_dump and Dval_dumpone walk an Oseg and are built with the object segments on top
 * of this. */
int Dval_dumpcell(const Dval *cell, int32_t elno, FILE *stream);

/* Small predicates used everywhere. */
static inline int Dval_is_init(const Dval *c) { return (c->flags & DVF_INIT) != 0; }
static inline int Dval_is_absp(const Dval *c) { return (c->flags & DVF_ABSP) != 0; }
static inline int Dval_is_relp(const Dval *c) { return (c->flags & DVF_RELP) != 0; }
static inline int Dval_is_sinx(const Dval *c) { return (c->flags & DVF_SINX) != 0; }
static inline int Dval_is_generic(const Dval *c) { return (c->flags & DVF_GENERIC) != 0; }
static inline int Dval_is_scalar_bt(int bt) { return bt >= BT_INTEGER && bt <= BT_FLOAT; }
/* Base types whose initialised cells own a body in a context: 12, 13, 14, 15, 19. */
static inline int Dval_owns_storage_bt(int bt)
{
    return bt == BT_STRING || bt == BT_ARRAY || bt == BT_TABLE || bt == BT_GENERIC || bt == BT_BINARY;
}

#ifdef __cplusplus
}
#endif

#endif
