// Implements a doubly linked list of untyped pointers with one built-in cursor, which most reads,
// inserts, removals and searches work from. The exported functions are thin layers over the
// helpers in the unnamed namespace, which check the list, make nodes, link them and take them out.
// A node either borrows the caller's pointer or owns a byte copy, and its copy flag decides
// whether freeing the node frees the data as well. Failures are told by the return value with the
// cause in errno, so callers position the cursor, check the answer and then use the element.
#define QVD_SRC "src/port/linklist"
#include "port/linklist.h"
#include "util/qvd.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

/* The heap under every list (replaceable by tests). */
struct linklist_heap_t {
    void *(*alloc)(size_t size);
    void (*release)(void *block);
};
// Both pointers belong together, because a block must go back to the heap it came from.
linklist_heap_t linklist_heap = {malloc, free};

void *linklist_zalloc(size_t size)
{
    // At least one byte is requested, because an allocator may answer null for size 0, which would
    // look like a lack of memory. A copy of zero bytes therefore still has an address.
    void *block = linklist_heap.alloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    // Callers rely on the zeros: a new node starts with null links and copy 0, and a new list
    // starts empty without a cursor.
    memset(block, 0, size == 0 ? 1 : size);
    return block;
}

void linklist_release(void *block)
{
    linklist_heap.release(block);
}

/* The guard every operation starts with. */
bool linklist_exists(const Linklist_t *list)
{
    // The magic number tells a live list from other memory. Both a null pointer and a wrong number
    // are reported as EEXIST.
    if (list == nullptr || list->magic != LINKLIST_MAGIC) {
        errno = EEXIST;
        return false;
    }
    return true;
}

bool linklist_has_cursor(const Linklist_t *list)
{
    // The cursor is null in an empty list, and also after the last node was removed while the
    // cursor stood on it.
    if (list->current == nullptr) {
        errno = ENOENT;
        return false;
    }
    return true;
}

Linklist_node_t *linklist_new_node(void *data)
{
    auto *node = static_cast<Linklist_node_t *>(linklist_zalloc(sizeof(Linklist_node_t)));
    if (node != nullptr)
        node->data = data;
    return node;
}

void linklist_link_tail(Linklist_t *list, Linklist_node_t *node)
{
    node->prev = list->tail;
    node->next = nullptr;
    if (list->tail != nullptr)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    // Only the first element of an empty list takes the cursor. Adding to a list that has elements
    // leaves the cursor where it is, even when it is null.
    if (list->head == node)
        list->current = node;
}

/* In front of the cursor; with elements but no cursor (the cursor ran off the end) the
 * position in front of the end is the tail. */
void linklist_link_before_cursor(Linklist_t *list, Linklist_node_t *node)
{
    Linklist_node_t *at = list->current;
    if (at == nullptr) {
        linklist_link_tail(list, node);
        return;
    }
    // The cursor stays on its element, so inserting x and then y in front of c gives x, y, c. In
    // an empty list the first insert takes the cursor, so inserting a and then b gives b, a.
    node->next = at;
    node->prev = at->prev;
    if (at->prev != nullptr)
        at->prev->next = node;
    else
        list->head = node;
    at->prev = node;
}

void linklist_free_node(Linklist_node_t *node)
{
    // Borrowed data stays with the caller; only bytes that linklist_add_copy allocated are
    // released here.
    if (node->copy != 0)
        linklist_release(node->data);
    linklist_release(node);
}

void linklist_unlink(Linklist_t *list, Linklist_node_t *node)
{
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    // Removing the cursor's node moves the cursor to the following one, which lets
    // Linklist_RemoveAll loop without stepping. In 1, 2, 3 with the cursor on 2, one removal puts
    // it on 3 and a second leaves it null, although 1 remains.
    if (list->current == node)
        list->current = node->next;
}

/* Moves the cursor one step along `link` (next or prev); ENOENT at the end. */
int linklist_step(Linklist_t *list, Linklist_node_t *Linklist_node_t::*link)
{
    if (!linklist_exists(list) || !linklist_has_cursor(list))
        return 0;
    if (list->current->*link == nullptr) {
        errno = ENOENT;
        return 0;
    }
    list->current = list->current->*link;
    return 1;
}

/* The last node, or null (ENOENT) in an empty list. */
Linklist_node_t *linklist_last(Linklist_t *list)
{
    if (!linklist_exists(list))
        return nullptr;
    // Works from the tail and ignores the cursor, so popping needs no positioning.
    if (list->tail == nullptr)
        errno = ENOENT;
    return list->tail;
}

/* Copies count bytes of an element out; a negative count is refused (EINVAL). */
bool linklist_copy_out(const void *data, void *destination, int count)
{
    if (count < 0) {
        errno = EINVAL;
        return false;
    }
    // With a count of 0 nothing is copied and the destination is not looked at.
    if (count > 0) {
        QVD_NIL(destination);
        memcpy(destination, data, static_cast<size_t>(count));
    }
    return true;
}

/* Calls each element in turn, reading the next link first so that the call may remove
 * the element it is given: the number of calls that answered 0, or -1 (ENOENT when the
 * list is empty). */
template <class Call>
int linklist_call_each(Linklist_t *list, Call call)
{
    if (!linklist_exists(list))
        return -1;
    if (list->head == nullptr) {
        errno = ENOENT;
        return -1;
    }
    int zeros = 0;
    for (Linklist_node_t *node = list->head; node != nullptr;) {
        // Only the element passed to the call may be removed, because the following node is
        // already held here. The walk does not set the cursor, so a call that wants to remove its
        // element has to position the cursor itself.
        Linklist_node_t *next = node->next;
        if (call(node->data) == 0)
            ++zeros;
        node = next;
    }
    return zeros;
}

enum class linklist_where { tail, before_cursor };

void linklist_link(Linklist_t *list, Linklist_node_t *node, linklist_where where)
{
    if (where == linklist_where::tail)
        linklist_link_tail(list, node);
    else
        linklist_link_before_cursor(list, node);
}

int linklist_add(Linklist_t *list, void *element, linklist_where where)
{
    if (!linklist_exists(list))
        return 0;
    // Stores the pointer as it is. The caller must keep the data alive while the node is in the
    // list and release it afterwards.
    Linklist_node_t *node = linklist_new_node(element);
    if (node == nullptr)
        return 0;
    linklist_link(list, node, where);
    return 1;
}

int linklist_add_copy(Linklist_t *list, const void *source, int count, linklist_where where)
{
    if (!linklist_exists(list))
        return 0;
    if (count < 0) {
        errno = EINVAL;
        return 0;
    }
    if (count > 0)
        QVD_NIL(source);
    // The bytes are copied before the node is made, and nothing is linked until both exist, so a
    // failure leaves the list unchanged.
    void *copy = linklist_zalloc(static_cast<size_t>(count));
    if (copy == nullptr)
        return 0;
    if (count > 0)
        memcpy(copy, source, static_cast<size_t>(count));
    Linklist_node_t *node = linklist_new_node(copy);
    if (node == nullptr) {
        // The release function can be replaced and might change errno, so the cause of the failure
        // is kept across it.
        int saved = errno;
        linklist_release(copy);
        errno = saved;
        return 0;
    }
    // From here on linklist_free_node releases the bytes together with the node. The size is kept
    // so that Linklist_Copy can duplicate them.
    node->copy = 1;
    node->copy_size = count;
    linklist_link(list, node, where);
    return 1;
}

int linklist_compare_string(const void *element, const void *key)
{
    return strcmp(static_cast<const char *>(element), static_cast<const char *>(key));
}

/* Key of the bounded string search. */
struct linklist_nkey_t {
    const char *text;
    int length;
};

int linklist_compare_string_n(const void *element, const void *key)
{
    const auto *k = static_cast<const linklist_nkey_t *>(key);
    if (k->length <= 0)
        return 1; // length 0 matches nothing
    // Compares at most length characters, which makes this a prefix match: key "ab" with length 2
    // finds "abc".
    return strncmp(static_cast<const char *>(element), k->text, static_cast<size_t>(k->length));
}

int linklist_ComparePointer(const void *element, const void *key)
{
    // Compares addresses, not contents, so two equal texts stored in different blocks stay
    // distinct.
    return element == key ? 0 : 1;
}

void linklist_Dump(int index, void *element, int copy, int current)
{
    printf("    Node: %03d (Data: %p Copy? %s)", index, element, copy != 0 ? " TRUE" : "FALSE");
    if (current != 0)
        printf(" *");
    printf("\n");
}

} // namespace

// Passing null restores malloc or free. The change affects every list at once, so it belongs at a
// time when no list is alive; otherwise a block would be released by a function that did not
// allocate it.
extern "C" void Linklist_set_sysalloc(void *(*alloc)(size_t), void (*release)(void *))
{
    linklist_heap.alloc = alloc != nullptr ? alloc : malloc;
    linklist_heap.release = release != nullptr ? release : free;
}

extern "C" int Linklist_IsCreated(const Linklist_t *list)
{
    return list != nullptr && list->magic == LINKLIST_MAGIC ? 1 : 0;
}

extern "C" int Linklist_Create(Linklist_t **list, const char *name)
{
    QVD_NIL(list);
    QVD_NIL(name);
    // The caller's pointer is read before it is written, so it must start out null or refer to a
    // list. A live list is left as it is and answered with EEXIST.
    if (Linklist_IsCreated(*list)) {
        errno = EEXIST;
        return 0;
    }
    auto *made = static_cast<Linklist_t *>(linklist_zalloc(sizeof(Linklist_t)));
    if (made == nullptr)
        return 0;
    made->magic = LINKLIST_MAGIC;
    // strncpy writes no closing null when the name fills the whole length, so the next line sets
    // one. Longer names are cut.
    strncpy(made->name, name, LINKLIST_NAMELEN);
    made->name[LINKLIST_NAMELEN] = '\0';
    *list = made;
    return 1;
}

extern "C" int Linklist_Destroy(Linklist_t **list)
{
    QVD_NIL(list);
    if (!linklist_exists(*list))
        return 0;
    // Frees the nodes and the owned copies; borrowed elements are left to the caller. The caller's
    // pointer is nulled afterwards, so the same variable can be passed to Linklist_Create again.
    Linklist_RemoveAll(*list);
    (*list)->magic = 0;
    linklist_release(*list);
    *list = nullptr;
    return 1;
}

extern "C" int Linklist_GoFirst(Linklist_t *list)
{
    if (!linklist_exists(list))
        return 0;
    // Succeeds on an empty list too and leaves the cursor null. The ENOENT then comes from the
    // read or search that follows.
    list->current = list->head;
    return 1;
}

extern "C" int Linklist_GoLast(Linklist_t *list)
{
    if (!linklist_exists(list))
        return 0;
    list->current = list->tail;
    return 1;
}

extern "C" int Linklist_GoNext(Linklist_t *list)
{
    return linklist_step(list, &Linklist_node_t::next);
}

extern "C" int Linklist_GoPrevious(Linklist_t *list)
{
    return linklist_step(list, &Linklist_node_t::prev);
}

extern "C" int Linklist_GoOffset(Linklist_t *list, int index)
{
    if (!linklist_exists(list))
        return 0;
    // Offsets count from 0 at the head. The walk uses a local pointer, so a negative or too large
    // index gives ENOENT and leaves the cursor in place.
    Linklist_node_t *node = index < 0 ? nullptr : list->head;
    for (int i = 0; node != nullptr && i < index; ++i)
        node = node->next;
    if (node == nullptr) {
        errno = ENOENT;
        return 0;
    }
    list->current = node;
    return 1;
}

extern "C" int Linklist_Get(Linklist_t *list, void **element)
{
    QVD_NIL(element);
    if (!linklist_exists(list) || !linklist_has_cursor(list))
        return 0;
    *element = list->current->data;
    return 1;
}

extern "C" int Linklist_GetCopy(Linklist_t *list, void *destination, int count)
{
    if (!linklist_exists(list) || !linklist_has_cursor(list))
        return 0;
    return linklist_copy_out(list->current->data, destination, count) ? 1 : 0;
}

extern "C" int Linklist_GoFirstGet(Linklist_t *list, void **element)
{
    // The read runs only if the move succeeded, so a failed move leaves the output untouched.
    return Linklist_GoFirst(list) && Linklist_Get(list, element);
}

extern "C" int Linklist_GoLastGet(Linklist_t *list, void **element)
{
    return Linklist_GoLast(list) && Linklist_Get(list, element);
}

extern "C" int Linklist_GoNextGet(Linklist_t *list, void **element)
{
    return Linklist_GoNext(list) && Linklist_Get(list, element);
}

extern "C" int Linklist_GoPreviousGet(Linklist_t *list, void **element)
{
    return Linklist_GoPrevious(list) && Linklist_Get(list, element);
}

extern "C" int Linklist_GoOffsetGet(Linklist_t *list, int index, void **element)
{
    return Linklist_GoOffset(list, index) && Linklist_Get(list, element);
}

extern "C" int Linklist_Add(Linklist_t *list, void *element)
{
    return linklist_add(list, element, linklist_where::tail);
}

extern "C" int Linklist_AddCopy(Linklist_t *list, const void *source, int count)
{
    return linklist_add_copy(list, source, count, linklist_where::tail);
}

extern "C" int Linklist_Insert(Linklist_t *list, void *element)
{
    return linklist_add(list, element, linklist_where::before_cursor);
}

extern "C" int Linklist_InsertCopy(Linklist_t *list, const void *source, int count)
{
    return linklist_add_copy(list, source, count, linklist_where::before_cursor);
}

extern "C" int Linklist_Push(Linklist_t *list, void *element)
{
    // Push adds at the tail and Pop takes from there, so the pair works as a stack: after pushing
    // a and b, b comes off first.
    return Linklist_Add(list, element);
}

extern "C" int Linklist_PushCopy(Linklist_t *list, const void *source, int count)
{
    return Linklist_AddCopy(list, source, count);
}

extern "C" int Linklist_Pop(Linklist_t *list, void **element)
{
    QVD_NIL(element);
    // If the cursor stands on the tail, unlinking it leaves the cursor null.
    Linklist_node_t *node = linklist_last(list);
    if (node == nullptr)
        return 0;
    // An owned copy dies with its node; handing out its address would leave the
    // caller a freed block.
    *element = node->copy != 0 ? nullptr : node->data;
    linklist_unlink(list, node);
    linklist_free_node(node);
    return 1;
}

extern "C" int Linklist_PopCopy(Linklist_t *list, void *destination, int count)
{
    Linklist_node_t *node = linklist_last(list);
    // The bytes are copied out before the node is unlinked, so a refused count leaves the element
    // in the list.
    if (node == nullptr || !linklist_copy_out(node->data, destination, count))
        return 0;
    linklist_unlink(list, node);
    linklist_free_node(node);
    return 1;
}

extern "C" int Linklist_Remove(Linklist_t *list)
{
    if (!linklist_exists(list) || !linklist_has_cursor(list))
        return 0;
    // The node is kept in a local variable because unlinking moves the cursor on before the node
    // is freed.
    Linklist_node_t *node = list->current;
    linklist_unlink(list, node);
    linklist_free_node(node);
    return 1;
}

extern "C" int Linklist_RemoveAll(Linklist_t *list)
{
    if (!linklist_exists(list))
        return 0;
    // Starting at the head matters: removal only moves the cursor forward, so nodes in front of it
    // would otherwise remain.
    list->current = list->head;
    while (list->current != nullptr)
        Linklist_Remove(list);
    return 1;
}

extern "C" int Linklist_Search(Linklist_t *list, Linklist_cmp_t cmp, const void *key)
{
    QVD_NIL(cmp);
    if (!linklist_exists(list) || !linklist_has_cursor(list))
        return 0;
    // The cursor's own element is tested first, so finding the next match takes a Linklist_GoNext
    // after each hit. A search that finds nothing leaves the cursor on the last element, not where
    // it began.
    for (;;) {
        if (cmp(list->current->data, key) == 0)
            return 1;
        if (list->current->next == nullptr)
            break;
        list->current = list->current->next;
    }
    errno = ENOENT;
    return 0;
}

extern "C" int Linklist_SearchString(Linklist_t *list, const char *key)
{
    QVD_NIL(key);
    return Linklist_Search(list, linklist_compare_string, key);
}

extern "C" int Linklist_SearchStringN(Linklist_t *list, const char *key, int length)
{
    QVD_NIL(key);
    // The key lives on the stack, which is enough because the search uses it only during the call.
    linklist_nkey_t nkey = {key, length};
    return Linklist_Search(list, linklist_compare_string_n, &nkey);
}

extern "C" int Linklist_SearchPointer(Linklist_t *list, const void *key)
{
    return Linklist_Search(list, linklist_ComparePointer, key);
}

extern "C" int Linklist_GoFirstSearch(Linklist_t *list, Linklist_cmp_t cmp, const void *key)
{
    // Starts over from the head, whatever the cursor's position. On an empty list the first step
    // succeeds and the search then answers ENOENT.
    return Linklist_GoFirst(list) && Linklist_Search(list, cmp, key);
}

extern "C" int Linklist_GoFirstSearchString(Linklist_t *list, const char *key)
{
    return Linklist_GoFirst(list) && Linklist_SearchString(list, key);
}

extern "C" int Linklist_GoFirstSearchStringN(Linklist_t *list, const char *key, int length)
{
    return Linklist_GoFirst(list) && Linklist_SearchStringN(list, key, length);
}

extern "C" int Linklist_GoFirstSearchPointer(Linklist_t *list, const void *key)
{
    return Linklist_GoFirst(list) && Linklist_SearchPointer(list, key);
}

extern "C" int Linklist_IsCopy(Linklist_t *list, int *size)
{
    if (!linklist_exists(list) || !linklist_has_cursor(list))
        return 0;
    const Linklist_node_t *node = list->current;
    // The size is written only when there is a current element; a borrowed pointer reports 0
    // bytes. A return value of 0 can mean a borrowed element or a failure.
    if (size != nullptr)
        *size = node->copy != 0 ? node->copy_size : 0;
    return node->copy != 0 ? 1 : 0;
}

extern "C" int Linklist_Copy(Linklist_t *list, Linklist_t *destination)
{
    if (!linklist_exists(list) || !linklist_has_cursor(list))
        return 0;
    if (!linklist_exists(destination))
        return 0;
    const Linklist_node_t *node = list->current;
    // Owned bytes are duplicated, so each list frees its own block. A borrowed pointer is shared,
    // and both lists then refer to the same data.
    if (node->copy != 0)
        return Linklist_AddCopy(destination, node->data, node->copy_size);
    return Linklist_Add(destination, node->data);
}

extern "C" int Linklist_Move(Linklist_t *list, Linklist_t *destination)
{
    // Removal advances the cursor, so repeated calls move successive elements: with the cursor on
    // a in a, b, c, two calls leave only c. An owned copy has a new address after the move.
    return Linklist_Copy(list, destination) && Linklist_Remove(list);
}

extern "C" int Linklist_CopyAll(Linklist_t *list, Linklist_t *destination)
{
    // An empty source answers 0 with ENOENT, because Linklist_Copy finds no cursor. If a copy
    // fails midway, the elements already added stay in the destination and the source cursor rests
    // on the one that failed.
    if (!Linklist_GoFirst(list))
        return 0;
    for (;;) {
        if (!Linklist_Copy(list, destination))
            return 0;
        if (list->current->next == nullptr)
            return 1;
        list->current = list->current->next;
    }
}

extern "C" int Linklist_MoveAll(Linklist_t *list, Linklist_t *destination)
{
    // A failed copy keeps the source whole: nothing the destination lacks is lost.
    return Linklist_CopyAll(list, destination) && Linklist_RemoveAll(list);
}

extern "C" int Linklist_Count(Linklist_t *list)
{
    // Answers -1 for a bad list, because 0 is the valid count of an empty one.
    if (!linklist_exists(list))
        return -1;
    int count = 0;
    // Walks every node, as no count is stored, and leaves the cursor alone.
    for (const Linklist_node_t *node = list->head; node != nullptr; node = node->next)
        ++count;
    return count;
}

extern "C" int Linklist_Call(Linklist_t *list, Linklist_fn_t fn)
{
    QVD_NIL(fn);
    return linklist_call_each(list, fn);
}

extern "C" int Linklist_CallArgs(Linklist_t *list, Linklist_fnargs_t fn, ...)
{
    QVD_NIL(fn);
    va_list args;
    va_start(args, fn);
    // Every element is given the arguments from their start.
    int zeros = linklist_call_each(list, [&](void *data) {
        // Reading a va_list uses it up, so each call gets its own copy; without it, the second
        // element would read past the arguments. Each copy is closed with va_end before the next
        // one is made.
        va_list each;
        va_copy(each, args);
        int answer = fn(data, each);
        va_end(each);
        return answer;
    });
    va_end(args);
    return zeros;
}

extern "C" int Linklist_Dump(Linklist_t *list, Linklist_print_t print)
{
    if (!Linklist_IsCreated(list)) {
        printf("*** Dump failed, bad Linklist_t!\n");
        errno = EEXIST;
        return 0;
    }
    if (print == nullptr)
        print = linklist_Dump;
    printf("*** Dump for Linklist_t \"%s\"\n", list->name);
    int index = 0;
    // Walks with a local pointer, so printing does not move the cursor. The last argument is 1 for
    // the cursor's node, which the default printer marks with " *".
    for (Linklist_node_t *node = list->head; node != nullptr; node = node->next, ++index)
        print(index, node->data, node->copy, node == list->current ? 1 : 0);
    printf("*** Dump for Linklist_t \"%s\" done\n", list->name);
    return 1;
}
