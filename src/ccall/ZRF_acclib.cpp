#define QVD_SRC "src/ccall/ZRF_acclib"
/*
 * ZRF_acclib.cpp - the glue of the built-in module "acclib": the callers and the table
 * acclib_ccalls, instantiated from acclib_ccalls.def.
 */
#include "ccall/acclib_job.h"
#include "ccall/acclib_lib.h"
#include "ccall/acclib_proc.h"
#include "ccall/acclib_time.h"

#define CCALL_TABLE acclib
#define CCALL_DEF "ccall/acclib_ccalls.def"
#include "ccall/ccall_table.inc"
