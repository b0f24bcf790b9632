/*
 * ama.h - the attribute manager's public operations: the way every other part of the
 * engine reads and changes attributes of component versions (CVs). This unit
 * (am_attrs.cpp) holds the wrappers that find and run a type's method attribute, the
 * access rule, and the queries; the changing operations come with am_changes.
 *
 * Each query may be overridden per attribute type: before falling back to its default
 * (amd.h) it asks the attribute's type for a method of a fixed name ("attr_value",
 * "attr_string", "attr_file", "attr_file_name", "attr_modify_time",
 * "attr_string_to_at") and runs it when there is one.
 *
 * The access rule (ama_chk_access): access control decides first; an attribute that is
 * not protected is open whatever the CV's status (the refusal's 7115 entry is popped);
 * "status" is readable on a static CV, on any CV that is not private, and on a private
 * CV by its owner; every other protected attribute is refused.
 *
 * Security rules get one argument, "attribute" = the attribute's name; the name and
 * value arrays are process-wide, filled before the check and read again by the audit.
 *
 * Attribute values handed out are generic value cells (the generic flag set); the
 * caller clears the flag to read the plain value. A context argument must not be
 * MTXID_BAD (asserted). No query opens a transaction. Main thread only.
 */
#ifndef QVD_AM_AMA_H
#define QVD_AM_AMA_H

#include <stdint.h>

#include "acc/amac.h" /* ATID */
#include "acc/dval.h"
#include "acc/interp.h"
#include "am/amp.h"
#include "dbi/dbcv.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AMA_MSG_BUILTIN 13500
#define AMA_MSG_EXISTS 13501
#define AMA_MSG_INHERITED 13502
#define AMA_MSG_PROT_NOT_BOOL 13503
#define AMA_MSG_DEP_NOT_BOOL 13504
#define AMA_MSG_WRONG_TYPE 13505
#define AMA_MSG_NO_ATTR 13506
#define AMA_MSG_NOT_CREATED 13507
#define AMA_MSG_NOT_METHOD 13508
#define AMA_MSG_STATUS 13509
#define AMA_MSG_BAD_NAME 13510
#define AMA_MSG_ROOT_BUILTIN 13511

/* The rule argument's name. */
#define AMA_RULE_ARG "attribute"

/* ---- wrappers ------------------------------------------------------------------------ */
ATID Ama_get_atid(CVID cv, const char *name, int inherit);
/* The method attribute of that name found with inheritance on the attribute type (or any
 * CV): the null ATID ({0, 0}) when there is none, the bad ATID ({-1, -1}) on error. */
ATID Ama_get_meth(ENTID attype, const char *method);
/* Runs a method attribute with the argument list, its result into out (any type). */
int Ama_eval_meth(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx, Dval *out);
/* Runs a method attribute that must answer a plain boolean: the boolean, or 0 after a
 * failed run or 13505 for a result of another type. */
int Ama_eval_meth_bool(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx);

/* ---- the access rule ----------------------------------------------------------------- */
/* 1 when the caller may use the attribute in the ACS_ACCESS modes given. */
int ama_chk_access(CVID cv, const char *name, int mode);
/* The rule arguments for one check: {"attribute", null} and {name, null}. */
char **ama_rule_names(void);
char **ama_rule_values(const char *name);

/* ---- queries ------------------------------------------------------------------------- */
/* The value of attribute name of cv into out (a generic cell in ctx); an absent
 * attribute gives a void generic cell and 1. */
int Ama_get_val(CVID cv, const char *name, MTXID ctx, int inherit, int eval, Dval *out);
/* The value (read when value is null) as a plain string cell. */
int Ama_at_to_str(CVID cv, const char *name, MTXID ctx, Dval *value, Dval *out);
int Ama_get_file(CVID cv, const char *name, MTXID ctx, Dval *out);
int Ama_get_file_name(CVID cv, const char *name, MTXID ctx, Dval *out);
/* The attribute's modify time as a plain time cell. */
int Ama_get_mtime(CVID cv, const char *name, MTXID ctx, Dval *out);
/* A plain string cell to a generic cell of the attribute's base type. */
int Ama_str_to_at(CVID cv, const char *name, MTXID ctx, const Dval *text, Dval *out);
/* Runs the method attribute with the elements of the array cell as its arguments. */
int Ama_eval(CVID cv, const char *name, MTXID ctx, Dval *args, Dval *out);
/* The attribute's type: 0 none, -1 error. */
ENTID Ama_get_type(CVID cv, const char *name, int inherit);
/* The CV that holds the attribute (cv itself or the ancestor it inherits it from): 0
 * when absent (13506), -1 on error. */
CVID Ama_attr_owner(CVID cv, const char *name);
int Ama_is_attr(CVID cv, const char *name, int inherit);
/* Built-ins present on cv first, then cv's own attributes, then each ancestor's (with
 * inherit), every name once; null-terminated, in ctx. */
char **Ama_get_ats(CVID cv, MTXID ctx, ENTID attype, int inherit);
/* Every built-in name, one array for the process. */
char **Ama_get_bltins(void);
int Ama_edit_type(CVID cv, const char *name);
/* The "is_dependency" and "is_protected" flags: 1 whenever they cannot be decided. */
int Ama_is_dep(CVID cv, const char *name);
int Ama_is_prot(CVID cv, const char *name);
int ama_attype_is_prot(ENTID attype);

/* ---- attribute changes (am_changes) -------------------------------------------------- */

#ifdef __cplusplus
}

inline bool ama_atid_null(ATID a) { return a.id == 0 && a.tabcode == 0; }
inline bool ama_atid_bad(ATID a) { return a.id == -1 && a.tabcode == -1; }
#endif

#endif
