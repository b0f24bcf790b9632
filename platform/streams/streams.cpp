/*
 * streams.cpp - message pipes over sequenced-packet sockets (stropts.h).
 */
#include "stropts.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace {

/* The unread rest of a message given out in pieces. */
struct Rest {
    // Holds the message's RS_HIPRI bit, kept here so that every piece reports the same priority.
    int flags = 0;
    std::vector<char> ctl, data;
    // Offsets of the first byte of each part not yet handed out; the vectors stay whole until the
    // entry is erased.
    size_t ctlpos = 0, datapos = 0;
};

/* Process-wide state of this module. */
std::mutex g_lock;
// An entry exists only while a message is partly read. It is keyed by descriptor number, so an
// entry left behind at close would be continued by whatever file gets that number next; str_forget
// prevents this.
std::map<int, Rest> g_rest;

// Copies the next piece of a part and answers 1 while bytes remain. A 10-byte part read with
// maxlen 4 comes out as 4, 4 and 2 bytes, with answers 1, 1 and 0.
int take(strbuf *to, const std::vector<char> &from, size_t &pos)
{
    // Without a usable buffer nothing is consumed and len is untouched; unread bytes are still
    // reported as more.
    if (to == nullptr || to->maxlen < 0) {
        return pos < from.size() ? 1 : 0;
    }
    size_t n = std::min(from.size() - pos, size_t(to->maxlen));
    if (n > 0)
        memcpy(to->buf, from.data() + pos, n);
    to->len = int(n);
    pos += n;
    return pos < from.size() ? 1 : 0;
}

} // namespace

extern "C" {

int str_open(const char *path, int oflags)
{
    struct stat st;
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (stat(path, &st) != 0)
        return -1;
    if (!S_ISSOCK(st.st_mode))
        return open(path, oflags);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, so a length equal to the array is refused
    // too.
    if (strlen(path) >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(sa.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | ((oflags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0);
    if (fd < 0)
        return -1;
    int rc;
    do
        rc = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // close may overwrite errno, and the caller needs the reason connect failed.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int isastream(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (!S_ISSOCK(st.st_mode))
        return 0;
    int type = 0, domain = 0;
    socklen_t l = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l) != 0)
        return 0;
    // getsockopt writes the result's size back into l, so it is set again before the second call.
    l = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &l) != 0)
        return 0;
    return type == SOCK_SEQPACKET && domain == AF_UNIX ? 1 : 0;
}

int putmsg(int fd, const strbuf *ctl, const strbuf *data, int flags)
{
    // A null part and one with len -1 both go out as length 0, so the receiver cannot tell a
    // missing part from an empty one.
    int clen = ctl != nullptr && ctl->len > 0 ? ctl->len : 0;
    int dlen = data != nullptr && data->len > 0 ? data->len : 0;
    if (clen > STRM_MAXMSG || dlen > STRM_MAXMSG || (flags & ~RS_HIPRI) != 0) {
        errno = flags & ~RS_HIPRI ? EINVAL : ERANGE;
        return -1;
    }
    char hdr[STRM_HDR];
    hdr[0] = char(flags & RS_HIPRI);
    int32_t c32 = clen;
    // The length starts at the odd offset 1, hence memcpy. With 3 control and 4 data bytes the
    // packet is 5 + 3 + 4 = 12 bytes.
    memcpy(hdr + 1, &c32, 4);
    iovec iov[3] = {{hdr, sizeof hdr},
                    {clen ? ctl->buf : nullptr, size_t(clen)},
                    {dlen ? data->buf : nullptr, size_t(dlen)}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 3;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL | (fcntl(fd, F_GETFL) & O_NONBLOCK ? MSG_DONTWAIT : 0));
    return n < 0 ? -1 : 0;
}

int getmsg(int fd, strbuf *ctl, strbuf *data, int *flags)
{
    if (flags != nullptr && (*flags & RS_HIPRI)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_rest.find(fd);
    if (it == g_rest.end()) {
        // Peeking with MSG_TRUNC and no buffer gives the whole packet's length and leaves it
        // queued, so the buffer can be sized before the real read.
        ssize_t full;
        do
            full = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        while (full < 0 && errno == EINTR);
        if (full < 0)
            return -1;
        Rest r;
        std::vector<char> pkt(size_t(full) + 1);
        ssize_t n = recv(fd, pkt.data(), pkt.size(), MSG_TRUNC);
        if (n < 0)
            return -1;
        // putmsg sends at least the 5 header bytes even for two empty parts, so a length of 0 is
        // taken as the peer's close.
        if (n == 0) {
            if (ctl != nullptr)
                ctl->len = 0;
            if (data != nullptr)
                data->len = 0;
            if (flags != nullptr)
                *flags = 0;
            return 0;
        }
        int32_t c32 = 0;
        // The length test comes first because memcpy needs a full header. In a 12-byte packet the
        // control length may be at most 7.
        if (n < STRM_HDR || (memcpy(&c32, pkt.data() + 1, 4), c32 < 0) || c32 > n - STRM_HDR) {
            errno = EPROTO;
            return -1;
        }
        r.flags = pkt[0] & RS_HIPRI;
        r.ctl.assign(pkt.data() + STRM_HDR, pkt.data() + STRM_HDR + c32);
        r.data.assign(pkt.data() + STRM_HDR + c32, pkt.data() + n);
        it = g_rest.emplace(fd, std::move(r)).first;
    }
    Rest &r = it->second;
    int more = 0;
    if (take(ctl, r.ctl, r.ctlpos))
        more |= MORECTL;
    if (take(data, r.data, r.datapos))
        more |= MOREDATA;
    if (flags != nullptr)
        *flags = r.flags;
    // Once both parts are drained the entry goes, so the next call receives a new packet.
    if (more == 0)
        g_rest.erase(it);
    return more;
}

int str_setsig(int fd, int)
{
    int s = isastream(fd);
    if (s == 1)
        return 0;
    // For -1 the errno set by fstat is kept.
    if (s == 0)
        errno = ENOSTR;
    return -1;
}

void str_forget(int fd)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_rest.erase(fd);
}

} // extern "C"
