#define QVD_SRC "src/ccall/ZRF_pref"
/*
 * ZRF_pref.cpp - the glue of the built-in module "pref": the callers and the table
 * pref_ccalls, instantiated from pref_ccalls.def.
 */
#include "prod/prodpref.h"

#define CCALL_TABLE pref
#define CCALL_DEF "ccall/pref_ccalls.def"
#include "ccall/ccall_table.inc"
