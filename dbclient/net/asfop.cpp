/*
 * asfop.cpp - operation buffers: a bump allocator over caller memory in which the layers
 * save an association's state for another process, pointers replaced by offsets; and
 * the save, restore and free functions of the association layer's attribute blocks.
 */
#include "net/asfrec.h"

#include "base/tcb.h"
#include "net/asf.h"

#include <errno.h>
#include <stdint.h>
#include <limits.h>
#include <string.h>

namespace {

// Saving writes a fixed-size record first, then the texts and arrays it refers to, and stores
// their offsets back into the record. Restoring runs the same allocator over the saved bytes: each
// part an rs function reads must lie exactly at the reading position and is consumed there. A save
// function and its restore partner must therefore touch their parts in the same order and with the
// same sizes. The only moving state they share is the used count of the OpBuf. A restore that
// fails midway hands what it has built to the matching fr function.
void *pool_ptr(int pool) { return reinterpret_cast<void *>(intptr_t(pool)); }

/* Saved layouts: 32-bit words in the machine's byte order, offsets in place of the
 * pointers (-1 for none). The sizes are the records' own. */
constexpr int kBParmsSize = 88;
constexpr int kReqSize = 8;
constexpr int kReqInfoSize = 32;
constexpr int kRespSize = 8;
constexpr int kBodySize = 32;
constexpr int kItemSize = 12;
constexpr int kListSize = 8;
constexpr int kEnvSize = 12;
constexpr int kPInfoSize = 36;
constexpr int kAlAttrSize = 48;
// Bounds the text count of a list read back; rsResp refuses a larger one before it allocates the
// array.
constexpr int kRespListMax = 120;
// Blocks and pointer arrays restored here come from this pool, while the copied texts come from
// the pool the OpBuf was made with.
constexpr int kRestorePool = 1;

// Copied bytewise because a position need not be a multiple of 4 when the buffer was made with
// flag bit 0 set, which turns the padding off.
void put32(uint8_t *p, int at, int32_t v) { memcpy(p + at, &v, 4); }
int32_t get32(const uint8_t *p, int at)
{
    int32_t v;
    memcpy(&v, p + at, 4);
    return v;
}

// The offset fits 32 bits because a buffer's length is an int. On failure it is -1, which in a
// saved record also means a null pointer, so callers test the returned pointer and not the offset.
uint8_t *alloc_at(OpBuf *h, int size, int32_t *off)
{
    int64_t o;
    auto *p = static_cast<uint8_t *>(opAlloc(h, size, &o));
    *off = p != nullptr ? int32_t(o) : -1;
    return p;
}

/* Consumes a record of the size at the reading position; null unless the position is
 * the offset recorded for it. */
uint8_t *consume_at(OpBuf *h, int size, int32_t expected)
{
    // An offset that points back, or ahead over a gap, is refused here. Advancing through opAlloc
    // also steps over the same padding that saving put in.
    if (h == nullptr || expected != h->used)
        return nullptr;
    int32_t off;
    return alloc_at(h, size, &off);
}

/* Saves a text and writes its offset at p + at. */
bool save_text(OpBuf *h, const char *text, uint8_t *p, int at)
{
    int32_t off;
    if (svOpStr(h, text, &off) != 0)
        return false;
    // The buffer never moves, so p stays valid while texts and arrays are allocated behind it and
    // can be patched afterwards.
    put32(p, at, off);
    return true;
}

// False when the text is not at the reading position or could not be copied; a saved null text
// gives true and a null pointer.
bool read_text(OpBuf *h, const uint8_t *p, int at, char **out)
{
    return getOpStr(h, get32(p, at), out) == 0;
}

// Failure paths pass partly filled blocks to the fr functions, which look at every pointer, so
// they rely on fields not yet read being null.
template <typename T> T *new_block()
{
    return static_cast<T *>(meAlloc(pool_ptr(kRestorePool), sizeof(T)));
}

// Takes the pointer by reference and clears it, so freeing the same field a second time does
// nothing.
void free_text(int pool, char *&p)
{
    if (p != nullptr)
        meFree(pool_ptr(pool), p);
    p = nullptr;
}

/* Room for count records of size bytes left in the buffer (counts read back are
 * bounded by it). */
bool fits(const OpBuf *h, int64_t count, int size)
{
    // The product is taken in 64 bits, so a huge count cannot wrap. With length 100 and used 40,
    // five records of 12 bytes fit (60 <= 60) and six do not (72).
    return count >= 0 && count * size <= int64_t(h->length) - h->used;
}

// Fills bytes 0 to 35: numbers at 0 to 8 and 24 to 32, text offsets at 12, 16 and 20. savAlAttr
// puts its own fields behind them, from 36 on, so growing this part would overwrite those.
bool save_pinfo_fields(OpBuf *h, const ProcDesc *pd, uint8_t *p)
{
    put32(p, 0, pd->first);
    put32(p, 4, pd->pid);
    put32(p, 8, pd->third);
    put32(p, 24, pd->uid);
    put32(p, 28, pd->gid);
    put32(p, 32, pd->last);
    return save_text(h, pd->host, p, 12) && save_text(h, pd->tty, p, 16) &&
           save_text(h, pd->cwd, p, 20);
}

// The texts are read host, tty, cwd, as they were saved. The first failure stops the chain and
// leaves the later pointers untouched, so callers clear the structure beforehand.
bool read_pinfo_fields(OpBuf *h, const uint8_t *p, ProcDesc *pd)
{
    pd->first = get32(p, 0);
    pd->pid = get32(p, 4);
    pd->third = get32(p, 8);
    pd->uid = get32(p, 24);
    pd->gid = get32(p, 28);
    pd->last = get32(p, 32);
    return read_text(h, p, 12, &pd->host) && read_text(h, p, 16, &pd->tty) &&
           read_text(h, p, 20, &pd->cwd);
}

} // namespace

extern "C" {

// Makes the header only; the memory stays the caller's and must outlive it. The same call serves
// saving and restoring, as used starts at 0 either way. For a restore, bit 0 of flags must be as
// it was when saving, or the padding and so the offsets differ.
OpBuf *opInit(int flags, int pool, void *buffer, int length)
{
    // Without bit 0 the start must be 4-byte aligned, so that padding to aligned addresses also
    // gives offsets that are multiples of 4.
    if ((flags & 1) == 0 && (reinterpret_cast<uintptr_t>(buffer) & 3) != 0)
        return nullptr;
    // A null buffer is accepted only with length 0; every allocation from it then fails for lack
    // of room.
    if (length < 0 || (buffer == nullptr && length != 0))
        return nullptr;
    auto *h = static_cast<OpBuf *>(meAlloc(pool_ptr(pool), sizeof(OpBuf)));
    if (h == nullptr)
        return nullptr;
    h->flags = flags;
    h->pool = pool;
    h->base = static_cast<uint8_t *>(buffer);
    h->length = length;
    h->used = 0;
    return h;
}

// Frees the header alone, from the pool it was allocated in; the caller's buffer keeps the saved
// bytes.
int opTerm(OpBuf *h)
{
    if (h == nullptr)
        return -1;
    return meFree(pool_ptr(h->pool), h);
}

// Both saving and reading advance through here. A null handle or a size below 1 gives null with
// errno 0, a full buffer gives null with ENOMEM, and neither moves the position.
void *opAlloc(OpBuf *h, int size, int64_t *offset)
{
    errno = 0;
    if (offset != nullptr)
        *offset = -1;
    if (h == nullptr || size <= 0)
        return nullptr;
    // Comparing with the room left, instead of adding size to used, avoids an overflow for large
    // sizes.
    if (size > h->length - h->used) {
        errno = ENOMEM;
        return nullptr;
    }
    uint8_t *place = h->base + h->used;
    if (offset != nullptr)
        *offset = h->used;
    int64_t step = size;
    // Rounds the end up to a multiple of 4: from an aligned place, 6 bytes end at remainder 2 and
    // the step becomes 8, while 8 bytes need no padding.
    if ((h->flags & 1) == 0) {
        uintptr_t end = reinterpret_cast<uintptr_t>(place) + uintptr_t(size);
        step += int64_t((4 - end % 4) % 4);
    }
    /* The padding carries no stale bytes of the caller's memory. */
    int64_t room = h->length - h->used;
    // Near the end of the buffer there may be less room than padding, so the fill is cut to what
    // is left.
    if (step > size)
        memset(place + size, 0, size_t((step < room ? step : room) - size));
    // The last block may fit while its padding does not; used then stops at length instead of
    // passing it.
    int64_t used = h->used + step;
    h->used = int32_t(used > h->length ? h->length : used);
    return place;
}

// Shows the current position and its offset without consuming anything; null once the buffer is
// used up.
void *opNext(OpBuf *h, int32_t *used)
{
    if (h == nullptr || h->used >= h->length)
        return nullptr;
    if (used != nullptr)
        *used = h->used;
    return h->base + h->used;
}


// Stores a 32-bit byte count that includes the NUL, then the bytes. "abc" has count 4 and takes 8
// bytes; a null text has count 0 and takes 4, which keeps it apart from an empty text with count
// 1.
char *opStrAlloc(OpBuf *h, const char *text, int64_t *offset, int *length)
{
    int64_t n = text != nullptr ? int64_t(strlen(text)) + 1 : 0;
    if (offset != nullptr)
        *offset = -1;
    // Stays -2 until the text is stored. On success it becomes the text's length, or -1 for a null
    // text.
    if (length != nullptr)
        *length = -2;
    if (n + 4 > INT32_MAX)
        return nullptr;
    int64_t off;
    auto *p = static_cast<uint8_t *>(opAlloc(h, int(n + 4), &off));
    if (p == nullptr)
        return nullptr;
    put32(p, 0, int32_t(n));
    if (n > 0)
        memcpy(p + 4, text, size_t(n));
    if (offset != nullptr)
        *offset = off;
    if (length != nullptr)
        *length = int(n - 1);
    // Null is also the answer for a null text that was saved properly, so only the length tells
    // success from failure.
    return n > 0 ? reinterpret_cast<char *>(p + 4) : nullptr;
}

// Copies a text into the header's pool; the caller owns the copy. A count of 0 or less yields null
// with length -1, while a count larger than the remaining bytes or a failed allocation yields null
// with length -2.
char *opStrDup(OpBuf *h, int64_t offset, int *length, int consume)
{
    if (length != nullptr)
        *length = -1;
    if (h == nullptr || offset < 0 || offset + 4 > h->length)
        return nullptr;
    int32_t n = get32(h->base, int(offset));
    char *copy = nullptr;
    if (n > 0) {
        // Checked against the bytes behind the count before anything is allocated, since the count
        // comes from the buffer.
        if (int64_t(n) > int64_t(h->length) - offset - 4) {
            if (length != nullptr)
                *length = -2;
            return nullptr;
        }
        copy = static_cast<char *>(meAlloc(pool_ptr(h->pool), size_t(n)));
        if (copy == nullptr) {
            if (length != nullptr)
                *length = -2;
            return nullptr;
        }
        memcpy(copy, h->base + offset + 4, size_t(n));
        // The last byte is forced to NUL, so the copy is terminated whatever the buffer held
        // there.
        copy[n - 1] = '\0';
        if (length != nullptr)
            *length = n - 1;
    }
    // Only a text at the reading position moves it. Allocating n + 4 bytes repeats the step made
    // when the text was saved, padding included.
    if (consume == 1 && offset == h->used) {
        int64_t off;
        if (opAlloc(h, (n > 0 ? n : 0) + 4, &off) == nullptr) {
            meFree(pool_ptr(h->pool), copy);
            if (length != nullptr)
                *length = -2;
            return nullptr;
        }
    }
    return copy;
}

int svOpStr(OpBuf *h, const char *text, int32_t *slot)
{
    int64_t off;
    int len;
    // The returned pointer is ignored because it is null for a null text too; len decides.
    opStrAlloc(h, text, &off, &len);
    if (len == -2)
        return -1;
    *slot = int32_t(off);
    return 0;
}

int getOpStr(OpBuf *h, int32_t offset, char **text)
{
    *text = nullptr;
    /* Texts are read back in the order they were saved: each at the reading position. */
    if (h == nullptr || offset != h->used)
        return -1;
    int len;
    *text = opStrDup(h, offset, &len, 1);
    return len == -2 ? -1 : 0;
}

// Lays down the 88-byte record, then the texts in the order name, password, iface, version,
// caller, which differs from the order of their slots. For a record at 0 and the name "abc", the
// name goes to 88, the password's bare count of 0 to 96 and iface to 100. A null block saves
// nothing and gives offset -1 with success.
int svBParms(OpBuf *h, const BParms *b, int32_t *offset)
{
    *offset = -1;
    if (b == nullptr)
        return 0;
    int32_t off;
    uint8_t *p = alloc_at(h, kBParmsSize, &off);
    if (p == nullptr)
        return -1;
    // Clears the bytes no field covers, so none of the buffer's former contents remain in the
    // record.
    memset(p, 0, kBParmsSize);
    memcpy(p, b->service, 12);
    // Cuts the 12-byte service name to 11 characters and a NUL; the restore does the same to what
    // it reads.
    p[11] = 0;
    put32(p, 24, b->vernum);
    put32(p, 28, b->w[0]);
    put32(p, 32, b->w[1]);
    put32(p, 36, b->user.kind);
    put32(p, 48, b->user.w1);
    put32(p, 52, b->user.w2);
    memcpy(p + 56, b->srvtype, 8);
    put32(p, 64, b->level);
    memcpy(p + 68, b->protoname, 8);
    put32(p, 76, b->last);
    /* A password never goes into a save area: the process that takes the association
     * over needs none, and the area travels through a pipe. */
    if (!save_text(h, b->user.name, p, 40) || !save_text(h, nullptr, p, 44) ||
        !save_text(h, b->iface, p, 20) || !save_text(h, b->version, p, 12) ||
        !save_text(h, b->caller, p, 16))
        return -1;
    *offset = off;
    return 0;
}

// Offset -1 stands for a null block and succeeds without consuming anything. *out is set only
// after every text has been read, so a failure leaves it null.
int rsBParms(OpBuf *h, int32_t offset, BParms **out)
{
    *out = nullptr;
    if (offset == -1)
        return 0;
    uint8_t *p = consume_at(h, kBParmsSize, offset);
    if (p == nullptr)
        return -1;
    BParms *b = new_block<BParms>();
    if (b == nullptr)
        return -1;
    memcpy(b->service, p, 12);
    b->service[11] = '\0';
    b->vernum = get32(p, 24);
    b->w[0] = get32(p, 28);
    b->w[1] = get32(p, 32);
    b->user.kind = get32(p, 36);
    b->user.w1 = get32(p, 48);
    b->user.w2 = get32(p, 52);
    memcpy(b->srvtype, p + 56, 8);
    b->level = get32(p, 64);
    memcpy(b->protoname, p + 68, 8);
    b->last = get32(p, 76);
    // This order must match the one in svBParms, because each text has to lie at the reading
    // position. The password's place is read as well, although it was saved as null, or iface
    // would not be found.
    if (!read_text(h, p, 40, &b->user.name) || !read_text(h, p, 44, &b->user.password) ||
        !read_text(h, p, 20, &b->iface) || !read_text(h, p, 12, &b->version) ||
        !read_text(h, p, 16, &b->caller)) {
        frBParms(kRestorePool, b);
        return -1;
    }
    *out = b;
    return 0;
}

// Writes the request record, then the info record, then its server, database and four options. A
// missing info is recorded as offset -1. On failure the position is not set back, so the buffer
// keeps the parts already written.
int svReq(OpBuf *h, const Req *r, int32_t *offset)
{
    *offset = -1;
    if (r == nullptr)
        return 0;
    int32_t off, ioff = -1;
    uint8_t *p = alloc_at(h, kReqSize, &off);
    if (p == nullptr)
        return -1;
    // The kind fills only the first two bytes of its word; clearing keeps the other two defined.
    memset(p, 0, kReqSize);
    int16_t kind = r->kind;
    memcpy(p, &kind, 2);
    if (r->info != nullptr) {
        const ReqInfo *i = r->info;
        uint8_t *q = alloc_at(h, kReqInfoSize, &ioff);
        if (q == nullptr)
            return -1;
        put32(q, 0, i->reqtype);
        put32(q, 4, i->flags);
        if (!save_text(h, i->server, q, 8) || !save_text(h, i->database, q, 12))
            return -1;
        for (int k = 0; k < 4; k++)
            if (!save_text(h, i->opt[k], q, 16 + 4 * k))
                return -1;
    }
    put32(p, 4, ioff);
    *offset = off;
    return 0;
}

int rsReq(OpBuf *h, int32_t offset, Req **out)
{
    *out = nullptr;
    if (offset == -1)
        return 0;
    uint8_t *p = consume_at(h, kReqSize, offset);
    if (p == nullptr)
        return -1;
    int16_t kind;
    memcpy(&kind, p, 2);
    // Only kind 1 can be restored; svReq stores whatever kind it is given. The test comes before
    // the allocation, so there is nothing to free.
    if (kind != 1)
        return -1;
    Req *r = new_block<Req>();
    if (r == nullptr)
        return -1;
    r->kind = kind;
    int32_t ioff = get32(p, 4);
    if (ioff != -1) {
        uint8_t *q = consume_at(h, kReqInfoSize, ioff);
        // A bad offset and a failed allocation share this exit; r->info is then still unset, which
        // frReq allows for.
        if (q == nullptr || (r->info = new_block<ReqInfo>()) == nullptr) {
            frReq(kRestorePool, r);
            return -1;
        }
        ReqInfo *i = r->info;
        i->reqtype = get32(q, 0);
        i->flags = get32(q, 4);
        bool ok = read_text(h, q, 8, &i->server) && read_text(h, q, 12, &i->database);
        for (int k = 0; ok && k < 4; k++)
            ok = read_text(h, q, 16 + 4 * k, &i->opt[k]);
        if (!ok) {
            frReq(kRestorePool, r);
            return -1;
        }
    }
    *out = r;
    return 0;
}

// The body's kind decides what follows it: kind 2 carries an array of items, kind 1 a list of
// texts. In both cases the whole array comes first and the texts follow in index order.
int svResp(OpBuf *h, const Resp *r, int32_t *offset)
{
    *offset = -1;
    if (r == nullptr)
        return 0;
    const RespBody *b = r->body;
    // Refused before anything is allocated, so the buffer is unchanged after an unknown body kind.
    if (b != nullptr && b->kind != 1 && b->kind != 2)
        return -1;
    int32_t off, boff = -1;
    uint8_t *p = alloc_at(h, kRespSize, &off);
    if (p == nullptr)
        return -1;
    memset(p, 0, kRespSize);
    int16_t kind = r->kind;
    memcpy(p, &kind, 2);
    if (b != nullptr) {
        uint8_t *q = alloc_at(h, kBodySize, &boff);
        if (q == nullptr)
            return -1;
        put32(q, 0, b->kind);
        put32(q, 4, b->status);
        put32(q, 8, b->isam);
        put32(q, 12, b->warn);
        put32(q, 28, b->word);
        // Both offsets start as -1, since each body kind fills at most one of them.
        put32(q, 20, -1);
        put32(q, 24, -1);
        if (b->kind == 2) {
            // A missing array or a count that is not positive is saved as 0 items with offset -1,
            // the one empty form rsResp accepts for kind 2.
            int32_t n = b->items != nullptr && b->count > 0 ? b->count : 0;
            put32(q, 16, n);
            if (n > 0) {
                int32_t aoff;
                uint8_t *a = alloc_at(h, n * kItemSize, &aoff);
                if (a == nullptr)
                    return -1;
                put32(q, 20, aoff);
                for (int32_t k = 0; k < n; k++) {
                    put32(a, k * kItemSize, b->items[k].value);
                    put32(a, k * kItemSize + 4, b->items[k].len);
                }
                for (int32_t k = 0; k < n; k++)
                    if (!save_text(h, b->items[k].text, a, k * kItemSize + 8))
                        return -1;
            }
        } else {
            // For kind 1 this count is saved as it stands; the list carries a count of its own in
            // its record.
            put32(q, 16, b->count);
            if (b->list != nullptr) {
                int32_t n = b->list->texts != nullptr && b->list->count > 0 ? b->list->count : 0;
                int32_t loff, toff = -1;
                uint8_t *l = alloc_at(h, kListSize, &loff);
                if (l == nullptr)
                    return -1;
                put32(q, 24, loff);
                put32(l, 0, n);
                uint8_t *t = nullptr;
                if (n > 0 && (t = alloc_at(h, n * 4, &toff)) == nullptr)
                    return -1;
                put32(l, 4, toff);
                for (int32_t k = 0; k < n; k++)
                    if (!save_text(h, b->list->texts[k], t, 4 * k))
                        return -1;
            }
        }
    }
    put32(p, 4, boff);
    *offset = off;
    return 0;
}

// Rebuilds the tree from the top down, attaching each block to its parent as soon as it exists, so
// that one call of frResp can release a half-built result.
int rsResp(OpBuf *h, int32_t offset, Resp **out)
{
    *out = nullptr;
    if (offset == -1)
        return 0;
    uint8_t *p = consume_at(h, kRespSize, offset);
    if (p == nullptr)
        return -1;
    int16_t kind;
    memcpy(&kind, p, 2);
    int32_t boff = get32(p, 4);
    // A body is accepted only in a response of kind 2; without one, other kinds are restored as
    // well.
    if (boff != -1 && kind != 2)
        return -1;
    Resp *r = new_block<Resp>();
    if (r == nullptr)
        return -1;
    r->kind = kind;
    auto bad = [&] {
        frResp(kRestorePool, r);
        return -1;
    };
    if (boff == -1) {
        *out = r;
        return 0;
    }
    uint8_t *q = consume_at(h, kBodySize, boff);
    if (q == nullptr || (r->body = new_block<RespBody>()) == nullptr)
        return bad();
    RespBody *b = r->body;
    b->kind = get32(q, 0);
    b->status = get32(q, 4);
    b->isam = get32(q, 8);
    b->warn = get32(q, 12);
    b->word = get32(q, 28);
    int32_t n = get32(q, 16);
    if (b->kind == 2) {
        int32_t aoff = get32(q, 20);
        if (aoff == -1) {
            if (n != 0)
                return bad();
        } else {
            // An array offset with no items never comes from svResp. The check of n also keeps the
            // multiplications below within range.
            if (!fits(h, n, kItemSize) || n == 0)
                return bad();
            uint8_t *a = consume_at(h, n * kItemSize, aoff);
            if (a == nullptr)
                return bad();
            b->items = static_cast<RespItem *>(meAlloc(pool_ptr(kRestorePool),
                                                       size_t(n) * sizeof(RespItem)));
            if (b->items == nullptr)
                return bad();
            // Set before the texts are read, because frResp uses it to free those already copied
            // when a later one fails.
            b->count = n;
            for (int32_t k = 0; k < n; k++) {
                b->items[k].value = get32(a, k * kItemSize);
                b->items[k].len = get32(a, k * kItemSize + 4);
            }
            for (int32_t k = 0; k < n; k++)
                if (!read_text(h, a, k * kItemSize + 8, &b->items[k].text))
                    return bad();
        }
    } else if (b->kind == 1) {
        // Here the count is a plain number and not an array length. items stays null, so frResp
        // does not loop over it.
        b->count = n;
        int32_t loff = get32(q, 24);
        if (loff != -1) {
            uint8_t *l = consume_at(h, kListSize, loff);
            if (l == nullptr || (b->list = new_block<RespList>()) == nullptr)
                return bad();
            int32_t m = get32(l, 0);
            int32_t toff = get32(l, 4);
            if (m > 0) {
                // The limit and the room are both checked before the array of pointers is
                // allocated.
                if (m > kRespListMax || !fits(h, m, 4))
                    return bad();
                uint8_t *t = consume_at(h, m * 4, toff);
                if (t == nullptr)
                    return bad();
                b->list->texts = static_cast<char **>(meAlloc(pool_ptr(kRestorePool),
                                                              size_t(m) * sizeof(char *)));
                if (b->list->texts == nullptr)
                    return bad();
                b->list->count = m;
                for (int32_t k = 0; k < m; k++)
                    if (!read_text(h, t, 4 * k, &b->list->texts[k]))
                        return bad();
            } else if (m < 0 || toff != -1) {
                // An empty list must have count 0 and offset -1, just as svResp writes it.
                return bad();
            }
        }
    } else {
        return bad();
    }
    *out = r;
    return 0;
}

// Writes the record, all name offsets, all value offsets, then the texts in pairs: name 0, value
// 0, name 1, value 1. An environment with count 0 is still saved as a record, unlike a null one.
int svSqlEnv(OpBuf *h, const SqlEnv *e, int32_t *offset)
{
    *offset = -1;
    if (e == nullptr)
        return 0;
    if (e->count < 0 || (e->count > 0 && (e->names == nullptr || e->values == nullptr)))
        return -1;
    int32_t off, noff = -1, voff = -1;
    uint8_t *p = alloc_at(h, kEnvSize, &off);
    if (p == nullptr)
        return -1;
    int32_t n = e->count;
    put32(p, 0, n);
    uint8_t *names = nullptr, *values = nullptr;
    if (n > 0) {
        // Bounds n so that the size n * 4 stays within an int.
        if (n > INT32_MAX / 4 || (names = alloc_at(h, n * 4, &noff)) == nullptr ||
            (values = alloc_at(h, n * 4, &voff)) == nullptr)
            return -1;
    }
    put32(p, 4, noff);
    put32(p, 8, voff);
    for (int32_t k = 0; k < n; k++)
        if (!save_text(h, e->names[k], names, 4 * k) || !save_text(h, e->values[k], values, 4 * k))
            return -1;
    *offset = off;
    return 0;
}

int rsSqlEnv(OpBuf *h, int32_t offset, SqlEnv **out)
{
    *out = nullptr;
    if (offset == -1)
        return 0;
    uint8_t *p = consume_at(h, kEnvSize, offset);
    if (p == nullptr)
        return -1;
    int32_t n = get32(p, 0);
    // Each variable needs two 4-byte offsets, one in each array, so both arrays must fit in what
    // is left. For n = 3 that is 24 bytes.
    if (n < 0 || !fits(h, int64_t(n) * 2, 4))
        return -1;
    SqlEnv *e = new_block<SqlEnv>();
    if (e == nullptr)
        return -1;
    auto bad = [&] {
        frSqlEnv(kRestorePool, e);
        return -1;
    };
    if (n > 0) {
        uint8_t *names = consume_at(h, n * 4, get32(p, 4));
        // Values are consumed only after the names succeeded, since their array starts where the
        // names' array ends.
        uint8_t *values = names != nullptr ? consume_at(h, n * 4, get32(p, 8)) : nullptr;
        if (values == nullptr)
            return bad();
        e->names = static_cast<char **>(meAlloc(pool_ptr(kRestorePool), size_t(n) * sizeof(char *)));
        e->values = static_cast<char **>(meAlloc(pool_ptr(kRestorePool), size_t(n) * sizeof(char *)));
        if (e->names == nullptr || e->values == nullptr)
            return bad();
        // Raised from 0 only when both arrays exist; from then on a failure frees the texts
        // already read.
        e->count = n;
        for (int32_t k = 0; k < n; k++)
            if (!read_text(h, names, 4 * k, &e->names[k]) ||
                !read_text(h, values, 4 * k, &e->values[k]))
                return bad();
    }
    *out = e;
    return 0;
}

// Answers BADREQ for a null argument and NOMEM for anything that fails while writing. The offset
// is optional because resPInfo reads from the current position and needs none.
int savPInfo(OpBuf *h, const ProcDesc *pd, int64_t *offset)
{
    if (offset != nullptr)
        *offset = -1;
    if (h == nullptr || pd == nullptr)
        return ASFE_BADREQ;
    int32_t off;
    uint8_t *p = alloc_at(h, kPInfoSize, &off);
    if (p == nullptr || !save_pinfo_fields(h, pd, p))
        return ASFE_NOMEM;
    if (offset != nullptr)
        *offset = off;
    return 0;
}

int resPInfo(OpBuf *h, ProcDesc *pd)
{
    if (h == nullptr || pd == nullptr)
        return ASFE_BADREQ;
    *pd = ProcDesc{};
    // No offset was recorded for this record, so the current position is passed as the expected
    // one; the caller must have read everything saved before it.
    uint8_t *p = consume_at(h, kPInfoSize, h->used);
    if (p == nullptr || !read_pinfo_fields(h, p, pd)) {
        frPInfo(kRestorePool, pd);
        return ASFE_NOMEM;
    }
    return 0;
}

// Extends the 36-byte process part to 48 bytes with uid, gid and the offset of a name. The name's
// text is saved last, behind the three process texts.
int savAlAttr(OpBuf *h, const AlAttr *attr)
{
    if (h == nullptr || attr == nullptr)
        return ASFE_BADREQ;
    int32_t off;
    uint8_t *p = alloc_at(h, kAlAttrSize, &off);
    if (p == nullptr)
        return ASFE_NOMEM;
    put32(p, 36, attr->uid);
    put32(p, 40, attr->gid);
    if (!save_pinfo_fields(h, &attr->pd, p) || !save_text(h, attr->name, p, 44))
        return ASFE_NOMEM;
    return 0;
}

int resAlAttr(OpBuf *h, AlAttr *attr)
{
    if (h == nullptr || attr == nullptr)
        return ASFE_BADREQ;
    *attr = AlAttr{};
    // A failure here has nothing to free, as the structure was only just cleared.
    uint8_t *p = consume_at(h, kAlAttrSize, h->used);
    if (p == nullptr)
        return ASFE_NOMEM;
    attr->uid = get32(p, 36);
    attr->gid = get32(p, 40);
    if (!read_pinfo_fields(h, p, &attr->pd) || !read_text(h, p, 44, &attr->name)) {
        frAlAttr(kRestorePool, attr);
        return ASFE_NOMEM;
    }
    return 0;
}

// Starts with a header of offsets: 8 bytes for kind 1 (parameters, response) and 12 for kinds 2
// and 3 (parameters, request, environment). Each offset is filled in once its block is written,
// and a null block leaves -1 there.
int savBAttr(OpBuf *h, int kind, const BAttrBlocks *blocks)
{
    if (h == nullptr || blocks == nullptr || kind < 1 || kind > 3)
        return ASFE_BADREQ;
    const SqlEnv *e = blocks->env;
    // svSqlEnv makes the same test but can only answer -1, which would be reported as NOMEM.
    // Testing here gives BADREQ and leaves the buffer untouched. Kind 1 saves no environment, so
    // it is not tested.
    if (kind != 1 && e != nullptr &&
        (e->count < 0 || (e->count > 0 && (e->names == nullptr || e->values == nullptr))))
        return ASFE_BADREQ;
    int32_t off, o;
    uint8_t *p = alloc_at(h, kind == 1 ? 8 : 12, &off);
    if (p == nullptr || svBParms(h, blocks->bparms, &o) != 0)
        return ASFE_NOMEM;
    put32(p, 0, o);
    if (kind == 1) {
        if (svResp(h, blocks->resp, &o) != 0)
            return ASFE_NOMEM;
        put32(p, 4, o);
        return 0;
    }
    if (svReq(h, blocks->req, &o) != 0)
        return ASFE_NOMEM;
    put32(p, 4, o);
    if (svSqlEnv(h, e, &o) != 0)
        return ASFE_NOMEM;
    put32(p, 8, o);
    return 0;
}

// The kind is not stored in the header, so the caller must pass the one used for saving; it
// selects the header size and the blocks expected.
int resBAttr(OpBuf *h, int kind, BAttrBlocks *blocks)
{
    if (h == nullptr || blocks == nullptr || kind < 1 || kind > 3)
        return ASFE_BADREQ;
    *blocks = BAttrBlocks{};
    uint8_t *p = consume_at(h, kind == 1 ? 8 : 12, h->used);
    if (p == nullptr)
        return ASFE_NOMEM;
    // Built in a local copy, so the caller sees either all the blocks or the cleared structure.
    BAttrBlocks b{};
    bool ok = rsBParms(h, get32(p, 0), &b.bparms) == 0;
    if (kind == 1)
        ok = ok && rsResp(h, get32(p, 4), &b.resp) == 0;
    else
        ok = ok && rsReq(h, get32(p, 4), &b.req) == 0 && rsSqlEnv(h, get32(p, 8), &b.env) == 0;
    // Each rs function leaves null when it fails and the blocks not reached are null from the
    // start, so all four can be freed without tracking how far the restore got.
    if (!ok) {
        frBParms(kRestorePool, b.bparms);
        frResp(kRestorePool, b.resp);
        frReq(kRestorePool, b.req);
        frSqlEnv(kRestorePool, b.env);
        return ASFE_NOMEM;
    }
    *blocks = b;
    return 0;
}

int frBParms(int pool, BParms *b)
{
    if (b == nullptr)
        return 0;
    // Wiped while the memory is still owned; once freed it could be reused with the password in
    // it.
    asf_wipe_password(b->user.password);
    free_text(pool, b->user.password);
    free_text(pool, b->user.name);
    free_text(pool, b->version);
    free_text(pool, b->caller);
    free_text(pool, b->iface);
    meFree(pool_ptr(pool), b);
    return 0;
}

int frReq(int pool, Req *r)
{
    if (r == nullptr)
        return 0;
    // rsReq also comes here when the info block could not be made, so a null info is an ordinary
    // case.
    if (r->info != nullptr) {
        free_text(pool, r->info->server);
        free_text(pool, r->info->database);
        for (char *&o : r->info->opt)
            free_text(pool, o);
        meFree(pool_ptr(pool), r->info);
    }
    meFree(pool_ptr(pool), r);
    return 0;
}

// Frees from the leaves up, as each pointer must be read before the block holding it goes. Also
// takes the partial trees that rsResp gives up.
int frResp(int pool, Resp *r)
{
    if (r == nullptr)
        return 0;
    RespBody *b = r->body;
    if (b != nullptr) {
        if (b->list != nullptr) {
            // A list can have a count or a block without its array of texts, so the array is
            // tested before any element is touched.
            for (int32_t k = 0; b->list->texts != nullptr && k < b->list->count; k++)
                free_text(pool, b->list->texts[k]);
            meFree(pool_ptr(pool), b->list->texts);
            meFree(pool_ptr(pool), b->list);
        }
        if (b->items != nullptr) {
            for (int32_t k = 0; k < b->count; k++)
                free_text(pool, b->items[k].text);
            meFree(pool_ptr(pool), b->items);
        }
        meFree(pool_ptr(pool), b);
    }
    meFree(pool_ptr(pool), r);
    return 0;
}

int frSqlEnv(int pool, SqlEnv *e)
{
    if (e == nullptr)
        return 0;
    // Each array is tested by itself, so an environment with only one of the two can be freed too.
    for (int32_t k = 0; k < e->count; k++) {
        if (e->names != nullptr)
            free_text(pool, e->names[k]);
        if (e->values != nullptr)
            free_text(pool, e->values[k]);
    }
    meFree(pool_ptr(pool), e->names);
    meFree(pool_ptr(pool), e->values);
    meFree(pool_ptr(pool), e);
    return 0;
}

// Frees the texts only: the record belongs to the caller and may be embedded, as it is in AlAttr.
// The pointers are cleared, so the record can be filled again.
int frPInfo(int pool, ProcDesc *pd)
{
    if (pd == nullptr)
        return 0;
    free_text(pool, pd->host);
    free_text(pool, pd->tty);
    free_text(pool, pd->cwd);
    return 0;
}

// Like frPInfo it leaves the structure itself to its owner, and clears the pointers it frees.
int frAlAttr(int pool, AlAttr *attr)
{
    if (attr == nullptr)
        return 0;
    frPInfo(pool, &attr->pd);
    free_text(pool, attr->name);
    return 0;
}

} // extern "C"
