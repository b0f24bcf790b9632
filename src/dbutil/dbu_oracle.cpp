// Runs the utility layer's database work through the Ora_ calls and reads their outcome from the
// global sqlca, so an error has to be reported before another call replaces it. One session serves
// the process: an open marks it in dbu_state(), later calls work on it, and Dbu_close rolls back
// unfinished work before releasing it. Transactions nest by a level kept in the same state, and
// the txnest functions decide when a commit or cancel goes on to the server. Dbu_lock joins these
// parts: it opens, checks the version, starts a transaction and locks the tables; Dbu_unlock ends
// that transaction.
#define QVD_SRC "src/dbutil/dbu_oracle"
/*
 * dbu_oracle.cpp - the utility layer's SQL-executing functions for an Oracle server:
 * the control rows, the server's error text, statements executed immediately, the
 * administrative sessions (operating-system or database authentication, SYSDBA for
 * "sys"), the credentials of privileged operations, the administrator's password
 * change, the count of other sessions, the project tables in the server's catalogue,
 * isolation and lock modes, the utility transactions (the server starts them by itself)
 * and the statistics refresh (DBMS_STATS over the session's schema).
 *
 * Passwords live in buffers of this unit and in the one connect or ALTER USER text;
 * they are never printed, echoed or put into the environment, and the connect texts are
 * wiped after the call.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "dbutil/dbu.h"
#include "dbutil/dbu_oracle.h"
#include "dbutil/dbu_state.h"
#include "oraclient.h"
#include "port/env.h"
#include "port/message.h"
#include "prod/prod.h"
#include "prodadm/prodadm.h"
#include "util/qvd.h"

using dbu::dbu_state;

namespace {

/* Reads control row id into buffer (size bytes): 1 with the text, empty for no row or
 * NULL, and *found set when the row exists; 0 after an error or when the text does not
 * fit (printed). */
int dbu_get_control(int id, char *buffer, int size, bool *found)
{
    // The text is fetched into a local of full length first, so the caller's buffer stays
    // untouched when the read fails or the text does not fit.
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
    // A negative indicator marks a NULL column. It is answered like a missing row, with empty
    // text, but *found stays true, so dbu_set_control still picks the update.
    if (!*found || ind < 0)
        info[0] = '\0';
    // A positive indicator is Oracle's sign that the value was cut to fit info. The length test
    // leaves room for the NUL: with size 10 a text of 9 characters passes and one of 10 is
    // refused.
    if (strlen(info) >= static_cast<size_t>(size) || ind > 0) {
        Message_out(MESSAGE_ERROR, "Insufficient buffer size for dbu_get_control function.\n");
        return 0;
    }
    snprintf(buffer, static_cast<size_t>(size), "%s", info);
    return 1;
}

// Writes the text of row id, after a read that decides between insert and update: an update
// matching no row gives no negative code, so it could not tell by itself that the row is missing.
// Nothing is committed here; the change belongs to the caller's transaction.
int dbu_set_control(int id, const char *value)
{
    QVD_NIL(value);
    char info[DBU_INFO_MAX + 1];
    bool exists = false;
    // Only exists matters from this read; the old text in info is thrown away and the buffer used
    // again. A failed read ends the write, because exists would then say nothing.
    if (!dbu_get_control(id, info, sizeof info, &exists))
        return 0;
    // A value longer than DBU_INFO_MAX characters is cut to that length without a message.
    snprintf(info, sizeof info, "%s", value);
    if (!exists) {
        OraVar in[] = {{ORA_INT, &id, 4, nullptr}, {ORA_STRING, info, sizeof info, nullptr}};
        Ora_write("insert into control ( id , nextid , info ) values ( :v1 , 0 , :v2 )", 2, in);
    } else {
        // The binds follow the order of :v1 and :v2 in the text, so the update takes info first
        // and id second, the reverse of the insert.
        OraVar in[] = {{ORA_STRING, info, sizeof info, nullptr}, {ORA_INT, &id, 4, nullptr}};
        Ora_write("update control set info = :v1 where id = :v2", 2, in);
    }
    if (sqlca.sqlcode < 0) {
        Dbu_sqlerr("dbu_set_control");
        return 0;
    }
    return 1;
}

// Answers the text of control row id from a buffer in the process state. Each row has its own, so
// the pointer stays valid, but the next call for the same row replaces the text behind it. The id
// picks the buffer as id - 1 in an array of three and must therefore be 1 to 3.
const char *dbu_getter(int id)
{
    char *buffer = dbu_state().getter[id - 1];
    bool found = false;
    // The buffer may still hold an earlier answer; emptying it keeps a failed read from passing
    // for a good one.
    if (!dbu_get_control(id, buffer, DBU_INFO_MAX + 1, &found))
        buffer[0] = '\0';
    return buffer;
}

// A missing row, a NULL and a failed read all come back as an empty string with this message;
// after an SQL error it follows the one that dbu_get_control has printed.
const char *dbu_read_version(void)
{
    const char *v = dbu_getter(DBU_ROW_DBVERSION);
    if (*v == '\0')
        Message_out(MESSAGE_ERROR, "Version not found in database.\n");
    return v;
}

} // namespace

// Reads the row until it gives a non-empty version and then answers from the state without going
// to the server. An empty result is not a hit, so the next call reads again.
const char *Dbu_get_dbversion(void)
{
    if (dbu_state().dbversion.empty())
        dbu_state().dbversion = dbu_read_version();
    return dbu_state().dbversion.c_str();
}

// Reads the row at every call and leaves the kept version alone, so it shows what the session sees
// in the table now.
const char *Dbu_get_dbversion_d(void) { return dbu_read_version(); }
const char *Dbu_get_dbpath(void) { return dbu_getter(DBU_ROW_DBPATH); }
const char *Dbu_get_schema_version(void) { return dbu_getter(DBU_ROW_SCHEMA); }
int Dbu_set_dbversion(const char *text) { return dbu_set_control(DBU_ROW_DBVERSION, text); }
int Dbu_set_dbpath(const char *text) { return dbu_set_control(DBU_ROW_DBPATH, text); }
int Dbu_set_schema_version(const char *text) { return dbu_set_control(DBU_ROW_SCHEMA, text); }

// Prints the server's message from sqlca with the name of the failing step. It must run directly
// after the failed call, since the next Ora_ call may overwrite sqlca. A null function prints as
// an empty name.
void Dbu_sqlerr(const char *function)
{
    size_t length = sqlca.sqlerrm.sqlerrml;
    // The message array is taken by its length and not by a NUL; the length is held to the array's
    // size so that the copy cannot read past it.
    if (length > sizeof sqlca.sqlerrm.sqlerrmc)
        length = sizeof sqlca.sqlerrm.sqlerrmc;
    std::string text(sqlca.sqlerrm.sqlerrmc, length);
    // One line end is dropped because the format below adds its own.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    Message_out(MESSAGE_ERROR, "%s\nFunction: %s\n", text.c_str(), function != nullptr ? function : "");
}

// Runs one statement without binds and prints a failure under "dbu_exec". Use Dbu_exec_quiet where
// a failure is expected and the caller wants to judge the codes.
int Dbu_exec(const char *text)
{
    QVD_NIL(text);
    if (Ora_exec_immediate(text) != 0) {
        Dbu_sqlerr("dbu_exec");
        return 0;
    }
    return 1;
}

// Prints nothing and hands the error codes to the caller instead. Both pointers may be null, and
// neither target is written on success, so callers must not read them after an answer of 1.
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

// These two give the unit's private row functions names that can be called from outside it.
int dbu::control_read(int id, char *buffer, int size, bool *found) { return dbu_get_control(id, buffer, size, found); }
int dbu::control_write(int id, const char *value) { return dbu_set_control(id, value); }

// A row that does not exist is no error: only a negative code fails, so deleting it answers 1.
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

namespace {

// The writes go through a volatile pointer because a compiler may drop plain stores to memory that
// is not read again, and the password would then stay behind.
void wipe(void *p, size_t n)
{
    volatile unsigned char *b = static_cast<volatile unsigned char *>(p);
    while (n-- > 0)
        *b++ = 0;
}

/* The credentials asked once per process. */
struct Credentials {
    // True once user and password are both filled; until then the two arrays must not be used.
    bool cached = false;
    char user[DBU_CREDENTIAL_MAX + 1] = {};
    char password[DBU_CREDENTIAL_MAX + 1] = {};
    // The function Dbu_dbaopen asks for credentials; null until one is registered, and kept when
    // the cached pair is forgotten.
    Dbu_user_password_func func = nullptr;
};
// The record is a local static, so it is built at the first use and every function here shares the
// same one.
Credentials &credentials()
{
    static Credentials c;
    return c;
}

/* Cuts blanks, tabs and line ends at both ends, in place. */
void trim(char *text)
{
    // With "  ab \n" the loop takes n from 6 to 4, lead is 2, and the move shifts 3 bytes: "ab"
    // and its NUL. A text of white space alone is emptied by the loop, which leaves just the NUL
    // to move. The cast is needed because isspace is undefined for negative char values.
    size_t n = strlen(text);
    while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1])))
        text[--n] = '\0';
    size_t lead = strspn(text, " \t\r\n");
    memmove(text, text + lead, n - lead + 1);
}

/* One line of standard input into buffer (size bytes), its newline cut; false at the
 * end of the input. */
bool read_line(char *buffer, int size)
{
    // At most size - 1 characters are taken. At the end of the input the buffer is emptied, so
    // callers that ignore the answer still find a valid string.
    if (fgets(buffer, size, stdin) == nullptr) {
        buffer[0] = '\0';
        return false;
    }
    buffer[strcspn(buffer, "\n")] = '\0';
    return true;
}

/* A line read with the terminal's echo off (when standard input is a terminal), white
 * space cut at both ends, then a newline printed. */
void read_secret(char *buffer, int size)
{
    // tcgetattr fails when standard input is a pipe or a file; the terminal is then left alone and
    // the line is read as it comes.
    struct termios saved {};
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        struct termios quiet = saved;
        // Only the echo bit is cleared, so line editing and signals work as before. TCSAFLUSH also
        // discards input typed ahead of the prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    read_line(buffer, size);
    // The complete saved settings go back as soon as the line is read; without this the user's
    // terminal would stay without echo.
    if (tty)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    trim(buffer);
    Message_out(MESSAGE_OUT, "\n");
}

// Names the database user for administration: the configured one, or the built-in default when
// that is null or empty. The open and the password change both take it from here, so they act on
// the same account.
const char *admin_user()
{
    const char *user = prodadm_GetAdminUser();
    return user != nullptr && *user != '\0' ? user : "qvd_root";
}

/* Connects with text, then wipes it; 1, or 0 with sqlca holding the error. */
int connect(std::string &text)
{
    // The result is kept so that the wipe happens after success and failure alike. The text comes
    // by reference, which makes it the caller's own copy that is cleared, and the wipe leaves
    // sqlca as it is for the error report.
    int rc = Ora_connect(text.c_str());
    wipe(text.data(), text.size());
    return rc == 0;
}

/* The schema: the name before "@". */
std::string schema_of(const char *name)
{
    // "proj@db" gives "proj"; a name without "@" is taken whole.
    std::string schema = name;
    size_t at = schema.find('@');
    if (at != std::string::npos)
        schema.erase(at);
    return schema;
}

// Opens the session in three steps: choose the connect text, connect, then switch to the project's
// schema. The state is marked only after the connect, and a failed switch closes the session
// again. With quiet set, an unknown mode and a failed connect are not printed, and the answer is
// still 0.
int dbu_open_imp(const char *name, int mode, bool quiet)
{
    if (name == nullptr)
        return 0;
    const char *authent = prod_GetDBMSAuthent();
    Message_out(MESSAGE_DEBUG, "DBMS Authentication: %s\n", authent);
    if (mode != DBU_SHARED && mode != DBU_EXCLUSIVE) {
        if (!quiet)
            Message_out(MESSAGE_ERROR, "unknown mode %d in function %s\n", mode, "dbu_open");
        return 0;
    }
    // A lone "/" asks Oracle for operating-system authentication. Only when the product is set to
    // "database", in whatever case, is it replaced by the administrator's name and password.
    std::string text = "/";
    if (strcasecmp(authent, "database") == 0) {
        char password[DBU_CREDENTIAL_MAX] = {};
        if (prodadm_GetUnixAdminUserInfo(password, sizeof password) != 0) {
            wipe(password, sizeof password);
            Message_out(MESSAGE_ERROR, "Could not get the admin user password information.\n");
            return 0;
        }
        // The password moves into the connect text and its buffer is cleared at once; connect()
        // clears the text in turn.
        text = std::string(admin_user()) + "/" + password;
        wipe(password, sizeof password);
    }
    /* Both modes connect alike: the server has no exclusive open. */
    if (!connect(text)) {
        if (!quiet)
            Dbu_sqlerr("dbu_open");
        return 0;
    }
    // This has to be set before the ALTER SESSION, because Dbu_close, called when that fails,
    // refuses to work on a session not marked open.
    dbu_state().is_open = 1;
    std::string schema = schema_of(name);
    // The connected user is usually not the owner of the project's tables. With the current schema
    // set, the unqualified names in this unit, such as control, are looked up in the project's
    // schema.
    std::string alter = "alter session set current_schema=" + schema;
    if (!Dbu_exec(alter.c_str())) {
        Dbu_close();
        return 0;
    }
    // The environment gets the bare schema while the state keeps the name as given: for "proj@db"
    // these are "proj" and "proj@db".
    Env_Set("QVD_DBNAME", schema.c_str());
    dbu_state().dbname = name;
    return 1;
}

// The rollback shared by Dbu_cancel, a failed commit and Dbu_close. It leaves the nesting level
// alone, which each of these callers settles separately.
int dbu_rollback(void)
{
    Message_out(MESSAGE_DEBUG, "Canceling transaction. (rollback;)\n");
    if (Ora_rollback() != 0) {
        Dbu_sqlerr("dbu_cancel");
        return 0;
    }
    return 1;
}

/* The prompt lines of an operation type. */
void prompt(int type)
{
    static constexpr const char *wide[] = {"Enter user-name who has privileges of\n",
                                           "CREATE USER, DROP USER, SELECT ANY SEQUENCE,\n",
                                           "CREATE ANY SEQUENCE, ALTER ANY SEQUENCE,\n",
                                           "CREATE ANY INDEX, DROP ANY INDEX, ALTER ANY INDEX,\n",
                                           "CREATE ANY TABLE, DROP ANY TABLE, ALTER ANY TABLE,\n",
                                           "SELECT ANY TABLE, INSERT ANY TABLE, UPDATE ANY TABLE,\n",
                                           "DELETE ANY TABLE, and GRANT ANY OBJECT PRIVILEGE: ",
                                           nullptr};
    static constexpr const char *drop[] = {"Enter user-name who has DROP USER privilege: ", nullptr};
    static constexpr const char *index[] = {"Enter user-name who has privileges of\n",
                                            "CREATE ANY INDEX and DROP ANY INDEX: ", nullptr};
    static constexpr const char *tables[] = {"Enter user-name who has privileges of\n",
                                             "CREATE ANY INDEX, DROP ANY INDEX, CREATE ANY TABLE,\n",
                                             "DROP ANY TABLE, ALTER ANY TABLE, INSERT ANY TABLE,\n",
                                             "SELECT ANY TABLE, GRANT ANY OBJECT PRIVILEGE,\n",
                                             "and SELECT ANY SEQUENCE: ", nullptr};
    static constexpr const char *alter[] = {"Enter user-name who has ALTER USER privilege: ", nullptr};
    // Entry 0 is a filler so that the type is the index itself: type 7 asks for the index
    // privileges, type 10 for ALTER USER.
    static constexpr const char *const *by_type[] = {nullptr, wide, wide,  drop, drop, wide,
                                                     wide,    index, wide, tables, alter};
    // Keeps the lookup off the null entry and inside the array; for another type no prompt is
    // printed, though the caller still reads the answers.
    if (type < 1 || type > 10)
        return;
    // Each list ends with a null pointer. Its last text has no line end, so the user types on the
    // same line.
    for (const char *const *line = by_type[type]; *line != nullptr; line++)
        Message_out(MESSAGE_OUT, "%s", *line);
}

} // namespace

extern "C" {

// The type only shapes the prompt. Once a pair is cached it is answered for every later type as
// well, whatever privileges that type would have named.
char *Dbu_get_user_password(char *user, char *password, int type)
{
    QVD_NIL(user);
    QVD_NIL(password);
    Credentials &c = credentials();
    if (!c.cached) {
        const char *env_user = Env_Get("QVD_ORA_USER");
        const char *env_password = Env_Get("QVD_ORA_PASSWD");
        // Both variables are needed to skip the questions. With the user alone, the name is shown
        // after the prompt as if typed and only the password is asked; a password alone is not
        // used.
        if (env_user != nullptr && env_password != nullptr) {
            snprintf(c.user, sizeof c.user, "%s", env_user);
            snprintf(c.password, sizeof c.password, "%s", env_password);
        } else {
            prompt(type);
            if (env_user != nullptr) {
                snprintf(c.user, sizeof c.user, "%s", env_user);
                Message_out(MESSAGE_OUT, "%s\n", c.user);
            } else {
                for (;;) {
                    bool more = read_line(c.user, sizeof c.user);
                    // With QVD_STDIN set the name is repeated in the output, since input that is
                    // not typed at a terminal would not appear there.
                    if (Env_Get("QVD_STDIN") != nullptr)
                        Message_out(MESSAGE_OUT, "%s\n", c.user);
                    // The end of the input also ends the loop; otherwise a closed input would
                    // repeat the question forever.
                    if (c.user[0] != '\0' || !more)
                        break;
                    Message_out(MESSAGE_OUT, "\nInvalid user-name '%s' please enter again: ", c.user);
                }
            }
            Message_out(MESSAGE_OUT, "Enter password: ");
            read_secret(c.password, sizeof c.password);
        }
        // Set only now that both arrays are filled, so later calls skip the environment and the
        // prompts.
        c.cached = true;
        Env_Set("QVD_ORA_USER", c.user);
    }
    snprintf(user, DBU_CREDENTIAL_MAX + 1, "%s", c.user);
    snprintf(password, DBU_CREDENTIAL_MAX + 1, "%s", c.password);
    return user;
}

// The previous function is returned so that a caller can put it back later. Registering null makes
// Dbu_dbaopen refuse.
Dbu_user_password_func Dbu_register_user_password(Dbu_user_password_func func)
{
    Dbu_user_password_func previous = credentials().func;
    credentials().func = func;
    return previous;
}

// The password is overwritten over its full length, the user name is only cut to empty. The
// registered function stays, and QVD_ORA_USER is not cleared.
void Dbu_forget_user_password(void)
{
    Credentials &c = credentials();
    wipe(c.password, sizeof c.password);
    c.user[0] = '\0';
    c.cached = false;
}

} // extern "C"

int Dbu_open(const char *name, int mode) { return dbu_open_imp(name, mode, false); }
int Dbu_open_quietly(const char *name, int mode) { return dbu_open_imp(name, mode, true); }

// Ends the session in a fixed order: roll back unfinished work, reset the nesting, mark the state
// closed, release the connection.
int Dbu_close(void)
{
    auto &st = dbu_state();
    if (!st.is_open) {
        Message_out(MESSAGE_ERROR, "Database is not opened yet.\n");
        return 0;
    }
    // A commit under way is told apart from an open level only for the warning; both are rolled
    // back before the release, which ends the session.
    if (st.tx.committing) {
        Message_out(MESSAGE_WARNING, "Closing database while committing work.\n");
        dbu_rollback();
    } else if (st.tx.level > 0) {
        Message_out(MESSAGE_WARNING, "Closing database while in a transaction.\n");
        dbu_rollback();
    }
    st.tx.reset();
    // Cleared before the release, so the state counts as closed even when the release fails, and a
    // further Dbu_close answers 0 with the "not opened" message.
    st.is_open = 0;
    if (Ora_commit_release() != 0) {
        Dbu_sqlerr("dbu_close");
        return 0;
    }
    return 1;
}

// Opens the database just to count the sessions on its schema, then closes it again. If this
// process already has a database open, the answer is "in use" without asking the server.
int Dbu_active(const char *name)
{
    if (name == nullptr)
        return DBU_NO_DATABASE;
    if (dbu_state().is_open)
        return DBU_IN_USE;
    if (!Dbu_open(name, DBU_SHARED)) {
        Message_out(MESSAGE_ERROR, "Cannot open database %s\n", name);
        return DBU_NO_DATABASE;
    }
    std::string schema = schema_of(name);
    // Oracle keeps unquoted names in upper case and compares them exactly, so "proj@db" must be
    // looked up as "PROJ".
    for (char &ch : schema)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    int count = 0;
    // The bound length counts the NUL, which std::string keeps behind its last character.
    OraVar in[] = {{ORA_STRING, schema.data(), static_cast<int32_t>(schema.size() + 1), nullptr}};
    OraVar out[] = {{ORA_INT, &count, 4, nullptr}};
    Ora_select("select count ( * ) from SYS.V_$SESSION where schemaname = :v1 and type = 'USER' and program not "
               "like 'sqlplus%'",
               1, in, 1, out);
    // The session opened above is in the count itself: 1 means nobody else, 2 or more means others
    // are at work. sqlplus sessions are left out by the query. An SQL error replaces this answer
    // below.
    int answer = count < 2 ? DBU_NOT_IN_USE : DBU_IN_USE;
    if (sqlca.sqlcode != 0) {
        Dbu_sqlerr("dbu_active");
        answer = DBU_NO_DATABASE;
    }
    // The error is already printed by now, so closing may overwrite sqlca. A failed close is
    // reported but does not change the answer.
    if (!Dbu_close())
        Message_out(MESSAGE_ERROR, "Cannot close database.\n");
    return answer;
}

int Dbu_is_cm(void)
{
    if (!dbu_state().is_open) {
        Message_out(MESSAGE_ERROR, "Database is not opened yet.\n");
        return 0;
    }
    /* The tables of the session's schema, which the connected user need not own: the
     * catalogue's names are upper case. */
    int count = 0;
    OraVar out[] = {{ORA_INT, &count, 4, nullptr}};
    Ora_select("select count ( * ) from all_tables where owner = sys_context ( 'USERENV' , 'CURRENT_SCHEMA' ) and "
               "table_name in ( 'ATTRIB' , 'BIND' , 'BSITE' , 'COMPVER' , 'RELATE' )",
               0, nullptr, 1, out);
    if (sqlca.sqlcode != 0) {
        Dbu_sqlerr("dbu_is_cm");
        return 0;
    }
    // An owner cannot have two tables of one name, so 5 means that all are there; with even one
    // missing the schema does not count as a project.
    return count == 5;
}

// Asks for a password, stores it for later opens and sets it in the server through the current
// session. The answer turns to 1 only when the ALTER USER succeeded; every path runs to the end,
// so the buffer is always wiped.
int Dbu_set_admin_password(void)
{
    const char *user = admin_user();
    Message_out(MESSAGE_OUT, "\nEnter the password of Oracle database user %s: ", user);
    char password[DBU_CREDENTIAL_MAX + 1] = {};
    read_secret(password, sizeof password);
    int result = 0;
    if (password[0] == '\0') {
        Message_out(MESSAGE_ERROR, "Could not set empty password.\n");
    } else if (strchr(password, '"') != nullptr) {
        /* The password stands in the statement as a quoted identifier. */
        Message_out(MESSAGE_ERROR, "A password must not hold a double quote.\n");
    } else if (!prodadm_SaveUnixAdminUserInfo(password)) {
        Message_out(MESSAGE_ERROR, "Could not save the admin user password information.\n");
    } else {
        // The double quotes keep the password's case and let it hold characters that a bare word
        // could not.
        std::string text = std::string("alter user ") + user + " identified by \"" + password + "\"";
        // The result is held so that the statement text can be wiped before the error is printed.
        int rc = Ora_exec_immediate(text.c_str());
        wipe(text.data(), text.size());
        if (rc != 0)
            Dbu_sqlerr("dbu_set_admin_password");
        else
            result = 1;
    }
    wipe(password, sizeof password);
    return result;
}

// Opens a privileged session with the credentials of the registered function. It sets neither a
// current schema nor dbname, as Dbu_open does, so its statements have to qualify the project's
// tables.
int Dbu_dbaopen(void)
{
    Credentials &c = credentials();
    if (c.func == nullptr) {
        Message_out(MESSAGE_ERROR, "Dbu_user_password_func has not been set\n");
        return 0;
    }
    char user[DBU_CREDENTIAL_MAX + 1] = {}, password[DBU_CREDENTIAL_MAX + 1] = {};
    // Type 1 stands for the widest list of privileges in the prompt. The function's answer is not
    // looked at; the two buffers carry the result.
    c.func(user, password, 1);
    Message_out(MESSAGE_DEBUG, "connect to Oracle database as user %s\n", user);
    std::string text = std::string(user) + "/" + password;
    wipe(password, sizeof password);
    // Oracle does not let this account in as an ordinary user, so the connect text must ask for
    // the administrator role.
    if (strcasecmp(user, "sys") == 0)
        text += " as sysdba";
    if (!connect(text)) {
        Dbu_sqlerr("dbu_dbaopen");
        return 0;
    }
    dbu_state().is_open = 1;
    return 1;
}

int Dbu_set_lock_mode(int mode)
{
    /* The server waits for locks by itself: the mode is only remembered. */
    dbu_state().lock_mode = mode;
    return 1;
}

// The level is the index, 0 to 3, and levels 2 and 3 share one text. Any other level gives null,
// which Dbu_set_iso_level turns into its error message.
const char *Dbu_iso_statement(int level)
{
    static constexpr const char *statements[] = {
        "set transaction ISOLATION LEVEL READ UNCOMMITTED",
        "set transaction isolation LEVEL READ committed",
        "set transaction isolation LEVEL repeatable read",
        "set transaction isolation LEVEL repeatable read",
    };
    return level >= 0 && level <= 3 ? statements[level] : nullptr;
}

int Dbu_set_iso_level(int level)
{
    const char *text = Dbu_iso_statement(level);
    if (text == nullptr) {
        Message_out(MESSAGE_ERROR, "ERROR: unknown isolation level: %d in function %s\n", level,
                    "dbu_set_iso_level");
        return 0;
    }
    if (Ora_exec_immediate(text) != 0) {
        Dbu_sqlerr("dbu_set_iso_level");
        return 0;
    }
    // The level is remembered only after the server took the statement, so after a failure the
    // state keeps the previous one.
    dbu_state().iso_level = level;
    return 1;
}

// Gives the text that Dbu_sqlerr would print, but into the caller's buffer, cut to size - 1
// characters. As there, no other Ora_ call may come between the failure and this one.
char *Dbu_sqlerr_detail(char *buffer, int size)
{
    QVD_NIL(buffer);
    QVD_ASSERT(size > 0);
    size_t length = sqlca.sqlerrm.sqlerrml;
    if (length > sizeof sqlca.sqlerrm.sqlerrmc)
        length = sizeof sqlca.sqlerrm.sqlerrmc;
    std::string text(sqlca.sqlerrm.sqlerrmc, length);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
    return buffer;
}

// Answers the first column of the query's first row as an int. A stored -1 cannot be told from a
// failure, so it suits queries whose result is not negative, such as counts.
int Dbu_fetch_long_val(const char *query)
{
    QVD_NIL(query);
    // One number names both the prepared statement and its cursor.
    constexpr int STMT = 40;
    if (Ora_prepare(STMT, query) != 0 || Ora_open(STMT, STMT, 0, nullptr) != 0) {
        Dbu_sqlerr("dbu_fetch_long_val");
        return -1;
    }
    int value = -1;
    int16_t ind = 0;
    OraVar out[] = {{ORA_INT, &value, 4, &ind}};
    Ora_fetch(STMT, 1, out);
    // Both results are taken from sqlca, and an error is printed, before Ora_close can overwrite
    // it.
    bool ok = sqlca.sqlcode == 0 || sqlca.sqlcode == ORA_NOTFOUND;
    bool found = sqlca.sqlcode == 0;
    if (!ok)
        Dbu_sqlerr("dbu_fetch_long_val");
    Ora_close(STMT);
    /* No row and a NULL value answer -1 as an error does. */
    return ok && found && ind >= 0 ? value : -1;
}

// Enters one more transaction level and answers its number, which the caller must hand to
// Dbu_commit or Dbu_cancel; 0 means that no level was entered.
int Dbu_start(void)
{
    auto &tx = dbu_state().tx;
    if (!dbtx::txnest_may_start(tx))
        return 0;
    if (tx.level == 0) {
        /* The server starts a transaction with the first statement. */
        Message_out(MESSAGE_DEBUG, "Starting transaction (nothing).\n");
        if (sqlca.sqlcode < 0) {
            Dbu_sqlerr("dbu_start");
            return 0;
        }
    }
    return dbtx::txnest_opened(tx);
}

// Only the innermost level can be committed: at level 2, Dbu_commit(1) breaks the assertion. When
// txnest_commit finds nothing to do, the server is not asked and the answer is 1 unless it
// refused.
int Dbu_commit(int level)
{
    auto &tx = dbu_state().tx;
    QVD_ASSERT(level > 0 && level == tx.level);
    bool refused = false;
    if (dbtx::txnest_commit(tx, level, &refused) == dbtx::TxStep::NOTHING)
        return refused ? 0 : 1;
    Message_out(MESSAGE_DEBUG, "Committing transaction. (commit;)\n");
    bool ok = Ora_commit() == 0;
    dbtx::txnest_committed(tx, ok);
    if (ok)
        return 1;
    // The error is printed before the rollback, which would replace sqlca. The answer stays 0 even
    // when the rollback works, because the caller's changes are lost.
    Dbu_sqlerr("dbu_commit");
    dbtx::txnest_rolled_back_after_commit(tx, dbu_rollback() != 0);
    return 0;
}

// Unlike a commit, a cancel may name an outer level: at level 3, Dbu_cancel(1) is allowed. The
// nesting record decides whether a rollback is sent.
int Dbu_cancel(int level)
{
    auto &tx = dbu_state().tx;
    QVD_ASSERT(level > 0 && level <= tx.level);
    if (dbtx::txnest_cancel(tx, level) == dbtx::TxStep::NOTHING)
        return 1;
    return dbu_rollback();
}

// Answers the transaction level, above 0, when all tables are locked; the caller passes it to
// Dbu_unlock. A failure gives -1, except that the control table alone gives 0 when it cannot be
// locked.
int Dbu_lock(const char *name)
{
    QVD_NIL(name);
    Message_out(MESSAGE_OUT, "opening database %s...\n", name);
    if (!Dbu_open(name, DBU_SHARED)) {
        Message_out(MESSAGE_ERROR, "Failed to select database %s, aborting\n", name);
        return -1;
    }
    Dbu_set_lock_mode(0);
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
    static constexpr const char *tables[] = {"attrib", "bind", "bsite", "compver", "control", "relate"};
    // Share mode lets other sessions read and take the same lock, but not change rows until this
    // transaction ends.
    for (const char *t : tables) {
        std::string text = std::string("lock table ") + t + " in share mode";
        if (Ora_exec_immediate(text.c_str()) != 0) {
            std::string step = std::string("lock ") + t;
            Dbu_sqlerr(step.c_str());
            // Cancelling drops the locks of the tables already done, so a failure halfway leaves
            // none held. The error is printed first because the rollback would replace it.
            Dbu_unlock(depth);
            return strcmp(t, "control") == 0 ? 0 : -1;
        }
        Message_out(MESSAGE_DEBUG, "locked %s\n", t);
    }
    Message_out(MESSAGE_OUT, "locked database %s\n", name);
    return depth;
}

// Oracle has no statement to release a table lock; it goes with the transaction. Changes made
// under the lock are therefore undone as well.
int Dbu_unlock(int depth)
{
    Message_out(MESSAGE_DEBUG, "unlocking tables...\n");
    if (!Dbu_cancel(depth))
        return 0;
    Message_out(MESSAGE_OUT, "unlocked database.\n");
    return 1;
}

// Mode 1 is the full refresh and any other value the low one. Both take the schema from the
// session, so Dbu_open must have set it. DBMS_STATS commits, so do not call this with unfinished
// changes pending.
int Dbu_update_statistics(int mode)
{
    /* The server's statistics of the session's schema: tables, columns and indexes; the
     * full refresh with histograms where the server finds them useful, the low one
     * without. */
    static constexpr const char *full =
        "call dbms_stats.gather_schema_stats ( ownname => sys_context ( 'USERENV' , 'CURRENT_SCHEMA' ) , "
        "method_opt => 'FOR ALL COLUMNS SIZE AUTO' )";
    // SIZE 1 gives each column a single bucket, which means no histogram.
    static constexpr const char *low =
        "call dbms_stats.gather_schema_stats ( ownname => sys_context ( 'USERENV' , 'CURRENT_SCHEMA' ) , "
        "method_opt => 'FOR ALL COLUMNS SIZE 1' )";
    const char *name = dbu_state().dbname.c_str();
    const char *text = mode == 1 ? full : low;
    Message_out(MESSAGE_OUT, mode == 1 ? "Updating statistics ...\n" : "Updating statistics low ...\n");
    Message_out(MESSAGE_DEBUG, "%s\n", text);
    if (!Dbu_exec(text)) {
        Message_out(MESSAGE_ERROR,
                    mode == 1 ? "Failed to update statistics on TESSARON database %s\n"
                              : "Failed to update statistics low on TESSARON database %s\n",
                    name);
        return 0;
    }
    return 1;
}
