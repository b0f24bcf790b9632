/*
 * oimg.h - object images: one compiled module's segments with their header.
 *
 * An image in memory is a module name and twelve segment slots (slot s holds segment
 * id s; slot 0 is not used). On file, all integers big-endian:
 *
 *     0      4    "OIMG"
 *     4      4    n: length of the module name with its NUL
 *     8      n    the module name and a NUL
 *     8+n    4    slot count (12)
 *     12+n   192  slot table: 12 slots of 16 bytes: loaded, segid, segment word, offset
 *     204+n       segments 1 to 11 in ascending order, each a 28-byte segment header
 *                 and its records, back to back
 *
 * Only segid and offset of slots 1 to 11 mean anything on file; the writer puts its
 * loaded flag in the loaded word, 0 in the segment word (a pointer does not fit there)
 * and zeros in slot 0. Offsets are counted from the image's first byte.
 *
 * The reader trusts nothing it reads: the name length must leave a NUL-terminated
 * name of at most OIMG_MAX_NAME bytes, the slot count must be 12, each slot's segid
 * must be its slot number, each offset must lie behind the slot table, and a segment
 * read for a slot must carry that slot's id; any other image is refused with 1405
 * (1403 when the file ends early) before anything is read past a buffer.
 *
 * Memory: an image has a context of its own, attached under the creator's; it holds
 * the image record, the name and, unless the caller names another context, the
 * segments read into it. Oimg_free closes that context.
 *
 * Messages: 1401 slot taken, 1402 write failure, 1403 short read, 1404 segment not in
 * memory and no stream, 1405 not an image or a malformed one.
 */
#ifndef QVD_ACC_OBJ_OIMG_H
#define QVD_ACC_OBJ_OIMG_H

#include <stdint.h>

#include "acc.obj/oseg.h"
#include "util/mfil.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OIMG_SIGNATURE 0x4f494d47 /* the bytes "OIMG" */
#define OIMG_NSLOTS 12            /* slots 0..11; slot s holds segment id s */
#define OIMG_SLOT_BYTES 16        /* one slot on file */
#define OIMG_TABLE_BYTES (OIMG_NSLOTS * OIMG_SLOT_BYTES)
#define OIMG_MAX_NAME 4096        /* longest module name a reader accepts, NUL included */

/* One segment slot. seg is null until the segment is added or read. offset is the
 * distance of the segment's first byte from the image start; -1 until written or read. */
typedef struct OimgSlot {
    int32_t loaded; /* 1 while seg holds the segment */
    int32_t segid;  /* the slot number once the segment exists; 0 on creation */
    Oseg *seg;
    int32_t offset;
} OimgSlot;

/* An object image. Owned by its own context (mtxid), a child of the creator's, which
 * holds this record and modname. Invariants: signature is OIMG_SIGNATURE while the
 * image lives, 0 once freed; a loaded slot s holds a segment whose segid is s. */
typedef struct Oimg {
    MTXID mtxid;
    char *modname;
    int32_t nslots;   /* 12; the value read from a file (always 12 once accepted) */
    int32_t fromfile; /* 0 for every image made here */
    OimgSlot segs[OIMG_NSLOTS];
    int64_t start;  /* file position of the first byte; -1 until written or read */
    int64_t length; /* byte length; -1 until written */
    int32_t signature;
} Oimg;

/* A walk over slots 1 to 11, a block of the image's context; freed when it ends. */
typedef struct OimgTrav {
    Oimg *oimg;
    int32_t next; /* the next slot to deliver */
    int32_t signature; /* OIMG_SIGNATURE while the walk runs */
} OimgTrav;

Oimg *Oimg_create(MTXID ctx, const char *modname); /* null on failure */
int Oimg_addseg(Oimg *oimg, Oseg *oseg);           /* 1, or 0 with 1401 */
const char *Oimg_getmodname(const Oimg *oimg);
OimgTrav *Oimg_traverse(Oimg *oimg);
Oseg *Oimg_nextseg(OimgTrav *trav); /* null for an unloaded slot and at the end */
int Oimg_free(Oimg *oimg);          /* 1 */
/* Writes the image at the stream's position; every slot 1-11 must hold a segment.
 * 1, or 0 with 1402. */
int Oimg_write(Oimg *oimg, Mfil *stream);
/* Reads an image header at the stream's position, with every segment when all is
 * nonzero; the image in its own context under ctx, or null. */
Oimg *Oimg_read(MTXID ctx, Mfil *stream, int all);
/* The segment of that id, read from the stream when not in memory; ctx MTXID_BAD
 * means the image's own context. Null on failure. */
Oseg *Oimg_readseg(MTXID ctx, Oimg *oimg, Mfil *stream, int segid);
int Oimg_set_verbose(int flag); /* answers the flag */

#ifdef __cplusplus
}
#endif

#endif
