// Checks logins and database directories on a host and starts an engine there, relaying its output
// to standard output. Each request first settles on one of two routes: a service found through the
// router's process list, or the remote-shell calls of the Net layer. On the service route,
// res_login opens a connection and sends the credentials, and res_ask then sends one tagged
// request at a time over it, each answered by a four-byte status. That order matters, because the
// requests rely on the descriptor that res_login stored. Service statuses 0 and 1 are translated
// to result codes, and other values reach the caller unchanged.
#define QVD_SRC "src/port/res"
/*
 * res.cpp - the engine-start service client (see res.h).
 */
#include "port/res.h"
#include "port/net.h"
#include "crfc/accrfc.h"
#include "crfc/sso_check.h"
#include "prodadm/prodadm.h"
#include "util/qvd.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The header holds zero bytes, so it has to be handled with its explicit length; treated as C text
// it would end at the first zero.
constexpr unsigned char RES_HEADER[RES_HEADER_LEN] = {'Q', 'V', 'D', '_', 'E', 'S', 'S', ' ', 'H', 'E',
                                                      'A', 'D', 'E', 'R', 0, 1, 0};

/* A descriptor closed with the object. */
struct ResSocket {
    // -1 means no connection, so the destructor has nothing to close. The object is handed on by
    // reference, since a copy would close the same descriptor twice.
    int fd = -1;
    ~ResSocket()
    {
        if (fd >= 0)
            close(fd);
    }
};

/* A tag and a text with its zero byte, then the status word: RES_OK with *status, or
 * RES_COMM. */
int res_ask(int sock, const char *tag, const char *text, int *status)
{
    // The closing zero byte is sent too: "SetEnv:" with "A=b" goes out as 11 bytes. A null text
    // sends the tag alone.
    std::string msg = std::string(tag) + (text != nullptr ? text : "");
    bool sent = net_SendAll(sock, msg.c_str(), msg.size() + 1);
    // Wiped before the result is looked at, so the text is cleared after a failed send as well.
    explicit_bzero(msg.data(), msg.size());
    if (!sent || !res_ReadStatus(sock, status))
        return RES_COMM;
    return RES_OK;
}

/* The type to use: 0 is looked up; anything but 1 and 2 is refused. */
int res_type(int type, const char *host)
{
    if (type == RES_PROTO_FIND)
        type = Res_GetProtocolType(host);
    // Callers test for a negative result and report RES_NO_HOST.
    return type == RES_PROTO_ESS || type == RES_PROTO_REXEC ? type : -1;
}

/* Logs in to the service for host: RES_OK with the connection in *sock, else a code. */
int res_login(const char *host, const char *user, const char *password, ResSocket &sock)
{
    char service_host[NET_HOSTLEN + 1];
    int port = 0;
    // A service listed without a usable port comes back as port 0 and is treated like a missing
    // host.
    if (!res_FindService(host, service_host, sizeof service_host, &port) || port <= 0)
        return RES_NO_HOST;
    const char *resolved = Net_GetHost(service_host);
    if (resolved == nullptr)
        return RES_NO_HOST;
    // Copied into a string of its own, so the name does not depend on the Net layer's storage
    // during the calls that follow.
    std::string target = resolved;
    const char *who = Net_GetUser(target.c_str(), user);
    if (who == nullptr)
        return RES_NO_USER;
    std::string name = who;
    // The descriptor goes straight into the caller's object, so it is closed on the failure
    // returns below too.
    sock.fd = net_Connect(target.c_str(), port);
    if (sock.fd < 0)
        return RES_COMM;
    std::string msg(reinterpret_cast<const char *>(RES_HEADER), RES_HEADER_LEN);
    msg += name;
    msg.push_back('\0');
    msg += password != nullptr ? password : "";
    msg.push_back('\0');
    // Header, user name with its zero byte and password with its zero byte leave in a single send;
    // a null password is sent as an empty one.
    bool sent = net_SendAll(sock.fd, msg.data(), msg.size());
    explicit_bzero(msg.data(), msg.size());
    int status = 0;
    if (!sent || !res_ReadStatus(sock.fd, &status))
        return RES_COMM;
    return status == 0 ? RES_OK : status == 1 ? RES_LOGIN : status;
}

/* A status of a step: 0 stays 0, 1 becomes refused, others pass. */
int res_code(int status, int refused) { return status == 0 ? RES_OK : status == 1 ? refused : status; }

/* Copies what sock (or the session) sends to standard output until it ends. */
void res_copy_output(int sock, Net_t *session)
{
    // The number of bytes received governs the write, so output containing zero bytes passes
    // through intact. A read error ends the copy just as the end of the stream does; only an
    // interrupted read on the socket is repeated.
    char piece[RES_CHUNK + 1];
    for (;;) {
        int n;
        if (session != nullptr) {
            n = Net_Read(session, piece, sizeof piece);
        } else {
            ssize_t r = read(sock, piece, RES_CHUNK);
            if (r < 0 && errno == EINTR)
                continue;
            n = static_cast<int>(r);
        }
        if (n <= 0)
            return;
        fwrite(piece, 1, static_cast<size_t>(n), stdout);
        fflush(stdout);
    }
}

/* The remote-shell start with the change user's account, when the password given is
 * a sign-on key: the session, or null (the two messages printed). */
Net_t *res_start_as_change_user(const char *host, int port, const char *command, const char *const *environment)
{
    int user_size = RES_CHANGE_INFO_FIRST, password_size = RES_CHANGE_INFO_FIRST;
    Net_t *session = nullptr;
    bool read = false;
    int cause = 0;
    // Another attempt follows only when the call failed and left errno at 0; it then uses the
    // sizes that call stored. An errno value ends the loop at once.
    for (int attempt = 0; attempt < RES_CHANGE_ATTEMPTS && !read; attempt++) {
        // Sizes reported by a failed call are checked here before they are used to allocate
        // buffers.
        if (user_size <= 0 || password_size <= 0 || user_size > 65536 || password_size > 65536)
            break;
        std::vector<char> user(static_cast<size_t>(user_size)), password(static_cast<size_t>(password_size));
        errno = 0;
        int us = user_size, ps = password_size;
        if (prodadm_GetChangeUserInfo(user.data(), &us, password.data(), &ps)) {
            read = true;
            // The session is opened while the buffers still hold the account, ahead of the wipe
            // below. A failed open shows up as a null session, and then only the second message is
            // printed.
            Net_Open(&session, host, user.data(), password.data(), port, command, environment, nullptr);
        } else {
            cause = errno;
            user_size = us;
            password_size = ps;
        }
        explicit_bzero(password.data(), password.size());
        if (cause != 0)
            break;
    }
    if (session == nullptr) {
        if (!read && cause != 0)
            fprintf(stderr, "%s startup information not found (%u)\n", RES_PRODUCT_NAME, static_cast<unsigned>(cause));
        fprintf(stderr, "Please check %s zvuser information\n", RES_PRODUCT_NAME);
    }
    return session;
}

} // namespace

extern "C" {

int res_ReadStatus(int sock, int *status)
{
    // The status arrives with its highest byte first: 00 00 01 02 gives 258, and FF FF FF FE gives
    // -2. On a short read *status is left as it was.
    unsigned char word[4];
    if (status == nullptr || net_ReadFull(sock, word, 4) != 4)
        return 0;
    uint32_t v = static_cast<uint32_t>(word[0]) << 24 | static_cast<uint32_t>(word[1]) << 16 |
                 static_cast<uint32_t>(word[2]) << 8 | static_cast<uint32_t>(word[3]);
    *status = static_cast<int>(static_cast<int32_t>(v));
    return 1;
}

const char *res_DbPath(const char *path, char *buffer, int size)
{
    // Appends "db" unless the last path component already is "db", ignoring trailing slashes in
    // that test: "/a/b/" becomes "/a/b/db", "/a/db/" stays as it is, and both "" and "/" become
    // "/db". The size must cover the closing zero byte, otherwise the answer is null.
    if (path == nullptr || buffer == nullptr || size < 1)
        return nullptr;
    std::string p = path;
    size_t end = p.find_last_not_of('/');
    std::string trimmed = end == std::string::npos ? std::string() : p.substr(0, end + 1);
    size_t slash = trimmed.rfind('/');
    std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (last != "db")
        p += p.empty() || p.back() != '/' ? "/db" : "db";
    if (p.size() + 1 > static_cast<size_t>(size))
        return nullptr;
    memcpy(buffer, p.c_str(), p.size() + 1);
    return buffer;
}

int res_FindService(const char *host, char *buffer, int size, int *port)
{
    if (host == nullptr)
        return 0;
    if (!Accrfc_init(nullptr))
        return 0;
    // Remembers whether the router connection was made here, so that one the caller already had
    // stays open.
    bool opened = false;
    if (!Accrfc_router_connected()) {
        Accrfc_info me{RES_CLIENT_PROCESS, nullptr, nullptr, nullptr};
        if (!Accrfc_reconnect_to_router(&me))
            return 0;
        opened = true;
    }
    Accrfc_info want{RES_ESS_PROCESS, nullptr, nullptr, nullptr};
    const Accrfc_attr *const *groups = Accrfc_query_all(&want);
    int found = 0;
    for (size_t g = 0; groups != nullptr && groups[g] != nullptr && !found; g++) {
        bool match = false;
        // A group matches when its "ComputerName" or "host" value equals the wanted host,
        // regardless of case.
        for (const Accrfc_attr *a = groups[g]; a->name != nullptr && !match; a++)
            match = (strcmp(a->name, "ComputerName") == 0 || strcmp(a->name, "host") == 0) && a->value != nullptr &&
                    strcasecmp(a->value, host) == 0;
        if (!match)
            continue;
        const char *essport = nullptr, *service_host = nullptr;
        for (const Accrfc_attr *a = groups[g]; a->name != nullptr; a++) {
            if (strcasecmp(a->name, "essport") == 0 && essport == nullptr)
                essport = a->value;
            else if (strcasecmp(a->name, "host") == 0 && service_host == nullptr)
                service_host = a->value;
        }
        /* Only the first matching group counts. */
        if (essport == nullptr && service_host == nullptr)
            break;
        found = 1;
        if (buffer != nullptr) {
            const char *h = service_host != nullptr ? service_host : "";
            // A host name that does not fit turns the result into not found instead of being cut
            // short.
            if (strlen(h) + 1 > static_cast<size_t>(size))
                found = 0;
            else
                memcpy(buffer, h, strlen(h) + 1);
        }
        if (found && port != nullptr) {
            char *end = nullptr;
            // Leading digits are enough: "5000x" gives 5000. Missing, non-numeric or out-of-range
            // text gives port 0 while the service still counts as found.
            long v = essport != nullptr ? strtol(essport, &end, 10) : 0;
            *port = essport != nullptr && end != essport && v > 0 && v <= 65535 ? static_cast<int>(v) : 0;
        }
        break;
    }
    if (opened)
        Accrfc_disconnect_router();
    return found;
}

int Res_GetProtocolType(const char *host)
{
    // Either attribute, port or host, is enough to choose the service here. A group without a
    // usable port therefore still selects it, and res_login later answers RES_NO_HOST. When the
    // router cannot be reached, the choice falls on the remote shell.
    return res_FindService(host, nullptr, 0, nullptr) ? RES_PROTO_ESS : RES_PROTO_REXEC;
}

int res_Ccall_CheckEss(const char *host) { return Res_GetProtocolType(host) == RES_PROTO_ESS ? 1 : 0; }

int Res_CheckEnv(int type, const char *host, const char *user, const char *password, const char *dbpath,
                 const char *second_dir)
{
    type = res_type(type, host);
    if (type < 0)
        return RES_NO_HOST;
    char db[4096];
    if (res_DbPath(dbpath, db, sizeof db) == nullptr)
        return RES_DBDIR;
    if (type == RES_PROTO_ESS) {
        ResSocket sock;
        int code = res_login(host, user, password, sock);
        if (code != RES_OK)
            return code;
        int status = 0;
        if (res_ask(sock.fd, "ValidateDBDir:", db, &status) != RES_OK)
            return RES_COMM;
        return res_code(status, RES_DBDIR);
    }
    // The remote-shell checks run from host to user, password and directories, so the code
    // returned names the first one that failed.
    int port = Net_GetServicePort("exec", "tcp");
    if (port == 0 || !Net_IsHost(host))
        return RES_NO_HOST;
    if (!Net_IsUser(host, user))
        return RES_NO_USER;
    if (!Net_IsPassword(host, user, password, port))
        return RES_LOGIN;
    if (!Net_IsDir(host, user, password, port, db))
        return RES_DBDIR;
    if (second_dir == nullptr || !Net_IsDir(host, user, password, port, second_dir))
        return RES_DIR2;
    return RES_OK;
}

int Res_StartEngine(int type, const char *host, const char *user, const char *password, const char *command,
                    const char *const *environment)
{
    type = res_type(type, host);
    if (type < 0)
        return RES_NO_HOST;
    if (type == RES_PROTO_ESS) {
        ResSocket sock;
        int code = res_login(host, user, password, sock);
        if (code != RES_OK)
            return code;
        int status = 0;
        // Each variable is a request of its own, and the first one refused ends the start before
        // the command is sent. QVD_HOME is left out and never reaches the service.
        for (const char *const *e = environment; e != nullptr && *e != nullptr; e++) {
            if (strncmp(*e, "QVD_HOME=", 9) == 0)
                continue;
            if (res_ask(sock.fd, "SetEnv:", *e, &status) != RES_OK)
                return RES_COMM;
            if (status != 0)
                return res_code(status, RES_START);
        }
        if (res_ask(sock.fd, "StartEngine:", command, &status) != RES_OK)
            return RES_COMM;
        if (status != 0)
            return res_code(status, RES_START);
        // After the start is accepted, the same connection carries the engine's output, so this
        // call returns only when that stream ends.
        res_copy_output(sock.fd, nullptr);
        return RES_OK;
    }
    int port = Net_GetServicePort("exec", "tcp");
    if (port == 0 || command == nullptr)
        return RES_NO_HOST;
    Net_t *session = nullptr;
    // The first try lets the Net layer find the password. The one passed in is only tested for
    // being a sign-on key, which decides whether a second try with the change user's account is
    // made.
    if (!Net_Open(&session, host, user, NET_FIND_PASSWORD, port, command, environment, nullptr)) {
        if (password == nullptr || !is_sso_key(password))
            return RES_COMM;
        session = res_start_as_change_user(host, port, command, environment);
        if (session == nullptr)
            return RES_COMM;
    }
    res_copy_output(-1, session);
    /* The status is not used; a session whose status cannot be had goes all the same. */
    if (Net_Close(&session) < 0)
        Net_Drop(&session);
    return RES_OK;
}

} // extern "C"
