/*
 * sapagent.h - the SAP agent of the loopback IPX network (README.md): what a real
 * network's routers do with datagrams to socket 0x0452. Advertisements (operation 2,
 * 64-byte entries) are kept in the agent's directory, one file per service type and
 * name; hop count 16 removes the entry. A general service query (operation 1) is
 * answered to the asking endpoint with responses of up to seven entries of the type.
 * Entries not advertised again within 180 seconds have expired.
 */
#ifndef QVD_PLATFORM_TLI_SAPAGENT_H
#define QVD_PLATFORM_TLI_SAPAGENT_H

#include <netinet/in.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Takes one datagram the endpoint `fd` (bound at `self`) sent to the SAP socket;
 * answers a query by sending to `self`. Malformed datagrams are dropped (0); -1 with
 * errno when the directory cannot be used. */
int sap_agent_take(int fd, const unsigned char *data, size_t len, const struct sockaddr_in *self);

/* The agent's directory: $QVD_IPX_SAPDIR, else /tmp/qvd_ipx_sap.<uid>. */
const char *sap_agent_dir(void);

#ifdef __cplusplus
}
#endif

#endif
