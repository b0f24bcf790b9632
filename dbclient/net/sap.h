/*
 * sap.h - IPX/SPX service advertising: the Service Advertising Protocol over IPX
 * datagrams on "/dev/mipx".
 *
 * Wire forms (all numbers big-endian): a general service query is int16 1 and int16
 * service type (4 bytes); a response is int16 2 and up to seven 64-byte entries (int16
 * type, 48-byte name, 12-byte IPX address, int16 hops); an advertisement is one such
 * response entry (66 bytes), hops 0 to advertise and 16 to withdraw. Requests go to
 * network 0, node ff ff ff ff ff ff, socket 0x0452, with the one-byte packet-type
 * option 0.
 *
 * Process-wide state: the one advertising record (sap.cpp) and its re-advertising
 * thread.
 */
#ifndef QVD_DBCLIENT_NET_SAP_H
#define QVD_DBCLIENT_NET_SAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SAP_QUERY_LEN 4
#define SAP_ENTRY_LEN 64
#define SAP_ADVERT_LEN 66
#define SAP_MAX_ENTRIES 7
#define SAP_NAME_LEN 48
#define SAP_HOPS_WITHDRAW 16
#define SAP_TYPE_FILESERVER 0x0004
#define SAP_TYPE_DBSERVER 0x8437
#define SAP_READVERTISE_SECONDS 59

/* One entry of a response, decoded; `name` holds the 48 bytes and a NUL. */
typedef struct SapEntry {
    uint16_t type;
    char name[SAP_NAME_LEN + 1];
    unsigned char addr[12];
    uint16_t hops;
} SapEntry;

/* The wire forms. sap_put_query writes 4 bytes, sap_put_advert 66 (the name upper-cased
 * and cut at 48 characters, unpadded bytes zero). */
void sap_put_query(uint16_t type, unsigned char out[SAP_QUERY_LEN]);
void sap_put_advert(const char *name, uint16_t type, const unsigned char addr[12], uint16_t hops,
                    unsigned char out[SAP_ADVERT_LEN]);
/* The entries of a response datagram: their count (at most `max` stored), or -1 when
 * the datagram is no response (operation not 2, or shorter than 66 bytes). */
int sap_read_response(const unsigned char *data, int len, SapEntry *out, int max);
/* Whether an entry answers a search for `name` (upper case) of `type`: names compare
 * over 48 characters; for the database server type only the entry name's part before
 * its first "." counts. */
int sap_entry_matches(const SapEntry *e, const char *name, uint16_t type);

int sap_getaddress(char *name, int type, int limit_ms, unsigned char *addr);
int sap_fsname(const unsigned char network[4], int limit_ms, char *name);
int sap_advertise(const char *name, int type, const unsigned char addr[12]);
int sap_readvertise(void);
int sap_deadvertise(void);
void deadver_sighand(int sig);
int sap_broadcast(const char *name, int type, const unsigned char *addr, int hops, int open);
/* The time limit of the searches that advertising and the SPX transport make on their
 * own (10000 ms unless set): how long a name nobody answers for is waited on. */
void sap_set_probe_limit(int ms);
int sap_probe_limit(void);
/* Failed advertisement sends in a row (0 after a success). */
int sap_failures(void);

#ifdef __cplusplus
}
#endif

#endif
