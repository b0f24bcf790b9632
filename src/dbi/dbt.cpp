#define QVD_SRC "src/dbi/dbt"
/*
 * dbt.cpp - the nesting of transaction levels and the long-transaction warning.
 */
#include "dbi/dbt.h"

#include <stdio.h>
#include <stdlib.h>

#include "dbi/dbad.h"
#include "dbi/dbat.h"
#include "dbi/dbcv.h"
#include "dbi/dbs.h"
#include "dbi/dbs_state.h"
#include "dbi/dbsql.h"
#include "emi/estk.h"
#include "port/env.h"
#include "util/qvd.h"

using dbs::dbs_state;

namespace {

time_t dbt_now() { return dbs_state().clock(nullptr); }

/* At the outermost start: the threshold, read once, and the start time. */
void dbt_note_start()
{
    auto &st = dbs_state();
    if (st.long_tx_threshold > 0) {
        st.tx_start = dbt_now();
    } else if (st.long_tx_threshold < 0) {
        const char *value = Env_Get("QVD_LONG_TRANSACTION_WARNING");
        if (value != nullptr) {
            st.long_tx_threshold = atoi(value);
            fprintf(stderr, "Long transaction warning is set to %d seconds\n", st.long_tx_threshold);
            st.tx_start = dbt_now();
        } else {
            st.long_tx_threshold = 0;
        }
    }
}

void dbt_check_long()
{
    auto &st = dbs_state();
    if (st.long_tx_threshold <= 0)
        return;
    long elapsed = static_cast<long>(dbt_now() - st.tx_start);
    if (elapsed <= st.long_tx_threshold)
        return;
    ESTK_PUSH(EMI_WARNING, DBT_MSG_LONG_TX, elapsed);
    fprintf(stderr,
            " ==> You have ran a long transaction (%ld sec). Please submit a CR for this instance and the "
            "operation you just did\n",
            elapsed);
}

} // namespace

int Dbt_start(void)
{
    auto &tx = dbs_state().tx;
    if (!dbtx::txnest_may_start(tx))
        return 0;
    if (tx.level == 0) {
        Dbs_echo("dbt_start", "\n\n\nBEGIN WORK");
        dbt_note_start();
        if (!dbsql::begin_work()) {
            Dbad_sqlerr("dbt_start");
            return 0;
        }
    }
    return dbtx::txnest_opened(tx);
}

int Dbt_commit(int txlevel)
{
    auto &tx = dbs_state().tx;
    QVD_ASSERT(txlevel >= 0 && txlevel == tx.level);
    bool refused = false;
    if (dbtx::txnest_commit(tx, txlevel, &refused) == dbtx::TxStep::NOTHING)
        return refused ? 0 : 1;
    Dbs_echo("dbt_commit", "COMMIT WORK\n\n\n");
    bool ok = dbsql::commit_work() != 0;
    dbt_check_long();
    dbtx::txnest_committed(tx, ok);
    /* The caches forget (commit) or drop (rollback) what the transaction touched. */
    Dbcv_tx_end(ok ? 1 : 0);
    Dbat_tx_end(ok ? 1 : 0);
    if (ok)
        return 1;
    Dbad_sqlerr("dbt_commit");
    /* The server may still hold the transaction (a busy database): end it, so that the
     * next start begins afresh. */
    bool rolled = dbsql::rollback_work() != 0;
    if (!rolled)
        Dbad_sqlerr("dbt_cancel");
    dbtx::txnest_rolled_back_after_commit(tx, rolled);
    return 0;
}

int Dbt_cancel(int txlevel)
{
    auto &tx = dbs_state().tx;
    QVD_ASSERT(txlevel >= 0 && txlevel <= tx.level);
    if (dbtx::txnest_cancel(tx, txlevel) == dbtx::TxStep::NOTHING)
        return 1;
    Dbcv_tx_end(0);
    Dbat_tx_end(0);
    if (!dbsql::rollback_work()) {
        Dbad_sqlerr("dbt_cancel");
        return 0;
    }
    return 1;
}

int Dbt_intransac(void) { return dbs_state().tx.level > 0; }
int Dbt_level(void) { return dbs_state().tx.level; }
int Dbt_cancelled(void) { return dbs_state().tx.cancelled; }

void Dbt_set_clock(time_t (*clock)(time_t *)) { dbs_state().clock = clock != nullptr ? clock : time; }
