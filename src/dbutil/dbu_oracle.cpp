#define QVD_SRC "src/dbutil/dbu_oracle"
/*
 * dbu_oracle.cpp - the utility layer's SQL-executing functions for an Oracle server:
 * the control rows, the server's error text, statements executed immediately.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "dbutil/dbu.h"
#include "dbutil/dbu_state.h"
#include "oraclient.h"
#include "port/message.h"
#include "util/qvd.h"

using dbu::dbu_state;

namespace {

/* Reads control row id into buffer (size bytes): 1 with the text, empty for no row or
 * NULL, and *found set when the row exists; 0 after an error or when the text does not
 * fit (printed). */
int dbu_get_control(int id, char *buffer, int size, bool *found)
{
    char info[DBU_INFO_MAX + 1] = {};
    int16_t ind = 0;
    OraVar in[] = {{ORA_INT, &id, 4, nullptr}};
    OraVar out[] = {{ORA_STRING, info, sizeof info, &ind}};
    Ora_select("select info from control where id = :v1", 1, in, 1, out);
    if (sqlca.sqlcode < 0) {
        Dbu_sqlerr("dbu_get_control");
        return 0;
    }
    *found = sqlca.sqlcode != ORA_NOTFOUND;
    if (!*found || ind < 0)
        info[0] = '\0';
    if (strlen(info) >= static_cast<size_t>(size) || ind > 0) {
        Message_out(MESSAGE_ERROR, "Insufficient buffer size for dbu_get_control function.\n");
        return 0;
    }
    snprintf(buffer, static_cast<size_t>(size), "%s", info);
    return 1;
}

int dbu_set_control(int id, const char *value)
{
    QVD_NIL(value);
    char info[DBU_INFO_MAX + 1];
    bool exists = false;
    if (!dbu_get_control(id, info, sizeof info, &exists))
        return 0;
    snprintf(info, sizeof info, "%s", value);
    if (!exists) {
        OraVar in[] = {{ORA_INT, &id, 4, nullptr}, {ORA_STRING, info, sizeof info, nullptr}};
        Ora_write("insert into control ( id , nextid , info ) values ( :v1 , 0 , :v2 )", 2, in);
    } else {
        OraVar in[] = {{ORA_STRING, info, sizeof info, nullptr}, {ORA_INT, &id, 4, nullptr}};
        Ora_write("update control set info = :v1 where id = :v2", 2, in);
    }
    if (sqlca.sqlcode < 0) {
        Dbu_sqlerr("dbu_set_control");
        return 0;
    }
    return 1;
}

const char *dbu_getter(int id)
{
    char *buffer = dbu_state().getter[id - 1];
    bool found = false;
    if (!dbu_get_control(id, buffer, DBU_INFO_MAX + 1, &found))
        buffer[0] = '\0';
    return buffer;
}

const char *dbu_read_version(void)
{
    const char *v = dbu_getter(DBU_ROW_DBVERSION);
    if (*v == '\0')
        Message_out(MESSAGE_ERROR, "Version not found in database.\n");
    return v;
}

} // namespace

const char *Dbu_get_dbversion(void)
{
    if (dbu_state().dbversion.empty())
        dbu_state().dbversion = dbu_read_version();
    return dbu_state().dbversion.c_str();
}

const char *Dbu_get_dbversion_d(void) { return dbu_read_version(); }
const char *Dbu_get_dbpath(void) { return dbu_getter(DBU_ROW_DBPATH); }
const char *Dbu_get_schema_version(void) { return dbu_getter(DBU_ROW_SCHEMA); }
int Dbu_set_dbversion(const char *text) { return dbu_set_control(DBU_ROW_DBVERSION, text); }
int Dbu_set_dbpath(const char *text) { return dbu_set_control(DBU_ROW_DBPATH, text); }
int Dbu_set_schema_version(const char *text) { return dbu_set_control(DBU_ROW_SCHEMA, text); }

void Dbu_sqlerr(const char *function)
{
    size_t length = sqlca.sqlerrm.sqlerrml;
    if (length > sizeof sqlca.sqlerrm.sqlerrmc)
        length = sizeof sqlca.sqlerrm.sqlerrmc;
    std::string text(sqlca.sqlerrm.sqlerrmc, length);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    Message_out(MESSAGE_ERROR, "%s\nFunction: %s\n", text.c_str(), function != nullptr ? function : "");
}

int Dbu_exec(const char *text)
{
    QVD_NIL(text);
    if (Ora_exec_immediate(text) != 0) {
        Dbu_sqlerr("dbu_exec");
        return 0;
    }
    return 1;
}

int Dbu_exec_quiet(const char *text, int *sqlcode, int *second)
{
    QVD_NIL(text);
    if (Ora_exec_immediate(text) == 0)
        return 1;
    if (sqlcode != nullptr)
        *sqlcode = sqlca.sqlcode;
    if (second != nullptr)
        *second = sqlca.sqlerrd[1];
    return 0;
}

#include "dbutil/dbu_control.h"

int dbu::control_read(int id, char *buffer, int size, bool *found) { return dbu_get_control(id, buffer, size, found); }
int dbu::control_write(int id, const char *value) { return dbu_set_control(id, value); }

int dbu::control_delete(int id)
{
    OraVar in[] = {{ORA_INT, &id, 4, nullptr}};
    Ora_write("delete from control where id = :v1", 1, in);
    if (sqlca.sqlcode < 0) {
        Dbu_sqlerr("dbu_delete_control");
        return 0;
    }
    return 1;
}
