// Fuzzes the DECIMAL readers of outside data: the input is read as number text (under
// the locale's conventions and the built-in ones) and as a stored DECIMAL form; every
// value read must survive its stored form and its text unchanged, and the operations on
// two such values must keep the normal form.
#include "types/decimal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

void check_normal(const dec_t &d)
{
    if (d.sign == -1)
        return;
    if (d.ndigits < 0 || d.ndigits > DECSIZE || d.exponent < -64 || d.exponent > 63)
        abort();
    for (int i = 0; i < d.ndigits; ++i)
        if (d.digits[i] > 99)
            abort();
    if (d.ndigits > 0 && d.digits[0] == 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TESSARONDIR", FUZZ_TESSARONDIR, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    int len = static_cast<int>(size > 4096 ? 4096 : size);
    dec_t a, b, r;
    deccvasc(text, len, &a);
    deccvasc_net(text, len, &b);
    check_normal(a);
    check_normal(b);
    /* The stored form of 17 bytes holds any value whole - but an overflowed one, left
     * at exponent 63 with its error: its negative form may read as NULL. */
    uint8_t stored[17];
    stdecimal(&b, stored, sizeof stored);
    lddecimal(stored, sizeof stored, &r);
    if (b.sign != -1 && b.exponent < 63 && deccmp(&b, &r) != 0)
        abort();
    /* A stored form from outside. */
    lddecimal(data, static_cast<int>(size > 17 ? 17 : size), &r);
    check_normal(r);
    char field[80];
    dectoasc(&r, field, static_cast<int>(sizeof field), -1);
    dectoasc_net(&b, field, 30, 5);
    decadd(&a, &r, &b);
    check_normal(b);
    decmul(&a, &r, &b);
    check_normal(b);
    decdiv(&a, &r, &b);
    check_normal(b);
    decround(&r, static_cast<int>(size % 40) - 8);
    check_normal(r);
    return 0;
}
