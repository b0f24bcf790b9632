#define QVD_SRC "fuzz/olib_fuzz"
/*
 * olib_fuzz.cpp - libFuzzer target for the object-library loader and the load-time
 * check of object code.
 *
 * The input is a library file (a memory file, so no disk is touched); it is added to a
 * fresh object set as the engine adds the libraries it runs (Overify_addlib). A library
 * that is taken is then read back through the object manager: every segment of every
 * module is loaded and each public function's formals are counted, which is what the
 * interpreter does before it runs anything. Nothing may read outside the bytes given,
 * and the context closed after each input must leave nothing behind.
 *
 *     ./fuzz/olib_fuzz -close_fd_mask=2 -max_total_time=600 olib_corpus/ ../fuzz/olib_corpus
 * (-close_fd_mask=2 keeps the reasons of refused libraries out of the fuzzer's output;
 * the corpus seeds are the example libraries, written by the assembler).
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "acc.obj/omgr.h"
#include "acc.obj/overify.h"
#include "acc.obj/oseg.h"
#include "acc.tree/orec.h"
#include "emi/estk.h"
#include "util/mfil.h"
#include "util/mtx.h"

namespace {
constexpr const char *LIB = "$_754_$olib_fuzz";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    Mfil_unlinkall();
    if (size > 0 && Mfil_create(LIB, data, static_cast<int>(size)) != 1)
        return 0;
    MTXID ctx = MTX_OPEN();
    Oset *oset = Omgr_creset(ctx);
    if (oset != nullptr && Overify_addlib(oset, LIB)) {
        char **mods = Omgr_get_modules(oset, ctx);
        for (int i = 0; mods != nullptr && mods[i] != nullptr; i++) {
            OBJID objid = Omgr_getobjid(oset, mods[i]);
            Oseg *fsyms = Omgr_lockseg(oset, objid, OSID_FSYM);
            if (fsyms == nullptr)
                continue;
            for (int32_t k = 0; k < fsyms->numused; k++)
                Overify_formal_count(oset, objid, static_cast<const Fsym *>(fsyms->data) + k);
            Omgr_unlseg(oset, objid, OSID_FSYM);
        }
    }
    estk_clear(0);
    Mtx_close(ctx);
    Mfil_unlinkall();
    return 0;
}
