/*
 * asfns.cpp - server entries of the name service: copies, frees that wipe the password
 * first, the scrambling of kept passwords, and the options query of an association.
 */
#include "net/asf.h"

#include "base/tcb.h"

#include <malloc.h>
#include <string.h>

namespace {

/* Scrambling is no protection, only keeps a kept password from reading as text in a
 * memory dump. Every byte has its top bit set, so that no byte of an ASCII text (or the
 * 'x' padding) scrambles to a zero byte. */
constexpr uint8_t kScramble[16] = {0x9c, 0xe3, 0xb5, 0x8a, 0xd1, 0xf7, 0xa6, 0xc8,
                                   0x93, 0xbe, 0xed, 0x84, 0xfa, 0xc1, 0xaf, 0xd9};

void (*wipe_observer)(const void *, size_t) = nullptr;

void *pool_ptr(int pool) { return reinterpret_cast<void *>(intptr_t(pool)); }

void free_text(int pool, char *&p)
{
    if (p != nullptr)
        meFree(pool_ptr(pool), p);
    p = nullptr;
}

void free_password(int pool, char *&p)
{
    asf_wipe_password(p);
    free_text(pool, p);
}

/* The seven owned texts of an entry, in record order. */
char **owned_text(NSEntry *e, int i)
{
    switch (i) {
    case 0: return &e->server;
    case 1: return &e->database;
    case 2: return &e->addr;
    case 3: return &e->user.name;
    case 4: return &e->user.password;
    case 5: return &e->opts.csm;
    default: return &e->opts.pam;
    }
}
constexpr int kOwned = 7;
constexpr int kPasswordText = 4;

} // namespace

extern "C" {

void asf_set_wipe_observer(void (*observer)(const void *, size_t))
{
    wipe_observer = observer;
}

void asf_wipe_password(char *password)
{
    if (password == nullptr)
        return;
    size_t n = malloc_usable_size(password);
    explicit_bzero(password, n);
    if (wipe_observer != nullptr)
        wipe_observer(password, n);
}

NSEntry *dupNSEntry(int pool, const NSEntry *e)
{
    if (e == nullptr)
        return nullptr;
    auto *c = static_cast<NSEntry *>(meAlloc(pool_ptr(pool), sizeof(NSEntry)));
    if (c == nullptr)
        return nullptr;
    *c = *e;
    for (int i = 0; i < kOwned; i++)
        *owned_text(c, i) = nullptr;
    NSEntry *src = const_cast<NSEntry *>(e);
    for (int i = 0; i < kOwned; i++) {
        const char *t = *owned_text(src, i);
        if (t == nullptr)
            continue;
        if ((*owned_text(c, i) = meStrDup(pool, t)) == nullptr) {
            frNSEntry(pool, c, 1);
            return nullptr;
        }
    }
    return c;
}

int frNSEntry(int pool, NSEntry *e, int freerec)
{
    if (e == nullptr)
        return 0;
    for (int i = 0; i < kOwned; i++) {
        if (i == kPasswordText)
            free_password(pool, *owned_text(e, i));
        else
            free_text(pool, *owned_text(e, i));
    }
    if (freerec)
        meFree(pool_ptr(pool), e);
    return 0;
}

int frNSReg(int pool, NSReg *r)
{
    if (r == nullptr)
        return 0;
    int n = r->count < 0 ? 0 : r->count > NS_MAXENTRIES ? NS_MAXENTRIES : r->count;
    for (int i = 0; i < n; i++) {
        NSEntry &e = r->entry[i];
        free_text(pool, e.database);
        free_text(pool, e.addr);
        free_text(pool, e.user.name);
        free_password(pool, e.user.password);
        free_text(pool, e.server);
        free_text(pool, e.opts.csm);
        free_text(pool, e.opts.pam);
    }
    meFree(pool_ptr(pool), r);
    return 0;
}

int ASF_FreeNSReg(NSReg *r)
{
    return frNSReg(1, r);
}

NSOpts *ASF_GetSqlhostoptByAssocID(Assocctl *a)
{
    if (!asfValidAssoc(a) || a->alcs == nullptr || a->alcs->nsentry == nullptr)
        return nullptr;
    return &a->alcs->nsentry->opts;
}

void asf_obfuscatemem(uint8_t *dst, const uint8_t *src, int len)
{
    for (int i = 0; i < len; i++)
        dst[i] = uint8_t(src[i] ^ kScramble[i % 16]);
}

char *asf_obfuscatestring(char *dst, char *src, int len, int mode)
{
    if (len <= 0 || dst == nullptr || src == nullptr)
        return dst;
    auto *d = reinterpret_cast<uint8_t *>(dst);
    auto *s = reinterpret_cast<uint8_t *>(src);
    size_t t = strnlen(src, size_t(len));
    if (mode == 0) {
        if (t == 0) {
            memset(d, 0, size_t(len - 1));
            d[len - 1] = 0xFE;
            return dst;
        }
        if (t < size_t(len - 1))
            memset(s + t + 1, 'x', size_t(len - 1) - t);
        asf_obfuscatemem(d, s, len);
        return dst;
    }
    /* The empty-password form (of a one-byte buffer, only the 0xFE). */
    if (mode == 1 && (len == 1 || s[0] == 0) && s[len - 1] == 0xFE) {
        memset(d, 0, size_t(len));
        return dst;
    }
    asf_obfuscatemem(d, s, len);
    size_t n = strnlen(dst, size_t(len));
    memset(d + n, 0, size_t(len) - n);
    return dst;
}

} // extern "C"
