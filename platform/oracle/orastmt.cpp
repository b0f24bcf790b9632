// orastmt.cpp - the statement reader of the Oracle client stand-in.
#include "orastmt.h"

#include <cctype>
#include <set>
#include <vector>

namespace orasql {

namespace {

// read_statement turns one Oracle statement text into a Statement: it splits the text into tokens,
// refuses words foreign to the dialect and chooses the kind of statement by its first word.
// Queries and row changes go to write_sql, which writes the tokens out again as SQLite text;
// procedure calls go to read_call; the remaining kinds only fill in an operation and its
// arguments. A failure comes back as a negative Oracle code with its message in errm. A refusal
// can come after some fields of the Statement are set, so its content counts only when the result
// is 0.
enum class Tok { word, number, string, marker, punct };

struct Token {
  Tok kind;
  std::string text;  // word: lower case; string: the value; marker: the number
};

int refuse(std::string &errm, int code, const char *text) {
  errm = text;
  return code;
}

constexpr int E_INVALID_CHAR = -911;
constexpr int E_INVALID_STMT = -900;
constexpr int E_NOT_ENDED = -933;
constexpr int E_MISSING_QUOTE = -1756;

bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// "$" and "#" belong to a word, so v_$session arrives as one token. The cast matters because the
// ctype functions are undefined for negative char values.
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

int tokenize(std::string_view s, std::vector<Token> &out, std::string &errm) {
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (word_start(c)) {
      size_t b = i;
      while (i < n && word_char(s[i])) ++i;
      std::string w(s.substr(b, i - b));
      // Lower case here lets every later comparison use one spelling. Quoted strings take another
      // branch and keep their case.
      for (char &ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      out.push_back({Tok::word, w});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t b = i;
      while (i < n && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      out.push_back({Tok::number, std::string(s.substr(b, i - b))});
    } else if (c == '\'') {
      std::string v;
      ++i;
      for (;;) {
        if (i >= n) return refuse(errm, E_MISSING_QUOTE, "ORA-01756: quoted string not properly terminated");
        if (s[i] == '\'') {
          // A doubled quote stands for one quote in the value: 'it''s' is stored as it's, and
          // quote doubles it again on the way out.
          if (i + 1 < n && s[i + 1] == '\'') {
            v += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        v += s[i++];
      }
      out.push_back({Tok::string, v});
    } else if (c == ':') {
      size_t b = ++i;
      if (i < n && (s[i] == 'v' || s[i] == 'V')) ++i;
      size_t d = i;
      while (i < n && std::isdigit(static_cast<unsigned char>(s[i])) && i - d < 4) ++i;
      // The "v" and at least one digit are required, and no word character may follow. So ":1",
      // ":v" and ":v1x" are refused, and ":v12345" as well, because its fifth digit is left over.
      if (i == d || d == b || (i < n && word_char(s[i])))
        return refuse(errm, -1008, "ORA-01008: not all variables bound");
      out.push_back({Tok::marker, std::string(s.substr(d, i - d))});
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      return refuse(errm, E_INVALID_CHAR, "ORA-00911: invalid character");
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      return refuse(errm, E_INVALID_CHAR, "ORA-00911: invalid character");
    } else if (c == '<' || c == '>' || c == '!' || c == '|') {
      std::string p(1, c);
      // The second character is taken only where it completes an operator, as in "<=", "<>", "!="
      // or "||"; "<" and ">" may also stand alone.
      if (i + 1 < n && (s[i + 1] == '=' || (c == '<' && s[i + 1] == '>') || (c == '|' && s[i + 1] == '|')))
        p += s[++i];
      ++i;
      if (p == "!" || p == "|") return refuse(errm, E_INVALID_CHAR, "ORA-00911: invalid character");
      out.push_back({Tok::punct, p});
    } else if (c == '=' && i + 1 < n && s[i + 1] == '>') {
      out.push_back({Tok::punct, "=>"});  // a named argument of a procedure call
      i += 2;
    } else if (c == '(' || c == ')' || c == ',' || c == '=' || c == '+' || c == '-' || c == '*' || c == '/' ||
               c == '.') {
      out.push_back({Tok::punct, std::string(1, c)});
      ++i;
    } else {
      // "?", '"', ";", "`", "[" and the rest: not of this dialect.
      return refuse(errm, E_INVALID_CHAR, "ORA-00911: invalid character");
    }
  }
  return 0;
}

// An index beyond the end is simply false, so callers can look ahead freely; i - 1 at i = 0 wraps
// to a huge index and is false too. Only words match, so the string 'for' is never taken for the
// keyword.
bool is(const std::vector<Token> &t, size_t i, const char *word) {
  return i < t.size() && t[i].kind == Tok::word && t[i].text == word;
}
bool punct(const std::vector<Token> &t, size_t i, const char *p) {
  return i < t.size() && t[i].kind == Tok::punct && t[i].text == p;
}

// Words no statement of this dialect contains: the other build's and SQLite's own.
constexpr const char *REFUSED_WORDS[] = {"matches", "systables", "syscolumns", "statistics", "serial", "pragma",
                                         "attach", "detach", "vacuum", "sqlite_master", "sqlite_sequence",
                                         "sqlite_schema", "glob", "regexp", "load_extension"};

// These words are written out bare, while other words not followed by "(" are quoted as names. A
// new clause therefore needs its words added here, or SQLite will see them as names.
const std::set<std::string> KEYWORDS = {
    "select", "from", "where", "and", "or", "not", "null", "is", "in", "insert", "into", "values", "update",
    "set", "delete", "order", "by", "group", "having", "distinct", "as", "like", "escape", "between", "exists",
    "asc", "desc", "union", "all", "case", "when", "then", "else", "end"};

// The catalogue's tables of the schema this connection has open (the stand-in knows no
// other schema's), names in upper case as the server keeps them; its own sequence table
// is no table of the schema.
constexpr const char *ALL_TABLES =
    "( select upper ( name ) as table_name , sys_context ( 'USERENV' , 'CURRENT_SCHEMA' ) as owner from "
    "main.sqlite_master where type = 'table' and name <> 'ora_sequences' and substr ( name , 1 , 7 ) <> 'sqlite_' )";

std::string quote(const std::string &v) {
  std::string q = "'";
  for (char c : v) {
    q += c;
    if (c == '\'') q += '\'';
  }
  return q + "'";
}

// Writes the SQLite text of a select, insert, update or delete.
int write_sql(const std::vector<Token> &t, Statement &out, std::string &errm) {
  // The tail clauses are cut off first by moving end back, then the place for the rowid is found,
  // and only then is the text written. The last loop must stop at end, not at t.size(), or the cut
  // clauses would return.
  std::string sql;
  bool glue = false;
  size_t end = t.size();
  // A trailing FOR UPDATE [OF col, ...]: the client takes the write lock itself.
  for (size_t i = 0; i + 1 < end; ++i)
    if (is(t, i, "for") && is(t, i + 1, "update")) {
      // SQLite has no such clause on a select, so everything from FOR on is left out and only the
      // flag remembers it.
      end = i;
      out.for_update = true;
      break;
    }
  // An insert's trailing RETURNING COLUMN INTO :vN: the client binds the locator.
  for (size_t i = 0; i + 3 < end; ++i)
    if (is(t, i, "returning") && t[i + 1].kind == Tok::word && is(t, i + 2, "into") && t[i + 3].kind == Tok::marker &&
        i + 4 == end && is(t, 0, "insert")) {
      out.returning = t[i + 1].text;
      // The locator's marker is cut off with the clause and does not count in out.markers. For
      // "insert into t (id, c) values (:v1, empty_clob()) returning c into :v2", returning is "c",
      // returning_marker is 2 and markers is 1.
      out.returning_marker = std::stoi(t[i + 3].text);
      if (out.returning_marker < 1 || out.returning_marker > 999)
        return refuse(errm, -1008, "ORA-01008: not all variables bound");
      end = i;
      break;
    }
  // RETURNING anywhere else is not of this dialect.
  for (size_t i = 0; i < end; ++i)
    if (is(t, i, "returning")) return refuse(errm, E_NOT_ENDED, "ORA-00933: SQL command not properly ended");
  // A select of one table: its rowid goes behind the selected columns, for the locators.
  size_t from = 0;
  if (is(t, 0, "select") && !is(t, 1, "distinct") && !is(t, 1, "unique") && !punct(t, 1, "*")) {
    // Only commas outside parentheses separate columns. "select id, nvl(a, 0) from t" has one such
    // comma, so the rowid gets zero-based column 2, behind columns 0 and 1.
    int depth = 0, commas = 0;
    for (size_t i = 1; i < end && from == 0; ++i) {
      if (punct(t, i, "(")) ++depth;
      else if (punct(t, i, ")")) --depth;
      else if (depth == 0 && punct(t, i, ",")) ++commas;
      else if (depth == 0 && is(t, i, "from")) from = i;
    }
    // An alias, a second table or a join after the name rules this out, since one rowid must
    // identify the row. Token 0 is the SELECT itself, so from = 0 can serve as "no place found".
    bool single = from > 0 && from + 1 < end && t[from + 1].kind == Tok::word && !is(t, from + 1, "dual") &&
                  !is(t, from + 1, "sys") && !is(t, from + 1, "all_tables") &&
                  (from + 2 == end || is(t, from + 2, "where") || is(t, from + 2, "order"));
    // A grouped row stands for several table rows, and an extra column would upset the column
    // count of a union. The words count at any depth, even inside a subquery.
    for (size_t i = from; single && i < end; ++i)
      if (is(t, i, "group") || is(t, i, "union") || is(t, i, "having")) single = false;
    if (single) {
      out.table = t[from + 1].text;
      out.rowid_col = commas + 1;
    } else {
      from = 0;
    }
  }
  if (is(t, 0, "insert") && is(t, 1, "into") && t.size() > 2 && t[2].kind == Tok::word) out.table = t[2].text;
  for (size_t i = 0; i < end; ++i) {
    const Token &k = t[i];
    // The rowid is written just ahead of FROM, which makes it the last selected column.
    if (from != 0 && i == from) sql += " , rowid";
    if (!sql.empty() && !glue) sql += ' ';
    glue = false;
    switch (k.kind) {
      case Tok::word:
        // Both become empty values rather than NULL, one as text and one as a blob. The two
        // parentheses are skipped along with the name.
        if ((k.text == "empty_clob" || k.text == "empty_blob") && punct(t, i + 1, "(") && punct(t, i + 2, ")")) {
          sql += k.text == "empty_clob" ? "''" : "x''";
          i += 2;
        } else if (k.text == "from" && is(t, i + 1, "dual")) {
          ++i;  // SQLite selects without FROM
          // The space just added for FROM goes again, as neither FROM nor DUAL is written.
          sql.pop_back();
        } else if (k.text == "sys" && punct(t, i + 1, ".") && is(t, i + 2, "v_$session")) {
          // This has to come before the general case, which would write the three tokens as
          // "sys"."v_$session".
          sql += "oracle_sys.v_session";
          i += 2;
        } else if (k.text == "all_tables") {
          // The subquery goes in after the check for refused words, so it can read sqlite_master
          // although a statement cannot.
          sql += ALL_TABLES;
        } else if (k.text == "unique" && is(t, i - 1, "select")) {
          sql += "distinct";  // the server's other word for it
        } else if (k.text == "nvl") {
          sql += "ifnull";
        } else if (punct(t, i + 1, "(") || KEYWORDS.count(k.text)) {
          sql += k.text;  // a keyword or a function name
        } else {
          sql += '"' + k.text + '"';  // a name, quoted so it is never read as a keyword
        }
        break;
      case Tok::number: sql += k.text; break;
      case Tok::string: sql += quote(k.text); break;
      case Tok::marker: {
        int m = std::stoi(k.text);
        if (m < 1 || m > 999) return refuse(errm, -1008, "ORA-01008: not all variables bound");
        // This keeps the highest number, not how many markers occur: a statement with :v2 twice
        // and :v1 once gives 2. SQLite's numbered parameters let both uses of :v2 share one value.
        if (m > out.markers) out.markers = m;
        sql += "?" + k.text;
        break;
      }
      case Tok::punct:
        if (k.text == ".") {
          // The dot drops the space before it and glue suppresses the one after, so t.id comes out
          // as "t"."id".
          if (!sql.empty() && sql.back() == ' ') sql.pop_back();
          sql += '.';
          glue = true;
          continue;
        }
        sql += k.text;
        break;
    }
  }
  out.sql = sql;
  return 0;
}

std::string upper(std::string v) {
  for (char &c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return v;
}

// A statistics option: FOR ALL [INDEXED] COLUMNS [SIZE AUTO|SKEWONLY|REPEAT|1..2048].
bool method_opt_ok(const std::string &v) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && v[i] == ' ') ++i;
    size_t b = i;
    while (i < v.size() && v[i] != ' ') ++i;
    if (i > b) w.push_back(v.substr(b, i - b));
  }
  size_t k = 2;
  if (w.size() < 3 || w[0] != "FOR" || w[1] != "ALL") return false;
  if (w[k] == "INDEXED") ++k;
  if (k >= w.size() || w[k] != "COLUMNS") return false;
  if (++k == w.size()) return true;
  if (w[k] != "SIZE" || k + 2 != w.size()) return false;
  const std::string &size = w[k + 1];
  if (size == "AUTO" || size == "SKEWONLY" || size == "REPEAT") return true;
  // The limit of four digits comes first so that stoi cannot overflow; the range check then turns
  // away 0 and anything above 2048.
  if (size.size() > 4 || size.find_first_not_of("0123456789") != std::string::npos) return false;
  int n = std::stoi(size);
  return n >= 1 && n <= 2048;
}

// call dbms_stats.gather_schema_stats ( [ownname =>] OWNER [, method_opt => 'TEXT'] ),
// OWNER a quoted name or sys_context ( 'USERENV' , 'CURRENT_SCHEMA' ).
int read_call(const std::vector<Token> &t, Statement &out, std::string &errm) {
  size_t n = t.size();
  if (!(n >= 6 && is(t, 1, "dbms_stats") && punct(t, 2, ".") && is(t, 3, "gather_schema_stats")))
    return refuse(errm, -6576, "ORA-06576: not a valid function or procedure name");
  const char *bad_args = "ORA-06553: PLS-306: wrong number or types of arguments in call to 'GATHER_SCHEMA_STATS'";
  if (!punct(t, 4, "(") || !punct(t, n - 1, ")")) return refuse(errm, -6553, bad_args);
  bool owner = false, option = false;
  // Each round reads one argument and the comma behind it. In ( 'app' , method_opt => 'for all
  // columns' ), the string at token 5 becomes the owner APP, and the named option's value is read
  // at token 9. The two flags refuse an argument given twice.
  for (size_t i = 5; i < n - 1;) {
    std::string param = "ownname";
    if (t[i].kind == Tok::word && punct(t, i + 1, "=>")) {
      param = t[i].text;
      i += 2;
    } else if (owner) {
      return refuse(errm, -6553, bad_args);  // only the schema goes by position
    }
    if (param == "ownname" && !owner && i < n - 1 && t[i].kind == Tok::string) {
      out.name = upper(t[i].text);
      ++i;
    } else if (param == "ownname" && !owner && i + 5 < n && is(t, i, "sys_context") && punct(t, i + 1, "(") &&
               t[i + 2].kind == Tok::string && upper(t[i + 2].text) == "USERENV" && punct(t, i + 3, ",") &&
               t[i + 4].kind == Tok::string && upper(t[i + 4].text) == "CURRENT_SCHEMA" && punct(t, i + 5, ")")) {
      // For the current schema the name is left empty.
      out.name.clear();
      i += 6;
    } else if (param == "method_opt" && !option && i < n - 1 && t[i].kind == Tok::string) {
      out.method_opt = upper(t[i].text);
      if (!method_opt_ok(out.method_opt)) return refuse(errm, -20001, "ORA-20001: invalid METHOD_OPT");
      option = true;
      ++i;
    } else {
      return refuse(errm, -6553, bad_args);
    }
    owner = owner || param == "ownname";
    // The condition itself steps past the comma. The next test then refuses a comma that stands
    // directly before the closing parenthesis.
    if (i < n - 1 && !punct(t, i++, ",")) return refuse(errm, -6553, bad_args);
    if (i == n - 1 && punct(t, i - 1, ",")) return refuse(errm, -6553, bad_args);
  }
  if (!owner) return refuse(errm, -6553, bad_args);
  out.op = Op::gather_stats;
  return 0;
}

}  // namespace

// Stricter than the token reader, which lets a word begin with "_" and have any length.
bool is_identifier(std::string_view name) {
  if (name.empty() || name.size() > 128 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!word_char(c)) return false;
  return true;
}

int read_statement(std::string_view text, Statement &out, std::string &errm) {
  out = Statement{};
  if (text.size() > max_text) return refuse(errm, -1704, "ORA-01704: string literal too long");
  // alter user NAME identified by "PASSWORD": the one statement with a quoted identifier.
  {
    std::string head;
    for (char c : text.substr(0, 11)) head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // This runs before the general token reader, which would refuse the double quotes. Only the
    // part before the first quote is split into tokens, so the password keeps its case and
    // punctuation.
    if (head == "alter user ") {
      std::vector<Token> u;
      size_t q = text.find('"');
      // The length test catches a text whose only quote is its last character, where the size of
      // the password would wrap below zero.
      if (q == std::string_view::npos || text.size() < q + 2 || text.back() != '"')
        return refuse(errm, -988, "ORA-00988: missing or invalid password(s)");
      std::string_view pw = text.substr(q + 1, text.size() - q - 2);
      if (pw.empty() || pw.size() > 1024 || pw.find('"') != std::string_view::npos)
        return refuse(errm, -988, "ORA-00988: missing or invalid password(s)");
      if (int rc = tokenize(text.substr(0, q), u, errm)) return rc;
      if (u.size() != 5 || u[2].kind != Tok::word || !is_identifier(u[2].text) ||
          !is(u, 3, "identified") || !is(u, 4, "by"))
        return refuse(errm, -922, "ORA-00922: missing or invalid option");
      out.op = Op::alter_user;
      out.name = u[2].text;
      out.password = std::string(pw);
      return 0;
    }
  }
  std::vector<Token> t;
  if (int rc = tokenize(text, t, errm)) return rc;
  if (t.empty() || t[0].kind != Tok::word) return refuse(errm, E_INVALID_STMT, "ORA-00900: invalid SQL statement");
  for (const Token &k : t)
    if (k.kind == Tok::word) {
      for (const char *w : REFUSED_WORDS)
        if (k.text == w) return refuse(errm, E_INVALID_STMT, "ORA-00900: invalid SQL statement");
      if (k.text.rfind("sqlite_", 0) == 0) return refuse(errm, E_INVALID_STMT, "ORA-00900: invalid SQL statement");
    }
  const std::string &first = t[0].text;
  size_t n = t.size();
  if (first == "commit" || first == "rollback") {
    // WORK is the only word that may follow; a savepoint clause is refused.
    if (n > 2 || (n == 2 && !is(t, 1, "work"))) return refuse(errm, E_NOT_ENDED, "ORA-00933: SQL command not properly ended");
    out.op = first == "commit" ? Op::commit : Op::rollback;
    return 0;
  }
  if (first == "alter") {
    if (n == 6 && is(t, 1, "session") && is(t, 2, "set") && is(t, 3, "current_schema") && punct(t, 4, "=") &&
        t[5].kind == Tok::word && is_identifier(t[5].text)) {
      out.op = Op::set_schema;
      out.name = t[5].text;
      return 0;
    }
    // The session trace: accepted, and nothing is traced.
    if ((n == 5 && is(t, 1, "session") && is(t, 2, "set") && is(t, 3, "events") && t[4].kind == Tok::string) ||
        (n == 6 && is(t, 1, "session") && is(t, 2, "set") && is(t, 3, "sql_trace") && punct(t, 4, "=") &&
         (is(t, 5, "true") || is(t, 5, "false")))) {
      out.op = Op::trace;
      return 0;
    }
    return refuse(errm, -2248, "ORA-02248: invalid option for ALTER SESSION");
  }
  if (first == "set") {
    if (n >= 5 && is(t, 1, "transaction") && is(t, 2, "isolation") && is(t, 3, "level")) {
      if (n == 6 && is(t, 4, "read") && is(t, 5, "committed")) {
        out.op = Op::set_isolation;
        out.level = 1;
        return 0;
      }
      if (n == 5 && is(t, 4, "serializable")) {
        out.op = Op::set_isolation;
        out.level = 3;
        return 0;
      }
    }
    return refuse(errm, -2179, "ORA-02179: valid options: ISOLATION LEVEL { SERIALIZABLE | READ COMMITTED }");
  }
  if (first == "lock") {
    // lock table NAME in (share|exclusive|row exclusive|...) mode [nowait]
    if (n >= 6 && is(t, 1, "table") && t[2].kind == Tok::word && is(t, 3, "in")) {
      size_t m = 4;
      while (m < n && !is(t, m, "mode")) ++m;
      // At least one word must stand between IN and MODE. Those words are passed over and not
      // recorded; only the table name is kept. In "lock table t in exclusive mode nowait", m stops
      // at 5 and NOWAIT is the last of seven tokens.
      if (m < n && m > 4 && (m + 1 == n || (m + 2 == n && is(t, m + 1, "nowait")))) {
        out.op = Op::lock_table;
        out.name = t[2].text;
        return 0;
      }
    }
    return refuse(errm, -905, "ORA-00905: missing keyword");
  }
  if (first == "select") {
    // select NAME.nextval from dual
    if (n == 6 && t[1].kind == Tok::word && punct(t, 2, ".") && is(t, 3, "nextval") && is(t, 4, "from") &&
        is(t, 5, "dual")) {
      out.op = Op::nextval;
      out.name = t[1].text;
      return 0;
    }
    out.select = true;
    return write_sql(t, out, errm);
  }
  if (first == "call") return read_call(t, out, errm);
  if (first == "insert" || first == "delete" || (first == "update" && !is(t, 1, "statistics")))
    return write_sql(t, out, errm);
  // Whatever begins with another word ends here, CREATE and DROP included.
  return refuse(errm, E_INVALID_STMT, "ORA-00900: invalid SQL statement");
}

}  // namespace orasql
