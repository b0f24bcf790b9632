#define QVD_SRC "src/dbi/dbcv"
/*
 * dbcv.cpp - component-version rows, the parts that run no SQL themselves: the readers
 * over the cache, the setters' common steps, name-part checks, the release rule and the
 * release-name ring, and the local acceleration keys.
 */
#include <stdio.h>
#include <string.h>

#include "dbi/dbad.h"
#include "dbi/dbcv.h"
#include "dbi/dbcv_sql.h"
#include "dbi/dbcv_state.h"
#include "dbi/dbt.h"
#include "emi/estk.h"
#include "port/str.h"
#include "util/qvd.h"

using dbcv::Col;
using dbcv::dbcv_state;

namespace {

constexpr const char *PART_PUNCTUATION = " $!&=^~@#_.+-()|{}<>;,`%";

const Cvinfo *cached(CVID id) { return Dbcv_get_cvinfo(id, 1); }

/* A column past the cache: the record's value when cached, else the row's. */
int cached_or_column(CVID id, Col col, const char *function, int Cvinfo::*field, int absent)
{
    if (const Cvinfo *r = Dbcv_get_cvinfo(id, 0))
        return r->*field;
    int value = 0;
    bool null = false;
    int found = dbcv::select_int(col, id, function, &value, &null);
    if (found < 0)
        return 0;
    return found == 0 || null ? absent : value;
}

/* A reference of the row (its type, model or super type): the record's, fetched and
 * kept when absent. The walks up a type's chain ask for these of the same few type
 * rows on every operation, which a kept record answers without a statement; the
 * fetch costs the one statement a column read would. */
CVID cached_reference(CVID id, CVID Cvinfo::*field)
{
    const Cvinfo *r = cached(id);
    return r != nullptr ? r->*field : 0;
}

/* The width of a text column of the row, 0 for one without a fixed width. */
size_t col_width(Col col, const char **what)
{
    static constexpr struct {
        Col col;
        const char *what;
        size_t width;
    } widths[] = {{Col::STATUS, "status", DBCV_STATUS_MAX},       {Col::OWNER, "owner", DBCV_OWNER_MAX},
                  {Col::SUBSYSTEM, "subsystem", DBCV_SUBSYSTEM_MAX}, {Col::CVTYPE, "cvtype", DBCV_CVTYPE_MAX},
                  {Col::NAME, "name", DBCV_NAME_MAX},             {Col::VERSION, "version", DBCV_VERSION_MAX}};
    for (const auto &w : widths) {
        if (w.col == col) {
            *what = w.what;
            return w.width;
        }
    }
    return 0;
}

/* The common steps of a setter after the value is converted. A text longer than its
 * column is refused before any statement runs, on both builds alike (one server would
 * cut it, the other keep it whole). */
int set_col(CVID id, Col col, const char *function, int kind, const char *text, int number, bool null)
{
    QVD_ASSERT(Dbt_intransac());
    const char *what = "";
    size_t width = col_width(col, &what);
    if (text != nullptr && width > 0 && strlen(text) > width) {
        ESTK_PUSH(EMI_WARNING, DBCV_MSG_TOO_WIDE, what, strlen(text), width);
        return 0;
    }
    chk_perm_cache_update(id);
    /* The same modify_time once more on the same row in the same transaction (two
     * changes of one operation within a second) writes nothing new. */
    auto &st = dbcv::dbcv_state();
    bool mod_time = col == Col::MODIFY_TIME && !null;
    if (!(mod_time && st.mod_time_row == id && st.mod_time_value == number)) {
        if (col == Col::MODIFY_TIME)
            st.mod_time_row = 0;
        if (!dbcv::update_col(col, id, function, text, number, null))
            return 0;
        if (mod_time) {
            st.mod_time_row = id;
            st.mod_time_value = number;
        }
    }
    if (kind >= 0)
        dbcv_update_cache(kind, id, text != nullptr ? reinterpret_cast<intptr_t>(text) : number);
    return 1;
}

} // namespace

const char *Dbcv_subsystem(CVID id) { const Cvinfo *r = cached(id); return r ? r->subsystem : nullptr; }
const char *Dbcv_cvtype(CVID id) { const Cvinfo *r = cached(id); return r ? r->cvtype : nullptr; }
const char *Dbcv_name(CVID id) { const Cvinfo *r = cached(id); return r ? r->name : nullptr; }
const char *Dbcv_version(CVID id) { const Cvinfo *r = cached(id); return r ? r->version : nullptr; }
const char *Dbcv_owner(CVID id) { const Cvinfo *r = cached(id); return r ? r->owner : nullptr; }
const char *Dbcv_status(CVID id) { const Cvinfo *r = cached(id); return r ? r->status : nullptr; }
int Dbcv_is_asm(CVID id) { const Cvinfo *r = cached(id); return r ? r->is_asm : 0; }
int Dbcv_is_model(CVID id) { const Cvinfo *r = cached(id); return r ? r->is_model : 0; }
int Dbcv_exists(CVID id) { return cached(id) != nullptr; }

int Dbcv_create_time(CVID id)
{
    return cached_or_column(id, Col::CREATE_TIME, "dbcv_create_time", &Cvinfo::create_time, 0);
}
int Dbcv_modify_time(CVID id)
{
    return cached_or_column(id, Col::MODIFY_TIME, "dbcv_modify_time", &Cvinfo::modify_time, 0);
}
CVID Dbcv_type(CVID id) { return cached_reference(id, &Cvinfo::has_cvtype); }
CVID Dbcv_model(CVID id) { return cached_reference(id, &Cvinfo::has_model); }
CVID Dbcv_supertype(CVID id) { return cached_reference(id, &Cvinfo::has_super_type); }
int Dbcv_is_product(CVID id)
{
    return cached_or_column(id, Col::IS_PRODUCT, "dbcv_is_product", &Cvinfo::is_product, -1);
}

const char *Dbcv_release(CVID id)
{
    const Cvinfo *r = cached(id);
    if (r == nullptr || r->release == 0)
        return nullptr;
    const Relinfo *entry = get_latest_release_entry(r->release, nullptr);
    return entry != nullptr ? entry->name : nullptr;
}

const char *Dbcv_fullname(CVID id)
{
    static char buffer[DBCV_SUBSYSTEM_MAX + DBCV_CVTYPE_MAX + DBCV_NAME_MAX + DBCV_VERSION_MAX + 4];
    const Cvinfo *r = cached(id);
    if (r == nullptr)
        return nullptr;
    snprintf(buffer, sizeof buffer, "%s/%s/%s/%s", r->subsystem, r->cvtype, r->name, r->version);
    return buffer;
}

const char *Dbcv_objectname(CVID id)
{
    static char buffer[DBCV_SUBSYSTEM_MAX + DBCV_CVTYPE_MAX + DBCV_NAME_MAX + DBCV_VERSION_MAX + 4];
    const Cvinfo *r = cached(id);
    if (r == nullptr)
        return nullptr;
    snprintf(buffer, sizeof buffer, "%s,%s:%s:%s", r->name, r->version, r->cvtype, r->subsystem);
    return buffer;
}

int Dbcv_set_status(CVID id, const char *v)
{
    QVD_NIL(v);
    return set_col(id, Col::STATUS, "dbcv_set_status", DBCV_F_STATUS, v, 0, false);
}
int Dbcv_set_create_time(CVID id, int v)
{
    return set_col(id, Col::CREATE_TIME, "dbcv_set_create_time", DBCV_F_CREATE_TIME, nullptr, v, false);
}
int Dbcv_set_modify_time(CVID id, int v)
{
    return set_col(id, Col::MODIFY_TIME, "dbcv_set_modify_time", DBCV_F_MODIFY_TIME, nullptr, v, false);
}
int Dbcv_set_owner(CVID id, const char *v)
{
    QVD_NIL(v);
    return set_col(id, Col::OWNER, "dbcv_set_owner", DBCV_F_OWNER, v, 0, false);
}
int Dbcv_set_is_asm(CVID id, int v) { return set_col(id, Col::IS_ASM, "dbcv_set_is_asm", DBCV_F_IS_ASM, nullptr, v, false); }
int Dbcv_set_subsystem(CVID id, const char *v)
{
    QVD_NIL(v);
    return set_col(id, Col::SUBSYSTEM, "dbcv_set_subsystem", DBCV_F_SUBSYSTEM, v, 0, false);
}
int Dbcv_set_cvtype(CVID id, const char *v)
{
    QVD_NIL(v);
    return set_col(id, Col::CVTYPE, "dbcv_set_cvtype", DBCV_F_CVTYPE, v, 0, false);
}
int Dbcv_set_name(CVID id, char *v)
{
    QVD_NIL(v);
    String_ToNormalWI(v);
    return set_col(id, Col::NAME, "dbcv_set_name", DBCV_F_NAME, v, 0, false);
}
int Dbcv_set_version(CVID id, char *v)
{
    QVD_NIL(v);
    String_ToNormalWI(v);
    return set_col(id, Col::VERSION, "dbcv_set_version", DBCV_F_VERSION, v, 0, false);
}
int Dbcv_set_is_product(CVID id, int v)
{
    return set_col(id, Col::IS_PRODUCT, "dbcv_set_is_product", DBCV_F_IS_PRODUCT, nullptr, v, v == -1);
}
int Dbcv_set_type(CVID id, CVID v)
{
    return set_col(id, Col::HAS_CVTYPE, "dbcv_set_type", DBCV_F_HAS_CVTYPE, nullptr, v, false);
}
int Dbcv_set_supertype(CVID id, CVID v)
{
    return set_col(id, Col::HAS_SUPER_TYPE, "dbcv_set_supertype", DBCV_F_HAS_SUPER_TYPE, nullptr, v, v == 0);
}
int Dbcv_set_ui_info(CVID id, const char *v)
{
    QVD_NIL(v);
    QVD_ASSERT(Dbt_intransac());
    return dbcv::update_col(Col::UI_INFO, id, "dbcv_set_ui_info", v, 0, false);
}

int Dbcv_set_release(CVID id, const char *release)
{
    QVD_ASSERT(Dbt_intransac());
    int rel = dbcv_get_release_id_local(release, 1);
    if (rel == -1)
        return 0;
    if (!set_col(id, Col::RELEASE, "dbcv_set_release", DBCV_F_RELEASE, nullptr, rel, false))
        return 0;
    return dbcv::confirm_release(id, release, rel, "dbcv_set_release") ? 1 : 0;
}

namespace dbcv {

/* After row id was written with release rel (of name): another session's clean-up of
 * unreferenced releases may have removed the row between the lookup and the write. The
 * check runs in the writer's transaction; a vanished row is made again and the
 * reference moved to it. 1, or 0 after an error. */
int confirm_release(CVID id, const char *name, int rel, const char *function)
{
    if (rel <= 0)
        return 1;
    char found_name[DBCV_RELEASE_MAX + 1];
    int found = select_release_name(rel, found_name, sizeof found_name);
    if (found < 0)
        return 0;
    if (found > 0)
        return 1;
    int again = insert_release(name, function);
    if (again < 0)
        return 0;
    if (!update_col(Col::RELEASE, id, function, nullptr, again, false))
        return 0;
    dbcv_update_cache(DBCV_F_RELEASE, id, again);
    return 1;
}

} // namespace dbcv

int Dbcv_get_release_id(const char *release) { return dbcv_get_release_id_local(release, 0); }

int dbcv_get_release_id_local(const char *release, int create)
{
    if (release == nullptr)
        return 0;
    int id = dbcv::select_release_id(release, "dbcv_get_release_id_local");
    if (id != 0)
        return id;
    if (!create)
        return -1;
    QVD_ASSERT(Dbt_intransac());
    return dbcv::insert_release(release, "dbcv_get_release_id_local");
}

Relinfo *get_latest_release_entry(int id, Relinfo *hint)
{
    static Relinfo none = {0, ""};
    if (hint != nullptr && hint->id == id)
        return hint;
    if (id == 0)
        return &none;
    auto &st = dbcv_state();
    if (st.relinfo_next < 0) {
        for (Relinfo &e : st.relinfos)
            e.id = -1;
        st.relinfo_next = 0;
    }
    for (Relinfo &e : st.relinfos)
        if (e.id == id)
            return &e;
    Relinfo &e = st.relinfos[st.relinfo_next];
    e.id = -1;
    if (dbcv::select_release_name_checked(id, e.name, sizeof e.name) <= 0)
        return nullptr;
    e.id = id;
    st.relinfo_next = (st.relinfo_next + 1) % DBCV_RELINFOS;
    return &e;
}

int Dbcv_valid_partname_ex(const char *kind, const char *text, int quiet)
{
    QVD_NIL(kind);
    QVD_NIL(text);
    struct Limit {
        const char *kind;
        int maximum;
    };
    static constexpr Limit limits[] = {{"subsystem", DBCV_SUBSYSTEM_MAX},
                                       {"cvtype", DBCV_CVTYPE_MAX},
                                       {"name", DBCV_NAME_MAX},
                                       {"version", DBCV_VERSION_MAX}};
    /* Another kind takes the longest limit, that of a name. */
    int maximum = DBCV_NAME_MAX;
    for (const Limit &l : limits)
        if (strcmp(kind, l.kind) == 0)
            maximum = l.maximum;
    return Dbad_valid_name_ex(text, PART_PUNCTUATION, maximum, quiet);
}

int Dbcv_valid_partname(const char *kind, const char *text) { return Dbcv_valid_partname_ex(kind, text, 0); }
int Dbcv_valid_partname_quiet(const char *kind, const char *text) { return Dbcv_valid_partname_ex(kind, text, 1); }

const char *Dbcv_set_local_dbid(const char *dbid)
{
    auto &st = dbcv_state();
    st.local_created_in = Dbcv_get_acc_key("created_in", dbid);
    st.local_modifiable_in = Dbcv_get_acc_key("modifiable_in", dbid);
    return dbid;
}

int Dbcv_local_created_in_key(void) { return dbcv_state().local_created_in; }
int Dbcv_local_modifiable_in_key(void) { return dbcv_state().local_modifiable_in; }
