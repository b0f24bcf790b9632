/* The local transports against the stand-in database server: shared memory ("onipcshm"),
 * stream pipes ("onipcstr") and SPX on the loopback IPX network ("ontlispx", the server
 * found by the name it advertises) beside loopback TCP. Over each: connect, DATABASE,
 * BEGIN/COMMIT, inserts and a cursor's rows. Over shared memory: eight clients at once,
 * a client killed while it holds a slot, and the permissions of the segment and its
 * semaphores; over all three: nothing of the transport is left once the server stops.
 * Over SPX: a second server cannot take an advertised name, the client's interrupt ends
 * a long statement, and a message of a type the transport does not have ends its
 * connection only. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "dbclient/esql/live_server_fixture.h"
#include "esql/sqsess.h"
#include "net/sap.h"
#include "tli.h"

namespace {

/* The identifiers of the system's list of segments or semaphore sets, with their modes. */
std::map<int, unsigned> sysv_list(const char *what)
{
    std::map<int, unsigned> ids;
    std::ifstream f(std::string("/proc/sysvipc/") + what);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        long key;
        int id;
        unsigned perms;
        if (in >> key >> id >> std::oct >> perms)  /* the modes are written in octal */
            ids[id] = perms;
    }
    return ids;
}

/* The rendezvous record of a shared-memory service: segment, alert/lock set. */
bool rendezvous(const std::string &service, int32_t rec[9], std::string *path)
{
    for (std::string dir : {"/TESSARONTMP", "/tmp"}) {
        std::ifstream f(dir + "/.qwv." + service, std::ios::binary);
        int32_t n = 0;
        if (f.read(reinterpret_cast<char *>(&n), 4) && n >= 1 && f.read(reinterpret_cast<char *>(rec), 36)) {
            *path = dir + "/.qwv." + service;
            return true;
        }
    }
    return false;
}

class IpcLive : public LiveServerTest, public ::testing::WithParamInterface<const char *> {
protected:
    /* The transport of the test's parameter. */
    void configure() override
    {
        if (std::string(GetParam()) == "onipcstr" && mkdir("/TESSARONTMP", 0755) != 0 && errno != EEXIST)
            GTEST_SKIP() << "the stream pipes' rendezvous directory /TESSARONTMP cannot be made here";
        if (std::string(GetParam()) != "onsoctcp") {
            srv.nettype = GetParam();
            srv.service = "qvdt" + std::to_string(getpid());
            srv.host = "localhost";
        }
        if (spx()) {
            /* The loopback IPX network's advertisements, of this test alone; the server's
             * check that nobody else has its name, and the client's search for a name
             * nobody has, wait only briefly. */
            char tmpl[] = "/tmp/qvd_sap_XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            sapdir = tmpl;
            setenv("QVD_IPX_SAPDIR", tmpl, 1);
            server_env.push_back("TESSARON_SAP_WAIT=200");
            sap_set_probe_limit(300);
        }
    }

    void TearDown() override
    {
        LiveServerTest::TearDown();
        if (!sapdir.empty()) {
            std::filesystem::remove_all(sapdir);
            unsetenv("QVD_IPX_SAPDIR");
        }
    }

    bool shm() const { return std::string(GetParam()) == "onipcshm"; }
    bool spx() const { return std::string(GetParam()) == "ontlispx"; }
    /* The address the server's service name is advertised with, or false. */
    bool advertised(unsigned char addr[12]) const
    {
        char name[SAP_NAME_LEN + 1];
        snprintf(name, sizeof name, "%s", srv.service.c_str());
        return sap_getaddress(name, SAP_TYPE_DBSERVER, 300, addr) == 0;
    }
    std::string sapdir;
};

/* Inserts N rows (ids FROM ..) in one transaction and reads them back through a cursor;
 * 0 or the first failing SQLCODE (with sqlca). */
int rows_round(int from, int n)
{
    if (int r = sqli_trans_begin2(1); r != 0)
        return r;
    int id = 0;
    char info[64];
    sqlvar idv{}, infov{};
    idv.sqltype = CINTTYPE;
    idv.sqllen = sizeof(int);
    idv.sqldata = reinterpret_cast<char *>(&id);
    infov.sqltype = CCHARTYPE;
    infov.sqldata = info;
    static sqli_stmt_rec ins;
    const char *insert_text = "insert into control ( id , nextid , info ) values ( ? , 0 , ? )";
    for (int i = 0; i < n; ++i) {
        id = from + i;
        snprintf(info, sizeof info, "row %d", id);
        sqlvar v[] = {idv, infov};
        if (int r = sqli_stmt(1, &ins, insert_text, 2, v, nullptr, nullptr, nullptr, nullptr, 0, 0, 0); r != 0)
            return r == -1 ? -9996 : r;
    }
    if (int r = sqli_trans_commit(); r != 0)
        return r == -1 ? -9994 : r;
    std::string name = "sel" + std::to_string(from);
    std::string text = "select id , info from control where id >= " + std::to_string(from) +
                       " and id < " + std::to_string(from + n) + " order by id";
    sqli_curs *st = sqli_prep(1, (name + "s").c_str(), text.c_str(), nullptr, nullptr, 0, 0, 0);
    if (st == nullptr)
        return sqlca.sqlcode;
    sqli_curs *cur = sqli_curs_locate(1, (name + "c").c_str(), SQLI_LOC_DECL_CURSOR);
    if (cur == nullptr || sqli_curs_decl_dynm(1, cur, (name + "c").c_str(), st, 0, 0) < 0 ||
        sqli_curs_open(1, cur, nullptr, nullptr, nullptr, 0, 0) < 0)
        return sqlca.sqlcode ? sqlca.sqlcode : -9997;
    int got = 0;
    char out[64];
    int outid = 0;
    sqlvar ov[2] = {};
    ov[0].sqltype = CINTTYPE;
    ov[0].sqllen = sizeof(int);
    ov[0].sqldata = reinterpret_cast<char *>(&outid);
    ov[1].sqltype = CCHARTYPE;
    ov[1].sqllen = sizeof out;
    ov[1].sqldata = out;
    int16_t inds[2] = {};
    ov[0].sqlind = &inds[0];
    ov[1].sqlind = &inds[1];
    sqlda d{};
    d.sqld = 2;
    d.sqlvar = ov;
    sqli_fetch_dir dir{0, SQLI_FETCH_NEXT, 0};
    for (;;) {
        if (sqli_curs_fetch(1, cur, nullptr, &d, nullptr, &dir) < 0)
            return sqlca.sqlcode == -1 ? -9995 : sqlca.sqlcode;
        if (sqlca.sqlcode == SQLNOTFOUND)
            break;
        char want[64];
        snprintf(want, sizeof want, "row %d", from + got);
        size_t len = strlen(out);
        while (len > 0 && out[len - 1] == ' ')
            out[--len] = 0;  /* a CHAR column comes back blank-padded */
        if (outid != from + got || strcmp(out, want) != 0)
            return -9999;  /* a row out of place or changed on the way */
        ++got;
    }
    if (got != n)
        return -9998;
    sqli_curs_close(1, cur);
    sqli_curs_free(1, cur);
    sqli_curs_free(1, st);
    return 0;
}

TEST_P(IpcLive, a_connection_runs_transactions_and_a_cursor_s_rows)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sqli_trans_begin2(1), 0);
    EXPECT_EQ(sqli_trans_rollback(), 0);
    EXPECT_EQ(rows_round(1000, 3), 0) << sqlca.sqlcode << " " << sqlca.sqlerrm;
    /* Rows that fill many buffers of either direction. */
    EXPECT_EQ(rows_round(5000, 600), 0) << sqlca.sqlcode << " " << sqlca.sqlerrm;
    EXPECT_EQ(sqli_db_close(), 0);
    sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
    /* The slot or pipe is given back: a second connection after the first. */
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(rows_round(9000, 2), 0) << sqlca.sqlcode;
}

TEST_P(IpcLive, nothing_of_the_transport_is_left_once_the_server_stops)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
    if (shm()) {
        int32_t rec[9];
        std::string path;
        ASSERT_TRUE(rendezvous(srv.service, rec, &path));
        EXPECT_EQ(sysv_list("shm").count(rec[0]), 1u);
        EXPECT_EQ(sysv_list("sem").count(rec[1]), 1u);
        int waitset = -1;
        void *p = shmat(rec[0], nullptr, SHM_RDONLY);
        ASSERT_NE(p, reinterpret_cast<void *>(-1));
        memcpy(&waitset, static_cast<char *>(p) + rec[7] + 368, 4);
        shmdt(p);
        EXPECT_EQ(sysv_list("sem").count(waitset), 1u);
        ASSERT_EQ(srv.stop(), 0) << srv.log();
        EXPECT_EQ(sysv_list("shm").count(rec[0]), 0u) << "the segment is removed";
        EXPECT_EQ(sysv_list("sem").count(rec[1]), 0u) << "the alert and lock semaphores are removed";
        EXPECT_EQ(sysv_list("sem").count(waitset), 0u) << "the clients' semaphores are removed";
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "the rendezvous file is removed";
    } else if (std::string(GetParam()) == "onipcstr") {
        std::string path = "/TESSARONTMP/" + srv.service + ".str";
        EXPECT_EQ(access(path.c_str(), F_OK), 0);
        ASSERT_EQ(srv.stop(), 0) << srv.log();
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "the rendezvous socket is removed";
    } else if (spx()) {
        unsigned char addr[12];
        ASSERT_TRUE(advertised(addr)) << "the server is found by its name while it serves";
        const unsigned char loopback[10] = {0, 0, 0, 0x7f, 0, 0, 0x7f, 0, 0, 1};
        EXPECT_EQ(memcmp(addr, loopback, 10), 0) << "an address of the loopback IPX network";
        EXPECT_NE(addr[10] << 8 | addr[11], 0) << "the socket the server was granted";
        ASSERT_EQ(srv.stop(), 0) << srv.log();
        EXPECT_FALSE(advertised(addr)) << "the advertisement is withdrawn";
        EXPECT_TRUE(std::filesystem::is_empty(sapdir)) << "no entry is left on the network";
        EXPECT_NE(sqli_db_open("proj", 0), 0) << "a name nobody advertises reaches no server";
        EXPECT_EQ(sqlca.sqlcode, -908);
    } else {
        ASSERT_EQ(srv.stop(), 0);
    }
}

/* Another local user: the transport's objects let only the server's user in. */
TEST_P(IpcLive, another_local_user_cannot_attach)
{
    if (std::string(GetParam()) == "onsoctcp" || spx())
        GTEST_SKIP() << "loopback TCP and SPX have no objects of their own";
    passwd *pw = getpwnam("qvd_root");
    if (geteuid() != 0 || pw == nullptr || pw->pw_uid == 0)
        GTEST_SKIP() << "the test cannot switch to another user (needs root and the user qvd_root)";
    int32_t rec[9] = {};
    std::string path = "/TESSARONTMP/" + srv.service + ".str";
    if (shm()) {
        ASSERT_TRUE(rendezvous(srv.service, rec, &path));
        EXPECT_EQ(sysv_list("shm")[rec[0]] & 0777, 0600u);
        EXPECT_EQ(sysv_list("sem")[rec[1]] & 0777, 0600u);
    } else {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    pid_t c = fork();
    if (c == 0) {
        if (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
            _exit(9);
        if (shm()) {
            errno = 0;
            bool seg = shmat(rec[0], nullptr, 0) == reinterpret_cast<void *>(-1) && errno == EACCES;
            sembuf op{1, -1, IPC_NOWAIT};
            errno = 0;
            bool sem = semop(rec[1], &op, 1) != 0 && errno == EACCES;
            _exit(seg && sem ? 0 : 1);
        }
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        errno = 0;
        _exit(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(Transports, IpcLive, ::testing::Values("onipcshm", "onipcstr", "ontlispx", "onsoctcp"));

class SpxLive : public IpcLive {};

/* A name that one server advertises is not taken by another: the second does not start,
 * and the first serves on under it. */
TEST_P(SpxLive, a_second_server_cannot_take_an_advertised_name)
{
    tessaron_proc::Server other;
    ASSERT_TRUE(other.prepare());
    other.nettype = srv.nettype;
    other.service = srv.service;
    other.name = "tsrother";
    EXPECT_FALSE(other.start(server_env));
    EXPECT_NE(other.log().find("is not advertised"), std::string::npos) << other.log();
    other.cleanup();
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(rows_round(100, 2), 0) << sqlca.sqlcode;
}

/* An SPX client that marks its messages as data and then sends a message of a type the
 * transport does not have is disconnected; other clients are served on. */
TEST_P(SpxLive, a_message_of_an_unknown_type_ends_its_connection)
{
    unsigned char addr[12];
    ASSERT_TRUE(advertised(addr));
    int fd = t_open("/dev/mspx", O_RDWR, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(t_bind(fd, nullptr, nullptr), 0);
    struct t_call call{};
    call.addr = {12, 12, reinterpret_cast<char *>(addr)};
    ASSERT_EQ(t_connect(fd, &call, nullptr), 0) << t_errno;
    ASSERT_EQ(t_snd(fd, "N", 1, 0), 1) << "an empty data message: the connection is framed";
    ASSERT_EQ(t_snd(fd, "Qxyz", 4, 0), 4);
    char b[16];
    int flags = 0;
    EXPECT_EQ(t_rcv(fd, b, sizeof b, &flags), -1);
    EXPECT_EQ(t_errno, TLOOK);
    EXPECT_EQ(t_look(fd), T_DISCONNECT);
    t_close(fd);
    EXPECT_NE(srv.log().find("not understood"), std::string::npos) << srv.log();
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(rows_round(200, 2), 0) << sqlca.sqlcode;
}

int g_breaks = 0;
int break_once(int status)
{
    if (status == 2 && g_breaks++ == 0)
        sqlbreak();
    return 0;
}

/* The client's interrupt (the message "B") reaches the session: a statement that would
 * run for long ends with -213, and the session serves on. */
TEST_P(SpxLive, an_interrupt_ends_a_long_statement_and_the_session_goes_on)
{
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    g_breaks = 0;
    ASSERT_EQ(sqlbreakcallback(100, break_once), 0);
    const char *text = "select count(*) from systables a, systables b, systables c, systables d, "
                       "systables e, systables f, systables g, systables h, systables i";
    int n = -1;
    sqlvar outv{};
    outv.sqltype = CINTTYPE;
    outv.sqllen = sizeof n;
    outv.sqldata = reinterpret_cast<char *>(&n);
    static sqli_curs_rec sel;
    sqli_slct(1, &sel, text, 0, nullptr, 1, &outv, 1, 0, nullptr, 0);
    EXPECT_EQ(sqlca.sqlcode, -213) << sqlca.sqlerrm;
    EXPECT_EQ(g_breaks, 1);
    ASSERT_EQ(sqlbreakcallback(-1, nullptr), 0);
    EXPECT_EQ(rows_round(300, 2), 0) << sqlca.sqlcode;
}

INSTANTIATE_TEST_SUITE_P(Spx, SpxLive, ::testing::Values("ontlispx"));

class ShmLive : public IpcLive {};

/* Eight clients on one server over shared memory at once, each with its own rows. */
TEST_P(ShmLive, eight_clients_at_once)
{
    constexpr int clients = 8;
    pid_t kids[clients];
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    for (int i = 0; i < clients; ++i) {
        kids[i] = fork();
        if (kids[i] == 0) {
            close(go[1]);
            char b;
            (void)!::read(go[0], &b, 1);  /* all start together */
            if (sqli_db_open("proj", 0) != 0 || sqli_exec_immed("set lock mode to wait 30") != 0) {
                fprintf(stderr, "client %d: DATABASE: %d %s\n", i, sqlca.sqlcode, sqlca.sqlerrm);
                _exit(2);
            }
            int r = rows_round(20000 + 1000 * i, 50);
            if (r != 0)
                fprintf(stderr, "client %d: %d %d %s\n", i, r, sqlca.sqlerrd[1], sqlca.sqlerrm);
            sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
            _exit(r == 0 ? 0 : 3);
        }
    }
    close(go[0]);
    close(go[1]);  /* the children's reads end together */
    for (int i = 0; i < clients; ++i) {
        int status = 0;
        waitpid(kids[i], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client " << i << ": " << status;
    }
}

/* A client killed while it holds a slot in the middle of a transaction: the server frees
 * the slot, ends the session (rolling its transaction back) and serves on. */
TEST_P(ShmLive, a_killed_client_s_slot_is_freed_and_the_server_serves_on)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t c = fork();
    if (c == 0) {
        close(ready[0]);
        if (sqli_db_open("proj", 0) != 0 || sqli_trans_begin2(1) != 0 ||
            sqli_exec_immed("insert into control ( id , nextid , info ) values ( 777 , 0 , 'lost' )") != 0)
            _exit(2);
        (void)!::write(ready[1], "r", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1) << "the client did not connect";
    close(ready[0]);
    kill(c, SIGKILL);
    waitpid(c, nullptr, 0);
    /* The server notices within its look at the slots; the killed session's row is gone
     * and its slot serves the next clients. */
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = srv.log().find("ended") != std::string::npos;
        if (!ended)
            usleep(20000);
    }
    EXPECT_TRUE(ended) << "the killed client's session ends";
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
    EXPECT_EQ(rows_round(777, 1), 0) << "id 777 is free again: " << sqlca.sqlcode;
    int32_t rec[9];
    std::string path;
    ASSERT_TRUE(rendezvous(srv.service, rec, &path));
    auto *seg = static_cast<uint8_t *>(shmat(rec[0], nullptr, SHM_RDONLY));
    ASSERT_NE(seg, reinterpret_cast<uint8_t *>(-1));
    int freebits = 0;
    for (int k = 0; k < rec[6]; ++k)
        freebits += (seg[rec[5] + k / 8] >> (k % 8)) & 1;
    shmdt(seg);
    EXPECT_EQ(freebits, rec[6] - 1) << "only this process holds a slot";
}

INSTANTIATE_TEST_SUITE_P(SharedMemory, ShmLive, ::testing::Values("onipcshm"));

} // namespace

namespace {

/* TESSARONSHMBASE names where the segment goes; a second shared-memory connection in
 * the same process is refused (one per process). */
TEST_P(ShmLive, the_named_attach_base_and_one_connection_per_process)
{
    /* 1048576 KB: 0x40000000, clear of the program itself, which a plain (not
     * position-independent) executable loads low. */
    setenv("TESSARONSHMBASE", "1048576", 1);
    sqli_connect_open(1, SQ_CONN_NAMED, ("proj@" + srv.name).c_str(), "a", nullptr, 0);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool at_base = false;
    while (std::getline(maps, line))
        at_base = at_base || line.rfind("40000000-", 0) == 0;
    EXPECT_TRUE(at_base) << "the segment is attached at 0x40000000";
    EXPECT_EQ(rows_round(3000, 2), 0) << sqlca.sqlcode;
    sqli_connect_open(1, SQ_CONN_NAMED, ("proj@" + srv.name).c_str(), "b", nullptr, 0);
    EXPECT_EQ(sqlca.sqlcode, -27000) << "one shared-memory connection per process";
    sqli_connect_set(SQ_CONN_NAMED, "a", 0);
    EXPECT_EQ(rows_round(3100, 2), 0) << "the first connection serves on: " << sqlca.sqlcode;
    unsetenv("TESSARONSHMBASE");
}

} // namespace
