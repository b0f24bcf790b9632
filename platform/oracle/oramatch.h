// oramatch.h - the Oracle server's pattern conditions for the client stand-in: LIKE with
// its ESCAPE character and REGEXP_LIKE over the subset of Oracle's regular expressions
// this stand-in reads, as SQL functions on SQLite.
//
// Characters are bytes (as in a single-byte character set) and compare by their codes,
// as under NLS_SORT BINARY: a range "a-z" is the bytes from "a" to "z".
//
// LIKE: "%" any text, "_" one character; with an escape character E, "E%", "E_" and "EE"
// are the literal characters, and E before anything else or at the end is ORA-01424; an
// escape of other than one character is ORA-01425.
//
// REGEXP_LIKE (source, pattern [, match parameter]): true when the pattern matches some
// part of the source. Read here: "^" and "$" (start and end of the source), ".", an
// ordinary character, "\" before a character that is not a letter or digit (that
// character), a bracket expression ("[...]", "[^...]"; "]" first and "-" first or last
// are members, "\" inside stands for itself, "a-b" a range, a reversed one ORA-12728, an
// unclosed one ORA-12726) and "*" after any of these but an anchor. Match parameter: "c"
// case-sensitive (the default), "i" case-insensitive, "n" "." matches a line end; the last
// of "c" and "i" counts; other letters ORA-01760. A pattern over 512 bytes is ORA-12733,
// as on the server. Everything else the server reads (alternation, groups, "+", "?",
// "{m,n}", back references, "\d" and the other letter escapes, "[:alpha:]", "[.x.]",
// "[=x=]", the parameters "m" and "x") is refused with ORA-00600 by this stand-in, never
// read differently.
#ifndef QVD_ORAMATCH_H
#define QVD_ORAMATCH_H

#include <string>
#include <string_view>

struct sqlite3;

namespace oramatch {

constexpr size_t max_regexp = 512;

// 1 or 0, or a negative Oracle code with ERRM its "ORA-nnnnn: ..." text.
int like(std::string_view text, std::string_view pattern, std::string_view escape, bool has_escape,
         std::string &errm);
int regexp_like(std::string_view source, std::string_view pattern, std::string_view flags, std::string &errm);

// Registers like(pattern, text [, escape]) (what SQLite's LIKE operator calls) and
// regexp_like(source, pattern [, flags]) on DB: SQLITE_OK or an SQLite error code. A
// failure is the SQL error "ORA-nnnnn: ...".
int register_functions(sqlite3 *db);

}  // namespace oramatch

#endif
