/*
 * sqreqtext.cpp - texts between the client's and the database's code sets (sqreqtext.h).
 */
#include "esql/sqreqtext.h"

#include <stdlib.h>
#include <string.h>

#include "base/cvwrap.h"
#include "base/glsenv.h"
#include "base/tcb.h"
#include "esql/sqhost.h"
#include "esql/sqstate.h"

namespace {

// Picks the current locale environment's converter for one direction. The callers take null,
// whether the environment, its state or that slot is absent, to mean that text passes through
// unchanged.
GlConv *converter(bool to_db)
{
    GlsEnv *e = CheckGlsEnv();
    if (e == nullptr || e->state == nullptr)
        return nullptr;
    return to_db ? e->state->cv_client2db : e->state->cv_db2client;
}

} // namespace

int _sqtodb(const char *text, size_t n, int translate, std::string *out)
{
    if (n == 0) {
        out->clear();
        return 0;
    }
    if (_sqdbapi) {
        if (!translate) {
            out->assign(text, n);
            return 0;
        }
        // The scratch string is one byte longer than the text. The map works byte for byte, so
        // cutting it back to n below gives a result of exactly the source's length.
        std::string t(n + 1, '\0');
        if (CPVARTODB(text, t.data(), int(n)) != 0)
            return -1;
        t.resize(n);
        *out = std::move(t);
        return 0;
    }
    GlConv *cv = converter(true);
    if (cv == nullptr) {
        out->assign(text, n);
        return 0;
    }
    char *buf = nullptr;
    int len = int(n);
    int got = gcv_malloc(cv, text, &len, &buf);
    if (got < 0) {
        // buf starts as null, so this free is valid whether or not gcv_malloc got as far as
        // allocating.
        free(buf);
        _iqseterr(get_glserror() != 0 ? get_glserror() : -23103);
        return -1;
    }
    out->assign(buf, size_t(got));
    free(buf);
    return 0;
}

int _sqtodbname(const char *text, size_t n, int max, std::string *out)
{
    GlConv *cv = converter(true);
    if (cv == nullptr || _sqdbapi) {
        out->assign(text, n);
        return 0;
    }
    std::string t(size_t(max) + 1, '\0');
    int len = int(n), cut = 0;
    // cut is not examined: a name whose converted form exceeds max is kept shortened, whereas
    // _sqfromdbto refuses a text that does not fit.
    int got = gcv_extbuf(cv, text, &len, t.data(), max, &cut);
    if (got < 0)
        return -1;
    t.resize(size_t(got));
    *out = std::move(t);
    return 0;
}

bool _sqdb2client_on() { return !_sqdbapi && converter(false) != nullptr; }

int _sqfromdb(char *text, int n, int cap)
{
    GlConv *cv = converter(false);
    if (cv == nullptr || _sqdbapi || n <= 0 || cap < 2)
        return n;
    int len = n, cut = 0;
    // The converter is offered cap - 1 bytes so that the terminator written at text[got] still
    // lies inside the buffer.
    int got = gcv_inplace(cv, text, &len, cap - 1, &cut);
    if (got < 0)
        return -1;
    text[got] = '\0';
    return got;
}

int _sqfromdbto(const char *src, int n, char *dst, int cap)
{
    GlConv *cv = converter(false);
    if (cv == nullptr || _sqdbapi) {
        if (n > cap)
            return -1;
        memcpy(dst, src, size_t(n));
        return n;
    }
    if (cap < 1)
        return -1;
    int len = n, cut = 0;
    int got = gcv_extbuf(cv, src, &len, dst, cap, &cut);
    // A shortened text counts as a failure here, so a result of 0 or more means the whole text was
    // converted.
    return got < 0 || cut ? -1 : got;
}
