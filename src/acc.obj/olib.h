/*
 * olib.h - object libraries: reading their modules one by one, and writing them.
 *
 * A library is one of three forms, told apart by its first 8 bytes:
 *   "!<oimg>\n"  a single module;
 *   "!<arch>\n"  an ar archive: members of a 60-byte header (name 0-15, decimal data
 *                size 48-57, terminator "`\n" at 58-59) and data padded to even length;
 *                members whose name begins with "//" are passed over;
 *   "<aiaff>\n"  an offset-chained archive: a 68-byte header whose bytes 32-43 hold the
 *                first member's offset in decimal; each member an 88-byte header (size
 *                0-11, next member's offset 12-23, name length 84-87, all decimal), the
 *                name padded to even length, "`\n", then the data at an even position.
 *                A member with an empty name ends the chain, and so does a next offset
 *                of 0; a next offset that does not lie beyond the member is refused.
 * Every member's data is a module header followed by an object image (oimg.h):
 *     0   8  "!<oimg>\n"
 *     8   8  "std3.0  "
 *     16  4  n: length of the module name with its NUL (big-endian)
 *     20  n  the module name and a NUL
 *     20+n   the image
 *
 * Decimal fields are parsed with leading blanks, digits, then blanks to the field's
 * end; a field that is not such a number makes the file "not object code" (1502).
 *
 * Memory: a traversal lives in a context of its own under the caller's; it holds the
 * record, the path copy, the name buffer and the stream. Ending the traversal (at the
 * end of the library, on an error, or through olib_endt) closes that context.
 *
 * Messages: 1500 cannot open, 1501 short write, 1502 not object code, 1503 wrong format
 * version (the path, the eight bytes found, "std3.0  ").
 */
#ifndef QVD_ACC_OBJ_OLIB_H
#define QVD_ACC_OBJ_OLIB_H

#include <stdint.h>

#include "acc.obj/oimg.h"
#include "util/mfil.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OLIB_SIGNATURE 0x4f4c4942 /* the bytes "OLIB" */
#define OLIB_MODMAGIC "!<oimg>\n"
#define OLIB_VERSION "std3.0  "
#define OLIB_ARMAGIC "!<arch>\n"
#define OLIB_BIGMAGIC "<aiaff>\n"
#define OLIB_MODHDR_BYTES 20 /* module header before the name */
#define OLIB_AR_HDR_BYTES 60
#define OLIB_BIG_FIXED_BYTES 68
#define OLIB_BIG_MEMBER_BYTES 88
#define OLIB_NAMEBUF_FIRST 20

/* Library forms, for the writer. */
enum { OLIB_FORM_SINGLE = 1, OLIB_FORM_AR = 2, OLIB_FORM_AIAFF = 3 };

/* An open traversal. Owned by its own context (mtxid), a child of the caller's.
 * Invariants: signature is OLIB_SIGNATURE until the traversal ends; next is the file
 * position of the next member, -1 when no further module follows; modname holds
 * namecap bytes. */
typedef struct Olib {
    MTXID mtxid;
    int32_t arflag;  /* 1 for an ar archive */
    char *path;      /* copy */
    Mfil *stream;
    int64_t next;
    char *modname;   /* the current module's name */
    int32_t namecap;
    int32_t signature;
    int32_t bigflag; /* 1 for the offset-chained form */
    int64_t size;    /* the file's length: no member position read from it may pass it */
} Olib;

Olib *Olib_traverse(MTXID ctx, const char *path); /* null on failure (1500, 1502) */
/* The next module's name (valid until the next call), with the stream left at the
 * image's first byte and stored through streamp when that is not null; null at the end
 * or on an error, the traversal then closed. */
const char *Olib_nextmod(Olib *olib, Mfil **streamp);
int olib_endt(Olib *olib); /* 0 */
/* A single-module library file holding the image: 1, or 0. */
int Olib_savmod(Oimg *oimg, const char *path);
/* A library of the given form holding the images in order (OLIB_FORM_SINGLE takes
 * exactly one): 1, or 0 (1500 cannot open, 1501 short write or bad arguments). */
int Olib_savlib(Oimg *const *images, int32_t count, const char *path, int form);

#ifdef __cplusplus
}
#endif

#endif
