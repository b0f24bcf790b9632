#define QVD_SRC "tests/bsm/bsm_types_test"
/*
 * bsm_types_test.cpp - binding-site types that define their own "set_descriptor",
 * "labels" and "candidates": the type's method runs in place of the default, compiled
 * on first use by the product home's compiler (here the assembler), and a method that
 * refuses or answers the wrong type fails the operation with nothing changed.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "am/amd.h"
#include "bsm/bsm.h"
#include "dbi/db_fixture.h"
#include "dbi/dbbs.h"
#include "dbi/dbt.h"

namespace {

constexpr CVID DEMO = 100, MODULE_T = 111, SLOT = 120, AT_METHOD = 26;

/* The type's labels: four fixed texts. */
constexpr const char *LABELS = R"(.module bs_labels
.data private names : array<string> = ["w", "x", "y", "z"]
.func public labels(b : bindsite) : array<string>
    fret @names
.end
)";

/* Candidates of the wrong type: texts instead of component versions. */
constexpr const char *CANDIDATES = R"(.module bs_candidates
.data private names : array<string> = ["not", "compvers"]
.func public candidates(b : bindsite) : array<string>
    fret @names
.end
)";

/* A descriptor kept as the tag instead (any number of parts); "no" is refused. */
constexpr const char *SET_DESCRIPTOR = R"(.module bs_set_descriptor
.data private const no : string = "no"
.func public set_descriptor(b : bindsite, d : string) : boolean
    push %d
    equal @no
    jump:1 refuse
    push %d
    bsite:58 %b
    fret stk
refuse:
    fret #false
.end
)";

class BsmTypes : public dbtest::OpenDbTest {
  protected:
    MTXID ctx = MTXID_BAD;
    CVID mod = 0;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        std::string home = root + "/home";
        std::filesystem::create_directories(home + "/bin");
        std::filesystem::create_directories(home + "/include");
        std::filesystem::create_symlink(QVD_ASM_PROGRAM, home + "/bin/qvd_acc");
        setenv("QVD_HOME", home.c_str(), 1);
        ctx = MTX_OPEN();
        char name[] = "m1", version[] = "1";
        ASSERT_EQ(Dbt_start(), 1);
        mod = Dbcv_create("demo", "module", name, version, "alice", "225", 1000, 0, 0, -1, MODULE_T, DEMO, nullptr);
        ASSERT_EQ(Dbt_commit(1), 1);
        ASSERT_GT(mod, 0);
    }
    void TearDown() override
    {
        Mtx_close(ctx);
        OpenDbTest::TearDown();
    }
    /* A method attribute of the slot type holding the source text. */
    void method(const char *name, const char *source)
    {
        Dstr *body = Dstr_create(ctx, source, static_cast<int32_t>(strlen(source)));
        Dval v;
        Dval_fill(&v, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
        Dval_set_generic(&v, 1);
        ASSERT_EQ(Amd_create_setval(SLOT, name, ctx, AT_METHOD, &v), 1) << name << " " << messages().size();
    }
    static std::vector<std::string> texts(Dval &arr)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < Dary_size(&arr); ++i)
            out.push_back(Dstr_dval2str(Dary_index(&arr, i, 0)));
        return out;
    }
    static bool has(const std::vector<int> &msgs, int n)
    {
        for (int m : msgs)
            if (m == n)
                return true;
        return false;
    }
};

TEST_F(BsmTypes, labels_and_candidates_come_from_the_types_methods)
{
    BSID b = Bsm_create("s", mod, SLOT, "demo/file/x", 0);
    ASSERT_GT(b, 0);
    method("labels", LABELS);
    method("candidates", CANDIDATES);
    Dval r;
    ASSERT_EQ(Bsm_labels(ctx, b, &r), 1) << messages().size();
    EXPECT_EQ(texts(r), (std::vector<std::string>{"w", "x", "y", "z"}));
    ASSERT_EQ(Bsm_labels_dflt(ctx, b, &r), 1);
    EXPECT_EQ(texts(r), (std::vector<std::string>{"demo", "file", "x", ""}));

    EXPECT_EQ(Bsm_candidates(ctx, b, &r), 0);
    std::vector<int> msgs = messages();
    EXPECT_TRUE(has(msgs, BSM_MSG_WRONG_TYPE));
    EXPECT_EQ(Bsm_candidates_dflt(ctx, b, &r), 1) << "the default still answers";
    EXPECT_EQ(Dval_get_basetype(&r), BT_ARRAY);
}

TEST_F(BsmTypes, set_descriptor_runs_the_types_method_and_a_refusal_changes_nothing)
{
    method("set_descriptor", SET_DESCRIPTOR);
    /* creation sets the descriptor through the method too: four parts are the type's
     * affair, and the row keeps no descriptor */
    BSID b = Bsm_create("s", mod, SLOT, "a/b/c/d", 0);
    ASSERT_GT(b, 0) << messages().size();
    EXPECT_STREQ(Bsm_tag(b), "a/b/c/d");
    EXPECT_STREQ(Bsm_descriptor(b), "");

    EXPECT_EQ(Bsm_set_desc(b, "one/two/three"), 1) << messages().size();
    EXPECT_STREQ(Bsm_tag(b), "one/two/three");
    const int rows = std::stoi(one("select count ( * ) from bsite"));
    EXPECT_EQ(Bsm_set_desc(b, "no"), 0);
    EXPECT_EQ(Bsm_create("t", mod, SLOT, "no", 0), 0) << "a refused descriptor creates nothing";
    EXPECT_EQ(std::stoi(one("select count ( * ) from bsite")), rows);
    Dbbs_uncache(0);
    EXPECT_STREQ(Bsm_tag(b), "one/two/three");
    EXPECT_EQ(Dbt_level(), 0);

    /* the default stays reachable and keeps its own rules */
    EXPECT_EQ(Bsm_set_desc_dflt(b, "demo/file/y"), 1);
    EXPECT_STREQ(Bsm_descriptor(b), "demo/file/y");
    EXPECT_EQ(Bsm_set_desc_dflt(b, "demo/file/y/1"), 0);
    EXPECT_TRUE(has(messages(), BSM_MSG_REFUSED));
}

} // namespace
