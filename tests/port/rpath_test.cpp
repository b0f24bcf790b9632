// Paths by separator style: roots, drives, UNC names, last and first names, adding
// names, for the Windows and the Unix style.
#include "port/rpath.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

namespace {

constexpr int32_t W = RPATH_WINDOWS;
constexpr int32_t U = RPATH_UNIX;

std::string text(const char *result)
{
    // Keeps a null result apart from an empty string, since the tables expect both, and avoids
    // building a std::string from a null pointer.
    return result != nullptr ? result : "<null>";
}

TEST(RPathStructure, answers_by_separator_style)
{
    // One row holds the answers of six functions for one path. Under the Windows style both
    // slashes separate; under the Unix style a backslash is an ordinary character, so "C:\\x" is a
    // single name. The row with style 7 is absolute but not UNC, although it begins with two
    // slashes.
    struct Case {
        int32_t style;
        const char *path;
        int unc;
        // A drive alone is not enough: "C:" and "C:x" are relative, while "\\a" without a drive is
        // absolute.
        int absolute;
        // A UNC server with or without its share is a root, and a root has no name to return or
        // remove.
        int root;
        const char *last;          // "<null>": no name
        // Removing the only name leaves the root or drive, so "C:\\a" gives "C:\\" and "C:x" gives
        // "C:". A bare "a" gives an empty string, not null.
        const char *without_last;  // "<null>": no name
        // The root stays and the first name after it goes: "C:\\a\\b" gives "C:\\b". For
        // "\\\\srv\\share\\a" the separator after the share stays, whereas removing the last name
        // drops it.
        const char *without_first; // "<null>": no name
    } cases[] = {
        {W, "C:\\a\\b", 0, 1, 0, "b", "C:\\a", "C:\\b"},
        {W, "C:\\a", 0, 1, 0, "a", "C:\\", "C:\\"},
        {W, "C:\\", 0, 1, 1, "<null>", "<null>", "<null>"},
        {W, "C:/", 0, 1, 1, "<null>", "<null>", "<null>"},
        {W, "C:", 0, 0, 0, "C:", "", ""},
        {W, "C:x", 0, 0, 0, "x", "C:", "C:"},
        {W, "\\\\srv\\share\\a", 1, 1, 0, "a", "\\\\srv\\share", "\\\\srv\\share\\"},
        {W, "\\\\srv\\share\\a\\b", 1, 1, 0, "b", "\\\\srv\\share\\a", "\\\\srv\\share\\b"},
        {W, "\\\\srv\\share", 1, 1, 1, "<null>", "<null>", "<null>"},
        {W, "\\\\srv", 1, 1, 1, "<null>", "<null>", "<null>"},
        {W, "//srv/share/a", 1, 1, 0, "a", "//srv/share", "//srv/share/"},
        {W, "a\\b/c", 0, 0, 0, "c", "a\\b", "b/c"},
        {W, "\\a", 0, 1, 0, "a", "\\", "\\"},
        {W, "", 0, 0, 0, "<null>", "<null>", "<null>"},
        {U, "/a//b/", 0, 1, 0, "b", "/a", "/b/"},
        {U, "/a", 0, 1, 0, "a", "/", "/"},
        {U, "a", 0, 0, 0, "a", "", ""},
        {U, "/", 0, 1, 1, "<null>", "<null>", "<null>"},
        {U, "/a/b/c", 0, 1, 0, "c", "/a/b", "/b/c"},
        {U, "a/b", 0, 0, 0, "b", "a", "b"},
        {U, "C:\\x", 0, 0, 0, "C:\\x", "", ""},
        {U, "\\\\srv\\share", 0, 0, 0, "\\\\srv\\share", "", ""},
        {7, "//srv/x", 0, 1, 0, "x", "//srv", "//x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.style) + " " + c.path);
        EXPECT_EQ(RPath_IsUNC(c.style, c.path), c.unc);
        EXPECT_EQ(RPath_IsAbsolute(c.style, c.path), c.absolute);
        EXPECT_EQ(RPath_IsRoot(c.style, c.path), c.root);
        EXPECT_EQ(text(RPath_GetNameLast(c.style, c.path)), c.last);
        EXPECT_EQ(text(RPath_RemoveNameLast(c.style, c.path)), c.without_last);
        EXPECT_EQ(text(RPath_RemoveNameFirst(c.style, c.path)), c.without_first);
    }
}

TEST(RPathAddName, adds_one_separator_of_the_style)
{
    // A separator is added only where one is needed: not after an existing one, not after a bare
    // Windows drive, not for an empty path. A name that starts with a separator of the style is
    // refused, as is "D:\\x", but "D:x" is appended like any other name.
    struct Case {
        int32_t style;
        const char *path;
        const char *name;
        const char *want;
    } cases[] = {
        {W, "C:", "x", "C:x"},
        {W, "C:\\d", "x", "C:\\d\\x"},
        {W, "C:\\d/", "x", "C:\\d/x"},
        {W, "C:\\d", "\\x", "<null>"},
        {W, "C:\\d", "/x", "<null>"},
        {W, "C:\\d", "D:\\x", "<null>"},
        {W, "C:\\d", "D:x", "C:\\d\\D:x"},
        {W, "", "x", "x"},
        {U, "", "x", "x"},
        {U, "/a", "b", "/a/b"},
        {U, "/a/", "b", "/a/b"},
        {U, "/a", "/b", "<null>"},
        {U, "/a", "\\b", "/a/\\b"},
        {U, "C:", "x", "C:/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.style) + " " + c.path + " + " + c.name);
        EXPECT_EQ(text(RPath_AddName(c.style, c.path, c.name)), c.want);
    }
}

TEST(RPathAddName, results_hold_1024_characters_and_longer_ones_are_refused)
{
    // 1000 characters, one separator and 23 more make exactly 1024; one more "n" makes 1025 and is
    // refused.
    std::string path(1000, 'p');
    std::string name(23, 'n');
    EXPECT_EQ(text(RPath_AddName(U, path.c_str(), name.c_str())).size(), 1024u);
    // Cleared first so that ENAMETOOLONG can only come from the refused call.
    errno = 0;
    EXPECT_EQ(RPath_AddName(U, path.c_str(), (name + "n").c_str()), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    std::string longest = "/" + std::string(1023, 'a');
    EXPECT_EQ(text(RPath_GetNameLast(U, longest.c_str())).size(), 1023u);
    // The limit applies to the path given as well: the last name would be 1024 characters and fit,
    // but the path has 1025, so the answer is null.
    EXPECT_EQ(RPath_GetNameLast(U, (longest + "a").c_str()), nullptr);
    EXPECT_EQ(RPath_RemoveNameLast(U, (longest + "a").c_str()), nullptr);
    EXPECT_EQ(RPath_RemoveNameFirst(U, (longest + "a").c_str()), nullptr);
}

TEST(RPathPathModule, style_free_questions_are_the_path_modules)
{
    // Both styles must answer alike. A backslash counts as a separator here even for the Unix
    // style, unlike in the name functions above. A subpath must end on a whole name, so "/ab" is
    // not below "/a".
    for (int32_t style : {W, U}) {
        SCOPED_TRACE(style);
        EXPECT_EQ(RPath_IsSeparated(style, "a\\b"), 1);
        EXPECT_EQ(RPath_IsSeparated(style, "ab"), 0);
        EXPECT_EQ(RPath_IsSubpath(style, "/a", "/a/b"), 1);
        EXPECT_EQ(RPath_IsSubpath(style, "/a", "/ab"), 0);
        EXPECT_EQ(text(RPath_GetSubpath(style, "/a", "/a/b/c")), "b/c");
        EXPECT_EQ(RPath_IsEquivalent(style, "/tmp/qvd_no_such/y", "/tmp/./qvd_no_such/y"), 1);
    }
}

// Calls each RPath_Ccall_ function once with a simple path, enough to show that style and paths
// arrive in the right order and the result comes back.
TEST(RPathCcall, rows_pass_their_arguments_on)
{
    EXPECT_EQ(RPath_Ccall_IsUNC(W, "\\\\s\\t"), 1);
    EXPECT_EQ(RPath_Ccall_IsRoot(W, "C:\\"), 1);
    EXPECT_EQ(RPath_Ccall_IsAbsolute(U, "/x"), 1);
    EXPECT_EQ(RPath_Ccall_IsSeparated(U, "a/b"), 1);
    EXPECT_EQ(RPath_Ccall_IsSubpath(U, "/a", "/a/b"), 1);
    EXPECT_EQ(RPath_Ccall_IsEquivalent(U, "/", "/"), 1);
    EXPECT_EQ(text(RPath_Ccall_GetNameLast(W, "C:\\a\\b")), "b");
    EXPECT_EQ(text(RPath_Ccall_AddName(W, "C:\\a", "b")), "C:\\a\\b");
    EXPECT_EQ(text(RPath_Ccall_RemoveNameFirst(U, "/a/b")), "/b");
    EXPECT_EQ(text(RPath_Ccall_RemoveNameLast(U, "/a/b")), "/a");
    EXPECT_EQ(text(RPath_Ccall_GetSubpath(U, "/a", "/a/b")), "b");
}

} // namespace
