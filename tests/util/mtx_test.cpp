/*
 * mtx_test.cpp - memory contexts: ids, trees, blocks and the out-of-memory protocol.
 *
 * Each test runs in a process of its own (ctest), so the context table starts empty;
 * the cases on the table's creation and growth and on fresh ids rely on that. The
 * system allocator is replaced by a probe that counts calls and can fail a chosen run
 * of them; all five severity handlers are replaced by one that records what the error
 * stack prints and the message number that the text belongs to.
 */
#define QVD_SRC "tests/util/mtx_test"
#include "util/mtx.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "emi/estk.h"
#include "emi/hndl.h"

namespace {

constexpr const char *ASSERT_RE = "Assertion failed: file src/util/mtx, line [0-9]+";

/* The probe allocator: malloc/realloc/free underneath, failing calls on request. */
struct Probe {
    long calls = 0;     // alloc and resize calls seen
    long fail_from = 0; // first failing call (1-based); 0: none fails
    long failures = 0;  // failing calls from there on; -1: all of them
    long releases = 0;
} probe;

bool probe_fails()
{
    probe.calls += 1;
    if (probe.fail_from == 0 || probe.calls < probe.fail_from)
        return false;
    return probe.failures < 0 || probe.calls < probe.fail_from + probe.failures;
}
void *probe_alloc(size_t size) { return probe_fails() ? nullptr : malloc(size); }
void *probe_resize(void *block, size_t size) { return probe_fails() ? nullptr : realloc(block, size); }
void probe_release(void *block)
{
    probe.releases += 1;
    free(block);
}
constexpr MtxSysAlloc PROBE = {probe_alloc, probe_resize, probe_release};

/* The next n allocation or resize calls fail (-1: every later one). */
void fail_next(long n)
{
    probe.fail_from = probe.calls + 1;
    probe.failures = n;
}
void fail_none() { probe.fail_from = 0; }

std::string catalogue_text(int msgno)
{
    char *t = emip_db(msgno);
    std::string s = t != nullptr ? t : "";
    free(t);
    return s;
}

/* The number of the one catalogue message whose text is the given one; -1 when no
 * message or more than one has it. The entry being printed is already off the
 * stack, so the handler sees only its text. */
int msgno_of(const std::string &text)
{
    int found = -1;
    for (const EMI_DB_ROW *row = emi_db; row->msgno != 0; ++row) {
        if (catalogue_text(row->msgno) != text)
            continue;
        if (found != -1)
            return -1;
        found = row->msgno;
    }
    return found;
}

/* What the error stack printed: severity, message number (without FILELINE), text. */
struct Printed {
    int sev;
    int msgno;
    std::string text;
};
std::vector<Printed> printed;

int record_print(EMI_SEV sev, int, const char *text)
{
    printed.push_back({sev, msgno_of(text), text});
    return 0;
}

class MemoryContexts : public ::testing::Test {
  protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        unsetenv("FILELINE");
        probe = Probe{};
        printed.clear();
        Mtx_set_sysalloc(&PROBE);
        Mtx_reg_hndlr(nullptr);
        for (EMI_SEV s = EMI_FATAL; s <= EMI_MESSAGE; ++s)
            Hndl_push(s, 0, 0, record_print, nullptr, nullptr);
    }
    void TearDown() override
    {
        for (EMI_SEV s = EMI_FATAL; s <= EMI_MESSAGE; ++s)
            Hndl_pop(s);
        Mtx_reg_hndlr(nullptr);
        Mtx_set_sysalloc(nullptr);
    }

    static MTXID open() { return MTX_OPEN(); }

    /* An open context whose slot has no block array yet: free slots that kept one
     * are skipped (and handed back to the free list). */
    static MTXID open_bare()
    {
        std::vector<MTXID> skipped;
        MTXID id = open();
        while (Mtx_block_capacity(id) != 0) {
            skipped.push_back(id);
            id = open();
        }
        for (MTXID s : skipped)
            Mtx_close(s);
        return id;
    }

    /* The ids the next n opens give; the contexts are left open. */
    static std::vector<MTXID> open_n(int n)
    {
        std::vector<MTXID> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back(open());
        return ids;
    }

    static std::vector<MTXID> children(MTXID id)
    {
        std::vector<MTXID> out;
        for (MTXID c = Mtx_first_child(id); c != MTXID_BAD; c = Mtx_next_sibling(c))
            out.push_back(c);
        return out;
    }
};

using MemoryContextsDeath = MemoryContexts;

// ---------------------------------------------------------------- ids

TEST_F(MemoryContexts, open_close_open_gives_the_same_id)
{
    MTXID a = open();
    ASSERT_NE(a, MTXID_BAD);
    EXPECT_TRUE(Mtx_is_open(a));
    Mtx_close(a);
    EXPECT_FALSE(Mtx_is_open(a));
    EXPECT_EQ(open(), a);
}

TEST_F(MemoryContexts, closed_ids_are_reused_newest_first)
{
    // Indexes into four roots opened in order, closed in the order given; the reopens
    // must come back in the reverse order of the closes.
    const std::vector<std::vector<int>> close_orders = {
        {0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}, {1}, {3, 0},
    };
    for (const auto &order : close_orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        std::vector<MTXID> ids = open_n(4);
        std::vector<MTXID> expected;
        for (int i : order) {
            Mtx_close(ids[i]);
            expected.insert(expected.begin(), ids[i]);
        }
        EXPECT_EQ(Mtx_free_head(), expected.front());
        std::vector<MTXID> reopened = open_n(static_cast<int>(order.size()));
        EXPECT_EQ(reopened, expected);
        for (MTXID id : ids)
            Mtx_close(id);
    }
}

TEST_F(MemoryContexts, open_list_holds_the_newest_context_first)
{
    MTXID before = Mtx_open_head();
    MTXID a = open();
    MTXID b = open();
    EXPECT_EQ(Mtx_open_head(), b);
    Mtx_close(b);
    EXPECT_EQ(Mtx_open_head(), a);
    Mtx_close(a);
    EXPECT_EQ(Mtx_open_head(), before);
}

TEST_F(MemoryContexts, table_grows_by_half_when_every_slot_is_in_use)
{
    struct Case {
        int open;     // contexts open at the same time
        int capacity; // records the table holds then
    };
    const Case cases[] = {{0, 0}, {1, 32}, {32, 32}, {33, 48}, {48, 48}, {49, 72}, {72, 72}, {73, 108}, {108, 108}, {109, 162}};
    std::vector<MTXID> ids;
    for (const Case &c : cases) {
        while (static_cast<int>(ids.size()) < c.open)
            ids.push_back(open());
        EXPECT_EQ(Mtx_table_capacity(), c.capacity) << c.open << " open";
    }
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], static_cast<MTXID>(i)); // fresh slots in index order
    // Free slots are used before the table grows again.
    for (int i = 0; i < 50; ++i)
        Mtx_close(ids[i]);
    open_n(50);
    EXPECT_EQ(Mtx_table_capacity(), 162);
}

TEST_F(MemoryContexts, parent_is_bad_for_roots_bad_and_closed_ids)
{
    MTXID p = open();
    MTXID c = open();
    Mtx_attach(p, c);
    EXPECT_EQ(Mtx_parent(c), p);
    EXPECT_EQ(Mtx_parent(p), MTXID_BAD);
    EXPECT_EQ(Mtx_parent(MTXID_BAD), MTXID_BAD);
    Mtx_close(p);
    EXPECT_EQ(Mtx_parent(c), MTXID_BAD);
    EXPECT_EQ(Mtx_parent(-1), MTXID_BAD);
}

// ---------------------------------------------------------------- trees

TEST_F(MemoryContexts, attach_puts_the_child_first_and_moves_it_from_a_former_parent)
{
    MTXID p = open(), q = open(), a = open(), b = open(), c = open();
    Mtx_attach(p, a);
    Mtx_attach(p, b);
    Mtx_attach(q, c);
    EXPECT_EQ(children(p), (std::vector<MTXID>{b, a}));

    EXPECT_EQ(Mtx_attach(q, a), 1);
    EXPECT_EQ(children(p), (std::vector<MTXID>{b}));
    EXPECT_EQ(children(q), (std::vector<MTXID>{a, c}));
    EXPECT_EQ(Mtx_parent(a), q);

    // Attaching again under the same parent brings the child to the front.
    Mtx_attach(q, c);
    EXPECT_EQ(children(q), (std::vector<MTXID>{c, a}));
    Mtx_close(p);
    Mtx_close(q);
}

TEST_F(MemoryContexts, attach_to_itself_changes_nothing)
{
    MTXID p = open(), a = open();
    Mtx_attach(p, a);
    EXPECT_EQ(Mtx_attach(a, a), 1);
    EXPECT_EQ(Mtx_parent(a), p);
    EXPECT_EQ(Mtx_first_child(a), MTXID_BAD);
    EXPECT_EQ(children(p), (std::vector<MTXID>{a}));
    Mtx_close(p);
}

/*
 * The same tree under a close and a clear of P:
 *     R - P - C1 (older) - H
 *           \ C2 (newer) - G
 * The close list from P is P, C2, G, C1, H; the free list then hands the slots back
 * in the reverse order. Each of P, C1 and G owns one block, so both operations
 * release three blocks (block arrays of four entries stay with their slots).
 */
TEST_F(MemoryContexts, close_and_clear_free_the_same_blocks_and_differ_in_what_stays)
{
    struct Case {
        const char *name;
        bool close;
    };
    for (const Case c : {Case{"close", true}, Case{"clear", false}}) {
        SCOPED_TRACE(c.name);
        MTXID r = open(), p = open(), c1 = open(), h = open(), c2 = open(), g = open();
        Mtx_attach(r, p);
        Mtx_attach(p, c1);
        Mtx_attach(c1, h);
        Mtx_attach(p, c2);
        Mtx_attach(c2, g);
        for (MTXID owner : {p, c1, g})
            ASSERT_NE(Mtx_alloc(owner, 16), nullptr);
        long released = probe.releases;

        EXPECT_EQ(c.close ? Mtx_close(p) : Mtx_clear(p), 1);

        EXPECT_EQ(probe.releases - released, 3);
        for (MTXID gone : {c1, h, c2, g})
            EXPECT_FALSE(Mtx_is_open(gone));
        EXPECT_TRUE(Mtx_is_open(r));
        if (c.close) {
            EXPECT_FALSE(Mtx_is_open(p));
            EXPECT_EQ(Mtx_first_child(r), MTXID_BAD);
            EXPECT_EQ(Mtx_open_head(), r);
            EXPECT_EQ(open_n(5), (std::vector<MTXID>{h, c1, g, c2, p}));
        } else {
            EXPECT_TRUE(Mtx_is_open(p));
            EXPECT_EQ(Mtx_parent(p), r);
            EXPECT_EQ(children(r), (std::vector<MTXID>{p}));
            EXPECT_EQ(Mtx_first_child(p), MTXID_BAD);
            EXPECT_EQ(Mtx_block_count(p), 0);
            EXPECT_EQ(Mtx_block_capacity(p), 4);
            EXPECT_EQ(Mtx_open_head(), p); // the slots opened after it are gone
            EXPECT_EQ(open_n(4), (std::vector<MTXID>{h, c1, g, c2}));
            EXPECT_NE(Mtx_alloc(p, 8), nullptr); // still usable
        }
        Mtx_close(r);
        for (MTXID id = 0; id < Mtx_table_capacity(); ++id)
            if (Mtx_is_open(id))
                Mtx_close(id);
    }
}

TEST_F(MemoryContexts, closing_a_subtree_leaves_its_siblings)
{
    MTXID p = open(), a = open(), b = open(), g = open();
    Mtx_attach(p, a);
    Mtx_attach(p, b);
    Mtx_attach(b, g);
    Mtx_close(b);
    EXPECT_EQ(children(p), (std::vector<MTXID>{a}));
    EXPECT_FALSE(Mtx_is_open(g));
    EXPECT_EQ(Mtx_free_head(), g);
    Mtx_close(p);
}

TEST_F(MemoryContexts, close_list_grows_past_its_first_128_ids)
{
    // A chain 300 deep and a fan of 300 children: both walks must reach every id.
    for (bool chain : {true, false}) {
        SCOPED_TRACE(chain ? "chain" : "fan");
        MTXID root = open();
        MTXID below = root;
        std::vector<MTXID> all;
        for (int i = 0; i < 300; ++i) {
            MTXID c = open();
            Mtx_attach(below, c);
            ASSERT_NE(Mtx_alloc(c, 4), nullptr);
            all.push_back(c);
            if (chain)
                below = c;
        }
        long released = probe.releases;
        Mtx_close(root);
        EXPECT_EQ(probe.releases - released, 300);
        for (MTXID c : all)
            EXPECT_FALSE(Mtx_is_open(c));
        // Pre-order: the chain's deepest id, the fan's oldest child, closes last.
        EXPECT_EQ(Mtx_free_head(), chain ? all.back() : all.front());
    }
}

// ---------------------------------------------------------------- blocks

TEST_F(MemoryContexts, block_array_grows_4_6_9_13_19_28_42)
{
    struct Case {
        int blocks;
        int capacity;
    };
    const Case cases[] = {{0, 0}, {1, 4}, {4, 4}, {5, 6}, {6, 6}, {7, 9}, {10, 13}, {14, 19}, {20, 28}, {29, 42}, {42, 42}, {43, 63}};
    MTXID id = open_bare();
    int n = 0;
    for (const Case &c : cases) {
        for (; n < c.blocks; ++n)
            ASSERT_NE(Mtx_alloc(id, 8), nullptr);
        EXPECT_EQ(Mtx_block_count(id), c.blocks);
        EXPECT_EQ(Mtx_block_capacity(id), c.capacity) << c.blocks << " blocks";
    }
    Mtx_close(id);
}

TEST_F(MemoryContexts, a_reused_slot_keeps_block_arrays_of_up_to_41_entries)
{
    struct Case {
        int blocks;          // blocks the first user allocates
        int capacity_kept;   // block capacity the next user of the slot finds
    };
    const Case cases[] = {{0, 0}, {1, 4}, {19, 19}, {20, 28}, {28, 28}, {29, 0}, {60, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocks);
        MTXID id = open();
        for (int i = 0; i < c.blocks; ++i)
            ASSERT_NE(Mtx_alloc(id, 8), nullptr);
        Mtx_close(id);
        ASSERT_EQ(open(), id);
        EXPECT_EQ(Mtx_block_capacity(id), c.capacity_kept);
        EXPECT_EQ(Mtx_block_count(id), 0);
        Mtx_close(id);
    }
}

TEST_F(MemoryContexts, alloc_of_zero_bytes_gives_a_distinct_block)
{
    MTXID id = open();
    void *a = Mtx_alloc(id, 0);
    void *b = Mtx_alloc(id, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    *static_cast<char *>(a) = 'x'; // one byte is there
    EXPECT_EQ(Mtx_block_count(id), 2);
    Mtx_close(id);
}

TEST_F(MemoryContexts, free_moves_the_last_entry_into_the_freed_one)
{
    MTXID id = open();
    void *a = Mtx_alloc(id, 8), *b = Mtx_alloc(id, 8), *c = Mtx_alloc(id, 8);
    EXPECT_EQ(Mtx_free(id, a), 1);
    EXPECT_EQ(Mtx_block_count(id), 2);
    EXPECT_EQ(Mtx_block_at(id, 0), c);
    EXPECT_EQ(Mtx_block_at(id, 1), b);
    Mtx_free(id, b);
    EXPECT_EQ(Mtx_block_count(id), 1);
    EXPECT_EQ(Mtx_block_at(id, 0), c);
    Mtx_close(id);
}

TEST_F(MemoryContexts, realloc_keeps_the_bytes_and_the_entry)
{
    MTXID id = open();
    void *a = Mtx_alloc(id, 8);
    Mtx_alloc(id, 8);
    memcpy(a, "abcdefg", 8);
    char *r = static_cast<char *>(Mtx_realloc(id, a, 4096));
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "abcdefg");
    EXPECT_EQ(Mtx_block_at(id, 0), r);
    EXPECT_EQ(Mtx_block_count(id), 2);
    void *z = Mtx_realloc(id, r, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(Mtx_block_at(id, 0), z);
    Mtx_close(id);
}

/* A context of thousands of blocks (past the point where block lookups stop searching
 * the array) against a model of its block array: free, realloc and move keep every entry
 * where the small-context rules put it, in freeing order from the oldest, the newest and
 * at random, across a clear and a second context. */
TEST_F(MemoryContexts, large_contexts_keep_the_block_array_rules)
{
    MTXID id = open(), other = open();
    std::vector<void *> model, other_model;
    auto drop = [](std::vector<void *> &m, void *block) {
        size_t i = 0;
        while (m[i] != block)
            ++i;
        m[i] = m.back();
        m.pop_back();
    };
    auto same = [](MTXID ctx, const std::vector<void *> &m) {
        ASSERT_EQ(Mtx_block_count(ctx), static_cast<int>(m.size()));
        for (size_t i = 0; i < m.size(); ++i)
            ASSERT_EQ(Mtx_block_at(ctx, static_cast<int>(i)), m[i]) << "entry " << i;
    };
    unsigned seed = 12345;
    auto next = [&seed](size_t n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<size_t>((seed >> 8) % n);
    };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3000; ++i)
            model.push_back(Mtx_alloc(id, 8));
        same(id, model);
        for (int i = 0; i < 500; ++i) { // the oldest first: the worst case of a search from the newest
            void *b = Mtx_block_at(id, 0);
            ASSERT_EQ(Mtx_free(id, b), 1);
            drop(model, b);
        }
        same(id, model);
        for (int i = 0; i < 500; ++i) {
            size_t e = next(model.size());
            void *r = Mtx_realloc(id, model[e], 8 + next(200));
            ASSERT_NE(r, nullptr);
            model[e] = r;
        }
        same(id, model);
        for (int i = 0; i < 700; ++i) {
            void *b = model[next(model.size())];
            ASSERT_EQ(Mtx_move(other, id, b), 1);
            drop(model, b);
            other_model.push_back(b);
        }
        same(id, model);
        same(other, other_model);
        for (int i = 0; i < 300; ++i) { // moving within a context leaves its array as it is
            void *b = model[next(model.size())];
            ASSERT_EQ(Mtx_move(id, id, b), 1);
        }
        same(id, model);
        while (model.size() > 10) {
            void *b = next(2) == 0 ? model.back() : model[next(model.size())];
            ASSERT_EQ(Mtx_free(id, b), 1);
            drop(model, b);
        }
        same(id, model);
        Mtx_clear(id);
        model.clear();
    }
    long released = probe.releases;
    Mtx_close(other);
    EXPECT_EQ(probe.releases - released, static_cast<long>(other_model.size()) + 1); // and the array
    Mtx_close(id);
}

TEST_F(MemoryContexts, copy_gives_a_new_block_with_the_bytes)
{
    MTXID id = open();
    const char text[] = "hello";
    char *p = static_cast<char *>(Mtx_copy(id, text, sizeof text));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, text);
    EXPECT_STREQ(p, "hello");
    EXPECT_EQ(Mtx_block_at(id, 0), p);
    Mtx_close(id);
}

TEST_F(MemoryContexts, move_hands_a_block_to_another_context_at_the_same_address)
{
    MTXID a = open(), b = open();
    void *x = Mtx_alloc(a, 8), *y = Mtx_alloc(a, 8);
    EXPECT_EQ(Mtx_move(b, a, x), 1);
    EXPECT_EQ(Mtx_block_count(a), 1);
    EXPECT_EQ(Mtx_block_at(a, 0), y);
    EXPECT_EQ(Mtx_block_at(b, 0), x);
    long released = probe.releases;
    Mtx_close(a);
    EXPECT_EQ(probe.releases - released, 1);
    memset(x, 0, 8); // still alive: it went with b
    // Moving within one context changes nothing.
    EXPECT_EQ(Mtx_move(b, b, x), 1);
    EXPECT_EQ(Mtx_block_count(b), 1);
    EXPECT_EQ(Mtx_block_at(b, 0), x);
    Mtx_close(b);
}

// ---------------------------------------------------------------- out of memory

int retry_answer_index = 0;
std::vector<int> retry_script; // answers in order; -1: remove the handler, answer 1
std::vector<int> retry_seen;   // Mtx_first_try at each call

int scripted_handler()
{
    retry_seen.push_back(Mtx_first_try());
    int answer = retry_script.at(retry_answer_index++);
    if (answer == -1) {
        Mtx_reg_hndlr(nullptr);
        return 1;
    }
    return answer;
}

int give_up_handler() { return 0; }

TEST_F(MemoryContexts, failed_block_allocation_follows_the_retry_protocol)
{
    struct Case {
        const char *name;
        long failures;            // consecutive failing calls; -1: all
        bool handler;             // a handler is registered
        std::vector<int> answers; // its answers
        bool block;               // a block comes back
        std::vector<int> seen;    // Mtx_first_try at each handler call
        bool reported;            // "Out of memory" and message 101
    };
    const Case cases[] = {
        {"retry once", 1, true, {1}, true, {1}, false},
        {"retry three times", 3, true, {1, 1, 1}, true, {1, 0, 0}, false},
        {"give up at once", -1, true, {0}, false, {1}, false},
        {"give up after a retry", -1, true, {1, 0}, false, {1, 0}, false},
        {"no handler", 1, false, {}, false, {}, true},
        {"handler removes itself", -1, true, {-1}, false, {1}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MTXID id = open();
        ASSERT_NE(Mtx_alloc(id, 8), nullptr); // the block array exists: one call per try
        retry_script = c.answers;
        retry_seen.clear();
        retry_answer_index = 0;
        printed.clear();
        EXPECT_EQ(Mtx_reg_hndlr(c.handler ? scripted_handler : nullptr), c.handler ? scripted_handler : nullptr);

        fail_next(c.failures);
        ::testing::internal::CaptureStderr();
        void *p = Mtx_alloc(id, 32);
        std::string err = ::testing::internal::GetCapturedStderr();
        fail_none();

        EXPECT_EQ(p != nullptr, c.block);
        EXPECT_EQ(Mtx_block_count(id), c.block ? 2 : 1);
        EXPECT_EQ(retry_seen, c.seen);
        if (c.reported) {
            EXPECT_EQ(err, "Out of memory\n");
            ASSERT_EQ(printed.size(), 1u);
            EXPECT_EQ(printed[0].msgno, 101);
            EXPECT_EQ(printed[0].sev, EMI_SERIOUS);
        } else {
            EXPECT_EQ(err, "");
            EXPECT_TRUE(printed.empty());
        }
        EXPECT_TRUE(estk_empty(0));
        Mtx_reg_hndlr(nullptr);
        Mtx_close(id);
    }
}

TEST_F(MemoryContexts, out_of_memory_report_names_this_module_as_its_source)
{
    setenv("FILELINE", "1", 1);
    MTXID id = open();
    fail_next(1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Mtx_alloc(id, 8), nullptr);
    ::testing::internal::GetCapturedStderr();
    fail_none();
    ASSERT_EQ(printed.size(), 1u);
    const std::string &t = printed[0].text;
    EXPECT_EQ(t.rfind("src/util/mtx(", 0), 0u) << t;
    EXPECT_NE(t.find("): " + catalogue_text(101)), std::string::npos) << t;
    unsetenv("FILELINE");
    Mtx_close(id);
}

TEST_F(MemoryContexts, open_answers_bad_when_the_table_cannot_be_made_or_grown)
{
    Mtx_reg_hndlr(give_up_handler);
    fail_next(1);
    EXPECT_EQ(open(), MTXID_BAD);
    EXPECT_EQ(Mtx_table_capacity(), 0);
    fail_none();

    std::vector<MTXID> ids = open_n(32);
    fail_next(1);
    EXPECT_EQ(open(), MTXID_BAD);
    fail_none();
    EXPECT_EQ(Mtx_table_capacity(), 32);
    for (MTXID id : ids)
        EXPECT_TRUE(Mtx_is_open(id));
    EXPECT_EQ(open(), 32);
    EXPECT_EQ(Mtx_table_capacity(), 48);
    EXPECT_TRUE(printed.empty());
}

TEST_F(MemoryContexts, block_array_that_cannot_be_made_or_grown_fails_the_allocation)
{
    Mtx_reg_hndlr(give_up_handler);
    MTXID id = open_bare();
    fail_next(1); // the first array of 4 entries: silent, the handler gave up
    EXPECT_EQ(Mtx_alloc(id, 8), nullptr);
    EXPECT_EQ(Mtx_block_capacity(id), 0);
    EXPECT_TRUE(printed.empty());
    fail_none();

    for (int i = 0; i < 4; ++i)
        ASSERT_NE(Mtx_alloc(id, 8), nullptr);
    fail_next(1); // growing it to 6: reported as 101
    EXPECT_EQ(Mtx_alloc(id, 8), nullptr);
    fail_none();
    EXPECT_EQ(Mtx_block_capacity(id), 4);
    EXPECT_EQ(Mtx_block_count(id), 4);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].msgno, 101);
    EXPECT_EQ(printed[0].sev, EMI_SERIOUS);
    Mtx_close(id);
}

TEST_F(MemoryContexts, move_into_a_context_that_cannot_grow_answers_0_and_leaves_the_block)
{
    Mtx_reg_hndlr(give_up_handler);
    MTXID src = open(), dst = open();
    void *x = Mtx_alloc(src, 8);
    for (int i = 0; i < 4; ++i)
        Mtx_alloc(dst, 8);
    fail_next(1);
    EXPECT_EQ(Mtx_move(dst, src, x), 0);
    fail_none();
    EXPECT_EQ(Mtx_block_count(src), 1);
    EXPECT_EQ(Mtx_block_at(src, 0), x);
    EXPECT_EQ(Mtx_block_count(dst), 4);
    EXPECT_EQ(Mtx_move(dst, src, x), 1);
    EXPECT_EQ(Mtx_block_count(src), 0);
    Mtx_close(src);
    Mtx_close(dst);
}

TEST_F(MemoryContexts, failed_realloc_leaves_the_old_block_owned_and_intact)
{
    Mtx_reg_hndlr(give_up_handler);
    MTXID id = open();
    char *a = static_cast<char *>(Mtx_copy(id, "kept", 5));
    fail_next(1);
    EXPECT_EQ(Mtx_realloc(id, a, 1 << 20), nullptr);
    fail_none();
    EXPECT_EQ(Mtx_block_count(id), 1);
    EXPECT_EQ(Mtx_block_at(id, 0), a);
    EXPECT_STREQ(a, "kept");
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].msgno, 101);
    long released = probe.releases;
    Mtx_close(id); // frees it exactly once
    EXPECT_EQ(probe.releases - released, 1);
}

// ---------------------------------------------------------------- assertions

TEST_F(MemoryContextsDeath, blocks_the_context_does_not_own_are_refused)
{
    struct Case {
        const char *name;
        std::function<void(MTXID own, MTXID other, void *foreign)> call;
    };
    const Case cases[] = {
        {"free", [](MTXID own, MTXID, void *f) { Mtx_free(own, f); }},
        {"realloc", [](MTXID own, MTXID, void *f) { Mtx_realloc(own, f, 16); }},
        {"move from", [](MTXID own, MTXID other, void *f) { Mtx_move(other, own, f); }},
        {"free of null", [](MTXID own, MTXID, void *) { Mtx_free(own, nullptr); }},
        {"free from a large context",
         [](MTXID own, MTXID, void *f) {
             for (int i = 0; i < 200; ++i)
                 Mtx_alloc(own, 8);
             Mtx_free(own, f);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                MTXID own = MTX_OPEN();
                MTXID other = MTX_OPEN();
                Mtx_alloc(own, 8);
                void *foreign = Mtx_alloc(other, 8); // owned by the other context
                c.call(own, other, foreign);
            },
            ASSERT_RE);
    }
}

TEST_F(MemoryContextsDeath, copy_of_zero_bytes_aborts)
{
    EXPECT_DEATH(
        {
            MTXID id = MTX_OPEN();
            Mtx_copy(id, "x", 0);
        },
        ASSERT_RE);
}

TEST_F(MemoryContextsDeath, attaching_a_context_below_its_own_descendant_aborts)
{
    EXPECT_DEATH(
        {
            MTXID p = MTX_OPEN();
            MTXID c = MTX_OPEN();
            MTXID g = MTX_OPEN();
            Mtx_attach(p, c);
            Mtx_attach(c, g);
            Mtx_attach(g, p);
        },
        ASSERT_RE);
}

TEST_F(MemoryContextsDeath, detaching_a_child_its_parent_does_not_list_aborts)
{
    // After the clear, c's slot is free but still names p as its parent; p lists no
    // children. (Debug builds stop earlier, at the closed id.)
    EXPECT_DEATH(
        {
            MTXID x = MTX_OPEN();
            MTXID p = MTX_OPEN();
            MTXID c = MTX_OPEN();
            Mtx_attach(p, c);
            Mtx_clear(p);
            Mtx_attach(x, c);
        },
        ASSERT_RE);
}

TEST_F(MemoryContextsDeath, closed_ids_are_refused_in_debug_builds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the open-id check is compiled into debug builds only";
#else
    struct Case {
        const char *name;
        std::function<void(MTXID closed, MTXID open)> call;
    };
    const Case cases[] = {
        {"alloc", [](MTXID c, MTXID) { Mtx_alloc(c, 8); }},
        {"close", [](MTXID c, MTXID) { Mtx_close(c); }},
        {"clear", [](MTXID c, MTXID) { Mtx_clear(c); }},
        {"attach as child", [](MTXID c, MTXID o) { Mtx_attach(o, c); }},
        {"attach as parent", [](MTXID c, MTXID o) { Mtx_attach(c, o); }},
        {"move into", [](MTXID c, MTXID o) { Mtx_move(c, o, Mtx_alloc(o, 8)); }},
        {"never opened", [](MTXID, MTXID) { Mtx_alloc(1000, 8); }},
        {"bad", [](MTXID, MTXID) { Mtx_alloc(MTXID_BAD, 8); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                MTXID o = MTX_OPEN();
                MTXID closed = MTX_OPEN();
                Mtx_close(closed);
                c.call(closed, o);
            },
            ASSERT_RE);
    }
#endif
}

} // namespace
