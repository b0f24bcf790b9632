// dialect.h - the statement texts the stand-in server accepts, and their SQLite forms.
//
// `translate` reads one statement of the engine's SQL dialect (the statements the database
// layer and the database tools send) against a closed grammar and writes the SQLite text
// that does the same work. Anything outside the grammar - an unknown word, a second
// statement, an unbalanced quote, a comment, a text longer than `max_text` - is refused
// with the syntax-error code and nothing is run. Literals are re-quoted, identifiers are
// quoted, and only the constructs listed in README.md can appear in the output, so a
// statement text can never reach SQLite features the dialect does not name (PRAGMA,
// ATTACH, schema changes).
#ifndef TESSARON_DIALECT_H
#define TESSARON_DIALECT_H

#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

// The store a translation is written for (store.h).
enum class Target { sqlite, postgresql };

// The statement kinds the executor tells apart.
enum class Kind {
  select, insert, update, del,
  begin, commit, rollback,
  set_isolation,      // level: 0 dirty read, 1 committed read, 2 cursor stability, 3 repeatable read
  set_lock_mode,      // level: seconds to wait, -1 the default wait, 0 not wait
  set_explain,        // level: 1 on, 0 off
  lock_table,         // table
  unlock_table,       // table
  update_statistics,  // sql: ANALYZE ...
  database,           // table: server ("" for the default), name: database, level: 1 exclusive
  close_database,
};

// One translated statement; immutable once made, shared by every user of the same text.
struct Translation {
  Kind kind = Kind::select;
  std::string sql;     // the SQLite text (select, insert, update, delete, update statistics)
  int params = 0;      // number of "?" marks
  std::string table;   // insert, update, delete, lock: the table; database: the server
  std::string name;    // database: the database name
  int level = 0;       // see Kind
  // PostgreSQL: a MATCHES whose pattern is a bound value. The value of mark MARK (0-based)
  // is converted to an anchored regular expression (matches_to_regex) before it is bound,
  // with the escape character the value of mark ESCAPE_MARK when that is >= 0, else
  // ESCAPE. (LIKE patterns are bound as they are: the operator reads them alike.)
  struct Pattern {
    int mark = 0;
    bool matches = true;
    int escape_mark = -1;
    char escape = '\\';
  };
  std::vector<Pattern> patterns;
};

// Longest statement text accepted, in bytes.
constexpr size_t max_text = 65535;
// Deepest nesting of parentheses and sub-queries accepted.
constexpr int max_depth = 64;

// Translate TEXT. Returns 0 with OUT filled, or a negative SQL code (-201 syntax error)
// with DETAIL naming what was refused.
int translate(std::string_view text, Translation &out, std::string &detail, Target target = Target::sqlite);

// PostgreSQL: a MATCHES pattern with escape ESCAPE (0: none) as an anchored regular
// expression that matches the same texts; false (and never_matches) when no text can.
constexpr const char *never_matches = "x^";
bool matches_to_regex(std::string_view pattern, char escape, std::string &out);

}  // namespace tessaron

#endif
