/*
 * mfil.h - streams over real files and named memory files; the engine's file access.
 *
 * An Mfil is a stream with the calls of the C library's standard streams (open, read,
 * write, seek, tell, close) over either a real file or a memory file. A memory file is
 * a growable byte buffer registered under a name that begins with "$_754_$"
 * (MFIL_PREFIX); the object-code reader and writer use them so that object images can
 * come from disk or from memory (attribute methods compiled on demand live there).
 *
 * Which open to call:
 *   Mfil_open       names the engine made itself: the object-code readers and writers
 *                   and the attribute-method loader. A name with the prefix is a
 *                   memory file, any other a path.
 *   Mfil_open_path  names that come from outside the engine: DIzidu code, a remote
 *                   call, a file the engine read. Every name is a file-system path,
 *                   so such a caller can never open, read or empty a memory file
 *                   (which holds loaded object code) by spelling its name.
 * Mfil_create, Mfil_unlink and Mfil_unlinkall are for the engine's own callers only.
 *
 * Memory: every memory file has a context of its own, attached below one root context
 * of all memory files; it holds the file's record, its data block and every stream
 * open on the file, so unlinking the file frees them all at once. A real-file stream
 * has a root context of its own. The registry (name -> file) is a hash table in a root
 * context of its own. Memory-file operations push nothing on the error stack: they
 * answer 0 or null (the memory contexts report exhausted memory themselves).
 *
 * A closed stream, or a memory stream whose file was unlinked, must not be used; the
 * stream calls check the stream's state by assertion.
 *
 * Fsi_open / Fsi_close open and close every stream of the engine's file built-ins
 * (large-file open) and keep FSI_RESERVE_COUNT streams on "/dev/null" in reserve, so
 * that an open which fails because the process has run out of streams can succeed by
 * giving one of them back.
 *
 * Single-threaded: the registry, the root context and the reserve are process-wide
 * and unguarded.
 */
#ifndef QVD_UTIL_MFIL_H
#define QVD_UTIL_MFIL_H

#include <stdint.h>
#include <stdio.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MFIL_PREFIX "$_754_$"
#define MFIL_SIGNATURE 1590367 /* 0x18445f */
#define MFIL_FIRST_CAPACITY 1024
#define SIZE_4BYTES 4 /* the length word in front of a memory file's bytes */
#define FSI_RESERVE_COUNT 15

/* Where a stream reads and writes. */
enum { MFIL_MEMORY = 0, MFIL_REALFILE = 1, MFIL_UNDEF = 2 /* closed */ };

/*
 * A memory file. Owned by its own context (mtxid), a child of the root context of all
 * memory files, which also holds data and the streams open on the file.
 * data is a block of SIZE_4BYTES + capacity bytes: a length word, written big-endian
 * by Mfil_getamptr only, then the file's bytes. Invariants: 0 <= length <= capacity;
 * signature is MFIL_SIGNATURE while the file is registered, 0 once it is unlinked.
 */
typedef struct MfilInfo {
    MTXID mtxid;         /* own context */
    int32_t capacity;    /* bytes the data block holds after its length word */
    int32_t length;      /* bytes written so far: the end of file */
    unsigned char *data; /* length word, then the bytes */
    int32_t signature;
} MfilInfo;

/*
 * One open stream. Owned by its own context (mtxid): a root context for a real file,
 * a child of the file's context for a memory stream. No signature of its own: a memory
 * stream is checked through its file's. mode and position are used by memory streams
 * only; every stream on one memory file sees the same length and bytes, each at its
 * own position (0 <= position; it may lie beyond the length after a seek).
 */
typedef struct Mfil {
    MTXID mtxid;          /* own context */
    int32_t location;     /* MFIL_MEMORY, MFIL_REALFILE or MFIL_UNDEF */
    FILE *file;           /* the C stream of a real file */
    char mode[4];         /* open mode of a memory stream, zero-terminated */
    MfilInfo *file_info;  /* the memory file of a memory stream */
    int32_t position;     /* read/write position of a memory stream */
} Mfil;

#define SIZE_MFILE ((int)sizeof(Mfil))

/* Opens a real file (through Fsi_open) or a memory file: null on failure. Memory files
 * accept the modes "r", "rb", "r+" (file must exist), "w" and "w+" (created when
 * missing, emptied when present); real files any mode the C library accepts. A failed
 * real-file open writes "open file failed <errno>" on standard error and, after
 * EINTR, "retrying" and tries once more a second later; errno keeps the cause. */
Mfil *Mfil_open(const char *name, const char *mode);
/* As Mfil_open for a real file, whatever the name looks like. */
Mfil *Mfil_open_path(const char *path, const char *mode);
/* 1; 0 when closing the real file failed (the stream is gone all the same). */
int Mfil_close(Mfil *stream);
/* Whole items read or written; 0 for an item size or count below 1. */
int Mfil_read(void *buffer, int size, int count, Mfil *stream);
int Mfil_write(const void *buffer, int size, int count, Mfil *stream);
/* whence 0 from the start, 1 from the position, 2 from the end: 1, or 0. */
int Mfil_seek(Mfil *stream, int64_t offset, int whence);
int64_t Mfil_tell(Mfil *stream);
/* Creates or replaces the memory file `name` holding size bytes: 1, or 0 (also for a
 * name without the prefix and for size 0, which leaves the file existing and empty). */
int Mfil_create(const char *name, const void *bytes, int size);
/* 1, or 0 when there is no such memory file; frees every stream open on it. */
int Mfil_unlink(const char *name);
/* 1, or 0 when no memory file was ever opened; removes every memory file. */
int Mfil_unlinkall(void);
/* The memory file's data block with its length word filled in (4 bytes, most
 * significant first), then the bytes; null for a real file. The block belongs to the
 * memory file. */
unsigned char *Mfil_getamptr(Mfil *stream);
const char *Mfil_getprefix(void); /* "$_754_$" */
int Mfil_is_memfile(const char *name); /* 1 when the name begins with the prefix */
/* Grows the stream's memory file to capacity + extra + capacity / 4: 1, or 0 with the
 * file unchanged. */
int alloc_more_mem(Mfil *stream, int extra);

/* A stream opened with the large-file open, using a reserve stream when the first
 * try fails; null with errno from the failed open. */
FILE *Fsi_open(const char *path, const char *mode);
/* The C library's close result; after a successful close an emptied reserve is
 * refilled. */
int Fsi_close(FILE *stream);
/* The size in bytes, or -1. */
int64_t Fsi_size(const char *path);
/* Read-only view for tests: the number of reserve slots holding a stream. */
int Fsi_reserve_count(void);

#ifdef __cplusplus
}
#endif

#endif
