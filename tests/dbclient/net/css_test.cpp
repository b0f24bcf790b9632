/* The communication support services: lists, stacks and error records; concsm.cfg and
 * the connection options; loading modules (unknown names, libraries without an entry
 * point, entry points that fail or report another version); and the chain with the test
 * module (a keyed integrity check) between a connecting and an accepting context over a
 * socket pair: handshake, messages both ways in one piece, in many and several to a
 * read, a changed byte refused, a wrong key refused, release and abort; what a set-id
 * process loads. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/genv.h"
#include "base/rmsg.h"
#include "net/css.h"
#include "net/csmasf.h"

namespace {

/* ---- Containers and errors ----------------------------------------------------------- */

TEST(CssList, iterators_walk_both_ways_and_a_reversed_copy_goes_back)
{
    css_list_t *l = css_list_new();
    ASSERT_NE(l, nullptr);
    css_list_iter_t it;
    // On an empty list the iterator counts as being at the head and at the tail at once, in both
    // directions, although it never had a current node.
    for (int dir : {CSS_FORWARD, CSS_BACKWARD}) {
        css_list_iter_init(l, dir, &it);
        EXPECT_EQ(css_list_iter_next(&it), nullptr) << "an empty list yields nothing";
        EXPECT_EQ(css_list_iter_is_head(&it), 1);
        EXPECT_EQ(css_list_iter_is_tail(&it), 1);
    }
    int v[5] = {0, 1, 2, 3, 4};
    for (int &x : v)
        ASSERT_EQ(css_list_insert_item(l, &x), l);
    // A null item is refused with a null result and the length stays 5.
    EXPECT_EQ(css_list_insert_item(l, nullptr), nullptr);
    EXPECT_EQ(css_list_len(l), 5u);
    css_list_iter_init(l, CSS_FORWARD, &it);
    // Initialising places the iterator before the first node, so it is not at the head until the
    // first next has returned v[0].
    EXPECT_EQ(css_list_iter_is_head(&it), 0) << "no current node yet";
    css_list_iter_next(&it);
    EXPECT_EQ(css_list_iter_is_head(&it), 1);
    css_list_iter_next(&it);
    css_list_iter_next(&it);  // on v[2]
    // The iterator is a plain value, so the copy is a cursor of its own. Reversed on v[2], it
    // steps to v[1], while the original still goes on to v[3].
    css_list_iter_t back = it;
    css_list_iter_reverse(&back);
    EXPECT_EQ(css_list_iter_next(&back), &v[1]);
    EXPECT_EQ(css_list_iter_next(&it), &v[3]);
    EXPECT_EQ(css_list_iter_next(&it), &v[4]);
    EXPECT_EQ(css_list_iter_is_tail(&it), 1);
    EXPECT_EQ(css_list_iter_next(&it), nullptr);

    // Zero means equal, as with strcmp. The values are compared and not the addresses, which is
    // why the local variable three finds v[3].
    auto match = [](const void *key, const void *item) {
        return *static_cast<const int *>(key) == *static_cast<const int *>(item) ? 0 : 1;
    };
    int three = 3;
    EXPECT_EQ(css_list_find_item(l, match, &three), &v[3]);
    int freed = 0;
    // The callback is passed where a plain function is expected, so it cannot capture freed. It
    // reaches the counter through this static pointer, set anew on each run because freed is a
    // local variable.
    static int *counter;
    counter = &freed;
    auto count = [](void *) {
        ++*counter;
        return 0;
    };
    // The callback runs once for v[3] here and four times in the call that empties the list, which
    // makes the 5 checked below. The items lie in a local array, so the callback counts and frees
    // nothing.
    EXPECT_EQ(css_list_delete_item(l, match, &three, count, 1), l);
    EXPECT_EQ(css_list_len(l), 4u);
    EXPECT_EQ(css_list_find_item(l, match, &three), nullptr);
    EXPECT_EQ(css_list_delete_items(l, count), nullptr) << "the list ends up empty";
    EXPECT_EQ(freed, 5);
    // The null result above means that no items are left; the list object itself still exists and
    // has to be deleted separately.
    EXPECT_EQ(css_list_get_first_item(l), nullptr);
    EXPECT_EQ(css_list_delete(l), 0);
}

TEST(CssStack, pushes_pops_and_keeps_a_stack_that_is_not_empty)
{
    css_stack_t *s = css_stack_new();
    int a = 1, b = 2;
    // A push returns the new depth, 1 and then 2 below, so a missing stack is told apart by a
    // negative result.
    EXPECT_EQ(css_stack_push(nullptr, &a), -2);
    EXPECT_EQ(css_stack_push(s, &a), 1);
    EXPECT_EQ(css_stack_push(s, &b), 2);
    EXPECT_EQ(css_stack_top(s), &b);
    // The refused delete changes nothing: the pops that follow still find both elements, in
    // reverse order of pushing.
    EXPECT_EQ(css_stack_delete(s), -1) << "a stack with elements is left alone";
    EXPECT_EQ(css_stack_pop(s), &b);
    EXPECT_EQ(css_stack_pop(s), &a);
    EXPECT_EQ(css_stack_pop(s), nullptr);
    EXPECT_EQ(css_stack_delete(s), 0);

    csm_buffer_t *buf = csm_buffer_new_alloc(10);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->len, 10);
    // Freeing gives up the bytes and resets the structure, which stays usable until
    // csm_buffer_delete. That is why its fields may still be read here.
    csm_buffer_free(buf);
    EXPECT_EQ(buf->data, nullptr);
    EXPECT_EQ(buf->len, 0);
    EXPECT_EQ(csm_buffer_alloc(buf, 0), buf) << "size 0 leaves the buffer as it is";
    csm_buffer_delete(buf);
}

TEST(CssErr, codes_get_their_parameter_texts)
{
    css_status_t st{};
    // Code 0 becomes the general code -14500, and the number passed in is kept as the text.
    EXPECT_EQ(css_err(&st, 0), -1);
    EXPECT_EQ(st.code, -14500);
    EXPECT_STREQ(st.text, "0");
    // The code decides which arguments follow and in what order: CSSE_VERSION takes a number and
    // then a text, CSSE_STATE a text and then a number. Numbers are passed as long, hence the L
    // suffix.
    css_err(&st, CSSE_VERSION, 2L, "abc");
    EXPECT_EQ(st.code, -14504);
    EXPECT_STREQ(st.text, "2: abc");
    css_err(&st, CSSE_STATE, "abc", 9L);
    EXPECT_STREQ(st.text, "abc : 9");
    css_err(&st, CSSE_NOCSM, "SEC");
    EXPECT_STREQ(st.text, "SEC");
    css_err(&st, CSSE_RECV, "ignored");
    EXPECT_STREQ(st.text, "") << "a code without a format has no text";

    csm_status_t ms{};
    ms.code = -5010;
    ms.code2 = 4;
    strcpy(ms.text, "why");
    // A module's code of -5010 is taken over as it stands, in both code and modcode. The -4000
    // below is replaced by -5000 in code, and modcode keeps the module's own number.
    css_csm_err(&st, &ms);
    EXPECT_EQ(st.code, -5010);
    EXPECT_EQ(st.modcode, -5010);
    EXPECT_EQ(st.code2, 4);
    EXPECT_STREQ(st.text, "why");
    ms.code = -4000;
    css_csm_err(&st, &ms);
    EXPECT_EQ(st.code, -5000);
    EXPECT_EQ(st.modcode, -4000);
}

/* ---- The configuration --------------------------------------------------------------- */

struct Cfg {
    css_list_t *list = nullptr;
    css_status_t st{};
    int load(const std::string &text)
    {
        return css_init_text(&list, text.data(), text.size(), &st);
    }
    // Runs after a failed load too, when list is still null, so a test can leave at a failed
    // assertion without freeing the list itself.
    ~Cfg() { css_terminate(&list, &st); }
};

TEST(CssCfg, the_file_forms_parse_or_fail_with_their_codes)
{
    struct Case {
        const char *text;
        int code;  // 0: parses
        // A group counts as a descriptor like a module does: modules A, B and C plus the group G
        // make 4.
        int count; // descriptors
    };
    // The failing rows tell the errors apart: a name defined twice, even in another case, is
    // -14582; a name alone -14583; empty parentheses -14584; a group that names itself -14587; the
    // other malformed lines -14581.
    const Case cases[] = {
        {"# only comments\n\n   \n# and blanks\n", 0, 0},
        {"SEC(\"libsec.so\", \"g\", \"c\")\n", 0, 1},
        {"A(\"a.so\") B(\"b.so\"), C(\"c.so\")\nG A, B\n", 0, 4},
        {"G A(\"a.so\"), B(\"b.so\")\n", 0, 3},
        {"SEC(\"a.so\")\nsec(\"b.so\")\n", -14582, 0},
        {"SEC\n", -14583, 0},
        {"SEC()\n", -14584, 0},
        {"SEC(\"a\", \"b\", \"c\", \"d\")\n", -14581, 0},
        {"SEC(\"a.so\" x)\n", -14581, 0},
        {"SEC(a.so)\n", -14581, 0},
        {"$SEC\n", -14581, 0},
        {"SEC(\"a.so\"\r\n", -14581, 0},
        {"G G\n", -14587, 0},
    };
    for (const Case &c : cases) {
        // A fresh object for each row starts with a null list, so the null check after a failure
        // shows that no half-built list was handed out.
        Cfg cfg;
        const int r = cfg.load(c.text);
        if (c.code == 0) {
            EXPECT_EQ(r, 0) << c.text << cfg.st.code;
            EXPECT_EQ(css_list_len(cfg.list), uint32_t(c.count)) << c.text;
        } else {
            EXPECT_EQ(r, -1) << c.text;
            EXPECT_EQ(cfg.st.code, c.code) << c.text;
            EXPECT_EQ(cfg.list, nullptr) << c.text;
        }
    }
    Cfg cfg;
    // This text has no newline at its end, so it also shows that the last line may end with the
    // input.
    ASSERT_EQ(cfg.load("SEC(\"libsec.so\", \"g\", \"c\")"), 0);
    csm_descr_t *d = css_find_csm_descr(cfg.list, "sec");
    ASSERT_NE(d, nullptr) << "names compare without regard to case";
    EXPECT_STREQ(d->libpath, "libsec.so");
    EXPECT_STREQ(d->gopts, "g");
    EXPECT_STREQ(d->copts, "c");
}

TEST(CssCfg, library_lists_pick_the_callers_key)
{
    // A list without the caller's key gives an empty string and not null. Keys match in either
    // case, blanks before the equals sign are skipped, and those after it stay part of the path. A
    // text without keys is the path for either caller.
    struct Case {
        const char *option, *key, *path;
    } cases[] = {
        {"client=/a/libc.so,server=/a/libs.so", "client", "/a/libc.so"},
        {"client=/a/libc.so,server=/a/libs.so", "server", "/a/libs.so"},
        {"SERVER=/a/libs.so", "client", ""},
        {"CLIENT  = /a/x.so", "client", " /a/x.so"},
        {"/plain/path.so", "server", "/plain/path.so"},
    };
    for (const Case &c : cases) {
        char *p = get_csm_libname(c.option, c.key);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, c.path) << c.option;
        // The path is a string of its own that belongs to the caller, also when it is empty.
        css_free(p);
    }
}

TEST(CssCfg, connection_options_name_a_module_and_its_parameters)
{
    // Empty options are no error at this level: both results stay null. A context made from empty
    // options is what fails, with -14551, as a later test checks.
    struct Case {
        const char *options, *name, *parm;
        int result;
    } cases[] = {
        {"SEC", "SEC", nullptr, 0},
        {"SEC, \"x\"", "SEC", "x", 0},
        {"", nullptr, nullptr, 0},
        {"\"x\"", nullptr, nullptr, -1},
        {"SEC, y", "SEC", nullptr, -1},
    };
    for (const Case &c : cases) {
        // The name call moves this cursor past what it has read, and the parameter call goes on
        // from there, so the order of the two calls matters.
        const char *cur = c.options;
        char *name = nullptr, *parm = nullptr;
        int r = css_get_csm_name(&name, &cur);
        if (r == 0)
            r = css_get_csm_parm(&parm, &cur);
        EXPECT_EQ(r, c.result) << c.options;
        if (c.name != nullptr) {
            ASSERT_NE(name, nullptr) << c.options;
            EXPECT_STREQ(name, c.name);
        }
        if (c.parm != nullptr) {
            ASSERT_NE(parm, nullptr) << c.options;
            EXPECT_STREQ(parm, c.parm);
        }
        // Both are released whatever the result was: in the last row the name has been handed out
        // by the time the parameter fails.
        css_free(name);
        css_free(parm);
    }
}

TEST(CssCfg, a_file_that_cannot_be_opened_is_reported_with_its_path)
{
    css_list_t *l = nullptr;
    css_status_t st{};
    EXPECT_EQ(css_init(&l, "/nonexistent/concsm.cfg", &st), -1);
    EXPECT_EQ(st.code, -14589);
    EXPECT_STREQ(st.text, "/nonexistent/concsm.cfg");
    EXPECT_EQ(l, nullptr);
}

/* ---- The chain with the test module ---------------------------------------------------- */

/* A scratch directory with two keys and a configuration naming the test module. */
struct Scratch {
    std::string dir;
    Scratch()
    {
        // mkdtemp writes the final name over the X characters, so it needs an array that can be
        // changed, not a string literal.
        char t[] = "/tmp/css_test_XXXXXX";
        dir = mkdtemp(t);
        key("key1", "0123456789abcdef-one");
        key("key2", "0123456789abcdef-two");
        // Mode 0644 leaves the bits 044 under the mask 077 that read_key applies, so the module
        // refuses this key. The default 0600 leaves none. The content is long enough, so the mode
        // alone is at fault.
        key("open", "0123456789abcdef-open", 0644);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    void key(const std::string &name, const std::string &bytes, mode_t mode = 0600)
    {
        std::string p = dir + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, so the bytes are written
        // and the file closed before its mode is set. The explicit chmod makes the mode
        // independent of the umask.
        std::ofstream(p) << bytes;
        chmod(p.c_str(), mode);
    }
    std::string config() const
    {
        // The three strings are library path, global options and connection options, so MAC needs
        // the empty second one for its key to land in the third. FAILS and OLD use the same
        // library and differ by the global option that csm_init reads. PAIR is a group of two
        // modules.
        return "MAC(\"" CSM_MAC_PATH "\", \"\", \"keyfile=" + dir + "/key1\")\n"
               "NOINIT(\"" CSM_NOINIT_PATH "\")\n"
               "FAILS(\"" CSM_MAC_PATH "\", \"fail_init\")\n"
               "OLD(\"" CSM_MAC_PATH "\", \"version=2\")\n"
               "GONE(\"/nonexistent/libgone.so\")\n"
               "MAC2(\"" CSM_MAC_PATH "\")\n"
               "PAIR MAC, MAC2\n";
    }
};

/* The transport of one side: a socket. */
struct FdIo {
    int fd;
    std::vector<uint8_t> buf = std::vector<uint8_t>(65536 + 256);
    csm_buffer_t rb{};
    size_t chunk = 65536;  // bytes one receive takes at most
    // The vector holds this object's own address, so an FdIo must stay where it was made: a copy
    // would still do its input and output through the original.
    css_iovec_t iov{this, done, recv, send};

    // Nothing is freed here, because the received buffer is a member that points into buf. The
    // next receive on the same side overwrites both.
    static int done(void *, csm_buffer_t *b)
    {
        b->len = 0;
        return 1;
    }
    static int recv(void *u, csm_buffer_t **slot)
    {
        auto *s = static_cast<FdIo *>(u);
        pollfd p{s->fd, POLLIN, 0};
        // A timeout (0) counts as a failure like an error does, so a handshake that stalls ends
        // after five seconds instead of hanging the test.
        if (poll(&p, 1, 5000) <= 0)
            return -1;
        ssize_t n = ::recv(s->fd, s->buf.data(), s->chunk, 0);
        // Zero bytes mean that the peer has shut down. Treating this as a failure is what lets one
        // side of a failed handshake end the other's wait.
        if (n <= 0)
            return -1;
        s->rb = csm_buffer_t{s->buf.data(), int32_t(n)};
        *slot = &s->rb;
        return int(n);
    }
    static int send(void *u, csm_buffer_t *b)
    {
        auto *s = static_cast<FdIo *>(u);
        // An absent or empty buffer is a success with nothing sent, so it must not return the -1
        // used for errors.
        if (b == nullptr || b->len == 0)
            return 0;
        size_t off = 0;
        while (off < size_t(b->len)) {
            // A stream socket may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL
            // turns writing to a closed peer into an error return, where SIGPIPE would end the
            // test program.
            ssize_t n = ::send(s->fd, b->data + off, size_t(b->len) - off, MSG_NOSIGNAL);
            if (n <= 0)
                return -1;
            off += size_t(n);
        }
        return b->len;
    }
};

class CssChain : public ::testing::Test {
protected:
    Scratch scratch;
    css_list_t *client_cfg = nullptr, *server_cfg = nullptr;
    int sv[2] = {-1, -1};
    FdIo cio{-1}, sio{-1};
    void *cctx = nullptr, *sctx = nullptr;
    css_status_t cst{}, sst{};

    void SetUp() override
    {
        setenv("TESSARONDIR", TESSARON_TREE, 1);
        const std::string cfg = scratch.config();
        // The caller id is set apart from the call that parses, so each list is read under its own
        // side's id. It goes back to null at the end so that the server's id does not stay in
        // force.
        css_set_callerid(nullptr);
        ASSERT_EQ(css_init_text(&client_cfg, cfg.data(), cfg.size(), &cst), 0) << cst.code;
        css_set_callerid("server");
        ASSERT_EQ(css_init_text(&server_cfg, cfg.data(), cfg.size(), &sst), 0) << sst.code;
        css_set_callerid(nullptr);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        cio.fd = sv[0];
        sio.fd = sv[1];
    }
    void TearDown() override
    {
        css_status_t st{};
        // Contexts go first, then the sockets and the configurations they were made over. The null
        // tests are needed because aborting a missing context is an error (-14576).
        if (cctx != nullptr)
            css_abort_context(&cctx, nullptr, &st);
        if (sctx != nullptr)
            css_abort_context(&sctx, nullptr, &st);
        close(sv[0]);
        close(sv[1]);
        css_terminate(&client_cfg, &st);
        css_terminate(&server_cfg, &st);
    }

    /* Both handshakes, the server's on a thread of its own: the two results. */
    std::pair<int, int> handshake(const char *copts, const char *sopts = "MAC")
    {
        int sr = 0;
        // The connecting side sends its hello and then waits for a reply that the accepting side
        // has to produce. On one thread the first call would wait for itself until the five
        // seconds ran out.
        std::thread t([&] {
            uint32_t f = 0;
            sr = css_accept_context(&sctx, server_cfg, &sio.iov, nullptr, sopts, &f, &sst);
            // Wakes a peer that still waits for input. A refusal that was already sent stays
            // readable, so the client still gets its text.
            if (sr != 0)
                shutdown(sio.fd, SHUT_RDWR);
        });
        uint32_t f = 0;
        int cr = css_create_context(&cctx, client_cfg, &cio.iov, nullptr, copts, 0, &f, &cst);
        if (cr != 0)
            shutdown(cio.fd, SHUT_RDWR);
        // The thread writes sr, sctx and sst, so they may be read only after this join.
        t.join();
        if (cr == 0) {
            EXPECT_EQ(f & 3u, 3u) << "both directions are processed";
        }
        return {cr, sr};
    }

    /* One message out of a context, sent whole; the frames' bytes. */
    std::vector<uint8_t> encode(void *ctx, const std::string &msg)
    {
        auto *c = static_cast<css_ctx_t *>(ctx);
        csm_buffer_t in{reinterpret_cast<uint8_t *>(const_cast<char *>(msg.data())),
                        int32_t(msg.size())};
        std::vector<uint8_t> wire;
        css_status_t st{};
        // The same input is passed again until the status is 0. The module remembers how far it
        // got: 200000 bytes leave as three pieces of 65536 and one of 3392. The bound ends the
        // loop if the status never becomes 0.
        for (int k = 0; k < 1000; k++) {
            csm_buffer_t *o = nullptr;
            EXPECT_EQ(css_process_out_message(c, &in, &o, &st), 0) << st.code;
            if (o != nullptr)
                wire.insert(wire.end(), o->data, o->data + o->len);
            // Gives the module's buffer back, so its bytes must have been copied before this call.
            // The 1 marks the output direction; decode passes 0.
            css_buffer_done(c, o, 1, &st);
            if (st.status == 0)
                break;
        }
        return wire;
    }

    /* Bytes into a context, in pieces of at most piece bytes: the messages delivered,
     * or the first error code. */
    int decode(void *ctx, std::vector<uint8_t> wire, size_t piece, std::vector<std::string> &out)
    {
        auto *c = static_cast<css_ctx_t *>(ctx);
        for (size_t off = 0; off < wire.size(); off += piece) {
            // Declared outside the inner loop so that repeated calls get the same buffer.
            // mod_input tells a repeat by the buffer's address; with another one it would append
            // the same bytes a second time and break the framing.
            csm_buffer_t in{wire.data() + off, int32_t(std::min(piece, wire.size() - off))};
            std::string cur;
            for (int k = 0; k < 100000; k++) {
                css_status_t st{};
                csm_buffer_t *o = nullptr;
                if (css_process_in_message(c, &in, &o, &st) != 0)
                    return st.code;
                // Status 2 means that the frame is still incomplete. There is no message to store
                // or give back, so the next piece is fed in.
                if (st.status == 2)
                    break;
                // The length is passed along so that a message holding a zero byte survives, and
                // an empty message is still recorded as one.
                out.emplace_back(o != nullptr && o->len > 0 ? reinterpret_cast<char *>(o->data) : "",
                                 o != nullptr ? size_t(o->len) : 0);
                css_buffer_done(c, o, 0, &st);
                if (st.status == 0)
                    break;
            }
        }
        // Also reached when the bytes end inside a frame, so a caller has to compare out as well
        // as the result.
        return 0;
    }
};

TEST_F(CssChain, messages_pass_both_ways_in_any_split)
{
    auto [cr, sr] = handshake("MAC");
    ASSERT_EQ(cr, 0) << cst.code << " " << cst.text;
    ASSERT_EQ(sr, 0) << sst.code << " " << sst.text;
    /* Client to server: three messages in one stream, read in every piece size. */
    std::vector<uint8_t> wire;
    const std::vector<std::string> sent = {"select 1", std::string(1, '\0'), "commit work"};
    for (const std::string &m : sent) {
        // Encoding advances the sender's sequence number, so the frames must be decoded in the
        // order in which they were made.
        std::vector<uint8_t> f = encode(cctx, m);
        EXPECT_EQ(std::search(f.begin(), f.end(), m.begin(), m.end()) != f.end(), true)
            << "the check protects, it does not hide";
        wire.insert(wire.end(), f.begin(), f.end());
    }
    std::vector<std::string> got;
    ASSERT_EQ(decode(sctx, wire, wire.size(), got), 0) << "all three in one read";
    EXPECT_EQ(got, sent);
    /* The same three once more (new sequence numbers), one byte per read. */
    wire.clear();
    for (const std::string &m : sent) {
        std::vector<uint8_t> f = encode(cctx, m);
        wire.insert(wire.end(), f.begin(), f.end());
    }
    got.clear();
    // The frames take 45, 38 and 48 bytes: 37 for length, kind and tag, plus the payload. That
    // makes 131 reads, of which three complete a message.
    ASSERT_EQ(decode(sctx, wire, 1, got), 0);
    EXPECT_EQ(got, sent);
    /* Server to client: a message longer than one frame arrives in pieces. */
    std::string big(200000, 'x');
    for (size_t k = 0; k < big.size(); k++)
        big[k] = char('a' + k % 26);
    wire = encode(sctx, big);
    // Four frames add 4 times 37 bytes, so 200000 bytes of payload become 200148 on the wire.
    EXPECT_GT(wire.size(), big.size());
    got.clear();
    // Reads of 4096 bytes do not line up with the frames. The pieces come out as the frames were
    // cut, so the test joins them before comparing.
    ASSERT_EQ(decode(cctx, wire, 4096, got), 0);
    std::string joined;
    for (const std::string &g : got)
        joined += g;
    EXPECT_EQ(joined, big);
    EXPECT_GT(got.size(), 1u) << "the chain delivered it in pieces";
}

TEST_F(CssChain, a_changed_replayed_or_reflected_message_is_refused)
{
    ASSERT_EQ(handshake("MAC"), std::make_pair(0, 0));
    std::vector<uint8_t> f = encode(cctx, "update t set x = 1");
    struct Case {
        const char *what;
        std::vector<uint8_t> wire;
        void **ctx;
    };
    std::vector<uint8_t> flipped = f;
    // Offset 10 is past the 4 length bytes and the kind, on the sixth payload byte: the e of
    // update becomes a d. The length stays intact, so the frame is still read whole and fails on
    // its tag, not as malformed.
    flipped[10] ^= 0x01;
    std::vector<uint8_t> tag = f;
    tag.back() ^= 0x80;
    std::vector<std::string> got;
    // The first two rows can share the server's context: a refused frame is taken out of the
    // collected input, and the expected sequence number rises only after a tag has matched. The
    // third fails because the sender's tag covers the letter C, while the client expects S from
    // its peer.
    for (const Case &c : {Case{"a payload byte changed", flipped, &sctx},
                          Case{"a tag byte changed", tag, &sctx},
                          Case{"sent back to its sender", f, &cctx}}) {
        got.clear();
        EXPECT_EQ(decode(*c.ctx, c.wire, c.wire.size(), got), -5004) << c.what;
        EXPECT_TRUE(got.empty()) << c.what;
    }
}

TEST_F(CssChain, a_replayed_message_is_refused)
{
    ASSERT_EQ(handshake("MAC"), std::make_pair(0, 0));
    std::vector<uint8_t> f = encode(cctx, "delete from t");
    std::vector<std::string> got;
    ASSERT_EQ(decode(sctx, f, f.size(), got), 0);
    // The first delivery raised the receiver's sequence number to 1, while this frame's tag covers
    // 0, so the same bytes no longer match.
    EXPECT_EQ(decode(sctx, f, f.size(), got), -5004);
}

TEST_F(CssChain, handshakes_that_fail_give_their_codes_and_texts)
{
    char msg[512];
    setenv("TESSARONDIR", TESSARON_TREE, 1);
    /* The client's key differs from the server's: the server refuses, and both say so. */
    const std::string other = "MAC, \"keyfile=" + scratch.dir + "/key2\"";
    // The parameter in the options takes the place of the one in the configuration, so the client
    // tags its hello with key2. The server checks it with key1, sends its refusal text and fails
    // on its next call. The client reports that text under a code of its own.
    auto [cr, sr] = handshake(other.c_str());
    EXPECT_EQ(cr, -1);
    EXPECT_EQ(cst.code, -5003);
    EXPECT_STREQ(cst.text, "the keys differ");
    EXPECT_EQ(sr, -1);
    EXPECT_EQ(sst.code, -5009);
    EXPECT_EQ(cctx, nullptr) << "a failed handshake frees its context";
    EXPECT_EQ(sctx, nullptr);
    ASSERT_EQ(rgetmsg(cst.code, msg, sizeof msg), 0);
    EXPECT_NE(strstr(msg, "refused"), nullptr) << msg;
}

TEST_F(CssChain, modules_that_do_not_load_fail_with_their_codes_and_texts)
{
    struct Case {
        std::string options;
        int code;
        std::string text;
        const char *words;  // in the message file's text
    };
    const std::string open_key = "MAC, \"keyfile=" + scratch.dir + "/open\"";
    const Case cases[] = {
        {"NOSUCH", -14502, "NOSUCH", "not in the module configuration"},
        {"NOINIT", -14511, CSM_NOINIT_PATH, "no entry point csm_init"},
        {"GONE", -14503, "/nonexistent/libgone.so", "cannot be loaded"},
        {"FAILS", -5001, "asked to fail", "cannot be initialised"},
        {"OLD", -14504, "2: OLD", "version"},
        {"OLD", -14504, "2: OLD", "version"},  // the failure is remembered
        {"PAIR", -14500, "-14500", "error"},
        {"", -14551, "", "name no communication support module"},
        {"MAC, x", -14575, "", "Bad parameter string"},
        {open_key, -5006, scratch.dir + "/open: not a private file of this user", "key"},
    };
    setenv("TESSARONDIR", TESSARON_TREE, 1);
    for (const Case &c : cases) {
        // Cleared so that a code left by the row before cannot satisfy this one.
        cst = css_status_t{};
        uint32_t f = 0;
        // No accepting side runs here, so these failures have to come before the first exchange. A
        // context that got as far as sending its hello would wait five seconds and fail with
        // another code.
        EXPECT_EQ(css_create_context(&cctx, client_cfg, &cio.iov, nullptr, c.options.c_str(), 0,
                                     &f, &cst),
                  -1)
            << c.options;
        EXPECT_EQ(cctx, nullptr);
        EXPECT_EQ(cst.code, c.code) << c.options;
        if (c.code != -14500) {
            EXPECT_EQ(std::string(cst.text), c.text) << c.options;
        }
        char msg[512];
        EXPECT_EQ(rgetmsg(c.code, msg, sizeof msg), 0) << c.code;
        EXPECT_NE(strstr(msg, c.words), nullptr) << c.code << ": " << msg;
    }
    /* No configuration at all. */
    uint32_t f = 0;
    // A missing configuration has its own code, distinct from the -14502 for a name that the
    // configuration lacks.
    EXPECT_EQ(css_create_context(&cctx, nullptr, &cio.iov, nullptr, "MAC", 0, &f, &cst), -1);
    EXPECT_EQ(cst.code, -14571);
}

TEST_F(CssChain, release_closes_the_peer_and_abort_needs_no_exchange)
{
    ASSERT_EQ(handshake("MAC"), std::make_pair(0, 0));
    css_status_t st{};
    /* The client's release sends its close; the server's chain then reports that the
     * module has disconnected. */
    ASSERT_EQ(css_release_context(&cctx, &st), 0) << st.code;
    EXPECT_EQ(cctx, nullptr);
    std::vector<uint8_t> wire(4096);
    // The close frame has no payload and takes 4 + 1 + 32 = 37 bytes, well within this buffer.
    ssize_t n = recv(sio.fd, wire.data(), wire.size(), 0);
    ASSERT_GT(n, 0);
    wire.resize(size_t(n));
    std::vector<std::string> got;
    // The close must pass the tag check like a data frame. The module then fails with its own
    // -5008, which the chain reports as -14507.
    EXPECT_EQ(decode(sctx, wire, wire.size(), got), -14507);
    char msg[512];
    EXPECT_EQ(rgetmsg(-14507, msg, sizeof msg), 0);
    EXPECT_NE(strstr(msg, "disconnected"), nullptr) << msg;
    EXPECT_EQ(css_abort_context(&sctx, nullptr, &st), 0);
    EXPECT_EQ(sctx, nullptr);
    EXPECT_EQ(css_abort_context(&sctx, nullptr, &st), -1);
    EXPECT_EQ(st.code, -14576);
}

TEST(CssPath, the_configuration_path_follows_the_environment)
{
    char p[512];
    setenv("TESSARONDIR", "/opt/tsr", 1);
    unsetenv("TESSARONCONCSMCFG");
    ASSERT_EQ(asf_css_config_path(p, sizeof p), 0);
    EXPECT_STREQ(p, "/opt/tsr/etc/concsm.cfg");
    // The variable that names the file wins over the directory, which is still set to /opt/tsr.
    setenv("TESSARONCONCSMCFG", "/tmp/mine.cfg", 1);
    ASSERT_EQ(asf_css_config_path(p, sizeof p), 0);
    EXPECT_STREQ(p, "/tmp/mine.cfg");
    /* A privileged process takes it only when nobody but root may change it. */
    char t[] = "/tmp/css_path_XXXXXX";
    const std::string dir = mkdtemp(t);
    const std::string cfg = dir + "/concsm.cfg";
    std::ofstream(cfg) << "# nothing\n";
    setenv("TESSARONCONCSMCFG", cfg.c_str(), 1);
    // Puts the path lookup under the privileged rules without a set-id program. The fallback is
    // then built from this root and not from TESSARONDIR.
    tqz_set_trusted_root("/opt/trusted");
    chmod(cfg.c_str(), 0666);
    ASSERT_EQ(asf_css_config_path(p, sizeof p), 0);
    EXPECT_STREQ(p, "/opt/trusted/etc/concsm.cfg") << "a file others may write is ignored";
    chmod(cfg.c_str(), 0644);
    ASSERT_EQ(asf_css_config_path(p, sizeof p), 0);
    // Run by another user, the file belongs to that user and not to root, so the path is compared
    // only for root.
    if (geteuid() == 0) {
        EXPECT_EQ(std::string(p), cfg) << "root's own file is taken";
    }
    tqz_set_trusted_root(nullptr);
    unsetenv("TESSARONCONCSMCFG");
    std::filesystem::remove_all(dir);
}

/* ---- A set-id process ---------------------------------------------------------------- */

/* The answer lines of the checks program run with words in dir: plainly, or as the user
 * as (the set-user-id copy then runs with root's rights and the loader's set-id view). */
std::vector<std::string> run_checks(const std::string &prog, const std::string &dir,
                                    const std::vector<std::string> &words, const passwd *as)
{
    int p[2];
    // The empty result is caught by the caller, which compares the number of lines.
    if (pipe(p) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        // Makes the relative path ./ok.so name a file that exists, so its refusal is due to the
        // path being relative and not to a missing file.
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        // The order is fixed: once setuid has given up root, the process may no longer change its
        // groups.
        if (as != nullptr &&
            (setgroups(0, nullptr) != 0 || setgid(as->pw_gid) != 0 || setuid(as->pw_uid) != 0))
            _exit(125);
        std::vector<char *> argv{const_cast<char *>(prog.c_str())};
        for (const std::string &w : words)
            argv.push_back(const_cast<char *>(w.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // Reached only when execv failed. _exit keeps the child from running the test program's
        // exit handlers and flushing its copied output; 125, 126 and 127 tell which step failed.
        _exit(127);
    }
    // The parent must close its own write end, or the read loop would never see the end of the
    // output.
    close(p[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The output is read to its end before waiting, since a child that filled the pipe would block
    // and never exit.
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << prog << " ended with " << status;
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    return lines;
}

/* A process that runs set-id loads a module library, and reads a configuration file, only
 * when it is named by an absolute path and is a regular file owned by root that group and
 * others cannot write; the refused library fails as one that cannot be loaded (-14503 with
 * its path), the refused file as one that cannot be opened (-14589). A plain process
 * loads and reads all of them. */
TEST(CssSetId, a_set_id_process_loads_only_root_owned_absolute_paths_only_root_may_change)
{
    // The record lies in static storage of the C library, so another getpwnam before the last use
    // of pw would overwrite it.
    const passwd *pw = getpwnam("qvd_root");
    if (geteuid() != 0 || pw == nullptr)
        GTEST_SKIP() << "needs root and the user qvd_root";
    /* A set-user-id file needs a file system that honours it. */
    struct statvfs fs {};
    // On a file system mounted nosuid the kernel ignores the set-user-id bit, so the scratch
    // directory then goes under the tree instead.
    const std::string base = statvfs("/tmp", &fs) == 0 && (fs.f_flag & ST_NOSUID) == 0
                                 ? "/tmp"
                                 : TESSARON_TREE;
    std::string t = base + "/css_setid_XXXXXX";
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    const std::string dir = t;
    // mkdtemp creates the directory with mode 0700, and the unprivileged user has to enter it to
    // run the copy.
    chmod(dir.c_str(), 0755);
    namespace fs_ = std::filesystem;
    auto put = [&](const char *from, const std::string &name, mode_t mode, uid_t owner) {
        const std::string p = dir + "/" + name;
        fs_::copy_file(from, p);
        // The owner is set before the mode because on Linux a chown clears the set-user-id bit of
        // an executable.
        EXPECT_EQ(chown(p.c_str(), owner, 0), 0);
        EXPECT_EQ(chmod(p.c_str(), mode), 0) << p;
        return p;
    };
    auto text = [&](const std::string &name, mode_t mode, uid_t owner) {
        const std::string p = dir + "/" + name;
        // The library named here does not exist, which does not matter: css_init reads the
        // configuration without loading its modules.
        std::ofstream(p) << "M(\"/nonexistent/libm.so\")\n";
        EXPECT_EQ(chown(p.c_str(), owner, 0), 0);
        EXPECT_EQ(chmod(p.c_str(), mode), 0);
        return p;
    };
    const std::string setid = put(CSS_SETID, "checks", 04755, 0);
    const std::string ok = put(CSM_MAC_PATH, "ok.so", 0755, 0);
    // Each refused library breaks one rule alone: 0775 adds group write, 0757 adds write for
    // others, and user.so has a good mode but another owner.
    const std::string gw = put(CSM_MAC_PATH, "gw.so", 0775, 0);
    const std::string ow = put(CSM_MAC_PATH, "ow.so", 0757, 0);
    const std::string mine = put(CSM_MAC_PATH, "user.so", 0755, pw->pw_uid);
    // This library may be loaded but has no entry point, so both runs must give the same later
    // failure and not the refusal.
    const std::string noinit = put(CSM_NOINIT_PATH, "noinit.so", 0755, 0);
    const std::string cfg_ok = text("ok.cfg", 0644, 0);
    const std::string cfg_gw = text("gw.cfg", 0664, 0);
    const std::string cfg_mine = text("user.cfg", 0644, pw->pw_uid);

    struct Case {
        std::string word, path;
        bool refused;  // when the process runs set-id
    };
    // The directory itself is absolute, owned by root and not writable by others; it is refused
    // because it is not a regular file.
    const std::vector<Case> cases = {
        {"allow", ok, false},        {"allow", "./ok.so", true},   {"allow", gw, true},
        {"allow", ow, true},         {"allow", mine, true},        {"allow", dir, true},
        {"module", ok, false},       {"module", noinit, false},    {"module", "./ok.so", true},
        {"module", gw, true},        {"module", ow, true},         {"module", mine, true},
        {"config", cfg_ok, false},   {"config", cfg_gw, true},     {"config", cfg_mine, true},
    };
    std::vector<std::string> words{"secure", "-"};
    for (const Case &c : cases) {
        words.push_back(c.word);
        words.push_back(c.path);
    }
    const std::vector<std::string> plain = run_checks(CSS_SETID, dir, words, nullptr);
    const std::vector<std::string> privileged = run_checks(setid, dir, words, pw);
    // Removed before the assertions, since a failed one leaves the test at once.
    fs_::remove_all(dir);
    ASSERT_EQ(plain.size(), cases.size() + 1);
    ASSERT_EQ(privileged.size(), cases.size() + 1);
    EXPECT_EQ(plain[0], "0");
    // If the system did not honour the bit, the second run was a plain one and the comparisons
    // below would fail for the wrong reason.
    if (privileged[0] != "1")
        GTEST_SKIP() << "the copy did not run set-id here";
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case &c = cases[k];
        const std::string &p = plain[k + 1], &s = privileged[k + 1];
        SCOPED_TRACE(c.word + " " + c.path);
        if (c.word == "allow")
            EXPECT_EQ(p, "1");
        else if (c.word == "config")
            EXPECT_EQ(p, "0");
        else
            EXPECT_NE(p.rfind("-14503|", 0), 0u) << "a plain process loads it: " << p;
        // For a file that may be loaded the answer itself is not fixed here: a module can still
        // fail later, as ok.so does without a key file, but it must fail alike in both runs.
        if (!c.refused)
            EXPECT_EQ(s, p);
        else if (c.word == "allow")
            EXPECT_EQ(s, "0");
        else if (c.word == "config")
            EXPECT_EQ(s, "-14589");
        else
            EXPECT_EQ(s, "-14503|" + c.path);
    }
}

} // namespace
