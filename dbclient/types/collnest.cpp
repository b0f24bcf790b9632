#define QVD_SRC "dbclient/types/collnest"
/*
 * collnest.cpp - nested collection elements: an element that is itself a collection or
 * ROW value. Its form is a 16-bit length, a NULL flag, padding up to an 8-byte boundary
 * (counted from the element's address), a kind word, the nested value's hash word and a
 * payload: the nested image inline (kinds 1, 2, or any kind with 0x10), a whole coll_t
 * record (kind 4) or a pointer to another value's image (kind 8). Kinds 4 and 8 live
 * only in client memory; the pointer of kind 8 is kept at the width of this build.
 */
#include "types/coll.h"
#include "types/collpriv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace collp;

namespace {

constexpr int LEN_MAX = 0x7fff; /* the length field is a signed 16-bit number */

int kind_low(int32_t k) { return k & 0xf; }

/* Zero the padding of an element at dst whose descriptor is at e, clear its NULL flag. */
void open_element(char *dst, int e)
{
    dst[2] = 0;
    if (e > 3)
        memset(dst + 3, 0, static_cast<size_t>(e - 3));
}

} // namespace

extern "C" {

int coll_nest_off(const void *p)
{
    int m = static_cast<int>((reinterpret_cast<uintptr_t>(p) + 3) % 8);
    return m == 0 ? 3 : 11 - m;
}

char *tqz_coll_null(char *buf)
{
    if (buf != nullptr) {
        buf[0] = 0;
        buf[1] = 1;
        buf[2] = 1;
    }
    return buf;
}

int collcopy(const char *src, char *dst, coll_typeinfo_t *typeinfo, int typed, int kind)
{
    if (Tqz_Debug != 0)
        printf("in collcopy: srctype = %x, destype = %x\n", src[2] == 1 ? 0 : get32(src + coll_nest_off(src)), kind);
    if (src[2] == 1) {
        tqz_coll_null(dst);
        return COLL_NULLELEM_SIZE;
    }
    int es = coll_nest_off(src);
    int ed = coll_nest_off(dst);
    int32_t sk = get32(src + es);
    int32_t hash = get32(src + es + 4);
    const char *payload = nullptr;
    int plen = 0;
    coll_t rec;
    bool rec_copy = false;
    if ((sk & COLL_NEST_CARRY) || kind_low(sk) == COLL_NEST_INLINE || kind_low(sk) == COLL_NEST_INLINE2) {
        payload = src + es + 8;
        plen = get16(src) - 6 - es;
    } else if (kind_low(sk) == COLL_NEST_RECORD) {
        memcpy(&rec, src + es + 8, sizeof rec);
        if (kind_low(kind) == COLL_NEST_RECORD) {
            rec_copy = true;
        } else {
            payload = rec.cl_data;
            plen = rec.cl_len;
        }
    } else if (kind_low(sk) == COLL_NEST_REF) {
        payload = getptr(src + es + 8);
        plen = get16(src) - 6 - es;
    } else {
        if (Tqz_Debug != 0)
            printf("bad flag %d in collcopy\n", sk);
        return E_BADKIND;
    }
    if (plen < 0)
        return E_BADKIND;
    int written;
    switch (kind_low(kind)) {
    case COLL_NEST_INLINE:
    case COLL_NEST_INLINE2:
        if (ed + 6 + plen > LEN_MAX)
            return E_BADKIND;
        open_element(dst, ed);
        if (plen > 0)
            memmove(dst + ed + 8, payload, static_cast<size_t>(plen));
        put16(dst, ed + 6 + plen);
        written = ed + 8 + plen;
        break;
    case COLL_NEST_RECORD:
        if (!rec_copy) {
            if (typeinfo == nullptr) {
                if (Tqz_Debug != 0)
                    printf("missing typeinfo in collcopy\n");
                return E_BADKIND;
            }
            tqz_coll_init(&rec, typeinfo, typed, const_cast<char *>(payload), plen);
        }
        open_element(dst, ed);
        memcpy(dst + ed + 8, &rec, sizeof rec);
        put16(dst, ed + 6 + static_cast<int>(sizeof rec));
        written = ed + 8 + static_cast<int>(sizeof rec);
        break;
    case COLL_NEST_REF:
        if (ed + 6 + plen > LEN_MAX)
            return E_BADKIND;
        open_element(dst, ed);
        putptr(dst + ed + 8, payload);
        /* The length field counts the image referred to, not the pointer. */
        put16(dst, ed + 6 + plen);
        written = ed + 8 + static_cast<int>(sizeof(void *));
        break;
    default:
        return E_BADKIND;
    }
    put32(dst + ed, (kind & ~COLL_NEST_CARRY) | (sk & COLL_NEST_CARRY));
    put32(dst + ed + 4, hash);
    return written;
}

int tqz_coll_set_nested_coll(coll_t *coll, char *out)
{
    if (coll == nullptr || out == nullptr)
        return 0;
    if (coll->cl_flags & COLL_ISNULL) {
        tqz_coll_null(out);
        return 0;
    }
    if (tqz_coll_hash(coll) != 0)
        return -1;
    int e = coll_nest_off(out);
    if (e + 6 + coll->cl_datalen > LEN_MAX)
        return -1;
    open_element(out, e);
    put16(out, e + 6 + coll->cl_datalen);
    put32(out + e, (coll->cl_flags & COLL_FROMNEST10) ? COLL_NEST_REF | COLL_NEST_CARRY : COLL_NEST_REF);
    put32(out + e + 4, coll->cl_hashvalue);
    putptr(out + e + 8, coll->cl_data);
    return 0;
}

int tqz_coll_put_coll(coll_t *coll, const char *element)
{
    if (coll == nullptr || element == nullptr)
        return 0;
    /* The value's content is replaced as a whole. */
    drop_log(coll);
    if (element[2] == 1) {
        if (coll->cl_flags & COLL_OWNDATA)
            free(coll->cl_data);
        coll->cl_len = coll->cl_cardinality = coll->cl_hashvalue = coll->cl_datalen = 0;
        coll->cl_data = nullptr;
        coll->cl_flags = (coll->cl_flags & ~COLL_OWNDATA) | COLL_HASHOK | COLL_ISNULL;
        return 0;
    }
    coll->cl_flags &= ~COLL_ISNULL;
    int r = 0;
    int e = coll_nest_off(element);
    int len = get16(element) - e - 6;
    if (len < 0)
        return E_BADKIND;
    int32_t k = get32(element + e);
    coll->cl_len = coll->cl_datalen = len;
    coll->cl_hashvalue = get32(element + e + 4);
    coll->cl_flags |= COLL_HASHOK;
    if (k & COLL_NEST_CARRY)
        coll->cl_flags |= COLL_FROMNEST10;
    if (k & COLL_NEST_REF) {
        if (coll->cl_flags & COLL_OWNDATA)
            free(coll->cl_data);
        coll->cl_flags &= ~COLL_OWNDATA;
        coll->cl_data = getptr(element + e + 8);
        coll->cl_cardinality = 0;
        r = tqz_coll_set_cardinality(coll);
        if (r != 0)
            return r;
    } else if (k & (COLL_NEST_INLINE | COLL_NEST_CARRY)) {
        if (coll->cl_flags & COLL_OWNDATA)
            free(coll->cl_data);
        coll->cl_flags &= ~COLL_OWNDATA;
        coll->cl_data = nullptr;
        if (len == 0) {
            coll->cl_cardinality = 0;
            return 0;
        }
        char *img = static_cast<char *>(malloc(static_cast<size_t>(len)));
        if (img == nullptr)
            return E_NOMEM;
        memcpy(img, element + e + 8, static_cast<size_t>(len));
        coll->cl_data = img;
        coll->cl_flags |= COLL_OWNDATA;
        if (k & COLL_NEST_CARRY) {
            coll->cl_flags |= COLL_FROMNEST10;
        } else {
            coll->cl_cardinality = 0;
            r = tqz_coll_set_cardinality(coll);
            if (r != 0)
                return r;
        }
    } else {
        /* A kind without a payload here gives its length and hash only; the earlier
         * image goes, so that nothing reads it under the new length. */
        if (coll->cl_flags & COLL_OWNDATA)
            free(coll->cl_data);
        coll->cl_flags &= ~COLL_OWNDATA;
        coll->cl_data = nullptr;
        coll->cl_datalen = coll->cl_cardinality = 0;
        if (k & COLL_NEST_INLINE2)
            coll->cl_flags |= COLL_KIND2;
    }
    if (Tqz_Debug & TQZ_DBG_VALUE)
        tqz_dump(coll, "tqz_coll_put_col\n");
    return 0;
}

} // extern "C"
