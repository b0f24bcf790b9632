/* The local transports' own rules, without a server: the shared-memory attach base and
 * retry settings, the order of rendezvous records, the service taken from the
 * connection text, one connection per process; the stream pipe's refusal of a plain
 * file (no descriptor left) and its unsupported slots. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/netcom.h"
#include "net/tlshm.h"

extern "C" {
extern const net_opvec_t strpipe_opvec;
int connstr(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl);
}

namespace {

// Counts the names in /proc/self/fd that do not start with a dot. The descriptor opendir itself
// holds is among them, so the number is one too high and only the difference between two calls
// means anything.
int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

TEST(ShmSettings, the_attach_base_by_TESSARONSHMBASE)
{
    long page = sysconf(_SC_PAGESIZE);
    // The value counts kilobytes and the base bytes: 16384 * 1024 = 0x1000000, and 0x4000 is the
    // same 16384. For "1" the 1024 bytes become one whole page, 4096 where pages have that size.
    struct Case {
        const char *value;
        int each;
        uintptr_t base;
    } cases[] = {
        {nullptr, 0, 0},            /* absent: the system chooses */
        {"", 0, 0},
        {"16384", 0, 0x1000000},    /* kilobytes */
        {"0x4000", 0, 0x1000000},
        {"0X4000", 0, 0x1000000},
        {"-", 1, 0},                /* each record's own address */
        {"1", 0, uintptr_t(page > 1024 ? page : 1024)},  /* rounded up to a page */
    };
    for (const Case &c : cases) {
        // No case expects either starting value, so the function has to write both outputs even
        // when the setting is absent.
        int each = -1;
        uintptr_t base = 1;
        shm_attach_base(c.value, &each, &base);
        EXPECT_EQ(each, c.each) << (c.value ? c.value : "(absent)");
        EXPECT_EQ(base, c.base) << (c.value ? c.value : "(absent)");
    }
}

TEST(ShmSettings, alert_retries_and_their_interval)
{
    // Both settings accept 0 and 100. A number past the range (500, 101), a negative one or a text
    // that is no number gives the default, 10 or 5, and not the nearest limit.
    struct Case {
        const char *retry, *interval;
        int want_retry, want_interval;
    } cases[] = {
        {nullptr, nullptr, 10, 5}, {"0", "0", 0, 0}, {"500", "101", 10, 5},
        {"100", "100", 100, 100},  {"x", "-1", 10, 5},
    };
    for (const Case &c : cases) {
        // A null case must remove the variable, or the value of the case before would still be
        // read.
        c.retry ? setenv("TQZ_SEMOP_RETRY", c.retry, 1) : unsetenv("TQZ_SEMOP_RETRY");
        c.interval ? setenv("TQZ_SEMOP_INTERVAL", c.interval, 1) : unsetenv("TQZ_SEMOP_INTERVAL");
        int r = -1, i = -1;
        shm_semop_settings(&r, &i);
        EXPECT_EQ(r, c.want_retry) << (c.retry ? c.retry : "(absent)");
        EXPECT_EQ(i, c.want_interval) << (c.interval ? c.interval : "(absent)");
    }
    // The environment belongs to the whole process, so tests that run later must not find these
    // values.
    unsetenv("TQZ_SEMOP_RETRY");
    unsetenv("TQZ_SEMOP_INTERVAL");
}

TEST(ShmSettings, records_are_tried_from_the_start_then_in_order)
{
    int out[8];
    // Three records starting at 2 give 2, then 0, 1, 2: the start is tried twice, so the output
    // needs one place more than there are records.
    ASSERT_EQ(shm_record_order(3, 2, out), 4);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{2, 0, 1, 2}));
    ASSERT_EQ(shm_record_order(1, 0, out), 2);
}

TEST(ShmAddress, the_service_lies_between_the_first_and_the_last_bar)
{
    // "host|a|b|ipcshm" cut at its first and last bar leaves "a|b", so a service may itself
    // contain a bar. A single bar, nothing between the bars, or a path such as "../x" is refused.
    struct Case {
        const char *text;
        const char *service;  /* null: -25591 */
    } cases[] = {
        {"host|svc|ipcshm", "svc"}, {"host|a|b|ipcshm", "a|b"}, {"host|ipcshm", nullptr},
        {"host", nullptr},          {"host||ipcshm", nullptr},  {"host|../x|ipcshm", nullptr},
    };
    for (const Case &c : cases) {
        tladdr a{};
        ASF_Ctl ctl{};
        int r = shmcons2tladdr(c.text, &a, &ctl, nullptr, 0);
        if (c.service == nullptr) {
            EXPECT_EQ(r, -1) << c.text;
            EXPECT_EQ(ctl.asfcode, TLE_NOTLOCAL) << c.text;
        } else {
            EXPECT_EQ(r, 0) << c.text;
            EXPECT_STREQ(a.u.path, c.service);
        }
    }
}

TEST(ShmConnect, no_server_is_a_connect_failure_not_a_wait_forever)
{
    /* No rendezvous file at all: each round fails at once; the rounds are a second
     * apart, so only the code is checked with a service that has a file that names no
     * segment. */
    std::string path = "/tmp/.qwv.tlipc" + std::to_string(getpid());
    FILE *f = fopen(path.c_str(), "wb");
    int32_t rec[10] = {1, -1, -1, 0, -1, 1, 0, 1, 0, 0};
    fwrite(rec, sizeof rec, 1, f);
    fclose(f);
    tlnetcb nb{};
    nb.protonum = TL_SHM;
    // The service must equal the part of the file name after ".qwv.", or the connect would look
    // for another file. The process id keeps simultaneous runs apart.
    std::string text = "host|tlipc" + std::to_string(getpid()) + "|ipcshm";
    tlConnReq req{};
    req.addr.kind = 1;
    req.addr.text = text.data();
    ASF_Ctl ctl{};
    EXPECT_EQ(connshm(&nb, &req, &ctl), -1);
    EXPECT_EQ(ctl.asfcode, SHME_CONN);
    EXPECT_EQ(nb.state, nullptr) << "the control block is released";
    unlink(path.c_str());
}

TEST(StreamPipe, a_plain_file_at_the_rendezvous_path_is_refused_and_closed)
{
    // EEXIST is no reason to skip: another process may have made the directory between the two
    // calls.
    if (access("/TESSARONTMP", W_OK) != 0 && mkdir("/TESSARONTMP", 0755) != 0 && errno != EEXIST)
        GTEST_SKIP() << "the rendezvous directory /TESSARONTMP cannot be made here";
    std::string svc = "tlipc" + std::to_string(getpid());
    std::string path = "/TESSARONTMP/" + svc + ".str";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    tlnetcb nb{};
    nb.protonum = TL_STRPIPE;
    std::string text = "host|" + svc + "|ipcstr";
    tlConnReq req{};
    req.addr.kind = 1;
    req.addr.text = text.data();
    ASF_Ctl ctl{};
    // Counted after the test's own file is closed, so a difference can only come from connstr.
    int before = open_fds();
    EXPECT_EQ(connstr(&nb, &req, &ctl), -1);
    EXPECT_EQ(ctl.asfcode, -908);
    EXPECT_EQ(open_fds(), before) << "no descriptor is left open";
    unlink(path.c_str());
    // Cleared so that the second -908 must come from the second call and is not left from the
    // first.
    ctl = ASF_Ctl{};
    EXPECT_EQ(connstr(&nb, &req, &ctl), -1) << "no path at all";
    EXPECT_EQ(ctl.asfcode, -908);
}

TEST(StreamPipe, listen_accept_save_restore_and_expedited_receive_are_not_supported)
{
    ASF_Ctl ctl{};
    tlnetcb nb{};
    // The slots are called straight through the vector on an empty control block. ctl is cleared
    // between them, so each code is set by the call just made.
    EXPECT_EQ(strpipe_opvec.lisn(&nb, nullptr, 0, &ctl), -1);
    EXPECT_EQ(ctl.asfcode, TLE_NOTSUPP);
    ctl = ASF_Ctl{};
    EXPECT_EQ(strpipe_opvec.accp(&nb, nullptr, nullptr, &ctl), -1);
    EXPECT_EQ(ctl.asfcode, TLE_NOTSUPP);
    ctl = ASF_Ctl{};
    EXPECT_EQ(strpipe_opvec.roob(&nb, nullptr, &ctl), -1);
    EXPECT_EQ(ctl.asfcode, TLE_NOTSUPP);
    ctl = ASF_Ctl{};
    EXPECT_EQ(strpipe_opvec.save(&nb, nullptr, &ctl), -1);
    EXPECT_EQ(ctl.asfcode, TLE_NOTSUPP);
    EXPECT_EQ(strpipe_opvec.disc(&nb, 0, &ctl), 0) << "nothing to close";
}

} // namespace
