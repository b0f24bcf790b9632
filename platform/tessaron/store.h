// store.h - the storage a Session runs on: one connection to one database of a store.
//
// Two stores exist: SQLite files in the data directory (TESSARON_DATA, the default) and a
// PostgreSQL database reached through libpq, chosen by TESSARON_STORE (a
// "postgresql://..." or "postgres://..." connection URL, or a "key=value" connection
// string starting "postgresql:"). On PostgreSQL a database NAME of the dialect is the
// schema NAME of the database the URL names, so one PostgreSQL database holds any number
// of project databases, and several servers may serve them at once.
//
// The executor (executor.h) does everything that does not depend on the store: statement
// and cursor ids, translations, hooks, the settling of cursors before writes, the
// transaction rules. A store prepares translated texts of its dialect, runs them with
// bound values, reads their rows, and maps its own failures to SQL and ISAM codes.
#ifndef TESSARON_STORE_H
#define TESSARON_STORE_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dialect.h"

struct sqlite3;

namespace tessaron {

struct Value;
using Row = std::vector<Value>;
struct Outcome;

// The output column of a select, or the column an insert's mark fills: its name and the
// type its table declares ("" for an expression).
struct StoreColumn {
  std::string name, decl;
};

// One prepared statement of a store. A statement runs once at a time: start() binds the
// values and runs it, next() gives its rows; reset() ends the run (a statement must be
// reset before it starts again).
class StoreStatement {
 public:
  virtual ~StoreStatement() = default;
  // Bind IN and run: 0, or the SQL code with the failure in O. A write is done when
  // start returns; a select's rows follow with next().
  virtual int start(const Row &in, Outcome &o) = 0;
  // A write inside a transaction whose outcome the caller can take later: on a store that
  // pipelines, IN is bound and the write waits for the connection's next exchange, which
  // sends it ahead of its own requests (StoreConnection::waiting); true then. False when it
  // runs now, as start does, with start's result in RC (always so on a store that does not
  // pipeline, and outside a transaction).
  virtual bool start_later(const Row &in, Outcome &o, int &rc) {
    rc = start(in, o);
    return false;
  }
  // The next row of a select: 0 with ROW, 100 at the end, or the SQL code of a failure.
  virtual int next(Row &row, Outcome &o) = 0;
  virtual void reset() = 0;
  // Rows a write changed, and the new serial of an insert into a table numbered by a
  // serial column (0 otherwise), once start has returned 0.
  virtual int64_t changes() const = 0;
  virtual int64_t serial() const = 0;
  // The output columns of a select.
  virtual std::vector<StoreColumn> columns() const = 0;
};

// One connection to one database of a store.
class StoreConnection {
 public:
  virtual ~StoreConnection() = default;
  // Compile TR (select, insert, update, delete): the statement, or null with the error
  // in O (-206 unknown table, -217 unknown column, -201 otherwise).
  virtual std::unique_ptr<StoreStatement> prepare(const Translation &tr, Outcome &o) = 0;
  virtual int begin(Outcome &o) = 0;
  virtual int commit(Outcome &o) = 0;
  virtual int rollback(Outcome &o) = 0;
  // Writes that wait (StoreStatement::start_later) go, in their order and each under its
  // own savepoint, with the next exchange of the connection - whichever call makes it - or
  // with send_waiting. take_waited gives their outcomes once sent: each one's rows and
  // serial, or its failure, which is then the last: nothing after it ran, neither the
  // writes behind it nor the requests of the call that sent them (that call fails), and
  // the transaction is as after that statement's failure. ROLLBACK drops what waits.
  virtual bool waiting() const { return false; }
  virtual void send_waiting() {}
  virtual std::vector<Outcome> take_waited();
  // The store undid the open transaction itself (after an error it cannot go past).
  virtual bool transaction_undone() = 0;
  // Waits for locks: at most MS milliseconds in all (0: not at all).
  virtual void set_lock_wait(int ms) = 0;
  // The isolation level (0 dirty read, 1 committed read, 2 cursor stability, 3 repeatable
  // read), for the transactions begun from now on.
  virtual void set_isolation(int level) = 0;
  // LOCK TABLE (TR.level 1: exclusive) or UNLOCK TABLE: -206 when the table does not
  // exist, -255 for a lock outside a transaction, else the lock the store takes.
  virtual int lock_table(const Translation &tr, bool in_transaction, Outcome &o) = 0;
  // TABLE's columns in their order, with their declared types.
  virtual std::vector<StoreColumn> table_columns(const std::string &table) = 0;
  // Refresh the planner's statistics (TR is update statistics).
  virtual int analyze(const Translation &tr, Outcome &o) = 0;
  // The plan of TR's statement, a line per step (empty when there is none).
  virtual std::vector<std::string> plan(const Translation &tr) = 0;
};

// The store chosen for this process (TESSARON_STORE, read at each call).
class Store {
 public:
  virtual ~Store() = default;
  virtual Target target() const = 0;
  // Open database NAME (a valid name): the connection, or null with the error in O
  // (-329 when it does not exist, -425 when in use and EXCLUSIVE or opened exclusively).
  virtual std::unique_ptr<StoreConnection> open(std::string_view name, bool exclusive, Outcome &o) = 0;
  // The databases of the store, sorted; false when the store cannot be read.
  virtual bool list(std::vector<std::string> &names, std::string &err) = 0;
};

// Making a database (qvd_dbcreate): statements of the store's own dialect, run in one
// transaction; finish() commits and puts the database in place of an old one.
class StoreMaker {
 public:
  virtual ~StoreMaker() = default;
  // Run SQL (one or more statements, no values); false with ERR.
  virtual bool exec(const std::string &sql, std::string &err) = 0;
  // Run one statement with "?" marks and VALS as text (null_value: NULL).
  virtual bool run(const std::string &sql, const std::vector<std::string> &vals, std::string &err) = 0;
  virtual bool finish(std::string &err) = 0;
  static inline const std::string null_value = "\x01NULL";
};
// PostgreSQL: make schema NAME anew in the database of URL (refused when it exists and
// REPLACE is false, or when a session has it open); null with ERR.
std::unique_ptr<StoreMaker> make_postgresql_maker(const std::string &url, const std::string &name, bool replace,
                                                  std::string &err);
// The PostgreSQL form of the project schema's SQLite text (schema.sql).
std::string postgresql_schema(const std::string &sqlite_schema);

// Test clusters: create (DROP false) or drop database NAME (letters, digits, "_") of the
// cluster whose maintenance database URL names, a copy of template0; false with ERR.
bool postgresql_database(const std::string &url, const std::string &name, bool drop, std::string &err);

// The SQL code of a statement kind that failed in the storage (the ISAM code says why):
// select -244, insert -271, update -346, delete -240, lock table -289, transactions -263.
int failure_code(Kind k);

// The store TESSARON_STORE names (SQLite when it is unset or empty); null with ERR when
// TESSARON_STORE is set but is no store this server knows.
std::unique_ptr<Store> make_store(std::string &err);
// Whether TESSARON_STORE names a PostgreSQL store.
bool postgresql_store();
// Whether the store lets one writer in at a time: BEGIN takes the database's writer lock
// (SQLite), so no other session adds, changes or removes a row while a transaction runs.
// PostgreSQL lets writers run at once, each waiting only for the rows it touches.
bool store_one_writer();

std::unique_ptr<Store> make_sqlite_store();

// The SQLite store's handling of the log for connection DB to the database file FILE,
// while the object lives: the log's checkpoints run on the process's thread, as a
// session's do (store_sqlite.cpp); then SQLite's own again. Made after the connection
// opened (the store's own and the benchmarks' runs on SQLite directly), gone before it
// closes.
class SqliteLog {
 public:
  SqliteLog(sqlite3 *db, std::string file);
  ~SqliteLog();
  SqliteLog(const SqliteLog &) = delete;
  SqliteLog &operator=(const SqliteLog &) = delete;

 private:
  sqlite3 *db_;
  std::string file_;
  pid_t owner_;  // the process that made it
};
// URL: the connection string of the PostgreSQL database.
std::unique_ptr<Store> make_postgresql_store(std::string url);

}  // namespace tessaron

#endif
