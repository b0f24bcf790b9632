#define QVD_SRC "fuzz/dtxt_fuzz"
/*
 * dtxt_fuzz.cpp - libFuzzer target for the asc and nonasc readers.
 *
 * The first byte chooses the form (its low bit: 1 nonasc), the rest is the text, read
 * with its length so a NUL is only another byte. A text that reads is written back in
 * its form and read again; the second writing must equal the first (the writers and
 * readers agree on everything a reader accepts), the asc form must be printable, and the
 * reader must stop inside the text; the nonasc text made as a block must be the one
 * written to a string. Everything is allocated in one context, closed after
 * each input, so the leak check sees what a failed read leaves behind elsewhere.
 *
 *     ./fuzz/dtxt_fuzz -max_total_time=600 corpus/ ../fuzz/corpus
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

std::string fuzz_write(MTXID ctx, const Dval *cell, bool raw)
{
    Dstr *d = raw ? Dutl_dval2nonasc(ctx, nullptr, cell) : Dutl_dval2asc(ctx, nullptr, cell);
    if (d == nullptr)
        abort();
    std::string s(Dstr_getstr(d), static_cast<size_t>(Dstr_length(d)));
    Dstr_free(ctx, d);
    return s;
}

const char *fuzz_read(MTXID ctx, const std::string &t, Dval *cell, bool raw)
{
    const char *end = t.data() + t.size();
    return raw ? Dutl_nonasc2dval_n(ctx, t.data(), end, cell) : Dutl_asc2dval_n(ctx, t.data(), end, cell);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    bool raw = (data[0] & 1) != 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    MTXID ctx = MTX_OPEN();
    Dval cell;
    const char *after = fuzz_read(ctx, text, &cell, raw);
    if (after != nullptr) {
        if (after <= text.data() || after > text.data() + text.size())
            abort();
        std::string first = fuzz_write(ctx, &cell, raw);
        if (raw) {
            int32_t length = -1;
            char *block = Dutl_dval2nonasc_block(ctx, &cell, &length);
            if (block == nullptr || std::string(block, static_cast<size_t>(length)) != first || block[length] != '\0')
                abort();
            Mtx_free(ctx, block);
        }
        if (!raw)
            for (unsigned char c : first)
                if (c < 0x20 || c > 0x7f)
                    abort();
        Dval again;
        const char *end = fuzz_read(ctx, first, &again, raw);
        if (end != first.data() + first.size())
            abort();
        if (fuzz_write(ctx, &again, raw) != first)
            abort();
        Dutl_free(&again);
        Dutl_free(&cell);
    }
    Mtx_close(ctx);
    estk_clear(0);
    return 0;
}
