// Preference lists: marks, reading and writing sectioned files, lookups.
#include "port/pref.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives each test an empty directory and an empty list in pref_. Tests that run several cases
// destroy and create the list again through the same pointer, and TearDown accepts it as null in
// case such a test stops between the two calls.
class PrefTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/pref_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Works only because pref_ is null at this point; Pref_Create refuses a pointer that
        // already holds a list.
        ASSERT_EQ(Pref_Create(&pref_, nullptr), 1);
    }
    void TearDown() override
    {
        // Comes first, so that a test that stopped while the failing allocator was installed
        // doesn't hand it on to the clean-up or to the next test.
        Pref_set_sysalloc(nullptr, nullptr);
        if (pref_ != nullptr) {
            EXPECT_EQ(Pref_Destroy(&pref_), 1);
        }
        // The names are collected before the first unlink, so the directory isn't changed while it
        // is being read. unlink takes away links and not their targets, and the rmdir afterwards
        // succeeds only when nothing is left.
        for (const std::string &name : entries())
            unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    void write_file(const char *name, const std::string &text) const
    {
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before the caller reads it. An existing file is overwritten.
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // A file that can't be opened also reads as "", so tests that expect empty output check the
    // answer of the write as well.
    std::string read_file(const char *name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Reads the text as a file with the given initial section and mode.
    int read_text(const std::string &text, const char *section = "Options", int mode = 1)
    {
        // Replaces the file but not the list: members read earlier stay in pref_. Loops over
        // several texts therefore make a new list for each case.
        write_file("in.ini", text);
        return Pref_List_Read(pref_, path("in.ini").c_str(), section, mode);
    }
    // The members of a section as "name=value;" in order.
    std::string members(const char *section) const
    {
        std::string out;
        // The array ends with a null pointer and belongs to the caller until
        // Pref_Member_FreeSection. A section that doesn't exist gives an array with only that
        // null, so the loop needs no extra test.
        char **texts = Pref_Member_GetSection(pref_, section);
        for (char **t = texts; *t != nullptr; ++t)
            out += std::string(*t) + ";";
        Pref_Member_FreeSection(texts);
        return out;
    }
    // Answers -1 when the section or the member is missing, which can't be mistaken for a mark of
    // 0 or 1.
    int mark(const char *section, const char *member) const
    {
        Pref_Section_t *s = pref_Section_Get(pref_, section);
        Pref_Member_t *m = s != nullptr ? pref_Member_Get(s, member) : nullptr;
        return m != nullptr ? m->mark : -1;
    }
    // The names come in the order readdir gives, which is not sorted, so comparing the whole
    // result is only reliable for a single entry.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    std::string dir_;
    Pref_t *pref_ = nullptr;
};

// --- setting and marks -------------------------------------------------------------

TEST_F(PrefTest, set_applies_the_mark_mode_to_new_and_existing_members)
{
    // Mode 0 clears the mark and mode 1 sets it. Mode 2 sets it when the value changes and
    // otherwise keeps it, and mode 3 keeps it in any case. A new member has no earlier mark, so
    // there only mode 1 gives 1, and the unknown mode 9 gives 0.
    struct Case {
        bool existing;  // the member is there before, marked as `before`
        int before;
        const char *value;  // the old value is "old"
        int mode;
        int expected;
    } cases[] = {
        {false, 0, "v", 0, 0},   {false, 0, "v", 1, 1},   {false, 0, "v", 2, 0},
        {false, 0, "v", 3, 0},   {false, 0, "v", 9, 0},   {true, 1, "new", 0, 0},
        {true, 0, "new", 1, 1},  {true, 0, "new", 2, 1},  {true, 0, "old", 2, 0},
        {true, 1, "old", 2, 1},  {true, 1, "new", 3, 1},  {true, 0, "new", 3, 0},
        {true, 0, "OLD", 2, 1}, // the value comparison is exact
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.existing << c.before << c.value << c.mode);
        Pref_t *p = nullptr;
        ASSERT_EQ(Pref_Create(&p, nullptr), 1);
        if (c.existing) {
            // The wanted earlier mark is passed as the mode, which works because modes 0 and 1
            // give a new member just that mark.
            ASSERT_EQ(Pref_Member_Set(p, "S", "m", "old", c.before), 1);
        }
        ASSERT_EQ(Pref_Member_Set(p, "S", "m", c.value, c.mode), 1);
        EXPECT_EQ(pref_Member_Get(pref_Section_Get(p, "S"), "m")->mark, c.expected);
        EXPECT_STREQ(Pref_Member_Get(p, "S", "m"), c.value);
        Pref_Destroy(&p);
    }
}

TEST_F(PrefTest, setting_again_moves_the_member_last_and_keeps_its_first_name)
{
    Pref_Member_Set(pref_, "Sec", "Alpha", "1", 0);
    Pref_Member_Set(pref_, "Sec", "beta", "2", 0);
    Pref_Member_Set(pref_, "sec", "ALPHA", "3", 0);
    // Three sets leave two members: "ALPHA" finds "Alpha" without regard to case, moves it behind
    // beta and gives it the value 3, but the first spelling stays.
    EXPECT_EQ(members("SEC"), "beta=2;Alpha=3;");
    EXPECT_STREQ(pref_Section_Get(pref_, "sEc")->name, "Sec");
    EXPECT_EQ(Pref_Member_Count(pref_, "Sec"), 2);
}

TEST_F(PrefTest, comment_members_are_never_merged)
{
    Pref_Member_Set(pref_, "S", "#Comment", "; one", 1);
    Pref_Member_Set(pref_, "S", "#comment", "; two", 1);
    // Under the usual rule the second set would replace the first, since the names differ only in
    // case. Comments have to be exempt, or a section could hold only one.
    EXPECT_EQ(members("S"), "#Comment=; one;#comment=; two;");
}

TEST_F(PrefTest, null_value_makes_only_the_section_and_names_are_cut)
{
    // A null value is a success that creates the section and no member, unlike an empty string,
    // which is stored as a value.
    EXPECT_EQ(Pref_Member_Set(pref_, "Only", "m", nullptr, 1), 1);
    EXPECT_EQ(Pref_Section_IsThere(pref_, "ONLY"), 1);
    EXPECT_EQ(Pref_Member_Count(pref_, "Only"), 0);

    std::string longname(1100, 'n');
    ASSERT_EQ(Pref_Member_Set(pref_, longname.c_str(), longname.c_str(), "v", 0), 1);
    EXPECT_EQ(strlen(pref_Section_Get(pref_, longname.c_str())->name), 1024u);
    // The lookup is given all 1100 letters while the stored names have 1024, so the name asked for
    // has to be cut in the same way before it is compared.
    EXPECT_STREQ(Pref_Member_Get(pref_, longname.c_str(), longname.c_str()), "v");
    EXPECT_EQ(strlen(Pref_Member_GetOffsetName(pref_, longname.c_str(), 0)), 1024u);
    // The same name set again finds the cut member instead of making another.
    ASSERT_EQ(Pref_Member_Set(pref_, longname.c_str(), longname.c_str(), "w", 0), 1);
    EXPECT_EQ(Pref_Member_Count(pref_, longname.c_str()), 1);
}

TEST_F(PrefTest, typed_setters_write_their_text_forms)
{
    Pref_Member_SetInteger(pref_, "S", "i", -42, 0);
    Pref_Member_SetFloat(pref_, "S", "f", 1.5f, 0);
    Pref_Member_SetBoolean(pref_, "S", "t", 7, 0);
    Pref_Member_SetBoolean(pref_, "S", "b", 0, 0);
    // The float is written with six decimals, and any number other than 0, such as the 7 here,
    // becomes TRUE.
    EXPECT_EQ(members("S"), "i=-42;f=1.500000;t=TRUE;b=FALSE;");
}

TEST_F(PrefTest, create_sets_triples_unmarked_and_refuses_a_list_that_exists)
{
    Pref_t *p = nullptr;
    // The arguments are triples of section, member and value, and a null section ends them. The
    // third triple names "a", which is the section "A" again, hence the two members counted there.
    ASSERT_EQ(Pref_Create(&p, "A", "x", "1", "B", "y", "2", "a", "z", "3", nullptr), 1);
    EXPECT_EQ(pref_Member_Get(pref_Section_Get(p, "A"), "x")->mark, 0);
    EXPECT_EQ(Pref_Member_Count(p, "A"), 2);
    EXPECT_STREQ(Pref_Member_Get(p, "B", "Y"), "2");
    Pref_t *same = p;
    errno = 0;
    // The refused call must leave the pointer as it was, or the list would be lost to its owner.
    EXPECT_EQ(Pref_Create(&p, nullptr), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(p, same);
    EXPECT_EQ(Pref_Destroy(&p), 1);
    EXPECT_EQ(p, nullptr);
    errno = 0;
    // p is null after the first destroy. The second call answers 0, and errno is EEXIST here too,
    // although this time the list is absent.
    EXPECT_EQ(Pref_Destroy(&p), 0);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(PrefTest, destroy_member_removes_it_and_answers_1_when_missing)
{
    Pref_Member_Set(pref_, "S", "a", "1", 0);
    Pref_Member_Set(pref_, "S", "b", "2", 0);
    Pref_Section_t *s = pref_Section_Get(pref_, "S");
    EXPECT_EQ(pref_Member_Destroy(s, "A"), 1);
    // The answer 1 means that the member is not there afterwards, so it doesn't tell whether there
    // was one to remove.
    EXPECT_EQ(pref_Member_Destroy(s, "missing"), 1);
    EXPECT_EQ(members("S"), "b=2;");
}

// --- memory running out ------------------------------------------------------------

int allocations_left;
void *failing_alloc(size_t size)
{
    // Tests the count before lowering it: with a budget of 1 the first call sees 1 and gets
    // memory, the second sees 0 and fails. Below zero it goes on failing until the count is set
    // again.
    if (allocations_left-- <= 0)
        return nullptr;
    return malloc(size);
}

TEST_F(PrefTest, failed_set_leaves_the_old_member_as_it_was)
{
    ASSERT_EQ(Pref_Member_Set(pref_, "S", "a", "old", 1), 1);
    Pref_Member_Set(pref_, "S", "b", "2", 0);
    // Budgets of 0 and 1 must both fail, so a new member in an existing section takes at least two
    // allocations. The second round checks that a failure halfway leaves nothing in the list.
    for (int budget = 0; budget < 2; ++budget) {
        allocations_left = budget;
        Pref_set_sysalloc(failing_alloc, nullptr);
        errno = 0;
        int rc = Pref_Member_Set(pref_, "S", "new", "v", 0);
        // The usual allocator has to be back before members() or any further set runs, as these
        // may need memory themselves.
        Pref_set_sysalloc(nullptr, nullptr);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(errno, ENOMEM);
    }
    allocations_left = 0;
    Pref_set_sysalloc(failing_alloc, nullptr);
    errno = 0;
    EXPECT_EQ(Pref_Member_Set(pref_, "S", "a", "changed", 0), 0);
    Pref_set_sysalloc(nullptr, nullptr);
    EXPECT_EQ(errno, ENOMEM);
    // Value, place and mark of "a" are unchanged, so the replacement has to be complete before the
    // old member is given up.
    EXPECT_EQ(members("S"), "a=old;b=2;");
    EXPECT_EQ(mark("S", "a"), 1);
}

// --- reading -------------------------------------------------------------------------

TEST_F(PrefTest, member_lines_give_name_and_value_for_every_separator_form)
{
    // The first separator ends the name, so a later "=" belongs to the value, as in "key: a=b".
    // Blanks around both parts are dropped, a missing value is empty, and a bracket that is never
    // closed makes no header but is part of the name.
    struct Case {
        const char *line;
        const char *name;
        const char *value;
    } cases[] = {
        {"key: value", "key", "value"},
        {"key = value", "key", "value"},
        {"key= value", "key", "value"},
        {"key\t=\tvalue  ", "key", "value"},
        {"key =", "key", ""},
        {"key:", "key", ""},
        {"key = a = b", "key", "a = b"},
        {"key: a=b", "key", "a=b"},
        {"[open = 1", "[open", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Pref_Destroy(&pref_);
        ASSERT_EQ(Pref_Create(&pref_, nullptr), 1);
        ASSERT_EQ(read_text(std::string("[S]\n") + c.line + "\n", nullptr), 1);
        ASSERT_EQ(Pref_Member_Count(pref_, "S"), 1);
        EXPECT_STREQ(Pref_Member_GetOffsetName(pref_, "S", 0), c.name);
        EXPECT_STREQ(Pref_Member_GetOffsetValue(pref_, "S", 0), c.value);
    }
}

TEST_F(PrefTest, lines_before_any_header_go_to_the_initial_section_or_are_skipped)
{
    const std::string text = "; lead\nfirst = 1\n[Other]\nsecond = 2\n";
    ASSERT_EQ(read_text(text, "Options"), 1);
    EXPECT_EQ(members("Options"), "#Comment=; lead;first=1;");
    EXPECT_EQ(members("Other"), "second=2;");

    Pref_Destroy(&pref_);
    ASSERT_EQ(Pref_Create(&pref_, nullptr), 1);
    ASSERT_EQ(read_text(text, nullptr), 1);
    // With a null initial section there is nowhere to put the lines above the first header, so the
    // comment and "first" are lost and no section is made for them.
    EXPECT_EQ(Pref_Section_IsThere(pref_, "Options"), 0);
    EXPECT_EQ(Pref_Member_IsThere(pref_, "Other", "first"), 0);
    EXPECT_EQ(members("Other"), "second=2;");
}

TEST_F(PrefTest, headers_that_differ_in_case_name_one_section)
{
    ASSERT_EQ(read_text("[Alpha]\na=1\n[ALPHA]\nb=2\n[  beta  ]\nc=3\n", nullptr), 1);
    EXPECT_EQ(members("alpha"), "a=1;b=2;");
    // The first header decides how the name is spelled; the later "[ALPHA]" only adds members to
    // it. Blanks inside the brackets are not part of the name.
    EXPECT_STREQ(pref_Section_Get(pref_, "alpha")->name, "Alpha");
    EXPECT_STREQ(pref_Section_Get(pref_, "BETA")->name, "beta");
}

TEST_F(PrefTest, empty_headers_change_nothing_and_lines_without_separator_are_skipped)
{
    ASSERT_EQ(read_text("[S]\n[]\n[  ]\na=1\nno separator here\n", nullptr), 1);
    // a=1 stands after both empty headers and still lands in S, so such a header doesn't end the
    // current section.
    EXPECT_EQ(members("S"), "a=1;");
    EXPECT_EQ(Pref_Section_IsThere(pref_, ""), 0);
}

TEST_F(PrefTest, indented_lines_continue_the_logical_line)
{
    // A continuation is joined with a single space, however far it is indented, and blank lines in
    // between don't break it. In the first case "b = w" looks like a member, but being indented it
    // is only more text for a. Comments can be continued too.
    struct Case {
        const char *text;
        const char *expected;  // members of S
    } cases[] = {
        {"[S]\na = v\n  b = w\n", "a=v b = w;"},
        {"[S]\na = v\n\n\t x\nc = 3\n", "a=v x;c=3;"},
        {"[S]\na = v\n   \n  y\n", "a=v y;"},
        {"[S]\n; note\n  more\n", "#Comment=; note more;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Pref_Destroy(&pref_);
        ASSERT_EQ(Pref_Create(&pref_, nullptr), 1);
        ASSERT_EQ(read_text(c.text, nullptr), 1);
        EXPECT_EQ(members("S"), c.expected);
    }
}

TEST_F(PrefTest, overlong_lines_are_dropped_whole)
{
    std::string big(5000, 'x');
    std::string edge(4095 - 4, 'y'); // "e = " and 4091 characters: 4095 in all
    // The two overlong pieces behave differently: "big" loses its whole line, while the one after
    // "a = v" is only a continuation, so a=v stays. Reading goes on normally with b.
    std::string text = "[S]\nbig = " + big + "\ne = " + edge + "\na = v\n  " + big +
                       "\nb = 2\n";
    ASSERT_EQ(read_text(text, nullptr), 1);
    EXPECT_EQ(members("S"), "e=" + edge + ";a=v;b=2;");
    // A piece that would make the logical line 4096 characters long is dropped.
    Pref_Destroy(&pref_);
    ASSERT_EQ(Pref_Create(&pref_, nullptr), 1);
    std::string half(2100, 'h');
    // "k = " and 2100 letters make 2104 characters. A space and 2100 more would give 4205, which
    // is over the limit, so that piece is dropped. " tail" brings it to only 2109 and is still
    // joined, so a dropped piece doesn't end the logical line.
    ASSERT_EQ(read_text("[S]\nk = " + half + "\n " + half + "\n tail\n", nullptr), 1);
    EXPECT_EQ(members("S"), "k=" + half + " tail;");
}

TEST_F(PrefTest, missing_file_fails_but_the_initial_section_is_made)
{
    errno = 0;
    EXPECT_EQ(Pref_List_Read(pref_, path("none.ini").c_str(), "Options", 1), 0);
    EXPECT_EQ(errno, ENOENT);
    // The initial section exists even though the file could not be read, so a failed read can
    // still change the list.
    EXPECT_EQ(Pref_Section_IsThere(pref_, "Options"), 1);
}

// --- writing -------------------------------------------------------------------------

TEST_F(PrefTest, write_gives_marked_members_in_sections_with_blank_lines_between)
{
    Pref_Member_Set(pref_, "Quiet", "q", "0", 0);
    Pref_Member_Set(pref_, "First", "#Comment", "# comment", 1);
    Pref_Member_Set(pref_, "First", "a", "1", 1);
    Pref_Member_Set(pref_, "First", "hidden", "x", 0);
    Pref_Member_Set(pref_, "Second", "b", "", 1);
    // Replaces the member "a" set above. It is written after the comment under its first name, and
    // "hidden" stays out because it has no mark.
    Pref_Member_Set(pref_, "First", "A", "again", 2); // changed: marked, moved last
    ASSERT_EQ(Pref_List_Write(pref_, path("out.ini").c_str()), 1);
    // Quiet has no marked member, so not even its header appears. The blank line stands only
    // between sections, and an empty value leaves the space after "=".
    EXPECT_EQ(read_file("out.ini"), "[First]\n# comment\na = again\n\n[Second]\nb = \n");
}

TEST_F(PrefTest, a_file_read_marked_comes_back_in_the_writers_form)
{
    ASSERT_EQ(read_text("; top\n[One]\n# c1\nx: 1\n# c2\ny=2\n  more\n[Two]\nz = 3\n", nullptr,
                        1),
              1);
    ASSERT_EQ(Pref_List_Write(pref_, path("out.ini").c_str()), 1);
    // The first comment is lost because it stands above any header and no initial section was
    // given. The others keep their places, "x: 1" takes the "=" form, and the continued value
    // comes out on one line.
    EXPECT_EQ(read_file("out.ini"),
              "[One]\n# c1\nx = 1\n# c2\ny = 2 more\n\n[Two]\nz = 3\n");
}

TEST_F(PrefTest, a_file_read_unmarked_writes_no_sections)
{
    ASSERT_EQ(read_text("[One]\nx = 1\n[Two]\n; c\ny = 2\n", nullptr, 0), 1);
    ASSERT_EQ(Pref_List_Write(pref_, path("out.ini").c_str()), 1);
    // Reading in mode 0 leaves comments unmarked as well, so nothing at all is written, and that
    // still counts as success.
    EXPECT_EQ(read_file("out.ini"), "");
}

TEST_F(PrefTest, merged_files_write_back_only_the_personal_part)
{
    write_file("system.ini", "verbosity = 1\nshared = s\n[Colors]\nfg = black\n");
    write_file("user.ini", "verbosity = 3\n[colors]\nbg = white\n");
    ASSERT_EQ(Pref_List_Read(pref_, path("system.ini").c_str(), "Options", 0), 1);
    ASSERT_EQ(Pref_List_Read(pref_, path("user.ini").c_str(), "Options", 1), 1);
    // verbosity was read again from the second file and so moved behind shared, with its new
    // value.
    EXPECT_EQ(members("Options"), "shared=s;verbosity=3;");
    // Re-reading the system file in mode 2 marks only what it changes.
    write_file("system.ini", "shared = s\n[Colors]\nfg = red\n");
    // shared has the value it had before and stays unmarked, while fg changes from black to red
    // and gets a mark. That is why fg is written and shared is not.
    ASSERT_EQ(Pref_List_Read(pref_, path("system.ini").c_str(), "Options", 2), 1);
    ASSERT_EQ(Pref_List_Write(pref_, path("out.ini").c_str()), 1);
    // The sections keep the order and spelling of the first file; within Colors, fg comes last
    // because it was set last.
    EXPECT_EQ(read_file("out.ini"),
              "[Options]\nverbosity = 3\n\n[Colors]\nbg = white\nfg = red\n");
}

TEST_F(PrefTest, database_of_options_is_written_without_a_last_db_component)
{
    // The cut needs a whole last component "db" with a slash before it, so "/data/xdb" and a bare
    // "db" stay, and "/db" leaves nothing. It applies only to the exact spellings "Options" and
    // "database", unlike lookups, which ignore case.
    struct Case {
        const char *section;
        const char *member;
        const char *value;
        const char *written;
    } cases[] = {
        {"Options", "database", "/data/proj/db", "database = /data/proj\n"},
        {"Options", "database", "/data/proj/db/", "database = /data/proj\n"},
        {"Options", "database", "/data/proj", "database = /data/proj\n"},
        {"Options", "database", "/data/xdb", "database = /data/xdb\n"},
        {"Options", "database", "/db", "database = \n"},
        {"Options", "database", "db", "database = db\n"},
        {"Options", "Database", "/data/db", "Database = /data/db\n"},
        {"options", "database", "/data/db", "database = /data/db\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Pref_Destroy(&pref_);
        ASSERT_EQ(Pref_Create(&pref_, nullptr), 1);
        Pref_Member_Set(pref_, c.section, c.member, c.value, 1);
        ASSERT_EQ(Pref_List_Write(pref_, path("out.ini").c_str()), 1);
        EXPECT_EQ(read_file("out.ini"), std::string("[") + c.section + "]\n" + c.written);
        // Only the written text is shortened; the value in the list must stay whole for the
        // running program.
        EXPECT_STREQ(Pref_Member_Get(pref_, c.section, c.member), c.value);
    }
}

TEST_F(PrefTest, write_replaces_the_file_whole_and_keeps_its_mode)
{
    // The old text is longer than the new one, so writing over it without cutting the file would
    // leave a visible rest.
    write_file("out.ini", "[Old]\nold = 1\nlots of old text that is longer than the new\n");
    ASSERT_EQ(chmod(path("out.ini").c_str(), 0640), 0);
    Pref_Member_Set(pref_, "S", "a", "1", 1);
    ASSERT_EQ(Pref_List_Write(pref_, path("out.ini").c_str()), 1);
    EXPECT_EQ(read_file("out.ini"), "[S]\na = 1\n");
    struct stat st;
    ASSERT_EQ(stat(path("out.ini").c_str(), &st), 0);
    // 0640 was set on the old file, so whatever takes its place has to be given the same mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(entries(), std::vector<std::string>{"out.ini"});
}

TEST_F(PrefTest, write_through_a_symbolic_link_keeps_the_link)
{
    write_file("real.ini", "old\n");
    ASSERT_EQ(symlink(path("real.ini").c_str(), path("link.ini").c_str()), 0);
    Pref_Member_Set(pref_, "S", "a", "1", 1);
    ASSERT_EQ(Pref_List_Write(pref_, path("link.ini").c_str()), 1);
    struct stat st;
    // lstat looks at the link itself; stat would describe real.ini and could not show whether the
    // link had been replaced by a plain file.
    ASSERT_EQ(lstat(path("link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file("real.ini"), "[S]\na = 1\n");
}

TEST_F(PrefTest, write_into_a_missing_directory_fails_with_the_systems_errno)
{
    Pref_Member_Set(pref_, "S", "a", "1", 1);
    errno = 0;
    EXPECT_EQ(Pref_List_Write(pref_, path("nodir/out.ini").c_str()), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PrefTest, a_writable_file_in_a_locked_directory_is_rewritten_in_place)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the super-user is not held back by directory modes";
    write_file("out.ini", "old\n");
    // No file can be created in or renamed into a directory of mode 0555, but the existing file
    // can still be opened for writing, which leaves rewriting it in place as the only way.
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    Pref_Member_Set(pref_, "S", "a", "1", 1);
    int rc = Pref_List_Write(pref_, path("out.ini").c_str());
    // Put back before the checks, because TearDown has to remove files from this directory.
    chmod(dir_.c_str(), 0700);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(read_file("out.ini"), "[S]\na = 1\n");
}

TEST_F(PrefTest, add_sets_the_marked_members_of_the_source_marked)
{
    Pref_t *src = nullptr;
    ASSERT_EQ(Pref_Create(&src, nullptr), 1);
    Pref_Member_Set(src, "S", "keep", "1", 1);
    Pref_Member_Set(src, "S", "skip", "2", 0);
    Pref_Member_Set(src, "Unmarked", "u", "3", 0);
    // The same member in other letters, unmarked and with another value: adding must find it,
    // replace the value and set the mark, while the spelling "KEEP" of the receiving list stays.
    Pref_Member_Set(pref_, "s", "KEEP", "old", 0);
    EXPECT_EQ(Pref_List_Add(pref_, src), 1);
    EXPECT_EQ(members("S"), "KEEP=1;");
    EXPECT_EQ(mark("S", "keep"), 1);
    // A section without marked members in the source is not even created in the receiving list.
    EXPECT_EQ(Pref_Section_IsThere(pref_, "Unmarked"), 0);
    Pref_Destroy(&src);
}

// --- lookups -------------------------------------------------------------------------

TEST_F(PrefTest, type_of_a_value)
{
    // 4 stands for numbers, 2 for true or false in any case, 1 for other text and 0 for a missing
    // member. Fractions and exponents count as numbers; "-0" is the odd one out and counts as
    // text, although "0" and "-3" are numbers.
    struct Case {
        const char *value;  // null: the member is missing
        int type;
    } cases[] = {
        {"12", 4},   {"0", 4},    {".5", 4},   {"-3", 4},    {"1e3", 4},   {"false", 2},
        {"TRUE", 2}, {"tRuE", 2}, {"word", 1}, {"", 1},      {"-0", 1},    {nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(missing)");
        if (c.value != nullptr)
            Pref_Member_Set(pref_, "S", "m", c.value, 0);
        else
            pref_Member_Destroy(pref_Section_Create(pref_, "S"), "m");
        // For the last case the section exists without the member, whereas the check after the
        // loop has no section either; both answer 0.
        EXPECT_EQ(Pref_Member_GetType(pref_, "S", "m"), c.type);
    }
    EXPECT_EQ(Pref_Member_GetType(pref_, "Missing", "m"), 0);
}

TEST_F(PrefTest, typed_getters_read_values_and_fall_back_to_defaults)
{
    Pref_Member_Set(pref_, "S", "n", "42abc", 0);
    Pref_Member_Set(pref_, "S", "w", "abc", 0);
    Pref_Member_Set(pref_, "S", "f", "2.5", 0);
    Pref_Member_Set(pref_, "S", "t", "true", 0);
    Pref_Member_Set(pref_, "S", "y", "yes", 0);
    // Reading stops at the first character that isn't part of the number, so "42abc" gives 42 and
    // "abc" gives 0.
    EXPECT_EQ(Pref_Member_GetInteger(pref_, "S", "n"), 42);
    EXPECT_EQ(Pref_Member_GetInteger(pref_, "S", "w"), 0);
    EXPECT_EQ(Pref_Member_GetInteger(pref_, "S", "none"), 0);
    EXPECT_EQ(Pref_Member_GetIntegerDefault(pref_, "S", "none", 7), 7);
    // The default stands in only for a missing member. "abc" is there but holds no number, so the
    // answer is 0 and not 7; the boolean "yes" below follows the same rule.
    EXPECT_EQ(Pref_Member_GetIntegerDefault(pref_, "S", "w", 7), 0);
    EXPECT_FLOAT_EQ(Pref_Member_GetFloat(pref_, "S", "f"), 2.5f);
    EXPECT_FLOAT_EQ(Pref_Member_GetFloatDefault(pref_, "X", "f", 1.25f), 1.25f);
    EXPECT_EQ(Pref_Member_GetBoolean(pref_, "S", "t"), 1);
    EXPECT_EQ(Pref_Member_GetBoolean(pref_, "S", "y"), 0);
    EXPECT_EQ(Pref_Member_GetBooleanDefault(pref_, "S", "y", 1), 0);
    EXPECT_EQ(Pref_Member_GetBooleanDefault(pref_, "S", "none", 1), 1);
    char dflt[] = "dflt";
    EXPECT_STREQ(Pref_Member_GetDefault(pref_, "s", "W", dflt), "abc");
    // Compares the pointers, not the texts: the caller's own default comes back and not a copy of
    // it.
    EXPECT_EQ(Pref_Member_GetDefault(pref_, "S", "none", dflt), dflt);
    EXPECT_EQ(Pref_Member_Get(pref_, "none", "n"), nullptr);
}

TEST_F(PrefTest, members_by_place_and_the_whole_section)
{
    Pref_Member_Set(pref_, "S", "a", "1", 0);
    Pref_Member_Set(pref_, "S", "#Comment", "; c", 0);
    Pref_Member_Set(pref_, "S", "b", "", 0);
    EXPECT_EQ(Pref_Member_Count(pref_, "S"), 3);
    EXPECT_EQ(Pref_Member_Count(pref_, "none"), 0);
    EXPECT_STREQ(Pref_Member_GetOffset(pref_, "S", 0), "a=1");
    EXPECT_STREQ(Pref_Member_GetOffset(pref_, "S", 2), "b=");
    EXPECT_STREQ(Pref_Member_GetOffsetName(pref_, "S", 1), "#Comment");
    EXPECT_STREQ(Pref_Member_GetOffsetValue(pref_, "S", 1), "; c");
    // The valid places are 0 to 2, so these are the nearest ones outside on either side.
    for (int index : {-1, 3}) {
        EXPECT_EQ(Pref_Member_GetOffset(pref_, "S", index), nullptr);
        EXPECT_EQ(Pref_Member_GetOffsetName(pref_, "S", index), nullptr);
        EXPECT_EQ(Pref_Member_GetOffsetValue(pref_, "S", index), nullptr);
    }
    EXPECT_EQ(Pref_Member_GetOffset(pref_, "none", 0), nullptr);
    EXPECT_EQ(members("S"), "a=1;#Comment=; c;b=;");
    char **empty = Pref_Member_GetSection(pref_, "none");
    ASSERT_NE(empty, nullptr);
    // A missing section gives an array that holds only the final null, so callers can loop over it
    // and free it as usual.
    EXPECT_EQ(empty[0], nullptr);
    Pref_Member_FreeSection(empty);
}

TEST_F(PrefTest, get_offset_cuts_to_its_buffer)
{
    std::string value(5000, 'v');
    Pref_Member_Set(pref_, "S", "a", value.c_str(), 0);
    const char *joined = Pref_Member_GetOffset(pref_, "S", 0);
    ASSERT_NE(joined, nullptr);
    // "a=" and 5000 letters would make 5002 characters. The result is cut at the end, so the name
    // and the beginning of the value survive.
    EXPECT_EQ(strlen(joined), static_cast<size_t>(PREF_OFFSETLEN));
    EXPECT_EQ(std::string(joined, 2), "a=");
}

} // namespace
