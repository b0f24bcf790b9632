#define QVD_SRC "bench/rfc_echo_driver"
/*
 * rfc_echo_driver.cpp - echo calls of one size over N connections from one process,
 * the way redis-benchmark drives its clients: every connection has one call
 * outstanding, all are served by one poll loop, and each request frame is built once
 * and only its call number changed between calls. Every reply is checked byte for byte
 * against the text form of the string sent (an echo answers the same text).
 *
 *     rfc_echo_driver PORT CONNECTIONS CALLS SIZE
 *
 * CALLS in all, shared out over the connections; the calls are timed from the first
 * request to the last reply. Prints "ok CALLS RATE" (calls per second), or what went
 * wrong and exits 1. Talks only to 127.0.0.1; each run ends within 120 seconds.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dval.h"
#include "acc/rfcmsg.h"
#include "util/mtx.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t header_size = RFC_HEADERLEN;
constexpr int call_digits = 8;     /* the call number in each text, fixed width */
constexpr long max_frame = RFC_MAX_TCP_FRAME;

/* The nonasc text of a string argument. */
std::string string_text(const std::string &s)
{
    MTXID ctx = MTX_OPEN();
    Dval cell;
    Dstr *str = Dstr_create(ctx, s.data(), static_cast<int32_t>(s.size()));
    Dval_fill(&cell, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(str));
    Dstr *text = Dutl_dval2nonasc(ctx, nullptr, &cell);
    std::string out(Dstr_getstr(text), static_cast<size_t>(Dstr_length(text)));
    Mtx_close(ctx);
    return out;
}

struct Conn {
    int fd = -1;
    std::string request; /* the whole frame; the call number is patched at number_at */
    size_t number_at = 0;
    std::string expected; /* the reply data expected: the argument's text */
    size_t expected_at = 0; /* where in the request the argument's text starts */
    size_t sent = 0;
    bool sending = false;
    std::string in; /* the reply read so far */
    size_t want = header_size;
    long calls = 0; /* calls this connection is to make */
    long done = 0;
};

bool fail(const char *what, int k)
{
    fprintf(stderr, "rfc_echo_driver: connection %d: %s\n", k, what);
    return false;
}

void patch(Conn &c)
{
    char digits[24];
    snprintf(digits, sizeof digits, "%0*ld", call_digits, c.done % 100000000);
    memcpy(&c.request[c.number_at], digits, call_digits);
    c.expected.assign(c.request, c.expected_at, c.expected.size());
    c.sent = 0;
    c.sending = true;
}

bool send_some(Conn &c, int k)
{
    while (c.sent < c.request.size()) {
        ssize_t w = send(c.fd, c.request.data() + c.sent, c.request.size() - c.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) {
            c.sent += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (w < 0 && errno == EINTR)
            continue;
        return fail("send failed", k);
    }
    c.sending = false;
    return true;
}

/* Reads what has come; a whole reply is checked and the next call started. */
bool receive_some(Conn &c, int k, long *answered)
{
    char buf[1 << 16];
    for (;;) {
        size_t room = c.want - c.in.size();
        ssize_t n = recv(c.fd, buf, room < sizeof buf ? room : sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("the engine closed the connection", k);
        c.in.append(buf, static_cast<size_t>(n));
        if (c.in.size() < c.want)
            continue;
        if (c.want == header_size) {
            if (c.in.compare(0, 6, "!RFC!,") != 0 || c.in[14] != ';')
                return fail("a reply without a frame header", k);
            long len = strtol(c.in.substr(6, 8).c_str(), nullptr, 10);
            if (len < 2 || len > max_frame - static_cast<long>(header_size))
                return fail("a reply of a length out of range", k);
            c.want = header_size + static_cast<size_t>(len);
            continue;
        }
        /* The data lies between the envelope's ';' and the closing NUL. */
        size_t semi = c.in.find(';', header_size);
        if (semi == std::string::npos || c.in.back() != '\0' ||
            c.in.compare(semi + 1, c.in.size() - semi - 2, c.expected) != 0)
            return fail("a reply that is not the echo of the call", k);
        c.in.clear();
        c.want = header_size;
        c.done++;
        (*answered)++;
        if (c.done < c.calls) {
            patch(c);
            if (!send_some(c, k))
                return false;
        }
        return true;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: rfc_echo_driver PORT CONNECTIONS CALLS SIZE\n");
        return 2;
    }
    int port = atoi(argv[1]);
    int conns = atoi(argv[2]);
    long calls = atol(argv[3]);
    long size = atol(argv[4]);
    if (port <= 0 || port > 65535 || conns < 1 || conns > 256 || calls < conns || calls > 10000000 || size < 32 ||
        size > 16 * 1024 * 1024) {
        fprintf(stderr, "rfc_echo_driver: arguments out of range\n");
        return 2;
    }
    std::string filler;
    for (long k = 0; k < size; k++)
        filler += k % 1000 == 999 ? '\'' : static_cast<char>('a' + k % 26);

    std::vector<Conn> cs(static_cast<size_t>(conns));
    std::vector<pollfd> pf(cs.size());
    for (int k = 0; k < conns; k++) {
        Conn &c = cs[static_cast<size_t>(k)];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (c.fd < 0 || connect(c.fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
            return fail("cannot connect", k) ? 0 : 1;
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in self{};
        socklen_t slen = sizeof self;
        getsockname(c.fd, reinterpret_cast<sockaddr *>(&self), &slen);
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &self.sin_addr, ip, sizeof ip);
        std::string address = std::string(ip) + ":" + std::to_string(ntohs(self.sin_port));
        char head[32];
        snprintf(head, sizeof head, "!RFC_ADDRESS!%08d;", static_cast<int>(address.size()));
        std::string hello = head + address;
        if (send(c.fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()))
            return fail("cannot announce", k) ? 0 : 1;

        /* The text: "cKKK:NNNNNNNN:" and the filler; its text form holds the head as it is. */
        char mark[32];
        snprintf(mark, sizeof mark, "c%03d:%0*d:", k, call_digits, 0);
        std::string text = mark + filler.substr(strlen(mark));
        std::string arg = string_text(text);
        std::string body = std::string(Rfc_make_body(0, BT_STRING, "serve", "echo")) + arg;
        std::string env = "1,,0,request,rfc," + address + ";";
        snprintf(head, sizeof head, "!RFC!,%08d;", static_cast<int>(env.size() + body.size() + 1));
        c.request = head + env + body;
        c.request.push_back('\0');
        c.expected_at = strlen(head) + env.size() + body.size() - arg.size();
        c.expected = arg;
        size_t at = c.request.find(mark, c.expected_at);
        if (at == std::string::npos)
            return fail("the text form does not hold the call number as it is", k) ? 0 : 1;
        c.number_at = at + 5;
        c.calls = calls / conns + (k < calls % conns ? 1 : 0);
        pf[static_cast<size_t>(k)].fd = c.fd;
    }

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::seconds(120);
    long answered = 0;
    for (int k = 0; k < conns; k++) {
        patch(cs[static_cast<size_t>(k)]);
        if (!send_some(cs[static_cast<size_t>(k)], k))
            return 1;
    }
    while (answered < calls) {
        for (size_t k = 0; k < cs.size(); k++)
            pf[k].events = static_cast<short>(cs[k].done < cs[k].calls ? POLLIN | (cs[k].sending ? POLLOUT : 0) : 0);
        int r = poll(pf.data(), pf.size(), 1000);
        if (r < 0 && errno != EINTR)
            return fail("poll failed", -1) ? 0 : 1;
        if (Clock::now() > deadline) {
            fprintf(stderr, "rfc_echo_driver: %ld of %ld calls answered in 120 s\n", answered, calls);
            return 1;
        }
        for (size_t k = 0; r > 0 && k < cs.size(); k++) {
            int kk = static_cast<int>(k);
            if ((pf[k].revents & POLLOUT) && cs[k].sending && !send_some(cs[k], kk))
                return 1;
            if ((pf[k].revents & (POLLIN | POLLHUP | POLLERR)) && !receive_some(cs[k], kk, &answered))
                return 1;
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (Conn &c : cs)
        close(c.fd);
    printf("ok %ld %.0f\n", answered, seconds > 0 ? static_cast<double>(answered) / seconds : 0.0);
    return 0;
}
