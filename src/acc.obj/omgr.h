/*
 * omgr.h - the object manager: the DIzidu modules one engine run can execute.
 *
 * An object set holds one entry per module, found by name; an object id is the index
 * of a module's entry. Adding a library records, per module, the library path and the
 * position of its image only; the image header and each segment are read the first time
 * the segment is asked for, and stay in memory until the module is removed or the set's
 * context is closed. A library path may name a memory file ("$_754_$...").
 *
 * When the DVAL segment is loaded its cells are patched for this run: cells of the
 * types that own storage take the module's context as owner, and SINX cells become
 * ABSP: a string constant becomes a string body made from the strings segment, an
 * array or table the address of its prototype cell in the DVAL segment. Every index a
 * cell names is checked against the segment it names first, and no stored cell may
 * claim an address (ABSP, or an initialised string, binary, array, table or pointer
 * without SINX) or an inline body outside the segment; a module with such a cell is
 * refused (1405) and its DVAL segment stays unloaded.
 *
 * Memory: a set owns a context of its own (under the creator's unless that is
 * MTXID_BAD), holding the record, the entry array and the name table. Each module entry
 * has a context under the set's holding the entry, its name and path copies, its image
 * and segments, and the bodies patching made. A module added from an image takes the
 * image over: the image's context is attached below the entry's.
 *
 * A failed addition takes its entry out again, so a half-made module is never found;
 * modules a library added before a failing one stay.
 *
 * Messages: 2500 the library cannot be opened for a segment load; 1405 a refused cell
 * or segment index (above, and Omgr_inx2ptr); 1404 an image given without all its
 * segments; otherwise those of the segment, image and library readers.
 */
#ifndef QVD_ACC_OBJ_OMGR_H
#define QVD_ACC_OBJ_OMGR_H

#include <stdint.h>

#include "acc.obj/oimg.h"
#include "acc.obj/oseg.h"
#include "util/mtx.h"
#include "util/ntbl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OSET_SIGNATURE 0x4f534554 /* the bytes "OSET" */
#define OSET_FIRST_CAPACITY 32    /* entries; grows by half when full */
#define OMGR_NSLOTS 12            /* slot s for segment id s; slot 0 unused */

typedef int32_t OBJID;
#define OBJID_BAD (-1)

/* One segment of a module. Invariant: loaded implies seg is not null. */
typedef struct OmgrSlot {
    int32_t loaded;   /* 1 once the segment is in memory */
    int32_t lock;     /* count of locks */
    MTXID mtxid;      /* the entry's context, in which the segment lives */
    Oseg *seg;
    int32_t stamp;    /* the set's use counter at the last access */
    int32_t usecount; /* accesses */
} OmgrSlot;

/* One module. Owned by its own context (mtxid), a child of the set's. libpath is null
 * for a module added from an image. */
typedef struct OmgrEntry {
    MTXID mtxid;
    char *modname;
    int32_t loadtime; /* seconds since 1970 when added */
    Oimg *oimg;       /* once its header is read, or the image given at addition */
    char *libpath;
    int64_t offset;   /* file position of the image in the library */
    int32_t init;     /* set and read by the interpreter's module initialisation */
    OmgrSlot slots[OMGR_NSLOTS];
    OBJID objid;      /* its index in the set */
} OmgrEntry;

/* An object set. Owned by its own context (mtxid). Invariants: 0 <= nextent <=
 * capacity; entries[i] is null for a removed module; the name table maps each present
 * module's name to its entry; signature is OSET_SIGNATURE. */
typedef struct Oset {
    MTXID mtxid;
    Ntbl *names;
    int32_t usecount; /* grows on every segment access */
    int32_t capacity;
    int32_t nextent;  /* one past the highest entry index ever used */
    OmgrEntry **entries;
    int32_t signature;
    int64_t hdrreads; /* image headers read from libraries */
    int64_t segreads; /* segments read from libraries */
} Oset;

Oset *Omgr_creset(MTXID parent); /* null on failure */
int Omgr_addlib(Oset *oset, const char *libpath); /* 1, or 0 */
/* 1 (also when the name is present already), or 0. modname null: the image's name. */
int Omgr_addmod(Oset *oset, Oimg *oimg, const char *libpath, const char *modname,
                int64_t offset, int loadnow);
int Omgr_remmod(Oset *oset, OBJID objid); /* 1 */
OBJID Omgr_getobjid(Oset *oset, const char *modname); /* -1 when absent */
int Omgr_have_module(Oset *oset, const char *modname);
int Omgr_have_library(Oset *oset, const char *libpath);
/* Null-terminated arrays of copies, all in ctx; a value equal to the one before it is
 * not repeated. Null on failure. */
char **Omgr_get_modules(Oset *oset, MTXID ctx);
char **Omgr_get_libraries(Oset *oset, MTXID ctx);
const char *Omgr_getmodname(Oset *oset, OBJID objid);
const char *Omgr_getfilename(Oset *oset, OBJID objid);
int32_t Omgr_getloadtime(Oset *oset, OBJID objid);
int Omgr_is_init(Oset *oset, OBJID objid);
int Omgr_set_init(Oset *oset, OBJID objid, int value); /* 1 */

Oseg *Omgr_lockseg(Oset *oset, OBJID objid, int segid); /* null on failure */
int Omgr_unlseg(Oset *oset, OBJID objid, int segid);    /* 1, or 0 */
MTXID Omgr_getsegmtxid(Oset *oset, OBJID objid, int segid); /* MTXID_BAD on failure */
/* The element a segment index names in the module, loading its segment; null on
 * failure. The index is checked against the segment it names: one outside it (or of an
 * unknown segment id) is refused with message 1405 and null. */
void *Omgr_inx2ptr(Oset *oset, OBJID objid, int32_t seginx);

/* Inspection, for tests and dumps; they change nothing. */
int64_t Omgr_header_reads(const Oset *oset);  /* image headers read so far */
int64_t Omgr_segment_reads(const Oset *oset); /* segments read so far */
int Omgr_is_loaded(const Oset *oset, OBJID objid, int segid); /* 1, or 0 */
int32_t Omgr_capacity(const Oset *oset);

#ifdef __cplusplus
}
#endif

#endif
