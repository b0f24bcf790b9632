/*
 * session_proc.h - a client session of tests/peers/rfc_client started as a child process
 * and waited for later, so that several clients run at once (project_env.h's
 * run_session waits for its one). The script goes to a file first; finish() waits for
 * the client and lines() reads its answers, a line per call (a text with line breaks
 * spans more). Header only; QVD_RFC_CLIENT names the client program.
 */
#ifndef QVD_TESTS_PEERS_SESSION_PROC_H
#define QVD_TESTS_PEERS_SESSION_PROC_H

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "peers/engine_proc.h"

namespace session_proc {

class Session {
  public:
    /* Starts the client on the script against the address; its files are DIR/NAME.*. */
    Session(const std::string &address, const std::string &script, const std::string &dir, const std::string &name,
            int timeout = 30)
        : base_(dir + "/" + name)
    {
        std::ofstream(base_ + ".script") << script;
        child_ = engine_proc::start_child({QVD_RFC_CLIENT, "-t", std::to_string(timeout), address, "session",
                                           base_ + ".script"},
                                          {}, base_ + ".out", base_ + ".err");
    }
    ~Session()
    {
        finish();
        for (const char *ext : {".script", ".out", ".err"})
            unlink((base_ + ext).c_str());
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    /* Waits for the client: its exit status (-1 when it did not exit); once. */
    int finish()
    {
        if (child_.pid > 0)
            status_ = engine_proc::finish(child_);
        child_.pid = -1;
        return status_;
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::string text = engine_proc::slurp(child_.out);
        for (size_t from = 0; from < text.size();) {
            size_t nl = text.find('\n', from);
            if (nl == std::string::npos)
                nl = text.size();
            out.push_back(text.substr(from, nl - from));
            from = nl + 1;
        }
        return out;
    }
    std::string err() const { return engine_proc::slurp(child_.err); }

  private:
    std::string base_;
    engine_proc::Child child_;
    int status_ = -1;
};

} // namespace session_proc

#endif
