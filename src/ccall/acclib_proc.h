/*
 * acclib_proc.h - the process and pipe built-ins ("acclib:Acclib_exec_cmd" ...; rows in acclib_ccalls.def).
 */
#ifndef QVD_CCALL_ACCLIB_PROC_H
#define QVD_CCALL_ACCLIB_PROC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
