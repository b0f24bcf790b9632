/*
 * sqdesc.cpp - describe replies (sqdesc.h).
 */
#include "esql/sqdesc.h"

#include <stdlib.h>
#include <string.h>

#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqreq.h"

namespace {

SqliMsgBuffer *buf_of(Sqlitcb *tcb) { return _sqcurbuf(tcb); }

} // namespace

extern "C" {

int16_t FetBufSize = 4096;
int32_t BigFetBufSize = 4096;

/* The describe reply as far as the connection code needs it: kind, id, the cost word,
 * the row size and the column count; the column descriptions and their names are read
 * and checked for form, and dropped. */
void _sqg_desc(SqliCursor *entry, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    const uint8_t *caps = tcb->curconn->caps;
    bool wide = caps[0] & SQ_CAP0_V9, compact = caps[6] & 0x40;
    int kind = _igetint(b);
    int id = _igetint(b);
    tcb->sqlca_p->sqlerrd[3] = _igetlong(b);
    int rowsize = _igetint(b);
    int ncols = _igetint(b);
    unsigned m = _igetunsigned(b);
    if (ncols < 0 || rowsize < 0) {
        b->bad = 1;
        return;
    }
    for (int i = 0; i < ncols && !b->broken && !b->bad; ++i) {
        unsigned off = _igetunsigned(b);
        if (m == 0 || off >= m)
            b->bad = 1; /* a name offset points into the name block */
        if (!wide) {
            _igoblints(3, b);
            continue;
        }
        _igetlong(b);
        int type = _igetint(b);
        int base = type & 0xff;
        bool plain = (((base >= 0 && base <= 18) || base == 42 || base == 52 || base == 53) &&
                      !(type & 0x800)) || (type & 0x8ff) == 0x33;
        if (!compact || !plain) {
            _igetlong(b);
            for (int t = 0; t < 2; ++t) {
                int n = _igetint(b);
                if (n < 0) {
                    b->bad = 1;
                    break;
                }
                _igoblchars(n, b);
            }
            _igoblints(2, b);
            _igetlong(b);
        }
        _igetlong(b);
    }
    if (b->bad || b->broken)
        return;
    _igoblchars(int(m), b);
    if (entry != nullptr) {
        entry->kind = int16_t(kind);
        entry->stmt_id = int16_t(id);
        entry->rowsize = rowsize;
        entry->ncols = int16_t(ncols);
    }
}

void _sqg_idesc(SqliCursor *, Sqlitcb *) { _iqseterr(-1); }
void freedbfd(dbfd *cols, int, int) { free(cols); }
dbfd *_sqnewcols(dbfd *old, int, int newcount, int)
{
    free(old);
    return static_cast<dbfd *>(calloc(size_t(newcount > 0 ? newcount : 1), sizeof(dbfd)));
}
void _sqfreeincols(void *incols) { free(incols); }
int _sqg_xname(int16_t *, char **, Sqlitcb *) { return -1; }
void _sqskipdesc(int, int, int, Sqlitcb *) {}
int _sqcvcolnames(SqliCursor *, int) { return -1; }
int32_t _sqrowbufsize(int rowsize, Sqlitcb *) { return rowsize > 4096 ? rowsize : 4096; }

} // extern "C"
