#define QVD_SRC "src/ccall/ZRF_dbi"
/*
 * ZRF_dbi.cpp - the glue of the built-in module "dbi": the callers and the table
 * dbi_ccalls, instantiated from dbi_ccalls.def.
 */
#include "dbi/dbi.h"

#define CCALL_TABLE dbi
#define CCALL_DEF "ccall/dbi_ccalls.def"
#include "ccall/ccall_table.inc"
