/*
 * dbutils.h - the servers of databases by path, the default server, and the official
 * path of a database directory; with the built-ins of module "dbutils".
 *
 * The server of a database path is the router's posted message "Tarquen Server for "
 * followed by the path, posted, read and deleted with mode 3. Paths of 1024 characters
 * or more are refused (null, 0). The default server is "protocol://host:port": the
 * protocol printed by the product's server class (run as "jre/bin/java" below the
 * product home, without a shell, its output in a private temporary file; "http" when it
 * fails), this host's name and the port at the end of the router's help URL.
 *
 * Texts are handed back in static buffers (the getters) or a heap buffer of the module
 * (getDefaultServer), each overwritten by the next call. Messages go through
 * Message_out. Main thread only.
 */
#ifndef QVD_PROD_DBUTILS_H
#define QVD_PROD_DBUTILS_H

#ifdef __cplusplus
extern "C" {
#endif

#define DBUTILS_PATHLEN 1024
#define DBUTILS_SERVER_PREFIX "Tarquen Server for "
#define DBUTILS_MODE 3
#define DBUTILS_SERVER_CLASS "com.brevandor.cm.server.QvdServer"
#define DBUTILS_PROTOCOL_MAX 29 /* bytes of the protocol program's output read */

const char *Dbutils_getServer(const char *dbpath); /* null when none or empty */
int Dbutils_setServer(const char *dbpath, const char *server);
int Dbutils_removeServer(const char *dbpath);
/* 0 with the text in buffer; the length needed (buffer untouched) when it does not
 * fit; -1 on failure. */
int Dbutils_getDefaultServer(char *buffer, int size);
const char *Dbutils_getOfficialDatabasePath(const char *dbdir); /* null when none */

/* The router's port from its help URL; -1 on failure. */
int dbutils_getDefaultServerPort(void);
/* The protocol the server class names ("http" when it cannot), in a static buffer. */
const char *dbutils_getServerProtocol(void);

/* The built-ins. */
const char *getServer(const char *dbpath);
int setServer(const char *dbpath, const char *server);
int removeServer(const char *dbpath);
const char *getDefaultServer(void);

#ifdef __cplusplus
}
#endif

#endif
