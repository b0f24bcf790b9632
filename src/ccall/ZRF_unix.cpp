#define QVD_SRC "src/ccall/ZRF_unix"
/*
 * ZRF_unix.cpp - the glue of the built-in module "unix": the callers and the table
 * unix_ccalls, instantiated from unix_ccalls.def.
 */
#include "ccall/unix_bltin.h"

#define CCALL_TABLE unix
#define CCALL_DEF "ccall/unix_ccalls.def"
#include "ccall/ccall_table.inc"
