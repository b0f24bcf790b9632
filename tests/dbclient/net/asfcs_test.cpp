// Control structures and buffer slots: the registry the layers hand buffers through,
// the session and transport structures, and their signature checks.
#include "net/asf.h"
#include "net/netcom.h"

#include "base/bmem.h"
#include "net_fixture.h"

#include <errno.h>
#include <string.h>

namespace {

// Fixture that gives a test one association, attached to ctl, and four 32-byte buffers. Data
// starts at offset 6, but p is set to offset 20 and size to 3, values no reset would produce, so a
// test can tell a buffer that was reset from one that went in unchanged.
struct Slots : ::testing::Test {
    ASF_Ctl ctl = caller_ctl();
    Assocctl *a = nullptr;
    uint8_t mem[4][32] = {};
    rscbufctl buf[4] = {};
    void SetUp() override
    {
        a = alCSalloc(&ctl, ASF_KIND_REQ, nullptr);
        ASSERT_NE(a, nullptr);
        ctl.ascid = a;
        for (int i = 0; i < 4; i++) {
            buf[i].buff = mem[i];
            buf[i].lbuff = 32;
            buf[i].p_offset = 6;
            buf[i].p = mem[i] + 20;
            buf[i].size = 3;
        }
    }
    // A test that damages a signature has to restore it before it ends, because alCSfree refuses
    // an association without its signature and frees nothing.
    void TearDown() override { alCSfree(a); }
};

// In these words bit 1 goes with the send slots and bit 2 with the receive slots, while bit 8 or 4
// picks the plain or the X pair: 9 is 8 + 1 and reaches ASF_SLOT_SEND, 6 is 4 + 2 and reaches
// ASF_SLOT_XRECV.
TEST_F(Slots, each_slot_word_reaches_its_slot)
{
    struct Case {
        int flags;
        int slot;
    } cases[] = {{9, ASF_SLOT_SEND}, {10, ASF_SLOT_RECV}, {5, ASF_SLOT_XSEND}, {6, ASF_SLOT_XRECV}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(bufReg(a, cases[i].flags, &buf[i]), 0);
        EXPECT_EQ(a->slot[cases[i].slot], &buf[i]);
    }
    // Taking starts only after all four slots are filled, so two words that shared a slot would
    // show up here.
    for (int i = 0; i < 4; i++) {
        rscbufctl *out = nullptr;
        EXPECT_EQ(bufGet(a, cases[i].flags, &out), 0);
        EXPECT_EQ(out, &buf[i]);
        EXPECT_EQ(a->slot[cases[i].slot], nullptr);
        EXPECT_EQ(bufGet(a, cases[i].flags, &out), -1) << "the slot is empty";
    }
}

TEST_F(Slots, a_send_buffer_is_reset_to_its_data_area_even_when_refused)
{
    EXPECT_EQ(bufReg(a, BUF_SEND, &buf[0]), 0);
    EXPECT_EQ(buf[0].p, mem[0] + 6);
    // The room after the offset: 32 - 6 = 26.
    EXPECT_EQ(buf[0].size, 26);
    // The reset comes before the check for an occupied slot, so a caller whose registration fails
    // still gets its buffer back with p and size changed.
    EXPECT_EQ(bufReg(a, BUF_SEND, &buf[1]), -1);
    EXPECT_EQ(a->slot[ASF_SLOT_SEND], &buf[0]) << "the slot keeps its buffer";
    EXPECT_EQ(buf[1].p, mem[1] + 6);
    EXPECT_EQ(buf[1].size, 26);
    /* A receive buffer goes in unchanged. */
    EXPECT_EQ(bufReg(a, BUF_RECV, &buf[2]), 0);
    EXPECT_EQ(buf[2].p, mem[2] + 20);
    EXPECT_EQ(buf[2].size, 3);
    // Without a send or receive bit there is no slot to choose, so the word is refused.
    EXPECT_EQ(bufReg(a, BUF_NORMAL, &buf[3]), -1);
    EXPECT_EQ(bufReg(a, BUF_EXPT | BUF_NORMAL, &buf[3]), -1);
}

TEST_F(Slots, taking_with_the_peek_bit_leaves_the_buffer_filled)
{
    ASSERT_EQ(bufReg(a, BUF_SEND, &buf[0]), 0);
    rscbufctl *out = nullptr;
    // With BUF_PEEK the pointer is handed out but stays registered; the plain bufGet below is what
    // empties the slot.
    EXPECT_EQ(bufGet(a, BUF_SEND | BUF_PEEK, &out), 0);
    EXPECT_EQ(out, &buf[0]);
    EXPECT_EQ(a->slot[ASF_SLOT_SEND], &buf[0]);
    out = nullptr;
    EXPECT_EQ(bufGet(a, BUF_SEND, &out), 0);
    EXPECT_EQ(out, &buf[0]);
    EXPECT_EQ(a->slot[ASF_SLOT_SEND], nullptr);
}

TEST_F(Slots, an_association_without_its_signature_is_refused)
{
    ASSERT_EQ(bufReg(a, BUF_RECV, &buf[0]), 0);
    uint8_t *status = nullptr;
    EXPECT_EQ(bufStateGet(a, &status), ASF_KIND_REQ);
    EXPECT_EQ(status, a->status);
    // The status pointer is optional; the kind is returned either way.
    EXPECT_EQ(bufStateGet(a, nullptr), ASF_KIND_REQ);
    a->sig1 = 0x12345678;
    rscbufctl *out = nullptr;
    EXPECT_EQ(bufGet(a, BUF_RECV, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(bufStateGet(a, &status), -1);
    EXPECT_EQ(alCSfree(a), -1) << "nothing is freed";
    // Put back so that TearDown can free the association.
    a->sig1 = ASF_SIG1;
    EXPECT_EQ(bufGet(nullptr, BUF_RECV, &out), -1);
    // An all-ones address has to be turned down before anything is read through it.
    EXPECT_EQ(bufStateGet(reinterpret_cast<Assocctl *>(~uintptr_t(0)), nullptr), -1);
}

TEST_F(Slots, the_session_structure_is_reused_for_the_same_names_only)
{
    ASSERT_EQ(sqlCSalloc(&ctl, 1, "srv", "db"), 0);
    EXPECT_EQ(a->session, 16);
    EXPECT_EQ(a->hdrroom, ASF_HDRROOM);
    EXPECT_EQ(a->sqlcs_size1, ASF_SQLCS_PART1);
    // Both parts lie in one block: the second begins ASF_SQLCS_PART1 bytes after the first.
    EXPECT_EQ(a->sqlcs_part2, static_cast<uint8_t *>(a->sqlcs) + ASF_SQLCS_PART1);
    void *first = a->sqlcs;
    // A marker byte: the same pointer with this byte back at 0 shows that the block was kept but
    // cleared.
    static_cast<uint8_t *>(first)[0] = 7;
    ASSERT_EQ(sqlCSalloc(&ctl, 1, "srv", "db"), 0);
    EXPECT_EQ(a->sqlcs, first);
    EXPECT_EQ(static_cast<uint8_t *>(first)[0], 0) << "re-initialised";
    EXPECT_EQ(sqlCSalloc(&ctl, 0, "srv", "db"), -1);
    EXPECT_EQ(ctl.asfcode, -1);
    ASSERT_EQ(sqlCSalloc(&ctl, 1, "other", "db"), 0);
    EXPECT_STREQ(a->sqlname1, "other");
    /* Names longer than their fields are never taken for one another. */
    ASSERT_EQ(sqlCSalloc(&ctl, 1, "demo_tcp1", "db"), 0);
    void *longer = a->sqlcs;
    static_cast<uint8_t *>(longer)[0] = 7;
    // The two names differ only in their last character, so comparing shortened copies could match
    // them.
    ASSERT_EQ(sqlCSalloc(&ctl, 1, "demo_tcp2", "db"), 0);
    EXPECT_EQ(static_cast<uint8_t *>(a->sqlcs)[0], 0);
    EXPECT_EQ(sqlCSfree(a), 0);
    EXPECT_EQ(a->session, 0);
    EXPECT_EQ(a->sqlcs, nullptr);
    // The first free cleared the pointer, so a repeated call is refused and does not free twice.
    EXPECT_EQ(sqlCSfree(a), -1) << "nothing attached";
}

TEST_F(Slots, the_transport_structure_needs_the_second_signature_and_memory)
{
    ASSERT_EQ(tlCSalloc(&ctl), 0);
    EXPECT_NE(a->tlcs, nullptr);
    EXPECT_EQ(a->tlcs_size, int32_t(sizeof(tlCS)));
    /* A second allocation reuses a structure without a connection ... */
    tlCS *first = a->tlcs;
    first->state = TLS_FAILED;
    ASSERT_EQ(tlCSalloc(&ctl), 0);
    EXPECT_EQ(a->tlcs, first);
    EXPECT_EQ(first->state, 0);
    /* ... and never drops one that holds a connection. */
    int fd = 3;
    // A non-null netcb.state marks a connection. Reusing the structure would clear it and lose
    // that connection, so the call fails and leaves it attached.
    first->netcb.state = &fd;
    EXPECT_EQ(tlCSalloc(&ctl), -1);
    EXPECT_EQ(ctl.asfcode, ASFE_NOASSOC);
    EXPECT_EQ(a->tlcs, first);
    first->netcb.state = nullptr;
    Assocctl *b = alCSalloc(&ctl, ASF_KIND_REQ, nullptr);
    // Linking shares the pointer and makes no copy, so both associations now refer to one
    // structure.
    EXPECT_EQ(tlCSlink(a, b), 0);
    EXPECT_EQ(b->tlcs, a->tlcs);
    // Cleared first so that alCSfree(b) has no way to reach the structure, which a still uses and
    // tlCSfree(a) releases below.
    b->tlcs = nullptr;
    alCSfree(b);
    EXPECT_EQ(tlCSfree(a), 0);
    EXPECT_EQ(a->tlcs, nullptr);
    EXPECT_EQ(tlCSlink(a, a), -1);

    // tlCSalloc works on the association in ctl.ascid, so this must name a again after b is gone.
    ctl.ascid = a;
    dbb_fail_allocs(1);
    EXPECT_EQ(tlCSalloc(&ctl), -1);
    dbb_fail_allocs(0);
    EXPECT_EQ(ctl.asfcode, ASFE_NOMEM);
    EXPECT_EQ(ctl.oserr, ENOMEM);

    a->sig2 = 0;
    EXPECT_EQ(tlCSalloc(&ctl), -1);
    EXPECT_EQ(ctl.asfcode, ASFE_NOASSOC);
    // The failed allocation above left ENOMEM here; a refusal that has no system error behind it
    // resets it to 0.
    EXPECT_EQ(ctl.oserr, 0);
    EXPECT_EQ(sqlCSalloc(&ctl, 1, "a", "b"), -1);
    EXPECT_EQ(tlCSfree(a), -1);
    // Restored before TearDown passes the association to alCSfree.
    a->sig2 = ASF_SIG2;
}

TEST(ControlStructures, allocation_failure_and_the_small_helpers)
{
    ASF_Ctl ctl = caller_ctl();
    dbb_fail_allocs(1);
    EXPECT_EQ(alCSalloc(&ctl, ASF_KIND_REQ, nullptr), nullptr);
    EXPECT_EQ(ctl.asfcode, ASFE_NOMEM);
    EXPECT_EQ(ctl.oserr, ENOMEM);
    EXPECT_EQ(meStrDup(1, "abc"), nullptr);
    // Allocation failure stays switched on until this call, so it must come before anything that
    // needs memory.
    dbb_fail_allocs(0);
    char *c = meStrDup(1, "abc");
    EXPECT_STREQ(c, "abc");
    free(c);
    EXPECT_EQ(meStrDup(0, nullptr), nullptr);

    uint8_t st[2] = {5, 5};
    Assocctl *a = alCSalloc(&ctl, ASF_KIND_LIS, st);
    // Success clears the ASFE_NOMEM left by the failed call above.
    EXPECT_EQ(ctl.asfcode, 0);
    // The association keeps the caller's pointer and not a copy, so st has to outlive it.
    EXPECT_EQ(a->status, st);
    EXPECT_EQ(a->alcs, &a->area);
    EXPECT_EQ(a->sig1, ASF_SIG1);
    EXPECT_EQ(a->sig2, ASF_SIG2);
    EXPECT_EQ(alCSsave(a), 2056);
    EXPECT_EQ(alCSfree(a), 0);
    EXPECT_EQ(alCSfree(nullptr), -1);
    EXPECT_EQ(alCSsave(nullptr), -1);
}

} // namespace
