/*
 * acclib_time.h - the time, file-information and text built-ins ("acclib:Acclib_get_time" ...; rows in acclib_ccalls.def).
 *
 * Times are seconds since 1 January 1970 00:00 UTC in 32 bits. File facts come from the
 * 64-bit status calls (FileSys/f64.h), except Acclib_file_size, which keeps the answer
 * of a 32-bit status call: -1 for a file of 2 GB or more (Acclib_file_size_str has the
 * full size).
 *
 * Results: texts live in static buffers of this module (the time text, the host id and
 * the signed messages share one 4096-byte buffer), string arrays in memory contexts of
 * this module; each is valid until the next call of a built-in using the same buffer or
 * context, and the interpreter copies it at once. Failures are results (-1, "-1", the
 * empty text, the empty array); nothing goes on the error stack except what the regular
 * expression compiler reports for a bad listing pattern. Running out of memory for a
 * listing or a keyword replacement prints a line on standard error and aborts.
 *
 * Signed messages are made and read by the product's Java utilities, two helper
 * processes (one creating, one reading) started on first use below the product home
 * ("jre/bin/java", class com.brevandor.cm.util.MacUtilities, "-m" or "-r"), run with an
 * argument vector through the engine's spawner and kept for the life of the engine; a
 * helper that fails is dropped and started again by the next call. They talk in frames
 * of five decimal length digits followed by the bytes.
 *
 * Process-wide state: the buffers, the listing and replacement contexts, the two helper
 * connections. Main thread only.
 */
#ifndef QVD_CCALL_ACCLIB_TIME_H
#define QVD_CCALL_ACCLIB_TIME_H

#include <stdint.h>

#include "acc/dval.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACCLIB_RESULT_BUFSIZE 4096 /* the shared text result buffer */

/* Clock and time texts. */
int32_t Acclib_get_time(void);
int32_t Acclib_get_time_ms(void);
/* The time as text: a leading "GMT:" in the format breaks it down in UTC; an empty
 * format means QVD_DATETIME_FMT, else "%c"; "i" gives decimal, "x" eight hex digits;
 * anything else is a strftime format. The empty text with errno EINVAL on failure. */
const char *Acclib_time2string(int32_t time, const char *format);
int32_t Acclib_string2time(const char *text); /* -1 when the date parser rejects it */
const char *Acclib_dtptest(const char *const *args);

/* File facts; -1 (or "-1", or the empty text) when the file cannot be examined. */
int32_t Acclib_file_mtime(const char *path);
int32_t Acclib_file_atime(const char *path);
int32_t Acclib_file_size(const char *path); /* -1 also for 2 GB and more */
const char *Acclib_file_size_str(const char *path);
int32_t Acclib_file_mode(const char *path);
const char *Acclib_file_owner(const char *path);
const char *Acclib_file_group(const char *path);
/* "mode nlink owner group size mtime". */
const char *Acclib_file_info(const char *path);

/* Directory listings of the entries whose names the regular expression matches
 * anywhere; "." and ".." never. The _ext forms give a line "mode nlink owner group
 * size mtime name" per entry (scan_dir_ext following symbolic links, lscan_dir_ext
 * describing them); for a path that is no directory they describe the path itself. */
char **Acclib_scan_dir(const char *directory, const char *pattern);
char **Acclib_scan_dir_ext(const char *directory, const char *pattern);
char **Acclib_lscan_dir_ext(const char *directory, const char *pattern);

/* The template with "%name" and "%{name}" replaced by the table's values for the key
 * "name" ("%%" is one '%'); a keyword the table does not hold is dropped. */
const char *Acclib_keyword_replace(const char *templ, const Dval *table);

/* Paths. */
const char *Acclib_mapfilename(const char *path);          /* Path_Expand */
const char *Acclib_rpath(const char *target, const char *base); /* target relative to base */
/* 1 when the path lies on a file system of this host, 0 when on a network file
 * system, -1 when it cannot be examined. */
int32_t Acclib_is_local_file(const char *path);
/* Makes the file system look again at the path's directory; nothing is reported. */
void Acclib_NFS_sync(const char *path);

/* The host id (gethostid) in lower-case hex; the empty text when the system has none,
 * after a line on standard error (the _quite form prints nothing). */
const char *Acclib_host_id(void);
const char *Acclib_host_id_quite(void);

/* Signed messages through the helpers (see above); the empty text on failure. */
const char *Acclib_create_signed_message(const char *key, const char *message);
const char *Acclib_read_signed_message(const char *key, const char *signed_text, int32_t max);

#ifdef __cplusplus
}
#endif

#endif
