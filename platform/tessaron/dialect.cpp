// dialect.cpp - tokenizer and recursive-descent translator of the statement dialect.
//
// The translator never copies input text into its output except as a quoted identifier
// (letters, digits, underscore only) or a re-quoted string literal, so the output holds
// only the constructs this file writes itself.
#include "dialect.h"

#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

namespace tessaron {
namespace {

// Punctuation such as "(" and "," shares the op kind with the operators, so the parser tells them
// apart by text alone.
enum class Tk { ident, integer, real, string, param, op, end };

struct Token {
  Tk kind;
  std::string text;  // identifiers lower-cased; strings unquoted; operators as written
};

// A refusal inside the translator; caught in `translate`, never leaves this file.
struct Refused {
  std::string detail;
};

// Being noreturn, a call may end a switch case or a branch with no break or return after it;
// primary relies on this after its refusals.
[[noreturn]] void refuse(std::string detail) { throw Refused{std::move(detail)}; }

// Splits the whole text before any parsing starts, so a bad character near the end refuses the
// statement whatever comes before it. The result ends with one end token, which the parser's
// lookahead depends on.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0, n = s.size();
  if (s.find('\0') != std::string_view::npos) refuse("a NUL byte in the text");
  while (i < n) {
    // Held as unsigned because the ctype functions take only unsigned char values or EOF; a plain
    // char above 0x7F could be negative.
    unsigned char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (std::isalpha(c) || c == '_') {
      size_t b = i;
      while (i < n && (std::isalnum((unsigned char)s[i]) || s[i] == '_')) ++i;
      std::string w(s.substr(b, i - b));
      // Lower-casing here is what makes keywords, function names and identifiers case-insensitive:
      // later comparisons are exact, and names reach the output in lower case.
      for (auto &ch : w) ch = (char)std::tolower((unsigned char)ch);
      out.push_back({Tk::ident, std::move(w)});
    } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit((unsigned char)s[i + 1]))) {
      size_t b = i;
      bool real = false;
      while (i < n && std::isdigit((unsigned char)s[i])) ++i;
      // The digits before the point may be absent, as in ".5", and so may those after it, as in
      // "1.". A second point starts a new token: "1.2.3" gives "1.2" and ".3".
      if (i < n && s[i] == '.') {
        real = true;
        ++i;
        while (i < n && std::isdigit((unsigned char)s[i])) ++i;
      }
      // The exponent is looked at through a second index and taken only once a digit is found, so
      // "1e+5" is one real while "1e+" leaves the "e" unread for the next check to refuse.
      if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        size_t e = i + 1;
        if (e < n && (s[e] == '+' || s[e] == '-')) ++e;
        if (e < n && std::isdigit((unsigned char)s[e])) {
          real = true;
          i = e;
          while (i < n && std::isdigit((unsigned char)s[i])) ++i;
        }
      }
      // Without this, "12abc" would split into the number 12 and the name abc, and a select item
      // would take abc as its alias.
      if (i < n && (std::isalpha((unsigned char)s[i]) || s[i] == '_')) refuse("bad number");
      out.push_back({real ? Tk::real : Tk::integer, std::string(s.substr(b, i - b))});
    } else if (c == '\'' || c == '"') {
      // Both quote characters delimit strings; a doubled quote stands for itself.
      char q = (char)c;
      std::string v;
      ++i;
      for (;;) {
        if (i >= n) refuse("unbalanced quote");
        // A quote is the end only when the next character is not the same quote: 'it''s' yields
        // it's. The other quote character is ordinary text inside the literal, and a text that
        // runs out first is refused.
        if (s[i] == q) {
          if (i + 1 < n && s[i + 1] == q) {
            v += q;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        v += s[i++];
      }
      out.push_back({Tk::string, std::move(v)});
    } else if (c == '?') {
      out.push_back({Tk::param, "?"});
      ++i;
    } else {
      static const char *const two[] = {"!=", "<>", "<=", ">=", "||"};
      std::string op;
      // Two-character operators are tried first, or "<=" would become "<" and "=". A lone "!" or
      // "|" matches neither list and is refused.
      for (const char *t : two)
        if (i + 1 < n && s[i] == t[0] && s[i + 1] == t[1]) op = t;
      if (op.empty()) {
        if (std::string_view("(),.*+-/=<>;").find((char)c) == std::string_view::npos)
          refuse(std::string("unexpected character '") + (char)c + "'");
        op = std::string(1, (char)c);
      }
      // Only adjacent hyphens are refused. With a blank between them, "- -1" is two tokens and
      // parses as a double negation.
      if (op == "-" && i + 1 < n && s[i + 1] == '-') refuse("comments are not accepted");
      i += op.size();
      out.push_back({Tk::op, std::move(op)});
    }
  }
  // The end token is what peek returns for every position past the text, so lookahead needs no
  // bounds checks of its own.
  out.push_back({Tk::end, ""});
  return out;
}

// Words that end an expression or a table reference, so they are never taken as aliases
// or column names.
const std::set<std::string, std::less<>> reserved = {
    "all",    "and",   "as",       "asc",    "between", "by",     "desc",   "distinct",
    "escape", "exists", "first",   "for",    "from",    "group",  "having", "in",
    "into",   "is",    "like",     "matches", "not",    "null",   "on",     "only",
    "or",     "order", "outer",    "read",   "select",  "set",    "union",  "unique",
    "update", "values", "where",   "with",   "delete",  "insert",
};

// Functions a statement may call, with the SQLite name each becomes.
struct Func {
  const char *name;
  const char *sqlite;
  // Allows DISTINCT inside the call, and a call to such a function also keeps FOR UPDATE off the
  // PostgreSQL text.
  bool aggregate;
};
// A closed list: primary refuses a name that is not here, and writes the name from this table
// instead of the one in the statement.
constexpr Func funcs[] = {
    {"count", "count", true}, {"sum", "sum", true},       {"min", "min", true},
    {"max", "max", true},     {"avg", "avg", true},       {"length", "length", false},
    {"lower", "lower", false}, {"upper", "upper", false}, {"abs", "abs", false},
};

// Adds quotes without doubling any inside, so W must hold only letters, digits and underscores.
// Identifier tokens meet this; text of a string token would not.
std::string quote_ident(const std::string &w) { return "\"" + w + "\""; }

// Writes single quotes whatever delimiter the input used, and doubles single quotes within: "it's"
// becomes 'it''s'. Other characters, backslashes included, pass unchanged.
std::string quote_string(const std::string &v) {
  std::string r = "'";
  for (char c : v) {
    if (c == '\'') r += '\'';
    r += c;
  }
  r += '\'';
  return r;
}

// Each grammar method consumes its tokens from pos_ onward and returns the text it wrote for them.
// A refusal leaves by exception and may leave depth_ and pos_ half way, so a parser serves one
// statement and is then dropped.
class Parser {
 public:
  Parser(std::vector<Token> t, Target target) : toks_(std::move(t)), target_(target) {}

  void statement(Translation &tr);

 private:
  std::vector<Token> toks_;
  size_t pos_ = 0;
  // Current nesting, raised by enter and lowered by leave.
  int depth_ = 0;
  // Marks written so far; it gives the next "$N" and, less one, the 0-based index stored in a
  // Pattern.
  int params_ = 0;
  Target target_;
  bool pg() const { return target_ == Target::postgresql; }
  bool aggregate_ = false;  // an aggregate function was written
  std::vector<Translation::Pattern> patterns_;

  // The next "?" mark: "?" on SQLite, "$N" on PostgreSQL.
  std::string mark() {
    // Must run once for each "?" token, in text order, since values are bound by position. It does
    // not advance pos_; the caller steps over the token.
    ++params_;
    return pg() ? "$" + std::to_string(params_) : "?";
  }

  const Token &peek(size_t k = 0) const {
    size_t p = pos_ + k;
    return p < toks_.size() ? toks_[p] : toks_.back();
  }
  // The kind is compared as well as the text, so a string literal 'select' is not taken for the
  // keyword.
  bool is_word(const char *w, size_t k = 0) const {
    return peek(k).kind == Tk::ident && peek(k).text == w;
  }
  bool is_op(const char *o, size_t k = 0) const { return peek(k).kind == Tk::op && peek(k).text == o; }
  // Leaves the position alone on a mismatch, so alternatives can be tried one after another.
  bool accept_word(const char *w) {
    if (!is_word(w)) return false;
    ++pos_;
    return true;
  }
  bool accept_op(const char *o) {
    if (!is_op(o)) return false;
    ++pos_;
    return true;
  }
  void expect_word(const char *w) {
    if (!accept_word(w)) refuse(std::string("expected ") + w + near());
  }
  void expect_op(const char *o) {
    if (!accept_op(o)) refuse(std::string("expected '") + o + "'" + near());
  }
  std::string near() const {
    const Token &t = peek();
    if (t.kind == Tk::end) return " at the end";
    return " near '" + t.text.substr(0, 32) + "'";
  }
  std::string name() {  // a table, column or alias name
    const Token &t = peek();
    // Reserved words are refused even where a name would be unambiguous.
    if (t.kind != Tk::ident || reserved.count(t.text)) refuse("expected a name" + near());
    ++pos_;
    return t.text;
  }
  // Bounds the recursion. A select and each expr take a level, and a parenthesis takes another
  // besides its inner expr: a plain "select" around 31 nested parentheses reaches 2 + 31 * 2 = 64
  // and passes, while 32 would reach 66 and be refused.
  void enter() {
    if (++depth_ > max_depth) refuse("nesting too deep");
  }
  void leave() { --depth_; }

  std::string select(bool top, std::string *limit_out);
  std::string select_item();
  std::string table_ref();
  std::string expr();        // OR level
  std::string and_expr();
  std::string not_expr();
  std::string predicate();
  std::string pg_pattern(const std::string &a, bool matches);
  std::string chain(std::initializer_list<const char *> ops, std::string (Parser::*next)());
  std::string additive();
  std::string multiplicative();
  std::string unary();
  std::string primary();
  std::string expr_list();
  std::string column_list();

  void insert(Translation &tr);
  void update(Translation &tr);
  void update_statistics(Translation &tr);
  void set(Translation &tr);
  void database(Translation &tr);
};

// Chooses the statement by its leading words and lets the branch fill TR; the end of the text, the
// mark count and the patterns are then handled once for all kinds.
void Parser::statement(Translation &tr) {
  if (peek().kind != Tk::ident) refuse("a statement must begin with a keyword");
  if (is_word("select")) {
    tr.kind = Kind::select;
    std::string limit;
    tr.sql = select(true, &limit);
    if (accept_word("for")) {
      if (accept_word("read")) {
        expect_word("only");
      } else {
        expect_word("update");
        // The columns are checked for syntax and dropped, so OF does not narrow the lock in the
        // output.
        if (accept_word("of")) column_list();
        // PostgreSQL locks the rows read, where it can (not on grouped rows).
        if (pg() && !aggregate_) tr.sql += " FOR UPDATE";
      }
    }
  } else if (accept_word("insert")) {
    insert(tr);
  } else if (is_word("update") && is_word("statistics", 1)) {
    // Tested ahead of plain UPDATE, which would otherwise read "statistics" as its table name.
    pos_ += 2;
    update_statistics(tr);
  } else if (accept_word("update")) {
    update(tr);
  } else if (accept_word("delete")) {
    tr.kind = Kind::del;
    expect_word("from");
    tr.table = name();
    tr.sql = "DELETE FROM " + quote_ident(tr.table);
    if (accept_word("where")) tr.sql += " WHERE " + expr();
  } else if (accept_word("begin")) {
    tr.kind = Kind::begin;
    // The result is ignored because WORK is optional.
    accept_word("work");
  } else if (accept_word("commit")) {
    tr.kind = Kind::commit;
    accept_word("work");
  } else if (accept_word("rollback")) {
    tr.kind = Kind::rollback;
    accept_word("work");
  } else if (accept_word("set")) {
    set(tr);
  } else if (accept_word("lock")) {
    tr.kind = Kind::lock_table;
    expect_word("table");
    tr.table = name();
    expect_word("in");
    // SHARE leaves the level at its default 0; EXCLUSIVE sets 1.
    if (!accept_word("share")) {
      expect_word("exclusive");
      tr.level = 1;
    }
    expect_word("mode");
  } else if (accept_word("unlock")) {
    tr.kind = Kind::unlock_table;
    expect_word("table");
    tr.table = name();
  } else if (accept_word("database")) {
    database(tr);
  } else if (accept_word("close")) {
    tr.kind = Kind::close_database;
    expect_word("database");
  } else {
    refuse("unknown statement '" + peek().text.substr(0, 32) + "'");
  }
  // One closing semicolon is allowed. Whatever a branch left unread is refused next, which is how
  // a second statement, or a clause in the wrong place, is caught.
  accept_op(";");
  if (peek().kind != Tk::end) refuse("text after the end of the statement" + near());
  // Both are set after the whole text is parsed, since marks may occur in any clause.
  tr.params = params_;
  tr.patterns = std::move(patterns_);
}

// A MATCHES or LIKE on PostgreSQL (after its left operand A and the operator word). The
// pattern is a bound value or a string: a bound MATCHES pattern is converted by the
// executor before it is bound (Translation::patterns), a literal one here, into an
// anchored regular expression for "~"; LIKE keeps its pattern and escape as they are.
std::string Parser::pg_pattern(const std::string &a, bool matches) {
  const Token pat = peek();
  if (pat.kind != Tk::string && pat.kind != Tk::param) refuse("the pattern must be a string or a value");
  ++pos_;
  std::string b = pat.kind == Tk::param ? mark() : std::string();
  Translation::Pattern p;
  // Taken before ESCAPE is read, because a bound escape advances the count. For "matches ? escape
  // ?" with no earlier marks, mark is 0 and escape_mark is 1. With a literal pattern this value is
  // not used, as P is then not recorded.
  p.mark = params_ - 1;
  p.matches = matches;
  std::string esc_sql;
  bool escape_is_mark = false;
  std::string esc_text = "\\";
  if (accept_word("escape")) {
    if (peek().kind != Tk::string && peek().kind != Tk::param) refuse("expected an escape string");
    if (peek().kind == Tk::param) {
      escape_is_mark = true;
      esc_sql = mark();
      p.escape_mark = params_ - 1;
    } else {
      esc_text = peek().text;
      if (esc_text.size() > 1) refuse("an escape must be one character");
      esc_sql = quote_string(esc_text);
    }
    ++pos_;
  }
  // An escape given as an empty string becomes '\0', which matches_to_regex reads as no escape
  // character. With no ESCAPE clause the backslash set above applies.
  p.escape = esc_text.empty() ? '\0' : esc_text[0];
  // The outer parentheses keep the operator and its ESCAPE together when predicate puts NOT in
  // front.
  if (!matches) {
    std::string like = "(" + a + " LIKE " + (pat.kind == Tk::param ? b : quote_string(pat.text));
    if (!esc_sql.empty()) like += " ESCAPE " + esc_sql;
    return like + ")";
  }
  if (pat.kind == Tk::param) {
    patterns_.push_back(p);
    // A bound escape is read by the executor; the statement only declares its type.
    std::string e = escape_is_mark ? " AND " + esc_sql + "::text IS NOT DISTINCT FROM " + esc_sql + "::text" : "";
    return "(" + a + " ~ " + b + e + ")";
  }
  // A literal pattern is converted now, and the value of a bound escape is not known until
  // execution.
  if (escape_is_mark) refuse("a bound escape needs a bound pattern");
  std::string re;
  if (!matches_to_regex(pat.text, p.escape, re)) re = never_matches;
  return "(" + a + " ~ " + quote_string(re) + ")";
}

// TOP is true for the outermost select alone. Elsewhere ORDER BY is left unread, so the caller
// meets the word where it expects ")" or the end and refuses it.
std::string Parser::select(bool top, std::string *limit_out) {
  enter();
  expect_word("select");
  std::string sql = "SELECT ";
  if (accept_word("unique") || accept_word("distinct"))
    sql += "DISTINCT ", aggregate_ = true;
  else
    accept_word("all");
  std::string limit;
  // FIRST stands before the items but LIMIT must come last, so the count is kept until the end:
  // "select first 5 a from t" becomes SELECT "a" FROM "t" LIMIT 5. It has to be an integer
  // literal; a mark is refused.
  if (accept_word("first")) {
    if (peek().kind != Tk::integer) refuse("expected a row count after first");
    limit = peek().text;
    ++pos_;
  }
  sql += select_item();
  while (accept_op(",")) sql += ", " + select_item();
  if (accept_word("from")) {
    sql += " FROM " + table_ref();
    while (accept_op(",")) sql += ", " + table_ref();
  }
  if (accept_word("where")) sql += " WHERE " + expr();
  if (accept_word("group")) {
    expect_word("by");
    sql += " GROUP BY " + expr_list();
    // Marks the rows as grouped even when no aggregate function is written, as DISTINCT does
    // above.
    aggregate_ = true;
    if (accept_word("having")) sql += " HAVING " + expr();
  }
  if (top && accept_word("order")) {
    expect_word("by");
    sql += " ORDER BY ";
    for (;;) {
      // Sort keys are arithmetic expressions, so comparisons and AND or OR need parentheses here.
      // A bare integer passes through as a column position.
      sql += additive();
      if (accept_word("desc"))
        sql += " DESC";
      else if (accept_word("asc"))
        sql += " ASC";
      if (!accept_op(",")) break;
      sql += ", ";
    }
  }
  if (!limit.empty()) sql += " LIMIT " + limit;
  if (limit_out) *limit_out = limit;
  leave();
  return sql;
}

std::string Parser::select_item() {
  if (accept_op("*")) return "*";
  // Three tokens of lookahead separate "t.*" from "t.c"; the latter falls through to expr with
  // nothing consumed.
  if (peek().kind == Tk::ident && is_op(".", 1) && is_op("*", 2)) {  // table.*
    std::string t = quote_ident(name());
    pos_ += 2;
    return t + ".*";
  }
  std::string e = expr();
  if (accept_word("as")) return e + " AS " + quote_ident(name());
  // An alias may follow without AS. The reserved test stops FROM, or INTO, from being swallowed as
  // one.
  if (peek().kind == Tk::ident && !reserved.count(peek().text)) return e + " AS " + quote_ident(name());
  return e;
}

std::string Parser::table_ref() {
  std::string t = name();
  std::string sql;
  if (t == "systables" && pg())  // the server's catalogue of tables: the schema's
    sql = "(SELECT c.relname::text AS \"tabname\", c.oid::bigint AS \"tabid\" FROM pg_catalog.pg_class c "
          "WHERE c.relkind IN ('r', 'p') AND c.relnamespace = current_schema()::regnamespace)";
  else if (t == "systables")
    sql = "(SELECT name AS \"tabname\", rowid AS \"tabid\" FROM sqlite_schema WHERE type = 'table')";
  else
    sql = quote_ident(t);
  std::string alias;
  if (accept_word("as"))
    alias = name();
  else if (peek().kind == Tk::ident && !reserved.count(peek().text))
    alias = name();
  // A sub-query standing in for systables gets that name when the statement gives no alias, so a
  // qualified reference such as systables.tabname still resolves.
  if (!alias.empty())
    sql += " AS " + quote_ident(alias);
  else if (t == "systables")
    sql += " AS \"systables\"";
  return sql;
}

// Top of the precedence chain: OR, AND, NOT, predicate, additive, multiplicative, unary, primary.
// The logical and arithmetic levels add no parentheses of their own; they rely on the store
// ranking these operators alike and on primary keeping the parentheses that were written.
std::string Parser::expr() {
  enter();
  std::string e = and_expr();
  while (accept_word("or")) e += " OR " + and_expr();
  leave();
  return e;
}

std::string Parser::and_expr() {
  std::string e = not_expr();
  while (accept_word("and")) e += " AND " + not_expr();
  return e;
}

std::string Parser::not_expr() {
  if (accept_word("not")) {
    // Each NOT is a recursive call, so a run of them counts against the nesting limit too.
    enter();
    std::string e = "NOT " + not_expr();
    leave();
    return e;
  }
  if (accept_word("exists")) {
    expect_op("(");
    std::string s = select(false, nullptr);
    expect_op(")");
    return "EXISTS (" + s + ")";
  }
  return predicate();
}

std::string Parser::predicate() {
  // Reads one operand and at most one test on it. Comparisons do not chain: in "a = b = c" the
  // second "=" stays unread and is refused further up.
  std::string a = additive();
  if (accept_word("is")) {
    bool neg = accept_word("not");
    expect_word("null");
    return a + (neg ? " IS NOT NULL" : " IS NULL");
  }
  bool neg = false;
  // NOT is consumed only when one of these four words follows, so the operator is known to come
  // next.
  if (is_word("not") && (is_word("matches", 1) || is_word("like", 1) || is_word("in", 1) ||
                         is_word("between", 1))) {
    neg = true;
    ++pos_;
  }
  std::string n = neg ? "NOT " : "";
  if (accept_word("matches") || (is_word("like") && ++pos_)) {
    // Both ways into this branch have just stepped over the operator word, so the token before
    // pos_ tells which one it was.
    bool matches = toks_[pos_ - 1].text == "matches";
    if (pg()) return n + pg_pattern(a, matches);
    std::string b = additive();
    // On SQLite both operators become function calls with the text first and the pattern second,
    // plus the escape when given: a like 'x%' becomes tsr_like("a", 'x%'). Here the pattern may be
    // any additive expression, not just a string or a mark.
    std::string fn = matches ? "tsr_matches(" : "tsr_like(";
    std::string call = fn + a + ", " + b;
    if (accept_word("escape")) {
      if (peek().kind != Tk::string && peek().kind != Tk::param) refuse("expected an escape string");
      call += ", " + (peek().kind == Tk::param ? mark() : quote_string(peek().text));
      ++pos_;
    }
    return n + call + ")";
  }
  if (accept_word("in")) {
    expect_op("(");
    enter();
    std::string inner = is_word("select") ? select(false, nullptr) : expr_list();
    leave();
    expect_op(")");
    return a + " " + n + "IN (" + inner + ")";
  }
  if (accept_word("between")) {
    // The bounds are read below the AND level, so the AND between them is left for expect_word and
    // not taken as a logical AND.
    std::string lo = additive();
    expect_word("and");
    std::string hi = additive();
    return a + " " + n + "BETWEEN " + lo + " AND " + hi;
  }
  if (neg) refuse("expected matches, like, in or between after not");
  static const char *const cmp[] = {"=", "!=", "<>", "<", ">", "<=", ">="};
  for (const char *op : cmp) {
    if (accept_op(op)) {
      std::string o = op;
      // Both spellings of "not equal" are written as "<>".
      if (o == "!=") o = "<>";
      return a + " " + o + " " + additive();
    }
  }
  return a;
}

// A left-associative chain of NEXT joined by any of OPS, written with blanks around them.
std::string Parser::chain(std::initializer_list<const char *> ops, std::string (Parser::*next)()) {
  std::string e = (this->*next)();
  for (;;) {
    const char *hit = nullptr;
    // The test on hit stops after one operator. Without it, having consumed "+", the loop would go
    // on to consume a "-" right behind it, which belongs to the next operand.
    for (const char *op : ops)
      if (!hit && accept_op(op)) hit = op;
    if (!hit) return e;
    e += std::string(" ") + hit + " " + (this->*next)();
  }
}

std::string Parser::additive() { return chain({"+", "-", "||"}, &Parser::multiplicative); }
std::string Parser::multiplicative() { return chain({"*", "/"}, &Parser::unary); }

std::string Parser::unary() {
  if (accept_op("-")) {
    enter();
    std::string e = "(- " + unary() + ")";  // never "--", which would start a comment
    leave();
    return e;
  }
  if (accept_op("+")) return unary();
  return primary();
}

std::string Parser::primary() {
  const Token t = peek();
  switch (t.kind) {
    case Tk::integer:
    case Tk::real:
      ++pos_;
      return t.text;
    case Tk::string:
      ++pos_;
      return quote_string(t.text);
    case Tk::param:
      ++pos_;
      return mark();
    case Tk::end:
      // This refusal does not return, so control cannot run on into the operator case.
      refuse("unexpected end of the statement");
    case Tk::op:
      if (accept_op("(")) {
        enter();
        std::string e;
        if (is_word("select")) {
          e = "(" + select(false, nullptr) + ")";
        } else {
          // A comma list keeps its parentheses and comes out as a row value; a single expression
          // comes out as a plain group.
          e = "(" + expr();
          while (accept_op(",")) e += ", " + expr();
          e += ")";
        }
        leave();
        expect_op(")");
        return e;
      }
      refuse("unexpected '" + t.text + "'");
    case Tk::ident:
      break;
  }
  // NULL is itself a reserved word, so it must be accepted before the test that refuses those.
  if (accept_word("null")) return "NULL";
  if (reserved.count(t.text)) refuse("unexpected keyword '" + t.text + "'");
  ++pos_;
  if (is_op("(")) {
    const Func *f = nullptr;
    for (const Func &c : funcs)
      if (t.text == c.name) f = &c;
    if (!f) refuse("unknown function '" + t.text.substr(0, 32) + "'");
    ++pos_;
    std::string call = std::string(f->sqlite) + "(";
    if (f->aggregate) aggregate_ = true;
    if (f->aggregate && t.text == "count" && accept_op("*")) {
      call += "*";
    } else {
      if (f->aggregate && (accept_word("distinct") || accept_word("unique"))) call += "DISTINCT ";
      enter();
      // A call takes exactly one argument: a comma after it meets the expected ")" and is refused,
      // so "max(a, b)" does not pass.
      call += expr();
      leave();
    }
    expect_op(")");
    return call + ")";
  }
  std::string col = quote_ident(t.text);
  if (accept_op(".")) col += "." + quote_ident(name());
  return col;
}

std::string Parser::expr_list() {
  std::string e = expr();
  while (accept_op(",")) e += ", " + expr();
  return e;
}

std::string Parser::column_list() {
  std::string e = quote_ident(name());
  while (accept_op(",")) e += ", " + quote_ident(name());
  return e;
}

// Session::insert_columns reads this text again to match marks to columns. It looks for " (" right
// after the quoted table name and for " VALUES (" after that, so these blanks must stay exactly as
// written.
void Parser::insert(Translation &tr) {
  tr.kind = Kind::insert;
  expect_word("into");
  tr.table = name();
  tr.sql = "INSERT INTO " + quote_ident(tr.table);
  if (accept_op("(")) {
    tr.sql += " (" + column_list() + ")";
    expect_op(")");
  }
  // A single parenthesised row is accepted; a comma after it is left over and refused as trailing
  // text.
  if (accept_word("values")) {
    expect_op("(");
    tr.sql += " VALUES (" + expr_list() + ")";
    expect_op(")");
  } else if (is_word("select")) {
    tr.sql += " " + select(false, nullptr);
  } else {
    refuse("expected values or select" + near());
  }
}

void Parser::update(Translation &tr) {
  tr.kind = Kind::update;
  tr.table = name();
  expect_word("set");
  tr.sql = "UPDATE " + quote_ident(tr.table) + " SET ";
  bool first = true;
  do {
    if (!first) tr.sql += ", ";
    first = false;
    if (accept_op("(")) {
      // A row-value assignment: (a, b) = (x, y) becomes a = x, b = y.
      std::vector<std::string> cols{name()};
      while (accept_op(",")) cols.push_back(name());
      expect_op(")");
      expect_op("=");
      expect_op("(");
      // Values are parsed and written in the same order, so "?" marks keep their positions: (a, b)
      // = (?, 2) becomes "a" = ?, "b" = 2.
      std::vector<std::string> vals{expr()};
      while (accept_op(",")) vals.push_back(expr());
      expect_op(")");
      if (cols.size() != vals.size()) refuse("the column and value lists differ in length");
      for (size_t i = 0; i < cols.size(); ++i)
        tr.sql += (i ? ", " : "") + quote_ident(cols[i]) + " = " + vals[i];
    } else {
      std::string c = name();
      expect_op("=");
      tr.sql += quote_ident(c) + " = " + expr();
    }
  } while (accept_op(","));
  if (accept_word("where")) tr.sql += " WHERE " + expr();
}

// UPDATE STATISTICS [LOW | MEDIUM | HIGH] [FOR TABLE [name [( columns )]]]
// [DISTRIBUTIONS ONLY]: every form refreshes the planner's statistics (ANALYZE).
void Parser::update_statistics(Translation &tr) {
  tr.kind = Kind::update_statistics;
  // The level is accepted and has no effect on the output.
  if (!accept_word("low") && !accept_word("medium")) accept_word("high");
  tr.sql = "ANALYZE";
  if (accept_word("for")) {
    expect_word("table");
    // "distributions" is not reserved, so it is excluded by hand; otherwise "for table
    // distributions only" would take it as the table name.
    if (peek().kind == Tk::ident && !reserved.count(peek().text) && !is_word("distributions")) {
      tr.table = name();
      tr.sql += " " + quote_ident(tr.table);
      if (accept_op("(")) {
        // Called to check and consume the columns; the text is dropped, so "for table t (a)" gives
        // ANALYZE "t".
        column_list();
        expect_op(")");
      }
    }
  }
  if (accept_word("distributions")) expect_word("only");
}

// These settings carry their choice in kind and level and write no SQL; the session acts on them
// directly.
void Parser::set(Translation &tr) {
  if (accept_word("isolation")) {
    tr.kind = Kind::set_isolation;
    expect_word("to");
    if (accept_word("dirty")) {
      expect_word("read");
      tr.level = 0;
    } else if (accept_word("committed")) {
      expect_word("read");
      tr.level = 1;
    } else if (accept_word("cursor")) {
      expect_word("stability");
      tr.level = 2;
    } else {
      expect_word("repeatable");
      expect_word("read");
      tr.level = 3;
    }
  } else if (accept_word("lock")) {
    tr.kind = Kind::set_lock_mode;
    expect_word("mode");
    expect_word("to");
    if (accept_word("not")) {
      expect_word("wait");
      tr.level = 0;
    } else {
      expect_word("wait");
      tr.level = -1;
      if (peek().kind == Tk::integer) {
        // Six digits keep the value in range of atoi and of the executor's conversion to
        // milliseconds: 999999 * 1000 = 999999000 still fits a 32-bit int. The length is what
        // counts, so leading zeros use up digits.
        if (peek().text.size() > 6) refuse("wait time too long");
        tr.level = std::atoi(peek().text.c_str());
        ++pos_;
      }
    }
  } else if (accept_word("explain")) {
    tr.kind = Kind::set_explain;
    if (accept_word("on"))
      tr.level = 1;
    else {
      expect_word("off");
      tr.level = 0;
    }
  } else {
    refuse("unknown set statement" + near());
  }
}

// DATABASE name | DATABASE //server/name, then optionally EXCLUSIVE.
void Parser::database(Translation &tr) {
  tr.kind = Kind::database;
  // The tokenizer has no "//" operator, so the two slashes arrive as separate tokens. Without a
  // server part, tr.table stays empty.
  if (accept_op("/")) {
    expect_op("/");
    tr.table = name();
    expect_op("/");
  }
  tr.name = name();
  tr.level = accept_word("exclusive") ? 1 : 0;
}

}  // namespace

int translate(std::string_view text, Translation &out, std::string &detail, Target target) {
  detail.clear();
  // Checked before tokenizing, so an oversized text costs no token storage.
  if (text.size() > max_text) {
    detail = "statement text too long";
    return -201;
  }
  try {
    Parser p(tokenize(text), target);
    Translation tr;
    p.statement(tr);
    // OUT is assigned only after the whole statement has passed; on a refusal it keeps its earlier
    // contents.
    out = std::move(tr);
    return 0;
  } catch (const Refused &r) {
    detail = r.detail;
    return -201;
  } catch (const std::bad_alloc &) {
    detail = "out of memory";
    return -406;
  }
}

// The same reading as match.cpp's: "*" and "?" first, then the escape (a last escape
// character is itself), then a class "[...]" ("]" first is a member, "^" first negates,
// "a-z" a range of bytes, the escape makes its next character a member; an unclosed "["
// is a literal "["). Every other character stands for itself.
bool matches_to_regex(std::string_view p, char esc, std::string &out) {
  auto lit = [](unsigned char c) {
    std::string r;
    // Punctuation is escaped so that it loses any special meaning, while a letter or digit must
    // stay bare, since a backslash before one can form a class or other escape. Bytes from 0x80 up
    // are left alone so multi-byte characters stay whole.
    if (c < 0x80 && !std::isalnum(c)) r += '\\';
    r += (char)c;
    return r;
  };
  // The anchors make the pattern cover the whole text: "a.b*" becomes ^a\.b.*$.
  out = "^";
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c == '*') {
      out += ".*";
    } else if (c == '?') {
      out += '.';
    } else if (esc && c == esc && i + 1 < n) {
      out += lit((unsigned char)p[++i]);
    } else if (c == '[') {
      size_t j = i + 1;
      bool neg = j < n && p[j] == '^';
      if (neg) ++j;
      std::string members;
      bool first = true;
      // The first flag lets a leading "]" be a member: "[]a]" becomes [\]a].
      while (j < n && (p[j] != ']' || first)) {
        first = false;
        unsigned char lo = (unsigned char)p[j];
        if (esc && p[j] == esc && j + 1 < n) lo = (unsigned char)p[++j];
        unsigned char hi = lo;
        // A "-" makes a range only when a member follows it: in "[a-]" the next character is the
        // closing bracket, so "a" and "-" are two members.
        if (j + 2 < n && p[j + 1] == '-' && p[j + 2] != ']') {
          hi = (unsigned char)p[j + 2];
          j += 2;
        }
        // A reversed range such as "z-a" holds no byte and adds nothing, which is how a closed
        // class can end up empty.
        if (lo <= hi) members += lo == hi ? lit(lo) : lit(lo) + "-" + lit(hi);
        ++j;
      }
      if (j >= n) {
        out += lit('[');
        continue;
      }
      i = j;
      // An empty class would not be valid in the expression. "[z-a]" can match no character, so
      // the whole pattern fails, while "[^z-a]" excludes nothing and becomes ".".
      if (members.empty()) {
        if (!neg) return out = never_matches, false;  // a class of nothing
        out += '.';
      } else {
        out += (neg ? "[^" : "[") + members + "]";
      }
    } else {
      out += lit((unsigned char)c);
    }
  }
  out += '$';
  return true;
}

}  // namespace tessaron
