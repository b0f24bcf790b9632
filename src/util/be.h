/*
 * be.h - big-endian words of the file and wire forms.
 *
 * Every stored or sent integer of the engine is written and read through these, byte by
 * byte, so no form depends on the host's byte order or on a struct's layout.
 */
#ifndef QVD_UTIL_BE_H
#define QVD_UTIL_BE_H

#include <stdint.h>

static inline void Be_put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static inline uint32_t Be_get32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

#endif
