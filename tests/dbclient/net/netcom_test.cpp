// The common services of the transports: error recording, descriptor mode, readiness
// waits and their time-outs under interruption, buffer set-up, the network messages and
// the trace dump, the host helpers and the zero-copy transfers.
#include "net/netcom.h"

#include "base/bmem.h"
#include "net_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Both descriptors close when a test's scope ends. An empty pipe is never readable while its write
// end is open and is writable at once, so one pipe gives the waits both answers without a peer.
// The constructor uses EXPECT because ASSERT returns from its function, which a constructor does
// not allow.
struct Pipe {
    int fd[2];
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

// The steady clock cannot be set back or forward, so a change of the system time does not disturb
// the measured spans.
double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(Waits, readiness_of_a_pipe_and_an_immediate_time_out)
{
    Pipe p;
    // Both waits must agree on these modes. With zero seconds and zero milliseconds they only
    // look: 1 is ready, 0 is timed out.
    for (auto wait : {bsd_select_poll, sysv_select_poll}) {
        EXPECT_EQ(wait(p.fd[0], 0, 0, NET_READ), 0);
        EXPECT_EQ(wait(p.fd[1], 0, 0, NET_WRITE), 1);
        EXPECT_EQ(wait(p.fd[1], 0, 0, NET_WRITE_EXCEPT), 1);
        EXPECT_EQ(wait(p.fd[0], 0, 0, NET_ANY), 0);
        // A mode that is none of the known ones gives -1, which a caller can tell from the 0 of a
        // time-out.
        EXPECT_EQ(wait(p.fd[0], 0, 0, 6), -1);
        EXPECT_EQ(wait(p.fd[0], 0, 0, 0), -1);
    }
    // The waits do not consume the byte, so the second one still finds the pipe readable.
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    EXPECT_EQ(bsd_select_poll(p.fd[0], 0, 0, NET_READ_EXCEPT), 1);
    EXPECT_EQ(sysv_select_poll(p.fd[0], 0, 0, NET_READ), 1);
}

TEST(Waits, a_descriptor_above_the_select_set_size_is_waited_on)
{
    Pipe p;
    // F_DUPFD gives the lowest free descriptor not below its argument, so this number lies outside
    // what a fixed fd_set can hold. It fails where the process limit is lower, and then there is
    // nothing to test.
    int high = fcntl(p.fd[1], F_DUPFD, FD_SETSIZE + 10);
    if (high < 0)
        GTEST_SKIP() << "descriptor limit";
    EXPECT_EQ(bsd_select_poll(high, 0, 0, NET_WRITE), 1);
    close(high);
}

TEST(Waits, milliseconds_from_a_thousand_on_count_in_whole_seconds)
{
    Pipe p;
    auto t = Clock::now();
    // 1500 ms counts as 1 second and the remaining 500 ms are dropped. The upper bound of 1.4 s
    // would catch a wait of the full 1.5 s.
    EXPECT_EQ(bsd_select_poll(p.fd[0], 0, 1500, NET_READ), 0);
    double s = seconds_since(t);
    EXPECT_GE(s, 0.95);
    EXPECT_LT(s, 1.4);
}

// The handler does nothing but must exist: by default SIGALRM ends the process, and an ignored
// signal would not interrupt the wait.
void on_alarm(int) {}

TEST(Waits, interruptions_never_stretch_the_limit)
{
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    ASSERT_EQ(sigaction(SIGALRM, &sa, nullptr), 0);  /* no SA_RESTART */
    // The first alarm comes after 60 ms and then one every 60 ms, so a 400 ms wait is interrupted
    // about six times. A wait that began its full limit again after each interruption would never
    // end.
    itimerval it{{0, 60000}, {0, 60000}};
    Pipe p;
    for (auto wait : {bsd_select_poll, sysv_select_poll}) {
        for (int secs : {0, 1}) {
            ASSERT_EQ(setitimer(ITIMER_REAL, &it, nullptr), 0);
            auto t = Clock::now();
            // The 400 ms count only when the seconds are 0. With secs 1 the wait must be over
            // before 1.15 s, which a sum of 1.4 s would miss.
            int r = wait(p.fd[0], secs, 400, NET_READ);
            double s = seconds_since(t);
            itimerval off{};
            // A zeroed interval disarms the timer, so no alarm interrupts the checks or the set-up
            // of the next round.
            setitimer(ITIMER_REAL, &off, nullptr);
            double limit = secs != 0 ? secs : 0.4;
            // An interrupted wait may report a time-out or an error; what is tested here is how
            // long it took.
            EXPECT_TRUE(r == 0 || r == -1);
            EXPECT_LT(s, limit + 0.15) << "secs " << secs;
        }
    }
    signal(SIGALRM, SIG_DFL);
}

/* The receive that looks before it sleeps: what is there, the peer's end and errors
 * come as recv gives them; nothing within the time is EAGAIN. */
TEST(SpinReceive, data_end_and_nothing_are_what_recv_says)
{
    // recv works on sockets only, so a connected pair stands in for the pipe of the other tests.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    char buf[8];
    ASSERT_EQ(write(sv[1], "abc", 3), 3);
    EXPECT_EQ(net_spin_recv(sv[0], buf, sizeof buf, 0), 3);
    EXPECT_EQ(memcmp(buf, "abc", 3), 0);

    /* An answer written while the reader looks is taken. */
    std::thread late([&] {
        // The short delay makes it likely that the byte arrives during a look, but the scheduler
        // decides, so the loop below accepts an arrival in a later look too.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        (void)!write(sv[1], "d", 1);
    });
    long n = -1;
    for (int tries = 0; tries < 100000 && n < 0; ++tries) {
        // Clearing errno first makes sure that the EAGAIN checked below was set by this call and
        // not left by the one before.
        errno = 0;
        n = net_spin_recv(sv[0], buf, sizeof buf, 0);
        if (n < 0) {
            ASSERT_EQ(errno, EAGAIN);
        }
    }
    late.join();
    EXPECT_EQ(n, 1);

    /* Nothing: EAGAIN after the look, however many times; then what comes is seen. */
    for (int i = 0; i < 20; ++i) {
        errno = 0;
        EXPECT_EQ(net_spin_recv(sv[0], buf, sizeof buf, 0), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
    ASSERT_EQ(write(sv[1], "e", 1), 1);
    EXPECT_EQ(net_spin_recv(sv[0], buf, sizeof buf, 0), 1);

    close(sv[1]);
    // errno starts as EAGAIN to show that the end of the stream clears it. A caller that looks at
    // errno after a result of 0 then does not take the peer's close for "nothing yet".
    errno = EAGAIN;
    EXPECT_EQ(net_spin_recv(sv[0], buf, sizeof buf, 0), 0);
    EXPECT_EQ(errno, 0);
    close(sv[0]);
    errno = 0;
    EXPECT_EQ(net_spin_recv(sv[0], buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(DescriptorMode, no_delay_is_set_saved_and_restored)
{
    Pipe p;
    tlnetcb nb{};
    ASF_Ctl ctl = caller_ctl();
    // The whole flag word is kept, because do_blocking must bring back exactly what was there and
    // not merely clear one bit.
    int before = fcntl(p.fd[0], F_GETFL);
    ASSERT_EQ(do_non_blocking(&nb, p.fd[0], &ctl), 0);
    EXPECT_NE(fcntl(p.fd[0], F_GETFL) & O_NDELAY, 0);
    EXPECT_NE(nb.flags & TLN_NODELAY, 0u);
    EXPECT_EQ(nb.fdflags, before);
    ASSERT_EQ(do_blocking(&nb, p.fd[0], &ctl), 0);
    EXPECT_EQ(fcntl(p.fd[0], F_GETFL), before);
    EXPECT_EQ(nb.flags & TLN_NODELAY, 0u);
    // 9999 is taken to be a descriptor that is not open. The failure of the system call is
    // recorded in two parts: the layer's own code in asfcode and errno in oserr.
    EXPECT_EQ(do_non_blocking(&nb, 9999, &ctl), -1);
    EXPECT_EQ(ctl.asfcode, TLE_SYSCALL);
    EXPECT_EQ(ctl.oserr, EBADF);
    // driver_error returns the block it was given, after storing both numbers in it.
    EXPECT_EQ(driver_error(&ctl, -25582, 104), &ctl);
    EXPECT_EQ(ctl.asfcode, -25582);
    EXPECT_EQ(ctl.oserr, 104);
}

// An association with 6 bytes of header room and a transport block with a 4096 byte buffer size,
// the two inputs from which net_buffer_setup derives its sizes.
struct Buffers : ::testing::Test {
    ASF_Ctl ctl = caller_ctl();
    Assocctl *a = nullptr;
    tlnetcb nb{};
    void SetUp() override
    {
        a = alCSalloc(&ctl, ASF_KIND_REQ, nullptr);
        ctl.ascid = a;
        a->hdrroom = 6;
        nb.bufsize = 4096;
    }
    void TearDown() override { alCSfree(a); }
};

TEST_F(Buffers, setup_fills_the_four_slots_and_deallocate_empties_them)
{
    // TCP takes its numbers from the fixture: 4096 bytes with 6 reserved leave 4090 for data. SPX
    // ignores both and uses 534 with 7 reserved, which leaves 527.
    for (int proto : {TL_SOCTCP, TL_SPX}) {
        SCOPED_TRACE(proto);
        nb.protonum = proto;
        ASSERT_EQ(net_buffer_setup(&nb, a, &ctl), 0);
        int32_t size = proto == TL_SPX ? 534 : 4096;
        int32_t reserve = proto == TL_SPX ? 7 : 6;
        for (int s : {ASF_SLOT_SEND, ASF_SLOT_RECV}) {
            rscbufctl *b = a->slot[s];
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->lbuff, size);
            EXPECT_EQ(b->p_offset, reserve);
            EXPECT_EQ(b->p, b->buff + reserve);
            EXPECT_EQ(b->size, size - reserve);
        }
        // The expedited receive buffer is one byte inside the association's status, not an
        // allocation of its own, so it must never be passed to free.
        EXPECT_EQ(a->slot[ASF_SLOT_XRECV]->buff, a->status + 1);
        EXPECT_EQ(a->slot[ASF_SLOT_XRECV]->lbuff, 1);
        EXPECT_EQ(a->slot[ASF_SLOT_XSEND]->lbuff, 1);
        EXPECT_EQ(a->slot[ASF_SLOT_XSEND]->p_offset, 0);
        nb.state = malloc(20);
        // Deallocation releases the malloc'ed state as well and clears the pointer. The second
        // round of the loop uses the same association again, which works only because the slots
        // are empty by then.
        EXPECT_EQ(net_deallocate(&nb, &ctl), 0);
        EXPECT_EQ(nb.state, nullptr);
        for (rscbufctl *s : a->slot)
            EXPECT_EQ(s, nullptr);
    }
}

TEST_F(Buffers, a_failed_setup_frees_what_it_made_and_leaves_the_slots_empty)
{
    // Each allocation of the set-up is made to fail in turn. The bound must not exceed the number
    // that net_buffer_setup makes, since a round without a failure would return 0.
    for (int nth = 1; nth <= 7; nth++) {
        dbb_fail_allocs(nth);
        int r = net_buffer_setup(&nb, a, &ctl);
        // Failing is switched off before the checks, so that nothing allocated after the call is
        // hit by it.
        dbb_fail_allocs(0);
        EXPECT_EQ(r, -1) << nth;
        EXPECT_EQ(ctl.asfcode, TLE_NOMEM);
        for (rscbufctl *s : a->slot)
            EXPECT_EQ(s, nullptr);
    }
    /* An occupied slot fails the set-up without losing anything. */
    rscbufctl mine{};
    ASSERT_EQ(bufReg(a, BUF_RECV | BUF_EXPT, &mine), 0);
    EXPECT_EQ(net_buffer_setup(&nb, a, &ctl), -1);
    EXPECT_EQ(a->slot[ASF_SLOT_XRECV], &mine);
    EXPECT_EQ(a->slot[ASF_SLOT_SEND], nullptr);
    // The header is a local of this test and TearDown frees the association after it is gone, so
    // the slot must not keep pointing to it.
    a->slot[ASF_SLOT_XRECV] = nullptr;
}

TEST_F(Buffers, deallocate_skips_a_slot_whose_buffer_is_lent)
{
    ASSERT_EQ(net_buffer_setup(&nb, a, &ctl), 0);
    rscbufctl *lent = nullptr;
    // bufGet hands the buffer to the caller, who from then on owns the header and its memory. Both
    // are freed below; had net_deallocate freed them too, they would be freed twice.
    ASSERT_EQ(bufGet(a, BUF_RECV, &lent), 0);
    EXPECT_EQ(net_deallocate(&nb, &ctl), 0);
    free(lent->buff);
    free(lent);
}

TEST(Messages, the_table_and_its_default)
{
    EXPECT_STREQ(net_msg_textp(-1), "ending");
    EXPECT_STREQ(net_msg_textp(-2), "dead host");
    EXPECT_STREQ(net_msg_textp(-971), "server rejected connection request");
    // This number is in the table with an empty text, unlike -980 and 0, which get the default.
    EXPECT_STREQ(net_msg_textp(-1000), "");
    EXPECT_STREQ(net_msg_textp(-980), "invalid net error number");
    EXPECT_STREQ(net_msg_textp(0), "invalid net error number");
    testing::internal::CaptureStdout();
    net_msg5(-999);
    std::string line = testing::internal::GetCapturedStdout();
    // The line has 15 characters: a field of eight, a blank, "open", a blank and the newline. Of
    // the first field only the length and one colon are checked.
    ASSERT_EQ(line.size(), 8u + 1 + 4 + 1 + 1) << line;
    EXPECT_EQ(line.substr(2, 1), ":");
    EXPECT_EQ(line.substr(8), " open \n");
}

TEST(Messages, a_dump_of_25_bytes_is_an_address_line_and_two_lines)
{
    uint8_t data[25];
    for (int i = 0; i < 25; i++)
        data[i] = uint8_t('A' + i);
    // An unprintable first byte shows that the text column puts a dot for it while the hex column
    // keeps its value.
    data[0] = 0x05;
    testing::internal::CaptureStdout();
    net_dump(data, 0, 25);
    std::string out = testing::internal::GetCapturedStdout();
    // The address line differs from run to run, so only its "0x" is compared. The offsets after it
    // are hexadecimal: the second line starts at byte 20, printed as 14.
    size_t nl = out.find('\n');
    EXPECT_EQ(out.substr(0, 2), "0x");
    std::string rest = out.substr(nl + 1);
    EXPECT_EQ(rest,
              "   0: 05424344 45464748 494A4B4C 4D4E4F50 51525354  .BCDEFGHIJKLMNOPQRST\n"
              "  14: 55565758 59                                   UVWXY\n");
}

TEST(HostHelpers, local_hosts_digits_and_at_signs)
{
    ASF_Ctl ctl = caller_ctl();
    // 0 means local here and -1 not local. A leading ampersand is enough, whatever follows it.
    EXPECT_EQ(islocalhost("&anything|svc|ipcpip", &ctl), 0);
    char host[257];
    gethostname(host, sizeof host);
    // The host is the part before the first bar, and a name without a bar is taken whole.
    EXPECT_EQ(islocalhost((std::string(host) + "|svc|ipcpip").c_str(), &ctl), 0);
    EXPECT_EQ(islocalhost(host, &ctl), 0);
    for (const char *bad : {"", "|svc|ipcpip", "not-this-host.example|x|y"}) {
        // Resetting the code shows that each refusal sets it anew.
        ctl.asfcode = 0;
        EXPECT_EQ(islocalhost(bad, &ctl), -1) << bad;
        EXPECT_EQ(ctl.asfcode, TLE_NOTLOCAL);
    }
    EXPECT_EQ(islocalhost(nullptr, &ctl), -1);
    EXPECT_EQ(isstrdigit("0123"), 1);
    EXPECT_EQ(isstrdigit(""), 1);
    EXPECT_EQ(isstrdigit("12a"), 0);
    int err = 5;
    EXPECT_EQ(scan_for_at("db@server", &err), 2);
    EXPECT_EQ(err, 0);
    // Without an at sign the result is 0, which reads like a position, so a caller has to test
    // err.
    EXPECT_EQ(scan_for_at("nothing", &err), 0);
    EXPECT_NE(err, 0);
    char user[64];
    EXPECT_EQ(getCurUser(user, sizeof user), 0);
    EXPECT_GT(strlen(user), 0u);
    // One byte has room for the terminator alone. The call fails and leaves an empty string, not a
    // shortened name.
    EXPECT_EQ(getCurUser(user, 1), -1);
    EXPECT_STREQ(user, "");
}

TEST(Files, the_file_layer_opens_without_creating)
{
    char path[] = "/tmp/netcom_test.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "hello", 5), 5);
    close(fd);
    asf_fbuf *f = asf_opfbuf(path, "r", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->pos, -1);
    EXPECT_EQ(f->size, ASF_FBUFSIZE);
    char b[8] = {};
    // Eight are asked for and five are there, so the count is 5; the zeroed rest of the array ends
    // the string.
    EXPECT_EQ(asf_fread(b, 1, 8, f->fd), 5);
    EXPECT_STREQ(b, "hello");
    EXPECT_EQ(asf_rewind(f->fd), 0);
    EXPECT_EQ(asf_fclose(f->fd, 0), 0);
    // asf_fclose takes the descriptor only, so the buffer and its header remain for the caller to
    // free.
    free(f->buf);
    free(f);
    unlink(path);
    EXPECT_EQ(asf_opfbuf(path, "w", 0600), nullptr) << "nothing is created";
    EXPECT_NE(access(path, F_OK), 0);
}

/* A transport whose recv writes what it is asked for and whose send records pieces. */
std::vector<int> pieces;
// The type check shows that the transport is given a header for the caller's own memory. The sizes
// are collected for comparison in the test.
int zsend(tlnetcb *, rscbufctl *b, ASF_Ctl *)
{
    EXPECT_EQ(b->type, RSCBUF_CALLER);
    pieces.push_back(b->size);
    return 0;
}
// Fills exactly the size it is asked for, so a piece that is too large would overwrite the bytes
// behind the caller's range.
int zrecv(tlnetcb *, rscbufctl **place, ASF_Ctl *)
{
    rscbufctl *b = *place;
    memset(b->p, 'r', size_t(b->size));
    return 0;
}

TEST(ZeroCopy, transfers_go_in_pieces_of_the_buffer_size_and_stay_in_range)
{
    ASF_Ctl ctl = caller_ctl();
    Assocctl *a = alCSalloc(&ctl, ASF_KIND_REQ, nullptr);
    ctl.ascid = a;
    // The association must be in ctl.ascid before this call, which makes the tlcs that the next
    // line reads.
    ASSERT_EQ(tlCSalloc(&ctl), 0);
    tlnetcb &nb = a->tlcs->netcb;
    nb.protonum = TL_SOCTCP;
    nb.bufsize = 4096;
    nb.opvec.send = zsend;
    nb.opvec.recv = zrecv;
    std::vector<uint8_t> big(10000, 1);
    ASF_ZeroCopy z{big.data(), int32_t(big.size())};
    EXPECT_EQ(ASFZeroCopySend(&ctl, &z), 0);
    EXPECT_EQ(pieces, (std::vector<int>{4096, 4096, 1808}));
    // Two bytes more than the ten asked for: they must still be zero afterwards.
    uint8_t ten[12];
    memset(ten, 0, sizeof ten);
    ASF_ZeroCopy r{ten, 10};
    EXPECT_EQ(ASFZeroCopyRecv(&ctl, &r), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ten), 10), std::string(10, 'r'));
    EXPECT_EQ(ten[10], 0);
    EXPECT_EQ(ten[11], 0);
    // The same send that succeeded above is refused for this protocol number.
    nb.protonum = 7;
    EXPECT_EQ(ASFZeroCopySend(&ctl, &z), -1);
    int h = 0;
    EXPECT_EQ(ASF_BufferHeader(&h), 0);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(ASF_BufferHeader(nullptr), -1);
    // The transport part is reached through the association, so it goes first.
    tlCSfree(a);
    alCSfree(a);
}

} // namespace
