#define QVD_SRC "src/dbi/dbs_tessaron"
/*
 * dbs_tessaron.cpp - the session's SQL-executing functions for the Tessaron server:
 * opening through the database-name file tessarondb, closing, the isolation level, the
 * stored permanent-cache state and the copy of fetched large objects.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "accio/accio.h"
#include "dbi/dbad.h"
#include "dbi/dbs.h"
#include "dbi/dbat.h"
#include "dbi/dbcv.h"
#include "dbi/dbreply_tessaron.h"
#include "dbi/dbs_state.h"
#include "dbi/dbt.h"
#include "dbutil/dbu.h"
#include "dbutil/esqlvar.h"
#include "emi/estk.h"
#include "port/env.h"
#include "port/message.h"
#include "util/qvd.h"

using dbs::dbs_state;

namespace {

constexpr const char *DBS_NAMEFILE = "tessarondb";

/* The connect name from the database-name file of the database path: 1, or 0 with the
 * error pushed. */
int dbs_connect_name(const std::string &dbpath, std::string *connect)
{
    std::string file = dbpath + "/db/" + DBS_NAMEFILE;
    FILE *f = file.size() < DBS_PATHMAX ? fopen(file.c_str(), "re") : nullptr;
    if (f == nullptr) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_OPEN_FILE, file);
        return 0;
    }
    char line[DBS_NAMELINE + 1];
    bool read = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!read) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_READ_FILE, file);
        return 0;
    }
    std::string name = line;
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
    if (name.empty()) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_NO_NAME, file);
        return 0;
    }
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.empty()) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_BAD_NAME, file);
        return 0;
    }
    const char *server = Env_Get("TESSARONSERVER");
    if (server == nullptr) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_NO_SERVER);
        return 0;
    }
    *connect = std::string("//") + server + "/" + name;
    return 1;
}

/* One statement without parameters, echoed; 1, or 0 reported under function. */
int dbs_exec(const char *function, const char *text)
{
    Dbs_echo(function, text);
    if (sqli_exec_immed(text) < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

/* The blob copy of both forms: the buffer is the smallest multiple of unit above
 * length + 1. */
char *dbs_copy_blob(loc_t *loc, char *previous, MTXID ctx, int unit, bool utility)
{
    QVD_NIL(loc);
    QVD_ASSERT(ctx != MTXID_BAD);
    int length = loc->loc_bufsize > 0 ? loc->loc_bufsize : 0;
    loc->loc_bufsize = -1;
    if (utility)
        loc->loc_mflags = 0;
    size_t size = (static_cast<size_t>(length) + 1) / unit * unit + unit;
    char *buffer = static_cast<char *>(previous != nullptr ? Mtx_realloc(ctx, previous, size) : Mtx_alloc(ctx, size));
    if (buffer == nullptr) {
        if (utility)
            Message_out(MESSAGE_ERROR, "Cannot allocate more memory!\n");
        return nullptr;
    }
    bool data = loc->loc_indicator >= 0 && loc->loc_buffer != nullptr && length > 0;
    if (data)
        memcpy(buffer, loc->loc_buffer, static_cast<size_t>(length));
    buffer[data ? length : 0] = '\0';
    /* The run time's buffer goes whatever it held, an empty value's included. */
    free(loc->loc_buffer);
    loc->loc_buffer = nullptr;
    return buffer;
}

} // namespace

int Dbs_open(const char *dbpath)
{
    QVD_NIL(dbpath);
    auto &st = dbs_state();
    QVD_ASSERT(!st.db_is_open);
    if (!dbqp_init() || !dbdbg_init())
        return 0;
    std::string path = dbpath;
    if (path.size() > 3 && path.compare(path.size() - 3, 3, "/db") == 0)
        path.erase(path.size() - 3);
    st.dbpath = path;
    std::string connect;
    if (!dbs_connect_name(path, &connect))
        return 0;
    st.connect_name = connect;

    char host[256];
    if (gethostname(host, sizeof host) != 0)
        return 0;
    host[sizeof host - 1] = '\0';
    const char *envhost = Env_Get("HOSTNAME");
    Accio_log_message(ACCIO_STDOUT, envhost == nullptr          ? "connection to Tessaron.\n"
                                    : strcmp(envhost, host) == 0 ? "Local connection to Tessaron.\n"
                                                                 : "Remote connection to Tessaron.\n");

    if (!Dbcv_cache_init() || !Dbat_cache_init())
        return 0;
    st.session++;
    /* The connection first, with the options that save exchanges (dbreply_tessaron.h). */
    if (dbreply::connect() < 0 || sqli_db_open(connect.c_str(), 0) < 0) {
        Dbad_sqlerr("dbs_open");
        return 0;
    }
    /* Every statement's text travels with its first OPEN or EXECUTE: a cursor or a
     * prepared statement costs the server one exchange fewer. The layer reports a
     * failed PREPARE and a failed OPEN or EXECUTE the same way, so nothing the callers
     * see changes. TQZ_DEFERRED_PREPARE in the environment is the user's choice and
     * stays. */
    if (Env_Get("TQZ_DEFERRED_PREPARE") == nullptr)
        sqli_defprep_set(1);
    /* A lock another session holds is waited for a bounded time, then refused: a
     * client's open transaction elsewhere never stalls this engine for long. */
    const std::string lock_mode = "set lock mode to wait " + std::to_string(Dbt_lock_wait());
    if (!dbs_exec("dbs_open", lock_mode.c_str()) || !Dbs_set_iso_level(1))
        return 0;
    const char *version = Dbu_get_dbversion();
    if (*version == '\0')
        return 0;
    std::string opened = std::string("Opened ") + DBS_PRODUCT + " Release " + version + " db " + path +
                         " dbname " + connect + ".\n";
    Accio_log_message(ACCIO_STDOUT, opened.c_str());
    if (Env_Get("QVDDB_EXPLAIN") != nullptr) {
        fputs("SET EXPLAIN ON\n", stdout);
        fflush(stdout);
        if (!dbs_exec("dbs_open", "set explain on"))
            return 0;
    }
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
    if (st.tx.committing) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_CLOSE_COMMITTING);
        if (sqli_trans_rollback() < 0)
            Dbad_sqlerr("dbs_close");
    } else if (st.tx.level > 0) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_CLOSE_ACTIVE);
        if (sqli_trans_rollback() < 0)
            Dbad_sqlerr("dbs_close");
    }
    if (st.tx.level > 0 || st.tx.committing) {
        Dbcv_tx_end(0);
        Dbat_tx_end(0);
    }
    st.tx.reset();
    st.db_is_open = 0;
    st.session++;
    if (sqli_db_close() < 0) {
        Dbad_sqlerr("dbs_close");
        return 0;
    }
    printf("Closed db %s.\n", st.dbpath.c_str());
    fflush(stdout);
    return 1;
}

int Dbs_set_iso_level(int level)
{
    const char *text = Dbu_iso_statement(level);
    QVD_ASSERT(text != nullptr);
    if (!dbs_exec("dbs_set_iso_level", text))
        return 0;
    dbs_state().iso_level = level;
    return 1;
}

const char *Dbs_platform(void) { return "tessaron"; }

int Dbs_db_perm_cache_state(void)
{
    static sqli_curs_rec rec;
    static constexpr const char *text = "select info from control where id = ?";
    int id = DBS_PERM_STATE_ROW;
    char info[DBU_INFO_MAX + 1] = {};
    int16_t ind = 0;
    sqlvar in[] = {esqlv::int_var(&id)};
    sqlvar out[] = {esqlv::text_out(info, sizeof info, &ind)};
    Dbs_echo("dbs_perm_cache_state", "select info from control where id = 5");
    sqli_slct(1, &rec, text, 1, in, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("dbs_perm_cache_state");
        return 2;
    }
    if (sqlca.sqlcode == SQLNOTFOUND || ind < 0) {
        /* A missing state reads as 2 and is stored so, outside any transaction of the
         * engine's own. */
        static sqli_stmt_rec ins;
        static constexpr const char *instext = "insert into control ( id , info ) values ( ? , ? )";
        char two[] = "2";
        sqlvar vals[] = {esqlv::int_var(&id), esqlv::text_in(two)};
        Dbs_echo("dbs_perm_cache_state", "insert into control ( id , info ) values ( 5 , '2' )");
        if (sqli_stmt(1, &ins, instext, 2, vals, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0)
            Dbad_sqlerr("dbs_perm_cache_state");
        return 2;
    }
    return info[0] == '1' ? 1 : info[0] == '3' ? 3 : 2;
}

int Dbs_set_db_perm_cache_state(int state)
{
    QVD_ASSERT(Dbt_intransac());
    static sqli_stmt_rec rec;
    static constexpr const char *text = "update control set info = ? where id = ?";
    char value[2] = {state == 1 ? '1' : state == 3 ? '3' : '2', '\0'};
    int id = DBS_PERM_STATE_ROW;
    sqlvar in[] = {esqlv::text_in(value), esqlv::int_var(&id)};
    std::string echo = std::string("update control set info = '") + value + "' where id = 5";
    Dbs_echo("dbs_set_perm_cache_state", echo.c_str());
    if (sqli_stmt(1, &rec, text, 2, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0) {
        Dbad_sqlerr("dbs_set_perm_cache_state");
        return 0;
    }
    return 1;
}

char *Dbs_handle_blob(struct tag_loc_t *loc, char *previous, MTXID ctx)
{
    return dbs_copy_blob(loc, previous, ctx, 128, false);
}

char *Dbi_handle_blob(struct tag_loc_t *loc, char *previous, MTXID ctx)
{
    return dbs_copy_blob(loc, previous, ctx, 1024, true);
}
