#define QVD_SRC "fuzz/sqrow_fuzz"
/*
 * sqrow_fuzz.cpp - libFuzzer target for the embedded-SQL run time's row conversion: a
 * row from a server, taken apart into host variables by the described columns.
 *
 * Byte 0 gives the column count (1 to 8), byte 1 the connection's traits (bit 0: the
 * VARCHAR padding, bit 1: the indicator check, bit 2: rows of varying size), then per
 * column five bytes: the column type (mod
 * 54), its length (int16), the host type (an index into the table below) and the host
 * length; the rest is the row. Every host variable is a heap block of exactly its
 * size, so a write past one is caught; the conversion must stop in every case.
 *
 *     ./fuzz/sqrow_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_sqrow
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "esql/sqhost.h"
#include "esql/sqrow.h"
#include "fuzz_esql.h"
#include "types/coll.h"

namespace {

/* Host types and the fixed size of their element (0: the host length). */
struct Host {
    int type;
    int size;
};
constexpr Host kHosts[] = {
    {100, 0}, {101, 2}, {102, 4}, {103, int(sizeof(long))}, {104, 4}, {105, 8},
    {107, int(sizeof(dec_t))}, {108, 0}, {109, 0}, {110, 4}, {114, 0},
    {117, int(sizeof(tqz_int8_t))}, {118, int(sizeof(coll_t))}, {119, 0}, {120, 0},
    {121, int(sizeof(tqz_var_t))}, {122, 1}, {124, int(sizeof(tqz_var_t))}, {125, 8},
    {0, 0}, {2, 4}, {13, 0}, {5, int(sizeof(dec_t))},
};
constexpr int kHostCount = int(sizeof kHosts / sizeof kHosts[0]);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    fuzz_esql::use_build_tree();
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return 0;
    int ncols = data[0] % 8 + 1;
    int traits = data[1];
    data += 2;
    size -= 2;
    if (size < size_t(ncols) * 5)
        return 0;

    sqfake::FakeAssoc fake;
    SqliConnection *c = fuzz_esql::connect(tcb, fake, SQ_CAP0_MODERN);
    if (c == nullptr)
        return 0;
    sqli_convenv.pad_varchar = (traits & 1) ? 1 : 0;
    c->pad_varchar = sqli_convenv.pad_varchar;

    dbfd cols[8] = {};
    sqlvar vars[8] = {};
    int16_t inds[8] = {};
    for (int i = 0; i < ncols; ++i) {
        const uint8_t *p = data + i * 5;
        cols[i].type = int16_t(p[0] % 54);
        cols[i].len = int16_t(p[1] << 8 | p[2]);
        const Host &h = kHosts[p[3] % kHostCount];
        /* A host length of 0 asks for the whole value whatever its size: callers
         * give their buffers' sizes. */
        int len = h.size > 0 ? h.size : p[4] > 0 ? p[4] : 1;
        vars[i].sqltype = int16_t(h.type);
        vars[i].sqllen = len;
        vars[i].sqldata = static_cast<char *>(calloc(1, size_t(len > 0 ? len : 1)));
        if (h.type == 121 || h.type == 124)
            reinterpret_cast<tqz_var_t *>(vars[i].sqldata)->flags = TQZ_VAR_ALLOC;
        vars[i].sqlind = &inds[i];
    }
    data += ncols * 5;
    size -= size_t(ncols) * 5;
    uint8_t *row = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
    memcpy(row, data, size);

    SqliCursor e{};
    e.ncols = int16_t(ncols);
    e.cols = cols;
    e.rowbuf = e.rowpos = row;
    e.bufsize = int32_t(size);
    e.rowsize = int16_t(size > 32767 ? 32767 : size);
    e.varrows = (traits & 4) ? 1 : 0;
    _iqupdtargs(&e, ncols, vars, nullptr, (traits & 2) ? SQ_UPD_INDCHECK : 0, tcb);

    for (int i = 0; i < ncols; ++i) {
        int t = vars[i].sqltype & 0xff;
        if (t == 118)
            tqz_coll_free(reinterpret_cast<coll_t *>(vars[i].sqldata));
        if (t == 121 || t == 124)
            free(reinterpret_cast<tqz_var_t *>(vars[i].sqldata)->data);
        free(vars[i].sqldata);
    }
    free(row);
    fuzz_esql::disconnect(tcb, c);
    sqli_convenv.pad_varchar = 0;
    return 0;
}
