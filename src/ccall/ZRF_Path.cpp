#define QVD_SRC "src/ccall/ZRF_Path"
/*
 * ZRF_Path.cpp - the glue of the built-in module "Path": the callers and the table
 * Path_ccalls, instantiated from Path_ccalls.def.
 */
/* No row is live yet: the headers of the functions come with them. */

#define CCALL_TABLE Path
#define CCALL_DEF "ccall/Path_ccalls.def"
#include "ccall/ccall_table.inc"
