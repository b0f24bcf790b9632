// Passes allocations on to the C library, unless a shared call counter says that this one is to
// fail.
#define QVD_SRC "dbclient/base/bmem"
#include "base/bmem.h"

#include <stdlib.h>
#include <string.h>

namespace {
int bmem_calls = 0;
int bmem_fail_at = 0;

bool bmem_fails()
{
    // The counter moves only while armed: with 3 set, two calls succeed and the third and later
    // ones fail.
    return bmem_fail_at != 0 && ++bmem_calls >= bmem_fail_at;
}
} // namespace

extern "C" {

void dbb_fail_allocs(int nth)
{
    bmem_calls = 0;
    bmem_fail_at = nth;
}

void *dbb_malloc(size_t n)
{
    // Zero becomes one byte, so null means failure alone.
    return bmem_fails() ? nullptr : malloc(n == 0 ? 1 : n);
}

void *dbb_calloc(size_t count, size_t n)
{
    return bmem_fails() ? nullptr : calloc(count == 0 ? 1 : count, n == 0 ? 1 : n);
}

void *dbb_realloc(void *p, size_t n)
{
    // After a failure the old block is still the caller's.
    return bmem_fails() ? nullptr : realloc(p, n == 0 ? 1 : n);
}

char *dbb_strdup(const char *s)
{
    size_t n = strlen(s) + 1;
    char *copy = static_cast<char *>(dbb_malloc(n));
    if (copy != nullptr)
        memcpy(copy, s, n);
    return copy;
}

} // extern "C"
