// The sqlhosts file: lines, lookups, groups, options, and which file a process reads.
#include "net/sqlhosts.h"

#include "base/genv.h"
#include "dbclient/net/scratch_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

struct Sqlhosts : NetTest {
    // Writes the text to a file in the test's own directory and points the variable at it, so that
    // lookups with a null reader open this file. A later change of the variable affects the next
    // open.
    void hosts(const std::string &text)
    {
        setenv("TESSARONSQLHOSTS", write("sqlhosts", text).c_str(), 1);
    }
};

// Parses one line from a writable copy, since the parser takes a pointer it may write through. It
// returns 0 for incomplete lines too; whether the entry is usable is decided separately by
// chkSvrInfo.
SqlhostsEntry parse(const char *line)
{
    std::string copy = line;
    SqlhostsEntry e;
    EXPECT_EQ(getSvrInfoFromStr(copy.data(), &e), 0);
    return e;
}

SqlhostsEntry entry_with(const char *protocol, const char *options)
{
    SqlhostsEntry e;
    // The entry is reset first and then given just the two fields the option tests vary. snprintf
    // cuts an overlong value to the field's size.
    initSvrInfo(&e);
    snprintf(e.protocol, sizeof e.protocol, "%s", protocol);
    snprintf(e.options, sizeof e.options, "%s", options);
    return e;
}

TEST_F(Sqlhosts, lines_split_into_fields_and_nettype)
{
    // The last six characters of a longer nettype are the protocol and up to eight before them the
    // prefix: onsoctcp gives on and soctcp. With six characters or fewer both stay empty, which is
    // valid for group but not for soctcp alone. Options are the rest of the line as it stands,
    // trailing blanks included.
    struct Case {
        const char *line, *server, *nettype, *prefix, *protocol, *host, *service, *options;
        int check;
    } cases[] = {
        {"srv onsoctcp host svc", "srv", "onsoctcp", "on", "soctcp", "host", "svc", "", 0},
        {"srv group - -", "srv", "group", "", "", "-", "-", "", 0},
        {"demo_tcp onsoctcp 127.0.0.1 9088 r=0", "demo_tcp", "onsoctcp", "on", "soctcp",
         "127.0.0.1", "9088", "r=0", 0},
        {"  s1\tseipcshm   h  s   k=0, b=100  ", "s1", "seipcshm", "se", "ipcshm", "h", "s",
         "k=0, b=100  ", 0},
        /* Sixteen characters: the prefix is the eight before the protocol. */
        {"s abcdefghijsoctcp h s", "s", "abcdefghijsoctcp", "cdefghij", "soctcp", "h", "s", "",
         -1},
        {"s rawsoctcp h s", "s", "rawsoctcp", "raw", "soctcp", "h", "s", "", 0},
        {"s onapplu6 h s", "s", "onapplu6", "on", "applu6", "h", "s", "", -1},
        {"s xxsoctcp h s", "s", "xxsoctcp", "xx", "soctcp", "h", "s", "", -1},
        {"s soctcp h s", "s", "soctcp", "", "", "h", "s", "", -1},
        {"s onsoctcp h", "s", "onsoctcp", "on", "soctcp", "h", "", "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SqlhostsEntry e = parse(c.line);
        EXPECT_STREQ(e.dbservername, c.server);
        EXPECT_STREQ(e.nettype, c.nettype);
        EXPECT_STREQ(e.prefix, c.prefix);
        EXPECT_STREQ(e.protocol, c.protocol);
        EXPECT_STREQ(e.hostname, c.host);
        EXPECT_STREQ(e.servicename, c.service);
        EXPECT_STREQ(e.options, c.options);
        // Both families must give the same verdict. The table accepts the prefixes on, se and raw;
        // it refuses xx, an overlong prefix, the protocol applu6 and a line without a service.
        EXPECT_EQ(chkSvrInfo(&e), c.check);
        EXPECT_EQ(ASF_ChkSvrInfo(&e), c.check);
    }
}

TEST_F(Sqlhosts, bars_separate_fields_like_blanks_in_the_file)
{
    // The comment line, the empty line and the leading blanks must all be passed over before the
    // entry is found.
    hosts("# a comment line\n\n   srv|onsoctcp|host|svc\n");
    SqlhostsEntry e;
    ASSERT_EQ(ASF_GetSvrInfo(nullptr, "srv", &e), 0);
    EXPECT_STREQ(e.prefix, "on");
    EXPECT_STREQ(e.protocol, "soctcp");
    EXPECT_STREQ(e.hostname, "host");
    EXPECT_STREQ(e.servicename, "svc");
}

TEST_F(Sqlhosts, overlong_fields_are_cut_and_overlong_options_refused)
{
    std::string name(200, 'n');
    std::string host(300, 'h');
    // With its two leading characters the option text is 302 long, so it exceeds the 256 that an
    // entry keeps.
    std::string opts = "g=" + std::string(300, 'x');
    hosts(name + " onsoctcp " + host + " svc " + opts + "\n");
    asf_fbuf *f = ASF_OpenHosts(0);
    ASSERT_NE(f, nullptr);
    SqlhostsEntry e;
    ASSERT_EQ(ASF_ReadHosts(f, &e), 0);
    EXPECT_EQ(strlen(e.dbservername), 128u);
    EXPECT_EQ(strlen(e.hostname), 256u);
    EXPECT_EQ(strlen(e.options), 256u);
    SqlhostsOptions o;
    // A cut name or host is still returned by the reader, but options that fill the whole field
    // are refused instead of being used in part.
    EXPECT_EQ(ASF_ParseSqlhOptions(&e, &o), -27004);
    EXPECT_EQ(ASF_ReadHosts(f, &e), -1);
    EXPECT_EQ(ASF_CloseHosts(f), 0);
    /* The full name does not match the cut one. */
    EXPECT_EQ(getSvrInfo(nullptr, name.c_str(), &e), -25555);
    // The lookup compares the full argument with the stored, cut name: 200 characters do not equal
    // 128, while the first 128 do.
    EXPECT_EQ(getSvrInfo(nullptr, name.substr(0, 128).c_str(), &e), 0);
}

TEST_F(Sqlhosts, lookups_give_the_parts_codes_in_both_families)
{
    hosts("good onsoctcp h 1526\nbad xxsoctcp h 1526\n");
    using Fn = int (*)(asf_fbuf *, const char *, SqlhostsEntry *);
    // Both families run the same steps, so a difference in a single code shows up. The steps
    // depend on each other through the environment: the null name is tried first with
    // TESSARONSERVER unset, and the variable is removed again before the second round.
    for (Fn fn : {getSvrInfo, ASF_GetSvrInfo}) {
        SqlhostsEntry e;
        EXPECT_EQ(fn(nullptr, "good", &e), 0);
        // The line exists but its nettype is not acceptable, which gives another code than a name
        // that is not in the file.
        EXPECT_EQ(fn(nullptr, "bad", &e), -25556);
        EXPECT_EQ(fn(nullptr, "none", &e), -25555);
        EXPECT_EQ(fn(nullptr, nullptr, &e), -25560);
        setenv("TESSARONSERVER", "none", 1);
        // A name taken from the variable and not found has its own code, different from the one
        // for a name passed as argument.
        EXPECT_EQ(fn(nullptr, nullptr, &e), -25596);
        setenv("TESSARONSERVER", "good", 1);
        EXPECT_EQ(fn(nullptr, nullptr, &e), 0);
        EXPECT_STREQ(e.dbservername, "good");
        // One character more than the 128 a server name may have; it is refused for its length
        // before any question of being found.
        setenv("TESSARONSERVER", std::string(129, 's').c_str(), 1);
        EXPECT_EQ(fn(nullptr, nullptr, &e), -25554);
        unsetenv("TESSARONSERVER");
        EXPECT_EQ(fn(nullptr, "good", nullptr), -1);
    }
    setenv("TESSARONSQLHOSTS", (root / "missing").c_str(), 1);
    SqlhostsEntry e;
    EXPECT_EQ(getSvrInfo(nullptr, "good", &e), -25553);
    EXPECT_EQ(ASF_GetSvrInfo(nullptr, "good", &e), -25553);
}

TEST_F(Sqlhosts, a_given_file_is_rewound_for_each_lookup)
{
    hosts("a onsoctcp h 1\nb onsoctcp h 2\n");
    asf_fbuf *f = openSqlhosts(0);
    ASSERT_NE(f, nullptr);
    SqlhostsEntry e;
    EXPECT_EQ(getSvrInfo(f, "b", &e), 0);
    // Looking for a after b succeeds only because each lookup starts from the top of the file
    // again.
    EXPECT_EQ(getSvrInfo(f, "a", &e), 0);
    EXPECT_STREQ(e.servicename, "1");
    // A lookup leaves the reader just behind the line it matched. After finding a, a plain read
    // therefore returns b, and the next one meets the end.
    EXPECT_EQ(readSqlhosts(f, &e), 0);
    EXPECT_STREQ(e.dbservername, "b");
    EXPECT_EQ(readSqlhosts(f, &e), -1);
    EXPECT_EQ(closeSqlhosts(f), 0);
    EXPECT_EQ(closeSqlhosts(nullptr), 0);
}

TEST_F(Sqlhosts, the_file_is_the_variable_else_under_the_product_directory)
{
    char path[512];
    ASSERT_EQ(sqlh_path(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), (root / "tessaron" / "etc" / "sqlhosts").string());
    // A product directory that already ends in a slash must not give a doubled one, so the same
    // path is expected.
    setenv("TESSARONDIR", (root / "tessaron/").c_str(), 1);
    ASSERT_EQ(sqlh_path(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), (root / "tessaron" / "etc" / "sqlhosts").string());
    setenv("TESSARONSQLHOSTS", "", 1);
    ASSERT_EQ(sqlh_path(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), (root / "tessaron" / "etc" / "sqlhosts").string());
    setenv("TESSARONSQLHOSTS", "/x/y", 1);
    ASSERT_EQ(sqlh_path(path, sizeof path), 0);
    EXPECT_STREQ(path, "/x/y");
    // Four characters and the terminator need five bytes; with room for three the call fails
    // instead of returning a cut path.
    EXPECT_EQ(sqlh_path(path, 3), -1);
}

/* A privileged process reads the caller's file only when it is root's and nobody else
 * may write it; otherwise the trusted root's etc/sqlhosts. */
TEST_F(Sqlhosts, a_privileged_process_keeps_only_a_trusted_file)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of other owners";
    // Both files define srv but with different hosts, so the host found tells which of them was
    // read.
    write("trusted/etc/sqlhosts", "srv onsoctcp root_host 1\n");
    std::string callers = write("callers", "srv onsoctcp callers_host 1\n");
    tqz_set_trusted_root((root / "trusted").c_str());
    setenv("TESSARONSQLHOSTS", callers.c_str(), 1);
    // The first case is the one where the caller's file is kept: owned by root and writable by the
    // owner alone. The others each break one condition: group write, write for others, and another
    // owner.
    struct Case {
        int mode;
        bool nobody;
        const char *host;
    } cases[] = {{0644, false, "callers_host"},
                 {0664, false, "root_host"},
                 {0646, false, "root_host"},
                 {0644, true, "root_host"}};
    for (const Case &c : cases) {
        ASSERT_EQ(chmod(callers.c_str(), c.mode), 0);
        ASSERT_EQ(chown(callers.c_str(), c.nobody ? 65534 : 0, 0), 0);
        SqlhostsEntry e;
        ASSERT_EQ(ASF_GetSvrInfo(nullptr, "srv", &e), 0);
        EXPECT_STREQ(e.hostname, c.host) << std::oct << c.mode << " nobody " << c.nobody;
    }
    /* A directory is not a regular file. */
    setenv("TESSARONSQLHOSTS", root.c_str(), 1);
    SqlhostsEntry e;
    ASSERT_EQ(getSvrInfo(nullptr, "srv", &e), 0);
    EXPECT_STREQ(e.hostname, "root_host");
    // The trusted root is a setting of the process, so it is put back to keep it from reaching the
    // tests that follow.
    tqz_set_trusted_root(nullptr);
}

// One option text and what parsing it must give. When rc is not 0, the values after it are not
// compared.
struct OptCase {
    const char *protocol, *options;
    int rc;
    unsigned security;
    int bufsize, keepalive, rflag;
    const char *csm, *group, *end;
    int pamauth;
};

TEST_F(Sqlhosts, option_lists_parse_to_the_parts_values)
{
    // The first row shows the defaults: security 0x03 with keepalive and rflag on. A buffer size
    // of 100 comes out as 140, 32768 stays and 40000 is refused, while ipcshm ignores the size.
    // s=7 needs a csm, s=4 needs both PAM items, and those are refused without s=4. The first of
    // two csm items wins, and unknown names are passed over. A # ends the text even inside
    // parentheses, so csm=(a#b) k=0 gives a and leaves keepalive at 1.
    const OptCase cases[] = {
        {"soctcp", "", 0, 0x03, 0, 1, 1, nullptr, "", "", 0},
        {"soctcp", "b=100", 0, 0x03, 140, 1, 1, nullptr, "", "", 0},
        {"soctcp", "b=32768", 0, 0x03, 32768, 1, 1, nullptr, "", "", 0},
        {"soctcp", "b=40000", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"ipcshm", "b=100", 0, 0x03, 0, 1, 1, nullptr, "", "", 0},
        {"soctcp", "k=0,r=0", 0, 0x03, 0, 0, 0, nullptr, "", "", 0},
        {"soctcp", "k=2", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"soctcp", "k", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"soctcp", "k=", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"soctcp", "r=x", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"soctcp", "s=0", 0, 0x00, 0, 1, 1, nullptr, "", "", 0},
        {"soctcp", "s=1", 0, 0x01, 0, 1, 1, nullptr, "", "", 0},
        {"soctcp", "s=2", 0, 0x02, 0, 1, 1, nullptr, "", "", 0},
        {"soctcp", "s=5", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"soctcp", "s=6", 0, 0x08, 0, 1, 1, nullptr, "", "", 0},
        {"soctcp", "s=7", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"soctcp", "s=7 csm=(c1)", 0, 0x10, 0, 1, 1, "c1", "", "", 0},
        {"soctcp", "csm=(m1, m2) csm=(other)", 0, 0x03, 0, 1, 1, "m1, m2", "", "", 0},
        {"ipcshm", "csm=(m1, m2)", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"IPCSHM", "csm=(m1)", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"soctcp", "s=4,pam_serv=(x)", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"soctcp", "s=4,pam_serv=(x),pamauth=(challenge)", 0, 0x07, 0, 1, 1, nullptr, "", "",
         2},
        {"soctcp", "s=4,pam_serv=(x),pamauth=(password)", 0, 0x07, 0, 1, 1, nullptr, "", "",
         1},
        {"soctcp", "s=4,pam_serv=(x),pamauth=(other)", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"soctcp", "pam_serv=(x),pamauth=(password)", -27004, 0, 0, 0, 0, nullptr, "", "", 0},
        {"soctcp", "g=grp e=last c=1 x=1 zz=2", 0, 0x03, 0, 1, 1, nullptr, "grp", "last", 0},
        {"soctcp", "k=0 # b=100", 0, 0x03, 0, 0, 1, nullptr, "", "", 0},
        {"soctcp", "csm=(a#b) k=0", 0, 0x03, 0, 1, 1, "a", "", "", 0},
    };
    for (const OptCase &c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + ": " + c.options);
        SqlhostsEntry e = entry_with(c.protocol, c.options);
        SqlhostsOptions o;
        ASSERT_EQ(ASF_ParseSqlhOptions(&e, &o), c.rc);
        EXPECT_STREQ(e.options, c.options); /* the entry is left as it was */
        // After a failure the two pointers must be null even if the fault came behind a valid csm
        // or pam_serv, so there is nothing to free and the row ends here.
        if (c.rc != 0) {
            EXPECT_EQ(o.csm, nullptr);
            EXPECT_EQ(o.pam_serv, nullptr);
            continue;
        }
        EXPECT_EQ(o.security, c.security);
        EXPECT_EQ(o.bufsize, c.bufsize);
        EXPECT_EQ(o.keepalive, c.keepalive);
        EXPECT_EQ(o.rflag, c.rflag);
        EXPECT_STREQ(o.csm == nullptr ? "(null)" : o.csm, c.csm == nullptr ? "(null)" : c.csm);
        EXPECT_STREQ(o.group, c.group);
        EXPECT_STREQ(o.endgroup, c.end);
        EXPECT_EQ(o.pamauth, c.pamauth);
        // A successful parse can leave allocated text in the options, which the caller has to
        // release.
        sqlh_free_options(&o);
    }
}

TEST_F(Sqlhosts, option_items_split_on_blanks_and_commas_outside_parentheses)
{
    // The splitter takes writable text. The blank and the comma inside the nested parentheses do
    // not end an item, so b keeps its whole value, here with the parentheses still on it.
    char text[] = "a=1, b=(x, (y z)),c=2";
    char *names[4], *values[4];
    ASSERT_EQ(ASF_parmslist_parse(4, names, values, text), 3);
    EXPECT_STREQ(names[1], "b");
    EXPECT_STREQ(values[1], "(x, (y z))");
    EXPECT_STREQ(values[2], "2");
    // The slot after the last item is set to null, so a caller can also walk the array without the
    // count.
    EXPECT_EQ(names[3], nullptr);
    char two[] = "a=1 b=2 c=3";
    // With room for two, the third item is dropped and the result is 2, not an error.
    EXPECT_EQ(parmslist_parse(2, names, values, two), 2);
    char empty[] = "";
    EXPECT_EQ(parmslist_parse(4, names, values, empty), 0);
    EXPECT_EQ(asf_atoposi("2147483647"), 2147483647);
    // One more than the largest 32-bit signed value is refused instead of wrapping. Eleven digits
    // are refused even when their value is just 1.
    EXPECT_EQ(asf_atoposi("2147483648"), -1);
    EXPECT_EQ(asf_atoposi("00000000001"), -1);
    EXPECT_EQ(asf_atoposi("-1"), -1);
    EXPECT_EQ(asf_atoposi(""), 0);
}

// Walks the list in its order and returns the names, checking on the way that count agrees with
// the number of linked entries.
std::vector<std::string> members(const SqlhostsGroup &g)
{
    std::vector<std::string> out;
    for (SqlhostsEntry *e = g.first; e != nullptr; e = e->next)
        out.push_back(e->dbservername);
    EXPECT_EQ(static_cast<int>(out.size()), g.count);
    return out;
}

int group_of(const char *name, SqlhostsGroup *g)
{
    SqlhostsEntry own;
    // The group's own line is looked up first, because its options steer the search for members. A
    // name missing from the file ends here, and g stays as the caller made it.
    int rc = ASF_GetSvrInfo(nullptr, name, &own);
    if (rc != 0)
        return rc;
    return ASF_GetSvrGroup(nullptr, name, &own, g);
}

TEST_F(Sqlhosts, groups_resolve_to_their_members_in_order)
{
    // grp stops at its end member m2, so m3 is left out, and x1 of another group is passed over.
    // open names no end member, so plain ends it and o3 is not reached. skip names s2 and
    // therefore continues past lone.
    hosts("grp group - - e=m2\n"
          "m1 onsoctcp h 1 g=grp\n"
          "x1 onsoctcp h 1 g=other\n"
          "m2 onsoctcp h 2 g=grp\n"
          "m3 onsoctcp h 3 g=grp\n"
          "open group - -\n"
          "o1 onsoctcp h 1 g=open\n"
          "o2 onsoctcp h 2 g=open\n"
          "plain onsoctcp h 3\n"
          "o3 onsoctcp h 4 g=open\n"
          "skip group - - e=s2\n"
          "s1 onsoctcp h 1 g=skip\n"
          "lone onsoctcp h 1\n"
          "s2 onsoctcp h 2 g=skip\n"
          "s3 onsoctcp h 3 g=skip\n"
          "empty group - -\n"
          "after onsoctcp h 1\n"
          "badgrp group - -\n"
          "b1 onsoctcp h 1 g=badgrp\n"
          "b2 xxsoctcp h 1 g=badgrp\n");
    // empty has a line of its own but no member behind it, so its -25555 comes from the group
    // search, while the one for nogroup comes from the first lookup. In badgrp one unusable member
    // fails the whole group, and b1 is not returned either.
    struct Case {
        const char *group;
        int rc;
        std::vector<std::string> want;
    } cases[] = {
        {"grp", 0, {"m1", "m2"}},
        {"open", 0, {"o1", "o2"}},
        {"skip", 0, {"s1", "s2"}},
        {"empty", -25555, {}},
        {"badgrp", -25556, {}},
        {"nogroup", -25555, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        // The group starts zeroed, so members finds an empty list when the search never began.
        SqlhostsGroup g{};
        EXPECT_EQ(group_of(c.group, &g), c.rc);
        EXPECT_EQ(members(g), c.want);
        sqlh_free_group(&g);
    }
    SqlhostsGroup g{};
    // Any result other than 0 passes: without the group's own entry the call must fail, but the
    // code is left open.
    EXPECT_EQ(GetSvrGroup(nullptr, "grp", nullptr, &g) == 0 ? 0 : 1, 1);
    EXPECT_EQ(GetSvrGroup(nullptr, "grp", nullptr, nullptr), -1);
}

TEST_F(Sqlhosts, a_random_start_keeps_the_circular_order)
{
    hosts("grp group - - c=1\nm0 onsoctcp h 1 g=grp\nm1 onsoctcp h 1 g=grp\n"
          "m2 onsoctcp h 1 g=grp\n");
    // The start may be any member, but the order around the circle is kept: m1, m2, m0 is allowed,
    // while m0, m2, m1 is not.
    const std::vector<std::vector<std::string>> rotations = {
        {"m0", "m1", "m2"}, {"m1", "m2", "m0"}, {"m2", "m0", "m1"}};
    // Twelve rounds give several starts a chance to occur. No particular start is demanded, so the
    // outcome does not depend on luck.
    for (int i = 0; i < 12; ++i) {
        SqlhostsGroup g{};
        ASSERT_EQ(group_of("grp", &g), 0);
        std::vector<std::string> got = members(g);
        EXPECT_NE(std::find(rotations.begin(), rotations.end(), got), rotations.end());
        sqlh_free_group(&g);
    }
}

TEST_F(Sqlhosts, reader_keeps_lines_across_data_areas_and_stops_at_0xff)
{
    /* A line that straddles the 4096-byte data area, then a 0xff byte ending the data. */
    std::string text(4090, ' ');
    // 4090 blanks and the line end make 4091 bytes, so the first area ends after the five
    // characters "srv o" and the rest of the line comes from the next one.
    text += "\nsrv onsoctcp straddle 1\nnext onsoctcp h 1\n";
    text += '\xff';
    text += "\nhidden onsoctcp h 1\n";
    hosts(text);
    SqlhostsEntry e;
    EXPECT_EQ(ASF_GetSvrInfo(nullptr, "srv", &e), 0);
    EXPECT_STREQ(e.hostname, "straddle");
    EXPECT_EQ(ASF_GetSvrInfo(nullptr, "next", &e), 0);
    // The line is in the file but behind the 0xff byte, so it counts as absent and not as a read
    // error.
    EXPECT_EQ(ASF_GetSvrInfo(nullptr, "hidden", &e), -25555);
}

TEST_F(Sqlhosts, exported_reader_reads_a_data_area_without_a_file)
{
    char data[4096];
    // Everything behind the text stays 0xff, which the reader takes as the end of the data. The
    // copy leaves out the string's terminator, so the mark follows the line directly.
    memset(data, 0xff, sizeof data);
    const char text[] = "mem onsoctcp h 1\n";
    memcpy(data, text, sizeof text - 1);
    asf_fbuf f{};
    f.buf = data;
    f.size = 4096;
    f.pos = 0;
    f.fd = -1;
    SqlhostsEntry e;
    // This reader refuses an area without a descriptor, and it must not move the position: the
    // next call still finds the first line.
    EXPECT_EQ(readSqlhosts(&f, &e), -1);
    ASSERT_EQ(ASF_ReadHosts(&f, &e), 0);
    EXPECT_STREQ(e.dbservername, "mem");
    // The second read meets the 0xff bytes and reports the end; with fd at -1 there is no file to
    // refill the area from.
    EXPECT_EQ(ASF_ReadHosts(&f, &e), -1);
}

} // namespace
