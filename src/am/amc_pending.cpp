#define QVD_SRC "src/am/amc_pending"
/*
 * amc_pending.cpp - the attribute manager's status-change notice while the attribute
 * queries it walks are not built: no attribute carries a status-change method, so every
 * attribute takes a change without work. Replaced by amc.cpp.
 */
#include "am/am_changes.h"

#include "util/qvd.h"

int Ama_chg_status(CVID cv, MTXID ctx, const char *oldstatus, const char *newstatus)
{
    QVD_NIL(oldstatus);
    QVD_NIL(newstatus);
    QVD_ASSERT(ctx != MTXID_BAD);
    return cv != 0 ? 1 : 0;
}
