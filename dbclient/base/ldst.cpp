// Converts column values between host variables and their stored bytes. Integer and floating-point
// routines go through one pair of byte loops, ldst_get and ldst_put, with memcpy moving the bit
// pattern in and out of a float or double. Character routines trim or pad blanks, and the blob
// routines walk a descriptor field by field at fixed offsets. No state is kept between calls.
#define QVD_SRC "dbclient/base/ldst"
#include "base/ldst.h"

#include "base/gstr.h"

#include <string.h>

namespace {

const uint8_t ldst_ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Earlier bytes shift up as later ones come in, so bytes 01 02 give 0x0102, or 258. n may be at
// most 8, the width of the result.
uint64_t ldst_get(const void *p, int n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | b[i];
    return v;
}

// Fills from the last byte back, taking the low eight bits each time; bits above n bytes are
// dropped.
void ldst_put(uint64_t v, void *p, int n)
{
    uint8_t *b = static_cast<uint8_t *>(p);
    for (int i = n - 1; i >= 0; --i) {
        b[i] = static_cast<uint8_t>(v & 0xff);
        v >>= 8;
    }
}

int16_t ldst_get16(const uint8_t *p)
{
    // Narrowing to 16 bits before the signed cast brings the sign back: bytes ff fe give 65534 and
    // then -2.
    return static_cast<int16_t>(static_cast<uint16_t>(ldst_get(p, 2)));
}

int32_t ldst_get32(const uint8_t *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(ldst_get(p, 4)));
}

} // namespace

extern "C" {

int32_t ldlong(const void *p)
{
    return ldst_get32(static_cast<const uint8_t *>(p));
}

void stlong(int32_t value, void *p)
{
    ldst_put(static_cast<uint32_t>(value), p, 4);
}

void stshort(int value, void *p)
{
    ldst_put(static_cast<uint16_t>(value), p, 2);
}

// Trailing blanks are dropped by tqz_byleng, so dst needs up to n + 1 bytes. The result is field,
// not dst.
const char *ldchar(const char *field, int n, char *dst)
{
    int len = tqz_byleng(field, n);
    memmove(dst, field, static_cast<size_t>(len));
    dst[len] = '\0';
    return field;
}

// A null s gives a field of blanks, a longer one is cut at n, and no terminator is written: "ab"
// with n 4 becomes a, b and two blanks.
void stchar(const char *s, char *field, int n)
{
    int i = 0;
    for (; s != nullptr && i < n && s[i] != '\0'; ++i)
        field[i] = s[i];
    for (; i < n; ++i)
        field[i] = ' ';
}

void ldvarchar(const unsigned char *p, int n, char *dst)
{
    // The stored length is held to n, so n + 1 bytes in dst are enough; a negative n counts as 0.
    int len = p[0] < n ? p[0] : n;
    if (len < 0)
        len = 0;
    memmove(dst, p + 1, static_cast<size_t>(len));
    dst[len] = '\0';
}

int stvarchar(const char *s, unsigned char *p, int n)
{
    // NULL is kept as length 1 with a zero byte, which sets it apart from the empty string, stored
    // with length 0.
    if (s == nullptr) {
        p[0] = 1;
        p[1] = '\0';
        return 0;
    }
    int len = static_cast<int>(strlen(s));
    p[0] = static_cast<unsigned char>(len & 0xff);
    stchar(s, reinterpret_cast<char *>(p + 1), n);
    return len;
}

float ldfloat(const void *p)
{
    uint32_t bits = static_cast<uint32_t>(ldst_get(p, 4));
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

double lddbl(const void *p)
{
    uint64_t bits = ldst_get(p, 8);
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

void stfloat(double value, void *p)
{
    float f = static_cast<float>(value);
    uint32_t bits;
    memcpy(&bits, &f, 4);
    ldst_put(bits, p, 4);
}

void stdbl(double value, void *p)
{
    uint64_t bits;
    memcpy(&bits, &value, 8);
    ldst_put(bits, p, 8);
}

// The value is returned even when the indicator is 1; four 0xff bytes read as a NaN, so test the
// indicator first.
float ldfltnull(const void *p, int16_t *indicator)
{
    *indicator = bycmpr(p, ldst_ones, 4) == 0 ? 1 : 0;
    return ldfloat(p);
}

double lddblnull(const void *p, int16_t *indicator)
{
    *indicator = bycmpr(p, ldst_ones, 8) == 0 ? 1 : 0;
    return lddbl(p);
}

void stfltnull(double value, void *p, int null_flag)
{
    if (null_flag)
        memset(p, 0xff, 4);
    else
        stfloat(value, p);
}

void stdblnull(double value, void *p, int null_flag)
{
    if (null_flag)
        memset(p, 0xff, 8);
    else
        stdbl(value, p);
}

/* Every float format (0, 1 the network form, 2) is IEEE 754 big-endian on the wire, so
 * each gives the stored bytes above. */
float network_ldfloat(const void *p, int format) { return ldfloat(p); }
double network_lddbl(const void *p, int format) { return lddbl(p); }
void network_stfloat(double value, void *p, int format) { stfloat(value, p); }
void network_stdbl(double value, void *p, int format) { stdbl(value, p); }

float network_ldfltnull(const void *p, int16_t *indicator, int format)
{
    return ldfltnull(p, indicator);
}

double network_lddblnull(const void *p, int16_t *indicator, int format)
{
    return lddblnull(p, indicator);
}

void network_stfltnull(double value, void *p, int null_flag, int format)
{
    stfltnull(value, p, null_flag);
}

void network_stdblnull(double value, void *p, int null_flag, int format)
{
    stdblnull(value, p, null_flag);
}

// Fields are written one by one, so host padding and byte order stay out of the stored form. The
// offsets must match those in tblobload; the last field ends at 52 + 4 = 56, TBLOB_SIZE.
void tblobstore(const Tblob *blob, void *p)
{
    uint8_t *b = static_cast<uint8_t *>(p);
    memset(b, 0, TBLOB_SIZE);
    stshort(blob->s1, b + 0);
    stshort(blob->s2, b + 2);
    stlong(blob->l1, b + 4);
    stlong(blob->first, b + 8);
    stlong(blob->last, b + 12);
    stlong(blob->l4, b + 16);
    stlong(blob->l5, b + 20);
    stlong(blob->l6, b + 24);
    stlong(blob->l7, b + 28);
    stshort(blob->s3, b + 32);
    stshort(blob->s4, b + 34);
    stshort(blob->s5, b + 36);
    stshort(blob->flags, b + 38);
    stlong(blob->l8, b + 40);
    stlong(blob->l9, b + 44);
    stlong(blob->l10, b + 48);
    stlong(blob->l11, b + 52);
}

Tblob *tblobload(Tblob *blob, const void *p)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    blob->s1 = ldst_get16(b + 0);
    blob->s2 = ldst_get16(b + 2);
    blob->l1 = ldst_get32(b + 4);
    blob->first = ldst_get32(b + 8);
    blob->last = ldst_get32(b + 12);
    blob->l4 = ldst_get32(b + 16);
    blob->l5 = ldst_get32(b + 20);
    blob->l6 = ldst_get32(b + 24);
    blob->l7 = ldst_get32(b + 28);
    blob->s3 = ldst_get16(b + 32);
    blob->s4 = ldst_get16(b + 34);
    blob->s5 = ldst_get16(b + 36);
    blob->flags = ldst_get16(b + 38);
    blob->l8 = ldst_get32(b + 40);
    blob->l9 = ldst_get32(b + 44);
    blob->l10 = ldst_get32(b + 48);
    blob->l11 = ldst_get32(b + 52);
    return blob;
}

} // extern "C"
