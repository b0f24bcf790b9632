// server.cpp - tessaron_server: listening, the session processes, their reaper, the
// user administration commands and the stop on a signal.
//
// Process model: one process per session at a time. The parent never touches a
// client's connection: it keeps a pool of worker processes (made by fork in one place,
// spawn_worker, and waited for in one place, reap_workers). An idle worker accepts a
// connection itself, tells the parent on the notice pipe, and the parent answers on the
// worker's own pipe whether the session may start (the session limit) or is refused;
// the worker then reads the connect request within the connect time-out, checks the
// user, answers, opens its own SQLite connection through the executor and serves the
// session until it ends, rolls back what the session left open, drops every statement,
// and goes back to accepting. So a lock wait or a long statement of one session never
// holds up another, except on the database's own writer lock, and a connection costs
// no process start. The parent keeps min_idle workers waiting, retires idle ones beyond
// them after idle_retire_ms, and replaces a worker that has served max_served
// connections. Refusals past the limit are answered by idle workers, at most
// max_refusing at once; past that a connection is closed unanswered.
#include "server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "executor.h"
#include "hooks.h"
#include "net/cmacc.h"
#include "net/sqlhosts.h"
#include "srvcsm.h"
#include "srvipc.h"
#include "srvlog.h"
#include "srvssl.h"
#include "srvpipe.h"
#include "srvsess.h"
#include "users.h"

namespace {

// Process-wide state of the server: the flags its signal handlers set.
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_child = 0;
// The gateway of a local transport or of SPX (srvipc.h), when the entry names one.
pid_t g_gateway = -1;
int g_private_port = 0;  // the listener the gateway reaches the workers on

void on_stop(int) { g_stop = 1; }
void on_child(int) { g_child = 1; }

constexpr int status_busy = -27009;  // the session limit is reached
constexpr int status_noservice = -25599;  // a combination of services not served
constexpr int max_refusing = 4;      // refusals under way at once; past them: closed
constexpr int min_idle = 2;          // workers waiting for a connection
constexpr int idle_retire_ms = 2000; // an idle worker past min_idle goes after this
constexpr int max_served = 10000;    // connections a worker takes before it ends
constexpr int stop_wait_ms = 10000;

struct Settings {
  int max_sessions = 64;
  int connect_ms = 10000;
  int idle_ms = 3600 * 1000;
  pid_t owner = 0;  // the process whose end stops the server, or 0
  std::string csm;  // the support modules of the server's sqlhosts entry, or empty
};

using tessaron::srv_log;

// A whole number of the environment within [LO, HI], else DEF.
int env_int(const char *name, int def, int lo, int hi) {
  const char *v = getenv(name);
  if (!v || !*v) return def;
  char *end;
  errno = 0;
  long n = strtol(v, &end, 10);
  if (errno || *end || n < lo || n > hi) {
    srv_log("%s=%s is not a number from %d to %d; %d is used", name, v, lo, hi, def);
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
  s.owner = env_int("TESSARON_OWNER_PID", 0, 0, 0x3fffffff);
  return s;
}

// Whether the owner process has ended: it no longer exists, or it was this process's
// parent and this process has been handed to another one.
bool owner_gone(pid_t owner, pid_t parent_at_start) {
  if (owner <= 0) return false;
  if (owner == parent_at_start && getppid() != owner) return true;
  return kill(owner, 0) != 0 && errno == ESRCH;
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

// A client's text as it may go into the log: at most 64 characters, control characters
// and bytes above 126 as '?', so no client can write lines of its own into the log.
std::string printable(const char *s) {
  std::string out;
  for (size_t i = 0; s && s[i] && i < 64; ++i) {
    unsigned char ch = (unsigned char)s[i];
    out += ch < 32 || ch > 126 ? '?' : (char)ch;
  }
  return out.empty() ? "?" : out;
}

// A connection to the private listener of a local transport must come from the gateway,
// a process of the server's own user: the peer's socket is looked up in the system's
// table of TCP sockets, whose rows carry the user that made them.
bool from_gateway(int fd) {
  sockaddr_storage peer{};
  socklen_t pl = sizeof peer;
  if (getpeername(fd, (sockaddr *)&peer, &pl) != 0) return false;
  // The listener may be an IPv6 socket: the gateway's IPv4 address is then mapped.
  sockaddr_in pa{};
  if (peer.ss_family == AF_INET) {
    pa = (const sockaddr_in &)peer;
  } else if (peer.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&((const sockaddr_in6 &)peer).sin6_addr)) {
    const sockaddr_in6 &p6 = (const sockaddr_in6 &)peer;
    pa.sin_port = p6.sin6_port;
    memcpy(&pa.sin_addr, p6.sin6_addr.s6_addr + 12, 4);
  } else {
    return false;
  }
  FILE *f = fopen("/proc/net/tcp", "re");
  if (!f) return false;
  char line[512];
  bool ok = false;
  unsigned want_port = ntohs(pa.sin_port);
  while (fgets(line, sizeof line, f)) {
    unsigned sl, laddr, lport, raddr, rport, st, txq, rxq, tr, tm, retr, uid;
    if (sscanf(line, " %u: %x:%x %x:%x %x %x:%x %x:%x %x %u", &sl, &laddr, &lport, &raddr, &rport, &st, &txq,
               &rxq, &tr, &tm, &retr, &uid) != 12)
      continue;
    if (lport == want_port && laddr == pa.sin_addr.s_addr && rport == (unsigned)g_private_port) {
      ok = uid == (unsigned)geteuid();
      break;
    }
  }
  fclose(f);
  return ok;
}

// ---- one connection, in its child --------------------------------------------------

// Read the connect request, answer it and serve the session. REFUSE: the session limit
// is reached. RELEASE gives the session's place back to the parent; it runs before the
// client can see the connection end, so that a client that connects again at once is
// never counted against the limit twice.
void serve_connection(CmAccConn *c, const Settings &set, bool refuse,
                      const std::function<void()> &release) {
  int err = 0;
  if (cmAccReadRequest(c, set.connect_ms, &err) != 0) {
    release();
    srv_log("a connect request was not read: %d", err);
    return;
  }
  const CmAccRequest *r = cmAccRequestOf(c);
  std::string who = printable(r->user) + "@" + printable(r->peer);
  // With support modules the client hears a preliminary answer, the modules run their
  // handshake, and every answer from here (refusals too) is the final one, through them.
  const bool modules = !set.csm.empty();
  const bool secure = cmAccSecure(c) != 0;
  tessaron::CsmLink link;
  struct Through {
    tessaron::CsmLink *link;
    int fd;
    int wait_ms;
  } through{&link, -1, set.connect_ms};
  if (modules && secure) {
    srv_log("refused %s: support modules over the secure transport are not served", who.c_str());
    release();
    cmAccAnswer(c, status_noservice, 0, 0, "support modules over onsocssl", &err);
    return;
  }
  if (modules) {
    std::string why;
    if (cmAccBind(c, &err) != 0) {
      release();
      srv_log("the preliminary answer to %s was not sent: %d", who.c_str(), err);
      return;
    }
    through.fd = cmAccFd(c);
    if (!link.accept(through.fd, set.csm, set.connect_ms, why)) {
      srv_log("refused %s: the support modules' handshake failed: %s", who.c_str(), why.c_str());
      release();
      return;
    }
    cmAccSetOutPath(
        c,
        [](void *arg, const uint8_t *p, size_t n) {
          auto *t = static_cast<Through *>(arg);
          return t->link->send(t->fd, p, n, t->wait_ms) ? 0 : -1;
        },
        &through);
  }
  if (refuse) {
    char msg[128];
    snprintf(msg, sizeof msg, "the server's limit of %d sessions is reached", set.max_sessions);
    srv_log("refused %s: %s", who.c_str(), msg);
    release();
    cmAccAnswer(c, status_busy, 0, 0, msg, &err);
    return;
  }
  if (r->authstatus != 0) {
    srv_log("refused %s: %d", who.c_str(), (int)r->authstatus);
    release();
    cmAccAnswer(c, r->authstatus, 0, 0, who.c_str(), &err);
    return;
  }
  int fd = -1;
  std::unique_ptr<tessaron::SslLink> ssl;  // a secure connection's stream, closed last
  {
    tessaron::SqliServer session;
    if (r->database && *r->database) {
      tessaron::Outcome o;
      if (session.open(r->database, o) != 0) {
        srv_log("refused %s: database %s: %d", who.c_str(), printable(r->database).c_str(), o.sqlcode);
        release();
        cmAccAnswer(c, o.sqlcode, o.isam, 0, o.errm.c_str(), &err);
        return;
      }
    }
    // A secure connection goes on through its secure socket, as a stream.
    CmAccStream *stream = nullptr;
    if (cmAccAnswer(c, 0, 0, 0, nullptr, &err) != 0 ||
        (secure ? cmAccTakeStream(c, &stream) != 0 : (fd = cmAccTakeFd(c)) < 0)) {
      release();
      srv_log("the answer to %s was not sent: %d", who.c_str(), err);
      return;
    }
    if (g_private_port != 0 && !from_gateway(fd)) {
      release();
      srv_log("a connection to the private listener that is not the gateway's is closed");
      close(fd);
      return;
    }
    if (secure) {
      ssl = std::make_unique<tessaron::SslLink>(stream);
      fd = ssl->fd();
    }
    srv_log("session of %s", who.c_str());
    tessaron::SrvIn in(fd);
    tessaron::SrvOut out(fd);
    if (modules) {
      in.set_link(&link);
      out.set_link(&link);
    } else if (ssl) {
      in.set_link(ssl.get());
      out.set_link(ssl.get());
    }
    tessaron::SessionSettings ss;
    ss.idle_ms = set.idle_ms;
    ss.stop = &g_stop;
    tessaron::SessionEnd end = session.serve(in, out, ss);
    srv_log("session of %s ended: %s", who.c_str(), tessaron::session_end_text(end));
  }  // the session's open transaction is rolled back, its database closed
  release();
  if (secure)
    ssl.reset();
  else
    close(fd);
}

// ---- the workers ---------------------------------------------------------------------

// What a worker tells the parent on the shared notice pipe: one record of 8 bytes (two
// int32 in this machine's order; a pipe write that small is never split or mixed).
enum Notice : int32_t { notice_accepted = 1, notice_idle = 2 };
// What the parent answers on the worker's own pipe, one byte.
constexpr char verdict_serve = 's', verdict_refuse = 'r', verdict_close = 'c', verdict_quit = 'q';

void notify(int fd, int32_t what) {
  int32_t rec[2] = {(int32_t)getpid(), what};
  (void)!write(fd, rec, sizeof rec);
}

// The next verdict byte; quit (also when the parent is gone) ends the wait.
char read_verdict(int fd, bool &quit) {
  for (;;) {
    char v = 0;
    ssize_t n = read(fd, &v, 1);
    if (n < 0 && errno == EINTR) {
      if (g_stop) return verdict_close;
      continue;
    }
    if (n != 1) {
      quit = true;
      return verdict_close;
    }
    if (v == verdict_quit) {
      quit = true;
      continue;
    }
    return v;
  }
}

// A worker's life: accept a connection, have the parent say whether it is served or
// refused, serve it, and go back to accepting; until the parent retires the worker, the
// server stops or the worker has served its share.
void worker(CmAccListener *l, const Settings &set, int notice, int verdicts) {
  int lfd = cmAccListenerFd(l);
  bool quit = false;
  for (int served = 0; !quit && !g_stop && served < max_served;) {
    pollfd p[2] = {{lfd, POLLIN, 0}, {verdicts, POLLIN, 0}};
    if (poll(p, 2, 500) <= 0) continue;
    if (p[1].revents) {
      char v = 0;
      if (read(verdicts, &v, 1) != 1 || v == verdict_quit) break;
      continue;
    }
    CmAccConn *c = nullptr;
    int err = 0;
    if (cmAccAccept(l, 50, &c, &err) != 0) continue;  // another worker took it
    notify(notice, notice_accepted);
    char v = read_verdict(verdicts, quit);
    bool released = false;
    auto release = [&] {
      if (!released) notify(notice, notice_idle);
      released = true;
    };
    if (v == verdict_serve || v == verdict_refuse) serve_connection(c, set, v == verdict_refuse, release);
    release();
    cmAccFree(c);
    fflush(stderr);
    ++served;
  }
}

// ---- the parent: the pool, its spawner and its reaper ------------------------------------

struct Worker {
  int verdicts = -1;      // write end of the worker's verdict pipe
  enum State { idle, serving, refusing, retiring } state = idle;
  int64_t idle_since = 0;
};

struct Pool {
  std::map<pid_t, Worker> workers;
  int notice_rd = -1, notice_wr = -1;
  int sessions = 0, refusing = 0, idle = 0;
};

void leave_state(Pool &pool, Worker &w) {
  if (w.state == Worker::serving) --pool.sessions;
  if (w.state == Worker::refusing) --pool.refusing;
  if (w.state == Worker::idle) --pool.idle;
}

// The spawner: one more idle worker.
bool spawn_worker(Pool &pool, CmAccListener *l, const Settings &set) {
  int v[2];
  if (pipe2(v, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    set_handler(SIGCHLD, SIG_DFL);
    close(v[1]);
    close(pool.notice_rd);
    for (auto &[other, w] : pool.workers) close(w.verdicts);
    worker(l, set, pool.notice_wr, v[0]);
    fflush(stderr);
    _exit(0);
  }
  close(v[0]);
  if (pid < 0) {
    close(v[1]);
    srv_log("no process for a worker: %s", strerror(errno));
    return false;
  }
  Worker w;
  w.verdicts = v[1];
  w.idle_since = tessaron::now_ms();
  pool.workers[pid] = w;
  ++pool.idle;
  return true;
}

// The reaper: the only place that waits for the workers.
void reap_workers(Pool &pool) {
  g_child = 0;
  for (;;) {
    int status;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    auto it = pool.workers.find(pid);
    if (it == pool.workers.end()) {
      if (pid == g_gateway) {
        srv_log("the gateway of the transport ended (status %d)", status);
        g_gateway = -1;
        g_stop = 1;  // nobody could reach the server any more
      }
      continue;
    }
    if (WIFSIGNALED(status)) srv_log("worker %d ended by signal %d", (int)pid, WTERMSIG(status));
    leave_state(pool, it->second);
    close(it->second.verdicts);
    pool.workers.erase(it);
  }
}

void answer_worker(Pool &pool, pid_t pid, int32_t what, const Settings &set) {
  auto it = pool.workers.find(pid);
  if (it == pool.workers.end()) return;
  Worker &w = it->second;
  if (what == notice_idle) {
    bool retiring = w.state == Worker::retiring;
    leave_state(pool, w);
    w.state = retiring ? Worker::retiring : Worker::idle;
    if (!retiring) ++pool.idle;
    w.idle_since = tessaron::now_ms();
    return;
  }
  if (what != notice_accepted) return;
  leave_state(pool, w);
  char v;
  if (pool.sessions < set.max_sessions) {
    v = verdict_serve;
    w.state = Worker::serving;
    ++pool.sessions;
  } else if (pool.refusing < max_refusing) {
    v = verdict_refuse;
    w.state = Worker::refusing;
    ++pool.refusing;
  } else {
    srv_log("a connection is closed: the session limit is reached");
    v = verdict_close;
    w.state = Worker::refusing;
    ++pool.refusing;
  }
  (void)!write(w.verdicts, &v, 1);
}

// Keep min_idle workers waiting for connections, and let those idle longer than
// idle_retire_ms go when more are waiting.
void tend_pool(Pool &pool, CmAccListener *l, const Settings &set) {
  int most = set.max_sessions + max_refusing + min_idle;
  while (pool.idle < min_idle && (int)pool.workers.size() < most)
    if (!spawn_worker(pool, l, set)) break;
  int64_t now = tessaron::now_ms();
  for (auto &[pid, w] : pool.workers) {
    if (pool.idle <= min_idle) break;
    if (w.state != Worker::idle || now - w.idle_since < idle_retire_ms) continue;
    char v = verdict_quit;
    (void)!write(w.verdicts, &v, 1);
    w.state = Worker::retiring;
    --pool.idle;
  }
}

void stop_workers(Pool &pool) {
  for (auto &[pid, w] : pool.workers) kill(pid, SIGTERM);
  int64_t until = tessaron::now_ms() + stop_wait_ms;
  while (!pool.workers.empty() && tessaron::now_ms() < until) {
    reap_workers(pool);
    if (!pool.workers.empty()) usleep(20000);
  }
  for (auto &[pid, w] : pool.workers) {
    srv_log("worker %d does not stop; it is killed", (int)pid);
    kill(pid, SIGKILL);
  }
  while (!pool.workers.empty()) {
    int status;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0 && errno != EINTR) break;
    auto it = pool.workers.find(pid);
    if (it != pool.workers.end()) {
      close(it->second.verdicts);
      pool.workers.erase(it);
    }
  }
}

void stop_gateway();

// The spawner of the gateway: started before the workers so that none of them holds a
// descriptor of it; ready once it has written its byte (10 s at most).
int start_gateway(const SqlhostsEntry &e, CmAccListener *l) {
  static tessaron::IpcGateway g;
  g.service = e.servicename;
  cmAccListenerAddr(l, nullptr, 0, &g.port);
  g_private_port = g.port;
  SqlhostsOptions o{};
  SqlhostsEntry copy = e;
  if (ParseSqlhOptions(&copy, &o) == 0 && o.bufsize > 0) g.bufsize = o.bufsize < 65536 ? o.bufsize : 65536;
  if (const char *u = getenv("TESSARON_ENGINE_USER"); u && *u) {
    passwd *pw = getpwnam(u);
    if (!pw) {
      srv_log("TESSARON_ENGINE_USER names no user");
      return -1;
    }
    g.engine_user = true;
    g.engine_uid = pw->pw_uid;
    g.engine_gid = pw->pw_gid;
  }
  g.stop = &g_stop;
  // Advertising first asks whether another server has the name, which takes the whole
  // wait when none has.
  g.sap_wait_ms = env_int("TESSARON_SAP_WAIT", 10000, 0, 60000);
  const int ready_ms = 10000 + (strcmp(e.protocol, "tlispx") == 0 ? g.sap_wait_ms : 0);
  int r[2];
  if (pipe2(r, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(r[0]);
    set_handler(SIGCHLD, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(cmAccListenerFd(l));
    g.ready_fd = r[1];
    int rc = strcmp(e.protocol, "ipcshm") == 0   ? tessaron::shm_gateway(g)
             : strcmp(e.protocol, "ipcstr") == 0 ? tessaron::str_gateway(g)
                                                 : tessaron::spx_gateway(g);
    fflush(stderr);
    _exit(rc);
  }
  close(r[1]);
  if (pid < 0) {
    close(r[0]);
    srv_log("no process for the gateway: %s", strerror(errno));
    return -1;
  }
  g_gateway = pid;
  pollfd p{r[0], POLLIN, 0};
  char b = 0;
  bool ready = poll(&p, 1, ready_ms) == 1 && read(r[0], &b, 1) == 1;
  close(r[0]);
  if (!ready) {
    srv_log("the gateway of %s did not start", e.servicename);
    stop_gateway();
    return -1;
  }
  return 0;
}

void stop_gateway() {
  if (g_gateway <= 0) return;
  kill(g_gateway, SIGTERM);
  int status;
  for (int i = 0; i < 500; ++i) {
    pid_t r = waitpid(g_gateway, &status, WNOHANG);
    if (r == g_gateway || (r < 0 && errno == ECHILD)) {
      g_gateway = -1;
      return;
    }
    usleep(20000);
  }
  srv_log("the gateway does not stop; it is killed");
  kill(g_gateway, SIGKILL);
  waitpid(g_gateway, &status, 0);
  g_gateway = -1;
}

int serve(const char *name) {
  const char *data = getenv("TESSARON_DATA");
  struct stat st {};
  if (!data || !*data || stat(data, &st) != 0 || !S_ISDIR(st.st_mode)) {
    srv_log("TESSARON_DATA does not name a directory");
    return 1;
  }
  Settings set = read_settings();
  std::string why;
  // The test hooks' shared state (hooks.h), before the first session is forked.
  if (!tessaron::hooks_attach(why)) {
    srv_log("TESSARON_TEST_HOOKS: %s", why.c_str());
    return 1;
  }
  if (!tessaron::csm_for_server(name, set.csm, why)) {
    srv_log("cannot serve the support modules of %s: %s", name, why.c_str());
    return 1;
  }
  // DATABASE //S/NAME is served for S = this server's name.
  setenv("TESSARONSERVER", name, 1);
  set_handler(SIGTERM, on_stop);
  set_handler(SIGINT, on_stop);
  set_handler(SIGCHLD, on_child);
  set_handler(SIGPIPE, SIG_IGN);
  cmAccSetPasswordCheck(check_password, nullptr);

  CmAccListener *l = nullptr;
  int err = 0;
  SqlhostsEntry entry{};
  // Transports whose connections a gateway carries to a private listener.
  const bool local = getSvrInfo(nullptr, name, &entry) == 0 &&
                     (strcmp(entry.protocol, "ipcshm") == 0 || strcmp(entry.protocol, "ipcstr") == 0 ||
                      strcmp(entry.protocol, "tlispx") == 0);
  if (local ? cmAccListen(nullptr, "127.0.0.1", "0", &l, &err) != 0 : cmAccListen(name, nullptr, nullptr, &l, &err) != 0) {
    srv_log("cannot listen for %s: %d", name, err);
    return 1;
  }
  if (local && start_gateway(entry, l) != 0) {
    cmAccClose(l);
    return 1;
  }
  // Idle workers all wake for one connection; the listener does not block, so those
  // that do not get it go back to their wait (where they see a retirement or the stop)
  // instead of sleeping in accept until the next connection.
  int lfd = cmAccListenerFd(l);
  fcntl(lfd, F_SETFL, fcntl(lfd, F_GETFL) | O_NONBLOCK);
  Pool pool;
  int np[2];
  if (pipe2(np, O_CLOEXEC) != 0) {
    srv_log("no pipe: %s", strerror(errno));
    return 1;
  }
  pool.notice_rd = np[0];
  pool.notice_wr = np[1];
  tend_pool(pool, l, set);
  char host[256] = "";
  int port = 0;
  cmAccListenerAddr(l, host, sizeof host, &port);
  if (local)
    printf("listening on %s|%s\n", entry.servicename, entry.protocol);
  else
    printf("listening on %s:%d\n", host, port);
  fflush(stdout);

  const pid_t parent_at_start = getppid();
  while (!g_stop) {
    if (owner_gone(set.owner, parent_at_start)) {
      srv_log("process %d that owns the server has ended", (int)set.owner);
      break;
    }
    if (g_child) reap_workers(pool);
    tend_pool(pool, l, set);
    pollfd p{pool.notice_rd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    int32_t rec[2];
    ssize_t n = read(pool.notice_rd, rec, sizeof rec);
    if (n == (ssize_t)sizeof rec) answer_worker(pool, rec[0], rec[1], set);
  }
  srv_log("stopping: %d session(s) to end", pool.sessions);
  stop_workers(pool);
  stop_gateway();
  cmAccClose(l);
  close(pool.notice_rd);
  close(pool.notice_wr);
  srv_log("stopped");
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
          "       tessaron_server --remove-user NAME\n"
          "       tessaron_server --ipcpip [HOST]     (one session on standard input and output)\n");
}

}  // namespace

extern "C" int Tsr_server_main(int argc, char **argv) {
  // Started by the pipe transport: one session on standard input and output.
  if (argc >= 2 && strcmp(argv[1], TSR_PIPE_OPTION) == 0) return Tsr_pipe_main(argc, argv);
  if (argc == 3 && strcmp(argv[1], "--add-user") == 0) return add_user(argv[2]);
  if (argc == 3 && strcmp(argv[1], "--remove-user") == 0) return remove_user(argv[2]);
  if (argc != 2 || argv[1][0] == '-') {
    usage();
    return 2;
  }
  return serve(argv[1]);
}
