/*
 * oshost.h - host, service and netgroup lookups and the socket-address helpers of the
 * internet transports.
 *
 * Address families: the layers carry the internal codes 2 (IPv4) and 26 (IPv6) in their
 * records (host records, transport addresses); socket addresses hold the system's
 * values (AF_INET, AF_INET6), mapped at the one place a socket address is built or read
 * (tqz_af_to_os, tqz_af_from_os). The system family (tqz_getOSAFFamily) is IPv6 from the
 * first call on, so IPv4 peers travel as IPv4-mapped IPv6 addresses (::ffff:a.b.c.d)
 * unless a lookup asks for IPv4 explicitly.
 *
 * Lookups retry: host lookups while the resolver says "try again", service lookups while
 * the failure leaves errno at 0; at most 31 attempts, the last 14 each after a pause of
 * one second (tqz_set_lookup_pause changes it; tests use 0). The wrappers report through
 * their result and an error place; they never touch an ASF_Ctl.
 *
 * Host records from tqz_getipnodebyname / tqz_getipnodebyaddr are malloc'd; the caller
 * frees them. Single-threaded.
 */
#ifndef QVD_DBCLIENT_NET_OSHOST_H
#define QVD_DBCLIENT_NET_OSHOST_H

#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TQZ_AF_INET 2
#define TQZ_AF_INET6 26

/* A host: name (at most 255 characters), internal family, address length (4 or 16),
 * address bytes, IPv6 scope. */
typedef struct oshost_t {
    char name[256];
    int32_t family;
    int32_t length;
    unsigned char addr[16];
    uint32_t scope;
} oshost_t;

/* A service: name, port (network order), protocol name. */
typedef struct osserv_t {
    char name[128];
    int32_t port;
    char proto[8];
} osserv_t;

/* A netgroup question (empty fields mean any) and its answer (1 member, 0 not). */
typedef struct osnetgr_t {
    char netgroup[32];
    char host[32];
    char user[32];
    char domain[32];
    int32_t answer;
} osnetgr_t;

/* The IPv6 loopback and any addresses (set_tqz_ipv6_func). */
typedef struct tqz_ipv6_func_t {
    const unsigned char *loopback;
    const unsigned char *any;
} tqz_ipv6_func_t;
extern tqz_ipv6_func_t tqz_ipv6_func;

int tqz_af_to_os(int family);
int tqz_af_from_os(int os_family);
int tqz_getOSAFFamily(void);
void set_tqz_ipv6_func(void);
void tqz_set_lookup_pause(unsigned seconds);

/* Host lookups. */
oshost_t *tqz_getipnodebyname(const char *host, int family, int mapped, int *error);
oshost_t *tqz_gethostbyname(const char *name, oshost_t *record, int *error, int family,
                            int mapped);
oshost_t *tqz_getipnodebyaddr(const void *addr, int length, int family, uint32_t scope,
                              int *error);
oshost_t *tqz_gethostbyaddr(const void *addr, int length, int family, uint32_t scope,
                            oshost_t *record, void *work);
int _osgethostbyname(const char *name, oshost_t *record, void *work, int family, int mapped);
int __osgethostbyname(oshost_t *record);
int _osgethostbyaddr(const void *addr, int length, int family, uint32_t scope,
                     oshost_t *record);
int __osgethostbyaddr(oshost_t *record);

/* Services and netgroups. */
struct servent *tqz_getservbyname(const char *name, const char *proto);
struct servent *tqz_getservbyport(int port, const char *proto);
int _osgetservbyname(const char *name, const char *proto, osserv_t *record);
int __osgetservbyname(osserv_t *record);
int _osinnetgr(const char *netgroup, const char *host, const char *user, const char *domain,
               osnetgr_t *record);
int __osinnetgr(osnetgr_t *record);

/* The transports' option word: 15 with keep-alive (0x2), else 13. */
int net_setoptions(int keepalive);

/* Socket addresses (system records, ports in network order). The families passed are
 * the internal codes. */
struct sockaddr *alloc_sockaddr(void);
struct sockaddr *alloc_sockaddr_af(int family);
void free_sockaddr(struct sockaddr *address);
int getsockaddrsize(void);
int getsockaddrsize_af(int family);
int init_sockaddr(struct sockaddr *address, int family, int any, int port, int size);
void *init_family(void *place, int family);
struct sockaddr *init_sockaddrport(struct sockaddr *address, int port);
struct sockaddr *init_sockaddrport_af(struct sockaddr *address, int port);
int32_t *init_port(int32_t *place, const struct sockaddr *address);
int32_t *init_port_af(int32_t *place, const struct sockaddr *address);
int getport(const struct sockaddr *address);
const void *init_address(const void *bytes, struct sockaddr *address, int length);
const void *init_address_af(const void *bytes, struct sockaddr *address, int length,
                            int family);
int tqz_inet_pton(const char *text, void *address);
const char *tqz_inet_ntop(int family, const void *address, char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
