#define QVD_SRC "src/ccall/ZRF_Path"
/*
 * ZRF_Path.cpp - the glue of the built-in module "Path": the callers and the table
 * Path_ccalls, instantiated from Path_ccalls.def.
 */
#include "port/path.h"

#define CCALL_TABLE Path
#define CCALL_DEF "ccall/Path_ccalls.def"
#include "ccall/ccall_table.inc"
