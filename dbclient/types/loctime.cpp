#define QVD_SRC "dbclient/types/loctime"
/*
 * loctime.cpp - time directives written and read under the client locale: numbers with
 * the directive's width ('0' fill or blanks, '-' left-justified) and precision (least
 * digits), the locale's day and month names and its morning and afternoon strings, the
 * composite directives through the locale's own formats. No state.
 */
#include "types/loctime.h"

#include "types/rdate.h"

#include "base/gloc.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int GLE_NOMEM = 3, GLE_INVALID = 9, GLE_NOROOM = 14, GLE_BADCONV = 22, GLE_DAY = 37, GLE_MONTH = 40,
              GLE_YEAR = 41, GLE_HOUR = 44, GLE_MINSEC = 45, GLE_FRACTION = 46;

const char *const english_abmon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const english_mon[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char *const english_abday[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const english_day[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

/* The client locale's names of a kind (1 days, 2 abbreviated days, 3 months, 4
 * abbreviated months), the English ones when it has none. */
std::vector<std::string> names(int item)
{
    std::vector<std::string> out;
    char **list = nullptr;
    int count = 0;
    if (gloc_time_names(gloc_client(), item, &list, &count) == 0) {
        for (int i = 0; i < count; ++i)
            out.emplace_back(list[i] != nullptr ? list[i] : "");
        gloc_free_names(list, count);
    }
    size_t want = item <= 2 ? 7 : 12;
    if (out.size() < want) {
        const char *const *e = item == 1 ? english_day : item == 2 ? english_abday : item == 3 ? english_mon : english_abmon;
        out.assign(e, e + want);
    }
    return out;
}

std::string langinfo(int item, const char *fallback)
{
    GlLocale *loc = gloc_client();
    const char *t = loc != nullptr ? gloc_langinfo(loc, item) : nullptr;
    return t != nullptr && *t != '\0' ? t : fallback;
}

std::string am_pm(bool pm) { return langinfo(pm ? 65 : 64, pm ? "PM" : "AM"); }

/* The locale's format behind a composite directive, or empty. */
std::string composite(char l)
{
    switch (l) {
    case 'c': return langinfo(0, "%a %b %e %H:%M:%S %Y");
    case 'x': return langinfo(61, "%m/%d/%y");
    case 'X': return langinfo(62, "%H:%M:%S");
    case 'r': return langinfo(63, "%I:%M:%S %p");
    case 'D': return "%m/%d/%y";
    case 'T': return "%H:%M:%S";
    case 'R': return "%H:%M";
    default: return "";
    }
}

struct Directive {
    bool dash = false, zero = false;
    int width = -1, prec = -1;
    char prefix = 0, letter = 0;
};

/* Reads a directive after its '%'; false for a bad one. */
bool read_directive(const char *&f, Directive &s)
{
    if (*f == '-') {
        s.dash = true;
        ++f;
    }
    if (*f == '0')
        s.zero = true;
    /* Widths and precisions beyond what any field needs are refused below; reading
     * stops growing them there. */
    auto digits = [&f](int &v) {
        v = 0;
        while (is_digit(*f)) {
            if (v < 100000)
                v = v * 10 + (*f - '0');
            ++f;
        }
    };
    if (is_digit(*f))
        digits(s.width);
    if (*f == '.') {
        ++f;
        digits(s.prec);
    }
    if ((*f == 'E' || *f == 'O' || *f == 'i') && f[1] != '\0')
        s.prefix = *f++;
    if (*f == '\0')
        return false;
    s.letter = *f++;
    return s.width <= 256 && s.prec <= 64;
}

/* The digits of a fraction directive: the digit after F (consumed), else a one-digit
 * width or precision, else 2; -1 outside 1-5. */
int fraction_digits(const char *&f, const Directive &s)
{
    int n = 2;
    if (is_digit(*f))
        n = *f++ - '0';
    else if (s.width >= 1 && s.width <= 5 && s.prec < 0)
        n = s.width;
    else if (s.prec >= 1 && s.prec <= 5)
        n = s.prec;
    return n >= 1 && n <= 5 ? n : -1;
}

/* A number by a directive: precision (least digits, default dflt) then width. */
std::string number(long value, const Directive &s, int dflt)
{
    int prec = s.prec >= 0 ? s.prec : (s.width < 0 ? dflt : 1);
    char digits[32];
    snprintf(digits, sizeof digits, "%0*ld", prec < 30 ? prec : 30, value);
    std::string t = digits;
    if (s.width > static_cast<int>(t.size())) {
        size_t pad = static_cast<size_t>(s.width) - t.size();
        if (s.dash)
            t.append(pad, ' ');
        else
            t.insert(0, pad, s.zero ? '0' : ' ');
    }
    return t;
}

std::string text_field(const std::string &v, const Directive &s)
{
    std::string t = v;
    if (s.width > static_cast<int>(t.size())) {
        size_t pad = static_cast<size_t>(s.width) - t.size();
        if (s.dash)
            t.append(pad, ' ');
        else
            t.insert(0, pad, ' ');
    }
    return t;
}

bool format_into(std::string &out, const char *f, const dt_tmrec_t &r, int depth, int *err)
{
    while (*f != '\0') {
        if (*f != '%') {
            out += *f++;
            continue;
        }
        ++f;
        if (*f == '%') {
            out += '%';
            ++f;
            continue;
        }
        Directive s;
        if (!read_directive(f, s) || s.prefix == 'E') {
            *err = GLE_BADCONV;
            return false;
        }
        int year = r.year + 1900;
        switch (s.letter) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'a': out += text_field(names(2)[static_cast<size_t>((r.wday % 7 + 7) % 7)], s); break;
        case 'A': out += text_field(names(1)[static_cast<size_t>((r.wday % 7 + 7) % 7)], s); break;
        case 'b': case 'h': out += text_field(names(4)[static_cast<size_t>((r.month % 12 + 12) % 12)], s); break;
        case 'B': out += text_field(names(3)[static_cast<size_t>((r.month % 12 + 12) % 12)], s); break;
        case 'C': out += number(year / 100, s, 2); break;
        case 'd': out += number(r.mday, s, 2); break;
        case 'e': {
            Directive e = s;
            if (e.width < 0 && e.prec < 0)
                e.width = 2;
            out += number(r.mday, e, 1);
            break;
        }
        case 'm': out += number(r.month + 1, s, 2); break;
        case 'y': out += number(((year % 100) + 100) % 100, s, 2); break;
        case 'Y': out += number(year, s, 4); break;
        case 'j': out += number(r.yday + 1, s, 3); break;
        case 'H': out += number(r.hour, s, 2); break;
        case 'I': out += number(r.hour % 12 == 0 ? 12 : r.hour % 12, s, 2); break;
        case 'M': out += number(r.minute, s, 2); break;
        case 'S': out += number(r.second, s, 2); break;
        case 'p': out += text_field(am_pm(r.hour >= 12), s); break;
        case 'u': out += number(r.wday == 0 ? 7 : r.wday, s, 1); break;
        case 'w': out += number(r.wday, s, 1); break;
        case 'Z': break;
        case 'F': {
            int n = fraction_digits(f, s);
            if (n < 0) {
                *err = GLE_FRACTION;
                return false;
            }
            char d[8];
            snprintf(d, sizeof d, "%06d", r.fraction % 1000000);
            out.append(d, static_cast<size_t>(n));
            break;
        }
        default: {
            std::string c = composite(s.letter);
            if (c.empty() || depth > 2 || s.prefix == 'O') {
                *err = GLE_BADCONV;
                return false;
            }
            if (!format_into(out, c.c_str(), r, depth + 1, err))
                return false;
        }
        }
    }
    return true;
}

/* Up to max digits (at least one): false when none. */
bool read_number(const char *&p, int max, long *v)
{
    while (*p == ' ')
        ++p;
    int n = 0;
    long x = 0;
    while (n < max && is_digit(*p)) {
        x = x * 10 + (*p++ - '0');
        ++n;
    }
    *v = x;
    return n > 0;
}

/* The longest name of a list matching at p (case-insensitive): its index, -1 none. */
int read_name(const char *&p, const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    int best = -1;
    size_t len = 0;
    for (const std::vector<std::string> *list : {&a, &b})
        for (size_t i = 0; i < list->size(); ++i) {
            const std::string &n = (*list)[i];
            if (!n.empty() && n.size() > len && strncasecmp(p, n.c_str(), n.size()) == 0)
                best = static_cast<int>(i), len = n.size();
        }
    p += len;
    return best;
}

struct ParseState {
    int short_year = -1;
    int pm = -1;
    bool yday = false, month_or_day = false;
};

const char *parse_into(const char *p, const char *f, dt_tmrec_t &r, ParseState &st, int depth, int *err)
{
    while (*f != '\0') {
        if (is_blank(*f)) {
            while (is_blank(*p))
                ++p;
            ++f;
            continue;
        }
        if (*f != '%') {
            if (*p != *f) {
                *err = GLE_INVALID;
                return nullptr;
            }
            ++p, ++f;
            continue;
        }
        ++f;
        if (*f == '%') {
            if (*p != '%') {
                *err = GLE_INVALID;
                return nullptr;
            }
            ++p, ++f;
            continue;
        }
        Directive s;
        if (!read_directive(f, s) || s.prefix == 'E') {
            *err = GLE_BADCONV;
            return nullptr;
        }
        long v = 0;
        int w = s.width > 0 ? s.width : 2;
        auto num = [&](int max, int lo, int hi, int e) {
            if (!read_number(p, max, &v) || v < lo || v > hi) {
                *err = e;
                return false;
            }
            return true;
        };
        switch (s.letter) {
        case 'n': case 't':
            while (is_blank(*p))
                ++p;
            break;
        case 'a': case 'A':
            if ((v = read_name(p, names(1), names(2))) < 0) {
                *err = GLE_INVALID;
                return nullptr;
            }
            r.wday = static_cast<int>(v);
            break;
        case 'b': case 'B': case 'h':
            if ((v = read_name(p, names(3), names(4))) < 0) {
                *err = GLE_MONTH;
                return nullptr;
            }
            r.month = static_cast<int>(v);
            st.month_or_day = true;
            break;
        case 'd': case 'e':
            if (!num(w, 1, 31, GLE_DAY))
                return nullptr;
            r.mday = static_cast<int>(v);
            st.month_or_day = true;
            break;
        case 'm':
            if (!num(w, 1, 12, GLE_MONTH))
                return nullptr;
            r.month = static_cast<int>(v) - 1;
            st.month_or_day = true;
            break;
        case 'y':
            if (!num(w, 0, 99, GLE_YEAR))
                return nullptr;
            st.short_year = static_cast<int>(v);
            break;
        case 'Y':
            if (!num(s.width > 0 ? s.width : 4, 1, 9999, GLE_YEAR))
                return nullptr;
            r.year = static_cast<int>(v) - 1900;
            st.short_year = -1;
            break;
        case 'C':
            if (!num(w, 0, 99, GLE_YEAR))
                return nullptr;
            r.year = static_cast<int>(v) * 100 + (r.year + 1900) % 100 - 1900;
            break;
        case 'j':
            if (!num(3, 1, 366, GLE_DAY))
                return nullptr;
            r.yday = static_cast<int>(v) - 1;
            st.yday = true;
            break;
        case 'H':
            if (!num(w, 0, 23, GLE_HOUR))
                return nullptr;
            r.hour = static_cast<int>(v);
            break;
        case 'I':
            if (!num(w, 1, 12, GLE_HOUR))
                return nullptr;
            r.hour = static_cast<int>(v) % 12;
            break;
        case 'M':
            if (!num(w, 0, 59, GLE_MINSEC))
                return nullptr;
            r.minute = static_cast<int>(v);
            break;
        case 'S':
            if (!num(w, 0, 59, GLE_MINSEC))
                return nullptr;
            r.second = static_cast<int>(v);
            break;
        case 'p': {
            while (*p == ' ')
                ++p;
            const std::vector<std::string> both{am_pm(false), am_pm(true)};
            int k = read_name(p, both, {});
            if (k < 0) {
                *err = GLE_INVALID;
                return nullptr;
            }
            st.pm = k;
            break;
        }
        case 'u': case 'w':
            if (!num(1, 0, 7, GLE_INVALID))
                return nullptr;
            r.wday = static_cast<int>(v % 7);
            break;
        case 'Z': break;
        case 'F': {
            int n = fraction_digits(f, s);
            if (n < 0) {
                *err = GLE_FRACTION;
                return nullptr;
            }
            int k = 0;
            long x = 0;
            while (k < n && is_digit(*p))
                x = x * 10 + (*p++ - '0'), ++k;
            if (k == 0) {
                *err = GLE_FRACTION;
                return nullptr;
            }
            for (int i = k; i < 6; ++i)
                x *= 10;
            r.fraction = static_cast<int>(x);
            break;
        }
        default: {
            std::string c = composite(s.letter);
            if (c.empty() || depth > 2 || s.prefix == 'O') {
                *err = GLE_BADCONV;
                return nullptr;
            }
            p = parse_into(p, c.c_str(), r, st, depth + 1, err);
            if (p == nullptr)
                return nullptr;
        }
        }
    }
    return p;
}

} // namespace

extern "C" {

int loctime_format(char *out, int size, const char *format, const dt_tmrec_t *rec, int *err)
{
    *err = 0;
    if (out == nullptr || size < 1 || format == nullptr || rec == nullptr) {
        *err = GLE_INVALID;
        return -1;
    }
    std::string s;
    if (!format_into(s, format, *rec, 0, err))
        return -1;
    if (s.size() + 1 > static_cast<size_t>(size)) {
        *err = GLE_NOROOM;
        return -1;
    }
    memcpy(out, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size());
}

const char *loctime_parse(const char *text, const char *format, dt_tmrec_t *rec, int century, int *err)
{
    *err = 0;
    if (text == nullptr || format == nullptr || rec == nullptr) {
        *err = GLE_INVALID;
        return nullptr;
    }
    ParseState st;
    const char *p = parse_into(text, format, *rec, st, 0, err);
    if (p == nullptr)
        return nullptr;
    if (st.pm == 1)
        rec->hour = rec->hour % 12 + 12;
    if (st.short_year >= 0) {
        getdbcentury();
        char saved = dbcentury;
        dbcentury = static_cast<char>(validate_dbcentury(century, dbcentury));
        int c = getcentury(rec->month + 1, rec->mday, st.short_year);
        dbcentury = saved;
        if (c < 0 || c > 99) {
            *err = c == DATE_E_MONTH ? GLE_MONTH : c == DATE_E_DAY ? GLE_DAY : GLE_YEAR;
            return nullptr;
        }
        rec->year = c * 100 + st.short_year - 1900;
    }
    if (st.yday && !st.month_or_day) {
        /* A day of the year alone names its month and day. */
        const int16_t jan1[3] = {1, 1, static_cast<int16_t>(rec->year + 1900)};
        int32_t first = 0;
        int16_t mdy[3];
        if (rmdyjul(jan1, &first) != 0 || rjulmdy(first + rec->yday, mdy) != 0 || mdy[2] != rec->year + 1900) {
            *err = GLE_DAY;
            return nullptr;
        }
        rec->month = mdy[0] - 1;
        rec->mday = mdy[1];
    }
    (void)GLE_NOMEM;
    return p;
}

int loctime_month_at(const char *text, size_t *len)
{
    if (text == nullptr || len == nullptr)
        return 0;
    const char *p = text;
    int m = read_name(p, names(3), names(4));
    if (m < 0) {
        static const std::vector<std::string> full(english_mon, english_mon + 12), ab(english_abmon, english_abmon + 12);
        m = read_name(p, full, ab);
    }
    *len = static_cast<size_t>(p - text);
    return m < 0 ? 0 : m + 1;
}

int loctime_expand(const char *format)
{
    if (format == nullptr)
        return -1;
    /* The longest names stand for every name field. */
    dt_tmrec_t r{};
    size_t longest_day = 0, longest_mon = 0, ab_day = 0, ab_mon = 0;
    for (const std::string &n : names(1))
        longest_day = std::max(longest_day, n.size());
    for (const std::string &n : names(2))
        ab_day = std::max(ab_day, n.size());
    for (const std::string &n : names(3))
        longest_mon = std::max(longest_mon, n.size());
    for (const std::string &n : names(4))
        ab_mon = std::max(ab_mon, n.size());
    r.year = 9999 - 1900, r.month = 11, r.mday = 28, r.hour = 23, r.minute = 59, r.second = 59;
    r.fraction = 999999, r.yday = 365;
    std::string s;
    int err = 0;
    if (!format_into(s, format, r, 0, &err))
        return -1;
    /* Names of the sample record replaced by the longest ones. */
    size_t n = s.size();
    n += longest_day + ab_day + longest_mon + ab_mon; /* room for any name the format holds */
    return static_cast<int>(n);
}

} // extern "C"
