// executor.h - the stand-in database server: one Session per client connection.
//
// A Session opens one database of the store TESSARON_STORE names (store.h: by default a
// SQLite file <name>.db in the data directory named by TESSARON_DATA), prepares statement texts of the dialect (dialect.h) once per text and
// runs them with bound values: statements by id, cursors by id, transactions, the session
// statements (isolation, lock mode, explain, table locks, statistics, DATABASE and CLOSE
// DATABASE). Each call leaves its result in an Outcome, the server's side of sqlca.
// Nothing here knows the embedded-SQL records; the in-process run time (inproc.cpp) and a
// network server both drive a Session.
//
// Errors of the store are mapped to the SQL and ISAM codes of README.md's error table.
// Faults for tests are injected through hooks.h before a statement runs.
#ifndef TESSARON_EXECUTOR_H
#define TESSARON_EXECUTOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dialect.h"


namespace tessaron {

class StoreConnection;

// One value travelling to or from the server.
struct Value {
  enum Type : uint8_t { null, integer, real, text, blob };
  Type type = null;
  int64_t i = 0;
  double d = 0;
  std::string s;  // text or blob bytes

  static Value of_int(int64_t v) { Value x; x.type = integer; x.i = v; return x; }
  static Value of_real(double v) { Value x; x.type = real; x.d = v; return x; }
  static Value of_text(std::string v) { Value x; x.type = text; x.s = std::move(v); return x; }
  static Value of_blob(std::string v) { Value x; x.type = blob; x.s = std::move(v); return x; }
};
using Row = std::vector<Value>;

// The outcome of one call, as the client copies it into sqlca.
struct Outcome {
  int sqlcode = 0;      // 0, 100 or a negative SQL error code
  int isam = 0;         // ISAM code of an error
  std::string errm;     // the error's parameter text (cut to 72 characters by the client)
  int64_t serial = 0;   // new serial after an INSERT into a table with a serial column
  int64_t rows = 0;     // rows processed by a write
  void clear() { *this = Outcome{}; }
  int fail(int code, int isam_code = 0, std::string text = {}) {
    sqlcode = code;
    isam = isam_code;
    errm = std::move(text);
    return code;
  }
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // The file SET EXPLAIN ON appends the plans to: by default sqexplain.out in the
  // current directory.
  void set_explain_file(std::string path);

  // Prepare TEXT; the statement id (> 0), or 0 with the error in O.
  int prepare(std::string_view text, Outcome &o);
  // Release a statement (cursors open on it are closed).
  void release(int stmt);
  // The kind of a prepared statement; false when the id is unknown.
  bool kind(int stmt, Kind &k) const;
  // Number of "?" marks of a prepared statement (-1 when unknown).
  int param_count(int stmt) const;
  // The output columns of a prepared select: each one's name and the type its table
  // declares ("" for an expression). False when STMT is no prepared select.
  struct Column {
    std::string name, decl;
  };
  bool columns(int stmt, std::vector<Column> &out) const;
  // The input columns of a prepared INSERT, one per "?" mark in mark order: the column a
  // bare "?" of its VALUES list goes to (name and declared type), or an empty name and
  // type for a mark inside an expression or a sub-select. False when STMT is no insert.
  bool insert_columns(int stmt, std::vector<Column> &out);

  // Run a prepared statement with IN. For a select the first row goes to *FIRST (when
  // given) and the result is 100 when there is none. Returns sqlcode, or `waits` for a
  // write whose outcome waits: MAY_WAIT lets an insert, update or delete inside a
  // transaction wait, on a store that pipelines, for the next call that reaches the
  // store (a statement, COMMIT), which takes it along, or for send_waiting.
  static constexpr int waits = 1;
  int execute(int stmt, const Row &in, Row *first, Outcome &o, bool may_wait = false);
  bool waiting() const { return !waits_.empty(); }
  void send_waiting();
  // The outcomes of the writes that waited, once sent, in order (taken): each one's rows
  // and serial, or its failure, which is then the last: nothing after it ran, neither the
  // writes behind it nor the call that sent them, which failed without doing anything
  // (its statement is not counted). Until that outcome is taken, every call fails so.
  std::vector<Outcome> take_waited();
  bool waited_failed() const { return !waited_.empty() && waited_.back().sqlcode < 0; }
  // Translate, prepare and run TEXT without values (EXECUTE IMMEDIATE).
  int execute_immediate(std::string_view text, Outcome &o);

  // Open a cursor on a prepared select with IN; the cursor id (> 0) or 0. A held cursor
  // survives COMMIT and ROLLBACK.
  int open_cursor(int stmt, const Row &in, bool hold, Outcome &o);
  // Fetch the next row: 0 with ROW, 100 at the end, -400 for a cursor that is not open.
  int fetch(int cursor, Row &row, Outcome &o);
  void close_cursor(int cursor);
  bool cursor_open(int cursor) const;

  int begin(Outcome &o);
  // COMMIT and ROLLBACK close the cursors that are not held.
  int commit(Outcome &o);
  int rollback(Outcome &o);
  bool in_transaction() const { return in_tx_; }

  // DATABASE [//server/]name [EXCLUSIVE]; SERVER may be empty (the default server).
  int open_database(std::string_view server, std::string_view name, bool exclusive, Outcome &o);
  int close_database(Outcome &o);
  bool is_open() const { return db_ != nullptr; }
  // Bumped by every DATABASE and CLOSE DATABASE: ids of an earlier generation are void.
  uint32_t generation() const { return generation_; }
  // The connection was lost (a test hook); every later call fails until DATABASE.
  bool broken() const { return broken_; }

  struct Impl;

 private:
  bool hooked(std::string_view text, Outcome &o);  // count, and apply the test hooks
  bool stalled(Outcome &o) const;
  bool voided(std::string_view text, Outcome &o, bool send);
  int transaction(Kind k, Outcome &o);
  int do_begin(Outcome &o);
  int do_commit(Outcome &o, std::string_view text);
  int do_rollback(Outcome &o);
  int fail_check(int rc);

  std::unique_ptr<Impl> p_;
  std::unique_ptr<StoreConnection> db_;
  bool in_tx_ = false;
  // A COMMIT failed and the server undid the transaction itself: the client's ROLLBACK
  // WORK of it (until the next BEGIN) is answered as done, not as "not in transaction".
  bool undone_ = false;
  bool broken_ = false;
  uint32_t generation_ = 1;
  std::vector<std::string> waits_;  // the texts of the writes that wait, in order
  std::vector<Outcome> waited_;     // the outcomes of those sent, not yet taken
};

// The SQLite file of database NAME in the data directory ("" when TESSARON_DATA is unset).
std::string database_file(std::string_view name);
// A database name is letters, digits and "_", 1 to 128 characters.
bool valid_database_name(std::string_view name);

}  // namespace tessaron

#endif
