/*
 * rfcaddr.h - address texts of remote-call peers, their resolution, and the local host.
 *
 * An address text is colon-separated, at most 511 characters:
 *   form A  ip:port[:ip...]      the first part is a dotted IPv4 text
 *   form B  host:port[:ip...]    anything else first; the IP parts may be missing
 * The engine's own full address is form B: host name, port, every local IP address.
 * At most RFC_MAX_IPS IP parts are read from one text; further parts are not read.
 * "master", "caller" and "self" name special peers (rfcid.h keeps what they stand for).
 *
 * Two addresses are equal (Rfc_addrs_equal) when both are null; when neither has a port
 * and the texts are identical; or when both have the same port and either the same host
 * name (case-sensitive) or one IP text in common.
 *
 * Functions answering const char * use a static buffer of their own, overwritten by the
 * next call of the same function. Main thread only.
 */
#ifndef QVD_ACC_RFCADDR_H
#define QVD_ACC_RFCADDR_H

#include <netinet/in.h>
#include <stdint.h>

#include "util/htbl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RFC_ADDR_SIZE 512   /* room for an address text with its terminator */
#define RFC_MAX_IPS 40      /* IP parts read from one address; the local list's limit */
#define RFC_LOCAL_IP_AREA 512 /* bytes shared by the texts of the local IP list */

/* Addresses resolved for UDP sending: address text -> struct sockaddr_in *, the records
 * being blocks of the RFC context. Own context; filled on first use, never emptied.
 * HTBLID_BAD until the tables are made (rfcconn.h, rfc_init_tables). */
extern HTBL *Rfc_addrtbl;

/* 1 when text is a dotted IPv4 text: digit groups separated by exactly three dots, no
 * empty group before a dot, the scan reaching the end (a text ending in the third dot
 * passes). */
int is_ip_addr(const char *text);

/* Splits a writable address text in place. ips needs RFC_MAX_IPS + 1 slots and ends
 * with a null pointer. Empty text or no ":": 6502, 0. Form A: *host null, ips[0] the
 * first part. Form B: *host the first part, then the IP parts (possibly none). 1. */
int parse_rfc_address(char *text, char **ips, int *port, char **host);
/* host:port:ip... or ip:port:ip... from the process heap (caller frees); null without
 * memory or when ips[0] is null and host is null. */
char *create_rfc_address(char **ips, int port, const char *host);
int Rfc_get_addr_port(const char *address);        /* -1 without ":" */
int rfc_copy_addr_port(const char *address, char *buffer, int size); /* 0: null or no ":" */
int Rfc_addrs_equal(const char *a, const char *b);
const char *Rfc_hostaddr_from_addr(const char *address); /* the first part */
const char *Rfc_get_addr_host(const char *address);      /* first part if a host name */
const char *Rfc_normalize_addr(const char *address);     /* form A; "" after 6502/6517 */
const char *Rfc_display_addr(const char *address);
const char *Rfc_hostname_from_addr(const char *address);

/* Name resolution. */
const char *Rfc_hostaddr_from_name(const char *name);       /* "" after 6517 */
const char *Rfc_hostaddr_from_name_quiet(const char *name); /* "" when unknown */
const char *Rfc_unalias(const char *name);                  /* null after 6517 */
in_addr_t rfc_addr2ip_addr(const char *address);            /* network order; 0: none */
struct hostent *rfc_addr2hostent(const char *address);
/* The socket address for UDP sending to an address, from Rfc_addrtbl or made and filed
 * there; 0 after 6502 (no way to it), 6529 or 6520. */
int rfc_cvt2netaddr(const char *address, struct sockaddr_in **result);

/* The local host. rfc_init_hostinfo fills the record once (the first call marks it filled
 * before it starts, so a failed attempt is not repeated); later calls answer 1. */
int rfc_init_hostinfo(void);
const char *Rfc_get_hostname(void); /* "" when filling failed */
const char *Rfc_get_hostaddr(void); /* first local IP, "" when filling failed or none */
int add_local_ip(const char *ip);   /* 1, also when present; 0 after 6523 (list full) */
/* The local IP list, null-terminated (the record's own array; do not change it). */
const char *const *rfc_get_local_ips(void);
int rfc_is_local_ip_address(const char *ip);       /* reports 6521, 6548, 6522 */
int rfc_is_local_ip_address_quiet(const char *ip);
char **rfc_get_ignored_ip_list(void);              /* null-terminated, built once */
int rfc_is_ignored_ip(const char *ip);

#ifdef __cplusplus
}
#endif

#endif
