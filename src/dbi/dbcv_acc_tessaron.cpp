#define QVD_SRC "src/dbi/dbcv_acc_tessaron"
/*
 * dbcv_acc_tessaron.cpp - acceleration keys over the Tessaron server: the key of an
 * (attribute, value) pair in table acckeys, made when missing, and the acc_key_<n>
 * columns of compver kept up to date.
 */
#include <stdio.h>

#include <string>

#include "dbi/dbad.h"
#include "dbi/dbcv.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "dbutil/dbu.h"
#include "dbutil/esqlvar.h"
#include "emi/estk.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace {

constexpr int ACC_ATTEMPTS = 100;

/* Runs a statement whose text carries the field number: prepared, executed with in, and
 * freed. 1, or 0 after an error reported under the labels. */
int dbcv_acc_run(const std::string &text, const char *stmt_name, const char *prepare_label, sqlvar *in, int nin)
{
    Dbs_echo("dbcv_update_acc_keys", text.c_str());
    sqli_curs *stmt = sqli_prep(1, stmt_name, text.c_str(), nullptr, nullptr, 0, 0, 0);
    if (stmt == nullptr) {
        Dbad_sqlerr(prepare_label);
        return 0;
    }
    sqlda input = esqlv::descriptor(in, nin);
    if (sqli_exec(1, stmt, &input, nullptr, 0, nullptr, nullptr, 0, 1) < 0) {
        Dbad_sqlerr("dbcv_update_acc_keys");
        sqli_curs_free(1, stmt);
        return 0;
    }
    if (sqli_curs_free(1, stmt) < 0) {
        Dbad_sqlerr("dbcv_update_acc_keys");
        return 0;
    }
    return 1;
}

} // namespace

int Dbcv_get_acc_key(const char *name, const char *value)
{
    QVD_NIL(name);
    /* Single-row selects through the run time's static records: the server statement
     * is kept for the process and made again after a reconnect. Only the first row
     * counts. */
    static sqli_curs_rec nekey, ekey;
    static constexpr const char *ne_text = "select acc_key from acckeys where attr_name = ? and attr_value = ?";
    static constexpr const char *e_text = "select acc_key from acckeys where attr_name = ? and attr_value is null";
    const char *v = value != nullptr ? value : "";
    int key = 0;
    int16_t ind = 0;
    sqlvar in[] = {esqlv::text_in(name), esqlv::text_in(v)};
    sqlvar out[] = {esqlv::int_var(&key, &ind)};
    bool empty = *v == '\0';
    Dbs_echo("dbcv_get_acc_key", empty ? e_text : ne_text);
    if (!empty)
        sqli_slct(1, &nekey, ne_text, 2, in, 1, out, 1, 0, nullptr, 0);
    else
        sqli_slct(1, &ekey, e_text, 1, in, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr(empty ? "fetch acc_ekey_qid_c" : "fetch acc_nekey_qid_c");
        return -1;
    }
    return sqlca.sqlcode == SQLNOTFOUND || ind < 0 ? 0 : key;
}

int Dbcv_update_acc_keys(CVID id, const char *name, const char *value)
{
    QVD_NIL(name);
    QVD_ASSERT(Dbt_intransac());
    int n = Dbu_get_acc_key_field(name);
    if (n < 0)
        return 1;
    if (value == nullptr) {
        std::string text = "update compver set acc_key_" + std::to_string(n) + " = NULL where id = ?";
        sqlvar in[] = {esqlv::int_var(&id)};
        return dbcv_acc_run(text, "remove_acc_key", "prepare remove_acc_key_template", in, 1);
    }
    static sqli_stmt_rec insert_rec;
    static constexpr const char *insert_text = "insert into acckeys ( attr_name , attr_value ) values ( ? , ? )";
    int key = 0;
    for (int attempt = 0; attempt < ACC_ATTEMPTS && key == 0; attempt++) {
        key = Dbcv_get_acc_key(name, value);
        if (key < 0)
            return 0;
        if (key != 0)
            break;
        /* The empty value goes in as NULL, the form the lookup asks for. */
        sqlvar in[] = {esqlv::text_in(name), esqlv::text_in(value)};
        Dbs_echo("dbcv_update_acc_keys", insert_text);
        if (sqli_stmt(1, &insert_rec, insert_text, 2, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0) {
            /* Another engine made the pair in the meantime: read its key. */
            if (Dbad_is_sqlerr_dupkey())
                continue;
            Dbad_sqlerr("dbcv_update_acc_keys");
            return 0;
        }
        key = sqlca.sqlerrd[1];
    }
    if (key <= 0) {
        /* Writing key 0 would file the component version under no value at all. */
        ESTK_PUSH(EMI_WARNING, DBCV_MSG_NO_ACC_KEY, qvd::shown(name), ACC_ATTEMPTS);
        return 0;
    }
    std::string text = "update compver set acc_key_" + std::to_string(n) + " = ? where id = ?";
    sqlvar in[] = {esqlv::int_var(&key), esqlv::int_var(&id)};
    return dbcv_acc_run(text, "update_acc_key", "prepare update_acc_key", in, 2);
}
