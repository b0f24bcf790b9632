/*
 * cvm_rel.h - status changes, history links and named relationships of component
 * versions (CVs), as the component-version manager runs them over access control
 * (acs/acs.h), the attribute manager and the relationship rows (dbi/dbre.h).
 *
 * Status changes. Cvm_set_status consults the security rule "cv_set_status" (argument
 * "new_status"), answers 1 at once when the CV already has that status, checks the move
 * (Acs_chk_tran), runs the hook "pre_set_status", then in one manager transaction the
 * type's method "set_status" or the default Cvm_set_status_dflt, sets the modify time,
 * audits "cv_set_status" without arguments and commits; the hook "post_set_status" runs
 * after the commit and cannot undo it. The default tells the CV's attributes
 * (Ama_chg_status), stores the status (Acs_set_status) and reports event 9.
 *
 * History links are relationships named "successor" from the predecessor to the
 * successor; cv is the successor, pred the predecessor. Adding and removing one needs
 * write access on cv and the rule "cv_modify".
 *
 * Relationships (from, name, to). Relating and unrelating need write access on from and
 * the rule "cv_relate" / "cv_unrelate" (arguments "relationship", "to_cvtype",
 * "to_status", "to_cv_fullname"), run from's type method "relate" / "unrelate" (from, to,
 * name) or the default, touch the modify times of both ends, audit only once the method
 * or default has answered true, report the relate events and commit. Every failure after
 * the transaction opened cancels it: no row, modify time or event is left.
 *
 * The model steers both ends while the component-version cache has a permanent part:
 * its attributes "noupdate_source_relations" / "noupdate_destination_relations" name the
 * relationships that leave the from / to CV's modify time alone, and
 * "send_relate_event_on_source" / "send_relate_event_on_target" those that report an
 * event for that end. A name counts as listed when it occurs as a whole word of the
 * text (white space around it or the text's ends). Without a permanent part every
 * relationship touches both modify times and reports both events:
 *
 *     relate / unrelate   first object   detail
 *     36 / 37             from           to (compver)        "successor", from side
 *     4 / 7               to             from (compver)      "successor", to side
 *     32 / 33             from           "<to CVID>:<name>"  other names, from side
 *     34 / 35             to             "<from CVID>:<name>" other names, to side
 *
 * Lists are Entids in the context the caller names; Cvm_relationships answers a Strarr
 * there (or the relationship rows' shared empty list, never to be freed, on failure).
 */
#ifndef QVD_CVM_CVM_REL_H
#define QVD_CVM_CVM_REL_H

#include "acc/dval.h"
#include "cvm/cvm.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status changes --------------------------------------------------------------- */
int Cvm_set_status(CVID cv, const char *status);
int Cvm_set_status_dflt(CVID cv, const char *status);
int cvm_pre_set_status(CVID cv, const char *status);
int cvm_post_set_status(CVID cv);

/* ---- history links ---------------------------------------------------------------- */
int Cvm_add_pred(CVID cv, CVID pred);
int Cvm_add_pred_no_check(CVID cv, CVID pred); /* no access or rule check */
int Cvm_del_pred(CVID cv, CVID pred);
Entid *Cvm_predecessors(MTXID ctx, CVID cv);
Entid *Cvm_successors(MTXID ctx, CVID cv);
/* cv first, then every CV reachable over history links in that direction, breadth first. */
Entid *Cvm_all_predecessors(MTXID ctx, CVID cv);
Entid *Cvm_all_successors(MTXID ctx, CVID cv);
/* 1 when b is reachable from a over successor links. */
int Cvm_is_predecessor_of(MTXID ctx, CVID a, CVID b);

/* ---- relationships ---------------------------------------------------------------- */
int Cvm_relate(CVID from, const char *name, CVID to);
int Cvm_unrelate(CVID from, const char *name, CVID to);
int Cvm_relate_dflt(CVID from, const char *name, CVID to);
int Cvm_unrelate_dflt(CVID from, const char *name, CVID to);
int cvm_relate_dflt_nomodtime(CVID from, const char *name, CVID to);
int cvm_unrelate_dflt_nomodtime(CVID from, const char *name, CVID to);
/* Without a type method and without touching modify times. */
int Cvm_relate_nomodtime(CVID from, const char *name, CVID to);
int Cvm_unrelate_nomodtime(CVID from, const char *name, CVID to);
/* The creation time as a time cell {BT_TIME, INIT, MTXID_BAD, time}: 0 when absent. */
int Cvm_relation_create_time(CVID from, const char *name, CVID to, Dval *result);
int Cvm_set_relation_create_time(CVID from, const char *name, CVID to, int time);
/* Unrelates (with every check) all relationships that end at cv, then all that start
 * there; one refusal cancels them all. */
int Cvm_unrelate_all(CVID cv);
/* direction 0: the from CVs of relationships ending at cv; else the to CVs of those
 * starting there. */
Entid *Cvm_related_cvs(CVID cv, const char *name, int direction, MTXID ctx);
char **Cvm_relationships(CVID cv, MTXID ctx);

/* The steps both kinds share. */
int cvm_rel_update_modtime(CVID from, const char *name, CVID to);
int cvm_rel_send_events(CVID from, const char *name, CVID to, int relate);
/* 1 when name occurs in text as a whole word. */
int cvm_word_listed(const char *text, const char *name);

#ifdef __cplusplus
}
#endif

#endif
