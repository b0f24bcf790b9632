/*
 * mgrs.h - the managers' transactions and change events: nestable transactions over the
 * database layer's levels (dbi/dbt.h), with the end of the outermost level tied to the
 * delivery or the discarding of the change events queued in the product's DIzidu module
 * "repevent", the reporting of those events, and the one call that drops every cache.
 *
 * Mgrs_tx_start answers the new level (1 for the outermost), 0 when none opened.
 * Mgrs_tx_commit commits the innermost level; when no transaction is open afterwards it
 * calls "repevent:Dequeue_events". A refused or failed commit cancels that level (when
 * it is still open), pushes 15400 and answers 0; "repevent:Delete_events" runs once the
 * outermost level has ended. Mgrs_tx_cancel cancels a level and, when no transaction is
 * open afterwards, calls "repevent:Delete_events". The results of the DIzidu calls are
 * not used; what they push stays on the error stack.
 *
 * Events (mgrs_events.def): Mgrs_report_event hands one event to "repevent" -
 * "Queue_event" inside a transaction, "Report_event" outside - with four arguments: the
 * number, the first object as a cell of base type bt (compver or bindsite), the detail
 * (object2 as a cell of base type bt2 unless bt2 is void, else the text as a string when
 * one is given, else a void cell), and true. Attribute events (0, 1, 3, 30) of the
 * attributes named in the model's "no_or_event_attrs" are dropped (chk_send_or_events);
 * the list is read once, the first time such an event is checked while the
 * component-version cache has a permanent part.
 *
 * Process-wide state: the module's memory context and the suppression list, made on
 * first use (mgrs_tx.cpp, mgrs_event.cpp).
 */
#ifndef QVD_MGRS_MGRS_H
#define QVD_MGRS_MGRS_H

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MGRS_MSG_TX_CANCELED 15400

/* MGRS_EV_ATTR_CREATE (0) ... MGRS_EV_MEMBER_BS (38). */
enum {
#define MGRS_EVENT_ROW(number, name, object, detail) MGRS_EV_##name = number,
#include "mgrs/mgrs_events.def"
#undef MGRS_EVENT_ROW
};

int Mgrs_tx_start(void);
int Mgrs_tx_commit(int level);
int Mgrs_tx_cancel(int level);
int Mgrs_tx_intransac(void);
/* Empties the caches of the database layer and of the managers. */
void Mgrs_uncache(void);
/* The module's memory context, opened on first use. */
MTXID mgrs_get_mtxid(void);
/* Makes the module's scratch string: 1, or 0 when it cannot be made. */
int mgrs_dstr_make(void);

/* Reports one event; nothing is answered, a failed DIzidu call stays on the stack. */
void Mgrs_report_event(int event, int bt, int object, int bt2, int object2, const char *text);
/* The filter Mgrs_report_event asks first: 1 report, 0 drop. */
int chk_send_or_events(int event, int bt, int object, int bt2, int object2, const char *text);

#ifdef __cplusplus
}

namespace mgrs {

/* One manager transaction level for the length of a C++ scope: cancelled on every way
 * out unless committed. fail() cancels it at once and answers 0, commit() answers the
 * commit's 1/0. */
class Tx {
  public:
    Tx() : level_(Mgrs_tx_start()) {}
    ~Tx()
    {
        if (level_ != 0)
            Mgrs_tx_cancel(level_);
    }
    Tx(const Tx &) = delete;
    Tx &operator=(const Tx &) = delete;
    bool open() const { return level_ != 0; }
    int fail()
    {
        if (level_ != 0)
            Mgrs_tx_cancel(level_);
        level_ = 0;
        return 0;
    }
    int commit()
    {
        int level = level_;
        level_ = 0;
        return level != 0 && Mgrs_tx_commit(level) ? 1 : 0;
    }

  private:
    int level_;
};

} // namespace mgrs
#endif

#endif
