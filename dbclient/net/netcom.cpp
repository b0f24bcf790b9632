/*
 * netcom.cpp - the network common services of the transports (netcom.h).
 */
#include "net/netcom.h"

#include "base/glsenv.h"
#include "base/gpath.h"
#include "base/gstr.h"
#include "base/seams.h"
#include "base/spinwait.h"
#include "base/tcb.h"
#include "gls/glctype.h"
#include "gls/glstring.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

// Protocol number that buffer set-up and zero-copy send treat apart: pieces are sized by
// TL_SPXBUF, not nb->bufsize, and one extra byte in front is kept for the transport's header.
constexpr int kSpxProto = 5;

// Monotonic time in microseconds, or -1 when the clock fails. The waits measure elapsed time with
// it, so setting the system's wall clock neither shortens nor lengthens a time-out.
int64_t now_us()
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return -1;
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Builds a record over memory it does not take ownership of: on a null return the caller still has
// to free buff. p and size are derived by net_buffer_reset, so lbuff and p_offset must be set
// before that call.
rscbufctl *new_record(uint8_t *buff, int32_t lbuff, int32_t p_offset)
{
    auto *r = static_cast<rscbufctl *>(meAlloc(nullptr, sizeof(rscbufctl)));
    if (r == nullptr)
        return nullptr;
    r->buff = buff;
    r->lbuff = lbuff;
    r->p_offset = p_offset;
    net_buffer_reset(r);
    return r;
}

/* Records made by a buffer set-up and not yet handed over; freed on any failure. */
struct SetupParts {
    // Index i here, in registered and in kFlags means the same slot: 0 normal send, 1 normal
    // receive, 2 expedited receive, 3 expedited send. The set-up functions must fill rec in that
    // order.
    rscbufctl *rec[4] = {};
    uint8_t *owned[3] = {};     /* data buffers the records point to */
    Assocctl *assoc = nullptr;
    int registered[4] = {};
    static constexpr int kFlags[4] = {BUF_SEND | BUF_NORMAL, BUF_RECV | BUF_NORMAL,
                                      BUF_RECV | BUF_EXPT, BUF_SEND | BUF_EXPT};

    void undo()
    {
        // A record already registered is taken back out of its slot before it is freed; otherwise
        // the association would keep a pointer to freed memory.
        for (int i = 0; i < 4; i++) {
            if (registered[i]) {
                rscbufctl *b = nullptr;
                bufGet(assoc, kFlags[i], &b);
            }
            meFree(nullptr, rec[i]);
        }
        for (uint8_t *b : owned)
            meFree(nullptr, b);
    }

    // Registers the four records and so passes them and their buffers to the association. The
    // struct has no destructor, so after a success nothing is freed when it goes out of scope. If
    // the third bufReg fails, the first two records are taken back by undo and all the parts are
    // freed.
    int hand_over(ASF_Ctl *ctl)
    {
        for (int i = 0; i < 4; i++) {
            if (bufReg(assoc, kFlags[i], rec[i]) != 0) {
                undo();
                driver_error(ctl, TLE_NOASSOC, 0);
                return -1;
            }
            registered[i] = 1;
        }
        return 0;
    }
};

int nomem(ASF_Ctl *ctl, SetupParts &parts)
{
    // errno is read before undo, whose calls may change it. The set-up functions clear it first,
    // so a zero here means the allocator gave no reason and ENOMEM is reported.
    int e = errno != 0 ? errno : ENOMEM;
    parts.undo();
    driver_error(ctl, TLE_NOMEM, e);
    return -1;
}

/* Takes a slot's record out of the association and frees it (and its buffer). */
void free_slot(Assocctl *a, int flags, bool with_buffer)
{
    rscbufctl *b = nullptr;
    // A slot that yields nothing is skipped: a record that is out of its slot at this moment stays
    // with its holder and is not freed here.
    if (bufGet(a, flags, &b) != 0)
        return;
    if (with_buffer)
        meFree(nullptr, b->buff);
    meFree(nullptr, b);
}

void print_line(const char *text)
{
    char stamp[32];
    time_t t = time(nullptr);
    struct tm tmv;
    if (localtime_r(&t, &tmv) == nullptr || strftime(stamp, sizeof stamp, "%T", &tmv) == 0)
        stamp[0] = '\0';
    printf("%s %s ", stamp, text != nullptr ? text : "");
    printf("%s\n", "");
}

/* The transport block and piece size of a zero-copy transfer, or false. */
bool zero_copy_target(ASF_Ctl *ctl, const ASF_ZeroCopy *req, tlnetcb **nb, int32_t *piece)
{
    // Checks run from the outside in, so that a null ctl, an invalid association or one without a
    // transport block is refused before the block is read.
    Assocctl *a = ctl != nullptr ? ctl->ascid : nullptr;
    if (req == nullptr || !asfValidAssoc(a) || a->tlcs == nullptr)
        return false;
    *nb = &a->tlcs->netcb;
    int proto = (*nb)->protonum;
    bool spx = proto == kSpxProto;
    if (!spx && proto != 0 && proto != 1 && proto != 9 && proto != 12 && proto != 19)
        return false;
    // A zero length is accepted even with a null address; the transfer loops then do not run and
    // the call succeeds.
    if (req->len < 0 || (req->len > 0 && req->addr == nullptr))
        return false;
    *piece = spx ? TL_SPXBUF : (*nb)->bufsize;
    // The piece must be positive because the send loop advances by it: with a piece of 0 it would
    // never reach the end.
    return *piece > 0;
}

struct NetMsg {
    int number;
    const char *text;
};

// The table is generated by including netmsg.def with NET_MSG defined as an initializer, so a
// message is added or changed there and not here.
constexpr NetMsg kNetMsgs[] = {
#define NET_MSG(number, text) {number, text},
#include "net/netmsg.def"
#undef NET_MSG
};

} // namespace

extern "C" {

// Overwrites both codes of an earlier failure and needs a non-null ctl. A failure that did not
// come from the system is recorded with oserr 0.
ASF_Ctl *driver_error(ASF_Ctl *ctl, int code, int oserr)
{
    ctl->asfcode = code;
    ctl->oserr = oserr;
    return ctl;
}

// Saves the descriptor's current flags in nb->fdflags for do_blocking. It must not run twice in a
// row: the second call would save flags that already hold O_NDELAY, and do_blocking would then
// restore a no-delay descriptor. net_io_wait tests TLN_NODELAY for this reason.
int do_non_blocking(tlnetcb *nb, int fd, ASF_Ctl *ctl)
{
    int fl;
    do
        fl = fcntl(fd, F_GETFL);
    while (fl == -1 && errno == EINTR);
    if (fl == -1) {
        driver_error(ctl, TLE_SYSCALL, errno);
        return -1;
    }
    nb->fdflags = fl;
    int r;
    do
        r = fcntl(fd, F_SETFL, fl | O_NDELAY);
    while (r == -1 && errno == EINTR);
    if (r == -1) {
        driver_error(ctl, TLE_SYSCALL, errno);
        return -1;
    }
    // Set only once the descriptor has really changed, so that the flag and the descriptor's mode
    // agree after a failure.
    nb->flags |= TLN_NODELAY;
    return 0;
}

// Puts back the whole flag word saved by do_non_blocking, which must have run before. Other status
// flags changed on the descriptor in between are lost.
int do_blocking(tlnetcb *nb, int fd, ASF_Ctl *ctl)
{
    int r;
    do
        r = fcntl(fd, F_SETFL, nb->fdflags);
    while (r == -1 && errno == EINTR);
    if (r == -1) {
        driver_error(ctl, TLE_SYSCALL, errno);
        return -1;
    }
    nb->flags &= ~uint32_t(TLN_NODELAY);
    return 0;
}

// Waits with select. A set is built for each of reading, writing and exceptions, but only those
// the kind asks for are passed on; the answer does not tell which of them became ready.
int bsd_select_poll(int fd, int seconds, int millis, int kind)
{
    if (fd < 0 || kind < NET_READ || kind > NET_WRITE_EXCEPT)
        return -1;
    bool rd = kind == NET_READ || kind == NET_ANY || kind == NET_READ_EXCEPT;
    bool wr = kind == NET_WRITE || kind == NET_ANY || kind == NET_WRITE_EXCEPT;
    bool ex = kind == NET_ANY || kind == NET_READ_EXCEPT || kind == NET_WRITE_EXCEPT;
    /* Sets sized for the descriptor, so that one above FD_SETSIZE is not written past. */
    constexpr size_t kBits = 8 * sizeof(fd_mask);
    // With 64-bit masks, descriptor 1030 needs 1030 / 64 + 1 = 17 words, and its bit is number 6
    // of word 16. The three sets lie one after another in a single vector.
    size_t words = size_t(fd) / kBits + 1;
    std::vector<fd_mask> sets;
    // The allocation may throw, and an exception must not leave a function with C linkage.
    try {
        sets.assign(3 * words, 0);
    } catch (...) {
        return -1;
    }
    fd_mask *set[3] = {sets.data(), sets.data() + words, sets.data() + 2 * words};
    bool use[3] = {rd, wr, ex};

    /* The limit: seconds when given, else milliseconds (whole seconds from 1000 on);
     * a negative limit waits without one. */
    int64_t limit_us;
    // Seconds win over milliseconds whenever they are not 0. With seconds 0, 500 ms gives 500000
    // us, while 2500 ms is cut to 2 s, that is 2000000 us. Both 0 means look once without waiting.
    if (seconds != 0)
        limit_us = seconds < 0 ? -1 : int64_t(seconds) * 1000000;
    else if (millis < 0)
        limit_us = -1;
    else if (millis < 1000)
        limit_us = int64_t(millis) * 1000;
    else
        limit_us = int64_t(millis / 1000) * 1000000;
    int64_t start = now_us();
    if (start < 0)
        return -1;
    int64_t left = limit_us;
    for (;;) {
        // select overwrites the sets with its result and leaves them unspecified after an error,
        // so they are rebuilt before each attempt.
        for (int i = 0; i < 3; i++) {
            memset(set[i], 0, words * sizeof(fd_mask));
            set[i][size_t(fd) / kBits] |= fd_mask(1) << (size_t(fd) % kBits);
        }
        timeval tv{}, *tvp = nullptr;
        // A null timeval makes select wait without a limit, which is how a negative limit is
        // carried out.
        if (left >= 0) {
            tv.tv_sec = time_t(left / 1000000);
            tv.tv_usec = suseconds_t(left % 1000000);
            tvp = &tv;
        }
        errno = 0;
        int n = select(fd + 1, use[0] ? reinterpret_cast<fd_set *>(set[0]) : nullptr,
                       use[1] ? reinterpret_cast<fd_set *>(set[1]) : nullptr,
                       use[2] ? reinterpret_cast<fd_set *>(set[2]) : nullptr, tvp);
        if (n >= 0)
            return n > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
        // The time left is taken from the original start and not from the last attempt, so
        // repeated signals cannot stretch the wait: with a limit of 3 s and an interruption 1 s
        // after the start, 2 s remain.
        if (limit_us >= 0) {
            int64_t t = now_us();
            if (t < 0)
                return -1;
            left = limit_us - (t - start);
            if (left < 0)
                return -1;
        }
    }
}

// The same wait through poll, without select's rounding: 2500 ms stays 2500 ms here. The returned
// events are not examined, so an error or hang-up on the descriptor also answers 1 and shows
// itself in the caller's next read or write.
int sysv_select_poll(int fd, int seconds, int millis, int kind)
{
    short ev;
    switch (kind) {
    case NET_READ: ev = POLLIN; break;
    case NET_WRITE: ev = POLLOUT; break;
    case NET_ANY: ev = POLLIN | POLLPRI | POLLOUT; break;
    case NET_READ_EXCEPT: ev = POLLIN | POLLPRI; break;
    case NET_WRITE_EXCEPT: ev = POLLPRI | POLLOUT; break;
    default: return -1;
    }
    int64_t start = now_us();
    if (start < 0)
        return -1;
    // Computed in 64 bits, since seconds times 1000 can exceed an int. A negative value of
    // whichever argument is used means no limit.
    int64_t limit_ms = seconds != 0 ? int64_t(seconds) * 1000 : millis;
    if (seconds < 0)
        limit_ms = -1;
    int64_t left = limit_ms;
    for (;;) {
        pollfd p{fd, ev, 0};
        // poll takes an int: a longer remainder is cut to INT_MAX, and any negative one becomes
        // -1, poll's value for waiting without end.
        int wait = left < 0 ? -1 : left > INT_MAX ? INT_MAX : int(left);
        errno = 0;
        int n = poll(&p, 1, wait);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -1;
        if (limit_ms >= 0) {
            int64_t t = now_us();
            if (t < 0)
                return -1;
            left = limit_ms - (t - start) / 1000;
            if (left < 0)
                return -1;
        }
    }
}

// Chooses the descriptor's mode from ctl->timeout. With a negative one it answers 1 without
// polling, as the blocking call that follows does the waiting; with 0 the descriptor is made
// no-delay and looked at once; with a positive one the mode is left alone and the poll waits.
int net_io_wait(tlnetcb *nb, int fd, ASF_Ctl *ctl, int kind, net_poll_fn poll_fn)
{
    const int t = ctl->timeout;
    if (t < 0) {
        if ((nb->flags & TLN_NODELAY) != 0 && do_blocking(nb, fd, ctl) != 0)
            return -1;
        return 1;
    }
    if (t == 0 && (nb->flags & TLN_NODELAY) == 0 && do_non_blocking(nb, fd, ctl) != 0)
        return -1;
    return net_wait_ready(fd, ctl, kind, poll_fn);
}

long net_spin_recv(int fd, void *buf, size_t len, int flags)
{
    /* One receive always; more while looking is allowed. */
    ssize_t n = -1;
    // True once there is something to hand back: data, the peer's end (0) or a real error.
    // "Nothing yet" and an interruption count as no answer, so look_for keeps trying. The result
    // stays in n, shared by reference.
    auto answered = [&] {
        n = recv(fd, buf, len, flags | MSG_DONTWAIT);
        return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    };
    if (!answered() && !spinwait::look_for(answered)) {
        // Set explicitly because the last try may have ended with EINTR; the caller gets one
        // single code for "nothing came".
        errno = EAGAIN;
        return -1;
    }
    if (n < 0)
        return -1;
    errno = 0; /* as after a receive that never waited */
    return long(n);
}

int net_wait_ready(int fd, ASF_Ctl *ctl, int kind, net_poll_fn poll_fn)
{
    // Cleared so that a poll_fn that fails without a system error, for example on an unknown kind,
    // is recorded with 0 and not with a stale errno.
    errno = 0;
    // The time-out goes in as milliseconds with seconds 0, so the choice of poll_fn matters: 1500
    // waits 1 s through bsd_select_poll and 1.5 s through sysv_select_poll.
    const int r = poll_fn(fd, 0, ctl->timeout, kind);
    if (r == 0) {
        driver_error(ctl, ASF_AGAIN, 0);
        return 0;
    }
    if (r < 0) {
        driver_error(ctl, TLE_SYSCALL, errno);
        return -1;
    }
    return 1;
}

int net_request_addr(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl, int retry)
{
    if (req == nullptr || req->addr.kind != 1)
        return 0;
    return nb->opvec.cons2tladdr(req->addr.text, &nb->remote, ctl, nb, retry) != 0 ? -1 : 0;
}

int net_peer_text(tlnetcb *nb, tlAcceptReq *req, ASF_Ctl *ctl)
{
    if (req == nullptr)
        return 0;
    return nb->opvec.tladdr2cons(&nb->local, &req->peer, nb, ctl) != 0 ? -1 : 0;
}

int net_listen_wildcard(const tlConnReq *req)
{
    return req != nullptr && req->addr.text != nullptr && req->addr.text[0] == '*' ? 1 : 0;
}

int net_catch_signal(int sig, void (*handler)(int))
{
    struct sigaction sa{};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, nullptr);
}

void net_attr_fds(tlAttrReq *req, int fd)
{
    // The value area must have room for two ints.
    if (req != nullptr && req->value != nullptr) {
        auto *pair = static_cast<int *>(req->value);
        pair[0] = pair[1] = fd;
    }
}

void net_give_back(ASF_Ctl *ctl, int slot, rscbufctl *buf)
{
    if (buf != nullptr && buf->type != RSCBUF_CALLER && ctl != nullptr)
        bufReg(ctl->ascid, slot, buf);
}

rscbufctl *net_recv_take(ASF_Ctl *ctl, rscbufctl **place, int *from_slot)
{
    // from_slot is also set when the slot turns out to be empty, so the returned record must be
    // tested before it is passed to net_recv_back.
    rscbufctl *rec = *place;
    *from_slot = rec == nullptr;
    if (rec == nullptr && bufGet(ctl->ascid, BUF_RECV | BUF_NORMAL, &rec) != 0)
        return nullptr;
    return rec;
}

// Its constant -1 lets a receive's failure path end in one return of this call.
int net_recv_back(ASF_Ctl *ctl, rscbufctl *rec, int from_slot)
{
    if (from_slot)
        bufReg(ctl->ascid, BUF_RECV | BUF_NORMAL, rec);
    return -1;
}

// Only the pointer and the size change; the bytes stay. With lbuff 4096 and p_offset 16, p is buff
// + 16 and size is 4080.
void net_buffer_reset(rscbufctl *b)
{
    b->p = b->buff + b->p_offset;
    b->size = b->lbuff - b->p_offset;
}

int net_buffer_setup(tlnetcb *nb, Assocctl *a, ASF_Ctl *ctl)
{
    uint8_t *status = nullptr;
    if (bufStateGet(a, &status) < 0 || status == nullptr) {
        driver_error(ctl, TLE_NOASSOC, 0);
        return -1;
    }
    bool spx = nb->protonum == kSpxProto;
    int32_t size = spx ? TL_SPXBUF : nb->bufsize;
    int32_t reserve = a->hdrroom + (spx ? 1 : 0);
    // At least one data byte must remain behind the reserved room: size 100 with reserve 100 is
    // refused. A negative reserve would place p before the buffer.
    if (size <= reserve || reserve < 0) {
        driver_error(ctl, TLE_NOLIST, 0);
        return -1;
    }
    SetupParts parts;
    parts.assoc = a;
    errno = 0;
    for (int i = 0; i < 2; i++)
        if ((parts.owned[i] = static_cast<uint8_t *>(meAlloc(nullptr, size_t(size)))) == nullptr)
            return nomem(ctl, parts);
    if ((parts.owned[2] = static_cast<uint8_t *>(meAlloc(nullptr, 1))) == nullptr)
        return nomem(ctl, parts);
    // The expedited-receive record points into the association's status area. That byte is not
    // listed in owned, so undo leaves it alone, and net_deallocate frees this record without its
    // buffer.
    if ((parts.rec[0] = new_record(parts.owned[0], size, reserve)) == nullptr ||
        (parts.rec[1] = new_record(parts.owned[1], size, reserve)) == nullptr ||
        (parts.rec[2] = new_record(status + 1, 1, 0)) == nullptr ||
        (parts.rec[3] = new_record(parts.owned[2], 1, 0)) == nullptr)
        return nomem(ctl, parts);
    return parts.hand_over(ctl);
}

int net_deallocate(tlnetcb *nb, ASF_Ctl *ctl)
{
    Assocctl *a = ctl != nullptr ? ctl->ascid : nullptr;
    // Without a valid association the slots are left alone, but the transport's state is still
    // freed below.
    if (asfValidAssoc(a)) {
        free_slot(a, BUF_SEND | BUF_NORMAL, true);
        free_slot(a, BUF_RECV | BUF_NORMAL, true);
        free_slot(a, BUF_SEND | BUF_EXPT, true);
        free_slot(a, BUF_RECV | BUF_EXPT, false);
    }
    meFree(nullptr, nb->state);
    nb->state = nullptr;
    return 0;
}

int shm_buffer_setup(tlnetcb *nb, Assocctl *a, ASF_Ctl *ctl)
{
    uint8_t *status = nullptr;
    if (bufStateGet(a, &status) < 0 || status == nullptr) {
        driver_error(ctl, TLE_NOASSOC, 0);
        return -1;
    }
    constexpr int32_t kShmBuf = 1024;
    SetupParts parts;
    parts.assoc = a;
    errno = 0;
    // The send buffer is the transport's own area, not meAlloc memory, so it is kept out of owned.
    // The area must hold at least kShmBuf bytes, because the record promises that length.
    uint8_t *area = net_sm_get_buf(nb->state);
    if (area == nullptr)
        return nomem(ctl, parts);
    if ((parts.owned[2] = static_cast<uint8_t *>(meAlloc(nullptr, 1))) == nullptr)
        return nomem(ctl, parts);
    if ((parts.rec[0] = new_record(area, kShmBuf, a->hdrroom)) == nullptr ||
        (parts.rec[1] = new_record(nullptr, kShmBuf, a->hdrroom)) == nullptr ||
        (parts.rec[2] = new_record(status + 1, 1, 0)) == nullptr ||
        (parts.rec[3] = new_record(parts.owned[2], 1, 0)) == nullptr)
        return nomem(ctl, parts);
    // The receive record has no memory yet, so the p and size worked out by new_record mean
    // nothing; null and 0 mark it as empty.
    parts.rec[1]->p = nullptr;
    parts.rec[1]->size = 0;
    return parts.hand_over(ctl);
}

// Only the expedited-send byte came from meAlloc in shm_buffer_setup, so it is the only buffer
// freed with its record. Unlike net_deallocate, this leaves nb->state in place.
int shm_deallocate(tlnetcb *, ASF_Ctl *ctl)
{
    Assocctl *a = ctl != nullptr ? ctl->ascid : nullptr;
    if (asfValidAssoc(a)) {
        free_slot(a, BUF_SEND | BUF_NORMAL, false);
        free_slot(a, BUF_RECV | BUF_NORMAL, false);
        free_slot(a, BUF_RECV | BUF_EXPT, false);
        free_slot(a, BUF_SEND | BUF_EXPT, true);
    }
    return 0;
}

int asf_fopen(const char *path, const char *mode, int perm)
{
    if (path == nullptr || mode == nullptr)
        return -1;
    // Modes are compared whole: "rb" or "r+" matches none of the three and is opened as O_RDWR.
    int flags = strcmp(mode, "r") == 0   ? O_RDONLY
                : strcmp(mode, "w") == 0 ? O_WRONLY
                : strcmp(mode, "a") == 0 ? O_APPEND
                                         : O_RDWR;
    int fd;
    do
        fd = open(path, flags | O_CLOEXEC, perm);
    while (fd == -1 && errno == EINTR);
    return fd;
}

int asf_fclose(int fd, int) { return close(fd); }

int asf_rewind(int fd) { return lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1; }

// Answers bytes, not items as fread does: size 4 and count 10 with 22 bytes left gives 22. It
// makes one successful read at most, so a short result is normal, and 0 means the end of the file
// or an empty request.
long asf_fread(void *buffer, size_t size, size_t count, int fd)
{
    // Keeps size * count from wrapping and within what read can report; size 0 is tested first to
    // avoid dividing by it.
    if (size != 0 && count > SSIZE_MAX / size) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    do
        n = read(fd, buffer, size * count);
    while (n == -1 && errno == EINTR);
    return long(n);
}

// Null stands for any failure, whether of memory or of the open, and whatever was allocated up to
// then has been freed.
asf_fbuf *asf_opfbuf(const char *path, const char *mode, int perm)
{
    auto *f = static_cast<asf_fbuf *>(meAlloc(nullptr, sizeof(asf_fbuf)));
    if (f == nullptr)
        return nullptr;
    f->buf = static_cast<char *>(meAlloc(nullptr, ASF_FBUFSIZE));
    if (f->buf == nullptr) {
        meFree(nullptr, f);
        return nullptr;
    }
    f->fd = asf_fopen(path, mode, perm);
    if (f->fd < 0) {
        meFree(nullptr, f->buf);
        meFree(nullptr, f);
        return nullptr;
    }
    // Nothing is read at opening: pos -1 and fill 0 tell the reader that the buffer must be loaded
    // first.
    f->pos = -1;
    f->flag = 0;
    f->size = ASF_FBUFSIZE;
    f->mode = perm;
    f->fill = 0;
    return f;
}

// Looks up the name of the real user id. Once the arguments are accepted, a failure leaves name as
// an empty string.
int getCurUser(char *name, size_t size)
{
    if (name == nullptr || size == 0)
        return -1;
    name[0] = '\0';
    struct passwd *pw = tqz_getpwuid(getuid(), nullptr, 0);
    if (pw == nullptr || pw->pw_name == nullptr)
        return -1;
    // A name that does not fit is refused, not cut: 8 characters need a size of at least 9 for the
    // ending null.
    if (strlen(pw->pw_name) >= size)
        return -1;
    strcpy(name, pw->pw_name);
    return 0;
}

// Answers 0 for local and -1 otherwise, so the result must not be used as a truth value. A leading
// '&' counts as local without a look at the host name.
int islocalhost(const char *text, ASF_Ctl *ctl)
{
    if (text == nullptr || text[0] == '\0' || text[0] == '|') {
        driver_error(ctl, TLE_NOTLOCAL, 0);
        return -1;
    }
    if (text[0] == '&')
        return 0;
    char host[ASF_HOSTBUF];
    if (rhostname(host, sizeof host) != 0) {
        driver_error(ctl, TLE_NOMEM, errno);
        return -1;
    }
    // Only the part before '|' is compared, and its length must match too: on host "db1", the text
    // "db1|x" is local, but "db10|x" has length 4 against 3 and is not.
    size_t n = strcspn(text, "|");
    if (n == strlen(host) && strncmp(text, host, n) == 0)
        return 0;
    driver_error(ctl, TLE_NOTLOCAL, 0);
    return -1;
}

// Answers the byte offset of the first '@': "db@srv" gives 2. Not found and a leading '@' both
// give 0, so the caller must look at *err, which is 0 only when one was found.
int scan_for_at(const char *text, int *err)
{
    *err = 0;
    GlsEnv *env = CheckGlsEnv();
    if (env == nullptr) {
        int e = getiniterr();
        *err = e != 0 ? e : -1;
        return 0;
    }
    GlLocale *loc = env->client_locale;
    const char *at = nullptr;
    int locerr = 0;
    // A plain byte search is enough when every character is one byte. In a multi-byte locale the
    // byte value of '@' can be the second half of another character, so the locale's own search is
    // used.
    if (loc == nullptr || gl_mb_loc_max(loc) == 1) {
        if (text == nullptr)
            locerr = 2;
        else
            at = strchr(text, '@');
    } else if (text != nullptr) {
        at = reinterpret_cast<const char *>(gl_full_mbschr(
            loc, reinterpret_cast<const unsigned char *>(text),
            reinterpret_cast<const unsigned char *>("@")));
        if (at == nullptr)
            locerr = get_glserror();
    }
    if (at == nullptr) {
        *err = locerr != 0 ? locerr : -1;
        return 0;
    }
    return int(at - text);
}

// An empty text answers 1, since no character fails the test; null answers 0.
int isstrdigit(const char *text)
{
    if (text == nullptr)
        return 0;
    // Read as unsigned so that a byte above 127 cannot become a negative index; the table's
    // entries are shifted by one.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if ((_zqctype[*p + 1] & ZQ_DIGIT) == 0)
            return 0;
    return 1;
}

// The offset only labels the lines and does not move the data pointer: with offset 0 the third
// line is labelled 28, hexadecimal for 40. Null data or a count of 0 or less prints just the
// address.
void net_dump(const void *data, int offset, int count)
{
    auto *b = static_cast<const uint8_t *>(data);
    printf("%#lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data)));
    if (b == nullptr || count <= 0)
        return;
    // Rounds up without adding to count first, which could overflow: 45 bytes give 2 full lines
    // and a third with 5 bytes.
    int lines = count / 20 + (count % 20 != 0 ? 1 : 0);
    for (int l = 0; l < lines; l++) {
        int start = l * 20;
        int n = count - start < 20 ? count - start : 20;
        printf("%4x: ", offset + start);
        for (int g = 0; g < 5; g++) {
            for (int k = 0; k < 4; k++) {
                int i = g * 4 + k;
                // Missing bytes of the last line are printed as two blanks, so its text column
                // lines up with the lines above.
                if (i < n)
                    printf(b[start + i] < 16 ? "0%X" : "%X", b[start + i]);
                else
                    printf("  ");
            }
            printf(" ");
        }
        printf(" ");
        for (int i = 0; i < n; i++) {
            uint8_t c = b[start + i];
            putchar(c >= 32 && c <= 126 ? c : '.');
        }
        printf("\n");
    }
}

void net_msg(const char *text) { print_line(text); }

void net_msg_console(const char *text) { print_line(text); }

// Never answers null for an unknown number but a fixed text, so net_msg5 can print the result
// directly. The text belongs to the table and must not be freed.
const char *net_msg_textp(int number)
{
    for (const NetMsg &m : kNetMsgs)
        if (m.number == number)
            return m.text;
    return "invalid net error number";
}

void net_msg5(int number) { net_msg(net_msg_textp(number)); }

void net_abort(const char *file, int line, const char *text)
{
    char buf[512];
    // A longer message is cut to 511 characters.
    snprintf(buf, sizeof buf, "%s, line %d, %s", file != nullptr ? file : "", line,
             text != nullptr ? text : "");
    net_msg(buf);
    // abort does not have to flush stdio, so without this the message could be lost when output
    // goes to a file or pipe.
    fflush(stdout);
    abort();
}

int netscb_alloc(void **place)
{
    // netscb_cleanup repeats this size as a literal 88 to find the block's last word, so the two
    // must be changed together.
    constexpr size_t kScb = 88;
    void *b = meAlloc(nullptr, kScb);
    if (b == nullptr)
        return -1;
    int32_t first = 20;
    memcpy(b, &first, sizeof first);
    *place = b;
    return 0;
}

int netscb_cleanup(void *block)
{
    if (block == nullptr)
        return 0;
    /* The block's last pointer-sized word points to its buffer. */
    void *buf;
    memcpy(&buf, static_cast<uint8_t *>(block) + 88 - sizeof(void *), sizeof buf);
    meFree(nullptr, buf);
    meFree(nullptr, block);
    return 0;
}

int ASF_BufferHeader(int *place)
{
    if (place == nullptr)
        return -1;
    *place = 10;
    return 0;
}

// Sends the range in pieces and stops at the first failure, so earlier pieces may already be out
// when it answers -1. Each piece travels in a record on the stack, marked RSCBUF_CALLER so that
// net_give_back never puts it into a slot.
int ASFZeroCopySend(ASF_Ctl *ctl, ASF_ZeroCopy *req)
{
    tlnetcb *nb;
    int32_t piece;
    if (!zero_copy_target(ctl, req, &nb, &piece) || nb->opvec.send == nullptr)
        return -1;
    bool spx = nb->protonum == kSpxProto;
    int r = 0;
    for (int32_t done = 0; done < req->len; done += piece) {
        int32_t n = req->len - done < piece ? req->len - done : piece;
        rscbufctl b{};
        b.type = RSCBUF_CALLER;
        if (spx) {
            /* The transport overwrites the byte before the piece with its header; the
             * first piece has no byte before it inside the range, so it borrows one. */
            uint8_t first[TL_SPXBUF + 1];
            uint8_t *src = req->addr + done;
            // Later pieces use the last byte of the piece before, which has already been sent.
            // With length TL_SPXBUF + 10, the first piece goes out from the copy with size
            // TL_SPXBUF + 1, the second from addr + TL_SPXBUF - 1 with size 11.
            uint8_t *base = done == 0 ? first : src - 1;
            if (done == 0)
                memcpy(first + 1, src, size_t(n));
            uint8_t saved = base[0];
            b.buff = b.p = base;
            b.size = b.lbuff = n + 1;
            r = nb->opvec.send(nb, &b, ctl);
            // Put back before the result is tested, so the caller's data is whole after a failed
            // send too. The transport must be done with the memory when send returns.
            base[0] = saved;
        } else {
            b.buff = b.p = req->addr + done;
            b.size = b.lbuff = n;
            r = nb->opvec.send(nb, &b, ctl);
        }
        if (r != 0)
            return -1;
    }
    return r;
}

// Fills the whole range or answers -1; a failure may leave part of it written. Short pieces are
// fine: after 1000 of 4096 bytes the next receive asks for 3096 at addr + 1000, given a piece size
// that large.
int ASFZeroCopyRecv(ASF_Ctl *ctl, ASF_ZeroCopy *req)
{
    tlnetcb *nb;
    int32_t piece;
    if (!zero_copy_target(ctl, req, &nb, &piece) || nb->opvec.recv == nullptr)
        return -1;
    int32_t got = 0;
    while (got < req->len) {
        int32_t want = req->len - got < piece ? req->len - got : piece;
        rscbufctl b{};
        b.type = RSCBUF_CALLER;
        b.buff = b.p = req->addr + got;
        b.lbuff = b.size = want;
        rscbufctl *bp = &b;
        if (nb->opvec.recv(nb, &bp, ctl) != 0)
            return -1;
        /* Only what landed inside the range counts; a transport that answers with a
         * buffer of its own or more than was asked is refused. */
        if (bp != &b || b.size < 0 || b.size > want)
            return -1;
        // The transport may leave p away from the start of the piece; the bytes are moved down so
        // that the range has no gap. memmove is needed because source and target can overlap.
        if (b.p != req->addr + got && b.size > 0)
            memmove(req->addr + got, b.p, size_t(b.size));
        // A receive that succeeds with no bytes counts as a failure; otherwise the loop would ask
        // again without getting any further.
        if (b.size == 0)
            return -1;
        got += b.size;
    }
    return 0;
}

int net_common_data(int) { return 0; }
int asf_force_error(void) { return 0; }
int validate_scatter_data(void) { return 0; }
int check_for_valid_connect_thread(void) { return 0; }
int check_for_valid_thread(void) { return 0; }
int ASF_GetServerNameByAssocID(void) { return 0; }
int ASF_UpdateSqlhostsOpt(void) { return 1; }
int ASF_IsAliasGroup(void) { return -1; }
int change_netscb_owner(void) { return -1; }
int asf_is_mux_connection(void) { return 0; }

} // extern "C"
