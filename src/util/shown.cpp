#define QVD_SRC "src/util/shown"
#include "util/shown.h"

#include <stdio.h>
#include <string.h>

namespace {

/* The escape of one byte into piece (room for 5); its length. */
size_t shown_piece(unsigned char c, char *piece)
{
    if (c == '\\') {
        memcpy(piece, "\\\\", 2);
        return 2;
    }
    if (c >= 0x20 && c < 0x7f) {
        piece[0] = static_cast<char>(c);
        return 1;
    }
    static const char hex[] = "0123456789abcdef";
    piece[0] = '\\';
    piece[1] = 'x';
    piece[2] = hex[c >> 4];
    piece[3] = hex[c & 0xf];
    return 4;
}

/* Escapes bytes into out while at most limit characters; *whole tells whether every byte
 * went in. Answers the characters written; where "..." would go when not whole is *cut. */
size_t shown_fill(const char *bytes, size_t length, char *out, size_t limit, bool *whole, size_t *cut)
{
    size_t n = 0;
    *cut = 0;
    *whole = true;
    for (size_t i = 0; bytes != nullptr && i < length; i++) {
        char piece[4];
        size_t plen = shown_piece(static_cast<unsigned char>(bytes[i]), piece);
        if (n + plen > limit) {
            *whole = false;
            return n;
        }
        memcpy(out + n, piece, plen);
        n += plen;
        if (n + 3 <= limit)
            *cut = n;
    }
    return n;
}

} // namespace

extern "C" char *Shown_escape(const char *bytes, size_t length, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return out;
    bool whole = true;
    size_t cut = 0;
    size_t n = shown_fill(bytes, length, out, size - 1, &whole, &cut);
    if (!whole) {
        n = cut;
        if (n + 3 <= size - 1) {
            memcpy(out + n, "...", 3);
            n += 3;
        }
    }
    out[n] = '\0';
    return out;
}

extern "C" char *Shown_head(const char *bytes, size_t length, char *out, size_t size)
{
    if (out == nullptr || size < SHOWN_HEAD_SIZE)
        return Shown_escape(bytes, length, out, size);
    bool whole = true;
    size_t cut = 0;
    size_t n = shown_fill(bytes, length, out, SHOWN_HEAD_MAX, &whole, &cut);
    if (whole) {
        out[n] = '\0';
        return out;
    }
    snprintf(out + cut, size - cut, "... (%zu bytes)", length);
    return out;
}
