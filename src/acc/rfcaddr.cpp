// Reads, compares and builds colon-separated peer address texts, resolves them to IPv4 addresses,
// and keeps a record of the local host's name and addresses. parse_rfc_address splits a text at
// its colons; rfc_addr2ip_addr turns one into a binary address, on which rfc_addr2hostent and
// rfc_cvt2netaddr build, the latter filing its result in Rfc_addrtbl, which must have been created
// by then. The first rfc_init_hostinfo fills the local record through add_local_ip. Static result
// buffers, the resolver's static entries and the unlocked record tie the code to one thread.
#define QVD_SRC "src/acc/rfcaddr"
#include "acc/rfcaddr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "acc/rfcconn.h"
#include "acc/rfcid.h"
#include "emi/estk.h"
#include "port/str.h"
#include "util/qvd.h"
#include "util/shown.h"

extern "C" {
HTBL *Rfc_addrtbl = HTBLID_BAD;
}

namespace {

/* The local host record, filled once per process by rfc_init_hostinfo. The texts of ips
 * live in area, each with its terminator; ips is null-terminated. */
struct RfcLocalHost {
    // Set before the work starts, whereas ok is set after it has succeeded; filled without ok
    // means a failed or unfinished attempt, which later calls answer with 0.
    bool filled = false;
    bool ok = false;
    char hostname[RFC_ADDR_SIZE] = "";
    // Shared by the texts instead of being cut into fixed slots. The longest IPv4 text takes 16
    // bytes with its terminator, so 512 bytes hold 32 of them and the area can run out before the
    // 40 pointers do.
    char area[RFC_LOCAL_IP_AREA] = {};
    int area_used = 0;
    int count = 0;
    const char *ips[RFC_MAX_IPS + 1] = {};
    bool ignore_built = false;
    std::vector<std::string> ignore_texts;
    // These point into the strings above, so ignore_texts must not change once they have been
    // taken.
    std::vector<char *> ignore; /* null-terminated views of ignore_texts */
};

RfcLocalHost rfc_host;

/* Static results of the text functions, one buffer each. */
char rfc_hostaddr_buf[RFC_ADDR_SIZE];
char rfc_addr_host_buf[RFC_ADDR_SIZE];
char rfc_normal_buf[RFC_ADDR_SIZE];
char rfc_display_buf[2 * RFC_ADDR_SIZE];
char rfc_hostname_buf[RFC_ADDR_SIZE];
char rfc_byname_buf[INET_ADDRSTRLEN];
// Separate from rfc_byname_buf, so a quiet look-up leaves the last result of
// Rfc_hostaddr_from_name intact.
char rfc_byname_quiet_buf[INET_ADDRSTRLEN];
char rfc_unalias_buf[RFC_ADDR_SIZE];

/* A port or other small number after a ":": digits up to the first non-digit, capped so
 * no text overflows. */
int rfc_small_decimal(const char *p)
{
    bool neg = false;
    if (*p == '-' || *p == '+')
        neg = (*p++ == '-');
    long v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (v <= INT_MAX / 10)
            v = v * 10 + (*p - '0');
    if (v > INT_MAX)
        v = INT_MAX;
    return static_cast<int>(neg ? -v : v);
}

/* The first IPv4 address of a host entry as dotted text, into buf; false when none. */
bool rfc_first_ip(const struct hostent *h, char *buf, size_t size)
{
    if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list == nullptr ||
        h->h_addr_list[0] == nullptr)
        return false;
    return inet_ntop(AF_INET, h->h_addr_list[0], buf, static_cast<socklen_t>(size)) != nullptr;
}

/* Dotted text to an address; false for text that no IPv4 address spells. */
bool rfc_aton(const char *text, struct in_addr *out)
{
    return text != nullptr && inet_pton(AF_INET, text, out) == 1;
}

// Decides by trying to bind a fresh TCP socket to the address, which the system normally refuses
// for an address that no local interface has. With report false nothing is pushed here, so foreign
// addresses can be probed without leaving messages.
int rfc_local_test(const char *ip, bool report)
{
    if (ip == nullptr || ip[0] == '\0')
        return 0;
    rfc_dump("[%s] testing whether IP address (%s) is local\n", Rfc_get_self(), ip);
    if (strlen(ip) >= RFC_ADDR_SIZE) {
        if (report)
            ESTK_PUSH(EMI_WARNING, 6521, std::string(ip, 60) + "...");
        return 0;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        if (report)
            ESTK_PUSH(EMI_WARNING, 6548, errno);
        return 0;
    }
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, so a port already in use cannot make a local
    // address look foreign.
    sa.sin_port = 0;
    bool local = rfc_aton(ip, &sa.sin_addr) &&
                 bind(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0;
    close(s);
    if (!local && report)
        ESTK_PUSH(EMI_MESSAGE, 6522, ip);
    return local ? 1 : 0;
}

/* The product home for the ignore file: QVD_HOME, else the installation default. */
std::string rfc_product_home()
{
    const char *home = getenv("QVD_HOME");
    return home != nullptr ? home : "/usr/local/qvd";
}

} // namespace

extern "C" int is_ip_addr(const char *text)
{
    if (text == nullptr)
        return 0;
    int dots = 0, group = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p >= '0' && *p <= '9') {
            group++;
        } else if (*p == '.') {
            if (group == 0 || ++dots > 3)
                return 0;
            group = 0;
        } else {
            return 0;
        }
    }
    return dots == 3 ? 1 : 0;
}

extern "C" int parse_rfc_address(char *text, char **ips, int *port, char **host)
{
    QVD_NIL(ips);
    char *colon = text != nullptr ? strchr(text, ':') : nullptr;
    if (text == nullptr || text[0] == '\0' || colon == nullptr) {
        ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(text));
        return 0;
    }
    *colon = '\0';
    char *rest = colon + 1;
    if (port != nullptr)
        *port = rfc_small_decimal(rest);
    int n = 0;
    if (is_ip_addr(text)) {
        if (host != nullptr)
            *host = nullptr;
        ips[n++] = text;
    } else if (host != nullptr) {
        *host = text;
    }
    char *next = strchr(rest, ':');
    // Parts beyond the fortieth IP address are not read.
    while (next != nullptr && n < RFC_MAX_IPS) {
        *next = '\0';
        ips[n++] = next + 1;
        next = strchr(next + 1, ':');
    }
    // The loop can stop at the limit with a colon left; ending the text there keeps the fortieth
    // entry from running on into the unread parts.
    if (next != nullptr)
        *next = '\0';
    ips[n] = nullptr;
    return 1;
}

extern "C" char *create_rfc_address(char **ips, int port, const char *host)
{
    QVD_NIL(ips);
    try {
        std::string a;
        int i = 0;
        if (host != nullptr) {
            a = host;
        } else {
            if (ips[0] == nullptr)
                return nullptr;
            a = ips[i++];
        }
        a += ':';
        a += std::to_string(port);
        for (; ips[i] != nullptr; i++) {
            a += ':';
            a += ips[i];
        }
        return strdup(a.c_str());
    } catch (...) {
        // Building the string can throw when memory runs out; catching it keeps exceptions from
        // crossing the C interface.
        return nullptr;
    }
}

extern "C" int Rfc_get_addr_port(const char *address)
{
    const char *c = address != nullptr ? strchr(address, ':') : nullptr;
    return c != nullptr ? rfc_small_decimal(c + 1) : -1;
}

// Copies the port as text without checking that it is a number. A port that does not fit is cut
// and still answered with 1: with size 8, 123456789 becomes 1234567.
extern "C" int rfc_copy_addr_port(const char *address, char *buffer, int size)
{
    QVD_NIL(buffer);
    const char *c = address != nullptr ? strchr(address, ':') : nullptr;
    if (c == nullptr || size <= 0)
        return 0;
    c++;
    const char *e = strchr(c, ':');
    size_t n = e != nullptr ? static_cast<size_t>(e - c) : strlen(c);
    if (n > static_cast<size_t>(size - 1))
        n = static_cast<size_t>(size - 1);
    memcpy(buffer, c, n);
    buffer[n] = '\0';
    return 1;
}

extern "C" int Rfc_addrs_equal(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    int pa = Rfc_get_addr_port(a), pb = Rfc_get_addr_port(b);
    if (pa == -1 && pb == -1)
        return strcmp(a, b) == 0;
    if (pa == -1 || pb == -1 || pa != pb)
        return 0;
    std::string ca(a), cb(b);
    char *ia[RFC_MAX_IPS + 1], *ib[RFC_MAX_IPS + 1];
    char *ha = nullptr, *hb = nullptr;
    int qa, qb;
    if (!parse_rfc_address(ca.data(), ia, &qa, &ha) || !parse_rfc_address(cb.data(), ib, &qb, &hb))
        return 0;
    if (ha != nullptr && hb != nullptr && strcmp(ha, hb) == 0)
        return 1;
    for (char **x = ia; *x != nullptr; x++)
        for (char **y = ib; *y != nullptr; y++)
            if (strcmp(*x, *y) == 0)
                return 1;
    return 0;
}

extern "C" const char *Rfc_hostaddr_from_addr(const char *address)
{
    rfc_hostaddr_buf[0] = '\0';
    if (address == nullptr)
        return rfc_hostaddr_buf;
    const char *c = strchr(address, ':');
    size_t n = c != nullptr ? static_cast<size_t>(c - address) : strlen(address);
    if (n >= sizeof rfc_hostaddr_buf)
        n = sizeof rfc_hostaddr_buf - 1;
    memcpy(rfc_hostaddr_buf, address, n);
    rfc_hostaddr_buf[n] = '\0';
    return rfc_hostaddr_buf;
}

// Works through Rfc_hostaddr_from_addr and so overwrites that function's buffer too; an earlier
// result of it must be copied before this call.
extern "C" const char *Rfc_get_addr_host(const char *address)
{
    rfc_addr_host_buf[0] = '\0';
    if (address == nullptr || strchr(address, ':') == nullptr)
        return rfc_addr_host_buf;
    const char *first = Rfc_hostaddr_from_addr(address);
    if (!is_ip_addr(first))
        String_Assign(rfc_addr_host_buf, first, sizeof rfc_addr_host_buf);
    return rfc_addr_host_buf;
}

extern "C" const char *Rfc_normalize_addr(const char *address)
{
    rfc_normal_buf[0] = '\0';
    const char *c = address != nullptr ? strchr(address, ':') : nullptr;
    if (c == nullptr || strlen(address) >= RFC_ADDR_SIZE) {
        ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(address));
        return rfc_normal_buf;
    }
    std::string first(address, static_cast<size_t>(c - address));
    if (is_ip_addr(first.c_str())) {
        strcpy(rfc_normal_buf, address);
        return rfc_normal_buf;
    }
    struct hostent *h = gethostbyname(first.c_str());
    char ip[INET_ADDRSTRLEN];
    if (!rfc_first_ip(h, ip, sizeof ip)) {
        ESTK_PUSH(EMI_WARNING, 6517, first, h_errno);
        return rfc_normal_buf;
    }
    // The IP can be longer than the name it replaces, so an address that fitted before may not fit
    // now.
    if (strlen(ip) + strlen(c) >= sizeof rfc_normal_buf) {
        ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(address));
        return rfc_normal_buf;
    }
    std::string normal = std::string(ip) + c;
    memcpy(rfc_normal_buf, normal.c_str(), normal.size() + 1);
    return rfc_normal_buf;
}

extern "C" const char *Rfc_display_addr(const char *address)
{
    struct hostent *h = rfc_addr2hostent(address);
    const char *c = address != nullptr ? strchr(address, ':') : nullptr;
    if (h == nullptr || h->h_name == nullptr || c == nullptr) {
        String_Assign(rfc_display_buf, address != nullptr ? address : "", sizeof rfc_display_buf);
        return rfc_display_buf;
    }
    snprintf(rfc_display_buf, sizeof rfc_display_buf, "%s%s", h->h_name, c);
    return rfc_display_buf;
}

extern "C" const char *Rfc_hostname_from_addr(const char *address)
{
    struct hostent *h = rfc_addr2hostent(address);
    String_Assign(rfc_hostname_buf, h != nullptr && h->h_name != nullptr ? h->h_name : "",
                  sizeof rfc_hostname_buf);
    return rfc_hostname_buf;
}

extern "C" const char *Rfc_hostaddr_from_name(const char *name)
{
    rfc_byname_buf[0] = '\0';
    struct hostent *h = name != nullptr ? gethostbyname(name) : nullptr;
    if (!rfc_first_ip(h, rfc_byname_buf, sizeof rfc_byname_buf)) {
        rfc_byname_buf[0] = '\0';
        ESTK_PUSH(EMI_WARNING, 6517, name != nullptr ? name : "", h_errno);
    }
    return rfc_byname_buf;
}

// Unlike Rfc_hostaddr_from_name it pushes nothing, which suits rfc_addr2ip_addr: that still has
// the written IP parts to fall back on.
extern "C" const char *Rfc_hostaddr_from_name_quiet(const char *name)
{
    rfc_byname_quiet_buf[0] = '\0';
    struct hostent *h = name != nullptr && name[0] != '\0' ? gethostbyname(name) : nullptr;
    if (!rfc_first_ip(h, rfc_byname_quiet_buf, sizeof rfc_byname_quiet_buf))
        rfc_byname_quiet_buf[0] = '\0';
    return rfc_byname_quiet_buf;
}

extern "C" const char *Rfc_unalias(const char *name)
{
    struct hostent *h = name != nullptr ? gethostbyname(name) : nullptr;
    if (h == nullptr || h->h_name == nullptr) {
        ESTK_PUSH(EMI_WARNING, 6517, name != nullptr ? name : "", h_errno);
        return nullptr;
    }
    String_Assign(rfc_unalias_buf, h->h_name, sizeof rfc_unalias_buf);
    return rfc_unalias_buf;
}

extern "C" in_addr_t rfc_addr2ip_addr(const char *address)
{
    const char *c = address != nullptr ? strchr(address, ':') : nullptr;
    if (c == nullptr) {
        ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(address));
        return 0;
    }
    std::string first(address, static_cast<size_t>(c - address));
    struct in_addr ia;
    if (is_ip_addr(first.c_str())) {
        // A dotted text that spells no address (999.1.1.1, 1.2.3.) goes on to the IP parts.
        if (rfc_aton(first.c_str(), &ia))
            return ia.s_addr;
    } else {
        const char *ip = Rfc_hostaddr_from_name_quiet(first.c_str());
        if (rfc_aton(ip, &ia))
            return ia.s_addr;
        rfc_dump("No ip address found for %s\n", first.c_str());
    }
    std::string copy(address);
    char *ips[RFC_MAX_IPS + 1];
    char *host = nullptr;
    int port;
    if (!parse_rfc_address(copy.data(), ips, &port, &host))
        return 0;
    // The first IP address written after the port.
    const char *after = host != nullptr ? ips[0] : ips[1];
    // When the text starts with an IP, ips[0] is that first part, which has already failed, so
    // ips[1] is used; it is null when nothing follows the port.
    if (after == nullptr || !rfc_aton(after, &ia)) {
        ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(address));
        return 0;
    }
    return ia.s_addr;
}

// The entry belongs to the resolver and later look-ups overwrite it, so callers must copy what
// they need at once.
extern "C" struct hostent *rfc_addr2hostent(const char *address)
{
    in_addr_t ip = rfc_addr2ip_addr(address);
    if (ip == 0)
        return nullptr;
    struct hostent *h = gethostbyaddr(&ip, sizeof ip, AF_INET);
    if (h == nullptr && rfc_qvd_debug())
        ESTK_PUSH(EMI_WARNING, 6516, h_errno);
    return h;
}

// The table is keyed by the exact text, so a repeated send needs no resolver call, but a later
// change of the host's address goes unnoticed for a text already filed. The record stays in the
// table: callers must not free it.
extern "C" int rfc_cvt2netaddr(const char *address, struct sockaddr_in **result)
{
    QVD_NIL(address);
    QVD_NIL(result);
    QVD_ASSERT(Rfc_addrtbl != HTBLID_BAD);
    auto *found = static_cast<struct sockaddr_in *>(Htbl_fetch(Rfc_addrtbl, address));
    if (found != nullptr) {
        *result = found;
        return 1;
    }
    in_addr_t ip = rfc_addr2ip_addr(address);
    if (ip == 0)
        return 0;
    int port = Rfc_get_addr_port(address);
    // This has to precede the cast to 16 bits, which would quietly turn port 65616 into 80.
    if (port < 0 || port > 65535) {
        ESTK_PUSH(EMI_WARNING, 6502, qvd::shown(address));
        return 0;
    }
    auto *sa = static_cast<struct sockaddr_in *>(Mtx_alloc(Rfc_mtx, sizeof(struct sockaddr_in)));
    if (sa == nullptr) {
        ESTK_PUSH(EMI_WARNING, 6529);
        return 0;
    }
    memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(port));
    sa->sin_addr.s_addr = ip;
    if (!Htbl_insert(Rfc_addrtbl, address, sa)) {
        Mtx_free(Rfc_mtx, sa);
        ESTK_PUSH(EMI_WARNING, 6520);
        return 0;
    }
    *result = sa;
    return 1;
}

extern "C" char **rfc_get_ignored_ip_list(void)
{
    RfcLocalHost &r = rfc_host;
    if (r.ignore_built)
        return r.ignore.data();
    r.ignore_built = true;
    std::string value;
    bool have = false;
    if (const char *env = getenv("QVD_IP_IGNORE"); env != nullptr) {
        value = env;
        have = true;
    } else {
        rfc_dump("Get QVD_IP_IGNORE variable from qvd_ip_ignore file.\n");
        std::string path = rfc_product_home() + "/etc/qvd_ip_ignore";
        if (FILE *f = fopen(path.c_str(), "r"); f != nullptr) {
            char buf[1024];
            size_t n = fread(buf, 1, sizeof buf, f);
            bool failed = ferror(f) != 0;
            fclose(f);
            if (failed) {
                rfc_dump("Can not read from qvd_ip_ignore file.\n");
            } else {
                // At most 1024 bytes are used, and buf has no terminator of its own, hence
                // strnlen.
                value.assign(buf, strnlen(buf, n));
                have = true;
            }
        } else {
            rfc_dump("Can not read from qvd_ip_ignore file.\n");
        }
    }
    if (have && !value.empty()) {
        rfc_dump("QVD_IP_IGNORE variable specified: '%s'\n", value.c_str());
        size_t start = 0;
        for (;;) {
            size_t colon = value.find(':', start);
            r.ignore_texts.push_back(value.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    // Pointers are taken in a second pass, after the last push_back: a growing vector moves its
    // strings, and short texts may lie inside the string objects, so earlier pointers would
    // dangle.
    for (std::string &t : r.ignore_texts)
        r.ignore.push_back(t.data());
    r.ignore.push_back(nullptr);
    rfc_dump("%d ignored ip addresses.\n", static_cast<int>(r.ignore_texts.size()));
    for (const std::string &t : r.ignore_texts)
        rfc_dump("IP addresses ignored: '%s'\n", t.c_str());
    return r.ignore.data();
}

// Compares texts, not addresses, so an entry must be spelled as inet_ntop writes it to have an
// effect in rfc_init_hostinfo.
extern "C" int rfc_is_ignored_ip(const char *ip)
{
    if (ip == nullptr)
        return 0;
    for (char **e = rfc_get_ignored_ip_list(); *e != nullptr; e++)
        if (strcmp(*e, ip) == 0)
            return 1;
    return 0;
}

// Copies the text into area, so ip need not outlive the call. Duplicates are looked for before
// room is checked and so succeed even when the list is full.
extern "C" int add_local_ip(const char *ip)
{
    QVD_NIL(ip);
    RfcLocalHost &r = rfc_host;
    for (int i = 0; i < r.count; i++)
        if (strcmp(r.ips[i], ip) == 0)
            return 1;
    size_t len = strlen(ip) + 1;
    if (r.count >= RFC_MAX_IPS || static_cast<size_t>(r.area_used) + len > sizeof r.area) {
        std::string full = r.hostname;
        for (int i = 0; i < r.count; i++)
            full += std::string(":") + r.ips[i];
        std::string shown = full.size() >= 50 ? full : std::string(ip);
        ESTK_PUSH(EMI_WARNING, 6523, "512", shown.substr(0, 50));
        return 0;
    }
    char *slot = r.area + r.area_used;
    memcpy(slot, ip, len);
    r.area_used += static_cast<int>(len);
    r.ips[r.count++] = slot;
    r.ips[r.count] = nullptr;
    rfc_dump("[%s] host (%s) has IP address (%s)\n", Rfc_get_self(), r.hostname, ip);
    return 1;
}

// Does not fill the record itself: the list stays empty until rfc_init_hostinfo or add_local_ip
// has added to it.
extern "C" const char *const *rfc_get_local_ips(void)
{
    return rfc_host.ips;
}

extern "C" int rfc_is_local_ip_address(const char *ip)
{
    return rfc_local_test(ip, true);
}

extern "C" int rfc_is_local_ip_address_quiet(const char *ip)
{
    return rfc_local_test(ip, false);
}

// If QVD_IP_ALT names a local address, that one alone is listed and a reverse look-up gives the
// host name. Otherwise the name comes from gethostname and the addresses from the resolver, less
// the ignored ones. A QVD_IP_ALT that is not local is reported and passed over.
extern "C" int rfc_init_hostinfo(void)
{
    RfcLocalHost &r = rfc_host;
    if (r.filled)
        return r.ok ? 1 : 0;
    r.filled = true;
    rfc_dump("[%s] fetching host name\n", Rfc_get_self());
    sethostent(1);
    const char *alt = getenv("QVD_IP_ALT");
    if (alt != nullptr && rfc_is_local_ip_address(alt)) {
        struct in_addr ia;
        struct hostent *h = rfc_aton(alt, &ia) ? gethostbyaddr(&ia, sizeof ia, AF_INET) : nullptr;
        if (h == nullptr || h->h_name == nullptr) {
            ESTK_PUSH(EMI_WARNING, 6516, h_errno);
            return 0;
        }
        String_Assign(r.hostname, h->h_name, sizeof r.hostname);
        if (!add_local_ip(alt))
            return 0;
        rfc_dump("[%s] host (%s) using IP address from environment variable %s (%s)\n",
                 Rfc_get_self(), r.hostname, "QVD_IP_ALT", alt);
    } else {
        // The last byte is held back and zeroed below, because gethostname need not terminate a
        // name it had to cut.
        if (gethostname(r.hostname, sizeof r.hostname - 1) != 0) {
            r.hostname[0] = '\0';
            ESTK_PUSH(EMI_WARNING, 6518, errno);
            return 0;
        }
        r.hostname[sizeof r.hostname - 1] = '\0';
        struct hostent *h = gethostbyname(r.hostname);
        if (h == nullptr || h->h_addrtype != AF_INET) {
            ESTK_PUSH(EMI_WARNING, 6517, r.hostname, h_errno);
            return 0;
        }
        // Copy the texts first: the resolver's entry is overwritten by later look-ups.
        std::vector<std::string> found;
        for (char **a = h->h_addr_list; a != nullptr && *a != nullptr; a++) {
            char ip[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, *a, ip, sizeof ip) != nullptr)
                found.emplace_back(ip);
        }
        for (const std::string &ip : found) {
            if (rfc_is_ignored_ip(ip.c_str()))
                continue;
            if (!add_local_ip(ip.c_str()))
                break; // the list is full; what it holds stays usable
        }
    }
    rfc_dump("[%s] host (%s) has IP address (%s)\n", Rfc_get_self(), r.hostname,
             r.count > 0 ? r.ips[0] : "");
    // This does not depend on count: with every address ignored the record is still good but its
    // list is empty, which is why Rfc_get_hostaddr tests count too.
    r.ok = true;
    return 1;
}

extern "C" const char *Rfc_get_hostname(void)
{
    return rfc_init_hostinfo() ? rfc_host.hostname : "";
}

extern "C" const char *Rfc_get_hostaddr(void)
{
    return rfc_init_hostinfo() && rfc_host.count > 0 ? rfc_host.ips[0] : "";
}
