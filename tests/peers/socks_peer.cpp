/* A scripted SOCKS proxy for tests; see socks_peer.h. */
#include "peers/socks_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peers/loopback_addr.h"

namespace qvd_test {

// Appends byte by byte, so zeros survive: {5, 0} gives a string of size 2.
std::string bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s.push_back(static_cast<char>(b));
    return s;
}

// If the socket, bind or listen fails, port() stays 0 and no thread starts.
SocksPeer::SocksPeer(std::vector<std::string> replies, int quiet_ms)
    : replies_(std::move(replies)), quiet_ms_(quiet_ms)
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = peers::loopback_addr(0);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 4) != 0)
        return;
    // Binding to port 0 lets the system pick, so the real port must be read back.
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because run() uses the listening descriptor set up above.
    th_ = std::thread([this] { run(); });
}

SocksPeer::~SocksPeer()
{
    // Join before closing: run() may still be polling or accepting on this descriptor.
    if (th_.joinable())
        th_.join();
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

// False on time-out or poll error. A hangup also counts as readable, so the recv that follows
// reports it.
static bool wait_readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

void SocksPeer::run()
{
    if (!wait_readable(listen_fd_, quiet_ms_))
        return;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0)
        return;
    char buf[4096];
    for (const std::string &reply : replies_) {
        if (!wait_readable(fd, quiet_ms_))
            break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        {
            std::lock_guard<std::mutex> g(mu_);
            got_.emplace_back(buf, static_cast<size_t>(n));
        }
        // A failed or short send ends the script, but the loop below still runs.
        if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
            break;
    }
    // The quiet time restarts after each chunk: at 3000 ms, a client sending every 2 s keeps this
    // going.
    while (wait_readable(fd, quiet_ms_)) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> g(mu_);
        trailer_.append(buf, static_cast<size_t>(n));
    }
    close(fd);
}

std::vector<std::string> SocksPeer::received()
{
    // Joining makes the record complete; later calls find nothing to join and return at once.
    if (th_.joinable())
        th_.join();
    std::lock_guard<std::mutex> g(mu_);
    return got_;
}

std::string SocksPeer::trailer()
{
    if (th_.joinable())
        th_.join();
    std::lock_guard<std::mutex> g(mu_);
    return trailer_;
}

} // namespace qvd_test
