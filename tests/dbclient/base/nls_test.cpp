// CHAR comparison under the client locale and the operating-system locale set-up.
#define QVD_SRC "tests/dbclient/base/nls_test"
#include "base/nls.h"

#include "base/gident.h"
#include "base/glsenv.h"
#include "base/gstr.h"
#include "base/tcb.h"
#include "dbbase_fixture.h"

#include <locale.h>
#include <stdlib.h>

namespace {

using Nls = DbBaseTest;

TEST_F(Nls, comparisons)
{
    // err starts at 9 so that the 0 checked below can only have been written by the call.
    int err = 9;
    EXPECT_EQ(osglsbycmpr(nullptr, "ab", 2, "ab  ", 4, &err), 0);
    EXPECT_EQ(err, 0);
    // Without a locale the answer must agree with charcmp, which pads with blanks: a blank (32)
    // against a tab (9) gives 1.
    EXPECT_EQ(osglsbycmpr(nullptr, "ab", 2, "ab\t", 3, &err), charcmp("ab", 2, "ab\t", 3));
    EXPECT_EQ(osglsbyleng(nullptr, "   ", 3), 0);
    EXPECT_EQ(osglsbyleng(nullptr, "a  ", 3), 1);
    setlocale(LC_COLLATE, "C");
    EXPECT_LT(nlsbycmpr("abc", "abd", 3, &err), 0);
    // A trailing blank and a NUL count as the same here, while a leading NUL sorts before a
    // letter, as the next two lines show.
    EXPECT_EQ(nlsbycmpr("ab ", "ab\0", 3, &err), 0);
    EXPECT_EQ(nlsbycmpr("\0", "a", 1, &err), -1);
    EXPECT_EQ(nlsbycmpr("a", "\0", 1, &err), 1);
    EXPECT_EQ(nlsbycmpr("a", "b", 0, &err), 0);
    EXPECT_EQ(_oncharcmp("ab  ", 4, "ab", 2, &err), 0);
    EXPECT_EQ(CharInRange('b', 'a', 'c'), 1);
    EXPECT_EQ(CharInRange('a', 'b', 'c'), 0);
    EXPECT_EQ(CharInRange('b', 'b', 'b'), 1);
}

TEST_F(Nls, comparisons_under_the_client_locale)
{
    // The tree must be named before chkglsinit, which would otherwise look for the client locale
    // in another place.
    setenv("TESSARONDIR", TESSARON_TREE, 1);
    ASSERT_EQ(chkglsinit(), 0);
    GlLocale *loc = tqz_get_gl_locale_thread();
    ASSERT_NE(loc, nullptr);
    int err = 9;
    EXPECT_EQ(osglsbycmpr(loc, "ab", 2, "ab  ", 4, &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(osglsbycmpr(loc, "abc", 3, "abd", 3, &err), -1);
    EXPECT_EQ(osglsbycmpr(loc, "b", 1, "a", 1, &err), 1);
    EXPECT_EQ(osglsbycmpr(loc, "", 0, "a", 1, &err), -1);
    EXPECT_EQ(osglsbycmpr(loc, "\0x", 2, "a", 1, &err), -1);
    // In 8859-1 0xa0 is the no-break space. It is stripped like the blanks around it, leaving
    // "ab".
    EXPECT_EQ(osglsbyleng(loc, "ab \xa0 ", 5), 2);
    // The client locale collates by base letter first, not by code value.
    EXPECT_EQ(osglsbycmpr(loc, "apple", 5, "Banana  ", 8, &err), -1);
    // With accents set aside, the first value is a prefix of the second, so the shorter sorts
    // first. By code value 0xe9 would exceed 'e' and reverse the result.
    EXPECT_EQ(osglsbycmpr(loc, "r\xe9sum\xe9", 6, "resumes", 7, &err), -1);
    EXPECT_EQ(CharInRange('B', 'a', 'c'), 1);
    EXPECT_EQ(CharInRange('b', 'a', 'c'), 1);
    EXPECT_EQ(CharInRange('a', 'b', 'c'), 0);
    EXPECT_EQ(CharInRange('b', 'b', 'b'), 1);
    EXPECT_EQ(CharInRange(0xe9, 'a', 'f'), 1); // e with acute sorts with e
    const char *names[] = {"cherry", "Banana", "apple"};
    // qsort hands frmcmpr pointers to the array elements, that is, pointers to string pointers.
    qsort(names, 3, sizeof names[0], frmcmpr);
    EXPECT_STREQ(names[0], "apple");
    EXPECT_STREQ(names[1], "Banana");
    EXPECT_STREQ(names[2], "cherry");
}

TEST_F(Nls, dbnls_settings)
{
    struct Case {
        const char *value;
        int want;
    };
    // The whole value must match, not just its first character: "12" counts as unset.
    const Case cases[] = {{"1", 1}, {"2", 2}, {"12", 0}, {"0", 0}, {"", 0}};
    for (const Case &c : cases) {
        setenv("DBNLS", c.value, 1);
        EXPECT_EQ(DBNLSset(), c.want) << c.value;
    }
    unsetenv("DBNLS");
    EXPECT_EQ(DBNLSset(), 0);
}

TEST_F(Nls, nlsinit_applies_the_categories)
{
    setenv("LC_COLLATE", "C", 1);
    // LC_COLLATE alone changes nothing, and only once DBNLS is set does _nlsinit answer its value
    // and mark the flag 0x02 in ostcb.
    EXPECT_EQ(_nlsinit(), 0);
    setenv("DBNLS", "2", 1);
    EXPECT_EQ(_nlsinit(), 2);
    EXPECT_EQ(ostcb->nls_flags & 0x02u, 0x02u);
    setenv("LC_TIME", "xx_NOT.a-locale", 1);
    EXPECT_EQ(_setallocale(0), -7209);
    int err = 0;
    // The null return says only that it failed. The reason, -7204, comes back through err.
    EXPECT_EQ(_osetcollate("xx_NOT.a-locale", &err), nullptr);
    EXPECT_EQ(err, -7204);
}

} // namespace
