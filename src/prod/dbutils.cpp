// Keeps a server text for each database path as a router message, composes a default server
// address, and finds a database directory's official path in its DBINFO file. Setting, getting and
// removing a server derive the message name through one helper, so all three refuse the same
// paths. The default address joins the answer of a Java child process, the local host name and a
// port obtained by a router call. The built-in getDefaultServer runs that composition twice, first
// to measure and then to fill a heap buffer.
#define QVD_SRC "src/prod/dbutils"
#include "prod/dbutils.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Process/spawn.h"
#include "acc/rfcaddr.h"
#include "crfc/accrfc.h"
#include "crfc/crfc.h"
#include "crfc/posts.h"
#include "port/message.h"
#include "port/path.h"
#include "prod/prod.h"

namespace {

/* Process-wide state: the static result buffers and the built-in's heap buffer. */
struct dbutils_state_t {
    char server[DBUTILS_PATHLEN] = {};
    // One byte more than the path length, because the DBINFO reader accepts words of up to 1024
    // characters.
    char official[DBUTILS_PATHLEN + 1] = {};
    char protocol[DBUTILS_PROTOCOL_MAX + 1] = {};
    // Owned here; getDefaultServer frees it when a newer text takes its place.
    char *default_server = nullptr;
};
dbutils_state_t dbutils_state;

/* The posted message's name for a database path; false for a path too long. */
bool dbutils_entry(const char *dbpath, std::string &name)
{
    // The longest path accepted is 1023 characters.
    if (dbpath == nullptr || strlen(dbpath) >= DBUTILS_PATHLEN)
        return false;
    name = std::string(DBUTILS_SERVER_PREFIX) + dbpath;
    return true;
}

/* A private directory for the protocol program's output, made 0700 under the
 * temporary directory; "" when it cannot be made. */
std::string dbutils_private_dir()
{
    // mkdtemp overwrites the six X characters in place, so it needs this writable string; its
    // result points into the string and is copied before returning.
    std::string pattern = std::string(Path_GetTemp()) + "/qvd_dbutils_XXXXXX";
    char *made = mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : std::string();
}

/* Runs the server class with "getServerProtocol", its standard output into path;
 * its wait status, or -1 when it could not be started. */
int dbutils_run_protocol(int out_fd)
{
    std::string home = prod_GetHome() != nullptr ? prod_GetHome() : "";
    std::string java = home + "/jre/bin/java";
    std::string classpath = home + "/etc:" + home + "/lib/qvdjava.jar";
    // The entries point into the strings above, which stay alive until the child has been waited
    // for.
    const char *argv[] = {java.c_str(), "-classpath", classpath.c_str(), DBUTILS_SERVER_CLASS, "getServerProtocol",
                          nullptr};
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_DIRECT, java.c_str());
    req.argv = argv;
    req.fd[1] = out_fd;
    req.flags = SPAWN_OWNED;
    pid_t pid = Spawn_start(&req);
    if (pid < 0)
        return -1;
    int status = -1;
    if (!Spawn_wait(pid, &status))
        return -1;
    return status;
}

} // namespace

extern "C" {

const char *dbutils_getServerProtocol(void)
{
    // The fallback is stored first, so each early return below already carries it.
    snprintf(dbutils_state.protocol, sizeof dbutils_state.protocol, "http");
    std::string dir = dbutils_private_dir();
    if (dir.empty())
        return dbutils_state.protocol;
    std::string file = dir + "/DBXXXXXX.txt";
    // The 4 is the length of ".txt", which tells mkstemps that the X characters end just before
    // the suffix.
    int fd = mkstemps(file.data(), 4);
    if (fd < 0) {
        rmdir(dir.c_str());
        return dbutils_state.protocol;
    }
    int status = dbutils_run_protocol(fd);
    // The child wrote through this descriptor; the text is read back through a fresh open that
    // starts at the beginning of the file.
    close(fd);
    if (status == 0) {
        FILE *f = fopen(file.c_str(), "r");
        if (f == nullptr) {
            Message_out(MESSAGE_WARNING, "Cannot read the output file: %s\n", file.c_str());
        } else {
            char text[DBUTILS_PROTOCOL_MAX + 1] = {};
            size_t n = fread(text, 1, DBUTILS_PROTOCOL_MAX, f);
            fclose(f);
            text[n] = '\0';
            // Cuts at the first newline, so "https\n" becomes "https"; without a newline strcspn
            // gives the length and the text is unchanged.
            text[strcspn(text, "\n")] = '\0';
            snprintf(dbutils_state.protocol, sizeof dbutils_state.protocol, "%s", text);
        }
    }
    // The file has to go first, since rmdir removes only an empty directory.
    unlink(file.c_str());
    rmdir(dir.c_str());
    return dbutils_state.protocol;
}

int dbutils_getDefaultServerPort(void)
{
    if (!Accrfc_init(nullptr))
        return -1;
    // Remembers whether this call made the connection, so that one which was already up is left up
    // at the end.
    bool opened = false;
    if (!Accrfc_router_connected()) {
        if (!Accrfc_reconnect_to_router(nullptr))
            return -1;
        opened = true;
    }
    int port = -1;
    const char *addr = Accrfc_get_router_addr();
    char *url = nullptr;
    if (addr != nullptr && Crfc_call_by_name(addr, CRFC_T_STRING, &url, ACCRFC_MODULE, "get_help_url", CRFC_T_VOID,
                                             accrfc_timeout()) &&
        url != nullptr) {
        /* The text ends with a colon and the port: digits only, a port number. */
        const char *colon = strrchr(url, ':');
        if (colon != nullptr && colon[1] != '\0' && strspn(colon + 1, "0123456789") == strlen(colon + 1) &&
            strlen(colon + 1) <= 5) {
            long v = strtol(colon + 1, nullptr, 10);
            if (v > 0 && v <= 65535)
                port = static_cast<int>(v);
        }
    }
    if (opened)
        Accrfc_disconnect_router();
    return port;
}

const char *Dbutils_getServer(const char *dbpath)
{
    std::string name;
    if (!dbutils_entry(dbpath, name))
        return nullptr;
    int size = sizeof dbutils_state.server;
    // Cleared so that an earlier path's answer cannot be mistaken for this one's.
    dbutils_state.server[0] = '\0';
    if (!Get_message(name.c_str(), dbutils_state.server, &size, DBUTILS_MODE) || dbutils_state.server[0] == '\0')
        return nullptr;
    return dbutils_state.server;
}

int Dbutils_setServer(const char *dbpath, const char *server)
{
    std::string name;
    if (server == nullptr || !dbutils_entry(dbpath, name))
        return 0;
    return Post_message(name.c_str(), server, DBUTILS_MODE);
}

int Dbutils_removeServer(const char *dbpath)
{
    std::string name;
    if (!dbutils_entry(dbpath, name))
        return 0;
    return Del_message(name.c_str(), DBUTILS_MODE);
}

int Dbutils_getDefaultServer(char *buffer, int size)
{
    std::string protocol = dbutils_getServerProtocol();
    const char *host = Rfc_get_hostname();
    if (host == nullptr || host[0] == '\0') {
        Message_out(MESSAGE_DEBUG, "Cannot get local host name\n");
        return -1;
    }
    // Copied before the router calls below, so the result does not depend on what they do to the
    // text behind host.
    std::string hostname = host;
    int port = dbutils_getDefaultServerPort();
    if (port == -1) {
        Message_out(MESSAGE_DEBUG, "Cannot get server port number\n");
        return -1;
    }
    std::string text = protocol + "://" + hostname + ":" + std::to_string(port);
    int length = static_cast<int>(text.size());
    if (buffer == nullptr || length >= size)
        return length;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

const char *Dbutils_getOfficialDatabasePath(const char *dbdir)
{
    if (dbdir == nullptr)
        return nullptr;
    std::string path;
    struct stat st;
    // The order matters when both files exist: the one below "db" wins.
    for (const char *name : {"/db/DBINFO", "/DBINFO"}) {
        std::string p = std::string(dbdir) + name;
        if (stat(p.c_str(), &st) == 0) {
            path = p;
            break;
        }
    }
    if (path.empty())
        return nullptr;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        Message_out(MESSAGE_WARNING, "Cannot open database info file:  %s\n", path.c_str());
        return nullptr;
    }
    const char *answer = nullptr;
    char word[DBUTILS_PATHLEN + 1];
    // The width leaves room for the NUL in word. Words end at white space, and the first one
    // starting with "DBPATH=" ends the loop.
    while (answer == nullptr && fscanf(f, "%1024s", word) == 1) {
        if (strncmp(word, "DBPATH=", 7) != 0)
            continue;
        snprintf(dbutils_state.official, sizeof dbutils_state.official, "%s", word + 7);
        size_t n = strlen(dbutils_state.official);
        // Drops a final "/db": "/data/x/db" becomes "/data/x". The minimum of 4 keeps a bare "/db"
        // from turning into an empty path.
        if (n >= 4 && strcmp(dbutils_state.official + n - 3, "/db") == 0)
            dbutils_state.official[n - 3] = '\0';
        answer = dbutils_state.official;
    }
    fclose(f);
    return answer;
}

const char *getServer(const char *dbpath)
{
    const char *server = Dbutils_getServer(dbpath);
    return server != nullptr ? server : "";
}

int setServer(const char *dbpath, const char *server) { return Dbutils_setServer(dbpath, server); }

int removeServer(const char *dbpath) { return Dbutils_removeServer(dbpath); }

const char *getDefaultServer(void)
{
    // With a null buffer the answer is the length or -1; it cannot be 0, as the text contains at
    // least "://" and the port.
    int needed = Dbutils_getDefaultServer(nullptr, 0);
    if (needed <= 0)
        return "";
    char *buffer = static_cast<char *>(malloc(static_cast<size_t>(needed) + 1));
    if (buffer == nullptr)
        return "";
    // The whole address is worked out again here. If it has grown since it was measured, the
    // length comes back instead of 0 and the built-in answers an empty text.
    if (Dbutils_getDefaultServer(buffer, needed + 1) != 0) {
        free(buffer);
        return "";
    }
    // The old text is released only once the new one is complete, so a failed call leaves the
    // previously returned pointer valid.
    free(dbutils_state.default_server);
    dbutils_state.default_server = buffer;
    return buffer;
}

} // extern "C"
