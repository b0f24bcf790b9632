#define QVD_SRC "src/ccall/ZRF_acs"
/*
 * ZRF_acs.cpp - the glue of the built-in module "acs": the callers and the table
 * acs_ccalls, instantiated from acs_ccalls.def.
 */
#include "acs/acs.h"

#define CCALL_TABLE acs
#define CCALL_DEF "ccall/acs_ccalls.def"
#include "ccall/ccall_table.inc"
