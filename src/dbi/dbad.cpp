// Builds id lists ended by 0 and text lists ended by a null pointer inside a memory context,
// checks names, and passes fatal errors to an interpreter function. A builder is filled through
// add, which enlarges its blocks by half, and closed by finish, which hands the block to the
// caller or makes an empty list when nothing was added. The name checks run through one function
// that stops at the first fault and can be told to stay quiet.
#define QVD_SRC "src/dbi/dbad"
/*
 * dbad.cpp - the shared part of the row operations' helpers: empty lists and the list
 * builders, name checks, and the fatal-error hook.
 */
#include "dbi/dbad.h"

#include <stdint.h>
#include <string.h>

#include "acc/interp.h"
#include "dbi/dblist.h"
#include "emi/estk.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace dblist {

namespace {

/* The capacity after growth by half. */
size_t grown(size_t capacity, size_t first) { return capacity == 0 ? first : capacity + capacity / 2; }

/* A block of the context made or resized to size bytes. */
void *resized(MTXID ctx, void *block, size_t size)
{
    return block != nullptr ? Mtx_realloc(ctx, block, size) : Mtx_alloc(ctx, size);
}

} // namespace

bool IdList::add(Entid id)
{
    // One slot beyond the capacity is allocated for the ending 0, so finish can write it even when
    // the list is full. Capacity 16 grows to 24, in a block of 25 ids. An id of 0 would end the
    // list early for its readers.
    if (count_ == capacity_) {
        size_t capacity = grown(capacity_, FIRST_IDS);
        void *more = resized(ctx_, ids_, (capacity + 1) * sizeof(Entid));
        if (more == nullptr)
            return false;
        ids_ = static_cast<Entid *>(more);
        capacity_ = capacity;
    }
    ids_[count_++] = id;
    return true;
}

Entid *IdList::finish()
{
    if (ids_ == nullptr)
        return empty_entids(ctx_);
    ids_[count_] = 0;
    // Trimming is optional: if it fails, the larger block is handed out. Nothing may be added
    // afterwards, since capacity_ still tells the old size.
    void *trimmed = Mtx_realloc(ctx_, ids_, (count_ + 1) * sizeof(Entid));
    return trimmed != nullptr ? static_cast<Entid *>(trimmed) : ids_;
}

bool TextList::add(const char *text)
{
    size_t need = strlen(text) + 1;
    if (used_ + need > size_) {
        size_t size = size_;
        // One step may not be enough for a long text. With 100 bytes, 90 of them used and 80
        // needed, the size goes to 150 and then 225.
        do
            size = grown(size, FIRST_BLOCK);
        while (used_ + need > size);
        void *more = resized(ctx_, block_, size);
        if (more == nullptr)
            return false;
        block_ = static_cast<char *>(more);
        size_ = size;
    }
    // If this growth fails, the text block may already be larger, but used_ and count_ are
    // unchanged and the list stays consistent.
    if (count_ == capacity_) {
        size_t capacity = grown(capacity_, FIRST_TEXTS);
        void *more = resized(ctx_, slots_, (capacity + 1) * sizeof(char *));
        if (more == nullptr)
            return false;
        slots_ = static_cast<char **>(more);
        capacity_ = capacity;
    }
    memcpy(block_ + used_, text, need);
    /* The block may still move: keep the offset until the list is finished. */
    slots_[count_++] = reinterpret_cast<char *>(static_cast<uintptr_t>(used_));
    used_ += need;
    return true;
}

char **TextList::finish()
{
    if (slots_ == nullptr)
        return empty_strarr(ctx_);
    // Offsets become pointers now that the block has its last address: "ab" and "c" were kept as 0
    // and 3. Call this once, after the last add, because a second pass would add the address
    // again.
    for (size_t i = 0; i < count_; i++)
        slots_[i] = block_ + reinterpret_cast<uintptr_t>(slots_[i]);
    slots_[count_] = nullptr;
    return slots_;
}

} // namespace dblist

// Answers a fresh block on each call, or null when the context cannot supply one.
Entid *empty_entids(MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    Entid *ids = static_cast<Entid *>(Mtx_alloc(ctx, sizeof(Entid)));
    if (ids != nullptr)
        ids[0] = 0;
    return ids;
}

char **empty_strarr(MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    char **texts = static_cast<char **>(Mtx_alloc(ctx, sizeof(char *)));
    if (texts != nullptr)
        texts[0] = nullptr;
    return texts;
}

int Dbad_valid_name_ex(const char *name, const char *allowed, int maximum, int quiet)
{
    QVD_NIL(name);
    QVD_NIL(allowed);
    if (*name == '\0') {
        if (!quiet)
            ESTK_PUSH(EMI_WARNING, DBAD_MSG_EMPTY, name);
        return 0;
    }
    // The length is counted in bytes, and a negative maximum counts as 0, which refuses every name
    // that reaches this test.
    if (strlen(name) > static_cast<size_t>(maximum < 0 ? 0 : maximum)) {
        if (!quiet)
            ESTK_PUSH(EMI_WARNING, DBAD_MSG_TOO_LONG, qvd::shown(name), maximum);
        return 0;
    }
    for (const char *p = name; *p != '\0'; p++) {
        char c = *p;
        // Spelled-out ranges keep the test independent of the locale; bytes outside ASCII pass
        // only when listed in allowed. With allowed "_", "a_1" passes and "a-1" is refused at '-'.
        bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (ascii_alnum || strchr(allowed, c) != nullptr)
            continue;
        if (!quiet) {
            ESTK_PUSH(EMI_WARNING, DBAD_MSG_BAD_CHAR, qvd::shown(std::string_view(&c, 1)));
        }
        return 0;
    }
    return 1;
}

int Dbad_valid_name(const char *name, const char *allowed, int maximum)
{
    return Dbad_valid_name_ex(name, allowed, maximum, 0);
}

int Dbad_valid_name_quiet(const char *name, const char *allowed, int maximum)
{
    return Dbad_valid_name_ex(name, allowed, maximum, 1);
}

void dbad_fatalerr(void)
{
    // The context lasts for this call only. When it cannot be opened, the handler is not run and
    // the caller is not told.
    qvd::ScopedMtx ctx(MTX_OPEN());
    if (ctx.id() != MTXID_BAD)
        Interp_execv(ctx.id(), BT_VOID, "eiserr", "Eiserr_handler_fatal", BT_VOID);
}
