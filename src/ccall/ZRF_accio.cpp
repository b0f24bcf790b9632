#define QVD_SRC "src/ccall/ZRF_accio"
/*
 * ZRF_accio.cpp - the glue of the built-in module "accio": the callers and the table
 * accio_ccalls, instantiated from accio_ccalls.def.
 */
#include "accio/accio.h"

#define CCALL_TABLE accio
#define CCALL_DEF "ccall/accio_ccalls.def"
#include "ccall/ccall_table.inc"
