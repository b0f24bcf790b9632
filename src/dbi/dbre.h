/*
 * dbre.h - relationship rows: named, directed relationships (from, to, name) between
 * component versions in table relate, with their creation times. History links are the
 * rows named "successor" from the predecessor to the successor.
 *
 * Every value is bound (ids and times as integers, names as texts of at most 32
 * characters). Ids 0 and -1 and the empty name are refused with 0 and no message. A
 * duplicate key on insert is no error: another session made the row, which then counts
 * as made. Writes need an open transaction level (asserted).
 *
 * The walks (Dbre_all_predecessors, Dbre_all_successors, Dbre_is_predecessor_of) go
 * breadth first over "successor" rows and list every component version once, the start
 * first; merges (two ways to one version) and cycles (a history leading back) end the
 * walk like any version already seen, so the start is never listed again as its own
 * predecessor or successor.
 *
 * Results: Entids in the context the caller names; Dbre_relationships answers a Strarr
 * there, or a shared empty list (one null pointer, never to be freed) on failure;
 * Dbre_query_relationships answers triples of texts (from, to, name), in the caller's
 * context or, for MTXID_BAD, in a context of the module that the next listing closes.
 *
 * Two builds: the statements run in dbre_tessaron.cpp or dbre_oracle.cpp (no lock
 * retries: the existence test and the delete of one relationship run once); relating,
 * the walks and membership are shared (dbre.cpp).
 */
#ifndef QVD_DBI_DBRE_H
#define QVD_DBI_DBRE_H

#include "dbi/dbad.h"
#include "dbi/dbcv.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DBRE_NAME_MAX 32
#define DBRE_SUCCESSOR "successor"
#define DBRE_CREATE_ATTEMPTS 100
#define DBRE_WALK_START 1024 /* slots of a walk's first list */

/* A neighbour query of the walks: the ids related to cv by name, in ctx. */
typedef Entid *(*Dbre_neighbours)(CVID cv, const char *name, MTXID ctx);

/* Whether a name fits a relationship: at most DBRE_NAME_MAX characters (14511 naming its
 * first characters when longer; the server's column would keep only a part of it). */
int Dbre_name_fits(const char *name);
int Dbre_relate(CVID from, const char *name, CVID to);
int Dbre_relate_no_check(CVID from, const char *name, CVID to);
int Dbre_unrelate(CVID from, const char *name, CVID to);
int Dbre_unrelate_all(CVID cv);
int Dbre_add_pred(CVID cv, CVID pred);
int Dbre_add_pred_no_check(CVID cv, CVID pred);
int Dbre_del_pred(CVID cv, CVID pred);
int Dbre_relation_create_time(CVID from, const char *name, CVID to, int *time);
int Dbre_set_relation_create_time(CVID from, const char *name, CVID to, int time);
/* direction 0: the from ids of rows (any, cv, name); else the to ids of rows (cv, any, name). */
Entid *Dbre_related_cvs(CVID cv, const char *name, int direction, MTXID ctx);
Entid *Dbre_predecessors(CVID cv, MTXID ctx);
Entid *Dbre_successors(CVID cv, MTXID ctx);
Entid *Dbre_all_predecessors(CVID cv, MTXID ctx);
Entid *Dbre_all_successors(CVID cv, MTXID ctx);
Entid *Dbre_all_tree(CVID cv, MTXID ctx, Dbre_neighbours query);
int Dbre_is_predecessor_of(CVID a, CVID b, MTXID ctx);
/* 1 when id is among the first count entries of the running walk's list. */
int Dbre_in_array(const Entid *list, CVID id, int count);
char **Dbre_relationships(CVID cv, MTXID ctx);
char **Dbre_query_relationships(CVID from, CVID to, const char *name, MTXID ctx);
/* The component-version manager's modify-time setter, which Dbre_unrelate_all calls
 * once the rows are gone; until it is installed the row's column is written directly. */
typedef int (*Dbre_modtime_fn)(CVID cv);
void Dbre_set_modtime_hook(Dbre_modtime_fn fn);

/* The steps below the operations (exported like every function of the layer). */
int dbre_relate_exists(CVID from, const char *name, CVID to);
int dbre_relate_create(CVID from, const char *name, CVID to);
void dbre_relnames_sqlerr(const char *function);
int dbre_free_relate_qid(void);
MTXID dbre_mtxid(void);

#ifdef __cplusplus
}
#endif

#endif
