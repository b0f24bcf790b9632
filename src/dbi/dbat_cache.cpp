#define QVD_SRC "src/dbi/dbat_cache"
/*
 * dbat_cache.cpp - the attribute cache: its permanent part and ring, the side buffer of
 * one long text, lookups, record updates after writes, the transaction's drop of what it
 * touched, the dump of the permanent part and its reload, and the module state.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dbi/dbat.h"
#include "dbi/dbat_sql.h"
#include "dbi/dbat_state.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace dbat {

DbatState &dbat_state()
{
    static DbatState state;
    return state;
}

void note_touched(ATID atid)
{
    if (Dbt_intransac())
        dbat_state().touched.insert({atid.id, atid.tabcode});
}

char *&buffer(Buf which) { return dbat_state().buffers[static_cast<int>(which)]; }

} // namespace dbat

using dbat::dbat_state;

const ATID ATID_NULL = {0, 0};
const ATID ATID_BAD = {-1, -1};

int Dbat_same_atid(ATID a, ATID b) { return a.id == b.id && a.tabcode == b.tabcode; }

namespace {

constexpr int DUMP_STRINGS = 3;
constexpr int DUMP_NUMBERS = 5;

/* (Re)allocates the array to size slots (plus the unused one); new slots are free. */
bool dbat_alloc(int size)
{
    auto &st = dbat_state();
    int old = st.atinfos == nullptr ? 0 : st.atinfo_size + 1;
    size_t bytes = sizeof(Atinfo) * static_cast<size_t>(size + 1);
    void *block = st.atinfos == nullptr ? Mtx_alloc(dbat_mtxid(), bytes) : Mtx_realloc(dbat_mtxid(), st.atinfos, bytes);
    if (block == nullptr)
        return false;
    st.atinfos = static_cast<Atinfo *>(block);
    if (size + 1 > old)
        memset(st.atinfos + old, 0, sizeof(Atinfo) * static_cast<size_t>(size + 1 - old));
    st.atinfo_size = size;
    return true;
}

uint64_t dbat_atid_key(ATID atid)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(atid.id)) << 32) | static_cast<uint32_t>(atid.tabcode);
}

std::string dbat_name_key(CVID owner, const char *name)
{
    std::string key(reinterpret_cast<const char *>(&owner), sizeof owner);
    key += name;
    return key;
}

template <typename Map, typename Key>
void dbat_index_drop(Map &map, const Key &key, int slot)
{
    auto it = map.find(key);
    if (it == map.end())
        return;
    auto &slots = it->second;
    for (size_t i = 0; i < slots.size(); i++)
        if (slots[i] == slot) {
            slots[i] = slots.back();
            slots.pop_back();
            break;
        }
    if (slots.empty())
        map.erase(it);
}

template <typename Map, typename Key>
int dbat_index_first(const Map &map, const Key &key)
{
    auto it = map.find(key);
    if (it == map.end())
        return -1;
    int first = -1;
    for (int slot : it->second)
        if (first < 0 || slot < first)
            first = slot;
    return first;
}

/* A slot becomes in use (after its fields are set) or free (before they change). */
void dbat_index_add(int slot)
{
    auto &st = dbat_state();
    const Atinfo &r = st.atinfos[slot];
    st.by_atid[dbat_atid_key(r.atid)].push_back(slot);
    st.by_name[dbat_name_key(r.owner, r.name)].push_back(slot);
}

void dbat_release(int slot)
{
    auto &st = dbat_state();
    Atinfo &r = st.atinfos[slot];
    if (!r.in_use)
        return;
    dbat_index_drop(st.by_atid, dbat_atid_key(r.atid), slot);
    dbat_index_drop(st.by_name, dbat_name_key(r.owner, r.name), slot);
    r.in_use = 0;
}

int dbat_find_slot(ATID atid)
{
    auto &st = dbat_state();
    if (st.atinfos == nullptr)
        return -1;
    return dbat_index_first(st.by_atid, dbat_atid_key(atid));
}

void dbat_mark_perm_changed(const Atinfo *record)
{
    if (record != nullptr && record->permanent && Dbt_intransac())
        Dbs_set_db_perm_cache_state(2);
}

void dbat_clear_longval() { dbat_state().atinfo_longval_atid = ATID_NULL; }

/* Frees a record; a permanent one leaves its owner to the database once the row may
 * still be there: at once outside a transaction, after a rollback inside one. */
void dbat_free_record(Atinfo *record, bool deleting)
{
    auto &st = dbat_state();
    dbat_release(static_cast<int>(record - st.atinfos));
    if (Dbat_same_atid(st.atinfo_longval_atid, record->atid))
        dbat_clear_longval();
    if (!record->permanent)
        return;
    if (deleting && Dbt_intransac())
        st.deleted_perm.insert(record->owner);
    else
        st.perm_complete.erase(record->owner);
}

/* The numbers of a dump record's first text: exactly DUMP_NUMBERS signed 32-bit decimal
 * numbers, the first leading, each further one after a ";". */
bool dbat_dump_numbers(const char *text, long values[DUMP_NUMBERS])
{
    const char *at = text;
    for (int i = 0; i < DUMP_NUMBERS; i++) {
        if (i > 0) {
            const char *semi = strchr(at, ';');
            if (semi == nullptr)
                return false;
            at = semi + 1;
        }
        errno = 0;
        char *end = nullptr;
        long v = strtol(at, &end, 10);
        if (end == at || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
            return false;
        values[i] = v;
        at = end;
    }
    return true;
}

char *dbat_dup(MTXID ctx, const char *text, size_t field)
{
    size_t len = strnlen(text, field);
    auto *copy = static_cast<char *>(Mtx_alloc(ctx, len + 1));
    if (copy != nullptr) {
        memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

} // namespace

namespace dbat {

void absent_forget()
{
    auto &st = dbat_state();
    st.absent.clear();
    st.bare.clear();
    st.names.clear();
    st.unlisted.clear();
    st.absent_newest = -1;
    st.absent_checked = false;
}

bool absent_wanted() { return !Dbs_get_perm_cache() && absent_scope() == AbsentScope::CONFIRMED; }

void absent_confirm(int newest)
{
    auto &st = dbat_state();
    if (newest != st.absent_newest) {
        st.absent.clear();
        st.bare.clear();
    }
    st.absent_newest = newest;
    st.absent_checked = true;
}

bool absent_usable()
{
    auto &st = dbat_state();
    if (!Dbt_intransac() || Dbs_get_perm_cache())
        return false;
    AbsentScope scope = absent_scope();
    if (scope != AbsentScope::CONFIRMED)
        return scope == AbsentScope::TRANSACTION;
    if (!st.absent_checked) {
        int newest = newest_id();
        if (newest < 0) {
            absent_forget();
            return false;
        }
        absent_confirm(newest);
    }
    return true;
}

bool absent(CVID owner, const char *name)
{
    auto &st = dbat_state();
    return st.bare.count(owner) != 0 || st.absent.count(dbat_name_key(owner, name)) != 0;
}

bool bare(CVID owner)
{
    auto &st = dbat_state();
    /* Only an owner noted as bare is worth confirming what is remembered; the
     * confirmation may drop the note (another engine added rows). */
    return st.bare.count(owner) != 0 && absent_usable() && st.bare.count(owner) != 0;
}

void note_bare(CVID owner)
{
    auto &st = dbat_state();
    if (!absent_usable())
        return;
    if (st.bare.size() >= ABSENT_MAX)
        st.bare.clear();
    st.bare.insert(owner);
}

void note_absent(CVID owner, const char *name)
{
    auto &st = dbat_state();
    if (st.absent.size() >= ABSENT_MAX)
        st.absent.clear();
    st.absent.insert(dbat_name_key(owner, name));
}

bool unnamed(CVID owner, const char *name)
{
    auto &st = dbat_state();
    if (absent_scope() != AbsentScope::TRANSACTION || strlen(name) > DBAT_NAME_MAX)
        return false;
    auto known = st.names.find(owner);
    if (known == st.names.end()) {
        if (st.unlisted.count(owner) != 0)
            return false;
        /* A name as long as the read's room may have been cut: such a list tells
         * nothing. At most ABSENT_MAX names of an owner are kept. */
        struct Read {
            std::unordered_set<std::string> names;
            bool exact = true;
        } read;
        auto visit = [](void *arg, const Row &row) {
            auto *r = static_cast<Read *>(arg);
            size_t n = strnlen(row.name, sizeof row.name);
            if (n >= DBAT_NAME_MAX || r->names.size() >= ABSENT_MAX)
                r->exact = false;
            else
                r->names.emplace(row.name, n);
            return true;
        };
        if (list_rows(owner, 0, false, visit, &read) == 0)
            return false;
        if (!read.exact) {
            if (st.unlisted.size() >= ABSENT_MAX)
                st.unlisted.clear();
            st.unlisted.insert(owner);
            return false;
        }
        if (st.names.size() >= ABSENT_MAX)
            st.names.clear();
        known = st.names.emplace(owner, std::move(read.names)).first;
    }
    return known->second.count(name) == 0;
}

void note_added(CVID owner, const char *name, int id)
{
    auto &st = dbat_state();
    st.absent.erase(dbat_name_key(owner, name));
    st.bare.erase(owner);
    if (auto known = st.names.find(owner); known != st.names.end())
        known->second.emplace(name);
    /* Inside a confirmed transaction only this engine adds rows: the table's largest
     * id is now the new row's. */
    if (st.absent_checked && id > st.absent_newest)
        st.absent_newest = id;
}

} // namespace dbat

MTXID dbat_mtxid(void)
{
    auto &st = dbat_state();
    if (st.mtx == MTXID_BAD)
        st.mtx = Mtx_open("db_attrib", __LINE__);
    return st.mtx;
}

/* At every open: the cache starts empty at its first size, as in a new process. What an
 * earlier session kept came from a database that may since have changed or be another
 * one, under the same ids. */
int Dbat_cache_init(void)
{
    auto &st = dbat_state();
    if (st.atinfos != nullptr) {
        for (int i = 0; i < st.atinfo_size; i++)
            dbat_release(i);
        st.by_atid.clear();
        st.by_name.clear();
    }
    if (!dbat_alloc(DBAT_CACHE_START))
        return 0;
    st.atinfo_perm_end = 0;
    st.atinfo_next = 0;
    dbat_clear_longval();
    st.perm_complete.clear();
    st.touched.clear();
    st.deleted_perm.clear();
    dbat::absent_forget();
    return 1;
}

int Dbat_cache_resize(void)
{
    auto &st = dbat_state();
    if (st.atinfos == nullptr)
        return 1;
    int p = st.atinfo_perm_end;
    if (st.atinfo_size - p > DBAT_RING_MIN)
        return 1;
    if (!dbat_alloc(p + DBAT_RING_MIN))
        return 0;
    if (st.atinfo_next >= st.atinfo_size)
        st.atinfo_next = st.atinfo_perm_end;
    return 1;
}

void dbat_upd_textval_cache(Atinfo *record, const char *text)
{
    QVD_NIL(record);
    auto &st = dbat_state();
    if (Dbat_same_atid(st.atinfo_longval_atid, record->atid))
        dbat_clear_longval();
    record->textval[0] = '\0';
    size_t len = text != nullptr ? strlen(text) : 0;
    if (len < DBAT_SHORT_TEXT) {
        memcpy(record->textval, text != nullptr ? text : "", len + 1);
    } else if (len <= DBAT_LONG_TEXT) {
        memcpy(st.atinfo_longval, text, len + 1);
        st.atinfo_longval_atid = record->atid;
    }
}

Atinfo *dbat_fill_cache(ATID atid, const char *name, int modify_time, const char *text, CVID owner, CVID attype)
{
    auto &st = dbat_state();
    if (st.atinfos == nullptr && !Dbat_cache_init())
        QVD_ASSERT(!"atinfos");
    int slot = st.atinfo_next;
    Atinfo *r = &st.atinfos[slot];
    /* The record overwritten may hold the side buffer. */
    if (r->in_use && Dbat_same_atid(st.atinfo_longval_atid, r->atid))
        dbat_clear_longval();
    dbat_release(slot);
    r->in_use = 1;
    r->permanent = Dbs_get_perm_cache() != 0;
    r->atid = atid;
    snprintf(r->name, sizeof r->name, "%s", name != nullptr ? name : "");
    r->modify_time = modify_time;
    r->owner = owner;
    r->attype = attype;
    dbat_upd_textval_cache(r, text);
    dbat_index_add(slot);
    if (r->permanent) {
        st.atinfo_perm_end++;
        if (st.atinfo_perm_end >= st.atinfo_size) {
            if (Dbad_verbose())
                ESTK_PUSH(EMI_WARNING, DBAT_MSG_CACHE_GROWN);
            if (!dbat_alloc(st.atinfo_size + st.atinfo_size / 2))
                QVD_ASSERT(!"atinfos");
        }
    }
    st.atinfo_next++;
    if (st.atinfo_next >= st.atinfo_size)
        st.atinfo_next = st.atinfo_perm_end;
    dbat::note_touched(atid);
    return &st.atinfos[slot];
}

Atinfo *Dbat_get_atinfo(ATID atid, int fetch)
{
    int slot = dbat_find_slot(atid);
    if (slot >= 0)
        return &dbat_state().atinfos[slot];
    return fetch ? Dbat_fetch_atinfo(atid) : nullptr;
}

Atinfo *Dbat_get_atinfo2(CVID owner, const char *name, int fetch)
{
    QVD_NIL(name);
    if (fetch)
        return Dbat_fetch_atinfo2(owner, name);
    auto &st = dbat_state();
    if (st.atinfos == nullptr)
        return nullptr;
    int slot = dbat_index_first(st.by_name, dbat_name_key(owner, name));
    return slot >= 0 ? &st.atinfos[slot] : nullptr;
}

void dbat_chk_perm_cache_update(ATID atid) { dbat_mark_perm_changed(Dbat_get_atinfo(atid, 0)); }

void dbat_update_cache(ATID atid, int modify_time, const char *text)
{
    Atinfo *r = Dbat_get_atinfo(atid, 0);
    if (r == nullptr)
        return;
    r->modify_time = modify_time;
    dbat_upd_textval_cache(r, text);
    dbat::note_touched(atid);
    dbat_mark_perm_changed(r);
}

void dbat_upd_name_cache(ATID atid, const char *name)
{
    Atinfo *r = Dbat_get_atinfo(atid, 0);
    if (r == nullptr)
        return;
    int slot = static_cast<int>(r - dbat_state().atinfos);
    dbat_release(slot);
    snprintf(r->name, sizeof r->name, "%s", name != nullptr ? name : "");
    r->in_use = 1;
    dbat_index_add(slot);
    dbat::note_touched(atid);
    dbat_mark_perm_changed(r);
}

void dbat_upd_modtime_cache(ATID atid, int modify_time)
{
    Atinfo *r = Dbat_get_atinfo(atid, 0);
    if (r == nullptr)
        return;
    r->modify_time = modify_time;
    dbat::note_touched(atid);
    dbat_mark_perm_changed(r);
}

const char *dbat_longval(ATID atid)
{
    auto &st = dbat_state();
    if (st.atinfo_longval_atid.id == 0 || !Dbat_same_atid(st.atinfo_longval_atid, atid))
        return nullptr;
    return st.atinfo_longval;
}

void Dbat_uncache(ATID atid)
{
    auto &st = dbat_state();
    if (st.atinfos == nullptr)
        return;
    if (atid.id != 0) {
        int slot = dbat_find_slot(atid);
        if (slot >= 0)
            dbat_free_record(&st.atinfos[slot], true);
    } else {
        st.atinfo_next = st.atinfo_perm_end;
        for (int i = st.atinfo_perm_end; i < st.atinfo_size; i++)
            dbat_release(i);
    }
    if (atid.id == 0 || atid.id == st.atinfo_longval_atid.id)
        dbat_clear_longval();
    if (atid.id == 0)
        dbat::absent_forget();
}


void Dbat_tx_end(int committed)
{
    auto &st = dbat_state();
    /* What a rolled-back transaction saw missing may have been its own delete. Of what
     * a committed one saw, only the owners without attributes are kept, where writers
     * come one at a time: only a row another engine adds can give one of them an
     * attribute, and the next transaction checks for that by the table's largest id. A
     * missing name is not kept: another engine may rename an attribute to it, which
     * adds no row. Where writers run at once, another session's row may come below the
     * table's largest id, so nothing is kept past the transaction. */
    if (committed && dbat::absent_scope() == dbat::AbsentScope::CONFIRMED) {
        st.absent.clear();
        st.absent_checked = false;
    } else {
        dbat::absent_forget();
    }
    if (!committed) {
        for (const auto &[id, tabcode] : st.touched) {
            ATID atid = {id, tabcode};
            for (int slot = dbat_find_slot(atid); slot >= 0; slot = dbat_find_slot(atid))
                dbat_free_record(&st.atinfos[slot], false);
        }
        for (CVID owner : st.deleted_perm)
            st.perm_complete.erase(owner);
    }
    st.touched.clear();
    st.deleted_perm.clear();
}

int dbat_perm_complete(CVID owner)
{
    return Dbcv_is_perm_cache(owner) && !Dbs_get_perm_cache() && dbat_state().perm_complete.count(owner) != 0;
}

char **Dbat_get_perm_cache(MTXID ctx)
{
    auto &st = dbat_state();
    int p = st.atinfo_perm_end;
    auto **dump = static_cast<char **>(Mtx_alloc(ctx, sizeof(char *) * static_cast<size_t>(DUMP_STRINGS * p + 1)));
    if (dump == nullptr)
        return nullptr;
    int n = 0;
    for (int i = 0; i < p; i++) {
        const Atinfo &r = st.atinfos[i];
        /* A slot that a delete freed would bring the attribute back on reload. */
        if (!r.in_use)
            continue;
        char numbers[DUMP_NUMBERS * 12];
        snprintf(numbers, sizeof numbers, "%d;%d;%d;%d;%d", r.atid.id, r.atid.tabcode, r.modify_time, r.owner,
                 r.attype);
        char *texts[] = {dbat_dup(ctx, numbers, sizeof numbers), dbat_dup(ctx, r.name, sizeof r.name),
                         dbat_dup(ctx, r.textval, sizeof r.textval)};
        for (char *text : texts) {
            if (text == nullptr)
                return nullptr;
            dump[n++] = text;
        }
    }
    dump[n] = nullptr;
    return dump;
}

int Dbat_perm_cache_span(char *const *dump, const char *marker)
{
    QVD_NIL(dump);
    QVD_NIL(marker);
    for (int i = 0; dump[i] != nullptr; i += DUMP_STRINGS) {
        if (strcmp(dump[i], marker) == 0)
            return i;
        if (dump[i + 1] == nullptr || dump[i + 2] == nullptr)
            return -1;
    }
    return -1;
}

int Dbat_set_perm_cache(char **dump)
{
    QVD_NIL(dump);
    Dbs_set_perm_cache(1);
    if (!Dbat_cache_init())
        return 0;
    /* The reload replaces the permanent part: records of an earlier load go, so that
     * none is answered beside the new ones. */
    auto &st = dbat_state();
    for (int i = 0; i < st.atinfo_size; i++)
        dbat_release(i);
    dbat_clear_longval();
    for (char **at = dump; *at != nullptr; at += DUMP_STRINGS) {
        if (at[1] == nullptr || at[2] == nullptr)
            return 0;
        long v[DUMP_NUMBERS];
        if (!dbat_dump_numbers(at[0], v))
            return 0;
        if (strlen(at[1]) > DBAT_NAME_MAX)
            return 0;
        /* A dump holds only texts that fit into a record; any other is read again from
         * the database when asked for. */
        const char *text = strlen(at[2]) < DBAT_SHORT_TEXT ? at[2] : "";
        dbat_fill_cache(ATID{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1])}, at[1], static_cast<int>(v[2]),
                        text, static_cast<CVID>(v[3]), static_cast<CVID>(v[4]));
        /* A dump holds every attribute of the owners it names. */
        st.perm_complete.insert(static_cast<CVID>(v[3]));
    }
    Dbs_set_perm_cache(0);
    return 1;
}

int Dbat_cache_print(int any)
{
    auto &st = dbat_state();
    fputs("\n\n****************\n", stderr);
    fputs("Attribute Cache:\n", stderr);
    fputs("****************\n\n", stderr);
    int count = 0;
    for (int i = 0; st.atinfos != nullptr && i < st.atinfo_size && st.atinfos[i].in_use; i++, count++) {
        const Atinfo &r = st.atinfos[i];
        fprintf(stderr, "ID:          %d\n", r.atid.id);
        fprintf(stderr, "Table Name:  %s\n", dbat_identify_tbl_from_tbid(r.atid.tabcode));
        fprintf(stderr, "Name:        %s\n", r.name);
        fprintf(stderr, "Value:       %s\n", r.textval);
        fprintf(stderr, "Modified:    %d\n", r.modify_time);
        fprintf(stderr, "Owner CV:    %d\n", r.owner);
        fprintf(stderr, "Type CV:     %d\n", r.attype);
        fprintf(stderr, "Permanent?:  %s\n", r.permanent ? "TRUE" : "FALSE");
        fprintf(stderr, "%s\n", std::string(67, '-').c_str());
    }
    fprintf(stderr, "\n\nTotal attributes count = %d\n", count);
    return any;
}

int Dbat_cache_size(void) { return dbat_state().atinfo_size; }
int Dbat_cache_perm_end(void) { return dbat_state().atinfo_perm_end; }
int Dbat_cache_next(void) { return dbat_state().atinfo_next; }

int Dbat_cache_slot(const Atinfo *record)
{
    return record == nullptr ? -1 : static_cast<int>(record - dbat_state().atinfos);
}
