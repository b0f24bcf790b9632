// Paths, files and database names.
#define QVD_SRC "tests/dbclient/base/gpath_test"
#include "base/gpath.h"

#include "base/genv.h"
#include "dbbase_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Gpath = DbBaseTest;

// Takes ownership of a heap string and frees it after copying. Null becomes "(null)", since a
// std::string cannot be built from a null pointer.
std::string take(char *p)
{
    std::string s = p == nullptr ? "(null)" : p;
    free(p);
    return s;
}

TEST_F(Gpath, building_and_splitting)
{
    EXPECT_EQ(take(gbldpath("/d", "etc/x.rc", nullptr)), "/d/etc/x.rc");
    EXPECT_EQ(take(gbldpath(nullptr, "name", nullptr)), "name");
    EXPECT_EQ(take(gbldpath("/d", "f", ".c")), "/d/f.c");
    EXPECT_EQ(take(gbldpath(nullptr, nullptr, nullptr)), "(null)");
    EXPECT_EQ(gerrno, -4);
    // A null part counts as empty here and the slash is still written, whereas gcatspath below
    // refuses an empty part with -6.
    EXPECT_EQ(take(gcatfpath(nullptr, "n")), "/n");
    EXPECT_EQ(take(gcatfpath("d", nullptr)), "d/");
    EXPECT_EQ(take(gcatspath("a", "b")), "a:b");
    EXPECT_EQ(take(gcatspath("", "b")), "(null)");
    EXPECT_EQ(gerrno, -6);
    struct Case {
        const char *path, *suffix, *base;
        int err;
    };
    // One suffix is removed at most, so "a.c.c" gives "a.c". A suffix that would consume the whole
    // name is error -3.
    const Case cases[] = {{"/x/y.c", ".c", "y", 0},  {"/x/y.c", "y.c", nullptr, -3},
                          {"/x/y.c", nullptr, "y.c", 0}, {"", nullptr, nullptr, -6},
                          {"a.c.c", ".c", "a.c", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char *b = gbasename(c.path, c.suffix);
        EXPECT_EQ(take(b), c.base == nullptr ? "(null)" : c.base);
        // The rows expecting 0 follow failed calls, so a success must also clear gerrno.
        EXPECT_EQ(gerrno, c.err);
    }
    EXPECT_EQ(take(gpathname("/a")), "/");
    EXPECT_EQ(take(gpathname("a/b")), "a");
    EXPECT_EQ(take(gpathname("a")), "(null)");
    EXPECT_EQ(gerrno, -3);
    EXPECT_STREQ(rbasename("/x/y"), "y");
    EXPECT_STREQ(rbasename(""), "");
}

TEST_F(Gpath, path_list_elements)
{
    const char *list = "a:b::c";
    // The cursor is a separate variable because ggetpelm moves it forward on each call. An empty
    // element between two colons comes back as an empty string, and null with -6 means the list is
    // used up.
    const char *cur = list;
    EXPECT_EQ(take(ggetpelm(&cur)), "a");
    EXPECT_EQ(take(ggetpelm(&cur)), "b");
    EXPECT_EQ(take(ggetpelm(&cur)), "");
    EXPECT_EQ(take(ggetpelm(&cur)), "c");
    EXPECT_EQ(take(ggetpelm(&cur)), "(null)");
    EXPECT_EQ(gerrno, -6);
    EXPECT_EQ(take(ggetpelm(nullptr)), "(null)");
    EXPECT_EQ(gerrno, -7);
}

TEST_F(Gpath, home_directory_is_not_cut)
{
    char *home = ggethomepath();
    ASSERT_NE(home, nullptr);
    EXPECT_GT(strlen(home), 0u);
    free(home);
}

TEST_F(Gpath, remove_and_rename)
{
    write("a", "1");
    std::string a = (root / "a").string(), b = (root / "b").string();
    EXPECT_EQ(grenfile(a.c_str(), b.c_str()), 0);
    EXPECT_FALSE(fs::exists(root / "a"));
    write("a", "2");
    // The target still exists from the first rename. Unlike the system's rename, which replaces
    // it, grenfile refuses and leaves the source in place.
    EXPECT_EQ(grenfile(a.c_str(), b.c_str()), -1);
    EXPECT_TRUE(fs::exists(root / "a"));
    EXPECT_EQ(grmfile(b.c_str()), 0);
    EXPECT_EQ(grmfile(b.c_str()), -1);
    // System failures put the errno value in gerrno, while bad arguments give negative codes of
    // the library's own.
    EXPECT_EQ(gerrno, ENOENT);
    EXPECT_EQ(grmfile(nullptr), -1);
    EXPECT_EQ(gerrno, -7);
    EXPECT_EQ(grmfile(""), -1);
    EXPECT_EQ(gerrno, -6);
}

TEST_F(Gpath, temporary_names_are_reserved_privately)
{
    std::string t = (root / "NNNXXXXX").string();
    std::string first = t, second = t;
    ASSERT_NE(gmktemp(first.data()), nullptr);
    // The same template yields the next name because the first call created its file: "aaa" is
    // taken, so the letters move on to "aab".
    ASSERT_NE(gmktemp(second.data()), nullptr);
    char digits[8];
    // The five X places take the last five digits of the process number, padded with zeros:
    // 1234567 gives 34567 and 42 gives 00042.
    snprintf(digits, sizeof digits, "%05ld", static_cast<long>(getpid()) % 100000);
    EXPECT_EQ(first.substr(first.size() - 8), std::string("aaa") + digits);
    EXPECT_EQ(second.substr(second.size() - 8), std::string("aab") + digits);
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    // The reserved file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    char none[] = "/tmp/nothing";
    EXPECT_EQ(gmktemp(none), nullptr);
    EXPECT_EQ(gerrno, -4);
    std::string s = (root / "XXXXXX").string();
    int fd = tqz_mkstemp(s.data());
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(Gpath, fd_open_flags)
{
    std::string p = (root / "f").string();
    write("f", "old contents");
    // O_WRONLY is passed without O_TRUNC or O_CREAT, yet the old contents are dropped here and the
    // missing file "g" is created below.
    FILE *fp = tqz_fp_open(p.c_str(), O_WRONLY, 0644, 7);
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    EXPECT_EQ(fs::file_size(root / "f"), 0u);
    std::string q = (root / "g").string();
    fp = tqz_fp_open(q.c_str(), O_WRONLY, 0666, 7);
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    struct stat st;
    ASSERT_EQ(stat(q.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
    int fd = tqz_fd_open(q.c_str(), O_RDONLY, 0, 0);
    ASSERT_GE(fd, 0);
    // Descriptors are closed on exec by default; a caller that wants a child program to inherit
    // one must pass TQZ_FD_KEEP_EXEC.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(fd);
    fd = tqz_fd_open(q.c_str(), O_RDONLY, 0, TQZ_FD_KEEP_EXEC);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    chmod(q.c_str(), 0666);
    // With TQZ_FD_CHECK, a file whose mode is 0666 is refused with -2, distinct from an ordinary
    // open failure of -1 in the system call. At 0644 the same file opens.
    EXPECT_EQ(tqz_fd_open(q.c_str(), O_RDONLY, 0, TQZ_FD_CHECK), -2);
    chmod(q.c_str(), 0644);
    fd = tqz_fd_open(q.c_str(), O_RDONLY, 0, TQZ_FD_CHECK);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(tqz_fp_open(q.c_str(), O_RDONLY, 0, 2), nullptr);
}

TEST_F(Gpath, mkdir_keeps_the_process_mask)
{
    // A mask of 077 would normally turn 0777 into 0700. The directory must come out as 0775, so
    // the mask is not applied to it but the write bit for others is still dropped.
    mode_t old = umask(077);
    std::string d = (root / "d").string();
    EXPECT_EQ(tqz_mkdir(d.c_str(), 0777), 0);
    EXPECT_EQ(tqz_chksec_setumask(), 0);
    // The mask can be read through umask only by setting it, so this call fetches the value to
    // check and restores the old one together.
    mode_t now = umask(old);
    EXPECT_EQ(now, 077u);
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
}

TEST_F(Gpath, hostname_and_login)
{
    char buf[4];
    // A host name that does not fit is cut and still reported as success, but a size of 0 leaves
    // no room for the terminator and fails.
    EXPECT_EQ(rhostname(buf, sizeof buf), 0);
    EXPECT_LE(strlen(buf), 3u);
    EXPECT_EQ(rhostname(buf, 0), -1);
}

TEST_F(Gpath, database_names_resolve_locally_and_through_nfs_mounts)
{
    fs::create_directories(root / "data" / "stores.dbs");
    std::string name = (root / "data" / "stores").string();
    char path[GPATH_DBPATH], host[GPATH_HOST];
    // The name is given without ".dbs" although the directory on disk has it, and the result
    // leaves it off too. An empty host means the database is local.
    EXPECT_EQ(_osrealdbn(name.c_str(), path, sizeof path, host, sizeof host), 0);
    EXPECT_EQ(std::string(path), fs::canonical(root / "data").string() + "/stores");
    EXPECT_STREQ(host, "");
    EXPECT_EQ(_osrealdbn(nullptr, path, sizeof path, host, sizeof host), 0);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(_osrealdbn("x", nullptr, 0, host, sizeof host), -1);
    // The mount point is written in canonical form because the path is resolved before it is
    // matched. The mounted directory is then replaced by the exported one, so its "stores" becomes
    // "/export/stores" on server7.
    std::string real = fs::canonical(root / "data").string();
    write("mnttab", "server7:/export " + real + " nfs rw 0\n/dev/sda1 / ext4 rw 0\n");
    gpath_set_mounttab((root / "mnttab").c_str());
    EXPECT_EQ(_osrealdbn(name.c_str(), path, sizeof path, host, sizeof host), 0);
    EXPECT_STREQ(host, "server7");
    EXPECT_STREQ(path, "/export/stores");
    write("mnttab", "resource.share " + real + " rfs rw 0\n");
    // A mount of type rfs fails with -1, while a mount table that cannot be opened gives -916.
    EXPECT_EQ(_osrealdbn(name.c_str(), path, sizeof path, host, sizeof host), -1);
    gpath_set_mounttab((root / "missing").c_str());
    EXPECT_EQ(_osrealdbn(name.c_str(), path, sizeof path, host, sizeof host), -916);
    // The table path is a global setting, so it is put back to the default for the tests that
    // follow.
    gpath_set_mounttab(nullptr);
}

TEST_F(Gpath, fullpath_does_not_change_the_current_directory)
{
    fs::create_directories(root / "x" / "y");
    auto before = fs::current_path();
    std::string p = (root / "x" / "." / "y").string();
    char buf[GPATH_DBPATH];
    snprintf(buf, sizeof buf, "%s", p.c_str());
    int resolved = 0;
    // The result overwrites the input buffer, which is why it is given the full GPATH_DBPATH size.
    EXPECT_EQ(_osfullpath(buf, sizeof buf, &resolved), 0);
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(std::string(buf), fs::canonical(root / "x" / "y").string());
    EXPECT_EQ(fs::current_path(), before);
    char missing[] = "/no/such/dir";
    // A path that does not exist is not an error: the call returns 0, leaves the text alone and
    // reports it through resolved.
    EXPECT_EQ(_osfullpath(missing, sizeof missing, &resolved), 0);
    EXPECT_EQ(resolved, 0);
    EXPECT_STREQ(missing, "/no/such/dir");
}

} // namespace
