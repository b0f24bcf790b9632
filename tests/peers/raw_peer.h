/*
 * raw_peer.h - a remote-call peer written from the wire formats alone, for tests that
 * drive an engine as an outside program would, well or badly: request frames by hand
 * over UDP or over a TCP connection with its address announcement, replies read back
 * with a deadline, and the pieces (announcement, header, bytes) sent one by one.
 * Header only, loopback only.
 */
#ifndef QVD_TESTS_PEERS_RAW_PEER_H
#define QVD_TESTS_PEERS_RAW_PEER_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "peers/loopback_addr.h"

namespace raw_peer {

/* The name its callers know it by. */
inline sockaddr_in loopback(int port) { return peers::loopback_addr(port); }

/* A whole request frame: header, envelope, ";", data, NUL. */
inline std::string frame(long seq, const std::string &sender, const std::string &data)
{
    std::string body = std::to_string(seq) + ",,0,request,rfc," + sender + ";" + data;
    body.push_back('\0');
    char head[32];
    snprintf(head, sizeof head, "!RFC!,%08d;", static_cast<int>(body.size()));
    return head + body;
}

/* The announcement the connecting side of a TCP connection sends first. */
inline std::string announcement(const std::string &address)
{
    char head[32];
    snprintf(head, sizeof head, "!RFC_ADDRESS!%08d;", static_cast<int>(address.size()));
    return head + address;
}

/* The data of a reply frame (between the envelope's ";" and the closing NUL); nullopt
 * when the text is not a whole frame. */
inline std::optional<std::string> reply_data(const std::string &f)
{
    if (f.size() < 17 || f.compare(0, 6, "!RFC!,") != 0)
        return std::nullopt;
    size_t len = strtoul(f.substr(6, 8).c_str(), nullptr, 10);
    if (f.size() != 15 + len || f.back() != '\0')
        return std::nullopt;
    size_t semi = f.find(';', 15);
    if (semi == std::string::npos)
        return std::nullopt;
    return f.substr(semi + 1, f.size() - semi - 2);
}

using Clock = std::chrono::steady_clock;

inline int ms_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

/* A descriptor closed with the object. */
class Socket {
  public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(Socket &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket &operator=(Socket &&o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    /* The "host:port" address of the local end. */
    std::string local_address() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }

  private:
    int fd_;
};

/* Sends all of s; false when the peer is gone. */
inline bool send_all(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

/* A UDP peer on a port of its own. */
class Udp {
  public:
    Udp() : sock_(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in a = loopback(0);
        bind(sock_.fd(), reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    /* Sends one datagram to the engine's port. */
    bool send_to(int port, const std::string &datagram) const
    {
        sockaddr_in to = loopback(port);
        return sendto(sock_.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                      sizeof to) == static_cast<ssize_t>(datagram.size());
    }
    /* The next datagram within ms; nullopt when none came. */
    std::optional<std::string> receive(int ms) const
    {
        pollfd p{sock_.fd(), POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return std::nullopt;
        static char buf[65536];
        ssize_t n = recv(sock_.fd(), buf, sizeof buf, 0);
        if (n < 0)
            return std::nullopt;
        return std::string(buf, static_cast<size_t>(n));
    }
    /* A request; for a two-way one (seq > 0) the reply frame within ms. */
    std::optional<std::string> call(int port, long seq, const std::string &body, int ms = 5000) const
    {
        if (!send_to(port, frame(seq, sock_.local_address(), body)) || seq == 0)
            return std::nullopt;
        return receive(ms);
    }

  private:
    Socket sock_;
};

/* A TCP peer: one connection to the engine. */
class Tcp {
  public:
    /* Connects; announces its own address unless told not to. */
    explicit Tcp(int port, bool announce = true) : sock_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in to = loopback(port);
        connected_ = connect(sock_.fd(), reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
        if (connected_ && announce)
            connected_ = send_all(sock_.fd(), announcement(sock_.local_address()));
    }
    bool connected() const { return connected_; }
    int fd() const { return sock_.fd(); }
    bool send(const std::string &bytes) const { return send_all(sock_.fd(), bytes); }
    /* One whole frame within ms; nullopt on time-out or end of the connection. */
    std::optional<std::string> receive_frame(int ms) const
    {
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        std::string got;
        size_t want = 15;
        char buf[65536];
        while (got.size() < want) {
            pollfd p{sock_.fd(), POLLIN, 0};
            if (poll(&p, 1, ms_left(deadline)) != 1)
                return std::nullopt;
            ssize_t n = recv(sock_.fd(), buf, std::min(sizeof buf, want - got.size()), 0);
            if (n <= 0)
                return std::nullopt;
            got.append(buf, static_cast<size_t>(n));
            if (got.size() == 15 && want == 15)
                want = 15 + strtoul(got.substr(6, 8).c_str(), nullptr, 10);
        }
        return got;
    }
    /* A request; for a two-way one (seq > 0) the reply frame within ms. */
    std::optional<std::string> call(long seq, const std::string &body, int ms = 5000) const
    {
        if (!send(frame(seq, sock_.local_address(), body)) || seq == 0)
            return std::nullopt;
        return receive_frame(ms);
    }
    /* Whether the engine closed the connection within ms. */
    bool closed_by_peer(int ms) const
    {
        pollfd p{sock_.fd(), POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        char c;
        ssize_t n = recv(sock_.fd(), &c, 1, MSG_PEEK);
        /* Closed with bytes of ours unread, the end comes as a reset. */
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

  private:
    Socket sock_;
    bool connected_ = false;
};

} // namespace raw_peer

#endif
