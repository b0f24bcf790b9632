/*
 * am_changes.h - the attribute manager's changing operations: creating, setting, renaming and
 * deleting attributes, setting their modify times, copying attributes between component
 * versions (CVs), telling attributes about a status change, editing a value and
 * compiling a method attribute.
 *
 * Each operation checks access (the attribute access rule) and the security rules with
 * the rule argument "attribute" = the name, asks the attribute's type for a method named
 * like the operation ("attr_create", "attr_set_value", ...) and runs it when there is
 * one, else the built-in default, and audits. The changing ones work in one manager
 * transaction (every failure after it opened cancels it), run the type's hooks
 * "attr_pre_set_value" (before the transaction) and "attr_post_set_value" (after the
 * commit) around a value change, refuse inherited attributes and keep the owning CV's
 * modify time current. Creating and setting need write access on the CV, whatever the
 * attribute's type.
 *
 * Modify time of the owning CV (ama_update_modtime): while the component-version cache
 * has a permanent part, an attribute named as a whole word in "noupdate_attrs" of the
 * CV's model or of its type CV leaves the modify time alone. Ama_copy_ats suppresses the
 * per-attribute updates (Skip_cv_modtime, 1 only while a copy runs) and sets the
 * target's modify time once at the end.
 *
 * Answers 1 on success, 0 on failure with the reason on the error stack (13500-13511 of
 * this module, access and rule refusals of access control). A context argument of
 * MTXID_BAD is a programming error (asserted). Main thread only.
 */
#ifndef QVD_AM_AM_CHANGES_H
#define QVD_AM_AM_CHANGES_H

#include <stdint.h>

#include "acc/amac.h"
#include "acc/dval.h"
#include "dbi/dbcv.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero while Ama_copy_ats runs: creating and setting leave the CV's modify time. */
extern int32_t Skip_cv_modtime;

int Ama_create(CVID cv, const char *name, MTXID ctx, CVID attype);
int Ama_create_setval(CVID cv, const char *name, MTXID ctx, CVID attype, Dval *value);
int Ama_put_val(CVID cv, const char *name, MTXID ctx, Dval *value, CVID attype);
int Ama_delete(CVID cv, const char *name, MTXID ctx);
int Ama_del_file(CVID cv, const char *name, const char *file);
int Ama_set_name(CVID cv, const char *oldname, const char *newname, MTXID ctx);
int Ama_set_modtime(CVID cv, const char *name, int time, MTXID ctx);
/* names: null-terminated. */
int Ama_copy_ats(CVID source, char **names, MTXID ctx, CVID target);
int Ama_chg_status(CVID cv, MTXID ctx, const char *oldstatus, const char *newstatus);
int Ama_edit(CVID cv, const char *name, int writable, MTXID ctx);
int Ama_compile(CVID cv, const char *name, int force);

int ama_update_modtime(CVID cv, const char *name);
int ama_pre_put_val(CVID cv, const char *name, MTXID ctx, Dval *value, CVID attype);
int ama_post_put_val(CVID cv, const char *name, MTXID ctx, Dval *value, CVID attype);

#ifdef __cplusplus
}
#endif

#endif
