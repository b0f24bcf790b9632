// Drives the helper-process code from both ends: the tests call the engine's functions while
// threads, raw pipes and socket pairs play the other side. Data travels in frames of five decimal
// digits and that many bytes, which the small functions at the top build and split independently
// of the code under test. The key pair and the helpers belong to the process, so tests that depend
// on them start in a fresh process, and the fixture sets up key paths and fault settings around
// each test. Several tests watch the process's children to see that helpers end and that other
// children's statuses still arrive.
#define QVD_SRC "tests/acc/crypt_test"
/* The helper processes: frames on their pipes, the key pair and its file, the password
 * exchange from a client, stored host passwords, signed messages, helpers that die or
 * hang, and the child callbacks that still see their statuses after helpers ran. The
 * helper is the stand-in program under a product home made for each test. */
#include "acc/crypt.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Process/spawn.h"
#include "acc/cb.h"
#include "acc/rfcesd.h"
#include "fresh_process.h"
#include "peers/helper_home.h"

namespace {

using Bytes = std::string;

/* Everything written to a pipe's write end by f, read back from its read end. */
std::string piped(const std::function<void(int)> &f)
{
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    std::string out;
    // The reader has to run beside f: a frame of 100004 bytes is more than a pipe holds by default
    // on Linux, so a writer with nobody reading would block for ever.
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
    });
    f(p[1]);
    // Closing the write end gives the reader its end of file. Without it read would never return 0
    // and the join below would hang.
    close(p[1]);
    reader.join();
    close(p[0]);
    return out;
}

// For example "abc" becomes "00003abc". The five digits limit b to 99999 bytes.
std::string frame(const std::string &b)
{
    char head[8];
    snprintf(head, sizeof head, "%05d", static_cast<int>(b.size()));
    return head + b;
}

/* The frames of text, in order. */
std::vector<std::string> frames(std::string text)
{
    std::vector<std::string> v;
    // "00002ab00000" gives "ab" and an empty string. A tail of fewer than five bytes is dropped, a
    // frame cut short yields the bytes that are there, and a length that doesn't start with a
    // number makes stoul throw.
    while (text.size() >= 5) {
        size_t n = std::stoul(text.substr(0, 5));
        v.push_back(text.substr(5, n));
        text.erase(0, 5 + n);
    }
    return v;
}

/* Runs the stand-in helper directly (not through the engine's spawner, so that a test
 * thread may use it): the frames it answered and its exit status. */
std::vector<std::string> run_helper(const std::string &home, const std::vector<std::string> &args,
                                    const std::string &input, int *status = nullptr)
{
    int in[2], out[2];
    // Close-on-exec keeps the pipe ends out of the helper except for the two copied onto its
    // descriptors 0 and 1. If the helper inherited in[1], it would hold its own input open and
    // never see the end of it.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::string java = home + "/jre/bin/java", cp = home + "/etc:" + home + "/lib/qvdjava.jar";
    std::vector<std::string> all = {java, "-cp", cp};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of all, so all must not change from here until the
    // helper is spawned.
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up the helper's ends at once; with out[1] still open here, the read loop
    // below would never meet an end of file.
    close(in[0]);
    close(out[1]);
    // The whole input is written before any answer is read, which relies on it being small enough
    // for the pipe to take, as the keys and passwords used here are.
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int st = 0;
    // Waits for this one pid, so the status of another child is never taken by mistake. The status
    // handed back is the raw wait status, not the exit code.
    waitpid(pid, &st, 0);
    if (status)
        *status = st;
    return frames(text);
}

/* The children of this process that are still there (not zombies). */
std::vector<pid_t> live_children()
{
    std::vector<pid_t> v;
    DIR *d = opendir("/proc/self/task");
    while (dirent *t = d ? readdir(d) : nullptr) {
        if (t->d_name[0] == '.')
            continue;
        // Linux lists children under the thread that created them, so each thread's list has to be
        // read to find those of the whole process.
        std::ifstream in(std::string("/proc/self/task/") + t->d_name + "/children");
        for (pid_t p; in >> p;) {
            std::ifstream st("/proc/" + std::to_string(p) + "/stat");
            std::string line;
            std::getline(st, line);
            // The program name stands in parentheses and may itself contain spaces or a
            // parenthesis, so the search runs from the right; the state letter is two characters
            // after the last one. A child that vanished meanwhile gives an empty line and is
            // skipped.
            size_t close_paren = line.rfind(')');
            if (close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] != 'Z')
                v.push_back(p);
        }
    }
    if (d)
        closedir(d);
    return v;
}

// Checks the condition about every 10 ms and stops at the first success. With the default 5000 ms
// that is 500 tries and one last check, whose result is returned. The condition may have side
// effects, since it is called repeatedly.
bool eventually(const std::function<bool()> &cond, int ms = 5000)
{
    for (int i = 0; i < ms / 10; i++) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// Gives each test its own product home and points the key paths into it, so no key file is found
// unless the test writes one.
class CryptTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_DFL); /* a write to a dead helper must not need it ignored */
        unsetenv("QVD_CRYPTER_FAULT");
        user_file = home.root + "/user.qvdpks";
        product_file = home.root + "/etc/qvdpks";
        crypt_set_key_paths(user_file.c_str(), product_file.c_str());
    }
    void TearDown() override
    {
        // Kept signing helpers are dropped here, before the fixture's home, from which they were
        // started, goes away. The fault setting is cleared again because a failed assertion can
        // leave a test before its own unsetenv.
        crypt_drop_signers();
        unsetenv("QVD_CRYPTER_FAULT");
    }
    /* A key file image with the given length fields and keys, scrambled. */
    static std::string key_image(int publen, int privlen, const std::string &pub, const std::string &priv)
    {
        char head[16];
        snprintf(head, sizeof head, "%05d%05d", publen, privlen);
        std::string s = head + pub + priv;
        for (char &c : s)
            c = static_cast<char>(c ^ CRYPT_KEYFILE_SCRAMBLE);
        return s;
    }
    static bool write_file(const std::string &path, const std::string &content, mode_t mode)
    {
        // The stream is a temporary and is closed at the end of this statement, so the content is
        // on file before the mode changes. The explicit chmod makes the mode exact whatever the
        // umask. The result reports the chmod alone.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return chmod(path.c_str(), mode) == 0;
    }
    static std::string held_public()
    {
        int n = 0;
        const unsigned char *k = crypt_public_key(&n);
        return k ? std::string(reinterpret_cast<const char *>(k), static_cast<size_t>(n)) : std::string();
    }

    helper_home::Home home{QVD_CRYPTER_PROGRAM};
    std::string user_file, product_file;
};

/* ---- frames ------------------------------------------------------------------------ */

TEST_F(CryptTest, frames_are_five_digits_and_the_bytes)
{
    struct Case {
        int length;
        bool ok;
        size_t written;
    };
    // 99999 is the largest length five digits can express. One more must fail before anything is
    // written, since a partial frame would leave the reader out of step.
    const Case cases[] = {{0, true, 5}, {5, true, 10}, {99999, true, 100004}, {100000, false, 0}};
    std::string big(100000, 'x');
    for (const Case &c : cases) {
        int ok = -1;
        std::string out = piped([&](int fd) { ok = write_to_pipe(fd, big.data(), c.length); });
        EXPECT_EQ(ok, c.ok) << c.length;
        EXPECT_EQ(out.size(), c.written) << c.length;
        if (c.ok) {
            char head[8];
            snprintf(head, sizeof head, "%05d", c.length);
            EXPECT_EQ(out.substr(0, 5), head);
        }
    }
}

TEST_F(CryptTest, reading_a_frame_checks_its_length_and_leaves_a_refused_one_in_the_pipe)
{
    // A short wait keeps the case with a silent writer from holding up the run.
    crypt_set_wait_ms(300);
    struct Case {
        const char *label;
        std::string bytes;
        int capacity;
        bool ok;
        std::string data;
    };
    // The "0x003" header would read as 3 to a parser that detects the number base, so this case
    // demands plain decimal digits. The exact fit shows that a buffer needs no extra byte for a
    // terminator.
    const Case cases[] = {
        {"empty frame", "00000", 10, true, ""},
        {"exact fit", "00003abc", 3, true, "abc"},
        {"too long for the buffer", "00004abcd", 3, false, ""},
        {"not digits", "0x003abc", 10, false, ""},
        {"cut short", "00005ab", 10, false, ""},
        {"nothing", "", 10, false, ""},
    };
    for (const Case &c : cases) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(write(p[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        // Closing the write end turns missing bytes into an end of file, which is how the
        // cut-short frame fails. For "nothing" it stays open, so the reader gets neither data nor
        // an end and has to time out.
        if (std::string(c.label) != "nothing")
            close(p[1]);
        char buf[16] = {0};
        // n goes in as the buffer's capacity and comes back as the length of the frame read.
        int n = c.capacity;
        EXPECT_EQ(read_from_pipe(p[0], buf, &n), c.ok) << c.label;
        if (c.ok) {
            EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.data) << c.label;
        }
        if (std::string(c.label) == "too long for the buffer") {
            char rest[8] = {0};
            EXPECT_EQ(read(p[0], rest, sizeof rest), 4) << "the frame's bytes stay in the pipe";
        }
        if (std::string(c.label) == "nothing") {
            EXPECT_EQ(errno, ETIMEDOUT); /* a pipe nobody writes is not waited for without end */
            close(p[1]);
        }
        close(p[0]);
    }
}

TEST_F(CryptTest, writing_to_a_helper_that_has_gone_is_an_ordinary_failure)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    EXPECT_EQ(write_to_pipe(p[1], "abc", 3), 0); /* SIGPIPE at its default would end the test */
    close(p[1]);
    // Blocking the signal during the write would not be enough: one left pending would strike as
    // soon as it was unblocked. So the signal must also be gone afterwards.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

/* ---- the key pair ------------------------------------------------------------------ */

TEST_F(CryptTest, key_files_are_read_only_when_whole_and_private)
{
    QVD_FRESH_PROCESS(); /* the key pair and its helper are the process's, from its first use */
    std::string pub(32, 'P'), priv(32, 'S');
    struct Case {
        const char *label;
        std::string image;
        mode_t mode;
        bool other_owner;
        bool ok;
    };
    // The real image is 10 + 32 + 32 = 74 bytes. Lengths of 40 and 32 claim 82 and lengths of 30
    // and 32 claim 72, and neither is accepted. The oversized keys have lengths that match their
    // file, so their size alone is the reason for refusal.
    const Case cases[] = {
        {"whole and private", key_image(32, 32, pub, priv), 0600, false, true},
        {"lengths larger than the file", key_image(40, 32, pub, priv), 0600, false, false},
        {"lengths smaller than the file", key_image(30, 32, pub, priv), 0600, false, false},
        {"lengths not digits", key_image(32, 32, pub, priv).replace(2, 1, "\x7f"), 0600, false, false},
        {"eleven bytes", key_image(1, 0, "x", "").substr(0, 11), 0600, false, false},
        {"keys above the limit", key_image(2000, 1000, std::string(2000, 'a'), std::string(1000, 'b')), 0600, false,
         false},
        {"readable by the group", key_image(32, 32, pub, priv), 0640, false, false},
        {"owned by another user", key_image(32, 32, pub, priv), 0600, true, false},
    };
    for (const Case &c : cases) {
        // Giving a file to another user takes root, so this case is left out for other users.
        if (c.other_owner && geteuid() != 0)
            continue;
        std::string path = home.root + "/keyfile";
        ASSERT_TRUE(write_file(path, c.image, c.mode));
        if (c.other_owner) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        // The first case loads a pair, so the refused files after it have something to damage;
        // comparing with the key held before shows that a failed read doesn't replace it.
        std::string before = held_public();
        EXPECT_EQ(crypt_read_public_key(path.c_str()), c.ok) << c.label;
        EXPECT_EQ(held_public(), c.ok ? pub : before) << c.label << ": a refused file leaves the pair";
        unlink(path.c_str());
    }
}

TEST_F(CryptTest, a_saved_key_file_is_private_scrambled_and_reads_back)
{
    QVD_FRESH_PROCESS(); /* the key pair and its helper are the process's, from its first use */
    // With an empty umask nothing strips permission bits from a new file, so the 0600 checked
    // below must come from the saving code itself.
    mode_t old = umask(0);
    ASSERT_EQ(crypt_save_public_key(user_file.c_str()), 1); /* generates a pair first */
    umask(old);
    std::string pub = held_public();
    ASSERT_EQ(pub.size(), 32u);
    struct stat st;
    ASSERT_EQ(stat(user_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 10 + 32 + 32);
    std::ifstream in(user_file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find(pub), std::string::npos);
    // A different pair is loaded in between, so that the last read has to bring the saved key back
    // from the file and can't pass on what was still in memory.
    ASSERT_TRUE(write_file(product_file, key_image(3, 3, "abc", "def"), 0600));
    ASSERT_EQ(crypt_read_public_key(product_file.c_str()), 1);
    ASSERT_EQ(crypt_read_public_key(user_file.c_str()), 1);
    EXPECT_EQ(held_public(), pub);
}

TEST_F(CryptTest, without_key_files_a_pair_is_generated_and_kept_in_memory_only)
{
    QVD_FRESH_PROCESS(); /* the key pair and its helper are the process's, from its first use */
    // No key file exists at this point, so this call must generate the pair, and neither path may
    // exist afterwards.
    ASSERT_EQ(init_public_key(), 1);
    EXPECT_EQ(held_public().size(), 32u);
    EXPECT_EQ(access(user_file.c_str(), F_OK), -1);
    EXPECT_EQ(access(product_file.c_str(), F_OK), -1);
}

TEST_F(CryptTest, a_corrupt_user_key_file_falls_back_to_the_products)
{
    QVD_FRESH_PROCESS(); /* the key pair and its helper are the process's, from its first use */
    // The fields claim 9 + 9 key bytes but only 6 follow, so the user's file is refused and the
    // product's, tried next, supplies the pair.
    ASSERT_TRUE(write_file(user_file, key_image(9, 9, "short", "x"), 0600));
    ASSERT_TRUE(write_file(product_file, key_image(3, 3, "PUB", "PRI"), 0600));
    ASSERT_EQ(init_public_key(), 1);
    EXPECT_EQ(held_public(), "PUB");
}

/* ---- the password from a client ------------------------------------------------------ */

/* Plays the client: its key, the engine's nonce and key, the sealed nonce and password. */
struct Client {
    std::string home, pub, priv;
    bool flip_nonce = false;
    // Runs on a thread of its own opposite the engine: sends the client's public key, takes the
    // answer with the nonce in front and the engine's key behind it, then seals nonce and password
    // together for that key. On a bad answer or a failed helper it just returns, and the test sees
    // the failure through the engine's result.
    void run(int s, const std::string &password)
    {
        send_esd_message_bin(s, ESD_TAG_WEBUIE, pub.data(), static_cast<int>(pub.size()));
        char buf[2048];
        int len = 0;
        if (!read_esd_message(s, buf, sizeof buf, &len, "client") || len <= CRYPT_NONCE_SIZE)
            return;
        std::string nonce(buf, CRYPT_NONCE_SIZE), engine_key(buf + CRYPT_NONCE_SIZE, static_cast<size_t>(len - 4));
        // Changes a single bit before sealing, so the message is still properly sealed and the
        // comparison of nonces is what must refuse it.
        if (flip_nonce)
            nonce[0] = static_cast<char>(nonce[0] ^ 1);
        auto sealed = run_helper(home, {CRYPT_CLASS_ACNP, "0", "encrypt"},
                                 frame(pub) + frame(priv) + frame(engine_key) + frame(nonce + password));
        if (sealed.size() == 1)
            send_esd_message_bin(s, ESD_TAG_WEBUIE, sealed[0].data(), static_cast<int>(sealed[0].size()));
    }
};

TEST_F(CryptTest, a_clients_password_arrives_only_with_its_nonce_and_within_the_buffer)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    // The client's pair comes from the helper as two frames, public key first, and is shared by
    // the cases below.
    auto keys = run_helper(home.root, {CRYPT_CLASS_ACNP, "0", "makekey"}, "");
    ASSERT_EQ(keys.size(), 2u);
    struct Case {
        const char *label;
        std::string password;
        int size;
        bool flip_nonce;
        bool ok;
    };
    const Case cases[] = {
        {"plain", "s3cret pw", 64, false, true},
        {"n - 1 characters in n bytes", std::string(15, 'p'), 16, false, true},
        {"n characters in n bytes", std::string(16, 'p'), 16, false, false},
        {"another nonce", "s3cret pw", 64, true, false},
        {"empty password", "", 8, false, true},
    };
    for (const Case &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        Client client{home.root, keys[0], keys[1], c.flip_nonce};
        std::thread t([&] { client.run(sv[1], c.password); });
        // Filling the buffer with 'X' means that an empty string found after a failure was written
        // by the call. In the size cases 15 characters fit 16 bytes with their terminator and 16
        // don't.
        std::vector<char> buf(static_cast<size_t>(c.size), 'X');
        int ok = exchange_decrypt_password_from_client(sv[0], buf.data(), c.size);
        t.join();
        EXPECT_EQ(ok, c.ok) << c.label;
        if (c.ok) {
            EXPECT_EQ(std::string(buf.data()), c.password) << c.label;
        } else {
            EXPECT_EQ(buf[0], '\0') << c.label << ": nothing reaches the caller's buffer";
        }
        close(sv[0]);
        close(sv[1]);
    }
}

TEST_F(CryptTest, the_daemon_step_refuses_short_key_messages_and_long_passwords)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    // A pair has to be in place first, so that the failures below come from the payload or the
    // password and not from a missing key.
    ASSERT_EQ(init_public_key(), 1);
    struct Case {
        const char *label;
        std::string daemon_payload;
        std::string password;
    };
    const Case cases[] = {
        {"payload of the nonce alone", "NNNN", "pw"},
        {"payload shorter than the nonce", "NN", "pw"},
        {"password above 1019 characters", "NNNN" + std::string(32, 'k'), std::string(1020, 'p')},
    };
    for (const Case &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::thread t([&] {
            char buf[2048];
            int len = 0;
            if (read_esd_message(sv[1], buf, sizeof buf, &len, "daemon"))
                send_esd_message_bin(sv[1], ESD_TAG_WEBUIE, c.daemon_payload.data(),
                                     static_cast<int>(c.daemon_payload.size()));
            // Ends the daemon's side of the conversation, so an engine that tried to read more
            // would meet an end of file instead of waiting.
            shutdown(sv[1], SHUT_WR);
        });
        EXPECT_EQ(encrypt_exchange_password_with_esd(sv[0], c.password.c_str()), 0) << c.label;
        // If the engine refused before sending its key, the thread is still waiting in its read.
        // Shutting the socket down wakes it, so this must come before the join.
        shutdown(sv[0], SHUT_RDWR);
        t.join();
        close(sv[0]);
        close(sv[1]);
    }
}

/* ---- stored host passwords --------------------------------------------------------- */

TEST_F(CryptTest, a_stored_host_password_reads_back_and_another_host_has_none)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    ASSERT_EQ(qvdrc_write_password("build-host", "pw for build"), 1);
    ASSERT_EQ(qvdrc_write_password("other", "pw for other"), 1);
    // The second write for the same host must replace the first and leave the entry for "other",
    // written in between, untouched.
    ASSERT_EQ(qvdrc_write_password("build-host", "changed"), 1);
    char buf[CRYPT_RCPW_BUFSIZE];
    ASSERT_EQ(qvdrc_read_password("build-host", buf), 1);
    EXPECT_STREQ(buf, "changed");
    ASSERT_EQ(qvdrc_read_password("other", buf), 1);
    EXPECT_STREQ(buf, "pw for other");
    // The buffer still holds the previous host's password here, so the empty string checked next
    // shows that a failed lookup clears it.
    EXPECT_EQ(qvdrc_read_password("nowhere", buf), 0);
    EXPECT_STREQ(buf, "");
    /* The store holds no password in the clear, and only its owner may read it. */
    std::ifstream in(home.private_dir + "/qvdrc");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find("changed"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((home.private_dir + "/qvdrc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    uid_t uid;
    gid_t gid;
    ASSERT_TRUE(helper_home::helper_ids(&uid, &gid));
    EXPECT_EQ(st.st_uid, uid) << "a root engine runs its helpers as the administrative user";
}

TEST_F(CryptTest, storing_a_password_fails_when_the_helper_cannot_store_it)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    // The helper inherits the environment, and the directory named here doesn't exist, so the
    // store can't be created. The helper's failure has to come back as 0.
    setenv("QVD_RC_FILE", (home.root + "/no/such/dir/qvdrc").c_str(), 1);
    EXPECT_EQ(qvdrc_write_password("h", "pw"), 0);
}

/* ---- signed messages --------------------------------------------------------------- */

TEST_F(CryptTest, signed_messages_round_trip_and_tampered_ones_are_refused)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    char signed_text[4096], back[4096];
    ASSERT_EQ(create_signed_message("the key", "hello, world", signed_text, sizeof signed_text), 1);
    std::string s = signed_text;
    EXPECT_EQ(s.find("hello"), std::string::npos);
    struct Case {
        const char *label;
        const char *key;
        std::string text;
        unsigned long max;
        std::string expect;
    };
    std::string tampered = s;
    // Picks a letter that is sure to differ from the one there, so the text really changes in each
    // run.
    tampered[3] = tampered[3] == 'A' ? 'B' : 'A';
    const Case cases[] = {
        {"as signed", "the key", s, 100, "hello, world"},
        {"exactly the largest length", "the key", s, 12, "hello, world"},
        {"longer than the largest length", "the key", s, 11, ""},
        {"another key", "other key", s, 100, ""},
        {"one byte changed", "the key", tampered, 100, ""},
        {"no signed text at all", "the key", "garbage", 100, ""},
    };
    for (const Case &c : cases) {
        // A refused message still returns 1 and is recognised by its empty text, so callers must
        // look at the text as well as the result. The first case leaves "hello, world" in back, so
        // the empty results show that it is overwritten. That text has 12 characters, hence the
        // limits 12 and 11.
        ASSERT_EQ(read_signed_message(c.key, c.text.c_str(), back, sizeof back, c.max), 1) << c.label;
        EXPECT_EQ(std::string(back), c.expect) << c.label;
    }
    EXPECT_EQ(create_signed_message(nullptr, "x", signed_text, sizeof signed_text), 0);
    EXPECT_EQ(read_signed_message("k", nullptr, back, sizeof back, 1), 0);
}

TEST_F(CryptTest, the_signed_answer_scramble_is_undone_by_its_inverse)
{
    // Both functions work in place on the given length. The short texts cover lengths 1, 2 and 3,
    // where a scheme that works on groups or pairs of bytes could go wrong at the end.
    for (std::string t : {"a", "ab", "abc", "aGVsbG9AbktD+HCVqobKYpnSXodZIf76GA8CBDuym+xWgcDC0A=="}) {
        std::string s = t;
        crypt_scramble_signed(s.data(), s.size());
        crypt_unscramble_signed(s.data(), s.size());
        EXPECT_EQ(s, t);
    }
}

TEST_F(CryptTest, a_signing_helper_that_dies_or_ended_is_replaced_on_the_next_call)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    char out[4096];
    setenv("QVD_CRYPTER_FAULT", "die", 1);
    EXPECT_EQ(create_signed_message("k", "first", out, sizeof out), 0); /* died mid-exchange */
    // Helpers take their environment when they start, so clearing the setting now lets the
    // replacement run normally.
    unsetenv("QVD_CRYPTER_FAULT");
    ASSERT_EQ(create_signed_message("k", "second", out, sizeof out), 1);
    /* The kept helper ends between calls: the next key write fails and a new one serves. */
    for (pid_t p : live_children())
        kill(p, SIGKILL);
    // The kill takes effect some time later. Waiting until no child is alive, with zombies not
    // counted, makes sure that the next call meets a dead helper and not one about to die.
    ASSERT_TRUE(eventually([] { return live_children().empty(); }));
    ASSERT_EQ(create_signed_message("k", "third", out, sizeof out), 1);
    char back[4096];
    ASSERT_EQ(read_signed_message("k", out, back, sizeof back, 100), 1);
    EXPECT_STREQ(back, "third");
}

TEST_F(CryptTest, a_helper_that_never_answers_is_killed_and_the_call_fails)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    crypt_set_wait_ms(300);
    setenv("QVD_CRYPTER_FAULT", "hang", 1);
    struct Case {
        const char *label;
        std::function<int()> call;
    };
    char out[4096];
    const Case cases[] = {
        {"key generation", [] { return crypt_generate_public_key(); }},
        {"signing", [&] { return create_signed_message("k", "t", out, sizeof out); }},
        {"stored password", [&] { return qvdrc_read_password("h", out); }},
    };
    // The kill may complete after the call has returned, so the children are polled. The check
    // within each round also keeps a leftover helper from being blamed on the next call.
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), 0) << c.label;
        EXPECT_TRUE(eventually([] { return live_children().empty(); })) << c.label << ": the helper is gone";
    }
}

/* ---- the engine's other children --------------------------------------------------- */

std::vector<std::pair<pid_t, int>> g_calls;
int record_call(const char *, const char *, Dval *pid, Dval *status)
{
    g_calls.emplace_back(Dval_get_ival(pid), Dval_get_ival(status));
    return 1;
}

TEST_F(CryptTest, child_callbacks_still_get_their_statuses_after_helpers_ran)
{
    QVD_FRESH_PROCESS(); /* the helper runs from the product home the process read first */
    Cb_set_call_func(record_call);
    SPAWN_REQ req;
    // The child outlasts its registration below by sleeping briefly, and its exit code of 3 is
    // easy to tell from a helper's normal end.
    Spawn_init_req(&req, SPAWN_SHELL, "sleep 0.3; exit 3");
    pid_t pid = Spawn_start(&req);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Cb_process_notify(pid, "mod", "ended"), 1);
    /* Helpers start, answer and end while the child runs. */
    char out[4096];
    ASSERT_EQ(crypt_generate_public_key(), 1);
    ASSERT_EQ(create_signed_message("k", "t", out, sizeof out), 1);
    ASSERT_EQ(qvdrc_write_password("h", "pw"), 1);
    crypt_drop_signers();
    ASSERT_TRUE(eventually([] {
        // Callbacks are run from inside the polled condition, so each try also gives the engine a
        // chance to deliver the status.
        Cb_do_callbacks();
        return !g_calls.empty();
    }));
    // Exactly one call is expected, so helpers must not be reported as children of the
    // application. The status is in raw wait form: exit code 3 is 3 << 8, or 768.
    EXPECT_EQ(g_calls, (std::vector<std::pair<pid_t, int>>{{pid, 3 << 8}}));
    struct sigaction sa;
    sigaction(SIGCHLD, nullptr, &sa);
    // If SIGCHLD were ignored, the kernel would discard the statuses of ended children and later
    // callbacks would have nothing to report.
    EXPECT_NE(sa.sa_handler, SIG_IGN);
}

} // namespace
