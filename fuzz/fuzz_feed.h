/*
 * fuzz_feed.h - what the fuzz targets that read from a descriptor share: the input
 * written whole to a descriptor, and a socket pair that holds the input and then its
 * end, as a peer that sends it and shuts its side would.
 */
#ifndef QVD_FUZZ_FUZZ_FEED_H
#define QVD_FUZZ_FUZZ_FEED_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz_feed {

/* Below a pipe's or a socket pair's buffer, so that a write never waits for a reader. */
constexpr size_t MAX_INPUT = 60000;
/* The byte a reader's buffer ends in, which must stay as it was. */
constexpr char GUARD = '\x5c';

inline void put(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

/* sv[0] reads the input, then the end of the stream; false when no pair can be had. */
inline bool socket_with(const uint8_t *data, size_t size, int sv[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return false;
    put(sv[1], data, size);
    shutdown(sv[1], SHUT_WR);
    return true;
}

} // namespace fuzz_feed

#endif
