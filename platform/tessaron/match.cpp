// match.cpp - MATCHES and LIKE over byte strings, with one backtracking point for the
// last "*" (or "%") seen, so a match costs at most text length x pattern length steps.
#include "match.h"

#include <sqlite3.h>

#include <string>

namespace tessaron {
namespace {

// One pattern element at P: consumes it and tells whether it accepts C. Classes of
// MATCHES are read here; an unclosed "[" is a literal "[".
bool element(std::string_view p, size_t &i, unsigned char c, char esc, bool classes) {
  char pc = p[i];
  // Tried before classes, so an escaped "[" is a plain byte; an escape that ends the pattern has
  // nothing to quote and stands for itself.
  if (pc == esc && i + 1 < p.size()) {
    i += 2;
    return (unsigned char)p[i - 1] == c;
  }
  if (classes && pc == '[') {
    size_t j = i + 1;
    bool neg = j < p.size() && p[j] == '^';
    if (neg) ++j;
    bool hit = false;
    bool first = true;
    // A "]" right after "[" or "[^" is a member, not the end: "[]a]" accepts "]" or "a".
    while (j < p.size() && (p[j] != ']' || first)) {
      first = false;
      unsigned char lo = (unsigned char)p[j];
      if (p[j] == esc && j + 1 < p.size()) lo = (unsigned char)p[++j];
      unsigned char hi = lo;
      // A "-" just before the closing "]" is literal: "[a-c]" accepts a to c, "[a-]" only "a" and
      // "-".
      if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
        hi = (unsigned char)p[j + 2];
        j += 2;
      }
      if (c >= lo && c <= hi) hit = true;
      ++j;
    }
    if (j < p.size()) {  // closed class
      i = j + 1;
      return hit != neg;
    }
  }
  ++i;
  return (unsigned char)pc == c;
}

// After a mismatch the last star takes one more byte and the pattern resumes behind it. With
// "a*bd" on "abcbd", the "b" at offset 1 fits but "c" is not "d"; the star grows to "bc" and "bd"
// then matches.
bool wildcard(std::string_view t, std::string_view p, char esc, char any, char one, bool classes) {
  size_t ti = 0, pi = 0;
  size_t star_p = std::string_view::npos, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == any) {
      star_p = ++pi;
      star_t = ti;
      continue;
    }
    if (pi < p.size()) {
      size_t next = pi;
      // Matching is by byte, so a two-byte UTF-8 character needs two of the single wildcards.
      bool ok = p[pi] == one ? (++next, true) : element(p, next, (unsigned char)t[ti], esc, classes);
      if (ok) {
        pi = next;
        ++ti;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    pi = star_p;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == any) ++pi;
  // With the text used up, only stars may remain: "ab*" matches "ab", "ab?" does not.
  return pi == p.size();
}

// When bad is set, the SQL error is already in ctx and the caller must return without setting a
// result.
char escape_arg(sqlite3_context *ctx, int argc, sqlite3_value **argv, bool &bad) {
  bad = false;
  if (argc < 3) return '\\';
  const unsigned char *e = sqlite3_value_text(argv[2]);
  if (!e || sqlite3_value_bytes(argv[2]) != 1) {
    sqlite3_result_error(ctx, "the escape must be one character", -1);
    bad = true;
    return 0;
  }
  return (char)e[0];
}

template <bool Matches>
void sql_pattern(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  // Tested before the escape, so a NULL operand gives NULL even with an invalid escape.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  bool bad;
  char esc = escape_arg(ctx, argc, argv, bad);
  if (bad) return;
  const char *t = (const char *)sqlite3_value_text(argv[0]);
  // Read after sqlite3_value_text, which may convert the value and change its byte count.
  size_t tn = (size_t)sqlite3_value_bytes(argv[0]);
  const char *p = (const char *)sqlite3_value_text(argv[1]);
  size_t pn = (size_t)sqlite3_value_bytes(argv[1]);
  if (!t || !p) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  std::string_view tv(t, tn), pv(p, pn);
  sqlite3_result_int(ctx, Matches ? matches(tv, pv, esc) : like(tv, pv, esc));
}

}  // namespace

bool matches(std::string_view text, std::string_view pattern, char escape) {
  return wildcard(text, pattern, escape, '*', '?', true);
}

bool like(std::string_view text, std::string_view pattern, char escape) {
  return wildcard(text, pattern, escape, '%', '_', false);
}

// Both functions take the text first and the pattern second, with an optional third argument for
// the escape.
int register_match_functions(sqlite3 *db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = SQLITE_OK;
  for (int n = 2; n <= 3 && rc == SQLITE_OK; ++n) {
    rc = sqlite3_create_function(db, "tsr_matches", n, flags, nullptr, sql_pattern<true>, nullptr, nullptr);
    if (rc == SQLITE_OK)
      rc = sqlite3_create_function(db, "tsr_like", n, flags, nullptr, sql_pattern<false>, nullptr, nullptr);
  }
  return rc;
}

}  // namespace tessaron
