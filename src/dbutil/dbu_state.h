/*
 * dbu_state.h - the utility layer's process-wide state, private to src/dbutil: one
 * record, defined in dbu.cpp and used by the SQL-executing unit of each build.
 */
#ifndef QVD_DBUTIL_DBU_STATE_H
#define QVD_DBUTIL_DBU_STATE_H

#include <string>

#include "dbutil/dbu.h"
#include "dbutil/txnest.h"

namespace dbu {

struct DbuState {
    int is_open = 0;
    std::string dbname;  /* the name of the last successful open, for messages */
    dbtx::TxNest tx;     /* the utility layer's own nesting */
    int lock_mode = 0;
    int iso_level = 1;
    int verbosity = 0;
    std::string dbversion;  /* control row 1, kept once read non-empty */
    char getter[3][DBU_INFO_MAX + 1] = {}; /* answers of the three control-row getters */
};

DbuState &dbu_state();

} // namespace dbu

#endif
