/*
 * glinfo.cpp - what a loaded locale knows item by item (langinfo), its lconv record,
 * the version texts, and the code-set limits and terminator.
 */
#define QVD_SRC "dbclient/gls/glinfo"
#include "gls/glctype.h"

#include "gls/glext.h"
#include "gls/glglu.h"
#include "gls/glutil.h"

namespace {
// The wide names end in a newline just like their byte forms in gls_canned_calendars, so both
// forms of the calendar item read the same.
constexpr gl_wchar_t glinfo_wgreg[] = {'g', 'r', 'e', 'g', 'o', 'r', 'i', 'a', 'n', '\n', 0};
constexpr gl_wchar_t glinfo_whebr[] = {'h', 'e', 'b', 'r', 'e', 'w', '\n', 0};
constexpr gl_wchar_t glinfo_wisla[] = {'i', 's', 'l', 'a', 'm', 'i', 'c', '\n', 0};
constexpr gl_wchar_t glinfo_warab[] = {'a', 'r', 'a', 'b', 'i', 'c', '\n', 0};
constexpr gl_wchar_t glinfo_wempty[] = {0};
// Four zero bytes, so it reads as empty even where one code unit is up to four bytes wide.
const unsigned char glinfo_empty[4] = {0, 0, 0, 0};

// The byte and wide forms of one item. Both are borrowed from the locale or from static tables,
// and either may be null.
struct GlItem {
    const unsigned char *s;
    const gl_wchar_t *w;
};

GlItem glinfo_item(GlLocale *loc, int item)
{
    const GlTimeCat &t = loc->time;
    const GlCatRecord &c = loc->cat;
    // Item numbers start at 1 within the ranges: item 1 is day[0], item 8 is abday[0].
    if (item >= 1 && item <= 7)
        return {t.day[item - 1], t.wday[item - 1]};
    if (item >= 8 && item <= 14)
        return {t.abday[item - 8], t.wabday[item - 8]};
    // Months take twenty numbers each for full and abbreviated names, since a locale may have more
    // than twelve. Item 15 gives n = 1 and mon.s[0]; item 36 gives n = 2 and abmon.s[1]. With a
    // count of 12, item 27 gives n = 13 and is reported as a bad slot.
    if (item >= 15 && item <= 54) {
        const GlNameList &l = item <= 34 ? t.mon : t.abmon;
        int n = item <= 34 ? item - 14 : item - 34;
        if (n > l.count) {
            _gl_set_errno(loc, GL_ERR_BADSLOT);
            return {nullptr, nullptr};
        }
        // A name list may lack its wide array altogether, so that is checked before indexing.
        return {l.s[n - 1], l.w != nullptr ? l.w[n - 1] : nullptr};
    }
    switch (item) {
    case 0: return {t.fmt[GL_TFMT_DT], t.wfmt[GL_TFMT_DT]};
    case 55: return {c.num.decimal_point.s, c.num.decimal_point.w};
    case 56: return {c.num.thousands_sep.s, c.num.thousands_sep.w};
    case 57: return {c.msg.yesstr.s, c.msg.yesstr.w};
    case 58: return {c.msg.nostr.s, c.msg.nostr.w};
    case 59: return {c.mon.currency_symbol.s, c.mon.currency_symbol.w};
    case 60: return {reinterpret_cast<const unsigned char *>(loc->cs_name[GL_CAT_INDEX(GL_NUMERIC)]),
                     loc->wcs_name[GL_CAT_INDEX(GL_NUMERIC)]};
    case 61: return {t.fmt[GL_TFMT_D], t.wfmt[GL_TFMT_D]};
    case 62: return {t.fmt[GL_TFMT_T], t.wfmt[GL_TFMT_T]};
    case 63: return {t.fmt[GL_TFMT_T12], t.wfmt[GL_TFMT_T12]};
    case 64: return {t.am, t.wam};
    case 65: return {t.pm, t.wpm};
    case 66: return {t.era_joined, t.wera_joined};
    case 67: return {t.fmt[GL_TFMT_ERA_D], t.wfmt[GL_TFMT_ERA_D]};
    case 68: return {t.fmt[GL_TFMT_ERA_DT], t.wfmt[GL_TFMT_ERA_DT]};
    case 69: return {t.fmt[GL_TFMT_ERA_T], t.wfmt[GL_TFMT_ERA_T]};
    case 70: return {t.alt_joined, t.walt_joined};
    case 71: return {c.msg.yesexpr.s, c.msg.yesexpr.w};
    case 72: return {c.msg.noexpr.s, c.msg.noexpr.w};
    // The calendar is found by id, walking the table to its null name; an unknown id yields null
    // in both forms.
    case 73:
        for (const GlCalendar *r = gls_canned_calendars; r->name != nullptr; r++)
            if (r->id == t.calendar)
                return {reinterpret_cast<const unsigned char *>(r->name), r->wname};
        return {nullptr, nullptr};
    }
    return {nullptr, nullptr};
}
} // namespace

// The closing row with a null name ends the search in glinfo_item, so new calendars go before it.
extern "C" const GlCalendar gls_canned_calendars[] = {
    {"gregorian\n", glinfo_wgreg, 1}, {"hebrew\n", glinfo_whebr, 2}, {"islamic\n", glinfo_wisla, 3},
    {"arabic\n", glinfo_warab, 4},    {nullptr, nullptr, 0},
};

// The item, with the error cell left as it was unless the item is a missing month.
// A string the locale leaves empty is answered as an empty string, not null.
static GlItem glinfo_lookup(GlLocale *loc, int item)
{
    if (loc == nullptr || item < 0 || item > 73)
        return {nullptr, nullptr};
    // The cell is cleared first so that a bad-slot code found afterwards must come from this
    // lookup and not from an older error. On that path the new code stays; otherwise the old value
    // is put back.
    int32_t before = _gl_get_errno(loc);
    _gl_set_errno(loc, 0);
    GlItem it = glinfo_item(loc, item);
    if (_gl_get_errno(loc) == GL_ERR_BADSLOT)
        return {nullptr, nullptr};
    _gl_set_errno(loc, before);
    // Returned before the empty-string substitution, so an unknown calendar stays null and can be
    // told from an empty text.
    if (item == 73)
        return it;
    // Each form is replaced on its own, so a missing wide text does not hide an existing byte
    // text.
    return {it.s != nullptr ? it.s : glinfo_empty, it.w != nullptr ? it.w : glinfo_wempty};
}

extern "C" const unsigned char *gl_nl_langinfo(GlLocale *loc, int item)
{
    // The result points into the locale or into static storage; callers must not free it.
    return glinfo_lookup(loc, item).s;
}

extern "C" const gl_wchar_t *gl_wc_nl_langinfo(GlLocale *loc, int item)
{
    return glinfo_lookup(loc, item).w;
}

// The record is part of the locale itself, so the pointer is good only as long as the locale is.
extern "C" GlLconv *gl_localeconv(GlLocale *loc) { return &loc->lconv; }
extern "C" const char *gl_version(void) { return "vederi-4.50.UC4"; }
extern "C" const char *gl_cm_version(void) { return "3"; }
extern "C" const char *gl_lc_version(void) { return "11"; }
extern "C" const char *gl_cv_version(void) { return "9"; }

extern "C" int32_t gl_mb_loc_max(GlLocale *loc)
{
    // When the Unicode library serves the character-type category its answer is used as it is;
    // otherwise the limit comes from the class table.
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr)
        return fn_glu_mb_loc_max(h);
    return _gl_multi_max_length(loc->class_table);
}

extern "C" int32_t gl_mb_loc_min(GlLocale *loc)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr)
        return fn_glu_mb_loc_min(h);
    int32_t n = loc->class_table != nullptr ? _gl_multi_min_length(loc->class_table) : 1;
    // A table value outside 1 to 4 falls back to 1 and is not clamped to the nearest bound: both 0
    // and 6 give 1.
    return n >= 1 && n <= 4 ? n : 1;
}

extern "C" int32_t gl_mbsterm(GlLocale *loc, unsigned char *buf)
{
    // The terminator is as wide as the shortest character: a minimum of 2 writes two zero bytes
    // and returns 2. The buffer must have room for that many.
    int32_t n = gl_mb_loc_min(loc);
    for (int32_t i = 0; i < n; i++)
        buf[i] = 0;
    return n;
}
