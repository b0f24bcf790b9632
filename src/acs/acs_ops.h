/*
 * acs_ops.h - what access control asks of the component-version and attribute managers.
 *
 * Access control sits below both managers, yet needs a few of their answers: an object's
 * name for messages, its model, whether it is an assembly and its members (status moves
 * to a static status), and the administration component version's attributes (role
 * definitions, rule sets, eval and audit methods). It reaches them through two tables of
 * functions, so that the managers, built on top of this module, can put their own
 * operations in when they start, and tests can put in doubles.
 *
 * Until a manager installs its table the defaults answer:
 *   component versions  the database layer's rows: Dbcv_objectname, Dbcv_model,
 *                       Dbcv_is_asm; no member list (a move of an assembly to a static
 *                       status is then refused without a message);
 *   attributes          the attribute rows of the database layer (dbi/dbat.h), of
 *                       the component version itself: get_val decodes a row's value
 *                       text (void when there is no row), get_atid finds the row,
 *                       eval_meth runs the attribute's loaded module or compiles its
 *                       string value afresh (acc/amac.h: the outside compiler) and runs
 *                       its function of the method's name. No inheritance, access
 *                       check or type method: the attribute manager adds those.
 * Passing null to a setter puts the defaults back; the setters answer the table that
 * was in force.
 */
#ifndef QVD_ACS_ACS_OPS_H
#define QVD_ACS_ACS_OPS_H

#include <stdint.h>

#include "acc/amac.h"
#include "acc/dval.h"
#include "acc/interp.h"
#include "dbi/dbcv.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ACS_CV_OPS {
    /* The object name of cv, a text valid until the next call; null when it has none. */
    const char *(*objectname)(CVID cv);
    CVID (*model)(CVID cv);   /* 0 or -1 when there is none */
    int (*is_asm)(CVID cv);
    /* The component versions bound in the assembly, ended by 0, in ctx; null when the
     * list cannot be made. */
    CVID *(*asm_members)(MTXID ctx, CVID assembly);
} ACS_CV_OPS;

typedef struct ACS_ATTR_OPS {
    /* The value of attribute name of cv (inherited), as a generic cell owned by ctx; a
     * void cell when the attribute does not exist. 1, or 0 when it cannot be read. */
    int (*get_val)(CVID cv, const char *name, MTXID ctx, Dval *out);
    /* The attribute's id; {0, 0} when it does not exist, {-1, -1} on failure. */
    ATID (*get_atid)(CVID cv, const char *name);
    /* Runs the attribute as the method of that name with the arguments, the result
     * into out (owned by ctx): 1, or 0 when the run fails. */
    int (*eval_meth)(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx, Dval *out);
} ACS_ATTR_OPS;

const ACS_CV_OPS *Acs_set_cv_ops(const ACS_CV_OPS *ops);
const ACS_ATTR_OPS *Acs_set_attr_ops(const ACS_ATTR_OPS *ops);
const ACS_CV_OPS *Acs_cv_ops(void);
const ACS_ATTR_OPS *Acs_attr_ops(void);

#ifdef __cplusplus
}
#endif

#endif
