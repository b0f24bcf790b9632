/*
 * sdl.cpp - number text into the shared buffer, and the millisecond clock.
 */
#define QVD_SRC "src/util/sdl"
#include "util/sdl.h"

#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>

#include <charconv>

namespace {
// Shared by the three converters; every call overwrites the previous text.
char sdl_numbuf[SDL_NUMBUF_SIZE];

// The decimal text of an integer ("%ld" and "%d" write the same), without the formatter:
// converted numbers are made on every value cast to a string.
template <typename Int> const char *sdl_decimal(Int value)
{
    char *end = std::to_chars(sdl_numbuf, sdl_numbuf + sizeof sdl_numbuf - 1, value).ptr;
    *end = '\0';
    return sdl_numbuf;
}
} // namespace

extern "C" const char *Sdl_ltoa(long value) { return sdl_decimal(value); }

extern "C" const char *Sdl_itoa(int32_t value) { return sdl_decimal(value); }

extern "C" const char *Sdl_ftoa(double value)
{
    snprintf(sdl_numbuf, sizeof sdl_numbuf, "%.16g", value);
    return sdl_numbuf;
}

extern "C" char *Sdl_sprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsprintf(buf, fmt, ap);
    va_end(ap);
    return buf;
}

extern "C" int32_t Sdl_get_time_ms(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Wraps at 32 bits by design: only differences of nearby readings matter.
    uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}
