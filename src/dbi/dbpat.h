/*
 * dbpat.h - MATCHES patterns in the forms of a server that has no MATCHES operator,
 * private to src/dbi. The Oracle units call it for every pattern the shared layer binds
 * (name parts, binding-site descriptors, the conditions DIzidu code writes); it runs no
 * SQL and is a function of its input alone.
 *
 * A MATCHES pattern, read byte by byte as the Tessaron server reads it:
 *   "*" any text, "?" one character;
 *   "\" makes the next character literal (a "\" at the end is itself);
 *   "[" opens a class when a "]" closes it: "^" first negates, the first member may be
 *   "]", "a-z" is a range unless "z" is the closing "]", "\x" inside is the member x;
 *   a "[" no "]" closes is a literal "[".
 *
 * The Oracle form:
 *   - no class: LIKE with the escape character "\" ("%" and "_" for "*" and "?"; a
 *     literal "%", "_" or "\" escaped, nothing else, as the server allows);
 *   - a class: REGEXP_LIKE with the pattern anchored ("^...$"), every operator character
 *     quoted with "\", each class written as one bracket expression over its members in
 *     byte order (no reversed range, "]" first, "^" not first, "-" last; in a bracket
 *     expression a "\" stands for itself), to be run case-sensitively with "."
 *     matching a line end too (match parameter DBPAT_REGEXP_FLAGS);
 *   - a pattern no text can match (a class whose ranges are all reversed): NONE, for
 *     which the caller binds NULL (see compare).
 * The translated pattern is always a bound value; only the fixed texts below are written
 * into a statement.
 */
#ifndef QVD_DBI_DBPAT_H
#define QVD_DBI_DBPAT_H

#include <string>
#include <string_view>
#include <vector>

namespace dbpat {

/* The escape character of the LIKE form and the match parameter of the REGEXP form, as
 * they stand in the statement texts. */
constexpr const char *DBPAT_LIKE_ESCAPE = "'\\'";
constexpr const char *DBPAT_REGEXP_FLAGS = "'cn'";

enum class Form { LIKE, REGEXP, NONE };

struct Oracle {
    Form form = Form::LIKE;
    std::string text; /* the value to bind; empty for NONE */
};

/* Does the pattern hold a class (a "[" that a "]" closes)? */
bool has_class(std::string_view pattern);

Oracle to_oracle(std::string_view pattern);

/* The comparison of column with the value of mark (":vN") in form, negated or not:
 * "COLUMN like :vN escape '\'", "regexp_like ( COLUMN , :vN , 'cn' )", or for NONE
 * "( COLUMN <> COLUMN and :vN is null )" with the value NULL: false, and unknown for a
 * NULL column, as MATCHES answers. */
std::string compare(std::string_view column, bool negated, Form form, int mark);

/* One bound value of a statement text the shared layer wrote with "?" marks. */
struct Mark {
    bool is_int = false;
    int number = 0;
    std::string text;
    bool null = false; /* bind NULL (a pattern that matches nothing) */
};

/* The text with its "?" marks (outside quoted texts) numbered ":v1", ":v2" ... in order,
 * one per entry of marks, and every comparison "COLUMN matches ?" or "COLUMN not
 * matches ?" written in the Oracle form of its pattern, whose entry then holds the
 * translated text (a number pattern is read as its decimal text). A MATCHES against
 * anything but a mark is left as it stands, for the server to refuse. */
std::string oracle_text(std::string_view text, std::vector<Mark> &marks);

} // namespace dbpat

#endif
