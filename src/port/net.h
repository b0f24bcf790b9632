/*
 * net.h - network sessions of the portability layer: commands run on other hosts
 * through the remote-execution services ("exec" when a password is known, "shell"
 * when none is), checks of hosts, users, passwords and directories there, and a small
 * store of passwords that may be tried for such logins.
 *
 * The two exchanges, as the services speak them (every field a text and its zero byte):
 *     exec   client: stderr port ("" here), user, password, command
 *     shell  client (from a reserved port when it can have one): stderr port ("" here),
 *            local user, remote user, command
 *     server: one byte, 0 when the command runs (its output follows on the connection),
 *            else an error line, which is read up to NET_ERRTEXT_MAX bytes and dropped.
 * The password travels in the clear: that is what the "exec" service speaks.
 *
 * A session starts a shell on the host (the shell chosen by the host's system name and
 * release, cached for NET_CACHE_SIZE hosts), has it echo the delimiter line
 * NET_DELIM and drops everything the host prints before it, then sends the chosen
 * environment, the command, a line that writes the command's exit status to a file
 * on the host, and "exit". Net_Close reads the status back through a second session.
 *
 * The remote shell: every word this module adds to a command line (paths, environment
 * values, the status file's name) is quoted by Net_QuoteArg, so the remote shell takes
 * it literally; the command a caller asks to run is the caller's and goes as it stands.
 * Environment texts are sent only for names that are shell identifiers.
 * The status file is "/tmp/.Net.<host>.<pid>.<start time>.<16 hex digits>", the last
 * part from the system's random source, so no other user can guess it in advance; it
 * is removed by "/bin/rm -f" of exactly that name.
 *
 * The environment of a session is what the caller names: a list of NAME=value texts,
 * and bare NAMEs, which send the process's own value of NAME when it has one. The
 * value NET_ENV_PROCESS (1), which once meant "the whole process environment", sends
 * nothing: the process environment holds secrets that no remote host is to see.
 *
 * Stored passwords (at most NET_MAXPASSWORDS, in the order added) are bound to a host:
 * each is kept as "<host>:<encoded password>" and tried only for a host whose official
 * name is that host's (names compared without regard to case). A text without a host
 * part is refused. The encoding turns each byte of the password and its zero byte into
 * two letters by type-1 scrambling (Crypt/crypt1.h); a caller may install its own pair
 * of encoding functions. Encoding only hides a password from a casual reader.
 *
 * ".netrc" (Net_ruserpass) is read only when it is a regular file owned by its user
 * and closed to group and others.
 *
 * Waits: connecting, the one-byte answer, the delimiter and the status are waited for
 * at most the handshake wait (NET_WAIT_MS, Net_SetWaitMs); the output of a running
 * command is read without a limit. Before the delimiter at most NET_BANNER_MAX bytes
 * are accepted.
 *
 * Results: as each function says, 0, -1 or null on failure with the cause in errno;
 * nothing is printed and nothing goes on the error stack. Texts are returned in static
 * buffers valid until the same function is called again. Main thread only: the
 * buffers, the shell cache and the password store are process-wide.
 */
#ifndef QVD_PORT_NET_H
#define QVD_PORT_NET_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NET_HOSTLEN 256       /* most characters of a host name */
#define NET_USERLEN 64        /* of a user name */
#define NET_PASSLEN 64        /* of a password */
#define NET_MAXPASSWORDS 10
#define NET_CACHE_SIZE 10
#define NET_PORT_STANDARD 65535 /* the port of "exec" or "shell" over "tcp" */
#define NET_DELIM "!Net@API#delim$\n"
#define NET_STATUS_PREFIX "/tmp/.Net."
#define NET_STATUS_BLOCK 256  /* bytes of the status answer read */
#define NET_TEST_MAX 1040     /* most characters of Net_IsDir's test */
#define NET_ENV_QUOTED_MAX 1022 /* a quoted value reaching this is not sent */
#define NET_ERRTEXT_MAX 1024  /* most bytes of a refusal's error line read */
#define NET_BANNER_MAX 65536  /* most bytes a host may print before the delimiter */
#define NET_WAIT_MS 30000
#define NET_SHELL_DEFAULT "/bin/sh"
#define NET_SHELL_OLD "/usr/old/bin/sh"

/* Password values besides a text: null logs in without one (the "shell" service);
 * NET_FIND_PASSWORD asks for a stored password that works. */
#define NET_FIND_PASSWORD ((const char *)1)
/* The environment value that once sent the whole process environment (see above). */
#define NET_ENV_PROCESS ((const char *const *)1)

/* One session, made by Net_Open on the heap and freed by Net_Close. The password is
 * cleared before the record is freed. */
typedef struct Net_t {
    char host[NET_HOSTLEN + 1];
    char user[NET_USERLEN + 1];
    char password[NET_PASSLEN + 1]; /* a text, or the module's no-password marker */
    uint16_t port;
    time_t start;                   /* time() when the session was opened */
    int sock;                       /* the command's output */
    char status_file[NET_HOSTLEN + 96];
} Net_t;

/* Hosts and users. */
const char *Net_GetHost(const char *host); /* official name, or null */
const char *Net_GetUser(const char *host, const char *user);
int Net_IsHost(const char *host);
int Net_IsUser(const char *host, const char *user);

/* Passwords: the password to use (a static buffer, or the no-password marker for a
 * null password), or null when none works. */
const char *Net_GetPassword(const char *host, const char *user, const char *password, int port);
int Net_IsPassword(const char *host, const char *user, const char *password, int port);
/* Store "<host>:<encoded>" (0 when refused, when NET_MAXPASSWORDS are stored, or when
 * memory runs out); the plain form encodes the password first. */
int Net_AddEncodedPassword(const char *host_and_encoded);
int Net_AddPassword(const char *host, const char *password);
const char *Net_GetEncodedPassword(int index); /* as stored, or null */
/* Decodes an encoded text, or the encoded part of a stored one, into buffer when it
 * fits; 1. */
int Net_DecodePassword(const char *encoded, char *buffer, int size);
void Net_ClearPasswords(void);
/* Replace the encoding (both must be set for the pair to replace the built-in one;
 * null restores it). Each answers a text the module copies at once, or null. */
typedef const char *(*Net_CodeFunc)(const char *text);
void Net_SetFunctionEncode(Net_CodeFunc encode);
void Net_SetFunctionDecode(Net_CodeFunc decode);

/* Sessions. environment: null, a null-terminated list (see above) or NET_ENV_PROCESS;
 * excluded: null or a null-terminated list of names not to send. */
int Net_Open(Net_t **session, const char *host, const char *user, const char *password, int port,
             const char *command, const char *const *environment, const char *const *excluded);
int Net_Read(Net_t *session, char *buffer, int size);
/* The exit status; -1 on failure, also when the answer holds no status (a command that
 * ended the shell itself leaves none), which is never taken for 0. */
int Net_Close(Net_t **session);
/* Closes and frees a session without its status (one Net_Close kept); null is left
 * alone. */
void Net_Drop(Net_t **session);

/* One command without a shell: the socket carrying its output, or -1. */
int Net_Cmd(const char *host, const char *user, const char *password, int port, const char *command);
char *Net_GetSystem(const char *host, const char *user, const char *password, int port, char *buffer,
                    int size);
char *Net_GetRelease(const char *host, const char *user, const char *password, int port, char *buffer,
                     int size);
int Net_IsDir(const char *host, const char *user, const char *password, int port, const char *path);

/* ".netrc": login and password for host (static buffers; left as they were when the
 * file or the host's entry is missing); answers host. */
const char *Net_ruserpass(const char *host, const char **login, const char **password);

/* One word for the shell: as it stands when every character is plain (letters, digits
 * and "_-./,:+=@%"), else in single quotes with each ' written '\''. Into buffer of
 * size bytes; the length written, or -1 (nothing usable) when it does not fit. */
int Net_QuoteArg(const char *word, char *buffer, size_t size);
/* 1 when name is a shell identifier: a letter or '_', then letters, digits, '_'. */
int Net_IsIdentifier(const char *name, size_t length);

/* The port of a service over a protocol from the services database; 0 when it is not
 * listed. The lookup can be replaced (null restores the services database). */
int Net_GetServicePort(const char *service, const char *protocol);
typedef int (*Net_PortFunc)(const char *service, const char *protocol);
void Net_SetFunctionGetPort(Net_PortFunc lookup);
/* The handshake wait in milliseconds (0 restores NET_WAIT_MS); answers the old one. */
int Net_SetWaitMs(int ms);

/* The rows of the built-in module "Net". */
int Net_Ccall_AddEncodedPassword(const char *host_and_encoded);
const char *Net_Ccall_GetEncodedPassword(int index); /* "" beyond the stored ones */
int Net_Ccall_GetPort(const char *service, const char *protocol);

/* The steps the functions above are built on; for the engine-start client, the fuzz
 * target and tests. */
/* A TCP connection to host (resolved as given, IPv4) at port within the wait; -1. */
int net_Connect(const char *host, int port);
/* Exactly n bytes within the wait: n, 0 when the peer ended first, -1 on failure or
 * time-out (errno ETIMEDOUT). */
int net_ReadFull(int sock, void *buffer, int n);
/* Everything the peer sends until it closes, into buffer (terminated): the count; -1
 * when it does not fit in size-1 bytes, or on failure. No time limit. */
int net_ReadAll(int sock, char *buffer, int size);
/* All of n bytes; 1, 0 on a short send. */
int net_SendAll(int sock, const void *data, size_t n);
/* The server's one-byte answer: 1 for 0 (the command runs); 0 for a refusal (its error
 * line read and dropped), an end of data or a time-out. */
int net_ReadAnswer(int sock);
/* Reads until the delimiter line has gone by: 1, 0 on end of data, time-out or more
 * than NET_BANNER_MAX bytes before it. */
int net_WaitDelim(int sock);
/* The exit status at the start of an answer of length n: its leading decimal number,
 * at most 65535; -1 when the answer does not start with one. */
int net_ParseStatus(const char *answer, int n);
/* The status answer: reads up to NET_STATUS_BLOCK bytes (until a newline or the end)
 * and parses it; -1 on failure. */
int net_ReadStatus(int sock);
/* Starts command (null: a shell with the delimiter) with the exchange of the service;
 * host as given. The socket, or -1. */
int net_Open(const char *host, const char *user, const char *password, int port, const char *command);
/* The shell for a system name and release. */
const char *net_ShellFor(const char *system, const char *release);
/* The no-password marker, and whether password is it. */
const char *net_NoPassword(void);
int net_IsNoPassword(const char *password);
/* The directory whose ".netrc" is read instead of the real user's home (null: the
 * home again); for tests. */
void net_SetNetrcDir(const char *dir);
/* The process-wide state back to its start: cache, store, seams; for tests. */
void net_Reset(void);

#ifdef __cplusplus
}
#endif

#endif
