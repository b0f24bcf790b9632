#define QVD_SRC "src/dbi/dbcv_oracle"
/*
 * dbcv_oracle.cpp - the component-version rows of the Oracle build. Until its rows,
 * releases and acceleration keys are written for the Oracle server, every one of these
 * functions refuses with the Oracle error message naming the operation, so the shared
 * layer reports a failure (and the cache stays empty) instead of linking the other
 * build's client.
 */
#include "dbi/dbad.h"
#include "dbi/dbcv.h"
#include "dbi/dbcv_sql.h"
#include "emi/estk.h"

namespace {

constexpr int DBAD_MSG_ORACLE = 14518; /* "Oracle:  %1 (Function %2)." */
constexpr const char *NOT_BUILT = "component-version rows are not available in this build";

void refuse(const char *function) { ESTK_PUSH(EMI_WARNING, DBAD_MSG_ORACLE, NOT_BUILT, function); }

} // namespace

Cvinfo *Dbcv_fetch_cvinfo(CVID id)
{
    refuse("dbcv_fetch_cvinfo");
    return nullptr;
}

int Dbcv_get_acc_key(const char *name, const char *value)
{
    refuse("dbcv_get_acc_key");
    return -1;
}

int Dbcv_update_acc_keys(CVID id, const char *name, const char *value)
{
    refuse("dbcv_update_acc_keys");
    return 0;
}

int dbcv::select_int(Col col, CVID id, const char *function, int *value, bool *null)
{
    refuse(function);
    return -1;
}

int dbcv::update_col(Col col, CVID id, const char *function, const char *text, int number, bool null)
{
    refuse(function);
    return 0;
}

int dbcv::select_release_name(int id, char *buffer, int size)
{
    refuse("dbcv_get_release_name");
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    return -1;
}

int dbcv::select_release_id(const char *name, const char *function)
{
    refuse(function);
    return -1;
}

int dbcv::insert_release(const char *name, const char *function)
{
    refuse(function);
    return -1;
}
