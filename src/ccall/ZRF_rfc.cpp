#define QVD_SRC "src/ccall/ZRF_rfc"
/*
 * ZRF_rfc.cpp - the glue of the built-in module "rfc": the callers and the table
 * rfc_ccalls, instantiated from rfc_ccalls.def.
 */
#include "ccall/rfc_bltin.h"

#define CCALL_TABLE rfc
#define CCALL_DEF "ccall/rfc_ccalls.def"
#include "ccall/ccall_table.inc"
