// sqli_peer.h - a test client of the database server, written from the request formats:
// the connect request in its text and binary bodies behind a binary, text-coded or no
// session header, the capability and environment messages, and the SQLI requests. It
// reads the replies it needs by their forms and keeps nothing of the client library.
//
// Every read waits at most the peer's time-out; a failure shows as ok() false with the
// reason in why().
#ifndef TESTS_PEERS_SQLI_PEER_H
#define TESTS_PEERS_SQLI_PEER_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace sqlipeer {

using Bytes = std::vector<uint8_t>;

// ---- encoding -----------------------------------------------------------------------

inline void put16(Bytes &b, int v) {
  b.push_back((uint8_t)((unsigned)v >> 8));
  b.push_back((uint8_t)v);
}
inline void put32(Bytes &b, int64_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)((uint64_t)v >> s));
}
inline void putraw(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
// A fixed-width field: the text, zero-filled to N bytes.
inline void putfixed(Bytes &b, const std::string &s, size_t n) {
  for (size_t i = 0; i < n; ++i) b.push_back(i < s.size() ? (uint8_t)s[i] : 0);
}
// A counted text of the connect formats: int16 length+1, the bytes, a NUL.
inline void putcounted(Bytes &b, const std::string &s) {
  put16(b, (int)s.size() + 1);
  putraw(b, s);
  b.push_back(0);
}
// A text field of the SQLI messages: uint16 count, the bytes, a pad byte when odd.
inline void puttext(Bytes &b, const std::string &s) {
  put16(b, (int)s.size());
  putraw(b, s);
  if (s.size() & 1) b.push_back(0);
}

// Six-bit text coding: 3 bytes to 4 characters of A-Z a-z 0-9 . _, most significant
// bits first; a last group of 1 or 2 bytes gives 2 or 3 characters.
inline std::string code6(const Bytes &in) {
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    size_t n = std::min<size_t>(3, in.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? in[i + k] : 0);
    for (size_t k = 0; k < n + 1; ++k) out += abc[(v >> (18 - 6 * k)) & 63];
  }
  return out;
}

// What a connect request says.
struct Connect {
  enum Body { text, binary } body = binary;
  enum Header { bin_header, text_header, no_header } header = bin_header;
  bool mux = false;           // bit 7 of the header id: session headers asked for
  std::string user = "qvd_root";
  std::string password;       // empty: none
  std::string server = "tsrsrv";
  std::string database;       // empty: request type 6, else type 2 "-d<db>"
  std::string caller = "sqlpeer";
  std::vector<std::pair<std::string, std::string>> env = {{"CLNT_PAM_CAPABLE", "1"}};
  Bytes extra_item;           // an item put before the end of the binary items
};

// Items 107 and 116: the process, its host, terminal, directory, user and group.
inline void put_process_items(Bytes &b) {
  put16(b, 107);
  put32(b, 0);
  put32(b, getpid());
  put32(b, 0);
  putcounted(b, "localhost");
  putcounted(b, "");
  putcounted(b, "/tmp");
  put16(b, 116);
  put16(b, 8);
  put32(b, getuid());
  put32(b, getgid());
}

inline Bytes binary_body(const Connect &c) {
  Bytes b;
  put16(b, 100);
  put16(b, 101);
  put32(b, 61);
  putcounted(b, "IEEEM");
  put16(b, 108);
  putfixed(b, "zodaver", 12);
  putcounted(b, "9.350");
  putcounted(b, c.caller);
  putcounted(b, "sqli");
  put32(b, 316);
  put32(b, 0);
  put32(b, 0);
  put16(b, 1);
  putcounted(b, c.user);
  if (c.password.empty())
    put16(b, 0);
  else
    putcounted(b, c.password);
  putfixed(b, "on", 8);
  put32(b, 61);
  putfixed(b, "soctcp", 8);
  put32(b, 1);
  put16(b, 104);
  put16(b, c.database.empty() ? 6 : 2);
  put32(b, 0);
  putcounted(b, c.server);
  if (c.database.empty())
    put16(b, 0);
  else
    putcounted(b, c.database);
  for (int i = 0; i < 4; ++i) put16(b, 0);
  if (!c.env.empty()) {
    put16(b, 106);
    put16(b, (int)c.env.size());
    for (auto &[n, v] : c.env) {
      putcounted(b, n);
      putcounted(b, v);
    }
  }
  put_process_items(b);
  b.insert(b.end(), c.extra_item.begin(), c.extra_item.end());
  put16(b, 127);
  return b;
}

inline Bytes text_body(const Connect &c) {
  std::string t = "zodaver " + c.user + " " + (c.password.empty() ? "" : "-p" + c.password) + " 9.350 " +
                  c.caller + " " + (c.database.empty() ? "-p" : "-d" + c.database) + " -fIEEEM";
  for (auto &[n, v] : c.env) t += " " + n + "=" + v;
  t += " :";
  Bytes blk;
  put16(blk, 109);
  put32(blk, 61);
  putfixed(blk, "on", 8);
  put32(blk, 61);
  putfixed(blk, "soctcp", 8);
  put32(blk, 1);
  put32(blk, 316);
  put32(blk, 0);
  put32(blk, 0);
  putfixed(blk, "zodaver", 12);
  putcounted(blk, "sqli");
  put16(blk, c.database.empty() ? 6 : 2);
  put32(blk, 0);
  putcounted(blk, c.server);
  put_process_items(blk);
  put16(blk, 127);
  t += code6(blk);
  Bytes b(t.begin(), t.end());
  b.push_back(0);
  return b;
}

// The whole connect request as it goes on the wire.
inline Bytes connect_request(const Connect &c) {
  Bytes body = c.body == Connect::binary ? binary_body(c) : text_body(c);
  if (c.header == Connect::no_header) return body;
  Bytes h;
  put16(h, (int)body.size() + 6);
  h.push_back(1);
  h.push_back((uint8_t)(61 | (c.mux ? 0x80 : 0)));
  put16(h, 0);
  Bytes out;
  if (c.header == Connect::text_header) {
    std::string t = "sq" + code6(h);
    out.assign(t.begin(), t.end());
  } else {
    out = h;
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// ---- replies ------------------------------------------------------------------------

// The connect response's header and answer item.
struct Answer {
  int type = 0, id = 0, word = 0;
  int status = 0, isam = 0, warn = 0;
  std::string detail;
};

struct Error {
  int sqlcode = 0, isam = 0;
  std::string text;
  int32_t rows = -1;  // an 18 reply: the rows processed before the failure
};

// An input parameter of an input-describe reply (125).
struct Param {
  int type = 0;
  int32_t len = 0;
};

struct Done {
  int warn = 0;
  int32_t rows = 0, errd5 = 0, serial = 0;
};

struct Column {
  int start = 0, type = 0, len = 0;
  std::string name;
};

struct Description {
  int kind = 0, id = 0, rowsize = 0, ncols = 0;
  std::vector<Column> cols;
};

// The replies of one batch, up to and with its END.
struct Replies {
  std::vector<int> codes;
  std::vector<Error> errors;
  std::vector<Done> dones;
  std::vector<Description> descs;
  std::vector<Bytes> tuples;
  std::vector<int> txflags;
  std::vector<int32_t> tuple_ids;      // 25 replies
  std::vector<std::string> names;      // a database list (26)
  std::vector<std::string> lobs;       // BYTE and TEXT streams (39 segments up to n = 0)
  std::vector<std::vector<int>> segments;  // the segment sizes of each stream
  std::vector<Param> params;           // an input description (125)
  Bytes caps;
  bool ok = false;  // the batch ended with END
  int first_error() const { return errors.empty() ? 0 : errors[0].sqlcode; }
};

class Peer {
 public:
  explicit Peer(int timeout_ms = 10000) : timeout_ms_(timeout_ms) {}
  // The wait of every later read and write.
  void set_timeout(int ms) { timeout_ms_ = ms; }
  ~Peer() { close(); }
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  bool dial(const std::string &host, int port) {
    close();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return fail("bad address");
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail("socket");
    if (::connect(fd_, (sockaddr *)&a, sizeof a) != 0) return fail(std::string("connect: ") + strerror(errno));
    return true;
  }
  // Use a connected descriptor (one end of a socket pair).
  void adopt(int fd) {
    close();
    fd_ = fd;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  bool ok() const { return why_.empty(); }
  const std::string &why() const { return why_; }

  bool send(const Bytes &b) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t n = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(std::string("send: ") + strerror(errno));
      off += (size_t)n;
    }
    return true;
  }

  // Read exactly N bytes.
  bool recv(uint8_t *p, size_t n) {
    while (n > 0) {
      pollfd pf{fd_, POLLIN, 0};
      int r = poll(&pf, 1, timeout_ms_);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return fail("time-out");
      ssize_t k = ::recv(fd_, p, n, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k == 0) return fail("eof");
      if (k < 0) return fail(std::string("recv: ") + strerror(errno));
      p += k;
      n -= (size_t)k;
    }
    return true;
  }
  bool get16(int &v) {
    uint8_t b[2];
    if (!recv(b, 2)) return false;
    v = (int16_t)(b[0] << 8 | b[1]);
    return true;
  }
  bool get32(int32_t &v) {
    uint8_t b[4];
    if (!recv(b, 4)) return false;
    v = (int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
    return true;
  }
  bool gettext(std::string &s) {
    int n;
    if (!get16(n)) return false;
    uint16_t u = (uint16_t)n;
    std::vector<uint8_t> b(u + (u & 1));
    if (!recv(b.data(), b.size())) return false;
    s.assign((const char *)b.data(), u);
    return true;
  }
  // True when the server has closed the connection (EOF or reset) within the time-out.
  bool closed_by_server() {
    pollfd pf{fd_, POLLIN, 0};
    if (poll(&pf, 1, timeout_ms_) <= 0) return false;
    uint8_t b;
    ssize_t k = ::recv(fd_, &b, 1, 0);
    return k <= 0;
  }

  // Send a connect request and read the response.
  bool connect(const Connect &c, Answer &a) { return send(connect_request(c)) && answer(a); }

  bool answer(Answer &a) {
    uint8_t h[6];
    if (!recv(h, 6)) return false;
    int len = h[0] << 8 | h[1];
    a.type = h[2];
    a.id = h[3];
    a.word = h[4] << 8 | h[5];
    if (len < 6 || len > 2056) return fail("response length");
    Bytes body((size_t)len - 6);
    if (!recv(body.data(), body.size())) return false;
    return read_answer(body, a);
  }

  // Capabilities, then the environment message: each its own batch.
  bool negotiate(Bytes &caps, bool with_env = true) {
    Bytes m = {0x00, 0x7E, 0x00, 0x08, 0xFF, 0xFE, 0x9F, 0xFE, 0x74, 0xAA, 0x52, 0x80, 0x00, 0x0C};
    Replies r;
    if (!send(m) || !replies(r)) return false;
    caps = r.caps;
    if (!with_env) return true;
    std::vector<std::pair<std::string, std::string>> env = {{"DBDATE", "Y4MD-"}, {"DBPATH", "//tsrsrv"}};
    Bytes e;
    int total = 4, maxn = 0, maxv = 0;
    for (auto &[n, v] : env) {
      int rn = (int)(n.size() + 1) / 2 * 2, rv = (int)(v.size() + 1) / 2 * 2;
      total += rn + rv + 4;
      maxn = std::max(maxn, rn);
      maxv = std::max(maxv, rv);
    }
    put16(e, 81);
    put16(e, 6);
    put16(e, total + 2);
    put16(e, maxn);
    put16(e, maxv);
    for (auto &[n, v] : env) {
      puttext(e, n);
      puttext(e, v);
    }
    put16(e, 0);
    put16(e, 0);
    put16(e, 12);
    Replies r2;
    if (!send(e) || !replies(r2)) return false;
    if (!r2.errors.empty()) return fail("environment refused");
    return true;
  }

  // Send a batch (END added) and read its replies.
  bool batch(Bytes b, Replies &r) {
    put16(b, 12);
    return send(b) && replies(r);
  }

  bool replies(Replies &r) {
    r = Replies{};
    in_stream_ = false;
    for (int guard = 0; guard < 100000; ++guard) {
      int code;
      if (!get16(code)) return false;
      r.codes.push_back(code);
      switch (code) {
        case 12: r.ok = true; return true;
        case 10: break;  // the server closed the cursor by itself
        case 13: {
          Error e;
          int second;
          if (!get16(e.sqlcode) || !get16(e.isam) || !get16(second) || !gettext(e.text)) return false;
          r.errors.push_back(e);
          break;
        }
        case 15: {
          Done d;
          if (!get16(d.warn) || !get32(d.rows) || !get32(d.errd5) || !get32(d.serial)) return false;
          r.dones.push_back(d);
          break;
        }
        case 8: {
          Description d;
          int32_t w;
          int m;
          if (!get16(d.kind) || !get16(d.id) || !get32(w) || !get16(d.rowsize) || !get16(d.ncols) || !get16(m))
            return false;
          std::vector<int> offs;
          for (int k = 0; k < d.ncols; ++k) {
            Column col;
            int off;
            if (!get16(off) || !get16(col.start) || !get16(col.type) || !get16(col.len)) return false;
            offs.push_back((uint16_t)off);
            d.cols.push_back(col);
          }
          std::vector<uint8_t> names((uint16_t)m + ((uint16_t)m & 1));
          if (!recv(names.data(), names.size())) return false;
          for (int k = 0; k < d.ncols; ++k)
            if (offs[(size_t)k] < (uint16_t)m)
              d.cols[(size_t)k].name = std::string((const char *)names.data() + offs[(size_t)k]).substr(0, (uint16_t)m);
          r.descs.push_back(d);
          break;
        }
        case 14: {
          int w, size;
          if (!get16(w) || !get16(size)) return false;
          Bytes row((size_t)(uint16_t)size + ((uint16_t)size & 1));
          if (!recv(row.data(), row.size())) return false;
          row.resize((uint16_t)size);
          r.tuples.push_back(row);
          break;
        }
        case 18: {
          Error e;
          int second;
          if (!get32(e.rows) || !get16(e.sqlcode) || !get16(e.isam) || !get16(second) || !gettext(e.text))
            return false;
          r.errors.push_back(e);
          break;
        }
        case 25: {
          int32_t id;
          if (!get32(id)) return false;
          r.tuple_ids.push_back(id);
          break;
        }
        case 26: {
          for (;;) {
            std::string n;
            if (!gettext(n)) return false;
            if (n.empty()) break;
            r.names.push_back(n);
          }
          break;
        }
        case 39: {
          if (!in_stream_) {
            r.lobs.emplace_back();
            r.segments.emplace_back();
            in_stream_ = true;
          }
          int n;
          if (!get16(n) || n < 0) return fail("segment length");
          Bytes seg((size_t)n + (n & 1));
          if (!recv(seg.data(), seg.size())) return false;
          r.lobs.back().append((const char *)seg.data(), (size_t)n);
          r.segments.back().push_back(n);
          if (n == 0) in_stream_ = false;
          break;
        }
        case 125: {
          int n;
          if (!get16(n) || n < 0) return fail("input description");
          for (int k = 0; k < n; ++k) {
            Param p;
            int32_t x;
            int w;
            std::string name;
            if (!get16(p.type) || !get32(x) || !gettext(name) || !gettext(name) || !get16(w) || !get16(w) ||
                !get32(x) || !get32(p.len))
              return false;
            r.params.push_back(p);
          }
          break;
        }
        case 84: {
          int f;
          if (!get16(f)) return false;
          r.txflags.push_back(f);
          break;
        }
        case 126: {
          int n;
          if (!get16(n) || n < 0 || n > 256) return fail("capabilities");
          r.caps.resize((size_t)n + (n & 1));
          if (!recv(r.caps.data(), r.caps.size())) return false;
          r.caps.resize((size_t)n);
          break;
        }
        default: return fail("reply code " + std::to_string(code));
      }
    }
    return fail("endless replies");
  }

  // EXIT: the server answers one int16 and closes.
  bool exit() {
    Bytes b;
    put16(b, 56);
    int v;
    return send(b) && get16(v);
  }

  // Common batches.
  static Bytes database(const std::string &name) {
    Bytes b;
    put16(b, 36);
    puttext(b, name);
    put16(b, 0);
    return b;
  }
  static Bytes code(int c) {
    Bytes b;
    put16(b, c);
    if (c == 20) put16(b, 0);
    return b;
  }
  // PREPARE and DESCRIBE of TEXT.
  static Bytes prepare(const std::string &text) {
    Bytes b;
    put16(b, 2);
    put16(b, 0);
    puttext(b, text);
    put16(b, 22);
    return b;
  }
  static Bytes statement_id(int id) {
    Bytes b;
    put16(b, 4);
    put16(b, id);
    return b;
  }
  static Bytes fetch(int bufsize) {
    Bytes b;
    put16(b, 9);
    put16(b, bufsize);
    return b;
  }
  // A value list of texts and integers ("#123"); "~" is NULL.
  static Bytes values(const std::vector<std::string> &values) {
    Bytes b;
    put16(b, 5);
    put16(b, (int)values.size());
    for (const std::string &v : values) {
      if (v == "~") {
        put16(b, 0);
        put16(b, -1);
        put16(b, 0);
      } else if (!v.empty() && v[0] == '#') {
        put16(b, 2);
        put16(b, 0);
        put16(b, 0x0A00);
        put32(b, std::stol(v.substr(1)));
      } else {
        put16(b, 0);
        put16(b, 0);
        put16(b, 0);
        puttext(b, v);
      }
    }
    return b;
  }
  static Bytes scroll_fetch(int orientation, int32_t position, int bufsize) {
    Bytes b;
    put16(b, 23);
    put16(b, orientation);
    put32(b, position);
    put16(b, bufsize);
    return b;
  }
  // A PUT block of rows of ROWSIZE bytes, each padded to an even size.
  static Bytes put(int rowsize, const std::vector<Bytes> &rows) {
    Bytes b;
    put16(b, 17);
    put16(b, rowsize);
    put16(b, (int)rows.size());
    for (const Bytes &r : rows) {
      b.insert(b.end(), r.begin(), r.end());
      if (r.size() & 1) b.push_back(0);
    }
    return b;
  }
  // The segment stream of one BYTE or TEXT value: segments of at most SEG bytes, then
  // a zero-length one.
  static Bytes stream(const std::string &data, size_t seg = 1024) {
    Bytes b;
    for (size_t off = 0; off < data.size(); off += seg) {
      size_t n = std::min(seg, data.size() - off);
      put16(b, 39);
      put16(b, (int)n);
      b.insert(b.end(), data.begin() + (long)off, data.begin() + (long)(off + n));
      if (n & 1) b.push_back(0);
    }
    put16(b, 39);
    put16(b, 0);
    return b;
  }
  // 41 and the streams of the BYTE and TEXT values of the last value list.
  static Bytes blob_values(const std::vector<std::string> &values) {
    Bytes b;
    put16(b, 41);
    put16(b, (int)values.size());
    for (const std::string &v : values) {
      Bytes s = stream(v);
      b.insert(b.end(), s.begin(), s.end());
    }
    return b;
  }
  // The 56-byte descriptor of a BYTE or TEXT value as a client sends it: zero but for
  // the flags word at byte 38.
  static Bytes descriptor(int flags) {
    Bytes d(56, 0);
    d[38] = (uint8_t)(flags >> 8);
    d[39] = (uint8_t)flags;
    return d;
  }
  // One value of a value list: type word, indicator 0, length word, the data as given.
  static Bytes value(int type, int word, const Bytes &data) {
    Bytes b;
    put16(b, type);
    put16(b, 0);
    put16(b, word);
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
  static Bytes null_value(int type) {
    Bytes b;
    put16(b, type);
    put16(b, -1);
    put16(b, 0);
    return b;
  }
  // A value list of values made by value() and null_value().
  static Bytes value_list(const std::vector<Bytes> &values) {
    Bytes b;
    put16(b, 5);
    put16(b, (int)values.size());
    for (const Bytes &v : values) b.insert(b.end(), v.begin(), v.end());
    return b;
  }
  // The blob request of a descriptor a row carried, after its statement's id.
  static Bytes blob_request(int id, const uint8_t *descriptor) {
    Bytes b = statement_id(id);
    put16(b, 38);
    b.insert(b.end(), descriptor, descriptor + 56);
    return b;
  }
  // A statement run as the static-statement batch does: command, describe, values,
  // execute, release. Values are text or integer ("#123").
  static Bytes statement(const std::string &text, const std::vector<std::string> &values) {
    Bytes b;
    put16(b, 1);
    put16(b, (int)values.size());
    puttext(b, text);
    put16(b, 22);
    if (!values.empty()) {
      Bytes v = Peer::values(values);
      b.insert(b.end(), v.begin(), v.end());
    }
    put16(b, 7);
    put16(b, 11);
    return b;
  }

 private:
  bool fail(const std::string &why) {
    if (why_.empty()) why_ = why;
    return false;
  }

  // The response body: tag 100 or 110, the binary head, the items; the answer item 102.
  bool read_answer(const Bytes &b, Answer &a) {
    size_t p = 0;
    auto need = [&](size_t n) { return p + n <= b.size(); };
    auto g16 = [&](int &v) {
      if (!need(2)) return false;
      v = (int16_t)(b[p] << 8 | b[p + 1]);
      p += 2;
      return true;
    };
    auto counted = [&]() {
      int n;
      if (!g16(n) || n < 0 || !need((size_t)n)) return false;
      p += (size_t)n;
      return true;
    };
    int tag, v;
    if (!g16(tag) || (tag != 100 && tag != 110) || !g16(v) || v != 101) return fail("response head");
    if (!need(4)) return fail("response head");
    p += 4;
    if (!counted() || !g16(v) || v != 108 || !need(12)) return fail("response head");
    p += 12;
    if (!counted() || !counted() || !counted() || !need(12)) return fail("response head");
    p += 12;
    int kind;
    if (!g16(kind) || !counted() || !counted() || !need(24)) return fail("response head");
    p += 24;
    for (;;) {
      int item;
      if (!g16(item)) return fail("response items");
      if (item == 127) return fail("no answer item");
      if (item != 102) {
        int n;
        if (!g16(n) || n < 0 || !need((size_t)n)) return fail("response item");
        p += (size_t)n;
        continue;
      }
      if (!need(6)) return fail("answer item");
      p += 6;
      int count;
      if (!g16(a.status) || !g16(a.isam) || !g16(a.warn) || !g16(count)) return fail("answer item");
      for (int i = 0; i < count; ++i) {
        int val, len;
        if (!g16(val) || !g16(len) || len < 0 || !need((size_t)len)) return fail("answer entry");
        if (i == 0) a.detail.assign((const char *)b.data() + p, (size_t)len);
        p += (size_t)len;
      }
      return true;
    }
  }

  int fd_ = -1;
  bool in_stream_ = false;  // inside a BYTE or TEXT stream of the replies
  int timeout_ms_;
  std::string why_;
};

}  // namespace sqlipeer

#endif
