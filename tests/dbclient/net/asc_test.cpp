// The connect formats: golden bytes of text and binary requests, the items of the
// binary block, and the bounded reader of a connect response.
#include "net/asc.h"

#include "net/con6.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds expected bytes field by field, independent of the writer under test.
struct B {
    Bytes b;
    // The high byte goes first, and the casts keep only the low 16 bits, so a negative value comes
    // out in two's complement: -951 becomes fc 49.
    B &u16(int v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); return *this; }
    B &u32(uint32_t v) { u16(int(v >> 16)); return u16(int(v & 0xffff)); }
    B &raw(const std::string &s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    // Zero bytes fill the field up to n. The text must not be longer than n, because n - s.size()
    // is unsigned and would wrap to a huge count.
    B &fixed(const std::string &s, size_t n) { raw(s); b.insert(b.end(), n - s.size(), 0); return *this; }
    // The length word counts the closing zero, so "h" becomes 00 02 68 00. An absent text is
    // written as u16(0) instead, which is not the same as text("") with its 00 01 00.
    B &text(const std::string &s) { u16(int(s.size() + 1)); raw(s); b.push_back(0); return *this; }
};

// A request as the presentation layer fills it for one server entry.
struct Fixture {
    // The request structures hold plain char pointers, so the texts live in writable arrays here.
    // The pointers in names, values, req and env lead back into this same object, so a copied
    // Fixture would still refer to the members of its source.
    char name[16] = "user1";
    char pwd[64] = "";
    char version[8] = "9.350", caller[8] = "cw", iface[8] = "sqli", server[16] = "demo_tcp";
    char n0[16] = "DBDATE", v0[16] = "Y4MD-", n1[16] = "TESSARONSERVER", v1[16] = "demo_tcp";
    char host[4] = "h", cwd[4] = "/";
    char *names[2] = {n0, n1}, *values[2] = {v0, v1};
    BParms b{};
    ReqInfo ri{};
    Req req{1, &ri};
    SqlEnv env{2, names, values};
    ProcDesc pd{};
    ASF_Ctl ctl{};

    // Starts from a request of type 6 with a user name and a null password. The pwd array stays
    // unattached until a test points b.user.password at it.
    Fixture()
    {
        strcpy(b.service, "zodaver");
        b.version = version;
        b.caller = caller;
        b.iface = iface;
        b.vernum = 316;
        b.user = UserBlock{1, name, nullptr, 0, 0};
        strcpy(b.srvtype, "on");
        // The fixture leaves this field and last at -1, yet the expected bytes of the golden tests
        // contain no ffffffff word: the writer puts numbers of its own on the wire.
        b.level = -1;
        strcpy(b.protoname, "soctcp");
        b.last = -1;
        ri.reqtype = 6;
        ri.server = server;
        pd = ProcDesc{0, 1234, 0, host, nullptr, cwd, 0, 0, 0};
    }
    // Runs the whole writer and returns exactly buf.len bytes, so embedded zeros and the closing
    // zero take part in comparisons. It uses EXPECT because a fatal gtest assertion needs a
    // function that returns void. A null binary pointer is passed by callers that don't care about
    // the chosen form.
    std::string write(int *binary)
    {
        uint8_t out[ASC_REQMAX];
        AscBuf buf{out, 0, ASC_REQMAX};
        EXPECT_EQ(ascWriteRequest(&ctl, &buf, &b, &req, &env, &pd, binary), 0) << ctl.asfcode;
        return std::string(reinterpret_cast<char *>(out), size_t(buf.len));
    }
};

Bytes procdesc_items()
{
    // These are the fixture's ProcDesc values: pid 1234, host "h", a null tty as a zero length and
    // cwd "/". Item 116 carries its byte count, 8, which covers the two 32-bit zeros after it.
    return B().u16(107).u32(0).u32(1234).u32(0).text("h").u16(0).text("/").u16(116).u16(8).u32(0).u32(0).b;
}

// Encodes with conbinto6 itself, so a comparison against this result pins the bytes handed to the
// encoder, not the encoding.
std::string coded(const Bytes &bin)
{
    std::string s(size_t(CON6_ENCLEN(int(bin.size()))), '\0');
    conbinto6(bin.data(), s.data(), int(bin.size()));
    return s;
}

// The null password leaves its place in the head empty, hence the two blanks between name and
// version. TESSARONSERVER is in the environment but must not show up after DBDATE; the server name
// travels inside the coded block instead.
TEST(AscText, RequestWithoutPasswordHasTwoBlanksAndNoServerVariable)
{
    Fixture f;
    // Neither 0 nor 1, so the check below proves that the writer stored its choice.
    int binary = -1;
    std::string got = f.write(&binary);
    EXPECT_EQ(binary, 0);
    B blk;
    blk.u16(109).u32(61).fixed("on", 8).u32(61).fixed("soctcp", 8).u32(1).u32(316).u32(0).u32(0)
        .fixed("zodaver", 12).text("sqli").u16(6).u32(0).text("demo_tcp");
    Bytes pdi = procdesc_items();
    blk.b.insert(blk.b.end(), pdi.begin(), pdi.end());
    blk.u16(127);
    std::string want = "zodaver user1  9.350 cw -p -fIEEEM DBDATE=Y4MD- :" + coded(blk.b);
    // The closing zero counts in buf.len, so it belongs to the expected text.
    want.push_back('\0');
    EXPECT_EQ(got, want);
}

TEST(AscText, PasswordIsCutTo32InTheTextHeadButLongOnesGoBinaryWhole)
{
    Fixture f;
    std::string p40(40, 'k');
    // The marker lies at index 35, past the 32 characters that the text head keeps, so it may
    // appear only in the binary request.
    p40[35] = 'Z';
    strcpy(f.pwd, p40.c_str());
    f.b.user.password = f.pwd;
    uint8_t out[ASC_REQMAX];
    AscBuf buf{out, 0, ASC_REQMAX};
    // Called directly because the full writer would pick the binary form for a 40-character
    // password and never show the cut.
    ASSERT_EQ(build50aros(&f.ctl, &buf, &f.b.user, &f.b, "-p", nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size_t(buf.len)),
              "zodaver user1 -p" + p40.substr(0, 32) + " 9.350 cw -p -fIEEEM");

    EXPECT_EQ(needAscBinary(&f.b, &f.env), 1);
    int binary = -1;
    std::string got = f.write(&binary);
    EXPECT_EQ(binary, 1);
    // In the binary form the user block is the kind, the name and the password. The password has
    // no cut there: its length word is 41, for 40 characters and the zero.
    Bytes pw = B().u16(1).text("user1").text(p40).b;
    EXPECT_NE(got.find(std::string(pw.begin(), pw.end())), std::string::npos);
    // A 32-character password still fits the text form.
    f.pwd[32] = 0;
    EXPECT_EQ(needAscBinary(&f.b, &f.env), 0);
}

TEST(AscText, FormChoice)
{
    // A closed binary request is retried in text form only without a password.
    struct Case { const char *name, *pwd, *envname, *envvalue; int binary, retry; };
    // A blank in the user name, password, variable name or variable value forces the binary form,
    // and so does an equals sign in a value. Retry is 1 only where the text form was possible
    // anyway and the password is null or empty: "secret" fits the text form but still gives 0.
    const Case cases[] = {
        {"user1", "secret", "A", "b", 0, 0},   {"us er", nullptr, "A", "b", 1, 0},
        {"user1", "se cret", "A", "b", 1, 0},  {"user1", nullptr, "A B", "b", 1, 0},
        {"user1", nullptr, "A", "b=c", 1, 0},  {"user1", nullptr, "A", "b c", 1, 0},
        {"user1", nullptr, "A", "b", 0, 1},    {"user1", "", "A", "b", 0, 1},
    };
    for (const Case &c : cases) {
        BParms b{};
        b.user.name = const_cast<char *>(c.name);
        b.user.password = const_cast<char *>(c.pwd);
        char *n[1] = {const_cast<char *>(c.envname)}, *v[1] = {const_cast<char *>(c.envvalue)};
        SqlEnv e{1, n, v};
        EXPECT_EQ(needAscBinary(&b, &e), c.binary) << c.name << "/" << c.envname << "=" << c.envvalue;
        EXPECT_EQ(ascMayRetryText(&b, &e), c.retry) << c.name << "/" << (c.pwd ? c.pwd : "-");
    }
}

TEST(AscText, PasswordGoesOnlyOverSslOrToLoopback)
{
    struct Case { const char *pwd, *proto, *host; int allowed; };
    const Case cases[] = {
        {nullptr, "soctcp", "db.example", 1}, {"", "soctcp", "db.example", 1},
        {"pw", "soctcp", "db.example", 0},    {"pw", "socssl", "db.example", 1},
        {"pw", "soctcp", "127.0.0.1", 1},     {"pw", "soctcp", "127.9.8.7", 1},
        {"pw", "soctcp", "::ffff:127.0.0.1", 1}, {"pw", "soctcp", "::1", 1},
        {"pw", "soctcp", "localhost", 1},     {"pw", "soctcp", "128.0.0.1", 0},
        {"pw", "soctcp", "127.0.0.1x", 0},    {"pw", "soctcp", "127.0.0.300", 0},
        {"pw", "soctcp", nullptr, 0},
    };
    for (const Case &c : cases) {
        UserBlock u{1, const_cast<char *>("user1"), const_cast<char *>(c.pwd), 0, 0};
        EXPECT_EQ(ascPasswordAllowed(&u, c.proto, c.host), c.allowed) << c.proto << " " << (c.host ? c.host : "-");
    }
}

TEST(AscText, OptionTextsByRequestType)
{
    struct Case { int type, flags; const char *db, *s1, *s2, *s3, *s4, *opt; };
    // Type 11 falls back to -p when no database is named. In the type 3 row the empty first option
    // still leaves a lone dash, and in the last row the fourth option, after -gr, comes before the
    // third.
    const Case cases[] = {
        {6, 0, "", "", "", "", "", "-p"},
        {2, 4, "sales", "", "", "", "", "-dsales -e"},
        {11, 0, "", "", "", "", "", "-p"},
        {11, 0, "sales", "", "", "", "", "-dsales"},
        {1, 0x80, "db", "x", "y", "", "", "-cdb x -l y"},
        {3, 0x01000000, "db", "", "y", "", "", "-sdb - -a y"},
        {4, 0x40, "db", "", "", "", "", "-ndb -n"},
        {2, 0x10, "db", "", "", "s3", "grp", "-ddb -gr grp s3"},
    };
    for (const Case &c : cases) {
        Fixture f;
        // With no variables the colon follows the format directly, which keeps the expected head
        // short.
        f.env.count = 0;
        f.ri.reqtype = c.type;
        f.ri.flags = c.flags;
        f.ri.database = const_cast<char *>(c.db);
        const char *o[4] = {c.s1, c.s2, c.s3, c.s4};
        for (int k = 0; k < 4; k++)
            f.ri.opt[k] = const_cast<char *>(o[k]);
        std::string got = f.write(nullptr);
        std::string want = std::string("zodaver user1  9.350 cw ") + c.opt + " -fIEEEM :";
        // Only the head up to the colon is compared, since the coded block after it also depends
        // on the request.
        EXPECT_EQ(got.substr(0, want.size()), want) << c.type;
    }
    Fixture f;
    // Type 8 has no connect request form, so the writer must fail with ASFE_BADREQ rather than
    // send something.
    f.ri.reqtype = 8;
    uint8_t out[ASC_REQMAX];
    AscBuf buf{out, 0, ASC_REQMAX};
    EXPECT_EQ(ascWriteRequest(&f.ctl, &buf, &f.b, &f.req, &f.env, &f.pd, nullptr), -1);
    EXPECT_EQ(f.ctl.asfcode, ASFE_BADREQ);
}

TEST(AscBinary, RequestGoldenBytes)
{
    Fixture f;
    // With kind 0 the name is not written at all: "us er" is missing from the expected bytes,
    // although its blank still decides the form.
    f.b.user.kind = 0;
    char n[16] = "us er";
    f.b.user.name = n;  // a blank: binary form
    int binary = 0;
    std::string got = f.write(&binary);
    ASSERT_EQ(binary, 1);
    B w;
    w.u16(100).u16(101).u32(61).text("IEEEM").u16(108).fixed("zodaver", 12).text("9.350").text("cw")
        .text("sqli").u32(316).u32(0).u32(0).u16(0).u16(0).u16(0).fixed("on", 8).u32(61)
        .fixed("soctcp", 8).u32(1);
    // Request type, flags and server come first, then five zero lengths: one for the database and
    // four for the options.
    w.u16(104).u16(6).u32(0).text("demo_tcp").u16(0).u16(0).u16(0).u16(0).u16(0);
    // The count is 1 although the environment holds two entries, because the server variable is
    // left out of the count as well as the data.
    w.u16(106).u16(1).text("DBDATE").text("Y4MD-");
    Bytes pdi = procdesc_items();
    w.b.insert(w.b.end(), pdi.begin(), pdi.end());
    w.u16(127);
    EXPECT_EQ(got, std::string(w.b.begin(), w.b.end()));
}

TEST(AscBinary, ListOf130IsWrittenAs120AndReadBack)
{
    std::vector<std::string> s(130);
    std::vector<char *> p(130);
    for (int k = 0; k < 130; k++) {
        // Both vectors have their final size before this loop, so the pointers taken from the
        // strings stay valid.
        s[size_t(k)] = "db" + std::to_string(k);
        p[size_t(k)] = s[size_t(k)].data();
    }
    RespList list{130, p.data()};
    RespBody body{};
    body.kind = 1;
    body.list = &list;
    Resp resp{2, &body};
    // ascOptBin takes pointers to pointers because the same parameters serve both directions:
    // operation 1 writes what they lead to, operation 2 stores new objects through them.
    Resp *rp = &resp;
    uint8_t out[ASC_REQMAX];
    int32_t pos = 0;
    ASF_Ctl ctl{};
    ASSERT_EQ(ascOptBin(&ctl, 1, out, &pos, 0, ASC_REQMAX, nullptr, &rp, nullptr, nullptr), 0);
    EXPECT_EQ(out[0] << 8 | out[1], 103);
    EXPECT_EQ(out[2] << 8 | out[3], 120);
    // ascOptBin writes the items without an end mark, so the reader's closing tag 127 is added by
    // hand.
    out[pos++] = 0;
    out[pos++] = 127;
    int32_t rpos = 0;
    Resp *back = nullptr;
    ASSERT_EQ(ascOptBin(&ctl, 2, out, &rpos, pos, pos, nullptr, &back, nullptr, nullptr), 0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->body->list->count, 120);
    // Index 119 is the last entry kept; db120 to db129 are dropped without an error.
    EXPECT_STREQ(back->body->list->texts[119], "db119");
    // Only the response built by the reader is freed; the written one lives on the stack.
    frResp(1, back);
}

TEST(AscBinary, ItemReaderSkipsUnknownAndRefusesDuplicatesAndTruncation)
{
    // Item 200 is unknown, and its length of 3 lets the reader step over "abc" to the process
    // items that follow.
    Bytes good = B().u16(104).u16(2).u32(4).text("srv").text("db").u16(0).u16(0).u16(0).u16(0)
                     .u16(200).u16(3).raw("abc").b;
    Bytes pdi = procdesc_items();
    good.insert(good.end(), pdi.begin(), pdi.end());
    good.push_back(0);
    good.push_back(127);
    ASF_Ctl ctl{};
    Req *req = nullptr;
    SqlEnv *env = nullptr;
    ProcDesc pd{};
    int32_t pos = 0;
    ASSERT_EQ(ascOptBin(&ctl, 2, good.data(), &pos, int32_t(good.size()), 0, &req, nullptr, &env, &pd), 0);
    // The position ends behind the closing tag, so the reader has consumed 127 too.
    EXPECT_EQ(pos, int32_t(good.size()));
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->info->reqtype, 2);
    EXPECT_STREQ(req->info->database, "db");
    EXPECT_EQ(req->info->opt[0], nullptr);
    // An item that does not occur leaves its output pointer null, even though the caller asked for
    // it.
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(pd.pid, 1234);
    EXPECT_STREQ(pd.cwd, "/");
    EXPECT_EQ(pd.tty, nullptr);
    frReq(1, req);
    frPInfo(1, &pd);

    // Every prefix is truncated: -408 and nothing left behind.
    for (size_t n = 0; n < good.size(); n++) {
        ProcDesc p2{};
        Req *r2 = nullptr;
        int32_t at = 0;
        ctl.asfcode = 0;
        EXPECT_EQ(ascOptBin(&ctl, 2, good.data(), &at, int32_t(n), 0, &r2, nullptr, nullptr, &p2), -1) << n;
        EXPECT_EQ(ctl.asfcode, ASCE_MALFORMED);
        frReq(1, r2);
        frPInfo(1, &p2);
    }

    // Each copy is a complete item and the block is properly closed, so the repetition alone
    // causes the refusal.
    Bytes twice = B().u16(104).u16(2).u32(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).b;
    Bytes dup = twice;
    dup.insert(dup.end(), twice.begin(), twice.end());
    dup.push_back(0);
    dup.push_back(127);
    pos = 0;
    req = nullptr;
    EXPECT_EQ(ascOptBin(&ctl, 2, dup.data(), &pos, int32_t(dup.size()), 0, &req, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ctl.asfcode, ASCE_MALFORMED);
    frReq(1, req);
}

TEST(AscBinary, EnvironmentOfOnlyTheServerVariableWritesNoItem)
{
    char n[] = "TESSARONSERVER", v[] = "x";
    char *names[1] = {n}, *values[1] = {v};
    SqlEnv e{1, names, values};
    SqlEnv *ep = &e;
    uint8_t out[64] = {};
    int32_t pos = 0;
    ASF_Ctl ctl{};
    ASSERT_EQ(ascOptBin(&ctl, 1, out, &pos, 0, sizeof out, nullptr, nullptr, &ep, nullptr), 0);
    // Once the server variable is dropped nothing remains, and the writer emits no item 106
    // instead of one with a count of 0.
    EXPECT_EQ(pos, 0);
}

// A connect response as a server sends it (after its session header).
Bytes response(int status, const std::string &detail, const std::string &ffmt = "IEEEM")
{
    B r;
    r.u16(100).u16(101).u32(61);
    if (ffmt.empty())
        r.u16(0);
    else
        r.text(ffmt);
    r.u16(108).fixed("srvtqzn", 12).text("9.350").text("cw").text("sqli").u32(316).u32(0).u32(0)
        .u16(0).u16(0).u16(0).fixed("on", 8).u32(61).fixed("soctcp", 8).u32(1);
    // With no entries this item takes 16 bytes: the tag, six zeros and four words. A later test
    // relies on that size to cut it off.
    r.u16(102).raw(std::string(6, '\0')).u16(status).u16(0).u16(2).u16(detail.empty() ? 0 : 1);
    if (!detail.empty())
        r.u16(7).u16(int(detail.size())).raw(detail);
    r.u16(127);
    return r.b;
}

TEST(AscResponse, ReadsTheAnswerAndPeerFormat)
{
    Bytes r = response(-951, "user1");
    ASF_Ctl ctl{};
    BParms *b = nullptr;
    Resp *resp = nullptr;
    ProcDesc pd{};
    AscPeerFmt pf{};
    int32_t level = 0;
    ASSERT_EQ(ascReadResponse(&ctl, r.data(), int32_t(r.size()), &level, &b, &resp, &pd, &pf), 0) << ctl.asfcode;
    EXPECT_EQ(level, 61);
    EXPECT_STREQ(b->service, "srvtqzn");
    EXPECT_EQ(b->vernum, 316);
    EXPECT_EQ(b->user.name, nullptr);
    EXPECT_STREQ(b->protoname, "soctcp");
    EXPECT_EQ(pf.floatfmt, 0);
    EXPECT_EQ(pf.fmt[0], 16);
    ASSERT_EQ(resp->body->kind, 2);
    EXPECT_EQ(resp->body->status, -951);
    EXPECT_EQ(resp->body->warn, 2);
    ASSERT_EQ(resp->body->count, 1);
    // Entry texts are sent without a closing zero, so the comparison goes by the length.
    EXPECT_EQ(std::string(resp->body->items[0].text, size_t(resp->body->items[0].len)), "user1");
    // The response carries no process item; pd started zeroed, so the reader itself sets -1 for an
    // unknown pid.
    EXPECT_EQ(pd.pid, -1);
    frBParms(1, b);
    frResp(1, resp);

    Bytes none = response(0, "", "");
    ASSERT_EQ(ascReadResponse(&ctl, none.data(), int32_t(none.size()), &level, &b, &resp, &pd, &pf), 0);
    // A zero-length format text gives floatfmt 1, where "IEEEM" gave 0.
    EXPECT_EQ(pf.floatfmt, 1);
    frBParms(1, b);
    frResp(1, resp);
}

TEST(AscResponse, TruncatedOrWithoutAnswerIsRefusedAndFreed)
{
    Bytes r = response(0, "detail");
    ASF_Ctl ctl{};
    for (size_t n = 0; n < r.size(); n++) {
        BParms *b = nullptr;
        Resp *resp = nullptr;
        ctl.asfcode = 0;
        EXPECT_EQ(ascReadResponse(&ctl, r.data(), int32_t(n), nullptr, &b, &resp, nullptr, nullptr), -1) << n;
        EXPECT_EQ(ctl.asfcode, ASCE_MALFORMED) << n;
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(resp, nullptr);
    }
    // An entry count far beyond the data is refused before anything is allocated.
    Bytes big = response(0, "");
    // The last four bytes are the entry count and the tag 127, so this is the low byte of the
    // count. It now claims 255 entries with only two bytes left.
    big[big.size() - 3] = 0xff;
    BParms *b = nullptr;
    Resp *resp = nullptr;
    EXPECT_EQ(ascReadResponse(&ctl, big.data(), int32_t(big.size()), nullptr, &b, &resp, nullptr, nullptr), -1);
    // The answer item is mandatory.
    Bytes whole = response(0, "");
    size_t at = whole.size() - 2 - 16;  // item 102 with no entries is 16 bytes
    Bytes cut(whole.begin(), whole.begin() + long(at));
    cut.push_back(0);
    cut.push_back(127);
    EXPECT_EQ(ascReadResponse(&ctl, cut.data(), int32_t(cut.size()), nullptr, &b, &resp, nullptr, nullptr), -1);
    EXPECT_EQ(ctl.asfcode, ASCE_BADRESP);
    // ... except in the preliminary response of tag 110, which the final one follows.
    cut[1] = 110;
    ctl.asfcode = 0;
    ASSERT_EQ(ascReadResponse(&ctl, cut.data(), int32_t(cut.size()), nullptr, &b, &resp, nullptr, nullptr), 0)
        << ctl.asfcode;
    EXPECT_EQ(resp, nullptr);
    EXPECT_STREQ(b->service, "srvtqzn");
    frBParms(1, b);
}

TEST(AscOlderResponse, ReadByRequestType)
{
    struct Case {
        const char *name;
        int reqtype;
        int pending;
        // A list is a run of length and text pairs ended by a zero length, with a pad byte after
        // an odd length: "abc" is followed by one, "wxyz" is not. Message 13 carries its error
        // codes as signed words, so fc49 reads as -951 and ff9c as -100.
        Bytes data;
        // A return of 0 does not imply code 0: a list that was read, or a closing 56, ends with 7.
        // In the error answers a pending code of 7 stays, while a pending 0 becomes -408. The
        // empty type 6 answer turns its pending 7 into -408.
        int ret, code, oserr;
        int texts;  // -1: an error answer, else the list's texts
    } cases[] = {
        {"type 6 accepted, nothing to read", 6, 0, {}, 0, 0, 0, -1},
        {"type 6 refused and empty", 6, 7, {}, -1, -408, 0, -1},
        {"type 11 without data", 11, 0, {}, 0, 0, 0, -1},
        {"type 7 list of two", 7, 0,
         B().u16(3).raw("abc").raw(std::string(1, '\0')).u16(4).raw("wxyz").u16(0).b, 0, 7, 0, 2},
        {"type 7 list cut by the end of the data", 7, 0, B().u16(3).raw("abc").b, 0, 7, 0, 1},
        {"done then end", 2, 0, B().u16(15).u16(5).u32(0).u32(0).u32(0).u16(12).b, 0, 0, 0, -1},
        {"done, cost, end", 2, 0,
         B().u16(15).u16(0).u32(0).u32(0).u32(0).u16(55).u32(0).u32(0).u16(12).b, 0, 0, 0, -1},
        {"done then exit", 2, 0, B().u16(15).u16(0).u32(0).u32(0).u32(0).u16(56).b, 0, 7, 0, -1},
        {"done then garbage", 2, 0, B().u16(15).u16(0).u32(0).u32(0).u32(0).u16(99).b, -1, -408, 0, -1},
        {"done cut short", 2, 0, B().u16(15).u16(0).u32(0).b, -1, -408, 0, -1},
        {"error with its text", 2, 0, B().u16(13).u16(0xfc49).u16(0xff9c).u16(0).u16(3).raw("abc").b,
         -1, -408, -951, -1},
        {"error text beyond the data", 2, 7, B().u16(13).u16(0xfc49).u16(0).u16(0).u16(300).raw("ab").b,
         -1, 7, -951, -1},
        {"type 7 error answer", 7, 0, B().u16(13).u16(0xfc49).u16(0).u16(0).u16(0).b, -1, -408, -951, -1},
        {"unknown message", 2, 0, B().u16(99).b, -1, -408, 0, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASF_Ctl ctl{};
        ctl.asfcode = k.pending;
        // The row is const but AscBuf needs a writable pointer, so the reader works on a copy.
        Bytes d = k.data;
        AscBuf in{d.data(), int32_t(d.size()), int32_t(d.size())};
        BParms *b = nullptr;
        Resp *resp = nullptr;
        ProcDesc pd{};
        AscPeerFmt pf{};
        // A value the reader would not produce here, so the check for 0 proves that it was stored.
        int32_t level = 9;
        EXPECT_EQ(asc50resp(&ctl, k.reqtype, 2, &in, &level, &b, &resp, nullptr, &pd, &pf), k.ret);
        EXPECT_EQ(ctl.asfcode, k.code);
        EXPECT_EQ(ctl.oserr, k.oserr);
        ASSERT_NE(b, nullptr);
        // No row contains this name, so the reader fills in the parameters for these older answers
        // itself.
        EXPECT_STREQ(b->service, "srvtqzn");
        EXPECT_EQ(level, 0);
        EXPECT_EQ(pf.floatfmt, 1);
        EXPECT_EQ(pd.pid, -1);
        // Unlike ascReadResponse, which leaves both pointers null on failure, this reader delivers
        // them even when it returns -1, and the caller must free them either way.
        ASSERT_NE(resp, nullptr);
        if (k.texts >= 0) {
            ASSERT_EQ(resp->body->kind, 1);
            ASSERT_EQ(resp->body->list->count, k.texts);
            EXPECT_STREQ(resp->body->list->texts[0], "abc");
            if (k.texts > 1) {
                EXPECT_STREQ(resp->body->list->texts[1], "wxyz");
            }
        } else {
            EXPECT_EQ(resp->body->kind, 2);
            EXPECT_EQ(resp->body->status, k.oserr);
        }
        // The extra checks find their row by its name, so renaming a row in the table means
        // changing the text here too.
        if (std::string(k.name) == "error with its text") {
            EXPECT_EQ(resp->body->isam, -100);
            ASSERT_EQ(resp->body->count, 1);
            EXPECT_EQ(resp->body->items[0].len, 3);
            EXPECT_STREQ(resp->body->items[0].text, "abc");
        }
        if (std::string(k.name) == "error text beyond the data") {
            // The entry stands; its length and bytes only when they lie in the data.
            EXPECT_EQ(resp->body->count, 1);
            EXPECT_EQ(resp->body->items[0].len, 0);
            EXPECT_EQ(resp->body->items[0].text, nullptr);
        }
        if (std::string(k.name) == "done then end") {
            EXPECT_EQ(resp->body->warn, 5);
        }
        frBParms(1, b);
        frResp(1, resp);
    }
}

}  // namespace
