// srvsess.cpp - the request loop of one client session and its handlers.
//
// Statements: the client names a server statement by a 16-bit id (1 to 32767) that this
// session hands out at PREPARE or COMMAND; the id maps to an executor statement. The
// "current statement" is set by STATEMENT_ID, COMMAND and PREPARE and kept across
// batches, so a batch that names no statement works on the last one named. Values sent
// with VALUES are kept until the next EXECUTE, OPEN or SELECT takes them.
//
// Replies per request: DESCRIBE a description (8); EXECUTE, COMMIT, ROLLBACK, DATABASE,
// CLOSE DATABASE and WANT_DONE a done reply (15); a failure an error reply (13) instead;
// OPEN, CLOSE, RELEASE and BEGIN WORK nothing but the batch's END. Once a request of a
// batch has failed, the later ones of that batch are read and skipped, except those that
// free something (the table's cleanup column).
#include "srvsess.h"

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
  msg_done = 15,
  msg_exit = 56,
  msg_tx_check = 84,
  msg_capabilities = 126,
};

constexpr size_t max_name = 256;       // database and cursor names
constexpr size_t max_env_text = 8192;  // one environment name or value
constexpr int max_env_pairs = 1024;
constexpr int max_values = 4096;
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
  };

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

bool SqliSession::on_describe(SrvIn &, bool run) {
  if (!run) return true;
  Stmt *s = current();
  if (!s) return error(-410, 0, "statement not prepared"), true;
  out_->u16(msg_description);
  out_->i16((int16_t)wire_kind(s->kind));
  out_->i16((int16_t)cur_);
  out_->i32(0);
  out_->i16(0);  // row size
  out_->i16(0);  // columns
  out_->u16(0);  // name block
  return true;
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

bool SqliSession::on_select(SrvIn &, bool run) {
  if (run) error(-1260, 0, "select not served");
  return true;
}

bool SqliSession::on_open(SrvIn &, bool run) {
  if (run) error(-1260, 0, "cursors not served");
  return true;
}

bool SqliSession::on_fetch(SrvIn &in, bool run) {
  int16_t size;
  if (!in.i16(size)) return false;
  if (run) error(-400, 0, "cursor not open");
  return true;
}

bool SqliSession::on_close(SrvIn &, bool) { return true; }

bool SqliSession::on_release(SrvIn &, bool) {
  auto it = stmts_.find(cur_);
  if (it != stmts_.end()) {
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
