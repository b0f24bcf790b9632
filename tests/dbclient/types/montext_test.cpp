// Decimal separator translation and MONEY text: the conventions of DBMONEY and of the
// built-in default, destinations that are too small, and money text read back into a
// DECIMAL through the coercion.
#define QVD_SRC "tests/dbclient/types/montext_test"
#include "types/montext.h"

#include "base/glsenv.h"
#include "types/decimal.h"
#include "types/lconv.h"
#include "types/rval.h"

#include "dbbase_fixture.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

using Montext = DbBaseTest;

/* The money conventions of the current environment set up again from DBMONEY. */
void use_dbmoney(const char *value)
{
    if (value != nullptr)
        setenv("DBMONEY", value, 1);
    else
        unsetenv("DBMONEY");
    CheckGlsEnv()->state->money_state = 0;
    rmoninit();
}

TEST_F(Montext, money_text_under_dbmoney)
{
    use_dbmoney("DM,");
    char out[32];
    const char *end = nullptr;
    ASSERT_EQ(rdecmon("1234,50", out, sizeof out, &end), 0);
    EXPECT_STREQ(out, "DM1234,50");
    EXPECT_EQ(*end, '\0');
    ASSERT_EQ(rmondec("DM1.234,50", 10, out, sizeof out, &end), 0);
    EXPECT_STREQ(out, "1234,50");
    ASSERT_EQ(rmondec("   ", 3, out, sizeof out, &end), 0);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(rmondec("D5", 2, out, sizeof out, &end), 0);
    EXPECT_STREQ(out, "5") << "a partial front symbol is skipped as far as it agrees";
    ASSERT_EQ(rmondec("DM12,5xyz", 4, out, sizeof out, &end), 0);
    EXPECT_STREQ(out, "12") << "the byte limit ends the reading";

    /* Too small a destination is refused, never overrun. */
    char small[6];
    memset(small, 'x', sizeof small);
    EXPECT_EQ(rdecmon("1234,50", small, sizeof small, &end), MON_E_NOFIT);
    EXPECT_EQ(rmondec("DM1.234,50", 10, small, 4, &end), MON_E_NOFIT);
    EXPECT_EQ(small[5], 'x');

    char text[16] = "1234.5";
    ASSERT_EQ(rdecstr(text, sizeof text, 0), 0);
    EXPECT_STREQ(text, "1234,5");
    char cut2[16] = "123456.75";
    EXPECT_EQ(rdecstr(cut2, 6 + 1, 0), 0);
    EXPECT_STREQ(cut2, "123456") << "flag 0: the fraction goes when the text does not fit";
    strcpy(cut2, "123456.75");
    EXPECT_EQ(rdecstr(cut2, 7, 1), MON_E_NOFIT);
    ASSERT_EQ(gDecstrtoANSI("1.234,5", out, sizeof out), 0);
    EXPECT_STREQ(out, "1234.5");

    /* MONEY text into a DECIMAL. */
    rval_t c{};
    c.type = SQLCHAR;
    c.value.str.text = const_cast<char *>("DM1.234,50");
    c.value.str.length = 10;
    dec_t d;
    ASSERT_EQ(todecimalmon(&c, &d), 0);
    dec_t want;
    deccvasc_net("1234.50", 7, &want);
    EXPECT_EQ(deccmp(&d, &want), 0);
    use_dbmoney(nullptr);
}

TEST_F(Montext, the_point_stays_when_it_is_the_conventions)
{
    use_dbmoney("$.");
    char text[8] = "12.5";
    EXPECT_EQ(rdecstr(text, sizeof text, 0), 0);
    EXPECT_STREQ(text, "12.5");
    char out[16];
    ASSERT_EQ(rdecmon("12.50", out, sizeof out, nullptr), 0);
    EXPECT_STREQ(out, "$12.50");
    char tiny[3];
    EXPECT_EQ(gdecimalpoint("12.5", ".", 1, ",", 1, tiny, sizeof tiny), MON_E_NOFIT);
    EXPECT_EQ(gdecimalpoint("", ".", 1, ",", 1, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "");
    use_dbmoney(nullptr);
}

} // namespace
