// Fuzzes six-bit decoding of text that arrives inside connect messages: any characters
// decode into exactly the length the coding gives, without touching the byte after it,
// and the decoded bytes encode and decode back to themselves.
#include "net/con6.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    int n = int(size);
    const char *text = reinterpret_cast<const char *>(data);
    std::vector<uint8_t> out(size_t(CON6_DECLEN(n)) + 1, 0x5c);
    int got = con6tobin(text, out.data(), n);
    if (got != CON6_DECLEN(n) || out.back() != 0x5c)
        abort();
    std::vector<char> again(size_t(CON6_ENCLEN(got)) + 1, 0x5c);
    int chars = conbinto6(out.data(), again.data(), got);
    if (chars != CON6_ENCLEN(got) || again.back() != 0x5c)
        abort();
    std::vector<uint8_t> back(size_t(got) + 1, 0x5c);
    if (con6tobin(again.data(), back.data(), chars) != got || memcmp(back.data(), out.data(), size_t(got)) != 0)
        abort();
    return 0;
}
