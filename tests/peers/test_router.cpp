#define QVD_SRC "tests/peers/test_router"
/*
 * test_router - a router for tests, over the engine's own remote-call layer: the
 * functions of the module "router" that engines and the router client call, answered
 * with the result shapes they expect, and a record of every call it receives.
 *
 *     test_router [-a ADDRFILE] [-r RECORD] [-p HELPPORT] [-s] [-d FUNCTION]
 *
 * It sets up remote calls on a free port, listens, writes its address and a newline to
 * ADDRFILE (the ".router.adr" of a product home), and serves until it is killed.
 *
 * What it speaks (arguments as the callers send them, read in the asc form, which is
 * the nonasc form for everything but byte strings):
 *   register_new(attrs, address) -> boolean    the registration of address is attrs
 *   add_new_attrs_new(attrs, address) -> boolean  merged into an existing registration
 *   delete_attrs(names, address) -> boolean    those names removed from it
 *   locate_new(attrs) -> string array          addresses of the matching registrations
 *   attributes_new(address) -> string array    names and values of its registration
 *   query_all_new(attrs) -> string array       per match: "address", its address, then
 *                                              its names and values; groups separated by
 *                                              "== next =="
 *   verify_trusted_client_token(a, b, token) -> boolean  token is "TrustedClient:a:b"
 *   get_help_url() -> string                   "http://127.0.0.1:HELPPORT" (the
 *                                              router's own port without -p)
 *   post_message(name, text, mode) -> boolean  stored by name (modes are recorded,
 *                                              not interpreted)
 *   get_message(name, mode) -> string          the text, "" when none
 *   del_message(name, mode) -> boolean         whether there was one
 * A registration matches attrs when it holds every name of attrs with its value.
 * For the C-level client's tests: echo(value) answers its argument as it was read.
 *
 * Faults: -s never answers (the request is read, then the router stalls); -d FUNCTION
 * ends the process while a call of FUNCTION is being served.
 *
 * The record: one line per call, "function|mode-or-first-text|...", each argument as
 * the asc text it decoded to (flushed at once).
 * What it does not do: access checks, persistence, several routers.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/dval.h"
#include "acc/rfcaddr.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "acc/rfcloop.h"
#include "acc/rfcmsg.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

struct Router {
    std::map<std::string, Attrs> regs;          /* address -> attributes, in order */
    std::map<std::string, std::string> posts;   /* name -> text */
    FILE *record = nullptr;
    int help_port = 0;
    bool silent = false;
    std::string die_on;
};
Router router;

/* The texts of a string-array cell; false when the cell is not one. */
bool texts_of(const Dval &cell, std::vector<std::string> &out)
{
    if (Dval_get_basetype(&cell) != BT_ARRAY || !Dval_is_init(&cell) ||
        Dval_get_basetype(Dary_getidval(&cell)) != BT_STRING)
        return false;
    for (int32_t i = 0; i < Dary_size(&cell); i++)
        out.push_back(Dstr_dval2str(Dary_index(const_cast<Dval *>(&cell), i, 0)));
    return true;
}

std::string text_of(const Dval &cell)
{
    return Dval_get_basetype(&cell) == BT_STRING && Dval_is_init(&cell) ? Dstr_dval2str(&cell) : "";
}

Attrs pairs_of(const std::vector<std::string> &flat)
{
    Attrs a;
    for (size_t i = 0; i + 1 < flat.size(); i += 2)
        a.emplace_back(flat[i], flat[i + 1]);
    return a;
}

bool matches(const Attrs &have, const Attrs &want)
{
    for (const auto &[n, v] : want) {
        bool found = false;
        for (const auto &[hn, hv] : have)
            found = found || (hn == n && hv == v);
        if (!found)
            return false;
    }
    return true;
}

/* Reply builders: the asc text of the value in a block of ctx. */
bool reply_cell(MTXID ctx, const Dval &cell, char **reply, int *len)
{
    Dstr *text = Dutl_dval2asc(ctx, nullptr, &cell);
    if (text == nullptr)
        return false;
    *reply = static_cast<char *>(Mtx_copy(ctx, Dstr_getstr(text), static_cast<size_t>(Dstr_length(text)) + 1));
    *len = Dstr_length(text);
    return *reply != nullptr;
}

bool reply_bool(MTXID ctx, bool v, char **reply, int *len)
{
    Dval cell;
    Dval_fill(&cell, BT_BOOLEAN, DVF_INIT, MTXID_BAD, v ? 1 : 0);
    return reply_cell(ctx, cell, reply, len);
}

bool reply_text(MTXID ctx, const std::string &s, char **reply, int *len)
{
    Dval cell;
    Dstr *body = Dstr_create(ctx, s.c_str(), static_cast<int32_t>(s.size()));
    Dval_fill(&cell, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
    return body != nullptr && reply_cell(ctx, cell, reply, len);
}

bool reply_texts(MTXID ctx, const std::vector<std::string> &list, char **reply, int *len)
{
    std::vector<const char *> p;
    for (const std::string &s : list)
        p.push_back(s.c_str());
    p.push_back(nullptr);
    Dval cell;
    return Dutl_arrstr2dval(ctx, p.data(), &cell) && reply_cell(ctx, cell, reply, len);
}

int serve(MTXID ctx, char *body, int body_length, char **reply, int *reply_length)
{
    *reply = nullptr;
    *reply_length = 0;
    RFC_BODY b{};
    if (!rfc_parse_body_rec(body, body_length, &b))
        return 0;
    std::vector<Dval> args;
    std::string line = b.function;
    const char *p = b.args, *end = b.args + (b.args_length > 0 ? b.args_length - 1 : 0);
    while (p != nullptr && p < end && *p != '\0') {
        Dval cell;
        const char *next = Dutl_asc2dval_n(ctx, p, end, &cell);
        if (next == nullptr)
            return 0;
        line += "|" + std::string(p, static_cast<size_t>(next - p));
        args.push_back(cell);
        p = next;
    }
    if (router.record != nullptr) {
        fprintf(router.record, "%s\n", line.c_str());
        fflush(router.record);
    }
    std::string f = b.function;
    if (f == router.die_on)
        _exit(3);
    if (router.silent)
        for (;;)
            pause();
    std::vector<std::string> flat;
    auto arg_texts = [&](size_t i) { return i < args.size() && texts_of(args[i], flat); };
    auto arg_text = [&](size_t i) { return i < args.size() ? text_of(args[i]) : std::string(); };
    if (std::string(b.module) != "router")
        return 0;
    if (f == "register_new" && arg_texts(0)) {
        router.regs[arg_text(1)] = pairs_of(flat);
        return reply_bool(ctx, true, reply, reply_length);
    }
    if (f == "add_new_attrs_new" && arg_texts(0)) {
        auto it = router.regs.find(arg_text(1));
        if (it != router.regs.end())
            for (auto &pr : pairs_of(flat))
                it->second.push_back(pr);
        return reply_bool(ctx, it != router.regs.end(), reply, reply_length);
    }
    if (f == "delete_attrs" && arg_texts(0)) {
        auto it = router.regs.find(arg_text(1));
        if (it != router.regs.end())
            for (const std::string &name : flat)
                std::erase_if(it->second, [&](const auto &pr) { return pr.first == name; });
        return reply_bool(ctx, it != router.regs.end(), reply, reply_length);
    }
    if ((f == "locate_new" || f == "query_all_new") && arg_texts(0)) {
        Attrs want = pairs_of(flat);
        std::vector<std::string> out;
        for (const auto &[addr, have] : router.regs) {
            if (!matches(have, want))
                continue;
            if (f == "locate_new") {
                out.push_back(addr);
                continue;
            }
            if (!out.empty())
                out.push_back("== next ==");
            out.push_back("address");
            out.push_back(addr);
            for (const auto &[n, v] : have) {
                out.push_back(n);
                out.push_back(v);
            }
        }
        return reply_texts(ctx, out, reply, reply_length);
    }
    if (f == "attributes_new") {
        std::vector<std::string> out;
        auto it = router.regs.find(arg_text(0));
        if (it != router.regs.end())
            for (const auto &[n, v] : it->second) {
                out.push_back(n);
                out.push_back(v);
            }
        return reply_texts(ctx, out, reply, reply_length);
    }
    if (f == "verify_trusted_client_token")
        return reply_bool(ctx, arg_text(2) == "TrustedClient:" + arg_text(0) + ":" + arg_text(1), reply,
                          reply_length);
    if (f == "get_help_url")
        return reply_text(ctx, "http://127.0.0.1:" + std::to_string(router.help_port), reply, reply_length);
    if (f == "post_message") {
        router.posts[arg_text(0)] = arg_text(1);
        return reply_bool(ctx, true, reply, reply_length);
    }
    if (f == "get_message") {
        auto it = router.posts.find(arg_text(0));
        return reply_text(ctx, it != router.posts.end() ? it->second : "", reply, reply_length);
    }
    if (f == "del_message")
        return reply_bool(ctx, router.posts.erase(arg_text(0)) > 0, reply, reply_length);
    if (f == "echo" && !args.empty())
        return reply_cell(ctx, args[0], reply, reply_length);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *addr_file = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "a:r:p:sd:")) != -1) {
        switch (opt) {
        case 'a':
            addr_file = optarg;
            break;
        case 'r':
            router.record = fopen(optarg, "a");
            break;
        case 'p':
            router.help_port = atoi(optarg);
            break;
        case 's':
            router.silent = true;
            break;
        case 'd':
            router.die_on = optarg;
            break;
        default:
            return 2;
        }
    }
    if (Rfc_init(0, 0, 64) != 1 || !Rfc_listen(0, nullptr, nullptr)) {
        estk_flush(0);
        fprintf(stderr, "test_router: the remote-call layer cannot be set up\n");
        return 2;
    }
    if (router.help_port == 0)
        router.help_port = Rfc_get_addr_port(Rfc_get_self());
    Rfc_set_exec_func(serve);
    if (addr_file != nullptr) {
        std::string tmp = std::string(addr_file) + ".tmp";
        FILE *f = fopen(tmp.c_str(), "w");
        if (f == nullptr)
            return 2;
        fprintf(f, "%s\n", Rfc_get_self());
        fclose(f);
        rename(tmp.c_str(), addr_file);
    }
    for (;;) {
        if (!Rfc_event_wait(nullptr, 0, 0))
            estk_flush(0);
    }
}
