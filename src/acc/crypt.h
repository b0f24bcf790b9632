/*
 * crypt.h - the outside helper processes that hold the engine's key pair, exchange
 * passwords, store host passwords and sign messages.
 *
 * The engine does no cryptography itself. It starts the product's helper classes under
 * the Java runtime below the product home:
 *     <home>/jre/bin/java -cp <home>/etc:<home>/lib/qvdjava.jar CLASS ARGS...
 * and talks to them over pipes in CRYPTER_FRAMEs: the length as five decimal digits
 * ("%05d"), then that many bytes. It moves keys, nonces and opaque byte strings between
 * a peer's socket and a helper, and checks the nonce.
 *
 * Helpers are started by the engine's one spawner (Process/spawn.h) and reaped by its
 * one reaper: a helper nobody waits for is started SPAWN_DISCARD, one the engine waits
 * for SPAWN_OWNED, so the statuses of every other child stay with their own waiters.
 * An engine running as root (real or effective) starts its helpers as the
 * administrative user and its group, without supplementary groups.
 *
 * Every read from a helper and every wait for one is bounded (crypt_set_wait_ms): a
 * helper that does not answer in time is killed and the operation fails. A write to a
 * helper that has ended is an ordinary failed write, never SIGPIPE.
 *
 * Failures are lines on standard error (some only while Crypt_dump is on) and a 0 or
 * -1 result; nothing goes on the error stack. No line carries a key or a password.
 *
 * Process-wide state (main thread only): the dump switch, the key pair (wiped when
 * replaced), the two kept signed-message helpers, the wait bound.
 */
#ifndef QVD_ACC_CRYPT_H
#define QVD_ACC_CRYPT_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPT_FRAME_MAX 99999     /* the longest frame five digits can announce */
#define CRYPT_KEY_MAX 1024        /* bytes of one key of the pair */
#define CRYPT_NONCE_SIZE 4        /* bytes of the password exchange's nonce */
#define CRYPT_PASSWORD_MAX 1019   /* characters of a password sent to the daemon */
#define CRYPT_ESD_BUFSIZE 1024    /* one daemon message of the password exchange */
#define CRYPT_RCPW_BUFSIZE 40     /* a stored host password and its terminator */
#define CRYPT_KEYFILE_SCRAMBLE 0x5a /* XOR byte of the key file's image */
#define CRYPT_USER_KEYFILE ".qvdpks" /* in the user's home directory */
#define CRYPT_PRODUCT_KEYFILE "qvdpks" /* in the product's etc directory */
#define CRYPT_WAIT_MS 20000       /* default bound of a read from or a wait for a helper */

#define CRYPT_CLASS_ACNP "com.brevandor.cm.util.ACNP"
#define CRYPT_CLASS_RCFILE "com.brevandor.cm.util.QvdRCFile"
#define CRYPT_CLASS_MAC "com.brevandor.cm.util.MacUtilities"

/* The diagnostic switch and its decimal text ("0" at start), handed to the ACNP and
 * QvdRCFile helpers as their first argument. */
void set_Crypt_dump(int flag);
int get_Crypt_dump(void);
const char *crypt_dump_text(void);

/* The bound of every read from a helper and every wait for one, in milliseconds (at
 * least 1); answers the previous one. */
int crypt_set_wait_ms(int ms);

/* pipe(); 0 after "unable to create pipe (%d)\n". Both ends are closed on exec. */
int create_pipe(int fds[2]);
/* Starts a helper: class with the null-terminated further arguments (at most 95); the
 * to-child pipe's read end becomes its standard input, the from-child pipe's write end
 * its standard output, and the parent closes those ends. flags: SPAWN_DISCARD or
 * SPAWN_OWNED. The child's id, or -1 (the pipes' child ends closed even then). */
pid_t launch_crypt_flags(const char *class_name, const char *const *args, int *to_child,
                         int *from_child, int flags);
pid_t launch_crypt(const char *class_name, const char *const *args, int *to_child,
                   int *from_child);

/* One frame. write_to_pipe: 1; 0 for a length of 100000 or more (nothing written) or a
 * failed write. read_from_pipe: *length the buffer's capacity in, the frame's length
 * out; the buffer is not terminated; 0 when the frame does not fit (its bytes stay in
 * the pipe), the pipe fails or ends, or the frame does not arrive within the wait
 * bound (errno ETIMEDOUT). */
int write_to_pipe(int fd, const void *data, int length);
int read_from_pipe(int fd, void *buffer, int *length);
/* The single transfers behind the two, retried after EINTR: the count or -1. */
int write_no_intr(int fd, const void *data, int length);
int read_no_intr(int fd, void *buffer, int length);

/* The key pair. */
int crypt_generate_public_key(void);
int is_key_generated(void);
int init_public_key(void);
int crypt_save_public_key(const char *path);
int crypt_read_public_key(const char *path);
/* Other places for the two key files (null: the usual one); for tests. */
void crypt_set_key_paths(const char *user_file, const char *product_file);
/* The held pair (null and 0 while none is held); for the engine's own tests. */
const unsigned char *crypt_public_key(int *length);

/* The password exchanges, with the daemon and from a client. */
int encrypt_exchange_password_with_esd(int socket, const char *password);
int exchange_decrypt_password_from_client(int socket, char *buffer, int size);

/* Stored host passwords; buffer of CRYPT_RCPW_BUFSIZE bytes at least. */
int qvdrc_write_password(const char *host, const char *password);
int qvdrc_read_password(const char *host, char *buffer);

/* Signed messages through the two kept helpers; the answer NUL-terminated in buffer. */
int create_signed_message(const char *key, const char *text, char *buffer, int size);
int read_signed_message(const char *key, const char *signed_text, char *buffer, int size,
                        unsigned long max);
/* The product's fixed reordering of a signed answer, and its inverse for readers: the
 * bytes reversed, then each combined by XOR with the byte in the middle of the reversed
 * text (position n / 2) wherever that gives no control character. The inverse holds for
 * texts without control characters. */
void crypt_scramble_signed(char *text, size_t n);
void crypt_unscramble_signed(char *text, size_t n);

/* Drops the kept signed-message helpers (their pipes closed, the helpers killed). */
void crypt_drop_signers(void);

#ifdef __cplusplus
}
#endif

#endif
