// store_pg.cpp - the PostgreSQL store, through libpq.
//
// TESSARON_STORE names one PostgreSQL database; database NAME of the dialect is its
// schema NAME, and a session's connection has search_path set to it. Each session holds
// its own connection and its own transactions. Users of a database hold a shared
// advisory lock keyed by the schema's oid (an exclusive one for DATABASE ... EXCLUSIVE
// and for qvd_dbcreate --replace), released when the connection ends.
//
// Statements are prepared once per connection and text (named "tsrN"), with their
// parameter and column descriptions; values travel as text, except bytea values, which
// travel as bytes. Inside a transaction each statement runs under a savepoint, so a
// failing statement (a duplicate key, a lock time-out) is undone alone and the
// transaction goes on, as on SQLite. A statement costs one round trip: requests go in
// libpq's pipeline mode, and what a statement needs before it (BEGIN, the savepoint, the
// undoing of the previous failure, a changed lock wait) travels in the same batch. So do
// the writes of a transaction whose outcome the caller takes later (start_later): they
// wait for the connection's next exchange and go ahead of its requests, each under its
// own savepoint; a failing one aborts the rest of that pipeline, so nothing behind it runs.
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/spinwait.h"
#include "executor.h"
#include "srvbrk.h"
#include "store.h"

namespace tessaron {
namespace {

// The advisory-lock class of the stand-in's database locks (the second key is the oid).
constexpr int lock_class = 0x54737264;

// Type oids the store converts (pg_type.h).
constexpr Oid oid_bool = 16, oid_bytea = 17, oid_int8 = 20, oid_int2 = 21, oid_int4 = 23, oid_text = 25,
              oid_oid = 26, oid_float4 = 700, oid_float8 = 701, oid_bpchar = 1042, oid_varchar = 1043,
              oid_numeric = 1700;

// ---- the SQLSTATE table ------------------------------------------------------------

// What a failure of the store becomes: KIND (0) takes the statement kind's storage code
// (select -244, insert -271, update -346, delete -240, lock table -289, transactions
// -263). A state of five characters matches itself; one of two, its class.
struct StateCode {
  const char *state;
  int sqlcode;  // 0: the kind's code
  int isam;
  const char *text;
};
constexpr StateCode state_codes[] = {
    {"23505", -239, -100, nullptr},          // unique violation
    {"23502", -391, 0, nullptr},             // not-null violation
    {"55P03", 0, -107, "locked"},            // lock not available (lock_timeout)
    {"40P01", 0, -143, "deadlock"},          // deadlock detected
    {"40001", 0, -143, "deadlock"},          // serialization failure
    {"53100", 0, -131, "disk full"},         // disk full
    {"53200", -406, 0, "out of memory"},     // out of memory
    {"54000", 0, -1, nullptr},               // program limit exceeded
    {"22P02", -1213, 0, nullptr},            // invalid text representation
    {"22003", -1215, 0, nullptr},            // numeric value out of range
    {"22001", 0, -1, nullptr},               // string too long for its column
    {"57014", -213, 0, nullptr},             // query canceled
    {"42P01", -206, -111, nullptr},          // undefined table
    {"42703", -217, 0, nullptr},             // undefined column
    {"42702", -324, 0, nullptr},             // ambiguous column
    {"42601", -201, 0, nullptr},             // syntax error
    {"25006", 0, -EACCES, nullptr},          // read-only transaction
    {"08", -408, 0, "connection lost"},      // connection exception
    {"57P01", -408, 0, "connection lost"},   // admin shutdown
    {"57P02", -408, 0, "connection lost"},   // crash shutdown
    {"57P03", -408, 0, "connection lost"},   // cannot connect now
};

// The first line of a libpq message, without "ERROR:  ".
std::string first_line(const char *msg) {
  std::string m = msg ? msg : "";
  if (m.rfind("ERROR:", 0) == 0 || m.rfind("FATAL:", 0) == 0) m.erase(0, 6);
  while (!m.empty() && m[0] == ' ') m.erase(0, 1);
  size_t nl = m.find('\n');
  if (nl != std::string::npos) m.resize(nl);
  return m;
}

// Map the failed result R (null: the connection failed) of connection C to O.
int map_error(PGconn *c, const PGresult *r, Kind k, Outcome &o) {
  const char *state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  std::string msg = first_line(r ? PQresultErrorMessage(r) : PQerrorMessage(c));
  if (PQstatus(c) == CONNECTION_BAD) return o.fail(-408, 0, "connection lost");
  if (!state) return o.fail(failure_code(k), -1, msg);
  for (const StateCode &s : state_codes) {
    size_t n = std::strlen(s.state);
    if (std::strncmp(state, s.state, n) != 0) continue;
    int code = s.sqlcode ? s.sqlcode : failure_code(k);
    return o.fail(code, s.isam, s.text ? s.text : msg);
  }
  return o.fail(failure_code(k), -1, msg);
}

struct ResultFree {
  void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

bool ok(const Result &r) {
  if (!r) return false;
  ExecStatusType s = PQresultStatus(r.get());
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// The declared type of a column of type TYPE and modifier MOD, as the schema wrote it.
std::string decl_of(Oid type, int mod) {
  switch (type) {
    case oid_int2:
    case oid_int4:
    case oid_int8: return "INTEGER";
    case oid_varchar:
    case oid_bpchar: return mod >= 4 ? "VARCHAR(" + std::to_string(mod - 4) + ")" : "TEXT";
    case oid_text: return "TEXT";
    case oid_bytea: return "BLOB";
    case oid_float4:
    case oid_float8: return "REAL";
    default: return "";
  }
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field of a text-format result as a value of its column's type.
void read_value(const PGresult *r, int row, int col, Value &v) {
  v.s.clear();
  if (PQgetisnull(r, row, col)) {
    v.type = Value::null;
    return;
  }
  const char *t = PQgetvalue(r, row, col);
  size_t n = (size_t)PQgetlength(r, row, col);
  switch (PQftype(r, col)) {
    case oid_int2:
    case oid_int4:
    case oid_int8:
    case oid_oid:
      v.type = Value::integer;
      v.i = std::strtoll(t, nullptr, 10);
      return;
    case oid_bool:
      v.type = Value::integer;
      v.i = t[0] == 't';
      return;
    case oid_float4:
    case oid_float8:
      v.type = Value::real;
      v.d = std::strtod(t, nullptr);
      return;
    case oid_numeric:
      // A whole number within 64 bits is an integer, as SQLite keeps sums; else a real.
      if (!std::strpbrk(t, ".eEN")) {
        errno = 0;
        long long i = std::strtoll(t, nullptr, 10);
        if (errno == 0) {
          v.type = Value::integer;
          v.i = i;
          return;
        }
      }
      v.type = Value::real;
      v.d = std::strtod(t, nullptr);
      return;
    case oid_bytea:
      v.type = Value::blob;
      if (n >= 2 && t[0] == '\\' && t[1] == 'x') {
        v.s.reserve((n - 2) / 2);
        for (size_t i = 2; i + 1 < n; i += 2) v.s += (char)(hex(t[i]) << 4 | hex(t[i + 1]));
      } else {
        size_t len = 0;
        unsigned char *b = PQunescapeBytea((const unsigned char *)t, &len);
        if (b) v.s.assign((const char *)b, len);
        PQfreemem(b);
      }
      return;
    default:
      v.type = Value::text;
      v.s.assign(t, n);
      return;
  }
}

// A statement prepared on one connection: its name and descriptions.
struct Prepared {
  std::string name;
  std::vector<Oid> params;
  std::vector<StoreColumn> columns;
  bool returning = false;  // an insert that returns its serial column
};

class PgConnection;

// A request of a batch: sends itself on the connection (a PQsend... call), true when sent.
using Send = std::function<bool(PGconn *)>;

// A statement's values as libpq takes them: texts (bytes for a bytea) with their lengths
// and formats. VALUES points into TEXTS: a Bound is filled where it stays.
struct Bound {
  std::vector<std::string> texts;
  std::vector<const char *> values;
  std::vector<int> lengths, formats;
};

class PgStatement final : public StoreStatement {
 public:
  PgStatement(PgConnection &c, const Translation &tr, std::shared_ptr<const Prepared> p)
      : c_(c), tr_(tr), p_(std::move(p)) {}
  int start(const Row &in, Outcome &o) override;
  bool start_later(const Row &in, Outcome &o, int &rc) override;
  int next(Row &row, Outcome &o) override {
    if (!result_ || at_ >= PQntuples(result_.get())) return 100;
    int n = PQnfields(result_.get());
    row.resize((size_t)n);
    for (int k = 0; k < n; ++k) read_value(result_.get(), at_, k, row[(size_t)k]);
    ++at_;
    return 0;
  }
  void reset() override {
    result_.reset();
    at_ = 0;
  }
  int64_t changes() const override { return changes_; }
  int64_t serial() const override { return serial_; }
  std::vector<StoreColumn> columns() const override { return p_->columns; }

 private:
  // A select that locks no rows changes nothing a later failure's undoing could take back.
  bool reads_only() const {
    return tr_.kind == Kind::select && tr_.sql.find(" FOR UPDATE") == std::string::npos;
  }
  // IN bound into B: 0, or the SQL code of values that cannot be bound.
  int bind(const Row &in, Bound &b, Outcome &o) const;
  // The request that runs the statement with B (which it keeps).
  Send run(std::shared_ptr<const Bound> b) const;

  PgConnection &c_;
  Translation tr_;
  std::shared_ptr<const Prepared> p_;
  Result result_;
  int at_ = 0;
  int64_t changes_ = 0, serial_ = 0;
};

Send plain(std::string text) {
  return [text = std::move(text)](PGconn *c) {
    return PQsendQueryParams(c, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  };
}

// The rows a write's result R changed into CHANGES, and the serial the RETURNING of an
// insert into a table with a serial column gave into SERIAL (0 otherwise).
void written(PGresult *r, bool returning, int64_t &changes, int64_t &serial) {
  const char *n = PQcmdTuples(r);
  changes = n && *n ? std::strtoll(n, nullptr, 10) : 0;
  serial = 0;
  int rows = returning ? PQntuples(r) : 0;
  if (rows > 0 && !PQgetisnull(r, rows - 1, 0)) serial = std::strtoll(PQgetvalue(r, rows - 1, 0), nullptr, 10);
}

// The failure of a call whose requests did not run: a write that waited before them failed.
int not_run(Kind k, Outcome &o) { return o.fail(failure_code(k), -1, "not run: a statement before it failed"); }

class PgConnection final : public StoreConnection {
 public:
  explicit PgConnection(PGconn *c) : c_(c), owner_(getpid()) {}
  // A forked child that inherited the connection leaves it to its parent: finishing it
  // here would say goodbye on the parent's socket and end the parent's session.
  ~PgConnection() override {
    if (owner_ == getpid()) PQfinish(c_);
  }

  PGconn *conn() { return c_; }

  // Run MAIN's requests under a savepoint of the transaction, in one round trip together
  // with the work that waits for the next statement: the BEGIN of a transaction begun
  // since, the writes that wait (each under a savepoint, as if run alone before MAIN),
  // the undoing of the previous statement's failure, a new savepoint when the statements
  // since the newest one changed something, and a lock wait set since. Outside a
  // transaction they run as they are; COMMIT (COMMIT true) goes after the undoing of a
  // failed statement only. EFFECTS false: MAIN changes nothing that a later failure's
  // undoing may take back (a select, a prepare, a catalogue query), so the next
  // statement may share its savepoint. The result of each of MAIN's requests (failed
  // ones too); when a request before them failed, that one's result stands for all of
  // them. When a write that waited failed, nothing of MAIN ran: its results are null and
  // aborted() is true.
  //
  // The savepoints nest (tsr1, tsr2, ...) and are not released one by one: a statement
  // that changed something keeps its savepoint and the next one sets a new one inside
  // it, so a failure is undone to the newest alone; at max_depth the whole nest is
  // released at once (RELEASE of tsr1) before the next begins.
  std::vector<Result> batch(const std::vector<Send> &main, bool commit = false, bool effects = true) {
    enum Role { restart_step, begin_step, back_step, release_step, wait_step, savepoint_step, main_step };
    struct Step {
      Role role;
      size_t unit;  // the write that waited, or behind.size() for MAIN
    };
    std::vector<bool> bare;  // per unit: run in the transaction without a savepoint
    std::vector<Waiting> behind = std::move(waiting_);
    waiting_.clear();
    std::vector<Send> sends;
    std::vector<Step> steps;
    // Each unit's requests follow from the state the units before it leave when they
    // succeed: after the first one fails, nothing more runs.
    bool open = tx_open_, undo = undo_, kept = kept_, restart = restart_;
    int depth = depth_, wait = wait_sent_;
    for (size_t u = 0; u <= behind.size(); ++u) {
      auto add = [&](Role r, Send s) {
        steps.push_back({r, u});
        sends.push_back(std::move(s));
      };
      bool last = u == behind.size();
      if (last && main.empty()) break;
      bare.push_back(false);
      // A transaction whose first statement failed without a savepoint ends before anything else.
      if (restart) add(restart_step, plain("ROLLBACK")), restart = false, open = false;
      if (last && commit) {
        // COMMIT ends the savepoints with the transaction.
        if (undo) add(back_step, plain(savepoint_text("ROLLBACK TO SAVEPOINT tsr", depth)));
      } else {
        if (tx_wanted_ && !open) add(begin_step, plain(begin_text_)), open = true;
        // A failed statement is undone up to its savepoint, which then guards the next.
        if (tx_wanted_ && undo) add(back_step, plain(savepoint_text("ROLLBACK TO SAVEPOINT tsr", depth))), undo = false;
        if (wait != lock_ms_) {
          // A lock wait belongs to the transaction, not to the statement: a new savepoint
          // follows it, so undoing a failure does not take it back.
          add(wait_step, plain(lock_wait_text(lock_ms_))), wait = lock_ms_;
          kept = true;
        }
        // Until a statement of a read-committed transaction changed something, there is
        // nothing for a failure to keep: the statement runs without a savepoint, and
        // when it fails the transaction starts anew with the next statement.
        if (tx_wanted_ && depth == 0 && !kept && bare_ok_) {
          bare.back() = true;
        } else if (tx_wanted_ && (depth == 0 || kept)) {
          if (depth == max_depth) add(release_step, plain("RELEASE SAVEPOINT tsr1")), depth = 0;
          add(savepoint_step, plain(savepoint_text("SAVEPOINT tsr", ++depth))), kept = false;
        }
      }
      if (last)
        for (const Send &s : main) add(main_step, s);
      else
        add(main_step, behind[u].send);
      kept = kept || !last || effects;
    }
    // The plans go last, where a failure of theirs touches nothing before them.
    runs_ += (int64_t)sends.size();
    bool replan = runs_ >= replan_at_ && !sends.empty();
    if (replan) sends.push_back(plain("DISCARD PLANS"));

    std::vector<Result> got = exchange(sends);
    // Not run (a request before it failed) or refused: again a little later.
    if (replan) replan_at_ = got.size() > steps.size() && ok(got.back()) ? runs_ * 2 : runs_ + 64;
    std::vector<Result> out(main.size());
    aborted_ = false;
    size_t k = 0;
    for (size_t u = 0; u <= behind.size() && k < steps.size(); ++u) {
      std::vector<Result> mine;
      Result failed;  // the first request before the unit's own that failed
      bool before_failed = false, open_before = tx_open_;
      for (; k < steps.size() && steps[k].unit == u; ++k) {
        Result &r = got[k];
        Role role = steps[k].role;
        if (role == main_step) {
          mine.push_back(std::move(r));
          continue;
        }
        if (!ok(r)) {
          if (!before_failed) failed = std::move(r), before_failed = true;
          continue;
        }
        switch (role) {
          case restart_step: restart_ = false; break;
          case begin_step: tx_open_ = true; break;
          case back_step: undo_ = false; break;
          case release_step: depth_ = 0; break;
          case wait_step: wait_sent_ = lock_ms_, kept_ = true; break;
          case savepoint_step: ++depth_, kept_ = false; break;
          case main_step: break;
        }
      }
      if (before_failed) {
        // The first of the unit's results says why; the lock wait the server holds is unknown.
        for (Result &r : mine) r.reset();
        mine[0] = std::move(failed);
        wait_sent_ = unknown_wait;
      }
      bool unit_failed = false;
      for (const Result &r : mine) unit_failed = unit_failed || !ok(r);
      if (unit_failed) {
        // Inside a transaction the failed statement is undone with the next request; a
        // failure outside one undid its whole batch, a lock wait set with it too.
        if (tx_open_ && depth_ > 0) undo_ = true;
        if (!tx_open_ || !open_before) wait_sent_ = unknown_wait;
        if (tx_open_ && bare[u] && !before_failed) {
          // It aborted a transaction in which nothing was kept: that one ends with the
          // next request and a new one begins.
          restart_ = true;
          tx_open_ = kept_ = false;
          wait_sent_ = unknown_wait;
        }
      } else if (u < behind.size() || effects) {
        kept_ = true;
      }
      if (u == behind.size()) {
        out = std::move(mine);
        break;
      }
      Outcome o;
      if (unit_failed)
        map_error(c_, mine[0].get(), behind[u].kind, o);
      else
        written(mine[0].get(), behind[u].returning, o.rows, o.serial);
      waited_.push_back(std::move(o));
      if (unit_failed) {
        aborted_ = true;
        break;
      }
    }
    return out;
  }

  // One request under the savepoint (see batch).
  Result guarded(Send s, bool effects = true) { return std::move(batch({std::move(s)}, false, effects)[0]); }

  // A write that waits for the next exchange (PgStatement::start_later).
  void wait_behind(Send s, Kind k, bool returning) { waiting_.push_back({std::move(s), k, returning}); }
  bool in_transaction() const { return tx_wanted_; }
  // The last batch's own requests did not run: a write that waited before them failed.
  bool aborted() const { return aborted_; }

  bool waiting() const override { return !waiting_.empty(); }
  void send_waiting() override {
    if (!waiting_.empty()) batch({});
  }
  std::vector<Outcome> take_waited() override {
    std::vector<Outcome> out = std::move(waited_);
    waited_.clear();
    return out;
  }

  std::shared_ptr<const Prepared> prepared(const Translation &tr, Outcome &o) {
    auto it = cache_.find(tr.sql);
    if (it != cache_.end()) return it->second;
    auto p = std::make_shared<Prepared>();
    p->name = "tsr" + std::to_string(++names_);
    std::string sql = tr.sql;
    if (tr.kind == Kind::insert) {
      std::string col = serial_column(tr.table);
      if (aborted_) return not_run(tr.kind, o), nullptr;
      if (!col.empty()) {
        sql += " RETURNING \"" + col + "\"";
        p->returning = true;
      }
    }
    // Patterns and bound escapes are texts; every other mark takes its type from where
    // it stands.
    std::vector<Oid> types((size_t)tr.params, 0);
    for (const Translation::Pattern &pt : tr.patterns) {
      if (pt.mark >= 0 && pt.mark < tr.params) types[(size_t)pt.mark] = oid_text;
      if (pt.escape_mark >= 0 && pt.escape_mark < tr.params) types[(size_t)pt.escape_mark] = oid_text;
    }
    // The statement is prepared and described in one round trip.
    auto prepare_and_describe = [&] {
      Send prep = [&](PGconn *c) {
        return PQsendPrepare(c, p->name.c_str(), sql.c_str(), tr.params, types.data()) == 1;
      };
      Send describe = [&](PGconn *c) { return PQsendDescribePrepared(c, p->name.c_str()) == 1; };
      return batch({prep, describe}, false, false);
    };
    std::vector<Result> r = prepare_and_describe();
    if (aborted_) return not_run(tr.kind, o), nullptr;
    if (!ok(r[0])) {
      const char *state = r[0] ? PQresultErrorField(r[0].get(), PG_DIAG_SQLSTATE) : nullptr;
      if (state && std::strcmp(state, "42P18") == 0) {
        // A mark whose type nothing around it tells: a text.
        for (Oid &t : types)
          if (!t) t = oid_text;
        r = prepare_and_describe();
      }
      if (!ok(r[0])) {
        map_error(c_, r[0].get(), tr.kind, o);
        // At PREPARE, a failure that is no unknown name is a text the server refuses.
        if (o.sqlcode != -206 && o.sqlcode != -217 && o.sqlcode != -324 && o.sqlcode != -408 &&
            o.sqlcode != -406)
          o.fail(-201, 0, o.errm);
        return nullptr;
      }
    }
    const Result &d = r[1];
    if (!ok(d)) return map_error(c_, d.get(), tr.kind, o), nullptr;
    for (int k = 0, n = PQnparams(d.get()); k < n; ++k) p->params.push_back(PQparamtype(d.get(), k));
    if (!p->returning)
      for (int k = 0, n = PQnfields(d.get()); k < n; ++k)
        p->columns.push_back({PQfname(d.get(), k),
                              PQftable(d.get(), k) ? decl_of(PQftype(d.get(), k), PQfmod(d.get(), k)) : ""});
    cache_.emplace(tr.sql, p);
    return p;
  }

  std::unique_ptr<StoreStatement> prepare(const Translation &tr, Outcome &o) override {
    auto p = prepared(tr, o);
    if (!p) return nullptr;
    return std::make_unique<PgStatement>(*this, tr, std::move(p));
  }

  // BEGIN waits for the transaction's first statement, which takes it along (a
  // transaction's snapshot is taken at its first statement either way).
  int begin(Outcome &o) override {
    // A transaction the server still holds (one whose commit was refused as undone)
    // ends before the next begins.
    if (!restart_ && (PQtransactionStatus(c_) == PQTRANS_INTRANS || PQtransactionStatus(c_) == PQTRANS_INERROR)) {
      Result r(PQexec(c_, "ROLLBACK"));
      (void)r;
      wait_sent_ = unknown_wait;
    }
    begin_text_ = isolation_ >= 3 ? "BEGIN ISOLATION LEVEL REPEATABLE READ" : "BEGIN ISOLATION LEVEL READ COMMITTED";
    tx_wanted_ = true;
    bare_ok_ = isolation_ < 3;
    tx_open_ = kept_ = undo_ = false;
    depth_ = 0;
    return 0;
  }
  // The writes that wait go with COMMIT; when one fails, COMMIT does not run and the
  // transaction goes on.
  int commit(Outcome &o) override {
    if (!tx_open_ && waiting_.empty()) {
      tx_wanted_ = false;
      return 0;  // nothing ran in it
    }
    Result r = std::move(batch({plain("COMMIT")}, true)[0]);
    if (aborted_) return not_run(Kind::commit, o);
    tx_wanted_ = false;
    tx_open_ = kept_ = undo_ = false;
    depth_ = 0;
    if (!ok(r)) {
      wait_sent_ = unknown_wait;
      return map_error(c_, r.get(), Kind::commit, o);
    }
    // A transaction that failed beyond its savepoint ends in ROLLBACK.
    if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0) {
      wait_sent_ = unknown_wait;
      return o.fail(-263, -1, "the transaction was rolled back after an error");
    }
    return 0;
  }
  int rollback(Outcome &o) override {
    waiting_.clear();  // writes that wait go with the transaction
    tx_wanted_ = tx_open_ = kept_ = undo_ = restart_ = false;
    depth_ = 0;
    // A forked child letting the inherited session go: the transaction is the parent's.
    if (owner_ != getpid()) return 0;
    if (PQtransactionStatus(c_) == PQTRANS_IDLE) return 0;
    // Settings made inside the transaction go with it: the lock wait is set again.
    wait_sent_ = unknown_wait;
    Result r(PQexec(c_, "ROLLBACK"));
    if (!ok(r)) return map_error(c_, r.get(), Kind::rollback, o);
    return 0;
  }
  bool transaction_undone() override {
    if (!tx_open_) return false;  // nothing ran in it yet
    PGTransactionStatusType s = PQtransactionStatus(c_);
    // A failed statement whose undoing waits for the next request leaves the rest intact.
    if (s == PQTRANS_INERROR && undo_) return false;
    return s == PQTRANS_INERROR || s == PQTRANS_IDLE || s == PQTRANS_UNKNOWN;
  }
  // The lock wait is set with the next statement.
  void set_lock_wait(int ms) override { lock_ms_ = ms; }
  void set_isolation(int level) override { isolation_ = level; }

  int lock_table(const Translation &tr, bool in_transaction, Outcome &o) override {
    std::string table = tr.table;
    Result r = guarded([&](PGconn *c) {
      const char *v[1] = {table.c_str()};
      return PQsendQueryParams(c,
                               "SELECT 1 FROM pg_catalog.pg_class WHERE relname = $1 AND relkind IN ('r', 'p') "
                               "AND relnamespace = current_schema()::regnamespace",
                               1, nullptr, v, nullptr, nullptr, 0) == 1;
    }, false);
    if (!ok(r)) return map_error(c_, r.get(), tr.kind, o);
    if (PQntuples(r.get()) == 0) return o.fail(-206, -111, tr.table);
    if (!in_transaction && tr.kind == Kind::lock_table) return o.fail(-255, 0, "not in transaction");
    if (tr.kind == Kind::unlock_table) return 0;  // locks end with the transaction
    Result l = guarded(plain("LOCK TABLE \"" + tr.table + "\" IN " + (tr.level ? "EXCLUSIVE" : "SHARE") + " MODE"));
    return ok(l) ? 0 : map_error(c_, l.get(), Kind::lock_table, o);
  }

  // A table's columns do not change while the database is open (its schema is made anew
  // only when no session has it open): they are read once per connection.
  std::vector<StoreColumn> table_columns(const std::string &table) override {
    auto known = columns_.find(table);
    if (known != columns_.end()) return known->second;
    std::vector<StoreColumn> out;
    Result r = table_query(
        "SELECT a.attname, a.atttypid, a.atttypmod FROM pg_catalog.pg_attribute a "
        "WHERE a.attrelid = to_regclass(quote_ident($1)) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        table);
    if (!ok(r)) return out;
    for (int i = 0, n = PQntuples(r.get()); i < n; ++i)
      out.push_back({PQgetvalue(r.get(), i, 0),
                     decl_of((Oid)std::strtoul(PQgetvalue(r.get(), i, 1), nullptr, 10),
                             std::atoi(PQgetvalue(r.get(), i, 2)))});
    if (!out.empty()) columns_.emplace(table, out);
    return out;
  }

  // A database is a schema: refreshing all of it analyzes the schema's tables. A bare
  // ANALYZE would take every table of the PostgreSQL database, the other databases'
  // and the shared catalogues among them, and then fail for a lock another database's
  // session holds.
  int analyze(const Translation &tr, Outcome &o) override {
    std::string sql = tr.sql;
    if (tr.table.empty()) {
      Result list = guarded(plain(
          "SELECT string_agg(format('%I.%I', schemaname, tablename), ', ' ORDER BY tablename) "
          "FROM pg_catalog.pg_tables WHERE schemaname = current_schema()"));
      if (!ok(list)) return map_error(c_, list.get(), tr.kind, o), o.sqlcode;
      if (PQntuples(list.get()) != 1 || PQgetisnull(list.get(), 0, 0)) return 0;  // no tables
      sql += " ";
      sql += PQgetvalue(list.get(), 0, 0);
    }
    Result r = guarded(plain(sql));
    if (ok(r)) return 0;
    map_error(c_, r.get(), tr.kind, o);
    return o.sqlcode;
  }

  std::vector<std::string> plan(const Translation &tr) override {
    std::vector<std::string> out;
    Outcome ignored;
    auto p = prepared(tr, ignored);
    if (!p) return out;
    // The generic plan, the one for any values: a plan made for NULL values would be
    // "nothing matches" (a comparison with NULL is never true).
    std::string q = "EXPLAIN EXECUTE " + p->name;
    for (int k = 0; k < tr.params; ++k) q += (k ? ", NULL" : "(NULL");
    if (tr.params) q += ")";
    std::vector<Result> got =
        batch({plain("SET plan_cache_mode = force_generic_plan"), plain(q), plain("RESET plan_cache_mode")});
    const Result &r = got[1];
    if (ok(got[0]) && ok(r))
      for (int i = 0, n = PQntuples(r.get()); i < n; ++i) out.push_back(PQgetvalue(r.get(), i, 0));
    return out;
  }

 private:
  static constexpr int unknown_wait = INT_MIN;  // the lock wait the server holds is not known
  static constexpr int64_t first_replan = 1024;  // requests before the first (see replan_at_)
  static constexpr int result_spin_us = 200;  // as the wire's own (NET_SPIN_US)

  // Savepoints open at once at most (see batch).
  static constexpr int max_depth = 16;
  // TEXT with the savepoint number N.
  static std::string savepoint_text(const char *text, int n) { return text + std::to_string(n); }

  // PostgreSQL's lock_timeout of 0 waits for ever: "not wait" gives up after 1 ms.
  static std::string lock_wait_text(int ms) { return "SET lock_timeout = " + std::to_string(ms > 0 ? ms : 1); }

  // Send STEPS in pipeline mode, then a sync, and read their results: one round trip.
  // A request the connection could not send, or whose result never came (the
  // connection was lost), has a null result.
  std::vector<Result> exchange(const std::vector<Send> &steps) {
    std::vector<Result> got(steps.size());
    if (PQenterPipelineMode(c_) != 1) return got;
    size_t sent = 0;
    while (sent < steps.size() && steps[sent](c_)) ++sent;
    bool synced = PQpipelineSync(c_) == 1;
    // Each request's results end with a null; the sync's own result ends the batch.
    size_t at = 0;
    while (at <= sent && PQstatus(c_) == CONNECTION_OK) {
      settle();
      PGresult *r = PQgetResult(c_);
      if (!r) {
        if (at == sent && !synced) break;
        ++at;
        continue;
      }
      if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        break;
      }
      if (at < sent && !got[at])
        got[at].reset(r);
      else
        PQclear(r);
    }
    if (PQexitPipelineMode(c_) != 1 && PQstatus(c_) == CONNECTION_OK) {
      // Results left over (none are expected): read and dropped, then out of the pipeline.
      for (int k = 0; k < 64 && PQexitPipelineMode(c_) != 1; ++k)
        if (PGresult *r = PQgetResult(c_)) PQclear(r);
    }
    return got;
  }

  // The server's answer usually comes within a fraction of a millisecond: while
  // base/spinwait.h allows it, it is looked for without sleeping for up to SPINWAIT_US
  // (a yield between looks), so that this process is not woken from an idle processor
  // for it, which on a virtual machine costs several times the exchange itself. Then it
  // is waited for on the connection's socket; a client's break meanwhile (its signal
  // ends the wait) asks PostgreSQL to cancel the running statement, which then ends
  // with -213 (srvbrk.h).
  void settle() {
    if (!PQisBusy(c_)) return;
    spinwait::look_for([&] { return PQconsumeInput(c_) != 1 || !PQisBusy(c_); });
    bool cancelled = false;
    while (PQisBusy(c_) && PQstatus(c_) == CONNECTION_OK) {
      if (!cancelled && Tsr_break_progress(nullptr)) {
        cancelled = true;
        cancel();
      }
      pollfd p{PQsocket(c_), POLLIN, 0};
      int r = poll(&p, 1, -1);
      if (r < 0 && errno != EINTR) return;  // PQgetResult finds what is wrong
      if (r > 0 && PQconsumeInput(c_) != 1) return;
    }
  }
  // Asks the server to cancel what the connection runs (on a connection of its own).
  void cancel() {
    PGcancel *k = PQgetCancel(c_);
    if (k == nullptr) return;
    char why[256];
    PQcancel(k, why, sizeof why);
    PQfreeCancel(k);
  }

  // A catalogue query whose one value ($1) is the name of TABLE.
  Result table_query(const char *sql, const std::string &table) {
    return guarded(
        [&](PGconn *c) {
          const char *v[1] = {table.c_str()};
          return PQsendQueryParams(c, sql, 1, nullptr, v, nullptr, nullptr, 0) == 1;
        },
        false);
  }

  // The serial column of TABLE (numbered by its own sequence), "" when it has none.
  std::string serial_column(const std::string &table) {
    auto it = serials_.find(table);
    if (it != serials_.end()) return it->second;
    Result r = table_query(
        "SELECT a.attname FROM pg_catalog.pg_attribute a WHERE a.attrelid = to_regclass(quote_ident($1)) AND "
        "a.attnum > 0 AND NOT a.attisdropped AND pg_get_serial_sequence(quote_ident($1), a.attname) IS NOT NULL",
        table);
    std::string col = ok(r) && PQntuples(r.get()) == 1 ? PQgetvalue(r.get(), 0, 0) : "";
    if (ok(r)) serials_.emplace(table, col);
    return col;
  }

  PGconn *c_;
  pid_t owner_;  // the process that opened it
  // The transaction: begun (BEGIN waits for the first statement), sent, with DEPTH_
  // savepoints open, the newest of them keeping a change (the next statement needs a
  // savepoint of its own) or a failed statement to undo before the next request.
  bool tx_wanted_ = false, tx_open_ = false, kept_ = false, undo_ = false;
  int depth_ = 0;
  // A read-committed transaction's statements run without a savepoint until one changed
  // something; one that failed so leaves the transaction to be rolled back first.
  bool bare_ok_ = false, restart_ = false;
  std::string begin_text_;
  int isolation_ = 1;
  int lock_ms_ = 0;                 // the lock wait asked for
  int wait_sent_ = unknown_wait;    // the lock wait the server holds
  int names_ = 0;
  // A prepared statement's plan, made when its tables were small, stays as it is until
  // their statistics change (ANALYZE, autovacuum's after a minute or more): a lookup
  // planned on a nearly empty table may scan an index of one column while a unique one
  // would give the row, and each run then reads every row of the table. So the
  // connection's plans are dropped, and made again with the tables' sizes of the time,
  // when the requests it sent reach REPLAN_AT_, which doubles each time: a few times
  // while a database grows, seldom later.
  int64_t runs_ = 0, replan_at_ = first_replan;
  // Writes that wait for the next exchange, and the outcomes of those sent, not yet taken.
  struct Waiting {
    Send send;
    Kind kind;
    bool returning;
  };
  std::vector<Waiting> waiting_;
  std::vector<Outcome> waited_;
  bool aborted_ = false;
  std::unordered_map<std::string, std::shared_ptr<const Prepared>> cache_;
  std::unordered_map<std::string, std::string> serials_;
  std::unordered_map<std::string, std::vector<StoreColumn>> columns_;
};

std::string real_text(double d) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", d);
  return b;
}

int PgStatement::bind(const Row &in, Bound &b, Outcome &o) const {
  if ((int)in.size() != tr_.params) return o.fail(-254, 0, "host variable count");
  std::vector<std::string> &texts = b.texts;
  std::vector<const char *> &values = b.values;
  texts.assign(in.size(), {});
  values.assign(in.size(), nullptr);
  b.lengths.assign(in.size(), 0);
  b.formats.assign(in.size(), 0);
  for (size_t k = 0; k < in.size(); ++k) {
    const Value &v = in[k];
    Oid type = k < p_->params.size() ? p_->params[k] : 0;
    switch (v.type) {
      case Value::null: continue;
      case Value::integer: texts[k] = std::to_string(v.i); break;
      case Value::real: texts[k] = real_text(v.d); break;
      case Value::text:
      case Value::blob:
        texts[k] = v.s;
        // Bytes go as they are to a bytea (and a byte string to any text).
        if (type == oid_bytea || (v.type == Value::blob && (type == oid_text || type == oid_varchar ||
                                                            type == oid_bpchar)))
          b.formats[k] = 1;
        break;
    }
    values[k] = texts[k].c_str();
    b.lengths[k] = (int)texts[k].size();
  }
  // A bound MATCHES pattern is bound as its regular expression.
  for (const Translation::Pattern &pt : tr_.patterns) {
    size_t m = (size_t)pt.mark;
    if (m >= in.size() || !values[m]) continue;
    char esc = pt.escape;
    if (pt.escape_mark >= 0) {
      const Value &e = in[(size_t)pt.escape_mark];
      std::string et = e.type == Value::integer ? std::to_string(e.i) : e.s;
      if (e.type == Value::null || et.size() != 1) return o.fail(failure_code(tr_.kind), -1, "the escape must be one character");
      esc = et[0];
    }
    std::string re;
    if (!matches_to_regex(texts[m], esc, re)) re = never_matches;
    texts[m] = re;
    values[m] = texts[m].c_str();
    b.lengths[m] = (int)texts[m].size();
    b.formats[m] = 0;
  }
  return 0;
}

Send PgStatement::run(std::shared_ptr<const Bound> b) const {
  return [p = p_, b = std::move(b)](PGconn *c) {
    return PQsendQueryPrepared(c, p->name.c_str(), (int)b->values.size(), b->values.data(), b->lengths.data(),
                               b->formats.data(), 0) == 1;
  };
}

int PgStatement::start(const Row &in, Outcome &o) {
  reset();
  changes_ = serial_ = 0;
  auto b = std::make_shared<Bound>();
  if (int rc = bind(in, *b, o)) return rc;
  Result r = c_.guarded(run(std::move(b)), !reads_only());
  if (c_.aborted()) return not_run(tr_.kind, o);
  if (!ok(r)) return map_error(c_.conn(), r.get(), tr_.kind, o);
  written(r.get(), p_->returning, changes_, serial_);
  if (tr_.kind == Kind::select && !p_->returning) result_ = std::move(r);
  return 0;
}

// A write of a transaction waits for the connection's next exchange; anything else runs now.
bool PgStatement::start_later(const Row &in, Outcome &o, int &rc) {
  if (!c_.in_transaction() || tr_.kind == Kind::select) {
    rc = start(in, o);
    return false;
  }
  reset();
  changes_ = serial_ = 0;
  auto b = std::make_shared<Bound>();
  if ((rc = bind(in, *b, o))) return false;
  c_.wait_behind(run(std::move(b)), tr_.kind, p_->returning);
  return true;
}

// A connection to the database of URL, or null with the failure in O.
PGconn *connect(const std::string &url, Outcome &o) {
  // A connection that cannot be made within 10 s fails (the URL may say otherwise).
  const char *keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char *vals[] = {"10", "tessaron", url.c_str(), nullptr};
  PGconn *c = PQconnectdbParams(keys, vals, 1);
  if (!c) return o.fail(-406, 0, "out of memory"), nullptr;
  if (PQstatus(c) != CONNECTION_OK) {
    o.fail(-908, -1, first_line(PQerrorMessage(c)));
    PQfinish(c);
    return nullptr;
  }
  Result r(PQexec(c, "SET client_min_messages = warning; SET standard_conforming_strings = on"));
  (void)r;
  return c;
}

// The oid of schema NAME as text, "" when there is none.
std::string schema_oid(PGconn *c, const std::string &name) {
  const char *v[1] = {name.c_str()};
  Result r(PQexecParams(c, "SELECT oid FROM pg_catalog.pg_namespace WHERE nspname = $1", 1, nullptr, v, nullptr,
                        nullptr, 0));
  return ok(r) && PQntuples(r.get()) == 1 ? PQgetvalue(r.get(), 0, 0) : "";
}

// Take the database's advisory lock (shared or exclusive) at once; false when another
// connection holds it the other way.
bool lock_database(PGconn *c, const std::string &oid, bool exclusive) {
  std::string cls = std::to_string(lock_class);
  const char *v[2] = {cls.c_str(), oid.c_str()};
  Result r(PQexecParams(c,
                        exclusive ? "SELECT pg_try_advisory_lock($1::int, $2::oid::int)"
                                  : "SELECT pg_try_advisory_lock_shared($1::int, $2::oid::int)",
                        2, nullptr, v, nullptr, nullptr, 0));
  return ok(r) && PQntuples(r.get()) == 1 && PQgetvalue(r.get(), 0, 0)[0] == 't';
}

class PgStore final : public Store {
 public:
  explicit PgStore(std::string url) : url_(std::move(url)) {}
  Target target() const override { return Target::postgresql; }

  std::unique_ptr<StoreConnection> open(std::string_view name_view, bool exclusive, Outcome &o) override {
    std::string name(name_view);
    PGconn *c = connect(url_, o);
    if (!c) return nullptr;
    auto conn = std::make_unique<PgConnection>(c);
    // In one round trip: the schema, its advisory lock taken at once, and the schema as
    // the search path (the connection is dropped when the lock is refused).
    std::string cls = std::to_string(lock_class);
    const char *v[2] = {cls.c_str(), name.c_str()};
    std::string q = std::string("SELECT ") + (exclusive ? "pg_try_advisory_lock" : "pg_try_advisory_lock_shared") +
                    "($1::int, n.oid::int), set_config('search_path', quote_ident(n.nspname), false) "
                    "FROM pg_catalog.pg_namespace n WHERE nspname = $2";
    Result r(PQexecParams(c, q.c_str(), 2, nullptr, v, nullptr, nullptr, 0));
    if (!ok(r) || PQntuples(r.get()) != 1) return o.fail(-329, -111, name), nullptr;
    if (PQgetvalue(r.get(), 0, 0)[0] != 't') return o.fail(-425, -107, name), nullptr;
    conn->set_lock_wait(0);  // the default lock mode is not to wait
    return conn;
  }

  bool list(std::vector<std::string> &names, std::string &err) override {
    names.clear();
    Outcome o;
    PGconn *c = connect(url_, o);
    if (!c) return err = o.errm, false;
    Result r(PQexec(c,
                    "SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname !~ '^pg_' AND nspname NOT IN "
                    "('information_schema', 'public') ORDER BY nspname COLLATE \"C\""));
    bool good = ok(r);
    if (good)
      for (int i = 0, n = PQntuples(r.get()); i < n; ++i)
        if (valid_database_name(PQgetvalue(r.get(), i, 0))) names.push_back(PQgetvalue(r.get(), i, 0));
    if (!good) err = first_line(PQresultErrorMessage(r.get()));
    PQfinish(c);
    return good;
  }

 private:
  std::string url_;
};

// ---- making a database -----------------------------------------------------------

class PgMaker final : public StoreMaker {
 public:
  explicit PgMaker(PGconn *c) : c_(c) {}
  ~PgMaker() override { PQfinish(c_); }
  bool exec(const std::string &sql, std::string &err) override {
    Result r(PQexec(c_, sql.c_str()));
    if (ok(r)) return true;
    err = first_line(PQresultErrorMessage(r.get()));
    return false;
  }
  bool run(const std::string &sql, const std::vector<std::string> &vals, std::string &err) override {
    // "?" marks become "$N" (the texts come from this program, with no "?" in a literal).
    std::string q;
    int n = 0;
    for (char ch : sql) q += ch == '?' ? "$" + std::to_string(++n) : std::string(1, ch);
    std::vector<const char *> v;
    for (const std::string &s : vals) v.push_back(s == null_value ? nullptr : s.c_str());
    Result r(PQexecParams(c_, q.c_str(), (int)v.size(), nullptr, v.data(), nullptr, nullptr, 0));
    if (ok(r)) return true;
    err = first_line(PQresultErrorMessage(r.get()));
    return false;
  }
  bool finish(std::string &err) override { return exec("COMMIT", err); }

 private:
  PGconn *c_;
};

}  // namespace

bool postgresql_database(const std::string &url, const std::string &name, bool drop, std::string &err) {
  if (!valid_database_name(name) || name.size() > 63) return err = "bad database name", false;
  Outcome o;
  PGconn *c = connect(url, o);
  if (!c) return err = o.errm, false;
  std::string q = drop ? "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)"
                       : "CREATE DATABASE \"" + name + "\" TEMPLATE template0 STRATEGY FILE_COPY";
  Result r(PQexec(c, q.c_str()));
  bool good = ok(r);
  if (!good) err = first_line(PQresultErrorMessage(r.get()));
  PQfinish(c);
  return good;
}

std::unique_ptr<Store> make_postgresql_store(std::string url) { return std::make_unique<PgStore>(std::move(url)); }

std::unique_ptr<StoreMaker> make_postgresql_maker(const std::string &url, const std::string &name, bool replace,
                                                  std::string &err) {
  Outcome o;
  PGconn *c = connect(url, o);
  if (!c) return err = "cannot connect to the PostgreSQL store: " + o.errm, nullptr;
  auto m = std::make_unique<PgMaker>(c);
  std::string oid = schema_oid(c, name);
  if (!oid.empty()) {
    if (!replace) return err = "database " + name + " already exists; give --replace to make it anew", nullptr;
    if (!lock_database(c, oid, true)) return err = "database " + name + " is in use and cannot be replaced", nullptr;
  }
  // The whole database is made in one transaction: a failure leaves the old one intact.
  std::string q = "BEGIN; ";
  if (!oid.empty()) q += "DROP SCHEMA \"" + name + "\" CASCADE; ";
  q += "CREATE SCHEMA \"" + name + "\"; SET LOCAL search_path = \"" + name + "\"";
  if (!m->exec(q, err)) return nullptr;
  return m;
}

// The schema's SQLite text in PostgreSQL's words. A serial column ("INTEGER PRIMARY KEY
// AUTOINCREMENT") becomes an integer key with a sequence of its own and a trigger that
// numbers rows inserted with NULL there and moves the sequence past a number given, so
// numbers are never reused, as on SQLite. BLOB is bytea, REAL double precision; the
// unique key that counts NULL as one value says NULLS NOT DISTINCT.
std::string postgresql_schema(const std::string &text) {
  std::string out, table;
  std::vector<std::pair<std::string, std::string>> serials;  // table, column
  size_t b = 0;
  while (b < text.size()) {
    size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(b, e - b);
    b = e + 1;
    auto replace = [&](const std::string &from, const std::string &to) {
      for (size_t at = 0; (at = line.find(from, at)) != std::string::npos; at += to.size())
        line.replace(at, from.size(), to);
    };
    if (line.rfind("CREATE TABLE ", 0) == 0) table = line.substr(13, line.find(' ', 13) - 13);
    size_t serial = line.find(" INTEGER PRIMARY KEY AUTOINCREMENT");
    if (serial != std::string::npos) {
      size_t start = line.find_first_not_of(' ');
      serials.emplace_back(table, line.substr(start, serial - start));
      replace(" INTEGER PRIMARY KEY AUTOINCREMENT", " integer PRIMARY KEY");
    }
    replace(" BLOB", " bytea");
    replace(" REAL", " double precision");
    size_t ifnull = line.find(", ifnull(");
    if (ifnull != std::string::npos) {
      size_t close = line.find(", x''))", ifnull);
      if (close != std::string::npos) line = line.substr(0, ifnull) + ", " + line.substr(ifnull + 9, close - ifnull - 9) + ") NULLS NOT DISTINCT;";
    }
    out += line + "\n";
    if (line == ");" && !serials.empty() && serials.back().first == table) {
      const std::string &col = serials.back().second;
      std::string seq = table + "_" + col + "_seq", fn = table + "_" + col + "_serial";
      out += "CREATE SEQUENCE " + seq + " OWNED BY " + table + "." + col + ";\n";
      out += "CREATE FUNCTION " + fn + "() RETURNS trigger LANGUAGE plpgsql AS $$\nBEGIN\n  IF NEW." + col +
             " IS NULL THEN\n    NEW." + col + " := nextval('" + seq + "');\n  ELSE\n    PERFORM setval('" + seq +
             "', NEW." + col + ") FROM " + seq + " WHERE NEW." + col +
             " >= CASE WHEN is_called THEN last_value + 1 ELSE last_value END;\n  END IF;\n  RETURN NEW;\nEND $$;\n";
      out += "CREATE TRIGGER " + fn + " BEFORE INSERT ON " + table + " FOR EACH ROW EXECUTE FUNCTION " + fn +
             "();\n";
    }
  }
  return out;
}

}  // namespace tessaron
