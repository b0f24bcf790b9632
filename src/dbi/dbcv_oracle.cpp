// Runs the Oracle statements behind component-version, release and acceleration-key rows and
// reduces each outcome to a small result code. A function binds its values as OraVar arrays,
// echoes the statement and calls Ora_select, or goes through write; after a select it reads the
// shared sqlca at once, before another statement can change it. No row is told apart from an SQL
// error, which goes to Dbad_sqlerr, and a negative indicator marks a NULL column. Nothing here
// commits or rolls back, so rows written before a later step fails stay in the caller's open
// transaction.
#define QVD_SRC "src/dbi/dbcv_oracle"
/*
 * dbcv_oracle.cpp - component-version rows over the Oracle server: the fetch into the
 * cache, create with ids from COMPVER_SEQ, delete and its check, identify, the single
 * columns, ui_info as a CLOB, the release rows (RELEASE_SEQ; the empty name is NULL to
 * this server) and the acceleration keys (ACCKEYS_SEQ).
 *
 * Every statement runs once: this build has no lock-conflict retries, a deadlock is
 * reported as 14505 and the caller's transaction stays open.
 */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ccall/acclib_time.h"
#include "dbi/dbad.h"
#include "dbi/dbcv.h"
#include "dbi/dbcv_sql.h"
#include "dbi/dbcv_state.h"
#include "dbi/dblob_oracle.h"
#include "dbi/dbora.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "dbutil/dbu.h"
#include "emi/estk.h"
#include "oraclient.h"
#include "port/str.h"
#include "util/qvd.h"
#include "util/shown.h"

using dbcv::Col;
using dbora::int_var;
using dbora::lob_var;
using dbora::next_value;
using dbora::text_in;
using dbora::text_out;
using dbora::write;

namespace {

// UI_INFO has to stay the last enumerator of Col: its value 14 plus 1 gives the 15 entries of
// COLUMN.
constexpr int NCOLS = static_cast<int>(Col::UI_INFO) + 1;
constexpr int ACC_ATTEMPTS = 100;
constexpr int RELEASE_ATTEMPTS = 12;
constexpr unsigned RELEASE_PAUSE = 5;

// Indexed by Col, so the order must follow the enum exactly. A name out of place would still
// compile and make select_int and update_col work on the wrong column.
constexpr const char *COLUMN[NCOLS] = {"status",   "create_time", "modify_time", "owner",      "is_asm",
                                       "subsystem", "cvtype",     "name",        "version",    "is_product",
                                       "has_cvtype", "has_model", "has_super_type", "release", "ui_info"};

/* A release name the engine can show: printable ASCII only. */
bool printable(const char *name)
{
    // The empty string passes, so a NULL release name, read as "", never starts the repeated
    // reads. A tab (0x09) or any byte of a multi-byte UTF-8 character (0x80 and up) fails.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; p++)
        if (*p < 0x20 || *p > 0x7e)
            return false;
    return true;
}

/* The server's session trace around a repeated release read. Level 8 traces waits but
 * not bound values, which may hold passwords of other statements. */
void release_trace(bool on)
{
    const char *texts[2] = {"alter session set events '10046 trace name context forever, level 8'",
                            "alter SESSION SET SQL_TRACE = true"};
    const char *off[2] = {"alter SESSION SET SQL_TRACE = false", "alter session set events '10046 trace name context off'"};
    // A failed statement is reported and the loop goes on, so one refused setting doesn't keep the
    // other from being tried, and the release read takes place either way.
    for (const char *t : on ? texts : off) {
        Dbs_echo("get_latest_release_entry", t);
        if (Ora_exec_immediate(t) != 0)
            Dbad_sqlerr("get_latest_release_entry");
    }
}

// sleep returns early when a signal arrives, so the pause is at most the given number of seconds.
void default_wait(unsigned seconds) { sleep(seconds); }

} // namespace

void (*dbcv::release_wait)(unsigned seconds) = default_wait;

// Reads the whole row but ui_info and hands it to dbcv_fill_cache, whose result is the answer.
// Null stands both for a missing row and for an SQL error; only the error is reported.
Cvinfo *Dbcv_fetch_cvinfo(CVID id)
{
    // The select list, the out array and the indicator numbers are matched by position alone. A
    // column added here needs its variable at the same place in out, a larger ind and a new count
    // in the Ora_select call.
    static constexpr const char *text =
        "select status, create_time, modify_time, owner, is_asm, is_model, subsystem, cvtype, name, version, "
        "release, is_product, has_cvtype, has_model, has_super_type from compver where id = :v1";
    char status[DBCV_STATUS_MAX + 1], owner[DBCV_OWNER_MAX + 1], subsystem[DBCV_SUBSYSTEM_MAX + 1],
        cvtype[DBCV_CVTYPE_MAX + 1], name[DBCV_NAME_MAX + 1], version[DBCV_VERSION_MAX + 1];
    int ctime = 0, mtime = 0, is_asm = 0, is_model = 0, release = 0, is_product = 0, type = 0, model = 0, super = 0;
    int16_t ind[15] = {};
    OraVar in[] = {int_var(&id)};
    OraVar out[] = {text_out(status, sizeof status, &ind[0]), int_var(&ctime, &ind[1]), int_var(&mtime, &ind[2]),
                    text_out(owner, sizeof owner, &ind[3]),   int_var(&is_asm, &ind[4]), int_var(&is_model, &ind[5]),
                    text_out(subsystem, sizeof subsystem, &ind[6]), text_out(cvtype, sizeof cvtype, &ind[7]),
                    text_out(name, sizeof name, &ind[8]),     text_out(version, sizeof version, &ind[9]),
                    int_var(&release, &ind[10]),              int_var(&is_product, &ind[11]),
                    int_var(&type, &ind[12]),                 int_var(&model, &ind[13]),
                    int_var(&super, &ind[14])};
    Dbs_echo("dbcv_fetch_cvinfo", text);
    Ora_select(text, 1, in, 15, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return nullptr;
    if (sqlca.sqlcode != 0) {
        Dbad_sqlerr("dbcv_fetch_cvinfo");
        return nullptr;
    }
    /* The client leaves NULL columns empty and 0; only the flags differ. */
    if (ind[10] < 0)
        release = 0;
    // NULL is_product becomes -1, which keeps "not set" apart from a stored 0. Dbcv_create makes
    // the reverse change, so the value survives a round trip.
    if (ind[11] < 0)
        is_product = -1;
    return dbcv_fill_cache(id, status, ctime, mtime, owner, is_asm, is_model, subsystem, cvtype, name, version,
                           release, is_product, type, model, super);
}

// The value and the NULL flag are separate answers: a NULL column still returns 1, with *null set.
// *null is written only on that path, so a caller may read it only after a 1.
int dbcv::select_int(Col col, CVID id, const char *function, int *value, bool *null)
{
    // A column name can't be a bind variable, so it's joined into the text. It comes from the
    // fixed COLUMN table and only the id is bound: Col::OWNER would give "select owner from
    // compver where id = :v1".
    std::string text = std::string("select ") + COLUMN[static_cast<int>(col)] + " from compver where id = :v1";
    int16_t ind = 0;
    OraVar in[] = {int_var(&id)};
    OraVar out[] = {int_var(value, &ind)};
    Dbs_echo(function, text.c_str());
    Ora_select(text.c_str(), 1, in, 1, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return 0;
    if (sqlca.sqlcode != 0) {
        Dbad_sqlerr(function);
        return -1;
    }
    *null = ind < 0;
    return 1;
}

namespace {

/* Replaces compver.ui_info of id: a NULL value is first made an empty CLOB, then the
 * row's locator, selected for update, takes the text. 1, or 0 reported. */
int set_ui_info(CVID id, const char *text)
{
    static constexpr const char *function = "dbcv_set_ui_info";
    if (qvd_debug) {
        printf("update compver set ui_info = :uiloc where id = %d\n", id);
        fflush(stdout);
    }
    OraVar key[] = {int_var(&id)};
    // A NULL column has no locator to write through, hence the empty CLOB first. The "is null"
    // condition leaves an existing CLOB alone, and matching no row isn't an error here.
    if (Ora_write("update compver set ui_info = empty_clob() where id = :v1 and ui_info is null", 1, key) != 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    dblob::Locator loc;
    if (!loc.ok()) {
        Dbad_sqlerr(function);
        return 0;
    }
    int16_t ind = 0;
    OraVar out[] = {lob_var(loc.addr(), &ind)};
    // Oracle allows writing through a persistent LOB's locator only while the row is locked, so
    // "for update" is required. The lock lasts until the caller's transaction ends.
    Ora_select("select ui_info from compver where id = :v1 for update", 1, key, 1, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return 0;
    // The order of the two tests matters: after a failed select the locator holds nothing usable,
    // and the short circuit keeps replace from touching it.
    if (sqlca.sqlcode != 0 || !dblob::replace(loc.get(), text, static_cast<uint32_t>(strlen(text)))) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

} // namespace

// One entry for three kinds of value. A non-null text is bound as text and number and null are
// ignored; otherwise number is bound, or NULL when null is set. UI_INFO leaves for set_ui_info
// before any of this, since a CLOB is written through its locator, and there text must not be null
// because its length is taken.
int dbcv::update_col(Col col, CVID id, const char *function, const char *text, int number, bool null)
{
    if (col == Col::UI_INFO)
        return set_ui_info(id, text);
    std::string stmt = std::string("update compver set ") + COLUMN[static_cast<int>(col)] + " = :v1 where id = :v2";
    // Indicator -1 makes the server store NULL whatever value holds.
    int16_t ind = null ? -1 : 0;
    int value = number;
    OraVar in[] = {text != nullptr ? text_in(text) : int_var(&value, &ind), int_var(&id)};
    return write(function, stmt.c_str(), 2, in);
}

// The text returned is also kept in the shared state as st.ui_info and that buffer is handed to
// the next call, so a caller that needs the text longer must copy it. Null means no row or a
// failure.
const char *Dbcv_ui_info(CVID id)
{
    static constexpr const char *text = "select ui_info from compver where id = :v1";
    dblob::Locator loc;
    if (!loc.ok()) {
        Dbad_sqlerr("dbcv_ui_info");
        return nullptr;
    }
    int16_t ind = 0;
    OraVar in[] = {int_var(&id)};
    OraVar out[] = {lob_var(loc.addr(), &ind)};
    Dbs_echo("dbcv_ui_info", text);
    Ora_select(text, 1, in, 1, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return nullptr;
    if (sqlca.sqlcode != 0) {
        Dbad_sqlerr("dbcv_ui_info");
        return nullptr;
    }
    auto &st = dbcv::dbcv_state();
    /* A NULL ui_info (never written) reads as the empty text, as in the other build. */
    char *copy = Dbs_handle_clob(loc.get(), st.ui_info, dbcv_mtxid());
    // The state takes the new pointer only on success; a null result must not overwrite it.
    if (copy != nullptr)
        st.ui_info = copy;
    return copy;
}

int dbcv::select_release_name(int id, char *buffer, int size)
{
    static constexpr const char *text = "select name from release where id = :v1";
    int16_t ind = 0;
    OraVar in[] = {int_var(&id)};
    OraVar out[] = {text_out(buffer, size, &ind)};
    Dbs_echo("get_latest_release_entry", text);
    Ora_select(text, 1, in, 1, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return 0;
    if (sqlca.sqlcode != 0) {
        Dbad_sqlerr("get_latest_release_entry");
        return -1;
    }
    /* The empty name is NULL to this server and still a release. */
    if (ind < 0)
        buffer[0] = '\0';
    return 1;
}

int dbcv::select_release_name_checked(int id, char *buffer, int size)
{
    int found = select_release_name(id, buffer, size);
    // The first read is already done, so attempts 1 to 11 each add one and attempt 12 gives up: 12
    // reads in all, with 11 pauses of 5 seconds, up to about 55 seconds of blocking. A missing row
    // or an SQL error ends the loop at once and is returned as it is.
    for (int attempt = 1; found == 1 && !printable(buffer); attempt++) {
        if (attempt == RELEASE_ATTEMPTS)
            return 0;
        release_wait(RELEASE_PAUSE);
        release_trace(true);
        // The result is held in found before the trace is switched off, so the trace statements,
        // which also run on the server, can't disturb it. Tracing covers just this one read.
        found = select_release_name(id, buffer, size);
        release_trace(false);
        if (found != 1)
            break;
        const unsigned char *b = reinterpret_cast<const unsigned char *>(buffer);
        // Up to eight leading bytes are shown in hex because the name itself may not print; a
        // shorter name leaves zeros. Being unsigned, a byte such as 0xc3 prints as c3 and not as a
        // sign-extended ffffffc3.
        unsigned char first[8] = {};
        for (int i = 0; i < 8 && b[i] != '\0'; i++)
            first[i] = b[i];
        fprintf(stderr, "%s retry %d, release id=%d, name=%s (%x %x %x %x %x %x %x %x)\n",
                Acclib_time2string(Acclib_get_time(), nullptr), attempt, id, buffer, first[0], first[1], first[2],
                first[3], first[4], first[5], first[6], first[7]);
        fputs("You encountered an unanticipated Oracle query error.\n", stderr);
        fputs("Contact Technical Support with above information.\n", stderr);
    }
    return found;
}

int dbcv::select_release_id(const char *name, const char *function)
{
    int id = 0;
    int16_t ind = 0;
    OraVar in[] = {text_in(name)};
    OraVar out[] = {int_var(&id, &ind)};
    bool empty = *name == '\0';
    // Oracle treats '' as NULL and "name = NULL" is never true, so the empty name needs its own
    // "is null" query. That text has no placeholder, hence the bind count of 0 below.
    const char *text = empty ? "select id from release where name is null" : "select id from release where name = :v1";
    Dbs_echo(function, text);
    Ora_select(text, empty ? 0 : 1, in, 1, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return 0;
    if (sqlca.sqlcode != 0) {
        Dbad_sqlerr(function);
        return -1;
    }
    // Id 0 is the answer for "none", so a real release must never be numbered 0.
    return ind < 0 ? 0 : id;
}

int dbcv::insert_release(const char *name, const char *function)
{
    // The clean-up runs before the insert because the new row has no component version yet and
    // would be deleted itself. For the same reason the caller should store the new id in compver
    // before another release is inserted. "not exists" also copes with compver rows whose release
    // is NULL, where "not in" would match nothing.
    if (!write(function,
               "delete from release where not exists ( select 1 from compver where compver.release = release.id )", 0,
               nullptr))
        return -1;
    int id = 0;
    if (!next_value("RELEASE_SEQ", function, &id))
        return -1;
    /* The empty name goes in as '', which this server keeps as NULL. */
    OraVar in[] = {int_var(&id), text_in(name)};
    if (!write(function, "insert into release ( id , name ) values ( :v1 , :v2 )", 2, in))
        return -1;
    return id;
}

// Inserts one row and returns its new id, or 0 on failure. A transaction must be open. name and
// version are normalised in the caller's own buffers, so they must be writable and may read
// differently afterwards.
CVID Dbcv_create(const char *subsystem, const char *cvtype, char *name, char *version, const char *owner,
                 const char *status, int create_time, int is_asm, int is_model, int is_product, CVID type,
                 CVID model, const char *release)
{
    QVD_NIL(subsystem);
    QVD_NIL(cvtype);
    QVD_NIL(name);
    QVD_NIL(version);
    QVD_NIL(owner);
    QVD_NIL(status);
    QVD_ASSERT(Dbt_intransac());
    static constexpr const char *text =
        "insert into compver ( id , subsystem , cvtype , name , version , owner , status , create_time , "
        "modify_time , is_asm , is_model , is_product , has_cvtype , has_model , release ) values ( :v1 , :v2 , "
        ":v3 , :v4 , :v5 , :v6 , :v7 , :v8 , :v9 , :v10 , :v11 , :v12 , :v13 , :v14 , :v15 )";
    // The release id is settled before a number is drawn from COMPVER_SEQ, so a failure here uses
    // up no id. -1 is an error, while 0 means no release and is stored as NULL.
    int rel = dbcv_get_release_id_local(release, 1);
    if (rel == -1)
        return 0;
    int16_t rel_ind = rel == 0 ? -1 : 0, product_ind = is_product == -1 ? -1 : 0;
    String_ToNormalWI(name);
    String_ToNormalWI(version);
    int id = 0;
    if (!next_value("COMPVER_SEQ", "dbcv_create", &id))
        return 0;
    // One variable is bound twice, so a new row starts with modify_time equal to create_time.
    int ctime = create_time;
    OraVar in[] = {int_var(&id),         text_in(subsystem), text_in(cvtype),        text_in(name),
                   text_in(version),     text_in(owner),     text_in(status),        int_var(&ctime),
                   int_var(&ctime),      int_var(&is_asm),   int_var(&is_model),     int_var(&is_product, &product_ind),
                   int_var(&type),       int_var(&model),    int_var(&rel, &rel_ind)};
    if (!write("dbcv_create", text, 15, in))
        return 0;
    // The row now exists in the transaction, so it's noted before the confirmation, which can
    // still make the function return 0.
    dbcv::note_touched(id);
    if (!dbcv::confirm_release(id, release, rel, "dbcv_create"))
        return 0;
    return id;
}

// Doesn't look for references to the row; that is the separate work of Dbcv_delete_chk, to be
// called beforehand.
int Dbcv_delete(CVID id)
{
    QVD_ASSERT(Dbt_intransac());
    chk_perm_cache_update(id);
    OraVar in[] = {int_var(&id)};
    if (!write("dbcv_delete", "delete from compver where id = :v1", 1, in))
        return 0;
    // The cache entry goes only after the delete succeeded, so a failed delete doesn't drop the
    // entry of a row that is still there.
    Dbcv_uncache(id);
    return 1;
}

namespace {

/* select count ( * ) with one bound value: the count, or -1 after an error. */
int dbcv_count(const char *text, OraVar in)
{
    int count = 0;
    int16_t ind = 0;
    OraVar out[] = {int_var(&count, &ind)};
    Dbs_echo("dbcv_delete_chk", text);
    Ora_select(text, 1, &in, 1, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return 0;
    if (sqlca.sqlcode != 0) {
        Dbad_sqlerr("dbcv_delete_chk");
        return -1;
    }
    return ind < 0 ? 0 : count;
}

} // namespace

// Returns 1 when nothing refers to the row. 0 means either an SQL error or a use that was found;
// the first use found pushes its warning and ends the check, so the order of the tables decides
// which message the user gets.
int Dbcv_delete_chk(CVID id)
{
    struct Check {
        const char *text;
        int msgno;
    };
    static constexpr Check before[] = {
        {"select count ( * ) from attrib where has_attype = :v1", DBCV_MSG_ATTYPE_USED},
        {"select count ( * ) from bsite where has_bstype = :v1", DBCV_MSG_BSTYPE_USED},
    };
    static constexpr Check after[] = {
        {"select count ( * ) from compver where has_super_type = :v1", DBCV_MSG_SUPER_USED},
        {"select count ( * ) from compver where has_model = :v1", DBCV_MSG_MODEL_USED},
        {"select count ( * ) from bind where has_asm = :v1", DBCV_MSG_PROJECT_BINDINGS},
        {"select count ( * ) from bind where has_child = :v1", DBCV_MSG_MEMBER},
        {"select count ( * ) from relate where from_cv = :v1 and name = 'successor'", DBCV_MSG_SUCCESSORS},
    };
    // The counts at the two calls, 2 and 5, are written by hand and must grow with the arrays, or
    // an added check is silently left out.
    auto run = [&](const Check *checks, int n) {
        for (int i = 0; i < n; i++) {
            int count = dbcv_count(checks[i].text, int_var(&id));
            if (count < 0)
                return 0;
            if (count > 0) {
                ESTK_PUSH(EMI_WARNING, checks[i].msgno);
                return 0;
            }
        }
        return 1;
    };
    if (!run(before, 2))
        return 0;
    static constexpr const char *own_text = "select cvtype , name from compver where id = :v1";
    char cvtype[DBCV_CVTYPE_MAX + 1] = {}, name[DBCV_NAME_MAX + 1] = {};
    int16_t inds[2] = {};
    OraVar in[] = {int_var(&id)};
    OraVar out[] = {text_out(cvtype, sizeof cvtype, &inds[0]), text_out(name, sizeof name, &inds[1])};
    Dbs_echo("dbcv_delete_chk", own_text);
    Ora_select(own_text, 1, in, 2, out);
    if (sqlca.sqlcode != 0 && sqlca.sqlcode != ORA_NOTFOUND) {
        Dbad_sqlerr("dbcv_delete_chk");
        return 0;
    }
    // A row of cvtype "cvtype" defines a type under its own name, and other rows refer to it by
    // that name and not by id. Deleting such a row named "abc" is therefore refused while any row
    // has cvtype "abc". A missing row skips this test and goes on to the remaining checks.
    if (sqlca.sqlcode == 0 && inds[0] >= 0 && strcmp(cvtype, "cvtype") == 0) {
        int count = dbcv_count("select count ( * ) from compver where cvtype = :v1", text_in(name));
        if (count < 0)
            return 0;
        if (count > 0) {
            ESTK_PUSH(EMI_WARNING, DBCV_MSG_CVTYPE_USED);
            return 0;
        }
    }
    return run(after, 5);
}

// Finds the id from the four naming parts. 0 covers no match, a name or version that is too long,
// and an SQL error; the last two are reported.
CVID Dbcv_identify(const char *subsystem, const char *cvtype, const char *name, const char *version)
{
    QVD_NIL(subsystem);
    QVD_NIL(cvtype);
    QVD_NIL(name);
    QVD_NIL(version);
    if (strlen(name) > DBCV_NAME_MAX) {
        // The limit shown to the user is literal text, here and for the version below, so it has
        // to be changed together with the DBCV_ constant.
        ESTK_PUSH(EMI_WARNING, DBCV_MSG_NAME_LONG, qvd::shown(name), "155");
        return 0;
    }
    if (strlen(version) > DBCV_VERSION_MAX) {
        ESTK_PUSH(EMI_WARNING, DBCV_MSG_VERSION_LONG, qvd::shown(version), "32");
        return 0;
    }
    static constexpr const char *text =
        "select id from compver where subsystem = :v1 and cvtype = :v2 and name = :v3 and version = :v4";
    // String_ToNormalWI changes its argument, so copies are used and the caller's strings stay as
    // they are. Dbcv_create normalises the same way before storing, which is what lets the two
    // forms match. The length checks above guarantee that snprintf cuts nothing off.
    char n[DBCV_NAME_MAX + 1], v[DBCV_VERSION_MAX + 1];
    snprintf(n, sizeof n, "%s", name);
    snprintf(v, sizeof v, "%s", version);
    String_ToNormalWI(n);
    String_ToNormalWI(v);
    int id = 0;
    int16_t ind = 0;
    OraVar in[] = {text_in(subsystem), text_in(cvtype), text_in(n), text_in(v)};
    OraVar out[] = {int_var(&id, &ind)};
    Dbs_echo("dbcv_identify", text);
    Ora_select(text, 4, in, 1, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return 0;
    if (sqlca.sqlcode != 0) {
        Dbad_sqlerr("dbcv_identify");
        return 0;
    }
    return ind < 0 ? 0 : id;
}

// Returns the key of the pair, 0 when there is none and -1 after a reported error. A null value is
// looked up as the empty one.
int Dbcv_get_acc_key(const char *name, const char *value)
{
    QVD_NIL(name);
    const char *v = value != nullptr ? value : "";
    bool empty = *v == '\0';
    const char *text = empty ? "select acc_key from acckeys where attr_name = :v1 and attr_value is null"
                             : "select acc_key from acckeys where attr_name = :v1 and attr_value = :v2";
    int key = 0;
    int16_t ind = 0;
    OraVar in[] = {text_in(name), text_in(v)};
    OraVar out[] = {int_var(&key, &ind)};
    Dbs_echo("dbcv_get_acc_key", text);
    Ora_select(text, empty ? 1 : 2, in, 1, out);
    if (sqlca.sqlcode == ORA_NOTFOUND)
        return 0;
    if (sqlca.sqlcode != 0) {
        // The label tells which of the two queries failed, the one for the empty value or the one
        // for a non-empty value.
        Dbad_sqlerr(empty ? "fetch acc_ekey_qid_c" : "fetch acc_nekey_qid_c");
        return -1;
    }
    return ind < 0 ? 0 : key;
}

// Points the row's acc_key column for this attribute at the shared key of the name and value pair,
// making the pair when it's new. A null value clears the column, while "" is a value with a key of
// its own.
int Dbcv_update_acc_keys(CVID id, const char *name, const char *value)
{
    QVD_NIL(name);
    QVD_ASSERT(Dbt_intransac());
    int n = Dbu_get_acc_key_field(name);
    // An attribute without a key column needs no work, so this counts as success.
    if (n < 0)
        return 1;
    if (value == nullptr) {
        std::string text = "update compver set acc_key_" + std::to_string(n) + " = NULL where id = :v1";
        OraVar in[] = {int_var(&id)};
        return write("dbcv_update_acc_keys", text.c_str(), 1, in);
    }
    int key = 0;
    // A key is taken only from a lookup, never straight from the insert. For a new pair the first
    // pass finds 0 and inserts, say, 41; key is still 0, so the second pass reads 41 back and
    // leaves. Losing a race to another engine follows the same path, with the other engine's key.
    for (int attempt = 0; attempt < ACC_ATTEMPTS && key == 0; attempt++) {
        key = Dbcv_get_acc_key(name, value);
        if (key < 0)
            return 0;
        if (key != 0)
            break;
        // A number drawn here is spent even when the insert meets a duplicate; gaps in the keys
        // are normal.
        int fresh = 0;
        if (!next_value("ACCKEYS_SEQ", "dbcv_update_acc_keys", &fresh))
            return 0;
        /* The empty value goes in as '', which this server keeps as NULL: the form the
         * lookup asks for. */
        OraVar in[] = {int_var(&fresh), text_in(name), text_in(value)};
        static constexpr const char *insert_text =
            "insert into acckeys ( acc_key , attr_name , attr_value ) values ( :v1 , :v2 , :v3 )";
        Dbs_echo("dbcv_update_acc_keys", insert_text);
        // Ora_write is called directly because a duplicate key is expected here and must be told
        // apart before anything is reported.
        if (Ora_write(insert_text, 3, in) != 0) {
            /* Another engine made the pair in the meantime: read its key. */
            if (Dbad_is_sqlerr_dupkey())
                continue;
            Dbad_sqlerr("dbcv_update_acc_keys");
            return 0;
        }
    }
    if (key <= 0) {
        /* Writing key 0 would file the component version under no value at all. */
        ESTK_PUSH(EMI_WARNING, DBCV_MSG_NO_ACC_KEY, qvd::shown(name), ACC_ATTEMPTS);
        return 0;
    }
    std::string text = "update compver set acc_key_" + std::to_string(n) + " = :v1 where id = :v2";
    OraVar in[] = {int_var(&key), int_var(&id)};
    return write("dbcv_update_acc_keys", text.c_str(), 2, in);
}

