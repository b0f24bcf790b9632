/*
 * accio.h - the file and log built-ins of module "accio": stream handles over the C
 * library's streams, whole-file reads and writes, line reads that keep the engine serving
 * remote calls while they wait, and the engine's log lines with their date stamp.
 *
 * Stream handles: a handle is a small integer naming one open stdio stream in the
 * module's handle table. 1, 2 and 3 are the engine's standard input, output and error
 * for the life of the engine; every other stream gets the lowest free handle from 4 up;
 * 0 never names a stream. A handle that names no open stream is refused: the call
 * answers its failure value (0, EOF, the empty text, an empty byte string).
 *
 * Personal log file: while DIzidu code has named one, output meant for the engine's
 * standard output or standard error (Accio_print, log lines, abort reports, traces) goes
 * to it instead; Accio_get_log_handle answers the stream to write to. The file opens in
 * append mode at the first output after it was named.
 *
 * Results: texts and byte strings live in module buffers that the next call overwrites;
 * the call glue copies them for DIzidu. Paths come from DIzidu code and are opened as
 * real files only (Fsi_open), never as memory files.
 *
 * Main thread only; the interrupt flag is the one piece of state a signal handler may
 * set (through Accio_interrupt_fgetsnb).
 */
#ifndef QVD_ACCIO_ACCIO_H
#define QVD_ACCIO_ACCIO_H

#include <stdint.h>
#include <stdio.h>

struct Bnry;
struct Dval;

#ifdef __cplusplus
extern "C" {
#endif

#define ACCIO_STDIN 1
#define ACCIO_STDOUT 2
#define ACCIO_STDERR 3
#define ACCIO_MAX_MODE 50           /* a mode this long or longer is refused */
#define ACCIO_LINE_BUFFER 2000      /* a line read returns at most 1998 characters */
#define ACCIO_MAX_FILE 999999998LL  /* the largest file read into memory */
#define ACCIO_POLL_USEC 100000      /* wait for input between two serving passes */

/* The built-ins, in table order. */
void Accio_print(const char *text);
int32_t Accio_fopen(const char *path, const char *mode);
const char *Accio_fread(int32_t stream, int32_t length);
Bnry *Accio_fread_bin(int32_t stream, int32_t length);
int32_t Accio_set_NTFS_modtime(const char *path, int32_t low, int32_t high);
void Accio_echo_off(int32_t off);
const char *Accio_fgets(int32_t stream);
const char *Accio_fgetsnb(int32_t stream);
const char *Accio_fgetpassword(int32_t stream);
void Accio_interrupt_fgetsnb(void);
int32_t Accio_fwrite(int32_t stream, const char *text);
int32_t Accio_fwrite_bin(int32_t stream, const Bnry *bytes);
int32_t Accio_fputs(int32_t stream, const char *text);
int32_t Accio_fclose(int32_t stream);
int32_t Accio_flush(int32_t stream);
int32_t Accio_stdin(void);
int32_t Accio_stdout(void);
int32_t Accio_stderr(void);
const char *Accio_read_file(const char *path);
Bnry *Accio_read_file_bin(const char *path);
int32_t Accio_write_file(const char *path, const char *text);
int32_t Accio_write_file_bin(const char *path, const Bnry *bytes);
void Accio_dump_data(const Dval *value, int32_t stream);
int32_t Accio_data_size(const Dval *value);
void Accio_log_message(int32_t stream, const char *text);
int32_t Accio_checksum(const char *path);
int32_t Accio_set_stdout_bin(void);
int32_t Accio_scan_bnry(const Bnry *a, const Bnry *b, int32_t count);
int32_t Accio_fileName_hash(const char *text);
void Accio_set_personal_logfile(const char *path);

/* The time stamp of log and trace lines: "%m/%d/%Y %H:%M:%S" in local time (local
 * non-zero) or the same followed by " GMT" in UTC, then one blank. A static buffer. */
const char *date_prefix(int local);

/* The stream to write to in place of `stream`: the personal log file when one is named,
 * can be opened and `stream` is the engine's standard output or error; else `stream`. */
FILE *Accio_get_log_handle(FILE *stream);
/* Log lines to a stream: each line stamped by date_prefix, local time when the stream
 * is written as given, GMT when the personal log replaced it; then flushed. */
void Accio_log_stream(FILE *stream, const char *text);

/* Handles for streams other modules open (the pipe streams of acclib): the new handle,
 * or 0 when the stream is null or the table cannot grow. */
int32_t Accio_add_stream(FILE *stream);
/* The open stream a handle names, or null. */
FILE *Accio_get_stream(int32_t stream);

/* One serving pass of the line reads that keep serving: by default a remote-call event
 * wait that does not block. Tests and callers without an event loop install another;
 * null restores the default. Answers the previous function. */
typedef int (*AccioWaitFunc)(void);
AccioWaitFunc Accio_set_wait_func(AccioWaitFunc fn);

#ifdef __cplusplus
}
#endif

#endif
