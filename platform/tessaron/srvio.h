// srvio.h - the server's wire helpers: the only code of the server that reads from or
// writes to a client's socket.
//
// SrvIn reads the client's byte stream with bounds: a message is never taken from a
// packet boundary (the client flushes every 4096 bytes, anywhere in a message), every
// field is read only when its bytes have arrived, and a wait for bytes ends at a deadline
// (the session's idle limit between batches, the connect time-out during the connect
// request). A SrvIn may also be fed from memory (the fuzz target and the tests), where the
// end of the data is the end of the stream.
//
// SrvOut collects the replies of a batch and sends them when the batch ends. Sends never
// raise SIGPIPE (MSG_NOSIGNAL) and wait for a slow reader at most the write time-out.
//
// Wire forms: integers big-endian and unaligned; a text field is a uint16 count, the bytes
// and a pad byte when the count is odd.
#ifndef TESSARON_SRVIO_H
#define TESSARON_SRVIO_H

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

// Why a read stopped short.
enum class IoEnd : uint8_t {
  none,     // no failure yet
  eof,      // the client closed its side
  reset,    // a socket error (reset, ...)
  timeout,  // nothing arrived before the deadline
  bounds,   // a field ran past what the message may hold
  stopped,  // the server is stopping
};

// A layer between a session and its socket (the support modules of srvcsm.h, the secure
// socket of srvssl.h): once set on a SrvIn and a SrvOut, what arrives is read through it
// and what is sent goes out through it.
class SrvLink {
 public:
  virtual ~SrvLink() = default;
  // Reads what the connection has, without waiting, and appends the session's bytes to
  // OUT: 1 something was read (perhaps nothing for the session yet), 0 the end, -2
  // nothing has arrived (wait on the descriptor), -1 refused or failed (the connection
  // is then of no further use).
  virtual int read(int fd, std::vector<uint8_t> &out) = 0;
  // Sends the session's N bytes at P; false on failure.
  virtual bool send(int fd, const uint8_t *p, size_t n, int wait_ms) = 0;
};

class SrvIn {
 public:
  // Over a connected socket.
  explicit SrvIn(int fd) : fd_(fd) {}
  // Over bytes in memory.
  SrvIn(const uint8_t *data, size_t n) : fd_(-1), buf_(data, data + n) {}

  // The deadline for the next waits, in milliseconds from now (negative: none).
  void set_wait(int ms) { wait_ms_ = ms; deadline_set_ = false; }
  // A flag that, once set (by a signal handler), ends every wait.
  void set_stop(const volatile sig_atomic_t *flag) { stop_ = flag; }
  // Make the current wait an absolute deadline: later reads share what is left of it.
  void fix_deadline();

  bool u16(uint16_t &v);
  bool i16(int16_t &v);
  bool i32(int32_t &v);
  bool bytes(uint8_t *out, size_t n);
  bool skip(size_t n);
  // A text field of at most MAX bytes; a longer count is a bounds failure.
  bool text(std::string &out, size_t max);
  // N bytes and their pad byte when N is odd.
  bool padded(std::string &out, size_t n);

  // Wait until at least one byte is buffered (or the stream ended); false at the end.
  bool more();
  IoEnd end() const { return end_; }
  void fail_bounds() { end_ = IoEnd::bounds; }
  // Bytes buffered and not yet read.
  size_t buffered() const { return buf_.size() - pos_; }
  void set_link(SrvLink *l) { link_ = l; }

 private:
  bool need(size_t n);
  bool fill();

  int fd_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  int wait_ms_ = -1;
  bool deadline_set_ = false;
  int64_t deadline_ = 0;  // monotonic milliseconds
  IoEnd end_ = IoEnd::none;
  const volatile sig_atomic_t *stop_ = nullptr;
  SrvLink *link_ = nullptr;
};

class SrvOut {
 public:
  explicit SrvOut(int fd) : fd_(fd) {}
  void u16(uint16_t v);
  void i16(int16_t v) { u16((uint16_t)v); }
  void i32(int32_t v);
  void raw(const void *p, size_t n);
  // A text field; a text longer than 65535 bytes is cut there.
  void text(std::string_view s);
  // Send what was collected; false when the client is gone or does not read.
  bool flush();
  const std::vector<uint8_t> &data() const { return buf_; }
  size_t size() const { return buf_.size(); }
  void clear() { buf_.clear(); }
  // What was collected from AT on is dropped; BYTES go in at AT (replies that waited).
  void truncate(size_t at) { buf_.resize(at < buf_.size() ? at : buf_.size()); }
  void insert(size_t at, const std::vector<uint8_t> &bytes) {
    buf_.insert(buf_.begin() + (ptrdiff_t)(at < buf_.size() ? at : buf_.size()), bytes.begin(), bytes.end());
  }
  void set_link(SrvLink *l) { link_ = l; }

 private:
  int fd_;
  SrvLink *link_ = nullptr;
  std::vector<uint8_t> buf_;
};

// Monotonic clock in milliseconds.
int64_t now_ms();
// Send all of P, waiting for room at most WAIT_MS in all; false on failure.
bool send_all(int fd, const void *p, size_t n, int wait_ms);

}  // namespace tessaron

#endif
