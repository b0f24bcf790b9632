#define QVD_SRC "tests/acc/engine_test"
/* The engine program: switches, string arguments converted to the formals, the exit
 * status taken from the function's result, and the start-up failures. The engine runs
 * as a child process on libraries assembled here. */
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asm.h"
#include "emi/emi.h"
#include "peers/engine_proc.h"

namespace {

constexpr const char *PROGRAM = R"(
.module prog
.data public unset : integer
.func public fib(n : integer) : integer
    push %n
    less #2
    jump:1 small
    push %n
    sub #1
    fcall fib
    push %n
    sub #2
    fcall fib
    add stk
    fret stk
small:
    fret %n
.end
.func public sum(a : integer, b : integer) : integer
    push %a
    add %b
    fret stk
.end
.func public big() : integer
    fret #300
.end
.func public text() : string
.local s : string = "a text"
    fret %s
.end
.func public nothing()
.end
.func public one() : integer
    fcall two
    fret stk
.end
.func public two() : integer
    fcall three
    fret stk
.end
.func public three() : integer
    push @unset
    fret stk
.end
.func public through() : integer
    push #4
    fcall:1 other.triple
    fret stk
.end
)";

constexpr const char *BUILTINS = R"(
.module native
.func public triple(x : integer) : integer
    push %x
    ccall:1 libengine_cblib:triple -> integer
    fret stk
.end
.func public seq() : integer
    ccall:0 libengine_cblib:seq -> integer
    fret stk
.end
)";

constexpr const char *OTHER = R"(
.module other
.func public triple(x : integer) : integer
    push %x
    mul #3
    fret stk
.end
)";

struct Outcome {
    int status;      /* exit status, or -1 when the engine did not exit */
    std::string err; /* its standard error */
};

class EngineTest : public ::testing::Test {
  protected:
    std::vector<std::string> paths;
    std::vector<std::string> dirs;
    /* The engine needs an existing product home, and runs as the administrative user:
     * what it loads lies in the home, which that user can read wherever the build is. */
    engine_proc::EngineHome home;

    void SetUp() override
    {
        std::string reason = engine_proc::engine_skip_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_TRUE(home.ok());
        setenv("QVD_HOME", home.path().c_str(), 1);
    }
    void TearDown() override
    {
        for (const std::string &p : paths)
            unlink(p.c_str());
        for (const std::string &d : dirs)
            rmdir(d.c_str());
    }
    /* A database directory whose DBINFO names a database path. */
    std::string database_directory()
    {
        std::string dir = ::testing::TempDir() + "engine_db_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0755);
        dirs.push_back(dir);
        std::string info = dir + "/DBINFO";
        if (FILE *f = fopen(info.c_str(), "w")) {
            fputs("DBPATH=/projects/db1\n", f);
            fclose(f);
        }
        paths.push_back(info);
        return dir;
    }
    std::string library(const char *text)
    {
        std::string path = home.path() + "/engine_" + std::to_string(paths.size()) + ".ao";
        EXPECT_EQ(Asm_assemble_text("engine.qas", text, nullptr, path.c_str(), stderr, nullptr), 1);
        chmod(path.c_str(), 0644);
        paths.push_back(path);
        return path;
    }
    Outcome engine(const std::string &words)
    {
        std::string errpath = ::testing::TempDir() + "engine_err_" + std::to_string(getpid());
        std::string command = std::string(QVD_ENGINE_PROGRAM) + " " + words + " 2>" + errpath;
        int raw = system(command.c_str());
        Outcome out{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, engine_proc::slurp(errpath)};
        unlink(errpath.c_str());
        return out;
    }
    /* Whether the output holds the catalogue text of a message, up to its first
     * argument. */
    static bool has_message(const std::string &err, int msgno)
    {
        char *text = emip_db(msgno);
        if (text == nullptr)
            return false;
        std::string fixed(text);
        free(text);
        fixed = fixed.substr(0, fixed.find('%'));
        return err.find(fixed) != std::string::npos;
    }
};

TEST_F(EngineTest, exit_status_is_the_functions_integer_result)
{
    std::string lib = library(PROGRAM);
    std::string other = library(OTHER);
    struct {
        std::string words;
        int status;
    } cases[] = {
        {"-l " + lib + " prog fib 10", 55},
        {"prog -l " + lib + " sum 40 2", 42},     /* switches may stand among the words */
        {"-l " + lib + " prog big", 300 & 0xff}, /* the system keeps the low 8 bits */
        {"-l " + lib + " prog text", 0},
        {"-l " + lib + " prog nothing", 0},
        {"-l " + lib + " -l " + other + " prog through", 12},
        {"-t -d " + database_directory() + " -esd 7 -l " + lib + " prog fib 7", 13},
        {"-l " + lib + " - prog fib 6", 8},
    };
    for (const auto &c : cases) {
        Outcome out = engine(c.words);
        EXPECT_EQ(out.status, c.status) << c.words << "\n" << out.err;
    }
}

TEST_F(EngineTest, ls_adds_c_libraries_that_call_back_into_the_engine)
{
    std::string lib = library(BUILTINS);
    std::string cb = home.add(QVD_ENGINE_CBLIB);
    ASSERT_FALSE(cb.empty());
    /* -ls takes DIzidu libraries as well as shared objects. */
    Outcome out = engine("-ls " + cb + " -ls " + lib + " native triple 14");
    EXPECT_EQ(out.status, 42) << out.err;
    /* The library's call of an engine function resolves against the engine itself. */
    out = engine("-ls " + cb + " -l " + lib + " native seq");
    EXPECT_GT(out.status, 0) << out.err;
    EXPECT_EQ(out.err.find("undefined symbol"), std::string::npos) << out.err;
}

TEST_F(EngineTest, start_up_failures_exit_1_with_their_message)
{
    std::string lib = library(PROGRAM);
    std::string many;
    for (int i = 0; i < 21; i++)
        many += " x";
    struct {
        std::string words;
        int msgno;
        int detail; /* the message underneath, 0 for none */
    } cases[] = {
        {"-l " + lib + " prog nofunc", 2900, 4305},
        {"-l " + lib + " nomod fib", 2900, 3001},
        {"-l " + lib + " prog", 2901, 0},
        {"", 2901, 0},
        {"-l /nonexistent/lib.ao prog fib", 2901, 0},
        {"-l " + lib + " prog fib" + many, 2900, 0},
        {"-l " + lib + " prog sum 1", 2900, 3002},
        {"-l " + lib + " prog fib 1 2", 2900, 3004},
        {"-l " + lib + " prog one", 2900, 4300},
    };
    for (const auto &c : cases) {
        Outcome out = engine(c.words);
        EXPECT_EQ(out.status, 1) << c.words;
        EXPECT_TRUE(has_message(out.err, c.msgno)) << c.words << "\n" << out.err;
        if (c.detail != 0) {
            EXPECT_TRUE(has_message(out.err, c.detail)) << c.words << "\n" << out.err;
        }
    }
}

TEST_F(EngineTest, damaged_fifo_and_empty_libraries_are_refused_with_their_message)
{
    std::string bad = library(".module prog\n.func public fib(n : integer) : integer\n jump rel(50)\n fret %n\n.end\n");
    std::string fifo = ::testing::TempDir() + "engine_fifo_" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    paths.push_back(fifo);
    std::string empty = ::testing::TempDir() + "engine_empty_" + std::to_string(getpid()) + ".ao";
    fclose(fopen(empty.c_str(), "w"));
    chmod(empty.c_str(), 0644);
    paths.push_back(empty);
    struct {
        std::string lib;
        int msgno;
        const char *text;
    } cases[] = {
        {bad, 1405, "Object code of module prog: instruction 0: jump outside its function."},
        /* Opening it would wait for a writer for ever. */
        {fifo, 1502, "(not a regular file)"},
        {empty, 1502, "(an empty file)"},
    };
    for (const auto &c : cases) {
        Outcome out = engine("-l " + c.lib + " prog fib 3");
        EXPECT_EQ(out.status, 1) << c.lib;
        EXPECT_TRUE(has_message(out.err, c.msgno)) << c.lib << "\n" << out.err;
        EXPECT_NE(out.err.find(c.text), std::string::npos) << out.err;
    }
}

/* A big-endian word of the library's bytes; 0 past their end. */
uint32_t be_word(const std::string &bytes, size_t at)
{
    if (at + 4 > bytes.size())
        return 0;
    uint32_t w = 0;
    for (size_t i = 0; i < 4; i++)
        w = (w << 8) | static_cast<unsigned char>(bytes[at + i]);
    return w;
}

/* The bytes of a single-module library whose damage each reaches another check: the
 * module header's magic and name length; the image's magic, name length and slot count;
 * for each segment its slot's offset (a segment read from the wrong place fails its
 * signature or id check) and its element count (the low byte of each word); and in the
 * instructions an opcode, an address mode and the low byte of an operand, at the start
 * and in the middle of the code. */
std::vector<size_t> damage_positions(const std::string &bytes)
{
    std::vector<size_t> at = {7, 19};
    const size_t image = 20 + be_word(bytes, 16);
    const size_t name2 = be_word(bytes, image + 4);
    const size_t slots = image + 8 + name2 + 4;
    at.insert(at.end(), {image + 3, image + 7, image + 8 + name2 + 3});
    for (size_t s = 1; s < 12; s++) {
        const size_t slot = slots + 16 * s;
        const size_t seg = image + be_word(bytes, slot + 12);
        if (be_word(bytes, slot + 4) != s || seg <= slots || seg + 28 > bytes.size())
            continue;
        at.insert(at.end(), {slot + 15, seg + 19});
        const uint32_t count = be_word(bytes, seg + 16);
        if (s == 9 && count > 0) /* the instructions, 8 bytes each */
            for (size_t rec : {seg + 28, seg + 28 + 8 * (count / 2)})
                at.insert(at.end(), {rec, rec + 2, rec + 7});
    }
    std::vector<size_t> inside;
    for (size_t a : at)
        if (a < bytes.size())
            inside.push_back(a);
    return inside;
}

TEST_F(EngineTest, single_byte_damage_to_a_library_never_ends_the_engine_in_an_assertion)
{
    /* One byte changed at each of the positions above: the engine refuses the library,
     * fails the call or runs it, and always exits by itself. The engines run a few at a
     * time. (The fuzz target fuzz/olib_fuzz goes through many more bytes.) */
    std::string lib = library(PROGRAM);
    std::ifstream in(lib, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<size_t> positions = damage_positions(bytes);
    constexpr size_t at_once = 4;
    struct Run {
        size_t at;
        std::string lib;
        engine_proc::Child child;
    };
    for (size_t first = 0; first < positions.size(); first += at_once) {
        std::vector<Run> runs;
        for (size_t i = first; i < positions.size() && i < first + at_once; i++) {
            size_t at = positions[i];
            std::string copy = bytes;
            copy[at] = static_cast<char>(copy[at] ^ (i % 2 == 0 ? 0x01 : 0x40));
            std::string damaged = lib + ".damaged" + std::to_string(i);
            paths.push_back(damaged);
            paths.push_back(damaged + ".out");
            paths.push_back(damaged + ".err");
            std::ofstream(damaged, std::ios::binary | std::ios::trunc) << copy;
            chmod(damaged.c_str(), 0644);
            runs.push_back({at, damaged,
                            engine_proc::start_child({QVD_ENGINE_PROGRAM, "-l", damaged, "prog", "fib", "5"}, {},
                                                     damaged + ".out", damaged + ".err")});
        }
        for (const Run &r : runs) {
            int status = engine_proc::finish(r.child);
            std::string err = engine_proc::slurp(r.child.err);
            EXPECT_GE(status, 0) << "byte " << r.at << "\n" << err;
            EXPECT_EQ(err.find("Assertion"), std::string::npos) << "byte " << r.at << "\n" << err;
            EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << "byte " << r.at << "\n" << err;
        }
    }
    /* Every segment the assembler writes was found. */
    EXPECT_GE(positions.size(), 30u);
}

TEST_F(EngineTest, failure_three_calls_deep_prints_three_abort_lines)
{
    std::string lib = library(PROGRAM);
    Outcome out = engine("-l " + lib + " prog one");
    EXPECT_EQ(out.status, 1);
    int lines = 0;
    for (size_t at = out.err.find("aborted in module prog"); at != std::string::npos;
         at = out.err.find("aborted in module prog", at + 1))
        lines++;
    EXPECT_EQ(lines, 3) << out.err;
}

} // namespace
