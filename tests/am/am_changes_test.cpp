// Changes attributes through the Ama_ functions, and later through compver methods called from a
// loaded program, then checks the stored value, the event log, the messages and the CV's modify
// time. The fixture keeps two projects, cv and other, and remembers how much of the log it has
// already returned, so a test calls events() once to discard set-up noise and again to see what
// one change reported. Modify times are first set back to 1000, which makes a later value above
// 1000 proof of an update. In the log a q entry carries the event number, and the D after it marks
// the commit of that level.
#define QVD_SRC "tests/am/am_changes_test"
/*
 * Attribute changes on a database made by qvd_dbcreate: creating, setting, renaming,
 * copying and deleting with their events (read back from the repevent stand-in) and the
 * owning CV's modify time; the refusals and their messages; write access whatever the
 * attribute's type; the hooks around a value change; "noupdate_attrs" with and without
 * the permanent cache; status changes through "status" and the attributes told of them;
 * and the same from an assembled DIzidu program through the compver methods.
 */
#include <algorithm>

#include "am/am_changes.h"
#include "am_fixture.h"
#include "cvm/cvm_rel.h"
#include "dbi/dbcv_browse.h"
#include "dbi/dbi.h"
#include "peers/dizidu_db_fixture.h"

namespace {

using namespace amtest;

class Changes : public AmTest {
  protected:
    CVID cv = 0, other = 0;
    void SetUp() override
    {
        AmTest::SetUp();
        cv = make("p1");
        other = make("p2");
        // Reading the log here discards the entries from creating the two projects, so tests start
        // from an empty difference.
        events();
    }
    /* The events reported since the last call. */
    std::string events()
    {
        std::string log = module_text("repevent", "log");
        // The log only grows, so the length already seen is where the new part starts: with
        // "q0;D;" seen and "q0;D;q3;D;" now logged, the result is "q3;D;". A log shorter than
        // before would make substr throw.
        std::string fresh = log.substr(seen_.size());
        seen_ = log;
        return fresh;
    }
    static void reset_mtime(CVID c)
    {
        // The row is written by plain SQL, behind the back of the CV layer, so both caches must be
        // dropped or a later Dbcv_modify_time could still answer the old time.
        ASSERT_EQ(sql("update compver set modify_time = 1000 where id = " + std::to_string(c)), 0);
        Dbs_uncache();
        Mgrs_uncache();
    }
    /* A boolean method attribute of type CV t answering the value. */
    void method(CVID t, const char *name, const char *params, bool answer)
    {
        // Builds a module with one function named after the attribute, whose whole body returns
        // the constant. The params text has to match the arguments the attribute layer passes to
        // that method.
        std::string src = std::string(".module m\n.func public ") + name + "(" + params + ") : boolean\n    fret #" +
                          (answer ? "true" : "false") + "\n.end\n";
        attr_str(t, name, AT_METHOD, src.c_str());
    }
    /* A CV with a chosen id (the root model's ids are below 500). */
    static CVID make_id(int id, const char *name)
    {
        // The row is inserted directly because the id must be exact; the tests need one CV on each
        // side of the limit at 500.
        EXPECT_EQ(sql("insert into compver (id, status, create_time, modify_time, owner, is_asm, is_model, subsystem, "
                      "cvtype, name, version, has_cvtype, has_model) values (" +
                      std::to_string(id) + ", '225', 1000, 1000, 'bob', 0, 0, 'demo', 'project', '" + name +
                      "', '1', 110, 100)"),
                  0);
        return id;
    }

  private:
    // The whole log as of the last events() call; its length is the starting point of the next
    // one.
    std::string seen_;
};

TEST_F(Changes, an_attribute_is_created_set_renamed_timed_copied_and_deleted_with_its_events)
{
    // Without this the creation of the project itself could already explain a time above 1000.
    reset_mtime(cv);
    ASSERT_EQ(Ama_create(cv, "remark", ctx, NOTE), 1) << messages().size();
    EXPECT_EQ(events(), "q0;D;");
    EXPECT_GT(Dbcv_modify_time(cv), 1000);
    Dval hello = str("hello");
    reset_mtime(cv);
    ASSERT_EQ(Ama_put_val(cv, "remark", ctx, &hello, 0), 1);
    // Here "o" marks a generic value, "l" a string and 5 its length; below, "oa7" is a generic
    // integer 7 and "oq" a void.
    EXPECT_EQ(value(cv, "remark"), "ol5,hello") << "the asc form of a generic string";
    EXPECT_EQ(events(), "q3;D;");
    EXPECT_GT(Dbcv_modify_time(cv), 1000);

    ASSERT_EQ(Ama_set_name(cv, "remark", "comment", ctx), 1);
    EXPECT_EQ(events(), "q2;D;");
    EXPECT_EQ(value(cv, "comment"), "ol5,hello");
    // Setting the attribute's own time is a change like the others, with event 30.
    ASSERT_EQ(Ama_set_modtime(cv, "comment", 4711, ctx), 1);
    Dval at;
    ASSERT_EQ(Ama_get_mtime(cv, "comment", ctx, &at), 1);
    EXPECT_EQ(Dval_get_ival(&at), 4711);
    EXPECT_EQ(events(), "q30;D;");

    Dval seven = gen(BT_INTEGER, 7);
    ASSERT_EQ(Ama_create_setval(cv, "count", ctx, COUNT, &seven), 1);
    events();
    reset_mtime(other);
    // "absent" does not exist on cv; the copy passes over it and still succeeds. The casts are
    // needed because the function takes a list of writable strings.
    char *names[] = {(char *)"comment", (char *)"count", (char *)"absent", nullptr};
    ASSERT_EQ(Ama_copy_ats(cv, names, ctx, other), 1) << messages().size();
    // The final 0 reads only what other owns itself, so a value inherited from the type could not
    // pass for a copy.
    EXPECT_EQ(value(other, "comment", 0), "ol5,hello");
    EXPECT_EQ(value(other, "count", 0), "oa7");
    EXPECT_GT(Dbcv_modify_time(other), 1000);
    // The copy must leave this global at 0, or later changes would go on skipping the CV's modify
    // time.
    EXPECT_EQ(Skip_cv_modtime, 0);
    /* Copied again: now set, not created. */
    Dval eight = gen(BT_INTEGER, 8);
    ASSERT_EQ(Ama_put_val(cv, "count", ctx, &eight, 0), 1);
    events();
    ASSERT_EQ(Ama_copy_ats(cv, names, ctx, other), 1);
    EXPECT_EQ(value(other, "count", 0), "oa8");
    // Two values are set, each with event 3 and its commit; the last D has no event and belongs to
    // the modify time.
    EXPECT_EQ(events(), "q3;D;q3;D;D;") << "the target's modify time in a level of its own";

    reset_mtime(cv);
    ASSERT_EQ(Ama_delete(cv, "comment", ctx), 1);
    EXPECT_EQ(events(), "q1;D;");
    EXPECT_GT(Dbcv_modify_time(cv), 1000);
    // Reading an absent attribute is not an error, so a successful delete shows as a void value.
    EXPECT_EQ(value(cv, "comment", 0), "oq");
}

// The cases run in order on the same CV: the first one leaves "dup" behind, and the rename to a
// bad name depends on it.
TEST_F(Changes, refusals_leave_their_message)
{
    attr_str(PROJECT, "inherited", NOTE, "from the type");
    // Ids 499 and 500 stand on either side of the limit below which a CV's built-ins are refused.
    make_id(499, "root499");
    make_id(500, "first500");
    Dval text = str("x");
    Dval owner = str("carol");
    struct Case {
        const char *what;
        std::function<int()> run;
        int msgno;
    } cases[] = {
        {"create twice", [&] { Ama_create(cv, "dup", ctx, NOTE); return Ama_create(cv, "dup", ctx, NOTE); },
         AMA_MSG_EXISTS},
        {"create a bad name", [&] { return Ama_create(cv, "no good!", ctx, NOTE); }, AMA_MSG_BAD_NAME},
        {"rename to a bad name", [&] { return Ama_set_name(cv, "dup", "x y", ctx); }, AMA_MSG_BAD_NAME},
        {"rename a built-in", [&] { return Ama_set_name(cv, "owner", "holder", ctx); }, AMA_MSG_BUILTIN},
        {"set an absent one", [&] { return Ama_put_val(cv, "absent", ctx, &text, 0); }, AMA_MSG_NOT_CREATED},
        {"set an inherited one", [&] { return Ama_put_val(cv, "inherited", ctx, &text, 0); }, AMA_MSG_NOT_CREATED},
        {"delete an inherited one", [&] { return Ama_delete(cv, "inherited", ctx); }, AMA_MSG_INHERITED},
        {"rename an inherited one", [&] { return Ama_set_name(cv, "inherited", "mine", ctx); }, AMA_MSG_INHERITED},
        {"time an inherited one", [&] { return Ama_set_modtime(cv, "inherited", 5, ctx); }, AMA_MSG_INHERITED},
        {"delete an absent one", [&] { return Ama_delete(cv, "absent", ctx); }, AMA_MSG_NO_ATTR},
        {"compile an absent one", [&] { return Ama_compile(cv, "absent", 0); }, AMA_MSG_NO_ATTR},
        {"a built-in of CV 499", [&] { return Ama_put_val(499, "owner", ctx, &owner, 0); }, AMA_MSG_ROOT_BUILTIN},
        {"status of CV 499", [&] { return Ama_put_val(499, "status", ctx, &owner, 0); }, AMA_MSG_ROOT_BUILTIN},
    };
    for (Case &c : cases) {
        EXPECT_EQ(c.run(), 0) << c.what;
        std::vector<int> msgs = messages();
        // The expected number only has to be among the messages, since lower layers may add
        // theirs.
        EXPECT_TRUE(has(msgs, c.msgno)) << c.what << ": " << (msgs.empty() ? 0 : msgs.front());
    }
    /* CV 500 is no longer the root model's: its built-ins are stored. */
    ASSERT_EQ(Ama_put_val(500, "owner", ctx, &owner, 0), 1) << messages().size();
    EXPECT_STREQ(Dbcv_owner(500), "carol");
    /* An inherited name may be created: the new attribute hides the type's. */
    ASSERT_EQ(Ama_create_setval(cv, "inherited", ctx, NOTE, &text), 1);
    EXPECT_EQ(value(cv, "inherited"), "ol1,x");
    // Creating the name on cv touches neither the type nor its other instances; 13 is the length
    // of "from the type".
    EXPECT_EQ(value(other, "inherited"), "ol13,from the type");
}

TEST_F(Changes, changing_any_attribute_needs_write_access_and_status_keeps_its_rule)
{
    /* "note" attributes are not protected: before, they were open on any status. */
    attr(NOTE, "is_protected", AT_BOOLEAN, gen(BT_BOOLEAN, 0));
    CVID released = make("frozen", "project", PROJECT, std::to_string(RELEASED).c_str());
    // Stored before enforce(), because afterwards the released status would refuse it.
    attr_str(released, "remark", NOTE, "kept");
    load_statuses();
    enforce();
    Dval text = str("changed");
    struct Case {
        const char *what;
        std::function<int()> run;
    } cases[] = {
        {"create", [&] { return Ama_create(released, "another", ctx, NOTE); }},
        {"create with a value", [&] { return Ama_create_setval(released, "another", ctx, NOTE, &text); }},
        {"set", [&] { return Ama_put_val(released, "remark", ctx, &text, 0); }},
        {"rename", [&] { return Ama_set_name(released, "remark", "note2", ctx); }},
        {"delete", [&] { return Ama_delete(released, "remark", ctx); }},
        {"edit writable", [&] { return Ama_edit(released, "remark", 1, ctx); }},
    };
    for (Case &c : cases) {
        // A refused case changes nothing, so "remark" is still there for the next one to try.
        EXPECT_EQ(c.run(), 0) << c.what;
        EXPECT_TRUE(has(messages(), ACS_MSG_NO_ACCESS)) << c.what;
    }
    // Enforcement goes off so that the two reads below show what is stored rather than what may be
    // read.
    relax();
    EXPECT_EQ(value(released, "remark", 0), "ol4,kept");
    // Neither form of creation left an attribute behind, not even the one that also carried a
    // value.
    EXPECT_EQ(value(released, "another", 0), "oq");
    /* A writable CV takes all of them. */
    enforce();
    CVID open = make("open", "project", PROJECT, std::to_string(WORK).c_str());
    EXPECT_EQ(Ama_create_setval(open, "another", ctx, NOTE, &text), 1) << messages().size();
}

TEST_F(Changes, conditions_on_attribute_values_follow_the_read_rule)
{
    /* "code" is protected (its type is a base type), "remark" is not. */
    attr(NOTE, "is_protected", AT_BOOLEAN, gen(BT_BOOLEAN, 0));
    load_statuses();
    // Both CVs have a matching "code", but only hidden has "remark", so the two conditions tell
    // the CV and the attribute rules apart.
    CVID seen = make("seen", "project", PROJECT, std::to_string(WORK).c_str());
    CVID hidden = make("hidden1", "project", PROJECT, std::to_string(HIDDEN).c_str());
    for (CVID c : {seen, hidden})
        attr_str(c, "code", AT_STRING, "k");
    attr_str(hidden, "remark", NOTE, "k");
    // The list ends at id 0 and may be null. Sorting makes the comparison independent of the
    // query's row order; seen was created first and so has the lower id.
    auto ids = [](const int *list) {
        std::vector<int> v;
        for (const int *p = list; p != nullptr && *p != 0; ++p)
            v.push_back(*p);
        std::sort(v.begin(), v.end());
        return v;
    };
    // A null list counts as empty, and the order is kept because the position of a string within
    // its row matters below.
    auto rows = [](char **list) {
        std::vector<std::string> v;
        for (char **p = list; p != nullptr && *p != nullptr; ++p)
            v.push_back(*p);
        return v;
    };
    const std::string cond = "select * from compver, attrib where attrib.is_attr_of = compver.id and ";
    const std::string by_code = cond + "attrib.name = 'code' and attrib.strval = 'k'";
    const std::string by_remark = cond + "attrib.name = 'remark' and attrib.strval = 'k'";
    const char *sub = "select is_attr_of from attrib where name = 'code' and strval = 'k'";
    EXPECT_EQ(ids(Dbi_query_cvs(by_code.c_str())), (std::vector<int>{seen, hidden}));
    // One row comes back as three strings, the first being the CV's id, so 3 means exactly one
    // match.
    EXPECT_EQ(rows(Dbcv_pts_browse_query(sub, "", "remark")).size(), 3u) << "hidden's remark row";

    enforce();
    EXPECT_EQ(ids(Dbi_query_cvs(by_code.c_str())), std::vector<int>{seen}) << "hidden's code may not be read";
    EXPECT_EQ(ids(Dbi_query_cvs(by_remark.c_str())), std::vector<int>{hidden}) << "an unprotected attribute is open";
    // The "remark" itself is open, yet the row disappears because the condition that found it
    // tested a protected value.
    EXPECT_EQ(rows(Dbcv_pts_browse_query(sub, "", "remark")), std::vector<std::string>{})
        << "the sub-query selects hidden only through its code";
    std::vector<std::string> own = rows(Dbcv_pts_browse_query(sub, "", "code"));
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[0], std::to_string(seen));
    EXPECT_EQ(messages(), std::vector<int>{}) << "the refusals are answers";
    relax();
    // The full answer returns at once, so the filtered result was not kept for the same query
    // text.
    EXPECT_EQ(ids(Dbi_query_cvs(by_code.c_str())), (std::vector<int>{seen, hidden}));
}

TEST_F(Changes, the_hooks_stop_a_change_before_its_transaction_or_follow_its_commit)
{
    attr_str(cv, "remark", NOTE, "before");
    // The hook sits on the type NOTE, so it applies to "remark" through the attribute's type, and
    // its false answer refuses the change.
    method(NOTE, "attr_pre_set_value", "c : compver, n : string, v : generic", false);
    events();
    Dval text = str("after");
    EXPECT_EQ(Ama_put_val(cv, "remark", ctx, &text, 0), 0);
    EXPECT_EQ(value(cv, "remark"), "ol6,before");
    /* Only the hook's compiled code was stored: no value event, no cancelled level. */
    std::string log = events();
    EXPECT_EQ(log.find_first_of("qX"), std::string::npos) << log;

    // The refusing hook has to go first, or the change would not get as far as the post hook.
    ASSERT_EQ(Amd_delete(NOTE, "attr_pre_set_value", ctx), 1);
    method(NOTE, "attr_post_set_value", "c : compver, n : string, v : generic", false);
    events();
    EXPECT_EQ(Ama_put_val(cv, "remark", ctx, &text, 0), 1) << "a refusing post hook undoes nothing";
    EXPECT_EQ(value(cv, "remark"), "ol5,after");

    /* A type method answering false is the operation's refusal. */
    method(NOTE, "attr_delete", "c : compver, n : string", false);
    // Unlike the post hook, this method stands in for the deletion itself, so its false becomes
    // the result and the attribute stays.
    EXPECT_EQ(Ama_delete(cv, "remark", ctx), 0);
    EXPECT_EQ(value(cv, "remark"), "ol5,after");
}

TEST_F(Changes, listed_attributes_leave_the_modify_time_only_with_the_permanent_cache)
{
    // Names are split at tabs as well as spaces and must match whole: "remar" is only the start of
    // two listed names and does not count, while "remark" is found although "remarks" comes before
    // it.
    attr_str(DEMO, "noupdate_attrs", AT_STRING, "remarks\tremark other");
    // The row without the permanent cache comes first, before any other row has filled it, as the
    // ASSERT in the loop demands.
    struct Case {
        bool permanent;
        const char *name;
        bool moved;
    } cases[] = {
        {false, "remark", true},
        {true, "remark", false},
        {true, "remar", true},
        {true, "remarks", false},
        {true, "unlisted", true},
    };
    for (const Case &c : cases) {
        if (c.permanent) {
            // The setting is on only while DEMO is loaded, which puts that CV's data in the
            // permanent cache. The later reset_mtime() drops the ordinary caches, and the list
            // must still be honoured.
            Dbs_set_perm_cache(1);
            ASSERT_NE(Dbcv_get_cvinfo(DEMO, 1), nullptr);
            Dbs_set_perm_cache(0);
        }
        ASSERT_EQ(Dbcv_has_perm_cache(), c.permanent ? 1 : 0);
        reset_mtime(cv);
        ASSERT_EQ(Ama_create(cv, c.name, ctx, NOTE), 1) << c.name << " " << messages().size();
        EXPECT_EQ(Dbcv_modify_time(cv) > 1000, c.moved) << c.name << (c.permanent ? " permanent" : "");
        reset_mtime(cv);
        // Deleting checks the same rule for a second kind of change and frees the name, since
        // "remark" appears in two rows.
        ASSERT_EQ(Ama_delete(cv, c.name, ctx), 1) << c.name;
        EXPECT_EQ(Dbcv_modify_time(cv) > 1000, c.moved) << c.name << " deleted";
    }
}

TEST_F(Changes, a_copy_that_stops_keeps_what_it_copied)
{
    Dval one = gen(BT_INTEGER, 1);
    ASSERT_EQ(Ama_create_setval(cv, "a", ctx, COUNT, &one), 1);
    attr_str(cv, "b", NOTE, "source");
    attr_str(other, "b", NOTE, "target");
    // The hook belongs to NOTE, so it stops "b" but not "a", whose type is COUNT.
    method(NOTE, "attr_pre_set_value", "c : compver, n : string, v : generic", false);
    char *names[] = {(char *)"a", (char *)"b", nullptr};
    EXPECT_EQ(Ama_copy_ats(cv, names, ctx, other), 0);
    // "a" comes earlier in the list and was already committed, so the failure at "b" does not take
    // it back.
    EXPECT_EQ(value(other, "a", 0), "oa1");
    EXPECT_EQ(value(other, "b", 0), "ol6,target");
    // The flag must be cleared on the failing path too, not only after a complete copy.
    EXPECT_EQ(Skip_cv_modtime, 0);
}

TEST_F(Changes, status_changes_reach_every_attribute_and_status_is_set_through_the_manager)
{
    attr_str(cv, "x1", NOTE, "1");
    attr_str(cv, "x2", NOTE, "2");
    method(NOTE, "attr_change_status", "c : compver, n : string, o : string, w : string", false);
    EXPECT_EQ(Ama_chg_status(cv, ctx, "work", "released"), 0);
    std::vector<int> msgs = messages();
    // Two messages for two attributes: the first refusal does not end the walk, although the
    // overall result is 0.
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), AMA_MSG_STATUS), 2);
    ASSERT_EQ(Amd_delete(NOTE, "attr_change_status", ctx), 1);
    EXPECT_EQ(Ama_chg_status(cv, ctx, "work", "released"), 1);

    /* The built-in "status": the manager's change with its event, then the value event. */
    load_statuses();
    events();
    Dval work = str("work");
    ASSERT_EQ(Ama_put_val(cv, "status", ctx, &work, 0), 1) << messages().size();
    // The caller gives the status name "work", and the CV stores the matching number as text.
    EXPECT_STREQ(Dbcv_status(cv), std::to_string(WORK).c_str());
    std::string log = events();
    EXPECT_NE(log.find("q9;"), std::string::npos) << log;
    EXPECT_NE(log.find("q3;"), std::string::npos) << log;
    Dval nowhere = str("hidden");
    // The name is known, but no transition leads there from the current status, so this is refused
    // as a bad transition rather than an unknown status.
    EXPECT_EQ(Ama_put_val(cv, "status", ctx, &nowhere, 0), 0);
    EXPECT_TRUE(has(messages(), ACS_MSG_BAD_TRANSITION));
}

/* ---- the compver methods ---------------------------------------------------------------------- */

constexpr const char *PROGRAM = R"(
.module t
.func public create(c : compver, n : string, t : compver) : boolean
    push %n
    push %t
    cv:71 %c
    fret stk
.end
.func public create_setval(c : compver, n : string, t : compver, v : generic) : boolean
    push %n
    push %t
    push %v
    cv:185 %c
    fret stk
.end
.func public set(c : compver, n : string, v : generic) : boolean
    push %n
    push %v
    cv:50 %c
    fret stk
.end
.func public rename(c : compver, a : string, b : string) : boolean
    push %a
    push %b
    cv:135 %c
    fret stk
.end
.func public set_mod_time(c : compver, n : string, at : time) : boolean
    push %n
    push %at
    cv:157 %c
    fret stk
.end
.func public copy(c : compver, from : compver, names : array<string>) : boolean
    push %from
    push %names
    cv:136 %c
    fret stk
.end
.func public delete(c : compver, n : string) : boolean
    push %n
    cv:72 %c
    fret stk
.end
)";

// Program wraps the Changes fixture, so these tests keep cv, other and events() while calling the
// functions of PROGRAM by name.
class ChangeMethods : public dizidu_test::Program<Changes> {
  protected:
    void SetUp() override
    {
        // The inherited set-up must be finished before the program can be loaded into its
        // database.
        Program::SetUp();
        load_program(PROGRAM);
    }
    /* A call that must succeed: its value word. */
    int call(const char *fn, const std::vector<dizidu_test::Arg> &args) { return word(fn, args); }
};

TEST_F(ChangeMethods, a_program_creates_sets_renames_copies_and_deletes)
{
    EXPECT_EQ(call("create", {cv, std::string("remark"), CVID(NOTE)}), 1);
    EXPECT_EQ(call("set", {cv, std::string("remark"), str("from dizidu")}), 1);
    EXPECT_EQ(call("create_setval", {cv, std::string("count"), CVID(COUNT), gen(BT_INTEGER, 3)}), 1);
    EXPECT_EQ(call("rename", {cv, std::string("remark"), std::string("comment")}), 1);
    Dval at;
    // A plain time value, not a generic one, because the program declares the parameter as time.
    Dval_fill(&at, BT_TIME, DVF_INIT, MTXID_BAD, 99);
    EXPECT_EQ(call("set_mod_time", {cv, std::string("comment"), at}), 1);
    // Five calls give five events: create_setval reports a single event 0, with no separate event
    // 3 for its value.
    EXPECT_EQ(events(), "q0;D;q3;D;q0;D;q2;D;q30;D;");

    const char *names[] = {"comment", "count", nullptr};
    Dval list;
    ASSERT_EQ(Dutl_arrstr2dval(ctx, const_cast<char **>(names), &list), 1);
    // The method runs on the target, so other comes first and cv is the source, the reverse of
    // Ama_copy_ats.
    EXPECT_EQ(call("copy", {other, cv, list}), 1);
    EXPECT_EQ(value(other, "comment", 0), "ol11,from dizidu");
    EXPECT_EQ(value(other, "count", 0), "oa3");
    EXPECT_EQ(call("delete", {cv, std::string("comment")}), 1);
    // The program itself still runs to its end; the 0 is the method's false, passed through by
    // "fret stk".
    EXPECT_EQ(call("delete", {cv, std::string("comment")}), 0);
    EXPECT_TRUE(has(messages(), AMA_MSG_NO_ATTR));
    // COUNT has an id below 500, so its "owner" is refused just as that of CV 499 was.
    EXPECT_EQ(call("set", {CVID(COUNT), std::string("owner"), str("x")}), 0);
    EXPECT_TRUE(has(messages(), AMA_MSG_ROOT_BUILTIN));
}

} // namespace
