// executor.cpp - the stand-in server's sessions on SQLite.
//
// Translations are shared process-wide by text (one translation per text, kept while the
// table has room); each prepared statement owns one SQLite statement, and a cursor or an
// execution that finds it in use by an open cursor prepares a private one. Open cursors
// step lazily; before a write, a transaction statement or CLOSE DATABASE they are
// settled: their remaining rows are read into memory, so no SQLite read stays pending
// across a write or a COMMIT (held cursors then survive COMMIT unchanged).
#include "executor.h"
#include "srvbrk.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>

#include "hooks.h"
#include "match.h"

namespace tessaron {
namespace {

// ---- process-wide state: translations ---------------------------------------------

struct Global {
  std::unordered_map<std::string, std::shared_ptr<const Translation>> translations;
};

Global &global() {
  static Global g;
  return g;
}

constexpr size_t max_translations = 4096;
constexpr int open_wait_ms = 5000;

// Count a statement and apply the hooks (hooks.h) to its text: true when a hook fired.
bool run_hooks(std::string_view text, Outcome &o, bool &lose) {
  int sqlcode = 0, isam = 0;
  HookFired f = hook_statement(text, sqlcode, isam);
  lose = f == HookFired::lose;
  if (f == HookFired::none) return false;
  o.fail(sqlcode, isam, lose ? "connection lost" : "injected fault");
  return true;
}

std::shared_ptr<const Translation> translation_of(std::string_view text, Outcome &o) {
  Global &g = global();
  std::string key(text);
  auto it = g.translations.find(key);
  if (it != g.translations.end()) return it->second;
  auto tr = std::make_shared<Translation>();
  std::string detail;
  int rc = translate(text, *tr, detail);
  if (rc) {
    o.fail(rc, 0, detail);
    return nullptr;
  }
  if (g.translations.size() >= max_translations) g.translations.clear();
  g.translations.emplace(std::move(key), tr);
  return tr;
}

// ---- error mapping -------------------------------------------------------------

// The SQL code of a statement kind that failed in the storage (the ISAM code says why).
int failure_code(Kind k) {
  switch (k) {
    case Kind::select: return -244;
    case Kind::insert: return -271;
    case Kind::update: return -346;
    case Kind::del: return -240;
    case Kind::lock_table: return -289;
    case Kind::begin:
    case Kind::commit:
    case Kind::rollback: return -263;
    default: return -1;
  }
}

std::string after_colon(const char *msg) {
  const char *c = std::strchr(msg, ':');
  std::string r = c ? c + 1 : msg;
  while (!r.empty() && r[0] == ' ') r.erase(0, 1);
  return r;
}

// Whether a file of DB (the database, its write-ahead log or journal) has reached the
// process's file-size limit: a write past it fails with EFBIG, which the storage reports
// as an I/O error whose system error number may be gone by the time it is asked for.
bool at_file_size_limit(sqlite3 *db) {
  struct rlimit lim {};
  if (!db || getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return false;
  const char *main = sqlite3_db_filename(db, "main");
  if (!main || !*main) return false;
  for (const char *suffix : {"", "-wal", "-journal"}) {
    struct stat st {};
    std::string file = std::string(main) + suffix;
    if (stat(file.c_str(), &st) == 0 && static_cast<rlim_t>(st.st_size) >= lim.rlim_cur) return true;
  }
  return false;
}

// Map the SQLite result RC of DB to O. AT_PREPARE: the text was being compiled.
int map_error(sqlite3 *db, int rc, Kind k, bool at_prepare, Outcome &o) {
  const char *msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int xrc = db ? sqlite3_extended_errcode(db) : rc;
  int prim = rc & 0xff;
  int code = failure_code(k);
  if (at_prepare && prim == SQLITE_ERROR) {
    if (std::strstr(msg, "no such table")) return o.fail(-206, -111, after_colon(msg));
    if (std::strstr(msg, "no such column")) return o.fail(-217, 0, after_colon(msg));
    if (std::strstr(msg, "ambiguous column")) return o.fail(-324, 0, after_colon(msg));
    return o.fail(-201, 0, msg);
  }
  switch (prim) {
    case SQLITE_CONSTRAINT:
      if (xrc == SQLITE_CONSTRAINT_UNIQUE || xrc == SQLITE_CONSTRAINT_PRIMARYKEY)
        return o.fail(-239, -100, after_colon(msg));
      if (xrc == SQLITE_CONSTRAINT_NOTNULL) return o.fail(-391, 0, after_colon(msg));
      return o.fail(code, -1, msg);
    case SQLITE_BUSY:
      // A snapshot that can no longer be upgraded to a writer cannot be helped by
      // waiting: the server's deadlock. Otherwise the lock wait ran out.
      if (xrc == SQLITE_BUSY_SNAPSHOT) return o.fail(code, -143, "deadlock");
      return o.fail(code, -107, "locked");
    case SQLITE_LOCKED: return o.fail(code, -143, "deadlock");
    case SQLITE_FULL: return o.fail(code, -131, "database full");
    case SQLITE_IOERR: {
      int e = db ? sqlite3_system_errno(db) : 0;
      // A file-size limit (EFBIG) leaves the database as a full disk does.
      if (e == ENOSPC || e == EFBIG || at_file_size_limit(db)) return o.fail(code, -131, "disk full");
      return o.fail(code, e ? -e : -EIO, msg);
    }
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return o.fail(code, -EIO, msg);
    case SQLITE_READONLY: return o.fail(code, -EACCES, msg);
    case SQLITE_NOMEM: return o.fail(-406, 0, "out of memory");
    case SQLITE_MISMATCH: return o.fail(-1213, 0, msg);
    case SQLITE_RANGE: return o.fail(-254, 0, msg);
    case SQLITE_TOOBIG: return o.fail(code, -1, msg);
    case SQLITE_INTERRUPT: return o.fail(-213, 0, msg);
    default: return o.fail(code, -1, msg);
  }
}

int bind_row(sqlite3_stmt *st, const Row &in, Outcome &o) {
  if ((int)in.size() != sqlite3_bind_parameter_count(st)) return o.fail(-254, 0, "host variable count");
  for (size_t k = 0; k < in.size(); ++k) {
    const Value &v = in[k];
    int i = (int)k + 1, rc = SQLITE_OK;
    switch (v.type) {
      case Value::null: rc = sqlite3_bind_null(st, i); break;
      case Value::integer: rc = sqlite3_bind_int64(st, i, v.i); break;
      case Value::real: rc = sqlite3_bind_double(st, i, v.d); break;
      case Value::text: rc = sqlite3_bind_text(st, i, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT); break;
      case Value::blob: rc = sqlite3_bind_blob(st, i, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT); break;
    }
    if (rc != SQLITE_OK) return o.fail(rc == SQLITE_NOMEM ? -406 : -254, 0, "bind");
  }
  return 0;
}

void read_row(sqlite3_stmt *st, Row &row) {
  int n = sqlite3_column_count(st);
  row.resize((size_t)n);
  for (int c = 0; c < n; ++c) {
    Value &v = row[(size_t)c];
    v.s.clear();
    switch (sqlite3_column_type(st, c)) {
      case SQLITE_INTEGER: v.type = Value::integer; v.i = sqlite3_column_int64(st, c); break;
      case SQLITE_FLOAT: v.type = Value::real; v.d = sqlite3_column_double(st, c); break;
      case SQLITE_TEXT:
        v.type = Value::text;
        v.s.assign((const char *)sqlite3_column_text(st, c), (size_t)sqlite3_column_bytes(st, c));
        break;
      case SQLITE_BLOB: {
        v.type = Value::blob;
        const void *b = sqlite3_column_blob(st, c);
        v.s.assign(b ? (const char *)b : "", (size_t)sqlite3_column_bytes(st, c));
        break;
      }
      default: v.type = Value::null; break;
    }
  }
}

}  // namespace

// ---- session state ---------------------------------------------------------------

struct Session::Impl {
  struct Stmt {
    std::shared_ptr<const Translation> tr;
    std::string text;
    sqlite3_stmt *st = nullptr;  // prepared on first use
    bool busy = false;           // st is stepping for an open cursor
  };
  struct Cursor {
    int stmt = 0;
    sqlite3_stmt *st = nullptr;  // null once settled or finished
    bool owns = false;           // st is private to the cursor
    bool hold = false;
    std::deque<Row> rows;        // rows read ahead when the cursor was settled
    int error = 0;               // a failure met while settling, reported at the fetch
    Outcome failure;
  };
  std::map<int, Stmt> stmts;
  std::map<int, Cursor> cursors;
  int next_stmt = 1;
  int next_cursor = 1;
  std::unordered_map<std::string, bool> serial_tables;
  int lock_wait_ms = 0;
  std::chrono::steady_clock::time_point wait_began;  // of the current lock wait
  bool explain = false;
  int isolation = 1;
  int use_fd = -1;  // the database file, flock'ed shared or exclusive
};

namespace {

// The lock wait: SQLite calls this while another connection holds the lock, COUNT
// being the number of calls so far for this attempt. The first waits are short (50 us,
// doubling up to 1.6 ms), so a writer that queues behind a short transaction gets the
// lock soon after it is free; the whole wait is bounded by the lock mode's limit.
int lock_wait(void *arg, int count) {
  using namespace std::chrono;
  auto &p = *static_cast<Session::Impl *>(arg);
  auto now = steady_clock::now();
  if (count == 0) p.wait_began = now;
  auto left = milliseconds(p.lock_wait_ms) - (now - p.wait_began);
  if (left <= steady_clock::duration::zero()) return 0;
  steady_clock::duration pause = microseconds(50 << std::min(count, 5));
  std::this_thread::sleep_for(std::min(pause, left));
  return 1;
}

void set_lock_wait(sqlite3 *db, Session::Impl &p, int ms) {
  p.lock_wait_ms = ms;
  if (ms > 0)
    sqlite3_busy_handler(db, lock_wait, &p);
  else
    sqlite3_busy_handler(db, nullptr, nullptr);
}

}  // namespace

Session::Session() : p_(std::make_unique<Impl>()) {}

Session::~Session() {
  Outcome o;
  close_database(o);
}

std::string database_file(std::string_view name) {
  const char *dir = std::getenv("TESSARON_DATA");
  if (!dir || !*dir) return {};
  return std::string(dir) + "/" + std::string(name) + ".db";
}

bool valid_database_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name)
    if (!(std::isalnum((unsigned char)c) || c == '_')) return false;
  return true;
}

namespace {

// Prepare the SQLite form of a statement on DB.
int compile(sqlite3 *db, const Translation &tr, sqlite3_stmt **st, Outcome &o) {
  int rc = sqlite3_prepare_v3(db, tr.sql.c_str(), (int)tr.sql.size(), SQLITE_PREPARE_PERSISTENT, st, nullptr);
  if (rc != SQLITE_OK) {
    *st = nullptr;
    return map_error(db, rc, tr.kind, true, o);
  }
  return 0;
}

bool writes(Kind k) {
  return k != Kind::select && k != Kind::set_isolation && k != Kind::set_lock_mode &&
         k != Kind::set_explain;
}

}  // namespace

int Session::prepare(std::string_view text, Outcome &o) {
  if (broken_) return o.fail(-408, 0, "connection lost"), 0;
  auto tr = translation_of(text, o);
  if (!tr) return 0;
  Impl::Stmt s;
  s.tr = tr;
  s.text = std::string(text);
  // Statements on tables are compiled now, so that unknown tables and columns are
  // reported at PREPARE as the server does.
  if (db_ && (tr->kind == Kind::select || tr->kind == Kind::insert || tr->kind == Kind::update ||
              tr->kind == Kind::del)) {
    if (compile(db_, *tr, &s.st, o)) return 0;
  } else if (!db_ && tr->kind != Kind::database) {
    return o.fail(-349, 0, "no database"), 0;
  }
  int id = p_->next_stmt++;
  p_->stmts.emplace(id, std::move(s));
  return id;
}

void Session::release(int stmt) {
  auto it = p_->stmts.find(stmt);
  if (it == p_->stmts.end()) return;
  for (auto c = p_->cursors.begin(); c != p_->cursors.end();) {
    auto next = std::next(c);
    if (c->second.stmt == stmt) close_cursor(c->first);
    c = next;
  }
  if (it->second.st) sqlite3_finalize(it->second.st);
  p_->stmts.erase(it);
}

bool Session::kind(int stmt, Kind &k) const {
  auto it = p_->stmts.find(stmt);
  if (it == p_->stmts.end()) return false;
  k = it->second.tr->kind;
  return true;
}

int Session::param_count(int stmt) const {
  auto it = p_->stmts.find(stmt);
  return it == p_->stmts.end() ? -1 : it->second.tr->params;
}

bool Session::columns(int stmt, std::vector<Column> &out) const {
  out.clear();
  auto it = p_->stmts.find(stmt);
  if (it == p_->stmts.end() || it->second.tr->kind != Kind::select || !it->second.st) return false;
  sqlite3_stmt *st = it->second.st;
  for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
    const char *name = sqlite3_column_name(st, c), *decl = sqlite3_column_decltype(st, c);
    out.push_back({name ? name : "", decl ? decl : ""});
  }
  return true;
}

namespace {

// The top-level items of a parenthesised list of the translator's output starting at
// AT (just after its "("), split at commas outside quotes and nested parentheses; AT is
// left after the closing ")".
std::vector<std::string> split_list(const std::string &sql, size_t &at) {
  std::vector<std::string> items(1);
  int depth = 0;
  while (at < sql.size()) {
    char c = sql[at];
    if (c == '\'' || c == '"') {
      size_t e = at + 1;
      while (e < sql.size() && !(sql[e] == c && (e + 1 >= sql.size() || sql[e + 1] != c))) e += sql[e] == c ? 2 : 1;
      items.back() += sql.substr(at, e + 1 - at);
      at = e + 1;
      continue;
    }
    ++at;
    if (c == '(') ++depth;
    if (c == ')' && depth-- == 0) break;
    if (c == ',' && depth == 0) {
      items.emplace_back();
      continue;
    }
    items.back() += c;
  }
  for (std::string &i : items) {
    while (!i.empty() && i.front() == ' ') i.erase(0, 1);
    while (!i.empty() && i.back() == ' ') i.pop_back();
  }
  return items;
}

std::string unquote_ident(const std::string &q) {
  if (q.size() < 2 || q.front() != '"') return q;
  std::string r;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    r += q[i];
    if (q[i] == '"') ++i;
  }
  return r;
}

}  // namespace

bool Session::insert_columns(int stmt, std::vector<Column> &out) const {
  out.clear();
  auto it = p_->stmts.find(stmt);
  if (it == p_->stmts.end() || it->second.tr->kind != Kind::insert || !db_) return false;
  const Translation &tr = *it->second.tr;
  const std::string &sql = tr.sql;
  // The table's columns in their order, with their declared types.
  std::vector<Column> table;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT name, type FROM pragma_table_info(?) ORDER BY cid", -1, &st, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(st, 1, tr.table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW)
      table.push_back({(const char *)sqlite3_column_text(st, 0), (const char *)sqlite3_column_text(st, 1)});
  }
  sqlite3_finalize(st);
  auto decl_of = [&](const std::string &name) -> Column {
    for (const Column &c : table)
      if (sqlite3_stricmp(c.name.c_str(), name.c_str()) == 0) return {name, c.decl};
    return {name, ""};
  };
  // INSERT INTO "t" [("a", ...)] VALUES (...) | SELECT ...
  size_t at = sql.find(' ', std::string("INSERT INTO ").size());
  std::vector<std::string> names;
  if (at != std::string::npos && sql.compare(at, 2, " (") == 0) {
    at += 2;
    for (const std::string &n : split_list(sql, at)) names.push_back(unquote_ident(n));
  } else {
    for (const Column &c : table) names.push_back(c.name);
  }
  std::vector<std::string> values;
  if (at != std::string::npos && sql.compare(at, 9, " VALUES (") == 0) {
    at += 9;
    values = split_list(sql, at);
  }
  int marked = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    if (values[k] == "?" && k < names.size()) {
      out.push_back(decl_of(names[k]));
      ++marked;
      continue;
    }
    char quote = 0;
    for (char c : values[k]) {
      if (quote) {
        if (c == quote) quote = 0;  // a doubled quote closes and opens again
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else {
        marked += c == '?';
      }
    }
    while ((int)out.size() < marked) out.push_back({"", ""});
  }
  while ((int)out.size() < tr.params) out.push_back({"", ""});
  out.resize((size_t)tr.params);
  return true;
}

namespace {

// Read the remaining rows of every open cursor into memory and let go of its SQLite
// statement, so that nothing holds a read across what follows.
void settle(Session::Impl &p) {
  for (auto &[id, c] : p.cursors) {
    if (!c.st) continue;
    Row row;
    int rc;
    while ((rc = sqlite3_step(c.st)) == SQLITE_ROW) {
      read_row(c.st, row);
      c.rows.push_back(row);
    }
    if (rc != SQLITE_DONE) c.error = map_error(sqlite3_db_handle(c.st), rc, Kind::select, false, c.failure);
    sqlite3_reset(c.st);
    sqlite3_clear_bindings(c.st);
    if (c.owns)
      sqlite3_finalize(c.st);
    else if (auto s = p.stmts.find(c.stmt); s != p.stmts.end())
      s->second.busy = false;
    c.st = nullptr;
    c.owns = false;
  }
}

void write_plan(sqlite3 *db, const std::string &sql) {
  std::string q = "EXPLAIN QUERY PLAN " + sql;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) return;
  if (FILE *f = std::fopen("sqexplain.out", "a")) {
    std::fprintf(f, "QUERY:\n------\n%s\n\nPLAN:\n", sql.c_str());
    while (sqlite3_step(st) == SQLITE_ROW)
      std::fprintf(f, "  %s\n", (const char *)sqlite3_column_text(st, 3));
    std::fputc('\n', f);
    std::fclose(f);
  }
  sqlite3_finalize(st);
}

}  // namespace

// Does TABLE number its rows itself (a serial column, the SQLite rowid alias)?
static bool has_serial(sqlite3 *db, std::unordered_map<std::string, bool> &cache, const std::string &table) {
  auto it = cache.find(table);
  if (it != cache.end()) return it->second;
  std::string q = "SELECT count(*) FROM pragma_table_info(?) WHERE pk = 1 AND upper(type) = 'INTEGER'";
  std::string q2 = "SELECT count(*) FROM pragma_table_info(?) WHERE pk > 0";
  bool serial = false;
  sqlite3_stmt *a = nullptr, *b = nullptr;
  if (sqlite3_prepare_v2(db, q.c_str(), -1, &a, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, q2.c_str(), -1, &b, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(a, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(b, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    serial = sqlite3_step(a) == SQLITE_ROW && sqlite3_column_int(a, 0) == 1 && sqlite3_step(b) == SQLITE_ROW &&
             sqlite3_column_int(b, 0) == 1;
  }
  sqlite3_finalize(a);
  sqlite3_finalize(b);
  cache.emplace(table, serial);
  return serial;
}

int Session::execute(int stmt, const Row &in, Row *first, Outcome &o) {
  if (broken_) return o.fail(-408, 0, "connection lost");
  auto it = p_->stmts.find(stmt);
  if (it == p_->stmts.end()) return o.fail(-410, 0, "statement not prepared");
  Impl::Stmt &s = it->second;
  const Translation &tr = *s.tr;
  if (hooked(s.text, o)) return o.sqlcode;
  if (!db_ && tr.kind != Kind::database) return o.fail(-349, 0, "no database");
  if (tr.params != (int)in.size()) return o.fail(-254, 0, "host variable count");
  switch (tr.kind) {
    case Kind::begin: return do_begin(o);
    case Kind::commit: return do_commit(o);
    case Kind::rollback: return do_rollback(o);
    case Kind::database: {
      // Opening frees this very statement: take its values first.
      std::string server = tr.table, name = tr.name;
      return open_database(server, name, tr.level != 0, o);
    }
    case Kind::close_database: return close_database(o);
    case Kind::set_isolation: p_->isolation = tr.level; return 0;
    case Kind::set_explain: p_->explain = tr.level != 0; return 0;
    case Kind::set_lock_mode: {
      int ms = tr.level;
      if (ms < 0) {
        const char *w = std::getenv("TESSARON_LOCK_WAIT");
        ms = w ? std::atoi(w) : 60;
      }
      set_lock_wait(db_, *p_, ms * 1000);
      return 0;
    }
    case Kind::lock_table:
    case Kind::unlock_table: {
      // Writers are serialised by BEGIN (see README: concurrency), so a table lock
      // needs nothing more than the table.
      std::string q = "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?";
      sqlite3_stmt *st = nullptr;
      if (sqlite3_prepare_v2(db_, q.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return map_error(db_, sqlite3_errcode(db_), tr.kind, false, o);
      sqlite3_bind_text(st, 1, tr.table.c_str(), -1, SQLITE_TRANSIENT);
      bool found = sqlite3_step(st) == SQLITE_ROW;
      sqlite3_finalize(st);
      if (!found) return o.fail(-206, -111, tr.table);
      if (!in_tx_ && tr.kind == Kind::lock_table) return o.fail(-255, 0, "not in transaction");
      return 0;
    }
    case Kind::update_statistics: {
      settle(*p_);
      int rc = sqlite3_exec(db_, tr.sql.c_str(), nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return map_error(db_, rc, tr.kind, tr.kind == Kind::update_statistics, o);
      return 0;
    }
    default: break;
  }
  if (writes(tr.kind)) settle(*p_);
  if (p_->explain) write_plan(db_, tr.sql);
  sqlite3_stmt *st = s.st;
  bool owns = false;
  if (!st) {
    if (compile(db_, tr, &s.st, o)) return o.sqlcode;
    st = s.st;
  } else if (s.busy) {  // stepping for an open cursor: run a private copy
    if (compile(db_, tr, &st, o)) return o.sqlcode;
    owns = true;
  }
  int rc = bind_row(st, in, o);
  if (rc == 0) {
    int step = sqlite3_step(st);
    if (step == SQLITE_ROW) {
      if (first) read_row(st, *first);
    } else if (step == SQLITE_DONE) {
      if (tr.kind == Kind::select) {
        rc = o.sqlcode = 100;
      } else {
        o.rows = sqlite3_changes64(db_);
        if (tr.kind == Kind::insert && has_serial(db_, p_->serial_tables, tr.table))
          o.serial = sqlite3_last_insert_rowid(db_);
      }
    } else {
      rc = map_error(db_, step, tr.kind, false, o);
    }
  }
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (owns) sqlite3_finalize(st);
  return rc;
}

int Session::execute_immediate(std::string_view text, Outcome &o) {
  int id = prepare(text, o);
  if (!id) return o.sqlcode;
  Row none;
  int rc = execute(id, none, nullptr, o);
  if (rc == 100) rc = o.sqlcode = 0;  // a select run for nothing finds nothing to report
  release(id);
  return rc;
}

int Session::open_cursor(int stmt, const Row &in, bool hold, Outcome &o) {
  if (broken_) return o.fail(-408, 0, "connection lost"), 0;
  auto it = p_->stmts.find(stmt);
  if (it == p_->stmts.end()) return o.fail(-410, 0, "statement not prepared"), 0;
  Impl::Stmt &s = it->second;
  if (hooked(s.text, o)) return 0;
  if (!db_) return o.fail(-349, 0, "no database"), 0;
  if (s.tr->kind != Kind::select) return o.fail(-481, 0, "not a select"), 0;
  if (s.tr->params != (int)in.size()) return o.fail(-254, 0, "host variable count"), 0;
  if (p_->explain) write_plan(db_, s.tr->sql);
  Impl::Cursor c;
  c.stmt = stmt;
  c.hold = hold;
  if (s.st && !s.busy) {
    c.st = s.st;
    s.busy = true;
  } else {
    if (compile(db_, *s.tr, &c.st, o)) return 0;
    if (!s.st) {
      s.st = c.st;
      s.busy = true;
    } else {
      c.owns = true;
    }
  }
  if (bind_row(c.st, in, o)) {
    sqlite3_clear_bindings(c.st);
    if (c.owns)
      sqlite3_finalize(c.st);
    else
      s.busy = false;
    return 0;
  }
  int id = p_->next_cursor++;
  p_->cursors.emplace(id, std::move(c));
  return id;
}

int Session::fetch(int cursor, Row &row, Outcome &o) {
  if (broken_) return o.fail(-408, 0, "connection lost");
  auto it = p_->cursors.find(cursor);
  if (it == p_->cursors.end()) return o.fail(-400, 0, "cursor not open");
  Impl::Cursor &c = it->second;
  if (!c.rows.empty()) {
    row = std::move(c.rows.front());
    c.rows.pop_front();
    return 0;
  }
  if (c.error) {
    o = c.failure;
    c.error = 0;
    return o.sqlcode;
  }
  if (!c.st) return o.sqlcode = 100;
  int rc = sqlite3_step(c.st);
  if (rc == SQLITE_ROW) {
    read_row(c.st, row);
    return 0;
  }
  if (rc == SQLITE_DONE) return o.sqlcode = 100;
  return map_error(db_, rc, Kind::select, false, o);
}

void Session::close_cursor(int cursor) {
  auto it = p_->cursors.find(cursor);
  if (it == p_->cursors.end()) return;
  Impl::Cursor &c = it->second;
  if (c.st) {
    sqlite3_reset(c.st);
    sqlite3_clear_bindings(c.st);
    if (c.owns)
      sqlite3_finalize(c.st);
    else if (auto s = p_->stmts.find(c.stmt); s != p_->stmts.end())
      s->second.busy = false;
  }
  p_->cursors.erase(it);
}

bool Session::cursor_open(int cursor) const { return p_->cursors.count(cursor) != 0; }

namespace {

int run_plain(sqlite3 *db, const char *sql, Kind k, Outcome &o) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : map_error(db, rc, k, false, o);
}

}  // namespace

int Session::begin(Outcome &o) { return transaction(Kind::begin, o); }
int Session::commit(Outcome &o) { return transaction(Kind::commit, o); }
int Session::rollback(Outcome &o) { return transaction(Kind::rollback, o); }

// BEGIN, COMMIT or ROLLBACK called directly (not as a prepared text): counted and hooked
// under the text the client would have sent.
int Session::transaction(Kind k, Outcome &o) {
  if (broken_) return o.fail(-408, 0, "connection lost");
  const char *text = k == Kind::begin ? "begin work" : k == Kind::commit ? "commit work" : "rollback work";
  if (hooked(text, o)) return o.sqlcode;
  return k == Kind::begin ? do_begin(o) : k == Kind::commit ? do_commit(o) : do_rollback(o);
}

int Session::do_begin(Outcome &o) {
  if (!db_) return o.fail(-349, 0, "no database");
  if (in_tx_) return o.fail(-535, 0, "already in transaction");
  undone_ = false;
  settle(*p_);
  // The writer lock is taken at BEGIN, waiting as the lock mode says, so two
  // transactions never meet half-way through their writes.
  if (run_plain(db_, "BEGIN IMMEDIATE", Kind::begin, o)) return o.sqlcode;
  in_tx_ = true;
  return 0;
}

namespace {

void end_cursors(Session::Impl &p, Session &s) {
  settle(p);
  std::vector<int> drop;
  for (auto &[id, c] : p.cursors)
    if (!c.hold) drop.push_back(id);
  for (int id : drop) s.close_cursor(id);
}

// What COMMIT and ROLLBACK check first; 0 when the transaction can be ended.
int can_end(sqlite3 *db, bool in_tx, Outcome &o) {
  if (!db) return o.fail(-349, 0, "no database");
  if (!in_tx) return o.fail(-255, 0, "not in transaction");
  return 0;
}

}  // namespace

int Session::do_commit(Outcome &o) {
  if (can_end(db_, in_tx_, o)) return o.sqlcode;
  end_cursors(*p_, *this);
  if (sqlite3_get_autocommit(db_)) {
    // The storage undid the transaction after an error (a full disk, say): nothing of
    // it can be committed.
    in_tx_ = false;
    undone_ = true;
    return o.fail(-263, -1, "the transaction was rolled back after an error");
  }
  if (run_plain(db_, "COMMIT", Kind::commit, o)) {
    // A commit that cannot finish is undone, so no half transaction stays behind.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    in_tx_ = false;
    undone_ = true;
    return o.sqlcode;
  }
  in_tx_ = false;
  return 0;
}

int Session::do_rollback(Outcome &o) {
  if (!in_tx_ && undone_ && db_) {
    undone_ = false;
    return 0;
  }
  if (can_end(db_, in_tx_, o)) return o.sqlcode;
  end_cursors(*p_, *this);
  // A transaction the storage has undone already is rolled back.
  int rc = sqlite3_get_autocommit(db_) ? 0 : run_plain(db_, "ROLLBACK", Kind::rollback, o);
  in_tx_ = false;
  return rc;
}

int Session::open_database(std::string_view server, std::string_view name, bool exclusive, Outcome &o) {
  Outcome ignored;
  if (db_) close_database(ignored);
  broken_ = false;
  undone_ = false;
  ++generation_;
  const char *srv = std::getenv("TESSARONSERVER");
  if (!server.empty() && srv && *srv && server != srv)
    return o.fail(-908, -1, std::string(server.substr(0, 64)));
  if (!valid_database_name(name)) return o.fail(-354, 0, std::string(name.substr(0, 64)));
  std::string file = database_file(name);
  if (file.empty()) return o.fail(-908, -1, "TESSARON_DATA not set");
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return o.fail(-329, errno == ENOENT ? -111 : -errno, std::string(name));
  // Users of a database hold a shared lock on its file; an exclusive open needs it alone.
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd);
    return o.fail(-425, -107, std::string(name));
  }
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    map_error(db, rc, Kind::database, false, o);
    o.sqlcode = -329;
    sqlite3_close(db);
    ::close(fd);
    return o.sqlcode;
  }
  sqlite3_extended_result_codes(db, 1);
  // A client's break interrupts the running statement (srvbrk.h).
  sqlite3_progress_handler(db, 4000, Tsr_break_progress, nullptr);
  // A double-quoted name is always a name: an unknown column must not become a string.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  const char *setup = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = OFF;";
  // The set-up waits out another session's open or close (the last one out checkpoints
  // the log under an exclusive lock), instead of failing the open.
  sqlite3_busy_timeout(db, open_wait_ms);
  rc = sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = register_match_functions(db);
  if (int pages = hook_max_pages(); rc == SQLITE_OK && pages > 0) {
    std::string q = "PRAGMA max_page_count = " + std::to_string(pages);
    rc = sqlite3_exec(db, q.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    map_error(db, rc, Kind::database, false, o);
    o.sqlcode = -329;
    sqlite3_close(db);
    ::close(fd);
    return o.sqlcode;
  }
  set_lock_wait(db, *p_, 0);  // the default lock mode is not to wait
  db_ = db;
  p_->use_fd = fd;
  p_->explain = false;
  p_->isolation = 1;
  p_->serial_tables.clear();
  return 0;
}

bool Session::hooked(std::string_view text, Outcome &o) {
  bool lose;
  if (!run_hooks(text, o, lose)) return false;
  if (lose) {
    Outcome ignored;
    close_database(ignored);
    broken_ = true;
  }
  return true;
}

int Session::close_database(Outcome &o) {
  std::vector<int> cs;
  for (auto &[id, c] : p_->cursors) cs.push_back(id);
  for (int id : cs) close_cursor(id);
  for (auto &[id, s] : p_->stmts)
    if (s.st) sqlite3_finalize(s.st);
  p_->stmts.clear();
  ++generation_;
  if (!db_) return broken_ ? o.fail(-408, 0, "connection lost") : o.fail(-349, 0, "no database");
  if (in_tx_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  in_tx_ = false;
  sqlite3_close_v2(db_);
  db_ = nullptr;
  if (p_->use_fd >= 0) ::close(p_->use_fd);
  p_->use_fd = -1;
  return 0;
}

}  // namespace tessaron
