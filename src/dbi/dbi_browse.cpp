#define QVD_SRC "src/dbi/dbi_browse"
/*
 * dbi_browse.cpp - the hand-written halves of the "dbi" built-ins of the browse queries.
 */
#include "dbi/dbi.h"

#include <string>

#include "dbi/dbcv_browse.h"
#include "util/qvd.h"

namespace {

/* The context of the last combined query, closed by the next one. */
MTXID &dbi_query_ctx()
{
    static MTXID ctx = MTXID_BAD;
    return ctx;
}

/* A name the operation folds in place, copied so that the DIzidu text stays as it is. */
std::string folded_copy(const char *name) { return name != nullptr ? name : ""; }

} // namespace

char **Dbi_pts_browse_query(const char *subquery, const char *prefix, const char *attribute)
{
    QVD_NIL(subquery);
    QVD_NIL(prefix);
    QVD_NIL(attribute);
    return Dbcv_pts_browse_query(subquery, prefix, attribute);
}

char **Dbi_children_bindtime_ary(int assembly, int parent) { return Dbcv_children_bindtime_ary(assembly, parent); }
int *Dbi_children_bs_count_ary(int assembly, int parent) { return Dbcv_children_bs_count_ary(assembly, parent); }
char **Dbi_get_uniq_projnames(const char *owner, const char *status) { return Dbcv_get_uniq_projnames(owner, status); }

char **Dbi_get_uniq_versions(const char *subsystem, const char *cvtype, const char *name, const char *owner,
                             const char *status)
{
    std::string n = folded_copy(name);
    return Dbcv_get_uniq_versions(subsystem, cvtype, n.data(), owner, status);
}

int Dbi_get_max_instance(const char *cvtype, const char *name, const char *prefix)
{
    std::string n = folded_copy(name);
    return Dbcv_get_max_instance(cvtype, n.data(), prefix);
}

int Dbi_bsites_bindings_attrs_query(int assembly, int parent, char **names)
{
    QVD_NIL(names);
    MTXID &ctx = dbi_query_ctx();
    if (ctx != MTXID_BAD)
        Mtx_close(ctx);
    ctx = Mtx_open("dbi_bsites_bindings_attrs", __LINE__);
    if (ctx == MTXID_BAD)
        return 0;
    return Dbcv_bsites_bindings_attrs_query(assembly, parent, names, ctx);
}

/* Before any query the getters answer empty lists rather than null. */
int *Dbi_bsites_bindings_attrs_getcvs(void)
{
    static int none[1] = {0};
    Entid *ids = Dbcv_bsites_bindings_attrs_getcvs();
    return ids != nullptr ? ids : none;
}

int *Dbi_bsites_bindings_attrs_getbsites(void)
{
    static int none[1] = {0};
    Entid *ids = Dbcv_bsites_bindings_attrs_getbsites();
    return ids != nullptr ? ids : none;
}

char **Dbi_bsites_bindings_attrs_getattrs(void)
{
    char **texts = Dbcv_bsites_bindings_attrs_getattrs();
    return texts != nullptr ? texts : dbcv_empty_strarr();
}
