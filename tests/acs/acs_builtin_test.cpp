// Drives the acs built-ins along two paths: straight through their generated callers with
// hand-made argument words, and from assembled DIzidu functions run against a real database.
// PROGRAM wraps the built-ins in small functions; run() executes one by name and hands back its
// integer, which the tests compare together with the error stack and the printed audit line. The
// scanner, the access switch, the user and the privilege mask outlast a call, so the order
// matters: status table, rules, switching on, then checks, and TearDown switches control off
// again.
#define QVD_SRC "tests/acs/acs_builtin_test"
/*
 * The acs built-ins: the generated callers' checks, and a DIzidu program on a database
 * made by qvd_dbcreate that loads a status table, roles and rules from the
 * administration component version's attribute rows, checks access and security rules
 * (one of them an eval rule whose method is compiled from the attribute), and is
 * refused as the rules say. The security_manager stand-in turns roles into privileges.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acc/dtxt.h"
#include "acc/exec_rfc.h"
#include "acc/rfcid.h"
#include "acs/acs.h"
#include "ccall/ccall_tables.h"
#include "dbi/db_fixture.h"
#include "dbi/dbat.h"
#include "dbi/dbt.h"
#include "peers/dizidu_db_fixture.h"

// The callers share this shape: a result cell, the number of arguments, one type code for each
// argument and one machine word for each. The tests read 0 as "refused before the call", with the
// reason on the error stack, and 1 as "called".
extern "C" int Acs_token_get_caller(CCALL_RET *, int32_t, const int32_t *, const intptr_t *);
extern "C" int Acs_chk_secur_caller(CCALL_RET *, int32_t, const int32_t *, const intptr_t *);
extern "C" int Acs_enable_caller(CCALL_RET *, int32_t, const int32_t *, const intptr_t *);
extern "C" int Acs_int_to_status_caller(CCALL_RET *, int32_t, const int32_t *, const intptr_t *);

namespace {

// The pushes follow the order of the built-in's arguments and the number after ccall is their
// count, so both must change together: init_access pushes two status arrays, their length 2, three
// transition arrays and their length 1, hence ccall:7. The arrays are parallel: "work" is 71,
// "released" is 29, and "release" leads from 71 to 29. The function tokens counts until
// Acs_token_get answers 0, then cleans up so that the next run can open the scanner.
constexpr const char *PROGRAM = R"(
.module adm
.data private const snames : array<string> = ["work", "released"]
.data private const svalues : array<integer> = [71, 29]
.data private const tnames : array<string> = ["release"]
.data private const tfrom : array<integer> = [71]
.data private const tto : array<integer> = [29]
.data private const statname : array<string> = ["new_status"]
.data private const released : array<string> = ["released"]
.data private const work : array<string> = ["work"]
.data private const setstatus : string = "cv_set_status"

.func public init_access() : integer
    push @snames
    push @svalues
    push #2
    push @tnames
    push @tfrom
    push @tto
    push #1
    ccall:7 acs:Acs_init_access -> integer
    fret stk
.end
.func public init_secur(admin : integer) : integer
    push %admin
    ccall:1 acs:Acs_init_secur -> integer
    fret stk
.end
.func public enable(flag : integer)
    push %flag
    pccall:1 acs:Acs_enable
.end
.func public access(cv : integer, modes : integer) : integer
    push %cv
    push %modes
    ccall:2 acs:Acs_chk_access -> integer
    fret stk
.end
.func public tran(cv : integer, status : string) : integer
    push %cv
    push %status
    ccall:2 acs:Acs_chk_tran -> integer
    fret stk
.end
.func public release(cv : integer) : integer
    push @setstatus
    push %cv
    push @statname
    push @released
    ccall:4 acs:Acs_chk_secur -> integer
    fret stk
.end
.func public reopen(cv : integer) : integer
    push @setstatus
    push %cv
    push @statname
    push @work
    ccall:4 acs:Acs_chk_secur -> integer
    fret stk
.end
.func public check(oper : string, cv : integer) : integer
    push %oper
    push %cv
    push @statname
    push @statname
    ccall:4 acs:Acs_chk_secur -> integer
    fret stk
.end
.func public role(role : string) : integer
    push %role
    ccall:1 acs:Acs_chk_role -> integer
    fret stk
.end
.func public status_name(value : integer) : string
    push %value
    ccall:1 acs:Acs_int_to_status -> string
    fret stk
.end
.func public status_value(name : string) : integer
    push %name
    ccall:1 acs:Acs_status_to_int -> integer
    fret stk
.end
.func public privileges(role : string) : integer
    push %role
    ccall:1 acs:Acs_get_privileges_by_role -> integer
    fret stk
.end
.func public tokens(text : string) : integer
.local n : integer = 0
    push %text
    ccall:1 acs:Acs_token_init -> integer
    pop
loop:
    ccall:0 acs:Acs_token_get -> integer
    equal #0
    jump:1 done
    pinc:1 %n
    jump loop
done:
    pccall:0 acs:Acs_token_cleanup
    fret %n
.end
)";

/* The eval method "decide": refuses quietly. */
constexpr const char *DECIDE = R"(
.module decide
.func public decide(oper : string, cv : compver, names : array<string>, values : array<string>) : integer
    fret #6
.end
)";

// A refused call may leave nothing behind but its error. The scanner is opened first, so that
// reading "left" afterwards proves the refused caller did not consume a token.
TEST(AcsCallers, the_callers_check_count_and_types_before_calling)
{
    CCALL_RET ret{};
    int32_t one[] = {CCT_INT};
    intptr_t words[] = {1, 0, 0, 0};
    ASSERT_EQ(Acs_token_init("left alone"), 1);
    EXPECT_EQ(Acs_token_get_caller(&ret, 1, one, words), 0);
    EXPECT_EQ(estk_top(0), 3900);
    EXPECT_STREQ(ret.name, "Acs_token_get");
    estk_clear(0);
    EXPECT_EQ(Acs_token_get(), ACS_TOK_WORD) << "the scanner was not touched";
    EXPECT_STREQ(Acs_token_text(), "left");
    Acs_token_cleanup();

    // The count is right, but the third code is an integer array where the names, an array of
    // strings, belong. The first word is 1, which is no string address, so the types have to be
    // checked before the built-in sees the words.
    int32_t codes[] = {CCT_STRING, CCT_INT, CCT_INTARRAY, CCT_STRARRAY};
    EXPECT_EQ(Acs_chk_secur_caller(&ret, 4, codes, words), 0);
    EXPECT_EQ(estk_top(0), 3901);
    estk_clear(0);

    CCALL_RET none{};
    EXPECT_EQ(Acs_enable_caller(&none, 1, one, words), 1);
    EXPECT_EQ(none.type, 0) << "no value stored";
    EXPECT_EQ(Acs_enabled(), 1);

    CCALL_RET text{};
    // A value without a name still gives a string, empty and not null, so the calling program can
    // use the result without a test.
    intptr_t zero[] = {0};
    EXPECT_EQ(Acs_int_to_status_caller(&text, 1, one, zero), 1);
    EXPECT_EQ(text.type, CCT_STRING);
    EXPECT_STREQ(reinterpret_cast<const char *>(text.value), "");
}

// Sets up two component versions in a real database: admin carries the roles and rule sets as
// attributes, and doc, in status 71 ("work"), is the object the checks are made on.
class AcsProgram : public dizidu_test::Program<dbtest::OpenDbTest> {
  protected:
    CVID admin = 0, doc = 0;
    void SetUp() override
    {
        Program::SetUp();
        /* A product home whose compiler is the assembler. */
        std::string home = root + "/home";
        // The rule "eval decide" has its method compiled from attribute text, which needs a
        // compiler under QVD_HOME. DECIDE is written in assembler form, so the link makes the
        // assembler answer under the compiler's name.
        std::filesystem::create_directories(home + "/bin");
        std::filesystem::create_symlink(QVD_ASM_PROGRAM, home + "/bin/qvd_acc");
        setenv("QVD_HOME", home.c_str(), 1);
        exec_install_rfc_hooks();
        load_program(PROGRAM, "adm");
        ASSERT_EQ(Omgr_addlib(Exec_getobjset(), QVD_SECURITY_MANAGER_AO), 1);

        // Both component versions and their attributes are made in one transaction and committed
        // before a test body reads them.
        ASSERT_EQ(Dbt_start(), 1);
        admin = make("admin", "71");
        doc = make("guide.txt", "71");
        // A semicolon separates the privileges of one role, and they are combined into one mask.
        // The test reads back 0x8 for writer and 0x30 for tester, so the two roles share no bit.
        attr("role_definitions", "# roles of the project\n"
                                 "writer = PRIVILEGE_TRADITIONAL_WRITER\n"
                                 "tester = PRIVILEGE_TRADITIONAL_TESTER; PRIVILEGE_TRADITIONAL_BUILD_MGR\n");
        // The first rule has no priority number, refuses, audits with "ifno" and gives its own
        // text. The second, at priority 5, hands two operations over to the set "testers", where
        // cv_delete ends in the eval method.
        attr("security_root", "writer/PRIVILEGE_TRADITIONAL_WRITER: cv_set_status: new_status = released:\n"
                              "    no: ifno: \"Writers may not release.\";\n"
                              "5: t/PRIVILEGE_TRADITIONAL_TESTER: cv_set_status, cv_delete: use testers;\n");
        attr("testers", "t/PRIVILEGE_TRADITIONAL_TESTER: cv_set_status: yes;\n"
                        "any/*: cv_delete: eval decide;\n");
        attr("decide", DECIDE);
        ASSERT_EQ(Dbt_commit(1), 1);
        Rfc_set_perm_user("alice");
    }
    void TearDown() override
    {
        // Access control can be switched off only with the administrative privilege, so the
        // privilege is set first. In the other order the call would be refused and the next test
        // would start with control on.
        Rfc_set_active_privilege(ACS_PRIV_ADMIN);
        Acs_enable(0);
        Program::TearDown();
    }
    // The status goes in as decimal text. Version "1" returns in the refusal message as
    // 'guide.txt,1:file:demo'.
    static CVID make(const char *name, const char *status)
    {
        std::string n = name;
        char v[] = "1";
        return Dbcv_create("demo", "file", n.data(), v, "bob", status, 1000, 0, 0, -1, 1, 2, nullptr);
    }
    /* A string attribute of the administration component version, its text in the
     * value text form as the attribute manager stores it. */
    void attr(const char *name, const char *text)
    {
        MTXID ctx = MTX_OPEN();
        Dstr *body = Dstr_create(ctx, text, static_cast<int32_t>(strlen(text)));
        Dval cell;
        Dval_fill(&cell, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
        Dval_set_generic(&cell, 1);
        Dstr *asc = Dutl_dval2asc(ctx, nullptr, &cell);
        ASSERT_NE(asc, nullptr);
        ATID atid = Dbat_create(admin, name, 7, DBAT_KIND_STRING, Dstr_getstr(asc), text, 0, 0);
        EXPECT_GT(atid.id, 0) << name;
        // The string body and its converted text were made in ctx, so it is closed only after
        // Dbat_create has used them.
        Mtx_close(ctx);
    }
    // Each argument is a base type and a word; for BT_STRING the word is the address of the text,
    // which must live until the call returns. The answer -99 means that the run itself failed,
    // which keeps it apart from a refusal, 0. The value is read before the context of the run
    // closes. For a function without a result, such as enable, the callers ignore the answer.
    static int run(const char *function, std::vector<std::pair<int, intptr_t>> args = {})
    {
        MTXID ctx = MTX_OPEN();
        ACCARGS *list = Interp_makeargs(ctx);
        for (auto &a : args)
            if (a.first == BT_STRING)
                Interp_strarg(list, reinterpret_cast<const char *>(a.second));
            else
                Interp_intarg(list, static_cast<int32_t>(a.second), a.first);
        Dval result;
        int ok = Interp_exec(ctx, Exec_getobjset(), OBJID_BAD, "adm", function, list, 1, &result);
        int value = ok ? Dval_get_ival(&result) : -99;
        Mtx_close(ctx);
        return value;
    }
    static intptr_t s(const char *text) { return reinterpret_cast<intptr_t>(text); }
};

TEST_F(AcsProgram, a_program_loads_the_rules_and_is_refused_as_they_say)
{
    // Acs_init_access can drop rules that are already loaded, as the reload test in
    // acs_secur_test.cpp shows, so it comes before init_secur.
    ASSERT_EQ(run("init_access"), 1);
    EXPECT_EQ(run("status_value", {{BT_STRING, s("released")}}), 29);
    ASSERT_EQ(run("init_secur", {{BT_INTEGER, admin}}), 1);
    EXPECT_EQ(messages(), std::vector<int>{}) << "roles and rule sets load cleanly";
    EXPECT_EQ(run("privileges", {{BT_STRING, s("tester")}}), 0x30);

    /* Off: everything passes. */
    Rfc_set_perm_role("writer");
    EXPECT_EQ(Rfc_get_active_privilege(), 0x8) << "security_manager answers the role table's mask";
    EXPECT_EQ(run("access", {{BT_INTEGER, doc}, {BT_INTEGER, ACS_DERIVE}}), 1);
    EXPECT_EQ(run("release", {{BT_INTEGER, doc}}), 1);

    run("enable", {{BT_INTEGER, 1}});
    ASSERT_EQ(Acs_enabled(), 1);
    EXPECT_EQ(run("access", {{BT_INTEGER, doc}, {BT_INTEGER, ACS_READ | ACS_WRITE}}), 1);
    // The same call answered 1 a few lines above, while control was off. For a document in status
    // "work" the writer's bit 0x8 gives read and write but not derive.
    EXPECT_EQ(run("access", {{BT_INTEGER, doc}, {BT_INTEGER, ACS_DERIVE}}), 0);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_NO_ACCESS});
    EXPECT_EQ(run("access", {{BT_INTEGER, -1}, {BT_INTEGER, ACS_READ}}), 0);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_BAD_CVID});
    EXPECT_EQ(run("tran", {{BT_INTEGER, doc}, {BT_STRING, s("released")}}), 0)
        << "the model of the demo types is not static";
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_MODEL_NOT_STATIC});

    /* The writer is refused the release, with the rule's text and an audit line at once. */
    testing::internal::CaptureStdout();
    EXPECT_EQ(run("release", {{BT_INTEGER, doc}}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "AUDIT:  cv_set_status attempt failed by alice as writer.\n");
    // The text has to be read before messages(), which empties the stack.
    EXPECT_EQ(top_text(), "Operation 'cv_set_status' on 'guide.txt,1:file:demo' not allowed:\nWriters may not release.");
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_NOT_ALLOWED_ON});
    // Here new_status is "work", so the condition "new_status = released" fails, no rule decides,
    // and the operation is allowed.
    EXPECT_EQ(run("reopen", {{BT_INTEGER, doc}}), 1);

    /* The tester reaches "testers" through "use" and may release. */
    Rfc_set_perm_role("tester");
    // The tester's mask 0x30 has no bit in common with the writer's 0x8, so the first rule is
    // passed over and the rule at 5 leads to the "yes" in "testers".
    EXPECT_EQ(run("release", {{BT_INTEGER, doc}}), 1);
    /* The eval method, compiled from the attribute, refuses the deletion quietly. */
    EXPECT_EQ(run("check", {{BT_STRING, s("cv_delete")}, {BT_INTEGER, doc}}), 0);
    // The method answers 6, which refuses without a message; an answer of 2 would have left one.
    EXPECT_EQ(messages(), std::vector<int>{});
    // No rule names cv_modify, and what no rule decides is allowed.
    EXPECT_EQ(run("check", {{BT_STRING, s("cv_modify")}, {BT_INTEGER, doc}}), 1);
    EXPECT_EQ(run("role", {{BT_STRING, s("writer")}}), 1);

    /* Only the administrative role switches access control off again. */
    run("enable", {{BT_INTEGER, 0}});
    EXPECT_EQ(Acs_enabled(), 1);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_DISABLE_REFUSED});
    Rfc_set_perm_role(ACS_ADMIN_ROLE);
    EXPECT_EQ(Rfc_get_active_privilege(), ACS_PRIV_ADMIN);
    run("enable", {{BT_INTEGER, 0}});
    EXPECT_EQ(Acs_enabled(), 0);
}

TEST_F(AcsProgram, the_scanner_from_dizidu_code)
{
    EXPECT_EQ(run("tokens", {{BT_STRING, s("5: a/*: cv_create: yes;")}}), 8);
    // A carriage return ends the text, so "b" is not reached.
    EXPECT_EQ(run("tokens", {{BT_STRING, s("a\rb")}}), 1);
}

} // namespace
