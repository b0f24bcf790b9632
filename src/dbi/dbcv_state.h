/*
 * dbcv_state.h - the process-wide state of the component-version module, private to
 * src/dbi: one record, defined in dbcv_cache.cpp, used by the shared units and by the
 * SQL-executing units of each build.
 */
#ifndef QVD_DBI_DBCV_STATE_H
#define QVD_DBI_DBCV_STATE_H

#include <stdint.h>

#include <set>
#include <vector>

#include "dbi/dbcv.h"

namespace dbcv {

constexpr int CACHE_START = 512; /* capacity at the first Dbcv_cache_init */
constexpr int RING_AFTER_LOAD = 256;
constexpr CVID FREE_SLOT = INT32_MIN; /* slot_ids of a slot not in use; no row has it */

struct DbcvState {
    MTXID mtx = MTXID_BAD;     /* the module's memory context, opened on first use */
    Cvinfo *cvinfos = nullptr; /* cvinfo_size + 1 slots */
    /* The id of each slot in use, FREE_SLOT for the others, beside the records: a look-up
     * scans these few bytes instead of the records (it runs dozens of times per
     * operation). Kept equal to cvinfos[i].in_use ? cvinfos[i].id : FREE_SLOT by every
     * change of a slot (dbcv_cache.cpp alone makes them). */
    std::vector<CVID> slot_ids;
    int cvinfo_size = CACHE_START;
    int cvinfo_perm_end = 0;
    int cvinfo_next = 0;
    std::set<CVID> touched; /* records fetched or changed in the open transaction */
    /* The modify_time the open transaction last wrote, and to which row (0: none): a
     * write of the same value to the same row is a repeat and is not sent. Forgotten
     * at the transaction's end and by every uncache (a delete among them). */
    CVID mod_time_row = 0;
    int mod_time_value = 0;
    Relinfo relinfos[DBCV_RELINFOS];
    int relinfo_next = -1; /* -1: ring not initialised */
    char *ui_info = nullptr; /* the last Dbcv_ui_info text, in mtx */
    int local_created_in = -1;
    int local_modifiable_in = -1;
};

DbcvState &dbcv_state();

/* Notes that the open transaction fetched or changed the record of id. */
void note_touched(CVID id);

/* Copies text into a field of size bytes, cut to fit. */
void copy_field(char *field, int size, const char *text);

} // namespace dbcv

#endif
