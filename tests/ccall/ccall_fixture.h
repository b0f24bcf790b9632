/*
 * ccall_fixture.h - helpers of the C-call tests: a C-call instruction of an assembled
 * module run by its handler in a root execution context over a value stack the test
 * fills, the arguments of such calls and of calls through Interp_exec, and calls of a
 * table row by its full name.
 *
 * The handler is run directly (exec_ccall with pc on the instruction), so the tests
 * need no instruction loop; whole programs run through Interp_exec once the loop
 * dispatches the C-call opcodes to exec_ccall (dispatch_wired()).
 */
#ifndef QVD_TESTS_CCALL_CCALL_FIXTURE_H
#define QVD_TESTS_CCALL_CCALL_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "acc.obj/omgr.h"
#include "acc.obj/xstk.h"
#include "acc/bnry.h"
#include "acc/ccall.h"
#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/exec.h"
#include "acc/interp_fixture.h"
#include "ccall/ccall_tables.h"
#include "emi/emi.h"
#include "peers/engine_proc.h"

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

/* A built-in a test module calls: its name after the prefix, the cells it takes from
 * the stack, and its result type ("void": none). */
struct Row {
    const char *name;
    int nargs;
    const char *result;
};

/* Module m: one function per row, without formals, whose one instruction calls the
 * built-in <prefix><name> on the cells the test has pushed. */
template <size_t N> std::string row_module(const char *prefix, const Row (&rows)[N])
{
    std::string m = ".module m\n";
    for (const Row &r : rows) {
        bool v = std::string(r.result) == "void";
        m += std::string(".func public ") + r.name + "()" + (v ? "" : std::string(" : ") + r.result) +
             "\n    ccall:" + std::to_string(r.nargs) + " " + prefix + r.name + " -> " + r.result + "\n.end\n";
    }
    return m;
}

using engine_proc::slurp;
/* Writes the text over the file. */
inline void spit(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

/* One argument of a call from a test: an integer, a text, or an array of texts. */
using Strs = std::vector<std::string>;
using Arg = std::variant<int32_t, std::string, Strs>;

/* The texts as a null-terminated list of pointers into them. */
inline std::vector<const char *> text_list(const Strs &texts)
{
    std::vector<const char *> v;
    for (const std::string &t : texts)
        v.push_back(t.c_str());
    v.push_back(nullptr);
    return v;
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
        ccall_forget_dynlibs(); /* the libraries a test added go with its object set */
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

    void push_arg(const Arg &a)
    {
        if (const auto *i = std::get_if<int32_t>(&a)) {
            push_int(*i);
        } else if (const auto *s = std::get_if<std::string>(&a)) {
            push_str(s->c_str());
        } else {
            Dval cell;
            EXPECT_EQ(Dutl_arrstr2dval(ctx, text_list(std::get<Strs>(a)).data(), &cell), 1);
            Xstk_push(xstk, &cell, 1);
        }
    }

    int32_t depth() const { return Xstk_size(xstk); }
    Dval *top() { return Xstk_gettos_dval(xstk); }
    std::string top_text() { return Dstr_dval2str(top()); }

    /* Runs the C call of m.<func> on the arguments; the depth of the stack after it. */
    int call(const char *func, const std::vector<Arg> &args = {})
    {
        at_function("m", func);
        for (const Arg &a : args)
            push_arg(a);
        EXPECT_EQ(exec_ccall(xcon), 1) << func;
        return depth();
    }
    /* The integer the call of m.<func> leaves, -99999 when it leaves anything else. */
    int32_t integer(const char *func, const std::vector<Arg> &args = {})
    {
        if (call(func, args) != 1 || Dval_get_basetype(top()) != BT_INTEGER)
            return -99999;
        return Dval_get_ival(top());
    }
    /* The text the call of m.<func> leaves, "<no text>" when it leaves anything else. */
    std::string text(const char *func, const std::vector<Arg> &args = {})
    {
        if (call(func, args) != 1 || Dval_get_basetype(top()) != BT_STRING)
            return "<no text>";
        return top_text();
    }

    /* The arguments as a list for Interp_exec, in ctx; the caller frees it. */
    ACCARGS *accargs(const std::vector<Arg> &args)
    {
        ACCARGS *list = Interp_makeargs(ctx);
        for (const Arg &a : args) {
            if (const auto *i = std::get_if<int32_t>(&a)) {
                Interp_intarg(list, *i, BT_INTEGER);
            } else if (const auto *s = std::get_if<std::string>(&a)) {
                Interp_strarg(list, s->c_str());
            } else {
                Interp_straryarg(list, text_list(std::get<Strs>(a)).data());
            }
        }
        return list;
    }
};

} // namespace ccall_test

#endif
