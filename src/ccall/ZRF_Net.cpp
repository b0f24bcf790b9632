#define QVD_SRC "src/ccall/ZRF_Net"
/*
 * ZRF_Net.cpp - the glue of the built-in module "Net": the callers and the table
 * Net_ccalls, instantiated from Net_ccalls.def.
 */
#include "port/net.h"

#define CCALL_TABLE Net
#define CCALL_DEF "ccall/Net_ccalls.def"
#include "ccall/ccall_table.inc"
