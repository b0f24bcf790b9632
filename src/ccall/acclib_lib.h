/*
 * acclib_lib.h - the library, tracing and scanner built-ins ("acclib:Acclib_add_aclib" ...; rows in acclib_ccalls.def).
 */
#ifndef QVD_CCALL_ACCLIB_LIB_H
#define QVD_CCALL_ACCLIB_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
