// Environment: setting and adopting variables, unsetting, walking the environment,
// path lists, expansion of %NAME%, $NAME and ${NAME}, and the operating system.
#include "port/env.h"
#include "port/linklist.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

// Checks the environment module from two sides at once: what its own calls answer, and what getenv
// and the raw environ array show. The tests share one process environment, so the variables they
// set have names of their own under QVD_T_, apart from HOME, which the expansion fixture
// overwrites. Where it matters whose text is in place, addresses are compared and not just
// contents. Limits and special cases are kept in tables of rows, with errno checked beside the
// result.
extern char **environ;

namespace {

// The environment entries that belong to a name.
std::vector<char *> entries_of(const char *name)
{
    // Every match is collected instead of stopping at the first, so a duplicate entry shows up as
    // a size of 2, which getenv would hide. The pointers are those in environ itself, which lets
    // callers compare addresses.
    std::vector<char *> found;
    size_t len = strlen(name);
    // The strncmp comes first, so (*e)[len] is read only when the entry is at least len characters
    // long. Asking for '=' there keeps QVD_T_U from matching QVD_T_UV=long.
    for (char **e = environ; *e != nullptr; ++e)
        if (strncmp(*e, name, len) == 0 && (*e)[len] == '=')
            found.push_back(*e);
    return found;
}

TEST(EnvSet, setting_twice_leaves_one_entry_that_is_the_modules_text)
{
    ASSERT_EQ(Env_Set("QVD_T_A", "1"), 1);
    ASSERT_EQ(Env_Set("QVD_T_A", "2"), 1);
    std::vector<char *> found = entries_of("QVD_T_A");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0], "QVD_T_A=2");
    // Same address, not merely same text: environ must point to the very text the module holds,
    // with no copy made on the way.
    EXPECT_EQ(found[0], Env_GetTraditional("QVD_T_A"));
    EXPECT_STREQ(getenv("QVD_T_A"), "2");
    EXPECT_STREQ(Env_Get("QVD_T_A"), "2");
}

TEST(EnvSet, inherited_variable_is_adopted_and_then_answered_from_the_list)
{
    // setenv goes past the module, so the variable starts out as one that the module did not set.
    ASSERT_EQ(setenv("QVD_T_INH", "v", 1), 0);
    char *system_text = entries_of("QVD_T_INH").at(0);
    EXPECT_STREQ(Env_Get("QVD_T_INH"), "v");
    char *adopted = Env_GetTraditional("QVD_T_INH");
    ASSERT_NE(adopted, nullptr);
    // Adopting swaps the entry: environ now points to a text of the module at another address, and
    // the system's text is no longer in use.
    EXPECT_NE(adopted, system_text);
    EXPECT_EQ(entries_of("QVD_T_INH").at(0), adopted);
    // A change behind the module's back is not seen: the list answers.
    ASSERT_EQ(setenv("QVD_T_INH", "w", 1), 0);
    // environ says w by now, yet the answer is still v. Code that mixes setenv with Env_Get on one
    // name has to expect this.
    EXPECT_STREQ(Env_Get("QVD_T_INH"), "v");
}

TEST(EnvSet, refuses_texts_over_the_limit_and_bad_names)
{
    const std::string name = "QVD_T_L";
    const std::string fits(4096 - name.size() - 1, 'x'); // NAME=value of 4096 characters
    // The name has 7 characters and '=' is one more, so 4087 times y makes 4095 in all. That is
    // the longest text Env_SetTraditional takes, one less than Env_Set allows.
    const std::string trad_fits = name + "=" + std::string(4095 - name.size() - 1, 'y');
    struct Case {
        const char *what;
        // The lambdas hold the strings by reference, so the rows can only run while the locals of
        // this test exist.
        std::function<int()> call;
        int want;
        int want_errno; // checked when want is 0
    } cases[] = {
        {"NAME=value of 4096 characters", [&] { return Env_Set(name.c_str(), fits.c_str()); }, 1, 0},
        {"NAME=value of 4097 characters", [&] { return Env_Set(name.c_str(), (fits + "x").c_str()); }, 0, E2BIG},
        {"traditional text of 4095 characters", [&] { return Env_SetTraditional(trad_fits.c_str()); }, 1, 0},
        {"traditional text of 4096 characters",
         [&] { return Env_SetTraditional((trad_fits + "y").c_str()); }, 0, E2BIG},
        {"traditional text without '='", [] { return Env_SetTraditional("QVD_T_NOEQ"); }, 0, E2BIG},
        {"empty name", [] { return Env_Set("", "x"); }, 0, EINVAL},
        {"name with '='", [] { return Env_Set("QVD_T_X=Y", "z"); }, 0, EINVAL},
    };
    // The order of the rows matters: the last accepted one sets trad_fits, and the check after the
    // loop expects exactly that value.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Neighbouring rows expect the same errno, so a value left by the row before could pass
        // for this one's if it were not cleared.
        errno = 0;
        EXPECT_EQ(c.call(), c.want);
        if (c.want == 0) {
            EXPECT_EQ(errno, c.want_errno);
        }
    }
    // Had the name with '=' been let through, the entry would read QVD_T_X=Y=z and getenv would
    // find QVD_T_X.
    EXPECT_EQ(getenv("QVD_T_X"), nullptr);
    // The refused texts left the variable as the last accepted one set it.
    EXPECT_STREQ(getenv("QVD_T_L"), trad_fits.c_str() + name.size() + 1);
}

TEST(EnvSet, a_failed_set_keeps_the_old_value)
{
    ASSERT_EQ(Env_Set("QVD_T_F", "1"), 1);
    // Env_Set takes its memory through the list module's allocator, so making that one return null
    // is enough to make the set fail.
    Linklist_set_sysalloc([](size_t) -> void * { return nullptr; }, free);
    errno = 0;
    // The result and errno are saved before the allocator is put back and before the checks run,
    // because either may change errno.
    int rc = Env_Set("QVD_T_F", "2");
    int err = errno;
    // Two nulls bring back the normal heap, which the successful set at the end needs.
    Linklist_set_sysalloc(nullptr, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, ENOMEM);
    EXPECT_STREQ(Env_Get("QVD_T_F"), "1");
    EXPECT_STREQ(getenv("QVD_T_F"), "1");
    // After the failure the list and environ must still agree on one text, or a later set would
    // replace the wrong one.
    EXPECT_EQ(entries_of("QVD_T_F").at(0), Env_GetTraditional("QVD_T_F"));
    EXPECT_EQ(Env_Set("QVD_T_F", "3"), 1);
    EXPECT_STREQ(getenv("QVD_T_F"), "3");
}

TEST(EnvSet, traditional_text_splits_at_the_first_equals)
{
    // The name is QVD_T_T and the value a=b. A split at the last '=' would make the name QVD_T_T=a
    // instead.
    ASSERT_EQ(Env_SetTraditional("QVD_T_T=a=b"), 1);
    EXPECT_STREQ(Env_Get("QVD_T_T"), "a=b");
}

TEST(EnvGet, missing_variable_gives_null_and_enoent)
{
    // Guards against a variable of this name inherited from whoever started the test.
    unsetenv("QVD_T_NONE");
    errno = 0;
    EXPECT_EQ(Env_Get("QVD_T_NONE"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Env_GetTraditional("QVD_T_NONE"), nullptr);
}

TEST(EnvUnset, removes_set_and_inherited_variables_and_keeps_errno_for_missing_ones)
{
    ASSERT_EQ(Env_Set("QVD_T_U", "1"), 1);
    EXPECT_EQ(Env_Unset("QVD_T_U"), 1);
    EXPECT_EQ(getenv("QVD_T_U"), nullptr);
    EXPECT_EQ(Env_Get("QVD_T_U"), nullptr);
    EXPECT_TRUE(entries_of("QVD_T_U").empty());

    // Set past the module and not read through it, so the unset has to deal with a variable that
    // exists in environ alone.
    ASSERT_EQ(setenv("QVD_T_UI", "1", 1), 0);
    EXPECT_EQ(Env_Unset("QVD_T_UI"), 1);
    EXPECT_EQ(getenv("QVD_T_UI"), nullptr);

    // 1234 is only a marker. Env_Get reports a missing name with ENOENT, but Env_Unset answers 0
    // and must leave errno as it was.
    errno = 1234;
    EXPECT_EQ(Env_Unset("QVD_T_NEVER"), 0);
    EXPECT_EQ(errno, 1234);

    // A name is matched whole, never as the prefix of a longer one.
    ASSERT_EQ(Env_Set("QVD_T_UV", "long"), 1);
    // QVD_T_U was removed above, so the longer name is the only thing a careless comparison could
    // hit.
    EXPECT_EQ(Env_Unset("QVD_T_U"), 0);
    EXPECT_STREQ(getenv("QVD_T_UV"), "long");

    // Set again after the unset: a fresh text in place.
    ASSERT_EQ(Env_Set("QVD_T_U", "2"), 1);
    EXPECT_STREQ(getenv("QVD_T_U"), "2");
}

TEST(EnvWalk, first_and_next_give_every_entry_then_enoent)
{
    // Makes sure there is at least one entry, so that the walk and the comparison with environ[0]
    // have something to work on.
    Env_Set("QVD_T_W", "1");
    size_t count = 0;
    while (environ[count] != nullptr)
        ++count;
    size_t seen = 0;
    // Env_GetNext takes no argument: the module keeps the position of the walk. The body changes
    // no variable, so environ stays put while it is compared.
    for (char *e = Env_GetFirst(); e != nullptr; e = Env_GetNext()) {
        EXPECT_EQ(e, environ[seen]);
        ++seen;
    }
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(seen, count);
    EXPECT_EQ(Env_GetFirst(), environ[0]);
}

TEST(EnvPathList, prepend_and_postpend_join_with_one_colon)
{
    // A colon is written only when both sides have text. A stray one would add an empty element,
    // which a command search in PATH takes for the current directory.
    struct Case {
        const char *list;
        const char *element;
        const char *prepend;
        const char *postpend;
    } cases[] = {
        {"", "/bin", "/bin", "/bin"},
        {"/usr/bin", "/bin", "/bin:/usr/bin", "/usr/bin:/bin"},
        {"/usr/bin", "", "/usr/bin", "/usr/bin"},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " + " + c.element);
        EXPECT_STREQ(Env_PrependPath(c.list, c.element), c.prepend);
        EXPECT_STREQ(Env_PostpendPath(c.list, c.element), c.postpend);
    }
}

TEST(EnvPathList, joins_up_to_4096_characters_and_refuses_more)
{
    // 2048 characters, one colon and 2047 characters make exactly 4096. The push_back further down
    // brings the sum to 4097.
    std::string element(2048, 'e');
    std::string list(2047, 'l');
    char *joined = Env_PrependPath(list.c_str(), element.c_str());
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(strlen(joined), 4096u);
    list.push_back('l');
    errno = 0;
    EXPECT_EQ(Env_PrependPath(list.c_str(), element.c_str()), nullptr);
    EXPECT_EQ(errno, E2BIG);
    errno = 0;
    EXPECT_EQ(Env_PostpendPath(list.c_str(), element.c_str()), nullptr);
    EXPECT_EQ(errno, E2BIG);
}

TEST(EnvPathList, walk_gives_each_element_and_ends_with_enoent)
{
    // An empty element counts at the start and in the middle, but not at the end: ":a" gives two
    // elements, "a:" only one, and an empty list none.
    struct Case {
        const char *list;
        std::vector<std::string> elements;
    } cases[] = {
        {"a:b::c", {"a", "b", "", "c"}},
        {"a:", {"a"}},
        {":a", {"", "a"}},
        {"", {}},
        {"/usr/bin", {"/usr/bin"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<std::string> got;
        // The module remembers the list between the calls, so every row must begin with
        // Env_GetPathFirst. Each element is copied into a std::string before the next call.
        for (char *e = Env_GetPathFirst(c.list); e != nullptr; e = Env_GetPathNext())
            got.push_back(e);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(got, c.elements);
    }
    std::string too_long(4097, 'a');
    errno = 0;
    EXPECT_EQ(Env_GetPathFirst(too_long.c_str()), nullptr);
    EXPECT_EQ(errno, E2BIG);
    // One element may fill the whole limit. It comes back uncut, and the next call ends the walk.
    std::string longest(4096, 'a');
    char *first = Env_GetPathFirst(longest.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(strlen(first), 4096u);
    EXPECT_EQ(Env_GetPathNext(), nullptr);
}

// Every expansion test starts from the same three facts: HOME is /home/u, QVD_T_REF holds a text
// with a reference in it, and X does not exist.
class EnvExpand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Env_Set("HOME", "/home/u"), 1);
        // Stored unexpanded, this shows that an inserted value is expanded too: %QVD_T_REF%
        // becomes $HOME/r and then /home/u/r.
        ASSERT_EQ(Env_Set("QVD_T_REF", "$HOME/r"), 1);
        // The result is not checked, since it is 0 when X is missing, which is just as good here.
        Env_Unset("X");
        unsetenv("X");
    }
};

TEST_F(EnvExpand, replaces_percent_and_dollar_references)
{
    // The two styles differ for unknown names: $X vanishes, while %X% stays as written. In
    // %X%HOME% the second percent sign, left over from the unknown X, opens %HOME%, which gives
    // %X/home/u. A lone percent sign is kept, a lone $ is dropped, and a brace left open is an
    // error. No command is run for $(id) or backquotes; only the $ goes.
    struct Case {
        const char *text;
        const char *want; // null: fails with want_errno
        int want_errno;
    } cases[] = {
        {"$HOME/x", "/home/u/x", 0},
        {"${HOME}x", "/home/ux", 0},
        {"$X/y", "/y", 0},
        {"%HOME%/x", "/home/u/x", 0},
        {"%X%/y", "%X%/y", 0},
        {"%X%HOME%", "%X/home/u", 0},
        {"100%", "100%", 0},
        {"a$", "a", 0},
        {"${X}z", "z", 0},
        {"${HOME", nullptr, ENOENT},
        {"%QVD_T_REF%", "/home/u/r", 0},
        {"no references", "no references", 0},
        {"$(id) `id`", "(id) `id`", 0},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        errno = 0;
        char *got = Env_Expand(c.text);
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(errno, c.want_errno);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.want);
        }
    }
}

TEST_F(EnvExpand, results_longer_than_4096_characters_fail_with_e2big)
{
    std::string half(2048, 'h');
    ASSERT_EQ(Env_Set("QVD_T_HALF", half.c_str()), 1);
    char *exact = Env_Expand("$QVD_T_HALF$QVD_T_HALF");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(strlen(exact), 4096u);
    // Each row is one character too long, 4097, by another route. With '!' in front, 2049
    // characters are in place before the second value, so the limit is passed inside that value
    // and not by a plain character.
    struct Case {
        const char *text;
    } cases[] = {{"$QVD_T_HALF$QVD_T_HALF!"}, {"%QVD_T_HALF%%QVD_T_HALF%!"}, {"!${QVD_T_HALF}${QVD_T_HALF}"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        errno = 0;
        EXPECT_EQ(Env_Expand(c.text), nullptr);
        EXPECT_EQ(errno, E2BIG);
    }
}

TEST(EnvOs, system_names_map_to_codes)
{
    struct Case {
        const char *sysname;
        int code;
    } cases[] = {
        {"Windows", 101}, {"WindowsNT", 102}, {"Windows95", 103}, {"HP-UX", 201},
        {"SunOS", 202},   {"AIX", 203},       {"IRIX", 204},      {"OSF1", 205},
        {"SINIX-N", 206}, {"SINIX-Y", 207},   {"IRIX64", 208},    {"Linux", 209},
        {"ReliantUNIX-N", 210}, {"ReliantUNIX-Y", 211},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sysname);
        EXPECT_EQ(env_OsCode(c.sysname), c.code);
    }
    errno = 0;
    EXPECT_EQ(env_OsCode("Plan9"), 0);
    EXPECT_EQ(errno, ENOENT);
    // Names are compared with regard to case, so linux is as unknown as Plan9.
    EXPECT_EQ(env_OsCode("linux"), 0);
}

TEST(EnvOs, versions_are_read_from_release_or_version_texts)
{
    // The code decides where the numbers come from. For 203 (AIX) the major comes from version and
    // the minor from release, so "3" and "5" give 5.3. A letter and dot in front are skipped, as
    // in B.11.31, and reading stops after the second number. A missing minor, unreadable text or
    // code 0 gives zeros.
    struct Case {
        int code;
        const char *release;
        const char *version;
        int major;
        int minor;
    } cases[] = {
        {202, "5.10", "Generic", 5, 10},
        {209, "6.1.0-13-amd64", "#1 SMP", 6, 1},
        {201, "B.11.31", "U", 11, 31},
        {205, "X.5.7", "1229", 5, 7},
        {204, "6", "x", 6, 0},
        {209, "abc", "x", 0, 0},
        {203, "3", "5", 5, 3},
        {0, "5.10", "1", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.release);
        // No row expects -1, so an output that the parser leaves unwritten cannot pass for a 0.
        int major = -1;
        int minor = -1;
        env_ParseOsVersion(c.code, c.release, c.version, &major, &minor);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST(EnvOs, this_system_is_a_linux_of_the_unix_family)
{
    // 209 is the code for Linux in the table above, so this test passes on Linux alone.
    EXPECT_EQ(Env_GetOsSpecific(), 209);
    EXPECT_EQ(Env_GetOs(), ENV_OS_UNIX);
    EXPECT_GT(Env_GetOsVersionMajor(), 0);
    EXPECT_GE(Env_GetOsVersionMinor(), 0);
}

TEST(EnvUser, is_the_real_users_login_name)
{
    // getpwuid returns storage that a later lookup may overwrite, so the name is copied out before
    // Env_GetUser is called.
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string want = pw->pw_name;
    EXPECT_STREQ(Env_GetUser(), want.c_str());
    EXPECT_STREQ(Env_GetUser(), want.c_str());
}

TEST(EnvCcall, rows_pass_their_arguments_on)
{
    // The calls build on each other: the variable set here is read, expanded and removed below,
    // and the path walk is continued by the next call.
    EXPECT_EQ(Env_Ccall_Set("QVD_T_C", "c"), 1);
    EXPECT_STREQ(Env_Ccall_Get("QVD_T_C"), "c");
    EXPECT_STREQ(Env_Ccall_Expand("<$QVD_T_C>"), "<c>");
    EXPECT_STREQ(Env_Ccall_PostpendPath("a", "b"), "a:b");
    EXPECT_STREQ(Env_Ccall_GetPathFirst("x:y"), "x");
    EXPECT_STREQ(Env_Ccall_GetPathNext(), "y");
    EXPECT_EQ(Env_Ccall_Unset("QVD_T_C"), 1);
    EXPECT_EQ(Env_Ccall_Get("QVD_T_C"), nullptr);
    EXPECT_EQ(Env_Ccall_GetOs(), ENV_OS_UNIX);
}

} // namespace
