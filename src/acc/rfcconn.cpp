// Keeps the table of open peer connections and finds them by address. A connection has a row in
// Rfc_conns and two index entries: Rfc_conntbl maps its exact address text to the row number, and
// Rfc_porttbl maps its port to a tab-separated list of addresses, through which an equal address
// in another spelling is found. rfc_new_conn fills row, indexes and socket sets together;
// Rfc_free_conn undoes them together. rfc_init_tables must run first, then rfc_alloc_conn_table,
// before connections are added.
#define QVD_SRC "src/acc/rfcconn"
#include "acc/rfcconn.h"
#include "acc/rfcio.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "acc/rfcaddr.h"
#include "acc/rfcid.h"
#include "emi/estk.h"
#include "port/str.h"
#include "util/qvd.h"
#include "util/shown.h"

extern "C" {
MTXID Rfc_mtx = MTXID_BAD;
HTBL *Rfc_conntbl = HTBLID_BAD;
HTBL *Rfc_porttbl = HTBLID_BAD;
// Rows are numbered from 1, because a fetched 0 means not found. A row is free when its address
// text is empty.
RFC_CONN *Rfc_conns = nullptr;
int Rfc_conn_capacity = 0;
int Rfc_conn_count = 0;
// Also takes in the listening socket, unlike Rfc_connmask, which rfc_new_conn sets for
// connections. While rfc_sock_thr_hook is installed, add_sock and remove_sock call the hook and
// leave this set alone.
RFC_FDSET Rfc_activemask = {};
RFC_FDSET Rfc_connmask = {};
int Rfc_list_sock = -1;
int Rfc_msgsock = -1;
int Rfc_daemon_sock = -1;
int Rfc_listening = 0;
int (*rfc_sock_thr_hook)(int socket, int on) = nullptr;
}

namespace {

// Insert, look-up and delete share this size, so an overlong port is cut the same way in all three
// and still leads to the same list.
constexpr int RFC_PORT_TEXT = 8; /* a port text of at most 7 characters */

/* The entry of a tab-separated list that starts at p, as a text of its own. */
std::string rfc_list_entry(const char *p)
{
    return std::string(p, strcspn(p, "\t"));
}

int rfc_row_number(const char *key)
{
    // The table's value is the row number itself, stored in the pointer, not the address of
    // anything; an absent key reads as 0.
    return static_cast<int>(reinterpret_cast<intptr_t>(Htbl_fetch(Rfc_conntbl, key)));
}

/* Replaces the port's list with text (deleting the entry for an empty text). */
bool rfc_set_port_list(const char *port, const std::string &text)
{
    // The old list is fetched before the insert and freed only after the new one is filed, so a
    // failed copy or insert does not free a list still in use.
    auto *old = static_cast<char *>(Htbl_fetch(Rfc_porttbl, port));
    if (text.empty()) {
        Htbl_delete(Rfc_porttbl, port);
    } else {
        auto *list = static_cast<char *>(Mtx_copy(Rfc_mtx, text.c_str(), text.size() + 1));
        if (list == nullptr)
            return false;
        if (!Htbl_insert(Rfc_porttbl, port, list)) {
            Mtx_free(Rfc_mtx, list);
            return false;
        }
    }
    if (old != nullptr)
        Mtx_free(Rfc_mtx, old);
    return true;
}

/* 0 filed, 1 an equal address is filed already, 2 bad address (6502 pushed), 3 a table
 * operation failed (nothing pushed). */
int rfc_insert(const char *address, int row)
{
    char port[RFC_PORT_TEXT];
    if (!rfc_copy_addr_port(address, port, sizeof port)) {
        ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(address));
        return 2;
    }
    // This also finds an address that is equal but spelled differently, so one peer does not get
    // two rows through two spellings.
    if (fetch_connection(address) != 0)
        return 1;
    if (!Htbl_insert(Rfc_conntbl, address, reinterpret_cast<void *>(static_cast<intptr_t>(row))))
        return 3;
    std::string list;
    try {
        const auto *old = static_cast<const char *>(Htbl_fetch(Rfc_porttbl, port));
        list = old != nullptr ? std::string(old) + "\t" + address : std::string(address);
    } catch (...) {
        // Both indexes must agree, so the first entry is taken back when the second cannot be
        // made.
        Htbl_delete(Rfc_conntbl, address);
        return 3;
    }
    if (!rfc_set_port_list(port, list)) {
        Htbl_delete(Rfc_conntbl, address);
        return 3;
    }
    return 0;
}

/* Whether an announced address is borne out by the socket address the connection comes
 * from: one of its IP parts, its host name's address, or, for a peer on this host (the
 * loopback among them), one of its IP parts being local too. */
bool rfc_announce_matches(const char *address, const struct sockaddr_in *peer)
{
    char ip[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &peer->sin_addr, ip, sizeof ip) == nullptr)
        return false;
    std::string real = std::string(ip) + ":" + std::to_string(Rfc_get_addr_port(address));
    if (Rfc_addrs_equal(address, real.c_str()))
        return true;
    const char *host = Rfc_get_addr_host(address);
    if (host[0] != '\0' && strcmp(Rfc_hostaddr_from_name_quiet(host), ip) == 0)
        return true;
    // A peer on this host may connect through the loopback while announcing another of the host's
    // addresses, so a local source is matched against any local IP part.
    if (!rfc_is_local_ip_address_quiet(ip))
        return false;
    std::string copy(address);
    char *ips[RFC_MAX_IPS + 1];
    char *h = nullptr;
    int port;
    if (!parse_rfc_address(copy.data(), ips, &port, &h))
        return false;
    for (char **p = ips; *p != nullptr; p++)
        if (rfc_is_local_ip_address_quiet(*p))
            return true;
    return false;
}

void rfc_close_socket(int *sock)
{
    if (*sock < 0)
        return;
    shutdown(*sock, SHUT_RDWR);
    close(*sock);
    remove_sock(*sock);
    *sock = -1;
}

} // namespace

extern "C" int rfc_init_tables(void)
{
    // The context is opened once and kept. The connection rows, port lists and socket addresses
    // are allocated from it, so it has to exist before any of them.
    if (Rfc_mtx == MTXID_BAD) {
        Rfc_mtx = MTX_OPEN();
        if (Rfc_mtx == MTXID_BAD) {
            ESTK_PUSH(EMI_WARNING, 6529);
            return 0;
        }
    }
    Rfc_conntbl = Htbl_create(Rfc_mtx);
    QVD_ASSERT(Rfc_conntbl != HTBLID_BAD);
    Rfc_addrtbl = Htbl_create(MTXID_BAD);
    QVD_ASSERT(Rfc_addrtbl != HTBLID_BAD);
    Rfc_porttbl = Htbl_create(MTXID_BAD);
    QVD_ASSERT(Rfc_porttbl != HTBLID_BAD);
    return 1;
}

// The new rows are allocated before the old ones are freed, so a failure leaves the old table in
// place. Zeroing makes the rows free. Sockets and index entries of old rows are not touched, so
// call this while nothing is filed.
extern "C" int rfc_alloc_conn_table(int max_connections)
{
    if (max_connections < 1)
        return 0;
    QVD_ASSERT(Rfc_mtx != MTXID_BAD);
    size_t size = sizeof(RFC_CONN) * static_cast<size_t>(max_connections);
    auto *rows = static_cast<RFC_CONN *>(Mtx_alloc(Rfc_mtx, size));
    if (rows == nullptr) {
        ESTK_PUSH(EMI_WARNING, 6529);
        return 0;
    }
    memset(rows, 0, size);
    if (Rfc_conns != nullptr)
        Mtx_free(Rfc_mtx, Rfc_conns);
    Rfc_conns = rows;
    Rfc_conn_capacity = max_connections;
    Rfc_conn_count = 0;
    return 1;
}

// The pointer is good until the table is replaced or grown, since rfc_alloc_conn may move the
// rows; the row number survives growth.
extern "C" RFC_CONN *rfc_conn_row(int n)
{
    if (Rfc_conns == nullptr || n < 1 || n > Rfc_conn_capacity)
        return nullptr;
    return &Rfc_conns[n - 1];
}

// The match points into list at the start of the entry, which ends at a tab or at the list's end;
// rfc_list_entry cuts it out.
extern "C" int find_addr_in_list(const char *address, char *list, char **match)
{
    if (list == nullptr)
        return 0;
    for (char *p = list;;) {
        if (Rfc_addrs_equal(address, rfc_list_entry(p).c_str())) {
            if (match != nullptr)
                *match = p;
            return 1;
        }
        char *tab = strchr(p, '\t');
        if (tab == nullptr)
            return 0;
        p = tab + 1;
    }
}

extern "C" int fetch_connection(const char *address)
{
    if (address == nullptr || Rfc_conntbl == HTBLID_BAD)
        return 0;
    int row = rfc_row_number(address);
    if (row != 0)
        return row;
    char port[RFC_PORT_TEXT];
    if (!rfc_copy_addr_port(address, port, sizeof port)) {
        ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(address));
        return 0;
    }
    char *match = nullptr;
    if (!find_addr_in_list(address, static_cast<char *>(Htbl_fetch(Rfc_porttbl, port)), &match))
        return 0;
    return rfc_row_number(rfc_list_entry(match).c_str());
}

extern "C" int insert_connection(const char *address, int row)
{
    int r = rfc_insert(address, row);
    if (r == 3)
        ESTK_PUSH(EMI_WARNING, 6520);
    return r == 0 ? 1 : 0;
}

extern "C" int delete_connection(const char *address)
{
    char port[RFC_PORT_TEXT];
    if (address == nullptr)
        return 0;
    char *list = rfc_copy_addr_port(address, port, sizeof port)
                     ? static_cast<char *>(Htbl_fetch(Rfc_porttbl, port))
                     : nullptr;
    char *match = nullptr;
    if (!find_addr_in_list(address, list, &match)) {
        Htbl_delete(Rfc_conntbl, address);
        return 1;
    }
    // Copied because rfc_set_port_list frees the list that match points into. The filed spelling,
    // not the caller's, is the key in Rfc_conntbl.
    std::string entry = rfc_list_entry(match);
    Htbl_delete(Rfc_conntbl, entry.c_str());
    // The list without that one entry and its tab.
    std::string rest(list, static_cast<size_t>(match - list));
    // Removing b:1 from a:1, b:1, c:1 joins the part before it, tab included, to c:1. Removing the
    // last entry leaves a trailing tab, which pop_back takes off. An empty rest deletes the port's
    // entry.
    const char *after = match + entry.size();
    if (*after == '\t')
        rest += after + 1;
    else if (!rest.empty())
        rest.pop_back();
    if (!rfc_set_port_list(port, rest)) {
        ESTK_PUSH(EMI_WARNING, 6520);
        return 0;
    }
    return 1;
}

extern "C" int rfc_do_callback(const char *address, RFC_CALLBACK callback, void *cb_data,
                               const char *event)
{
    if (callback == nullptr)
        return 1;
    rfc_dump("[%s] Calling callback function ...\n", Rfc_get_self());
    if (callback(cb_data, address, event) == 0) {
        ESTK_PUSH(EMI_WARNING, 6509);
        return 0;
    }
    return 1;
}

// Sockets outside the set's range are refused, since the bit for such a number would lie beyond
// the set.
extern "C" int add_sock(int socket)
{
    if (socket < 0 || socket >= RFC_FDSET_SIZE)
        return 0;
    if (rfc_sock_thr_hook != nullptr)
        rfc_sock_thr_hook(socket, 1);
    else
        rfc_fdset_set(&Rfc_activemask, socket);
    return 1;
}

extern "C" int remove_sock(int socket)
{
    if (socket < 0 || socket >= RFC_FDSET_SIZE)
        return 0;
    if (rfc_sock_thr_hook != nullptr)
        rfc_sock_thr_hook(socket, 0);
    else
        rfc_fdset_clr(&Rfc_activemask, socket);
    return 1;
}

// An equal address already filed is closed before a free row is sought, so its row can be reused
// even when the table is full. The table does not grow here; rfc_alloc_conn does that.
extern "C" int rfc_new_conn(const char *address, int socket, RFC_CALLBACK callback, void *cb_data)
{
    if (address == nullptr || address[0] == '\0' || strlen(address) >= RFC_ADDR_SIZE) {
        ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(address));
        return 0;
    }
    if (socket < 0 || socket >= RFC_FDSET_SIZE) {
        ESTK_PUSH(EMI_WARNING, 6530, RFC_FDSET_SIZE);
        return 0;
    }
    int old = fetch_connection(address);
    if (old == 0 && strchr(address, ':') == nullptr)
        return 0; // 6502 pushed by the look-up
    if (old != 0) {
        RFC_CONN *row = rfc_conn_row(old);
        // The old owner hears of the drop while its connection is still filed, then of the loss
        // from rfc_close_connection once it is gone. A callback answering 0 to either stops the
        // new connection too.
        if (rfc_do_callback(row->address, row->callback, row->cb_data, RFC_EV_DROPPED) == 0)
            return 0;
        if (rfc_close_connection(row) == 0) {
            ESTK_PUSH(EMI_WARNING, 6511);
            return 0;
        }
    }
    int n = 0;
    for (int i = 1; i <= Rfc_conn_capacity; i++) {
        if (Rfc_conns[i - 1].address[0] == '\0') {
            n = i;
            break;
        }
    }
    if (n == 0) {
        ESTK_PUSH(EMI_WARNING, 6530, Rfc_conn_capacity);
        return 0;
    }
    int r = rfc_insert(address, n);
    if (r != 0) {
        ESTK_PUSH(EMI_WARNING, 6520);
        return 0;
    }
    RFC_CONN *row = &Rfc_conns[n - 1];
    memset(row, 0, sizeof *row);
    // Fits because of the length check at the top. A non-empty address is also what marks the row
    // as taken.
    strcpy(row->address, address);
    row->socket = socket;
    row->callback = callback;
    row->cb_data = cb_data;
    row->last_ping = Rfc_now();
    row->last_progress = row->last_ping;
    row->state = RFC_RS_HEADER;
    row->expected_length = 0;
    static uint32_t last_serial = 0;
    // Skips 0, which Rfc_conn_serial uses for no connection: after 4294967295 the counter wraps to
    // 0 and the second increment makes it 1.
    row->serial = ++last_serial != 0 ? last_serial : ++last_serial;
    Rfc_conn_count++;
    rfc_dump("[%s] new connection (#%d) on %d: %s\n", Rfc_get_self(), n, socket, address);
    add_sock(socket);
    rfc_fdset_set(&Rfc_connmask, socket);
    return 1;
}

extern "C" int rfc_new_accepted_conn(const char *address, int socket, RFC_CALLBACK callback,
                                     void *cb_data, const struct sockaddr_in *peer)
{
    // The source is compared when an equal address is already filed, because rfc_new_conn would
    // close that connection in favour of this one. A null peer skips the comparison.
    if (peer != nullptr && address != nullptr && strchr(address, ':') != nullptr &&
        fetch_connection(address) != 0 && !rfc_announce_matches(address, peer)) {
        ESTK_PUSH(EMI_WARNING, 6503, qvd::shown(address));
        return 0;
    }
    return rfc_new_conn(address, socket, callback, cb_data);
}

extern "C" void rfc_clear_row(RFC_CONN *row)
{
    QVD_NIL(row);
    rfc_clear_rcv_queue(row);
    row->state = RFC_RS_HEADER;
    // Counting down only for a row in use keeps a second call on the same row from lowering the
    // count again.
    if (row->address[0] != '\0' && Rfc_conn_count > 0)
        Rfc_conn_count--;
    row->address[0] = '\0';
    remove_sock(row->socket);
    rfc_fdset_clr(&Rfc_connmask, row->socket);
}

extern "C" int Rfc_free_conn(const char *address)
{
    // A text without a port (a special name) is never filed: nothing to free, no error.
    if (address == nullptr || strchr(address, ':') == nullptr)
        return 1;
    int n = fetch_connection(address);
    if (n == 0)
        return 1;
    RFC_CONN *row = rfc_conn_row(n);
    rfc_dump("[%s] connection freed: %s on %d\n", Rfc_get_self(), row->address, row->socket);
    // Must come before rfc_clear_row, which empties the address text used as the key here. No
    // callback is run; rfc_close_connection adds that.
    delete_connection(row->address);
    rfc_dump("[%s] delete_connection completed.\n", Rfc_get_self());
    shutdown(row->socket, SHUT_RDWR);
    close(row->socket);
    rfc_clear_row(row);
    // A freed descriptor lets a listener that ran out of them accept again.
    if (Rfc_listening && Rfc_list_sock >= 0 && !rfc_fdset_isset(&Rfc_activemask, Rfc_list_sock)) {
        add_sock(Rfc_list_sock);
        int tag = etag_tag();
        ESTK_PUSH(EMI_MESSAGE, 6527);
        estk_flush(tag);
        etag_untag(tag);
    }
    rfc_dump("[%s] Returning from free_conn.\n", Rfc_get_self());
    return 1;
}

extern "C" int rfc_close_connection(RFC_CONN *row)
{
    QVD_NIL(row);
    rfc_dump("[%s] connection lost: %s\n", Rfc_get_self(), row->address);
    if (row->address[0] == '\0')
        return 1;
    // Address, callback and its data are copied because Rfc_free_conn clears the row, and the
    // callback runs after that, when the address is no longer filed. Its answer becomes the
    // result.
    char address[RFC_ADDR_SIZE];
    strcpy(address, row->address);
    RFC_CALLBACK callback = row->callback;
    void *cb_data = row->cb_data;
    if (fetch_connection(address) == 0)
        return 1;
    Rfc_free_conn(address);
    return rfc_do_callback(address, callback, cb_data, RFC_EV_LOST);
}

extern "C" int Rfc_free_all_conns(void)
{
    // The listener goes first and Rfc_listening is cleared, or Rfc_free_conn would put the
    // listening socket back into use. Callbacks are not told of these closings.
    rfc_close_socket(&Rfc_list_sock);
    Rfc_listening = 0;
    for (int i = 0; i < Rfc_conn_capacity; i++) {
        if (Rfc_conns[i].address[0] != '\0') {
            char address[RFC_ADDR_SIZE];
            strcpy(address, Rfc_conns[i].address);
            Rfc_free_conn(address);
        }
    }
    rfc_close_socket(&Rfc_msgsock);
    return 1;
}

extern "C" int Rfc_shutdown(void)
{
    rfc_close_socket(&Rfc_msgsock);
    return 1;
}

extern "C" int Rfc_connected(const char *address)
{
    // Special names such as "master" have no port: filed only as themselves.
    if (address == nullptr || Rfc_conntbl == HTBLID_BAD)
        return 0;
    // Looked up directly, because fetch_connection would push 6502 for an unfiled text without a
    // port.
    if (strchr(address, ':') == nullptr)
        return rfc_row_number(address) != 0;
    return fetch_connection(address) != 0;
}

// A peer that reconnects under the same address gets a new serial, so a caller that kept the old
// one can tell the connections apart.
extern "C" uint32_t Rfc_conn_serial(const char *address)
{
    if (address == nullptr || Rfc_conntbl == HTBLID_BAD || strchr(address, ':') == nullptr)
        return 0;
    int n = fetch_connection(address);
    RFC_CONN *row = n > 0 ? rfc_conn_row(n) : nullptr;
    return row != nullptr ? row->serial : 0;
}

// The result points into the row, so it must be copied if it is to outlast freeing the connection
// or growing the table.
extern "C" const char *findAddr(int socket)
{
    for (int i = 0; i < Rfc_conn_capacity; i++)
        if (Rfc_conns[i].address[0] != '\0' && Rfc_conns[i].socket == socket)
            return Rfc_conns[i].address;
    return nullptr;
}

// Grows the table by half, up to the process's limit on open descriptors: 10 rows become 15, and
// 12 become 16 under a limit of 16. Rows keep their numbers, so the indexes stay valid, but row
// pointers taken earlier do not. If memory runs out the old table stays in use.
extern "C" int rfc_alloc_conn(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
        ESTK_PUSH(EMI_WARNING, 6519);
        return 0;
    }
    long limit = rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > INT_MAX
                     ? INT_MAX
                     : static_cast<long>(rl.rlim_cur);
    int cap = Rfc_conn_capacity;
    if (cap >= limit) {
        ESTK_PUSH(EMI_WARNING, 6531, limit);
        return 0;
    }
    long grown = static_cast<long>(cap) + cap / 2;
    if (grown == cap)
        grown = cap + 1; // a table of one row grows by one
    if (grown > limit)
        grown = limit;
    int newcap = static_cast<int>(grown);
    RFC_CONN *old = Rfc_conns;
    size_t size = sizeof(RFC_CONN) * static_cast<size_t>(newcap);
    auto *rows = static_cast<RFC_CONN *>(old != nullptr ? Mtx_realloc(Rfc_mtx, old, size)
                                                         : Mtx_alloc(Rfc_mtx, size));
    if (rows == nullptr) {
        ESTK_PUSH(EMI_WARNING, 6529);
        return 0;
    }
    memset(rows + cap, 0, sizeof(RFC_CONN) * static_cast<size_t>(newcap - cap));
    Rfc_conns = rows;
    Rfc_conn_capacity = newcap;
    rfc_dump("[%s] rfc_alloc_conn: old %d %lx, new %d %lx\n", Rfc_get_self(), cap,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(old)), newcap,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(rows)));
    return 1;
}
