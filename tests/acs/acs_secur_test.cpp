// Loads small rule sets as text, asks Acs_chk_secur about an operation and compares its answer,
// the error stack and the printed audit lines with what the rules should give. load() puts the
// texts into the attribute double and calls Acs_init_secur; check() turns "name=value" strings
// into the arrays the check takes. Rules, status table, user, privilege mask and doubles are
// shared by the whole process, so SetUp puts them in a known state and a new load replaces the
// rules before it. messages() returns the error stack and empties it, which is why the tests call
// it between a load and the check they look at.
#define QVD_SRC "tests/acs/acs_secur_test"
/*
 * Security rules: loading rule sets with their parse errors, priorities and ties,
 * agents, conditions, "use" chains and loops, "eval" methods, the refusal messages, the
 * audit, and checks nested inside a method's run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "acc/rfcid.h"
#include "acs/acs.h"
#include "acs_doubles.h"
#include "dbi/db_fixture.h"
#include "dbi/dbt.h"

namespace {

using Strings = std::vector<std::string>;

// Runs as alice with only the writer's bit 0x8 and with access control on, so a rule's agent
// matches if it is "*" or shares that bit. Component versions are real database objects, while the
// attributes holding the rules come from the doubles.
class SecurTest : public dbtest::OpenDbTest {
  protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        // install() empties the doubles, so it has to run before any text is put into them.
        acstest::install();
        acstest::attrs().texts["role_definitions"] = "writer = PRIVILEGE_TRADITIONAL_WRITER\n";
        // Two statuses and no transitions: 0x47 is 71, "work", and 0x1d is 29, "released". The
        // count passed is 2; the closing null and 0 are not counted.
        char *snames[] = {(char *)"work", (char *)"released", nullptr};
        int32_t svalues[] = {0x47, 0x1d, 0};
        char *none[] = {nullptr};
        int32_t zero[] = {0};
        ASSERT_EQ(Acs_init_access(snames, svalues, 2, none, zero, zero, 0), 1);
        Rfc_set_perm_user("alice");
        Rfc_set_active_privilege(0x8); /* PRIVILEGE_TRADITIONAL_WRITER */
        ASSERT_EQ(Acs_enable(1), 1);
    }
    void TearDown() override
    {
        // Without the administrative privilege Acs_enable(0) is refused, and control would stay on
        // for the test that follows.
        Rfc_set_active_privilege(ACS_PRIV_ADMIN);
        Acs_enable(0);
        OpenDbTest::TearDown();
    }
    /* Loads the rule sets: attribute name -> text; Acs_init_secur's answer. */
    static int load(const std::vector<std::pair<std::string, std::string>> &sets)
    {
        // The texts stay in the double until they are overwritten or install() runs, so a later
        // load in the same test still finds the sets of an earlier one.
        for (const auto &s : sets)
            acstest::attrs().texts[s.first] = s.second;
        // The number 700 stands for no real component version; the attribute double ignores the id
        // and looks only at the name.
        return Acs_init_secur(700);
    }
    static int load_root(const std::string &text) { return load({{"security_root", text}}); }
    /* A check with arguments "name=value". */
    static int check(const char *oper, CVID cv = 0, const Strings &args = {})
    {
        std::vector<std::string> names, values;
        for (const auto &a : args) {
            size_t eq = a.find('=');
            // The split is at the first equals sign, so a value may contain further ones.
            names.push_back(a.substr(0, eq));
            values.push_back(a.substr(eq + 1));
        }
        // The pointers are taken only after both string vectors are full, because a growing vector
        // moves its strings and would leave earlier pointers dangling.
        std::vector<char *> n, v;
        for (size_t i = 0; i < names.size(); i++) {
            n.push_back(names[i].data());
            v.push_back(values[i].data());
        }
        n.push_back(nullptr);
        v.push_back(nullptr);
        // Without arguments the names are passed as null, not as an empty list; the values then
        // hold just the closing null.
        return Acs_chk_secur(oper, cv, args.empty() ? nullptr : n.data(), v.data());
    }
    static bool has(const std::vector<int> &msgs, int n) { return std::find(msgs.begin(), msgs.end(), n) != msgs.end(); }
    // Creates the version in a transaction of its own, so a test may call it anywhere outside one.
    // The version is "2", which the messages show as 'a.c,2:file:demo' and the cv_fullname
    // conditions compare with.
    CVID make(const char *name, int status, const char *owner)
    {
        EXPECT_EQ(Dbt_start(), 1);
        std::string n = name;
        char v[] = "2";
        CVID id = Dbcv_create("demo", "file", n.data(), v, owner, std::to_string(status).c_str(), 1000, 0, 0, -1, 1, 2,
                              nullptr);
        EXPECT_EQ(Dbt_commit(1), 1);
        return id;
    }
};

// No security_root attribute is a valid setup, not an error: the load answers 1 without a message,
// checks pass and the audit prints nothing.
TEST_F(SecurTest, without_security_root_every_check_is_allowed_and_nothing_audited)
{
    ASSERT_EQ(load({}), 1);
    EXPECT_EQ(messages(), std::vector<int>{});
    testing::internal::CaptureStdout();
    EXPECT_EQ(check("cv_delete"), 1);
    EXPECT_EQ(Acs_chk_audit("cv_delete", 0, nullptr, nullptr, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(messages(), std::vector<int>{});
}

TEST_F(SecurTest, priorities_ties_agents_and_operations)
{
    // The smaller number is the stronger priority, and at equal numbers "no" wins in either order:
    // yes at 5 beats no at 10, but yes at 5 against no at 5 refuses. "maybe" decides nothing, and
    // an operation left undecided is allowed.
    struct {
        const char *rules;
        const char *oper;
        int expected;
    } cases[] = {
        {"5: a/*: cv_modify: yes;\n10: a/*: cv_modify: no;", "cv_modify", 1},
        {"5: a/*: cv_modify: yes;\n5: a/*: cv_modify: no;", "cv_modify", 0},
        {"5: a/*: cv_modify: no;\n5: a/*: cv_modify: yes;", "cv_modify", 0},
        {"10: a/*: cv_modify: no;\n5: a/*: cv_modify: yes;", "cv_modify", 1},
        {"a/*: cv_modify: no;", "cv_delete", 1},
        {"a/*: *: no;", "cv_delete", 0},
        {"a/*: cv_create, cv_delete: no;", "cv_delete", 0},
        {"a/*: cv_modify: maybe;", "cv_modify", 1},
        /* agents: a shared bit or "*"; the label is never compared */
        {"nobody/PRIVILEGE_TRADITIONAL_WRITER: *: no;", "cv_modify", 0},
        {"x/PRIVILEGE_TRADITIONAL_TESTER: *: no;", "cv_modify", 1},
        {"x/PRIVILEGE_TRADITIONAL_TESTER, y/PRIVILEGE_TRADITIONAL_WRITER: *: no;", "cv_modify", 0},
        /* a rule weaker than both starting priorities is never reached */
        {"40000: a/*: *: no;", "cv_modify", 1},
        {"32767: a/*: *: no;", "cv_modify", 0},
        /* leading digits give the priority */
        {"7abc: a/*: *: no;\n6: a/*: *: yes;", "cv_modify", 1},
        /* conditions may be left empty with a second colon */
        {"a/*: cv_modify: : no;", "cv_modify", 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(load_root(c.rules), 1) << c.rules;
        EXPECT_EQ(check(c.oper), c.expected) << c.rules;
        messages();
    }
}

// The load only warns and goes on. The agent gets no privilege bit, so even a mask with all
// privileges set has nothing in common with it and the "no" does not apply.
TEST_F(SecurTest, an_unknown_privilege_in_an_agent_never_matches)
{
    ASSERT_EQ(load_root("a/NO_SUCH_PRIVILEGE: *: no;"), 1);
    EXPECT_TRUE(has(messages(), ACS_MSG_RULE_PRIVILEGE));
    Rfc_set_active_privilege(ACS_PRIV_ALL);
    EXPECT_EQ(check("cv_modify"), 1);
}

TEST_F(SecurTest, the_refusal_messages)
{
    // The message has two forms, with and without the component version. The rule's last field
    // gives the reason, quoted or as a plain word, and "Security violation." stands in when there
    // is none. The audit field has to be filled in to reach the text field, hence "never".
    CVID cv = make("a.c", 0x47, "bob");
    ASSERT_EQ(load_root("a/*: cv_modify: no;\n"
                        "a/*: cv_delete: no: never: \"Ask the build manager.\";\n"
                        "a/*: cv_build: no: never: plain;"),
              1);
    messages();
    EXPECT_EQ(check("cv_modify"), 0);
    EXPECT_EQ(top_text(), "Operation 'cv_modify' not allowed:\nSecurity violation.");
    EXPECT_EQ(top_severity(), EMI_SERIOUS);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_NOT_ALLOWED});
    EXPECT_EQ(check("cv_delete", cv), 0);
    EXPECT_EQ(top_text(), "Operation 'cv_delete' on 'a.c,2:file:demo' not allowed:\nAsk the build manager.");
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_NOT_ALLOWED_ON});
    EXPECT_EQ(check("cv_build"), 0);
    EXPECT_EQ(top_text(), "Operation 'cv_build' not allowed:\nplain");
}

TEST_F(SecurTest, use_chains_add_their_priorities)
{
    // The priority of a used set's answer is added to that of the rule using it, here 3 + 4 = 7. A
    // yes at 6 therefore wins, a yes at 7 ties and loses to the no, and a yes at 8 is too late. In
    // the fourth case the used set says nothing about cv_modify, so nothing is decided and the
    // check passes.
    struct {
        const char *root;
        const char *other;
        int expected;
    } cases[] = {
        /* the used set decides at 4, the using rule stands at 3: together at 7 */
        {"3: a/*: *: use other;\n6: a/*: *: yes;", "4: a/*: *: no;", 1},
        {"3: a/*: *: use other;\n7: a/*: *: yes;", "4: a/*: *: no;", 0},
        {"3: a/*: *: use other;\n8: a/*: *: yes;", "4: a/*: *: no;", 0},
        {"3: a/*: *: use other;", "a/*: cv_delete: no;", 1},
        {"a/*: *: use other;\n a/*: *: no;", "a/*: *: yes;", 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(load({{"security_root", c.root}, {"other", c.other}}), 1) << c.root;
        EXPECT_EQ(check("cv_modify"), c.expected) << c.root;
        messages();
    }
}

TEST_F(SecurTest, a_use_loop_is_refused_with_7101)
{
    // Three shapes of loop: the root using itself, a loop back to the root through another set,
    // and a loop the root leads into without being part of it. The load accepts all three; the
    // check finds the loop, refuses, and reports it instead of the usual refusal.
    struct {
        const char *root;
        const char *first;
    } cases[] = {
        {"a/*: *: use security_root;", ""},
        {"a/*: *: use first;", "a/*: *: use security_root;"},
        {"a/*: *: use first;", "a/*: *: use first;"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(load({{"security_root", c.root}, {"first", c.first}}), 1) << c.root;
        messages();
        EXPECT_EQ(check("cv_modify"), 0) << c.root;
        std::vector<int> msgs = messages();
        EXPECT_TRUE(has(msgs, ACS_MSG_RECURSIVE_USE)) << c.root;
        EXPECT_FALSE(has(msgs, ACS_MSG_NOT_ALLOWED)) << c.root;
    }
}

// Reaching a set by a second path is no loop. Its answer has to be weighed again with the priority
// of that path: if the refusal stayed at 101, the yes at 50 would win and the check would wrongly
// pass.
TEST_F(SecurTest, a_set_used_twice_in_one_check_gives_its_first_answer_again)
{
    /* middle meets shared first and refuses at 101; the second use, straight from the
     * root, refuses at 2, before the permission at 50 */
    ASSERT_EQ(load({{"security_root", "1: a/*: *: use middle;\n2: a/*: *: use shared;\n50: a/*: *: yes;"},
                    {"middle", "100: a/*: *: use shared;"},
                    {"shared", "a/*: *: no;"}}),
              1);
    EXPECT_EQ(check("cv_modify"), 0);
}

// The load reports the set it could not find but still succeeds. The rule stays without a verdict,
// so the operation is allowed and not refused.
TEST_F(SecurTest, a_missing_used_set_contributes_nothing)
{
    ASSERT_EQ(load_root("a/*: *: use nowhere;\n"), 1);
    std::vector<int> msgs = messages();
    EXPECT_TRUE(has(msgs, ACS_MSG_NO_ATTR));
    EXPECT_EQ(check("cv_modify"), 1);
}

TEST_F(SecurTest, a_long_use_chain_and_many_rules)
{
    // Builds a chain in which security_root uses s1, s1 uses s2, and so on to s3000, the only set
    // with a verdict. The refusal of cv_delete has to come back through all 3000 steps, and
    // cv_modify, which the last set does not name, must remain allowed.
    std::vector<std::pair<std::string, std::string>> sets;
    constexpr int DEPTH = 3000;
    for (int i = 0; i < DEPTH; i++)
        sets.push_back({i == 0 ? "security_root" : "s" + std::to_string(i), "a/*: *: use s" + std::to_string(i + 1) + ";"});
    sets.push_back({"s" + std::to_string(DEPTH), "a/*: cv_delete: no;"});
    ASSERT_EQ(load(sets), 1);
    EXPECT_EQ(check("cv_delete"), 0);
    EXPECT_EQ(check("cv_modify"), 1);
    messages();

    // The 10000 rules stand at priorities 100 to 149 and want the tester's privilege, which alice
    // lacks. The one rule that applies comes last in the text but at 120, in the middle of the
    // order, so the check must pass over the others to find it.
    std::string many;
    for (int i = 0; i < 10000; i++)
        many += std::to_string(100 + i % 50) + ": a/PRIVILEGE_TRADITIONAL_TESTER: *: no;\n";
    many += "120: a/*: cv_modify: no;\n";
    ASSERT_EQ(load_root(many), 1);
    EXPECT_EQ(check("cv_modify"), 0);
    EXPECT_EQ(check("cv_delete"), 1);
}

TEST_F(SecurTest, conditions_on_the_component_version_and_the_given_arguments)
{
    CVID cv = make("main.c", 0x47, "bob");
    // The rule under test says "no", so refused = 1 means that its condition matched. Conditions
    // separated by commas must all hold: "relationship=owns" alone is enough to make the last rule
    // fail to match. A status is compared by its name in the table, 0x47 being "work". "new_status
    // = *" matches even if the caller gives no such argument, while a plain value needs one. In
    // "demo//x/3" the empty second part ends the comparison, so version 3 does not matter although
    // the object has version 2.
    struct {
        const char *condition;
        CVID cv;
        Strings args;
        int refused;
    } cases[] = {
        {"name = main.c", cv, {}, 1},
        {"name = other.c", cv, {}, 0},
        {"owner = bob, status = work", cv, {}, 1},
        {"status = released", cv, {}, 0},
        /* the component version's own parts win over what the caller gives */
        {"name = x.c", cv, {"name=x.c"}, 0},
        {"name = x.c", 0, {"name=x.c"}, 1},
        {"name = x.c", 0, {}, 0},
        {"new_status = released", cv, {"new_status=released"}, 1},
        {"new_status = released", cv, {"new_status=work"}, 0},
        {"new_status = *", cv, {}, 1},
        {"attribute = \"two words\"", 0, {"attribute=two words"}, 1},
        {"attribute = 'a\\'b'", 0, {"attribute=a\\'b"}, 1},
        /* cv_fullname: subsystem, cvtype, name and version; "*" skips, an empty part ends */
        {"cv_fullname = demo/file/*/2", cv, {}, 1},
        {"cv_fullname = demo/file/*/3", cv, {}, 0},
        {"cv_fullname = demo//x/3", cv, {}, 1},
        {"cv_fullname = other//x/3", cv, {}, 0},
        {"cv_fullname = demo/file/main.c/2", cv, {}, 1},
        /* a target's full name is matched against the target given */
        {"to_cv_fullname = demo/*/lib.c", cv, {"to_cv_fullname=demo/file/lib.c/1"}, 1},
        {"to_cv_fullname = demo/*/lib.c", cv, {"to_cv_fullname=demo/file/main.c/1"}, 0},
        {"to_cv_fullname = demo/*/lib.c/1", cv, {}, 0},
        {"to_cvtype = file, relationship = uses", cv, {"to_cvtype=file", "relationship=uses"}, 1},
        {"to_cvtype = file, relationship = uses", cv, {"to_cvtype=file", "relationship=owns"}, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(load_root(std::string("a/*: cv_relate: ") + c.condition + ": no;"), 1) << c.condition;
        EXPECT_EQ(messages(), std::vector<int>{}) << c.condition;
        EXPECT_EQ(check("cv_relate", c.cv, c.args), !c.refused) << c.condition;
        messages();
    }
}

TEST_F(SecurTest, arguments_and_operations_the_tables_do_not_know_are_refused)
{
    // The rule allows everything, so the refusals can come only from the check of the arguments
    // and the operation themselves.
    ASSERT_EQ(load_root("a/*: *: yes;"), 1);
    messages();
    EXPECT_EQ(check("cv_modify", 0, {"colour=red"}), 0);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_BAD_CHECK_ARG});
    EXPECT_EQ(check("cv_paint"), 0);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_BAD_CHECK_ARG});
}

TEST_F(SecurTest, parse_errors_drop_the_rule_and_keep_the_set)
{
    // Each faulty rule is loaded between a good rule for cv_delete and a good one for cv_create.
    // The load must still answer 1, report the particular error and the faulty set, drop only the
    // bad rule, which leaves cv_modify allowed, and keep its neighbours.
    struct {
        const char *bad;
        int msgno;
    } cases[] = {
        {"a: cv_modify: no;", ACS_MSG_AGENT_SYNTAX},
        {"a/*: repaint: no;", ACS_MSG_RULE_OPER},
        {"a/*: cv_modify: colour = red: no;", ACS_MSG_RULE_ARG},
        {"a/*: cv_modify: perhaps;", ACS_MSG_RULE_RESULT},
        {"a/*: cv_modify: no: sometimes;", ACS_MSG_RULE_AUDIT},
        {"a/*: cv_modify no;", ACS_MSG_RULE_SYNTAX},
        {"\"a/*\": cv_modify: no;", ACS_MSG_RULE_SYNTAX},
        {"5 a/*: cv_modify: no;", ACS_MSG_RULE_SYNTAX},
        {"a/*: cv_modify: eval;", ACS_MSG_RULE_SYNTAX},
        {"a/*: cv_modify: no: never: text: more;", ACS_MSG_RULE_SYNTAX},
        {"a/*: cv_modify: name = \"open;", ACS_MSG_RULE_SYNTAX},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(load_root(std::string("a/*: cv_delete: no;\n") + c.bad + "\na/*: cv_create: no;"), 1) << c.bad;
        std::vector<int> msgs = messages();
        EXPECT_TRUE(has(msgs, c.msgno)) << c.bad;
        EXPECT_TRUE(has(msgs, ACS_MSG_SET_SYNTAX)) << c.bad;
        EXPECT_EQ(check("cv_modify"), 1) << c.bad << ": the faulty rule is dropped";
        EXPECT_EQ(check("cv_delete"), 0) << c.bad;
        messages();
        /* an unterminated text runs to the end: the rule after it is gone with it */
        if (std::string(c.bad).find('"') == std::string::npos || c.bad[0] == '"') {
            // The case that begins with a quote closes its text, so it is checked here as well;
            // only the one with the open quote is left out.
            EXPECT_EQ(check("cv_create"), 0) << c.bad << ": the set goes on after it";
        }
        messages();
    }
}

TEST_F(SecurTest, a_parse_error_is_appended_with_severity_3_and_the_token)
{
    ASSERT_EQ(load_root("a/*: repaint: no;"), 1);
    /* appended below everything: the oldest entries */
    std::vector<int> msgs = messages();
    // messages() lists the newest entry first, so the end of the vector is the bottom of the
    // stack: the message about the set lies lowest and the one about the rule directly above it.
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs[msgs.size() - 2], ACS_MSG_RULE_OPER);
    EXPECT_EQ(msgs.back(), ACS_MSG_SET_SYNTAX);
    // messages() has emptied the stack, so the set is loaded once more to raise the same entries.
    // The loop then removes what lies above the rule's message, as top_text() and top_severity()
    // see only the top.
    ASSERT_EQ(load_root("a/*: repaint: no;"), 1);
    while (estk_top(0) != ACS_MSG_RULE_OPER)
        estk_pop(0);
    EXPECT_EQ(top_text(), "Unrecognized operation in security rule: 'repaint'");
    EXPECT_EQ(top_severity(), EMI_INFO);
}

TEST_F(SecurTest, the_end_of_a_rule_set)
{
    // The first good rule must count in all cases; the second only if reading goes on. An empty
    // rule made by a doubled semicolon, a carriage return and a bracket each end the set, and "#"
    // hides the rest of its line. A single semicolon just separates rules.
    struct {
        const char *text;
        int modify_refused, delete_refused;
    } cases[] = {
        {"a/*: cv_modify: no;;a/*: cv_delete: no;", 1, 0},
        {"a/*: cv_modify: no;\r\na/*: cv_delete: no;\r\n", 1, 0},
        {"a/*: cv_modify: no;\n# a/*: cv_delete: no;\n", 1, 0},
        {"a/*: cv_modify: no; [x] a/*: cv_delete: no;", 1, 0},
        {"a/*: cv_modify: no; a/*: cv_delete: no;", 1, 1},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(load_root(c.text), 1) << c.text;
        EXPECT_EQ(check("cv_modify"), !c.modify_refused) << c.text;
        EXPECT_EQ(check("cv_delete"), !c.delete_refused) << c.text;
        messages();
    }
}

TEST_F(SecurTest, eval_rules_ask_a_method)
{
    // The method captures these by reference, so the loop below can change its answer without
    // loading the rules again.
    int answer_bt = BT_INTEGER, answer = 1;
    std::vector<std::string> seen;
    // The method receives four arguments: the operation, the component version, the names and the
    // values. Returning false for BT_BAD makes the run itself fail instead of giving an answer.
    acstest::attrs().methods["decide"] = [&](ACCARGS *args, MTXID, Dval *out) {
        seen.clear();
        seen.push_back(std::to_string(args->nargs));
        seen.push_back(Dstr_dval2str(&args->args[0]));
        seen.push_back(std::to_string(Dval_get_basetype(&args->args[1])) + ":" +
                       std::to_string(Dval_get_ival(&args->args[1])));
        acstest::set_int(out, answer_bt, answer);
        return answer_bt != BT_BAD;
    };
    CVID cv = make("e.c", 0x47, "bob");
    ASSERT_EQ(load_root("a/*: cv_modify: eval decide;\n"
                        "a/*: cv_delete: eval missing;\n"),
              1);
    messages();
    // Only integer 1 and a true boolean allow. The integers 2 and 4, a false boolean, a void
    // result and a failed run refuse with the usual message, so a broken method does not open the
    // operation; 6 refuses silently.
    struct {
        int bt, value, allowed;
        std::vector<int> msgs;
    } cases[] = {
        {BT_INTEGER, 1, 1, {}},
        {BT_INTEGER, 2, 0, {ACS_MSG_NOT_ALLOWED_ON}},
        {BT_INTEGER, 6, 0, {}}, /* refused without a message */
        {BT_INTEGER, 4, 0, {ACS_MSG_NOT_ALLOWED_ON}},
        {BT_BOOLEAN, 1, 1, {}},
        {BT_BOOLEAN, 0, 0, {ACS_MSG_NOT_ALLOWED_ON}},
        {BT_VOID, 0, 0, {ACS_MSG_NOT_ALLOWED_ON}},
        {BT_BAD, 0, 0, {ACS_MSG_NOT_ALLOWED_ON}}, /* the run fails */
    };
    for (const auto &c : cases) {
        answer_bt = c.bt;
        answer = c.value;
        EXPECT_EQ(check("cv_modify", cv), c.allowed) << c.bt << " " << c.value;
        EXPECT_EQ(messages(), c.msgs) << c.bt << " " << c.value;
    }
    EXPECT_EQ(seen, (Strings{"4", "cv_modify", "7:" + std::to_string(cv)}));
    // No method of that name exists, which refuses too. The refusal is the newer entry and its
    // cause lies under it; without a component version the shorter form of the message is used.
    EXPECT_EQ(check("cv_delete"), 0);
    EXPECT_EQ(messages(), (std::vector<int>{ACS_MSG_NOT_ALLOWED, ACS_MSG_NO_EVAL_ATTR}));
}

TEST_F(SecurTest, audit_kinds_and_the_audit_line)
{
    Rfc_set_perm_role("writer");
    // A refusal is printed by the check itself, because no operation follows it. A success is
    // printed only when Acs_chk_audit reports after the operation, so the two outputs are captured
    // separately. In the last case "never" at 1 beats "always" at 2 while the yes at 2 still
    // decides the answer, so the operation passes and nothing is printed.
    struct {
        const char *rules;
        int allowed;
        const char *at_check;  /* printed by the check itself */
        const char *at_audit;  /* printed by the audit after the operation */
    } cases[] = {
        {"a/*: cv_modify: yes: always;", 1, "", "AUDIT:  cv_modify succeeded by alice as writer.\n"},
        {"a/*: cv_modify: yes: ifyes;", 1, "", "AUDIT:  cv_modify succeeded by alice as writer.\n"},
        {"a/*: cv_modify: yes: ifno;", 1, "", ""},
        {"a/*: cv_modify: yes: never;", 1, "", ""},
        {"a/*: cv_modify: yes: maybe;", 1, "", ""},
        {"a/*: cv_modify: no: ifno;", 0, "AUDIT:  cv_modify attempt failed by alice as writer.\n", ""},
        {"a/*: cv_modify: no: ifyes;", 0, "", ""},
        /* ifyes meeting ifno at the same priority becomes always */
        {"a/*: cv_modify: yes: ifyes;\n a/*: cv_modify: maybe: ifno;", 1, "",
         "AUDIT:  cv_modify succeeded by alice as writer.\n"},
        /* never wins only at a stronger priority */
        {"a/*: cv_modify: yes: always;\n a/*: cv_modify: maybe: never;", 1, "",
         "AUDIT:  cv_modify succeeded by alice as writer.\n"},
        {"2: a/*: cv_modify: yes: always;\n 1: a/*: cv_modify: maybe: never;", 1, "", ""},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(load_root(c.rules), 1) << c.rules;
        testing::internal::CaptureStdout();
        EXPECT_EQ(check("cv_modify"), c.allowed) << c.rules;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.at_check) << c.rules;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Acs_chk_audit("cv_modify", 0, nullptr, nullptr, c.allowed), 1) << c.rules;
        // The second call must print nothing, since the first one has used up the audit that the
        // check left waiting.
        EXPECT_EQ(Acs_chk_audit("cv_modify", 0, nullptr, nullptr, c.allowed), 1) << c.rules;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.at_audit) << c.rules << ": once only";
        messages();
    }
}

TEST_F(SecurTest, a_quiet_refusal_of_an_eval_method_is_still_audited_with_ifno)
{
    acstest::attrs().methods["gate"] = [](ACCARGS *, MTXID, Dval *out) {
        acstest::set_int(out, BT_INTEGER, ACS_REFUSE_QUIET);
        return true;
    };
    // Silence applies to the error stack only: "ifno" still prints the line. No role is set in
    // this test, so the line ends in "as ." with an empty name.
    ASSERT_EQ(load_root("a/*: cv_modify: eval gate: ifno;"), 1);
    messages();
    testing::internal::CaptureStdout();
    EXPECT_EQ(check("cv_modify"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AUDIT:  cv_modify attempt failed by alice as .\n");
    EXPECT_EQ(messages(), std::vector<int>{});
}

TEST_F(SecurTest, the_audit_method_decides_the_audit)
{
    Strings seen;
    int answer = 1;
    // An attribute method named "audit" takes over from the printed line. Its fifth argument is
    // the outcome given to Acs_chk_audit, and its own answer becomes the result: true gives 1,
    // false gives 0, and a negative integer, sent instead of a boolean, also gives 0.
    acstest::attrs().methods["audit"] = [&](ACCARGS *args, MTXID, Dval *out) {
        seen = {std::to_string(args->nargs), Dstr_dval2str(&args->args[0]),
                std::to_string(Dval_get_basetype(&args->args[4])) + ":" + std::to_string(Dval_get_ival(&args->args[4]))};
        acstest::set_int(out, answer < 0 ? BT_INTEGER : BT_BOOLEAN, answer);
        return true;
    };
    ASSERT_EQ(load_root("a/*: attr_value: yes: always;"), 1);
    for (int a : {1, 0, -1}) {
        answer = a;
        // The check is repeated in each round because the audit afterwards uses up what it left
        // waiting.
        EXPECT_EQ(check("attr_value", 0, {"attribute=colour"}), 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Acs_chk_audit("attr_value", 0, nullptr, nullptr, 1), a == 1 ? 1 : 0) << a;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the method replaces the line";
        EXPECT_EQ(seen, (Strings{"5", "attr_value", "2:1"}));
    }
}

// Being let past the rules takes both the administrative user and the administrative privilege.
// The user alone passes only set_role, which lets that user take up a role before holding the
// privilege; the privilege alone, held by alice, passes nothing.
TEST_F(SecurTest, the_administrative_user_is_let_through)
{
    ASSERT_EQ(load_root("a/*: *: no;"), 1);
    messages();
    Rfc_set_perm_user("qvd_root");
    Rfc_set_active_privilege(0);
    EXPECT_EQ(check("set_role", 0, {"role=any"}), 1);
    EXPECT_EQ(check("cv_modify"), 0);
    Rfc_set_active_privilege(ACS_PRIV_ADMIN);
    EXPECT_EQ(check("cv_modify"), 1);
    Rfc_set_perm_user("alice");
    EXPECT_EQ(check("cv_modify"), 0) << "the privilege alone passes no rule";
}

TEST_F(SecurTest, a_role_change_is_checked_and_audited)
{
    // Acs_chk_role is judged as the operation set_role with the role as its argument, so the
    // condition matches "boss" and refuses at once with an audit line. "writer" meets no rule,
    // passes and prints nothing.
    ASSERT_EQ(load_root("a/*: set_role: role = boss: no: always;"), 1);
    messages();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Acs_chk_role("boss"), 0);
    EXPECT_EQ(Acs_chk_role("writer"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AUDIT:  set_role attempt failed by alice as .\n");
}

TEST_F(SecurTest, a_check_inside_a_method_leaves_the_enclosing_check_alone)
{
    int inner = -1;
    // The inner check runs while the outer one is still collecting its results, and it refuses. If
    // both shared their state, that refusal would spoil the outer answer, which must remain yes at
    // 1 against no at 2.
    acstest::attrs().methods["nested"] = [&](ACCARGS *, MTXID, Dval *out) {
        inner = check("cv_delete");
        acstest::set_int(out, BT_BOOLEAN, 1);
        return true;
    };
    ASSERT_EQ(load_root("1: a/*: cv_modify: eval nested;\n"
                        "2: a/*: cv_modify: no;\n"
                        "a/*: cv_delete: no: never: inner;"),
              1);
    messages();
    EXPECT_EQ(check("cv_modify"), 1) << "the outer check keeps its own results";
    EXPECT_EQ(inner, 0);
}

TEST_F(SecurTest, a_method_that_reloads_the_rules_ends_the_check)
{
    // The method replaces the rules that the running check is working through. Its yes at priority
    // 0 would normally beat the no at 2, but the check ends in a refusal with a single message, as
    // its rules are gone.
    acstest::attrs().methods["reload"] = [&](ACCARGS *, MTXID, Dval *out) {
        Acs_init_secur(700);
        acstest::set_int(out, BT_BOOLEAN, 1);
        return true;
    };
    ASSERT_EQ(load_root("a/*: cv_modify: eval reload;\n2: a/*: cv_modify: no;"), 1);
    messages();
    EXPECT_EQ(check("cv_modify"), 0);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_NOT_ALLOWED});
    // This time the method loads an empty status table, which drops the rules altogether. The
    // running check is still refused, and the next one finds no rules and is allowed.
    acstest::attrs().methods["reload"] = [&](ACCARGS *, MTXID, Dval *out) {
        char *none[] = {nullptr};
        int32_t zero[] = {0};
        Acs_init_access(none, zero, 0, none, zero, zero, 0);
        acstest::set_int(out, BT_BOOLEAN, 1);
        return true;
    };
    ASSERT_EQ(load_root("a/*: cv_modify: eval reload;\n2: a/*: cv_modify: no;"), 1);
    EXPECT_EQ(check("cv_modify"), 0);
    EXPECT_EQ(check("cv_modify"), 1) << "no rules any more";
}

TEST_F(SecurTest, a_rule_text_that_cannot_be_opened_fails_the_load)
{
    // The scanner holds one text at a time, so a text left open makes the load answer 0. The same
    // rules load again once the scanner is cleaned up.
    ASSERT_EQ(Acs_token_init("left open"), 1);
    EXPECT_EQ(load_root("a/*: *: no;"), 0);
    EXPECT_TRUE(has(messages(), ACS_MSG_PARSE_INIT));
    Acs_token_cleanup();
    EXPECT_EQ(load_root("a/*: *: no;"), 1);
}

} // namespace

namespace {

/* The severity each message is raised with: its newest entry after the action. */
TEST_F(SecurTest, messages_carry_their_severities)
{
    // Empties the stack from the top down and keeps the severity of the last match it meets, the
    // one lying deepest. EMI_NOSEV means that the message was not raised at all.
    auto severity_of = [](int msgno) {
        EMI_SEV found = EMI_NOSEV;
        while (!estk_empty(0)) {
            if (estk_top(0) == msgno)
                found = estk_topsev(0);
            estk_pop(0);
        }
        return found;
    };
    // The cases run in this order and share their state: "roles" erases the role definitions, and
    // "role attribute" relies on them still being gone. ACS_MSG_NO_ATTR appears twice because its
    // severity depends on what was looked for: serious for a used set, a warning for the roles.
    struct {
        const char *what;
        std::function<void()> action;
        int msgno;
        EMI_SEV severity;
    } cases[] = {
        {"recursive use", [] { load_root("a/*: *: use security_root;"); check("cv_modify"); }, ACS_MSG_RECURSIVE_USE,
         EMI_SERIOUS},
        {"argument", [] { load_root(""); check("cv_modify", 0, {"colour=red"}); }, ACS_MSG_BAD_CHECK_ARG, EMI_SERIOUS},
        {"eval attribute", [] { load_root("a/*: *: eval gone;"); check("cv_modify"); }, ACS_MSG_NO_EVAL_ATTR,
         EMI_WARNING},
        {"used set", [] { load_root("a/*: *: use gone;"); }, ACS_MSG_NO_ATTR, EMI_SERIOUS},
        {"agent privilege", [] { load_root("a/NOPE: *: no;"); }, ACS_MSG_RULE_PRIVILEGE, EMI_WARNING},
        {"faulty set", [] { load_root("a/*: nope: no;"); }, ACS_MSG_SET_SYNTAX, EMI_SERIOUS},
        {"bad cvid", [] { Acs_chk_access(-1, ACS_READ); }, ACS_MSG_BAD_CVID, EMI_WARNING},
        {"roles", [] { acstest::attrs().texts.erase("role_definitions"); load_root(""); }, ACS_MSG_ROLES_FAILED,
         EMI_SERIOUS},
        {"role attribute", [] { load_root(""); }, ACS_MSG_NO_ATTR, EMI_WARNING},
        {"switch", [] { Acs_enable(0); }, ACS_MSG_DISABLE_REFUSED, EMI_SERIOUS},
        {"refusal", [] { load_root("a/*: *: no;"); check("cv_modify"); }, ACS_MSG_NOT_ALLOWED, EMI_SERIOUS},
    };
    for (const auto &c : cases) {
        // Entries left by the case before would be counted as this one's, so the stack is emptied
        // first.
        messages();
        c.action();
        EXPECT_EQ(severity_of(c.msgno), c.severity) << c.what;
    }
}

} // namespace
