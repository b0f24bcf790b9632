#define QVD_SRC "src/ccall/ZRF_acclib"
/*
 * ZRF_acclib.cpp - the glue of the built-in module "acclib": the callers and the table
 * acclib_ccalls, instantiated from acclib_ccalls.def.
 */
/* No row is live yet: the headers of the functions come with them. */

#define CCALL_TABLE acclib
#define CCALL_DEF "ccall/acclib_ccalls.def"
#include "ccall/ccall_table.inc"
