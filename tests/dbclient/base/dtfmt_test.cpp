// Date formats of a locale environment: every DBDATE form the grammar allows, GL_DATE,
// the defaults and the DATETIME table.
#define QVD_SRC "tests/dbclient/base/dtfmt_test"
#include "base/dtfmt.h"

#include "base/glsenv.h"
#include "base/tcb.h"
#include "dbbase_fixture.h"

namespace {

using Dtfmt = DbBaseTest;

TEST_F(Dtfmt, dbdate_forms)
{
    struct Case {
        const char *dbdate;
        int rc;
        const char *format;
        // The first three are the fields in the order they appear: 1 is the day, 2 the month, 3
        // the year and 0 no field. MDY is therefore 2, 1, 3 and Y4MD is 3, 2, 1.
        int o1, o2, o3, era;
    };
    // With no separator given "/" is used, and "0" means none. A leading G, E or N, or a trailing
    // C or J with 1 or 2, selects an era year: G, N and the digit 1 give %Eg, E and the digit 2
    // give %EC. The year's digit count becomes the width, as in %03.3Ey for Y3. Three digits are
    // taken only with an era, so MDY3C1 passes and MDY3 is refused.
    const Case cases[] = {
        {"MDY4/", 0, "%m/%d/%iY", 2, 1, 3, 0},
        {"mdy4/", 0, "%m/%d/%iY", 2, 1, 3, 0},
        {"DMY2-", 0, "%d-%m-%iy", 1, 2, 3, 0},
        {"Y4MD0", 0, "%iY%m%d", 3, 2, 1, 0},
        {"Y4MD.", 0, "%iY.%m.%d", 3, 2, 1, 0},
        {"DMY4,", 0, "%d,%m,%iY", 1, 2, 3, 0},
        {"MDYY", 0, "%m/%d/%iy", 2, 1, 3, 0},
        {"MDY4", 0, "%m/%d/%iY", 2, 1, 3, 0},
        {"GYMD", 0, "%Eg%02.2Ey/%m/%d", 3, 2, 1, 3},
        {"EY4MD", 0, "%EC%04.4Ey/%m/%d", 3, 2, 1, 3},
        {"NY2DM-", 0, "%Eg%02.2Ey-%d-%m", 3, 1, 2, 1},
        {"MDY3C1", 0, "%m/%d/%Eg%03.3Ey", 2, 1, 3, 2},
        {"MDY3-C2", 0, "%m-%d-%EC%03.3Ey", 2, 1, 3, 2},
        {"MDY4J1", 0, "%m/%d/%Eg%04.4Ey", 2, 1, 3, 1},
        {"DMY2/J2", 0, "%d/%m/%EC%02.2Ey", 1, 2, 3, 1},
        {"MD/", 0, "%m/%d", 2, 1, 0, 0},
        {"MDY3", -1212, "", 0, 0, 0, 0},
        {"", -1212, "", 0, 0, 0, 0},
        {"MDY", -1212, "", 0, 0, 0, 0},
        {"MDY5", -1212, "", 0, 0, 0, 0},
        {"MMY4", -1212, "", 0, 0, 0, 0},
        {"MDY4/X", -1212, "", 0, 0, 0, 0},
        {"MDY4/C3", -1212, "", 0, 0, 0, 0},
        {"XDY4", -1212, "", 0, 0, 0, 0},
        {"GMD", -1212, "", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dbdate);
        char fmt[DTFMT_BUF] = "";
        // era starts at -1 so that an expected 0 has to be written by the call.
        int order[3], era = -1;
        EXPECT_EQ(dtfmt_translate(c.dbdate, fmt, order, &era), c.rc);
        // For a refused form only the return code is checked, not what the output arguments hold.
        if (c.rc != 0)
            continue;
        EXPECT_STREQ(fmt, c.format);
        EXPECT_EQ(order[0], c.o1);
        EXPECT_EQ(order[1], c.o2);
        EXPECT_EQ(order[2], c.o3);
        EXPECT_EQ(era, c.era);
    }
}

TEST_F(Dtfmt, the_environment_takes_dbdate_then_gl_date_then_the_default)
{
    GlsEnvState *st = CheckGlsEnv()->state;
    setenv("DBDATE", "DMY2-", 1);
    setenv("GL_DATE", "%d.%m.%Y", 1);
    // Both variables are set here, so the DBDATE form in the result shows which one wins.
    ASSERT_EQ(initdatetime(), 0);
    EXPECT_STREQ(st->date_fmt, "%d-%m-%iy");
    EXPECT_EQ(st->order_known, 1);
    EXPECT_EQ(st->fmt_set, 1);
    EXPECT_STREQ(st->vars[GLSV_DBDATE], "DMY2-");
    /* The environment answers its saved copy until it is dropped. */
    unsetenv("DBDATE");
    free(st->vars[GLSV_DBDATE]);
    st->vars[GLSV_DBDATE] = nullptr;
    ASSERT_EQ(initdatetime(), 0);
    EXPECT_STREQ(st->date_fmt, "%d.%m.%Y");
    // A GL_DATE format leaves the field order unknown; DBDATE above and the default below both
    // give one.
    EXPECT_EQ(st->order_known, 0);
    EXPECT_STREQ(st->vars[GLSV_GL_DATE], "%d.%m.%Y");
    unsetenv("GL_DATE");
    free(st->vars[GLSV_GL_DATE]);
    st->vars[GLSV_GL_DATE] = nullptr;
    ASSERT_EQ(initdatetime(), 0);
    EXPECT_STREQ(st->date_fmt, "%m/%d/%iY");
    EXPECT_EQ(st->field_order[0], 2);
    char buf[DTFMT_BUF];
    // The DBDATE text is passed as an argument here, and the variable itself is unset at this
    // point.
    EXPECT_EQ(nogetenv_getglsfmt("Y4MD-", nullptr, buf, 1), 0);
    EXPECT_STREQ(buf, "%iY-%m-%d");
    // An empty DBDATE counts as set: it is translated and refused with -1212, and the default is
    // not used in its place.
    setenv("DBDATE", "", 1);
    EXPECT_EQ(initdatetime(), -1212);
    EXPECT_EQ(get_glserror(), -1212);
}

TEST_F(Dtfmt, datetime_table_only_with_use_dtenv)
{
    GlsEnv *env = CheckGlsEnv();
    ASSERT_EQ(initdatetime(), 0);
    for (auto &row : env->dt_fmts)
        for (char *f : row)
            EXPECT_EQ(f, nullptr);
    // The first initdatetime ran without USE_DTENV, so its results are freed and the flag bits
    // cleared before the variable is set and the table is built again.
    dtfmt_free(env);
    Gentcb *g = CheckGenInit();
    g->flags &= ~0x60u;
    setenv("USE_DTENV", "1", 1);
    setenv("DBTIME", "%iY-%m-%d %H:%M:%S.%F5", 1);
    ASSERT_EQ(initdatetime(), 0);
    ASSERT_NE(env->dt_fmts[0][5], nullptr);
    // The row is the first field and the column the last: [0][5] runs from year to second and
    // [3][4] from hour to minute. Each entry is cut out of the one DBTIME format, so the ".%F5"
    // after the seconds is left off here, and two-digit fields gain the width 02.
    EXPECT_STREQ(env->dt_fmts[0][5], "%iY-%02m-%02d %02H:%02M:%02S");
    EXPECT_STREQ(env->dt_fmts[3][4], "%02H:%02M");
    EXPECT_STREQ(env->dt_fmts[7][7], "%F2");
    unsetenv("DBTIME");
    EXPECT_EQ(env->dt_fmts[7][8], nullptr);
    dtfmt_free(env);
}

TEST_F(Dtfmt, month_caches_and_lower_casing)
{
    GlsEnvState *st = CheckGlsEnv()->state;
    ASSERT_EQ(initdatetime(), 0);
    ASSERT_NE(st->mon, nullptr);
    EXPECT_EQ(st->mon->count, 12);
    EXPECT_STREQ(st->mon->names[8], "september");
    EXPECT_STREQ(st->abmon->names[11], "dec");
    // The text is lowered in place and its length returned, so it has to be a writable array and
    // not a literal.
    char t[] = "JaNuAr";
    EXPECT_EQ(tolower_string(t), 6);
    EXPECT_STREQ(t, "januar");
    char e[] = "";
    EXPECT_EQ(tolower_string(e), 0);
    dtfmt_free(CheckGlsEnv());
}

// With the locale loaded the caches hold the English names first (the calendar is
// Gregorian), then the locale's own, lower-cased; a locale without eras leaves the era
// caches empty.
TEST_F(Dtfmt, caches_take_the_locales_own_names_after_the_english_ones)
{
    // Points at the build's own tree in place of the scratch one, and has to be set before
    // chkglsinit loads the locale.
    setenv("TESSARONDIR", TESSARON_TREE, 1);
    setenv("CLIENT_LOCALE", "en_US.utf8", 1);
    ASSERT_EQ(chkglsinit(), 0);
    GlsEnvState *st = CheckGlsEnv()->state;
    EXPECT_EQ(st->gregorian, 1);
    ASSERT_NE(st->abmon, nullptr);
    ASSERT_NE(st->abmon->next, nullptr);
    const GlsNameSet *own = st->abmon->next;
    EXPECT_EQ(own->count, 12);
    EXPECT_STREQ(own->names[0], "jan");
    ASSERT_NE(st->mon->next, nullptr);
    EXPECT_STREQ(st->mon->next->names[1], "february");
    EXPECT_EQ(st->era1, nullptr);
    EXPECT_EQ(st->era2, nullptr);
    // Neither DBDATE nor GL_DATE is set, so the built-in default holds with a locale loaded too.
    EXPECT_STREQ(st->date_fmt, "%m/%d/%iY");
    EXPECT_EQ(st->order_known, 1);
}

} // namespace
