/*
 * dbqg.h - the reader of query tails that DIzidu code writes ("compver, bind b where
 * b.has_child = compver.id and compver.name matches 'a*'"), private to src/dbi. It runs
 * no SQL: it checks the text against a closed grammar and writes an equivalent tail in
 * which every literal is a "?" with its value kept aside, so that no text of the caller
 * ever reaches a statement.
 *
 * Grammar (words case-insensitive, blanks between tokens free):
 *   tail      := table { "," table } [ "where" cond ]
 *   table     := NAME [ [ "as" ] ALIAS ]          NAME one of the schema's tables
 *   cond      := conj { "or" conj }
 *   conj      := neg { "and" neg }
 *   neg       := "not" neg | "(" cond ")" | pred
 *   pred      := operand COMPARE operand          at least one side a column
 *              | column [ "not" ] "matches" operand
 *              | column [ "not" ] "in" "(" literal { "," literal } ")"
 *              | column "is" [ "not" ] "null"
 *   operand   := column | literal
 *   column    := [ QUALIFIER "." ] COLUMN         the qualifier a listed alias, or a table
 *                                                 listed without one; an unqualified column
 *                                                 must belong to exactly one listed table
 *   literal   := integer | decimal | 'text' | "text"   (a doubled quote stands for itself;
 *                                                 a minus sign directly before a number)
 *   COMPARE   := = == != <> < > <= >=
 * compver must be listed once without an alias (the selected columns name it). The
 * attribute values a condition reads are listed (Tail::reads), so that the caller can
 * hold the answer to the attribute access rule. Limits:
 * DBQG_MAX_TEXT bytes, nesting DBQG_MAX_DEPTH, DBQG_MAX_LITERALS values. Anything else
 * (a quote left open, ";", a comment, an unknown word, table or column, text after the
 * end) is refused with the reason and the byte offset where reading stopped.
 */
#ifndef QVD_DBI_DBQG_H
#define QVD_DBI_DBQG_H

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

namespace dbqg {

constexpr size_t DBQG_MAX_TEXT = 16384;
constexpr int DBQG_MAX_DEPTH = 32;
constexpr size_t DBQG_MAX_LITERALS = 1000;

/* One literal of the condition: an integer bound as one (is_int), else a text. */
struct Literal {
    bool is_int = false;
    int number = 0;
    std::string text;
};

/* An attribute value the condition reads: a value column (strval, intval, floatval) of
 * an attrib row listed as qualifier (field -1), or the acceleration column acc_key_<field>
 * of a compver row listed as qualifier. */
struct ValueRead {
    std::string qualifier; /* the alias, or the table name when listed without one */
    int field = -1;
};

struct Tail {
    std::string text;              /* the tail to put after " from ", with "?" marks */
    std::vector<Literal> literals; /* the values of the "?" marks, in order */
    std::vector<ValueRead> reads;  /* each attribute value read, once, in the order met */
    std::string column;            /* parse_select: the selected column as rebuilt */
    std::string from;              /* parse_select: the rebuilt text behind " from " */
    std::string error;             /* why the text was refused */
    size_t at = 0;                 /* the byte offset where reading stopped */
};

/* Reads text; true with out.text and out.literals, false with out.error and out.at. */
bool parse_tail(std::string_view text, Tail &out);
/* Reads a sub-query "select [unique|distinct] column from tail" of one id column (ids of
 * component versions, binding sites, attribute rows); the tail need not list compver.
 * out.text is the whole rebuilt select. */
bool parse_select(std::string_view text, Tail &out);

} // namespace dbqg

#endif
