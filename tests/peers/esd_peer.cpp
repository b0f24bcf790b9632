/*
 * esd_peer.cpp - a test-only engine-start daemon.
 *
 *     esd_peer --port-file FILE --record FILE --engine PROGRAM [--user U]
 *              [--fail-first TEXT] -- ENGINE-ARGS...
 *
 * Listens on a free loopback port (written to the port file) and speaks the daemon's
 * side of the start-up dialogue, one start at a time:
 *   A: "!STDOUT!" ""            -> "!STDOUT!" with this start's id
 *      (--fail-first: "!FAILED!" with the text instead, A closed)
 *   B: "!ENGINE!" id            -> a newline
 *   A: "!ENGINE!" first, log, database, user
 *      "!WEBUIE!" client key    -> "!WEBUIE!" nonce (4 random bytes) and its own key
 *      "!WEBUIE!" sealed password: opened with the stand-in helper ("decrypt"), the
 *      nonce and the password (environment ESD_PEER_PASSWORD) and the user checked;
 *      a mismatch answers "!FAILED!" "password check failed"
 *      "!ENGINE!" name=value ... "!ENGINE!" ""
 * then starts PROGRAM -esd <A> ENGINE-ARGS... with the environment lines added, its
 * output and error on B, and hands A over to it. A connection whose first message is
 * "!ENDNOW!" ends the daemon. Every step's messages are appended to the record file
 * (the password and keys never), one line each, for the tests to check.
 *
 * It uses the stand-in helper under QVD_HOME for its key pair and the decryption, as
 * the product's daemon uses the product's helper classes.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "acc/crypt.h"
#include "acc/rfcesd.h"

#include "loopback_addr.h"

extern char **environ;

namespace {

struct Options {
    std::string port_file, record, engine, user, fail_first;
    std::vector<std::string> engine_args;
};

std::string g_record;

void note(const std::string &line)
{
    std::ofstream out(g_record, std::ios::app);
    out << line << "\n";
}

bool read_msg(int s, std::string &tag, std::string &payload)
{
    char header[17];
    char buf[100000];
    int len = 0;
    if (!read_esd_message_with_header(s, header, buf, sizeof buf, &len, "esd_peer"))
        return false;
    tag = header;
    payload.assign(buf, static_cast<size_t>(len));
    return true;
}

bool expect(int s, const char *tag, std::string &payload)
{
    std::string t;
    if (!read_msg(s, t, payload) || t != tag) {
        note("unexpected message " + t);
        return false;
    }
    return true;
}

int accept_one(int listener)
{
    for (;;) {
        int s = accept(listener, nullptr, nullptr);
        if (s >= 0 || errno != EINTR)
            return s;
    }
}

/* The daemon's own key pair, made by the helper. */
bool make_keys(std::string &pub, std::string &priv)
{
    int from[2];
    if (!create_pipe(from))
        return false;
    const char *args[] = {"0", "makekey", nullptr};
    if (launch_crypt(CRYPT_CLASS_ACNP, args, nullptr, from) < 0)
        return false;
    char buf[CRYPT_KEY_MAX];
    int n = sizeof buf;
    bool ok = read_from_pipe(from[0], buf, &n);
    pub.assign(buf, static_cast<size_t>(n));
    n = sizeof buf;
    ok = ok && read_from_pipe(from[0], buf, &n);
    priv.assign(buf, static_cast<size_t>(n));
    close(from[0]);
    return ok;
}

/* Opens the sealed password: nonce and password, or false. */
bool open_password(const std::string &pub, const std::string &priv, const std::string &client,
                   const std::string &sealed, std::string &plain)
{
    int to[2], from[2];
    if (!create_pipe(to) || !create_pipe(from))
        return false;
    const char *args[] = {"0", "decrypt", nullptr};
    if (launch_crypt(CRYPT_CLASS_ACNP, args, to, from) < 0)
        return false;
    bool ok = write_to_pipe(to[1], pub.data(), static_cast<int>(pub.size())) &&
              write_to_pipe(to[1], priv.data(), static_cast<int>(priv.size())) &&
              write_to_pipe(to[1], client.data(), static_cast<int>(client.size())) &&
              write_to_pipe(to[1], sealed.data(), static_cast<int>(sealed.size()));
    close(to[1]);
    char buf[CRYPT_KEY_MAX];
    int n = sizeof buf;
    ok = ok && read_from_pipe(from[0], buf, &n);
    close(from[0]);
    if (ok)
        plain.assign(buf, static_cast<size_t>(n));
    return ok;
}

/* One start, A being the first connection; false when the daemon is to end. */
bool serve_start(int listener, int a, const Options &o, int id)
{
    std::string payload;
    if (!o.fail_first.empty()) {
        send_esd_message(a, ESD_TAG_FAILED, o.fail_first.c_str());
        note("failed first");
        return true;
    }
    std::string sid = std::to_string(id);
    send_esd_message(a, ESD_TAG_STDOUT, sid.c_str());
    int b = accept_one(listener);
    if (b < 0 || !expect(b, ESD_TAG_ENGINE, payload) || payload != sid) {
        note("bad second connection");
        if (b >= 0)
            close(b);
        return true;
    }
    send_all(b, "\n", 1, 0);
    const char *names[] = {"first", "log", "database", "user"};
    std::string start[4];
    for (int i = 0; i < 4; i++) {
        if (!expect(a, ESD_TAG_ENGINE, start[i])) {
            close(b);
            return true;
        }
        note(std::string(names[i]) + "=" + start[i]);
    }
    std::string client, sealed, pub, priv, plain;
    unsigned char nonce[CRYPT_NONCE_SIZE];
    if (!expect(a, ESD_TAG_WEBUIE, client) || !make_keys(pub, priv) ||
        getrandom(nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce)) {
        close(b);
        return true;
    }
    std::string offer(reinterpret_cast<char *>(nonce), sizeof nonce);
    offer += pub;
    send_esd_message_bin(a, ESD_TAG_WEBUIE, offer.data(), static_cast<int>(offer.size()));
    if (!expect(a, ESD_TAG_WEBUIE, sealed)) {
        close(b);
        return true;
    }
    const char *want = getenv("ESD_PEER_PASSWORD");
    bool opened = open_password(pub, priv, client, sealed, plain);
    bool good = opened && plain.size() >= sizeof nonce && memcmp(plain.data(), nonce, sizeof nonce) == 0 &&
                want != nullptr && plain.compare(sizeof nonce, std::string::npos, want) == 0 &&
                (o.user.empty() || o.user == start[3]);
    note(std::string("password ") + (good ? "accepted" : opened ? "refused" : "unreadable"));
    std::vector<std::string> env;
    for (;;) {
        std::string line;
        if (!expect(a, ESD_TAG_ENGINE, line)) {
            close(b);
            return true;
        }
        if (line.empty())
            break;
        note("env " + line);
        env.push_back(line);
    }
    if (!good) {
        send_esd_message(a, ESD_TAG_FAILED, "password check failed");
        close(b);
        return true;
    }
    std::vector<std::string> argv = {o.engine, "-esd", std::to_string(a)};
    argv.insert(argv.end(), o.engine_args.begin(), o.engine_args.end());
    for (char **e = environ; *e != nullptr; e++)
        env.emplace_back(*e);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(b, 1);
        dup2(b, 2);
        close(b);
        close(listener);
        int fl = fcntl(a, F_GETFD);
        fcntl(a, F_SETFD, fl & ~FD_CLOEXEC);
        std::vector<char *> args, envp;
        for (std::string &s : argv)
            args.push_back(s.data());
        args.push_back(nullptr);
        for (std::string &s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    note(pid > 0 ? "engine started" : "engine not started");
    close(b);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--")
            break;
        if (i + 1 >= argc)
            return 2;
        std::string v = argv[++i];
        if (a == "--port-file")
            o.port_file = v;
        else if (a == "--record")
            o.record = v;
        else if (a == "--engine")
            o.engine = v;
        else if (a == "--user")
            o.user = v;
        else if (a == "--fail-first")
            o.fail_first = v;
        else
            return 2;
    }
    for (i++; i < argc; i++)
        o.engine_args.emplace_back(argv[i]);
    g_record = o.record;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_IGN); /* engines it starts are not waited for */

    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int port = l < 0 ? -1 : peers::listen_on_free_port(l, 8);
    if (port < 0)
        return 1;
    {
        std::string tmp = o.port_file + ".tmp";
        std::ofstream(tmp) << port << "\n";
        rename(tmp.c_str(), o.port_file.c_str());
    }
    /* Ends by itself after a minute, whatever the test did. */
    alarm(60);
    for (int id = 1;; id++) {
        int a = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        if (a < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        std::string tag, payload;
        if (!read_msg(a, tag, payload)) {
            close(a);
            continue;
        }
        if (tag == ESD_TAG_ENDNOW) {
            note("end");
            close(a);
            return 0;
        }
        if (tag == ESD_TAG_STDOUT)
            serve_start(l, a, o, id);
        else
            note("unexpected first message " + tag);
        close(a);
    }
}
