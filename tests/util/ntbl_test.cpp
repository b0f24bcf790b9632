// Checks the name table in util/ntbl through its calls: ids and slots, growth, deletion, clearing,
// traversal, running out of memory and misuse. The fixture opens a parent context before each test
// and closes it afterwards, so a table created under it goes away even when the test does not free
// it. The out-of-memory tests install an allocator steered by two globals, which the fixture
// resets together with the allocator, so no failure carries over into the next test.
#define QVD_SRC "tests/util/ntbl_test"
#include "util/ntbl.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "util/mtx.h"

namespace {

/* A system allocator that fails the call numbered `countdown` from now (0 = the next
 * alloc or resize); `only_resize` restricts the failure to resizes. */
long g_countdown = -1;
bool g_only_resize = false;

bool test_should_fail(bool is_resize)
{
    // A negative countdown means disarmed. With g_only_resize set, plain allocations leave here
    // before the decrement and so do not use up the count.
    if (g_countdown < 0 || (g_only_resize && !is_resize))
        return false;
    // Compares the old value, then decrements: starting from 2, two calls pass (2, 1), the third
    // fails (0) and -1 remains, so one arming gives exactly one failure.
    return g_countdown-- == 0;
}

void *test_alloc(size_t size) { return test_should_fail(false) ? nullptr : malloc(size); }
// A refused resize never reaches realloc, so the old block stays valid, just as after a real
// realloc failure.
void *test_resize(void *block, size_t size) { return test_should_fail(true) ? nullptr : realloc(block, size); }
void test_release(void *block) { free(block); }

const MtxSysAlloc failing_sysalloc = {test_alloc, test_resize, test_release};

// Packs a number into a value pointer that is only compared, never dereferenced. Number 0 gives a
// null pointer, which Ntbl_fetch also answers for an absent name, so check such an entry with
// Ntbl_ifetch.
void *as_value(intptr_t n) { return reinterpret_cast<void *>(n); }

std::string name_of(int i) { return "name" + std::to_string(i); }

/* Ids in slot order, read through a traversal. */
std::vector<int32_t> ids_by_slot(Ntbl *t)
{
    std::vector<int32_t> ids;
    NtblTrav *tr = Ntbl_traverse(t);
    // The ASSERT_ macros need a function returning void, hence EXPECT_ here.
    EXPECT_NE(tr, nullptr);
    // Ids start at 1, so 0 can mark the end. The loop must run up to that 0, because the call
    // answering it is the one that frees the traversal record.
    for (int32_t id; (id = Ntbl_next(tr, nullptr, nullptr)) != 0;)
        ids.push_back(id);
    return ids;
}

class NtblTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        parent_ = MTX_OPEN();
        ASSERT_NE(parent_, MTXID_BAD);
    }
    void TearDown() override
    {
        Mtx_set_sysalloc(nullptr);
        g_countdown = -1;
        g_only_resize = false;
        Mtx_close(parent_);
    }

    Ntbl *make_table()
    {
        Ntbl *t = Ntbl_create(parent_);
        EXPECT_NE(t, nullptr);
        return t;
    }

    MTXID parent_ = MTXID_BAD;
};

TEST_F(NtblTest, new_table_has_room_for_10_and_hangs_under_the_parent)
{
    Ntbl *t = make_table();
    EXPECT_EQ(Ntbl_capacity(t), 10);
    EXPECT_EQ(Ntbl_count(t), 0);
    EXPECT_EQ(Mtx_first_child(parent_), Ntbl_own_mtx(t));
    EXPECT_EQ(Mtx_first_child(Ntbl_own_mtx(t)), Ntbl_names_mtx(t));

    // Read before the parent closes, since t is gone with its context afterwards.
    MTXID own = Ntbl_own_mtx(t);
    Mtx_close(parent_);
    EXPECT_EQ(Mtx_is_open(own), 0);
    // TearDown closes parent_, so it needs an open context again.
    parent_ = MTX_OPEN();
}

TEST_F(NtblTest, table_without_parent_is_a_root_freed_by_ntbl_free)
{
    Ntbl *t = Ntbl_create(MTXID_BAD);
    ASSERT_NE(t, nullptr);
    MTXID own = Ntbl_own_mtx(t);
    EXPECT_EQ(Mtx_parent(own), MTXID_BAD);
    EXPECT_EQ(Ntbl_insert(t, "a", nullptr), 1);
    EXPECT_EQ(Ntbl_free(t), 1);
    EXPECT_EQ(Mtx_is_open(own), 0);
}

TEST_F(NtblTest, ids_count_from_1_and_reinserting_keeps_the_id)
{
    Ntbl *t = make_table();
    std::string buffer = "alpha";
    EXPECT_EQ(Ntbl_insert(t, buffer.c_str(), as_value(10)), 1);
    // Five characters replace five in the same storage, so a table that had merely kept the
    // pointer would now hold "beta!" under id 1.
    buffer = "beta!"; /* the table keeps its own copy of the name */
    EXPECT_EQ(Ntbl_insert(t, "beta", as_value(20)), 2);
    EXPECT_EQ(Ntbl_insert(t, "gamma", as_value(30)), 3);
    EXPECT_EQ(Ntbl_insert(t, "Alpha", as_value(40)), 4); /* names are case-sensitive */

    // Reinserting replaces value 10 with 11; the count and the number of name copies both stay at
    // 4.
    EXPECT_EQ(Ntbl_insert(t, "alpha", as_value(11)), 1);
    EXPECT_EQ(Ntbl_count(t), 4);
    EXPECT_EQ(Mtx_block_count(Ntbl_names_mtx(t)), 4);

    EXPECT_EQ(Ntbl_fetch(t, "alpha"), as_value(11));
    EXPECT_EQ(Ntbl_fetch(t, "beta"), as_value(20));
    EXPECT_EQ(Ntbl_fetch(t, "beta!"), nullptr);
    EXPECT_EQ(Ntbl_fetch(t, "delta"), nullptr);
    // The search answers a slot counted from 0, so id 3 sits in slot 2. An absent name gives the
    // entry count, here 4.
    EXPECT_EQ(ntbl_search(t, "gamma"), 2);
    EXPECT_EQ(ntbl_search(t, "delta"), 4);

    const char *name = nullptr;
    void *value = nullptr;
    EXPECT_EQ(Ntbl_ifetch(t, 3, &name, &value), 1);
    EXPECT_STREQ(name, "gamma");
    EXPECT_EQ(value, as_value(30));
    EXPECT_EQ(Ntbl_ifetch(t, 2, nullptr, nullptr), 1);
}

TEST_F(NtblTest, ifetch_answers_0_for_ids_no_entry_has)
{
    Ntbl *t = make_table();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Ntbl_insert(t, name_of(i).c_str(), nullptr), i + 1);
    const char *name = "untouched";
    // With ids 1 to 3 in use, 4 is the first one past the end. The extremes catch id arithmetic
    // that would overflow.
    for (int32_t id : {0, -1, 4, 100, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(Ntbl_ifetch(t, id, &name, nullptr), 0) << id;
        EXPECT_STREQ(name, "untouched") << id;
    }
}

TEST_F(NtblTest, entry_array_grows_by_half_its_capacity)
{
    // Half is rounded down: 10 + 5 = 15, 15 + 7 = 22, 22 + 11 = 33. The cases with 10 and 15 names
    // show that a table exactly full has not grown yet.
    struct Case {
        int names;
        int32_t capacity;
    } const cases[] = {{10, 10}, {11, 15}, {15, 15}, {16, 22}, {23, 33}};
    for (const Case &c : cases) {
        Ntbl *t = make_table();
        for (int i = 0; i < c.names; i++)
            ASSERT_EQ(Ntbl_insert(t, name_of(i).c_str(), as_value(i)), i + 1);
        EXPECT_EQ(Ntbl_capacity(t), c.capacity) << c.names << " names";
        EXPECT_EQ(Ntbl_count(t), c.names);
        for (int i = 0; i < c.names; i++) {
            const char *name = nullptr;
            void *value = nullptr;
            // Must be fatal: after a miss, name would still be null and could not be compared with
            // a std::string.
            ASSERT_EQ(Ntbl_ifetch(t, i + 1, &name, &value), 1);
            EXPECT_EQ(name, name_of(i));
            EXPECT_EQ(value, as_value(i));
        }
        Ntbl_free(t);
    }
}

TEST_F(NtblTest, delete_moves_the_last_entry_into_the_hole)
{
    struct Case {
        const char *victim;
        std::vector<int32_t> ids_after; /* by slot */
    } const cases[] = {
        {"a", {3, 2}}, /* id 3 moves into slot 0 */
        {"b", {1, 3}},
        {"c", {1, 2}}, /* the last slot just goes */
    };
    for (const Case &c : cases) {
        Ntbl *t = make_table();
        Ntbl_insert(t, "a", as_value(1));
        Ntbl_insert(t, "b", as_value(2));
        Ntbl_insert(t, "c", as_value(3));

        EXPECT_EQ(Ntbl_delete(t, c.victim), 1) << c.victim;
        EXPECT_EQ(Ntbl_delete(t, c.victim), 0) << c.victim;
        EXPECT_EQ(Ntbl_count(t), 2);
        EXPECT_EQ(Mtx_block_count(Ntbl_names_mtx(t)), 2) << "name copy freed";
        EXPECT_EQ(ids_by_slot(t), c.ids_after) << c.victim;
        EXPECT_EQ(Ntbl_fetch(t, c.victim), nullptr);

        /* the survivors are still found by name and by id */
        for (int32_t id : c.ids_after) {
            const char *name = nullptr;
            void *value = nullptr;
            ASSERT_EQ(Ntbl_ifetch(t, id, &name, &value), 1) << c.victim << " id " << id;
            // Each value was set equal to its entry's id, so the id doubles as the expected value.
            EXPECT_EQ(value, as_value(id));
            EXPECT_EQ(Ntbl_fetch(t, name), as_value(id));
        }
        // Maps "a", "b", "c" to 1, 2, 3, the ids from the inserts above.
        int32_t gone = c.victim[0] - 'a' + 1;
        EXPECT_EQ(Ntbl_ifetch(t, gone, nullptr, nullptr), 0) << c.victim;

        /* a name inserted again gets a new id */
        EXPECT_EQ(Ntbl_insert(t, c.victim, nullptr), 4) << c.victim;
        Ntbl_free(t);
    }
}

TEST_F(NtblTest, ids_continue_after_clear)
{
    Ntbl *t = make_table();
    for (int i = 0; i < 12; i++)
        Ntbl_insert(t, name_of(i).c_str(), nullptr);

    EXPECT_EQ(Ntbl_clear(t), 1);
    EXPECT_EQ(Ntbl_count(t), 0);
    // Twelve names grew the array from 10 to 15, and clearing keeps that room.
    EXPECT_EQ(Ntbl_capacity(t), 15);
    EXPECT_EQ(Ntbl_fetch(t, name_of(0).c_str()), nullptr);
    EXPECT_EQ(Ntbl_ifetch(t, 1, nullptr, nullptr), 0);
    EXPECT_EQ(Mtx_block_count(Ntbl_names_mtx(t)), 0);
    EXPECT_EQ(Mtx_first_child(Ntbl_own_mtx(t)), Ntbl_names_mtx(t));
    EXPECT_TRUE(ids_by_slot(t).empty());

    // Twelve ids were handed out before the clear, so the next is 13 and an old id cannot match a
    // new entry.
    EXPECT_EQ(Ntbl_insert(t, name_of(0).c_str(), as_value(5)), 13);
    EXPECT_EQ(Ntbl_insert(t, "other", nullptr), 14);
    EXPECT_EQ(Ntbl_fetch(t, name_of(0).c_str()), as_value(5));
}

TEST_F(NtblTest, traversal_answers_ids_in_slot_order_then_0_and_frees_its_record)
{
    Ntbl *t = make_table();
    MTXID own = Ntbl_own_mtx(t);
    int32_t blocks = Mtx_block_count(own);

    NtblTrav *tr = Ntbl_traverse(t);
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(Mtx_block_count(own), blocks + 1);
    EXPECT_EQ(Ntbl_next(tr, nullptr, nullptr), 0);
    EXPECT_EQ(Mtx_block_count(own), blocks);

    Ntbl_insert(t, "x", as_value(1));
    Ntbl_insert(t, "y", as_value(2));
    tr = Ntbl_traverse(t);
    const char *name = nullptr;
    void *value = nullptr;
    EXPECT_EQ(Ntbl_next(tr, &name, &value), 1);
    EXPECT_STREQ(name, "x");
    EXPECT_EQ(value, as_value(1));
    EXPECT_EQ(Ntbl_next(tr, &name, &value), 2);
    EXPECT_STREQ(name, "y");
    EXPECT_EQ(Ntbl_next(tr, &name, &value), 0);
    // The two inserts add no block here: name copies live in the names context and two entries fit
    // the initial array.
    EXPECT_EQ(Mtx_block_count(own), blocks);
}

TEST_F(NtblTest, insert_out_of_memory_destroys_the_table)
{
    struct Case {
        const char *what;
        int names_before; /* 10: the entry array must grow; 3: only the name copy is made */
        bool only_resize;
    } const cases[] = {{"array growth", 10, true}, {"name copy", 3, false}};
    for (const Case &c : cases) {
        Ntbl *t = make_table();
        for (int i = 0; i < c.names_before; i++)
            ASSERT_EQ(Ntbl_insert(t, name_of(i).c_str(), nullptr), i + 1);
        // A failed insert destroys the table, so t must not be used afterwards, not even for
        // Ntbl_free; these ids are what remains to check.
        MTXID own = Ntbl_own_mtx(t);
        MTXID names = Ntbl_names_mtx(t);

        // Installed only once the table is filled, so that the first matching call inside the next
        // insert is the one that fails.
        Mtx_set_sysalloc(&failing_sysalloc);
        g_only_resize = c.only_resize;
        g_countdown = 0;
        EXPECT_EQ(Ntbl_insert(t, "new name", nullptr), 0) << c.what;
        g_countdown = -1;
        Mtx_set_sysalloc(nullptr);

        EXPECT_EQ(Mtx_is_open(own), 0) << c.what;
        EXPECT_EQ(Mtx_is_open(names), 0) << c.what;
        EXPECT_EQ(Mtx_first_child(parent_), MTXID_BAD) << c.what;
    }
}

TEST_F(NtblTest, create_out_of_memory_answers_null_and_leaves_no_context_behind)
{
    Mtx_set_sysalloc(&failing_sysalloc);
    int failures = 0;
    // Each round lets one more allocation through before failing, until creation succeeds; 50 is
    // just an upper bound.
    for (long n = 0; n < 50; n++) {
        g_countdown = n;
        Ntbl *t = Ntbl_create(parent_);
        // On success the countdown may still be pending, so disarm it before anything else
        // allocates.
        g_countdown = -1;
        if (t != nullptr) {
            Ntbl_free(t);
            break;
        }
        failures++;
        EXPECT_EQ(Mtx_first_child(parent_), MTXID_BAD) << "allocation " << n;
    }
    // Without at least one failure the loop would have proved nothing.
    EXPECT_GT(failures, 0);
}

// GoogleTest runs suites whose names end in DeathTest before the others.
class NtblDeathTest : public NtblTest {};

TEST_F(NtblDeathTest, foreign_tables_and_traversals_stop_the_process)
{
    // This style runs the test binary anew for each death check instead of only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Ntbl fake{};
    NtblTrav fake_trav{};
    Ntbl *t = make_table();
    // The pattern stops before the line number, so edits to the table's source do not break it.
    // The death happens in a child process, leaving t usable for the later checks.
    EXPECT_DEATH(Ntbl_fetch(&fake, "a"), "Assertion failed: file src/util/ntbl, line");
    EXPECT_DEATH(Ntbl_insert(nullptr, "a", nullptr), "Illegal nil pointer: file src/util/ntbl, line");
    EXPECT_DEATH(Ntbl_insert(t, nullptr, nullptr), "Illegal nil pointer: file src/util/ntbl, line");
    EXPECT_DEATH(Ntbl_next(&fake_trav, nullptr, nullptr), "Assertion failed: file src/util/ntbl, line");
}

} // namespace
