/*
 * dbat_state.h - the process-wide state of the attribute module, private to src/dbi: one
 * record, defined in dbat_cache.cpp, used by the shared units and by the SQL-executing
 * unit of each build.
 */
#ifndef QVD_DBI_DBAT_STATE_H
#define QVD_DBI_DBAT_STATE_H

#include <set>
#include <utility>

#include "dbi/dbat.h"

namespace dbat {

/* The read buffers, one per reading operation, in the module's context; each read
 * reuses (and may move) its own. */
enum class Buf { FETCH, FETCH2, LIST, ATTRVALS, TEXTVAL, BINVAL, COUNT };

struct DbatState {
    MTXID mtx = MTXID_BAD;     /* the module's memory context, opened on first use */
    Atinfo *atinfos = nullptr; /* atinfo_size + 1 slots; the last is never used */
    int atinfo_size = DBAT_CACHE_START;
    int atinfo_perm_end = 0; /* first slot after the permanent part */
    int atinfo_next = 0;     /* where the next record goes */
    char atinfo_longval[DBAT_LONG_TEXT + 1] = {};
    ATID atinfo_longval_atid = {0, 0}; /* {0, 0}: the side buffer is empty */
    char *buffers[static_cast<int>(Buf::COUNT)] = {};
    /* Records the open transaction fetched, added or changed, by row id and table code. */
    std::set<std::pair<int, int>> touched;
    /* Owners whose permanent record a delete in the open transaction dropped. */
    std::set<CVID> deleted_perm;
    /* Owners the permanent part no longer answers for alone: one of their permanent
     * records was dropped while the database may still hold the row. */
    std::set<CVID> perm_gaps;
};

DbatState &dbat_state();

/* Notes that the open transaction fetched, added or changed the record of atid. */
void note_touched(ATID atid);
/* The read buffer of an operation. */
char *&buffer(Buf which);

} // namespace dbat

#endif
