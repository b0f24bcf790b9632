#define QVD_SRC "src/mgrs/mgrs_tx"
/*
 * mgrs_tx.cpp - the managers' transactions and their event hooks.
 */
#include "mgrs/mgrs.h"

#include "acc/interp.h"
#include "dbi/dbt.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

MTXID mgrs_mtxid = MTXID_BAD;

/* Calls a function of "repevent" without arguments or result, in a child context of
 * the module's. */
void mgrs_repevent(const char *function)
{
    MTXID parent = mgrs_get_mtxid();
    if (parent == MTXID_BAD)
        return;
    qvd::ScopedMtx ctx(MTX_OPEN());
    if (ctx.id() == MTXID_BAD)
        return;
    Mtx_attach(parent, ctx.id());
    Interp_execv(ctx.id(), BT_VOID, "repevent", function, BT_VOID);
}

} // namespace

MTXID mgrs_get_mtxid(void)
{
    if (mgrs_mtxid == MTXID_BAD)
        mgrs_mtxid = MTX_OPEN();
    return mgrs_mtxid;
}

int Mgrs_tx_start(void) { return Dbt_start(); }

int Mgrs_tx_commit(int level)
{
    int committed = Dbt_commit(level);
    if (!committed) {
        /* A failed outermost COMMIT has ended the transaction already (rolled back):
         * only a level that is still open is cancelled. */
        if (level <= Dbt_level())
            Mgrs_tx_cancel(level);
        else if (!Dbt_intransac())
            mgrs_repevent("Delete_events");
        ESTK_PUSH(EMI_WARNING, MGRS_MSG_TX_CANCELED);
        return 0;
    }
    if (!Dbt_intransac())
        mgrs_repevent("Dequeue_events");
    return committed;
}

int Mgrs_tx_cancel(int level)
{
    int cancelled = Dbt_cancel(level);
    if (!Dbt_intransac())
        mgrs_repevent("Delete_events");
    return cancelled;
}

int Mgrs_tx_intransac(void) { return Dbt_intransac(); }
