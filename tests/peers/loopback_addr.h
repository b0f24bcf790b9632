/*
 * loopback_addr.h - the IPv4 loopback socket address of a port (0: any free one, for a
 * bind whose port getsockname then tells), which the test peers listen on and connect
 * to; and a listening socket's bind to a free one.
 */
#ifndef QVD_TESTS_PEERS_LOOPBACK_ADDR_H
#define QVD_TESTS_PEERS_LOOPBACK_ADDR_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

namespace peers {

inline sockaddr_in loopback_addr(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

/* Binds the stream socket FD to a free loopback port and listens with BACKLOG: the
 * port, or -1 when any step fails. */
inline int listen_on_free_port(int fd, int backlog)
{
    sockaddr_in a = loopback_addr(0);
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        return -1;
    return ntohs(a.sin_port);
}

} // namespace peers

#endif
