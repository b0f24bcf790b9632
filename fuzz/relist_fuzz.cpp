// Fuzzes the pattern compiler and the compiled matcher with outside patterns and texts
// in a UTF-8 client locale. The first byte picks the mode, the rest is split at its
// first NUL into text and pattern:
// - mode bit 0 clear: MATCHES and LIKE through the operators; where text and pattern
//   are printable ASCII without blanks the compiled answer must be the byte matcher's;
// - mode bit 0 set: a normalizer is built from pairs cut out of the pattern (every
//   third character a separator), and text and pattern are matched with collation;
//   the normal form never writes past its room;
// - mode bit 1 set (with bit 0 clear): under the German UTF-8 locale, which collates by
//   weights and has no collation entry for much of its code set, the pattern and the
//   text are matched with and without collation, and for a text of one non-blank
//   character a class made of the pattern and its negation must disagree.
#include "types/expr.h"
#include "types/match.h"
#include "types/relist.h"

#include "base/glsenv.h"
#include "base/seams.h"
#include "base/tcb.h"
#include "gls/glctype.h"
#include "gls/glutil.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

GlLocale *german; /* the weighted UTF-8 locale, swapped in as the client locale */

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TESSARONDIR", FUZZ_TESSARONDIR, 1);
    setenv("CLIENT_LOCALE", "en_US.utf8", 1);
    if (chkglsinit() != 0)
        abort();
    if (gl_create_null_locale_4(&german) != 0)
        abort();
    char *r = gl_setlocale_4(german, GL_ALL, "de_de/e01c.lco");
    if (r == nullptr || german->code_value_coll != 0)
        abort();
    gl_destroystring(r);
    return 0;
}

namespace {

/* The locale's wide characters of a text; false when a character does not decode. */
bool widen(GlLocale *loc, const std::string &s, std::vector<uint32_t> &w)
{
    w.clear();
    for (size_t p = 0; p < s.size();) {
        gl_wchar_t wc = 0;
        int n = gl_full_mbtowc(loc, &wc, reinterpret_cast<const unsigned char *>(s.data() + p),
                               static_cast<int32_t>(s.size() - p));
        if (n <= 0 || wc == 0)
            return false;
        w.push_back(wc);
        p += static_cast<size_t>(n);
    }
    return true;
}

int compiled(const std::vector<uint32_t> &pattern, const std::string &t, int collate)
{
    std::vector<uint32_t> wp(pattern);
    wp.push_back(0);
    relist_t *l = rcnvtorelist(wp.data(), '*', '?', '\\', collate);
    if (l == nullptr)
        return -1;
    int r = rrewildmatch(t.data(), static_cast<int>(t.size()), l, collate);
    if (r != 0 && r != 1)
        abort();
    rfreerelist(l);
    return r;
}

void collated_classes(const std::string &t, const std::string &p)
{
    GlsEnv *env = CheckGlsEnv();
    GlLocale *saved = env->client_locale;
    env->client_locale = german;
    _gnorminit = 0;
    std::vector<uint32_t> wp, wt;
    if (widen(german, p, wp)) {
        for (int collate : {0, 1})
            compiled(wp, t, collate);
        /* The pattern's characters as one class, without its closing brackets and a
         * leading negation. */
        std::vector<uint32_t> members;
        for (uint32_t c : wp)
            if (c != ']' && !(members.empty() && c == '^'))
                members.push_back(c);
        if (!members.empty() && widen(german, t, wt) && wt.size() == 1 &&
            !_gl_im_iswctype(german, wt[0], GL_C_BLANK)) {
            std::vector<uint32_t> yes{'['}, no{'[', '^'};
            yes.insert(yes.end(), members.begin(), members.end());
            no.insert(no.end(), members.begin(), members.end());
            yes.push_back(']');
            no.push_back(']');
            for (int collate : {0, 1}) {
                int a = compiled(yes, t, collate), b = compiled(no, t, collate);
                if (a < 0 || b < 0 || a == b) {
                    fprintf(stderr, "class %d, negated %d, collate %d\n", a, b, collate);
                    abort();
                }
            }
        }
    }
    re_cache_clear();
    rfreenormalizer(&normalizer);
    _gnorminit = 0;
    env->client_locale = saved;
}

rval_t text_cell(const std::string &s, int type)
{
    rval_t c;
    memset(&c, 0, sizeof c);
    c.type = static_cast<int16_t>(type);
    c.value.str.text = const_cast<char *>(s.data());
    c.value.str.length = static_cast<int32_t>(s.size());
    return c;
}

bool plain(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    int mode = data[0];
    std::string in(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t cut = in.find('\0');
    std::string t = cut == std::string::npos ? in : in.substr(0, cut);
    std::string p = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    gen_setansidb((mode & 4) ? 1 : 0);
    if ((mode & 3) == 2) {
        collated_classes(t, p);
        return 0;
    }
    if ((mode & 1) == 0) {
        for (int op : {EX_MATCHES, EX_LIKE}) {
            rval_t a = text_cell(t, SQLCHAR), b = text_cell(p, SQLCHAR), r;
            int code = exmatch(op, &a, &b, &r);
            if (r.type != SQLSMINT || (r.value.ival != 0 && r.value.ival != 1))
                abort();
            if (!(mode & 4) && plain(t) && plain(p)) {
                int star = op == EX_MATCHES ? '*' : '%', one = op == EX_MATCHES ? '?' : '_';
                int bytes = rescfixstrmatch(t.data(), static_cast<int>(t.size()), p.data(), static_cast<int>(p.size()),
                                            star, one, '\\');
                if (code != 0 || r.value.ival != bytes) {
                    fprintf(stderr, "op %d code %d compiled %d bytes %d\n", op, code, r.value.ival, bytes);
                    abort();
                }
            }
        }
        return 0;
    }
    /* Pairs from the pattern: member, separator, replacement, separator ... */
    std::vector<std::string> parts;
    std::string cur;
    for (size_t i = 0; i < p.size(); ++i) {
        if (i % 3 == 2) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(p[i]);
        }
    }
    std::vector<std::string> keep(parts);
    std::vector<GlCollEquiv> pairs;
    for (size_t i = 0; i + 1 < keep.size(); i += 2)
        pairs.push_back({reinterpret_cast<unsigned char *>(keep[i].data()),
                         reinterpret_cast<unsigned char *>(keep[i + 1].data())});
    pairs.push_back({nullptr, nullptr});
    if (build_normalizer(nullptr, pairs.data()) == 1) {
        _gnorminit = 1;
        std::vector<uint32_t> w;
        for (unsigned char c : t)
            w.push_back(c);
        std::vector<uint32_t> out(w.size() + 2, 0xdeadbeef);
        int n = re_normalize(w.data(), static_cast<int>(w.size()), out.data(), static_cast<int>(w.size()));
        if (n < 0 || n > static_cast<int>(w.size()) || out[w.size()] != 0xdeadbeef)
            abort();
        for (int op : {EX_MATCHES, EX_NLIKE}) {
            rval_t a = text_cell(t, SQLNCHAR), b = text_cell(p, SQLNCHAR), r;
            exmatch(op, &a, &b, &r);
            std::vector<uint32_t> wp(w);
            wp.push_back(0);
            relist_t *l = rcnvtorelist(wp.data(), '*', '?', '\\', 1);
            rrewildmatch(p.data(), static_cast<int>(p.size()), l, 1);
            rfreerelist(l);
        }
    }
    re_cache_clear();
    rfreenormalizer(&normalizer);
    _gnorminit = 0;
    return 0;
}
