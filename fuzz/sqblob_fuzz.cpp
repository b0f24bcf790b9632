#define QVD_SRC "fuzz/sqblob_fuzz"
/*
 * sqblob_fuzz.cpp - libFuzzer target for the embedded-SQL run time's large-object
 * reader: the server's answer to a request for one BYTE or TEXT value (its segments,
 * close notices, error replies, the end), read into a locator.
 *
 * Byte 0 chooses the locator (bit 0: a caller's 16-byte buffer, else one the run time
 * allocates; bit 1: TEXT, else BYTE), bytes 1-2 the value size the descriptor announces
 * (big-endian), byte 3 the size of the receive areas (1 to 256 bytes), the rest is the
 * answer. The reader must stop, never write past the caller's buffer (guard bytes after
 * it stay) nor past a buffer it allocated (ASan), and leave the connection either in
 * place or dropped.
 *
 *     ./fuzz/sqblob_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_sqblob
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/ldst.h"
#include "esql/sqblob.h"
#include "fuzz_esql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 65536)
        return 0;
    fuzz_esql::use_build_tree();
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return 0;
    int mode = data[0];
    int announced = data[1] << 8 | data[2];
    size_t area = size_t(data[3]) + 1;
    data += 4;
    size -= 4;

    sqfake::FakeAssoc fake;
    fuzz_esql::feed(fake, data, size, area);
    SqliConnection *c = fuzz_esql::connect(tcb, fake, SQ_CAP0_MODERN);
    if (c == nullptr)
        return 0;

    constexpr int kBuf = 16, kGuard = 16;
    char buf[kBuf + kGuard];
    memset(buf, 0x5a, sizeof buf);
    loc_t loc{};
    loc.loc_loctype = LOCMEMORY;
    loc.loc_bufsize = (mode & 1) ? kBuf : -1;
    loc.loc_buffer = (mode & 1) ? buf : nullptr;
    Tblob d{};
    d.first = 1;
    d.last = announced;
    uint8_t desc[TBLOB_SIZE];
    tblobstore(&d, desc);
    SqliCursor cursor{};
    cursor.stmt_id = 1;
    int ind = 0;
    _sqg_blob(desc, (mode & 2) ? SQLTEXT : SQLBYTES, TBLOB_SIZE, &loc, &ind, tcb, &cursor);

    for (int i = kBuf; i < kBuf + kGuard; ++i)
        if (buf[i] != 0x5a)
            abort();
    if (loc.loc_mflags & 1)
        free(loc.loc_buffer);
    fuzz_esql::disconnect(tcb, c);
    return 0;
}
