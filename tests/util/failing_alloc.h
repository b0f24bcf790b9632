/*
 * failing_alloc.h - the system allocator under the memory contexts, failing every call
 * from the nth on (counted from 1) until disarmed; for tests of out-of-memory paths.
 *
 *     FailingAlloc::arm(3);   // the third allocation and all after it fail
 *     ...
 *     FailingAlloc::disarm();
 */
#ifndef QVD_TESTS_UTIL_FAILING_ALLOC_H
#define QVD_TESTS_UTIL_FAILING_ALLOC_H

#include <stdlib.h>

#include "util/mtx.h"

struct FailingAlloc {
    static inline int calls = 0;
    static inline int fail_at = 0;
    static bool fails() { return fail_at != 0 && ++calls >= fail_at; }
    static void *alloc(size_t n) { return fails() ? nullptr : malloc(n); }
    static void *resize(void *p, size_t n) { return fails() ? nullptr : realloc(p, n); }
    static void release(void *p) { free(p); }
    static void arm(int nth)
    {
        static const MtxSysAlloc sys = {alloc, resize, release};
        calls = 0;
        fail_at = nth;
        Mtx_set_sysalloc(&sys);
    }
    static void disarm()
    {
        fail_at = 0;
        Mtx_set_sysalloc(nullptr);
    }
};

#endif
