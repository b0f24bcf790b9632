// Runs the Bsm_ calls against a real database and checks each from several sides: the answer, the
// messages, the transaction level, the rows read by SQL and the text added to the event log. The
// fixture supplies a project, two modules and a memory context, and the site helper adds sites to
// the first module. Most tests loop over a table of cases, emptying the message queue and noting
// the log's length before the call so that only its own effects are compared. Where a stored value
// matters, the cache is dropped and the value read again from its row.
#define QVD_SRC "tests/bsm/bsm_test"
/*
 * bsm_test.cpp - the binding-site manager on a database made by qvd_dbcreate: sites of
 * the demo type "slot" created under the owner rules, described, labelled, ordered and
 * deleted, their candidates, user-interface data and binding times; every refusal
 * leaving its message, no transaction level open and nothing half-done.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "bsm/bsm.h"
#include "dbi/db_fixture.h"
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbt.h"
#include "mgrs/mgrs.h"
#include "port/str.h"

namespace {

using dbtest::OpenDbTest;

constexpr CVID DEMO = 100, PROJECT_T = 110, MODULE_T = 111, FILE_T = 112, SLOT = 120;
constexpr BSID SEEDED_AC_SITE = 1; /* owned by AC/model/basic/1 */

// Copies ids up to the terminating 0; a null list gives an empty vector.
std::vector<Entid> ids_of(const Entid *list)
{
    std::vector<Entid> v;
    for (int i = 0; list != nullptr && list[i] != 0; i++)
        v.push_back(list[i]);
    return v;
}

class BsmTest : public OpenDbTest {
  protected:
    // Holds the arrays and id lists the calls return. They stay valid until TearDown closes it.
    MTXID ctx = MTXID_BAD;
    CVID proj = 0, mod = 0, other = 0;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        // Opened after the base fixture is up and closed before that goes down, so the context
        // never outlives the database it is used with.
        ctx = MTX_OPEN();
        proj = make("project", "p1", PROJECT_T, 1);
        mod = make("module", "m1", MODULE_T, 0);
        other = make("module", "m2", MODULE_T, 0);
        ASSERT_GT(other, 0);
    }
    void TearDown() override
    {
        Mtx_close(ctx);
        OpenDbTest::TearDown();
    }
    // Creates and commits one component version. The name and version are copies because data()
    // has to be writable.
    static CVID make(const char *cvtype, std::string name, CVID type, int is_asm, std::string version = "1")
    {
        EXPECT_EQ(Dbt_start(), 1);
        CVID id = Dbcv_create("demo", cvtype, name.data(), version.data(), "alice", "225", 1000, is_asm, 0, -1,
                              type, DEMO, nullptr);
        EXPECT_EQ(Dbt_commit(1), 1);
        return id;
    }
    static void bind(BSID site, CVID assembly, CVID parent, CVID child)
    {
        // Dbbs_bind belongs to the lower layer and gets its transaction here, whereas the tests
        // call the Bsm_ functions with none open.
        ASSERT_EQ(Dbt_start(), 1);
        ASSERT_EQ(Dbbs_bind(site, assembly, parent, child), 1);
        ASSERT_EQ(Dbt_commit(1), 1);
    }
    /* A site of mod made the way every test starts: type slot, at the end. */
    BSID site(const char *tag, const char *descriptor = "demo/file/x", CVID owner = 0, BSID next = 0)
    {
        // Owner 0 stands for mod here, so a test that wants a real owner of 0 has to call
        // Bsm_create itself.
        BSID b = Bsm_create(tag, owner != 0 ? owner : mod, SLOT, descriptor, next);
        EXPECT_GT(b, 0) << tag << " " << messages().size();
        return b;
    }
    // The owner's sites in chain order, from first to last.
    std::vector<Entid> chain(CVID owner) { return ids_of(Dbbs_fetch_cv_bsites(owner, ctx, 1)); }
    static int count(const std::string &where)
    {
        // The argument is what follows "from": a table name alone or a table name with its
        // condition.
        return std::stoi(one("select count ( * ) from " + where));
    }
    static int markers(CVID owner)
    {
        // The last site of a chain holds a negative number in has_next_bs instead of a site. A
        // chain that is not empty must have exactly one such row: none would leave it without an
        // end, and two would split it.
        return count("bsite where has_next_bs < 0 and is_bsite_of = " + std::to_string(owner));
    }
    // The log only grows during a test, so a test keeps the text from before a call and compares
    // what follows that length.
    static std::string events() { return module_text("repevent", "log"); }
    static std::string details() { return module_text("repevent", "details"); }
    static int occurrences(const std::string &text, const std::string &piece)
    {
        int n = 0;
        // Moves on by the whole piece after each hit, so overlapping matches are not counted.
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
            ++n;
        return n;
    }
    static bool has(const std::vector<int> &msgs, int n) { return std::find(msgs.begin(), msgs.end(), n) != msgs.end(); }
    std::vector<std::string> texts(const Dval &arr)
    {
        std::vector<std::string> out;
        // Dary_index takes a pointer to non-const, hence the cast; the array is only read.
        for (int32_t i = 0; i < Dary_size(&arr); ++i)
            out.push_back(Dstr_dval2str(Dary_index(const_cast<Dval *>(&arr), i, 0)));
        return out;
    }
    std::vector<CVID> words(const Dval &arr)
    {
        std::vector<CVID> out;
        for (int32_t i = 0; i < Dary_size(&arr); ++i)
            out.push_back(Dval_get_ival(Dary_index(const_cast<Dval *>(&arr), i, 0)));
        // Candidates are compared as a set. The expected lists must therefore be in ascending
        // order, which they are as long as ids grow in the order of creation.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(BsmTest, creation_follows_the_owner_rules_and_refusals_create_nothing)
{
    // Gives mod a chain before the refusals, so the end of the test can show that it is unchanged.
    BSID first = site("first");
    // One refused or failed creation. An answer of 0 and one of -1 are kept apart: in the table,
    // -1 goes with an argument that is itself the bad id.
    struct Case {
        const char *what;
        CVID owner, type;
        const char *descriptor;
        BSID next;
        BSID answer; /* 0 refused, -1 failed */
        int msgno;   /* 0: none */
    } cases[] = {
        {"a second site of a project", 0, SLOT, "demo/file/x", 0, 0, 0},
        {"next owned by another owner", mod, SLOT, "demo/file/x", 0, 0, BSM_MSG_NOT_SIBLINGS},
        {"next that does not exist", mod, SLOT, "demo/file/x", 99999, 0, DBBS_MSG_NO_BSITE},
        {"owner 0", 0, SLOT, "demo/file/x", 0, 0, 0},
        {"type 0", mod, 0, "demo/file/x", 0, 0, 0},
        {"owner -1", CVID_BAD, SLOT, "demo/file/x", 0, BSID_BAD, BSM_MSG_REFUSED},
        {"type -1", mod, CVID_BAD, "demo/file/x", 0, BSID_BAD, BSM_MSG_REFUSED},
        {"next -1", mod, SLOT, "demo/file/x", BSID_BAD, BSID_BAD, BSM_MSG_REFUSED},
        {"a descriptor of four parts", mod, SLOT, "demo/file/x/1", 0, 0, BSM_MSG_REFUSED},
        {"a descriptor of two parts", mod, SLOT, "demo/file", 0, 0, BSM_MSG_REFUSED},
    };
    /* the project's first site, then the cases */
    ASSERT_GT(Bsm_create("root", proj, SLOT, "demo/module/m1", 0), 0);
    // A valid site in another module's chain: it exists, but cannot be the next of a site of mod.
    BSID foreign = site("foreign", "demo/file/x", other);
    // These ids are known only at run time, so the first two rows are completed here. The project
    // already owns "root", which makes case 0 its second site.
    cases[0].owner = proj;
    cases[0].msgno = BSM_MSG_PROJECT_HAS_BS;
    cases[1].next = foreign;
    // Counted after all the valid creations; every case below must leave this number as it is.
    const int rows = count("bsite");
    for (const Case &c : cases) {
        messages();
        EXPECT_EQ(Bsm_create("t", c.owner, c.type, c.descriptor, c.next), c.answer) << c.what;
        std::vector<int> msgs = messages();
        // With a message number the case must report it. Without one, an owner or type of 0 must
        // be refused in silence.
        if (c.msgno != 0) {
            EXPECT_TRUE(has(msgs, c.msgno)) << c.what;
        } else if (c.owner == 0 || c.type == 0) {
            EXPECT_TRUE(msgs.empty()) << c.what;
        }
        EXPECT_EQ(Dbt_level(), 0) << c.what;
        EXPECT_EQ(count("bsite"), rows) << c.what;
    }
    EXPECT_EQ(chain(mod), std::vector<Entid>{first});
    EXPECT_EQ(markers(mod), 1);
}

TEST_F(BsmTest, creation_inserts_before_a_sibling_and_reports_to_the_owners_assemblies)
{
    BSID root = Bsm_create("root", proj, SLOT, "demo/module/m1", 0);
    ASSERT_GT(root, 0);
    // Makes proj an assembly that contains mod, so that a change to mod has someone to be reported
    // to.
    bind(root, proj, proj, mod); /* mod is a member of proj */
    // Puts the time back to a known old value by SQL. The cached copy knows nothing of that, so it
    // is dropped on the next line.
    ASSERT_EQ(sql("update compver set modify_time = 1000 where id = " + std::to_string(mod)), 0);
    Dbcv_uncache(mod);
    std::string before = details();
    // c is appended, then a and b are each put directly before c. The second insertion lands
    // between a and c, which gives a, b, c.
    BSID c = site("c");
    BSID a = site("a", "demo/file/x", 0, c);
    BSID b = site("b", "demo/file/x", 0, c);
    EXPECT_EQ(chain(mod), (std::vector<Entid>{a, b, c}));
    EXPECT_EQ(markers(mod), 1);
    EXPECT_EQ(Bsm_last(mod), c);
    EXPECT_GT(std::stoi(one("select modify_time from compver where id = " + std::to_string(mod))), 1000);
    std::string made = details().substr(before.size());
    // The notice is the owner and the site joined by a plus sign. With owner 205 and site 7 it is
    // "205+7", and the asc form puts its length in front: "l5,205+7".
    std::string p = std::to_string(proj), m = std::to_string(mod), notice = m + "+" + std::to_string(c);
    /* the details in their asc form: generic compver, string, generic bindsite */
    EXPECT_NE(made.find("38,og" + p + ",l" + std::to_string(notice.size()) + "," + notice + ";"), std::string::npos)
        << made;
    EXPECT_NE(made.find("12,og" + m + ",od" + std::to_string(c) + ";"), std::string::npos) << made;
}

TEST_F(BsmTest, descriptors_of_three_parts_are_stored_normalised_others_refused)
{
    BSID b = site("d", "demo/file/first");
    std::string upper = "demo/file/MiXed";
    std::string folded = upper;
    // Skips the 10 characters of "demo/file/", so only the third part is folded. The case mode is
    // applied by the same function, so the expectation holds in whichever mode the test runs.
    String_ToNormalWI(folded.data() + 10);
    struct Case {
        const char *what;
        std::string descriptor;
        int ok;
        std::string stored;
    } cases[] = {
        {"three parts", "sub/type/name", 1, "sub/type/name"},
        {"the third follows the case mode", upper, 1, folded},
        {"three empty parts", "//", 1, "//"},
        {"four parts", "sub/type/name/1", 0, ""},
        {"two parts", "sub/type", 0, ""},
        {"no part", "", 0, ""},
        {"over the row's width", "sub/type/" + std::string(250, 'n'), 0, ""},
    };
    // The descriptor that must be in place now. It moves on only when a case succeeds, so after a
    // refusal the previous one is still expected.
    std::string last = "demo/file/first";
    for (const Case &c : cases) {
        messages();
        std::string log = events();
        EXPECT_EQ(Bsm_set_desc(b, c.descriptor.c_str()), c.ok) << c.what;
        std::vector<int> msgs = messages();
        if (c.ok != 0) {
            last = c.stored;
            // One change writes one q14 entry and one D entry, and nothing else.
            EXPECT_EQ(events().substr(log.size()), "q14;D;") << c.what;
        } else {
            EXPECT_TRUE(has(msgs, BSM_MSG_REFUSED)) << c.what;
        }
        EXPECT_EQ(Dbt_level(), 0) << c.what;
        EXPECT_EQ(Bsm_descriptor(b), last) << c.what;
        // The first read may come from the cache; after this the same answer has to come from the
        // row.
        Dbbs_uncache(0);
        EXPECT_EQ(Bsm_descriptor(b), last) << c.what << " (the row)";
    }
    EXPECT_EQ(Bsm_set_desc(0, "a/b/c"), 0);
    EXPECT_EQ(Bsm_set_desc(BSID_BAD, "a/b/c"), 0);
    EXPECT_TRUE(has(messages(), BSM_MSG_REFUSED));
    // An id that is well formed but has no row is reported as a missing site, whereas the bad id
    // above is refused as an argument.
    EXPECT_EQ(Bsm_set_desc(99999, "a/b/c"), 0);
    EXPECT_TRUE(has(messages(), DBBS_MSG_NO_BSITE));
    EXPECT_EQ(Dbt_level(), 0);
}

TEST_F(BsmTest, labels_are_the_descriptor_cut_into_four)
{
    BSID b = site("l");
    // The first three slashes cut the text and the fourth label takes all that is left, slashes
    // included: "a/b/c/d/e" ends in "d/e". Parts that are not there become empty labels, so four
    // always come back.
    struct Case {
        const char *stored;
        std::vector<std::string> labels;
    } cases[] = {
        {"sub/type/name", {"sub", "type", "name", ""}},
        {"a/b/c/d/e", {"a", "b", "c", "d/e"}},
        {"", {"", "", "", ""}},
        {"one", {"one", "", "", ""}},
    };
    for (const Case &c : cases) {
        /* copied sites keep any descriptor: written as a copy would leave it */
        ASSERT_EQ(sql("update bsite set info = '" + std::string(c.stored) + "' where id = " + std::to_string(b)), 0);
        // The update went past the cache, which would still give the old descriptor.
        Dbbs_uncache(0);
        Dval r;
        ASSERT_EQ(Bsm_labels(ctx, b, &r), 1) << c.stored;
        EXPECT_EQ(texts(r), c.labels) << c.stored;
    }
    Dval none;
    // Site 0 means no site and succeeds with an empty array, while the bad id is an error.
    ASSERT_EQ(Bsm_labels(ctx, 0, &none), 1);
    EXPECT_TRUE(texts(none).empty());
    EXPECT_EQ(Bsm_labels(ctx, BSID_BAD, &none), 0);
    EXPECT_TRUE(has(messages(), BSM_MSG_REFUSED));
}

TEST_F(BsmTest, default_candidates_match_the_labels_as_name_patterns)
{
    // Two versions of one name. A descriptor has no version part, so "demo/file/x1" must find
    // both.
    CVID x1 = make("file", "x1", FILE_T, 0), x1b = make("file", "x1", FILE_T, 0, "2");
    CVID x2 = make("file", "x2", FILE_T, 0);
    // A descriptor and the ids it must find. An empty third part matches every name, and a name
    // that matches nothing still succeeds with an empty array.
    struct Case {
        const char *descriptor;
        std::vector<CVID> cvs;
    } cases[] = {
        {"demo/file/x1", {x1, x1b}},
        {"demo/file/x*", {x1, x1b, x2}},
        {"demo/file/", {x1, x1b, x2}},
        {"demo/file/none", {}},
    };
    BSID b = site("c");
    for (const Case &c : cases) {
        ASSERT_EQ(Bsm_set_desc(b, c.descriptor), 1) << c.descriptor;
        Dval r;
        ASSERT_EQ(Bsm_candidates(ctx, b, &r), 1) << c.descriptor;
        EXPECT_EQ(Dval_get_basetype(&r), BT_ARRAY);
        EXPECT_EQ(words(r), c.cvs) << c.descriptor;
    }
    Dval r;
    // The default answers for site 0 with an empty array. Bsm_candidates cannot, because it first
    // needs the site's type to look for a method.
    ASSERT_EQ(Bsm_candidates_dflt(ctx, 0, &r), 1);
    EXPECT_TRUE(words(r).empty());
    EXPECT_EQ(Bsm_candidates(ctx, 0, &r), 0) << "no site: no type to ask";
    EXPECT_TRUE(has(messages(), DBBS_MSG_NO_BSITE));
}

TEST_F(BsmTest, order_moves_sites_and_every_chain_keeps_one_marker)
{
    /* an empty chain, then a chain of one */
    EXPECT_EQ(Bsm_last(mod), 0);
    BSID a = site("a");
    EXPECT_EQ(Bsm_last(mod), a);
    EXPECT_EQ(Bsm_next(a), 0);
    EXPECT_EQ(Bsm_prev(a), 0);
    // With a single site, moving it to the end and moving it before itself both succeed and change
    // nothing.
    EXPECT_EQ(Bsm_set_next(a, 0), 1);
    EXPECT_EQ(Bsm_set_next(a, a), 1);
    EXPECT_EQ(chain(mod), std::vector<Entid>{a});
    EXPECT_EQ(markers(mod), 1);

    BSID b = site("b"), c = site("c");
    BSID foreign = site("f", "demo/file/x", other);
    // The rows build on each other: each starts from the order the one before it left. From a, b,
    // c the chain goes to c, a, b, back to a, b, c, and then to b, a, c, which the refusals must
    // keep.
    struct Case {
        const char *what;
        BSID bsite, next;
        int ok;
        std::vector<Entid> order;
        int msgno;
    } cases[] = {
        {"before a sibling", c, a, 1, {c, a, b}, 0},
        {"to the end", c, 0, 1, {a, b, c}, 0},
        {"to itself: nothing moves", b, b, 1, {a, b, c}, 0},
        {"the first before the last", a, c, 1, {b, a, c}, 0},
        {"next of another owner", a, foreign, 0, {b, a, c}, BSM_MSG_NOT_SIBLINGS},
        {"next that does not exist", a, 99999, 0, {b, a, c}, DBBS_MSG_NO_BSITE},
        {"next -1", a, BSID_BAD, 0, {b, a, c}, BSM_MSG_REFUSED},
        {"site -1", BSID_BAD, a, 0, {b, a, c}, BSM_MSG_REFUSED},
        {"site 0", 0, a, 0, {b, a, c}, 0},
    };
    for (const Case &k : cases) {
        messages();
        std::string log = events();
        EXPECT_EQ(Bsm_set_next(k.bsite, k.next), k.ok) << k.what;
        std::vector<int> msgs = messages();
        if (k.msgno != 0) {
            EXPECT_TRUE(has(msgs, k.msgno)) << k.what;
        }
        if (k.ok != 0) {
            // The move of a site to itself is logged like a real one.
            EXPECT_EQ(events().substr(log.size()), "q16;D;") << k.what;
        } else {
            // Only the letter q is looked for, so entries of another kind would not fail this
            // check.
            EXPECT_EQ(events().substr(log.size()).find('q'), std::string::npos) << k.what;
        }
        EXPECT_EQ(chain(mod), k.order) << k.what;
        EXPECT_EQ(markers(mod), 1) << k.what;
        EXPECT_EQ(Dbt_level(), 0) << k.what;
    }
    // The final order is b, a, c. The first site has no previous one, which reads as 0.
    EXPECT_EQ(Bsm_prev(b), 0);
    EXPECT_EQ(Bsm_prev(c), a);
    EXPECT_EQ(Bsm_next(b), a);
}

TEST_F(BsmTest, the_end_reads_as_0_whatever_the_marker)
{
    /* A marker of -1 is one the random generator can give: it must not read as an
     * error, and handing the answer back as next moves to the end. */
    BSID a = site("a"), b = site("b");
    // b is last in the chain at the start of each round, so the marker is written to its row.
    for (int marker : {-1, -2, -2147483647}) {
        ASSERT_EQ(sql("update bsite set has_next_bs = " + std::to_string(marker) + " where id = " + std::to_string(b)),
                  0);
        Dbbs_uncache(0);
        EXPECT_EQ(Bsm_next(b), 0) << marker;
        // Bsm_next(b) gives 0, which as a next argument means the end, so a goes behind b. Were
        // the raw marker handed back instead, -1 would be refused as a bad id.
        EXPECT_EQ(Bsm_set_next(a, Bsm_next(b)), 1) << marker;
        EXPECT_EQ(chain(mod), (std::vector<Entid>{b, a})) << marker;
        // Restores a, b, so that b is last again when the next round writes its marker.
        EXPECT_EQ(Bsm_set_next(a, b), 1) << marker;
        EXPECT_EQ(markers(mod), 1);
    }
}

TEST_F(BsmTest, delete_unbinds_every_assembly_then_removes_the_site)
{
    BSID root = Bsm_create("root", proj, SLOT, "demo/module/m1", 0);
    ASSERT_GT(root, 0);
    /* the projects the site is bound in: none, one, 99 and 100 */
    for (int n : {0, 1, 99, 100}) {
        BSID b = site(("s" + std::to_string(n)).c_str());
        // Created after b, so that the deleted site is not the last and the chain has to be closed
        // over the gap.
        BSID kept = site("kept");
        std::vector<CVID> asms;
        for (int i = 0; i < n; ++i) {
            CVID p = make("project", "q" + std::to_string(n) + "_" + std::to_string(i), PROJECT_T, 1);
            bind(b, p, mod, proj); /* any child will do */
            asms.push_back(p);
        }
        std::string log = events();
        ASSERT_EQ(Bsm_delete(b), 1) << n << " " << messages().size();
        std::string made = events().substr(log.size());
        // There is one q11 entry for each assembly the site was bound in and one q13 for the site
        // itself. The single D at the very end shows that all of it was committed together.
        EXPECT_EQ(occurrences(made, "q11;"), n) << made.substr(0, 80);
        EXPECT_EQ(occurrences(made, "q13;"), 1);
        EXPECT_EQ(made.substr(made.size() - 2), "D;") << "one transaction";
        EXPECT_EQ(occurrences(made, "D;"), 1) << "one transaction";
        EXPECT_EQ(count("bind where has_bound_bs = " + std::to_string(b)), 0) << n;
        EXPECT_EQ(count("bsite where id = " + std::to_string(b)), 0) << n;
        EXPECT_EQ(chain(mod).back(), kept);
        EXPECT_EQ(markers(mod), 1);
        EXPECT_EQ(Dbt_level(), 0);
    }
}

TEST_F(BsmTest, a_delete_that_fails_half_way_leaves_every_binding)
{
    // Bound in three projects, so that a failure at the second unbinding comes when one binding is
    // already gone and has to be brought back.
    BSID b = site("b");
    std::vector<CVID> asms;
    for (int i = 0; i < 3; ++i) {
        asms.push_back(make("project", "r" + std::to_string(i), PROJECT_T, 1));
        bind(b, asms.back(), mod, proj);
    }
    // A step that is made to fail: piece is text from its SQL statement and nth says which match
    // fails. A null piece stands for the commit, which has no statement to match.
    struct Case {
        const char *what;
        const char *piece;
        int nth;
    } cases[] = {
        {"the second unbinding", "delete from bind", 2},
        {"the row's deletion", "delete from bsite", 1},
        {"the owner's modify time", "set modify_time", 1},
        {"the commit", nullptr, 1},
    };
    for (const Case &c : cases) {
        if (c.piece != nullptr)
            hook_error(c.piece, c.nth);
        else
            hook_commit_fails();
        EXPECT_EQ(Bsm_delete(b), 0) << c.what;
        // Removed before the checks, which run SQL of their own.
        hook_clear();
        EXPECT_FALSE(messages().empty()) << c.what;
        EXPECT_EQ(Dbt_level(), 0) << c.what;
        EXPECT_EQ(count("bind where has_bound_bs = " + std::to_string(b)), 3) << c.what;
        EXPECT_EQ(count("bsite where id = " + std::to_string(b)), 1) << c.what;
        // Reads each binding through the manager as well as by SQL, so an unbinding left over in
        // the cache would show.
        for (CVID a : asms)
            EXPECT_EQ(Bsm_binding(b, a), proj) << c.what;
    }
    // With no error planted the same site can be deleted, so the failed attempts left it fully
    // usable.
    EXPECT_EQ(Bsm_delete(b), 1);
    EXPECT_EQ(count("bind where has_bound_bs = " + std::to_string(b)), 0);
}

TEST_F(BsmTest, delete_refusals)
{
    // A msgno of 0 means that the case makes no demand on the messages.
    struct Case {
        const char *what;
        BSID bsite;
        int msgno;
    } cases[] = {
        {"a site of the built-in model", SEEDED_AC_SITE, BSM_MSG_BUILTIN_MODEL},
        {"a site that does not exist", 99999, DBBS_MSG_NO_BSITE},
        {"-1", BSID_BAD, BSM_MSG_REFUSED},
        {"0", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Bsm_delete(c.bsite), 0) << c.what;
        std::vector<int> msgs = messages();
        if (c.msgno != 0) {
            EXPECT_TRUE(has(msgs, c.msgno)) << c.what;
        }
        EXPECT_EQ(Dbt_level(), 0) << c.what;
    }
    // The row of the seeded site must have survived the first case.
    EXPECT_EQ(count("bsite where id = 1"), 1);
}

TEST_F(BsmTest, tag_and_user_interface_data_are_stored_with_their_events)
{
    BSID b = site("old");
    Dval v;
    // Data that was never set is not an error: the call succeeds and gives a void value.
    ASSERT_EQ(Bsm_ui_info(ctx, b, &v), 1) << "never set";
    EXPECT_EQ(Dval_get_basetype(&v), BT_VOID);

    std::string log = events();
    ASSERT_EQ(Bsm_set_tag(b, "new"), 1);
    EXPECT_STREQ(Bsm_tag(b), "new");
    Dval_fill(&v, BT_INTEGER, DVF_INIT, MTXID_BAD, 4711);
    ASSERT_EQ(Bsm_set_ui_info(b, &v), 1);
    // Makes the tag and the data come from the row, which shows that the value's type is stored
    // along with it.
    Dbbs_uncache(0);
    EXPECT_STREQ(Bsm_tag(b), "new");
    Dval back;
    ASSERT_EQ(Bsm_ui_info(ctx, b, &back), 1);
    EXPECT_EQ(Dval_get_basetype(&back), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&back), 4711);
    // Each setter commits on its own: q15 with its D for the tag, then q17 with its D for the
    // data.
    EXPECT_EQ(events().substr(log.size()), "q15;D;q17;D;");
    EXPECT_EQ(Bsm_owner(b), mod);
    EXPECT_EQ(Bsm_type_cv(b), SLOT);

    // Both kinds of bad site, the bad id and one without a row, must fail with a message.
    for (BSID bad : {BSID_BAD, BSID(99999)}) {
        EXPECT_EQ(Bsm_set_tag(bad, "x"), 0);
        EXPECT_EQ(Bsm_set_ui_info(bad, &v), 0);
        EXPECT_FALSE(messages().empty());
    }
    EXPECT_EQ(Bsm_owner(BSID_BAD), CVID_BAD);
    EXPECT_EQ(Bsm_type_cv(BSID_BAD), CVID_BAD);
    EXPECT_EQ(Dbt_level(), 0);
}

TEST_F(BsmTest, binding_times_are_read_as_time_cells)
{
    BSID b = site("t");
    bind(b, proj, mod, other);
    Dval t;
    // The three times share one shape of getter and setter, so one loop covers them. They differ
    // in what is read when there is no binding: 0 for the bind time, -1 for the other two.
    struct Case {
        int (*get)(BSID, CVID, Dval *);
        int (*set)(BSID, CVID, int);
        int unbound; /* what an unbound site reads as */
    } cases[] = {
        {Bsm_get_bind_time, Bsm_set_bind_time, 0},
        {Bsm_get_sync_time, Bsm_set_sync_time, -1},
        {Bsm_get_wa_time, Bsm_set_wa_time, -1},
    };
    // Raised before each set, giving 5001, 5002 and 5003, so a getter that read another time's
    // column would be caught.
    int value = 5000;
    for (const Case &c : cases) {
        ASSERT_EQ(c.set(b, proj, ++value), 1);
        ASSERT_EQ(c.get(b, proj, &t), 1);
        EXPECT_EQ(Dval_get_basetype(&t), BT_TIME);
        EXPECT_EQ(Dval_get_ival(&t), value);
        // b is bound in proj but not in mod. The getter still succeeds and gives the unbound
        // value, so the return value does not tell whether a binding exists; Bsm_is_bound does.
        ASSERT_EQ(c.get(b, mod, &t), 1) << "no binding: still 1";
        EXPECT_EQ(Dval_get_ival(&t), c.unbound);
        EXPECT_EQ(Dbt_level(), 0);
    }
    EXPECT_EQ(Bsm_is_bound(b, proj), 1);
    EXPECT_EQ(Bsm_is_bound(b, mod), 0);
    EXPECT_EQ(Bsm_binding(b, proj), other);
}

TEST_F(BsmTest, the_method_cache_is_emptied_with_the_managers_caches)
{
    // Loads the slot type's methods first, so that there is something cached when the managers are
    // told to drop their caches.
    EXPECT_EQ(bsm_get_methods(SLOT), 1);
    Mgrs_uncache();
    // The argument comes back unchanged as the answer.
    EXPECT_EQ(Bsm_uncache(7), 7);
}

} // namespace
