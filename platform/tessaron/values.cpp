// values.cpp - what both run times do alike with executor values.
#include "values.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tessaron {

// Turns executor values into text or integers, picks the type a result column is described with,
// and runs a prepared insert over a batch of rows. The functions keep no state between calls;
// insert_rows alone touches the session, through execute.
std::string value_text(const Value &v) {
  switch (v.type) {
    case Value::integer: return std::to_string(v.i);
    case Value::real: {
      char b[40];
      std::snprintf(b, sizeof b, "%.17g", v.d);
      return b;
    }
    case Value::null: return {};
    default: return v.s;
  }
}

ColumnType column_type(const std::string &name, const std::string &decl) {
  constexpr int longest = 32766;  // a row holds at most 32767 bytes
  std::string d;
  for (char ch : decl) d += (char)std::toupper((unsigned char)ch);
  std::string lower;
  for (char ch : name) lower += (char)std::tolower((unsigned char)ch);
  ColumnType t;
  // The order of the tests decides when a declaration holds several words; "INT" wins over the
  // rest. A count is recognised by its name only when no type is declared.
  if (d.find("INT") != std::string::npos || (d.empty() && lower.rfind("count(", 0) == 0)) {
    t.code = ColumnType::integer;
  } else if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
             d.find("DOUB") != std::string::npos) {
    t.code = ColumnType::real;
  } else if (d == "TEXT" || d == "CLOB") {
    t.code = ColumnType::text;
  } else if (d == "BLOB" || d == "BYTE") {
    t.code = ColumnType::byte;
  } else if (d.find("CHAR") != std::string::npos && d.find('(') != std::string::npos) {
    // "VARCHAR(300)" gives 300, above 255, so chars; "CHAR()" reads as 0 and becomes 1.
    long n = std::strtol(d.c_str() + d.find('(') + 1, nullptr, 10);
    if (n < 1) n = 1;
    if (n > longest) n = longest;
    t.code = n <= 255 ? ColumnType::varchar : ColumnType::chars;
    t.len = (int)n;
  }
  // Whatever matched nothing, such as "CHAR" without a length, keeps the defaults of ColumnType.
  return t;
}

int value_integer(const Value &v, int64_t &out) {
  switch (v.type) {
    case Value::integer: out = v.i; return 0;
    case Value::real: out = (int64_t)v.d; return 0;
    case Value::text: {
      const char *s = v.s.c_str();
      char *end;
      // strtoll sets errno on overflow but does not clear it on success.
      errno = 0;
      long long x = std::strtoll(s, &end, 10);
      while (*end == ' ') ++end;
      // The length comparison refuses a text with a NUL inside, which strtoll would read only up
      // to there. "12 " passes, "12x" does not.
      if (end == s || *end || errno || v.s.size() != std::char_traits<char>::length(s)) return -1213;
      out = x;
      return 0;
    }
    default: return -1260;
  }
}

int insert_rows(Session &ex, int stmt, const std::vector<Row> &rows, Outcome &out) {
  int64_t written = 0, serial = 0;
  for (const Row &r : rows) {
    Outcome o;
    if (ex.execute(stmt, r, nullptr, o) < 0) {
      out = o;
      // Set after the copy, which would otherwise overwrite the count of rows already inserted.
      out.rows = written;
      return out.sqlcode;
    }
    ++written;
    serial = o.serial;
  }
  out.clear();
  out.rows = written;
  out.serial = serial;
  return 0;
}

}  // namespace tessaron
