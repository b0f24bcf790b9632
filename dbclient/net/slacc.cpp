// The session layer's accepting half: a client's connect request collected in any of
// its three forms, and the header of the connect response.
#include "net/slacc.h"

#include "net/con6.h"

#include <string.h>

namespace {

// One status covers an oversized request and bytes past its end.
constexpr int kTooLong = SLE_PROTO;

// These 64 characters carry six bits each, so 8 of them hold the 48 bits of a header.
bool six_bit(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_';
}

void decode_header(SlHdr *h, const uint8_t raw[SL_HDRLEN])
{
    memcpy(h->raw, raw, SL_HDRLEN);
    h->got = SL_HDRLEN;
    // High byte first: 08 08 gives 2056. The value is signed, so FF FF becomes -1 and fails the
    // lower bound in check_header.
    h->length = int16_t(uint16_t(raw[0] << 8 | raw[1]));
    h->type = raw[2];
    h->id = raw[3];
    h->word = int16_t(uint16_t(raw[4] << 8 | raw[5]));
}

// A header's length must leave room for a request (more than 2 body bytes) and stay
// within the longest connect message; the type must be a connect request.
int check_header(SlAccIn *in)
{
    const SlHdr &h = in->hdr;
    if (h.length > SL_MSGMAX)
        return kTooLong;
    if (h.length <= SL_HDRLEN + 2 || h.type != SL_CONNECT)
        return SLACC_MALFORMED;
    // The bounds above keep this between 3 and SLACC_BODYMAX, so the body always fits its array.
    in->want = h.length - SL_HDRLEN;
    in->phase = SLACC_BODY;
    return 1;
}

// Appends bytes of a request without header; it ends with its NUL, and nothing may
// follow the NUL in the same piece.
int take_to_nul(SlAccIn *in, const uint8_t *data, int32_t len)
{
    const void *nul = memchr(data, 0, size_t(len));
    // Counts the NUL itself; without one the whole piece is taken.
    int32_t n = nul == nullptr ? len : int32_t(static_cast<const uint8_t *>(nul) - data) + 1;
    if (n < len)
        return kTooLong;
    if (in->nbody + n > SLACC_BODYMAX)
        return kTooLong;
    memcpy(in->body + in->nbody, data, size_t(n));
    in->nbody += n;
    // A full body without its NUL can't be completed, so it fails now; otherwise slAccWant would
    // answer 0 for an unfinished request.
    if (nul == nullptr)
        return in->nbody < SLACC_BODYMAX ? 1 : kTooLong;
    // Stands in for the header that was never sent; its zero id makes slAccLevel report level 0
    // without multiplexing.
    in->hdr = SlHdr{};
    in->hdr.got = SL_HDRLEN;
    in->hdr.type = SL_CONNECT;
    in->hdr.length = in->nbody + SL_HDRLEN;
    in->want = in->nbody;
    in->body[in->nbody] = 0;
    in->phase = SLACC_DONE;
    return 0;
}

// The first six bytes decide the form.
int decide(SlAccIn *in)
{
    const uint8_t *h = in->head;
    // "sqle" must be tested before "sq", which it also matches. Read as binary lengths, "zo" and
    // "sq" are 31343 and 29553, far above SL_MSGMAX, so no valid binary header is mistaken for
    // text.
    if (memcmp(h, "zo", 2) == 0 || memcmp(h, "sqle", 4) == 0) {
        in->form = SLACC_NOHDR;
        in->phase = SLACC_TONUL;
        in->want = -1;
        // The bytes held as a possible header are really request text, so they move to the start
        // of the body.
        int32_t n = in->nhead;
        in->nhead = 0;
        return take_to_nul(in, h, n);
    }
    if (memcmp(h, "sq", 2) == 0) {
        in->form = SLACC_TEXTHDR;
        in->phase = SLACC_TEXTHEAD;
        return 1;
    }
    in->form = SLACC_BINHDR;
    decode_header(&in->hdr, h);
    return check_header(in);
}

int decide_text(SlAccIn *in)
{
    // The coding starts after the 2-byte "sq". It is checked here because the result of con6tobin
    // is not looked at.
    for (int k = 2; k < SL_HDRTEXTLEN; k++)
        if (!six_bit(in->head[k]))
            return SLACC_MALFORMED;
    uint8_t raw[SL_HDRLEN];
    con6tobin(reinterpret_cast<const char *>(in->head) + 2, raw, SL_HDRTEXTLEN - 2);
    decode_header(&in->hdr, raw);
    return check_header(in);
}

} // namespace

extern "C" {

void slAccInit(SlAccIn *in)
{
    // Zero is also SLACC_HEAD, so collecting starts with the header bytes.
    memset(in, 0, sizeof *in);
}

int32_t slAccWant(const SlAccIn *in)
{
    switch (in->phase) {
    case SLACC_HEAD: return SL_HDRLEN - in->nhead;
    case SLACC_TEXTHEAD: return SL_HDRTEXTLEN - in->nhead;
    case SLACC_BODY: return in->want - in->nbody;
    case SLACC_TONUL: return SLACC_BODYMAX - in->nbody;
    default: return 0;
    }
}

int slAccFeed(SlAccIn *in, const uint8_t *data, int32_t len)
{
    if (in->phase == SLACC_DONE)
        return len > 0 ? kTooLong : 0;
    int r = 1;
    while (len > 0 && r == 1) {
        switch (in->phase) {
        case SLACC_HEAD:
        case SLACC_TEXTHEAD: {
            int32_t n = slAccWant(in);
            if (n > len)
                n = len;
            memcpy(in->head + in->nhead, data, size_t(n));
            in->nhead += n;
            data += n;
            len -= n;
            // Still short means the piece is used up; the next call goes on filling head.
            if (slAccWant(in) > 0)
                break;
            // A result of 1 keeps the loop running on the same piece: of 16 bytes with a binary
            // length of 16, 6 go to head and 10 to body.
            r = in->phase == SLACC_HEAD ? decide(in) : decide_text(in);
            break;
        }
        case SLACC_BODY: {
            int32_t n = in->want - in->nbody;
            if (len > n)
                return kTooLong;
            memcpy(in->body + in->nbody, data, size_t(len));
            in->nbody += len;
            len = 0;
            if (in->nbody == in->want) {
                // This NUL lies outside the announced length; body has one spare byte for it.
                in->body[in->nbody] = 0;
                in->phase = SLACC_DONE;
                r = 0;
            }
            break;
        }
        case SLACC_TONUL:
            r = take_to_nul(in, data, len);
            len = 0;
            break;
        default:
            return kTooLong;
        }
    }
    // Reached when a request without header ends at its sixth byte and the piece holds more.
    if (r == 0 && len > 0)
        return kTooLong;
    return r;
}

int slAccLevel(const SlAccIn *in, int *mux_asked)
{
    if (mux_asked != nullptr)
        *mux_asked = (in->hdr.id & 0x80) != 0 ? 1 : 0;
    // An id of 0xBC, for example, gives level 60 with multiplexing asked for.
    return in->hdr.id & 0x7f;
}

int slAccRspHeader(int reason, int level, int bufsize, int32_t n, uint8_t out[SL_HDRLEN])
{
    int32_t len = n + SL_HDRLEN;
    if (n < 0 || len > SL_MSGMAX)
        return -1;
    int type = reason == 0 ? SL_ACCEPT : reason == 0x80 ? SL_LATER : SL_REFUSE;
    // Same byte order as decode_header reads: a body of 100 bytes gives 00 6A.
    out[0] = uint8_t(len >> 8);
    out[1] = uint8_t(len);
    out[2] = uint8_t(type);
    out[3] = uint8_t(level & 0x7f);
    // Only the low 16 bits of bufsize are sent, so 65536 would go out as 0.
    out[4] = uint8_t(bufsize >> 8);
    out[5] = uint8_t(bufsize);
    return 0;
}

} // extern "C"
