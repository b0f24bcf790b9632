/*
 * rfcesd.h - the exchange with the engine-start daemon: its messages, the client side of
 * the start-up dialogue, the engine's messages to it, and the log file that receives the
 * output of an engine started through the daemon.
 *
 * ESD_MSG: an 8-character tag, the payload length as 8 decimal digits ("%s%08d"), then
 * the payload, no terminator. Tags: "!STDOUT!", "!FAILED!", "!ENGINE!", "!WEBUIE!",
 * "!ENDNOW!"; "!FINISH!" travels as a payload.
 *
 * The dialogue (Rfc_connect_esd_engine) uses two connections to the daemon: A, which
 * becomes the connection to the started engine, and B, whose stream (the started
 * engine's output) a "/bin/cat" child appends to the log. On A go the daemon's id
 * request, the start data (first text, log, database, user), the password exchange
 * (crypt.h) and the engine environment lines; then the engine's "!WEBUIE!" "!FINISH!"
 * and its address announcement come back.
 *
 * Framing messages go to standard error; the dialogue's failures push 6552 (the daemon's
 * own "!FAILED!" text) or 6553 (the log). The password never reaches the dump.
 *
 * The log is the file QVD_ENGLOG names when it is set and not empty, else "qvd_eng.log"
 * in the effective user's home directory. The output of the started engine can carry
 * anything its DIzidu code prints, so the file is private: created with mode 0600 and
 * never opened through a symbolic link.
 */
#ifndef QVD_ACC_RFCESD_H
#define QVD_ACC_RFCESD_H

#include <stddef.h>

#include "acc/rfcconn.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ESD_LOG_ENV "QVD_ENGLOG"
#define ESD_LOG_NAME "qvd_eng.log"
#define ESD_LOG_MODE 0600

#define ESD_TAG_LEN 8
#define ESD_HEADER_LEN 16
#define ESD_TAG_STDOUT "!STDOUT!"
#define ESD_TAG_FAILED "!FAILED!"
#define ESD_TAG_ENGINE "!ENGINE!"
#define ESD_TAG_WEBUIE "!WEBUIE!"
#define ESD_TAG_ENDNOW "!ENDNOW!"
#define ESD_PAYLOAD_FINISH "!FINISH!"
#define ESD_PAYLOAD_SUCCESS "SUCCESS"
#define ESD_MSG_BUFSIZE 1024 /* a daemon message read in the dialogue */
#define ESD_ENV_SECTION "Engine environment variables"
#define ESD_CAT_PROGRAM "/bin/cat"

/* The variables passed on to started engines besides the preference section's members. */
#define ESD_ENGINE_VARS(X) X(QVD_DEBUG) X(QVD_TRACE) X(QVD_ENG_TRACE) X(RFC_DUMP) X(ESD_DUMP)

/* Framing. Sends answer 1, 0 after their line; reads 1 with the payload NUL-terminated
 * in buffer (size bytes, which must hold the length + 1) and *length set. */
int send_all(int socket, const void *bytes, int length, int flags);
int send_esd_message_bin(int socket, const char *tag, const void *payload, int length);
int send_esd_message(int socket, const char *tag, const char *text);
int read_esd_message_with_header(int socket, char header[17], char *buffer, int size,
                                 int *length, const char *context);
int read_esd_message(int socket, char *buffer, int size, int *length, const char *context);

/* Client side. Rfc_connect_esd_engine: -1 the daemon cannot be reached, 0 the engine runs
 * and is filed under its own address with callback and data, 1 the start failed. */
int Rfc_connect_esd_engine(const char *first, const char *daemon_address, const char *user,
                           const char *password, const char *database, const char *log,
                           RFC_CALLBACK callback, void *data);
int Rfc_terminate_esd(const char *daemon_address);

/* Engine side. */
int Rfc_send_ESD_success_msg(void);
int Rfc_send_ESD_engine_failed_msg(int socket, const char *text);
/* The engine environment: the five variables stored into the preference section, then
 * every member but QVD_HOME sent as "!ENGINE!" "name=value", and the empty "!ENGINE!". */
void set_engine_environment(void);
int send_esd_engine_variables(int socket);

/* Opens the log for appending (created when missing) and answers its descriptor, with
 * its path in path (size bytes); -1 after 6553 with the path and the error number. The
 * descriptor is closed on exec. */
int esd_open_log(char *path, size_t size);

#ifdef __cplusplus
}
#endif

#endif
