/*
 * sl.h - the session header (sl.cpp): six bytes in front of the connect messages, and
 * of every message on a connection that carries headers.
 *
 *   offset 0  int16 length  whole message, header included (data + 6); read sign-extended
 *          2  byte  type    1 connect, 2 accepted, 3 refused, 6 data, 10 connect over a
 *                           shared connection, 11/12 its accept/refusal, 13 try later
 *          3  byte  id      multiplex id, or the protocol level with bit 7 "headers and
 *                           multiplexing" on connect messages
 *          4  int16 word    0 from the requesting side; a responder's buffer size
 *
 * The header of a text-form connect request travels as "sq" and the six-bit coding of
 * the six bytes (10 characters). The reader collects a header across as many pieces as
 * the transport delivers.
 */
#ifndef QVD_DBCLIENT_NET_SL_H
#define QVD_DBCLIENT_NET_SL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SL_HDRLEN 6
#define SL_HDRTEXTLEN 10
#define SL_MSGMAX 2056        /* longest connect message, header included */
#define SL_RESPMIN 16         /* shorter connect answers follow the old-style rules */
#define SLE_PROTO (-25595)    /* session protocol violated */

enum {
    SL_CONNECT = 1, SL_ACCEPT = 2, SL_REFUSE = 3, SL_DATA = 6, SL_OLDACCEPT = 8,
    SL_OLDREFUSE = 9, SL_MUXCONNECT = 10, SL_MUXACCEPT = 11, SL_MUXREFUSE = 12, SL_LATER = 13
};

/* A header being collected or written: got counts the raw bytes collected (0-6). */
typedef struct SlHdr {
    uint32_t got;
    uint8_t raw[SL_HDRLEN];
    int32_t length;
    uint8_t type;
    uint8_t id;
    int32_t word;
} SlHdr;

/* Writes the header into the SL_HDRLEN bytes before *data: -1 when fewer than 6 bytes
 * lie between start and *data; else moves *data back 6 and adds 6 to *len. The length
 * written is *len after the addition. */
int slHdrPut(uint8_t *start, uint8_t **data, int32_t *len, int type, int id, int word);
/* The text form of a header: "sq" and 8 six-bit characters into out (10 bytes). */
int slHdrText(const uint8_t raw[SL_HDRLEN], char out[SL_HDRTEXTLEN]);
/* Takes header bytes from *data (advancing it and reducing *len): 0 when the six are
 * collected, -1 when more are needed. */
int slHdrGet(SlHdr *h, const uint8_t **data, int32_t *len);
/* Checks a complete connect-response header and answers the connect result it means:
 * 0 accepted, 7 refused, 10 multiplexing refused, 128 try later; SLE_PROTO for a length
 * below SL_RESPMIN or above SL_MSGMAX, or a type no responder sends. *headers answers
 * bit 7 of the id (the connection carries headers); the id is left without it. */
int slRespCheck(SlHdr *h, int *headers);

#ifdef __cplusplus
}
#endif

#endif
