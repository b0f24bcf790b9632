/*
 * mgrs.h - the managers' transactions: nestable transactions over the database layer's
 * levels (dbi/dbt.h), with the end of the outermost level tied to the delivery or the
 * discarding of the change events queued in the product's DIzidu module "repevent".
 *
 * Mgrs_tx_start answers the new level (1 for the outermost), 0 when none opened.
 * Mgrs_tx_commit commits the innermost level; when no transaction is open afterwards it
 * calls "repevent:Dequeue_events". A refused or failed commit cancels that level (when
 * it is still open), pushes 15400 and answers 0; "repevent:Delete_events" runs once the
 * outermost level has ended. Mgrs_tx_cancel cancels a level and, when no transaction is
 * open afterwards, calls "repevent:Delete_events". The results of the DIzidu calls are
 * not used; what they push stays on the error stack.
 *
 * Only the transaction half of the managers' module is here; event reporting and the
 * cache drop come with the object model.
 *
 * Process-wide state: the module's memory context, opened on first use (mgrs_tx.cpp).
 */
#ifndef QVD_MGRS_MGRS_H
#define QVD_MGRS_MGRS_H

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MGRS_MSG_TX_CANCELED 15400

int Mgrs_tx_start(void);
int Mgrs_tx_commit(int level);
int Mgrs_tx_cancel(int level);
int Mgrs_tx_intransac(void);
/* The module's memory context, opened on first use. */
MTXID mgrs_get_mtxid(void);

#ifdef __cplusplus
}
#endif

#endif
