// Locale environments: the default environment, its initialisation and saved variables,
// reuse by equal settings, comparison rules and the hooks given to the locale library.
#define QVD_SRC "tests/dbclient/base/glsenv_test"
#include "base/glsenv.h"

#include "base/genv.h"
#include "base/rmsg.h"
#include "base/seams.h"
#include "base/tcb.h"
#include "dbbase_fixture.h"
#include "gls/glext.h"

#include <string.h>

namespace {

using Glsenv = DbBaseTest;

TEST_F(Glsenv, default_environment_without_locale_variables)
{
    EXPECT_EQ(gls_env_global, nullptr);
    // The first call makes the default environment current and counts it; before that the global
    // pointer is null. This has to run before chkglsinit for the null check to hold.
    EXPECT_EQ(CheckGlsEnv(), &gls_env);
    EXPECT_EQ(glsenv_count, 1);
    ASSERT_EQ(chkglsinit(), 0);
    GlsEnvState *st = gls_env.state;
    EXPECT_STREQ(st->vars[GLSV_CLIENT_LOCALE], "en_US.8859-1");
    // Bit 0 marks the client locale as defaulted. The saved variable keeps the spelling
    // "en_US.8859-1", while the category name uses the numeric form "en_US.819".
    EXPECT_EQ(st->defaulted & 1u, 1u);
    EXPECT_STREQ(st->cat_names[0], "en_US.819");
    EXPECT_EQ(st->cv_client2db, nullptr);
    EXPECT_EQ(st->kinds, 1);
    EXPECT_STREQ(st->date_fmt, "%m/%d/%iY");
    EXPECT_STREQ(ggetglsenv("client_locale"), "en_US.8859-1");
    EXPECT_EQ(ggetglsenv("LANG"), nullptr);
    EXPECT_EQ(tqz_gl_init(), 0);
}

TEST_F(Glsenv, initialisation_in_the_tree_laid_out_by_the_build)
{
    // The directory must be set before the first initialisation, which loads the locale from it.
    // The real message text below shows that message lookup works from that tree as well.
    setenv("TESSARONDIR", TESSARON_TREE, 1);
    ASSERT_EQ(chkglsinit(), 0);
    ASSERT_NE(gls_env.client_locale, nullptr);
    EXPECT_EQ(gls_env.state->cat_sources[0], 1);
    EXPECT_EQ(tqz_get_gl_locale_thread(), gls_env.client_locale);
    char buf[64];
    EXPECT_EQ(rgetmsg(-201, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "A syntax error has occurred.");
}

TEST_F(Glsenv, without_the_en_us_locale_file_initialisation_fails)
{
    // fs::remove deletes a single entry and throws for a directory that still has contents, so
    // this needs gls to be a link or an empty directory.
    fs::remove(root / "tessaron" / "gls");
    EXPECT_EQ(chkglsinit(), -23101);
    EXPECT_EQ(gls_env.state->kinds, 0);
    EXPECT_EQ(gls_env.client_locale, nullptr);
    char buf[64] = "";
    // When the locale cannot be loaded, rgetmsg returns the initialisation error instead of 0 and
    // fills the buffer with a fixed text in place of message -201. An 8-byte buffer gets 7
    // characters and a terminator.
    EXPECT_EQ(rgetmsg(-201, buf, sizeof buf), -23101);
    EXPECT_STREQ(buf, "Unable to load locale categories.");
    char small[8];
    EXPECT_EQ(rgetmsg(-201, small, sizeof small), -23101);
    EXPECT_STREQ(small, "Unable ");
    EXPECT_EQ(tqz_gl_init(), -1);
    /* The control block made during the failed set-up stays. */
    EXPECT_NE(ostcb, nullptr);
}

TEST_F(Glsenv, client_and_database_locales_are_saved)
{
    setenv("CLIENT_LOCALE", "en_US.819", 1);
    ASSERT_EQ(chkglsinit(), 0);
    GlsEnvState *st = gls_env.state;
    EXPECT_STREQ(st->vars[GLSV_CLIENT_LOCALE], "en_US.819");
    // The unset database locale takes its value from the client locale, and bit 1 records that it
    // was defaulted.
    EXPECT_STREQ(st->vars[GLSV_DB_LOCALE], "en_US.819");
    EXPECT_EQ(st->defaulted & 2u, 2u);
}

TEST_F(Glsenv, failed_initialisation_is_tried_again)
{
    setenv("DBDATE", "MDY3", 1);
    // A failure must leave both kinds and initialising at 0. The next call then does the work
    // again with the corrected DBDATE instead of repeating the old error.
    EXPECT_NE(chkglsinit(), 0);
    EXPECT_EQ(gls_env.state->kinds, 0);
    EXPECT_EQ(gls_env.state->initialising, 0);
    setenv("DBDATE", "MDY4/", 1);
    EXPECT_EQ(chkglsinit(), 0);
}

TEST_F(Glsenv, nls_mode_needs_lc_ctype)
{
    setenv("DBNLS", "1", 1);
    ASSERT_EQ(chkglsinit(), 0);
    EXPECT_EQ(gls_env.state->nls_mode, 1);
    EXPECT_STREQ(gls_env.state->cat_names[0], "en_US.819");
}

TEST_F(Glsenv, equal_settings_reuse_an_environment)
{
    setenv("DBDATE", "MDY4/", 1);
    // The snapshot picks up the environment variables as they are at this moment, so each setenv
    // has to come before the snapshot that should see it.
    GlsEnvLocale *a = CreateGlsEnvLocale();
    ASSERT_NE(a, nullptr);
    GlsEnv *found = nullptr;
    /* The default environment was initialised with these very settings. */
    EXPECT_EQ(CheckExistingGlsEnv(a, &found), 0);
    EXPECT_EQ(found, &gls_env);
    setenv("DBDATE", "DMY4/", 1);
    GlsEnvLocale *b = CreateGlsEnvLocale();
    EXPECT_EQ(CheckExistingGlsEnv(b, &found), -1);
    // found still held &gls_env from the earlier match; a failed search clears it to null.
    EXPECT_EQ(found, nullptr);
    GlsEnv *e2 = nullptr;
    // Passing 1 also initialises the new environment and makes it current, as the next check
    // shows.
    ASSERT_EQ(CreateGlsEnv(b, &e2, 1), 0);
    EXPECT_EQ(CheckGlsEnv(), e2);
    EXPECT_EQ(glsenv_count, 2);
    EXPECT_STREQ(e2->state->date_fmt, "%d/%m/%iY");
    EXPECT_EQ(CheckExistingGlsEnv(b, &found), 0);
    EXPECT_EQ(found, e2);
    setenv("DBDATE", "dmy4/", 1);
    GlsEnvLocale *same = CreateGlsEnvLocale();
    // The lower-case "dmy4/" matches the environment made from "DMY4/", because settings are
    // compared without regard to case.
    EXPECT_EQ(CheckExistingGlsEnv(same, &found), 0);
    EXPECT_EQ(found, e2);
    EXPECT_EQ(InitGlsEnv(&gls_env), 0);
    EXPECT_EQ(CheckGlsEnv(), &gls_env);
    // The snapshots stay with the caller and are released with plain free, including b, from which
    // e2 was created.
    free(a);
    free(same);
    free(b);
    EXPECT_EQ(FreeAllGlsEnv(), 0);
    EXPECT_EQ(CheckGlsEnv(), &gls_env);
}

TEST_F(Glsenv, creation_that_fails_to_initialise_frees_everything)
{
    // The default environment is brought up first, so there is a working current environment that
    // the failed creation must leave in place.
    ASSERT_EQ(chkglsinit(), 0);
    setenv("DBDATE", "bad", 1);
    GlsEnvLocale *s = CreateGlsEnvLocale();
    GlsEnv *e = nullptr;
    EXPECT_NE(CreateGlsEnv(s, &e, 1), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(CheckGlsEnv(), &gls_env);
    // The list must hold nothing beyond its first element, so the half-made environment was
    // unlinked as well as freed.
    EXPECT_EQ(GlsEnv_List->next, nullptr);
    free(s);
}

TEST_F(Glsenv, comparison_fields)
{
    EXPECT_EQ(CompareLocaleField(nullptr, 0, nullptr), 0);
    EXPECT_EQ(CompareLocaleField("A", 0, "a"), 0);
    // A middle argument of 1 lets a value match a null on the other side; with 0 the same pair
    // differs.
    EXPECT_EQ(CompareLocaleField("x", 1, nullptr), 0);
    EXPECT_EQ(CompareLocaleField("x", 0, nullptr), -1);
    EXPECT_EQ(CompareLocaleField(nullptr, 0, "x"), -1);
    EXPECT_EQ(CompareLocale(nullptr, nullptr), 0);
    GlsEnvLocale s{};
    EXPECT_EQ(CompareLocale(nullptr, &s), -1);
}

TEST_F(Glsenv, hooks_reach_the_client)
{
    ASSERT_EQ(setup_glext_funcs(1), 0);
    EXPECT_EQ(setup_glext_funcs(2), -1);
    setenv("DBDATE", "DMY4/", 1);
    EXPECT_STREQ(_gl_ext_getenv("DBDATE"), "DMY4/");
    std::string n79(79, 'N'), n80(80, 'N');
    // The longest accepted variable name is 79 characters. One of 80 is refused, as is a string
    // without "=".
    std::string ok = n79 + "=v", bad = n80 + "=v";
    EXPECT_EQ(_gl_ext_putenv(ok.data()), 0);
    EXPECT_STREQ(getenv(n79.c_str()), "v");
    EXPECT_EQ(_gl_ext_putenv(bad.data()), -1);
    char noeq[] = "NOEQ";
    EXPECT_EQ(_gl_ext_putenv(noeq), -1);
    GlDate d{};
    EXPECT_EQ(_gl_ext_currdate(&d), 0);
    EXPECT_GE(d.year, 2000);
    EXPECT_GE(d.month, 1);
    int32_t handle = 5;
    EXPECT_EQ(_gl_ext_errno(&handle), &handle);
    // Without a handle the hook falls back to the address of temperr. The cast serves the address
    // comparison and nothing is read through it.
    EXPECT_EQ(_gl_ext_errno(nullptr), reinterpret_cast<int32_t *>(&temperr));
}

TEST_F(Glsenv, locale_names_from_file_names_and_composite_locale_names)
{
    char out[GLSENV_CATNAME];
    // With the last argument at 1 the file name is read as a hexadecimal code set number: 0333 is
    // 3*256 + 3*16 + 3 = 819. The territory is put in capitals, giving "en_US.819". With 0 the
    // part after the slash is copied as it is.
    EXPECT_EQ(chglcfile2sp("en_us/0333.lco", out, 1), 0);
    EXPECT_STREQ(out, "en_US.819");
    EXPECT_EQ(chglcfile2sp("en_us/0333.lco", out, 0), 0);
    EXPECT_STREQ(out, "0333.lco");
    EXPECT_EQ(chglcfile2sp("nolocale", out, 0), -1);
    EXPECT_EQ(chglcfile2sp("x/0333.lco", out, 1), -1);
    EXPECT_EQ(chglcfile2sp(nullptr, out, 1), -1);
    std::string longname = "en_us/" + std::string(100, 'a');
    // An over-long file name is cut to fit the buffer and still counts as success.
    EXPECT_EQ(chglcfile2sp(longname.c_str(), out, 0), 0);
    EXPECT_EQ(strlen(out), GLSENV_CATNAME - 1u);

    ASSERT_EQ(chkglsinit(), 0);
    char composite[GLSENV_COMPOSITE_MAX];
    // The first name replaces GL_CTYPE alone; the null second name leaves the other categories at
    // their current names.
    EXPECT_EQ(mklocspec("en_US.8859-1", nullptr, composite, 0, 0, 0), 0);
    EXPECT_STREQ(composite, "GL_CTYPE = en_US.8859-1 ; GL_COLLATE = en_US.819 ; GL_NUMERIC = en_US.819 ; "
                       "GL_MONETARY = en_US.819 ; GL_TIME = en_US.819 ; GL_MESSAGES = en_US.819 ; ");
    gls_env.state->flags |= 0x02;
    EXPECT_EQ(mklocspec("de_DE.8859-1", "de_DE.8859-1", composite, 0, 0, 0), 0);
    EXPECT_EQ(std::string(composite).find("de_DE"), std::string::npos);
    // While the 0x02 flag is set the names passed in are ignored, so it is cleared before the
    // over-long names are tried.
    gls_env.state->flags = 0;
    std::string huge(300, 'x');
    EXPECT_EQ(mklocspec(huge.c_str(), huge.c_str(), composite, 0, 0, 0), -1);
}

TEST_F(Glsenv, saved_locales_and_converters_are_put_back)
{
    setenv("TESSARONDIR", TESSARON_TREE, 1);
    ASSERT_EQ(chkglsinit(), 0);
    GlsEnvState *st = gls_env.state;
    GlLocale *client = gls_env.client_locale;
    // These converter pointers are made-up addresses, good for comparing and nothing else. They
    // must not be dereferenced or closed.
    GlConv *a = reinterpret_cast<GlConv *>(0x10), *b = reinterpret_cast<GlConv *>(0x20);
    // The state is made stale on purpose, so the checks below can tell that restorelang resets it
    // and rebuilds the category name.
    st->money_state = 1;
    _gnorminit = 1;
    snprintf(st->cat_names[2], GLSENV_CATNAME, "stale");
    /* restorelang puts what the caller hands over in place. */
    EXPECT_EQ(restorelang(2, client, client, nullptr, nullptr, a, b), 0);
    EXPECT_EQ(st->nls_mode, 2);
    EXPECT_EQ(st->saved_client, client);
    EXPECT_EQ(st->cv_saved_os[0], a);
    EXPECT_STREQ(st->cat_names[2], "en_US.819");
    EXPECT_EQ(st->money_state, 0);
    EXPECT_EQ(_gnorminit, 0);
    /* restoreploc makes the saved ones current again. */
    setenv("DBNLS", "1", 1);
    EXPECT_EQ(restoreploc(), 0);
    EXPECT_EQ(gls_env.client_locale, client);
    // The saved slot is emptied once its locale becomes current, so the same locale is not held as
    // both.
    EXPECT_EQ(st->saved_client, nullptr);
    EXPECT_EQ(st->cv_client2os, a);
    EXPECT_EQ(st->cv_os2client, b);
    EXPECT_EQ(st->nls_mode, 1);
    unsetenv("DBNLS");
    EXPECT_EQ(restoreploc(), 0);
    EXPECT_EQ(st->nls_mode, 2);
    // The made-up converters are taken out before later clean-up could try to close them.
    st->cv_client2os = st->cv_os2client = st->cv_saved_os[0] = st->cv_saved_os[1] = nullptr;
}

TEST_F(Glsenv, initialisation_errors_map_to_the_clients_codes)
{
    struct Case {
        int gls, client;
    };
    const Case cases[] = {{3, -23102}, {-2, -23102}, {8, -23101}, {21, -23101}, {12, -23115},
                          {58, -23115}, {-5, -23110}, {-1, -23110}, {-23104, -23104}};
    for (const Case &c : cases) {
        set_glserror(c.gls);
        EXPECT_EQ(getiniterr(), c.client) << c.gls;
        // The translated code is also stored back as the current error, so later readers see the
        // client's number and not the library's. A code already in the client's range, such as
        // -23104, passes through unchanged.
        EXPECT_EQ(get_glserror(), c.client);
    }
}

} // namespace
