/* capture_proxy.h - a loopback proxy for the tests of the run time against the stand-in
 * server: it forwards one connection at a time both ways, keeps every byte that passed
 * (to look for what must not travel in the clear), notes when the client closed its side,
 * and may change one byte of the server's stream. Header only. */
#ifndef QVD_TESTS_DBCLIENT_ESQL_CAPTURE_PROXY_H
#define QVD_TESTS_DBCLIENT_ESQL_CAPTURE_PROXY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/* A loopback proxy in front of a server: it forwards both ways, keeps what passed, and
 * may change one byte of the server's stream (at an offset counted from the end of the
 * server's connect answer, whose session header gives its length). */
struct Proxy {
    int lfd = -1, port = 0, target;
    long flip_at = -1;  // offset after the connect answer; -1 none
    std::atomic<bool> stop{false};
    std::atomic<bool> client_closed{false};
    std::mutex m;
    std::vector<uint8_t> up, down;  // client to server, server to client
    std::thread th;

    explicit Proxy(int to) : target(to)
    {
        lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(lfd, 4);
        socklen_t n = sizeof a;
        getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
        th = std::thread([this] { run(); });
    }
    ~Proxy()
    {
        stop = true;
        th.join();
        close(lfd);
    }
    void run()
    {
        while (!stop) {
            pollfd p{lfd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept(lfd, nullptr, nullptr);
            if (c < 0)
                continue;
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(target));
            if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                close(c);
                close(s);
                continue;
            }
            pump(c, s);
            close(c);
            close(s);
        }
    }
    void pump(int c, int s)
    {
        long answer_end = -1;  // bytes of the server's connect answer, once known
        long from_server = 0;
        uint8_t buf[8192];
        while (!stop) {
            pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents != 0) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) {
                    client_closed = true;
                    return;
                }
                {
                    std::lock_guard<std::mutex> g(m);
                    up.insert(up.end(), buf, buf + n);
                }
                send(s, buf, size_t(n), MSG_NOSIGNAL);
            }
            if (p[1].revents != 0) {
                ssize_t n = recv(s, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                std::lock_guard<std::mutex> g(m);
                down.insert(down.end(), buf, buf + n);
                if (answer_end < 0 && down.size() >= 2)
                    answer_end = long(down[0]) << 8 | down[1];
                if (flip_at >= 0 && answer_end >= 0) {
                    const long at = answer_end + flip_at - from_server;
                    if (at >= 0 && at < n) {
                        buf[at] ^= 0x20;
                        flip_at = -1;
                    }
                }
                from_server += n;
                send(c, buf, size_t(n), MSG_NOSIGNAL);
            }
        }
    }
};

/* True when the bytes hold the text anywhere. */
inline bool holds(const std::vector<uint8_t> &bytes, const std::string &text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

} // namespace

#endif
