#define QVD_SRC "src/ccall/ZRF_res"
/*
 * ZRF_res.cpp - the glue of the built-in module "res": the callers and the table
 * res_ccalls, instantiated from res_ccalls.def.
 */
#include "port/res.h"

#define CCALL_TABLE res
#define CCALL_DEF "ccall/res_ccalls.def"
#include "ccall/ccall_table.inc"
