/*
 * tlstr.cpp - the stream-pipe transport (row "ipcstr", strpipe_opvec): a connection to
 * a server on this machine through the message pipe the server listens on at the
 * rendezvous path (/TESSARONTMP/SERVICE.str, unixcons2tladdr). One send is one normal
 * message; an interrupt is a one-byte high-priority message, and one that arrives in
 * the middle of a reply goes to the expedited-receive slot while the reply goes on.
 * Only the connecting side exists: listen, accept, save and restore answer "not
 * supported".
 *
 * Per-connection state: one int32, the pipe's descriptor (meAlloc, tlnetcb.state).
 * The pipes are those of platform/streams (stropts.h).
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "base/gpath.h"
#include "base/tcb.h"
#include "net/netcom.h"
#include "net/tcpaddr.h"
#include "stropts.h"

namespace {

// Records the code and the system error on the control block and returns -1, so an error exit is a
// single return; oserr is 0 where no system call failed.
int str_fail(ASF_Ctl *ctl, int code, int oserr)
{
    driver_error(ctl, code, oserr);
    return -1;
}

// Null both for a null association and for one whose state word is gone after a disconnect; the
// send, receive and attribute calls turn that into TLE_NOASSOC.
int32_t *str_state(tlnetcb *nb) { return nb == nullptr ? nullptr : static_cast<int32_t *>(nb->state); }

// Hands a buffer back to the slot of this association. A buffer of type RSCBUF_CALLER is the
// program's own and is left alone.
void give_back(ASF_Ctl *ctl, int slot, rscbufctl *buf)
{
    if (buf != nullptr && buf->type != RSCBUF_CALLER && ctl != nullptr)
        bufReg(ctl->ascid, slot, buf);
}

/* The wait of a send (NET_WRITE_EXCEPT) or receive (NET_READ_EXCEPT) by the ASF_Ctl's
 * time-out in milliseconds, whole: 1 go on, 0 time-out (result code 6), -1 failure
 * (recorded). Split into seconds and milliseconds, a time-out of 1,500 ms waited 1 s. */
int str_wait(tlnetcb *nb, int fd, ASF_Ctl *ctl, int kind)
{
    return net_io_wait(nb, fd, ctl, kind, sysv_select_poll);
}

/* The vector's form of the conversion of a connection text into the rendezvous path. */
int unixcons2tladdr_vec(const char *text, tladdr *out, ASF_Ctl *ctl, tlnetcb *, int)
{
    return unixcons2tladdr(text, out, ctl);
}

// str_forget has to come first: once the descriptor is closed, its number can be given to another
// open in the process.
void close_pipe(int fd)
{
    str_forget(fd);
    tqz_fd_close(fd);
}

} // namespace

extern "C" {

int initstr(ASF_Ctl *, const ASF_InitParm *, int, const char *) { return 0; }
int termstr(ASF_Ctl *, const ASF_OptParm *) { return 0; }
int ipcstr_siginit(Assocctl *, tlnetcb *) { return 0; }
int ipcstr_sighand(int value) { return value; }

// Opens the pipe, checks it, then allocates the state word and the buffers. Each failure after the
// open closes the descriptor again, so a failed connect leaves no pipe behind.
int connstr(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl)
{
    nb->flags |= TLN_CONNECTED;
    if (load_operation_vector(nb) != 0)
        return str_fail(ctl, TLE_NOVEC, 0);
    if (net_request_addr(nb, req, ctl, 0) != 0)
        return -1;
    nb->bufsize = req != nullptr && req->bufsize > 0 ? req->bufsize : TL_DEFBUF;
    const char *path = nb->remote.u.path;
    int fd;
    errno = 0;
    do
        fd = str_open(path, O_RDWR);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return str_fail(ctl, -908, errno);
    int s;
    do
        s = isastream(fd);
    while (s < 0 && errno == EINTR);
    // isastream answers 1 for a stream and 0 for another kind of file; 0 sets no errno, so ENOSTR
    // is reported instead. The error is saved before close_pipe, which may change errno.
    if (s != 1) {
        int e = s < 0 ? errno : ENOSTR;
        close_pipe(fd);
        return str_fail(ctl, -908, e);
    }
    auto *st = static_cast<int32_t *>(meAlloc(nullptr, sizeof(int32_t)));
    if (st == nullptr) {
        int e = errno;
        close_pipe(fd);
        return str_fail(ctl, TLE_NOMEM, e);
    }
    *st = fd;
    nb->state = st;
    // The state word is already attached here, so undoing it includes clearing nb->state;
    // otherwise a later discstr would use freed memory.
    if (net_buffer_setup(nb, ctl->ascid, ctl) != 0) {
        close_pipe(fd);
        meFree(nullptr, st);
        nb->state = nullptr;
        return -1;
    }
    return 0;
}

int lisnstr(tlnetcb *, const tlConnReq *, int, ASF_Ctl *ctl) { return str_fail(ctl, TLE_NOTSUPP, 0); }
int accpstr(tlnetcb *, Assocctl *, tlAcceptReq *, ASF_Ctl *ctl) { return str_fail(ctl, TLE_NOTSUPP, 0); }
int roobstr(tlnetcb *, rscbufctl **, ASF_Ctl *ctl) { return str_fail(ctl, TLE_NOTSUPP, 0); }
int savestr(tlnetcb *, OpBuf *, ASF_Ctl *ctl) { return str_fail(ctl, TLE_NOTSUPP, 0); }
int reststr(tlnetcb *, OpBuf *, ASF_Ctl *ctl) { return str_fail(ctl, TLE_NOTSUPP, 0); }
int waitstr(tlnetcb *, void *, ASF_Ctl *) { return 0; }

// Sends one buffer as one message. The buffer goes back to its slot after success, a time-out or a
// hard error, but stays with the caller when the pipe is full.
int sendstr(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl)
{
    int32_t *st = str_state(nb);
    if (st == nullptr || buf == nullptr)
        return str_fail(ctl, TLE_NOASSOC, 0);
    const int slot = BUF_SEND | BUF_NORMAL;
    int w = str_wait(nb, *st, ctl, NET_WRITE_EXCEPT);
    if (w <= 0) {
        give_back(ctl, slot, buf);
        return -1;
    }
    strbuf data{0, buf->size, reinterpret_cast<char *>(buf->p)};
    int rc;
    errno = 0;
    do
        rc = putmsg(*st, nullptr, &data, 0);
    while (rc != 0 && errno == EINTR);
    // The message was not queued, so the buffer keeps its data and the caller can send it again.
    if (rc != 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return str_fail(ctl, ASF_AGAIN, 0);
    if (rc != 0) {
        driver_error(ctl, TLE_SYSCALL, errno);
        give_back(ctl, slot, buf);
        return -1;
    }
    if (buf->type != RSCBUF_CALLER) {
        net_buffer_reset(buf);
        bufReg(ctl->ascid, slot, buf);
    }
    return 0;
}

// Reads one normal message into *place, taking a buffer from the receive slot when *place is null.
// High-priority messages met on the way are diverted, and the loop then waits for the next
// message.
int recvstr(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl)
{
    int32_t *st = str_state(nb);
    if (st == nullptr || place == nullptr)
        return str_fail(ctl, TLE_NOASSOC, 0);
    const int slot = BUF_RECV | BUF_NORMAL;
    // Remembers that the buffer came from the slot, so *place can be cleared when the buffer is
    // handed back and the caller keeps no pointer to it.
    bool taken = false;
    if (*place == nullptr) {
        if (bufGet(ctl->ascid, slot, place) != 0 || *place == nullptr)
            return str_fail(ctl, -25567, errno);
        taken = true;
    }
    rscbufctl *rec = *place;
    for (;;) {
        int w = str_wait(nb, *st, ctl, NET_READ_EXCEPT);
        if (w <= 0) {
            give_back(ctl, slot, rec);
            if (taken)
                *place = nullptr;
            return -1;
        }
        strbuf c{0, 0, nullptr};
        strbuf d{rec->lbuff, 0, reinterpret_cast<char *>(rec->buff)};
        // Reset on each pass, because getmsg writes the kind of message it took into flags; 0 on
        // entry accepts whichever message is first.
        int flags = 0, rc;
        // The input signal is switched off while the message is taken here and armed again after
        // the read.
        if (nb->flags & TLN_URGARMED)
            str_setsig(*st, 0);
        do
            rc = getmsg(*st, &c, &d, &flags);
        while (rc < 0 && errno == EINTR);
        // Saved before the signal is armed again, since that call may overwrite errno.
        int e = errno;
        if (nb->flags & TLN_URGARMED)
            str_setsig(*st, S_INPUT);
        if (rc < 0 && (e == EAGAIN || e == EWOULDBLOCK)) {
            driver_error(ctl, ASF_AGAIN, 0);
            give_back(ctl, slot, rec);
            if (taken)
                *place = nullptr;
            return -1;
        }
        if (rc < 0)
            return str_fail(ctl, TLE_SYSCALL, e);
        // A stream that was hung up reads as a message with neither control nor data bytes, so
        // this is the end of the connection.
        if (c.len <= 0 && d.len <= 0 && (rc & MOREDATA) == 0) {
            driver_error(ctl, -25582, 0);
            if (taken) {
                give_back(ctl, slot, rec);
                *place = nullptr;
            }
            return -1;
        }
        // Only the first byte of the interrupt is passed on. The receive buffer is then free for
        // reuse, so the loop reads on for the reply.
        if (flags & RS_HIPRI) {
            rscbufctl *x = nullptr;
            if (bufGet(ctl->ascid, BUF_RECV | BUF_EXPT, &x) == 0 && x != nullptr) {
                if (d.len > 0 && x->buff != nullptr && x->lbuff > 0)
                    x->buff[0] = rec->buff[0];
                x->p = x->buff;
                x->size = 1;
                bufReg(ctl->ascid, BUF_RECV | BUF_EXPT, x);
            }
            continue;
        }
        rec->size = d.len;
        rec->p = rec->buff;
        return 0;
    }
}

// Sends without waiting for room, as high-priority messages are not held back by stream flow
// control.
int soobstr(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl)
{
    if ((nb->flags & TLN_CONNECTED) == 0)
        return 0;
    int32_t *st = str_state(nb);
    if (st == nullptr || buf == nullptr)
        return str_fail(ctl, TLE_NOASSOC, 0);
    // An empty control part is passed rather than none: putmsg refuses RS_HIPRI when there is no
    // control part.
    strbuf c{0, 0, nullptr};
    strbuf d{0, buf->size, reinterpret_cast<char *>(buf->p)};
    int rc;
    do
        rc = putmsg(*st, &c, &d, RS_HIPRI);
    while (rc != 0 && errno == EINTR);
    int e = errno;
    give_back(ctl, BUF_SEND | BUF_EXPT, buf);
    return rc != 0 ? str_fail(ctl, TLE_SYSCALL, e) : 0;
}

// TLD_NOW and TLD_STOPLISTEN close at once. Other reasons mark the association as shut down first,
// and with TLD_KEEPFD the descriptor stays open and is only forgotten.
int discstr(tlnetcb *nb, int reason, ASF_Ctl *ctl)
{
    int32_t *st = str_state(nb);
    if (st == nullptr)
        return 0;
    if ((reason & TLD_NOW) != 0 || reason == TLD_STOPLISTEN) {
        close_pipe(*st);
    } else {
        nb->flags |= TLN_SHUTDOWN;
        if ((reason & TLD_KEEPFD) == 0 && *st >= 0)
            close_pipe(*st);
        else
            str_forget(*st);
    }
    net_deallocate(nb, ctl); /* frees the state word too */
    nb->state = nullptr;
    return 0;
}

int attrstr(tlnetcb *nb, tlAttrReq *req, ASF_Ctl *ctl)
{
    int32_t *st = str_state(nb);
    if (st == nullptr || req == nullptr || req->value == nullptr)
        return str_fail(ctl, TLE_NOASSOC, 0);
    int32_t *pair = static_cast<int32_t *>(req->value);
    // One pipe carries both directions, so both places get the same descriptor; req->value needs
    // room for two int32 values.
    pair[0] = pair[1] = *st;
    return 0;
}

const net_opvec_t strpipe_opvec = {
    initstr, termstr, connstr, lisnstr, accpstr, sendstr, recvstr, soobstr, roobstr, discstr,
    savestr, reststr, attrstr, waitstr, unixcons2tladdr_vec, unixtladdr2cons, nullptr, nullptr,
    nullptr, nullptr, ipcstr_siginit, nullptr,
};

} // extern "C"
