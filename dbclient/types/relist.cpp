// Turns a wildcard pattern into a linked list of elements and tests texts against it. rcnvtorelist
// makes sure the normalizer trie exists, then ListBuilder fills a run buffer and chains the
// elements; rrewildmatch wraps the text in a Text and lets a Matcher search it. With collation on,
// pattern runs and text both pass through norm_step, so the two sides meet in the same normal
// form. A list has to be matched under the client locale and the collate choice it was compiled
// with, because its runs are stored already normalised.
#define QVD_SRC "dbclient/types/relist"
/*
 * relist.cpp - compiled patterns, their matcher over multibyte texts, the collation
 * normalizer and the cache of the pattern last compiled.
 *
 * The matcher walks the list deterministically from a (element, text position) state
 * up to the next STAR; a STAR then tries the rest from each following position. The
 * states after a STAR that failed are remembered, so a crafted pattern costs no more
 * than (STARs x text characters) walks, and the tries are kept on an explicit stack,
 * not the C stack. The text is decoded only as far as the match reads it.
 */
#include "types/relist.h"

#include "base/glsenv.h"
#include "base/seams.h"
#include "base/tcb.h"
#include "gls/glcollate.h"
#include "gls/glctype.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

// Both fields null mean an empty normalizer: top_level finds nothing and norm_step passes each
// character through, so re_normalize also works before the first build.
normalizer_t normalizer = {nullptr, nullptr};
relist_t *prev_relist = nullptr;
char *prev_restr = nullptr;
int32_t nprev_restr = -1;
int prev_collate = 0;
int prev_star = 0;

namespace {

constexpr int E_NOMEM = -406;
constexpr int E_NOELEM = -1211;
constexpr int E_BADCHAR = -202;
constexpr int E_ESCAPE = -1278;
constexpr uint32_t BLANK = ' ';
/* The longest character sequence the run buffer is sized for, whatever the locale says. */
constexpr double MAX_SEQ = 16.0;

// Asked anew on each use, because the client locale can be switched between two calls; nothing
// here keeps the pointer beyond one build, compilation or match.
GlLocale *client() { return CheckGlsEnv()->client_locale; }

// Decides what counts as padding for Text::ended, accepts_end and rest_blank. Without a locale
// that is space and tab. With a class table the test c < 256 keeps the index inside it, so larger
// codes are not blank there.
bool is_blank(GlLocale *loc, uint32_t c)
{
    if (loc == nullptr)
        return c == BLANK || c == '\t';
    if (loc->sb_class != nullptr)
        return c < 256 && (loc->sb_class[c] & GL_C_BLANK) != 0;
    return _gl_im_iswctype(loc, c, GL_C_BLANK) != 0;
}

void warn()
{
    // A misplaced escape outside ANSI mode only raises this flag; the error slot stays as it was
    // and a list is still returned.
    Gentcb *g = CheckGenInit();
    if (g != nullptr)
        g->match_flag = 1;
}

/* ---- the normalizer ---- */

unsigned lead_byte(uint32_t c)
{
    // Shifts down to the most significant non-zero byte: 0x8140 gives 0x81, 0x41 gives 0x41. The
    // result is below 256 and so fits normalizer.index.
    while (c > 0xff)
        c >>= 8;
    return c;
}

norm_node *new_node(uint32_t ch)
{
    auto *n = static_cast<norm_node *>(calloc(1, sizeof(norm_node)));
    if (n != nullptr) {
        n->ch = ch;
        // calloc leaves 0 here, which would mean an entry that deletes its characters; -1 marks a
        // node that is only a step towards a longer entry.
        n->repl_len = -1;
    }
    return n;
}

/* A locale string as 32-bit characters; false when it does not convert. */
bool widen(GlLocale *loc, const unsigned char *s, std::vector<uint32_t> &out)
{
    size_t len = strlen(reinterpret_cast<const char *>(s));
    // A character takes at least one byte, so the byte count plus a terminator is room enough.
    out.assign(len + 1, 0);
    if (loc == nullptr || loc->mbstowcs == nullptr) {
        for (size_t i = 0; i < len; ++i)
            out[i] = s[i];
        out.resize(len);
        return true;
    }
    // Cleared first, so that the test after the call sees the error of this conversion alone.
    loc->err = 0;
    int32_t k = loc->mbstowcs(loc, out.data(), s, static_cast<int32_t>(len + 1));
    if (k < 0 || loc->err != 0)
        return false;
    out.resize(static_cast<size_t>(k));
    // Terminators counted by the conversion are stripped, else they would become extra nodes at
    // the end of the trie path.
    while (!out.empty() && out.back() == 0)
        out.pop_back();
    return true;
}

/* Inserts one entry; false (error in the slot) on failure. */
bool insert(GlLocale *loc, const unsigned char *entry, const unsigned char *repl)
{
    std::vector<uint32_t> path, rw;
    if (!widen(loc, entry, path) || (repl != nullptr && !widen(loc, repl, rw))) {
        set_toerrno(E_BADCHAR);
        return false;
    }
    // An empty entry names no node that could be marked, so it is accepted and ignored.
    if (path.empty())
        return true;
    // Follows the entry down the trie and adds the nodes that are missing, so entries with a
    // common start share them. New nodes go to the front of their level; the ascending order that
    // top_level and longest rely on comes only with the sort in build_normalizer.
    norm_node **level = &normalizer.root;
    norm_node *node = nullptr;
    for (uint32_t c : path) {
        norm_node *n = *level;
        while (n != nullptr && n->ch != c)
            n = n->sibling;
        if (n == nullptr) {
            if ((n = new_node(c)) == nullptr) {
                set_toerrno(E_NOMEM);
                return false;
            }
            n->sibling = *level;
            *level = n;
        }
        node = n;
        level = &n->child;
    }
    // Inserting the same entry again replaces its earlier replacement, hence the free. Length 0
    // stands until a replacement is stored, and also when the replacement converts to no
    // characters.
    free(node->repl);
    node->repl = nullptr;
    node->repl_len = 0;
    if (repl != nullptr && !rw.empty()) {
        node->repl = static_cast<uint32_t *>(malloc(rw.size() * sizeof(uint32_t)));
        if (node->repl == nullptr) {
            set_toerrno(E_NOMEM);
            return false;
        }
        memcpy(node->repl, rw.data(), rw.size() * sizeof(uint32_t));
        node->repl_len = static_cast<int32_t>(rw.size());
    }
    return true;
}

/* Sorts a sibling list by character; returns the new head. */
norm_node *sort_level(norm_node *head)
{
    // The sibling links are rewritten from the sorted vector, and the last node gets null. Both
    // lookups stop at the first code not below the wanted one, which is right only in this order.
    std::vector<norm_node *> v;
    for (norm_node *n = head; n != nullptr; n = n->sibling)
        v.push_back(n);
    std::stable_sort(v.begin(), v.end(), [](const norm_node *a, const norm_node *b) { return a->ch < b->ch; });
    for (size_t i = 0; i < v.size(); ++i)
        v[i]->sibling = i + 1 < v.size() ? v[i + 1] : nullptr;
    return v.empty() ? nullptr : v[0];
}

const norm_node *top_level(uint32_t c)
{
    if (normalizer.index == nullptr)
        return nullptr;
    // The index gives the smallest node with this leading byte, and no node before it can match.
    // The walk may pass other leading bytes: from 0x81 towards 0x8140 it passes 0x82, if present.
    const norm_node *n = normalizer.index[lead_byte(c)];
    while (n != nullptr && n->ch < c)
        n = n->sibling;
    return n != nullptr && n->ch == c ? n : nullptr;
}

/* The longest entry starting at position q of a character source: its length in
 * characters (0 none) and its node. get(q, c) answers false past the end. */
template <typename Get>
size_t longest(Get &&get, size_t q, const norm_node **hit)
{
    // Descends one trie level per character and remembers the deepest node where an entry ended.
    // With the entries ab and abcd, the text abce reaches c at depth 3, finds no child e and
    // answers 2 with the node of ab.
    uint32_t c;
    *hit = nullptr;
    if (!get(q, c))
        return 0;
    const norm_node *n = top_level(c);
    size_t best = 0;
    for (size_t depth = 1; n != nullptr; ++depth) {
        if (n->repl_len >= 0) {
            best = depth;
            *hit = n;
        }
        uint32_t d;
        if (!get(q + depth, d))
            break;
        const norm_node *k = n->child;
        while (k != nullptr && k->ch < d)
            k = k->sibling;
        n = k != nullptr && k->ch == d ? k : nullptr;
    }
    return best;
}

/* One step of normalisation at q: appends the output to out, answers the characters
 * consumed (0 at the end). */
template <typename Get>
size_t norm_step(Get &&get, size_t q, std::vector<uint32_t> &out)
{
    // An entry without replacement consumes characters but adds nothing to out, so callers have to
    // test the returned count, not whether out grew. Where no entry starts, the character itself
    // is the output.
    const norm_node *hit;
    size_t k = longest(get, q, &hit);
    if (k > 0) {
        out.insert(out.end(), hit->repl, hit->repl + (hit->repl_len > 0 ? hit->repl_len : 0));
        return k;
    }
    uint32_t c;
    if (!get(q, c))
        return 0;
    out.push_back(c);
    return 1;
}

void free_trie(norm_node *root)
{
    // Sibling and child are saved before the node is freed. link is not followed, since it points
    // to a top-level node that the sibling chain already reaches.
    std::vector<norm_node *> todo;
    if (root != nullptr)
        todo.push_back(root);
    while (!todo.empty()) {
        norm_node *n = todo.back();
        todo.pop_back();
        if (n->sibling != nullptr)
            todo.push_back(n->sibling);
        if (n->child != nullptr)
            todo.push_back(n->child);
        free(n->repl);
        free(n);
    }
}

/* ---- the list ---- */

class ListBuilder {
public:
    // The builder holds buf until the first append, which hands it to the first element. No
    // destructor frees anything, so each use has to end with take or discard.
    ListBuilder(uint32_t *buf, size_t room, bool collate) : buf_(buf), room_(room), collate_(collate) {}

    bool append(int32_t kind, const uint32_t *run = nullptr, size_t n = 0, size_t src = 0)
    {
        auto *e = static_cast<relist_t *>(calloc(1, sizeof(relist_t)));
        if (e == nullptr) {
            set_toerrno(E_NOELEM);
            return false;
        }
        e->kind = kind;
        if (kind == RE_LIT) {
            // What exceeds the remaining room is dropped: len tells what was stored, while srclen
            // keeps the count before normalising.
            size_t k = std::min(n, room_ - used_);
            memcpy(buf_ + used_, run, k * sizeof(uint32_t));
            e->run = buf_ + used_;
            e->len = static_cast<int32_t>(k);
            e->srclen = static_cast<int32_t>(src);
            used_ += k;
        }
        if (head_ == nullptr) {
            head_ = e;
            e->buffer = buf_;
        } else {
            tail_->next = e;
        }
        tail_ = e;
        return true;
    }

    /* The pending literal run, copied or normalised. */
    bool flush(std::vector<uint32_t> &pending)
    {
        if (pending.empty())
            return true;
        bool ok;
        // The run is normalised as a whole, so an entry of several characters is found in it;
        // wildcards, classes and escapes cut runs, and no entry spans such a cut. A run normalised
        // to nothing still gives an element of length 0, which lit matches without using text.
        if (collate_) {
            // The extra slot keeps the vector from being empty when the buffer is full.
            std::vector<uint32_t> out(room_ - used_ + 1);
            int k = re_normalize(pending.data(), static_cast<int>(pending.size()), out.data(),
                                 static_cast<int>(room_ - used_));
            ok = append(RE_LIT, out.data(), static_cast<size_t>(k), pending.size());
        } else {
            ok = append(RE_LIT, pending.data(), pending.size(), pending.size());
        }
        pending.clear();
        return ok;
    }

    relist_t *take()
    {
        relist_t *h = head_;
        head_ = nullptr;
        return h;
    }
    /* Frees what was built (and the buffer, which the first element owns or not). */
    void discard()
    {
        // Once an element exists, rfreerelist reaches the buffer through it; freeing buf_ as well
        // would free it twice.
        if (head_ != nullptr)
            rfreerelist(head_);
        else
            free(buf_);
        head_ = nullptr;
    }

private:
    uint32_t *buf_;
    size_t room_;
    size_t used_ = 0;
    bool collate_;
    relist_t *head_ = nullptr;
    relist_t *tail_ = nullptr;
};

/* ---- matching ---- */

/* The text, decoded on demand. */
class Text {
public:
    Text(GlLocale *loc, const char *s, int len)
        : loc_(loc), s_(reinterpret_cast<const unsigned char *>(s)), len_(len > 0 ? static_cast<size_t>(len) : 0),
          single_(loc == nullptr || loc->single_byte != 0)
    {
    }
    bool at(size_t q, uint32_t &c)
    {
        // Decoded characters stay in chars_, so the matcher can go back to an earlier position
        // without decoding again.
        while (chars_.size() <= q && !done_)
            step();
        if (q >= chars_.size())
            return false;
        c = chars_[q];
        return true;
    }
    /* Only blank-class characters from q on (a bad character is no end). */
    bool ended(size_t q)
    {
        uint32_t c;
        // Trailing blanks count as the end: in "ab  " position 2 has ended, in "a b" position 1
        // has not. An undecodable character gives false, so callers must check bad() before they
        // take false to mean more text.
        for (;; ++q) {
            if (!at(q, c))
                return !bad_;
            if (!is_blank(loc_, c))
                return false;
        }
    }
    bool bad() const { return bad_; }
    GlLocale *loc() const { return loc_; }

private:
    void step()
    {
        if (pos_ >= len_) {
            done_ = true;
            return;
        }
        if (single_) {
            // A NUL byte ends the text even before len_ is reached.
            if (s_[pos_] == 0) {
                done_ = true;
                return;
            }
            chars_.push_back(s_[pos_++]);
            return;
        }
        gl_wchar_t wc = 0;
        int32_t n = gl_full_mbtowc(loc_, &wc, s_ + pos_, static_cast<int32_t>(std::min<size_t>(len_ - pos_, 4)));
        if (n == 0) {
            done_ = true;
            return;
        }
        if (n < 0) {
            // done_ stops decoding at this byte, and bad_ makes rrewildmatch report an error
            // instead of a mismatch.
            bad_ = done_ = true;
            return;
        }
        chars_.push_back(wc);
        pos_ += static_cast<size_t>(n);
    }

    GlLocale *loc_;
    const unsigned char *s_;
    size_t len_;
    bool single_;
    size_t pos_ = 0;
    bool done_ = false;
    bool bad_ = false;
    std::vector<uint32_t> chars_;
};

// Searches for one way to fit the list to the text. walk follows the elements as far as there is
// no choice, and run schedules the positions to try behind each STAR. The element array ends with
// RE_END, which lets the class scans go forward without a bounds check.
class Matcher {
public:
    Matcher(Text &t, const relist_t *list, bool collate) : t_(t), collate_(collate)
    {
        for (const relist_t *e = list; e != nullptr; e = e->next) {
            el_.push_back(e);
            if (e->kind == RE_END)
                break;
        }
        // A list without RE_END gets end_ as its terminator; being zero-initialised, its kind is
        // RE_END.
        if (el_.empty() || el_.back()->kind != RE_END)
            el_.push_back(&end_);
        GlLocale *loc = t.loc();
        // False only with a locale that has its own collation, so coll_cmp, which is called only
        // then, can use the locale without a null test.
        by_code_ = loc == nullptr || loc->code_value_coll != 0 || loc->coll == nullptr;
        nblank_ = BLANK;
        if (collate_) {
            // Padding in literal runs is compared in normal form, so the blank is normalised too.
            // If it turns into nothing or into more than one character, the plain space is kept.
            uint32_t b = BLANK, out[2];
            if (re_normalize(&b, 1, out, 2) == 1)
                nblank_ = out[0];
        }
    }

    bool run();

private:
    enum class Res { fail, success, star };

    Res walk(size_t e, size_t p, size_t &star_e, size_t &star_p);
    bool lit(const relist_t *e, size_t &p);
    bool coll_cmp(uint32_t a, uint32_t b, int &sign) const;
    bool member_eq(uint32_t m, uint32_t c) const;
    bool in_range(uint32_t lo, uint32_t hi, uint32_t c) const;
    /* The class at e: its end (after RE_CLASSEND, or at RE_END when unclosed). */
    size_t class_end(size_t e, bool &closed) const;
    bool class_accepts(size_t e, uint32_t c) const;
    bool accepts_end(size_t e) const;
    bool rest_blank(size_t p);
    bool get(size_t q, uint32_t &c) { return t_.at(q, c); }

    Text &t_;
    bool collate_;
    bool by_code_ = true;
    uint32_t nblank_;
    std::vector<const relist_t *> el_;
    // el_ may hold the address of this member, so a Matcher must not be copied or moved.
    relist_t end_{};
};

/* Two characters under the locale's collation: the sign of the comparison, or false
 * when the locale cannot place one of them (a character its table has no entry for, a
 * bad character). The library weighs a character without entry as the end of the
 * string and answers 0 on failure, and neither may read as "equal". */
bool Matcher::coll_cmp(uint32_t a, uint32_t b, int &sign) const
{
    GlLocale *loc = t_.loc();
    const GlCollCat &cc = loc->coll_cat;
    if (cc.kind == 1) {
        uint16_t idx;
        if (cc.levels <= 0 || cc.table == nullptr || !_gl_coll_index(&cc, a, &idx) || !_gl_coll_index(&cc, b, &idx))
            return false;
    }
    gl_wchar_t x[1] = {a}, y[1] = {b};
    // The locale's error state is put back afterwards, so a comparison that fails here does not
    // look like an error of some other call.
    int32_t saved = loc->err;
    loc->err = 0;
    int r = _tqz_gl_full_wcscoll(loc, x, 1, y, 1);
    bool ok = loc->err == 0;
    loc->err = saved;
    sign = r < 0 ? -1 : r > 0 ? 1 : 0;
    return ok;
}

bool Matcher::member_eq(uint32_t m, uint32_t c) const
{
    if (m == c)
        return true;
    // Members with different codes can be equal only when collating in a locale with its own
    // order. in_range does not ask collate_: it uses the locale's order whenever there is one.
    if (!collate_ || by_code_)
        return false;
    int sign;
    return coll_cmp(m, c, sign) && sign == 0;
}

/* A range under the collation; a character the collation cannot place against either
 * end is taken by code values, as in a locale that collates by code. */
bool Matcher::in_range(uint32_t lo, uint32_t hi, uint32_t c) const
{
    // By code values a range written backwards, such as z-a, accepts nothing, as no code is both
    // at least z and at most a.
    if (by_code_)
        return lo <= c && c <= hi;
    int below, above;
    if (!coll_cmp(lo, c, below) || !coll_cmp(c, hi, above))
        return lo <= c && c <= hi;
    return below <= 0 && above <= 0;
}

size_t Matcher::class_end(size_t e, bool &closed) const
{
    // e has to be the index of an RE_CLASS. An unclosed class gives the index of RE_END itself, so
    // the caller can go on from the result in both cases.
    size_t i = e + 1;
    while (el_[i]->kind != RE_CLASSEND && el_[i]->kind != RE_END)
        ++i;
    closed = el_[i]->kind == RE_CLASSEND;
    return closed ? i + 1 : i;
}

bool Matcher::class_accepts(size_t e, uint32_t c) const
{
    size_t i = e + 1;
    bool neg = el_[i]->kind == RE_NEGATE;
    if (neg)
        ++i;
    bool hit = false;
    while (!hit && el_[i]->kind != RE_CLASSEND && el_[i]->kind != RE_END) {
        const relist_t *m = el_[i];
        // A range is the triple member, RE_RANGE, member. The order of the tests keeps the
        // look-ahead inside the array, since neither an RE_LIT nor an RE_RANGE can be its last
        // element. For [a-] the third element is RE_CLASSEND, so a is tested alone and the next
        // round takes RE_RANGE as a plain '-'.
        if (m->kind == RE_LIT && m->len > 0 && el_[i + 1]->kind == RE_RANGE && el_[i + 2]->kind == RE_LIT &&
            el_[i + 2]->len > 0) {
            hit = in_range(m->run[0], el_[i + 2]->run[0], c);
            i += 3;
        } else if (m->kind == RE_RANGE) {
            hit = c == '-'; /* a '-' not between two members */
            ++i;
        } else {
            hit = m->kind == RE_LIT && m->len > 0 && member_eq(m->run[0], c);
            ++i;
        }
    }
    // A negated class without members leaves hit false and so accepts any character.
    return neg ? !hit : hit;
}

bool Matcher::accepts_end(size_t e) const
{
    // Asks whether the elements from e on can match when nothing but blanks is left. RE_ONE falls
    // to the default and refuses, so the trailing blank of "ab " does not satisfy an RE_ONE after
    // ab.
    for (;;) {
        const relist_t *x = el_[e];
        switch (x->kind) {
        case RE_END: return true;
        case RE_STAR: ++e; break;
        case RE_LIT:
            for (int32_t k = 0; k < x->len; ++k)
                if (x->run[k] != nblank_)
                    return false;
            ++e;
            break;
        case RE_CLASS: {
            size_t i = e + 1;
            bool neg = el_[i]->kind == RE_NEGATE;
            if (neg)
                ++i;
            // A plain class passes if a blank is among its members, a negated one if none is.
            // Single members and the two ends of a range are looked at, not what lies between the
            // ends.
            bool any = false, blank = false;
            for (; el_[i]->kind != RE_CLASSEND && el_[i]->kind != RE_END; ++i) {
                if (el_[i]->kind == RE_LIT && el_[i]->len > 0) {
                    any = true;
                    blank = blank || is_blank(t_.loc(), el_[i]->run[0]);
                }
            }
            if (!any && !neg)
                return false;
            if (neg ? blank : !blank)
                return false;
            bool closed;
            e = class_end(e, closed);
            break;
        }
        default: return false;
        }
    }
}

bool Matcher::lit(const relist_t *e, size_t &p)
{
    // Works on a copy of p, which changes only on success. For the run "ab  " and the text "ab"
    // the loop stops at k = 2 because the text has ended; the two characters left in the run are
    // blanks, so it matches with p = 2.
    size_t q = p;
    int32_t k = 0;
    if (!collate_) {
        for (; k < e->len; ++k, ++q) {
            uint32_t c;
            // Has to come before get, which fails at the end of the text and would turn padding in
            // the run into a mismatch.
            if (t_.ended(q))
                break;
            if (!get(q, c) || c != e->run[k])
                return false;
        }
    } else {
        std::vector<uint32_t> out;
        auto src = [this](size_t i, uint32_t &c) { return t_.at(i, c); };
        while (k < e->len && !t_.ended(q)) {
            out.clear();
            size_t used = norm_step(src, q, out);
            // The text has not ended here, so 0 means an undecodable character.
            if (used == 0)
                return false;
            for (uint32_t c : out) {
                // One step can give several characters, and all of them must fall inside this run;
                // output reaching past its end is a mismatch, whatever element follows.
                if (k >= e->len || c != e->run[k])
                    return false;
                ++k;
            }
            q += used;
        }
    }
    /* The text ended inside the run: the rest must be blanks. */
    for (; k < e->len; ++k)
        if (e->run[k] != nblank_)
            return false;
    p = q;
    return true;
}

bool Matcher::rest_blank(size_t p)
{
    if (!collate_)
        return t_.ended(p);
    // The remaining text is normalised before the test, so characters the normalizer deletes do
    // not prevent a match. norm_step also returns 0 at an undecodable character, which is why
    // bad() is checked after the loop.
    std::vector<uint32_t> out;
    auto src = [this](size_t i, uint32_t &c) { return t_.at(i, c); };
    for (size_t q = p;;) {
        size_t used = norm_step(src, q, out);
        if (used == 0)
            break;
        q += used;
    }
    if (t_.bad())
        return false;
    for (uint32_t c : out)
        if (!is_blank(t_.loc(), c))
            return false;
    return true;
}

Matcher::Res Matcher::walk(size_t e, size_t p, size_t &star_e, size_t &star_p)
{
    for (;;) {
        // Tested before looking at the element, so once only blanks are left accepts_end alone
        // decides. If ended was false because of an undecodable character, the next test fails the
        // walk.
        if (t_.ended(p))
            return accepts_end(e) ? Res::success : Res::fail;
        if (t_.bad())
            return Res::fail;
        const relist_t *x = el_[e];
        uint32_t c = 0;
        switch (x->kind) {
        case RE_END:
            return rest_blank(p) ? Res::success : Res::fail;
        case RE_STAR:
            // The STAR is only reported with its position; run decides which positions behind it
            // to try.
            star_e = e;
            star_p = p;
            return Res::star;
        case RE_ONE:
            ++p;
            ++e;
            break;
        case RE_LIT:
            if (!lit(x, p))
                return Res::fail;
            ++e;
            break;
        case RE_CLASS: {
            bool closed;
            size_t next = class_end(e, closed);
            size_t first = e + 1;
            bool neg = el_[first]->kind == RE_NEGATE;
            size_t members = neg ? first + 1 : first;
            bool empty = el_[members]->kind == RE_CLASSEND || el_[members]->kind == RE_END;
            if (!get(p, c))
                return Res::fail;
            if (empty && !neg)
                return Res::fail; /* an empty class never matches */
            // An unclosed class is the end of the pattern, so the text, blanks aside, has to end
            // after this one character. A bare [^ takes any character there; a class with members
            // gets the same end test further down.
            if (empty && neg && !closed)
                return t_.ended(p + 1) ? Res::success : Res::fail;
            if (!class_accepts(e, c))
                return Res::fail;
            if (!closed)
                return t_.ended(p + 1) ? Res::success : Res::fail;
            ++p;
            e = next;
            break;
        }
        default:
            return Res::fail;
        }
    }
}

bool Matcher::run()
{
    struct Frame {
        uint64_t origin; /* the walk that reached this STAR; ~0 for the first */
        size_t e;        /* the element after the STAR run */
        size_t t;        /* the next text position to try */
        size_t start;    /* the first position tried */
    };
    constexpr uint64_t NONE = ~0ull;
    // The element index fills the upper 32 bits and the text position the lower ones. Positions
    // stem from an int length and fit, so two states do not share a key.
    auto key = [](size_t e, size_t t) { return (static_cast<uint64_t>(e) << 32) | static_cast<uint64_t>(t); };
    std::unordered_set<uint64_t> failed;
    /* exhausted[e]: every position from there on has failed for the element e after a
     * STAR, so a later try of e stops there. */
    std::vector<size_t> exhausted(el_.size(), SIZE_MAX);
    std::vector<Frame> stack;

    // Takes the outcome of one walk; true ends the search with a match. A walk that stopped at a
    // STAR is still undecided, so its origin travels in the new frame and enters failed only when
    // that frame runs out.
    auto reached = [&](uint64_t origin, Res r, size_t se, size_t sp) -> bool {
        if (r == Res::success)
            return true;
        if (r == Res::star) {
            // Neighbouring STARs mean the same as one, so the frame starts at the element behind
            // them.
            while (el_[se]->kind == RE_STAR)
                ++se;
            if (el_[se]->kind == RE_END)
                return true; /* a STAR ending the pattern takes the rest */
            stack.push_back({origin, se, sp, sp});
        } else if (origin != NONE) {
            failed.insert(origin);
        }
        return false;
    };

    // For the pattern *ab and the text aab the first walk stops at the STAR and pushes element 1
    // with position 0. The try at 0 fails on the second a; the try at 1 matches ab, and
    // accepts_end confirms the end.
    size_t se = 0, sp = 0;
    if (reached(NONE, walk(0, 0, se, sp), se, sp))
        return true;
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (t_.bad() || f.t >= exhausted[f.e] || t_.ended(f.t)) {
            if (f.origin != NONE)
                failed.insert(f.origin);
            exhausted[f.e] = std::min(exhausted[f.e], f.start);
            stack.pop_back();
            continue;
        }
        // Copied out before the walk, because reached may push a frame, and a growing vector would
        // leave f dangling. The position is advanced at once, so a frame tries each one a single
        // time.
        size_t e = f.e, t = f.t++;
        uint64_t k = key(e, t);
        if (failed.count(k) != 0)
            continue;
        Res r = walk(e, t, se, sp);
        if (reached(k, r, se, sp))
            return true;
    }
    return false;
}

} // namespace

extern "C" {

int re_normalize(const uint32_t *chars, int n, uint32_t *out, int room)
{
    auto src = [chars, n](size_t i, uint32_t &c) {
        if (i >= static_cast<size_t>(n))
            return false;
        c = chars[i];
        return true;
    };
    std::vector<uint32_t> tmp;
    // Output beyond room is dropped without an error, so a result equal to room may have been cut
    // short. With n at 0 or below nothing is stored.
    int stored = 0;
    for (size_t q = 0; q < static_cast<size_t>(n > 0 ? n : 0);) {
        tmp.clear();
        size_t used = norm_step(src, q, tmp);
        if (used == 0)
            break;
        q += used;
        for (uint32_t c : tmp)
            if (stored < room)
                out[stored++] = c;
    }
    return stored;
}

void re_cache_clear(void)
{
    rfreerelist(prev_relist);
    prev_relist = nullptr;
    free(prev_restr);
    prev_restr = nullptr;
    // With -1 the record cannot be taken for a cached pattern, and the nulled pointers let this be
    // called again at any time.
    nprev_restr = -1;
}

void rfreenormalizer(normalizer_t *n)
{
    // Frees what the struct points to, not the struct itself; with both fields null it is a valid
    // empty normalizer again.
    if (n == nullptr)
        return;
    free_trie(n->root);
    free(n->index);
    n->root = nullptr;
    n->index = nullptr;
}

int build_normalizer(unsigned char **entries, GlCollEquiv *pairs)
{
    // Builds the global normalizer from two arrays, the first ended by a null pointer, the second
    // by a null member. Answers 1, or 0 with an error in the slot. The old trie is given up first,
    // so a build that fails while inserting leaves an empty normalizer, not the previous one.
    if (CheckGenInit() == nullptr) {
        set_toerrno(E_NOMEM);
        return 0;
    }
    rfreenormalizer(&normalizer);
    re_cache_clear();
    // The check after the two loops reads the slot, so an error left by an earlier call would make
    // this build fail.
    set_toerrno(0);
    GlLocale *loc = client();
    bool ok = true;
    for (unsigned char **p = entries; ok && p != nullptr && *p != nullptr; ++p)
        ok = insert(loc, *p, nullptr);
    // Pairs go in last: where a member equals one of the entries, insert overwrites it and the
    // pair's replacement holds.
    for (GlCollEquiv *q = pairs; ok && q != nullptr && q->member != nullptr; ++q)
        ok = insert(loc, q->member, q->repr != nullptr ? q->repr : reinterpret_cast<const unsigned char *>(""));
    if (!ok || get_toerrno() != 0) {
        rfreenormalizer(&normalizer);
        return 0;
    }
    /* Sort every level; then link nodes to the top-level node of their character. */
    normalizer.root = sort_level(normalizer.root);
    std::vector<norm_node *> todo;
    for (norm_node *n = normalizer.root; n != nullptr; n = n->sibling)
        todo.push_back(n);
    // Keeps every node for the linking at the end, which has to wait because top_level needs the
    // sorted levels and the finished index.
    std::vector<norm_node *> all;
    while (!todo.empty()) {
        norm_node *n = todo.back();
        todo.pop_back();
        all.push_back(n);
        n->child = sort_level(n->child);
        for (norm_node *k = n->child; k != nullptr; k = k->sibling)
            todo.push_back(k);
    }
    normalizer.index = static_cast<norm_node **>(calloc(256, sizeof(norm_node *)));
    if (normalizer.index == nullptr) {
        rfreenormalizer(&normalizer);
        set_toerrno(E_NOMEM);
        return 0;
    }
    // The level is in ascending order by now, so the first node met for a leading byte is the
    // smallest one, where top_level has to start.
    for (norm_node *n = normalizer.root; n != nullptr; n = n->sibling)
        if (normalizer.index[lead_byte(n->ch)] == nullptr)
            normalizer.index[lead_byte(n->ch)] = n;
    for (norm_node *n : all) {
        const norm_node *top = top_level(n->ch);
        n->link = top != n ? const_cast<norm_node *>(top) : nullptr;
    }
    return 1;
}

relist_t *rcnvtorelist(const uint32_t *pattern, int star, int one, int esc, int collate)
{
    // Reads the zero-terminated pattern once, gathering ordinary characters in pending and
    // flushing them as one RE_LIT before a wildcard, class or escape. The caller frees the list
    // with rfreerelist. A bad escape in ANSI mode sets the error slot and still returns a list, so
    // a non-null result alone does not mean success.
    if (CheckGenInit() == nullptr) {
        set_toerrno(E_NOMEM);
        return nullptr;
    }
    GlLocale *loc = client();
    // Runs whether or not collate is set. The result is stored, so after a failed build the next
    // compilation tries again.
    if (_gnorminit == 0) {
        _gnorminit = build_normalizer(loc != nullptr ? loc->ignorable : nullptr, loc != nullptr ? loc->equiv : nullptr);
        if (_gnorminit == 0)
            return nullptr;
    }
    size_t n = 0;
    while (pattern[n] != 0)
        ++n;
    size_t room = n + 1;
    if (collate) {
        // Normalising can lengthen the text, so the room grows with the locale's factor, held
        // between 1 and 16. Four characters with factor 2.0 get ceil(4 * 3.0) + 1 = 13 slots,
        // against 5 without collation.
        double L = loc != nullptr ? loc->coll_factor : 1.0;
        L = L < 1.0 ? 1.0 : (L > MAX_SEQ ? MAX_SEQ : L);
        room = static_cast<size_t>(ceil(static_cast<double>(n) * (1.0 + L))) + 1;
    }
    auto *buf = static_cast<uint32_t *>(calloc(room, sizeof(uint32_t)));
    if (buf == nullptr) {
        set_toerrno(E_NOMEM);
        return nullptr;
    }
    ListBuilder b(buf, room, collate != 0);
    const uint32_t S = static_cast<uint32_t>(star), O = static_cast<uint32_t>(one), E = static_cast<uint32_t>(esc);
    std::vector<uint32_t> pending;
    bool ok = true, in_class = false, class_start = false, after_member = false, after_range = false;
    for (size_t i = 0; ok && i < n; ++i) {
        uint32_t c = pattern[i];
        // This branch comes before those for escape and wildcards, so these characters have no
        // special meaning inside brackets. Each member becomes an RE_LIT of one character, not
        // normalised, as class_accepts reads run[0].
        if (in_class) {
            if (c == ']' && S == '*') {
                ok = b.append(RE_CLASSEND);
                in_class = false;
            } else if (c == '^' && class_start) {
                // Only directly after the bracket; for a later ^ class_start is false and it
                // becomes an ordinary member.
                ok = b.append(RE_NEGATE);
            } else if (c == '-' && after_member) {
                // In [a-c-e] the first '-' makes a range of a and c. The c leaves after_member
                // false, so the second '-' is stored as a member, followed by e.
                ok = b.append(RE_RANGE);
                after_member = false;
                after_range = true;
                class_start = false;
                continue;
            } else {
                /* The high end of a range is no member a '-' can follow: the next '-'
                 * is a member of its own, as the byte matcher reads the class. */
                ok = b.append(RE_LIT, &c, 1, 1);
                after_member = !after_range;
                after_range = false;
                class_start = false;
                continue;
            }
            class_start = after_member = after_range = false;
            continue;
        }
        if (c == E) {
            ok = b.flush(pending);
            if (!ok)
                break;
            if (i + 1 >= n) {
                // An escape with nothing behind it ends the list with a STAR in both modes; the
                // mode only decides between an error and the flag.
                ansidb ? set_toerrno(E_ESCAPE) : (warn(), 0);
                ok = b.append(RE_STAR);
                goto done;
            }
            uint32_t x = pattern[++i];
            // Brackets can be escaped only where ? is the one-character wildcard. Outside ANSI
            // mode any other escaped character is taken as it stands, after the flag is raised.
            if (!(x == E || x == S || x == O || (O == '?' && (x == '[' || x == ']')))) {
                if (ansidb) {
                    set_toerrno(E_ESCAPE);
                    ok = b.append(RE_STAR);
                    goto done;
                }
                warn();
            }
            pending.push_back(x);
        } else if (c == S || c == O) {
            ok = b.flush(pending) && b.append(c == S ? RE_STAR : RE_ONE);
        } else if (c == '[' && S == '*') {
            // Brackets open a class only where * is the any-string wildcard; elsewhere [ is
            // literal text. If no ] follows, the list has no RE_CLASSEND and walk treats the class
            // as unclosed.
            ok = b.flush(pending) && b.append(RE_CLASS);
            in_class = class_start = true;
            after_member = after_range = false;
        } else {
            pending.push_back(c);
        }
    }
    if (ok)
        ok = b.flush(pending);
done:
    // The jumps for a bad escape also come through here, so every list handed out ends with
    // RE_END.
    if (ok)
        ok = b.append(RE_END);
    if (!ok) {
        b.discard();
        return nullptr;
    }
    return b.take();
}

int rrewildmatch(const char *text, int textlen, relist_t *list, int collate)
{
    // 0 stands for a mismatch as well as a failure, and the slot is not cleared here, so a caller
    // who wants to tell them apart clears it first. Decoding is lazy: ab followed by an
    // undecodable byte matches a*, since the STAR ends the search after two characters.
    if (CheckGenInit() == nullptr) {
        set_toerrno(E_NOMEM);
        return 0;
    }
    if (list == nullptr)
        return 0;
    Text t(client(), text, textlen);
    Matcher m(t, list, collate != 0);
    bool hit = m.run();
    if (t.bad()) {
        set_toerrno(E_BADCHAR);
        return 0;
    }
    return hit ? 1 : 0;
}

void rfreerelist(relist_t *list)
{
    if (list == nullptr)
        return;
    // Only the first element holds the buffer, so the head of the list has to be passed; the runs
    // of all elements become invalid with it.
    free(list->buffer);
    while (list != nullptr) {
        relist_t *next = list->next;
        free(list);
        list = next;
    }
}

} // extern "C"
