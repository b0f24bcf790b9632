// Exchanges framed messages with the engine-start daemon: a fixed-length tag, eight decimal digits
// of length, then the payload. The client opens socket A to the daemon, and esd_handshake takes it
// through an order both ends depend on, with a second socket B handing a stream to a log copier.
// On success A stops being a dialogue socket and becomes a row of the connection table. On failure
// each step answers 0 and Rfc_connect_esd_engine closes whatever of A is still its own. The
// remaining senders report an engine's success or failure and ask the daemon to end.
#define QVD_SRC "src/acc/rfcesd"
/*
 * rfcesd.cpp - the exchange with the engine-start daemon: its messages, the client side
 * of the start-up dialogue, the engine's messages, the engine environment, the log.
 */
#include "acc/rfcesd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "Process/spawn.h"
#include "acc/crypt.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "acc/rfcio.h"
#include "acc/rfcsocks.h"
#include "emi/estk.h"
#include "port/path.h"
#include "port/pref.h"
#include "prod/prodpref.h"
#include "util/qvd.h"

namespace {

constexpr int MSG_OPEN_FAILED = 6553;
constexpr int MSG_ESD_FAILED = 6552;
constexpr const char *ESD_READ_CONTEXT = "Engine startup failed but unable to read message";

/* The log's path into path; 0 with ENAMETOOLONG or the cause of a failed lookup. */
int esd_log_path(char *path, size_t size)
{
    // A variable that is set but empty counts as unset, so the default name under the home
    // directory is used.
    const char *named = getenv(ESD_LOG_ENV);
    const char *full = nullptr;
    if (named != nullptr && *named != '\0') {
        full = named;
    } else {
        const char *home = Path_GetHome(nullptr);
        if (home == nullptr || *home == '\0')
            return 0;
        full = Path_AddName(home, ESD_LOG_NAME);
        if (full == nullptr)
            return 0;
    }
    // Equality is refused too, since the terminator needs a byte: with size 1024 the longest path
    // is 1023 characters.
    if (strlen(full) >= size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    strcpy(path, full);
    return 1;
}

} // namespace

// Answers a descriptor the caller must close, or -1. Except for size 0, a failure also pushes a
// warning with path and errno.
int esd_open_log(char *path, size_t size)
{
    if (size == 0)
        return -1;
    // Emptied first, because a failed lookup leaves path unwritten and the warning still prints
    // it.
    path[0] = '\0';
    if (!esd_log_path(path, size)) {
        ESTK_PUSH(EMI_WARNING, MSG_OPEN_FAILED, path, errno);
        return -1;
    }
    // O_APPEND puts each write at the current end, so several writers do not overwrite one
    // another. O_NOFOLLOW fails when the last path component is a symbolic link, and O_CLOEXEC
    // keeps the descriptor out of programs executed later.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, ESD_LOG_MODE);
    if (fd < 0) {
        ESTK_PUSH(EMI_WARNING, MSG_OPEN_FAILED, path, errno);
        return -1;
    }
    return fd;
}

namespace {

// Leaves -1 behind, so a second call on the same variable does nothing.
void esd_close(int *s)
{
    if (*s >= 0)
        close(*s);
    *s = -1;
}

/* Reads B until a chunk holds a newline: the daemon's go-ahead. */
bool esd_read_sync(int s)
{
    /* Byte by byte, so that nothing after the newline is taken from the stream that the
     * log copier is to see. At most a line's worth: a daemon that never ends the line
     * is not waited for without end. */
    for (int i = 0; i < ESD_MSG_BUFSIZE; i++) {
        char c = 0;
        if (Rfc_read(s, &c, 1, RFC_READ_WAIT) != 1) {
            perror("Failed to read ESD sync message");
            return false;
        }
        if (c == '\n')
            return true;
    }
    // Here the limit ran out without a failed read, so errno has no cause to print.
    fputs("Failed to read ESD sync message\n", stderr);
    return false;
}

/* The log copier: B becomes its standard input, the log its output and error. */
bool esd_start_copier(int b, int log)
{
    // Without file arguments cat copies its standard input until the stream ends, so the copier
    // lives as long as B delivers.
    static const char *const argv[] = {"cat", nullptr};
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_DIRECT, ESD_CAT_PROGRAM);
    req.argv = argv;
    req.fd[0] = b;
    req.fd[1] = log;
    req.fd[2] = SPAWN_FD_STDOUT;
    req.flags = SPAWN_DISCARD;
    return Spawn_start(&req) > 0;
}

/* Steps 2 to 8 of the dialogue on A; 1 when the engine was filed, else 0 (A still open
 * unless *a was set to -1). */
int esd_handshake(int *a, const char *daemon, const char *first, const char *user, const char *password,
                  const char *database, const char *log, RFC_CALLBACK callback, void *data)
{
    char tag[17];
    char buf[ESD_MSG_BUFSIZE];
    int len = 0;
    rfc_dump("using ESD, doing handshake then standard rfc connect\n");
    rfc_dump("Beginning handshake with ESD.\n");
    if (!send_esd_message_bin(*a, ESD_TAG_STDOUT, "", 0) ||
        !read_esd_message_with_header(*a, tag, buf, sizeof buf, &len, ESD_READ_CONTEXT))
        return 0;
    if (strcmp(tag, ESD_TAG_FAILED) == 0) {
        ESTK_PUSH(EMI_WARNING, MSG_ESD_FAILED, buf);
        return 0;
    }
    if (strcmp(tag, ESD_TAG_STDOUT) != 0)
        return 0;
    // Copied out of buf, which the daemon's second reply overwrites.
    std::string id(buf, static_cast<size_t>(len));
    rfc_dump("Receive esd id number [%s].\n", id.c_str());

    // B goes to the same daemon address as A; the id received on A is what ties the two together.
    int b = rfc_create_connection(daemon);
    if (b < 0)
        return 0;
    // The go-ahead must be consumed here, before the copier takes over B, or it would end up in
    // the log.
    if (!send_esd_message(b, ESD_TAG_ENGINE, id.c_str()) || !esd_read_sync(b)) {
        esd_close(&b);
        return 0;
    }
    char logpath[1024];
    int logfd = esd_open_log(logpath, sizeof logpath);
    if (logfd < 0) {
        esd_close(&b);
        return 0;
    }
    // The result is not looked at: the dialogue goes on whether or not a copier runs. This process
    // then gives up its own descriptors for B and the log.
    esd_start_copier(b, logfd);
    esd_close(&b);
    esd_close(&logfd);

    // The four texts carry the same tag, so only their order tells them apart: first, log,
    // database, user. The chain stops at the first failure.
    if (!send_esd_message(*a, ESD_TAG_ENGINE, first) || !send_esd_message(*a, ESD_TAG_ENGINE, log) ||
        !send_esd_message(*a, ESD_TAG_ENGINE, database) || !send_esd_message(*a, ESD_TAG_ENGINE, user) ||
        !encrypt_exchange_password_with_esd(*a, password) || !send_esd_engine_variables(*a))
        return 0;

    rfc_dump("Sent engine start information, waiting for engine address\n");
    if (!read_esd_message_with_header(*a, tag, buf, sizeof buf, &len, ESD_READ_CONTEXT))
        return 0;
    // Unlike the first reply, this one needs no particular tag; only a failure tag ends the
    // dialogue. The engine's address is then read from A separately.
    if (strstr(tag, ESD_TAG_FAILED) != nullptr) {
        ESTK_PUSH(EMI_WARNING, MSG_ESD_FAILED, buf);
        return 0;
    }
    char *addr = nullptr;
    if (!rfc_read_addr(*a, &addr))
        return 0;
    char peer[RFC_ADDR_SIZE];
    snprintf(peer, sizeof peer, "%s", addr);
    // rfc_new_conn needs a free row, so a full table is grown first.
    if (Rfc_conn_count == Rfc_conn_capacity && !rfc_alloc_conn())
        return 0;
    if (!rfc_new_conn(peer, *a, callback, data))
        return 0;
    // The number is kept because *a is about to become -1. From here a failure is undone through
    // the table with Rfc_free_conn, and the caller's esd_close finds -1 and leaves the descriptor
    // alone.
    int filed = *a;
    *a = -1; /* the table owns it now */
    if (!rfc_write_our_addr(filed)) {
        Rfc_free_conn(peer);
        return 0;
    }
    return 1;
}

} // namespace

extern "C" {

// Repeats send until all bytes are taken: if 60 of 100 go out, p moves on 60 and the next round
// offers 40. MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE. Length 0
// answers 1 without sending.
int send_all(int socket, const void *bytes, int length, int flags)
{
    const char *p = static_cast<const char *>(bytes);
    while (length > 0) {
        ssize_t n = send(socket, p, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        p += n;
        length -= static_cast<int>(n);
    }
    return 1;
}

int send_esd_message_bin(int socket, const char *tag, const void *payload, int length)
{
    QVD_NIL(tag);
    // The upper limit keeps the length within its eight digits; 37 is written as 00000037.
    if (length < 0 || length > 99999999 || strlen(tag) != ESD_TAG_LEN)
        return 0;
    char header[ESD_HEADER_LEN + 1];
    snprintf(header, sizeof header, "%s%08d", tag, length);
    if (!send_all(socket, header, ESD_HEADER_LEN, 0)) {
        fprintf(stderr, "failed to send header '%s', (%d)\n", header, errno);
        fflush(stderr);
        return 0;
    }
    // An empty message is the header alone, and payload is not touched.
    if (length > 0 && !send_all(socket, payload, length, 0)) {
        fprintf(stderr, "failed to send message of length %d, (%d)\n", length, errno);
        fflush(stderr);
        return 0;
    }
    return 1;
}

int send_esd_message(int socket, const char *tag, const char *text)
{
    const char *t = text != nullptr ? text : "";
    return send_esd_message_bin(socket, tag, t, static_cast<int>(strlen(t)));
}

// On success header holds the tag alone, buffer the terminated payload and *length its size. After
// a failure the stream may stand in the middle of a message, so no further message can be read
// from it reliably.
int read_esd_message_with_header(int socket, char header[17], char *buffer, int size, int *length,
                                 const char *context)
{
    QVD_NIL(header);
    QVD_NIL(buffer);
    QVD_NIL(length);
    const char *ctx = context != nullptr ? context : "";
    int rc = Rfc_read(socket, header, ESD_HEADER_LEN, RFC_READ_WAIT);
    if (rc != ESD_HEADER_LEN) {
        fprintf(stderr, "qvd_esd %s, get message length bytes failed, rc = %d\n", ctx, rc);
        fflush(stderr);
        return 0;
    }
    header[ESD_HEADER_LEN] = '\0';
    /* The length field is eight decimal digits exactly; anything else is no length. */
    long n = 0;
    for (int i = ESD_TAG_LEN; i < ESD_HEADER_LEN; i++) {
        if (header[i] < '0' || header[i] > '9') {
            fprintf(stderr, "qvd_esd %s, get message length bytes failed, rc = %d\n", ctx, rc);
            fflush(stderr);
            return 0;
        }
        n = n * 10 + (header[i] - '0');
    }
    // One byte is reserved for the terminator: a buffer of 100 takes at most 99 bytes of payload.
    if (n + 1 > size) {
        fprintf(stderr, "qvd_esd %s, message length %ld too long\n", ctx, n);
        fflush(stderr);
        return 0;
    }
    // Only now, as this overwrites the first length digit.
    header[ESD_TAG_LEN] = '\0';
    if (n > 0) {
        rc = Rfc_read(socket, buffer, static_cast<int>(n), RFC_READ_WAIT);
        if (rc != n) {
            fprintf(stderr, "qvd_esd %s, rc = %d\n", ctx, rc);
            fflush(stderr);
            return 0;
        }
    }
    buffer[n] = '\0';
    *length = static_cast<int>(n);
    return 1;
}

int read_esd_message(int socket, char *buffer, int size, int *length, const char *context)
{
    char header[ESD_HEADER_LEN + 1];
    return read_esd_message_with_header(socket, header, buffer, size, length, context);
}

// Copies the variables that are set into the preference section; an unset one leaves the section's
// entry as it is.
void set_engine_environment(void)
{
#define ESD_STORE_VAR(name)                                                                   \
    if (const char *v = getenv(#name); v != nullptr)                                          \
        pref_Set(ESD_ENV_SECTION, #name, v, PREF_MARK_SET);
    ESD_ENGINE_VARS(ESD_STORE_VAR)
#undef ESD_STORE_VAR
}

// Sends each variable as a name=value message and then an empty message that closes the list. The
// answer is that of the closing message alone.
int send_esd_engine_variables(int socket)
{
    /* A process without a preference list still passes the five variables on. */
    if (pref_GetList() == nullptr) {
#define ESD_SEND_VAR(name)                                                                    \
    if (const char *v = getenv(#name); v != nullptr)                                          \
        send_esd_message(socket, ESD_TAG_ENGINE, (std::string(#name "=") + v).c_str());
        ESD_ENGINE_VARS(ESD_SEND_VAR)
#undef ESD_SEND_VAR
        return send_esd_message_bin(socket, ESD_TAG_ENGINE, "", 0);
    }
    // Must precede pref_GetSection, so that the list sent includes the values just taken from the
    // environment.
    set_engine_environment();
    if (char **members = pref_GetSection(ESD_ENV_SECTION); members != nullptr) {
        // The comparison includes the equals sign, so only QVD_HOME itself is held back, not a
        // longer name that begins with it.
        for (char **m = members; *m != nullptr; m++)
            if (strncmp(*m, "QVD_HOME=", 9) != 0)
                send_esd_message(socket, ESD_TAG_ENGINE, *m);
        pref_FreeSection(members);
    }
    return send_esd_message_bin(socket, ESD_TAG_ENGINE, "", 0);
}

// Answers 0 when the engine is connected and filed, -1 when no connection to the daemon could be
// made, and 1 when the handshake failed.
int Rfc_connect_esd_engine(const char *first, const char *daemon_address, const char *user, const char *password,
                           const char *database, const char *log, RFC_CALLBACK callback, void *data)
{
    QVD_NIL(daemon_address);
    const char *f = first ? first : "", *u = user ? user : "", *d = database ? database : "",
               *l = log ? log : "", *p = password ? password : "";
    // The trace leaves out the password.
    rfc_dump("[%s] Attempting to start engine through esd at %s for user %s on database %s, with log %s\n",
             Rfc_get_self(), daemon_address, u, d, l);
    int a = rfc_create_connection(daemon_address);
    if (a < 0)
        return -1;
    if (esd_handshake(&a, daemon_address, f, u, p, d, l, callback, data))
        return 0;
    rfc_dump("call handshake bad\n");
    rfc_dump("engine startup through ESD failed during handshake.\n");
    esd_close(&a);
    return 1;
}

// Answers 1 once the message is sent; it does not wait for the daemon to act on it.
int Rfc_terminate_esd(const char *daemon_address)
{
    QVD_NIL(daemon_address);
    rfc_dump("[%s] Rfc_terminate_esd received esd address %s\n", Rfc_get_self(), daemon_address);
    int s = rfc_create_connection(daemon_address);
    if (s < 0)
        return 0;
    rfc_dump("[%s] sending terminate message to ESD.\n", Rfc_get_self());
    int ok = send_esd_message(s, ESD_TAG_ENDNOW, ESD_TAG_ENDNOW);
    close(s);
    return ok;
}

// Having nobody to tell counts as success: 1 when the daemon did not start this process or handed
// over no socket.
int Rfc_send_ESD_success_msg(void)
{
    if (!rfc_started_by_daemon() || Rfc_daemon_sock < 0)
        return 1;
    std::string text = std::string(ESD_PAYLOAD_SUCCESS) + Rfc_get_self();
    rfc_dump("[%s] sending ui success handshake %s on (%d)\n", Rfc_get_self(), text.c_str(), Rfc_daemon_sock);
    return send_esd_message(Rfc_daemon_sock, ESD_TAG_WEBUIE, text.c_str());
}

// Uses the tag that esd_handshake checks for in both replies, where the text becomes the warning's
// argument. A null text goes out as an empty message.
int Rfc_send_ESD_engine_failed_msg(int socket, const char *text)
{
    rfc_dump("sending ui message that engine failed %s on (%d)\n", text ? text : "", socket);
    return send_esd_message(socket, ESD_TAG_FAILED, text);
}

} // extern "C"
