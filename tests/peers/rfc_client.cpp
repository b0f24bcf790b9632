#define QVD_SRC "tests/peers/rfc_client"
/*
 * rfc_client - a remote-call client for tests: a process of its own that talks to an
 * engine through the engine's own client side of remote calls (request bodies, frames,
 * Rfc_direct and the event wait), as a peer does.
 *
 *     rfc_client [-t SECONDS] ADDRESS check
 *         one call of each kind, a line per call on standard output:
 *         "add 5", "echo hello, world", "module none", "function none",
 *         "malformed none", "after 42" (an add after the malformed body);
 *     rfc_client ADDRESS load N ID
 *         N calls of serve.add with arguments that differ per call and per client ID,
 *         each reply checked against its own request; "ok N" when all match;
 *     rfc_client ADDRESS echo N ID SIZE
 *         N calls of serve.echo with a string of SIZE characters that differs per call
 *         and per client ID (a quote every 1000 characters, so the text form escapes
 *         some), over a connection of its own (a datagram holds no such body), each
 *         reply checked against its own request; "ok N" when all match;
 *     rfc_client [-e] [-v] ADDRESS session [FILE]
 *         the calls of a script (FILE, or standard input), one a line, in order over one
 *         connection, each answer printed on a line of its own as the call's outcome
 *         (see call(); a string is printed as it is, so it may span lines); with -v
 *         each call's line is printed before its answer, after "> ". A line is
 *             RESULT MODULE.FUNCTION [ARG ...]
 *         RESULT is the base type the caller expects ("integer", "string", "boolean",
 *         "compver", "void", ...); an ARG is a decimal integer, true or false, a text
 *         in double quotes (\" \\ \n \t as escapes), TYPE:N for the number N as a
 *         value of another scalar type ("compver:600", "bindsite:3", "time:0"), or $N:
 *         the value the N-th call of the script answered (from 1), passed on with its
 *         own type. Empty lines and
 *         lines starting with # are skipped. A call fails when it cannot be made,
 *         gets no answer in time, or the engine answers that it failed (a module or
 *         function it does not have, arguments that do not fit, a result of another
 *         type, a function that failed; the reply says why); a call of a non-void
 *         RESULT that answers no value fails too. Each failed call is reported on
 *         standard error as
 *             rfc_client: line N: MODULE.FUNCTION failed: REASON
 *         and the session goes on, but for a lost connection, which ends it at once
 *         (no later call could be answered). The script stops at the first line it
 *         cannot read (exit 2, naming the line) or, with -e, at the first call that
 *         fails.
 *
 * Every call waits at most SECONDS (default 30) for its answer; one that gets none in
 * that time counts as "timed out" and the client goes on with the next.
 *
 * Exit status 0 when every call answered as expected, 1 otherwise (in a session: when
 * a call failed), 2 for a bad command line (the usage is printed) or a layer that
 * cannot be set up.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dval.h"
#include "acc/rfcconn.h"
#include "acc/rfcinit.h"
#include "acc/rfcmsg.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

const char *const USAGE = "usage: rfc_client [-t SECONDS] ADDRESS check\n"
                          "       rfc_client [-t SECONDS] ADDRESS load N ID\n"
                          "       rfc_client [-t SECONDS] ADDRESS echo N ID SIZE\n"
                          "       rfc_client [-t SECONDS] [-e] [-v] ADDRESS session [FILE]\n";

/* The longest wait for one answer, in seconds. */
int call_timeout = 30;

/* One argument of a call: an integer or a text; bt names another scalar type of the
 * value word (a boolean, a component version) when not 0. */
struct Arg {
    bool text;
    int32_t value;
    std::string s;
    int bt = 0;
};

/* A request body: the head and the arguments' nonasc texts. */
std::string make_body(int result_bt, const char *module, const char *function, const std::vector<Arg> &args)
{
    std::string body = Rfc_make_body(0, result_bt, module, function);
    MTXID ctx = MTX_OPEN();
    for (const Arg &a : args) {
        Dval cell;
        Dstr *str = nullptr;
        if (a.text) {
            str = Dstr_create(ctx, a.s.c_str(), static_cast<int32_t>(a.s.size()));
            Dval_fill(&cell, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(str));
        } else {
            Dval_fill(&cell, a.bt != 0 ? a.bt : BT_INTEGER, DVF_INIT, MTXID_BAD, a.value);
        }
        Dstr *text = Dutl_dval2nonasc(ctx, nullptr, &cell);
        body.append(Dstr_getstr(text), static_cast<size_t>(Dstr_length(text)));
    }
    Mtx_close(ctx);
    return body;
}

/* The outcome of one call as a word: "none" for no value, "failed" when the call could
 * not be made, "timed out" when no answer came in time, else the value (an integer in
 * decimal, a text as it is). When why is given it gets the reason a call failed, ""
 * when it did not (a call that answered no value without a reason is left to the
 * caller, who knows whether one was wanted). */
std::string call(const char *address, std::string body, Arg *value = nullptr, std::string *why = nullptr)
{
    MTXID ctx = MTX_OPEN();
    char *reply = nullptr;
    int rlen = 0;
    std::string out, reason;
    /* The body is sent from the string itself, which ends in a NUL. A wait that runs
     * out answers like a call without a value: the time taken tells them apart. */
    auto start = std::chrono::steady_clock::now();
    if (!Rfc_direct(ctx, address, call_timeout, body.data(), static_cast<int>(body.size()), &reply, &rlen)) {
        reason = estk_empty(0) ? "the call could not be made" : estk_gettop(0);
        estk_clear(0);
        out = "failed";
    } else if (const char *text = nullptr; Rfc_reply_failure(&text) != 0) {
        /* The engine says why the call failed. */
        reason = text;
        out = "none";
    } else if (reply == nullptr) {
        bool late = std::chrono::steady_clock::now() - start >= std::chrono::seconds(call_timeout);
        out = late ? "timed out" : "none";
        if (late)
            reason = "no answer within " + std::to_string(call_timeout) + " seconds";
    } else {
        Dval cell;
        if (Dutl_nonasc2dval_n(ctx, reply, reply + rlen, &cell) == nullptr) {
            estk_clear(0);
            out = "undecodable";
        } else if (Dval_get_basetype(&cell) == BT_INTEGER) {
            out = std::to_string(Dval_get_ival(&cell));
            if (value != nullptr)
                *value = {false, Dval_get_ival(&cell), "", BT_INTEGER};
        } else if (Dval_get_basetype(&cell) == BT_BOOLEAN || Dval_get_basetype(&cell) == BT_CV ||
                   Dval_get_basetype(&cell) == BT_BSITE) {
            int bt = Dval_get_basetype(&cell);
            out = bt == BT_BOOLEAN ? (Dval_get_ival(&cell) ? "true" : "false") : std::to_string(Dval_get_ival(&cell));
            if (value != nullptr)
                *value = {false, Dval_get_ival(&cell), "", bt};
        } else if (Dval_get_basetype(&cell) == BT_STRING) {
            out = Dstr_dval2str(&cell);
            if (value != nullptr)
                *value = {true, 0, out, BT_STRING};
        } else {
            out = "type " + std::to_string(Dval_get_basetype(&cell));
        }
    }
    Mtx_close(ctx);
    if (why != nullptr)
        *why = reason;
    return out;
}

std::string add(const char *address, int32_t a, int32_t b)
{
    return call(address, make_body(BT_INTEGER, "serve", "add", {{false, a, ""}, {false, b, ""}}));
}

int check(const char *address)
{
    struct Case {
        const char *label;
        std::string body;
        const char *expected;
    };
    const Case cases[] = {
        {"add", make_body(BT_INTEGER, "serve", "add", {{false, 2, ""}, {false, 3, ""}}), "5"},
        {"echo", make_body(BT_STRING, "serve", "echo", {{true, 0, "hello, world"}}), "hello, world"},
        {"module", make_body(BT_INTEGER, "no_such_module", "add", {}), "none"},
        {"function", make_body(BT_INTEGER, "serve", "no_such_function", {}), "none"},
        /* No separators at all: not a request body. */
        {"malformed", "garbage", "none"},
    };
    int bad = 0;
    for (const Case &c : cases) {
        std::string got = call(address, c.body);
        printf("%s %s\n", c.label, got.c_str());
        bad += got != c.expected;
    }
    std::string after = add(address, 40, 2);
    printf("after %s\n", after.c_str());
    bad += after != "42";
    fflush(stdout);
    return bad == 0 ? 0 : 1;
}

int load(const char *address, int n, int id)
{
    int bad = 0;
    for (int i = 0; i < n; i++) {
        int32_t a = id * 100000 + i, b = i * 7 + id;
        std::string got = add(address, a, b);
        if (got != std::to_string(a + b)) {
            if (bad++ < 5)
                fprintf(stderr, "client %d call %d: %d + %d answered %s\n", id, i, a, b, got.c_str());
        }
    }
    printf("ok %d\n", n - bad);
    fflush(stdout);
    return bad == 0 ? 0 : 1;
}

int echo(const char *address, int n, int id, int size)
{
    if (!Rfc_connect(address, nullptr, nullptr)) {
        fprintf(stderr, "client %d: cannot connect to %s\n", id, address);
        return 1;
    }
    std::string filler;
    for (int k = 0; k < size; k++)
        filler += k % 1000 == 999 ? '\'' : static_cast<char>('a' + k % 26);
    int bad = 0;
    for (int i = 0; i < n; i++) {
        std::string head = "c" + std::to_string(id) + ":" + std::to_string(i) + ":";
        std::string text = head + filler.substr(head.size() < filler.size() ? head.size() : filler.size());
        std::string got = call(address, make_body(BT_STRING, "serve", "echo", {{true, 0, text}}));
        if (got != text && bad++ < 5)
            fprintf(stderr, "client %d call %d: an echo of %zu characters answered %zu\n", id, i, text.size(),
                    got.size());
    }
    printf("ok %d\n", n - bad);
    fflush(stdout);
    return bad == 0 ? 0 : 1;
}

long number(const char *text, long min, long max);

/* The base type of a type name, or -1. */
int type_by_name(const std::string &name)
{
#define RFC_CLIENT_TYPE(no, bt, text)                                                         \
    if (name == text)                                                                       \
        return bt;
    DVAL_BASETYPES(RFC_CLIENT_TYPE)
#undef RFC_CLIENT_TYPE
    return -1;
}

/* Reads one script line into its result type, module, function and arguments; false
 * with why set when it cannot. */
bool parse_line(const std::string &line, const std::vector<Arg> &answers, int *bt, std::string *module,
                std::string *function, std::vector<Arg> *args, std::string *why)
{
    size_t i = 0;
    auto skip = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            i++;
    };
    auto word = [&] {
        skip();
        size_t from = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            i++;
        return line.substr(from, i - from);
    };
    std::string type = word(), name = word();
    *bt = type_by_name(type);
    if (*bt < 0) {
        *why = "unknown result type \"" + type + "\"";
        return false;
    }
    size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        *why = "the call must be written MODULE.FUNCTION";
        return false;
    }
    *module = name.substr(0, dot);
    *function = name.substr(dot + 1);
    for (skip(); i < line.size(); skip()) {
        if (line[i] == '"') {
            std::string text;
            for (i++; i < line.size() && line[i] != '"'; i++) {
                char c = line[i];
                if (c == '\\') {
                    if (++i == line.size())
                        break;
                    c = line[i] == 'n' ? '\n' : line[i] == 't' ? '\t' : line[i];
                }
                text += c;
            }
            if (i == line.size()) {
                *why = "a text without its closing quote";
                return false;
            }
            i++;
            args->push_back({true, 0, text, BT_STRING});
            continue;
        }
        std::string w = word();
        if (w == "true" || w == "false") {
            args->push_back({false, w == "true", "", BT_BOOLEAN});
        } else if (w[0] == '$') {
            long n = number(w.c_str() + 1, 1, static_cast<long>(answers.size()));
            if (n < 0 || answers[static_cast<size_t>(n - 1)].bt == 0) {
                *why = "\"" + w + "\" names no earlier call that answered a value";
                return false;
            }
            args->push_back(answers[static_cast<size_t>(n - 1)]);
        } else {
            /* TYPE:N names a scalar type of the value word (integer to time). */
            int bt = BT_INTEGER;
            size_t colon = w.find(':');
            if (colon != std::string::npos) {
                bt = type_by_name(w.substr(0, colon));
                if (bt < BT_INTEGER || bt > BT_TIME) {
                    *why = "\"" + w.substr(0, colon) + "\" is no scalar type of an integer value";
                    return false;
                }
                w = w.substr(colon + 1);
            }
            long n = number(!w.empty() && w[0] == '-' ? w.c_str() + 1 : w.c_str(), 0, 2147483647L);
            if (n < 0) {
                *why = "\"" + w + "\" is no integer, boolean, text, TYPE:N or $N";
                return false;
            }
            args->push_back({false, static_cast<int32_t>(w[0] == '-' ? -n : n), "", bt});
        }
    }
    return true;
}

/* The script of a session, line by line. */
int session(const char *address, FILE *script, bool stop_on_error, bool verbose)
{
    if (!Rfc_connect(address, nullptr, nullptr)) {
        fprintf(stderr, "rfc_client: cannot connect to %s\n", address);
        return 1;
    }
    std::vector<Arg> answers;
    std::string line;
    int lineno = 0, bad = 0;
    for (int c = 0; c != EOF;) {
        line.clear();
        while ((c = fgetc(script)) != EOF && c != '\n')
            line += static_cast<char>(c);
        lineno++;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            if (c == EOF)
                break;
            continue;
        }
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        int bt = 0;
        std::string module, function, why;
        std::vector<Arg> args;
        if (!parse_line(line, answers, &bt, &module, &function, &args, &why)) {
            fprintf(stderr, "rfc_client: line %d: %s\n", lineno, why.c_str());
            return 2;
        }
        if (verbose)
            printf("> %s\n", line.c_str() + first);
        Arg value{false, 0, "", 0};
        why.clear();
        std::string got = call(address, make_body(bt, module.c_str(), function.c_str(), args), &value, &why);
        printf("%s\n", got.c_str());
        fflush(stdout);
        answers.push_back(value);
        if (why.empty() && got == "none" && bt != BT_VOID)
            why = "answered no value";
        if (why.empty())
            continue;
        bad++;
        fprintf(stderr, "rfc_client: line %d: %s.%s failed: %s\n", lineno, module.c_str(), function.c_str(),
                why.c_str());
        if (!Rfc_connected(address)) {
            fprintf(stderr, "rfc_client: the connection to %s is lost; the calls after line %d are not made\n",
                    address, lineno);
            return 1;
        }
        if (stop_on_error)
            return 1;
    }
    return bad > 0 ? 1 : 0;
}

/* A whole decimal number from min to max, or -1. */
long number(const char *text, long min, long max)
{
    char *end = nullptr;
    long n = strtol(text, &end, 10);
    return end != text && *end == '\0' && n >= min && n <= max ? n : -1;
}

int usage(const char *why)
{
    fprintf(stderr, "rfc_client: %s\n%s", why, USAGE);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<const char *> words(argv + 1, argv + argc);
    bool stop_on_error = false, verbose = false;
    for (;;) {
        if (words.size() >= 2 && strcmp(words[0], "-t") == 0) {
            long t = number(words[1], 1, 3600);
            if (t < 0)
                return usage("the time-out is a number of seconds from 1 to 3600");
            call_timeout = static_cast<int>(t);
            words.erase(words.begin(), words.begin() + 2);
        } else if (!words.empty() && strcmp(words[0], "-e") == 0) {
            stop_on_error = true;
            words.erase(words.begin());
        } else if (!words.empty() && strcmp(words[0], "-v") == 0) {
            verbose = true;
            words.erase(words.begin());
        } else {
            break;
        }
    }
    if (words.size() < 2)
        return usage("an address and a mode are needed");
    const char *address = words[0];
    std::string mode = words[1];
    if (mode == "session") {
        if (words.size() > 3)
            return usage("a session takes at most one script file");
        FILE *script = words.size() == 3 ? fopen(words[2], "r") : stdin;
        if (script == nullptr) {
            fprintf(stderr, "rfc_client: cannot open the script %s\n", words[2]);
            return 2;
        }
        if (Rfc_init(0, 0, 8) != 1) {
            fprintf(stderr, "rfc_client: the remote-call layer cannot be set up\n");
            return 2;
        }
        int status = session(address, script, stop_on_error, verbose);
        if (script != stdin)
            fclose(script);
        return status;
    }
    std::vector<long> n;
    for (size_t i = 2; i < words.size(); i++) {
        n.push_back(number(words[i], 0, 100000000));
        if (n.back() < 0)
            return usage("counts, ids and sizes are numbers from 0 to 100000000");
    }
    bool fits = (mode == "check" && n.empty()) || (mode == "load" && n.size() == 2) ||
                (mode == "echo" && n.size() == 3);
    if (!fits)
        return usage(("unknown mode or wrong number of arguments: " + mode).c_str());
    if (Rfc_init(0, 0, 8) != 1) {
        fprintf(stderr, "rfc_client: the remote-call layer cannot be set up\n");
        return 2;
    }
    if (mode == "check")
        return check(address);
    if (mode == "load")
        return load(address, static_cast<int>(n[0]), static_cast<int>(n[1]));
    return echo(address, static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]));
}
