// Implements growable strings held as one block, a small header with the characters right behind
// it. Text enters through create, append and set calls, which compute the bytes needed in 64 bits,
// let dstr_resize enlarge the block, then write the characters, the NUL and the new used count.
// The Dstr-to-Dstr forms and substring reduce to those calls, and the cell operations at the end
// plug them into the shared body templates. Since growth may move the block, earlier character
// pointers go stale.
#define QVD_SRC "src/acc/dstr"
#include "acc/dstr.h"

#include <stdint.h>
#include <string.h>

#include "acc/dbody.h"
#include "emi/estk.h"
#include "util/qvd.h"
#include "util/regexp.h"

namespace {

// The characters begin one whole header past body, so the address holds only until the block is
// reallocated.
char *dstr_chars(const Dstr *body) { return reinterpret_cast<char *>(const_cast<Dstr *>(body) + 1); }

/* A body large enough for needed characters (terminator included): the same body when it
 * already is, else the block reallocated to exactly that capacity. Sizes beyond what the
 * 32-bit header can describe are refused like a failed allocation. */
Dstr *dstr_resize(MTXID ctx, Dstr *body, int64_t needed)
{
    // Capacity never shrinks here: a shorter text keeps the larger block for later growth.
    if (body->capacity >= needed)
        return body;
    if (needed > INT32_MAX - static_cast<int64_t>(sizeof(Dstr))) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
    auto *grown = static_cast<Dstr *>(Mtx_realloc(ctx, body, sizeof(Dstr) + static_cast<size_t>(needed)));
    if (grown == nullptr)
        return nullptr;
    // Only the capacity changes; used still describes the old text, and the caller updates it
    // after writing.
    grown->capacity = static_cast<int32_t>(needed);
    return grown;
}

// Tests against capacity, not used, so a pointer to the terminating NUL or the spare bytes also
// counts as inside.
bool dstr_inside(const Dstr *body, const char *text)
{
    const char *chars = dstr_chars(body);
    return text >= chars && text < chars + body->capacity;
}

} // namespace

extern "C" {

// A null text with a length only reserves room: length 100 gives capacity 101 and an empty string.
// A negative length becomes 0 first, so with a text it also means the whole text.
Dstr *Dstr_create(MTXID ctx, const char *text, int32_t len)
{
    if (len < 0)
        len = 0;
    if (text != nullptr && len == 0)
        len = static_cast<int32_t>(strlen(text));
    int64_t capacity = static_cast<int64_t>(len) + 1;
    if (capacity < DSTR_MIN_CAPACITY)
        capacity = DSTR_MIN_CAPACITY;
    if (capacity > INT32_MAX - static_cast<int64_t>(sizeof(Dstr))) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
    auto *body = static_cast<Dstr *>(Mtx_alloc(ctx, sizeof(Dstr) + static_cast<size_t>(capacity)));
    if (body == nullptr)
        return nullptr;
    body->capacity = static_cast<int32_t>(capacity);
    body->used = 1;
    dstr_chars(body)[0] = '\0';
    if (text != nullptr && len > 0) {
        memcpy(dstr_chars(body), text, static_cast<size_t>(len));
        dstr_chars(body)[len] = '\0';
        body->used = len + 1;
    }
    return body;
}

int Dstr_free(MTXID ctx, Dstr *body)
{
    return dbody_free(ctx, body);
}

int Dstr_clear(Dstr *body)
{
    QVD_NIL(body);
    body->used = 1;
    dstr_chars(body)[0] = '\0';
    return 1;
}

// A negative length leaves the body unchanged.
Dstr *Dstr_catstr(MTXID ctx, Dstr *body, const char *text, int32_t len)
{
    QVD_NIL(body);
    QVD_NIL(text);
    if (len == 0)
        len = static_cast<int32_t>(strlen(text));
    if (len <= 0)
        return body;
    /* The text may lie in the body itself; find it again if the block moves. */
    bool inside = dstr_inside(body, text);
    ptrdiff_t offset = inside ? text - dstr_chars(body) : 0;
    // used already counts the NUL, so the sum is exact: "abc" (used 4) plus 2 characters needs 6
    // bytes.
    Dstr *grown = dstr_resize(ctx, body, static_cast<int64_t>(body->used) + len);
    if (grown == nullptr)
        return nullptr;
    if (inside)
        text = dstr_chars(grown) + offset;
    // Writing starts on the old NUL. The source may lie in this same block and overlap the
    // destination, which memcpy does not allow.
    memmove(dstr_chars(grown) + grown->used - 1, text, static_cast<size_t>(len));
    grown->used += len;
    dstr_chars(grown)[grown->used - 1] = '\0';
    return grown;
}

Dstr *Dstr_catchr(MTXID ctx, Dstr *body, int c)
{
    QVD_NIL(body);
    Dstr *grown = dstr_resize(ctx, body, static_cast<int64_t>(body->used) + 1);
    if (grown == nullptr)
        return nullptr;
    // The character replaces the old NUL and a new one follows. A c of 0 is stored and counted
    // like any other character.
    dstr_chars(grown)[grown->used - 1] = static_cast<char>(c);
    dstr_chars(grown)[grown->used] = '\0';
    grown->used++;
    return grown;
}

/* Grows before it clears, so a failed allocation leaves the old text in place. */
Dstr *Dstr_setstr(MTXID ctx, Dstr *body, const char *text, int32_t len)
{
    QVD_NIL(body);
    QVD_NIL(text);
    if (len == 0)
        len = static_cast<int32_t>(strlen(text));
    if (len < 0)
        len = 0;
    bool inside = dstr_inside(body, text);
    ptrdiff_t offset = inside ? text - dstr_chars(body) : 0;
    Dstr *grown = dstr_resize(ctx, body, static_cast<int64_t>(len) + 1);
    if (grown == nullptr)
        return nullptr;
    if (inside)
        text = dstr_chars(grown) + offset;
    // The text may be a later part of this body: setting "hello" from its own offset 2 shifts
    // "llo" to the front.
    memmove(dstr_chars(grown), text, static_cast<size_t>(len));
    dstr_chars(grown)[len] = '\0';
    grown->used = len + 1;
    return grown;
}

Dstr *Dstr_catdstr(MTXID ctx, Dstr *body, const Dstr *other)
{
    QVD_NIL(other);
    // Taken from the header, so characters behind an embedded NUL are appended too. It is read
    // before any growth, which lets other be body itself.
    int32_t len = Dstr_length(other);
    if (len == 0)
        return body;
    return Dstr_catstr(ctx, body, dstr_chars(other), len);
}

Dstr *Dstr_setdstr(MTXID ctx, Dstr *body, const Dstr *other)
{
    QVD_NIL(body);
    QVD_NIL(other);
    if (Dstr_length(other) == 0) {
        Dstr_clear(body);
        return body;
    }
    return Dstr_setstr(ctx, body, dstr_chars(other), Dstr_length(other));
}

Dstr *Dstr_copy(MTXID ctx, const Dstr *other)
{
    QVD_NIL(other);
    return Dstr_create(ctx, dstr_chars(other), Dstr_length(other));
}

// A negative start counts as 0, and a length of -1 means up to the end. With "hello", start 3 and
// length 10, rest is 2 and the result is "lo".
Dstr *Dstr_substr(MTXID ctx, const Dstr *body, int32_t start, int32_t len)
{
    QVD_NIL(body);
    int32_t length = Dstr_length(body);
    if (start < 0)
        start = 0;
    if (start >= length)
        return Dstr_create(ctx, nullptr, 0);
    int32_t rest = length - start;
    int32_t count = (len == -1 || len > rest) ? rest : len;
    // A count of 0 must not reach the last call, where it would mean everything up to the NUL and
    // copy the whole rest.
    if (count <= 0)
        return Dstr_create(ctx, nullptr, 0);
    return Dstr_create(ctx, dstr_chars(body) + start, count);
}

int Dstr_chop(Dstr *body, const char *suffix, int32_t len)
{
    QVD_NIL(body);
    QVD_NIL(suffix);
    if (len == 0)
        len = static_cast<int32_t>(strlen(suffix));
    int32_t length = Dstr_length(body);
    if (len < 0 || len > length)
        return 0;
    // For "file.c" and ".c" the tail starts at 6 - 2 = 4, and used becomes 5. An empty suffix
    // matches at the NUL and changes nothing.
    char *tail = dstr_chars(body) + (length - len);
    if (strcmp(tail, suffix) != 0)
        return 0;
    *tail = '\0';
    body->used = length - len + 1;
    return 1;
}

int32_t Dstr_search(const Dstr *body, const char *text, int32_t len)
{
    QVD_NIL(body);
    QVD_NIL(text);
    if (len == 0)
        len = static_cast<int32_t>(strlen(text));
    if (len <= 0)
        return -1;
    return static_cast<int32_t>(String_search(dstr_chars(body), Dstr_length(body), text, len));
}

char *Dstr_getstr(const Dstr *body)
{
    QVD_NIL(body);
    return dstr_chars(body);
}

int32_t Dstr_length(const Dstr *body)
{
    QVD_NIL(body);
    return body->used - 1;
}

// Returns a plain NUL-terminated block from ctx, not a Dstr, so it has no header and the Dstr
// operations cannot take it.
char *dstr_reverse(MTXID ctx, const char *text, int32_t len)
{
    QVD_NIL(text);
    QVD_ASSERT(len >= 0 && strlen(text) == static_cast<size_t>(len));
    auto *out = static_cast<char *>(Mtx_alloc(ctx, static_cast<size_t>(len) + 1));
    if (out == nullptr)
        return nullptr;
    for (int32_t i = 0; i < len; i++)
        out[i] = text[len - 1 - i];
    out[len] = '\0';
    return out;
}

char *Dstr_dval2str(const Dval *cell)
{
    return dstr_chars(dbody_of<Dstr>(cell, BT_STRING));
}

int Dstr_assign(Dval *target, Dval *source, int copy)
{
    // Copies up to the source's first NUL, and reuses the target's old body when there is one. An
    // empty text just clears that body, keeping its capacity.
    auto set_copy = [](MTXID owner, Dstr *old, const Dstr *from) {
        const char *text = dstr_chars(from);
        int32_t len = static_cast<int32_t>(strlen(text));
        if (old == nullptr)
            return Dstr_create(owner, text, len);
        if (len == 0) {
            Dstr_clear(old);
            return old;
        }
        return Dstr_setstr(owner, old, text, len);
    };
    return dbody_assign<Dstr>(target, source, copy, set_copy, Dstr_free);
}

int Dstr_dump(const Dval *cell, int depth, FILE *stream)
{
    return dbody_dump<Dstr>(cell, stream, [&](const Dstr *body) {
        // The empty string padded to 2 * depth makes the indent, 6 spaces at depth 3. len counts
        // embedded NULs, while the printed text stops at the first.
        fprintf(stream, "%*s len = %d, str = [%s]\n", 2 * depth, "", Dstr_length(body), dstr_chars(body));
    });
}

long dstr_size(const Dval *cell)
{
    return dbody_size<Dstr>(cell);
}

} // extern "C"
