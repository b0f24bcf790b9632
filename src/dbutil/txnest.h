/*
 * txnest.h - the nesting rules shared by the session's transactions and the utility
 * layer's: one server transaction at a time, any number of logical levels inside it.
 *
 * BEGIN WORK goes out only on the step from level 0 to 1, COMMIT WORK and ROLLBACK WORK
 * only at level 1. Cancelling an inner level leaves the server transaction open but
 * cancelled: from then on no level opens and no enclosing level commits until some
 * caller cancels down to level 1, which rolls the whole transaction back and clears the
 * mark. The owner of a TxNest sends the statements; these steps only move the state and
 * say what to send. Level arguments are checked by the owner, which asserts its rules.
 *
 * Header only; C++ callers of the database layer.
 */
#ifndef QVD_DBUTIL_TXNEST_H
#define QVD_DBUTIL_TXNEST_H

namespace dbtx {

/* One nesting state. level 0 = no transaction. committing is set while the outermost
 * COMMIT is being sent and stays set when that COMMIT failed and the rollback after it
 * failed too (the transaction is then in doubt, and closing says so). */
struct TxNest {
    int level = 0;
    bool cancelled = false;
    bool committing = false;
    void reset() { *this = TxNest{}; }
};

/* What a commit or cancel step asks the owner to do. */
enum class TxStep {
    NOTHING,  /* refused or an inner level: nothing is sent */
    SEND,     /* the outermost level: send COMMIT (commit) or ROLLBACK (cancel) */
};

/* Whether a new level may open; a level 0 caller then sends BEGIN WORK and calls
 * opened(). */
inline bool txnest_may_start(const TxNest &t) { return !t.cancelled; }
inline int txnest_opened(TxNest &t) { return ++t.level; }

/* Commit of txlevel (== t.level, checked by the owner). refused is set when the
 * cancelled mark or txlevel 0 refuses it. */
inline TxStep txnest_commit(TxNest &t, int txlevel, bool *refused)
{
    *refused = t.cancelled || txlevel == 0;
    if (*refused)
        return TxStep::NOTHING;
    t.level--;
    if (txlevel > 1)
        return TxStep::NOTHING;
    t.committing = true;
    return TxStep::SEND;
}

/* After the outermost COMMIT: a success clears the mark. A failure asks for a rollback
 * (the server may still hold the transaction open, a busy database for one); the mark
 * is cleared once the rollback went through. */
inline void txnest_committed(TxNest &t, bool ok) { t.committing = !ok; }
inline void txnest_rolled_back_after_commit(TxNest &t, bool ok)
{
    if (ok)
        t.committing = false;
}

/* Cancel of txlevel (0 <= txlevel <= t.level, checked by the owner). */
inline TxStep txnest_cancel(TxNest &t, int txlevel)
{
    if (txlevel == 0)
        return TxStep::NOTHING;
    t.level = txlevel - 1;
    t.cancelled = txlevel > 1;
    return txlevel > 1 ? TxStep::NOTHING : TxStep::SEND;
}

} // namespace dbtx

#endif
