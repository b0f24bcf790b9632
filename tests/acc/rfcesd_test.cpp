// Tests the daemon exchange at three depths. The log tests call esd_open_log against a temporary
// directory. The message tests run single sends and reads over a local socket pair and compare the
// bytes. The start-up tests spawn a daemon, connect through it, call the engine that results and
// then read the daemon's record and the engine's log. They all work on process-wide state, such as
// the environment, the error stack, the dump switches and the connection table, so the order of
// setting, connecting and resetting matters.
#define QVD_SRC "tests/acc/rfcesd_test"
/* The exchange with the engine-start daemon: its messages byte for byte, the engine
 * environment lines, the engine log (a private file, appended to, never reached through
 * a link), and whole start-ups through the test daemon, which starts the real engine. */
#include "acc/rfcesd.h"

#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <functional>
#include <thread>

#include "acc/crypt.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dval.h"
#include "acc/rfcinit.h"
#include "acc/rfcid.h"
#include "acc/rfcloop.h"
#include "acc/rfcmsg.h"
#include "fresh_process.h"
#include "peers/engine_proc.h"
#include "peers/helper_home.h"
#include "prod/prodpref.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "emi/estk.h"

namespace {

// Accepts each event and keeps nothing: these tests look for connections in the connection table,
// through filed().
int record_cb(void *, const char *, const char *) { return 1; }


// Gives each test a directory of its own and a umask of 0, so that the permission bits found on
// the log are those esd_open_log asked for and not the work of the mask.
class EngineLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char templ[] = "/tmp/englogXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        old_umask_ = umask(0);
    }
    void TearDown() override
    {
        umask(old_umask_);
        unsetenv(ESD_LOG_ENV);
        std::string cmd = "rm -rf " + dir_;
        ASSERT_EQ(system(cmd.c_str()), 0);
        // The refused opens leave 6553 on the error stack; the next test must not take it for its
        // own.
        estk_clear(0);
    }
    std::string dir_;
    mode_t old_umask_ = 0;
};

// Opens the same name twice. The second open must accept the existing file and not cut it short,
// so two writes of 4 bytes end in a size of 8.
TEST_F(EngineLog, named_log_is_created_private_and_appended_to)
{
    std::string log = dir_ + "/eng.log";
    setenv(ESD_LOG_ENV, log.c_str(), 1);
    char path[1024];
    for (const char *line : {"one\n", "two\n"}) {
        int fd = esd_open_log(path, sizeof path);
        ASSERT_GE(fd, 0);
        EXPECT_STREQ(path, log.c_str());
        EXPECT_EQ(write(fd, line, 4), 4);
        // Without close-on-exec, programs started later by this process would inherit the open
        // log.
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits too, so 0600 has to be
    // the whole mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u); // even with umask 0
    EXPECT_EQ(st.st_size, 8);
}

TEST_F(EngineLog, symbolic_link_is_refused_and_its_target_untouched)
{
    std::string target = dir_ + "/target";
    std::string link = dir_ + "/eng.log";
    // One check covers both calls: a failed open gives -1, and close(-1) fails as well.
    ASSERT_EQ(close(open(target.c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    setenv(ESD_LOG_ENV, link.c_str(), 1);
    char path[1024];
    EXPECT_EQ(esd_open_log(path, sizeof path), -1);
    // A link is reported under the same number as a directory that does not exist, so a caller
    // sees one kind of open failure.
    EXPECT_EQ(estk_top(0), 6553);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

// Missing parent directories are not created on the way; the caller gets -1 and finds the reason
// on the error stack.
TEST_F(EngineLog, missing_directory_fails_with_the_open_message)
{
    std::string log = dir_ + "/no/such/eng.log";
    setenv(ESD_LOG_ENV, log.c_str(), 1);
    char path[1024];
    EXPECT_EQ(esd_open_log(path, sizeof path), -1);
    EXPECT_EQ(estk_top(0), 6553);
}


/* ---- messages ------------------------------------------------------------------------ */

/* What the sends put on a socket. */
std::string sent_by(const std::function<void(int)> &send)
{
    int sv[2];
    // The send runs to its end before anything is read, so what it writes must fit the socket's
    // buffer; a larger message would block here for good.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    send(sv[0]);
    // Closing the writing end is what ends the loop below: read answers 0 only when no writer is
    // left.
    close(sv[0]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(sv[1]);
    return out;
}

// Traced for "42": the 8-character tag !STDOUT!, the length as 00000002, then the two bytes with
// no terminator, 18 bytes in all.
TEST(EsdMessages, messages_are_tag_eight_digits_and_payload)
{
    struct Case {
        const char *label;
        // Takes the socket and gives the send's answer. The last case ignores its socket, since
        // the success message goes to the one set by Rfc_set_daemon_port; with none set it sends
        // nothing and still answers 1.
        std::function<int(int)> send;
        // A std::string, so that a NUL inside counts. The binary case states its length because a
        // plain literal would end at the NUL: 8 + 8 + 3 = 19.
        std::string bytes;
    };
    const Case cases[] = {
        {"empty engine message", [](int s) { return send_esd_message(s, ESD_TAG_ENGINE, ""); }, "!ENGINE!00000000"},
        {"text", [](int s) { return send_esd_message(s, ESD_TAG_STDOUT, "42"); }, "!STDOUT!0000000242"},
        {"binary with a NUL",
         [](int s) { return send_esd_message_bin(s, ESD_TAG_WEBUIE, "a\0b", 3); },
         std::string("!WEBUIE!00000003a\0b", 19)},
        {"engine failed", [](int s) { return Rfc_send_ESD_engine_failed_msg(s, "no db"); }, "!FAILED!00000005no db"},
        {"not started by a daemon", [](int) { return Rfc_send_ESD_success_msg(); }, ""},
    };
    for (const Case &c : cases) {
        int ok = 0;
        EXPECT_EQ(sent_by([&](int s) { ok = c.send(s); }), c.bytes) << c.label;
        EXPECT_EQ(ok, 1) << c.label;
    }
}

TEST(EsdMessages, reading_checks_the_header_and_the_buffer)
{
    struct Case {
        const char *label;
        std::string bytes;
        // The buffer size offered to the reader, terminator included: a payload of 1023 fits 1024,
        // one of 1024 would need 1025.
        int size;
        // When false, only the refusal is checked; tag and payload are then left empty in the
        // table.
        bool ok;
        const char *tag;
        std::string payload;
    };
    const Case cases[] = {
        {"payload", "!FAILED!00000004oops", 1024, true, "!FAILED!", "oops"},
        {"empty payload", "!ENGINE!00000000", 1024, true, "!ENGINE!", ""},
        {"1023 bytes fit 1024", "!ENGINE!00001023" + std::string(1023, 'x'), 1024, true, "!ENGINE!",
         std::string(1023, 'x')},
        {"1024 bytes do not", "!ENGINE!00001024" + std::string(1024, 'x'), 1024, false, "", ""},
        {"length not digits", "!ENGINE!0000-004abcd", 1024, false, "", ""},
        {"header cut short", "!ENGINE!0000", 1024, false, "", ""},
        {"payload cut short", "!ENGINE!00000009abc", 1024, false, "", ""},
    };
    for (const Case &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(write(sv[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        // Ends the stream after the bytes, so that the two cut-short cases meet end of file
        // instead of waiting for the rest.
        shutdown(sv[1], SHUT_WR);
        // Room for the 16 bytes of tag and length and a terminator. After a good read it holds the
        // 8-character tag alone as text.
        char header[17];
        std::vector<char> buf(static_cast<size_t>(c.size));
        int len = -1;
        EXPECT_EQ(read_esd_message_with_header(sv[0], header, buf.data(), c.size, &len, "test"), c.ok) << c.label;
        if (c.ok) {
            EXPECT_STREQ(header, c.tag) << c.label;
            EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), c.payload) << c.label;
            // The reader adds a terminator at index len; with 1023 bytes that is the last place of
            // the buffer.
            EXPECT_EQ(buf[static_cast<size_t>(len)], '\0') << c.label;
        }
        close(sv[0]);
        close(sv[1]);
    }
}

TEST(EsdMessages, engine_variables_are_sent_in_order_without_the_product_home)
{
    // Cleared first because such variables are passed on from this process's own environment and
    // would add messages to the expected bytes.
    for (const char *v : {"QVD_DEBUG", "QVD_TRACE", "QVD_ENG_TRACE", "RFC_DUMP", "ESD_DUMP"})
        unsetenv(v);
    /* Without the section: the end marker alone. */
    EXPECT_EQ(sent_by([](int s) { send_esd_engine_variables(s); }), "!ENGINE!00000000");
    helper_home::Home home(QVD_CRYPTER_PROGRAM);
    setenv("QVD_PREF_FILE", (home.root + "/none.ini").c_str(), 1);
    // The list is section, name and value in threes, closed by a null pointer. QVD_HOME is in the
    // section and yet must not appear in the bytes sent.
    ASSERT_EQ(pref_Init(ESD_ENV_SECTION, "QVD_HOME", "/elsewhere", ESD_ENV_SECTION, "LANG", "C",
                        static_cast<const char *>(nullptr)),
              1);
    setenv("QVD_TRACE", "1", 1);
    std::string got = sent_by([](int s) { EXPECT_EQ(send_esd_engine_variables(s), 1); });
    // Entries of the section come first, then the variables of the environment, then the empty
    // message that ends the list. The lengths count name, equals sign and value: LANG=C is 6,
    // QVD_TRACE=1 is 11.
    EXPECT_EQ(got, "!ENGINE!00000006LANG=C"
                   "!ENGINE!00000011QVD_TRACE=1"
                   "!ENGINE!00000000");
    unsetenv("QVD_TRACE");
}

/* ---- start-up through the test daemon ------------------------------------------------- */

/* The test daemon on a free port, under a product home with the stand-in helper. */
class EsdStart : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Daemon and engine go away in mid-test; a write to a closed connection must then fail
        // with an error and not end the test process.
        signal(SIGPIPE, SIG_IGN);
        // Both key paths point into the test's home, away from the places the process would
        // otherwise use.
        crypt_set_key_paths((home.root + "/u.qvdpks").c_str(), (home.root + "/etc/qvdpks").c_str());
        setenv(ESD_LOG_ENV, (home.root + "/eng.log").c_str(), 1);
        ASSERT_EQ(Rfc_init(0, 0, 8), 1);
    }
    void TearDown() override
    {
        // A test that has already collected its daemon sets pid to -1. The check matters: kill
        // with -1 would signal every process this user may signal.
        if (daemon.pid > 0) {
            kill(daemon.pid, SIGTERM);
            engine_proc::finish(daemon);
        }
        estk_clear(0);
    }
    /* Starts the daemon; its address, empty when it did not come up. */
    std::string start_daemon(const std::string &password, const std::vector<std::string> &extra = {})
    {
        std::string port_file = home.root + "/esd.port";
        std::vector<std::string> argv = {QVD_ESD_PEER, "--port-file", port_file, "--record", record(),
                                         "--engine", QVD_ENGINE_PROGRAM, "--user", "alice"};
        // A test's extra options must go in ahead of the "--" added below, as what follows it is
        // the engine's part of the command line.
        argv.insert(argv.end(), extra.begin(), extra.end());
        /* The engine runs as the administrative user: a copy of the library it can read. */
        std::string lib = home.root + "/esdsvc.ao";
        std::error_code ec;
        // The overload with an error code does not throw, so a failed copy does not break off the
        // test here.
        std::filesystem::copy_file(QVD_ESDSVC_LIBRARY, lib, std::filesystem::copy_options::overwrite_existing, ec);
        // copy_file takes over the permissions of the source, so the mode is set explicitly.
        chmod(lib.c_str(), 0644);
        for (const std::string &a : {std::string("--"), std::string("-l"), lib, std::string("esdsvc"),
                                     std::string("start")})
            argv.push_back(a);
        daemon = engine_proc::start_child(argv, {"ESD_PEER_PASSWORD=" + password, "QVD_HOME=" + home.root},
                                          home.root + "/esd.out", home.root + "/esd.err");
        // The port file doubles as the sign that the daemon is up. The wait is bounded at 500
        // times 10 ms, about 5 s.
        for (int i = 0; i < 500 && access(port_file.c_str(), F_OK) != 0; i++)
            usleep(10000);
        std::string port = engine_proc::slurp(port_file);
        return port.empty() ? "" : "127.0.0.1:" + port.substr(0, port.find('\n'));
    }
    std::string record() const { return home.root + "/esd.record"; }
    /* The address of the one filed connection, empty when there is none. */
    static std::string filed()
    {
        // Rows count from 1. A row that is null or has an empty address holds no connection and is
        // passed over; the first one found is answered.
        for (int i = 1; i <= Rfc_conn_capacity; i++)
            if (RFC_CONN *r = rfc_conn_row(i); r != nullptr && r->address[0] != '\0')
                return r->address;
        return "";
    }
    /* Calls esdsvc.FUNCTION(args) in the engine at address: the integer answer or -1. */
    static int call(const std::string &address, const char *function, const std::vector<int> &args)
    {
        // The body is the head, which names the result type, module and function, followed by the
        // text form of each argument in order.
        std::string body = Rfc_make_body(0, BT_INTEGER, "esdsvc", function);
        MTXID ctx = MTX_OPEN();
        for (int a : args) {
            Dval cell;
            Dval_fill(&cell, BT_INTEGER, DVF_INIT, MTXID_BAD, a);
            Dstr *text = Dutl_dval2nonasc(ctx, nullptr, &cell);
            body.append(Dstr_getstr(text), static_cast<size_t>(Dstr_length(text)));
        }
        // Rfc_direct wants a writable buffer. The NUL added to the copy is not counted in the
        // length passed on.
        std::vector<char> copy(body.begin(), body.end());
        copy.push_back('\0');
        char *reply = nullptr;
        int rlen = 0, answer = -1;
        Dval cell;
        // The answer stays -1 when the call fails, brings no reply, or brings one that does not
        // decode as a value.
        if (Rfc_direct(ctx, address.c_str(), 0, copy.data(), static_cast<int>(body.size()), &reply, &rlen) &&
            reply != nullptr && Dutl_nonasc2dval_n(ctx, reply, reply + rlen, &cell) != nullptr)
            answer = Dval_get_ival(&cell);
        Mtx_close(ctx);
        return answer;
    }

    // Built with the fixture object, so its path exists before SetUp uses it, and it is still
    // there while TearDown waits for a daemon running under it.
    helper_home::Home home{QVD_CRYPTER_PROGRAM};
    engine_proc::Child daemon;
};

TEST_F(EsdStart, an_engine_started_through_the_daemon_is_called_and_told_to_end)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    std::string esd = start_daemon("pa55 word");
    ASSERT_FALSE(esd.empty());
    /* Both dumps on here, and the remote-call dump passed on to the engine, whose output
     * reaches the log through the second connection: the password shows nowhere. */
    setenv("RFC_DUMP", "1", 1);
    set_Rfc_dump(1);
    set_Crypt_dump(1);
    ::testing::internal::CaptureStderr();
    // Answers 0 for a started engine, 1 when the daemon refuses and -1 when it cannot be reached;
    // the three start-up tests pin one value each.
    int started = Rfc_connect_esd_engine("go", esd.c_str(), "alice", "pa55 word", "/data/db", "the log",
                                         record_cb, nullptr);
    std::string dump = ::testing::internal::GetCapturedStderr();
    // Switched off before the assertion below, because a failed ASSERT leaves the function at
    // once.
    set_Rfc_dump(0);
    set_Crypt_dump(0);
    unsetenv("RFC_DUMP");
    ASSERT_EQ(started, 0) << dump << engine_proc::slurp(home.root + "/esd.err");
    EXPECT_NE(dump.find("Attempting to start engine through esd"), std::string::npos) << dump;
    EXPECT_NE(dump.find("attempting to send the encrypted password"), std::string::npos) << dump;
    // Only the part before the space is looked for, so a password split at the space would be
    // found too.
    EXPECT_EQ(dump.find("pa55"), std::string::npos) << dump;
    std::string engine = filed();
    ASSERT_FALSE(engine.empty());
    // The connection filed is the engine's own, not the one to the daemon, so calls go straight to
    // the engine.
    EXPECT_NE(engine, esd);
    EXPECT_EQ(call(engine, "add", {40, 2}), 42);
    EXPECT_EQ(call(engine, "quit", {}), 1);
    /* The engine ends: its connection is lost. */
    for (int i = 0; i < 100 && Rfc_connected(engine.c_str()); i++)
        Rfc_event_wait(nullptr, 0, 1);
    EXPECT_FALSE(Rfc_connected(engine.c_str()));
    EXPECT_EQ(Rfc_terminate_esd(esd.c_str()), 1);
    EXPECT_EQ(engine_proc::finish(daemon), 0);
    // finish has collected the daemon; this tells TearDown to leave it alone.
    daemon.pid = -1;
    std::string rec = engine_proc::slurp(record());
    // The RFC_DUMP line shows that the client sent the variable: the daemon was already running
    // when it was set, so it cannot have inherited it.
    for (const char *line : {"first=go\n", "log=the log\n", "database=/data/db\n", "user=alice\n",
                             "password accepted\n", "env RFC_DUMP=1\n", "engine started\n", "end\n"})
        EXPECT_NE(rec.find(line), std::string::npos) << line << " in\n" << rec;
    EXPECT_EQ(rec.find("pa55"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((home.root + "/eng.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string log;
    // The engine's output arrives with a delay, so the log is read again for up to 200 times 10
    // ms, about 2 s. The text looked for here only ends the wait; the checks follow.
    for (int i = 0; i < 200 && log.find("passed by daemon") == std::string::npos; i++) {
        usleep(10000);
        log = engine_proc::slurp(home.root + "/eng.log");
    }
    EXPECT_NE(log.find("adding connection to socket"), std::string::npos) << "the engine's dump in its log:\n" << log;
    EXPECT_EQ(log.find("pa55"), std::string::npos);
}

TEST(EsdMessages, an_engine_started_by_the_daemon_reports_success_on_the_handed_over_socket)
{
    QVD_FRESH_PROCESS(); /* before the process has set the layer up */
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Rfc_set_daemon_port(sv[0]);
    ASSERT_EQ(Rfc_send_ESD_success_msg(), 1);
    // Takes the port back before its socket is closed, so nothing later writes to a stale
    // descriptor.
    Rfc_set_daemon_port(-1);
    close(sv[0]);
    char buf[64] = {0};
    // 8 for the tag, 8 for the length and 7 for SUCCESS make 23.
    EXPECT_EQ(read(sv[1], buf, sizeof buf - 1), 23);
    EXPECT_STREQ(buf, "!WEBUIE!00000007SUCCESS"); /* no own address before the layer is set up */
    close(sv[1]);
}

TEST_F(EsdStart, failed_start_ups_answer_one_with_the_daemons_text)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    struct Case {
        const char *label;
        // What the daemon expects; the client sends "pw" in each case, so only the first case
        // differs in the password.
        std::string daemon_password;
        std::vector<std::string> extra;
        std::string user;
        std::string text;   /* of 6552 */
        const char *record; /* a line the daemon wrote */
    };
    const Case cases[] = {
        {"wrong password", "other", {}, "alice", "password check failed", "password refused\n"},
        {"wrong user", "pw", {}, "mallory", "password check failed", "password refused\n"},
        {"refused at once", "pw", {"--fail-first", "no engines today"}, "alice", "no engines today",
         "failed first\n"},
    };
    for (const Case &c : cases) {
        std::string esd = start_daemon(c.daemon_password, c.extra);
        ASSERT_FALSE(esd.empty()) << c.label;
        // Several start-ups run in one test, so the stack is emptied to make sure that 6552 comes
        // from this one.
        estk_clear(0);
        EXPECT_EQ(Rfc_connect_esd_engine("go", esd.c_str(), c.user.c_str(), "pw", "/db", "log", record_cb, nullptr), 1)
            << c.label;
        EXPECT_EQ(estk_top(0), 6552) << c.label;
        EXPECT_EQ(filed(), "") << c.label;
        // A refused start does not end the daemon; it still answers and has to be told to stop.
        EXPECT_EQ(Rfc_terminate_esd(esd.c_str()), 1);
        EXPECT_EQ(engine_proc::finish(daemon), 0) << c.label;
        daemon.pid = -1;
        std::string rec = engine_proc::slurp(record());
        EXPECT_NE(rec.find(c.record), std::string::npos) << c.label << "\n" << rec;
        if (std::string(c.label) == "refused at once") {
            EXPECT_EQ(rec.find("bad second connection"), std::string::npos);
        }
        // The next daemon records under the same path, and old lines could satisfy its check.
        unlink(record().c_str());
        // A port file left behind would end the wait in start_daemon at once and give the address
        // of the daemon that has just ended.
        unlink((home.root + "/esd.port").c_str());
    }
}

TEST_F(EsdStart, a_daemon_that_cannot_be_reached_answers_minus_one)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    // A port that was free a moment ago, so the connection attempt finds no listener.
    int port = engine_proc::free_port();
    std::string esd = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(Rfc_connect_esd_engine("go", esd.c_str(), "alice", "pw", "/db", "log", record_cb, nullptr), -1);
    EXPECT_EQ(Rfc_terminate_esd(esd.c_str()), 0);
}

} // namespace
