#define QVD_SRC "src/ccall/ZRF_RPath"
/*
 * ZRF_RPath.cpp - the glue of the built-in module "RPath": the callers and the table
 * RPath_ccalls, instantiated from RPath_ccalls.def.
 */
#include "port/rpath.h"

#define CCALL_TABLE RPath
#define CCALL_DEF "ccall/RPath_ccalls.def"
#include "ccall/ccall_table.inc"
