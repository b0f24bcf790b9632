/*
 * dbs_state.h - the process-wide state of the session and its transactions, private to
 * src/dbi: one record, defined in dbs.cpp, used by the shared units and by the
 * SQL-executing unit of each build.
 */
#ifndef QVD_DBI_DBS_STATE_H
#define QVD_DBI_DBS_STATE_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "dbi/dbs.h"
#include "dbutil/txnest.h"

namespace dbs {

struct DbsState {
    /* session */
    int db_is_open = 0;
    int verbose = 0;
    int iso_level = 1;
    std::string dbpath;       /* as opened, without a trailing "/db" */
    std::string connect_name; /* "//" server "/" database */
    char value[DBS_MODELINE + 1] = {}; /* the answer of Dbs_ReadModeFromFile */
    int perm_cache = 0;       /* permanent-cache mode */
    /* Counts the database's opens and closes: the statements kept prepared belong to
     * one of them (dbkept_tessaron.h). */
    unsigned session = 0;
    /* transactions */
    dbtx::TxNest tx;
    int long_tx_threshold = -1; /* -1 not read yet, 0 off, > 0 seconds */
    time_t tx_start = 0;
    time_t (*clock)(time_t *) = time;
    /* The client whose outermost level is open (dbt.h): its address ("" the engine's own
     * code) and connection number (0 none), when it began and when it last started,
     * committed or cancelled a level. Meaningful while tx.level > 0. */
    std::string tx_client;
    uint32_t tx_client_conn = 0;
    time_t tx_begun = 0;
    time_t tx_used = 0;
    /* Clients whose transaction the engine ended after its idle limit, until they
     * end it themselves (oldest first, at most DBT_ENDED_MAX). */
    std::vector<std::pair<std::string, uint32_t>> tx_ended;
    /* Set while the engine itself cancels a client's transaction. */
    bool tx_ending = false;
    /* The client and live hooks of dbt.h; null: the remote-call layer's. */
    const char *(*client_func)(uint32_t *conn) = nullptr;
    int (*live_func)(const char *address, uint32_t conn) = nullptr;
    /* The lock-wait hooks of dbt.h; null: the remote-call layer's. */
    int (*serving_func)(void) = nullptr;
    int (*wait_func)(int ms) = nullptr;
    /* Outermost starts waiting for another session's writer lock while they serve
     * others, nested in one another. */
    int lock_waits = 0;
};

DbsState &dbs_state();

} // namespace dbs

#endif
