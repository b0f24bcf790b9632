/*
 * qvd.h - the checks every engine source file makes.
 *
 * Each .cpp file names itself before including any engine header:
 *     #define QVD_SRC "src/util/mtx"
 * That text is what error-stack entries, nil checks and assertions report as the
 * source file, so messages read the same whatever directory the build ran in.
 *
 * QVD_NIL(p)     a pointer argument that must not be null:
 *                "Illegal nil pointer: file %s, line %d\n" on standard error, then abort.
 * QVD_ASSERT(e)  an internal invariant:
 *                "Assertion failed: file %s, line %d\n" on standard error, then abort.
 * Both stay on in release builds: a broken invariant ends the process.
 */
#ifndef QVD_UTIL_QVD_H
#define QVD_UTIL_QVD_H

#include <stdio.h>
#include <stdlib.h>

#ifndef QVD_SRC
#define QVD_SRC "unknown"
#endif

#ifdef __cplusplus
#define QVD_NORETURN [[noreturn]]
#define QVD_INLINE inline
#else
#define QVD_NORETURN _Noreturn
#define QVD_INLINE static inline
#endif

QVD_NORETURN QVD_INLINE void qvd_fail_nil(const char *file, int line)
{
    fprintf(stderr, "Illegal nil pointer: file %s, line %d\n", file, line);
    fflush(stderr);
    abort();
}

QVD_NORETURN QVD_INLINE void qvd_fail_assert(const char *file, int line)
{
    fprintf(stderr, "Assertion failed: file %s, line %d\n", file, line);
    fflush(stderr);
    abort();
}

#define QVD_NIL(p)                                                                        \
    do {                                                                                  \
        if ((p) == 0)                                                                     \
            qvd_fail_nil(QVD_SRC, __LINE__);                                              \
    } while (0)

/* The expression text is kept in the source for the reader; the report names the
 * file and line only. */
#define QVD_ASSERT(e)                                                                     \
    do {                                                                                  \
        if (!(e))                                                                         \
            qvd_fail_assert(QVD_SRC, __LINE__);                                           \
    } while (0)

#define nil(p) ((p) == 0)

#endif
