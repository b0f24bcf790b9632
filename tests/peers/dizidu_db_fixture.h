/*
 * dizidu_db_fixture.h - the object-model tests' way of running an assembled DIzidu
 * program: its text assembled into the test's directory and loaded into the process's
 * object set, its functions called with component versions, binding sites, texts and
 * value cells as arguments, and their results read as a word, a text or an array.
 *
 * Program<Base> adds this to a test fixture Base that has the database fixture's `root`
 * and `messages()` (tests/dbi/db_fixture.h) and a memory context `ctx` for the results;
 * WithContext<Base> gives a fixture without one a context of the test's own.
 */
#ifndef QVD_TESTS_PEERS_DIZIDU_DB_FIXTURE_H
#define QVD_TESTS_PEERS_DIZIDU_DB_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "acc.obj/omgr.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/interp.h"
#include "acc/xcon.h"
#include "asm.h"
#include "util/mtx.h"

namespace dizidu_test {

/* A binding-site argument (an id, passed as a bindsite). */
struct Bs {
    int32_t id;
};

/* One argument: a component version, a binding site, a text, or a value cell as it is. */
using Arg = std::variant<int32_t, Bs, std::string, Dval>;

/* A memory context of the test's own, named ctx, open from SetUp to TearDown. */
template <class Base>
class WithContext : public Base {
  protected:
    MTXID ctx = MTXID_BAD;
    void SetUp() override
    {
        Base::SetUp();
        ctx = MTX_OPEN();
    }
    void TearDown() override
    {
        Mtx_close(ctx);
        ctx = MTXID_BAD;
        Base::TearDown();
    }
};

template <class Base>
class Program : public Base {
  protected:
    /* Assembles text (module "t" unless it says otherwise) into root/<file> and adds the
     * library to the process's object set. */
    void load_program(const char *text, const char *file = "t")
    {
        std::string lib = this->root + "/" + file + ".ao";
        std::string source = std::string(file) + ".qas";
        ASSERT_EQ(Asm_assemble_text(source.c_str(), text, nullptr, lib.c_str(), stderr, nullptr), 1);
        ASSERT_EQ(Omgr_addlib(Exec_getobjset(), lib.c_str()), 1);
    }
    /* Runs module:fn; 1 when it succeeded, its result in *out (in ctx). */
    int call(const char *fn, const std::vector<Arg> &args, Dval *out, const char *module = "t")
    {
        ACCARGS *list = Interp_makeargs(this->ctx);
        for (const Arg &arg : args) {
            if (auto *cv = std::get_if<int32_t>(&arg))
                Interp_intarg(list, *cv, BT_CV);
            else if (auto *bs = std::get_if<Bs>(&arg))
                Interp_intarg(list, bs->id, BT_BSITE);
            else if (auto *s = std::get_if<std::string>(&arg))
                Interp_strarg(list, s->c_str());
            else
                Interp_dvalarg(list, &std::get<Dval>(arg));
        }
        Dval_fill(out, BT_BAD, 0, MTXID_BAD, 0);
        int ok = Interp_exec(this->ctx, Exec_getobjset(), OBJID_BAD, module, fn, list, 0, out);
        Interp_freeargs(list);
        return ok;
    }
    /* Calls that must succeed (the messages left on a failure are printed): the value
     * word, a string result ("<not a string>" for another), an array's value words or
     * texts in their order (an array is expected). */
    int32_t word(const char *fn, const std::vector<Arg> &args = {})
    {
        Dval out;
        EXPECT_EQ(call(fn, args, &out), 1) << fn << " " << ::testing::PrintToString(this->messages());
        return Dval_get_ival(&out);
    }
    std::string text(const char *fn, const std::vector<Arg> &args)
    {
        Dval out;
        EXPECT_EQ(call(fn, args, &out), 1) << fn << " " << ::testing::PrintToString(this->messages());
        return Dval_get_basetype(&out) == BT_STRING ? Dstr_dval2str(&out) : "<not a string>";
    }
    std::vector<int32_t> words(const char *fn, const std::vector<Arg> &args)
    {
        Dval out;
        std::vector<int32_t> v;
        if (!array_result(fn, args, &out))
            return v;
        for (int32_t i = 0; i < Dary_size(&out); ++i)
            v.push_back(Dval_get_ival(Dary_index(&out, i, 0)));
        return v;
    }
    std::vector<std::string> texts(const char *fn, const std::vector<Arg> &args)
    {
        Dval out;
        std::vector<std::string> v;
        if (!array_result(fn, args, &out))
            return v;
        for (int32_t i = 0; i < Dary_size(&out); ++i)
            v.push_back(Dstr_dval2str(Dary_index(&out, i, 0)));
        return v;
    }
    static std::vector<int32_t> sorted(std::vector<int32_t> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }

  private:
    bool array_result(const char *fn, const std::vector<Arg> &args, Dval *out)
    {
        int ok = call(fn, args, out);
        EXPECT_EQ(ok, 1) << fn << " " << ::testing::PrintToString(this->messages());
        if (ok != 1)
            return false;
        EXPECT_EQ(Dval_get_basetype(out), BT_ARRAY) << fn << " answers no array";
        return Dval_get_basetype(out) == BT_ARRAY;
    }
};

} // namespace dizidu_test

#endif
