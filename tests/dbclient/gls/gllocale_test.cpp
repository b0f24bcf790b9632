/*
 * gllocale_test.cpp - the generated en_US locales (ISO 8859-1 and UTF-8): loading by
 * name, all categories and single ones, copying and release; and their character
 * answers and locale information against the machine's own references (Python's
 * unicodedata, the C library's nl_langinfo).
 */
#define QVD_SRC "tests/dbclient/gls/gllocale_test"
#include "gls_fixture.h"

#include "gls/glmulti.h"

#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

using glstest::Locale;

// Loads two generated locales, one with single-byte characters and one with UTF-8, and compares
// their answers with independent references. Each test gets a locale through an owning handle that
// unloads it, after the fixture has pointed the environment at the generated tree. Character
// answers are checked against lines parsed from a Python script's output, and information items
// against nl_langinfo and localeconv. That second comparison switches the C locale of the whole
// process and sets it back to "C" at its end. Failures are read from the locale's err field, which
// is cleared first where an earlier code could be mistaken for a new one.
Locale glstep_locale()
{
    return glstest::load("en_us/0333.lco");
}

Locale glstep_utf8()
{
    return glstest::load("en_us/e01c.lco");
}

class GlsLocale : public testing::Test {
protected:
    // Must run before the first load, since the loads find their files through the environment.
    // Clearing the locale variables again for each test also keeps a value set by one test from
    // reaching the next.
    void SetUp() override { glstest::use_generated_tree(); }
};

// One character as the script prints it. The case forms are encoded bytes packed into one number,
// not code points, so they compare directly with the library's wide characters.
struct RefLine {
    std::vector<unsigned char> bytes;
    uint32_t mask, upper, lower;
    int width;
};

// Runs the script once and parses five fields a line, stopping at the first line that does not
// fit. If nothing could be read the result is empty, so callers check the size before looping;
// otherwise a loop over no lines would pass.
std::vector<RefLine> reference(const char *codec)
{
    std::string cmd = std::string("python3 " QVD_TEST_SRC "/unicode_ref.py ") + codec;
    FILE *p = popen(cmd.c_str(), "r");
    std::vector<RefLine> out;
    char hex[32];
    unsigned m, u, l;
    int w;
    // The width of 31 leaves room in hex for the terminator.
    while (p != nullptr && fscanf(p, "%31s %x %x %x %d", hex, &m, &u, &l, &w) == 5) {
        RefLine r{{}, m, u, l, w};
        // Takes two digits at a time: "c3a9" gives the bytes 0xc3 and 0xa9.
        for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
            unsigned b;
            sscanf(hex + i, "%2x", &b);
            r.bytes.push_back(static_cast<unsigned char>(b));
        }
        out.push_back(r);
    }
    if (p != nullptr)
        pclose(p);
    return out;
}

// Packs the bytes with the first one highest, which is the wide character form of the UTF-8
// locale: 0xc3 0xa9 becomes 0xc3a9. Four bytes fill the result.
uint32_t be(const std::vector<unsigned char> &b)
{
    uint32_t v = 0;
    for (unsigned char c : b)
        v = (v << 8) | c;
    return v;
}

TEST_F(GlsLocale, the_default_locale_is_en_US_8859_1_and_loads_whole)
{
    GlLocale *l = nullptr;
    ASSERT_EQ(gl_createlocale_4(&l), 0) << l->err;
    // Takes ownership only after the assertion, because a failed creation can leave l pointing at
    // a static locale.
    Locale keep(l);
    EXPECT_EQ(l->single_byte, 1);
    EXPECT_STREQ(l->lc_name[0], "default.lco");
    EXPECT_STREQ(l->cs_name[3], "8859-1");
    EXPECT_EQ(gl_mb_loc_max(l), 1);
    EXPECT_EQ(gl_mb_loc_min(l), 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_nl_langinfo(l, 1)), "Sunday");
    EXPECT_EQ(l->err, 0);
}

TEST_F(GlsLocale, locales_load_by_name_for_all_and_single_categories)
{
    Locale l = glstest::load("en_us/e01c.lco");
    ASSERT_EQ(l->err, 0);
    EXPECT_EQ(l->single_byte, 0);
    EXPECT_EQ(gl_mb_loc_max(l.get()), 4);
    // A null name changes nothing and asks for the names in force. For GL_ALL they come back as
    // one string with an entry for each category.
    char *r = gl_setlocale_4(l.get(), GL_ALL, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "GL_CTYPE = en_us/e01c.lco ; GL_COLLATE = en_us/e01c.lco ; GL_NUMERIC = en_us/e01c.lco ; "
                    "GL_MONETARY = en_us/e01c.lco ; GL_TIME = en_us/e01c.lco ; GL_MESSAGES = en_us/e01c.lco ; ");
    // The returned string belongs to the caller and is released by the library's own call, not by
    // free.
    gl_destroystring(r);
    // A numeric category of another code set is refused.
    r = gl_setlocale_4(l.get(), GL_NUMERIC, "en_us/0333.lco");
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(l->err, GL_ERR_CATREFUSED);
    // The category is set again from its own code set's file.
    r = gl_setlocale_4(l.get(), GL_NUMERIC, "en_us/e01c.lco");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "en_us/e01c.lco");
    gl_destroystring(r);
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_nl_langinfo(l.get(), 55)), ".");

}

TEST_F(GlsLocale, composite_locale_names_and_variables_choose_each_category)
{
    GlLocale *l = nullptr;
    ASSERT_EQ(gl_create_null_locale_4(&l), 0);
    Locale keep(l);
    // Written exactly as GL_ALL reports names, down to the blank after the last semicolon, so the
    // result can be compared with the input itself. One category names a different file to show
    // that each is chosen separately.
    const char *categories = "GL_CTYPE = en_us/0333.lco ; GL_COLLATE = default.lco ; GL_NUMERIC = en_us/0333.lco ; "
                       "GL_MONETARY = en_us/0333.lco ; GL_TIME = en_us/0333.lco ; GL_MESSAGES = en_us/0333.lco ; ";
    char *r = gl_setlocale_4(l, GL_ALL, categories);
    ASSERT_NE(r, nullptr) << l->err;
    EXPECT_STREQ(r, categories);
    gl_destroystring(r);

    setenv("GL_LANG", "en_us/0333.lco", 1);
    // The category's own variable wins over GL_LANG, which serves the categories that have none.
    setenv("GL_TIME", "default.lco", 1);
    // An empty name, unlike a null one, sets the categories from the environment.
    r = gl_setlocale_4(l, GL_ALL, "");
    ASSERT_NE(r, nullptr) << l->err;
    EXPECT_STREQ(l->lc_name[GL_CAT_INDEX(GL_TIME)], "default.lco");
    EXPECT_STREQ(l->lc_name[GL_CAT_INDEX(GL_CTYPE)], "en_us/0333.lco");
    gl_destroystring(r);
    unsetenv("GL_LANG");
    unsetenv("GL_TIME");

    r = gl_setlocale_4(l, GL_MESSAGES, "native");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "native");
    gl_destroystring(r);

    struct Case {
        int cat;
        const char *name;
        int32_t err;
    } cases[] = {
        {8, "en_us/0333.lco", GL_ERR_BADSLOT},
        {0, "en_us/0333.lco", GL_ERR_BADSLOT},
        {GL_CTYPE, "no_such/0333.lco", GL_ERR_NOFILE},
        {GL_CTYPE, "a_name_longer_than_thirty_two_chars.lco", GL_ERR_NOFILE},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that a code left by the previous one cannot satisfy the check.
        l->err = 0;
        EXPECT_EQ(gl_setlocale_4(l, c.cat, c.name), nullptr) << c.name;
        EXPECT_EQ(l->err, c.err) << c.name;
    }
}

TEST_F(GlsLocale, categories_copy_into_an_empty_locale_and_share_their_data)
{
    Locale src = glstep_locale();
    GlLocale *dst = nullptr;
    ASSERT_EQ(gl_create_null_locale_4(&dst), 0);
    // The empty destination gives its own tables up first.
    for (int c = GL_CTYPE; c <= GL_MESSAGES; c++)
        gl_free_category(dst, c);
    ASSERT_EQ(gl_copy_cat(dst, src.get(), GL_ALL), 0) << dst->err;
    // Equal pointers, not just equal contents: the copy refers to the source's table.
    EXPECT_EQ(dst->class_table, src->class_table);
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_nl_langinfo(dst, 15)), "January");
    EXPECT_EQ(dst->time.eras, nullptr);
    // A category that is already loaded is not overwritten; it would have to be freed first, as
    // the loop above does.
    EXPECT_EQ(gl_copy_cat(dst, src.get(), GL_NUMERIC), -1);
    EXPECT_EQ(dst->err, GL_ERR_LOADED_DST);
    GlLocale *empty = nullptr;
    ASSERT_EQ(gl_create_null_locale_4(&empty), 0);
    // The time category of dst is loaded as well, yet the error names the source, so the source is
    // examined before the destination.
    EXPECT_EQ(gl_copy_cat(dst, empty, GL_TIME), -1);
    EXPECT_EQ(dst->err, GL_ERR_NOTLOADED_SRC);
    gl_lc_unload(empty);
    // The tables in dst are those of src, whose handle unloads them at the end of the test, so dst
    // gives up only what is its own.
    gl_free_nonshared_loc(dst);
}

TEST_F(GlsLocale, the_static_failure_locales_survive_release)
{
    // This locale is a static object: unloading hands it back, and its error code can still be
    // read afterwards.
    EXPECT_EQ(gl_lc_unload(&gl_nomem_locale), &gl_nomem_locale);
    EXPECT_EQ(gl_nomem_locale.err, GL_ERR_NOMEM);
    std::string dir(117, 'd');
    GlLocale *l = nullptr;
    EXPECT_EQ(gl_createlocale2_4(&l, dir.c_str()), -1);
    // Even on failure the output is a readable locale, which is how a caller gets at the error
    // code. It is static, so the test does not unload it.
    EXPECT_EQ(l, &gl_loadfail_locale);
    EXPECT_EQ(l->err, GL_ERR_NOFILE);
    GlLocale *viadir = nullptr;
    std::string d = std::string(QVD_GLS_ROOT) + "/gls/lc11/";
    ASSERT_EQ(gl_createlocale2_4(&viadir, d.c_str()), 0);
    gl_lc_unload(viadir);
}

TEST_F(GlsLocale, file_names_split_into_pieces_and_join_again)
{
    char lltt[8], cs[8], mod[8], name[32];
    // The language is lowered and the territory raised. The first four characters of the file name
    // are the code set in hexadecimal, 0x0333 = 3*256 + 3*16 + 3 = 819, and the rest up to the
    // suffix is the modifier.
    ASSERT_EQ(gl_lc_fname2lc_pieces(nullptr, "EN_us/0333abcd.lco", lltt, cs, mod), 0);
    EXPECT_STREQ(lltt, "en_US");
    EXPECT_STREQ(cs, "819");
    EXPECT_STREQ(mod, "abcd");
    ASSERT_EQ(gl_lc_fname2lc_pieces(nullptr, "en_us/0333.lco", lltt, cs, mod), 0);
    // A missing modifier is written as an empty string, so "abcd" from the call before does not
    // linger.
    EXPECT_STREQ(mod, "");
    ASSERT_EQ(gl_lc_pieces2lc_spec(nullptr, "en_US", "819", "abcd", name), 0);
    EXPECT_STREQ(name, "en_US.819@abcd");
    int32_t err = 0;
    // A digit in the language part makes the whole name invalid.
    EXPECT_EQ(gl_lc_fname2lc_pieces(&err, "e1_us/0333.lco", lltt, cs, mod), -1);
    EXPECT_EQ(err, GL_ERR_BADSPEC);
}

TEST_F(GlsLocale, file_name_forms_turn_back_into_locale_names)
{
    std::string fnames;
    for (const char *k : {"GL_CTYPE", "GL_COLLATE", "GL_NUMERIC", "GL_MONETARY", "GL_TIME", "GL_MESSAGES"})
        fnames += std::string(k) + " = en_us/0333.lco ; ";
    int32_t err = 0;
    char out[GL_LC_FNAME_SIZE];
    ASSERT_EQ(gl_lc_fname2lc_spec(&err, fnames.c_str(), out, nullptr), 0) << err;
    // The entry is 8 + 3 + 9 characters and a blank, 21 in all. The territory keeps its lower case
    // here, unlike in the split pieces.
    EXPECT_EQ(std::string(out).substr(0, 21), "GL_CTYPE = en_us.819 ");
    std::string missing = fnames;
    // Only the first occurrence changes, so one category differs from the other five, and that is
    // enough to refuse the whole string.
    missing.replace(missing.find("0333"), 4, "0334");
    EXPECT_EQ(gl_lc_fname2lc_spec(&err, missing.c_str(), out, nullptr), -1);
    EXPECT_EQ(err, GL_ERR_BADSPEC);
}

// Every character of ISO 8859-1 against Python's unicodedata.
TEST_F(GlsLocale, latin1_characters_match_unicodedata)
{
    Locale l = glstep_locale();
    std::vector<RefLine> ref = reference("latin-1");
    // Guards the loop: a script that failed or stopped early would leave characters unchecked.
    ASSERT_EQ(ref.size(), 256u);
    for (const RefLine &r : ref) {
        unsigned b = r.bytes[0];
        EXPECT_EQ(l->sb_class[b], r.mask) << b;
        EXPECT_EQ(l->sb_upper[b], r.upper) << b;
        EXPECT_EQ(l->sb_lower[b], r.lower) << b;
        // Asking for all 16 class bits at once returns the character's whole mask, which must
        // agree with the direct table entry.
        EXPECT_EQ(_gl_im_iswctype(l.get(), b, 0xffff), r.mask) << b;
        EXPECT_EQ(gl_wcwidth(l.get(), b), r.width) << b;
        unsigned char out[4];
        EXPECT_EQ(gl_full_wctomb(l.get(), out, b), 1);
        // Starts at a value that byte 0 does not convert to, so a call that stored nothing would
        // be noticed there.
        gl_wchar_t wc = 7;
        // As with the C library's mbtowc, the null character converts but reports length 0.
        EXPECT_EQ(gl_full_mbtowc(l.get(), &wc, r.bytes.data(), 1), b == 0 ? 0 : 1);
        EXPECT_EQ(wc, b);
    }
    EXPECT_EQ(gl_ctype(l.get(), "full_width"), 0u);
}

// Every assigned character of Unicode in the UTF-8 locale, and every scalar value's
// conversion both ways.
TEST_F(GlsLocale, utf8_characters_match_unicodedata)
{
    Locale l = glstep_utf8();
    std::vector<RefLine> ref = reference("utf-8");
    ASSERT_GT(ref.size(), 200000u);
    EXPECT_EQ(gl_ctype(l.get(), "full_width"), 0x800u);
    size_t bad = 0;
    for (const RefLine &r : ref) {
        uint32_t w = be(r.bytes);
        int32_t n = static_cast<int32_t>(r.bytes.size());
        bool ok = _gl_im_iswctype(l.get(), w, 0xffff) == r.mask &&
                  _gl_im_ismctype(l.get(), r.bytes.data(), 0xffff) == r.mask &&
                  _gl_im_towupper(l.get(), w) == r.upper && _gl_im_towlower(l.get(), w) == r.lower &&
                  gl_wcwidth(l.get(), w) == r.width;
        gl_wchar_t wc = 0;
        ok = ok && gl_full_mbtowc(l.get(), &wc, r.bytes.data(), n) == (w == 0 ? 0 : n) && wc == w;
        unsigned char out[4];
        ok = ok && gl_full_wctomb(l.get(), out, w) == n && memcmp(out, r.bytes.data(), n) == 0;
        // Counts every mismatch but reports the first ten, so a wrong table does not flood the
        // log.
        if (!ok && bad++ < 10)
            ADD_FAILURE() << "character " << std::hex << w;
    }
    EXPECT_EQ(bad, 0u);
    // Unassigned scalar values are characters without classes; surrogates are not.
    for (uint32_t cp : {0x378u, 0x50000u, 0x10ffffu}) {
        char32_t c = cp;
        unsigned char buf[5] = {};
        // Length of the UTF-8 form. 0x378 takes two bytes, 0xcd 0xb8, and 0x10ffff takes four,
        // 0xf4 0x8f 0xbf 0xbf.
        int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (n == 2) {
            buf[0] = 0xc0 | (c >> 6), buf[1] = 0x80 | (c & 0x3f);
        } else if (n == 4) {
            buf[0] = 0xf0 | (c >> 18), buf[1] = 0x80 | ((c >> 12) & 0x3f), buf[2] = 0x80 | ((c >> 6) & 0x3f),
            buf[3] = 0x80 | (c & 0x3f);
        }
        EXPECT_EQ(gl_full_mblen(l.get(), buf, 4), n) << cp;
        EXPECT_EQ(_gl_im_ismctype(l.get(), buf, 0xffff), 0u) << cp;
    }
    // The three-byte pattern of U+D800, the first surrogate, which UTF-8 does not allow.
    const unsigned char surrogate[] = {0xed, 0xa0, 0x80, 0};
    l->err = 0;
    EXPECT_EQ(gl_full_mblen(l.get(), surrogate, 3), -1);
    EXPECT_EQ(l->err, GL_ERR_ILLEGAL_CHAR);
}

TEST_F(GlsLocale, the_class_table_of_a_loaded_locale_prints_and_reads_back)
{
    Locale l = glstep_utf8();
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    _gl_fprintf_multi(fp, l->class_table, _gl_multi_write_u16);
    // buf and len are valid only once the memory stream is flushed or closed.
    fclose(fp);
    uint16_t zero = 0;
    GlMulti *back = _gl_create_multi(2, 0, &zero);
    FILE *in = fmemopen(buf, len, "r");
    ASSERT_EQ(_gl_fscanf_multi(in, back, 4, _gl_multi_read_u16), 0);
    fclose(in);
    // Characters of one to four bytes in packed form. 0xe9 alone is no UTF-8 character, so it also
    // compares the two tables on a miss.
    for (uint32_t wc : {0x41u, 0xe9u, 0xc3a9u, 0xe4b8adu, 0xf09f9880u}) {
        const unsigned char *a = _gl_retrieve_wchar_multi_nl(nullptr, wc, l->class_table);
        const unsigned char *b = _gl_retrieve_wchar_multi_nl(nullptr, wc, back);
        ASSERT_EQ(a == nullptr, b == nullptr) << wc;
        if (a != nullptr) {
            EXPECT_EQ(memcmp(a, b, 2), 0) << wc;
        }
    }
    _gl_free_multi(back);
    free(buf);
}

struct LangItem {
    int item;
    nl_item c_item;
};

// The locale information items against the C library's own locale of the same name.
// The C library's text of an item as the generated locale object keeps it: the library
// has no time zone, so the generator drops "%Z" and "%z" with the blank before them.
std::string without_zone(const char *s)
{
    std::string t = s;
    // The forms with a blank come first; otherwise removing "%Z" from "%r %Z" would leave the
    // blank behind.
    for (const char *z : {" %Z", " %z", "%Z", "%z"})
        for (size_t at; (at = t.find(z)) != std::string::npos;)
            t.erase(at, strlen(z));
    return t;
}

// Works on the process-wide C locale. When that locale is not installed, the skip returns from
// this helper only, and the calling test goes on with its next line.
void compare_langinfo(GlLocale *l, const char *c_locale)
{
    if (setlocale(LC_ALL, c_locale) == nullptr)
        GTEST_SKIP() << c_locale << " is not generated on this machine (locale-gen)";
    std::vector<LangItem> items = {{0, D_T_FMT}, {55, RADIXCHAR}, {56, THOUSEP}, {57, YESSTR}, {58, NOSTR},
                                   {61, D_FMT}, {62, T_FMT}, {63, T_FMT_AMPM}, {64, AM_STR}, {65, PM_STR},
                                   {67, ERA_D_FMT}, {68, ERA_D_T_FMT}, {69, ERA_T_FMT}, {71, YESEXPR},
                                   {72, NOEXPR}};
    // Relies on the C constants for days and months being consecutive. The library's items are 1
    // to 7 for full day names, 8 to 14 for short ones, 15 to 26 for months and 35 to 46 for short
    // months.
    for (int i = 0; i < 7; i++) {
        items.push_back({1 + i, static_cast<nl_item>(DAY_1 + i)});
        items.push_back({8 + i, static_cast<nl_item>(ABDAY_1 + i)});
    }
    for (int i = 0; i < 12; i++) {
        items.push_back({15 + i, static_cast<nl_item>(MON_1 + i)});
        items.push_back({35 + i, static_cast<nl_item>(ABMON_1 + i)});
    }
    for (const LangItem &it : items) {
        const unsigned char *mine = gl_nl_langinfo(l, it.item);
        ASSERT_NE(mine, nullptr) << it.item;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(mine)), without_zone(nl_langinfo(it.c_item))) << it.item;
    }
    // Taken from localeconv because the nl_langinfo currency item puts a position character before
    // the symbol.
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_nl_langinfo(l, 59)), localeconv()->currency_symbol);
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_nl_langinfo(l, 73)), "gregorian\n");
    EXPECT_STREQ(reinterpret_cast<const char *>(gl_nl_langinfo(l, 66)), "");
    GlLconv *lc = gl_localeconv(l);
    struct lconv *cl = localeconv();
    EXPECT_STREQ(reinterpret_cast<const char *>(lc->mon_decimal_point.s), cl->mon_decimal_point);
    EXPECT_STREQ(reinterpret_cast<const char *>(lc->int_curr_symbol.s), cl->int_curr_symbol);
    EXPECT_STREQ(lc->grouping, cl->grouping);
    EXPECT_EQ(lc->conv[1], cl->frac_digits);
    EXPECT_EQ(lc->conv[2], cl->p_cs_precedes);
    EXPECT_EQ(lc->conv[7], cl->n_sign_posn);
    l->err = 0;
    EXPECT_EQ(gl_nl_langinfo(l, 27), nullptr); // a thirteenth month
    EXPECT_EQ(l->err, GL_ERR_BADSLOT);
    l->err = 0;
    // Numbers outside the item range return null but leave err alone, unlike item 27 above, which
    // sets it.
    EXPECT_EQ(gl_nl_langinfo(l, 74), nullptr);
    EXPECT_EQ(gl_nl_langinfo(l, -1), nullptr);
    EXPECT_EQ(l->err, 0);
    setlocale(LC_ALL, "C");
}

TEST_F(GlsLocale, latin1_locale_information_matches_the_c_library)
{
    Locale l = glstep_locale();
    compare_langinfo(l.get(), "en_US.ISO-8859-1");
}

TEST_F(GlsLocale, utf8_locale_information_matches_the_c_library)
{
    Locale l = glstep_utf8();
    compare_langinfo(l.get(), "en_US.UTF-8");
    // The wide form of the items, read one character at a time; item 1 is "Sunday" and item 73
    // begins "gregorian".
    const gl_wchar_t *w = gl_wc_nl_langinfo(l.get(), 1);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], static_cast<gl_wchar_t>('S'));
    EXPECT_EQ(gl_wc_nl_langinfo(l.get(), 73)[0], static_cast<gl_wchar_t>('g'));
}

} // namespace
