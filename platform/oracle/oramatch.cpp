// oramatch.cpp - LIKE and REGEXP_LIKE of the Oracle client stand-in (what is read is in
// oramatch.h). Both read their pattern into elements first and then match without
// backtracking beyond one point (LIKE) or by stepping a set of states (REGEXP_LIKE), so no
// pattern costs more than text length x pattern length steps.
#include "oramatch.h"

#include <sqlite3.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstring>
#include <vector>

namespace oramatch {

namespace {

// SQLite calls sql_like and sql_regexp_like, which turn the SQL values into views and hand them to
// like and regexp_like in the order those take. Both read the whole pattern before looking at the
// text, so a bad pattern fails whatever the text is. A result is 1, 0 or a negative code with its
// message in errm; the helpers pass that code up, and answer turns it into an SQL error. Nothing
// is kept between calls.
int refuse(std::string &errm, int code, const char *text) {
  errm = text;
  return code;
}

int unsupported(std::string &errm, const char *what) {
  errm = std::string("ORA-00600: internal error code, arguments: [regexp: ") + what + " not in this stand-in]";
  return -600;
}

// ---- LIKE --------------------------------------------------------------------------

struct LikeElement {
  enum Kind { ANY, ONE, BYTE } kind;
  unsigned char byte;
};

// Only the latest "%" is remembered: on a mismatch it takes one more character and matching
// resumes behind it. An earlier "%" never needs another try, since the later one can absorb the
// difference. With "%bd" on "abcbd", the "b" at 1 matches but "c" is not "d", so the "%" grows
// until the "b" at 3 and the "d" at 4 fit.
bool like_match(std::string_view t, const std::vector<LikeElement> &p) {
  size_t ti = 0, pi = 0, star_p = std::string_view::npos, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi].kind == LikeElement::ANY) {
      star_p = ++pi;
      star_t = ti;
      continue;
    }
    if (pi < p.size() && (p[pi].kind == LikeElement::ONE || p[pi].byte == static_cast<unsigned char>(t[ti]))) {
      ++pi;
      ++ti;
      continue;
    }
    if (star_p == std::string_view::npos) return false;
    pi = star_p;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi].kind == LikeElement::ANY) ++pi;
  return pi == p.size();
}

// ---- REGEXP_LIKE -------------------------------------------------------------------

struct Item {
  enum Kind { START, END, SET } kind;
  std::bitset<256> set;  // SET: the characters it accepts
  bool star = false;     // SET: any number of them
};

// True for "[:", "[." and "[=" inside a bracket expression. A "[" before anything else is an
// ordinary member, so "[[a]" accepts "[" and "a".
bool special_open(std::string_view p, size_t j) {
  return p[j] == '[' && j + 1 < p.size() && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=');
}

// Adds the other case of every ASCII letter in the set.
void fold(std::bitset<256> &s) {
  for (int c = 'a'; c <= 'z'; ++c)
    if (s[c] || s[c - 'a' + 'A']) {
      s.set(c);
      s.set(c - 'a' + 'A');
    }
}

// A bracket expression at p[i] == '[': 0 with i past it and the accepted set.
int read_bracket(std::string_view p, size_t &i, bool icase, std::bitset<256> &out, std::string &errm) {
  size_t j = i + 1;
  bool negated = j < p.size() && p[j] == '^';
  if (negated) ++j;
  std::bitset<256> m;
  bool first = true;
  for (;;) {
    if (j >= p.size()) return refuse(errm, -12726, "ORA-12726: unmatched bracket in regular expression");
    // A "]" closes the set only after a first member, so "[]a]" holds "]" and "a", and "[]" runs
    // off the end as unmatched.
    if (p[j] == ']' && !first) {
      ++j;
      break;
    }
    if (special_open(p, j)) return unsupported(errm, "a character class or collating element");
    unsigned lo = static_cast<unsigned char>(p[j++]);
    unsigned hi = lo;
    // A "-" just before "]" makes no range: "[a-]" holds "a" and "-".
    if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
      if (special_open(p, j + 1)) return unsupported(errm, "a character class or collating element");
      hi = static_cast<unsigned char>(p[j + 1]);
      if (hi < lo) return refuse(errm, -12728, "ORA-12728: invalid range in regular expression");
      j += 2;
    }
    // The counter is wider than a byte, so a range that ends at 255 still terminates.
    for (unsigned c = lo; c <= hi; ++c) m.set(c);
    first = false;
  }
  // Folding has to come before the complement. With "i", "[^a]" becomes everything but "a" and
  // "A"; folding the complement instead would bring "a" back in through "A".
  if (icase) fold(m);
  out = negated ? ~m : m;
  i = j;
  return 0;
}

int compile(std::string_view p, bool icase, bool dot_newline, std::vector<Item> &items, std::string &errm) {
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    Item it{Item::SET, {}};
    if (c == '^' || c == '$') {
      it.kind = c == '^' ? Item::START : Item::END;
      ++i;
    } else if (c == '*') {
      // A star needs a SET that has none yet, so "*a", "^*" and "a**" are all refused.
      if (items.empty() || items.back().kind != Item::SET || items.back().star)
        return unsupported(errm, "a \"*\" with nothing to repeat");
      // The star marks the element before it and adds none of its own: "ab*c" gives three items,
      // the second with star set.
      items.back().star = true;
      ++i;
      continue;
    } else if (c == '+' || c == '?' || c == '{' || c == '|' || c == '(' || c == ')') {
      return unsupported(errm, "an operator of alternation, grouping or counted repetition");
    } else if (c == '.') {
      it.set.set();
      if (!dot_newline) it.set.reset('\n');
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= p.size()) return unsupported(errm, "a \"\\\" at the end");
      unsigned char d = static_cast<unsigned char>(p[i + 1]);
      if (std::isalnum(d)) return unsupported(errm, "a letter or digit escape");
      // No folding is needed here, because letters were refused just above.
      it.set.set(d);
      i += 2;
    } else if (c == '[') {
      if (int rc = read_bracket(p, i, icase, it.set, errm)) return rc;
    } else {
      it.set.set(static_cast<unsigned char>(c));
      if (icase) fold(it.set);
      ++i;
    }
    items.push_back(it);
  }
  return 0;
}

// Steps the set of states through the source; a match may start anywhere.
bool search(std::string_view t, const std::vector<Item> &items) {
  size_t m = items.size();
  // cur[s] means that the first s items have matched up to pos, so cur[m] is a full match. For
  // "ab*c" on "xac", "x" leaves no state, "a" sets state 1, the star opens state 2 without
  // reading, and "c" reaches state 3.
  std::vector<char> cur(m + 1, 0), next(m + 1, 0);
  for (size_t pos = 0;; ++pos) {
    cur[0] = 1;
    for (size_t s = 0; s < m; ++s)  // the moves that read nothing only go forward
      if (cur[s] && (items[s].star || (items[s].kind == Item::START && pos == 0) ||
                     (items[s].kind == Item::END && pos == t.size())))
        cur[s + 1] = 1;
    // This test stands before the end-of-text return so that "$", trailing starred items and an
    // empty pattern can still match at the very end.
    if (cur[m]) return true;
    if (pos == t.size()) return false;
    // After the swap, next holds the states of an earlier position, which would otherwise count as
    // live.
    std::fill(next.begin(), next.end(), 0);
    unsigned char c = static_cast<unsigned char>(t[pos]);
    for (size_t s = 0; s < m; ++s)
      if (cur[s] && items[s].kind == Item::SET && items[s].set[c]) next[items[s].star ? s : s + 1] = 1;
    cur.swap(next);
  }
}

// ---- SQL functions -----------------------------------------------------------------

std::string_view arg(sqlite3_value *v) {
  // The text is fetched before its length, because fetching it may convert the value and change
  // the byte count. The view points into SQLite's memory and serves only during the call.
  const char *s = reinterpret_cast<const char *>(sqlite3_value_text(v));
  return s ? std::string_view(s, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

bool any_null(int argc, sqlite3_value **argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  return false;
}

void answer(sqlite3_context *ctx, int rc, const std::string &errm) {
  // SQLite copies the message, so the caller's local errm may go out of scope afterwards.
  if (rc < 0) sqlite3_result_error(ctx, errm.c_str(), -1);
  else sqlite3_result_int(ctx, rc);
}

// SQLite's "X LIKE Y ESCAPE Z" is like(Y, X, Z).
void sql_like(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  // A NULL escape gives NULL too, not only a NULL text or pattern.
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  std::string errm;
  int rc = like(arg(argv[1]), arg(argv[0]), argc == 3 ? arg(argv[2]) : std::string_view(), argc == 3, errm);
  answer(ctx, rc, errm);
}

void sql_regexp_like(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  // A NULL match parameter is the default one; a NULL source or pattern matches nothing.
  if (any_null(2, argv)) return sqlite3_result_null(ctx);
  std::string errm;
  std::string_view flags = argc == 3 && sqlite3_value_type(argv[2]) != SQLITE_NULL ? arg(argv[2]) : "";
  answer(ctx, regexp_like(arg(argv[0]), arg(argv[1]), flags, errm), errm);
}

}  // namespace

int like(std::string_view text, std::string_view pattern, std::string_view escape, bool has_escape,
         std::string &errm) {
  if (has_escape && escape.size() != 1)
    return refuse(errm, -1425, "ORA-01425: escape character must be character string of length 1");
  char esc = has_escape ? escape[0] : 0;
  std::vector<LikeElement> p;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (has_escape && c == esc) {
      // The escape is tested before the wildcards, so it can itself be "%" or "_". With escape
      // "\", the pattern "a\_b%" becomes the bytes "a", "_", "b" and then ANY.
      if (i + 1 >= pattern.size() || (pattern[i + 1] != '%' && pattern[i + 1] != '_' && pattern[i + 1] != esc))
        return refuse(errm, -1424, "ORA-01424: missing or illegal character following the escape character");
      p.push_back({LikeElement::BYTE, static_cast<unsigned char>(pattern[++i])});
    } else if (c == '%') {
      p.push_back({LikeElement::ANY, 0});
    } else if (c == '_') {
      p.push_back({LikeElement::ONE, 0});
    } else {
      p.push_back({LikeElement::BYTE, static_cast<unsigned char>(c)});
    }
  }
  return like_match(text, p) ? 1 : 0;
}

int regexp_like(std::string_view source, std::string_view pattern, std::string_view flags, std::string &errm) {
  if (pattern.size() > max_regexp) return refuse(errm, -12733, "ORA-12733: regular expression too long");
  bool icase = false, dot_newline = false;
  for (char f : flags) {
    // Later letters override earlier ones: "ic" is case-sensitive and "ci" is not.
    if (f == 'i' || f == 'c') icase = f == 'i';
    else if (f == 'n') dot_newline = true;
    else if (f == 'm' || f == 'x') return unsupported(errm, "the match parameters \"m\" and \"x\"");
    else return refuse(errm, -1760, "ORA-01760: illegal argument for function");
  }
  std::vector<Item> items;
  if (int rc = compile(pattern, icase, dot_newline, items, errm)) return rc;
  return search(source, items) ? 1 : 0;
}

int register_functions(sqlite3 *db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  int rc = SQLITE_OK;
  // This replaces SQLite's built-in LIKE, which ignores ASCII case, in both its two- and
  // three-argument forms. The loop stops at the first failure, and functions registered before it
  // stay in place.
  for (int n = 2; n <= 3 && rc == SQLITE_OK; ++n) {
    rc = sqlite3_create_function(db, "like", n, flags, nullptr, sql_like, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_create_function(db, "regexp_like", n, flags, nullptr, sql_regexp_like, nullptr, nullptr);
  }
  return rc;
}

}  // namespace oramatch
