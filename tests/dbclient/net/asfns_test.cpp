// Server entries and kept passwords: copies, frees that wipe every byte of a password
// first, scrambling, and the options query of an association.
#include "net/asf.h"

#include "base/bmem.h"
#include "net_fixture.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// Installs an observer that is called for each password wipe, so a test can judge the bytes while
// they are still readable. The observer appends a length and an all-zero flag to one shared list,
// which the fixture empties before each test and unhooks afterwards. The scramble tests need no
// fixture: they run the coding forward and back over plain buffers. The last test hangs an entry
// on an association by hand and takes it off again before the association is freed.
struct Wiped {
    size_t n;
    bool zero;
};
std::vector<Wiped> wipes;
// The bytes have to be judged during this call, because the block is about to be freed. Only the
// verdict is kept, not the pointer.
void observe(const void *p, size_t n)
{
    auto *b = static_cast<const uint8_t *>(p);
    bool zero = true;
    for (size_t i = 0; i < n; i++)
        zero = zero && b[i] == 0;
    wipes.push_back({n, zero});
}

struct Entries : ::testing::Test {
    void SetUp() override
    {
        wipes.clear();
        asf_set_wipe_observer(observe);
    }
    void TearDown() override { asf_set_wipe_observer(nullptr); }

    // The entry borrows literals and the caller's string, so it must not be passed to frNSEntry;
    // only copies of it are. The string has to outlive the entry. Fields not set here, such as
    // opts.pam, are null or zero.
    static NSEntry sample(std::string &pwd)
    {
        NSEntry e{};
        strcpy(e.srvtype, "on");
        strcpy(e.protoname, "soctcp");
        e.server = const_cast<char *>("demo_tcp");
        e.database = const_cast<char *>("stores");
        e.addrkind = 1;
        e.addr = const_cast<char *>("127.0.0.1|9088|soctcp");
        e.user.kind = 1;
        e.user.name = const_cast<char *>("qvd_root");
        e.user.password = pwd.data();
        e.opts.keepalive = 1;
        e.opts.csm = const_cast<char *>("(SPWDCSM)");
        return e;
    }
};

TEST_F(Entries, a_copy_owns_its_texts_and_keeps_the_other_fields)
{
    std::string pwd = "secret";
    NSEntry src = sample(pwd);
    // A null text has to stay null in the copy and not turn into an empty one.
    src.user.name = nullptr;
    NSEntry *c = dupNSEntry(1, &src);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->server, src.server);
    EXPECT_STREQ(c->server, "demo_tcp");
    EXPECT_STREQ(c->addr, src.addr);
    EXPECT_EQ(c->user.name, nullptr);
    EXPECT_STREQ(c->user.password, "secret");
    EXPECT_STREQ(c->opts.csm, "(SPWDCSM)");
    EXPECT_EQ(c->opts.pam, nullptr);
    EXPECT_STREQ(c->protoname, "soctcp");
    EXPECT_EQ(c->opts.keepalive, 1);
    EXPECT_EQ(frNSEntry(1, c, 1), 0);
    EXPECT_EQ(dupNSEntry(1, nullptr), nullptr);
    EXPECT_EQ(frNSEntry(1, nullptr, 1), 0);
}

TEST_F(Entries, a_copy_that_runs_out_of_memory_frees_what_it_made)
{
    std::string pwd = "pw";
    NSEntry src = sample(pwd);
    // A copy makes seven allocations: the entry itself and the six texts set by sample. Each pass
    // lets a different one fail.
    for (int nth = 1; nth <= 7; nth++) {
        dbb_fail_allocs(nth);
        NSEntry *c = dupNSEntry(1, &src);
        // Failing is switched off before the check, so that the test framework can allocate again.
        dbb_fail_allocs(0);
        EXPECT_EQ(c, nullptr) << nth;
    }
}

TEST_F(Entries, freeing_an_entry_wipes_the_whole_password_first)
{
    std::string pwd(200, 'p');
    NSEntry src = sample(pwd);
    NSEntry *c = dupNSEntry(1, &src);
    ASSERT_NE(c, nullptr);
    frNSEntry(1, c, 1);
    ASSERT_EQ(wipes.size(), 1u);
    // 200 characters and the terminator make 201 bytes; a longer wipe is accepted.
    EXPECT_GE(wipes[0].n, 201u);
    EXPECT_TRUE(wipes[0].zero);
}

TEST_F(Entries, a_scrambled_password_with_a_zero_byte_is_wiped_to_its_end)
{
    std::string pwd(40, 'q');
    NSEntry src = sample(pwd);
    NSEntry *c = dupNSEntry(1, &src);
    // strlen would now answer 3, so a wipe measured that way would miss the other 37 characters.
    // The expected length is still 40 + 1 = 41.
    c->user.password[3] = '\0';  /* as a scrambled form may hold */
    frNSEntry(1, c, 1);
    ASSERT_EQ(wipes.size(), 1u);
    EXPECT_GE(wipes[0].n, 41u);
    EXPECT_TRUE(wipes[0].zero);
}

TEST_F(Entries, freeing_a_registry_wipes_each_password)
{
    // The registry and its texts come from the heap because ASF_FreeNSReg takes ownership of them
    // all.
    auto *r = static_cast<NSReg *>(calloc(1, sizeof(NSReg)));
    r->count = 3;
    for (int i = 0; i < 3; i++) {
        r->entry[i].server = strdup("s");
        // The middle entry has no password, so three entries give only two wipes, each of at least
        // 12 + 1 bytes.
        r->entry[i].user.password = i == 1 ? nullptr : strdup("twelve chars");
        r->entry[i].opts.pam = strdup("pam");
    }
    EXPECT_EQ(ASF_FreeNSReg(r), 0);
    ASSERT_EQ(wipes.size(), 2u);
    for (const Wiped &w : wipes)
        EXPECT_TRUE(w.zero && w.n >= 13);
    EXPECT_EQ(ASF_FreeNSReg(nullptr), 0);
}

TEST(Scramble, an_empty_password_becomes_zeros_and_a_final_fe)
{
    char src[129] = {};
    char dst[129];
    // The filler shows that each zero was written by the call and was not there before.
    memset(dst, 0x55, sizeof dst);
    asf_obfuscatestring(dst, src, 129, 0);
    for (int i = 0; i < 128; i++)
        ASSERT_EQ(dst[i], 0) << i;
    EXPECT_EQ(uint8_t(dst[128]), 0xFE);
    char back[129];
    memset(back, 0x55, sizeof back);
    asf_obfuscatestring(back, dst, 129, 1);
    for (char c : back)
        ASSERT_EQ(c, 0);
}

TEST(Scramble, a_round_trip_gives_the_text_and_zero_padding)
{
    for (int len : {1, 2, 9, 16, 17, 129}) {
        for (const char *text : {"a", "secret", "a much longer password than sixteen"}) {
            SCOPED_TRACE(std::to_string(len) + " " + text);
            // Non-zero filler after the terminator makes visible how the call treats the source's
            // padding.
            std::vector<char> src(size_t(len), char(0x33));
            // The text is cut to leave room for the terminator: length 9 keeps the 8 characters "a
            // much l", and length 1 keeps none.
            size_t t = std::min(strlen(text), size_t(len) - 1);
            memcpy(src.data(), text, t);
            src[t] = '\0';
            std::vector<char> dst(static_cast<size_t>(len)), back(static_cast<size_t>(len), 'Z');
            asf_obfuscatestring(dst.data(), src.data(), len, 0);
            /* The source's padding became 'x'. */
            for (size_t i = t + 1; i + 1 < size_t(len); i++)
                ASSERT_EQ(src[i], 'x');
            // Comparing zero bytes always reports equality, so the check makes no sense for an
            // empty text.
            if (t > 0) {
                EXPECT_NE(memcmp(dst.data(), src.data(), t), 0);
            }
            asf_obfuscatestring(back.data(), dst.data(), len, 1);
            EXPECT_EQ(std::string(back.data(), t), std::string(text, t));
            for (size_t i = t; i < size_t(len); i++)
                ASSERT_EQ(back[i], 0) << i;
        }
    }
}

TEST(Scramble, scrambling_in_place_and_the_cyclic_table)
{
    char buf[40] = "in place";
    asf_obfuscatestring(buf, buf, sizeof buf, 0);
    for (char c : buf)
        EXPECT_NE(c, 0) << "an ASCII text scrambles to no zero byte";
    asf_obfuscatestring(buf, buf, sizeof buf, 1);
    EXPECT_STREQ(buf, "in place");

    uint8_t zero[32] = {}, once[32], twice[32];
    asf_obfuscatemem(once, zero, 32);
    EXPECT_EQ(memcmp(once, once + 16, 16), 0) << "the table repeats every 16 bytes";
    // A second pass undoes the first, so the same call serves both directions.
    asf_obfuscatemem(twice, once, 32);
    EXPECT_EQ(memcmp(twice, zero, 32), 0);
    char untouched = 'u';
    // With length 0 not even the final byte may be written.
    asf_obfuscatestring(&untouched, &untouched, 0, 0);
    EXPECT_EQ(untouched, 'u');
}

TEST(SqlhostOptions, come_from_the_kept_entry_of_a_valid_association)
{
    ASF_Ctl ctl = caller_ctl();
    Assocctl *a = alCSalloc(&ctl, ASF_KIND_REQ, nullptr);
    EXPECT_EQ(ASF_GetSqlhostoptByAssocID(a), nullptr);
    NSEntry e{};
    e.opts.bufsize = 8192;
    // The entry lives on the stack, so it is detached below before alCSfree sees the association.
    a->alcs->nsentry = &e;
    ASSERT_EQ(ASF_GetSqlhostoptByAssocID(a), &e.opts);
    a->sig1 = 0;
    EXPECT_EQ(ASF_GetSqlhostoptByAssocID(a), nullptr);
    EXPECT_EQ(ASF_GetSqlhostoptByAssocID(nullptr), nullptr);
    // The signature is put back so that alCSfree gets a valid association.
    a->sig1 = ASF_SIG1;
    a->alcs->nsentry = nullptr;
    alCSfree(a);
}

} // namespace
