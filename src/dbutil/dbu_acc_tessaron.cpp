// Rekeys one attribute of compver: column acc_key_n is set to NULL in id ranges, the distinct
// strvals are read into memory, and for each value a key is found or made and then written to the
// owning rows. Multi-row selects run through fetch_each, with fetch_ids, fetch_texts and
// fetch_text_values as its typed fronts. rebuild_key and rebuild_update each open and commit
// transactions of their own, so their callers hold none open. A failure therefore leaves committed
// keys and updates in place; a later run clears the column and finds those keys again.
#define QVD_SRC "src/dbutil/dbu_acc_tessaron"
/*
 * dbu_acc_tessaron.cpp - the rebuild of one acceleration-key column from the attribute
 * rows, over the Tessaron server.
 */
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dval.h"
#include "dbi/dbs.h"
#include "dbutil/dbu.h"
#include "dbutil/esqlvar.h"
#include "port/message.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

constexpr int CLEAR_STEP = 1000;   /* ids cleared per transaction */
constexpr int UPDATES_PER_TX = 100;
constexpr int STRVAL_MAX = 64;     /* a strval of this length may be cut */
constexpr int ACC_VALUE_MAX = 255; /* the longest attr_value */

/* A failed step: both lines at error level, an open utility transaction cancelled. */
int rebuild_failed(const char *step)
{
    // Both codes are read before the cancel, whose own SQL could replace them.
    Message_out(MESSAGE_ERROR, "%s failed (%d)\n", step, sqlca.sqlcode);
    Message_out(MESSAGE_ERROR, "ISAM (%d)\n", esqlv::isam());
    if (Dbu_intransac())
        Dbu_cancel(1);
    return 0;
}

/* Runs a select with inputs in and one output out, calling row() for each row; the
 * steps are named after the statement and its cursor. 1, or 0 after a failure. */
int fetch_each(const char *stmt, const char *curs, const char *text, std::vector<sqlvar> in, sqlvar out,
               const std::function<bool()> &row)
{
    std::string s = stmt, c = curs;
    // stmt and curs are the names given to the library as well as the ones printed, so a row
    // callback must not start a fetch under the same names.
    sqli_curs *st = sqli_prep(1, stmt, text, nullptr, nullptr, 0, 0, 0);
    if (st == nullptr)
        return rebuild_failed(("prepare " + s).c_str());
    sqli_curs *cu = sqli_curs_locate(1, curs, SQLI_LOC_DECL_CURSOR);
    // Declared with hold, so the cursor is not closed by the end of a transaction.
    if (cu == nullptr || sqli_curs_decl_dynm(1, cu, curs, st, SQLI_CURS_HOLD, 0) < 0)
        return rebuild_failed(("declare " + c).c_str());
    sqlda input = esqlv::descriptor(in.data(), static_cast<int>(in.size()));
    if (sqli_curs_open(1, cu, &input, nullptr, nullptr, 1, 0) < 0)
        return rebuild_failed(("open " + c).c_str());
    // The descriptor leads to buffers that belong to the caller. Each fetch overwrites them, so
    // row() must copy what it wants to keep.
    sqlda output = esqlv::descriptor(&out, 1);
    sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
    for (;;) {
        // A negative result is an error; the end of the rows is not one, and shows as SQLNOTFOUND
        // in sqlca.
        if (sqli_curs_fetch(1, cu, nullptr, &output, nullptr, &next) < 0) {
            rebuild_failed(("fetch " + c).c_str());
            sqli_curs_free(1, cu);
            sqli_curs_free(1, st);
            return 0;
        }
        if (sqlca.sqlcode == SQLNOTFOUND)
            break;
        if (!row()) {
            sqli_curs_free(1, cu);
            sqli_curs_free(1, st);
            return 0;
        }
    }
    if (sqli_curs_close(1, cu) < 0)
        return rebuild_failed(("close " + c).c_str());
    sqli_curs_free(1, cu);
    sqli_curs_free(1, st);
    return 1;
}

// *ok tells an empty result from a failed one; ids that are NULL are dropped.
std::vector<int> fetch_ids(const char *stmt, const char *curs, const char *text, std::vector<sqlvar> in, bool *ok)
{
    std::vector<int> ids;
    int id = 0;
    int16_t ind = 0;
    *ok = fetch_each(stmt, curs, text, std::move(in), esqlv::int_var(&id, &ind), [&] {
        if (ind >= 0)
            ids.push_back(id);
        return true;
    });
    return ids;
}

/* The texts of the rows (NULL as absent entries through *nulls). */
std::vector<std::string> fetch_texts(const char *stmt, const char *curs, const char *text, std::vector<sqlvar> in,
                                     bool *ok, std::vector<bool> *nulls)
{
    std::vector<std::string> texts;
    char value[8192];
    int16_t ind = 0;
    *ok = fetch_each(stmt, curs, text, std::move(in), esqlv::text_out(value, sizeof value, &ind), [&] {
        // A NULL and an empty text both become "" here; only *nulls tells them apart.
        texts.emplace_back(ind < 0 ? "" : value);
        if (nulls != nullptr)
            nulls->push_back(ind < 0);
        return true;
    });
    return texts;
}

/* The values of a TEXT column a statement selects: such a column reads only through a
 * locator, and its stored text may end in a NUL. *nulls, when given, marks the NULLs. */
std::vector<std::string> fetch_text_values(const char *stmt, const char *curs, const char *text,
                                           std::vector<sqlvar> in, bool *ok, std::vector<bool> *nulls)
{
    std::vector<std::string> texts;
    esqlv::Lob lob(SQLTEXT);
    *ok = fetch_each(stmt, curs, text, std::move(in), lob.var(), [&] {
        const char *b = lob.loc.loc_buffer;
        bool null = lob.null() || b == nullptr;
        // loc_size bounds the scan, as the buffer need not hold a NUL, and strnlen drops one at
        // the end: size 5 holding "abcd" and a NUL gives four characters.
        size_t n = null || lob.loc.loc_size <= 0 ? 0 : strnlen(b, static_cast<size_t>(lob.loc.loc_size));
        texts.emplace_back(null ? std::string() : std::string(b, n));
        if (nulls != nullptr)
            nulls->push_back(null);
        // Has to follow the copy into texts, because b points into the locator being discarded.
        lob.discard();
        return true;
    });
    return texts;
}

/* The key of (name, value), value "" for the empty one, made when missing: > 0, or 0
 * after a failure. */
int rebuild_key(const char *name, const std::string &value)
{
    int key = 0;
    bool ok = false;
    bool empty = value.empty();
    std::vector<int> keys =
        empty ? fetch_ids("get_n_acc_key", "get_n_acc_key_c",
                          "select acc_key from acckeys where attr_name = ? and attr_value is null",
                          {esqlv::text_in(name)}, &ok)
              : fetch_ids("query_acckey", "get_acc_key_c",
                          "select acc_key from acckeys where attr_name = ? and attr_value = ?",
                          {esqlv::text_in(name), esqlv::text_in(value.c_str())}, &ok);
    if (!ok)
        return 0;
    if (!keys.empty())
        return keys.front();
    Message_out(MESSAGE_DEBUG, "Creating a new acceleration key for '%s' (ind = %d) ...\n", value.c_str(),
                empty ? -1 : 0);
    // The insert is a transaction of its own, so a new key stays even if the updates that follow
    // fail, and the next lookup finds it.
    if (Dbu_start() != 1)
        return rebuild_failed("insert acceleration key");
    static sqli_stmt_rec rec;
    static constexpr const char *text = "insert into acckeys ( attr_name , attr_value ) values ( ? , ? )";
    sqlvar in[] = {esqlv::text_in(name), esqlv::text_in(value.c_str())};
    if (sqli_stmt(1, &rec, text, 2, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0) < 0)
        return rebuild_failed("insert acceleration key");
    // The insert does not name acc_key, so the server numbers the row and reports the number here.
    // It has to be read before the commit can overwrite sqlca.
    key = sqlca.sqlerrd[1];
    if (!Dbu_commit(1))
        return rebuild_failed("insert acceleration key");
    return key;
}

/* Sets the column of the ids to key in utility transactions of 100 updates. */
int rebuild_update(int n, const std::vector<int> &ids, int key)
{
    std::string text = "update compver set acc_key_" + std::to_string(n) + " = ? where id = ?";
    sqli_curs *st = sqli_prep(1, "update_acc_key", text.c_str(), nullptr, nullptr, 0, 0, 0);
    if (st == nullptr)
        return rebuild_failed("prepare update_acc_key");
    int done = 0;
    for (int id : ids) {
        // A transaction is opened only when an update needs one: at the first id and again after
        // each full hundred. An empty list opens none.
        if (!Dbu_intransac()) {
            int depth = Dbu_start();
            QVD_ASSERT(depth == 1);
        }
        Message_out(MESSAGE_DEBUG, "\nupdate compver with cvid %d to have acc_key %d\n", id, key);
        int k = key, cv = id;
        sqlvar in[] = {esqlv::int_var(&k), esqlv::int_var(&cv)};
        sqlda input = esqlv::descriptor(in, 2);
        if (sqli_exec(1, st, &input, nullptr, 0, nullptr, nullptr, 0, 1) < 0)
            return rebuild_failed("update get_cvs_w_attr_c");
        // With 250 ids this commits after 100 and after 200; the remaining 50 are committed below
        // the loop.
        if (++done % UPDATES_PER_TX == 0) {
            Dbu_commit(1);
            Message_out(MESSAGE_OUT, ".");
        }
    }
    // After exactly 200 ids no transaction is open here, so there is nothing left to commit.
    if (Dbu_intransac()) {
        Dbu_commit(1);
        Message_out(MESSAGE_OUT, ".");
    }
    sqli_curs_free(1, st);
    return 1;
}

/* The full value of an attribute text: a string value's text (cut to 255), any other
 * value's own value text. false when the text cannot be read. */
bool full_value(const std::string &textval, std::string *value)
{
    qvd::ScopedMtx ctx(MTX_OPEN());
    Dval cell{};
    if (Dutl_asc2dval(ctx.id(), textval.c_str(), &cell) == nullptr) {
        Message_out(MESSAGE_ERROR, "dutl_asc2dval failed\n");
        return false;
    }
    // A string value without data (a null v.ptr) also takes the textval branch, which keeps
    // Dstr_getstr from being called with a null pointer.
    if (Dval_get_gnrcbt(&cell) == BT_STRING && cell.v.ptr != nullptr)
        *value = Dstr_getstr(static_cast<const Dstr *>(cell.v.ptr));
    else
        *value = textval;
    if (value->size() > ACC_VALUE_MAX) {
        Message_out(MESSAGE_WARNING, "blob data is longer than %d\n", ACC_VALUE_MAX);
        // The cut comes before the key lookup, so two values alike in their first 255 bytes share
        // a key.
        value->resize(ACC_VALUE_MAX);
    }
    return true;
}

/* A value of exactly 64 characters: keyed by each full text behind it. */
int rebuild_long(const char *name, const std::string &strval, int n)
{
    Message_out(MESSAGE_OUT, "\nRetrieving blob since strval of attribute %s has length %d\n", name,
                static_cast<int>(strval.size()));
    Message_out(MESSAGE_OUT, "(%s)\n", strval.c_str());
    bool ok = false;
    std::vector<bool> nulls;
    std::vector<std::string> texts = fetch_text_values(
        "text_vals", "text_vals_c", "select textval from attrib where name = ? and strval = ? for read only",
        {esqlv::text_in(name), esqlv::text_in(strval.c_str())}, &ok, &nulls);
    if (!ok)
        return 0;
    // Owners with an equal strval can have different full texts. Each pass therefore takes one
    // text, gets its key, and picks from the owners of the strval those whose own text is
    // identical. Say owners 4, 5 and 6 hold X, Y and X: the passes for the first and third row
    // both set 4 and 6 to the key of X, and the second sets 5 to the key of Y.
    for (size_t t = 0; t < texts.size(); t++) {
        if (nulls[t]) {
            Message_out(MESSAGE_ERROR, "fail to retrive textval\n");
            continue;
        }
        std::string value;
        // A text that cannot be parsed ends the whole rebuild, while a NULL one is only reported
        // and passed over.
        if (!full_value(texts[t], &value))
            return 0;
        int key = rebuild_key(name, value);
        if (key <= 0)
            return 0;
        std::vector<int> cvs = fetch_ids(
            "get_cvs_w_attr", "get_cvs_w_attr_c", "select is_attr_of from attrib where name = ? and strval = ? for read only",
            {esqlv::text_in(name), esqlv::text_in(strval.c_str())}, &ok);
        if (!ok)
            return 0;
        std::vector<int> matching;
        for (int cv : cvs) {
            int id = cv;
            std::vector<std::string> own = fetch_text_values(
                "get_textval_w_attr", "get_textval_w_attr_c",
                "select textval from attrib where name = ? and strval = ?  and is_attr_of = ? for read only",
                {esqlv::text_in(name), esqlv::text_in(strval.c_str()), esqlv::int_var(&id)}, &ok, nullptr);
            if (!ok)
                return 0;
            if (own.empty())
                break;
            // Compares the uncut texts: string values that differ only after byte 255 are handled
            // in separate passes but end with the same key.
            if (own.front() == texts[t])
                matching.push_back(cv);
        }
        if (!rebuild_update(n, matching, key))
            return 0;
    }
    return 1;
}

} // namespace

int Dbu_rebuilt_acc_key(const char *name, int n)
{
    QVD_NIL(name);
    QVD_ASSERT(n >= 0);
    Message_out(MESSAGE_OUT, "Creating acceleration keys for attribute %s ", name);
    /* Clearing, in id ranges of 1000; an empty table has nothing to clear. */
    int max_id = -1;
    {
        static sqli_curs_rec rec;
        static constexpr const char *text = "select max ( id ) from compver";
        int16_t ind = 0;
        sqlvar out[] = {esqlv::int_var(&max_id, &ind)};
        sqli_slct(1, &rec, text, 0, nullptr, 1, out, 1, 0, nullptr, 0);
        if (sqlca.sqlcode < 0)
            return rebuild_failed("clear acc_key");
        // max() over no rows is NULL, which ind shows; -1 makes the loop condition false at once.
        if (sqlca.sqlcode == SQLNOTFOUND || ind < 0)
            max_id = -1;
    }
    std::string clear = "update compver set acc_key_" + std::to_string(n) + " = ? where acc_key_" +
                        std::to_string(n) + " is not null and id >= ? and id < ?";
    sqli_curs *cst = sqli_prep(1, "clear_acc_key", clear.c_str(), nullptr, nullptr, 0, 0, 0);
    if (cst == nullptr)
        return rebuild_failed("prepare clear_acc_key");
    // For max_id 1000 the ranges are 0 to 999 and 1000 to 1999. The test is <= because with < the
    // row with id 1000 would keep its old key.
    for (int lo = 0; lo <= max_id; lo += CLEAR_STEP) {
        int depth = Dbu_start();
        QVD_ASSERT(depth == 1);
        int null_key = 0, from = lo, to = lo + CLEAR_STEP;
        // NULL is passed as the library's null pattern in the variable itself, since no indicator
        // is bound for it.
        rsetnull(CINTTYPE, reinterpret_cast<char *>(&null_key));
        sqlvar in[] = {esqlv::int_var(&null_key), esqlv::int_var(&from), esqlv::int_var(&to)};
        sqlda input = esqlv::descriptor(in, 3);
        if (sqli_exec(1, cst, &input, nullptr, 0, nullptr, nullptr, 0, 1) < 0)
            return rebuild_failed("clear acc_key");
        Dbu_commit(1);
    }
    sqli_curs_free(1, cst);

    bool ok = false;
    std::vector<bool> nulls;
    // Read to the end before any key is made, so the commits further on do not fall inside this
    // fetch loop.
    std::vector<std::string> values =
        fetch_texts("unique_vals", "unique_vals_c", "select unique(strval) from attrib where name = ? for read only",
                    {esqlv::text_in(name)}, &ok, &nulls);
    if (!ok)
        return 0;
    // unique(strval) can yield a NULL row and an empty-text row, and fetch_texts turns both into
    // "". The flag lets the first of them do the work and the second be skipped, since the owner
    // query below covers both kinds at once.
    bool empty_done = false;
    for (const std::string &value : values) {
        Message_out(MESSAGE_DEBUG, "\n(%s)", value.c_str());
        if (value.empty()) {
            /* NULL and the empty text are one value. */
            if (empty_done)
                continue;
            empty_done = true;
            int key = rebuild_key(name, "");
            if (key <= 0)
                return 0;
            std::vector<int> cvs = fetch_ids(
                "get_cvs_n_attr", "get_cvs_n_attr_c",
                "select is_attr_of from attrib where name = ? and (strval = '' or strval is null) for read only",
                {esqlv::text_in(name)}, &ok);
            if (!ok || !rebuild_update(n, cvs, key))
                return 0;
        } else if (static_cast<int>(value.size()) == STRVAL_MAX) {
            if (!rebuild_long(name, value, n))
                return 0;
        } else {
            // Any other length is taken as the whole value, so strval itself is the key text and
            // textval is not read.
            int key = rebuild_key(name, value);
            if (key <= 0)
                return 0;
            std::vector<int> cvs = fetch_ids(
                "get_cvs_w_attr", "get_cvs_w_attr_c",
                "select is_attr_of from attrib where name = ? and strval = ? for read only",
                {esqlv::text_in(name), esqlv::text_in(value.c_str())}, &ok);
            if (!ok || !rebuild_update(n, cvs, key))
                return 0;
        }
    }
    Message_out(MESSAGE_OUT, " Done\n");
    return 1;
}
