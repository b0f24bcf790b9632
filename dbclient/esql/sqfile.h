/*
 * sqfile.h - the file service for the server: in the middle of a reply sequence the
 * server may ask (reply 98) to open a file of the client's machine, to be sent bytes of
 * it, to write bytes it sends into it, and to close it. One file at a time is open per
 * process (fs_path, fs_offset8 / fs_offset and fs_fd of Sqlitcb).
 *
 * Safe form. The service is off unless the program turns it on: then a file request is
 * a protocol error like any reply the client does not take (-408, the connection is
 * dropped). tqz_file_service_dir names the one directory the server may work below; a
 * request names a file relative to it (or by an absolute name inside it). A name that
 * leaves the directory (an absolute name elsewhere, an empty, "." or ".." component) is
 * answered EACCES and nothing is opened; a name of 500 bytes or more ENAMETOOLONG; no
 * component may be a symbolic link (each is opened with O_NOFOLLOW below the last), so
 * the server never reaches a file outside the directory. Files the server creates get
 * its permission bits without the set-user-id, set-group-id and sticky bits.
 *
 * Answers (all numbers big-endian): an error answer is 13 and four int16 (the error, 0,
 * 0, 0), the error a system errno (positive) or a negative client error (-408 request
 * not ended by 12, 9 no file open, -406 memory, -1284 value not representable, -1215
 * file too large for int32 sizes). Every answer ends with 12 and is sent at once.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQFILE_H
#define QVD_DBCLIENT_ESQL_SQFILE_H

#include <stdint.h>

#include "esql/sqstate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operations of a file request. */
enum { SQ_FS_OPEN = 0, SQ_FS_CLOSE = 1, SQ_FS_SEND = 2, SQ_FS_WRITE = 3 };

/* Open modes the server sends. */
#define SQ_FS_RDONLY 0x10
#define SQ_FS_CREAT_WRONLY 0x20
#define SQ_FS_CREAT_RDWR 0x08
#define SQ_FS_APPEND 0x02
#define SQ_FS_TRUNC 0x04
#define SQ_FS_EXCL 0x01

#define SQ_FS_WRITEBUF 32000      /* the first work buffer of a write request */
#define SQ_FS_MAXCHUNK 32767      /* the largest data message of a write request */

/* Turns the service on below dir (an existing absolute directory; its path without
 * links is kept), or off with null. 0, or -1 with errno when dir is not one. */
int tqz_file_service_dir(const char *dir);
/* The directory the service works below, or null while it is off. */
const char *tqz_file_service(void);

/* One file request whose code 98 has been read (the reply dispatch calls it). */
void _sqg_filereq(Sqlitcb *tcb);
/* The reader of the reply dispatch (sqrep.def). */
struct SqliCursor;
void sq_rd_filereq(struct SqliCursor *entry, Sqlitcb *tcb);
/* The same under its exported name. */
void pl_sqli_file_to_file(Sqlitcb *tcb);
/* The size of the open file; the position is unchanged. 0, or -1 without a file. */
int _sqfilesize(Sqlitcb *tcb, int64_t *size);

#ifdef __cplusplus
}
#endif

#endif
