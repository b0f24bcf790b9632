// The accepting side: connect requests built here byte by byte from the request
// formats (both body forms, each session-header form), requests from the client
// library's own writers, the answers as a client reads them, refusals, and bad input.
#include "net/asc.h"
#include "net/asfrec.h"
#include "net/cmacc.h"
#include "net/placc.h"
#include "net/sl.h"
#include "net/slacc.h"

#include "base/tcb.h"
#include "net_fixture.h"
#include "net/soctcp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- request bytes from the formats -------------------------------------------------

void be16(Bytes &b, int v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void be32(Bytes &b, int32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(uint32_t(v) >> s));
}
// A counted text: length + 1, the bytes and their NUL; null as 0.
void counted(Bytes &b, const char *s)
{
    if (s == nullptr) {
        be16(b, 0);
        return;
    }
    be16(b, int(strlen(s)) + 1);
    b.insert(b.end(), s, s + strlen(s) + 1);
}
void fixed(Bytes &b, const char *s, size_t n)
{
    std::string t(s);
    t.resize(n, '\0');
    b.insert(b.end(), t.begin(), t.end());
}

// Six-bit text: 3 bytes to 4 characters of A-Z a-z 0-9 . _, high bits first, no fill.
std::string six(const Bytes &in)
{
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += a[(v >> s) & 63];
    }
    if (in.size() - i == 1) {
        out += a[in[i] >> 2];
        out += a[(in[i] & 3) << 4];
    } else if (in.size() - i == 2) {
        out += a[in[i] >> 2];
        out += a[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        out += a[(in[i + 1] & 15) << 2];
    }
    return out;
}

// Items 107 and 116: this client's process.
void proc_items(Bytes &b)
{
    be16(b, 107);
    be32(b, 0);
    be32(b, 4242);
    be32(b, 0);
    counted(b, "clienthost");
    counted(b, nullptr);
    counted(b, "/work/here");
    be16(b, 116);
    be16(b, 8);
    be32(b, 1001);
    be32(b, 1002);
}

struct Shape {
    std::string user = "qvd_root";
    std::string password;           // empty: none
    std::string caller = "qvdengine";
    int reqtype = 6;
    std::string db;
    std::vector<std::pair<std::string, std::string>> env{{"DBPATH", "//demo_tcp"},
                                                        {"CLNT_PAM_CAPABLE", "1"}};
};

// The binary body: 100, the head, items 104, 106, 107, 116, 127.
Bytes binary_body(const Shape &s, bool unknown_item = false)
{
    Bytes b;
    be16(b, 100);
    be16(b, 101);
    be32(b, 61);
    counted(b, "IEEEM");
    be16(b, 108);
    fixed(b, "zodaver", 12);
    counted(b, "9.350");
    counted(b, s.caller.c_str());
    counted(b, "sqli");
    be32(b, 316);
    be32(b, 0);
    be32(b, 0);
    be16(b, 1);
    counted(b, s.user.c_str());
    counted(b, s.password.empty() ? nullptr : s.password.c_str());
    fixed(b, "on", 8);
    be32(b, 61);
    fixed(b, "soctcp", 8);
    be32(b, 1);
    be16(b, 104);
    be16(b, s.reqtype);
    be32(b, 0);
    counted(b, "demo_tcp");
    counted(b, s.db.empty() ? nullptr : s.db.c_str());
    for (int k = 0; k < 4; k++)
        counted(b, nullptr);
    if (unknown_item) {
        be16(b, 200);
        be16(b, 3);
        b.insert(b.end(), {'x', 'y', 'z'});
    }
    be16(b, 106);
    be16(b, int(s.env.size()));
    for (auto &[n, v] : s.env) {
        counted(b, n.c_str());
        counted(b, v.c_str());
    }
    proc_items(b);
    be16(b, 127);
    return b;
}

// The text body: the head, the pairs, " :", the printable block (tag 109), NUL.
Bytes text_body(const Shape &s)
{
    std::string t = "zodaver " + s.user + " " + (s.password.empty() ? "" : "-p" + s.password) +
                    " 9.350 " + s.caller + " " +
                    (s.reqtype == 2 ? "-d" + s.db : std::string("-p")) + " -fIEEEM";
    for (auto &[n, v] : s.env)
        t += " " + n + "=" + v;
    Bytes blk;
    be16(blk, 109);
    be32(blk, 61);
    fixed(blk, "on", 8);
    be32(blk, 61);
    fixed(blk, "soctcp", 8);
    be32(blk, 1);
    be32(blk, 316);
    be32(blk, 0);
    be32(blk, 0);
    fixed(blk, "zodaver", 12);
    counted(blk, "sqli");
    be16(blk, s.reqtype);
    be32(blk, 0);
    counted(blk, "demo_tcp");
    proc_items(blk);
    be16(blk, 127);
    t += " :" + six(blk);
    Bytes b(t.begin(), t.end());
    b.push_back(0);
    return b;
}

enum Hdr { NONE, BIN, TEXT };

// The request with its session header: 6 bytes {length, 1, 61 | m, 0}, or "sq" and their
// six-bit text, or nothing.
Bytes framed(const Bytes &body, Hdr h, int length_delta = 0, bool mux = false)
{
    Bytes hdr;
    be16(hdr, int(body.size()) + 6 + length_delta);
    hdr.push_back(1);
    hdr.push_back(uint8_t(61 | (mux ? 0x80 : 0)));
    be16(hdr, 0);
    Bytes out;
    if (h == BIN)
        out = hdr;
    else if (h == TEXT) {
        std::string t = "sq" + six(hdr);
        out.assign(t.begin(), t.end());
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---- a listener and a raw client ------------------------------------------------------

int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_bytes(int fd, const Bytes &b)
{
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += size_t(n);
    }
}

// Up to upto bytes, until the peer closes or two seconds pass without data.
Bytes recv_some(int fd, size_t upto)
{
    Bytes out;
    uint8_t buf[4096];
    while (out.size() < upto) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            break;
        ssize_t n = recv(fd, buf, std::min(sizeof buf, upto - out.size()), 0);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// A connect response as the client reads it: the header checked by the client's own
// check, the body by its own reader.
/* A response body read by the client's reader, its records freed with it. */
struct ReadResponse {
    ASF_Ctl ctl{};
    int32_t level = 0;
    BParms *b = nullptr;
    Resp *r = nullptr;
    ProcDesc pd{};
    AscPeerFmt pf{};
    int rc;
    explicit ReadResponse(const Bytes &body)
        : rc(ascReadResponse(&ctl, body.data(), int32_t(body.size()), &level, &b, &r, &pd, &pf))
    {
    }
    ~ReadResponse()
    {
        frBParms(1, b);
        frResp(1, r);
        frPInfo(1, &pd);
    }
    ReadResponse(const ReadResponse &) = delete;
    ReadResponse &operator=(const ReadResponse &) = delete;
};

struct Answer {
    int result = -1;    // slRespCheck: 0 accepted, 7 refused, 128 later
    int headers = -1;
    int type = 0, id = 0, word = 0;
    int32_t status = 1, isam = 0, warn = 0;
    std::string detail;
};

Answer read_answer(int fd)
{
    Answer a;
    Bytes hdr = recv_some(fd, 6);
    if (hdr.size() < 6)
        return a;
    SlHdr h{};
    const uint8_t *p = hdr.data();
    int32_t n = 6;
    slHdrGet(&h, &p, &n);
    a.type = h.type;
    a.id = h.id;
    a.word = h.word;
    a.result = slRespCheck(&h, &a.headers);
    ReadResponse got(recv_some(fd, size_t(h.length - 6)));
    if (got.rc == 0) {
        const Resp *r = got.r;
        const BParms *b = got.b;
        a.status = r->body->status;
        a.isam = r->body->isam;
        a.warn = r->body->warn;
        if (r->body->count > 0)
            a.detail.assign(r->body->items[0].text, size_t(r->body->items[0].len));
        EXPECT_STREQ(b->service, "srvtqzn");
        EXPECT_EQ(b->vernum, 316);
        EXPECT_EQ(b->user.kind, 0);
        EXPECT_STREQ(b->protoname, "soctcp");
    }
    return a;
}

// The password check of these tests: alice with "open sesame", bob with "pw", anyone
// without a password from loopback. Records what it was handed.
struct Seen {
    std::string user, password, peer;
    int loopback = -1;
    int calls = 0;
} g_seen;

int test_check(void *, const char *user, const uint8_t *pw, size_t n, int32_t, const char *peer,
               int loopback)
{
    g_seen.calls++;
    g_seen.user = user;
    g_seen.password.assign(reinterpret_cast<const char *>(pw ? pw : (const uint8_t *)""), n);
    g_seen.peer = peer;
    g_seen.loopback = loopback;
    if (strcmp(user, "nobody_here") == 0)
        return CMACC_NO_USER;
    if (n == 0)
        return loopback ? 0 : CMACC_UNTRUSTED;
    std::string p(reinterpret_cast<const char *>(pw), n);
    if ((strcmp(user, "alice") == 0 && p == "open sesame") || (strcmp(user, "bob") == 0 && p == "pw"))
        return 0;
    return CMACC_BAD_PASSWORD;
}

struct Accepting : ::testing::Test {
    CmAccListener *l = nullptr;
    int port = 0;

    void SetUp() override
    {
        g_seen = Seen{};
        cmAccSetPasswordCheck(test_check, nullptr);
        int err = 0;
        ASSERT_EQ(cmAccListen(nullptr, "127.0.0.1", "0", &l, &err), 0) << err;
        char host[64];
        cmAccListenerAddr(l, host, sizeof host, &port);
        EXPECT_STREQ(host, "127.0.0.1");
        ASSERT_GT(port, 0);
    }
    void TearDown() override
    {
        cmAccClose(l);
        cmAccSetPasswordCheck(nullptr, nullptr);
    }

    // Sends bytes from a client thread (paced, when asked) and accepts and reads on this
    // one; the client's descriptor stays open for the test.
    struct Run {
        CmAccConn *c = nullptr;
        int rc = 0, err = 0, client = -1;
    };
    Run run(const Bytes &msg, int timeout_ms = 3000, std::vector<size_t> cuts = {},
            int pause_ms = 0)
    {
        Run r;
        r.client = connect_to(port);
        EXPECT_GE(r.client, 0);
        std::thread t([&] {
            size_t off = 0;
            cuts.push_back(msg.size());
            for (size_t cut : cuts) {
                if (cut > msg.size())
                    cut = msg.size();
                send_bytes(r.client, Bytes(msg.begin() + long(off), msg.begin() + long(cut)));
                off = cut;
                if (pause_ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            }
        });
        EXPECT_EQ(cmAccAccept(l, 2000, &r.c, &r.err), 0) << r.err;
        if (r.c != nullptr)
            r.rc = cmAccReadRequest(r.c, timeout_ms, &r.err);
        t.join();
        return r;
    }
};

// ---- the record of what the request said -----------------------------------------------

TEST_F(Accepting, requests_from_the_formats_in_every_body_and_header_form_are_read)
{
    struct Case {
        bool binary;
        Hdr hdr;
    } cases[] = {{true, BIN}, {true, TEXT}, {false, BIN}, {false, TEXT}, {false, NONE}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.binary ? "binary" : "text") + " body, header " +
                     std::to_string(k.hdr));
        Shape s;
        s.reqtype = 2;
        s.db = "stores";
        Bytes body = k.binary ? binary_body(s) : text_body(s);
        Run r = run(framed(body, k.hdr));
        ASSERT_EQ(r.rc, 0) << r.err;
        const CmAccRequest *q = cmAccRequestOf(r.c);
        EXPECT_EQ(q->form, k.binary ? 1 : 0);
        EXPECT_EQ(q->header, k.hdr == BIN ? 1 : k.hdr == TEXT ? 2 : 0);
        EXPECT_EQ(q->level, 61);
        EXPECT_EQ(q->headers, 0);
        EXPECT_STREQ(q->service, "zodaver");
        EXPECT_STREQ(q->version, "9.350");
        EXPECT_STREQ(q->caller, "qvdengine");
        EXPECT_STREQ(q->iface, "sqli");
        EXPECT_EQ(q->vernum, 316);
        EXPECT_EQ(q->userkind, 1);
        EXPECT_STREQ(q->user, "qvd_root");
        EXPECT_EQ(q->has_password, 0);
        EXPECT_EQ(q->reqtype, 2);
        EXPECT_STREQ(q->database, "stores");
        EXPECT_STREQ(q->server, "demo_tcp");
        EXPECT_EQ(q->floatfmt, 0);
        ASSERT_EQ(q->nenv, 2);
        EXPECT_STREQ(q->envnames[0], "DBPATH");
        EXPECT_STREQ(q->envvalues[0], "//demo_tcp");
        EXPECT_STREQ(q->envnames[1], "CLNT_PAM_CAPABLE");
        EXPECT_EQ(q->pid, 4242);
        EXPECT_STREQ(q->host, "clienthost");
        EXPECT_EQ(q->tty, nullptr);
        EXPECT_STREQ(q->cwd, "/work/here");
        EXPECT_EQ(q->uid, 1001);
        EXPECT_EQ(q->gid, 1002);
        EXPECT_STREQ(q->peer, "127.0.0.1");
        EXPECT_EQ(q->peer_loopback, 1);
        EXPECT_EQ(q->authstatus, 0);

        // Accepted: the client's own reader sees an accept with a binary header, id 61
        // without bit 7 and the server's buffer size; the descriptor then carries the
        // byte stream without headers.
        ASSERT_EQ(cmAccAnswer(r.c, 0, 0, 2, nullptr, &r.err), 0) << r.err;
        Answer a = read_answer(r.client);
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.type, SL_ACCEPT);
        EXPECT_EQ(a.id, 61);
        EXPECT_EQ(a.headers, 0);
        EXPECT_EQ(a.word, 4096);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.warn, 2);
        int fd = cmAccTakeFd(r.c);
        ASSERT_GE(fd, 0);
        cmAccFree(r.c);
        send_bytes(r.client, {0, 84, 0, 12});
        uint8_t got[4] = {};
        EXPECT_EQ(recv(fd, got, 4, MSG_WAITALL), 4);
        EXPECT_EQ(got[1], 84);
        close(fd);
        close(r.client);
    }
}

TEST_F(Accepting, an_empty_caller_word_and_a_header_asking_for_multiplexing_are_understood)
{
    Shape s;
    s.caller = "";
    s.reqtype = 2;
    s.db = "stores";
    // Text "zodaver qvd_root  9.350  -dstores -fIEEEM ...": the option moves up a word.
    Run r = run(framed(text_body(s), BIN, 0, true));
    ASSERT_EQ(r.rc, 0) << r.err;
    const CmAccRequest *q = cmAccRequestOf(r.c);
    EXPECT_STREQ(q->caller, "");
    EXPECT_EQ(q->reqtype, 2);
    EXPECT_STREQ(q->database, "stores");
    EXPECT_EQ(q->floatfmt, 0);
    EXPECT_EQ(q->mux_asked, 1);
    EXPECT_EQ(q->headers, 0);
    ASSERT_EQ(cmAccAnswer(r.c, 0, 0, 0, nullptr, &r.err), 0);
    Answer a = read_answer(r.client);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.headers, 0);  // not granted
    cmAccFree(r.c);
    close(r.client);
}

TEST_F(Accepting, the_client_librarys_writers_are_read_in_both_forms)
{
    struct Case {
        const char *user;
        const char *password;
        const char *envvalue;
        const char *caller;
        const char *db;             // type 2 with it, else type 6
        int want_binary;
    } cases[] = {
        {"bob", "pw", "Y4MD-", "qvdengine", nullptr, 0},    // text form with a password
        {"alice", "open sesame", "Y4MD-", "qvdengine", nullptr, 1},  // a blank: binary
        {"qvd_root", nullptr, "a=b", "qvdengine", nullptr, 1},       // '=': binary form
        {"qvd_root", nullptr, "Y4MD-", "", "stores", 0},    // empty caller word, text form
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.user);
        g_seen = Seen{};
        BParms b{};
        strcpy(b.service, "zodaver");
        char version[] = "9.350", iface[] = "sqli";
        b.version = version;
        b.caller = const_cast<char *>(k.caller);
        b.iface = iface;
        b.vernum = 316;
        b.user.kind = 1;
        b.user.name = const_cast<char *>(k.user);
        b.user.password = const_cast<char *>(k.password);
        memcpy(b.srvtype, "on", 3);
        b.level = -1;
        memcpy(b.protoname, "soctcp", 7);
        b.last = -1;
        char server[] = "demo_tcp";
        ReqInfo ri{};
        ri.reqtype = k.db != nullptr ? 2 : 6;
        ri.server = server;
        ri.database = const_cast<char *>(k.db);
        Req req{1, &ri};
        char n0[] = "DBDATE", v0[] = "Y4MD-";
        char *names[] = {n0};
        char *values[] = {k.envvalue ? const_cast<char *>(k.envvalue) : v0};
        SqlEnv env{1, names, values};
        char host[] = "h", cwd[] = "/";
        ProcDesc pd{0, 77, 0, host, nullptr, cwd, 5, 6, 0};
        uint8_t msg[ASC_REQMAX + SL_HDRTEXTLEN];
        AscBuf buf{msg + SL_HDRTEXTLEN, 0, ASC_REQMAX - SL_HDRLEN};
        ASF_Ctl ctl{};
        int binary = -1;
        ASSERT_EQ(ascWriteRequest(&ctl, &buf, &b, &req, &env, &pd, &binary), 0) << ctl.asfcode;
        EXPECT_EQ(binary, k.want_binary);
        // The header as the client's session layer writes it: binary in front of a
        // binary request, its text form in front of a text one.
        uint8_t *data = msg + SL_HDRTEXTLEN;
        int32_t len = buf.len;
        ASSERT_EQ(slHdrPut(msg, &data, &len, SL_CONNECT, 61, 0), 0);
        Bytes wire;
        if (binary) {
            wire.assign(data, data + len);
        } else {
            char t[SL_HDRTEXTLEN];
            slHdrText(data, t);
            wire.assign(t, t + SL_HDRTEXTLEN);
            wire.insert(wire.end(), data + SL_HDRLEN, data + len);
        }
        Run r = run(wire);
        ASSERT_EQ(r.rc, 0) << r.err;
        const CmAccRequest *q = cmAccRequestOf(r.c);
        EXPECT_EQ(q->form, k.want_binary);
        EXPECT_STREQ(q->user, k.user);
        EXPECT_EQ(q->has_password, k.password != nullptr ? 1 : 0);
        EXPECT_STREQ(q->caller, k.caller);
        EXPECT_EQ(q->reqtype, k.db != nullptr ? 2 : 6);
        if (k.db != nullptr) {
            EXPECT_STREQ(q->database, k.db);
        }
        EXPECT_STREQ(q->server, "demo_tcp");
        ASSERT_EQ(q->nenv, 1);
        EXPECT_STREQ(q->envvalues[0], values[0]);
        EXPECT_EQ(q->pid, 77);
        EXPECT_EQ(q->authstatus, 0);
        // The whole password reached the check, and only the check.
        EXPECT_EQ(g_seen.password, k.password ? k.password : "");
        EXPECT_EQ(g_seen.loopback, 1);
        ASSERT_EQ(cmAccAnswer(r.c, 0, 0, 0, nullptr, &r.err), 0);
        EXPECT_EQ(read_answer(r.client).result, 0);
        cmAccFree(r.c);
        close(r.client);
    }
}

// ---- refusals ---------------------------------------------------------------------------

TEST_F(Accepting, refusals_reach_the_client_with_their_status_and_close_the_connection)
{
    struct Case {
        const char *user;
        const char *password;
        int32_t server_status;  // what the server answers
        int32_t want;           // what the client reads
        int want_result;
        const char *detail;
    } cases[] = {
        {"nobody_here", "", 0, CMACC_NO_USER, 7, "nobody_here@127.0.0.1"},
        {"bob", "wrong", 0, CMACC_BAD_PASSWORD, 7, "bob@127.0.0.1"},
        {"qvd_root", "", -27009, -27009, 7, "too many sessions"},
        {"qvd_root", "", CMACC_LATER, 0, 128, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.user);
        Shape s;
        s.user = k.user;
        s.password = k.password;
        Run r = run(framed(binary_body(s), BIN));
        ASSERT_EQ(r.rc, 0) << r.err;
        const char *detail = k.server_status == -27009 ? "too many sessions" : nullptr;
        // Accepting a user the check refused still refuses.
        ASSERT_EQ(cmAccAnswer(r.c, k.server_status, 0, 0, detail, &r.err), 0);
        Answer a = read_answer(r.client);
        EXPECT_EQ(a.result, k.want_result);
        EXPECT_EQ(a.type, k.want_result == 7 ? SL_REFUSE : SL_LATER);
        EXPECT_EQ(a.status, k.want);
        EXPECT_EQ(a.detail, k.detail);
        EXPECT_EQ(cmAccTakeFd(r.c), -1);
        // Closed behind the answer.
        uint8_t x;
        EXPECT_EQ(recv(r.client, &x, 1, 0), 0);
        cmAccFree(r.c);
        close(r.client);
    }
}

// A body of tag 110 or 111 read as the client reads it: its tag (and the refusal word
// of 111) first, then the rest in the shape of a plain answer.
struct Later {
    int tag = 0, refused = -1;
    bool item = false;
    int32_t status = 1;
    std::string detail;
};

Later read_body(const Bytes &body)
{
    Later l;
    if (body.size() < 4)
        return l;
    l.tag = body[0] << 8 | body[1];
    const size_t skip = l.tag == 111 ? 4 : 2;
    if (l.tag == 111)
        l.refused = body[2] << 8 | body[3];
    Bytes rest{0, 100};
    rest.insert(rest.end(), body.begin() + long(skip), body.end());
    ReadResponse got(rest);
    // A body without answer item is refused by the plain reader with -25569.
    l.item = got.rc == 0;
    EXPECT_TRUE(got.rc == 0 || got.ctl.asfcode == ASCE_BADRESP) << got.ctl.asfcode;
    if (got.rc == 0) {
        l.status = got.r->body->status;
        if (got.r->body->count > 0)
            l.detail.assign(got.r->body->items[0].text, size_t(got.r->body->items[0].len));
    }
    return l;
}

// The out path of these tests: keeps what it is handed.
int keep_out(void *arg, const uint8_t *p, size_t n)
{
    static_cast<Bytes *>(arg)->insert(static_cast<Bytes *>(arg)->end(), p, p + n);
    return 0;
}

TEST_F(Accepting, a_bind_answers_first_and_the_final_answer_follows_through_the_out_path)
{
    struct Case {
        const char *user;
        int32_t status;      // the final answer the server gives
        int32_t want;        // the status in it
        bool out_path;       // through an out path, or plainly on the connection
        bool client_closes;  // the client closes its side after reading a refusal
    } cases[] = {
        {"qvd_root", 0, 0, true, false},
        {"qvd_root", 0, 0, false, false},
        {"nobody_here", 0, CMACC_NO_USER, true, true},
        {"qvd_root", -27009, -27009, false, true},
        {"qvd_root", -27009, -27009, true, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.user) + " " + std::to_string(k.status) +
                     (k.out_path ? " out path" : " plain"));
        Shape s;
        s.user = k.user;
        Run r = run(framed(binary_body(s), BIN));
        ASSERT_EQ(r.rc, 0) << r.err;
        ASSERT_EQ(cmAccBind(r.c, &r.err), 0) << r.err;
        // The preliminary answer: an accepting header and tag 110 without answer item,
        // whatever the final answer will be.
        Bytes hdr = recv_some(r.client, 6);
        ASSERT_EQ(hdr.size(), 6u);
        EXPECT_EQ(hdr[2], SL_ACCEPT);
        EXPECT_EQ(hdr[3], 61);
        Later pre = read_body(recv_some(r.client, size_t((hdr[0] << 8 | hdr[1]) - 6)));
        EXPECT_EQ(pre.tag, 110);
        EXPECT_FALSE(pre.item);
        EXPECT_GE(cmAccFd(r.c), 0) << "the descriptor of the modules' handshake";
        EXPECT_EQ(cmAccAnswer(r.c, CMACC_LATER, 0, 0, nullptr, &r.err), -1)
            << "a final answer accepts or refuses";
        EXPECT_EQ(r.err, -25563);

        Bytes out;
        if (k.out_path)
            cmAccSetOutPath(r.c, keep_out, &out);
        if (k.client_closes)
            shutdown(r.client, SHUT_WR);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(cmAccAnswer(r.c, k.status, 0, 0, nullptr, &r.err), 0) << r.err;
        const auto waited = std::chrono::steady_clock::now() - t0;
        // The final answer is a data message without session header.
        Bytes fin = out;
        if (!k.out_path) {
            // What arrives until the connection has been quiet for 100 ms.
            uint8_t buf[4096];
            for (int wait = 2000;; wait = 100) {
                pollfd p{r.client, POLLIN, 0};
                ssize_t n = poll(&p, 1, wait) > 0 ? recv(r.client, buf, sizeof buf, MSG_PEEK) : 0;
                if (n <= 0 || size_t(n) == fin.size())
                    break;
                fin.assign(buf, buf + n);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            recv(r.client, buf, fin.size(), 0);
        }
        Later f = read_body(fin);
        EXPECT_EQ(f.tag, 111);
        EXPECT_EQ(f.refused, k.want != 0 ? 1 : 0);
        EXPECT_TRUE(f.item);
        EXPECT_EQ(f.status, k.want);
        if (k.want == CMACC_NO_USER) {
            EXPECT_EQ(f.detail, "nobody_here@127.0.0.1");
        }
        if (k.out_path) {
            pollfd p{r.client, POLLIN, 0};
            if (k.want == 0) {
                EXPECT_EQ(poll(&p, 1, 50), 0) << "nothing of it went plainly";
            }
        }
        if (k.want == 0) {
            const int fd = cmAccTakeFd(r.c);
            EXPECT_GE(fd, 0);
            close(fd);
        } else {
            // A refused client has its time to read the answer, then the connection ends.
            EXPECT_EQ(cmAccTakeFd(r.c), -1);
            uint8_t x;
            EXPECT_EQ(recv(r.client, &x, 1, 0), 0);
            if (k.client_closes)
                EXPECT_LT(waited, std::chrono::milliseconds(1000));
            else
                EXPECT_GE(waited, std::chrono::milliseconds(2900));
        }
        cmAccFree(r.c);
        close(r.client);
    }
}

TEST(AcceptCheck, a_passwordless_user_is_trusted_only_from_loopback_and_passwords_are_wiped)
{
    cmAccSetPasswordCheck(nullptr, nullptr);  // the built-in rule
    struct Case {
        const char *peer;
        const char *password;
        int want;
    } cases[] = {
        {"127.0.0.1", nullptr, 0},           {"127.8.9.1", "", 0},
        {"::1", nullptr, 0},                 {"::ffff:127.0.0.1", nullptr, 0},
        {"192.0.2.7", nullptr, CMACC_UNTRUSTED}, {"::ffff:192.0.2.7", nullptr, CMACC_UNTRUSTED},
        {"2001:db8::1", nullptr, CMACC_UNTRUSTED}, {"localhost", nullptr, CMACC_UNTRUSTED},
        {"127.0.0.1", "secret", CMACC_BAD_PASSWORD},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.peer);
        char name[] = "someone";
        char *pw = k.password ? meStrDup(1, k.password) : nullptr;
        UserBlock u{1, name, pw, 0, 0};
        CmVerify v{&u, k.peer, 1, 0, "zodaver", 0, 0, nullptr};
        ASF_Ctl ctl{};
        int r = cmConVerf(&ctl, &v);
        EXPECT_EQ(r, k.want == 0 ? 0 : -1);
        if (k.want != 0) {
            EXPECT_EQ(ctl.asfcode, ASF_IDCHECK);
            EXPECT_EQ(ctl.oserr, k.want);
            EXPECT_EQ(std::string(ctl.errstr), std::string("someone@") + k.peer);
        } else {
            EXPECT_NE(u.w1 & 2, 0);
        }
        if (pw != nullptr) {
            for (size_t i = 0; i < strlen(k.password); i++)
                EXPECT_EQ(pw[i], 0);
            meFree(reinterpret_cast<void *>(intptr_t(1)), pw);
        }
        meFree(reinterpret_cast<void *>(intptr_t(1)), v.name);
    }
    // No name: nobody to check.
    UserBlock nameless{1, nullptr, nullptr, 0, 0};
    CmVerify v{&nameless, "127.0.0.1", 1, 0, "zodaver", 0, 0, nullptr};
    ASF_Ctl ctl{};
    EXPECT_EQ(cmConVerf(&ctl, &v), -1);
    EXPECT_EQ(ctl.oserr, CMACC_NO_USER);
    // Kinds other than 0 and 1, and a user kind other than 1 under the password check.
    char n[] = "x";
    UserBlock u17{17, n, nullptr, 0, 0};
    EXPECT_EQ(chkAuth(nullptr, &u17, "127.0.0.1", 1, nullptr, nullptr, nullptr, nullptr, ""),
              -25561);
    EXPECT_EQ(chkAuth(nullptr, &u17, "127.0.0.1", 16, nullptr, nullptr, nullptr, nullptr, ""),
              -25561);
    EXPECT_EQ(chkAuth(nullptr, &u17, "192.0.2.1", 0, nullptr, nullptr, nullptr, nullptr, ""), 0);
}

// ---- bad input ---------------------------------------------------------------------------

TEST_F(Accepting, bad_requests_get_a_clear_error_and_the_connection_is_closed)
{
    Shape s;
    Bytes bin = binary_body(s);
    Bytes text = text_body(s);
    // A counted text running past its message: the caller word claims 2000 bytes.
    Bytes past = bin;
    size_t at = 2 + 2 + 4 + 8 + 2 + 12 + 8;  // after "9.350"
    past[at] = 0x07;
    past[at + 1] = 0xd0;
    // The text body with its printable block's tag spoiled.
    Bytes badblock = text;
    std::string tb(badblock.begin(), badblock.end());
    size_t colon = tb.find(" :");
    badblock[colon + 2] = 'B';
    Bytes big(2100, 'x');
    struct Case {
        const char *name;
        Bytes msg;
        int want;
    } cases[] = {
        {"length 2057", framed(Bytes(2051, 1), BIN), SLE_PROTO},
        {"text header with length 2057", framed(Bytes(2051, 1), TEXT), SLE_PROTO},
        {"header of a data message", [&] { Bytes m = framed(bin, BIN); m[2] = 6; return m; }(),
         SLACC_MALFORMED},
        {"counted text past its message", framed(past, BIN), SLACC_MALFORMED},
        {"binary body without header", bin, SLACC_MALFORMED},
        {"printable block of another tag", framed(badblock, BIN), SLACC_MALFORMED},
        {"unknown option letter",
         [&] {
             std::string t = "zodaver u  9.350 c -q -fIEEEM";
             Bytes b(t.begin(), t.end());
             b.push_back(0);
             return framed(b, BIN);
         }(),
         SLACC_MALFORMED},
        {"text without NUL and header", [&] { Bytes b = big; b[0] = 'z'; b[1] = 'o'; return b; }(),
         SLE_PROTO},
        {"too short a header", {0, 8, 1, 61, 0, 0, 0, 100}, SLACC_MALFORMED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Run r = run(k.msg);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, k.want);
        EXPECT_EQ(cmAccAnswer(r.c, 0, 0, 0, nullptr, nullptr), -1);
        uint8_t x;
        pollfd p{r.client, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        EXPECT_LE(recv(r.client, &x, 1, 0), 0);  // closed, nothing answered
        cmAccFree(r.c);
        close(r.client);
    }
}

TEST_F(Accepting, an_unknown_item_is_skipped_and_a_request_in_pieces_is_put_together)
{
    Shape s;
    Bytes msg = framed(binary_body(s, true), BIN);
    // A header split 4 + 2, then the body in uneven pieces.
    Run r = run(msg, 3000, {4, 6, 7, 40, 41, 200}, 20);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(cmAccRequestOf(r.c)->reqtype, 6);
    EXPECT_EQ(cmAccRequestOf(r.c)->nenv, 2);
    cmAccFree(r.c);
    close(r.client);
}

TEST_F(Accepting, a_client_that_trickles_or_sends_nothing_is_closed_after_the_time_out)
{
    Shape s;
    Bytes msg = framed(text_body(s), TEXT);
    std::vector<size_t> cuts;
    for (size_t k = 1; k < 12; k++)
        cuts.push_back(k);  // a byte every 100 ms: never complete within 500 ms
    auto t0 = std::chrono::steady_clock::now();
    Run r = run(msg, 500, cuts, 100);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, CMACC_TIMEOUT);
    EXPECT_LT(took, std::chrono::seconds(3));
    cmAccFree(r.c);
    close(r.client);

    Run silent = run({}, 300);
    EXPECT_EQ(silent.rc, -1);
    EXPECT_EQ(silent.err, CMACC_TIMEOUT);
    uint8_t x;
    EXPECT_EQ(recv(silent.client, &x, 1, 0), 0);
    cmAccFree(silent.c);
    close(silent.client);

    // No connection at all within the wait.
    CmAccConn *none = nullptr;
    int err = 0;
    EXPECT_EQ(cmAccAccept(l, 50, &none, &err), -1);
    EXPECT_EQ(err, CMACC_TIMEOUT);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Accepting, a_slow_client_delays_no_other_when_requests_are_read_on_their_own_threads)
{
    Shape s;
    Bytes msg = framed(binary_body(s), BIN);
    int slow = connect_to(port), fast = connect_to(port);
    ASSERT_GE(slow, 0);
    ASSERT_GE(fast, 0);
    CmAccConn *cs = nullptr, *cf = nullptr;
    int err = 0;
    ASSERT_EQ(cmAccAccept(l, 2000, &cs, &err), 0) << err;
    ASSERT_EQ(cmAccAccept(l, 2000, &cf, &err), 0) << err;
    send_bytes(slow, Bytes(msg.begin(), msg.begin() + 10));  // and then nothing
    send_bytes(fast, msg);
    int rs = 0, rf = 0, es = 0, ef = 0;
    auto t0 = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration fast_took{};
    std::thread a([&] { rs = cmAccReadRequest(cs, 1500, &es); });
    std::thread b([&] {
        rf = cmAccReadRequest(cf, 1500, &ef);
        fast_took = std::chrono::steady_clock::now() - t0;
    });
    a.join();
    b.join();
    EXPECT_EQ(rf, 0) << ef;
    EXPECT_LT(fast_took, std::chrono::milliseconds(1000));
    EXPECT_EQ(rs, -1);
    EXPECT_EQ(es, CMACC_TIMEOUT);
    cmAccFree(cs);
    cmAccFree(cf);
    close(slow);
    close(fast);
}

// ---- the listener from sqlhosts ----------------------------------------------------------

TEST(AcceptListen, a_server_listens_where_its_sqlhosts_entry_says)
{
    char dir[] = "/tmp/qvd_accept_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/sqlhosts";
    FILE *f = fopen(path.c_str(), "w");
    fprintf(f, "demo_tcp onsoctcp 127.0.0.1 0\nother_shm onipcshm 127.0.0.1 demo\n");
    fclose(f);
    setenv("TESSARONSQLHOSTS", path.c_str(), 1);
    CmAccListener *l = nullptr;
    int err = 0;
    ASSERT_EQ(cmAccListen("demo_tcp", nullptr, nullptr, &l, &err), 0) << err;
    char host[64];
    int port = 0;
    cmAccListenerAddr(l, host, sizeof host, &port);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_GT(port, 0);
    EXPECT_GE(cmAccListenerFd(l), 0);
    cmAccClose(l);
    EXPECT_EQ(cmAccListen("missing", nullptr, nullptr, &l, &err), -1);
    EXPECT_EQ(err, -25555);
    EXPECT_EQ(cmAccListen("other_shm", nullptr, nullptr, &l, &err), -1);
    EXPECT_EQ(err, -25592);
    unsetenv("TESSARONSQLHOSTS");
    unlink(path.c_str());
    rmdir(dir);
}

// ---- the pieces, without a connection ------------------------------------------------------

TEST(AcceptText, words_are_cut_in_place_and_counted_to_fifty)
{
    struct Case {
        std::string text;
        int want;
        std::vector<std::string> words;
    } cases[] = {
        {"", 0, {}},
        {"a  b\nc ", 3, {"a", "b", "c"}},
        {" lead", 2, {"", "lead"}},
    };
    for (auto &k : cases) {
        std::vector<uint8_t> b(k.text.begin(), k.text.end());
        b.push_back(0);
        AscBuf d{b.data(), int32_t(k.text.size()), int32_t(b.size())};
        char *w[PF_MAXWORDS + 1];
        ASSERT_EQ(parse_request(&d, PF_MAXWORDS, w), k.want) << k.text;
        for (int i = 0; i < k.want; i++)
            EXPECT_EQ(k.words[size_t(i)], w[i]);
        EXPECT_EQ(w[k.want], nullptr);
    }
    for (int n : {50, 51}) {
        std::string t;
        for (int i = 0; i < n; i++)
            t += "w ";
        std::vector<uint8_t> b(t.begin(), t.end());
        b.push_back(0);
        AscBuf d{b.data(), int32_t(t.size()), int32_t(b.size())};
        char *w[PF_MAXWORDS + 1];
        EXPECT_EQ(parse_request(&d, PF_MAXWORDS, w), n == 50 ? 50 : -1);
    }
    // The NUL must follow the text.
    uint8_t nonul[] = {'a', 'b'};
    AscBuf d{nonul, 2, 2};
    char *w[4];
    EXPECT_EQ(parse_request(&d, 3, w), -1);
}

TEST(AcceptText, the_option_word_gives_the_request_type_and_its_names)
{
    struct Case {
        std::string words;
        int type;
        int32_t flags;
        const char *db;
        const char *third;
        const char *fourth;
        const char *fifth;
        const char *sixth;
    } cases[] = {
        {"zodaver u 9.350 c -p", 6, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"zodaver u 9.350 c -dsales -e", 2, 4, "sales", nullptr, nullptr, nullptr, nullptr},
        {"zodaver u 9.350 c -Xsales", 11, 0, "sales", nullptr, nullptr, nullptr, nullptr},
        {"zodaver u 9.350 c -lsome", 7, 0, nullptr, "some", nullptr, nullptr, nullptr},
        {"zodaver u 9.350 c -csales cdir -b", 1, 0x801, "sales", "cdir", nullptr, nullptr, nullptr},
        {"zodaver u 9.350 c -csales -", 1, 1, "sales", nullptr, nullptr, nullptr, nullptr},
        {"zodaver u 9.350 c -ndb -l", 4, 0x80, "db", nullptr, nullptr, nullptr, nullptr},
        {"zodaver u 9.350 c -rdb", 5, 0, "db", nullptr, nullptr, nullptr, nullptr},
        {"zodaver u 9.350 c -sdb - -lfile", 3, 0x82, "db", nullptr, "file", nullptr, nullptr},
        {"zodaver u 9.350 c -p -gr six five", 6, 0x10, nullptr, nullptr, nullptr, "five", "six"},
        {"zodaver u 9.350 c -t -g six five", 8, 0, nullptr, nullptr, nullptr, nullptr, "six"},
        {"zodaver u 9.350 c", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.words);
        std::vector<uint8_t> b(k.words.begin(), k.words.end());
        b.push_back(0);
        AscBuf d{b.data(), int32_t(k.words.size()), int32_t(b.size())};
        char *w[PF_MAXWORDS + 1];
        int n = parse_request(&d, PF_MAXWORDS, w);
        ReqInfo ri{};
        ASF_Ctl ctl{};
        ASSERT_EQ(pfchkarg4(&ctl, &ri, n, w), 0) << ctl.asfcode;
        EXPECT_EQ(ri.reqtype, k.type);
        EXPECT_EQ(ri.flags, k.flags);
        auto same = [](const char *a, const char *b) {
            return (a == nullptr && b == nullptr) || (a && b && strcmp(a, b) == 0);
        };
        EXPECT_TRUE(same(ri.database, k.db)) << (ri.database ? ri.database : "(null)");
        EXPECT_TRUE(same(ri.opt[0], k.third));
        EXPECT_TRUE(same(ri.opt[1], k.fourth));
        EXPECT_TRUE(same(ri.opt[2], k.fifth));
        EXPECT_TRUE(same(ri.opt[3], k.sixth));
        Req *r = static_cast<Req *>(meAlloc(nullptr, sizeof(Req)));
        r->kind = 1;
        r->info = static_cast<ReqInfo *>(meAlloc(nullptr, sizeof(ReqInfo)));
        *r->info = ri;
        frReq(1, r);
    }
    EXPECT_EQ(str_fltarg("-fIEEEM"), 0);
    EXPECT_EQ(str_fltarg("-f"), 16);
    EXPECT_EQ(str_fltarg("-fVAX"), 16);
    EXPECT_EQ(str_fltarg(nullptr), 1);
}

TEST(AcceptText, a_text_request_without_printable_block_is_a_level_50_request)
{
    std::string t = "zodaver ann -psecret 9.350 caller -dsales -fIEEEM DBDATE=Y4MD-";
    std::vector<uint8_t> b(t.begin(), t.end());
    b.push_back(0);
    AscBuf d{b.data(), int32_t(b.size()), int32_t(b.size())};
    int32_t level = 0;
    BParms *bp = nullptr;
    Req *rq = nullptr;
    SqlEnv *env = nullptr;
    ProcDesc pd{};
    AscPeerFmt pf{};
    ASF_Ctl ctl{};
    ASSERT_EQ(pfReadText(&ctl, &d, &level, &bp, &rq, &env, &pd, &pf), 0) << ctl.asfcode;
    EXPECT_EQ(level, 50);
    EXPECT_STREQ(bp->service, "zodaver");
    EXPECT_STREQ(bp->user.password, "secret");
    EXPECT_STREQ(bp->caller, "caller");
    EXPECT_EQ(bp->srvtype[0], 0);
    EXPECT_EQ(bp->last, 1);
    EXPECT_EQ(rq->info->reqtype, 2);
    EXPECT_STREQ(rq->info->database, "sales");
    ASSERT_EQ(env->count, 1);
    EXPECT_STREQ(env->names[0], "DBDATE");
    EXPECT_EQ(pd.pid, -1);
    EXPECT_EQ(pf.floatfmt, 0);
    // The password's bytes are gone from the buffer.
    EXPECT_EQ(std::string(b.begin(), b.end()).find("secret"), std::string::npos);
    frBParms(1, bp);
    frReq(1, rq);
    frSqlEnv(1, env);
}

TEST(AcceptText, a_printable_block_of_tag_101_carries_the_whole_binary_request)
{
    Shape s;
    s.user = "carol";
    s.reqtype = 2;
    s.db = "stores";
    Bytes bin = binary_body(s);
    Bytes head(bin.begin() + 2, bin.end());  // from tag 101 on
    std::string t = "zodaver x  9.350 c -p -fIEEEM :" + six(head);
    std::vector<uint8_t> b(t.begin(), t.end());
    b.push_back(0);
    int32_t level = 0;
    BParms *bp = nullptr;
    Req *rq = nullptr;
    SqlEnv *env = nullptr;
    ProcDesc pd{};
    AscPeerFmt pf{};
    ASF_Ctl ctl{};
    int binary = -1;
    ASSERT_EQ(pfReadRequest(&ctl, b.data(), int32_t(b.size()), &level, &bp, &rq, &env, &pd, &pf,
                            &binary),
              0)
        << ctl.asfcode;
    EXPECT_EQ(binary, 0);
    EXPECT_EQ(level, 61);
    EXPECT_STREQ(bp->user.name, "carol");
    EXPECT_EQ(rq->info->reqtype, 2);
    EXPECT_STREQ(rq->info->database, "stores");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->count, 2);
    EXPECT_EQ(pd.pid, 4242);
    frBParms(1, bp);
    frReq(1, rq);
    frSqlEnv(1, env);
    frPInfo(1, &pd);
}

TEST(AcceptSession, the_collector_takes_no_byte_past_the_request)
{
    Shape s;
    Bytes body = binary_body(s);
    for (Hdr h : {BIN, TEXT, NONE}) {
        Bytes m = framed(h == NONE ? text_body(s) : body, h);
        SlAccIn in;
        slAccInit(&in);
        size_t off = 0;
        int r = 1;
        while (r == 1) {
            int32_t want = slAccWant(&in);
            ASSERT_GT(want, 0);
            size_t n = std::min<size_t>(size_t(want), std::min<size_t>(3, m.size() - off));
            r = slAccFeed(&in, m.data() + off, int32_t(n));
            off += n;
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(off, m.size());
        EXPECT_EQ(in.form, h == BIN ? SLACC_BINHDR : h == TEXT ? SLACC_TEXTHDR : SLACC_NOHDR);
        EXPECT_EQ(slAccWant(&in), 0);
    }
    // Exactly 2056 bytes in all with a text header are accepted; 2057 are not.
    for (int total : {2056, 2057}) {
        Bytes m = framed(Bytes(size_t(total - 6), 'x'), TEXT);
        SlAccIn in;
        slAccInit(&in);
        size_t off = 0;
        int r = 1;
        while (r == 1 && off < m.size()) {
            size_t n = std::min<size_t>(size_t(slAccWant(&in)), m.size() - off);
            r = slAccFeed(&in, m.data() + off, int32_t(n));
            off += n;
        }
        EXPECT_EQ(r, total == 2056 ? 0 : SLE_PROTO) << total;
    }
    // A piece that runs past the end of the request is refused, not cut.
    Bytes m = framed(body, BIN);
    m.push_back(9);
    SlAccIn in;
    slAccInit(&in);
    EXPECT_EQ(slAccFeed(&in, m.data(), int32_t(m.size())), SLE_PROTO);
}


// ---- through the association layer ---------------------------------------------------------

struct AcceptAsf : NetLayer {
    ASF_Request lreq{};
    Assocctl *listener = nullptr;
    int port = 0;

    void SetUp() override
    {
        NetLayer::SetUp();
        g_seen = Seen{};
        cmAccSetPasswordCheck(test_check, nullptr);
        ASF_Init(ASF_LISTEN, &lreq);
        lreq.u.listen.addrkind = 1;
        lreq.u.listen.addr = addr;
        ASSERT_EQ(ASF_Call(&ctl, &lreq), 0) << ctl.asfcode;
        listener = lreq.u.listen.assoc;
        ASSERT_NE(listener, nullptr);
        EXPECT_EQ(asfglbctl->nlis, 1);
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(static_cast<socstate *>(listener->netcb->state)->fd,
                    reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
    }
    void TearDown() override
    {
        ASF_Ctl c = caller_ctl();
        c.ascid = listener;
        EXPECT_EQ(cmAccStopListen(&c), 0);
        // An indication leaves the listener pending, where only an abort ends it.
        ASF_Request ab{};
        ASF_Init(ASF_ABORT, &ab);
        EXPECT_EQ(ASF_Call(&c, &ab), 0) << c.asfcode;
        EXPECT_EQ(asfglbctl->nlis, 0);
        cmAccSetPasswordCheck(nullptr, nullptr);
        NetLayer::TearDown();
    }
    char addr[32] = "127.0.0.1|0|soctcp";

    // A client that has sent msg, and the listener's control block for an indication.
    int client_sending(const Bytes &msg)
    {
        int fd = connect_to(port);
        EXPECT_GE(fd, 0);
        send_bytes(fd, msg);
        return fd;
    }
    ASF_Ctl on(Assocctl *a, int timeout = 3000)
    {
        ASF_Ctl c = caller_ctl();
        c.ascid = a;
        c.timeout = timeout;
        return c;
    }
};

TEST_F(AcceptAsf, an_indication_reads_the_request_and_a_response_accepts_it)
{
    Shape s;
    s.reqtype = 2;
    s.db = "stores";
    int client = client_sending(framed(text_body(s), TEXT));
    ASF_Ctl c = on(listener);
    ASF_Request ind{};
    ASF_Init(ASF_INDICATION, &ind);
    ASSERT_EQ(ASF_Call(&c, &ind), 0) << c.asfcode;
    Assocctl *acc = ind.u.ind.assoc;
    ASSERT_NE(acc, nullptr);
    alCS *n = acc->alcs;
    EXPECT_EQ(n->kind, ASF_KIND_ACC);
    EXPECT_EQ(asfglbctl->nacc, 1);
    EXPECT_STREQ(n->bparms->user.name, "qvd_root");
    EXPECT_EQ(n->bparms->user.password, nullptr);
    EXPECT_EQ(n->req->info->reqtype, 2);
    EXPECT_STREQ(n->req->info->database, "stores");
    EXPECT_STREQ(n->req->info->server, "demo_tcp");
    EXPECT_STREQ(n->peer.pd.host, "127.0.0.1");
    EXPECT_EQ(n->peer.pd.pid, 4242);
    EXPECT_STREQ(n->peer.name, "qvd_root");
    ASSERT_EQ(n->env->count, 2);

    ASF_Ctl rc = on(acc);
    ASF_Request res{};
    ASF_Init(ASF_RESPONSE, &res);
    CmAccResp answer{0, 0, 2, nullptr};
    res.u.resp.cm[0] = &answer;
    ASSERT_EQ(ASF_Call(&rc, &res), 0) << rc.asfcode;
    Answer a = read_answer(client);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.warn, 2);
    EXPECT_EQ(n->state, ASF_ST_ASSOC);
    int fd = cmAccTakeAssocFd(&rc);
    ASSERT_GE(fd, 0);
    ASF_Request rel{};
    ASF_Init(ASF_RELEASE, &rel);
    EXPECT_EQ(ASF_Call(&rc, &rel), 0) << rc.asfcode;
    EXPECT_EQ(asfglbctl->nacc, 0);
    send_bytes(client, {0, 56});
    uint8_t got[2] = {};
    EXPECT_EQ(recv(fd, got, 2, MSG_WAITALL), 2);
    EXPECT_EQ(got[1], 56);
    close(fd);
    close(client);
}

TEST_F(AcceptAsf, an_indication_in_two_halves_with_a_refused_user_ends_in_a_refusal)
{
    Shape s;
    s.user = "bob";
    s.password = "wrong";
    int client = client_sending(framed(binary_body(s), BIN));
    ASF_Ctl c = on(listener);
    ASF_Request accp{};
    ASF_Init(ASF_INDACCP, &accp);
    ASSERT_EQ(ASF_Call(&c, &accp), 0) << c.asfcode;
    Assocctl *acc = accp.u.ind.assoc;
    ASSERT_NE(acc, nullptr);
    ASF_Request recvreq{};
    ASF_Init(ASF_INDRECV, &recvreq);
    recvreq.u.ind.assoc = acc;
    ASF_Ctl c2 = on(listener);
    EXPECT_EQ(ASF_Call(&c2, &recvreq), -1);
    EXPECT_EQ(c2.asfcode, ASF_IDCHECK);
    EXPECT_EQ(c2.oserr, CMACC_BAD_PASSWORD);
    EXPECT_STREQ(c2.errstr, "bob@127.0.0.1");
    EXPECT_EQ(g_seen.password, "wrong");
    EXPECT_EQ(acc->alcs->bparms->user.password, nullptr);

    // Even an accepting response refuses a user the check refused.
    ASF_Ctl rc = on(acc);
    ASF_Request res{};
    ASF_Init(ASF_RESPONSE, &res);
    ASSERT_EQ(ASF_Call(&rc, &res), 0) << rc.asfcode;
    EXPECT_EQ(rc.ascid, nullptr);  // freed by the refusal
    EXPECT_EQ(asfglbctl->nacc, 0);
    Answer a = read_answer(client);
    EXPECT_EQ(a.result, 7);
    EXPECT_EQ(a.status, CMACC_BAD_PASSWORD);
    uint8_t x;
    EXPECT_EQ(recv(client, &x, 1, 0), 0);
    close(client);
}

TEST_F(AcceptAsf, an_indication_whose_client_sends_nothing_fails_and_leaves_nothing)
{
    int client = client_sending({});
    ASF_Ctl c = on(listener, 200);
    ASF_Request ind{};
    ASF_Init(ASF_INDICATION, &ind);
    EXPECT_EQ(ASF_Call(&c, &ind), -1);
    EXPECT_EQ(c.asfcode, CMACC_TIMEOUT);
    EXPECT_EQ(ind.u.ind.assoc, nullptr);
    EXPECT_EQ(asfglbctl->nacc, 0);
    uint8_t x;
    EXPECT_EQ(recv(client, &x, 1, 0), 0);
    close(client);
}

} // namespace
