#define QVD_SRC "dbclient/types/loctime"
/*
 * loctime.cpp - the value types' time record through the locale library's formatter
 * and parser under the client locale. No state.
 */
#include "types/loctime.h"

#include "types/rdate.h"

#include "base/gloc.h"
#include "gls/glcal.h"
#include "gls/glext.h"
#include "gls/gltimefmt.h"

namespace {

constexpr int GLE_INVALID = 9, GLE_NOROOM = 14, GLE_BADYDAY = 29;

GlTm to_gl(const dt_tmrec_t &r)
{
    GlTm t{};
    t.tm_usec = r.fraction;
    t.tm_sec = r.second;
    t.tm_min = r.minute;
    t.tm_hour = r.hour;
    t.tm_mday = r.mday;
    t.tm_mon = r.month;
    t.tm_year = r.year;
    t.tm_wday = r.wday;
    t.tm_yday = r.yday;
    return t;
}

void from_gl(const GlTm &t, dt_tmrec_t &r)
{
    r.fraction = t.tm_usec;
    r.second = t.tm_sec;
    r.minute = t.tm_min;
    r.hour = t.tm_hour;
    r.mday = t.tm_mday;
    r.month = t.tm_mon;
    r.year = t.tm_year;
    r.wday = t.tm_wday;
    r.yday = t.tm_yday;
}

/* The library's error of the last call, 9 when it left none. */
int gl_error(GlLocale *loc)
{
    int e = _gl_get_errno(loc);
    return e != 0 ? e : GLE_INVALID;
}

bool gregorian_locale(GlLocale *loc) { return loc->time.calendar == GL_CAL_GREGORIAN; }

/* A day of the year read without a month and day: the library leaves the defaults,
 * so the day of the year and the date disagree; the date follows the day of the year
 * (a value reads back as written). false when the day lies outside the year. */
bool date_from_yday(GlTm &t)
{
    int year = t.tm_year + 1900;
    if (t.tm_yday < 0 || year < 1 || year > 9999)
        return true;
    if (t.tm_mon >= 0 && t.tm_mon < 12 && t.tm_mday >= 1 &&
        _gl_gregorian_yearday(t.tm_mday, t.tm_mon, year) == t.tm_yday)
        return true;
    const int16_t jan1[3] = {1, 1, static_cast<int16_t>(year)};
    int32_t first = 0;
    int16_t mdy[3];
    if (rmdyjul(jan1, &first) != 0 || rjulmdy(first + t.tm_yday, mdy) != 0 || mdy[2] != year)
        return false;
    t.tm_mon = mdy[0] - 1;
    t.tm_mday = mdy[1];
    t.tm_wday = _gl_gregorian_weekday(t.tm_mday, t.tm_mon, year);
    return true;
}

} // namespace

extern "C" {

int loctime_format(char *out, int size, const char *format, const dt_tmrec_t *rec, int *err)
{
    *err = 0;
    GlLocale *loc = gloc_client();
    if (loc == nullptr || out == nullptr || size < 1 || format == nullptr || rec == nullptr) {
        *err = GLE_INVALID;
        return -1;
    }
    GlTm t = to_gl(*rec);
    _gl_set_errno(loc, 0);
    int32_t n = gl_mbsftime(loc, reinterpret_cast<unsigned char *>(out), size,
                            reinterpret_cast<const unsigned char *>(format), &t);
    if (n > 0 && n < size)
        return n;
    if (n == 0 && _gl_get_errno(loc) == 0) {
        out[0] = '\0';
        return 0;
    }
    *err = n > 0 ? GLE_NOROOM : gl_error(loc);
    out[0] = '\0';
    return -1;
}

const char *loctime_parse(const char *text, const char *format, dt_tmrec_t *rec, int century, int *err)
{
    *err = 0;
    GlLocale *loc = gloc_client();
    if (loc == nullptr || text == nullptr || format == nullptr || rec == nullptr) {
        *err = GLE_INVALID;
        return nullptr;
    }
    GlTm t = to_gl(*rec);
    /* Our record keeps no day of the year of its own: a changed one was read. */
    t.tm_yday = -1;
    _gl_set_errno(loc, 0);
    const unsigned char *end = gl_mbsptime(loc, reinterpret_cast<const unsigned char *>(text),
                                           reinterpret_cast<const unsigned char *>(format), &t, century);
    if (end == nullptr) {
        *err = gl_error(loc);
        return nullptr;
    }
    if (t.tm_yday >= 0 && gregorian_locale(loc) && !date_from_yday(t)) {
        *err = GLE_BADYDAY;
        return nullptr;
    }
    if (t.tm_yday < 0)
        t.tm_yday = rec->yday;
    from_gl(t, *rec);
    return reinterpret_cast<const char *>(end);
}

int loctime_expand(const char *format)
{
    GlLocale *loc = gloc_client();
    if (loc == nullptr || format == nullptr)
        return -1;
    int32_t n = gl_mbsfmtexpand(loc, 1, reinterpret_cast<const unsigned char *>(format));
    return n >= 0 ? n : -1;
}

} // extern "C"
