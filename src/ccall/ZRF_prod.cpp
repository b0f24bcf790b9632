#define QVD_SRC "src/ccall/ZRF_prod"
/*
 * ZRF_prod.cpp - the glue of the built-in module "prod": the callers and the table
 * prod_ccalls, instantiated from prod_ccalls.def.
 */
#include "prod/prod.h"

#define CCALL_TABLE prod
#define CCALL_DEF "ccall/prod_ccalls.def"
#include "ccall/ccall_table.inc"
