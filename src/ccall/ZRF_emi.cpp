#define QVD_SRC "src/ccall/ZRF_emi"
/*
 * ZRF_emi.cpp - the glue of the built-in module "emi": the callers and the table
 * emi_ccalls, instantiated from emi_ccalls.def.
 */
#include "ccall/emi_bltin.h"

#define CCALL_TABLE emi
#define CCALL_DEF "ccall/emi_ccalls.def"
#include "ccall/ccall_table.inc"
