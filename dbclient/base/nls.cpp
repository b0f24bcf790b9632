// Compares blank-padded values by collation and sets up the C library's locale from the
// environment. Comparisons take one of three paths: plain byte order, the locale library, or
// strcoll on terminated copies placed in a shared scratch buffer. Set-up reads DBNLS, applies the
// locale categories and records the mode in the operating-system control block. The strcoll
// results depend on the LC_COLLATE setting of the process, so set-up has to run before them.
#define QVD_SRC "dbclient/base/nls"
#include "base/nls.h"

#include "base/genv.h"
#include "base/gloc.h"
#include "base/gstr.h"
#include "base/tcb.h"

#include <locale.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct NlsCategory {
    const char *name;
    int category;
    int error;
};
// The table order decides which error _setallocale reports when several categories fail.
constexpr NlsCategory nls_categories[] = {
    {"LC_COLLATE", LC_COLLATE, -7204}, {"LC_CTYPE", LC_CTYPE, -7206},
    {"LC_MONETARY", LC_MONETARY, -7207}, {"LC_NUMERIC", LC_NUMERIC, -7208},
    {"LC_TIME", LC_TIME, -7209},
};

int nls_sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

/* strcoll of two values without trailing blanks, copied NUL-terminated into the
 * scratch buffer. */
int nls_coll(const char *a, int la, const char *b, int lb, int *error)
{
    la = tqz_byleng(a, la);
    lb = tqz_byleng(b, lb);
    int longer = la > lb ? la : lb;
    // Both copies share one buffer: with lengths 3 and 5 it has 12 bytes, the first copy at 0 and
    // the second at 6. Another getosbuf call may reuse it, so nothing in it outlives the
    // comparison.
    char *buf = getosbuf(2 * (longer + 1));
    if (buf == nullptr) {
        *error = -1211;
        return 0;
    }
    char *x = buf, *y = buf + longer + 1;
    memcpy(x, a, static_cast<size_t>(la));
    x[la] = '\0';
    memcpy(y, b, static_cast<size_t>(lb));
    y[lb] = '\0';
    return strcoll(x, y);
}

} // namespace

extern "C" {

int osglsbyleng(GlLocale *loc, const char *s, int n)
{
    return loc == nullptr ? tqz_byleng(s, n) : gloc_trim(loc, s, n);
}

int osglsbycmpr(GlLocale *loc, const char *a, int la, const char *b, int lb, int *error)
{
    *error = 0;
    /* Without a loaded locale the client's collation is by code value. */
    if (loc == nullptr || gloc_code_value(loc))
        return charcmp(a, la, b, lb);
    if (osglsbyleng(loc, a, la) == 0 && osglsbyleng(loc, b, lb) == 0)
        return 0;
    // A leading zero byte marks a value that sorts before others. If both have it, the comparison
    // goes on below.
    bool anul = la > 0 && a[0] == '\0', bnul = lb > 0 && b[0] == '\0';
    if (anul != bnul)
        return anul ? -1 : 1;
    if (!gloc_single_byte(loc)) {
        std::vector<uint32_t> wa(static_cast<size_t>(la > 0 ? la : 0) + 1), wb(static_cast<size_t>(lb > 0 ? lb : 0) + 1);
        // The first widening covers the full lengths only to find invalid characters, trailing
        // part included; the second refills the same arrays with the trimmed values.
        if (gloc_widen(loc, a, la, wa.data()) < 0 || gloc_widen(loc, b, lb, wb.data()) < 0) {
            *error = -202;
            return 0;
        }
        int na = gloc_widen(loc, a, osglsbyleng(loc, a, la), wa.data());
        int nb = gloc_widen(loc, b, osglsbyleng(loc, b, lb), wb.data());
        if (na == 0)
            return nb == 0 ? 0 : -1;
        if (nb == 0)
            return 1;
        int cell = 0;
        int r = gloc_wcoll(loc, wa.data(), na, wb.data(), nb, &cell);
        if (cell == 0)
            return nls_sign(r);
        *error = cell == 3 ? -23102 : -202;
        return 0;
    }
    int xa = tqz_byleng(a, la), xb = tqz_byleng(b, lb);
    if (xa == 0)
        return xb == 0 ? 0 : -1;
    if (xb == 0)
        return 1;
    int longer = xa > xb ? xa : xb;
    char *buf = getosbuf(2 * (longer + 1));
    if (buf == nullptr) {
        *error = -1211;
        return 0;
    }
    char *x = buf, *y = buf + longer + 1;
    memcpy(x, a, static_cast<size_t>(xa));
    x[xa] = '\0';
    memcpy(y, b, static_cast<size_t>(xb));
    y[xb] = '\0';
    int cell = 0;
    int r = gloc_coll(loc, x, y, &cell);
    if (cell == 0)
        return nls_sign(r);
    *error = cell == 3 ? -23102 : -202;
    return 0;
}

// The bounds are inclusive and follow the client locale's collation, not code values: low must not
// sort after c, nor high before it.
int CharInRange(uint32_t c, uint32_t low, uint32_t high)
{
    GlLocale *loc = gloc_client();
    int cell = 0;
    if (gloc_wcoll(loc, &low, 1, &c, 1, &cell) > 0)
        return 0;
    return gloc_wcoll(loc, &high, 1, &c, 1, &cell) >= 0 ? 1 : 0;
}

int nlsbycmpr(const char *a, const char *b, int n, int *error)
{
    *error = 0;
    if (n <= 0)
        return 0;
    if (a[0] == '\0')
        return b[0] == '\0' ? 0 : -1;
    if (b[0] == '\0')
        return 1;
    return nls_coll(a, n, b, n, error);
}

// Unlike nlsbycmpr, this takes separate lengths and has no special case for a leading zero byte.
int _oncharcmp(const char *a, int la, const char *b, int lb, int *error)
{
    *error = 0;
    return nls_coll(a, la, b, lb, error);
}

// The error is written only on failure, so callers clear it beforehand. The returned string
// belongs to the C library and a later setlocale may change it.
char *_osetcollate(const char *name, int *error)
{
    char *r = setlocale(LC_COLLATE, name == nullptr ? "" : name);
    if (r == nullptr)
        *error = -7204;
    return r;
}

int _setnlslocale(const char *name, int category, int mode)
{
    if (CheckOsInit() == nullptr)
        return TCB_NOMEM;
    const char *value = idx_ggetenv(name, -1);
    // An unset variable leaves the category as it was and counts as success.
    if (value == nullptr)
        return 0;
    if (setlocale(category, value) == nullptr)
        return category == LC_COLLATE ? -7204 : -1;
    return 0;
}

int _setallocale(int mode)
{
    int first = 0;
    for (const NlsCategory &c : nls_categories) {
        const char *value = idx_ggetenv(c.name, -1);
        if (value == nullptr)
            continue;
        // A refused category does not stop the loop; the rest are still applied and the first
        // error is kept.
        if (setlocale(c.category, value) == nullptr) {
            if (first == 0)
                first = c.error;
        } else if (c.category == LC_CTYPE) {
            ldctypearr();
        }
    }
    return first;
}

int DBNLSset(void)
{
    const char *v = idx_ggetenv("DBNLS", 102);
    // Only the exact values "1" and "2" count, so "12" gives 0.
    if (v != nullptr && (strcmp(v, "1") == 0 || strcmp(v, "2") == 0))
        return v[0] - '0';
    return 0;
}

// Categories are applied even in mode 0. The result is the mode, or an error code, and the flag is
// set only when the mode is nonzero and no category failed.
int _nlsinit(void)
{
    Ostcb *o = CheckOsInit();
    if (o == nullptr)
        return TCB_NOMEM;
    int mode = DBNLSset();
    int r = _setallocale(0);
    if (r != 0)
        return r;
    if (mode != 0)
        o->nls_flags |= 0x02;
    return mode;
}

int _nlsinit_be(void)
{
    int r = _nlsinit();
    if (r == 1 || r == 2)
        OS_resetlang(0);
    return r;
}

} // extern "C"
