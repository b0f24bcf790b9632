/*
 * hexbytes.h - byte strings written as hex text, for the tests' golden images.
 */
#pragma once

#include <stdlib.h>

#include <string>

using Bytes = std::string;

/* Hex text ("00 01 ff", blanks anywhere between byte pairs) to bytes. */
inline Bytes H(const char *hex)
{
    Bytes out;
    for (const char *p = hex; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out += static_cast<char>(strtol(std::string(p, 2).c_str(), nullptr, 16));
        p += 2;
    }
    return out;
}
