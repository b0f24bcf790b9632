#define QVD_SRC "src/acc/rfcloop"
#include "acc/rfcloop.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "acc/rfcaddr.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "acc/rfcio.h"
#include "acc/rfcmsg.h"
#include "acc/rfcthr.h"
#include "base/spinwait.h"
#include "emi/estk.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace {

/* text in out, cut to size - 1 bytes and ended; what snprintf "%s" makes, without the
 * formatter (the sender of every message received is copied). */
void rfcloop_copy_text(char *out, size_t size, const char *text)
{
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

/* Hooks, the idle time-out and the reply slots; main thread only. */
struct RfcLoop {
    RFC_EXEC_FUNC exec = nullptr;
    RFC_WAIT_FUNC wait = nullptr;
    RFC_EVENT_FUNC event = nullptr;
    RFC_SEQ_FUNC seq = nullptr;
    int idle_seconds = 0;        /* 0: idle time-out off */
    RFC_CALLBACK idle_cb = nullptr;
    void *idle_data = nullptr;
    long last_activity = 0;      /* seconds */
    long last_sweep = 0;         /* 0 at start: the first pass sweeps */
    RFC_REPLY *replies = nullptr; /* newest first */
    /* Where a UDP request is answered: its datagram's source (set while it is served). */
    const sockaddr_in *udp_reply_to = nullptr;
    /* Batches of connection reads begun, nested ones included: a batch that sees the
     * count unchanged knows no other read has run since its poll. */
    unsigned batches = 0;
    /* Polls of the loop, nested ones included: work that sees the count unchanged knows
     * the loop has read nothing since its own poll. */
    unsigned polls = 0;
};
RfcLoop rfc_loop;

/* An accepted connection that has not announced itself yet. Its socket is watched by
 * the event loop (Rfc_activemask) but is no connection of the table: the announcement
 * is read as it arrives, pass by pass, until it is whole or its deadline passes. */
struct RfcPending {
    int socket;
    sockaddr_in peer;
    int64_t deadline_ms; /* RFC_ADDR_WAIT_MS after the accept, for the whole announcement */
    RFC_ADDR_READ read;
};
/* Newest last; bounded by RFC_PENDING_MAX (connections beyond wait in the backlog). */
std::vector<RfcPending> rfc_pending;

/* Stops waiting for an announcement: the socket is closed and no longer watched. */
void rfcloop_drop_pending(size_t i)
{
    remove_sock(rfc_pending[i].socket);
    close(rfc_pending[i].socket);
    rfc_pending.erase(rfc_pending.begin() + static_cast<std::ptrdiff_t>(i));
}

/* Files a connection whose announcement is complete. 0 on a failure of the layer. */
int rfcloop_file_pending(size_t i, const char *announced)
{
    /* The text lies in the entry: copied before the entry goes. */
    char peer_addr[RFC_ADDR_SIZE];
    snprintf(peer_addr, sizeof peer_addr, "%s", announced);
    RfcPending p = rfc_pending[i];
    rfc_pending.erase(rfc_pending.begin() + static_cast<std::ptrdiff_t>(i));
    remove_sock(p.socket); /* filed below, which watches it again as a connection */
    if (Rfc_conn_count == Rfc_conn_capacity && !rfc_alloc_conn()) {
        ESTK_PUSH(EMI_WARNING, 6530, Rfc_conn_capacity);
        estk_flush(0);
        close(p.socket);
        return 1;
    }
    RFC_CALLBACK cb = nullptr;
    void *cbdata = nullptr;
    rfc_listen_callback(&cb, &cbdata);
    if (!rfc_new_accepted_conn(peer_addr, p.socket, cb, cbdata, &p.peer)) {
        /* A refused announcement ends this connection, not the layer. */
        estk_flush(0);
        close(p.socket);
        return 1;
    }
    if (!rfc_do_callback(peer_addr, cb, cbdata, RFC_EV_CONNECTED)) {
        Rfc_free_conn(peer_addr);
        return 0;
    }
    rfc_dump("[%s] accepting connection on %d from %s\n", Rfc_get_self(), p.socket, peer_addr);
    return 1;
}

/* Reads what has come of announcement i; 0 on a failure of the layer. *gone when the
 * entry is no longer in the list. */
int rfcloop_read_pending(size_t i, bool *gone)
{
    char *announced = nullptr;
    int r = rfc_read_addr_some(rfc_pending[i].socket, &rfc_pending[i].read, &announced);
    *gone = r != 0;
    if (r < 0) {
        estk_flush(0);
        rfcloop_drop_pending(i);
        return 1;
    }
    return r == 0 ? 1 : rfcloop_file_pending(i, announced);
}

void rfcloop_free_reply(RFC_REPLY *r)
{
    while (r != nullptr) {
        RFC_REPLY *more = r->more;
        if (r->data)
            Mtx_free(Rfc_mtx, r->data);
        Mtx_free(Rfc_mtx, r);
        r = more;
    }
}

void rfcloop_fmt_addr(const sockaddr_in *a, char *out, size_t size)
{
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
    snprintf(out, size, "%s:%d", ip, ntohs(a->sin_port));
}

int rfcloop_seq(void)
{
    return rfc_loop.seq ? rfc_loop.seq() : 0;
}

int rfcloop_mainloop(const char *address, int sequence, int timeout)
{
    return address == nullptr && sequence == 0 && timeout == 0;
}

} // namespace

extern "C" {

int Rfc_set_exec_func(RFC_EXEC_FUNC fn)
{
    rfc_loop.exec = fn;
    return 1;
}
RFC_EXEC_FUNC rfc_get_exec_func(void) { return rfc_loop.exec; }
int Rfc_set_seq_func(RFC_SEQ_FUNC fn)
{
    rfc_loop.seq = fn;
    return 1;
}
int Rfc_set_wait_func(RFC_WAIT_FUNC fn)
{
    rfc_loop.wait = fn;
    return 1;
}
int Rfc_seteventfunc(RFC_EVENT_FUNC fn)
{
    rfc_loop.event = fn;
    return 1;
}

int Rfc_set_timestamp(RFC_CALLBACK callback, void *data, int seconds)
{
    rfc_loop.idle_cb = callback;
    rfc_loop.idle_data = data;
    rfc_loop.idle_seconds = seconds;
    rfc_loop.last_activity = static_cast<long>(Rfc_now());
    return 1;
}
int Rfc_unset_timestamp(int value)
{
    rfc_loop.idle_seconds = 0;
    return value;
}
int Rfc_set_timeout(int seconds)
{
    rfc_loop.idle_seconds = seconds;
    return seconds;
}
int Rfc_get_timeout(void) { return rfc_loop.idle_seconds; }
int Rfc_timestamp_on(void) { return rfc_loop.idle_seconds != 0; }
int Rfc_update_timestamp(int now)
{
    rfc_loop.last_activity = now;
    return 1;
}
long rfc_last_sweep(void) { return rfc_loop.last_sweep; }

int rfc_check_timestamp(int now)
{
    long idle = now - rfc_loop.last_activity;
    if (rfc_loop.idle_seconds >= idle)
        return 1;
    char tmo[24], idl[24];
    snprintf(tmo, sizeof tmo, "%d", rfc_loop.idle_seconds / 60);
    snprintf(idl, sizeof idl, "%ld", idle / 60);
    return rfc_do_callback(tmo, rfc_loop.idle_cb, rfc_loop.idle_data, idl) ? 1 : 0;
}

int rfc_poll_for_events(int *count, const RFC_FDSET *in, RFC_FDSET *out, int timeout_ms, int mode)
{
    QVD_NIL(count);
    QVD_NIL(in);
    QVD_NIL(out);
    std::vector<pollfd> pf;
    const short ev = mode == 2 ? POLLOUT : POLLIN;
    const int wb = RFC_FDSET_WORDBITS;
    for (int w = 0; w < RFC_FDSET_SIZE / wb; w++) {
        unsigned long bits = in->bits[w];
        while (bits) {
            int b = __builtin_ctzl(bits);
            bits &= bits - 1;
            pf.push_back(pollfd{w * wb + b, ev, 0});
        }
    }
    long first_eintr = -1;
    /* A client's next request usually follows its reply within a millisecond: look for
     * it without sleeping for a while first (spinwait.h). */
    if (timeout_ms > 0)
        spinwait::look_for([&] { return poll(pf.data(), pf.size(), 0) != 0; }, RFC_REQUEST_SPIN_US);
    for (;;) {
        int r = poll(pf.data(), pf.size(), timeout_ms);
        if (r < 0 && errno == EINTR) {
            long now = static_cast<long>(Rfc_now());
            if (first_eintr < 0)
                first_eintr = now;
            else if (now - first_eintr > timeout_ms / 1000) {
                rfc_fdset_zero(out);
                *count = 0;
                return 1;
            }
            continue;
        }
        if (r < 0) {
            if (!rfc_threads_on())
                ESTK_PUSH(EMI_WARNING, 6546, errno);
            return 0;
        }
        rfc_fdset_zero(out);
        int n = 0;
        for (const pollfd &p : pf) {
            if (p.revents & POLLNVAL) {
                /* A descriptor that is not open fails the wait as select would. */
                if (!rfc_threads_on())
                    ESTK_PUSH(EMI_WARNING, 6546, EBADF);
                errno = EBADF;
                return 0;
            }
            if (p.revents & (ev | POLLHUP | POLLERR)) {
                rfc_fdset_set(out, p.fd);
                n++;
            }
        }
        *count = n;
        return 1;
    }
}

int rfc_poll_one(int socket, int timeout_ms, int mode)
{
    pollfd p{socket, static_cast<short>(mode == 2 ? POLLOUT : POLLIN), 0};
    for (;;) {
        int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (r == 1 && (p.revents & POLLNVAL)))
            return -1;
        return r;
    }
}

int rfc_poll_for_all_events(int *count, RFC_FDSET *ready, int timeout_ms)
{
    if (rfc_threads_on())
        return rfc_poll_for_all_events_thr(count, ready, timeout_ms);
    RFC_FDSET copy = Rfc_activemask;
    return rfc_poll_for_events(count, &copy, ready, timeout_ms, 1);
}

int rfc_set_tcp_nodelay(int socket)
{
    int one = 1;
    if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        ESTK_PUSH(EMI_WARNING, 6554, "TCP_NODELAY", socket);
        return 0;
    }
    return 1;
}

void rfc_listen_off(void)
{
    remove_sock(Rfc_list_sock);
    ESTK_PUSH(EMI_MESSAGE, 6526, Rfc_conn_capacity);
    estk_flush(0);
}

int rfc_accept(void)
{
    /* Every connection waiting in the backlog, as far as the list of announcements
     * holds them: a burst is taken in one pass, not one connection per pass. */
    while (rfc_pending.size() < RFC_PENDING_MAX) {
        if (rfc_poll_one(Rfc_list_sock, 0, 1) != 1)
            return 1;
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        int s = accept4(Rfc_list_sock, reinterpret_cast<sockaddr *>(&peer), &plen, SOCK_CLOEXEC);
        if (s < 0) {
            int e = errno;
            if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED)
                return 1;
            ESTK_PUSH(EMI_WARNING, 6500, e);
            if (e == EMFILE || e == ENFILE) {
                rfc_listen_off();
                return 1;
            }
            return 0;
        }
        if (s >= RFC_FDSET_SIZE) {
            /* The event loop cannot watch it. */
            close(s);
            continue;
        }
        if (rfc_nonblocking()) {
            int fl = fcntl(s, F_GETFL);
            if (fl < 0 || fcntl(s, F_SETFL, fl | O_NONBLOCK) < 0) {
                ESTK_PUSH(EMI_WARNING, 6548, errno);
                close(s);
                continue;
            }
        }
        rfc_set_tcp_nodelay(s);
        RfcPending p{};
        p.socket = s;
        p.peer = peer;
        p.deadline_ms = Rfc_now_ms() + RFC_ADDR_WAIT_MS;
        rfc_pending.push_back(p);
        add_sock(s);
        /* The announcement often comes with the connection. */
        bool gone = false;
        if (!rfcloop_read_pending(rfc_pending.size() - 1, &gone))
            return 0;
    }
    return 1;
}

int rfc_read_pending(const RFC_FDSET *ready)
{
    int64_t now = Rfc_now_ms();
    for (size_t i = 0; i < rfc_pending.size();) {
        bool gone = false;
        if (ready != nullptr && rfc_fdset_isset(ready, rfc_pending[i].socket) &&
            !rfcloop_read_pending(i, &gone))
            return 0;
        if (gone)
            continue;
        if (now >= rfc_pending[i].deadline_ms) {
            /* One deadline for the whole announcement, however it trickles in. */
            ESTK_PUSH(EMI_WARNING, 6537);
            estk_flush(0);
            rfcloop_drop_pending(i);
            continue;
        }
        i++;
    }
    return 1;
}

void rfc_close_pending(void)
{
    while (!rfc_pending.empty())
        rfcloop_drop_pending(rfc_pending.size() - 1);
}

int rfc_pending_count(void) { return static_cast<int>(rfc_pending.size()); }

int rfc_read_cmsgs(const RFC_FDSET *ready, int count)
{
    rfc_dump("[%s] reading a batch of tcp messages\n", Rfc_get_self());
    int seen = 0, visited = 0;
    const unsigned batch = ++rfc_loop.batches;
    for (int n = 1; n <= Rfc_conn_capacity && seen < count && visited < Rfc_conn_count; n++) {
        RFC_CONN *row = rfc_conn_row(n);
        if (row == nullptr || row->address[0] == '\0')
            continue;
        visited++;
        if (!rfc_fdset_isset(ready, row->socket))
            continue;
        seen++;
        if (fetch_connection(row->address) == n) {
            /* The poll's word stands while no other batch has read since (one
             * nested in a request served here may have taken what it saw); else,
             * and with listener threads, look again. */
            int r = 1;
            if (rfc_loop.batches != batch || rfc_threads_on())
                r = rfc_poll_one(row->socket, 0, 1);
            if (r < 0) {
                ESTK_PUSH(EMI_WARNING, 6536);
                return 0;
            }
            if (r == 1 && !rfc_read_cmsg(row))
                return 0;
        } else {
            ESTK_PUSH(EMI_WARNING, 6534, row->address);
            estk_flush(0);
            int s = row->socket;
            row->address[0] = '\0';
            remove_sock(s);
            rfc_fdset_clr(&Rfc_connmask, s);
        }
    }
    rfc_dump("[%s] finished reading batch of tcp messages\n", Rfc_get_self());
    return 1;
}

int rfc_recv_msg(RFC_CONN *row, char *frame, int length, int *bad, const struct sockaddr_in *from)
{
    QVD_NIL(frame);
    QVD_NIL(bad);
    RFC_MSG m{};
    if (!rfc_parse_frame(frame, length, &m)) {
        *bad = 1;
        ESTK_PUSH(EMI_WARNING, 6535);
        return 1;
    }
    /* The sender: the address a TCP connection is filed under, never the envelope's
     * word for it. A datagram's sender is its envelope's address only when that names
     * the datagram's real source; else the source itself. */
    char sender[RFC_ADDR_SIZE];
    char source[RFC_ADDR_SIZE] = "";
    if (row != nullptr) {
        rfcloop_copy_text(sender, sizeof sender, row->address);
    } else {
        if (from != nullptr)
            rfcloop_fmt_addr(from, source, sizeof source);
        if (from == nullptr || (strlen(m.env.sender) < RFC_ADDR_SIZE && Rfc_addrs_equal(m.env.sender, source)))
            rfcloop_copy_text(sender, sizeof sender, m.env.sender);
        else
            rfcloop_copy_text(sender, sizeof sender, source);
    }
    int ok = 1;
    if (strcmp(m.env.kind, RFC_KIND_REPLY) == 0) {
        /* The reply is kept as it came, for the caller to parse. */
        rfc_unsplit_frame(frame);
        if (!rfc_save_reply(static_cast<int>(m.env.sequence), sender, frame, length)) {
            ESTK_PUSH(EMI_WARNING, 6545);
            ok = 0;
        }
    } else if (strcmp(m.env.kind, RFC_KIND_REQUEST) == 0) {
        if (strcmp(m.env.protocol, RFC_PROTOCOL) != 0) {
            ESTK_PUSH(EMI_WARNING, 6507, qvd::shown(m.env.protocol));
            ESTK_PUSH(EMI_WARNING, 6507, qvd::shown(std::string_view(m.data, static_cast<size_t>(m.data_length))));
            ok = 0;
        } else {
            const sockaddr_in *saved = rfc_loop.udp_reply_to;
            rfc_loop.udp_reply_to = row == nullptr ? from : nullptr;
            ok = rfc_ms_msg(static_cast<int>(m.env.sequence), m.env.kind, m.env.protocol, sender, m.data,
                            m.data_length);
            rfc_loop.udp_reply_to = saved;
        }
    }
    return ok;
}

int rfc_ms_msg(int sequence, const char *kind, const char *protocol, const char *sender, char *data,
               int data_length)
{
    (void)kind;
    (void)protocol;
    const sockaddr_in *reply_to = rfc_loop.udp_reply_to;
    rfc_loop.udp_reply_to = nullptr; /* requests served inside this one are their own */
    std::string saved_caller = Rfc_get_caller();
    Rfc_set_caller(sender);
    int saved_priv = Rfc_get_active_privilege();
    char *reply = nullptr;
    int rlen = 0;
    Rfc_set_call_failure(0, nullptr);
    int ok = rfc_loop.exec != nullptr && rfc_loop.exec(Rfc_mtx, data, data_length, &reply, &rlen);
    /* Why the call failed travels in the reply's envelope (rfcmsg.h). */
    char why[RFC_REASON_SIZE];
    int why_no = rfc_take_call_failure(why, sizeof why);
    if (!ok && why_no == 0) {
        why_no = 6543;
        snprintf(why, sizeof why, "remote function failed");
    }
    if (rfc_loop.exec != nullptr && Rfc_timestamp_on())
        Rfc_update_timestamp(static_cast<int>(Rfc_now()));
    Rfc_set_active_privilege(saved_priv);
    Rfc_set_caller(saved_caller.c_str());
    if (!ok) {
        if (reply)
            Mtx_free(Rfc_mtx, reply);
        reply = nullptr;
        rlen = 0;
    }
    if (sequence != 0) {
        int sent;
        if (reply_to != nullptr) {
            /* A datagram request is answered by datagram to the datagram's source, also
             * when its sender's address names a TCP connection: the peer on that
             * connection did not ask, and must never take the answer for its own. */
            int seq = sequence, flen = 0;
            char *frame = rfc_build_msg(why, why_no, RFC_KIND_REPLY, RFC_PROTOCOL, reply, rlen, &seq, 1, &flen);
            sent = frame != nullptr;
            if (frame != nullptr && flen > RFC_MAX_UDP_FRAME) {
                ESTK_PUSH(EMI_WARNING, 6550);
                sent = 0;
            } else if (frame != nullptr) {
                sendto(Rfc_msgsock, frame, static_cast<size_t>(flen), MSG_NOSIGNAL | MSG_DONTWAIT,
                       reinterpret_cast<const sockaddr *>(reply_to), sizeof *reply_to);
            }
            if (frame)
                Mtx_free(Rfc_mtx, frame);
        } else {
            sent = rfc_send_msg(sender, why, why_no, RFC_KIND_REPLY, RFC_PROTOCOL, reply, rlen, sequence, 1);
        }
        if (!sent) {
            ESTK_PUSH(EMI_WARNING, 6547);
            if (reply)
                Mtx_free(Rfc_mtx, reply);
            return 0;
        }
    }
    if (reply)
        Mtx_free(Rfc_mtx, reply);
    if (!ok) {
        ESTK_PUSH(EMI_WARNING, 6543);
        return 0;
    }
    return 1;
}

int rfc_check_conns(void)
{
    long now = static_cast<long>(Rfc_now());
    int seen = 0;
    int total = Rfc_conn_count;
    for (int n = 1; n <= Rfc_conn_capacity && seen < total; n++) {
        RFC_CONN *row = rfc_conn_row(n);
        if (row == nullptr || row->address[0] == '\0')
            continue;
        seen++;
        if (now - row->last_ping <= RFC_PING_SECONDS)
            continue;
        if (fetch_connection(row->address) == n) {
            if (row->expected_length > 0 && now - row->last_progress > RFC_PING_SECONDS) {
                fprintf(stderr,
                        " Warning!! -- Socket %d [%s] has pending read for %d seconds. Please check the client!\n",
                        row->socket, row->address, static_cast<int>(now - row->last_progress));
                fflush(stderr);
            }
            row->last_ping = now;
            char addr[RFC_ADDR_SIZE];
            snprintf(addr, sizeof addr, "%s", row->address);
            if (!rfc_send_msg(addr, "", 0, RFC_KIND_PING, RFC_PROTOCOL, nullptr, 0, 0, 1)) {
                ESTK_PUSH(EMI_WARNING, 6547);
                return 0;
            }
        } else {
            ESTK_PUSH(EMI_WARNING, 6534, row->address);
            estk_flush(0);
            int s = row->socket;
            row->address[0] = '\0';
            remove_sock(s);
            rfc_fdset_clr(&Rfc_connmask, s);
        }
    }
    return 1;
}

int rfc_allow_replies(const char *address, int sequence)
{
    RFC_REPLY *r = static_cast<RFC_REPLY *>(Mtx_alloc(Rfc_mtx, sizeof(RFC_REPLY)));
    if (r == nullptr) {
        ESTK_PUSH(EMI_WARNING, 6529);
        return 0;
    }
    memset(r, 0, sizeof *r);
    snprintf(r->address, sizeof r->address, "%s", address ? address : "");
    r->sequence = sequence;
    r->next = rfc_loop.replies;
    rfc_loop.replies = r;
    return 1;
}

RFC_REPLY *rfc_repl_search(int sequence, RFC_REPLY **previous)
{
    RFC_REPLY *prev = nullptr;
    for (RFC_REPLY *r = rfc_loop.replies; r != nullptr; prev = r, r = r->next) {
        if (r->sequence == sequence) {
            if (previous)
                *previous = prev;
            return r;
        }
    }
    if (previous)
        *previous = nullptr;
    return nullptr;
}

int rfc_save_reply(int sequence, const char *sender, const char *frame, int length)
{
    (void)sender;
    RFC_REPLY *slot = rfc_repl_search(sequence, nullptr);
    if (slot == nullptr)
        return 1;
    if (slot->data != nullptr) {
        RFC_REPLY *old = static_cast<RFC_REPLY *>(Mtx_alloc(Rfc_mtx, sizeof(RFC_REPLY)));
        if (old == nullptr) {
            ESTK_PUSH(EMI_WARNING, 6529);
            return 0;
        }
        *old = *slot;
        old->next = nullptr;
        slot->more = old;
        slot->data = nullptr;
    }
    char *copy = static_cast<char *>(Mtx_alloc(Rfc_mtx, static_cast<size_t>(length) + 1));
    if (copy == nullptr) {
        ESTK_PUSH(EMI_WARNING, 6529);
        return 0;
    }
    memcpy(copy, frame, static_cast<size_t>(length));
    copy[length] = '\0';
    slot->data = copy;
    slot->length = length;
    return 1;
}

int rfc_count_replies(const char *address, int sequence)
{
    (void)address;
    RFC_REPLY *slot = rfc_repl_search(sequence, nullptr);
    if (slot == nullptr || slot->data == nullptr)
        return 0;
    int n = 1;
    for (RFC_REPLY *m = slot->more; m != nullptr; m = m->more)
        if (m->data)
            n++;
    return n;
}

void rfc_check_replies(const char *address, int sequence, int *done)
{
    if (sequence != 0 && rfc_count_replies(address, sequence) > 0)
        *done = 1;
}

char *rfc_get_reply(const char *address, int sequence, int *length)
{
    (void)address;
    RFC_REPLY *repl = rfc_repl_search(sequence, nullptr);
    QVD_ASSERT(!nil(repl));
    if (repl->data == nullptr)
        return nullptr;
    char *data = repl->data;
    if (length)
        *length = repl->length;
    RFC_REPLY *older = repl->more;
    if (older != nullptr) {
        repl->data = older->data;
        repl->length = older->length;
        repl->more = older->more;
        Mtx_free(Rfc_mtx, older);
    } else {
        repl->data = nullptr;
        repl->length = 0;
    }
    return data;
}

int rfc_delete_replies(const char *address, int sequence)
{
    (void)address;
    RFC_REPLY *prev = nullptr;
    RFC_REPLY *r = rfc_repl_search(sequence, &prev);
    if (r == nullptr)
        return 1;
    if (prev)
        prev->next = r->next;
    else
        rfc_loop.replies = r->next;
    rfcloop_free_reply(r);
    return 1;
}

int Rfc_event_wait(const char *address, int sequence, int timeout)
{
    QVD_ASSERT(((timeout < 0) ? (timeout >= RFC_WAIT_ANY_DIZIDU) : 1));
    const int any = address == RFC_ANY_EVENT;
    const int main_loop = rfcloop_mainloop(address, sequence, timeout);
    int was_connected = 0;
    if (address != nullptr && !any && !Rfc_addrs_equal(address, Rfc_get_self()) && Rfc_connected(address))
        was_connected = 1;
    long start = static_cast<long>(Rfc_now());
    if (Rfc_timestamp_on() && main_loop)
        rfc_loop.last_activity = start;
    int seq0 = timeout == RFC_WAIT_ANY_DIZIDU ? rfcloop_seq() : 0;
    int done = 0;
    for (;;) {
        long now = static_cast<long>(Rfc_now());
        rfc_handle_signals();
        if (timeout == RFC_WAIT_ANY_DIZIDU && rfcloop_seq() != seq0)
            break;
        if (now - rfc_loop.last_sweep > RFC_SWEEP_SECONDS) {
            rfc_loop.last_sweep = now;
            if (!rfc_check_conns())
                return 0;
            rfc_check_replies(address, sequence, &done);
            if (done)
                break;
        }
        if (Rfc_timestamp_on() && main_loop && !rfc_check_timestamp(static_cast<int>(now)))
            return 0;
        if (rfc_loop.wait)
            rfc_loop.wait();
        if (timeout == RFC_WAIT_ANY_DIZIDU && rfcloop_seq() != seq0)
            break;
        int wait_ms = timeout == -1 ? 0 : timeout == RFC_WAIT_ANY_DIZIDU ? 10 : 1000;
        if (rfc_loop.event) {
            if (!rfc_loop.event(&Rfc_activemask)) {
                ESTK_PUSH(EMI_WARNING, 6515);
                return 0;
            }
            wait_ms = 0;
        }
        int count = 0;
        RFC_FDSET ready;
        rfc_loop.polls++;
        if (!rfc_poll_for_all_events(&count, &ready, wait_ms)) {
            ESTK_PUSH(EMI_WARNING, 6536);
            return 0;
        }
        int handled = count > 0;
        if (count > 0) {
            /* New connections do not hold up the requests that have come: both are
             * served in the same pass. */
            if (Rfc_list_sock >= 0 && rfc_fdset_isset(&ready, Rfc_list_sock)) {
                rfc_dump("real accept %d \n", Rfc_list_sock);
                if (!rfc_accept()) {
                    ESTK_PUSH(EMI_WARNING, 6544);
                    return 0;
                }
            }
            {
                if (Rfc_msgsock >= 0 && rfc_fdset_isset(&ready, Rfc_msgsock)) {
                    rfc_dump("process udp message\n");
                    char *frame = nullptr;
                    int len = 0, bad = 0;
                    sockaddr_in from{};
                    const unsigned polls = rfc_loop.polls;
                    if (!rfc_read_msg(Rfc_msgsock, &frame, &len, &bad, &from))
                        return 0;
                    if (!bad) {
                        int fbad = 0;
                        if (!rfc_recv_rbuf_msg(nullptr, len, &fbad, &from))
                            return 0;
                        if (fbad)
                            estk_flush(0);
                    }
                    /* Serving the datagram may have run passes of the loop that read
                     * what the first poll saw ready (with listener threads, always
                     * assumed): then look again, without waiting, so that a reply it
                     * brought is taken up at once. Else the first poll's word stands. */
                    if ((rfc_loop.polls != polls || rfc_threads_on()) &&
                        !rfc_poll_for_all_events(&count, &ready, 0)) {
                        ESTK_PUSH(EMI_WARNING, 6536);
                        return 0;
                    }
                }
                int tcp = 0;
                for (int w = 0; count > 0 && w < RFC_FDSET_SIZE / RFC_FDSET_WORDBITS && !tcp; w++)
                    tcp = (ready.bits[w] & Rfc_connmask.bits[w]) != 0;
                if (count > 0 && tcp && !rfc_read_cmsgs(&ready, count))
                    return 0;
            }
        }
        /* Announcements that came, and those whose time is up. */
        if (!rfc_read_pending(count > 0 ? &ready : nullptr))
            return 0;
        rfc_check_replies(address, sequence, &done);
        if (done)
            break;
        if (timeout == -1 && !handled)
            break;
        /* A lost peer never answers: a bounded wait for it ends as a failure too. */
        if (timeout >= 0 && was_connected && !Rfc_connected(address)) {
            ESTK_PUSH(EMI_WARNING, 6528);
            return 0;
        }
        if (handled && any) {
            done = 1;
            break;
        }
        long elapsed = static_cast<long>(Rfc_now()) - start;
        if (timeout == RFC_WAIT_ANY_DIZIDU && elapsed > 10)
            break;
        if (timeout > 0 && elapsed >= timeout)
            return 1;
    }
    return done ? 1 : 0;
}

} // extern "C"
