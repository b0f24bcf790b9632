// Assembles a small module t of one-call wrappers around the dbi built-ins, loads it into the
// interpreter and calls the wrappers by name. Results come back through out pointers, while
// refusals are read with messages(), so the tests look at both. Transactions, rows and cache state
// are mostly prepared and inspected by direct C calls beside the interpreted ones, in the same
// process and session. The engine tests instead start a separate program through the shell and
// judge it by exit status and output text; they are left out when QVD_TEST_ORACLE is defined.
#define QVD_SRC "tests/dbi/dbi_builtin_test"
/*
 * The dbi built-ins as DIzidu code calls them: argument checks of the generated callers,
 * integer-like levels, and the session driven from a DIzidu function; then the engine
 * program started with -d on a database made by qvd_dbcreate, running the example and
 * going on after a failed commit.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "asm.h"
#include "db_fixture.h"
#include "dbi/dbat.h"
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbi.h"
#include "dbi/dbq.h"
#include "dbi/dbre.h"
#include "dbi/dbt.h"
#include "peers/engine_proc.h"

namespace {

using dbtest::DbTest;

// Arguments are pushed from left to right and the number after ccall: must match how many were
// pushed. The pccall form is for built-ins that leave no result. In roundtrip nothing is pushed by
// hand: the array left by the first call is the argument of the second. This text is assembled
// while the tests run, so a mistake in it shows up as a failed set-up, not as a build error.
constexpr const char *PROGRAM = R"(
.module t
.func public open_none() : integer
    ccall:0 dbi:Dbi_open -> integer
    fret stk
.end
.func public open_int() : integer
    push #5
    ccall:1 dbi:Dbi_open -> integer
    fret stk
.end
.func public cancel_true() : integer
    push #true
    ccall:1 dbi:Dbi_cancel_tx -> integer
    fret stk
.end
.func public cancel_cv() : integer
    push #compver:0
    ccall:1 dbi:Dbi_cancel_tx -> integer
    fret stk
.end
.func public start() : integer
    ccall:0 dbi:Dbi_start_tx -> integer
    fret stk
.end
.func public state() : integer
    ccall:0 dbi:Dbi_db_perm_cache_state -> integer
    fret stk
.end
.func public mode_on()
    push #1
    pccall:1 dbi:Dbi_set_perm_cache_mode
.end
.func public query(text : string) : array<integer>
    push %text
    ccall:1 dbi:Dbi_query_cvs -> integer[]
    fret stk
.end
.func public subprojs(p : integer) : array<integer>
    push %p
    ccall:1 dbi:Dbi_query_subprojs -> integer[]
    fret stk
.end
.func public bsites(cvtype : string) : array<integer>
    push %cvtype
    ccall:1 dbi:Dbi_bsites_by_cvtype -> integer[]
    fret stk
.end
.func public cache(ids : array<integer>) : integer
    push %ids
    ccall:1 dbi:Dbi_cache_cvs -> integer
    fret stk
.end
.func public relations(from : integer, to : integer, name : string) : array<string>
    push %from
    push %to
    push %name
    ccall:3 dbi:Dbi_query_relationships -> string[]
    fret stk
.end
.func public dump() : array<string>
    ccall:0 dbi:Dbi_get_perm_cache -> string[]
    fret stk
.end
.func public reload(dump : array<string>) : integer
    push %dump
    ccall:1 dbi:Dbi_set_perm_cache -> integer
    fret stk
.end
.func public roundtrip() : integer
    ccall:0 dbi:Dbi_get_perm_cache -> string[]
    ccall:1 dbi:Dbi_set_perm_cache -> integer
    fret stk
.end
.func public valid(name : string) : integer
    push %name
    ccall:1 dbi:Dbi_valid_attr_name -> integer
    fret stk
.end
.func public uncache()
    pccall:0 dbi:Dbi_uncache
.end
)";

// Set-up runs before each test, so each one assembles t anew and adds it to the interpreter's
// object set. A test body can then name the t functions without any loading of its own.
class DbiBuiltin : public dbtest::OpenDbTest {
  protected:
    std::string lib;
    void SetUp() override
    {
        OpenDbTest::SetUp();
        lib = root + "/t.ao";
        // The library file has to be written before Omgr_addlib can read it. A fatal failure in
        // set-up keeps the test body from running, so no test goes on without t.
        ASSERT_EQ(Asm_assemble_text("t.qas", PROGRAM, nullptr, lib.c_str(), stderr, nullptr), 1);
        ASSERT_EQ(Omgr_addlib(Exec_getobjset(), lib.c_str()), 1);
    }
    /* Runs t:function; 1 when the call succeeded, its integer result in *value. */
    static int call(const char *function, int *value)
    {
        // The argument list reads: result type, where to store it, module, function, then type and
        // value pairs up to BT_VOID. An integer result is stored in the caller's variable, so the
        // context can be closed before returning; array results have to be read first.
        MTXID ctx = MTX_OPEN();
        int ok = Interp_execv(ctx, BT_INTEGER, value, "t", function, BT_VOID);
        Mtx_close(ctx);
        return ok;
    }
};

TEST_F(DbiBuiltin, callers_check_the_argument_count_and_types)
{
    // Both wrappers call Dbi_open wrongly: open_none passes nothing and gets 3900, open_int passes
    // the integer 5 and gets 3901.
    struct {
        const char *function;
        int msgno;
    } cases[] = {{"open_none", 3900}, {"open_int", 3901}};
    for (const auto &c : cases) {
        int value = -1;
        EXPECT_EQ(call(c.function, &value), 0) << c.function;
        std::vector<int> msgs = messages();
        // Searches for the number instead of comparing the whole list, so further messages raised
        // by the failed call do not matter.
        EXPECT_NE(std::find(msgs.begin(), msgs.end(), c.msgno), msgs.end()) << c.function;
    }
}

// Two results are kept apart here: call() answers 1 when the interpreted function ran, and value
// holds the built-in's own answer. The level goes from 0 to 1 with start, stays 1 after a cancel
// with compver:0, which counts as 0, and drops to 0 with #true, which counts as 1.
TEST_F(DbiBuiltin, a_level_may_be_any_integer_like_value)
{
    int value = -1;
    ASSERT_EQ(call("start", &value), 1);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(call("cancel_cv", &value), 1);
    EXPECT_EQ(value, 1) << "level 0 changes nothing";
    EXPECT_EQ(Dbt_level(), 1);
    ASSERT_EQ(call("cancel_true", &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(Dbt_level(), 0);
    // The same cancel again finds the level already at 0. The interpreted call still succeeds;
    // only value turns 0, and one message is left.
    ASSERT_EQ(call("cancel_true", &value), 1);
    EXPECT_EQ(value, 0) << "no level 1 any more: refused, not fatal";
    EXPECT_EQ(messages(), std::vector<int>{DBI_MSG_BAD_LEVEL});
}

TEST_F(DbiBuiltin, the_builtins_without_a_result_and_the_state)
{
    int value = -1;
    ASSERT_EQ(call("state", &value), 1);
    EXPECT_EQ(value, 2);
    MTXID ctx = MTX_OPEN();
    // With BT_VOID as the result type there is no out pointer, and the module name follows at
    // once. The effect has to be read back through Dbs_get_perm_cache.
    EXPECT_EQ(Interp_execv(ctx, BT_VOID, "t", "mode_on", BT_VOID), 1);
    Mtx_close(ctx);
    EXPECT_EQ(Dbs_get_perm_cache(), 1);
}

/* The query built-ins from DIzidu code: good queries, and bad ones refused with a message
 * and no change to any table. */
class DbiQuery : public DbiBuiltin {
  protected:
    // Two committed component versions of type file, x.c and y.c, with a successor relationship
    // from x to y.
    CVID x = 0, y = 0;
    void SetUp() override
    {
        DbiBuiltin::SetUp();
        ASSERT_EQ(Dbt_start(), 1);
        char n1[] = "x.c", n2[] = "y.c", v[] = "1";
        x = Dbcv_create("demo", "file", n1, v, "alice", "225", 1000, 0, 0, -1, 112, 100, nullptr);
        y = Dbcv_create("demo", "file", n2, v, "alice", "225", 1000, 0, 0, -1, 112, 100, nullptr);
        ASSERT_EQ(Dbre_relate(x, "successor", y), 1);
        // Committing here leaves no transaction open, so a test can start its own and have it at
        // level 1.
        ASSERT_EQ(Dbt_commit(1), 1);
    }
    /* t:query's result; an array ended by 0. */
    static std::vector<int> query(const std::string &text)
    {
        // The ids are copied into a vector before the context is closed, so nothing handed to the
        // caller depends on it. The check below is an EXPECT because a fatal assertion cannot be
        // used in a function that returns a value.
        MTXID ctx = MTX_OPEN();
        int32_t *back = nullptr;
        EXPECT_EQ(Interp_execv(ctx, BT_ARRAY, BT_INTEGER, &back, "t", "query", BT_STRING, text.c_str(), BT_VOID), 1);
        std::vector<int> ids;
        // A null array and one that starts with 0 both give an empty vector. A refused query and
        // one without matches therefore look alike here, and callers tell them apart by
        // messages().
        for (int i = 0; back != nullptr && back[i] != 0; i++)
            ids.push_back(back[i]);
        Mtx_close(ctx);
        return ids;
    }
    /* Every row of every table, as one text. */
    static std::string tables()
    {
        std::string all;
        // Adds one row count per table, each closed by a semicolon; the largest modify_time and id
        // of compver follow, so two states can be compared as plain strings.
        for (const char *t : {"compver", "bsite", "bind", "relate", "release", "attrib", "acckeys", "control"})
            all += one(std::string("select count ( * ) from ") + t) + ";";
        return all + one("select max ( modify_time ) from compver") + one("select max ( id ) from compver");
    }
};

TEST_F(DbiQuery, queries_relationships_and_preloading_from_dizidu_code)
{
    std::vector<int> ids = query("select id from compver where cvtype = 'file' and name matches '?.c'");
    // The query has no order by, so the ids are sorted first. The expected list relies on x,
    // created first, having the smaller id.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{x, y}));
    EXPECT_EQ(messages(), std::vector<int>{});

    // One context serves all the calls below and is closed only after the last returned array has
    // been read.
    MTXID ctx = MTX_OPEN();
    char **triples = nullptr;
    // The answer is a flat array with three strings for each relationship: source id, target id
    // and name, ended by a null pointer. A target of 0 leaves that end open, so asking from x
    // alone still finds y.
    ASSERT_EQ(Interp_execv(ctx, BT_ARRAY, BT_STRING, &triples, "t", "relations", BT_INTEGER, x, BT_INTEGER, 0,
                           BT_STRING, "", BT_VOID),
              1);
    ASSERT_NE(triples, nullptr);
    std::vector<std::string> got;
    for (int i = 0; triples[i] != nullptr; i++)
        got.push_back(triples[i]);
    EXPECT_EQ(got, (std::vector<std::string>{std::to_string(x), std::to_string(y), "successor"}));

    Dbcv_uncache(0);
    // Integer arrays passed in are ended by 0, just like those that come back.
    const int32_t wanted[] = {x, y, 0};
    int ok = 0;
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &ok, "t", "cache", BT_ARRAY, BT_INTEGER, wanted, BT_VOID), 1);
    EXPECT_EQ(ok, 1);
    EXPECT_NE(Dbcv_get_cvinfo(y, 0), nullptr);
    int32_t *subs = nullptr;
    ASSERT_EQ(Interp_execv(ctx, BT_ARRAY, BT_INTEGER, &subs, "t", "subprojs", BT_INTEGER, 100, BT_VOID), 1);
    ASSERT_NE(subs, nullptr);
    EXPECT_EQ(subs[0], 110) << "the project type carries is_asm and is bound in the model";
    EXPECT_EQ(subs[1], 0);
    Mtx_close(ctx);
    EXPECT_TRUE(messages().empty());
}

// All three sites are created on x and y, which are both of type file, yet asking for file finds
// only the second. The match goes by the middle part of the descriptor: demo/slot/a and
// other/slot/C both answer to slot, whatever their first part.
TEST_F(DbiQuery, binding_sites_are_found_by_the_cvtype_of_their_descriptor)
{
    ASSERT_EQ(Dbt_start(), 1);
    std::vector<BSID> sites;
    for (const char *d : {"demo/slot/a", "demo/file/b", "other/slot/C"}) {
        BSID s = Dbbs_create(x, y, "t", 0);
        char text[64];
        snprintf(text, sizeof text, "%s", d);
        ASSERT_EQ(Dbbs_set_descriptor(s, text), 1);
        sites.push_back(s);
    }
    ASSERT_EQ(Dbt_commit(1), 1);
    struct {
        const char *cvtype;
        std::vector<int> want;
    } cases[] = {{"slot", {sites[0], sites[2]}}, {"file", {sites[1]}}, {"none", {}}};
    for (const auto &c : cases) {
        MTXID ctx = MTX_OPEN();
        int32_t *back = nullptr;
        ASSERT_EQ(Interp_execv(ctx, BT_ARRAY, BT_INTEGER, &back, "t", "bsites", BT_STRING, c.cvtype, BT_VOID), 1);
        std::vector<int> ids;
        for (int i = 0; back != nullptr && back[i] != 0; i++)
            ids.push_back(back[i]);
        // Sorted because the order of the result is not part of the check; the expected lists are
        // written in order of creation.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.want) << c.cvtype;
        EXPECT_EQ(messages(), std::vector<int>{}) << c.cvtype;
        Mtx_close(ctx);
    }
}

TEST_F(DbiQuery, bad_query_texts_are_refused_with_a_message_and_change_nothing)
{
    std::string before = tables();
    // The texts cover unfinished conditions and quotes, a second statement after a semicolon, both
    // comment forms, unknown columns, a literal of 102400 characters and parentheses nested 200
    // deep.
    const std::string cases[] = {
        "1=1 or",
        "select id from compver where 1=1 or",
        "select id from compver where name = 'x",
        "select id from compver where name = 'x' or ''='",
        "select id from compver where id = 1; delete from compver",
        "select id from compver; update compver set owner = 'mallory'",
        "select id from compver where id = 1 -- and owner = 'alice'",
        "select id from compver where id = 1 /* */",
        "select id from compver where nosuch = 1",
        "select id from compver, control where info = 'x' and nosuch is null",
        "select id from compver where name = '" + std::string(100 * 1024, 'x') + "'",
        "select id from compver where " + std::string(200, '(') + "id = 1" + std::string(200, ')'),
    };
    for (const std::string &c : cases) {
        // A refusal is not a failed call: query() itself expects the interpreter to answer 1. It
        // shows as an empty result together with DBQ_MSG_REFUSED.
        EXPECT_TRUE(query(c).empty()) << c.substr(0, 60);
        std::vector<int> m = messages();
        EXPECT_NE(std::find(m.begin(), m.end(), DBQ_MSG_REFUSED), m.end()) << c.substr(0, 60);
    }
    // Compared once after the last text, so a difference here does not tell which text caused it.
    EXPECT_EQ(tables(), before);
}

/* The permanent parts round-trip through a DIzidu program: the dump as a string array,
 * handed back whole, with an attribute name and value equal to the separator row. */
TEST_F(DbiBuiltin, the_permanent_parts_round_trip_through_dizidu_code)
{
    ASSERT_EQ(Dbt_start(), 1);
    char name[] = "Main.c", version[] = "1";
    CVID cv = Dbcv_create("demo", "file", name, version, "alice", "225", 1000, 0, 0, -1, 1, 2, nullptr);
    ASSERT_GT(cv, 0);
    // The value of this attribute is the very text that separates the two parts of the dump.
    // Whoever loads the dump must look for the separator only where a record would begin, not at
    // the first equal text.
    ATID sep = Dbat_create(cv, "size", 7, DBAT_KIND_STRING, DBI_AT_CACHE_END, DBI_AT_CACHE_END, 0, 0);
    ATID other = Dbat_create(cv, "colour", 7, DBAT_KIND_STRING, "red", "red", 0, 0);
    ASSERT_EQ(Dbt_commit(1), 1);
    // What is fetched while the mode is on becomes the content of the dump: one component version
    // and its two attributes. The mode is off again before the dump is taken, and the entries stay
    // permanent.
    Dbs_set_perm_cache(1);
    ASSERT_NE(Dbcv_get_cvinfo(cv, 1), nullptr);
    MTXID ctx = MTX_OPEN();
    char **names = Dbat_get_attrs(cv, 0, ctx);
    ASSERT_NE(names[1], nullptr);
    Dbs_set_perm_cache(0);

    char **dump = nullptr;
    // The context must stay open past this call, because the same array is handed back to reload
    // further down.
    ASSERT_EQ(Interp_execv(ctx, BT_ARRAY, BT_STRING, &dump, "t", "dump", BT_VOID), 1);
    std::vector<std::string> texts;
    for (char **t = dump; *t != nullptr; t++)
        texts.emplace_back(*t);
    // Three texts for each attribute fill indexes 0 to 5, the separator row is index 6, and seven
    // texts for the component version bring the total to 14.
    ASSERT_EQ(texts.size(), 3u * 2 + 1 + 7) << "two attribute records, the row, one component version";
    EXPECT_EQ(texts[2], DBI_AT_CACHE_END) << "the value";
    EXPECT_EQ(texts[6], DBI_AT_CACHE_END) << "the separator row";
    EXPECT_EQ(texts[7].substr(0, texts[7].find(';')), std::to_string(cv));

    // The entries are dropped first, so that the checks after the reload do not meet the old ones.
    // The permanent flag is the telling one, since the mode is off by now.
    Dbat_uncache(sep);
    Dbat_uncache(other);
    Dbcv_uncache(cv);
    int loaded = -1;
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &loaded, "t", "reload", BT_ARRAY, BT_STRING, dump, BT_VOID), 1);
    EXPECT_EQ(loaded, 1);
    const Atinfo *r = Dbat_get_atinfo(sep, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->permanent, 1);
    EXPECT_STREQ(r->textval, DBI_AT_CACHE_END);
    ASSERT_NE(Dbat_get_atinfo(other, 0), nullptr);
    EXPECT_EQ(Dbcv_is_perm_cache(cv), 1);
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &loaded, "t", "roundtrip", BT_VOID), 1);
    EXPECT_EQ(loaded, 1);
    // The same dump has been loaded a second time by roundtrip, and the answer still matches the
    // two attributes.
    EXPECT_EQ(Dbat_cache_perm_end(), 2);

    /* A dump without the row loads its texts as attribute records and answers 0. */
    const char *no_row[] = {"5;0;1;600;7", "a", "b", nullptr};
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &loaded, "t", "reload", BT_ARRAY, BT_STRING, no_row, BT_VOID), 1);
    EXPECT_EQ(loaded, 0);
    // The first two fields of the record, 5 and 0, make up the ATID looked up here. An answer of 0
    // therefore does not mean that nothing was loaded.
    EXPECT_NE(Dbat_get_atinfo(ATID{5, 0}, 0), nullptr);
    Mtx_close(ctx);
}

// With nothing permanent the dump still holds one text, and loading it answers 1. The separator
// row is what makes a dump complete, not the records around it.
TEST_F(DbiBuiltin, an_empty_dump_is_the_separator_row_alone)
{
    MTXID ctx = MTX_OPEN();
    char **dump = nullptr;
    ASSERT_EQ(Interp_execv(ctx, BT_ARRAY, BT_STRING, &dump, "t", "dump", BT_VOID), 1);
    ASSERT_NE(dump[0], nullptr);
    EXPECT_STREQ(dump[0], DBI_AT_CACHE_END);
    EXPECT_EQ(dump[1], nullptr);
    int loaded = -1;
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &loaded, "t", "roundtrip", BT_VOID), 1);
    EXPECT_EQ(loaded, 1);
    Mtx_close(ctx);
}

TEST_F(DbiBuiltin, attribute_names_are_checked_and_the_caches_emptied)
{
    int value = -1;
    MTXID ctx = MTX_OPEN();
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &value, "t", "valid", BT_STRING, "size", BT_VOID), 1);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(Interp_execv(ctx, BT_INTEGER, &value, "t", "valid", BT_STRING, "bad name", BT_VOID), 1);
    EXPECT_EQ(value, 0);
    // One message for two calls: the good name left none.
    EXPECT_EQ(messages(), std::vector<int>{14507});
    // This puts an entry straight into the cache without creating an attribute in the database, so
    // once the caches are emptied the lookup has nothing to find.
    dbat_fill_cache(ATID{3, 0}, "ring", 0, "", 600, 7);
    ASSERT_EQ(Interp_execv(ctx, BT_VOID, "t", "uncache", BT_VOID), 1);
    EXPECT_EQ(Dbat_get_atinfo(ATID{3, 0}, 0), nullptr);
    Mtx_close(ctx);
}

#ifndef QVD_TEST_ORACLE
/* The engine program on a database of its own; needs root or qvd_root, as it runs as
 * qvd_root. */
class DbiEngine : public DbTest {
  protected:
    // Built on DbTest rather than OpenDbTest, as the engine program opens the database itself.
    // GTEST_SKIP returns from this method and also keeps the test body from running.
    void SetUp() override
    {
        DbTest::SetUp();
        std::string reason = engine_proc::engine_skip_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        struct passwd *admin = getpwnam("qvd_root");
        /* The engine, as qvd_root, reads and writes the database and its directory. */
        chmod(root.c_str(), 0755);
        // The recursive iterator does not visit the directory it starts from, so root gets its own
        // chown after the loop. Files copied in afterwards keep the test's user as owner.
        for (const auto &e : std::filesystem::recursive_directory_iterator(root))
            (void)!chown(e.path().c_str(), admin->pw_uid, admin->pw_gid);
        (void)!chown(root.c_str(), admin->pw_uid, admin->pw_gid);
        std::filesystem::copy_file(QVD_DATABASE_AO, root + "/database.ao");
        std::filesystem::copy_file(QVD_REPEVENT_AO, root + "/repevent.ao");
        std::filesystem::copy_file(QVD_EISERR_AO, root + "/eiserr.ao");
        /* A product home the engine can enter wherever the build lies. */
        home = root + "/home";
        ASSERT_TRUE(engine_proc::make_product_home(home));
        ASSERT_TRUE(wire_env::process_backend().product_tree(home + "/tessaron"));
    }
    std::string home;
    struct Outcome {
        int status;
        std::string out, err;
    };
    // Runs the engine to its end through the shell. The text in env stands before the program name
    // as variable assignments, and words is appended unquoted, so the shell splits both at spaces.
    // Each run overwrites the out and err files of the one before.
    Outcome engine(const std::string &env, const std::string &words)
    {
        std::string out = root + "/out", err = root + "/err";
        std::string command = env + " QVD_HOME=" + home + " " + QVD_ENGINE_PROGRAM + " -d " + dbdir +
                              " -l " + root + "/repevent.ao -l " + root + "/eiserr.ao -l " + root +
                              "/database.ao " + words + " >" + out + " 2>" + err;
        int raw = system(command.c_str());
        // A run that did not exit normally gives -1, which no test expects as a status.
        Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
        return o;
    }
    /* The engine with the executor's fault hooks (TESSARON_HOOKS). Over the wire they
     * are the server's: the engine gets a server of its own on the same data, whose
     * sessions run with them. */
    Outcome engine_hooked(const std::string &hooks, const std::string &words)
    {
        // The quotes are needed because a hook may contain spaces, as in commit work.
        if (!wire_env::wire)
            return engine("TESSARON_HOOKS='" + hooks + "'", words);
        // The server belongs to this local object, and engine() returns only when the program has
        // ended, so it stays up for the whole run. If it cannot be started, the reason travels in
        // err and appears in the failed test's output.
        wire_env::Backend own;
        if (!own.serve(root + "/data", dbtest::SERVER, {"TESSARON_HOOKS=" + hooks}))
            return Outcome{-1, "", own.why()};
        std::string env;
        for (const std::string &kv : own.env())
            env += kv + " ";
        return engine(env, words);
    }
    static std::string slurp(const std::string &path)
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(DbiEngine, the_example_runs_on_a_new_database)
{
    Outcome o = engine("", "database main " + dbdir);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("Opened OXB Halvorin Tarquen Release 1.0 db " + dbdir), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Closed db " + dbdir + ".\n"), std::string::npos) << o.out;
    /* Step 12's refusal (14528) is checked by the example and taken off the stack: a
     * run that passes reports no error. */
    EXPECT_EQ(o.err.find("Invalid transaction level"), std::string::npos) << o.err;
}

// The hook picks its statement by text, here commit work, and makes it fail with the codes -243
// and -143. The exit status is the number of the step that failed, and the session must still be
// closed in order.
TEST_F(DbiEngine, a_failed_commit_is_reported_and_the_engine_goes_on)
{
    /* The example's one commit fails as on a busy database: step 9 reports it. */
    Outcome o = engine_hooked("fail:1:-243:-143:commit work", "database main " + dbdir);
    EXPECT_EQ(o.status, 9) << o.out << o.err;
    EXPECT_NE(o.err.find("Database is busy. Please retry your operation (Function dbt_commit)."), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("Transaction canceled"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("Closed db "), std::string::npos) << "the engine closed the session" << o.out;
}

TEST_F(DbiEngine, a_lost_connection_calls_the_fatal_hook_once)
{
    Outcome o = engine_hooked("lose:1:begin work", "database main " + dbdir);
    EXPECT_EQ(o.status, 6) << o.out << o.err;
    std::string line = "eiserr: the session has lost its connection to the database server\n";
    size_t at = o.err.find(line);
    EXPECT_NE(at, std::string::npos) << o.err;
    // Searching from one past the first hit finds only a second copy of the line. If there was no
    // first hit, npos + 1 wraps to 0 and this search finds nothing either, so only the check above
    // fails.
    EXPECT_EQ(o.err.find(line, at + 1), std::string::npos) << "once: " << o.err;
    EXPECT_NE(o.err.find("Current session has lost connection to the database server."), std::string::npos);
}
#endif

} // namespace
