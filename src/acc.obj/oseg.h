/*
 * oseg.h - object segments, segment indexes and index lists.
 *
 * A segment (Oseg) is a growable array of fixed-size records of one kind, owned by a
 * memory context. A compiled module is eleven segments, one per kind (OSEG_KINDS
 * below); the interpreter's value stack (acc.obj/xstk.h) is a segment of value cells.
 * Every reference between records is a segment index: the segment id in the high 16
 * bits, the element number (0..0xfffe) in the low 16. -1 is "no index" (OSEGINX_BAD):
 * the end marker of index lists, printed "(bad)".
 *
 * Element sizes. Each kind has a file size (what its records take on file and what the
 * segment header states, OSEG_KINDS) and a memory size (sizeof of the native record,
 * Oseg_memsize). They are equal for every kind but two: value cells (12 on file, 16 in
 * memory) and links (36 on file, pointer-sized run-time fields in memory). A segment's
 * elmtsize is always its memory size; all index and pointer arithmetic uses it. The
 * reader and the writer convert record by record through the kinds' converters
 * (acc.tree/orec.h, Dval_hton/Dval_ntoh, Ilst_hton/Ilst_ntoh) and never copy memory
 * records to a file.
 *
 * On-file form of one segment (big-endian words):
 *     0  context id of the writer      (ignored on reading)
 *     4  segid
 *     8  element size: the kind's file size
 *    12  capacity of the writer        (ignored on reading)
 *    16  numused
 *    20  storage word, written as 0    (ignored on reading)
 *    24  signature "OSEG"
 *    28  numused records in their file form; the strings segment's bytes as they are
 *
 * Reading trusts nothing: a header whose segid is not 1..11, whose element size is not
 * the kind's file size or whose count is outside 0..65534 is refused with 1405, and a
 * file that ends before the records do with 1202, before anything is allocated for the
 * records. A header without the "OSEG" signature means the library changed under the
 * running engine: 1203 is pushed with severity fatal, the error stack is flushed at
 * once so the user sees the text, and the process exits with status 1.
 *
 * Growth: capacity starts at 8 and grows by a quarter (8, 10, 12, 15, 18, 22, ...) so
 * there is always room for one more element after an append; segments with a capacity
 * below 4 (only read ones) grow by one. Storage may move on every append: pointers
 * into a segment are not stable across appends.
 *
 * Signature OSEG_SIGNATURE ("OSEG"), asserted by every operation that takes a segment
 * except Oseg_segsize and Oseg_getid; 0 once the segment is freed. The record and its
 * storage are blocks in the owner context (mtxid).
 *
 * Library layering: acc_obj links acc_tree (the record converters) and acc (value
 * cells, tracked references); acc_tree uses only the Oseg fields declared here.
 */
#ifndef QVD_ACC_OBJ_OSEG_H
#define QVD_ACC_OBJ_OSEG_H

#include <stdint.h>
#include <stdio.h>

#include "util/mfil.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OSEG_SIGNATURE 0x4f534547 /* "OSEG" */
#define OSEG_FIRST_CAPACITY 8
#define OSEG_HEADER_SIZE 28 /* bytes of the on-file header */

/* Segment kinds. X(segid, constant, "dump name", file element size) */
#define OSEG_KINDS(X)                                                                     \
    X(1, OSID_MSYM, "MSYM", 20) /* module symbols, Msym */                                \
    X(2, OSID_DSYM, "DSYM", 16) /* data symbols, Dsym */                                  \
    X(3, OSID_FSYM, "FSYM", 24) /* function symbols, Fsym */                              \
    X(4, OSID_TSYM, "TSYM", 12) /* type symbols, Tsym */                                  \
    X(5, OSID_TSPC, "TSPC", 16) /* type specifications, Tspc */                           \
    X(6, OSID_STR, "STR", 1)    /* NUL-terminated names and string constants */           \
    X(7, OSID_ILST, "ILST", 4)  /* index lists, one segment index each */                 \
    X(8, OSID_DVAL, "DVAL", 12) /* value cells, Dval */                                   \
    X(9, OSID_INST, "INST", 8)  /* instructions, Inst */                                  \
    X(10, OSID_LINK, "LINK", 36) /* links, Link */                                        \
    X(11, OSID_SREF, "SREF", 12) /* source references, Sref */

enum {
#define OSEG_KIND_ENUM(id, c, name, fsize) c = id,
    OSEG_KINDS(OSEG_KIND_ENUM)
#undef OSEG_KIND_ENUM
    OSID_MIN = 1,
    OSID_MAX = 11
};

#define OSEGINX_MIN 0
#define OSEGINX_MAX 0xfffe /* highest element number; 0xffff is never valid */
#define OSEGINX_BAD (-1)   /* no index; the end of an index list */
#define OSEG_MAX_ELEMENTS 65534

/* One segment. Owned by the context mtxid, which holds the record and its storage. */
typedef struct Oseg {
    MTXID mtxid;       /* owner context */
    int32_t segid;     /* OSID_MIN..OSID_MAX */
    int32_t elmtsize;  /* memory size of one element (Oseg_memsize of the kind) */
    int32_t capacity;  /* elements the storage holds */
    int32_t numused;   /* elements in use; 0 <= numused <= capacity */
    void *data;        /* numused elements end to end; null when capacity is 0 */
    int32_t signature; /* OSEG_SIGNATURE; 0 once freed */
} Oseg;

/* Index arithmetic (no segment needed). */
int32_t Oseg_mkseginx(int segid, int32_t elno); /* asserts segid 1..11, elno 0..0xfffe */
int Oseg_inx2id(int32_t inx);                   /* inx >> 16, asserted 1..11 */
int32_t Oseg_inx2int(int32_t inx);              /* the element number; asserts != 0xffff */
int32_t Oseg_relinx(int32_t inx, int32_t n);    /* inx + n, unchecked */
/* "(bad)" for -1, else the element number as "%-3d"; buffer must hold 12 bytes. */
char *Oseg_inx2str(int32_t inx, char *buffer);

/* Sizes per kind: 0 for a segid outside 1..11. */
int Oseg_filesize(int segid);
int Oseg_memsize(int segid);
const char *Oseg_kindname(int segid); /* "MSYM" ...; "" outside 1..11 */

/* A segment with capacity 8 and no elements in the context; null when allocation
 * fails. elmtsize is the kind's memory size or its file size (either names the kind's
 * records; the segment takes the memory size); anything else is an assertion. */
Oseg *Oseg_create(MTXID ctx, int segid, int elmtsize);
/* The same with room for capacity elements (at least 8) from the start, for a segment
 * whose owner knows it grows past 8: it is not reallocated until it outgrows them. */
Oseg *Oseg_create_sized(MTXID ctx, int segid, int elmtsize, int32_t capacity);
int32_t Oseg_segsize(const Oseg *seg); /* numused */
int Oseg_getid(const Oseg *seg);       /* segid */
/* Copies count (> 0) elements to the end; the index of the first, or -1: allocation
 * failed (the segment keeps its elements and storage) or the count passed 65534
 * (1200; the elements stay, and every later append fails the same way). The source may
 * lie inside the segment itself. */
int32_t Oseg_append(Oseg *seg, const void *src, int32_t count);
/* Appends all of seg2 to seg1 (equal element sizes, asserted); the index of the first
 * appended element, or -1 when seg2 is empty or the append fails. */
int32_t Oseg_appseg(Oseg *seg1, const Oseg *seg2);
/* Address of the element the index names. Index 0 gives the storage start, even of an
 * empty segment; otherwise asserts the index's segid and element number < numused. */
void *Oseg_inx2ptr(const Oseg *seg, int32_t inx);
void *Oseg_relptr(const Oseg *seg, const void *ptr, int32_t n); /* ptr + n elements */
int Oseg_truncate(Oseg *seg, int32_t size); /* asserts 0 <= size <= numused; 1 */
int Oseg_free(Oseg *seg);                   /* 1 */
/* Writes the segment at the stream's position: 1, or 0 after 1201. The segment stays
 * as it is (host order). */
int Oseg_write(const Oseg *seg, Mfil *stream);
/* Reads one segment at the stream's position into a new segment in the context,
 * capacity equal to its element count; null after 1202 or 1405 (see above). */
Oseg *Oseg_read(MTXID ctx, Mfil *stream);
/* While on (1), a segment without its signature is refused with 1405 instead of 1203
 * and the exit: for the first reading of a library, where it is damage. The previous
 * setting. */
int Oseg_refuse_unsigned(int on);

/* Byte order of the records first .. first+n-1 of a segment: to n file-form records in
 * out (oseg_hton), or from n file-form records in into those elements (oseg_ntoh,
 * which needs numused > first+n-1). Dispatches on segid; answers 1. */
int oseg_hton(const Oseg *seg, int32_t first, int32_t n, uint8_t *out);
int oseg_ntoh(Oseg *seg, int32_t first, int32_t n, const uint8_t *in);

/* Index lists (segment 7): runs of segment indexes, each ended by -1. A record that
 * refers to a list holds the index of its first element; an empty list is a lone -1. */
int32_t Ilst_append(Oseg *ilst, int32_t inx);
/* Appends the whole list held in its own segment; an empty list (one element, -1)
 * shares the first -1 already in ilst, if there is one. The list's first index. */
int32_t Ilst_appseg(Oseg *ilst, const Oseg *list);
int Ilst_dump(const Oseg *ilst, FILE *stream); /* 1 */
int Ilst_hton(const int32_t *recs, int32_t n, uint8_t *out);
int Ilst_ntoh(const uint8_t *in, int32_t n, int32_t *recs);

#ifdef __cplusplus
}
#endif

#endif
