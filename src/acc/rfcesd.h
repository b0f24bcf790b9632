/*
 * rfcesd.h - the exchange with the engine-start daemon: the log file that receives the
 * output of an engine started through the daemon.
 *
 * The log is the file QVD_ENGLOG names when it is set and not empty, else "qvd_eng.log"
 * in the effective user's home directory. The output of the started engine can carry
 * anything its DIzidu code prints, so the file is private: created with mode 0600 and
 * never opened through a symbolic link.
 */
#ifndef QVD_ACC_RFCESD_H
#define QVD_ACC_RFCESD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ESD_LOG_ENV "QVD_ENGLOG"
#define ESD_LOG_NAME "qvd_eng.log"
#define ESD_LOG_MODE 0600

/* Opens the log for appending (created when missing) and answers its descriptor, with
 * its path in path (size bytes); -1 after 6553 with the path and the error number. The
 * descriptor is closed on exec. */
int esd_open_log(char *path, size_t size);

#ifdef __cplusplus
}
#endif

#endif
