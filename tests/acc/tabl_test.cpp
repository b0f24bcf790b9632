// Drives keyed tables from outside through their functions and from inside by reading the body's
// keys array, values array, hash index and eviction cursor. A test usually starts from an
// uninitialised cell that points at a type description, fills it through put or put_str, and
// checks the result with keys_of and expect_consistent. Errors are read as numbers from the error
// stack, which tests clear between steps so that an older number cannot satisfy a later check. The
// later tests hand-build bodies for tabl_rebuild and make chosen allocations fail, then look for
// child contexts left behind.
#define QVD_SRC "tests/acc/tabl_test"
/* Keyed tables: lookup and insertion, defaults, the size limit and its eviction order,
 * deletion, the scalar cache, copies and moves, casts of composites, the body checks
 * the text readers rely on, and failures that must leave nothing behind. */
#include <gtest/gtest.h>

#include <stdio.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "acc/cpst.h"
#include "acc/dary.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/tabl.h"
#include "acc_fixture.h"

namespace {

using acc_test::FailingAlloc;
using acc_test::FakeStacks;

// Tables made by a test point straight at these member arrays until they get a body, so the
// descriptions have to live as long as the fixture and must not be changed while a table still
// refers to them.
class TablTest : public acc_test::AccTest {
  protected:
    /* Type descriptions: a key prototype followed by a value prototype. */
    Dval str_int[2] = {uninit(BT_STRING), uninit(BT_INTEGER)};
    Dval int_str[2] = {uninit(BT_INTEGER), uninit(BT_STRING)};
    Dval bin_int[2] = {uninit(BT_BINARY), uninit(BT_INTEGER)};
    Dval int_int[2] = {uninit(BT_INTEGER), uninit(BT_INTEGER)};
    // The integer key prototype is a placeholder; SetUp retypes it as generic before the test body
    // runs.
    Dval gen_int[2] = {uninit(BT_INTEGER), uninit(BT_INTEGER)};

    void SetUp() override
    {
        AccTest::SetUp();
        Dval_set_basetype(&gen_int[0], BT_GENERIC);
    }

    // Answers a cell without DVF_INIT, whose pointer therefore names the type description and not
    // a body. The first insertion, or a call such as Tabl_set_size, replaces that pointer with a
    // new body whose context lies below owner.
    static Dval table_of(MTXID owner, Dval *types)
    {
        Dval t;
        Dval_fill(&t, BT_TABLE, DVF_ABSP, owner, 0);
        Dval_set_ptr(&t, types);
        return t;
    }
    /* Sets t[key] = value (a copy). */
    static void put(Dval &t, Dval key, Dval value)
    {
        // The last argument 1 asks for a missing key to be inserted. For a present key the same
        // call answers the existing slot, so the assignment below overwrites the old value. A
        // failing ASSERT returns from this helper alone; the calling test carries on.
        Dval *slot = Tabl_index(&t, &key, 1);
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(Dutl_assign(slot, &value, 1), 1);
    }
    void put_str(Dval &t, const char *key, int32_t value) { put(t, string(ctx, key), integer(value)); }
    /* The string keys in slot order. */
    static std::vector<std::string> keys_of(const Dval &t)
    {
        std::vector<std::string> out;
        // The key copies live in a context of their own, so listing the keys adds nothing to the
        // table's contexts. The texts are copied into std::string before that context is closed.
        MTXID scratch = MTX_OPEN();
        for (int32_t i = 0; i < Tabl_size(&t); i++) {
            Dval k;
            EXPECT_EQ(Tabl_index_key(scratch, &t, i, &k), 1);
            out.push_back(Dstr_dval2str(&k));
        }
        Mtx_close(scratch);
        return out;
    }
    // Valid once the table is initialised; before that the same pointer leads to the type
    // description, and reading it as a body would be wrong.
    static Tabl *body(const Dval &t) { return static_cast<Tabl *>(Dval_get_ptr(&t)); }
    /* Every key answers its own slot and the index holds exactly the entries. */
    static void expect_consistent(Dval &t)
    {
        Tabl *b = body(t);
        ASSERT_EQ(Dary_size(&b->keys), b->count);
        ASSERT_EQ(Dary_size(&b->values), b->count);
        ASSERT_EQ(b->index.used, b->count);
        int32_t cells = 0;
        // A zero cell is an empty one, so counting the others checks index.used against what is
        // really stored. A cell left over from a deletion would make the two differ.
        for (int32_t i = 0; i < b->index.capacity; i++)
            cells += b->index.cells[i] != 0 ? 1 : 0;
        ASSERT_EQ(cells, b->count);
        // The index may be at most half full: four entries fit in 8 cells, a fifth needs more. The
        // product is taken in 64 bits so that doubling cannot overflow.
        ASSERT_LE(int64_t{b->index.used} * 2, b->index.capacity);
        for (int32_t i = 0; i < b->count; i++) {
            Dval *k = Dary_index(&b->keys, i, 0);
            // Addresses are compared, not values. A key that leads to another entry's slot fails
            // here even if both values are equal, and so does a miss answered with the default
            // cell.
            EXPECT_EQ(Tabl_index(&t, k, 0), Dary_index(&b->values, i, 0)) << "slot " << i;
        }
    }
    // Builds a composite in ctx. The first cell holds the number of cells including itself, so two
    // members give a count of 3. The members are copied cell by cell, which means that a string
    // member still shares its text with the caller's cell.
    Dval cpst(const std::vector<Dval> &members)
    {
        size_t size = members.size() + 1;
        auto *cells = static_cast<Dval *>(Mtx_alloc(ctx, size * sizeof(Dval)));
        Dval_fill(&cells[0], BT_INTEGER, DVF_INIT, MTXID_BAD, static_cast<int32_t>(size));
        for (size_t i = 0; i < members.size(); i++)
            cells[i + 1] = members[i];
        Dval c;
        Dval_fill(&c, BT_COMP, DVF_INIT | DVF_ABSP, ctx, 0);
        Dval_set_ptr(&c, cells);
        return c;
    }
    // Follows the same convention as table_of: without DVF_INIT the pointer names the element
    // prototype, and the array holds no elements yet.
    static Dval array_of(MTXID owner, const Dval *proto)
    {
        Dval a;
        Dval_fill(&a, BT_ARRAY, DVF_ABSP, owner, 0);
        Dval_set_ptr(&a, proto);
        return a;
    }
};

TEST_F(TablTest, missing_keys_answer_the_default_or_4501)
{
    Dval t = table_of(ctx, str_int);
    Dval key = string(ctx, "a");

    /* An uninitialised table answers nothing and gets no body. */
    EXPECT_EQ(Tabl_index(&t, &key, 0), nullptr);
    // A table without a body reports 4500, whereas a table with a body that lacks the key reports
    // 4501, as checked further down.
    EXPECT_EQ(estk_top(0), 4500);
    EXPECT_EQ(Tabl_size(&t), 0);
    EXPECT_FALSE(Dval_is_init(&t));
    EXPECT_EQ(Tabl_exists(&t, &key), 0);

    put_str(t, "b", 2);
    estk_clear(0);
    EXPECT_EQ(Tabl_index(&t, &key, 0), nullptr);
    EXPECT_EQ(estk_top(0), 4501);

    /* With a default the lookup answers the default cell itself and adds nothing. */
    Dval seven = integer(7);
    ASSERT_EQ(Tabl_set_default(&t, &seven), 1);
    estk_clear(0);
    Dval *d = Tabl_index(&t, &key, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, &body(t)->deflt);
    EXPECT_EQ(Dval_get_ival(d), 7);
    EXPECT_EQ(Tabl_size(&t), 1);
    // Existence ignores the default: the lookup above succeeded for this key, yet the key is still
    // not in the table.
    EXPECT_EQ(Tabl_exists(&t, &key), 0);
    EXPECT_EQ(estk_top(0), 0);
}

TEST_F(TablTest, insertion_creates_the_body_below_the_cell_context)
{
    Dval t = table_of(ctx, str_int);
    put_str(t, "x", 1);
    put_str(t, "y", 2);
    put_str(t, "x", 3); /* an existing key keeps its slot */
    ASSERT_TRUE(Dval_is_init(&t) && Dval_is_absp(&t));
    EXPECT_EQ(body(t)->signature, TABL_SIGNATURE);
    // The body has its own context below the cell's, so closing ctx takes the body with it and
    // freeing the table can drop the body as one piece.
    EXPECT_EQ(Mtx_parent(body(t)->mtxid), ctx);
    EXPECT_EQ(keys_of(t), (std::vector<std::string>{"x", "y"}));
    Dval x = string(ctx, "x");
    EXPECT_EQ(Dval_get_ival(Tabl_index(&t, &x, 0)), 3);
    expect_consistent(t);
    /* The key was copied: the caller's string can go. */
    Dstr_free(ctx, static_cast<Dstr *>(Dval_get_ptr(&x)));
    EXPECT_EQ(keys_of(t)[0], "x");
}

TEST_F(TablTest, a_size_limit_evicts_entries_in_insertion_order)
{
    struct Step {
        const char *key;
        std::vector<std::string> keys; /* in slot order */
        // Slot of the latest eviction, or -1 before the first. The next eviction moves one slot on
        // and wraps at the end, so with three slots it runs -1, 0, 1, 2, 0.
        int32_t lastdel;
    } steps[] = {
        {"a", {"a"}, -1},
        {"b", {"a", "b"}, -1},
        {"c", {"a", "b", "c"}, -1},
        {"d", {"d", "b", "c"}, 0},
        {"e", {"d", "e", "c"}, 1},
        {"f", {"d", "e", "f"}, 2},
        {"g", {"g", "e", "f"}, 0},
    };
    Dval t = table_of(ctx, str_int);
    ASSERT_EQ(Tabl_set_size(&t, 3), 1);
    int32_t n = 0;
    for (const Step &s : steps) {
        put_str(t, s.key, ++n);
        EXPECT_EQ(keys_of(t), s.keys) << "after " << s.key;
        EXPECT_EQ(body(t)->lastdel, s.lastdel) << "after " << s.key;
        expect_consistent(t);
    }
    /* The evicted entries' values went with them; the new ones are in place. */
    Dval g = string(ctx, "g");
    // Slot 0 has held a, d and g, inserted as numbers 1, 4 and 7. An answer of 1 or 4 would mean
    // that an evicted entry's value stayed in the slot.
    EXPECT_EQ(Dval_get_ival(Tabl_index(&t, &g, 0)), 7);
}

TEST_F(TablTest, a_lowered_limit_evicts_one_entry_per_insertion)
{
    Dval t = table_of(ctx, str_int);
    for (const char *k : {"a", "b", "c", "d", "e"})
        put_str(t, k, 0);
    // Lowering the limit removes nothing by itself. Each later insertion then evicts one entry and
    // takes its slot, so the count stays at five although the limit is 2: f replaces a in slot 0,
    // then g replaces b in slot 1.
    ASSERT_EQ(Tabl_set_size(&t, 2), 1);
    put_str(t, "f", 0);
    EXPECT_EQ(keys_of(t), (std::vector<std::string>{"f", "b", "c", "d", "e"}));
    put_str(t, "g", 0);
    EXPECT_EQ(keys_of(t), (std::vector<std::string>{"f", "g", "c", "d", "e"}));
    expect_consistent(t);
}

TEST_F(TablTest, a_cursor_beyond_the_table_wraps_to_the_first_slot)
{
    /* Fill to lastdel 2, then delete down to one entry: the cursor names no slot. */
    Dval t = table_of(ctx, str_int);
    ASSERT_EQ(Tabl_set_size(&t, 3), 1);
    for (const char *k : {"a", "b", "c", "d", "e", "f"})
        put_str(t, k, 0);
    // With three slots, d, e and f have replaced a, b and c, so the last eviction was in slot 2.
    ASSERT_EQ(body(t)->lastdel, 2);
    for (const char *k : {"e", "f"}) {
        Dval key = string(ctx, k);
        ASSERT_EQ(Tabl_delete(ctx, &t, &key, nullptr), 1);
    }
    ASSERT_EQ(keys_of(t), (std::vector<std::string>{"d"}));
    ASSERT_EQ(Tabl_set_size(&t, 1), 1);
    // The cursor would advance from 2 to 3, but slot 0 is the one slot left. It has to wrap and
    // evict d; using 3 unchecked would reach past the arrays.
    put_str(t, "x", 0);
    EXPECT_EQ(keys_of(t), (std::vector<std::string>{"x"}));
    EXPECT_EQ(body(t)->lastdel, 0);
    expect_consistent(t);
}

TEST_F(TablTest, negative_limits_mean_no_limit)
{
    struct Case {
        int32_t limit, max;
    } cases[] = {{-4, 0}, {0, 0}, {5, 5}};
    for (const Case &c : cases) {
        Dval t = table_of(ctx, str_int);
        // Setting a limit gives an uninitialised table its body, which is why body(t) can be read
        // on the next line. A limit of -4 is stored as 0, the value that stands for no limit.
        ASSERT_EQ(Tabl_set_size(&t, c.limit), 1);
        EXPECT_EQ(body(t)->max, c.max) << c.limit;
    }
}

TEST_F(TablTest, deleting_moves_the_last_entry_into_the_hole)
{
    // The keys start in slots 0 to 2. Deleting a moves c from slot 2 to slot 0 and leaves b where
    // it was; deleting c, the last entry, has nothing to move. Slot order is therefore not
    // insertion order once something was deleted.
    struct Case {
        const char *deleted;
        std::vector<std::string> keys;
    } cases[] = {
        {"a", {"c", "b"}},
        {"b", {"a", "c"}},
        {"c", {"a", "b"}},
        {"z", {"a", "b", "c"}}, /* a missing key is no failure */
    };
    for (const Case &c : cases) {
        Dval t = table_of(ctx, str_int);
        put_str(t, "a", 1);
        put_str(t, "b", 2);
        put_str(t, "c", 3);
        Dval key = string(ctx, c.deleted);
        EXPECT_EQ(Tabl_delete(ctx, &t, &key, nullptr), 1);
        EXPECT_EQ(keys_of(t), c.keys) << c.deleted;
        expect_consistent(t);
        Tabl_free(&t);
    }
    /* The moved key is found in its new slot. */
    Dval t = table_of(ctx, str_int);
    put_str(t, "a", 1);
    put_str(t, "b", 2);
    put_str(t, "c", 3);
    Dval a = string(ctx, "a"), c = string(ctx, "c");
    ASSERT_EQ(Tabl_delete(ctx, &t, &a, nullptr), 1);
    Dval *v = Tabl_index(&t, &c, 0);
    // The index has to be told about the move as well: c must now answer slot 0 together with its
    // own value 3.
    EXPECT_EQ(v, Dary_index(&body(t)->values, 0, 0));
    EXPECT_EQ(Dval_get_ival(v), 3);
}

/* Many insertions and deletions against a model: the index grows, runs of cells are
 * shifted back by each deletion, and every key must still find its own slot. The keys
 * share their low bits, so many of them meet in the same runs of cells. */
TEST_F(TablTest, a_long_mix_of_insertions_and_deletions_matches_a_model)
{
    Dval t = table_of(ctx, int_int);
    std::vector<int32_t> model(600, -1); /* key -> value, -1 when absent */
    // A fixed seed makes a failing run repeatable, and unsigned arithmetic wraps without undefined
    // behaviour.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 6000; round++) {
        // The low bits of such a generator repeat after short periods, so they are shifted away
        // before the remainder picks a key from 0 to 599.
        int32_t k = static_cast<int32_t>((next() >> 8) % model.size());
        Dval key = integer(k * 4096); /* keys that share their low bits */
        // About two rounds in three insert and the rest delete, so the table fills up while
        // deletions keep opening holes in the index. Round numbers are not negative, which leaves
        // -1 free to mark an absent key.
        if ((next() >> 12) % 3 != 0) {
            put(t, key, integer(round));
            model[k] = round;
        } else {
            // The key may well be absent already; deleting it still answers 1 and the model simply
            // stays at -1.
            ASSERT_EQ(Tabl_delete(ctx, &t, &key, nullptr), 1);
            model[k] = -1;
        }
        // The full check walks the whole index and looks up every key, so it runs once in 500
        // rounds and once more after the loop.
        if (round % 500 == 0)
            expect_consistent(t);
    }
    expect_consistent(t);
    int32_t present = 0;
    for (size_t k = 0; k < model.size(); k++) {
        Dval key = integer(static_cast<int32_t>(k) * 4096);
        Dval *v = Tabl_index(&t, &key, 0);
        if (model[k] < 0) {
            EXPECT_EQ(v, nullptr) << k;
            estk_clear(0);
        } else {
            ASSERT_NE(v, nullptr) << k;
            EXPECT_EQ(Dval_get_ival(v), model[k]) << k;
            present++;
        }
    }
    EXPECT_EQ(Tabl_size(&t), present);
    Tabl_free(&t);
}

TEST_F(TablTest, deleting_into_a_target_hands_over_the_value)
{
    Dval t = table_of(ctx, int_str);
    put(t, integer(1), string(ctx, "one"));
    put(t, integer(2), string(ctx, "two"));
    Dval key = integer(1), target;
    // The value goes to a target in another context, and the table is freed before the target is
    // read. The text can be read afterwards only because the target no longer depends on the
    // table's memory.
    ASSERT_EQ(Tabl_delete(other, &t, &key, &target), 1);
    Tabl_free(&t);
    EXPECT_EQ(Dval_get_utlval(&target), other);
    EXPECT_EQ(text_of(target), "one");
    /* Deleting from an empty or uninitialised table answers 1. */
    Dval u = table_of(ctx, int_str);
    EXPECT_EQ(Tabl_delete(ctx, &u, &key, nullptr), 1);
}

TEST_F(TablTest, the_cache_answers_only_keys_of_the_cached_type)
{
    struct Case {
        const char *what;
        // A key whose stored word equals that of the cached key but whose base type or initialised
        // flag differs. A cache that compared words alone would answer it.
        Dval probe;
    } cases[] = {
        {"enum with the same word", scalar(BT_ENUM, 5)},
        {"time with the same word", scalar(BT_TIME, 5)},
        {"compver with the same word", scalar(BT_CV, 5)},
        {"uninitialised integer", uninit(BT_INTEGER)},
    };
    for (const Case &c : cases) {
        Dval t = table_of(ctx, int_int);
        Dval five = integer(5), zero = integer(0);
        put(t, five, integer(50));
        put(t, zero, integer(0));
        /* Fill the cache with the key whose word the probe shares. */
        Dval cached = Dval_is_init(&c.probe) ? five : zero;
        // This successful lookup loads the cache, so it has to come directly before the probe;
        // another lookup in between could replace the cached key.
        ASSERT_NE(Tabl_index(&t, &cached, 0), nullptr);
        estk_clear(0);
        EXPECT_EQ(Tabl_index(&t, &c.probe, 0), nullptr) << c.what;
        EXPECT_EQ(estk_top(0), 4501) << c.what;
        EXPECT_EQ(Tabl_exists(&t, &c.probe), 0) << c.what;
        Tabl_free(&t);
    }
}

TEST_F(TablTest, the_cache_follows_deletions_and_evictions)
{
    Dval t = table_of(ctx, int_str);
    // Puts 10, 20 and 30 into slots 0, 1 and 2, so that deleting 10 moves the cached key 30 from
    // slot 2 to slot 0.
    for (int32_t k : {10, 20, 30})
        put(t, integer(k), string(ctx, "v"));
    Dval ten = integer(10), thirty = integer(30);
    ASSERT_NE(Tabl_index(&t, &thirty, 0), nullptr); /* cached in slot 2 */
    ASSERT_EQ(Tabl_delete(ctx, &t, &ten, nullptr), 1);
    /* 30 moved to slot 0; the cache must not answer the dropped slot 2. */
    EXPECT_EQ(Tabl_index(&t, &thirty, 0), Dary_index(&body(t)->values, 0, 0));
    estk_clear(0);
    EXPECT_EQ(Tabl_index(&t, &ten, 0), nullptr);
    EXPECT_EQ(estk_top(0), 4501);
}

TEST_F(TablTest, generic_keys_equal_plain_keys_of_the_value_they_hold)
{
    Dval t = table_of(ctx, gen_int);
    Dval plain = integer(5), wrapped = integer(5), other_value = integer(6);
    Dval_set_generic(&wrapped, 1);
    put(t, plain, integer(1));
    put(t, wrapped, integer(2));
    Dval_set_generic(&other_value, 1);
    put(t, other_value, integer(3));
    // Three insertions make two entries, because the plain and the wrapped 5 hash and compare
    // alike. The second insertion overwrote the value 1, hence the 2 found through the plain key.
    EXPECT_EQ(Tabl_size(&t), 2);
    EXPECT_EQ(Dval_get_ival(Tabl_index(&t, &plain, 0)), 2);
    expect_consistent(t);
    /* Deleting by either form removes the one entry and keeps the index exact. */
    ASSERT_EQ(Tabl_delete(ctx, &t, &plain, nullptr), 1);
    EXPECT_EQ(Tabl_size(&t), 1);
    EXPECT_EQ(Tabl_exists(&t, &wrapped), 0);
    expect_consistent(t);
}

TEST_F(TablTest, a_key_taken_from_the_tables_own_values_survives_their_growth)
{
    Dval t = table_of(ctx, int_int);
    for (int32_t k : {1, 2, 3})
        put(t, integer(k), integer(100 * k));
    Dval one = integer(1);
    Dval *inside = Tabl_index(&t, &one, 0); /* the value 100, in the values' storage */
    ASSERT_NE(inside, nullptr);
    /* The fourth entry grows the values, moving the key cell while it is inserted. */
    Dval *v = Tabl_index(&t, inside, 1);
    ASSERT_NE(v, nullptr);
    // A newly inserted slot has no value yet, so it is filled in place here, which needs no
    // assignment.
    Dval_fill(v, BT_INTEGER, DVF_INIT, MTXID_BAD, 7);
    Dval hundred = integer(100);
    EXPECT_EQ(Tabl_index(&t, &hundred, 0), v);
    EXPECT_EQ(Dval_get_ival(Tabl_index(&t, &one, 0)), 100);
    expect_consistent(t);
}

TEST_F(TablTest, byte_string_keys_are_told_apart_by_their_bytes)
{
    Dval t = table_of(ctx, bin_int);
    // The lengths are given because a string built from the bare literal stops at the first zero
    // byte; the first three keys would then all be empty and equal to the fourth.
    const std::string keys[] = {std::string("\0\1", 2), std::string("\0\2", 2), std::string("\0", 1), ""};
    int32_t n = 0;
    for (const std::string &k : keys)
        put(t, binary(ctx, k), integer(++n));
    EXPECT_EQ(Tabl_size(&t), 4);
    /* Written in the nonasc form (raw bytes) and read back, every key is found again. */
    Dstr *text = Tabl_dval2nonasc(other, nullptr, &t);
    ASSERT_NE(text, nullptr);
    const char *begin = Dstr_getstr(text), *end = begin + Dstr_length(text);
    Dval back;
    // The reader answers the position where it stopped, so reaching end shows that it consumed the
    // whole text.
    ASSERT_EQ(Tabl_nonasc2dval(other, begin, end, &back), end);
    for (Dval *table : {&t, &back}) {
        n = 0;
        for (const std::string &k : keys) {
            Dval key = binary(ctx, k);
            Dval *v = Tabl_index(table, &key, 0);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(Dval_get_ival(v), ++n);
        }
        expect_consistent(*table);
    }
}

TEST_F(TablTest, clearing_keeps_limit_cursor_and_default)
{
    Dval t = table_of(ctx, str_int);
    ASSERT_EQ(Tabl_set_size(&t, 2), 1);
    Dval nine = integer(9);
    ASSERT_EQ(Tabl_set_default(&t, &nine), 1);
    for (const char *k : {"a", "b", "c"})
        put_str(t, k, 1);
    ASSERT_EQ(Tabl_clear(&t), 1);
    EXPECT_EQ(Tabl_size(&t), 0);
    EXPECT_EQ(body(t)->max, 2);
    // With a limit of 2, c evicted a from slot 0, and clearing keeps that cursor instead of
    // resetting it to -1.
    EXPECT_EQ(body(t)->lastdel, 0);
    // The variable a holds the key "c", which was in the table until it was cleared. Getting the
    // default 9 and not the old value 1 shows that the entry and any cached slot are gone.
    Dval a = string(ctx, "c");
    EXPECT_EQ(Dval_get_ival(Tabl_index(&t, &a, 0)), 9);
    EXPECT_EQ(Tabl_exists(&t, &a), 0);
    put_str(t, "c", 3);
    expect_consistent(t);
    /* Clearing an uninitialised table gives it an empty body. */
    Dval u = table_of(ctx, str_int);
    ASSERT_EQ(Tabl_clear(&u), 1);
    EXPECT_TRUE(Dval_is_init(&u));
}

TEST_F(TablTest, keys_and_values_come_out_in_table_order)
{
    Dval t = table_of(ctx, int_str);
    put(t, integer(3), string(ctx, "c"));
    put(t, integer(1), string(ctx, "a"));
    Dval keys, values;
    // A first argument of 1 asks for the keys and 0 for the values. Both arrays are read after the
    // table was freed, so they must own copies in the other context.
    ASSERT_EQ(Tabl_keyval(1, other, &t, &keys), 1);
    ASSERT_EQ(Tabl_keyval(0, other, &t, &values), 1);
    Tabl_free(&t);
    ASSERT_EQ(Dary_size(&keys), 2);
    EXPECT_EQ(Dval_get_ival(Dary_index(&keys, 0, 0)), 3);
    EXPECT_EQ(Dval_get_ival(Dary_index(&keys, 1, 0)), 1);
    EXPECT_EQ(text_of(*Dary_index(&values, 0, 0)), "c");
    EXPECT_EQ(text_of(*Dary_index(&values, 1, 0)), "a");
    Dary_free(&keys);
    Dary_free(&values);
}

TEST_F(TablTest, index_key_copies_the_key_of_a_slot)
{
    Dval t = table_of(ctx, str_int);
    Dval k;
    EXPECT_EQ(Tabl_index_key(ctx, &t, 0, &k), 0);
    EXPECT_EQ(estk_top(0), 4500);
    put_str(t, "only", 1);
    ASSERT_EQ(Tabl_index_key(ctx, &t, 0, &k), 1);
    EXPECT_EQ(text_of(k), "only");
    estk_clear(0);
    // A slot beyond the entries reports 4401, unlike the 4500 of a table that has no body at all.
    EXPECT_EQ(Tabl_index_key(ctx, &t, 1, &k), 0);
    EXPECT_EQ(estk_top(0), 4401);
}

TEST_F(TablTest, a_copy_is_independent_of_its_source)
{
    // The source gets a context of its own, and its keys are built there instead of through
    // put_str, which would place them in ctx. Closing it then destroys whatever the copy might
    // still share with the source.
    MTXID src = MTX_OPEN();
    Dval s = table_of(src, str_int);
    ASSERT_EQ(Tabl_set_size(&s, 3), 1);
    Dval four = integer(4);
    ASSERT_EQ(Tabl_set_default(&s, &four), 1);
    for (const char *k : {"a", "b", "c", "d"}) {
        Dval key = string(src, k);
        Dval *slot = Tabl_index(&s, &key, 1);
        ASSERT_NE(slot, nullptr);
        Dval v = integer(k[0]);
        Dutl_assign(slot, &v, 1);
    }
    Dval c;
    ASSERT_EQ(Tabl_copy(ctx, &s, &c), 1);
    Mtx_close(src);
    EXPECT_EQ(Dval_get_utlval(&c), ctx);
    EXPECT_FALSE(Dval_is_generic(&c));
    EXPECT_EQ(keys_of(c), (std::vector<std::string>{"d", "b", "c"}));
    EXPECT_EQ(body(c)->max, 3);
    // The limit and the default are copied but the cursor starts afresh: the source stood at 0
    // after d evicted a, while the copy is back at -1.
    EXPECT_EQ(body(c)->lastdel, -1);
    Dval z = string(ctx, "z");
    EXPECT_EQ(Dval_get_ival(Tabl_index(&c, &z, 0)), 4);
    expect_consistent(c);
    /* A copy of an uninitialised table shares its type description. */
    Dval u = table_of(ctx, str_int), uc;
    ASSERT_EQ(Tabl_copy(other, &u, &uc), 1);
    EXPECT_EQ(Dval_get_dvflags(&uc), DVF_ABSP);
    EXPECT_EQ(Dval_get_ptr(&uc), str_int);
    EXPECT_EQ(Dval_get_utlval(&uc), other);
}

TEST_F(TablTest, a_move_rehomes_the_body_and_spends_the_source)
{
    Dval s = table_of(other, str_int);
    put_str(s, "k", 1);
    Tabl *b = body(s);
    Dval t = table_of(ctx, str_int);
    put_str(t, "old", 2);
    // The last argument 0 moves: the target drops its old entries and takes over the very same
    // body. Its context must be hung below ctx, or closing the source's context further down would
    // destroy it.
    ASSERT_EQ(Tabl_assign(&t, &s, 0), 1);
    EXPECT_EQ(body(t), b);
    EXPECT_EQ(Dval_get_ptr(&s), nullptr);
    EXPECT_EQ(Dval_get_utlval(&t), ctx);
    EXPECT_EQ(Mtx_parent(b->mtxid), ctx);
    Mtx_close(other);
    EXPECT_EQ(keys_of(t), (std::vector<std::string>{"k"}));
    /* A copying assignment leaves the source as it was. */
    Dval c = table_of(ctx, str_int);
    ASSERT_EQ(Tabl_assign(&c, &t, 1), 1);
    EXPECT_NE(body(c), body(t));
    EXPECT_EQ(keys_of(c), keys_of(t));
}

TEST_F(TablTest, a_composite_of_pairs_casts_to_a_table)
{
    struct Case {
        const char *what;
        std::vector<Dval> members;
        int msgno;
        // Expected number of entries, looked at only when no error is expected.
        int32_t size;
    } cases[] = {
        {"two pairs", {integer(1), string(ctx, "a"), integer(2), string(ctx, "b")}, 0, 2},
        {"a repeated key keeps the later value", {integer(1), string(ctx, "a"), integer(1), string(ctx, "z")}, 0, 1},
        {"no members", {}, 0, 0},
        {"five members", {integer(1), string(ctx, "a"), integer(2), string(ctx, "b"), integer(3)}, 4502, 0},
        {"a string in a key position", {integer(1), string(ctx, "a"), string(ctx, "x"), string(ctx, "b")}, 4503, 0},
        {"an integer in a value position", {integer(1), integer(2)}, 4503, 0},
    };
    for (const Case &c : cases) {
        estk_clear(0);
        Dval_tmpclear();
        Dval comp = cpst(c.members);
        // A fresh context per case, so that any child found in it after a refused cast must have
        // been left by that cast.
        MTXID target = MTX_OPEN();
        Dval type = table_of(ctx, int_str);
        Dval *t = Tabl_cpst2tabl(target, &comp, &type);
        if (c.msgno != 0) {
            EXPECT_EQ(t, nullptr) << c.what;
            EXPECT_EQ(estk_top(0), c.msgno) << c.what;
            EXPECT_EQ(Mtx_first_child(target), MTXID_BAD) << c.what; /* nothing left behind */
        } else {
            ASSERT_NE(t, nullptr) << c.what;
            EXPECT_EQ(Tabl_size(t), c.size) << c.what;
            EXPECT_EQ(Dval_get_utlval(t), target);
        }
        // Only the case with the repeated key ends with one entry. Its key 1 came first with "a"
        // and then with "z", and the later pair wins.
        if (c.size == 1) {
            Dval one = integer(1);
            EXPECT_EQ(text_of(*Tabl_index(t, &one, 0)), "z");
        }
        Mtx_close(target);
    }
}

TEST_F(TablTest, type_descriptions_give_the_prototypes_and_compare_types)
{
    Dval a = table_of(ctx, str_int), b = table_of(ctx, str_int), c = table_of(ctx, int_str);
    Dval *kp, *vp;
    ASSERT_EQ(Tabl_getidvals(&a, &kp, &vp), 1);
    EXPECT_EQ(kp, &str_int[0]);
    EXPECT_EQ(vp, &str_int[1]);
    put_str(b, "x", 1);
    ASSERT_EQ(Tabl_getidvals(&b, &kp, &vp), 1);
    // Once the table has a body the prototypes no longer need to be the cells of str_int, so the
    // base types are compared and not the addresses.
    EXPECT_EQ(Dval_get_basetype(kp), BT_STRING);
    EXPECT_EQ(Dval_get_basetype(vp), BT_INTEGER);
    EXPECT_EQ(Tabl_sametype(&a, &b), 1);
    EXPECT_EQ(Tabl_sametype(&a, &c), 0);

    /* An inline composite key prototype is its whole run of cells. */
    Dval run[5];
    // The head cell refers to its members by a relative offset of 1. The count in run[1] is 3 and
    // includes itself, so the key prototype fills run[0] to run[3] and the value prototype starts
    // at run[4]. Stepping on by a single cell would take run[1] for it.
    Dval_fill(&run[0], BT_COMP, DVF_INIT | DVF_RELP, MTXID_BAD, 1);
    Dval_fill(&run[1], BT_INTEGER, DVF_INIT, MTXID_BAD, 3);
    run[2] = uninit(BT_INTEGER);
    run[3] = uninit(BT_STRING);
    run[4] = uninit(BT_BINARY);
    Dval ct = table_of(ctx, run);
    ASSERT_EQ(Tabl_getidvals(&ct, &kp, &vp), 1);
    EXPECT_EQ(vp, &run[4]);
}

TEST_F(TablTest, composite_keys_are_found_by_their_members)
{
    Dval run[5];
    Dval_fill(&run[0], BT_COMP, DVF_INIT | DVF_RELP, MTXID_BAD, 1);
    Dval_fill(&run[1], BT_INTEGER, DVF_INIT, MTXID_BAD, 3);
    run[2] = uninit(BT_INTEGER);
    run[3] = uninit(BT_STRING);
    run[4] = uninit(BT_INTEGER);
    Dval t = table_of(ctx, run);
    put(t, cpst({integer(1), string(ctx, "a")}), integer(10));
    put(t, cpst({integer(1), string(ctx, "b")}), integer(20));
    // The string comes from another context, so the key can match only by its text and not by a
    // shared pointer.
    Dval probe = cpst({integer(1), string(other, "b")});
    Dval *v = Tabl_index(&t, &probe, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Dval_get_ival(v), 20);
    Dval first = cpst({integer(1), string(other, "a")});
    ASSERT_EQ(Tabl_delete(ctx, &t, &first, nullptr), 1);
    expect_consistent(t);
}

TEST_F(TablTest, tracked_references_into_values_follow_and_die_with_them)
{
    FakeStacks::install();
    Xstk stack;
    FakeStacks::current = &stack;
    Dval t = table_of(ctx, str_int);
    put_str(t, "a", 1);
    put_str(t, "b", 2);
    Dval b = string(ctx, "b"), a = string(ctx, "a");
    Dval nine = integer(9), missing = string(ctx, "missing");
    ASSERT_EQ(Tabl_set_default(&t, &nine), 1);
    // The default must be set before this lookup, since otherwise the missing key would answer
    // null and there would be no cell to refer to.
    int32_t rd = FakeStacks::push_ref(stack, Tabl_index(&t, &missing, 0)); /* the default cell */
    int32_t rb = FakeStacks::push_ref(stack, Tabl_index(&t, &b, 0));
    int32_t ra = FakeStacks::push_ref(stack, Tabl_index(&t, &a, 0));
    // Deleting a clears the reference to its value, redirects the one to b, whose value moves from
    // slot 1 to slot 0, and leaves the reference to the default alone. Freeing the table clears
    // the remaining two.
    ASSERT_EQ(Tabl_delete(ctx, &t, &a, nullptr), 1);
    EXPECT_EQ(Dval_get_ptrval(FakeStacks::cell(&stack, ra)), 0);
    /* b moved into slot 0 and its reference went with it. */
    EXPECT_EQ(Dval_get_ptr(FakeStacks::cell(&stack, rb)), Tabl_index(&t, &b, 0));
    EXPECT_NE(Dval_get_ptrval(FakeStacks::cell(&stack, rd)), 0);
    Tabl_free(&t);
    EXPECT_EQ(Dval_get_ptrval(FakeStacks::cell(&stack, rb)), 0);
    EXPECT_EQ(Dval_get_ptrval(FakeStacks::cell(&stack, rd)), 0);
}

TEST_F(TablTest, dump_prints_the_header_and_size_counts_the_parts)
{
    Dval t = table_of(ctx, str_int);
    EXPECT_EQ(tabl_dsize(&t), 12);
    put_str(t, "a", 1);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(Tabl_dump(&t, 1, f), 1);
    rewind(f);
    char line[200] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    fclose(f);
    char expected[200];
    snprintf(expected, sizeof expected, "   mtx = %d (%d), size = 1, max = 0, lastdel = -1\n", body(t)->mtxid, ctx);
    EXPECT_STREQ(line, expected);
    Tabl *b = body(t);
    // The expected sum consists of a fixed part, the default, the keys and the values; the index
    // cells do not appear in it.
    EXPECT_EQ(tabl_dsize(&t), 48 + dutl_size(&b->deflt) + dutl_size(&b->keys) + dutl_size(&b->values));
}

/* ---- the body checks the text readers use ---- */

class TablRebuildTest : public TablTest {
  protected:
    /* A body below ctx whose parts are set as a reader would set them. */
    Tabl *parts(const std::vector<const char *> &keys, int32_t nvalues)
    {
        Tabl *b = tabl_create(ctx);
        EXPECT_NE(b, nullptr);
        // Both arrays belong to the body's own context, so dropping that context also drops parts
        // that were refused.
        b->keys = array_of(b->mtxid, &str_int[0]);
        b->values = array_of(b->mtxid, &str_int[1]);
        for (size_t i = 0; i < keys.size(); i++) {
            Dval k = string(ctx, keys[i]);
            EXPECT_EQ(Dary_insert(&b->keys, static_cast<int32_t>(i), &k), 1);
        }
        // The number of values is independent of the number of keys, so that a test can build
        // bodies whose two arrays disagree.
        for (int32_t i = 0; i < nvalues; i++) {
            Dval v = integer(100 + i);
            EXPECT_EQ(Dary_insert(&b->values, i, &v), 1);
        }
        return b;
    }
};

TEST_F(TablRebuildTest, malformed_parts_are_refused_and_dropped)
{
    struct Case {
        const char *what;
        std::vector<const char *> keys;
        int32_t nvalues;
        // These are 64 bits wide so that a limit of 1LL << 32 arrives intact; cut to 32 bits it
        // would become 0 and pass as no limit. The cursor INT32_MAX is refused because advancing
        // it by one would overflow.
        int64_t max, lastdel;
        int ok;
    } cases[] = {
        {"well formed", {"a", "b"}, 2, 0, -1, 1},
        {"a cursor beyond the entries", {"a", "b"}, 2, 3, 7, 1},
        {"fewer values than keys", {"a", "b"}, 1, 0, -1, 1},
        {"no entries", {}, 0, 5, 0, 1},
        {"repeated keys", {"a", "b", "a"}, 3, 0, -1, 0},
        {"more values than keys", {"a"}, 2, 0, -1, 0},
        {"a cursor below -1", {"a"}, 1, 3, -2, 0},
        {"a cursor that cannot advance", {"a"}, 1, 3, INT32_MAX, 0},
        {"a limit beyond 32 bits", {"a"}, 1, 1LL << 32, -1, 0},
    };
    for (const Case &c : cases) {
        estk_clear(0);
        Tabl *b = parts(c.keys, c.nvalues);
        Dval cell;
        ASSERT_EQ(tabl_rebuild(ctx, b, c.max, c.lastdel, &cell), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(estk_top(0), 4504) << c.what;
            // A refused body is dropped by tabl_rebuild itself, so b is dangling here and must not
            // be freed or read again.
            EXPECT_EQ(Mtx_first_child(ctx), MTXID_BAD) << c.what;
            continue;
        }
        EXPECT_EQ(Dval_get_basetype(&cell), BT_TABLE);
        EXPECT_EQ(Dval_get_dvflags(&cell), DVF_INIT | DVF_ABSP);
        EXPECT_EQ(Tabl_size(&cell), static_cast<int32_t>(c.keys.size())) << c.what;
        EXPECT_EQ(body(cell)->max, c.max);
        // A cursor of 7 with two entries is kept as given, since a later eviction wraps a cursor
        // that lies beyond the table.
        EXPECT_EQ(body(cell)->lastdel, c.lastdel);
        // In the case with two keys and one value this also shows that the missing value was
        // supplied, because both arrays must hold as many cells as there are entries.
        expect_consistent(cell);
        /* The table works on: an insertion beyond the limit evicts. */
        put_str(cell, "new", 1);
        expect_consistent(cell);
        Tabl_free(&cell);
        EXPECT_EQ(Mtx_first_child(ctx), MTXID_BAD) << c.what;
    }
}

TEST_F(TablRebuildTest, parts_that_are_not_arrays_are_refused)
{
    Tabl *b = tabl_create(ctx);
    ASSERT_NE(b, nullptr);
    b->keys = array_of(b->mtxid, &str_int[0]);
    b->values = integer(3);
    Dval cell;
    EXPECT_EQ(tabl_rebuild(ctx, b, 0, -1, &cell), 0);
    EXPECT_EQ(estk_top(0), 4504);
    EXPECT_EQ(Mtx_first_child(ctx), MTXID_BAD);
    /* Uninitialised arrays are an empty table. */
    b = tabl_create(ctx);
    b->keys = array_of(b->mtxid, &str_int[0]);
    b->values = array_of(b->mtxid, &str_int[1]);
    ASSERT_EQ(tabl_rebuild(ctx, b, 0, -1, &cell), 1);
    EXPECT_EQ(Tabl_size(&cell), 0);
    put_str(cell, "a", 1);
    expect_consistent(cell);
}

/* ---- allocation failures ---- */

TEST_F(TablTest, failed_insertions_leave_the_table_consistent)
{
    /* Fail the n-th allocation of one insertion (which also evicts, and grows the index
     * from 8 cells to 16) for every n until an insertion gets through. */
    bool succeeded = false;
    int failures = 0;
    // The bound keeps the loop finite should no insertion ever succeed; the check after the loop
    // then reports it.
    for (int n = 1; n < 200 && !succeeded; n++) {
        MTXID m = MTX_OPEN();
        Dval t = table_of(m, str_int);
        ASSERT_EQ(Tabl_set_size(&t, 4), 1);
        for (const char *k : {"a", "b", "c", "d"}) {
            Dval key = string(m, k);
            // Only the slots are created here and their values stay unset, which is enough for
            // checking keys, values and index against each other.
            ASSERT_NE(Tabl_index(&t, &key, 1), nullptr);
        }
        // Four entries fill exactly half of 8 cells, so the next insertion has to grow the index
        // and one of the failures can hit that step.
        ASSERT_EQ(static_cast<Tabl *>(Dval_get_ptr(&t))->index.capacity, 8);
        Dval key = string(m, "a long key that makes the scratch text grow");
        // Armed after the key was built and disarmed right after the call, so the count covers the
        // insertion alone and the checks below can allocate freely.
        FailingAlloc::arm(n);
        Dval *slot = Tabl_index(&t, &key, 1);
        FailingAlloc::disarm();
        succeeded = slot != nullptr;
        failures += succeeded ? 0 : 1;
        int32_t size = Tabl_size(&t);
        // A failed insertion may leave either four or five entries. Both are accepted as long as
        // the arrays and the index agree on the number.
        EXPECT_TRUE(size == 4 || size == 5) << n;
        expect_consistent(t);
        Mtx_close(m);
        estk_clear(0);
    }
    EXPECT_TRUE(succeeded);
    // More than two failures show that the loop really reached several different allocations and
    // did not succeed at once.
    EXPECT_GT(failures, 2);
}

TEST_F(TablTest, failed_copies_and_initialisations_leave_nothing_behind)
{
    Dval s = table_of(ctx, str_int);
    for (const char *k : {"a", "b", "c"})
        put_str(s, k, 1);
    /* Closing needs room in the contexts' close list: let it grow before memory runs out. */
    MTXID warm = MTX_OPEN();
    Dval w;
    ASSERT_EQ(Tabl_copy(warm, &s, &w), 1);
    Mtx_close(warm);
    bool copied = false;
    int failures = 0;
    for (int n = 1; n < 200 && !copied; n++) {
        MTXID m = MTX_OPEN();
        Dval c;
        FailingAlloc::arm(n);
        copied = Tabl_copy(m, &s, &c) == 1;
        FailingAlloc::disarm();
        if (!copied) {
            failures++;
            // A failed copy must close the context it opened for the new body, otherwise that
            // context would still hang below m.
            EXPECT_EQ(Mtx_first_child(m), MTXID_BAD) << n;
        }
        Mtx_close(m);
        estk_clear(0);
    }
    EXPECT_TRUE(copied);
    EXPECT_GT(failures, 5);
    bool made = false;
    for (int n = 1; n < 100 && !made; n++) {
        MTXID m = MTX_OPEN();
        Dval t = table_of(m, str_int);
        FailingAlloc::arm(n);
        made = tabl_initialize(&t) == 1;
        FailingAlloc::disarm();
        if (!made) {
            // The cell must stay uninitialised so that its pointer is still taken for the type
            // description and a later attempt can start over.
            EXPECT_FALSE(Dval_is_init(&t)) << n;
            EXPECT_EQ(Mtx_first_child(m), MTXID_BAD) << n;
        }
        Mtx_close(m);
        estk_clear(0);
    }
    EXPECT_TRUE(made);
}

TEST_F(TablTest, a_foreign_body_ends_the_process)
{
    Dval t = table_of(ctx, str_int);
    put_str(t, "a", 1);
    body(t)->signature = 0;
    // The death test runs the call in a child process, so the abort does not end the test program
    // itself.
    EXPECT_DEATH(Tabl_size(&t), "Assertion failed: file src/acc/tabl");
    // The damage is still present in this process, so the signature is restored before anything
    // else handles the table.
    body(t)->signature = TABL_SIGNATURE;
}

} // namespace
