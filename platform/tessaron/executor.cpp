// executor.cpp - the stand-in server's sessions, on the store TESSARON_STORE chooses.
//
// Translations are shared process-wide by text and store (one translation per text, kept
// while the table has room); each prepared statement owns one statement of the store, and
// a cursor or an execution that finds it in use by an open cursor prepares a private one.
// Open cursors read lazily; before a write, a transaction statement or CLOSE DATABASE
// they are settled: their remaining rows are read into memory, so no read of the store
// stays pending across a write or a COMMIT (held cursors then survive COMMIT unchanged).
//
// A write whose outcome may wait (execute's MAY_WAIT) is left to the store, which sends
// it with its next exchange; that call takes it along. A call that cannot (anything but
// a statement on a table and COMMIT), or that fails before it reaches the store, sends
// what waits first. When a write that waited fails, the calls after it are void: each
// does nothing, its statement's count is taken back, and it fails with that outcome.
#include "executor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include "hooks.h"
#include "store.h"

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

// Count a statement and apply the hooks (hooks.h) to its text: true when a hook fired.
bool run_hooks(std::string_view text, Outcome &o, bool &lose) {
  int sqlcode = 0, isam = 0;
  HookFired f = hook_statement(text, sqlcode, isam);
  lose = f == HookFired::lose;
  if (f == HookFired::none) return false;
  o.fail(sqlcode, isam, lose ? "connection lost" : "injected fault");
  return true;
}

std::shared_ptr<const Translation> translation_of(std::string_view text, Target target, Outcome &o) {
  Global &g = global();
  std::string key;
  key.reserve(text.size() + 1);
  key += target == Target::sqlite ? 's' : 'p';
  key += text;
  auto it = g.translations.find(key);
  if (it != g.translations.end()) return it->second;
  auto tr = std::make_shared<Translation>();
  std::string detail;
  int rc = translate(text, *tr, detail, target);
  if (rc) {
    o.fail(rc, 0, detail);
    return nullptr;
  }
  if (g.translations.size() >= max_translations) g.translations.clear();
  g.translations.emplace(std::move(key), tr);
  return tr;
}

}  // namespace


// ---- session state ---------------------------------------------------------------

struct Session::Impl {
  struct Stmt {
    std::shared_ptr<const Translation> tr;
    std::string text;
    std::unique_ptr<StoreStatement> st;  // prepared on first use
    bool busy = false;                   // st is running for an open cursor
  };
  struct Cursor {
    int stmt = 0;
    StoreStatement *st = nullptr;         // null once settled or finished
    std::unique_ptr<StoreStatement> own;  // a statement private to the cursor
    bool hold = false;
    std::deque<Row> rows;                 // rows read ahead when the cursor was settled
    int error = 0;                        // a failure met while settling, reported at the fetch
    Outcome failure;
  };
  std::map<int, Stmt> stmts;
  std::map<int, Cursor> cursors;
  int next_stmt = 1;
  int next_cursor = 1;
  bool explain = false;
  std::string explain_file = "sqexplain.out";  // where the plans go while explain is on
  int isolation = 1;
  Target target = Target::sqlite;  // the store of the open database (or of the next one)
};

Session::Session() : p_(std::make_unique<Impl>()) {
  p_->target = postgresql_store() ? Target::postgresql : Target::sqlite;
}

Session::~Session() {
  Outcome o;
  close_database(o);
}

void Session::set_explain_file(std::string path) { p_->explain_file = std::move(path); }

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

bool writes(Kind k) {
  return k != Kind::select && k != Kind::set_isolation && k != Kind::set_lock_mode &&
         k != Kind::set_explain;
}

bool on_table(Kind k) { return k == Kind::select || k == Kind::insert || k == Kind::update || k == Kind::del; }

}  // namespace

int Session::prepare(std::string_view text, Outcome &o) {
  if (stalled(o)) return 0;
  if (broken_) return o.fail(-408, 0, "connection lost"), 0;
  auto tr = translation_of(text, p_->target, o);
  if (!tr) return 0;
  Impl::Stmt s;
  s.tr = tr;
  s.text = std::string(text);
  // Statements on tables are compiled now, so that unknown tables and columns are
  // reported at PREPARE as the server does.
  if (db_ && on_table(tr->kind)) {
    s.st = db_->prepare(*tr, o);
    if (voided({}, o, false)) return fail_check(o.sqlcode), 0;
    if (!s.st) return fail_check(o.sqlcode), 0;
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
  for (const StoreColumn &c : it->second.st->columns()) out.push_back({c.name, c.decl});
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

bool same_name(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

// A bare mark of the translator's output: "?" or "$N".
bool is_mark(const std::string &item) {
  if (item == "?") return true;
  if (item.size() < 2 || item[0] != '$') return false;
  for (size_t i = 1; i < item.size(); ++i)
    if (!std::isdigit((unsigned char)item[i])) return false;
  return true;
}

}  // namespace

bool Session::insert_columns(int stmt, std::vector<Column> &out) {
  out.clear();
  auto it = p_->stmts.find(stmt);
  if (it == p_->stmts.end() || it->second.tr->kind != Kind::insert || !db_) return false;
  const Translation &tr = *it->second.tr;
  const std::string &sql = tr.sql;
  // The table's columns in their order, with their declared types.
  std::vector<StoreColumn> table = db_->table_columns(tr.table);
  Outcome lost;
  if (voided({}, lost, false)) return fail_check(lost.sqlcode), false;
  auto decl_of = [&](const std::string &name) -> Column {
    for (const StoreColumn &c : table)
      if (same_name(c.name, name)) return {name, c.decl};
    return {name, ""};
  };
  // INSERT INTO "t" [("a", ...)] VALUES (...) | SELECT ...
  size_t at = sql.find(' ', std::string("INSERT INTO ").size());
  std::vector<std::string> names;
  if (at != std::string::npos && sql.compare(at, 2, " (") == 0) {
    at += 2;
    for (const std::string &n : split_list(sql, at)) names.push_back(unquote_ident(n));
  } else {
    for (const StoreColumn &c : table) names.push_back(c.name);
  }
  std::vector<std::string> values;
  if (at != std::string::npos && sql.compare(at, 9, " VALUES (") == 0) {
    at += 9;
    values = split_list(sql, at);
  }
  int marked = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    if (is_mark(values[k]) && k < names.size()) {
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
        marked += c == '?' || c == '$';
      }
    }
    while ((int)out.size() < marked) out.push_back({"", ""});
  }
  while ((int)out.size() < tr.params) out.push_back({"", ""});
  out.resize((size_t)tr.params);
  return true;
}

namespace {

// Read the remaining rows of every open cursor into memory and let go of its statement,
// so that nothing holds a read across what follows.
void settle(Session::Impl &p) {
  for (auto &[id, c] : p.cursors) {
    if (!c.st) continue;
    Row row;
    int rc;
    while ((rc = c.st->next(row, c.failure)) == 0) c.rows.push_back(row);
    if (rc != 100) c.error = rc;
    c.st->reset();
    if (c.own)
      c.own.reset();
    else if (auto s = p.stmts.find(c.stmt); s != p.stmts.end())
      s->second.busy = false;
    c.st = nullptr;
  }
}

// One statement's plan, appended in a single write so that the plans of sessions
// sharing the file do not interleave.
void write_plan(StoreConnection &db, const Translation &tr, const std::string &file) {
  std::vector<std::string> steps = db.plan(tr);
  std::string text = "QUERY:\n------\n" + tr.sql + "\n\nPLAN:\n";
  for (const std::string &s : steps) text += "  " + s + "\n";
  text += '\n';
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (size_t at = 0; at < text.size();) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

int Session::execute(int stmt, const Row &in, Row *first, Outcome &o, bool may_wait) {
  if (stalled(o)) return o.sqlcode;
  if (broken_) return o.fail(-408, 0, "connection lost");
  auto it = p_->stmts.find(stmt);
  if (it == p_->stmts.end()) return o.fail(-410, 0, "statement not prepared");
  Impl::Stmt &s = it->second;
  const Translation &tr = *s.tr;
  if (hooked(s.text, o)) return o.sqlcode;
  bool carries = db_ && tr.params == (int)in.size() && ((on_table(tr.kind) && !p_->explain) || tr.kind == Kind::commit);
  if (!carries && voided(s.text, o, true)) return fail_check(o.sqlcode);
  if (!db_ && tr.kind != Kind::database) return o.fail(-349, 0, "no database");
  if (tr.params != (int)in.size()) return o.fail(-254, 0, "host variable count");
  switch (tr.kind) {
    case Kind::begin: return do_begin(o);
    case Kind::commit: return do_commit(o, s.text);
    case Kind::rollback: return do_rollback(o);
    case Kind::database: {
      // Opening frees this very statement: take its values first.
      std::string server = tr.table, name = tr.name;
      return open_database(server, name, tr.level != 0, o);
    }
    case Kind::close_database: return close_database(o);
    case Kind::set_isolation:
      p_->isolation = tr.level;
      db_->set_isolation(tr.level);
      return 0;
    case Kind::set_explain: p_->explain = tr.level != 0; return 0;
    case Kind::set_lock_mode: {
      int ms = tr.level;
      if (ms < 0) {
        const char *w = std::getenv("TESSARON_LOCK_WAIT");
        ms = w ? std::atoi(w) : 60;
      }
      db_->set_lock_wait(ms * 1000);
      return 0;
    }
    case Kind::lock_table:
    case Kind::unlock_table: return fail_check(db_->lock_table(tr, in_tx_, o));
    case Kind::update_statistics:
      settle(*p_);
      return fail_check(db_->analyze(tr, o));
    default: break;
  }
  if (writes(tr.kind)) settle(*p_);
  if (p_->explain) write_plan(*db_, tr, p_->explain_file);
  StoreStatement *st = s.st.get();
  std::unique_ptr<StoreStatement> own;
  if (!st) {
    s.st = db_->prepare(tr, o);
    if (voided(s.text, o, false)) return fail_check(o.sqlcode);
    if (!s.st) return fail_check(o.sqlcode);
    st = s.st.get();
  } else if (s.busy) {  // running for an open cursor: run a private copy
    own = db_->prepare(tr, o);
    if (voided(s.text, o, false)) return fail_check(o.sqlcode);
    if (!own) return fail_check(o.sqlcode);
    st = own.get();
  }
  int rc;
  if (may_wait && in_tx_ && (tr.kind == Kind::insert || tr.kind == Kind::update || tr.kind == Kind::del)) {
    if (st->start_later(in, o, rc)) {
      waits_.push_back(s.text);
      return waits;
    }
  } else {
    rc = st->start(in, o);
  }
  if (voided(s.text, o, true)) {
    st->reset();
    return fail_check(o.sqlcode);
  }
  if (rc == 0) {
    if (tr.kind == Kind::select) {
      Row row;
      rc = st->next(first ? *first : row, o);
      if (rc == 100) o.sqlcode = 100;
    } else {
      o.rows = st->changes();
      o.serial = st->serial();
    }
  }
  st->reset();
  return fail_check(rc);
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
  if (stalled(o)) return 0;
  if (broken_) return o.fail(-408, 0, "connection lost"), 0;
  auto it = p_->stmts.find(stmt);
  if (it == p_->stmts.end()) return o.fail(-410, 0, "statement not prepared"), 0;
  Impl::Stmt &s = it->second;
  if (hooked(s.text, o)) return 0;
  bool carries = db_ && s.tr->kind == Kind::select && s.tr->params == (int)in.size() && !p_->explain;
  if (!carries && voided(s.text, o, true)) return fail_check(o.sqlcode), 0;
  if (!db_) return o.fail(-349, 0, "no database"), 0;
  if (s.tr->kind != Kind::select) return o.fail(-481, 0, "not a select"), 0;
  if (s.tr->params != (int)in.size()) return o.fail(-254, 0, "host variable count"), 0;
  if (p_->explain) write_plan(*db_, *s.tr, p_->explain_file);
  Impl::Cursor c;
  c.stmt = stmt;
  c.hold = hold;
  if (!s.st) {
    s.st = db_->prepare(*s.tr, o);
    if (voided(s.text, o, false)) return fail_check(o.sqlcode), 0;
    if (!s.st) return fail_check(o.sqlcode), 0;
  }
  if (!s.busy) {
    c.st = s.st.get();
    s.busy = true;
  } else {
    c.own = db_->prepare(*s.tr, o);
    if (voided(s.text, o, false)) return fail_check(o.sqlcode), 0;
    if (!c.own) return fail_check(o.sqlcode), 0;
    c.st = c.own.get();
  }
  int rc = c.st->start(in, o);
  if (voided(s.text, o, true)) rc = o.sqlcode;
  if (rc) {
    c.st->reset();
    if (!c.own) s.busy = false;
    return fail_check(o.sqlcode), 0;
  }
  int id = p_->next_cursor++;
  p_->cursors.emplace(id, std::move(c));
  return id;
}

int Session::fetch(int cursor, Row &row, Outcome &o) {
  if (stalled(o)) return o.sqlcode;
  if (voided({}, o, true)) return fail_check(o.sqlcode);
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
  int rc = c.st->next(row, o);
  if (rc == 100) return o.sqlcode = 100;
  return fail_check(rc);
}

void Session::close_cursor(int cursor) {
  auto it = p_->cursors.find(cursor);
  if (it == p_->cursors.end()) return;
  Impl::Cursor &c = it->second;
  if (c.st) {
    c.st->reset();
    if (!c.own)
      if (auto s = p_->stmts.find(c.stmt); s != p_->stmts.end()) s->second.busy = false;
  }
  p_->cursors.erase(it);
}

bool Session::cursor_open(int cursor) const { return p_->cursors.count(cursor) != 0; }

int Session::begin(Outcome &o) { return transaction(Kind::begin, o); }
int Session::commit(Outcome &o) { return transaction(Kind::commit, o); }
int Session::rollback(Outcome &o) { return transaction(Kind::rollback, o); }

// BEGIN, COMMIT or ROLLBACK called directly (not as a prepared text): counted and hooked
// under the text the client would have sent.
int Session::transaction(Kind k, Outcome &o) {
  if (stalled(o)) return o.sqlcode;
  if (broken_) return o.fail(-408, 0, "connection lost");
  const char *text = k == Kind::begin ? "begin work" : k == Kind::commit ? "commit work" : "rollback work";
  if (hooked(text, o)) return o.sqlcode;
  // ROLLBACK drops what waits (the session sends it first when it needs the replies).
  if (k == Kind::begin && voided(text, o, true)) return fail_check(o.sqlcode);
  return k == Kind::begin ? do_begin(o) : k == Kind::commit ? do_commit(o, text) : do_rollback(o);
}

int Session::do_begin(Outcome &o) {
  if (!db_) return o.fail(-349, 0, "no database");
  if (in_tx_) return o.fail(-535, 0, "already in transaction");
  undone_ = false;
  settle(*p_);
  if (db_->begin(o)) return fail_check(o.sqlcode);
  in_tx_ = true;
  return 0;
}

namespace {

// COMMIT and ROLLBACK close the cursors that are not held (settled before).
void end_cursors(Session::Impl &p, Session &s) {
  settle(p);
  std::vector<int> drop;
  for (auto &[id, c] : p.cursors)
    if (!c.hold) drop.push_back(id);
  for (int id : drop) s.close_cursor(id);
}

}  // namespace

// TEXT: the statement as counted, taken back when a write that waited voids the commit.
int Session::do_commit(Outcome &o, std::string_view text) {
  if (!db_) return o.fail(-349, 0, "no database");
  if (!in_tx_) return o.fail(-255, 0, "not in transaction");
  settle(*p_);
  if (db_->transaction_undone()) {
    // The storage undid the transaction after an error (a full disk, say): nothing of
    // it can be committed.
    end_cursors(*p_, *this);
    in_tx_ = false;
    undone_ = true;
    return o.fail(-263, -1, "the transaction was rolled back after an error");
  }
  int rc = db_->commit(o);
  if (voided(text, o, true)) return fail_check(o.sqlcode);  // the transaction goes on, cursors too
  end_cursors(*p_, *this);
  if (rc) {
    // A commit that cannot finish is undone, so no half transaction stays behind.
    Outcome ignored;
    db_->rollback(ignored);
    in_tx_ = false;
    undone_ = true;
    return fail_check(o.sqlcode);
  }
  in_tx_ = false;
  return 0;
}

int Session::do_rollback(Outcome &o) {
  if (!in_tx_ && undone_ && db_) {
    undone_ = false;
    return 0;
  }
  if (!db_) return o.fail(-349, 0, "no database");
  if (!in_tx_) return o.fail(-255, 0, "not in transaction");
  end_cursors(*p_, *this);
  // A transaction the storage has undone already is rolled back.
  waits_.clear();
  int rc = db_->rollback(o);
  in_tx_ = false;
  return fail_check(rc);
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
  std::string err;
  std::unique_ptr<Store> store = make_store(err);
  if (!store) return o.fail(-908, -1, err);
  std::unique_ptr<StoreConnection> db = store->open(name, exclusive, o);
  if (!db) return o.sqlcode;
  // Statements prepared before (DATABASE itself) were translated for this store's dialect.
  p_->target = store->target();
  db_ = std::move(db);
  p_->explain = false;
  p_->isolation = 1;
  return 0;
}

// A failure that lost the store's connection ends the session's use of it, as the
// connection-loss hook does: every later call fails until the next DATABASE.
int Session::fail_check(int rc) {
  if (rc < 0 && rc == -408 && db_) {
    Outcome ignored;
    close_database(ignored);
    broken_ = true;
  }
  return rc;
}

bool Session::hooked(std::string_view text, Outcome &o) {
  bool lose;
  if (!run_hooks(text, o, lose)) return false;
  if (!waits_.empty()) {
    // A statement that fails at once does so after the writes that wait; when one of
    // them fails, it does not run and its hook does not fire.
    hook_uncount(text);
    if (voided({}, o, true)) return fail_check(o.sqlcode), true;
    if (!run_hooks(text, o, lose)) return false;
  }
  if (lose) {
    Outcome ignored;
    close_database(ignored);
    broken_ = true;
  }
  return true;
}

// ---- writes that wait --------------------------------------------------------------

void Session::send_waiting() {
  Outcome lost;
  if (voided({}, lost, true)) fail_check(lost.sqlcode);
}

std::vector<Outcome> Session::take_waited() {
  std::vector<Outcome> out = std::move(waited_);
  waited_.clear();
  return out;
}

// A write that waited failed and its outcome is not taken yet: the call does nothing.
bool Session::stalled(Outcome &o) const {
  if (!waited_failed()) return false;
  o = waited_.back();
  return true;
}

// After a call that may have taken the writes that wait to the store (SEND: or before
// one that cannot, which sends them now): their outcomes, and true when one failed. The
// call then does nothing and fails with that outcome; TEXT, its statement counted
// already, is counted no more, nor are the writes behind the failed one.
bool Session::voided(std::string_view text, Outcome &o, bool send) {
  if (waits_.empty() || !db_) return false;
  if (send) db_->send_waiting();
  if (db_->waiting()) return false;  // not sent yet
  std::vector<Outcome> got = db_->take_waited();
  bool failed = !got.empty() && got.back().sqlcode < 0;
  if (failed) {
    for (size_t k = got.size(); k < waits_.size(); ++k) hook_uncount(waits_[k]);
    if (!text.empty()) hook_uncount(text);
  }
  waits_.clear();
  for (Outcome &w : got) waited_.push_back(std::move(w));
  if (!failed) return false;
  o = waited_.back();
  return true;
}

int Session::close_database(Outcome &o) {
  std::vector<int> cs;
  for (auto &[id, c] : p_->cursors) cs.push_back(id);
  for (int id : cs) close_cursor(id);
  p_->stmts.clear();
  ++generation_;
  if (!db_) return broken_ ? o.fail(-408, 0, "connection lost") : o.fail(-349, 0, "no database");
  if (in_tx_) {
    Outcome ignored;
    db_->rollback(ignored);  // what waits goes with it
  }
  waits_.clear();
  in_tx_ = false;
  db_.reset();
  return 0;
}

}  // namespace tessaron
