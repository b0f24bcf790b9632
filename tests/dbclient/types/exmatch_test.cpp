// MATCHES and LIKE operators and the compiled patterns: the operators' edge cases on
// the single-byte path and on the compiled path (a UTF-8 client locale), the compiled
// matcher against the byte matcher on SQLite's GLOB and LIKE answers (golden data of
// matchgold.py), multibyte characters, undecodable bytes, the pattern cache and its
// key, the compiled lists, and the collation normalizer's trie.
#define QVD_SRC "tests/dbclient/types/exmatch_test"
#include "types/expr.h"

#include "base/glsenv.h"
#include "base/seams.h"
#include "base/tcb.h"
#include "types/match.h"
#include "types/relist.h"
#include "gls/glctype.h"

#include "dbbase_fixture.h"

#include <string.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct Exmatch : DbBaseTest {
    void utf8()
    {
        setenv("TESSARONDIR", TESSARON_TREE, 1);
        setenv("CLIENT_LOCALE", "en_US.utf8", 1);
        ASSERT_EQ(chkglsinit(), 0);
        ASSERT_EQ(CheckGlsEnv()->client_locale->single_byte, 0);
    }
};

/* A cell over bytes that outlive it: a literal, or a string the caller keeps. */
rval_t txt(const char *s, size_t n, int type = SQLCHAR)
{
    rval_t c;
    memset(&c, 0, sizeof c);
    c.type = static_cast<int16_t>(type);
    c.value.str.text = const_cast<char *>(s);
    c.value.str.length = static_cast<int32_t>(n);
    return c;
}
rval_t txt(const char *literal, int type = SQLCHAR) { return txt(literal, strlen(literal), type); }

struct Out {
    int code;
    int truth; /* -1 UNKNOWN */
};

Out run(int op, const std::string &t, const std::string &p, int esc = '\\', int ttype = SQLCHAR, int ptype = SQLCHAR)
{
    rval_t a = txt(t.data(), t.size(), ttype), b = txt(p.data(), p.size(), ptype), r;
    int code = esc == '\\' ? exmatch(op, &a, &b, &r) : ansi_exescmatch(op, &a, &b, &r, esc, nullptr);
    EXPECT_EQ(r.type, SQLSMINT);
    return {code, r.indicator < 0 ? -1 : r.value.ival};
}

std::u32string wide(const std::string &s)
{
    std::u32string w;
    for (unsigned char c : s)
        w.push_back(c);
    return w;
}

struct OpCase {
    int op;
    const char *text, *pattern;
    int esc;
    int truth;
    int code;
};

const OpCase op_cases[] = {
    {EX_MATCHES, "abc", "a*", '\\', 1, 0},
    {EX_NMATCHES, "abc", "a*", '\\', 0, 0},
    {EX_LIKE, "abc", "a%", '\\', 1, 0},
    {EX_LIKE, "a*c", "a*c", '\\', 1, 0},
    {EX_LIKE, "abc", "a*c", '\\', 0, 0},
    {EX_NLIKE, "abc", "a_c", '\\', 0, 0},
    {EX_LIKE, "[a]", "[a]", '\\', 1, 0},
    {EX_MATCHES, "abc  ", "abc", '\\', 1, 0},
    {EX_MATCHES, "abc", "abc  ", '\\', 1, 0},
    {EX_MATCHES, "a*c", "a!*c", '!', 1, 0},
    {EX_MATCHES, "abc", "a!*c", '!', 0, 0},
    {EX_MATCHES, "a*c", "a\\*c", '\\', 1, 0},
    {EX_MATCHES, "abc", "a\\*c", '\\', 0, 0},
    {EX_MATCHES, "abc", "a!bc", '!', 1, 0},
    {EX_MATCHES, "b", "[a-c]", '\\', 1, 0},
    {EX_MATCHES, "d", "[^abc]", '\\', 1, 0},
    {EX_MATCHES, "abc", "a[b", '\\', 0, 0},
    {EX_MATCHES, "", "", '\\', 1, 0},
    {EX_MATCHES, "", "*", '\\', 1, 0},
    {EX_MATCHES, "xay", "*a*", '\\', 1, 0},
    {EX_LIKE, "100%", "100!%", '!', 1, 0},
    {EX_LIKE, "1000", "100!%", '!', 0, 0},
};

void check_op_cases(const char *path)
{
    for (const OpCase &c : op_cases) {
        Out o = run(c.op, c.text, c.pattern, c.esc);
        EXPECT_EQ(o.code, c.code) << path << " '" << c.text << "' '" << c.pattern << "'";
        EXPECT_EQ(o.truth, c.truth) << path << " '" << c.text << "' op " << c.op << " '" << c.pattern << "'";
    }
}

TEST_F(Exmatch, operators_on_the_single_byte_path)
{
    check_op_cases("single-byte");
    EXPECT_EQ(prev_relist, nullptr); /* nothing was compiled */
}

TEST_F(Exmatch, operators_on_the_compiled_path)
{
    utf8();
    check_op_cases("compiled");
    EXPECT_NE(prev_relist, nullptr);
}

TEST_F(Exmatch, nulls_non_text_operands_and_escape_flags)
{
    for (int compiled = 0; compiled < 2; ++compiled) {
        if (compiled)
            utf8();
        rval_t a = txt("abc"), b = txt("a*"), n = txt(""), r;
        n.indicator = -1;
        ASSERT_EQ(exmatch(EX_MATCHES, &n, &b, &r), 0);
        EXPECT_EQ(r.indicator, -1);
        ASSERT_EQ(exmatch(EX_NLIKE, &a, &n, &r), 0);
        EXPECT_EQ(r.indicator, -1);
        rval_t s;
        memset(&s, 0, sizeof s);
        s.type = SQLSMINT;
        EXPECT_EQ(exmatch(EX_MATCHES, &s, &b, &r), EX_E_NOTTEXT);
        EXPECT_EQ(r.value.ival, 0);
        EXPECT_EQ(r.indicator, 0);
        /* NOT MATCHES of a non-text operand is FALSE too. */
        EXPECT_EQ(exmatch(EX_NMATCHES, &a, &s, &r), EX_E_NOTTEXT);
        EXPECT_EQ(r.value.ival, 0);
        /* Opaque text and the LVARCHAR-distinct bit are text. */
        rval_t o = txt("abc", SQLUDTVAR);
        o.xtype_id = 1;
        ASSERT_EQ(exmatch(EX_MATCHES, &o, &b, &r), 0);
        EXPECT_EQ(r.value.ival, 1);
        rval_t l = txt("abc", SQLUDTVAR | 0x2000);
        ASSERT_EQ(exmatch(EX_MATCHES, &l, &b, &r), 0);
        EXPECT_EQ(r.value.ival, 1);
        /* The flag out of ansi_exescmatch. */
        int16_t warned = 7;
        rval_t p = txt("a!bc");
        ASSERT_EQ(ansi_exescmatch(EX_MATCHES, &a, &p, &r, '!', &warned), 0);
        EXPECT_EQ(r.value.ival, 1);
        EXPECT_EQ(warned, 1);
        rval_t q = txt("a!*c");
        ASSERT_EQ(ansi_exescmatch(EX_MATCHES, &a, &q, &r, '!', &warned), 0);
        EXPECT_EQ(warned, 0);
        /* In an ANSI-mode database the escape before an ordinary character fails the
         * match with -1278 once the text reaches it. */
        gen_setansidb(1);
        ASSERT_EQ(ansi_exescmatch(EX_MATCHES, &a, &p, &r, '!', &warned), -1278) << compiled;
        EXPECT_EQ(r.value.ival, 0);
        rval_t x = txt("xbc");
        EXPECT_EQ(ansi_exescmatch(EX_MATCHES, &x, &p, &r, '!', &warned), 0) << compiled;
        EXPECT_EQ(r.value.ival, 0);
        gen_setansidb(0);
        /* The same pattern compiles again once the mode is off: a compile that raised
         * a code is not cached. */
        ASSERT_EQ(ansi_exescmatch(EX_MATCHES, &a, &p, &r, '!', &warned), 0);
        EXPECT_EQ(r.value.ival, 1);
    }
}

std::string unhex(const std::string &h)
{
    std::string out;
    if (h == "-")
        return out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The compiled matcher gives SQLite's answers where the byte matcher does.
TEST_F(Exmatch, compiled_matcher_agrees_with_sqlite_and_the_byte_matcher)
{
    utf8();
    std::ifstream in(GOLDEN_DIR "/match_golden.txt");
    ASSERT_TRUE(in.good());
    std::string kind, t, p;
    int want = 0, rows = 0, failures = 0;
    while (in >> kind >> t >> p >> want && failures < 20) {
        std::string text = unhex(t), pat = unhex(p);
        bool m = kind == "M";
        Out o = run(m ? EX_MATCHES : EX_LIKE, text, pat, m ? '\\' : '!');
        int bytes = m ? rescfixstrmatch(text.data(), static_cast<int>(text.size()), pat.data(), static_cast<int>(pat.size()),
                                        '*', '?', '\\')
                      : rescfixstrmatch(text.data(), static_cast<int>(text.size()), pat.data(), static_cast<int>(pat.size()),
                                        '%', '_', '!');
        ++rows;
        if (o.code != 0 || o.truth != want || bytes != want) {
            ++failures;
            ADD_FAILURE() << kind << " '" << text << "' '" << pat << "' want " << want << " compiled " << o.truth
                          << " bytes " << bytes;
        }
    }
    EXPECT_GT(rows, 5000);
}

TEST_F(Exmatch, multibyte_characters_and_undecodable_bytes)
{
    utf8();
    const struct {
        int op;
        const char *text, *pattern;
        int truth;
    } cases[] = {
        {EX_MATCHES, "n\xc3\xa4h", "n?h", 1},         {EX_LIKE, "n\xc3\xa4h", "n_h", 1},
        {EX_LIKE, "n\xc3\xa4\xc3\xa4h", "n_h", 0},    {EX_MATCHES, "\xc3\xb6l", "[\xc3\xa4\xc3\xb6]l", 1},
        {EX_MATCHES, "\xc3\xbcl", "[^\xc3\xa4\xc3\xb6]l", 1}, {EX_MATCHES, "\xe2\x82\xac", "*\xe2\x82\xac", 1},
        {EX_MATCHES, "a\xc3\xa4", "a\xc3\xa4  ", 1},  {EX_MATCHES, "abc\t", "abc", 1},
        {EX_MATCHES, "ab\xff", "ab*", 0},             {EX_MATCHES, "ab\xff", "ab?", 0},
        {EX_MATCHES, "abc", "a\xff*", 0},
    };
    for (const auto &c : cases) {
        Out o = run(c.op, c.text, c.pattern);
        EXPECT_EQ(o.code, 0) << testing::PrintToString(c.text) << " " << testing::PrintToString(c.pattern);
        EXPECT_EQ(o.truth, c.truth) << testing::PrintToString(c.text) << " " << testing::PrintToString(c.pattern);
        EXPECT_EQ(get_toerrno(), 0); /* a character that does not decode is no error */
    }
}

TEST_F(Exmatch, the_cache_is_keyed_by_pattern_escape_and_collation)
{
    utf8();
    ASSERT_EQ(run(EX_MATCHES, "abc", "a*").truth, 1);
    relist_t *first = prev_relist;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(nprev_restr, 2);
    ASSERT_EQ(run(EX_MATCHES, "axx", "a*").truth, 1);
    EXPECT_EQ(prev_relist, first); /* compiled once */
    ASSERT_EQ(run(EX_MATCHES, "abc", "a*", '!').truth, 1);
    int32_t word;
    memcpy(&word, prev_restr, 4);
    EXPECT_EQ(word, '!'); /* another escape character: compiled again */
    EXPECT_EQ(prev_collate, 0);
    /* MATCHES and LIKE of one pattern text are two lists. */
    ASSERT_EQ(run(EX_MATCHES, "abc", "a*c").truth, 1);
    ASSERT_EQ(run(EX_LIKE, "abc", "a*c").truth, 0);
    ASSERT_EQ(run(EX_LIKE, "a*c", "a*c").truth, 1);
    ASSERT_EQ(run(EX_MATCHES, "abc", "a*c").truth, 1);
    /* A locale with collation tables, NCHAR operands: compiled with collation, and the
     * same pattern without NCHAR compiled again without. */
    GlLocale *loc = CheckGlsEnv()->client_locale;
    int saved_code_value = loc->code_value_coll;
    unsigned char **saved = loc->ignorable;
    unsigned char entry[] = "\x01";
    unsigned char *entries[] = {entry, nullptr};
    loc->code_value_coll = 0;
    loc->ignorable = entries;
    _gnorminit = 0;
    ASSERT_EQ(run(EX_MATCHES, "abc", "a*", '!', SQLNCHAR).truth, 1);
    EXPECT_EQ(prev_collate, 1);
    ASSERT_EQ(run(EX_MATCHES, "a\x01" "bc", "ab*", '!', SQLNCHAR).truth, 1); /* the ignorable is dropped */
    ASSERT_EQ(run(EX_MATCHES, "a\x01" "bc", "ab*", '!', SQLCHAR).truth, 0);
    EXPECT_EQ(prev_collate, 0);
    re_cache_clear();
    rfreenormalizer(&normalizer);
    _gnorminit = 0;
    loc->ignorable = saved;
    loc->code_value_coll = saved_code_value;
}

std::vector<int> kinds(const relist_t *l)
{
    std::vector<int> k;
    for (; l != nullptr; l = l->next)
        k.push_back(l->kind);
    return k;
}

TEST_F(Exmatch, compiled_lists_of_patterns)
{
    utf8();
    const struct {
        const char *pattern;
        int star, one;
        std::vector<int> want;
    } cases[] = {
        {"ab*c?", '*', '?', {RE_LIT, RE_STAR, RE_LIT, RE_ONE, RE_END}},
        {"[^a-c]x", '*', '?', {RE_CLASS, RE_NEGATE, RE_LIT, RE_RANGE, RE_LIT, RE_CLASSEND, RE_LIT, RE_END}},
        {"[a-]", '*', '?', {RE_CLASS, RE_LIT, RE_RANGE, RE_CLASSEND, RE_END}},
        {"[ab", '*', '?', {RE_CLASS, RE_LIT, RE_LIT, RE_END}},
        {"ab\\", '*', '?', {RE_LIT, RE_STAR, RE_END}},
        {"a\\*b", '*', '?', {RE_LIT, RE_LIT, RE_END}},
        {"[a]%", '%', '_', {RE_LIT, RE_STAR, RE_END}},
    };
    for (const auto &c : cases) {
        std::u32string w = wide(c.pattern);
        relist_t *l = rcnvtorelist(reinterpret_cast<const uint32_t *>(w.c_str()), c.star, c.one, '\\', 0);
        ASSERT_NE(l, nullptr) << c.pattern;
        EXPECT_EQ(kinds(l), c.want) << c.pattern;
        rfreerelist(l);
    }
    /* ANSI mode: an escape before an ordinary character ends the list with STAR. */
    gen_setansidb(1);
    std::u32string w = wide("ab\\cd");
    relist_t *l = rcnvtorelist(reinterpret_cast<const uint32_t *>(w.c_str()), '*', '?', '\\', 0);
    EXPECT_EQ(get_toerrno(), -1278);
    EXPECT_EQ(kinds(l), (std::vector<int>{RE_LIT, RE_STAR, RE_END}));
    rfreerelist(l);
    gen_setansidb(0);
    /* At the end of the text: a class member blank accepts, a range over it does not. */
    auto compiled = [](const std::string &text, const std::string &pattern) {
        std::u32string pw = wide(pattern);
        relist_t *pl = rcnvtorelist(reinterpret_cast<const uint32_t *>(pw.c_str()), '*', '?', '\\', 0);
        int r = rrewildmatch(text.data(), static_cast<int>(text.size()), pl, 0);
        rfreerelist(pl);
        return r;
    };
    EXPECT_EQ(compiled("", "[ -z]"), 1);
    EXPECT_EQ(compiled("", "[\x01-z]"), 0);
    EXPECT_EQ(compiled("", "[^]"), 1);
    EXPECT_EQ(compiled("", "[^a]"), 1);
    EXPECT_EQ(compiled("", "[^ ]"), 0);
    EXPECT_EQ(compiled("a", "[^"), 1);
    EXPECT_EQ(compiled("ab", "[^"), 0);
    EXPECT_EQ(compiled("a", "[]"), 0);
    EXPECT_EQ(compiled("-", "[a-]"), 1);
    EXPECT_EQ(compiled("b", "[a-c-e]"), 1);
    EXPECT_EQ(compiled("-", "[a-c-e]"), 1);
    EXPECT_EQ(compiled("d", "[a-c-e]"), 0);
    /* A run of '-' pairs as the byte matcher pairs it: "a--" is a range, the next '-'
     * starts the range '-' to '~'. */
    for (const char *t : {"c", "-", "~", "b", "}"})
        EXPECT_EQ(compiled(t, "[a----~]"), rescfixstrmatch(t, 1, "[a----~]", 8, '*', '?', '\\')) << t;
}

TEST_F(Exmatch, crafted_patterns_cost_no_exponential_time_when_compiled)
{
    utf8();
    std::string text(3000, 'a'), pattern;
    for (int i = 0; i < 40; ++i)
        pattern += "*a";
    EXPECT_EQ(run(EX_MATCHES, text, pattern + "*b").truth, 0);
    EXPECT_EQ(run(EX_MATCHES, text, pattern + "a").truth, 1);
    std::string stars(20000, '*');
    EXPECT_EQ(run(EX_MATCHES, text, stars + "b").truth, 0);
}

/* The normal form of a text under the current normalizer. */
std::string norm(const std::string &s)
{
    std::u32string w = wide(s);
    std::vector<uint32_t> out(w.size() * 4 + 1);
    int n = re_normalize(reinterpret_cast<const uint32_t *>(w.data()), static_cast<int>(w.size()), out.data(),
                         static_cast<int>(out.size()));
    std::string r;
    for (int i = 0; i < n; ++i)
        r.push_back(static_cast<char>(out[i]));
    return r;
}

TEST_F(Exmatch, normalizer_replaces_the_longest_entry_from_the_left)
{
    unsigned char abc[] = "abc", bc[] = "bc", bd[] = "bd", X[] = "X", Y[] = "Y", ab[] = "ab", a[] = "a", P[] = "P",
                  Q[] = "Q", dot[] = ".";
    {
        GlCollEquiv pairs[] = {{abc, X}, {bc, Y}, {nullptr, nullptr}};
        ASSERT_EQ(build_normalizer(nullptr, pairs), 1);
        EXPECT_EQ(norm("abbc"), "abY");
        EXPECT_EQ(norm("abcbc"), "XY");
    }
    {
        GlCollEquiv pairs[] = {{abc, X}, {bd, Y}, {nullptr, nullptr}};
        ASSERT_EQ(build_normalizer(nullptr, pairs), 1);
        EXPECT_EQ(norm("abd"), "aY");
        EXPECT_EQ(norm("ab"), "ab"); /* the look-ahead finds no more characters */
    }
    for (int order = 0; order < 2; ++order) {
        GlCollEquiv one[] = {{ab, P}, {a, Q}, {nullptr, nullptr}};
        GlCollEquiv other[] = {{a, Q}, {ab, P}, {nullptr, nullptr}};
        ASSERT_EQ(build_normalizer(nullptr, order ? other : one), 1);
        EXPECT_EQ(norm("aba"), "PQ") << order;
        EXPECT_EQ(norm("aab"), "QP") << order;
    }
    /* Entries without replacement vanish; the pairs come after them. */
    unsigned char *entries[] = {dot, nullptr};
    GlCollEquiv pairs[] = {{a, Q}, {nullptr, nullptr}};
    ASSERT_EQ(build_normalizer(entries, pairs), 1);
    EXPECT_EQ(norm("a.b."), "Qb");
    ASSERT_NE(normalizer.index, nullptr);
    EXPECT_EQ(normalizer.index['.']->ch, static_cast<uint32_t>('.'));
    rfreenormalizer(&normalizer);
    EXPECT_EQ(normalizer.root, nullptr);
    EXPECT_EQ(normalizer.index, nullptr);
}

// With the pair (ss, sharp s), 'strasse' compiles to 'straße' and matches both
// spellings.
TEST_F(Exmatch, collation_compiles_normalised_runs)
{
    utf8();
    unsigned char ss[] = "ss", sharp[] = "\xc3\x9f";
    GlCollEquiv pairs[] = {{ss, sharp}, {nullptr, nullptr}};
    ASSERT_EQ(build_normalizer(nullptr, pairs), 1);
    _gnorminit = 1;
    std::u32string w = wide("strasse");
    relist_t *l = rcnvtorelist(reinterpret_cast<const uint32_t *>(w.c_str()), '*', '?', '\\', 1);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->kind, RE_LIT);
    EXPECT_EQ(l->len, 6);
    EXPECT_EQ(l->srclen, 7);
    gl_wchar_t sharp_wide = 0;
    ASSERT_EQ(gl_full_mbtowc(CheckGlsEnv()->client_locale, &sharp_wide, sharp, 2), 2);
    EXPECT_EQ(l->run[4], sharp_wide);
    for (const char *t : {"strasse", "stra\xc3\x9f" "e", "strasse  "})
        EXPECT_EQ(rrewildmatch(t, static_cast<int>(strlen(t)), l, 1), 1) << t;
    EXPECT_EQ(rrewildmatch("strase", 6, l, 1), 0);
    EXPECT_EQ(rrewildmatch("strasse", 7, l, 0), 0); /* without collation the run is compared as stored */
    rfreerelist(l);
    re_cache_clear();
    rfreenormalizer(&normalizer);
    _gnorminit = 0;
}

} // namespace
