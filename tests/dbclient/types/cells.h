/*
 * cells.h - value cells of the common types made by hand, for the tests of the cell's
 * conversions. Text cells point at the caller's text, which must outlive them.
 */
#pragma once

#include "types/rval.h"

#include <string.h>

inline rval_t text_cell(const char *s, int type = SQLCHAR)
{
    rval_t c{};
    c.type = static_cast<int16_t>(type);
    c.value.str.text = const_cast<char *>(s);
    c.value.str.length = static_cast<int>(strlen(s));
    return c;
}

inline rval_t int_cell(int32_t v, int type = SQLINT)
{
    rval_t c{};
    c.type = static_cast<int16_t>(type);
    c.value.ival = v;
    return c;
}

inline rval_t dbl_cell(double v)
{
    rval_t c{};
    c.type = SQLFLOAT;
    c.value.dval = v;
    return c;
}
