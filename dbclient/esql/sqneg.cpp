/*
 * sqneg.cpp - capabilities, version, PAM and the session environment (sqneg.h).
 */
#include "esql/sqneg.h"

#include <stdio.h>
#include <string.h>

#include "base/genv.h"
#include "base/tcb.h"
#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"

namespace {

/* Bits a protocol number from 301 to 315 sets, each adding those of the protocols below
 * it (302 and 309 add none of their own). {byte, bits} pairs per protocol. */
struct ProtoBits {
    int protocol;
    int byte;
    uint8_t bits;
};
// The rows are ORed together, so their order has no effect. Protocol 303, for example, collects
// its own row and the five 301 rows: byte 1 gains 0x80 and byte 0 gains 0xbc.
constexpr ProtoBits kProtoBits[] = {
    {315, 4, 0x20}, {314, 4, 0x40}, {313, 4, 0x80}, {312, 3, 0x01}, {311, 3, 0x02},
    {310, 2, 0x80}, {308, 1, 0x02}, {307, 1, 0x04}, {306, 1, 0x08}, {305, 1, 0x10},
    {304, 1, 0x20}, {303, 1, 0x80},
    {301, 0, 0x04}, {301, 0, 0x08}, {301, 0, 0x10}, {301, 0, 0x20}, {301, 0, 0x80},
};

/* Version-text thresholds, first match wins. An empty `below` means no upper bound. */
struct VerBits {
    const char *atleast;
    const char *below;
    uint8_t b0, b1, b2;
};
// Order matters here, because the search stops at the first row that fits. The text "9.0315" stops
// at "9.03" and gains 0xb8 in byte 0. The bound "7.z" admits the 7.x texts because 'z' sorts after
// the digits; "8.00" fails it and falls through to "6.00", gaining only 0x80.
constexpr VerBits kVerBits[] = {
    {"9.03", "", 0x08 | 0x10 | 0x20 | 0x80, 0, 0},
    {"9.02", "", 0x10 | 0x20 | 0x80, 0, 0},
    {"9.00", "", 0x20 | 0x80, 0, 0},
    {"8.40", "", 0x80, 0x20, 0x20 | 0x40},
    {"8.31", "", 0x80, 0, 0x40},
    {"7.30", "7.z", 0x02 | 0x40 | 0x80, 0x40, 0},
    {"7.23", "7.z", 0x02 | 0x40 | 0x80, 0, 0},
    {"7.22", "7.z", 0x40 | 0x80, 0, 0},
    {"6.00", "", 0x80, 0, 0},
};

SqliMsgBuffer *buf_of(Sqlitcb *tcb) { return _sqcurbuf(tcb); }

// Adds bits to caps and clears none, so the bits already set from the protocol number stay. The
// comparison is by bytes, not by numeric value.
void version_text_bits(const char *v, uint8_t *caps)
{
    for (const VerBits &r : kVerBits) {
        if (strcmp(v, r.atleast) < 0)
            continue;
        if (r.below[0] != '\0' && strcmp(v, r.below) >= 0)
            continue;
        caps[0] |= r.b0;
        caps[1] |= r.b1;
        caps[2] |= r.b2;
        return;
    }
}

/* Reads a code that must be `want`; otherwise the protocol error. */
bool expect(int want, SqliMsgBuffer *b, Sqlitcb *tcb)
{
    int code = _igetint(b);
    tcb->stmt_active = 0;
    // A matching code read from a broken buffer is refused too, since the connection can no longer
    // carry the rest of the reply.
    if (code == want && !b->broken)
        return true;
    _sqproterr(tcb, code);
    return false;
}

} // namespace

extern "C" {

const uint8_t SQ_CLIENT_CAPS[8] = {0xff, 0xfe, 0x9f, 0xfe, 0x74, 0xaa, 0x52, 0x80};

char *_sq_mkintverstr(int protocol, char *dst)
{
    // Protocol 315 becomes "9.0315", a form that the text thresholds can compare like a server's
    // own version text.
    snprintf(dst, SQ_VERTEXT, "9.%04d", protocol % 10000);
    return dst;
}

void _sq_filter(char **text)
{
    char *t = *text;
    if (t == nullptr || t[0] == '\0')
        return;
    // A dot at index 1 or 2 means the text already starts with the major number. With the dot at
    // index 3, or none in the first four characters, two leading characters are dropped:
    // "A07.31.X" becomes "7.31.X".
    if (t[0] != '.') {
        int dot = -1;
        for (int i = 1; i <= 3 && t[i] != '\0'; ++i)
            if (t[i] == '.') {
                dot = i;
                break;
            }
        if (dot == 3 || dot == -1) {
            size_t len = strlen(t);
            t += len >= 2 ? 2 : len;
        }
    }
    char *first = strchr(t, '.');
    // Cuts the caller's buffer in place at the second dot, so "7.31.X" ends as "7.31". The
    // returned pointer lies inside that same buffer.
    if (first != nullptr) {
        char *second = strchr(first + 1, '.');
        if (second != nullptr)
            *second = '\0';
    }
    *text = t;
}

int wrtintversion(int protocol, Sqlitcb *)
{
    // Only the trace sees the capped number; the caller gets back the number it passed in.
    int capped = protocol > SQ_PROTO_CURRENT ? SQ_PROTO_CURRENT : protocol;
    if (_sqdbg) {
        const char rec[4] = {0x00, 0x6e, char(capped >> 8), char(capped)};
        dump_write_buffer(rec, 4, CheckOsInit(), nullptr);
        trace_set_version(capped);
    }
    return protocol;
}

int _sqverifyver(Sqlitcb *tcb, uint8_t *caps, int protocol)
{
    SqliConnection *c = tcb->curconn;
    SqliMsgBuffer *b = buf_of(tcb);
    if (c == nullptr || b == nullptr)
        return -1;
    // Three routes follow: the current protocol exchanges capability bytes and skips the text
    // rules, another nonzero protocol makes up a version text and uses the table, and 0 asks the
    // server for its version text.
    bool text_rules = true;
    if (protocol != 0) {
        wrtintversion(protocol, tcb);
        if (protocol == SQ_PROTO_CURRENT) {
            text_rules = false;
            set_forkflag(1);
            _iputint(MSG_CAPABILITIES, b);
            _iputint(8, b);
            _iputbuf(SQ_CLIENT_CAPS, 8, b);
            _sqflip(tcb);
            if (!expect(MSG_CAPABILITIES, b, tcb))
                return -1;
            int n = _igetint(b);
            if (n < 0) {
                _sqproterr(tcb, 0);
                return -1;
            }
            // The reply goes through a zeroed array of full size, so a reply shorter than SQ_CAPS
            // leaves the remaining capability bytes 0 instead of keeping older values. The
            // caller's caps must have room for SQ_CAPS bytes.
            uint8_t got[SQ_CAPS] = {};
            int k = n < SQ_CAPS ? n : SQ_CAPS;
            _igetbuf(got, k, b);
            _igoblchars(n - k, b); /* the reply's bytes are padded as a whole */
            if (k == n && (n & 1))
                _igetpad(b);
            memcpy(caps, got, SQ_CAPS);
            if (!expect(MSG_END, b, tcb))
                return -1;
        } else {
            _sq_mkintverstr(protocol, c->srv_vertext);
            for (const ProtoBits &r : kProtoBits)
                if (protocol >= 301 && protocol <= 315 && protocol >= r.protocol &&
                    !(r.protocol == 302 || r.protocol == 309))
                    caps[r.byte] |= r.bits;
        }
    } else {
        _iputint(MSG_VERSION, b);
        _sqflip(tcb);
        if (!expect(MSG_VERSION, b, tcb))
            return -1;
        int n = _igetint(b);
        if (n < 0) {
            _sqproterr(tcb, 0);
            return -1;
        }
        char text[SQ_VERTEXT] = {};
        // At most 8 characters are kept and the rest of the reply is skipped, so that the next
        // read starts at the following code.
        int k = n < 8 ? n : 8;
        _igetbuf(text, k, b);
        _igoblchars(n - k, b);
        if (k == n && (n & 1))
            _igetpad(b);
        if (!expect(MSG_END, b, tcb))
            return -1;
        char *t = text;
        _sq_filter(&t);
        snprintf(c->srv_vertext, SQ_VERTEXT, "%s", t);
    }
    if (text_rules) {
        // A text that sorts below "6.00" ends the call with success, before the version, float and
        // VARCHAR settings below are touched.
        if (strcmp(c->srv_vertext, "6.00") < 0)
            return 0;
        version_text_bits(c->srv_vertext, caps);
    }
    if (caps[1] & 0x20)
        gset_dbver(1);
    _sqfloatrule(c);
    // In the tables, bit 0x04 of byte 1 comes with protocol 307 and later. Neither table reaches
    // byte 5, so they cannot enable the environment override that follows; a capability reply can.
    c->pad_varchar = (caps[1] & 0x04) ? 1 : 0;
    if ((caps[5] & 0x80) && getsesenv("TQZ_PAD_VARCHAR") != nullptr)
        c->pad_varchar = 0;
    return 0;
}

int _sqpamverify(Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return -1;
    _iputint(MSG_PAM_START, b);
    _sqflip(tcb);
    // One round per server message: a challenge is answered and the loop waits again, MSG_PAM_DONE
    // ends it with 0, and any other code makes the client send MSG_EXIT and fail.
    for (;;) {
        int code = _igetint(b);
        tcb->stmt_active = 0;
        if (b->broken)
            return -1;
        if (code == MSG_PAM_CHALLENGE) {
            int style = _igetint(b);
            int n = _igetint(b);
            // The length is checked before the read because the prompt array holds SQ_PAM_ANSWER
            // characters and a terminator.
            if (n < 0 || n > SQ_PAM_ANSWER)
                return -1;
            char prompt[SQ_PAM_ANSWER + 1] = {};
            _igetpbuf(prompt, n, b);
            _igetint(b);
            if (tcb->pam_callback == nullptr)
                return -1;
            char answer[SQ_PAM_ANSWER + 1] = {};
            int r = tcb->pam_callback(prompt, answer, style);
            if (r != 0) {
                explicit_bzero(answer, sizeof answer);
                return -1;
            }
            // Only styles 1 and 2 send an answer back. For other styles the callback just gets the
            // prompt, and the next message is read at once.
            if (style == 1 || style == 2) {
                // The callback may have filled the whole array, so the last byte is forced to 0
                // before strlen.
                answer[SQ_PAM_ANSWER] = '\0';
                int len = int(strlen(answer));
                _iputint(MSG_PAM_ANSWER, b);
                _iputlbuf(answer, len, b);
                _sqflip(tcb);
            }
            // The answer may be a password; explicit_bzero is used because the compiler may drop a
            // plain memset of an array that is not read again.
            explicit_bzero(answer, sizeof answer);
            continue;
        }
        if (code == MSG_PAM_DONE) {
            _igetint(b);
            return 0;
        }
        _igetint(b);
        _iputint(MSG_EXIT, b);
        _sqflip(tcb);
        tcb->stmt_active = 0;
        return -1;
    }
}

void _sqs_env(int count, const char *const *names, char *const *values, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr || count <= 0 || names == nullptr || values == nullptr)
        return;
    auto even = [](size_t n) { return int((n + 1) & ~size_t(1)); };
    // The lengths must be known before the first pair is written. The pair "DBDATE" and "MDY4/"
    // counts 6 + 6 + 4, the value being padded from 5 to 6, so total becomes 20 and 22 is sent.
    int total = 4, maxname = 0, maxvalue = 0;
    for (int i = 0; i < count; ++i) {
        if (names[i] == nullptr || values[i] == nullptr)
            continue;
        int ln = even(strlen(names[i])), lv = even(strlen(values[i]));
        total += ln + lv + 4;
        maxname = ln > maxname ? ln : maxname;
        maxvalue = lv > maxvalue ? lv : maxvalue;
    }
    _iputint(MSG_INFO, b);
    _iputint(6, b);
    _iputint(total + 2, b);
    _iputint(maxname, b);
    _iputint(maxvalue, b);
    for (int i = 0; i < count; ++i) {
        // Must skip the same entries as the sizing loop, or the announced length would not match
        // the bytes that follow.
        if (names[i] == nullptr || values[i] == nullptr)
            continue;
        _iputlbuf(names[i], int(strlen(names[i])), b);
        _iputlbuf(values[i], int(strlen(values[i])), b);
    }
    _iputint(0, b);
    _iputint(0, b);
    _sqr_eot(tcb);
}

void _sqs_info(int flag, int, int, int, int, int, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    _iputint(MSG_INFO, b);
    if (flag) {
        _iputint(1, b);
        _iputint(0, b);
    }
    _iputint(0, b);
    _sqflip(tcb);
}

int tqz_isius(void)
{
    Sqlitcb *tcb = getsqlitcb();
    if (tcb == nullptr || tcb->curconn == nullptr)
        return -1;
    // Gives 9 or 0 by one capability bit, and -1 when there is no connection to ask about.
    return (tcb->curconn->caps[0] & SQ_CAP0_V9) ? 9 : 0;
}

const char *sqli_server_version(void)
{
    Sqlitcb *tcb = getsqlitcb();
    if (tcb == nullptr || tcb->curconn == nullptr)
        return nullptr;
    // Points at the connection's own text, not at a copy, so a later version exchange on it
    // changes what the caller sees.
    return tcb->curconn->srv_vertext;
}

} // extern "C"
