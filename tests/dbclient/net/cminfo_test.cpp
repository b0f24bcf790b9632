// The connection manager's housekeeping: process information, attribute queries, the
// release of an association's blocks, and save then restore through an association.
#include "net/cm.h"

#include "net_fixture.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

// Runs the housekeeping calls on associations made by the fixture, with the one under test placed
// in ctl.ascid, where the calls look for it. The tests hang heap blocks on it by hand; a
// disconnect frees them and clears the pointers, and only then does alCSfree release the
// association itself. The wipe observer adds up lengths in a counter, which shows how much was
// wiped across several passwords. Save and restore go through an operation buffer, from one
// association into another.
size_t wiped = 0;
// Only the number of bytes is added up here; their contents are not looked at.
void observe(const void *, size_t n) { wiped += n; }

using CmHousekeeping = NetLayer;

TEST_F(CmHousekeeping, process_information_of_this_process)
{
    /* Standard error is no terminal: the terminal name is null. */
    int saved = dup(2);
    int null = open("/dev/null", O_WRONLY);
    // The terminal name is taken from standard error, so pointing that at a file that is no
    // terminal makes the result predictable.
    dup2(null, 2);
    ProcDesc pd{};
    pd.first = 9;
    int r = getPInfo(&pd);
    // Standard error is put back before the first check, so that failure messages are seen and an
    // early return cannot leave it redirected.
    dup2(saved, 2);
    close(saved);
    close(null);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(pd.first, 9) << "the first word is not touched";
    EXPECT_EQ(pd.pid, getpid());
    EXPECT_EQ(pd.uid, int32_t(getuid()));
    EXPECT_EQ(pd.gid, int32_t(getgid()));
    EXPECT_EQ(pd.tty, nullptr);
    char host[257];
    gethostname(host, sizeof host);
    EXPECT_STREQ(pd.host, host);
    char cwd[1026];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(pd.cwd, cwd);
    frPInfo(1, &pd);
    EXPECT_EQ(pd.host, nullptr);
    EXPECT_EQ(getPInfo(nullptr), ASFE_NOGLOBAL);
    // The preset 5 shows that the 0 is really written.
    int tid = 5;
    EXPECT_EQ(getTid(&tid), 0);
    EXPECT_EQ(tid, 0);
    time_t t;
    EXPECT_EQ(sysTime(&t), t);
}

TEST_F(CmHousekeeping, attribute_codes_answer_the_associations_blocks)
{
    for (int kind : {ASF_KIND_REQ, ASF_KIND_ACC, ASF_KIND_LIS}) {
        SCOPED_TRACE(kind);
        Assocctl *a = make(kind, ASF_ST_ASSOC);
        ctl.ascid = a;
        ASF_AttrParm p{CM_ATTR_PEERPINFO, nullptr};
        EXPECT_EQ(cmAttrib(&ctl, &p, nullptr), 0);
        EXPECT_EQ(p.value, &a->alcs->peer.pd);
        p = {CM_ATTR_BPARMS, nullptr};
        EXPECT_EQ(cmAttrib(&ctl, &p, nullptr), 0);
        // The answer is the address of the association's pointer, not the pointer itself, so a
        // caller has to dereference it once more to reach the block.
        EXPECT_EQ(p.value, &a->alcs->bparms);
        // The non-null preset proves that the null given for an accepted association was written
        // by the call.
        p = {CM_ATTR_NSENTRY, reinterpret_cast<void *>(1)};
        EXPECT_EQ(cmAttrib(&ctl, &p, nullptr), 0);
        EXPECT_EQ(p.value, kind == ASF_KIND_ACC ? nullptr : &a->alcs->nsentry);
        for (int quiet : {259, 261, 263}) {
            p = {quiet, nullptr};
            EXPECT_EQ(cmAttrib(&ctl, &p, nullptr), 0);
        }
        alCSfree(a);
    }
    EXPECT_EQ(cmAttrib(&ctl, nullptr, nullptr), -1);
    EXPECT_EQ(ctl.asfcode, ASFE_BADREQ);
    ctl.ascid = nullptr;
    ASF_AttrParm p{3, nullptr};
    EXPECT_EQ(cmAttrib(&ctl, &p, nullptr), -1);
    EXPECT_EQ(ctl.asfcode, ASFE_NOASSOC);
}

TEST_F(CmHousekeeping, code_512_overwrites_the_kept_password)
{
    Assocctl *a = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    ctl.ascid = a;
    a->alcs->bparms = static_cast<BParms *>(calloc(1, sizeof(BParms)));
    a->alcs->bparms->user.password = strdup("sesame");
    ASF_AttrParm p{CM_ATTR_WIPEPWD, nullptr};
    EXPECT_EQ(cmAttrib(&ctl, &p, nullptr), 0);
    // Seven bytes cover the six letters of "sesame" and the terminator. The block stays in place
    // with its bytes cleared, so the later disconnect can still free it.
    EXPECT_EQ(memcmp(a->alcs->bparms->user.password, "\0\0\0\0\0\0\0", 7), 0);
    EXPECT_EQ(cmDiscon(&ctl, ASF_RELEASE, nullptr), 0);
    EXPECT_EQ(a->alcs->bparms, nullptr);
    alCSfree(a);
}

TEST_F(CmHousekeeping, a_release_frees_the_blocks_and_wipes_the_kept_entry)
{
    asf_set_wipe_observer(observe);
    for (int kind : {ASF_KIND_REQ, ASF_KIND_ACC}) {
        SCOPED_TRACE(kind);
        wiped = 0;
        Assocctl *a = make(kind, ASF_ST_ASSOC);
        ctl.ascid = a;
        alCS *c = a->alcs;
        c->bparms = static_cast<BParms *>(calloc(1, sizeof(BParms)));
        c->bparms->user.password = strdup("bp-password");
        // Each side holds what the other side sent: a requester keeps the response, an acceptor
        // the request and the environment.
        if (kind == ASF_KIND_REQ) {
            c->resp = static_cast<Resp *>(calloc(1, sizeof(Resp)));
        } else {
            c->req = static_cast<Req *>(calloc(1, sizeof(Req)));
            c->env = static_cast<SqlEnv *>(calloc(1, sizeof(SqlEnv)));
        }
        c->peer.pd.host = strdup("peer");
        c->peer.name = strdup("user");
        NSEntry e{};
        e.user.password = const_cast<char *>("entry-password");
        // The stack entry is only a pattern; the association gets a heap copy that can be freed.
        c->nsentry = dupNSEntry(1, &e);
        EXPECT_EQ(cmDiscon(&ctl, ASF_ABORT, nullptr), 0);
        EXPECT_EQ(c->bparms, nullptr);
        EXPECT_EQ(c->resp, nullptr);
        EXPECT_EQ(c->req, nullptr);
        EXPECT_EQ(c->peer.pd.host, nullptr);
        EXPECT_EQ(c->peer.name, nullptr);
        if (kind == ASF_KIND_REQ) {
            EXPECT_EQ(c->nsentry, nullptr);
            // "bp-password" takes 11 + 1 bytes and "entry-password" 14 + 1, so at least 27 bytes
            // are wiped in all.
            EXPECT_GE(wiped, 12u + 15u);
        } else {
            /* An accepted association shares its listener's entry. */
            ASSERT_NE(c->nsentry, nullptr);
            // The disconnect left this entry alone, so the test frees its own copy.
            frNSEntry(1, c->nsentry, 1);
        }
        alCSfree(a);
    }
    asf_set_wipe_observer(nullptr);
    ctl.ascid = nullptr;
    EXPECT_EQ(cmDiscon(&ctl, ASF_RELEASE, nullptr), -1);
    EXPECT_EQ(ctl.asfcode, ASFE_NOASSOC);
}

TEST_F(CmHousekeeping, save_and_restore_carry_an_associations_blocks)
{
    Assocctl *a = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    ctl.ascid = a;
    a->alcs->bparms = static_cast<BParms *>(calloc(1, sizeof(BParms)));
    strcpy(a->alcs->bparms->service, "zodaver");
    a->alcs->bparms->version = strdup("9.350");
    a->alcs->peer.pd.pid = 4242;
    a->alcs->peer.pd.host = strdup("server-host");
    alignas(8) uint8_t area[1024];
    OpBuf *h = opInit(0, 1, area, sizeof area);
    ASSERT_EQ(cmSave(&ctl, h), 0);
    // The length is read before opTerm, because the handle cannot be used afterwards.
    int32_t used = h->used;
    opTerm(h);

    Assocctl *b = make(ASF_KIND_REQ, ASF_ST_ASSOC);
    // A second control block points at the receiving association, so the restore cannot touch the
    // one that was saved.
    ASF_Ctl c2 = caller_ctl();
    c2.ascid = b;
    h = opInit(0, 1, area, used);
    ASSERT_EQ(cmRestore(&c2, h), 0);
    opTerm(h);
    ASSERT_NE(b->alcs->bparms, nullptr);
    EXPECT_STREQ(b->alcs->bparms->version, "9.350");
    EXPECT_EQ(b->alcs->peer.pd.pid, 4242);
    EXPECT_STREQ(b->alcs->peer.pd.host, "server-host");
    // The two associations own separate copies of the blocks, so each is disconnected before it is
    // freed.
    for (Assocctl *x : {a, b}) {
        ctl.ascid = x;
        cmDiscon(&ctl, ASF_ABORT, nullptr);
        alCSfree(x);
    }
}

TEST_F(CmHousekeeping, request_state_reset_marks_the_peer_unknown)
{
    Assocctl *a = make(ASF_KIND_ACC, ASF_ST_ASSOC);
    // A non-zero start value shows that the reset really clears the count.
    a->alcs->cm.retry = 3;
    EXPECT_EQ(cmApictlInit(a->alcs), 0);
    EXPECT_EQ(a->alcs->cm.retry, 0);
    EXPECT_EQ(a->alcs->peer.pd.pid, -1);
    EXPECT_EQ(a->alcs->peer.pd.third, -1);
    // Unknown is -1 and not 0, because user id 0 is a real one, root.
    EXPECT_EQ(a->alcs->peer.uid, -1);
    EXPECT_EQ(a->alcs->peer.name, nullptr);
    alCSfree(a);
}

} // namespace
