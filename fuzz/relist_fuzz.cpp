// Fuzzes the pattern compiler and the compiled matcher with outside patterns and texts
// in a UTF-8 client locale. The first byte picks the mode, the rest is split at its
// first NUL into text and pattern:
// - mode bit 0 clear: MATCHES and LIKE through the operators; where text and pattern
//   are printable ASCII without blanks the compiled answer must be the byte matcher's;
// - mode bit 0 set: a normalizer is built from pairs cut out of the pattern (every
//   third character a separator), and text and pattern are matched with collation;
//   the normal form never writes past its room.
#include "types/expr.h"
#include "types/match.h"
#include "types/relist.h"

#include "base/glsenv.h"
#include "base/seams.h"
#include "base/tcb.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TESSARONDIR", FUZZ_TESSARONDIR, 1);
    setenv("CLIENT_LOCALE", "en_US.utf8", 1);
    if (chkglsinit() != 0)
        abort();
    return 0;
}

namespace {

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
