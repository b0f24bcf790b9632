#define QVD_SRC "tests/cvm/cvm_rel_test"
/*
 * cvm_rel_test.cpp - status changes, history links and named relationships of component
 * versions on a database made by qvd_dbcreate, with access control on, security rules
 * read from a double of the administration component version, and the events read back
 * from the repevent stand-in; then the same operations as compver methods of an
 * assembled DIzidu program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../acs/acs_doubles.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/rfcid.h"
#include "acc/dutl.h"
#include "am/am_changes.h"
#include "acs/acs.h"
#include "am/amd.h"
#include "cvm/cvm_rel.h"
#include "dbi/db_fixture.h"
#include "dbi/dbre.h"
#include "dbi/dbt.h"
#include "peers/dizidu_db_fixture.h"
#include "mtx_census.h"

namespace {

using Ids = std::vector<CVID>;

// The value is what a CV stores as its status, written as a decimal number: work is "15", review
// "13" and done "77". The names exist only in the tables given to Acs_init_access.
constexpr int WORK = 0x0f, REVIEW = 0x0d, DONE = 0x4d;

// Holds the three CVs, a context for returned lists and the access control state. SetUp and
// TearDown must stay a pair, since the access settings are made through global functions and not
// kept in the fixture.
class RelTest : public dbtest::OpenDbTest {
  protected:
    CVID a = 0, b = 0, c = 0;
    MTXID ctx = MTXID_BAD;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        // The double's attributes outlive a test, so they are emptied first; otherwise security
        // rules loaded by one test would apply to the next.
        acstest::attrs() = acstest::Attrs{};
        acstest::attrs().texts["role_definitions"] = "writer = PRIVILEGE_TRADITIONAL_WRITER\n";
        Acs_set_attr_ops(&acstest::attr_ops);
        char *snames[] = {(char *)"work", (char *)"review", (char *)"done", nullptr};
        int32_t svalues[] = {WORK, REVIEW, DONE, 0};
        char *tnames[] = {(char *)"submit", (char *)"reject", (char *)"finish", nullptr};
        // from and to are read in pairs with the names above: submit goes from work to review,
        // reject from review to work, finish from review to done. There is no pair from work to
        // done and none that leaves done, and the tests rely on both gaps.
        int32_t from[] = {WORK, REVIEW, REVIEW, 0}, to[] = {REVIEW, WORK, DONE, 0};
        ASSERT_EQ(Acs_init_access(snames, svalues, 3, tnames, from, to, 3), 1);
        ASSERT_EQ(Acs_init_secur(40), 1);
        // The CVs are made before access control is switched on, and are owned by alice, who
        // becomes the current user a few lines below.
        a = make("a.c", WORK);
        b = make("b.c", WORK);
        c = make("c.c", WORK);
        ctx = MTX_OPEN();
        Rfc_set_perm_user("alice");
        Rfc_set_perm_role("writer");
        Rfc_set_active_privilege(0x8);
        ASSERT_EQ(Acs_enable(1), 1);
        // Called for its side effect: what was logged while the CVs were made counts as seen, and
        // a test begins with no pending events.
        module_events();
        ASSERT_EQ(messages(), std::vector<int>{});
    }
    void TearDown() override
    {
        // Access control is taken down while the double and the database are still there; the base
        // fixture goes last.
        Rfc_set_active_privilege(ACS_PRIV_ADMIN);
        Acs_enable(0);
        Acs_set_attr_ops(nullptr);
        Mtx_close(ctx);
        OpenDbTest::TearDown();
    }
    // Creates a file CV, version 1, in the demo model within its own transaction and returns its
    // id. It uses EXPECT, not ASSERT, because an ASSERT cannot be used in a function that returns
    // a value.
    static CVID make(const char *name, int status)
    {
        EXPECT_EQ(Dbt_start(), 1);
        // A writable copy, since the create call takes the name as a non-const pointer.
        std::string n = name;
        char v[] = "1";
        CVID id = Dbcv_create("demo", "file", n.data(), v, "alice", std::to_string(status).c_str(), 1000, 0, 0, -1,
                              112, 100, nullptr);
        EXPECT_EQ(Dbt_commit(1), 1);
        EXPECT_GT(id, 0);
        return id;
    }
    /* Loads the rule set "security_root" with the text. */
    static void rules(const std::string &text)
    {
        // The text replaces the former rules as a whole, so rules("") removes them. Initialising
        // again makes access control take up the new text.
        acstest::attrs().texts["security_root"] = text;
        ASSERT_EQ(Acs_init_secur(40), 1);
    }
    /* The events reported since the last call: the log of the repevent stand-in. */
    std::string module_events()
    {
        // The log only grows during a test, and the part past the length already seen is new. With
        // "q9;D;" seen and "q9;D;q4;q36;D;" in the log, the result is "q4;q36;D;". In these
        // strings D closes a commit and X a cancelled transaction. A log shorter than before would
        // make substr throw.
        std::string log = module_text("repevent", "log");
        std::string fresh = log.substr(seen_.size());
        seen_ = log;
        return fresh;
    }
    // Turns a list ended by 0 into a vector; a null list counts as empty. Use it where the order
    // of the rows is not promised, and in_order where the order is what is tested.
    static Ids sorted(Entid *list)
    {
        Ids ids;
        for (Entid *p = list; p != nullptr && *p != 0; ++p)
            ids.push_back(*p);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static Ids in_order(Entid *list)
    {
        Ids ids;
        for (Entid *p = list; p != nullptr && *p != 0; ++p)
            ids.push_back(*p);
        return ids;
    }
    static std::string rows() { return one("select count(*) from relate"); }
    static std::string status_of(CVID cv) { return Dbcv_status(cv) != nullptr ? Dbcv_status(cv) : "<none>"; }
    // Puts the times back to 1000, a value far below the current time, so that "> 1000" means
    // "touched since".
    static void reset_mtimes(std::initializer_list<CVID> cvs)
    {
        for (CVID cv : cvs)
            ASSERT_EQ(sql("update compver set modify_time = 1000 where id = " + std::to_string(cv)), 0);
        // The update went past the database layer, which may still hold the old rows; dropping its
        // cache makes the next read see 1000.
        Dbs_uncache();
    }
    static bool has(const std::vector<int> &msgs, int n) { return std::find(msgs.begin(), msgs.end(), n) != msgs.end(); }

  private:
    // The log as it was at the last module_events call; its length marks where new events begin.
    std::string seen_;
};

TEST_F(RelTest, a_status_moves_only_along_legal_transitions)
{
    // The rows are steps of one story and must keep their order: each starts from the status the
    // one before left. Thus "done" is refused in the second row, from work, and accepted in the
    // fifth, from review.
    struct Case {
        const char *to;
        int answer;
        int msgno;          /* 0: none */
        int status_after;   /* the stored value */
        const char *events; /* reported by the change */
        bool mtime_moved;
    } cases[] = {
        {"work", 1, 0, WORK, "", false}, /* no move: no hook, event or time */
        {"done", 0, ACS_MSG_BAD_TRANSITION, WORK, "", false},
        {"gone", 0, ACS_MSG_UNKNOWN_STATUS, WORK, "", false},
        {"review", 1, 0, REVIEW, "q9;D;", true},
        {"done", 1, 0, DONE, "q9;D;", true},
        {"work", 0, ACS_MSG_BAD_TRANSITION, DONE, "", false},
    };
    for (const Case &k : cases) {
        // Reset for each row, so a moved time can only come from that row's change.
        reset_mtimes({a});
        EXPECT_EQ(Cvm_set_status(a, k.to), k.answer) << k.to;
        std::vector<int> msgs = messages();
        if (k.msgno != 0)
            EXPECT_TRUE(has(msgs, k.msgno)) << k.to;
        else
            EXPECT_EQ(msgs, std::vector<int>{}) << k.to;
        EXPECT_EQ(status_of(a), std::to_string(k.status_after)) << k.to;
        // Refused changes are expected to log nothing at all, not even a cancelled transaction.
        EXPECT_EQ(module_events(), k.events) << k.to;
        EXPECT_EQ(Dbcv_modify_time(a) > 1000, k.mtime_moved) << k.to;
    }
}

TEST_F(RelTest, the_status_rule_is_asked_first_and_the_audit_carries_no_arguments)
{
    /* Refused even when the status would not change. */
    rules("a/*: cv_set_status: new_status = work: no;\n a/*: cv_set_status: new_status = review: yes: always;");
    // The first rule refuses the move to work, the status a already has, which shows that the rule
    // is asked before the two statuses are compared. The second permits review and asks for an
    // audit line.
    EXPECT_EQ(Cvm_set_status(a, "work"), 0);
    EXPECT_TRUE(has(messages(), ACS_MSG_NOT_ALLOWED_ON));
    // The audit line goes to standard output, so the call is wrapped in a capture and the whole
    // text compared.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Cvm_set_status(a, "review"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AUDIT:  cv_set_status succeeded by alice as writer.\n");
    /* The default alone: no rule, but the move is still checked. */
    EXPECT_EQ(Cvm_set_status_dflt(b, "done"), 0);
    EXPECT_TRUE(has(messages(), ACS_MSG_BAD_TRANSITION));
    EXPECT_EQ(Cvm_set_status_dflt(b, "review"), 1);
    EXPECT_EQ(status_of(b), std::to_string(REVIEW));
}

/* A status change tells every attribute; what that reads lives only as long as the
 * call: moving back and forth leaves no block in any context. */
TEST_F(RelTest, status_changes_leave_nothing_behind_in_any_context)
{
    // Two attributes are stored on the CV first, so that a status change has something to tell.
    for (const char *name : {"note", "size"}) {
        Dval v;
        Dval_fill(&v, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
        Dval_set_ptr(&v, Dstr_create(ctx, "text", 0));
        Dval_set_generic(&v, 1);
        ASSERT_EQ(Amd_create_setval(a, name, ctx, 23, &v), 1) << name;
    }
    // One round goes through both the checked form and the default form and ends in work again, so
    // it can be repeated without limit.
    auto round = [&] {
        ASSERT_EQ(Cvm_set_status(a, "review"), 1);
        ASSERT_EQ(Cvm_set_status(a, "work"), 1);
        ASSERT_EQ(Cvm_set_status_dflt(a, "review"), 1);
        ASSERT_EQ(Cvm_set_status_dflt(a, "work"), 1);
    };
    // The first round is left out of the measurement: blocks that are allocated once and then kept
    // would otherwise count as growth.
    round();
    mtx_census::Census before = mtx_census::take();
    for (int i = 0; i < 5; i++)
        round();
    EXPECT_EQ(mtx_census::take().grown_since(before), "");
}

TEST_F(RelTest, history_links_are_made_walked_and_unmade_with_their_events)
{
    reset_mtimes({a, b});
    // The first argument is the successor: this makes a the predecessor of b.
    ASSERT_EQ(Cvm_add_pred(b, a), 1);
    EXPECT_EQ(module_events(), "q4;q36;D;");
    EXPECT_GT(Dbcv_modify_time(a), 1000);
    EXPECT_GT(Dbcv_modify_time(b), 1000);
    /* Once more: no second row, but the times and events again. */
    reset_mtimes({a, b});
    ASSERT_EQ(Cvm_add_pred(b, a), 1);
    EXPECT_EQ(module_events(), "q4;q36;D;");
    EXPECT_GT(Dbcv_modify_time(a), 1000);
    EXPECT_EQ(rows(), "1");
    ASSERT_EQ(Cvm_add_pred(c, b), 1);
    // Consumes the events of the second link, which would otherwise appear in the check after
    // del_pred.
    module_events();

    EXPECT_EQ(sorted(Cvm_predecessors(ctx, b)), Ids{a});
    EXPECT_EQ(sorted(Cvm_successors(ctx, b)), Ids{c});
    // The walk includes its starting point and goes outwards: from c over b to a. A CV without
    // predecessors therefore gives a list of one, itself, not an empty list.
    EXPECT_EQ(in_order(Cvm_all_predecessors(ctx, c)), (Ids{c, b, a}));
    EXPECT_EQ(in_order(Cvm_all_successors(ctx, a)), (Ids{a, b, c}));
    EXPECT_EQ(in_order(Cvm_all_predecessors(ctx, a)), Ids{a});
    EXPECT_EQ(Cvm_is_predecessor_of(ctx, a, c), 1);
    EXPECT_EQ(Cvm_is_predecessor_of(ctx, c, a), 0);

    ASSERT_EQ(Cvm_del_pred(c, b), 1);
    EXPECT_EQ(module_events(), "q7;q37;D;");
    EXPECT_EQ(sorted(Cvm_successors(ctx, b)), Ids{});

    /* A successor without write access takes no link; the no-check form still does. */
    ASSERT_EQ(Cvm_set_status(c, "review"), 1);
    module_events();
    // c is in review now, which denies writing, and the link is written on the successor's side.
    // The row count stays at 1, the link between a and b.
    EXPECT_EQ(Cvm_add_pred(c, b), 0);
    EXPECT_TRUE(has(messages(), ACS_MSG_NO_ACCESS));
    EXPECT_EQ(module_events(), "X;") << "the cancelled transaction's events are discarded";
    EXPECT_EQ(rows(), "1");
    EXPECT_EQ(Cvm_add_pred_no_check(c, b), 1);
    EXPECT_EQ(rows(), "2");
}

TEST_F(RelTest, named_relationships_touch_both_ends_and_report_both_events)
{
    reset_mtimes({a, b});
    ASSERT_EQ(Cvm_relate(a, "uses", b), 1);
    std::string as = std::to_string(a), bs = std::to_string(b);
    EXPECT_EQ(module_events(), "q32;q34;D;");
    // Both ids must occur next to the relationship name, so the details tell which CVs are
    // concerned as well as what kind of link it is.
    std::string details = module_text("repevent", "details");
    EXPECT_NE(details.find(bs + ":uses"), std::string::npos) << details;
    EXPECT_NE(details.find(as + ":uses"), std::string::npos) << details;
    EXPECT_GT(Dbcv_modify_time(a), 1000);
    EXPECT_GT(Dbcv_modify_time(b), 1000);

    // The third argument is the direction: 1 goes from the source to its targets, 0 from a target
    // back to its sources. Asking a with 0 finds nothing, since a is only a source.
    EXPECT_EQ(sorted(Cvm_related_cvs(a, "uses", 1, ctx)), Ids{b});
    EXPECT_EQ(sorted(Cvm_related_cvs(b, "uses", 0, ctx)), Ids{a});
    EXPECT_EQ(sorted(Cvm_related_cvs(a, "uses", 0, ctx)), Ids{});
    // The array of names ends with a null pointer, and an incoming link is enough for its name to
    // be listed: b is only the target here.
    char **names = Cvm_relationships(b, ctx);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "uses");
    EXPECT_EQ(names[1], nullptr);

    Dval at;
    ASSERT_EQ(Cvm_relation_create_time(a, "uses", b, &at), 1);
    EXPECT_EQ(Dval_get_basetype(&at), BT_TIME);
    EXPECT_GT(Dval_get_ival(&at), 1000);
    ASSERT_EQ(Cvm_set_relation_create_time(a, "uses", b, 4711), 1);
    ASSERT_EQ(Cvm_relation_create_time(a, "uses", b, &at), 1);
    EXPECT_EQ(Dval_get_ival(&at), 4711);
    // The relation runs from a to b; asked the other way round, the call still succeeds and the
    // time is 0.
    ASSERT_EQ(Cvm_relation_create_time(b, "uses", a, &at), 1);
    EXPECT_EQ(Dval_get_ival(&at), 0) << "absent";

    /* The variants without modify times still report. */
    reset_mtimes({a, b});
    ASSERT_EQ(Cvm_unrelate_nomodtime(a, "uses", b), 1);
    EXPECT_EQ(module_events(), "D;q33;q35;D;") << "setting the time commits a level without events";
    EXPECT_EQ(Dbcv_modify_time(a), 1000);
    EXPECT_EQ(Dbcv_modify_time(b), 1000);
    EXPECT_EQ(rows(), "0");
    ASSERT_EQ(Cvm_relate_nomodtime(a, "uses", b), 1);
    EXPECT_EQ(Dbcv_modify_time(b), 1000);
    ASSERT_EQ(Cvm_unrelate(a, "uses", b), 1);
    // Two operations are read at once: q32 and q34 come from the relate without modify times, q33
    // and q35 from the plain unrelate, each closed by its own D.
    EXPECT_EQ(module_events(), "q32;q34;D;q33;q35;D;");
    EXPECT_GT(Dbcv_modify_time(b), 1000);
}

TEST_F(RelTest, a_refused_or_failed_relate_leaves_no_row_time_event_or_audit)
{
    // The narrow rule refuses one name; the second permits the rest with an audit line, which
    // makes it visible if a failed relate were reported as a success.
    rules("a/*: cv_relate: relationship = forbidden: no;\n a/*: cv_relate: yes: always;");
    reset_mtimes({a, b});
    // Three points of failure: the rule, write access to the source and the insert itself. In each
    // case the transaction is cancelled, hence "X;" with no event before it.
    struct Case {
        const char *what;
        CVID from;
        const char *name;
        int msgno;
    } cases[] = {
        {"the rule refuses", a, "forbidden", ACS_MSG_NOT_ALLOWED_ON},
        {"the source is not writable", c, "uses", ACS_MSG_NO_ACCESS},
        {"the row cannot be stored", a, "uses", DBAD_MSG_SQL},
    };
    ASSERT_EQ(Cvm_set_status(c, "review"), 1);
    // The status change of c has just moved its modify time, so the times are reset again, this
    // time with c included.
    reset_mtimes({a, b, c});
    module_events();
    for (const Case &k : cases) {
        // The database error is planted for the last row only and removed at the end of the loop,
        // so the successful relate below can store its row.
        if (k.msgno == DBAD_MSG_SQL)
            hook_error("insert into relate", 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Cvm_relate(k.from, k.name, b), 0) << k.what;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("AUDIT:  cv_relate succeeded"), std::string::npos) << k.what << ": " << out;
        std::vector<int> msgs = messages();
        EXPECT_TRUE(has(msgs, k.msgno)) << k.what << " " << (msgs.empty() ? 0 : msgs.back());
        EXPECT_EQ(module_events(), "X;") << k.what;
        EXPECT_EQ(rows(), "0") << k.what;
        EXPECT_EQ(Dbcv_modify_time(k.from), 1000) << k.what;
        EXPECT_EQ(Dbcv_modify_time(b), 1000) << k.what;
        hook_clear();
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(Cvm_relate(a, "uses", b), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AUDIT:  cv_relate succeeded by alice as writer.\n");
}

TEST_F(RelTest, unrelating_everything_goes_through_each_unrelate_and_one_refusal_cancels_all)
{
    // c is given each kind of link: incoming ones from a and b, an outgoing one to b and one to
    // itself.
    ASSERT_EQ(Cvm_relate(a, "uses", c), 1);
    ASSERT_EQ(Cvm_add_pred(c, b), 1);
    ASSERT_EQ(Cvm_relate(c, "needs", b), 1);
    ASSERT_EQ(Cvm_relate(c, "self", c), 1);
    module_events();

    // The refused relation is the last one to be handled, so others have already been removed when
    // the refusal comes. Four rows afterwards show that these removals were rolled back.
    rules("a/*: cv_unrelate: relationship = needs: no;");
    EXPECT_EQ(Cvm_unrelate_all(c), 0);
    EXPECT_TRUE(has(messages(), ACS_MSG_NOT_ALLOWED_ON));
    EXPECT_EQ(rows(), "4");
    std::string events = module_events();
    EXPECT_EQ(events.substr(events.size() - 2), "X;") << events;

    rules("");
    ASSERT_EQ(Cvm_unrelate_all(c), 1);
    EXPECT_EQ(rows(), "0");
    events = module_events();
    /* Incoming first: (a, uses, c), (b, successor, c) and the self relation, then (c, needs, b). */
    EXPECT_NE(events.find("q7;q37;"), std::string::npos) << events;
    // rfind is needed here because (a, uses, c) and the self relation report the same pair of
    // events; the last occurrence belongs to needs. The history link has events of its own and
    // find is enough.
    size_t needs = events.rfind("q33;q35;");
    size_t succ = events.find("q7;q37;");
    EXPECT_LT(succ, needs) << events;
    EXPECT_EQ(events.substr(events.size() - 2), "D;") << events;
}

TEST_F(RelTest, rows_unrelated_from_everything_set_the_modify_time_through_the_manager)
{
    ASSERT_EQ(Cvm_relate(a, "uses", b), 1);
    reset_mtimes({a});
    module_events();
    // This calls the database layer directly, so the test opens and commits the transaction
    // itself, as the Cvm functions did for it elsewhere.
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(Dbre_unrelate_all(a), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(rows(), "0");
    EXPECT_GT(Dbcv_modify_time(a), 1000);
}

TEST_F(RelTest, with_the_permanent_cache_the_model_chooses_the_touched_ends_and_the_events)
{
    // Stores a text attribute on CV 100, the model of the three file CVs.
    auto model_text = [&](const char *name, const char *text) {
        Dstr *body = Dstr_create(ctx, text, static_cast<int32_t>(strlen(text)));
        Dval cell;
        Dval_fill(&cell, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
        Dval_set_generic(&cell, 1);
        ASSERT_EQ(Amd_create_setval(100, name, ctx, 23, &cell), 1) << name;
    };
    model_text("noupdate_source_relations", "uses");
    model_text("send_relate_event_on_target", "uses successor");
    // The attributes are written before the model is read. The cache is switched on just for that
    // read and off again; the next check shows that what was loaded stays in it.
    Dbs_set_perm_cache(1);
    ASSERT_NE(Dbcv_get_cvinfo(100, 1), nullptr);
    Dbs_set_perm_cache(0);
    ASSERT_EQ(Dbcv_has_perm_cache(), 1);
    module_events();
    // "uses" is in both lists: the source keeps its time and the target's event q34 is sent alone.
    // "usesx" is in neither: both times move and there is no event. "successor" is in the event
    // list only, so both times move and q4 comes without the q36 seen in the test of history
    // links.
    struct Case {
        const char *name;
        bool from_moved, to_moved;
        const char *events;
    } cases[] = {
        {"uses", false, true, "q34;D;"},
        {"usesx", true, true, "D;"}, /* a longer name is not the listed word */
        {"successor", true, true, "q4;D;"},
    };
    for (const Case &k : cases) {
        reset_mtimes({a, b});
        ASSERT_EQ(Cvm_relate(a, k.name, b), 1) << k.name << " " << messages().size();
        EXPECT_EQ(Dbcv_modify_time(a) > 1000, k.from_moved) << k.name;
        EXPECT_EQ(Dbcv_modify_time(b) > 1000, k.to_moved) << k.name;
        EXPECT_EQ(module_events(), k.events) << k.name;
    }
}

TEST(CvmWordListed, names_count_only_as_whole_words)
{
    // Words are separated by blanks, tabs or line ends. "usesx uses" shows that the search goes on
    // after a partial match, "u" that a text shorter than the name is handled, and the last row
    // that an empty name is not listed even between two blanks.
    struct Case {
        const char *text, *name;
        int listed;
    } cases[] = {
        {"uses", "uses", 1},        {"a uses b", "uses", 1}, {"uses\tneeds", "needs", 1},
        {"usesx", "uses", 0},       {"xuses", "uses", 0},    {"usesx uses", "uses", 1},
        {"", "uses", 0},            {"u", "uses", 0},        {"successor\n", "successor", 1},
        {"a  b", "", 0},
    };
    for (const Case &k : cases)
        EXPECT_EQ(cvm_word_listed(k.text, k.name), k.listed) << "'" << k.text << "' '" << k.name << "'";
}

/* ---- the compver methods -------------------------------------------------------------------- */

constexpr const char *PROGRAM = R"(
.module t
.func public add_pred(c : compver, p : compver) : boolean
    push %p
    cv:66 %c
    fret stk
.end
.func public del_pred(c : compver, p : compver) : boolean
    push %p
    cv:67 %c
    fret stk
.end
.func public preds(c : compver) : array<compver>
    cv:69 %c
    fret stk
.end
.func public succs(c : compver) : array<compver>
    cv:70 %c
    fret stk
.end
.func public all_preds(c : compver) : array<compver>
    cv:188 %c
    fret stk
.end
.func public all_succs(c : compver) : array<compver>
    cv:189 %c
    fret stk
.end
.func public is_pred(c : compver, o : compver) : boolean
    push %o
    cv:190 %c
    fret stk
.end
.func public relate(c : compver, n : string, o : compver) : boolean
    push %n
    push %o
    cv:162 %c
    fret stk
.end
.func public unrelate(c : compver, n : string, o : compver) : boolean
    push %n
    push %o
    cv:163 %c
    fret stk
.end
.func public dflt_relate(c : compver, n : string, o : compver) : boolean
    push %n
    push %o
    cv:195 %c
    fret stk
.end
.func public related(c : compver, n : string, dir : boolean) : array<compver>
    push %n
    push %dir
    cv:164 %c
    fret stk
.end
.func public relationships(c : compver) : array<string>
    cv:165 %c
    fret stk
.end
.func public ctime(c : compver, n : string, o : compver) : time
    push %n
    push %o
    cv:199 %c
    fret stk
.end
.func public set_ctime(c : compver, n : string, o : compver, at : time) : boolean
    push %n
    push %o
    push %at
    cv:200 %c
    fret stk
.end
.func public dflt_set_status(c : compver, s : string) : boolean
    push %s
    cv:92 %c
    fret stk
.end
; relate with an uninitialised name
.func public relate_uninit(c : compver, o : compver) : boolean
.local n : string
    push %n
    push %o
    cv:162 %c
    fret stk
.end
)";

using dizidu_test::Arg;

// Runs the operations of RelTest through the program above. Both sorted functions are named
// because the one in Program would otherwise hide the one in RelTest, which takes a list ended by
// 0.
class RelMethods : public dizidu_test::Program<RelTest> {
  protected:
    using Program::sorted;
    using RelTest::sorted;
    void SetUp() override
    {
        Program::SetUp();
        load_program(PROGRAM);
    }
    /* An array result's ids, sorted unless the order is what is asked. */
    Ids list(const char *fn, const std::vector<Arg> &args, bool sort = true)
    {
        return sort ? sorted(words(fn, args)) : words(fn, args);
    }
    // Wraps a number as a boolean value; at() does the same for a time. The base type has to match
    // the parameter declared in the program.
    static Dval boolean(int v)
    {
        Dval d;
        Dval_fill(&d, BT_BOOLEAN, DVF_INIT, MTXID_BAD, v);
        return d;
    }
    static Dval at(int v)
    {
        Dval d;
        Dval_fill(&d, BT_TIME, DVF_INIT, MTXID_BAD, v);
        return d;
    }
};

TEST_F(RelMethods, a_program_links_relates_walks_and_unmakes)
{
    EXPECT_EQ(word("add_pred", {b, a}), 1);
    EXPECT_EQ(word("add_pred", {c, b}), 1);
    EXPECT_EQ(list("preds", {b}), Ids{a});
    EXPECT_EQ(list("succs", {b}), Ids{c});
    EXPECT_EQ(list("all_preds", {c}, false), (Ids{c, b, a}));
    // c has no successor, so the walk returns its starting point alone.
    EXPECT_EQ(list("all_succs", {c}, false), Ids{c});
    EXPECT_EQ(word("is_pred", {a, c}), 1);
    EXPECT_EQ(word("is_pred", {c, a}), 0);
    EXPECT_EQ(module_events(), "q4;q36;D;q4;q36;D;");

    EXPECT_EQ(word("relate", {a, std::string("uses"), c}), 1);
    // Unlike relate, the default form logs just the commit, yet it does store the row: "tests" is
    // counted among the names of c below.
    EXPECT_EQ(word("dflt_relate", {a, std::string("tests"), c}), 1);
    EXPECT_EQ(module_events(), "q32;q34;D;D;") << "the default alone reports nothing";
    EXPECT_EQ(list("related", {a, std::string("uses"), boolean(1)}), Ids{c});
    EXPECT_EQ(list("related", {c, std::string("uses"), boolean(0)}), Ids{a});
    Dval names;
    ASSERT_EQ(call("relationships", {c}, &names), 1);
    ASSERT_EQ(Dval_get_basetype(&names), BT_ARRAY);
    // c is the target of all three links, two from a and one from b, so incoming names are counted
    // here as well.
    EXPECT_EQ(Dary_size(&names), 3) << "uses, tests, successor";

    EXPECT_EQ(word("set_ctime", {a, std::string("uses"), c, at(777)}), 1);
    EXPECT_EQ(word("ctime", {a, std::string("uses"), c}), 777);
    EXPECT_EQ(word("ctime", {c, std::string("uses"), a}), 0);
    EXPECT_EQ(word("unrelate", {a, std::string("uses"), c}), 1);
    EXPECT_EQ(list("related", {a, std::string("uses"), boolean(1)}), Ids{});
    EXPECT_EQ(word("del_pred", {c, b}), 1);
    // The first D comes from set_ctime, which commits without reporting an event; the two groups
    // after it belong to unrelate and del_pred.
    EXPECT_EQ(module_events(), "D;q33;q35;D;q7;q37;D;");

    EXPECT_EQ(word("dflt_set_status", {a, std::string("review")}), 1);
    EXPECT_EQ(status_of(a), std::to_string(REVIEW));
    // The default status change reports its event, whereas the default relate above did not.
    EXPECT_EQ(module_events(), "q9;D;");
    EXPECT_EQ(word("dflt_set_status", {a, std::string("work")}), 1);
    EXPECT_EQ(word("dflt_set_status", {a, std::string("done")}), 0);
    EXPECT_TRUE(has(messages(), ACS_MSG_BAD_TRANSITION));

    Dval out;
    // Both CVs are valid and writable, so the unset name is the one thing wrong. The call ends,
    // which is why call is used here and not word.
    EXPECT_EQ(call("relate_uninit", {a, c}, &out), 0);
    EXPECT_TRUE(has(messages(), 4300));
}

} // namespace
