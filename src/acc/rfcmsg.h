/*
 * rfcmsg.h - the texts that remote function calls travel in.
 *
 * Four formats, all decimal ASCII, shared byte for byte with every other program of the
 * product:
 *
 *   RFC_MSG          "!RFC!" "," L(8 digits) ";" envelope ";" data NUL
 *                    L = E + 1 + D + 1 counts everything after the 15-byte header, so a
 *                    frame is E + D + 17 bytes. The data may hold any byte, NUL included.
 *   RFC_ENVELOPE     "%ld,%s,%ld,%s,%s,%s": sequence, a text, a number, the kind
 *                    ("request", "reply", "ping"), the protocol "rfc", the sender's own
 *                    full address. No field holds "," or ";". The text is empty and the
 *                    number 0 but in the reply to a call that failed, where they say why
 *                    (Rfc_set_call_failure below).
 *   RFC_BODY         kind digit ('0' result wanted, '1' none), 'a' + result base type,
 *                    then module "," function "," privilege "," user "," and the
 *                    arguments, one value text after another (nonasc form) to the end.
 *   RFC_ADDRESS_MSG  "!RFC_ADDRESS!" A(8 digits) ";" address (no terminator), sent once by
 *                    the connecting side of every TCP connection.
 *
 * Frames come from peers: every parser here works inside the length it is given and
 * checks every length and count it reads before using it.
 *
 * Sequence numbers come from one process-wide counter (0 at start): a request that wants
 * a reply takes the next value (the first is 1); replies carry their request's number;
 * pings and one-way requests carry 0 and leave the counter alone.
 */
#ifndef QVD_ACC_RFCMSG_H
#define QVD_ACC_RFCMSG_H

#include <stdint.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RFC_MSG_PREFIX "!RFC!"
#define RFC_PREFIXLEN 5
#define RFC_HEADERLEN 15           /* "!RFC!,nnnnnnnn;" */
#define RFC_MIN_LENGTH 1           /* bounds of L that a TCP reader accepts */
#define RFC_MAX_LENGTH 99999999
#define RFC_MIN_TCP_FRAME 16       /* bounds of a whole frame a TCP writer sends */
#define RFC_MAX_TCP_FRAME 100000014 /* RFC_HEADERLEN + RFC_MAX_LENGTH */
#define RFC_MAX_UDP_FRAME 1400     /* one whole frame per datagram */

#define RFC_ADDRESS_PREFIX "!RFC_ADDRESS!"
#define RFC_ADDRESS_PREFIXLEN 13
#define RFC_ADDRESS_HEADERLEN 22   /* prefix, 8 digits, ";" */
#define RFC_ADDRESS_MAXLEN 612     /* largest A a reader accepts */

#define RFC_BODY_HEAD_SIZE 1024    /* the buffer behind Rfc_make_body */

/* Kinds of frames. */
#define RFC_KIND_REQUEST "request"
#define RFC_KIND_REPLY "reply"
#define RFC_KIND_PING "ping"
#define RFC_PROTOCOL "rfc"

/* The envelope of a parsed frame. A view: every pointer points into the writable frame
 * copy that rfc_parse_frame split in place (owned by whoever owns that copy). */
typedef struct RFC_ENVELOPE {
    long sequence;    /* signed 32-bit decimal on the wire */
    char *text;       /* empty, or the reason a call failed in its reply */
    long number;      /* 0, or that reason's message number */
    char *kind;       /* RFC_KIND_* */
    char *protocol;   /* RFC_PROTOCOL */
    char *sender;     /* the sender's own full address, as it wrote it */
} RFC_ENVELOPE;

/* A parsed frame: its envelope and data part. A view into the split copy, as above.
 * Invariant: 0 <= data_length and data + data_length lies inside the frame, before its
 * closing NUL. */
typedef struct RFC_MSG {
    RFC_ENVELOPE env;
    char *data;
    int32_t data_length; /* data bytes without the frame's closing NUL */
} RFC_MSG;

/* A parsed request body. A view into the body that Rfc_parse_body split in place (its
 * four commas overwritten with NUL). args_length counts the argument bytes plus one:
 * the body always lies in a frame whose NUL follows it. */
typedef struct RFC_BODY {
    int32_t kind;        /* 0 result wanted, 1 no result */
    int32_t result_bt;   /* base type of the expected result */
    char *module;
    char *function;
    char *privilege;     /* the privilege text as sent */
    char *user;          /* handed back only; the engine does not use it */
    char *args;
    int32_t args_length;
} RFC_BODY;

/* The head of a request body, up to and including the comma after the user name, built
 * from the active privilege and the session user (rfcid.h). One static buffer,
 * overwritten by the next call: copy it at once. A head that would not fit the buffer
 * gives an empty text. */
const char *Rfc_make_body(int kind, int result_bt, const char *module, const char *function);

/* Splits a body in place. Returns 1, or 0 (delivering nothing) when one of the four
 * commas is missing within the first length bytes. The privilege step: a number that is
 * not 0, or a text beginning with "0", is a claim; it becomes the active privilege when
 * the peer that "caller" names passes Rfc_peer_trusted, else the privilege becomes 0.
 * An empty or non-numeric text is the obsolete form: a warning goes to standard error
 * and the privilege is kept for a trusted peer, 0 for any other. The caller of the exec
 * hook restores the previous privilege when the call ends. The text result is always
 * the empty text. */
int Rfc_parse_body(char *body, int length, int *kind, int *result_bt, char **module,
                   char **function, char **text, char **user, char **args, int *args_length);
/* The same split into a record; 1 or 0 as above. */
int rfc_parse_body_rec(char *body, int length, RFC_BODY *out);

/* For each separator in turn, finds it forward from where the previous piece began,
 * overwrites it with NUL and starts the next piece after it. pieces gets one pointer
 * more than there are separators, then a null pointer. 0 as soon as one is missing. */
int rfc_split_str(char *text, const char *separators, char **pieces);

/* Splits a NUL-terminated writable copy of a frame of frame_length bytes (the whole
 * frame, its NUL included). Every output may be null. The frame must begin with "!RFC!"
 * (assertion). A missing separator pushes 6504 and answers 0. The data part is never
 * scanned; its length is the frame length minus its offset minus 1, and a frame too
 * short for that counts as malformed (6504). */
int rfc_parse_msg(char *frame, int frame_length, long *sequence, char **text, long *number,
                  char **kind, char **protocol, char **sender, char **data, int *data_length);
/* rfc_parse_msg into a record; 1 or 0 as above. */
int rfc_parse_frame(char *frame, int frame_length, RFC_MSG *out);
/* Puts back the eight separators that a successful rfc_parse_msg of frame overwrote,
 * so the frame reads as it came. (No field of a parsed frame holds a NUL: each cut is
 * the first NUL after the piece before it.) */
void rfc_unsplit_frame(char *frame);

/* Builds a whole frame in a block of the RFC context (Rfc_mtx): the caller sends
 * *frame_length bytes (E + D + 17: the closing NUL is sent) and frees the block.
 * *sequence in: the sequence to use; when it and flag are both 0 the next value of the
 * counter is taken and written back. flag: nonzero for replies, pings and one-way
 * requests. data may be null (empty data). Sender is Rfc_get_self(). Null after pushing
 * 6529 (no memory) or 6549 (data too long for any frame). */
char *rfc_build_msg(const char *text, long number, const char *kind, const char *protocol,
                    const char *data, int data_length, int *sequence, int flag,
                    int *frame_length);
/* The header and envelope of the frame rfc_build_msg would build for data_length data
 * bytes (the sequence taken as there), written into out: its length, E + 16. Unless out
 * has room for the head and two bytes more, nothing is written (out holds an empty text);
 * call again with a larger out, which takes no second sequence number. -1 after pushing 6549 (too long for any
 * frame). The frame is the head, the data bytes and one NUL. */
int rfc_frame_head(const char *text, long number, const char *kind, const char *protocol,
                   int data_length, int *sequence, int flag, char *out, int size);
/* The value the counter has reached (0 before the first two-way request). */
int rfc_last_sequence(void);

/* Checks the 15 header bytes a TCP reader received: 1 and *length = L when they begin
 * with "!RFC!" and the digits at offset 6 give 1 <= L <= 99999999; else 0 (the caller
 * reports 6505). Reads no byte beyond offset 14. */
int rfc_check_header(const char *header, int *length);

/* Formats the RFC_ADDRESS_MSG for an address into buffer; answers its length, 0 when the
 * address is empty, longer than RFC_ADDRESS_MAXLEN, or does not fit. No terminator is
 * counted, one is written. */
int rfc_format_addr_msg(const char *address, char *buffer, int size);
/* Checks the 22 header bytes of an RFC_ADDRESS_MSG: 1 and *length = A when the prefix
 * matches and 1 <= A <= 612; else 0 (the caller reports 6506). */
int rfc_check_addr_header(const char *bytes, int *length);

/* Why a served call failed, carried back in its reply's envelope: the number field holds
 * a message number and the text field a short reason. Receivers that do not look for a
 * reason read and ignore both, so the reply stays what every peer expects.
 *   Rfc_set_call_failure   the exec hook names why the call it serves failed (or was
 *                          answered with no value) before it answers;
 *   rfc_take_call_failure  the server takes it for the reply (0 and "" when none was
 *                          named) and clears it;
 *   rfc_set_reply_failure  Rfc_direct keeps the reason of the reply it took (0 and ""
 *                          for a reply without one, and before each call);
 *   Rfc_reply_failure      the caller reads it: the number, *text the reason.
 * A reason is cut to RFC_REASON_SIZE - 1 bytes, and every "," ";" and byte outside
 * printable ASCII becomes a blank, so no reason can split an envelope. */
#define RFC_REASON_SIZE 200
void Rfc_set_call_failure(int number, const char *text);
int rfc_take_call_failure(char *text, int size);
void rfc_set_reply_failure(long number, const char *text);
int Rfc_reply_failure(const char **text);

/* A text for dump lines that shows a frame without its data: the header and envelope as
 * they stand, then " <%d data bytes>". Call arguments may carry passwords, so the
 * dump never prints them. Writes at most size bytes (terminated) and answers out. */
char *rfc_frame_summary(const char *frame, int length, char *out, int size);
/* Peer bytes as a log line may hold them (Shown_escape of util/shown.h): printable
 * ASCII as it is, a backslash as "\\", every other byte as "\xHH"; at most size - 1
 * characters, the text cut at a whole escape and ended by "..." when it does not fit.
 * out. */
char *rfc_printable(const char *bytes, int length, char *out, int size);
/* The same for a NUL-terminated text, the escaped form in a buffer of the caller's. */
#define RFC_PRINTABLE_SIZE 256

#ifdef __cplusplus
}
#endif

#endif
