#define QVD_SRC "src/ccall/ZRF_options"
/*
 * ZRF_options.cpp - the glue of the built-in module "options": the callers and the table
 * options_ccalls, instantiated from options_ccalls.def.
 */
#include "prod/prodpref.h"

#define CCALL_TABLE options
#define CCALL_DEF "ccall/options_ccalls.def"
#include "ccall/ccall_table.inc"
