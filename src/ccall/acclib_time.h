/*
 * acclib_time.h - the time, file-information and text built-ins ("acclib:Acclib_get_time" ...; rows in acclib_ccalls.def).
 */
#ifndef QVD_CCALL_ACCLIB_TIME_H
#define QVD_CCALL_ACCLIB_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
