/*
 * ama.h - the attribute manager's public operations that the component-version manager
 * calls: finding and running a type's method attribute, and reading one attribute value.
 *
 * Until the attribute manager is built, ama_pending.cpp answers for it: no CV and no
 * type carries a method attribute (Ama_get_meth answers the null ATID, so every
 * operation runs its built-in default and every hook counts as passed), and no
 * attribute value can be read (Ama_get_val pushes 13506 and answers 0). The attribute
 * manager replaces that unit; the callers do not change.
 *
 * Attribute values handed out are generic value cells (the generic flag set).
 */
#ifndef QVD_AM_AMA_H
#define QVD_AM_AMA_H

#include <stdint.h>

#include "acc/amac.h" /* ATID */
#include "acc/dval.h"
#include "acc/interp.h"
#include "dbi/dbcv.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AMA_MSG_WRONG_TYPE 13505
#define AMA_MSG_NO_ATTR 13506

/* The method attribute of that name found with inheritance on cv: the null ATID ({0, 0})
 * when there is none, the bad ATID ({-1, -1}) on error. */
ATID Ama_get_meth(CVID cv, const char *method);
/* Runs a method attribute with the argument list, its result into out (any type). */
int Ama_eval_meth(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx, Dval *out);
/* Runs a method attribute that must answer a plain boolean: the boolean, or 0 after a
 * failed run or 13505 for a result of another type. */
int Ama_eval_meth_bool(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx);
/* The value of attribute name of cv into out (a generic cell in ctx). */
int Ama_get_val(CVID cv, const char *name, MTXID ctx, int inherit, int eval, Dval *out);

#ifdef __cplusplus
}

inline bool ama_atid_null(ATID a) { return a.id == 0 && a.tabcode == 0; }
inline bool ama_atid_bad(ATID a) { return a.id == -1 && a.tabcode == -1; }
#endif

#endif
