#define QVD_SRC "src/dbi/dbre"
/*
 * dbre.cpp - the shared half of the relationship rows: relating with its attempts, the
 * history links, the breadth-first walks and their membership test. The statements run in
 * the build's dbre_<back end>.cpp.
 */
#include "dbi/dbre.h"

#include <limits.h>
#include <string.h>
#include <time.h>

#include <string>

#include "dbi/dbad.h"
#include "dbi/dbre_sql.h"
#include "dbi/dbt.h"
#include "emi/estk.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace {

/* The running walk's smallest and largest listed ids: an id outside them is new without
 * a search of the list. The start of the walk is among them, so a history that leads
 * back to it does not list it twice. */
struct Walk {
    CVID smallest = INT_MAX;
    CVID largest = 0;
};

Walk &dbre_walk()
{
    static Walk walk;
    return walk;
}

bool dbre_bad(CVID from, const char *name, CVID to)
{
    return from == 0 || from == -1 || to == 0 || to == -1 || name == nullptr || *name == '\0';
}

/* The walk from cv over query; with target not 0 it stops as soon as a fetched id is the
 * target and answers the list with *found set. Null when memory runs out. */
Entid *dbre_walk_from(CVID cv, MTXID ctx, Dbre_neighbours query, CVID target, bool *found)
{
    Walk &w = dbre_walk();
    w.smallest = w.largest = cv;
    int size = DBRE_WALK_START;
    auto *list = static_cast<Entid *>(Mtx_alloc(ctx, sizeof(Entid) * static_cast<size_t>(size)));
    if (list == nullptr)
        return nullptr;
    list[0] = cv;
    list[1] = 0;
    int n = 0;
    for (int i = 0; i <= n; i++) {
        Entid *next = query(list[i], DBRE_SUCCESSOR, ctx);
        if (next == nullptr)
            return list;
        for (int k = 0; next[k] != 0; k++) {
            CVID id = next[k];
            if (target != 0 && id == target) {
                Mtx_free(ctx, next);
                *found = true;
                return list;
            }
            /* A NULL end of a row (-1) names no component version. */
            if (id <= 0 || Dbre_in_array(list, id, n + 1))
                continue;
            if (n >= size - 2) {
                size += size / 2;
                auto *grown = static_cast<Entid *>(Mtx_realloc(ctx, list, sizeof(Entid) * static_cast<size_t>(size)));
                if (grown == nullptr) {
                    Mtx_free(ctx, next);
                    Mtx_free(ctx, list);
                    return nullptr;
                }
                list = grown;
            }
            list[++n] = id;
            list[n + 1] = 0;
        }
        Mtx_free(ctx, next);
    }
    auto *trimmed = static_cast<Entid *>(Mtx_realloc(ctx, list, sizeof(Entid) * static_cast<size_t>(n + 2)));
    return trimmed != nullptr ? trimmed : list;
}

Entid *dbre_from_side(CVID cv, const char *name, MTXID ctx) { return Dbre_related_cvs(cv, name, 0, ctx); }
Entid *dbre_to_side(CVID cv, const char *name, MTXID ctx) { return Dbre_related_cvs(cv, name, 1, ctx); }

} // namespace

MTXID dbre_mtxid(void)
{
    static MTXID mtx = MTXID_BAD;
    if (mtx == MTXID_BAD)
        mtx = Mtx_open("db_relate", __LINE__);
    return mtx;
}

int Dbre_name_fits(const char *name)
{
    QVD_NIL(name);
    size_t n = strlen(name);
    if (n <= DBRE_NAME_MAX)
        return 1;
    /* The name comes from the caller and may be of any length: its head is enough. */
    ESTK_PUSH(EMI_WARNING, DBAD_MSG_TOO_LONG, qvd::shown(name), DBRE_NAME_MAX + 1);
    return 0;
}

int dbre_relate_create(CVID from, const char *name, CVID to)
{
    int now = static_cast<int>(time(nullptr));
    QVD_ASSERT(Dbt_intransac());
    if (dbre_bad(from, name, to) || !Dbre_name_fits(name))
        return 0;
    for (int attempt = 0; attempt < DBRE_CREATE_ATTEMPTS; attempt++) {
        int made = 0;
        if (Dbre_relation_create_time(from, name, to, &made))
            return 1;
        int r = dbre::insert(from, name, to, now);
        if (r < 0)
            return 0;
        /* A duplicate: another session made the row. It counts as made once it is
         * there, whatever its time holds. */
        if (r == 0 && dbre_relate_exists(from, name, to))
            return 1;
    }
    return 0;
}

int Dbre_relate(CVID from, const char *name, CVID to)
{
    if (dbre_relate_exists(from, name, to))
        return 1;
    return dbre_relate_create(from, name, to);
}

int Dbre_relate_no_check(CVID from, const char *name, CVID to) { return dbre_relate_create(from, name, to); }
int Dbre_add_pred(CVID cv, CVID pred) { return Dbre_relate(pred, DBRE_SUCCESSOR, cv); }
int Dbre_add_pred_no_check(CVID cv, CVID pred) { return Dbre_relate_no_check(pred, DBRE_SUCCESSOR, cv); }
int Dbre_del_pred(CVID cv, CVID pred) { return Dbre_unrelate(pred, DBRE_SUCCESSOR, cv); }

namespace {

Dbre_modtime_fn &dbre_modtime()
{
    static Dbre_modtime_fn fn = nullptr;
    return fn;
}

} // namespace

void Dbre_set_modtime_hook(Dbre_modtime_fn fn) { dbre_modtime() = fn; }

int Dbre_unrelate_all(CVID cv)
{
    QVD_ASSERT(Dbt_intransac());
    if (!dbre::delete_all(cv))
        return 0;
    if (Dbre_modtime_fn fn = dbre_modtime(); fn != nullptr)
        return fn(cv);
    return Dbcv_set_modify_time(cv, static_cast<int>(time(nullptr)));
}

Entid *Dbre_predecessors(CVID cv, MTXID ctx) { return Dbre_related_cvs(cv, DBRE_SUCCESSOR, 0, ctx); }
Entid *Dbre_successors(CVID cv, MTXID ctx) { return Dbre_related_cvs(cv, DBRE_SUCCESSOR, 1, ctx); }

Entid *Dbre_all_tree(CVID cv, MTXID ctx, Dbre_neighbours query)
{
    QVD_NIL(query);
    QVD_ASSERT(ctx != MTXID_BAD);
    bool found = false;
    Entid *list = dbre_walk_from(cv, ctx, query, 0, &found);
    return list != nullptr ? list : empty_entids(ctx);
}

Entid *Dbre_all_predecessors(CVID cv, MTXID ctx) { return Dbre_all_tree(cv, ctx, dbre_from_side); }
Entid *Dbre_all_successors(CVID cv, MTXID ctx) { return Dbre_all_tree(cv, ctx, dbre_to_side); }

int Dbre_is_predecessor_of(CVID a, CVID b, MTXID ctx)
{
    QVD_ASSERT(ctx != MTXID_BAD);
    if (a == 0 || b == 0)
        return 0;
    bool found = false;
    Entid *list = dbre_walk_from(a, ctx, dbre_to_side, b, &found);
    if (list != nullptr)
        Mtx_free(ctx, list);
    return found ? 1 : 0;
}

int Dbre_in_array(const Entid *list, CVID id, int count)
{
    QVD_NIL(list);
    Walk &w = dbre_walk();
    if (id > w.largest) {
        w.largest = id;
        return 0;
    }
    if (id < w.smallest) {
        w.smallest = id;
        return 0;
    }
    if (id == w.largest || id == w.smallest)
        return 1;
    for (int i = 0; i < count && list[i] != 0; i++)
        if (list[i] == id)
            return 1;
    return 0;
}
