/*
 * bsm.h - the binding-site manager: binding sites as the object model sees them, over
 * the database layer's rows (dbi/dbbs.h).
 *
 * A binding site belongs to one owner component version and has a type component
 * version (a "bstype") whose method attributes may override the defaults of this
 * manager: "set_descriptor", "labels" and "candidates" here, "bind", "pre_rebind",
 * "rebind" and "post_rebind" in binding and rebinding. A type without the method runs
 * the built-in default. Its descriptor is a "/"-separated text naming which component
 * versions may be bound into it (subsystem, cvtype, name; a fourth label, the version,
 * can only come from a type method or a copied site). Its labels are the descriptor
 * split at the first three "/" into exactly four texts.
 *
 * Changing operations check write access on the owner (Acs_chk_access) and the security
 * operation ("bsite_create", "bsite_delete", "bsite_modify"; "bsite_bind" and
 * "cv_modify" for binding), work inside one manager transaction that every failure
 * cancels, set the owner's modify time, audit and report their change event. The getters
 * add nothing to the database layer: no check, no event.
 *
 * Conventions of this engine where the object model would otherwise end the process:
 *  - an identifier of -1 handed in (from DIzidu code: a binding-site, owner, type or next
 *    argument) is refused with BSM_MSG_REFUSED naming the operation; the operation
 *    answers its failure value (0, or -1 where the answer is an identifier);
 *  - a binding site that does not exist (no owner) is refused with 14802 where an
 *    operation needs its owner;
 *  - the end of a chain reads as 0: Bsm_next answers 0 after the last site, whatever
 *    end marker the row holds (the markers are the database layer's affair, and one of
 *    them can be -1), so an answer of Bsm_next can always be handed back as a next
 *    argument;
 *  - a descriptor that the default stores must have exactly three "/" parts: fewer or
 *    more are refused with BSM_MSG_REFUSED rather than stored cut short.
 *  - Bsm_delete runs its unbindings and the deletion in one transaction: a failure at
 *    any step leaves every binding and the site as they were.
 *
 * Answers: 1/0 for operations; identifiers with 0 for "none" and -1 for an error where
 * the answer is an identifier; texts never null (the empty text when none).
 *
 * Process-wide state (bsm_state.h, one record defined in bsm.cpp): the module context,
 * the scratch string and the method cache of binding and rebinding; made on first use
 * and kept for the process. Main thread only.
 *
 * Binding and rebinding (Bsm_bind ... bsm_rebind_async) are declared here and live in
 * a unit of their own (bsm_bind.cpp, with its helpers in bsm_bind.h); the project member
 * information is bsm_minfo.h.
 */
#ifndef QVD_BSM_BSM_H
#define QVD_BSM_BSM_H

#include <stdint.h>

#include "acc/dval.h"
#include "cvm/cvm.h" /* CVID_NULL, CVID_BAD */
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbq.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BSID_NULL 0
#define BSID_BAD (-1)

/* Messages. */
#define BSM_MSG_WRONG_TYPE 7800   /* "%1": the method that answered another type */
#define BSM_MSG_REFUSED 7801      /* "%1": the operation, "%2": why */
#define BSM_MSG_NOT_SIBLINGS 7802
#define BSM_MSG_ROOT_PROJECT 7803
#define BSM_MSG_NOT_PROJECT 7804
#define BSM_MSG_PROJECT_HAS_BS 7805
#define BSM_MSG_ORPHANS 7806
#define BSM_MSG_BUILTIN_MODEL 7807

/* The labels of a descriptor: four texts, the fourth keeping any further "/". */
#define BSM_LABELS 4

/* ---- creating and deleting ---------------------------------------------------------- */
/* The new binding site, linked before next (0: at the end); 0 when owner or type is 0 or
 * a check refuses; -1 when the module context, the transaction, the owner's list or the
 * commit fails. A project owns at most one binding site (7805); next must be a sibling
 * (7802). */
BSID Bsm_create(const char *tag, CVID owner, CVID type, const char *descriptor, BSID next);
/* The same for copying a chain from its last site to its first: the descriptor is stored
 * as it is, next (above 0) is pointed at without touching siblings, only a type's
 * "set_descriptor" runs, and the owner's modify time is left to the caller. */
BSID Bsm_qcreate(const char *tag, CVID owner, CVID type, const char *descriptor, BSID next);
/* Unbinds the site in every assembly (Bsm_bind with child 0), then deletes it; all in
 * one transaction. Sites of the built-in model are refused (7807). */
int Bsm_delete(BSID bsite);

/* ---- properties ------------------------------------------------------------------------ */
const char *Bsm_tag(BSID bsite);
int Bsm_set_tag(BSID bsite, const char *tag);
CVID Bsm_type_cv(BSID bsite);
const char *Bsm_descriptor(BSID bsite);
/* Through the type's "set_descriptor" or the default, with the owner's checks. */
int Bsm_set_desc(BSID bsite, const char *descriptor);
/* The default: stores the normalised descriptor in a transaction of its own. */
int Bsm_set_desc_dflt(BSID bsite, const char *descriptor);
/* Four labels into result as an array of string in ctx: the type's "labels" or the
 * default; 7800 when a method answers another type. */
int Bsm_labels(MTXID ctx, BSID bsite, Dval *result);
int Bsm_labels_dflt(MTXID ctx, BSID bsite, Dval *result);
/* The component versions that may be bound, as an array of compver in ctx: the type's
 * "candidates" or the default (the labels as name patterns, an empty one as "*"). */
int Bsm_candidates(MTXID ctx, BSID bsite, Dval *result);
int Bsm_candidates_dflt(MTXID ctx, BSID bsite, Dval *result);
/* The stored value decoded in ctx (a void cell when none is stored). */
int Bsm_ui_info(MTXID ctx, BSID bsite, Dval *result);
/* Stores the value's asc text; "bsite_modify" is checked, no access bit, no modify time. */
int Bsm_set_ui_info(BSID bsite, const Dval *value);
/* 0 when none, -1 (after BSM_MSG_REFUSED) for a binding site of -1. */
CVID Bsm_owner(BSID bsite);

/* ---- order ----------------------------------------------------------------------------- */
/* The next sibling, 0 after the last one or when it cannot be read. */
BSID Bsm_next(BSID bsite);
/* The previous sibling, 0 before the first one or when it cannot be read. */
BSID Bsm_prev(BSID bsite);
/* The owner's last binding site, 0 when it has none. */
BSID Bsm_last(CVID owner);
/* Moves the site before next, or to the end for 0 (next equal to the site itself
 * moves nothing but still counts as a change). */
int Bsm_set_next(BSID bsite, BSID next);

/* ---- bindings seen from a binding site --------------------------------------------------- */
int Bsm_is_bound(BSID bsite, CVID assembly);
/* The child bound at the site in the assembly, 0 when none. */
CVID Bsm_binding(BSID bsite, CVID assembly);
/* The binding's time as a time cell; always 1. A read that fails gives 0 (bind time) or
 * -1 (sync and work-area times) in the cell. */
int Bsm_get_bind_time(BSID bsite, CVID assembly, Dval *result);
int Bsm_get_sync_time(BSID bsite, CVID assembly, Dval *result);
int Bsm_get_wa_time(BSID bsite, CVID assembly, Dval *result);
/* Each time write runs in a transaction level of its own (the database layer's). */
int Bsm_set_bind_time(BSID bsite, CVID assembly, int time);
int Bsm_set_sync_time(BSID bsite, CVID assembly, int time);
int Bsm_set_wa_time(BSID bsite, CVID assembly, int time);

/* ---- binding and rebinding (see the header comment) -------------------------------------- */
/* The public bind in the assembly; child 0 unbinds. */
int Bsm_bind(BSID bsite, CVID assembly, CVID child);
int Bsm_bind_dflt(BSID bsite, CVID assembly, CVID child);
/* Starts the rebind and waits for its outcome. */
int Bsm_rebind(BSID bsite, CVID assembly, CVID child);
int Bsm_rebind_dflt(BSID bsite, CVID assembly, CVID child);
/* The number of the pseudo job that will carry the rebind's outcome, 0 when refused. */
int bsm_rebind_async(BSID bsite, CVID assembly, CVID child);

/* ---- module state --------------------------------------------------------------------- */
/* Empties the method cache of binding and rebinding; answers its argument. */
int Bsm_uncache(int arg);
/* The module context, opened on first use; MTXID_BAD when it cannot be opened. */
MTXID bsm_get_mtxid(void);
/* Records type as the type whose binding methods are cached and looks all four up: 1, or
 * 0 when a lookup failed (its entry is then the bad ATID). */
int bsm_get_methods(CVID type);

#ifdef __cplusplus
}
#endif

#endif
