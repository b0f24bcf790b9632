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
#include <unordered_set>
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
    /* Owner and name pairs the database was seen to lack (keys as by_name), answered
     * only inside the transaction that saw them: it holds the database's writer lock,
     * so no other engine adds or renames a row until it ends, and this engine's own
     * additions and renames drop the pairs they touch. */
    std::unordered_set<std::string> absent;
    /* Owners that have no attribute at all: component versions this engine made in a
     * confirmed transaction, until an attribute is added to them. They are kept past
     * the transaction: only a row added to them can end that, and ids are never
     * reused, so any row another engine added since shows in the table's largest id.
     * absent_newest is that id when they were last confirmed, -1 when there is nothing
     * to confirm them by; absent_checked says whether the open transaction confirmed
     * them: its first lookup compares the table's largest id with absent_newest and
     * drops them all when it moved. That holds where the server lets one writer in at
     * a time (dbat::absent_scope); where writers run at once a row may come below the
     * largest id, and nothing is kept past the transaction. */
    std::unordered_set<CVID> bare;
    /* Where the pairs are kept for one transaction only (AbsentScope::TRANSACTION): the
     * owners whose attribute names the open transaction read at once, with those names
     * and the ones this engine added since; a name outside them is absent. Owners whose
     * names could not be told exactly are asked name by name (unlisted). */
    std::unordered_map<CVID, std::unordered_set<std::string>> names;
    std::unordered_set<CVID> unlisted;
    int absent_newest = -1;
    bool absent_checked = false;
};

DbatState &dbat_state();

/* Notes that the open transaction fetched, added or changed the record of atid. */
void note_touched(ATID atid);
/* Owner and name pairs known to have no row (see DbatState::absent): absent_usable
 * tells whether they may be answered now, confirming them in the open transaction
 * first; note_absent records a lookup that found no row, note_added a row this engine
 * added or renamed; absent_forget drops them all. At most ABSENT_MAX pairs are kept;
 * one more starts afresh. */
constexpr size_t ABSENT_MAX = 4096;
bool absent_usable();
/* Whether transactions confirm the pairs (absent_usable may answer them), and the
 * confirmation by the table's largest id read in the open transaction (newest_id). */
bool absent_wanted();
void absent_confirm(int newest);
bool absent(CVID owner, const char *name);
void note_absent(CVID owner, const char *name);
void note_added(CVID owner, const char *name, int id);
/* owner is a component version this engine has just made: it has no attribute. */
void note_bare(CVID owner);
/* Where the pairs are kept for one transaction only: whether the owner's names, read once
 * per transaction, lack name (false as well when they cannot be read or told exactly). */
bool unnamed(CVID owner, const char *name);
/* Whether owner is known to have no attribute now (absent_usable is asked only for an
 * owner noted as bare). */
bool bare(CVID owner);
void absent_forget();
/* The read buffer of an operation. */
char *&buffer(Buf which);

} // namespace dbat

#endif
