// The name service: references, server groups, TESSARONSERVER and DBPATH become the
// ordered list of servers a connect walks; a user's .netrc fills in a password; gateway
// entries name the product's gateway program; the databases of a local "se" server are
// resolved to their real paths.
#include "net/ns.h"

#include "dbclient/net/scratch_fixture.h"

#include "base/gpath.h"

#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// A user of kind 1 without a password. The name is a writable array because UserBlock holds a
// plain char pointer.
struct Ns : NetTest {
    ASF_Ctl ctl{};
    char user[8] = "user1";
    UserBlock ub{1, user, nullptr, 0, 0};

    // Each call writes the file and points the environment at it, so the servers of a test are
    // exactly the lines given here.
    void hosts(const std::string &text) { setenv("TESSARONSQLHOSTS", write("sqlhosts", text).c_str(), 1); }

    // The registry as "server:database" per entry, skipped entries marked with '!'.
    std::vector<std::string> walk(int kind, const char *text, const SqlEnv *env = nullptr,
                                  int32_t *flags = nullptr, int expect = 0)
    {
        NSDbRef ref{kind, text};
        NSReg *reg = nullptr;
        int32_t f = 0;
        // The flags go in as well as out: a caller that passes its own variable can preset it and
        // see what the lookup sets or clears.
        int r = nsGetRegistry(&ctl, 0, &ub, &ref, &reg, env, flags ? flags : &f);
        std::vector<std::string> out;
        // ctl.asfcode counts only when the call failed. After a success the result is taken as 0,
        // so a code left by an earlier failing walk does not matter.
        EXPECT_EQ(r == 0 ? 0 : ctl.asfcode, expect) << text;
        if (reg == nullptr)
            return out;
        for (int k = 0; k < reg->count; k++) {
            const NSEntry &e = reg->entry[k];
            // An entry marked as skipped, with server "nowhere" and database "sales", becomes
            // "!nowhere:sales".
            out.push_back(std::string(e.skip ? "!" : "") + e.server + ":" + e.database);
        }
        // The registry belongs to the caller and is released only after its strings have been
        // copied into the result.
        frNSReg(1, reg);
        return out;
    }
};

using V = std::vector<std::string>;

TEST_F(Ns, GroupExpandsToItsMembersInFileOrder)
{
    // Membership comes from the g option of each line. The last server has none, so it must not
    // turn up when the group is expanded.
    hosts("grp group - -\n"
          "a onsoctcp 127.0.0.1 9001 g=grp\n"
          "b onsoctcp 127.0.0.1 9002 g=grp\n"
          "c onsoctcp 127.0.0.1 9003 g=grp\n"
          "x onsoctcp 127.0.0.1 9009\n");
    int32_t flags = 0;
    EXPECT_EQ(walk(NS_REF_DB, "sales@grp", nullptr, &flags), (V{"a:sales", "b:sales", "c:sales"}));
    EXPECT_NE(flags & NS_GROUPFLAG, 0);
    // The flag is set beforehand to show that a reference to a plain server clears it and does not
    // just leave it alone.
    flags = NS_GROUPFLAG;
    EXPECT_EQ(walk(NS_REF_DB, "sales@x", nullptr, &flags), (V{"x:sales"}));
    EXPECT_EQ(flags & NS_GROUPFLAG, 0);
    // Both ways of writing a reference give the same entry: the slash between server and database
    // is not part of the database name here, although parseDbenv keeps it.
    EXPECT_EQ(walk(NS_REF_DB, "//x/sales"), (V{"x:sales"}));
    // No database and no server named anywhere.
    EXPECT_EQ(walk(NS_REF_SERVER, nullptr, nullptr, nullptr, -25560), V{});
    setenv("TESSARONSERVER", "x", 1);
    // The server now comes from the environment, and the database stays empty because the
    // reference names none.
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
    // The second field of the line is split: "onsoctcp" is the server type "on" followed by the
    // protocol "soctcp".
    EXPECT_STREQ(e.srvtype, "on");
    EXPECT_STREQ(e.protoname, "soctcp");
    // The address is built from three parts in a fixed order: host, service, protocol, with bars
    // between them.
    EXPECT_STREQ(e.addr, "127.0.0.1|9088|soctcp");
    EXPECT_EQ(e.addrkind, 1);
    EXPECT_STREQ(e.user.name, "user1");
    EXPECT_EQ(e.user.password, nullptr);
    // r=0 turns off the lowest bit of the netrc option and m=1 sets mux.
    EXPECT_EQ(e.opts.netrc & 1, 0);
    EXPECT_EQ(e.opts.mux, 1);
    frNSReg(1, reg);
}

TEST_F(Ns, ServerVariableThenDbpath)
{
    hosts("srvB onsoctcp 127.0.0.1 9001\n"
          "srvC onsoctcp 127.0.0.1 9002\n");
    // This setting is given in the caller's own list and not in the process environment, while
    // DBPATH below is set in the environment. The arrays are writable because SqlEnv holds char
    // pointers.
    char n[] = "TESSARONSERVER", v[] = "srvB";
    char *names[1] = {n}, *values[1] = {v};
    SqlEnv env{1, names, values};
    setenv("DBPATH", "//srvC", 1);
    // The default server comes first and the servers of DBPATH follow in their order.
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
    // A direct address needs no line in the hosts file. The only server there is "a", so the
    // entry's server name is taken from the host part of the address.
    NSDbRef ref{NS_REF_ADDR, "hostA|1526|soctcp"};
    NSReg *reg = nullptr;
    int32_t flags = 0;
    ASSERT_EQ(nsGetRegistry(&ctl, 0, &ub, &ref, &reg, nullptr, &flags), 0);
    ASSERT_EQ(reg->count, 1);
    EXPECT_STREQ(reg->entry[0].server, "hostA");
    EXPECT_STREQ(reg->entry[0].addr, "hostA|1526|soctcp");
    frNSReg(1, reg);

    // A direct address with only two of its three parts is refused.
    walk(NS_REF_ADDR, "hostA|1526", nullptr, nullptr, -25557);
    walk(NS_REF_DB, "sales@none", nullptr, nullptr, -25555);
    // The error string holds the server that was not found, so that a message can name it.
    EXPECT_STREQ(ctl.errstr, "none");
    walk(NS_REF_DB, "", nullptr, nullptr, ASFE_BADREQ);
    // A server name of 129 characters is too long wherever it comes from, but the code tells the
    // source: -906 for the reference and -25554 for the server setting tested below. A database
    // name of 261 characters gives -909.
    walk(NS_REF_DB, ("//" + std::string(129, 's') + "/db").c_str(), nullptr, nullptr, -906);
    walk(NS_REF_DB, (std::string(261, 'd') + "@a").c_str(), nullptr, nullptr, -909);
    char n[] = "TESSARONSERVER";
    std::string longv(129, 'v');
    char *names[1] = {n}, *values[1] = {longv.data()};
    SqlEnv env{1, names, values};
    walk(NS_REF_DB, "sales", &env, nullptr, -25554);
}

// What a registry's first entry says, copied out.
struct First {
    // Strings of its own, so that the values can be compared after the registry has been freed.
    std::string srvtype, proto, server, database, addr;
    int32_t skip = 0;
};

First first(Ns &t, const char *text)
{
    NSDbRef ref{NS_REF_DB, text};
    NSReg *reg = nullptr;
    int32_t flags = 0;
    First f;
    EXPECT_EQ(nsGetRegistry(&t.ctl, 0, &t.ub, &ref, &reg, nullptr, &flags), 0) << t.ctl.asfcode;
    // An empty result makes the caller's comparisons fail with a message instead of reading
    // through a null registry.
    if (reg == nullptr || reg->count < 1)
        return f;
    const NSEntry &e = reg->entry[0];
    // The protocol field is read for at most 8 characters, so it need not have a terminator within
    // them. A null address becomes an empty string.
    f = {e.srvtype, std::string(e.protoname, strnlen(e.protoname, 8)), e.server, e.database,
         e.addr != nullptr ? e.addr : "", e.skip};
    frNSReg(1, reg);
    return f;
}

TEST(NsGateway, server_types_other_than_the_products_own_are_gateways)
{
    struct Case { const char *type; int gateway; };
    // An empty type counts as the product's own, so an entry without a prefix is not a gateway.
    for (Case c : {Case{"", 0}, Case{"on", 0}, Case{"ol", 0}, Case{"se", 0}, Case{"raw", 0}, Case{"dr", 0},
                   Case{"sr", 1}, Case{"rd", 1}, Case{"d2", 1}}) {
        SqlhostsEntry r{};
        strcpy(r.prefix, c.type);
        EXPECT_EQ(nsIsGateway(&r), c.gateway) << c.type;
    }
}

TEST_F(Ns, a_gateway_entry_is_a_pipe_to_the_gateway_program_of_its_type_and_protocol)
{
    hosts("gw srsoctcp far.example 9088 r=0\n");
    struct Case { const char *dir, *word, *program; };
    // The program is the directory, "/bin/", the word, the server type and the protocol: "tsgw",
    // "sr" and "soctcp" give "tsgwsrsoctcp". The slash that ends the second directory is not
    // doubled. The case without a word has to come first, because the variable set by the second
    // one stays set.
    for (Case c : {Case{"/opt/tsd", nullptr, "/opt/tsd/bin/tsgwsrsoctcp"},
                   Case{"/opt/tsd/", "gw_2", "/opt/tsd/bin/gw_2srsoctcp"}}) {
        SCOPED_TRACE(c.program);
        setenv("TESSARONDIR", c.dir, 1);
        if (c.word != nullptr)
            setenv("TESSARONGATEWAY", c.word, 1);
        First f = first(*this, "sales@gw");
        EXPECT_EQ(f.srvtype, "sr");
        // The client talks to the gateway over a pipe, so the entry's protocol is "ipcpip". The
        // protocol of the far server moves into the first part of the address, next to its host
        // and service.
        EXPECT_EQ(f.proto, "ipcpip");
        EXPECT_EQ(f.server, "gw");
        EXPECT_EQ(f.database, "sales");
        EXPECT_EQ(f.addr, std::string("&ipcpip&far.example&9088&soctcp&se&sr|") + c.program + "|ipcpip");
    }
    // The word can never make the program a path of its own choosing.
    for (const std::string &bad : {std::string("../bin/sh"), std::string("a/b"), std::string(),
                                   std::string(NS_WORDMAX + 1, 'w')}) {
        SCOPED_TRACE(bad);
        setenv("TESSARONGATEWAY", bad.c_str(), 1);
        // An empty word is no error and falls back to the default program name. A slash or one
        // character over NS_WORDMAX makes the lookup fail.
        if (bad.empty())
            EXPECT_EQ(first(*this, "sales@gw").addr, "&ipcpip&far.example&9088&soctcp&se&sr|/opt/tsd/bin/tsgwsrsoctcp|ipcpip")
                << "empty: the default";
        else
            walk(NS_REF_DB, "sales@gw", nullptr, nullptr, -25557);
    }
}

TEST_F(Ns, gateway_and_bridge_addresses_refuse_fields_that_would_change_their_shape)
{
    setenv("TESSARONDIR", "/opt/tsd", 1);
    SqlhostsEntry r{};
    strcpy(r.prefix, "sr");
    strcpy(r.protocol, "soctcp");
    strcpy(r.hostname, "far.example");
    strcpy(r.servicename, "9088");
    char host[NS_ADDRPART], service[NS_PROGMAX], proto[9];
    // The bridge's result comes in three parts: the far address joined by ampersands, the program
    // to start and the pipe protocol. Its program name has no server type in it, unlike a
    // gateway's.
    ASSERT_EQ(nsTBAddr(&r, host, service, proto), 0);
    EXPECT_STREQ(host, "&ipcpip&far.example&9088&soctcp");
    EXPECT_STREQ(service, "/opt/tsd/bin/tstbsoctcp");
    EXPECT_STREQ(proto, "ipcpip");
    setenv("TESSARONBRIDGE", "tb9", 1);
    ASSERT_EQ(nsTBAddr(&r, host, service, proto), 0);
    EXPECT_STREQ(service, "/opt/tsd/bin/tb9soctcp");
    struct Case { const char *field, *value; };
    // The prefix and the protocol become part of a program path, where a slash or dots could lead
    // to another directory. An ampersand in the host or service would add a field to the address.
    for (Case c : {Case{"prefix", "s/"}, Case{"prefix", ".."}, Case{"protocol", "soc/.."}, Case{"hostname", "a&b"},
                   Case{"servicename", "90&88"}}) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        // Each case starts from a copy of the good record and changes one field, so the refusal
        // can only come from that field.
        SqlhostsEntry b = r;
        char *f = std::string(c.field) == "prefix"     ? b.prefix
                  : std::string(c.field) == "protocol" ? b.protocol
                  : std::string(c.field) == "hostname" ? b.hostname
                                                       : b.servicename;
        strcpy(f, c.value);
        EXPECT_EQ(nsGWAddr(&b, host, service, proto), -1);
    }
    setenv("TESSARONDIR", ("/" + std::string(250, 'd')).c_str(), 1);
    // The longest word that is allowed by itself does not fit behind a directory of 251
    // characters.
    setenv("TESSARONGATEWAY", std::string(NS_WORDMAX, 'w').c_str(), 1);
    EXPECT_EQ(nsGWAddr(&r, host, service, proto), -1) << "a program path too long";
    unsetenv("TESSARONGATEWAY");
    // The same directory works with the default word: 251 characters, 5 for "/bin/" and 12 for
    // "tsgwsrsoctcp" make 268. The refusal above was therefore due to the word.
    ASSERT_EQ(nsGWAddr(&r, host, service, proto), 0);
    EXPECT_EQ(std::string(service), "/" + std::string(250, 'd') + "/bin/tsgwsrsoctcp");
    setenv("TESSARONDIR", ("/" + std::string(300, 'd')).c_str(), 1);
    EXPECT_EQ(nsGWAddr(&r, host, service, proto), -1) << "a directory setting too long";
}

// A local "se" server: this machine's host name, databases NAME.dbs under the scratch
// directory, which is the current directory.
struct NsLocalSE : Ns {
    std::string me, real, cwd;
    void SetUp() override
    {
        Ns::SetUp();
        char h[ASF_HOSTBUF];
        // The host name is written into the hosts file below, and that is what makes "sel" a
        // server of this machine.
        ASSERT_EQ(rhostname(h, sizeof h), 0);
        me = h;
        // The canonical form has no symbolic links in it, as the resolved database paths compared
        // with it have none.
        real = fs::canonical(root).string();
        cwd = fs::current_path().string();
        // Three places are prepared: a "sales" database in the root and in d2, and a d1 that
        // exists but has no database.
        fs::create_directories(root / "sales.dbs");
        fs::create_directories(root / "d1");
        fs::create_directories(root / "d2" / "sales.dbs");
        fs::current_path(root);
        hosts("sel seipcpip " + me + " sqlexec\n"
              "rse seipcpip other.example sqlexec\n");
    }
    void TearDown() override
    {
        // The scratch directory is left before the base class cleans up.
        fs::current_path(cwd);
        Ns::TearDown();
    }
};

TEST_F(NsLocalSE, a_database_named_without_its_server_is_resolved_to_its_real_path)
{
    setenv("TESSARONSERVER", "sel", 1);
    First f = first(*this, "Sales");
    EXPECT_EQ(f.database, real + "/sales") << "the last component lower-cased";
    // The service "sqlexec" of the hosts line is replaced by the full path of that program under
    // the scratch directory.
    EXPECT_EQ(f.addr, me + "|" + (root / "tessaron" / "lib" / "sqlexec").string() + "|ipcpip");
    EXPECT_EQ(f.skip, 0);
    // A null database means that the name is expected back unresolved, just as it was written
    // before any at sign.
    struct Case { const char *server, *text, *database; };
    // Only the last component changes case, and a name without a directory, such as "nosuch", is
    // resolved all the same. Naming the server turns the resolving off: "sales@sel" stays "sales".
    for (Case c : {Case{"sel", "d2/SALES", "/d2/sales"}, Case{"sel", "nosuch", "/nosuch"},
                   Case{"sel", "sales@sel", nullptr}, Case{"rse", "Sales", nullptr}}) {
        SCOPED_TRACE(std::string(c.server) + " " + c.text);
        setenv("TESSARONSERVER", c.server, 1);
        f = first(*this, c.text);
        if (c.database != nullptr)
            EXPECT_EQ(f.database, real + c.database);
        else
            EXPECT_EQ(f.database, std::string(c.text).substr(0, std::string(c.text).find('@')))
                << "named with its server, or a server of another machine: as given";
    }
}

TEST_F(NsLocalSE, dbpath_lists_a_local_se_database_only_where_its_directory_exists)
{
    setenv("TESSARONSERVER", "sel", 1);
    setenv("DBPATH", (real + "/d1:" + real + "/d2").c_str(), 1);
    // The main entry comes from the current directory. d1 has no sales.dbs and drops out, while d2
    // has one and is listed with its full path.
    EXPECT_EQ(walk(NS_REF_DB, "sales"), (V{"sel:" + real + "/sales", "sel:" + real + "/d2/sales"}));
    // The main entry is listed even when its directory is missing.
    EXPECT_EQ(walk(NS_REF_DB, "other"), (V{"sel:" + real + "/other"}));
}

TEST_F(NsLocalSE, which_names_exist_and_which_dbpath_entries_are_omitted)
{
    struct Exist { std::string name; int exists; };
    // The name is checked as a directory with ".dbs" added and the last component in lower case,
    // so "SALES" finds sales.dbs. A name without a last component, such as "d1/", counts as
    // existing, and one longer than NS_DBNMAX does not.
    for (const Exist &c : {Exist{"", 1}, Exist{"/", 1}, Exist{"SALES", 1}, Exist{"d2/Sales", 1}, Exist{"d1/", 1},
                           Exist{"d1/sales", 0}, Exist{"nosuch", 0}, Exist{std::string(NS_DBNMAX + 1, 's'), 0}})
        EXPECT_EQ(nsDbnExist(c.name.c_str()), c.exists) << c.name.substr(0, 20);
    SqlhostsEntry local{}, remote{}, on{}, gw{};
    strcpy(local.prefix, "se");
    strcpy(local.hostname, me.c_str());
    strcpy(remote.prefix, "se");
    strcpy(remote.hostname, "other.example");
    strcpy(on.prefix, "on");
    strcpy(gw.prefix, "sr");
    struct Omit { const SqlhostsEntry *rec; const char *name; int omitted; };
    // The directory is looked at only for a local "se" server. An "on" server omits each name here
    // that has a directory part, but "//srv/sales" names a server and stays. A gateway or another
    // machine's server keeps "d1/sales".
    for (const Omit &c : {Omit{&local, "sales", 0}, Omit{&local, "d1/sales", 1}, Omit{&local, "", 0},
                          Omit{&remote, "d1/sales", 0}, Omit{&on, "d1/sales", 1}, Omit{&on, "//srv/sales", 0},
                          Omit{&on, "sales", 0}, Omit{&gw, "d1/sales", 0}})
        EXPECT_EQ(nsOmit(c.rec, c.name), c.omitted) << c.rec->prefix << " " << c.rec->hostname << " " << c.name;
    // The two records differ only in the host name, so that is what decides.
    EXPECT_EQ(nsIsLocalSE(&local), 1);
    EXPECT_EQ(nsIsLocalSE(&remote), 0);
}

TEST(NsParse, References)
{
    struct Case { const char *text, *server, *db; int result; };
    // A blank ends the server name. After "//srv" the database keeps its slash, and a path with a
    // single slash names no server at all.
    const Case cases[] = {
        {"", "", "", 0},
        {"sales@srv", "srv", "sales", 0},
        {"sales@srv more", "srv", "sales", 0},
        {"//srv/sales", "srv", "/sales", 0},
        {"//srv", "srv", "", 0},
        {"/data/sales", "", "/data/sales", 0},
    };
    for (const Case &c : cases) {
        // One byte more than the longest name, for the terminator.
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
    // TearDown runs even when SetUp skips the test, so this records whether there is an account to
    // delete.
    bool made = false;
    static int run(const std::string &cmd) { return WEXITSTATUS(system(cmd.c_str())); }
    void SetUp() override
    {
        Ns::SetUp();
        if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0)
            GTEST_SKIP() << "making a user needs root and useradd";
        // The process id keeps tests that run at the same time from using the same account name.
        name = "qvdns" + std::to_string(getpid());
        home = (root / "nh").string();
        if (run("/usr/sbin/useradd -M -d " + home + " -s /bin/false " + name + " >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "useradd failed";
        // Set only after useradd succeeded, so that TearDown never removes an account this test
        // did not make. The -M option creates no home directory, hence the next line.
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
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // owner and mode are changed.
    std::ofstream(netrc) << "machine 127.0.0.1 login remote_u password remote_p\n";
    struct passwd *pw = getpwnam(name.c_str());
    ASSERT_NE(pw, nullptr);
    // The test runs as root, so the file has to be handed to the user. The 0600 mode matters too,
    // as the end of the test shows.
    ASSERT_EQ(chown(netrc.c_str(), pw->pw_uid, 0), 0);
    ASSERT_EQ(chmod(netrc.c_str(), 0600), 0);
    // Both servers are on the machine that the netrc line names, so only the r option tells them
    // apart.
    hosts("on_r onsoctcp 127.0.0.1 9088\n"
          "off_r onsoctcp 127.0.0.1 9089 r=0\n");
    // A writable copy with its own terminator, because UserBlock takes a char pointer.
    std::vector<char> nm(name.begin(), name.end());
    nm.push_back(0);
    char given[] = "callers";
    // A null user means that the caller's name is kept. In the last case the caller's password
    // wins, and the login of the file is not taken either.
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
    // The lookup still succeeds; the entry just carries no password.
    EXPECT_EQ(reg->entry[0].user.password, nullptr);
    frNSReg(1, reg);
}

}  // namespace
