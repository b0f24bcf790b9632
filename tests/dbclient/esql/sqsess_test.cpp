/* Session control against the stand-in server: a break during a long statement ends it
 * with the server's code and the session goes on; the serial of an insert; the pipe
 * transport with the server as its started program (connect, DATABASE, a transaction,
 * a break, the child's exit reaped and reported), and as the gateway program of a
 * gateway entry; a program started with the associations handed down continues the
 * connection. And the callbacks' rules. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/gpath.h"
#include "dbclient/esql/live_server_fixture.h"
#include "esql/sqbuf.h"
#include "esql/sqcurs.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"
#include "esql/sqsess.h"
#include "net/asf.h"
#include "net/pipetr.h"

namespace {

/* A statement sent as the run time's static statements go (command, execute, release):
 * its sqlcode. */
int run(const char *text)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (_sqclrca(tcb) != 0 || _sqs_(1, tcb) != 0)
        return sqlca.sqlcode;
    const char *pieces[] = {text, nullptr};
    _sqs_cmd(pieces, 0, tcb);
    _sqs_exe(tcb);
    _sqs_rel(tcb);
    SqliCursor scratch{};
    _sqr_messages(&scratch, 0, tcb);
    return sqlca.sqlcode;
}

/* A select that runs for seconds: nine copies of the table list joined. */
const char kLong[] =
    "select count(*) from systables a, systables b, systables c, systables d, systables e, "
    "systables f, systables g, systables h, systables i";

int g_breaks = 0;
int g_calls = 0;
int break_once(int status)
{
    ++g_calls;
    if (status == 2 && g_breaks == 0) {
        ++g_breaks;
        sqlbreak();
    }
    return 0;
}

double now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

/* Each test starts the server itself, some of them more than once. */
class SqSess : public LiveServerTest {
protected:
    void SetUp() override
    {
        start_server = false;
        LiveServerTest::SetUp();
        g_breaks = g_calls = 0;
    }

    /* The break: armed, the long statement ends with -213 within a few seconds, and the
     * session serves the next statements. */
    void break_ends_the_statement()
    {
        ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
        ASSERT_EQ(sqlbreakcallback(100, break_once), 0);
        double t0 = now_s();
        EXPECT_EQ(run(kLong), -213) << sqlca.sqlerrm;
        EXPECT_LT(now_s() - t0, 5.0);
        EXPECT_EQ(g_breaks, 1);
        EXPECT_GE(g_calls, 3) << "begin, at least one interval, end";
        EXPECT_EQ(sqldone(), 0);
        ASSERT_EQ(sqlbreakcallback(-1, nullptr), 0);
        EXPECT_EQ(run("select count(*) from systables"), 0) << sqlca.sqlerrm;
        EXPECT_EQ(sqli_trans_begin2(1), 0);
        EXPECT_EQ(sqli_trans_commit(), 0);
    }
};

TEST_F(SqSess, a_break_during_a_long_statement_ends_it_and_the_session_goes_on)
{
    ASSERT_TRUE(srv.start()) << srv.log();
    break_ends_the_statement();
}

TEST_F(SqSess, an_insert_with_a_serial_column_reports_its_serial)
{
    ASSERT_TRUE(srv.start()) << srv.log();
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    ASSERT_EQ(run("insert into bsite (tag) values ('t1')"), 0) << sqlca.sqlerrm;
    int32_t first = sqlca.sqlerrd[1];
    EXPECT_GT(first, 0);
    EXPECT_EQ(sqlca.sqlerrd[2], 1);
    ASSERT_EQ(run("insert into bsite (tag) values ('t2')"), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqlca.sqlerrd[1], first + 1);
    int64_t big = -1;
    EXPECT_EQ(tqz_getbigserial(&big), &big);
    EXPECT_EQ(big, 0) << "no BIGSERIAL was reported";
}

TEST_F(SqSess, break_callback_rules)
{
    EXPECT_EQ(sqlbreakcallback(100, break_once), -437) << "no connection";
    EXPECT_EQ(sqlca.sqlcode, -437);
    ASSERT_TRUE(srv.start()) << srv.log();
    ASSERT_EQ(sqli_db_open("proj", 0), 0);
    SqliConnection *c = CheckGlobInit()->curconn;
    struct Case {
        int32_t interval;
        SqliBreakFn fn;
        int want;
    };
    for (Case k : {Case{-1, nullptr, 0}, Case{-1, break_once, -438}, Case{-2, break_once, -435},
                   Case{0, nullptr, -436}, Case{0, break_once, 0}, Case{-1, nullptr, 0}}) {
        SCOPED_TRACE(k.interval);
        EXPECT_EQ(sqlbreakcallback(k.interval, k.fn), k.want);
    }
    EXPECT_EQ(c->brk_func, nullptr);
    EXPECT_EQ(c->brk_interval, -1);
    EXPECT_EQ(sqlbreakcallback_withparams(50, [](int, int) { return 0; }, 7), 0);
    EXPECT_EQ(c->brk_withparam, 1);
    EXPECT_EQ(c->brk_value, 7);
    EXPECT_EQ(sqlbreakcallback_withparams(-1, nullptr, 0), 0);
    EXPECT_EQ(c->brk_withparam, 0);
    EXPECT_EQ(sqldone(), 0);
    char owner[SQ_OWNERLEN + 1];
    EXPECT_EQ(tqz_getserowner(owner), 0);
    EXPECT_STREQ(owner, "tessaron") << "a server without the version-9 capability";
    EXPECT_EQ(sqlbreak(), 0);
    EXPECT_EQ(sqli_trans_begin2(1), 0) << "a break between statements is void";
    EXPECT_EQ(sqli_trans_commit(), 0);
    EXPECT_EQ(sqlexit(), 0);
    EXPECT_EQ(CheckGlobInit()->curconn, nullptr);
    EXPECT_EQ(sqlbreak(), 1) << "no connection";
}

/* The pipe transport: the server program copied into a directory of the kind the
 * transport runs programs from, and a sqlhosts entry of protocol ipcpip naming it. */
class SqPipe : public SqSess {
protected:
    std::string bindir, program;

    void SetUp() override
    {
        SqSess::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        bindir = srv.dir + "/bin";
        ASSERT_TRUE(std::filesystem::create_directory(bindir));
        chmod(srv.dir.c_str(), 0755);
        chmod(bindir.c_str(), 0755);
        program = bindir + "/tessaron_server";
        std::filesystem::copy_file(QVD_TESSARON_SERVER, program);
        chmod(program.c_str(), 0755);
        pipe_set_trusted_owner(getuid());
        char host[256];
        ASSERT_EQ(rhostname(host, sizeof host), 0);
        std::ofstream(srv.sqlhosts()) << srv.name << " onipcpip " << host << " " << program << " r=0\n";
        setenv("TESSARON_USERS", (srv.data + "/users").c_str(), 1);
    }

    pid_t child() const
    {
        Sqlitcb *tcb = CheckGlobInit();
        if (tcb->curconn == nullptr || tcb->curconn->buf.ctl.ascid == nullptr)
            return -1;
        return pipe_child_of(tcb->curconn->buf.ctl.ascid->netcb);
    }
};

TEST_F(SqPipe, the_server_as_started_program_serves_a_session_and_its_exit_is_reported)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    pid_t pid = child();
    ASSERT_GT(pid, 0) << "a program was started";
    int status = -1;
    EXPECT_EQ(pipe_child_status(pid, &status), 0) << "it runs";
    EXPECT_EQ(sqli_trans_begin2(1), 0) << sqlca.sqlerrm;
    EXPECT_EQ(run("insert into bsite (tag) values ('p1')"), 0) << sqlca.sqlerrm;
    EXPECT_GT(sqlca.sqlerrd[1], 0);
    EXPECT_EQ(sqli_trans_commit(), 0);
    EXPECT_EQ(sqli_db_close(), 0);
    EXPECT_EQ(sqli_db_open("nosuch", 0), -329);
    sqli_connect_close(SQ_CONN_ALL, nullptr, 0, 0);
    EXPECT_EQ(sqlca.sqlcode, 0);
    ASSERT_EQ(pipe_child_status(pid, &status), 1) << "reaped";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SqPipe, after_the_start_sqlsignal_chooses_whether_the_childs_exit_is_kept)
{
    /* Before the start it asks for the transport's reaper, which later modes switch. */
    EXPECT_EQ(sqlsignal(0, 0, 2), 0);
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    pid_t pid = child();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(sqlsignal(0, 0, 1), 0);
    sqli_connect_close(SQ_CONN_ALL, nullptr, 0, 0);
    int status = -1;
    EXPECT_EQ(pipe_child_status(pid, &status), -1) << "collected and dropped";
    EXPECT_EQ(sqlsignal(0, 0, 2), 0);
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    pid = child();
    sqli_connect_close(SQ_CONN_ALL, nullptr, 0, 0);
    EXPECT_EQ(pipe_child_status(pid, &status), 1) << "kept again";
}

TEST_F(SqPipe, a_break_reaches_the_started_program_as_a_signal)
{
    break_ends_the_statement();
}

TEST_F(SqPipe, a_program_outside_a_safe_directory_is_not_started)
{
    chmod(bindir.c_str(), 0777);
    EXPECT_EQ(sqli_db_open("proj", 0), -25584);
    chmod(bindir.c_str(), 0755);
    chmod(program.c_str(), 0775);
    EXPECT_EQ(sqli_db_open("proj", 0), -25584) << "a group-writable program";
}

/* A gateway entry: a server type the client reaches through the product's gateway
 * program, started over a pipe from bin/ of the product's directory; here the server
 * itself, installed there under the gateway's name for the entry's type and protocol. */
class SqGateway : public SqPipe {
protected:
    std::string gwbin;

    void SetUp() override
    {
        SqPipe::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        unsetenv("TESSARONGATEWAY");
        gwbin = (root / "tessaron" / "bin").string();
        ASSERT_TRUE(std::filesystem::create_directory(gwbin));
        chmod(gwbin.c_str(), 0755);
        install("tsgwsrsoctcp");
        std::ofstream(srv.sqlhosts()) << srv.name << " srsoctcp far.example 9088 r=0\n";
    }

    void install(const std::string &name) const
    {
        std::filesystem::copy_file(QVD_TESSARON_SERVER, gwbin + "/" + name);
        chmod((gwbin + "/" + name).c_str(), 0755);
    }
};

TEST_F(SqGateway, a_connect_over_a_gateway_entry_starts_the_gateway_program_and_serves_statements)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    pid_t pid = child();
    ASSERT_GT(pid, 0) << "the gateway program was started";
    EXPECT_EQ(sqli_trans_begin2(1), 0) << sqlca.sqlerrm;
    EXPECT_EQ(run("insert into bsite (tag) values ('g1')"), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_trans_commit(), 0);
    EXPECT_EQ(run("select count(*) from bsite"), 0) << sqlca.sqlerrm;
    sqli_connect_close(SQ_CONN_ALL, nullptr, 0, 0);
    int status = -1;
    ASSERT_EQ(pipe_child_status(pid, &status), 1) << "reaped";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SqGateway, the_gateway_word_is_a_setting_and_its_program_runs_only_from_a_safe_directory)
{
    setenv("TESSARONGATEWAY", "othergw", 1);
    EXPECT_EQ(sqli_db_open("proj", 0), -25584) << "no program of that word";
    install("othergwsrsoctcp");
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    sqli_connect_close(SQ_CONN_ALL, nullptr, 0, 0);
    chmod(gwbin.c_str(), 0777);
    EXPECT_EQ(sqli_db_open("proj", 0), -25584) << "a directory others can write";
    chmod(gwbin.c_str(), 0755);
    setenv("TESSARONGATEWAY", "../bin/tsgw", 1);
    EXPECT_EQ(sqli_db_open("proj", 0), -25557) << "a word that is no plain word names no program";
    EXPECT_EQ(child(), -1);
}

/* The hand-over: a process of its own (forked from the test) connects, hands its
 * association down and starts the child program, which continues the connection. */
TEST_F(SqSess, a_started_program_continues_the_connection_its_parent_opened)
{
    ASSERT_TRUE(srv.start()) << srv.log();
    std::string out = srv.dir + "/child.out";
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
        if (sqli_db_open("proj", 0) != 0)
            _exit(10);
        ASF_Ctl c{};
        c.flags = 1;
        c.timeout = -1;
        ASF_Request t{};
        t.type = ASF_TERM;
        t.u.o.opt = 1;
        if (ASF_Call(&c, &t) != 0) {
            fprintf(stderr, "hand-over failed: %d %d\n", c.asfcode, c.oserr);
            _exit(11);
        }
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        execl(QVD_HANDOVER_CHILD, "handover_child", (char *)nullptr);
        _exit(12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    std::string text = engine_proc::slurp(out);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("begin 00 0c\n"), std::string::npos) << text;
    EXPECT_NE(text.find("commit 00 0f"), std::string::npos) << text;
}

/* A forked child that detaches from the connection it inherited says nothing on it: the
 * parent's session, with its open transaction, goes on, and the child's next statement
 * connects anew. Without the detach the child's requests would go down the parent's
 * socket into the parent's session. */
TEST_F(SqSess, a_forked_child_detaches_from_the_parents_connection_without_a_word)
{
    ASSERT_TRUE(srv.start()) << srv.log();
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    ASSERT_EQ(sqli_trans_begin2(1), 0) << sqlca.sqlerrm;
    ASSERT_EQ(run("insert into bsite (tag) values ('parent')"), 0) << sqlca.sqlerrm;
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
        if (sqldetach() != 0)
            _exit(10);
        if (tqz_getcur_conn() != nullptr)
            _exit(11);
        if (sqli_db_open("proj", 0) != 0)
            _exit(12);
        _exit(run("select count(*) from systables") == 0 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(run("insert into bsite (tag) values ('parent2')"), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_trans_commit(), 0) << "the parent's transaction is still open: " << sqlca.sqlerrm;
    EXPECT_EQ(run("select count(*) from systables"), 0) << sqlca.sqlerrm;
}

} // namespace
