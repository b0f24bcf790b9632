// Linked lists: the cursor, adding and removing, owned copies, searches, errno values.
#include "port/linklist.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <functional>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

// Checks the list module through a fixture that gives each test a fresh list and destroys it
// afterwards. A list holds either plain pointers of the caller, such as these arrays, or copies
// that it owns and frees itself. One helper turns a list into a string with the cursor's element
// in brackets, so order and cursor are compared together. Failing calls leave their reason in
// errno, and the last test swaps in a heap that fails on demand to check that nothing leaks.
char A[] = "a", B[] = "b", C[] = "c", D[] = "d", E[] = "e";

class LinklistTest : public ::testing::Test {
protected:
    // list_ has to be null at this point, because Linklist_Create refuses a pointer that already
    // leads to a list.
    void SetUp() override { ASSERT_EQ(Linklist_Create(&list_, "test list"), 1); }
    void TearDown() override
    {
        // A test may destroy list_ itself. Linklist_Destroy then sets the pointer to null, which
        // this check sees, so the list is not destroyed twice.
        if (Linklist_IsCreated(list_)) {
            EXPECT_EQ(Linklist_Destroy(&list_), 1);
        }
    }
    // ASSERT_EQ returns from the function it stands in, which is why this helper has to return
    // void.
    void add_all(std::initializer_list<char *> elements)
    {
        for (char *e : elements)
            ASSERT_EQ(Linklist_Add(list_, e), 1);
    }
    // The elements head to tail as texts, the cursor's in brackets.
    static std::string contents(const Linklist_t *list)
    {
        // Walks the nodes directly instead of through the list functions, so looking at a list
        // never moves its cursor. Each element must be a text ending in a zero byte. If the cursor
        // has run off the end, no brackets appear.
        std::string out;
        for (const Linklist_node_t *n = list->head; n != nullptr; n = n->next) {
            std::string e = static_cast<const char *>(n->data);
            out += n == list->current ? "[" + e + "]" : e;
        }
        return out;
    }
    std::string contents() const { return contents(list_); }
    // Gives null when there is no cursor and leaves the errno of Linklist_Get for the caller to
    // check.
    const char *cursor_element()
    {
        void *e = nullptr;
        return Linklist_Get(list_, &e) ? static_cast<const char *>(e) : nullptr;
    }

    Linklist_t *list_ = nullptr;
};

TEST_F(LinklistTest, create_cuts_the_name_and_refuses_a_list_that_exists)
{
    Linklist_t *other = nullptr;
    // 40 characters go in and the first 32 are kept.
    ASSERT_EQ(Linklist_Create(&other, "0123456789012345678901234567890123456789"), 1);
    EXPECT_STREQ(other->name, "01234567890123456789012345678901");
    // Remembered to show that the refused second creation neither replaces the list nor touches
    // its name.
    Linklist_t *same = other;
    errno = 0;
    EXPECT_EQ(Linklist_Create(&other, "again"), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(other, same);
    EXPECT_STREQ(other->name, "01234567890123456789012345678901");

    EXPECT_EQ(Linklist_Destroy(&other), 1);
    EXPECT_EQ(other, nullptr);
    errno = 0;
    // The first destroy has set the pointer to null. A missing list is reported with the same
    // EEXIST as one that exists already.
    EXPECT_EQ(Linklist_Destroy(&other), 0);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(LinklistTest, every_operation_on_a_missing_list_fails_with_17)
{
    // A struct that is not a list: its magic is wrong and the other fields are zero. The functions
    // must find that out before they use anything else in it.
    Linklist_t bad = {};
    bad.magic = 4711;
    void *e = nullptr;
    char buf[4];
    using Op = std::function<int(Linklist_t *)>;
    // The lambdas bring functions with different parameters to one signature. Count and Call fail
    // with -1, since 0 is a proper answer for them.
    struct Case {
        const char *what;
        Op op;
        int want;
    } cases[] = {
        {"GoFirst", [](Linklist_t *l) { return Linklist_GoFirst(l); }, 0},
        {"GoNext", [](Linklist_t *l) { return Linklist_GoNext(l); }, 0},
        {"GoOffset", [](Linklist_t *l) { return Linklist_GoOffset(l, 0); }, 0},
        {"Get", [&](Linklist_t *l) { return Linklist_Get(l, &e); }, 0},
        {"Add", [](Linklist_t *l) { return Linklist_Add(l, A); }, 0},
        {"AddCopy", [](Linklist_t *l) { return Linklist_AddCopy(l, "x", 2); }, 0},
        {"Insert", [](Linklist_t *l) { return Linklist_Insert(l, A); }, 0},
        {"Pop", [&](Linklist_t *l) { return Linklist_Pop(l, &e); }, 0},
        {"PopCopy", [&](Linklist_t *l) { return Linklist_PopCopy(l, buf, 1); }, 0},
        {"Remove", [](Linklist_t *l) { return Linklist_Remove(l); }, 0},
        {"RemoveAll", [](Linklist_t *l) { return Linklist_RemoveAll(l); }, 0},
        {"SearchString", [](Linklist_t *l) { return Linklist_SearchString(l, "a"); }, 0},
        {"IsCopy", [](Linklist_t *l) { return Linklist_IsCopy(l, nullptr); }, 0},
        {"Copy to it", [&](Linklist_t *l) { return Linklist_CopyAll(list_, l); }, 0},
        {"Count", [](Linklist_t *l) { return Linklist_Count(l); }, -1},
        {"Call", [](Linklist_t *l) { return Linklist_Call(l, [](void *) { return 0; }); }, -1},
    };
    // The source for "Copy to it" must not be empty: copying an empty list fails with ENOENT,
    // which would hide the missing destination.
    ASSERT_EQ(Linklist_Add(list_, A), 1);
    for (const Case &c : cases) {
        // The cast gives both entries of the braced list one type; a bare nullptr would not let
        // the compiler deduce it.
        for (Linklist_t *l : {static_cast<Linklist_t *>(nullptr), &bad}) {
            errno = 0;
            EXPECT_EQ(c.op(l), c.want) << c.what;
            EXPECT_EQ(errno, EEXIST) << c.what;
        }
    }
    EXPECT_EQ(Linklist_IsCreated(&bad), 0);
    // Neither Add nor Insert may have hung a node on the struct that is not a list.
    EXPECT_EQ(bad.head, nullptr);
}

TEST_F(LinklistTest, cursor_moves_fail_with_2_and_keep_the_cursor)
{
    errno = 0;
    EXPECT_EQ(Linklist_GoFirst(list_), 1); // an empty list has no cursor, yet it succeeds
    EXPECT_EQ(cursor_element(), nullptr);
    EXPECT_EQ(errno, ENOENT);

    add_all({A, B, C});
    void *e = nullptr;
    EXPECT_EQ(Linklist_GoLastGet(list_, &e), 1);
    EXPECT_EQ(e, C);
    errno = 0;
    // A step past the tail is refused and does not take the cursor off the list, unlike removing
    // the tail.
    EXPECT_EQ(Linklist_GoNext(list_), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(contents(), "ab[c]");

    EXPECT_EQ(Linklist_GoFirstGet(list_, &e), 1);
    errno = 0;
    EXPECT_EQ(Linklist_GoPrevious(list_), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(contents(), "[a]bc");

    // Three elements have the offsets 0 to 2, so these are the nearest wrong values on either
    // side.
    for (int bad : {-1, 3}) {
        errno = 0;
        EXPECT_EQ(Linklist_GoOffset(list_, bad), 0);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(Linklist_GoOffsetGet(list_, 1, &e), 1);
    EXPECT_EQ(e, B);
    EXPECT_EQ(Linklist_GoNextGet(list_, &e), 1);
    EXPECT_EQ(e, C);
    EXPECT_EQ(Linklist_GoPreviousGet(list_, &e), 1);
    EXPECT_EQ(e, B);
}

TEST_F(LinklistTest, add_keeps_the_cursor_except_on_an_empty_list)
{
    ASSERT_EQ(Linklist_Add(list_, A), 1);
    EXPECT_EQ(contents(), "[a]");
    ASSERT_EQ(Linklist_Add(list_, B), 1);
    // Push adds at the tail just as Add does, and the cursor stays on a.
    ASSERT_EQ(Linklist_Push(list_, C), 1);
    EXPECT_EQ(contents(), "[a]bc");
    EXPECT_EQ(Linklist_Count(list_), 3);
}

TEST_F(LinklistTest, insert_goes_in_front_of_the_cursor)
{
    add_all({A, B});
    ASSERT_EQ(Linklist_Insert(list_, C), 1); // cursor on the head
    EXPECT_EQ(contents(), "c[a]b");
    // The new node comes before the old head, so the head pointer has to move to it, or c would be
    // lost.
    EXPECT_EQ(list_->head->data, C);
    ASSERT_EQ(Linklist_GoLast(list_), 1);
    // The list is ca[b] here. d goes in front of b, which stays both cursor and tail.
    ASSERT_EQ(Linklist_Insert(list_, D), 1);
    EXPECT_EQ(contents(), "cad[b]");
    EXPECT_EQ(list_->tail->data, B);
}

TEST_F(LinklistTest, insert_without_cursor_appends_and_keeps_every_element)
{
    add_all({A, B});
    ASSERT_EQ(Linklist_GoLast(list_), 1);
    // b is cursor and tail at once. Once it is gone a is the tail and no element is the cursor, so
    // the insert has no place to go in front of.
    ASSERT_EQ(Linklist_Remove(list_), 1); // the cursor runs off the end
    ASSERT_EQ(Linklist_Insert(list_, C), 1);
    EXPECT_EQ(contents(), "ac");
    EXPECT_EQ(list_->tail->data, C);
    EXPECT_EQ(Linklist_Count(list_), 2);
}

TEST_F(LinklistTest, insert_copy_on_an_empty_list_makes_the_only_owned_element)
{
    // The size is counted in bytes and includes the ending zero: three letters and one make 4.
    ASSERT_EQ(Linklist_InsertCopy(list_, "xyz", 4), 1);
    EXPECT_EQ(contents(), "[xyz]");
    int size = -1;
    EXPECT_EQ(Linklist_IsCopy(list_, &size), 1);
    EXPECT_EQ(size, 4);
    // A single node must be head and tail at once, or later work at one end would miss it.
    EXPECT_EQ(list_->head, list_->tail);
}

TEST_F(LinklistTest, removing_the_tail_leaves_no_cursor_but_the_count)
{
    add_all({A, B, C});
    ASSERT_EQ(Linklist_GoOffset(list_, 1), 1);
    ASSERT_EQ(Linklist_Remove(list_), 1);
    EXPECT_EQ(contents(), "a[c]"); // the cursor moves to the following element
    // c is the last element, so nothing follows that could become the cursor. The list still holds
    // a.
    ASSERT_EQ(Linklist_Remove(list_), 1);
    errno = 0;
    EXPECT_EQ(cursor_element(), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Linklist_Count(list_), 1);
    errno = 0;
    // Remove works on the cursor, so it fails here although one element is left.
    EXPECT_EQ(Linklist_Remove(list_), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(list_->tail->data, A);

    // RemoveAll needs no cursor, unlike Remove.
    EXPECT_EQ(Linklist_RemoveAll(list_), 1);
    EXPECT_EQ(Linklist_Count(list_), 0);
    EXPECT_EQ(list_->head, nullptr);
    EXPECT_EQ(list_->tail, nullptr);
}

TEST_F(LinklistTest, push_and_pop_work_at_the_tail)
{
    ASSERT_EQ(Linklist_Push(list_, A), 1);
    ASSERT_EQ(Linklist_Push(list_, B), 1);
    void *e = nullptr;
    EXPECT_EQ(Linklist_Pop(list_, &e), 1);
    EXPECT_EQ(e, B);
    EXPECT_EQ(Linklist_Pop(list_, &e), 1);
    EXPECT_EQ(e, A);
    errno = 0;
    EXPECT_EQ(Linklist_Pop(list_, &e), 0);
    EXPECT_EQ(errno, ENOENT);

    // The zero bytes and 0xff show that copies go by the given size and do not end at the first
    // zero.
    const unsigned char bytes[5] = {1, 0, 0xff, 7, 0};
    ASSERT_EQ(Linklist_PushCopy(list_, bytes, 5), 1);
    unsigned char back[5] = {};
    EXPECT_EQ(Linklist_PopCopy(list_, back, 5), 1);
    EXPECT_EQ(memcmp(back, bytes, 5), 0);
    EXPECT_EQ(Linklist_Count(list_), 0);

    // An owned copy dies with its node: Pop hands out no freed block.
    ASSERT_EQ(Linklist_PushCopy(list_, "own", 4), 1);
    // Starting from A proves that the null seen afterwards was written by Linklist_Pop.
    e = A;
    EXPECT_EQ(Linklist_Pop(list_, &e), 1);
    EXPECT_EQ(e, nullptr);
}

TEST_F(LinklistTest, searches_start_at_the_cursor)
{
    char ab[] = "ab", abc[] = "abc", abd[] = "abd";
    add_all({ab, abc, abd});
    EXPECT_EQ(Linklist_GoFirstSearchString(list_, "abd"), 1);
    EXPECT_EQ(cursor_element(), abd);
    errno = 0;
    // The cursor is on abd and abc lies before it, so the search fails and leaves the cursor where
    // it was.
    EXPECT_EQ(Linklist_SearchString(list_, "abc"), 0); // nothing after the cursor
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(cursor_element(), abd);

    ASSERT_EQ(Linklist_GoFirst(list_), 1);
    ASSERT_EQ(Linklist_GoNext(list_), 1);
    // The cursor's own element is part of the search. Two characters of abx match both ab and abc,
    // so stopping on abc shows that the head was not tried.
    EXPECT_EQ(Linklist_SearchStringN(list_, "abx", 2), 1);
    EXPECT_EQ(cursor_element(), abc); // from the cursor, not the head
    errno = 0;
    // A length of 0 matches nothing, although ordinary string functions would call any two texts
    // equal over no characters.
    EXPECT_EQ(Linklist_GoFirstSearchStringN(list_, "ab", 0), 0);
    EXPECT_EQ(errno, ENOENT);

    char copy[] = "abc";
    EXPECT_EQ(Linklist_GoFirstSearchPointer(list_, copy), 0); // equal text, other pointer
    EXPECT_EQ(Linklist_GoFirstSearchPointer(list_, abc), 1);
    EXPECT_EQ(cursor_element(), abc);

    // The comparison gets the element first and the key second, and answers 0 for a hit, as strcmp
    // does. With the key 2, ab is passed over and abc, with 3 characters, is found.
    auto longer_than_2 = [](const void *element, const void *key) {
        return strlen(static_cast<const char *>(element)) > *static_cast<const size_t *>(key) ? 0 : 1;
    };
    size_t two = 2;
    EXPECT_EQ(Linklist_GoFirstSearch(list_, longer_than_2, &two), 1);
    EXPECT_EQ(cursor_element(), abc);

    Linklist_t *empty = nullptr;
    ASSERT_EQ(Linklist_Create(&empty, "empty"), 1);
    errno = 0;
    EXPECT_EQ(Linklist_GoFirstSearchString(empty, "a"), 0);
    EXPECT_EQ(errno, ENOENT);
    Linklist_Destroy(&empty);
}

TEST_F(LinklistTest, is_copy_tells_owned_elements)
{
    ASSERT_EQ(Linklist_Add(list_, A), 1);
    ASSERT_EQ(Linklist_AddCopy(list_, "bb", 3), 1);
    int size = -1;
    // Adding did not move the cursor, so it is still on the plain element a. The answer is 0 and
    // the size is set to 0.
    EXPECT_EQ(Linklist_IsCopy(list_, &size), 0);
    EXPECT_EQ(size, 0);
    ASSERT_EQ(Linklist_GoNext(list_), 1);
    EXPECT_EQ(Linklist_IsCopy(list_, &size), 1);
    EXPECT_EQ(size, 3);
    char out[3] = {};
    EXPECT_EQ(Linklist_GetCopy(list_, out, 3), 1);
    EXPECT_STREQ(out, "bb");
    // bb was the tail, so no cursor is left. ENOENT now tells this 0 from the 0 given for a plain
    // element.
    ASSERT_EQ(Linklist_Remove(list_), 1);
    errno = 0;
    EXPECT_EQ(Linklist_IsCopy(list_, &size), 0);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(Linklist_AddCopy(list_, "x", -1), 0);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(LinklistTest, copy_gives_the_destination_its_own_copy_of_owned_elements)
{
    ASSERT_EQ(Linklist_AddCopy(list_, "owned", 6), 1);
    ASSERT_EQ(Linklist_Add(list_, B), 1);
    Linklist_t *dest = nullptr;
    ASSERT_EQ(Linklist_Create(&dest, "dest"), 1);
    ASSERT_EQ(Linklist_CopyAll(list_, dest), 1);
    EXPECT_EQ(contents(dest), "[owned]b");
    // The owned element must lie at another address in the copy, while the plain one below keeps
    // the caller's pointer.
    EXPECT_NE(dest->head->data, list_->head->data);
    EXPECT_EQ(dest->tail->data, B);
    // The source goes first: if dest shared its block, the text read next would already be freed.
    ASSERT_EQ(Linklist_Destroy(&list_), 1);
    EXPECT_STREQ(static_cast<const char *>(dest->head->data), "owned");

    Linklist_t *empty = nullptr;
    ASSERT_EQ(Linklist_Create(&empty, "empty"), 1);
    errno = 0;
    EXPECT_EQ(Linklist_CopyAll(empty, dest), 0);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(Linklist_GoFirst(dest), 1);
    // Move takes the cursor's element. owned leaves dest, whose cursor passes on to b, and becomes
    // the cursor of the list that was empty.
    ASSERT_EQ(Linklist_Move(dest, empty), 1);
    EXPECT_EQ(contents(dest), "[b]");
    EXPECT_EQ(contents(empty), "[owned]");
    // The rest is added behind what is there: b follows owned, and the cursor stays on owned.
    ASSERT_EQ(Linklist_MoveAll(dest, empty), 1);
    EXPECT_EQ(Linklist_Count(dest), 0);
    EXPECT_EQ(contents(empty), "[owned]b");
    Linklist_Destroy(&empty);
    Linklist_Destroy(&dest);
}

TEST_F(LinklistTest, call_counts_the_answers_0)
{
    errno = 0;
    // Nothing to call gives -1 with ENOENT, which keeps it apart from a 0 that means no element
    // answered 0.
    EXPECT_EQ(Linklist_Call(list_, [](void *) { return 0; }), -1);
    EXPECT_EQ(errno, ENOENT);
    add_all({A, B, C, D, E});
    auto zero_for_b_and_d = [](void *e) {
        char c = *static_cast<char *>(e);
        return c == 'b' || c == 'd' ? 0 : 1;
    };
    EXPECT_EQ(Linklist_Call(list_, zero_for_b_and_d), 2);

    // Every element sees the extra arguments from the first.
    auto matches = [](void *e, va_list args) {
        // va_arg uses up the list it reads, so Linklist_CallArgs has to hand every element a fresh
        // start. Only then does the last element, e, find "e" as the second argument.
        const char *first = va_arg(args, const char *);
        const char *second = va_arg(args, const char *);
        return strcmp(static_cast<char *>(e), first) == 0 || strcmp(static_cast<char *>(e), second) == 0
                   ? 0
                   : 1;
    };
    EXPECT_EQ(Linklist_CallArgs(list_, matches, "a", "e"), 2);
    EXPECT_EQ(contents(), "[a]bcde");
}

TEST_F(LinklistTest, dump_prints_every_node_and_marks_the_cursor)
{
    ASSERT_EQ(Linklist_Add(list_, A), 1);
    ASSERT_EQ(Linklist_AddCopy(list_, "x", 2), 1);
    ASSERT_EQ(Linklist_GoLast(list_), 1);
    // The addresses differ from run to run, so the expected text has to be put together here. The
    // star belongs to node 001, where GoLast put the cursor.
    char want[256];
    snprintf(want, sizeof want,
             "*** Dump for Linklist_t \"test list\"\n"
             "    Node: 000 (Data: %p Copy? FALSE)\n"
             "    Node: 001 (Data: %p Copy?  TRUE) *\n"
             "*** Dump for Linklist_t \"test list\" done\n",
             static_cast<void *>(A), list_->tail->data);
    testing::internal::CaptureStdout();
    // With null in place of a stream the dump goes to standard output, where the capture finds it.
    EXPECT_EQ(Linklist_Dump(list_, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want);

    testing::internal::CaptureStdout();
    EXPECT_EQ(Linklist_Dump(nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Dump failed, bad Linklist_t!\n");
}

// A heap that fails its Nth allocation from now and counts what is outstanding.
int heap_fail_at = 0;
// Set back to 0 before each step, so that heap_fail_at counts from there.
int heap_calls = 0;
// Blocks granted less blocks released; 0 at the end means that nothing leaked.
int heap_live = 0;
void *failing_alloc(size_t size)
{
    // The counter goes up before it is compared, so a heap_fail_at of 0 is never met and switches
    // the failing off.
    if (++heap_calls == heap_fail_at)
        return nullptr;
    ++heap_live;
    return malloc(size);
}
void counting_release(void *block)
{
    // Every call counts, so the balance comes out right only if each granted block is released
    // exactly once.
    --heap_live;
    free(block);
}

TEST(LinklistMemory, failed_allocations_report_12_and_free_the_copy)
{
    // Installed before the list exists, so that all its blocks come from and go back to this one
    // pair of functions.
    Linklist_set_sysalloc(failing_alloc, counting_release);
    Linklist_t *list = nullptr;
    heap_calls = 0;
    heap_fail_at = 1;
    errno = 0;
    EXPECT_EQ(Linklist_Create(&list, "l"), 0);
    EXPECT_EQ(errno, ENOMEM);
    // The pointer must stay null after the failure, or the next Linklist_Create on it would be
    // refused with EEXIST.
    EXPECT_EQ(list, nullptr);

    heap_fail_at = 0;
    ASSERT_EQ(Linklist_Create(&list, "l"), 1);
    // The blocks of the empty list itself are the base line for the check after the failed
    // AddCopy.
    int live = heap_live;
    // AddCopy allocates the copy, then the node: a failing node takes the copy with it.
    heap_calls = 0;
    heap_fail_at = 2;
    errno = 0;
    EXPECT_EQ(Linklist_AddCopy(list, "abc", 4), 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(heap_live, live);
    EXPECT_EQ(Linklist_Count(list), 0);

    // A plain Add makes no copy, so its node is the first allocation and the one to fail.
    heap_calls = 0;
    heap_fail_at = 1;
    EXPECT_EQ(Linklist_Add(list, A), 0);
    EXPECT_EQ(errno, ENOMEM);
    heap_fail_at = 0;
    // Destroyed while the counting heap is still in place; otherwise the blocks would be released
    // without being counted.
    EXPECT_EQ(Linklist_Destroy(&list), 1);
    EXPECT_EQ(heap_live, 0);
    Linklist_set_sysalloc(nullptr, nullptr);
}

} // namespace
