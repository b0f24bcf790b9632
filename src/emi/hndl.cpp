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

#include <cstdio>
#include <cstdlib>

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

int hndl_write(const char *text)
{
    std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
    std::fflush(stderr);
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
