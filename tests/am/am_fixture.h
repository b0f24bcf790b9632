/*
 * am_fixture.h - what the attribute manager's tests share: a project database made by
 * qvd_dbcreate (its seeded models and types, see platform/tessaron/first_rows.txt) with
 * the stand-in modules repevent, eiserr, engine_startup and eisattr loaded, a product
 * home whose bin/qvd_acc is the assembler, instances of the demo types, and value cells.
 */
#ifndef QVD_TESTS_AM_AM_FIXTURE_H
#define QVD_TESTS_AM_AM_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/rfcid.h"
#include "acs/acs.h"
#include "am/ama.h"
#include "am/amd.h"
#include "am/amp.h"
#include "db_fixture.h"
#include "dbi/dbat.h"
#include "dbi/dbt.h"
#include "mgrs/mgrs.h"

namespace amtest {

/* The seeded CVs. */
constexpr CVID AT_BOOLEAN = 20, AT_INTEGER = 21, AT_FLOAT = 22, AT_STRING = 23, AT_TEXT = 24, AT_TIME = 25,
               AT_METHOD = 26, AT_DATA = 27;
constexpr CVID DEMO = 100, PROJECT = 110, MODULE = 111, NOTE = 130, COUNT = 131;

/* Statuses of the access tables the tests load. */
constexpr int WORK = ACS_READ | ACS_WRITE | ACS_EVAL;
constexpr int PRIV = ACS_READ | ACS_WRITE | ACS_PRIVATE | ACS_EVAL;
constexpr int RELEASED = ACS_READ | ACS_STATIC | ACS_EVAL;
constexpr int HIDDEN = ACS_DEFAULT; /* nothing allowed: not even read */
constexpr int HIDDEN_PRIV = ACS_PRIVATE;

class AmTest : public dbtest::OpenDbTest {
  protected:
    MTXID ctx = MTXID_BAD;
    std::string home;

    void SetUp() override
    {
        OpenDbTest::SetUp();
        ASSERT_EQ(Omgr_addlib(Exec_getobjset(), QVD_EISATTR_AO), 1);
        home = root + "/home";
        std::filesystem::create_directories(home + "/bin");
        std::filesystem::create_directories(home + "/include");
        std::filesystem::create_symlink(QVD_ASM_PROGRAM, home + "/bin/qvd_acc");
        setenv("QVD_HOME", home.c_str(), 1);
        ctx = MTX_OPEN();
        Rfc_set_active_privilege(ACS_PRIV_ADMIN);
    }
    void TearDown() override
    {
        Rfc_set_active_privilege(ACS_PRIV_ADMIN);
        Acs_enable(0);
        Mtx_close(ctx);
        OpenDbTest::TearDown();
    }

    /* A component version of a demo type in its own transaction. */
    static CVID make(const char *name, const char *cvtype = "project", CVID type = PROJECT,
                     const char *status = "225", const char *owner = "bob")
    {
        std::string n = name;
        char v[] = "1";
        EXPECT_EQ(Dbt_start(), 1);
        CVID cv = Dbcv_create("demo", cvtype, n.data(), v, owner, status, 1000, 0, 0, -1, type, DEMO, nullptr);
        EXPECT_EQ(Dbt_commit(1), 1);
        EXPECT_GT(cv, 0) << name;
        return cv;
    }
    /* The status table: work, private, released, hidden, hiddenpriv; moves from new. */
    static void load_statuses()
    {
        char *snames[] = {(char *)"work", (char *)"private", (char *)"released", (char *)"hidden",
                          (char *)"hiddenpriv", nullptr};
        int32_t svalues[] = {WORK, PRIV, RELEASED, HIDDEN, HIDDEN_PRIV, 0};
        char *tnames[] = {(char *)"start", (char *)"release", nullptr};
        int32_t from[] = {ACS_STATUS_NEW, WORK, 0};
        int32_t to[] = {WORK, RELEASED, 0};
        ASSERT_EQ(Acs_init_access(snames, svalues, 5, tnames, from, to, 2), 1);
    }
    /* Access control on, for a caller without the administrative privilege. */
    static void enforce()
    {
        ASSERT_EQ(Acs_enable(1), 1);
        Rfc_set_active_privilege(0x1);
    }

    /* Access control off again (only the administrative privilege may). */
    static void relax()
    {
        Rfc_set_active_privilege(ACS_PRIV_ADMIN);
        ASSERT_EQ(Acs_enable(0), 1);
    }

    /* Generic value cells; strings in the fixture's context. */
    Dval gen(int bt, int32_t word) const
    {
        Dval v;
        Dval_fill(&v, bt, DVF_INIT, MTXID_BAD, word);
        Dval_set_generic(&v, 1);
        return v;
    }
    Dval gen_float(float f) const
    {
        Dval v = gen(BT_FLOAT, 0);
        Dval_set_fval(&v, f);
        return v;
    }
    Dval str(const char *text, bool generic = true) const
    {
        Dstr *body = Dstr_create(ctx, *text ? text : nullptr, static_cast<int32_t>(strlen(text)));
        Dval v;
        Dval_fill(&v, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
        Dval_set_generic(&v, generic ? 1 : 0);
        return v;
    }
    /* An attribute made by the default creation (no checks). */
    void attr(CVID cv, const char *name, CVID type, Dval value)
    {
        ASSERT_EQ(Amd_create_setval(cv, name, ctx, type, &value), 1) << name << " " << messages().size();
    }
    void attr_str(CVID cv, const char *name, CVID type, const char *text) { attr(cv, name, type, str(text)); }

    /* The value read by Ama_get_val, as its asc text ("" on failure). */
    std::string value(CVID cv, const char *name, int inherit = 1)
    {
        Dval out;
        Dval_fill(&out, BT_BAD, 0, MTXID_BAD, 0);
        if (!Ama_get_val(cv, name, ctx, inherit, 0, &out))
            return "<failed>";
        return asc(out);
    }
    std::string asc(const Dval &cell) const
    {
        Dstr *s = Dutl_dval2asc(ctx, nullptr, &cell);
        return s != nullptr ? Dstr_getstr(s) : "<no asc>";
    }
    static std::string text_of(const Dval &cell)
    {
        Dval plain = cell;
        Dval_set_generic(&plain, 0);
        if (Dval_get_basetype(&plain) != BT_STRING || !Dval_is_init(&plain))
            return "<not a string>";
        const char *t = Dstr_dval2str(&plain);
        return t != nullptr ? t : "";
    }
    static bool has(const std::vector<int> &msgs, int n)
    {
        for (int m : msgs)
            if (m == n)
                return true;
        return false;
    }
};

} // namespace amtest

#endif
