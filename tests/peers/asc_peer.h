/*
 * asc_peer.h - a loopback database server that answers connect requests, for the tests
 * of the client's connect path. Written from the response formats alone (session
 * header, binary head, the answer item), not from the client's writer or reader.
 *
 * It listens on 127.0.0.1 (a free port) on a thread of the test and serves connections
 * each on a thread of its own; the n-th connection gets the n-th answer of its script (the last
 * one repeats):
 *   Accept        header type 2, id 61 (bit 7 too when `grant_headers`), word 4096; the
 *                 body is tag 100, the binary head with the server's values (service
 *                 "srvtqzn", version 316, user kind 0, server type "on", protocol
 *                 "soctcp"), the answer item 102 with status 0 and the warning word
 *                 `warn`, an unknown item 200 with 3 bytes, and 127. Then every byte
 *                 that arrives is sent back until the client closes.
 *   Refuse        header type 3 with item 102 carrying `status` and one detail entry
 *                 (value 1, the text "no"), then the connection is closed.
 *   Later         header type 13 with item 102 status 0, then closed; with a chunk,
 *                 item 103 in place of 102: a list of that one text (a redirect).
 *   Close         the request is read and the connection closed without an answer.
 *   Raw           the chunks of the step are sent as they are, 20 ms apart; then every
 *                 byte that arrives is sent back, as for Accept.
 * A request is read as a 6-byte header (or "sq" and its 8-character six-bit coding for
 * the text form) and the length it names; what arrived is kept in `requests`.
 * head() and answer_item() are the pieces of these answers, for tests that write
 * answers of other tags (the preliminary and final answers of a support module's entry).
 * Every wait is bounded (5 s); the destructor stops the thread and closes everything.
 * Header only, loopback only.
 */
#ifndef QVD_TESTS_PEERS_ASC_PEER_H
#define QVD_TESTS_PEERS_ASC_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/loopback_addr.h"

namespace asc_peer {

enum class Answer { Accept, Refuse, Later, Close, Raw };

struct Step {
    Answer answer = Answer::Accept;
    int status = 0;
    std::vector<std::string> chunks;  // Raw: sent one by one, 20 ms apart; Later: the
                                      // first is a redirect text
    Step(Answer a = Answer::Accept, int st = 0, std::vector<std::string> c = {})
        : answer(a), status(st), chunks(std::move(c))
    {
    }
};

/* The answer the peer writes for Accept (type 2), Refuse (3) or Later (13), as bytes,
 * for tests that cut it or change it and send it as Raw chunks. */
inline std::string answer_bytes(int type, int status, bool grant_headers = false, int warn = 0);

/* One connect request as the peer received it. */
struct Request {
    bool text = false;        // sent with the "sq" header
    int type = 0, id = 0;     // header type and id byte
    std::string body;         // the bytes behind the header
};

class Peer {
  public:
    /* share: 0 the connection carries bytes (echoed as they come); 1 it carries
     * messages with headers, and connects of type 10 over it are accepted (type 11) or,
     * with 2, refused (type 12); data messages (type 6) go back with their id. */
    explicit Peer(std::vector<Step> script, bool grant_headers = false, int warn = 0,
                  int share = 0)
        : script_(std::move(script)), grant_(grant_headers), warn_(warn), share_(share)
    {
        lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (int port = peers::listen_on_free_port(lfd_, 8); port >= 0)
            port_ = port;
        thread_ = std::thread([this] { run(); });
    }
    ~Peer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(lfd_);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    int port() const { return port_; }
    int connections() const { return conns_; }
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> g(mu_);
        return requests_;
    }

  private:
    static constexpr int kWaitMs = 5000;

    bool wait_in(int fd)
    {
        for (int waited = 0; waited < kWaitMs && !stop_; waited += 50) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    bool read_n(int fd, uint8_t *out, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            if (!wait_in(fd))
                return false;
            ssize_t r = recv(fd, out + got, n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }
    static void send_all(int fd, const std::string &b)
    {
        size_t off = 0;
        while (off < b.size()) {
            ssize_t r = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (r <= 0)
                return;
            off += size_t(r);
        }
    }
    static int six(char c)
    {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '.') return 62;
        if (c == '_') return 63;
        return -1;
    }

    static void u16(std::string &b, int v)
    {
        b += char((v >> 8) & 0xff);
        b += char(v & 0xff);
    }
    static void u32(std::string &b, uint32_t v)
    {
        u16(b, int(v >> 16));
        u16(b, int(v & 0xffff));
    }
    static void counted(std::string &b, const char *s)
    {
        u16(b, int(strlen(s) + 1));
        b.append(s, strlen(s) + 1);
    }
    static void fixed(std::string &b, const char *s, size_t n)
    {
        std::string f(n, '\0');
        memcpy(f.data(), s, std::min(strlen(s), n - 1));
        b += f;
    }

  public:
    /* The head of a response as the peer writes it (tag 101 to the last word). */
    static std::string head()
    {
        std::string body;
        u16(body, 101);
        u32(body, 61);
        counted(body, "IEEEM");
        u16(body, 108);
        fixed(body, "srvtqzn", 12);
        counted(body, "9.350");
        counted(body, "");
        counted(body, "sqli");
        u32(body, 316);
        u32(body, 0);
        u32(body, 0);
        u16(body, 0);     // user kind 0: two empty counts follow
        u16(body, 0);
        u16(body, 0);
        fixed(body, "on", 8);
        u32(body, 61);
        fixed(body, "soctcp", 8);
        u32(body, 1);
        return body;
    }
    /* The answer item 102 with status and warning word; a refusal has one detail entry
     * (value 1, the text "no"). */
    static std::string answer_item(int status, int warn_)
    {
        std::string body;
        u16(body, 102);
        body.append(6, '\0');
        u16(body, status & 0xffff);
        u16(body, 0);
        u16(body, warn_);
        u16(body, status != 0 ? 1 : 0);
        if (status != 0) {
            u16(body, 1);
            u16(body, 2);
            body += "no";
        }
        return body;
    }
    /* The response: header, tag 100, the head, items, 127. */
    static std::string response(int type, int status, bool grant, int warn_,
                                const std::string &redirect = "", int id = -1)
    {
        std::string body;
        u16(body, 100);
        body += head();
        if (!redirect.empty()) {
            u16(body, 103);
            u16(body, 1);
            counted(body, redirect.c_str());
        } else {
            body += answer_item(status, warn_);
        }
        u16(body, 200);   // an item of a later server version
        u16(body, 3);
        body += "xyz";
        u16(body, 127);
        std::string msg;
        u16(msg, int(body.size() + 6));
        msg += char(type);
        msg += char((id >= 0 ? id : 61) | (grant ? 0x80 : 0));
        u16(msg, 4096);
        return msg + body;
    }

  private:

    bool read_request(int fd, Request &r)
    {
        uint8_t first[2];
        if (!read_n(fd, first, 2))
            return false;
        uint8_t hdr[6];
        if (first[0] == 's' && first[1] == 'q') {
            uint8_t t[8];
            if (!read_n(fd, t, 8))
                return false;
            uint64_t bits = 0;
            for (uint8_t c : t) {
                int v = six(char(c));
                if (v < 0)
                    return false;
                bits = bits << 6 | uint64_t(v);
            }
            for (int k = 0; k < 6; k++)
                hdr[k] = uint8_t(bits >> (40 - 8 * k));
            r.text = true;
        } else {
            hdr[0] = first[0];
            hdr[1] = first[1];
            if (!read_n(fd, hdr + 2, 4))
                return false;
        }
        int len = hdr[0] << 8 | hdr[1];
        r.type = hdr[2];
        r.id = hdr[3];
        if (len < 6 || len > 2056)
            return false;
        std::string body(size_t(len - 6), '\0');
        if (!read_n(fd, reinterpret_cast<uint8_t *>(body.data()), body.size()))
            return false;
        r.body = body;
        return true;
    }

    void serve(int fd, const Step &s)
    {
        Request r;
        if (!read_request(fd, r))
            return;
        {
            std::lock_guard<std::mutex> g(mu_);
            requests_.push_back(r);
        }
        switch (s.answer) {
        case Answer::Close:
            return;
        case Answer::Refuse:
            send_all(fd, response(3, s.status, grant_, warn_));
            return;
        case Answer::Later:
            send_all(fd, response(13, 0, grant_, warn_, s.chunks.empty() ? "" : s.chunks[0]));
            return;
        case Answer::Raw:
            for (size_t k = 0; k < s.chunks.size(); k++) {
                if (k > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                send_all(fd, s.chunks[k]);
            }
            break;
        case Answer::Accept:
            send_all(fd, response(2, 0, grant_, warn_));
            break;
        }
        if (share_ != 0) {
            serve_messages(fd);
            return;
        }
        char buf[8192];
        while (wait_in(fd)) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            send_all(fd, std::string(buf, size_t(n)));
        }
    }

    /* A connection that carries messages with headers. */
    void serve_messages(int fd)
    {
        for (;;) {
            uint8_t hdr[6];
            if (!read_n(fd, hdr, 6))
                return;
            int len = hdr[0] << 8 | hdr[1];
            if (len < 6)
                return;
            std::string body(size_t(len - 6), '\0');
            if (!read_n(fd, reinterpret_cast<uint8_t *>(body.data()), body.size()))
                return;
            if (hdr[2] == 10) {
                Request r;
                r.type = 10;
                r.id = hdr[3];
                r.body = body;
                {
                    std::lock_guard<std::mutex> g(mu_);
                    requests_.push_back(r);
                }
                send_all(fd, response(share_ == 1 ? 11 : 12, 0, true, warn_, "", hdr[3] & 0x7f));
            } else {
                send_all(fd, std::string(reinterpret_cast<char *>(hdr), 6) + body);
            }
        }
    }

    void run()
    {
        while (!stop_) {
            pollfd p{lfd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            int k = conns_++;
            const Step &s = script_[std::min<size_t>(size_t(k), script_.size() - 1)];
            workers_.emplace_back([this, fd, s] {
                serve(fd, s);
                close(fd);
            });
        }
        for (std::thread &t : workers_)
            t.join();
    }

    std::vector<Step> script_;
    bool grant_;
    int warn_;
    int share_;
    int lfd_ = -1;
    int port_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> conns_{0};
    std::mutex mu_;
    std::vector<Request> requests_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

inline std::string answer_bytes(int type, int status, bool grant_headers, int warn)
{
    return Peer::response(type, status, grant_headers, warn);
}

} // namespace asc_peer

#endif
