// Keeps two conventions records for an environment: a local one worked out from locale and
// DBMONEY, and a net one holding fixed defaults. rmoninit fills the local record once, with
// money_state marking it done: getdbmoney lays down defaults and then the locale's values,
// lconv_from_dbmoney overrides symbols and separators, and finally the separators and signs are
// measured. rfrontlen, rbacklen, genlcscale and rlconv for the local record run rmoninit
// themselves, while rfrontsym and rbacksym just read the state. Access to the records goes through
// lconv_state, which attaches the built-in ones where an environment has none.
#define QVD_SRC "dbclient/types/lconv"
/*
 * lconv.cpp - setting up the money and numeric conventions of the current locale
 * environment from the client locale and DBMONEY.
 *
 * State: the records of the built-in environment (the records of a created
 * environment live in its heap block); everything else is in the environment's state.
 */
#include "types/lconv.h"

#include "base/bmem.h"
#include "base/genv.h"
#include "base/glsenv.h"
#include "base/tcb.h"
#include "gls/glctype.h"
#include "gls/gllocale.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

static_assert(sizeof(lconv_t) <= 256, "an environment block keeps 256 bytes per conventions record");

namespace {

lconv_t lconv_builtin_local, lconv_builtin_default;

GlsEnvState *lconv_state()
{
    GlsEnvState *st = CheckGlsEnv()->state;
    // The local record is attached without being filled, which is left to rmoninit; the net record
    // gets its defaults at once, so it can be handed out without rmoninit.
    if (st->lconv == nullptr)
        st->lconv = &lconv_builtin_local;
    if (st->net_lconv == nullptr)
        st->net_lconv = init_dflt_lconv_int(&lconv_builtin_default);
    return st;
}

lconv_t *lconv_local() { return static_cast<lconv_t *>(lconv_state()->lconv); }

/* Copies the first character of a locale text (at most size - 1 bytes). */
void lconv_first_char(char *dst, size_t size, const unsigned char *src)
{
    dst[0] = '\0';
    if (src == nullptr || src[0] == '\0')
        return;
    GlLocale *loc = CheckGlsEnv()->client_locale;
    // Without a multibyte locale a character is one byte. A sequence that is no valid character,
    // or that would leave no room for the NUL, results in an empty dst rather than a partial
    // character.
    int n = loc == nullptr || loc->single_byte ? 1 : gl_full_mblen(loc, src, 4);
    if (n <= 0 || static_cast<size_t>(n) >= size)
        return;
    memcpy(dst, src, static_cast<size_t>(n));
    dst[n] = '\0';
}

void lconv_text(char *dst, size_t size, const unsigned char *src)
{
    // Longer text is cut to size - 1 bytes so that the NUL fits; null gives an empty string.
    size_t n = src == nullptr ? 0 : strnlen(reinterpret_cast<const char *>(src), size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void lconv_grouping(signed char *dst, const char *src)
{
    // dst must have four bytes. At most three are copied, so a terminating 0 remains in the last
    // one.
    memset(dst, 0, 4);
    for (int i = 0; src != nullptr && i < 3 && src[i] != 0; ++i)
        dst[i] = static_cast<signed char>(src[i]);
}

/* Byte length of the first character of a text, -1 when it is none. */
int lconv_char_len(const char *s)
{
    if (s[0] == '\0')
        return -1;
    GlLocale *loc = CheckGlsEnv()->client_locale;
    if (loc == nullptr || loc->single_byte)
        return 1;
    return gl_full_mblen(loc, reinterpret_cast<const unsigned char *>(s), static_cast<int32_t>(strlen(s)));
}

int lconv_char_width(const char *s)
{
    GlLocale *loc = CheckGlsEnv()->client_locale;
    if (loc == nullptr || loc->single_byte)
        return 1;
    int w = gl_mbwidth(loc, reinterpret_cast<const unsigned char *>(s));
    // Never less than one column, even when the locale reports no width for the character.
    return w > 0 ? w : 1;
}

/* Measures a one-character text: its length, or the fallback text and length. */
void lconv_measure(char *text, int32_t *len, const char *fallback)
{
    // An empty or undecodable text is replaced by the fallback, and a longer one is cut after its
    // first character. With an empty fallback the length becomes 0, meaning no such character.
    int n = lconv_char_len(text);
    if (n < 1) {
        strcpy(text, fallback);
        *len = static_cast<int32_t>(strlen(fallback));
        return;
    }
    text[n] = '\0';
    *len = n;
}

/* The DBMONEY path: front symbol, separator, back symbol. */
void lconv_from_dbmoney(GlsEnvState *st, lconv_t *lc, const char *text)
{
    GlLocale *loc = CheckGlsEnv()->client_locale;
    auto charlen = [&](const char *p) {
        if (loc == nullptr || loc->single_byte)
            return 1;
        int n = gl_full_mblen(loc, reinterpret_cast<const unsigned char *>(p), 4);
        return n;
    };
    // "DM," gives front symbol DM and decimal point ",", so the thousands separator becomes ".";
    // ",DM" gives the same separators with DM as the back symbol.
    const char *p = text;
    int counted = 0;
    size_t stored = 0;
    st->front_symbol[0] = st->back_symbol[0] = '\0';
    while (*p != '\0' && *p != '.' && *p != ',' && counted < LCONV_SYMBOL_MAX) {
        int n = charlen(p);
        // counted advances over everything passed, stored only over what is copied. Once a byte is
        // passed over the two differ, and nothing more of the front part is stored, so the symbol
        // never closes up over a gap.
        if (n <= 0)
            n = 1; /* a byte that is no character counts and is passed over */
        else if (counted + n <= LCONV_SYMBOL_MAX && stored == static_cast<size_t>(counted)) {
            // A digit in the front symbol is kept as '*', which holds its place; in the back
            // symbol below, digits are dropped.
            if (*p >= '0' && *p <= '9')
                st->front_symbol[stored++] = '*';
            else {
                memcpy(st->front_symbol + stored, p, static_cast<size_t>(n));
                stored += static_cast<size_t>(n);
            }
        }
        counted += n;
        p += n;
    }
    st->front_symbol[stored] = '\0';
    /* The separator: "." or ",", or whatever follows a front part of exactly 28 bytes. */
    if (*p != '\0' && (*p == '.' || *p == ',' || counted == LCONV_SYMBOL_MAX)) {
        // Without a separator, as in "$", both decimal points keep what getdbmoney set.
        // locale_decimal_point is left alone here, so the locale's own character stays available.
        lc->decimal_point[0] = lc->mon_decimal_point[0] = *p;
        lc->decimal_point[1] = lc->mon_decimal_point[1] = '\0';
        ++p;
    }
    counted = 0;
    stored = 0;
    while (*p != '\0' && counted < LCONV_SYMBOL_MAX) {
        int n = charlen(p);
        if (n <= 0)
            break;
        if (!(*p >= '0' && *p <= '9') && counted + n <= LCONV_SYMBOL_MAX) {
            memcpy(st->back_symbol + stored, p, static_cast<size_t>(n));
            stored += static_cast<size_t>(n);
        }
        counted += n;
        p += n;
    }
    st->back_symbol[stored] = '\0';
    lc->p_cs_precedes = 0;
    if (st->front_symbol[0] != '\0') {
        lc->p_cs_precedes = 1;
        lconv_text(lc->currency_symbol, sizeof lc->currency_symbol,
                   reinterpret_cast<const unsigned char *>(st->front_symbol));
    }
    // Written after the front symbol, so the back one is what currency_symbol holds when both are
    // given; the environment's state keeps the two apart.
    if (st->back_symbol[0] != '\0')
        lconv_text(lc->currency_symbol, sizeof lc->currency_symbol,
                   reinterpret_cast<const unsigned char *>(st->back_symbol));
    // Keeps the thousands separator different from the decimal point just chosen.
    const char *thousands = strcmp(lc->mon_decimal_point, ",") == 0 ? "." : ",";
    strcpy(lc->mon_thousands_sep, thousands);
    strcpy(lc->thousands_sep, thousands);
}

} // namespace

extern "C" {

void *init_dflt_lconv_int(void *conventions)
{
    auto *lc = static_cast<lconv_t *>(conventions);
    // Read before the memset and put back at the end, so a reset does not change the side of the
    // currency symbol. The record must therefore hold a defined value on entry.
    signed char keep = lc->p_cs_precedes;
    memset(lc, 0, sizeof *lc);
    strcpy(lc->decimal_point, ".");
    strcpy(lc->mon_decimal_point, ".");
    strcpy(lc->locale_decimal_point, ".");
    lc->decimal_point_len = lc->decimal_point_width = 1;
    lc->mon_decimal_point_len = lc->mon_decimal_point_width = 1;
    lc->locale_decimal_point_len = 1;
    // Groups of three digits, though the separators themselves stay empty after the memset.
    lc->grouping[0] = lc->mon_grouping[0] = 3;
    strcpy(lc->positive_sign, "+");
    strcpy(lc->negative_sign, "-");
    lc->positive_sign_len = lc->negative_sign_len = 1;
    lc->p_cs_precedes = keep;
    return lc;
}

void init_dflt_lconv(void)
{
    init_dflt_lconv_int(lconv_local());
}

int init_local_lconv(const void *locale_lconv)
{
    // Null changes nothing and answers 0, so defaults laid down beforehand stay in force.
    if (locale_lconv == nullptr)
        return 0;
    const auto *g = static_cast<const GlLconv *>(locale_lconv);
    lconv_t *lc = lconv_local();
    lconv_first_char(lc->decimal_point, sizeof lc->decimal_point, g->decimal_point.s);
    lconv_first_char(lc->locale_decimal_point, sizeof lc->locale_decimal_point, g->decimal_point.s);
    lconv_first_char(lc->thousands_sep, sizeof lc->thousands_sep, g->thousands_sep.s);
    lconv_grouping(lc->grouping, g->grouping);
    lconv_text(lc->int_curr_symbol, sizeof lc->int_curr_symbol, g->int_curr_symbol.s);
    lconv_text(lc->currency_symbol, sizeof lc->currency_symbol, g->currency_symbol.s);
    // A locale without monetary separators of its own lends the numeric ones, here for the decimal
    // point and below for the thousands.
    const unsigned char *mdp = g->mon_decimal_point.s != nullptr && g->mon_decimal_point.s[0] != '\0'
                                   ? g->mon_decimal_point.s : g->decimal_point.s;
    lconv_first_char(lc->mon_decimal_point, sizeof lc->mon_decimal_point, mdp);
    const unsigned char *mts = g->mon_thousands_sep.s != nullptr && g->mon_thousands_sep.s[0] != '\0'
                                   ? g->mon_thousands_sep.s : g->thousands_sep.s;
    lconv_first_char(lc->mon_thousands_sep, sizeof lc->mon_thousands_sep, mts);
    lconv_grouping(lc->mon_grouping, g->mon_grouping);
    lconv_first_char(lc->positive_sign, sizeof lc->positive_sign, g->positive_sign.s);
    lconv_first_char(lc->negative_sign, sizeof lc->negative_sign, g->negative_sign.s);
    // Walks eight signed chars from int_frac_digits on through one pointer. These members of
    // lconv_t must stay adjacent and in the order of conv; inserting or moving one would shift the
    // values.
    signed char *fmt = &lc->int_frac_digits;
    for (int i = 0; i < 8; ++i)
        fmt[i] = g->conv[i];
    return 1;
}

void getdbmoney(void)
{
    GlLocale *loc = CheckGlsEnv()->client_locale;
    lconv_t *lc = lconv_local();
    // Defaults go first so that fields the locale does not supply are defined. DBMONEY itself is
    // not looked at here.
    init_dflt_lconv_int(lc);
    if (loc != nullptr)
        init_local_lconv(gl_localeconv(loc));
}

int rmoninit(void)
{
    GlsEnvState *st = lconv_state();
    // Set to 1 by the DBMONEY path and 2 by the locale path. Until something puts it back to 0,
    // later changes to DBMONEY or the locale have no effect on the record.
    if (st->money_state != 0)
        return 0;
    lconv_t *lc = lconv_local();
    const char *dbmoney = idx_ggetenv("DBMONEY", 101);
    const char *cl = st->vars[GLSV_CLIENT_LOCALE];
    bool defaulted = false;
    // Applies only when DBMONEY is unset: an empty value is not null and takes the locale path
    // below, even for en_US. Five letters are compared without regard to case, so any code set
    // suffix matches.
    if (dbmoney == nullptr && cl != nullptr && strncasecmp(cl, "en_US", 5) == 0) {
        dbmoney = "$.";
        defaulted = true;
    }
    if (dbmoney == nullptr || *dbmoney == '\0') {
        getdbmoney();
        st->front_symbol[0] = st->back_symbol[0] = '\0';
        // Both symbols were just cleared, so the locale's currency symbol ends up on one side
        // only, as p_cs_precedes says.
        lconv_text(lc->p_cs_precedes != 0 ? st->front_symbol : st->back_symbol, sizeof st->front_symbol,
                   reinterpret_cast<const unsigned char *>(lc->currency_symbol));
        st->money_state = 2;
    } else {
        /* The text last used is the environment's saved DBMONEY; a default taken for an
         * en_US locale is marked as defaulted, so that environments compare equal. */
        if (st->vars[GLSV_DBMONEY] == nullptr || strcmp(st->vars[GLSV_DBMONEY], dbmoney) != 0) {
            // Copied before the old text is freed: if memory runs out, the saved value survives
            // and money_state stays 0, so the next call tries again.
            char *copy = dbb_strdup(dbmoney);
            if (copy == nullptr)
                return TCB_NOMEM;
            free(st->vars[GLSV_DBMONEY]);
            st->vars[GLSV_DBMONEY] = copy;
        }
        if (defaulted)
            st->defaulted |= 1u << GLSV_DBMONEY;
        std::string text = st->vars[GLSV_DBMONEY];
        // Must come before the DBMONEY text is applied, because it resets the whole record.
        // Grouping and fraction digits thus still come from the locale.
        getdbmoney();
        lconv_from_dbmoney(st, lc, text.c_str());
        st->money_state = 1;
    }
    // Each text is measured before its width is taken, since measuring may shorten it or put the
    // fallback in its place.
    lconv_measure(lc->decimal_point, &lc->decimal_point_len, ".");
    lc->decimal_point_width = lconv_char_width(lc->decimal_point);
    lconv_measure(lc->mon_decimal_point, &lc->mon_decimal_point_len, ".");
    lc->mon_decimal_point_width = lconv_char_width(lc->mon_decimal_point);
    lconv_measure(lc->thousands_sep, &lc->thousands_sep_len, "");
    lconv_measure(lc->mon_thousands_sep, &lc->mon_thousands_sep_len, "");
    lconv_measure(lc->positive_sign, &lc->positive_sign_len, "+");
    lconv_measure(lc->negative_sign, &lc->negative_sign_len, "-");
    lconv_measure(lc->locale_decimal_point, &lc->locale_decimal_point_len, "");
    init_dflt_lconv_int(st->net_lconv);
    return 0;
}

int genlcscale(void)
{
    rmoninit();
    int s = lconv_local()->frac_digits;
    // Clamped to 0..32: a locale value of 127 gives 32, a negative one 0.
    return s > 32 ? 32 : (s < 0 ? 0 : s);
}

int rfrontlen(void)
{
    rmoninit();
    // Length in bytes, not in characters or columns.
    return static_cast<int>(strlen(lconv_state()->front_symbol));
}

int rbacklen(void)
{
    rmoninit();
    return static_cast<int>(strlen(lconv_state()->back_symbol));
}

// Neither symbol function runs rmoninit, so call rfrontlen, rbacklen or rlconv(0) first; the
// pointer leads into the environment's state and is not the caller's to free.
const char *rfrontsym(void) { return lconv_state()->front_symbol; }
const char *rbacksym(void) { return lconv_state()->back_symbol; }

const lconv_t *rlconv(int net)
{
    GlsEnvState *st = lconv_state();
    // The net record never depends on DBMONEY or the locale, so it is returned without the money
    // setup.
    if (net)
        return static_cast<const lconv_t *>(st->net_lconv);
    rmoninit();
    return static_cast<const lconv_t *>(st->lconv);
}

} // extern "C"
