/*
 * wire_proxy.h - a loopback TCP relay between a database client and its server, for the
 * tests of partial I/O and of a server that goes away: it hands the server's bytes on
 * one at a time (each in a send of its own, without delay coalescing) when asked, and
 * cuts the client's connection on demand, at once or after a number of further server
 * bytes, with a FIN (an orderly close) or an RST (SO_LINGER of 0).
 *
 *     wire_proxy::Proxy p(server_port);        // listens on 127.0.0.1:p.port()
 *     p.trickle = true;                        // replies one byte per send
 *     p.cut(wire_proxy::Cut::rst, 10);         // RST after 10 more server bytes
 *
 * One thread serves every connection in turn from one poll loop; the destructor stops
 * it and closes everything. Header only, plain sockets (no client library state).
 */
#ifndef QVD_TESTS_PEERS_WIRE_PROXY_H
#define QVD_TESTS_PEERS_WIRE_PROXY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "peers/loopback_addr.h"

namespace wire_proxy {

enum class Cut { none, fin, rst };

class Proxy {
  public:
    std::atomic<bool> trickle{false};
    std::atomic<long> server_bytes{0}; /* handed to clients so far */
    std::atomic<int> connections{0};   /* accepted so far */

    explicit Proxy(int server_port) : server_port_(server_port)
    {
        lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int port = peers::listen_on_free_port(lfd_, 16);
        if (port < 0)
            return;
        port_ = port;
        th_ = std::thread([this] { run(); });
    }
    ~Proxy()
    {
        stop_ = true;
        if (th_.joinable())
            th_.join();
        for (Pair &p : pairs_)
            close_pair(p, Cut::fin);
        if (lfd_ >= 0)
            close(lfd_);
    }
    Proxy(const Proxy &) = delete;
    Proxy &operator=(const Proxy &) = delete;

    int port() const { return port_; }

    /* Cuts every client connection open then after `after` more server bytes (0: at
     * once); connections made after the cut are relayed as before. */
    void cut(Cut how, long after = 0)
    {
        cut_at_ = server_bytes.load() + after;
        cut_ = how;
    }

  private:
    struct Pair {
        int client = -1, server = -1;
        std::vector<uint8_t> to_client;
    };

    static void close_pair(Pair &p, Cut how)
    {
        if (p.client >= 0) {
            if (how == Cut::rst) {
                linger l{1, 0};
                setsockopt(p.client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            close(p.client);
        }
        if (p.server >= 0)
            close(p.server);
        p.client = p.server = -1;
    }

    void accept_one()
    {
        int c = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = peers::loopback_addr(server_port_);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(s);
            close(c);
            return;
        }
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++connections;
        pairs_.push_back(Pair{c, s, {}});
    }

    /* Hands on what the server sent, whole or one byte; false when the pair is done. */
    bool to_client(Pair &p)
    {
        while (!p.to_client.empty()) {
            Cut how = cut_.load();
            if (how != Cut::none && server_bytes.load() >= cut_at_.load())
                return true; /* run() cuts */
            size_t n = trickle ? 1 : p.to_client.size();
            if (how != Cut::none)
                n = std::min<size_t>(n, static_cast<size_t>(cut_at_.load() - server_bytes.load()));
            ssize_t w = send(p.client, p.to_client.data(), n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p.to_client.erase(p.to_client.begin(), p.to_client.begin() + w);
            server_bytes += w;
        }
        return true;
    }

    void run()
    {
        while (!stop_) {
            std::vector<pollfd> fds{{lfd_, POLLIN, 0}};
            for (Pair &p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 20) < 0)
                break;
            if (fds[0].revents & POLLIN)
                accept_one();
            for (size_t i = 0; i < pairs_.size(); ++i) {
                Pair &p = pairs_[i];
                if (p.client < 0 || 1 + 2 * i + 1 >= fds.size())
                    continue;
                uint8_t buf[16384];
                if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = recv(p.client, buf, sizeof buf, 0);
                    if (n <= 0 || send(p.server, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                        close_pair(p, Cut::fin);
                        continue;
                    }
                }
                if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = recv(p.server, buf, sizeof buf, 0);
                    if (n <= 0) {
                        to_client(p);
                        close_pair(p, Cut::fin);
                        continue;
                    }
                    p.to_client.insert(p.to_client.end(), buf, buf + n);
                }
                if (!to_client(p))
                    close_pair(p, Cut::fin);
            }
            /* A cut ends every connection open at that moment, once; later ones are
             * relayed again. */
            if (Cut how = cut_.load(); how != Cut::none && server_bytes.load() >= cut_at_.load()) {
                for (Pair &p : pairs_)
                    close_pair(p, how);
                cut_ = Cut::none;
            }
            std::erase_if(pairs_, [](const Pair &p) { return p.client < 0; });
        }
    }

    int server_port_, port_ = 0, lfd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<Cut> cut_{Cut::none};
    std::atomic<long> cut_at_{0};
    std::vector<Pair> pairs_;
    std::thread th_;
};

} // namespace wire_proxy

#endif
