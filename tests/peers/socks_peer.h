/*
 * socks_peer.h - a scripted SOCKS 4 / SOCKS 5 proxy for tests.
 *
 * The peer listens on 127.0.0.1 (a port the system chooses), accepts one client, and
 * then, for each scripted reply in turn, receives one request (whatever one recv
 * delivers: the client sends each request with a single send on loopback), records
 * it and answers with the reply. When the script is used up it goes on recording what
 * the client sends until the client closes or the quiet time runs out, and then
 * closes. It never connects anywhere: the "onward" connection is pretended.
 *
 * Everything is bounded: accept and every receive wait at most the quiet time.
 */
#ifndef QVD_TESTS_PEERS_SOCKS_PEER_H
#define QVD_TESTS_PEERS_SOCKS_PEER_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvd_test {

class SocksPeer {
  public:
    /* replies: one per expected request, sent after that request arrived. */
    explicit SocksPeer(std::vector<std::string> replies, int quiet_ms = 3000);
    ~SocksPeer();
    SocksPeer(const SocksPeer &) = delete;
    SocksPeer &operator=(const SocksPeer &) = delete;

    int port() const { return port_; }
    /* Waits until the peer has finished (client closed or quiet time), then gives
     * the requests received, one element per recv. */
    std::vector<std::string> received();
    /* Every byte received after the scripted part, concatenated. */
    std::string trailer();

  private:
    void run();

    std::vector<std::string> replies_;
    int quiet_ms_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::mutex mu_;
    std::vector<std::string> got_;
    std::string trailer_;
    std::thread th_;
};

/* Bytes from a list of values 0-255, for writing transcripts as tables. */
std::string bytes(std::initializer_list<int> v);

} // namespace qvd_test

#endif
