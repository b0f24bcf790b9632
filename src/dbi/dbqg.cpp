// Checks a query tail or a one-column select against the schema and turns it into a statement text
// plus the values for its question marks. parse_tail and parse_select reset the Tail and start a
// Reader, which holds one token of lookahead in tok_: a grammar method starts on the first token
// of its part and, on success, ends on the token after it. Along the way emit builds the text,
// resolve checks columns against the tables already listed, and literal collects values in the
// order of their marks. The first failure ends the reading, and what was built is cleared.
#define QVD_SRC "src/dbi/dbqg"
/*
 * dbqg.cpp - the reader of query tails written by DIzidu code (grammar in dbqg.h). It is
 * a tokenizer and a recursive-descent reader over the schema's tables (dbq_schema.def);
 * the output is rebuilt from the tokens, never copied from the input, so only names of
 * the schema, the grammar's words and "?" marks can appear in it.
 */
#include "dbi/dbqg.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace dbqg {

namespace {

struct TableDef {
    const char *name;
    const char *columns; /* blank-separated */
};

// Each DBQ_TABLE line of the schema file becomes one entry here. The reader knows tables and
// columns only from this list, apart from the acc_key columns that has_column adds.
constexpr TableDef TABLES[] = {
#define DBQ_TABLE(table, columns) {#table, columns},
#include "dbi/dbq_schema.def"
#undef DBQ_TABLE
};

constexpr int ACC_KEY_COLUMNS = 100; /* acc_key_0 to acc_key_99 of compver */

// The match is exact and names arrive lower-cased from next(), so the schema must spell its tables
// in lower case.
const TableDef *find_table(std::string_view name)
{
    for (const TableDef &t : TABLES)
        if (name == t.name)
            return &t;
    return nullptr;
}

// Compares whole words, so a mere prefix of a column does not match: "id name" is cut into
// positions 0 to 2 and 3 to 7.
bool has_column(const TableDef *t, std::string_view column)
{
    std::string_view all(t->columns);
    size_t i = 0;
    while (i < all.size()) {
        size_t end = all.find(' ', i);
        if (end == std::string_view::npos)
            end = all.size();
        if (all.substr(i, end - i) == column)
            return true;
        i = end + 1;
    }
    // The prefix has 8 characters, so sizes 9 and 10 leave one or two digits: acc_key_0 and
    // acc_key_42 pass, acc_key_ and acc_key_123 do not.
    if (strcmp(t->name, "compver") == 0 && column.substr(0, 8) == "acc_key_" && column.size() > 8 &&
        column.size() <= 10) {
        int n = 0;
        for (char c : column.substr(8)) {
            if (!isdigit(static_cast<unsigned char>(c)))
                return false;
            n = n * 10 + (c - '0');
        }
        /* No leading zeros: acc_key_07 is no column. */
        return n < ACC_KEY_COLUMNS && (column.size() == 9 || column[8] != '0');
    }
    return false;
}

constexpr const char *KEYWORDS[] = {"where", "and", "or", "not", "matches", "in", "is", "null", "as"};

/* Words of the server's statements that end a table reference there: no alias may be
 * one of them, or the statement would read differently from the tail written here. */
constexpr const char *SQL_WORDS[] = {
    "all",    "asc",   "between", "by",     "desc",   "distinct", "escape", "exists", "first", "for",
    "from",   "group", "having",  "into",   "like",   "on",       "only",   "order",  "outer", "read",
    "select", "set",   "union",   "unique", "update", "values",   "with",   "delete", "insert", "join",
    "left",   "right", "inner",   "cross",  "natural", "using",   "limit",  "offset", "case",  "when",
    "then",   "else",  "end",     "except", "intersect", "table", "drop",   "create"};

bool is_keyword(std::string_view word)
{
    for (const char *k : KEYWORDS)
        if (word == k)
            return true;
    return false;
}

// Includes the keywords. It guards aliases and the first name of a select; column references in a
// condition refuse only the keywords.
bool is_sql_word(std::string_view word)
{
    for (const char *k : SQL_WORDS)
        if (word == k)
            return true;
    return is_keyword(word);
}

enum class Tok { END, NAME, NUMBER, STRING, COMPARE, LPAREN, RPAREN, COMMA, DOT };

struct Token {
    Tok kind = Tok::END;
    std::string text; /* NAME lower-cased; STRING its value; NUMBER as written; COMPARE the operator */
    size_t at = 0;
};

// Good for one text: position, tables and depth are never reset. in_ only views the caller's text,
// which must outlive the reader.
class Reader {
  public:
    Reader(std::string_view text, Tail &out) : in_(text), out_(out) {}
    bool run();
    bool run_select();

  private:
    struct Entry {
        const TableDef *table;
        std::string alias; /* empty: none */
    };

    std::string_view in_;
    Tail &out_;
    size_t pos_ = 0;
    Token tok_;
    std::vector<Entry> tables_;
    int depth_ = 0;
    bool failed_ = false;
    bool need_compver_ = true; /* a tail must list compver; a sub-query need not */

    // Returns false so that callers can leave with it in one statement. The first reason and place
    // are kept, and a later failure does not replace them.
    bool fail(const char *why, size_t at)
    {
        if (!failed_) {
            failed_ = true;
            out_.error = why;
            out_.at = at;
        }
        return false;
    }
    bool next();
    // The kind is tested too, so a quoted 'and' is a value and never the keyword.
    bool word(const char *w) const { return tok_.kind == Tok::NAME && tok_.text == w; }
    // Puts one blank before each piece but the first. Commas are appended to out_.text directly,
    // which gives "compver, bind b" without a blank before the comma.
    void emit(std::string_view s)
    {
        if (!out_.text.empty())
            out_.text += ' ';
        out_.text += s;
    }
    bool tables();
    bool cond();
    bool conj();
    bool neg();
    bool pred();
    bool column(bool *is_column);
    bool literal();
    bool resolve(const std::string &qualifier, const std::string &name, size_t at);
    void note_read(const Entry &e, const std::string &column);
};

// Reaching the end of the text is a success with kind END; false means that fail() was called.
bool Reader::next()
{
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
        pos_++;
    tok_ = Token{};
    tok_.at = pos_;
    if (pos_ >= in_.size())
        return true;
    unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (isalpha(c) || c == '_') {
        size_t start = pos_;
        while (pos_ < in_.size() &&
               (isalnum(static_cast<unsigned char>(in_[pos_])) || in_[pos_] == '_'))
            pos_++;
        if (pos_ - start > 128)
            return fail("name too long", start);
        tok_.kind = Tok::NAME;
        for (size_t i = start; i < pos_; i++)
            tok_.text += static_cast<char>(tolower(static_cast<unsigned char>(in_[i])));
        return true;
    }
    // A minus counts only directly before a digit. There is no arithmetic in the grammar: release
    // -1 reads as a column and a number, which pred() refuses, and two dashes reach the error at
    // the end.
    bool minus = c == '-' && pos_ + 1 < in_.size() && isdigit(static_cast<unsigned char>(in_[pos_ + 1]));
    if (isdigit(c) || minus) {
        size_t start = pos_;
        if (minus)
            pos_++;
        while (pos_ < in_.size() && isdigit(static_cast<unsigned char>(in_[pos_])))
            pos_++;
        if (pos_ < in_.size() && in_[pos_] == '.') {
            pos_++;
            while (pos_ < in_.size() && isdigit(static_cast<unsigned char>(in_[pos_])))
                pos_++;
        }
        // Refuses 12ab, and 1e5 as well, instead of splitting them into a number and a name.
        if (pos_ < in_.size() && (isalpha(static_cast<unsigned char>(in_[pos_])) || in_[pos_] == '_'))
            return fail("a number runs into a name", start);
        if (pos_ - start > 40)
            return fail("number too long", start);
        tok_.kind = Tok::NUMBER;
        tok_.text.assign(in_.substr(start, pos_ - start));
        return true;
    }
    if (c == '\'' || c == '"') {
        size_t start = pos_++;
        // Only the quote that opened the text closes it; doubled, it stands for itself, so 'it''s'
        // gives it's. The other kind of quote is an ordinary character.
        for (;;) {
            if (pos_ >= in_.size())
                return fail("a quoted text is not closed", start);
            if (in_[pos_] == static_cast<char>(c)) {
                if (pos_ + 1 < in_.size() && in_[pos_ + 1] == static_cast<char>(c)) {
                    tok_.text += static_cast<char>(c);
                    pos_ += 2;
                    continue;
                }
                pos_++;
                break;
            }
            if (in_[pos_] == '\0')
                return fail("a NUL byte in a quoted text", pos_);
            tok_.text += in_[pos_++];
        }
        tok_.kind = Tok::STRING;
        return true;
    }
    auto two = [&](const char *op) { return in_.substr(pos_, 2) == op; };
    // Pairs are tried before single characters, or <= would be read as < followed by =. An
    // exclamation mark is accepted only in !=.
    for (const char *op : {"<=", ">=", "<>", "!=", "=="}) {
        if (two(op)) {
            tok_.kind = Tok::COMPARE;
            tok_.text = strcmp(op, "==") == 0 ? "=" : op;
            pos_ += 2;
            return true;
        }
    }
    pos_++;
    switch (c) {
    case '=':
    case '<':
    case '>':
        tok_.kind = Tok::COMPARE;
        tok_.text = static_cast<char>(c);
        return true;
    case '(': tok_.kind = Tok::LPAREN; return true;
    case ')': tok_.kind = Tok::RPAREN; return true;
    case ',': tok_.kind = Tok::COMMA; return true;
    case '.': tok_.kind = Tok::DOT; return true;
    case ';': return fail("a second statement", tok_.at);
    case '-':
    case '{':
    case '/':
    case '#': return fail("a comment or an operator outside the grammar", tok_.at);
    default: return fail("a character outside the grammar", tok_.at);
    }
}

bool Reader::run()
{
    if (in_.size() > DBQG_MAX_TEXT)
        return fail("text too long", DBQG_MAX_TEXT);
    if (!next() || !tables())
        return false;
    if (word("where")) {
        emit("where");
        if (!next() || !cond())
            return false;
    }
    // A closing parenthesis without an opening one, or an order by after the condition, ends up
    // here.
    if (tok_.kind != Tok::END)
        return fail("text after the end of the condition", tok_.at);
    return true;
}

/* The columns a sub-query may select: ids of component versions, binding sites and
 * attribute rows, so that the outer statement compares ids with ids. */
constexpr const char *ID_COLUMNS[] = {"id",          "has_cvtype", "has_model", "has_super_type", "is_bsite_of",
                                      "has_bstype",  "has_asm",    "has_parent", "has_child",     "has_bound_bs",
                                      "from_cv",     "to_cv",      "is_attr_of", "has_attype",    "release"};

// The column stands before the tables that define it, so its name is only kept at first and
// resolved once tables() has filled tables_. The rest is read like a tail.
bool Reader::run_select()
{
    if (in_.size() > DBQG_MAX_TEXT)
        return fail("text too long", DBQG_MAX_TEXT);
    if (!next())
        return false;
    if (!word("select"))
        return fail("select expected", tok_.at);
    if (!next())
        return false;
    bool unique = word("unique") || word("distinct");
    if (unique && !next())
        return false;
    if (tok_.kind != Tok::NAME || is_sql_word(tok_.text))
        return fail("a column expected", tok_.at);
    std::string qualifier, name = tok_.text;
    size_t at = tok_.at;
    if (!next())
        return false;
    if (tok_.kind == Tok::DOT) {
        if (!next())
            return false;
        if (tok_.kind != Tok::NAME || is_keyword(tok_.text))
            return fail("a column expected after the dot", tok_.at);
        qualifier = name;
        name = tok_.text;
        at = tok_.at;
        if (!next())
            return false;
    }
    bool id_column = false;
    for (const char *c : ID_COLUMNS)
        id_column = id_column || name == c;
    if (!id_column)
        return fail("not an id column", at);
    if (!word("from"))
        return fail("from expected", tok_.at);
    need_compver_ = false;
    if (!next() || !tables())
        return false;
    /* The column is resolved against the tables just read; its text goes in front. */
    std::string listed;
    // resolve() appends to out_.text, so the table list is set aside to catch the column alone and
    // then put back. For select b.has_child from bind b, "bind b" waits while the text becomes
    // "b.has_child".
    std::swap(listed, out_.text);
    if (!resolve(qualifier, name, at))
        return false;
    std::string column = out_.text;
    out_.text = listed;
    if (word("where")) {
        emit("where");
        if (!next() || !cond())
            return false;
    }
    if (tok_.kind != Tok::END)
        return fail("text after the end of the condition", tok_.at);
    // from takes the tables together with the condition. With where b.has_asm = 7 in the example
    // above, it is "bind b where b.has_asm = ?" and 7 is in literals. A distinct is written as
    // unique.
    out_.column = column;
    out_.from = out_.text;
    out_.text = "select " + std::string(unique ? "unique " : "") + column + " from " + out_.from;
    return true;
}

bool Reader::tables()
{
    bool compver = false;
    for (;;) {
        if (tok_.kind != Tok::NAME)
            return fail("a table name expected", tok_.at);
        const TableDef *t = find_table(tok_.text);
        if (t == nullptr)
            return fail("not a table of the project database", tok_.at);
        size_t at = tok_.at;
        Entry e{t, {}};
        if (!next())
            return false;
        bool as = word("as");
        if (as) {
            if (!next())
                return false;
            if (tok_.kind != Tok::NAME || word("where"))
                return fail("an alias expected", tok_.at);
        }
        // After a table, a name other than where is taken as its alias, with or without as, and
        // the as is not written out. Words such as order are therefore refused here and do not end
        // the list.
        if (tok_.kind == Tok::NAME && (as || !word("where"))) {
            if (is_sql_word(tok_.text) || find_table(tok_.text) != nullptr)
                return fail("an alias may not be a word of the grammar or a table name", tok_.at);
            e.alias = tok_.text;
            if (!next())
                return false;
        }
        // bind a, bind b is allowed, but two entries may not answer to the same name, because
        // resolve() stops at the first match for a qualifier.
        for (const Entry &o : tables_) {
            const std::string &mine = e.alias.empty() ? std::string(t->name) : e.alias;
            const std::string &theirs = o.alias.empty() ? std::string(o.table->name) : o.alias;
            if (mine == theirs)
                return fail("a table or alias listed twice", at);
        }
        // An alias hides the table's name, while the select list of the generic query names
        // compver.id and its other columns that way, so an aliased compver does not count.
        if (strcmp(t->name, "compver") == 0 && e.alias.empty())
            compver = true;
        if (tables_.size() >= 16)
            return fail("too many tables", at);
        if (!out_.text.empty())
            out_.text += ',';
        emit(t->name);
        if (!e.alias.empty())
            emit(e.alias);
        tables_.push_back(e);
        if (tok_.kind != Tok::COMMA)
            break;
        if (!next())
            return false;
    }
    if (!compver && need_compver_)
        return fail("compver must be listed without an alias", 0);
    return true;
}

// or binds weakest: cond() joins conj() parts, and those join neg() parts with and. Words and
// parentheses are emitted in the order read, so a = 1 or b = 2 and c = 3 keeps its grouping.
bool Reader::cond()
{
    if (!conj())
        return false;
    while (word("or")) {
        emit("or");
        if (!next() || !conj())
            return false;
    }
    return true;
}

bool Reader::conj()
{
    if (!neg())
        return false;
    while (word("and")) {
        emit("and");
        if (!next() || !neg())
            return false;
    }
    return true;
}

// Nesting by not or by parenthesis comes back through here, so this count bounds the recursion.
// ((id = 1)) needs a depth of 3, while a long chain of and adds nothing because the count drops
// after each part.
bool Reader::neg()
{
    if (++depth_ > DBQG_MAX_DEPTH)
        return fail("nested too deeply", tok_.at);
    bool ok;
    if (word("not")) {
        emit("not");
        ok = next() && neg();
    } else if (tok_.kind == Tok::LPAREN) {
        emit("(");
        ok = next() && cond();
        if (ok && tok_.kind != Tok::RPAREN)
            ok = fail("a closing parenthesis expected", tok_.at);
        if (ok) {
            emit(")");
            ok = next();
        }
    } else {
        ok = pred();
    }
    depth_--;
    return ok;
}

// A table with an alias answers only to the alias. A name without a qualifier is tried against
// every listed table and refused if two of them have it, since it would be ambiguous in the
// statement too.
bool Reader::resolve(const std::string &qualifier, const std::string &name, size_t at)
{
    const Entry *found = nullptr;
    for (const Entry &e : tables_) {
        if (!qualifier.empty()) {
            bool named = e.alias.empty() ? qualifier == e.table->name : qualifier == e.alias;
            if (!named)
                continue;
            if (!has_column(e.table, name))
                return fail("not a column of that table", at);
            found = &e;
            break;
        }
        if (has_column(e.table, name)) {
            if (found != nullptr)
                return fail("a column of more than one listed table", at);
            found = &e;
        }
    }
    if (found == nullptr)
        return fail(qualifier.empty() ? "a column of no listed table" : "not a listed table or alias", at);
    note_read(*found, name);
    emit(qualifier.empty() ? name : qualifier + "." + name);
    return true;
}

/* Columns that hold an attribute's value: those of an attrib row, and the acceleration
 * columns of compver, which mirror the values of acceleration-key attributes. */
void Reader::note_read(const Entry &e, const std::string &column)
{
    ValueRead r;
    r.qualifier = e.alias.empty() ? std::string(e.table->name) : e.alias;
    if (strcmp(e.table->name, "attrib") == 0) {
        if (column != "strval" && column != "intval" && column != "floatval")
            return;
    } else if (strcmp(e.table->name, "compver") == 0 && column.compare(0, 8, "acc_key_") == 0) {
        // Skips the 8 characters of the prefix: acc_key_42 gives field 42. has_column() has
        // already checked the digits.
        r.field = atoi(column.c_str() + 8);
    } else {
        return;
    }
    // Reading strval and intval through one qualifier adds a single entry; two aliases of attrib
    // add two.
    for (const ValueRead &o : out_.reads)
        if (o.qualifier == r.qualifier && o.field == r.field)
            return;
    out_.reads.push_back(std::move(r));
}

/* A column reference at the token, or (is_column false) nothing consumed. */
bool Reader::column(bool *is_column)
{
    *is_column = false;
    if (tok_.kind != Tok::NAME)
        return true;
    if (is_keyword(tok_.text))
        return fail("a column expected", tok_.at);
    *is_column = true;
    // Whether this name is a column or a qualifier shows only at the token after it, so it is
    // saved before next() replaces tok_.
    std::string first = tok_.text;
    size_t at = tok_.at;
    if (!next())
        return false;
    if (tok_.kind != Tok::DOT)
        return resolve("", first, at);
    if (!next())
        return false;
    if (tok_.kind != Tok::NAME || is_keyword(tok_.text))
        return fail("a column expected after the dot", tok_.at);
    std::string second = tok_.text;
    size_t second_at = tok_.at;
    if (!next())
        return false;
    return resolve(first, second, second_at);
}

// The value itself never enters the text. Each one leaves a single question mark, so the first
// mark belongs to literals[0], the second to literals[1], and the binding order must not be
// changed.
bool Reader::literal()
{
    Literal lit;
    if (tok_.kind == Tok::STRING) {
        lit.text = tok_.text;
    } else if (tok_.kind == Tok::NUMBER) {
        lit.text = tok_.text;
        if (tok_.text.find('.') == std::string::npos) {
            // strtoll reports overflow through errno without ever clearing it, and the 40
            // characters allowed can exceed a long long. -2147483647 becomes an integer;
            // -2147483648 and 2147483648 stay text.
            errno = 0;
            long long v = strtoll(tok_.text.c_str(), nullptr, 10);
            /* INT_MIN is the server's NULL integer: it travels as text like any number
             * outside the integer range. */
            if (errno == 0 && v > INT_MIN && v <= INT_MAX) {
                lit.is_int = true;
                lit.number = static_cast<int>(v);
            }
        }
    } else {
        return fail("a value expected", tok_.at);
    }
    if (out_.literals.size() >= DBQG_MAX_LITERALS)
        return fail("too many values", tok_.at);
    out_.literals.push_back(std::move(lit));
    emit("?");
    return next();
}

// A column may be followed by is, in, matches or an operator. A value on the left allows only an
// operator with a column on its right, as in 5 = release.
bool Reader::pred()
{
    bool left_column = false;
    size_t at = tok_.at;
    if (!column(&left_column))
        return false;
    if (!left_column && !literal())
        return false;
    if (left_column && word("is")) {
        emit("is");
        if (!next())
            return false;
        if (word("not")) {
            emit("not");
            if (!next())
                return false;
        }
        if (!word("null"))
            return fail("null expected", tok_.at);
        emit("null");
        return next();
    }
    // This is the not inside name not in ('a'); a not before the whole predicate is read by neg().
    // It is written out together with the word it negates.
    bool negated = false;
    if (left_column && word("not")) {
        negated = true;
        if (!next())
            return false;
        if (!word("matches") && !word("in"))
            return fail("matches or in expected after not", tok_.at);
    }
    if (left_column && word("in")) {
        emit(negated ? "not in" : "in");
        if (!next())
            return false;
        if (tok_.kind != Tok::LPAREN)
            return fail("an opening parenthesis expected", tok_.at);
        emit("(");
        if (!next())
            return false;
        // A value is read before the comma test, so an empty list, a trailing comma and a nested
        // select are all refused. in (3, 4) comes out as in ( ?, ? ).
        for (;;) {
            if (!literal())
                return false;
            if (tok_.kind != Tok::COMMA)
                break;
            out_.text += ',';
            if (!next())
                return false;
        }
        if (tok_.kind != Tok::RPAREN)
            return fail("a closing parenthesis expected", tok_.at);
        emit(")");
        return next();
    }
    if (left_column && word("matches")) {
        emit(negated ? "not matches" : "matches");
        if (!next())
            return false;
        bool right_column = false;
        if (!column(&right_column))
            return false;
        return right_column || literal();
    }
    if (tok_.kind != Tok::COMPARE)
        return fail(left_column ? "a comparison expected" : "a value must be compared with a column", tok_.at);
    emit(tok_.text);
    if (!next())
        return false;
    bool right_column = false;
    if (!column(&right_column))
        return false;
    // Two values, as in 1 = 1, are refused, and the error points at the left one.
    if (!right_column) {
        if (!left_column)
            return fail("a value must be compared with a column", at);
        return literal();
    }
    return true;
}

} // namespace

// On failure the text, values and reads are emptied while error and at stay, so the caller can
// report the reason but holds no half-built statement.
bool parse_select(std::string_view text, Tail &out)
{
    out = Tail{};
    Reader reader(text, out);
    if (reader.run_select())
        return true;
    out.text.clear();
    out.literals.clear();
    out.reads.clear();
    out.column.clear();
    out.from.clear();
    return false;
}

// column and from need no clearing here, because run() does not set them.
bool parse_tail(std::string_view text, Tail &out)
{
    out = Tail{};
    Reader reader(text, out);
    if (reader.run())
        return true;
    out.text.clear();
    out.literals.clear();
    out.reads.clear();
    return false;
}

} // namespace dbqg
