/*
 * acclib_job.h - scheduler jobs from C and the job built-ins ("acclib:Acclib_create_pseudo_job" ...; rows in acclib_ccalls.def).
 */
#ifndef QVD_CCALL_ACCLIB_JOB_H
#define QVD_CCALL_ACCLIB_JOB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
