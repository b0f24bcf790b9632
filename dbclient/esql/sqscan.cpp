// Walks SQL text to mask the strings of encryption clauses, to tell whether a routine definition
// is complete, and to find a position or word in a definition. Masking takes its words from one
// token reader; the other two build on the exported blank, quote, comment and compare helpers,
// which also call one another. Steps over text follow the character lengths of the client locale
// where a byte of a multibyte character could pass for a quote or blank. The results are pointers
// into the caller's text, and nothing is kept between calls. Texts must end in NUL, since most
// loops stop there.
#define QVD_SRC "dbclient/esql/sqscan"
/* Scanners over SQL statement text (sqscan.h). */
#include "esql/sqscan.h"

#include "base/glsenv.h"
#include "base/gstr.h"
#include "gls/glctype.h"

#include <stddef.h>
#include <string.h>

#include <string>

namespace {

GlLocale *client_locale()
{
    // Null without an environment; charlen then takes every byte as one character.
    GlsEnv *env = CheckGlsEnv();
    return env != nullptr ? env->client_locale : nullptr;
}

/* Bytes of the character at p (1 at the NUL, for single-byte locales and for a sequence
 * the locale does not know). */
int charlen(GlLocale *loc, const char *p)
{
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80 || loc == nullptr || loc->single_byte)
        return 1;
    // strnlen keeps the locale from being offered bytes past the NUL. The result is never below 1,
    // so loops that step by it always advance, but it is also 1 at the NUL: callers test for the
    // end before stepping.
    int32_t n = gl_full_mblen(loc, reinterpret_cast<const unsigned char *>(p), static_cast<int32_t>(strnlen(p, 8)));
    return n > 0 ? n : 1;
}

bool zq(unsigned char c, int bits)
{
    // The table is read one slot up, character 0 at slot 1. Callers cast to unsigned char first,
    // as a negative char would index ahead of the table.
    return (_zqctype[c + 1] & bits) != 0;
}

bool is_space(char c)
{
    return zq(static_cast<unsigned char>(c), ZQ_SPACE);
}

bool is_letter(char c)
{
    return zq(static_cast<unsigned char>(c), ZQ_UPPER | ZQ_LOWER);
}

bool is_digit(char c)
{
    return zq(static_cast<unsigned char>(c), ZQ_DIGIT);
}

bool is_word_char(char c)
{
    // Bytes from 0x80 up count as word characters, which keeps identifiers with multibyte letters
    // in one piece.
    return is_letter(c) || is_digit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

char lower(char c)
{
    return static_cast<char>(_zq2lowmap[static_cast<unsigned char>(c)]);
}

bool equals_ci(const char *b, const char *e, const char *word)
{
    // Only the text side is lowered, so word must be given in lower case. The lengths must agree:
    // "sets" is not "set".
    size_t n = strlen(word);
    if (static_cast<size_t>(e - b) != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (lower(b[i]) != word[i])
            return false;
    return true;
}

/* ---- the token reader of the masking ------------------------------------------------- */

struct Token {
    // A half-open range b to e in the scanned text, which it does not own. An empty range is the
    // reader's signal that the text has ended.
    const char *b = nullptr;
    const char *e = nullptr;
    bool empty() const { return b == e; }
    bool is_string() const { return !empty() && (*b == '\'' || *b == '"'); }
    bool is(const char *w) const { return equals_ci(b, e, w); }
};

/* The end of the string at p (just after its closing quote), or null when unclosed. */
const char *string_end(const char *p)
{
    // skipquote stops on the closing quote itself, or on the NUL when there is none.
    const char *q = skipquote(p);
    return *q == '\0' ? nullptr : q + 1;
}

Token next_token(GlLocale *loc, const char *&p)
{
    Token t;
    for (;;) {
        while (*p != '\0' && is_space(*p))
            p++;
        t.b = t.e = p;
        if (*p == '\0')
            return t;
        if (p[0] == '-' && p[1] == '-') {
            const char *nl = strchr(p, '\n');
            if (nl == nullptr) {
                t.b = t.e = p = p + strlen(p);
                return t;
            }
            // A comment opening with + is handed out as a token of its own instead of being
            // skipped; the same holds for the other two comment forms below.
            if (p[2] == '+') {
                t.e = p = nl;
                return t;
            }
            p = nl + 1;
            continue;
        }
        if (p[0] == '/' && p[1] == '*') {
            const char *end = strstr(p + 2, "*/");
            if (p[2] == '+') {
                t.e = p = end != nullptr ? end + 2 : p + strlen(p);
                return t;
            }
            p = end != nullptr ? end + 2 : p + strlen(p);
            continue;
        }
        if (p[0] == '{') {
            const char *end = strchr(p, '}');
            if (end == nullptr) {
                t.b = t.e = p = p + strlen(p);
                return t;
            }
            if (p[1] == '+') {
                t.e = p = end + 1;
                return t;
            }
            p = end + 1;
            continue;
        }
        break;
    }
    const char *s = p;
    if (*s == '\'' || *s == '"') {
        const char *end = string_end(s);
        if (end == nullptr) {
            t.b = t.e = p = s + strlen(s);
            return t;
        }
        t.e = p = end;
        return t;
    }
    if (is_digit(*s) || (*s == '.' && is_digit(s[1]))) {
        while (is_digit(*s))
            s++;
        if (*s == '.') {
            s++;
            while (is_digit(*s))
                s++;
        }
        // The exponent is taken only when a digit follows: "1.5e-3" is one token, while "12e+"
        // gives "12" and leaves "e" for the next call.
        if (*s == 'e' || *s == 'E') {
            const char *x = s + 1;
            if ((*x == '+' || *x == '-') && is_digit(x[1]))
                x++;
            if (is_digit(*x)) {
                s = x;
                while (is_digit(*s))
                    s++;
            }
        }
        t.e = p = s;
        return t;
    }
    if (is_word_char(*s)) {
        while (is_word_char(*s))
            s += charlen(loc, s);
        t.e = s;
        // The brace of a collection literal joins its keyword, so "SET {" is one token. Left
        // alone, the brace would open a comment on the next call and the elements up to the
        // closing brace would be lost, strings among them.
        if (s - t.b <= 15 && (t.is("set") || t.is("multiset") || t.is("list"))) {
            const char *q = s;
            while (*q != '\0' && is_space(*q))
                q++;
            if (*q == '{')
                t.e = q + 1;
        }
        p = t.e;
        return t;
    }
    static const char *const ops[] = {"<=", "<>", ">=", "!=", "||", "::"};
    for (const char *op : ops)
        if (s[0] == op[0] && s[1] == op[1]) {
            t.e = p = s + 2;
            return t;
        }
    t.e = p = s + charlen(loc, s);
    return t;
}

void mask_string(const Token &t, char *base, const char *origin)
{
    /* Between the quotes: every character, doubled quotes included. */
    char *b = base + (t.b - origin);
    // The token's offsets from origin are applied to base, so a copy of the scanned text could be
    // masked as well. The quotes stay and the length does not change: 'abc' becomes 'XXX'. Scan
    // pointers into the text therefore remain valid.
    char *e = base + (t.e - origin);
    for (char *q = b + 1; q < e - 1; q++)
        *q = 'X';
}

// Tokens of this many bytes or more are not compared with the keywords; the longest keyword,
// decrypt_binary, has 14.
constexpr long MASK_TOKEN_MAX = 32;

/* ---- words of chkstmt and extpos ------------------------------------------------------- */

enum Word { W_NONE, W_END, W_PROCEDURE, W_FUNCTION, W_EXTERNAL, W_SEMI, W_STOP };

bool at_kw(const char *p, const char *kw)
{
    // A prefix test that does not look at what follows the keyword. Near the end of the text it is
    // still within bounds, because bycbcmpr stops at the NUL.
    return bycbcmpr(p, kw, static_cast<int>(strlen(kw))) == 0;
}

/* A word of extpos: an identifier, a quoted string, or one character. */
const char *step_word(GlLocale *loc, const char *p)
{
    if (*p == '\0')
        return p;
    if (*p == '\'' || *p == '"') {
        const char *q = skipquote(p);
        return *q == '\0' ? q : q + 1;
    }
    if (is_letter(*p) || is_digit(*p) || *p == '_' || static_cast<unsigned char>(*p) >= 0x80) {
        p += charlen(loc, p);
        // A $ continues a word but does not start one.
        while (*p != '\0' && (is_word_char(*p) || *p == '$'))
            p += charlen(loc, p);
        return p;
    }
    return p + charlen(loc, p);
}

const char *step_word_ws(GlLocale *loc, const char *p)
{
    // Lands on the start of the next word, where extpos makes its comparisons.
    return skipwhite(step_word(loc, p));
}

/* The text at p against name over the name's length, the text's upper-case letters
 * lowered. */
bool name_at(const char *p, const char *name)
{
    // name must be in lower case, and a longer word that begins with it matches too.
    size_t n = strlen(name);
    for (size_t i = 0; i < n; i++) {
        if (p[i] == '\0')
            return false;
        char c = zq(static_cast<unsigned char>(p[i]), ZQ_UPPER) ? lower(p[i]) : p[i];
        if (c != name[i])
            return false;
    }
    return true;
}

} // namespace

extern "C" {

const char *skipwhite(const char *text)
{
    GlLocale *loc = client_locale();
    const char *p = text;
    // The length test keeps a byte of a multibyte character from being judged as a blank.
    while (*p != '\0' && charlen(loc, p) == 1 && is_space(*p))
        p++;
    return p;
}

// The result points at the closing quote, not behind it, or at the NUL when the string is
// unclosed; callers must tell the two apart before adding 1. The character at text is taken as the
// quote, and a doubled one is content: for 'a''b' the result is the last quote.
const char *skipquote(const char *text)
{
    GlLocale *loc = client_locale();
    char q = *text;
    const char *p = text + 1;
    if (*text == '\0')
        return text;
    while (*p != '\0') {
        if (*p == q) {
            if (p[1] == q) {
                p += 2;
                continue;
            }
            return p;
        }
        p += charlen(loc, p);
    }
    return p;
}

// Moves cur->pos past blanks and any run of comments. On 1, an unclosed comment, pos stays where
// it was, because it is stored only at the end.
int skipcomments(SqliScan *cur)
{
    if (cur == nullptr || cur->pos == nullptr)
        return 0;
    const char *p = skipwhite(cur->pos);
    for (;;) {
        if (p[0] == '-' && p[1] == '-') {
            const char *nl = strchr(p + 2, '\n');
            if (nl == nullptr)
                return 1;
            p = skipwhite(nl + 1);
        } else if (p[0] == '{') {
            const char *end = strchr(p + 1, '}');
            if (end == nullptr)
                return 1;
            p = skipwhite(end + 1);
        } else {
            break;
        }
    }
    cur->pos = p;
    return 0;
}

// Compares up to n characters, not bytes, ignoring the case of letters, and gives -1, 0 or 1. A
// string that ends early is the smaller: "en" against "end" with n 3 gives -1, "End" gives 0.
int bycbcmpr(const char *a, const char *b, int n)
{
    if (n < 1)
        return 0;
    GlLocale *loc = client_locale();
    constexpr int CONVERTED = 256;
    for (int i = 0; i < n; i++) {
        // Past 256 characters both sides count as ended, so strings alike that far compare equal
        // whatever n is.
        bool aend = *a == '\0' || i >= CONVERTED;
        bool bend = *b == '\0' || i >= CONVERTED;
        if (aend)
            return bend ? 0 : -1;
        if (bend)
            return 1;
        int la = charlen(loc, a), lb = charlen(loc, b);
        if (la == 1 && lb == 1) {
            char ca = *a, cb = *b;
            if (ca != cb) {
                if (is_letter(ca) && is_letter(cb)) {
                    unsigned char xa = static_cast<unsigned char>(lower(ca));
                    unsigned char xb = static_cast<unsigned char>(lower(cb));
                    if (xa != xb)
                        return xa < xb ? -1 : 1;
                } else {
                    // Unless both are letters the bytes are compared unlowered: 'Z' (0x5A) comes
                    // before '_' (0x5F), although 'z' would come after it.
                    return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
                }
            }
        } else if (la != lb || memcmp(a, b, static_cast<size_t>(la)) != 0) {
            /* Codes of multibyte characters compare as their byte sequences. */
            int c = memcmp(a, b, static_cast<size_t>(la < lb ? la : lb));
            // When the shorter character is a prefix of the longer, the shorter sorts first.
            if (c == 0)
                c = la - lb;
            return c < 0 ? -1 : 1;
        }
        a += la;
        b += lb;
    }
    return 0;
}

int collection_literal(const char *start, const char *end)
{
    // strchr also finds the NUL that ends its own string, hence the separate test for an empty
    // start.
    if (start == nullptr || end == nullptr || end < start || strchr("LMSlms", *start) == nullptr || *start == '\0')
        return 0;
    // end is inclusive, the last byte of the span. With "SET  {" ending at the brace, kw is 3, the
    // blanks take i to 5 and the result is 1; "settle{" stops at the second t and gives 0.
    std::string span(start, static_cast<size_t>(end - start + 1));
    for (char &c : span)
        c = lower(c);
    size_t kw = 0;
    if (span.compare(0, 8, "multiset") == 0)
        kw = 8;
    else if (span.compare(0, 4, "list") == 0)
        kw = 4;
    else if (span.compare(0, 3, "set") == 0)
        kw = 3;
    else
        return 0;
    size_t i = kw;
    while (i < span.size() && is_space(span[i]))
        i++;
    return i < span.size() && span[i] == '{' ? 1 : 0;
}

// Overwrites the text in place, so it must be writable. Two forms are masked: string arguments of
// the listed functions, and strings after the words "encryption password".
void erasepassword(char *text)
{
    if (text == nullptr)
        return;
    GlLocale *loc = client_locale();
    const char *p = text;
    static const char *const functions[] = {"encrypt_aes", "encrypt_tdes", "decrypt_binary", "decrypt_char"};
    for (;;) {
        Token t = next_token(loc, p);
        if (t.empty())
            return;
        if (t.e - t.b >= MASK_TOKEN_MAX)
            continue;
        bool function = false;
        for (const char *f : functions)
            function = function || t.is(f);
        if (function) {
            Token open = next_token(loc, p);
            if (open.empty())
                return;
            if (!open.is("("))
                continue;
            // The opening parenthesis is already read, so depth starts at 1. Strings in nested
            // calls are masked too: in encrypt_aes(f('a'),'b') depth goes 1, 2, 1, 0 and both
            // strings are overwritten.
            for (int depth = 1; depth > 0;) {
                Token a = next_token(loc, p);
                if (a.empty())
                    return;
                if (a.is("("))
                    depth++;
                else if (a.is(")"))
                    depth--;
                else if (a.is_string())
                    mask_string(a, text, text);
            }
            continue;
        }
        if (t.is("encryption")) {
            Token w = next_token(loc, p);
            if (w.empty())
                return;
            if (w.e - w.b < MASK_TOKEN_MAX && w.is("password")) {
                // From here every string up to the end of the text is masked, not just the next
                // one, so nothing is left to scan afterwards.
                for (Token s = next_token(loc, p); !s.empty(); s = next_token(loc, p))
                    if (s.is_string())
                        mask_string(s, text, text);
                return;
            }
        }
    }
}

// 1 for a CREATE [DBA] PROCEDURE or FUNCTION whose text is not yet complete, otherwise 0, also for
// any other statement. "create procedure p() end procedure;" gives 0, and 1 without the semicolon.
// Keyword and comment scans run to the NUL rather than to length, so the text needs one.
int chkstmt(const char *text, int length)
{
    if (text == nullptr || length <= 0 || bycbcmpr(text, "create", 6) != 0)
        return 0;
    const char *limit = text + strnlen(text, static_cast<size_t>(length));
    const char *lend = text + length;
    SqliScan cur{text + 6};
    if (*cur.pos != '\0')
        cur.pos++; /* the character after "create" is passed over unseen */
    if (skipcomments(&cur) != 0)
        return 1;
    if (at_kw(cur.pos, "dba")) {
        cur.pos += 3;
        if (skipcomments(&cur) != 0)
            return 1;
    }
    bool function;
    const char *p = cur.pos;
    if (at_kw(p, "procedure")) {
        function = false;
        p += 9;
    } else if (at_kw(p, "function")) {
        function = true;
        p += 8;
    } else {
        return 0;
    }
    if (p >= lend)
        return 1;
    bool end_seen = false, ext_name = false;
    Word last = W_NONE, prev = W_NONE;
    while (p < lend && p < limit) {
        Word w = W_NONE;
        while (p < limit && is_space(*p))
            p++;
        if (p >= lend || p >= limit) {
            last = W_NONE;
            break;
        }
        // Strings are passed whole, so an "end procedure" inside one does not count.
        if (*p == '\'' || *p == '"') {
            const char *q = skipquote(p);
            p = *q == '\0' ? q : q + 1;
        } else {
            SqliScan c{p};
            // An unclosed comment means more text is to come, unless an external name has already
            // completed the function.
            if (skipcomments(&c) != 0)
                return function && ext_name ? 0 : 1;
            p = c.pos;
            if (p >= limit) {
                w = W_NONE;
            } else if (at_kw(p, "end")) {
                w = W_END;
                p += 3;
            } else if (at_kw(p, "procedure")) {
                w = W_PROCEDURE;
                p += 9;
            } else if (at_kw(p, "function")) {
                w = W_FUNCTION;
                // p[8] is tested before p + 9 is read. Exactly one character may stand between the
                // two words, and p moves past the first only.
                p += 8;
            } else if (at_kw(p, "external") && p[8] != '\0' && at_kw(p + 9, "name")) {
                w = W_EXTERNAL;
                p += 8;
            } else if (*p == ';') {
                w = W_SEMI;
                p++;
            } else {
                // A quote directly after a comment leaves p unmoved here; the next turn then
                // passes the string.
                while (p < limit && !is_space(*p) && *p != ';' && *p != '{' && !(p[0] == '-' && p[1] == '-') &&
                       *p != '\'' && *p != '"')
                    p++;
            }
        }
        // The two words must be neighbours. Comments between them do no harm, since they are
        // skipped within the turn that reads the second word.
        if ((w == W_PROCEDURE || w == W_FUNCTION) && prev == W_END)
            end_seen = true;
        if (function && w == W_EXTERNAL)
            ext_name = true;
        prev = w;
        last = w;
    }
    // A function with an external name has no body, so neither "end function" nor a semicolon is
    // asked for.
    if (function && ext_name)
        return 0;
    return end_seen && last == W_SEMI ? 0 : 1;
}

// Finds where the text after a parameter list, or after "of type", begins, then moves on word by
// word to name. If name is not met, the result is the next semicolon or the NUL; it is null only
// for a null text.
const char *extpos(const char *text, const char *name)
{
    if (text == nullptr)
        return nullptr;
    GlLocale *loc = client_locale();
    const char *start = nullptr;
    int depth = 0;
    for (const char *p = text; *p != '\0';) {
        if (*p == '\'') {
            const char *q = skipquote(p);
            if (*q == '\0')
                break;
            p = q + 1;
            continue;
        }
        if (*p == '(')
            depth++;
        else if (*p == ')') {
            // Only the parenthesis that closes the outermost group ends the search: in "f(a, g(b))
            // x" the inner one takes depth from 2 to 1 and the next sets start.
            if (depth == 1) {
                start = p + 1;
                break;
            }
            depth--;
        }
        p += charlen(loc, p);
    }
    if (start == nullptr) {
        if (*text == ';') {
            start = text + 1;
        } else {
            const char *p = text;
            while (start == nullptr) {
                if (*p == '\0') {
                    start = p;
                    break;
                }
                if (*p == ';') {
                    start = p + 1;
                    break;
                }
                if (bycbcmpr(p, "of", 2) == 0) {
                    const char *q = step_word_ws(loc, p);
                    if (bycbcmpr(q, "type", 4) == 0) {
                        start = q + 4;
                        break;
                    }
                    // q has not been examined as a word yet, so the loop resumes at it, not behind
                    // it.
                    p = q;
                    continue;
                }
                p = step_word_ws(loc, p);
            }
        }
    }
    const char *p = skipwhite(start);
    if (*p == '\0' || *p == ';' || name == nullptr)
        return p;
    while (*p != '\0' && *p != ';' && !name_at(p, name))
        p = step_word_ws(loc, p);
    return p;
}

void rightshift(char *first, char *last, int distance)
{
    if (first == nullptr || last == nullptr || last < first)
        return;
    // Both ends are inclusive. Copying from the last byte down keeps overlapping bytes from being
    // overwritten before they are read: "abc" moved by 2 leaves "ababc". distance must not be
    // negative, and the buffer needs that many bytes of room after last.
    for (ptrdiff_t i = last - first; i >= 0; i--)
        first[i + distance] = first[i];
}

} // extern "C"
