#define QVD_SRC "src/dbi/dbpat"
/*
 * dbpat.cpp - MATCHES patterns in the Oracle server's LIKE and REGEXP_LIKE forms (rules
 * in dbpat.h). The pattern is read once into elements (any text, one character, one
 * byte, one class as a set of bytes), and each form is written from the elements, so the
 * two forms can never read a pattern differently.
 */
#include "dbi/dbpat.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <bitset>

namespace dbpat {

namespace {

enum class Kind { ANY_TEXT, ONE, BYTE, CLASS };

struct Element {
    Kind kind = Kind::BYTE;
    unsigned char byte = 0;
    bool negated = false;      /* CLASS: "[^...]" */
    std::bitset<256> members;  /* CLASS: the bytes listed, before any negation */
};

/* A class at p[i] == '[': true with the element and i past its "]", false when no "]"
 * closes it. */
bool read_class(std::string_view p, size_t &i, Element &out)
{
    size_t j = i + 1;
    Element e{Kind::CLASS, 0, false, {}};
    e.negated = j < p.size() && p[j] == '^';
    if (e.negated)
        j++;
    bool first = true;
    while (j < p.size() && (p[j] != ']' || first)) {
        first = false;
        unsigned lo = static_cast<unsigned char>(p[j]);
        if (p[j] == '\\' && j + 1 < p.size())
            lo = static_cast<unsigned char>(p[++j]);
        unsigned hi = lo;
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            hi = static_cast<unsigned char>(p[j + 2]);
            j += 2;
        }
        for (unsigned c = lo; c <= hi; c++) /* a reversed range lists nothing */
            e.members.set(c);
        j++;
    }
    if (j >= p.size())
        return false;
    out = e;
    i = j + 1;
    return true;
}

std::vector<Element> read(std::string_view p)
{
    std::vector<Element> out;
    size_t i = 0;
    while (i < p.size()) {
        Element e;
        if (p[i] == '*') {
            e.kind = Kind::ANY_TEXT;
            i++;
        } else if (p[i] == '?') {
            e.kind = Kind::ONE;
            i++;
        } else if (p[i] == '\\' && i + 1 < p.size()) {
            e.byte = static_cast<unsigned char>(p[i + 1]);
            i += 2;
        } else if (p[i] == '[' && read_class(p, i, e)) {
            /* i is past the class */
        } else {
            e.byte = static_cast<unsigned char>(p[i]);
            i++;
        }
        out.push_back(e);
    }
    return out;
}

std::string like_form(const std::vector<Element> &elements)
{
    std::string out;
    for (const Element &e : elements) {
        if (e.kind == Kind::ANY_TEXT) {
            out += '%';
        } else if (e.kind == Kind::ONE) {
            out += '_';
        } else {
            if (e.byte == '%' || e.byte == '_' || e.byte == '\\')
                out += '\\';
            out += static_cast<char>(e.byte);
        }
    }
    return out;
}

/* The members of a bracket expression: "]" first, the rest in byte order with runs of
 * three or more as ranges, then "^", then "-". No text holds byte 0. */
std::string bracket_members(std::bitset<256> m)
{
    bool close = m[']'], caret = m['^'], dash = m['-'];
    m.reset(']');
    m.reset('^');
    m.reset('-');
    m.reset(0);
    std::string out = close ? "]" : "";
    for (unsigned c = 1; c < 256;) {
        if (!m[c]) {
            c++;
            continue;
        }
        unsigned end = c;
        while (end + 1 < 256 && m[end + 1])
            end++;
        if (end - c >= 2) {
            out += static_cast<char>(c);
            out += '-';
            out += static_cast<char>(end);
        } else {
            for (unsigned k = c; k <= end; k++)
                out += static_cast<char>(k);
        }
        c = end + 1;
    }
    if (caret)
        out += '^';
    if (dash)
        out += '-';
    return out;
}

/* One class in the REGEXP form; false when it can match no character. */
bool class_form(const Element &e, std::string &out)
{
    std::bitset<256> m = e.members;
    m.reset(0);
    if (m.none()) {
        if (!e.negated)
            return false;
        out += '.'; /* nothing excluded: any character */
        return true;
    }
    std::string members = bracket_members(m);
    if (e.negated) {
        out += "[^" + members + "]";
    } else if (members == "^") {
        out += "\\^"; /* "[^]" would read as a negation */
    } else if (members == "^-") {
        out += "[-^]";
    } else {
        out += "[" + members + "]";
    }
    return true;
}

constexpr const char *REGEXP_OPERATORS = ".[]()*+?{}|^$\\";

bool regexp_form(const std::vector<Element> &elements, std::string &out)
{
    out = "^";
    for (const Element &e : elements) {
        switch (e.kind) {
        case Kind::ANY_TEXT:
            out += ".*";
            break;
        case Kind::ONE:
            out += '.';
            break;
        case Kind::BYTE:
            if (e.byte != 0 && strchr(REGEXP_OPERATORS, e.byte) != nullptr)
                out += '\\';
            out += static_cast<char>(e.byte);
            break;
        case Kind::CLASS:
            if (!class_form(e, out))
                return false;
            break;
        }
    }
    out += '$';
    return true;
}

bool word_start(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; }
/* Words of a statement text; a qualified column ("compver.name") is one word. */
bool word_char(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' || c == '.';
}

enum class Tok { WORD, MARK, BLANK, OTHER };

struct Token {
    Tok kind;
    std::string_view text;
};

/* The text in words, marks, blanks and the rest; a quoted text is one OTHER token. */
std::vector<Token> tokens(std::string_view s)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t b = i;
        Tok kind = Tok::OTHER;
        if (s[i] == '\'') {
            i = s.find('\'', i + 1);
            i = i == std::string_view::npos ? s.size() : i + 1;
        } else if (s[i] == '?') {
            kind = Tok::MARK;
            i++;
        } else if (isspace(static_cast<unsigned char>(s[i]))) {
            kind = Tok::BLANK;
            while (i < s.size() && isspace(static_cast<unsigned char>(s[i])))
                i++;
        } else if (word_start(s[i])) {
            kind = Tok::WORD;
            while (i < s.size() && word_char(s[i]))
                i++;
        } else if (isdigit(static_cast<unsigned char>(s[i]))) {
            /* a number with what follows it is one token, so "1e5" holds no word */
            while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.'))
                i++;
        } else {
            i++;
        }
        out.push_back({kind, s.substr(b, i - b)});
    }
    return out;
}

bool is_word(const Token &t, const char *w)
{
    return t.kind == Tok::WORD && t.text.size() == strlen(w) && strncasecmp(t.text.data(), w, t.text.size()) == 0;
}

} // namespace

bool has_class(std::string_view pattern)
{
    for (const Element &e : read(pattern))
        if (e.kind == Kind::CLASS)
            return true;
    return false;
}

Oracle to_oracle(std::string_view pattern)
{
    std::vector<Element> elements = read(pattern);
    Oracle out;
    bool classes = false;
    for (const Element &e : elements)
        classes = classes || e.kind == Kind::CLASS;
    if (!classes) {
        out.text = like_form(elements);
        return out;
    }
    out.form = Form::REGEXP;
    if (!regexp_form(elements, out.text)) {
        out.form = Form::NONE;
        out.text.clear();
    }
    return out;
}

std::string compare(std::string_view column, bool negated, Form form, int mark)
{
    std::string v = ":v" + std::to_string(mark);
    std::string c(column);
    /* false, or unknown for a NULL column as every comparison is, also under "not" */
    if (form == Form::NONE)
        return std::string(negated ? "not " : "") + "( " + c + " <> " + c + " and " + v + " is null )";
    if (form == Form::REGEXP)
        return std::string(negated ? "not " : "") + "regexp_like ( " + c + " , " + v + " , " + DBPAT_REGEXP_FLAGS +
               " )";
    return c + (negated ? " not like " : " like ") + v + " escape " + DBPAT_LIKE_ESCAPE;
}

std::string oracle_text(std::string_view text, std::vector<Mark> &marks)
{
    std::vector<Token> t = tokens(text);
    std::vector<std::string> out; /* one piece per token (empty where one was taken up) */
    size_t mark = 0;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i].kind == Tok::MARK) {
            out.push_back(":v" + std::to_string(++mark));
            continue;
        }
        size_t q = i + 1;
        while (q < t.size() && t[q].kind == Tok::BLANK)
            q++;
        /* "COLUMN [not] matches ?": the column is the word before, past blanks and "not" */
        if (is_word(t[i], "matches") && q < t.size() && t[q].kind == Tok::MARK && mark < marks.size()) {
            size_t k = out.size();
            auto back = [&] {
                while (k > 0 && t[k - 1].kind == Tok::BLANK)
                    k--;
            };
            back();
            bool negated = k > 0 && is_word(t[k - 1], "not");
            if (negated) {
                k--;
                back();
            }
            if (k > 0 && t[k - 1].kind == Tok::WORD && !is_word(t[k - 1], "where") && !is_word(t[k - 1], "and") &&
                !is_word(t[k - 1], "or")) {
                Mark &m = marks[mark];
                Oracle o = to_oracle(m.is_int ? std::to_string(m.number) : m.text);
                m.is_int = false;
                m.text = o.text;
                m.null = o.form == Form::NONE;
                /* the tokens from the column to the mark become one piece, and empty ones */
                out.resize(k - 1);
                out.push_back(compare(t[k - 1].text, negated, o.form, static_cast<int>(++mark)));
                out.resize(q + 1);
                i = q;
                continue;
            }
        }
        out.emplace_back(t[i].text);
    }
    std::string s;
    for (const std::string &piece : out)
        s += piece;
    return s;
}

} // namespace dbpat
