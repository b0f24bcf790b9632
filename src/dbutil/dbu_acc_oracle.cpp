// Refills column acc_key_n of compver through numbered statements; fetch_each runs the multi-row
// queries, filling buffers bound by the caller and letting a callback copy each row.
// Dbu_rebuilt_acc_key commits the clearing range by range, gathers the distinct values, then
// passes each value with its owners to rebuild_value, directly or through rebuild_long. Each value
// commits on its own, so a failure keeps the values already done and leaves later ones unset; a
// new run starts again with the clearing. Failed SQL steps go out through rebuild_failed, which
// cancels an open transaction.
#define QVD_SRC "src/dbutil/dbu_acc_oracle"
/*
 * dbu_acc_oracle.cpp - the rebuild of one acceleration-key column from the attribute
 * rows, over the Oracle server: the column cleared in batches of 1,000 ids, then each
 * distinct strval keyed (new keys from ACCKEYS_SEQ) and written to its owners; a strval
 * of 64 characters is a cut copy, keyed by the full text read from the CLOB textval.
 */
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dval.h"
#include "dbi/dblob_oracle.h"
#include "dbutil/dbu.h"
#include "oraclient.h"
#include "port/message.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

constexpr int CLEAR_STEP = 1000;
constexpr int STRVAL_MAX = 64;
constexpr int ACC_VALUE_MAX = 255;
/* The rebuild's numbered statements and cursors (one of each per query). */
constexpr int STMT_BASE = 41;

// Returns 0 so that a caller can report and fail in one statement. The code is printed ahead of
// the cancel, whose own SQL could replace what sqlca holds.
int rebuild_failed(const char *step)
{
    Message_out(MESSAGE_ERROR, "%s failed (%d)\n", step, sqlca.sqlcode);
    if (Dbu_intransac())
        Dbu_cancel(1);
    return 0;
}

// The OraVar only points at the text, so the string must outlive the statement that uses it. The
// length counts the closing NUL.
OraVar text_in(const char *s) { return {ORA_STRING, const_cast<char *>(s), static_cast<int32_t>(strlen(s) + 1), nullptr}; }
OraVar int_in(int *v) { return {ORA_INT, v, 4, nullptr}; }

/* The queries of the rebuild, by step name. */
struct Query {
    const char *stmt, *curs, *text;
};
constexpr Query UNIQUE_VALS = {"unique_vals", "unique_vals_c", "select distinct strval from attrib where name = :v1"};
constexpr Query TEXT_VALS = {"text_vals", "text_vals_c",
                             "select textval from attrib where name = :v1 and strval = :v2"};
constexpr Query CVS_W_ATTR = {"get_cvs_w_attr", "get_cvs_w_attr_c",
                              "select is_attr_of from attrib where name = :v1 and strval = :v2"};
constexpr Query TEXTVAL_W_ATTR = {"get_textval_w_attr", "get_textval_w_attr_c",
                                  "select textval from attrib where name = :v1 and strval = :v2 and is_attr_of = :v3"};
constexpr Query CVS_N_ATTR = {"get_cvs_n_attr", "get_cvs_n_attr_c",
                              "select is_attr_of from attrib where name = :v1 and strval is null"};
constexpr Query QUERY_ACCKEY = {"query_acckey", "get_acc_key_c",
                                "select acc_key from acckeys where attr_name = :v1 and attr_value = :v2"};
constexpr Query N_ACC_KEY = {"get_n_acc_key", "get_n_acc_key_c",
                             "select acc_key from acckeys where attr_name = :v1 and attr_value is null"};
constexpr const Query *QUERIES[] = {&UNIQUE_VALS, &TEXT_VALS, &CVS_W_ATTR, &TEXTVAL_W_ATTR,
                                    &CVS_N_ATTR,  &QUERY_ACCKEY, &N_ACC_KEY};

// Finds a query by its address, not its content, so the very objects listed in QUERIES must be
// passed in; QUERY_ACCKEY, at index 5, gets number 46. A query left out of the table would share
// 41 with UNIQUE_VALS.
int number_of(const Query &q)
{
    for (int i = 0; i < static_cast<int>(sizeof QUERIES / sizeof QUERIES[0]); i++)
        if (QUERIES[i] == &q)
            return STMT_BASE + i;
    return STMT_BASE;
}

/* Runs a query with inputs, calling row() after each fetch into out. 1, or 0 after a
 * failure. */
int fetch_each(const Query &q, std::vector<OraVar> in, std::vector<OraVar> out, const std::function<bool()> &row)
{
    int n = number_of(q);
    std::string s = q.stmt, c = q.curs;
    if (Ora_prepare(n, q.text) != 0)
        return rebuild_failed(("prepare " + s).c_str());
    if (Ora_open(n, n, static_cast<int>(in.size()), in.data()) != 0)
        return rebuild_failed(("declare " + c).c_str());
    for (;;) {
        // The end of the rows also comes back as a nonzero result, so sqlcode has to tell it from
        // a real failure.
        if (Ora_fetch(n, static_cast<int>(out.size()), out.data()) != 0) {
            if (sqlca.sqlcode == ORA_NOTFOUND)
                break;
            rebuild_failed(("fetch " + c).c_str());
            Ora_close(n);
            return 0;
        }
        if (!row()) {
            Ora_close(n);
            return 0;
        }
    }
    Ora_close(n);
    return 1;
}

// Rows whose id is NULL are left out; *ok tells an empty result from a failed query.
std::vector<int> fetch_ids(const Query &q, std::vector<OraVar> in, bool *ok)
{
    std::vector<int> ids;
    int id = 0;
    int16_t ind = 0;
    *ok = fetch_each(q, std::move(in), {{ORA_INT, &id, 4, &ind}}, [&] {
        if (ind >= 0)
            ids.push_back(id);
        return true;
    });
    return ids;
}

/* The CLOB texts of the rows, read whole into ctx (failed reads as absent texts). */
std::vector<std::string> fetch_clobs(const Query &q, std::vector<OraVar> in, MTXID ctx, bool *ok,
                                     std::vector<bool> *missing)
{
    std::vector<std::string> texts;
    dblob::Locator loc;
    if (!loc.ok()) {
        *ok = rebuild_failed(q.stmt);
        return texts;
    }
    int16_t ind = 0;
    // Holds the last buffer Dbi_handle_clob returned and is passed in again for the next row, so
    // each text has to be copied into texts first. A failed read keeps the earlier buffer.
    char *block = nullptr;
    *ok = fetch_each(q, std::move(in), {{ORA_LOCATOR, loc.addr(), 0, &ind}}, [&] {
        char *text = ind < 0 ? nullptr : Dbi_handle_clob(loc.get(), block, ctx);
        if (text != nullptr)
            block = text;
        // Both vectors grow on each row, even for an absent text, so that an index means the same
        // row in each.
        texts.emplace_back(text != nullptr ? text : "");
        missing->push_back(text == nullptr);
        return true;
    });
    return texts;
}

/* The key of (name, value), "" for NULL, made when missing: > 0, or 0 after a failure. */
int rebuild_key(const char *name, const std::string &value)
{
    bool ok = false;
    bool empty = value.empty();
    std::vector<int> keys = empty ? fetch_ids(N_ACC_KEY, {text_in(name)}, &ok)
                                  : fetch_ids(QUERY_ACCKEY, {text_in(name), text_in(value.c_str())}, &ok);
    if (!ok)
        return 0;
    if (!keys.empty())
        return keys.front();
    Message_out(MESSAGE_DEBUG, "Creating a new acceleration key for '%s' (ind = %d) ...\n", value.c_str(),
                empty ? -1 : 0);
    int key = 0;
    OraVar out[] = {{ORA_INT, &key, 4, nullptr}};
    // The number is drawn before the insert, so the key is known without reading the row back.
    // Both steps run in the transaction opened by rebuild_value, so a new key and the column
    // updates commit together.
    if (Ora_select("select ACCKEYS_SEQ.nextval from dual", 0, nullptr, 1, out) != 0)
        return rebuild_failed("get acc_key sequence number");
    // An empty value bound here is stored as NULL by this server, which is what N_ACC_KEY looks
    // for the next time.
    OraVar in[] = {int_in(&key), text_in(name), text_in(value.c_str())};
    if (Ora_write("insert into acckeys ( acc_key , attr_name , attr_value ) values ( :v1 , :v2 , :v3 )", 3, in) != 0)
        return rebuild_failed("insert acceleration key");
    return key;
}

/* Sets the column of the ids to key. */
int rebuild_update(int n, const std::vector<int> &ids, int key)
{
    // A column name cannot be a bind variable, so n is put into the text: 3 gives acc_key_3.
    std::string text = "update compver set acc_key_" + std::to_string(n) + " = :v1 where id = :v2";
    for (int id : ids) {
        Message_out(MESSAGE_DEBUG, "\nupdate compver with cvid %d to have acc_key %d\n", id, key);
        int k = key, cv = id;
        OraVar in[] = {int_in(&k), int_in(&cv)};
        if (Ora_write(text.c_str(), 2, in) != 0)
            return rebuild_failed("update_acc_key");
    }
    return 1;
}

/* One value and its owners, in a utility transaction of its own. */
int rebuild_value(const char *name, const std::string &value, const std::vector<int> &cvs, int n)
{
    // Only a result of 1 is accepted, so this must not be called inside another utility
    // transaction.
    if (Dbu_start() != 1)
        return rebuild_failed("dbu_start");
    int key = rebuild_key(name, value);
    // A failed SQL step in either helper has already cancelled the transaction through
    // rebuild_failed.
    if (key <= 0 || !rebuild_update(n, cvs, key))
        return 0;
    if (!Dbu_commit(1))
        return rebuild_failed("commit");
    return 1;
}

/* The full value of an attribute text: a string value's text, cut to 255; false when
 * the text is no string value or cannot be read (printed). */
bool full_value(const std::string &textval, std::string *value)
{
    // The parse works in a context that closes on return, so the result is handed out as a
    // std::string copy.
    qvd::ScopedMtx ctx(MTX_OPEN());
    Dval cell{};
    if (Dutl_asc2dval(ctx.id(), textval.c_str(), &cell) == nullptr) {
        Message_out(MESSAGE_ERROR, "dutl_asc2dval failed\n");
        return false;
    }
    // A text of another type gives false without a message, and rebuild_long passes over it.
    if (Dval_get_gnrcbt(&cell) != BT_STRING)
        return false;
    if (cell.v.ptr == nullptr) {
        Message_out(MESSAGE_ERROR, "dstr_getstr failed\n");
        return false;
    }
    *value = Dstr_getstr(static_cast<const Dstr *>(cell.v.ptr));
    if (value->size() > ACC_VALUE_MAX) {
        Message_out(MESSAGE_WARNING, "blob data is longer than %d\n", ACC_VALUE_MAX);
        // A text of 300 bytes keeps its first 255, so two string values that differ only after
        // that share one key.
        value->resize(ACC_VALUE_MAX);
    }
    return true;
}

// Several full texts can begin with the same 64 characters, so strval alone does not tell which
// key an owner needs. For each text read, the owners of the strval are fetched and each one's own
// text is compared with it: with owners 7 and 9 holding texts A and B, the pass for A updates just
// 7 and the pass for B just 9. A text held by several owners comes up once per row, and the
// repeats find the key already made.
int rebuild_long(const char *name, const std::string &strval, int n)
{
    Message_out(MESSAGE_OUT, "\nRetrieving blob since strval of attribute %s has length %d\n", name, STRVAL_MAX);
    qvd::ScopedMtx work(MTX_OPEN());
    bool ok = false;
    std::vector<bool> missing;
    std::vector<std::string> texts =
        fetch_clobs(TEXT_VALS, {text_in(name), text_in(strval.c_str())}, work.id(), &ok, &missing);
    if (!ok)
        return 0;
    for (size_t t = 0; t < texts.size(); t++) {
        if (missing[t]) {
            Message_out(MESSAGE_ERROR, "fail to retrive textval\n");
            continue;
        }
        std::string value;
        if (!full_value(texts[t], &value))
            continue;
        std::vector<int> cvs = fetch_ids(CVS_W_ATTR, {text_in(name), text_in(strval.c_str())}, &ok);
        if (!ok)
            return 0;
        std::vector<int> matching;
        for (int cv : cvs) {
            int id = cv;
            std::vector<bool> own_missing;
            std::vector<std::string> own = fetch_clobs(
                TEXTVAL_W_ATTR, {text_in(name), text_in(strval.c_str()), int_in(&id)}, work.id(), &ok, &own_missing);
            if (!ok)
                return 0;
            // An owner without a readable text is skipped, so its column stays cleared while the
            // others go on.
            if (own.empty() || own_missing.front()) {
                Message_out(MESSAGE_ERROR, "fail to retrive textval1\n");
                continue;
            }
            if (own.front() == texts[t])
                matching.push_back(cv);
        }
        if (!rebuild_value(name, value, matching, n))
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
    int max_id = -1;
    int16_t ind = 0;
    OraVar out[] = {{ORA_INT, &max_id, 4, &ind}};
    if (Ora_select("select max ( id ) from compver", 0, nullptr, 1, out) != 0 && sqlca.sqlcode != ORA_NOTFOUND)
        return rebuild_failed("clear acc_key");
    // max() over an empty table gives one NULL row, seen through ind; -1 then keeps the clearing
    // loop from running.
    if (sqlca.sqlcode == ORA_NOTFOUND || ind < 0)
        max_id = -1;
    std::string clear = "update compver set acc_key_" + std::to_string(n) + " = :v1 where acc_key_" +
                        std::to_string(n) + " is not null and id >= :v2 and id < :v3";
    // The ranges are half open: with max_id 2500 they start at 0, 1000 and 2000, the last reaching
    // past the highest id. Each is committed before the next begins, which limits the size of a
    // transaction.
    for (int lo = 0; lo <= max_id; lo += CLEAR_STEP) {
        if (Dbu_start() != 1)
            return rebuild_failed("clear acc_key");
        int null_key = 0, from = lo, to = lo + CLEAR_STEP;
        // The indicator of -1 makes the bound value NULL, whatever null_key holds.
        int16_t null_ind = -1;
        OraVar in[] = {{ORA_INT, &null_key, 4, &null_ind}, int_in(&from), int_in(&to)};
        if (Ora_write(clear.c_str(), 3, in) != 0)
            return rebuild_failed("clear acc_key");
        if (!Dbu_commit(1))
            return rebuild_failed("clear acc_key");
    }
    bool ok = false;
    std::vector<std::string> values;
    char value[ACC_VALUE_MAX + 1];
    int16_t vind = 0;
    // The values are gathered before the first is processed, so the commits in rebuild_value do
    // not fall inside this fetch loop.
    ok = fetch_each(UNIQUE_VALS, {text_in(name)}, {{ORA_STRING, value, sizeof value, &vind}}, [&] {
        values.emplace_back(vind < 0 ? "" : value);
        return true;
    });
    if (!ok)
        return 0;
    for (const std::string &v : values) {
        Message_out(MESSAGE_DEBUG, "\n(%s)", v.c_str());
        if (static_cast<int>(v.size()) == STRVAL_MAX) {
            if (!rebuild_long(name, v, n))
                return 0;
            continue;
        }
        /* The empty text is NULL to this server. */
        std::vector<int> cvs = v.empty() ? fetch_ids(CVS_N_ATTR, {text_in(name)}, &ok)
                                         : fetch_ids(CVS_W_ATTR, {text_in(name), text_in(v.c_str())}, &ok);
        if (!ok || !rebuild_value(name, v, cvs, n))
            return 0;
    }
    Message_out(MESSAGE_OUT, " Done\n");
    return 1;
}
