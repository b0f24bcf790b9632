// Checks the hash table through its public calls and through accessors that expose buckets, split
// pointer, segments and memory contexts. The tests of the HtblTest fixture build their tables
// mostly under one parent context, fill them with numbered keys and compare the resulting shape
// with figures worked out from the growth rule. A replaceable system allocator, steered by two
// globals, makes chosen allocations fail so that the out-of-memory paths can be followed. A test
// that installs it has to arm it after the table is ready and take it out again before normal work
// goes on. The last test runs misuse in child processes that are expected to die.
#define QVD_SRC "tests/util/htbl_test"
#include "util/htbl.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/mtx.h"

namespace {

/* A system allocator that fails on demand: the call numbered `countdown` from now
 * (0 = the next alloc or resize), or every alloc of exactly `fail_size` bytes. */
long g_countdown = -1;
// Unlike the countdown this one is not used up: allocations of the given size keep failing until
// it is set back to 0, which switches it off.
size_t g_fail_size = 0;

// Counts one allocator call. With g_countdown at 2 the next two calls pass, the third fails and
// leaves the counter at -1, so a countdown produces a single failure and then switches itself off.
bool test_should_fail()
{
    if (g_countdown < 0)
        return false;
    return g_countdown-- == 0;
}

// The countdown is consulted first, so each allocation is counted whatever its size.
void *test_alloc(size_t size)
{
    if (test_should_fail() || (g_fail_size != 0 && size == g_fail_size))
        return nullptr;
    return malloc(size);
}

// A refused resize leaves the old block as it was, just as realloc does, so the caller still owns
// it. The size rule does not apply here.
void *test_resize(void *block, size_t size)
{
    if (test_should_fail())
        return nullptr;
    return realloc(block, size);
}

void test_release(void *block) { free(block); }

const MtxSysAlloc failing_sysalloc = {test_alloc, test_resize, test_release};

// Stores a small number in the pointer itself. Such values are compared and not dereferenced. 0
// would become a null pointer, which a fetch also answers for a missing key, so the numbering
// starts at 1.
void *as_value(intptr_t n) { return reinterpret_cast<void *>(n); }

std::string filler_key(int i) { return "k" + std::to_string(i); }

/* Each test owns a parent context; closing it frees every table made under it. */
class HtblTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        parent_ = MTX_OPEN();
        ASSERT_NE(parent_, MTXID_BAD);
    }
    void TearDown() override
    {
        // Comes first so that a test that stopped early with the failing allocator in place does
        // not hand it on to the next one.
        Mtx_set_sysalloc(nullptr);
        Mtx_close(parent_);
    }

    // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one. The table hangs under parent_, so a test need not free it.
    HTBL *make_table()
    {
        HTBL *t = Htbl_create(parent_);
        EXPECT_NE(t, HTBLID_BAD);
        return t;
    }

    /* Inserts keys filler_key(0 .. n-1) with values 1 .. n. */
    static void fill(HTBL *t, int n)
    {
        // A failed ASSERT leaves this function but not the calling test.
        for (int i = 0; i < n; i++)
            ASSERT_EQ(Htbl_insert(t, filler_key(i).c_str(), as_value(i + 1)), 1);
    }

    /* Every filler key fetches its own value, and the chains hold exactly the entries. */
    static void expect_all_present(HTBL *t, int n)
    {
        // Fetching proves that each key can be reached from its hash. Adding up the chains then
        // shows that no entry is linked twice or left over in another bucket, for instance after a
        // split. The table must hold the filler keys and nothing else.
        for (int i = 0; i < n; i++)
            ASSERT_EQ(Htbl_fetch(t, filler_key(i).c_str()), as_value(i + 1)) << filler_key(i);
        int32_t on_chains = 0;
        for (int32_t b = 0; b < Htbl_bucket_count(t); b++)
            on_chains += Htbl_chain_length(t, b);
        EXPECT_EQ(on_chains, n);
        EXPECT_EQ(Htbl_entry_count(t), n);
    }

    MTXID parent_ = MTXID_BAD;
};

TEST(HtblHash, hash_values_follow_the_multiply_xor_rule_modulo_1048583)
{
    // For each byte the hash is multiplied by 37 and combined by exclusive or with c - 32; the
    // modulus comes at the end. For abc the steps are 65, then 65 * 37 ^ 66 = 2343, then 2343 * 37
    // ^ 67 = 86752. For the byte 1 the difference is -31, as unsigned 4294967265, which leaves
    // 1019880.
    struct Case {
        const char *key;
        uint32_t hash;
    } const cases[] = {
        {"", 0},
        {" ", 0}, /* blank contributes c - 32 = 0 */
        {"a", 65},
        {"abc", 86752},
        {"Abc", 42944},
        {"key", 100163},
        {"Key", 60963},
        {"\x01", 1019880}, /* c - 32 is negative: taken as unsigned before the modulus */
        {"\xff", 223},     /* bytes are unsigned */
        {"hello world, a longer key", 984753},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Htbl_hash_value(c.key), c.hash) << '"' << c.key << '"';
}

TEST_F(HtblTest, new_table_has_32_buckets_one_segment_and_hangs_under_the_parent)
{
    HTBL *t = make_table();
    EXPECT_EQ(Htbl_bucket_count(t), 32);
    EXPECT_EQ(Htbl_maxp(t), 32);
    EXPECT_EQ(Htbl_split_pointer(t), 0);
    EXPECT_EQ(Htbl_segment_count(t), 1);
    EXPECT_EQ(Htbl_entry_count(t), 0);
    EXPECT_EQ(Mtx_first_child(parent_), Htbl_own_mtx(t));
    EXPECT_EQ(Mtx_first_child(Htbl_own_mtx(t)), Htbl_entry_mtx(t));
    EXPECT_EQ(Mtx_parent(Htbl_entry_mtx(t)), Htbl_own_mtx(t));

    // Both handles are fetched before the close, because the table they are read from goes away
    // with its parent.
    MTXID own = Htbl_own_mtx(t);
    MTXID entries = Htbl_entry_mtx(t);
    Mtx_close(parent_);
    EXPECT_EQ(Mtx_is_open(own), 0);
    EXPECT_EQ(Mtx_is_open(entries), 0);
    // TearDown closes parent_, so it needs an open context again.
    parent_ = MTX_OPEN();
}

TEST_F(HtblTest, table_without_parent_is_a_root_freed_by_htbl_free)
{
    // Without a parent the table's own context is a root that the fixture does not reach, so this
    // test has to free it itself.
    HTBL *t = Htbl_create(MTXID_BAD);
    ASSERT_NE(t, HTBLID_BAD);
    MTXID own = Htbl_own_mtx(t);
    EXPECT_EQ(Mtx_parent(own), MTXID_BAD);
    ASSERT_EQ(Htbl_insert(t, "a", as_value(1)), 1);
    EXPECT_EQ(Htbl_free(t), 1);
    EXPECT_EQ(Mtx_is_open(own), 0);
}

TEST_F(HtblTest, entry_and_key_copy_are_one_block_of_the_entry_context)
{
    HTBL *t = make_table();
    std::string key = "some key";
    ASSERT_EQ(Htbl_insert(t, key.c_str(), as_value(7)), 1);
    key[0] = 'X'; /* the table keeps its own copy */

    HTBL_ENTRY *e = htbl_search(t, "some key", nullptr, HTBL_FIND);
    ASSERT_NE(e, nullptr);
    // The key text starts directly behind the entry structure, so one allocation holds both and
    // one release frees both. That is why the context counts a single block, at the address of the
    // entry.
    EXPECT_EQ(e->key, reinterpret_cast<char *>(e + 1));
    EXPECT_STREQ(e->key, "some key");
    EXPECT_EQ(e->value, as_value(7));
    EXPECT_EQ(Mtx_block_count(Htbl_entry_mtx(t)), 1);
    EXPECT_EQ(Mtx_block_at(Htbl_entry_mtx(t), 0), e);
    EXPECT_EQ(Htbl_fetch(t, "Xome key"), nullptr);
}

TEST_F(HtblTest, insert_fetch_replace_and_delete)
{
    HTBL *t = make_table();
    ASSERT_EQ(Htbl_insert(t, "key", as_value(1)), 1);
    ASSERT_EQ(Htbl_insert(t, "Key", as_value(2)), 1); /* case matters */
    ASSERT_EQ(Htbl_insert(t, "", as_value(3)), 1);    /* the empty key is a key */
    ASSERT_EQ(Htbl_insert(t, "null", nullptr), 1);
    EXPECT_EQ(Htbl_entry_count(t), 4);
    EXPECT_EQ(htbl_hash(t, ""), 0);

    EXPECT_EQ(Htbl_fetch(t, "key"), as_value(1));
    EXPECT_EQ(Htbl_fetch(t, "Key"), as_value(2));
    EXPECT_EQ(Htbl_fetch(t, "KEY"), nullptr);
    EXPECT_EQ(Htbl_fetch(t, ""), as_value(3));
    // A stored null value and a missing key give the same answer from Htbl_fetch. The search on
    // the next line returns the entry itself and can tell them apart.
    EXPECT_EQ(Htbl_fetch(t, "null"), nullptr);
    EXPECT_NE(htbl_search(t, "null", nullptr, HTBL_FIND), nullptr);

    /* replacing keeps the entry and the count */
    HTBL_ENTRY *before = htbl_search(t, "key", nullptr, HTBL_FIND);
    EXPECT_EQ(Htbl_insert(t, "key", as_value(10)), 1);
    // The address and the block count stay the same, so replacing writes the new value into the
    // existing entry and allocates no second one.
    EXPECT_EQ(htbl_search(t, "key", nullptr, HTBL_FIND), before);
    EXPECT_EQ(Htbl_fetch(t, "key"), as_value(10));
    EXPECT_EQ(Htbl_entry_count(t), 4);
    EXPECT_EQ(Mtx_block_count(Htbl_entry_mtx(t)), 4);

    EXPECT_EQ(Htbl_delete(t, "absent"), 0);
    EXPECT_EQ(Htbl_delete(t, "key"), 1);
    EXPECT_EQ(Htbl_delete(t, "key"), 0);
    EXPECT_EQ(Htbl_fetch(t, "key"), nullptr);
    EXPECT_EQ(Htbl_fetch(t, "Key"), as_value(2));
    EXPECT_EQ(Htbl_entry_count(t), 3);
    EXPECT_EQ(Mtx_block_count(Htbl_entry_mtx(t)), 3); /* the entry was freed */
}

TEST_F(HtblTest, delete_unlinks_head_middle_and_tail_of_a_chain)
{
    /* Five keys that share bucket 0 of a fresh table. */
    HTBL *probe = make_table();
    std::vector<std::string> same;
    for (int i = 0; same.size() < 5; i++)
        if (htbl_hash(probe, filler_key(i).c_str()) == 0)
            same.push_back(filler_key(i));
    Htbl_free(probe);

    struct Case {
        // New entries go to the end of a chain, so the position in the list of keys is also the
        // place in the chain: 0 is the head and 4 the tail.
        const char *name;
        size_t victim;
    } const cases[] = {{"head", 0}, {"middle", 2}, {"tail", 4}};
    for (const Case &c : cases) {
        HTBL *t = make_table();
        for (size_t i = 0; i < same.size(); i++)
            ASSERT_EQ(Htbl_insert(t, same[i].c_str(), as_value(static_cast<intptr_t>(i + 1))), 1);
        ASSERT_EQ(Htbl_chain_length(t, 0), 5);

        EXPECT_EQ(Htbl_delete(t, same[c.victim].c_str()), 1) << c.name;
        EXPECT_EQ(Htbl_chain_length(t, 0), 4) << c.name;
        for (size_t i = 0; i < same.size(); i++) {
            // The victim must be gone and the four others must keep their values, which shows that
            // the link around the removed entry was joined correctly.
            void *want = i == c.victim ? nullptr : as_value(static_cast<intptr_t>(i + 1));
            EXPECT_EQ(Htbl_fetch(t, same[i].c_str()), want) << c.name << ' ' << same[i];
        }
        /* the chain still ends: a new key goes on after the survivors */
        EXPECT_EQ(Htbl_insert(t, same[c.victim].c_str(), as_value(99)), 1) << c.name;
        EXPECT_EQ(Htbl_chain_length(t, 0), 5) << c.name;
        Htbl_free(t);
    }
}

TEST_F(HtblTest, growth_by_linear_hashing_splits_one_bucket_per_step_past_1024_buckets)
{
    struct Case {
        int keys;
        // A split follows when there are more than five entries a bucket, so from 160 keys on the
        // bucket count is the number of keys divided by 5, rounded up. It equals maxp plus the
        // split pointer, and a segment holds 32 buckets: 6000 keys give 1200 buckets = 1024 + 176,
        // and 1200 / 32 = 37.5 needs 38 segments.
        int32_t buckets, maxp, split, segments;
    } const cases[] = {
        {160, 32, 32, 0, 1},      /* 160 / 32 = 5.0: no split yet */
        {161, 33, 32, 1, 2},      /* the first split opens segment 1 */
        {315, 63, 32, 31, 2},
        {316, 64, 64, 0, 2},      /* split pointer reached maxp: maxp doubles */
        {320, 64, 64, 0, 2},
        {321, 65, 64, 1, 3},
        {5115, 1023, 512, 511, 32},
        {5116, 1024, 1024, 0, 32}, /* the directory's first 32 segments are full */
        {5121, 1025, 1024, 1, 33}, /* the directory doubles for segment 32 */
        {6000, 1200, 1024, 176, 38},
        {20000, 4000, 2048, 1952, 125}, /* doubled twice more */
    };
    for (const Case &c : cases) {
        HTBL *t = make_table();
        fill(t, c.keys);
        EXPECT_EQ(Htbl_bucket_count(t), c.buckets) << c.keys << " keys";
        EXPECT_EQ(Htbl_maxp(t), c.maxp) << c.keys << " keys";
        EXPECT_EQ(Htbl_split_pointer(t), c.split) << c.keys << " keys";
        EXPECT_EQ(Htbl_segment_count(t), c.segments) << c.keys << " keys";
        expect_all_present(t, c.keys);
        Htbl_free(t);
    }
}

/* From 4096 buckets on a table splits towards one entry per bucket, two buckets per
 * insertion until the bucket count has caught up with the entries: key 20,476 makes the
 * 4096th bucket at five a bucket and, the table being large now, one more at once; key e
 * after that gives 2e - 36,855 buckets up to 36,855 keys, and one bucket per key from
 * there. */
TEST_F(HtblTest, large_tables_split_towards_one_entry_per_bucket_two_buckets_an_insertion)
{
    struct Case {
        int keys;
        // For 30,000 keys the formula above gives 60,000 - 36,855 = 23,145 buckets. The largest
        // power of two not above it is 16,384, which is maxp, and the split pointer is the
        // remainder 6761. Divided by 32 and rounded up this makes 724 segments.
        int32_t buckets, maxp, split, segments;
    } const cases[] = {
        {20475, 4095, 2048, 2047, 128}, /* still five entries a bucket */
        {20476, 4097, 4096, 1, 129},    /* the 4096th bucket, and the first at the lower limit */
        {20477, 4099, 4096, 3, 129},    /* two splits an insertion */
        {30000, 23145, 16384, 6761, 724},
        {36856, 36856, 32768, 4088, 1152}, /* caught up */
        {50000, 50000, 32768, 17232, 1563}, /* one split per insertion again */
    };
    for (const Case &c : cases) {
        HTBL *t = make_table();
        fill(t, c.keys);
        EXPECT_EQ(Htbl_bucket_count(t), c.buckets) << c.keys << " keys";
        EXPECT_EQ(Htbl_maxp(t), c.maxp) << c.keys << " keys";
        EXPECT_EQ(Htbl_split_pointer(t), c.split) << c.keys << " keys";
        EXPECT_EQ(Htbl_segment_count(t), c.segments) << c.keys << " keys";
        expect_all_present(t, c.keys);
        Htbl_free(t);
    }
}

TEST_F(HtblTest, keys_whose_hashes_agree_are_told_apart_by_their_text)
{
    /* Two-byte keys whose hashes are equal: (a - 32) * 37 ^ (b - 32) repeats. */
    std::map<uint32_t, std::string> by_hash;
    // A pair must turn up: the 94 printable characters give 8836 two-byte keys, but their hashes
    // all lie below 3584.
    std::string first, second;
    for (int a = 33; a < 127 && second.empty(); a++)
        for (int b = 33; b < 127 && second.empty(); b++) {
            std::string key{static_cast<char>(a), static_cast<char>(b)};
            // emplace does not overwrite, so on a repeated hash it returns the key that was
            // entered first with that value.
            auto [it, fresh] = by_hash.emplace(Htbl_hash_value(key.c_str()), key);
            if (!fresh) {
                first = it->second;
                second = key;
            }
        }
    ASSERT_FALSE(second.empty());

    HTBL *t = make_table();
    ASSERT_EQ(Htbl_insert(t, first.c_str(), as_value(1)), 1);
    // The second key is looked up while only the first is stored. A table that compared hashes
    // alone would wrongly find it here.
    EXPECT_EQ(Htbl_fetch(t, second.c_str()), nullptr);
    ASSERT_EQ(Htbl_insert(t, second.c_str(), as_value(2)), 1);
    EXPECT_EQ(Htbl_fetch(t, first.c_str()), as_value(1));
    EXPECT_EQ(Htbl_fetch(t, second.c_str()), as_value(2));
    // Equal hashes lead to the same bucket, so both entries hang on one chain, and deleting the
    // first must leave the second reachable.
    EXPECT_EQ(Htbl_chain_length(t, htbl_hash(t, first.c_str())), 2);
    EXPECT_EQ(Htbl_delete(t, first.c_str()), 1);
    EXPECT_EQ(Htbl_fetch(t, second.c_str()), as_value(2));
}

/* A bucket keeps the hashes of its first two entries: keys whose whole hashes agree must
 * still be told apart at every place of the chain, through insertions and deletions. */
TEST_F(HtblTest, three_keys_of_one_hash_are_found_at_each_place_of_their_chain)
{
    // Even three keys of one hash are certain to exist, since 8836 keys are more than twice the
    // 3584 possible values.
    std::map<uint32_t, std::vector<std::string>> by_hash;
    std::vector<std::string> same;
    for (int a = 33; a < 127 && same.empty(); a++)
        for (int b = 33; b < 127 && same.empty(); b++) {
            std::string key{static_cast<char>(a), static_cast<char>(b)};
            auto &keys = by_hash[Htbl_hash_value(key.c_str())];
            keys.push_back(key);
            if (keys.size() == 3)
                same = keys;
        }
    ASSERT_EQ(same.size(), 3u);

    struct Case {
        const char *name;
        size_t victim; /* deleted first, then entered again at the chain's end */
    } const cases[] = {{"first", 0}, {"second", 1}, {"third", 2}};
    for (const Case &c : cases) {
        HTBL *t = make_table();
        fill(t, 40); /* others on the chains too */
        // The table holds at most 43 entries and does not split below 161, so this bucket number
        // stays valid until the table is freed.
        int32_t bucket = htbl_hash(t, same[0].c_str());
        int32_t others = Htbl_chain_length(t, bucket);
        for (size_t i = 0; i < same.size(); i++) {
            // Checked just before the key goes in, while the earlier keys of the same hash are
            // already on the chain.
            EXPECT_EQ(Htbl_fetch(t, same[i].c_str()), nullptr) << c.name << ' ' << i;
            ASSERT_EQ(Htbl_insert(t, same[i].c_str(), as_value(static_cast<intptr_t>(100 + i))), 1);
        }
        for (size_t i = 0; i < same.size(); i++)
            EXPECT_EQ(Htbl_fetch(t, same[i].c_str()), as_value(static_cast<intptr_t>(100 + i))) << c.name << ' ' << i;

        ASSERT_EQ(Htbl_delete(t, same[c.victim].c_str()), 1) << c.name;
        EXPECT_EQ(Htbl_chain_length(t, bucket), others + 2) << c.name;
        for (size_t i = 0; i < same.size(); i++) {
            // With the victim gone the keys behind it move up one place, so the remaining two are
            // now found at other places of the chain than before.
            void *want = i == c.victim ? nullptr : as_value(static_cast<intptr_t>(100 + i));
            EXPECT_EQ(Htbl_fetch(t, same[i].c_str()), want) << c.name << ' ' << i;
        }
        ASSERT_EQ(Htbl_insert(t, same[c.victim].c_str(), as_value(7)), 1) << c.name;
        EXPECT_EQ(Htbl_fetch(t, same[c.victim].c_str()), as_value(7)) << c.name;
        // Deleting in this fixed order takes keys from different places in each case: with the
        // first as victim the chain order is second, third, first.
        EXPECT_EQ(Htbl_delete(t, same[0].c_str()), 1) << c.name;
        EXPECT_EQ(Htbl_delete(t, same[1].c_str()), 1) << c.name;
        EXPECT_EQ(Htbl_delete(t, same[2].c_str()), 1) << c.name;
        EXPECT_EQ(Htbl_chain_length(t, bucket), others) << c.name;
        expect_all_present(t, 40);
        Htbl_free(t);
    }
}

/* Past 65,536 buckets the buckets lie in blocks of a megabyte and more: every key stays
 * where its hash says, deletions keep the chains whole, and a walk still delivers the
 * buckets in order. */
TEST_F(HtblTest, a_table_of_70000_keys_keeps_every_key_through_deletions_and_walks)
{
    const int n = 70000;
    HTBL *t = make_table();
    fill(t, n);
    // So many keys are past the point where the bucket count has caught up, which leaves one
    // bucket per key.
    EXPECT_EQ(Htbl_bucket_count(t), n);
    expect_all_present(t, n);

    // Removes the keys 0, 3, 6 and so on, 23,334 of them, which leaves 46,666. The loop below
    // counts the survivors itself, and the chains and the walk must both come to that number.
    for (int i = 0; i < n; i += 3)
        ASSERT_EQ(Htbl_delete(t, filler_key(i).c_str()), 1) << i;
    int left = 0;
    for (int i = 0; i < n; i++) {
        void *want = i % 3 == 0 ? nullptr : as_value(i + 1);
        ASSERT_EQ(Htbl_fetch(t, filler_key(i).c_str()), want) << i;
        left += i % 3 != 0;
    }
    int32_t on_chains = 0;
    for (int32_t b = 0; b < Htbl_bucket_count(t); b++)
        on_chains += Htbl_chain_length(t, b);
    EXPECT_EQ(on_chains, left);

    HTBL_TRAV *tr = Htbl_traverse(t);
    ASSERT_NE(tr, nullptr);
    const char *key = nullptr;
    // Starts below bucket 0 so that the first key passes the order check.
    int32_t last_bucket = -1;
    int seen = 0;
    while (Htbl_next(tr, &key, nullptr)) {
        int32_t bucket = htbl_hash(t, key);
        ASSERT_GE(bucket, last_bucket) << key;
        last_bucket = bucket;
        seen++;
    }
    EXPECT_EQ(seen, left);
    Htbl_free(t);
}

TEST_F(HtblTest, an_insertion_at_the_located_position_walks_no_chain_again)
{
    HTBL *t = make_table();
    fill(t, 500);
    HTBL_POS pos;
    // Locating a missing key answers null but records in pos where it belongs. The addition uses
    // that position at once, with no change to the table in between.
    EXPECT_EQ(Htbl_locate(t, "new", &pos), nullptr);
    // The position keeps the full hash before the modulus, while Htbl_hash_value gives the reduced
    // one.
    EXPECT_EQ(pos.hash % 1048583, Htbl_hash_value("new"));
    HTBL_ENTRY *e = Htbl_add_at(t, &pos, "new", as_value(9));
    ASSERT_NE(e, nullptr);
    // Entry 501 makes 100 buckets hold more than five each and so sets off a split, which is why
    // the position is looked up afresh. The link is then the address of the pointer that leads to
    // the entry.
    EXPECT_EQ(Htbl_locate(t, "new", &pos), e);
    EXPECT_EQ(*pos.link, e);
    EXPECT_EQ(Htbl_fetch(t, "new"), as_value(9));
    ASSERT_EQ(Htbl_delete(t, "new"), 1);
    expect_all_present(t, 500);
}

TEST_F(HtblTest, abc_moves_from_bucket_0_to_bucket_32_with_the_first_split)
{
    HTBL *t = make_table();
    ASSERT_EQ(Htbl_insert(t, "abc", as_value(42)), 1);
    EXPECT_EQ(htbl_hash(t, "abc"), 0);
    // Together with abc this makes exactly five entries a bucket, the last state before a split.
    fill(t, 159); /* 160 entries */
    EXPECT_EQ(Htbl_bucket_count(t), 32);
    EXPECT_EQ(htbl_hash(t, "abc"), 0);

    ASSERT_EQ(Htbl_insert(t, "last", as_value(1)), 1); /* 161st */
    EXPECT_EQ(Htbl_bucket_count(t), 33);
    // The hash 86752 is a multiple of 32, so abc starts in bucket 0. Once that bucket is split its
    // keys are placed modulo 64, and 86752 mod 64 = 32.
    EXPECT_EQ(htbl_hash(t, "abc"), 32);
    EXPECT_EQ(Htbl_fetch(t, "abc"), as_value(42));

    /* every key of bucket 32 came from bucket 0 and hashes there now */
    HTBL_TRAV *tr = Htbl_traverse(t);
    const char *key;
    // Counted with htbl_hash and then compared with the real chain, which shows that the split
    // moved just those entries that now belong there.
    int in_32 = 0;
    while (Htbl_next(tr, &key, nullptr))
        if (htbl_hash(t, key) == 32)
            in_32++;
    EXPECT_EQ(in_32, Htbl_chain_length(t, 32));
    EXPECT_GE(in_32, 1);
}

TEST_F(HtblTest, traversal_delivers_every_entry_once_in_bucket_then_insertion_order)
{
    const int n = 1000; /* spans several segments and splits */
    HTBL *t = make_table();
    fill(t, n);
    // Remembers when each key was inserted, so that the walk can be checked against that order.
    std::map<std::string, int> order;
    for (int i = 0; i < n; i++)
        order[filler_key(i)] = i;

    HTBL_TRAV *tr = Htbl_traverse(t);
    ASSERT_NE(tr, nullptr);
    std::set<std::string> seen;
    int32_t last_bucket = -1;
    int last_index = -1;
    const char *key = nullptr;
    void *value = nullptr;
    while (Htbl_next(tr, &key, &value)) {
        // The set refuses a key it already holds, so second is false for an entry delivered twice.
        // Together with the size check at the end this proves that none is repeated or left out.
        ASSERT_TRUE(seen.insert(key).second) << "twice: " << key;
        int index = order.at(key);
        EXPECT_EQ(value, as_value(index + 1));
        int32_t bucket = htbl_hash(t, key);
        ASSERT_GE(bucket, last_bucket) << key;
        // Within a bucket the keys must appear in the order they were inserted. With 1000 keys
        // many buckets have been split by now, so this also shows that a split keeps the order of
        // the entries it divides.
        if (bucket == last_bucket) {
            EXPECT_GT(index, last_index) << "chain out of insertion order at " << key;
        }
        last_bucket = bucket;
        last_index = index;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(n));
}

TEST_F(HtblTest, traversal_records_are_freed_at_the_end_and_when_ended_early)
{
    HTBL *t = make_table();
    MTXID own = Htbl_own_mtx(t);
    // The walk's record is a block of the table's own context, so the block count shows whether it
    // was given back.
    int32_t blocks = Mtx_block_count(own);

    /* empty table: the first next ends the walk */
    HTBL_TRAV *tr = Htbl_traverse(t);
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(Mtx_block_count(own), blocks + 1);
    // The call that answers 0 also frees the record, so tr must not be used again after it.
    EXPECT_EQ(Htbl_next(tr, nullptr, nullptr), 0);
    EXPECT_EQ(Mtx_block_count(own), blocks);

    fill(t, 3);
    tr = Htbl_traverse(t);
    EXPECT_EQ(Htbl_next(tr, nullptr, nullptr), 1); /* null addresses are allowed */
    // A walk that is left before its end has to be closed with this call, otherwise its record
    // would stay until the table is freed.
    EXPECT_EQ(Htbl_end_traverse(tr), 1);
    EXPECT_EQ(Mtx_block_count(own), blocks);
}

TEST_F(HtblTest, clear_empties_every_chain_and_keeps_the_grown_size)
{
    HTBL *t = make_table();
    fill(t, 2000);
    // Taken before the clear, because the point is that none of these figures shrinks with the
    // entries.
    int32_t buckets = Htbl_bucket_count(t), maxp = Htbl_maxp(t), split = Htbl_split_pointer(t);
    int16_t segments = static_cast<int16_t>(Htbl_segment_count(t));
    ASSERT_GT(buckets, 32);

    EXPECT_EQ(Htbl_clear(t), 1);
    EXPECT_EQ(Htbl_entry_count(t), 0);
    EXPECT_EQ(Htbl_bucket_count(t), buckets);
    EXPECT_EQ(Htbl_maxp(t), maxp);
    EXPECT_EQ(Htbl_split_pointer(t), split);
    EXPECT_EQ(Htbl_segment_count(t), segments);
    for (int32_t b = 0; b < buckets; b++)
        ASSERT_EQ(Htbl_chain_length(t, b), 0) << "bucket " << b;
    EXPECT_EQ(Htbl_fetch(t, filler_key(0).c_str()), nullptr);
    EXPECT_EQ(Mtx_first_child(Htbl_own_mtx(t)), Htbl_entry_mtx(t));
    // The entries are gone as memory too, not just unlinked from their chains.
    EXPECT_EQ(Mtx_block_count(Htbl_entry_mtx(t)), 0);

    HTBL_TRAV *tr = Htbl_traverse(t);
    EXPECT_EQ(Htbl_next(tr, nullptr, nullptr), 0);

    /* later insertions use the grown size: 400 buckets, maxp 256, split pointer 144,
     * so "abc" (86752) goes to 86752 mod 256 = 224, a bucket not yet split */
    ASSERT_EQ(buckets, 400);
    ASSERT_EQ(Htbl_insert(t, "abc", as_value(5)), 1);
    int32_t b = htbl_hash(t, "abc");
    EXPECT_EQ(b, 224);
    EXPECT_EQ(Htbl_chain_length(t, b), 1);
    EXPECT_EQ(Htbl_fetch(t, "abc"), as_value(5));
}

TEST_F(HtblTest, insert_out_of_memory_answers_0_and_leaves_the_table_unchanged)
{
    HTBL *t = make_table();
    fill(t, 50);
    int32_t blocks = Mtx_block_count(Htbl_entry_mtx(t));

    Mtx_set_sysalloc(&failing_sysalloc);
    // The next request to the system allocator fails, which is the one for the new entry. The
    // countdown is then used up.
    g_countdown = 0;
    EXPECT_EQ(Htbl_insert(t, "new key", as_value(1)), 0);
    Mtx_set_sysalloc(nullptr);

    EXPECT_EQ(Htbl_fetch(t, "new key"), nullptr);
    // The failed insertion must leave no block, no link and no change in the count, so that the
    // same key can simply be inserted again later.
    EXPECT_EQ(Mtx_block_count(Htbl_entry_mtx(t)), blocks);
    expect_all_present(t, 50);
    EXPECT_EQ(Htbl_insert(t, "new key", as_value(1)), 1);
    EXPECT_EQ(Htbl_fetch(t, "new key"), as_value(1));
}

TEST_F(HtblTest, segment_out_of_memory_postpones_the_split)
{
    HTBL *t = make_table();
    fill(t, 160);

    Mtx_set_sysalloc(&failing_sysalloc);
    // Only requests of the size of a segment fail. The 161st entry itself gets its memory, but the
    // split it sets off cannot open segment 1.
    g_fail_size = sizeof(HTBL_SEGMENT);
    // Answers 1 because the entry is in the table. A split that cannot be made costs longer chains
    // and no data.
    EXPECT_EQ(Htbl_insert(t, filler_key(160).c_str(), as_value(161)), 1);
    EXPECT_EQ(Htbl_bucket_count(t), 32);
    EXPECT_EQ(Htbl_split_pointer(t), 0);
    EXPECT_EQ(Htbl_segment_count(t), 1);
    expect_all_present(t, 161);
    g_fail_size = 0;
    Mtx_set_sysalloc(nullptr);

    /* the next insertion makes the split */
    EXPECT_EQ(Htbl_insert(t, filler_key(161).c_str(), as_value(162)), 1);
    // 162 entries on 32 buckets are still over the limit, so this insertion tries again and splits
    // once.
    EXPECT_EQ(Htbl_bucket_count(t), 33);
    EXPECT_EQ(Htbl_segment_count(t), 2);
    expect_all_present(t, 162);
}

TEST_F(HtblTest, create_out_of_memory_answers_null_and_leaves_no_context_behind)
{
    Mtx_set_sysalloc(&failing_sysalloc);
    int failures = 0;
    // Makes creation fail at its first allocation, then at its second and so on, until a round
    // gets through without reaching the failing call. The limit of 50 just ends the loop if that
    // does not happen.
    for (long n = 0; n < 50; n++) {
        g_countdown = n;
        HTBL *t = Htbl_create(parent_);
        // A round that succeeds may leave the counter running, and it would then strike some later
        // allocation.
        g_countdown = -1;
        if (t != HTBLID_BAD) {
            Htbl_free(t);
            break;
        }
        failures++;
        // Whatever was opened before the failure must have been closed again, so the parent has no
        // child.
        EXPECT_EQ(Mtx_first_child(parent_), MTXID_BAD) << "allocation " << n;
    }
    // Shows that at least one allocation was really made to fail.
    EXPECT_GT(failures, 0);
    Mtx_set_sysalloc(nullptr);
}

TEST_F(HtblTest, traverse_out_of_memory_answers_null)
{
    HTBL *t = make_table();
    Mtx_set_sysalloc(&failing_sysalloc);
    // Armed after the table exists, so the failure meets the record of the walk.
    g_countdown = 0;
    EXPECT_EQ(Htbl_traverse(t), nullptr);
    Mtx_set_sysalloc(nullptr);
}

// Adds nothing but the name: googletest runs suites whose names end in DeathTest before the
// others.
class HtblDeathTest : public HtblTest {};

TEST_F(HtblDeathTest, foreign_handles_and_bad_actions_stop_the_process)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Records filled with zeros that did not come from Htbl_create or Htbl_traverse. The table has
    // to notice this before it follows their pointers.
    HTBL fake{};
    HTBL_TRAV fake_trav{};
    HTBL *t = make_table();
    // Each statement runs in its own child process, so t stays usable for the next one. Null
    // arguments and failed assertions have different messages, and the patterns stop before the
    // number of the source line so that they hold when the source moves.
    EXPECT_DEATH(Htbl_fetch(&fake, "a"), "Assertion failed: file src/util/htbl, line");
    EXPECT_DEATH(Htbl_insert(nullptr, "a", nullptr), "Illegal nil pointer: file src/util/htbl, line");
    EXPECT_DEATH(Htbl_fetch(t, nullptr), "Illegal nil pointer: file src/util/htbl, line");
    EXPECT_DEATH(htbl_search(t, "a", nullptr, 3), "Assertion failed: file src/util/htbl, line");
    EXPECT_DEATH(Htbl_next(&fake_trav, nullptr, nullptr), "Assertion failed: file src/util/htbl, line");
}

} // namespace
