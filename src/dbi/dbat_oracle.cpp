#define QVD_SRC "src/dbi/dbat_oracle"
/*
 * dbat_oracle.cpp - the attribute rows of the Oracle build. Until they are written for
 * the Oracle server, every statement refuses with the Oracle error message naming the
 * operation, so the shared layer reports a failure (and the cache stays empty) instead
 * of linking the other build's client.
 */
#include "dbi/dbad.h"
#include "dbi/dbat.h"
#include "dbi/dbat_sql.h"
#include "emi/estk.h"

namespace {

constexpr int DBAD_MSG_ORACLE = 14518; /* "Oracle:  %1 (Function %2)." */
constexpr const char *NOT_BUILT = "attribute rows are not available in this build";

void refuse(const char *function) { ESTK_PUSH(EMI_WARNING, DBAD_MSG_ORACLE, NOT_BUILT, function); }

const char *put_function(dbat::Put put)
{
    switch (put) {
    case dbat::Put::INT: return "dbat_put_val_int";
    case dbat::Put::FLOAT: return "dbat_put_val_float";
    case dbat::Put::GEN: return "dbat_put_val_gen";
    default: return "dbat_put_val_str";
    }
}

} // namespace

int dbat::select_row_by_id(int, Row *)
{
    refuse("dbat_fetch_atinfo");
    return READ_ERROR;
}

int dbat::select_row_by_name(CVID, const char *, Row *)
{
    refuse("dbat_fetch_atinfo2");
    return READ_ERROR;
}

int dbat::select_textval(int, const char **)
{
    refuse("dbat_textval");
    return READ_ERROR;
}

int dbat::select_binval(int, const unsigned char **, long *)
{
    refuse("dbat_binval");
    return READ_ERROR;
}

int dbat::select_binval_length(int)
{
    refuse("dbat_has_binval");
    return -1;
}

int dbat::select_int(IntCol col, int, int *)
{
    refuse(col == IntCol::MODIFY_TIME ? "dbat_mod_time" : "dbat_owner");
    return READ_ERROR;
}

int dbat::insert_row(const char *, int, const char *, const char *, const int *, const double *, CVID, CVID)
{
    refuse("dbat_create");
    return 0;
}

int dbat::delete_row(int)
{
    refuse("dbat_delete");
    return 0;
}

int dbat::update_value(Put put, int, const char *, int, int, double, const char *)
{
    refuse(put_function(put));
    return 0;
}

int dbat::update_binval(int, const unsigned char *, size_t)
{
    refuse("dbat_set_binval");
    return 0;
}

int dbat::update_name(int, const char *)
{
    refuse("dbat_set_name");
    return 0;
}

int dbat::update_modtime(int, int)
{
    refuse("dbat_set_modtime");
    return 0;
}

int dbat::list_rows(CVID, CVID, bool full, Visit, void *)
{
    refuse(full ? "dbat_get_attrs_cache" : "dbat_get_attrs_nocache");
    return 0;
}

int dbat::select_named(CVID, const std::vector<std::string> &, Visit, void *)
{
    refuse("dbat_cache_attrvals");
    return 0;
}

int dbat_free_atids_qid(void)
{
    refuse("dbat_free_atids_qid");
    return 0;
}
