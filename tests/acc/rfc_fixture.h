/* Helpers shared by the tests of the remote-call transport: a clock the tests move, an
 * exec hook that records what it serves, hand-made frames, and socket pairs. */
#ifndef QVD_TESTS_ACC_RFC_FIXTURE_H
#define QVD_TESTS_ACC_RFC_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "acc/rfcconn.h"
#include "acc/rfcid.h"
#include "acc/rfcloop.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace rfct {

/* The layer's clock, in seconds the test sets. */
inline int64_t &clock_s()
{
    static int64_t s = 1000000;
    return s;
}
inline int64_t fake_clock() { return clock_s() * 1000; }

/* The exec hook: records each body; answers "re:" + body, or fails when told to. */
struct Served {
    std::vector<std::string> bodies;
    bool fail = false;
};
inline Served &served()
{
    static Served s;
    return s;
}
inline int exec_hook(MTXID ctx, char *body, int len, char **reply, int *rlen)
{
    served().bodies.emplace_back(body, static_cast<size_t>(len));
    if (served().fail) {
        *reply = nullptr;
        *rlen = 0;
        return 0;
    }
    std::string r = "re:" + std::string(body, static_cast<size_t>(len));
    *reply = static_cast<char *>(Mtx_alloc(ctx, r.size() + 1));
    memcpy(*reply, r.c_str(), r.size() + 1);
    *rlen = static_cast<int>(r.size());
    return 1;
}

/* Connection events told to callbacks, "address event" each. */
inline std::vector<std::string> &events()
{
    static std::vector<std::string> e;
    return e;
}
inline int record_cb(void *, const char *address, const char *event)
{
    events().push_back(std::string(address) + " " + event);
    return 1;
}

/* A whole frame as a peer writes it: header, envelope, ";", data, NUL; the envelope's
 * text and number say why a call failed in its reply. */
inline std::string frame(long seq, const char *kind, const char *sender, const std::string &data,
                         const char *text = "", long number = 0)
{
    char env[1000];
    snprintf(env, sizeof env, "%ld,%s,%ld,%s,rfc,%s", seq, text, number, kind, sender);
    std::string body = std::string(env) + ";" + data;
    body.push_back('\0');
    char head[32];
    snprintf(head, sizeof head, "!RFC!,%08d;", static_cast<int>(body.size()));
    return head + body;
}

/* Message numbers on the error stack, top first; empties it. */
inline std::vector<int> msgnos()
{
    std::vector<int> v;
    for (int n; (n = estk_pop(0)) != 0;)
        v.push_back(n);
    return v;
}
inline bool has(const std::vector<int> &v, int n)
{
    for (int x : v)
        if (x == n)
            return true;
    return false;
}

inline void send_str(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (w <= 0)
            return;
        done += static_cast<size_t>(w);
    }
}

/* Everything readable on fd within ms (then until quiet for 50 ms). */
inline std::string recv_some(int fd, int ms = 2000)
{
    std::string out;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    int wait = ms;
    while (poll(&p, 1, wait) == 1) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        wait = 50;
    }
    return out;
}

/* A connected pair of stream sockets: over AF_UNIX, or over loopback TCP. */
inline bool stream_pair(bool tcp, int sv[2])
{
    if (!tcp)
        return socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0;
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return false;
    int s = accept(l, nullptr, nullptr);
    close(l);
    sv[0] = s;
    sv[1] = c;
    return s >= 0;
}

} // namespace rfct

#endif
