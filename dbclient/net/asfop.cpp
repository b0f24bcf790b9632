/*
 * asfop.cpp - operation buffers: a bump allocator over caller memory in which the layers
 * save an association's state for another process, pointers replaced by offsets; and
 * the save, restore and free functions of the association layer's attribute blocks.
 */
#include "net/asfrec.h"

#include "base/tcb.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

namespace {

void *pool_ptr(int pool) { return reinterpret_cast<void *>(intptr_t(pool)); }

} // namespace

extern "C" {

OpBuf *opInit(int flags, int pool, void *buffer, int length)
{
    if ((flags & 1) == 0 && (reinterpret_cast<uintptr_t>(buffer) & 3) != 0)
        return nullptr;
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

int opTerm(OpBuf *h)
{
    if (h == nullptr)
        return -1;
    return meFree(pool_ptr(h->pool), h);
}

void *opAlloc(OpBuf *h, int size, int64_t *offset)
{
    errno = 0;
    if (offset != nullptr)
        *offset = -1;
    if (h == nullptr || size <= 0)
        return nullptr;
    if (size > h->length - h->used) {
        errno = ENOMEM;
        return nullptr;
    }
    uint8_t *place = h->base + h->used;
    if (offset != nullptr)
        *offset = h->used;
    int64_t step = size;
    if ((h->flags & 1) == 0) {
        uintptr_t end = reinterpret_cast<uintptr_t>(place) + uintptr_t(size);
        step += int64_t((4 - end % 4) % 4);
    }
    int64_t used = h->used + step;
    h->used = int32_t(used > h->length ? h->length : used);
    return place;
}

void *opNext(OpBuf *h, int32_t *used)
{
    if (h == nullptr || h->used >= h->length)
        return nullptr;
    if (used != nullptr)
        *used = h->used;
    return h->base + h->used;
}

} // extern "C"
