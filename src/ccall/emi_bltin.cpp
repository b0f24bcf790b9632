// Forwards calls from DIzidu code to the error stack and the message catalogue, turning null texts
// into empty ones on the way. The two text results are placed in separate static buffers, so a
// call of Emi_get leaves the last Emi_gettop text intact.
#define QVD_SRC "src/ccall/emi_bltin"
#include "ccall/emi_bltin.h"

#include <string.h>

#include "emi/emi.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

/* The result buffers of the two text built-ins. */
struct EmiBltinState {
    char topbuf[EMI_BLTIN_TEXTLEN + 1];
    char getbuf[EMI_BLTIN_TEXTLEN + 1];
};
constinit EmiBltinState emi_bltin_state = {{0}, {0}};

/* A null text from DIzidu code is the empty text: it never ends the argument list. */
inline const char *emi_text(const char *text) { return text != nullptr ? text : ""; }

} // namespace

extern "C" void Emi_push(int32_t sev, const char *file, int32_t line, int32_t rsv, int32_t msgno, const char *text1,
                         const char *text2, const char *text3)
{
    // The last argument ends the variable argument list; the cast makes sure a pointer is passed,
    // which a plain 0 would not.
    estk_push(sev, emi_text(file), line, rsv, msgno, emi_text(text1), emi_text(text2), emi_text(text3),
              static_cast<const char *>(nullptr));
}

extern "C" void Emi_append(int32_t tag, int32_t sev, const char *file, int32_t line, int32_t rsv, int32_t msgno,
                           const char *text1, const char *text2, const char *text3)
{
    estk_append(tag, sev, emi_text(file), line, rsv, msgno, emi_text(text1), emi_text(text2), emi_text(text3),
                static_cast<const char *>(nullptr));
}

extern "C" const char *Emi_gettop(int32_t tag)
{
    char *buf = emi_bltin_state.topbuf;
    const char *text = estk_gettop(tag);
    // strncpy writes no terminator when the source has 1024 or more characters, so the next line
    // sets it: a text of 1500 comes back as its first 1024.
    strncpy(buf, emi_text(text), EMI_BLTIN_TEXTLEN);
    buf[EMI_BLTIN_TEXTLEN] = '\0';
    return buf;
}

extern "C" int32_t Emi_pop(int32_t tag) { return estk_pop(tag); }
extern "C" int32_t Emi_top(int32_t tag) { return estk_top(tag); }
extern "C" int32_t Emi_topsev(int32_t tag) { return estk_topsev(tag); }
extern "C" int32_t Emi_empty(int32_t tag) { return estk_empty(tag); }
extern "C" void Emi_clear(int32_t tag) { estk_clear(tag); }
extern "C" int32_t Emi_flush(int32_t tag) { return estk_flush(tag); }

extern "C" const char *Emi_get(int32_t msgno, const char *text1, const char *text2, const char *text3)
{
    char *buf = emi_bltin_state.getbuf;
    buf[0] = '\0';
    char *p = buf;
    // The call receives the address of p, so buf keeps the start of the result even if p is moved.
    // A null answer empties the buffer, so no partial text is returned.
    if (emi_get(&p, EMI_BLTIN_TEXTLEN, msgno, emi_text(text1), emi_text(text2), emi_text(text3),
                static_cast<const char *>(nullptr)) == nullptr)
        buf[0] = '\0';
    buf[EMI_BLTIN_TEXTLEN] = '\0';
    return buf;
}
