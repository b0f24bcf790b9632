/*
 * cssbase.cpp - the communication support services' memory, lists, stacks, buffers,
 * service vector and error records (css.h).
 */
#include "net/css.h"

#include "base/tcb.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// Each allocation, resize and release in the wrappers below passes this same handle, so a block
// obtained through one wrapper can be freed through another. It is a constant and is not
// dereferenced here.
void *pool() { return reinterpret_cast<void *>(intptr_t(1)); }

/* The parameter text format of each code; codes not listed leave the text empty. */
struct ErrFormat {
    int code;
    const char *format;  // "s" a text, "l" a number, "ls" number ": " text, "sl" text " : " number
};
// css_err looks its code up here to learn which variable arguments to read, so a format must agree
// with what the callers pass: a const char * for a text and a long, not an int, for a number. The
// order counts too: with 3 and "abc", "ls" gives "3: abc" while "sl" takes the text first and
// gives "abc : 3".
constexpr ErrFormat kFormats[] = {
    {-14502, "s"}, {-14503, "s"}, {-14508, "s"}, {-14511, "s"}, {-14574, "s"},
    {-14587, "s"}, {-14588, "s"}, {-14589, "s"}, {-14504, "ls"}, {-14506, "sl"},
    {-14567, "l"}, {-14585, "l"},
};

// The links need no setting because css_malloc returns zeroed memory.
css_list_node_t *node_new(void *item)
{
    auto *n = static_cast<css_list_node_t *>(css_malloc(sizeof(css_list_node_t)));
    if (n != nullptr)
        n->item = item;
    return n;
}

// Frees the node but not its item, so a caller must take the item and the next pointer out of the
// node beforehand. A missing neighbour means the node was at an end, and then the list's own first
// or last pointer is moved instead.
void unlink(css_list_t *l, css_list_node_t *n)
{
    (n->prev != nullptr ? n->prev->next : l->first) = n->next;
    (n->next != nullptr ? n->next->prev : l->last) = n->prev;
    l->count--;
    css_free(n);
}

} // namespace

extern "C" {

/* ---- Memory ------------------------------------------------------------------------ */

void *css_malloc(size_t size)
{
    void *p = meAlloc(pool(), size);
    if (p != nullptr)
        memset(p, 0, size);
    return p;
}

int css_free(void *p) { return meFree(pool(), p); }
// Adds no zero fill of its own, unlike css_malloc, so callers should not count on a grown part
// being zero.
void *css_realloc(void *p, size_t size) { return meRealloc(pool(), p, size); }
void *css_clnt_malloc(size_t size) { return css_malloc(size); }
int css_clnt_free(void *p) { return css_free(p); }
void *css_clnt_realloc(void *p, size_t size) { return css_realloc(p, size); }
void *css_surrender(void *arg) { return arg; }

/* ---- Lists ------------------------------------------------------------------------- */

css_list_t *css_list_new(void)
{
    return css_list_init(static_cast<css_list_t *>(css_malloc(sizeof(css_list_t))));
}

css_list_t *css_list_init(css_list_t *l)
{
    if (l != nullptr)
        *l = css_list_t{};
    return l;
}

// Releases only the list record. Nodes still in it would be lost, so empty the list with
// css_list_delete_items first.
int css_list_delete(css_list_t *l) { return l == nullptr ? -1 : css_free(l); }
uint32_t css_list_len(const css_list_t *l) { return l == nullptr ? 0 : l->count; }

void *css_list_get_first_item(const css_list_t *l)
{
    return l != nullptr && l->first != nullptr ? l->first->item : nullptr;
}

void *css_list_get_last_item(const css_list_t *l)
{
    return l != nullptr && l->last != nullptr ? l->last->item : nullptr;
}

css_list_t *css_list_insert_item(css_list_t *l, void *item)
{
    // A null item is refused because the lookups and iterators return null to mean that there is
    // nothing there. On any failure the item still belongs to the caller.
    if (item == nullptr)
        return nullptr;
    css_list_node_t *n = node_new(item);
    if (n == nullptr)
        return nullptr;
    if (l == nullptr) {
        css_free(n);
        return nullptr;
    }
    n->prev = l->last;
    (l->last != nullptr ? l->last->next : l->first) = n;
    l->last = n;
    l->count++;
    return l;
}

void *css_list_find_item(css_list_t *l, css_match_fn match, const void *key)
{
    if (l == nullptr || match == nullptr)
        return nullptr;
    // The match function follows strcmp's convention, 0 meaning equal, and gets the key as its
    // first argument.
    for (css_list_node_t *n = l->first; n != nullptr; n = n->next)
        if (match(key, n->item) == 0)
            return n->item;
    return nullptr;
}

css_list_t *css_list_delete_item(css_list_t *l, css_match_fn match, const void *key,
                                 css_free_fn free_item, int mode)
{
    // A null match function selects every item, and mode 1 stops after the first deletion while
    // other values go on through the list. Null is returned whenever the list ends up empty, so it
    // does not signal failure: the list record still exists and still has to be deleted.
    if (l == nullptr)
        return nullptr;
    for (css_list_node_t *n = l->first; n != nullptr;) {
        // Saved now because unlink frees the node.
        css_list_node_t *next = n->next;
        if (match == nullptr || match(key, n->item) == 0) {
            void *item = n->item;
            unlink(l, n);
            if (free_item != nullptr)
                free_item(item);
            else
                css_free(item);
            if (mode == 1)
                break;
        }
        n = next;
    }
    return l->count == 0 ? nullptr : l;
}

css_list_t *css_list_delete_items(css_list_t *l, css_free_fn free_item)
{
    return css_list_delete_item(l, nullptr, nullptr, free_item, 2);
}

css_list_t *css_list_print(css_list_t *l, const char *, css_print_fn print)
{
    if (l != nullptr && print != nullptr)
        for (css_list_node_t *n = l->first; n != nullptr; n = n->next)
            print(n->item);
    return l;
}

css_list_iter_t *css_list_iter_new(css_list_t *l, int dir)
{
    auto *it = static_cast<css_list_iter_t *>(css_malloc(sizeof(css_list_iter_t)));
    if (it == nullptr)
        return nullptr;
    if (css_list_iter_init(l, dir, it) == nullptr) {
        css_free(it);
        return nullptr;
    }
    return it;
}

int css_list_iter_delete(css_list_iter_t *it) { return it == nullptr ? -1 : css_free(it); }

css_list_iter_t *css_list_iter_init(css_list_t *l, int dir, css_list_iter_t *it)
{
    // The iterator starts before the first item, so css_list_iter_next must be called once before
    // css_list_iter_curr yields anything.
    if (l == nullptr || it == nullptr)
        return nullptr;
    *it = css_list_iter_t{l, nullptr, dir, 0};
    return it;
}

void *css_list_iter_next(css_list_iter_t *it)
{
    if (it == nullptr || it->list == nullptr)
        return nullptr;
    // The started flag tells "not yet begun" from "run off the end", since curr is null in both.
    // Over items A and B, successive forward calls give A, B, null and then null again, without
    // wrapping round. The current node's links are read here, so that node must not be deleted
    // between calls.
    const bool fwd = it->dir == CSS_FORWARD;
    if (!it->started) {
        it->started = 1;
        it->curr = fwd ? it->list->first : it->list->last;
    } else if (it->curr != nullptr) {
        it->curr = fwd ? it->curr->next : it->curr->prev;
    }
    return it->curr != nullptr ? it->curr->item : nullptr;
}

void *css_list_iter_curr(const css_list_iter_t *it)
{
    return it != nullptr && it->curr != nullptr ? it->curr->item : nullptr;
}

css_list_iter_t *css_list_iter_reverse(css_list_iter_t *it)
{
    // The position is kept: after A and B have been read forward, reversing makes the next call
    // return A. Before the first call it merely changes the end at which the walk starts.
    if (it != nullptr)
        it->dir = it->dir == CSS_FORWARD ? CSS_BACKWARD : CSS_FORWARD;
    return it;
}

int css_list_iter_dir(const css_list_iter_t *it) { return it == nullptr ? 0 : it->dir; }

int css_list_iter_is_head(const css_list_iter_t *it)
{
    if (it == nullptr || it->list == nullptr)
        return 0;
    // An empty list counts as being at both its head and its tail. In a list with items, an
    // iterator not yet started or already past the end is at neither.
    if (it->list->count == 0)
        return 1;
    return it->curr != nullptr && it->curr->prev == nullptr ? 1 : 0;
}

int css_list_iter_is_tail(const css_list_iter_t *it)
{
    if (it == nullptr || it->list == nullptr)
        return 0;
    if (it->list->count == 0)
        return 1;
    return it->curr != nullptr && it->curr->next == nullptr ? 1 : 0;
}

/* ---- Stacks ------------------------------------------------------------------------ */

css_stack_t *css_stack_new(void)
{
    return css_stack_init(static_cast<css_stack_t *>(css_malloc(sizeof(css_stack_t))));
}

css_stack_t *css_stack_init(css_stack_t *s)
{
    if (s != nullptr)
        *s = css_stack_t{};
    return s;
}

int css_stack_delete(css_stack_t *s)
{
    // A stack that still holds elements is refused, so pop or dismantle it first.
    if (s == nullptr || s->top != nullptr)
        return -1;
    return css_free(s);
}

int css_stack_push(css_stack_t *s, void *data)
{
    // Success returns the new depth, which is positive; -2 means no stack and -1 no memory.
    if (s == nullptr)
        return -2;
    auto *e = static_cast<css_stack_elem_t *>(css_malloc(sizeof(css_stack_elem_t)));
    if (e == nullptr)
        return -1;
    e->data = data;
    e->next = s->top;
    s->top = e;
    return ++s->count;
}

void *css_stack_pop(css_stack_t *s)
{
    if (s == nullptr || s->top == nullptr)
        return nullptr;
    css_stack_elem_t *e = s->top;
    void *data = e->data;
    s->top = e->next;
    s->count--;
    css_free(e);
    return data;
}

void *css_stack_top(const css_stack_t *s)
{
    return s != nullptr && s->top != nullptr ? s->top->data : nullptr;
}

void css_stack_dismantle(css_stack_t *s, void (*fn)(void *data))
{
    // Elements go to the callback newest first, each already off the stack. The stack record
    // itself remains for css_stack_delete.
    while (s != nullptr && s->top != nullptr) {
        void *d = css_stack_pop(s);
        if (fn != nullptr)
            fn(d);
    }
}

/* ---- Buffers and the service vector ------------------------------------------------- */

csm_buffer_t *csm_buffer_new(void)
{
    return csm_buffer_init(static_cast<csm_buffer_t *>(css_malloc(sizeof(csm_buffer_t))));
}

csm_buffer_t *csm_buffer_init(csm_buffer_t *b)
{
    if (b != nullptr)
        *b = csm_buffer_t{};
    return b;
}

csm_buffer_t *csm_buffer_alloc(csm_buffer_t *b, int32_t size)
{
    // A size of 0 or less succeeds without allocating and leaves the buffer as it was. For a
    // positive size the buffer should own no storage yet, because its data pointer is overwritten
    // without being freed.
    if (b == nullptr || size <= 0)
        return b;
    auto *d = static_cast<uint8_t *>(css_malloc(size_t(size)));
    if (d == nullptr)
        return nullptr;
    b->data = d;
    b->len = size;
    return b;
}

csm_buffer_t *csm_buffer_new_alloc(int32_t size)
{
    csm_buffer_t *b = csm_buffer_new();
    if (b == nullptr)
        return nullptr;
    if (csm_buffer_alloc(b, size) == nullptr) {
        css_free(b);
        return nullptr;
    }
    return b;
}

void csm_buffer_free(csm_buffer_t *b)
{
    if (b == nullptr)
        return;
    // The length decides ownership: with a length of 0 the data pointer is dropped, not freed.
    // Clearing both fields afterwards makes a repeated call harmless.
    if (b->len != 0)
        css_free(b->data);
    b->data = nullptr;
    b->len = 0;
}

void csm_buffer_delete(csm_buffer_t *b)
{
    if (b == nullptr)
        return;
    csm_buffer_free(b);
    css_free(b);
}

// These tables are filled by position, so their order must follow the member order of the structs
// in css.h.
static const css_service_methods_t kServices = {css_clnt_malloc, css_clnt_free,
                                                css_clnt_realloc, css_surrender};
static const csm_buffer_methods_t kBuffers = {csm_buffer_new, csm_buffer_new_alloc,
                                              csm_buffer_alloc, csm_buffer_init,
                                              csm_buffer_free, csm_buffer_delete};
const css_vect_t css_vect = {1, &kServices, &kBuffers};

const css_vect_t *css_func_vec_get(void) { return &css_vect; }

/* ---- Errors ------------------------------------------------------------------------ */

int css_err(css_status_t *st, int code, ...)
{
    // The result is -1 on every path, so a caller can report and fail in one return statement. The
    // status field of the record is left alone.
    if (st == nullptr)
        return -1;
    st->modcode = 0;
    st->code2 = 0;
    st->text[0] = 0;
    // Here the text holds the code as passed: 0 is stored as -14500 with the text "0".
    if (code == 0 || code == CSSE_INTERNAL) {
        st->code = CSSE_INTERNAL;
        snprintf(st->text, sizeof st->text, "%d", code);
        return -1;
    }
    st->code = code;
    const char *f = nullptr;
    for (const ErrFormat &e : kFormats)
        if (e.code == code)
            f = e.format;
    if (f == nullptr)
        return -1;
    va_list ap;
    va_start(ap, code);
    if (strcmp(f, "s") == 0) {
        const char *s = va_arg(ap, const char *);
        snprintf(st->text, sizeof st->text, "%s", s != nullptr ? s : "");
    } else if (strcmp(f, "l") == 0) {
        snprintf(st->text, sizeof st->text, "%ld", va_arg(ap, long));
    } else if (strcmp(f, "ls") == 0) {
        // The arguments are fetched in separate statements because the order in which a call
        // evaluates its arguments is unspecified, and va_arg must be used in the order they were
        // passed.
        const long n = va_arg(ap, long);
        const char *s = va_arg(ap, const char *);
        snprintf(st->text, sizeof st->text, "%ld: %s", n, s != nullptr ? s : "");
    } else {
        const char *s = va_arg(ap, const char *);
        const long n = va_arg(ap, long);
        snprintf(st->text, sizeof st->text, "%s : %ld", s != nullptr ? s : "", n);
    }
    va_end(ap);
    return -1;
}

int css_csm_err(css_status_t *st, const csm_status_t *ms)
{
    if (st == nullptr || ms == nullptr)
        return -1;
    st->modcode = ms->code;
    // A module code of -5005 is kept, while 7 or -5014 becomes -5000; modcode keeps the raw value
    // in either case.
    st->code = ms->code >= CSME_FIRST && ms->code <= CSME_LAST ? ms->code : CSME_GENERAL;
    st->code2 = ms->code2;
    memcpy(st->text, ms->text, sizeof st->text);
    // A module may have filled all 256 bytes of its text, so the terminator is forced.
    st->text[sizeof st->text - 1] = 0;
    return -1;
}

int css_is_correct_csm_version(const csm_func_vec_t *fv)
{
    // The version must match exactly; a higher one is rejected just like a lower one.
    return fv != nullptr && fv->version == CSM_VERSION ? 0 : -1;
}

} // extern "C"
