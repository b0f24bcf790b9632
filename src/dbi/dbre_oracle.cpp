#define QVD_SRC "src/dbi/dbre_oracle"
/*
 * dbre_oracle.cpp - the statements of the relationship rows in the Oracle build. Until
 * they are written for the Oracle server, each refuses with the Oracle error message
 * naming the operation.
 */
#include "dbi/dbad.h"
#include "dbi/dbre.h"
#include "dbi/dbre_sql.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

constexpr int DBAD_MSG_ORACLE = 14518; /* "Oracle:  %1 (Function %2)." */
constexpr const char *NOT_BUILT = "relationship rows are not available in this build";

int refuse(const char *function)
{
    ESTK_PUSH(EMI_WARNING, DBAD_MSG_ORACLE, NOT_BUILT, function);
    return 0;
}

char **dbre_empty()
{
    static char *none[1] = {nullptr};
    none[0] = nullptr;
    return none;
}

} // namespace

int dbre_relate_exists(CVID, const char *, CVID) { return refuse("dbre_relate_exists"); }
int Dbre_relation_create_time(CVID, const char *, CVID, int *) { return refuse("dbre_relation_create_time"); }
int dbre::insert(CVID, const char *, CVID, int) { return refuse("dbre_relate_create") - 1; }
int dbre::delete_all(CVID) { return refuse("dbre_unrelate_all"); }
int Dbre_set_relation_create_time(CVID, const char *, CVID, int) { return refuse("dbre_set_relation_create_time"); }
int Dbre_unrelate(CVID, const char *, CVID) { return refuse("dbre_unrelate"); }
Entid *Dbre_related_cvs(CVID, const char *, int, MTXID ctx)
{
    refuse("dbad_fetch_entids");
    return empty_entids(ctx);
}
void dbre_relnames_sqlerr(const char *function)
{
    if (function != nullptr)
        refuse(function);
}
char **Dbre_relationships(CVID, MTXID)
{
    refuse("dbre_relationships");
    return dbre_empty();
}
int dbre_free_relate_qid(void) { return 1; }
char **Dbre_query_relationships(CVID, CVID, const char *, MTXID)
{
    refuse("dbre_query_relationships");
    return nullptr;
}
