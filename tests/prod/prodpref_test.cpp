// Checks how the preference list is built up in layers, changed and written back, both through the
// C functions and through the rows. The fixture names a personal file first; pref_Init then lays
// the system file and the personal file over the defaults, and later calls read or change that one
// list. Each member carries a mark that decides whether pref_Write puts it in the file. To start
// over, a test calls pref_Reset, names the personal file again and runs pref_Init once more.
#define QVD_SRC "tests/prod/prodpref_test"
/*
 * Tests of the product preference list and the product options: defaults and the
 * order of the files, the CLI rule, marks and writing back, and the rows of "pref"
 * and "options".
 */
#include "prod/prod_fixture.h"

#include "port/env.h"
#include "prod/prodpref.h"

namespace {

using prod_test::call;
using prod_test::call_int;
using prod_test::call_text;

// SetUp names the personal file but does not call pref_Init, so a test can first write the files
// that it wants to be read.
class Prodpref : public prod_test::ProdHome {
  protected:
    /* The personal file lies in the test's own directory, never in the real home. */
    void SetUp() override
    {
        ProdHome::SetUp();
        ASSERT_EQ(pref_SetFileUser(personal().c_str()), 1);
    }
    void TearDown() override
    {
        pref_Reset();
        ProdHome::TearDown();
    }
    std::string personal() { return user + "/.qvd.ini"; }

    /* The members a written file holds, read into a list of its own. */
    bool file_has(const std::string &path, const char *section, const char *member)
    {
        Pref_t *list = nullptr;
        EXPECT_EQ(Pref_Create(&list, static_cast<const char *>(nullptr)), 1);
        Pref_List_Read(list, path.c_str(), PREF_OPTIONS, PREF_MARK_CLEAR);
        bool there = Pref_Member_IsThere(list, section, member) != 0;
        Pref_Destroy(&list);
        return there;
    }
};

TEST_F(Prodpref, nothing_is_there_before_init)
{
    // The C call answers null, while the row turns the same absence into an empty text. Setting
    // and writing are refused with 0 until pref_Init has made the list.
    EXPECT_EQ(pref_Get("Options", "verbosity"), nullptr);
    EXPECT_EQ(pref_Set("Options", "verbosity", "1", 1), 0);
    EXPECT_EQ(pref_Write(nullptr), 0);
    EXPECT_EQ(call_text("options:Get_option", {"verbosity"}), "");
}

TEST_F(Prodpref, init_makes_the_built_in_defaults)
{
    ASSERT_EQ(pref_Init(static_cast<const char *>(nullptr)), 1);
    // The array is zeroed and one byte longer than the size passed, so the name stays terminated
    // even when gethostname cuts it.
    char host[257] = {};
    gethostname(host, 256);
    std::string me = Env_GetUser();
    struct Case {
        const char *section, *member;
        std::string value;
    } cases[] = {
        {"Options", "database", "/database"},     {"Options", "focus_asm", "AC/model/AC/1"},
        {"Options", "initial_role", ""},          {"Options", "verbosity", "0"},
        {"Options", "pt_only_mode", "FALSE"},     {"Options", "engine_host", host},
        {"Options", "Proj.width", "610"},         {"Options", "Object.shadowThickness", "1"},
        {"Startup information", "EngineType", "NT"}, {"UNIX information", "User", me},
        {"Options", "option_separators", "-"},    {"Options", "make_format", "omake"},
    };
    for (const Case &c : cases) {
        const char *v = pref_Get(c.section, c.member);
        // Checked apart from the value, because initial_role is present with an empty value and
        // must not be confused with a missing member.
        ASSERT_NE(v, nullptr) << c.member;
        EXPECT_EQ(v, c.value) << c.member;
    }
    EXPECT_EQ(pref_GetType("Options", "Proj.width"), PREF_TYPE_NUMBER);
    EXPECT_EQ(pref_GetType("Options", "pt_only_mode"), PREF_TYPE_BOOLEAN);
    // A member that does not exist has a type of its own, so asking for it needs no earlier
    // presence check.
    EXPECT_EQ(pref_GetType("Options", "nothing"), PREF_TYPE_NONE);
    EXPECT_STREQ(Env_Get(PREF_ENV_FILE), personal().c_str());
}

TEST_F(Prodpref, personal_file_overrides_system_file_overrides_defaults)
{
    // Lines before the first heading belong to the section "Options".
    write(home + "/etc/qvd.ini", "verbosity = 2\nmake_format = gmake\n[Branding]\nProduct_name = Sys\n");
    write(personal(), "verbosity = 5\n[Extra]\nkey = mine\n");
    // The caller passes section, member and value in threes, ended by a null pointer. These
    // defaults rank below the system file: make_format "caller" loses to "gmake", while
    // extra_default stays "x" because no file names it. Likewise verbosity goes from 0 to 2 to 5
    // as the layers are applied.
    ASSERT_EQ(pref_Init("Options", "extra_default", "x", "Options", "make_format", "caller",
                        static_cast<const char *>(nullptr)),
              1);
    struct Case {
        const char *section, *member, *value;
    } cases[] = {
        {"Options", "verbosity", "5"},        {"Options", "make_format", "gmake"},
        {"Options", "extra_default", "x"},    {"Branding", "Product_name", "Sys"},
        {"Extra", "key", "mine"},             {"Options", "focus_asm", "AC/model/AC/1"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(pref_Get(c.section, c.member), c.value) << c.member;
    EXPECT_EQ(pref_GetInteger("Options", "verbosity"), 5);
}

TEST_F(Prodpref, writing_keeps_only_personal_and_marked_members)
{
    write(home + "/etc/qvd.ini", "make_format = gmake\n");
    write(personal(), "verbosity = 5\n");
    ASSERT_EQ(pref_Init(static_cast<const char *>(nullptr)), 1);
    EXPECT_EQ(call_int("options:Dflt_set_value", {"initial_role", "admin"}), 1);
    // The last argument is the mark. With 0 the member changes in memory but is left out when the
    // list is written.
    EXPECT_EQ(call_int("pref:pref_Ccall_Set", {"Options", "unmarked", "u", 0}), 1);
    // An empty file name in the row stands for the personal file, as the checks below show.
    EXPECT_EQ(call_int("pref:pref_Ccall_Write", {""}), 1);
    // Verbosity is written because it came from the personal file, and initial_role because
    // Dflt_set_value marks it. Values from the system file and the built-in defaults stay out, so
    // later changes to those still reach the user.
    struct Case {
        const char *member;
        bool written;
    } cases[] = {{"verbosity", true},  {"initial_role", true}, {"make_format", false},
                 {"unmarked", false},  {"focus_asm", false},   {"database", false}};
    for (const Case &c : cases)
        EXPECT_EQ(file_has(personal(), "Options", c.member), c.written) << c.member;

    std::string other = root + "/saved.ini";
    // Saving to a named file writes the marked members there, after the personal file has already
    // been written.
    EXPECT_EQ(call_int("options:Dflt_save", {other.c_str()}), 1);
    EXPECT_TRUE(file_has(other, "Options", "initial_role"));
}

TEST_F(Prodpref, cli_mode_prefers_the_cli_member_only_in_get)
{
    write(personal(), "verbosity = 1\nCli.verbosity = 7\n");
    ASSERT_EQ(pref_Init(static_cast<const char *>(nullptr)), 1);
    // With the flag at 1 the text queries look for "Cli.verbosity" first and give "7"; with 0 they
    // give "1". The integer query ignores the flag and gives 1 both times.
    struct Case {
        int flag;
        const char *option;
    } cases[] = {{0, "1"}, {1, "7"}};
    for (const Case &c : cases) {
        call("options:Opt_set_tty_mode", {c.flag});
        EXPECT_EQ(call_int("options:Opt_in_tty_mode"), c.flag);
        // The options row and the prod row work on the same flag, so setting it through one is
        // seen through the other.
        EXPECT_EQ(call_int("prod:prod_Ccall_GetModeTty"), c.flag);
        EXPECT_EQ(call_text("options:Get_option", {"verbosity"}), c.option);
        EXPECT_EQ(call_text("pref:pref_Ccall_Get", {"Options", "verbosity"}), c.option);
        EXPECT_EQ(call_int("pref:pref_Ccall_GetInteger", {"Options", "verbosity"}), 1);
    }
    /* A member without a CLI form is read plainly in CLI mode. */
    EXPECT_EQ(call_text("options:Get_option", {"make_format"}), "omake");
}

TEST_F(Prodpref, dflt_get_value_reports_presence_in_place)
{
    ASSERT_EQ(pref_Init(static_cast<const char *>(nullptr)), 1);
    // The value alone cannot tell a missing member from an empty one: both give "". The presence
    // letter does, with "F" for missing and "T" for initial_role.
    struct Case {
        const char *member, *value, *presence;
    } cases[] = {{"make_format", "omake", "T"}, {"missing", "", "F"}, {"initial_role", "", "T"}};
    for (const Case &c : cases) {
        // A fresh writable array for each case, since the row overwrites the "?" in the caller's
        // own memory.
        char presence[] = "?";
        EXPECT_EQ(call_text("options:Dflt_get_value", {c.member, presence}), c.value) << c.member;
        EXPECT_STREQ(presence, c.presence) << c.member;
    }
    // An empty text has room for its terminator only, so the row must leave it alone and still
    // return the value.
    char empty[] = "";
    EXPECT_EQ(call_text("options:Dflt_get_value", {"make_format", empty}), "omake");
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(call_int("options:Dflt_load", {"anything"}), 0);
}

TEST_F(Prodpref, rows_read_by_place_type_and_flag)
{
    ASSERT_EQ(pref_Init(static_cast<const char *>(nullptr)), 1);
    EXPECT_EQ(call_int("pref:pref_Ccall_SetInteger", {"Sec", "n", 42, 1}), 1);
    EXPECT_EQ(call_int("pref:pref_Ccall_SetBoolean", {"Sec", "b", 1, 1}), 1);
    EXPECT_EQ(call_int("pref:pref_Ccall_IsThere", {"Sec", "n"}), 1);
    EXPECT_EQ(call_int("pref:pref_Ccall_IsThere", {"Sec", "none"}), 0);
    EXPECT_EQ(call_int("pref:pref_Ccall_GetType", {"Sec", "n"}), PREF_TYPE_NUMBER);
    EXPECT_EQ(call_int("pref:pref_Ccall_GetType", {"Sec", "b"}), PREF_TYPE_BOOLEAN);
    EXPECT_EQ(call_int("pref:pref_Ccall_GetBoolean", {"Sec", "b"}), 1);
    // Offsets count from 0 in the order in which the members were set: "n" first, then "b". A
    // boolean 1 is stored as the text "TRUE", and an offset past the end gives an empty text.
    EXPECT_EQ(call_text("pref:pref_Ccall_GetOffset", {"Sec", 0}), "n=42");
    EXPECT_EQ(call_text("pref:pref_Ccall_GetOffsetName", {"Sec", 1}), "b");
    EXPECT_EQ(call_text("pref:pref_Ccall_GetOffsetValue", {"Sec", 1}), "TRUE");
    EXPECT_EQ(call_text("pref:pref_Ccall_GetOffsetValue", {"Sec", 9}), "");
    EXPECT_EQ(call_text("pref:pref_Ccall_Get", {"Nope", "x"}), "");
    EXPECT_EQ(pref_Count("Sec"), 2);
    // The array holds "name=value" texts and ends with a null pointer, here at index 2 for two
    // members. The caller has to release it with pref_FreeSection.
    char **texts = pref_GetSection("Sec");
    ASSERT_NE(texts, nullptr);
    EXPECT_STREQ(texts[0], "n=42");
    EXPECT_EQ(texts[2], nullptr);
    pref_FreeSection(texts);
}

TEST_F(Prodpref, fixup_database_appends_db_once_and_marks_only_a_change)
{
    ASSERT_EQ(pref_Init(static_cast<const char *>(nullptr)), 1);
    EXPECT_STREQ(pref_FixupDatabase(), "db");
    EXPECT_STREQ(pref_Get("Options", "database"), "/database/db");
    // The second call finds "/database/db" already ending in the name and adds nothing, so callers
    // may repeat it.
    EXPECT_STREQ(pref_FixupDatabase(), "db");
    EXPECT_STREQ(pref_Get("Options", "database"), "/database/db");
    ASSERT_EQ(pref_Write(nullptr), 1);
    EXPECT_TRUE(file_has(personal(), "Options", "database"));

    pref_Reset();
    ASSERT_EQ(pref_SetFileUser(personal().c_str()), 1);
    // Emptied because the first half wrote the database member here, and a personal value would
    // override the system file.
    write(personal(), "");
    write(home + "/etc/qvd.ini", "database = /data/db\n");
    ASSERT_EQ(pref_Init(static_cast<const char *>(nullptr)), 1);
    // "/data/db" already ends in "db", so nothing changes and the member stays unmarked. The write
    // below therefore leaves it out.
    pref_FixupDatabase();
    EXPECT_STREQ(pref_Get("Options", "database"), "/data/db");
    ASSERT_EQ(pref_Write(nullptr), 1);
    EXPECT_FALSE(file_has(personal(), "Options", "database"));
}

TEST_F(Prodpref, personal_file_name_is_absolute_and_exported)
{
    pref_Reset();
    // The relative name is completed from the current directory, so the test moves to a known one
    // first. The full name keeps pointing to the same file if the directory changes later.
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(pref_SetFileUser("mine.ini"), 1);
    EXPECT_STREQ(pref_GetFileUser(), (root + "/mine.ini").c_str());
    EXPECT_STREQ(Env_Get(PREF_ENV_FILE), (root + "/mine.ini").c_str());
    write(root + "/mine.ini", "verbosity = 9\n");
    ASSERT_EQ(pref_Init(static_cast<const char *>(nullptr)), 1);
    EXPECT_STREQ(pref_Get("Options", "verbosity"), "9");
    std::string dflt = std::string(Path_GetHome(nullptr)) + "/.qvd.ini";
    // A null name selects .qvd.ini in the user's home directory. Just the name is compared; the
    // test writes nothing to that file.
    EXPECT_EQ(pref_SetFileUser(nullptr), 1);
    EXPECT_EQ(pref_GetFileUser(), dflt);
}

} // namespace
