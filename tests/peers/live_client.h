/*
 * live_client.h - a client of a serving engine whose connection stays open between
 * calls: an rfc_client (QVD_RFC_CLIENT) in session mode reading its script from a pipe,
 * so that a test makes each call when it chooses and reads its answer line.
 *
 *     live_client::LiveClient x(engine.address());
 *     x.call("integer project.begin");     // "1"
 *     x.kill_it();                          // the connection closes without a word
 *
 * Answers that span lines (a tree) are read one line per call: give such calls to a
 * session of their own. The destructor ends the client. Header only.
 */
#ifndef QVD_TESTS_PEERS_LIVE_CLIENT_H
#define QVD_TESTS_PEERS_LIVE_CLIENT_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace live_client {

/* A client with a connection of its own that stays open between calls. */
class LiveClient {
  public:
    explicit LiveClient(const std::string &address, int timeout = 20)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::string t = std::to_string(timeout);
            execl(QVD_RFC_CLIENT, QVD_RFC_CLIENT, "-t", t.c_str(), address.c_str(), "session",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~LiveClient()
    {
        end_input();
        if (from_ >= 0)
            close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    LiveClient(const LiveClient &) = delete;
    LiveClient &operator=(const LiveClient &) = delete;

    /* One call ("RESULT MODULE.FUNCTION ARG..."): its answer line, "(no answer)" when
     * none came in seconds. */
    std::string call(const std::string &line, int seconds = 30)
    {
        if (!send(line))
            return "(no answer)";
        return answer(seconds);
    }
    /* A call made without waiting for its answer, which answer() reads later. */
    bool send(const std::string &line)
    {
        std::string text = line + "\n";
        return to_ >= 0 && write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    /* The next answer line, "(no answer)" when none came in seconds. */
    std::string answer(int seconds = 30)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string answer = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return answer;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            pollfd p{from_, POLLIN, 0};
            char buf[512];
            ssize_t n = 0;
            if (left <= 0 || poll(&p, 1, left) <= 0 || (n = read(from_, buf, sizeof buf)) <= 0)
                return "(no answer)";
            pending_.append(buf, static_cast<size_t>(n));
        }
    }
    /* Ends the script: the client leaves and its connection closes. */
    void end_input()
    {
        if (to_ >= 0)
            close(to_);
        to_ = -1;
    }
    /* The client dies without a word. */
    void kill_it()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
};

} // namespace live_client

#endif
