/*
 * sqvalpriv.h - what the value, describe, row and return-type units share inside the run
 * time: the type-word tests and the current converters. Not for callers outside these
 * units.
 */
#ifndef QVD_DBCLIENT_ESQL_SQVALPRIV_H
#define QVD_DBCLIENT_ESQL_SQVALPRIV_H

#include "base/glsenv.h"

namespace sqv {

/* The built-in SQL codes: 0-18, 42, 52, 53. */
constexpr bool builtin(int base)
{
    return (base >= 0 && base <= 18) || base == 42 || base == 52 || base == 53;
}

/* A type word of a plain built-in type: a built-in base without the distinct bit, or a
 * word whose bits 0x8ff are 0x33. */
constexpr bool plain_word(int w)
{
    return (builtin(w & 0xff) && !(w & 0x800)) || (w & 0x8ff) == 0x33;
}

/* The type a described column or parameter takes from its type word: 40 for a
 * distinct type over a built-in base (and for the word 0x833), else its base. */
constexpr int desc_type(int w, bool *replaced)
{
    int b = w & 0xff;
    *replaced = (builtin(b) && (w & 0x800)) || (w & 0x8ff) == 0x833;
    return *replaced ? 40 : b;
}

/* The column flags of a type word. */
constexpr int col_flags(int w)
{
    int b = w & 0xff, f = 0;
    if (!(w & 0x100))
        f |= 0x1;
    if (w & 0x2000)
        f |= 0x4;
    else if (w & 0x4000)
        f |= 0x8;
    else if (w & 0x800)
        f |= 0x2;
    if (w & 0x1000) {
        f |= 0x40;
        if (b == 40 || b == 41)
            f |= 0x20;
    }
    return f;
}

/* The host code the value library reads and writes a host variable of type code
 * `code` through: an INTEGER, SERIAL or DATE variable given by its SQL code holds four
 * bytes, so it goes as the four-byte C int or date, never as a C long. Other codes
 * stay. */
constexpr int host_code(int code)
{
    int low = code & 0xff;
    if (low == 2 || low == 6)
        return (code & ~0xff) | 102;
    if (low == 7)
        return (code & ~0xff) | 110;
    return code;
}

/* The current locale environment's converter (to the database code set or from it),
 * null when texts are not converted. */
inline GlConv *converter(bool to_db)
{
    GlsEnv *e = CheckGlsEnv();
    if (e == nullptr || e->state == nullptr)
        return nullptr;
    return to_db ? e->state->cv_client2db : e->state->cv_db2client;
}

} // namespace sqv

#endif
