// Directory trees, the current-directory stack and store, unique names, file-name
// limits and the rows of the built-in module "Path".
#include "port/path.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fresh_process.h"

namespace {

namespace fs = std::filesystem;

// Gives a null result a printable form, since a std::string may not be built from null. It also
// keeps a null answer apart from an empty one, and some tests rely on that difference.
std::string text(const char *result) { return result != nullptr ? result : "<null>"; }

// Answers an empty string when getcwd fails, which no absolute path compared with it can equal.
std::string cwd()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// The four letters a process id gives the last four stars of a long pattern.
std::string pid_letters()
{
    unsigned pid = static_cast<unsigned>(getpid());
    std::string letters(4, 'A');
    // Fills the letters from the right, four bits at a time: k = 0 takes the lowest four bits and
    // writes letters[3]. A process id of 0x1234 gives B, C, D, E. Bits above the lowest sixteen
    // are dropped, so two ids 65536 apart share their letters.
    for (int k = 0; k < 4; k++)
        letters[3 - k] = static_cast<char>('A' + ((pid >> (4 * k)) & 0xF));
    return letters;
}

// Uses lstat, so a link reports its own type and not that of its target. A missing path gives 0,
// for which S_ISDIR and S_ISREG are both false.
mode_t mode_of(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Because of lstat a dangling link counts as existing. The tests on links need this to tell a link
// from the name it points to.
bool exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Every test works in a fresh directory of its own, with the mask 022 and the
// current directory given back afterwards.
class PathTree : public ::testing::Test {
protected:
    // A failed ASSERT here ends the set-up and the test body is not run, but TearDown still is;
    // the mask and the old directory are therefore saved before anything can fail.
    void SetUp() override
    {
        old_mask_ = umask(022);
        saved_ = cwd();
        // mkdtemp writes the chosen name over the six X, so this has to be a writable array.
        char pattern[] = "/tmp/qvd_path_tree_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        char real[PATH_MAX];
        // Resolves links in the path of the temporary directory. getcwd reports resolved paths, so
        // without this step comparisons of cwd() with root_ or at() could fail where /tmp is
        // itself a link.
        ASSERT_NE(realpath(pattern, real), nullptr);
        root_ = real;
    }

    void TearDown() override
    {
        (void)chdir(saved_.c_str());
        std::error_code ec;
        // Tests leave directories without write permission behind, and remove_all could not empty
        // those. Each entry gets its permissions before the iterator steps into it, which happens
        // only at the next increment.
        for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // fs::permissions follows links by default, so for a link it would change the target,
            // which may lie elsewhere or be missing.
            if (!it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root_, ec);
        umask(old_mask_);
    }

    std::string at(const std::string &relative) const { return root_ + "/" + relative; }

    // The mode passes through the mask 022, so 0777 would give 0755; a test that needs other bits
    // calls chmod afterwards. A failed ASSERT in these helpers leaves only the helper, and the
    // test itself goes on.
    void make_dir(const std::string &relative, mode_t mode = 0755)
    {
        ASSERT_EQ(mkdir(at(relative).c_str(), mode), 0) << relative;
    }

    void make_file(const std::string &relative, mode_t mode = 0644)
    {
        // O_EXCL makes a name that is already there an error, so a test can't take over a file by
        // mistake.
        int fd = open(at(relative).c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        ASSERT_GE(fd, 0) << relative;
        ASSERT_EQ(write(fd, "x", 1), 1);
        close(fd);
        // open filters the mode through the mask, and chmod then sets it exactly. A mode such as
        // 0444 doesn't hinder the write above, because the descriptor was opened for writing when
        // the file was made.
        ASSERT_EQ(chmod(at(relative).c_str(), mode), 0);
    }

    // The target is stored as given and need not exist, which is how the tests make dangling
    // links.
    void make_link(const std::string &target, const std::string &relative)
    {
        ASSERT_EQ(symlink(target.c_str(), at(relative).c_str()), 0) << relative;
    }

    // Resolved absolute path without a slash at its end; at() adds the slash.
    std::string root_;
    std::string saved_;
    mode_t old_mask_ = 022;
};

// Directories.

TEST_F(PathTree, create_makes_every_missing_directory_with_exactly_the_mode)
{
    // 0777 shows that the mask 022 takes nothing away, and 02750 that the set-group-ID bit is
    // passed on too.
    for (mode_t mode : {0750, 0700, 0777, 0711, 02750}) {
        // to_string writes the mode in decimal, so 0750 works below "m488". Each mode gets a tree
        // of its own, in which all four levels are missing.
        std::string top = at("m" + std::to_string(mode));
        ASSERT_EQ(Path_Create((top + "/a/b/c").c_str(), static_cast<int>(mode)), 1) << mode;
        for (const char *below : {"", "/a", "/a/b", "/a/b/c"}) {
            std::string dir = top + below;
            EXPECT_TRUE(S_ISDIR(mode_of(dir))) << dir;
            EXPECT_EQ(mode_of(dir) & 07777, mode) << dir;
        }
    }
    // The mask can be read only by setting it, so the second call puts it back at once. It must
    // still be 022 after Path_Create, whatever that does to reach the exact modes.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(mask, 022u);
}

TEST_F(PathTree, create_leaves_existing_directories_as_they_are)
{
    make_dir("e", 0755);
    EXPECT_EQ(Path_Create(at("e/x").c_str(), 0700), 1);
    EXPECT_EQ(mode_of(at("e")) & 07777, 0755u);
    EXPECT_EQ(mode_of(at("e/x")) & 07777, 0700u);
    // An existing directory is a success, and the mode asked for is not applied to it.
    EXPECT_EQ(Path_Create(at("e").c_str(), 0700), 1);
    EXPECT_EQ(mode_of(at("e")) & 07777, 0755u);
}

TEST_F(PathTree, create_keeps_the_group_bit_a_new_directory_inherits)
{
    make_dir("g");
    ASSERT_EQ(chmod(at("g").c_str(), 02755), 0);
    // On systems where a new directory inherits the set-group-ID bit, x starts with it. The call
    // asks for 0750 and 02750 is expected, so setting the exact mode must not clear the inherited
    // bit.
    EXPECT_EQ(Path_Create(at("g/x").c_str(), 0750), 1);
    EXPECT_EQ(mode_of(at("g/x")) & 07777, 02750u);
}

TEST_F(PathTree, create_of_a_relative_path_works_below_the_current_directory)
{
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // Covers two things at once: a relative path and a slash at its end, which must not count as
    // another name.
    EXPECT_EQ(Path_Create("r/s/", 0700), 1);
    EXPECT_TRUE(S_ISDIR(mode_of(at("r/s"))));
}

TEST_F(PathTree, create_fails_where_something_else_than_a_directory_is_in_the_way)
{
    make_file("f");
    make_link(at("missing"), "dangling");
    // A plain file gives ENOTDIR both as the last name and in the middle of the path. A dangling
    // link gives EEXIST in both places, although nothing stands behind it.
    struct Case {
        std::string path;
        int want_errno;
    } cases[] = {
        {at("f"), ENOTDIR},
        {at("f/x"), ENOTDIR},
        {at("dangling"), EEXIST},
        {at("dangling/x"), EEXIST},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(Path_Create(c.path.c_str(), 0700), 0) << c.path;
        EXPECT_EQ(errno, c.want_errno) << c.path;
    }
    // Following the dangling link would have made its target, so the target's absence shows that
    // the link was left alone.
    EXPECT_FALSE(exists(at("missing")));
}

// Deletion.

TEST_F(PathTree, destroy_removes_a_whole_tree_read_only_parts_included)
{
    make_dir("a");
    make_file("a/f1");
    make_dir("a/b");
    make_file("a/b/f2", 0444);
    make_dir("a/b/c");
    make_file("a/b/c/f3");
    make_dir("a/empty");
    // Done only after b has been filled, since nothing can be added to it afterwards. An ordinary
    // user can't remove entries from a directory of mode 0555 either, so Path_Destroy has to
    // change the mode first.
    ASSERT_EQ(chmod(at("a/b").c_str(), 0555), 0);
    // An entry that is neither file nor directory has to be removed by name; opening it could
    // block for want of a partner.
    ASSERT_EQ(mkfifo(at("a/fifo").c_str(), 0600), 0);
    EXPECT_EQ(Path_Destroy(at("a").c_str()), 1);
    EXPECT_FALSE(exists(at("a")));
}

TEST_F(PathTree, delete_without_force_stops_at_a_directory_it_may_not_change)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the super-user may change every directory";
    make_dir("a");
    make_dir("a/ro");
    make_file("a/ro/f");
    ASSERT_EQ(chmod(at("a/ro").c_str(), 0555), 0);
    errno = 0;
    EXPECT_EQ(Path_Delete(at("a").c_str(), 0), 0);
    EXPECT_EQ(errno, EACCES);
    // The refused call must leave the file in the locked directory. The next call differs only in
    // its second argument, so that flag alone lets the deletion through.
    EXPECT_TRUE(exists(at("a/ro/f")));
    EXPECT_EQ(Path_Delete(at("a").c_str(), 1), 1);
    EXPECT_FALSE(exists(at("a")));
}

TEST_F(PathTree, delete_of_a_link_removes_the_link_and_never_its_target)
{
    make_dir("d");
    make_file("d/x");
    make_file("plain");
    make_link(at("d"), "to_dir");
    make_link(at("plain"), "to_file");
    // Force is on, the setting under which permissions may be changed, so the checks after the
    // loop would notice a target that was emptied, removed or given another mode.
    for (const char *link : {"to_dir", "to_file"}) {
        EXPECT_EQ(Path_Delete(at(link).c_str(), 1), 1) << link;
        EXPECT_FALSE(exists(at(link))) << link;
    }
    EXPECT_TRUE(exists(at("d/x")));
    EXPECT_TRUE(exists(at("plain")));
    EXPECT_EQ(mode_of(at("plain")) & 07777, 0644u);
}

TEST_F(PathTree, destroy_never_follows_a_link_out_of_the_tree)
{
    make_dir("keep");
    // The mode 0444 is the trap: a deletion that makes entries writable through a link would turn
    // it into 0644, which the last check would see.
    make_file("keep/precious", 0444);
    make_dir("keep/sub");
    make_dir("t");
    make_dir("t/in");
    make_link(at("keep"), "t/dirlink");
    make_link(at("keep/precious"), "t/in/filelink");
    EXPECT_EQ(Path_Destroy(at("t").c_str()), 1);
    EXPECT_FALSE(exists(at("t")));
    EXPECT_TRUE(exists(at("keep/precious")));
    EXPECT_TRUE(exists(at("keep/sub")));
    EXPECT_EQ(mode_of(at("keep/precious")) & 07777, 0444u);
}

TEST_F(PathTree, delete_of_nothing_answers_0_with_enoent)
{
    // The empty path is treated like a missing one, and force makes no difference to the answer.
    for (const std::string &path : {std::string(), at("missing"), at("missing/deeper")}) {
        for (int force : {0, 1}) {
            errno = 0;
            EXPECT_EQ(Path_Delete(path.c_str(), force), 0) << path;
            EXPECT_EQ(errno, ENOENT) << path;
        }
    }
}

TEST_F(PathTree, deleting_the_directory_around_the_current_one_moves_to_its_parent)
{
    // From r/s the path ".." means r, and from q the path "." means q itself. In all three cases
    // the deleted directory lies directly below root_, so root_ is where the process must stand
    // afterwards.
    struct Case {
        const char *make;    // directories to make
        const char *inside;  // where the process stands
        std::string path;    // what is deleted
        const char *removed; // what must be gone
    } cases[] = {
        {"a/b/c", "a/b/c", at("a"), "a"},
        {"r/s", "r/s", "..", "r"},
        {"q", "q", ".", "q"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Path_Create(at(c.make).c_str(), 0755), 1);
        ASSERT_EQ(chdir(at(c.inside).c_str()), 0);
        EXPECT_EQ(Path_Destroy(c.path.c_str()), 1) << c.path;
        EXPECT_FALSE(exists(at(c.removed))) << c.path;
        EXPECT_EQ(cwd(), root_) << c.path;
    }
}

TEST_F(PathTree, make_writable_adds_the_owners_write_permission)
{
    make_file("ro", 0444);
    EXPECT_EQ(path_MakeWritable(at("ro").c_str()), 1);
    // 0444 with the owner's write bit 0200 added is 0644; the bits of group and others stay as
    // they were.
    EXPECT_EQ(mode_of(at("ro")) & 07777, 0644u);
    EXPECT_EQ(path_MakeWritable(at("missing").c_str()), 0);
}

// Current directories.

TEST_F(PathTree, pop_current_returns_to_the_pushed_directories_last_first)
{
    // Expects an empty stack. The stack isn't tied to the fixture, so a test that pushes must also
    // take its entries off again.
    EXPECT_EQ(Path_PopCurrent(), 0);
    EXPECT_EQ(Path_Pop(), 0);
    make_dir("one");
    make_dir("two");
    ASSERT_EQ(chdir(at("one").c_str()), 0);
    ASSERT_EQ(Path_PushCurrent(), 1);
    ASSERT_EQ(chdir(at("two").c_str()), 0);
    ASSERT_EQ(Path_PushCurrent(), 1);
    // Moves away from both pushed directories, so that no pop can pass merely because the process
    // already stands there.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(Path_PopCurrent(), 1);
    EXPECT_EQ(cwd(), at("two"));
    EXPECT_EQ(Path_PopCurrent(), 1);
    EXPECT_EQ(cwd(), at("one"));
    EXPECT_EQ(Path_PopCurrent(), 0);
}

TEST_F(PathTree, a_failed_pop_current_keeps_its_entry)
{
    make_dir("gone");
    ASSERT_EQ(chdir(at("gone").c_str()), 0);
    ASSERT_EQ(Path_PushCurrent(), 1);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // The entry now names a directory that no longer exists, which makes the change of directory
    // fail.
    ASSERT_EQ(rmdir(at("gone").c_str()), 0);
    EXPECT_EQ(Path_PopCurrent(), 0);
    EXPECT_EQ(cwd(), root_);
    // Path_Pop drops an entry without going there. Its answer 1 shows that the failed pop had kept
    // the entry, and the 0 after it that there was just one.
    EXPECT_EQ(Path_Pop(), 1);
    EXPECT_EQ(Path_Pop(), 0);
}

TEST_F(PathTree, stored_directories_are_restored_by_handle_until_freed)
{
    make_dir("one");
    make_dir("two");
    ASSERT_EQ(chdir(at("one").c_str()), 0);
    int first = Path_SaveCurrent();
    ASSERT_EQ(chdir(at("two").c_str()), 0);
    int second = Path_SaveCurrent();
    ASSERT_NE(first, -1);
    ASSERT_NE(second, -1);
    EXPECT_NE(first, second);
    // The second round shows that restoring doesn't use an entry up, unlike popping.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(Path_RestoreCurrent(first), 1);
        EXPECT_EQ(cwd(), at("one"));
        EXPECT_EQ(Path_RestoreCurrent(second), 1);
        EXPECT_EQ(cwd(), at("two"));
    }
    EXPECT_EQ(Path_Free(first), 1);
    EXPECT_EQ(Path_RestoreCurrent(first), 0);
    EXPECT_EQ(Path_Free(first), 0);
    // -1 is what Path_SaveCurrent answers on failure, so passing such a result on must be refused.
    // Freeing the first handle must leave the second usable.
    EXPECT_EQ(Path_RestoreCurrent(-1), 0);
    EXPECT_EQ(Path_RestoreCurrent(second), 1);
    EXPECT_EQ(cwd(), at("two"));
}

TEST_F(PathTree, a_failed_restore_keeps_the_entry)
{
    make_dir("gone");
    ASSERT_EQ(chdir(at("gone").c_str()), 0);
    int handle = Path_SaveCurrent();
    ASSERT_NE(handle, -1);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    ASSERT_EQ(rmdir(at("gone").c_str()), 0);
    EXPECT_EQ(Path_RestoreCurrent(handle), 0);
    // A new directory under the old name satisfies the same handle, so an entry stands for a path
    // and not for one particular directory.
    make_dir("gone");
    EXPECT_EQ(Path_RestoreCurrent(handle), 1);
    EXPECT_EQ(cwd(), at("gone"));
}

// Unique names.

TEST_F(PathTree, unique_names_fill_the_counter_and_the_process_id_into_the_stars)
{
    QVD_FRESH_PROCESS(); /* the names it expects count from the process's first */
    const std::string pid = pid_letters();
    // Six stars take two counter letters and four for the process, and eight take four and four.
    // Five stars are all counter. The first letter turns fastest, so the values 0 to 5 appear as A
    // to F there while the other counter letters stay A.
    struct Case {
        std::string pattern;
        std::string first;
        std::string second;
    } cases[] = {
        // The counter is process-wide, so each case goes on from the one before.
        {at("T_******.TMP"), at("T_AA" + pid + ".TMP"), at("T_BA" + pid + ".TMP")},
        {at("u*****"), at("uCAAAA"), at("uDAAAA")},
        {at("v********"), at("vEAAA" + pid), at("vFAAA" + pid)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text(Path_MakeUnique(c.pattern.c_str())), c.first);
        EXPECT_EQ(text(Path_MakeUnique(c.pattern.c_str())), c.second);
        for (const std::string &name : {c.first, c.second}) {
            EXPECT_TRUE(S_ISREG(mode_of(name))) << name;
            // The call creates the file as well as naming it, readable and writable by the owner
            // alone.
            EXPECT_EQ(mode_of(name) & 07777, 0600u) << name;
        }
    }
}

TEST_F(PathTree, unique_names_step_past_taken_ones_like_an_odometer)
{
    QVD_FRESH_PROCESS(); /* the names it expects count from the process's first */
    make_file("pAA");
    make_file("pBA");
    EXPECT_EQ(text(Path_MakeUnique(at("p**").c_str())), at("pCA"));
    EXPECT_EQ(text(Path_MakeUnique(at("p**").c_str())), at("pDA"));
    // Takes every name from qAA to qZA, so that no first letter is free while the second is A. The
    // search must carry into the second letter, which gives qAB.
    for (char c = 'A'; c <= 'Z'; c++) {
        std::string name = std::string("q") + c + "A";
        if (!exists(at(name)))
            make_file(name);
    }
    EXPECT_EQ(text(Path_MakeUnique(at("q**").c_str())), at("qAB"));
}

TEST_F(PathTree, an_exhausted_pattern_answers_null_with_eexist)
{
    QVD_FRESH_PROCESS(); /* the names it expects count from the process's first */
    std::set<std::string> names;
    // One star has 26 values, so 26 calls must succeed with different names and the 27th must
    // fail.
    for (int i = 0; i < 26; i++) {
        const char *name = Path_MakeUnique(at("s*").c_str());
        ASSERT_NE(name, nullptr) << i;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 26u);
    errno = 0;
    EXPECT_EQ(Path_MakeUnique(at("s*").c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);

    // A pattern without stars has a single candidate, so an existing file exhausts it at once.
    make_file("fixed");
    errno = 0;
    EXPECT_EQ(Path_MakeUnique(at("fixed").c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(PathTree, a_unique_name_in_a_missing_directory_creates_it_owner_only)
{
    QVD_FRESH_PROCESS(); /* the names it expects count from the process's first */
    EXPECT_EQ(text(Path_MakeUnique(at("new/sub/name").c_str())), at("new/sub/name"));
    EXPECT_TRUE(S_ISREG(mode_of(at("new/sub/name"))));
    for (const char *dir : {"new", "new/sub"})
        EXPECT_EQ(mode_of(at(dir)) & 07777, 0700u) << dir;

    make_file("blocker");
    // The way is blocked by a plain file, and the answer is an empty string, not the null of an
    // exhausted pattern. Callers have to expect both forms.
    EXPECT_EQ(text(Path_MakeUnique(at("blocker/x*").c_str())), "");
}

TEST_F(PathTree, a_unique_name_never_follows_a_link_standing_in_its_place)
{
    QVD_FRESH_PROCESS(); /* the names it expects count from the process's first */
    // The first candidate is a dangling link. Creating the file through it would make "victim", so
    // the link must count as a taken name and the search go on to lBA.
    make_link(at("victim"), "lAA");
    EXPECT_EQ(text(Path_MakeUnique(at("l**").c_str())), at("lBA"));
    EXPECT_FALSE(exists(at("victim")));
}

TEST_F(PathTree, a_relative_pattern_gives_an_absolute_name)
{
    QVD_FRESH_PROCESS(); /* the names it expects count from the process's first */
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // The test never makes "sub", yet the expected name has "sub/.." taken out.
    EXPECT_EQ(text(Path_MakeUnique("sub/../w**")), at("wAA"));
}

TEST_F(PathTree, temporary_names_take_the_prefix_and_the_temporary_pattern)
{
    QVD_FRESH_PROCESS(); /* the names it expects count from the process's first */
    const std::string pid = pid_letters();
    // Must be asked before the call, which creates the file. /tmp is shared, and a file left by a
    // process with the same four letters would move the counter on.
    bool first_free = !exists("/tmp/T_AA" + pid + ".TMP");
    std::string first = text(Path_GetTempUnique());
    if (first_free) {
        EXPECT_EQ(first, "/tmp/T_AA" + pid + ".TMP");
    }
    // These files lie outside root_, so TearDown would not remove them.
    unlink(first.c_str());

    // The head is always two characters: a short prefix is filled up with "_", a longer one is
    // cut, and a slash becomes "_" so that it can't name a directory. Empty and null prefixes both
    // give "T_".
    struct Case {
        const char *prefix;
        bool is_long;
        std::string head; // the name's first two characters
    } cases[] = {
        {"x", false, "x_"}, {"abc", false, "ab"}, {"", false, "T_"},     {nullptr, false, "T_"},
        {"a/", false, "a_"}, {"/", false, "__"},  {"ac", true, "ac"},    {nullptr, true, "T_"},
    };
    for (const Case &c : cases) {
        const char *made = c.is_long ? (c.prefix != nullptr ? Path_GetTempUniquePrefixLong(c.prefix)
                                                             : Path_GetTempUniqueLong())
                                     : Path_GetTempUniquePrefix(c.prefix);
        std::string name = text(made);
        std::string last = name.substr(name.rfind('/') + 1);
        EXPECT_EQ(name.rfind("/tmp/", 0), 0u) << name;
        // Twelve is two for the head, two counter letters, four process letters and ".TMP"; the
        // long form has two more counter letters.
        EXPECT_EQ(last.size(), c.is_long ? 14u : 12u) << name;
        EXPECT_EQ(last.substr(0, 2), c.head) << name;
        EXPECT_EQ(last.substr(last.size() - 8), pid + ".TMP") << name;
        EXPECT_TRUE(S_ISREG(mode_of(name))) << name;
        unlink(name.c_str());
    }
}

TEST_F(PathTree, two_processes_drawing_names_at_once_never_share_one)
{
    constexpr int kNames = 300;
    const std::string pattern = at("race_****");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    int out[2][2];
    pid_t kids[2];
    for (int k = 0; k < 2; k++) {
        ASSERT_EQ(pipe(out[k]), 0);
        // fork copies the counter, so both children start from the same value and try the same
        // names. Only the creation of the file can keep them apart.
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            // The child's own copy of the write end would keep the pipe open, and its read below
            // would never end.
            close(go[1]);
            close(out[k][0]);
            char c;
            (void)read(go[0], &c, 1); // both start when the parent closes the pipe
            for (int i = 0; i < kNames; i++) {
                const char *name = Path_MakeUnique(pattern.c_str());
                std::string line = (name != nullptr ? std::string(name) : "!") + "\n";
                (void)write(out[k][1], line.data(), line.size());
            }
            // _exit leaves the child without running the test program's exit handlers or the rest
            // of this test.
            _exit(0);
        }
        // The parent would otherwise never see the end of this pipe. Closing it before the next
        // fork also keeps the second child from inheriting it.
        close(out[k][1]);
    }
    close(go[0]);
    close(go[1]);
    std::vector<std::string> names;
    for (int k = 0; k < 2; k++) {
        std::string all;
        char buffer[4096];
        ssize_t got;
        // Reads to the end before waiting: a child blocked on a full pipe could not exit, and
        // waitpid would never return.
        while ((got = read(out[k][0], buffer, sizeof buffer)) > 0)
            all.append(buffer, static_cast<size_t>(got));
        close(out[k][0]);
        int status = 0;
        ASSERT_EQ(waitpid(kids[k], &status, 0), kids[k]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
            names.push_back(all.substr(start, end - start));
    }
    ASSERT_EQ(names.size(), 2u * kNames);
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.count("!"), 0u);
    // A set drops duplicates, so equal sizes mean that all 600 names differ.
    EXPECT_EQ(distinct.size(), names.size());
    for (const std::string &name : distinct)
        EXPECT_TRUE(S_ISREG(mode_of(name))) << name;
}

// File-name limits.

TEST(PathFlimit, valid_limits_are_none_or_digits_dot_digits)
{
    // Null and "none" in any mixture of case mean no limit. Otherwise both numbers are required,
    // with nothing before, between or after them but the one dot.
    struct Case {
        const char *limit;
        int want;
    } cases[] = {
        {nullptr, 1}, {"8.3", 1}, {"NONE", 1}, {"none", 1}, {"NoNe", 1}, {"12.10", 1},
        {".3", 0},    {"8.", 0},  {"8", 0},    {"8.3x", 0}, {"", 0},     {"-1.3", 0},
        {"8.3.1", 0}, {" 8.3", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Path_ValidFlimit(c.limit), c.want) << text(c.limit);
}

TEST(PathFlimit, check_tests_every_name_of_the_path)
{
    // With "8.3", abcdefgh.txt just fits, while one more letter on either side of the dot fails.
    // Directory names are tested as well, a second dot or a leading dot fails, and doubled slashes
    // add no empty names.
    struct Case {
        const char *path;
        const char *limit;
        int want;
        int want_errno; // 0: errno stays as it was
    } cases[] = {
        {"/usr/abcdefgh.txt", "8.3", 1, 0},
        {"/usr/abcdefghi.txt", "8.3", 0, 0},
        {"/usr/abcdefgh.text", "8.3", 0, 0},
        {"/usr/a.b.c", "8.3", 0, 0},
        {"/usr/.profile", "8.3", 0, 0},
        {"/usr/abcdefgh", "8.3", 1, 0},
        {"/usr/abcdefghi", "8.3", 0, 0},
        {"/averyverylongname/x", "8.3", 0, 0},
        {"//usr//x.c//", "8.3", 1, 0},
        {"/usr/abcdefghi.txt", nullptr, 1, 0},
        {"/usr/abcdefghi.txt", "none", 1, 0},
        {"/usr/x", "8", 0, EINVAL},
        {"/usr/x", "x.3", 0, EINVAL},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(Path_CheckFlimit(c.path, c.limit), c.want) << c.path << " " << text(c.limit);
        // A name that is too long and a malformed limit both answer 0, so errno alone tells them
        // apart: untouched for the first, EINVAL for the second.
        EXPECT_EQ(errno, c.want_errno) << c.path << " " << text(c.limit);
    }
}

// The rows of the built-in module hand their arguments and results through unchanged.
TEST_F(PathTree, built_in_rows_pass_through_to_the_path_operations)
{
    QVD_FRESH_PROCESS(); /* the names it expects count from the process's first */
    EXPECT_STREQ(Path_Ccall_GetTemp(), "/tmp");
    EXPECT_STREQ(Path_Ccall_GetNull(), "/dev/null");
    EXPECT_STREQ(Path_Ccall_GetSeparator(), "/");
    EXPECT_EQ(Path_Ccall_IsUNC("//host/share"), 0);
    EXPECT_EQ(Path_Ccall_MakeHidden("/x"), 1);
    EXPECT_EQ(Path_Ccall_Create(at("c/d").c_str(), 0700), 1);
    EXPECT_EQ(Path_Ccall_IsDir(at("c/d").c_str()), 1);
    EXPECT_EQ(text(Path_Ccall_MakeUnique(at("c/d/n**").c_str())), at("c/d/nAA"));
    // The directory still holds the file made one line above, so deleting without force also
    // removes a directory that isn't empty.
    EXPECT_EQ(Path_Ccall_Delete(at("c/d").c_str(), 0), 1);
    EXPECT_EQ(Path_Ccall_Destroy(at("c").c_str()), 1);
    EXPECT_EQ(Path_Ccall_IsThere(at("c").c_str()), 0);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    EXPECT_EQ(Path_Ccall_PushCurrent(), 1);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(Path_Ccall_PopCurrent(), 1);
    EXPECT_EQ(cwd(), root_);
    int handle = Path_Ccall_SaveCurrent();
    EXPECT_NE(handle, -1);
    EXPECT_EQ(Path_Ccall_RestoreCurrent(handle), 1);
    EXPECT_EQ(Path_Ccall_Free(handle), 1);
    // The single push was popped above, so the stack is empty again and there is nothing to drop.
    EXPECT_EQ(Path_Ccall_Pop(), 0);
}

} // namespace
