/*
 * orec.h - the records of compiled DIzidu code: module, data, function and type symbols,
 * type specifications, instructions, links and source references.
 *
 * A compiled module is eleven segments (acc.obj/oseg.h), one per record kind; the value
 * cells (acc/dval.h) and the index lists (Ilst, acc.obj/oseg.h) are the two kinds not
 * defined here. A reference from one record to another is a segment index (segment id
 * in the high 16 bits, element number in the low 16). A name index (naminx, strinx) is
 * a segment index into the module's strings segment, whose element number is the
 * offset of a NUL-terminated text.
 *
 * Memory form and file form. Every field is a 32-bit signed integer unless noted. On
 * file each field is one big-endian word (Inst: four single bytes, then one word), so
 * the file size of a record (K_FILESIZE, K_sizeof) is fixed. In memory the records are
 * native structs; all of them have the file size except Link, whose run-time fields
 * hold a native pointer (cfunc) and two texts and so is larger (sizeof(Link)). Code that
 * steps over records in memory uses sizeof; code that reads or writes files uses the
 * file size. The converters K_hton / K_ntoh translate n records field by field between
 * the memory form and a buffer of n * K_FILESIZE bytes, never in place.
 *
 * Links on file: the six run-time fields carry no meaning. The writer puts a new link's
 * state there (linked 0, cfunc 0, objid -1, seginx -1, the two text words 0: no pointer
 * reaches a file), and the reader ignores what a file holds and gives every link that
 * same new state, so no stale object id or address from a file is ever trusted.
 *
 * The records carry no signature word of their own: the operations that take a segment
 * assert the segment's signature, its kind and its element size.
 *
 * Ownership: K_create allocates the record in the context the caller names, which owns
 * it. Records inside a segment belong to the segment's context. Link.modname and
 * Link.funcname are borrowed: whoever binds the link owns the texts.
 *
 * Library layering: acc_tree sits below acc_obj. Operations here that take a segment
 * use only the fields of the Oseg record (declared in acc.obj/oseg.h); acc_tree never
 * calls into acc_obj, and acc_obj's segment reader and writer call the converters
 * declared here. So acc_obj links acc_tree and not the other way round.
 *
 * Process-wide state: the static records of the K_cretmp calls and the text buffers of
 * inst_admstr and Decl_flavname (decl.h); each call overwrites the previous result.
 * Main thread only.
 */
#ifndef QVD_ACC_TREE_OREC_H
#define QVD_ACC_TREE_OREC_H

#include <stdint.h>
#include <stdio.h>

#include "acc.tree/opcodes.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Oseg Oseg; /* a segment, acc.obj/oseg.h */

/* File sizes of the records (bytes, big-endian words). */
#define MSYM_FILESIZE 20
#define DSYM_FILESIZE 16
#define FSYM_FILESIZE 24
#define TSYM_FILESIZE 12
#define TSPC_FILESIZE 16
#define INST_FILESIZE 8
#define LINK_FILESIZE 36
#define SREF_FILESIZE 12

/* Module symbol (segment 1). */
typedef struct Msym {
    int32_t naminx;  /* the module's name */
    int32_t tlstinx; /* ILST index, dump name "tlst" */
    int32_t dlstinx; /* ILST index, dump name "dlst" */
    int32_t flstinx; /* ILST index, dump name "flst" */
    int32_t mlstinx; /* ILST index, dump name "mlst" */
} Msym;

/* Data symbol (segment 2). */
typedef struct Dsym {
    int32_t flavor;  /* flavour word (decl.h) */
    int32_t naminx;  /* the datum's name */
    int32_t tspcinx; /* TSPC index of its type */
    int32_t dataloc; /* 4-byte location; a data link resolves to it */
} Dsym;

/* Function symbol (segment 3). */
typedef struct Fsym {
    int32_t flavor;
    int32_t naminx;
    int32_t tspcinx; /* TSPC index of the result type */
    int32_t instinx; /* INST index of the first instruction */
    int32_t flstinx; /* ILST list of the formal parameters (DSYM indexes), ended by -1 */
    int32_t llstinx; /* ILST list of DSYM indexes, dump name "llst" */
} Fsym;

/* Type symbol (segment 4). */
typedef struct Tsym {
    int32_t flavor;
    int32_t naminx;
    int32_t tspcinx;
} Tsym;

/* Tspc: the layout of one type (segment 5). */
typedef struct Tspc {
    int32_t builtin; /* nonzero for a base type */
    int32_t naminx;
    int32_t alstinx; /* ILST index, dump name "alst" */
    int32_t dvalinx; /* DVAL index of the prototype cell: the type arguments convert to */
} Tspc;

/* Instruction (segment 9). Bytes 0-3 read as one big-endian word put the opcode in
 * bits 24-31, oparg 16-23, admode 8-15 (mode type 12-14), modearg 0-7. */
typedef struct Inst {
    uint8_t opcode;  /* 0..65, opcodes.h */
    uint8_t oparg;   /* count, method number, condition or the swap marker 1 */
    uint8_t admode;  /* mode type in bits 4-6, AMF_ flags in bits 0-3 */
    uint8_t modearg; /* immediate's base type, member index, C-call result type */
    int32_t operand; /* meaning given by the mode */
} Inst;

/* Link types. X(number, constant, "dump name") */
#define LINK_TYPES(X)                                                                     \
    X(0, LT_DATA, "DATA")                                                                 \
    X(1, LT_TYPE, "TYPE")                                                                 \
    X(2, LT_FUNC, "FUNC")                                                                 \
    X(3, LT_CFUNC, "CFUNC")                                                               \
    X(4, LT_RFUNC, "RFUNC")

enum {
#define LINK_TYPE_ENUM(no, c, name) c = no,
    LINK_TYPES(LINK_TYPE_ENUM)
#undef LINK_TYPE_ENUM
    LT_LAST = 4
};

/* Link (segment 10). The first three fields come from the file; the rest are run-time
 * state set when the link is resolved or bound. */
typedef struct Link {
    int32_t linktype; /* LT_ */
    int32_t msyminx;  /* MSYM index of the symbol naming the target module */
    int32_t lsyminx;  /* local FSYM (LT_FUNC) or DSYM (LT_DATA) index naming the target */
    int32_t linked;   /* 0 until resolved, then 1 */
    intptr_t cfunc;   /* the bound C function of a C-function link; 0 when new */
    int32_t objid;    /* object id of the target module; -1 until resolved */
    int32_t seginx;   /* target index in that module; -1 until resolved */
    char *modname;    /* module text of a bound C- or remote-function link; null when new */
    char *funcname;   /* function text of such a link; null when new */
} Link;

/* Source reference (segment 11). Records of a module ascend by instoff. */
typedef struct Sref {
    int32_t strinx;  /* source file name */
    int32_t line;    /* line number */
    int32_t instoff; /* element number of the line's first instruction */
} Sref;

/*
 * Getters and setters, K_get_f / K_set_f for every field f in record order; setters
 * answer 1. Generated from these lists: X(kind, field type, field).
 */
#define MSYM_FIELDS(X)                                                                    \
    X(Msym, int32_t, naminx) X(Msym, int32_t, tlstinx) X(Msym, int32_t, dlstinx)          \
    X(Msym, int32_t, flstinx) X(Msym, int32_t, mlstinx)
#define DSYM_FIELDS(X) X(Dsym, int32_t, flavor) X(Dsym, int32_t, naminx) X(Dsym, int32_t, tspcinx)
#define FSYM_FIELDS(X)                                                                    \
    X(Fsym, int32_t, flavor) X(Fsym, int32_t, naminx) X(Fsym, int32_t, tspcinx)           \
    X(Fsym, int32_t, instinx) X(Fsym, int32_t, flstinx) X(Fsym, int32_t, llstinx)
#define TSYM_FIELDS(X) X(Tsym, int32_t, flavor) X(Tsym, int32_t, naminx) X(Tsym, int32_t, tspcinx)
#define TSPC_FIELDS(X)                                                                    \
    X(Tspc, int32_t, builtin) X(Tspc, int32_t, naminx) X(Tspc, int32_t, alstinx)          \
    X(Tspc, int32_t, dvalinx)
#define INST_FIELDS(X)                                                                    \
    X(Inst, uint8_t, opcode) X(Inst, uint8_t, oparg) X(Inst, uint8_t, admode)             \
    X(Inst, uint8_t, modearg)
#define LINK_FIELDS(X)                                                                    \
    X(Link, int32_t, linktype) X(Link, int32_t, msyminx) X(Link, int32_t, lsyminx)        \
    X(Link, intptr_t, cfunc) X(Link, int32_t, objid) X(Link, int32_t, seginx)             \
    X(Link, char *, modname) X(Link, char *, funcname)
#define SREF_FIELDS(X) X(Sref, int32_t, strinx) X(Sref, int32_t, line) X(Sref, int32_t, instoff)
#define OREC_ALL_FIELDS(X)                                                                \
    MSYM_FIELDS(X) DSYM_FIELDS(X) FSYM_FIELDS(X) TSYM_FIELDS(X) TSPC_FIELDS(X)            \
    INST_FIELDS(X) LINK_FIELDS(X) SREF_FIELDS(X)

#define OREC_DECLARE_FIELD(K, T, f)                                                       \
    T K##_get_##f(const K *rec);                                                          \
    int K##_set_##f(K *rec, T value);
OREC_ALL_FIELDS(OREC_DECLARE_FIELD)
#undef OREC_DECLARE_FIELD

/* The 4-byte words passed by reference. */
int32_t Dsym_get_dataloc(const Dsym *rec);
int Dsym_set_dataloc(Dsym *rec, const int32_t *dataloc);
int32_t Inst_get_operand(const Inst *rec);
int Inst_set_operand(Inst *rec, const int32_t *operand);
int Link_set_linked(Link *rec, int32_t linked);
int Link_is_linked(const Link *rec); /* 1 once resolved */

/* Creation: a record in the context (null when allocation fails), or the kind's one
 * static record (K_cretmp), filled from the fields in record order. A link starts
 * unresolved: linked 0, cfunc 0, objid -1, seginx -1, no texts. */
Msym *Msym_create(MTXID ctx, int32_t naminx, int32_t tlstinx, int32_t dlstinx, int32_t flstinx, int32_t mlstinx);
Msym *Msym_cretmp(int32_t naminx, int32_t tlstinx, int32_t dlstinx, int32_t flstinx, int32_t mlstinx);
Dsym *Dsym_create(MTXID ctx, int32_t flavor, int32_t naminx, int32_t tspcinx, const int32_t *dataloc);
Dsym *Dsym_cretmp(int32_t flavor, int32_t naminx, int32_t tspcinx, const int32_t *dataloc);
Fsym *Fsym_create(MTXID ctx, int32_t flavor, int32_t naminx, int32_t tspcinx, int32_t instinx, int32_t flstinx,
                  int32_t llstinx);
Fsym *Fsym_cretmp(int32_t flavor, int32_t naminx, int32_t tspcinx, int32_t instinx, int32_t flstinx, int32_t llstinx);
Tsym *Tsym_create(MTXID ctx, int32_t flavor, int32_t naminx, int32_t tspcinx);
Tsym *Tsym_cretmp(int32_t flavor, int32_t naminx, int32_t tspcinx);
Tspc *Tspc_create(MTXID ctx, int32_t builtin, int32_t naminx, int32_t alstinx, int32_t dvalinx);
Tspc *Tspc_cretmp(int32_t builtin, int32_t naminx, int32_t alstinx, int32_t dvalinx);
Inst *Inst_create(MTXID ctx, uint8_t opcode, uint8_t oparg, uint8_t admode, uint8_t modearg, const int32_t *operand);
Inst *Inst_cretmp(uint8_t opcode, uint8_t oparg, uint8_t admode, uint8_t modearg, const int32_t *operand);
Link *Link_create(MTXID ctx, int32_t linktype, int32_t msyminx, int32_t lsyminx);
Link *Link_cretmp(int32_t linktype, int32_t msyminx, int32_t lsyminx);
Sref *Sref_create(MTXID ctx, int32_t strinx, int32_t line, int32_t instoff);
Sref *Sref_cretmp(int32_t strinx, int32_t line, int32_t instoff);

/* Record sizes as DIzidu object code sees them: the file sizes (Link 36). */
int Msym_sizeof(void);
int Dsym_sizeof(void);
int Fsym_sizeof(void);
int Tsym_sizeof(void);
int Tspc_sizeof(void);
int Inst_sizeof(void);
int Link_sizeof(void);
int Sref_sizeof(void);

/* Byte order: n records in memory <-> n * K_FILESIZE bytes of file form; answer 1. */
int Msym_hton(const Msym *recs, int32_t n, uint8_t *out);
int Msym_ntoh(const uint8_t *in, int32_t n, Msym *recs);
int Dsym_hton(const Dsym *recs, int32_t n, uint8_t *out);
int Dsym_ntoh(const uint8_t *in, int32_t n, Dsym *recs);
int Fsym_hton(const Fsym *recs, int32_t n, uint8_t *out);
int Fsym_ntoh(const uint8_t *in, int32_t n, Fsym *recs);
int Tsym_hton(const Tsym *recs, int32_t n, uint8_t *out);
int Tsym_ntoh(const uint8_t *in, int32_t n, Tsym *recs);
int Tspc_hton(const Tspc *recs, int32_t n, uint8_t *out);
int Tspc_ntoh(const uint8_t *in, int32_t n, Tspc *recs);
int Inst_hton(const Inst *recs, int32_t n, uint8_t *out);
int Inst_ntoh(const uint8_t *in, int32_t n, Inst *recs);
int Link_hton(const Link *recs, int32_t n, uint8_t *out); /* run-time words as a new link's */
int Link_ntoh(const uint8_t *in, int32_t n, Link *recs);  /* every link comes back new */
int Sref_hton(const Sref *recs, int32_t n, uint8_t *out);
int Sref_ntoh(const uint8_t *in, int32_t n, Sref *recs);

/* Dumps of a whole segment: a heading with the segment id, then one line per record.
 * Names come from the strings segment; a name index outside it prints as the empty
 * text. Each answers 1. */
int Msym_dump(const Oseg *seg, const Oseg *strseg, FILE *stream);
int Dsym_dump(const Oseg *seg, const Oseg *strseg, FILE *stream);
int Fsym_dump(const Oseg *seg, const Oseg *strseg, FILE *stream);
int Tsym_dump(const Oseg *seg, const Oseg *strseg, FILE *stream);
int Tspc_dump(const Oseg *seg, const Oseg *strseg, FILE *stream);
int Inst_dump(const Oseg *seg, FILE *stream);
int Link_dump(const Oseg *seg, FILE *stream);
int Sref_dump(const Oseg *seg, const Oseg *strseg, FILE *stream);

/* Lookups: linear, first match in element order, names compared exactly; null when
 * nothing matches. The result points into the segment's storage. */
Dsym *Dsym_lookup(const Oseg *dsymseg, const Oseg *strseg, const char *name); /* glob public */
Fsym *Fsym_lookup(const Oseg *fsymseg, const Oseg *strseg, const char *name, int any);
Fsym *Fsym_instinx2fsym(const Oseg *fsymseg, int32_t instinx);
/* The record of the source line holding the instruction: the last record whose
 * instoff is not beyond the offset (the first record when all are); for a segment
 * without records the (empty) storage start. */
Sref *Sref_lookup(const Oseg *srefseg, int32_t instoff);

/* Instruction utilities. */
int32_t Inst_ptr2offset(const Oseg *instseg, const Inst *inst); /* element number */
const char *inst_opcstr(int opcode);  /* dump name; "???" outside 0..65 */
const char *inst_admstr(int admode);  /* "SEG+IND+OFF+NP" style; static buffer */
const char *Link_typename(int linktype); /* "DATA" ...; "" outside 0..4 */
/* "inst(0x%x): " when instseg is given, then "op = %s (%d) adm = %s (%d) operand = 0x%x\n". */
int Inst_dumpone(const Oseg *instseg, const Inst *inst, FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
