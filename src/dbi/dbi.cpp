#define QVD_SRC "src/dbi/dbi"
/*
 * dbi.cpp - the hand-written halves of the "dbi" built-ins.
 */
#include "dbi/dbi.h"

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

int Dbi_cancel_tx(int level)
{
    if (level < 0 || level > Dbt_level()) {
        ESTK_PUSH(EMI_WARNING, DBI_MSG_BAD_LEVEL, level, "Dbi_cancel_tx", Dbt_level());
        return 0;
    }
    return Mgrs_tx_cancel(level);
}

int Dbi_commit_tx(int level)
{
    if (level < 0 || level != Dbt_level()) {
        ESTK_PUSH(EMI_WARNING, DBI_MSG_BAD_LEVEL, level, "Dbi_commit_tx", Dbt_level());
        return 0;
    }
    return Mgrs_tx_commit(level);
}

int Dbi_start_tx(void) { return Mgrs_tx_start(); }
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
