/*
 * ccall_fixture.h - helpers of the C-call tests: a C-call instruction of an assembled
 * module run by its handler in a root execution context over a value stack the test
 * fills, and calls of a table row by its full name.
 *
 * The handler is run directly (exec_ccall with pc on the instruction), so the tests
 * need no instruction loop; whole programs run through Interp_exec once the loop
 * dispatches the C-call opcodes to exec_ccall (dispatch_wired()).
 */
#ifndef QVD_TESTS_CCALL_CCALL_FIXTURE_H
#define QVD_TESTS_CCALL_CCALL_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "acc.obj/omgr.h"
#include "acc.obj/xstk.h"
#include "acc/bnry.h"
#include "acc/ccall.h"
#include "acc/dstr.h"
#include "acc/exec.h"
#include "acc/interp_fixture.h"
#include "ccall/ccall_tables.h"
#include "emi/emi.h"

namespace ccall_test {

inline bool dispatch_wired() { return exec_handler(OP_CCALL) == exec_ccall && exec_handler(OP_PCCALL) == exec_ccall; }

/* The catalogue text of a message with its arguments. */
template <typename... A> std::string message_text(int msgno, const A &...args)
{
    char *text = nullptr;
    EMI_GET(&text, 0, msgno, args...);
    std::string s = text != nullptr ? text : "";
    free(text);
    return s;
}

/* The row of a full name in the tables, or null. */
inline const CCALL_ENTRY *find_row(const char *name)
{
    for (const CCALL_ENTRY *const *t = ccall_tables; *t != nullptr; t++)
        for (const CCALL_ENTRY *e = *t; e->name != nullptr; e++)
            if (strcmp(e->name, name) == 0)
                return e;
    return nullptr;
}

class CcallTest : public interp_test::InterpTest {
  protected:
    Xstk *xstk = nullptr;
    XCON *xcon = nullptr;

    void TearDown() override
    {
        if (xcon != nullptr)
            Exec_freexcon(xcon);
        InterpTest::TearDown();
    }

    /* A root context over a fresh stack with pc on the first instruction of
     * module.func (a function without locals, so its first instruction is its own). */
    void at_function(const char *module, const char *func)
    {
        OBJID objid = Omgr_getobjid(oset, module);
        ASSERT_GE(objid, 0) << module;
        Oseg *fsyms = Omgr_lockseg(oset, objid, OSID_FSYM);
        Oseg *strs = Omgr_lockseg(oset, objid, OSID_STR);
        ASSERT_NE(fsyms, nullptr);
        ASSERT_NE(strs, nullptr);
        Fsym *fsym = Fsym_lookup(fsyms, strs, func, 1);
        ASSERT_NE(fsym, nullptr) << func;
        Inst *pc = static_cast<Inst *>(Omgr_inx2ptr(oset, objid, fsym->instinx));
        ASSERT_NE(pc, nullptr);
        if (xcon != nullptr)
            Exec_freexcon(xcon);
        xstk = Xstk_create(ctx);
        ASSERT_NE(xstk, nullptr);
        xcon = Exec_crexcon(ctx, objid, xstk);
        ASSERT_NE(xcon, nullptr);
        Exec_setpc(xcon, pc);
    }

    void push_int(int32_t v, int bt = BT_INTEGER)
    {
        Dval c;
        Dval_fill(&c, bt, DVF_INIT, MTXID_BAD, v);
        Xstk_push(xstk, &c, 1);
    }
    void push_float(float f)
    {
        Dval c;
        Dval_fill(&c, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
        Dval_set_fval(&c, f);
        Xstk_push(xstk, &c, 1);
    }
    void push_str(const char *text)
    {
        Dval c;
        Dval_fill(&c, BT_STRING, DVF_INIT | DVF_ABSP, ctx,
                  reinterpret_cast<intptr_t>(Dstr_create(ctx, text, static_cast<int32_t>(strlen(text)))));
        Xstk_push(xstk, &c, 1);
    }
    void push_uninit(int bt = BT_INTEGER)
    {
        Dval c;
        Dval_fill(&c, bt, 0, MTXID_BAD, 0);
        Xstk_push(xstk, &c, 1);
    }

    int32_t depth() const { return Xstk_size(xstk); }
    Dval *top() { return Xstk_gettos_dval(xstk); }
    std::string top_text() { return Dstr_dval2str(top()); }
};

} // namespace ccall_test

#endif
