// Host, service and netgroup lookups; socket-address helpers.
#include "net/oshost.h"

#include "base/gstr.h"
#include "base/tcb.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Attempts 1 to 17 follow one another at once, and attempts 18 to 31 each wait first. With the
// initial one-second pause, a lookup that keeps failing temporarily sleeps 14 seconds in all, plus
// the time of the lookups.
constexpr int lookup_attempts = 31;
constexpr int lookup_quick_attempts = 17;

int osh_family;            /* 0 until the first tqz_getOSAFFamily */
// Shared by the host and service retry loops and changed by tqz_set_lookup_pause; 0 turns the
// waiting off but leaves the number of attempts as it is.
unsigned osh_pause = 1;    /* seconds before each of the late attempts */

const unsigned char osh_loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const unsigned char osh_any6[16] = {};

// The class table is read one place up, so a blank, code 32, is found at index 33. The mask keeps
// the index within 1 to 256 even for a negative char.
bool osh_space(int c)
{
    return (_zqctype[(c & 0xff) + 1] & ZQ_SPACE) != 0;
}

/* The pause before attempt n (from 1). */
void osh_pause_before(int attempt)
{
    if (attempt > lookup_quick_attempts && osh_pause > 0)
        tqzOS_sleep(osh_pause);
}

// The destination must hold 256 bytes. A longer name is cut to 255 characters, and a null source
// gives an empty name.
void osh_name(char *dst, const char *src)
{
    snprintf(dst, 256, "%s", src == nullptr ? "" : src);
}

// getaddrinfo codes become the h_errno numbers, so callers see one set of codes whichever resolver
// call was used. The value 2, try again, is the one that _osgethostbyname repeats on.
int osh_map_gai(int rc)
{
    switch (rc) {
    case EAI_AGAIN: return 2;
    case EAI_FAIL: return 3;
#ifdef EAI_NODATA
    case EAI_NODATA: return 4;
#endif
    case EAI_NONAME: return 1;
    default: return rc;
    }
}

bool osh_is6(const struct sockaddr *a)
{
    return a != nullptr && a->sa_family == AF_INET6;
}

} // namespace

extern "C" {

tqz_ipv6_func_t tqz_ipv6_func;

int tqz_af_to_os(int family)
{
    return family == TQZ_AF_INET6 ? AF_INET6 : family == TQZ_AF_INET ? AF_INET : AF_UNSPEC;
}

int tqz_af_from_os(int os_family)
{
    return os_family == AF_INET6 ? TQZ_AF_INET6 : os_family == AF_INET ? TQZ_AF_INET : 0;
}

void set_tqz_ipv6_func(void)
{
    tqz_ipv6_func.loopback = osh_loopback6;
    tqz_ipv6_func.any = osh_any6;
}

// The first call settles the family and fills tqz_ipv6_func along with it, so code reading those
// two pointers needs this call, or set_tqz_ipv6_func, to have run before.
int tqz_getOSAFFamily(void)
{
    if (osh_family == 0) {
        osh_family = TQZ_AF_INET6;
        set_tqz_ipv6_func();
    }
    return osh_family;
}

void tqz_set_lookup_pause(unsigned seconds)
{
    osh_pause = seconds;
}

// Looks the name up in the wanted family first and then in the other one, and keeps the first
// address found. The record comes from calloc and belongs to the caller. A null or blank name
// gives null with error 0, which the retry loop does not repeat.
oshost_t *tqz_getipnodebyname(const char *host, int family, int mapped, int *error)
{
    int dummy;
    if (error == nullptr)
        error = &dummy;
    *error = 0;
    if (host == nullptr)
        return nullptr;
    while (*host != '\0' && osh_space(static_cast<unsigned char>(*host)))
        ++host;
    // The trimmed text is a copy, so the caller's string is not changed, and the record carries
    // the name without its surrounding blanks.
    std::string name = host;
    while (!name.empty() && osh_space(static_cast<unsigned char>(name.back())))
        name.pop_back();
    if (name.empty())
        return nullptr;
    struct addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = family == TQZ_AF_INET6 ? AF_INET6 : AF_INET;
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        // The second try may answer in the other family, so a caller has to read family and length
        // from the record instead of assuming what it asked for. If both fail, the error reported
        // is that of the second.
        hints.ai_family = family == TQZ_AF_INET6 ? AF_INET : AF_INET6;
        rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
        if (rc != 0) {
            *error = osh_map_gai(rc);
            return nullptr;
        }
    }
    auto *r = static_cast<oshost_t *>(calloc(1, sizeof(oshost_t)));
    if (r == nullptr) {
        freeaddrinfo(res);
        *error = -1;
        errno = ENOMEM;
        return nullptr;
    }
    osh_name(r->name, name.c_str());
    if (res->ai_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
        if (mapped) {
            r->family = TQZ_AF_INET6;
            r->length = 16;
            r->addr[10] = r->addr[11] = 0xff;
            memcpy(r->addr + 12, &in->sin_addr, 4);
        } else {
            r->family = TQZ_AF_INET;
            r->length = 4;
            memcpy(r->addr, &in->sin_addr, 4);
        }
    } else {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(res->ai_addr);
        r->family = TQZ_AF_INET6;
        r->length = 16;
        memcpy(r->addr, &in6->sin6_addr, 16);
        r->scope = in6->sin6_scope_id;
    }
    freeaddrinfo(res);
    return r;
}

// Fills the caller's record and returns it, freeing the temporary one. On failure the record is
// left untouched, so the retry loop can hand over the same one again.
oshost_t *tqz_gethostbyname(const char *name, oshost_t *record, int *error, int family,
                            int mapped)
{
    if (record == nullptr)
        return nullptr;
    if (tqz_getOSAFFamily() == TQZ_AF_INET6) {
        oshost_t *r = tqz_getipnodebyname(name, family, mapped, error);
        if (r == nullptr)
            return nullptr;
        *record = *r;
        free(r);
        h_errno = 0;
        return record;
    }
    struct hostent *h = name == nullptr ? nullptr : gethostbyname(name);
    // gethostbyname answers from storage that a later call may overwrite, so the name and the four
    // address bytes are copied out before returning.
    if (h == nullptr || h->h_length != 4) {
        if (error != nullptr)
            *error = h_errno;
        return nullptr;
    }
    memset(record, 0, sizeof *record);
    osh_name(record->name, h->h_name);
    record->family = TQZ_AF_INET;
    record->length = 4;
    memcpy(record->addr, h->h_addr_list[0], 4);
    return record;
}

oshost_t *tqz_getipnodebyaddr(const void *addr, int length, int family, uint32_t scope,
                              int *error)
{
    int dummy;
    if (error == nullptr)
        error = &dummy;
    *error = 0;
    struct sockaddr_storage ss{};
    socklen_t sl;
    if (addr == nullptr)
        return nullptr;
    // The length decides along with the family: 16 bytes need the IPv6 family, while 4 bytes are
    // looked up as IPv4 whatever family is given. Any other combination is error 1.
    if (family == TQZ_AF_INET6 && length == 16) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        in6->sin6_family = AF_INET6;
        memcpy(&in6->sin6_addr, addr, 16);
        in6->sin6_scope_id = scope;
        sl = sizeof *in6;
    } else if (length == 4) {
        auto *in = reinterpret_cast<sockaddr_in *>(&ss);
        in->sin_family = AF_INET;
        memcpy(&in->sin_addr, addr, 4);
        sl = sizeof *in;
    } else {
        *error = 1;
        return nullptr;
    }
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name an error. Without it getnameinfo would succeed
    // with the address in numeric form, and that text would pass for a host name.
    if (getnameinfo(reinterpret_cast<sockaddr *>(&ss), sl, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0) {
        *error = 1;
        return nullptr;
    }
    auto *r = static_cast<oshost_t *>(calloc(1, sizeof(oshost_t)));
    if (r == nullptr) {
        *error = -1;
        errno = ENOMEM;
        return nullptr;
    }
    osh_name(r->name, host);
    // The family is derived again by the same rule as above, so 4 bytes passed with the IPv6
    // family come back marked as IPv4 and agree with their length.
    r->family = family == TQZ_AF_INET6 && length == 16 ? TQZ_AF_INET6 : TQZ_AF_INET;
    r->length = length;
    r->scope = scope;
    memcpy(r->addr, addr, static_cast<size_t>(length));
    return r;
}

oshost_t *tqz_gethostbyaddr(const void *addr, int length, int family, uint32_t scope,
                            oshost_t *record, void *work)
{
    if (record == nullptr)
        return nullptr;
    int err = 0;
    oshost_t *r = tqz_getipnodebyaddr(addr, length, family, scope, &err);
    if (r == nullptr) {
        h_errno = err;
        return nullptr;
    }
    *record = *r;
    free(r);
    h_errno = 0;
    return record;
}

// Repeats the lookup while the resolver reports a temporary failure, code 2. Any other error,
// including an unknown host or lack of memory, ends it at once with -1.
int _osgethostbyname(const char *name, oshost_t *record, void *work, int family, int mapped)
{
    for (int attempt = 1; attempt <= lookup_attempts; ++attempt) {
        osh_pause_before(attempt);
        int err = 0;
        if (tqz_gethostbyname(name, record, &err, family, mapped) != nullptr)
            return 0;
        if (err != 2)
            return -1;
    }
    return -1;
}

int __osgethostbyname(oshost_t *record)
{
    if (record == nullptr)
        return -1;
    char name[256];
    // Works from a terminated copy, so a name filling all 256 bytes is cut at 255 instead of being
    // read past its end. The record serves as input and output, and its family field selects the
    // lookup.
    memcpy(name, record->name, sizeof name);
    name[255] = '\0';
    return _osgethostbyname(name, record, nullptr, record->family, 0);
}

int _osgethostbyaddr(const void *addr, int length, int family, uint32_t scope,
                     oshost_t *record)
{
    return tqz_gethostbyaddr(addr, length, family, scope, record, nullptr) != nullptr ? 0 : -1;
}

int __osgethostbyaddr(oshost_t *record)
{
    // The bound of 16 keeps the read inside the address bytes. Lengths other than 4 and 16 pass
    // here but are refused in tqz_getipnodebyaddr.
    if (record == nullptr || record->length < 0 || record->length > 16)
        return -1;
    oshost_t found;
    if (_osgethostbyaddr(record->addr, record->length, record->family, record->scope,
                         &found) != 0)
        return -1;
    // The name alone is written back, so the caller's address, family and scope stay as they were.
    memcpy(record->name, found.name, sizeof record->name);
    return 0;
}

struct servent *tqz_getservbyname(const char *name, const char *proto)
{
    struct servent *s = getservbyname(name, proto);
    if (s != nullptr)
        errno = 0;
    return s;
}

struct servent *tqz_getservbyport(int port, const char *proto)
{
    return getservbyport(port, proto);
}

int _osgetservbyname(const char *name, const char *proto, osserv_t *record)
{
    if (name == nullptr || record == nullptr)
        return -1;
    for (int attempt = 1; attempt <= lookup_attempts; ++attempt) {
        osh_pause_before(attempt);
        // errno is cleared so that a value left by earlier code is not taken for a failure of this
        // call when it is tested below.
        errno = 0;
        if (struct servent *s = tqz_getservbyname(name, proto); s != nullptr) {
            // The port stays in network byte order as getservbyname gives it. init_sockaddr and
            // init_sockaddrport_af store a port unconverted, so it can be passed on as it is.
            record->port = s->s_port;
            snprintf(record->name, sizeof record->name, "%s", s->s_name);
            snprintf(record->proto, sizeof record->proto, "%s",
                     s->s_proto == nullptr ? "" : s->s_proto);
            return 0;
        }
        if (errno != 0)
            return -1;
    }
    return -1;
}

int __osgetservbyname(osserv_t *record)
{
    if (record == nullptr)
        return -1;
    osserv_t found;
    char name[128], proto[8];
    memcpy(name, record->name, sizeof name);
    name[127] = '\0';
    memcpy(proto, record->proto, sizeof proto);
    proto[7] = '\0';
    // An empty protocol is passed as null, which lets getservbyname match a service under any
    // protocol. Of the result, only the port goes back into the record.
    if (_osgetservbyname(name, proto[0] == '\0' ? nullptr : proto, &found) != 0)
        return -1;
    record->port = found.port;
    return 0;
}

// The return value is 0 in every case; membership is found in record->answer. A null netgroup
// counts as not a member, whereas a null host, user or domain matches anything.
int _osinnetgr(const char *netgroup, const char *host, const char *user, const char *domain,
               osnetgr_t *record)
{
    errno = 0;
    int in = netgroup == nullptr ? 0 : innetgr(netgroup, host, user, domain);
    if (record != nullptr)
        record->answer = in ? 1 : 0;
    return 0;
}

int __osinnetgr(osnetgr_t *record)
{
    if (record == nullptr)
        return 0;
    // Each field is ended at byte 31 within the caller's own record, so a longer value is cut
    // there. An empty field becomes null and thereby a wildcard, except for the netgroup, where
    // null means no match.
    auto field = [](char *f) -> const char * {
        f[31] = '\0';
        return f[0] == '\0' ? nullptr : f;
    };
    return _osinnetgr(field(record->netgroup), field(record->host), field(record->user),
                      field(record->domain), record);
}

// The two results differ in the bit of value 2, which is set when keepalive is asked for.
int net_setoptions(int keepalive)
{
    return keepalive != 0 ? 15 : 13;
}

int getsockaddrsize_af(int family)
{
    return family == TQZ_AF_INET6 && tqz_getOSAFFamily() == TQZ_AF_INET6
               ? static_cast<int>(sizeof(sockaddr_in6))
               : static_cast<int>(sizeof(sockaddr_in));
}

int getsockaddrsize(void)
{
    return getsockaddrsize_af(tqz_getOSAFFamily());
}

// The address family follows from the size chosen, so an allocated block and its family agree. The
// block is zeroed, belongs to the caller and is released with free_sockaddr.
struct sockaddr *alloc_sockaddr_af(int family)
{
    int size = getsockaddrsize_af(family);
    auto *a = static_cast<sockaddr *>(calloc(1, static_cast<size_t>(size)));
    if (a != nullptr)
        a->sa_family = size == static_cast<int>(sizeof(sockaddr_in6)) ? AF_INET6 : AF_INET;
    return a;
}

struct sockaddr *alloc_sockaddr(void)
{
    return alloc_sockaddr_af(tqz_getOSAFFamily());
}

void free_sockaddr(struct sockaddr *address)
{
    free(address);
}

// size must cover the address form of the family, as getsockaddrsize_af reports it, because the
// port and address are written without a further check. The port has to be in network byte order
// already. Without any, the address is left as zeros.
int init_sockaddr(struct sockaddr *address, int family, int any, int port, int size)
{
    if (address == nullptr)
        return 0;
    memset(address, 0, static_cast<size_t>(size));
    address->sa_family = static_cast<sa_family_t>(tqz_af_to_os(family));
    if (osh_is6(address)) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(address);
        if (any)
            in6->sin6_addr = in6addr_any;
        in6->sin6_port = static_cast<in_port_t>(port);
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(address);
        if (any)
            in->sin_addr.s_addr = htonl(INADDR_ANY);
        in->sin_port = static_cast<in_port_t>(port);
    }
    return 0;
}

void *init_family(void *place, int family)
{
    if (place != nullptr) {
        sa_family_t f = static_cast<sa_family_t>(tqz_af_to_os(family));
        // memcpy is used because the place is an untyped pointer and need not be aligned for a
        // sa_family_t.
        memcpy(place, &f, sizeof f);
    }
    return place;
}

// The family already stored in the address selects the field, so the address must have been
// initialised before its port is set.
struct sockaddr *init_sockaddrport_af(struct sockaddr *address, int port)
{
    if (address == nullptr)
        return address;
    if (osh_is6(address))
        reinterpret_cast<sockaddr_in6 *>(address)->sin6_port = static_cast<in_port_t>(port);
    else
        reinterpret_cast<sockaddr_in *>(address)->sin_port = static_cast<in_port_t>(port);
    return address;
}

struct sockaddr *init_sockaddrport(struct sockaddr *address, int port)
{
    return init_sockaddrport_af(address, port);
}

// Returns the port as stored, in network byte order, and 0 for a null address.
int getport(const struct sockaddr *address)
{
    if (address == nullptr)
        return 0;
    if (osh_is6(address))
        return reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port;
    return reinterpret_cast<const sockaddr_in *>(address)->sin_port;
}

int32_t *init_port_af(int32_t *place, const struct sockaddr *address)
{
    if (place != nullptr && address != nullptr)
        *place = getport(address);
    return place;
}

int32_t *init_port(int32_t *place, const struct sockaddr *address)
{
    return init_port_af(place, address);
}

// The number of bytes copied is capped at what the address field holds, 16 or 4, so a larger
// length cannot run past it. The family argument selects the layout here, not the one stored in
// the address, so the two should agree.
const void *init_address_af(const void *bytes, struct sockaddr *address, int length, int family)
{
    if (bytes == nullptr || address == nullptr || length < 0)
        return bytes;
    if (family == TQZ_AF_INET6)
        memcpy(&reinterpret_cast<sockaddr_in6 *>(address)->sin6_addr, bytes,
               static_cast<size_t>(length > 16 ? 16 : length));
    else
        memcpy(&reinterpret_cast<sockaddr_in *>(address)->sin_addr, bytes,
               static_cast<size_t>(length > 4 ? 4 : length));
    return bytes;
}

const void *init_address(const void *bytes, struct sockaddr *address, int length)
{
    return init_address_af(bytes, address, length, tqz_getOSAFFamily());
}

int tqz_inet_pton(const char *text, void *address)
{
    if (text == nullptr || address == nullptr)
        return 0;
    if (tqz_getOSAFFamily() == TQZ_AF_INET6)
        return inet_pton(AF_INET6, text, address);
    return inet_pton(AF_INET, text, address);
}

// An unknown family turns into AF_UNSPEC, which inet_ntop refuses with null. Null also comes back
// when the buffer is too small for the text.
const char *tqz_inet_ntop(int family, const void *address, char *buffer, int size)
{
    if (address == nullptr || buffer == nullptr || size < 1)
        return nullptr;
    return inet_ntop(tqz_af_to_os(family), address, buffer, static_cast<socklen_t>(size));
}
}
