#define QVD_SRC "src/ccall/acclib_job"
/*
 * acclib_job.cpp - scheduler jobs from C and the job built-ins ("acclib:Acclib_create_pseudo_job" ...; rows in acclib_ccalls.def).
 */
#include "ccall/acclib_job.h"
