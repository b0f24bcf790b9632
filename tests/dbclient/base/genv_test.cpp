// The environment-variable table: the precedence of the process environment, the
// user's file, the system file and the defaults; the configuration-file rules; the
// setters; NLS mode; trusted roots.
#define QVD_SRC "tests/dbclient/base/genv_test"
#include "base/genv.h"

#include "base/bmem.h"
#include "base/glsenv.h"
#include "base/tcb.h"
#include "dbbase_fixture.h"
#include "gls/glext.h"

#include <stdio.h>
#include <string.h>

namespace {

// The system file lies under TESSARONDIR and the user's under HOME, both inside the scratch root.
// They are read when the table is built, so a test writes them before its first lookup or drops
// the table with gFreeEVars afterwards.
struct Genv : DbBaseTest {
    void system_file(const std::string &text) { write("tessaron/etc/tessaron.rc", text); }
    void user_file(const std::string &text) { write("home/.tessaron", text); }
    // Returns "(null)" for no value, so that it can be told from a variable set to the empty
    // string. A row of -1 makes the lookup go by name.
    static std::string value(const char *name, int row = -1)
    {
        const char *v = idx_ggetenv(name, row);
        return v == nullptr ? std::string("(null)") : std::string(v);
    }
};

TEST_F(Genv, table_rows_keep_their_numbers)
{
    // Lookups pass row numbers as plain constants, so a row inserted in the middle would shift the
    // ones behind it. The row after the last, 353, has a null name and ends the table.
    EXPECT_EQ(Num_DVals, 353);
    struct Row {
        int row;
        const char *name;
        const char *dflt;
        int maximum;
    };
    const Row rows[] = {
        {0, "ACCEPTKEY", nullptr, 0},          {66, "CLIENT_LOCALE", nullptr, 0},
        {93, "DBDELIMITER", "|", 0},           {104, "DBPATH", ".", 0},
        {105, "DBPRINT", "lp -s", 0},          {111, "DBTEMP", "/tmp", 0},
        {122, "DELIMIDENT", nullptr, 0},       {167, "TQZ_FREE_FD", nullptr, 0},
        {208, "TESSARONDIR", "/usr/tessaron", 256}, {215, "TESSARONSERVER", nullptr, 128},
        {234, "LANG", nullptr, 0},             {241, "LC_TIME", nullptr, 0},
        {328, "SUBQCACHESZ", "10", 0},         {332, "TERMCAP", "/etc/termcap", 0},
        {346, "USE_DTENV", nullptr, 0},        {352, "XTRACE", nullptr, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(Qwv_DVals[r.row].name, r.name);
        EXPECT_EQ(Qwv_DVals[r.row].dflt == nullptr, r.dflt == nullptr);
        if (r.dflt != nullptr) {
            EXPECT_STREQ(Qwv_DVals[r.row].dflt, r.dflt);
        }
        EXPECT_EQ(Qwv_DVals[r.row].maximum, r.maximum);
    }
    EXPECT_EQ(Qwv_DVals[353].name, nullptr);
}

TEST_F(Genv, precedence_environment_user_file_system_file_default)
{
    // DBTEMP stands in both files and in the environment, DBMONEY in both files and DBDATE in this
    // one only, so each case shows one step of the order.
    system_file("DBDATE DMY4/\nDBMONEY $,\nDBTEMP /sys/tmp\n");
    user_file("DBMONEY EUR.\nDBTEMP /user/tmp\n");
    setenv("DBTEMP", "/env/tmp", 1);
    struct Case {
        const char *name;
        int row;
        const char *want;
    };
    const Case cases[] = {
        {"DBTEMP", 111, "/env/tmp"},      // environment over both files
        {"DBMONEY", 101, "EUR."},         // user file over system file
        {"DBDATE", 91, "DMY4/"},          // system file over no default
        {"DBPATH", 104, "."},             // default
        {"SUBQCACHESZ", -1, "10"},        // default by name
        {"DBCENTURY", 85, "(null)"},      // nothing anywhere
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value(c.name, c.row), c.want);
        // The lookup by name must agree with the one by row number.
        EXPECT_EQ(value(c.name), c.want);
    }
    EXPECT_EQ(value("NO_SUCH_VARIABLE"), "(null)");
    // gerrno tells the failures apart: -5 is an unknown name and -7 a null one.
    EXPECT_EQ(gerrno, -5);
    EXPECT_EQ(idx_ggetenv(nullptr, -1), nullptr);
    EXPECT_EQ(gerrno, -7);
}

TEST_F(Genv, defaults_without_tessarondir_or_files)
{
    unsetenv("TESSARONDIR");
    EXPECT_EQ(value("TESSARONDIR", 208), "/usr/tessaron");
    EXPECT_EQ(value("DBPATH", 104), ".");
}

TEST_F(Genv, too_long_environment_value_is_refused_for_the_table_value)
{
    // The row's maximum is 128 characters: 129 are refused with -4 and 128 are accepted. With no
    // file entry and no default the refused value leaves nothing to return.
    setenv("TESSARONSERVER", std::string(129, 's').c_str(), 1);
    EXPECT_EQ(value("TESSARONSERVER", 215), "(null)");
    EXPECT_EQ(gerrno, -4);
    setenv("TESSARONSERVER", std::string(128, 's').c_str(), 1);
    EXPECT_EQ(value("TESSARONSERVER", 215), std::string(128, 's'));
    /* A stale row number falls back to the name. */
    setenv("TESSARONSERVER", std::string(129, 's').c_str(), 1);
    EXPECT_EQ(value("TESSARONSERVER", -1), "(null)");
}

TEST_F(Genv, configuration_lines_blanks_comments_and_empty_values)
{
    system_file("# comment DBTIME x\n\nDBDATE  MDY4/ \nDBANSIWARN\nDBTIME\t%H:%M a b\n");
    // Blanks between name and value are skipped, but one at the end of the line stays part of the
    // value. A name alone gives an empty value, not a missing one.
    EXPECT_EQ(value("DBDATE", 91), "MDY4/ ");
    const char *w = idx_ggetenv("DBANSIWARN", 81);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, "");
    EXPECT_EQ(value("DBTIME", 112), "%H:%M a b");
}

TEST_F(Genv, line_without_newline_and_byte_ff_end_the_file)
{
    // The byte FF is taken for the end of the file, so the line it stands in is lost and so is the
    // DBMONEY line after it.
    system_file("DBDATE DMY2-\nDBTIME x\xff" "y\nDBMONEY $\n");
    EXPECT_EQ(value("DBDATE"), "DMY2-");
    EXPECT_EQ(value("DBTIME"), "(null)");
    EXPECT_EQ(value("DBMONEY"), "(null)");
    // Drops the table so that the next lookup reads the new file. There the DBTIME line has no
    // newline, and it is lost too.
    gFreeEVars();
    system_file("DBDATE DMY2-\nDBTIME x");
    EXPECT_EQ(value("DBTIME"), "(null)");
}

TEST_F(Genv, envignore_names_are_skipped_and_empty_pieces_are_harmless)
{
    system_file("DBDATE DMY2-\nDBMONEY $,\nDBTIME x\n");
    // The names are separated by colons; the leading, doubled and trailing colons make empty
    // pieces. Both listed names are then ignored in the system file, while DBTIME is still read.
    setenv("ENVIGNORE", ":DBDATE::DBMONEY:", 1);
    EXPECT_EQ(value("DBDATE"), "(null)");
    EXPECT_EQ(value("DBMONEY"), "(null)");
    EXPECT_EQ(value("DBTIME"), "x");
}

TEST_F(Genv, unknown_name_on_the_last_user_line_fails_the_first_lookup_only)
{
    user_file("DBDATE DMY2-\nNOT_A_VARIABLE 1\n");
    /* The control block's locale set-up makes the first lookup; start over after it. */
    ASSERT_NE(CheckOsInit(), nullptr);
    gFreeEVars();
    // Reading the bad line fails this lookup, although DBDATE itself was read well. The same call
    // right after it succeeds with the file unchanged.
    EXPECT_EQ(idx_ggetenv("DBDATE", 91), nullptr);
    EXPECT_EQ(value("DBDATE", 91), "DMY2-");
}

TEST_F(Genv, nls_mode_fills_the_category_variables)
{
    setenv("DBNLS", "1", 1);
    setenv("LANG", "de_DE.8859-1", 1);
    // Neither category is set anywhere, so with DBNLS on both take the value of LANG.
    EXPECT_EQ(value("LC_CTYPE", 238), "de_DE.8859-1");
    EXPECT_EQ(value("LC_TIME", 241), "de_DE.8859-1");
}

TEST_F(Genv, nls_mode_without_lang_takes_the_default_and_keeps_file_values)
{
    system_file("DBNLS 2\nLC_COLLATE fr_FR.8859-1\n");
    // DBNLS works from a file as well as from the environment. The fixture has cleared LANG, so
    // en_US.819 is filled in, but only where a category has no value of its own.
    EXPECT_EQ(value("LC_CTYPE", 238), "en_US.819");
    EXPECT_EQ(value("LC_COLLATE", 237), "fr_FR.8859-1");
}

TEST_F(Genv, nls_mode_with_an_empty_environment_value_also_sets_the_environment)
{
    setenv("DBNLS", "1", 1);
    setenv("LC_NUMERIC", "", 1);
    // Looking up one variable is enough to fill in all categories, and for LC_NUMERIC, which is
    // set but empty, the process environment itself is changed.
    EXPECT_EQ(value("LC_MONETARY", 239), "en_US.819");
    EXPECT_STREQ(getenv("LC_NUMERIC"), "en_US.819");
}

TEST_F(Genv, ginsenv_rules)
{
    ASSERT_EQ(greadenv(), 0);
    // A null name gives -7, an unknown one -5 and a value over the row's maximum -4.
    EXPECT_EQ(ginsenv(nullptr, "x", nullptr), -7);
    EXPECT_EQ(ginsenv("NOT_A_VARIABLE", "x", nullptr), -5);
    EXPECT_EQ(ginsenv("TESSARONSERVER", std::string(129, 'x').c_str(), nullptr), -4);
    EXPECT_EQ(ginsenv("DBDATE", "Y4MD-", nullptr), 0);
    EXPECT_EQ(value("DBDATE"), "Y4MD-");
    // An empty string is stored as a value, while a null pointer takes the value away.
    EXPECT_EQ(ginsenv("DBDATE", "", nullptr), 0);
    EXPECT_EQ(value("DBDATE"), "");
    EXPECT_EQ(ginsenv("DBDATE", nullptr, nullptr), 0);
    EXPECT_EQ(value("DBDATE"), "(null)");
    EXPECT_EQ(ginsenv("DBDATE", "MDY4/", nullptr), 0);
    // Makes the allocation inside ginsenv fail. The call must return -2 and keep the earlier
    // MDY4/, so the old value may not be released before the new copy exists.
    dbb_fail_allocs(1);
    EXPECT_EQ(ginsenv("DBDATE", "DMY4/", nullptr), -2);
    dbb_fail_allocs(0);
    EXPECT_EQ(value("DBDATE"), "MDY4/");
}

TEST_F(Genv, out_of_memory_while_building_fails_the_lookup_without_exiting)
{
    ASSERT_NE(CheckOsInit(), nullptr);
    // Setting up the control block makes a lookup of its own, so the table is dropped here and the
    // failing allocation falls into the rebuild that the next lookup starts.
    gFreeEVars();
    dbb_fail_allocs(5);
    EXPECT_EQ(idx_ggetenv("DBPATH", 104), nullptr);
    EXPECT_EQ(gerrno, -2);
    dbb_fail_allocs(0);
    // A table that could not be finished is not kept: once memory is available the same lookup
    // builds it anew.
    EXPECT_EQ(value("DBPATH", 104), ".");
}

TEST_F(Genv, added_rows_and_free)
{
    static const EnvDefault extra[] = {{"MY_SETTING", "on", 0}, {nullptr, nullptr, 0}};
    gsetudenv(extra);
    EXPECT_EQ(value("MY_SETTING"), "on");
    // The count returned is the 353 fixed rows and the added one. gdefenv still answers
    // afterwards, as the defaults do not go with the values.
    EXPECT_EQ(gFreeEVars(), 354);
    const char *d = nullptr;
    EXPECT_EQ(gdefenv("DBPATH", &d), 0);
    EXPECT_STREQ(d, ".");
    EXPECT_EQ(gdefenv("NOPE", &d), -1);
}

TEST_F(Genv, putenv_and_cl_style_setters)
{
    EXPECT_EQ(gputenv("QVD_GENV_TEST", "v"), 0);
    EXPECT_STREQ(getenv("QVD_GENV_TEST"), "v");
    // A null value does not remove the variable but leaves it set to the empty string.
    EXPECT_EQ(gputenv("QVD_GENV_TEST", nullptr), 0);
    EXPECT_STREQ(getenv("QVD_GENV_TEST"), "");
    // Puts the standard DBDATE and DBMONEY into the process environment, where the fixture had
    // left both unset.
    EXPECT_EQ(_os_clr_env(), 0);
    EXPECT_STREQ(getenv("DBDATE"), "MDY4/");
    EXPECT_STREQ(getenv("DBMONEY"), "$.");
}

TEST_F(Genv, too_long_warning_text)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    // With row -1 the maximum of 128 is found through the name. The second call has neither a name
    // nor a row inside the table, so it prints "(Unknown)" and -1, and its null path leaves out
    // the File line.
    tqz_log_envvar_error_fp(fp, "TESSARONSERVER", -1, 0, "/x/etc/tessaron.rc", 3, -4);
    tqz_log_envvar_error_fp(fp, nullptr, 500, 0, nullptr, 0, 0);
    fclose(fp);
    EXPECT_STREQ(buf,
                 "WARNING: \nEnvironment variable TESSARONSERVER is too long (maximum is 128 characters).\n"
                 "File: /x/etc/tessaron.rc, line: 3, status: -4.\n"
                 "WARNING: \nEnvironment variable (Unknown) is too long (maximum is -1 characters).\n");
    free(buf);
}

TEST_F(Genv, name_list_grows_and_searches)
{
    GNameList *l = _ginitnamelist();
    ASSERT_NE(l, nullptr);
    // Each add returns the index of the new name, and a search gives the same index back, or -1
    // for a name not in the list.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(_gaddnamelist(l, ("N" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(l->capacity, 48);
    EXPECT_EQ(_gsrchnamelist(l, "N39"), 39);
    EXPECT_EQ(_gsrchnamelist(l, "N40"), -1);
    _gfreenamelist(l);
}

TEST_F(Genv, trusted_roots_ignore_the_callers_directories_and_unsafe_names)
{
    setenv("GL_PATH", "/evil", 1);
    setenv("DBLANG", "../../etc", 1);
    setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
    // From here on TESSARONDIR in the environment no longer counts and GL_PATH reads as unset.
    // DBLANG is refused with -4 for its path parts, while a plain locale name still passes.
    tqz_set_trusted_root("/opt/product/tessaron");
    EXPECT_EQ(value("TESSARONDIR", 208), "/opt/product/tessaron");
    EXPECT_EQ(value("GL_PATH"), "(null)");
    EXPECT_EQ(value("DBLANG", 98), "(null)");
    EXPECT_EQ(gerrno, -4);
    EXPECT_EQ(value("CLIENT_LOCALE", 66), "en_US.8859-1");
    // The locale library's own file search asks through the client's hooks.
    ASSERT_EQ(setup_glext_funcs(1), 0);
    EXPECT_EQ(_gl_ext_getenv("GL_PATH"), nullptr);
    EXPECT_EQ(tqz_safe_locname("a/b"), 0);
    EXPECT_EQ(tqz_safe_locname("en_US.819"), 1);
}

TEST_F(Genv, os_language_settings_are_saved)
{
    EXPECT_EQ(OS_setlang("DBNLS", "1"), 0);
    EXPECT_STREQ(OS_getlangvar("DBNLS"), "1");
    EXPECT_EQ(OS_setlang("LC_COLLATE", "C"), 0);
    EXPECT_STREQ(OS_getlangvar("LC_COLLATE"), "C");
    // A locale the system refuses gives -7204, and the value saved before it stays.
    EXPECT_EQ(OS_setlang("LC_COLLATE", "xx_NOT.a-locale"), -7204);
    EXPECT_STREQ(OS_getlangvar("LC_COLLATE"), "C");
    // DBNLS and LC_COLLATE alone do not make this 1; it changes once LC_CTYPE has been set.
    EXPECT_EQ(OS_IsDbEnvSet(), 0);
    EXPECT_EQ(OS_setlang("LC_CTYPE", "C"), 0);
    EXPECT_EQ(OS_IsDbEnvSet(), 1);
}

} // namespace
