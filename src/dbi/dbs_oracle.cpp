// Runs an engine process's one database session against an Oracle server. Dbs_open takes the
// schema name from the oracledb file, builds the connect text, connects, makes that schema
// current, sets isolation level 1 and only then marks the session open. The record behind
// dbs_state carries the open flag, the path, the isolation level and the transaction nesting from
// one function to the next; Dbs_close consults the nesting to decide on a rollback, then resets
// it. The permanent-cache pair reads and updates a single row of the control table.
#define QVD_SRC "src/dbi/dbs_oracle"
/*
 * dbs_oracle.cpp - the session's SQL-executing functions for an Oracle server: opening
 * through the schema file oracledb with operating-system or database authentication,
 * closing with COMMIT WORK RELEASE, the isolation level, the stored permanent-cache state.
 *
 * The administrator's database password lives only in a stack buffer and the connect
 * text for the one connect call, both wiped before Dbs_open returns; it is never logged
 * or echoed.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "Crypt/crypt1.h"
#include "accio/accio.h"
#include "dbi/dbad.h"
#include "dbi/dbat.h"
#include "dbi/dbcv.h"
#include "dbi/dbs.h"
#include "dbi/dbs_oracle.h"
#include "dbi/dbs_state.h"
#include "dbi/dbt.h"
#include "dbutil/dbu.h"
#include "emi/estk.h"
#include "oraclient.h"
#include "port/env.h"
#include "prod/prod.h"
#include "prodadm/prodadm.h"
#include "util/qvd.h"

using dbs::dbs_state;

namespace {

// Appended to a database path already stripped of "/db": "/data/prj" gives
// "/data/prj/db/oracledb".
constexpr const char *DBS_ORAFILE = "/db/oracledb";
constexpr int DBS_MSG_NO_SID = 14524;
constexpr int DBS_MSG_NO_PASSWORD = 14527;
constexpr int DBS_PASSWORD_MAX = 1024;
constexpr int DBS_SCHEMA_MAX = 80;

/* One fixed statement, echoed; 1, or 0 reported under function. */
int dbs_exec(const char *function, const char *text)
{
    Dbs_echo(function, text);
    if (Ora_exec_immediate(text) != 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

/* A step after the connect failed: the connection goes too, so that a later open can
 * connect again and the server keeps no session of a database that never opened. */
int dbs_open_failed(void)
{
    // The rollback comes first because the release commits whatever is still pending. Both results
    // are ignored: the open answers 0 either way.
    Ora_rollback();
    Ora_commit_release();
    return 0;
}

void dbs_wipe(void *p, size_t n)
{
    // Through a volatile pointer the stores must happen; the compiler could otherwise drop writes
    // to memory that nobody reads again.
    volatile unsigned char *b = static_cast<volatile unsigned char *>(p);
    while (n-- > 0)
        *b++ = 0;
}

} // namespace

namespace dbsora {

// Null parts count as empty text, and user and password are ignored without database
// authentication. Remote database authentication with user "qvd_root", password "pw" and SID "PRJ"
// gives "qvd_root/pw@PRJ".
std::string connect_text(bool database_auth, bool remote, const char *user, const char *password, const char *sid)
{
    std::string text;
    if (database_auth) {
        text = user != nullptr ? user : "";
        text += '/';
        text += password != nullptr ? password : "";
    } else {
        text = "/";
    }
    if (remote) {
        text += '@';
        text += sid != nullptr ? sid : "";
    }
    return text;
}

// The comparison is exact, so "alpha" and "alpha.example" count as different hosts; an unset
// HOSTNAME means local.
bool is_remote(const char *envhost, const char *host) { return envhost != nullptr && strcmp(envhost, host) != 0; }

} // namespace dbsora

// Answers the schema name from the first line of the file, or null with a warning pushed. Trailing
// white space goes, then everything up to the last "/", then everything from the first "@":
// "//srv/proj@PRJ" gives "proj". The answer lives in a static buffer that the next successful call
// overwrites.
extern "C" const char *dbad_get_dbname(const char *dbpath)
{
    static char schema[DBS_SCHEMA_MAX];
    QVD_NIL(dbpath);
    std::string file = std::string(dbpath) + DBS_ORAFILE;
    // A path of DBS_PATHMAX characters or more is not tried and is reported like a file that
    // cannot be opened.
    FILE *f = file.size() < DBS_PATHMAX ? fopen(file.c_str(), "re") : nullptr;
    if (f == nullptr) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_OPEN_FILE, file);
        return nullptr;
    }
    char line[DBS_NAMELINE + 1];
    bool read = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!read) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_READ_FILE, file);
        return nullptr;
    }
    std::string name = line;
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
    if (name.empty()) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_NO_NAME, file);
        return nullptr;
    }
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    size_t at = name.find('@');
    if (at != std::string::npos)
        name.erase(at);
    /* The name is formatted into a statement: only an identifier is a schema name. */
    bool identifier = !name.empty() && name.size() < sizeof schema && isalpha(static_cast<unsigned char>(name[0]));
    // One character outside letters, digits, "_", "$" and "#" refuses the whole name. A name the
    // cuts left empty, as from "proj/" or "@PRJ", has already failed the test above.
    for (char c : name)
        identifier = identifier && (isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#');
    if (!identifier) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_BAD_NAME, file);
        return nullptr;
    }
    snprintf(schema, sizeof schema, "%s", name.c_str());
    return schema;
}

// Encrypts in a scratch buffer and copies to destination only on success, so a failed call leaves
// destination untouched. Size is the capacity of destination, its closing NUL included.
extern "C" int dbad_encrypt_info(char *destination, int size, const char *text)
{
    QVD_NIL(destination);
    QVD_NIL(text);
    // A size of zero or less gives no buffer and takes the same way out as a failed allocation.
    char *buffer = size > 0 ? static_cast<char *>(calloc(static_cast<size_t>(size), 1)) : nullptr;
    char line[128];
    if (buffer == nullptr) {
        snprintf(line, sizeof line, "Failed to allocate %d bytes memory.\n", size);
        Accio_log_message(ACCIO_STDOUT, line);
        return 0;
    }
    Crypt_conf_t *conf = Crypt_get_conf(CRYPT_TYPE1);
    if (conf == nullptr) {
        Accio_log_message(ACCIO_STDOUT, "Failed on crypt_get_conf()\n");
        free(buffer);
        return 0;
    }
    snprintf(buffer, static_cast<size_t>(size), "%s", text);
    // Counts the NUL: "abc" goes in as 4. After the call length is taken as the size of the
    // encrypted result.
    int length = static_cast<int>(strlen(buffer)) + 1;
    int ok = Crypt_encrypt(conf, buffer, &length, size);
    Crypt_free_conf(conf);
    if (!ok) {
        Accio_log_message(ACCIO_STDOUT, "Failed on crypt_encrypt()\n");
        free(buffer);
        return 0;
    }
    int result = 0;
    // Strictly less, because the NUL needs one more byte: a size of 16 takes at most 15 encrypted
    // bytes.
    if (length < size) {
        memcpy(destination, buffer, static_cast<size_t>(length));
        destination[length] = '\0';
        result = 1;
    } else {
        snprintf(line, sizeof line, "Encrypt: Buffer to small %d -> %d!\n", size, length);
        Accio_log_message(ACCIO_STDOUT, line);
    }
    dbs_wipe(buffer, static_cast<size_t>(size));
    free(buffer);
    return result;
}

// The open flag is set last, so a failure at any step leaves the session closed and a later open
// may try again. Failures before the connect simply return; those after it go through
// dbs_open_failed to give the connection back.
int Dbs_open(const char *dbpath)
{
    QVD_NIL(dbpath);
    auto &st = dbs_state();
    QVD_ASSERT(!st.db_is_open);
    if (!dbqp_init() || !dbdbg_init())
        return 0;
    std::string path = dbpath;
    // "/data/prj/db" becomes "/data/prj"; a path that is just "/db" stays whole.
    if (path.size() > 3 && path.compare(path.size() - 3, 3, "/db") == 0)
        path.erase(path.size() - 3);
    st.dbpath = path;
    const char *schema = dbad_get_dbname(path.c_str());
    if (schema == nullptr)
        return 0;
    // In this build the connect name is the bare schema name, without a server part.
    st.connect_name = schema;

    char host[256];
    if (gethostname(host, sizeof host) != 0)
        return 0;
    // gethostname may leave a name that it had to cut without a NUL.
    host[sizeof host - 1] = '\0';
    const char *envhost = Env_Get("HOSTNAME");
    const char *sid = Env_Get("ORACLE_SID");
    // Required for a local connection too, although only the remote connect text contains it.
    if (sid == nullptr) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_NO_SID);
        return 0;
    }
    bool database_auth = strcasecmp(prod_GetDBMSAuthent(), "database") == 0;
    bool remote = dbsora::is_remote(envhost, host);
    char password[DBS_PASSWORD_MAX] = {};
    if (database_auth && prodadm_GetUnixAdminUserInfo(password, sizeof password) != 0) {
        // Wiped on failure as well, since the call may have filled part of the buffer.
        dbs_wipe(password, sizeof password);
        ESTK_PUSH(EMI_WARNING, DBS_MSG_NO_PASSWORD);
        return 0;
    }
    const char *user = prodadm_GetAdminUser();
    std::string connect = dbsora::connect_text(database_auth, remote, user != nullptr ? user : "qvd_root", password, sid);
    dbs_wipe(password, sizeof password);
    if (!Dbcv_cache_init() || !Dbat_cache_init())
        return 0;
    Accio_log_message(ACCIO_STDOUT, remote ? (database_auth ? "Remote connection to Oracle. (database authentication)\n"
                                                            : "Remote connection to Oracle. (external OS authentication)\n")
                                           : (database_auth ? "Local connection to Oracle. (database authentication)\n"
                                                            : "Local connection to Oracle. (external OS authentication)\n"));
    int rc = Ora_connect(connect.c_str());
    // Wiped before the result is looked at, so that success and failure both clear it.
    dbs_wipe(connect.data(), connect.size());
    if (rc != 0) {
        Dbad_sqlerr("dbs_open");
        return 0;
    }
    // The login user is not the schema's owner by necessity; this makes unqualified table names
    // such as control resolve in the project's schema. The name is part of the statement text,
    // which is why dbad_get_dbname accepts identifiers only.
    std::string alter = std::string("alter session set current_schema=") + schema;
    if (!dbs_exec("dbs_open", alter.c_str()) || !Dbs_set_iso_level(1))
        return dbs_open_failed();
    const char *version = Dbu_get_dbversion();
    if (*version == '\0')
        return dbs_open_failed();
    std::string opened = std::string("Opened ") + DBS_PRODUCT + " Release " + version + " db " + path + " dbname " +
                         schema + ".\n";
    Accio_log_message(ACCIO_STDOUT, opened.c_str());
    if (Env_Get("QVD_ENG_DEBUG") != nullptr)
        qvd_debug = 1;
    st.db_is_open = 1;
    return 1;
}

int Dbs_close(void)
{
    auto &st = dbs_state();
    if (!st.db_is_open)
        return 1;
    // Unfinished work must be rolled back here, or the COMMIT WORK RELEASE below would make it
    // permanent.
    if (st.tx.committing || st.tx.level > 0) {
        ESTK_PUSH(EMI_WARNING, st.tx.committing ? DBS_MSG_CLOSE_COMMITTING : DBS_MSG_CLOSE_ACTIVE);
        if (Ora_rollback() != 0)
            Dbad_sqlerr("dbs_close");
    }
    // Reset before the release, so the session counts as closed even when the release fails, and
    // the next Dbs_open passes its assertion.
    st.tx.reset();
    st.db_is_open = 0;
    Dbs_echo("dbs_close", "commit work release");
    if (Ora_commit_release() != 0) {
        Dbad_sqlerr("dbs_close");
        return 0;
    }
    printf("Closed db %s.\n", st.dbpath.c_str());
    fflush(stdout);
    return 1;
}

int Dbs_set_iso_level(int level)
{
    // Oracle offers only read committed and serializable, so levels 0 and 2 are assertions here.
    QVD_ASSERT(level == 1 || level == 3);
    if (!dbs_exec("dbs_set_iso_level", level == 3 ? "set transaction isolation level serializable"
                                                  : "set transaction isolation level read committed"))
        return 0;
    // Recorded only after the server accepted the statement; a failure keeps the previous level.
    dbs_state().iso_level = level;
    return 1;
}

const char *Dbs_platform(void) { return "oracle"; }

int Dbs_db_perm_cache_state(void)
{
    int id = DBS_PERM_STATE_ROW;
    char info[DBU_INFO_MAX + 1] = {};
    int16_t ind = 0;
    OraVar in[] = {{ORA_INT, &id, 4, nullptr}};
    OraVar out[] = {{ORA_STRING, info, sizeof info, &ind}};
    Dbs_echo("dbs_perm_cache_state", "select info from control where id = 5");
    Ora_select("select info from control where id = :v1", 1, in, 1, out);
    // Not-found is set apart from the errors by name, so the test holds whatever sign its code
    // has. A real error also answers 2, but stores nothing.
    if (sqlca.sqlcode < 0 && sqlca.sqlcode != ORA_NOTFOUND) {
        Dbad_sqlerr("dbs_perm_cache_state");
        return 2;
    }
    if (sqlca.sqlcode == ORA_NOTFOUND || ind < 0) {
        /* A missing state reads as 2 and is stored so. */
        char two[] = "2";
        OraVar vals[] = {{ORA_INT, &id, 4, nullptr}, {ORA_STRING, two, sizeof two, nullptr}};
        Dbs_echo("dbs_perm_cache_state", "insert into control ( id , nextid , info ) values ( 5 , 0 , '2' )");
        if (Ora_write("insert into control ( id , nextid , info ) values ( :v1 , 0 , :v2 )", 2, vals) != 0)
            Dbad_sqlerr("dbs_perm_cache_state");
        return 2;
    }
    // Only the first character counts; anything but "1" or "3" reads as 2.
    return info[0] == '1' ? 1 : info[0] == '3' ? 3 : 2;
}

// Any state other than 1 or 3 is written as "2", matching how Dbs_db_perm_cache_state reads it.
// The update belongs to the caller's transaction and is kept or undone with it.
int Dbs_set_db_perm_cache_state(int state)
{
    QVD_ASSERT(Dbt_intransac());
    char value[2] = {state == 1 ? '1' : state == 3 ? '3' : '2', '\0'};
    int id = DBS_PERM_STATE_ROW;
    OraVar in[] = {{ORA_STRING, value, sizeof value, nullptr}, {ORA_INT, &id, 4, nullptr}};
    std::string echo = std::string("update control set info = '") + value + "' where id = 5";
    Dbs_echo("dbs_set_perm_cache_state", echo.c_str());
    if (Ora_write("update control set info = :v1 where id = :v2", 2, in) != 0) {
        Dbad_sqlerr("dbs_set_perm_cache_state");
        return 0;
    }
    return 1;
}
