// Runs the component-version SQL against the Tessaron server: reads that fill the cache,
// single-column reads and writes, inserts, deletes and look-ups on compver and release. The usual
// path is to echo the text, bind host variables through sqlvar arrays, execute with a static
// record kept for that text, and judge the outcome from the global sqlca before another statement
// overwrites it. A negative indicator marks a NULL, which is turned into an agreed plain value
// before it leaves. Create and delete assert an open transaction and adjust the module's cached
// state only after the server has accepted the statement.
#define QVD_SRC "src/dbi/dbcv_tessaron"
/*
 * dbcv_tessaron.cpp - component-version rows over the Tessaron server: the fetch into
 * the cache, create, delete and its check, identify, the single columns, ui_info and the
 * release rows.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "dbi/dbad.h"
#include "dbi/dbat_state.h"
#include "dbi/dbcv.h"
#include "dbi/dbcv_sql.h"
#include "dbi/dbcv_state.h"
#include "dbi/dbreply_tessaron.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "dbutil/esqlvar.h"
#include "emi/estk.h"
#include "port/str.h"
#include "util/qvd.h"
#include "util/shown.h"

using dbcv::Col;

namespace {

// Derived from UI_INFO, so that must stay the last enumerator of Col. A Col added without a name
// in COLUMN leaves a null pointer there, which ColTexts would append to a string.
constexpr int NCOLS = static_cast<int>(Col::UI_INFO) + 1;

/* Column names in the order of Col. */
constexpr const char *COLUMN[NCOLS] = {"status",   "create_time", "modify_time", "owner",      "is_asm",
                                       "subsystem", "cvtype",     "name",        "version",    "is_product",
                                       "has_cvtype", "has_model", "has_super_type", "release", "ui_info"};

/* The statement texts, made once; their addresses stay fixed for the static records. */
struct ColTexts {
    std::string select[NCOLS];
    std::string update[NCOLS];
    ColTexts()
    {
        // The column name is spliced in because a placeholder can stand only for a value. Index 2,
        // for example, gives "select modify_time from compver where id = ?".
        for (int i = 0; i < NCOLS; i++) {
            select[i] = std::string("select ") + COLUMN[i] + " from compver where id = ?";
            update[i] = std::string("update compver set ") + COLUMN[i] + " = ? where id = ?";
        }
    }
};
const ColTexts &col_texts()
{
    // Built on the first call and const from then on, so a c_str() taken from it stays valid for
    // later executions of the same record.
    static const ColTexts texts;
    return texts;
}

/* An integer that the server stores as NULL. */
int null_int()
{
    // rsetnull writes the reserved integer that stands for NULL, so the result can be bound like
    // an ordinary number, without an indicator.
    int v = 0;
    rsetnull(CINTTYPE, reinterpret_cast<char *>(&v));
    return v;
}

// Carries the call's values through the void pointer of Dbad_retry: run captures nothing, and
// reaches only the static record and text by itself.
struct FetchArgs {
    CVID id;
    sqlvar *out;
};

} // namespace

// Reads one whole row and hands it to dbcv_fill_cache, whose record is the result. Null means
// either a missing row or a failed statement; only the failure is reported through Dbad_sqlerr.
Cvinfo *Dbcv_fetch_cvinfo(CVID id)
{
    static sqli_curs_rec rec;
    // The column order here fixes the positions in out and ind: status is 0, release 10,
    // is_product 11, has_super_type 14. A column added in the middle shifts the index lists below
    // and changes the count of 15 in the call.
    static constexpr const char *text =
        "select status, create_time, modify_time, owner, is_asm, \t\t\tis_model, subsystem, cvtype, name, version, "
        "release, is_product, \t\t\thas_cvtype, has_model, has_super_type from compver where id = ?";
    char status[DBCV_STATUS_MAX + 1], owner[DBCV_OWNER_MAX + 1], subsystem[DBCV_SUBSYSTEM_MAX + 1],
        cvtype[DBCV_CVTYPE_MAX + 1], name[DBCV_NAME_MAX + 1], version[DBCV_VERSION_MAX + 1];
    int ctime = 0, mtime = 0, is_asm = 0, is_model = 0, release = 0, is_product = 0, type = 0, model = 0, super = 0;
    int16_t ind[15] = {};
    sqlvar out[] = {esqlv::text_out(status, sizeof status, &ind[0]), esqlv::int_var(&ctime, &ind[1]),
                    esqlv::int_var(&mtime, &ind[2]),       esqlv::text_out(owner, sizeof owner, &ind[3]),
                    esqlv::int_var(&is_asm, &ind[4]),      esqlv::int_var(&is_model, &ind[5]),
                    esqlv::text_out(subsystem, sizeof subsystem, &ind[6]),
                    esqlv::text_out(cvtype, sizeof cvtype, &ind[7]), esqlv::text_out(name, sizeof name, &ind[8]),
                    esqlv::text_out(version, sizeof version, &ind[9]), esqlv::int_var(&release, &ind[10]),
                    esqlv::int_var(&is_product, &ind[11]), esqlv::int_var(&type, &ind[12]),
                    esqlv::int_var(&model, &ind[13]),      esqlv::int_var(&super, &ind[14])};
    FetchArgs args{id, out};
    auto run = [](void *a) {
        auto *f = static_cast<FetchArgs *>(a);
        sqlvar in[] = {esqlv::int_var(&f->id)};
        sqli_slct(1, &rec, text, 1, in, 15, f->out, 1, 0, nullptr, 0);
    };
    Dbs_echo("dbcv_fetch_cvinfo", text);
    /* A deadlock is never retried, so the notice after the runs sees the first one. */
    Dbad_retry(DBAD_RETRY_LOCK, "Dbcv_fetch_cvinfo", run, &args);
    // The longest key, "cvid=" with an eleven-character negative number, takes 17 bytes with its
    // NUL, so it is not cut.
    char keys[32];
    snprintf(keys, sizeof keys, "cvid=%d", id);
    Dbad_deadlock_notice("dbcv_fetch_cvinfo", keys);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("dbcv_fetch_cvinfo");
        return nullptr;
    }
    if (sqlca.sqlcode == SQLNOTFOUND)
        return nullptr;
    // The text columns. A NULL becomes an empty string, so that dbcv_fill_cache gets a terminated
    // text in each.
    for (int i : {0, 3, 6, 7, 8, 9})
        if (ind[i] < 0)
            static_cast<char *>(out[i].sqldata)[0] = '\0';
    for (int i : {1, 2, 4, 5, 12, 13})
        if (ind[i] < 0)
            *reinterpret_cast<int *>(out[i].sqldata) = 0;
    if (ind[14] < 0)
        super = 0;
    // 0 stands for no release, the same meaning Dbcv_create gives it when it stores NULL.
    if (ind[10] < 0)
        release = 0;
    // Unlike the other flags, a NULL here becomes -1, which keeps it apart from a stored 0.
    // Dbcv_create turns -1 back into NULL, so the value survives a round trip.
    if (ind[11] < 0)
        is_product = -1;
    return dbcv_fill_cache(id, status, ctime, mtime, owner, is_asm, is_model, subsystem, cvtype, name, version,
                           release, is_product, type, model, super);
}

// Reads one integer column past the cache. The answer is -1 after an error, 0 without a row and 1
// with one; *null is set only with 1, so a caller must test the result first, then *null, and only
// then use *value.
int dbcv::select_int(Col col, CVID id, const char *function, int *value, bool *null)
{
    // One record for each column, because each column has a statement text of its own.
    static sqli_curs_rec recs[NCOLS];
    int i = static_cast<int>(col);
    const char *text = col_texts().select[i].c_str();
    struct Args {
        sqli_curs_rec *rec;
        const char *text;
        CVID id;
        int *value;
        int16_t ind;
    } args{&recs[i], text, id, value, 0};
    auto run = [](void *a) {
        auto *s = static_cast<Args *>(a);
        sqlvar in[] = {esqlv::int_var(&s->id)};
        sqlvar out[] = {esqlv::int_var(s->value, &s->ind)};
        sqli_slct(1, s->rec, s->text, 1, in, 1, out, 1, 0, nullptr, 0);
    };
    Dbs_echo(function, text);
    // Only the modify_time read is repeated on a lock; for the other columns a lock error is
    // reported after the single run.
    if (col == Col::MODIFY_TIME)
        Dbad_retry(DBAD_RETRY_LOCK, "Dbcv_modify_time", run, &args);
    else
        run(&args);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr(function);
        return -1;
    }
    if (sqlca.sqlcode == SQLNOTFOUND)
        return 0;
    *null = args.ind < 0;
    return 1;
}

// Writes one column. The kind of value is chosen in order: UI_INFO sends text as a large object
// and needs it non-null, any other column sends text if there is one, and only then do number and
// null count.
int dbcv::update_col(Col col, CVID id, const char *function, const char *text, int number, bool null)
{
    static sqli_stmt_rec recs[NCOLS];
    int i = static_cast<int>(col);
    const char *stmt = col_texts().update[i].c_str();
    Dbs_echo(function, stmt);
    sqlvar in[2];
    loc_t loc{};
    int value = null ? null_int() : number;
    if (col == Col::UI_INFO) {
        /* The text with its NUL, as the client stores display data. */
        loc.loc_loctype = LOCMEMORY;
        loc.loc_type = SQLTEXT;
        loc.loc_buffer = const_cast<char *>(text);
        // The NUL is counted in, so "abc" is sent as 4 bytes.
        loc.loc_size = loc.loc_bufsize = static_cast<int32_t>(strlen(text) + 1);
        in[0] = sqlvar{};
        // For a large object the bound value is the locator, not the text; the locator in turn
        // points to the buffer, so both must live until the statement has run.
        in[0].sqltype = CLOCATORTYPE;
        in[0].sqllen = static_cast<int32_t>(sizeof loc);
        in[0].sqldata = reinterpret_cast<char *>(&loc);
    } else if (text != nullptr) {
        in[0] = esqlv::text_in(text);
    } else {
        in[0] = esqlv::int_var(&value);
    }
    in[1] = esqlv::int_var(&id);
    /* Callers need only whether it failed: the reply travels with the next statement
     * (a large object goes at once). */
    int rc = col == Col::UI_INFO
                 ? sqli_stmt(1, &recs[i], stmt, 2, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0)
                 : dbreply::stmt_later(&recs[i], function, stmt, 2, in);
    if (rc < 0) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

// Reads the display text of a row. The result belongs to the module's state, not to the caller; it
// is null after an error, without a row, or when Dbs_handle_blob gives none.
const char *Dbcv_ui_info(CVID id)
{
    static sqli_curs_rec rec;
    const char *text = col_texts().select[static_cast<int>(Col::UI_INFO)].c_str();
    Dbs_echo("dbcv_ui_info", text);
    loc_t loc{};
    loc.loc_loctype = LOCMEMORY;
    loc.loc_type = SQLTEXT;
    // A size of -1 asks the client library to allocate the buffer itself, as the length of the
    // text is not known beforehand.
    loc.loc_bufsize = -1;
    sqlvar in[] = {esqlv::int_var(&id)};
    sqlvar out[1] = {};
    out[0].sqltype = CLOCATORTYPE;
    out[0].sqllen = static_cast<int32_t>(sizeof loc);
    out[0].sqldata = reinterpret_cast<char *>(&loc);
    sqli_slct(1, &rec, text, 1, in, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("dbcv_ui_info");
        return nullptr;
    }
    if (sqlca.sqlcode == SQLNOTFOUND)
        return nullptr;
    auto &st = dbcv::dbcv_state();
    char *copy = Dbs_handle_blob(&loc, st.ui_info, dbcv_mtxid());
    // A null result leaves the pointer in the state as it was, and the next call passes it to
    // Dbs_handle_blob again.
    if (copy != nullptr)
        st.ui_info = copy;
    return copy;
}

// Answers 1 with the name in buffer, 0 for no row or a NULL name, and -1 after an error. The
// buffer holds a usable name only with 1.
int dbcv::select_release_name(int id, char *buffer, int size)
{
    static sqli_curs_rec rec;
    static constexpr const char *text = "select name from release where id = ?";
    int16_t ind = 0;
    sqlvar in[] = {esqlv::int_var(&id)};
    sqlvar out[] = {esqlv::text_out(buffer, size, &ind)};
    Dbs_echo("get_latest_release_entry", text);
    sqli_slct(1, &rec, text, 1, in, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("get_latest_release_entry");
        return -1;
    }
    if (sqlca.sqlcode == SQLNOTFOUND || ind < 0)
        return 0;
    return 1;
}

// Here the checked form is the same look-up, with the same three answers.
int dbcv::select_release_name_checked(int id, char *buffer, int size) { return select_release_name(id, buffer, size); }

namespace {
void dbcv_no_wait(unsigned) {}
} // namespace
// Starts with a wait that returns at once. The pointer can be reassigned, so a caller of
// release_wait may get a real delay.
void (*dbcv::release_wait)(unsigned seconds) = dbcv_no_wait;

// Finds a release by name: its id, 0 if there is none, or -1 after an error.
int dbcv::select_release_id(const char *name, const char *function)
{
    static sqli_curs_rec named, empty;
    static constexpr const char *named_text = "select id from release where name = ?";
    static constexpr const char *empty_text = "select id from release where name = ''";
    int id = 0;
    int16_t ind = 0;
    sqlvar in[] = {esqlv::text_in(name)};
    sqlvar out[] = {esqlv::int_var(&id, &ind)};
    // An empty name is written as a literal with nothing bound. insert_release branches in the
    // same way, so both treat such a name alike.
    if (*name != '\0') {
        Dbs_echo(function, named_text);
        sqli_slct(1, &named, named_text, 1, in, 1, out, 1, 0, nullptr, 0);
    } else {
        Dbs_echo(function, empty_text);
        sqli_slct(1, &empty, empty_text, 0, nullptr, 1, out, 1, 0, nullptr, 0);
    }
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr(function);
        return -1;
    }
    return sqlca.sqlcode == SQLNOTFOUND || ind < 0 ? 0 : id;
}

// Removes the releases that no component version refers to, then adds name and returns its new id.
// The order matters: the new row is not referenced yet, so a clean-up after the insert would
// delete it again.
int dbcv::insert_release(const char *name, const char *function)
{
    static sqli_stmt_rec clean, named, empty;
    // The "is not null" is needed: with a NULL in the subselect, "not in" is never true. For
    // releases 1 and 2 and a list of 1 and NULL, release 2 would stay although unused.
    static constexpr const char *clean_text =
        "delete from release where id not in ( select unique ( release ) from compver where release is not null )";
    static constexpr const char *named_text = "insert into release ( name ) values ( ? )";
    static constexpr const char *empty_text = "insert into release ( name ) values ( '' )";
    Dbs_echo(function, clean_text);
    sqli_stmt(1, &clean, clean_text, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    sqlvar in[] = {esqlv::text_in(name)};
    if (*name != '\0') {
        Dbs_echo(function, named_text);
        sqli_stmt(1, &named, named_text, 1, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    } else {
        Dbs_echo(function, empty_text);
        sqli_stmt(1, &empty, empty_text, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    }
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr(function);
        return -1;
    }
    // The serial number the server gave the inserted row.
    return sqlca.sqlerrd[1];
}

// Inserts a row and returns its id, or 0 on failure. The name and version are normalised in the
// caller's own buffers, so the caller sees the stored form afterwards.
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
    static sqli_stmt_rec rec;
    static constexpr const char *text =
        "insert into compver \t\t\t\t(subsystem, cvtype, name, version, owner, status, \t\t\t\tcreate_time, "
        "modify_time, is_asm, is_model, is_product, \t\t\t\thas_cvtype, has_model, release) \t\t\tvalues (?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // Resolved before the insert because the row stores the release's id: -1 ends the call with
    // nothing inserted, 0 is stored as NULL.
    int rel = dbcv_get_release_id_local(release, 1);
    if (rel == -1)
        return 0;
    int rel_value = rel == 0 ? null_int() : rel;
    int product = is_product == -1 ? null_int() : is_product;
    String_ToNormalWI(name);
    String_ToNormalWI(version);
    int ctime = create_time;
    // The order follows the column list of the text. The creation time is bound twice, so a new
    // row starts with modify_time equal to create_time.
    sqlvar in[] = {esqlv::text_in(subsystem), esqlv::text_in(cvtype), esqlv::text_in(name),
                   esqlv::text_in(version),   esqlv::text_in(owner),  esqlv::text_in(status),
                   esqlv::int_var(&ctime),    esqlv::int_var(&ctime), esqlv::int_var(&is_asm),
                   esqlv::int_var(&is_model), esqlv::int_var(&product), esqlv::int_var(&type),
                   esqlv::int_var(&model),    esqlv::int_var(&rel_value)};
    Dbs_echo("dbcv_create", text);
    if (sqli_stmt(1, &rec, text, 14, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0) {
        Dbad_sqlerr("dbcv_create");
        return 0;
    }
    // Taken at once, since the next statement overwrites sqlca.
    CVID id = sqlca.sqlerrd[1];
    dbcv::note_touched(id);
    // A 0 from here comes after the insert has run, unlike the earlier returns of 0.
    if (!dbcv::confirm_release(id, release, rel, "dbcv_create"))
        return 0;
    dbat::note_bare(id); /* a new row: no attribute names it yet */
    return id;
}

// Deletes the row without asking whether others still refer to it; Dbcv_delete_chk answers that
// and has to be called beforehand.
int Dbcv_delete(CVID id)
{
    QVD_ASSERT(Dbt_intransac());
    static sqli_stmt_rec rec;
    static constexpr const char *text = "delete from compver where id = ?";
    chk_perm_cache_update(id);
    sqlvar in[] = {esqlv::int_var(&id)};
    Dbs_echo("dbcv_delete", text);
    if (sqli_stmt(1, &rec, text, 1, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0) {
        Dbad_sqlerr("dbcv_delete");
        return 0;
    }
    // Done only after the server accepted the delete, so a failed one leaves the cached record in
    // place.
    Dbcv_uncache(id);
    return 1;
}

namespace {

/* select count ( * ) with one bound value: the count, or -1 after an error. */
int dbcv_count(sqli_curs_rec *rec, const char *text, sqlvar in)
{
    int count = 0;
    int16_t ind = 0;
    sqlvar out[] = {esqlv::int_var(&count, &ind)};
    Dbs_echo("dbcv_delete_chk", text);
    // The descriptor was passed by value, so its address serves as an input array of one element.
    sqli_slct(1, rec, text, 1, &in, 1, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("dbcv_delete_chk");
        return -1;
    }
    return sqlca.sqlcode == SQLNOTFOUND || ind < 0 ? 0 : count;
}

} // namespace

// Tells whether a row can be deleted, without deleting it: 1 if no check finds a use, 0 if one
// does or a query fails. The first use found pushes its warning and ends the checks, so their
// order decides which message appears.
int Dbcv_delete_chk(CVID id)
{
    struct Check {
        const char *text;
        int msgno;
    };
    // Kept apart from the later checks because the test for a type in use runs between the two
    // groups.
    static constexpr Check before[] = {
        {"select count ( * ) from attrib where has_attype = ?", DBCV_MSG_ATTYPE_USED},
        {"select count ( * ) from bsite where has_bstype = ?", DBCV_MSG_BSTYPE_USED},
    };
    static constexpr Check after[] = {
        {"select count ( * ) from compver where has_super_type = ?", DBCV_MSG_SUPER_USED},
        {"select count ( * ) from compver where has_model = ?", DBCV_MSG_MODEL_USED},
        {"select count ( * ) from bind where has_asm = ?", DBCV_MSG_PROJECT_BINDINGS},
        {"select count ( * ) from bind where has_child = ?", DBCV_MSG_MEMBER},
        {"select count ( * ) from relate where from_cv = ? and name = 'successor'", DBCV_MSG_SUCCESSORS},
    };
    // Each record belongs to the check at the same index, so the sizes 2 and 5, and the counts
    // passed to run, must follow the tables.
    static sqli_curs_rec before_recs[2], after_recs[5], own_rec, type_rec;
    auto run = [&](const Check *checks, sqli_curs_rec *recs, int n) {
        for (int i = 0; i < n; i++) {
            int count = dbcv_count(&recs[i], checks[i].text, esqlv::int_var(&id));
            if (count < 0)
                return 0;
            if (count > 0) {
                ESTK_PUSH(EMI_WARNING, checks[i].msgno);
                return 0;
            }
        }
        return 1;
    };
    if (!run(before, before_recs, 2))
        return 0;
    static constexpr const char *own_text = "select cvtype , name from compver where id = ?";
    char cvtype[DBCV_CVTYPE_MAX + 1] = {}, name[DBCV_NAME_MAX + 1] = {};
    int16_t inds[2] = {};
    sqlvar in[] = {esqlv::int_var(&id)};
    sqlvar out[] = {esqlv::text_out(cvtype, sizeof cvtype, &inds[0]), esqlv::text_out(name, sizeof name, &inds[1])};
    Dbs_echo("dbcv_delete_chk", own_text);
    sqli_slct(1, &own_rec, own_text, 1, in, 2, out, 1, 0, nullptr, 0);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("dbcv_delete_chk");
        return 0;
    }
    // A row whose cvtype is "cvtype" defines a type, and other rows name that type in their own
    // cvtype column. If its name is "csrc", one row with cvtype "csrc" is enough to refuse the
    // delete. A missing row skips this test.
    if (sqlca.sqlcode != SQLNOTFOUND && inds[0] >= 0 && strcmp(cvtype, "cvtype") == 0) {
        int count = dbcv_count(&type_rec, "select count ( * ) from compver where cvtype = ?",
                               esqlv::text_in(inds[1] < 0 ? "" : name));
        if (count < 0)
            return 0;
        if (count > 0) {
            ESTK_PUSH(EMI_WARNING, DBCV_MSG_CVTYPE_USED);
            return 0;
        }
    }
    return run(after, after_recs, 5);
}

// Finds the id of the row with these four parts; 0 covers no match, an overlong part and a failed
// query alike.
CVID Dbcv_identify(const char *subsystem, const char *cvtype, const char *name, const char *version)
{
    QVD_NIL(subsystem);
    QVD_NIL(cvtype);
    QVD_NIL(name);
    QVD_NIL(version);
    // Checked before the copy below, which would otherwise cut the name and could match a
    // different row. The limit is repeated as text in the message, so a change of the constant has
    // to reach it too.
    if (strlen(name) > DBCV_NAME_MAX) {
        ESTK_PUSH(EMI_WARNING, DBCV_MSG_NAME_LONG, qvd::shown(name), "155");
        return 0;
    }
    if (strlen(version) > DBCV_VERSION_MAX) {
        ESTK_PUSH(EMI_WARNING, DBCV_MSG_VERSION_LONG, qvd::shown(version), "32");
        return 0;
    }
    static sqli_curs_rec rec;
    static constexpr const char *text =
        "select id from compver where subsystem = ? and cvtype = ? \t\t and name = ? and version = ?";
    struct Args {
        char name[DBCV_NAME_MAX + 1];
        char version[DBCV_VERSION_MAX + 1];
        const char *subsystem, *cvtype;
        int id;
        int16_t ind;
    } args{};
    snprintf(args.name, sizeof args.name, "%s", name);
    snprintf(args.version, sizeof args.version, "%s", version);
    // Folds the copies in the way Dbcv_create folds what it stores, so the comparison sees equal
    // forms and the caller's const texts stay untouched.
    String_ToNormalWI(args.name);
    String_ToNormalWI(args.version);
    args.subsystem = subsystem;
    args.cvtype = cvtype;
    auto run = [](void *a) {
        auto *s = static_cast<Args *>(a);
        sqlvar in[] = {esqlv::text_in(s->subsystem), esqlv::text_in(s->cvtype), esqlv::text_in(s->name),
                       esqlv::text_in(s->version)};
        sqlvar out[] = {esqlv::int_var(&s->id, &s->ind)};
        sqli_slct(1, &rec, text, 4, in, 1, out, 1, 0, nullptr, 0);
    };
    Dbs_echo("dbcv_identify", text);
    Dbad_retry(DBAD_RETRY_LOCK, "Dbcv_identify", run, &args);
    if (sqlca.sqlcode < 0) {
        Dbad_sqlerr("dbcv_identify");
        return 0;
    }
    if (sqlca.sqlcode == SQLNOTFOUND || args.ind < 0)
        return 0;
    return args.id;
}
