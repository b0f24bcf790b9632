// Reads and writes attribute rows while keeping the cache, the acceleration keys and the notes of
// known-absent names in step with them. Lookups try the cache, then run a statement through the
// dbat functions, and whole rows read this way enter the cache through dbat_add_row. The writes
// assert an open transaction and touch the cached record only after their statements succeeded, so
// a failed statement leaves that record as it was. Listing all attributes of an owner with the
// permanent cache on marks the owner complete in dbat_state, and a name missing from the cache can
// then be answered as absent without a read.
#define QVD_SRC "src/dbi/dbat"
/*
 * dbat.cpp - the attribute rows' shared part: lookups through the cache, the writes'
 * order of row, acceleration key and cache, the table map, the name checks and the
 * list building. The statements are run by the build's SQL unit (dbat_sql.h).
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "dbi/dbad.h"
#include "dbi/dbat.h"
#include "dbi/dbat_sql.h"
#include "dbi/dbat_state.h"
#include "dbi/dbcv.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "emi/estk.h"
#include "util/qvd.h"

using dbat::Put;
using dbat::Row;

namespace {

/* The table map: rows scanned in order, the "*" row answering for every other name. */
struct TableMapRow {
    const char *pattern;
    const char *table;
    // Ends up as the tabcode of an ATID, so it is part of the identity under which a record is
    // cached.
    int code;
    const char *sequence;
};
// The lone "*" row gives every name, a null one included, code 0 and table "attrib". Its code and
// table are also the fallback of the lookups below, so the array must not be empty.
constexpr TableMapRow attr_table_map[] = {{"*", "attrib", 0, "ATTRIB_SEQ"}};

// Names that Dbat_cache_attrvals leaves out of its read. The closing null pointer ends the search
// loop.
constexpr const char *bltin_attrs[] = {"create_time", "cvtype",  "is_asm", "is_model", "is_product",
                                       "member_status", "modify_time", "name", "owner",   "release",
                                       "status",      "subsystem", "version", nullptr};

/* The module's empty results; they belong to the module, not to a caller's context. */
char *empty_names[1] = {nullptr};
// Stands for "no bytes": its leading count is 0, so a reader that trusts the count reads nothing
// after it.
const unsigned char empty_image[DBAT_BIN_COUNT + 1] = {0, 0, 0, 0, 0};

// Big-endian whatever the host's byte order: the bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258. The
// casts come before the shifts because a byte of 128 or more, promoted to int, would overflow when
// shifted by 24.
uint32_t get_be32(const unsigned char *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

/* The first n characters of text. */
std::string dbat_prefix(const char *text, size_t n) { return std::string(text, strnlen(text, n)); }

void dbat_echo_atid(const char *function, int id, const char *name)
{
    if (qvd_debug == 0)
        return;
    printf("%s atid=%d atname=%s\n", function, id, name != nullptr ? name : "");
    // Flushed at once so that the line is not left in the buffer if the process ends abruptly.
    fflush(stdout);
}

/* Adds a fetched row to the cache. */
Atinfo *dbat_add_row(const Row &row, int tabcode)
{
    return dbat_fill_cache(ATID{row.id, tabcode}, row.name, row.modify_time, row.text, row.owner, row.attype);
}

/* The name list of Dbat_get_attrs under construction: names with their NULs in one
 * buffer of the caller's context that grows by a quarter. */
struct NameList {
    MTXID ctx;
    bool cache;
    CVID owner;
    char *buffer = nullptr;
    size_t size = 0, used = 0;
    // Positions instead of pointers, because Mtx_realloc may move the buffer while names are still
    // being added. They become pointers once the listing has ended.
    std::vector<size_t> offsets;
};

// Row callback of dbat::list_rows; false reports that memory ran out. It copies the name, so the
// row need not outlive the call, and with cache set it also stores the row.
bool dbat_add_name(void *arg, const Row &row)
{
    auto *list = static_cast<NameList *>(arg);
    size_t len = strlen(row.name);
    // The test keeps at least one byte spare, and the loop repeats until the name fits. From 256
    // bytes the buffer goes to 320, then 400; a quarter of the size must not round down to 0,
    // which the first size of 256 guarantees.
    while (list->used + len + 1 >= list->size) {
        size_t grown = list->size + list->size / 4;
        auto *block = static_cast<char *>(Mtx_realloc(list->ctx, list->buffer, grown));
        if (block == nullptr)
            return false;
        // Replaced only after success, so the list still points at its old block when growing
        // fails.
        list->buffer = block;
        list->size = grown;
    }
    memcpy(list->buffer + list->used, row.name, len + 1);
    list->offsets.push_back(list->used);
    list->used += len + 1;
    if (list->cache) {
        ATID atid = {row.id, dbat_identify_tbid_from_atname(row.name)};
        // A record already cached is kept as it is; only a missing one is added from the row.
        if (Dbat_get_atinfo(atid, 0) == nullptr) {
            Row owned = row;
            // The row is const and the owner comes from the list, so a copy is completed before it
            // is cached.
            owned.owner = list->owner;
            dbat_add_row(owned, atid.tabcode);
        }
    }
    return true;
}

// Builds a null-ended array of names; the array and the buffer holding the names are two
// allocations in ctx. Any failure answers the module's empty_names, which looks to the caller like
// an owner without attributes and does not belong to ctx.
char **dbat_get_attrs(CVID owner, CVID attype, MTXID ctx, bool cache)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    constexpr size_t FIRST = 256;
    NameList list{ctx, cache, owner, nullptr, 0, 0, {}};
    list.buffer = static_cast<char *>(Mtx_alloc(ctx, FIRST));
    if (list.buffer == nullptr)
        return empty_names;
    list.size = FIRST;
    /* A component version this engine has just made has no attribute to list. */
    bool none = dbat::bare(owner);
    if (!none && !dbat::list_rows(owner, attype, cache, dbat_add_name, &list))
        return empty_names;
    /* Every attribute of the owner is now in the permanent part. */
    if (cache && attype == 0 && Dbs_get_perm_cache())
        dbat::dbat_state().perm_complete.insert(owner);
    auto **names = static_cast<char **>(Mtx_alloc(ctx, sizeof(char *) * (list.offsets.size() + 1)));
    if (names == nullptr)
        return empty_names;
    // The buffer no longer moves from here on, so the offsets can be turned into pointers.
    for (size_t i = 0; i < list.offsets.size(); i++)
        names[i] = list.buffer + list.offsets[i];
    names[list.offsets.size()] = nullptr;
    return names;
}

// Row callback of dbat::select_named: stores rows not yet cached under the owner passed as arg,
// and never stops the read.
bool dbat_add_named(void *arg, const Row &row)
{
    CVID owner = *static_cast<const CVID *>(arg);
    ATID atid = {row.id, dbat_identify_tbid_from_atname(row.name)};
    if (Dbat_get_atinfo(atid, 0) == nullptr) {
        Row owned = row;
        owned.owner = owner;
        dbat_add_row(owned, atid.tabcode);
    }
    return true;
}

/* The steps of the four value writes. */
int dbat_put(Put put, ATID atid, const char *textval, int modify_time, int ivalue, double fvalue,
             const char *strval)
{
    QVD_NIL(textval);
    // The row and its acceleration key are two separate writes. When the second fails the first
    // has already been made, so the caller needs the transaction to take both back.
    QVD_ASSERT(Dbt_intransac());
    dbat_chk_perm_cache_update(atid);
    // Held in a local because update_value receives a pointer into it. The stored value and the
    // acceleration key are cut to limits of their own, DBAT_STRVAL_MAX and DBAT_ACC_VALUE_MAX.
    std::string strval64 = strval != nullptr ? dbat_prefix(strval, DBAT_STRVAL_MAX) : std::string();
    if (!dbat::update_value(put, atid.id, textval, modify_time, ivalue, fvalue,
                            put == Put::STR ? strval64.c_str() : nullptr))
        return 0;
    if (put == Put::STR) {
        Atinfo *r = Dbat_get_atinfo(atid, 1);
        if (r == nullptr)
            return 0;
        std::string key = dbat_prefix(strval, DBAT_ACC_VALUE_MAX);
        // Copied out of the cached record, so the name passed on does not depend on that record
        // staying in place during the key update.
        std::string name = r->name;
        if (!Dbcv_update_acc_keys(r->owner, name.c_str(), key.c_str()))
            return 0;
    }
    // Last, so that the cache shows the new text only when the row and, for a string, its key were
    // written.
    dbat_update_cache(atid, modify_time, textval);
    return 1;
}

} // namespace

int dbat_is_bltin(const char *name)
{
    QVD_NIL(name);
    for (const char *const *b = bltin_attrs; *b != nullptr; b++)
        if (strcmp(*b, name) == 0)
            return 1;
    return 0;
}

// Rows are tried in order and the first match wins, so a row for a particular name has to stand
// before the "*" row to have an effect.
int dbat_identify_tbid_from_atname(const char *name)
{
    for (const TableMapRow &row : attr_table_map)
        if (strcmp(row.pattern, "*") == 0 || (name != nullptr && strcmp(row.pattern, name) == 0))
            return strcmp(row.pattern, "*") == 0 ? attr_table_map[0].code : row.code;
    return attr_table_map[0].code;
}

// A code that is not in the map gets the first row's table instead of a null pointer.
const char *dbat_identify_tbl_from_tbid(int tbid)
{
    for (const TableMapRow &row : attr_table_map)
        if (row.code == tbid)
            return row.table;
    return attr_table_map[0].table;
}

const char *dbat_identify_tbl_from_atname(const char *name)
{
    return dbat_identify_tbl_from_tbid(dbat_identify_tbid_from_atname(name));
}

int Dbat_valid_name(const char *name) { return Dbad_valid_name(name, DBAT_NAME_CHARS, DBAT_NAME_MAX); }

// Reads the row without looking in the cache first, and stores it under the caller's tabcode. Null
// when there is no row, the read failed or the text is null; only the last of these pushes a
// message here.
Atinfo *Dbat_fetch_atinfo(ATID atid)
{
    Row row;
    int read = dbat::select_row_by_id(atid.id, &row);
    if (read == dbat::READ_NULL_TEXT)
        ESTK_PUSH(EMI_SERIOUS, DBAT_MSG_BAD_TEXTVAL, atid.id);
    if (read != dbat::READ_ROW)
        return nullptr;
    row.id = atid.id;
    dbat_echo_atid("dbat_fetch_atinfo", row.id, row.name);
    return dbat_add_row(row, atid.tabcode);
}

namespace {

/* The row by owner and name into the cache; *read the outcome of the read. */
Atinfo *dbat_fetch_by_name(CVID owner, const char *name, int *read)
{
    QVD_NIL(name);
    Row row;
    *read = dbat::select_row_by_name(owner, name, &row);
    if (*read == dbat::READ_NULL_TEXT)
        ESTK_PUSH(EMI_SERIOUS, DBAT_MSG_BAD_TEXTVAL, row.id);
    if (*read != dbat::READ_ROW)
        return nullptr;
    // The owner and the name are the search key, so they are filled in from the arguments to
    // complete the row before it is cached.
    row.owner = owner;
    snprintf(row.name, sizeof row.name, "%s", name);
    dbat_echo_atid("dbat_fetch_atinfo2", row.id, row.name);
    return dbat_add_row(row, dbat_identify_tbid_from_atname(name));
}

} // namespace

Atinfo *Dbat_fetch_atinfo2(CVID owner, const char *name)
{
    int read = 0;
    return dbat_fetch_by_name(owner, name, &read);
}

// Goes from the cheapest answer to the dearest: cached record, complete owner, noted absence, then
// a read. ATID_NULL also covers a failed read, so it does not prove that the attribute is missing.
ATID Dbat_get_atid(CVID owner, const char *name)
{
    QVD_NIL(name);
    if (const Atinfo *r = Dbat_get_atinfo2(owner, name, 0))
        return r->atid;
    /* All attributes of a permanently cached component version are in the permanent
     * part, unless one of its records was dropped since. */
    if (dbat_perm_complete(owner))
        return ATID_NULL;
    /* An attribute the open transaction saw the database lack is known absent until
     * this engine adds it; so is every attribute of a component version this engine
     * made, until a row is added to it (by this engine, or by another before the
     * transaction began). */
    bool keep = dbat::absent_usable();
    if (keep && (dbat::absent(owner, name) || dbat::unnamed(owner, name)))
        return ATID_NULL;
    int read = 0;
    if (const Atinfo *r = dbat_fetch_by_name(owner, name, &read))
        return r->atid;
    // Only a read that found no row is noted. Noting a failed read would hide an existing
    // attribute from later lookups.
    if (keep && read == dbat::READ_NONE)
        dbat::note_absent(owner, name);
    return ATID_NULL;
}

// Inserts the row, then sets its acceleration key, then caches it if the owner is permanently
// cached; for other owners a later lookup loads it. ATID_NULL can therefore come back with the row
// already inserted.
ATID Dbat_create(CVID owner, const char *name, CVID attype, int kind, const char *textval, const char *strval,
                 int intval, double floatval)
{
    QVD_NIL(name);
    QVD_NIL(textval);
    int now = static_cast<int>(time(nullptr));
    QVD_ASSERT(Dbt_intransac());
    QVD_ASSERT(kind >= DBAT_KIND_FLOAT && kind <= DBAT_KIND_STRING);
    std::string str64, acc;
    // Exactly one of the three pointers is set, according to kind; the other two stay null.
    const char *strcol = nullptr;
    const int *intcol = nullptr;
    const double *floatcol = nullptr;
    switch (kind) {
    case DBAT_KIND_FLOAT: floatcol = &floatval; break;
    case DBAT_KIND_INT: intcol = &intval; break;
    case DBAT_KIND_STRING:
        QVD_NIL(strval);
        str64 = dbat_prefix(strval, DBAT_STRVAL_MAX);
        acc = dbat_prefix(strval, DBAT_ACC_VALUE_MAX);
        strcol = str64.c_str();
        break;
    default: break;
    }
    int id = dbat::insert_row(name, now, textval, strcol, intcol, floatcol, owner, attype);
    if (id == 0)
        return ATID_NULL;
    ATID atid = {id, dbat_identify_tbid_from_atname(name)};
    // Must follow the insert directly: an absence noted earlier for this name would otherwise make
    // Dbat_get_atid deny the new row.
    dbat::note_added(owner, name, id);
    dbat_echo_atid("dbat_create", id, name);
    bool permanent_owner = Dbcv_is_perm_cache(owner) != 0;
    if (!Dbcv_update_acc_keys(owner, name, acc.c_str())) {
        /* The row stays until the caller cancels; should it commit, the permanent part
         * would not know the attribute. */
        if (permanent_owner)
            dbat::dbat_state().perm_complete.erase(owner);
        return ATID_NULL;
    }
    if (permanent_owner) {
        /* Other engines holding this owner in their permanent part must reload it. */
        Dbs_set_db_perm_cache_state(2);
        if (Dbs_get_perm_cache()) {
            dbat_fill_cache(atid, name, now, textval, owner, attype);
        } else {
            // The flag is switched on just for this fill, so that the record joins its owner in
            // the permanent part, and is then put back to 0.
            Dbs_set_perm_cache(1);
            dbat_fill_cache(atid, name, now, textval, owner, attype);
            Dbs_set_perm_cache(0);
        }
    }
    return atid;
}

int Dbat_delete(ATID atid)
{
    QVD_ASSERT(Dbt_intransac());
    Atinfo *r = Dbat_get_atinfo(atid, 1);
    if (r == nullptr)
        return 0;
    // Everything needed later is taken from the record now, before the calls that change keys and
    // cache.
    CVID owner = r->owner;
    bool permanent = r->permanent || Dbcv_is_perm_cache(owner);
    std::string name = r->name;
    if (!Dbcv_update_acc_keys(owner, name.c_str(), nullptr))
        return 0;
    if (!dbat::delete_row(atid.id))
        return 0;
    if (permanent)
        Dbs_set_db_perm_cache_state(2);
    // Comes after both database steps, so a failed delete leaves the record cached.
    Dbat_uncache(atid);
    return 1;
}

char **dbat_get_attrs_cache(CVID owner, CVID attype, MTXID ctx) { return dbat_get_attrs(owner, attype, ctx, true); }
char **dbat_get_attrs_nocache(CVID owner, CVID attype, MTXID ctx) { return dbat_get_attrs(owner, attype, ctx, false); }

// With the permanent cache on, listing the names also loads the rows; otherwise only the names are
// collected.
char **Dbat_get_attrs(CVID owner, CVID attype, MTXID ctx)
{
    return Dbs_get_perm_cache() ? dbat_get_attrs_cache(owner, attype, ctx) : dbat_get_attrs_nocache(owner, attype, ctx);
}

// Tries the long value held for the attribute, then the cached record's text, then the database.
// An empty text in the record is not taken as the answer, because the full text may have to be
// read separately.
const char *Dbat_textval(ATID atid)
{
    if (const char *longval = dbat_longval(atid))
        return longval;
    const Atinfo *r = Dbat_get_atinfo(atid, 1);
    if (r == nullptr) {
        ESTK_PUSH(EMI_SERIOUS, DBAT_MSG_BAD_ATID, atid.id);
        return nullptr;
    }
    if (r->textval[0] != '\0')
        return r->textval;
    const char *text = nullptr;
    if (dbat::select_textval(atid.id, &text) != dbat::READ_ROW)
        return nullptr;
    if (qvd_debug != 0) {
        fputs("got text_blob\n", stdout);
        fflush(stdout);
    }
    return text;
}

// When no record is at hand this reads the single column and caches nothing. 0 stands for a
// missing row and a failed read alike.
int Dbat_mod_time(ATID atid)
{
    if (const Atinfo *r = Dbat_get_atinfo(atid, 0))
        return r->modify_time;
    int value = 0;
    return dbat::select_int(dbat::IntCol::MODIFY_TIME, atid.id, &value) == dbat::READ_ROW ? value : 0;
}

CVID Dbat_owner(ATID atid)
{
    if (const Atinfo *r = Dbat_get_atinfo(atid, 0))
        return r->owner;
    int value = 0;
    return dbat::select_int(dbat::IntCol::OWNER, atid.id, &value) == dbat::READ_ROW ? value : 0;
}

CVID Dbat_type(ATID atid)
{
    const Atinfo *r = Dbat_get_atinfo(atid, 1);
    return r != nullptr ? r->attype : 0;
}

// An image is a big-endian byte count followed by that many bytes: a count of 10 needs a size of
// DBAT_BIN_COUNT + 10. A failed read or a mismatch answers the shared empty image, never null.
const unsigned char *Dbat_binval(ATID atid)
{
    const unsigned char *bytes = nullptr;
    long size = 0;
    if (dbat::select_binval(atid.id, &bytes, &size) != dbat::READ_ROW)
        return empty_image;
    // The size is tested first, because get_be32 may read the count only if the value is long
    // enough to hold it.
    if (size < DBAT_BIN_COUNT || static_cast<long>(get_be32(bytes)) + DBAT_BIN_COUNT != size) {
        ESTK_PUSH(EMI_SERIOUS, DBAT_MSG_BAD_BINVAL);
        return empty_image;
    }
    return bytes;
}

int Dbat_has_binval(ATID atid) { return dbat::select_binval_length(atid.id) > 0 ? 1 : 0; }

int Dbat_put_val_int(ATID atid, const char *textval, int modify_time, int value)
{
    return dbat_put(Put::INT, atid, textval, modify_time, value, 0.0, nullptr);
}

int Dbat_put_val_float(ATID atid, const char *textval, int modify_time, double value)
{
    return dbat_put(Put::FLOAT, atid, textval, modify_time, 0, value, nullptr);
}

int Dbat_put_val_gen(ATID atid, const char *textval, int modify_time)
{
    return dbat_put(Put::GEN, atid, textval, modify_time, 0, 0.0, nullptr);
}

int Dbat_put_val_str(ATID atid, const char *textval, int modify_time, const char *value)
{
    QVD_NIL(value);
    return dbat_put(Put::STR, atid, textval, modify_time, 0, 0.0, value);
}

// The length comes from the image's own leading count, so the caller must supply that many bytes
// after it. No cached record needs refreshing, as Dbat_binval does not take the image from one.
int Dbat_set_binval(ATID atid, const unsigned char *image)
{
    QVD_NIL(image);
    QVD_ASSERT(Dbt_intransac());
    size_t bytes = static_cast<size_t>(get_be32(image)) + DBAT_BIN_COUNT;
    return dbat::update_binval(atid.id, image, bytes);
}

int Dbat_set_name(ATID atid, const char *name)
{
    QVD_NIL(name);
    QVD_ASSERT(Dbt_intransac());
    dbat_chk_perm_cache_update(atid);
    if (!dbat::update_name(atid.id, name))
        return 0;
    /* The owner is not known without a read: forget every absence. */
    dbat::absent_forget();
    dbat_upd_name_cache(atid, name);
    return 1;
}

int Dbat_set_modtime(ATID atid, int modify_time)
{
    QVD_ASSERT(Dbt_intransac());
    dbat_chk_perm_cache_update(atid);
    if (!dbat::update_modtime(atid.id, modify_time))
        return 0;
    dbat_upd_modtime_cache(atid, modify_time);
    return 1;
}

// Loads the named attributes of one owner with a single call, so that later lookups find them
// cached. Names end with a null pointer, and one leading '!' is skipped: "!owner", "!color",
// "size" asks for color and size, since owner is built in.
int Dbat_cache_attrvals(MTXID ctx, CVID owner, const char *const *names)
{
    (void)ctx;
    QVD_NIL(names);
    std::vector<std::string> wanted;
    for (const char *const *n = names; *n != nullptr; n++) {
        const char *name = **n == '!' ? *n + 1 : *n;
        if (!dbat_is_bltin(name))
            wanted.emplace_back(name);
    }
    // With nothing left to ask for, this is a success without a read.
    if (wanted.empty())
        return 1;
    return dbat::select_named(owner, wanted, dbat_add_named, &owner);
}
