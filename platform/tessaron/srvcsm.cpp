// srvcsm.cpp - the server's side of the communication support modules (srvcsm.h).
#include "srvcsm.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>

#include "net/csmasf.h"
#include "net/sqlhosts.h"

namespace tessaron {

namespace {

// Process-wide: the descriptor list of the configuration, read once.
css_list_t *g_config = nullptr;

constexpr size_t raw_chunk = 8192;
constexpr int max_pieces = 1 << 20;  // chain steps of one message

// Code 7 with text "x" gives "7 x"; with an empty text it gives just "7", without a trailing
// space.
std::string status_text(const css_status_t &st) {
  return std::to_string(st.code) + (st.text[0] ? std::string(" ") + st.text : std::string());
}

}  // namespace

// Once g_config is set, later calls return true at once and leave WHY untouched. The caller id is
// set before css_init, which reads the configuration under it.
bool csm_load_config(std::string &why) {
  if (g_config) return true;
  css_set_callerid("server");
  char path[4096];
  if (asf_css_config_path(path, sizeof path) != 0) {
    why = "no module configuration: neither TESSARONCONCSMCFG nor TESSARONDIR is set";
    return false;
  }
  css_status_t st{};
  if (css_init(&g_config, path, &st) != 0) {
    why = status_text(st);
    return false;
  }
  return true;
}

// False comes only from a configuration that fails to load. A missing entry or options that do not
// parse give true with CSM empty, the same result as an entry without the option.
bool csm_for_server(const char *name, std::string &csm, std::string &why) {
  csm.clear();
  SqlhostsEntry e{};
  if (getSvrInfo(nullptr, name, &e) != 0) return true;  // the listener reports it
  SqlhostsOptions o{};
  if (ParseSqlhOptions(&e, &o) != 0) return true;
  // Copied into the string before sqlh_free_options releases the options.
  if (o.csm) csm = o.csm;
  sqlh_free_options(&o);
  return csm.empty() || csm_load_config(why);
}

void csm_unload_config() {
  css_status_t st{};
  css_terminate(&g_config, &st);
}

// A link whose handshake never ran or failed has a null ctx_, so there is nothing to abort.
CsmLink::~CsmLink() {
  if (ctx_) {
    struct {
      intptr_t zero;
      const char *text;
    } info{0, "ASF_ASSOCABORT service request.\n"};
    css_status_t st{};
    css_abort_context(&ctx_, &info, &st);
  }
}

// The received bytes live in rbuf_, which the link owns, so finishing with a buffer only empties
// it and frees nothing.
int CsmLink::io_done(void *, csm_buffer_t *b) {
  if (!b) return -1;
  b->len = 0;
  return 1;
}

// The time left is worked out anew on each pass from the fixed deadline_, so interrupted or empty
// wakeups do not lengthen the handshake's wait.
int CsmLink::io_recv(void *user, csm_buffer_t **slot) {
  auto *self = static_cast<CsmLink *>(user);
  self->rbuf_.resize(raw_chunk);
  for (;;) {
    int64_t left = self->deadline_ - now_ms();
    if (left <= 0) return -1;
    pollfd p{self->fd_, POLLIN, 0};
    int r = poll(&p, 1, (int)left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    ssize_t n = recv(self->fd_, self->rbuf_.data(), self->rbuf_.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return -1;
    // The slot points into the link's own members, so its contents last only until the next
    // receive overwrites them.
    self->rb_ = csm_buffer_t{self->rbuf_.data(), (int32_t)n};
    *slot = &self->rb_;
    return (int)n;
  }
}

int CsmLink::io_send(void *user, csm_buffer_t *b) {
  auto *self = static_cast<CsmLink *>(user);
  if (!b || b->len == 0) return 0;
  int64_t left = self->deadline_ - now_ms();
  // Past the deadline the send still gets 1 ms: a remainder of -5 becomes 1.
  return send_all(self->fd_, b->data, (size_t)b->len, (int)(left > 0 ? left : 1)) ? b->len : -1;
}

bool CsmLink::accept(int fd, const std::string &options, int wait_ms, std::string &why) {
  fd_ = fd;
  // Set before css_accept_context, because the callbacks measure their waits against it.
  deadline_ = now_ms() + wait_ms;
  iov_ = css_iovec_t{this, io_done, io_recv, io_send};
  css_connvalues_t v{};
  v.v[0] = "server";
  v.v[3] = "onsoctcp";
  v.v[8] = options.c_str();
  css_conninfo_t info;
  asf_css_fill_info(&info, &v);
  uint32_t flags = 0;
  st_ = css_status_t{};
  if (css_accept_context(&ctx_, g_config, &iov_, &info, options.c_str(), &flags, &st_) != 0) {
    // Keeps decode, send and the destructor from using a context after a failed handshake.
    ctx_ = nullptr;
    why = status_text(st_);
    return false;
  }
  return true;
}

// Gives 1 when a chunk was processed, 0 when the peer closed, -2 when no bytes are waiting and -1
// on failure. A 1 can leave OUT unchanged, when the chunk ended inside a frame.
int CsmLink::read(int fd, std::vector<uint8_t> &out) {
  uint8_t raw[raw_chunk];
  ssize_t n = recv(fd, raw, sizeof raw, MSG_DONTWAIT);
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
  if (n == 0) return 0;
  return decode(raw, (size_t)n, out) == 0 ? 1 : -1;
}

int CsmLink::decode(const uint8_t *p, size_t n, std::vector<uint8_t> &out) {
  if (!ctx_) return -1;
  auto *ctx = static_cast<css_ctx_t *>(ctx_);
  csm_buffer_t in{const_cast<uint8_t *>(p), (int32_t)n};
  // The same input goes in on each step, and the status decides what follows: statuses 1, 1, 0
  // append up to three pieces and then return 0. The bound ends a chain that never reports
  // completion.
  for (int k = 0; k < max_pieces; k++) {
    csm_buffer_t *o = nullptr;
    st_ = css_status_t{};
    if (css_process_in_message(ctx, &in, &o, &st_) != 0) {
      // Lets the caller tell the client's orderly release from other failures, which also return
      // -1.
      released_ = st_.code == CSSE_DISCONNECTED;
      return -1;
    }
    if (st_.status == 2) return 0;  // a frame not yet whole: the module keeps its bytes
    // The bytes are copied out before css_buffer_done hands the buffer back to the chain.
    if (o && o->len > 0) out.insert(out.end(), o->data, o->data + o->len);
    css_status_t ignored{};
    if (o) css_buffer_done(ctx, o, 0, &ignored);
    if (st_.status == 0) return 0;
  }
  return -1;
}

// WAIT_MS applies to each piece the chain produces, not to the message as a whole.
bool CsmLink::send(int fd, const uint8_t *p, size_t n, int wait_ms) {
  if (!ctx_) return false;
  auto *ctx = static_cast<css_ctx_t *>(ctx_);
  csm_buffer_t in{const_cast<uint8_t *>(p), (int32_t)n};
  for (int k = 0; k < max_pieces; k++) {
    csm_buffer_t *o = nullptr;
    st_ = css_status_t{};
    if (css_process_out_message(ctx, &in, &o, &st_) != 0) return false;
    // The outcome is kept and tested only after css_buffer_done, so the buffer goes back to the
    // chain even when sending failed.
    bool sent = !o || o->len == 0 || send_all(fd, o->data, (size_t)o->len, wait_ms);
    css_status_t ignored{};
    if (o) css_buffer_done(ctx, o, 1, &ignored);
    if (!sent) return false;
    if (st_.status == 0) return true;
  }
  return false;
}

}  // namespace tessaron
