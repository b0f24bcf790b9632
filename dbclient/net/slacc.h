/*
 * slacc.h - the session layer's accepting half (slacc.cpp): the client's connect
 * request collected from a new connection in any of the three forms a client sends,
 * and the session header of the connect response.
 *
 * Forms of a connect request on a new connection:
 *   - a binary session header of type 1 (length 7 to 2056) and length - 6 body bytes;
 *   - the header's text form: "sq" and the 8-character six-bit coding of the 6 header
 *     bytes, then length - 6 body bytes;
 *   - no header: a text request ("zodaver ..." or "sqle...") that ends with its NUL.
 * The length counts the body and 6 header bytes in both header forms.
 *
 * The collector is fed bytes as the transport delivers them, in pieces of any size (a
 * header split 4 + 2, one byte at a time): SlAccIn says how many bytes it may take
 * next without passing the end of the request, so that a reader never takes bytes that
 * belong to what follows. Bytes past the end of the request in one piece are an error
 * (-25595), as are a request longer than the session header allows and a header of
 * another type; any other form is -408. Nothing is allocated: the record holds the
 * body (at most SL_MSGMAX - 6 bytes and a NUL).
 */
#ifndef QVD_DBCLIENT_NET_SLACC_H
#define QVD_DBCLIENT_NET_SLACC_H

#include <stdint.h>

#include "net/sl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SLACC_BODYMAX (SL_MSGMAX - SL_HDRLEN) /* longest connect request body */
#define SLACC_MALFORMED (-408)

/* How the request arrived (SlAccIn.form). */
enum { SLACC_NOHDR = 0, SLACC_BINHDR = 1, SLACC_TEXTHDR = 2 };

/* Phases of the collector. */
enum { SLACC_HEAD = 0, SLACC_TEXTHEAD = 1, SLACC_BODY = 2, SLACC_TONUL = 3, SLACC_DONE = 4 };

/* A connect request being collected. Zero it (slAccInit) before the first byte. */
typedef struct SlAccIn {
    int32_t phase;
    int32_t form;               /* SLACC_NOHDR, SLACC_BINHDR, SLACC_TEXTHDR */
    uint8_t head[SL_HDRTEXTLEN];
    int32_t nhead;
    SlHdr hdr;                  /* the header read, or the one assumed without a header */
    int32_t want;               /* body bytes the header announces (-1 up to the NUL) */
    int32_t nbody;
    uint8_t body[SLACC_BODYMAX + 1];    /* NUL-terminated when complete */
} SlAccIn;

void slAccInit(SlAccIn *in);
/* The most bytes the collector may take next (at least 1 until it is complete). */
int32_t slAccWant(const SlAccIn *in);
/* Takes len bytes: 0 the request is complete, 1 more bytes are needed, or the failure
 * status (-408 none of the three forms, -25595 too long or bytes past its end). */
int slAccFeed(SlAccIn *in, const uint8_t *data, int32_t len);
/* The protocol level the header names (its id without bit 7; 0 without a header) and
 * whether bit 7 asked for headers and multiplexing. */
int slAccLevel(const SlAccIn *in, int *mux_asked);

/* The response header in front of a body of n bytes: type SL_ACCEPT (reason 0),
 * SL_LATER (reason 0x80) or SL_REFUSE (any other reason), id = level with bit 7 clear
 * (this side grants no session headers on later messages), word = this side's buffer
 * size. out gets SL_HDRLEN bytes; -1 when the message would be longer than SL_MSGMAX. */
int slAccRspHeader(int reason, int level, int bufsize, int32_t n, uint8_t out[SL_HDRLEN]);

#ifdef __cplusplus
}
#endif

#endif
