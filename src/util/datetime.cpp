/*
 * datetime.cpp - the date and time parser and its test driver.
 *
 * The own grammar is a set of templates, each a run of step codes ended by code 0.
 * A step reads from a cursor into a broken-down time; format_parse runs one
 * template on copies, so a step or template that fails leaves its caller's time and
 * cursor as they were. The composite steps (date, datey, time, reltime) run a list
 * of sub-templates through formats_parse and take the first that matches.
 *
 * The zone correction and the relative offset are not part of the copies: they are
 * the process-wide parser state below. formats_parse puts them back to the values
 * they had when the list was entered before each sub-template, so a sub-template
 * that failed half-way leaves nothing behind, and a zone read by an earlier step of
 * the same template (a time before its date) is kept.
 */
#define QVD_SRC "src/util/datetime"
#include "util/datetime.h"

#include "util/qvd.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <cstdarg>

extern "C" {
int Datetime_debug = 0;
}

namespace {

// Texts of this length or longer are refused before any form is tried.
constexpr size_t DTP_MAXTEXT = 100;

// Test lines are read into a buffer of this size (999 characters and the NUL).
constexpr int DTP_LINEBUF = 1000;

// The engine's time values are 32 bits wide.
constexpr int64_t DTP_TIME_MIN = INT32_MIN;
constexpr int64_t DTP_TIME_MAX = INT32_MAX;

// Step codes of the grammar: X(code, name). The name is the step function's stem
// (name_parse) and the name the trace prints.
#define DTP_STEPS(X)                                                                      \
    X(0, none)                                                                            \
    X(1, date)                                                                            \
    X(2, datey)                                                                           \
    X(3, year)                                                                            \
    X(4, month)                                                                           \
    X(5, mname)                                                                           \
    X(6, day)                                                                             \
    X(7, time)                                                                            \
    X(8, reltime)                                                                         \
    X(9, hour)                                                                            \
    X(10, minute)                                                                         \
    X(11, second)                                                                         \
    X(12, timezone)                                                                       \
    X(13, ampm)                                                                           \
    X(14, sep)                                                                            \
    X(15, prevsep)                                                                        \
    X(16, colon)                                                                          \
    X(17, plusminus)                                                                      \
    X(18, days)                                                                           \
    X(19, hours)                                                                          \
    X(20, minutes)                                                                        \
    X(21, seconds)                                                                        \
    X(22, dayow)                                                                          \
    X(23, punct)                                                                          \
    X(24, end)

enum class dtp_code : uint8_t {
#define X(code, name) name = code,
    DTP_STEPS(X)
#undef X
};

// A step reads at *cursor into *fields; on success it has moved the cursor past what
// it read and the blanks behind it, and answers 1.
using dtp_step_fn = int (*)(struct tm *fields, const char **cursor);

#define X(code, name) int name##_parse(struct tm *fields, const char **cursor);
DTP_STEPS(X)
#undef X

struct dtp_dispatch_row {
    dtp_code parser;  // the row's own code: row i holds code i
    const char *name; // step name in the trace
    dtp_step_fn fn;
};

constexpr dtp_dispatch_row dispatch[] = {
#define X(code, name) {dtp_code::name, #name, name##_parse},
    DTP_STEPS(X)
#undef X
};
constexpr int DTP_NSTEPS = sizeof dispatch / sizeof dispatch[0];

// A template: step codes ended by none (0). The longest has eight steps.
constexpr int DTP_FORMLEN = 10;
using dtp_form = dtp_code[DTP_FORMLEN];

// The templates are written with the bare step names.
namespace forms {
using enum dtp_code;

// The main templates, tried in this order.
constexpr dtp_form main_formats[] = {
    {dayow, punct, date, time, punct, year, timezone, end},
    {dayow, punct, datey, time, end},
    {dayow, punct, datey, end},
    {dayow, punct, date, time, end},
    {dayow, punct, date, end},
    {datey, time, end},
    {datey, end},
    {date, time, punct, year, timezone, end},
    {date, time, end},
    {date, end},
    {time, punct, dayow, punct, datey, timezone, end},
    {time, punct, dayow, punct, date, timezone, end},
    {time, datey, timezone, end},
    {time, date, timezone, end},
    {time, end},
    {reltime, end},
};

constexpr dtp_form time_formats[] = {
    {hour, colon, minute, colon, second, ampm, punct, timezone},
    {hour, colon, minute, ampm, punct, timezone},
    {hour, ampm, punct, timezone},
};

constexpr dtp_form datey_formats[] = {
    {month, sep, day, prevsep, year},
    {year, sep, month, prevsep, day},
    {day, sep, mname, prevsep, year},
    {day, punct, mname, punct, year},
    {mname, day, punct, year},
};

constexpr dtp_form date_formats[] = {
    {month, sep, day},
    {day, sep, mname},
    {mname, sep, day},
    {day, punct, mname},
    {mname, punct, day},
};

constexpr dtp_form reltime_formats[] = {
    {plusminus, days, colon, hours, colon, minutes, colon, seconds},
    {plusminus, hours, colon, minutes, colon, seconds},
    {plusminus, minutes, colon, seconds},
    {plusminus, seconds},
};

} // namespace forms
using forms::date_formats;
using forms::datey_formats;
using forms::main_formats;
using forms::reltime_formats;
using forms::time_formats;

// Month names; an entry's month (0-11) is its index modulo 12.
constexpr const char *month_names[] = {
    "january", "february", "march", "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december",
    "jan",     "feb",      "mar",   "apr",     "may",      "jun",
    "jul",     "aug",      "sep",   "oct",     "nov",      "dec",
};

// Weekday names; nothing is stored from them.
constexpr const char *day_names[] = {
    "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday",
    "sun",    "mon",    "tue",     "wed",       "thu",      "fri",    "sat",
};

// Zone names with their correction in seconds west of UTC: X(name, seconds).
#define DTP_ZONES(X)                                                                      \
    X("gmt", 0)                                                                           \
    X("utc", 0)                                                                           \
    X("ast", 14400)                                                                       \
    X("adt", 10800)                                                                       \
    X("est", 18000)                                                                       \
    X("edt", 14400)                                                                       \
    X("cst", 21600)                                                                       \
    X("cdt", 18000)                                                                       \
    X("mst", 25200)                                                                       \
    X("mdt", 21600)                                                                       \
    X("pst", 28800)                                                                       \
    X("pdt", 25200)                                                                       \
    X("yst", 32400)                                                                       \
    X("ydt", 28800)                                                                       \
    X("hst", 36000)                                                                       \
    X("hdt", 32400)

struct dtp_zone {
    const char *name;
    int32_t west; // seconds west of UTC
};

constexpr dtp_zone zone_names[] = {
#define X(name, west) {name, west},
    DTP_ZONES(X)
#undef X
};

// The locale's forms, tried in this order.
constexpr const char *locale_formats[] = {
    "%c", "%Ec", "%c %Z", "%x %X", "%X %x", "%x %X %Z", "%X %x %Z", "%x",
};

// Days before each month in a common year.
constexpr int month_days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int month_length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Parser state shared by the steps of one call.
struct dtp_state {
    int32_t tzcorr = -1; // seconds west of UTC of a zone named in the text; -1 none
    char sep = 0;        // the separator the last sep step accepted
    int sign = 0;        // +1 or -1 from plusminus
    int64_t rel_days = 0, rel_hours = 0, rel_minutes = 0, rel_seconds = 0; // × sign
    bool rel_set = false; // any relative value was read
};
dtp_state state;

// The zone and relative part of the state, which formats_parse saves and restores.
struct dtp_snapshot {
    int32_t tzcorr;
    int sign;
    int64_t rel_days, rel_hours, rel_minutes, rel_seconds;
    bool rel_set;
};

dtp_snapshot dtp_save()
{
    return {state.tzcorr, state.sign, state.rel_days, state.rel_hours, state.rel_minutes,
            state.rel_seconds, state.rel_set};
}

void dtp_restore(const dtp_snapshot &s)
{
    state.tzcorr = s.tzcorr;
    state.sign = s.sign;
    state.rel_days = s.rel_days;
    state.rel_hours = s.rel_hours;
    state.rel_minutes = s.rel_minutes;
    state.rel_seconds = s.rel_seconds;
    state.rel_set = s.rel_set;
}

void dtp_reset_template()
{
    state.tzcorr = -1;
    state.sign = 0;
    state.rel_days = state.rel_hours = state.rel_minutes = state.rel_seconds = 0;
    state.rel_set = false;
}

__attribute__((format(printf, 1, 2))) void dtp_trace(const char *fmt, ...)
{
    if (!Datetime_debug)
        return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

// "<prefix>, YYYY/MM/DD hh:mm:ss dst=N" with the tm year and month made human.
void dtp_trace_tm(const char *prefix, const struct tm *t)
{
    dtp_trace("%s, %.4d/%.2d/%.2d %.2d:%.2d:%.2d dst=%d\n", prefix, t->tm_year + 1900,
              t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, t->tm_isdst);
}

bool dtp_is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool dtp_is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool dtp_is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const char *dtp_skip_blanks(const char *p)
{
    while (dtp_is_blank(*p))
        p++;
    return p;
}

// The longest run of digits at *cursor; values beyond the 32-bit range stay at its
// top, which every range check then refuses.
bool dtp_number(const char **cursor, int32_t *value)
{
    const char *p = *cursor;
    if (!dtp_is_digit(*p))
        return false;
    int64_t v = 0;
    for (; dtp_is_digit(*p); p++) {
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX)
            v = INT32_MAX;
    }
    *value = static_cast<int32_t>(v);
    *cursor = p;
    return true;
}

// Reads a number within [lo, hi] and skips the blanks behind it.
bool dtp_ranged(const char **cursor, int32_t lo, int32_t hi, int32_t *value)
{
    const char *p = *cursor;
    int32_t v;
    if (!dtp_number(&p, &v) || v < lo || v > hi)
        return false;
    *value = v;
    *cursor = dtp_skip_blanks(p);
    return true;
}

// The first entry of names that is a prefix of the text at *cursor: its index, and
// the cursor moved past it; -1 when none.
template <size_t N> int dtp_lookup(const char *const (&names)[N], const char **cursor)
{
    for (size_t i = 0; i < N; i++) {
        size_t len = strlen(names[i]);
        if (strncmp(*cursor, names[i], len) == 0) {
            *cursor += len;
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool dtp_is_leap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t dtp_floordiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// -------------------------------------------------------------------------------------
// Running templates.

int dispatcher(dtp_code parser, struct tm *fields, const char **cursor)
{
    const int row = static_cast<int>(parser);
    QVD_ASSERT(row < DTP_NSTEPS);
    QVD_ASSERT(dispatch[row].parser == parser);
    int ok = dispatch[row].fn(fields, cursor);
    dtp_trace(ok ? "    matched: %s\n" : "    missed: %s\n", dispatch[row].name);
    return ok;
}

int format_parse(const dtp_form &form, struct tm *fields, const char **cursor)
{
    struct tm t = *fields;
    const char *c = *cursor;
    for (int i = 0; i < DTP_FORMLEN && form[i] != dtp_code::none; i++) {
        struct tm step_t = t;
        const char *step_c = c;
        if (!dispatcher(form[i], &step_t, &step_c))
            return 0;
        t = step_t;
        c = step_c;
    }
    *fields = t;
    *cursor = c;
    return 1;
}

template <size_t N>
int formats_parse(const char *name, const dtp_form (&forms)[N], struct tm *fields,
                  const char **cursor)
{
    const dtp_snapshot entry = dtp_save();
    for (size_t i = 0; i < N; i++) {
        dtp_restore(entry);
        dtp_trace("  %s format: %d\n", name, static_cast<int>(i));
        if (format_parse(forms[i], fields, cursor)) {
            dtp_trace("  matched: %s\n", name);
            return 1;
        }
        dtp_trace("  missed: %s\n", name);
    }
    dtp_restore(entry);
    return 0;
}

} // namespace

// -------------------------------------------------------------------------------------
// The steps.

namespace {

int none_parse(struct tm *, const char **)
{
    return 0;
}

int date_parse(struct tm *fields, const char **cursor)
{
    return formats_parse("date", date_formats, fields, cursor);
}

int datey_parse(struct tm *fields, const char **cursor)
{
    return formats_parse("datey", datey_formats, fields, cursor);
}

int time_parse(struct tm *fields, const char **cursor)
{
    return formats_parse("time", time_formats, fields, cursor);
}

int reltime_parse(struct tm *fields, const char **cursor)
{
    return formats_parse("reltime", reltime_formats, fields, cursor);
}

// 0-99 are two-digit years around the pivot 69; 1900 and later are full years.
int year_parse(struct tm *fields, const char **cursor)
{
    const char *p = *cursor;
    int32_t v;
    if (!dtp_number(&p, &v))
        return 0;
    if (v >= 1900)
        fields->tm_year = v - 1900;
    else if (v < 69)
        fields->tm_year = 100 + v;
    else if (v <= 99)
        fields->tm_year = v;
    else
        return 0;
    *cursor = dtp_skip_blanks(p);
    return 1;
}

int month_parse(struct tm *fields, const char **cursor)
{
    int32_t v;
    if (!dtp_ranged(cursor, 1, 12, &v))
        return 0;
    fields->tm_mon = v - 1;
    return 1;
}

int mname_parse(struct tm *fields, const char **cursor)
{
    const char *p = *cursor;
    int i = dtp_lookup(month_names, &p);
    if (i < 0)
        return 0;
    fields->tm_mon = i % 12;
    *cursor = dtp_skip_blanks(p);
    return 1;
}

int dayow_parse(struct tm *, const char **cursor)
{
    const char *p = *cursor;
    if (dtp_lookup(day_names, &p) < 0)
        return 0;
    *cursor = dtp_skip_blanks(p);
    return 1;
}

int day_parse(struct tm *fields, const char **cursor)
{
    int32_t v;
    if (!dtp_ranged(cursor, 1, 31, &v))
        return 0;
    fields->tm_mday = v;
    return 1;
}

int hour_parse(struct tm *fields, const char **cursor)
{
    int32_t v;
    if (!dtp_ranged(cursor, 0, 23, &v))
        return 0;
    fields->tm_hour = v;
    return 1;
}

int minute_parse(struct tm *fields, const char **cursor)
{
    int32_t v;
    if (!dtp_ranged(cursor, 0, 59, &v))
        return 0;
    fields->tm_min = v;
    return 1;
}

int second_parse(struct tm *fields, const char **cursor)
{
    int32_t v;
    if (!dtp_ranged(cursor, 0, 59, &v))
        return 0;
    fields->tm_sec = v;
    return 1;
}

// Optional: the first zone named in a text wins.
int timezone_parse(struct tm *, const char **cursor)
{
    const char *p = *cursor;
    if (state.tzcorr == -1) {
        for (const dtp_zone &z : zone_names) {
            size_t len = strlen(z.name);
            if (strncmp(p, z.name, len) == 0) {
                state.tzcorr = z.west;
                p += len;
                break;
            }
        }
    }
    *cursor = dtp_skip_blanks(p);
    return 1;
}

// "a"/"p", alone or with "m", marks the hour; anything else is no marker and the
// step reads nothing.
int ampm_parse(struct tm *fields, const char **cursor)
{
    const char *p = *cursor;
    char c = p[0];
    if ((c == 'a' || c == 'p') && (p[1] == 'm' || !dtp_is_letter(p[1]))) {
        if (fields->tm_hour > 12)
            return 0;
        if (c == 'a') {
            if (fields->tm_hour == 12)
                fields->tm_hour = 0;
        } else if (fields->tm_hour != 12) {
            fields->tm_hour += 12;
        }
        p += p[1] == 'm' ? 2 : 1;
    }
    *cursor = dtp_skip_blanks(p);
    return 1;
}

int sep_parse(struct tm *, const char **cursor)
{
    char c = **cursor;
    if (c != '/' && c != '-')
        return 0;
    state.sep = c;
    *cursor = dtp_skip_blanks(*cursor + 1);
    return 1;
}

int prevsep_parse(struct tm *, const char **cursor)
{
    if (state.sep == 0 || **cursor != state.sep)
        return 0;
    *cursor = dtp_skip_blanks(*cursor + 1);
    return 1;
}

int colon_parse(struct tm *, const char **cursor)
{
    if (**cursor != ':')
        return 0;
    *cursor = dtp_skip_blanks(*cursor + 1);
    return 1;
}

int plusminus_parse(struct tm *, const char **cursor)
{
    char c = **cursor;
    if (c != '+' && c != '-')
        return 0;
    state.sign = c == '+' ? 1 : -1;
    *cursor = dtp_skip_blanks(*cursor + 1);
    return 1;
}

// The relative parts: a plain number, times the sign.
int dtp_relative(const char **cursor, int64_t *target)
{
    const char *p = *cursor;
    int32_t v;
    if (!dtp_number(&p, &v))
        return 0;
    *target = static_cast<int64_t>(v) * state.sign;
    state.rel_set = true;
    *cursor = dtp_skip_blanks(p);
    return 1;
}

int days_parse(struct tm *, const char **cursor)
{
    return dtp_relative(cursor, &state.rel_days);
}

int hours_parse(struct tm *, const char **cursor)
{
    return dtp_relative(cursor, &state.rel_hours);
}

int minutes_parse(struct tm *, const char **cursor)
{
    return dtp_relative(cursor, &state.rel_minutes);
}

int seconds_parse(struct tm *, const char **cursor)
{
    return dtp_relative(cursor, &state.rel_seconds);
}

int punct_parse(struct tm *, const char **cursor)
{
    const char *p = *cursor;
    if (*p == ',' || *p == '.')
        p++;
    *cursor = dtp_skip_blanks(p);
    return 1;
}

int end_parse(struct tm *, const char **cursor)
{
    return **cursor == '\0';
}

// -------------------------------------------------------------------------------------
// Conversions.

// mktime of local fields, accepted only when it keeps the date and time the fields
// name (a day 30 of February or an hour that a change to summer time skips is
// refused) and the result fits the 32-bit range. The normalised fields, with the
// daylight flag mktime found, stay with the caller.
bool converttime(struct tm *fields, int64_t *when)
{
    const struct tm want = *fields;
    fields->tm_isdst = -1;
    dtp_trace_tm("Before mktime", fields);
    errno = 0;
    time_t t = mktime(fields);
    bool failed = t == static_cast<time_t>(-1) && errno != 0;
    dtp_trace_tm("After mktime", fields);
    if (failed || t < DTP_TIME_MIN || t > DTP_TIME_MAX || fields->tm_year != want.tm_year ||
        fields->tm_mon != want.tm_mon || fields->tm_mday != want.tm_mday ||
        fields->tm_hour != want.tm_hour || fields->tm_min != want.tm_min ||
        fields->tm_sec != want.tm_sec) {
        errno = ERANGE;
        return false;
    }
    *when = t;
    return true;
}

// The ISO fields name a real date and time (checked on the calendar, not through the
// local zone: the text's time is not local).
bool dtp_iso_valid(const struct tm *f)
{
    if (f->tm_mon < 0 || f->tm_mon > 11 || f->tm_mday < 1 || f->tm_hour > 23 ||
        f->tm_min > 59 || f->tm_sec > 59)
        return false;
    int days = month_length[f->tm_mon];
    if (f->tm_mon == 1 && dtp_is_leap(static_cast<int64_t>(f->tm_year) + 1900))
        days++;
    return f->tm_mday <= days;
}

int64_t month2seconds(int m, int leap)
{
    int64_t s = static_cast<int64_t>(month_days_before[m % 12]) * 86400;
    if (leap && m > 1)
        s += 86400;
    dtp_trace("month2seconds(%d,%d) = %ld\n", m, leap, static_cast<long>(s));
    return s;
}

// Leap days counted with floor division, so that years before 1970 come out right.
int64_t year2seconds(int y)
{
    int64_t s = static_cast<int64_t>(y) * 31536000;
    dtp_trace("year2seconds(%d) = %ld before leap adjustment\n", y, static_cast<long>(s));
    int64_t leap_days = dtp_floordiv(static_cast<int64_t>(y) + 1, 4) -
                        dtp_floordiv(static_cast<int64_t>(y) + 69, 100) +
                        dtp_floordiv(static_cast<int64_t>(y) + 369, 400);
    s += leap_days * 86400;
    dtp_trace("year2seconds(%d) = %ld\n", y, static_cast<long>(s));
    return s;
}

// The fields read as UTC.
int64_t mkgmtime(const struct tm *f)
{
    int64_t s = year2seconds(f->tm_year - 70) +
                month2seconds(f->tm_mon, dtp_is_leap(static_cast<int64_t>(f->tm_year) + 1900)) +
                static_cast<int64_t>(f->tm_mday - 1) * 86400 +
                static_cast<int64_t>(f->tm_hour) * 3600 + f->tm_min * 60 + f->tm_sec;
    dtp_trace("mkgmtime for %.4d-%.2d-%.2dT%.2d:%.2d:%.2d returns %ld\n", f->tm_year + 1900,
              f->tm_mon + 1, f->tm_mday, f->tm_hour, f->tm_min, f->tm_sec,
              static_cast<long>(s));
    return s;
}

int32_t dtp_result(int64_t t)
{
    if (t < DTP_TIME_MIN || t > DTP_TIME_MAX) {
        errno = ERANGE;
        return -1;
    }
    return static_cast<int32_t>(t);
}

// "i" and decimal digits, or "x" and hexadecimal digits: true with *value set.
bool dtp_raw_count(const char *text, int64_t *value)
{
    if ((text[0] != 'i' && text[0] != 'x') || text[1] == '\0')
        return false;
    int base = text[0] == 'i' ? 10 : 16;
    int64_t v = 0;
    for (const char *p = text + 1; *p; p++) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > DTP_TIME_MAX)
            v = DTP_TIME_MAX + 1; // out of range, whatever follows
    }
    *value = v;
    return true;
}

// Today's date at 00:00:00 local time, every other field 0.
bool dtp_defaults(struct tm *defaults)
{
    memset(defaults, 0, sizeof *defaults);
    dtp_trace_tm("Before setting to current", defaults);
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr)
        return false;
    defaults->tm_year = local.tm_year;
    defaults->tm_mon = local.tm_mon;
    defaults->tm_mday = local.tm_mday;
    dtp_trace_tm("After setting to current", defaults);
    return true;
}

// The own grammar; answers the time or -1 with errno.
int32_t dtp_grammar(const char *text, const struct tm &defaults)
{
    char lower[DTP_MAXTEXT];
    size_t n = 0;
    for (; text[n] != '\0' && n < DTP_MAXTEXT - 1; n++) {
        char c = text[n];
        lower[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    lower[n] = '\0';
    const char *start = dtp_skip_blanks(lower);

    struct tm fields;
    bool matched = false;
    for (size_t i = 0; i < sizeof main_formats / sizeof main_formats[0] && !matched; i++) {
        dtp_trace("format: %d\n", static_cast<int>(i));
        dtp_reset_template();
        fields = defaults;
        const char *cursor = start;
        matched = format_parse(main_formats[i], &fields, &cursor);
    }
    if (!matched) {
        errno = EINVAL;
        return -1;
    }

    int64_t t;
    if (!converttime(&fields, &t)) {
        errno = EINVAL;
        return -1;
    }
    if (state.tzcorr != -1) {
        // The converted time's own offset covers summer time.
        long local_west = -fields.tm_gmtoff;
        long std_west = ::timezone;
        long alt_west = fields.tm_isdst > 0 ? local_west : std_west - 3600;
        dtp_trace("Local tz info: timezone=%ld, altzone=%ld, daylight=%d\n", std_west, alt_west,
                  ::daylight);
        dtp_trace("Local timezone = %ld\n", local_west);
        dtp_trace("Entered timezone = %d\n", state.tzcorr);
        t += state.tzcorr - local_west;
    }
    if (state.rel_set)
        t += state.rel_days * 86400 + state.rel_hours * 3600 + state.rel_minutes * 60 +
             state.rel_seconds;
    if (t < DTP_TIME_MIN || t > DTP_TIME_MAX) {
        errno = ERANGE;
        return -1;
    }
    errno = 0;
    return static_cast<int32_t>(t);
}

} // namespace

extern "C" int getInt(const char *text, int n)
{
    QVD_NIL(text);
    int v = 0;
    for (int i = 0; i < n; i++)
        v = v * 10 + (text[i] - '0');
    return v;
}

namespace {

// At least two digits at p: the first two are the value, the rest of the run is
// passed over.
bool dtp_iso_field(const char **p, int *value)
{
    const char *s = *p;
    if (!dtp_is_digit(s[0]) || !dtp_is_digit(s[1]))
        return false;
    *value = getInt(s, 2);
    s += 2;
    while (dtp_is_digit(*s))
        s++;
    *p = s;
    return true;
}

} // namespace

extern "C" int ParseIsoDatetime(const char *text, struct tm *fields, int32_t *tzcorr)
{
    QVD_NIL(text);
    QVD_NIL(fields);
    QVD_NIL(tzcorr);
    const char *p = dtp_skip_blanks(text);
    const char *year_start = p;
    for (int i = 0; i < 4; i++)
        if (!dtp_is_digit(p[i]))
            return 0;
    int year = getInt(p, 4);
    p += 4;
    while (dtp_is_digit(*p))
        p++;
    int mon, mday, hour, min, sec;
    if (*p++ != '-' || !dtp_iso_field(&p, &mon) || *p++ != '-' || !dtp_iso_field(&p, &mday))
        return 0;
    // The "T" stands ten characters after the year's start (behind optional blanks).
    if (p > year_start + 10)
        return 0;
    p = dtp_skip_blanks(year_start + 10);
    if (*p++ != 'T')
        return 0;
    p = dtp_skip_blanks(p);
    if (!dtp_iso_field(&p, &hour) || *p++ != ':' || !dtp_iso_field(&p, &min) || *p++ != ':' ||
        !dtp_iso_field(&p, &sec))
        return 0;
    p = dtp_skip_blanks(p);
    bool zoned = false;
    int32_t corr = 0;
    if (*p == 'Z') {
        zoned = true;
        p++;
    } else if (*p == '+' || *p == '-') {
        int sign = *p++ == '+' ? -1 : 1;
        int zh, zm;
        if (!dtp_iso_field(&p, &zh))
            return 0;
        if (*p == ':')
            p++;
        if (!dtp_iso_field(&p, &zm))
            return 0;
        zoned = true;
        corr = sign * (zh * 60 + zm) * 60;
    }
    p = dtp_skip_blanks(p);
    if (*p != '\0')
        return 0;

    fields->tm_year = year - 1900;
    fields->tm_mon = mon - 1;
    fields->tm_mday = mday;
    fields->tm_hour = hour;
    fields->tm_min = min;
    fields->tm_sec = sec;
    if (zoned)
        *tzcorr = corr;
    return 1;
}

extern "C" int32_t Parsedatetime(const char *text)
{
    QVD_NIL(text);

    int64_t raw;
    if (dtp_raw_count(text, &raw)) {
        if (raw > DTP_TIME_MAX) {
            errno = ERANGE;
            return -1;
        }
        return static_cast<int32_t>(raw);
    }

    if (strlen(text) >= DTP_MAXTEXT) {
        errno = EINVAL;
        return -1;
    }

    dtp_trace("checking %s for ISO format\n", text);
    struct tm iso;
    memset(&iso, 0, sizeof iso);
    // A text without a zone designator is UTC, whatever an earlier call read.
    int32_t iso_corr = 0;
    if (ParseIsoDatetime(text, &iso, &iso_corr)) {
        dtp_trace("matched for ISO %.4d-%.2d-%.2dT%.2d:%.2d:%.2d tzcorr=%d\n", iso.tm_year + 1900,
                  iso.tm_mon + 1, iso.tm_mday, iso.tm_hour, iso.tm_min, iso.tm_sec, iso_corr);
        if (!dtp_iso_valid(&iso)) {
            errno = ERANGE;
            return -1;
        }
        return dtp_result(mkgmtime(&iso) + iso_corr);
    }

    struct tm defaults;
    if (!dtp_defaults(&defaults))
        return -1;

    if (getenv("QVD_NO_LOCALE_TIMES") == nullptr) {
        for (const char *format : locale_formats) {
            struct tm fields = defaults;
            const char *rest = strptime(text, format, &fields);
            if (rest == nullptr || (*rest != '\0' && *rest != '\n'))
                continue;
            if (Datetime_debug) {
                char prefix[DTP_MAXTEXT + 64];
                snprintf(prefix, sizeof prefix, "'%s' matched template %s", text, format);
                dtp_trace_tm(prefix, &fields);
            }
            fields.tm_isdst = -1;
            errno = 0;
            time_t t = mktime(&fields);
            if (t == static_cast<time_t>(-1) && errno != 0) {
                errno = ERANGE;
                return -1;
            }
            return dtp_result(t);
        }
    }

    return dtp_grammar(text, defaults);
}

// -------------------------------------------------------------------------------------
// The test driver.

namespace {

char dtp_answer[128]; // Testdatetime's answer

const char *dtp_answer_set(const char *text)
{
    snprintf(dtp_answer, sizeof dtp_answer, "%s", text);
    return dtp_answer;
}

// The ctime text of a parse result, or the error text for errno.
const char *dtp_describe(int32_t t, int err, bool newline)
{
    static char buf[64];
    if (t == -1 && err != 0) {
        const char *what = err == EINVAL   ? "*** input error"
                           : err == ERANGE ? "*** date out of range"
                                           : "*** unknown error";
        snprintf(buf, sizeof buf, "%s%s", what, newline ? "\n" : "");
        return buf;
    }
    time_t tt = t;
    char *text = ctime(&tt);
    snprintf(buf, sizeof buf, "%s", text ? text : "*** unknown error\n");
    return buf;
}

int32_t dtp_parse_errno(const char *text, int *err)
{
    errno = 0;
    int32_t t = Parsedatetime(text);
    *err = errno;
    return t;
}

bool dtp_arg_long(const char *text, long *value)
{
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0)
        return false;
    *value = v;
    return true;
}

bool looptest(int count, const char *const *args)
{
    long start, end, incr;
    if (count != 5 || !dtp_arg_long(args[2], &start) || !dtp_arg_long(args[3], &end) ||
        !dtp_arg_long(args[4], &incr) || incr == 0 || incr == LONG_MIN) {
        printf("Usage: %s [-l start end incr]|[file]\n", args[0]);
        return false;
    }
    const long step = incr < 0 ? -incr : incr;
    for (long value = start; value < end && value >= 0;) {
        time_t tt = value;
        char text[64];
        const char *c = ctime(&tt);
        snprintf(text, sizeof text, "%s", c ? c : "");
        int err;
        long parsed = dtp_parse_errno(text, &err);
        if (parsed != value) {
            printf("Time conversion failed, %ld != %ld != %s", value, parsed, text);
            return false;
        }
        if (incr < 0)
            printf("%.8lx  %s", value, text);
        if (value > LONG_MAX - step)
            break;
        value += step;
    }
    return true;
}

void dtp_test_file(FILE *in)
{
    char line[DTP_LINEBUF];
    while (fgets(line, sizeof line, in) != nullptr && line[0] != 'q') {
        if (line[0] == '#')
            continue;
        // Only a newline is dropped: a last line without one keeps its last character.
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n')
            line[len - 1] = '\0';
        if (strcmp(line, "debug") == 0) {
            Datetime_debug = !Datetime_debug;
            continue;
        }
        printf("%31s:\t", line);
        int err;
        int32_t t = dtp_parse_errno(line, &err);
        fputs(dtp_describe(t, err, true), stdout);
    }
}

} // namespace

extern "C" const char *Testdatetime(int count, const char *const *args)
{
    if (getenv("QVD_DTP_DEBUG") != nullptr)
        Datetime_debug = 1;
    if (count <= 1)
        return dtp_answer_set("No interactive test support in this build");
    QVD_NIL(args);
    for (int i = 0; i < count; i++)
        QVD_NIL(args[i]);

    const char *arg = args[1];
    const char *answer;
    if (strcmp(arg, "-l") == 0) {
        answer = dtp_answer_set(looptest(count, args) ? "Passed looptest" : "Failed looptest");
    } else if (count == 3 && strcmp(arg, "-t") == 0) {
        int err;
        int32_t t = dtp_parse_errno(args[2], &err);
        answer = dtp_answer_set(dtp_describe(t, err, false));
    } else if (strcmp(arg, "-d") == 0) {
        Datetime_debug = !Datetime_debug;
        answer = dtp_answer_set("");
    } else if (strcmp(arg, "-") == 0) {
        answer = dtp_answer_set("No interactive test support in this build");
    } else {
        FILE *in = fopen(arg, "r");
        if (in == nullptr) {
            answer = dtp_answer_set("Cannot open file");
        } else {
            dtp_test_file(in);
            fclose(in);
            answer = dtp_answer_set("");
        }
    }
    fflush(stdout);
    return answer;
}
