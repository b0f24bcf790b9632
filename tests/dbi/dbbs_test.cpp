// Each case drives the binding-site and binding calls inside committed transactions, then compares
// what the library answers with what the tables hold. The base class prepares component versions
// that serve as owners, as the site type and as children, and the derived class adds an assembly
// to hold bindings. Many reads are done twice, once while the ring may still hold the record and
// once after Dbbs_uncache, so that a right cached value cannot hide a wrong stored one. A call to
// messages() is expected to give only what was reported since the call before it, so its place
// among the checks matters.
#define QVD_SRC "tests/dbi/dbbs_test"
/*
 * dbbs_test.cpp - binding-site and binding rows on a database of the stand-in server:
 * chains built, reordered and cut with exactly one end marker per owner, the ring,
 * descriptors, pattern queries with a bad row, and bindings listed, grown, sorted,
 * walked and timed.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbq.h"
#include "dbi/dbs.h"
#include "dbi/dbt.h"
#include "port/str.h"

// Declared by hand with C linkage, so the linker matches it by name alone: a changed signature at
// the definition would not be noticed here.
extern "C" size_t dbbs_bindings_room(void);

namespace {

using dbtest::OpenDbTest;

// Copies a list that ends at id 0 into a vector, so the values outlive whatever a later call does
// with the list. A null list and an empty one both give an empty vector; a case that must tell
// them apart has to look at the pointer itself.
std::vector<Entid> ids_of(const Entid *list)
{
    std::vector<Entid> v;
    for (int i = 0; list != nullptr && list[i] != 0; i++)
        v.push_back(list[i]);
    return v;
}

// Gives each case a memory context and three committed component versions. p and q act as owners,
// type as the type of the sites; the binding cases also use q and type as children.
class DbbsTest : public OpenDbTest {
  protected:
    MTXID ctx = MTXID_BAD;
    CVID p = 0, q = 0, type = 0;
    void SetUp() override
    {
        // The base class goes first, because the transaction below needs its open database.
        OpenDbTest::SetUp();
        ctx = MTX_OPEN();
        ASSERT_EQ(Dbt_start(), 1);
        p = make("p");
        q = make("q");
        type = make("slot");
        ASSERT_EQ(Dbt_commit(1), 1);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the context is closed before the base class takes
        // down the fixture.
        Mtx_close(ctx);
        OpenDbTest::TearDown();
    }
    // Takes the name by value, so that name.data() points to a writable copy belonging to this
    // call. It opens no transaction, so the caller must have one running.
    static CVID make(std::string name)
    {
        char version[] = "1";
        return Dbcv_create("demo", "file", name.data(), version, "alice", "225", 1000, 0, 0, -1, 112, 100, nullptr);
    }
    /* The owner's chain in order, read by following the stored links. */
    std::vector<Entid> chain(CVID owner) { return ids_of(Dbbs_fetch_cv_bsites(owner, ctx, 1)); }
    // Counts the owner's rows whose next link is negative, which is how the last site of a chain
    // is marked. A chain with sites must give exactly 1. The count comes straight from the table,
    // so a ring record cannot mask a missing or doubled marker.
    static int markers(CVID owner)
    {
        return std::stoi(one("select count ( * ) from bsite where has_next_bs < 0 and is_bsite_of = " +
                             std::to_string(owner)));
    }
    // Runs f in a transaction of its own and returns its result. The commit follows even when f
    // answers 0, so a refused change is not rolled back here. The checks are EXPECT, since the
    // ASSERT forms cannot be used in a function that returns a value.
    template <typename F> static auto in_tx(F f)
    {
        EXPECT_EQ(Dbt_start(), 1);
        auto r = f();
        EXPECT_EQ(Dbt_commit(1), 1);
        return r;
    }
};

TEST_F(DbbsTest, ChainsKeepOrderAndOneMarkerThroughEveryChange)
{
    // A next of 0 appends, and a sibling's id inserts before that sibling. The chain grows as a,
    // then a c, then a b c, then z a b c.
    BSID a = in_tx([&] { return Dbbs_create(p, type, "a", 0); });
    ASSERT_GT(a, 0);
    EXPECT_LT(Dbbs_next(a), 0) << "the first one keeps its fresh marker";
    EXPECT_EQ(Dbbs_last(p), a);
    BSID c = in_tx([&] { return Dbbs_create(p, type, "c", 0); });
    BSID b = in_tx([&] { return Dbbs_create(p, type, "b", c); }); /* before c */
    BSID z = in_tx([&] { return Dbbs_create(p, type, "z", a); }); /* before the first */
    EXPECT_EQ(chain(p), (std::vector<Entid>{z, a, b, c}));
    EXPECT_EQ(markers(p), 1);
    EXPECT_EQ(Dbbs_next(a), b);

    // One move: site is put before next, and order is the whole chain expected afterwards.
    struct Case {
        const char *what;
        BSID site, next;
        std::vector<Entid> order;
    };
    // The moves build on each other, so their order matters. From z a b c, z goes to the end (a b
    // c z), a given itself as next also goes to the end (b c z a), a goes before c (b a c z), and
    // z, now last, goes before the first (z b a c). The last move takes the marker's holder away,
    // so c must receive the marker.
    for (const Case &k : std::vector<Case>{{"to the end with 0", z, 0, {a, b, c, z}},
                                           {"to the end with itself", a, a, {b, c, z, a}},
                                           {"before a sibling", a, c, {b, a, c, z}},
                                           {"the last before the first", z, b, {z, b, a, c}}}) {
        EXPECT_EQ(in_tx([&] { return Dbbs_set_next(k.site, k.next); }), 1) << k.what;
        EXPECT_EQ(chain(p), k.order) << k.what;
        EXPECT_EQ(markers(p), 1) << k.what;
    }
    // The chain is z b a c here, so z must be linked past b to a.
    EXPECT_EQ(in_tx([&] { return Dbbs_delete(b); }), 1);
    EXPECT_EQ(chain(p), (std::vector<Entid>{z, a, c}));
    EXPECT_EQ(markers(p), 1);
    // Deleting the last site must hand the end marker to the one before it, a; otherwise the chain
    // would point at a row that is gone.
    EXPECT_EQ(in_tx([&] { return Dbbs_delete(c); }), 1) << "the last one";
    EXPECT_EQ(Dbbs_last(p), a);
    EXPECT_EQ(markers(p), 1);
}

TEST_F(DbbsTest, PrevStaysInsideTheOwnersChain)
{
    /* Before the mend, the predecessor of the end was looked up over all owners and
     * failed as soon as a second owner had binding sites. */
    BSID a = in_tx([&] { return Dbbs_create(p, type, "a", 0); });
    BSID b = in_tx([&] { return Dbbs_create(p, type, "b", 0); });
    BSID x = in_tx([&] { return Dbbs_create(q, type, "x", 0); });
    /* a marker value shared by both chains is still kept apart */
    ASSERT_EQ(sql("update bsite set has_next_bs = -5 where id in ( " + std::to_string(b) + " , " + std::to_string(x) +
                  " )"),
              0);
    // The markers were changed by plain SQL behind the library's back, so the ring is emptied to
    // make the next lookups read the rows.
    Dbbs_uncache(0);
    // The first argument is what follows the wanted site: 0 or a marker value stands for the end,
    // and then the owner decides which chain is meant. Both b and x store -5, yet p must give b
    // and q must give x.
    EXPECT_EQ(Dbbs_prev(0, p), b);
    EXPECT_EQ(Dbbs_prev(-5, q), x);
    // With a real site as the first argument an owner of 0 is enough.
    EXPECT_EQ(Dbbs_prev(b, 0), a);
    EXPECT_EQ(Dbbs_prev(a, 0), 0) << "none before the first";
    EXPECT_EQ(Dbbs_prev(x, 0), 0);
    EXPECT_EQ(Dbbs_prev(0, 0), 0) << "no owner to search";
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbbsTest, EmptyChainAndChainOfOne)
{
    EXPECT_TRUE(chain(p).empty());
    EXPECT_TRUE(ids_of(Dbbs_fetch_cv_bsites(p, ctx, 0)).empty());
    EXPECT_EQ(Dbbs_last(p), 0);
    EXPECT_EQ(Dbbs_prev(0, p), 0);
    // The record list of an owner without sites is not null but a list whose first id is 0, so it
    // has to be checked without ids_of.
    Bsiterec *none = Dbbs_bsites(ctx, p);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0].id, 0);
    BSID a = in_tx([&] { return Dbbs_create(p, type, "a", 0); });
    EXPECT_EQ(chain(p), (std::vector<Entid>{a}));
    // Moving the only site to the end must leave it as it is, with its marker and without a link
    // to itself.
    EXPECT_EQ(in_tx([&] { return Dbbs_set_next(a, 0); }), 1);
    EXPECT_EQ(chain(p), (std::vector<Entid>{a}));
    EXPECT_EQ(markers(p), 1);
}

TEST_F(DbbsTest, QuickCreationFromTheLastToTheFirst)
{
    // The site that follows is named at creation, so the chain is built backwards: c first, then b
    // before c, then a before b.
    BSID c = in_tx([&] { return Dbbs_qcreate(p, type, "c", 0, "x/slot/c", 0); });
    BSID b = in_tx([&] { return Dbbs_qcreate(p, type, "b", c, "x/slot/b", 0); });
    BSID a = in_tx([&] { return Dbbs_qcreate(p, type, "a", b, "x/slot/a", 0); });
    EXPECT_EQ(chain(p), (std::vector<Entid>{a, b, c}));
    EXPECT_EQ(markers(p), 1);
    EXPECT_STREQ(Dbbs_descriptor(b), "x/slot/b");
    Bsiterec *recs = Dbbs_bsites(ctx, p);
    ASSERT_NE(recs, nullptr);
    int n = 0;
    for (; recs[n].id != 0; n++)
        EXPECT_EQ(recs[n].type, type);
    EXPECT_EQ(n, 3);
}

TEST_F(DbbsTest, DescriptorsTagsAndUiInfoThroughTheRing)
{
    BSID a = in_tx([&] { return Dbbs_create(p, type, "t", 0); });
    /* the third part is folded as the database's case mode says */
    char folded[] = "Main";
    String_ToNormalWI(folded);
    // The table below keeps only a pointer to this text, so the string must live as long as the
    // loop does.
    const std::string main_stored = std::string("db/slot/") + folded;
    // The text given, the descriptor expected to be stored afterwards, and the answer of the call.
    struct Case {
        const char *given, *stored;
        int answer;
    };
    // The cases share one site, so a refused text must leave the previous one in place: db/slot
    // has only two parts, is answered with 0, and db/slot/x stays. A fourth part is cut off and
    // still answered with 1. Empty parts are accepted as long as both slashes are there, as in
    // a//.
    for (const Case &k : std::vector<Case>{{"db/slot/Main", main_stored.c_str(), 1},
                                           {"db/slot/x/extra", "db/slot/x", 1},
                                           {"db/slot", "db/slot/x", 0},
                                           {"", "db/slot/x", 0},
                                           {"a//", "a//", 1}}) {
        char text[300];
        snprintf(text, sizeof text, "%s", k.given);
        EXPECT_EQ(in_tx([&] { return Dbbs_set_descriptor(a, text); }), k.answer) << k.given;
        EXPECT_STREQ(Dbbs_descriptor(a), k.stored) << k.given;
        // An id of 0 empties the whole ring, so the second read has to come from the row.
        Dbbs_uncache(0);
        EXPECT_STREQ(Dbbs_descriptor(a), k.stored) << "stored: " << k.given;
    }
    // A third part of 257 characters is refused with 0 and not shortened.
    std::string long_part(257, 'x');
    std::string text = "a/b/" + long_part;
    EXPECT_EQ(in_tx([&] { return Dbbs_set_descriptor(a, text.data()); }), 0);

    // Loads the record into the ring first, so that the two writes below have a cached copy to
    // keep up to date.
    ASSERT_NE(Dbbs_fetch_bsinfo(a), nullptr);
    EXPECT_EQ(in_tx([&] { return Dbbs_set_tag(a, "tagged"); }), 1);
    std::string big(1000, 'u');
    EXPECT_EQ(in_tx([&] { return Dbbs_set_ui_info(a, big.c_str()); }), 1);
    Bsinfo *r = Dbbs_get_bsinfo(a, 0);
    ASSERT_NE(r, nullptr) << "the ring keeps the record";
    EXPECT_STREQ(r->tag, "tagged");
    EXPECT_EQ(std::string(r->ui_info), big);
    // An id drops just that record. Dbbs_get_bsinfo then gives null because it looks in the ring
    // alone, while Dbbs_tag and Dbbs_ui_info go on to read the row.
    Dbbs_uncache(a);
    EXPECT_EQ(Dbbs_get_bsinfo(a, 0), nullptr);
    EXPECT_STREQ(Dbbs_tag(a), "tagged");
    EXPECT_EQ(std::string(Dbbs_ui_info(a)), big);
    EXPECT_EQ(Dbbs_owner(a), p);
    EXPECT_EQ(Dbbs_type(a), type);
    // For an unknown site the text calls give an empty string, not null, the number calls give 0,
    // and no message is reported.
    EXPECT_STREQ(Dbbs_tag(99999), "");
    EXPECT_STREQ(Dbbs_descriptor(99999), "");
    EXPECT_EQ(Dbbs_owner(99999), 0);
    EXPECT_EQ(Dbbs_next(99999), 0);
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbbsTest, PatternQueriesAndBadRows)
{
    std::vector<BSID> sites;
    // The middle parts hold %, _ and brackets as plain data, so a pattern character passed on
    // unescaped to LIKE would match the wrong sites.
    for (const char *d : {"x/slot/a", "y/slot/b", "x/file/c", "x/s%t/d", "x/s_t/e", "x/sXt/f", "x/[st]/g"}) {
        BSID s = in_tx([&] { return Dbbs_create(p, type, "t", 0); });
        char text[64];
        snprintf(text, sizeof text, "%s", d);
        ASSERT_EQ(in_tx([&] { return Dbbs_set_descriptor(s, text); }), 1);
        sites.push_back(s);
    }
    // The order of the answers is not part of the check, so both sides are sorted before they are
    // compared.
    auto sorted = [](std::vector<Entid> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Turns positions in the descriptor list above into ids, which are known only once the sites
    // exist.
    auto of = [&](std::initializer_list<int> n) {
        std::vector<Entid> v;
        for (int i : n)
            v.push_back(sites[static_cast<size_t>(i)]);
        return v;
    };
    /* The same answers from both servers: the pattern's own characters, the LIKE ones
     * included, are matched, never run. */
    const struct {
        // The pattern is matched against the middle part of the descriptor. s?t takes any one
        // character and finds s%t, s_t and sXt (3, 4, 5), while s%t finds only itself. [st] stands
        // for a single s or t and so finds nothing; the text [st] needs its bracket escaped or put
        // in a class. The reversed range [z-a] matches nothing and is no error.
        const char *cvtype;
        std::vector<Entid> want;
    } by_type[] = {
        {"slot", of({0, 1})},
        {"s%t", of({3})},
        {"s_t", of({4})},
        {"s?t", of({3, 4, 5})},
        {"s[%_]t", of({3, 4})},
        {"s[^%_]t", of({5})},
        {"s\\?t", {}},
        {"[[]st]", of({6})},
        {"\\[st\\]", of({6})},
        {"[st]", {}},
        {"[z-a]", {}},
        {"none", {}},
        {"' or 1=1 --", {}},
    };
    for (const auto &c : by_type) {
        EXPECT_EQ(sorted(ids_of(Dbbs_bsites_by_cvtype(c.cvtype))), sorted(c.want)) << c.cvtype;
        EXPECT_EQ(messages(), std::vector<int>{}) << c.cvtype;
    }
    const struct {
        // One pattern for each part of the descriptor, where an empty one lets everything through.
        // In the last row x and s*t leave sites 0, 3, 4 and 5, whose third parts are a, d, e and
        // f; [^d-f] then keeps only a, site 0.
        const char *first, *second, *third;
        std::vector<Entid> want;
    } by_parts[] = {
        {"x", "", "", of({0, 2, 3, 4, 5, 6})},
        {"x", "", "[a-d]", of({0, 2, 3})},
        {"?", "s*", "", of({0, 1, 3, 4, 5})},
        {"x", "s*t", "[^d-f]", of({0})},
    };
    for (const auto &c : by_parts) {
        EXPECT_EQ(sorted(ids_of(dbbs_identify_patn(c.first, c.second, c.third, ctx))), sorted(c.want))
            << c.first << "/" << c.second << "/" << c.third;
        EXPECT_EQ(messages(), std::vector<int>{});
    }

    // Two sites match slot, and this one loses its type. Rows may come in either order, so the
    // list may hold one id or two; what is fixed is that the bad row's id comes last and that one
    // message is reported.
    ASSERT_EQ(sql("update bsite set has_bstype = null where id = " + std::to_string(sites[1])), 0);
    Entid *got = Dbbs_bsites_by_cvtype("slot");
    auto v = ids_of(got);
    EXPECT_FALSE(v.empty());
    EXPECT_EQ(v.back(), sites[1]) << "the bad row ends the list";
    EXPECT_EQ(messages(), (std::vector<int>{DBBS_MSG_BAD_DATA}));
}

TEST_F(DbbsTest, UiInfoIsStoredExactlyWhateverItReplaces)
{
    BSID a = in_tx([&] { return Dbbs_create(p, type, "t", 0); });
    EXPECT_STREQ(Dbbs_ui_info(a), "") << "a new binding site has an empty one";
    // The texts replace each other on one site, so each length is tested against the one before
    // it. Each fill character differs: if 10 d's left the tail of the 100000 c's behind, the
    // comparison would show it.
    struct Case {
        const char *what;
        size_t length;
        char fill;
    } cases[] = {
        {"one character", 1, 'a'},          {"sixty-four", 64, 'b'},       {"a hundred thousand", 100000, 'c'},
        {"shorter: the tail is cut", 10, 'd'}, {"shorter again", 3, 'e'}, {"longer: no trim", 20, 'f'},
        {"the empty text", 0, ' '},         {"after the empty one", 5, 'g'},
    };
    for (const Case &k : cases) {
        std::string text(k.length, k.fill);
        // Puts the record in the ring, so that the read after the write shows the cached copy
        // being updated.
        ASSERT_NE(Dbbs_fetch_bsinfo(a), nullptr) << k.what;
        EXPECT_EQ(in_tx([&] { return Dbbs_set_ui_info(a, text.c_str()); }), 1) << k.what;
        Bsinfo *r = Dbbs_get_bsinfo(a, 0);
        ASSERT_NE(r, nullptr) << k.what;
        EXPECT_EQ(std::string(r->ui_info), text) << k.what << ": the ring";
        Dbbs_uncache(0);
        EXPECT_EQ(std::string(Dbbs_ui_info(a)), text) << k.what << ": stored";
        Dbbs_uncache(0);
        // Reading the chain is here also a way to fill the emptied ring: the record found next
        // must have come from the owner's list query, with its full text.
        ASSERT_EQ(chain(p), std::vector<Entid>{a});
        r = Dbbs_get_bsinfo(a, 0);
        ASSERT_NE(r, nullptr) << k.what;
        EXPECT_EQ(std::string(r->ui_info), text) << k.what << ": read by the owner's list";
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbbsTest, ARowWrittenWithoutUiInfoReadsEmptyAndTakesOne)
{
    /* as another program or an older engine leaves it: ui_info NULL */
    ASSERT_EQ(sql("insert into bsite ( id , tag , info , is_bsite_of , has_bstype , has_next_bs ) values ( 950 , "
                  "'t' , 'a/b/c' , " +
                  std::to_string(p) + " , " + std::to_string(type) + " , -4 )"),
              0);
    // A NULL ui_info reads as an empty string, and the inserted marker -4 ends the chain like one
    // the library wrote.
    EXPECT_STREQ(Dbbs_ui_info(950), "");
    EXPECT_EQ(chain(p), std::vector<Entid>{950});
    // Writing over NULL must work as well as writing over an existing text.
    EXPECT_EQ(in_tx([&] { return Dbbs_set_ui_info(950, "written"); }), 1);
    Dbbs_uncache(0);
    EXPECT_STREQ(Dbbs_ui_info(950), "written");
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbbsTest, ATagIsKeptToItsFirstThirtyTwoCharacters)
{
    // Longer than the column, exactly its width, and shorter. The cut is silent: the creation
    // succeeds and no message is expected.
    struct Case {
        std::string given, stored;
    } cases[] = {{std::string(40, 'x'), std::string(32, 'x')},
                 {std::string(32, 'y'), std::string(32, 'y')},
                 {"short", "short"}};
    for (const Case &k : cases) {
        BSID s = in_tx([&] { return Dbbs_create(p, type, k.given.c_str(), 0); });
        ASSERT_GT(s, 0);
        Dbbs_uncache(0);
        EXPECT_EQ(std::string(Dbbs_tag(s)), k.stored);
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(DbbsTest, TagsAreStoredChangedAndLookedUpByTheColumnsThirtyTwoCharacters)
{
    /* Three siblings whose tags agree in their first 33 characters: each way of writing
     * a tag stores the column's 32, and a lookup by any tag of that head finds all three,
     * on both builds. */
    const std::string head(33, 's');
    const std::string stored(32, 's');
    char descriptor[] = "demo/slot/x";
    BSID plain = in_tx([&] { return Dbbs_create(p, type, (head + "plain").c_str(), 0); });
    BSID described = in_tx([&] { return Dbbs_qcreate(p, type, (head + "described").c_str(), 0, descriptor, 1); });
    BSID renamed = in_tx([&] { return Dbbs_create(p, type, "short", 0); });
    ASSERT_GT(plain, 0);
    ASSERT_GT(described, 0);
    ASSERT_GT(renamed, 0);
    // The third way of writing a tag: a change of an existing one. The check after it shows that
    // the library also answers with the cut text, not with the one it was given.
    ASSERT_EQ(in_tx([&] { return Dbbs_set_tag(renamed, (head + "renamed").c_str()); }), 1);
    EXPECT_STREQ(Dbbs_tag(renamed), stored.c_str());
    for (BSID b : {plain, described, renamed})
        EXPECT_EQ(one("select tag from bsite where id = " + std::to_string(b)), stored) << b;
    // Compared with a sorted list, so this relies on ids growing in the order of creation.
    std::vector<Entid> all{plain, described, renamed};
    // Tags of 32, 33 and 40 characters; each is cut to the same 32 before the comparison.
    for (const std::string &tag : {stored, head, head + "another"}) {
        std::vector<Entid> found = ids_of(Dbcv_tagged_bsites(p, tag.c_str(), ctx));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, all) << tag.size() << " characters";
    }
    // One character less finds nothing: after the cut the tag must be equal, not just a prefix.
    EXPECT_TRUE(ids_of(Dbcv_tagged_bsites(p, std::string(31, 's').c_str(), ctx)).empty());
    EXPECT_TRUE(messages().empty());
}

/* ---- bindings -------------------------------------------------------------------------- */

class DbbindTest : public DbbsTest {
  protected:
    // The assembly that holds the bindings; the underscore is needed because asm is a C++ keyword.
    CVID asm_ = 0;
    void SetUp() override
    {
        DbbsTest::SetUp();
        asm_ = in_tx([&] { return make("project"); });
    }
    // Writes n bindings by plain SQL, with made-up site ids from 1000 on. The parents run 7, 6, 5,
    // 7 and so on, so the rows go in unsorted and a sorted list has to be the library's work. No
    // parent is 0, since that would end the list early. Returns 0 at the first failed insert,
    // otherwise 1.
    static int insert_binds(CVID assembly, int n)
    {
        for (int i = 0; i < n; i++) {
            std::string s = std::to_string(1000 + i);
            if (sql("insert into bind ( has_asm , has_bound_bs , has_parent , has_child , create_time , sync_time , "
                    "wa_time ) values ( " +
                    std::to_string(assembly) + " , " + s + " , " + std::to_string(7 - i % 3) + " , " + s +
                    " , 1 , 0 , 0 )") != 0)
                return 0;
        }
        return 1;
    }
};

TEST_F(DbbindTest, ListsOfNinetyNineAndOneHundredBindings)
{
    struct Case {
        int n;
        size_t room;
    };
    // The end record needs a place too: 99 bindings and the end just fill a room of 100, while 100
    // bindings need 101 places and make it grow to 150. The larger list comes last, so the smaller
    // rooms are seen before any growth.
    for (const Case &k : std::vector<Case>{{0, 100}, {99, 100}, {100, 150}}) {
        CVID a = in_tx([&] { return make("asm" + std::to_string(k.n)); });
        ASSERT_EQ(insert_binds(a, k.n), 1);
        // With 1 as the second argument the list is expected in order of parent; the loop below
        // allows equal neighbours, as only three parents occur.
        Bindrec *list = Dbbs_bindings(a, 1);
        ASSERT_NE(list, nullptr);
        int n = 0;
        for (; list[n].parent != 0; n++) {
            if (n > 0) {
                EXPECT_LE(list[n - 1].parent, list[n].parent);
            }
        }
        EXPECT_EQ(n, k.n);
        EXPECT_EQ(dbbs_bindings_room(), k.room) << k.n;
    }
}

TEST_F(DbbindTest, BindUnbindAndTimes)
{
    BSID s = in_tx([&] { return Dbbs_create(p, type, "s", 0); });
    // The arguments are site, assembly, parent, child; Dbbs_binding then answers with the child,
    // q.
    EXPECT_EQ(in_tx([&] { return Dbbs_bind(s, asm_, p, q); }), 1);
    EXPECT_EQ(Dbbs_is_bound(s, asm_), 1);
    EXPECT_EQ(Dbbs_binding(s, asm_), q);
    EXPECT_EQ(ids_of(Dbbs_bound_asms(s, ctx)), (std::vector<Entid>{asm_}));
    EXPECT_GT(Dbbs_get_bind_time(s, asm_), 0);
    EXPECT_EQ(Dbbs_get_sync_time(s, asm_), 0);

    /* the time writes run in a transaction level of their own */
    EXPECT_EQ(Dbt_intransac(), 0);
    // Three different values, so that a write to the wrong time column would be seen.
    EXPECT_EQ(Dbbs_set_bind_time(s, asm_, 42), 1);
    EXPECT_EQ(Dbbs_set_sync_time(s, asm_, 43), 1);
    EXPECT_EQ(Dbbs_set_wa_time(s, asm_, 44), 1);
    EXPECT_EQ(Dbt_intransac(), 0);
    EXPECT_EQ(Dbbs_get_bind_time(s, asm_), 42);
    EXPECT_EQ(Dbbs_get_sync_time(s, asm_), 43);
    EXPECT_EQ(Dbbs_get_wa_time(s, asm_), 44);
    /* inside the caller's transaction they are cancelled with it */
    Dbt_start();
    EXPECT_EQ(Dbbs_set_bind_time(s, asm_, 99), 1);
    Dbt_cancel(1);
    // Must be 42 again, not 99: the cancel undoes the write, and no copy of the cancelled value
    // may be answered.
    EXPECT_EQ(Dbbs_get_bind_time(s, asm_), 42);

    // The assembly comes before the site here, the other way round than in Dbbs_bind.
    EXPECT_EQ(in_tx([&] { return Dbbs_update_binding_child(asm_, s, type); }), 1);
    EXPECT_EQ(Dbbs_binding(s, asm_), type);
    EXPECT_EQ(in_tx([&] { return Dbbs_unbind(s, asm_); }), 1);
    EXPECT_EQ(Dbbs_is_bound(s, asm_), 0);
    EXPECT_TRUE(messages().empty());

    EXPECT_EQ(Dbbs_get_bind_time(s, asm_), 0) << "no binding, no message";
    EXPECT_TRUE(messages().empty());
    // Unlike the bind time, which is 0 without a message, a missing binding gives -1 and a message
    // for the sync and wa times.
    EXPECT_EQ(Dbbs_get_sync_time(s, asm_), -1);
    EXPECT_EQ(messages(), (std::vector<int>{DBBS_MSG_NO_BIND}));
    EXPECT_EQ(Dbbs_get_wa_time(s, asm_), -1);
    EXPECT_EQ(messages(), (std::vector<int>{DBBS_MSG_NO_BIND}));
    ASSERT_EQ(in_tx([&] { return Dbbs_bind(s, asm_, p, q); }), 1);
    ASSERT_EQ(sql("update bind set sync_time = null , wa_time = null"), 0);
    EXPECT_EQ(Dbbs_get_sync_time(s, asm_), -1);
    EXPECT_EQ(Dbbs_get_wa_time(s, asm_), -1);
    // The newest message comes first: the sync time was asked before the wa time.
    EXPECT_EQ(messages(), (std::vector<int>{DBBS_MSG_WA_TIME, DBBS_MSG_SYNC_TIME}));
}

/* Where one writer runs at a time no other session can change a binding while a
 * transaction runs, so the transaction reads a site's binding once; its own binds,
 * rebinds and unbinds are seen at once, and another session's binding made between two
 * transactions is found by the next. Where writers run at once (and on Oracle) each
 * lookup asks. */
TEST_F(DbbindTest, a_transaction_reads_a_binding_once_where_one_writer_runs_and_sees_every_change)
{
    BSID s = in_tx([&] { return Dbbs_create(p, type, "once", 0); });
    // True where a lookup may be answered from what the transaction already read.
    const bool once = !oracle && !writers_at_once();
    ASSERT_EQ(Dbt_start(), 1);
    // This first lookup reads the table; "no binding" is an answer worth keeping too, and the two
    // lookups below must both be served by it.
    EXPECT_EQ(Dbbs_binding(s, asm_), 0);
    long before = stmt_count();
    EXPECT_EQ(Dbbs_binding(s, asm_), 0);
    EXPECT_EQ(Dbbs_is_bound(s, asm_), 0);
    if (once)
        EXPECT_EQ(stmt_count(), before) << "read again";
    else
        EXPECT_EQ(stmt_count(), before + 2);
    ASSERT_EQ(Dbbs_bind(s, asm_, p, q), 1);
    EXPECT_EQ(Dbbs_is_bound(s, asm_), 1);
    EXPECT_EQ(Dbbs_binding(s, asm_), q);
    ASSERT_EQ(Dbbs_update_binding_child(asm_, s, type), 1);
    EXPECT_EQ(Dbbs_binding(s, asm_), type);
    EXPECT_EQ(Dbbs_is_bound(s, asm_), 1);
    ASSERT_EQ(Dbbs_unbind(s, asm_), 1);
    EXPECT_EQ(Dbbs_binding(s, asm_), 0);
    EXPECT_EQ(Dbbs_is_bound(s, asm_), 0);
    ASSERT_EQ(Dbt_commit(1), 1);

    // A separate process with a connection of its own plays the other session. It leaves through
    // _exit, so that it does not run the exit handlers or flush the buffers inherited from the
    // parent; the codes 3 and 4 tell a failed connection from a failed insert.
    pid_t child = fork();
    if (child == 0) {
        if (!child_connect())
            _exit(3);
        _exit(child_exec("insert into bind ( has_asm , has_bound_bs , has_parent , has_child , create_time , "
                         "sync_time , wa_time ) values ( " +
                         std::to_string(asm_) + " , " + std::to_string(s) + " , " + std::to_string(p) + " , " +
                         std::to_string(q) + " , 1 , 0 , 0 )")
                  ? 0
                  : 4);
    }
    int status = 0;
    // Waiting makes sure the row is there before the next transaction starts.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(Dbt_start(), 1);
    // The last transaction ended knowing the site as unbound, so an answer carried over from it
    // would be 0 here.
    EXPECT_EQ(Dbbs_is_bound(s, asm_), 1);
    EXPECT_EQ(Dbbs_binding(s, asm_), q);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_TRUE(messages().empty());
}

/* Where one writer runs at a time a transaction also knows, without asking, that a site
 * it made has no binding and that a component version is a member of each assembly its
 * parents' list named. Its own binding writes make it ask again, and so does the next
 * transaction; an assembly the list did not name is always asked for. Where writers run
 * at once (and on Oracle) each lookup asks. */
TEST_F(DbbindTest, a_transaction_knows_its_new_sites_unbound_and_the_members_it_listed)
{
    // Binding p as the child at this site is what makes p a member of the assembly.
    BSID top = in_tx([&] { return Dbbs_create(asm_, type, "top", 0); });
    ASSERT_EQ(in_tx([&] { return Dbbs_bind(top, asm_, asm_, p); }), 1);
    const bool kept = !oracle && !writers_at_once();
    /* A write's request may travel with the lookup after it: a lookup that asks sends
     * one statement or more. */
    auto asks = [&](const char *what, bool asked, auto lookup, long expected) {
        long before = stmt_count();
        EXPECT_EQ(lookup(), expected) << what;
        if (asked)
            EXPECT_GT(stmt_count(), before) << what;
        else
            EXPECT_EQ(stmt_count(), before) << what;
    };
    ASSERT_EQ(Dbt_start(), 1);
    // This call is also the preparation: it names the assemblies p belongs to, and the membership
    // lookups below depend on that.
    EXPECT_EQ(ids_of(Dbcv_asm_parents(p, ctx)), (std::vector<Entid>{asm_}));
    asks("a listed member", !kept, [&] { return Dbcv_is_member(p, asm_); }, 1);
    asks("an assembly the list did not name", true, [&] { return Dbcv_is_member(p, q); }, 0);
    asks("another component version", true, [&] { return Dbcv_is_member(q, asm_); }, 0);
    BSID made = Dbbs_create(p, type, "made", 0);
    ASSERT_GT(made, 0);
    asks("the new site's binding", !kept, [&] { return Dbbs_binding(made, asm_); }, 0);
    asks("whether the new site is bound", !kept, [&] { return Dbbs_is_bound(made, asm_); }, 0);
    // Ends both kinds of kept knowledge, the unbound new site and the listed member, so the
    // lookups after it must go to the server even where the answer is unchanged.
    ASSERT_EQ(Dbbs_bind(made, asm_, p, q), 1);
    asks("the new site after its binding", true, [&] { return Dbbs_is_bound(made, asm_); }, 1);
    asks("the member after a binding write", true, [&] { return Dbcv_is_member(p, asm_); }, 1);
    asks("the new child", true, [&] { return Dbcv_is_member(q, asm_); }, 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    ASSERT_EQ(Dbt_start(), 1);
    EXPECT_EQ(ids_of(Dbcv_asm_parents(p, ctx)), (std::vector<Entid>{asm_}));
    ASSERT_EQ(Dbbs_unbind(top, asm_), 1);
    // A kept answer would still say 1. p remains the parent in the binding at the site made above,
    // so the expected 0 shows that a member is a component version bound as a child.
    asks("a member listed before an unbinding", true, [&] { return Dbcv_is_member(p, asm_); }, 0);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_TRUE(messages().empty());
}

/* Closing the database drops the statements of its session: the binding and site lists
 * the layer keeps prepared are prepared again after a reopen in the same process, and
 * answer as before (they used to fail, with no message, on the dropped ones). */
TEST_F(DbbindTest, the_kept_lists_run_again_after_the_database_is_closed_and_reopened)
{
    BSID s = in_tx([&] { return Dbbs_create(p, type, "kept", 0); });
    ASSERT_EQ(in_tx([&] { return Dbbs_bind(s, asm_, p, q); }), 1);
    // Runs four list queries and reduces them to ids that can be compared after a reopen. For the
    // two binding lists only the first record counts, and a null or empty list gives 0.
    auto answers = [&] {
        std::vector<std::vector<Entid>> all;
        const Bindrec *binds = Dbbs_bindings(asm_, 1);
        all.push_back({binds != nullptr && binds[0].parent != 0 ? binds[0].bsite : 0});
        const Bindrec *under = Dbbs_cv_bindings(ctx, asm_, p);
        all.push_back({under != nullptr && under[0].parent != 0 ? under[0].child : 0});
        all.push_back(ids_of(Dbbs_fetch_cv_bsites(p, ctx, 0)));
        all.push_back(ids_of(Dbbs_bound_asms(s, ctx)));
        return all;
    };
    const std::vector<std::vector<Entid>> before = answers();
    // Checked against known ids first; otherwise lists that were empty both before and after a
    // reopen would pass as equal.
    ASSERT_EQ(before.at(0), std::vector<Entid>{s});
    ASSERT_EQ(before.at(1), std::vector<Entid>{q});
    // The second round shows that statements prepared after a reopen can be dropped and prepared
    // again too.
    for (int round = 0; round < 2; round++) {
        reopen();
        EXPECT_EQ(answers(), before) << "round " << round;
        EXPECT_TRUE(messages().empty());
    }
}

TEST_F(DbbindTest, SubStructureAndBulkCopy)
{
    /* project -> p (root) ; p binds q at s1 and type at s2 ; q binds type at s3 */
    BSID s0 = in_tx([&] { return Dbbs_create(asm_, type, "root", 0); });
    BSID s1 = in_tx([&] { return Dbbs_create(p, type, "s1", 0); });
    BSID s2 = in_tx([&] { return Dbbs_create(p, type, "s2", 0); });
    BSID s3 = in_tx([&] { return Dbbs_create(q, type, "s3", 0); });
    in_tx([&] {
        return Dbbs_bind(s0, asm_, asm_, p) && Dbbs_bind(s1, asm_, p, q) && Dbbs_bind(s2, asm_, p, type) &&
               Dbbs_bind(s3, asm_, q, type);
    });
    // Binding lists end at a record with parent 0, unlike the id lists. Sorted, as the order is
    // not checked here.
    auto sites = [](const Bindrec *l) {
        std::vector<Entid> v;
        for (int i = 0; l != nullptr && l[i].parent != 0; i++)
            v.push_back(l[i].bsite);
        std::sort(v.begin(), v.end());
        return v;
    };
    // The fetch gives the bindings where the component version is the child and everything below
    // it: for p that is s0 above, s1 and s2 of its own, and s3 one level further down, under q. A
    // leaf has only the places it is bound at.
    EXPECT_EQ(sites(Dbbs_fetch_cv_bindings(ctx, asm_, p)), (std::vector<Entid>{s0, s1, s2, s3}));
    EXPECT_EQ(sites(Dbbs_fetch_cv_bindings(ctx, asm_, q)), (std::vector<Entid>{s1, s3}));
    EXPECT_EQ(sites(Dbbs_fetch_cv_bindings(ctx, asm_, type)), (std::vector<Entid>{s2, s3})) << "a leaf";
    // Only the bindings directly under p, so neither s0 above it nor s3 below q.
    Bindrec *under = Dbbs_cv_bindings(ctx, asm_, p);
    EXPECT_EQ(sites(under), (std::vector<Entid>{s1, s2}));
    EXPECT_EQ(under[0].parent, p);

    CVID copy = in_tx([&] { return make("copy"); });
    Bindrec *all = Dbbs_bindings(asm_, 0);
    std::vector<Bindrec> kept;
    for (int i = 0; all[i].parent != 0; i++)
        kept.push_back(all[i]);
    // The loop stops before the end record, so a zeroed one is added; Dbbs_put_bindings needs it
    // to know where the list ends.
    kept.push_back(Bindrec{});
    EXPECT_EQ(in_tx([&] { return Dbbs_put_bindings(copy, kept.data()); }), 1);
    EXPECT_EQ(sites(Dbbs_bindings(copy, 0)), (std::vector<Entid>{s0, s1, s2, s3}));
    Bindrec end{};
    EXPECT_EQ(in_tx([&] { return Dbbs_put_bindings(copy, &end); }), 1) << "an empty list";
    // Moves the binding at s3 to parent p and to another site id, with a bind time of 5. The time
    // is then asked for under the new site, which shows that the row was really moved.
    EXPECT_EQ(in_tx([&] { return Dbbs_update_binding_parent(copy, s3, p, s2 + 100, 5); }), 1);
    EXPECT_EQ(Dbbs_get_bind_time(s2 + 100, copy), 5);

}

} // namespace
