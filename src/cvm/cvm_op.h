/*
 * cvm_op.h - the one shape of every modifying object-model operation, shared by the
 * component-version, binding-site and attribute managers.
 *
 * An operation fills a CvmOp and hands it to Cvm_run_op, which runs, in one of two
 * orders:
 *
 *   checks first (create, derive, status changes):
 *     access, security, prepare, pre hook, transaction, method or default, after,
 *     audit, commit, post hook
 *   transaction first (delete, history links, relationships, modify-type writes):
 *     transaction, access, security, prepare, method or default, after, audit, commit
 *
 * Access: Acs_chk_access (access_cv, access) when access is non-zero. Security and
 * audit: Acs_chk_secur / Acs_chk_audit (secur, cv, argnames, argvals) when secur is
 * given. Hooks and the method are the method attributes of those names found on
 * meth_cv (Ama_get_meth): a hook that is not defined counts as passed, a method that is
 * not defined runs the default. The argument lists are made in a child of the manager's
 * module context by the operation's args callback and released after each run. A
 * method whose answer must be a CV (method_bt BT_CV) that answers anything else pushes
 * 7207 with the method's name. From the opened transaction on, every failure cancels
 * it; the answer is then 0.
 *
 * The answer of Cvm_run_op: the method's or default's answer (a boolean, or a new CVID)
 * once the commit succeeded; 0 on failure or refusal. A post hook that refuses or fails
 * sets post_refused and leaves the answer as it was: what to undo is the operation's.
 */
#ifndef QVD_CVM_CVM_OP_H
#define QVD_CVM_CVM_OP_H

#include <stdint.h>

#include "acc/interp.h"
#include "cvm/cvm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which run an argument list is made for. */
enum { CVM_STEP_PRE = 1, CVM_STEP_METHOD = 2, CVM_STEP_POST = 3 };

typedef struct CvmOp CvmOp;
struct CvmOp {
    const char *secur;           /* security and audit operation name; null: neither */
    CVID cv;                     /* the object of security and audit; 0 for one not made yet */
    CVID access_cv;              /* the object of the access check */
    int access;                  /* access bits (ACS_WRITE ...); 0: no access check */
    char **argnames;             /* security argument names, null-terminated, or null */
    char **argvals;              /* their values, parallel */
    int tx_first;                /* 1: the transaction is opened before the checks */
    CVID meth_cv;                /* where hooks and the method are looked up; 0: nowhere */
    const char *pre;             /* boolean pre hook, or null */
    const char *method;          /* the type method, or null: the default always runs */
    int method_bt;               /* BT_CV: a CV answer; otherwise a boolean method */
    const char *post;            /* boolean post hook run after the commit, or null */
    /* Adds the arguments for a step to the list: 1, or 0 (the operation fails). */
    int (*args)(CvmOp *op, int step, ACCARGS *list);
    /* After the checks, before the pre hook (or the method): 1/0. May set meth_cv. */
    int (*prepare)(CvmOp *op);
    /* The built-in default: its answer, 0 for failure. */
    int32_t (*dflt)(CvmOp *op);
    /* Follow-up work inside the transaction once the method or default answered. */
    int (*after)(CvmOp *op, int32_t answer);
    void *data;                  /* the operation's own arguments */
    int post_refused;            /* out: the post hook refused or failed */
};

int32_t Cvm_run_op(CvmOp *op);

/* The building blocks, for operations whose order differs from both.
 * cvm_run_hook: 1 when the hook passed or is not defined; 0 when it refused or failed.
 * cvm_run_method: 1 with *answer set; 0 on failure. *ran tells whether a method ran (0:
 * the caller runs its default). */
int cvm_run_hook(CvmOp *op, const char *hook, int step);
int cvm_run_method(CvmOp *op, int32_t *answer, int *ran);

#ifdef __cplusplus
}
#endif

#endif
