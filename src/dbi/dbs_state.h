/*
 * dbs_state.h - the process-wide state of the session and its transactions, private to
 * src/dbi: one record, defined in dbs.cpp, used by the shared units and by the
 * SQL-executing unit of each build.
 */
#ifndef QVD_DBI_DBS_STATE_H
#define QVD_DBI_DBS_STATE_H

#include <time.h>

#include <string>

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
    /* transactions */
    dbtx::TxNest tx;
    int long_tx_threshold = -1; /* -1 not read yet, 0 off, > 0 seconds */
    time_t tx_start = 0;
    time_t (*clock)(time_t *) = time;
};

DbsState &dbs_state();

} // namespace dbs

#endif
