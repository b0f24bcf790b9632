#define QVD_SRC "tests/accio/accio_engine_test"
/*
 * A line read of the engine program that keeps serving: an engine waits for a line on
 * its standard input while a client process calls it, then ends with what it read.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "asm.h"

extern char **environ;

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

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

bool port_listening(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

/* Starts argv with standard input from in_fd (-1: unchanged) and output in files. */
pid_t spawn(const std::vector<std::string> &argv, int in_fd, const std::string &out, const std::string &err,
            const std::vector<std::string> &env_extra)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> envs(env_extra);
    for (char **e = environ; *e != nullptr; e++)
        envs.emplace_back(*e);
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : envs)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int exit_status(pid_t pid)
{
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}

class EngineLineRead : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char templ[] = "/tmp/accio_engineXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        chmod(dir_.c_str(), 0755); /* the engine may run as the administrative user */
        home_ = dir_ + "/home";
        for (const char *d : {"", "/bin", "/jre", "/tessaron", "/etc"})
            ASSERT_EQ(mkdir((home_ + d).c_str(), 0755), 0);
        for (const char *f : {"/etc/qvd.ini", "/etc/.router.adr"})
            std::ofstream(home_ + f).flush();
        lib_ = dir_ + "/linewait.ao";
        ASSERT_EQ(Asm_assemble_text("linewait.qas", LINEWAIT, nullptr, lib_.c_str(), stderr, nullptr), 1);
        chmod(lib_.c_str(), 0644);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf " + dir_;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir_, home_, lib_;
};

TEST_F(EngineLineRead, serves_a_client_while_it_waits_for_its_line)
{
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    int port = free_port();
    std::string out = dir_ + "/engine.out", err = dir_ + "/engine.err";
    pid_t engine = spawn({QVD_ENGINE_PROGRAM, "-l", QVD_SERVE_LIBRARY, "-l", lib_, "linewait", "start",
                          std::to_string(port)},
                         in[0], out, err, {"QVD_HOME=" + home_});
    close(in[0]);
    ASSERT_GT(engine, 0);
    for (int i = 0; i < 200 && !port_listening(port); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(port_listening(port)) << slurp(err);

    /* The engine sits in its line read; calls are answered all the same. */
    std::string cout_ = dir_ + "/client.out", cerr_ = dir_ + "/client.err";
    pid_t client = spawn({QVD_RFC_CLIENT, "127.0.0.1:" + std::to_string(port), "check"}, -1, cout_, cerr_, {});
    EXPECT_EQ(exit_status(client), 0) << slurp(cerr_);
    EXPECT_EQ(slurp(cout_).substr(0, 24), "add 5\necho hello, world\n");
    int status = 0;
    EXPECT_EQ(waitpid(engine, &status, WNOHANG), 0) << "the engine ended before its line came";

    /* Then the line arrives and ends the read. */
    ASSERT_EQ(write(in[1], "quit\n", 5), 5);
    close(in[1]);
    EXPECT_EQ(exit_status(engine), 7) << slurp(err);
}

} // namespace
