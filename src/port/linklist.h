/*
 * linklist.h - the portability layer's named, doubly linked list with one cursor.
 *
 * A list holds untyped element pointers. The cursor ("current element") is what the
 * Get, Remove, Insert, Copy and Search operations work on. Unlike the rest of the engine
 * the list does not use memory contexts: records, nodes and owned copies come from the
 * C heap, so a list may outlive every context (the environment table, the switch lists).
 *
 * Ownership: a node made by one of the copying operations (AddCopy, InsertCopy,
 * PushCopy, and Copy of an owned element) owns a zero-filled heap copy of the element
 * and frees it with the node; every other element stays the caller's.
 *
 * Results: 1 on success, 0 on failure (counts: the count, or -1), with the cause in
 * errno:
 *     17 EEXIST  the list does not exist (null or bad magic), or Create finds one there
 *      2 ENOENT  no cursor, no neighbour, no element at an offset, a search found nothing
 *     12 ENOMEM  memory ran out
 *     22 EINVAL  a negative byte count for a copying operation
 * Every operation on a list that does not exist fails before it changes anything.
 *
 * A list is used by one thread; nothing is locked.
 */
#ifndef QVD_PORT_LINKLIST_H
#define QVD_PORT_LINKLIST_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LINKLIST_MAGIC 12345 /* magic of a list that exists */
#define LINKLIST_NAMELEN 32  /* a list name is cut to this many characters */

/* One element. Heap record, owned by its list.
 * Invariant: copy == 0 implies copy_size == 0; copy == 1 means data is a heap block of
 * copy_size bytes that the node frees. */
typedef struct Linklist_node_t {
    void *data;                    /* the element */
    int32_t copy;                  /* 1 when the node owns its element */
    int32_t copy_size;             /* byte size of the owned copy, else 0 */
    struct Linklist_node_t *next;  /* following node, null after the tail */
    struct Linklist_node_t *prev;  /* preceding node, null before the head */
} Linklist_node_t;

/* One list. Heap record (zero-filled at creation), owned by the variable that Create
 * filled; its signature word is magic (LINKLIST_MAGIC while the list exists).
 * Invariants: head is null exactly when tail is; current is null or one of the list's
 * nodes (null on an empty list, or after the tail was removed under the cursor). */
typedef struct Linklist_t {
    int32_t magic;
    char name[LINKLIST_NAMELEN + 1]; /* copied at creation, cut to 32 characters */
    Linklist_node_t *current;        /* the cursor */
    Linklist_node_t *head;
    Linklist_node_t *tail;
} Linklist_t;

/* Comparison for the searches: 0 when the element matches the key. */
typedef int (*Linklist_cmp_t)(const void *element, const void *key);
/* Function of Linklist_Call; the answers 0 are counted. */
typedef int (*Linklist_fn_t)(void *element);
/* Function of Linklist_CallArgs; args starts afresh at the first extra argument for
 * every element. */
typedef int (*Linklist_fnargs_t)(void *element, va_list args);
/* Print function of Linklist_Dump: node index from 0, element, copy flag, 1 for the
 * cursor's node. */
typedef void (*Linklist_print_t)(int index, void *element, int copy, int current);

/* Existence and life. */
int Linklist_IsCreated(const Linklist_t *list); /* sets no error */
int Linklist_Create(Linklist_t **list, const char *name);
int Linklist_Destroy(Linklist_t **list);

/* Cursor moves. GoFirst/GoLast succeed on an empty list (no cursor); GoNext and
 * GoPrevious leave the cursor where it was when they fail. */
int Linklist_GoFirst(Linklist_t *list);
int Linklist_GoLast(Linklist_t *list);
int Linklist_GoNext(Linklist_t *list);
int Linklist_GoPrevious(Linklist_t *list);
int Linklist_GoOffset(Linklist_t *list, int index);

/* The cursor's element. */
int Linklist_Get(Linklist_t *list, void **element);
int Linklist_GetCopy(Linklist_t *list, void *destination, int count);
int Linklist_GoFirstGet(Linklist_t *list, void **element);
int Linklist_GoLastGet(Linklist_t *list, void **element);
int Linklist_GoNextGet(Linklist_t *list, void **element);
int Linklist_GoPreviousGet(Linklist_t *list, void **element);
int Linklist_GoOffsetGet(Linklist_t *list, int index, void **element);

/* Adding. Add appends at the tail (the first element of an empty list becomes the
 * cursor); Insert puts the element in front of the cursor, and on a list that has
 * elements but no cursor it appends at the tail. Push is Add. */
int Linklist_Add(Linklist_t *list, void *element);
int Linklist_AddCopy(Linklist_t *list, const void *source, int count);
int Linklist_Insert(Linklist_t *list, void *element);
int Linklist_InsertCopy(Linklist_t *list, const void *source, int count);
int Linklist_Push(Linklist_t *list, void *element);
int Linklist_PushCopy(Linklist_t *list, const void *source, int count);

/* Taking the tail. Pop is for elements the list does not own: for an owned element the
 * copy is freed with the node and the element handed out is null, never a freed block;
 * PopCopy copies the bytes out first. */
int Linklist_Pop(Linklist_t *list, void **element);
int Linklist_PopCopy(Linklist_t *list, void *destination, int count);

/* Removing: Remove takes the cursor's node and moves the cursor to the following one
 * (null after the tail); RemoveAll empties the list. */
int Linklist_Remove(Linklist_t *list);
int Linklist_RemoveAll(Linklist_t *list);

/* Searching from the cursor onwards; on a match the cursor stays on it, else the
 * cursor is left on the last element looked at. SearchStringN with length 0 finds
 * nothing. The GoFirst forms start at the head. */
int Linklist_Search(Linklist_t *list, Linklist_cmp_t cmp, const void *key);
int Linklist_SearchString(Linklist_t *list, const char *key);
int Linklist_SearchStringN(Linklist_t *list, const char *key, int length);
int Linklist_SearchPointer(Linklist_t *list, const void *key);
int Linklist_GoFirstSearch(Linklist_t *list, Linklist_cmp_t cmp, const void *key);
int Linklist_GoFirstSearchString(Linklist_t *list, const char *key);
int Linklist_GoFirstSearchStringN(Linklist_t *list, const char *key, int length);
int Linklist_GoFirstSearchPointer(Linklist_t *list, const void *key);

/* 1 and the copy size when the cursor's node owns its element; 0 and size 0 when it
 * does not (no error); 0 with ENOENT without a cursor. size may be null. */
int Linklist_IsCopy(Linklist_t *list, int *size);

/* Between lists: the destination gets its own copy of an owned element, else the same
 * pointer. CopyAll/MoveAll walk the source from its head (an empty source gives 0 with
 * ENOENT); MoveAll empties the source only when every element was copied. */
int Linklist_Copy(Linklist_t *list, Linklist_t *destination);
int Linklist_Move(Linklist_t *list, Linklist_t *destination);
int Linklist_CopyAll(Linklist_t *list, Linklist_t *destination);
int Linklist_MoveAll(Linklist_t *list, Linklist_t *destination);

/* Counting and calling; -1 with EEXIST for a list that does not exist, and for the
 * calls -1 with ENOENT for an empty list. The calls do not move the cursor. */
int Linklist_Count(Linklist_t *list);
int Linklist_Call(Linklist_t *list, Linklist_fn_t fn);
int Linklist_CallArgs(Linklist_t *list, Linklist_fnargs_t fn, ...);

/* Prints the list on standard output through the print function (null: the default
 * line per node). Answers 1, or 0 with EEXIST for a list that does not exist. */
int Linklist_Dump(Linklist_t *list, Linklist_print_t print);

/* The heap under the lists. Tests replace it to make an allocation fail; null
 * arguments restore the C library's malloc and free. */
void Linklist_set_sysalloc(void *(*alloc)(size_t size), void (*release)(void *block));

#ifdef __cplusplus
}
#endif

#endif
