/*
 * wire_transports.h - what the server behind the suites (wire_env.h) and its clients need
 * for each transport besides loopback TCP. wire_env::Backend starts its server through
 * start() (again through restart()) and adds client_env() to the variables of its clients; everything made here
 * lies in the server's own directory, so it goes when the server's directory does.
 *
 *   onsoctcp, ontlitcp   a port on 127.0.0.1 (nothing to do here)
 *   onipcshm, onipcstr   a service name of this process's own instead of a port; run by
 *                        root, the server makes its objects the engines' user's
 *   onsocssl             the server's keystore and stash, the client's keystore trusting
 *                        the test CA, each in the conssl.cfg of a product tree of its own
 *                        (the other files of the tree are the build's); the kit is found
 *                        through LD_LIBRARY_PATH (set by the test's registration)
 *   csm                  loopback TCP with the test module (a keyed integrity check) in
 *                        the chain of both sides: concsm.cfg and the key in the server's
 *                        directory, TESSARONCONCSMCFG for both
 *   ipcpip               no listening server: every connection starts tessaron_server
 *                        --ipcpip as the pipe transport's program, which inherits the
 *                        client's variables (those of start()'s VARS among them)
 *
 * QVD_TEST_PROTOCOL names the transport ("csm" is onsoctcp with the module). The module
 * is QVD_CSM_MAC_PATH, the test CA's files QVD_SSLCA_DIR, both compile definitions of
 * the wire build's suite programs. Header only.
 */
#ifndef QVD_TESTS_PEERS_WIRE_TRANSPORTS_H
#define QVD_TESTS_PEERS_WIRE_TRANSPORTS_H

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peers/tessaron_proc.h"

namespace wire_transports {

inline bool is_csm(const std::string &protocol) { return protocol == "csm"; }

/* The sqlhosts protocol word of a transport name. */
inline std::string nettype(const std::string &protocol)
{
    return is_csm(protocol) ? "onsoctcp" : protocol;
}

/* A product tree at DIR: the build's own files, with etc/conssl.cfg naming KEYSTORE (and
 * its stash STASH when not ""). A keystore without a stash is a client's, trust anchors
 * only: the tree gets a copy that every user may read, since the engines run as the
 * administrative user while the test itself is root. */
inline bool ssl_tree(const std::string &dir, const std::string &keystore, const std::string &stash)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir + "/etc", ec);
    if (ec)
        return false;
    for (const fs::directory_entry &e : fs::directory_iterator(QVD_TESSARON_TREE, ec)) {
        if (e.path().filename() != "etc")
            fs::create_directory_symlink(e.path(), fs::path(dir) / e.path().filename(), ec);
    }
    std::string store = std::string(QVD_SSLCA_DIR) + "/" + keystore;
    if (stash.empty()) {
        const std::string copy = dir + "/etc/" + keystore;
        fs::copy_file(store, copy, fs::copy_options::overwrite_existing, ec);
        if (ec || chmod(copy.c_str(), 0644) != 0)
            return false;
        store = copy;
    }
    std::ofstream cfg(dir + "/etc/conssl.cfg");
    cfg << "SSL_KEYSTORE_FILE " << store << "\n";
    if (!stash.empty())
        cfg << "SSL_KEYSTORE_STH " << QVD_SSLCA_DIR << "/" << stash << "\n";
    chmod(dir.c_str(), 0755);
    chmod((dir + "/etc").c_str(), 0755);
    return cfg.good();
}

/* The variables srv's server runs with for its transport, besides the caller's. */
inline std::vector<std::string> server_vars(const tessaron_proc::Server &srv, const std::string &protocol)
{
    if (protocol == "onsocssl")
        return {"TESSARONDIR=" + srv.dir + "/server_tree"};
    if (is_csm(protocol))
        return {"TESSARONCONCSMCFG=" + srv.dir + "/concsm.cfg"};
    /* An engine started by root runs as the administrative user: the segment, the
     * semaphores and the rendezvous socket are made its own (the server keeps its
     * access as their creator). */
    if ((protocol == "onipcshm" || protocol == "onipcstr") && geteuid() == 0 && getpwnam("qvd_root") != nullptr)
        return {"TESSARON_ENGINE_USER=qvd_root"};
    return {};
}

/* srv (ready for PROTOCOL's transport, stopped) started with VARS added. Over the pipe
 * transport nothing listens: the client starts the server for each connection, so the
 * sessions' variables are set in this process. */
inline bool restart(tessaron_proc::Server &srv, const std::string &protocol, const std::vector<std::string> &vars)
{
    if (protocol == "ipcpip") {
        for (const std::string &kv : vars) {
            size_t eq = kv.find('=');
            setenv(kv.substr(0, eq).c_str(), kv.c_str() + eq + 1, 1);
        }
        /* The program runs on this machine: the entry names it. */
        char host[256] = "localhost";
        gethostname(host, sizeof host - 1);
        std::ofstream(srv.sqlhosts()) << srv.name << " onipcpip " << host << " " << QVD_TESSARON_SERVER
                                      << " r=0\n";
        return true;
    }
    std::vector<std::string> env(vars);
    for (std::string &kv : server_vars(srv, protocol))
        env.push_back(kv);
    return srv.start(env);
}

/* srv (prepared, not started) made ready for PROTOCOL's transport and started with VARS
 * added; true once it serves. */
inline bool start(tessaron_proc::Server &srv, const std::string &protocol, const std::vector<std::string> &vars)
{
    srv.nettype = nettype(protocol);
    if (protocol == "onipcshm" || protocol == "onipcstr") {
        if (protocol == "onipcstr" && mkdir("/TESSARONTMP", 0755) != 0 && errno != EEXIST)
            return false;
        /* A name of this server's own: a test may start a second one beside the first. */
        static int servers = 0;
        srv.service = "qvdw" + std::to_string(getpid()) + (servers++ == 0 ? "" : "_" + std::to_string(servers));
        srv.host = "localhost";
    } else if (protocol == "onsocssl") {
        if (!ssl_tree(srv.dir + "/server_tree", "server.kdb", "server.sth") ||
            !ssl_tree(srv.dir + "/client_tree", "client.kdb", ""))
            return false;
    } else if (is_csm(protocol)) {
        /* The module reads a key of its process's own user: one copy for this process's
         * user and, run by root, one for the engines' administrative user ("%u" in the
         * path is the reader's user name). */
        struct User {
            std::string name;
            uid_t uid;
            gid_t gid;
        };
        std::vector<User> users;
        if (const passwd *me = getpwuid(geteuid()))
            users.push_back({me->pw_name, me->pw_uid, me->pw_gid});
        if (const passwd *admin = geteuid() == 0 ? getpwnam("qvd_root") : nullptr)
            users.push_back({admin->pw_name, admin->pw_uid, admin->pw_gid});
        for (const User &u : users) {
            const std::string key = srv.dir + "/csm.key." + u.name;
            std::ofstream(key) << "the suites' key of the module, 32";
            if (chmod(key.c_str(), 0600) != 0 || chown(key.c_str(), u.uid, u.gid) != 0)
                return false;
        }
        std::ofstream(srv.dir + "/concsm.cfg")
            << "MAC(\"" << QVD_CSM_MAC_PATH << "\", \"\", \"keyfile=" << srv.dir << "/csm.key.%u\")\n";
        chmod((srv.dir + "/concsm.cfg").c_str(), 0644);
        srv.options = "r=0,csm=(MAC)";
    }
    return restart(srv, protocol, vars);
}

/* An engine's database client reads its transport's files in the Tessaron tree of its
 * product home (TREE), not in the tree TESSARONDIR names: the client tree's conssl.cfg,
 * naming the keystore every user may read, goes there too. */
inline bool product_tree(const tessaron_proc::Server &srv, const std::string &protocol, const std::string &tree)
{
    if (protocol != "onsocssl" || srv.dir.empty())
        return true;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(tree + "/etc", ec);
    fs::copy_file(srv.dir + "/client_tree/etc/conssl.cfg", tree + "/etc/conssl.cfg",
                  fs::copy_options::overwrite_existing, ec);
    return !ec && chmod((tree + "/etc").c_str(), 0755) == 0 && chmod((tree + "/etc/conssl.cfg").c_str(), 0644) == 0;
}

/* The variables a client of srv needs for its transport, added to (or replacing those of)
 * E, the client's variables. */
inline void client_env(const tessaron_proc::Server &srv, const std::string &protocol, std::vector<std::string> &e)
{
    if (srv.dir.empty())
        return;
    auto set = [&e](const std::string &name, const std::string &value) {
        for (std::string &kv : e) {
            if (kv.compare(0, name.size() + 1, name + "=") == 0) {
                kv = name + "=" + value;
                return;
            }
        }
        e.push_back(name + "=" + value);
    };
    if (protocol == "onsocssl")
        set("TESSARONDIR", srv.dir + "/client_tree");
    else if (is_csm(protocol))
        set("TESSARONCONCSMCFG", srv.dir + "/concsm.cfg");
}

} // namespace wire_transports

#endif
