// Paths: normal form, joining, splitting, making absolute, comparing, and the
// file-system queries.
#include "port/path.h"
#include "port/env.h"
#include "port/str.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

// Reads the user database and not the HOME variable, which may be set differently where the tests
// run. Empty means that the user has no entry; callers check for it.
std::string effective_home()
{
    struct passwd *pw = getpwuid(geteuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

// A text result as a string, or "<null>".
std::string text(const char *result)
{
    // Keeps a null result apart from an empty one in comparisons, and avoids building a
    // std::string from a null pointer.
    return result != nullptr ? result : "<null>";
}

TEST(PathNormalize, gives_the_normal_form)
{
    const std::string home = effective_home();
    ASSERT_FALSE(home.empty());
    struct passwd *root = getpwnam("root");
    // The root account is optional here; where it is missing, the "~root" check at the end is
    // skipped.
    const std::string root_home = root != nullptr ? root->pw_dir : "";
    // Backslashes become slashes, runs of them shrink to one and a trailing one goes, so "a\b//c/"
    // gives "a/b/c". A "." stays, as only Path_MakeAbsolute() resolves it. A tilde counts only at
    // the start and only for a known user. With "/" as home the expected text is "/x" and not
    // "//x".
    struct Case {
        std::string path;
        std::string want;
    } cases[] = {
        {"a\\b//c/", "a/b/c"},
        {"/", "/"},
        {"", ""},
        {"///", "/"},
        {"\\\\srv\\share", "/srv/share"},
        {"a/./b/", "a/./b"},
        {"ABC", "ABC"},
        {"~", home},
        {"~/", home},
        {"~/x", home == "/" ? "/x" : home + "/x"},
        {"~\\x//y", home == "/" ? "/x/y" : home + "/x/y"},
        {"~no_such_user_qvd/x", "~no_such_user_qvd/x"},
        {"~no_such_user_qvd", "~no_such_user_qvd"},
        {"a~/b", "a~/b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text(Path_Normalize(c.path.c_str())), c.want);
        // Held to the same table, so a change to the normal form has to reach both functions.
        EXPECT_EQ(text(Path_MakeLcd(c.path.c_str())), c.want);
    }
    if (!root_home.empty()) {
        EXPECT_EQ(text(Path_Normalize("~root/x")), root_home == "/" ? "/x" : root_home + "/x");
    }
}

TEST(PathNormalize, case_mode_is_stored_but_names_keep_their_case)
{
    // True only until the first successful Path_SetCaseMode() in the process, since the mode is
    // global.
    EXPECT_EQ(Path_GetCaseMode(), CASE_PRESERVE);
    EXPECT_EQ(Path_SetCaseMode(CASE_LOWER), 1);
    EXPECT_EQ(Path_GetCaseMode(), CASE_LOWER);
    EXPECT_STREQ(Path_Normalize("ABC"), "ABC");
    EXPECT_STREQ(Path_NormalizeCase("A\\B"), "A\\B");
    // 4 and 0 are outside the accepted modes. A refused call returns 0 and must leave the stored
    // mode alone, which the last line checks.
    EXPECT_EQ(Path_SetCaseMode(4), 0);
    EXPECT_EQ(Path_SetCaseMode(0), 0);
    EXPECT_EQ(Path_GetCaseMode(), CASE_LOWER);
}

TEST(PathNormalize, results_hold_1024_characters_and_longer_ones_are_refused)
{
    // One slash and 1023 letters make exactly the 1024 characters allowed. The limit is on the
    // result and not the input: with "//" appended there are 1026 characters, but the normal form
    // is 1024 again and passes. One more letter gives 1025 and is refused.
    std::string longest = "/" + std::string(1023, 'a');
    EXPECT_EQ(text(Path_Normalize(longest.c_str())), longest);
    EXPECT_EQ(text(Path_Normalize((longest + "//").c_str())), longest);
    errno = 0;
    EXPECT_EQ(Path_Normalize((longest + "b").c_str()), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // 1000 for the directory, 1 for the slash and 23 for the name make 1024. A name of 24 would
    // need 1025.
    std::string dir(1000, 'd');
    std::string name(23, 'n');
    EXPECT_EQ(strlen(text(Path_AddName(dir.c_str(), name.c_str())).c_str()), 1024u);
    errno = 0;
    EXPECT_EQ(Path_AddName(dir.c_str(), (name + "n").c_str()), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Predicates work on longer paths without a buffer.
    EXPECT_EQ(Path_IsSubpath(longest.c_str(), (longest + "b/c").c_str()), 0);
    // The two paths are equal for 1024 characters, and what follows decides: a slash starts a new
    // name below the first path, while the "b" in the check before only makes a longer, different
    // name.
    EXPECT_EQ(Path_IsSubpath(longest.c_str(), (longest + "/c").c_str()), 1);
}

TEST(PathAddName, joins_a_directory_and_a_name)
{
    const std::string home = effective_home();
    struct Case {
        std::string directory;
        std::string name;
        std::string want;
        // Set where the name begins with a slash. Such a name is still joined as if it were
        // relative. A leading backslash, as in "\b\c", is joined in the same way but without a
        // warning.
        bool warns;
    } cases[] = {
        {"/usr", "lib", "/usr/lib", false},
        {"/usr/", "lib", "/usr/lib", false},
        {"", "lib", "lib", false},
        {"/", "lib", "/lib", false},
        {"/usr", "lib/", "/usr/lib", false},
        {"a", "\\b\\c", "a/b/c", false},
        {"/usr", "/lib", "/usr/lib", true},
        {"", "/lib", "lib", true},
        {"~", "x", home == "/" ? "/x" : home + "/x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.directory + " + " + c.name);
        // The capture surrounds just the one call and ends before the checks, so the messages of
        // the test framework do not get into the compared text.
        testing::internal::CaptureStderr();
        std::string got = text(Path_AddName(c.directory.c_str(), c.name.c_str()));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.want);
        // The warning shows the name and the directory as the caller gave them and not in normal
        // form.
        if (c.warns)
            EXPECT_EQ(err, "Warning: Cannot add absolute path " + c.name + " to " + c.directory + " !!!\n");
        else
            EXPECT_EQ(err, "");
    }
}

TEST(PathNames, split_by_first_and_last_name)
{
    // A path with a single name has it as both first and last. Removing the last name from "/a"
    // leaves "/", from "a" nothing. Only the last name decides whether a path is hidden, and one
    // separator anywhere makes it separated.
    struct Case {
        const char *path;
        const char *last;
        const char *first;
        const char *without_last;
        const char *without_first;
        int hidden;
        int separated;
    } cases[] = {
        {"/a/b/c", "c", "a", "/a/b", "b/c", 0, 1},
        {"/a/b", "b", "a", "/a", "b", 0, 1},
        {"/a", "a", "a", "/", "", 0, 1},
        {"a/b", "b", "a", "a", "b", 0, 1},
        {"a", "a", "a", "", "", 0, 0},
        {"/", "", "", "/", "", 0, 1},
        {"", "", "", "", "", 0, 0},
        {"/x/.profile", ".profile", "x", "/x", ".profile", 1, 1},
        {"a\\\\b//", "b", "a", "a", "b", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text(Path_GetNameLast(c.path)), c.last);
        EXPECT_EQ(text(Path_GetNameFirst(c.path)), c.first);
        EXPECT_EQ(text(Path_RemoveNameLast(c.path)), c.without_last);
        // Cleared first, because a successful call need not reset errno. An empty remainder is
        // reported with ENOENT, for "/a" just as for the empty path.
        errno = 0;
        EXPECT_EQ(text(Path_RemoveNameFirst(c.path)), c.without_first);
        if (c.without_first[0] == '\0') {
            EXPECT_EQ(errno, ENOENT);
        }
        EXPECT_EQ(Path_IsHidden(c.path), c.hidden);
        EXPECT_EQ(Path_IsSeparated(c.path), c.separated);
    }
}

TEST(PathCompare, subpaths_and_identical_paths)
{
    // Whole names are compared, so "/a" contains "/a/b" but not "/ab". A path is its own subpath
    // with an empty rest. The rest has no leading slash, except that an empty first path hands
    // back the second one unchanged, as "/x/y". Extra slashes and backslashes do not count.
    struct Case {
        const char *a;
        const char *b;
        int subpath;
        const char *rest;
        int identical;
    } cases[] = {
        {"/a", "/a/b", 1, "b", 0},
        {"/a", "/ab", 0, "", 0},
        {"/a", "/a", 1, "", 1},
        {"/a/", "/a//", 1, "", 1},
        {"", "/x/y", 1, "/x/y", 0},
        {"", "", 1, "", 1},
        {"/a", "/a/b/c", 1, "b/c", 0},
        {"/", "/a/b", 1, "a/b", 0},
        {"a\\b", "a/b/c", 1, "c", 0},
        {"/a/b", "/a", 0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " , " + c.b);
        EXPECT_EQ(Path_IsSubpath(c.a, c.b), c.subpath);
        EXPECT_EQ(text(Path_GetSubpath(c.a, c.b)), c.rest);
        EXPECT_EQ(Path_IsIdentical(c.a, c.b), c.identical);
    }
}

TEST(PathCompare, text_predicates_and_constants)
{
    // These predicates look at the text as it stands, without normalising: "//" is absolute but
    // not the root, "\a" is not absolute before its backslash is turned, and neither is " /a" with
    // its leading blank.
    struct Case {
        const char *path;
        int absolute;
        int root;
    } cases[] = {
        {"/a", 1, 0}, {"/", 1, 1}, {"//", 1, 0}, {"a", 0, 0}, {"", 0, 0}, {"\\a", 0, 0}, {" /a", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Path_IsAbsolute(c.path), c.absolute);
        EXPECT_EQ(Path_IsRoot(c.path), c.root);
        EXPECT_EQ(Path_IsUNC(c.path), 0);
    }
    EXPECT_EQ(Path_IsUNC("\\\\srv\\share"), 0);
    EXPECT_STREQ(Path_GetSeparator(), "/");
    EXPECT_STREQ(Path_GetTemp(), "/tmp");
    EXPECT_STREQ(Path_GetNull(), "/dev/null");
    // Both report success for "x", a name this test never creates.
    EXPECT_EQ(Path_MakeHidden("x"), 1);
    EXPECT_EQ(Path_MakeVisible("x"), 1);
}

// A fresh directory for each test, left as the current directory.
class PathFiles : public ::testing::Test {
protected:
    // Makes the directory and remembers where the process stood. It does not change directory
    // itself; a test that depends on relative names does so.
    void SetUp() override
    {
        char pattern[] = "/tmp/path_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // getcwd() reports a path without links. If "/tmp" were itself a link, expected paths
        // built from the raw pattern would not match it.
        root_ = std::filesystem::canonical(pattern).string();
        ASSERT_EQ(getcwd(saved_cwd_, sizeof saved_cwd_), saved_cwd_);
        // The name is cleared in the Env module and in the process environment, because a leftover
        // value could change what Path_GetCurrent() returns.
        Env_Unset("QVD_PWD");
        unsetenv("QVD_PWD");
    }
    void TearDown() override
    {
        // Goes back first, so that the process is not left standing in a deleted directory.
        ASSERT_EQ(chdir(saved_cwd_), 0);
        std::filesystem::remove_all(root_);
    }
    std::string at(const std::string &name) const { return root_ + "/" + name; }
    void make_file(const std::string &name, mode_t mode = 0644) const
    {
        int fd = open(at(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        close(fd);
        // open() applies the umask to the mode, so it is set again exactly. The access test
        // depends on the precise bits.
        ASSERT_EQ(chmod(at(name).c_str(), mode), 0);
    }
    std::string root_;
    char saved_cwd_[PATH_BUFSIZE];
};

TEST_F(PathFiles, absolute_form_resolves_dot_names_against_the_current_directory)
{
    std::filesystem::create_directories(at("a/b"));
    ASSERT_EQ(chdir(at("a/b").c_str()), 0);
    // ".." is resolved on the text, since the directories named x, y and z do not exist.
    // "x/./y/../z" drops the dot, then y, and leaves x/z under the current directory. At the root
    // ".." has no effect: in "/a/b/../../../c" the third one is lost and the result is "/c".
    struct Case {
        std::string path;
        std::string want;
    } cases[] = {
        {".", at("a/b")},
        {"..", at("a")},
        {"x/./y/../z", at("a/b/x/z")},
        {"/../x", "/x"},
        {"/x/..", "/"},
        {"/x/./././y/", "/x/y"},
        {"/a/b/../../../c", "/c"},
        {"/a/b/../c/..", "/a"},
        {"", at("a/b")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text(Path_MakeAbsolute(c.path.c_str())), c.want);
    }
}

TEST_F(PathFiles, current_directory_keeps_the_name_in_qvd_pwd_only_when_it_is_dot)
{
    std::filesystem::create_directories(at("real"));
    std::filesystem::create_directories(at("other"));
    std::filesystem::create_directory_symlink(at("real"), at("link"));
    ASSERT_EQ(chdir(at("real").c_str()), 0);
    EXPECT_EQ(text(Path_GetCurrent()), at("real"));
    // The value is used only if it is an absolute path to the directory the process is really in.
    // "other" exists but is a different directory, "link" is relative and "missing" does not
    // exist, so these fall back to the real path.
    struct Case {
        std::string pwd;
        std::string want;
    } cases[] = {
        {at("link"), at("link")},
        {at("other"), at("real")},
        {"link", at("real")},
        {at("missing"), at("real")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pwd);
        ASSERT_EQ(Env_Set("QVD_PWD", c.pwd.c_str()), 1);
        EXPECT_EQ(text(Path_GetCurrent()), c.want);
    }
    ASSERT_EQ(Env_Set("QVD_PWD", at("link").c_str()), 1);
    // Making a path absolute starts from the same current directory and so keeps the link's name
    // too.
    EXPECT_EQ(text(Path_MakeAbsolute("x")), at("link/x"));
}

TEST_F(PathFiles, types_and_existence_of_files_directories_and_links)
{
    make_file("f");
    std::filesystem::create_directory(at("d"));
    std::filesystem::create_symlink(at("f"), at("lf"));
    std::filesystem::create_symlink(at("gone"), at("dangling"));
    // type follows a link and type_l looks at the link itself, so "lf" is a file in one and a link
    // in the other. A dangling link is there, yet has no type once followed.
    struct Case {
        std::string path;
        int there;
        int type;
        int type_l;
    } cases[] = {
        {at("f"), 1, PATH_FILE, PATH_FILE},
        {"  " + at("f"), 1, PATH_NONE, PATH_NONE}, // only existence skips blanks
        {at("d"), 1, PATH_DIR, PATH_DIR},
        {at("d") + "//", 1, PATH_DIR, PATH_DIR},
        {at("lf"), 1, PATH_FILE, PATH_LINK},
        {at("dangling"), 1, PATH_NONE, PATH_LINK},
        {at("gone"), 0, PATH_NONE, PATH_NONE},
        {"/dev/null", 1, PATH_NONE, PATH_NONE},
        {"", 0, PATH_NONE, PATH_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Path_IsThere(c.path.c_str()), c.there);
        errno = 0;
        EXPECT_EQ(Path_GetType(c.path.c_str()), c.type);
        // ENOENT goes with PATH_NONE even where the object exists: "/dev/null" is there but is
        // neither file nor directory.
        if (c.type == PATH_NONE) {
            EXPECT_EQ(errno, ENOENT);
        }
        EXPECT_EQ(Path_GetTypeL(c.path.c_str()), c.type_l);
        EXPECT_EQ(Path_IsFile(c.path.c_str()), c.type == PATH_FILE ? 1 : 0);
        EXPECT_EQ(Path_IsDir(c.path.c_str()), c.type == PATH_DIR ? 1 : 0);
        EXPECT_EQ(Path_IsLink(c.path.c_str()), c.type_l == PATH_LINK ? 1 : 0);
    }
    // For an existing path the normal form comes back, here without the trailing slash. A missing
    // one gives null.
    EXPECT_EQ(text(Path_GetAlternate((at("d") + "/").c_str())), at("d"));
    EXPECT_EQ(Path_GetAlternate(at("gone").c_str()), nullptr);
}

TEST_F(PathFiles, access_checks_use_the_system)
{
    // The files differ only in their execute bits. The check for "plain" holds for root as well,
    // as the system grants execution of a file only if at least one such bit is set.
    make_file("plain", 0644);
    make_file("tool", 0755);
    EXPECT_EQ(Path_IsReadable(at("plain").c_str()), 1);
    EXPECT_EQ(Path_IsWritable(at("plain").c_str()), 1);
    EXPECT_EQ(Path_IsExecutable(at("plain").c_str()), 0);
    EXPECT_EQ(Path_IsExecutable(at("tool").c_str()), 1);
    EXPECT_EQ(Path_IsReadable(at("gone").c_str()), 0);
}

TEST_F(PathFiles, times_are_read_and_set)
{
    make_file("f");
    // Access and modify time get different values, so a mix-up of the two shows. The single
    // setters below must each carry the other time over unchanged.
    EXPECT_EQ(Path_SetTime(at("f").c_str(), 1000000, 2000000), 1);
    EXPECT_EQ(Path_GetTimeAccess(at("f").c_str()), 1000000);
    EXPECT_EQ(Path_GetTimeModify(at("f").c_str()), 2000000);
    // The system sets this time itself, so the test can only ask for a plausible value.
    EXPECT_GT(Path_GetTimeCreate(at("f").c_str()), 0);
    EXPECT_EQ(Path_SetTimeAccess(at("f").c_str(), 3000000), 1);
    EXPECT_EQ(Path_GetTimeAccess(at("f").c_str()), 3000000);
    EXPECT_EQ(Path_GetTimeModify(at("f").c_str()), 2000000);
    EXPECT_EQ(Path_SetTimeModify(at("f").c_str(), 4000000), 1);
    EXPECT_EQ(Path_GetTimeAccess(at("f").c_str()), 3000000);
    EXPECT_EQ(Path_GetTimeModify(at("f").c_str()), 4000000);
    // A time that cannot be read is -1 and not 0, which would be a valid time. The setter reports
    // its failure with 0.
    EXPECT_EQ(Path_GetTimeAccess(at("gone").c_str()), -1);
    EXPECT_EQ(Path_GetTimeModify(at("gone").c_str()), -1);
    EXPECT_EQ(Path_GetTimeCreate(at("gone").c_str()), -1);
    EXPECT_EQ(Path_SetTime(at("gone").c_str(), 1, 1), 0);
}

TEST_F(PathFiles, owner_and_home_come_from_the_user_database)
{
    make_file("f");
    struct passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    std::string name = pw->pw_name;
    std::string home = pw->pw_dir;
    // The file was just created by this process, so its owner is the effective user. For a missing
    // file the answer is an empty string and not null.
    EXPECT_EQ(text(Path_GetOwner(at("f").c_str())), name);
    EXPECT_EQ(text(Path_GetOwner(at("gone").c_str())), "");
    // Null and the empty name both stand for the effective user. An unknown name gives null with
    // ENOENT and does not fall back to that user.
    EXPECT_EQ(text(Path_GetHome(nullptr)), home);
    EXPECT_EQ(text(Path_GetHome("")), home);
    EXPECT_EQ(text(Path_GetHome(name.c_str())), home);
    errno = 0;
    EXPECT_EQ(Path_GetHome("no_such_user_qvd"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PathFiles, equivalent_paths_name_the_same_object)
{
    make_file("f");
    std::filesystem::create_directory(at("d"));
    std::filesystem::create_symlink(at("f"), at("lf"));
    // The relative names in the table, "f" and "d//new", are meant against this directory.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // Existing paths are equal if they lead to the same object, as a link and its target do.
    // Missing ones are compared by their absolute text, so "./x/y" equals "x/y". Two different
    // missing paths must not count as equal just because neither can be found.
    struct Case {
        std::string a;
        std::string b;
        int want;
    } cases[] = {
        {at("x/y"), at("./x/y"), 1},
        {at("x/y"), at("z/y"), 0},
        {"/tmp/qvd_no_such_x/y", "/tmp/./qvd_no_such_x/y", 1},
        {"f", at("f"), 1},
        {at("lf"), at("f"), 1},
        {at("d/../f"), "f", 1},
        {at("f"), at("d"), 0},
        {at("d/new"), "d//new", 1},
        {"/qvd_no_such_a", "/qvd_no_such_b", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a + " , " + c.b);
        EXPECT_EQ(Path_IsEquivalent(c.a.c_str(), c.b.c_str()), c.want);
    }
}

TEST(PathExpand, expands_the_environment_then_normalises)
{
    // The order shows in the value: "$QVD_T_D/c" expands to "/a//b\/c", and only the normal form
    // taken afterwards makes "/a/b/c" of it. Normalising first would leave the double slash and
    // the backslash in.
    ASSERT_EQ(Env_Set("QVD_T_D", "/a//b\\"), 1);
    EXPECT_EQ(text(Path_Expand("$QVD_T_D/c")), "/a/b/c");
    EXPECT_EQ(text(Path_Expand("%QVD_T_D%c/")), "/a/b/c");
    errno = 0;
    // The brace is never closed, so the expansion fails as a whole and no partly expanded path
    // comes back.
    EXPECT_EQ(Path_Expand("${QVD_T_D"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
