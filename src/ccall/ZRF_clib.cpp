#define QVD_SRC "src/ccall/ZRF_clib"
/*
 * ZRF_clib.cpp - the glue of the built-in module "clib": the callers and the table
 * clib_ccalls, instantiated from clib_ccalls.def.
 */
#include "ccall/clib_bltin.h"

#define CCALL_TABLE clib
#define CCALL_DEF "ccall/clib_ccalls.def"
#include "ccall/ccall_table.inc"
