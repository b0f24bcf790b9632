/*
 * glcollate_test.cpp - comparisons and sort keys: the generated locales (en_US ISO
 * 8859-1 by weights, UTF-8 by code value, Thai) and small locales made by replacing the
 * weights of the en_US file (ignored characters, a backward level, an expansion, a
 * collating element, ties broken by code).
 */
#define QVD_SRC "tests/dbclient/gls/glcollate_test"
#include "gls_fixture.h"

#include "gls/glcollate.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using glstest::Locale;

const unsigned char *u(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.c_str()); }
int sign(int v) { return (v > 0) - (v < 0); }

std::vector<gl_wchar_t> wide(const std::string &s)
{
    std::vector<gl_wchar_t> w;
    for (unsigned char c : s)
        w.push_back(c);
    w.push_back(0);
    return w;
}

std::string key(GlLocale *loc, const std::string &s)
{
    int32_t n = loc->xfrm(loc, nullptr, u(s), 0);
    EXPECT_GE(n, 0) << s;
    std::string k(static_cast<size_t>(n) + 1, '\0');
    EXPECT_EQ(loc->xfrm(loc, reinterpret_cast<unsigned char *>(k.data()), u(s), n + 1), n);
    k.resize(n);
    return k;
}

// A locale whose collation section is replaced: the en_US byte table (byte b has index
// b), then the given element and expansion lines, level flags and one row per index.
struct TableShape {
    std::string flags = "00010002";
    std::vector<std::string> elements;   // "count index chars..." in file form
    std::vector<std::string> expansions; // "count chars..."
    std::function<std::string(int)> row; // the weights of index i, "xxxx xxxx"
    int highest = 255;
    int max_weight = 200;
};

Locale make(const TableShape &shape)
{
    std::string base = glstest::slurp(glstest::lco_path("en_us/0333.lco"));
    size_t cs = base.find("### LC_COLLATE\n");
    size_t ce = base.find("### LC_NUMERIC\n");
    size_t tail = base.find("\n0\n255 2 0 0 ", cs);
    EXPECT_TRUE(cs != std::string::npos && ce != std::string::npos && tail < ce);
    std::string sec = base.substr(cs, tail + 1 - cs);
    char head[64];
    snprintf(head, sizeof head, "0\n%d 2 %zu %zu %d\n", shape.highest, shape.elements.size(), shape.expansions.size(),
             shape.max_weight);
    sec += head + shape.flags + "\n";
    for (const auto &e : shape.elements)
        sec += e + "\n";
    for (const auto &e : shape.expansions)
        sec += e + "\n";
    for (int i = 0; i <= shape.highest; i++)
        sec += shape.row(i) + "\n";
    return glstest::load_text(base.substr(0, cs) + sec + base.substr(ce));
}

std::string hex4(int v)
{
    char b[8];
    snprintf(b, sizeof b, "%04x", v & 0xffff);
    return b;
}

// Letters by base letter (a=10, b=12, ...), case at the second level (lower 2, upper 3);
// '-' ignored; 0xe6 expands to "ae"; x and y share a weight broken by code; index 256
// is the element "ch" between c and d; everything else 5 at both levels.
std::string small_row(int i, bool with_specials)
{
    if (i >= 'a' && i <= 'z')
        return with_specials && (i == 'x' || i == 'y') ? hex4(0x8000 | 60) + " 0002" : hex4(10 + 2 * (i - 'a')) + " 0002";
    if (i >= 'A' && i <= 'Z')
        return hex4(10 + 2 * (i - 'A')) + " 0003";
    if (i == '-')
        return "0001 0001";
    if (with_specials && i == 0xe6)
        return "4000 0004";
    if (i == 256)
        return hex4(10 + 2 * 2 + 1) + " 0002";
    return "0005 0005";
}

TableShape small_shape(bool backward)
{
    TableShape s;
    s.flags = backward ? "00010002" : "00010001";
    s.elements = {"2010000000063" "00000068"};
    s.expansions = {"200000061" "00000065"};
    s.highest = 256;
    s.row = [](int i) { return small_row(i, true); };
    return s;
}

class GlsCollate : public testing::Test {
protected:
    void SetUp() override { glstest::use_generated_tree(); }
};

TEST_F(GlsCollate, weights_levels_expansions_elements_and_ties)
{
    Locale loc = make(small_shape(true));
    ASSERT_EQ(loc->coll, _gl_im_mbscoll); // a backward level with expansions: the wide walk
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {
        {"a-b", "ab", 0},      // ignored at every level
        {"-", "", 0},
        {"", "a", -1},
        {"ab", "abc", -1},     // a prefix is the smaller
        {"ab", "Ab", -1},      // equal at the first level, case at the second
        {"Ab", "aB", -1},      // the backward level decides by the last characters
        {"\xe6", "ae", 1},     // the expansion weighs as "ae", then its own second weight
        {"\xe6", "af", -1},
        {"ch", "cz", 1},       // the element sorts after every c...
        {"ch", "d", -1},       // ...and before d
        {"cha", "chb", -1},
        {"x", "y", -1},        // a shared weight broken by character code
        {"xb", "ya", -1},
        {"y", "x", 1},
        {"x", "x", 0},
    };
    for (const auto &c : cases) {
        loc->err = 0;
        EXPECT_EQ(sign(loc->coll(loc.get(), u(c.a), u(c.b))), c.want) << c.a << " / " << c.b;
        EXPECT_EQ(sign(loc->coll(loc.get(), u(c.b), u(c.a))), -c.want) << c.b << " / " << c.a;
        EXPECT_EQ(loc->err, 0);
        EXPECT_EQ(sign(key(loc.get(), c.a).compare(key(loc.get(), c.b))), c.want) << "keys " << c.a << " / " << c.b;
    }
}

// The byte walks of single-byte locales agree with the wide walk on forward levels.
TEST_F(GlsCollate, byte_walks_agree_with_the_wide_walk)
{
    Locale loc = make(small_shape(false));
    EXPECT_EQ(loc->coll, _gl_is_mbscoll_exp_elem);
    TableShape plain;
    plain.flags = "00010001";
    plain.row = [](int i) { return small_row(i, false); };
    Locale back = make(plain);
    EXPECT_EQ(back->coll, _gl_is_mbscoll_back);
    TableShape backward = plain;
    backward.flags = "00010002";
    Locale back2 = make(backward);
    EXPECT_EQ(back2->coll, _gl_is_mbscoll_back);

    std::mt19937 rng(39);
    const std::string alphabet = "abchxyAC-\xe6 ";
    auto word = [&] {
        std::string s;
        for (int n = rng() % 6; n > 0; n--)
            s.push_back(alphabet[rng() % alphabet.size()]);
        return s;
    };
    for (int i = 0; i < 3000; i++) {
        std::string a = word(), b = word();
        std::vector<gl_wchar_t> wa = wide(a), wb = wide(b);
        int w = sign(gl_full_wcscoll(loc.get(), wa.data(), wb.data()));
        ASSERT_EQ(sign(_gl_is_mbscoll_exp_elem(loc.get(), u(a), u(b))), w) << a << " / " << b;
        ASSERT_EQ(sign(_tqz_gl_is_mbfscoll_exp_elem(loc.get(), u(a), (int32_t)a.size(), u(b), (int32_t)b.size())), w);
        ASSERT_EQ(sign(key(loc.get(), a).compare(key(loc.get(), b))), w) << "keys " << a << " / " << b;
        for (GlLocale *l : {back.get(), back2.get()}) {
            int bw = sign(gl_full_wcscoll(l, wa.data(), wb.data()));
            ASSERT_EQ(sign(_gl_is_mbscoll_back(l, u(a), u(b))), bw) << a << " / " << b;
            ASSERT_EQ(sign(key(l, a).compare(key(l, b))), bw) << "keys " << a << " / " << b;
        }
    }
    // Without the element or the expansion, the variants that do not know them differ
    // exactly there.
    EXPECT_EQ(sign(_gl_is_mbscoll_elem(loc.get(), u("ch"), u("cz"))), 1);
    EXPECT_EQ(sign(_gl_is_mbscoll_exp(loc.get(), u("\xe6"), u("af"))), -1);
}

TEST_F(GlsCollate, sort_key_bytes_and_sizes)
{
    Locale loc = make(small_shape(false));
    // W below 254: one byte a weight (v - 2 + 2 = v); a tie weight adds two code bytes;
    // levels apart by byte 1.
    std::string k = key(loc.get(), "ax");
    const unsigned char want[] = {10, 60, 0x00 + 2 + ('x' - 2) / 254, 2 + ('x' - 2) % 254, 1, 2, 2};
    ASSERT_EQ(k.size(), sizeof want);
    EXPECT_EQ(memcmp(k.data(), want, sizeof want), 0);
    // Size 0 writes nothing; a short buffer gets a cut key and no NUL; a big one a NUL.
    unsigned char buf[16];
    memset(buf, 0xee, sizeof buf);
    EXPECT_EQ(gl_full_mbsxfrm(loc.get(), buf, u("ax"), 0), 7);
    EXPECT_EQ(buf[0], 0xee);
    EXPECT_EQ(gl_full_mbsxfrm(loc.get(), buf, u("ax"), 3), 7);
    EXPECT_EQ(buf[3], 0xee);
    EXPECT_EQ(gl_full_mbsxfrm(loc.get(), buf, u("ax"), 16), 7);
    EXPECT_EQ(buf[7], 0);
    EXPECT_EQ(gl_full_mbsxfrm(loc.get(), buf, u(""), 16), 0);
    EXPECT_EQ(buf[0], 0);
    // Long strings use heap buffers.
    std::string a(300, 'a'), b = a + "b";
    EXPECT_LT(loc->coll(loc.get(), u(a), u(b)), 0);
    EXPECT_EQ(key(loc.get(), a).size(), 300u * 2 + 1);
}

TEST_F(GlsCollate, argument_errors)
{
    Locale loc = make(small_shape(true));
    gl_wchar_t abc[] = {'a', 'b', 'c', 0};
    loc->err = 0;
    EXPECT_EQ(_tqz_gl_full_wcscoll(loc.get(), abc, -1, abc, 3), 0);
    EXPECT_EQ(loc->err, GL_ERR_MIXEDLEN);
    loc->err = 0;
    EXPECT_EQ(_tqz_gl_im_mbfscoll(loc.get(), u("abc"), 3, u("abd"), -1), 0);
    EXPECT_EQ(loc->err, GL_ERR_MIXEDLEN);
    loc->err = 0;
    EXPECT_EQ(gl_full_wcscoll(loc.get(), nullptr, abc), 0);
    EXPECT_EQ(loc->err, GL_ERR_NULLARG);
    loc->err = 0;
    EXPECT_EQ(_tqz_gl_is_mbfscoll_back(loc.get(), u("a"), -1, u("b"), 1), 0);
    EXPECT_EQ(loc->err, GL_ERR_MIXEDLEN);
    // Counted strings end at their lengths.
    EXPECT_EQ(_tqz_gl_full_wcscoll(loc.get(), abc, 2, abc, 2), 0);
    EXPECT_LT(_tqz_gl_full_wcscoll(loc.get(), abc, 2, abc, 3), 0);
}

TEST_F(GlsCollate, generated_locales_keys_agree_with_comparison)
{
    for (const char *f : {"en_us/0333.lco", "en_us/e01c.lco"}) {
        Locale loc = glstest::load(f);
        std::vector<std::string> words = {"", "a", "A", "ab", "aB", "b", "resume", "r\xe9sum\xe9", "Zebra",
                                          "zebra", "10", "9", "a b", "a-b", "\xe9t\xe9", "ete", "Ete"};
        if (strcmp(f, "en_us/e01c.lco") == 0)
            for (auto &w : words) // the same words in UTF-8
                for (size_t i = 0; i < w.size(); i++)
                    if (static_cast<unsigned char>(w[i]) == 0xe9)
                        w.replace(i, 1, "\xc3\xa9");
        for (const auto &a : words)
            for (const auto &b : words) {
                int c = sign(loc->coll(loc.get(), u(a), u(b)));
                EXPECT_EQ(sign(key(loc.get(), a).compare(key(loc.get(), b))), c) << f << ": " << a << " / " << b;
                EXPECT_EQ(c == 0, a == b) << f << ": every character differs at some level";
            }
    }
    Locale en = glstest::load("en_us/0333.lco");
    EXPECT_LT(en->coll(en.get(), u("r\xe9sum\xe9"), u("resumes")), 0); // accents after the base letters
    EXPECT_LT(en->coll(en.get(), u("apple"), u("Banana")), 0);
    Locale utf = glstest::load("en_us/e01c.lco");
    EXPECT_GT(utf->coll(utf.get(), u("apple"), u("Banana")), 0); // code value
}

TEST_F(GlsCollate, code_value_comparisons)
{
    gl_wchar_t abc[] = {'a', 'b', 'c', 0}, abd[] = {'a', 'b', 'd', 0}, ab[] = {'a', 'b', 0}, hi[] = {0x80000000u, 0};
    EXPECT_EQ(gl_wcscmp(abc, abc), 0);
    EXPECT_EQ(gl_wcscmp(ab, abc), -1);
    EXPECT_EQ(gl_wcscmp(hi, abc), 1); // unsigned
    EXPECT_EQ(gl_wcsncmp(abc, abd, 2), 0);
    EXPECT_EQ(gl_wcsncmp(abc, abd, 3), 'c' - 'd');
    EXPECT_EQ(_tqz_gl_wcfscmp(abc, 2, abd, 2), 0);
    EXPECT_EQ(_tqz_gl_wcfscmp(abc, 3, abd, 2), 1);
    EXPECT_EQ(_tqz_gl_wcfscmp(abc, 3, abd, 3), -1);
    Locale utf = glstest::load("en_us/e01c.lco");
    // A two-byte character orders after a one-byte one whatever the bytes.
    EXPECT_EQ(gl_full_mbscmp(utf.get(), u("a\xc3\xa9"), u("a\x7f")), 1);
    EXPECT_EQ(gl_full_mbscmp(utf.get(), u("ab"), u("ab")), 0);
    EXPECT_EQ(gl_full_mbscmp(utf.get(), u("ab"), u("abc")), -1);
    EXPECT_EQ(gl_full_mbsncmp(utf.get(), u("\xc3\xa9x"), u("\xc3\xa9y"), 1), 0);
    EXPECT_EQ(gl_full_mbsncmp(utf.get(), u("\xc3\xa9x"), u("\xc3\xa9y"), 2), -1);
    EXPECT_EQ(_tqz_gl_mbscmp(utf.get(), u("abc"), 2, u("abd"), 2), 0);
    EXPECT_EQ(_tqz_gl_mbscmp(utf.get(), u("abc"), -1, u("ab"), -1), 1);
}

TEST_F(GlsCollate, thai_rules)
{
    Locale th = glstest::load("th_th/e01d.lco");
    ASSERT_EQ(th->coll, _gl_thaismocoll);
    // TIS-620: KO KAI 0xa1, KHO KHAI 0xa2, SARA E 0xe0 (leading), MAI EK 0xe8, MAI THO 0xe9.
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {
        {"\xa1\xe8", "\xa1\xe9", -1},    // only a tone mark differs: ordered by the marks
        {"\xa1\xe8\xa2", "\xa1\xa3", -1}, // marks count only when all else is equal
        {"\xa1", "\xe0\xa1", -1},         // the vowel-consonant pair sorts after the bare consonant
        {"\xe0\xa1", "\xa2", -1},         // ... and by its consonant
        {"\xe0\xa2", "\xa1\xa1", 1},
        {"\xa1  ", "\xa1", 0},           // trailing blanks do not count
        {"\xa1", "\xa1\xa1", -1},
        {"\xa1\xe8", "\xa1", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sign(th->coll(th.get(), u(c.a), u(c.b))), c.want) << c.a << " / " << c.b;
        EXPECT_EQ(sign(th->coll(th.get(), u(c.b), u(c.a))), -c.want);
    }
    // The key: primary part (vowel after its consonant), then (position, mark) pairs.
    unsigned char k[16];
    EXPECT_EQ(_gl_thaismoxfrm(th.get(), nullptr, u("\xe0\xa1\xe8"), 0), 4);
    EXPECT_EQ(_gl_thaismoxfrm(th.get(), k, u("\xe0\xa1\xe8"), sizeof k), 4);
    const unsigned char want[] = {0xa1, 0xe0, 3, 0x8f, 0};
    EXPECT_EQ(memcmp(k, want, sizeof want), 0);
    // A key longer than the old 256-byte work space is whole.
    std::string lng(200, '\xa1');
    lng += std::string(100, '\xe8');
    std::vector<unsigned char> big(1024);
    EXPECT_EQ(_gl_thaismoxfrm(th.get(), big.data(), u(lng), 1024), 400);
    EXPECT_EQ(big[399], 0x8f);
    EXPECT_EQ(big[400], 0);
    // The wide comparison of a Thai locale goes through the same rules.
    std::vector<gl_wchar_t> a = wide("\xa1\xe8"), b = wide("\xa1\xe9");
    EXPECT_LT(gl_full_wcscoll(th.get(), a.data(), b.data()), 0);
}

} // namespace
