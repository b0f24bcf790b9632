#define QVD_SRC "fuzz/serve_fuzz"
/*
 * serve_fuzz.cpp - libFuzzer target for the serving side of remote calls: the input
 * is a request body as the remote-call layer hands it to the exec hook
 * (Exec_recv_rfcall), run against a library of functions of every parameter kind.
 * Whatever the body holds, the hook answers 1 or 0 with a reply or none; it never
 * ends the process, and the reply it makes is a whole value text.
 *
 *     ./fuzz/serve_fuzz -close_fd_mask=2 -max_total_time=600 serve_corpus/ ../fuzz/serve_corpus
 * (-close_fd_mask=2: what the engine reports goes nowhere, the fuzzer's own output stays)
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "acc.obj/omgr.h"
#include "acc.obj/overify.h"
#include "acc/dtxt.h"
#include "acc/exec.h"
#include "acc/exec_rfc.h"
#include "acc/xcon.h"
#include "asm.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

/* The functions served: none loops, recurses or starts anything. */
constexpr const char *SERVED = R"(
.module serve
.func public add(a : integer, b : integer) : integer
    push %a
    add %b
    fret stk
.end
.func public echo(s : string) : string
    fret %s
.end
.func public nothing()
.end
.func public flt(a : float) : float
    push %a
    add #1.0
    fret stk
.end
.func public ary(a : array<integer>) : array<integer>
    fret %a
.end
.func public tbl(t : table<string, integer>) : table<string, integer>
    fret %t
.end
.func public cps(c : {integer, string}) : integer
    fret #1
.end
.func public bin(b : binary) : binary
    fret %b
.end
.func public gen(g : generic) : generic
    fret %g
.end
.func public two(a : integer, s : string) : string
    fret %s
.end
.func public cmp(a : integer, b : integer) : boolean
    push %a
    less %b
    fret stk
.end
)";

bool fuzz_ready = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string path = "/tmp/serve_fuzz_" + std::to_string(getpid()) + ".ao";
    if (Asm_assemble_text("serve.qas", SERVED, nullptr, path.c_str(), stderr, nullptr) != 1)
        abort();
    Oset *oset = Omgr_creset(MTXID_BAD);
    Exec_setobjset(oset);
    if (!Overify_addlib(oset, path.c_str()))
        abort();
    /* Segments are read when first used: the file stays for the run. */
    fuzz_ready = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz_ready || size > 65536)
        return 0;
    /* The layer hands over the body with a NUL after it. */
    std::vector<char> body(data, data + size);
    body.push_back('\0');
    MTXID ctx = MTX_OPEN();
    char *reply = nullptr;
    int rlen = -1;
    Exec_recv_rfcall(ctx, body.data(), static_cast<int>(size), &reply, &rlen);
    if ((reply == nullptr) != (rlen == 0))
        abort();
    if (reply != nullptr) {
        Dval cell;
        if (Dutl_nonasc2dval_n(ctx, reply, reply + rlen, &cell) == nullptr)
            abort();
    }
    estk_clear(0);
    Mtx_close(ctx);
    return 0;
}
