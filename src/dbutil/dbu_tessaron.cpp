// Runs the utility layer's database work through the sqli_ calls, which answer a negative number
// on failure and leave the codes in the global sqlca. The open database, the lock and isolation
// modes and the transaction level live in dbu_state(), and the calls build on each other through
// it: open first, then work, then close. The txnest functions decide which commits and cancels
// reach the server. Errors are turned into text in one place, Dbu_sqlerr, which has to run before
// the next call changes sqlca.
#define QVD_SRC "src/dbutil/dbu_tessaron"
/*
 * dbu_tessaron.cpp - the utility layer's SQL-executing functions for the Tessaron
 * server, over the embedded-SQL calls.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "dbutil/dbu.h"
#include "dbutil/dbu_control.h"
#include "dbutil/dbu_state.h"
#include "dbutil/esqlvar.h"
#include "port/message.h"
#include "util/qvd.h"

using dbu::dbu_state;

namespace {

constexpr int DBU_MSGBUF = 256; /* the client's message text */

/* Reads control row id into buffer (size bytes): 1 with the text, empty for no row or
 * NULL, and *found set when the row exists; 0 after an SQL error or when the text does
 * not fit (printed). */
int dbu_get_control(int id, char *buffer, int size, bool *found)
{
    // Static, so that the record handed to the client library outlives the call; each of the fixed
    // statements in this unit has its own.
    static sqli_curs_rec rec;
    static constexpr const char *text = "select info from control where id = ?";
    char info[DBU_INFO_MAX + 1] = {};
    int16_t ind = 0;
    sqlvar in[] = {esqlv::int_var(&id)};
    sqlvar out[] = {esqlv::text_out(info, sizeof info, &ind)};
    sqli_slct(1, &rec, text, 1, in, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbu_sqlerr("dbu_get_control");
        return 0;
    }
    *found = sqlca.sqlcode != SQLNOTFOUND;
    // A missing row passes the error test above because its code is not negative. It is answered
    // like a NULL, with empty text, and only *found tells the two apart.
    if (!*found || ind < 0)
        info[0] = '\0';
    // Room for the NUL is counted: with size 10 a text of 9 characters fits and one of 10 is
    // refused. The caller's buffer is not touched in that case.
    if (strlen(info) >= static_cast<size_t>(size)) {
        Message_out(MESSAGE_ERROR, "Insufficient buffer size for dbu_get_control function.\n");
        return 0;
    }
    snprintf(buffer, static_cast<size_t>(size), "%s", info);
    return 1;
}

// Reads the row first to choose between insert and update, as an update that matches no row would
// not show up as an error. The change is left to the caller's transaction.
int dbu_set_control(int id, const char *value)
{
    QVD_NIL(value);
    char info[DBU_INFO_MAX + 1];
    bool exists = false;
    // The old text is not needed, only whether the row exists; when that cannot be read, nothing
    // is written.
    if (!dbu_get_control(id, info, sizeof info, &exists))
        return 0;
    // Longer values are cut to DBU_INFO_MAX characters without a message.
    snprintf(info, sizeof info, "%s", value);
    if (!exists) {
        static sqli_stmt_rec rec;
        static constexpr const char *text = "insert into control ( id , nextid , info ) values ( ? , 0 , ? )";
        sqlvar in[] = {esqlv::int_var(&id), esqlv::text_in(info)};
        sqli_stmt(1, &rec, text, 2, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    } else {
        static sqli_stmt_rec rec;
        static constexpr const char *text = "update control set info = ? where id = ?";
        // Parameters are matched to the question marks by position, so here the text comes before
        // the id, the reverse of the insert.
        sqlvar in[] = {esqlv::text_in(info), esqlv::int_var(&id)};
        sqli_stmt(1, &rec, text, 2, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    }
    if (sqlca.sqlcode < 0) {
        Dbu_sqlerr("dbu_set_control");
        return 0;
    }
    return 1;
}

/* A getter's answer: the row's text in the getter's buffer, empty when missing or on
 * failure. */
const char *dbu_getter(int id)
{
    // Each row has its own buffer in the process state: row 1 uses entry 0, and only ids 1 to 3
    // are valid. The next call for the same row replaces the text behind the pointer.
    char *buffer = dbu_state().getter[id - 1];
    bool found = false;
    if (!dbu_get_control(id, buffer, DBU_INFO_MAX + 1, &found))
        buffer[0] = '\0';
    return buffer;
}

// An empty answer may mean a missing row, a NULL or a failed read; the message is printed for all
// three.
const char *dbu_read_version(void)
{
    const char *v = dbu_getter(DBU_ROW_DBVERSION);
    if (*v == '\0')
        Message_out(MESSAGE_ERROR, "Version not found in database.\n");
    return v;
}

// Opens the database by name alone, without credentials. With quiet set nothing is printed, and
// the answer is still 0. The state is changed only after the server has accepted the open.
int dbu_open(const char *name, int mode, bool quiet)
{
    if (name == nullptr || *name == '\0')
        return 0;
    if (mode != DBU_SHARED && mode != DBU_EXCLUSIVE) {
        if (!quiet)
            Message_out(MESSAGE_ERROR, "unknown mode %d in function %s\n", mode, "dbu_open");
        return 0;
    }
    // The second argument asks for exclusive use; Dbu_active passes 1 here to probe for other
    // users.
    if (sqli_db_open(name, mode == DBU_EXCLUSIVE) < 0) {
        if (!quiet)
            Dbu_sqlerr("dbu_open");
        return 0;
    }
    dbu_state().is_open = 1;
    dbu_state().dbname = name;
    return 1;
}

/* Runs a statement without parameters; 1, or 0 with the error printed under function. */
int dbu_run(const char *text, const char *function)
{
    // Only a negative answer is a failure; anything else counts as done.
    if (sqli_exec_immed(text) < 0) {
        Dbu_sqlerr(function);
        return 0;
    }
    return 1;
}

/* The outermost ROLLBACK WORK; 1 or 0 (printed under "dbu_cancel"). */
int dbu_rollback(void)
{
    // The nesting level is not changed here; the callers settle it themselves.
    Message_out(MESSAGE_DEBUG, "Canceling transaction. (rollback work;)\n");
    if (sqli_trans_rollback() < 0) {
        Dbu_sqlerr("dbu_cancel");
        return 0;
    }
    return 1;
}

} // namespace

// The level is the index, 0 to 3, from the loosest to the strictest. Another level gives null, on
// which Dbu_set_iso_level relies to refuse it.
const char *Dbu_iso_statement(int level)
{
    static constexpr const char *statements[] = {
        "set isolation to dirty read",
        "set isolation to committed read",
        "set isolation to cursor stability",
        "set isolation to repeatable read",
    };
    return level >= 0 && level <= 3 ? statements[level] : nullptr;
}

char *Dbu_sqlerr_detail(char *buffer, int size)
{
    QVD_NIL(buffer);
    QVD_ASSERT(size > 0);
    /* The error parameter is data from the server: it is put in for the one "%s" as
     * text, and the message itself is never used as a format. */
    char message[DBU_MSGBUF] = {};
    // One byte longer than the server's array and zero-filled, so the copy ends with a NUL even
    // when the parameter fills the array completely.
    char param[sizeof sqlca.sqlerrm + 1] = {};
    memcpy(param, sqlca.sqlerrm, sizeof sqlca.sqlerrm);
    int code = sqlca.sqlcode;
    // Looks up the message text that belongs to the code; the last byte is then forced to NUL, so
    // the text is a valid string whatever its length.
    rgetmsg(code, message, sizeof message);
    message[sizeof message - 1] = '\0';
    std::string detail = message;
    // Only the first "%s" is replaced: "no table %s" with the parameter "bind" becomes "no table
    // bind". A "%s" inside the parameter stays as plain text.
    size_t at = detail.find("%s");
    if (at != std::string::npos)
        detail.replace(at, 2, param);
    if (!detail.empty() && detail.back() == '\n')
        detail.pop_back();
    snprintf(buffer, static_cast<size_t>(size), "%s", detail.c_str());
    return buffer;
}

// Goes to the server until a non-empty version comes back, then answers from the state. An empty
// result is tried again at the next call.
const char *Dbu_get_dbversion(void)
{
    if (dbu_state().dbversion.empty())
        dbu_state().dbversion = dbu_read_version();
    return dbu_state().dbversion.c_str();
}

// Reads the row at every call and does not touch the kept version.
const char *Dbu_get_dbversion_d(void) { return dbu_read_version(); }
const char *Dbu_get_dbpath(void) { return dbu_getter(DBU_ROW_DBPATH); }
const char *Dbu_get_schema_version(void) { return dbu_getter(DBU_ROW_SCHEMA); }
int Dbu_set_dbversion(const char *text) { return dbu_set_control(DBU_ROW_DBVERSION, text); }
int Dbu_set_dbpath(const char *text) { return dbu_set_control(DBU_ROW_DBPATH, text); }
int Dbu_set_schema_version(const char *text) { return dbu_set_control(DBU_ROW_SCHEMA, text); }

int Dbu_open(const char *name, int mode) { return dbu_open(name, mode, false); }
int Dbu_open_quietly(const char *name, int mode) { return dbu_open(name, mode, true); }

// Rolls back unfinished work first, with a warning that tells whether a commit was under way, and
// then resets the nesting whatever the rollback answered.
int Dbu_close(void)
{
    auto &st = dbu_state();
    if (!st.is_open) {
        Message_out(MESSAGE_ERROR, "Database is not opened yet.\n");
        return 0;
    }
    if (st.tx.committing) {
        Message_out(MESSAGE_WARNING, "Closing database while committing work.\n");
        dbu_rollback();
    } else if (st.tx.level > 0) {
        Message_out(MESSAGE_WARNING, "Closing database while in a transaction.\n");
        dbu_rollback();
    }
    st.tx.reset();
    if (sqli_db_close() < 0) {
        Dbu_sqlerr("dbu_close");
        return 0;
    }
    // Cleared only after the server has closed the database; after a failure it stays marked open,
    // and Dbu_close may be called again.
    st.is_open = 0;
    return 1;
}

int Dbu_active(const char *name)
{
    if (name == nullptr || *name == '\0')
        return DBU_NO_DATABASE;
    if (dbu_state().is_open)
        return DBU_IN_USE;
    // An exclusive open succeeds only when nobody else has the database open, so success answers
    // "not in use". It is closed at once, and the state is not changed by the probe.
    if (sqli_db_open(name, 1) == 0) {
        sqli_db_close();
        return DBU_NOT_IN_USE;
    }
    // sqlca still holds the outcome of the failed open. Code -425 is answered as in use, any other
    // as no database.
    return sqlca.sqlcode == -425 ? DBU_IN_USE : DBU_NO_DATABASE;
}

// Recognises a project database by five of its tables in the server's catalogue, which are looked
// up in lower case here.
int Dbu_is_cm(void)
{
    if (!dbu_state().is_open) {
        Message_out(MESSAGE_ERROR, "Database is not opened yet.\n");
        return 0;
    }
    static sqli_curs_rec rec;
    static constexpr const char *text = "select count(*) from systables where tabname in "
                                        "( 'attrib' , 'bind' , 'bsite' , 'compver' , 'relate' )";
    int count = 0;
    sqlvar out[] = {esqlv::int_var(&count)};
    sqli_slct(1, &rec, text, 0, nullptr, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbu_sqlerr("dbu_is_cm");
        return 0;
    }
    // All five must be found: a count of 4 answers 0.
    return sqlca.sqlcode == 0 && count == 5;
}

// Modes 0 and 1 both wait for a lock, 2 fails at once, and another value is refused before
// anything is sent. The mode is remembered only when the server has taken it.
int Dbu_set_lock_mode(int mode)
{
    const char *text = mode == 0 || mode == 1 ? "set lock mode to wait"
                       : mode == 2            ? "set lock mode to not wait"
                                              : nullptr;
    if (text == nullptr) {
        Message_out(MESSAGE_ERROR, "ERROR: unknown lock mode: %d in function %s\n", mode, "dbu_set_lock_mode");
        return 0;
    }
    if (!dbu_run(text, "dbu_set_lock_mode"))
        return 0;
    dbu_state().lock_mode = mode;
    return 1;
}

int Dbu_set_iso_level(int level)
{
    const char *text = Dbu_iso_statement(level);
    if (text == nullptr) {
        Message_out(MESSAGE_ERROR, "ERROR: unknown isolation level: %d in function %s\n", level,
                    "dbu_set_iso_level");
        return 0;
    }
    // A failure leaves iso_level at the previous value, which is still the one in force.
    if (!dbu_run(text, "dbu_set_iso_level"))
        return 0;
    dbu_state().iso_level = level;
    return 1;
}

// Prints the error of the last call with its two codes. For a few ISAM codes a fixed text that
// tells the user what to do stands in for the server's message.
void Dbu_sqlerr(const char *function)
{
    struct Fixed {
        int isam;
        const char *text;
    };
    static constexpr Fixed fixed[] = {
        {-143, "Database is busy. Please retry your operation."},
        {-131, "Dbspace is full. Please expand the dbspace on the database server, then retry your operation."},
        {-129, "Number of users exceed the maximum users allowed for the database server. Please retry "
               "your operation later."},
        {-100, "Cannot insert new record - Duplicate value for key. Use a different CV part name or "
               "attribute name that does not already exist."},
    };
    // Sized for the message text plus a full parameter, so putting the parameter in does not cut
    // it.
    char detail[DBU_MSGBUF + sizeof sqlca.sqlerrm];
    Dbu_sqlerr_detail(detail, sizeof detail);
    // The codes in the table differ, so at most one entry matches. With ISAM -100 the user reads
    // the duplicate-value text, while both codes are still printed below it.
    for (const Fixed &f : fixed)
        if (esqlv::isam() == f.isam)
            snprintf(detail, sizeof detail, "%s", f.text);
    Message_out(MESSAGE_ERROR, "%s\nFunction: %s\nTESSARON: %d, ISAM: %d\n\n", detail,
                function != nullptr ? function : "", sqlca.sqlcode, esqlv::isam());
}

int Dbu_exec(const char *text)
{
    QVD_NIL(text);
    return dbu_run(text, "dbu_exec");
}

// Leaves the printing and the judgement to the caller. The targets may be null and are written
// only on failure.
int Dbu_exec_quiet(const char *text, int *sqlcode, int *isamcode)
{
    QVD_NIL(text);
    if (sqli_exec_immed(text) >= 0)
        return 1;
    if (sqlcode != nullptr)
        *sqlcode = sqlca.sqlcode;
    if (isamcode != nullptr)
        *isamcode = esqlv::isam();
    return 0;
}

// Prepares the query, declares a cursor on it and fetches one row. Every path after a successful
// prepare has to free the statement. Since -1 also stands for failure, the query should give
// values that are not negative.
int Dbu_fetch_long_val(const char *query)
{
    QVD_NIL(query);
    sqli_curs *stmt = sqli_prep(1, "long_val_query", query, nullptr, nullptr, 0, 0, 0);
    if (stmt == nullptr) {
        Dbu_sqlerr("dbu_fetch_long_val");
        return -1;
    }
    sqli_curs *curs = sqli_curs_locate(1, "long_val_cursor", SQLI_LOC_DECL_CURSOR);
    if (curs == nullptr || sqli_curs_decl_dynm(1, curs, "long_val_cursor", stmt, 0, 0) < 0) {
        Dbu_sqlerr("dbu_fetch_long_val");
        sqli_curs_free(1, stmt);
        return -1;
    }
    int value = -1;
    int16_t ind = 0;
    sqlvar out[] = {esqlv::int_var(&value, &ind)};
    sqlda outd = esqlv::descriptor(out, 1);
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    // The fetch is tried only when the open worked. A fetch without a row is not negative, so ok
    // stays true and found, read from sqlca just below, becomes false.
    int ok = sqli_curs_open(1, curs, nullptr, nullptr, nullptr, 0, 0) >= 0 &&
             sqli_curs_fetch(1, curs, nullptr, &outd, nullptr, &next) >= 0;
    bool found = ok && sqlca.sqlcode == 0;
    if (!ok)
        Dbu_sqlerr("dbu_fetch_long_val");
    // From here on an error is printed only if none was before, so the user sees the first cause.
    // A failed close also turns the answer into -1.
    if (sqli_curs_close(1, curs) < 0 && ok) {
        Dbu_sqlerr("dbu_fetch_long_val");
        ok = 0;
    }
    // The cursor goes before the statement it was declared on.
    sqli_curs_free(1, curs);
    if (sqli_curs_free(1, stmt) < 0 && ok) {
        Dbu_sqlerr("dbu_fetch_long_val");
        ok = 0;
    }
    /* No row and a NULL value answer -1 as an error does. */
    return ok && found && ind >= 0 ? value : -1;
}

// Only the outermost start sends a BEGIN WORK; inner ones just raise the level. When the server
// refuses, the level is left as it was. The answer is the level to pass to Dbu_commit or
// Dbu_cancel.
int Dbu_start(void)
{
    auto &tx = dbu_state().tx;
    if (!dbtx::txnest_may_start(tx))
        return 0;
    if (tx.level == 0) {
        Message_out(MESSAGE_DEBUG, "Starting transaction (begin work;).\n");
        if (sqli_trans_begin2(1) < 0) {
            Dbu_sqlerr("dbu_start");
            return 0;
        }
    }
    return dbtx::txnest_opened(tx);
}

// The level must be the innermost one. If the nesting record finds nothing to send, the answer is
// 1, or 0 when it refused the commit.
int Dbu_commit(int level)
{
    auto &tx = dbu_state().tx;
    QVD_ASSERT(level > 0 && level == tx.level);
    bool refused = false;
    if (dbtx::txnest_commit(tx, level, &refused) == dbtx::TxStep::NOTHING)
        return refused ? 0 : 1;
    Message_out(MESSAGE_DEBUG, "Committing transaction. (commit work;)\n");
    bool ok = sqli_trans_commit() >= 0;
    dbtx::txnest_committed(tx, ok);
    if (ok)
        return 1;
    // Printed before the rollback below, which would replace the codes in sqlca.
    Dbu_sqlerr("dbu_commit");
    /* The server may still hold the transaction: end it. */
    dbtx::txnest_rolled_back_after_commit(tx, dbu_rollback() != 0);
    return 0;
}

// May name an outer level too: at level 3, Dbu_cancel(1) is allowed, while a commit would have to
// name 3.
int Dbu_cancel(int level)
{
    auto &tx = dbu_state().tx;
    QVD_ASSERT(level > 0 && level <= tx.level);
    if (dbtx::txnest_cancel(tx, level) == dbtx::TxStep::NOTHING)
        return 1;
    return dbu_rollback();
}

// Answers the transaction level for Dbu_unlock once all tables are locked, 0 when the control
// table could not be locked, and -1 for the other failures.
int Dbu_lock(const char *name)
{
    QVD_NIL(name);
    Message_out(MESSAGE_OUT, "opening database %s...\n", name);
    if (!Dbu_open(name, DBU_SHARED)) {
        Message_out(MESSAGE_ERROR, "Failed to select database %s, aborting\n", name);
        return -1;
    }
    // Set before the locks are asked for, so that a table held by another session makes the
    // statement wait instead of failing at once.
    if (!Dbu_set_lock_mode(0)) {
        Message_out(MESSAGE_ERROR, "Failed to set lock mode to wait.\n");
        return -1;
    }
    if (*Dbu_get_dbversion() == '\0') {
        Message_out(MESSAGE_ERROR, "Failed to identify a version number for database %s\n", name);
        return -1;
    }
    int depth = Dbu_start();
    if (depth == 0) {
        Dbu_sqlerr("begin work");
        return -1;
    }
    Message_out(MESSAGE_DEBUG, "locking tables...\n");
    struct Lock {
        const char *statement, *name, *confirmation;
    };
    static constexpr Lock locks[] = {
        {" lock table attrib in share mode", "lock attrib", "locked attrib\n"},
        {" lock table bind in share mode", "lock bind", "locked bind\n"},
        {" lock table bsite in share mode", "lock bsite", "locked bsite\n"},
        {" lock table compver in share mode", "lock compver", "locked compver\n"},
        {" lock table control in share mode", "lock control", "locked control\n"},
        {" lock table relate in share mode", "lock relate", "locked relate\n"},
    };
    for (const Lock &l : locks) {
        if (!dbu_run(l.statement, l.name)) {
            // The rollback gives back the tables locked so far; dbu_run has already printed the
            // error.
            Dbu_unlock(depth);
            return strcmp(l.name, "lock control") == 0 ? 0 : -1;
        }
        Message_out(MESSAGE_DEBUG, "%s", l.confirmation);
    }
    Message_out(MESSAGE_OUT, "locked database %s\n", name);
    return depth;
}

// The locks belong to the transaction, so cancelling it is what releases them; changes made
// meanwhile are undone too.
int Dbu_unlock(int depth)
{
    Message_out(MESSAGE_DEBUG, "unlocking tables...\n");
    if (!Dbu_cancel(depth))
        return 0;
    Message_out(MESSAGE_OUT, "unlocked database.\n");
    return 1;
}

// Mode 1 runs the full list of statements; any other value sends the single low refresh for the
// whole database.
int Dbu_update_statistics(int mode)
{
    const char *name = dbu_state().dbname.c_str();
    if (mode != 1) {
        Message_out(MESSAGE_OUT, "Updating statistics low ...\n");
        if (!Dbu_exec("UPDATE STATISTICS;")) {
            Message_out(MESSAGE_ERROR, "Failed to update statistics low on TESSARON database %s\n", name);
            return 0;
        }
        return 1;
    }
    // The included list is a series of DBU_STAT entries, and the macro turns each into one string
    // of the array. A statement is added there and needs no change here.
    static constexpr const char *statements[] = {
#define DBU_STAT(text) text,
#include "dbutil/dbu_statistics_tessaron.def"
#undef DBU_STAT
    };
    Message_out(MESSAGE_OUT, "Updating statistics ...\n");
    Message_out(MESSAGE_DEBUG, "UPDATE STATISTICS MEDIUM in every tables.\n");
    Message_out(MESSAGE_DEBUG, "UPDATE STATISTICS HIGH for the first column in each index of tables.\n");
    Message_out(MESSAGE_DEBUG, "UPDATE STATISTICS LOW for all columns in each multi-columns index of tables.\n");
    for (const char *text : statements) {
        Message_out(MESSAGE_DEBUG, "%s\n", text);
        // The first failure ends the run; statements further down the list are not tried.
        if (!Dbu_exec(text)) {
            Message_out(MESSAGE_ERROR, "Failed to update statistics on TESSARON database %s\n", name);
            return 0;
        }
    }
    return 1;
}

/* The Tessaron server has no database users of its own: nothing to ask or set. */
const char *Dbu_get_user_password(const char *value) { return value; }
const char *Dbu_register_user_password(const char *value) { return value; }
int Dbu_set_admin_password(void) { return 0; }
// Answers success without opening anything or changing the state, so work on a project still needs
// Dbu_open.
int Dbu_dbaopen(void) { return 1; }

int dbu::control_read(int id, char *buffer, int size, bool *found) { return dbu_get_control(id, buffer, size, found); }
int dbu::control_write(int id, const char *value) { return dbu_set_control(id, value); }

// Only a negative answer is a failure, so deleting a row that is not there answers 1.
int dbu::control_delete(int id)
{
    static sqli_stmt_rec rec;
    static constexpr const char *text = "delete from control where id = ?";
    sqlvar in[] = {esqlv::int_var(&id)};
    if (sqli_stmt(1, &rec, text, 1, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0) {
        Dbu_sqlerr("dbu_delete_control");
        return 0;
    }
    return 1;
}
