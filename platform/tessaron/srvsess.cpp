// srvsess.cpp - the request loop of one client session, its replies, and the handlers of
// the connection: capabilities, environment, DATABASE, CLOSE DATABASE, the database
// list, transactions, the transaction check and EXIT.
//
// Replies per request: DESCRIBE a description (8); EXECUTE, COMMIT, ROLLBACK, DATABASE,
// CLOSE DATABASE and WANT_DONE a done reply (15); SELECT its row (14) and a done reply;
// FETCH the rows that fit the client's buffer and, once the cursor has no more, a done
// reply; PUT a done reply with the rows inserted, or 18 with the rows inserted before
// the failing one; a failure an error reply (13) instead; OPEN, CLOSE, RELEASE and BEGIN
// WORK nothing but the batch's END. Once a request of a batch has failed, the later ones
// of that batch are read and skipped, except those that free something (the table's
// cleanup column). A write whose outcome waits (srvstate.h) is answered in its place.
#include "srvsess.h"
#include "store.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "executor.h"
#include "srvstate.h"

namespace tessaron {

namespace {

using Handler = bool (SqliSession::*)(SrvIn &, bool run);

struct Request {
  uint16_t code;
  const char *name;
  Handler handler;
  bool cleanup;
  bool behind;
};

const Request requests[] = {
#define TSR_REQUEST(code, name, handler, cleanup, behind) {code, #name, &SqliSession::handler, cleanup != 0, behind != 0},
#include "sqlireq.def"
#undef TSR_REQUEST
};

const Request *find_request(uint16_t code) {
  for (const Request &r : requests)
    if (r.code == code) return &r;
  return nullptr;
}

}  // namespace

SqliSession::SqliSession() {
  // The client's directory is out of the server's reach (often on another machine): the
  // plans of SET EXPLAIN go to the server's data directory, where its administrator
  // finds them.
  if (const char *data = std::getenv("TESSARON_DATA"); data != nullptr && *data != '\0')
    ex_.set_explain_file(std::string(data) + "/sqexplain.out");
  max_lob_ = default_max_lob;
  if (const char *e = std::getenv("TESSARON_MAX_LOB")) {
    char *end;
    unsigned long long v = std::strtoull(e, &end, 10);
    if (end != e && !*end && v > 0) max_lob_ = (size_t)std::min<unsigned long long>(v, 1ull << 31);
  }
}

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

// 18: the rows a request processed before it failed, then the error.
void SqliSession::error_rows(int64_t rows, const Outcome &o) {
  out_->u16(msg_error_rows);
  out_->i32((int32_t)rows);
  int sqlcode = o.sqlcode >= 0 ? -408 : o.sqlcode;
  out_->i16((int16_t)(sqlcode < -32768 ? -32768 : sqlcode));
  out_->i16((int16_t)(o.isam < -32768 ? -32768 : o.isam > 32767 ? 32767 : o.isam));
  out_->i16(0);
  out_->text(std::string_view(o.errm).substr(0, max_error_text));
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
  if (ex_.waiting()) {
    ex_.send_waiting();
    waited_replies();
  }
  if (in.end() == IoEnd::none || in.end() == IoEnd::bounds) {
    error(-408, 0, "protocol error");
    out_->u16(msg_end);
  }
  proto_ = true;
  return false;
}

// Whether statement ID was made behind writes that wait.
bool SqliSession::made_behind(int id) const {
  for (const Made &m : made_)
    if (m.id == id) return true;
  return false;
}

// Whether every statement current before statement ID (made behind writes that wait)
// when it was made, and before that one if it was made behind them too, is gone.
bool SqliSession::gone_before(int id) const {
  size_t at = made_.size();
  for (;;) {
    size_t k = at;
    while (k > 0 && made_[k - 1].id != id) --k;
    if (k == 0) return true;
    const Made &m = made_[k - 1];
    if (stmts_.count(m.cur)) return false;
    id = m.cur;
    at = k - 1;
  }
}

// The replies of the writes whose outcomes came, each in its place. After a failed one
// the batch is as if it had stopped there (srvstate.h).
void SqliSession::waited_replies() {
  if (waiting_.empty()) return;
  std::vector<Outcome> got = ex_.take_waited();
  if (got.empty()) {
    if (!ex_.waiting()) waiting_.clear(), made_.clear();  // dropped with the transaction
    return;
  }
  size_t n = std::min(got.size(), waiting_.size());
  if (n && got[n - 1].sqlcode < 0) {
    const Waiting &w = waiting_[n - 1];
    out_->truncate(w.at);
    for (size_t k = made_.size(); k-- > w.made;) {
      const Made &m = made_[k];
      release(m.id);
      if (cur_ == m.id) cur_ = m.cur;
    }
    next_id_ = w.next_id;
    values_.clear();
    value_lobs_.clear();
    values_bad_ = 0;
  }
  // The last first, so that the places before it stay where they are.
  SrvOut *batch = out_;
  for (size_t k = n; k-- > 0;) {
    SrvOut reply(-1);
    out_ = &reply;
    if (got[k].sqlcode < 0)
      error(got[k]);
    else
      done(got[k].rows, got[k].serial);
    out_ = batch;
    out_->insert(waiting_[k].at, reply.data());
  }
  waiting_.clear();
  made_.clear();
}

SqliSession::Stmt *SqliSession::current() {
  auto it = stmts_.find(cur_);
  return it == stmts_.end() ? nullptr : &it->second;
}

void SqliSession::drop_statements() {
  for (auto &[id, s] : stmts_) ex_.release(s.exec);
  stmts_.clear();
  cur_ = 0;
  values_.clear();
  value_lobs_.clear();
  values_bad_ = 0;
  lobs_.clear();
  lob_bytes_ = 0;
}

// COMMIT and ROLLBACK closed the executor's cursors that are not held; a scroll cursor
// keeps its rows here, so it is closed with them.
void SqliSession::transaction_ended() {
  for (auto &[id, s] : stmts_)
    if (s.cursor && !ex_.cursor_open(s.cursor)) close_cursor(s);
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
      if (ex_.waiting()) {
        ex_.send_waiting();
        waited_replies();
      }
      error(-408, 0, "unknown request " + std::to_string(code));
      out_->u16(msg_end);
      out_->flush();
      return SessionEnd::protocol;
    }
    if (code != req_statement_id && code != req_end && code != req_blob_request && code != req_fetch_blobs)
      drop_left_lobs();
    bool run = !failed_ || r->cleanup, behind = r->behind;
    // RELEASE frees a statement for good and OPEN closes the statement's cursor: behind
    // writes that wait they run only on a statement that was there before them (or, for
    // RELEASE, one made behind them when the statements current before it are gone, so
    // that the RELEASE a failure would leave on one of them frees nothing), and on one
    // made behind them.
    if (code == req_release) behind = behind && (!made_behind(cur_) || gone_before(cur_));
    if (code == req_open || code == req_reopt_open) behind = behind && made_behind(cur_);
    if (run && ex_.waiting() && !behind) {
      // What cannot run behind the writes that wait runs after their outcomes.
      ex_.send_waiting();
      waited_replies();
      run = !failed_ || r->cleanup;
    }
    bool ok = (this->*r->handler)(in, run);
    waited_replies();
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
  // What a batch sets up for a later request of the same batch ends with it: values a
  // failure left untaken, OPEN markers, an array-fetch group.
  values_.clear();
  value_lobs_.clear();
  values_bad_ = 0;
  hold_ = scroll_ = autofree_ = false;
  lob_group_ = 0;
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

// The information request. Kind 1 (two int16 zeros follow) asks for the server
// information: 81, the entries (int16 kind, int16 length, the data: kind 2 the int32
// version and the text, padded to an even length; kind 3 the feature word A), and a
// kind 0; the batch's END follows. Kind 6 is the environment:
// int16 total, int16 longest name, int16 longest value, pairs of texts, ended by two
// empty texts. The total is not trusted: the pairs are read by their own counts. OPTOFC
// among them asks for the open-fetch-close form of cursors (srvcurs.cpp).
bool SqliSession::on_info(SrvIn &in, bool run) {
  int16_t kind;
  if (!in.i16(kind)) return false;
  if (kind == 1) {
    int16_t a, b;
    if (!in.i16(a) || !in.i16(b)) return false;
    std::string_view text(server_info_text);
    out_->u16(msg_info);
    out_->i16(2);
    out_->i16((int16_t)(4 + text.size()));
    out_->i32(server_info_version);
    out_->raw(text.data(), text.size());
    if (text.size() & 1) out_->raw("", 1);
    out_->i16(3);
    out_->i16(4);
    out_->i32(store_one_writer() ? feature_one_writer : 0);
    out_->i16(0);
    return true;
  }
  if (kind != 6) return protocol(in);
  int16_t total, maxname, maxvalue;
  if (!in.i16(total) || !in.i16(maxname) || !in.i16(maxvalue)) return false;
  for (int pairs = 0;; ++pairs) {
    std::string name, value;
    if (!in.text(name, max_env_text) || !in.text(value, max_env_text)) return false;
    if (name.empty() && value.empty()) break;
    if (pairs >= max_env_pairs) return protocol(in);
    // OPTOFC as the client reads it: one digit from 1 to 7.
    if (run && name == "OPTOFC") optofc_ = value.size() == 1 && value[0] >= '1' && value[0] <= '7';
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
  int rc = ex_.commit(o);
  transaction_ended();
  if (rc) return error(o), true;
  done(0, 0);
  return true;
}

bool SqliSession::on_rollback(SrvIn &in, bool run) {
  int16_t zero;
  if (!in.i16(zero)) return false;
  if (!run) return true;
  Outcome o;
  int rc = ex_.rollback(o);
  transaction_ended();
  if (rc) return error(o), true;
  done(0, 0);
  return true;
}

// The databases of the store: 26 with their names (each a text field), an empty name,
// then the END. On SQLite the names are the files "NAME.db" of the data directory whose
// NAME is a valid name; on PostgreSQL the schemas of the database.
bool SqliSession::on_database_list(SrvIn &, bool run) {
  if (!run) return true;
  std::string err;
  std::vector<std::string> names;
  std::unique_ptr<Store> store = make_store(err);
  if (!store || !store->list(names, err)) return error(-908, -1, err), true;
  out_->u16(msg_database_list);
  for (const std::string &n : names) out_->text(n);
  out_->u16(0);
  return true;
}

// BEGIN WORK whose success has no reply of its own: the same as BEGIN WORK here.
bool SqliSession::on_begin_noreply(SrvIn &in, bool run) { return on_begin(in, run); }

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
