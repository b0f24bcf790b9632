/*
 * cvm.h - the component-version manager: component versions (CVs) as the object model
 * sees them, over the database layer's rows (dbi/dbcv.h).
 *
 * The manager keeps no record of its own for a CV: every property is read from and
 * written to the rows. It adds identification by name, object and display names, types
 * found by name inside a model (with a per-process type cache), super types and the
 * parent a CV inherits attributes from, the check of changes to the built-in name
 * attributes, the structure of assemblies seen from a CV, modify, sync and work-area
 * times, user-interface data, traversals and several attribute values in one call.
 *
 * Modifying operations share one shape (cvm_op.h): access check, security check,
 * pre hook, a manager transaction, the type's DIzidu method or the built-in default,
 * follow-up work, audit, commit, post hook.
 *
 * Answers: 1/0 for operations, CVID_NULL (0) for "none" and CVID_BAD (-1) for an error
 * where the answer is a CV, null or an id list in a context the caller names for lists.
 * Failures push a severity-2 entry (7201: severity 1) unless the operation says that it
 * answers without a message. A CV argument of -1 from DIzidu code is refused with 7214
 * where an operation would otherwise assert on it.
 *
 * Process-wide state (cvm_state.h, one record defined in cvm.cpp): the module context,
 * the scratch string, the built-in type table and the type cache; all made on first use
 * and kept for the process. Main thread only.
 */
#ifndef QVD_CVM_CVM_H
#define QVD_CVM_CVM_H

#include <stdint.h>

#include "acc/dval.h"
#include "dbi/dbad.h"
#include "dbi/dbcv.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CVID_NULL 0
#define CVID_BAD (-1)

/* The longest full name of valid parts: 48 + 16 + 155 + 32 and three '/'. */
#define CVM_FULLNAME_MAX 254
/* The longest type-cache key: a type name, '/', a container name. */
#define CVM_TYPEKEY_MAX 167
/* The built-in type cvtypes: "attype", "bstype", "cvtype" of ("AC", "cvtype", _, "1"). */
#define MAX_TYPE_CVTYPES 3

/* Messages. */
#define CVM_MSG_NO_SUPER 7200
#define CVM_MSG_NO_TYPE_CVTYPE 7201
#define CVM_MSG_NOT_MODEL 7202
#define CVM_MSG_NOT_A_TYPE 7203
#define CVM_MSG_ROOT_MODEL 7204
#define CVM_MSG_EXISTS 7205
#define CVM_MSG_BAD_DFLT_STATUS 7206
#define CVM_MSG_WRONG_TYPE 7207
#define CVM_MSG_NO_TYPE_CV 7208
#define CVM_MSG_NOT_PROJECT 7209
#define CVM_MSG_BAD_PART 7210
#define CVM_MSG_BAD_NAMELIST 7211
#define CVM_MSG_NO_ATTR_TYPE 7212
#define CVM_MSG_NO_ATTR_CREATE 7213
/* A CV of -1 handed in, and a method this engine does not serve yet ("%1": what). */
#define CVM_MSG_BAD_CV 7214
/* A post hook refused a new CV and the delete that should undo it was refused too. */
#define CVM_MSG_REFUSED_STAYS 7220

/* ---- identification and names ------------------------------------------------------ */
CVID Cvm_identify(const char *subsystem, const char *cvtype, const char *name, const char *version);
/* subsystem/cvtype/name/version; the version is everything behind the third '/'. Fewer
 * than three '/' answer 0 without a message. */
CVID Cvm_identify_fullname(const char *fullname);
int Cvm_exists(CVID cv);
/* The full name in a buffer the next call overwrites; null for a CV that names none. */
const char *Cvm_cvname(CVID cv);
/* The name as a string cell: the type's method "objectname" ("displayname") or the
 * default. The cell starts as an empty string of the module context. */
int Cvm_objectname(CVID cv, Dval *result);
int Cvm_displayname(CVID cv, Dval *result);
int Cvm_objectname_dflt(CVID cv, Dval *result);
int Cvm_displayname_dflt(CVID cv, Dval *result);
/* 1 when all four parts pass the database layer's name rules (it pushed the message
 * of the first that does not). */
int cvm_valid_name(const char *subsystem, const char *cvtype, const char *name, const char *version);

/* ---- properties ---------------------------------------------------------------------- */
CVID Cvm_type_cv(CVID cv);
const char *Cvm_type_name(CVID cv);
CVID Cvm_model(CVID cv);
int Cvm_is_asm(CVID cv);
int Cvm_is_model(CVID cv);
CVID cvm_super_type_cv(CVID cv);
/* Always a null list: access control serves the legal states. */
char **Cvm_legal_states(CVID cv, MTXID ctx);

/* ---- types ---------------------------------------------------------------------------- */
/* The type named name in container ("cvtypes", "attypes", "bstypes") of the model; 0
 * when absent or for model 0, -1 on error. Hits are cached per model and key. */
CVID Cvm_type_by_name(CVID model, const char *container, const char *name);
Entid *Cvm_model_types(MTXID ctx, CVID model, const char *container);
/* The CV that cv inherits attributes from: 0 none, -1 error. */
CVID Cvm_inherit_parent(CVID cv);
int Cvm_set_type_cv(CVID cv, const char *name);
int Cvm_set_super_type_cv(CVID cv, const char *name);
int cvm_bltin_type(CVID cv);
/* The check and hook before a built-in attribute of cv is stored: value holds the new
 * value (generic) and may be replaced by the type's method "change_builtin"; the
 * replacement lives in the context the value cell names, or the module context. */
int Cvm_chg_builtin(CVID cv, const char *attribute, Dval *value);

/* ---- creating, deleting, deriving and copying (cvm_create.cpp, cvm_derive.cpp) ------- */
/* The new CV; 0 on failure or refusal; -1 only when the type's "create" method answered
 * -1. Unless QVD_LONGCVS is set the name parts must pass the name rules. A post hook
 * that refuses has the CV deleted again; when that delete is refused too, the CV stays
 * and 7220 says so. */
CVID Cvm_create(const char *subsystem, const char *cvtype, const char *name, const char *version, CVID model);
CVID Cvm_create_dflt(const char *subsystem, const char *cvtype, const char *name, const char *version, CVID model);
int cvm_pre_create(const char *subsystem, const char *cvtype, const char *name, const char *version, CVID model);
int cvm_post_create(CVID cv);
/* The permanent user of the current call: the owner of new CVs; null (7214) when none
 * is set, and creating and deriving then fail. */
const char *Cvm_get_owner(void);
/* CVs below 600 (the root model) are never deleted (7204). */
int Cvm_delete(CVID cv);
int Cvm_delete_dflt(CVID cv);
/* Removes from names, in place and in order, every entry equal to one of prune. */
char **cvm_prune_list(char **names, char **prune);
/* The new CV derived from source (link: source becomes its predecessor); 0 on failure;
 * -1 only when the source's "derive" method answered -1. */
CVID Cvm_derive(CVID source, CVID model, const char *subsystem, const char *cvtype, const char *name,
                const char *version, int link);
CVID Cvm_derive_dflt(CVID source, CVID model, const char *subsystem, const char *cvtype, const char *name,
                     const char *version, int link);
int cvm_pre_derive(CVID source, CVID model, const char *subsystem, const char *cvtype, const char *name,
                   const char *version, int link);
int cvm_post_derive(CVID source, CVID made);
int cvm_force_attr_update(CVID made, CVID source);
/* A type's newline-separated name list attribute as a null-terminated array in mtx;
 * null when it has none or after 7211. */
char **cvm_get_atlist_from_attr(CVID cv, const char *attribute, MTXID mtx);
int cvm_copy_pred_ats(CVID made, CVID source, CVID type);
int cvm_qcopy_bsites(CVID made, CVID source);
int cvm_copy_bindings(CVID made, CVID source);
/* Flags: 1 the attributes, 4 the binding sites. Needs read access on source, write
 * access on target and the rules of "cv_modify" on target, which it audits. */
int Cvm_copy_parts(CVID source, CVID target, int flags);
int cvm_copy_nb_ats(CVID target, CVID source);
int cvm_copy_bsites(CVID target, CVID source);

/* ---- structure ----------------------------------------------------------------------- */
Entid *Cvm_asm_children(MTXID ctx, CVID assembly);
Entid *Cvm_asm_members(MTXID ctx, CVID assembly);
Entid *Cvm_asm_parents(MTXID ctx, CVID cv);
CVID Cvm_asm_root(CVID assembly);
Entid *Cvm_bsites(MTXID ctx, CVID cv);
Entid *Cvm_ordered_bsites(MTXID ctx, CVID cv);
Entid *Cvm_tagged_bsites(MTXID ctx, CVID cv, const char *tag);
Entid *Cvm_bound_bsites(MTXID ctx, CVID assembly, CVID cv);
Entid *Cvm_children(MTXID ctx, CVID parent, CVID assembly);
Entid *Cvm_parents(MTXID ctx, CVID cv, CVID assembly);
CVID Cvm_child_by_name(CVID parent, CVID assembly, const char *name);

/* ---- times --------------------------------------------------------------------------- */
int Cvm_set_mod_time(CVID cv);
int Cvm_set_sync_times(CVID assembly, int time);
int Cvm_set_wa_times(CVID assembly, int time);

/* ---- user-interface data --------------------------------------------------------------- */
int Cvm_ui_info(MTXID ctx, CVID cv, Dval *result);
int Cvm_set_ui_info(CVID cv, const Dval *value);

/* ---- traversals ------------------------------------------------------------------------ */
int Cvm_trav_init(const char *subsystem, const char *cvtype, const char *name, const char *version);
CVID Cvm_trav_next(int id);
int Cvm_trav_end(int id);

/* ---- attribute values ------------------------------------------------------------------ */
/* names: null-terminated; a leading '!' reads that one without inheritance. */
int Cvm_attrvals(MTXID ctx, CVID cv, int inherit, char **names, Dval *result);

/* ---- module state ---------------------------------------------------------------------- */
/* The module context, opened on first use; MTXID_BAD when it cannot be opened. */
MTXID cvm_get_mtxid(void);

#ifdef __cplusplus
}
#endif

#endif
