/*
 * sqloc.h - large-object locators: where the bytes of a BYTE or TEXT value live while
 * the value travels, and the four operations every transfer goes through (open, read,
 * write, close); with them the plain file operations of a host variable that names a
 * client file (C type 116).
 *
 * A host locator is esql.h's loc_t. Its own fields describe a value in memory
 * (loc_loctype 1), and that is the only kind the database layer uses. The other kinds
 * (a client file by name, a file the caller opened, the caller's own functions) need
 * more fields: a caller that wants them passes a SqliLocator, whose first member is the
 * loc_t, with loc_loctype 2, 3 or 4. The transfer code tells the two forms apart by
 * loc_loctype alone, so a loc_t of kind 1 is never read past its end.
 *
 * A memory locator is worked on through a SqliLocator of the run time's (bound with
 * _sqlocbind, given back with _sqlocunbind): the cursor and the counts of a transfer
 * live there, and the caller's loc_t sees only the outcome.
 *
 * Memory locators keep esql.h's rules:
 *  - fetching with loc_bufsize -1 allocates a buffer of the value's size (malloc; it is
 *    the caller's afterwards, loc_mflags 1); a buffer the run time allocated earlier
 *    (loc_mflags 1) is reused when large enough and replaced when not; a value of 0
 *    bytes leaves no buffer (loc_bufsize 0); a value above SQ_LOC_MEMCAP is refused
 *    with -465 before anything is allocated;
 *  - fetching into a caller's buffer (loc_bufsize >= 0) keeps its first loc_bufsize
 *    bytes, drops the rest and sets loc_size to the full length (the transfer reports
 *    it cut); the buffer is never freed or replaced;
 *  - sending takes loc_size bytes (loc_bufsize when loc_size <= 0) from loc_buffer; the
 *    trailing NUL of a TEXT value is not sent; the caller's loc_t is left as it was.
 *
 * Files are opened by the names the caller put in its host variables: those names are
 * the caller's own (a program writes its large objects where it says), so they are
 * opened as given, created with mode 0600, never through a shell. Every call is
 * repeated while the system call fails with EINTR.
 *
 * Every failure sets the error (_iqseterr, or _iqset2err with the caller function's
 * result as second number) and stores it in the locator's status.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQLOC_H
#define QVD_DBCLIENT_ESQL_SQLOC_H

#include <stdint.h>

#include "esql/esql.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of loc_loctype besides LOCMEMORY (esql.h). */
#define LOCFNAME 2     /* a client file by name */
#define LOCFILE 3      /* a file descriptor the caller opened */
#define LOCUSER 4      /* the caller's functions */

/* Bits of open_flags. */
#define LOC_RONLY 0x1  /* the current open reads (sending) */
#define LOC_WONLY 0x2  /* the current open writes (fetching) */
#define LOC_APPEND 0x4 /* a file is appended to instead of rewritten */
#define LOC_TOEOF 0x10 /* a file is sent to its end (size -1) */
#define LOC_DESCFLAG 0x20 /* the value's descriptor had flag 0x10; given back on sending */

/* Modes of _sqlocopen. */
#define LOC_READ 1
#define LOC_WRITE 2

/* The largest value a memory locator allocates a buffer for. */
#define SQ_LOC_MEMCAP (256 * 1024 * 1024)

/* The longest file name a locator or a file host variable names. */
#define SQ_LOC_NAMEMAX 260

typedef struct SqliLocator SqliLocator;
typedef int (*SqliLocOpen)(SqliLocator *loc, int mode, int size);
typedef int (*SqliLocClose)(SqliLocator *loc);
typedef int (*SqliLocRead)(SqliLocator *loc, char *buffer, int count);
typedef int (*SqliLocWrite)(SqliLocator *loc, const char *buffer, int count);

/* A locator of any kind. Owned by the caller (or, bound over a memory loc_t, by the
 * transfer that bound it). */
struct SqliLocator {
    loc_t loc;                  /* kind, memory fields, indicator, type, size, status */
    /* LOCFNAME and LOCFILE */
    char *file_name;            /* LOCFNAME: the name (trailing blanks do not count) */
    int32_t file_fd;            /* LOCFILE: the caller's descriptor; LOCFNAME: -1 after close */
    int64_t file_position;      /* end of the file when opened for appending */
    /* LOCUSER */
    int32_t user_data;          /* the caller's; the run time never touches it */
    SqliLocOpen open_fn;        /* negative = failure */
    SqliLocClose close_fn;
    SqliLocRead read_fn;        /* bytes delivered */
    SqliLocWrite write_fn;      /* bytes taken */
    int32_t open_flags;         /* LOC_ bits */
    /* The transfer in progress. */
    int32_t transferred;        /* bytes moved since the open */
    char *mem_cursor;           /* memory: the next byte */
    int32_t cut;                /* memory, fetching into a caller's buffer: bytes dropped */
};

/* A working locator over a host locator: for a memory loc_t, WORK filled from it; for
 * the other kinds the host's own SqliLocator. _sqlocunbind gives the outcome of a
 * fetch (mode LOC_WRITE) back to a memory loc_t, and of a send only its status. */
SqliLocator *_sqlocbind(loc_t *host, SqliLocator *work);
void _sqlocunbind(loc_t *host, SqliLocator *loc, int mode);

/* The four operations: 0 or -1 (the error set). */
int _sqlocopen(SqliLocator *loc, int mode, int size);
int _sqlocread(SqliLocator *loc, char *buffer, int count, int *out);
int _sqlocwrite(SqliLocator *loc, const char *buffer, int count);
int _sqlocclose(SqliLocator *loc);

/* A file named by a host variable (C type 116): a descriptor or -1; 0 or -1. */
int _sqfilopen(const char *name, int read_flag);
int _sqfilread(int fd, char *buffer, int count, int *out);
int _sqfilwrite(int fd, const char *data, int count);
int _sqfilclose(int fd);

#ifdef __cplusplus
}
#endif

#endif
