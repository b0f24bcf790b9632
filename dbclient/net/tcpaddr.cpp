// Connection texts and transport addresses of the internet and stream-pipe transports.
#include "net/tcpaddr.h"

#include "base/gpath.h"
#include "base/gstr.h"
#include "base/tcb.h"
#include "net/netcom.h"
#include "net/oshost.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Longest connection text tcpcons2tladdr takes, without its terminating null: 399 characters pass,
// 400 are refused with TLE_NOTLOCAL.
constexpr size_t text_max = 399;
constexpr unsigned char v4_loopback[4] = {127, 0, 0, 1};
// First 12 bytes of an IPv4-mapped IPv6 address; the IPv4 address follows in bytes 12 to 15.
constexpr unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Records the failure when there is a ctl and returns -1 either way, so callers can fail in a
// single return statement. The text goes in after driver_error so that errstr ends up naming the
// host or service at fault.
int tcpa_fail(ASF_Ctl *ctl, int code, int oserr, const char *text = nullptr)
{
    if (ctl != nullptr) {
        driver_error(ctl, code, oserr);
        if (text != nullptr)
            snprintf(ctl->errstr, sizeof ctl->errstr, "%s", text);
    }
    return -1;
}

bool tcpa_space(int c)
{
    // The mask and the + 1 keep the index within 1 to 256, even for a negative char.
    return (_zqctype[(c & 0xff) + 1] & ZQ_SPACE) != 0;
}

// True for an empty string too, so callers that need at least one character test for that
// themselves.
bool tcpa_only(const std::string &s, const char *set)
{
    return s.find_first_not_of(set) == std::string::npos;
}

/* Splits "host|service|protocol" (the protocol dropped); false when a '|' is missing. */
bool tcpa_split(const char *text, std::string *host, std::string *service)
{
    std::string t = text;
    // The last bar is cut off first, then the first remaining one divides host from service:
    // "h|1526|p" becomes "h|1526", then "h" and "1526". With "h|1526" only "h" is left, no bar is
    // found, and the split fails.
    size_t last = t.rfind('|');
    if (last == std::string::npos)
        return false;
    t.resize(last);
    size_t first = t.find('|');
    if (first == std::string::npos)
        return false;
    *host = t.substr(0, first);
    *service = t.substr(first + 1);
    return true;
}

bool tcpa_is_v4(const tladdr *a)
{
    return a->u.in.family == TQZ_AF_INET;
}

/* The address as IPv4 bytes when it is one or an IPv4-mapped one, else null. */
const uint8_t *tcpa_v4_bytes(const tladdr *a)
{
    if (tcpa_is_v4(a))
        return a->u.in.addr;
    // The result points into the caller's address and lives only as long as that does.
    if (memcmp(a->u.in.addr, mapped_prefix, 12) == 0)
        return a->u.in.addr + 12;
    return nullptr;
}

/* The descriptor a tladdr2cons function fills: the caller's (*place) or a new one
 * (*made_here set, when it is not null), cleared, with a text of TCPA_TEXTSIZE bytes. Null
 * after a failure (recorded), where a descriptor made here is freed again. */
tlAddrDesc *tcpa_desc(tlAddrDesc **place, ASF_Ctl *ctl, bool *made_here = nullptr)
{
    bool made = false;
    if (*place == nullptr) {
        *place = static_cast<tlAddrDesc *>(meAlloc(nullptr, sizeof(tlAddrDesc)));
        if (*place == nullptr) {
            tcpa_fail(ctl, TLE_NOMEM, errno);
            return nullptr;
        }
        made = true;
    }
    tlAddrDesc *d = *place;
    // This clears a descriptor the caller passed in as well. A text it still held is forgotten
    // here, not freed, so the caller must have released it before.
    memset(d, 0, sizeof *d);
    d->text = static_cast<char *>(meAlloc(nullptr, TCPA_TEXTSIZE));
    if (d->text == nullptr) {
        // errno is saved before meFree, which could change it.
        int e = errno;
        if (made) {
            meFree(nullptr, d);
            *place = nullptr;
        }
        tcpa_fail(ctl, TLE_NOMEM, e);
        return nullptr;
    }
    if (made_here != nullptr)
        *made_here = made;
    return d;
}

// Compares family and address bytes only; port and scope do not count. The length follows x, which
// is enough because differing families end the test before memcmp runs.
bool tcpa_same(const tladdr *x, const tladdr *y)
{
    int n = tcpa_is_v4(x) ? 4 : 16;
    return x->u.in.family == y->u.in.family && memcmp(x->u.in.addr, y->u.in.addr, size_t(n)) == 0;
}

} // namespace

extern "C" {

// Parses "host|service|protocol" into out, service first and then host. A numeric host is
// converted directly, anything else goes to the resolver. ipv4 nonzero makes the resolver look for
// IPv4 even on an IPv6 system, but does not affect numeric hosts. On a late failure out may
// already be partly filled, so use it only after a return of 0.
int tcpcons2tladdr(const char *text, tladdr *out, ASF_Ctl *ctl, tlnetcb *nb, int ipv4)
{
    if (text == nullptr || out == nullptr) {
        if (ctl != nullptr)
            ctl->asfcode = TLE_NOTLOCAL;
        return -1;
    }
    if (strlen(text) > text_max)
        return tcpa_fail(ctl, TLE_NOTLOCAL, 0);
    std::string host, service;
    if (!tcpa_split(text, &host, &service))
        return tcpa_fail(ctl, TLE_NOTLOCAL, 0);
    // The zeros matter later: an empty service leaves port 0, and an empty host leaves the
    // wildcard address.
    memset(&out->u.in, 0, sizeof out->u.in);
    const int osfam = tqz_getOSAFFamily();

    size_t s0 = 0;
    while (s0 < service.size() && tcpa_space(static_cast<unsigned char>(service[s0])))
        ++s0;
    service.erase(0, s0);
    uint16_t port = 0;
    if (!service.empty() && tcpa_only(service, "0123456789")) {
        // More than five digits are turned into 65536 without calling atoi, which could overflow.
        // Both "70000" and "123456" therefore fail the range check below, and so does "001526" for
        // its length.
        int v = service.size() <= 5 ? atoi(service.c_str()) : 65536;
        if (v > 65535)
            return tcpa_fail(ctl, TCPA_NOSERVICE, 0, service.c_str());
        port = htons(static_cast<uint16_t>(v));
    } else if (!service.empty()) {
        osserv_t s{};
        errno = 0;
        if (_osgetservbyname(service.c_str(), "tcp", &s) != 0)
            return tcpa_fail(ctl, TCPA_NOSERVICE, 0, service.c_str());
        // Stored without htons, unlike the numeric port above: the field holds network byte order,
        // as the ntohs in tcptladdr2cons expects.
        port = static_cast<uint16_t>(s.port);
    }
    out->u.in.port = port;

    if (!host.empty() && host[0] == '*')
        host.erase(0, 1);
    // A host with a '%' scope skips both numeric branches, so that the resolver can supply the
    // scope number copied below.
    const bool scoped = host.find('%') != std::string::npos;
    const bool colon = host.find(':') != std::string::npos;
    if (!scoped && colon && tcpa_only(host, "0123456789abcdefABCDEF:.")) {
        if (tqz_inet_pton(host.c_str(), out->u.in.addr) != 1)
            return tcpa_fail(ctl, TCPA_NOHOST, 0, host.c_str());
        out->u.in.family = TQZ_AF_INET6;
    } else if (!scoped && !colon && tcpa_only(host, "0123456789.")) {
        if (osfam == TQZ_AF_INET6) {
            out->u.in.family = TQZ_AF_INET6;
            if (!host.empty() && tqz_inet_pton(("::FFFF:" + host).c_str(), out->u.in.addr) != 1)
                return tcpa_fail(ctl, TCPA_NOHOST, 0, host.c_str());
        } else {
            out->u.in.family = TQZ_AF_INET;
            if (!host.empty() && inet_pton(AF_INET, host.c_str(), out->u.in.addr) != 1)
                return tcpa_fail(ctl, TCPA_NOHOST, 0, host.c_str());
        }
    } else {
        oshost_t rec{};
        int family = osfam == TQZ_AF_INET6 && !ipv4 ? TQZ_AF_INET6 : TQZ_AF_INET;
        if (_osgethostbyname(host.c_str(), &rec, nullptr, family, osfam == TQZ_AF_INET6) != 0)
            return tcpa_fail(ctl, TCPA_NOHOST, 0, host.c_str());
        out->u.in.family = static_cast<uint16_t>(rec.family);
        // The length follows the family the resolver returned, which need not be the one asked
        // for.
        memcpy(out->u.in.addr, rec.addr, rec.family == TQZ_AF_INET ? 4 : 16);
        if (rec.family == TQZ_AF_INET6)
            out->u.in.scope = rec.scope;
    }
    return 0;
}

// Builds "host|port|protocol" in *place. The host is the first that fits of "localhost",
// "WILDCARD", this machine's own name, the name from a reverse lookup, and the numeric address.
// Only the last sets TCPA_KIND_NUMERIC.
int tcptladdr2cons(const tladdr *addr, tlAddrDesc **place, tlnetcb *nb, ASF_Ctl *ctl)
{
    if (addr == nullptr || place == nullptr)
        return tcpa_fail(ctl, TLE_NOMEM, EINVAL);
    bool made = false;
    tlAddrDesc *d = tcpa_desc(place, ctl, &made);
    if (d == nullptr)
        return -1;
    const bool v6 = !tcpa_is_v4(addr);
    const uint8_t *v4 = tcpa_v4_bytes(addr);
    char host[300] = "";
    int kind = TCPA_KIND_NAME;
    if ((v6 && memcmp(addr->u.in.addr, in6addr_loopback.s6_addr, 16) == 0) ||
        (v4 != nullptr && memcmp(v4, v4_loopback, 4) == 0)) {
        snprintf(host, sizeof host, "localhost");
    } else if ((v6 && memcmp(addr->u.in.addr, in6addr_any.s6_addr, 16) == 0) ||
               (!v6 && memcmp(addr->u.in.addr, "\0\0\0\0", 4) == 0)) {
        snprintf(host, sizeof host, "WILDCARD");
    } else if (nb != nullptr && tcpa_same(addr, &nb->local) && tcpa_same(&nb->local, &nb->remote)) {
        if (rhostname(host, 257) != 0) {
            // The text is freed in either case, the descriptor only if it was made here; a
            // caller's own descriptor stays with its text set to null.
            meFree(nullptr, d->text);
            d->text = nullptr;
            if (made) {
                meFree(nullptr, d);
                *place = nullptr;
            }
            return tcpa_fail(ctl, TLE_NOMEM, errno);
        }
    } else {
        oshost_t rec{};
        if (_osgethostbyaddr(addr->u.in.addr, v6 ? 16 : 4, v6 ? TQZ_AF_INET6 : TQZ_AF_INET,
                             addr->u.in.scope, &rec) == 0) {
            snprintf(host, sizeof host, "%s", rec.name);
        } else {
            tqz_inet_ntop(v6 ? TQZ_AF_INET6 : TQZ_AF_INET, addr->u.in.addr, host, sizeof host);
            kind = TCPA_KIND_NUMERIC;
        }
    }
    snprintf(d->text, TCPA_TEXTSIZE, "%s|%d|%s", host, ntohs(static_cast<uint16_t>(addr->u.in.port)),
             nb != nullptr && nb->protoname != nullptr ? nb->protoname : "");
    d->kind = kind;
    return 0;
}

// Writes the address always in numbers, with no lookup. text must have room for TCPA_TEXTSIZE
// bytes; with a null argument nothing is written and the result is still 0.
int tcptladdr2netf(const tladdr *addr, char *text, tlnetcb *nb)
{
    if (addr == nullptr || text == nullptr)
        return 0;
    std::string s;
    char b[16];
    if (!tcpa_is_v4(addr)) {
        for (int i = 0; i < 16; i += 2) {
            snprintf(b, sizeof b, "%02x%02x:", addr->u.in.addr[i], addr->u.in.addr[i + 1]);
            s += b;
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            snprintf(b, sizeof b, "%d.", addr->u.in.addr[i]);
            s += b;
        }
    }
    snprintf(text, TCPA_TEXTSIZE, "%s%c%d%c%s", s.c_str(), '|',
             ntohs(static_cast<uint16_t>(addr->u.in.port)), '|',
             nb != nullptr && nb->protoname != nullptr ? nb->protoname : "");
    return 0;
}

// Turns the service field into a stream-pipe path: "h|srv1|p" gives "/TESSARONTMP/srv1.str". The
// host must not be empty but is otherwise ignored.
int unixcons2tladdr(const char *text, tladdr *out, ASF_Ctl *ctl)
{
    if (text == nullptr || out == nullptr)
        return tcpa_fail(ctl, TLE_NOTLOCAL, 0);
    std::string t = text;
    size_t bar = t.find('|');
    if (bar == std::string::npos || bar == 0)
        return tcpa_fail(ctl, TLE_NOTLOCAL, 0);
    std::string service = t.substr(bar + 1);
    // Without a second bar find returns npos and min keeps the whole rest, so the protocol field
    // may be missing here, unlike in tcpa_split.
    service.resize(std::min(service.find('|'), service.size()));
    // Refusing '/' keeps the service a single file name directly under the directory.
    if (service.empty() || service.find('/') != std::string::npos)
        return tcpa_fail(ctl, TLE_NOTLOCAL, 0);
    std::string path = "/TESSARONTMP/" + service + ".str";
    // The >= leaves room for the terminating null.
    if (path.size() >= sizeof out->u.path)
        return tcpa_fail(ctl, TLE_NOTLOCAL, 0);
    memset(out->u.path, 0, sizeof out->u.path);
    memcpy(out->u.path, path.c_str(), path.size());
    return 0;
}

// Puts this machine's name before the full pipe path. The path contains '/', so unixcons2tladdr
// does not accept the resulting text back.
int unixtladdr2cons(const tladdr *addr, tlAddrDesc **place, tlnetcb *nb, ASF_Ctl *ctl)
{
    if (addr == nullptr || place == nullptr)
        return tcpa_fail(ctl, TLE_NOMEM, EINVAL);
    char host[65]; /* a node name has at most 64 characters */
    // Fetched before the descriptor is made, so a failure here leaves nothing to free.
    if (rhostname(host, sizeof host) != 0)
        return tcpa_fail(ctl, TLE_NOMEM, errno);
    tlAddrDesc *d = tcpa_desc(place, ctl);
    if (d == nullptr)
        return -1;
    // strnlen bounds the read in case the path fills its array without a null.
    std::string path(addr->u.path, strnlen(addr->u.path, sizeof addr->u.path));
    std::string text = std::string(host) + "|" + path + "|" +
                       (nb != nullptr && nb->protoname != nullptr ? nb->protoname : "");
    stncopy(text.c_str(), d->text, TCPA_TEXTSIZE);
    d->kind = TCPA_KIND_NAME;
    return 0;
}

// Port and address are copied as they are, since both sides hold network byte order; only the
// family number is translated. The caller's buffer must be large enough for a sockaddr_in6 when
// the IPv6 branch is taken.
int tladdr2sockaddr(const tladdr *addr, void *sockaddr)
{
    if (addr == nullptr || sockaddr == nullptr)
        return 0;
    if (addr->u.in.family == TQZ_AF_INET6 && tqz_getOSAFFamily() == TQZ_AF_INET6) {
        auto *in6 = static_cast<sockaddr_in6 *>(sockaddr);
        memset(in6, 0, sizeof *in6);
        in6->sin6_family = static_cast<sa_family_t>(tqz_af_to_os(TQZ_AF_INET6));
        in6->sin6_port = static_cast<in_port_t>(addr->u.in.port);
        memcpy(&in6->sin6_addr, addr->u.in.addr, 16);
        in6->sin6_scope_id = addr->u.in.scope;
    } else {
        auto *in = static_cast<sockaddr_in *>(sockaddr);
        memset(in, 0, sizeof *in);
        in->sin_family = static_cast<sa_family_t>(tqz_af_to_os(TQZ_AF_INET));
        in->sin_port = static_cast<in_port_t>(addr->u.in.port);
        memcpy(&in->sin_addr, addr->u.in.addr, 4);
    }
    return 0;
}

// The caller's family, a TQZ_ value, decides how the bytes are read; the family inside sockaddr is
// not looked at. Any value but TQZ_AF_INET6 is taken as IPv4, with the scope left 0.
int sockaddr2tladdr(const void *sockaddr, tladdr *out, int family)
{
    if (sockaddr == nullptr || out == nullptr)
        return 0;
    memset(&out->u.in, 0, sizeof out->u.in);
    if (family == TQZ_AF_INET6) {
        const auto *in6 = static_cast<const sockaddr_in6 *>(sockaddr);
        out->u.in.family = TQZ_AF_INET6;
        out->u.in.port = in6->sin6_port;
        memcpy(out->u.in.addr, &in6->sin6_addr, 16);
        out->u.in.scope = in6->sin6_scope_id;
    } else {
        const auto *in = static_cast<const sockaddr_in *>(sockaddr);
        out->u.in.family = TQZ_AF_INET;
        out->u.in.port = in->sin_port;
        memcpy(out->u.in.addr, &in->sin_addr, 4);
    }
    return 0;
}
}
