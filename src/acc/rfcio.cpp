// Moves request frames and address announcements between sockets and the rest of the call layer.
// Reads go into one shared buffer; a frame that has not fully arrived takes that block with it
// into its connection's row, and a fresh shared block is made. rfc_read_cmsg drives this as a
// state machine per row and hands a finished frame to rfc_recv_rbuf_msg, which lends the buffer
// out while the frame is served. Sending goes through rfcio_write_parts, which picks an existing
// connection or else a datagram. Serving, callbacks and closing can move or clear rows, so rows
// are found again by number and socket afterwards.
#define QVD_SRC "src/acc/rfcio"
#include "acc/rfcio.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "acc/rfcaddr.h"
#include "acc/rfcid.h"
#include "acc/rfcloop.h"
#include "acc/rfcmsg.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

/* The shared read buffer: a block of Rfc_mtx holding size + 1 bytes. */
struct RfcReadBuf {
    // Null while a frame is being served from the block, or before the first read; rfc_rbuf_init
    // makes a new block then.
    char *buf = nullptr;
    // Leaves out the spare byte, so a NUL can be put at buf[size] even when the buffer is full.
    int size = 0;
};
RfcReadBuf rfc_rb;
/* The capacities of the rows' partial-message buffers, summed. */
int64_t rfc_unfinished = 0;

/* Takes a fresh shared buffer after the old one went to a row. */
int rfcio_new_rbuf(void)
{
    // The old block is not freed here, because the row that took it over now owns it. A caller
    // that still owned the block would leak it.
    rfc_rb.buf = nullptr;
    rfc_rb.size = 0;
    return rfc_bufresize(&rfc_rb.buf, &rfc_rb.size, RFC_RBUF_MIN, RFC_RBUF_MIN);
}

/* The row's number, so that a row can be found again after work that may grow
 * (and so move) the table. */
int rfcio_row_index(const RFC_CONN *row)
{
    // Rows count from 1, so the entry at Rfc_conns + 4 is row 5, and 0 is left to mean no row.
    return static_cast<int>(row - Rfc_conns) + 1;
}

/* The row numbered n when it still holds the connection on socket. */
RFC_CONN *rfcio_same_row(int n, int socket)
{
    // An emptied address marks a closed row, and a different socket shows that the slot now
    // belongs to another connection. In both cases the caller must leave the row alone.
    RFC_CONN *r = rfc_conn_row(n);
    if (r == nullptr || r->address[0] == '\0' || r->socket != socket)
        return nullptr;
    return r;
}

// Returns 1 once the row is closed, and rfc_read_cmsg passes that on as its own result: a lost
// peer is an ordinary event there, and only a close that fails counts as an error.
int rfcio_close_lost(RFC_CONN *row)
{
    if (!rfc_close_connection(row)) {
        ESTK_PUSH(EMI_WARNING, 6511);
        return 0;
    }
    return 1;
}

/* Sends every byte of a short message (the address announcement), waiting a bounded
 * time when the socket is full. */
int rfcio_send_all(int socket, const char *p, int n)
{
    int done = 0, tries = 0;
    while (done < n) {
        // MSG_DONTWAIT keeps a full socket from blocking the process, and MSG_NOSIGNAL turns a
        // vanished peer into EPIPE instead of a SIGPIPE that would end it.
        ssize_t w = send(socket, p + done, static_cast<size_t>(n - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += static_cast<int>(w);
            // Progress resets the count, so the limit applies to polls in a row without a byte
            // sent, not to the whole message.
            tries = 0;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++tries <= RFC_READ_RETRIES) {
            rfc_poll_one(socket, RFC_RETRY_WAIT_MS, 2);
            continue;
        }
        return 0;
    }
    return 1;
}

/* The parts' bytes together. */
int64_t rfcio_parts_length(const iovec *parts, int n)
{
    int64_t total = 0;
    for (int i = 0; i < n; i++)
        total += static_cast<int64_t>(parts[i].iov_len);
    return total;
}

/* Sends the parts one after another as one stream of bytes over a connection's socket
 * (rfc_write, for the bytes of all parts). */
int rfcio_writev(int socket, const iovec *parts, int nparts, RFC_CONN *row, int flag)
{
    QVD_ASSERT(nparts > 0 && nparts <= RFC_WRITE_PARTS);
    // A copy, because the loop below moves the start and length of each part as bytes go out; the
    // caller's array stays as it was.
    iovec left[RFC_WRITE_PARTS];
    int first = 0, count = 0;
    // Empty parts are dropped, such as the data part of a request without data, so every entry in
    // left has bytes to send and the loop below always has something to offer sendmsg.
    for (int i = 0; i < nparts; i++)
        if (parts[i].iov_len > 0)
            left[count++] = parts[i];
    if (count == 0)
        return 1;
    // Taken before anything is sent: the callback and the close further down can move the table,
    // after which the row pointer must not be used.
    int n = row ? rfcio_row_index(row) : 0;
    int retries = 0;
    /* The peer is gone: only a request that waits for its reply fails. */
    auto gone = [flag] {
        if (flag == 0) {
            ESTK_PUSH(EMI_WARNING, 6528);
            return 0;
        }
        return 1;
    };
    while (first < count) {
        msghdr msg{};
        msg.msg_iov = left + first;
        msg.msg_iovlen = static_cast<size_t>(count - first);
        ssize_t w = sendmsg(socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            /* Past the parts sent whole, into the one sent in part. */
            size_t sent = static_cast<size_t>(w);
            // Worked through with parts of 100, 50 and 1 bytes and 120 sent: the first part is
            // passed and sent drops to 20, which is less than 50, so the loop stops. The second
            // part then starts 20 bytes further on with 30 left.
            while (first < count && sent >= left[first].iov_len)
                sent -= left[first++].iov_len;
            if (first < count) {
                left[first].iov_base = static_cast<char *>(left[first].iov_base) + sent;
                left[first].iov_len -= sent;
            }
            retries = 0;
            continue;
        }
        // A send of 0 bytes sets no errno; it is treated like a full socket, so it is retried a
        // bounded number of times rather than forever.
        int e = w < 0 ? errno : EAGAIN;
        if (e == EINTR)
            continue;
        if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) {
            if (++retries <= RFC_READ_RETRIES) {
                rfc_poll_one(socket, RFC_RETRY_WAIT_MS, 2);
                continue;
            }
            fprintf(stderr, "write would block to socket %d\n", socket);
            fflush(stderr);
            // The peer has taken nothing for the whole retry limit. The owner is told with
            // RFC_EV_DROPPED first and the row closed after, since closing would remove the
            // address and callback the notice needs.
            RFC_CONN *r = rfcio_same_row(n, socket);
            if (r != nullptr) {
                // The address is copied out because the callback may move or clear the row it lies
                // in.
                char addr[RFC_ADDR_SIZE];
                snprintf(addr, sizeof addr, "%s", r->address);
                if (!rfc_do_callback(addr, r->callback, r->cb_data, RFC_EV_DROPPED))
                    return 0;
                // Looked up a second time, as the callback may itself have closed the connection;
                // closing whatever now sits in the slot would hit another peer.
                r = rfcio_same_row(n, socket);
                if (r != nullptr && !rfcio_close_lost(r))
                    return 0;
            }
            return gone();
        }
        RFC_CONN *r = rfcio_same_row(n, socket);
        // These errors mean that the connection is over, which is handled quietly by closing the
        // row. Other errors are reported with 6551 and fail the send whatever flag says.
        if (e == EPIPE || e == ECONNRESET || e == ECONNABORTED || e == EINVAL) {
            if (r != nullptr && !rfcio_close_lost(r))
                return 0;
            return gone();
        }
        ESTK_PUSH(EMI_WARNING, 6551, e);
        estk_flush(0);
        if (r != nullptr)
            rfcio_close_lost(r);
        return 0;
    }
    return 1;
}

/* A frame given as parts (its first holding at least the header and envelope) to a
 * destination, as rfc_write_msg sends a whole one. */
int rfcio_write_parts(const char *destination, const iovec *parts, int nparts, int flag)
{
    sockaddr_in *to = nullptr;
    int sock = -1, tcp = 0;
    if (!rfc_rfcad2sockad(destination, &to, &sock, &tcp))
        return 0;
    int64_t length = rfcio_parts_length(parts, nparts);
    if (get_Rfc_dump()) {
        char sum[256];
        rfc_dump("[%s] sending [%s] to %s via %s on %d\n", Rfc_get_self(),
                 rfc_frame_summary(static_cast<const char *>(parts[0].iov_base),
                                   static_cast<int>(std::min<int64_t>(length, INT_MAX)), sum, sizeof sum),
                 destination, tcp ? "tcp" : "udp", sock);
    }
    if (tcp) {
        int n = fetch_connection(destination);
        RFC_CONN *row = rfc_conn_row(n);
        // The length is checked before the first byte goes out: a frame outside the limits is not
        // sent at all, and its connection is closed with 6549.
        if (length >= RFC_MIN_TCP_FRAME && length <= RFC_MAX_TCP_FRAME)
            return rfcio_writev(sock, parts, nparts, row, flag) ? 1 : 0;
        ESTK_PUSH(EMI_WARNING, 6549);
        estk_flush(0);
        rfcio_close_lost(row);
        return 0;
    }
    // A datagram goes out whole or not at all, so a frame above the limit is refused here rather
    // than split.
    if (length > RFC_MAX_UDP_FRAME) {
        ESTK_PUSH(EMI_WARNING, 6550);
        return 0;
    }
    msghdr msg{};
    msg.msg_name = to;
    msg.msg_namelen = sizeof *to;
    msg.msg_iov = const_cast<iovec *>(parts);
    msg.msg_iovlen = static_cast<size_t>(nparts);
    // The result is not looked at: a datagram has no delivery guarantee anyway, so the 1 returned
    // says only that it was handed to the socket. A caller that needs to know must wait for a
    // reply.
    sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    return 1;
}

} // namespace

extern "C" {

// Makes or grows a block of Rfc_mtx, with one byte more than the size it reports. The minimum
// counts only for a new block: with minimum 100 and needed 40 the size becomes 100, and a later
// call with needed 150 grows it to exactly 150. A block is not shrunk, and on failure holder and
// size keep their values. Without size an existing block is left as it is, since its capacity is
// unknown.
int rfc_bufresize(char **holder, int *size, int minimum, int needed)
{
    QVD_NIL(holder);
    int want = minimum > needed ? minimum : needed;
    if (*holder == nullptr) {
        *holder = static_cast<char *>(Mtx_alloc(Rfc_mtx, static_cast<size_t>(want) + 1));
        if (*holder == nullptr) {
            ESTK_PUSH(EMI_WARNING, 6529);
            return 0;
        }
        if (size)
            *size = want;
        return 1;
    }
    if (size && needed > *size) {
        char *n = static_cast<char *>(Mtx_realloc(Rfc_mtx, *holder, static_cast<size_t>(needed) + 1));
        if (n == nullptr) {
            ESTK_PUSH(EMI_WARNING, 6529);
            return 0;
        }
        *holder = n;
        *size = needed;
    }
    return 1;
}

// The block belongs to Rfc_mtx, so a pointer left from a context that is no longer open is not
// reused; a new block is taken instead. Calling this with a good buffer costs nothing, so every
// read path starts with it.
int rfc_rbuf_init(void)
{
    if (rfc_rb.buf != nullptr && Mtx_is_open(Rfc_mtx))
        return 1;
    return rfcio_new_rbuf();
}

char *rfc_rbuf(void) { return rfc_rb.buf; }
int rfc_rbuf_size(void) { return rfc_rb.size; }

// Reads up to size bytes, with a result that depends on mode. RFC_READ_SERVE returns what is there
// as soon as the socket runs dry, possibly 0, and -2 when the peer is gone. RFC_READ_WAIT polls
// for the rest and returns 0 when the peer is gone, even if some bytes had already come. Both
// return -1 for other errors, and waiting too long without progress is one of them.
int Rfc_read(int socket, char *buffer, int size, int mode)
{
    if (size <= 0)
        return 0;
    QVD_NIL(buffer);
    int got = 0, retries = 0;
    while (got < size) {
        ssize_t n = recv(socket, buffer + got, static_cast<size_t>(size - got), MSG_DONTWAIT);
        if (n > 0) {
            if (retries > 3) {
                const char *a = findAddr(socket);
                fprintf(stderr, "[%s]: partial information received ... resumed after %d seconds!!\n",
                        a ? a : "Unknown", retries - 1);
                fflush(stderr);
            }
            retries = 0;
            got += static_cast<int>(n);
            continue;
        }
        // A result of 0 is the peer's orderly close and leaves errno untouched, so an old errno
        // value must not be read here.
        int e = n == 0 ? 0 : errno;
        if (n == 0 || e == ECONNRESET || e == ETIMEDOUT || e == ECONNABORTED) {
            rfc_dump("[%s]: recv returned %d, errno = %d\n", Rfc_get_self(), static_cast<int>(n), e);
            return mode == RFC_READ_WAIT ? 0 : -2;
        }
        if (e == EAGAIN || e == EWOULDBLOCK) {
            if (++retries > RFC_READ_RETRIES) {
                fprintf(stderr, "read would block on socket %d\n", socket);
                fflush(stderr);
                return -1;
            }
            // In this mode a short count is no error: the caller keeps the bytes in the row and
            // comes back when the event loop reports the socket readable.
            if (mode == RFC_READ_SERVE)
                return got;
            rfc_poll_one(socket, RFC_RETRY_WAIT_MS, 1);
            continue;
        }
        if (e == EINTR)
            continue;
        ESTK_PUSH(EMI_WARNING, 6538, e);
        return -1;
    }
    return got;
}

int64_t rfc_unfinished_bytes(void) { return rfc_unfinished; }

// Serves the frame in the shared buffer. While rfc_recv_msg runs, the shared buffer is empty, so a
// nested read cannot overwrite the frame. Afterwards one block survives: if the frame's block
// holds 1000 bytes and a nested read made one of 4000, the 1000 are freed; without a nested read
// the frame's block simply goes back.
int rfc_recv_rbuf_msg(RFC_CONN *row, int length, int *bad, const struct sockaddr_in *from)
{
    QVD_NIL(rfc_rb.buf);
    /* The frame is served where it was read: the buffer is the frame's until then, and
     * a read made while it is served takes a buffer of its own. */
    char *frame = rfc_rb.buf;
    int size = rfc_rb.size;
    rfc_rb.buf = nullptr;
    rfc_rb.size = 0;
    int ok = rfc_recv_msg(row, frame, length, bad, from);
    /* The larger of the two stays the shared buffer. */
    if (rfc_rb.buf == nullptr || rfc_rb.size < size) {
        std::swap(frame, rfc_rb.buf);
        std::swap(size, rfc_rb.size);
    }
    if (frame != nullptr)
        Mtx_free(Rfc_mtx, frame);
    return ok;
}

// Hands the block to the row. It must run before rfcio_new_rbuf, because the capacity is taken
// from the shared buffer's size while that still describes this block. The caller then has to
// replace the shared buffer, or the row and the next read would write to the same memory.
void rfc_save_incomplete_msg(RFC_CONN *row, char *buffer, int expected, int bytes_read)
{
    QVD_NIL(row);
    row->last_progress = Rfc_now();
    row->buffer = buffer;
    row->expected_length = expected;
    row->bytes_read = bytes_read;
    /* The block came from the shared buffer, whose size it has. */
    row->capacity = rfc_rb.size;
    // Counted by capacity rather than by bytes received, since the whole block is held. Each place
    // that takes the block from the row must subtract the same capacity.
    rfc_unfinished += row->capacity;
}

// Frees the row's block only while a frame is unfinished. Once rfc_read_continue has handed a
// block over, buffer is null, so neither the block nor its share of rfc_unfinished is given back
// twice.
void rfc_clear_rcv_queue(RFC_CONN *row)
{
    QVD_NIL(row);
    if (row->expected_length != 0 && row->buffer != nullptr) {
        Mtx_free(Rfc_mtx, row->buffer);
        rfc_unfinished -= row->capacity;
    }
    row->buffer = nullptr;
    row->expected_length = 0;
    row->bytes_read = 0;
    row->capacity = 0;
}

// Returns the full byte count when the frame part is complete, 0 when more must come, -1 or -2
// from Rfc_read, and -3 when the buffer cannot grow. On completion the caller owns the block in
// buffer and finds its size in row->capacity, which is left set for that purpose. On an error the
// block stays with the row until rfc_clear_rcv_queue.
int rfc_read_continue(RFC_CONN *row, char **buffer)
{
    QVD_NIL(row);
    rfc_dump("[%s] continue reading message on %d\n", Rfc_get_self(), row->socket);
    if (row->expected_length == 0) {
        rfc_dump("[%s] Tried to continue reading message w/o buffer on %d\n", Rfc_get_self(), row->socket);
        return -1;
    }
    /* As long as reads fill their room, more is waiting: take it in this pass, up to
     * RFC_PASS_READ_MAX bytes. */
    for (int passed = 0;;) {
        if (row->bytes_read == row->capacity) {
            /* Full: grow by what is likely to come next, within what is still expected
             * and what all unfinished frames may hold together. */
            int64_t grown = std::max<int64_t>(static_cast<int64_t>(row->capacity) * 2,
                                              static_cast<int64_t>(row->capacity) + RFC_FRAME_GROWTH);
            // Never more than the frame can still need: with 4000 bytes read into a full block of
            // 4000 and 1000 expected, doubling would give 8000, and this cuts it to 5000.
            grown = std::min<int64_t>(grown, static_cast<int64_t>(row->bytes_read) + row->expected_length);
            // The announced length alone reserves no memory; only growth does, and it is checked
            // against the sum over all rows before the block is enlarged.
            if (rfc_unfinished + (grown - row->capacity) > RFC_UNFINISHED_MAX) {
                ESTK_PUSH(EMI_WARNING, 6505, "unfinished frames hold all the memory they may");
                return -3;
            }
            char *more = static_cast<char *>(Mtx_realloc(Rfc_mtx, row->buffer, static_cast<size_t>(grown) + 1));
            if (more == nullptr) {
                ESTK_PUSH(EMI_WARNING, 6529);
                return -3;
            }
            rfc_unfinished += grown - row->capacity;
            row->buffer = more;
            row->capacity = static_cast<int32_t>(grown);
        }
        // Limited by the free space as well as by the frame: with capacity 5000, 4800 read and
        // 1000 expected, 200 are read now and the next round grows the block. Reading past
        // expected_length would swallow the start of the next frame.
        int room = std::min(row->expected_length, row->capacity - row->bytes_read);
        int n = Rfc_read(row->socket, row->buffer + row->bytes_read, room, RFC_READ_SERVE);
        if (n < 0)
            return n;
        int64_t now = Rfc_now();
        if (n > 0) {
            if (now - row->last_progress > 3) {
                fprintf(stderr, " Warning!! -- Socket %d [%s]'s input stopped for %d seconds.\n", row->socket,
                        row->address, static_cast<int>(now - row->last_progress));
                fflush(stderr);
            }
            row->last_progress = now;
        }
        row->expected_length -= n;
        row->bytes_read += n;
        passed += n;
        // A short read means the socket is empty for now. The cap on bytes per pass lets other
        // connections have their turn when one peer sends without pause.
        if (n < room || row->expected_length == 0 || passed >= RFC_PASS_READ_MAX)
            break;
    }
    QVD_ASSERT(row->expected_length >= 0);
    if (row->expected_length > 0)
        return 0;
    *buffer = row->buffer;
    // From here the block is the caller's, so the row forgets it and its capacity leaves the sum
    // of unfinished frames.
    row->buffer = nullptr;
    rfc_unfinished -= row->capacity;
    return row->bytes_read;
}

// Reads at most one frame from a connection and serves it when complete. Returns 1 also when the
// frame is still unfinished or the peer is gone and its row closed; 0 stands for an error. The row
// must not be used by the caller afterwards without looking it up again.
int rfc_read_cmsg(RFC_CONN *row)
{
    QVD_NIL(row);
    int last = 0;     /* the last read's result, for state 5 */
    int msglen = 0;
    for (;;) {
        // A break goes round the loop into the state just set, and a return gives control back. So
        // a header that arrives together with its body passes from RFC_RS_HEADER through
        // RFC_RS_BODY to RFC_RS_COMPLETE in one call.
        switch (row->state) {
        case RFC_RS_HEADER: {
            rfc_dump("[%s] reading message on %d\n", Rfc_get_self(), row->socket);
            if (!rfc_rbuf_init())
                return 0;
            memset(rfc_rb.buf, 0, 16);
            last = Rfc_read(row->socket, rfc_rb.buf, RFC_HEADERLEN, RFC_READ_SERVE);
            if (last < 0) {
                row->state = RFC_RS_FAILED;
                if (last != -2)
                    ESTK_PUSH(EMI_WARNING, 6540, "reading message header");
                break;
            }
            if (last == RFC_HEADERLEN) {
                row->state = RFC_RS_BODY;
                break;
            }
            // Also taken when no byte was waiting: the row then holds a block with 0 bytes read
            // and the whole header expected, and the next call resumes from there.
            rfc_save_incomplete_msg(row, rfc_rb.buf, RFC_HEADERLEN - last, last);
            row->state = RFC_RS_PART_HEADER;
            if (!rfcio_new_rbuf())
                return 0;
            return 1;
        }
        case RFC_RS_PART_HEADER:
        case RFC_RS_PART_BODY: {
            // Kept because the state changes below, while the error text and the next step still
            // depend on which part was being finished.
            int header = row->state == RFC_RS_PART_HEADER;
            char *done = nullptr;
            int bytes = 0;
            /* The row's block is at least as large as the shared one it came from. */
            int held = rfc_rb.size;
            last = rfc_read_continue(row, &done);
            if (last == 0)
                return 1;
            if (last == -3) {
                /* More than may be held: this connection ends, the others go on. */
                estk_flush(0);
                // The state is reset and the block given back before the close, which keeps the
                // sum of unfinished bytes right even though the row is about to go.
                row->state = RFC_RS_HEADER;
                rfc_clear_rcv_queue(row);
                return rfcio_close_lost(row);
            }
            if (last < 0) {
                row->state = RFC_RS_FAILED;
                if (last != -2)
                    ESTK_PUSH(EMI_WARNING, 6540,
                              header ? "finishing reading message header" : "finishing reading message body");
                break;
            }
            bytes = last;
            (void)held;
            /* None while the frame it was is being served (rfc_recv_rbuf_msg). */
            if (rfc_rb.buf != nullptr)
                Mtx_free(Rfc_mtx, rfc_rb.buf);
            // The finished block becomes the shared buffer, with the size the row recorded for it.
            // The row's counters are cleared next, so that a body still to come starts its own
            // count.
            rfc_rb.buf = done;
            rfc_rb.size = row->capacity;
            row->bytes_read = 0;
            row->capacity = 0;
            if (header) {
                row->state = RFC_RS_BODY;
            } else {
                // The count includes the header, because an unfinished body was saved with the
                // header's bytes added to bytes_read.
                msglen = bytes;
                rfc_rb.buf[msglen] = '\0';
                row->state = RFC_RS_COMPLETE;
            }
            break;
        }
        case RFC_RS_BODY: {
            /* The header as a log line shows it, made only for the dump or a refusal. */
            char shown[RFC_PRINTABLE_SIZE];
            auto show_header = [&shown] {
                return rfc_printable(rfc_rb.buf, RFC_HEADERLEN, shown, sizeof shown);
            };
            if (get_Rfc_dump())
                rfc_dump("[%s] read tcp message header on %d: [%s]\n", Rfc_get_self(), row->socket, show_header());
            int length = 0;
            // The length of the body is known only from the header. Without a valid one there is
            // no telling where the next frame starts in the stream, so the connection is closed
            // rather than read on.
            if (!rfc_check_header(rfc_rb.buf, &length)) {
                ESTK_PUSH(EMI_WARNING, 6505, show_header());
                estk_flush(0);
                row->state = RFC_RS_HEADER;
                return rfcio_close_lost(row);
            }
            int n = rfcio_row_index(row), sock = row->socket;
            /* Room for what comes at first, as much as the shared buffer already has
             * (it keeps the size of the largest frame read into it); the rest as it
             * arrives. */
            int first = std::min(length, std::max(RFC_FRAME_GROWTH, rfc_rb.size - 16));
            if (!rfc_bufresize(&rfc_rb.buf, &rfc_rb.size, RFC_RBUF_MIN, first + 16))
                return 0;
            row = rfc_conn_row(n);
            (void)sock;
            last = Rfc_read(row->socket, rfc_rb.buf + RFC_HEADERLEN, first, RFC_READ_SERVE);
            /* A read that filled its room finds more waiting as a rule (a frame just
             * past the first room would otherwise cost a whole pass of the loop for
             * its last bytes): the buffer follows what has arrived, doubling, up to
             * the announced length and RFC_PASS_READ_MAX in this pass. */
            for (bool full = last == first; full && last < length && last < RFC_PASS_READ_MAX;) {
                // Starting from one RFC_FRAME_GROWTH and a body of five, the reads ask for 1, 1, 2
                // and 1 times that amount, as long as each is filled and the limit for one pass is
                // not reached.
                int want = std::min(length - last, std::max(last, RFC_FRAME_GROWTH));
                if (!rfc_bufresize(&rfc_rb.buf, &rfc_rb.size, RFC_RBUF_MIN, RFC_HEADERLEN + last + want + 16))
                    return 0;
                row = rfc_conn_row(n);
                int more = Rfc_read(row->socket, rfc_rb.buf + RFC_HEADERLEN + last, want, RFC_READ_SERVE);
                if (more < 0) {
                    last = more;
                    break;
                }
                last += more;
                full = more == want;
            }
            if (last < 0) {
                row->state = RFC_RS_FAILED;
                if (last != -2)
                    ESTK_PUSH(EMI_WARNING, 6540, "reading message body");
                break;
            }
            if (last < length) {
                // For a body of 1000 with 600 read, the row records 400 expected and 600 plus the
                // header length as read, which is also the offset where rfc_read_continue goes on
                // writing.
                rfc_save_incomplete_msg(row, rfc_rb.buf, length - last, last + RFC_HEADERLEN);
                row->state = RFC_RS_PART_BODY;
                if (!rfcio_new_rbuf())
                    return 0;
                return 1;
            }
            rfc_rb.buf[RFC_HEADERLEN + length] = '\0';
            msglen = length + RFC_HEADERLEN;
            row->state = RFC_RS_COMPLETE;
            break;
        }
        case RFC_RS_COMPLETE: {
            if (get_Rfc_dump()) {
                char sum[256];
                rfc_dump("[%s] read tcp message on %d: [%s]\n", Rfc_get_self(), row->socket,
                         rfc_frame_summary(rfc_rb.buf, msglen, sum, sizeof sum));
            }
            // Set before the frame is served, since the row pointer may no longer be valid
            // afterwards; the next frame on this connection then starts with its header.
            row->state = RFC_RS_HEADER;
            int n = rfcio_row_index(row), sock = row->socket;
            int bad = 0;
            /* The frame is sent with its closing NUL; hand over the whole frame. */
            if (!rfc_recv_rbuf_msg(row, msglen, &bad, nullptr))
                return 0;
            // A frame refused by the dispatch costs the sender its connection, but the call still
            // succeeds if the close does, so the event loop carries on with the others.
            if (bad) {
                estk_flush(0);
                /* The dispatch may have grown the table or closed the row. */
                RFC_CONN *r = rfcio_same_row(n, sock);
                if (r != nullptr)
                    return rfcio_close_lost(r);
            }
            return 1;
        }
        case RFC_RS_FAILED:
        default: {
            row->state = RFC_RS_HEADER;
            rfc_clear_rcv_queue(row);
            // A lost peer is closed without an error of its own. Any other failure reaches the
            // caller as 0, with 6539 on the error stack.
            if (last == -2)
                return rfcio_close_lost(row);
            ESTK_PUSH(EMI_WARNING, 6539, errno, row->address);
            return 0;
        }
        }
    }
}

// Takes one datagram from the message socket. A return of 1 with bad set means that there is
// nothing to serve, and frame and length are then not set. Otherwise frame points into the shared
// buffer, which stays the owner: the bytes last only until the next read.
int rfc_read_msg(int socket, char **frame, int *length, int *bad, struct sockaddr_in *from)
{
    QVD_NIL(frame);
    QVD_NIL(length);
    QVD_NIL(bad);
    QVD_ASSERT(socket == Rfc_msgsock);
    *bad = 0;
    if (!rfc_rbuf_init())
        return 0;
    sockaddr_in src{};
    socklen_t slen = sizeof src;
    ssize_t n = recvfrom(socket, rfc_rb.buf, RFC_MAX_UDP_FRAME, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&src), &slen);
    if (n < 0) {
        // Nothing waiting or an interrupted call is not a failure of the socket, so it is reported
        // as bad with a return of 1.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            *bad = 1;
            return 1;
        }
        ESTK_PUSH(EMI_WARNING, 6541, errno);
        return 0;
    }
    rfc_rb.buf[n] = '\0';
    // The length is tested first, so the comparison does not look at bytes left over from an
    // earlier datagram.
    if (n < RFC_PREFIXLEN || memcmp(rfc_rb.buf, RFC_MSG_PREFIX, RFC_PREFIXLEN) != 0) {
        *bad = 1;
        return 1;
    }
    if (get_Rfc_dump()) {
        char sum[256];
        rfc_dump("[%s] read udp message on %d: [%s]\n", Rfc_get_self(), socket,
                 rfc_frame_summary(rfc_rb.buf, static_cast<int>(n), sum, sizeof sum));
    }
    *frame = rfc_rb.buf;
    *length = static_cast<int>(n);
    if (from)
        *from = src;
    return 1;
}

// Reads a peer's announcement in one go, waiting for it: a bounded poll for the first byte, then
// header and text in RFC_READ_WAIT mode. The address handed back lies in the shared buffer, so it
// must be copied before anything else is read. A peer that closes midway gives 0 without a message
// of its own.
int rfc_read_addr(int socket, char **address)
{
    QVD_NIL(address);
    int r = rfc_poll_one(socket, RFC_ADDR_WAIT_MS, 1);
    if (r < 0) {
        ESTK_PUSH(EMI_WARNING, 6536);
        return 0;
    }
    if (r == 0) {
        ESTK_PUSH(EMI_WARNING, 6537);
        return 0;
    }
    if (!rfc_rbuf_init())
        return 0;
    char head[RFC_ADDRESS_HEADERLEN + 1];
    int n = Rfc_read(socket, head, RFC_ADDRESS_HEADERLEN, RFC_READ_WAIT);
    if (n == 0)
        return 0;
    if (n < 0) {
        ESTK_PUSH(EMI_WARNING, 6540, "reading rfc_address header");
        return 0;
    }
    head[RFC_ADDRESS_HEADERLEN] = '\0';
    int alen = 0;
    if (!rfc_check_addr_header(head, &alen)) {
        char shown[RFC_PRINTABLE_SIZE];
        ESTK_PUSH(EMI_WARNING, 6506, rfc_printable(head, RFC_ADDRESS_HEADERLEN, shown, sizeof shown));
        estk_flush(0);
        return 0;
    }
    n = Rfc_read(socket, rfc_rb.buf, alen, RFC_READ_WAIT);
    if (n == 0)
        return 0;
    if (n < 0) {
        ESTK_PUSH(EMI_WARNING, 6540, "reading rfc_address");
        return 0;
    }
    rfc_rb.buf[alen] = '\0';
    /* Rows and the caller address hold at most 511 characters: a longer announcement
     * cannot be filed without cutting it into another peer's address. */
    if (alen >= RFC_ADDR_SIZE) {
        char shown[RFC_PRINTABLE_SIZE];
        ESTK_PUSH(EMI_WARNING, 6502, rfc_printable(rfc_rb.buf, alen, shown, sizeof shown));
        return 0;
    }
    if (get_Rfc_dump()) {
        char shown[RFC_PRINTABLE_SIZE];
        rfc_dump("[%s] read tcp address message on %d: [%s]\n", Rfc_get_self(), socket,
                 rfc_printable(rfc_rb.buf, alen, shown, sizeof shown));
    }
    *address = rfc_rb.buf;
    return 1;
}

// Reads the announcement piece by piece without waiting: 1 when it is complete, 0 when more must
// come, -1 when the connection is of no use. Progress is kept in ar, which must start with have
// and want at 0 and be passed again on each call. The address points into ar->bytes and lasts as
// long as ar does.
int rfc_read_addr_some(int socket, RFC_ADDR_READ *ar, char **address)
{
    QVD_NIL(ar);
    QVD_NIL(address);
    for (;;) {
        // A want of 0 means that the header is still incomplete, so only its bytes are asked for.
        // Once the header is read, want is the length of header and text together: a text of 20
        // makes it RFC_ADDRESS_HEADERLEN + 20.
        int32_t want = ar->want > 0 ? ar->want : RFC_ADDRESS_HEADERLEN;
        if (ar->have == want && ar->want > 0)
            break;
        ssize_t n = recv(socket, ar->bytes + ar->have, static_cast<size_t>(want - ar->have), MSG_DONTWAIT);
        if (n == 0)
            return -1;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            if (errno != ECONNRESET && errno != ECONNABORTED && errno != ETIMEDOUT)
                ESTK_PUSH(EMI_WARNING, 6540, "reading rfc_address");
            return -1;
        }
        ar->have += static_cast<int32_t>(n);
        if (ar->want == 0 && ar->have == RFC_ADDRESS_HEADERLEN) {
            char head[RFC_ADDRESS_HEADERLEN + 1];
            memcpy(head, ar->bytes, RFC_ADDRESS_HEADERLEN);
            head[RFC_ADDRESS_HEADERLEN] = '\0';
            int alen = 0;
            if (!rfc_check_addr_header(head, &alen)) {
                char shown[RFC_PRINTABLE_SIZE];
                ESTK_PUSH(EMI_WARNING, 6506, rfc_printable(head, RFC_ADDRESS_HEADERLEN, shown, sizeof shown));
                return -1;
            }
            ar->want = RFC_ADDRESS_HEADERLEN + alen;
        }
    }
    ar->bytes[ar->have] = '\0';
    char *text = ar->bytes + RFC_ADDRESS_HEADERLEN;
    int32_t alen = ar->have - RFC_ADDRESS_HEADERLEN;
    /* Rows and the caller address hold at most 511 characters, and an address is
     * printable text: anything else is no address (and would reach the log as it is). */
    bool printable = true;
    // Blanks and control characters are refused too, and so are bytes above 0x7e, whether char is
    // signed or not: as negative values they fail the first comparison, as large ones the second.
    for (int32_t i = 0; i < alen; i++)
        printable = printable && text[i] > 0x20 && text[i] < 0x7f;
    if (alen >= RFC_ADDR_SIZE || !printable) {
        char shown[RFC_PRINTABLE_SIZE];
        ESTK_PUSH(EMI_WARNING, 6502, rfc_printable(text, alen, shown, sizeof shown));
        return -1;
    }
    rfc_dump("[%s] read tcp address message on %d: [%s]\n", Rfc_get_self(), socket, text);
    *address = text;
    return 1;
}

// Sends the own address as the announcement. The text is built in a static buffer, which is sound
// only because this layer runs on the main thread.
int rfc_write_our_addr(int socket)
{
    static char msg[RFC_ADDRESS_HEADERLEN + RFC_ADDR_SIZE + 1];
    int n = rfc_format_addr_msg(Rfc_get_self(), msg, static_cast<int>(sizeof msg));
    rfc_dump("[%s] writing [%s] via tcp on %d\n", Rfc_get_self(), msg, socket);
    if (n <= 0 || !rfcio_send_all(socket, msg, n)) {
        // A failed format sets no errno, so EINVAL is reported in its place.
        ESTK_PUSH(EMI_WARNING, 6551, n <= 0 ? EINVAL : errno);
        return 0;
    }
    return 1;
}

// Builds a request as three parts: head, data and closing NUL. The data is not copied and must
// stay unchanged until the call returns, which it may, since nothing is queued here.
int rfc_send_msg(const char *destination, const char *text, long number, const char *kind,
                 const char *protocol, const char *data, int data_length, int sequence, int flag)
{
    QVD_NIL(destination);
    if (strcmp(destination, "broadcast") == 0) {
        ESTK_PUSH(EMI_WARNING, 6532);
        return 0;
    }
    if (data == nullptr || data_length < 0)
        data_length = 0;
    /* The head is formatted apart and the data sent from where it lies: the frame is
     * never put together in memory. */
    int seq = sequence;
    char small[RFC_HEAD_ROOM];
    std::vector<char> large;
    char *head = small;
    // The first pass also measures: the length returned can exceed the room in small, and only
    // then is a second pass made into a buffer of the right size. data_length is passed in because
    // the data itself is not part of the head.
    int hlen = rfc_frame_head(text ? text : "", number, kind, protocol, data_length, &seq, flag, small, sizeof small);
    if (hlen < 0)
        return 0;
    if (hlen + 2 > static_cast<int>(sizeof small)) {
        large.resize(static_cast<size_t>(hlen) + 2);
        head = large.data();
        // The same seq variable is used again, so the second pass continues from whatever the
        // first left in it.
        hlen = rfc_frame_head(text ? text : "", number, kind, protocol, data_length, &seq, flag, head,
                              static_cast<int>(large.size()));
    }
    static const char nul = '\0';
    const iovec parts[] = {{head, static_cast<size_t>(hlen)},
                           {const_cast<char *>(data), static_cast<size_t>(data_length)},
                           {const_cast<char *>(&nul), 1}};
    return rfcio_write_parts(destination, parts, 3, flag);
}

// Picks the way to a destination. A connection in the table wins and gives its own socket, with to
// set to null; otherwise the address is converted and the shared datagram socket is used.
int rfc_rfcad2sockad(const char *destination, struct sockaddr_in **to, int *socket, int *is_tcp)
{
    int n = fetch_connection(destination);
    if (n > 0) {
        RFC_CONN *r = rfc_conn_row(n);
        *to = nullptr;
        *socket = r->socket;
        *is_tcp = 1;
        return 1;
    }
    if (!rfc_cvt2netaddr(destination, to))
        return 0;
    *socket = Rfc_msgsock;
    *is_tcp = 0;
    return 1;
}

// For a frame that already lies in one piece. A negative length is turned into 0 before the cast,
// which would otherwise make it a huge unsigned size.
int rfc_write_msg(const char *destination, const char *frame, int length, int flag)
{
    const iovec whole{const_cast<char *>(frame), static_cast<size_t>(length < 0 ? 0 : length)};
    return rfcio_write_parts(destination, &whole, 1, flag);
}

// Nothing to send counts as success. With flag 0 a vanished peer gives 0, because the caller would
// wait for a reply that cannot come; with another flag it gives 1.
int rfc_write(int socket, const char *bytes, int length, RFC_CONN *row, int flag)
{
    if (length < 1)
        return 1;
    const iovec whole{const_cast<char *>(bytes), static_cast<size_t>(length)};
    return rfcio_writev(socket, &whole, 1, row, flag);
}

} // extern "C"
