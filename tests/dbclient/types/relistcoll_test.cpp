// Classes of compiled patterns under a multibyte locale's collation: the generated
// German UTF-8 locale, which collates Latin characters by base letter and then by
// character, and has no collation entry for the rest of the code set. Ranges follow the
// collation (against relistgold.py's order, worked out from the generator's rules),
// members compare equal only under it, and characters the collation cannot place are
// taken by their code values, never as equal to everything.
#define QVD_SRC "tests/dbclient/types/relistcoll_test"
#include "types/expr.h"
#include "types/relist.h"

#include "base/glsenv.h"
#include "base/seams.h"
#include "gls/glcollate.h"
#include "gls/glctype.h"

#include "dbbase_fixture.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct RelistColl : DbBaseTest {
    GlLocale *loc = nullptr;

    void SetUp() override
    {
        DbBaseTest::SetUp();
        setenv("CLIENT_LOCALE", "de_DE.utf8", 1);
        ASSERT_EQ(chkglsinit(), 0);
        loc = CheckGlsEnv()->client_locale;
        ASSERT_EQ(loc->single_byte, 0);
        ASSERT_EQ(loc->code_value_coll, 0);
        _gnorminit = 0;
    }
    void TearDown() override
    {
        re_cache_clear();
        rfreenormalizer(&normalizer);
        _gnorminit = 0;
        DbBaseTest::TearDown();
    }

    std::string utf8(uint32_t cp)
    {
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xc0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xe0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            s += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            s += static_cast<char>(0xf0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            s += static_cast<char>(0x80 | (cp & 0x3f));
        }
        return s;
    }
    /* A UTF-8 text as the pattern compiler takes it: the locale's wide characters. */
    std::vector<uint32_t> widen(const std::string &s)
    {
        std::vector<uint32_t> w;
        for (size_t p = 0; p < s.size();) {
            gl_wchar_t wc = 0;
            int n = gl_full_mbtowc(loc, &wc, reinterpret_cast<const unsigned char *>(s.data() + p),
                                   static_cast<int32_t>(s.size() - p));
            EXPECT_GT(n, 0) << s;
            if (n <= 0)
                break;
            w.push_back(wc);
            p += static_cast<size_t>(n);
        }
        w.push_back(0);
        return w;
    }
    int match(const std::string &pattern, const std::string &text, int collate)
    {
        std::vector<uint32_t> w = widen(pattern);
        relist_t *l = rcnvtorelist(w.data(), '*', '?', '\\', collate);
        EXPECT_NE(l, nullptr) << pattern;
        if (l == nullptr)
            return -1;
        int r = rrewildmatch(text.data(), static_cast<int>(text.size()), l, collate);
        rfreerelist(l);
        return r;
    }
};

TEST_F(RelistColl, ranges_follow_the_collation_of_the_generated_locale)
{
    std::ifstream in(GOLDEN_DIR "/relist_golden.txt");
    ASSERT_TRUE(in.good());
    unsigned lo, hi, c;
    int want, n = 0, hits = 0;
    while (in >> std::hex >> lo >> hi >> c >> std::dec >> want) {
        std::string pattern = "[" + utf8(lo) + "-" + utf8(hi) + "]";
        for (int collate : {0, 1})
            EXPECT_EQ(match(pattern, utf8(c), collate), want)
                << std::hex << "U+" << c << " in U+" << lo << "-U+" << hi << " collate " << collate;
        ++n;
        hits += want;
    }
    EXPECT_GE(n, 1000);
    EXPECT_GT(hits, n / 10);
}

TEST_F(RelistColl, members_and_ranges_by_hand)
{
    struct Case {
        const char *pattern, *text;
        int collate, want;
    };
    const Case cases[] = {
        {"[a-b]", "ä", 1, 1},       /* by code 0xc3a4 lies far past 'b' */
        {"[a-b]", "B", 0, 1},       /* B follows a at the second level */
        {"[a-b]", "A", 1, 0},       /* A precedes a */
        {"[a-c]", "ç", 1, 0},       /* same letter as c, after it */
        {"[^a-b]", "ä", 1, 0},
        {"[ä]", "ä", 1, 1},
        {"[ä]", "a", 1, 0},         /* one letter, two characters */
        {"[€]", "€", 1, 1},
        {"[€]", "ä", 1, 0},         /* no entry: equal to nothing else */
        {"[€x]", "中", 1, 0},
        {"[a-z]", "€", 1, 0},       /* no entry: by code past 'z' */
        {"[a-z]", "Ω", 0, 0},
        {"[a-€]", "Ω", 1, 1},       /* an end without entry: the range by code */
        {"[a-€]", "中", 1, 0},
        {"x[a-b]*", "xäyz", 1, 1},
        {"*[ß]", "abß", 1, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(match(c.pattern, c.text, c.collate), c.want) << c.pattern << " " << c.text << " " << c.collate;

    /* The evaluator reaches the same classes: NCHAR operands compile with collation. */
    struct Op {
        const char *text, *pattern;
        int truth;
    };
    for (Op o : {Op{"ä", "[a-b]", 1}, Op{"€", "[ä]", 0}, Op{"Äpfel", "[a-b]pfel", 1}, Op{"Straße", "Stra[r-t]e", 0}}) {
        rval_t a, b, r;
        memset(&a, 0, sizeof a);
        memset(&b, 0, sizeof b);
        a.type = b.type = SQLNCHAR;
        a.value.str.text = const_cast<char *>(o.text);
        a.value.str.length = static_cast<int32_t>(strlen(o.text));
        b.value.str.text = const_cast<char *>(o.pattern);
        b.value.str.length = static_cast<int32_t>(strlen(o.pattern));
        ASSERT_EQ(exmatch(EX_MATCHES, &a, &b, &r), 0);
        EXPECT_EQ(r.indicator, 0);
        EXPECT_EQ(r.value.ival, o.truth) << o.text << " MATCHES " << o.pattern;
    }
}

} // namespace
