#define QVD_SRC "dbclient/types/dtcurr"
/*
 * dtcurr.cpp - the client's "now" and "today": the local clock, a fixed current
 * DATETIME (rdtsetcurr), a fixed today (rsettoday), and DBTODAY, which shifts the clock
 * by a constant offset so that it starts at the given date and time and runs on; also
 * the USE_DTENV switch.
 *
 * State: the fields and flags of the general control block (curr_time, today_word the
 * quarter-hour cache key, today_override the today value, dbtoday_date; flags 0x01 fixed
 * today, 0x02 DBTODAY being read, 0x04 offset valid, 0x08 DBTODAY absent or unusable,
 * 0x20/0x40 USE_DTENV read/on) and, in this module, the DBTODAY offset as an INTERVAL
 * DAY(9) TO SECOND.
 */
#include "types/dtime.h"

#include "base/genv.h"
#include "base/seams.h"
#include "base/tcb.h"
#include "types/dtfields.h"
#include "types/rdate.h"

#include <string.h>
#include <sys/time.h>
#include <time.h>

using namespace dtfields;

namespace {

constexpr uint32_t F_FIXED_TODAY = 0x01, F_READING = 0x02, F_OFFSET = 0x04, F_NO_DBTODAY = 0x08;
constexpr uint32_t F_DTENV_READ = 0x20, F_DTENV_ON = 0x40;
constexpr int16_t Y2F5 = 0x130f, Y2S = 0x0e0a, Y2D = 0x0804, Y2F3 = 0x110d, D9S = 0x0f4a;

intrvl_t dbtoday_offset = {D9S, {0, -1, 0, {}}};

/* Local time fields of t (and microseconds) as a YEAR TO FRACTION(5) value. */
bool clock_value(time_t t, long usec, int qual, dec_t *out)
{
    struct tm tm;
    if (tqz_localtime(&t, &tm) == nullptr) {
        set_null(out);
        return false;
    }
    Fields f;
    f.f[0] = tm.tm_year + 1900;
    f.f[1] = tm.tm_mon + 1;
    f.f[2] = tm.tm_mday;
    f.f[3] = tm.tm_hour;
    f.f[4] = tm.tm_min;
    f.f[5] = tm.tm_sec;
    f.frac = usec / 10; /* five digits: the sixth is dropped */
    join(f, qual, 1, out);
    return true;
}

} // namespace

extern "C" {

struct tm *tqz_localtime(const time_t *t, struct tm *out) { return localtime_r(t, out); }

int32_t rutccurrent(void) { return static_cast<int32_t>(time(nullptr)); }

void rdtsetcurr(dec_t *fixed)
{
    Gentcb *g = CheckGenInit();
    if (g != nullptr)
        g->curr_time = fixed;
}

void rdtcurrent(dec_t *out)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return;
    if (!(g->flags & (F_READING | F_OFFSET | F_NO_DBTODAY)))
        getdbtoday();
    if (g->curr_time != nullptr) {
        *out = *static_cast<const dec_t *>(g->curr_time);
        return;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (!clock_value(tv.tv_sec, tv.tv_usec, Y2F5, out))
        return;
    if (g->flags & F_OFFSET) {
        dec_t shifted;
        if (rdtaddinv(out, Y2F5, &dbtoday_offset.value, D9S, &shifted) == 0)
            *out = shifted;
    }
}

dtime_t *dtcurrent(dtime_t *d)
{
    if (_chk_qual(0, d->qualifier) != 0) {
        d->qualifier = Y2F3;
        set_toerrno(0);
    }
    dec_t now;
    set_null(&now);
    rdtcurrent(&now);
    rdtextend(&now, Y2F5, &d->value, d->qualifier);
    return d;
}

int rdatetime(time_t t, int qual, dec_t *out)
{
    clock_value(t, 0, qual, out);
    return 0;
}

void getdbtoday(void)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return;
    g->flags &= ~(F_READING | F_OFFSET | F_NO_DBTODAY);
    const char *v = idx_ggetenv("DBTODAY", 113);
    if (v == nullptr) {
        g->flags |= F_NO_DBTODAY;
        return;
    }
    g->flags |= F_READING;
    dtime_t want, now;
    want.qualifier = Y2S;
    now.qualifier = Y2S;
    if (dtcvasc(v, &want) != 0 || want.value.sign == -1) {
        g->flags = (g->flags & ~F_READING) | F_NO_DBTODAY;
        return;
    }
    /* The unshifted clock: the offset is not valid yet and reading is marked. */
    dtcurrent(&now);
    dbtoday_offset.qualifier = D9S;
    int r = dtsub(&want, &now, &dbtoday_offset);
    g->flags &= ~F_READING;
    g->flags |= r == 0 ? F_OFFSET : F_NO_DBTODAY;
}

void initdbtoday(void)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return;
    /* The shifted clock's date, as its text would read back. */
    dtime_t d;
    d.qualifier = Y2D;
    dtcurrent(&d);
    int32_t date = DATE_NULL;
    if (rdttodate(&d.value, Y2D, &date) == 0) {
        g->dbtoday_date = date;
        g->today_override = date;
    }
}

void rtoday(int32_t *date)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return;
    if (g->flags & F_FIXED_TODAY) {
        *date = g->today_override;
        return;
    }
    if (!(g->flags & (F_READING | F_OFFSET | F_NO_DBTODAY)))
        getdbtoday();
    if (g->flags & F_OFFSET) {
        initdbtoday();
        *date = g->dbtoday_date;
        return;
    }
    time_t t = time(nullptr);
    int key = static_cast<int>(t / 900);
    if (key != g->today_word || g->today_word == 0) {
        struct tm tm;
        if (tqz_localtime(&t, &tm) == nullptr) {
            *date = DATE_NULL;
            return;
        }
        const int16_t mdy[3] = {static_cast<int16_t>(tm.tm_mon + 1), static_cast<int16_t>(tm.tm_mday),
                                static_cast<int16_t>(tm.tm_year + 1900)};
        int32_t today = DATE_NULL;
        rmdyjul(mdy, &today);
        g->today_override = today;
        g->today_word = key;
    }
    *date = g->today_override;
}

void rsettoday(const int32_t *date)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return;
    if (date == nullptr) {
        g->flags &= ~F_FIXED_TODAY;
        g->today_word = 0;
        return;
    }
    g->today_override = *date;
    g->flags |= F_FIXED_TODAY;
}

int get_usedtenv(void)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return 0;
    if (!(g->flags & F_DTENV_READ)) {
        const char *v = idx_ggetenv("USE_DTENV", 346);
        g->flags |= F_DTENV_READ;
        if (v != nullptr && strcmp(v, "1") == 0)
            g->flags |= F_DTENV_ON;
    }
    return (g->flags & F_DTENV_ON) ? 0x40 : 0;
}

} // extern "C"
