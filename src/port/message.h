/*
 * message.h - typed message output through a replaceable hook.
 *
 * A small channel, apart from the error stack, for texts that the portability layer,
 * the product configuration and the database utilities print directly: Message_out
 * formats a printf-style message into one text and hands it, with its type, to the
 * output hook. The default hook writes standard output or standard error (warnings and
 * errors with a prefix); a program may register its own. Texts bring their own
 * newlines; a hook adds none and never uses the text as a format.
 *
 * The default hook prints MESSAGE_DEBUG texts only when QVD_DEBUG was set (any value)
 * at its first call; the variable is not read again.
 *
 * Single-threaded: the hook and the debug switch are process-wide and unlocked.
 */
#ifndef QVD_PORT_MESSAGE_H
#define QVD_PORT_MESSAGE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Message types. */
#define MESSAGE_DEBUG 0   /* standard error, only with QVD_DEBUG */
#define MESSAGE_OUT 1     /* standard output */
#define MESSAGE_WARNING 2 /* standard error, "WARNING:  " first */
#define MESSAGE_ERROR 3   /* standard error, "ERROR:  " first */
#define MESSAGE_FATAL 4   /* standard error, "FATAL ERROR:  " first */
#define MESSAGE_ERR 5     /* standard error as it stands */

#define MESSAGE_BUFSIZE 1024 /* the first formatting buffer, and a file piece */

typedef void (*Message_hook_t)(const char *text, int type);

void Message_out(int type, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Every later message goes to the hook; null restores the default hook. */
void Message_register_out(Message_hook_t hook);

/* Sends the file's bytes through the hook in pieces of 1024 characters: the full
 * pieces as MESSAGE_OUT when the type is MESSAGE_OUT, else as MESSAGE_ERR, the last
 * piece (possibly empty) with the type itself. An unreadable file gives the error
 * message "Could not open file <path>". */
void Message_out_from_file(int type, const char *path);

/* The default hook. */
void message_out_dflt(const char *text, int type);

/* The heap under the formatting buffers. Tests replace it to make an allocation fail;
 * null arguments restore the C library's malloc and free. */
void Message_set_sysalloc(void *(*alloc)(size_t size), void (*release)(void *block));

#ifdef __cplusplus
}
#endif

#endif
