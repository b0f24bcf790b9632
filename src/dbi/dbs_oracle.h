/*
 * dbs_oracle.h - the Oracle session's connect text and schema name, private to src/dbi
 * (the session unit of engine_ora and its tests).
 */
#ifndef QVD_DBI_DBS_ORACLE_H
#define QVD_DBI_DBS_ORACLE_H

#include <string>

namespace dbsora {

/* The connect text: "/" or "/@SID" for operating-system authentication, "user/password"
 * or "user/password@SID" for database authentication; remote adds the SID. */
std::string connect_text(bool database_auth, bool remote, const char *user, const char *password, const char *sid);

/* The connection is remote when HOSTNAME is set and names another host. */
bool is_remote(const char *envhost, const char *host);

} // namespace dbsora

extern "C" const char *dbad_get_dbname(const char *dbpath);
extern "C" int dbad_encrypt_info(char *destination, int size, const char *text);

#endif
