// hooks.cpp - the test hooks' state, in this process or shared by every process of a
// server and its test.
//
// The state is one fixed block: the statement counter, the size limit and a table of
// hooks. Without TESSARON_TEST_HOOKS it is this process's own. With it, the block is the
// file the variable names, mapped shared: the test process writes its hooks there and
// every session process of the server counts and fires them, each statement under a
// record lock on the file (record locks belong to a process, so a forked session locks on
// its own and a process that dies releases its lock). The file must be a regular file
// owned by this process's effective user with mode 0600; an empty file is the empty
// state. The block is memory of processes of one build on one machine, never a stored
// form.
#include "hooks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace tessaron {
namespace {

constexpr int max_hooks = 256;
constexpr size_t max_piece = 200;  // bytes of a piece, without its terminating zero

struct HookSlot {
  int32_t nth;
  int32_t seen;
  int32_t lose;  // 1: the connection is lost instead of a failure
  int32_t sqlcode;
  int32_t isam;
  char piece[max_piece + 1];
};

struct Block {
  int64_t statements;
  int32_t max_pages;
  int32_t count;  // slots in use
  HookSlot hooks[max_hooks];
};
static_assert(sizeof(Block) < 65536, "the shared block stays small");

struct State {
  Block own{};
  Block *b = &own;
  int fd = -1;       // the shared file, when there is one
  std::string path;  // the value of TESSARON_TEST_HOOKS last looked at
  bool env_read = false;
  std::mutex mu;
};

State &state() {
  static State s;
  return s;
}

// Refuses a file another user could change or read: the hooks decide which statements
// fail.
bool open_shared(State &s, const char *path, std::string &why) {
  int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    why = std::string("cannot open ") + path + ": " + strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0600 ||
      (st.st_size != 0 && st.st_size != (off_t)sizeof(Block))) {
    ::close(fd);
    why = std::string(path) + " must be a file of this user with mode 0600, empty or made by the hooks";
    return false;
  }
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  while (fcntl(fd, F_SETLKW, &lk) != 0 && errno == EINTR) {
  }
  bool sized = true;
  if (fstat(fd, &st) == 0 && st.st_size == 0) sized = ftruncate(fd, sizeof(Block)) == 0;
  lk.l_type = F_UNLCK;
  fcntl(fd, F_SETLK, &lk);
  void *m = sized ? mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (m == MAP_FAILED) {
    ::close(fd);
    why = std::string("cannot map ") + path + ": " + strerror(errno);
    return false;
  }
  s.fd = fd;
  s.b = static_cast<Block *>(m);
  return true;
}

// Follows TESSARON_TEST_HOOKS: a test that starts another server moves to its file.
// False with why when the file named is refused.
bool follow(State &s, std::string &why) {
  const char *v = std::getenv("TESSARON_TEST_HOOKS");
  std::string path = v ? v : "";
  if (path == s.path) return s.path.empty() || s.fd >= 0;
  if (s.fd >= 0) {
    munmap(s.b, sizeof(Block));
    ::close(s.fd);
    s.fd = -1;
    s.b = &s.own;
  }
  s.path = path;
  return path.empty() || open_shared(s, path.c_str(), why);
}

// The process's state, attached to the shared file named now.
State &attached() {
  State &s = state();
  std::string why;
  std::lock_guard<std::mutex> g(s.mu);
  if (!follow(s, why) && !why.empty())
    std::fprintf(stderr, "test hooks refused (this process keeps its own): %s\n", why.c_str());
  return s;
}

// Exclusive use of the block: the threads of this process, then the processes sharing it.
class Locked {
 public:
  explicit Locked(State &s) : s_(s), g_(s.mu) {
    if (s_.fd < 0) return;
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    while (fcntl(s_.fd, F_SETLKW, &lk) != 0 && errno == EINTR) {
    }
  }
  ~Locked() {
    if (s_.fd < 0) return;
    struct flock lk {};
    lk.l_type = F_UNLCK;
    lk.l_whence = SEEK_SET;
    fcntl(s_.fd, F_SETLK, &lk);
  }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
  Block &block() { return *s_.b; }

 private:
  State &s_;
  std::lock_guard<std::mutex> g_;
};

void add_hook(Block &b, const char *piece, int nth, bool lose, int sqlcode, int isam) {
  const char *p = piece ? piece : "";
  size_t n = std::strlen(p);
  if (n > max_piece || b.count >= max_hooks) {
    std::fprintf(stderr, "test hook refused: %s\n", n > max_piece ? "its piece is too long" : "too many hooks");
    return;
  }
  HookSlot &h = b.hooks[b.count++];
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.piece, p, n);
  h.nth = nth;
  h.lose = lose ? 1 : 0;
  h.sqlcode = sqlcode;
  h.isam = isam;
}

// TESSARON_HOOKS, once per process: "fail:N:SQL:ISAM:PIECE" and "lose:N:PIECE" keep any
// ':' of the piece.
void read_env(State &s, Block &b) {
  if (s.env_read) return;
  s.env_read = true;
  const char *e = std::getenv("TESSARON_HOOKS");
  if (!e) return;
  std::string all(e);
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> f;
    size_t from = 0;
    int fields = item.rfind("fail:", 0) == 0 ? 5 : item.rfind("lose:", 0) == 0 ? 3 : 2;
    for (int k = 0; k < fields - 1; ++k) {
      size_t c = item.find(':', from);
      if (c == std::string::npos) break;
      f.push_back(item.substr(from, c - from));
      from = c + 1;
    }
    f.push_back(item.substr(from));
    if ((int)f.size() != fields) continue;
    if (f[0] == "fail")
      add_hook(b, f[4].c_str(), std::atoi(f[1].c_str()), false, std::atoi(f[2].c_str()), std::atoi(f[3].c_str()));
    else if (f[0] == "lose")
      add_hook(b, f[2].c_str(), std::atoi(f[1].c_str()), true, 0, 0);
    else if (f[0] == "maxpages")
      b.max_pages = std::atoi(f[1].c_str());
  }
}

// The block, locked. The statements' side adds this process's TESSARON_HOOKS first
// (read when the first statement or database open needs them, not at a hook call).
struct Use {
  State &s;
  Locked l;
  explicit Use(bool with_env = false) : s(attached()), l(s) {
    if (with_env) read_env(s, l.block());
  }
  Block &b() { return l.block(); }
};

}  // namespace

bool hooks_attach(std::string &why) {
  State &s = state();
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (!follow(s, why)) {
      if (why.empty()) why = s.path + " was refused";
      return false;
    }
  }
  Use u(true);
  return true;
}

HookFired hook_statement(std::string_view text, int &sqlcode, int &isam) {
  Use u(true);
  Block &b = u.b();
  ++b.statements;
  for (int k = 0; k < b.count && k < max_hooks; ++k) {
    HookSlot &h = b.hooks[k];
    h.piece[max_piece] = '\0';
    if (text.find(h.piece) == std::string_view::npos) continue;
    if (++h.seen != h.nth) continue;
    sqlcode = h.lose ? -408 : h.sqlcode;
    isam = h.lose ? 0 : h.isam;
    return h.lose ? HookFired::lose : HookFired::fail;
  }
  return HookFired::none;
}

void hook_uncount(std::string_view text) {
  Use u(true);
  Block &b = u.b();
  --b.statements;
  for (int k = 0; k < b.count && k < max_hooks; ++k) {
    HookSlot &h = b.hooks[k];
    h.piece[max_piece] = '\0';
    if (text.find(h.piece) == std::string_view::npos) continue;
    if (h.seen-- == h.nth) break;  // this one fired: hook_statement looked no further
  }
}

int hook_max_pages() {
  Use u(true);
  return u.b().max_pages;
}

}  // namespace tessaron

extern "C" void Tsr_hook_fail(const char *piece, int nth, int sqlcode, int isam) {
  tessaron::Use u;
  tessaron::add_hook(u.b(), piece, nth, false, sqlcode, isam);
}

extern "C" void Tsr_hook_lose(const char *piece, int nth) {
  tessaron::Use u;
  tessaron::add_hook(u.b(), piece, nth, true, 0, 0);
}

extern "C" void Tsr_hook_clear(void) {
  tessaron::Use u;
  u.b().count = 0;
}

extern "C" long Tsr_stmt_count(void) {
  tessaron::Use u;
  return (long)u.b().statements;
}

extern "C" void Tsr_stmt_count_reset(void) {
  tessaron::Use u;
  u.b().statements = 0;
}

extern "C" void Tsr_set_max_pages(int pages) {
  tessaron::Use u;
  u.b().max_pages = pages;
}
