/* users.h - the network server's own users: names with salted password hashes, and the
 * identity rule of a connecting client.
 *
 * The user file is TESSARON_USERS when set, else $TESSARON_DATA/users. One line per
 * user, written and read field by field:
 *
 *     NAME:pbkdf2-sha256:ITERATIONS:SALT:HASH
 *
 * SALT (16 bytes) and HASH (32 bytes) in lower-case hex; HASH is PBKDF2-HMAC-SHA256 of the
 * password with SALT over ITERATIONS rounds (OpenSSL's libcrypto); each entry keeps its
 * own count, so raising TESSARON_USER_ITERATIONS changes only hashes made later. The file is written
 * whole to a temporary file of mode 0600 beside it and renamed over it, so a reader
 * never sees half a file. Passwords are never stored, logged or shown.
 *
 * The identity rule (Tsr_user_check):
 *   - a user of the user file must give its password: none or a wrong one is -952;
 *   - any other user must exist on this machine (the password database; never the
 *     shadow file): else -951; such a user gives no password (one given is -952) and is
 *     trusted only from a loopback address (else -956).
 */
#ifndef TESSARON_USERS_H
#define TESSARON_USERS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TSR_USER_MAXNAME 128
#define TSR_USER_MAXPASSWORD 1024
#define TSR_USER_ITERATIONS 100000   /* rounds of a new hash, unless          */
#define TSR_USER_MIN_ITERATIONS 10000 /* TESSARON_USER_ITERATIONS asks for more  */
                                      /* or fewer, down to this                  */

/* The user file's path into BUF; 0, or -1 when neither variable is set or it does not
 * fit. */
int Tsr_users_path(char *buf, size_t len);

/* Adds NAME with PASSWORD (PWLEN bytes) to the user file, replacing an earlier entry of
 * that name. 0, or -1 with a one-line message in ERR. */
int Tsr_user_add(const char *name, const uint8_t *password, size_t pwlen, char *err,
                 size_t errlen);
/* Removes NAME; 0, 1 when there was no such user, -1 with a message in ERR. */
int Tsr_user_remove(const char *name, char *err, size_t errlen);

/* The identity rule above: 0 admitted, or -951, -952, -956. PASSWORD null (or PWLEN 0)
 * when the client gave none; LOOPBACK 1 when the peer's address is a loopback one. */
int Tsr_user_check(const char *name, const uint8_t *password, size_t pwlen, int loopback);

/* A user name the file can hold: 1 to TSR_USER_MAXNAME letters, digits, '_', '-', '.'. */
int Tsr_user_name_ok(const char *name);

#ifdef __cplusplus
}
#endif

#endif
