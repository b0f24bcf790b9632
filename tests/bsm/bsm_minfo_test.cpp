// GoogleTest cases for two layers. The KeywordStore tests set keywords and look up templates
// directly, with no project behind them. The MemberInfoTest cases build one small project in SetUp
// and compare the flat string list that the member walk returns. Argv turns literals into the
// null-terminated tables the calls take, and texts_of turns the returned list back into a vector,
// so whole results can be compared with ones put together by entry and join. Tests that change the
// tree or its attributes commit first and then run the walk again.
#define QVD_SRC "tests/bsm/bsm_minfo_test"
/*
 * bsm_minfo_test.cpp - project member information on a database of the stand-in
 * server: keyword replacement and the keyword hash, the walk from the project's root
 * through "dir" members with directory and cache-file templates, the "source"-only
 * names list, the binding-site variant, and the refusals: name parts that would be
 * "." or ".." or add path levels, over-long results, a "dir" bound below itself.
 */
#include <string>
#include <vector>

#include "bsm/bsm_minfo.h"
#include "dbi/db_fixture.h"
#include "dbi/dbat.h"
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbi.h"
#include "dbi/dbt.h"

namespace {

using dbtest::OpenDbTest;
using Texts = std::vector<std::string>;

constexpr CVID DEMO = 100, T_PROJECT = 110, T_FILE = 112, BS_SLOT = 120, AT_STRING = 23;

// Copies the strings up to the terminating null. A null list also gives an empty vector, so a test
// that must tell a failed call from an empty result has to check the pointer as well.
Texts texts_of(char **list)
{
    Texts v;
    for (int i = 0; list != nullptr && list[i] != nullptr; i++)
        v.push_back(list[i]);
    return v;
}

/* A null-terminated char* array over strings the caller keeps. */
struct Argv {
    // Owns the characters that ptrs points into. It must not grow or change once the constructor
    // has run, or the pointers would no longer match the strings.
    std::vector<std::string> keep;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> s) : keep(std::move(s))
    {
        for (std::string &t : keep)
            ptrs.push_back(t.data());
        // The callee gets no length, so the table has to end with a null pointer.
        ptrs.push_back(nullptr);
    }
    char **get() { return ptrs.data(); }
};

TEST(KeywordStore, ReplacementFollowsTheTemplateRules)
{
    ASSERT_EQ(set_keyword_list("cv_name", "foo"), 1);
    ASSERT_EQ(set_keyword_list("cv_version", "3"), 1);
    // A template and the text it must expand to, given the two keywords set above.
    struct Case {
        const char *templ, *expect;
    };
    // The name after % runs as far as it can: "%cv_name_x" asks for cv_name_x, which is not set,
    // and so gives nothing, while the braces in "%{cv_name}x" end the name before the x. A missing
    // closing brace is tolerated and the character that stopped the name stays, as in "foo]". A %
    // with no name after it is dropped, and "%%" gives one percent sign.
    for (const Case &c : std::vector<Case>{{"%{cv_name}.%cv_version", "foo.3"},
                                           {"100%%", "100%"},
                                           {"%unknown/x", "/x"},
                                           {"%{cv_name}x", "foox"},
                                           {"%{cv_name", "foo"},
                                           {"%{cv_name]", "foo]"},
                                           {"a%-b", "a-b"},
                                           {"end%", "end"},
                                           {"%cv_name_x", ""},
                                           {"plain", "plain"}}) {
        const char *out = keyword_replace(c.templ);
        ASSERT_NE(out, nullptr) << c.templ;
        EXPECT_STREQ(out, c.expect) << c.templ;
    }
    /* setting again overwrites */
    ASSERT_EQ(set_keyword_list("cv_name", "bar"), 1);
    EXPECT_STREQ(keyword_replace("%cv_name"), "bar");
}

TEST(KeywordStore, HashWordsAndRemainderAndNamesSharingAHashStayApart)
{
    EXPECT_EQ(bsm_hash_calc(""), 0u);
    // Four characters are packed into one word with the first in the highest byte, and that word
    // is shifted left by one.
    EXPECT_EQ(bsm_hash_calc("abcd"), 0x61626364u << 1);
    // The left-over "e" is placed in the top byte of a word padded with zeros.
    EXPECT_EQ(bsm_hash_calc("abcde"), (0x61626364u << 1) ^ 0x65000000u);
    // The first word is shifted and the second is not. That allows the collision below: in the
    // lowest byte, "abcdabcd" gives (0x64 << 1) ^ 0x64 = 0xAC, and "abceabcf" gives (0x65 << 1) ^
    // 0x66 = 0xAC, with the upper bytes equal.
    EXPECT_EQ(bsm_hash_calc("abcdabcd"), (0x61626364u << 1) ^ 0x61626364u);
    /* "abcf abce" has the hash of "abcd abcd": each keeps its own value */
    ASSERT_EQ(bsm_hash_calc("abceabcf"), bsm_hash_calc("abcdabcd"));
    // Both names are set before either is read, so a store that compared hashes alone would return
    // the same value for both.
    ASSERT_EQ(set_keyword_list("abcdabcd", "one"), 1);
    ASSERT_EQ(set_keyword_list("abceabcf", "two"), 1);
    EXPECT_STREQ(keyword_replace("%abcdabcd-%abceabcf"), "one-two");
}

TEST(KeywordStore, BoundsAreRefused)
{
    // One character over the limit is refused with 0; the value of exactly the limit further down
    // is accepted.
    std::string long_value(BSM_KEYWORD_VALUE_MAX + 1, 'v');
    EXPECT_EQ(set_keyword_list("kw_long", long_value.c_str()), 0);
    std::string long_name(MAX_KEYWORD_LEN, 'k');
    EXPECT_EQ(set_keyword_list(long_name.c_str(), "x"), 0);
    /* a name of 128 characters is no keyword: nothing is inserted */
    EXPECT_STREQ(keyword_replace(("%" + long_name + "!").c_str()), "!");
    std::string value(BSM_KEYWORD_VALUE_MAX, 'v');
    ASSERT_EQ(set_keyword_list("kw_full", value.c_str()), 1);
    // Each value is within its own limit, but seven of them make 7 x 155 = 1085 characters. The
    // bound on the result is therefore checked while expanding, and a breach gives null instead of
    // a shortened text.
    std::string templ;
    for (int i = 0; i < 7; i++)
        templ += "%kw_full";
    EXPECT_EQ(keyword_replace(templ.c_str()), nullptr) << "7 x 155 characters exceed the buffer";
    // Plain text without keywords has the same bound: BSM_PATH_MAX characters pass and one more
    // fails.
    EXPECT_EQ(keyword_replace(std::string(BSM_PATH_MAX + 1, 'x').c_str()), nullptr);
    EXPECT_NE(keyword_replace(std::string(BSM_PATH_MAX, 'x').c_str()), nullptr);
}

TEST(KeywordStore, TemplatesAreFoundByWholeKey)
{
    // Keys and templates alternate. "file:do" is a mere prefix of "file:doc" and must not match,
    // and the last key is followed directly by the terminating null where its template would be.
    Argv table({"file:source", "A", "file:doc", "B", "dir:source"});
    EXPECT_STREQ(get_template(table.get(), "file:doc"), "B");
    EXPECT_EQ(get_template(table.get(), "file:do"), nullptr);
    EXPECT_EQ(get_template(table.get(), "dir:source"), nullptr) << "a key without template ends the table";
    EXPECT_EQ(get_template(nullptr, "file:source"), nullptr);
}

/* A project P whose root is dir "top"; below it file foo/3 and dir "sub" holding file
 * bar/1. Every binding has a site of its own, owned by the parent. */
class MemberInfoTest : public OpenDbTest {
  protected:
    CVID p = 0, top = 0, foo = 0, sub = 0, bar = 0;
    BSID bs_root = 0, bs_foo = 0, bs_sub = 0, bs_bar = 0;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        // make and bind open no transaction themselves, so the whole tree is created inside this
        // one and committed together.
        ASSERT_EQ(Dbt_start(), 1);
        p = make("project", "proj", "1", T_PROJECT, 1);
        top = make("dir", "top", "1", T_FILE, 0);
        foo = make("file", "foo", "3", T_FILE, 0);
        sub = make("dir", "sub", "1", T_FILE, 0);
        bar = make("file", "bar", "1", T_FILE, 0);
        bs_root = bind(p, top);
        bs_foo = bind(top, foo);
        bs_sub = bind(top, sub);
        bs_bar = bind(sub, bar);
        ASSERT_EQ(Dbt_commit(1), 1);
    }
    // The strings are taken by value because data() must give the call a writable buffer. The
    // caller must have a transaction open.
    static CVID make(const char *cvtype, std::string name, std::string version, CVID type, int is_asm)
    {
        CVID id = Dbcv_create("demo", cvtype, name.data(), version.data(), "alice", "225", 1000, is_asm, 0, -1, type,
                              DEMO, nullptr);
        EXPECT_GT(id, 0) << name;
        return id;
    }
    // Creates a site owned by the parent and binds the child to it. The assembly is p in each
    // case, however deep the parent lies, since the walk is made for that project.
    BSID bind(CVID parent, CVID child)
    {
        BSID s = Dbbs_create(parent, BS_SLOT, "slot", 0);
        EXPECT_GT(s, 0);
        EXPECT_EQ(Dbbs_bind(s, p, parent, child), 1);
        return s;
    }
    // Unlike make and bind, this opens and commits a transaction of its own.
    static void attr(CVID owner, const char *name)
    {
        ASSERT_EQ(Dbt_start(), 1);
        ATID a = Dbat_create(owner, name, AT_STRING, DBAT_KIND_STRING, "", "x", 0, 0);
        ASSERT_FALSE(Dbat_same_atid(a, ATID_NULL));
        ASSERT_EQ(Dbt_commit(1), 1);
    }
    // One member as the walk reports it: eight strings in a fixed order, which is why the tests
    // expect sizes such as 5 x 8.
    static Texts entry(CVID id, const char *attr, std::string dir, std::string cache, const char *cvtype,
                       const char *name, const char *version)
    {
        return {std::to_string(id), attr, dir, cache, "demo", cvtype, name, version};
    }
    // The path expected from the template "%cv_modulo_100/%cv_id" under "/cache": id 1205 gives
    // "/cache/05/1205". The id must have at least two digits for the substr to be valid.
    static std::string cache_of(CVID id)
    {
        std::string s = std::to_string(id);
        return "/cache/" + s.substr(s.size() - 2) + "/" + s;
    }
    static Texts join(std::vector<Texts> parts)
    {
        Texts all;
        for (Texts &t : parts)
            all.insert(all.end(), t.begin(), t.end());
        return all;
    }
    Argv names{{"source"}};
    // Keys join a member's type and the attribute name with a colon. These templates give one path
    // part per member, and the walk joins the parts with slashes.
    Argv dirs{{"dir:source", "%cv_name", "file:source", "%{cv_name}.%cv_version", "dir:doc", "%cv_name",
               "file:doc", "%cv_name.txt"}};
    // There is no entry for "dir", so directories are expected with an empty cache path.
    Argv caches{{"file:source", "%cv_modulo_100/%cv_id", "file:doc", "%attr_name/%cv_id"}};
    char **info(Argv &n) { return Bsm_get_project_member_info(p, "/cache", n.get(), caches.get(), dirs.get()); }
};

TEST_F(MemberInfoTest, WalkListsEveryMemberWithItsPaths)
{
    // The order is part of the result: each parent comes before its children, and foo comes before
    // sub, as they were bound.
    Texts got = texts_of(info(names));
    Texts want = join({entry(p, "source", "", "", "project", "proj", "1"),
                       entry(top, "source", "top", "", "dir", "top", "1"),
                       entry(foo, "source", "top/foo.3", cache_of(foo), "file", "foo", "3"),
                       entry(sub, "source", "top/sub", "", "dir", "sub", "1"),
                       entry(bar, "source", "top/sub/bar.1", cache_of(bar), "file", "bar", "1")});
    EXPECT_EQ(got, want);
    EXPECT_EQ(texts_of(Bsm_get_project_cachefile_info()), Texts{});
    // texts_of gives an empty vector for null too, so this makes sure that an empty list was
    // returned.
    ASSERT_NE(Bsm_get_project_cachefile_info(), nullptr);
}

TEST_F(MemberInfoTest, OtherNamesNeedTheAttributeAndSourceOnlyDoesNotCarryOver)
{
    // Only top and foo get the attribute. The project is still listed, as "source", because the
    // walk starts from it.
    attr(foo, "doc");
    attr(top, "doc");
    Argv doc({"doc"});
    Texts got = texts_of(info(doc));
    Texts want = join({entry(p, "source", "", "", "project", "proj", "1"),
                       entry(top, "doc", "top", "", "dir", "top", "1"),
                       entry(foo, "doc", "top/foo.txt", "/cache/doc/" + std::to_string(foo), "file", "foo", "3")});
    EXPECT_EQ(got, want) << "sub and bar have no doc attribute";
    /* "source" alone again lists every member, then doc alone again needs it */
    EXPECT_EQ(texts_of(info(names)).size(), 5u * 8);
    // Asking for doc, then source, then doc again shows that no call leaves its choice of names
    // behind for the next.
    EXPECT_EQ(texts_of(info(doc)), want);
}

TEST_F(MemberInfoTest, BindingSiteVariantAndProjectWithoutRoot)
{
    Texts got = texts_of(Bsm_get_project_member_info_bs(p, "/cache", names.get(), caches.get(), dirs.get()));
    // Each member has a ninth string, the site it is bound at, so the sites stand at indexes 8,
    // 17, 26, 35 and 44. The project is bound nowhere and reports 0.
    ASSERT_EQ(got.size(), 5u * 9);
    EXPECT_EQ(got[8], "0");
    EXPECT_EQ(got[17], std::to_string(bs_root));
    EXPECT_EQ(got[26], std::to_string(bs_foo));
    EXPECT_EQ(got[35], std::to_string(bs_sub));
    EXPECT_EQ(got[44], std::to_string(bs_bar));

    ASSERT_EQ(Dbt_start(), 1);
    // Nothing is bound in this project, so its own entry is the whole list.
    CVID lone = make("project", "lone", "1", T_PROJECT, 1);
    ASSERT_EQ(Dbt_commit(1), 1);
    EXPECT_EQ(texts_of(Dbi_get_project_member_info(lone, "/cache", names.get(), caches.get(), dirs.get())),
              entry(lone, "source", "", "", "project", "lone", "1"));
}

TEST_F(MemberInfoTest, NamePartsThatWouldLeaveTheirDirectoryAreRefused)
{
    struct Case {
        const char *name, *version;
    };
    // Unbinding leaves the earlier components in the database, so the number gives each round's
    // inner file a name of its own.
    int k = 0;
    for (const Case &c : std::vector<Case>{{"..", "1"}, {".", "1"}, {"x", "a/b"}, {"x", ".."}}) {
        ASSERT_EQ(Dbt_start(), 1);
        CVID bad = make("dir", c.name, c.version, T_FILE, 0);
        BSID s = bind(top, bad);
        CVID inner = make("file", "inner" + std::to_string(k++), "1", T_FILE, 0);
        bind(bad, inner);
        ASSERT_EQ(Dbt_commit(1), 1);
        // Takes away messages from the set-up, so that the exact comparison below sees the walk's
        // alone.
        messages();
        Texts got = texts_of(info(names));
        // The five ordinary members remain. The refused dir is missing, and so is the file below
        // it, since no path can be built through it.
        EXPECT_EQ(got.size(), 5u * 8) << c.name << " " << c.version << ": left out with its member";
        for (const std::string &t : got)
            EXPECT_EQ(t.find(".."), std::string::npos) << t;
        EXPECT_EQ(messages(), std::vector<int>{BSM_MSG_BAD_PATH_PART}) << c.name << " " << c.version;
        ASSERT_EQ(Dbt_start(), 1);
        // Takes the bad dir out of the tree again, so that each case starts from the same five
        // members.
        ASSERT_EQ(Dbbs_unbind(s, p), 1);
        ASSERT_EQ(Dbt_commit(1), 1);
    }
}

TEST_F(MemberInfoTest, ADirBoundBelowItselfIsListedOnce)
{
    ASSERT_EQ(Dbt_start(), 1);
    // Makes sub its own child. The walk must notice that it is already inside sub, or it would go
    // down without end.
    bind(sub, sub);
    ASSERT_EQ(Dbt_commit(1), 1);
    Texts got = texts_of(info(names));
    EXPECT_EQ(got.size(), 6u * 8) << "sub once more under itself, not walked again";
}

TEST_F(MemberInfoTest, OverlongPathsFailTheCall)
{
    // The path of top takes 600 + 3 = 603 characters and foo below it 603 + 1 + 603 = 1207. The
    // call must then give null, not a list with some members missing.
    std::string deep(600, 'd');
    Argv long_dirs({"dir:source", deep + "%cv_name", "file:source", deep + "%cv_name"});
    EXPECT_EQ(Bsm_get_project_member_info(p, "/cache", names.get(), caches.get(), long_dirs.get()), nullptr);
}

} // namespace
