#define QVD_SRC "src/acc/exec_cvop_amchg"
/*
 * exec_cvop_amchg.cpp - compver methods of one group: attribute changes: creating,
 * setting, renaming, copying and deleting attributes, their modify times, editing,
 * compiling and deleting file copies. See exec_cvop_int.h for how the CV instruction
 * asks its groups.
 */
#include "acc/exec_cvop_int.h"

#include "acc/dutl.h"
#include "am/am_changes.h"
#include "emi/estk.h"
#include "util/mtx.h"

using namespace cvop;

int exec_cvop_amchg(ExecMethodRun &m)
{
    XCON *xcon = m.xcon;
    CVID cv = Dval_get_ival(m.recv);
    switch (m.method) {
    case 50: { /* attr_set_value (a string, b generic) */
        m.nargs = 2;
        const char *a = exec_marg_text(xcon, 2, 1);
        Dval *b = a != nullptr ? exec_marg_deref(xcon, 2, 2) : nullptr;
        if (b == nullptr)
            return 0;
        return cv_scalar(m, BT_BOOLEAN, Ama_put_val(cv, a, m.ctx, b, 0) ? 1 : 0);
    }
    case 71: /* attr_create (a string, b compver) */
    case 185: { /* attr_create_setval (a string, b compver, c generic) */
        m.nargs = m.method == 71 ? 2 : 3;
        const char *a = exec_marg_text(xcon, m.nargs, 1);
        if (a == nullptr)
            return 0;
        CVID type = cv_word(xcon, m.nargs, 2);
        if (m.method == 71)
            return cv_scalar(m, BT_BOOLEAN, Ama_create(cv, a, m.ctx, type) ? 1 : 0);
        Dval *c = exec_marg_deref(xcon, 3, 3);
        if (c == nullptr)
            return 0;
        return cv_scalar(m, BT_BOOLEAN, Ama_create_setval(cv, a, m.ctx, type, c) ? 1 : 0);
    }
    case 72: { /* attr_delete (a string) */
        m.nargs = 1;
        const char *a = exec_marg_text(xcon, 1, 1);
        if (a == nullptr)
            return 0;
        return cv_scalar(m, BT_BOOLEAN, Ama_delete(cv, a, m.ctx) ? 1 : 0);
    }
    case 57: { /* attr_edit (a string, b boolean) */
        m.nargs = 2;
        const char *a = exec_marg_text(xcon, 2, 1);
        if (a == nullptr)
            return 0;
        return cv_scalar(m, BT_BOOLEAN, Ama_edit(cv, a, cv_word(xcon, 2, 2), m.ctx) ? 1 : 0);
    }
    case 116: /* attr_delete_file (a string, b string) */
    case 135: { /* attr_set_name (a string, b string) */
        m.nargs = 2;
        const char *b = exec_marg_text(xcon, 2, 2);
        const char *a = b != nullptr ? exec_marg_text(xcon, 2, 1) : nullptr;
        if (a == nullptr)
            return 0;
        int ok = m.method == 116 ? Ama_del_file(cv, a, b) : Ama_set_name(cv, a, b, m.ctx);
        return cv_scalar(m, BT_BOOLEAN, ok ? 1 : 0);
    }
    case 120: /* attr_compile (a string, b boolean) */
    case 157: { /* attr_set_mod_time (a string, b time) */
        m.nargs = 2;
        if (!cv_checked(xcon, 2, 2))
            return 0;
        const char *a = exec_marg_text(xcon, 2, 1);
        if (a == nullptr)
            return 0;
        int32_t b = cv_word(xcon, 2, 2);
        int ok = m.method == 120 ? Ama_compile(cv, a, b) : Ama_set_modtime(cv, a, b, m.ctx);
        return cv_scalar(m, BT_BOOLEAN, ok ? 1 : 0);
    }
    case 136: { /* attr_copy (a compver, b array of string) */
        m.nargs = 2;
        Dval *b = exec_marg_deref(xcon, 2, 2);
        if (b == nullptr)
            return 0;
        qvd::ScopedMtx temp(MTX_OPEN());
        if (temp.id() == MTXID_BAD) {
            ESTK_PUSH(EMI_WARNING, 4310);
            return 0;
        }
        int32_t count = 0;
        char **names = Dutl_dval2arrstr(temp.id(), b, &count);
        if (names == nullptr)
            return 0;
        return cv_scalar(m, BT_BOOLEAN, Ama_copy_ats(cv_word(xcon, 2, 1), names, m.ctx, cv) ? 1 : 0);
    }
    default:
        return -1;
    }
}
