/*
 * glname.cpp - per-locale name caches: tries of lower-cased names (day and month names,
 * eras, alternative digits, AM and PM) that the date parser matches against its input.
 * A level is a sibling list in the order of addition; the shortest stored name that
 * begins the text wins; an empty name, stored as a top-level key 0, is the fallback.
 */
#define QVD_SRC "dbclient/gls/glname"
#include "gls/gllocale.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glutil.h"

#include <string.h>

namespace {

// Both the cache builders and the matchers fold through this function, so a stored name and the
// text compare equal whatever their case. A character above 0xff has no entry in the byte table:
// it comes back unchanged with an error noted in the locale, and the caller carries on with it as
// a key.
gl_wchar_t glname_lower_wc(GlLocale *loc, gl_wchar_t c)
{
    if (loc->sb_lower != nullptr) {
        if (c > 0xff) {
            _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
            return c;
        }
        return loc->sb_lower[c];
    }
    return _gl_im_towlower(loc, c);
}

// The lower-case bytes of the multibyte character at s; their count, 0 on failure.
int32_t glname_lower_mb(GlLocale *loc, unsigned char *out, const unsigned char *s, int32_t *inlen)
{
    if (loc->sb_lower != nullptr) {
        out[0] = loc->sb_lower[*s];
        *inlen = 1;
        return 1;
    }
    // The result packs two counts: the high byte is the input length, the low byte the output
    // length. 0x0203 means 2 bytes read and 3 written.
    uint16_t r = _gl_im_tomlower(loc, out, s);
    *inlen = r >> 8;
    return r & 0xff;
}

// Finds the sibling with this key, or appends one when make is set. Reusing an existing node keeps
// keys unique within a level, which lets glname_find stop at its first hit.
template <typename Node, typename Key> Node *glname_level(Node **level, Key key, bool make)
{
    // at points to the link, not the node, so an empty level and the end of a list are handled
    // alike: the loop stops on the null link that the new node must fill.
    Node **at = level;
    while (*at != nullptr) {
        if ((*at)->key == key)
            return *at;
        at = &(*at)->sibling;
    }
    if (!make)
        return nullptr;
    // A new node starts as not present, so a mere prefix of a name does not match until a name
    // ending there is stored.
    Node *n = static_cast<Node *>(_gl_alloc_ptr(sizeof(Node)));
    if (n == nullptr)
        return nullptr;
    *n = Node{key, 0, 0, nullptr, nullptr};
    *at = n;
    return n;
}

template <typename Node> const Node *glname_find(const Node *level, decltype(Node::key) key)
{
    for (; level != nullptr; level = level->sibling)
        if (level->key == key)
            return level;
    return nullptr;
}

// Reports a match of length 0 when an empty name was cached. On -1 count and value are left as the
// caller had them.
template <typename Node> int glname_fallback(const Node *cache, int32_t *count, int32_t *value)
{
    const Node *empty = glname_find(cache, 0);
    if (empty != nullptr && empty->present) {
        *count = 0;
        *value = empty->value;
        return 0;
    }
    return -1;
}

// Recursion goes down the children while the loop runs along the siblings, so the depth grows with
// the length of a name and not with the number of names.
template <typename Node> void glname_free(Node *n)
{
    while (n != nullptr) {
        // The link must be read before the node is released.
        Node *next = n->sibling;
        glname_free(n->child);
        _gl_free_ptr(n);
        n = next;
    }
}

// Returns the bytes read, 0 at the terminator and a negative count for a bad character. The cache
// builder relies on 0 to see the end of a name.
int32_t glname_next_wc(GlLocale *loc, const unsigned char *s, gl_wchar_t *wc)
{
    if (loc->single_byte) {
        *wc = *s;
        return *s == 0 ? 0 : 1;
    }
    return gl_full_mbtowc(loc, wc, s, 4);
}

} // namespace

// Decodes one character ahead, because a node can be marked only once it is known that the name
// ends there. For "May" the nodes m, a and y are chained, and y gets the value when the next read
// returns 0. Storing the same name again, in any case, overwrites its value. A failure part way
// leaves the nodes already added in the cache, unmarked.
extern "C" int _gl_cache_wc_string(GlLocale *loc, GlWcNameNode **cache, const unsigned char *name,
                                   int32_t value)
{
    if (name == nullptr || cache == nullptr)
        return -1;
    gl_wchar_t wc = 0;
    int32_t len = glname_next_wc(loc, name, &wc);
    if (len < 0)
        return -1;
    GlWcNameNode **level = cache;
    for (;;) {
        // For an empty name wc is still 0 here, which gives the top-level key that glname_fallback
        // looks for.
        GlWcNameNode *n = glname_level(level, glname_lower_wc(loc, wc), true);
        if (n == nullptr) {
            _gl_set_errno(loc, GL_ERR_NOMEM);
            return -1;
        }
        // Possible on the first pass alone; later passes return below as soon as the terminator is
        // read.
        if (len == 0) { // the empty name
            n->value = value;
            n->present = 1;
            return 0;
        }
        name += len;
        len = glname_next_wc(loc, name, &wc);
        if (len < 0)
            return -1;
        if (len == 0) {
            n->value = value;
            n->present = 1;
            return 0;
        }
        level = &n->child;
    }
}

// Walks one level per character and counts in wide characters. With "Mar" and "March" both cached,
// "March 5" returns after 3 characters, as the node for r is already marked.
extern "C" int _gl_validate_wc_string(GlLocale *loc, const GlWcNameNode *cache, const gl_wchar_t *text,
                                      int32_t *count, int32_t *value)
{
    if (cache == nullptr || text == nullptr)
        return -1;
    const GlWcNameNode *level = cache;
    int32_t n = 0;
    while (text[n] != 0) {
        const GlWcNameNode *node = glname_find(level, glname_lower_wc(loc, text[n]));
        if (node == nullptr)
            break;
        n++;
        if (node->present) {
            *count = n;
            *value = node->value;
            return 0;
        }
        // An unmarked node without children is left behind by an insertion that failed part way,
        // and the walk cannot go on from it.
        if (node->child == nullptr)
            break;
        level = node->child;
    }
    // Reached on empty text, a mismatch or a dead end. A partial match leaves no trace, since
    // count and value are written on success alone.
    return glname_fallback(cache, count, value);
}

// The pointer is passed by value, so the caller must drop its own copy afterwards. A null cache is
// accepted.
extern "C" void _gl_free_wc_cache(GlLocale *, GlWcNameNode *cache)
{
    glname_free(cache);
}

// Here the keys are bytes: a lower-cased character of several bytes takes as many levels.
extern "C" int _gl_cache_mb_string(GlLocale *loc, GlMbNameNode **cache, const unsigned char *name,
                                   int32_t value)
{
    if (name == nullptr || cache == nullptr)
        return -1;
    GlMbNameNode **level = cache;
    // Null until the first node exists, which tells the loop below to stay on the top level for
    // the first byte.
    GlMbNameNode *last = nullptr;
    if (*name == 0) {
        last = glname_level(level, static_cast<unsigned char>(0), true);
        if (last == nullptr) {
            _gl_set_errno(loc, GL_ERR_NOMEM);
            return -1;
        }
    }
    while (*name != 0) {
        unsigned char low[8];
        int32_t inlen = 0;
        int32_t outlen = glname_lower_mb(loc, low, name, &inlen);
        // An input length of 0 has to be refused too, or the outer loop would not advance.
        if (outlen <= 0 || inlen <= 0)
            return -1;
        for (int32_t i = 0; i < outlen; i++) {
            // Going down is put off until another byte arrives, so after the loop last is the node
            // of the final byte, the one to mark.
            if (last != nullptr)
                level = &last->child;
            last = glname_level(level, low[i], true);
            if (last == nullptr) {
                _gl_set_errno(loc, GL_ERR_NOMEM);
                return -1;
            }
        }
        name += inlen;
    }
    // last cannot be null here: either the empty-name branch set it or the loop ran with at least
    // one output byte.
    last->value = value;
    last->present = 1;
    return 0;
}

// The count reported is in bytes of the caller's text, not of its lower-cased form, whose length
// may differ.
extern "C" int _gl_validate_mb_string(GlLocale *loc, const GlMbNameNode *cache, const unsigned char *text,
                                      int32_t *count, int32_t *value)
{
    if (cache == nullptr || text == nullptr)
        return -1;
    const GlMbNameNode *level = cache;
    int32_t consumed = 0;
    while (text[consumed] != 0) {
        // A broken or cut-off character ends the match and leads to the fallback, whereas a
        // failure to lower-case returns -1 at once.
        int32_t clen = loc->single_byte ? 1 : gl_full_mblen(loc, text + consumed, 4);
        if (clen <= 0)
            break;
        unsigned char low[8];
        int32_t inlen = 0;
        int32_t outlen = glname_lower_mb(loc, low, text + consumed, &inlen);
        if (outlen <= 0)
            return -1;
        const GlMbNameNode *node = nullptr;
        for (int32_t i = 0; i < outlen; i++) {
            node = glname_find(level, low[i]);
            if (node == nullptr)
                return glname_fallback(cache, count, value);
            // Between the bytes of one character the walk descends directly. After the last byte
            // it waits, as the node must first be tested for a complete name.
            if (i + 1 < outlen) {
                if (node->child == nullptr)
                    return glname_fallback(cache, count, value);
                level = node->child;
            }
        }
        consumed += clen;
        if (node->present) {
            *count = consumed;
            *value = node->value;
            return 0;
        }
        if (node->child == nullptr)
            break;
        level = node->child;
    }
    return glname_fallback(cache, count, value);
}

extern "C" void _gl_free_mb_cache(GlLocale *, GlMbNameNode *cache)
{
    glname_free(cache);
}
