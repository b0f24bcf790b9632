/*
 * soc_peer.h - a loopback TCP peer for the tests of the socket transport, run on a
 * thread of the test: it listens on 127.0.0.1 (a free port), accepts one connection and
 * behaves as asked:
 *   Echo       reads a 4-byte big-endian length and that many bytes, then sends them back
 *   Trickle    reads one byte at a time until the end of the stream, keeping what came
 *   Silent     never reads or answers; holds the connection until stopped
 *   Close      reads one byte (the client is connected), then closes (an end of stream)
 *   Reset      reads one byte, then closes with a reset (SO_LINGER 0)
 *   Urgent     waits for one ordinary byte (the client is ready for urgent data), sends
 *              "abc", then one byte of out-of-band data ('X'), then waits for one byte
 *              of out-of-band data from the client (kept in oob_in) and stops
 * Every wait is bounded (5 s); stop() ends the thread and closes everything it made.
 * Header only, loopback only.
 */
#ifndef QVD_TESTS_PEERS_SOC_PEER_H
#define QVD_TESTS_PEERS_SOC_PEER_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "peers/loopback_addr.h"

namespace soc_peer {

enum class Mode { Echo, Trickle, Silent, Close, Reset, Urgent };

/* A port on 127.0.0.1 that nothing listens on (bound, read, released). */
inline int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = peers::loopback_addr(0);
    socklen_t n = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

class Peer {
  public:
    explicit Peer(Mode mode) : mode_(mode)
    {
        lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int port = peers::listen_on_free_port(lfd_, 4);
        if (port < 0)
            return;
        port_ = port;
        thread_ = std::thread([this] { run(); });
    }
    ~Peer() { stop(); }

    int port() const { return port_; }
    std::string text() const { return "127.0.0.1|" + std::to_string(port_) + "|soctcp"; }

    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (cfd_ >= 0)
            close(cfd_);
        if (lfd_ >= 0)
            close(lfd_);
        cfd_ = lfd_ = -1;
    }

    /* Waits (5 s at most) until the thread has done its part. */
    bool wait_done() const
    {
        for (int i = 0; i < 500 && !done_; ++i)
            usleep(10000);
        return done_;
    }

    std::vector<unsigned char> received; /* Trickle: every byte, in order */
    int oob_in = -1;                     /* Urgent: the client's out-of-band byte */

  private:
    /* Waits for the events; false when stopping or after 5 s. */
    bool ready(int fd, short events)
    {
        for (int i = 0; i < 50 && !stopping_; ++i) {
            pollfd p{fd, events, 0};
            int r = poll(&p, 1, 100);
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
        return false;
    }

    bool read_all(unsigned char *p, size_t n)
    {
        while (n > 0) {
            if (!ready(cfd_, POLLIN))
                return false;
            ssize_t r = recv(cfd_, p, n, 0);
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }

    bool write_all(const unsigned char *p, size_t n)
    {
        while (n > 0) {
            if (!ready(cfd_, POLLOUT))
                return false;
            ssize_t r = send(cfd_, p, n, MSG_NOSIGNAL);
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }

    void run()
    {
        if (!ready(lfd_, POLLIN)) {
            done_ = true;
            return;
        }
        cfd_ = accept(lfd_, nullptr, nullptr);
        if (cfd_ >= 0)
            serve();
        done_ = true;
        if (mode_ == Mode::Silent || mode_ == Mode::Urgent)
            while (!stopping_)
                usleep(10000);
    }

    void serve()
    {
        switch (mode_) {
        case Mode::Echo: {
            unsigned char h[4];
            if (!read_all(h, 4))
                return;
            size_t n = (size_t(h[0]) << 24) | (size_t(h[1]) << 16) | (size_t(h[2]) << 8) | h[3];
            if (n > (16u << 20))
                return;
            std::vector<unsigned char> data(n);
            if (read_all(data.data(), n))
                write_all(data.data(), n);
            return;
        }
        case Mode::Trickle:
            for (;;) {
                unsigned char c;
                if (!ready(cfd_, POLLIN) || recv(cfd_, &c, 1, 0) != 1)
                    return;
                received.push_back(c);
            }
        case Mode::Silent:
            return;
        case Mode::Close:
        case Mode::Reset: {
            unsigned char go;
            if (!read_all(&go, 1))
                return;
            if (mode_ == Mode::Reset) {
                linger lg{1, 0};
                setsockopt(cfd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            }
            close(cfd_);
            cfd_ = -1;
            return;
        }
        case Mode::Urgent: {
            unsigned char go;
            if (!read_all(&go, 1))
                return;
            if (!write_all(reinterpret_cast<const unsigned char *>("abc"), 3))
                return;
            unsigned char x = 'X';
            if (send(cfd_, &x, 1, MSG_OOB | MSG_NOSIGNAL) != 1)
                return;
            for (int i = 0; i < 500 && !stopping_; ++i) {
                unsigned char c;
                if (recv(cfd_, &c, 1, MSG_OOB | MSG_DONTWAIT) == 1) {
                    oob_in = c;
                    return;
                }
                /* Ordinary data in front of the mark is read and dropped. */
                unsigned char junk[64];
                recv(cfd_, junk, sizeof junk, MSG_DONTWAIT);
                usleep(10000);
            }
            return;
        }
        }
    }

    Mode mode_;
    int lfd_ = -1;
    int cfd_ = -1;
    int port_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
};

} // namespace soc_peer

#endif
