// The session header: written in front of a message, collected from a stream that may
// deliver it a byte at a time, and checked on a connect response.
#include "net/sl.h"

#include "net/con6.h"

#include <string.h>

namespace {

void decode(SlHdr *h)
{
    // The cast through int16_t keeps the sign: ff fe reads as -2, which slRespCheck then refuses
    // as too short. word stays unsigned, 0 to 65535.
    h->length = int16_t(uint16_t(h->raw[0] << 8 | h->raw[1]));
    h->type = h->raw[2];
    h->id = h->raw[3];
    h->word = h->raw[4] << 8 | h->raw[5];
}

}  // namespace

extern "C" {

// The caller must leave 6 free bytes before the data, so that nothing is moved. For 100 data bytes
// *len becomes 106 and the length bytes are 00 6a.
int slHdrPut(uint8_t *start, uint8_t **data, int32_t *len, int type, int id, int word)
{
    if (start == nullptr || data == nullptr || *data == nullptr || len == nullptr ||
        *data - start < SL_HDRLEN)
        return -1;
    *data -= SL_HDRLEN;
    *len += SL_HDRLEN;
    uint8_t *p = *data;
    p[0] = uint8_t(*len >> 8);
    p[1] = uint8_t(*len);
    p[2] = uint8_t(type);
    p[3] = uint8_t(id);
    p[4] = uint8_t(word >> 8);
    p[5] = uint8_t(word);
    return 0;
}

int slHdrText(const uint8_t raw[SL_HDRLEN], char out[SL_HDRTEXTLEN])
{
    out[0] = 's';
    out[1] = 'q';
    // 48 bits in groups of six make the 8 characters expected here.
    return conbinto6(raw, out + 2, SL_HDRLEN) == SL_HDRTEXTLEN - 2 ? 0 : -1;
}

// got must be 0 before the first piece and carries the progress between calls. With got 4 and 10
// bytes offered, 2 are taken and 8 stay for the caller as message data.
int slHdrGet(SlHdr *h, const uint8_t **data, int32_t *len)
{
    if (h == nullptr || data == nullptr || len == nullptr || h->got > SL_HDRLEN)
        return -1;
    int32_t want = int32_t(SL_HDRLEN - h->got);
    // A negative length counts as no bytes.
    int32_t n = *len < want ? (*len < 0 ? 0 : *len) : want;
    if (n > 0)
        memcpy(h->raw + h->got, *data, size_t(n));
    h->got += uint32_t(n);
    *data += n;
    *len -= n;
    if (h->got < SL_HDRLEN)
        return -1;
    decode(h);
    return 0;
}

int slRespCheck(SlHdr *h, int *headers)
{
    if (h == nullptr || h->got != SL_HDRLEN)
        return SLE_PROTO;
    if (h->length < SL_RESPMIN || h->length > SL_MSGMAX)
        return SLE_PROTO;
    if (headers != nullptr)
        *headers = (h->id & 0x80) != 0;
    // An id of 0xbc gives *headers 1 and leaves 0x3c, level 60. As the bit is removed from h, a
    // second check of the same header would answer 0 headers.
    h->id &= 0x7f;
    switch (h->type) {
    case SL_ACCEPT:
    case SL_OLDACCEPT:
    case SL_MUXACCEPT:
        return 0;
    case SL_REFUSE:
    case SL_OLDREFUSE:
        return 7;
    case SL_MUXREFUSE:
        return 10;
    case SL_LATER:
        return 128;
    default:
        return SLE_PROTO;
    }
}

}  // extern "C"
