// tessaron_proc.h - the network database server (tessaron_server) run for a test: a
// directory of its own under /tmp with the data directory, the sqlhosts file naming a
// free loopback port, the server's output and error files; started, ready once it has
// written "listening on HOST:PORT", stopped with SIGTERM and reaped at the end. The
// server stops by itself once the process that started it has ended (TESSARON_OWNER_PID),
// so a test that aborts, dies or is killed leaves none behind.
// QVD_TESSARON_SERVER names the program. Header only.
#ifndef TESTS_PEERS_TESSARON_PROC_H
#define TESTS_PEERS_TESSARON_PROC_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peers/engine_proc.h"

namespace tessaron_proc {

class Server {
 public:
  std::string dir, data, name = "tsrsrv", host = "127.0.0.1";
  std::string options = "r=0";  // the options field of the server's sqlhosts line
  std::string nettype = "onsoctcp";
  // The service of a local transport (nettype "onipcshm", "onipcstr") or the name SPX
  // (nettype "ontlispx") advertises, in place of a port.
  std::string service;
  int port = 0;
  pid_t pid = -1;

  // A fresh directory: DIR/data, DIR/sqlhosts.
  bool prepare() {
    char tmpl[] = "/tmp/tsr_srv_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    data = dir + "/data";
    std::filesystem::create_directories(data);
    return true;
  }
  std::string sqlhosts() const { return dir + "/sqlhosts"; }
  std::string log() const { return engine_proc::slurp(dir + "/server.err"); }

  // Starts the server with ENV added (before its own variables, so ENV may replace them);
  // true once it listens (10 s at most). A port this class chose itself may be taken by
  // another test between the choice and the server's bind: then it chooses again, a few
  // times.
  bool start(const std::vector<std::string> &env = {}) {
    if (named() || port != 0) return start_once(env);
    for (int tries = 0; tries < 5; ++tries) {
      port = engine_proc::free_port();
      if (start_once(env)) return true;
      if (pid > 0 || log().find("cannot listen") == std::string::npos) return false;
    }
    return false;
  }

 private:
  // Whether the entry names a service instead of a port.
  bool named() const { return nettype == "onipcshm" || nettype == "onipcstr" || nettype == "ontlispx"; }

  bool start_once(const std::vector<std::string> &env) {
    const bool local = named();
    std::ofstream(sqlhosts()) << name << " " << nettype << " " << host << " "
                              << (local ? service : std::to_string(port)) << " " << options << "\n";
    std::string ready = local ? "listening on " + service + "|" + nettype.substr(2) + "\n"
                              : "listening on " + host + ":" + std::to_string(port) + "\n";
    // The caller's variables first: the first of a name is the one a process reads.
    std::vector<std::string> e(env);
    e.insert(e.end(), {"TESSARONSQLHOSTS=" + sqlhosts(), "TESSARON_DATA=" + data,
                       "TESSARON_OWNER_PID=" + std::to_string(getpid())});
    child_ = engine_proc::start_child({QVD_TESSARON_SERVER, name}, e, dir + "/server.out", dir + "/server.err");
    pid = child_.pid;
    for (int i = 0; i < 400 && pid > 0; ++i) {
      std::string out = engine_proc::slurp(dir + "/server.out");
      if (!out.empty() && out.back() == '\n') return out == ready;
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(25000);
    }
    return false;
  }

 public:
  // SIGTERM and wait (15 s at most): the exit status, -1 when it did not exit by itself.
  int stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1500; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }

  // The server's child processes (its sessions), seen through /proc.
  int children() const { return count_children(pid); }

  void cleanup() {
    stop();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  static int count_children(pid_t parent) {
    int n = 0;
    DIR *d = opendir("/proc");
    if (!d) return -1;
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      // A process may end while it is read: read its stat without streams, which throw
      // when the read fails.
      std::string stat;
      int fd = ::open((std::string("/proc/") + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buf[512];
      ssize_t got = ::read(fd, buf, sizeof buf - 1);
      ::close(fd);
      if (got <= 0) continue;
      stat.assign(buf, (size_t)got);
      size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) ++n;
    }
    closedir(d);
    return n;
  }

 private:
  engine_proc::Child child_;
};

}  // namespace tessaron_proc

#endif
