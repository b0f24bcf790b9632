// The tests store component versions with chosen statuses in an open database, call the access
// control functions on them, and compare both the answer and the messages left on the error stack.
// A fixture loads one small status table and one transition table, sets the user and switches
// checking on before each test body runs. Models, members and attributes come from doubles that
// the tests fill directly. The active privilege, the role and the switch are state shared between
// calls, so their order matters. Reading the messages also empties them, which lets a table of
// cases check each row on its own.
#define QVD_SRC "tests/acs/acs_test"
/*
 * Access control on a project database: the switch, status names and values, access
 * checks with the private bit and the administrative privilege, transitions with the
 * static rules, status changes, legal moves, and roles from "role_definitions".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acc/rfcid.h"
#include "acs/acs.h"
#include "acs_doubles.h"
#include "dbi/db_fixture.h"
#include "dbi/dbt.h"

namespace {

constexpr int WORK = ACS_READ | ACS_WRITE | ACS_BIND | ACS_EVAL;        /* 0x47 */
constexpr int PRIV = ACS_READ | ACS_PRIVATE;                            /* 0x21 */
// The one status here with the static bit, so only a move to it brings in the rules on models and
// members.
constexpr int RELEASED = ACS_READ | ACS_BIND | ACS_DERIVE | ACS_STATIC; /* 0x1d */
// The read bit alone, value 1, which is the text "1" expected later in the status column.
constexpr int LOCKED = ACS_READ;

class AcsTest : public dbtest::OpenDbTest {
  protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        acstest::install();
        // Names and values are parallel arrays: entry i of one belongs to entry i of the other,
        // and the counts passed below leave out the closing null and 0.
        char *snames[] = {(char *)"work", (char *)"private", (char *)"released", (char *)"locked", nullptr};
        int32_t svalues[] = {WORK, PRIV, RELEASED, LOCKED, 0};
        char *tnames[] = {(char *)"start", (char *)"release", (char *)"reopen", (char *)"lock", nullptr};
        // Read down the columns, the moves are 225 to work, work to released, released to work,
        // and work to locked. No row leaves private or locked, and the refusal tests rely on that.
        int32_t from[] = {ACS_STATUS_NEW, WORK, RELEASED, WORK, 0};
        int32_t to[] = {WORK, RELEASED, WORK, LOCKED, 0};
        ASSERT_EQ(Acs_init_access(snames, svalues, 4, tnames, from, to, 4), 1);
        Rfc_set_perm_user("alice");
        Rfc_set_active_privilege(0);
        ASSERT_EQ(Acs_enable(1), 1);
    }
    void TearDown() override
    {
        // Switching off is refused without the administrative privilege, so it must be raised
        // first. Otherwise access control would stay on after a test that ended with privilege 0.
        Rfc_set_active_privilege(ACS_PRIV_ADMIN);
        Acs_enable(0);
        OpenDbTest::TearDown();
    }
    /* A component version of that status and owner, made in a transaction of its own. */
    CVID make(const std::string &name, int status, const char *owner = "bob")
    {
        // EXPECT is used because the ASSERT macros need a function returning void. The status goes
        // in as decimal text, so RELEASED (0x1d) is passed as "29".
        EXPECT_EQ(Dbt_start(), 1);
        std::vector<char> n(name.begin(), name.end());
        n.push_back('\0');
        char v[] = "1";
        CVID id = Dbcv_create("demo", "file", n.data(), v, owner, std::to_string(status).c_str(), 1000, 0, 0, -1, 1,
                              2, nullptr);
        EXPECT_EQ(Dbt_commit(1), 1);
        return id;
    }
    /* The roles from a "role_definitions" text: Acs_init_secur's first step. */
    static int roles(const char *text)
    {
        // A null text removes the attribute, which is a different case from an attribute with no
        // roles in it.
        if (text != nullptr)
            acstest::attrs().texts["role_definitions"] = text;
        else
            acstest::attrs().texts.erase("role_definitions");
        return acs_init_privilege(700);
    }
};

TEST_F(AcsTest, status_names_and_values)
{
    EXPECT_STREQ(Acs_int_to_status(0), "");
    EXPECT_STREQ(Acs_int_to_status(WORK), "work");
    // A value without a name is shown in upper case hex with at least four digits, so 225 gives
    // 0x00E1. Negative values appear as their unsigned 32-bit pattern.
    EXPECT_STREQ(Acs_int_to_status(4660), "0x1234");
    EXPECT_STREQ(Acs_int_to_status(ACS_STATUS_NEW), "0x00E1");
    EXPECT_STREQ(Acs_int_to_status(0xABCDE), "0xABCDE");
    EXPECT_STREQ(Acs_int_to_status(-1), "0xFFFFFFFF");
    EXPECT_EQ(Acs_status_to_int("released"), RELEASED);
    EXPECT_EQ(Acs_status_to_int("Released"), -1);
    EXPECT_EQ(Acs_status_to_int("nothing"), -1);
    CVID cv = make("a.c", RELEASED);
    EXPECT_STREQ(Acs_get_status(cv), "released");
    EXPECT_EQ(acs_get_cvstatus(0), -1);
}

TEST_F(AcsTest, with_the_switch_off_every_access_passes_but_moves_are_still_checked)
{
    CVID cv = make("a.c", 0);
    // The privilege is needed to switch off, then dropped again so that the passes below can come
    // only from the switch.
    Rfc_set_active_privilege(ACS_PRIV_ADMIN);
    ASSERT_EQ(Acs_enable(0), 1);
    Rfc_set_active_privilege(0);
    EXPECT_EQ(Acs_chk_access(cv, ACS_WRITE | ACS_DERIVE), 1);
    EXPECT_EQ(Acs_chk_secur("cv_delete", cv, nullptr, nullptr), 1);
    EXPECT_EQ(Acs_chk_tran(cv, "released"), 0) << "no move from status 0";
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_BAD_TRANSITION});
}

TEST_F(AcsTest, access_by_status_owner_and_privilege)
{
    CVID work = make("w.c", WORK), priv_bob = make("p.c", PRIV, "bob"), priv_alice = make("q.c", PRIV, "alice");
    // The user is alice, so the private version of bob is refused and her own passes. One message
    // is expected for each missing bit: derive, static and write on a work version lack two bits
    // and give two messages. Privilege 0x1000 does not contain the administrative bit 0x2000,
    // while ACS_PRIV_ALL does. Id 0 passes with no message.
    struct {
        CVID cv;
        int modes;
        int privilege;
        int expected;
        std::vector<int> msgs; /* newest first */
    } cases[] = {
        {work, ACS_READ | ACS_WRITE, 0, 1, {}},
        {work, ACS_DERIVE, 0, 0, {ACS_MSG_NO_ACCESS}},
        {work, ACS_DERIVE | ACS_STATIC | ACS_WRITE, 0, 0, {ACS_MSG_NO_ACCESS, ACS_MSG_NO_ACCESS}},
        /* the private bit gives the owner every access, the bits the status lacks too */
        {priv_alice, ACS_WRITE | ACS_DERIVE, 0, 1, {}},
        {priv_bob, ACS_WRITE, 0, 0, {ACS_MSG_NO_ACCESS}},
        /* the administrative privilege passes */
        {work, ACS_DERIVE, ACS_PRIV_ADMIN, 1, {}},
        {work, ACS_DERIVE, ACS_PRIV_ALL, 1, {}},
        {work, ACS_DERIVE, 0x1000, 0, {ACS_MSG_NO_ACCESS}},
        {0, ACS_WRITE, 0, 1, {}},
    };
    for (const auto &c : cases) {
        Rfc_set_active_privilege(c.privilege);
        EXPECT_EQ(Acs_chk_access(c.cv, c.modes), c.expected) << c.cv << " " << c.modes;
        EXPECT_EQ(messages(), c.msgs) << c.cv << " " << c.modes;
    }
}

TEST_F(AcsTest, a_refusal_names_each_missing_bit_and_the_object)
{
    CVID work = make("w.c", WORK);
    EXPECT_EQ(Acs_chk_access(work, ACS_DERIVE | ACS_STATIC), 0);
    // The newest message is on top, so the derive bit was reported before the static bit. Popping
    // one entry uncovers it.
    EXPECT_EQ(top_text(), "Don't have 'static' access to object version: w.c,1:file:demo.");
    estk_pop(0);
    EXPECT_EQ(top_text(), "Don't have 'derive' access to object version: w.c,1:file:demo.");
    EXPECT_EQ(top_severity(), EMI_WARNING);
}

TEST_F(AcsTest, an_active_privilege_of_minus_one_takes_the_roles_mask)
{
    CVID work = make("w.c", WORK);
    ASSERT_EQ(roles("builder = PRIVILEGE_TRADITIONAL_BUILD_MGR\n"), 1);
    // As a plain bit mask -1 would contain every privilege, 0x2000 included. It has to be replaced
    // by the mask of the current role before any test of bits, here 0x20 for builder.
    Rfc_set_active_privilege(-1);
    Rfc_set_perm_role("builder");
    Rfc_set_active_privilege(-1);
    EXPECT_EQ(acs_current_privilege(), 0x20);
    EXPECT_EQ(Acs_chk_access(work, ACS_DERIVE), 0) << "-1 never counts as holding 0x2000";
    // Drops the refusal just caused.
    messages();
    // The definitions loaded above name only builder, yet this role still holds the administrative
    // privilege.
    Rfc_set_perm_role(ACS_ADMIN_ROLE);
    Rfc_set_active_privilege(-1);
    EXPECT_EQ(Acs_chk_access(work, ACS_DERIVE), 1);
}

TEST_F(AcsTest, a_bad_cvid_is_refused_with_a_message_and_the_process_goes_on)
{
    // Unlike id 0, which passes an access check, -1 is refused even for reading.
    EXPECT_EQ(Acs_chk_access(-1, ACS_READ), 0);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_BAD_CVID});
    EXPECT_EQ(Acs_chk_tran(-1, "work"), 0);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_BAD_CVID});
    EXPECT_EQ(Acs_chk_secur("cv_modify", -1, nullptr, nullptr), 0);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_BAD_CVID});
    EXPECT_EQ(Acs_set_status(-1, "work"), 0);
    EXPECT_EQ(Acs_legal_states(-1, MTX_OPEN()), nullptr);
    EXPECT_EQ(acs_get_cvstatus(-1), -1);
}

TEST_F(AcsTest, transitions_and_status_225)
{
    CVID fresh = make("n.c", ACS_STATUS_NEW), work = make("w.c", WORK), locked = make("l.c", LOCKED);
    // No target here has the static bit, so the answers depend on the status names and the
    // transition table alone. "private" is a known status without a row from work, which gives a
    // different message from the unknown "bogus".
    struct {
        CVID cv;
        const char *target;
        int expected;
        std::vector<int> msgs;
    } cases[] = {
        /* 225 may move to any known status, listed or not */
        {fresh, "locked", 1, {}},
        {fresh, "work", 1, {}},
        {fresh, "bogus", 0, {ACS_MSG_UNKNOWN_STATUS}},
        {work, "locked", 1, {}},
        {work, "private", 0, {ACS_MSG_BAD_TRANSITION}},
        {locked, "work", 0, {ACS_MSG_BAD_TRANSITION}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Acs_chk_tran(c.cv, c.target), c.expected) << c.cv << " -> " << c.target;
        EXPECT_EQ(messages(), c.msgs) << c.cv << " -> " << c.target;
    }
    // The call is repeated because the loop has already emptied the messages, and the text is
    // wanted here.
    EXPECT_EQ(Acs_chk_tran(locked, "work"), 0);
    EXPECT_EQ(top_text(), "Invalid state transition:  'locked' -> 'work'.");
}

TEST_F(AcsTest, legal_states_follow_the_transition_table)
{
    CVID fresh = make("n.c", ACS_STATUS_NEW), work = make("w.c", WORK), priv = make("p.c", PRIV);
    MTXID ctx = MTX_OPEN();
    // Copies the names into strings while the context is still open. A null answer and an empty
    // list both come out as an empty vector, so the missing row below is tested on the raw
    // pointer.
    auto list = [&](CVID cv) {
        std::vector<std::string> out;
        char **names = Acs_legal_states(cv, ctx);
        for (char **n = names; n != nullptr && *n != nullptr; n++)
            out.push_back(*n);
        return out;
    };
    // The list is narrower than the check: a version at 225 may also move to locked, but that move
    // is not listed.
    EXPECT_EQ(list(fresh), std::vector<std::string>{"work"}) << "only the rows from 225";
    EXPECT_EQ(list(work), (std::vector<std::string>{"released", "locked"}));
    EXPECT_EQ(list(priv), std::vector<std::string>{});
    EXPECT_EQ(Acs_legal_states(99999, ctx), nullptr) << "no such row";
    Mtx_close(ctx);
}

TEST_F(AcsTest, the_static_rules_of_a_move_to_a_static_status)
{
    CVID model_static = make("ms", RELEASED), model_work = make("mw", WORK);
    CVID cv = make("a.c", WORK), member_static = make("m1", RELEASED), member_work = make("m2", WORK);
    auto &d = acstest::cvs();
    // The version itself has status work, and the move to released is in the table, so each
    // refusal comes from the static rules. A model id of 0 or -1 refuses without a message.
    struct {
        CVID model;
        std::vector<CVID> members; /* empty: not an assembly */
        int privilege;
        int expected;
        std::vector<int> msgs;
    } cases[] = {
        {model_static, {}, 0, 1, {}},
        {model_work, {}, 0, 0, {ACS_MSG_MODEL_NOT_STATIC}},
        {0, {}, 0, 0, {}},
        {-1, {}, 0, 0, {}},
        /* the administrative privilege skips the model test, not the member test */
        {model_work, {}, ACS_PRIV_ADMIN, 1, {}},
        {0, {member_static}, ACS_PRIV_ADMIN, 1, {}},
        {0, {member_static, member_work}, ACS_PRIV_ADMIN, 0, {ACS_MSG_MEMBERS_NOT_STATIC}},
        {model_static, {member_work}, 0, 0, {ACS_MSG_MEMBERS_NOT_STATIC}},
        /* an assembly listed among its own members is not judged by its own status */
        {model_static, {cv, member_static}, 0, 1, {}},
    };
    for (const auto &c : cases) {
        d.models[cv] = c.model;
        // Members of the previous row must go, or a row with none would still be judged as an
        // assembly.
        d.members.clear();
        if (!c.members.empty())
            d.members[cv] = c.members;
        Rfc_set_active_privilege(c.privilege);
        EXPECT_EQ(Acs_chk_tran(cv, "released"), c.expected) << c.model << " " << c.members.size();
        EXPECT_EQ(messages(), c.msgs) << c.model << " " << c.members.size();
    }
    // The last row left a static model and privilege 0, so the failing member list is the only
    // cause of the refusal. The flag stays set for the move to locked, which passes because the
    // member list does not matter there.
    d.members[cv] = {member_static};
    d.members_fail = true;
    EXPECT_EQ(Acs_chk_tran(cv, "released"), 0) << "no member list";
    EXPECT_EQ(messages(), std::vector<int>{});
    EXPECT_EQ(Acs_chk_tran(cv, "locked"), 1) << "a target without the static bit";
}

TEST_F(AcsTest, a_status_change_is_stored_as_decimal_text_and_empties_the_cache)
{
    CVID cv = make("a.c", WORK);
    // Fills the cache with 0x47 first. Without this read, the later check for LOCKED could pass
    // even if the change left an old entry behind.
    EXPECT_EQ(acs_get_cvstatus(cv), WORK) << "now cached";
    ASSERT_EQ(Acs_set_status(cv, "locked"), 1);
    EXPECT_EQ(Dbt_intransac(), 0);
    EXPECT_EQ(one("select status from compver where id = " + std::to_string(cv)), "1");
    EXPECT_EQ(acs_get_cvstatus(cv), LOCKED);
    EXPECT_EQ(Acs_set_status(cv, "work"), 0) << "no move from locked";
    EXPECT_EQ(Dbt_intransac(), 0) << "the transaction is cancelled";
    EXPECT_EQ(one("select status from compver where id = " + std::to_string(cv)), "1");
    EXPECT_EQ(Acs_set_status(0, "work"), 0);
}

TEST_F(AcsTest, roles_from_the_role_definitions)
{
    // Masks are the union of the names on a line: 0x1 and 0x8 give 0x9. An unknown name is
    // reported and skipped while the rest of its line counts. A second line for the same role
    // replaces the first, so the result is 0x10 and not 0x18. A line of separators stops the
    // reading, so "later" is never defined.
    struct {
        const char *text;
        const char *role;
        int mask;
        int answer;
        std::vector<int> msgs;
    } cases[] = {
        {"dev = PRIVILEGE_TRADITIONAL_DEVELOPER; PRIVILEGE_TRADITIONAL_WRITER\n", "dev", 0x9, 1, {}},
        {"  # a comment\n\n\t\ndev PRIVILEGE_TRADITIONAL_TESTER", "dev", 0x10, 1, {}},
        {"all = *\n", "all", ACS_PRIV_ALL, 1, {}},
        {"dev = NOT_A_PRIVILEGE PRIVILEGE_TRADITIONAL_WRITER\n", "dev", 0x8, 1, {ACS_MSG_ROLE_PRIVILEGE}},
        {"dev = PRIVILEGE_TRADITIONAL_WRITER\ndev = PRIVILEGE_TRADITIONAL_TESTER\n", "dev", 0x10, 1, {}},
        {"dev\n", "dev", 0, 1, {}},
        /* a line of separators only: the roles before it stay */
        {"dev = PRIVILEGE_TRADITIONAL_WRITER\n=;=\nlater = *\n", "dev", 0x8, 0, {ACS_MSG_ROLE_SYNTAX}},
        {"dev = PRIVILEGE_TRADITIONAL_WRITER\n=;=\nlater = *\n", "later", 0, 0, {ACS_MSG_ROLE_SYNTAX}},
        /* "qvd_admin" always holds the administrative privilege */
        {"qvd_admin = PRIVILEGE_TRADITIONAL_WRITER\n", "qvd_admin", 0x2008, 1, {}},
        {nullptr, "qvd_admin", ACS_PRIV_ADMIN, 0, {ACS_MSG_NO_ATTR}},
        {nullptr, "dev", 0, 0, {ACS_MSG_NO_ATTR}},
    };
    for (const auto &c : cases) {
        // Each load starts afresh, even a failing one: "dev" has mask 0 in the last row although
        // earlier rows defined it.
        EXPECT_EQ(roles(c.text), c.answer) << (c.text ? c.text : "(none)");
        EXPECT_EQ(Acs_get_privileges_by_role(c.role), c.mask) << (c.text ? c.text : "(none)") << c.role;
        EXPECT_EQ(messages(), c.msgs) << (c.text ? c.text : "(none)");
    }
}

TEST_F(AcsTest, privilege_names)
{
    // The mask for "*" leaves out bits 14, 15 and 31, so it differs from -1.
    EXPECT_EQ(is_legal_privilege_name("*"), 0x7fff3fff);
    EXPECT_EQ(is_legal_privilege_name("PRIVILEGE_TRADITIONAL_QVD_ADMIN"), 0x2000);
    EXPECT_EQ(is_legal_privilege_name("PRIVILEGE_TRANSITION_STATE"), 0x800000);
    EXPECT_EQ(is_legal_privilege_name("privilege_transition_state"), ACS_PRIV_UNKNOWN);
    int rows = 0, all = 0;
    for (const Priv_def *p = Priv_defs; p->name != nullptr; p++, rows++)
        all |= p->bit;
    EXPECT_EQ(rows, 19);
    EXPECT_EQ(all & ~ACS_PRIV_ALL, 0) << "every named bit lies inside *";
}

TEST_F(AcsTest, a_string_attribute_of_another_type_is_refused)
{
    // An attribute of the wrong type leaves a message, while one that cannot be read gives null
    // silently.
    acstest::attrs().integers["role_definitions"] = 5;
    EXPECT_EQ(acs_string_attr(700, "role_definitions"), nullptr);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_NOT_STRING});
    acstest::attrs().unreadable.push_back("x");
    EXPECT_EQ(acs_string_attr(700, "x"), nullptr);
    EXPECT_EQ(messages(), std::vector<int>{});
    acstest::attrs().texts["y"] = "text";
    EXPECT_STREQ(acs_string_attr(700, "y"), "text");
}

TEST_F(AcsTest, once_on_only_the_administrative_privilege_switches_access_control_off)
{
    // A status constant serves as a privilege here: 0x21 is not zero but lacks 0x2000, so holding
    // some other privilege is not enough.
    Rfc_set_active_privilege(PRIV);
    EXPECT_EQ(Acs_enable(0), 0);
    EXPECT_EQ(messages(), std::vector<int>{ACS_MSG_DISABLE_REFUSED});
    EXPECT_EQ(Acs_enabled(), 1);
    EXPECT_EQ(Acs_enable(1), 1) << "switching on stays open to all";
    Rfc_set_active_privilege(ACS_PRIV_ADMIN);
    EXPECT_EQ(Acs_enable(0), 1);
    EXPECT_EQ(Acs_enabled(), 0);
}

TEST_F(AcsTest, new_tables_discard_the_roles)
{
    ASSERT_EQ(roles("dev = *\n"), 1);
    EXPECT_EQ(Acs_get_privileges_by_role("dev"), ACS_PRIV_ALL);
    char *none[] = {nullptr};
    int32_t zero[] = {0};
    // Loading empty tables succeeds and clears statuses and roles alike, so roles must be loaded
    // after the tables.
    ASSERT_EQ(Acs_init_access(none, zero, 0, none, zero, zero, 0), 1);
    EXPECT_EQ(Acs_get_privileges_by_role("dev"), 0);
    EXPECT_EQ(Acs_status_to_int("work"), -1);
    /* counts beyond the names given are cut to them */
    char *one_name[] = {(char *)"solo", nullptr};
    int32_t one_value[] = {3, 0};
    // The counts claim five statuses and seven transitions, but the arrays name one and none.
    // Reading must stop at the closing null, or it would run past their ends.
    ASSERT_EQ(Acs_init_access(one_name, one_value, 5, none, zero, zero, 7), 1);
    EXPECT_EQ(Acs_status_to_int("solo"), 3);
    EXPECT_STREQ(Acs_int_to_status(3), "solo");
}

} // namespace
