/*
 * unix_bltin.h - the operating-system built-ins ("unix:Unix_kill" ...; rows in unix_ccalls.def).
 */
#ifndef QVD_CCALL_UNIX_BLTIN_H
#define QVD_CCALL_UNIX_BLTIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
