/*
 * rfcsocks.h - opening outgoing TCP connections to peers, directly or through the SOCKS 4
 * or SOCKS 5 proxy named in the proxy settings.
 *
 * Settings: the first line of "fw.cfg" in the "etc" directory under the product home:
 * anything, then "SOCKS5:", "SOCKS4:" or "SOCKS:" (either case), then host:port and
 * optionally :user:password. "SOCKS:" tries SOCKS 4 first and SOCKS 5 on the same
 * connection after. Peers on this host's own addresses are always reached directly.
 *
 * The proxy record is process-wide, filled once by rfc_init_firewall; its password is
 * never printed. Main thread only.
 */
#ifndef QVD_ACC_RFCSOCKS_H
#define QVD_ACC_RFCSOCKS_H

#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RFC_FW_FILE "fw.cfg"
#define RFC_PROXY_NONE 0
#define RFC_PROXY_SOCKS 1  /* unspecified: SOCKS 4, then SOCKS 5 */
#define RFC_PROXY_SOCKS4 2
#define RFC_PROXY_SOCKS5 3
#define RFC_SOCKS_REPLY_MAX 101   /* bytes taken of one proxy reply */
#define RFC_SOCKS_WAIT_MS 30000   /* a proxy answers within this */

typedef struct RFC_PROXY {
    int32_t type;       /* RFC_PROXY_* */
    char host[513];     /* dotted IPv4 text or host name */
    int32_t port;
    char user[1025];
    char password[1025];
} RFC_PROXY;

int rfc_init_firewall(void);            /* 1 */
const RFC_PROXY *rfc_get_proxy(void);
int rfc_create_connection(const char *address); /* connected socket or -1 */
int do_connect(struct sockaddr_in *holder, int *socket, const char *ip_text, int port,
               const RFC_PROXY *proxy);
in_addr_t get_proxy_addr(const RFC_PROXY *proxy); /* network order; (in_addr_t)-1 */

#ifdef __cplusplus
}
#endif

#endif
