// store_sqlite.cpp - the SQLite store: database NAME is the file NAME.db in the data
// directory (TESSARON_DATA), opened in WAL mode; each session holds a shared flock on
// the file (an exclusive one for DATABASE ... EXCLUSIVE).
//
// The log's checkpoints (copying the log into the database file, with a flush of each
// to disk) run on a thread of the process's own, not in the session whose commit filled
// the log: a checkpoint takes tens of milliseconds, which the session's client would
// otherwise wait for after every thousand or so pages written.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "executor.h"
#include "hooks.h"
#include "match.h"
#include "srvbrk.h"
#include "store.h"
#include "walvfs.h"

namespace tessaron {
namespace {

constexpr int open_wait_ms = 5000;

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

// Does TABLE number its rows itself (a serial column, the SQLite rowid alias)?
bool has_serial(sqlite3 *db, const std::string &table) {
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
  return serial;
}

// The prepared statements a connection's sessions have let go, by their text, to be
// taken again: a client that sends the same text for every call (over the wire each
// EXECUTE or OPEN carries it) costs one prepare per connection instead of one per call.
// Bounded; what does not fit is finalized. Once the connection closes, statements
// still in use are finalized when they go.
class StatementCache {
 public:
  static constexpr size_t kMaxIdle = 256;

  sqlite3_stmt *take(const std::string &sql) {
    auto it = idle_.find(sql);
    if (it == idle_.end() || it->second.empty()) return nullptr;
    sqlite3_stmt *st = it->second.back();
    it->second.pop_back();
    --count_;
    return st;
  }
  void give_back(const std::string &sql, sqlite3_stmt *st) {
    if (st == nullptr) return;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (closed_ || count_ >= kMaxIdle) {
      sqlite3_finalize(st);
      return;
    }
    idle_[sql].push_back(st);
    ++count_;
  }
  void close() {
    for (auto &kv : idle_)
      for (sqlite3_stmt *st : kv.second) sqlite3_finalize(st);
    idle_.clear();
    count_ = 0;
    closed_ = true;
  }

 private:
  std::unordered_map<std::string, std::vector<sqlite3_stmt *>> idle_;
  size_t count_ = 0;
  bool closed_ = false;
};

class SqliteStatement final : public StoreStatement {
 public:
  SqliteStatement(sqlite3 *db, sqlite3_stmt *st, Kind kind, bool serial, std::shared_ptr<StatementCache> cache,
                  std::string sql)
      : db_(db), st_(st), kind_(kind), serial_table_(serial), cache_(std::move(cache)), sql_(std::move(sql)) {}
  ~SqliteStatement() override {
    if (cache_)
      cache_->give_back(sql_, st_);
    else
      sqlite3_finalize(st_);
  }

  int start(const Row &in, Outcome &o) override {
    changes_ = serial_ = 0;
    if (bind_row(st_, in, o)) return o.sqlcode;
    if (kind_ == Kind::select) return 0;
    int step = sqlite3_step(st_);
    if (step == SQLITE_DONE || step == SQLITE_ROW) {
      changes_ = sqlite3_changes64(db_);
      if (kind_ == Kind::insert && serial_table_) serial_ = sqlite3_last_insert_rowid(db_);
      return 0;
    }
    return map_error(db_, step, kind_, false, o);
  }
  int next(Row &row, Outcome &o) override {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) {
      read_row(st_, row);
      return 0;
    }
    if (rc == SQLITE_DONE) return 100;
    return map_error(db_, rc, Kind::select, false, o);
  }
  void reset() override {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  int64_t changes() const override { return changes_; }
  int64_t serial() const override { return serial_; }
  std::vector<StoreColumn> columns() const override {
    std::vector<StoreColumn> out;
    for (int c = 0, n = sqlite3_column_count(st_); c < n; ++c) {
      const char *name = sqlite3_column_name(st_, c), *decl = sqlite3_column_decltype(st_, c);
      out.push_back({name ? name : "", decl ? decl : ""});
    }
    return out;
  }

 private:
  sqlite3 *db_;
  sqlite3_stmt *st_;
  Kind kind_;
  bool serial_table_;
  int64_t changes_ = 0, serial_ = 0;
  std::shared_ptr<StatementCache> cache_;
  std::string sql_;
};

// ---- checkpoints ---------------------------------------------------------------

// Log pages after which a commit asks for a checkpoint (SQLite's own default), and after
// which the committing session runs one itself: the thread is behind or cannot run.
constexpr int checkpoint_pages = 1000;
constexpr int checkpoint_pages_inline = 10 * checkpoint_pages;
// The thread copies again what came while it copied, until less than this came or after
// a few passes; the session then copies the rest.
constexpr int checkpoint_rest_pages = 256;
constexpr int checkpoint_passes = 3;

// The checkpoint thread of this process and the database files its sessions have open.
// It keeps a connection of its own to each such file and runs passive checkpoints on it,
// which never wait for, nor hold up, a reader or a writer; the flushes to disk, which
// take the time, are then the thread's. The log starts again from its beginning only when
// a transaction begins with all of it copied, which a thread copying behind busy writers
// seldom sees: so once the thread has copied all but the pages that came meanwhile (a
// few, unless the writers outrun it), the next commit that asks copies those itself, a
// short checkpoint, and the transaction after it starts the log anew. A session whose
// log has grown to ten times the usual size (the thread could not catch up) waits for
// the thread and copies all itself.
//
// When a file's last session of the process closes, the thread's connection closes
// first, so that the session's close is the process's last and checkpoints the whole log
// and removes it as before. Made at the first open and never destroyed (its thread runs
// until the process ends). A process forked from the one that made it (a child of an
// in-process engine) has no such thread: its sessions checkpoint for themselves, as
// SQLite does by default, and never touch the state copied from the parent. A fork waits
// for a checkpoint the thread is running.
class Checkpointer {
 public:
  static Checkpointer &get() {
    static Checkpointer *one = new Checkpointer;
    return *one;
  }
  // Whether this process runs the thread; false in a forked child.
  bool here() const { return pid_ == getpid(); }

  // A session's connection to FILE opened: the thread's own connection to it opens with
  // the first, so that what a process holds open does not change as its logs fill.
  void opened(const std::string &file) {
    std::lock_guard<std::mutex> g(m_);
    File &f = files_[file];
    if (f.sessions++ == 0 && !f.db) f.db = open_own(file);
  }
  // Before a session's connection to FILE closes.
  void closing(const std::string &file) {
    std::unique_lock<std::mutex> g(m_);
    auto it = files_.find(file);
    if (it == files_.end() || --it->second.sessions > 0) return;
    idle_.wait(g, [&] { return !it->second.busy; });
    if (it->second.db) sqlite3_close_v2(it->second.db);
    files_.erase(it);
  }
  // A commit filled FILE's log: true when the caller is to copy the rest itself now.
  bool filled(const std::string &file) {
    std::lock_guard<std::mutex> g(m_);
    auto it = files_.find(file);
    if (it == files_.end()) return true;
    File &f = it->second;
    if (f.copied) {
      f.copied = false;
      return true;
    }
    if (!f.pending && !f.busy) {
      f.pending = true;
      wake_.notify_one();
    }
    return false;
  }
  // Before a commit of FILE copies the whole log itself: the thread leaves the file alone.
  void stand_aside(const std::string &file) {
    std::unique_lock<std::mutex> g(m_);
    auto it = files_.find(file);
    if (it == files_.end()) return;
    it->second.pending = it->second.copied = false;
    idle_.wait(g, [&] { return !it->second.busy; });
  }

 private:
  struct File {
    int sessions = 0;
    bool pending = false;  // a checkpoint asked for
    bool busy = false;     // the thread is running one
    bool copied = false;   // the thread copied all but the last few pages
    sqlite3 *db = nullptr;
  };

  // The thread's connection to FILE, or null. A connection checkpoints only once it has
  // read the database and found the log.
  static sqlite3 *open_own(const std::string &file) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, wal_vfs()) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db);
      return nullptr;
    }
    return db;
  }

  Checkpointer() : pid_(getpid()) {
    // A fork waits until the thread is outside SQLite, whose locks a child would
    // otherwise inherit taken; the thread starts nothing new until the fork is done.
    // The file layer's own handlers (walvfs.cpp) are registered first, so they run after
    // these, once the thread is out of the layer too.
    wal_vfs();
    pthread_atfork([] { get().before_fork(); }, [] { get().m_.unlock(); }, [] { get().m_.unlock(); });
    std::thread([this] { run(); }).detach();
  }
  void before_fork() {
    std::unique_lock<std::mutex> g(m_);
    idle_.wait(g, [&] {
      for (auto &[name, f] : files_)
        if (f.busy) return false;
      return true;
    });
    g.release();  // held across the fork, let go on both sides of it
  }

  // Copies the log of DB's database into it, again while much came meanwhile: whether
  // all of it up to the last pass is copied. A busy checkpoint (another process's runs)
  // or a failed one does not count; the next commit asks again.
  static bool copy(sqlite3 *db) {
    int before = -1;
    for (int pass = 0; pass < checkpoint_passes; ++pass) {
      int log = 0, done = 0;
      if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done) != SQLITE_OK ||
          done < log)
        return false;
      if (before >= 0 && log - before < checkpoint_rest_pages) break;
      before = log;
    }
    return true;
  }

  void run() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      wake_.wait(g, [&] {
        for (auto &[name, f] : files_)
          if (f.pending) return true;
        return false;
      });
      for (auto &[name, f] : files_) {
        if (!f.pending) continue;
        f.pending = false;
        f.busy = true;
        sqlite3 *db = f.db;
        std::string file = name;
        g.unlock();
        if (!db) db = open_own(file);  // it failed at the first open
        bool copied = db && copy(db);
        g.lock();
        // The entry stays while busy: closing() waits for it.
        File &e = files_.at(file);
        e.db = db;
        e.busy = false;
        e.copied = copied;
        idle_.notify_all();
        break;  // the map may have changed while unlocked
      }
    }
  }

  const pid_t pid_;
  std::mutex m_;
  std::condition_variable wake_, idle_;
  std::unordered_map<std::string, File> files_;
};

// SQLite's commit hook of the log (in place of its automatic checkpoint); ARG the file.
int log_filled(void *arg, sqlite3 *db, const char *schema, int pages) {
  const auto *file = static_cast<const std::string *>(arg);
  if (pages < checkpoint_pages) return SQLITE_OK;
  Checkpointer &c = Checkpointer::get();
  bool own = !c.here();
  if (!own && pages >= checkpoint_pages_inline) {
    c.stand_aside(*file);
    own = true;
  }
  if (own || c.filled(*file)) sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // The commit stands whatever the checkpoint met.
  return SQLITE_OK;
}

class SqliteConnection final : public StoreConnection {
 public:
  SqliteConnection(sqlite3 *db, int fd, std::string file) : db_(db), fd_(fd), owner_(getpid()) {
    set_lock_wait(0);
    log_.emplace(db_, std::move(file));
  }
  // A forked child that inherited the connection leaves it to its parent: a rollback or a
  // close here would undo the parent's transaction in the log's shared index, which the
  // parent then commits into a malformed database. The child closes only its copy of the
  // file's descriptor, which leaves the parent's lock in place.
  ~SqliteConnection() override {
    if (owner_ == getpid()) {
      cache_->close();
      log_.reset();
      sqlite3_close_v2(db_);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  std::unique_ptr<StoreStatement> prepare(const Translation &tr, Outcome &o) override {
    sqlite3_stmt *st = cache_->take(tr.sql);
    if (st == nullptr) {
      int rc = sqlite3_prepare_v3(db_, tr.sql.c_str(), (int)tr.sql.size(), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
      if (rc != SQLITE_OK) {
        map_error(db_, rc, tr.kind, true, o);
        return nullptr;
      }
    }
    bool serial = false;
    if (tr.kind == Kind::insert) {
      auto it = serial_tables_.find(tr.table);
      if (it == serial_tables_.end()) it = serial_tables_.emplace(tr.table, has_serial(db_, tr.table)).first;
      serial = it->second;
    }
    return std::make_unique<SqliteStatement>(db_, st, tr.kind, serial, cache_, tr.sql);
  }
  // The writer lock is taken at BEGIN, waiting as the lock mode says, so two
  // transactions never meet half-way through their writes.
  int begin(Outcome &o) override { return plain("BEGIN IMMEDIATE", Kind::begin, o); }
  int commit(Outcome &o) override { return plain("COMMIT", Kind::commit, o); }
  int rollback(Outcome &o) override {
    if (owner_ != getpid() || sqlite3_get_autocommit(db_)) return 0;
    return plain("ROLLBACK", Kind::rollback, o);
  }
  bool transaction_undone() override { return sqlite3_get_autocommit(db_) != 0; }
  void set_lock_wait(int ms) override {
    lock_wait_ms_ = ms;
    if (ms > 0)
      sqlite3_busy_handler(db_, lock_wait, this);
    else
      sqlite3_busy_handler(db_, nullptr, nullptr);
  }
  // Every read sees the last committed state (the WAL snapshot): the levels are kept only.
  void set_isolation(int) override {}
  int lock_table(const Translation &tr, bool in_transaction, Outcome &o) override {
    // Writers are serialised by BEGIN, so a table lock needs nothing more than the table.
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", -1, &st, nullptr) !=
        SQLITE_OK)
      return map_error(db_, sqlite3_errcode(db_), tr.kind, false, o);
    sqlite3_bind_text(st, 1, tr.table.c_str(), -1, SQLITE_TRANSIENT);
    bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    if (!found) return o.fail(-206, -111, tr.table);
    if (!in_transaction && tr.kind == Kind::lock_table) return o.fail(-255, 0, "not in transaction");
    return 0;
  }
  // A table's columns do not change while the database is open (the dialect has no
  // DDL, and a database is made anew only when no session has it open): they are read
  // once per connection.
  std::vector<StoreColumn> table_columns(const std::string &table) override {
    auto known = columns_.find(table);
    if (known != columns_.end()) return known->second;
    std::vector<StoreColumn> out;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT name, type FROM pragma_table_info(?) ORDER BY cid", -1, &st, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back({(const char *)sqlite3_column_text(st, 0), (const char *)sqlite3_column_text(st, 1)});
    }
    sqlite3_finalize(st);
    if (!out.empty()) columns_.emplace(table, out);
    return out;
  }
  int analyze(const Translation &tr, Outcome &o) override {
    int rc = sqlite3_exec(db_, tr.sql.c_str(), nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? 0 : map_error(db_, rc, tr.kind, true, o);
  }
  std::vector<std::string> plan(const Translation &tr) override {
    std::vector<std::string> out;
    std::string q = "EXPLAIN QUERY PLAN " + tr.sql;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, q.c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
    while (sqlite3_step(st) == SQLITE_ROW) out.push_back((const char *)sqlite3_column_text(st, 3));
    sqlite3_finalize(st);
    return out;
  }

 private:
  int plain(const char *sql, Kind k, Outcome &o) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? 0 : map_error(db_, rc, k, false, o);
  }

  // The lock wait: SQLite calls this while another connection holds the lock, COUNT
  // being the number of calls so far for this attempt. The first waits are short (50 us,
  // doubling up to 1.6 ms), so a writer that queues behind a short transaction gets the
  // lock soon after it is free; the whole wait is bounded by the lock mode's limit.
  static int lock_wait(void *arg, int count) {
    using namespace std::chrono;
    auto &p = *static_cast<SqliteConnection *>(arg);
    auto now = steady_clock::now();
    if (count == 0) p.wait_began_ = now;
    auto left = milliseconds(p.lock_wait_ms_) - (now - p.wait_began_);
    if (left <= steady_clock::duration::zero()) return 0;
    steady_clock::duration pause = microseconds(50 << std::min(count, 5));
    std::this_thread::sleep_for(std::min(pause, left));
    return 1;
  }

  sqlite3 *db_;
  int fd_;  // the database file, flock'ed shared or exclusive
  pid_t owner_;  // the process that opened it
  std::optional<SqliteLog> log_;
  int lock_wait_ms_ = 0;
  std::chrono::steady_clock::time_point wait_began_;  // of the current lock wait
  std::unordered_map<std::string, bool> serial_tables_;
  std::unordered_map<std::string, std::vector<StoreColumn>> columns_;
  std::shared_ptr<StatementCache> cache_ = std::make_shared<StatementCache>();
};

}  // namespace

SqliteLog::SqliteLog(sqlite3 *db, std::string file) : db_(db), file_(std::move(file)), owner_(getpid()) {
  Checkpointer &c = Checkpointer::get();
  if (c.here()) c.opened(file_);
  sqlite3_wal_hook(db_, log_filled, &file_);
}

SqliteLog::~SqliteLog() {
  // A forked child leaves its parent's connection as it is.
  if (owner_ != getpid()) return;
  sqlite3_wal_autocheckpoint(db_, checkpoint_pages);
  Checkpointer &c = Checkpointer::get();
  if (c.here()) c.closing(file_);
}

namespace {

class SqliteStore final : public Store {
 public:
  Target target() const override { return Target::sqlite; }

  std::unique_ptr<StoreConnection> open(std::string_view name, bool exclusive, Outcome &o) override {
    std::string file = database_file(name);
    if (file.empty()) return o.fail(-908, -1, "TESSARON_DATA not set"), nullptr;
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return o.fail(-329, errno == ENOENT ? -111 : -errno, std::string(name)), nullptr;
    // Users of a database hold a shared lock on its file; an exclusive open needs it alone.
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      ::close(fd);
      return o.fail(-425, -107, std::string(name)), nullptr;
    }
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, wal_vfs());
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(db, 1);
      // A client's break interrupts the running statement (srvbrk.h).
      sqlite3_progress_handler(db, 4000, Tsr_break_progress, nullptr);
      // A double-quoted name is always a name: an unknown column must not become a string.
      sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
      sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
      const char *setup = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = OFF;";
      // The set-up waits out another session's open or close (the last one out
      // checkpoints the log under an exclusive lock), instead of failing the open.
      sqlite3_busy_timeout(db, open_wait_ms);
      rc = sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) rc = register_match_functions(db);
      if (rc == SQLITE_OK && hook_max_pages() > 0) {
        std::string q = "PRAGMA max_page_count = " + std::to_string(hook_max_pages());
        rc = sqlite3_exec(db, q.c_str(), nullptr, nullptr, nullptr);
      }
    }
    if (rc != SQLITE_OK) {
      map_error(db, rc, Kind::database, false, o);
      o.sqlcode = -329;
      sqlite3_close(db);
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<SqliteConnection>(db, fd, file);
  }

  bool list(std::vector<std::string> &names, std::string &err) override {
    names.clear();
    std::string file = database_file("x");
    if (file.empty()) return err = "TESSARON_DATA is not set", false;
    std::string dir = file.substr(0, file.size() - 5);
    DIR *d = opendir(dir.c_str());
    if (!d) return true;
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0 && valid_database_name(n.substr(0, n.size() - 3)))
        names.push_back(n.substr(0, n.size() - 3));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return true;
  }
};

}  // namespace

std::unique_ptr<Store> make_sqlite_store() { return std::make_unique<SqliteStore>(); }

}  // namespace tessaron
