/*
 * net_int.h - private to the network module (net.cpp, net_wire.cpp): its one
 * process-wide state record and the two exchanges.
 */
#ifndef QVD_PORT_NET_INT_H
#define QVD_PORT_NET_INT_H

#include "port/net.h"

#include <string>
#include <vector>

/* The network module's process-wide state, in one place. */
struct net_state_t {
    int wait_ms = NET_WAIT_MS;
    Net_PortFunc port_lookup = nullptr;  /* null: the services database */
    Net_CodeFunc encode = nullptr;       /* both set: the caller's pair */
    Net_CodeFunc decode = nullptr;
    /* The shell of each host met, newest last; a full cache replaces its last entry. */
    std::vector<std::pair<std::string, std::string>> shells;
    /* Stored passwords as "<host>:<encoded>", in the order added. */
    std::vector<std::string> passwords;
    std::string netrc_dir; /* empty: the real user's home */
};
net_state_t &net_state();

extern "C" {
/* The connection with command running (its output follows), or -1 with errno. */
int net_Rexec(const char *host, int port, const char *user, const char *password, const char *command);
int net_Rcmd(const char *host, int port, const char *local_user, const char *remote_user, const char *command);
}

#endif
