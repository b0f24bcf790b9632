// Drives Amac_compile, Amac_lookup, Amac_obj2bulk and Amac_bulk2obj against a real object set,
// with a shell script standing where the compiler would be. SetUp builds the product home, points
// QVD_HOME at it and installs a script that ends by running the assembler; a test can swap that
// ending through install_compiler. The script appends what it saw to a log outside the compile's
// own directory, so runs() can still read it once that directory is gone. Results are then checked
// from several sides: the registered module name, the memory file, the value twice(n) returns and
// the entries left on the error stack, which must be drained between cases.
#define QVD_SRC "tests/acc/amac_test"
/*
 * amac_test.cpp - attribute methods compiled on demand, through a stand-in compiler.
 *
 * Each test makes a product home of its own whose bin/qvd_acc is a small shell script:
 * it records its arguments, where its standard output and error go and the mode of the
 * directory holding the source, then (by default) runs the DIzidu assembler, which
 * answers to the compiler's command line. The attribute sources are therefore
 * assembly texts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acc/amac.h"
#include "acc/cb.h"
#include "interp_fixture.h"
#include "port/path.h"
#include "prod/prod.h"
#include "util/be.h"
#include "util/mfil.h"

#ifndef QVD_ASM_PROGRAM
#error "QVD_ASM_PROGRAM must name the assembler program"
#endif

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

/* twice(n) = n + n */
const char *const TWICE = R"(
.module method
.func public twice(n : integer) : integer
    push %n
    add %n
    fret stk
.end
)";

/* the same function, now n + n + n */
const char *const THRICE = R"(
.module method
.func public twice(n : integer) : integer
    push %n
    add %n
    add %n
    fret stk
.end
)";

/* The product library's answer to the include-directory question. */
const char *const DOZEZE = R"(
.module dozeze
.data public dirs : array<string> = ["/a", "/b"]
.func public Eacs_incl_path_args() : array<string>
    push @dirs
    fret stk
.end
)";

/* What the stand-in compiler saw on one run. */
struct CompilerRun {
    // In order as given; the last is the source path, from which the tests work out the private
    // directory and the names beside it.
    std::vector<std::string> args; /* without the program path */
    // Targets of descriptors 1 and 2 as /proc links show them, and the directory's permissions as
    // octal digits, such as 700.
    std::string fd1, fd2, dirmode;
};

// Every test gets its own directory tree and its own call log, so counts of compiler runs start
// from zero. The object set, the context and the message draining come from InterpTest.
class AmacTest : public interp_test::InterpTest {
  protected:
    // home and calls are both below root, so removing root clears the whole tree, log included.
    std::string root, home, calls;
    const ATID atid12 = {12, 0};

    void SetUp() override
    {
        InterpTest::SetUp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array, and
        // afterwards it holds the real directory name.
        char pattern[] = "/tmp/amactest_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        home = root + "/qvd";
        calls = root + "/calls";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home + "/bin").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home + "/include").c_str(), 0755), 0);
        // The last argument 1 overwrites the value an earlier test left, which names a directory
        // already removed.
        setenv("QVD_HOME", home.c_str(), 1);
        // Quoted "$@" passes each argument on whole, even one with spaces, and exec makes the
        // assembler's exit status the one the compile sees.
        install_compiler("exec '" QVD_ASM_PROGRAM "' \"$@\"");
    }
    void TearDown() override
    {
        Path_Destroy(root.c_str());
        InterpTest::TearDown();
        /* The attribute modules' memory files went out of use with the object set, and
         * the next test's product home is another. */
        Mfil_unlinkall();
        prod_Reset();
    }

    /* bin/qvd_acc: records the run, then does what tail says. */
    void install_compiler(const std::string &tail)
    {
        // Truncating lets a test call this again to change the behaviour halfway; the log is a
        // separate file and keeps its earlier runs.
        std::string path = home + "/bin/qvd_acc";
        std::ofstream out(path, std::ios::trunc);
        // The links are read through $$, which stays the script's own process inside $( ), where
        // /proc/self would show the substitution's pipe. They are read before the braces, because
        // the group's redirection to the log would otherwise be reported as descriptor 1. The loop
        // leaves the last argument, the source path, in $last for the tail to use as well.
        out << "#!/bin/sh\n"
            << "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
            << "for last in \"$@\"; do :; done\n"
            << "{ echo run; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done\n"
            << "  printf 'fd1 %s\\nfd2 %s\\nmode %s\\n' \"$o\" \"$e\" \"$(stat -c %a \"$(dirname \"$last\")\")\"\n"
            << "} >> '" << calls << "'\n"
            << tail << "\n";
        // Closing writes out the buffered text and drops the write handle; a file still open for
        // writing can be refused for execution as busy.
        out.close();
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    /* Every run of the stand-in compiler so far. */
    std::vector<CompilerRun> runs()
    {
        std::vector<CompilerRun> all;
        // With no run so far there is no log, the stream fails to open and the answer is an empty
        // list.
        std::ifstream in(calls);
        std::string line;
        while (std::getline(in, line)) {
            // A "run" line opens a new record and the other lines fill the newest one, so the
            // script must write it first. For example "arg -o" adds "-o" to the current record.
            if (line == "run")
                all.emplace_back();
            else if (line.rfind("arg ", 0) == 0)
                all.back().args.push_back(line.substr(4));
            else if (line.rfind("fd1 ", 0) == 0)
                all.back().fd1 = line.substr(4);
            else if (line.rfind("fd2 ", 0) == 0)
                all.back().fd2 = line.substr(4);
            else if (line.rfind("mode ", 0) == 0)
                all.back().dirmode = line.substr(5);
        }
        return all;
    }

    // lstat does not follow links, so a dangling symbolic link still counts as something left
    // behind.
    static bool exists(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    // A path without a slash comes back unchanged, since npos as the length takes the whole
    // string.
    static std::string dirname_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

    // Opening for reading is the probe; the handle is closed again at once so that asking does not
    // keep the memory file in use.
    static bool memfile_exists(const char *name)
    {
        Mfil *m = Mfil_open(name, "r");
        if (m == nullptr)
            return false;
        Mfil_close(m);
        return true;
    }

    /* Runs twice(n) of the attribute's module with conversion on. */
    int32_t run_twice(OBJID objid, int32_t n)
    {
        ACCARGS *args = Interp_makeargs(ctx);
        Interp_intarg(args, n, BT_INTEGER);
        Dval result;
        // Starting from BT_BAD makes the type check below prove that the call really stored an
        // integer.
        Dval_fill(&result, BT_BAD, 0, MTXID_BAD, 0);
        EXPECT_EQ(Amac_execute(ctx, objid, "twice", args, &result), 1);
        Interp_freeargs(args);
        EXPECT_EQ(Dval_get_basetype(&result), BT_INTEGER);
        return Dval_get_ival(&result);
    }

    /* Unloads the attribute's module as a stale one would be (the warning swallowed). */
    void unload(const ATID &atid, OBJID objid)
    {
        ::testing::internal::CaptureStderr();
        // A required time one past the load time is the smallest that makes the module stale.
        EXPECT_EQ(Amac_lookup(&atid, Omgr_getloadtime(oset, objid) + 1), OBJID_BAD);
        ::testing::internal::GetCapturedStderr();
    }

    /* The entries on the error stack, newest first, as (number, text); emptied. */
    static std::vector<std::pair<int, std::string>> drain_entries()
    {
        // Number and text are copied before each pop, so the list does not depend on storage of
        // the stack.
        std::vector<std::pair<int, std::string>> all;
        while (!estk_empty(0)) {
            all.emplace_back(estk_top(0), estk_gettop(0));
            estk_pop(0);
        }
        return all;
    }
};

TEST_F(AmacTest, compiled_source_runs_as_attr_module_held_in_its_memory_file)
{
    // The source calls its module "method"; the name it is registered under comes from the
    // attribute id instead, 12 giving attr:12.
    OBJID objid = Amac_compile(ctx, TWICE, &atid12);
    ASSERT_NE(objid, OBJID_BAD);
    EXPECT_STREQ(Omgr_getmodname(oset, objid), "attr:12");
    EXPECT_STREQ(Omgr_getfilename(oset, objid), "$_754_$:attr:12");
    EXPECT_EQ(Omgr_getobjid(oset, "method"), OBJID_BAD) << "registered under the attribute's name only";
    EXPECT_EQ(run_twice(objid, 21), 42);
    /* The missing include-directory module is no error of the compilation. */
    EXPECT_TRUE(drain_messages().empty());
}

TEST_F(AmacTest, compiler_gets_argument_vector_with_include_directories_and_private_files)
{
    struct Case {
        const char *label;
        bool with_dozeze;
        std::vector<std::string> includes;
    };
    // The order matters: a module loaded for one case stays in the object set, so the case without
    // the include module has to come first.
    const Case cases[] = {
        {"no include module", false, {}},
        {"include module naming /a and /b", true, {"-I/a", "-I/b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.with_dozeze)
            load(DOZEZE);
        // A different attribute per case, so the second compile does not replace the module of the
        // first.
        ATID atid = {c.with_dozeze ? 13 : 12, 0};
        ASSERT_NE(Amac_compile(ctx, TWICE, &atid), OBJID_BAD);
        std::vector<CompilerRun> all = runs();
        ASSERT_FALSE(all.empty());
        const CompilerRun &run = all.back();
        ASSERT_GE(run.args.size(), 3u);
        std::string ac = run.args.back();
        ASSERT_GT(ac.size(), 3u);
        ASSERT_EQ(ac.substr(ac.size() - 3), ".ac");
        // Cutting the three characters of ".ac" leaves the stem shared by the object and message
        // files: /x/y.ac gives /x/y, hence /x/y.ao and /x/y.err.
        std::string p = ac.substr(0, ac.size() - 3);

        // The library's directories arrive joined to the option, as in -I/a, and come before the
        // product's own include directory, which follows -I as a separate argument.
        std::vector<std::string> expected = {"-a"};
        expected.insert(expected.end(), c.includes.begin(), c.includes.end());
        expected.insert(expected.end(), {"-I", home + "/include", "-o", p + ".ao", p + ".ac"});
        EXPECT_THAT(run.args, ElementsAreArray(expected));
        EXPECT_EQ(run.fd1, "/dev/null");
        EXPECT_EQ(run.fd2, p + ".err");
        EXPECT_EQ(run.dirmode, "700");
        EXPECT_NE(dirname_of(p), Path_GetTemp()) << "a directory of the compilation's own";
        EXPECT_FALSE(exists(dirname_of(p))) << "the private directory is removed";
        EXPECT_TRUE(drain_messages().empty());
    }
}

TEST_F(AmacTest, failing_compile_appends_each_message_line_below_older_entries_and_leaves_nothing)
{
    install_compiler("echo 'src:1: error: one' >&2\n"
                     "echo 'src:2: error: two' >&2\n"
                     "echo 'src:3: error: three' >&2\n"
                     "exit 1");
    // Put there before the compile to show that its messages go underneath: the entry must still
    // be on top afterwards, making 1 + 3 = 4 entries.
    ESTK_PUSH(EMI_WARNING, 3001, "older");
    EXPECT_EQ(Amac_compile(ctx, TWICE, &atid12), OBJID_BAD);

    /* From the top: the older entry, then the lines in the compiler's order. */
    auto entries = drain_entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].first, 3001);
    const char *lines[] = {"src:1: error: one", "src:2: error: two", "src:3: error: three"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(entries[1 + i].first, 8501);
        EXPECT_THAT(entries[1 + i].second, HasSubstr(lines[i]));
    }
    EXPECT_EQ(Omgr_getobjid(oset, "attr:12"), OBJID_BAD);
    EXPECT_FALSE(memfile_exists("$_754_$:attr:12"));
    std::vector<CompilerRun> all = runs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(exists(dirname_of(all[0].args.back())));
}

TEST_F(AmacTest, compile_failures_answer_minus_one_with_an_entry_and_no_directory_left)
{
    struct Case {
        const char *label;
        const char *tail;   /* the stand-in compiler's behaviour */
        const char *source;
        int msgno;          /* one entry at least has it */
    };
    // A null tail selects the assembler. The expected number follows how far the run got: 8501
    // when the compiler wrote a message, 8500 when it failed silently, 1500 when it reported
    // success but left no object file, 1502 when the file is not object code. The last case checks
    // that the directory goes even with an unexpected file in it.
    const Case cases[] = {
        {"assembler refuses the text", nullptr, ".module m\n.func public f() : integer\n    bogus\n.end\n", 8501},
        {"failure without a message", "exit 3", TWICE, 8500},
        {"success without output", "exit 0", TWICE, 1500},
        {"output that is not object code", "for a in \"$@\"; do o=$a; done; echo this is no object code > \"${o%.ac}.ao\"", TWICE,
         1502},
        {"compiler leaves files of its own", "touch \"$(dirname \"$last\")/extra\"; exit 2", TWICE, 8500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.tail != nullptr)
            install_compiler(c.tail);
        else
            install_compiler("exec '" QVD_ASM_PROGRAM "' \"$@\"");
        // Dropping the log of the previous case is what lets the check below demand exactly one
        // run.
        unlink(calls.c_str());
        EXPECT_EQ(Amac_compile(ctx, c.source, &atid12), OBJID_BAD);
        std::vector<int> numbers = drain_messages();
        EXPECT_GE(count_of(numbers, c.msgno), 1);
        EXPECT_EQ(Omgr_getobjid(oset, "attr:12"), OBJID_BAD);
        std::vector<CompilerRun> all = runs();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_FALSE(exists(dirname_of(all[0].args.back())));
    }
}

TEST_F(AmacTest, missing_compiler_is_reported_through_its_message_file)
{
    // With no program to start, the expected report is the same 8501 entry that a compiler's own
    // message line gets.
    unlink((home + "/bin/qvd_acc").c_str());
    EXPECT_EQ(Amac_compile(ctx, TWICE, &atid12), OBJID_BAD);
    EXPECT_GE(count_of(drain_messages(), 8501), 1);
}

TEST_F(AmacTest, overlong_home_fails_the_compile_without_running_anything)
{
    /* Accepted as a home, but its compiler path would pass the path limit. */
    std::string longhome = "/" + std::string(1014, 'h');
    // The home is 1 + 1014 = 1015 characters long, and adding /bin/qvd_acc makes 1027.
    setenv("QVD_HOME", longhome.c_str(), 1);
    EXPECT_EQ(Amac_compile(ctx, TWICE, &atid12), OBJID_BAD);
    EXPECT_EQ(count_of(drain_messages(), 8500), 1);
    EXPECT_TRUE(runs().empty());
}

TEST_F(AmacTest, lookup_keeps_a_current_module_and_unloads_a_stale_one_once)
{
    OBJID objid = Amac_compile(ctx, TWICE, &atid12);
    ASSERT_NE(objid, OBJID_BAD);
    int32_t loaded = Omgr_getloadtime(oset, objid);
    // A module loaded exactly at the required time still counts as current; it takes a later time
    // to make it stale.
    EXPECT_EQ(Amac_lookup(&atid12, loaded), objid);
    EXPECT_EQ(Amac_lookup(&atid12, loaded - 100), objid);
    ATID other = {99, 0};
    EXPECT_EQ(Amac_lookup(&other, 0), OBJID_BAD);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Amac_lookup(&atid12, loaded + 1), OBJID_BAD);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Reloading module attr:12 !!!\nIt may cause unpredictable DIzidu errors.\n");
    EXPECT_EQ(Omgr_getobjid(oset, "attr:12"), OBJID_BAD);
    EXPECT_FALSE(memfile_exists("$_754_$:attr:12"));

    ::testing::internal::CaptureStderr();
    // The first stale lookup already removed the module, so this one finds nothing to unload and
    // must print no second warning.
    EXPECT_EQ(Amac_lookup(&atid12, loaded + 1), OBJID_BAD);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    /* The caller compiles afresh, and the new module runs (no link to the old one). */
    OBJID again = Amac_compile(ctx, THRICE, &atid12);
    ASSERT_NE(again, OBJID_BAD);
    EXPECT_EQ(run_twice(again, 5), 15);
}

TEST_F(AmacTest, stored_block_round_trip_gives_a_module_that_runs)
{
    OBJID objid = Amac_compile(ctx, TWICE, &atid12);
    ASSERT_NE(objid, OBJID_BAD);
    EXPECT_EQ(run_twice(objid, 4), 8);
    const unsigned char *bulk = Amac_obj2bulk(objid);
    ASSERT_NE(bulk, nullptr);
    // The block starts with a four-byte big-endian count of the bytes after it, so its full size
    // is 4 + count.
    uint32_t count = Be_get32(bulk);
    ASSERT_GT(count, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bulk) + 4, 8), "!<oimg>\n");
    /* What the database keeps: the count word and the bytes. */
    std::vector<unsigned char> stored(bulk, bulk + 4 + count);
    // The bytes are copied out before this, because unloading also removes the memory file. It
    // also forces the next call to build the module from the block.
    unload(atid12, objid);

    OBJID back = Amac_bulk2obj(ctx, stored.data(), static_cast<int64_t>(stored.size()), &atid12);
    ASSERT_NE(back, OBJID_BAD);
    EXPECT_STREQ(Omgr_getmodname(oset, back), "attr:12");
    EXPECT_EQ(run_twice(back, 50), 100);
    const unsigned char *again = Amac_obj2bulk(back);
    // Equal bytes after running the function show that execution leaves the stored image
    // untouched, so it can be stored again.
    EXPECT_EQ(std::vector<unsigned char>(again, again + 4 + count), stored);
    EXPECT_TRUE(drain_messages().empty());
}

TEST_F(AmacTest, block_for_a_loaded_module_answers_it_and_keeps_its_memory_file)
{
    OBJID objid = Amac_compile(ctx, TWICE, &atid12);
    ASSERT_NE(objid, OBJID_BAD);
    const unsigned char *bulk = Amac_obj2bulk(objid);
    std::vector<unsigned char> first(bulk, bulk + 4 + Be_get32(bulk));

    /* Another compilation's block for the same attribute. */
    ATID scratch = {77, 0};
    // Compiling under another attribute yields a block with different code while attr:12 stays
    // loaded.
    OBJID other = Amac_compile(ctx, THRICE, &scratch);
    ASSERT_NE(other, OBJID_BAD);
    const unsigned char *ob = Amac_obj2bulk(other);
    std::vector<unsigned char> second(ob, ob + 4 + Be_get32(ob));

    EXPECT_EQ(Amac_bulk2obj(ctx, second.data(), static_cast<int64_t>(second.size()), &atid12), objid);
    const unsigned char *now = Amac_obj2bulk(objid);
    EXPECT_EQ(std::vector<unsigned char>(now, now + 4 + Be_get32(now)), first);
    // 3 gives 6, not the 9 of the second block, so the loaded code was kept.
    EXPECT_EQ(run_twice(objid, 3), 6);
}

TEST_F(AmacTest, recompiling_a_loaded_attribute_replaces_its_module)
{
    OBJID objid = Amac_compile(ctx, TWICE, &atid12);
    ASSERT_NE(objid, OBJID_BAD);
    EXPECT_EQ(run_twice(objid, 7), 14);
    OBJID again = Amac_compile(ctx, THRICE, &atid12);
    ASSERT_NE(again, OBJID_BAD);
    EXPECT_EQ(run_twice(again, 7), 21);
    // The name now leads to the new module: 7 gave 14 before and gives 21 now.
    EXPECT_EQ(Omgr_getobjid(oset, "attr:12"), again);
}

TEST_F(AmacTest, stored_blocks_with_a_bad_count_are_refused_without_reading_past_them)
{
    OBJID objid = Amac_compile(ctx, TWICE, &atid12);
    ASSERT_NE(objid, OBJID_BAD);
    const unsigned char *bulk = Amac_obj2bulk(objid);
    uint32_t count = Be_get32(bulk);
    std::vector<unsigned char> good(bulk, bulk + 4 + count);
    // Needed because a loaded module would be answered as it is, whatever the block holds, and the
    // checks below would not be reached.
    unload(atid12, objid);

    struct Case {
        const char *label;
        int64_t count;  /* written into the count word; -2 keeps it */
        int64_t size;   /* the block's real size; -1 the whole copy */
    };
    // Cases that shorten the block keep the original count: with a count of 100 the cut one has 54
    // bytes but still claims 100 after the word. The three-byte block must keep it too, as there
    // is no room to write four bytes.
    const Case cases[] = {
        {"count beyond the block", static_cast<int64_t>(count) + 1, -1},
        {"negative count", -5, -1},
        {"count of nothing", 0, -1},
        {"block cut short", -2, 4 + static_cast<int64_t>(count) / 2},
        {"block smaller than its count word", -2, 3},
        {"negative block size", -2, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        /* A heap block of exactly the stated size, so a read past it is caught. */
        int64_t size = c.size == -1 ? static_cast<int64_t>(good.size()) : c.size;
        std::vector<unsigned char> block(good.begin(), good.begin() + (size > 0 ? size : 0));
        block.shrink_to_fit();
        if (c.count != -2)
            Be_put32(block.data(), static_cast<uint32_t>(c.count));
        // An empty vector may give a null pointer; passing real bytes makes the negative size the
        // reason for the refusal.
        const unsigned char *data = block.empty() ? good.data() : block.data();
        EXPECT_EQ(Amac_bulk2obj(ctx, data, size, &atid12), OBJID_BAD);
        EXPECT_EQ(count_of(drain_messages(), 1502), 1);
        EXPECT_EQ(Omgr_getobjid(oset, "attr:12"), OBJID_BAD);
        EXPECT_FALSE(memfile_exists("$_754_$:attr:12"));
    }
}

TEST_F(AmacTest, wait_for_the_compiler_serves_remote_calls_only_when_switched_on)
{
    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer.
    static int served = 0;
    Cb_set_serve_func([]() {
        served++;
        return 1;
    });
    // The delay keeps the compiler running long enough for the waiting side to serve calls.
    install_compiler("sleep 0.3; exec '" QVD_ASM_PROGRAM "' \"$@\"");
    struct Case {
        int check_rfc;
        bool serves;
    };
    for (const Case &c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.check_rfc);
        served = 0;
        // The call returns the former setting, which is put back before the assertions so that a
        // failing one cannot leave it changed.
        int before = cb_check_rfc(c.check_rfc);
        ATID atid = {20 + c.check_rfc, 0};
        OBJID objid = Amac_compile(ctx, TWICE, &atid);
        cb_check_rfc(before);
        ASSERT_NE(objid, OBJID_BAD);
        EXPECT_EQ(served > 0, c.serves);
        EXPECT_EQ(run_twice(objid, 1), 2);
    }
    Cb_set_serve_func(nullptr);
}

TEST_F(AmacTest, block_of_a_module_not_held_in_memory_is_a_fatal_assertion)
{
    // In this style the child process runs the test again from its start, SetUp included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Loaded straight into the object set rather than through Amac_compile, so the module has no
    // memory file to hand out.
    load(".module plain\n.func public f() : integer\n    fret #1\n.end\n");
    OBJID plain = Omgr_getobjid(oset, "plain");
    ASSERT_NE(plain, OBJID_BAD);
    /* The dying child made a product home of its own; it goes before the abort. */
    EXPECT_DEATH(
        {
            Path_Destroy(root.c_str());
            Amac_obj2bulk(plain);
        },
        "Assertion failed: file src/acc/amac");
}

} // namespace
