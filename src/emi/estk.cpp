#define QVD_SRC "src/emi/estk"
/*
 * estk.cpp - the process-wide error stack and error tags.
 *
 * Entries, their file-name copies and their argument lists, and tag records are blocks
 * of the C library heap (through emip_alloc), never of memory contexts: the contexts
 * report their own failures here. An entry lives from its push or append until the pop
 * that removes it; a tag until etag_untag or until the entry at its position is popped.
 */
#include "emi/estk.h"
#include "emi/emi.h"
#include "emi/hndl.h"
#include "util/qvd.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* One entry. Owner: the C library heap.
 * Invariants: the stack is a doubly linked chain from the top down (older) and back up
 * (newer); the top has no newer entry, the bottom no older one. */
struct Estk {
    EMI_SEV sev;
    char *file; // private copy; null only when the copy could not be made
    int line;
    int rsv;    // the fourth push argument, handed to the print function
    int msgno;
    EmiArg *args; // private copies, in the order given; null when none
    Estk *older;
    Estk *newer;
};

/* One error tag. Owner: the C library heap.
 * Invariant: pos is null (set on an empty stack) or an entry on the stack; a tag whose
 * position is popped is removed at once. */
struct Etag {
    int num;    // from 1, never reused
    Estk *pos;  // the top entry when the tag was set
    Etag *older;
    Etag *newer;
};

namespace {

constexpr size_t ESTK_TOPBUF = 512; // estk_gettop answers at most this many characters
constexpr size_t ESTK_CUT = 507;    // a longer text keeps this many, then " ..."
constexpr size_t ESTK_FNLEN = 255;  // characters of the file name used for the location

/* Process-wide state of the error stack. */
struct EstkState {
    Estk *top;      // null when empty
    Etag *tags;     // the newest tag first
    Etag *cache;    // the tag found last by etag_tagpos, or null
    int tagcount;   // the number handed out last
    int depth;      // entries on the stack
    unsigned long changes; // entries linked in or out so far
    char topbuf[ESTK_TOPBUF + 1]; // estk_gettop's answer
};
constinit EstkState estk_state = {nullptr, nullptr, nullptr, 0, 0, 0, {0}};

void estk_internal(const char *fmt, int a, int b = 0) __attribute__((format(printf, 1, 0)));
void estk_internal(const char *fmt, int a, int b)
{
    char msg[128];
    std::snprintf(msg, sizeof msg, fmt, a, b);
    emip_error(msg);
}

/* Makes an entry, not yet linked. A failed entry allocation drops the report (after the
 * internal error); a failed file-name copy keeps the entry without a location, since
 * the message matters more than where it came from. */
Estk *estk_make(EMI_SEV sev, const char *file, int line, int rsv, int msgno, va_list *ap)
{
    Estk *e = static_cast<Estk *>(emip_alloc(sizeof(Estk)));
    if (e == nullptr) {
        emip_error("Ran out of memory");
        return nullptr;
    }
    const char *f = file != nullptr ? file : "";
    size_t flen = std::strlen(f);
    e->file = static_cast<char *>(emip_alloc(flen + 1));
    if (e->file == nullptr)
        emip_error("Ran out of memory");
    else
        std::memcpy(e->file, f, flen + 1);
    e->sev = sev;
    e->line = line;
    e->rsv = rsv;
    e->msgno = msgno;
    e->args = emip_psplit(ap);
    e->older = nullptr;
    e->newer = nullptr;
    return e;
}

void estk_free(Estk *e)
{
    emip_pclean(e->args);
    std::free(e->file);
    std::free(e);
}

/* Takes an entry out of the chain and drops the tags whose position it was. */
void estk_unlink(Estk *e)
{
    if (e->newer != nullptr)
        e->newer->older = e->older;
    else
        estk_state.top = e->older;
    if (e->older != nullptr)
        e->older->newer = e->newer;
    e->older = e->newer = nullptr;
    estk_state.depth--;
    estk_state.changes++;
    etag_clean(e);
}

/* Counts an entry just linked in. */
void estk_linked()
{
    estk_state.depth++;
    estk_state.changes++;
}

/* The top entry as seen under a tag, or null when nothing is visible. */
Estk *estk_visible(int tag)
{
    Estk *top = estk_state.top;
    if (top == nullptr)
        return nullptr;
    Estk *pos = etag_tagpos(tag);
    return pos != nullptr && pos == top ? nullptr : top;
}

/* Makes the entry's file and line the current location for the location prefix. */
void estk_locate(const Estk *e)
{
    std::snprintf(emip_fnp(), ESTK_FNLEN + 1, "%s", e->file != nullptr ? e->file : "");
    *emip_lnp() = e->line;
}

void etag_cuttag(Etag *t)
{
    if (t->newer != nullptr)
        t->newer->older = t->older;
    else
        estk_state.tags = t->older;
    if (t->older != nullptr)
        t->older->newer = t->newer;
    if (estk_state.cache == t)
        estk_state.cache = nullptr;
    std::free(t);
}

} // namespace

extern "C" void estk_push(EMI_SEV sev, const char *file, int line, int rsv, int msgno, ...)
{
    va_list ap;
    va_start(ap, msgno);
    Estk *e = estk_make(sev, file, line, rsv, msgno, &ap);
    va_end(ap);
    if (e == nullptr)
        return;
    estk_linked();
    e->older = estk_state.top;
    if (estk_state.top != nullptr)
        estk_state.top->newer = e;
    estk_state.top = e;
}

extern "C" void estk_insert(int below, EMI_SEV sev, const char *file, int line, int rsv, int msgno, ...)
{
    va_list ap;
    va_start(ap, msgno);
    Estk *e = estk_make(sev, file, line, rsv, msgno, &ap);
    va_end(ap);
    if (e == nullptr)
        return;
    estk_linked();
    /* above: the entry that stays directly above the new one, null for a push. */
    Estk *above = nullptr;
    for (Estk *at = estk_state.top; below > 0 && at != nullptr; below--, at = at->older)
        above = at;
    if (above == nullptr) {
        e->older = estk_state.top;
        if (estk_state.top != nullptr)
            estk_state.top->newer = e;
        estk_state.top = e;
        return;
    }
    e->newer = above;
    e->older = above->older;
    if (above->older != nullptr)
        above->older->newer = e;
    above->older = e;
}

extern "C" int estk_depth(void)
{
    return estk_state.depth;
}

extern "C" unsigned long estk_changes(void)
{
    return estk_state.changes;
}

extern "C" void estk_append(int tag, EMI_SEV sev, const char *file, int line, int rsv, int msgno, ...)
{
    va_list ap;
    va_start(ap, msgno);
    Estk *e = estk_make(sev, file, line, rsv, msgno, &ap);
    va_end(ap);
    if (e == nullptr)
        return;
    estk_linked();
    if (estk_state.top == nullptr) {
        estk_state.top = e;
        return;
    }
    Estk *pos = etag_tagpos(tag);
    if (pos != nullptr) {
        e->older = pos;
        e->newer = pos->newer;
        if (pos->newer != nullptr)
            pos->newer->older = e;
        else
            estk_state.top = e;
        pos->newer = e;
        return;
    }
    Estk *bottom = estk_state.top;
    while (bottom->older != nullptr)
        bottom = bottom->older;
    bottom->older = e;
    e->newer = bottom;
}

extern "C" int estk_pop(int tag)
{
    Estk *e = estk_visible(tag);
    if (e == nullptr)
        return 0;
    int msgno = e->msgno;
    estk_unlink(e);
    estk_free(e);
    return msgno;
}

extern "C" int estk_top(int tag)
{
    Estk *e = estk_visible(tag);
    return e != nullptr ? e->msgno : 0;
}

extern "C" EMI_SEV estk_topsev(int tag)
{
    Estk *e = estk_visible(tag);
    return e != nullptr ? e->sev : EMI_NOSEV;
}

extern "C" int estk_empty(int tag)
{
    return estk_state.top == nullptr || etag_tagged(tag) ? 1 : 0;
}

extern "C" int estk_clear(int tag)
{
    // Pops while anything is visible, so an entry that carries the number 0 cannot end
    // the clear early and leave older entries of the scope behind.
    while (Estk *e = estk_visible(tag)) {
        estk_unlink(e);
        estk_free(e);
    }
    return tag;
}

extern "C" int estk_pnp(int tag)
{
    if (estk_state.top == nullptr)
        return 0;
    Estk *e = estk_visible(tag);
    if (e == nullptr)
        return 4;
    // The entry leaves the stack before any handler code runs, so a handler that pushes,
    // pops or clears cannot pull it away from under the printing.
    estk_unlink(e);

    // Severities outside 0 to 4 (DIzidu code can push any number) print as the usual
    // error rather than reaching past the handler table.
    EMI_SEV sev = e->sev >= EMI_FATAL && e->sev <= EMI_MESSAGE ? e->sev : EMI_WARNING;
    EMI_FUNCP print = nullptr;
    if (hndl_chk(&print, sev) == -1) {
        estk_free(e);
        return -1;
    }
    estk_locate(e);
    char *db = emip_db(e->msgno);
    if (db == nullptr) {
        estk_internal("Couldn't find message #%d in DB", e->msgno);
        estk_free(e);
        return -1;
    }
    char *text = emip_poscan(db, e->args);
    std::free(db);
    if (text == nullptr) {
        estk_internal("scan error, sev = %d, mesg_id = %d", e->sev, e->msgno);
        estk_free(e);
        return -1;
    }
    int result = print(sev, e->rsv, text);
    if (result == -1) {
        estk_internal("Can't print to severity = %d, dumping to error", sev);
        emip_error(text);
    }
    std::free(text);
    estk_free(e);
    return result;
}

extern "C" int estk_flush(int tag)
{
    int result = 0;
    while (estk_state.top != nullptr) {
        int step = estk_pnp(tag);
        if (step == 4)
            break;
        if (result != -1)
            result = step;
    }
    return result;
}

extern "C" const char *estk_gettop(int tag)
{
    char *buf = estk_state.topbuf;
    buf[0] = '\0';
    Estk *e = estk_visible(tag);
    if (e == nullptr)
        return buf;
    estk_locate(e);
    char *db = emip_db(e->msgno);
    if (db == nullptr)
        return buf;
    char *text = emip_poscan(db, e->args);
    std::free(db);
    if (text == nullptr)
        return buf;
    size_t n = std::strlen(text);
    if (n <= ESTK_TOPBUF) {
        std::memcpy(buf, text, n + 1);
    } else {
        std::memcpy(buf, text, ESTK_CUT);
        std::memcpy(buf + ESTK_CUT, " ...", 5);
    }
    std::free(text);
    return buf;
}

extern "C" Estk *estk_curtop(void)
{
    return estk_state.top;
}

extern "C" int etag_tag(void)
{
    Etag *t = static_cast<Etag *>(emip_alloc(sizeof(Etag)));
    if (t == nullptr) {
        emip_perror("Ran out of memory");
        return 0;
    }
    t->num = ++estk_state.tagcount;
    t->pos = estk_state.top;
    t->older = estk_state.tags;
    t->newer = nullptr;
    if (estk_state.tags != nullptr)
        estk_state.tags->newer = t;
    estk_state.tags = t;
    return t->num;
}

extern "C" void etag_untag(int tag)
{
    for (Etag *t = estk_state.tags; t != nullptr; t = t->older) {
        if (t->num == tag) {
            etag_cuttag(t);
            return;
        }
    }
}

extern "C" int etag_tagged(int tag)
{
    return tag != 0 && estk_state.top == etag_tagpos(tag) ? 1 : 0;
}

extern "C" Estk *etag_tagpos(int tag)
{
    if (estk_state.tags == nullptr) {
        estk_state.cache = nullptr;
        return nullptr;
    }
    if (tag == 0)
        return nullptr;
    if (estk_state.cache != nullptr && estk_state.cache->num == tag)
        return estk_state.cache->pos;
    for (Etag *t = estk_state.tags; t != nullptr; t = t->older) {
        if (t->num == tag) {
            estk_state.cache = t;
            return t->pos;
        }
    }
    return nullptr;
}

extern "C" void etag_clean(Estk *entry)
{
    if (estk_state.cache != nullptr && estk_state.cache->pos == entry)
        estk_state.cache = nullptr;
    Etag *t = estk_state.tags;
    while (t != nullptr) {
        Etag *older = t->older;
        if (t->pos == entry)
            etag_cuttag(t);
        t = older;
    }
}
