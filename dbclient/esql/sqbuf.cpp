/*
 * sqbuf.cpp - the message buffer: typed puts and gets, skips, the flush and receive
 * loops over the association's areas, and the connected flag (sqbuf.h).
 */
#include "esql/sqbuf.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "base/ldst.h"
#include "base/tcb.h"
#include "esql/sqconn.h"
#include "esql/sqstate.h"
#include "net/netcom.h"
#include "types/decimal.h"
#include "types/int8.h"

namespace {

constexpr int kDecMax = 17;     /* longest stored decimal */
constexpr int kSkipChunk = 128; /* skips go through a scratch area this size */

/* The break callback: armed only while a request is out and its replies unread. */
bool cb_armed(const SqliMsgBuffer *b)
{
    // The armed test reads the statement flag through a pointer that _sqswitchconn aims at the
    // process state's stmt_active, so clearing stmt_active disarms the callback at once. Until a
    // connection has been switched to, the pointer is null in its zeroed record and the callback
    // cannot run.
    const SqliConnection *c = b->conn;
    return c != nullptr && c->brk_func != nullptr && b->active != nullptr && *b->active != 0;
}

// Callers pass status 1 before a send or receive, 2 when it came back with ASF_AGAIN, and 0 when
// it is over. The callback pointer is used without a null test here, so cb_armed must have been
// true just before the call.
void cb_call(SqliMsgBuffer *b, int status)
{
    SqliConnection *c = b->conn;
    if (c->brk_withparam)
        reinterpret_cast<int (*)(int, int)>(c->brk_func)(status, c->brk_value);
    else
        reinterpret_cast<int (*)(int)>(c->brk_func)(status);
    // The status is kept in the connection so that code outside the callback can see how far the
    // wait got.
    c->brk_status = status;
    /* The next network wait comes back after the interval so the callback runs again. */
    b->ctl.timeout = c->brk_interval;
}

void set_asf_error(const ASF_Ctl &ctl)
{
    _iqset2err(ctl.asfcode, ctl.oserr, ctl.errstr[0] != '\0' ? ctl.errstr : nullptr);
}

/* Room for n bytes in place, or go through _iwrite. */
inline void put_n(const uint8_t *p, int n, SqliMsgBuffer *b)
{
    // A value that fits exactly is copied and leaves out_room at 0; the full area is not sent
    // until the next put or an explicit flush. With less room than n the value goes through
    // _iwrite, which splits it across two areas.
    if (b->out_room >= n && b->out_cur != nullptr) {
        memcpy(b->out_cur, p, size_t(n));
        b->out_cur += n;
        b->out_room -= n;
    } else {
        _iwrite(p, n, b);
    }
}

inline void get_n(uint8_t *p, int n, SqliMsgBuffer *b)
{
    // A value may straddle two receive areas, so when fewer than n bytes are left _iread collects
    // it piece by piece. The fast path never touches the association.
    if (b->in_left >= n) {
        memcpy(p, b->in_cur, size_t(n));
        b->in_cur += n;
        b->in_left -= n;
    } else {
        _iread(p, n, b);
    }
}

SqAsfCallFn g_default = ASF_Call;

void trace_in(SqliMsgBuffer *b)
{
    if (_sqdbg && b->in_left > 0)
        dump_read_buffer(b->in_left, reinterpret_cast<const char *>(b->in_start), CheckOsInit(),
                         b->ctl.ascid);
}

} // namespace

extern "C" {

SqAsfCallFn sq_asfcall = ASF_Call;

SqAsfCallFn sq_set_asfcall(SqAsfCallFn fn)
{
    SqAsfCallFn old = sq_asfcall;
    // Passing null restores ASF_Call through g_default, so a caller can undo an installation
    // without having kept the old pointer.
    sq_asfcall = fn != nullptr ? fn : g_default;
    return old;
}

/* ---- raw copies ------------------------------------------------------------------ */

void _iwrite(const void *bytes, int n, SqliMsgBuffer *b)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    // Each area is filled to its last byte before it is sent. With 10 bytes to write and room for
    // 4, the first pass copies 4, the second flushes and, given enough room in the fresh area,
    // copies the other 6.
    while (n > 0) {
        if (b->out_room <= 0 || b->out_cur == nullptr) {
            /* A failed send has recorded its error; the rest of the message is dropped. */
            if (b->broken || _iflushbuff(b) != 0 || b->out_room <= 0)
                return;
        }
        int k = n < b->out_room ? n : b->out_room;
        memcpy(b->out_cur, p, size_t(k));
        b->out_cur += k;
        b->out_room -= k;
        p += k;
        n -= k;
    }
}

void _iread(void *target, int n, SqliMsgBuffer *b)
{
    uint8_t *p = static_cast<uint8_t *>(target);
    // A read may need several receives, but the callback gets status 1 just once, before the first
    // of them; later wake-ups in the same read report 2.
    bool first = true;
    while (n > 0) {
        // Bytes already received are handed out before the broken flag is looked at, so data that
        // arrived before a failed send can still be read.
        if (b->in_left > 0) {
            int k = n < b->in_left ? n : b->in_left;
            memcpy(p, b->in_cur, size_t(k));
            b->in_cur += k;
            b->in_left -= k;
            p += k;
            n -= k;
            continue;
        }
        if (b->broken) {
            // The fill makes _igetint return -1 and _igetunsigned 65535, so a caller gets a
            // defined value instead of stack garbage; it must test broken to tell this from real
            // data.
            memset(p, 0xff, size_t(n));
            return;
        }
        if (first && cb_armed(b))
            cb_call(b, 1);
        first = false;
        // The wait limit and the callback interval share ctl.timeout, so the limit applies only
        // while the callback is not armed. This is also what decides below whether ASF_AGAIN is a
        // failure or just a wake-up.
        const bool limited = b->wait_ms > 0 && !cb_armed(b);
        if (limited)
            b->ctl.timeout = b->wait_ms;
        // On success the loop goes round again and copies from the new area; an area of size 0
        // simply leads to another receive.
        if (asf_recv(b) == 0) {
            b->in_cur = b->in_first = b->in_start;
            trace_in(b);
            if (cb_armed(b))
                cb_call(b, 0);
            continue;
        }
        if (b->ctl.asfcode == ASF_AGAIN && limited) {
            /* Nothing came within the limit: the server is taken as gone. */
            b->ctl.asfcode = -25580;
            b->ctl.oserr = ETIMEDOUT;
            snprintf(b->ctl.errstr, sizeof b->ctl.errstr, "no answer in %d ms", int(b->wait_ms));
            set_asf_error(b->ctl);
        } else if (b->ctl.asfcode == ASF_AGAIN) {
            if (cb_armed(b))
                cb_call(b, 2);
            // An expired interval is not an error: the code is cleared and the same receive is
            // tried again, so with an armed callback the read goes on until data or a real failure
            // arrives.
            b->ctl.asfcode = 0;
            continue;
        }
        // Only the part of the target not yet filled is overwritten. For a read of 8 that got 3
        // bytes before the failure, the last 5 become 0xff.
        memset(p, 0xff, size_t(n));
        b->broken = 1;
        b->in_left = 0;
        if (b->ostcb != nullptr)
            b->ostcb->read_failure = 1;
        if (cb_armed(b))
            cb_call(b, 0);
        b->ctl.timeout = -1;
        return;
    }
    // Puts back the unlimited wait, since the interval or limit set during this read would
    // otherwise stay in the control block for the next association call.
    b->ctl.timeout = -1;
}

/* ---- the association steps ------------------------------------------------------- */

int asf_sendballoc(SqliMsgBuffer *b)
{
    ASF_Request r{};
    r.type = ASF_SENDBALLOC;
    // A call that reports success without lending an area counts as a failure too, and gets
    // ASFE_BADREQ so that the recorded error is not 0.
    if (sq_asfcall(&b->ctl, &r) != 0 || r.u.data.buf == nullptr) {
        if (b->ctl.asfcode == 0)
            b->ctl.asfcode = ASFE_BADREQ;
        set_asf_error(b->ctl);
        // With no room and no descriptor, later puts end up in _iwrite, whose flush refuses on the
        // null descriptor, so the bytes are dropped without touching memory.
        b->out_room = 0;
        b->out_base = nullptr;
        b->out_desc = nullptr;
        return -1;
    }
    b->out_desc = r.u.data.buf;
    b->out_base = b->out_desc->p;
    b->out_room = b->out_desc->size;
    return 0;
}

int asf_send(SqliMsgBuffer *b)
{
    if (b->out_desc == nullptr) {
        b->ctl.asfcode = ASFE_BADREQ;
        set_asf_error(b->ctl);
        return -1;
    }
    // The descriptor is narrowed to the unsent range from out_start to out_cur before it is lent
    // back.
    b->out_desc->p = b->out_start;
    b->out_desc->size = int32_t(b->out_cur - b->out_start);
    ASF_Request r{};
    r.type = ASF_SEND;
    r.u.data.pword = -1;
    r.u.data.buf = b->out_desc;
    if (sq_asfcall(&b->ctl, &r) == 0)
        return 0;
    // After a partial send the descriptor's p is taken as the first unsent byte. If 60 of 100
    // bytes went, out_start moves by 60 and the next call computes a size of 40. No error is
    // recorded, because _iflushbuff repeats the send.
    if (b->ctl.asfcode == ASF_AGAIN) {
        b->out_start = b->out_desc->p;
        return -1;
    }
    set_asf_error(b->ctl);
    return -1;
}

int asf_recv(SqliMsgBuffer *b)
{
    ASF_Request r{};
    r.type = ASF_RECV;
    r.u.data.pword = -1;
    if (sq_asfcall(&b->ctl, &r) == 0 && r.u.data.buf != nullptr) {
        b->in_desc = r.u.data.buf;
        b->in_start = b->in_desc->p;
        b->in_left = b->in_desc->size > 0 ? b->in_desc->size : 0;
        return 0;
    }
    if (b->ctl.asfcode == 0)
        b->ctl.asfcode = ASFE_BADREQ;
    // ASF_AGAIN is returned without recording an error, because _iread and icheckread each decide
    // for themselves what an expired wait means.
    if (b->ctl.asfcode == ASF_AGAIN)
        return -1;
    set_asf_error(b->ctl);
    return -1;
}

int asf_recvbfree(SqliMsgBuffer *b)
{
    // Clearing in_desc after a good release makes a second call harmless; after a failed one the
    // descriptor is kept.
    if (b->in_desc == nullptr)
        return 0;
    ASF_Request r{};
    r.type = ASF_RECVBFREE;
    r.u.data.buf = b->in_desc;
    if (sq_asfcall(&b->ctl, &r) != 0) {
        set_asf_error(b->ctl);
        return -1;
    }
    b->in_desc = nullptr;
    return 0;
}

int _iflushbuff(SqliMsgBuffer *b)
{
    if (b->broken || b->out_desc == nullptr)
        return -1; /* the association is gone: its error is already recorded */
    if (_sqdbg && b->out_cur > b->out_start)
        dump_write_buffer(reinterpret_cast<const char *>(b->out_start),
                          int(b->out_cur - b->out_start), CheckOsInit(), b->ctl.ascid);
    if (cb_armed(b))
        cb_call(b, 1);
    int r;
    /* A partial send is repeated with the unsent rest; nothing else repeats. */
    for (;;) {
        r = asf_send(b);
        if (r == 0 || b->ctl.asfcode != ASF_AGAIN)
            break;
        if (cb_armed(b))
            cb_call(b, 2);
        b->ctl.asfcode = 0;
    }
    if (r == 0) {
        // The area just sent is no longer ours to write into, so a new one is borrowed before the
        // next put. If that fails the flush reports -1 although the data went out, and the missing
        // descriptor makes later flushes fail.
        r = asf_sendballoc(b);
        b->out_start = b->out_cur = b->out_base;
        if (r != 0)
            b->out_room = 0;
    } else {
        /* Nothing more goes to this association: later puts are dropped at once. */
        b->out_room = 0;
        b->broken = 1;
        r = -1;
    }
    if (cb_armed(b))
        cb_call(b, 0);
    b->ctl.timeout = -1;
    return r;
}

int initpipevbles(SqliMsgBuffer *b)
{
    b->ctl.flags = 1;
    b->ctl.timeout = -1;
    b->in_desc = nullptr;
    b->in_start = b->in_cur = b->in_first = nullptr;
    b->in_left = 0;
    b->broken = 0;
    b->bad = 0;
    // A send area that is already held is kept and only its write position goes back to the start,
    // which discards unsent bytes. The owner, the armed-flag pointer, the float form and the wait
    // limit are not reset here.
    if (b->out_desc == nullptr && asf_sendballoc(b) != 0)
        return -1;
    b->out_cur = b->out_start = b->out_base;
    return 0;
}

int _iget_outcnt(SqliMsgBuffer *b) { return b->out_room; }

/* One receive attempt without retry (length 0: only look). */
static int icheckread(SqliMsgBuffer *b)
{
    // The result is 0 when there is data to read, 1 when nothing has come yet, and -1 when the
    // association is broken.
    if (b->in_left > 0)
        return 0;
    if (b->broken)
        return -1;
    if (cb_armed(b))
        cb_call(b, 1);
    if (asf_recv(b) == 0) {
        b->in_cur = b->in_first = b->in_start;
        trace_in(b);
        if (cb_armed(b))
            cb_call(b, 0);
        return 0;
    }
    if (b->ctl.asfcode == ASF_AGAIN) {
        if (cb_armed(b))
            cb_call(b, 2);
        return 1;
    }
    b->broken = 1;
    return -1;
}

int _icheck(SqliMsgBuffer *b)
{
    int32_t saved = b->ctl.timeout;
    b->ctl.timeout = 0;
    int r = icheckread(b);
    b->ctl.timeout = saved;
    // Nothing having arrived is not an error for a look, so it becomes 0 and its code is cleared.
    // The caller has to test in_left to learn whether there is data.
    if (r == 1) {
        b->ctl.asfcode = 0;
        return 0;
    }
    return r;
}

int _ipeekint(SqliMsgBuffer *b)
{
    if (b->in_left < 2) {
        if (b->in_left > 0)
            return 0; /* half a value: wait for the real read */
        if (_icheck(b) != 0)
            return -1;
        if (b->in_left < 2)
            return 0;
    }
    // The read position stays where it is, so the next _igetint returns this same value.
    return int16_t(uint16_t(b->in_cur[0] << 8 | b->in_cur[1]));
}

/* ---- puts ------------------------------------------------------------------------ */

int _iputint(int v, SqliMsgBuffer *b)
{
    // Only the low 16 bits travel: 258 goes out as the bytes 01 02, -1 as ff ff, and 65537 as 00
    // 01.
    uint8_t x[2] = {uint8_t(v >> 8), uint8_t(v)};
    put_n(x, 2, b);
    return v;
}

unsigned _iputunsigned(unsigned v, SqliMsgBuffer *b)
{
    _iputint(int(v), b);
    return v;
}

int32_t _iputlong(int32_t v, SqliMsgBuffer *b)
{
    uint8_t x[4];
    stlong(v, x);
    put_n(x, 4, b);
    return v;
}

int32_t _iputpptr(int32_t v, SqliMsgBuffer *b)
{
    uint8_t x[8] = {};
    stlong(v, x);
    put_n(x, 8, b);
    return v;
}

int _iputbyte(int v, SqliMsgBuffer *b)
{
    uint8_t x = uint8_t(v);
    put_n(&x, 1, b);
    return v;
}

const tqz_int8_t *_iputint8(const tqz_int8_t *v, SqliMsgBuffer *b)
{
    char x[10];
    stint8(v, x);
    put_n(reinterpret_cast<uint8_t *>(x), 10, b);
    return v;
}

int32_t _iputbigint(int64_t v, SqliMsgBuffer *b)
{
    char x[8];
    stbigint(v, x);
    put_n(reinterpret_cast<uint8_t *>(x), 8, b);
    // Unlike the other puts this returns the upper 32 bits of the value, so for 4294967296 the
    // result is 1.
    return int32_t(uint64_t(v) >> 32);
}

double _iputfloat(double v, SqliMsgBuffer *b)
{
    uint8_t x[4];
    network_stfloat(v, x, b->float_type);
    put_n(x, 4, b);
    return v;
}

double _iputdbl(double v, SqliMsgBuffer *b)
{
    uint8_t x[8];
    network_stdbl(v, x, b->float_type);
    put_n(x, 8, b);
    return v;
}

const void *_iputdecimal(const void *value, SqliMsgBuffer *b)
{
    const dec_t *dec = static_cast<const dec_t *>(value);
    // A stored decimal takes one byte more than ndigits, so ndigits 4 gives a length word of 5,
    // then 5 bytes and a pad. A null (sign -1) or a value without digits takes a single byte.
    int n = dec->ndigits > 0 && dec->sign != -1 ? dec->ndigits + 1 : 1;
    if (n > kDecMax)
        n = kDecMax;
    uint8_t x[kDecMax + 1] = {};
    stdecimal(dec, x, n);
    _iputint(n, b);
    _iputpbuf(x, n, b);
    return value;
}

const Tblob *_iputblob(const Tblob *blob, SqliMsgBuffer *b)
{
    uint8_t x[TBLOB_SIZE];
    tblobstore(blob, x);
    put_n(x, TBLOB_SIZE, b);
    return blob;
}

uint8_t *_iputpad(SqliMsgBuffer *b)
{
    uint8_t z = 0;
    // The pad lands in a new area when the current one was already full. The caller then gets null
    // instead of a write position, since pointers into the old area no longer apply.
    bool flushed = b->out_room <= 0;
    put_n(&z, 1, b);
    return flushed ? nullptr : b->out_cur;
}

SqliMsgBuffer *_iputpbuf(const void *bytes, int n, SqliMsgBuffer *b)
{
    if (n <= 0)
        return b;
    _iwrite(bytes, n, b);
    if (n & 1)
        _iputpad(b);
    return b;
}

SqliMsgBuffer *_iputlbuf(const void *bytes, int n, SqliMsgBuffer *b)
{
    if (n < 0)
        n = 0;
    // The count word has 16 bits, so n must not exceed 65535 if the count is to match the bytes
    // that follow it.
    _iputunsigned(unsigned(n) & 0xffffu, b);
    return _iputpbuf(bytes, n, b);
}

const void *_iputbuf(const void *bytes, int n, SqliMsgBuffer *b)
{
    if (n > 0)
        _iwrite(bytes, n, b);
    // Returns the source position after the bytes written, so that a caller can go on from there.
    // No pad is added for an odd length.
    return static_cast<const uint8_t *>(bytes) + (n > 0 ? n : 0);
}

/* ---- gets ------------------------------------------------------------------------ */

int _igetint(SqliMsgBuffer *b)
{
    uint8_t x[2];
    get_n(x, 2, b);
    // The cast through int16_t restores the sign: ff fe is read as -2 here, while _igetunsigned
    // returns 65534 for the same bytes.
    return int16_t(uint16_t(x[0] << 8 | x[1]));
}

unsigned _igetunsigned(SqliMsgBuffer *b)
{
    uint8_t x[2];
    get_n(x, 2, b);
    return unsigned(x[0]) << 8 | x[1];
}

int32_t _igetlong(SqliMsgBuffer *b)
{
    uint8_t x[4];
    get_n(x, 4, b);
    return ldlong(x);
}

int32_t _igetpptr(SqliMsgBuffer *b)
{
    uint8_t x[8];
    get_n(x, 8, b);
    return ldlong(x);
}

int _igetbyte(SqliMsgBuffer *b)
{
    uint8_t x;
    get_n(&x, 1, b);
    return x;
}

void _igetint8(tqz_int8_t *v, SqliMsgBuffer *b)
{
    char x[10];
    get_n(reinterpret_cast<uint8_t *>(x), 10, b);
    ldint8(x, v);
}

void _igetbigint(int64_t *v, SqliMsgBuffer *b)
{
    char x[8];
    get_n(reinterpret_cast<uint8_t *>(x), 8, b);
    ldbigint(v, x);
}

float _igetfloat(SqliMsgBuffer *b)
{
    uint8_t x[4];
    get_n(x, 4, b);
    return network_ldfloat(x, b->float_type);
}

double _igetdbl(SqliMsgBuffer *b)
{
    uint8_t x[8];
    get_n(x, 8, b);
    return network_lddbl(x, b->float_type);
}

void _igetdecimal(void *value, SqliMsgBuffer *b)
{
    unsigned n = _igetunsigned(b);
    // The target is left untouched for this length. The 0xff fill of a failed receive also reads
    // as 0xffff, so a broken connection does not alter the caller's decimal either.
    if (n == 0xffffu)
        return;
    if (n > unsigned(kDecMax)) {
        /* No stored decimal is that long: skip it and report the reply as malformed. */
        _igoblchars(int(n), b);
        b->bad = 1;
        return;
    }
    uint8_t x[kDecMax + 1] = {};
    _igetpbuf(x, int(n), b);
    lddecimal(x, int(n), static_cast<dec_t *>(value));
}

void _igetblob(Tblob *blob, SqliMsgBuffer *b)
{
    uint8_t x[TBLOB_SIZE];
    get_n(x, TBLOB_SIZE, b);
    tblobload(blob, x);
}

void _igetbuf(void *target, int n, SqliMsgBuffer *b)
{
    if (n > 0)
        _iread(target, n, b);
}

void _igetpad(SqliMsgBuffer *b)
{
    uint8_t x;
    get_n(&x, 1, b);
}

void _igetpbuf(void *target, int n, SqliMsgBuffer *b)
{
    if (n <= 0)
        return;
    // The pad is read into a byte of its own, so the target needs room for n bytes only, even when
    // n is odd.
    _iread(target, n, b);
    if (n & 1)
        _igetpad(b);
}

/* ---- skips ----------------------------------------------------------------------- */

void _igoblchars(int n, SqliMsgBuffer *b)
{
    if (n <= 0)
        return;
    // Rounding up takes the pad byte along: 5 skips 6 bytes, and 300 is skipped as 128, 128 and
    // 44. The loop ends early on a broken buffer, so a huge count costs nothing there.
    long left = long(n) + (n & 1);
    uint8_t scratch[kSkipChunk];
    while (left > 0 && !b->broken) {
        int k = left < kSkipChunk ? int(left) : kSkipChunk;
        _iread(scratch, k, b);
        left -= k;
    }
}

void _igoblints(int n, SqliMsgBuffer *b) { _igoblchars(2 * n, b); }

void _igoblint8s(int n, SqliMsgBuffer *b)
{
    for (int i = 0; i < n && !b->broken; ++i)
        _igoblchars(10, b);
}

void _igobltblob(SqliMsgBuffer *b) { _igoblchars(TBLOB_SIZE, b); }

int _igoblblobs(int n, SqliMsgBuffer *b)
{
    constexpr int kSegment = 39;
    while (n > 0) {
        // n counts values, not segments: a value ends at its zero-length segment. One value of 5
        // bytes is 39, 5, six bytes with the pad, 39, 0. Any other code, an ABORT included,
        // returns -1 with that code already consumed.
        if (_igetint(b) != kSegment || b->broken)
            return -1;
        int len = int(_igetunsigned(b));
        if (len != 0)
            _igoblchars(len, b);
        else
            --n;
    }
    return 0;
}

/* ---- the connected flag ---------------------------------------------------------- */

int get_forkflag(void)
{
    Ostcb *o = CheckOsInit();
    return o != nullptr ? o->fork_flag : 0;
}

int set_forkflag(int v)
{
    Ostcb *o = CheckOsInit();
    if (o != nullptr)
        o->fork_flag = v;
    return v;
}

int killbackend(void)
{
    Ostcb *o = CheckOsInit();
    // Only the two words are set to -1; no descriptor is closed here.
    if (o != nullptr)
        o->be_fd[0] = o->be_fd[1] = -1;
    return 0;
}

int bebackend(int x) { return x; }

} // extern "C"
