#define QVD_SRC "src/ccall/ZRF_Env"
/*
 * ZRF_Env.cpp - the glue of the built-in module "Env": the callers and the table
 * Env_ccalls, instantiated from Env_ccalls.def.
 */
#include "port/env.h"

#define CCALL_TABLE Env
#define CCALL_DEF "ccall/Env_ccalls.def"
#include "ccall/ccall_table.inc"
