/*
 * sqdbg.h - the protocol trace switched on by SQLIDEBUG.
 *
 * "1[:PREFIX]" writes a readable hexadecimal trace, "2:PREFIX" a binary one, into the
 * file PREFIX_PID_0_OSTCB (the process id and the address of the OS control block in
 * hexadecimal), one file per process and control block. The setting is ignored in a
 * set-user-id or set-group-id process; the file is made new (never an existing file or a
 * symbolic link followed) with mode 0600. Whatever is written is masked first: the
 * strings given to the encryption functions and SET ENCRYPTION PASSWORD, and any span a
 * caller marks as secret, become 'X' characters.
 *
 * The message buffer calls dump_write_buffer for every buffer it sends and
 * dump_read_buffer for every buffer it receives; the connection code calls
 * trace_connect for CONNECT, SET CONNECTION and DISCONNECT. All of them cost one test
 * of _sqdbg when tracing is off. File errors never reach the SQL caller.
 */
#ifndef QVD_DBCLIENT_ESQL_SQDBG_H
#define QVD_DBCLIENT_ESQL_SQDBG_H

#include <stdint.h>

#include "base/tcb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SQDBG_OFF 0
#define SQDBG_TEXT 4
#define SQDBG_BINARY 8

extern int16_t _sqdbg;      /* SQDBG_OFF, SQDBG_TEXT or SQDBG_BINARY */
extern int32_t _sqdbgfile;  /* descriptor of the current trace file; 2 when none */

/* Reads SQLIDEBUG and opens (truncating: a fresh file) the trace of this process. Runs
 * when the OS control block is made and once more when the association layer is first
 * initialised. */
void _sqdbgsetup(void);

/* Trace a received area (returns length) and an area about to be sent (nothing for a
 * length below 1). os is the caller's OS control block (CheckOsInit()); assoc is the
 * connection's association handle, printed in the text header (null for none). The
 * bytes themselves are never changed. */
int dump_read_buffer(int length, const char *bytes, Ostcb *os, const void *assoc);
void dump_write_buffer(const char *bytes, int length, Ostcb *os, const void *assoc);

/* dump_write_buffer with bytes [secret, secret + secret_len) written as 'X' characters:
 * for messages that carry a password or a PAM answer. */
void dump_write_secret(const char *bytes, int length, Ostcb *os, const void *assoc,
                       int secret, int secret_len);

/* A connection statement: kind 'p' CONNECT, 'q' SET CONNECTION, 'r' DISCONNECT; the two
 * texts (null = empty; at most 80 bytes each are written) and the statement's
 * connection kind. Nothing when tracing is off. */
void trace_connect(int kind, const char *first, const char *second, int number);

/* The protocol version the version exchange settled, noted at the head of a further
 * binary file. */
void trace_set_version(int version);

/* Closes the trace file of this process for that control block; when it is the current
 * one the trace stops until _sqdbgsetup runs again. */
void close_sqdbgfile(Ostcb *os);

#ifdef __cplusplus
}
#endif

#endif
