#define QVD_SRC "src/acc/srcin"
/*
 * srcin.cpp - nested source input: a stack of files and memory texts read one
 * character at a time, with line and column counting and push-back.
 *
 * Column bookkeeping keeps one invariant on every entry in use: the current line holds
 * exactly as many characters as the column says (clamped to the buffer), columns that
 * were skipped (a tab, a starting column, Src_setcol) reading as blanks. The counters
 * themselves follow the characters exactly, even where push-back drives the column
 * below 0; only the text is clamped, so no buffer is ever addressed out of range.
 */
#include "acc/srcin.h"

#include <cstdint>
#include <cstring>

#include "emi/estk.h"
#include "util/qvd.h"

namespace {

/* The result of pushing a source: the reader may survive a failure or not. */
enum class SrcPushed { ok, failed, closed };

void src_check(const SRC *src)
{
    QVD_NIL(src);
    QVD_ASSERT(src->signature == SRC_SIGNATURE);
}

CSRC &src_top(SRC *src) { return src->srcs[src->stp]; }

/* The entry positions are reported from: the top source, or the first entry (which
 * keeps its last values) when none is open. */
const CSRC &src_shown(const SRC *src) { return src->srcs[src->stp >= 0 ? src->stp : 0]; }

/* The length the current line's text has for a column. */
int32_t src_textlen(const CSRC &c, int32_t col)
{
    if (col < 0)
        return 0;
    return col < c.lbufsize - 1 ? col : c.lbufsize - 1;
}

/* Grows both line buffers by half until a tab at col still fits with its terminator.
 * Best effort: when memory runs out the text is cut at the buffer's end while the
 * counters go on. */
void src_fit(SRC *src, CSRC &c, int32_t col)
{
    while (static_cast<int64_t>(col) + SRC_TABWIDTH >= c.lbufsize) {
        int64_t size = static_cast<int64_t>(c.lbufsize) + c.lbufsize / 2;
        if (size > INT32_MAX)
            return;
        auto *cur = static_cast<char *>(Mtx_realloc(src->mtxid, c.curline, static_cast<size_t>(size)));
        if (cur == nullptr)
            return;
        c.curline = cur;
        auto *prev = static_cast<char *>(Mtx_realloc(src->mtxid, c.prevline, static_cast<size_t>(size)));
        if (prev == nullptr)
            return; // lbufsize stays the smaller of the two capacities
        c.prevline = prev;
        c.lbufsize = static_cast<int32_t>(size);
    }
}

/* Moves to column col from a current line holding len characters: blanks fill the
 * columns passed over, and the text ends at the new column. */
void src_retext(CSRC &c, int32_t len, int32_t col)
{
    int32_t want = src_textlen(c, col);
    if (want > len)
        std::memset(c.curline + len, ' ', static_cast<size_t>(want - len));
    c.curline[want] = '\0';
    c.col = col;
}

/* The column a tab at col leads to: the next multiple of the tab width. */
int32_t src_tabstop(int32_t col)
{
    int32_t rem = col % SRC_TABWIDTH;
    if (rem < 0)
        rem += SRC_TABWIDTH;
    return col - rem + SRC_TABWIDTH;
}

/* Counts a character just read on the top source. */
void src_count(SRC *src, CSRC &c, int chr)
{
    int32_t len = src_textlen(c, c.col); // before growing: the text's length now
    src_fit(src, c, c.col);
    if (chr == '\t') {
        c.tabcol = c.col;
        src_retext(c, len, src_tabstop(c.col));
    } else if (chr == '\n') {
        c.line += 1;
        c.lastlen = c.col;
        std::memcpy(c.prevline, c.curline, static_cast<size_t>(len) + 1);
        src_retext(c, 0, 0);
    } else {
        int32_t at = c.col;
        src_retext(c, len, at + 1);
        if (at >= 0 && at < c.lbufsize - 1)
            c.curline[at] = static_cast<char>(chr);
    }
}

/* Undoes the count of a character pushed back on the top source. Only the last tab and
 * the last newline are remembered, so only they come back exactly. */
void src_uncount(CSRC &c, int chr)
{
    int32_t len = src_textlen(c, c.col);
    if (chr == '\t') {
        src_retext(c, len, c.tabcol);
    } else if (chr == '\n') {
        c.line -= 1;
        size_t prevlen = std::strlen(c.prevline);
        std::memcpy(c.curline, c.prevline, prevlen + 1);
        src_retext(c, static_cast<int32_t>(prevlen), c.lastlen);
    } else {
        src_retext(c, len, c.col - 1);
    }
}

/* Drops every source and frees the reader with its context. */
void src_destroy(SRC *src)
{
    while (src->stp >= 0)
        Src_pop(src);
    MTXID mtxid = src->mtxid;
    src->signature = 0;
    Mtx_close(mtxid);
}

SrcPushed src_push(SRC *src, int stype, const char *text, const char *name, int line, int col)
{
    QVD_NIL(text);
    QVD_ASSERT(stype == SRC_FILE || stype == SRC_BUF || stype == SRC_NCBUF);

    if (src->stp + 1 >= SRC_MAXSRC) {
        src_destroy(src);
        ESTK_PUSH(EMI_WARNING, 400);
        return SrcPushed::closed;
    }
    src->stp += 1;
    CSRC &c = src_top(src);
    c.file = nullptr;
    c.buf = nullptr;
    if (!Src_setname(src, name != nullptr ? name : ""))
        return SrcPushed::closed;

    c.stype = stype;
    c.nextc = 0;
    c.ubase = src->stp > 0 ? src->srcs[src->stp - 1].utop : -1;
    c.utop = c.ubase;
    c.line = line;
    c.lastlen = 0;
    c.tabcol = 0;
    c.prevline[0] = '\0';
    c.curline[0] = '\0';
    c.col = 0;
    src_fit(src, c, col);
    src_retext(c, 0, col);

    if (stype == SRC_FILE) {
        c.file = std::fopen(text, "r");
        if (c.file == nullptr) {
            ESTK_PUSH(EMI_WARNING, 401, text);
            src->stp -= 1;
            return SrcPushed::failed;
        }
    } else {
        c.buf = text;
    }
    return SrcPushed::ok;
}

} // namespace

extern "C" SRCID Src_open(int stype, const char *text, const char *name, int line, int col, MTXID parent)
{
    MTXID mtxid = MTX_OPEN();
    if (mtxid == MTXID_BAD)
        return SRCID_BAD;
    if (parent != MTXID_BAD)
        Mtx_attach(parent, mtxid);

    auto *src = static_cast<SRC *>(Mtx_alloc(mtxid, sizeof(SRC)));
    if (src == nullptr) {
        Mtx_close(mtxid);
        return SRCID_BAD;
    }
    std::memset(src, 0, sizeof(SRC));
    src->mtxid = mtxid;
    src->stp = -1;
    src->outerid = 0;
    src->signature = SRC_SIGNATURE;
    src->ntbl = Ntbl_create(mtxid);
    bool ok = src->ntbl != nullptr;
    for (CSRC &c : src->srcs) {
        c.utop = c.ubase = -1;
        c.lbufsize = SRC_LINEBUF;
        c.curline = ok ? static_cast<char *>(Mtx_alloc(mtxid, SRC_LINEBUF)) : nullptr;
        c.prevline = ok && c.curline != nullptr ? static_cast<char *>(Mtx_alloc(mtxid, SRC_LINEBUF)) : nullptr;
        ok = c.prevline != nullptr;
        if (ok)
            c.curline[0] = c.prevline[0] = '\0';
    }
    if (!ok) {
        src->signature = 0;
        Mtx_close(mtxid);
        return SRCID_BAD;
    }

    switch (src_push(src, stype, text, name, line, col)) {
    case SrcPushed::ok:
        src->outerid = src->srcs[0].nameid;
        return src;
    case SrcPushed::failed:
        src_destroy(src);
        return SRCID_BAD;
    case SrcPushed::closed:
        break;
    }
    return SRCID_BAD;
}

extern "C" int Src_push(SRCID src, int stype, const char *text, const char *name, int line, int col)
{
    src_check(src);
    return src_push(src, stype, text, name, line, col) == SrcPushed::ok ? 1 : 0;
}

extern "C" int Src_pop(SRCID src)
{
    src_check(src);
    QVD_ASSERT(src->stp >= 0);
    CSRC &c = src_top(src);
    if (c.file != nullptr)
        std::fclose(c.file);
    c.file = nullptr;
    c.buf = nullptr;
    // The characters pushed back while it was on top lie above the entry below's top
    // and are dropped with it.
    src->stp -= 1;
    return 1;
}

extern "C" int Src_close(SRCID src)
{
    src_check(src);
    src_destroy(src);
    return 1;
}

extern "C" int Src_getc(SRCID src)
{
    src_check(src);
    while (src->stp >= 0) {
        CSRC &c = src_top(src);
        int chr;
        if (c.utop > c.ubase) {
            chr = static_cast<unsigned char>(src->ubuf[c.utop]);
            c.utop -= 1;
        } else if (c.stype == SRC_FILE) {
            chr = std::getc(c.file);
            if (chr == EOF) {
                Src_pop(src);
                continue;
            }
        } else {
            chr = c.nextc < INT32_MAX ? static_cast<unsigned char>(c.buf[c.nextc]) : 0;
            if (chr == '\0') {
                Src_pop(src);
                continue;
            }
            c.nextc += 1;
        }
        // A NUL byte inside a file carries no character.
        if (chr == '\0')
            continue;
        src_count(src, c, chr);
        return chr;
    }
    return 0;
}

extern "C" int Src_ungetc(SRCID src, int chr)
{
    src_check(src);
    QVD_ASSERT(src->stp < 0 || chr != '\0');
    if (src->stp < 0)
        return 0;
    if (src->ubuf == nullptr) {
        src->ubuf = static_cast<char *>(Mtx_alloc(src->mtxid, SRC_UBUF_INITIAL));
        if (src->ubuf == nullptr)
            return 0;
        src->usize = SRC_UBUF_INITIAL;
    }
    CSRC &c = src_top(src);
    int32_t top = c.utop + 1;
    if (top >= src->usize) {
        int64_t size = static_cast<int64_t>(src->usize) + src->usize / 2;
        if (size > INT32_MAX)
            return 0;
        auto *ubuf = static_cast<char *>(Mtx_realloc(src->mtxid, src->ubuf, static_cast<size_t>(size)));
        if (ubuf == nullptr)
            return 0;
        src->ubuf = ubuf;
        src->usize = static_cast<int32_t>(size);
    }
    src->ubuf[top] = static_cast<char>(chr);
    c.utop = top;
    src_uncount(c, static_cast<unsigned char>(chr));
    return 1;
}

extern "C" int Src_getl(SRCID src, char *buf, int n)
{
    src_check(src);
    QVD_NIL(buf);
    int stored = 0;
    while (stored < n) {
        int chr = Src_getc(src);
        if (chr == 0)
            break;
        buf[stored++] = static_cast<char>(chr);
        if (chr == '\n')
            break;
    }
    if (stored < n)
        buf[stored] = '\0';
    return stored;
}

extern "C" int Src_getline(SRCID src)
{
    src_check(src);
    return src_shown(src).line;
}

extern "C" int Src_getcol(SRCID src)
{
    src_check(src);
    return src_shown(src).col;
}

extern "C" int Src_getnameid(SRCID src)
{
    src_check(src);
    return src_shown(src).nameid;
}

extern "C" const char *Src_getcurline(SRCID src)
{
    src_check(src);
    return src_shown(src).curline;
}

extern "C" int Src_setline(SRCID src, int line)
{
    src_check(src);
    QVD_ASSERT(src->stp >= 0);
    src_top(src).line = line;
    return 1;
}

extern "C" int Src_setcol(SRCID src, int col)
{
    src_check(src);
    QVD_ASSERT(src->stp >= 0);
    CSRC &c = src_top(src);
    int32_t len = src_textlen(c, c.col);
    src_fit(src, c, col);
    src_retext(c, len, col);
    return 1;
}

extern "C" int Src_setname(SRCID src, const char *name)
{
    src_check(src);
    QVD_ASSERT(src->stp >= 0);
    int32_t nameid = src->outerid;
    if (name != nullptr && name[0] != '\0') {
        nameid = Ntbl_insert(src->ntbl, name, nullptr);
        if (nameid == 0) {
            src->ntbl = nullptr; // the table has freed itself
            src_destroy(src);
            return 0;
        }
    }
    src_top(src).nameid = nameid;
    return 1;
}

extern "C" const char *Src_getname(SRCID src)
{
    src_check(src);
    return Src_getidname(src, src_shown(src).nameid);
}

extern "C" const char *Src_getidname(SRCID src, int32_t nameid)
{
    src_check(src);
    const char *name = nullptr;
    if (nameid == 0 || src->ntbl == nullptr || !Ntbl_ifetch(src->ntbl, nameid, &name, nullptr))
        return nullptr;
    return name;
}
