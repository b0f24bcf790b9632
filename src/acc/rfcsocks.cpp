// Opens outgoing stream connections to peers, either straight or through a SOCKS proxy taken from
// a settings file. rfc_init_firewall fills one shared proxy record, whose type stays 0 unless a
// usable line is found, and type 0 means direct connections. rfc_create_connection turns a peer
// address into candidate IPs and passes each, with that record, to do_connect, which connects to
// the peer or to the proxy. For a proxied peer the SOCKS handshake then runs on the same socket,
// so the descriptor handed back already leads to the peer. A failed attempt uses up its socket,
// and rfcsocks_renew supplies the next one.
#define QVD_SRC "src/acc/rfcsocks"
#include "acc/rfcsocks.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "acc/rfcaddr.h"
#include "acc/rfcconn.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "acc/rfcio.h"
#include "acc/rfcloop.h"
#include "emi/estk.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace {

RFC_PROXY rfc_proxy; /* filled by rfc_init_firewall; type 0 until then */

/* The product home's etc directory, where the proxy settings lie. */
std::string rfcsocks_settings_path(void)
{
    const char *home = getenv("QVD_HOME");
    std::string h = home && *home ? home : "/usr/local/qvd";
    // h cannot be empty here, because an unset or empty QVD_HOME has been replaced by the default,
    // so back() is valid. A home of "/opt/q" and one of "/opt/q/" both give "/opt/q/etc/fw.cfg".
    if (h.back() != '/')
        h += '/';
    return h + "etc/" + RFC_FW_FILE;
}

/* Sends a whole request to the proxy; false when not all of it went. */
bool rfcsocks_send(int s, const std::string &req)
{
    size_t done = 0;
    while (done < req.size()) {
        // send may take only part of the request, so the loop continues from done. MSG_NOSIGNAL
        // turns a connection closed by the proxy into an error return; without it SIGPIPE could
        // end the process.
        ssize_t w = send(s, req.data() + done, req.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

/* One reply of the proxy: what one receive gives, at most 101 bytes, within the
 * proxy's wait. Answers the byte count, or -1. */
int rfcsocks_recv(int s, unsigned char *buf)
{
    pollfd p{s, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, RFC_SOCKS_WAIT_MS);
    while (r < 0 && errno == EINTR);
    // poll gives 0 when the wait runs out and -1 on an error; both end as -1, so the callers need
    // only compare the byte count.
    if (r != 1)
        return -1;
    ssize_t n;
    do
        n = recv(s, buf, RFC_SOCKS_REPLY_MAX, 0);
    while (n < 0 && errno == EINTR);
    // A receive of 0 bytes means that the proxy closed the connection, which counts as a failure
    // like any error. A positive count may still be shorter than a full reply, so callers check
    // for 2 bytes before they read rep[1].
    return n <= 0 ? -1 : static_cast<int>(n);
}

// Appends the port high byte first, as SOCKS requires, whatever the machine's byte order: 1080 is
// 0x0438 and goes out as 0x04, 0x38.
void rfcsocks_put_port(std::string &s, int port)
{
    s.push_back(static_cast<char>((port >> 8) & 0xff));
    s.push_back(static_cast<char>(port & 0xff));
}

void rfcsocks_put_ip(std::string &s, in_addr_t ip_net)
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&ip_net);
    s.append(reinterpret_cast<const char *>(b), 4); /* already in network order */
}

// Runs the SOCKS 4 handshake on a socket that is already connected to the proxy; ip_text and port
// name the peer, not the proxy. The request carries the address as four bytes, so ip_text must be
// dotted IPv4 text. Answers 1 when the proxy grants the connection, otherwise 0, and leaves the
// socket open for the caller in both cases.
int rfcsocks_v4(int s, const char *ip_text, int port)
{
    rfc_dump("[%s] connecting to socks 4 proxy %s:%d\n", Rfc_get_self(), ip_text, port);
    std::string req;
    req.push_back(4);
    req.push_back(1);
    rfcsocks_put_port(req, port);
    rfcsocks_put_ip(req, inet_addr(ip_text));
    // The user id field of the request is left empty; this zero byte is its terminator and must be
    // sent, or the proxy would go on waiting for the end of the field.
    req.push_back(0);
    if (!rfcsocks_send(s, req)) {
        rfc_dump("[%s] proxy send rc=%d failure\n", Rfc_get_self(), -1);
        return 0;
    }
    unsigned char rep[RFC_SOCKS_REPLY_MAX + 3];
    int n = rfcsocks_recv(s, rep);
    if (n < 2) {
        rfc_dump("[%s] socks 4 receive rc=%d failure\n", Rfc_get_self(), n);
        return 0;
    }
    // The second byte of a SOCKS 4 reply is the status, and 0x5A is the value for a granted
    // request.
    if (rep[1] != 0x5A) {
        rfc_dump("[%s] socks 4 receive not 0x5A %.2x\n", Rfc_get_self(), rep[1]);
        return 0;
    }
    rfc_dump("[%s] socks 4 connected successful\n", Rfc_get_self());
    return 1;
}

// Runs the SOCKS 5 handshake in up to three rounds, each a request followed by one reply: choice
// of authentication, user and password if the proxy asks for them, then the connect command. The
// order is fixed by the protocol, and any failed round answers 0 without closing the socket.
// ip_text and port name the peer; proxy is used only for its user and password.
int rfcsocks_v5(int s, const char *ip_text, int port, const RFC_PROXY *proxy)
{
    rfc_dump("[%s] connecting to socks 5 proxy %s:%d\n", Rfc_get_self(), ip_text, port);
    unsigned char rep[RFC_SOCKS_REPLY_MAX + 3];
    // The explicit length is needed because the text contains a zero byte, at which a plain C
    // string would end. The message offers two methods, 0 and 2, and the switch below goes on with
    // just these.
    if (!rfcsocks_send(s, std::string("\x05\x02\x00\x02", 4))) {
        rfc_dump("[%s] socks 5 send auth failure\n", Rfc_get_self());
        return 0;
    }
    int n = rfcsocks_recv(s, rep);
    if (n < 2) {
        rfc_dump("[%s] socks 5 recv auth failure\n", Rfc_get_self());
        return 0;
    }
    rfc_dump("[%s] socks 5 recv Auth Neogiation protocol=%2X auth=%2X\n", Rfc_get_self(), rep[0], rep[1]);
    switch (rep[1]) {
    case 0x00:
        break;
    case 0x01:
        rfc_dump("GSS-API requested but not implemented!");
        return 0;
    case 0x02: {
        rfc_dump("[%s] socks 5 server auth is id/password check\n", Rfc_get_self());
        size_t ul = strlen(proxy->user), pl = strlen(proxy->password);
        /* Each length travels in one byte: a longer text cannot be sent truthfully. */
        if (ul > 255 || pl > 255) {
            rfc_dump("[%s] socks 5 id/pw status failure\n", Rfc_get_self());
            return 0;
        }
        std::string req;
        req.push_back(1);
        // The request is laid out as version, user length, user, password length, password. User
        // "bob" with password "xy" gives 1, 3, b, o, b, 2, x, y, which is 8 bytes.
        req.push_back(static_cast<char>(ul));
        req.append(proxy->user, ul);
        req.push_back(static_cast<char>(pl));
        req.append(proxy->password, pl);
        bool sent = rfcsocks_send(s, req);
        req.assign(req.size(), '\0'); /* the password does not outlive the send */
        if (!sent || (n = rfcsocks_recv(s, rep)) < 2) {
            rfc_dump("[%s] socks 5 Recv id/pw error\n", Rfc_get_self());
            return 0;
        }
        rfc_dump("[%s] socks 5 recv id/pws stat protocol=%2X stat=%2X\n", Rfc_get_self(), rep[0], rep[1]);
        // Here 0 means accepted. It must be checked before the connect command is sent, since the
        // proxy does not serve a client it has rejected.
        if (rep[1] != 0) {
            rfc_dump("[%s] socks 5 id/pw status failure\n", Rfc_get_self());
            return 0;
        }
        break;
    }
    case 0xFF:
        rfc_dump("[%s] socks 5 unsupported authentication\n", Rfc_get_self());
        return 0;
    default:
        rfc_dump("[%s] socks 5 protocol error\n", Rfc_get_self());
        return 0;
    }
    std::string req("\x05\x01\x00", 3);
    // The address type byte tells the proxy how to read what follows: 1 is followed by exactly
    // four address bytes, 3 by a length byte and a name that the proxy resolves itself. The length
    // must fit in one byte, hence the limit of 255.
    if (is_ip_addr(ip_text)) {
        req.push_back(1);
        rfcsocks_put_ip(req, inet_addr(ip_text));
    } else {
        size_t hl = strlen(ip_text);
        if (hl > 255) {
            rfc_dump("[%s] socks 5 connect cmd failure\n", Rfc_get_self());
            return 0;
        }
        req.push_back(3);
        req.push_back(static_cast<char>(hl));
        req.append(ip_text, hl);
    }
    rfcsocks_put_port(req, port);
    bool sent = rfcsocks_send(s, req);
    rfc_dump("[%s] socks 5 connect cmd rc=%d protocl=%2x cmd=%2x\n", Rfc_get_self(), sent ? static_cast<int>(req.size()) : -1,
             5, 1);
    if (!sent) {
        rfc_dump("[%s] socks 5 connect cmd failure\n", Rfc_get_self());
        return 0;
    }
    n = rfcsocks_recv(s, rep);
    if (n < 2) {
        rfc_dump("[%s] socks 5 connect recv failure\n", Rfc_get_self());
        return 0;
    }
    // A nonzero second byte is the proxy's reason for refusing, such as an unreachable host; it is
    // only logged, and the caller sees a plain 0.
    if (rep[1] != 0) {
        rfc_dump("[%s] proxy reply error %d\n", Rfc_get_self(), rep[1]);
        return 0;
    }
    rfc_dump("[%s] socks 5 connected successful\n", Rfc_get_self());
    return 1;
}

/* Closes a failed attempt's socket and makes the next one; false when none can be made. */
bool rfcsocks_renew(int *s)
{
    // A socket whose connect or handshake failed cannot be used for another target, so it is
    // closed before it is replaced. When no new socket can be made, *s is negative and nothing is
    // left for the caller to close.
    close(*s);
    *s = rfc_newsocket(SOCK_STREAM, 0);
    return *s >= 0;
}

} // namespace

extern "C" {

// The pointer leads to the live record, not to a copy, so a later rfc_init_firewall changes what
// its holder sees.
const RFC_PROXY *rfc_get_proxy(void) { return &rfc_proxy; }

int rfc_init_firewall(void)
{
    // Clearing the record first also sets its type to 0, so each early return below leaves the
    // proxy switched off. The type is stored last, once host and port are in place.
    memset(&rfc_proxy, 0, sizeof rfc_proxy);
    rfc_dump("initializing Firewall\n");
    std::string path = rfcsocks_settings_path();
    rfc_dump("attempting to open %s\n", path.c_str());
    char line[1025] = "";
    FILE *f = fopen(path.c_str(), "r");
    if (f != nullptr) {
        if (fgets(line, sizeof line - 1, f) == nullptr)
            line[0] = '\0';
        fclose(f);
        line[strcspn(line, "\n")] = '\0';
        /* The password is the part after the fourth ':' from the type on; never shown. */
        std::string shown = line;
        // For "SOCKS5:gw:1080:bob:pw" the fourth colon is the one after bob, so
        // "SOCKS5:gw:1080:bob:" is logged. Further colons ahead of the type only move the cut to
        // the left and hide more. With fewer than four colons cut ends as npos and the line is
        // shown whole.
        size_t cut = std::string::npos, from = 0;
        for (int i = 0; i < 4 && (cut = shown.find(':', from)) != std::string::npos; i++)
            from = cut + 1;
        if (cut != std::string::npos)
            shown.erase(cut + 1);
        rfc_dump("opened %s and read '%s'\n", path.c_str(), shown.c_str());
    } else {
        rfc_dump("apparently opening %s failed\n", path.c_str());
    }
    if (line[0] == '\0') {
        rfc_dump("No %s, or it is empty, not using proxy\n", RFC_FW_FILE);
        return 1;
    }
    static const struct {
        const char *upper, *lower;
        int type;
        const char *note;
    } kinds[] = {
        {"SOCKS5:", "socks5:", RFC_PROXY_SOCKS5, "rfc_init_firewall SOCKS5 set\n"},
        {"SOCKS4:", "socks4:", RFC_PROXY_SOCKS4, "rfc_init_firewall SOCKS4 set\n"},
        {"SOCKS:", "socks:", RFC_PROXY_SOCKS, "rfc_init_firewall set, unspecified proxy type\n"},
    };
    const char *rest = nullptr;
    int type = 0;
    // The table order decides when a line holds several type words: SOCKS5 wins over SOCKS4, and
    // both over the unspecified type. "SOCKS:" does not match inside "SOCKS5:" because the colon
    // has to follow the S directly. Both spellings have the same length, so the upper one can
    // measure either.
    for (const auto &k : kinds) {
        const char *p = strstr(line, k.upper);
        if (p == nullptr)
            p = strstr(line, k.lower);
        if (p != nullptr) {
            rest = p + strlen(k.upper);
            type = k.type;
            rfc_dump("%s", k.note);
            break;
        }
    }
    if (rest == nullptr) {
        rfc_dump("rfc_init_firewall %s present but not socks4 or 5\n", RFC_FW_FILE);
        rfc_dump("rfc_init_firewall firewall will not be used.\n");
        return 1;
    }
    const char *colon = strchr(rest, ':');
    if (colon == nullptr) {
        rfc_dump("rfc_init_firewall missed \":\" separating IP address\n");
        return 1;
    }
    // A host, user or password too long for its field is cut to fit, with one byte kept for the
    // terminator.
    size_t hl = static_cast<size_t>(colon - rest);
    if (hl > sizeof rfc_proxy.host - 1)
        hl = sizeof rfc_proxy.host - 1;
    memcpy(rfc_proxy.host, rest, hl);
    rfc_proxy.host[hl] = '\0';
    rfc_dump("rfc_init_firewall proxy ip <%s>\n", rfc_proxy.host);
    const char *port = colon + 1;
    const char *more = strchr(port, ':');
    // atoi stops at the first character that is not a digit, so the port needs no copy of its own:
    // "1080:bob:pw" gives 1080.
    rfc_proxy.port = atoi(port);
    if (more != nullptr) {
        const char *user = more + 1;
        const char *pw = strchr(user, ':');
        size_t ul = pw ? static_cast<size_t>(pw - user) : strlen(user);
        if (ul > sizeof rfc_proxy.user - 1)
            ul = sizeof rfc_proxy.user - 1;
        memcpy(rfc_proxy.user, user, ul);
        rfc_proxy.user[ul] = '\0';
        if (pw != nullptr) {
            const char *pwend = strchr(pw + 1, ':');
            size_t pl = pwend ? static_cast<size_t>(pwend - pw - 1) : strlen(pw + 1);
            if (pl > sizeof rfc_proxy.password - 1)
                pl = sizeof rfc_proxy.password - 1;
            memcpy(rfc_proxy.password, pw + 1, pl);
            rfc_proxy.password[pl] = '\0';
        }
        rfc_dump("rfc_init_firewall proxy id <%s>\n", rfc_proxy.user);
    }
    rfc_dump("rfc_init_firewall proxy port <%d>\n", rfc_proxy.port);
    rfc_proxy.type = type;
    return 1;
}

// Gives the proxy's address in network order, looking the name up when the host is not dotted
// text. The lookup runs at each call, so a changed name entry takes effect at the next connection.
in_addr_t get_proxy_addr(const RFC_PROXY *proxy)
{
    QVD_NIL(proxy);
    if (is_ip_addr(proxy->host))
        return inet_addr(proxy->host);
    rfc_dump("Proxy is a hostname\n");
    const char *ip = Rfc_hostaddr_from_name_quiet(proxy->host);
    if (ip == nullptr || ip[0] == '\0') {
        rfc_dump("[%s] proxy hostname lookup failed \n", Rfc_get_self());
        return static_cast<in_addr_t>(-1);
    }
    return inet_addr(ip);
}

// Connects *socket to the peer and answers 1 when it can carry the peer's data, 0 on any failure.
// holder is overwritten and afterwards describes the TCP endpoint, which is the proxy's address
// for a proxied peer. The socket is never closed here, so after a 0 the caller must dispose of it.
int do_connect(struct sockaddr_in *holder, int *socket, const char *ip_text, int port, const RFC_PROXY *proxy)
{
    QVD_NIL(holder);
    QVD_NIL(socket);
    QVD_NIL(ip_text);
    QVD_NIL(proxy);
    const bool direct = proxy->type == RFC_PROXY_NONE || rfc_is_local_ip_address_quiet(ip_text);
    memset(holder, 0, sizeof *holder);
    holder->sin_family = AF_INET;
    in_addr_t target;
    if (direct) {
        target = inet_addr(ip_text);
        holder->sin_port = htons(static_cast<uint16_t>(port));
    } else {
        rfc_dump("[%s] do_connect is using proxy\n", Rfc_get_self());
        target = get_proxy_addr(proxy);
        holder->sin_port = htons(static_cast<uint16_t>(proxy->port));
    }
    // inet_addr answers -1 for text it cannot parse, the same value get_proxy_addr gives for a
    // failed lookup. An all-zero address is refused too, since it names no particular peer.
    if (target == static_cast<in_addr_t>(-1) || target == 0) {
        rfc_dump("[%s] do_connect bad ip address\n", Rfc_get_self());
        return 0;
    }
    holder->sin_addr.s_addr = target;
    int r = -1;
    for (int tries = 0; tries <= 5; tries++) {
        r = connect(*socket, reinterpret_cast<sockaddr *>(holder), sizeof *holder);
        if (r == 0 || errno != EINTR)
            break;
    }
    // An interrupted connect continues in the kernel, so a retry may find the connection already
    // made; EISCONN then counts as success.
    if (r != 0 && errno == EISCONN)
        r = 0;
    if (r != 0) {
        if (!direct)
            perror("CM Tarquen: do_connect");
        return 0;
    }
    if (direct)
        return 1;
    if (proxy->type == RFC_PROXY_SOCKS4 || proxy->type == RFC_PROXY_SOCKS) {
        if (rfcsocks_v4(*socket, ip_text, port))
            return 1;
    }
    if (proxy->type != RFC_PROXY_SOCKS5 && proxy->type != RFC_PROXY_SOCKS)
        return 0;
    return rfcsocks_v5(*socket, ip_text, port, proxy);
}

// Checks that the connection table has room before any network work, then tries the host name's
// address and after it the listed IPs, stopping at the first success. The caller owns the returned
// descriptor. Null, empty and own addresses give -1 without pushing an error here.
int rfc_create_connection(const char *address)
{
    if (Rfc_conn_count == Rfc_conn_capacity && !rfc_alloc_conn()) {
        ESTK_PUSH(EMI_WARNING, 6530, Rfc_conn_capacity);
        return -1;
    }
    QVD_ASSERT(Rfc_conntbl != HTBLID_BAD);
    if (address == nullptr || address[0] == '\0' || Rfc_addrs_equal(address, Rfc_get_self()))
        return -1;
    // The limit leaves room for the terminator, so the copy made for the parser below cannot be
    // cut short.
    if (strlen(address) >= RFC_ADDR_SIZE) {
        ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(address));
        return -1;
    }
    sockaddr_in *to = nullptr;
    int ws = -1, tcp = 0;
    if (!rfc_rfcad2sockad(address, &to, &ws, &tcp))
        return -1;
    if (tcp) {
        ESTK_PUSH(EMI_WARNING, 6503, qvd::shown(address));
        return -1;
    }
    int s = rfc_newsocket(SOCK_STREAM, 0);
    rfc_dump("[%s] trying to connect to %s on %d\n", Rfc_get_self(), address, s);
    if (s < 0)
        return -1;
    char copy[RFC_ADDR_SIZE];
    snprintf(copy, sizeof copy, "%s", address);
    char *ips[RFC_MAX_IPS + 1];
    char *host = nullptr;
    int port = 0;
    if (!parse_rfc_address(copy, ips, &port, &host)) {
        close(s);
        return -1;
    }
    sockaddr_in holder{};
    int connected = 0;
    if (host != nullptr) {
        const char *ip = Rfc_hostaddr_from_name_quiet(host);
        if (ip != nullptr && ip[0] != '\0') {
            // The looked-up text is copied because do_connect may call the same lookup again for
            // the proxy's name while this address is still in use.
            std::string hip = ip;
            connected = do_connect(&holder, &s, hip.c_str(), port, &rfc_proxy);
            if (!connected && !rfcsocks_renew(&s))
                return -1;
        }
    }
    // ips ends with a null pointer. The loop is skipped altogether when the host name already led
    // to a connection.
    for (int i = 0; !connected && ips[i] != nullptr; i++) {
        connected = do_connect(&holder, &s, ips[i], port, &rfc_proxy);
        if (!connected && !rfcsocks_renew(&s))
            return -1;
    }
    if (!connected) {
        int e = errno;
        close(s);
        ESTK_PUSH(EMI_MESSAGE, 6512, e);
        return -1;
    }
    rfc_set_tcp_nodelay(s);
    return s;
}

} // extern "C"
