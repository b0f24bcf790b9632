#define QVD_SRC "src/port/net_wire"
/*
 * net_wire.cpp - the network module's side of the remote-execution exchanges: TCP
 * connections, bounded reads, the two requests ("exec" and "shell") and the readers of
 * what the server answers (the one-byte answer, the delimiter, the exit status). Every
 * read of peer data here is bounded in bytes and, but for a running command's output,
 * in time (see net.h).
 */
#include "port/net.h"
#include "port/net_int.h"
#include "util/qvd.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

int net_ms_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

/* Waits until sock is ready for events or the deadline passes: 1, 0 with ETIMEDOUT,
 * -1 on failure. */
int net_wait(int sock, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{sock, events, 0};
        int r = poll(&p, 1, net_ms_left(deadline));
        if (r > 0)
            return 1;
        if (r == 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        if (errno != EINTR)
            return -1;
    }
}

Clock::time_point net_deadline() { return Clock::now() + std::chrono::milliseconds(net_state().wait_ms); }

/* One read within the deadline: the count, 0 at the end, -1 on failure or time-out. */
ssize_t net_recv(int sock, void *buffer, size_t n, Clock::time_point deadline)
{
    for (;;) {
        int w = net_wait(sock, POLLIN, deadline);
        if (w <= 0)
            return -1;
        ssize_t got = recv(sock, buffer, n, 0);
        if (got >= 0 || (errno != EINTR && errno != EAGAIN))
            return got;
    }
}

/* Connects sock to addr within the deadline; true when connected. */
bool net_connect_one(int sock, const sockaddr_in &addr, Clock::time_point deadline)
{
    int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    int r = connect(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    if (r != 0 && errno != EINPROGRESS)
        return false;
    if (r != 0) {
        if (net_wait(sock, POLLOUT, deadline) != 1)
            return false;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            return false;
        if (err != 0) {
            errno = err;
            return false;
        }
    }
    return fcntl(sock, F_SETFL, flags) == 0;
}

/* Binds sock to a reserved port (1023 down to 512) when this process may have one;
 * otherwise leaves it to the system. The server decides whether it trusts the port. */
void net_bind_reserved(int sock, int *next)
{
    for (int port = *next; port >= 512; port--) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            *next = port - 1;
            return;
        }
        if (errno != EADDRINUSE) {
            *next = 0;
            return;
        }
    }
    *next = 0;
}

/* A connection to host:port; from a reserved port for the "shell" service. */
int net_connect(const char *host, int port, bool reserved)
{
    if (host == nullptr || *host == '\0' || port <= 0 || port > 65535) {
        errno = EINVAL;
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) {
        errno = EHOSTUNREACH;
        return -1;
    }
    Clock::time_point deadline = net_deadline();
    int sock = -1, err = ECONNREFUSED;
    int next_reserved = 1023;
    for (addrinfo *ai = list; ai != nullptr && sock < 0; ai = ai->ai_next) {
        sockaddr_in addr;
        memcpy(&addr, ai->ai_addr, sizeof addr);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        /* A reserved port still in use towards this peer is skipped for the next one. */
        for (int attempt = 0; attempt < 8 && sock < 0; attempt++) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (s < 0) {
                err = errno;
                break;
            }
            if (reserved && next_reserved > 0)
                net_bind_reserved(s, &next_reserved);
            if (net_connect_one(s, addr, deadline)) {
                sock = s;
                break;
            }
            err = errno;
            close(s);
            if (!(reserved && next_reserved > 0 && (err == EADDRNOTAVAIL || err == EADDRINUSE)))
                break;
        }
    }
    freeaddrinfo(list);
    if (sock < 0)
        errno = err;
    return sock;
}

/* The request: the fields with their zero bytes, then the answer. */
int net_request(int sock, const char *const *fields, int count)
{
    std::string request;
    for (int i = 0; i < count; i++) {
        request += fields[i];
        request.push_back('\0');
    }
    bool sent = net_SendAll(sock, request.data(), request.size());
    std::fill(request.begin(), request.end(), '\0'); /* the password was in it */
    if (!sent || !net_ReadAnswer(sock)) {
        int err = errno;
        close(sock);
        errno = err;
        return -1;
    }
    return sock;
}

} // namespace

extern "C" {

int net_Connect(const char *host, int port) { return net_connect(host, port, false); }

int net_SendAll(int sock, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = send(sock, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return 0;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 1;
}

int net_ReadFull(int sock, void *buffer, int n)
{
    if (n < 0 || (n > 0 && buffer == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    Clock::time_point deadline = net_deadline();
    char *p = static_cast<char *>(buffer);
    int got = 0;
    while (got < n) {
        ssize_t r = net_recv(sock, p + got, static_cast<size_t>(n - got), deadline);
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        got += static_cast<int>(r);
    }
    return got;
}

int net_ReadAll(int sock, char *buffer, int size)
{
    if (buffer == nullptr || size < 1) {
        errno = EINVAL;
        return -1;
    }
    int got = 0;
    for (;;) {
        char chunk[512];
        ssize_t r = net_recv(sock, chunk, sizeof chunk, net_deadline());
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        if (r > size - 1 - got) {
            errno = EMSGSIZE;
            return -1;
        }
        memcpy(buffer + got, chunk, static_cast<size_t>(r));
        got += static_cast<int>(r);
    }
    buffer[got] = '\0';
    return got;
}

int net_ReadAnswer(int sock)
{
    Clock::time_point deadline = net_deadline();
    unsigned char c = 1;
    ssize_t r = net_recv(sock, &c, 1, deadline);
    if (r == 1 && c == 0)
        return 1;
    if (r == 1) {
        /* A refusal: its error line is read (and dropped) so the peer is not cut short
         * in the middle of it, but never more than NET_ERRTEXT_MAX bytes. */
        for (int n = 0; n < NET_ERRTEXT_MAX; n++)
            if (net_recv(sock, &c, 1, deadline) != 1 || c == '\n')
                break;
        errno = EACCES;
    } else if (r == 0) {
        errno = ECONNRESET;
    }
    return 0;
}

int net_WaitDelim(int sock)
{
    static constexpr char delim[] = NET_DELIM;
    constexpr size_t length = sizeof delim - 1;
    Clock::time_point deadline = net_deadline();
    size_t matched = 0;
    for (long seen = 0; seen < NET_BANNER_MAX + static_cast<long>(length); seen++) {
        char c;
        ssize_t r = net_recv(sock, &c, 1, deadline);
        if (r <= 0) {
            if (r == 0)
                errno = ECONNRESET;
            return 0;
        }
        /* The delimiter's first character occurs nowhere else in it, so a mismatch
         * only has to look at the first character again. */
        if (c == delim[matched])
            matched++;
        else
            matched = c == delim[0] ? 1 : 0;
        if (matched == length)
            return 1;
    }
    errno = EMSGSIZE;
    return 0;
}

int net_ParseStatus(const char *answer, int n)
{
    if (answer == nullptr || n <= 0 || answer[0] < '0' || answer[0] > '9')
        return -1;
    int value = 0;
    for (int i = 0; i < n && answer[i] >= '0' && answer[i] <= '9'; i++) {
        value = value * 10 + (answer[i] - '0');
        if (value > 65535)
            return -1;
    }
    return value;
}

int net_ReadStatus(int sock)
{
    Clock::time_point deadline = net_deadline();
    char block[NET_STATUS_BLOCK];
    int got = 0;
    while (got < NET_STATUS_BLOCK && memchr(block, '\n', static_cast<size_t>(got)) == nullptr) {
        ssize_t r = net_recv(sock, block + got, static_cast<size_t>(NET_STATUS_BLOCK - got), deadline);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<int>(r);
    }
    return net_ParseStatus(block, got);
}

/* The two exchanges: the connection with the command running, or -1. */
int net_Rexec(const char *host, int port, const char *user, const char *password, const char *command)
{
    int sock = net_connect(host, port, false);
    if (sock < 0)
        return -1;
    const char *fields[] = {"", user, password, command};
    return net_request(sock, fields, 4);
}

int net_Rcmd(const char *host, int port, const char *local_user, const char *remote_user, const char *command)
{
    int sock = net_connect(host, port, true);
    if (sock < 0)
        return -1;
    const char *fields[] = {"", local_user, remote_user, command};
    return net_request(sock, fields, 4);
}

} // extern "C"
