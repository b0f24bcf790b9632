#define QVD_SRC "src/dbi/dbt_tessaron"
/*
 * dbt_tessaron.cpp - the transaction statements for the Tessaron server.
 */
#include "dbi/dbsql.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dbi/dbat_sql.h"
#include "dbi/dbat_state.h"
#include "dbi/dbreply_tessaron.h"
#include "dbi/dbt.h"
#include "esql/esql.h"

namespace dbreply {

namespace {

struct BindingRead {
    bool valid = false;
    int assembly = 0, bsite = 0;
    Binding b{};
};

/* What the open transaction knows of the binding rows: one site's binding it read, the
 * sites it made, one component version's assemblies. */
struct Bindings {
    BindingRead last;
    std::vector<int> made_sites;
    int parents_of = 0; /* 0: none read */
    std::vector<int> parents;
} bindings;

bool keeping() { return Dbt_intransac() && one_writer(); }

} // namespace

bool binding_known(int assembly, int bsite, Binding *b)
{
    if (!keeping())
        return false;
    const BindingRead &r = bindings.last;
    if (r.valid && r.assembly == assembly && r.bsite == bsite) {
        *b = r.b;
        return true;
    }
    const std::vector<int> &made = bindings.made_sites;
    if (bsite > 0 && std::find(made.begin(), made.end(), bsite) != made.end()) {
        *b = {false, 0};
        return true;
    }
    return false;
}

void binding_read(int assembly, int bsite, Binding b)
{
    if (keeping())
        bindings.last = {true, assembly, bsite, b};
}

void binding_site_made(int bsite)
{
    if (keeping() && bsite > 0)
        bindings.made_sites.push_back(bsite);
}

void parents_read(int cv, const Entid *assemblies)
{
    if (!keeping() || cv <= 0 || assemblies == nullptr)
        return;
    bindings.parents.clear();
    for (const Entid *a = assemblies; *a != 0; a++)
        bindings.parents.push_back(*a);
    bindings.parents_of = cv;
}

bool member_known(int cv, int assembly)
{
    const std::vector<int> &p = bindings.parents;
    return keeping() && cv > 0 && assembly > 0 && bindings.parents_of == cv &&
           std::find(p.begin(), p.end(), assembly) != p.end();
}

void binding_forget()
{
    bindings.last.valid = false;
    bindings.made_sites.clear();
    bindings.parents_of = 0;
    bindings.parents.clear();
}

} // namespace dbreply

namespace dbsql {

namespace {

/* Before a BEGIN: what the replies and the binding reads of the last transaction left. */
void forget_last_transaction()
{
    dbreply::forget();
    dbreply::binding_forget();
}

/* BEGIN WORK, and in the same exchange the attribute table's largest id when the
 * transaction will confirm what the attribute cache knows to be missing (its first
 * lookup would ask for it otherwise): 1 begun, 0 not, the outcome in sqlca. A failure
 * of the exchange may be BEGIN's or the read's: whatever opened is rolled back, and
 * the failure stands as BEGIN's. */
int begin_confirming()
{
    if (!dbat::absent_wanted())
        return sqli_trans_begin2(1) >= 0;
    if (dbreply::begin_later() < 0)
        return 0;
    int newest = dbat::newest_id();
    if (newest >= 0) {
        dbat::absent_confirm(newest);
        return 1;
    }
    struct sqlca_s failed = sqlca;
    sqli_trans_rollback();
    sqlca = failed;
    return 0;
}

} // namespace

int begin_work()
{
    forget_last_transaction();
    return begin_confirming();
}

/* An update whose reply waited and failed dooms the transaction, whether or not the
 * statement that brought its failure was reported: nothing of it is committed, and the
 * commit fails with that failure (its caller rolls back). A failure the COMMIT itself
 * brings means the server skipped the COMMIT: the transaction is still open there. */
int commit_work()
{
    if (const dbreply::Failure *f = dbreply::failed()) {
        dbreply::restore(*f);
        return 0;
    }
    return sqli_trans_commit() >= 0 && dbreply::failed() == nullptr;
}

int rollback_work()
{
    dbreply::settle();
    return sqli_trans_rollback() >= 0;
}

int try_begin_work(int lock_wait)
{
    /* The server takes the writer lock at BEGIN: not waiting for it there is not
     * waiting at all. The lock modes travel with BEGIN and with the statement after it;
     * a failure of the first is BEGIN's. */
    forget_last_transaction();
    if (dbreply::exec_later("set lock mode to not wait") < 0)
        return 0;
    int begun = begin_confirming();
    bool locked = !begun && sqlca.sqlcode == -263 && sqlca.sqlerrd[1] == -107;
    /* The session's own lock wait comes back, BEGIN's outcome stays the one to report. */
    struct sqlca_s outcome = sqlca;
    const std::string wait = "set lock mode to wait " + std::to_string(lock_wait);
    if (dbreply::exec_later(wait.c_str()) < 0) {
        if (begun) {
            struct sqlca_s failed = sqlca;
            sqli_trans_rollback();
            sqlca = failed;
        }
        return 0;
    }
    sqlca = outcome;
    return begun ? 1 : locked ? -1 : 0;
}

} // namespace dbsql
