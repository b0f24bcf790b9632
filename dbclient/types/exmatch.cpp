#define QVD_SRC "dbclient/types/exmatch"
/*
 * exmatch.cpp - the pattern operators MATCHES, NOT MATCHES, LIKE and NOT LIKE of the
 * evaluator.
 *
 * Single-byte locales without collation run the byte matcher on the stored bytes
 * (trailing blanks of both operands cut); every other case widens the pattern, compiles
 * it once (relist.h) and matches the text against the compiled list. The compiled
 * pattern last built is kept with its key: the escape character, the wildcards, the
 * collation choice and the pattern bytes. The same pattern text compiles to different
 * lists for MATCHES and LIKE ('*' is a wildcard of one, a character of the other), and
 * with collation to normalised runs, so each of these is part of the key.
 */
#include "types/expr.h"

#include "base/glsenv.h"
#include "base/gstr.h"
#include "base/tcb.h"
#include "gls/glctype.h"
#include "types/match.h"
#include "types/relist.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr int E_NOMEM = -406;
constexpr int E_NOELEM = -1211;
constexpr int E_BADCHAR = -202;
constexpr int LVARCHAR_DISTINCT = 0x2000;

bool accepted_as_text(const rval_t *c)
{
    int t = c->type & SQLTYPE_MASK;
    if (t == SQLCHAR || t == SQLNCHAR || t == SQLVCHAR || t == SQLNVCHAR)
        return true;
    if ((t == SQLUDTVAR || t == SQLUDTFIXED) && c->xtype_id == 1)
        return true;
    return (c->type & LVARCHAR_DISTINCT) != 0;
}

int text_len(const rval_t *c) { return c->value.str.text == nullptr || c->value.str.length < 0 ? 0 : c->value.str.length; }

bool is_blank(GlLocale *loc, uint32_t c)
{
    if (loc->sb_class != nullptr) {
        if (c > 255) {
            loc->err = 1;
            return false;
        }
        return (loc->sb_class[c] & GL_C_BLANK) != 0;
    }
    return _gl_im_iswctype(loc, c, GL_C_BLANK) != 0;
}

/* The pattern as 32-bit characters without its final run of blanks, or null (-1211 or
 * -202 in the slot). The caller frees it. */
uint32_t *widen_pattern(GlLocale *loc, const rval_t *y)
{
    int n = text_len(y);
    auto *w = static_cast<uint32_t *>(malloc((static_cast<size_t>(n) + 1) * sizeof(uint32_t)));
    if (w == nullptr) {
        set_toerrno(E_NOELEM);
        return nullptr;
    }
    const auto *s = reinterpret_cast<const unsigned char *>(y->value.str.text);
    size_t k = 0, blank_from = 0;
    bool single = loc == nullptr || loc->single_byte != 0;
    for (int i = 0; i < n;) {
        uint32_t c;
        int used;
        if (single) {
            c = s[i];
            used = c == 0 ? -1 : 1;
        } else {
            gl_wchar_t wc = 0;
            used = gl_full_mbtowc(loc, &wc, s + i, n - i < 4 ? n - i : 4);
            c = wc;
        }
        if (used <= 0) {
            free(w);
            set_toerrno(E_BADCHAR);
            return nullptr;
        }
        i += used;
        w[k++] = c;
        bool blank = loc != nullptr ? is_blank(loc, c) : c == ' ';
        if (!blank)
            blank_from = k;
    }
    w[blank_from] = 0;
    return w;
}

bool cache_hit(const rval_t *y, int esc, int collate, int star)
{
    int n = text_len(y);
    if (prev_restr == nullptr || nprev_restr != n || prev_collate != collate || prev_star != star)
        return false;
    int32_t word;
    memcpy(&word, prev_restr, sizeof word);
    return word == esc && (n == 0 || memcmp(prev_restr + 4, y->value.str.text, static_cast<size_t>(n)) == 0);
}

} // namespace

extern "C" {

int exescmatch(int op, rval_t *x, rval_t *y, rval_t *r, int esc)
{
    if (x->indicator < 0 || y->indicator < 0) {
        r->type = SQLSMINT;
        r->indicator = -1;
        r->value.ival = 0;
        return 0;
    }
    r->indicator = 0;
    int value = 0;
    uint32_t *wide = nullptr;
    if (!accepted_as_text(x) || !accepted_as_text(y)) {
        set_toerrno(EX_E_NOTTEXT);
    } else {
        bool matches = op == EX_MATCHES || op == EX_NMATCHES;
        int star = matches ? '*' : '%', one = matches ? '?' : '_';
        GlLocale *loc = CheckGlsEnv()->client_locale;
        bool collate = loc != nullptr && loc->code_value_coll == 0 && (loc->ignorable != nullptr || loc->equiv != nullptr) &&
                       extype(x->type, y->type, EX_EQ) == SQLNCHAR;
        bool single = loc == nullptr || loc->single_byte != 0;
        bool done = false;
        if (single && !collate) {
            int hit = rescfixstrmatch(x->value.str.text, tqz_byleng(x->value.str.text, text_len(x)), y->value.str.text,
                                      tqz_byleng(y->value.str.text, text_len(y)), star, one, esc);
            value = hit != 0 ? 1 : 0;
            done = true;
        }
        int pending = 0;
        bool ready = done;
        if (!done && cache_hit(y, esc, collate ? 1 : 0, star)) {
            ready = true;
        } else if (!done) {
            /* The old list and its record go together, so that a failed compilation
             * leaves no record that would match a missing list. */
            re_cache_clear();
            if ((wide = widen_pattern(loc, y)) != nullptr &&
                (prev_relist = rcnvtorelist(wide, star, one, esc, collate ? 1 : 0)) != nullptr) {
                if (get_toerrno() != 0) {
                    pending = get_toerrno();
                    nprev_restr = -1;
                    set_toerrno(0);
                    ready = true;
                } else {
                    int n = text_len(y);
                    prev_restr = static_cast<char *>(malloc(static_cast<size_t>(n) + 5));
                    if (prev_restr == nullptr) {
                        rfreerelist(prev_relist);
                        prev_relist = nullptr;
                        set_toerrno(E_NOELEM);
                    } else {
                        int32_t word = esc;
                        memcpy(prev_restr, &word, sizeof word);
                        if (n > 0)
                            memcpy(prev_restr + 4, y->value.str.text, static_cast<size_t>(n));
                        prev_restr[n + 4] = '\0';
                        nprev_restr = n;
                        prev_collate = collate ? 1 : 0;
                        prev_star = star;
                        ready = true;
                    }
                }
            }
        }
        if (ready && !done) {
            if (rrewildmatch(x->value.str.text, text_len(x), prev_relist, collate ? 1 : 0) != 0) {
                value = 1;
                if (pending != 0)
                    set_toerrno(pending);
            }
            done = true;
        }
        if (done && (op == EX_NMATCHES || op == EX_NLIKE))
            value = !value;
    }
    r->type = SQLSMINT;
    r->indicator = 0;
    free(wide);
    int code = get_toerrno();
    if (code == E_BADCHAR) {
        set_toerrno(0);
        code = 0;
        value = 0;
    } else if (code != 0) {
        value = 0;
    }
    r->value.ival = value;
    return code;
}

int ansi_exescmatch(int op, rval_t *x, rval_t *y, rval_t *r, int esc, int16_t *warned)
{
    if (r != x && r != y) {
        r->type = SQLSMINT;
        r->value.ival = 0;
    }
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return E_NOMEM;
    set_toerrno(0);
    g->match_flag = 0;
    int code = exescmatch(op, x, y, r, esc);
    if (warned != nullptr)
        *warned = g->match_flag != 0 ? 1 : 0;
    return code;
}

int exmatch(int op, rval_t *x, rval_t *y, rval_t *r)
{
    if (r != x && r != y) {
        r->type = SQLSMINT;
        r->value.ival = 0;
    }
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return E_NOMEM;
    set_toerrno(0);
    g->match_flag = 0;
    return exescmatch(op, x, y, r, '\\');
}

} // extern "C"
