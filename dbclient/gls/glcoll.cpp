/*
 * glcoll.cpp - the collation section of a locale object: the kind, the collation
 * table, the weights per level, collating elements and expansions; and what is derived
 * from the weights: the ignorable and equivalence lists, the single-byte expansion
 * tables and the element-start flags.
 *
 * Counts (indices, levels, elements, expansions) are checked against the format and
 * the stream before allocation; an index or expansion number out of range is a
 * malformed file (error 11), never an access outside a table.
 */
#define QVD_SRC "dbclient/gls/glcoll"
#include "gls/gllocale.h"

#include "gls/glext.h"
#include "gls/glutil.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Loading runs in a fixed order, because later parts are checked against or built from earlier
// ones: collation table, level flags, elements, expansions, weight rows, then the lists and lookup
// tables derived from them. Results go into loc->coll_cat, loc->ignorable and loc->equiv. Rows are
// classified while they are read, into a GlCollClasses that lives for one load and gathers the
// strings that are ignored or have equal weights. Counts in coll_cat advance as memory is
// obtained, so that _gl_free_collate can release a load that stopped halfway.
constexpr int32_t GLCOLL_MAX_INDEX = 0xffff;
constexpr int32_t GLCOLL_MAX_CHARS = 15;
// A weight has 16 bits: 1 means ignored, and 0x4000 without 0x8000 makes the low 14 bits an
// expansion number. So 0x4005 names expansion 5, while in 0xC005 the own bit overrules that
// reading.
constexpr uint16_t GLCOLL_IGNORE = 1;
constexpr uint16_t GLCOLL_EXP_BIT = 0x4000;
constexpr uint16_t GLCOLL_OWN_BIT = 0x8000;

int glcoll_fail(GlLocale *loc, int32_t err)
{
    _gl_set_errno(loc, err);
    return -1;
}

int64_t glcoll_hex(FILE *fp, int n)
{
    return _gl_get_hex_strict(fp, n);
}

// count (one hex digit), optional index (four), count wide characters, newline.
int glcoll_read_chars(FILE *fp, GlLocale *loc, int32_t *count, gl_wchar_t **chars, int64_t *index)
{
    int64_t k = glcoll_hex(fp, 1);
    if (k < 0 || k > GLCOLL_MAX_CHARS)
        return glcoll_fail(loc, GL_ERR_BADFILE);
    if (index != nullptr && (*index = glcoll_hex(fp, 4)) < 0)
        return glcoll_fail(loc, GL_ERR_BADFILE);
    *count = 0;
    *chars = nullptr;
    // A count of 0 leaves the pointer null. Once allocated, the buffer belongs to the caller's
    // structure even if a later character fails, so it is released with the category.
    if (k > 0) {
        *chars = static_cast<gl_wchar_t *>(_gl_alloc_ptr(k * sizeof(gl_wchar_t)));
        if (*chars == nullptr)
            return glcoll_fail(loc, GL_ERR_NOMEM);
    }
    *count = static_cast<int32_t>(k);
    for (int64_t i = 0; i < k; i++)
        if (_gl_read_gl_wchar(fp, &(*chars)[i]) != 0)
            return glcoll_fail(loc, GL_ERR_BADFILE);
    if (!_gl_skip_nl(fp))
        return glcoll_fail(loc, GL_ERR_BADFILE);
    // coll_factor ends up at least as large as the longest element or expansion read: counts 2, 3
    // and 1 raise a factor of 1 to 3.
    if (k > loc->coll_factor)
        loc->coll_factor = static_cast<double>(k);
    return 0;
}

// The ignorable set and equivalence classes built while the rows are read.
struct GlCollClasses {
    std::vector<bool> ignorable;           // per index
    std::vector<int32_t> class_of;         // per index, -1 for none
    std::vector<std::vector<std::string>> strings; // per class
    std::vector<std::string> ignorable_strings;
    std::vector<std::pair<int32_t, int32_t>> exp_pairs; // (expansion, index)
    bool any() const { return !strings.empty() || std::find(ignorable.begin(), ignorable.end(), true) != ignorable.end(); }
    void add(int32_t index, const std::string &s)
    {
        if (index < 0 || index >= static_cast<int32_t>(ignorable.size()))
            return;
        // Ignorable goes before class. A string whose index is in neither group is dropped, since
        // it has no equal to be listed with.
        if (ignorable[index])
            ignorable_strings.push_back(s);
        else if (class_of[index] >= 0)
            strings[class_of[index]].push_back(s);
    }
};

bool glcoll_to_mb(GlLocale *loc, const gl_wchar_t *chars, int32_t count, std::string *out)
{
    out->clear();
    for (int32_t i = 0; i < count; i++) {
        unsigned char buf[4];
        int32_t n = _gl_sl_wctomb(loc, buf, chars[i]);
        if (n < 0)
            return false;
        out->append(reinterpret_cast<char *>(buf), n);
    }
    return true;
}

// Visits the table depth first. prefix holds the bytes on the path from the root, so at an end
// entry it is the complete multibyte character, and characters arrive in ascending byte order.
void glcoll_walk(const GlMulti *t, const GlMultiNode *n, std::string &prefix, GlCollClasses &c)
{
    if (n == nullptr || n->kinds == nullptr)
        return;
    for (int b = 0; b < 256; b++) {
        prefix.push_back(static_cast<char>(b));
        if (n->kinds[b] == GL_MULTI_END) {
            uint16_t idx;
            // Values lie in slots of 2^shift bytes: with a shift of 1, byte 65 has its value at
            // offset 130. A node without values uses the table's default. The memcpy below avoids
            // reading a 16-bit number from an unaligned address.
            const unsigned char *v = n->values != nullptr ? n->values + (size_t{static_cast<unsigned>(b)} << t->shift) : t->dflt;
            memcpy(&idx, v, sizeof idx);
            c.add(idx, prefix);
        } else if (n->kinds[b] == GL_MULTI_CONT) {
            glcoll_walk(t, n->children[n->index[b]], prefix, c);
        }
        prefix.pop_back();
    }
}

unsigned char *glcoll_dup(const std::string &s)
{
    unsigned char *p = static_cast<unsigned char *>(_gl_alloc_ptr(s.size() + 4));
    if (p != nullptr) {
        memcpy(p, s.data(), s.size());
        memset(p + s.size(), 0, 4);
    }
    return p;
}

int glcoll_make_lists(GlLocale *loc, GlCollClasses &c)
{
    GlCollCat &cc = loc->coll_cat;
    std::string s;
    // The order of the three sources decides the representative of a class, which is the last
    // string added: a character from the table if the class has one, otherwise an expansion or,
    // failing that, an element.
    for (int32_t e = 0; e < cc.nelem; e++) {
        if (!glcoll_to_mb(loc, cc.elems[e].chars, cc.elems[e].count, &s))
            return glcoll_fail(loc, GL_ERR_NOTINCOLL);
        c.add(cc.elems[e].index, s);
    }
    for (const auto &[exp, index] : c.exp_pairs) {
        if (!glcoll_to_mb(loc, cc.exps[exp].chars, cc.exps[exp].count, &s))
            return glcoll_fail(loc, GL_ERR_NOTINCOLL);
        c.add(index, s);
    }
    std::string prefix;
    glcoll_walk(cc.table, cc.table->root, prefix, c);
    if (!c.ignorable_strings.empty()) {
        size_t n = c.ignorable_strings.size();
        loc->ignorable = static_cast<unsigned char **>(_gl_alloc_ptr((n + 1) * sizeof(unsigned char *)));
        if (loc->ignorable == nullptr)
            return glcoll_fail(loc, GL_ERR_NOMEM);
        memset(loc->ignorable, 0, (n + 1) * sizeof(unsigned char *));
        for (size_t i = 0; i < n; i++)
            if ((loc->ignorable[i] = glcoll_dup(c.ignorable_strings[i])) == nullptr)
                return glcoll_fail(loc, GL_ERR_NOMEM);
    }
    size_t pairs = 0;
    // A class of n strings yields n - 1 entries, each pairing a member with the last string. Sizes
    // 3, 1 and 2 give 2 + 0 + 1 = 3 pairs and 4 allocated entries, the zeroed fourth ending the
    // list.
    for (const auto &cls : c.strings)
        if (cls.size() >= 2)
            pairs += cls.size() - 1;
    if (pairs > 0) {
        loc->equiv = static_cast<GlCollEquiv *>(_gl_alloc_ptr((pairs + 1) * sizeof(GlCollEquiv)));
        if (loc->equiv == nullptr)
            return glcoll_fail(loc, GL_ERR_NOMEM);
        memset(loc->equiv, 0, (pairs + 1) * sizeof(GlCollEquiv));
        size_t at = 0;
        for (const auto &cls : c.strings) {
            if (cls.size() < 2)
                continue;
            unsigned char *repr = glcoll_dup(cls.back());
            if (repr == nullptr)
                return glcoll_fail(loc, GL_ERR_NOMEM);
            for (size_t i = 0; i + 1 < cls.size(); i++) {
                loc->equiv[at].repr = repr;
                if ((loc->equiv[at].member = glcoll_dup(cls[i])) == nullptr)
                    return glcoll_fail(loc, GL_ERR_NOMEM);
                at++;
            }
        }
    }
    return 0;
}

// Reads the weight rows and classifies them (unless the locale collates by code value).
int glcoll_rows(FILE *fp, GlLocale *loc, GlCollClasses &c)
{
    GlCollCat &cc = loc->coll_cat;
    bool classify = cc.code_value != 1;
    int32_t rows = cc.highest + 1;
    if (classify) {
        c.ignorable.assign(rows, false);
        c.class_of.assign(rows, -1);
    }
    // Maps a weight list to the first row that has it. A class is opened when a second row turns
    // up: if rows 5 and 9 agree, row 9 opens the class and puts row 5 in it as well.
    std::map<std::vector<uint16_t>, int32_t> first_with;
    std::vector<bool> exp_seen(cc.nexp, false);
    std::vector<uint16_t> w(cc.levels);
    for (int32_t i = 0; i < rows; i++) {
        for (int32_t l = 0; l < cc.levels; l++) {
            _gl_skip_space_if_needed(fp);
            int64_t v = glcoll_hex(fp, 4);
            if (v < 0)
                return glcoll_fail(loc, GL_ERR_BADFILE);
            w[l] = static_cast<uint16_t>(v);
            // Rejecting expansion numbers from nexp on here lets later code index cc.exps and
            // exp_seen without a test. This is why expansions are read before the rows.
            if ((w[l] & GLCOLL_OWN_BIT) == 0 && (w[l] & GLCOLL_EXP_BIT) != 0 && (w[l] & 0x3fff) >= cc.nexp)
                return glcoll_fail(loc, GL_ERR_BADFILE);
            cc.weights[l][i] = w[l];
        }
        if (!classify)
            continue;
        if (cc.levels >= 1 && !_gl_skip_nl(fp))
            return -1;
        bool all_ignore = true, own = false, all_exp = true;
        // The comparison tells weights with the own bit further apart by character code, so one
        // such weight keeps the row out of the classes formed by equal weights.
        for (uint16_t x : w) {
            all_ignore = all_ignore && x == GLCOLL_IGNORE;
            own = own || (x & GLCOLL_OWN_BIT) != 0;
            all_exp = all_exp && (x & GLCOLL_EXP_BIT) != 0 && x == w[0];
        }
        if (cc.levels > 0 && all_ignore) {
            c.ignorable[i] = true;
            continue;
        }
        if (!own) {
            auto [it, fresh] = first_with.emplace(w, i);
            if (!fresh && i > 0) {
                int32_t j = it->second;
                if (c.class_of[j] < 0) {
                    c.class_of[j] = static_cast<int32_t>(c.strings.size());
                    c.strings.emplace_back();
                }
                c.class_of[i] = c.class_of[j];
            }
        }
        // A row that names the same expansion on all levels sorts like that expansion's text. With
        // weights 0x4002 and 0x4002, the text of expansion 2 joins the row's class. The first such
        // row suffices, as later ones have the same weight list and get the class above.
        if (cc.levels > 0 && all_exp && (w[0] & GLCOLL_OWN_BIT) == 0) {
            int32_t e = w[0] & 0x3fff;
            if (!exp_seen[e]) {
                exp_seen[e] = true;
                c.exp_pairs.emplace_back(e, i);
                if (c.class_of[i] < 0) {
                    c.class_of[i] = static_cast<int32_t>(c.strings.size());
                    c.strings.emplace_back();
                }
            }
        }
    }
    return 0;
}

int glcoll_derive(GlLocale *loc)
{
    GlCollCat &cc = loc->coll_cat;
    for (int32_t l = 0; l < cc.levels; l++) {
        cc.sb_exp[l] = static_cast<GlCollExpansion **>(_gl_alloc_ptr(256 * sizeof(GlCollExpansion *)));
        if (cc.sb_exp[l] == nullptr)
            return glcoll_fail(loc, GL_ERR_NOMEM);
        // Looks up the codes 0 to 255 in advance, so that their expansions can be had without the
        // table. Entries point into cc.exps and own nothing; null means no expansion on that
        // level.
        for (int b = 0; b < 256; b++) {
            cc.sb_exp[l][b] = nullptr;
            const unsigned char *v = _gl_retrieve_wchar_multi_nl(nullptr, b, cc.table);
            if (v == nullptr)
                continue;
            uint16_t x;
            memcpy(&x, v, sizeof x);
            if (x > cc.highest)
                continue;
            uint16_t wt = cc.weights[l][x];
            if ((wt & GLCOLL_EXP_BIT) != 0 && (wt & GLCOLL_OWN_BIT) == 0)
                cc.sb_exp[l][b] = &cc.exps[wt & 0x3fff];
        }
    }
    if (cc.nelem > 0) {
        cc.elem_start = static_cast<int32_t *>(_gl_alloc_ptr(256 * sizeof(int32_t)));
        if (cc.elem_start == nullptr)
            return glcoll_fail(loc, GL_ERR_NOMEM);
        // Marks the codes below 256 that begin some element. Without elements the array is not
        // made.
        memset(cc.elem_start, 0, 256 * sizeof(int32_t));
        for (int32_t e = 0; e < cc.nelem; e++)
            if (cc.elems[e].count > 0 && cc.elems[e].chars[0] < 256)
                cc.elem_start[cc.elems[e].chars[0]] = 1;
    }
    _gl_set_errno(loc, 0);
    return 0;
}

} // namespace

extern "C" int _gl_read_collate(FILE *fp, GlLocale *loc)
{
    GlCollCat &cc = loc->coll_cat;
    char line[GL_LINE_MAX];
    if (_gl_read_line(fp, line, sizeof line) != 0)
        return glcoll_fail(loc, GL_ERR_BADFILE);
    if (strcmp(line, "thai_smo") == 0) {
        cc.kind = 2;
        return 0;
    }
    if (strcmp(line, "as_specified") != 0) {
        cc.kind = 0;
        return -1;
    }
    cc.kind = 1;
    // The caller must have created the table beforehand; it is filled here, not allocated.
    if (cc.table == nullptr)
        return glcoll_fail(loc, GL_ERR_NOMEM);
    if (_gl_fscanf_multi(fp, cc.table, 4, _gl_multi_read_u16) != 0)
        return glcoll_fail(loc, _gl_multi_err(cc.table) != 0 ? _gl_multi_err(cc.table) : GL_ERR_BADFILE);
    cc.code_value = _gl_get_int(fp);
    if (!_gl_skip_nl(fp))
        return glcoll_fail(loc, GL_ERR_BADFILE);
    int32_t n = _gl_get_int(fp);
    int32_t l = _gl_get_int(fp);
    int32_t e = _gl_get_int(fp);
    int32_t c = _gl_get_int(fp);
    int32_t w = _gl_get_int(fp);
    // n is the highest index, so there are n + 1 rows. c stops at 0x3fff because expansion numbers
    // have 14 bits in a weight.
    if (!_gl_skip_nl(fp) || n < 0 || n > GLCOLL_MAX_INDEX || l < 0 || l > GL_MAX_LEVELS || e < 0 ||
        e > GLCOLL_MAX_INDEX || c < 0 || c > 0x3fff || w < 0)
        return glcoll_fail(loc, GL_ERR_BADFILE);
    // Each element line takes at least 6 bytes, each expansion 2, each row 4 per level.
    int64_t need = 4 * static_cast<int64_t>(l) + 6 * static_cast<int64_t>(e) + 2 * static_cast<int64_t>(c) +
                   4 * static_cast<int64_t>(l) * (n + 1);
    // With l = 2, e = 1, c = 0 and n = 9 the need is 8 + 6 + 0 + 80 = 94 bytes; the leading 4 per
    // level are for its flags.
    if (!_gl_stream_has(fp, need))
        return glcoll_fail(loc, GL_ERR_BADFILE);
    cc.highest = n;
    cc.max_weight = static_cast<uint32_t>(w);
    if (l >= 1) {
        for (int32_t i = 0; i < l; i++) {
            int64_t f = glcoll_hex(fp, 4);
            if (f < 0)
                return glcoll_fail(loc, GL_ERR_BADFILE);
            cc.level_flags[i] = static_cast<uint32_t>(f);
        }
        for (int32_t i = 0; i < l; i++) {
            cc.weights[i] = static_cast<uint16_t *>(_gl_alloc_ptr((n + 1) * sizeof(uint16_t)));
            if (cc.weights[i] == nullptr)
                return glcoll_fail(loc, GL_ERR_NOMEM);
            memset(cc.weights[i], 0, (n + 1) * sizeof(uint16_t));
            // levels counts arrays that exist, so a failed allocation leaves no counted level
            // without its array.
            cc.levels = i + 1;
        }
        if (!_gl_skip_nl(fp))
            return glcoll_fail(loc, GL_ERR_BADFILE);
    }
    if (e > 0) {
        cc.elems = static_cast<GlCollElement *>(_gl_alloc_ptr(e * sizeof(GlCollElement)));
        if (cc.elems == nullptr)
            return glcoll_fail(loc, GL_ERR_NOMEM);
        memset(cc.elems, 0, e * sizeof(GlCollElement));
        for (int32_t i = 0; i < e; i++) {
            // Raised before the read so that the characters of a line that fails halfway are freed
            // too; the zeroed array makes untouched pointers null.
            cc.nelem = i + 1;
            int64_t index = 0;
            if (glcoll_read_chars(fp, loc, &cc.elems[i].count, &cc.elems[i].chars, &index) != 0)
                return -1;
            // Element indices are used on the weight arrays without another test, so their range
            // is settled here.
            if (index > n)
                return glcoll_fail(loc, GL_ERR_BADFILE);
            cc.elems[i].index = static_cast<uint16_t>(index);
        }
    }
    if (c > 0) {
        cc.exps = static_cast<GlCollExpansion *>(_gl_alloc_ptr(c * sizeof(GlCollExpansion)));
        if (cc.exps == nullptr)
            return glcoll_fail(loc, GL_ERR_NOMEM);
        memset(cc.exps, 0, c * sizeof(GlCollExpansion));
        for (int32_t i = 0; i < c; i++) {
            cc.nexp = i + 1;
            if (glcoll_read_chars(fp, loc, &cc.exps[i].count, &cc.exps[i].chars, nullptr) != 0)
                return -1;
        }
    }
    GlCollClasses classes;
    if (glcoll_rows(fp, loc, classes) != 0)
        return -1;
    if (cc.code_value != 1 && classes.any() && glcoll_make_lists(loc, classes) != 0)
        return -1;
    return glcoll_derive(loc);
}

extern "C" void _gl_free_collate(GlLocale *loc)
{
    GlCollCat &cc = loc->coll_cat;
    _gl_free_multi(cc.table);
    for (int32_t l = 0; l < GL_MAX_LEVELS; l++) {
        _gl_free_ptr(cc.weights[l]);
        _gl_free_ptr(cc.sb_exp[l]);
    }
    for (int32_t i = 0; cc.elems != nullptr && i < cc.nelem; i++)
        _gl_free_ptr(cc.elems[i].chars);
    for (int32_t i = 0; cc.exps != nullptr && i < cc.nexp; i++)
        _gl_free_ptr(cc.exps[i].chars);
    _gl_free_ptr(cc.elems);
    _gl_free_ptr(cc.exps);
    _gl_free_ptr(cc.elem_start);
    // The table is gone as well, so a new one must be set before _gl_read_collate can succeed on
    // an as_specified section.
    memset(&cc, 0, sizeof cc);
    for (unsigned char **p = loc->ignorable; p != nullptr && *p != nullptr; p++)
        _gl_free_ptr(*p);
    _gl_free_ptr(loc->ignorable);
    loc->ignorable = nullptr;
    if (loc->equiv != nullptr) {
        unsigned char *last_repr = nullptr;
        for (GlCollEquiv *q = loc->equiv; q->member != nullptr; q++) {
            _gl_free_ptr(q->member);
            // Entries of a class lie side by side and share one representative, so it is freed
            // when the pointer changes: (A, r1), (B, r1), (D, r2) free r1 at the first entry and
            // r2 at the third.
            if (q->repr != last_repr)
                _gl_free_ptr(q->repr);
            last_repr = q->repr;
        }
        // A class whose member copy failed may leave its representative without a member.
        _gl_free_ptr(loc->equiv);
        loc->equiv = nullptr;
    }
    loc->unicode_coll = 0;
}
