// Keeps component-version records in one array of two parts: slots below cvinfo_perm_end belong to
// the permanent part, and the slots behind it form a ring in which cvinfo_next names the slot the
// next fill overwrites. slot_ids mirrors the id of each used slot, so that a lookup scans plain
// integers; it must change together with in_use. dbcv_fill_cache stores records, Dbcv_get_cvinfo
// finds them and dbcv_update_cache changes them in place. Ids written inside a transaction are
// collected in touched, and Dbcv_tx_end drops their records after a rollback. The permanent part
// can be dumped as strings and loaded again through the same fill.
#define QVD_SRC "src/dbi/dbcv_cache"
/*
 * dbcv_cache.cpp - the component-version cache: its permanent part and ring, lookups,
 * field updates, the dump of the permanent part and its reload, and the module state.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dbi/dbcv.h"
#include "dbi/dbcv_state.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace dbcv {

DbcvState &dbcv_state()
{
    static DbcvState state;
    return state;
}

// Outside a transaction nothing is noted, as there is no rollback that could make the record
// wrong.
void note_touched(CVID id)
{
    if (Dbt_intransac())
        dbcv_state().touched.insert(id);
}

// Cuts a text that is too long and always terminates the field; null becomes the empty text. size
// is the whole field, terminator included, so a field of 8 keeps 7 characters.
void copy_field(char *field, int size, const char *text)
{
    snprintf(field, static_cast<size_t>(size), "%s", text != nullptr ? text : "");
}

} // namespace dbcv

using dbcv::copy_field;
using dbcv::dbcv_state;

namespace {

// Strings per record in a dump: one with all the numbers, then status, owner, subsystem, cvtype,
// name and version.
constexpr int DUMP_STRINGS = 7;
// Numbers in the first string; the writer and the reader of the dump must agree on their count and
// order.
constexpr int DUMP_NUMBERS = 10;

/* (Re)allocates the array to size slots (plus the unused one); new slots are free. */
bool dbcv_alloc(int size)
{
    auto &st = dbcv_state();
    // Slots that already exist, the spare one included. Growing from 100 to 150 gives old = 101,
    // and slots 101 to 150 are cleared; at the first allocation old is 0 and the whole block is
    // cleared.
    int old = st.cvinfos == nullptr ? 0 : st.cvinfo_size + 1;
    size_t bytes = sizeof(Cvinfo) * static_cast<size_t>(size + 1);
    void *block = st.cvinfos == nullptr ? Mtx_alloc(dbcv_mtxid(), bytes) : Mtx_realloc(dbcv_mtxid(), st.cvinfos, bytes);
    // Nothing in the state has changed yet, so a failure leaves the recorded size as it was.
    if (block == nullptr)
        return false;
    // The block may have moved: Cvinfo pointers taken before this call must not be used after it.
    st.cvinfos = static_cast<Cvinfo *>(block);
    if (size + 1 > old)
        memset(st.cvinfos + old, 0, sizeof(Cvinfo) * static_cast<size_t>(size + 1 - old));
    st.slot_ids.resize(static_cast<size_t>(size + 1), dbcv::FREE_SLOT);
    st.cvinfo_size = size;
    return true;
}

/* The first slot in use that holds id, -1 when none does. */
int dbcv_find_slot(CVID id)
{
    auto &st = dbcv_state();
    // FREE_SLOT marks the empty slots in slot_ids, so looking for it would find an unused slot and
    // pass it off as a record.
    if (st.cvinfos == nullptr || id == dbcv::FREE_SLOT)
        return -1;
    const CVID *ids = st.slot_ids.data();
    for (int i = 0; i < st.cvinfo_size; i++)
        if (ids[i] == id)
            return i;
    return -1;
}

// The rest of the record stays in place. The slot is not handed out again at once; it waits until
// cvinfo_next reaches it, and a slot of the permanent part keeps its place below cvinfo_perm_end.
void dbcv_free_slot(int slot)
{
    auto &st = dbcv_state();
    st.cvinfos[slot].in_use = 0;
    st.slot_ids[static_cast<size_t>(slot)] = dbcv::FREE_SLOT;
}

// Does nothing for a null record, so callers can pass a lookup's answer straight in; ring records
// and changes outside a transaction do not count either.
void dbcv_mark_perm_changed(const Cvinfo *record)
{
    if (record != nullptr && record->permanent && Dbt_intransac())
        Dbs_set_db_perm_cache_state(2);
}

/* Reads the next number of a dump's first string at *at; false when the ";" that ends
 * the previous one is missing. */
bool dbcv_next_number(const char **at, bool first, long *value)
{
    // *at is left at the start of the number just read, not behind it, so the next call first
    // looks for the ";". For "12;5;7" the calls give 12, 5 and 7, and a fourth answers false. A
    // field without digits reads as 0.
    if (!first) {
        const char *semi = strchr(*at, ';');
        if (semi == nullptr)
            return false;
        *at = semi + 1;
    }
    *value = strtol(*at, nullptr, 10);
    return true;
}

char *dbcv_dup(MTXID ctx, const char *text)
{
    return static_cast<char *>(Mtx_copy(ctx, text, strlen(text) + 1));
}

} // namespace

MTXID dbcv_mtxid(void)
{
    auto &st = dbcv_state();
    // Opened at first use; after a failed open the id is still MTXID_BAD, and the next call tries
    // again.
    if (st.mtx == MTXID_BAD)
        st.mtx = Mtx_open("db_compver", __LINE__);
    return st.mtx;
}

/* At every open (and before a permanent part is loaded): the cache starts empty. What an
 * earlier session kept came from a database that may since have changed or be another
 * one, under the same ids. */
int Dbcv_cache_init(void)
{
    auto &st = dbcv_state();
    if (st.cvinfos == nullptr && !dbcv_alloc(st.cvinfo_size))
        return 0;
    for (int i = 0; i < st.cvinfo_size; i++)
        if (st.cvinfos[i].in_use)
            dbcv_free_slot(i);
    // Both positions return to 0 together, so that permanent fills that follow take the slots from
    // 0 upwards without gaps.
    st.cvinfo_perm_end = 0;
    st.cvinfo_next = 0;
    st.touched.clear();
    st.mod_time_row = 0;
    st.relinfo_next = -1; /* the release names too */
    return 1;
}

int Dbcv_cache_resize(void)
{
    auto &st = dbcv_state();
    if (st.cvinfos == nullptr)
        return 1;
    int p = st.cvinfo_perm_end;
    // Makes sure a ring is left behind the permanent part. The array is only ever enlarged here:
    // at this point it holds at most p + RING_AFTER_LOAD slots, so no record is lost.
    if (st.cvinfo_size - p > dbcv::RING_AFTER_LOAD)
        return 1;
    if (!dbcv_alloc(p + dbcv::RING_AFTER_LOAD))
        return 0;
    if (st.cvinfo_next >= st.cvinfo_size)
        st.cvinfo_next = st.cvinfo_perm_end;
    return 1;
}

Cvinfo *dbcv_fill_cache(CVID id, const char *status, int create_time, int modify_time, const char *owner,
                        int is_asm, int is_model, const char *subsystem, const char *cvtype, const char *name,
                        const char *version, int release, int is_product, CVID has_cvtype, CVID has_model,
                        CVID has_super_type)
{
    auto &st = dbcv_state();
    if (st.cvinfos == nullptr && !Dbcv_cache_init())
        QVD_ASSERT(!"cvinfos");
    // The slot is overwritten whatever it held, which is how the ring drops its oldest entries. No
    // search for an existing record of id is made, and lookups answer the lowest slot that holds
    // it.
    int slot = st.cvinfo_next;
    Cvinfo *r = &st.cvinfos[slot];
    r->in_use = 1;
    // The session's current mode decides, not the caller: while the permanent cache is switched
    // on, each fill adds to the permanent part.
    r->permanent = Dbs_get_perm_cache() != 0;
    r->id = id;
    st.slot_ids[static_cast<size_t>(slot)] = id;
    copy_field(r->status, sizeof r->status, status);
    r->create_time = create_time;
    r->modify_time = modify_time;
    copy_field(r->owner, sizeof r->owner, owner);
    r->is_asm = is_asm;
    r->is_model = is_model;
    copy_field(r->subsystem, sizeof r->subsystem, subsystem);
    copy_field(r->cvtype, sizeof r->cvtype, cvtype);
    copy_field(r->name, sizeof r->name, name);
    copy_field(r->version, sizeof r->version, version);
    r->release = release;
    r->is_product = is_product;
    r->has_cvtype = has_cvtype;
    r->has_model = has_model;
    r->has_super_type = has_super_type;
    if (Dbs_get_perm_cache()) {
        st.cvinfo_perm_end++;
        // Growing at this moment keeps a ring behind the permanent part. With 100 slots the 100th
        // permanent record brings cvinfo_perm_end to 100 and the array grows to 150; without that,
        // cvinfo_next would end up outside the slots that lookups search.
        if (st.cvinfo_perm_end >= st.cvinfo_size) {
            if (Dbad_verbose())
                ESTK_PUSH(EMI_WARNING, DBCV_MSG_CACHE_GROWN);
            if (!dbcv_alloc(st.cvinfo_size + st.cvinfo_size / 2))
                QVD_ASSERT(!"cvinfos");
        }
    }
    st.cvinfo_next++;
    // The ring wraps to the end of the permanent part, not to 0, so ordinary fills never overwrite
    // permanent records. With 4 slots and cvinfo_perm_end at 1, cvinfo_next runs 1, 2, 3, 1.
    if (st.cvinfo_next >= st.cvinfo_size)
        st.cvinfo_next = st.cvinfo_perm_end;
    dbcv::note_touched(id);
    // Computed afresh instead of answering r, because growing the array above may have moved it.
    return &st.cvinfos[slot];
}

Cvinfo *Dbcv_get_cvinfo(CVID id, int fetch)
{
    // The answer points into the array. A later fill may reuse the slot or move the block, so
    // callers should not hold the pointer across one.
    int slot = dbcv_find_slot(id);
    if (slot >= 0)
        return &dbcv_state().cvinfos[slot];
    return fetch ? Dbcv_fetch_cvinfo(id) : nullptr;
}

// Changes one field of a cached record and answers kind in every case. An id that is not cached is
// left alone, not fetched.
int dbcv_update_cache(int kind, CVID id, intptr_t value)
{
    Cvinfo *r = Dbcv_get_cvinfo(id, 0);
    if (r == nullptr)
        return kind;
    // value carries either a text pointer or a number, and kind alone says which: the text kinds
    // use the first reading, the others the second. A caller that pairs them wrongly gets no
    // error.
    const char *text = reinterpret_cast<const char *>(value);
    int number = static_cast<int>(value);
    switch (kind) {
    case DBCV_F_STATUS: copy_field(r->status, sizeof r->status, text); break;
    case DBCV_F_CREATE_TIME: r->create_time = number; break;
    case DBCV_F_MODIFY_TIME: r->modify_time = number; break;
    case DBCV_F_OWNER: copy_field(r->owner, sizeof r->owner, text); break;
    case DBCV_F_IS_ASM: r->is_asm = number; break;
    case DBCV_F_SUBSYSTEM: copy_field(r->subsystem, sizeof r->subsystem, text); break;
    case DBCV_F_CVTYPE: copy_field(r->cvtype, sizeof r->cvtype, text); break;
    case DBCV_F_NAME: copy_field(r->name, sizeof r->name, text); break;
    case DBCV_F_VERSION: copy_field(r->version, sizeof r->version, text); break;
    case DBCV_F_IS_PRODUCT: r->is_product = number; break;
    case DBCV_F_HAS_CVTYPE: r->has_cvtype = number; break;
    case DBCV_F_HAS_SUPER_TYPE: r->has_super_type = number; break;
    case DBCV_F_RELEASE: r->release = number; break;
    default: return kind;
    }
    // Reached only when a field was changed, as an unknown kind returns before it. A rollback can
    // then drop the record, which by now holds a value the database no longer has.
    dbcv::note_touched(id);
    dbcv_mark_perm_changed(r);
    return kind;
}

CVID chk_perm_cache_update(CVID id)
{
    dbcv_mark_perm_changed(Dbcv_get_cvinfo(id, 0));
    return id;
}

CVID Dbcv_uncache(CVID id)
{
    auto &st = dbcv_state();
    st.mod_time_row = 0;
    if (st.cvinfos == nullptr)
        return id;
    // A non-zero id frees its slot, in either part. Id 0 empties the whole ring and starts it
    // over, while the permanent records stay.
    if (id != 0) {
        int slot = dbcv_find_slot(id);
        if (slot >= 0)
            dbcv_free_slot(slot);
        return id;
    }
    st.cvinfo_next = st.cvinfo_perm_end;
    for (int i = st.cvinfo_perm_end; i < st.cvinfo_size; i++)
        dbcv_free_slot(i);
    return id;
}

void Dbcv_tx_end(int committed)
{
    auto &st = dbcv_state();
    st.mod_time_row = 0;
    // After a commit the cached values match the database and only the notes are cleared. After a
    // rollback the records go, permanent ones too, so that a later lookup cannot answer undone
    // values. The inner loop ends because each freed slot no longer matches the id.
    if (!committed)
        for (CVID id : st.touched) {
            /* A component version may hold more than one record. */
            for (int slot = dbcv_find_slot(id); slot >= 0; slot = dbcv_find_slot(id))
                dbcv_free_slot(slot);
        }
    st.touched.clear();
}

// Tells whether permanent slots were handed out; freeing their records does not lower
// cvinfo_perm_end.
int Dbcv_has_perm_cache(void) { return dbcv_state().cvinfo_perm_end > 0; }

int Dbcv_is_perm_cache(CVID id)
{
    const Cvinfo *r = Dbcv_get_cvinfo(id, 0);
    return r != nullptr && r->permanent;
}

char **Dbcv_get_perm_cache(MTXID ctx)
{
    auto &st = dbcv_state();
    int p = st.cvinfo_perm_end;
    // Room for the largest case plus the closing null: 3 permanent slots need 22 pointers. Freed
    // slots are skipped, so the list may end earlier.
    auto **dump = static_cast<char **>(Mtx_alloc(ctx, sizeof(char *) * static_cast<size_t>(DUMP_STRINGS * p + 1)));
    if (dump == nullptr)
        return nullptr;
    int n = 0;
    for (int i = 0; i < p; i++) {
        const Cvinfo &r = st.cvinfos[i];
        /* A slot that a delete freed would bring the row back on reload. */
        if (!r.in_use)
            continue;
        // 24 characters per number are ample: a 64-bit long takes at most 20 with its sign, plus
        // one separator.
        char numbers[DUMP_NUMBERS * 24];
        snprintf(numbers, sizeof numbers, "%ld;%ld;%ld;%ld;%ld;%ld;%ld;%ld;%ld;%ld", static_cast<long>(r.id),
                 static_cast<long>(r.create_time), static_cast<long>(r.modify_time), static_cast<long>(r.is_asm),
                 static_cast<long>(r.is_model), static_cast<long>(r.is_product), static_cast<long>(r.has_cvtype),
                 static_cast<long>(r.has_model), static_cast<long>(r.has_super_type), static_cast<long>(r.release));
        for (const char *text : {static_cast<const char *>(numbers), static_cast<const char *>(r.status),
                                 static_cast<const char *>(r.owner), static_cast<const char *>(r.subsystem),
                                 static_cast<const char *>(r.cvtype), static_cast<const char *>(r.name),
                                 static_cast<const char *>(r.version)}) {
            char *copy = dbcv_dup(ctx, text);
            if (copy == nullptr)
                return nullptr;
            dump[n++] = copy;
        }
    }
    dump[n] = nullptr;
    return dump;
}

int Dbcv_set_perm_cache(char **dump)
{
    QVD_NIL(dump);
    Dbs_set_perm_cache(1);
    // Must come before the fills: it empties the cache, so the loaded records start at slot 0.
    if (!Dbcv_cache_init())
        return 0;
    for (char **at = dump; *at != nullptr; at += DUMP_STRINGS) {
        // A group cut short is refused here, before the fill reads its texts and before the step
        // of seven could jump over the closing null.
        for (int i = 1; i < DUMP_STRINGS; i++)
            if (at[i] == nullptr)
                return 0;
        // Order in the string: id, create_time, modify_time, is_asm, is_model, is_product,
        // has_cvtype, has_model, has_super_type, release. The fill takes its arguments in another
        // order, hence the jump to v[9] before v[5].
        long v[DUMP_NUMBERS];
        const char *p = at[0];
        for (int i = 0; i < DUMP_NUMBERS; i++)
            if (!dbcv_next_number(&p, i == 0, &v[i]))
                return 0;
        /* Texts longer than their field are cut by the fill. */
        dbcv_fill_cache(static_cast<CVID>(v[0]), at[1], static_cast<int>(v[1]), static_cast<int>(v[2]), at[2],
                        static_cast<int>(v[3]), static_cast<int>(v[4]), at[3], at[4], at[5], at[6],
                        static_cast<int>(v[9]), static_cast<int>(v[5]), static_cast<CVID>(v[6]),
                        static_cast<CVID>(v[7]), static_cast<CVID>(v[8]));
    }
    Dbs_set_perm_cache(0);
    return 1;
}

// Prints to stderr and hands any back unchanged; it has no influence on the output.
int Dbcv_cache_print(int any)
{
    auto &st = dbcv_state();
    fputs("\n\n****************\n", stderr);
    fputs("CV Cache:\n", stderr);
    fputs("****************\n\n", stderr);
    auto flag = [](int v) { return v ? "TRUE" : "FALSE"; };
    int count = 0;
    for (int i = 0; st.cvinfos != nullptr && i < st.cvinfo_size && st.cvinfos[i].in_use; i++, count++) {
        const Cvinfo &r = st.cvinfos[i];
        fprintf(stderr, "ID:           %d\n", r.id);
        fprintf(stderr, "Subsystem:    %s\n", r.subsystem);
        fprintf(stderr, "Cvtype:       %s\n", r.cvtype);
        fprintf(stderr, "Name:         %s\n", r.name);
        fprintf(stderr, "Version:      %s\n", r.version);
        fprintf(stderr, "Release:      %d\n", r.release);
        fprintf(stderr, "Owner:        %s\n", r.owner);
        fprintf(stderr, "Status:       %s\n", r.status);
        fprintf(stderr, "Created:      %d\n", r.create_time);
        fprintf(stderr, "Modified:     %d\n", r.modify_time);
        fprintf(stderr, "Is_asm?:      %s\n", flag(r.is_asm));
        fprintf(stderr, "Is_model?:    %s\n", flag(r.is_model));
        fprintf(stderr, "Is_product?: %s\n", flag(r.is_product));
        fprintf(stderr, "Model CV:     %d\n", r.has_model);
        fprintf(stderr, "Type CV:      %d\n", r.has_cvtype);
        fprintf(stderr, "Super Type :  %d\n", r.has_super_type);
        fprintf(stderr, "Permanent?:   %s\n", flag(r.permanent));
        fprintf(stderr, "%s\n", std::string(67, '-').c_str());
    }
    fprintf(stderr, "\n\nTotal CV Count: %d\n", count);
    return any;
}

int Dbcv_cache_size(void) { return dbcv_state().cvinfo_size; }
int Dbcv_cache_perm_end(void) { return dbcv_state().cvinfo_perm_end; }
int Dbcv_cache_next(void) { return dbcv_state().cvinfo_next; }

int Dbcv_cache_slot(const Cvinfo *record)
{
    // The record must point into the current array, since the slot is a plain pointer difference;
    // a pointer taken before the array moved gives a meaningless number.
    return record == nullptr ? -1 : static_cast<int>(record - dbcv_state().cvinfos);
}
