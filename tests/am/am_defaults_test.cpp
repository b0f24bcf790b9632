// Calls the default Amd_ attribute methods directly, on one project created for each test, and
// checks them from two sides: through the value functions and through SQL on the attribute rows.
// The second view matters because a value is stored twice, as encoded text in "textval" and, for
// simple base types, again in a typed column. Refusals are checked by their message numbers, which
// messages() hands over and clears, so a test has to collect them before its next refusal. Two
// small modules record the reported events and the editor calls, and the tests read their
// variables back.
#define QVD_SRC "tests/am/am_defaults_test"
/*
 * am_defaults_test.cpp - the default attribute methods on a qvd_dbcreate database:
 * initial values and typed columns by base type, the change events, renaming, modify
 * times, the conversions to and from display text, "acc_data" values, the editor call
 * through the eisattr stand-in, and copying attributes.
 */
#include "am_fixture.h"

#include <string>

#include "cvm/cvm.h"

namespace {

using namespace amtest;

class AmdTest : public AmTest {
  protected:
    CVID p = 0;
    void SetUp() override
    {
        AmTest::SetUp();
        p = make("p1");
    }
    std::string column(const char *col, const char *name)
    {
        return one(std::string("select ") + col + " from attrib where is_attr_of = " + std::to_string(p) +
                   " and name = '" + name + "'");
    }
    /* An attribute type of the demo model under the given super type. */
    static CVID attype(const char *name, CVID super)
    {
        // The CV is created and given its super type in the same transaction, so the type is
        // committed with its super type already set. The name is copied because the call takes a
        // writable pointer.
        std::string n = name;
        char v[] = "1";
        EXPECT_EQ(Dbt_start(), 1);
        CVID t = Dbcv_create("demo", "attype", n.data(), v, "bob", "225", 1000, 0, 0, -1, 11, DEMO, nullptr);
        EXPECT_EQ(Dbcv_set_supertype(t, super), 1);
        EXPECT_EQ(Dbt_commit(1), 1);
        return t;
    }
};

// Numbers, times and booleans start at 0 and strings with no stored text, though reading them
// still gives a generic string. NOTE follows its base type, string, and AT_DATA starts as void.
TEST_F(AmdTest, a_created_attribute_holds_its_base_types_initial_value)
{
    struct Case {
        const char *name;
        CVID type;
        int bt;      /* held by the generic value */
        const char *column, *stored;
    } cases[] = {
        {"b", AT_BOOLEAN, BT_BOOLEAN, "intval", "0"}, {"i", AT_INTEGER, BT_INTEGER, "intval", "0"},
        {"f", AT_FLOAT, BT_FLOAT, "floatval", "0"}, {"t", AT_TIME, BT_TIME, "intval", "0"},
        {"s", AT_STRING, BT_STRING, "strval", "<null>"}, {"n", NOTE, BT_STRING, "strval", "<null>"},
        {"d", AT_DATA, BT_VOID, "intval", "<null>"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Amd_create(p, c.name, ctx, c.type), 1) << c.name;
        Dval out;
        ASSERT_EQ(Amd_get_val(p, c.name, ctx, 0, 0, &out), 1) << c.name;
        EXPECT_TRUE(Dval_is_generic(&out)) << c.name;
        EXPECT_EQ(Dval_get_gnrcbt(&out), c.bt) << c.name;
        EXPECT_EQ(column(c.column, c.name), c.stored) << c.name;
        // The row keeps the type it was created with, here NOTE for "n", not the base type behind
        // it.
        EXPECT_EQ(column("has_attype", c.name), std::to_string(c.type)) << c.name;
    }
    /* Each creation commits its own transaction, then reports event 0. */
    EXPECT_EQ(module_text("repevent", "log"), "D;r0;D;r0;D;r0;D;r0;D;r0;D;r0;D;r0;");
    EXPECT_TRUE(messages().empty());
}

TEST_F(AmdTest, stored_values_go_to_their_typed_columns)
{
    struct Case {
        const char *name;
        CVID type;
        Dval value;
        const char *column, *stored;
    } cases[] = {
        {"b", AT_BOOLEAN, gen(BT_BOOLEAN, 1), "intval", "1"}, {"i", AT_INTEGER, gen(BT_INTEGER, -42), "intval", "-42"},
        {"f", AT_FLOAT, gen_float(1.5f), "floatval", "1.5"},  {"t", AT_TIME, gen(BT_TIME, 123456), "intval", "123456"},
        {"s", AT_STRING, str("hello"), "strval", "hello"},    {"c", COUNT, gen(BT_INTEGER, 7), "intval", "7"},
        {"d", AT_DATA, gen(BT_INTEGER, 9), "intval", "<null>"},
    };
    for (Case &c : cases) {
        ASSERT_EQ(Amd_create(p, c.name, ctx, c.type), 1) << c.name;
        ASSERT_EQ(Amd_put_val(p, c.name, ctx, &c.value, 0), 1) << c.name << " " << messages().size();
        EXPECT_EQ(column(c.column, c.name), c.stored) << c.name;
        // This column holds the encoded form whatever the type, and the read below must give the
        // same value back.
        EXPECT_EQ(column("textval", c.name), asc(c.value)) << c.name;
        EXPECT_EQ(value(p, c.name), asc(c.value)) << c.name;
        EXPECT_TRUE(Dval_is_generic(&c.value)) << "the caller's cell is generic again";
    }
    EXPECT_EQ(column("length(binval)", "s"), "4") << "a string store empties the binary value";

    /* The value must be generic and of the attribute's base type. */
    Dval wrong[] = {gen(BT_INTEGER, 1), str("plain", false), gen(BT_STRING, 0)};
    const char *names[] = {"s", "s", "i"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Amd_put_val(p, names[i], ctx, &wrong[i], 0), 0) << i;
        EXPECT_EQ(messages(), std::vector<int>{AMD_MSG_WRONG_TYPE}) << i;
    }
    Dval v = gen(BT_INTEGER, 1);
    EXPECT_EQ(Amd_put_val(p, "absent", ctx, &v, 0), 0);
    EXPECT_EQ(messages(), std::vector<int>{AMD_MSG_NO_ATTR});
    EXPECT_EQ(Amd_create_setval(p, "mixed", ctx, AT_INTEGER, &wrong[1]), 0) << "a value of another type";
    EXPECT_EQ(messages(), std::vector<int>{AMD_MSG_WRONG_TYPE});
    // The refused value takes the creation with it, so no half-made attribute is left.
    EXPECT_EQ(column("id", "mixed"), "<none>");
}

/* Text values come from the database: a damaged one is refused, never read past. */
TEST_F(AmdTest, damaged_text_values_are_refused)
{
    // The second text claims 99 characters but holds five; the others are empty, of no known form,
    // or cut off before the length or value.
    const char *damaged[] = {"", "ol99,short", "zz", "ol", "o"};
    int i = 0;
    for (const char *text : damaged) {
        std::string name = "d" + std::to_string(i++);
        ASSERT_EQ(Dbt_start(), 1);
        // The row is created one level lower, since Amd_put_val encodes the text itself and would
        // not store a broken one.
        ASSERT_GT(Dbat_create(p, name.c_str(), AT_STRING, DBAT_KIND_STRING, text, "", 0, 0).id, 0);
        ASSERT_EQ(Dbt_commit(1), 1);
        Dval out;
        EXPECT_EQ(Amd_get_val(p, name.c_str(), ctx, 0, 0, &out), 0) << text;
        // Each refusal's messages are discarded here; this test looks at the result only.
        messages();
    }
}

TEST_F(AmdTest, renames_modify_times_and_deletes_report_their_events)
{
    attr(p, "a", AT_INTEGER, gen(BT_INTEGER, 1));
    // Stored on the type, so p can see it but does not own it.
    attr(PROJECT, "inherited", AT_INTEGER, gen(BT_INTEGER, 2));
    ASSERT_EQ(Amd_set_name(p, "a", "b"), 1);
    ASSERT_EQ(Amd_set_modtime(p, "b", 4711), 1);
    Dval t;
    ASSERT_EQ(Amd_get_mtime(p, "b", ctx, &t), 1);
    EXPECT_EQ(Dval_get_basetype(&t), BT_TIME);
    EXPECT_FALSE(Dval_is_generic(&t));
    EXPECT_EQ(Dval_get_ival(&t), 4711);
    ASSERT_EQ(Amd_get_mtime(p, "inherited", ctx, &t), 1) << "an inherited attribute serves";
    ASSERT_EQ(Amd_delete(p, "b", ctx), 1);
    EXPECT_EQ(column("id", "b"), "<none>");
    std::string details = module_text("repevent", "details");
    /* Event 2's text is "a", a newline, "b": three characters. */
    EXPECT_NE(details.find("2,og" + std::to_string(p) + ",l3,a"), std::string::npos) << details;
    // Five changes give five commits, each followed by its event; reading the two modify times
    // adds nothing.
    EXPECT_EQ(module_text("repevent", "log"), "D;r0;D;r0;D;r2;D;r30;D;r1;");

    /* Only the CV's own attribute is renamed, timed or deleted. */
    EXPECT_EQ(Amd_set_name(p, "inherited", "x"), 0);
    EXPECT_EQ(Amd_set_modtime(p, "inherited", 1), 0);
    EXPECT_EQ(Amd_delete(p, "inherited", ctx), 0);
    // All three answer as if the name did not exist, because the lookup for a change stops at the
    // CV itself.
    EXPECT_EQ(messages(), (std::vector<int>{AMD_MSG_NO_ATTR, AMD_MSG_NO_ATTR, AMD_MSG_NO_ATTR}));
}

TEST_F(AmdTest, values_convert_to_display_text_and_back)
{
    attr(p, "b", AT_BOOLEAN, gen(BT_BOOLEAN, 1));
    attr(p, "i", AT_INTEGER, gen(BT_INTEGER, -7));
    attr(p, "t", AT_TIME, gen(BT_TIME, 86400));
    attr(p, "f", AT_FLOAT, gen_float(2.5f));
    attr(p, "s", AT_STRING, str("words"));
    attr(p, "d", AT_DATA, gen(BT_INTEGER, 3));
    // The built-in "owner" can be turned into text, but the opposite direction, tested below,
    // refuses it.
    struct ToText {
        const char *name;
        const char *text; /* null: refused with msgno */
        int msgno;
    } to_text[] = {
        {"b", "TRUE", 0}, {"i", "-7", 0}, {"t", "86400", 0}, {"f", "2.5", 0}, {"s", "words", 0},
        {"d", nullptr, AMD_MSG_GENERIC}, {"absent", nullptr, AMD_MSG_NO_ATTR}, {"owner", "bob", 0},
    };
    for (const ToText &c : to_text) {
        Dval out;
        // A null value pointer means the stored value is converted.
        int ok = Amd_at_to_str(p, c.name, ctx, nullptr, &out);
        if (c.text == nullptr) {
            EXPECT_EQ(ok, 0) << c.name;
            EXPECT_EQ(messages(), std::vector<int>{c.msgno}) << c.name;
            continue;
        }
        ASSERT_EQ(ok, 1) << c.name;
        EXPECT_FALSE(Dval_is_generic(&out));
        EXPECT_EQ(text_of(out), c.text) << c.name;
    }
    Dval no = gen(BT_BOOLEAN, 0), out;
    // A value passed in replaces the stored one for the conversion: "b" holds true, yet the text
    // is "FALSE".
    ASSERT_EQ(Amd_at_to_str(p, "b", ctx, &no, &out), 1);
    EXPECT_EQ(text_of(out), "FALSE");

    struct FromText {
        const char *name, *text;
        const char *asc; /* the plain result's asc form; null: refused with msgno */
        int msgno;
    };
    // The expected text comes from a boolean with its generic mark removed, because the conversion
    // returns a plain value. Both strings must outlive the table, which keeps pointers into them.
    std::string t_true = asc([&] { Dval v = gen(BT_BOOLEAN, 1); Dval_set_generic(&v, 0); return v; }());
    std::string t_false = asc([&] { Dval v = gen(BT_BOOLEAN, 0); Dval_set_generic(&v, 0); return v; }());
    // "True" and "t" give true, while "Yes" and "1" both give false, so anyone passing text here
    // cannot rely on other usual words for true.
    FromText from_text[] = {
        {"b", "True", t_true.c_str(), 0},  {"b", "t", t_true.c_str(), 0}, {"b", "Yes", t_false.c_str(), 0},
        {"b", "1", t_false.c_str(), 0},    {"d", "3", nullptr, AMD_MSG_GENERIC},
        {"absent", "1", nullptr, AMD_MSG_NO_ATTR}, {"owner", "x", nullptr, AMD_MSG_NO_ATTR},
    };
    for (const FromText &c : from_text) {
        Dval in = str(c.text, false), res;
        int ok = Amd_str_to_at(p, c.name, ctx, &in, &res);
        if (c.asc == nullptr) {
            EXPECT_EQ(ok, 0) << c.name << " " << c.text;
            EXPECT_EQ(messages(), std::vector<int>{c.msgno}) << c.name;
            continue;
        }
        ASSERT_EQ(ok, 1) << c.name << " " << c.text;
        EXPECT_FALSE(Dval_is_generic(&res));
        EXPECT_EQ(asc(res), c.asc) << c.name << " " << c.text;
    }
    struct Numbers {
        const char *name, *text;
        int bt;
        int32_t word;
    } numbers[] = {{"i", "42x", BT_INTEGER, 42}, {"t", "99", BT_TIME, 99}, {"i", "-3", BT_INTEGER, -3}};
    // Reading stops at the first character that is not part of the number, so "42x" gives 42
    // without an error; a time is given as a plain number too.
    for (const Numbers &c : numbers) {
        Dval in = str(c.text, false), res;
        ASSERT_EQ(Amd_str_to_at(p, c.name, ctx, &in, &res), 1);
        EXPECT_EQ(Dval_get_basetype(&res), c.bt);
        EXPECT_EQ(Dval_get_ival(&res), c.word) << c.text;
    }
    Dval in = str("0.25", false), res;
    ASSERT_EQ(Amd_str_to_at(p, "f", ctx, &in, &res), 1);
    EXPECT_FLOAT_EQ(Dval_get_fval(&res), 0.25f);
    in = str("copy me", false);
    ASSERT_EQ(Amd_str_to_at(p, "s", ctx, &in, &res), 1);
    EXPECT_EQ(text_of(res), "copy me");
    in = str("generic text");
    EXPECT_EQ(Amd_str_to_at(p, "s", ctx, &in, &res), 0) << "the text must be a plain string";
    EXPECT_EQ(messages(), std::vector<int>{AMD_MSG_WRONG_TYPE});
}

TEST_F(AmdTest, acc_data_values_need_a_readable_type_spec)
{
    // This type has no "type_spec" yet, so nothing limits its values: an integer is stored first
    // and a string then replaces it.
    CVID blob = attype("blob", AT_DATA);
    attr(p, "any", blob, gen(BT_INTEGER, 1));
    Dval v = str("anything");
    EXPECT_EQ(Amd_put_val(p, "any", ctx, &v, 0), 1) << "every value is accepted";
    EXPECT_EQ(value(p, "any"), asc(v));

    /* A type_spec that is a method which does not compile cannot be read. */
    attr_str(blob, "type_spec", AT_METHOD, "not assembly at all");
    v = gen(BT_INTEGER, 2);
    EXPECT_EQ(Amd_put_val(p, "any", ctx, &v, 0), 0);
    // The method is compiled when the value is checked, and its failure refuses even a value that
    // was accepted before.
    EXPECT_TRUE(has(messages(), AMP_MSG_COMPILE));
}

TEST_F(AmdTest, super_type_values_set_the_types_super_type)
{
    CVID t = attype("shade", AT_STRING);
    // The value is the name of a type, and storing it changes the type's super type from AT_STRING
    // to COUNT as a side effect.
    attr_str(t, "super_type", AT_STRING, "count");
    EXPECT_EQ(Dbcv_supertype(t), COUNT) << messages().size();
    Dval v = str("note");
    ASSERT_EQ(Amd_put_val(t, "super_type", ctx, &v, 0), 1);
    EXPECT_EQ(Dbcv_supertype(t), NOTE);
    ASSERT_EQ(Amd_delete(t, "super_type", ctx), 1);
    // Deleting clears the link altogether; neither COUNT nor the original AT_STRING comes back.
    EXPECT_EQ(Dbcv_supertype(t), 0);
}

TEST_F(AmdTest, editing_hands_the_value_to_the_eisattr_module)
{
    attr(p, "s", AT_STRING, str("edit me"));
    attr(p, "d", AT_DATA, gen(BT_INTEGER, 1));
    ASSERT_EQ(Amd_create(p, "empty", ctx, AT_DATA), 1);
    EXPECT_EQ(Amd_edit(p, "s", 1, ctx), 1);
    EXPECT_EQ(module_int("eisattr", "calls"), 1);
    std::string last = module_text("eisattr", "last");
    // The name and the writable flag are passed along with the value.
    EXPECT_NE(last.find(",s,1,"), std::string::npos) << last;
    EXPECT_NE(last.find("edit me"), std::string::npos) << last;

    EXPECT_EQ(Amd_edit(p, "empty", 1, ctx), 0);
    EXPECT_EQ(messages(), std::vector<int>{AMD_MSG_EDIT_VOID});
    // An AT_DATA attribute with a value is refused for another reason than a void one: its type
    // names no editor.
    EXPECT_EQ(Amd_edit(p, "d", 0, ctx), 0);
    EXPECT_EQ(messages(), std::vector<int>{AMD_MSG_NO_EDIT_TYPE});

    MTXID c = MTX_OPEN();
    // Makes the module answer false from now on; the call needs an open context, which is closed
    // again right after it.
    ASSERT_EQ(Interp_execv(c, BT_VOID, "eisattr", "set_answer", BT_BOOLEAN, 0, BT_VOID), 1);
    Mtx_close(c);
    EXPECT_EQ(Amd_edit(p, "s", 0, ctx), 0) << "the editor refused";
    // Two calls in all, so the refused edits of "empty" and "d" never reached the module.
    EXPECT_EQ(module_int("eisattr", "calls"), 2);
}

TEST_F(AmdTest, copying_creates_or_sets_each_named_attribute_on_the_target)
{
    CVID q = make("q1");
    attr(p, "i", AT_INTEGER, gen(BT_INTEGER, 5));
    attr(p, "s", AT_STRING, str("text"));
    ASSERT_EQ(Amd_create(p, "d", ctx, AT_DATA), 1); /* void: skipped */
    // q already has "i", so that one is set, while "s" and "inh" have to be created.
    attr(q, "i", AT_INTEGER, gen(BT_INTEGER, 1));
    attr(PROJECT, "inh", AT_INTEGER, gen(BT_INTEGER, 8));
    char *names[] = {(char *)"i", (char *)"s", (char *)"d", (char *)"inh", nullptr};
    ASSERT_EQ(Amd_copy_ats(p, names, ctx, q), 1) << messages().size();
    EXPECT_EQ(value(q, "i", 0), value(p, "i"));
    EXPECT_EQ(value(q, "s", 0), value(p, "s"));
    EXPECT_EQ(value(q, "inh", 0), value(p, "inh")) << "inherited on the source, own on the target";
    EXPECT_EQ(Ama_is_attr(q, "d", 0), 0);
    char *absent[] = {(char *)"nothing", nullptr};
    // An absent name makes this copy fail, whereas Ama_copy_ats passes over it.
    EXPECT_EQ(Amd_copy_ats(p, absent, ctx, q), 0);
    EXPECT_EQ(Amd_copy_ats(0, names, ctx, q), 0);
}

} // namespace
