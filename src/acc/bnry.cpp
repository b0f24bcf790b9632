// Growable binary strings kept in one block, a small header with the bytes straight behind it,
// plus their text forms and the operations on cells that hold them. Appends and overwrites funnel
// into Bnry_catptr and Bnry_setptr, which grow the block through Bnry_resize. As growth can move
// the block, callers must go on with the returned address and pass the context that owns the body.
// The cell functions unwrap a Dval, work on its body and, in Bnry_concatenate, store the new
// address back.
#define QVD_SRC "src/acc/bnry"
#include "acc/bnry.h"

#include <stdint.h>
#include <string.h>

#include "acc/dbody.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

// The bytes start right after the header, so one header past body is their address. Constness is
// dropped to let readers and writers share this helper; callers given a const body must not write
// through the result.
uint8_t *bnry_bytes(const Bnry *body) { return reinterpret_cast<uint8_t *>(const_cast<Bnry *>(body) + 1); }

// Tests only where the source starts, against the capacity rather than the used length.
bool bnry_inside(const Bnry *body, const void *bytes)
{
    auto *p = static_cast<const uint8_t *>(bytes);
    return p >= bnry_bytes(body) && p < bnry_bytes(body) + body->capacity;
}

constexpr char bnry_hexdigits[] = "0123456789ABCDEF";

int bnry_nibble(unsigned char c)
{
    // Relies on the ASCII order digits, upper case, lower case: '7' gives 7, 'B' gives 66 - 65 +
    // 10 = 11, and 'b' gives 11 too.
    if (c <= '9')
        return c - '0';
    if (c < 'a')
        return c - 'A' + 10;
    return c - 'a' + 10;
}

/* Appends a cell's bytes in a text form to dstr (a new text in ctx when null):
 * append(text, body) does it for a cell with a body and answers the text, null when it
 * could not grow. A cell without a body adds nothing. */
template <class Append>
Dstr *bnry_append_text(MTXID ctx, Dstr *dstr, const Dval *cell, Append append)
{
    QVD_NIL(cell);
    if (dstr == nullptr && (dstr = Dstr_create(ctx, nullptr, 100)) == nullptr)
        return nullptr;
    // Tested after the text is created, so a cell without a body still yields an empty text
    // instead of null.
    if (!Dval_is_init(cell) || Dval_get_ptr(cell) == nullptr)
        return dstr;
    return append(dstr, static_cast<const Bnry *>(Dval_get_ptr(cell)));
}

} // namespace

extern "C" {

// A negative length counts as 0, and null bytes give an empty body with room for len. With bytes
// given, len 3 yields capacity 8 and used 3; len 20 yields 20 and 20.
Bnry *Bnry_create(MTXID ctx, const void *bytes, int32_t len)
{
    if (len < 0)
        len = 0;
    int32_t capacity = len < BNRY_MIN_CAPACITY ? BNRY_MIN_CAPACITY : len;
    // Header and bytes together must fit an int32_t, hence the 64-bit comparison.
    if (static_cast<int64_t>(capacity) > INT32_MAX - static_cast<int64_t>(sizeof(Bnry))) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
    auto *body = static_cast<Bnry *>(Mtx_alloc(ctx, sizeof(Bnry) + static_cast<size_t>(capacity)));
    if (body == nullptr)
        return nullptr;
    body->capacity = capacity;
    body->used = 0;
    memset(bnry_bytes(body), 0, static_cast<size_t>(capacity));
    if (bytes != nullptr && len > 0) {
        memcpy(bnry_bytes(body), bytes, static_cast<size_t>(len));
        body->used = len;
    }
    return body;
}

int Bnry_free(MTXID ctx, Bnry *body)
{
    return dbody_free(ctx, body);
}

int Bnry_clear(Bnry *body)
{
    QVD_NIL(body);
    memset(bnry_bytes(body), 0, static_cast<size_t>(body->capacity));
    body->used = 0;
    return 1;
}

// Never shrinks and leaves used alone. Afterwards only the returned address may be used, since the
// reallocation may have moved the block.
Bnry *Bnry_resize(MTXID ctx, Bnry *body, int32_t needed)
{
    QVD_NIL(body);
    if (body->capacity >= needed)
        return body;
    if (static_cast<int64_t>(needed) > INT32_MAX - static_cast<int64_t>(sizeof(Bnry))) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
    auto *grown = static_cast<Bnry *>(Mtx_realloc(ctx, body, sizeof(Bnry) + static_cast<size_t>(needed)));
    if (grown == nullptr)
        return nullptr;
    grown->capacity = needed;
    return grown;
}

Bnry *Bnry_catptr(MTXID ctx, Bnry *body, const void *bytes, int32_t len)
{
    QVD_NIL(body);
    if (len <= 0)
        return body;
    QVD_NIL(bytes);
    // Summed in 64 bits, because two valid int32_t lengths can overflow when added.
    int64_t needed = static_cast<int64_t>(body->used) + len;
    if (needed > INT32_MAX) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
    // The source may be part of this same body, which the reallocation can move. Its offset is
    // therefore taken before growing and applied to the new block. With used 6 and capacity 8,
    // appending 4 bytes from offset 4 grows to 10 and copies offsets 4 to 7 onto 6 to 9; that
    // overlap is why memmove is needed.
    bool inside = bnry_inside(body, bytes);
    ptrdiff_t offset = inside ? static_cast<const uint8_t *>(bytes) - bnry_bytes(body) : 0;
    Bnry *grown = Bnry_resize(ctx, body, static_cast<int32_t>(needed));
    if (grown == nullptr)
        return nullptr;
    const void *from = inside ? bnry_bytes(grown) + offset : bytes;
    memmove(bnry_bytes(grown) + grown->used, from, static_cast<size_t>(len));
    grown->used += len;
    return grown;
}

/* Grows before it clears, so a failed allocation leaves the old bytes in place. */
Bnry *Bnry_setptr(MTXID ctx, Bnry *body, const void *bytes, int32_t len)
{
    QVD_NIL(body);
    // Nothing to store empties the body but keeps its capacity.
    if (len <= 0) {
        Bnry_clear(body);
        return body;
    }
    QVD_NIL(bytes);
    bool inside = bnry_inside(body, bytes);
    ptrdiff_t offset = inside ? static_cast<const uint8_t *>(bytes) - bnry_bytes(body) : 0;
    Bnry *grown = Bnry_resize(ctx, body, len);
    if (grown == nullptr)
        return nullptr;
    const uint8_t *from = inside ? bnry_bytes(grown) + offset : static_cast<const uint8_t *>(bytes);
    memmove(bnry_bytes(grown), from, static_cast<size_t>(len));
    // Clears the remainder only after the move, since the source may lie there. Storing 5 bytes at
    // capacity 8 zeroes offsets 5 to 7.
    memset(bnry_bytes(grown) + len, 0, static_cast<size_t>(grown->capacity - len));
    grown->used = len;
    return grown;
}

// Appending a body to itself doubles it: the length is read before the call, and Bnry_catptr finds
// the source again after a move.
Bnry *Bnry_catbnry(MTXID ctx, Bnry *body, const Bnry *other)
{
    QVD_NIL(other);
    return Bnry_catptr(ctx, body, bnry_bytes(other), other->used);
}

Bnry *Bnry_setbnry(MTXID ctx, Bnry *body, const Bnry *other)
{
    QVD_NIL(other);
    return Bnry_setptr(ctx, body, bnry_bytes(other), other->used);
}

// Sized by the used length, not the capacity: a body using 3 of 100 bytes is copied into one of
// capacity 8.
Bnry *Bnry_copy(MTXID ctx, const Bnry *other)
{
    QVD_NIL(other);
    return Bnry_create(ctx, bnry_bytes(other), other->used);
}

// Answers a new body, empty when the range holds nothing. A len of -1 means up to the end, other
// negative values give an empty body. With used 5, start 3 and len 10, rest is 2 and two bytes are
// copied.
Bnry *Bnry_slice(MTXID ctx, const Bnry *body, int32_t start, int32_t len)
{
    QVD_NIL(body);
    if (start < 0)
        start = 0;
    if (start > body->used - 1)
        start = body->used;
    int32_t rest = body->used - start;
    int32_t count = (len == -1 || len > rest) ? rest : len;
    if (count <= 0)
        return Bnry_create(ctx, nullptr, 0);
    return Bnry_create(ctx, bnry_bytes(body) + start, count);
}

// Answers 1 only if the length shrank; n equal to used gives 0. The cut bytes stay in the block.
int Bnry_truncate(Bnry *body, int32_t n)
{
    QVD_NIL(body);
    if (n < 0)
        n = 0;
    if (n >= body->used)
        return 0;
    body->used = n;
    return 1;
}

// Unlike Bnry_truncate this can also raise the length, up to the capacity, without writing the
// bytes it exposes. Beyond the capacity it answers 0 and changes nothing.
int Bnry_set_used_size(Bnry *body, int32_t n)
{
    QVD_NIL(body);
    if (n < 0)
        n = 0;
    if (n > body->capacity)
        return 0;
    body->used = n;
    return 1;
}

// The pointer goes stale once a growing operation moves the body.
uint8_t *Bnry_getptr(const Bnry *body)
{
    QVD_NIL(body);
    return bnry_bytes(body);
}

int32_t Bnry_length(const Bnry *body)
{
    QVD_NIL(body);
    return body->used;
}

Dstr *Bnry_to_dstr(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return bnry_append_text(ctx, dstr, cell, [ctx](Dstr *text, const Bnry *body) {
        const uint8_t *bytes = bnry_bytes(body);
        char pair[2];
        for (int32_t i = 0; i < body->used; i++) {
            // Byte 0x3C gives index 3, then 12, hence "3C".
            pair[0] = bnry_hexdigits[bytes[i] >> 4];
            pair[1] = bnry_hexdigits[bytes[i] & 0xf];
            if ((text = Dstr_catstr(ctx, text, pair, 2)) == nullptr)
                return text;
        }
        return text;
    });
}

void bnry_hex_to_bin(const char *text, uint8_t *target, int32_t n)
{
    QVD_NIL(text);
    QVD_NIL(target);
    for (int32_t i = 0; i < n; i++) {
        int high = bnry_nibble(static_cast<unsigned char>(text[2 * i]));
        int low = bnry_nibble(static_cast<unsigned char>(text[2 * i + 1]));
        target[i] = static_cast<uint8_t>(high * 16 + low);
    }
}

Bnry *Bnry_from_dstr(MTXID ctx, const Dstr *dstr)
{
    QVD_NIL(dstr);
    int32_t n = Dstr_length(dstr) / 2;
    // The copied characters are mere filler that sets used to n; the decoding below overwrites
    // each of them. An odd last digit is dropped: 5 characters give n = 2.
    Bnry *body = Bnry_create(ctx, Dstr_getstr(dstr), n);
    if (body == nullptr)
        return nullptr;
    bnry_hex_to_bin(Dstr_getstr(dstr), bnry_bytes(body), n);
    return body;
}

Dstr *Bnry_to_nondstr(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return bnry_append_text(ctx, dstr, cell, [ctx](Dstr *text, const Bnry *body) {
        if (body->used == 0)
            return text;
        // Passes the length explicitly, as the bytes may include zeros.
        return Dstr_catstr(ctx, text, reinterpret_cast<const char *>(bnry_bytes(body)), body->used);
    });
}

uint8_t *Bnry_dval2ptr(const Dval *cell)
{
    return bnry_bytes(dbody_of<const Bnry>(cell, BT_BINARY));
}

int Bnry_concatenate(Dval *target, const Dval *source)
{
    QVD_NIL(target);
    QVD_NIL(source);
    // A target without a body first becomes a binary cell with an empty one, allocated in the
    // context named by its utlval. It stays so even if the source adds nothing.
    if (!Dval_is_init(target) || Dval_get_ptr(target) == nullptr) {
        Bnry *body = Bnry_create(target->utlval, nullptr, 0);
        if (body == nullptr)
            return 0;
        target->gnrcbt = BT_BINARY;
        Dval_set_generic(target, 0);
        Dval_set_dvflags(target, DVF_INIT | DVF_ABSP);
        Dval_set_ptr(target, body);
    }
    if (Dval_is_init(source) && Dval_get_ptr(source) != nullptr) {
        auto *from = static_cast<const Bnry *>(Dval_get_ptr(source));
        auto *body = static_cast<Bnry *>(Dval_get_ptr(target));
        Bnry *grown = Bnry_catbnry(target->utlval, body, from);
        if (grown == nullptr)
            return 0;
        // The append may have moved the body, so the cell must take the new address.
        Dval_set_ptr(target, grown);
    }
    return 1;
}

int Bnry_assign(Dval *target, Dval *source, int copy)
{
    // Reuses the target's old body when there is one, otherwise makes a fresh copy.
    auto set_copy = [](MTXID owner, Bnry *old, const Bnry *from) {
        return old != nullptr ? Bnry_setbnry(owner, old, from) : Bnry_copy(owner, from);
    };
    return dbody_assign<Bnry>(target, source, copy, set_copy, Bnry_free);
}

int Bnry_dump(const Dval *cell, int depth, FILE *stream)
{
    return dbody_dump<Bnry>(cell, stream,
                            [&](const Bnry *body) { fprintf(stream, "%*s len = %d\n", 2 * depth, "", body->used); });
}

long bnry_size(const Dval *cell)
{
    return dbody_size<Bnry>(cell);
}

} // extern "C"
