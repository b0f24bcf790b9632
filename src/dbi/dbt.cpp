#define QVD_SRC "src/dbi/dbt"
/*
 * dbt.cpp - the nesting of transaction levels, the client a transaction belongs to, and
 * the long-transaction warning.
 */
#include "dbi/dbt.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "acc/rfcconn.h"
#include "acc/rfcid.h"
#include "acc/rfcloop.h"
#include "dbi/dbad.h"
#include "dbi/dbat.h"
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbs.h"
#include "dbi/dbs_state.h"
#include "dbi/dbsql.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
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

/* ---- the client of a transaction ---- */

/* The remote-call layer's client: the caller of the request being served. */
const char *dbt_rfc_client(uint32_t *conn)
{
    const char *address = Rfc_get_caller();
    if (address == nullptr)
        address = "";
    *conn = address[0] != '\0' ? Rfc_conn_serial(address) : 0;
    return address;
}

int dbt_rfc_live(const char *address, uint32_t conn) { return Rfc_conn_serial(address) == conn; }

struct Client {
    std::string address; /* "" the engine's own code */
    uint32_t conn = 0;
};

Client dbt_client()
{
    auto &st = dbs_state();
    Client c;
    const char *address = (st.client_func != nullptr ? st.client_func : dbt_rfc_client)(&c.conn);
    c.address = address != nullptr ? address : "";
    return c;
}

bool dbt_live(const std::string &address, uint32_t conn)
{
    auto &st = dbs_state();
    return (st.live_func != nullptr ? st.live_func : dbt_rfc_live)(address.c_str(), conn) != 0;
}

bool dbt_owns(const Client &c)
{
    auto &st = dbs_state();
    return st.tx.level == 0 || (c.address == st.tx_client && c.conn == st.tx_client_conn);
}

/* The client in a message. */
std::string dbt_shown(const std::string &address) { return address.empty() ? "the engine" : address; }

/* Whether the idle limit ended c's transaction and c has not acknowledged it. */
bool dbt_was_ended(const Client &c, bool forget)
{
    auto &ended = dbs_state().tx_ended;
    for (auto it = ended.begin(); it != ended.end(); ++it) {
        if (it->first == c.address && it->second == c.conn) {
            if (forget)
                ended.erase(it);
            return true;
        }
    }
    return false;
}

void dbt_remember_ended(const std::string &address, uint32_t conn)
{
    auto &ended = dbs_state().tx_ended;
    /* Clients whose connection has closed come no more. */
    for (auto it = ended.begin(); it != ended.end();)
        it = it->second != 0 && !dbt_live(it->first, it->second) ? ended.erase(it) : it + 1;
    if (ended.size() >= DBT_ENDED_MAX)
        ended.erase(ended.begin());
    ended.emplace_back(address, conn);
}

enum class Stale { NO, CLOSED, IDLE };

/* Whether the open transaction of a client may end without it, and why. */
Stale dbt_stale(long *idle)
{
    auto &st = dbs_state();
    *idle = 0;
    if (st.tx.level == 0 || st.tx_client.empty())
        return Stale::NO;
    if (st.tx_client_conn != 0 && !dbt_live(st.tx_client, st.tx_client_conn))
        return Stale::CLOSED;
    *idle = static_cast<long>(dbt_now() - st.tx_used);
    int limit = Dbt_idle_limit();
    return limit > 0 && *idle > limit ? Stale::IDLE : Stale::NO;
}

/* Cancels the client's open transaction with its log line, written at once. */
void dbt_end_client(const std::string &why, bool idle)
{
    auto &st = dbs_state();
    std::string client = st.tx_client;
    uint32_t conn = st.tx_client_conn;
    int tag = etag_tag();
    ESTK_PUSH(EMI_WARNING, DBT_MSG_CLIENT_TX_END, client, why);
    estk_flush(tag);
    etag_untag(tag);
    st.tx_ending = true;
    Mgrs_tx_cancel(1);
    st.tx_ending = false;
    if (idle)
        dbt_remember_ended(client, conn);
}

std::string dbt_why(Stale stale, long idle)
{
    return stale == Stale::CLOSED ? std::string("its connection closed")
                                  : "it was idle for " + std::to_string(idle) + " s";
}

/* A setting of whole seconds from 0 to 3600, else the default. */
int dbt_seconds(const char *name, int dflt)
{
    const char *value = Env_Get(name);
    if (value == nullptr || *value == '\0')
        return dflt;
    char *end = nullptr;
    long n = strtol(value, &end, 10);
    return *end == '\0' && n >= 0 && n <= 3600 ? static_cast<int>(n) : dflt;
}

/* ---- waiting for the writer lock ---- */

/* The remote-call layer's: whether it serves connections, and serving what comes on
 * them for up to ms milliseconds. */
int dbt_rfc_serving() { return Rfc_get_self()[0] != '\0' && (Rfc_list_sock >= 0 || Rfc_msgsock >= 0); }

int dbt_rfc_wait(int ms)
{
    int count = 0;
    RFC_FDSET ready;
    if (!rfc_poll_for_all_events(&count, &ready, ms))
        return 0;
    if (count == 0)
        return 1;
    /* What the requests served here leave on the error stack is theirs, reported as
     * the main loop would. */
    int tag = etag_tag();
    int ok = Rfc_event_wait(nullptr, 0, -1);
    estk_flush(tag);
    etag_untag(tag);
    return ok;
}

/* The outermost BEGIN of one start. Where the engine serves other connections, BEGIN
 * does not wait in the server for another session's writer lock: it is tried again and
 * again, other requests being served in between, until the lock wait has passed. The
 * caller sees what a BEGIN that waited in the server would give it: the transaction, or
 * the locked error after the lock wait. Waits nest (a request served here may wait in
 * turn) at most DBT_LOCK_WAIT_NEST deep; a deeper one waits in the server. */
class LockWait {
  public:
    ~LockWait()
    {
        if (nested_)
            dbs_state().lock_waits--;
    }
    /* 1 begun, 0 failed, -1 the lock is held elsewhere and the caller should look at
     * the state again, then retry. */
    int begin()
    {
        auto &st = dbs_state();
        seconds_ = Dbt_lock_wait();
        if (seconds_ == 0 || st.lock_waits >= DBT_LOCK_WAIT_NEST ||
            (st.serving_func != nullptr ? st.serving_func : dbt_rfc_serving)() == 0)
            return dbsql::begin_work();
        deadline_ = Clock::now() + std::chrono::seconds(seconds_);
        nested_ = true;
        st.lock_waits++;
        return attempt();
    }
    int retry(const Client &c)
    {
        /* A client whose connection has closed waits no more (no answer can reach it):
         * one last try says why it gets none. */
        if (c.conn != 0 && !dbt_live(c.address, c.conn)) {
            int r = dbsql::try_begin_work(seconds_);
            return r < 0 ? 0 : r;
        }
        return attempt();
    }

  private:
    using Clock = std::chrono::steady_clock;
    int attempt()
    {
        int r = dbsql::try_begin_work(seconds_);
        if (r >= 0)
            return r;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0)
            return 0;
        auto &st = dbs_state();
        int ms = static_cast<int>(left < DBT_LOCK_RETRY_MS ? left : DBT_LOCK_RETRY_MS);
        /* A wait that could not serve (its poll failed) still lets the time pass. */
        if ((st.wait_func != nullptr ? st.wait_func : dbt_rfc_wait)(ms) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return -1;
    }
    int seconds_ = 0;
    Clock::time_point deadline_{};
    bool nested_ = false;
};

} // namespace

int Dbt_start(void)
{
    auto &st = dbs_state();
    auto &tx = st.tx;
    Client c = dbt_client();
    LockWait wait;
    /* Each pass decides anew: requests served while this one waits for the writer lock
     * may have opened a transaction of their own, or ended this client's. */
    for (bool first = true;; first = false) {
        if (dbt_was_ended(c, false)) {
            ESTK_PUSH(EMI_WARNING, DBT_MSG_ENDED);
            return 0;
        }
        if (!dbt_owns(c)) {
            /* A client that left its transaction may lose it to the next one; with
             * inner levels open its own request may still be running (serving this one
             * while it waits), so only the main loop ends it then. */
            long idle = 0;
            Stale stale = tx.level == 1 ? dbt_stale(&idle) : Stale::NO;
            if (stale != Stale::NO)
                dbt_end_client(dbt_why(stale, idle), stale == Stale::IDLE);
            if (tx.level > 0) {
                ESTK_PUSH(EMI_WARNING, DBT_MSG_OTHER_CLIENT, dbt_shown(st.tx_client),
                          static_cast<long>(dbt_now() - st.tx_begun));
                return 0;
            }
        }
        if (!dbtx::txnest_may_start(tx))
            return 0;
        if (tx.level > 0)
            break;
        if (first)
            Dbs_echo("dbt_start", "\n\n\nBEGIN WORK");
        dbt_note_start();
        int begun = first ? wait.begin() : wait.retry(c);
        if (begun < 0)
            continue;
        if (begun == 0) {
            Dbad_sqlerr("dbt_start");
            return 0;
        }
        st.tx_client = c.address;
        st.tx_client_conn = c.conn;
        st.tx_begun = dbt_now();
        break;
    }
    st.tx_used = dbt_now();
    return dbtx::txnest_opened(tx);
}

int Dbt_commit(int txlevel)
{
    auto &st = dbs_state();
    auto &tx = st.tx;
    QVD_ASSERT(txlevel >= 0 && txlevel == tx.level);
    Client c = dbt_client();
    if (txlevel > 0 && !dbt_owns(c)) {
        ESTK_PUSH(EMI_WARNING, DBT_MSG_NOT_OWNER, dbt_shown(st.tx_client));
        return 0;
    }
    st.tx_used = dbt_now();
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
    /* The binding sites the transaction changed are in the ring as it changed them. */
    Dbbs_uncache(0);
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
    auto &st = dbs_state();
    auto &tx = st.tx;
    QVD_ASSERT(txlevel >= 0 && txlevel <= tx.level);
    if (txlevel > 0 && !st.tx_ending) {
        Client c = dbt_client();
        if (!dbt_owns(c) && !c.address.empty()) {
            ESTK_PUSH(EMI_WARNING, DBT_MSG_NOT_OWNER, dbt_shown(st.tx_client));
            return 0;
        }
        if (dbt_owns(c))
            st.tx_used = dbt_now();
    }
    if (dbtx::txnest_cancel(tx, txlevel) == dbtx::TxStep::NOTHING)
        return 1;
    Dbcv_tx_end(0);
    Dbat_tx_end(0);
    Dbbs_uncache(0);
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

void Dbt_set_wait_hooks(DBT_SERVING_FUNC serving, DBT_WAIT_FUNC wait)
{
    dbs_state().serving_func = serving;
    dbs_state().wait_func = wait;
}

void Dbt_set_client_hooks(DBT_CLIENT_FUNC client, DBT_LIVE_FUNC live)
{
    dbs_state().client_func = client;
    dbs_state().live_func = live;
}

int Dbt_owned(int txlevel)
{
    auto &st = dbs_state();
    Client c = dbt_client();
    if (dbt_was_ended(c, true) && txlevel > 0) {
        ESTK_PUSH(EMI_WARNING, DBT_MSG_ENDED);
        return 0;
    }
    if (txlevel <= 0 || dbt_owns(c) || c.address.empty())
        return 1;
    ESTK_PUSH(EMI_WARNING, DBT_MSG_NOT_OWNER, dbt_shown(st.tx_client));
    return 0;
}

int Dbt_end_client_tx(int all)
{
    auto &st = dbs_state();
    if (st.tx.level == 0 || st.tx_client.empty())
        return 0;
    if (all) {
        dbt_end_client("the engine stops", false);
        return 1;
    }
    long idle = 0;
    Stale stale = dbt_stale(&idle);
    if (stale == Stale::NO)
        return 0;
    dbt_end_client(dbt_why(stale, idle), stale == Stale::IDLE);
    return 1;
}

int Dbt_lock_wait(void) { return dbt_seconds("QVD_DB_LOCK_WAIT", DBT_LOCK_WAIT_DEFAULT); }

int Dbt_idle_limit(void) { return dbt_seconds("QVD_TX_IDLE_LIMIT", DBT_IDLE_LIMIT_DEFAULT); }
