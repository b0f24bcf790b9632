// srvstate.h - the state of one client session of the network server and its request
// handlers (private to srv*.cpp). The handlers live by topic: srvsess.cpp the loop, the
// connection and the transactions; srvstmt.cpp statements, value lists and describes;
// srvcurs.cpp cursors (OPEN, FETCH, scroll fetch, PUT, CLOSE); srvlob.cpp the BYTE and
// TEXT segment streams in both directions.
//
// Statements: the client names a server statement by a 16-bit id (1 to 32767) that this
// session hands out at PREPARE or COMMAND; the id maps to an executor statement. The
// current statement is set by STATEMENT_ID, COMMAND and PREPARE and kept across batches,
// so a batch that names no statement (the insert cursor's CLOSE) works on the last one
// named. Values sent with VALUES (and the BYTE and TEXT data after them) are kept until
// the next EXECUTE, OPEN or SELECT of the batch takes them; its END drops what is left.
//
// Writes that wait: an EXECUTE of an insert, update or delete inside a transaction with
// more of the batch already received may leave its outcome to the store's next exchange
// (executor.h), and its reply keeps its place among the batch's replies. The requests
// behind it that may run before its outcome is known (sqlireq.def) do so; the one that
// reaches the store takes it along, any other request has it sent first. When it failed,
// the batch is as if it had stopped there: its error reply stands where its reply goes,
// the replies after that place are dropped, the statements made behind it are released
// (the current statement and the next id as before them), and the rest of the batch is
// skipped by the batch rule.
#ifndef TESSARON_SRVSTATE_H
#define TESSARON_SRVSTATE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "executor.h"
#include "srvsess.h"
#include "srvwire.h"

namespace tessaron {

class SqliSession {
 public:
  SqliSession();
  ~SqliSession() { finish(); }

  SessionEnd run(SrvIn &in, SrvOut &out, const SessionSettings &set);
  int open_ref(std::string_view ref, bool exclusive, Outcome &o);

#define TSR_REQUEST(code, name, handler, cleanup, behind) bool handler(SrvIn &in, bool run);
#include "sqlireq.def"
#undef TSR_REQUEST

 private:
  struct Stmt {
    int id = 0;    // the client's id of it
    int exec = 0;  // executor statement id
    Kind kind = Kind::select;
    bool described = false;
    std::vector<WireColumn> cols;  // a select's output or an insert's input columns
    int rowsize = 0;
    int params = 0;  // "?" marks
    // A select cursor.
    int cursor = 0;       // executor cursor id while the cursor is open
    int32_t fetched = 0;  // rows the open cursor has sent
    bool at_end = false;  // the open cursor has sent its done reply
    bool hold = false;
    bool autofree = false;  // RELEASE at CLOSE
    // A scroll cursor keeps its rows: numbered from 1, FIRST_SENT and LAST_SENT the
    // first and last row of the last block sent (0 before any).
    bool scroll = false;
    std::vector<Row> rows;
    int64_t first_sent = 0, last_sent = 0;
  };

  // A BYTE or TEXT value a row sent refers to (by the handle in its descriptor).
  struct Lob {
    int stmt = 0;  // the statement whose row carried it, 0 once it is closed or released
    std::shared_ptr<const std::string> data;
  };

  // srvsess.cpp
  void error(int sqlcode, int isam, std::string_view text);
  void error(const Outcome &o) { error(o.sqlcode, o.isam, o.errm); }
  void error_rows(int64_t rows, const Outcome &o);
  void done(int64_t rows, int64_t serial);
  bool protocol(SrvIn &in);
  Stmt *current();
  void finish();
  void drop_statements();
  void transaction_ended();
  bool made_behind(int id) const;
  bool gone_before(int id) const;
  void waited_replies();
  // srvstmt.cpp
  int new_id();
  bool describe(Stmt &s, Outcome &o);
  bool read_values(SrvIn &in, Row &row, int &bad, std::vector<size_t> &lobs);
  bool read_value(SrvIn &in, int16_t type, Value &v, int &bad, bool &lob);
  bool take_values(Row &in, Kind k);
  void release(int id);
  // srvcurs.cpp
  bool tuple(Stmt &s, const Row &row);
  bool send_block(Stmt &s, int64_t from, int room);
  void close_cursor(Stmt &s);
  void end_cursor(Stmt &s);
  bool put_rows(SrvIn &in, bool run, int rowsize, int count);
  // srvlob.cpp
  bool read_lob(SrvIn &in, std::string &out, bool keep, int &bad, size_t &budget);
  int32_t keep_lob(int stmt, std::string data);
  void lob_limit_error(Kind k);
  // A new block of rows of STMT replaces its values; a CLOSE or RELEASE (LEFT) leaves
  // them to the blob requests that follow, until a batch asks for something else.
  void drop_lobs(int stmt, bool left = false);
  void drop_left_lobs();
  bool send_lob(int32_t handle, bool null);

  SrvOut null_out_{-1};
  SrvOut *out_ = &null_out_;  // the replies of the batch being served
  Session ex_;
  std::map<int, Stmt> stmts_;
  int cur_ = 0;  // the current statement's id, 0 none
  int next_id_ = 1;
  Row values_;
  std::vector<size_t> value_lobs_;  // values_ whose BYTE or TEXT data is still to come
  int values_bad_ = 0;              // a value of values_ the server could not take
  std::map<int32_t, Lob> lobs_;
  int32_t next_lob_ = 1;
  size_t lob_bytes_ = 0;    // bytes lobs_ holds
  bool lobs_left_ = false;  // lobs_ holds values of closed or released statements
  size_t max_lob_ = 0;      // largest BYTE or TEXT value taken (TESSARON_MAX_LOB)
  int lob_group_ = 0;       // blob requests still to come of an array-fetch group
  bool failed_ = false;     // a request of this batch failed
  bool ended_ = false;      // EXIT was answered
  bool hold_ = false;       // HOLD came before the next OPEN
  bool scroll_ = false;     // SCROLL came before the next OPEN
  bool autofree_ = false;   // AUTOFREE came before the next OPEN
  bool optofc_ = false;     // the client's OPTOFC: a cursor closes itself after its last row
  bool proto_ = false;      // the stream can no longer be read in step
  // The writes of the batch whose outcomes wait: where each one's reply goes, how many
  // statements had been made behind the writes before it, and the next id then; the
  // statements made behind them (by PREPARE), each with the current statement before it.
  struct Waiting {
    size_t at;
    size_t made;
    int next_id;
  };
  struct Made {
    int id, cur;
  };
  std::vector<Waiting> waiting_;
  std::vector<Made> made_;
};

// values_bad_ for a BYTE or TEXT value past the size limit, and for one the client
// abandoned (40 in its stream).
constexpr int lob_over_limit = 1;
constexpr int lob_abandoned = -454;

// Limits on what a request may hold.
constexpr size_t max_name = 256;       // database and cursor names
constexpr size_t max_env_text = 8192;  // one environment name or value
constexpr int max_env_pairs = 1024;
constexpr int max_values = 4096;
constexpr size_t max_values_bytes = 8 << 20;  // the data of one value list or PUT block
constexpr int max_stmt_id = 32767;
constexpr size_t max_error_text = 255;
constexpr size_t default_max_lob = 64u << 20;
// The BYTE and TEXT data that fetched rows may keep waiting for the client's request.
constexpr size_t max_kept_lob_bytes = 256u << 20;

}  // namespace tessaron

#endif
