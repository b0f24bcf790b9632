/*
 * tcpaddr.h - the connection text ("host|service|protocol") and the transport address
 * (tladdr) of the internet and stream-pipe transports, and tladdr to socket address and
 * back.
 *
 * Internet texts: a numeric port needs no service lookup (a digits-only service above
 * 65535 is refused as an unknown service); a dotted IPv4 host becomes the IPv4-mapped
 * IPv6 address; a host holding ':' and only hex digits, ':' and '.' is an IPv6 address;
 * a host holding '%' (a scoped address) or anything else goes to the resolver. A leading
 * '*' (the listening side's wildcard marker) is skipped; '*' alone leaves the address
 * the any address. A numeric host that does not convert is reported as not found.
 *
 * Stream-pipe texts: the service names the rendezvous /TESSARONTMP/<service>.str; a
 * service holding '/' is refused, so that the text cannot name a path elsewhere.
 *
 * The tladdr's family field holds the internal codes 2 and 26 (oshost.h); socket
 * addresses get the system's values.
 */
#ifndef QVD_DBCLIENT_NET_TCPADDR_H
#define QVD_DBCLIENT_NET_TCPADDR_H

#include "net/tl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TCPA_TEXTSIZE 400       /* connection texts made by the tladdr2cons functions */
#define TCPA_KIND_NAME 8        /* descriptor kind: the text names a host */
#define TCPA_KIND_NUMERIC 2     /* descriptor kind: a numeric address */
#define TCPA_NOSERVICE (-931)
#define TCPA_NOHOST (-930)

int tcpcons2tladdr(const char *text, tladdr *out, ASF_Ctl *ctl, tlnetcb *nb, int ipv4);
/* *place null: a descriptor is allocated; its text (TCPA_TEXTSIZE bytes) always is.
 * The caller frees desc->text and the descriptor it asked for. */
int tcptladdr2cons(const tladdr *addr, tlAddrDesc **place, tlnetcb *nb, ASF_Ctl *ctl);
/* text: TCPA_TEXTSIZE bytes. */
int tcptladdr2netf(const tladdr *addr, char *text, tlnetcb *nb);
int unixcons2tladdr(const char *text, tladdr *out, ASF_Ctl *ctl);
int unixtladdr2cons(const tladdr *addr, tlAddrDesc **place, tlnetcb *nb, ASF_Ctl *ctl);
/* sockaddr: room for a socket address of the tladdr's family (alloc_sockaddr_af). */
int tladdr2sockaddr(const tladdr *addr, void *sockaddr);
int sockaddr2tladdr(const void *sockaddr, tladdr *out, int family);

#ifdef __cplusplus
}
#endif

#endif
