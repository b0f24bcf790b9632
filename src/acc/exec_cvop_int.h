/*
 * exec_cvop_int.h - what the CV instruction's method groups share; private to the
 * exec_cvop*.cpp units.
 *
 * exec_cvop.cpp serves the component-version manager's own methods; each manager that
 * adds compver methods keeps them in a group unit of its own (exec_cvop_am.cpp: the
 * attribute queries and defaults; exec_cvop_amchg.cpp: attribute changes;
 * exec_cvop_rel.cpp: status changes, relationships and history links;
 * exec_cvop_life.cpp: creating, deleting, deriving, copying and binding). A group
 * answers 1 with m.res set (and m.nargs the argument cells to pop), 0 after pushing the
 * error, or -1 when the method is not one of its own; the instruction asks the groups in
 * turn for every number of its pending list and fails with 7214 when none serves it.
 *
 * The argument and result helpers below serve the BSITE instruction too (exec_bsop.cpp).
 */
#ifndef QVD_ACC_EXEC_CVOP_INT_H
#define QVD_ACC_EXEC_CVOP_INT_H

#include <stdint.h>

#include "acc/dval.h"
#include "acc/exec_mhelp.h"
#include "dbi/dbad.h" /* Entid */
#include "dbi/dbcv.h"
#include "util/mtx.h"

int exec_cvop_am(ExecMethodRun &m);
int exec_cvop_amchg(ExecMethodRun &m);
int exec_cvop_rel(ExecMethodRun &m);
int exec_cvop_life(ExecMethodRun &m);

namespace cvop {

/* A checked non-string argument (a time): dereferenced for the check only. */
bool cv_checked(XCON *xcon, int32_t n, int32_t i);
/* Argument i of n as the value word of its cell (ids, integers, booleans, times). */
int32_t cv_word(XCON *xcon, int32_t n, int32_t i);
/* An id list of the manager as the result: an array of bt in the call's context (the
 * list is freed); a null list fails. */
int cv_list(ExecMethodRun &m, Entid *list, int bt);
/* A scalar result {bt, INIT, MTXID_BAD, word}. */
int cv_scalar(ExecMethodRun &m, int bt, int32_t word);
/* An identifier answer: -1 fails. */
int cv_id(ExecMethodRun &m, CVID id);
/* Gives the receiver a new component-version value. */
void cv_set_receiver(ExecMethodRun &m, CVID id);
/* A string the manager made in its module context, moved into the call's context. */
int cv_name(ExecMethodRun &m, int (*get)(CVID, Dval *), CVID cv);
/* A string result in the call's context (null or empty: the empty string). */
int cv_string(ExecMethodRun &m, const char *text);
/* The common end of a method: trace exit head, pop the m.nargs arguments, push the
 * result, trace tail, next instruction. */
int cv_finish(ExecMethodRun &m, const ExecMethodTrace &mt);

} // namespace cvop

#endif
