// Operation buffers and the saved attribute blocks: the bump allocator's offsets and
// bounds, saved texts, and save then restore of every block, byte for byte.
#include "net/asfrec.h"

#include "base/bmem.h"
#include "net/asf.h"
#include "net_fixture.h"

#include <errno.h>
#include <string.h>

#include <vector>

namespace {

// Writes blocks into a static area through operation buffers and reads them back. The writers take
// their space from the bump allocator, and the readers advance the same used count, so a restore
// has to take its steps in the order of the save. Buffers share this area unless given another
// base, which lets a test save through one, patch the bytes and read through a second one opened
// with the first one's used length. The block tests compare the restored fields and then the bytes
// of a second save.
alignas(8) uint8_t area[4096];

// The destructor ends the handle but leaves the bytes in the area, so a later buffer can read what
// an earlier one wrote.
struct Buffer {
    OpBuf *h;
    explicit Buffer(int length = sizeof area, int flags = 0, uint8_t *base = area)
        : h(opInit(flags, 1, base, length))
    {
    }
    ~Buffer() { opTerm(h); }
};

TEST(OpBuffer, allocations_are_padded_to_four_unless_packed)
{
    Buffer b;
    int64_t off;
    EXPECT_EQ(opAlloc(b.h, 5, &off), area);
    EXPECT_EQ(off, 0);
    // Five bytes are rounded up to eight, so the second allocation starts at offset 8.
    EXPECT_EQ(opAlloc(b.h, 5, &off), area + 8);
    EXPECT_EQ(off, 8);
    // Flag 1 packs: the second allocation starts right after the first one's five bytes.
    Buffer p(sizeof area, 1);
    opAlloc(p.h, 5, &off);
    opAlloc(p.h, 5, &off);
    EXPECT_EQ(off, 5);
    EXPECT_EQ(opInit(0, 1, area + 1, 16), nullptr) << "padding needs an aligned base";
    // The same odd base is accepted when packed, since nothing has to be aligned.
    Buffer packed(16, 1, area + 1);
    EXPECT_NE(packed.h, nullptr);
}

TEST(OpBuffer, the_buffer_fills_exactly_and_then_refuses_with_enomem)
{
    Buffer b(16);
    int64_t off;
    EXPECT_NE(opAlloc(b.h, 16, &off), nullptr);
    int32_t used;
    // With 16 of 16 bytes used there is no next position to give out.
    EXPECT_EQ(opNext(b.h, &used), nullptr);
    EXPECT_EQ(opAlloc(b.h, 1, &off), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(off, -1);
    // A request for zero bytes also yields null, but errno is 0, which tells it apart from a full
    // buffer.
    EXPECT_EQ(opAlloc(b.h, 0, &off), nullptr);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(opAlloc(nullptr, 4, &off), nullptr);
    EXPECT_EQ(off, -1);
    Buffer c(16);
    EXPECT_EQ(opNext(c.h, &used), area);
    EXPECT_EQ(used, 0);
}

TEST(OpBuffer, saved_texts_carry_their_count_and_a_null_text_reads_back_null)
{
    Buffer b;
    int32_t s1, s2;
    ASSERT_EQ(svOpStr(b.h, "abc", &s1), 0);
    ASSERT_EQ(svOpStr(b.h, nullptr, &s2), 0);
    // "abc" takes a four-byte count of 4, terminator included, and four bytes of text, so the next
    // item starts at 8. The null text is a count of 0 with nothing after it, which brings the used
    // length to 12.
    EXPECT_EQ(s1, 0);
    EXPECT_EQ(s2, 8);
    int32_t n;
    memcpy(&n, area, 4);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(memcmp(area + 4, "abc", 4), 0);
    memcpy(&n, area + 8, 4);
    EXPECT_EQ(n, 0);

    // The reader's length is what the writer used, so reading past the saved bytes counts as out
    // of bounds.
    Buffer r(b.h->used);
    char *t = nullptr;
    ASSERT_EQ(getOpStr(r.h, s1, &t), 0);
    EXPECT_STREQ(t, "abc");
    // getOpStr hands out a heap copy that the caller frees.
    free(t);
    ASSERT_EQ(getOpStr(r.h, s2, &t), 0);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(r.h->used, b.h->used) << "the reader stays in step";
    int len;
    // A negative offset is reported as -1, while a count that does not fit gives -2.
    EXPECT_EQ(opStrDup(r.h, -1, &len, 0), nullptr);
    EXPECT_EQ(len, -1);
}

TEST(OpBuffer, a_text_count_past_the_buffer_is_refused)
{
    Buffer b(16);
    // The count claims 1000 bytes in a buffer of 16, so it has to be checked before anything is
    // copied.
    int32_t big = 1000;
    memcpy(area, &big, 4);
    int len;
    EXPECT_EQ(opStrDup(b.h, 0, &len, 1), nullptr);
    EXPECT_EQ(len, -2);
    // From offset 14 only two bytes are left, too few for the four-byte count itself.
    EXPECT_EQ(opStrDup(b.h, 14, &len, 1), nullptr);
}

/* Blocks of every kind with every pointer field set. */
struct Blocks {
    // The texts must come from the heap because the destructor hands the blocks to functions that
    // free them.
    char *s(const char *t) { return strdup(t); }
    BParms *bp = static_cast<BParms *>(calloc(1, sizeof(BParms)));
    Req *rq = static_cast<Req *>(calloc(1, sizeof(Req)));
    Resp *rs = static_cast<Resp *>(calloc(1, sizeof(Resp)));
    SqlEnv *env = static_cast<SqlEnv *>(calloc(1, sizeof(SqlEnv)));
    Blocks()
    {
        strcpy(bp->service, "zodaver");
        bp->version = s("9.350");
        bp->caller = s("caller");
        bp->iface = s("sqli");
        bp->vernum = 316;
        bp->user = {1, s("qvd_root"), s("hunter2"), 3, 4};
        strcpy(bp->srvtype, "on");
        bp->level = 61;
        strcpy(bp->protoname, "soctcp");
        bp->last = 1;
        rq->kind = 1;
        // The null database and the null second option put absent texts between present ones, so a
        // reader that treats null wrongly falls out of step.
        rq->info = static_cast<ReqInfo *>(calloc(1, sizeof(ReqInfo)));
        *rq->info = {6, 0x800, s("demo_tcp"), nullptr, {s("-p"), nullptr, s("o3"), s("o4")}};
        rs->kind = 2;
        rs->body = static_cast<RespBody *>(calloc(1, sizeof(RespBody)));
        rs->body->kind = 2;
        rs->body->status = -951;
        rs->body->isam = -111;
        rs->body->warn = 2;
        rs->body->count = 2;
        rs->body->items = static_cast<RespItem *>(calloc(2, sizeof(RespItem)));
        rs->body->items[0] = {1, 5, s("first")};
        // The second item has no text, which has to come back as null.
        rs->body->items[1] = {2, 0, nullptr};
        env->count = 2;
        env->names = static_cast<char **>(calloc(2, sizeof(char *)));
        env->values = static_cast<char **>(calloc(2, sizeof(char *)));
        env->names[0] = s("DBPATH");
        env->values[0] = s("//demo_tcp");
        env->names[1] = s("CLNT_PAM_CAPABLE");
        env->values[1] = s("1");
    }
    ~Blocks()
    {
        frBParms(1, bp);
        frReq(1, rq);
        frResp(1, rs);
        frSqlEnv(1, env);
    }
};

// The password is left out of the comparison because a save drops it; the caller checks that it
// comes back null.
void expect_same(const BParms *a, const BParms *b)
{
    EXPECT_STREQ(a->service, b->service);
    EXPECT_STREQ(a->version, b->version);
    EXPECT_STREQ(a->caller, b->caller);
    EXPECT_STREQ(a->iface, b->iface);
    EXPECT_EQ(a->vernum, b->vernum);
    EXPECT_EQ(a->user.kind, b->user.kind);
    EXPECT_STREQ(a->user.name, b->user.name);
    EXPECT_EQ(a->user.w1, b->user.w1);
    EXPECT_EQ(a->user.w2, b->user.w2);
    EXPECT_STREQ(a->srvtype, b->srvtype);
    EXPECT_EQ(a->level, b->level);
    EXPECT_STREQ(a->protoname, b->protoname);
    EXPECT_EQ(a->last, b->last);
}

TEST(SavedBlocks, restore_gives_the_blocks_back_and_a_second_save_is_the_same_bytes)
{
    for (int kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        Blocks src;
        // All four blocks are offered for each kind, and the kind chooses: 1 saves the response, 2
        // and 3 save the request and the environment. The parameters go along each time.
        BAttrBlocks in{src.bp, src.rq, src.rs, src.env};
        AlAttr peer{{0, 77, 0, src.s("host"), nullptr, src.s("/tmp"), 10, 20, 0}, 30, 40,
                    src.s("peer")};
        Buffer b;
        ASSERT_EQ(savBAttr(b.h, kind, &in), 0);
        ASSERT_EQ(savAlAttr(b.h, &peer), 0);
        // A copy is taken because the second save writes into the same area.
        std::vector<uint8_t> first(area, area + b.h->used);
        EXPECT_EQ(memmem(first.data(), first.size(), "hunter2", 7), nullptr)
            << "a password never goes into a save area";

        std::vector<uint8_t> copy = first;
        // Padded mode needs an aligned base, so the separate reading area is aligned like the
        // first.
        alignas(8) uint8_t rarea[4096];
        memcpy(rarea, copy.data(), copy.size());
        Buffer r(int(copy.size()), 0, rarea);
        BAttrBlocks out{};
        AlAttr rpeer{};
        ASSERT_EQ(resBAttr(r.h, kind, &out), 0);
        ASSERT_EQ(resAlAttr(r.h, &rpeer), 0);
        // The restore has to consume exactly what was saved; a smaller count would mean that a
        // field was skipped.
        EXPECT_EQ(r.h->used, int32_t(copy.size()));
        expect_same(src.bp, out.bparms);
        EXPECT_EQ(out.bparms->user.password, nullptr);
        EXPECT_EQ(rpeer.pd.pid, 77);
        EXPECT_STREQ(rpeer.pd.host, "host");
        EXPECT_EQ(rpeer.pd.tty, nullptr);
        EXPECT_STREQ(rpeer.name, "peer");
        EXPECT_EQ(rpeer.gid, 40);
        if (kind == 1) {
            ASSERT_NE(out.resp, nullptr);
            EXPECT_EQ(out.req, nullptr);
            EXPECT_EQ(out.resp->body->status, -951);
            EXPECT_EQ(out.resp->body->count, 2);
            EXPECT_STREQ(out.resp->body->items[0].text, "first");
            EXPECT_EQ(out.resp->body->items[1].text, nullptr);
        } else {
            ASSERT_NE(out.req, nullptr);
            EXPECT_EQ(out.resp, nullptr);
            EXPECT_STREQ(out.req->info->server, "demo_tcp");
            EXPECT_EQ(out.req->info->database, nullptr);
            EXPECT_STREQ(out.req->info->opt[3], "o4");
            ASSERT_EQ(out.env->count, 2);
            EXPECT_STREQ(out.env->values[0], "//demo_tcp");
        }
        /* Saved again, the restored blocks give the same bytes. */
        src.bp->user.password[0] = '\0';
        Buffer again;
        // Clearing the area makes sure that equal bytes come from the second save and are not left
        // over from the first.
        memset(area, 0, sizeof area);
        ASSERT_EQ(savBAttr(again.h, kind, &out), 0);
        ASSERT_EQ(savAlAttr(again.h, &rpeer), 0);
        std::vector<uint8_t> second(area, area + again.h->used);
        ASSERT_EQ(second.size(), first.size());
        for (size_t i = 0; i < first.size(); i++)
            ASSERT_EQ(second[i], first[i]) << "byte " << i;
        // For each kind either the request or the response is null, so these frees have to accept
        // null.
        frBParms(1, out.bparms);
        frReq(1, out.req);
        frResp(1, out.resp);
        frSqlEnv(1, out.env);
        frAlAttr(1, &rpeer);
        frAlAttr(1, &peer);
    }
}

TEST(SavedBlocks, a_list_response_and_null_blocks_round_trip)
{
    Buffer b;
    const char *texts[] = {"db1", "db2", "db3"};
    RespList list{3, const_cast<char **>(texts)};
    // These blocks sit on the stack and borrow literals, so only the restored response is freed.
    // Body kind 1 carries a list, where the shared blocks use kind 2 with items.
    RespBody body{};
    body.kind = 1;
    body.list = &list;
    Resp rs{2, &body};
    BAttrBlocks in{nullptr, nullptr, &rs, nullptr};
    ASSERT_EQ(savBAttr(b.h, 1, &in), 0);
    Buffer r(b.h->used);
    BAttrBlocks out{};
    ASSERT_EQ(resBAttr(r.h, 1, &out), 0);
    EXPECT_EQ(out.bparms, nullptr);
    ASSERT_NE(out.resp->body->list, nullptr);
    ASSERT_EQ(out.resp->body->list->count, 3);
    EXPECT_STREQ(out.resp->body->list->texts[2], "db3");
    frResp(1, out.resp);
}

TEST(SavedBlocks, bad_arguments_and_a_full_buffer)
{
    Blocks src;
    BAttrBlocks in{src.bp, src.rq, src.rs, src.env};
    Buffer b;
    EXPECT_EQ(savBAttr(nullptr, 1, &in), ASFE_BADREQ);
    // Kinds 1 to 3 are known; 4 is the first one beyond them.
    EXPECT_EQ(savBAttr(b.h, 4, &in), ASFE_BADREQ);
    EXPECT_EQ(savBAttr(b.h, 1, nullptr), ASFE_BADREQ);
    // A count of 2 without arrays contradicts itself and has to be refused before the arrays are
    // read.
    SqlEnv broken{2, nullptr, nullptr};
    BAttrBlocks bad{nullptr, nullptr, nullptr, &broken};
    EXPECT_EQ(savBAttr(b.h, 2, &bad), ASFE_BADREQ);
    RespBody odd{};
    // A body of kind 3 is neither a list nor a set of items, so there is no layout to save it in.
    odd.kind = 3;
    Resp oddr{2, &odd};
    int32_t off;
    EXPECT_EQ(svResp(b.h, &oddr, &off), -1);
    // 64 bytes are too few for these blocks, and running out of space is told apart from a bad
    // argument.
    Buffer small(64);
    EXPECT_EQ(savBAttr(small.h, 2, &in), ASFE_NOMEM);
}

TEST(SavedBlocks, a_restore_out_of_step_fails_and_keeps_nothing)
{
    Blocks src;
    BAttrBlocks in{src.bp, src.rq, nullptr, src.env};
    Buffer b;
    ASSERT_EQ(savBAttr(b.h, 2, &in), 0);
    int32_t used = b.h->used;
    /* The record's BParms offset no longer matches the reading position. */
    int32_t wrong = 4;
    memcpy(area, &wrong, 4);
    Buffer r(used);
    BAttrBlocks out{};
    EXPECT_NE(resBAttr(r.h, 2, &out), 0);
    // After a failure the output pointers are null, so the caller has nothing to free.
    EXPECT_EQ(out.bparms, nullptr);
    EXPECT_EQ(out.req, nullptr);
    /* A huge environment count is refused before anything is allocated for it. */
    memset(area, 0, sizeof area);
    Buffer b2;
    ASSERT_EQ(savBAttr(b2.h, 2, &in), 0);
    int32_t envoff;
    // The third word of the record, at byte 8, holds the offset of the environment, whose first
    // word is the count.
    memcpy(&envoff, area + 8, 4);
    // Multiplied by a pointer size of 4 or 8, this count wraps to 0 in 32-bit arithmetic, so a
    // size check done that way would let it pass.
    int32_t huge = 0x40000000;
    memcpy(area + envoff, &huge, 4);
    Buffer r2(b2.h->used);
    EXPECT_NE(resBAttr(r2.h, 2, &out), 0);
    /* Memory running out mid-restore frees what was restored (ASan checks). */
    memset(area, 0, sizeof area);
    Buffer b3;
    ASSERT_EQ(savBAttr(b3.h, 2, &in), 0);
    // Each pass reads the same saved bytes with a later allocation failing. Once the restore
    // succeeds, nth lies beyond its last allocation, so the result is freed and the loop ends.
    for (int nth = 1; nth < 20; nth++) {
        Buffer r3(b3.h->used);
        dbb_fail_allocs(nth);
        int rc = resBAttr(r3.h, 2, &out);
        dbb_fail_allocs(0);
        if (rc == 0) {
            frBParms(1, out.bparms);
            frReq(1, out.req);
            frSqlEnv(1, out.env);
            break;
        }
        EXPECT_EQ(out.bparms, nullptr);
    }
}

} // namespace
