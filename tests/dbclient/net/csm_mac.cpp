// csm_mac.cpp - a communication support module for the tests: every message carries a
// keyed integrity check (HMAC-SHA256), and a message changed in transit is refused.
//
// Parameters (a connection's own, or the connection options of concsm.cfg):
//   keyfile=PATH   the shared key: a file of the process's own user that group and
//                  others cannot read (16 to 256 bytes); "keyfile=" may be left out.
//                  "%u" in PATH stands for the process's user name, so that processes
//                  of several users (a server as root, engines as their own user) can
//                  share one concsm.cfg, each reading a copy of the key of its own
// Global options: "fail_init" makes csm_init fail (tests of a module that does not load).
//
// Wire form, after the connect was accepted: frames of
//   uint32 length (of what follows), byte kind, payload, 32-byte tag
// kinds: H hello (the client's 16-byte nonce), R reply (the server's nonce), X refusal
// (a text), D data, C close. The handshake's tags are keyed by the shared key; the
// session key is HMAC(key, "qvd-csm" | client nonce | server nonce); a data tag covers
// the direction, a sequence number, the kind and the payload, so a frame cannot be
// changed, dropped, repeated or reflected unnoticed.
//
// Next states: connect 3 (hello out, wait for the reply) then 1, or 2 when bytes of the
// server's first message came with the reply; accept 4 (reply out,
// same input again) then 1, or 4 with a refusal and then a failure; output 1, or 2 while
// a long message leaves pieces; input 5 until a whole frame is in, 2 while more whole
// frames wait, else 1; release 4 (close out) then 1.
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>
#include <stdlib.h>

#include "net/css.h"

namespace {

constexpr size_t kNonce = 16;
constexpr size_t kTag = 32;
constexpr size_t kPiece = 65536;              // payload of one data frame at most
constexpr size_t kFrameMax = kPiece + 64;     // longest frame accepted

enum : int32_t {
  E_INIT = -5001, E_NOMEM = -5002, E_REFUSED = -5003, E_INTEGRITY = -5004, E_PARM = -5005,
  E_KEY = -5006, E_MALFORMED = -5007, E_GONE = -5008, E_HANDSHAKE = -5009, E_STATE = -5010
};

const css_vect_t *g_services = nullptr;

struct Mod {
  bool server = false;
  std::vector<uint8_t> key;
  uint8_t nc[kNonce] = {}, ns[kNonce] = {};
  uint8_t skey[kTag] = {};
  uint64_t seq_out = 0, seq_in = 0;
  std::vector<uint8_t> acc;    // input bytes not yet taken
  const csm_buffer_t *pending_in = nullptr;  // the input of a call answered with 2
  size_t out_off = 0;          // payload of the current output already framed
  int step = 0;
  bool refused = false;
};

int fail(csm_status_t *st, int32_t code, const std::string &text) {
  st->code = code;
  st->code2 = 0;
  snprintf(st->text, sizeof st->text, "%s", text.c_str());
  return -1;
}

int ok(csm_status_t *st, int32_t next) {
  st->next_state = next;
  st->code = 0;
  return 0;
}

bool mac(const uint8_t *key, size_t keylen, const std::vector<uint8_t> &data, uint8_t out[kTag]) {
  size_t n = 0;
  return EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key, keylen, data.data(),
                   data.size(), out, kTag, &n) != nullptr && n == kTag;
}

void put32(std::vector<uint8_t> &v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

void put64(std::vector<uint8_t> &v, uint64_t x) {
  for (int s = 56; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

csm_buffer_t *new_buffer(const std::vector<uint8_t> &bytes) {
  csm_buffer_t *b = g_services->buffers->buffer_new_alloc(int32_t(bytes.size()));
  if (b != nullptr && !bytes.empty()) memcpy(b->data, bytes.data(), bytes.size());
  return b;
}

// A frame of kind K with payload P and tag T.
std::vector<uint8_t> frame(uint8_t k, const uint8_t *p, size_t n, const uint8_t tag[kTag]) {
  std::vector<uint8_t> f;
  put32(f, uint32_t(1 + n + kTag));
  f.push_back(k);
  f.insert(f.end(), p, p + n);
  f.insert(f.end(), tag, tag + kTag);
  return f;
}

// The covered bytes of a data or close frame.
std::vector<uint8_t> covered(const Mod &m, bool from_server, uint64_t seq, uint8_t kind,
                             const uint8_t *p, size_t n) {
  std::vector<uint8_t> d;
  d.push_back(from_server ? 'S' : 'C');
  put64(d, seq);
  d.push_back(kind);
  d.insert(d.end(), p, p + n);
  (void)m;
  return d;
}

// Takes the next whole frame out of the accumulated input: 1 taken, 0 none yet, -1 bad.
int take_frame(Mod &m, uint8_t &kind, std::vector<uint8_t> &payload, uint8_t tag[kTag]) {
  if (m.acc.size() < 4) return 0;
  const uint32_t len = uint32_t(m.acc[0]) << 24 | uint32_t(m.acc[1]) << 16 |
                       uint32_t(m.acc[2]) << 8 | m.acc[3];
  if (len < 1 + kTag || len > kFrameMax) return -1;
  if (m.acc.size() < 4 + size_t(len)) return 0;
  kind = m.acc[4];
  payload.assign(m.acc.begin() + 5, m.acc.begin() + 4 + len - kTag);
  memcpy(tag, m.acc.data() + 4 + len - kTag, kTag);
  m.acc.erase(m.acc.begin(), m.acc.begin() + 4 + len);
  return 1;
}

bool whole_frame_waiting(const Mod &m) {
  if (m.acc.size() < 4) return false;
  const uint32_t len = uint32_t(m.acc[0]) << 24 | uint32_t(m.acc[1]) << 16 |
                       uint32_t(m.acc[2]) << 8 | m.acc[3];
  return m.acc.size() >= 4 + size_t(len);
}

void append(Mod &m, const csm_buffer_t *in) {
  if (in != nullptr && in->data != nullptr && in->len > 0)
    m.acc.insert(m.acc.end(), in->data, in->data + in->len);
}

// PATH with each "%u" replaced by the effective user's name ("" when it has none).
std::string user_path(const std::string &path) {
  size_t at = path.find("%u");
  if (at == std::string::npos) return path;
  char buf[1024];
  struct passwd pw, *found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return "";
  std::string out = path;
  for (; at != std::string::npos; at = out.find("%u", at + strlen(pw.pw_name)))
    out.replace(at, 2, pw.pw_name);
  return out;
}

// The key named by the parameter string.
int read_key(const char *parm, std::vector<uint8_t> &key, csm_status_t *st) {
  std::string p = parm != nullptr ? parm : "";
  const std::string path = user_path(p.rfind("keyfile=", 0) == 0 ? p.substr(8) : p);
  if (path.empty() || path[0] != '/') return fail(st, E_PARM, p.empty() ? "no keyfile" : p);
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat sb;
  if (fd < 0 || fstat(fd, &sb) != 0) {
    if (fd >= 0) close(fd);
    return fail(st, E_KEY, path + ": " + strerror(errno));
  }
  if (!S_ISREG(sb.st_mode) || sb.st_uid != geteuid() || (sb.st_mode & 077) != 0) {
    close(fd);
    return fail(st, E_KEY, path + ": not a private file of this user");
  }
  uint8_t buf[257];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n < 16 || n > 256) return fail(st, E_KEY, path + ": the key must hold 16 to 256 bytes");
  key.assign(buf, buf + n);
  explicit_bzero(buf, sizeof buf);
  return 0;
}

void drop(void **mctx) {
  auto *m = static_cast<Mod *>(*mctx);
  if (m != nullptr) {
    if (!m->key.empty()) explicit_bzero(m->key.data(), m->key.size());
    explicit_bzero(m->skey, sizeof m->skey);
    delete m;
  }
  *mctx = nullptr;
}

int derive(Mod &m) {
  std::vector<uint8_t> d{'q', 'v', 'd', '-', 'c', 's', 'm'};
  d.insert(d.end(), m.nc, m.nc + kNonce);
  d.insert(d.end(), m.ns, m.ns + kNonce);
  return mac(m.key.data(), m.key.size(), d, m.skey) ? 0 : -1;
}

// ---- entry points ------------------------------------------------------------------

int mod_terminate(void **gctx, csm_status_t *st) {
  *gctx = nullptr;
  return ok(st, 1);
}

int mod_flags(void *, uint32_t *flags, csm_status_t *st) {
  *flags = CSM_FLAG_OUT | CSM_FLAG_IN;
  return ok(st, 1);
}

int mod_connect(void **mctx, void *, void *, csm_buffer_t *in, csm_buffer_t **slot, int32_t,
                const char *parm, csm_status_t *st) {
  auto *m = static_cast<Mod *>(*mctx);
  if (m == nullptr) {
    m = new (std::nothrow) Mod;
    if (m == nullptr) return fail(st, E_NOMEM, "");
    *mctx = m;
    if (read_key(parm, m->key, st) != 0) {
      drop(mctx);
      return -1;
    }
  }
  if (m->step == 0) {
    if (getrandom(m->nc, kNonce, 0) != ssize_t(kNonce)) {
      drop(mctx);
      return fail(st, E_HANDSHAKE, "no random bytes");
    }
    std::vector<uint8_t> d{'H'};
    d.insert(d.end(), m->nc, m->nc + kNonce);
    uint8_t tag[kTag];
    if (!mac(m->key.data(), m->key.size(), d, tag) ||
        (*slot = new_buffer(frame('H', m->nc, kNonce, tag))) == nullptr) {
      drop(mctx);
      return fail(st, E_NOMEM, "");
    }
    m->step = 1;
    return ok(st, CSM_EXCHANGE);
  }
  append(*m, in);
  uint8_t kind, tag[kTag];
  std::vector<uint8_t> p;
  const int t = take_frame(*m, kind, p, tag);
  if (t == 0) {
    *slot = nullptr;
    return ok(st, CSM_NEEDINPUT);
  }
  if (t < 0 || (kind != 'R' && kind != 'X') || (kind == 'R' && p.size() != kNonce)) {
    drop(mctx);
    return fail(st, E_MALFORMED, "handshake reply");
  }
  if (kind == 'X') {
    std::string why(p.begin(), p.end());
    drop(mctx);
    return fail(st, E_REFUSED, why);
  }
  std::vector<uint8_t> d{'R'};
  d.insert(d.end(), m->nc, m->nc + kNonce);
  d.insert(d.end(), p.begin(), p.end());
  uint8_t want[kTag];
  if (!mac(m->key.data(), m->key.size(), d, want) || CRYPTO_memcmp(want, tag, kTag) != 0) {
    drop(mctx);
    return fail(st, E_HANDSHAKE, "the server does not hold the key");
  }
  memcpy(m->ns, p.data(), kNonce);
  if (derive(*m) != 0) {
    drop(mctx);
    return fail(st, E_HANDSHAKE, "no session key");
  }
  *slot = nullptr;
  m->step = 2;
  // The server's first message may have come with its reply: it is waiting already.
  return ok(st, m->acc.empty() ? CSM_DONE : CSM_MORE);
}

int mod_accept(void **mctx, void *, void *, csm_buffer_t *in, csm_buffer_t **slot,
               const char *parm, csm_status_t *st) {
  auto *m = static_cast<Mod *>(*mctx);
  if (m == nullptr) {
    m = new (std::nothrow) Mod;
    if (m == nullptr) return fail(st, E_NOMEM, "");
    m->server = true;
    *mctx = m;
    if (read_key(parm, m->key, st) != 0) {
      drop(mctx);
      return -1;
    }
  }
  if (m->step == 1) {  // the reply went out: called again with the same input
    if (m->refused) {
      drop(mctx);
      return fail(st, E_HANDSHAKE, "the client does not hold the key");
    }
    *slot = nullptr;
    m->step = 2;
    return ok(st, CSM_DONE);
  }
  append(*m, in);
  uint8_t kind, tag[kTag];
  std::vector<uint8_t> p;
  const int t = take_frame(*m, kind, p, tag);
  if (t == 0) {
    *slot = nullptr;
    return ok(st, CSM_NEEDINPUT);
  }
  if (t < 0 || kind != 'H' || p.size() != kNonce) {
    drop(mctx);
    return fail(st, E_MALFORMED, "handshake hello");
  }
  memcpy(m->nc, p.data(), kNonce);
  std::vector<uint8_t> d{'H'};
  d.insert(d.end(), m->nc, m->nc + kNonce);
  uint8_t want[kTag];
  if (!mac(m->key.data(), m->key.size(), d, want) || CRYPTO_memcmp(want, tag, kTag) != 0) {
    static const char why[] = "the keys differ";
    uint8_t zero[kTag] = {};
    m->refused = true;
    *slot = new_buffer(frame('X', reinterpret_cast<const uint8_t *>(why), sizeof why - 1, zero));
  } else {
    if (getrandom(m->ns, kNonce, 0) != ssize_t(kNonce) || derive(*m) != 0) {
      drop(mctx);
      return fail(st, E_HANDSHAKE, "no session key");
    }
    std::vector<uint8_t> r{'R'};
    r.insert(r.end(), m->nc, m->nc + kNonce);
    r.insert(r.end(), m->ns, m->ns + kNonce);
    uint8_t rt[kTag];
    if (!mac(m->key.data(), m->key.size(), r, rt)) {
      drop(mctx);
      return fail(st, E_HANDSHAKE, "no tag");
    }
    *slot = new_buffer(frame('R', m->ns, kNonce, rt));
  }
  if (*slot == nullptr) {
    drop(mctx);
    return fail(st, E_NOMEM, "");
  }
  m->step = 1;
  return ok(st, CSM_SENDAGAIN);
}

int mod_output(void *mctx, csm_buffer_t *in, csm_buffer_t **slot, csm_status_t *st) {
  auto *m = static_cast<Mod *>(mctx);
  if (m == nullptr || m->step != 2) return fail(st, E_STATE, "output");
  const size_t total = in != nullptr && in->len > 0 ? size_t(in->len) : 0;
  const size_t n = std::min(kPiece, total - m->out_off);
  const uint8_t *p = total > 0 ? in->data + m->out_off : nullptr;
  uint8_t tag[kTag];
  if (!mac(m->skey, kTag, covered(*m, m->server, m->seq_out, 'D', p, n), tag) ||
      (*slot = new_buffer(frame('D', p, n, tag))) == nullptr)
    return fail(st, E_NOMEM, "");
  m->seq_out++;
  m->out_off += n;
  if (m->out_off < total) return ok(st, CSM_MORE);
  m->out_off = 0;
  return ok(st, CSM_DONE);
}

int mod_input(void *mctx, csm_buffer_t *in, csm_buffer_t **slot, csm_status_t *st) {
  auto *m = static_cast<Mod *>(mctx);
  if (m == nullptr || m->step != 2) return fail(st, E_STATE, "input");
  if (m->pending_in == nullptr || m->pending_in != in) append(*m, in);
  m->pending_in = nullptr;
  uint8_t kind, tag[kTag];
  std::vector<uint8_t> p;
  const int t = take_frame(*m, kind, p, tag);
  *slot = nullptr;
  if (t == 0) return ok(st, CSM_NEEDINPUT);
  if (t < 0 || (kind != 'D' && kind != 'C'))
    return fail(st, E_MALFORMED, "frame " + std::to_string(m->seq_in));
  uint8_t want[kTag];
  if (!mac(m->skey, kTag, covered(*m, !m->server, m->seq_in, kind, p.data(), p.size()), want) ||
      CRYPTO_memcmp(want, tag, kTag) != 0)
    return fail(st, E_INTEGRITY, "message " + std::to_string(m->seq_in));
  m->seq_in++;
  if (kind == 'C') return fail(st, E_GONE, "");
  if ((*slot = new_buffer(p)) == nullptr && !p.empty()) return fail(st, E_NOMEM, "");
  if (*slot == nullptr && (*slot = g_services->buffers->buffer_new()) == nullptr)
    return fail(st, E_NOMEM, "");
  if (whole_frame_waiting(*m)) {
    m->pending_in = in;
    return ok(st, CSM_MORE);
  }
  return ok(st, CSM_DONE);
}

int mod_release(void **mctx, csm_buffer_t *, csm_buffer_t **slot, csm_status_t *st) {
  auto *m = static_cast<Mod *>(*mctx);
  if (m == nullptr) return ok(st, CSM_DONE);
  if (m->step == 3) {
    drop(mctx);
    *slot = nullptr;
    return ok(st, CSM_DONE);
  }
  uint8_t tag[kTag];
  if (!mac(m->skey, kTag, covered(*m, m->server, m->seq_out, 'C', nullptr, 0), tag) ||
      (*slot = new_buffer(frame('C', nullptr, 0, tag))) == nullptr) {
    drop(mctx);
    return fail(st, E_NOMEM, "");
  }
  m->seq_out++;
  m->step = 3;
  return ok(st, CSM_SENDAGAIN);
}

int mod_abort(void **mctx, void *, csm_status_t *st) {
  drop(mctx);
  return ok(st, CSM_DONE);
}

int mod_return_buffer(void *, csm_buffer_t *b, csm_status_t *st) {
  g_services->buffers->buffer_delete(b);
  return ok(st, CSM_DONE);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int csm_init(
    void **gctx, const css_vect_t *services, csm_func_vec_t *fv, const char *gopts,
    uint32_t *modflags, csm_status_t *st) {
  if (services == nullptr || fv == nullptr || st == nullptr) return -1;
  if (gopts != nullptr && strcmp(gopts, "fail_init") == 0)
    return fail(st, E_INIT, "asked to fail");
  g_services = services;
  if (gopts != nullptr && strncmp(gopts, "version=", 8) == 0) fv->version = atoi(gopts + 8);
  fv->terminate = mod_terminate;
  fv->flags = mod_flags;
  fv->connect = mod_connect;
  fv->accept = mod_accept;
  fv->output = mod_output;
  fv->input = mod_input;
  fv->release = mod_release;
  fv->abort = mod_abort;
  fv->return_buffer = mod_return_buffer;
  *modflags = 0;
  *gctx = &g_services;
  return ok(st, 1);
}
