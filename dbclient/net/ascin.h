/*
 * ascin.h - the bounded reader of the connect formats' binary fields, shared by the
 * requesting side (asc.cpp) and the accepting side (placc.cpp).
 *
 * Fields are big-endian. A field that lies beyond len marks the reader bad, and every
 * later field then reads as 0 or null without touching the data; the caller looks at
 * bad once after a group of fields. Texts are meAlloc copies of pool 1, which the
 * caller owns; an allocation failure marks the reader bad and nomem.
 */
#ifndef QVD_DBCLIENT_NET_ASCIN_H
#define QVD_DBCLIENT_NET_ASCIN_H

#include <stdint.h>
#include <string.h>

#include "base/tcb.h"

namespace ascin {

struct Reader {
    const uint8_t *p;
    int32_t pos;
    int32_t len;
    bool bad = false;
    bool nomem = false;

    bool take(int32_t n)
    {
        if (bad || n < 0 || n > len - pos)
            bad = true;
        return !bad;
    }
    int u16()
    {
        if (!take(2))
            return 0;
        int v = (p[pos] << 8) | p[pos + 1];
        pos += 2;
        return v;
    }
    int s16() { return int16_t(uint16_t(u16())); }
    int32_t u32()
    {
        if (!take(4))
            return 0;
        uint32_t v = uint32_t(p[pos]) << 24 | uint32_t(p[pos + 1]) << 16 | uint32_t(p[pos + 2]) << 8 |
                     p[pos + 3];
        pos += 4;
        return int32_t(v);
    }
    // A fixed field of n bytes (n >= 1) with its last byte forced to NUL.
    void fixed(char *dst, int32_t n)
    {
        if (!take(n))
            return;
        memcpy(dst, p + pos, size_t(n));
        dst[n - 1] = 0;
        pos += n;
    }
    // A counted text (length + 1, the bytes and a NUL) as an owned copy; the counts 0
    // and those with the top bit set are null.
    char *text()
    {
        int n = u16();
        if (bad || n == 0 || n >= 0x8000 || !take(n))
            return nullptr;
        auto *s = static_cast<char *>(meAlloc(reinterpret_cast<void *>(intptr_t(1)), size_t(n)));
        if (s == nullptr) {
            nomem = bad = true;
            return nullptr;
        }
        memcpy(s, p + pos, size_t(n));
        s[n - 1] = 0;
        pos += n;
        return s;
    }
};

} // namespace ascin

#endif
