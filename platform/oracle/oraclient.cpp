// oraclient.cpp - the Oracle client stand-in over SQLite: connections, statements, sqlca.
//
// The instance's data directory is ORACLE_DATA: schema NAME is the SQLite file NAME.db
// there, the users are the file "users" (lines "NAME PASSWORD SCHEMA SYSDBA", PASSWORD
// "EXTERNAL" for a user identified by the operating system, SYSDBA 0 or 1; mode 0600),
// and the sessions of every connected process are rows of "sessions.db", seen by the
// statements as SYS.V_$SESSION. Sequences are rows of the table ora_sequences of the
// schema. The instance answers to the SID ORACLE_STANDIN_SID (ORACLE_SID when unset).
#include "oraclient.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "oramatch.h"
#include "orastmt.h"

// Runs SQL for one process over a SQLite file, keeping the connection, transaction flags, prepared
// statements and cursors in a single shared Client. A statement passes the failure hooks and the
// connection check, and orasql::read_statement classifies its text. Commands without a SQLite form
// go to run_op; the rest start a read or write transaction, bind, step and copy columns out. SQL
// calls leave their outcome in the global sqlca and return the same code: 0 for success, 1403 for
// no row, negative for an error. Ora_connect comes before other SQL calls, Ora_prepare before
// Ora_execute or Ora_open, and Ora_open before Ora_fetch.
struct sqlca sqlca = {{'S', 'Q', 'L', 'C', 'A', ' ', ' ', ' '}, 136, 0, {0, {}}, {}, {}, {}, {}};

// A locator holds the value it was filled with; one filled by a select or returned by an
// insert also names its row, and every write or trim through it reaches that row at once,
// in the open transaction. A freshly allocated locator is a value of its own until it is
// bound into a statement.
struct OraLob {
  // The whole value is kept in memory; reads are served from here and writes change this copy
  // before store_locator sends it to the row.
  std::string data;
  // Decides whether the value is bound as a blob or as text, and whether a gap left by a write
  // past the end is filled with zero bytes or spaces.
  bool binary = false;
  // Together with rowid, the address of the column the value came from. It means something while
  // bound is true; fill_locator leaves old values here when it unbinds a locator.
  std::string table, column;
  int64_t rowid = 0;
  bool bound = false;
};

namespace {

// Statement and cursor numbers run from 1 to 64. The arrays have one slot more, so a number is
// used directly as an index and slot 0 stays unused.
constexpr int MAX_NUMBERED = 64;

// Fails the nth statement whose text contains piece, with sqlcode as the error. seen counts the
// matches so far, so with nth 2 the first match passes, the second fails and the third passes
// again.
struct Hook {
  std::string piece;
  int nth;
  int sqlcode;
  int seen = 0;
};

// How long a statement waits for SQLite's one writer: a row held "for update" up to
// ROW_WAIT_MS, as the server's row lock; a plain first write up to WRITE_WAIT_MS (the
// server would not wait at all for rows nobody holds).
constexpr int ROW_WAIT_MS = 2000, WRITE_WAIT_MS = 30000;

// State of the one connection a process can have. db is null while disconnected, and the statement
// handles in cache, stmts and cursors belong to db, so they have to be finalized before it is
// closed.
struct Client {
  sqlite3 *db = nullptr;
  std::string user, schema;
  bool sysdba = false;
  // Mirrors whether a BEGIN is open on db. Code that runs COMMIT or ROLLBACK must update it,
  // because the begin functions trust this flag instead of asking SQLite.
  bool in_tx = false;
  // Has meaning while in_tx is set. end_tx leaves it as it was, and the next begin_implicit or
  // begin_write gives it a new value.
  bool wrote = false;  // the open transaction has written (or holds the write lock)
  // Isolation level for the current or next transaction: 3 keeps one snapshot throughout, and a
  // successful end_tx goes back to 1.
  int iso = 1;
  // Keyed by the caller's text, not by the translated SQL that was compiled from it.
  std::map<std::string, sqlite3_stmt *> cache;  // prepared once per text, kept
  struct Numbered {
    orasql::Statement st;
    std::string text;
    sqlite3_stmt *cur = nullptr;
  };
  Numbered stmts[MAX_NUMBERED + 1];
  // Open cursors by number; a non-null entry also stops refresh_snapshot from ending the
  // transaction the cursor reads in.
  sqlite3_stmt *cursors[MAX_NUMBERED + 1] = {};
  // Points into stmts at the statement the cursor was opened from, so that Ora_fetch can find its
  // rowid column.
  const orasql::Statement *cursor_st[MAX_NUMBERED + 1] = {};
  long statements = 0;  // statements run, for tests
  // Order matters: hooked stops at the first hook that fires, so the hooks behind it do not count
  // that statement.
  std::vector<Hook> hooks;
  bool hooks_read = false;
};

// Built on first use and shared by the whole process; nothing here locks it.
Client &client() {
  static Client c;
  return c;
}

// Stores the outcome in sqlca and hands the code back, so callers can return it directly. The
// message is cut to the size of sqlerrmc and a full buffer has no terminating zero, so readers
// must go by sqlerrml.
int set_result(int code, const std::string &text = {}) {
  sqlca.sqlcode = code;
  size_t n = text.size() < sizeof sqlca.sqlerrm.sqlerrmc ? text.size() : sizeof sqlca.sqlerrm.sqlerrmc;
  std::memset(sqlca.sqlerrm.sqlerrmc, 0, sizeof sqlca.sqlerrm.sqlerrmc);
  std::memcpy(sqlca.sqlerrm.sqlerrmc, text.data(), n);
  sqlca.sqlerrm.sqlerrml = static_cast<uint16_t>(n);
  return code;
}

// Also zeroes the row count in sqlerrd[2], so functions that report rows have to set it after this
// call.
int ok() {
  sqlca.sqlerrd[2] = 0;
  return set_result(0);
}

// One buffer reused by each call; ora copies it into a string before returning. Message text
// beyond 95 characters is cut.
char ora_text[96];
// Formats a negative code with at least five digits, so -942 becomes "ORA-00942: ". fmt may hold
// at most one %s, and arg is ignored when it holds none.
std::string ora(int code, const char *fmt, const char *arg = "") {
  std::snprintf(ora_text, sizeof ora_text, fmt, arg);
  char head[24];
  std::snprintf(head, sizeof head, "ORA-%05d: ", -code);
  return std::string(head) + ora_text;
}

int fail(int code, const char *fmt, const char *arg = "") { return set_result(code, ora(code, fmt, arg)); }

int not_connected() { return fail(-3114, "not connected to ORACLE"); }

// SQLite's answer as the server's error.
int sqlite_fail(sqlite3 *db, int rc) {
  // The extended code tells a unique or primary key violation from other constraint failures,
  // which the primary code lumps together.
  int ext = sqlite3_extended_errcode(db);
  const char *msg = sqlite3_errmsg(db);
  // The server's own error, raised by one of its functions (oramatch.h, SYS_CONTEXT).
  if (std::strncmp(msg, "ORA-", 4) == 0 && std::isdigit(static_cast<unsigned char>(msg[4])))
    return set_result(-std::atoi(msg + 4), msg);
  // Has to come before the general SQLITE_CONSTRAINT test below, which would otherwise report
  // duplicates as missing values.
  if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)
    return fail(-1, "unique constraint (%s) violated", msg);
  // The mask keeps the primary code, so extended variants of busy and locked match as well. A wait
  // that outlasts the busy timeout therefore reaches the caller as a deadlock, -60.
  if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
    return fail(-60, "deadlock detected while waiting for resource");
  // SQLite gives one generic error code for these failures, so its message text is what tells them
  // apart.
  if (std::strstr(msg, "no such table")) return fail(-942, "table or view does not exist");
  if (std::strstr(msg, "no such column")) return fail(-904, "invalid identifier");
  if (std::strstr(msg, "syntax error")) return fail(-933, "SQL command not properly ended");
  if ((rc & 0xff) == SQLITE_CONSTRAINT) return fail(-1400, "cannot insert NULL (%s)", msg);
  return fail(-600, "internal error code, arguments: [%s]", msg);
}

// An unset variable gives an empty string, which registry, open_schema and Ora_set_user take to
// mean that there is no instance.
std::string data_dir() {
  const char *d = std::getenv("ORACLE_DATA");
  return d ? d : "";
}

// Reads ORACLE_HOOKS once per process: items "fail:NTH:CODE:PIECE" separated by semicolons, so a
// piece cannot contain one. Items that do not fit the form, or whose NTH is below 1, are skipped.
void read_env_hooks(Client &c) {
  if (c.hooks_read) return;
  c.hooks_read = true;
  const char *e = std::getenv("ORACLE_HOOKS");
  if (!e) return;
  std::stringstream all(e);
  std::string item;
  while (std::getline(all, item, ';')) {
    int nth = 0, code = 0, used = 0;
    // sscanf does not count %n in its result, so used above 0 is the proof that the last colon was
    // there. For "fail:2:-1:INSERT" it is 10, and the piece starts at that offset.
    if (std::sscanf(item.c_str(), "fail:%d:%d:%n", &nth, &code, &used) == 2 && used > 0 && nth > 0)
      c.hooks.push_back({item.substr(static_cast<size_t>(used)), nth, code});
  }
}

// Counts the statement for the hooks and fails it when one fires.
bool hooked(const std::string &text) {
  // Callers return sqlca.sqlcode when this yields true, since fail has already filled sqlca.
  // Connects, commits, fetches and LOB writes pass through here too and raise the same counter.
  Client &c = client();
  read_env_hooks(c);
  ++c.statements;
  for (Hook &h : c.hooks)
    if (text.find(h.piece) != std::string::npos && ++h.seen == h.nth) {
      // "HOOK" fills the %s of the unique constraint message; the other two texts have no place
      // for it.
      fail(h.sqlcode, h.sqlcode == -60 ? "deadlock detected while waiting for resource"
                      : h.sqlcode == -1 ? "unique constraint (%s) violated"
                                        : "injected failure",
           "HOOK");
      return true;
    }
  return false;
}

// Finalizes whatever was compiled on the current connection; sqlite3_close refuses to close a
// handle that still has statements. sqlite3_finalize accepts null, so empty slots need no test.
void drop_statements(Client &c) {
  for (auto &[text, st] : c.cache) sqlite3_finalize(st);
  c.cache.clear();
  for (int i = 0; i <= MAX_NUMBERED; ++i) {
    sqlite3_finalize(c.cursors[i]);
    c.cursors[i] = nullptr;
    c.cursor_st[i] = nullptr;
    sqlite3_finalize(c.stmts[i].cur);
    c.stmts[i] = {};
  }
}

// The session registry: one row per connected process.
void registry(bool add) {
  // Adds or removes this process's row, creating the file and table if needed, then clears out
  // rows left by dead processes. Works on its own short connection, outside the session's
  // transaction. Failures are not reported, so a broken registry does not stop a connect.
  Client &c = client();
  std::string file = data_dir() + "/sessions.db";
  if (data_dir().empty()) return;
  sqlite3 *r = nullptr;
  if (sqlite3_open_v2(file.c_str(), &r, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(r);
    return;
  }
  // Other processes update the same file, so wait up to five seconds for them.
  sqlite3_busy_timeout(r, 5000);
  sqlite3_exec(r,
               "CREATE TABLE IF NOT EXISTS v_session (sid INTEGER PRIMARY KEY, username TEXT, schemaname TEXT, "
               "osuser TEXT, process TEXT, program TEXT, status TEXT, type TEXT)",
               nullptr, nullptr, nullptr);
  std::string pid = std::to_string(getpid());
  sqlite3_stmt *st = nullptr;
  if (add) {
    const char *prog = std::getenv("_");
    struct passwd *pw = getpwuid(geteuid());
    // The process id is the primary key, so registering again after a change of schema replaces
    // the row instead of adding a second one.
    sqlite3_prepare_v2(r, "INSERT OR REPLACE INTO v_session VALUES (?, upper(?), upper(?), ?, ?, ?, 'ACTIVE', 'USER')", -1,
                       &st, nullptr);
    sqlite3_bind_int64(st, 1, getpid());
    sqlite3_bind_text(st, 2, c.user.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, c.schema.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, pw ? pw->pw_name : "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, pid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, prog ? prog : "", -1, SQLITE_TRANSIENT);
  } else {
    sqlite3_prepare_v2(r, "DELETE FROM v_session WHERE sid = ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, getpid());
  }
  sqlite3_step(st);
  sqlite3_finalize(st);
  // Sessions of processes that are gone.
  std::vector<long> gone;
  // Ids are collected first and deleted once this select is finalized, so the table is not changed
  // while it is being read.
  sqlite3_prepare_v2(r, "SELECT sid FROM v_session", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    long sid = static_cast<long>(sqlite3_column_int64(st, 0));
    // Signal 0 sends nothing and just tests whether the process exists. Only ESRCH means it is
    // gone; EPERM, for instance, comes from a live process of another user.
    if (kill(static_cast<pid_t>(sid), 0) != 0 && errno == ESRCH) gone.push_back(sid);
  }
  sqlite3_finalize(st);
  for (long sid : gone) {
    sqlite3_prepare_v2(r, "DELETE FROM v_session WHERE sid = ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, sid);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  sqlite3_close(r);
}

// Does nothing when there is no connection. Open work is rolled back, so a caller that wants it
// kept commits first, as Ora_commit_release does. sqlca is left untouched, which lets that
// function return an earlier commit error.
void disconnect() {
  Client &c = client();
  if (!c.db) return;
  drop_statements(c);
  if (c.in_tx) sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(c.db);
  c.db = nullptr;
  c.in_tx = false;
  registry(false);
}

std::string upper(std::string v) {
  // The cast matters because toupper is undefined for negative char values, which bytes above 127
  // can be.
  for (char &ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return v;
}

// SYS_CONTEXT('USERENV', PARAMETER): the session's schema and user; another namespace
// holds nothing here.
void sql_sys_context(sqlite3_context *ctx, int, sqlite3_value **argv) {
  const char *ns = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
  const char *param = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
  // SQL NULL arguments arrive as null pointers and also give NULL.
  if (!ns || !param || strcasecmp(ns, "USERENV") != 0) return sqlite3_result_null(ctx);
  std::string v;
  if (strcasecmp(param, "CURRENT_SCHEMA") == 0) v = upper(client().schema);
  else if (strcasecmp(param, "SESSION_USER") == 0 || strcasecmp(param, "CURRENT_USER") == 0) v = upper(client().user);
  else return sqlite3_result_error(ctx, "ORA-02003: invalid USERENV parameter", -1);
  // v is local, so SQLite must take its own copy, which SQLITE_TRANSIENT asks for.
  sqlite3_result_text(ctx, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Opens schema NAME's file as the current schema.
int open_schema(const std::string &name) {
  // The new file is opened and equipped before the old connection is touched, so a failure leaves
  // the current schema in use. On success the old connection's statements, cursors and uncommitted
  // work are discarded. The caller registers the session again afterwards, because registry(false)
  // removes its row.
  Client &c = client();
  std::string file = data_dir() + "/" + name + ".db";
  sqlite3 *db = nullptr;
  if (data_dir().empty() ||
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must still be closed.
    // Without SQLITE_OPEN_CREATE a schema whose file does not exist ends here instead of being
    // created empty.
    sqlite3_close(db);
    return fail(-1435, "user does not exist");
  }
  // The server's functions and its LIKE, which this connection's statements call.
  if (oramatch::register_functions(db) != SQLITE_OK ||
      sqlite3_create_function(db, "sys_context", 2, SQLITE_UTF8, nullptr, sql_sys_context, nullptr, nullptr) !=
          SQLITE_OK) {
    sqlite3_close(db);
    return fail(-600, "internal error code, arguments: [%s]", "functions");
  }
  sqlite3_busy_timeout(db, ROW_WAIT_MS);
  registry(false);  // makes the registry before it is attached
  std::string reg = "ATTACH DATABASE " + std::string("'") + data_dir() + "/sessions.db' AS oracle_sys";
  // The path goes into the SQL between single quotes, so a directory name containing a quote is
  // not attached.
  if (data_dir().find('\'') == std::string::npos) sqlite3_exec(db, reg.c_str(), nullptr, nullptr, nullptr);
  if (c.db) {
    drop_statements(c);
    if (c.in_tx) sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(c.db);
    c.in_tx = false;
  }
  c.db = db;
  c.schema = name;
  return ok();
}

struct User {
  std::string name, password, schema;
  bool sysdba = false;
};

// Names are compared without regard to case and the first match wins. Lines with fewer than three
// fields are skipped, and a missing fourth field leaves the user without SYSDBA.
bool find_user(const std::string &name, User &u) {
  std::ifstream in(data_dir() + "/users");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    User x;
    int dba = 0;
    if (!(ls >> x.name >> x.password >> x.schema)) continue;
    ls >> dba;
    x.sysdba = dba == 1;
    if (strcasecmp(x.name.c_str(), name.c_str()) == 0) {
      u = x;
      return true;
    }
  }
  return false;
}

// Read committed: a statement sees what was committed before it began. SQLite keeps one
// snapshot for a transaction, so a transaction that has only read (and has no cursor
// open) is ended before the next read and begun again.
void refresh_snapshot(Client &c) {
  // A transaction that has written must stay open to keep its changes, and level 3 promises one
  // snapshot until the end, so neither is refreshed.
  if (!c.in_tx || c.wrote || c.iso == 3) return;
  // An open cursor still reads from the current snapshot, so the transaction is kept for as long
  // as one exists.
  for (int i = 0; i <= MAX_NUMBERED; ++i)
    if (c.cursors[i]) return;
  if (sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) c.in_tx = false;
}

// Starts the implicit transaction before the first statement after COMMIT or ROLLBACK.
int begin_implicit(Client &c) {
  if (c.in_tx) return 0;
  c.wrote = false;
  // Plain BEGIN takes no lock and fixes the snapshot at the first read. At level 3 the write lock
  // is taken at once, so no other writer can overtake the snapshot before this transaction writes.
  int rc = sqlite3_exec(c.db, c.iso == 3 ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite_fail(c.db, rc);
  c.in_tx = true;
  return 0;
}

// The first write of a transaction takes the write lock (SQLite's one writer stands for
// the server's row locks), waiting for another writer's transaction to end as the server
// waits for a row. SQLite cannot turn a reader whose snapshot another writer has since
// overtaken into a writer (it answers busy at once, where the server writes rows nobody
// holds at once), so a transaction that has only read is ended and begun again as the
// writer, which read committed allows; only one with a cursor still open is upgraded.
int begin_write(Client &c, int wait_ms = WRITE_WAIT_MS) {
  // Once this returns 0 the caller may write. When a transaction is still open after the refresh,
  // because of a cursor or level 3, just the flag is set here and the write itself meets the lock.
  if (c.in_tx && c.wrote) return 0;
  refresh_snapshot(c);
  if (!c.in_tx) {
    // The longer wait applies to taking the lock alone; the usual timeout is put back whether or
    // not BEGIN succeeds.
    sqlite3_busy_timeout(c.db, wait_ms);
    int rc = sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(c.db, ROW_WAIT_MS);
    if (rc != SQLITE_OK) return sqlite_fail(c.db, rc);
    c.in_tx = true;
  }
  c.wrote = true;
  return 0;
}

// Ends the open transaction, if any; with none open it still succeeds and resets the isolation
// level.
int end_tx(bool commit) {
  Client &c = client();
  if (!c.db) return not_connected();
  if (c.in_tx) {
    int rc = sqlite3_exec(c.db, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      int code = sqlite_fail(c.db, rc);
      // A failed COMMIT, for example on a busy database, can leave the transaction open so that
      // the caller may try again. Autocommit being on again means SQLite has ended it. After a
      // failed rollback it is treated as ended in either case.
      if (!commit || sqlite3_get_autocommit(c.db)) c.in_tx = false;
      return code;
    }
    c.in_tx = false;
  }
  c.iso = 1;
  return ok();
}

// Binds host variables to markers by position: in[0] goes to marker 1. Variables beyond the marker
// count are ignored. SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller may reuse its
// buffers while a cursor is still being fetched.
int bind(sqlite3_stmt *st, int markers, int nin, const OraVar *in) {
  if (nin < markers) return fail(-1008, "not all variables bound");
  for (int i = 0; i < markers && i < nin; ++i) {
    const OraVar &v = in[i];
    int at = i + 1;
    // A negative indicator means NULL, and the variable's address is then not looked at.
    if (v.ind && *v.ind < 0) {
      sqlite3_bind_null(st, at);
      continue;
    }
    switch (v.type) {
      case ORA_INT: sqlite3_bind_int64(st, at, *static_cast<const int32_t *>(v.addr)); break;
      case ORA_DOUBLE: sqlite3_bind_double(st, at, *static_cast<const double *>(v.addr)); break;
      case ORA_STRING: {
        const char *s = static_cast<const char *>(v.addr);
        // len bounds the search, so a buffer that is full and has no terminating zero is accepted.
        size_t n = strnlen(s, v.len > 0 ? static_cast<size_t>(v.len) : 0);
        // The empty string is NULL to this server.
        if (n == 0) sqlite3_bind_null(st, at);
        else sqlite3_bind_text(st, at, s, static_cast<int>(n), SQLITE_TRANSIENT);
        break;
      }
      case ORA_VARCHAR: {
        uint16_t n;
        // The layout is a two-byte length followed by the characters. The length is copied out
        // rather than read through a pointer, so the address need not be aligned, and it is
        // limited to the declared size.
        std::memcpy(&n, v.addr, 2);
        if (n > v.len) n = static_cast<uint16_t>(v.len);
        if (n == 0) sqlite3_bind_null(st, at);
        else sqlite3_bind_text(st, at, static_cast<const char *>(v.addr) + 2, n, SQLITE_TRANSIENT);
        break;
      }
      case ORA_VARRAW: {
        uint32_t n;
        std::memcpy(&n, v.addr, 4);
        if (n > static_cast<uint32_t>(v.len)) n = static_cast<uint32_t>(v.len);
        // Unlike the character types, a length of zero binds an empty blob here, not NULL.
        sqlite3_bind_blob(st, at, static_cast<const char *>(v.addr) + 4, static_cast<int>(n), SQLITE_TRANSIENT);
        break;
      }
      case ORA_LOCATOR: {
        LOB_LOCATOR *l = *static_cast<LOB_LOCATOR *const *>(v.addr);
        if (!l) sqlite3_bind_null(st, at);
        else if (l->binary) sqlite3_bind_blob(st, at, l->data.data(), static_cast<int>(l->data.size()), SQLITE_TRANSIENT);
        else sqlite3_bind_text(st, at, l->data.data(), static_cast<int>(l->data.size()), SQLITE_TRANSIENT);
        break;
      }
      default: return fail(-932, "inconsistent datatypes");
    }
  }
  return 0;
}

// Points a locator at column i of the row st stands on.
void fill_locator(LOB_LOCATOR *l, sqlite3_stmt *st, int i, int rowid_col) {
  // Copies the value and remembers its origin. rowid_col is the index of the result column holding
  // the row's rowid, or negative if there is none. A NULL value gives an empty, unbound locator.
  bool null = sqlite3_column_type(st, i) == SQLITE_NULL;
  const void *s = null ? nullptr : sqlite3_column_blob(st, i);
  l->data.assign(s ? static_cast<const char *>(s) : "", s ? static_cast<size_t>(sqlite3_column_bytes(st, i)) : 0);
  const char *decl = sqlite3_column_decltype(st, i);
  // The declared type is consulted too, so a BLOB column counts as binary even when the stored
  // value is NULL or text.
  l->binary = sqlite3_column_type(st, i) == SQLITE_BLOB || (decl && strcasecmp(decl, "BLOB") == 0);
  const char *table = sqlite3_column_table_name(st, i), *column = sqlite3_column_origin_name(st, i);
  // An expression has no table or origin column, so its value cannot be written back and the
  // locator stays on its own.
  l->bound = !null && table && column && rowid_col >= 0 && rowid_col < sqlite3_column_count(st);
  if (l->bound) {
    l->table = table;
    l->column = column;
    l->rowid = sqlite3_column_int64(st, rowid_col);
  }
}

// Copies the current row into the host variables by position. Variables beyond the last column are
// treated as NULL. It must run before the next step or reset, which invalidates the row.
void column_out(sqlite3_stmt *st, int nout, const OraVar *out, int rowid_col = -1) {
  int cols = sqlite3_column_count(st);
  for (int i = 0; i < nout; ++i) {
    const OraVar &v = out[i];
    bool null = i >= cols || sqlite3_column_type(st, i) == SQLITE_NULL;
    if (v.ind) *v.ind = null ? -1 : 0;
    switch (v.type) {
      case ORA_INT: *static_cast<int32_t *>(v.addr) = null ? 0 : sqlite3_column_int(st, i); break;
      case ORA_DOUBLE: *static_cast<double *>(v.addr) = null ? 0 : sqlite3_column_double(st, i); break;
      case ORA_STRING: {
        if (v.len <= 0) break;
        char *d = static_cast<char *>(v.addr);
        // The text is fetched before its byte count, because the fetch may convert the value and
        // the count then refers to the converted form.
        const char *s = null ? "" : reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        size_t n = null || !s ? 0 : static_cast<size_t>(sqlite3_column_bytes(st, i));
        size_t cap = static_cast<size_t>(v.len) - 1;
        // On truncation the indicator receives the full length, limited to what 16 bits can hold.
        // With len 11 and a 20-byte value, 10 bytes and the terminator are stored and the
        // indicator is 20.
        if (n > cap && v.ind) *v.ind = static_cast<int16_t>(n > 32767 ? 32767 : n);
        if (n > cap) n = cap;
        if (n) std::memcpy(d, s, n);
        d[n] = '\0';
        break;
      }
      case ORA_VARCHAR: {
        const char *s = null ? "" : reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        size_t n = null || !s ? 0 : static_cast<size_t>(sqlite3_column_bytes(st, i));
        if (n > static_cast<size_t>(v.len)) n = static_cast<size_t>(v.len);
        uint16_t l = static_cast<uint16_t>(n);
        // The length prefix is the number of bytes actually copied, after limiting to len; no
        // terminator is added.
        std::memcpy(v.addr, &l, 2);
        if (n) std::memcpy(static_cast<char *>(v.addr) + 2, s, n);
        break;
      }
      case ORA_VARRAW: {
        const void *s = null ? nullptr : sqlite3_column_blob(st, i);
        size_t n = s ? static_cast<size_t>(sqlite3_column_bytes(st, i)) : 0;
        if (n > static_cast<size_t>(v.len)) n = static_cast<size_t>(v.len);
        uint32_t l = static_cast<uint32_t>(n);
        std::memcpy(v.addr, &l, 4);
        if (n) std::memcpy(static_cast<char *>(v.addr) + 4, s, n);
        break;
      }
      case ORA_LOCATOR: {
        LOB_LOCATOR *l = *static_cast<LOB_LOCATOR **>(v.addr);
        if (l && i < cols) fill_locator(l, st, i, rowid_col);
        break;
      }
    }
  }
}

// Fills st by parsing the text on each call, since the caller needs the details; what the cache
// saves is SQLite's compilation. For commands SQLite does not run, *out is null, the result is 0
// and the caller passes st to run_op.
int prepare_cached(const std::string &text, orasql::Statement &st, sqlite3_stmt **out) {
  Client &c = client();
  auto it = c.cache.find(text);
  std::string errm;
  if (int rc = orasql::read_statement(text, st, errm)) return set_result(rc, errm);
  if (st.op != orasql::Op::sql) {
    *out = nullptr;
    return 0;
  }
  if (it != c.cache.end()) {
    *out = it->second;
    // Rewinds the statement and clears the earlier values, so a marker left unbound reads as NULL
    // instead of a value from the last run.
    sqlite3_reset(*out);
    sqlite3_clear_bindings(*out);
    return 0;
  }
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v2(c.db, st.sql.c_str(), -1, &s, nullptr);
  if (rc != SQLITE_OK) return sqlite_fail(c.db, rc);
  // From here the cache owns the handle: callers reset it after use, and drop_statements finalizes
  // it.
  c.cache.emplace(text, s);
  *out = s;
  return 0;
}

// Raises the stored value and returns the result in one statement: a row holding 41 becomes 42,
// and 42 goes to out. The write lock stays held until the transaction ends, so other processes
// wait and cannot draw the same number.
int next_value(const std::string &seq, int nout, const OraVar *out) {
  Client &c = client();
  if (int rc = begin_write(c)) return rc;
  sqlite3_stmt *s = nullptr;
  sqlite3_prepare_v2(c.db, "UPDATE ora_sequences SET value = value + 1 WHERE name = upper(?) RETURNING value", -1, &s,
                     nullptr);
  if (!s) return sqlite_fail(c.db, sqlite3_errcode(c.db));
  sqlite3_bind_text(s, 1, seq.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    column_out(s, nout, out);
    sqlite3_finalize(s);
    return ok();
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return sqlite_fail(c.db, rc);
  // The update ran but matched no row, which means the sequence name is unknown.
  return fail(-2289, "sequence does not exist");
}

// "for update": the row stays held until the transaction ends. SQLite holds the whole
// database for the writer, which the statement takes here by a write that changes nothing.
int hold_for_update(Client &c, const orasql::Statement &st) {
  // Matters most when begin_write had to keep a transaction with an open cursor: the lock has not
  // been taken then, and this empty update takes it.
  if (!st.for_update) return 0;
  c.wrote = true;
  int rc = sqlite3_exec(c.db, "UPDATE ora_sequences SET value = value WHERE 0", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : sqlite_fail(c.db, rc);
}

// An insert's "returning COLUMN into :vN": the locator in in[N-1] names the new row.
void return_locator(Client &c, const orasql::Statement &st, int nin, const OraVar *in) {
  // Marker 0 means the insert has no returning clause.
  if (st.returning_marker == 0 || st.returning_marker > nin) return;
  const OraVar &v = in[st.returning_marker - 1];
  if (v.type != ORA_LOCATOR || !v.addr) return;
  LOB_LOCATOR *l = *static_cast<LOB_LOCATOR **>(v.addr);
  if (!l) return;
  // Valid until the next insert on this connection, so Ora_write calls this function directly
  // after stepping the insert.
  sqlite3_int64 rowid = sqlite3_last_insert_rowid(c.db);
  // Selects the column with its rowid as the second result column, the shape fill_locator needs to
  // bind the locator to the new row.
  std::string q = "SELECT \"" + st.returning + "\", rowid FROM \"" + st.table + "\" WHERE rowid = ?";
  sqlite3_stmt *s = nullptr;
  if (sqlite3_prepare_v2(c.db, q.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(s, 1, rowid);
    if (sqlite3_step(s) == SQLITE_ROW) fill_locator(l, s, 0, 1);
  }
  sqlite3_finalize(s);
  if (v.ind) *v.ind = l->bound ? 0 : -1;
}

// Writes a bound locator's value back to its row.
int store_locator(LOB_LOCATOR *l) {
  // An unbound locator has no row behind it, so changing the copy in memory was all there was to
  // do.
  if (!l->bound) return ok();
  Client &c = client();
  if (!c.db) return not_connected();
  if (int rc = begin_write(c)) return rc;
  // The entire value is written, not just the changed part, so each small write to a large value
  // costs a full update.
  std::string q = "UPDATE \"" + l->table + "\" SET \"" + l->column + "\" = ? WHERE rowid = ?";
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v2(c.db, q.c_str(), -1, &s, nullptr);
  if (rc != SQLITE_OK) return sqlite_fail(c.db, rc);
  if (l->binary) sqlite3_bind_blob(s, 1, l->data.data(), static_cast<int>(l->data.size()), SQLITE_TRANSIENT);
  else sqlite3_bind_text(s, 1, l->data.data(), static_cast<int>(l->data.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, l->rowid);
  rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return sqlite_fail(c.db, rc);
  return ok();
}

// Carries out the commands that read_statement recognizes but SQLite does not run as they stand.
// nout and out matter for nextval alone; the other operations return no data.
int run_op(const orasql::Statement &st, int nout, const OraVar *out) {
  Client &c = client();
  switch (st.op) {
    case orasql::Op::commit: return end_tx(true);
    case orasql::Op::rollback: return end_tx(false);
    case orasql::Op::set_schema: {
      int rc = open_schema(st.name);
      // open_schema has removed the session row, so it is added again, now showing the new schema.
      if (rc == 0) registry(true);
      return rc;
    }
    case orasql::Op::set_isolation:
      // Reads alone start no transaction on this server.
      if (c.in_tx && !c.wrote && sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) c.in_tx = false;
      if (c.in_tx) return fail(-1453, "SET TRANSACTION must be first statement of transaction");
      c.iso = st.level;
      return ok();
    case orasql::Op::lock_table: {
      if (int rc = begin_write(c)) return rc;
      // LIMIT 0 reads no rows; compiling the query is what shows whether the table exists. The
      // lock itself is the database-wide write lock taken above.
      std::string probe = "SELECT 1 FROM \"" + st.name + "\" LIMIT 0";
      int rc = sqlite3_exec(c.db, probe.c_str(), nullptr, nullptr, nullptr);
      return rc == SQLITE_OK ? ok() : sqlite_fail(c.db, rc);
    }
    case orasql::Op::nextval: return next_value(st.name, nout, out);
    case orasql::Op::trace: return ok();
    case orasql::Op::gather_stats: {
      // The procedure commits what the session holds, as the server's does, then takes
      // SQLite's statistics of every table and index of the schema in a transaction of
      // its own.
      if (!st.name.empty() && st.name != upper(c.schema))
        return fail(-20000, "Unable to analyze SCHEMA \"%s\", insufficient privileges or does not exist",
                    st.name.c_str());
      if (int rc = end_tx(true)) return rc;
      if (int rc = begin_write(c)) return rc;
      // Naming main leaves the attached session registry out.
      int rc = sqlite3_exec(c.db, "ANALYZE main", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) {
        int code = sqlite_fail(c.db, rc);
        // The rollback below overwrites sqlca with its own outcome, so the message is saved first
        // and restored afterwards.
        std::string text(sqlca.sqlerrm.sqlerrmc, sqlca.sqlerrm.sqlerrml);
        end_tx(false);
        return set_result(code, text);
      }
      return end_tx(true);
    }
    case orasql::Op::alter_user: {
      // A user changes its own password; SYSDBA any.
      User u;
      if (!find_user(st.name, u)) return fail(-1918, "user '%s' does not exist", st.name.c_str());
      if (!c.sysdba && strcasecmp(u.name.c_str(), c.user.c_str()) != 0) return fail(-1031, "insufficient privileges");
      // The stored name, schema and SYSDBA flag are passed back unchanged, so just the password
      // differs in the rewritten line.
      if (Ora_set_user(u.name.c_str(), st.password.c_str(), u.schema.c_str(), u.sysdba) != 0)
        return fail(-988, "missing or invalid password(s)");
      return ok();
    }
    case orasql::Op::sql: break;
  }
  return fail(-900, "invalid SQL statement");
}

bool connected_or_fail() {
  if (client().db) return true;
  not_connected();
  return false;
}

}  // namespace

extern "C" {

int Ora_connected(void) { return client().db != nullptr; }

long Ora_stmt_count(void) { return client().statements; }

// For the child after a fork: forgets the inherited connection so that Ora_connect can open a new
// one. SQLite does not allow a connection to be carried across fork. The session row stays, since
// it is keyed by the parent's process id.
void Ora_after_fork(void) {
  // The handles belong to the parent: left alone, never finalized or closed here.
  Client &c = client();
  c.cache.clear();
  for (int i = 0; i <= MAX_NUMBERED; ++i) {
    c.cursors[i] = nullptr;
    c.cursor_st[i] = nullptr;
    c.stmts[i] = {};
  }
  c.db = nullptr;
  c.in_tx = false;
}

// Adds a user or replaces the line of an existing one, which then moves to the end of the file.
// Returns 0 or -1 and does not touch sqlca. Fields are separated by blanks, which is why white
// space in a password is refused with EINVAL.
int Ora_set_user(const char *name, const char *password, const char *schema, int sysdba) {
  if (!name || !password || !schema || !orasql::is_identifier(name) || !orasql::is_identifier(schema) ||
      !*password || std::strpbrk(password, " \t\r\n") || data_dir().empty()) {
    errno = EINVAL;
    return -1;
  }
  std::string file = data_dir() + "/users";
  std::vector<std::string> keep;
  {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string n;
      if (ls >> n && strcasecmp(n.c_str(), name) != 0) keep.push_back(line);
    }
  }
  keep.push_back(std::string(name) + " " + password + " " + schema + " " + (sysdba ? "1" : "0"));
  // The new content goes to a second file in the same directory, and rename then swaps it in as
  // one step. A reader sees the old list or the new one, and a failed write leaves the old one in
  // place.
  std::string tmp = file + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  std::string text;
  for (const std::string &l : keep) text += l + "\n";
  bool good = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close is called even after a short write, and its own failure counts too, since it can report
  // a delayed write error.
  good = ::close(fd) == 0 && good;
  if (!good || std::rename(tmp.c_str(), file.c_str()) != 0) return -1;
  return 0;
}

// Takes "NAME/PASSWORD", optionally followed by "@SID" and " as sysdba", and peels the parts off
// from the end. "APP/PW@DB as sysdba" loses the suffix, then DB, and leaves APP and PW. Client
// fields are filled in after open_schema succeeds, so a refused logon leaves the process
// disconnected.
int Ora_connect(const char *text) {
  Client &c = client();
  if (!text) return fail(-1017, "invalid username/password; logon denied");
  std::string t = text;
  if (hooked(t)) return sqlca.sqlcode;
  if (c.db) return fail(-1012, "already logged on");
  bool sysdba = false;
  const char *suffix = " as sysdba";
  if (t.size() > std::strlen(suffix) &&
      strcasecmp(t.c_str() + t.size() - std::strlen(suffix), suffix) == 0) {
    sysdba = true;
    t.erase(t.size() - std::strlen(suffix));
  }
  std::string sid;
  // The split is at the first @, so a password cannot contain one; a slash in the password is
  // fine, because the name ends at the first slash.
  size_t at = t.find('@');
  if (at != std::string::npos) {
    sid = t.substr(at + 1);
    t.erase(at);
    const char *own = std::getenv("ORACLE_STANDIN_SID");
    if (!own) own = std::getenv("ORACLE_SID");
    if (!orasql::is_identifier(sid) || !own || strcasecmp(sid.c_str(), own) != 0)
      return fail(-12154, "TNS:could not resolve the connect identifier specified");
  }
  size_t slash = t.find('/');
  if (slash == std::string::npos) return fail(-1017, "invalid username/password; logon denied");
  std::string name = t.substr(0, slash), password = t.substr(slash + 1);
  User u;
  // "/" alone, or "/ as sysdba", logs on as the operating system user of the process, who must be
  // listed as EXTERNAL.
  if (name.empty() && password.empty()) {
    struct passwd *pw = getpwuid(geteuid());
    if (!pw || !find_user(pw->pw_name, u) || u.password != "EXTERNAL")
      return fail(-1017, "invalid username/password; logon denied");
  } else if (!find_user(name, u) || u.password == "EXTERNAL" || u.password != password) {
    return fail(-1017, "invalid username/password; logon denied");
  }
  // Being entitled to SYSDBA is not enough to have it: the session gets the right when the connect
  // text asks for it.
  if (sysdba && !u.sysdba) return fail(-1031, "insufficient privileges");
  if (int rc = open_schema(u.schema)) return rc;
  // registry reads user and schema from the client, so both must be set before the session is
  // added.
  c.user = u.name;
  c.sysdba = sysdba;
  c.iso = 1;
  registry(true);
  return ok();
}

// Runs a text that has no host variables. Commands for run_op are handled here and plain SQL goes
// on to Ora_write, which refuses a select.
int Ora_exec_immediate(const char *text) {
  if (!text) return fail(-900, "invalid SQL statement");
  std::string t = text;
  if (hooked(t)) return sqlca.sqlcode;
  if (!connected_or_fail()) return sqlca.sqlcode;
  orasql::Statement st;
  std::string errm;
  if (int rc = orasql::read_statement(t, st, errm)) return set_result(rc, errm);
  if (st.op != orasql::Op::sql) return run_op(st, 0, nullptr);
  return Ora_write(text, 0, nullptr);
}

int Ora_commit(void) {
  if (hooked("COMMIT")) return sqlca.sqlcode;
  return end_tx(true);
}

int Ora_rollback(void) {
  if (hooked("ROLLBACK")) return sqlca.sqlcode;
  return end_tx(false);
}

// The connection is closed even if the commit fails. The work is then rolled back by disconnect,
// and the commit's error is what the caller gets.
int Ora_commit_release(void) {
  if (hooked("COMMIT WORK RELEASE")) return sqlca.sqlcode;
  if (int rc = end_tx(true)) {
    disconnect();
    return rc;
  }
  disconnect();
  return ok();
}

// Fetches exactly one row. No row gives 1403 and leaves the output variables as they were; a
// second row gives -1422 after the first has already been copied out.
int Ora_select(const char *text, int nin, const OraVar *in, int nout, const OraVar *out) {
  if (!text) return fail(-900, "invalid SQL statement");
  std::string t = text;
  if (hooked(t)) return sqlca.sqlcode;
  if (!connected_or_fail()) return sqlca.sqlcode;
  Client &c = client();
  orasql::Statement st;
  sqlite3_stmt *s = nullptr;
  if (int rc = prepare_cached(t, st, &s)) return rc;
  if (st.op != orasql::Op::sql) return run_op(st, nout, out);
  if (!st.select) return fail(-900, "invalid SQL statement");
  // Ends a transaction that has only read, so this select also sees what others have committed
  // since the last one.
  refresh_snapshot(c);
  if (int rc = st.for_update ? begin_write(c, ROW_WAIT_MS) : begin_implicit(c)) return rc;
  if (int rc = bind(s, st.markers, nin, in)) return rc;
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(s);
    return fail(1403, "no data found");
  }
  if (rc != SQLITE_ROW) {
    // The error is read before the reset, while the connection still describes the failed step.
    int code = sqlite_fail(c.db, rc);
    sqlite3_reset(s);
    return code;
  }
  column_out(s, nout, out, st.rowid_col);
  // A second step is the test for too many rows. It comes after column_out because stepping
  // replaces the current row.
  bool more = sqlite3_step(s) == SQLITE_ROW;
  sqlite3_reset(s);
  if (more) return fail(-1422, "exact fetch returns more than requested number of rows");
  if (int rc = hold_for_update(c, st)) return rc;
  return ok();
}

// Runs an insert, update, delete or other non-select statement and leaves the number of changed
// rows in sqlerrd[2]. An error undoes the statement at most in part of the transaction SQLite
// rolls back; the transaction is ended by the caller.
int Ora_write(const char *text, int nin, const OraVar *in) {
  if (!text) return fail(-900, "invalid SQL statement");
  std::string t = text;
  if (hooked(t)) return sqlca.sqlcode;
  if (!connected_or_fail()) return sqlca.sqlcode;
  Client &c = client();
  orasql::Statement st;
  sqlite3_stmt *s = nullptr;
  if (int rc = prepare_cached(t, st, &s)) return rc;
  if (st.op != orasql::Op::sql) return run_op(st, 0, nullptr);
  if (st.select) return fail(-900, "invalid SQL statement");
  if (int rc = begin_write(c)) return rc;
  if (int rc = bind(s, st.markers, nin, in)) return rc;
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    int code = sqlite_fail(c.db, rc);
    sqlite3_reset(s);
    return code;
  }
  sqlite3_reset(s);
  int changes = sqlite3_changes(c.db);
  return_locator(c, st, nin, in);
  ok();
  // Set after ok(), which would otherwise have cleared it.
  sqlca.sqlerrd[2] = changes;
  return 0;
}

// Replaces whatever the number held before. The old handle is finalized first, because clearing
// the slot would lose the pointer to it.
int Ora_prepare(int stmt, const char *text) {
  if (stmt < 1 || stmt > MAX_NUMBERED || !text) return fail(-2, "invalid statement number");
  if (hooked(text)) return sqlca.sqlcode;
  if (!connected_or_fail()) return sqlca.sqlcode;
  Client &c = client();
  Client::Numbered &n = c.stmts[stmt];
  sqlite3_finalize(n.cur);
  n = {};
  std::string errm;
  if (int rc = orasql::read_statement(text, n.st, errm)) return set_result(rc, errm);
  // Kept so that hooks can match the statement again when it is executed or opened.
  n.text = text;
  if (n.st.op == orasql::Op::sql) {
    int rc = sqlite3_prepare_v2(c.db, n.st.sql.c_str(), -1, &n.cur, nullptr);
    if (rc != SQLITE_OK) {
      n = {};
      return sqlite_fail(c.db, rc);
    }
  }
  return ok();
}

int Ora_execute(int stmt, int nin, const OraVar *in) {
  if (stmt < 1 || stmt > MAX_NUMBERED) return fail(-2, "invalid statement number");
  if (!connected_or_fail()) return sqlca.sqlcode;
  Client &c = client();
  Client::Numbered &n = c.stmts[stmt];
  if (hooked(n.text)) return sqlca.sqlcode;
  if (n.st.op != orasql::Op::sql) return run_op(n.st, 0, nullptr);
  // Reached with a number that holds no compiled statement, for example after a failed prepare.
  if (!n.cur) return fail(-3106, "statement not prepared");
  if (int rc = begin_write(c)) return rc;
  // The handle is reused between executions, so earlier values are cleared before the new ones are
  // bound.
  sqlite3_reset(n.cur);
  sqlite3_clear_bindings(n.cur);
  if (int rc = bind(n.cur, n.st.markers, nin, in)) return rc;
  int rc = sqlite3_step(n.cur);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    int code = sqlite_fail(c.db, rc);
    sqlite3_reset(n.cur);
    return code;
  }
  sqlite3_reset(n.cur);
  ok();
  sqlca.sqlerrd[2] = sqlite3_changes(c.db);
  return 0;
}

// Starts a prepared select on a cursor. No row is read yet; the first Ora_fetch steps to it.
// Opening a number that is already open closes the old cursor.
int Ora_open(int cursor, int stmt, int nin, const OraVar *in) {
  if (cursor < 1 || cursor > MAX_NUMBERED || stmt < 1 || stmt > MAX_NUMBERED)
    return fail(-1001, "invalid cursor");
  if (!connected_or_fail()) return sqlca.sqlcode;
  Client &c = client();
  Client::Numbered &n = c.stmts[stmt];
  if (!n.cur || !n.st.select) return fail(-1001, "invalid cursor");
  if (hooked(n.text)) return sqlca.sqlcode;
  // Closed before the refresh, since a cursor still in its slot would keep the old snapshot alive.
  sqlite3_finalize(c.cursors[cursor]);
  c.cursors[cursor] = nullptr;
  refresh_snapshot(c);
  if (int rc = n.st.for_update ? begin_write(c, ROW_WAIT_MS) : begin_implicit(c)) return rc;
  sqlite3_finalize(c.cursors[cursor]);
  c.cursors[cursor] = nullptr;
  sqlite3_stmt *s = nullptr;
  // Each cursor compiles its own copy, so several cursors can run the same prepared statement with
  // different values and positions.
  int rc = sqlite3_prepare_v2(c.db, n.st.sql.c_str(), -1, &s, nullptr);
  if (rc != SQLITE_OK) return sqlite_fail(c.db, rc);
  if (int b = bind(s, n.st.markers, nin, in)) {
    sqlite3_finalize(s);
    return b;
  }
  // Stored after binding has succeeded, so a failed bind leaves the number closed.
  c.cursors[cursor] = s;
  c.cursor_st[cursor] = &n.st;
  if (int h = hold_for_update(c, n.st)) return h;
  return ok();
}

int Ora_fetch(int cursor, int nout, const OraVar *out) {
  if (cursor < 1 || cursor > MAX_NUMBERED || !client().cursors[cursor]) return fail(-1001, "invalid cursor");
  if (hooked("FETCH")) return sqlca.sqlcode;
  Client &c = client();
  sqlite3_stmt *s = c.cursors[cursor];
  int rc = sqlite3_step(s);
  // The cursor remains open at the end of its rows and must still be closed with Ora_close.
  if (rc == SQLITE_DONE) return fail(1403, "no data found");
  if (rc != SQLITE_ROW) return sqlite_fail(c.db, rc);
  const orasql::Statement *st = c.cursor_st[cursor];
  column_out(s, nout, out, st ? st->rowid_col : -1);
  ok();
  // ok() has just set the count to 0, so a fetched row leaves 1.
  sqlca.sqlerrd[2]++;
  return 0;
}

// Emptying the slot also lets refresh_snapshot end the read transaction again once no other cursor
// is open.
int Ora_close(int cursor) {
  if (cursor < 1 || cursor > MAX_NUMBERED || !client().cursors[cursor]) return fail(-1001, "invalid cursor");
  sqlite3_finalize(client().cursors[cursor]);
  client().cursors[cursor] = nullptr;
  client().cursor_st[cursor] = nullptr;
  return ok();
}

// The caller owns the locator and releases it with Ora_lob_free. It starts empty, as text, and
// without a row.
int Ora_lob_allocate(LOB_LOCATOR **loc) {
  if (!loc) return fail(-22275, "invalid LOB locator specified");
  *loc = new (std::nothrow) OraLob;
  return *loc ? ok() : fail(-4030, "out of process memory");
}

// Frees the copy in memory and leaves the row alone; a null locator is accepted.
int Ora_lob_free(LOB_LOCATOR *loc) {
  delete loc;
  return ok();
}

// Gives the length of the copy in memory, in bytes for text as well.
int Ora_lob_describe(LOB_LOCATOR *loc, uint32_t *length) {
  if (!loc || !length) return fail(-22275, "invalid LOB locator specified");
  *length = static_cast<uint32_t>(loc->data.size());
  return ok();
}

// Reads from the start of the value. amount is the wanted size going in and the copied size coming
// out, limited by buflen: with 100 bytes stored, amount 80 and buflen 50, it returns 50.
int Ora_lob_read(uint32_t *amount, LOB_LOCATOR *loc, void *buffer, uint32_t buflen) {
  if (!loc || !amount || !buffer) return fail(-22275, "invalid LOB locator specified");
  size_t n = loc->data.size();
  if (n > *amount) n = *amount;
  if (n > buflen) n = buflen;
  std::memcpy(buffer, loc->data.data(), n);
  *amount = static_cast<uint32_t>(n);
  return ok();
}

int Ora_lob_write(uint32_t amount, const void *buffer, uint32_t buflen, LOB_LOCATOR *loc, uint32_t offset) {
  if (!loc || (!buffer && amount > 0) || offset < 1) return fail(-22275, "invalid LOB locator specified");
  if (hooked("LOB WRITE")) return sqlca.sqlcode;
  if (amount > buflen) amount = buflen;
  // Offsets count from 1, the string from 0.
  size_t at = offset - 1;
  if (amount == 0) {
    // A write of nothing leaves an empty value.
    loc->data.clear();
  } else {
    // Overwrites amount units from offset on and keeps what lies behind them.
    if (loc->data.size() < at) loc->data.resize(at, loc->binary ? '\0' : ' ');
    // The number of bytes replaced stops at the end of the value, and whatever lies beyond is
    // appended. Writing "XY" at offset 3 of "abcdef" gives "abXYef"; at offset 6 it replaces the
    // "f" and gives "abcdeXY".
    loc->data.replace(at, std::min<size_t>(amount, loc->data.size() - at), static_cast<const char *>(buffer), amount);
  }
  return store_locator(loc);
}

// Shortens the value to its first length bytes; asking for more than it holds is an error and
// changes nothing.
int Ora_lob_trim(LOB_LOCATOR *loc, uint32_t length) {
  if (!loc) return fail(-22275, "invalid LOB locator specified");
  if (hooked("LOB TRIM")) return sqlca.sqlcode;
  if (length > loc->data.size()) return fail(-22926, "specified trim length is greater than current LOB value's length");
  loc->data.resize(length);
  return store_locator(loc);
}

// Reads the environment's hooks first so that they stay ahead of this one in the list. An empty
// piece matches any text.
void Ora_hook_fail(const char *piece, int nth, int sqlcode) {
  read_env_hooks(client());
  client().hooks.push_back({piece ? piece : "", nth, sqlcode});
}

// Removes hooks from both sources; those already read from the environment are not loaded again.
void Ora_hook_clear(void) { client().hooks.clear(); }

}  // extern "C"
