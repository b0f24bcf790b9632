// Builds small projects and attribute types in the demo database, queries them through the Ama_
// functions, and compares both the returned values and the message numbers left behind. The
// fixture supplies one unprotected attribute type, which the access and flag tests set against
// protected ones. Checks on messages() depend on their order, since a call hands over what has
// gathered so far and the next check expects only newer entries. The access test switches
// enforcement on after its attributes are stored, so that the set-up itself is not subject to the
// rule.
#define QVD_SRC "tests/am/am_attrs_test"
/*
 * am_attrs_test.cpp - the public attribute queries on a qvd_dbcreate database: the
 * access rule for unprotected attributes and "status", reads with inheritance, absent
 * attributes, a type method's result check, listings, the dependency and protection
 * flags, running method attributes, and what CV 0 answers.
 */
#include "am_fixture.h"

#include <string>

#include "acs/acs_ops.h"
#include "cvm/cvm.h"

namespace {

using namespace amtest;

class AmaTest : public AmTest {
  protected:
    CVID open_type = 0; /* a string type whose "is_protected" is false */
    void SetUp() override
    {
        AmTest::SetUp();
        load_statuses();
        // Being a subtype of AT_STRING, the type still holds strings; the flag stored on the type
        // itself then opens the attributes created with it.
        open_type = attype("open", AT_STRING);
        attr(open_type, "is_protected", AT_BOOLEAN, gen(BT_BOOLEAN, 0));
    }
    // Creates the type and links its super type within one transaction. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value, so a failed step is
    // reported but t is still returned.
    static CVID attype(const char *name, CVID super)
    {
        // Dbcv_create takes writable character pointers, so the name and version are passed as
        // local copies rather than literals.
        std::string n = name;
        char v[] = "1";
        EXPECT_EQ(Dbt_start(), 1);
        CVID t = Dbcv_create("demo", "attype", n.data(), v, "bob", "225", 1000, 0, 0, -1, 11, DEMO, nullptr);
        EXPECT_EQ(Dbcv_set_supertype(t, super), 1);
        EXPECT_EQ(Dbt_commit(1), 1);
        return t;
    }
    static CVID in_status(const char *name, int status, const char *owner = "bob")
    {
        // The status goes in as decimal text, since the CV stores its status number as a string.
        return make(name, "project", PROJECT, std::to_string(status).c_str(), owner);
    }
    static int count(const std::vector<int> &msgs, int n)
    {
        int c = 0;
        for (int m : msgs)
            c += m == n;
        return c;
    }
};

// The same two attributes sit on five CVs, so a difference in the answer comes from the status,
// the owner or the attribute's type, not from the data.
TEST_F(AmaTest, the_access_rule_opens_unprotected_attributes_and_status_by_its_own_rule)
{
    CVID hidden = in_status("hidden", HIDDEN), work = in_status("work", WORK);
    CVID released = in_status("released", RELEASED), mine = in_status("mine", HIDDEN_PRIV, "alice");
    CVID theirs = in_status("theirs", HIDDEN_PRIV, "bob");
    for (CVID cv : {hidden, work, released, mine, theirs}) {
        attr_str(cv, "open", open_type, "o");
        attr_str(cv, "closed", AT_STRING, "c");
    }
    // Alice owns "mine" but not "theirs"; both have status HIDDEN_PRIV, so ownership alone decides
    // whether "status" can be read.
    Rfc_set_perm_user("alice");
    enforce();
    struct Case {
        CVID cv;
        const char *name;
        int mode;
        int granted;
        int left_7115; /* entries the check leaves */
    } cases[] = {
        {work, "closed", ACS_READ, 1, 0},       {hidden, "open", ACS_READ, 1, 0},
        {hidden, "open", ACS_WRITE, 1, 0},      {hidden, "closed", ACS_READ, 0, 1},
        {hidden, "absent", ACS_READ, 0, 1},     {released, "closed", ACS_WRITE, 0, 1},
        {released, "status", ACS_WRITE, 1, 0},  {hidden, "status", ACS_READ, 1, 0},
        {mine, "status", ACS_READ, 1, 0},       {theirs, "status", ACS_READ, 0, 2},
        {theirs, "open", ACS_READ, 1, 0},       {hidden, "owner", ACS_READ, 0, 1},
    };
    // For example, "closed" on hidden is refused with one entry, while "status" on theirs is
    // refused with two; "open" on the same two CVs is granted and leaves none.
    for (const Case &c : cases) {
        EXPECT_EQ(ama_chk_access(c.cv, c.name, c.mode), c.granted) << Dbcv_name(c.cv) << " " << c.name;
        // The entries are fetched once and kept, because both checks below need them and a second
        // call would find none.
        std::vector<int> msgs = messages();
        EXPECT_EQ(count(msgs, ACS_MSG_NO_ACCESS), c.left_7115) << Dbcv_name(c.cv) << " " << c.name;
        EXPECT_EQ(count(msgs, ACS_MSG_NO_ACCESS), static_cast<int>(msgs.size())) << "no other message";
    }

    /* The reads follow the rule; an absent attribute reads as void without a check. */
    EXPECT_EQ(value(hidden, "open"), asc(str("o")));
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(value(hidden, "closed"), "<failed>");
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_NO_ACCESS});
    Dval out;
    ASSERT_EQ(Ama_get_val(hidden, "absent", ctx, 1, 0, &out), 1);
    EXPECT_TRUE(Dval_is_generic(&out));
    EXPECT_EQ(Dval_get_gnrcbt(&out), BT_VOID);
    EXPECT_TRUE(messages().empty());
    // Display text has no void answer: an absent name that Ama_get_val accepted fails here, with
    // its own message.
    EXPECT_EQ(Ama_at_to_str(work, "absent", ctx, nullptr, &out), 0);
    EXPECT_EQ(messages(), std::vector<int>{AMA_MSG_NO_ATTR});
    EXPECT_EQ(value(hidden, "status"), asc(str("hidden"))) << "built-ins read without the rule";
}

TEST_F(AmaTest, values_are_inherited_from_the_type_and_overridden_on_the_instance)
{
    CVID p = in_status("p", WORK), q = in_status("q", WORK);
    attr(PROJECT, "count", COUNT, gen(BT_INTEGER, 3));
    attr(PROJECT, "colour", AT_STRING, str("red"));
    // From here q has its own count of 9 while p still sees the type's 3, so each later query can
    // be checked with and without an override.
    attr(q, "count", COUNT, gen(BT_INTEGER, 9));
    EXPECT_EQ(value(p, "count"), asc(gen(BT_INTEGER, 3)));
    EXPECT_EQ(value(q, "count"), asc(gen(BT_INTEGER, 9)));
    EXPECT_EQ(value(p, "count", 0), asc(gen(BT_VOID, 0))) << "not its own";
    EXPECT_EQ(Ama_attr_owner(p, "count"), PROJECT);
    EXPECT_EQ(Ama_attr_owner(q, "count"), q);
    EXPECT_EQ(Ama_attr_owner(q, "owner"), q);
    EXPECT_EQ(Ama_attr_owner(q, "absent"), 0);
    EXPECT_EQ(messages(), std::vector<int>{AMA_MSG_NO_ATTR});
    // The last argument says whether the type's attributes count: with 1 the inherited "count" is
    // found, with 0 it is not, though a built-in such as "status" answers either way.
    EXPECT_EQ(Ama_get_type(p, "count", 1), COUNT);
    EXPECT_EQ(Ama_get_type(p, "count", 0), 0);
    EXPECT_EQ(Ama_get_type(p, "status", 0), AT_STRING);
    EXPECT_EQ(Ama_is_attr(p, "count", 1), 1);
    EXPECT_EQ(Ama_is_attr(p, "count", 0), 0);
    EXPECT_EQ(Ama_is_attr(p, "release", 0), 0) << "no release";
    EXPECT_EQ(Ama_is_attr(p, "bad name!", 1), 0);
    EXPECT_EQ(messages().front(), AMA_MSG_BAD_NAME) << "over the attribute layer's own";

    Dval text;
    ASSERT_EQ(Ama_at_to_str(q, "count", ctx, nullptr, &text), 1);
    EXPECT_EQ(text_of(text), "9");
    Dval t;
    // p has no "count" row of its own, so this is the modify time of the attribute on PROJECT.
    ASSERT_EQ(Ama_get_mtime(p, "count", ctx, &t), 1);
    EXPECT_EQ(Dval_get_basetype(&t), BT_TIME);
    EXPECT_GT(Dval_get_ival(&t), 1000);
    // The input is a plain string but the result comes back generic, unlike that of Amd_str_to_at,
    // which is plain.
    Dval in = str("12", false), res;
    ASSERT_EQ(Ama_str_to_at(q, "count", ctx, &in, &res), 1);
    EXPECT_TRUE(Dval_is_generic(&res));
    EXPECT_EQ(Dval_get_ival(&res), 12);

    /* Built-ins first (those present), then the CV's own, then its type's, once each. */
    attr(p, "colour", AT_STRING, str("blue"));
    // Type 0 sets no filter and the final 1 includes inherited names.
    char **names = Ama_get_ats(p, ctx, 0, 1);
    ASSERT_NE(names, nullptr);
    std::vector<std::string> got;
    for (char **n = names; *n != nullptr; n++)
        got.push_back(*n);
    // Ten of the twelve built-in names are present on p, so they fill places 0 to 9; "colour" and
    // "count" make twelve. ASSERT stops the test before a shorter list could be indexed out of
    // range.
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0], "create_time");
    EXPECT_EQ(got[9], "version");
    EXPECT_EQ(got[10], "colour") << "at the CV's place, not again at the type's";
    EXPECT_EQ(got[11], "count");
    // With a type filter and no inheritance, the integer "count" and the type's own attributes
    // drop out, leaving the string built-ins and p's "colour".
    char **own = Ama_get_ats(p, ctx, AT_STRING, 0);
    ASSERT_NE(own, nullptr);
    got.clear();
    for (char **n = own; *n != nullptr; n++)
        got.push_back(*n);
    EXPECT_EQ(got, (std::vector<std::string>{"cvtype", "name", "owner", "status", "subsystem", "version", "colour"}));
    char **bltins = Ama_get_bltins();
    ASSERT_NE(bltins, nullptr);
    EXPECT_EQ(bltins, Ama_get_bltins()) << "one list for the process";
    EXPECT_STREQ(bltins[11], "version");
    EXPECT_EQ(bltins[12], nullptr);
}

/* Access control reads the administration CV's attributes through the manager: with
 * inheritance, which its own rows-only default lacks. */
TEST_F(AmaTest, access_control_reads_attributes_through_the_manager)
{
    CVID p = in_status("p", WORK);
    // The value is stored on PROJECT and read through p, so only a lookup that follows inheritance
    // can find it.
    attr(PROJECT, "rules", AT_STRING, str("any/*: cv_delete: no;"));
    const ACS_ATTR_OPS *ops = Acs_attr_ops();
    Dval out;
    ASSERT_EQ(ops->get_val(p, "rules", ctx, &out), 1);
    EXPECT_EQ(text_of(out), "any/*: cv_delete: no;");
    // The identifier must follow inheritance as well: asking p gives the very row that PROJECT
    // owns.
    EXPECT_TRUE(Dbat_same_atid(ops->get_atid(p, "rules"), Ama_get_atid(PROJECT, "rules", 0)));
    ASSERT_EQ(ops->get_val(p, "absent", ctx, &out), 1);
    EXPECT_EQ(Dval_get_gnrcbt(&out), BT_VOID);
}

TEST_F(AmaTest, the_dependency_and_protection_flags_answer_1_when_undecided)
{
    CVID p = in_status("p", WORK);
    CVID odd = attype("odd", AT_STRING), dep = attype("dep", AT_INTEGER);
    // This flag is a string rather than a boolean, so it cannot decide anything.
    attr_str(odd, "is_protected", AT_STRING, "no");
    attr(dep, "is_dependency", AT_BOOLEAN, gen(BT_BOOLEAN, 0));
    attr_str(p, "plain", AT_STRING, "x");
    attr_str(p, "open", open_type, "x");
    attr_str(p, "odd", odd, "x");
    attr(p, "dep", dep, gen(BT_INTEGER, 1));
    struct Case {
        const char *name;
        int dependency, protection;
    } cases[] = {
        {"plain", 1, 1}, {"open", 1, 0}, {"dep", 0, 1}, {"absent", 1, 1}, {"status", 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Ama_is_dep(p, c.name), c.dependency) << c.name;
        EXPECT_EQ(Ama_is_prot(p, c.name), c.protection) << c.name;
    }
    EXPECT_TRUE(messages().empty());
    // An unusable flag counts as protected, the stricter answer, but unlike an absent flag it also
    // leaves a message.
    EXPECT_EQ(Ama_is_prot(p, "odd"), 1);
    EXPECT_EQ(messages(), std::vector<int>{AMA_MSG_PROT_NOT_BOOL});
    EXPECT_EQ(ama_attype_is_prot(open_type), 0);
    EXPECT_EQ(ama_attype_is_prot(dep), 1) << "void on the type";
    // CV 0 is the exception to the answer 1.
    EXPECT_EQ(Ama_is_prot(0, "plain"), 0);
}

TEST_F(AmaTest, method_attributes_run_and_their_results_are_checked)
{
    CVID p = in_status("p", WORK);
    // The method is stored on PROJECT and run on p, so this also covers inherited methods.
    attr_str(PROJECT, "echo", AT_METHOD,
             ".module m\n.func public echo(x : integer) : integer\n    fret %x\n.end\n");
    attr_str(p, "plain", AT_STRING, "x");
    Dval args;
    // No length is passed for the array; the trailing 0 ends it, which leaves one argument, 5.
    int32_t five[] = {5, 0};
    ASSERT_EQ(Dutl_array2dval(ctx, five, BT_INTEGER, &args), 1);
    Dval out;
    ASSERT_EQ(Ama_eval(p, "echo", ctx, &args, &out), 1) << messages().size();
    EXPECT_EQ(Dval_get_ival(&out), 5);
    // The three refusals have separate messages: an attribute that is no method, a built-in, and a
    // name that does not exist.
    EXPECT_EQ(Ama_eval(p, "plain", ctx, &args, &out), 0);
    EXPECT_EQ(messages(), std::vector<int>{AMA_MSG_NOT_METHOD});
    EXPECT_EQ(Ama_eval(p, "owner", ctx, &args, &out), 0);
    EXPECT_EQ(messages(), std::vector<int>{AMA_MSG_BUILTIN});
    EXPECT_EQ(Ama_eval(p, "absent", ctx, &args, &out), 0);
    EXPECT_EQ(messages(), std::vector<int>{AMA_MSG_NO_ATTR});

    /* A type whose "attr_value" answers a plain integer: the read fails with 13505. */
    CVID typed = attype("typed", AT_STRING);
    // Reading "via" runs this method from its type instead of simply returning the stored "x", so
    // the method's wrong result makes the read fail.
    attr_str(typed, "attr_value", AT_METHOD,
             ".module m\n.func public attr_value(c : compver, n : string) : integer\n    fret #5\n.end\n");
    attr_str(p, "via", typed, "x");
    EXPECT_EQ(value(p, "via"), "<failed>");
    std::vector<int> msgs = messages();
    EXPECT_EQ(msgs, std::vector<int>{AMA_MSG_WRONG_TYPE});

    ATID m = Ama_get_atid(PROJECT, "echo", 0);
    ACCARGS *a = Interp_makeargs(ctx);
    Interp_intarg(a, 1, BT_INTEGER);
    // A return of 0 could also be a method's false, so the message checked below is what tells a
    // failed run apart.
    EXPECT_EQ(Ama_eval_meth_bool(&m, "echo", a, ctx), 0) << "an integer is no boolean";
    // The caller made the argument list and releases it after the call.
    Interp_freeargs(a);
    EXPECT_EQ(messages(), std::vector<int>{AMA_MSG_WRONG_TYPE});
}

TEST_F(AmaTest, cv_0_answers_without_looking)
{
    Dval out;
    ASSERT_EQ(Ama_get_val(0, "x", ctx, 1, 0, &out), 1);
    EXPECT_EQ(Dval_get_gnrcbt(&out), BT_VOID);
    ASSERT_EQ(Ama_at_to_str(0, "x", ctx, nullptr, &out), 1);
    EXPECT_EQ(text_of(out), "");
    ASSERT_EQ(Ama_get_mtime(0, "x", ctx, &out), 1);
    EXPECT_EQ(Dval_get_ival(&out), 0);
    // Both file queries return 0 here, yet out still holds an empty text that can be read.
    EXPECT_EQ(Ama_get_file(0, "x", ctx, &out), 0);
    EXPECT_EQ(text_of(out), "");
    EXPECT_EQ(Ama_get_file_name(0, "x", ctx, &out), 0);
    EXPECT_EQ(text_of(out), "");
    Dval in = str("1", false);
    ASSERT_EQ(Ama_str_to_at(0, "x", ctx, &in, &out), 1);
    EXPECT_EQ(Ama_get_type(0, "x", 1), 0);
    EXPECT_EQ(Ama_is_attr(0, "x", 1), 0);
    // The answer is an empty list, not a null pointer, so callers can loop over it without a check
    // of their own.
    char **none = Ama_get_ats(0, ctx, 0, 1);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], nullptr);
    EXPECT_TRUE(messages().empty());
}

} // namespace
