// Drives the managers' transaction and event calls against an open database and checks what the
// module repevent noted down. A fixture creates a model and a component version under it, and the
// tests report events on that version, inside or outside transaction levels, then compare the
// module's log with an exact string. In that log r is a direct report, q a queued one, each with
// its event number, while D and X mark the delivery and the deletion of the queue. The later tests
// turn to the attribute names a model suppresses, which depend on the permanent cache, and to
// dropping the caches.
#define QVD_SRC "tests/mgrs/mgrs_test"
/*
 * mgrs_test.cpp - the managers' change events as the stand-in module repevent receives
 * them: reported outside a transaction, queued inside one and delivered or deleted with
 * the outermost level (nested levels, a cancelled inner level, a failed commit), the
 * arguments handed over, the model's suppression list, and the drop of every cache.
 */
#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "db_fixture.h"
#include "dbi/dbat.h"
#include "dbi/dbcv.h"
#include "dbi/dbt.h"
#include "mgrs/mgrs.h"

namespace {

// Both ids are created anew in SetUp, the model first because its id is an argument of the second
// make_cv call. The helpers turn module state and value cells into plain strings, so that a test
// can compare whole sequences at once.
class MgrsTest : public dbtest::OpenDbTest {
  protected:
    CVID model = 0, cv = 0;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        model = make_cv("Model", 2);
        cv = make_cv("Main.c", model);
        ASSERT_GT(cv, model);
    }
    CVID make_cv(const std::string &name, CVID its_model)
    {
        // The creation runs in a Dbt transaction and not a Mgrs one, and it leaves no entry in the
        // module's log: the expected logs begin with the events a test reports itself.
        EXPECT_EQ(Dbt_start(), 1);
        std::vector<char> n(name.begin(), name.end());
        n.push_back('\0');
        char version[] = "1";
        CVID id = Dbcv_create("demo", "file", n.data(), version, "alice", "225", 1000, 0, 0, -1, 1, its_model,
                              nullptr);
        EXPECT_EQ(Dbt_commit(1), 1);
        return id;
    }
    static std::string log() { return module_text("repevent", "log"); }
    static std::string details() { return module_text("repevent", "details"); }
    /* The asc text of a cell as an argument list holds it. */
    static std::string asc_of(bool (*add)(ACCARGS *))
    {
        // The argument list and the text both live in this context, so the text is copied into a
        // std::string before the context is closed. Tests build their expected cells this way
        // instead of spelling out the coding.
        MTXID ctx = MTX_OPEN();
        ACCARGS *args = Interp_makeargs(ctx);
        EXPECT_TRUE(add(args));
        Dstr *text = Dutl_dval2asc(ctx, nullptr, &args->args[0]);
        std::string s = text != nullptr ? Dstr_getstr(text) : "<none>";
        Mtx_close(ctx);
        return s;
    }
    /* Gives the model the attribute "no_or_event_attrs" holding the list as a generic
     * string, and the component version a permanent cache record. */
    void suppress(const char *list)
    {
        MTXID ctx = MTX_OPEN();
        Dval cell;
        Dval_fill(&cell, BT_STRING, DVF_INIT, ctx, reinterpret_cast<intptr_t>(Dstr_create(ctx, list, 0)));
        Dval_set_generic(&cell, 1);
        Dstr *asc = Dutl_dval2asc(ctx, nullptr, &cell);
        ASSERT_NE(asc, nullptr);
        ASSERT_EQ(Dbt_start(), 1);
        // The attribute gets the list twice: in its asc form, made from the generic cell above,
        // and as plain text.
        ASSERT_GT(Dbat_create(model, "no_or_event_attrs", 7, DBAT_KIND_STRING, Dstr_getstr(asc), list, 0, 0).id, 0);
        ASSERT_EQ(Dbt_commit(1), 1);
        Mtx_close(ctx);
    }
    void make_permanent()
    {
        // The switch is on for this one load only, so records fetched later, such as the model's
        // in the last test, stay ordinary and can be dropped.
        Dbs_set_perm_cache(1);
        ASSERT_NE(Dbcv_get_cvinfo(cv, 1), nullptr);
        Dbs_set_perm_cache(0);
    }
};

TEST_F(MgrsTest, events_outside_a_transaction_are_reported_with_their_detail)
{
    Mgrs_report_event(MGRS_EV_CV_CREATE, BT_CV, cv, BT_VOID, 0, nullptr);
    Mgrs_report_event(MGRS_EV_ATTR_VALUE, BT_CV, cv, BT_VOID, 0, "size");
    Mgrs_report_event(MGRS_EV_CV_DERIVE, BT_CV, cv, BT_CV, model, nullptr);
    // With a second object given, the detail text is not handed over: the expected entry is 12,
    // the version's cell and the binding site's cell, without "ignored".
    Mgrs_report_event(MGRS_EV_BS_CREATE, BT_CV, cv, BT_BSITE, 12, "ignored");
    EXPECT_EQ(log(), "r5;r3;r8;r12;");
    // asc_of takes a plain function pointer, so its lambdas cannot capture; statics carry the two
    // ids to them.
    static CVID object, second;
    object = cv;
    second = model;
    std::string cv_cell = asc_of([](ACCARGS *a) { return Interp_genarg(a, object, BT_CV) == 1; });
    std::string model_cell = asc_of([](ACCARGS *a) { return Interp_genarg(a, second, BT_CV) == 1; });
    std::string bs_cell = asc_of([](ACCARGS *a) { return Interp_genarg(a, 12, BT_BSITE) == 1; });
    std::string void_cell = asc_of([](ACCARGS *a) { return Interp_intarg(a, 0, BT_VOID) == 1; });
    std::string text_cell = asc_of([](ACCARGS *a) { return Interp_strarg(a, "size") == 1; });
    std::string empty_cell = asc_of([](ACCARGS *a) { return Interp_strarg(a, "") == 1; });
    EXPECT_NE(void_cell, empty_cell) << "a missing detail is a void cell, not an empty string";
    EXPECT_EQ(details(), "5," + cv_cell + "," + void_cell + ";3," + cv_cell + "," + text_cell + ";8," + cv_cell +
                             "," + model_cell + ";12," + cv_cell + "," + bs_cell + ";");
    EXPECT_TRUE(messages().empty());
}

TEST_F(MgrsTest, a_committed_outer_level_delivers_its_events_in_order)
{
    // Mgrs_tx_start answers the level it opened, 1 and then 2, and that number is what commit and
    // cancel are given.
    int outer = Mgrs_tx_start();
    ASSERT_EQ(outer, 1);
    Mgrs_report_event(MGRS_EV_CV_CREATE, BT_CV, cv, BT_VOID, 0, nullptr);
    ASSERT_EQ(Mgrs_tx_start(), 2);
    Mgrs_report_event(MGRS_EV_ATTR_CREATE, BT_CV, cv, BT_VOID, 0, "size");
    Mgrs_report_event(MGRS_EV_CV_STATUS, BT_CV, cv, BT_VOID, 0, nullptr);
    ASSERT_EQ(Mgrs_tx_commit(2), 1);
    EXPECT_EQ(log(), "q5;q0;q9;") << "an inner commit delivers nothing";
    ASSERT_EQ(Mgrs_tx_commit(outer), 1);
    EXPECT_EQ(log(), "q5;q0;q9;D;");
    EXPECT_EQ(module_int("repevent", "delivered"), 3);
    // The outermost commit has ended the transaction, so this event is reported directly (r10) and
    // not queued.
    Mgrs_report_event(MGRS_EV_CV_UI_INFO, BT_CV, cv, BT_VOID, 0, nullptr);
    EXPECT_EQ(log(), "q5;q0;q9;D;r10;");
}

TEST_F(MgrsTest, a_cancelled_inner_level_drops_the_events_of_the_whole_transaction)
{
    ASSERT_EQ(Mgrs_tx_start(), 1);
    Mgrs_report_event(MGRS_EV_CV_CREATE, BT_CV, cv, BT_VOID, 0, nullptr);
    ASSERT_EQ(Mgrs_tx_start(), 2);
    Mgrs_report_event(MGRS_EV_CV_STATUS, BT_CV, cv, BT_VOID, 0, nullptr);
    ASSERT_EQ(Mgrs_tx_cancel(2), 1);
    EXPECT_EQ(Mgrs_tx_start(), 0) << "no new level until the outermost has ended";
    EXPECT_EQ(log(), "q5;q9;") << "an inner cancel deletes nothing yet";
    // Committing the outer level after an inner cancel fails, and only now is the queue deleted.
    // Both events go, the one queued at level 1 before the inner level opened included, hence a
    // deleted count of 2.
    EXPECT_EQ(Mgrs_tx_commit(1), 0);
    EXPECT_EQ(messages(), std::vector<int>{MGRS_MSG_TX_CANCELED});
    EXPECT_EQ(log(), "q5;q9;X;");
    EXPECT_EQ(module_int("repevent", "delivered"), 0);
    EXPECT_EQ(module_int("repevent", "deleted"), 2);
    EXPECT_EQ(Mgrs_tx_intransac(), 0);
}

TEST_F(MgrsTest, a_failed_commit_deletes_the_events_and_the_process_goes_on)
{
    ASSERT_EQ(Mgrs_tx_start(), 1);
    Mgrs_report_event(MGRS_EV_CV_CREATE, BT_CV, cv, BT_VOID, 0, nullptr);
    // Makes the database's commit fail once: the commit at the end of this test succeeds with no
    // reset in between.
    Tsr_hook_fail("commit work", 1, -243, -143);
    EXPECT_EQ(Mgrs_tx_commit(1), 0);
    std::vector<int> msgs = messages();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.front(), MGRS_MSG_TX_CANCELED);
    EXPECT_EQ(log(), "q5;X;");
    // Level 1 again shows that the failed commit left no level open, and the final log shows that
    // the deleted event 5 is not delivered with the new one.
    ASSERT_EQ(Mgrs_tx_start(), 1);
    Mgrs_report_event(MGRS_EV_CV_STATUS, BT_CV, cv, BT_VOID, 0, nullptr);
    EXPECT_EQ(Mgrs_tx_commit(1), 1);
    EXPECT_EQ(log(), "q5;X;q9;D;");
}

/* Until the component-version cache has a permanent part every attribute event is
 * reported; then the list is read once and filters whole words of attribute events. */
TEST_F(MgrsTest, the_models_list_drops_attribute_events_of_the_names_it_holds)
{
    // A space and a tab both separate names in the list.
    suppress("size colour\tweight");
    Mgrs_report_event(MGRS_EV_ATTR_VALUE, BT_CV, cv, BT_VOID, 0, "size");
    EXPECT_EQ(log(), "r3;") << "no permanent part yet";
    make_permanent();
    // "sizes" and "siz" pass although "size" is listed, since a name must match a whole word. A
    // rename and a creation pass even with the listed name, as the list does not apply to those
    // events.
    struct Case {
        int event;
        const char *name;
        bool reported;
    } cases[] = {
        {MGRS_EV_ATTR_VALUE, "size", false},   {MGRS_EV_ATTR_VALUE, "sizes", true},
        {MGRS_EV_ATTR_CREATE, "colour", false}, {MGRS_EV_ATTR_DELETE, "weight", false},
        {MGRS_EV_ATTR_MODTIME, "size", false}, {MGRS_EV_ATTR_VALUE, "siz", true},
        {MGRS_EV_ATTR_RENAME, "size", true},   {MGRS_EV_CV_CREATE, "size", true},
    };
    for (const Case &c : cases) {
        // This call only answers whether an event would be sent and logs nothing, so the final log
        // holds just two entries: the r3 from before the permanent record and the one for
        // "height".
        EXPECT_EQ(chk_send_or_events(c.event, BT_CV, cv, BT_VOID, 0, c.name), c.reported ? 1 : 0)
            << c.event << " " << c.name;
    }
    /* Read once: a later change of the attribute does not count. */
    ASSERT_EQ(Dbt_start(), 1);
    ATID list = Dbat_get_atid(model, "no_or_event_attrs");
    ASSERT_EQ(Dbat_put_val_str(list, "s0,1,", 5, ""), 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(chk_send_or_events(MGRS_EV_ATTR_VALUE, BT_CV, cv, BT_VOID, 0, "size"), 0);
    Mgrs_report_event(MGRS_EV_ATTR_VALUE, BT_CV, cv, BT_VOID, 0, "size");
    Mgrs_report_event(MGRS_EV_ATTR_VALUE, BT_CV, cv, BT_VOID, 0, "height");
    EXPECT_EQ(log(), "r3;r3;");
}

TEST_F(MgrsTest, a_model_without_the_list_suppresses_nothing_for_good)
{
    make_permanent();
    // This check has to come before suppress(): it settles that the model has no list, and the
    // attribute created afterwards is not looked at.
    EXPECT_EQ(chk_send_or_events(MGRS_EV_ATTR_VALUE, BT_CV, cv, BT_VOID, 0, "size"), 1);
    suppress("size");
    EXPECT_EQ(chk_send_or_events(MGRS_EV_ATTR_VALUE, BT_CV, cv, BT_VOID, 0, "size"), 1)
        << "the empty list was kept";
}

TEST_F(MgrsTest, dropping_the_caches_keeps_their_permanent_parts)
{
    make_permanent();
    // Gives the model an ordinary record beside the permanent one of cv, so the drop has something
    // to remove; the lookup with 0 further down then finds nothing, though the model is still in
    // the database.
    Dbcv_get_cvinfo(model, 1);
    dbat_fill_cache(ATID{3, 0}, "ring", 0, "", cv, 7);
    Mgrs_uncache();
    EXPECT_EQ(Dbat_get_atinfo(ATID{3, 0}, 0), nullptr);
    EXPECT_EQ(Dbcv_get_cvinfo(model, 0), nullptr);
    EXPECT_EQ(Dbcv_is_perm_cache(cv), 1);
    // Called twice to show that a repeated call succeeds as well.
    EXPECT_EQ(mgrs_dstr_make(), 1);
    EXPECT_EQ(mgrs_dstr_make(), 1);
}

} // namespace
