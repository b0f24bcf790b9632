#define QVD_SRC "tests/accio/accio_engine_test"
/*
 * A line read of the engine program that keeps serving: an engine waits for a line on
 * its standard input while a client process calls it, then ends with what it read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "asm.h"
#include "peers/engine_proc.h"

namespace {

/* Serves on the port given, reads one line from standard input and ends with 7 when it
 * is "quit", else 3; 1 when the port cannot be set up. */
constexpr const char *LINEWAIT = R"(
.module linewait
.data private no_callback : string = ""
.data private quit : string = "quit\n"
.func public start(port : integer) : integer
    push %port
    push #0
    push #64
    ccall:3 rfc:Arfc_rfc_init -> integer
    equal #0
    jump:1 failed
    push #0
    push @no_callback
    ccall:2 rfc:Arfc_listen -> integer
    equal #0
    jump:1 failed
    push #1
    ccall:1 accio:Accio_fgetsnb -> string
    equal @quit
    jump:1 matched
    fret #3
matched:
    fret #7
failed:
    fret #1
.end
)";

using engine_proc::finish;
using engine_proc::slurp;

class EngineLineRead : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string reason = engine_proc::engine_skip_reason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        char templ[] = "/tmp/accio_engineXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        chmod(dir_.c_str(), 0755); /* the engine may run as the administrative user */
        home_ = dir_ + "/home";
        ASSERT_TRUE(engine_proc::make_product_home(home_));
        lib_ = dir_ + "/linewait.ao";
        ASSERT_EQ(Asm_assemble_text("linewait.qas", LINEWAIT, nullptr, lib_.c_str(), stderr, nullptr), 1);
        chmod(lib_.c_str(), 0644);
        /* The engine runs as the administrative user: a copy it can read. */
        serve_ = dir_ + "/serve.ao";
        std::filesystem::copy_file(QVD_SERVE_LIBRARY, serve_);
        chmod(serve_.c_str(), 0644);
    }
    void TearDown() override
    {
        if (dir_.empty())
            return;
        std::string cmd = "rm -rf " + dir_;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir_, home_, lib_, serve_;
};

TEST_F(EngineLineRead, serves_a_client_while_it_waits_for_its_line)
{
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    int port = engine_proc::free_port();
    engine_proc::Child engine = engine_proc::start_child(
        {QVD_ENGINE_PROGRAM, "-l", serve_, "-l", lib_, "linewait", "start", std::to_string(port)},
        {"QVD_HOME=" + home_}, dir_ + "/engine.out", dir_ + "/engine.err", in[0]);
    close(in[0]);
    ASSERT_GT(engine.pid, 0);
    ASSERT_TRUE(engine_proc::await_port(port)) << slurp(engine.err);

    /* The engine sits in its line read; calls are answered all the same. */
    engine_proc::Child client = engine_proc::start_child({QVD_RFC_CLIENT, "127.0.0.1:" + std::to_string(port), "check"},
                                                         {}, dir_ + "/client.out", dir_ + "/client.err");
    EXPECT_EQ(finish(client), 0) << slurp(client.err);
    EXPECT_EQ(slurp(client.out).substr(0, 24), "add 5\necho hello, world\n");
    int status = 0;
    EXPECT_EQ(waitpid(engine.pid, &status, WNOHANG), 0) << "the engine ended before its line came";

    /* Then the line arrives and ends the read. */
    ASSERT_EQ(write(in[1], "quit\n", 5), 5);
    close(in[1]);
    EXPECT_EQ(finish(engine), 7) << slurp(engine.err);
}

} // namespace
