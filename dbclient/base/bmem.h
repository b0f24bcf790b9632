/*
 * bmem.h - the heap of the database client's base: malloc, calloc, realloc and strdup
 * through one place, so that tests can make allocations fail.
 *
 * dbb_fail_allocs(n) makes the nth allocation from now on and every later one answer
 * null (0 disarms). Everything the base allocates is released with plain free().
 */
#ifndef QVD_DBCLIENT_BASE_BMEM_H
#define QVD_DBCLIENT_BASE_BMEM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *dbb_malloc(size_t n);
void *dbb_calloc(size_t count, size_t n);
void *dbb_realloc(void *p, size_t n);
char *dbb_strdup(const char *s);
void dbb_fail_allocs(int nth);

#ifdef __cplusplus
}
#endif

#endif
