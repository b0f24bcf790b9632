#define QVD_SRC "src/emi/hndl"
/*
 * hndl.cpp - the severity handlers and the default output.
 *
 * Each severity has a stack of handler records, the current one on top; the defaults at
 * the bottom are static and never popped. Pushed records are single blocks from
 * emip_alloc, freed when popped. Severities are 0 to 4; any other value passed here is
 * a broken invariant of the caller and stops the process.
 */
#include "emi/hndl.h"
#include "emi/emi.h"
#include "util/qvd.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

/* One handler. Owner: the C library heap (the defaults are static).
 * Invariant: print is never null; next is null exactly for a default handler. */
struct Hndl {
    EMI_FUNCP print;
    EMI_INITP init;     // may be null: nothing to prepare
    EMI_CLOSEP close;   // may be null
    int32_t initialised; // 0 until initialised (defaults, having no init, stay 0)
    Hndl *next;          // the handler this one hides
};

namespace {

constexpr int HNDL_NSEV = 5;

/* Process-wide: the five defaults and the current handler of each severity. */
struct HndlState {
    Hndl dflt[HNDL_NSEV];
    Hndl *cur[HNDL_NSEV];
};

constinit HndlState hndl_state = {
    {
        {dflt_fatal, nullptr, nullptr, 0, nullptr},
        {dflt_serious, nullptr, nullptr, 0, nullptr},
        {dflt_warning, nullptr, nullptr, 0, nullptr},
        {dflt_info, nullptr, nullptr, 0, nullptr},
        {dflt_message, nullptr, nullptr, 0, nullptr},
    },
    {&hndl_state.dflt[0], &hndl_state.dflt[1], &hndl_state.dflt[2], &hndl_state.dflt[3],
     &hndl_state.dflt[4]},
};

bool hndl_valid(EMI_SEV sev)
{
    return sev >= 0 && sev < HNDL_NSEV;
}

/* Initialisation is shared by print function: once one current handler with F is
 * initialised, every current handler with F counts as initialised. */
void hndl_mark(EMI_FUNCP f)
{
    for (Hndl *h : hndl_state.cur)
        if (h->print == f)
            h->initialised = 1;
}

/* The flood limit on lines written to standard error: within HNDL_FLOOD_SECONDS of its
 * first copy, a line is written at most HNDL_FLOOD_LINES times; later identical copies
 * are counted, and the count (with the line's head) is written once the window is over,
 * at the next line written or when the process ends. Lines are told apart by their
 * whole text. The table keeps HNDL_FLOOD_SLOTS lines; a new one takes a free slot, else
 * that of the line used longest ago among those not flooding, else among all (its count
 * is written first). Main thread only, as the handlers are. */
constexpr int HNDL_FLOOD_LINES = 100;
constexpr long HNDL_FLOOD_SECONDS = 10;
constexpr int HNDL_FLOOD_SLOTS = 32;
constexpr size_t HNDL_FLOOD_SHOWN = 100; /* characters of a line its drop count repeats */

struct FloodSlot {
    std::string text;       /* "" for a free slot */
    long start = 0;         /* seconds on the flood clock */
    unsigned long used = 0; /* the line count when it was last written or dropped */
    int written = 0;
    long dropped = 0;
};

long hndl_monotonic()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec);
}

struct Flood {
    FloodSlot slots[HNDL_FLOOD_SLOTS];
    unsigned long lines = 0;
    bool exit_hook = false;
    long (*now)(void) = hndl_monotonic;
};
Flood hndl_flood;

void hndl_put(const char *text)
{
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

/* Writes the drop count of a slot and frees it. */
void hndl_flood_report(FloodSlot &slot)
{
    if (slot.dropped > 0) {
        bool cut = slot.text.size() > HNDL_FLOOD_SHOWN;
        std::fprintf(stderr, "(%ld more copies of this line not written: %.*s%s)\n", slot.dropped,
                     static_cast<int>(cut ? HNDL_FLOOD_SHOWN : slot.text.size()), slot.text.c_str(), cut ? "..." : "");
        std::fflush(stderr);
    }
    slot = FloodSlot{};
}

void hndl_flood_at_exit()
{
    for (FloodSlot &slot : hndl_flood.slots)
        hndl_flood_report(slot);
}

/* The slot a new line takes. */
FloodSlot &hndl_flood_victim()
{
    FloodSlot *quiet = nullptr, *any = nullptr;
    for (FloodSlot &slot : hndl_flood.slots) {
        if (slot.text.empty())
            return slot;
        if (slot.written < HNDL_FLOOD_LINES && (quiet == nullptr || slot.used < quiet->used))
            quiet = &slot;
        if (any == nullptr || slot.used < any->used)
            any = &slot;
    }
    return quiet != nullptr ? *quiet : *any;
}

int hndl_write(const char *text)
{
    const char *line = text != nullptr ? text : "";
    long now = hndl_flood.now();
    FloodSlot *same = nullptr;
    try {
        for (FloodSlot &slot : hndl_flood.slots) {
            if (!slot.text.empty() && now - slot.start >= HNDL_FLOOD_SECONDS)
                hndl_flood_report(slot);
            if (!slot.text.empty() && slot.text == line)
                same = &slot;
        }
        if (same == nullptr && *line != '\0') {
            FloodSlot &slot = hndl_flood_victim();
            hndl_flood_report(slot);
            slot.text = line;
            slot.start = now;
            same = &slot;
        }
    } catch (...) {
        same = nullptr; /* no memory for the table: the line is written, unlimited */
    }
    if (same != nullptr) {
        same->used = ++hndl_flood.lines;
        if (same->written >= HNDL_FLOOD_LINES) {
            same->dropped++;
            if (!hndl_flood.exit_hook)
                hndl_flood.exit_hook = atexit(hndl_flood_at_exit) == 0;
            return 0;
        }
        same->written++;
    }
    hndl_put(line);
    return 0;
}

} // namespace

extern "C" void Hndl_push(EMI_SEV sev, int rsv1, int rsv2, EMI_FUNCP print, EMI_INITP init,
                          EMI_CLOSEP close)
{
    QVD_ASSERT(hndl_valid(sev));
    QVD_NIL(print);
    Hndl *h = static_cast<Hndl *>(emip_alloc(sizeof(Hndl)));
    if (h == nullptr) {
        emip_error("Ran out of memory");
        return;
    }
    *h = Hndl{print, init, close, 0, hndl_state.cur[sev]};
    hndl_state.cur[sev] = h;
}

extern "C" int Hndl_pop(EMI_SEV sev)
{
    QVD_ASSERT(hndl_valid(sev));
    Hndl *h = hndl_state.cur[sev];
    if (h->next == nullptr)
        return 0;
    // The hidden handler is current before the close step runs, so a close step that
    // reports an error already prints through it.
    hndl_state.cur[sev] = h->next;
    int result = h->close != nullptr ? h->close() : 0;
    std::free(h);
    return result;
}

extern "C" int hndl_init(EMI_SEV sev)
{
    QVD_ASSERT(hndl_valid(sev));
    Hndl *h = hndl_state.cur[sev];
    for (const Hndl *other : hndl_state.cur) {
        if (other->print == h->print && other->initialised) {
            hndl_mark(h->print);
            return 0;
        }
    }
    if (h->init == nullptr)
        return 0;
    if (h->init() == -1) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "can't initialize handler, sev = %d", static_cast<int>(sev));
        emip_error(msg);
        return -1;
    }
    hndl_mark(h->print);
    return 0;
}

extern "C" int hndl_chk(EMI_FUNCP *printp, EMI_SEV sev)
{
    QVD_ASSERT(hndl_valid(sev));
    QVD_NIL(printp);
    Hndl *h = hndl_state.cur[sev];
    QVD_ASSERT(h->print != nullptr);
    *printp = h->print;
    if (h->initialised)
        return 0;
    // hndl_init has already reported a failure; one line per failure is enough.
    return hndl_init(sev) == -1 ? -1 : 0;
}

extern "C" void hndl_set_flood_clock(long (*now)(void))
{
    for (FloodSlot &slot : hndl_flood.slots)
        slot = FloodSlot{};
    hndl_flood.now = now != nullptr ? now : hndl_monotonic;
}

extern "C" int Hndl_log(const char *text)
{
    return hndl_write(text);
}

extern "C" int dflt_fatal(EMI_SEV, int, const char *text)
{
    // Ending the process is the caller's business.
    return hndl_write(text);
}

extern "C" int dflt_serious(EMI_SEV, int, const char *text)
{
    return hndl_write(text);
}

extern "C" int dflt_warning(EMI_SEV, int, const char *text)
{
    return hndl_write(text);
}

extern "C" int dflt_info(EMI_SEV, int, const char *text)
{
    return hndl_write(text);
}

extern "C" int dflt_message(EMI_SEV, int, const char *text)
{
    return hndl_write(text);
}
