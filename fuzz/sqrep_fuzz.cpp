#define QVD_SRC "fuzz/sqrep_fuzz"
/*
 * sqrep_fuzz.cpp - libFuzzer target for the embedded-SQL run time's reply side: a
 * reply stream from a server, read by the batch dispatch, the database-list reader, the
 * server-information reader or the capability exchange.
 *
 * Byte 0 chooses the reader (modulo 4), byte 1 the capability bits of the connection
 * (bit 0: 32-bit row sizes and error states, bit 1: the serial reply's BIGINT, bit 2:
 * the compact describe layout, bit 5: the entry has a row-flag area), byte 2 the size
 * of the receive areas (1 to 256 bytes),
 * the rest is the stream. The stand-in association of the tests hands the stream out
 * in areas of that size and then answers that the server has gone. A reader must stop
 * in every case, never write past the entry's row buffer (guard bytes after it stay),
 * and leave the connection either in place or dropped.
 *
 *     ./fuzz/sqrep_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_sqrep
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "esql/sqdesc.h"
#include "esql/sqdbl.h"
#include "esql/sqneg.h"
#include "esql/sqrep.h"
#include "fuzz_esql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 65536)
        return 0;
    fuzz_esql::use_build_tree();
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return 0;
    int which = data[0] % 4;
    int capbits = data[1];
    size_t area = size_t(data[2] % 256) + 1;
    data += 3;
    size -= 3;

    sqfake::FakeAssoc fake;
    fuzz_esql::feed(fake, data, size, area);
    SqliConnection *c =
        fuzz_esql::connect(tcb, fake, uint8_t(SQ_CAP0_MODERN | ((capbits & 1) ? SQ_CAP0_V9 : 0)),
                           uint8_t(((capbits & 2) ? 0x2 : 0) | ((capbits & 4) ? 0x40 : 0)));
    if (c == nullptr)
        return 0;

    /* The row buffer is the entry's own (a describe reply replaces it); the guard
     * bytes after it stay unless a reader writes past it. */
    constexpr int kRow = 64, kGuard = 16;
    uint8_t *rows = static_cast<uint8_t *>(malloc(kRow + kGuard));
    if (rows == nullptr)
        return 0;
    memset(rows, 0xa5, kRow + kGuard);
    SqliRowFlags rowflags{};
    SqliCursor entry{};
    entry.rowflags = (capbits & 32) ? &rowflags : nullptr;
    entry.rowbuf = entry.rowpos = rows;
    entry.bufsize = kRow;
    entry.rowsize = 8;
    entry.varrows = capbits & 8 ? 1 : 0;
    switch (which) {
    case 0:
        _sqr_messages(&entry, 0, tcb);
        break;
    case 1: {
        char area_text[128];
        char *names[8];
        int count = 0, room = int(sizeof area_text);
        char *text = area_text;
        _sqr_dblist(&count, names, 8, &text, &room, "@s", tcb);
        if (count < 0 || count > 8 || room < 0 || text > area_text + sizeof area_text)
            abort();
        break;
    }
    case 2: {
        SqliSrvInfo info;
        _iqsrvinfo(&info);
        if (strnlen(info.text, sizeof info.text) == sizeof info.text)
            abort();
        break;
    }
    default: {
        uint8_t caps[SQ_CAPS] = {};
        _sqverifyver(tcb, caps, (capbits & 16) ? 0 : 316);
        break;
    }
    }
    if (entry.rowbuf == rows) {
        for (int i = kRow; i < kRow + kGuard; ++i)
            if (rows[i] != 0xa5)
                abort();
    }
    if (entry.rowpos < entry.rowbuf || entry.rowpos > entry.rowbuf + entry.bufsize)
        abort();
    if (entry.ncols < 0 || (entry.ncols > 0 && entry.cols == nullptr))
        abort();
    for (int i = 0; i < entry.ncols && entry.colnames != nullptr; ++i)
        (void)strlen(entry.colnames + entry.cols[i].name_off);
    free(entry.rowsizes);
    freedbfd(entry.cols, entry.ncols, (capbits & 1) != 0);
    _sqfreeincols(entry.incols);
    free(entry.colnames);
    free(entry.colnames_api);
    free(entry.rowbuf);
    free(rowflags.bitmap);
    for (char **t : {&tcb->dblist.server, &tcb->dblist.database, &tcb->dblist.text3,
                     &tcb->dblist.text4}) {
        free(*t);
        *t = nullptr;
    }
    fuzz_esql::disconnect(tcb, c);
    return 0;
}
