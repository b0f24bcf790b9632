#define QVD_SRC "dbclient/types/exdate"
/*
 * exdate.cpp - the evaluator's date and time functions: DAY, MONTH, YEAR, MDY, DATE,
 * WEEKDAY, EXTEND, UNITS, CURRENT, seconds since the epoch as a DATETIME, the qualifier
 * of a temporal expression and the walk along an argument list.
 *
 * Dates take the plain path (the day-number calendar) when the current date format has
 * no era and the locale's calendar is Gregorian, and the locale path otherwise: the
 * DATE text conversion splits and reads dates the way the current format shows them
 * (era years, the locale's calendar).
 */
#include "types/expr.h"

#include "base/glsenv.h"
#include "base/tcb.h"
#include "types/datetxt.h"
#include "types/decimal.h"
#include "types/dtime.h"
#include "types/rdate.h"

#include <stdio.h>

namespace {

constexpr int YEAR_TO_DAY = 0x804;
constexpr int DATE_PREC = 0xa00;
constexpr int YEAR_TO_F3 = 0x110d;

bool plain_path()
{
    /* The date settings come with the environment's locales; without them the plain
     * calendar applies. */
    if (chkglsinit() != 0)
        return true;
    GlsEnvState *st = CheckGlsEnv()->state;
    return st == nullptr || (st->era_kind == 0 && st->gregorian == 1);
}

void set(rval_t *r, int type, int prec, bool null)
{
    r->type = static_cast<int16_t>(type);
    r->prec = static_cast<int16_t>(prec);
    r->indicator = null ? -1 : 0;
}

int qual_of(const rval_t *q) { return q->value.ival & 0xffff; }

} // namespace

extern "C" {

int exxmdy(int op, rval_t *date, rval_t *r)
{
    int prec = op == EX_YEAR ? 0x400 : 0x200;
    if (date->indicator < 0) {
        set(r, SQLSMINT, prec, true);
        return 0;
    }
    int16_t mdy[3] = {0, 0, 0};
    int w = date->prec & 0xffff;
    if (plain_path()) {
        if (w == 0 || ((w & 0xf0) == 0 && (w >> 8) >= 8)) {
            int32_t d = todate(date);
            int e = rjulmdy(d, mdy);
            if (e != 0)
                return e;
        } else {
            todate1(date, mdy);
        }
    } else {
        int32_t d = todate(date);
        int e = rgetglsdate(d, mdy);
        if (e != 0)
            return e;
    }
    r->value.ival = op == EX_MONTH ? mdy[0] : op == EX_DAY ? mdy[1] : mdy[2];
    set(r, SQLSMINT, prec, false);
    return 0;
}

int exmdy(rval_t *month, rval_t *day, rval_t *year, rval_t *r)
{
    if (month->indicator < 0 || day->indicator < 0 || year->indicator < 0) {
        r->value.ival = DATE_NULL;
        set(r, SQLDATE, DATE_PREC, true);
        return 0;
    }
    int16_t mdy[3] = {static_cast<int16_t>(toint(month)), static_cast<int16_t>(toint(day)),
                      static_cast<int16_t>(toint(year))};
    int32_t out = DATE_NULL;
    int e;
    if (plain_path()) {
        e = rmdyjul(mdy, &out);
    } else {
        const int *order = CheckGlsEnv()->state->field_order;
        int v[3];
        for (int i = 0; i < 3; ++i)
            v[i] = order[i] == 1 ? mdy[1] : order[i] == 2 ? mdy[0] : mdy[2];
        char text[3 * 12 + 3];
        snprintf(text, sizeof text, "%d %d %d", v[0], v[1], v[2]);
        e = rstrdate(text, &out);
    }
    if (e != 0)
        return e;
    r->value.ival = out;
    set(r, SQLDATE, DATE_PREC, out == DATE_NULL);
    return 0;
}

int extodate(rval_t *cell, rval_t *r)
{
    set_toerrno(0);
    if (cell->indicator < 0) {
        r->value.ival = DATE_NULL;
        set(r, SQLDATE, DATE_PREC, true);
        return 0;
    }
    int32_t d = todate(cell);
    int e = get_toerrno();
    r->value.ival = d;
    set(r, SQLDATE, DATE_PREC, d == DATE_NULL);
    return e;
}

int exwkday(rval_t *cell, rval_t *r)
{
    set_toerrno(0);
    if (cell->indicator < 0) {
        set(r, SQLSMINT, 0x100, true);
        return 0;
    }
    int32_t d = todate(cell);
    int e = get_toerrno();
    r->value.ival = rdayofweek(d);
    set(r, SQLSMINT, 0x100, false);
    return e;
}

int exextend(rval_t *cell, rval_t *qual, rval_t *r)
{
    int q = qual_of(qual);
    if (cell->indicator < 0) {
        set(r, SQLDTIME, q, true);
        return 0;
    }
    dtime_t dt;
    todatetime(cell, &dt, q);
    int e = get_toerrno();
    if (e != 0)
        return e;
    dec_t v;
    rdtextend(&dt.value, q, &v, q);
    r->value.dec = v;
    set(r, SQLDTIME, q, false);
    return 0;
}

int exunits(rval_t *cell, rval_t *qual, rval_t *r)
{
    if (cell->indicator < 0) {
        set(r, SQLINTERVAL, 0, true);
        return 0;
    }
    dec_t count;
    if (todecimal(cell, &count) != 0 || get_toerrno() != 0)
        return get_toerrno();
    int q = qual_of(qual);
    if (TU_START(q) > TU_SECOND)
        q = (q & 0xff0f) | (TU_SECOND << 4);
    dec_t v;
    rdectoinv(&count, &v, q);
    r->value.dec = v;
    set(r, SQLINTERVAL, q, false);
    return 0;
}

int excurrent(rval_t *qual, rval_t *r)
{
    rval_t now = {};
    now.type = SQLDTIME;
    now.indicator = 0;
    now.prec = YEAR_TO_F3;
    /* The clock gives digits down to FRACTION(5): cut to the cell's own qualifier, so
     * that no digit lies beyond what the qualifier says. */
    dec_t full;
    rdtcurrent(&full);
    rdtextend(&full, TU_DTENCODE(19, TU_YEAR, TU_F5), &now.value.dec, YEAR_TO_F3);
    if (qual == nullptr) {
        *r = now;
        return 0;
    }
    return exextend(&now, qual, r);
}

int utc_to_datetime(int32_t seconds, int qual, rval_t *r)
{
    set(r, SQLDTIME, qual, false);
    return rdatetime(static_cast<time_t>(seconds), qual, &r->value.dec);
}

int exdtqual(const rval_t *a, const rval_t *b)
{
    int t = a->type & SQLTYPE_MASK;
    return t == SQLDTIME || t == SQLINTERVAL ? a->prec : b->prec;
}

ex_parm *gtparm(int n, ex_parm *first)
{
    ex_parm *p = first;
    for (int i = 0; i < n && p != nullptr; ++i)
        p = p->next;
    return p;
}

} // extern "C"
