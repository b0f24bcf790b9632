// srvio.cpp - bounded stream reads and batched reply writes on a client socket.
#include "srvio.h"

#include "srvbrk.h"

#include "net/netcom.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace tessaron {

namespace {
constexpr size_t read_chunk = 8192;
constexpr int write_wait_ms = 30000;
constexpr int stop_slice_ms = 200;
}  // namespace

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void SrvIn::fix_deadline() {
  if (wait_ms_ >= 0 && !deadline_set_) {
    deadline_ = now_ms() + wait_ms_;
    deadline_set_ = true;
  }
}

// Read what the socket has into the buffer, waiting up to the deadline for the first byte.
bool SrvIn::fill() {
  if (end_ != IoEnd::none) return false;
  if (fd_ < 0) {
    end_ = IoEnd::eof;
    return false;
  }
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > read_chunk) {
    buf_.erase(buf_.begin(), buf_.begin() + (ptrdiff_t)pos_);
    pos_ = 0;
  }
  int64_t until = deadline_set_ ? deadline_ : (wait_ms_ >= 0 ? now_ms() + wait_ms_ : -1);
  for (;;) {
    if (stop_ && *stop_) {
      end_ = IoEnd::stopped;
      return false;
    }
    int ms = -1;
    if (until >= 0) {
      int64_t left = until - now_ms();
      if (left <= 0) {
        end_ = IoEnd::timeout;
        return false;
      }
      ms = (int)std::min<int64_t>(left, 1 << 30);
    }
    if (link_) {
      // The link is read before any wait: it may hold bytes it took earlier.
      size_t had = buf_.size();
      int got = link_->read(fd_, buf_);
      if (got == 1 && buf_.size() > had) {
        // The client speaks again: a break it sent before is void (srvbrk.h); its urgent
        // byte comes beside the layer's stream, on the socket itself.
        Tsr_break_idle(fd_);
        return true;
      }
      if (got == 1) continue;
      if (got == 0 || got == -1) {
        end_ = got == 0 ? IoEnd::eof : IoEnd::reset;
        return false;
      }
    }
    size_t old = buf_.size();
    buf_.resize(old + read_chunk);
    // The client's next request usually follows at once: it is taken without sleeping
    // for it (net_spin_recv), and waited for only when it does not come.
    ssize_t n = link_ ? -1 : net_spin_recv(fd_, buf_.data() + old, read_chunk, 0);
    if (link_ || (n < 0 && errno == EAGAIN)) {
      buf_.resize(old);
      // A stop flag set just before the wait is seen within a slice.
      if (stop_ && (ms < 0 || ms > stop_slice_ms)) ms = stop_slice_ms;
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        end_ = IoEnd::reset;
        return false;
      }
      if (r == 0 || link_) continue;  // the loop head sees the deadline passed, or reads
      buf_.resize(old + read_chunk);
      n = recv(fd_, buf_.data() + old, read_chunk, 0);
    }
    if (n < 0) {
      buf_.resize(old);
      if (errno == EINTR || errno == EAGAIN) continue;
      end_ = IoEnd::reset;
      return false;
    }
    buf_.resize(old + (size_t)n);
    // The client speaks again: a break it sent before is void (srvbrk.h).
    if (n > 0) Tsr_break_idle(fd_);
    if (n == 0) {
      end_ = IoEnd::eof;
      return false;
    }
    return true;
  }
}

bool SrvIn::need(size_t n) {
  while (buf_.size() - pos_ < n)
    if (!fill()) return false;
  return true;
}

bool SrvIn::more() { return buf_.size() > pos_ || fill(); }

bool SrvIn::u16(uint16_t &v) {
  if (!need(2)) return false;
  v = (uint16_t)(buf_[pos_] << 8 | buf_[pos_ + 1]);
  pos_ += 2;
  return true;
}

bool SrvIn::i16(int16_t &v) {
  uint16_t u;
  if (!u16(u)) return false;
  v = (int16_t)u;
  return true;
}

bool SrvIn::i32(int32_t &v) {
  if (!need(4)) return false;
  v = (int32_t)((uint32_t)buf_[pos_] << 24 | (uint32_t)buf_[pos_ + 1] << 16 |
                (uint32_t)buf_[pos_ + 2] << 8 | buf_[pos_ + 3]);
  pos_ += 4;
  return true;
}

bool SrvIn::bytes(uint8_t *out, size_t n) {
  if (!need(n)) return false;
  std::copy_n(buf_.begin() + (ptrdiff_t)pos_, n, out);
  pos_ += n;
  return true;
}

bool SrvIn::skip(size_t n) {
  // Skip in pieces, so that a large count never makes the buffer hold it all.
  while (n > 0) {
    if (!need(1)) return false;
    size_t k = std::min(n, buf_.size() - pos_);
    pos_ += k;
    n -= k;
  }
  return true;
}

bool SrvIn::padded(std::string &out, size_t n) {
  if (!need(n + (n & 1))) return false;
  out.assign((const char *)buf_.data() + pos_, n);
  pos_ += n + (n & 1);
  return true;
}

bool SrvIn::text(std::string &out, size_t max) {
  uint16_t n;
  if (!u16(n)) return false;
  if (n > max) {
    end_ = IoEnd::bounds;
    return false;
  }
  return padded(out, n);
}

void SrvOut::u16(uint16_t v) {
  buf_.push_back((uint8_t)(v >> 8));
  buf_.push_back((uint8_t)v);
}

void SrvOut::i32(int32_t v) {
  uint32_t u = (uint32_t)v;
  for (int s = 24; s >= 0; s -= 8) buf_.push_back((uint8_t)(u >> s));
}

void SrvOut::raw(const void *p, size_t n) {
  const uint8_t *b = (const uint8_t *)p;
  buf_.insert(buf_.end(), b, b + n);
}

void SrvOut::text(std::string_view s) {
  if (s.size() > 65535) s = s.substr(0, 65535);
  u16((uint16_t)s.size());
  raw(s.data(), s.size());
  if (s.size() & 1) buf_.push_back(0);
}

bool send_all(int fd, const void *p, size_t n, int wait_ms) {
  const uint8_t *b = (const uint8_t *)p;
  int64_t until = now_ms() + wait_ms;
  while (n > 0) {
    ssize_t k = send(fd, b, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      b += k;
      n -= (size_t)k;
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int64_t left = until - now_ms();
    if (left <= 0) return false;
    pollfd pf{fd, POLLOUT, 0};
    if (poll(&pf, 1, (int)left) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool SrvOut::flush() {
  bool ok = fd_ < 0 || buf_.empty() ||
            (link_ ? link_->send(fd_, buf_.data(), buf_.size(), write_wait_ms)
                   : send_all(fd_, buf_.data(), buf_.size(), write_wait_ms));
  buf_.clear();
  return ok;
}

}  // namespace tessaron
