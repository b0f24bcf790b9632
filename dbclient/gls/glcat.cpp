/*
 * glcat.cpp - the numeric, monetary and messages categories: their sections in the
 * locale object file, the set-up after a read (wide forms, the lconv record), and the
 * empty, copy and free operations. Also the string field and the set-up steps the time
 * category shares.
 */
#define QVD_SRC "dbclient/gls/glcat"
#include "gls/gllocale.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glutil.h"

#include <string.h>

#include <initializer_list>

namespace {

// Category strings pass through three stages. The read functions take them from the object file in
// narrow form; the set-up functions add wide forms and, for the numeric and monetary categories,
// copies in loc->lconv; the free functions release what was built and return the category to its
// empty state. Set-up must follow the read, since it works from the narrow strings, and it begins
// with the checks in _gl_setup_common. Read errors go into a cell that keeps the first one, set-up
// errors into the locale's error number.
constexpr int32_t GLCAT_MAX_STRING = 1 << 16;
constexpr int32_t GLCAT_LCONV_MAX = 256;

void glcat_set(int32_t *cell, int32_t err)
{
    if (*cell == 0)
        *cell = err;
}

// Both pointers are cleared after the release, so a later free or refill of the same field does
// not meet memory already given back.
void glcat_free_string(GlCatString &s)
{
    _gl_free_ptr(s.s);
    _gl_free_ptr(s.w);
    s = GlCatString{nullptr, nullptr};
}

void glcat_widen(GlLocale *loc, GlCatString &s)
{
    // The wide form of an earlier set-up goes first, so repeated set-ups do not pile up memory. If
    // the conversion fails, s.w is null and the narrow string stays.
    _gl_free_ptr(s.w);
    s.w = s.s != nullptr ? _gl_widen(loc, s.s) : nullptr;
}

int glcat_read(FILE *fp, GlCatString &s, int32_t *cell)
{
    return _gl_read_cat_string(fp, &s.s, cell);
}

// A copy of a category string for the lconv record: null from 256 bytes on.
void glcat_lconv_text(GlLocale *loc, GlCatString &dst, const GlCatString &src)
{
    // The old pointers are overwritten, not freed; the fill functions therefore empty the record
    // before they call this. The longest text copied is 255 bytes, in a block of 259.
    dst = GlCatString{nullptr, nullptr};
    if (src.s == nullptr)
        return;
    size_t n = strlen(reinterpret_cast<const char *>(src.s));
    if (n >= GLCAT_LCONV_MAX)
        return;
    dst.s = static_cast<unsigned char *>(_gl_alloc_ptr(n + 4));
    if (dst.s == nullptr)
        return;
    memcpy(dst.s, src.s, n);
    memset(dst.s + n, 0, 4);
    dst.w = _gl_widen(loc, dst.s);
}

char *glcat_lconv_grouping(const GlGrouping &g)
{
    // Without groups the result is null, not an empty string. Sizes 3 and 2 give the bytes 3, 2,
    // 0.
    if (g.count <= 0)
        return nullptr;
    char *s = static_cast<char *>(_gl_alloc_ptr(g.count + 1));
    if (s == nullptr)
        return nullptr;
    for (int32_t i = 0; i < g.count; i++)
        s[i] = static_cast<char>(g.sizes[i]);
    s[g.count] = '\0';
    return s;
}

signed char glcat_conv_byte(int32_t v)
{
    // 127 is the lconv mark for a value that is not available. Values outside a signed char fall
    // back to it too, so 200 gives 127 instead of wrapping to -56, while -128 is kept.
    if (v == GL_UNSET_CONV || v > 127 || v < -128)
        return 127;
    return static_cast<signed char>(v);
}

} // namespace

extern "C" int _gl_read_cat_string(FILE *fp, unsigned char **dst, int32_t *cell)
{
    int32_t n = _gl_get_int(fp);
    _gl_skip_space_if_needed(fp);
    // Two hex digits stand for one byte, so a length of 3 needs 6 more characters in the stream.
    // Testing this before the allocation keeps a damaged length from claiming memory the file
    // cannot fill.
    if (n < 0 || n > GLCAT_MAX_STRING || !_gl_stream_has(fp, 2 * static_cast<int64_t>(n))) {
        glcat_set(cell, GL_ERR_BADFILE);
        return -1;
    }
    unsigned char *s = static_cast<unsigned char *>(_gl_alloc_ptr(n + 4));
    if (s == nullptr) {
        glcat_set(cell, GL_ERR_NOMEM);
        return -1;
    }
    for (int32_t i = 0; i < n; i++)
        s[i] = static_cast<unsigned char>(_gl_get_hex_byte(fp));
    memset(s + n, 0, 4);
    // The new string replaces the old one before the newline is checked, so after a failure there
    // the field still owns it and the category's free function releases it.
    _gl_free_ptr(*dst);
    *dst = s;
    if (!_gl_skip_nl(fp)) {
        glcat_set(cell, GL_ERR_NOFILE);
        return -1;
    }
    return 0;
}

extern "C" int _gl_read_grouping(FILE *fp, GlGrouping *g, int32_t *cell)
{
    int32_t count = _gl_get_int(fp);
    _gl_skip_space_if_needed(fp);
    if (count < 0) {
        glcat_set(cell, GL_ERR_BADFILE);
        return -1;
    }
    g->count = 0;
    for (int32_t i = 0; i < count; i++) {
        // A count that is too large still stores the first GL_MAX_GROUPS sizes before the error.
        // g->count follows the stored sizes, so it covers filled entries only.
        if (i >= GL_MAX_GROUPS) {
            glcat_set(cell, GL_ERR_GROUPS);
            return -1;
        }
        g->sizes[i] = _gl_get_int(fp);
        g->count = i + 1;
        _gl_skip_space_if_needed(fp);
    }
    if (!_gl_skip_nl(fp)) {
        glcat_set(cell, GL_ERR_BADFILE);
        return -1;
    }
    return 0;
}

extern "C" int _gl_read_numeric(FILE *fp, GlCatRecord *cat, int32_t *cell)
{
    GlNumericCat &n = cat->num;
    if (glcat_read(fp, n.decimal_point, cell) != 0 || glcat_read(fp, n.thousands_sep, cell) != 0 ||
        _gl_read_grouping(fp, &n.grouping, cell) != 0 || glcat_read(fp, n.positive_sign, cell) != 0 ||
        glcat_read(fp, n.negative_sign, cell) != 0)
        return -1;
    return 0;
}

extern "C" int _gl_read_monetary(FILE *fp, GlCatRecord *cat, int32_t *cell)
{
    GlMonetaryCat &m = cat->mon;
    // String results are not tested one by one: a failure stays in the cell and reading goes on
    // until the tests at the second and eighth number or at the end. The cell must hold 0 on
    // entry, or a good section is reported as failed.
    glcat_read(fp, m.int_curr_symbol, cell);
    glcat_read(fp, m.currency_symbol, cell);
    glcat_read(fp, m.mon_decimal_point, cell);
    glcat_read(fp, m.mon_thousands_sep, cell);
    if (_gl_read_grouping(fp, &m.mon_grouping, cell) != 0)
        return -1;
    glcat_read(fp, m.positive_sign, cell);
    glcat_read(fp, m.negative_sign, cell);
    for (int i = 0; i < 8; i++) {
        if ((i == 1 || i == 7) && *cell != 0)
            return -1;
        m.conv[i] = _gl_get_int(fp);
        if (!_gl_skip_nl(fp)) {
            glcat_set(cell, GL_ERR_BADFILE);
            return -1;
        }
    }
    return *cell != 0 ? -1 : 0;
}

extern "C" int _gl_read_messages(FILE *fp, GlCatRecord *cat, int32_t *cell)
{
    GlMessagesCat &m = cat->msg;
    if (glcat_read(fp, m.yesexpr, cell) != 0 || glcat_read(fp, m.noexpr, cell) != 0 ||
        glcat_read(fp, m.yesstr, cell) != 0 || glcat_read(fp, m.nostr, cell) != 0)
        return -1;
    return 0;
}

// Zeroes the fields without freeing them, so strings the record owns must be released first, as
// _gl_free_numeric does.
extern "C" GlCatRecord *_gl_init_numeric(GlCatRecord *cat)
{
    memset(&cat->num, 0, sizeof cat->num);
    return cat;
}

extern "C" GlCatRecord *_gl_init_monetary(GlCatRecord *cat)
{
    memset(&cat->mon, 0, sizeof cat->mon);
    // Zero is a meaningful lconv value, so the numbers need their own mark for not set;
    // glcat_conv_byte turns it into 127.
    for (int32_t &c : cat->mon.conv)
        c = GL_UNSET_CONV;
    return cat;
}

extern "C" GlCatRecord *_gl_init_messages(GlCatRecord *cat)
{
    memset(&cat->msg, 0, sizeof cat->msg);
    return cat;
}

// These three copy the structures with their pointers, not the strings. Both records then name the
// same memory, and only one of them may free it.
extern "C" void _gl_copy_numeric(GlCatRecord *dst, const GlCatRecord *src) { dst->num = src->num; }
extern "C" void _gl_copy_monetary(GlCatRecord *dst, const GlCatRecord *src) { dst->mon = src->mon; }
extern "C" void _gl_copy_messages(GlCatRecord *dst, const GlCatRecord *src) { dst->msg = src->msg; }

extern "C" gl_wchar_t *_gl_widen(GlLocale *loc, const unsigned char *s)
{
    if (s == nullptr || loc->mbstowcs == nullptr)
        return nullptr;
    size_t n = strlen(reinterpret_cast<const char *>(s));
    // Strings of the categories end with four zero bytes, so no character is cut.
    gl_wchar_t *w = static_cast<gl_wchar_t *>(_gl_alloc_ptr((n + 1) * sizeof(gl_wchar_t)));
    if (w == nullptr)
        return nullptr;
    // The error number is put back after the conversion, so a string that cannot be widened shows
    // as a null result and not as an error of the locale.
    int32_t saved = _gl_get_errno(loc);
    int32_t got = loc->mbstowcs(loc, w, s, static_cast<int32_t>(n + 1));
    _gl_set_errno(loc, saved);
    if (got < 0) {
        _gl_free_ptr(w);
        return nullptr;
    }
    return w;
}

// Returns 1 to go on, 0 when the class table's longest character is under one byte, and -1 on
// failure. The callers hand back anything but 1 unchanged, before touching their category.
extern "C" int _gl_setup_common(GlLocale *loc)
{
    if (loc->class_table == nullptr) {
        _gl_set_errno(loc, GL_ERR_NOMEM);
        return -1;
    }
    if (_gl_lc_refresh_tables(loc) != 0)
        return -1;
    if (_gl_multi_max_length(loc->class_table) < 1) {
        _gl_set_errno(loc, GL_ERR_NOCTYPE);
        return 0;
    }
    return 1;
}

extern "C" void _gl_lconv_free_numeric(GlLocale *loc)
{
    GlLconv &l = loc->lconv;
    glcat_free_string(l.decimal_point);
    glcat_free_string(l.thousands_sep);
    _gl_free_ptr(l.grouping);
    l.grouping = nullptr;
    glcat_free_string(l.num_positive_sign);
    glcat_free_string(l.num_negative_sign);
}

extern "C" void _gl_lconv_free_monetary(GlLocale *loc)
{
    GlLconv &l = loc->lconv;
    glcat_free_string(l.int_curr_symbol);
    glcat_free_string(l.currency_symbol);
    glcat_free_string(l.mon_decimal_point);
    glcat_free_string(l.mon_thousands_sep);
    _gl_free_ptr(l.mon_grouping);
    l.mon_grouping = nullptr;
    glcat_free_string(l.positive_sign);
    glcat_free_string(l.negative_sign);
    memset(l.conv, 127, sizeof l.conv);
}

extern "C" void _gl_lconv_fill_numeric(GlLocale *loc)
{
    // Emptying first matters because the copies below overwrite the pointers. The record holds
    // copies of its own, so it can be released apart from the category strings.
    _gl_lconv_free_numeric(loc);
    GlLconv &l = loc->lconv;
    const GlNumericCat &n = loc->cat.num;
    glcat_lconv_text(loc, l.decimal_point, n.decimal_point);
    glcat_lconv_text(loc, l.thousands_sep, n.thousands_sep);
    l.grouping = glcat_lconv_grouping(n.grouping);
    glcat_lconv_text(loc, l.num_positive_sign, n.positive_sign);
    glcat_lconv_text(loc, l.num_negative_sign, n.negative_sign);
}

extern "C" void _gl_lconv_fill_monetary(GlLocale *loc)
{
    _gl_lconv_free_monetary(loc);
    GlLconv &l = loc->lconv;
    const GlMonetaryCat &m = loc->cat.mon;
    glcat_lconv_text(loc, l.int_curr_symbol, m.int_curr_symbol);
    glcat_lconv_text(loc, l.currency_symbol, m.currency_symbol);
    glcat_lconv_text(loc, l.mon_decimal_point, m.mon_decimal_point);
    glcat_lconv_text(loc, l.mon_thousands_sep, m.mon_thousands_sep);
    l.mon_grouping = glcat_lconv_grouping(m.mon_grouping);
    glcat_lconv_text(loc, l.positive_sign, m.positive_sign);
    glcat_lconv_text(loc, l.negative_sign, m.negative_sign);
    for (int i = 0; i < 8; i++)
        l.conv[i] = glcat_conv_byte(m.conv[i]);
}

extern "C" int _gl_setup_numeric(GlLocale *loc)
{
    int rc = _gl_setup_common(loc);
    if (rc != 1)
        return rc;
    GlNumericCat &n = loc->cat.num;
    glcat_widen(loc, n.decimal_point);
    glcat_widen(loc, n.thousands_sep);
    glcat_widen(loc, n.positive_sign);
    glcat_widen(loc, n.negative_sign);
    _gl_lconv_fill_numeric(loc);
    return 1;
}

extern "C" int _gl_setup_monetary(GlLocale *loc)
{
    int rc = _gl_setup_common(loc);
    if (rc != 1)
        return rc;
    GlMonetaryCat &m = loc->cat.mon;
    for (GlCatString *s : {&m.int_curr_symbol, &m.currency_symbol, &m.mon_decimal_point,
                           &m.mon_thousands_sep, &m.positive_sign, &m.negative_sign})
        glcat_widen(loc, *s);
    _gl_lconv_fill_monetary(loc);
    return 1;
}

extern "C" int _gl_setup_messages(GlLocale *loc)
{
    int rc = _gl_setup_common(loc);
    if (rc != 1)
        return rc;
    GlMessagesCat &m = loc->cat.msg;
    for (GlCatString *s : {&m.yesexpr, &m.noexpr, &m.yesstr, &m.nostr})
        glcat_widen(loc, *s);
    return 1;
}

extern "C" void _gl_free_numeric(GlLocale *loc)
{
    GlNumericCat &n = loc->cat.num;
    for (GlCatString *s : {&n.decimal_point, &n.thousands_sep, &n.positive_sign, &n.negative_sign})
        glcat_free_string(*s);
    _gl_lconv_free_numeric(loc);
    // Also resets the grouping count, which lies in the record itself and has nothing to free.
    _gl_init_numeric(&loc->cat);
}

extern "C" void _gl_free_monetary(GlLocale *loc)
{
    GlMonetaryCat &m = loc->cat.mon;
    for (GlCatString *s : {&m.int_curr_symbol, &m.currency_symbol, &m.mon_decimal_point,
                           &m.mon_thousands_sep, &m.positive_sign, &m.negative_sign})
        glcat_free_string(*s);
    _gl_lconv_free_monetary(loc);
    _gl_init_monetary(&loc->cat);
}

extern "C" void _gl_free_messages(GlLocale *loc)
{
    GlMessagesCat &m = loc->cat.msg;
    for (GlCatString *s : {&m.yesexpr, &m.noexpr, &m.yesstr, &m.nostr})
        glcat_free_string(*s);
    _gl_init_messages(&loc->cat);
}
