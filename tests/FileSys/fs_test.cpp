// Owner-only and shared permissions, and directory creation whatever the mask.
#include "FileSys/fs.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The creation mask belongs to the whole process, so the fixture saves it before each test and
// puts it back afterwards; otherwise a mask set by one test would change the modes seen by the
// next.
class FsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/fs_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // umask can only be read by setting it, so a temporary value goes in and the old one goes
        // straight back.
        saved_mask_ = umask(022);
        umask(saved_mask_);
    }
    void TearDown() override
    {
        umask(saved_mask_);
        // The owner's permissions come back first, so that a directory left without them can still
        // be entered and emptied.
        std::string cmd = "chmod -R u+rwx '" + dir_ + "' && rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // The mask 07777 drops the file type but keeps the set-id and sticky bits, so an unwanted one
    // fails the comparison.
    static mode_t perms(const std::string &p)
    {
        struct stat st;
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    // The mask is 0 between the two calls, so no other thread may create files meanwhile.
    static mode_t current_mask()
    {
        mode_t m = umask(0);
        umask(m);
        return m;
    }
    std::string dir_;
    mode_t saved_mask_ = 0;
};

TEST_F(FsTest, mksecuredir_creates_exact_mode_and_restores_mask)
{
    // Any flag but 0 asks for the shared mode, hence the 7. The masks are chosen to interfere: a
    // plain mkdir with 0755 under mask 077 would give 0700, and under 0777 no permission at all.
    struct Case {
        mode_t mask;
        int flag;
        mode_t expected;
    } cases[] = {
        {077, 0, 0700}, {077, 1, 0755}, {022, 0, 0700},
        {0, 1, 0755},   {0777, 1, 0755}, {0, 7, 0755},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string p = path("d" + std::to_string(n++));
        umask(c.mask);
        EXPECT_EQ(Fs_mksecuredir(p.c_str(), c.flag), 1) << p;
        EXPECT_EQ(perms(p), c.expected) << p;
        EXPECT_EQ(current_mask(), c.mask) << p;
    }
}

TEST_F(FsTest, mksecuredir_on_existing_path_keeps_eexist_and_the_mask)
{
    umask(077);
    ASSERT_EQ(Fs_mksecuredir(path("once").c_str(), 0), 1);
    errno = 0;
    EXPECT_EQ(Fs_mksecuredir(path("once").c_str(), 0), 0);
    // The error of mkdir has to survive the step that puts the mask back; both are checked after
    // the call.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(current_mask(), 077u);

    errno = 0;
    EXPECT_EQ(Fs_mksecuredir(path("no/parent").c_str(), 1), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(current_mask(), 077u);
}

TEST_F(FsTest, make_secure_sets_shared_or_owner_only_permissions)
{
    ASSERT_EQ(mkdir(path("dir").c_str(), 0777), 0);
    int fd = open(path("file").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);

    using Call = int (*)(const char *, int);
    // The rows run in order on the same two entries, and the file changes mode at each step: 0600
    // to 0755, then to 0700. A call that does nothing would therefore be seen.
    struct Case {
        Call call;
        const char *name;
        int flag;
        mode_t expected;
    } cases[] = {
        {Fs_MakeFileSecure, "file", 1, 0755}, // the execute bits too
        {Fs_MakeFileSecure, "file", 0, 0700},
        {Fs_MakeDirSecure, "dir", 0, 0700},
        {Fs_MakeDirSecure, "dir", 3, 0755},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(path(c.name).c_str(), c.flag), 1) << c.name;
        EXPECT_EQ(perms(path(c.name)), c.expected) << c.name << " " << c.flag;
    }

    errno = 0;
    EXPECT_EQ(Fs_MakeFileSecure(path("missing").c_str(), 1), 0);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(Fs_MakeDirSecure(path("missing").c_str(), 0), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FsTest, ntfs_is_never_reported)
{
    for (const char *p : {"/", "/tmp", "C:\\Windows", "", "no/such/path"})
        EXPECT_EQ(Fs_IsNTFS(p), 0) << p;
}

TEST_F(FsTest, access_list_operations_do_nothing_and_say_enosys)
{
    ASSERT_EQ(mkdir(path("dir").c_str(), 0750), 0);
    // Static, so that the lambdas below can use it without a capture; only a lambda without
    // captures converts to the plain function pointer in the table.
    static std::string d;
    d = path("dir");
    struct Case {
        const char *name;
        int (*call)();
    } cases[] = {
        {"MakeDirTreeSecure", [] { return Fs_MakeDirTreeSecure(d.c_str(), 1); }},
        {"MakeUnsecure", [] { return Fs_MakeUnsecure(d.c_str()); }},
        {"IsDirSecure", [] { return Fs_IsDirSecure(d.c_str()); }},
        {"IsFileSecure", [] { return Fs_IsFileSecure(d.c_str()); }},
        {"SetDirOwner", [] { return Fs_SetDirOwner(d.c_str(), "root"); }},
        {"SetFileOwner", [] { return Fs_SetFileOwner(d.c_str(), "root"); }},
        {"AddDirAccess", [] { return Fs_AddDirAccess(d.c_str(), "root", 7); }},
        {"AddFileAccess", [] { return Fs_AddFileAccess(d.c_str(), "root", 7); }},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(errno, ENOSYS) << c.name;
    }
    // 0750 is neither the 0700 nor the 0755 that the working calls set, so a change of mode by one
    // of these would show.
    EXPECT_EQ(perms(d), 0750u);
}

} // namespace
