// Forwards the calls of DIzidu code to the session, transaction, attribute and component-version
// modules, mostly unchanged. Where an argument could trip the operation behind it, it is tested
// first, and a bad one pushes a warning and gets a failure answer. The permanent-cache pair does
// work of its own: the dump joins two null-terminated arrays around a separator row, and the load
// splits such an array there and feeds the attribute part in first.
#define QVD_SRC "src/dbi/dbi"
/*
 * dbi.cpp - the hand-written halves of the "dbi" built-ins.
 */
#include "dbi/dbi.h"

#include <string.h>

#include <vector>

#include "dbi/dbat.h"
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbq.h"
#include "dbi/dbre.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "dbutil/dbu.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"

int Dbi_init(const char *path)
{
    QVD_NIL(path);
    return Dbs_init(path);
}

int Dbi_open(const char *path)
{
    QVD_NIL(path);
    if (Dbs_is_open()) {
        ESTK_PUSH(EMI_WARNING, DBI_MSG_OPEN_TWICE, Dbs_dbpath());
        return 0;
    }
    return Dbs_open(path);
}

int Dbi_close(void) { return Dbs_close(); }

// Accepts the current level and those below it: at level 3, cancelling 1 passes and 4 is refused.
// Ownership is tested first, so a client that is not the owner gets no level message.
int Dbi_cancel_tx(int level)
{
    if (!Dbt_owned(level))
        return 0;
    if (level < 0 || level > Dbt_level()) {
        ESTK_PUSH(EMI_WARNING, DBI_MSG_BAD_LEVEL, level, "Dbi_cancel_tx", Dbt_level());
        return 0;
    }
    return Mgrs_tx_cancel(level);
}

int Dbi_commit_tx(int level)
{
    if (!Dbt_owned(level))
        return 0;
    // Stricter than the cancel: at level 3 only 3 can be committed, so inner levels have to be
    // ended before outer ones.
    if (level < 0 || level != Dbt_level()) {
        ESTK_PUSH(EMI_WARNING, DBI_MSG_BAD_LEVEL, level, "Dbi_commit_tx", Dbt_level());
        return 0;
    }
    return Mgrs_tx_commit(level);
}

int Dbi_start_tx(void) { return Mgrs_tx_start(); }
int Dbi_end_client_tx(int all) { return Dbt_end_client_tx(all); }

int *Dbi_query_cvs(const char *query)
{
    QVD_NIL(query);
    return Dbcv_query_cvs(query);
}

int *Dbi_query_subprojs(int project) { return Dbcv_query_subprojs(project); }
int Dbi_cache_cvs(const int *ids) { return Dbcv_cache_cvs(ids); }
int *Dbi_bsites_by_cvtype(const char *cvtype) { return Dbbs_bsites_by_cvtype(cvtype); }

char **Dbi_query_relationships(int from, int to, const char *name)
{
    return Dbre_query_relationships(from, to, name, MTXID_BAD);
}

const char *Dbi_platform(void) { return Dbs_platform(); }
const char *Dbi_version(void) { return Dbu_get_dbversion(); }
void Dbi_set_perm_cache_mode(int on) { Dbs_set_perm_cache(on); }
int Dbi_db_perm_cache_state(void) { return Dbs_db_perm_cache_state(); }

int Dbi_set_db_perm_cache_state(int state)
{
    if (!Dbt_intransac()) {
        ESTK_PUSH(EMI_WARNING, DBI_MSG_NO_TX, "Dbi_set_db_perm_cache_state");
        return 0;
    }
    return Dbs_set_db_perm_cache_state(state);
}

namespace {

/* The context of the last dump, opened by the first one and emptied by each later one. */
MTXID dbi_dump_ctx()
{
    // A failed open leaves the bad id here, so the next call tries again. Clearing the context
    // ends the life of the previous dump and its texts.
    static MTXID ctx = MTXID_BAD;
    if (ctx == MTXID_BAD)
        ctx = Mtx_open("dbi_perm_cache_dump", __LINE__);
    else
        Mtx_clear(ctx);
    return ctx;
}

} // namespace

char **Dbi_get_perm_cache(void)
{
    MTXID ctx = dbi_dump_ctx();
    if (ctx == MTXID_BAD)
        return nullptr;
    char **ats = Dbat_get_perm_cache(ctx);
    if (ats == nullptr)
        return nullptr;
    char **cvs = Dbcv_get_perm_cache(ctx);
    if (cvs == nullptr)
        return nullptr;
    size_t i = 0, j = 0;
    while (ats[i] != nullptr)
        i++;
    while (cvs[j] != nullptr)
        j++;
    // Room for both parts, the separator and the closing null. With 6 attribute texts and 7
    // component-version texts that is 15 slots: separator at 6, texts at 7 to 13, null at 14.
    auto **dump = static_cast<char **>(Mtx_realloc(ctx, ats, sizeof(char *) * (i + j + 2)));
    char *end = static_cast<char *>(Mtx_copy(ctx, DBI_AT_CACHE_END, sizeof DBI_AT_CACHE_END));
    if (dump == nullptr || end == nullptr)
        return nullptr;
    dump[i] = end;
    // Runs to j inclusive, so the null that ends cvs also ends the dump.
    for (size_t k = 0; k <= j; k++)
        dump[i + 1 + k] = cvs[k];
    return dump;
}

int Dbi_set_perm_cache(char **dump)
{
    QVD_NIL(dump);
    /* The attribute part is read a record (three texts) at a time, so a name or value
     * equal to the separator row does not end it. */
    int span = Dbat_perm_cache_span(dump, DBI_AT_CACHE_END);
    size_t n = 0;
    if (span >= 0) {
        n = static_cast<size_t>(span);
    } else {
        while (dump[n] != nullptr)
            n++;
    }
    // Copies only the pointers, so the attribute part can get a closing null of its own without a
    // write into the caller's array.
    std::vector<char *> ats(dump, dump + n);
    ats.push_back(nullptr);
    // The load stands first in the condition, so it runs even when no separator was found.
    if (!Dbat_set_perm_cache(ats.data()) || span < 0)
        return 0;
    // Skips the separator row: with a span of 6 the component-version part starts at index 7.
    return Dbcv_set_perm_cache(dump + span + 1);
}

void Dbi_uncache(void) { Mgrs_uncache(); }
int Dbi_valid_attr_name(const char *name) { return Dbat_valid_name(name); }

int Dbi_valid_cv_partname(const char *kind, const char *text) { return Dbcv_valid_partname(kind, text); }
int Dbi_valid_cv_partname_quiet(const char *kind, const char *text) { return Dbcv_valid_partname_quiet(kind, text); }
int Dbi_get_release_id(const char *release) { return Dbcv_get_release_id(release); }
int Dbi_get_acc_key(const char *name, const char *value) { return Dbcv_get_acc_key(name, value); }
int Dbi_get_max_acckeys(void) { return Dbu_get_max_acckeys(); }

const char *Dbi_get_acc_key_name(int n)
{
    int highest = Dbu_get_max_acckeys();
    // The highest number is itself valid, so the range holds highest + 1 keys.
    if (n < 0 || n > highest) {
        ESTK_PUSH(EMI_WARNING, DBI_MSG_BAD_ACC_KEY, n, highest);
        return "";
    }
    return Dbu_get_acc_key_name(n);
}

int Dbi_set_local_dbid(const char *dbid)
{
    Dbcv_set_local_dbid(dbid);
    return 1;
}
