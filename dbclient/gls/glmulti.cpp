/*
 * glmulti.cpp - multi-level character tables: creation, insertion, lookups,
 * compression, freeing, and the text form of the object files.
 */
#define QVD_SRC "dbclient/gls/glmulti"
#include "gls/glmulti.h"

#include "gls/glext.h"
#include "gls/glutil.h"

#include <string.h>

#include <string>

namespace {

// Nodes branch on one byte, hence 256 entries. The value limit of 8 bytes also sizes the pattern
// buffer in glmulti_read_block, so raising one limit raises the stack use of the other.
constexpr int GLMULTI_FANOUT = 256;
constexpr int32_t GLMULTI_MAXKEY = 4;
constexpr int32_t GLMULTI_MAXVLEN = 8;

unsigned char *glmulti_zeroed(size_t n)
{
    unsigned char *p = static_cast<unsigned char *>(_gl_alloc_ptr(n));
    if (p != nullptr)
        memset(p, 0, n);
    return p;
}

// Values lie at the next power of two at or above vlen, so an entry is found by shifting its byte:
// with vlen 3 the shift is 2 and entry 5 starts at byte 20.
size_t glmulti_stride(const GlMulti *t)
{
    return size_t{1} << t->shift;
}

unsigned char *glmulti_new_values(const GlMulti *t)
{
    size_t stride = glmulti_stride(t);
    // The array is zeroed before the defaults go in, so the padding between vlen and the stride
    // holds zeros. glmulti_share compares whole arrays, padding included, and random bytes there
    // would keep equal arrays apart.
    unsigned char *v = glmulti_zeroed(GLMULTI_FANOUT * stride);
    // Each entry starts as the default, so a key inserted without a value still reads the default
    // after a neighbour has caused the array to be made.
    if (v != nullptr)
        for (int b = 0; b < GLMULTI_FANOUT; b++)
            memcpy(v + b * stride, t->dflt, t->vlen);
    return v;
}

GlMultiNode *glmulti_new_node()
{
    GlMultiNode *n = static_cast<GlMultiNode *>(_gl_alloc_ptr(sizeof(GlMultiNode)));
    if (n != nullptr)
        *n = GlMultiNode{0, -1, -1, nullptr, nullptr, nullptr, nullptr};
    return n;
}

// Frees a subtree from the leaves up. In a compressed table the kind and value arrays belong to
// the shared lists and may hang on several nodes, so they are left for _gl_free_multi; freeing
// them here would free some twice.
void glmulti_free_node(GlMultiNode *n, bool compressed)
{
    if (n == nullptr)
        return;
    // Only the first nchildren slots are followed, because the child list comes from the allocator
    // uncleared.
    for (int32_t c = 0; c < n->nchildren; c++)
        glmulti_free_node(n->children[c], compressed);
    _gl_free_ptr(n->children);
    _gl_free_ptr(n->index);
    if (!compressed) {
        _gl_free_ptr(n->kinds);
        _gl_free_ptr(n->values);
    }
    _gl_free_ptr(n);
}

// A node without a kind array reads as empty for each byte, which lets callers test any node
// without a null check of their own.
int glmulti_kind(const GlMultiNode *n, unsigned b)
{
    return n->kinds != nullptr ? n->kinds[b] : GL_MULTI_EMPTY;
}

const unsigned char *glmulti_value(const GlMulti *t, const GlMultiNode *n, unsigned b)
{
    return n->values != nullptr ? n->values + (size_t{b} << t->shift) : t->dflt;
}

// The walk shared by the byte lookups: n < 0 means no limit. `status` gets 0, 1 (no
// such character) or 7 (the limit ends inside a character); `taken` the bytes read.
const unsigned char *glmulti_walk(const GlMulti *t, const unsigned char *s, int32_t n,
                                  int32_t *taken, int32_t *status)
{
    // One node is visited per byte. If 0x81 continues and 0x40 ends below it, the input 81 40
    // gives that value with taken 2. With a limit of 1 the same input stops after 0x81 with taken
    // 1 and error 7, and the second byte is not read.
    const GlMultiNode *node = t->root;
    for (int32_t i = 0; i < GLMULTI_MAXKEY; i++) {
        // The limit is tested before s[i] is read, so no byte at or past the limit is touched.
        if (n >= 0 && i >= n) {
            *taken = n;
            *status = GL_ERR_INCOMPLETE_CHAR;
            return nullptr;
        }
        unsigned b = s[i];
        int kind = glmulti_kind(node, b);
        *taken = i + 1;
        if (kind == GL_MULTI_CONT) {
            node = node->children[node->index[b]];
            continue;
        }
        if (kind == GL_MULTI_END) {
            *status = 0;
            return glmulti_value(t, node, b);
        }
        // An empty entry ends the walk. The offending byte is already counted in taken, so a
        // caller can tell how far the input was examined.
        break;
    }
    *status = GL_ERR_ILLEGAL_CHAR;
    return nullptr;
}

// Common end of the text lookups. The length is stored on failure too, while the error object is
// written only when no value was found, so a success leaves an earlier error in place.
const unsigned char *glmulti_lookup(const unsigned char *s, const GlMulti *t, int32_t n,
                                    int32_t *len, void *err)
{
    int32_t taken = 0;
    // These starting values are the answer for a limit of 0: no bytes taken and an incomplete
    // character, without a walk.
    int32_t status = GL_ERR_INCOMPLETE_CHAR;
    const unsigned char *v = nullptr;
    if (n != 0)
        v = glmulti_walk(t, s, n, &taken, &status);
    if (len != nullptr)
        *len = taken;
    if (v == nullptr)
        _gl_set_errno(err, status);
    return v;
}

// A walk over explicit key bytes: every level but the last kind 1, the last kind 4.
const unsigned char *glmulti_key_walk(const GlMulti *t, const unsigned char *key, int32_t len)
{
    // The length is checked first because key[len - 1] is read below. Unlike glmulti_lookup, this
    // walk sets no error; a null result means that the exact key is not there.
    if (len <= 0 || len > GLMULTI_MAXKEY)
        return nullptr;
    const GlMultiNode *node = t->root;
    for (int32_t i = 0; i < len - 1; i++) {
        if (glmulti_kind(node, key[i]) != GL_MULTI_CONT)
            return nullptr;
        node = node->children[node->index[key[i]]];
    }
    if (glmulti_kind(node, key[len - 1]) != GL_MULTI_END)
        return nullptr;
    return glmulti_value(t, node, key[len - 1]);
}

// Inserts the key bytes from position d on into the subtree at n and returns 0, or -1 on a
// conflict or lack of memory. Arrays are made when first needed. A null value marks the key as
// present without storing anything, so a new key gets the default and an existing one keeps its
// value.
int glmulti_insert(GlMulti *t, GlMultiNode *n, const GlMultiKey *key, int32_t d,
                   const void *value)
{
    unsigned b = key->bytes[d];
    if (d == key->len - 1) {
        // A key may not be the prefix of a longer one: once 81 40 is in, inserting 81 alone fails
        // here. The reverse order fails at the matching test for an ending entry below.
        if (glmulti_kind(n, b) == GL_MULTI_CONT)
            return -1;
        if (n->kinds == nullptr) {
            if ((n->kinds = glmulti_zeroed(GLMULTI_FANOUT)) == nullptr)
                return -1;
            t->nkind++;
        }
        if (value != nullptr && n->values == nullptr) {
            if ((n->values = glmulti_new_values(t)) == nullptr)
                return -1;
            t->nvalue++;
        }
        // The kind is set after the value array has been obtained, so a failed allocation does not
        // leave a key that ends with the wrong value.
        n->kinds[b] = GL_MULTI_END;
        if (value != nullptr)
            memcpy(n->values + (size_t{b} << t->shift), value, t->vlen);
        return 0;
    }
    if (glmulti_kind(n, b) == GL_MULTI_END)
        return -1;
    if (n->kinds == nullptr) {
        if ((n->kinds = glmulti_zeroed(GLMULTI_FANOUT)) == nullptr)
            return -1;
        t->nkind++;
    }
    if (n->index == nullptr) {
        if ((n->index = glmulti_zeroed(GLMULTI_FANOUT)) == nullptr)
            return -1;
        t->nindex++;
    }
    if (n->children == nullptr) {
        n->children = static_cast<GlMultiNode **>(
            _gl_alloc_ptr(GLMULTI_FANOUT * sizeof(GlMultiNode *)));
        if (n->children == nullptr)
            return -1;
    }
    // The next byte already has a child, so the rest of the key goes into that subtree. Keys 81 40
    // and 81 41 share the node under 0x81.
    if (n->kinds[b] == GL_MULTI_CONT)
        return glmulti_insert(t, n->children[n->index[b]], key, d + 1, value);
    GlMultiNode *child = glmulti_new_node();
    if (child == nullptr)
        return -1;
    // The rest of the key is inserted into the child before the child is linked. On failure it can
    // be freed as a whole, and no entry of this node leads to an unfinished branch.
    if (glmulti_insert(t, child, key, d + 1, value) != 0) {
        glmulti_free_node(child, false);
        return -1;
    }
    // Children are numbered in the order they are linked, not by byte. The number fits the
    // one-byte index because a node has at most 256 continuing entries.
    int32_t c = n->nchildren++;
    n->kinds[b] = GL_MULTI_CONT;
    n->index[b] = static_cast<unsigned char>(c);
    n->children[c] = child;
    return 0;
}

// When the keys are single bytes, turns each root entry into an ending one. A byte that was not
// inserted then gives the default value instead of error 1. An empty table is left alone, since
// its minkey is still 4. It runs before compressing and before printing, so lookups can differ
// before and after those calls.
void glmulti_single_byte_rule(GlMulti *t)
{
    if (t->maxkey <= 1 && t->minkey == 1 && t->root->kinds != nullptr)
        memset(t->root->kinds, GL_MULTI_END, GLMULTI_FANOUT);
}

// Appends to a shared list, growing it by doubling (never beyond what was read).
bool glmulti_push(unsigned char ***list, int32_t **counts, int32_t *cap, int32_t *len,
                  unsigned char *arr, int32_t nchild)
{
    // Capacities go 16, 32, 64 and so on. On failure the array is not in the list and stays the
    // caller's to free.
    if (*len == *cap) {
        int32_t ncap = *cap == 0 ? 16 : *cap * 2;
        auto *nl = static_cast<unsigned char **>(_gl_alloc_ptr(ncap * sizeof(unsigned char *)));
        if (nl == nullptr)
            return false;
        if (*len > 0)
            memcpy(nl, *list, *len * sizeof(unsigned char *));
        _gl_free_ptr(*list);
        *list = nl;
        if (counts != nullptr) {
            auto *nc = static_cast<int32_t *>(_gl_alloc_ptr(ncap * sizeof(int32_t)));
            // The array list has already been replaced by the larger one here, but the capacity is
            // raised only after both lists have grown, so it still describes the smaller of the
            // two.
            if (nc == nullptr)
                return false;
            if (*len > 0)
                memcpy(nc, *counts, *len * sizeof(int32_t));
            _gl_free_ptr(*counts);
            *counts = nc;
        }
        *cap = ncap;
    }
    (*list)[*len] = arr;
    if (counts != nullptr)
        (*counts)[*len] = nchild;
    (*len)++;
    return true;
}

// The count of continuing entries is the number of children a node with this kind array has; the
// reader sizes its child list by it.
int32_t glmulti_count_cont(const unsigned char *kinds)
{
    int32_t n = 0;
    for (int b = 0; b < GLMULTI_FANOUT; b++)
        n += kinds[b] == GL_MULTI_CONT;
    return n;
}

// Moves the arrays of a subtree into the shared lists, keeping one copy of each distinct content.
// nkind and nvalue must be 0 at the first call, as they serve as the list lengths. For nodes whose
// kinds are A, B and A, the list ends as A, B, and the third node's own array is freed and
// replaced by entry 0.
void glmulti_share(GlMulti *t, GlMultiNode *n)
{
    size_t vbytes = GLMULTI_FANOUT * glmulti_stride(t);
    if (n->kinds != nullptr) {
        int32_t k = 0;
        while (k < t->nkind && memcmp(t->skinds[k], n->kinds, GLMULTI_FANOUT) != 0)
            k++;
        if (k < t->nkind) {
            _gl_free_ptr(n->kinds);
            n->kinds = t->skinds[k];
        } else {
            // The first array of its content passes from the node to the list. There is room
            // without a check, because the list was sized by the number of arrays made and each
            // array adds one entry at most.
            t->skinds[k] = n->kinds;
            t->schild[k] = glmulti_count_cont(n->kinds);
            t->nkind++;
        }
        n->kind_no = k;
    }
    if (n->values != nullptr) {
        int32_t k = 0;
        while (k < t->nvalue && memcmp(t->svalues[k], n->values, vbytes) != 0)
            k++;
        if (k < t->nvalue) {
            _gl_free_ptr(n->values);
            n->values = t->svalues[k];
        } else {
            t->svalues[k] = n->values;
            t->nvalue++;
        }
        n->value_no = k;
    }
    // The children are found through the kinds now in place, which have the same content as those
    // just replaced.
    for (int b = 0; b < GLMULTI_FANOUT; b++)
        if (glmulti_kind(n, b) == GL_MULTI_CONT)
            glmulti_share(t, n->children[n->index[b]]);
}

// ---- Text form ----------------------------------------------------------------------

void glmulti_put(FILE *fp, const std::string &s)
{
    _gl_ext_fwrite(s.data(), 1, s.size(), fp);
}

// Formats up to four numbers. The arguments are passed on as long, so each conversion in fmt must
// be a long one; those fmt does not use are ignored.
std::string glmulti_fmt(const char *fmt, long a, long b, long c = 0, long d = 0)
{
    char buf[96];
    snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return buf;
}

// One array to print or read: kinds (1-byte entries, initial 0) or values.
struct GlArray {
    unsigned char *base;
    // Entries lie stride bytes apart, but only width bytes of each are compared, printed or read.
    // For values the width is vlen; for kinds both are 1.
    size_t stride;
    uint32_t width;
    const unsigned char *initial; // width bytes
    bool is_kinds;
    const unsigned char *at(int i) const { return base + i * stride; }
    bool eq(int i, int j) const { return memcmp(at(i), at(j), width) == 0; }
    bool init(int i) const { return memcmp(at(i), initial, width) == 0; }
};

const unsigned char glmulti_zero[GLMULTI_MAXVLEN] = {};

void glmulti_write_entries(FILE *fp, const GlArray &a, int from, int count,
                           GlMultiValueWriter writer)
{
    for (int i = from; i < from + count; i++) {
        if (a.is_kinds)
            glmulti_put(fp, glmulti_fmt("%02lx", *a.at(i), 0));
        else
            writer(fp, a.at(i));
    }
}

// Prints the entries that differ from the initial one, as runs or literals, and leaves the rest
// out, since the reader starts from an array already filled with the initial entry. A kind array
// whose only keys are the bytes 41 to 5a in hexadecimal becomes the record 4100101a04: first entry
// 41, pattern length 1, repeat 01a (26), kind 04.
void glmulti_write_block(FILE *fp, const GlArray &a, GlMultiValueWriter writer)
{
    int i = 0;
    while (i < GLMULTI_FANOUT) {
        if (a.init(i)) {
            i++;
            continue;
        }
        // Four equal entries are the least that make a run; shorter repeats go into a literal.
        if (i + 3 < GLMULTI_FANOUT && a.eq(i, i + 1) && a.eq(i, i + 2) && a.eq(i, i + 3)) {
            int run = 4;
            while (i + run < GLMULTI_FANOUT && a.eq(i, i + run))
                run++;
            glmulti_put(fp, glmulti_fmt("%02lx%03lx%03lx", i, 1, run));
            glmulti_write_entries(fp, a, i, 1, writer);
            glmulti_put(fp, "\n");
            i += run;
            continue;
        }
        // A literal: it stops before the fourth of four equal entries in a row once an
        // entry has differed from its first, and ends at its last non-initial entry.
        int stop = GLMULTI_FANOUT;
        // For kinds 01 04 04 04 04 from entry 80 on and zeros after them, the scan stops at 84,
        // the fourth 04. The literal is 8000400101040404, and the 04 left at 84 starts the next
        // record.
        bool differed = false;
        for (int k = i + 1; k < GLMULTI_FANOUT; k++) {
            differed = differed || !a.eq(k, i);
            if (differed && k >= i + 3 && a.eq(k - 3, k) && a.eq(k - 2, k) && a.eq(k - 1, k)) {
                stop = k;
                break;
            }
        }
        int end = stop - 1;
        // Drops trailing initial entries from the literal. The loop ends at i at the latest,
        // because entry i is known to differ from the initial one.
        while (a.init(end))
            end--;
        glmulti_put(fp, glmulti_fmt("%02lx%03lx%03lx", i, end - i + 1, 1));
        glmulti_write_entries(fp, a, i, end - i + 1, writer);
        glmulti_put(fp, "\n");
        i = end + 1;
    }
    // A record's pattern length is at least 1, so a zero length after a zero first entry marks the
    // end and cannot be mistaken for a record that starts at entry 0.
    glmulti_put(fp, "0000000\n");
}

GlArray glmulti_kind_array(unsigned char *kinds)
{
    return GlArray{kinds, 1, 1, glmulti_zero, true};
}

GlArray glmulti_value_array(const GlMulti *t, unsigned char *values)
{
    return GlArray{values, glmulti_stride(t), t->vlen, t->dflt, false};
}

// Prints a node and then its subtrees in byte order. The reader makes children in the same order,
// so the text carries no child numbers, and they may change between writing and reading.
void glmulti_print_node(FILE *fp, GlMulti *t, GlMultiNode *n, GlMultiValueWriter writer)
{
    bool compressed = (t->flags & GL_MULTI_COMPRESSED) != 0;
    // A compressed node names its arrays by list position. An array it lacks gets flag 0 and
    // position 0, and the reader looks at the position only when the flag is 1.
    if (compressed)
        glmulti_put(fp, glmulti_fmt("%ld %ld %lu %lu\n", n->kinds != nullptr, n->values != nullptr,
                                    n->kinds != nullptr ? n->kind_no : 0,
                                    n->values != nullptr ? n->value_no : 0));
    else
        glmulti_put(fp, glmulti_fmt("%ld %ld\n", n->kinds != nullptr, n->values != nullptr));
    if (!compressed) {
        if (n->kinds != nullptr)
            glmulti_write_block(fp, glmulti_kind_array(n->kinds), writer);
        if (n->values != nullptr)
            glmulti_write_block(fp, glmulti_value_array(t, n->values), writer);
    }
    for (int b = 0; b < GLMULTI_FANOUT; b++)
        if (glmulti_kind(n, b) == GL_MULTI_CONT)
            glmulti_print_node(fp, t, n->children[n->index[b]], writer);
}

int64_t glmulti_hex(FILE *fp, int n)
{
    return _gl_get_hex_strict(fp, n);
}

// Reads one array block into a: records until the end line. Every record is checked
// against the 256 entries before it is applied.
bool glmulti_read_block(FILE *fp, const GlArray &a, GlMultiValueReader reader)
{
    // Holds one pattern at its largest: 256 entries of 8 bytes. The entries are packed by width
    // here and spread to the stride when copied out.
    unsigned char pattern[GLMULTI_FANOUT * GLMULTI_MAXVLEN];
    for (;;) {
        int64_t first = glmulti_hex(fp, 2);
        int64_t plen = glmulti_hex(fp, 3);
        if (first == 0 && plen == 0) {
            // The end line "0000000\n": its newline stands for the last count digit.
            if (glmulti_hex(fp, 2) != 0 || _gl_ext_getc(fp) != '\n')
                return false;
            return true;
        }
        int64_t rep = glmulti_hex(fp, 3);
        // Keeps the copy below inside the array and the pattern inside its buffer. First 80,
        // length 004 and repeat 020 give 128 + 4 * 32 = 256 and pass; first 81 gives 257 and
        // fails. A repeat of 0 passes, and its pattern is read but stored nowhere.
        if (first < 0 || plen <= 0 || rep < 0 || plen > GLMULTI_FANOUT ||
            first + plen * rep > GLMULTI_FANOUT)
            return false;
        for (int64_t i = 0; i < plen; i++) {
            unsigned char *dst = pattern + i * a.width;
            if (a.is_kinds) {
                int64_t k = glmulti_hex(fp, 2);
                // Only the three kinds the walks understand are let in. The child count, and so
                // the size of the child list, depends on them.
                if (k != GL_MULTI_EMPTY && k != GL_MULTI_CONT && k != GL_MULTI_END)
                    return false;
                *dst = static_cast<unsigned char>(k);
            } else if (reader(fp, dst, a.width) != 0) {
                return false;
            }
        }
        if (!_gl_skip_nl(fp))
            return false;
        for (int64_t r = 0; r < rep; r++)
            for (int64_t i = 0; i < plen; i++)
                memcpy(a.base + (first + r * plen + i) * a.stride, pattern + i * a.width, a.width);
    }
}

// "%d %d\n" (or with two more numbers for a compressed node); each flag 0 or 1.
bool glmulti_read_flags(FILE *fp, int32_t *nums, int count)
{
    // Only the two flags are checked here. The list positions that follow for a compressed node
    // are checked by glmulti_read_node against the list lengths.
    for (int i = 0; i < count; i++)
        nums[i] = _gl_get_int(fp);
    if (!_gl_skip_nl(fp))
        return false;
    return (nums[0] == 0 || nums[0] == 1) && (nums[1] == 0 || nums[1] == 1);
}

// Makes the index array and child list of a node with nch children and reads each
// child. A node may have children only above the declared longest key.
bool glmulti_read_children(FILE *fp, GlMulti *t, GlMultiNode *n, int32_t d, int32_t nch,
                           GlMultiValueReader reader);

// Reads one node at depth d (0 for the root) in the order glmulti_print_node writes it: flags,
// arrays, then children. On failure the arrays and nodes read so far stay linked in the table,
// where _gl_free_multi finds them.
bool glmulti_read_node(FILE *fp, GlMulti *t, GlMultiNode *n, int32_t d, GlMultiValueReader reader)
{
    int32_t f[4];
    bool compressed = (t->flags & GL_MULTI_COMPRESSED) != 0;
    if (!glmulti_read_flags(fp, f, compressed ? 4 : 2))
        return false;
    int32_t nch = 0;
    if (compressed) {
        if (f[0]) {
            if (f[2] < 0 || f[2] >= t->nkind)
                return false;
            n->kind_no = f[2];
            n->kinds = t->skinds[f[2]];
            // The child count was taken when the shared array was read, so the array is not
            // counted again for each node using it.
            nch = t->schild[f[2]];
        }
        if (f[1]) {
            if (f[3] < 0 || f[3] >= t->nvalue)
                return false;
            n->value_no = f[3];
            n->values = t->svalues[f[3]];
        }
    } else {
        if (f[0]) {
            // A child arrives without a kind array, but the root already has the one
            // _gl_create_multi made and counted. That one is cleared and reused without raising
            // nkind.
            if (n->kinds == nullptr) {
                if ((n->kinds = glmulti_zeroed(GLMULTI_FANOUT)) == nullptr)
                    return false;
                t->nkind++;
            } else {
                memset(n->kinds, 0, GLMULTI_FANOUT);
            }
            if (!glmulti_read_block(fp, glmulti_kind_array(n->kinds), reader))
                return false;
            nch = glmulti_count_cont(n->kinds);
        }
        if (f[1]) {
            if ((n->values = glmulti_new_values(t)) == nullptr)
                return false;
            t->nvalue++;
            if (!glmulti_read_block(fp, glmulti_value_array(t, n->values), reader))
                return false;
        }
    }
    return nch == 0 || glmulti_read_children(fp, t, n, d, nch, reader);
}

bool glmulti_read_children(FILE *fp, GlMulti *t, GlMultiNode *n, int32_t d, int32_t nch,
                           GlMultiValueReader reader)
{
    // Also bounds the recursion. With a declared longest key of 2 the root (d = 0) may have
    // children, while a node at d = 1 with a continuing entry makes the read fail.
    if (d + 1 >= t->maxkey)
        return false;
    if ((n->index = glmulti_zeroed(GLMULTI_FANOUT)) == nullptr)
        return false;
    t->nindex++;
    // One slot per continuing entry. The loop below links one child for each such entry, so it
    // fills exactly nch slots.
    n->children = static_cast<GlMultiNode **>(_gl_alloc_ptr(nch * sizeof(GlMultiNode *)));
    if (n->children == nullptr)
        return false;
    for (int b = 0; b < GLMULTI_FANOUT; b++) {
        if (n->kinds[b] != GL_MULTI_CONT)
            continue;
        GlMultiNode *child = glmulti_new_node();
        if (child == nullptr)
            return false;
        // The child is linked before it is read, unlike in glmulti_insert, so that a failure
        // inside it leaves it reachable for freeing.
        int32_t c = n->nchildren++;
        n->children[c] = child;
        n->index[b] = static_cast<unsigned char>(c);
        if (!glmulti_read_node(fp, t, child, d + 1, reader))
            return false;
    }
    return true;
}

// Reads the two list lengths, the shared arrays and then the nodes that refer to them by position.
// The arrays must come first, because glmulti_read_node checks each position against the lists.
bool glmulti_read_compressed(FILE *fp, GlMulti *t, GlMultiValueReader reader)
{
    int32_t counts[2];
    counts[0] = _gl_get_int(fp);
    counts[1] = _gl_get_int(fp);
    if (!_gl_skip_nl(fp) || counts[0] < 0 || counts[1] < 0)
        return false;
    // From here on the table is compressed: the shared lists own the arrays.
    _gl_free_ptr(t->root->kinds);
    t->root->kinds = nullptr;
    t->nkind = t->nvalue = 0;
    t->flags |= GL_MULTI_COMPRESSED;
    // The lists grow as arrays are read, so a count the file does not back with arrays
    // allocates nothing.
    for (int32_t i = 0; i < counts[0]; i++) {
        unsigned char *k = glmulti_zeroed(GLMULTI_FANOUT);
        // The array joins the list before its contents are read, so if the block is malformed the
        // list already owns it. Its child count is 0 until the block is complete.
        if (k == nullptr || !glmulti_push(&t->skinds, &t->schild, &t->skinds_cap, &t->nkind, k, 0)) {
            _gl_free_ptr(k);
            return false;
        }
        if (!glmulti_read_block(fp, glmulti_kind_array(k), reader))
            return false;
        t->schild[i] = glmulti_count_cont(k);
    }
    for (int32_t i = 0; i < counts[1]; i++) {
        unsigned char *v = glmulti_new_values(t);
        if (v == nullptr || !glmulti_push(&t->svalues, nullptr, &t->svalues_cap, &t->nvalue, v, 0)) {
            _gl_free_ptr(v);
            return false;
        }
        if (!glmulti_read_block(fp, glmulti_value_array(t, v), reader))
            return false;
    }
    return glmulti_read_node(fp, t, t->root, 0, reader);
}

} // namespace

// Makes an empty table for values of 1 to 8 bytes, or returns null. minkey starts at 4 and maxkey
// at 0, so the first insertion sets both to its key length. A null dflt leaves the default value
// all zeros.
extern "C" GlMulti *_gl_create_multi(uint32_t vlen, uint32_t flags, const void *dflt)
{
    if (vlen < 1 || vlen > GLMULTI_MAXVLEN)
        return nullptr;
    GlMulti *t = static_cast<GlMulti *>(_gl_alloc_ptr(sizeof(GlMulti)));
    if (t == nullptr)
        return nullptr;
    memset(t, 0, sizeof *t);
    t->vlen = vlen;
    t->flags = flags | GL_MULTI_MARKED;
    t->minkey = GLMULTI_MAXKEY;
    // Finds the smallest power of two that holds vlen: 1 gives shift 0, 2 gives 1, and 5 to 8 give
    // 3.
    while ((1u << t->shift) < vlen)
        t->shift++;
    t->dflt = glmulti_zeroed(vlen);
    t->root = glmulti_new_node();
    if (t->root != nullptr)
        t->root->kinds = glmulti_zeroed(GLMULTI_FANOUT);
    // The structure was cleared first, so _gl_free_multi can take it down whichever of the three
    // allocations failed.
    if (t->dflt == nullptr || t->root == nullptr || t->root->kinds == nullptr) {
        _gl_free_multi(t);
        return nullptr;
    }
    if (dflt != nullptr)
        memcpy(t->dflt, dflt, vlen);
    // Counts the root's kind array, which exists from the start.
    t->nkind = 1;
    return t;
}

// Returns 0, or -1 with the key lengths unchanged. A compressed table is refused because its
// arrays may be shared, and a change for one key would show up under others.
extern "C" int _gl_insert_desc_multi(const GlMultiKey *key, const void *value, GlMulti *t)
{
    if (key == nullptr || t == nullptr || key->len < 1 || key->len > GLMULTI_MAXKEY ||
        (t->flags & GL_MULTI_COMPRESSED) != 0)
        return -1;
    if (glmulti_insert(t, t->root, key, 0, value) != 0)
        return -1;
    if (key->len > t->maxkey)
        t->maxkey = key->len;
    if (key->len < t->minkey)
        t->minkey = key->len;
    return 0;
}

extern "C" const unsigned char *_gl_retrieve_desc_multi(const GlMultiKey *key, const GlMulti *t)
{
    return glmulti_key_walk(t, key->bytes, key->len);
}

extern "C" const unsigned char *_gl_retrieve_text_multi(const unsigned char *s, const GlMulti *t,
                                                        int32_t *len, void *err)
{
    return glmulti_lookup(s, t, -1, len, err);
}

extern "C" const unsigned char *_gl_retrieve_text_multi_nl(const unsigned char *s,
                                                           const GlMulti *t, void *err)
{
    return glmulti_lookup(s, t, -1, nullptr, err);
}

// Returns the character's length in bytes, or 0 when there is none. The two cannot be confused, as
// a found key has at least one byte.
extern "C" int32_t _gl_retrieve_text_multi_nv(const unsigned char *s, const GlMulti *t, void *err)
{
    int32_t len = 0;
    return glmulti_lookup(s, t, -1, &len, err) != nullptr ? len : 0;
}

extern "C" const unsigned char *_gl_retrieve_text_multi_limit(const unsigned char *s,
                                                              const GlMulti *t, int32_t n,
                                                              int32_t *len, void *err)
{
    // A negative limit becomes 0, which gives error 7. Passed on as it is, the walk would take it
    // for no limit and read past the caller's bytes.
    return glmulti_lookup(s, t, n < 0 ? 0 : n, len, err);
}

extern "C" const unsigned char *_gl_retrieve_text_multi_limit_nl(const unsigned char *s,
                                                                 const GlMulti *t, int32_t n,
                                                                 void *err)
{
    return glmulti_lookup(s, t, n < 0 ? 0 : n, nullptr, err);
}

// Chooses the key length from the size of wc, but not below the table's shortest key, and pads
// with leading zero bytes. With minkey 2, 0x41 is tried as 00 41 and 0x8140 as 81 40; with minkey
// 1, 0x41 is tried as the single byte 41.
extern "C" int32_t _gl_multi_wchar_key(const GlMulti *t, uint32_t wc, unsigned char *out)
{
    int32_t need = wc <= 0xff ? 1 : wc <= 0xffff ? 2 : wc <= 0xffffff ? 3 : 4;
    int32_t count = need == 4 ? 4 : (t->minkey > need ? t->minkey : need);
    if (count < 1 || count > GLMULTI_MAXKEY)
        return -1;
    const GlMultiNode *node = t->root;
    for (int32_t i = 0; i < count; i++) {
        // Takes the bytes from the highest down. For 0x8ea1b2 with count 3 the shifts are 16, 8
        // and 0, giving 8e, a1 and b2.
        unsigned b = (wc >> (8 * (count - 1 - i))) & 0xff;
        int kind = glmulti_kind(node, b);
        out[i] = static_cast<unsigned char>(b);
        if (i == count - 1)
            return kind == GL_MULTI_END ? count : -1;
        if (kind != GL_MULTI_CONT)
            return -1;
        node = node->children[node->index[b]];
    }
    return -1;
}

extern "C" const unsigned char *_gl_retrieve_wchar_multi_nl(void *err, uint32_t wc, const GlMulti *t)
{
    unsigned char key[4];
    int32_t count = _gl_multi_wchar_key(t, wc, key);
    const unsigned char *v = count > 0 ? glmulti_key_walk(t, key, count) : nullptr;
    if (v == nullptr)
        _gl_set_errno(err, GL_ERR_ILLEGAL_CHAR);
    return v;
}

// Walks the unit's bytes from last to first, because keys are stored with the high byte first. The
// input 41 30 with unit 2 is U+3041 and is looked up as 30, then 41. An ending entry met before
// the lowest byte gives its value at once.
extern "C" const unsigned char *_gl_retrieve_le_unicode_multi(const unsigned char *s,
                                                              const GlMulti *t, int32_t n,
                                                              int32_t unit, void *err)
{
    if (n < unit) {
        _gl_set_errno(err, GL_ERR_INCOMPLETE_CHAR);
        return nullptr;
    }
    const GlMultiNode *node = t->root;
    for (int32_t i = unit - 1; i >= 0; i--) {
        unsigned b = s[i];
        int kind = glmulti_kind(node, b);
        if (kind == GL_MULTI_END)
            return glmulti_value(t, node, b);
        if (kind != GL_MULTI_CONT)
            break;
        node = node->children[node->index[b]];
    }
    _gl_set_errno(err, GL_ERR_ILLEGAL_CHAR);
    return nullptr;
}

extern "C" int32_t _gl_multi_max_length(const GlMulti *t) { return t->maxkey; }
extern "C" int32_t _gl_multi_min_length(const GlMulti *t) { return t->minkey; }
extern "C" int32_t _gl_multi_err(const GlMulti *t) { return t->err; }

extern "C" void _gl_multi_node_count(const GlMulti *t, int32_t *nvalue, int32_t *nkind,
                                     int32_t *nindex)
{
    *nvalue = t->nvalue;
    *nkind = t->nkind;
    *nindex = t->nindex;
}

// Turns the table into its shared form and returns 0; a null or already compressed table also
// gives 0. The lists are allocated before any node is changed, and glmulti_share itself allocates
// nothing, so a return of -1 leaves the table uncompressed with its nodes owning their arrays.
extern "C" int _gl_compress_multi(GlMulti *t)
{
    if (t == nullptr || (t->flags & GL_MULTI_COMPRESSED) != 0)
        return 0;
    glmulti_single_byte_rule(t);
    int32_t nk = t->nkind > 0 ? t->nkind : 1;
    t->skinds = static_cast<unsigned char **>(_gl_alloc_ptr(nk * sizeof(unsigned char *)));
    t->schild = static_cast<int32_t *>(_gl_alloc_ptr(nk * sizeof(int32_t)));
    if (t->nvalue > 0)
        t->svalues = static_cast<unsigned char **>(_gl_alloc_ptr(t->nvalue * sizeof(unsigned char *)));
    if (t->skinds == nullptr || t->schild == nullptr || (t->nvalue > 0 && t->svalues == nullptr)) {
        _gl_free_ptr(t->skinds);
        _gl_free_ptr(t->schild);
        _gl_free_ptr(t->svalues);
        t->skinds = t->svalues = nullptr;
        t->schild = nullptr;
        return -1;
    }
    // The old counts become the list capacities, and must be saved before the counts are reset to
    // serve as list lengths.
    t->skinds_cap = nk;
    t->svalues_cap = t->nvalue;
    t->flags |= GL_MULTI_COMPRESSED;
    t->nkind = t->nvalue = 0;
    glmulti_share(t, t->root);
    return 0;
}

extern "C" void _gl_free_multi(GlMulti *t)
{
    if (t == nullptr)
        return;
    // The flag decides who owns the kind and value arrays: the nodes, or the shared lists, whose
    // arrays are freed once each after the nodes.
    bool compressed = (t->flags & GL_MULTI_COMPRESSED) != 0;
    glmulti_free_node(t->root, compressed);
    if (compressed) {
        for (int32_t i = 0; i < t->nkind; i++)
            _gl_free_ptr(t->skinds[i]);
        for (int32_t i = 0; i < t->nvalue; i++)
            _gl_free_ptr(t->svalues[i]);
    }
    _gl_free_ptr(t->skinds);
    _gl_free_ptr(t->svalues);
    _gl_free_ptr(t->schild);
    _gl_free_ptr(t->dflt);
    _gl_free_ptr(t);
}

extern "C" void _gl_fprintf_multi(FILE *fp, GlMulti *t, GlMultiValueWriter writer)
{
    // Applied here as well, so a single-byte table is printed with the kinds it would have after
    // compression. This is why printing may change the table.
    glmulti_single_byte_rule(t);
    glmulti_put(fp, glmulti_fmt("%ld %ld %ld ", t->maxkey, t->minkey, static_cast<long>(t->flags)));
    writer(fp, t->dflt);
    glmulti_put(fp, "\n");
    if ((t->flags & GL_MULTI_COMPRESSED) != 0) {
        glmulti_put(fp, glmulti_fmt("%ld %ld\n", t->nkind, t->nvalue));
        for (int32_t i = 0; i < t->nkind; i++)
            glmulti_write_block(fp, glmulti_kind_array(t->skinds[i]), writer);
        for (int32_t i = 0; i < t->nvalue; i++)
            glmulti_write_block(fp, glmulti_value_array(t, t->svalues[i]), writer);
    }
    glmulti_print_node(fp, t, t->root, writer);
}

// Reads a table over one fresh from _gl_create_multi, whose vlen must suit the reader. Use a table
// without insertions: the root's value, index and child arrays are assigned without freeing
// earlier ones. maxkey is the longest key the caller accepts.
extern "C" int _gl_fscanf_multi(FILE *fp, GlMulti *t, int32_t maxkey, GlMultiValueReader reader)
{
    t->err = 0;
    int32_t longest = _gl_get_int(fp);
    int32_t shortest = _gl_get_int(fp);
    int32_t flags = _gl_get_int(fp);
    if (longest > maxkey || longest > GLMULTI_MAXKEY) {
        t->err = GL_ERR_KEY_TOO_LONG;
        return -1;
    }
    if (longest < 0 || shortest < 0 || shortest > GLMULTI_MAXKEY || (flags & ~3) != 0) {
        t->err = GL_ERR_NOMEM;
        return -1;
    }
    _gl_skip_space_if_needed(fp);
    if (reader(fp, t->dflt, t->vlen) != 0 || !_gl_skip_nl(fp))
        return -1;
    // Set before the nodes are read, as glmulti_read_children tests the depth against maxkey.
    t->maxkey = longest;
    t->minkey = shortest;
    // The compressed bit stays off until glmulti_read_compressed has freed the root's own kind
    // array. If the list lengths prove malformed before that, freeing the table still releases the
    // array.
    t->flags = (static_cast<uint32_t>(flags) & ~GL_MULTI_COMPRESSED) | GL_MULTI_MARKED;
    bool ok = (flags & GL_MULTI_COMPRESSED) != 0 ? glmulti_read_compressed(fp, t, reader)
                                                 : glmulti_read_node(fp, t, t->root, 0, reader);
    if (!ok) {
        // Malformed nodes and failed allocations both end here, so this error does not tell them
        // apart.
        t->err = GL_ERR_NOMEM;
        return -1;
    }
    return 0;
}

// The four digits are consumed before vlen is checked, and a table whose values are not two bytes
// long gets -1. The value is copied bytewise because dst need not be aligned for a 16-bit access.
extern "C" int _gl_multi_read_u16(FILE *fp, unsigned char *dst, uint32_t vlen)
{
    int64_t v = glmulti_hex(fp, 4);
    if (v < 0 || vlen != sizeof(uint16_t))
        return -1;
    uint16_t u = static_cast<uint16_t>(v);
    memcpy(dst, &u, sizeof u);
    return 0;
}

extern "C" void _gl_multi_write_u16(FILE *fp, const unsigned char *value)
{
    uint16_t u;
    memcpy(&u, value, sizeof u);
    glmulti_put(fp, glmulti_fmt("%04lx", u, 0));
}
