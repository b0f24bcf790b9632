// orastmt.h - the statement reader of the Oracle client stand-in.
//
// `read_statement` reads one statement text of the Oracle dialect the database layer
// sends and says what to do with it: an SQL statement to run on SQLite (written anew,
// ":vN" markers as "?N"), a sequence's next value from DUAL, a schema switch, an
// isolation level, a table lock, COMMIT or ROLLBACK, the statistics of a schema
// ("call dbms_stats.gather_schema_stats ( ... )"). The other build's dialect ("?"
// markers, MATCHES, systables, UPDATE STATISTICS, BEGIN WORK, serial columns) and
// anything that could reach SQLite beyond plain DML (comments, a second statement,
// PRAGMA, ATTACH) is refused with the code and text an Oracle server gives.
#ifndef QVD_ORASTMT_H
#define QVD_ORASTMT_H

#include <string>
#include <string_view>

namespace orasql {

enum class Op { sql, nextval, set_schema, set_isolation, lock_table, commit, rollback, trace, alter_user, gather_stats };

struct Statement {
  Op op = Op::sql;
  bool select = false;  // op sql: a query
  std::string sql;      // op sql: the SQLite text
  int markers = 0;      // op sql: highest marker number
  std::string name;     // nextval: the sequence; set_schema: the schema; lock_table: the table;
                        // alter_user: the user; gather_stats: the schema (upper case), empty
                        // for the session's current one
  std::string method_opt;  // gather_stats: as given, upper case (empty: the default)
  std::string password; // alter_user: the new password (a double-quoted identifier)
  int level = 0;        // set_isolation: 1 read committed, 3 serializable
  // op sql, large objects: the one table a select reads or an insert writes; the output
  // column that carries the row's rowid behind the selected ones (-1: none); "for
  // update"; an insert's "returning COLUMN into :vN" (marker 0: none), left out of sql.
  std::string table;
  int rowid_col = -1;
  bool for_update = false;
  std::string returning;
  int returning_marker = 0;
};

constexpr size_t max_text = 65535;

// 0 with OUT filled, or a negative Oracle code with ERRM its "ORA-nnnnn: ..." text.
int read_statement(std::string_view text, Statement &out, std::string &errm);

// An Oracle identifier: a letter, then letters, digits, "_", "$" or "#"; at most 128.
bool is_identifier(std::string_view name);

}  // namespace orasql

#endif
