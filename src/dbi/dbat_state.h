/*
 * dbat_state.h - the process-wide state of the attribute module, private to src/dbi: one
 * record, defined in dbat_cache.cpp, used by the shared units and by the SQL-executing
 * unit of each build.
 */
#ifndef QVD_DBI_DBAT_STATE_H
#define QVD_DBI_DBAT_STATE_H

#include <stdint.h>

#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
    /* Owners the permanent part answers for alone: all their attributes were listed
     * into it (or reloaded), and none of their permanent records was dropped since while
     * the database may still hold the row. */
    std::set<CVID> perm_complete;
    /* The in-use slots by ATID and by owner and name, so that a lookup costs no scan;
     * a lookup answers the lowest slot, as a scan in slot order would. Invariant: the
     * two maps hold exactly the in-use slots. */
    std::unordered_map<uint64_t, std::vector<int>> by_atid;
    std::unordered_map<std::string, std::vector<int>> by_name;
};

DbatState &dbat_state();

/* Notes that the open transaction fetched, added or changed the record of atid. */
void note_touched(ATID atid);
/* The read buffer of an operation. */
char *&buffer(Buf which);

} // namespace dbat

#endif
