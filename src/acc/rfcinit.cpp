// Sets up the process's sockets and address, opens it for connections, and makes outgoing
// connections and direct calls. Set-up obtains a TCP and a UDP socket on the same port number,
// publishes them in Rfc_list_sock and Rfc_msgsock, and builds the full own address. Rfc_listen
// must follow set-up, since it listens on that TCP socket; it also takes over a connection handed
// in earlier through Rfc_set_daemon_port. Rfc_direct sends a request and waits for its reply, or
// runs the request in-process when the address is the own one.
#define QVD_SRC "src/acc/rfcinit"
#include "acc/rfcinit.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "acc/crypt.h"
#include "acc/rfcaddr.h"
#include "acc/rfcid.h"
#include "acc/rfcio.h"
#include "acc/rfcloop.h"
#include "acc/rfcmsg.h"
#include "acc/rfcsocks.h"
#include "acc/rfcthr.h"
#include "emi/estk.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace {

/* Start-up state of the layer; main thread only. */
struct RfcInit {
    // Set by rfc_init_internal and applied later to the sockets of Rfc_connect and to the daemon's
    // socket in Rfc_listen.
    int nonblocking = 0;
    int by_daemon = 0;          /* started by the engine-start daemon */
    RFC_CALLBACK listen_cb = nullptr;
    void *listen_data = nullptr;
    RFC_SLEEP_FUNC sleep_fn = nullptr;
};
RfcInit rfc_ini;

void rfcinit_sleep(int seconds)
{
    if (rfc_ini.sleep_fn)
        rfc_ini.sleep_fn(seconds);
    else
        sleep(static_cast<unsigned>(seconds));
}

int rfcinit_set_nonblocking(int s)
{
    // The present flags are read first so that O_NONBLOCK is added to them instead of replacing
    // them.
    int fl = fcntl(s, F_GETFL);
    return fl >= 0 && fcntl(s, F_SETFL, fl | O_NONBLOCK) == 0;
}

void rfcinit_close(int s)
{
    if (s >= 0) {
        // shutdown ends the socket's traffic even if a forked process still holds a descriptor for
        // it; close alone would only drop this reference.
        shutdown(s, SHUT_RDWR);
        close(s);
    }
}

/* Installs the SIGUSR2 toggle only where nobody else has taken the signal. */
void rfcinit_usr2(void)
{
    struct sigaction old {};
    if (sigaction(SIGUSR2, nullptr, &old) != 0)
        return;
    // SIG_IGN counts as taken too. The flag is tested as well because a handler installed with
    // SA_SIGINFO is kept in sa_sigaction, not in sa_handler.
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO))
        return;
    struct sigaction sa {};
    sa.sa_handler = rfc_signal_handler;
    sa.sa_mask = old.sa_mask;
    sa.sa_flags = 0;
    if (sigaction(SIGUSR2, &sa, nullptr) != 0) {
        perror("sigaction USR2");
        return;
    }
    rfc_dump("RFC dump may be toggled with 'kill -USR2 %d'\n", static_cast<int>(getpid()));
}

/* The address the layer's sockets are bound to: RFC_LISTEN_IP names one IPv4 address
 * (127.0.0.1 keeps the engine to this host); unset or empty, every local address. A
 * text that is no IPv4 address fails the socket (6524) instead of widening to every
 * address. */
bool rfcinit_bind_ip(in_addr *ip)
{
    ip->s_addr = htonl(INADDR_ANY);
    const char *text = getenv("RFC_LISTEN_IP");
    if (text == nullptr || *text == '\0' || inet_pton(AF_INET, text, ip) == 1)
        return true;
    ESTK_PUSH(EMI_WARNING, 6524, std::string(text).substr(0, 60));
    return false;
}

/* The ESD_MSG that tells the daemon the engine took its socket over. */
int rfcinit_send_finish(int s)
{
    // The three literals join into 24 bytes: tag, length and payload of 8 each. sizeof also counts
    // the NUL, which is not sent.
    static const char msg[] = "!WEBUIE!" "00000008" "!FINISH!";
    return rfc_write(s, msg, static_cast<int>(sizeof msg - 1), nullptr, 1);
}

} // namespace

extern "C" {

int rfc_nonblocking(void) { return rfc_ini.nonblocking; }

int rfc_started_by_daemon(void) { return rfc_ini.by_daemon; }

void rfc_listen_callback(RFC_CALLBACK *callback, void **data)
{
    if (callback)
        *callback = rfc_ini.listen_cb;
    if (data)
        *data = rfc_ini.listen_data;
}

void rfc_set_sleep_func(RFC_SLEEP_FUNC fn) { rfc_ini.sleep_fn = fn; }

int rfc_init_common(int max_connections)
{
    // The switches come first because the dump lines below already depend on them.
    if (rfc_read_switches()->esd_dump)
        set_Crypt_dump(1);
    rfc_thr_configure();
    rfc_reset_identity();
    rfc_dump("[%s] allocating memory for rfc handling\n", Rfc_get_self());
    if (!rfc_init_tables())
        return 0;
    if (!rfc_rbuf_init())
        return 0;
    // The limit is tested last, so a max_connections below 1 fails only after host and firewall
    // data have been loaded.
    if (!rfc_init_hostinfo() || !rfc_init_firewall() || max_connections < 1)
        return 0;
    rfc_dump("[%s] allocating connection table for %i connections\n", Rfc_get_self(), max_connections);
    if (!rfc_alloc_conn_table(max_connections))
        return 0;
    Rfc_conn_count = 0;
    Rfc_unset_timestamp(0);
    return 1;
}

// Answers a bound descriptor that the caller must close, or -1 with a message pushed and nothing
// left open. Port 0 lets the kernel choose a port, which sock2port then finds out.
int rfc_newsocket(int type, int port)
{
    // Close-on-exec keeps the socket out of programs started from this process.
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0) {
        ESTK_PUSH(EMI_WARNING, 6548, errno);
        return -1;
    }
    // With a fixed port, a restarted engine can bind while old connections on it are still in
    // TIME_WAIT. A port picked by the kernel does not need this.
    if (type == SOCK_STREAM && port != 0) {
        int one = 1;
        if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
            ESTK_PUSH(EMI_WARNING, 6554, "SO_REUSEADDR", s);
            close(s);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (!rfcinit_bind_ip(&a.sin_addr)) {
        close(s);
        return -1;
    }
    a.sin_port = htons(static_cast<uint16_t>(port));
    int r = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // Only TCP comes in here. A busy UDP port fails at once, which lets the free-port search move
    // on to another number without sleeping.
    if (r != 0 && errno == EADDRINUSE && type == SOCK_STREAM) {
        ESTK_PUSH(EMI_MESSAGE, 6542, port);
        estk_flush(0);
        for (int i = 0; i < RFC_BIND_RETRIES && r != 0 && errno == EADDRINUSE; i++) {
            rfcinit_sleep(RFC_BIND_RETRY_SECONDS);
            r = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
    }
    if (r != 0) {
        ESTK_PUSH(EMI_WARNING, 6508, errno);
        close(s);
        return -1;
    }
    rfc_dump("[%s] creating new socket (%d)\n", Rfc_get_self(), s);
    return s;
}

int sock2port(int socket)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    // The port is in network byte order in the structure and is answered in host order; -1 cannot
    // be mistaken for a port.
    return ntohs(a.sin_port);
}

// Registers those IP addresses in the text that belong to this host and lets the parser fill
// *port. Foreign ones are skipped: of three addresses, one local one is enough for 1. Answers 0
// when parsing or registering fails and -1 when none is local. The text is parsed in a copy
// because the parser takes a writable buffer.
int initialize_ips(const char *address, int *port)
{
    char copy[RFC_ADDR_SIZE];
    snprintf(copy, sizeof copy, "%s", address);
    char *ips[RFC_MAX_IPS + 1];
    char *host = nullptr;
    if (!parse_rfc_address(copy, ips, port, &host))
        return 0;
    int ours = 0;
    for (int i = 0; ips[i] != nullptr; i++) {
        if (rfc_is_local_ip_address(ips[i])) {
            if (!add_local_ip(ips[i]))
                return 0;
            ours++;
        }
    }
    if (ours == 0) {
        ESTK_PUSH(EMI_WARNING, 6524, address);
        return -1;
    }
    return 1;
}

/* The process that made the current set-up: a forked child inherits the sockets but
 * serves a port of its own, so it sets up afresh. */
static pid_t rfc_setup_pid = -1;

// Answers 1 when set up, 0 on failure, and -1 when the given address names no IP address of this
// host.
int rfc_init_internal(const char *address, int port, int nonblocking, int max_connections)
{
    /* Set up already in this process (a served call may run the set-up again): the first
     * set-up stays, with its sockets and connections; making a second would leave the
     * first open and unserved. */
    if (Rfc_msgsock >= 0 && rfc_setup_pid == getpid()) {
        rfc_dump("[%s] rfc already enabled, keeping port and connections\n", Rfc_get_self());
        return 1;
    }
    rfc_setup_pid = getpid();
    if (!rfc_init_common(max_connections))
        return 0;
    rfc_dump("[%s] Initializing RFC with port %i and max connections %i\n", Rfc_get_self(), port,
             max_connections);
    rfc_ini.nonblocking = nonblocking;
    if (address != nullptr) {
        /* An address that cannot be held is not ours to take apart. */
        if (strlen(address) >= RFC_ADDR_SIZE) {
            ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(address));
            return 0;
        }
        // The port from the address takes the place of the parameter, which Rfc_init1 passes as 0.
        // It decides below between the fixed port and the search.
        int r = initialize_ips(address, &port);
        if (r != 1)
            return r;
    }
    const char *const *ips = rfc_get_local_ips();
    std::string own = std::string(ips && ips[0] ? ips[0] : "") + ":";
    rfc_set_self(own.c_str());
    int tcp = -1, udp = -1;
    if (port != 0) {
        rfc_dump("[%s] using specified port (%i)\n", Rfc_get_self(), port);
        tcp = rfc_newsocket(SOCK_STREAM, port);
        if (tcp < 0)
            return 0;
        rfc_dump("[%s] found listen sock = %d\n", Rfc_get_self(), tcp);
        int list_port = sock2port(tcp);
        QVD_ASSERT(list_port == port);
        udp = rfc_newsocket(SOCK_DGRAM, port);
        if (udp < 0) {
            // The TCP socket is still held only in the local variable, so it has to be closed
            // here.
            close(tcp);
            return 0;
        }
        rfc_dump("[%s] found udp sock = %d\n", Rfc_get_self(), udp);
        rfcinit_usr2();
    } else {
        rfc_dump("[%s] looking for free port\n", Rfc_get_self());
        // Looks for a number that is free for both protocols. If TCP gets 40001 but UDP 40001 is
        // taken, the TCP socket goes into this list and the next round gets a different number.
        std::vector<int> kept;
        for (int tries = 0; tries < RFC_PORT_TRIES; tries++) {
            int t = rfc_newsocket(SOCK_STREAM, 0);
            rfc_dump("[%s] Rfc_daemon_sock = %d, Rfc_list_sock = %d, pid = %d\n", Rfc_get_self(), Rfc_daemon_sock,
                     t, static_cast<int>(getpid()));
            // Without even a TCP socket on a kernel-chosen port, the search ends; 6533 follows
            // below.
            if (t < 0)
                break;
            rfc_dump("[%s] found listen sock = %d\n", Rfc_get_self(), t);
            int p = sock2port(t);
            int u = rfc_newsocket(SOCK_DGRAM, p);
            if (u < 0) {
                rfc_dump("[%s] cannot create udp socket with port=%d, discarding\n", Rfc_get_self(), p);
                kept.push_back(t); /* held open so that the next try gets another port */
                // The stack is popped only when another try follows. After the last one its
                // message stays, to explain the 6533 pushed below.
                if (tries + 1 < RFC_PORT_TRIES)
                    estk_pop(0);
                continue;
            }
            rfc_dump("[%s] found udp sock = %d\n", Rfc_get_self(), u);
            tcp = t;
            udp = u;
            port = p;
            break;
        }
        // The held sockets are closed only now, since an earlier close would let the kernel hand
        // out the same port again.
        for (int k : kept)
            close(k);
        if (tcp < 0 || udp < 0) {
            ESTK_PUSH(EMI_SERIOUS, 6533);
            return 0;
        }
    }
    Rfc_list_sock = tcp;
    Rfc_msgsock = udp;
    std::vector<char *> iplist;
    for (int i = 0; ips && ips[i]; i++)
        iplist.push_back(const_cast<char *>(ips[i]));
    // create_rfc_address gets no count, so the null entry marks the end of the list.
    iplist.push_back(nullptr);
    char *full = create_rfc_address(iplist.data(), port, Rfc_get_hostname());
    if (full == nullptr || strlen(full) >= RFC_ADDR_SIZE) {
        free(full);
        return 0;
    }
    rfc_set_self(full);
    free(full);
    rfc_dump("[%s] found full address\n", Rfc_get_self());
    // Only the UDP socket is watched from here on; the TCP socket joins in Rfc_listen, once it
    // really listens.
    add_sock(Rfc_msgsock);
    rfc_dump("[%s] rfc enabled, listen sock = %d, udp sock = %d\n", Rfc_get_self(), Rfc_list_sock, Rfc_msgsock);
    return 1;
}

int Rfc_init(int port, int nonblocking, int max_connections)
{
    return rfc_init_internal(nullptr, port, nonblocking, max_connections);
}

int Rfc_init1(const char *address, int nonblocking, int max_connections)
{
    QVD_NIL(address);
    return rfc_init_internal(address, 0, nonblocking, max_connections);
}

// Takes a connected descriptor, not a port number. It must be called before Rfc_listen, which does
// the handover; a negative value means that no daemon is involved.
void Rfc_set_daemon_port(int socket)
{
    Rfc_daemon_sock = socket;
    rfc_ini.by_daemon = socket >= 0;
    rfc_dump("started by ESD, Rfc_daemon_sock = %d\n", socket);
}

// Answers 0 when listening fails or when the greeting cannot be written to the daemon's socket.
// Later trouble with that one connection still answers 1, because the engine is then listening and
// can serve others.
int Rfc_listen(int unused, RFC_CALLBACK callback, void *data)
{
    (void)unused;
    /* The longest backlog the system allows (the kernel caps it at net.core.somaxconn):
     * a burst of connections waits there instead of being turned away. */
    if (listen(Rfc_list_sock, RFC_LISTEN_BACKLOG) != 0) {
        // Saved at once, since shutdown and close may overwrite errno before it is reported.
        int e = errno;
        rfcinit_close(Rfc_list_sock);
        Rfc_list_sock = -1;
        ESTK_PUSH(EMI_WARNING, 6525, e);
        return 0;
    }
    add_sock(Rfc_list_sock);
    rfc_ini.listen_cb = callback;
    rfc_ini.listen_data = data;
    Rfc_listening = 1;
    rfc_dump("[%s] listening for connections\n", Rfc_get_self());
    if (!rfc_ini.by_daemon || Rfc_daemon_sock < 0)
        return 1;
    int s = Rfc_daemon_sock;
    rfc_dump("[%s] adding connection to socket (%d) passed by daemon\n", Rfc_get_self(), s);
    add_sock(s);
    // Undoes the handover while the socket is watched but not yet filed as a connection; the
    // argument becomes the answer of Rfc_listen.
    auto give_up = [s](int answer) {
        remove_sock(s);
        close(s);
        Rfc_daemon_sock = -1;
        return answer;
    };
    if (rfc_ini.nonblocking)
        rfcinit_set_nonblocking(s);
    // The order is part of the dialogue: the starter awaits the finish message, then this engine's
    // address. Only after that is the peer's own address read.
    if (!rfcinit_send_finish(s) || !rfc_write_our_addr(s))
        return give_up(0);
    char *addr = nullptr;
    if (!rfc_read_addr(s, &addr))
        return give_up(1);
    char peer[RFC_ADDR_SIZE];
    snprintf(peer, sizeof peer, "%s", addr);
    if (Rfc_conn_count == Rfc_conn_capacity && !rfc_alloc_conn())
        return give_up(1);
    remove_sock(s); /* filed below, which watches it again as a connection */
    // The socket is no longer watched at this point, so this path closes it directly instead of
    // going through give_up.
    if (!rfc_new_conn(peer, s, callback, data)) {
        close(s);
        Rfc_daemon_sock = -1;
        return 1;
    }
    // A callback that answers 0 refuses the peer, and its new connection is dropped again.
    if (!rfc_do_callback(peer, callback, data, RFC_EV_CONNECTED))
        Rfc_free_conn(peer);
    rfc_dump("[%s] accepted connection on %d from %s\n", Rfc_get_self(), s, peer);
    return 1;
}

int Rfc_connect(const char *address, RFC_CALLBACK callback, void *data)
{
    QVD_NIL(address);
    rfc_dump("[%s] Rfc_connect received maddr %s\n", Rfc_get_self(), address);
    int s = rfc_create_connection(address);
    if (s < 0)
        return 0;
    if (rfc_nonblocking())
        rfcinit_set_nonblocking(s);
    // Until the connection is filed, the socket belongs to this function and is closed here.
    // Afterwards it belongs to the table, so the later failure goes through Rfc_free_conn.
    if (!rfc_new_conn(address, s, callback, data)) {
        close(s);
        return 0;
    }
    if (!rfc_write_our_addr(s)) {
        Rfc_free_conn(address);
        return 0;
    }
    return 1;
}

// Replaces the three special names by the stored addresses and leaves other text as it is. An
// empty slot falls back to the own address, so "master" with no master set means this process. The
// answer may point into a slot, which a later setter call overwrites.
const char *rfc_fixaddr(const char *address)
{
    const char *a = address;
    if (strcmp(address, "master") == 0)
        a = Rfc_get_master();
    else if (strcmp(address, "caller") == 0)
        a = Rfc_get_caller();
    else if (strcmp(address, "self") == 0)
        a = Rfc_get_self();
    if (a == nullptr || a[0] == '\0')
        a = Rfc_get_self();
    return a;
}

int rfc_self_msg(MTXID ctx, char *body, int body_length, char **reply, int *reply_length)
{
    RFC_EXEC_FUNC exec = rfc_get_exec_func();
    // A copy is needed because Rfc_get_caller answers the slot itself, which the next line
    // overwrites. Restoring it afterwards lets in-process calls nest.
    std::string saved = Rfc_get_caller();
    Rfc_set_caller(Rfc_get_self());
    int ok = exec != nullptr && exec(ctx, body, body_length, reply, reply_length);
    Rfc_set_caller(saved.c_str());
    return ok ? 1 : 0;
}

// A negative timeout sends only and answers 1 without waiting. With 0 a missing reply is an error
// (6513); with a positive one, such as 5, it answers 1 and leaves *reply null. Callers must
// therefore look at *reply as well as at the answer. An empty reply also leaves it null, with
// length 0.
int Rfc_direct(MTXID ctx, const char *address, int timeout, char *body, int body_length, char **reply,
               int *reply_length)
{
    QVD_NIL(address);
    QVD_NIL(reply);
    QVD_NIL(reply_length);
    *reply = nullptr;
    *reply_length = 0;
    // Clears what an earlier call left behind, so that its failure is not taken for this one's.
    rfc_set_reply_failure(0, nullptr);
    if (strcmp(address, "self") == 0 || strcmp(address, Rfc_get_self()) == 0) {
        int ok = rfc_self_msg(ctx, body, body_length, reply, reply_length);
        char why[RFC_REASON_SIZE];
        // An in-process failure is moved to where a remote reply's failure is kept, so callers
        // look in one place for both.
        int number = rfc_take_call_failure(why, sizeof why);
        rfc_set_reply_failure(number, why);
        return ok;
    }
    char dest[RFC_ADDR_SIZE];
    // Copied because the resolved address may lie in the caller slot, which rfc_self_msg rewrites
    // while serving a call.
    snprintf(dest, sizeof dest, "%s", rfc_fixaddr(address));
    rfc_dump("[%s] making direct call to %s\n", Rfc_get_self(), dest);
    if (!rfc_send_msg(dest, "", 0, RFC_KIND_REQUEST, RFC_PROTOCOL, body, body_length, 0, timeout < 0)) {
        ESTK_PUSH(EMI_WARNING, 6547);
        return 0;
    }
    if (timeout < 0)
        return 1;
    // Read straight after the send, before another message can change it; with dest it identifies
    // the replies to this request.
    int seq = rfc_last_sequence();
    if (!rfc_allow_replies(dest, seq)) {
        ESTK_PUSH(EMI_WARNING, 6501);
        return 0;
    }
    if (!Rfc_event_wait(dest, seq, timeout)) {
        rfc_delete_replies(dest, seq);
        return 0;
    }
    if (rfc_count_replies(dest, seq) == 0) {
        rfc_delete_replies(dest, seq);
        if (timeout > 0)
            return 1;
        ESTK_PUSH(EMI_WARNING, 6513);
        return 0;
    }
    int flen = 0;
    char *frame = rfc_get_reply(dest, seq, &flen);
    // The frame has already been fetched and is held here, so the stored replies can go; from now
    // on each way out frees the frame.
    if (!rfc_delete_replies(dest, seq)) {
        ESTK_PUSH(EMI_WARNING, 6514);
        Mtx_free(Rfc_mtx, frame);
        return 0;
    }
    char *data = nullptr, *why = nullptr;
    long number = 0;
    int dlen = 0;
    /* The slot holds the frame with a closing NUL after its length, the one sent. */
    if (!rfc_parse_msg(frame, flen, nullptr, &why, &number, nullptr, nullptr, nullptr, &data, &dlen)) {
        ESTK_PUSH(EMI_WARNING, 6535);
        Mtx_free(Rfc_mtx, frame);
        return 0;
    }
    rfc_set_reply_failure(number, why);
    *reply_length = dlen;
    if (dlen >= 1) {
        // The data goes into the caller's context because the frame is freed below. One extra byte
        // takes a NUL that *reply_length does not count: 5 bytes of data take 6.
        char *copy = static_cast<char *>(Mtx_alloc(ctx, static_cast<size_t>(dlen) + 1));
        if (copy == nullptr) {
            Mtx_free(Rfc_mtx, frame);
            *reply_length = 0;
            return 0;
        }
        memcpy(copy, data, static_cast<size_t>(dlen));
        copy[dlen] = '\0';
        *reply = copy;
    }
    Mtx_free(Rfc_mtx, frame);
    return 1;
}

} // extern "C"
