// The name service: references, server groups, TESSARONSERVER and DBPATH become the
// ordered list of servers a connect walks; a user's .netrc fills in a password.
#include "net/ns.h"

#include "dbclient/net/scratch_fixture.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct Ns : NetTest {
    ASF_Ctl ctl{};
    char user[8] = "user1";
    UserBlock ub{1, user, nullptr, 0, 0};

    void hosts(const std::string &text) { setenv("TESSARONSQLHOSTS", write("sqlhosts", text).c_str(), 1); }

    // The registry as "server:database" per entry, skipped entries marked with '!'.
    std::vector<std::string> walk(int kind, const char *text, const SqlEnv *env = nullptr,
                                  int32_t *flags = nullptr, int expect = 0)
    {
        NSDbRef ref{kind, text};
        NSReg *reg = nullptr;
        int32_t f = 0;
        int r = nsGetRegistry(&ctl, 0, &ub, &ref, &reg, env, flags ? flags : &f);
        std::vector<std::string> out;
        EXPECT_EQ(r == 0 ? 0 : ctl.asfcode, expect) << text;
        if (reg == nullptr)
            return out;
        for (int k = 0; k < reg->count; k++) {
            const NSEntry &e = reg->entry[k];
            out.push_back(std::string(e.skip ? "!" : "") + e.server + ":" + e.database);
        }
        frNSReg(1, reg);
        return out;
    }
};

using V = std::vector<std::string>;

TEST_F(Ns, GroupExpandsToItsMembersInFileOrder)
{
    hosts("grp group - -\n"
          "a onsoctcp 127.0.0.1 9001 g=grp\n"
          "b onsoctcp 127.0.0.1 9002 g=grp\n"
          "c onsoctcp 127.0.0.1 9003 g=grp\n"
          "x onsoctcp 127.0.0.1 9009\n");
    int32_t flags = 0;
    EXPECT_EQ(walk(NS_REF_DB, "sales@grp", nullptr, &flags), (V{"a:sales", "b:sales", "c:sales"}));
    EXPECT_NE(flags & NS_GROUPFLAG, 0);
    flags = NS_GROUPFLAG;
    EXPECT_EQ(walk(NS_REF_DB, "sales@x", nullptr, &flags), (V{"x:sales"}));
    EXPECT_EQ(flags & NS_GROUPFLAG, 0);
    EXPECT_EQ(walk(NS_REF_DB, "//x/sales"), (V{"x:sales"}));
    // No database and no server named anywhere.
    EXPECT_EQ(walk(NS_REF_SERVER, nullptr, nullptr, nullptr, -25560), V{});
    setenv("TESSARONSERVER", "x", 1);
    EXPECT_EQ(walk(NS_REF_SERVER, nullptr), (V{"x:"}));
}

TEST_F(Ns, EntriesCarryAddressUserAndOptions)
{
    hosts("demo_tcp onsoctcp 127.0.0.1 9088 r=0,m=1\n");
    NSDbRef ref{NS_REF_DB, "sales@demo_tcp"};
    NSReg *reg = nullptr;
    int32_t flags = 0;
    ASSERT_EQ(nsGetRegistry(&ctl, 0, &ub, &ref, &reg, nullptr, &flags), 0);
    ASSERT_EQ(reg->count, 1);
    const NSEntry &e = reg->entry[0];
    EXPECT_STREQ(e.srvtype, "on");
    EXPECT_STREQ(e.protoname, "soctcp");
    EXPECT_STREQ(e.addr, "127.0.0.1|9088|soctcp");
    EXPECT_EQ(e.addrkind, 1);
    EXPECT_STREQ(e.user.name, "user1");
    EXPECT_EQ(e.user.password, nullptr);
    EXPECT_EQ(e.opts.netrc & 1, 0);
    EXPECT_EQ(e.opts.mux, 1);
    frNSReg(1, reg);
}

TEST_F(Ns, ServerVariableThenDbpath)
{
    hosts("srvB onsoctcp 127.0.0.1 9001\n"
          "srvC onsoctcp 127.0.0.1 9002\n");
    char n[] = "TESSARONSERVER", v[] = "srvB";
    char *names[1] = {n}, *values[1] = {v};
    SqlEnv env{1, names, values};
    setenv("DBPATH", "//srvC", 1);
    EXPECT_EQ(walk(NS_REF_DB, "sales", &env), (V{"srvB:sales", "srvC:sales"}));
    // A directory part is not looked up on an "on" server; an unknown server is listed, skipped.
    setenv("DBPATH", "//srvC/data://nowhere", 1);
    EXPECT_EQ(walk(NS_REF_DB, "sales", &env), (V{"srvB:sales", "!nowhere:sales"}));
    // A server named in the reference does not walk DBPATH.
    EXPECT_EQ(walk(NS_REF_DB, "sales@srvC", &env), (V{"srvC:sales"}));
}

TEST_F(Ns, DirectAddressAndErrors)
{
    hosts("a onsoctcp 127.0.0.1 9001\n");
    NSDbRef ref{NS_REF_ADDR, "hostA|1526|soctcp"};
    NSReg *reg = nullptr;
    int32_t flags = 0;
    ASSERT_EQ(nsGetRegistry(&ctl, 0, &ub, &ref, &reg, nullptr, &flags), 0);
    ASSERT_EQ(reg->count, 1);
    EXPECT_STREQ(reg->entry[0].server, "hostA");
    EXPECT_STREQ(reg->entry[0].addr, "hostA|1526|soctcp");
    frNSReg(1, reg);

    walk(NS_REF_ADDR, "hostA|1526", nullptr, nullptr, -25557);
    walk(NS_REF_DB, "sales@none", nullptr, nullptr, -25555);
    EXPECT_STREQ(ctl.errstr, "none");
    walk(NS_REF_DB, "", nullptr, nullptr, ASFE_BADREQ);
    walk(NS_REF_DB, ("//" + std::string(129, 's') + "/db").c_str(), nullptr, nullptr, -906);
    walk(NS_REF_DB, (std::string(261, 'd') + "@a").c_str(), nullptr, nullptr, -909);
    char n[] = "TESSARONSERVER";
    std::string longv(129, 'v');
    char *names[1] = {n}, *values[1] = {longv.data()};
    SqlEnv env{1, names, values};
    walk(NS_REF_DB, "sales", &env, nullptr, -25554);
}

TEST(NsParse, References)
{
    struct Case { const char *text, *server, *db; int result; };
    const Case cases[] = {
        {"", "", "", 0},
        {"sales@srv", "srv", "sales", 0},
        {"sales@srv more", "srv", "sales", 0},
        {"//srv/sales", "srv", "/sales", 0},
        {"//srv", "srv", "", 0},
        {"/data/sales", "", "/data/sales", 0},
    };
    for (const Case &c : cases) {
        char s[NS_SRVMAX + 1], d[NS_DBNMAX + 1];
        EXPECT_EQ(parseDbenv(c.text, s, d), c.result) << c.text;
        EXPECT_STREQ(s, c.server) << c.text;
        EXPECT_STREQ(d, c.db) << c.text;
    }
}

// The .netrc of a user made for the test (root only): its login and password fill an
// entry whose r option is on when the caller gives no password.
struct NsNetrc : Ns {
    std::string name, home;
    bool made = false;
    static int run(const std::string &cmd) { return WEXITSTATUS(system(cmd.c_str())); }
    void SetUp() override
    {
        Ns::SetUp();
        if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0)
            GTEST_SKIP() << "making a user needs root and useradd";
        name = "qvdns" + std::to_string(getpid());
        home = (root / "nh").string();
        if (run("/usr/sbin/useradd -M -d " + home + " -s /bin/false " + name + " >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "useradd failed";
        made = true;
        fs::create_directories(home);
    }
    void TearDown() override
    {
        if (made)
            run("/usr/sbin/userdel " + name + " >/dev/null 2>&1");
        Ns::TearDown();
    }
};

TEST_F(NsNetrc, the_users_netrc_gives_login_and_password_unless_r_is_off)
{
    const std::string netrc = home + "/.netrc";
    std::ofstream(netrc) << "machine 127.0.0.1 login remote_u password remote_p\n";
    struct passwd *pw = getpwnam(name.c_str());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(chown(netrc.c_str(), pw->pw_uid, 0), 0);
    ASSERT_EQ(chmod(netrc.c_str(), 0600), 0);
    hosts("on_r onsoctcp 127.0.0.1 9088\n"
          "off_r onsoctcp 127.0.0.1 9089 r=0\n");
    std::vector<char> nm(name.begin(), name.end());
    nm.push_back(0);
    char given[] = "callers";
    struct Case {
        const char *server;
        char *password;
        const char *user, *expect;
    } cases[] = {
        {"on_r", nullptr, "remote_u", "remote_p"},
        {"off_r", nullptr, nullptr, nullptr},
        {"on_r", given, nullptr, "callers"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.server) + (k.password ? " with password" : ""));
        UserBlock u{1, nm.data(), k.password, 0, 0};
        NSDbRef ref{NS_REF_SERVER, nullptr};
        setenv("TESSARONSERVER", k.server, 1);
        NSReg *reg = nullptr;
        int32_t flags = 0;
        ASSERT_EQ(nsGetRegistry(&ctl, 0, &u, &ref, &reg, nullptr, &flags), 0) << ctl.asfcode;
        ASSERT_EQ(reg->count, 1);
        const NSEntry &e = reg->entry[0];
        EXPECT_EQ(e.user.kind, 1);
        EXPECT_STREQ(e.user.name, k.user != nullptr ? k.user : name.c_str());
        if (k.expect == nullptr)
            EXPECT_EQ(e.user.password, nullptr);
        else
            EXPECT_STREQ(e.user.password, k.expect);
        frNSReg(1, reg);
    }
    // A file others may read is not used.
    ASSERT_EQ(chmod(netrc.c_str(), 0644), 0);
    UserBlock u{1, nm.data(), nullptr, 0, 0};
    NSDbRef ref{NS_REF_SERVER, nullptr};
    setenv("TESSARONSERVER", "on_r", 1);
    NSReg *reg = nullptr;
    int32_t flags = 0;
    ASSERT_EQ(nsGetRegistry(&ctl, 0, &u, &ref, &reg, nullptr, &flags), 0);
    EXPECT_EQ(reg->entry[0].user.password, nullptr);
    frNSReg(1, reg);
}

}  // namespace
