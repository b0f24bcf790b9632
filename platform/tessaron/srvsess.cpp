// srvsess.cpp - the request loop of one client session and its handlers.
//
// Statements: the client names a server statement by a 16-bit id (1 to 32767) that this
// session hands out at PREPARE or COMMAND; the id maps to an executor statement. The
// "current statement" is set by STATEMENT_ID, COMMAND and PREPARE and kept across
// batches, so a batch that names no statement works on the last one named. Values sent
// with VALUES are kept until the next EXECUTE, OPEN or SELECT takes them.
//
// Replies per request: DESCRIBE a description (8); EXECUTE, COMMIT, ROLLBACK, DATABASE,
// CLOSE DATABASE and WANT_DONE a done reply (15); SELECT its row (14) and a done reply;
// FETCH the rows that fit the client's buffer and, once the cursor has no more, a done
// reply; a failure an error reply (13) instead; OPEN, CLOSE, RELEASE and BEGIN WORK
// nothing but the batch's END. Once a request of a batch has failed, the later ones of
// that batch are read and skipped, except those that free something (the table's
// cleanup column).
//
// Rows travel in the fixed form of their description: INTEGER 4 bytes (NULL 0x80000000),
// FLOAT 8 bytes IEEE big-endian (NULL all 0xff), VARCHAR(n) a length byte and n bytes
// (NULL length 1 and a 0), CHAR(n) n bytes blank-padded (NULL a first byte 0).
#include "srvsess.h"

#include "srvfp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "executor.h"

namespace tessaron {

namespace {

// Message codes of replies.
enum : uint16_t {
  msg_description = 8,
  msg_end = 12,
  msg_error = 13,
  msg_tuple = 14,
  msg_done = 15,
  msg_exit = 56,
  msg_tx_check = 84,
  msg_capabilities = 126,
};

constexpr size_t max_name = 256;       // database and cursor names
constexpr size_t max_env_text = 8192;  // one environment name or value
constexpr int max_env_pairs = 1024;
constexpr int max_values = 4096;
constexpr size_t max_values_bytes = 8 << 20;  // the data of one value list
constexpr int max_stmt_id = 32767;
constexpr size_t max_error_text = 255;

// The statement kinds the client is told in a description.
int wire_kind(Kind k) {
  switch (k) {
    case Kind::select: return 2;
    case Kind::insert: return 6;
    case Kind::del: return 32;
    case Kind::update: return 33;
    case Kind::database: return 1;
    case Kind::close_database: return 31;
    case Kind::commit: return 35;
    case Kind::rollback: return 36;
    case Kind::begin: return 70;
    case Kind::set_isolation: return 71;
    case Kind::set_lock_mode: return 72;
    case Kind::set_explain: return 73;
    case Kind::lock_table: return 74;
    case Kind::unlock_table: return 75;
    case Kind::update_statistics: return 76;
  }
  return 77;
}

}  // namespace

class SqliSession;
namespace {
using Handler = bool (SqliSession::*)(SrvIn &, bool run);

struct Request {
  uint16_t code;
  const char *name;
  Handler handler;
  bool cleanup;
};

// SQL type codes of descriptions and rows.
enum : int { sql_char = 0, sql_smallint = 1, sql_integer = 2, sql_float = 3, sql_varchar = 13 };

constexpr int max_varchar = 255;
constexpr int max_rowsize = 32767;

// A column of a description: its type and length on the wire and its place in a row.
struct WireColumn {
  std::string name;
  int type = sql_varchar;
  int len = max_varchar;
  int start = 0;  // offset in the row
  int width = 0;  // bytes the value takes in the row
};

// The wire column for a declared type: integers as INTEGER, floating types as FLOAT,
// VARCHAR(n) up to 255 as VARCHAR(n), longer character types as CHAR(n); an expression
// (no declared type) as INTEGER when it is a count, else as VARCHAR(255), which the
// client converts to its host variable's type.
WireColumn wire_column(const Session::Column &c) {
  WireColumn w;
  w.name = c.name;
  std::string d;
  for (char ch : c.decl) d += (char)std::toupper((unsigned char)ch);
  auto lower_name = [&] {
    std::string n;
    for (char ch : c.name) n += (char)std::tolower((unsigned char)ch);
    return n;
  };
  if (d.find("INT") != std::string::npos || (d.empty() && lower_name().rfind("count(", 0) == 0)) {
    w.type = sql_integer;
    w.len = 4;
  } else if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
             d.find("DOUB") != std::string::npos) {
    w.type = sql_float;
    w.len = 8;
  } else if (d.find("CHAR") != std::string::npos && d.find('(') != std::string::npos) {
    long n = std::strtol(d.c_str() + d.find('(') + 1, nullptr, 10);
    if (n < 1) n = 1;
    if (n > max_rowsize - 1) n = max_rowsize - 1;
    w.type = n <= max_varchar ? sql_varchar : sql_char;
    w.len = (int)n;
  }
  w.width = w.type == sql_varchar ? (w.len & 0xff) + 1 : w.len;
  return w;
}

// A value as text, for the character columns.
std::string as_text(const Value &v) {
  switch (v.type) {
    case Value::integer: return std::to_string(v.i);
    case Value::real: {
      char b[40];
      std::snprintf(b, sizeof b, "%.17g", v.d);
      return b;
    }
    default: return v.s;
  }
}

// Store V in its column's row form at P (the column's width); 0 or an error code.
int put_value(const WireColumn &c, const Value &v, uint8_t *p) {
  bool null = v.type == Value::null;
  switch (c.type) {
    case sql_integer: {
      int64_t x = 0;
      if (!null) {
        if (v.type == Value::integer) {
          x = v.i;
        } else if (v.type == Value::real) {
          x = (int64_t)v.d;
        } else {
          char *end;
          errno = 0;
          x = std::strtoll(v.s.c_str(), &end, 10);
          if (errno || *end || v.s.empty()) return -1213;
        }
        if (x <= INT32_MIN || x > INT32_MAX) return -1215;
      }
      uint32_t u = null ? 0x80000000u : (uint32_t)(int32_t)x;
      for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(u >> (24 - 8 * i));
      return 0;
    }
    case sql_float: {
      if (null) {
        std::memset(p, 0xff, 8);
        return 0;
      }
      double d = v.type == Value::real ? v.d : v.type == Value::integer ? (double)v.i : 0;
      if (v.type == Value::text || v.type == Value::blob) {
        char *end;
        d = std::strtod(v.s.c_str(), &end);
        if (*end || v.s.empty()) return -1213;
      }
      uint64_t u;
      std::memcpy(&u, &d, sizeof u);
      for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(u >> (56 - 8 * i));
      return 0;
    }
    case sql_varchar: {
      if (null) {
        p[0] = 1;
        p[1] = 0;
        return 0;
      }
      std::string s = as_text(v);
      if ((int)s.size() > c.len) return -1260;
      p[0] = (uint8_t)s.size();
      std::memcpy(p + 1, s.data(), s.size());
      return 0;
    }
    default: {  // CHAR
      if (null) {
        std::memset(p, 0, (size_t)c.width);
        return 0;
      }
      std::string s = as_text(v);
      if ((int)s.size() > c.len) return -1260;
      std::memset(p, ' ', (size_t)c.width);
      std::memcpy(p, s.data(), s.size());
      return 0;
    }
  }
}

}  // namespace

class SqliSession {
 public:
  SqliSession() = default;
  ~SqliSession() { finish(); }

  SessionEnd run(SrvIn &in, SrvOut &out, const SessionSettings &set);
  int open_ref(std::string_view ref, bool exclusive, Outcome &o);

#define TSR_REQUEST(code, name, handler, cleanup) bool handler(SrvIn &in, bool run);
#include "sqlireq.def"
#undef TSR_REQUEST

 private:
  struct Stmt {
    int exec = 0;  // executor statement id
    Kind kind = Kind::select;
    bool described = false;
    std::vector<WireColumn> cols;  // a select's columns
    int rowsize = 0;
    int cursor = 0;       // executor cursor id while the cursor is open
    int32_t fetched = 0;  // rows the open cursor has sent
    bool at_end = false;  // the open cursor has sent its done reply
  };

  bool describe(Stmt &s, Outcome &o);
  bool tuple(const Stmt &s, const Row &row);
  void close_cursor(Stmt &s);
  void error(int sqlcode, int isam, std::string_view text);
  void error(const Outcome &o) { error(o.sqlcode, o.isam, o.errm); }
  void done(int64_t rows, int64_t serial);
  bool protocol(SrvIn &in);
  Stmt *current();
  int new_id();
  void drop_statements();
  bool read_values(SrvIn &in, Row &row, int &bad);
  void finish();

  SrvOut null_out_{-1};
  SrvOut *out_ = &null_out_;  // the replies of the batch being served
  Session ex_;
  std::map<int, Stmt> stmts_;
  int cur_ = 0;        // the current statement's id, 0 none
  int next_id_ = 1;
  Row values_;
  bool failed_ = false;  // a request of this batch failed
  bool ended_ = false;   // EXIT was answered
  bool hold_ = false;    // HOLD came before the next OPEN
  bool proto_ = false;   // the stream can no longer be read in step
};

namespace {

const Request requests[] = {
#define TSR_REQUEST(code, name, handler, cleanup) {code, #name, &SqliSession::handler, cleanup != 0},
#include "sqlireq.def"
#undef TSR_REQUEST
};

const Request *find_request(uint16_t code) {
  for (const Request &r : requests)
    if (r.code == code) return &r;
  return nullptr;
}

}  // namespace

void SqliSession::finish() {
  if (ex_.in_transaction()) {
    Outcome o;
    ex_.rollback(o);
  }
  drop_statements();
}

void SqliSession::error(int sqlcode, int isam, std::string_view text) {
  // An error reply with code 0 would be read as a SQLSTATE reply: never send one.
  if (sqlcode >= 0) sqlcode = -408;
  out_->u16(msg_error);
  out_->i16((int16_t)(sqlcode < -32768 ? -32768 : sqlcode));
  out_->i16((int16_t)(isam < -32768 ? -32768 : isam > 32767 ? 32767 : isam));
  out_->i16(0);
  out_->text(text.substr(0, max_error_text));
  failed_ = true;
}

void SqliSession::done(int64_t rows, int64_t serial) {
  out_->u16(msg_done);
  out_->i16(0);
  out_->i32((int32_t)rows);
  out_->i32(0);
  out_->i32((int32_t)serial);
}

// A message the server cannot read in step: say so and end the session.
bool SqliSession::protocol(SrvIn &in) {
  if (in.end() == IoEnd::none || in.end() == IoEnd::bounds) {
    error(-408, 0, "protocol error");
    out_->u16(msg_end);
  }
  proto_ = true;
  return false;
}

SqliSession::Stmt *SqliSession::current() {
  auto it = stmts_.find(cur_);
  return it == stmts_.end() ? nullptr : &it->second;
}

// The next free statement id, or 0 when all are taken.
int SqliSession::new_id() {
  if ((int)stmts_.size() >= max_stmt_id) return 0;
  while (stmts_.count(next_id_)) next_id_ = next_id_ % max_stmt_id + 1;
  int id = next_id_;
  next_id_ = next_id_ % max_stmt_id + 1;
  return id;
}

void SqliSession::drop_statements() {
  for (auto &[id, s] : stmts_) ex_.release(s.exec);
  stmts_.clear();
  cur_ = 0;
  values_.clear();
}

SessionEnd SqliSession::run(SrvIn &in, SrvOut &out, const SessionSettings &set) {
  out_ = &out;
  in.set_stop(set.stop);
  for (;;) {
    in.set_wait(set.idle_ms);
    uint16_t code;
    if (!in.u16(code)) break;
    const Request *r = find_request(code);
    if (!r) {
      error(-408, 0, "unknown request " + std::to_string(code));
      out_->u16(msg_end);
      out_->flush();
      return SessionEnd::protocol;
    }
    bool ok = (this->*r->handler)(in, !failed_ || r->cleanup);
    if (ended_) return out_->flush() ? SessionEnd::exit : SessionEnd::send;
    if (!ok) {
      if (!proto_ && in.end() == IoEnd::bounds) protocol(in);
      if (proto_) {
        out_->flush();
        return SessionEnd::protocol;
      }
      break;
    }
    if (code == msg_end && !out_->flush()) return SessionEnd::send;
  }
  switch (in.end()) {
    case IoEnd::eof: return SessionEnd::eof;
    case IoEnd::timeout: return SessionEnd::idle;
    case IoEnd::stopped: return SessionEnd::stopped;
    case IoEnd::bounds: return SessionEnd::protocol;
    default: return SessionEnd::reset;
  }
}

// ---- handlers -----------------------------------------------------------------------

bool SqliSession::on_end(SrvIn &, bool) {
  out_->u16(msg_end);
  failed_ = false;
  return true;
}

bool SqliSession::on_capabilities(SrvIn &in, bool) {
  int16_t n;
  if (!in.i16(n)) return false;
  if (n < 0 || n > 256) return protocol(in);
  if (!in.skip((size_t)n + (n & 1))) return false;
  out_->u16(msg_capabilities);
  out_->i16((int16_t)sizeof server_capabilities);
  out_->raw(server_capabilities, sizeof server_capabilities);
  return true;
}

// The information request; the server serves its environment kind (6): int16 total,
// int16 longest name, int16 longest value, pairs of texts, ended by two empty texts. The
// total is not trusted: the pairs are read by their own counts.
bool SqliSession::on_info(SrvIn &in, bool) {
  int16_t kind;
  if (!in.i16(kind)) return false;
  if (kind != 6) return protocol(in);
  int16_t total, maxname, maxvalue;
  if (!in.i16(total) || !in.i16(maxname) || !in.i16(maxvalue)) return false;
  for (int pairs = 0;; ++pairs) {
    std::string name, value;
    if (!in.text(name, max_env_text) || !in.text(value, max_env_text)) return false;
    if (name.empty() && value.empty()) break;
    if (pairs >= max_env_pairs) return protocol(in);
  }
  return true;
}

bool SqliSession::on_exit(SrvIn &, bool) {
  finish();
  out_->i16((int16_t)msg_exit);
  ended_ = true;
  return true;
}

bool SqliSession::on_tx_check(SrvIn &, bool) {
  out_->u16(msg_tx_check);
  out_->i16(ex_.in_transaction() ? 1 : 0);
  return true;
}

bool SqliSession::on_database(SrvIn &in, bool run) {
  std::string name;
  int16_t exclusive;
  if (!in.text(name, max_name) || !in.i16(exclusive)) return false;
  if (!run) return true;
  Outcome o;
  if (open_ref(name, exclusive != 0, o)) return error(o), true;
  done(0, 0);
  return true;
}

// DATABASE [//server/]name.
int SqliSession::open_ref(std::string_view ref, bool exclusive, Outcome &o) {
  std::string_view n(ref), server;
  if (n.substr(0, 2) == "//") {
    size_t slash = n.find('/', 2);
    if (slash == std::string_view::npos || slash == 2) return o.fail(-354, 0, std::string(ref));
    server = n.substr(2, slash - 2);
    n = n.substr(slash + 1);
  }
  drop_statements();
  return ex_.open_database(server, n, exclusive, o);
}

bool SqliSession::on_close_database(SrvIn &, bool run) {
  if (!run) return true;
  drop_statements();
  Outcome o;
  if (ex_.close_database(o)) return error(o), true;
  done(0, 0);
  return true;
}

bool SqliSession::on_begin(SrvIn &, bool run) {
  if (!run) return true;
  Outcome o;
  if (ex_.begin(o)) error(o);
  return true;
}

bool SqliSession::on_commit(SrvIn &, bool run) {
  if (!run) return true;
  Outcome o;
  if (ex_.commit(o)) return error(o), true;
  done(0, 0);
  return true;
}

bool SqliSession::on_rollback(SrvIn &in, bool run) {
  int16_t zero;
  if (!in.i16(zero)) return false;
  if (!run) return true;
  Outcome o;
  if (ex_.rollback(o)) return error(o), true;
  done(0, 0);
  return true;
}

// COMMAND and PREPARE: int16 count of '?' marks, the statement text.
bool SqliSession::on_prepare(SrvIn &in, bool run) {
  int16_t marks;
  std::string text;
  if (!in.i16(marks) || !in.text(text, max_text)) return false;
  if (!run) return true;
  int id = new_id();
  if (!id) return error(-404, 0, "too many statements"), true;
  Outcome o;
  int exec = ex_.prepare(text, o);
  if (!exec) return error(o), true;
  Stmt s;
  s.exec = exec;
  ex_.kind(exec, s.kind);
  stmts_[id] = s;
  cur_ = id;
  return true;
}

bool SqliSession::on_command(SrvIn &in, bool run) { return on_prepare(in, run); }

bool SqliSession::on_statement_id(SrvIn &in, bool) {
  int16_t id;
  if (!in.i16(id)) return false;
  cur_ = id;
  return true;
}

bool SqliSession::on_cursor_name(SrvIn &in, bool) {
  std::string name;
  return in.text(name, max_name);
}

// The columns of a select, once per prepared statement.
bool SqliSession::describe(Stmt &s, Outcome &o) {
  if (s.described) return true;
  s.cols.clear();
  s.rowsize = 0;
  std::vector<Session::Column> cols;
  if (s.kind == Kind::select && ex_.columns(s.exec, cols)) {
    for (const Session::Column &c : cols) {
      WireColumn w = wire_column(c);
      w.start = s.rowsize;
      s.rowsize += w.width;
      if (s.rowsize > max_rowsize) return o.fail(-1260, 0, "row too long"), false;
      s.cols.push_back(std::move(w));
    }
  }
  s.described = true;
  return true;
}

bool SqliSession::on_describe(SrvIn &, bool run) {
  if (!run) return true;
  Stmt *s = current();
  if (!s) return error(-410, 0, "statement not prepared"), true;
  Outcome o;
  if (!describe(*s, o)) return error(o), true;
  std::string names;
  for (const WireColumn &w : s->cols) names += w.name.substr(0, 128) + '\0';
  if (names.size() > 32767) return error(-1260, 0, "column names too long"), true;
  out_->u16(msg_description);
  out_->i16((int16_t)wire_kind(s->kind));
  out_->i16((int16_t)cur_);
  out_->i32(0);
  out_->i16((int16_t)s->rowsize);
  out_->i16((int16_t)s->cols.size());
  out_->u16((uint16_t)names.size());
  size_t off = 0;
  for (const WireColumn &w : s->cols) {
    out_->u16((uint16_t)off);
    out_->i16((int16_t)w.start);
    out_->i16((int16_t)w.type);
    out_->i16((int16_t)w.len);
    off += std::min<size_t>(w.name.size(), 128) + 1;
  }
  out_->raw(names.data(), names.size());
  if (names.size() & 1) out_->raw("", 1);
  return true;
}

// One row as a tuple reply; false (with the error replied) when a value has no row form.
bool SqliSession::tuple(const Stmt &s, const Row &row) {
  std::vector<uint8_t> b((size_t)s.rowsize, 0);
  for (size_t k = 0; k < s.cols.size(); ++k) {
    static const Value null_value;
    int rc = put_value(s.cols[k], k < row.size() ? row[k] : null_value, b.data() + s.cols[k].start);
    if (rc) return error(rc, 0, s.cols[k].name), false;
  }
  out_->u16(msg_tuple);
  out_->i16(0);
  out_->i16((int16_t)s.rowsize);
  out_->raw(b.data(), b.size());
  if (b.size() & 1) out_->raw("", 1);
  return true;
}

void SqliSession::close_cursor(Stmt &s) {
  if (s.cursor) ex_.close_cursor(s.cursor);
  s.cursor = 0;
  s.fetched = 0;
  s.at_end = false;
}

bool SqliSession::on_want_done(SrvIn &, bool run) {
  if (run) done(0, 0);
  return true;
}

// A value list into ROW; BAD gets the error of a value the server reads but
// cannot take. False when the value cannot be read in step.
bool SqliSession::read_values(SrvIn &in, Row &row, int &bad) {
  int16_t n;
  if (!in.i16(n)) return false;
  if (n < 0 || n > max_values) return protocol(in);
  row.clear();
  size_t total = 0;
  for (int k = 0; k < n; ++k) {
    int16_t type, ind, word;
    if (!in.i16(type) || !in.i16(ind) || !in.i16(word)) return false;
    Value v;
    if (ind < 0) {
      row.push_back(v);
      continue;
    }
    uint8_t b[10];
    switch (type & 0xff) {
      case 0: case 13: case 15: case 16: {  // CHAR, VARCHAR, NCHAR, NVARCHAR
        if (!in.text(v.s, max_text)) return false;
        v.type = Value::text;
        break;
      }
      case 1: {  // SMALLINT
        int16_t x;
        if (!in.i16(x)) return false;
        v = Value::of_int(x);
        break;
      }
      case 2: case 6: case 7: {  // INTEGER, SERIAL, DATE
        int32_t x;
        if (!in.i32(x)) return false;
        v = Value::of_int(x);
        break;
      }
      case 3: case 52: case 53: {  // FLOAT (IEEE, big-endian), BIGINT, BIGSERIAL
        if (!in.bytes(b, 8)) return false;
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i) u = u << 8 | b[i];
        if ((type & 0xff) == 3) {
          double d;
          std::memcpy(&d, &u, sizeof d);
          v = Value::of_real(d);
        } else {
          v = Value::of_int((int64_t)u);
        }
        break;
      }
      case 4: {  // SMALLFLOAT
        if (!in.bytes(b, 4)) return false;
        uint32_t u = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
        float f;
        std::memcpy(&f, &u, sizeof f);
        v = Value::of_real(f);
        break;
      }
      case 5: case 8: case 10: case 14: {  // DECIMAL, MONEY, DATETIME, INTERVAL
        std::string digits;
        if (!in.text(digits, 64)) return false;
        bad = -1260;
        break;
      }
      case 17: case 18:  // INT8, SERIAL8
        if (!in.skip(10)) return false;
        bad = -1260;
        break;
      case 40: case 41: case 43: {  // UDTs, LVARCHAR: int32 count, padded bytes
        int32_t len;
        if (!in.i32(len)) return false;
        if (len < 0 || (size_t)len > max_text) return protocol(in);
        if (!in.padded(v.s, (size_t)len)) return false;
        v.type = (type & 0xff) == 43 ? Value::text : Value::blob;
        break;
      }
      default:  // BYTE, TEXT (data in later messages) and anything else
        return protocol(in);
    }
    total += v.s.size();
    if (total > max_values_bytes) return protocol(in);
    row.push_back(std::move(v));
  }
  return true;
}

bool SqliSession::on_values(SrvIn &in, bool run) {
  Row row;
  int bad = 0;
  if (!read_values(in, row, bad)) return false;
  if (!run) return true;
  if (bad) return error(bad, 0, "value type"), true;
  values_ = std::move(row);
  return true;
}

// Fast-path calls (srvfp.h): the look-up, the call (its values follow as a VALUES
// message, which the call reads itself), and the description a call may carry.
bool SqliSession::on_get_routine(SrvIn &in, bool run) {
  std::string name;
  int16_t flag;
  if (!in.text(name, max_name) || !in.i16(flag)) return false;
  if (!run) return true;
  int32_t h = fp_find(name);
  if (h == 0) return error(-674, 0, name), true;
  if (flag == 1) fp_describe(h, *out_);
  out_->u16(msg_get_routine);
  out_->i32(h);
  return true;
}

// A call's batch is 102, its values, perhaps the description, and the END, which the
// call reads itself: the routine may send file requests, whose answers follow the END
// in the client's stream. The call then ends the batch's replies and sends them.
bool SqliSession::on_fast_path(SrvIn &in, bool run) {
  int32_t handle;
  int16_t nargs, flag;
  uint16_t next;
  if (!in.i32(handle) || !in.i16(nargs) || !in.i16(flag) || !in.u16(next)) return false;
  if (next != 5) return protocol(in);
  Row args;
  int bad = 0;
  if (!read_values(in, args, bad)) return false;
  for (;;) {
    if (!in.u16(next)) return false;
    if (next == msg_end) break;
    if (next != msg_routine_desc) return protocol(in);
    if (!on_routine_desc(in, run)) return false;
  }
  if (run && bad) {
    error(bad, 0, "value type");
  } else if (run) {
    std::string text;
    int rc = fp_call(handle, args, in, *out_, text);
    if (rc == -1) return false;  // the client went away in a file request
    if (rc != 0) error(rc, 0, text);
  }
  on_end(in, true);
  return out_->flush();
}

bool SqliSession::on_routine_desc(SrvIn &in, bool) {
  uint8_t b[15];  // int8 routine id, int32 word 1, the flag byte
  return in.bytes(b, sizeof b);
}

bool SqliSession::on_execute(SrvIn &, bool run) {
  if (!run) return true;
  Stmt *s = current();
  Row in = std::move(values_);
  values_.clear();
  if (!s) return error(-410, 0, "statement not prepared"), true;
  Kind k = s->kind;
  Outcome o;
  if (ex_.execute(s->exec, in, nullptr, o) < 0) return error(o), true;
  // DATABASE and CLOSE DATABASE void every statement, this one too.
  if (k == Kind::database || k == Kind::close_database) {
    stmts_.erase(cur_);
    drop_statements();
  }
  done(o.rows, o.serial);
  return true;
}

// SELECT: the singleton select of the current statement with the values sent: its row
// and a done reply, or only the done reply when there is none.
bool SqliSession::on_select(SrvIn &, bool run) {
  if (!run) return true;
  Stmt *s = current();
  Row in = std::move(values_);
  values_.clear();
  if (!s) return error(-410, 0, "statement not prepared"), true;
  Outcome o;
  if (s->kind != Kind::select) return error(-400, 0, "not a select"), true;
  if (!describe(*s, o)) return error(o), true;
  Row first;
  int rc = ex_.execute(s->exec, in, &first, o);
  if (rc < 0) return error(o), true;
  if (rc == 0 && !tuple(*s, first)) return true;
  done(rc == 0 ? 1 : 0, 0);
  return true;
}

bool SqliSession::on_hold(SrvIn &, bool run) {
  if (run) hold_ = true;
  return true;
}

bool SqliSession::on_open(SrvIn &, bool run) {
  if (!run) return true;
  Stmt *s = current();
  Row in = std::move(values_);
  values_.clear();
  bool hold = hold_;
  hold_ = false;
  if (!s) return error(-410, 0, "statement not prepared"), true;
  if (s->kind != Kind::select) return error(-400, 0, "not a select"), true;
  Outcome o;
  if (!describe(*s, o)) return error(o), true;
  close_cursor(*s);
  int cursor = ex_.open_cursor(s->exec, in, hold, o);
  if (!cursor) return error(o), true;
  s->cursor = cursor;
  return true;
}

// FETCH: as many rows as the client's buffer of SIZE bytes holds (at least one), and the
// done reply once the cursor has no more.
bool SqliSession::on_fetch(SrvIn &in, bool run) {
  int16_t size;
  if (!in.i16(size)) return false;
  if (!run) return true;
  Stmt *s = current();
  if (!s || !s->cursor || !ex_.cursor_open(s->cursor)) return error(-400, 0, "cursor not open"), true;
  if (s->at_end) return done(s->fetched, 0), true;
  int room = (uint16_t)size;
  int want = s->rowsize > 0 ? std::max(1, room / s->rowsize) : 1;
  for (int n = 0; n < want; ++n) {
    Row row;
    Outcome o;
    int rc = ex_.fetch(s->cursor, row, o);
    if (rc == 100) {
      s->at_end = true;
      done(s->fetched, 0);
      break;
    }
    if (rc < 0) return error(o), true;
    if (!tuple(*s, row)) return true;
    ++s->fetched;
  }
  return true;
}

bool SqliSession::on_close(SrvIn &, bool) {
  if (Stmt *s = current()) close_cursor(*s);
  return true;
}

bool SqliSession::on_release(SrvIn &, bool) {
  auto it = stmts_.find(cur_);
  if (it != stmts_.end()) {
    close_cursor(it->second);
    ex_.release(it->second.exec);
    stmts_.erase(it);
  }
  return true;
}

const char *session_end_text(SessionEnd e) {
  switch (e) {
    case SessionEnd::exit: return "the client exited";
    case SessionEnd::eof: return "the client closed the connection";
    case SessionEnd::reset: return "the connection failed";
    case SessionEnd::idle: return "the client was silent past the idle limit";
    case SessionEnd::protocol: return "a request the server cannot read";
    case SessionEnd::stopped: return "the server is stopping";
    case SessionEnd::send: return "the replies could not be sent";
  }
  return "?";
}

SqliServer::SqliServer() : s_(std::make_unique<SqliSession>()) {}
SqliServer::~SqliServer() = default;

int SqliServer::open(std::string_view ref, Outcome &o) { return s_->open_ref(ref, false, o); }

SessionEnd SqliServer::serve(SrvIn &in, SrvOut &out, const SessionSettings &settings) {
  return s_->run(in, out, settings);
}

}  // namespace tessaron
