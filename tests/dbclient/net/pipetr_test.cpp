/* The pipe transport: its connection texts, the rule on the programs it runs, a program
 * started on two pipes that echoes what it is sent, the break by SIGTERM and the
 * child's exit reaped and reported, the empty reads of a polling receive, save and
 * restore of the link. */
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "net/asf.h"
#include "net/asfrec.h"
#include "net/netcom.h"
#include "net/pipetr.h"
#include "net/tl.h"

namespace {

// Holds one association for the length of a test, so that a failed ASSERT, which returns early,
// still disconnects and frees it.
struct Assoc {
    Assocctl *a = nullptr;
    ASF_Ctl ctl{};
    Assoc()
    {
        ctl.flags = 1;
        ctl.timeout = -1;
        a = alCSalloc(&ctl, ASF_KIND_REQ, nullptr);
        // The tl calls are handed ctl alone; ascid is what ties it to the control block allocated
        // above.
        ctl.ascid = a;
    }
    ~Assoc()
    {
        // tlcs is null when no transport was set up. The disconnect may free it, so it is tested
        // again before tlCSfree. The block itself goes last because a->tlcs is read until then.
        if (a->tlcs != nullptr) {
            tlDiscon(&ctl, 0);
            if (a->tlcs != nullptr)
                tlCSfree(a);
        }
        alCSfree(a);
    }
};

std::string host_name()
{
    char h[256] = {};
    // One byte less than the zeroed buffer is offered, so the name ends in a NUL even if it had to
    // be cut.
    gethostname(h, sizeof h - 1);
    return h;
}

TEST(PipeAddr, connection_texts_give_host_path_and_arguments)
{
    ASF_Ctl ctl{};
    tladdr out;
    // The text splits at the bars into host, path and option. The argument list is then built from
    // them: the last part of the path as argv[0], the option with "--" in front, the host, and a
    // closing null pointer.
    ASSERT_EQ(pipecons2tladdr("h|/p/prog|ipcpip", &out, &ctl, nullptr, 0), 0);
    const PipeAddr *a = pipe_last_addr();
    EXPECT_STREQ(a->host, "h");
    EXPECT_STREQ(a->path, "/p/prog");
    EXPECT_STREQ(a->argv[0], "prog");
    EXPECT_STREQ(a->argv[1], "--ipcpip");
    EXPECT_STREQ(a->argv[2], "h");
    EXPECT_EQ(a->argv[3], nullptr);
    // In order: an empty host, an empty path, two parts instead of three, no bar at all, and a
    // path of 900 characters.
    for (std::string bad : {std::string("|/p/prog|ipcpip"), std::string("h||ipcpip"), std::string("h|ipcpip"),
                            std::string("h/p/prog"), "h|" + std::string(900, 'x') + "|ipcpip"}) {
        SCOPED_TRACE(bad.substr(0, 20));
        // A fresh control block, so that the error code compared below was set in this round.
        ctl = ASF_Ctl{};
        EXPECT_EQ(pipecons2tladdr(bad.c_str(), &out, &ctl, nullptr, 0), -1);
        EXPECT_EQ(ctl.asfcode, -25591);
    }
}

/* A directory of its own for the programs, made as the transport wants it. */
struct PipeProg : ::testing::Test {
    std::string dir, prog;
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char t[] = "/tmp/pipetr_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        chmod(dir.c_str(), 0755);
        prog = dir + "/pipe_echo";
        std::filesystem::copy_file(PIPE_ECHO, prog);
        chmod(prog.c_str(), 0755);
        // The copied program belongs to whoever runs the tests, so that user is made the accepted
        // owner; TearDown puts the setting to 0, root's uid.
        pipe_set_trusted_owner(getuid());
    }
    void TearDown() override
    {
        pipe_set_trusted_owner(0);
        std::filesystem::remove_all(dir);
    }
    std::string text() const { return host_name() + "|" + prog + "|ipcpip"; }
};

TEST_F(PipeProg, only_programs_nobody_else_can_replace_are_run)
{
    char real[PATH_MAX];
    // The untouched program has to pass first. Each case below then changes one thing, and its
    // refusal can be put down to that change.
    EXPECT_EQ(pipe_program_safe(prog.c_str(), real), 0);
    struct Case {
        const char *what;
        mode_t dirmode, progmode;
        std::string path;
    };
    const Case cases[] = {
        {"a directory others may write", 0777, 0755, prog},
        {"a directory the group may write", 0775, 0755, prog},
        {"a program the group may write", 0755, 0775, prog},
        {"a relative path", 0755, 0755, "pipe_echo"},
        {"a directory", 0755, 0755, dir},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        chmod(dir.c_str(), c.dirmode);
        chmod(prog.c_str(), c.progmode);
        errno = 0;
        EXPECT_EQ(pipe_program_safe(c.path.c_str(), real), -1);
        Assoc as;
        // tlConnReq keeps a pointer to these characters, so the string needs a name and must
        // outlive the tlConnect call.
        std::string t = host_name() + "|" + c.path + "|ipcpip";
        tlConnReq req{{1, t.data()}, 1, 0};
        EXPECT_EQ(tlConnect(&as.ctl, &req), -1);
        EXPECT_EQ(as.ctl.asfcode, -25584);
        EXPECT_EQ(std::string(as.ctl.errstr), c.path) << "the path in the error text";
    }
    // Back to modes that pass, so that in the link check below the target's directory is the one
    // thing at fault.
    chmod(dir.c_str(), 0755);
    chmod(prog.c_str(), 0755);
    /* A link in a safe directory to a program in an unsafe one is judged by its target. */
    std::string open_dir = dir + "/open";
    std::filesystem::create_directory(open_dir);
    chmod(open_dir.c_str(), 0777);
    std::filesystem::copy_file(prog, open_dir + "/p");
    std::filesystem::create_symlink(open_dir + "/p", dir + "/via");
    EXPECT_EQ(pipe_program_safe((dir + "/via").c_str(), real), -1);
}

TEST_F(PipeProg, a_started_program_echoes_a_break_ends_it_and_its_exit_is_reported)
{
    Assoc as;
    std::string t = text();
    tlConnReq req{{1, t.data()}, 1, 0};
    ASSERT_EQ(tlConnect(&as.ctl, &req), 0) << as.ctl.asfcode << " " << as.ctl.errstr;
    pid_t pid = pipe_child_of(as.a->netcb);
    ASSERT_GT(pid, 0);
    rscbufctl *out = nullptr;
    // The sending sequence: take a normal send buffer, fill it and set its size, then pass it to
    // tlSend. The test does not touch it after that, whereas the received buffer is given back
    // with bufReg.
    ASSERT_EQ(bufGet(as.a, BUF_SEND | BUF_NORMAL, &out), 0);
    memcpy(out->p, "hello", 5);
    out->size = 5;
    ASSERT_EQ(tlSend(&as.ctl, out), 0);
    rscbufctl *in = nullptr;
    ASSERT_EQ(tlRecv(&as.ctl, &in), 0) << as.ctl.asfcode;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(in->p), size_t(in->size)), "hello");
    bufReg(as.a, BUF_RECV | BUF_NORMAL, in);
    int status = -1;
    // 0 means the child is still running. Once it has ended the answer is 1 and status holds its
    // wait status.
    EXPECT_EQ(pipe_child_status(pid, &status), 0);
    rscbufctl *x = nullptr;
    ASSERT_EQ(bufGet(as.a, BUF_SEND | BUF_EXPT, &x), 0);
    // The break reaches the program as SIGTERM. Its handler is installed without SA_RESTART, so a
    // read that is waiting for input is interrupted, the loop ends and main returns 7.
    ASSERT_EQ(tlSndexpt(&as.ctl, x), 0);
    in = nullptr;
    EXPECT_EQ(tlRecv(&as.ctl, &in), -1);
    EXPECT_EQ(as.ctl.asfcode, -25587);
    EXPECT_NE(std::string(as.ctl.errstr).find("exit status 7"), std::string::npos) << as.ctl.errstr;
    // The receive has already reported the exit, yet the status can still be asked for here, so it
    // must be kept after the child is reaped.
    ASSERT_EQ(pipe_child_status(pid, &status), 1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST_F(PipeProg, polling_receives_count_empty_reads_then_fail)
{
    Assoc as;
    std::string t = text();
    tlConnReq req{{1, t.data()}, 1, 0};
    ASSERT_EQ(tlConnect(&as.ctl, &req), 0) << as.ctl.asfcode;
    pid_t pid = pipe_child_of(as.a->netcb);
    /* The program ends (its input closed would end it too): the pipe is empty for good. */
    kill(pid, SIGTERM);
    int status;
    // Waits up to 200 times 10 ms, about two seconds, and stops as soon as the end has been
    // recorded.
    for (int i = 0; i < 200 && pipe_child_status(pid, &status) != 1; i++)
        usleep(10000);
    ASSERT_EQ(pipe_child_status(pid, &status), 1);
    // Assoc sets the timeout to -1; with 0 a receive returns at once with ASF_AGAIN instead of
    // waiting.
    as.ctl.timeout = 0;
    int again = 0;
    for (;;) {
        rscbufctl *in = nullptr;
        if (tlRecv(&as.ctl, &in) == 0)
            FAIL() << "data from an ended program";
        if (as.ctl.asfcode != ASF_AGAIN)
            break;
        ++again;
        // Ends the loop with a failure if the transport keeps answering ASF_AGAIN and its limit is
        // not reached.
        ASSERT_LT(again, 2000);
    }
    EXPECT_EQ(as.ctl.asfcode, -25587);
    EXPECT_EQ(again, PIPE_EMPTY_LIMIT);
}

TEST_F(PipeProg, a_saved_link_is_restored_with_its_descriptors)
{
    Assoc as;
    std::string t = text();
    tlConnReq req{{1, t.data()}, 1, 0};
    ASSERT_EQ(tlConnect(&as.ctl, &req), 0) << as.ctl.asfcode;
    auto *st = static_cast<pipestate *>(as.a->netcb->state);
    // A copy, not a reference, so the comparisons below are against the values from before the
    // save.
    PipeLink before = st->link;
    alignas(8) uint8_t area[64] = {};
    OpBuf *h = opInit(0, 1, area, sizeof area);
    ASSERT_EQ(savepip(as.a->netcb, h, &as.ctl), 0);
    int32_t words[4];
    // The saved form begins with three 32-bit words: the read descriptor, the write descriptor and
    // the process id.
    memcpy(words, area, sizeof words);
    EXPECT_EQ(words[0], before.rfd);
    EXPECT_EQ(words[1], before.wfd);
    EXPECT_EQ(words[2], before.pid);
    opTerm(h);
    Assoc other;
    // This association does not connect, so its transport block, netcb pointer and protocol number
    // are put in place by hand before restpip uses them.
    ASSERT_EQ(tlCSalloc(&other.ctl), 0);
    other.a->netcb = &other.a->tlcs->netcb;
    other.a->netcb->protonum = TL_PIPE;
    // A second handle over the same bytes, so that restoring reads from the start of what savepip
    // wrote.
    h = opInit(0, 1, area, sizeof area);
    ASSERT_EQ(restpip(other.a->netcb, h, &other.ctl), 0) << other.ctl.asfcode;
    opTerm(h);
    auto *rs = static_cast<pipestate *>(other.a->netcb->state);
    // The very same descriptor numbers, not duplicates: both links live in one process, and
    // closing them through one would close them for the other.
    EXPECT_EQ(rs->link.rfd, before.rfd);
    EXPECT_EQ(rs->link.wfd, before.wfd);
    EXPECT_NE(rs->flags & PIPE_F_FOREIGN, 0u);
    /* The restored side leaves the descriptors to the first. */
    discpip(other.a->netcb, TLD_KEEPFD, &other.ctl);
    signal(SIGTERM, SIG_DFL);
}

TEST(PipeSig, switching_before_the_child_option_does_nothing)
{
    EXPECT_EQ(ASF_SigSwitch(1), 0);
    // The test's own process is not a child the transport started, which gives -1, apart from 0
    // for running and 1 for ended.
    EXPECT_EQ(pipe_child_status(getpid(), nullptr), -1);
}

} // namespace
