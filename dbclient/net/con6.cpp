/*
 * con6.cpp - six-bit text coding (con6.h).
 */
#include "net/con6.h"

#include <array>
#include <cstdint>

namespace {

// Turns binary blocks into text over a 64-character alphabet and back, each direction in one pass
// with no state kept between calls. The encoder indexes the alphabet directly, while the decoder
// looks characters up in a reverse table built from the same string, so changing the string
// changes both directions together.
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";

/* The reverse table, made at compile time; characters outside the alphabet map to 0. */
constexpr std::array<uint8_t, 256> make_reverse()
{
    std::array<uint8_t, 256> r{};
    for (int i = 0; i < 64; i++)
        r[static_cast<unsigned char>(kAlphabet[i])] = uint8_t(i);
    return r;
}
constexpr std::array<uint8_t, 256> kReverse = make_reverse();

} // namespace

extern "C" {

int conbinto6(const unsigned char *in, char *out, int n)
{
    int o = 0, i = 0;
    for (; n - i >= 3; i += 3) {
        unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out[o++] = kAlphabet[((b1 & 0x0f) << 2) | (b2 >> 6)];
        out[o++] = kAlphabet[b2 & 0x3f];
    }
    // The last character of a short group has zeros in its unused low bits: the single byte 0xFF
    // gives values 63 and 48, so "_w", and con6tobin rebuilds 255 from them as 252 | 3.
    if (n - i == 1) {
        unsigned b0 = in[i];
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[(b0 & 0x03) << 4];
    } else if (n - i == 2) {
        unsigned b0 = in[i], b1 = in[i + 1];
        out[o++] = kAlphabet[b0 >> 2];
        out[o++] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out[o++] = kAlphabet[(b1 & 0x0f) << 2];
    }
    return o;
}

int con6tobin(const char *in, unsigned char *out, int n)
{
    auto v = [&](int k) { return unsigned(kReverse[static_cast<unsigned char>(in[k])]); };
    int o = 0, i = 0;
    for (; n - i >= 4; i += 4) {
        unsigned c0 = v(i), c1 = v(i + 1), c2 = v(i + 2), c3 = v(i + 3);
        out[o++] = uint8_t((c0 << 2) | (c1 >> 4));
        out[o++] = uint8_t(((c1 & 0x0f) << 4) | (c2 >> 2));
        out[o++] = uint8_t(((c2 & 0x03) << 6) | c3);
    }
    int left = n - i;
    // One leftover character has only six bits, too few for a byte, so it is dropped.
    if (left >= 2) {
        unsigned c0 = v(i), c1 = v(i + 1);
        out[o++] = uint8_t((c0 << 2) | (c1 >> 4));
        if (left == 3) {
            unsigned c2 = v(i + 2);
            out[o++] = uint8_t(((c1 & 0x0f) << 4) | (c2 >> 2));
        }
    }
    return o;
}

} // extern "C"
