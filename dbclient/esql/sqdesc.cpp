/*
 * sqdesc.cpp - describe replies (sqdesc.h).
 *
 * A reply is read field by field; every count, length and offset is checked before it
 * sizes anything. A failure half-way (memory, a name that does not convert) skips the
 * rest of the reply with the layout rules of _sqskipdesc so that the next reply code
 * is read in step; a field out of its bounds marks the buffer bad instead, and the
 * dispatch ends the batch with the protocol error.
 *
 * Whatever the failure, the entry is left consistent: ncols records in cols, every
 * name_off inside colnames, and no column array the entry does not own.
 */
#include "esql/sqdesc.h"

#include <stdlib.h>
#include <string.h>

#include "base/cvwrap.h"
#include "base/genv.h"
#include "base/tcb.h"
#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqhost.h"
#include "esql/sqreq.h"
#include "esql/sqvalpriv.h"

namespace {

// Row arguments for idx_ggetenv, passed together with the names FET_BUF_SIZE and BIG_FET_BUF_SIZE;
// keep each one paired with its name.
constexpr int kEnvFetBufSize = 136;
constexpr int kEnvBigFetBufSize = 19;

SqliMsgBuffer *buf_of(Sqlitcb *tcb) { return _sqcurbuf(tcb); }

bool wide_layout(const SqliConnection *c) { return (c->caps[0] & SQ_CAP0_V9) != 0; }
bool compact_layout(const SqliConnection *c) { return (c->caps[6] & 0x40) != 0; }

/* Whether a column or parameter of type word w carries the extended information. */
bool has_ext(int w, bool compact) { return !compact || !sqv::plain_word(w); }

/* Skips one optional name; false when its length is negative (a protocol error). */
bool skip_name(SqliMsgBuffer *b)
{
    // A length of 0 is valid and skips nothing. Setting bad on a negative length is what stops the
    // loops of the callers, since they test the buffer between descriptions.
    int n = _igetint(b);
    if (n < 0) {
        b->bad = 1;
        return false;
    }
    _igoblchars(n, b);
    return true;
}

/* Records a failure of a name or of the name block. */
void name_error(int err, const char *who)
{
    // Code -768 is recorded through the two-part call that also takes the name of the reporting
    // routine; other codes need only the number.
    if (err == -768)
        _iqset2err(-768, 0, who);
    else
        _iqseterr(err);
}

/* The entry gives up its description (after a failure). */
void drop_description(SqliCursor *e, bool wide)
{
    // ncols must still be the number of records allocated in cols, because freedbfd walks that
    // many to free their names. The name block stays allocated; with ncols at 0 no offset refers
    // to it any more.
    freedbfd(e->cols, e->ncols, wide);
    e->cols = nullptr;
    e->ncols = 0;
    e->rowsize = 0;
}

/* The environment's size setting as the width the rule takes it in. */
bool env_size(const char *name, int row, long *out)
{
    // Gives false, and leaves *out alone, when the setting is absent. Text that is not a number
    // becomes 0 through atoi.
    const char *v = idx_ggetenv(name, row);
    if (v == nullptr)
        return false;
    *out = atoi(v);
    return true;
}

/* The rest of a parameter or column after a name failed: the owner name failed, so
 * the type name is still to come (owner_failed), then two int16, the int32 type code
 * and the int32 length. */
void skip_after_name(bool owner_failed, SqliMsgBuffer *b)
{
    // When the type name is the one that failed, _sqg_xname has already consumed its bytes, so
    // only the fixed fields are left: 1 + 1 + 2 + 2 = 6 int16 units.
    if (owner_failed && !skip_name(b))
        return;
    _igoblints(6, b);
}

/* Skips n parameters of an input-describe reply: the type word, the extended
 * information when present, the int32 length. */
void skip_params(int n, bool compact, SqliMsgBuffer *b)
{
    // The test of broken and bad ends the loop as soon as the buffer can no longer be read in
    // step, so a large n costs nothing after a failure.
    for (int i = 0; i < n && !b->broken && !b->bad; ++i) {
        int w = _igetint(b);
        if (has_ext(w, compact)) {
            // The int32 id counts as 2 units here; the 4 units after the names are two int16 and
            // the int32 type code.
            _igoblints(2, b);
            if (!skip_name(b) || !skip_name(b))
                return;
            _igoblints(4, b);
        }
        _igoblints(2, b);
    }
}

} // namespace

extern "C" {

int16_t FetBufSize = 4096;
int32_t BigFetBufSize = 4096;

// count must match the allocation. Records not yet filled are harmless because the array comes
// from calloc and free accepts their null names.
void freedbfd(dbfd *cols, int count, int names)
{
    if (cols == nullptr)
        return;
    if (names)
        for (int i = 0; i < count; ++i) {
            free(cols[i].tname);
            free(cols[i].owner);
        }
    free(cols);
}

// The old array is gone even when the new one cannot be allocated, so the caller must overwrite
// its pointer with the result. Null also comes back for a newcount of 0, which is why _sqg_desc
// handles that case apart from lack of memory.
dbfd *_sqnewcols(dbfd *old, int oldcount, int newcount, int names)
{
    freedbfd(old, oldcount, names);
    if (newcount <= 0)
        return nullptr;
    return static_cast<dbfd *>(calloc(size_t(newcount), sizeof(dbfd)));
}

// The header and its sqlvar entries are one block (see _sqg_idesc), so one free releases both;
// only the names inside the entries are separate allocations.
void _sqfreeincols(void *incols)
{
    if (incols == nullptr)
        return;
    sqlda *d = static_cast<sqlda *>(incols);
    for (int i = 0; i < d->sqld && d->sqlvar != nullptr; ++i) {
        free(d->sqlvar[i].sqltypename);
        free(d->sqlvar[i].sqlownername);
    }
    free(incols);
}

// Reads the length, then the bytes, then converts them with CPDBTOVAR or the code-set converter.
// On success with a length above 0 the caller owns *name. On failure other than a negative length
// the bytes of the name have still been consumed, which skip_after_name relies on. A negative
// length marks the buffer bad, and callers test that flag to know that skipping is pointless.
int _sqg_xname(int16_t *len, char **name, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return -1803;
    int n = _igetint(b);
    if (n < 0) {
        b->bad = 1;
        return -408;
    }
    // *name is left as it was, so the caller's field must already be null; the zeroed arrays of
    // both describe routines provide that.
    if (n == 0) {
        *len = 0;
        return 0;
    }
    char *raw = static_cast<char *>(malloc(size_t(n) + 1));
    if (raw == nullptr) {
        // The bytes must be consumed although there is nowhere to put them, or the next field
        // would be read from the middle of this name.
        _igoblchars(n, b);
        return -406;
    }
    _igetpbuf(raw, n, b);
    raw[n] = '\0';
    int got = n;
    // In this mode the converted text is taken to have the same length n; with a converter the
    // length may change, so got replaces n and only the stored int16 length is held to 32767.
    if (_sqdbapi) {
        char *t = static_cast<char *>(malloc(size_t(n) + 1));
        if (t == nullptr) {
            free(raw);
            return -406;
        }
        CPDBTOVAR(raw, t, n);
        free(raw);
        raw = t;
    } else if (GlConv *cv = sqv::converter(false)) {
        char *t = nullptr;
        int in = n;
        got = gcv_malloc(cv, raw, &in, &t);
        free(raw);
        if (got < 0) {
            free(t);
            // The conversion may fail without leaving an error number; -768 then stands in, so the
            // caller never mistakes the failure for success.
            int err = get_glserror();
            return err != 0 ? err : -768;
        }
        t[got] = '\0';
        raw = t;
    }
    *len = int16_t(got > 32767 ? 32767 : got);
    *name = raw;
    return 0;
}

// Mirrors the field layout that _sqg_desc reads; a change to one needs the same change to the
// other. _sqg_desc uses it for whole replies it does not keep and for the remainder after a
// failure.
void _sqskipdesc(int n, int wide, int m, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    bool compact = compact_layout(tcb->curconn);
    for (int i = 0; i < n && !b->broken && !b->bad; ++i) {
        if (!wide) {
            // Offset, start, type word and length, one int16 each.
            _igoblints(4, b);
            continue;
        }
        // The uint16 name offset and the int32 start make 3 units.
        _igoblints(3, b);
        int w = _igetint(b);
        if (has_ext(w, compact)) {
            _igoblints(2, b);
            if (!skip_name(b) || !skip_name(b))
                return;
            _igoblints(4, b);
        }
        _igoblints(2, b);
    }
    // The name block follows the last column, so it is skipped last, and not at all once the
    // buffer is bad.
    if (m > 0 && !b->bad)
        _igoblchars(m, b);
}

// Names carry no lengths of their own: each one runs from its offset to the next column's offset,
// and the last one to m. With offsets 0, 3, 8 and m = 12 the lengths are 3, 5 and 4. This needs
// offsets in rising order. The entry changes only after every name has converted; on failure its
// block and offsets are as before.
int _sqcvcolnames(SqliCursor *e, int m)
{
    GlConv *cv = sqv::converter(false);
    if (cv == nullptr || m <= 0)
        return 0;
    int bound = gcv_lenonly(cv, m);
    if (bound <= 0) {
        int err = get_glserror();
        return err != 0 ? err : -768;
    }
    // Zeroed and one byte longer than the bound, so the block ends in a NUL whatever the last name
    // holds.
    char *block = static_cast<char *>(calloc(size_t(bound) + 1, 1));
    int16_t *lens = static_cast<int16_t *>(calloc(size_t(e->ncols > 0 ? e->ncols : 1),
                                                  sizeof(int16_t)));
    if (block == nullptr || lens == nullptr) {
        free(block);
        free(lens);
        return -406;
    }
    bool ok = true;
    int used = 0;
    for (int i = 0; i < e->ncols && ok; ++i) {
        int from = e->cols[i].name_off;
        int to = i + 1 < e->ncols ? e->cols[i + 1].name_off : m;
        int in = to - from;
        // Equal or falling offsets give a length of 0 or less and are refused here, as is a range
        // that runs past the block.
        if (in <= 0 || from + in > m) {
            ok = false;
            break;
        }
        int cut = 0;
        int got = gcv_extbuf(cv, e->colnames + from, &in, block + used, bound - used, &cut);
        if (got <= 0 || cut) {
            ok = false;
            break;
        }
        lens[i] = int16_t(got);
        used += got;
    }
    // Offsets are moved in a second pass because the first still needs the old ones to find where
    // each name ends. Converted lengths 4, 5 and 5 give offsets 0, 4 and 9.
    if (ok) {
        int off = 0;
        for (int i = 0; i < e->ncols; ++i) {
            e->cols[i].name_off = uint16_t(off);
            off += lens[i];
        }
    }
    free(lens);
    if (!ok) {
        free(block);
        return -406;
    }
    free(e->colnames);
    e->colnames = block;
    return 0;
}

// Each setting is compared with base, not with the size chosen so far, so a later one above base
// takes the place of an earlier one: with a row of 100 bytes, FET_BUF_SIZE 8192 and FetBufSize
// 16384 give 16384.
int32_t _sqrowbufsize(int rowsize, Sqlitcb *tcb)
{
    int16_t base = int16_t(rowsize > 4096 ? rowsize : 4096);
    int32_t size = base;
    long v;
    // The environment value is taken as an int16: 40000 wraps to -25536, is not above a base of
    // 4096 and has no effect.
    if (env_size("FET_BUF_SIZE", kEnvFetBufSize, &v) && int16_t(v) > base)
        size = int16_t(v);
    if (FetBufSize > base)
        size = FetBufSize;
    const SqliConnection *c = tcb != nullptr ? tcb->curconn : nullptr;
    // The BIG settings are 32-bit and count only when the server has this capability; without a
    // connection they are passed over.
    if (c != nullptr && (c->caps[2] & 0x20)) {
        if (env_size("BIG_FET_BUF_SIZE", kEnvBigFetBufSize, &v) && int32_t(v) > base)
            size = int32_t(v);
        if (BigFetBufSize > base)
            size = BigFetBufSize;
    }
    /* A row size above 32767 wraps when taken as an int16; the buffer still holds a row. */
    if (size < rowsize)
        size = rowsize;
    // Room for a whole fetch array: rows of 500 bytes with FetArrSize 100 need 50000 bytes, which
    // replaces a size of 4096. The product is held to INT32_MAX.
    if (FetArrSize > 0 && long(rowsize) * FetArrSize > size) {
        long want = long(rowsize) * FetArrSize;
        size = want > INT32_MAX ? INT32_MAX : int32_t(want);
    }
    return size;
}

// Reads the header, decides by statement kind whether the entry takes the description, then either
// skips the reply or replaces the columns, the row buffer and the name block in that order. Each
// early return must leave the buffer at the end of the reply or marked as unusable, and ncols in
// agreement with cols.
void _sqg_desc(SqliCursor *e, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    SqliConnection *c = tcb->curconn;
    const bool wide = wide_layout(c), compact = compact_layout(c);
    const bool pad = c->pad_varchar != 0;

    int kind = _igetint(b);
    int id = _igetint(b);
    // Stored before the decision to keep, so the value reaches the sqlca even when the columns are
    // skipped.
    tcb->sqlca_p->sqlerrd[3] = _igetlong(b);
    if (e != nullptr) {
        e->kind = int16_t(kind);
        e->stmt_id = int16_t(id);
    }

    // Kinds in the first group are kept for any entry, those in the second only when the entry is
    // not flagged SQ_CF_SCRATCH, and the rest are skipped. Without an entry nothing is kept.
    bool keep = kind == 2 || kind == 3 || kind == SQ_KIND_EXECPROC;
    if (kind == 4 || kind == SQ_KIND_INSERT || kind == 7 || kind == 33)
        keep = e == nullptr || !(e->flags & SQ_CF_SCRATCH);
    if (e == nullptr)
        keep = false;

    int rowsize = _igetint(b);
    int n = _igetint(b);
    int m = int(_igetunsigned(b));
    if (rowsize < 0 || n < 0) {
        b->bad = 1;
        return;
    }
    if (!keep) {
        _sqskipdesc(n, wide, m, tcb);
        if (kind == 1 || kind == 12 || kind == 38)
            _iqdbflag(tcb);
        else if (kind == 19)
            _iqrevokeflag(tcb);
        return;
    }

    /* The row buffer is chosen again below; until then it holds nothing. */
    const int16_t old_varrows = e->varrows;
    e->bufsize = 0;
    e->nrows = 0;
    e->varrows = 0;
    e->rowpos = e->rowbuf;
    // The old count is needed to free the names of the old records, while ncols is about to
    // change.
    const int old_ncols = e->ncols;
    e->rowsize = int16_t(rowsize);
    e->flags &= ~(0x2000 | 0x8000);

    // A statement without columns still frees the previous array, and still consumes a name block
    // if one was sent.
    if (n == 0) {
        e->cols = _sqnewcols(e->cols, old_ncols, 0, wide);
        e->ncols = 0;
        if (m > 0)
            _igoblchars(m, b);
    } else {
        e->cols = _sqnewcols(e->cols, old_ncols, n, wide);
        // cols may be null at this point, so ncols has to be 0 until the allocation has been
        // tested.
        e->ncols = 0;
        if (e->cols == nullptr) {
            _sqskipdesc(n, wide, m, tcb);
            e->rowsize = 0;
            _iqseterr(-406);
            return;
        }
        // Set before the records are filled, so that drop_description frees the names read so far
        // when a later column fails.
        e->ncols = int16_t(n);
        int varying = 0;
        for (int i = 0; i < n; ++i) {
            dbfd &d = e->cols[i];
            unsigned off = _igetunsigned(b);
            int32_t start = wide ? _igetlong(b) : _igetint(b);
            int w = _igetint(b);
            /* Every name starts inside the name block and every value inside the row. */
            if (off >= unsigned(m) || start < 0 || start > rowsize) {
                b->bad = 1;
                drop_description(e, wide);
                return;
            }
            d.name_off = uint16_t(off);
            d.start = start;
            bool replaced;
            int type = sqv::desc_type(w, &replaced);
            d.type = int16_t(type);
            // Counts the columns whose types make the row's length vary; types 13 and 16 count
            // only when the connection has pad_varchar set.
            if ((type >= 19 && type <= 23) || type == 40 || type == 41 ||
                ((type == 13 || type == 16) && pad))
                ++varying;
            d.cflags = int16_t(sqv::col_flags(w));
            if (!wide) {
                d.len = _igetint(b);
            } else {
                if (has_ext(w, compact)) {
                    d.xid = _igetlong(b);
                    int err = _sqg_xname(&d.owner_len, &d.owner, tcb);
                    bool owner_failed = err != 0;
                    if (err == 0)
                        err = _sqg_xname(&d.tname_len, &d.tname, tcb);
                    if (err != 0) {
                        // A bad buffer cannot be read in step, so nothing is skipped and no
                        // further error is recorded here; the mark itself reports the failure.
                        if (b->bad) {
                            drop_description(e, wide);
                            return;
                        }
                        // First the rest of this column, then the columns after it, then the
                        // names. A failure at i = 1 of n = 4 leaves 4 - 1 - 1 = 2 whole columns to
                        // skip.
                        skip_after_name(owner_failed, b);
                        _sqskipdesc(n - i - 1, wide, m, tcb);
                        drop_description(e, wide);
                        name_error(err, "_sqg_desc");
                        return;
                    }
                    d.aux1 = int16_t(_igetint(b));
                    d.aux2 = int16_t(_igetint(b));
                    d.xtype = _igetlong(b);
                }
                d.len = _igetlong(b);
                // desc_type put another type in place of the server's. The original type byte and
                // length are kept in xtype and xlen, and the flag marks the record as one of
                // these.
                if (replaced) {
                    d.xtype = w & 0xff;
                    d.xlen = d.len;
                    d.cflags |= SQ_COL_AS40;
                }
            }
            if (d.len < 0) {
                b->bad = 1;
                drop_description(e, wide);
                return;
            }
            // The full declared size of such a column is taken out of the fixed row size: a row of
            // 100 with one column of length 20 becomes 100 - 21 = 79. The start check above keeps
            // using the size as sent.
            if (wide && pad && (type == 13 || type == 16))
                e->rowsize = int16_t(e->rowsize - (d.len + 1));
            // Types 40 and 41 are narrowed by the extended id: id 1 without bit 0x2000 becomes 43,
            // and id 5 becomes 45 unless bit 0x4000 is set and the server's own type byte was
            // already 40 or 41. Otherwise the type stays.
            if (wide && (type == 40 || type == 41)) {
                int base = w & 0xff;
                if (d.xid == 1 && !(w & 0x2000))
                    d.type = 43;
                else if (d.xid == 5 && !((w & 0x4000) && (base == 40 || base == 41)))
                    d.type = 45;
            }
        }
        // The loop does not test for a broken connection between columns, so values read after a
        // break are thrown away here before they size a buffer.
        if (b->bad || b->broken) {
            drop_description(e, wide);
            return;
        }

        // Must follow the loop, which may have lowered rowsize.
        e->bufsize = _sqrowbufsize(e->rowsize, tcb);
        e->rowbuf = static_cast<uint8_t *>(_sqrealloc(e->rowbuf, size_t(e->bufsize)));
        e->rowpos = e->rowbuf;
        /* One byte more than the block: the last name is ended even when the server
         * left its NUL out. */
        e->colnames = static_cast<char *>(_sqrealloc(e->colnames, size_t(m) + 1));
        bool ok = e->rowbuf != nullptr && e->colnames != nullptr;
        if (ok && _sqdbapi) {
            e->colnames_api = static_cast<char *>(_sqrealloc(e->colnames_api, size_t(m) + 1));
            ok = e->colnames_api != nullptr;
        }
        if (!ok) {
            // The columns are read but the names are not; they are skipped to keep the next reply
            // code in step.
            _igoblchars(m, b);
            drop_description(e, wide);
            e->bufsize = 0;
            _iqseterr(-406);
            return;
        }
        _igetpbuf(e->colnames, m, b);
        e->colnames[m] = '\0';
        if (_sqdbapi) {
            // Here the converted names go to colnames_api and colnames keeps the bytes as
            // received; otherwise _sqcvcolnames replaces colnames itself.
            CPDBTOVAR(e->colnames, e->colnames_api, m);
        } else if (m > 0 && sqv::converter(false) != nullptr) {
            if (int err = _sqcvcolnames(e, m)) {
                drop_description(e, wide);
                name_error(err, "_sqg_desc");
                return;
            }
        }
        e->varrows = int16_t(varying + ((e->flags & 0x4000) ? old_varrows : 0));
    }

    // The number of rows that fit in the buffer, for rows of fixed size only: 4096 / 100 gives 40.
    // It stays 0 when a column varies in length.
    if (kind == SQ_KIND_INSERT) {
        long rows = e->rowsize > 0 && e->varrows == 0 ? e->bufsize / e->rowsize : 0;
        e->nrows = int16_t(rows > 32767 ? 32767 : rows);
    } else if (kind == SQ_KIND_SELECT) {
        SqliRowFlags *rf = e->rowflags;
        if (rf == nullptr) {
            tcb->flags |= SQ_F_NOROWFLAG;
            return;
        }
        int32_t cap = e->rowsize > 0 ? e->bufsize / e->rowsize : 4;
        // One bit for each row plus a spare byte: a capacity of 40 takes 40 / 8 + 1 = 6 bytes. If
        // realloc fails, the old bitmap and its capacity stay valid together because neither has
        // been changed yet.
        uint8_t *bm = static_cast<uint8_t *>(realloc(rf->bitmap, size_t(cap / 8 + 1)));
        if (bm == nullptr) {
            _iqseterr(-406);
            return;
        }
        // realloc keeps old contents, so the marks of the previous description have to be cleared.
        memset(bm, 0, size_t(cap / 8 + 1));
        rf->bitmap = bm;
        rf->capacity = cap;
        rf->in_use = 0;
        rf->kept = 0;
    }
}

// Builds the new parameter list aside and hands it to the entry only when complete; until then a
// failure frees the new block and leaves the old incols in place.
void _sqg_idesc(SqliCursor *e, Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    SqliConnection *c = tcb->curconn;
    const bool compact = compact_layout(c);
    int n = _igetint(b);
    if (n < 0) {
        b->bad = 1;
        return;
    }
    if (n == 0)
        return;
    /* The header and the entries right behind it, in one block. */
    size_t head = (sizeof(sqlda) + alignof(sqlvar) - 1) / alignof(sqlvar) * alignof(sqlvar);
    // head is the size of sqlda rounded up to the alignment of sqlvar, for example 20 to 24 with
    // an alignment of 8, so the entries behind it are properly aligned.
    char *block = static_cast<char *>(calloc(1, head + size_t(n) * sizeof(sqlvar)));
    if (block == nullptr) {
        skip_params(n, compact, b);
        _iqseterr(-406);
        return;
    }
    sqlda *d = reinterpret_cast<sqlda *>(block);
    d->sqld = int16_t(n);
    d->sqlvar = reinterpret_cast<sqlvar *>(block + head);
    for (int i = 0; i < n; ++i) {
        sqlvar &v = d->sqlvar[i];
        int w = _igetint(b);
        bool replaced;
        int type = sqv::desc_type(w, &replaced);
        v.sqlflags = sqv::col_flags(w);
        int32_t xid = 0, xtype = 0;
        if (has_ext(w, compact)) {
            xid = _igetlong(b);
            int err = _sqg_xname(&v.sqlownerlen, &v.sqlownername, tcb);
            bool owner_failed = err != 0;
            if (err == 0)
                err = _sqg_xname(&v.sqltypelen, &v.sqltypename, tcb);
            if (err != 0) {
                // Skipping makes sense only while the buffer can be read in step; the partly
                // filled block is freed in either case, its unread names being null.
                if (!b->bad) {
                    skip_after_name(owner_failed, b);
                    skip_params(n - i - 1, compact, b);
                    name_error(err, "_sqg_idesc");
                }
                _sqfreeincols(block);
                return;
            }
            _igoblints(2, b);
            xtype = _igetlong(b);
        }
        v.sqllen = _igetlong(b);
        v.sqlxid = xid;
        v.sqlsourcetype = int16_t(xtype & 0xffff);
        // The server's own type byte takes the place of the type code read above when desc_type
        // chose another type.
        if (replaced) {
            v.sqlsourcetype = int16_t(w & 0xff);
            v.sqlflags |= SQ_COL_AS40;
        }
        if (type == 40 || type == 41) {
            int base = w & 0xff;
            if (xid == 1 && !(w & 0x2000))
                type = 43;
            else if (xid == 5 && !((w & 0x4000) && (base == 40 || base == 41)))
                type = 45;
        }
        v.sqltype = int16_t(type);
        if (v.sqllen < 0 || b->bad || b->broken) {
            b->bad = 1;
            _sqfreeincols(block);
            return;
        }
    }
    // Without an entry the reply is still read to its end, which keeps the next code in step, and
    // the result is dropped.
    if (e == nullptr) {
        _sqfreeincols(block);
        return;
    }
    _sqfreeincols(e->incols);
    e->incols = block;
}

} // extern "C"
