#define QVD_SRC "src/acc/dutl_convert"
/*
 * Value conversion: Dutl_convert and the generic member of its dispatch, Gnrc_cast.
 *
 * The pairs of base types that convert form a fixed matrix (dutl_rules below): each
 * pair names one rule. Scalar, string and binary rules deliver their result in one
 * static result cell (dutl_result), initialised, generic bit cleared; scalars carry
 * MTXID_BAD, new strings and binaries live in the context passed. Copies made for the
 * copy flag go into a temporary cell (Dval_tmpget). Composites are handed to their
 * families (Cpst_cpst2cpst, Dary_cpst2dary, Tabl_cpst2tabl).
 *
 * A source without a value (no INIT) converts to a value-less cell of the target type:
 * the rules never read a body such a cell does not have. Numbers that do not fit the
 * 32-bit value word (texts beyond its range, huge or infinite floats) saturate at its
 * limits and a NaN becomes 0, so no conversion is left undefined.
 */
#include "acc/dutl.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <array>
#include <limits>

#include "acc/bnry.h"
#include "acc/cpst.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/tabl.h"
#include "emi/estk.h"
#include "util/datetime.h"
#include "util/be.h"
#include "util/qvd.h"
#include "util/sdl.h"

namespace {

constexpr int DUTL_MSG_GNRC_CAST = 5001; /* operand of generic cast has an incompatible type */

/* The rules of the conversion matrix. */
enum DutlRule : uint8_t {
    R_NONE,       /* not convertible: null, no message */
    R_INT2BOOL,   /* 1 when the value is not 0 */
    R_RETYPE,     /* the same value word under the target's base type */
    R_INT2FLT,    /* to single precision */
    R_INT2STR,    /* decimal text */
    R_INT2BNRY,   /* 4 bytes, most significant first */
    R_BOOL2STR,   /* "TRUE" / "FALSE" */
    R_TIME2STR,   /* ctime form without the newline */
    R_FLT2INT,    /* truncated toward zero, saturated */
    R_FLT2STR,    /* "%.16g" of the widened value */
    R_FLT2BNRY,   /* the IEEE bits, most significant byte first */
    R_STR2INT,    /* strtol, base 0 */
    R_STR2FLT,    /* atof, rounded to single precision */
    R_STR2BOOL,   /* one of the true words */
    R_STR2TIME,   /* the date parser */
    R_STR2BNRY,   /* the characters up to the NUL */
    R_BNRY2INT,   /* the first four bytes */
    R_BNRY2FLT,   /* the first four bytes as float bits */
    R_BNRY2STR,   /* the bytes as characters */
    R_TOGENERIC,  /* wrap the value in a generic cell */
    R_GENERIC,    /* Gnrc_cast */
    R_CPST2CPST,  /* Cpst_cpst2cpst */
    R_CPST2DARY,  /* Dary_cpst2dary */
    R_CPST2TABL,  /* Tabl_cpst2tabl */
};

constexpr int DUTL_NBT = BT_LAST + 1;
using DutlMatrix = std::array<std::array<DutlRule, DUTL_NBT>, DUTL_NBT>;

/* Base types that a generic cell can hold, and that a generic can be cast to. */
constexpr bool dutl_wrappable(int bt) { return bt != BT_BAD && bt != BT_VOID && bt != BT_PTR && bt != BT_GENERIC; }

/* [source][target] -> rule. Pairs of equal types other than composites never reach the
 * matrix (they are copies or the source itself). */
constexpr DutlMatrix dutl_make_rules()
{
    DutlMatrix m{};
    m[BT_INTEGER][BT_BOOLEAN] = R_INT2BOOL;
    for (int bt = BT_ENUM; bt <= BT_TIME; bt++)
        m[BT_INTEGER][bt] = R_RETYPE;
    m[BT_INTEGER][BT_FLOAT] = R_INT2FLT;
    m[BT_INTEGER][BT_STRING] = R_INT2STR;
    m[BT_INTEGER][BT_BINARY] = R_INT2BNRY;
    for (int bt = BT_BOOLEAN; bt <= BT_TIME; bt++)
        m[bt][BT_INTEGER] = R_RETYPE;
    m[BT_BOOLEAN][BT_STRING] = R_BOOL2STR;
    m[BT_TIME][BT_STRING] = R_TIME2STR;
    m[BT_FLOAT][BT_INTEGER] = R_FLT2INT;
    m[BT_FLOAT][BT_STRING] = R_FLT2STR;
    m[BT_FLOAT][BT_BINARY] = R_FLT2BNRY;
    m[BT_STRING][BT_INTEGER] = R_STR2INT;
    m[BT_STRING][BT_FLOAT] = R_STR2FLT;
    m[BT_STRING][BT_BOOLEAN] = R_STR2BOOL;
    m[BT_STRING][BT_TIME] = R_STR2TIME;
    m[BT_STRING][BT_BINARY] = R_STR2BNRY;
    m[BT_BINARY][BT_INTEGER] = R_BNRY2INT;
    m[BT_BINARY][BT_FLOAT] = R_BNRY2FLT;
    m[BT_BINARY][BT_STRING] = R_BNRY2STR;
    for (int bt = 0; bt < DUTL_NBT; bt++) {
        if (!dutl_wrappable(bt))
            continue;
        m[bt][BT_GENERIC] = R_TOGENERIC;
        m[BT_GENERIC][bt] = R_GENERIC;
    }
    m[BT_COMP][BT_COMP] = R_CPST2CPST;
    m[BT_COMP][BT_ARRAY] = R_CPST2DARY;
    m[BT_COMP][BT_TABLE] = R_CPST2TABL;
    return m;
}

constexpr DutlMatrix dutl_rules = dutl_make_rules();

/* Texts that read as true; every other text reads as false. */
constexpr const char *dutl_true_words[] = {"TRUE", "true", "T", "t", "YES", "yes", "Y", "y", "1"};

/* Process-wide: the result cell of the scalar, string and binary rules. */
Dval dutl_result;

Dval *dutl_scalar_result(int bt, int32_t word)
{
    Dval_fill(&dutl_result, bt, DVF_INIT, MTXID_BAD, word);
    return &dutl_result;
}

Dval *dutl_float_result(float f)
{
    Dval_fill(&dutl_result, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
    Dval_set_fval(&dutl_result, f);
    return &dutl_result;
}

Dval *dutl_string_result(MTXID ctx, const char *text, int32_t len)
{
    /* Dstr_create reads a length of 0 as "up to the NUL": an empty text is made empty. */
    Dstr *body = len > 0 ? Dstr_create(ctx, text, len) : Dstr_create(ctx, nullptr, 0);
    if (body == nullptr)
        return nullptr;
    Dval_fill(&dutl_result, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(&dutl_result, body);
    return &dutl_result;
}

Dval *dutl_binary_result(MTXID ctx, const void *bytes, int32_t len)
{
    Bnry *body = Bnry_create(ctx, bytes, len);
    if (body == nullptr)
        return nullptr;
    Dval_fill(&dutl_result, BT_BINARY, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(&dutl_result, body);
    return &dutl_result;
}

/* A value-less cell of the target type, for a source that holds no value. */
Dval *dutl_unset_result(MTXID ctx, int bt)
{
    bool body = bt == BT_STRING || bt == BT_BINARY;
    Dval_fill(&dutl_result, bt, 0, body ? ctx : MTXID_BAD, 0);
    return &dutl_result;
}


/* The first four bytes of a binary, most significant first; a shorter binary reads as
 * if zero bytes followed its last one. */
uint32_t dutl_get_be32(const Bnry *body)
{
    uint8_t b[4] = {0, 0, 0, 0};
    int32_t n = Bnry_length(body) < 4 ? Bnry_length(body) : 4;
    if (n > 0)
        memcpy(b, Bnry_getptr(body), static_cast<size_t>(n));
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

uint32_t dutl_float_bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

float dutl_bits_float(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

/* Truncation toward zero that stays defined: NaN gives 0, values beyond the 32-bit
 * range give its nearest limit. */
int32_t dutl_float_to_int(float f)
{
    if (isnan(f))
        return 0;
    if (f >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (f < -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(f);
}

/* strtol with base 0, saturated to 32 bits; 0 when the text holds no number. */
int32_t dutl_text_to_int(const char *text)
{
    errno = 0;
    long long v = strtoll(text, nullptr, 0);
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

/* atof rounded to single precision; finite values beyond its range become infinities. */
float dutl_text_to_float(const char *text)
{
    double d = strtod(text, nullptr);
    if (d > static_cast<double>(std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::infinity();
    if (d < -static_cast<double>(std::numeric_limits<float>::max()))
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

bool dutl_text_is_true(const char *text)
{
    for (const char *word : dutl_true_words)
        if (strcmp(text, word) == 0)
            return true;
    return false;
}

/* The local time as ctime writes it, without the newline; empty when the time cannot
 * be broken down. */
Dval *dutl_time_text(MTXID ctx, int32_t seconds)
{
    static constexpr const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = seconds;
    struct tm tm;
    char buf[64];
    int len = 0;
    if (localtime_r(&t, &tm) != nullptr && tm.tm_wday >= 0 && tm.tm_wday < 7 && tm.tm_mon >= 0 && tm.tm_mon < 12)
        len = snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[tm.tm_wday], months[tm.tm_mon],
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
    if (len < 0 || len >= static_cast<int>(sizeof buf))
        len = 0;
    return dutl_string_result(ctx, buf, len);
}

const char *dutl_text(const Dval *cell) { return Dstr_getstr(static_cast<const Dstr *>(Dval_get_ptr(cell))); }

const Bnry *dutl_bytes(const Dval *cell) { return static_cast<const Bnry *>(Dval_get_ptr(cell)); }

/* The scalar, string and binary rules. The source holds a value with a body where its
 * type has one. */
Dval *dutl_apply(DutlRule rule, MTXID ctx, const Dval *src, int tbt)
{
    int32_t word = Dval_get_ival(src);
    switch (rule) {
    case R_INT2BOOL:
        return dutl_scalar_result(BT_BOOLEAN, word != 0 ? 1 : 0);
    case R_RETYPE:
        return dutl_scalar_result(tbt, word);
    case R_INT2FLT:
        return dutl_float_result(static_cast<float>(word));
    case R_INT2STR: {
        const char *text = Sdl_ltoa(word);
        return dutl_string_result(ctx, text, static_cast<int32_t>(strlen(text)));
    }
    case R_INT2BNRY:
    case R_FLT2BNRY: {
        uint8_t b[4];
        Be_put32(b, rule == R_INT2BNRY ? static_cast<uint32_t>(word) : dutl_float_bits(Dval_get_fval(src)));
        return dutl_binary_result(ctx, b, 4);
    }
    case R_BOOL2STR:
        return word != 0 ? dutl_string_result(ctx, "TRUE", 4) : dutl_string_result(ctx, "FALSE", 5);
    case R_TIME2STR:
        return dutl_time_text(ctx, word);
    case R_FLT2INT:
        return dutl_scalar_result(BT_INTEGER, dutl_float_to_int(Dval_get_fval(src)));
    case R_FLT2STR: {
        const char *text = Sdl_ftoa(static_cast<double>(Dval_get_fval(src)));
        return dutl_string_result(ctx, text, static_cast<int32_t>(strlen(text)));
    }
    case R_STR2INT:
        return dutl_scalar_result(BT_INTEGER, dutl_text_to_int(dutl_text(src)));
    case R_STR2FLT:
        return dutl_float_result(dutl_text_to_float(dutl_text(src)));
    case R_STR2BOOL:
        return dutl_scalar_result(BT_BOOLEAN, dutl_text_is_true(dutl_text(src)) ? 1 : 0);
    case R_STR2TIME:
        return dutl_scalar_result(BT_TIME, Parsedatetime(dutl_text(src)));
    case R_STR2BNRY: {
        const char *text = dutl_text(src);
        return dutl_binary_result(ctx, text, static_cast<int32_t>(strlen(text)));
    }
    case R_BNRY2INT:
        return dutl_scalar_result(BT_INTEGER, static_cast<int32_t>(dutl_get_be32(dutl_bytes(src))));
    case R_BNRY2FLT:
        return dutl_float_result(dutl_bits_float(dutl_get_be32(dutl_bytes(src))));
    case R_BNRY2STR: {
        const Bnry *b = dutl_bytes(src);
        return dutl_string_result(ctx, reinterpret_cast<const char *>(Bnry_getptr(b)), Bnry_length(b));
    }
    default:
        QVD_ASSERT(false);
        return nullptr;
    }
}

/* Whether the cell's value can be read: an initialised cell, with a body where its
 * type has one. */
bool dutl_readable(const Dval *cell)
{
    if (!Dval_is_init(cell))
        return false;
    int bt = Dval_get_basetype(cell);
    return !(bt == BT_STRING || bt == BT_BINARY) || Dval_get_ptr(cell) != nullptr;
}

/* Dutl_sametype, answering 0 where a composite on either side has no body to compare. */
bool dutl_cnv_sametype(const Dval *left, const Dval *right)
{
    if ((Dval_get_basetype(left) == BT_COMP && !Dval_is_init(left)) ||
        (Dval_get_basetype(right) == BT_COMP && !Dval_is_init(right)))
        return false;
    return Dutl_sametype(left, right) != 0;
}

/* A deep copy of the source in a temporary cell; null when the copy fails. */
Dval *dutl_tmp_copy(MTXID ctx, const Dval *src)
{
    Dval *tmp = Dval_tmpget();
    if (!Dutl_copy(ctx, src, tmp)) {
        Dval_fill(tmp, BT_VOID, 0, MTXID_BAD, 0);
        return nullptr;
    }
    return tmp;
}

Dval *dutl_to_generic(MTXID ctx, Dval *src, int copy)
{
    /* A composite stored inline is part of its container's run of cells and cannot
     * become a generic in place: it is copied out instead. */
    bool inline_cpst = Dval_get_basetype(src) == BT_COMP && !Dval_is_absp(src);
    if (!copy && !inline_cpst) {
        Dval_set_generic(src, 1);
        return src;
    }
    if (Dval_get_basetype(src) == BT_COMP && !Dval_is_init(src))
        return nullptr;
    Dval *tmp = dutl_tmp_copy(ctx, src);
    if (tmp != nullptr)
        Dval_set_generic(tmp, 1);
    return tmp;
}

} // namespace

extern "C" {

Dval *Dutl_convert(MTXID ctx, Dval *source, const Dval *prototype, int copy)
{
    QVD_NIL(source);
    QVD_NIL(prototype);
    int sbt = Dval_get_basetype(source);
    int tbt = Dval_get_basetype(prototype);
    if (sbt < 0 || sbt > BT_LAST || tbt < 0 || tbt > BT_LAST || sbt == BT_BAD || tbt == BT_BAD)
        return nullptr;
    if (sbt == tbt && sbt != BT_COMP) {
        if (sbt == BT_PTR)
            /* A reference copied would not be tracked when its target moves. */
            return copy ? nullptr : source;
        if (!dutl_cnv_sametype(source, prototype))
            return nullptr;
        return copy ? dutl_tmp_copy(ctx, source) : source;
    }
    DutlRule rule = dutl_rules[sbt][tbt];
    switch (rule) {
    case R_NONE:
        return nullptr;
    case R_TOGENERIC:
        return dutl_to_generic(ctx, source, copy);
    case R_GENERIC:
        return Gnrc_cast(ctx, source, prototype, copy);
    case R_CPST2CPST:
    case R_CPST2DARY:
    case R_CPST2TABL:
        /* A composite without a body has no members to re-label or spread. */
        if (!Dval_is_init(source) || (rule == R_CPST2CPST && !Dval_is_init(prototype)))
            return nullptr;
        if (rule == R_CPST2CPST)
            return Cpst_cpst2cpst(ctx, source, prototype, copy);
        if (rule == R_CPST2DARY)
            return Dary_cpst2dary(ctx, source, prototype);
        return Tabl_cpst2tabl(ctx, source, prototype);
    default:
        if (!dutl_readable(source))
            return dutl_unset_result(ctx, tbt);
        return dutl_apply(rule, ctx, source, tbt);
    }
}

Dval *Gnrc_cast(MTXID ctx, Dval *source, const Dval *prototype, int copy)
{
    QVD_NIL(source);
    QVD_NIL(prototype);
    if (!Dval_is_init(source))
        return nullptr;
    int generic = Dval_is_generic(source);
    Dval_set_generic(source, 0);
    if (!dutl_cnv_sametype(source, prototype)) {
        ESTK_PUSH(EMI_WARNING, DUTL_MSG_GNRC_CAST);
        Dval_set_generic(source, generic);
        return nullptr;
    }
    if (!copy)
        return source;
    Dval *tmp = dutl_tmp_copy(ctx, source);
    Dval_set_generic(source, generic);
    return tmp;
}

} // extern "C"
