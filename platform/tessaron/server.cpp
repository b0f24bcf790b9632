// server.cpp - tessaron_server: listening, the session processes, their reaper, the
// user administration commands and the stop on a signal.
//
// Process model: the parent only accepts. Each accepted connection is handed to a child
// made by fork right after the accept (the spawner, spawn_child); the child reads the
// connect request within the connect time-out, checks the user, answers, opens its own
// SQLite connection through the executor and serves the session until it ends. So a
// lock wait or a long statement of one session never holds up another, except on the
// database's own writer lock. The parent reaps its children in its loop (reap_children),
// the only place that waits for them, and counts them against the session limit. A
// connect past the limit still gets a child of its own, which answers the request with
// a refusal; those refusing children have a small limit of their own, past which a
// connection is closed at once.
#include "server.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "executor.h"
#include "net/cmacc.h"
#include "srvsess.h"
#include "users.h"

namespace {

// Process-wide state of the server: the flags its signal handlers set.
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_child = 0;

void on_stop(int) { g_stop = 1; }
void on_child(int) { g_child = 1; }

constexpr int status_busy = -27009;  // the session limit is reached
constexpr int max_refusing = 8;
constexpr int stop_wait_ms = 10000;

struct Settings {
  int max_sessions = 64;
  int connect_ms = 10000;
  int idle_ms = 3600 * 1000;
};

void logf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fprintf(stderr, "tessaron_server[%d]: %s\n", (int)getpid(), line);
}

// A whole number of the environment within [LO, HI], else DEF.
int env_int(const char *name, int def, int lo, int hi) {
  const char *v = getenv(name);
  if (!v || !*v) return def;
  char *end;
  errno = 0;
  long n = strtol(v, &end, 10);
  if (errno || *end || n < lo || n > hi) {
    logf("%s=%s is not a number from %d to %d; %d is used", name, v, lo, hi, def);
    return def;
  }
  return (int)n;
}

Settings read_settings() {
  Settings s;
  s.max_sessions = env_int("TESSARON_MAX_SESSIONS", s.max_sessions, 1, 10000);
  s.connect_ms = env_int("TESSARON_CONNECT_TIMEOUT", 10, 1, 3600) * 1000;
  int idle = env_int("TESSARON_IDLE_LIMIT", 3600, 0, 1000000);
  s.idle_ms = idle == 0 ? -1 : idle * 1000;
  return s;
}

int check_password(void *, const char *user, const uint8_t *pw, size_t pwlen, int32_t,
                   const char *, int loopback) {
  return Tsr_user_check(user, pw, pwlen, loopback);
}

void set_handler(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

const char *text_or(const char *s, const char *def) { return s && *s ? s : def; }

// ---- one connection, in its child --------------------------------------------------

// Read the connect request, answer it and serve the session. REFUSE: the session limit
// is reached.
void serve_connection(CmAccConn *c, const Settings &set, bool refuse) {
  int err = 0;
  if (cmAccReadRequest(c, set.connect_ms, &err) != 0) {
    logf("a connect request was not read: %d", err);
    return;
  }
  const CmAccRequest *r = cmAccRequestOf(c);
  std::string who = std::string(text_or(r->user, "?")) + "@" + r->peer;
  if (refuse) {
    char msg[128];
    snprintf(msg, sizeof msg, "the server's limit of %d sessions is reached", set.max_sessions);
    logf("refused %s: %s", who.c_str(), msg);
    cmAccAnswer(c, status_busy, 0, 0, msg, &err);
    return;
  }
  if (r->authstatus != 0) {
    logf("refused %s: %d", who.c_str(), (int)r->authstatus);
    cmAccAnswer(c, r->authstatus, 0, 0, who.c_str(), &err);
    return;
  }
  tessaron::SqliServer session;
  if (r->database && *r->database) {
    tessaron::Outcome o;
    if (session.open(r->database, o) != 0) {
      logf("refused %s: database %s: %d", who.c_str(), r->database, o.sqlcode);
      cmAccAnswer(c, o.sqlcode, o.isam, 0, o.errm.c_str(), &err);
      return;
    }
  }
  if (cmAccAnswer(c, 0, 0, 0, nullptr, &err) != 0) {
    logf("the answer to %s was not sent: %d", who.c_str(), err);
    return;
  }
  int fd = cmAccTakeFd(c);
  if (fd < 0) return;
  logf("session of %s", who.c_str());
  tessaron::SrvIn in(fd);
  tessaron::SrvOut out(fd);
  tessaron::SessionSettings ss;
  ss.idle_ms = set.idle_ms;
  ss.stop = &g_stop;
  tessaron::SessionEnd end = session.serve(in, out, ss);
  logf("session of %s ended: %s", who.c_str(), tessaron::session_end_text(end));
  close(fd);
}

// ---- the parent: spawner and reaper --------------------------------------------------

struct Children {
  std::map<pid_t, bool> running;  // pid -> refusing
  int sessions = 0, refusing = 0;
};

pid_t spawn_child(CmAccListener *l, CmAccConn *c, const Settings &set, bool refuse) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: no listening, default child handling, its own stop flag.
  close(cmAccListenerFd(l));
  set_handler(SIGCHLD, SIG_DFL);
  serve_connection(c, set, refuse);
  cmAccFree(c);
  fflush(stderr);
  _exit(0);
}

void reap_children(Children &ch) {
  g_child = 0;
  for (;;) {
    int status;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    auto it = ch.running.find(pid);
    if (it == ch.running.end()) continue;
    (it->second ? ch.refusing : ch.sessions)--;
    if (WIFSIGNALED(status)) logf("session process %d ended by signal %d", (int)pid, WTERMSIG(status));
    ch.running.erase(it);
  }
}

void stop_children(Children &ch) {
  for (auto &[pid, refusing] : ch.running) kill(pid, SIGTERM);
  int64_t until = tessaron::now_ms() + stop_wait_ms;
  while (!ch.running.empty() && tessaron::now_ms() < until) {
    reap_children(ch);
    if (!ch.running.empty()) usleep(20000);
  }
  for (auto &[pid, refusing] : ch.running) {
    logf("session process %d does not stop; it is killed", (int)pid);
    kill(pid, SIGKILL);
  }
  while (!ch.running.empty()) {
    int status;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0 && errno != EINTR) break;
    if (pid > 0) ch.running.erase(pid);
  }
}

int serve(const char *name) {
  const char *data = getenv("TESSARON_DATA");
  struct stat st {};
  if (!data || !*data || stat(data, &st) != 0 || !S_ISDIR(st.st_mode)) {
    logf("TESSARON_DATA does not name a directory");
    return 1;
  }
  Settings set = read_settings();
  // DATABASE //S/NAME is served for S = this server's name.
  setenv("TESSARONSERVER", name, 1);
  set_handler(SIGTERM, on_stop);
  set_handler(SIGINT, on_stop);
  set_handler(SIGCHLD, on_child);
  set_handler(SIGPIPE, SIG_IGN);
  cmAccSetPasswordCheck(check_password, nullptr);

  CmAccListener *l = nullptr;
  int err = 0;
  if (cmAccListen(name, nullptr, nullptr, &l, &err) != 0) {
    logf("cannot listen for %s: %d", name, err);
    return 1;
  }
  char host[256] = "";
  int port = 0;
  cmAccListenerAddr(l, host, sizeof host, &port);
  printf("listening on %s:%d\n", host, port);
  fflush(stdout);

  Children ch;
  while (!g_stop) {
    if (g_child) reap_children(ch);
    pollfd p{cmAccListenerFd(l), POLLIN, 0};
    int r = poll(&p, 1, 200);
    if (r <= 0) continue;
    CmAccConn *c = nullptr;
    if (cmAccAccept(l, 0, &c, &err) != 0) continue;
    bool refuse = ch.sessions >= set.max_sessions;
    if (refuse && ch.refusing >= max_refusing) {
      logf("a connection is closed: the session limit is reached");
      cmAccFree(c);
      continue;
    }
    pid_t pid = spawn_child(l, c, set, refuse);
    if (pid < 0) {
      logf("no process for a session: %s", strerror(errno));
    } else {
      ch.running[pid] = refuse;
      (refuse ? ch.refusing : ch.sessions)++;
    }
    cmAccFree(c);
  }
  logf("stopping: %zu session(s) to end", ch.running.size());
  cmAccClose(l);
  stop_children(ch);
  logf("stopped");
  return 0;
}

// --add-user NAME: the password is the first line of standard input.
int add_user(const char *name) {
  char pw[TSR_USER_MAXPASSWORD + 2];
  size_t n = fread(pw, 1, sizeof pw - 1, stdin);
  pw[n] = 0;
  char *nl = (char *)memchr(pw, '\n', n);
  if (nl) n = (size_t)(nl - pw);
  if (n > 0 && pw[n - 1] == '\r') --n;
  char errbuf[512];
  int rc = Tsr_user_add(name, (const uint8_t *)pw, n, errbuf, sizeof errbuf);
  explicit_bzero(pw, sizeof pw);
  if (rc != 0) {
    fprintf(stderr, "tessaron_server: %s\n", errbuf);
    return 1;
  }
  return 0;
}

int remove_user(const char *name) {
  char errbuf[512];
  int rc = Tsr_user_remove(name, errbuf, sizeof errbuf);
  if (rc < 0) fprintf(stderr, "tessaron_server: %s\n", errbuf);
  if (rc > 0) fprintf(stderr, "tessaron_server: no user %s\n", name);
  return rc == 0 ? 0 : 1;
}

void usage() {
  fprintf(stderr,
          "usage: tessaron_server SERVERNAME\n"
          "       tessaron_server --add-user NAME    (the password on standard input)\n"
          "       tessaron_server --remove-user NAME\n");
}

}  // namespace

extern "C" int Tsr_server_main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--add-user") == 0) return add_user(argv[2]);
  if (argc == 3 && strcmp(argv[1], "--remove-user") == 0) return remove_user(argv[2]);
  if (argc != 2 || argv[1][0] == '-') {
    usage();
    return 2;
  }
  return serve(argv[1]);
}
