// match.h - the pattern operators of the dialect, as SQL functions on SQLite.
//
// MATCHES: "*" any text, "?" one character, "[...]" one character of a class (ranges
// "a-z", "^" first negates), the escape character (backslash unless given) makes the next
// pattern character literal. LIKE: "%" any text, "_" one character, the same escape.
// Both compare case-sensitively, byte by byte.
#ifndef TESSARON_MATCH_H
#define TESSARON_MATCH_H

#include <string_view>

struct sqlite3;

namespace tessaron {

bool matches(std::string_view text, std::string_view pattern, char escape = '\\');
bool like(std::string_view text, std::string_view pattern, char escape = '\\');

// Register tsr_matches(text, pattern [, escape]) and tsr_like(...) on DB; SQLITE_OK or an
// SQLite error code.
int register_match_functions(sqlite3 *db);

}  // namespace tessaron

#endif
