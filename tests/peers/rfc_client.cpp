#define QVD_SRC "tests/peers/rfc_client"
/*
 * rfc_client - a remote-call client for tests: a process of its own that talks to an
 * engine through the engine's own client side of remote calls (request bodies, frames,
 * Rfc_direct and the event wait), as a peer does.
 *
 *     rfc_client ADDRESS check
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
 *         reply checked against its own request; "ok N" when all match.
 *
 * Exit status 0 when every call answered as expected, 1 otherwise, 2 for a bad command
 * line or a layer that cannot be set up.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dval.h"
#include "acc/rfcinit.h"
#include "acc/rfcmsg.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

/* One argument of a call: an integer or a text. */
struct Arg {
    bool text;
    int32_t value;
    std::string s;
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
            Dval_fill(&cell, BT_INTEGER, DVF_INIT, MTXID_BAD, a.value);
        }
        Dstr *text = Dutl_dval2nonasc(ctx, nullptr, &cell);
        body.append(Dstr_getstr(text), static_cast<size_t>(Dstr_length(text)));
    }
    Mtx_close(ctx);
    return body;
}

/* The outcome of one call as a word: "none" for no value, "failed" when the call could
 * not be made, else the value (an integer in decimal, a text as it is). */
std::string call(const char *address, std::string body)
{
    MTXID ctx = MTX_OPEN();
    char *reply = nullptr;
    int rlen = 0;
    std::string out;
    /* The body is sent from the string itself, which ends in a NUL. */
    if (!Rfc_direct(ctx, address, 0, body.data(), static_cast<int>(body.size()), &reply, &rlen)) {
        estk_clear(0);
        out = "failed";
    } else if (reply == nullptr) {
        out = "none";
    } else {
        Dval cell;
        if (Dutl_nonasc2dval_n(ctx, reply, reply + rlen, &cell) == nullptr) {
            estk_clear(0);
            out = "undecodable";
        } else if (Dval_get_basetype(&cell) == BT_INTEGER) {
            out = std::to_string(Dval_get_ival(&cell));
        } else if (Dval_get_basetype(&cell) == BT_STRING) {
            out = Dstr_dval2str(&cell);
        } else {
            out = "type " + std::to_string(Dval_get_basetype(&cell));
        }
    }
    Mtx_close(ctx);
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

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    if (Rfc_init(0, 0, 8) != 1) {
        fprintf(stderr, "rfc_client: the remote-call layer cannot be set up\n");
        return 2;
    }
    const char *address = argv[1];
    std::string mode = argv[2];
    if (mode == "check")
        return check(address);
    if (mode == "load" && argc == 5)
        return load(address, atoi(argv[3]), atoi(argv[4]));
    if (mode == "echo" && argc == 6)
        return echo(address, atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    return 2;
}
