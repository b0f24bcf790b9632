// The protocol trace: the SQLIDEBUG forms and the file names they give, the file's
// safe creation, the text and binary layouts, masking, and a child after fork.
#define QVD_SRC "tests/dbclient/esql/sqdbg_test"
#include "esql/sqdbg.h"

#include "esql_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Trace files are created relative to the working directory, so each test runs inside root/run and
// can check that directory for what a trace left there.
struct EsqlTrace : EsqlTest {
    fs::path cwd;

    void SetUp() override
    {
        EsqlTest::SetUp();
        // A skipped base setup leaves cwd empty, which is how TearDown knows that there is no
        // directory to go back to.
        if (IsSkipped())
            return;
        cwd = fs::current_path();
        fs::create_directories(root / "run");
        fs::current_path(root / "run");
    }

    void TearDown() override
    {
        if (!cwd.empty())
            fs::current_path(cwd);
        EsqlTest::TearDown();
    }

    /* The name the trace of this process and its OS control block gets. */
    static std::string name_for(const std::string &prefix, pid_t pid = getpid())
    {
        // The prefix "pre" in process 1234 with the control block at 0x5581c0 gives
        // "pre_1234_0_5581c0". A forked child has its copy of the block at the same address, so
        // its name differs from the parent's in the pid alone.
        char buf[600];
        snprintf(buf, sizeof buf, "%s_%d_0_%lx", prefix.c_str(), static_cast<int>(pid),
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(CheckOsInit())));
        return buf;
    }

    // A file that cannot be opened reads as an empty string, so a comparison with "" does not by
    // itself prove that the file exists.
    static std::string slurp(const fs::path &p)
    {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
};

TEST_F(EsqlTrace, the_forms_of_sqlidebug_and_the_file_names)
{
    ASSERT_NE(CheckOsInit(), nullptr);
    struct Case {
        const char *value;
        int16_t mode;
        std::string prefix; // relative to the run directory; empty: no file
    } cases[] = {
        {"1", SQDBG_TEXT, ""},
        {"1:pre", SQDBG_TEXT, "pre"},
        {"1sub/t", SQDBG_TEXT, "sub/t"},
        {"2:bin", SQDBG_BINARY, "bin"},
        {"3:x", SQDBG_OFF, ""},
    };
    // The value "1sub/t" has no colon and a directory in its prefix; the directory is made first
    // so that the trace file can be created in it.
    fs::create_directories(root / "run" / "sub");
    for (const Case &c : cases) {
        setenv("SQLIDEBUG", c.value, 1);
        _sqdbgsetup();
        EXPECT_EQ(_sqdbg, c.mode) << c.value;
        if (c.mode != SQDBG_OFF) {
            // For the bare value "1" the name begins with the underscore, as in "_1234_0_5581c0".
            fs::path f = root / "run" / name_for(c.prefix);
            ASSERT_TRUE(fs::exists(f)) << c.value << " " << f;
            // The mask keeps the nine rwx bits, so the file has to be exactly 0600: neither group
            // nor others may read a trace.
            EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
            // Closing also turns the mode off, so the next value starts with no trace open.
            close_sqdbgfile(CheckOsInit());
            EXPECT_EQ(_sqdbg, SQDBG_OFF); // nothing more goes anywhere
            fs::remove(f);
        }
    }
}

TEST_F(EsqlTrace, a_binary_trace_needs_a_prefix)
{
    ASSERT_NE(CheckOsInit(), nullptr);
    // A text trace accepts an empty prefix, as the value "1" above shows; a binary one is refused
    // with or without the colon, and no file is left behind.
    for (const char *v : {"2", "2:"}) {
        setenv("SQLIDEBUG", v, 1);
        testing::internal::CaptureStderr();
        _sqdbgsetup();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid syntax for SQLIDEBUG environment variable.\n");
        EXPECT_EQ(_sqdbg, SQDBG_OFF) << v;
    }
    EXPECT_TRUE(fs::is_empty(root / "run"));
}

TEST_F(EsqlTrace, an_existing_file_or_link_at_the_name_is_never_written)
{
    ASSERT_NE(CheckOsInit(), nullptr);
    fs::path target = root / "victim";
    write("victim", "keep me");
    // The name can be worked out before the trace starts, so the link is put exactly where the
    // trace file would go. Following it would overwrite root/victim, which is read back below.
    fs::create_symlink(target, root / "run" / name_for("l"));
    setenv("SQLIDEBUG", "2:l", 1);
    testing::internal::CaptureStderr();
    _sqdbgsetup();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SQLIDEBUG: Can't open file"), std::string::npos);
    EXPECT_EQ(_sqdbg, SQDBG_OFF);
    EXPECT_EQ(slurp(target), "keep me");
    /* A text trace goes on on standard error instead. */
    write("run/" + name_for("p"), "old");
    setenv("SQLIDEBUG", "1:p", 1);
    _sqdbgsetup();
    EXPECT_EQ(_sqdbg, SQDBG_TEXT);
    // Descriptor 2 is standard error. Only the text form falls back to it; the binary form above
    // ends with the mode off.
    EXPECT_EQ(_sqdbgfile, 2);
    EXPECT_EQ(slurp(root / "run" / name_for("p")), "old");
}

TEST_F(EsqlTrace, setting_up_again_truncates_the_own_file)
{
    Ostcb *os = CheckOsInit();
    setenv("SQLIDEBUG", "1:again", 1);
    _sqdbgsetup();
    const char bytes[] = "abc";
    dump_read_buffer(3, bytes, os, nullptr);
    // The same process, control block and prefix give the same name, so this meets the file the
    // first setup made. Unlike a foreign file at that name, it is emptied and used again.
    _sqdbgsetup();
    EXPECT_EQ(_sqdbg, SQDBG_TEXT);
    // This rules out the fallback to standard error, after which the file would not be the one
    // being traced into.
    EXPECT_NE(_sqdbgfile, 2);
    EXPECT_EQ(slurp(root / "run" / name_for("again")), "");
}

TEST_F(EsqlTrace, text_layout_of_received_and_sent_buffers)
{
    Ostcb *os = CheckOsInit();
    os->fork_flag = 1;
    setenv("SQLIDEBUG", "1:txt", 1);
    _sqdbgsetup();
    char bytes[20];
    for (int i = 0; i < 20; i++)
        bytes[i] = static_cast<char>(i);
    EXPECT_EQ(dump_read_buffer(20, bytes, os, reinterpret_cast<void *>(0x10)), 20);
    dump_write_buffer(bytes, 2, os, nullptr);
    dump_write_buffer(bytes, 0, os, nullptr); // nothing
    // A received buffer has two spaces before its count and a sent one has one; a null second
    // pointer prints as 0 and 0x10 as 0x10.
    std::string want = "\r\n S->C (0x10)  20\r\n";
    for (int i = 0; i < 16; i++)
        want += "  " + std::string(i < 16 ? " " : "") + "0123456789abcdef"[i];
    want += "\r\n";
    // Sixteen bytes make a row. The short last row gets no line end of its own; the "\r\n" that
    // follows it belongs to the next record's head.
    for (int i = 16; i < 20; i++)
        want += std::string("  1") + "0123"[i - 16];
    want += "\r\n C->S (0) 2\r\n   0   1";
    EXPECT_EQ(slurp(root / "run" / name_for("txt")), want);
}

TEST_F(EsqlTrace, sent_secrets_are_masked_in_the_trace_only)
{
    Ostcb *os = CheckOsInit();
    os->fork_flag = 1;
    setenv("SQLIDEBUG", "2:bin", 1);
    _sqdbgsetup();
    /* A command message: code, '?' count, text length, text. */
    std::string text = "select encrypt_aes('topsecret') from t";
    std::string msg("\x00\x01\x00\x00", 4);
    // The length goes out high byte first. The text has 38 bytes, so the two bytes are 0x00 0x26
    // and the whole message is 6 + 38 = 44 bytes.
    msg.push_back(static_cast<char>(text.size() >> 8));
    msg.push_back(static_cast<char>(text.size()));
    msg += text;
    std::string sent = msg;
    dump_write_buffer(sent.data(), static_cast<int>(sent.size()), os, nullptr);
    EXPECT_EQ(sent, msg); // the bytes that go out are unchanged
    /* A statement behind another message in the same buffer is masked as well. */
    std::string batch = std::string("\x00\x04\x00\x07", 4) + msg.substr(0, 6) + "set encryption password 'batchpw'";
    dump_write_buffer(batch.data(), static_cast<int>(batch.size()), os, nullptr);
    /* A PAM answer: the caller marks the span. */
    std::string pam = "\x00\x2fhunter2";
    dump_write_secret(pam.data(), static_cast<int>(pam.size()), os, nullptr, 2, 7);
    std::string file = slurp(root / "run" / name_for("bin"));
    // The file starts with these 8 bytes, once. Each record then has a 14-byte head: two letters
    // for the direction, a four-byte length with the high byte first, and 8 more bytes. The first
    // record's data therefore starts at 8 + 14 = 22.
    EXPECT_EQ(file.substr(0, 8), std::string("SQLI\0\0\0\1", 8));
    ASSERT_GE(file.size(), 8u + 14u + msg.size());
    EXPECT_EQ(file.substr(8, 2), "CS");
    EXPECT_EQ(file.substr(10, 4), std::string("\0\0\0", 3) + static_cast<char>(msg.size()));
    std::string body = file.substr(22, msg.size());
    EXPECT_EQ(body.substr(0, 6), msg.substr(0, 6));
    // The mask is as long as the secret, nine X for the nine letters of "topsecret", so the
    // lengths in the message and in the record head still hold.
    EXPECT_NE(body.find("encrypt_aes('XXXXXXXXX')"), std::string::npos);
    EXPECT_EQ(file.find("topsecret"), std::string::npos);
    EXPECT_EQ(file.find("hunter2"), std::string::npos);
    EXPECT_EQ(file.find("batchpw"), std::string::npos);
    EXPECT_NE(file.find("XXXXXXX"), std::string::npos);
}

TEST_F(EsqlTrace, connection_records)
{
    Ostcb *os = CheckOsInit();
    setenv("SQLIDEBUG", "2:conn", 1);
    _sqdbgsetup();
    trace_connect('p', "db@srv", "c1x", 3);
    std::string file = slurp(root / "run" / name_for("conn"));
    // The numbers are 16-bit, high byte first: the letter, the 3, then each string behind its
    // length. "c1x" is odd in length and gets a zero byte after it, which makes 18 bytes. The
    // literals are split because "\x06" would otherwise take the "db" after it as further hex
    // digits, and "\x03" the "c1".
    std::string want("\0p\0\x03\0\x06" "db@srv" "\0\x03" "c1x\0", 18);
    ASSERT_EQ(file.size(), 8u + 14u + want.size());
    EXPECT_EQ(file.substr(8, 2), "CS");
    EXPECT_EQ(file.substr(22), want);
    (void)os;
}

TEST_F(EsqlTrace, a_child_after_fork_notes_it_and_traces_into_its_own_file)
{
    Ostcb *os = CheckOsInit();
    os->fork_flag = 0;
    setenv("SQLIDEBUG", "1:fk", 1);
    _sqdbgsetup();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent calls no trace function after the fork, so this one call has to do both
        // things: put the note into the parent's file and open the child's own.
        dump_read_buffer(1, "z", os, nullptr);
        // _exit leaves without running the test program's exit handlers or flushing its copied
        // output buffers a second time.
        _exit(0);
    }
    int status = 0;
    // The files are complete only once the child has ended, so the wait comes before they are
    // read.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    std::string parent = slurp(root / "run" / name_for("fk"));
    EXPECT_EQ(parent, "\r\n C->F FORKED PROCESS PID " + std::to_string(child) + "\r\n");
    std::string mine = slurp(root / "run" / name_for("fk", child));
    EXPECT_EQ(mine, "\r\n C->S (0)  1\r\n  7a");
}

TEST_F(EsqlTrace, tracing_off_writes_nothing)
{
    Ostcb *os = CheckOsInit();
    // SQLIDEBUG is not set by this test, which relies on the variable being absent when it starts.
    _sqdbgsetup();
    EXPECT_EQ(_sqdbg, SQDBG_OFF);
    // The count comes back even with tracing off, so a caller may use the result either way.
    EXPECT_EQ(dump_read_buffer(3, "abc", os, nullptr), 3);
    dump_write_buffer("abc", 3, os, nullptr);
    trace_connect('r', "a", "b", 0);
    EXPECT_TRUE(fs::is_empty(root / "run"));
}

/* The probe's trace mode, run as a copy owned by user (set-user-id when suid). */
int probe_mode(const fs::path &dir, const passwd *user, bool suid)
{
    fs::path copy = dir / (suid ? "probe_suid" : "probe_plain");
    fs::copy_file(ESQL_TRACE_PROBE, copy, fs::copy_options::overwrite_existing);
    // The order matters: on Linux a change of owner clears the set-user-id bit of an executable,
    // so chmod has to come after chown.
    if (chown(copy.c_str(), user->pw_uid, user->pw_gid) != 0 || chmod(copy.c_str(), suid ? 04755 : 0755) != 0)
        return -1;
    // The probe is started inside dir so that a relative trace name lands there. The single quotes
    // fail for a path that itself contains one.
    std::string cmd = "cd '" + dir.string() + "' && '" + copy.string() + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return -1;
    int mode = -1;
    // A probe that prints no number counts as failed and gives -1.
    if (fscanf(p, "%d", &mode) != 1)
        mode = -1;
    pclose(p);
    return mode;
}

TEST_F(EsqlTrace, a_set_user_id_process_ignores_sqlidebug)
{
    const passwd *user = getpwnam("qvd_root");
    // Giving a file to another user takes root, and the set-user-id copy differs from its caller
    // only if it belongs to someone else.
    if (getuid() != 0 || user == nullptr)
        GTEST_SKIP() << "needs root and the user qvd_root";
    fs::path dir = root / "probe";
    fs::create_directories(dir);
    setenv("SQLIDEBUG", "1:t", 1);
    setenv("TESSARONDIR", TESSARON_TREE, 1);
    // The plain copy is the control: with the same environment it does trace, so the off mode of
    // the second copy comes from the set-user-id bit.
    EXPECT_EQ(probe_mode(dir, user, false), SQDBG_TEXT);
    EXPECT_EQ(probe_mode(dir, user, true), SQDBG_OFF);
}

} // namespace
