#define QVD_SRC "src/ccall/ZRF_FileSys"
/*
 * ZRF_FileSys.cpp - the glue of the built-in module "FileSys": the callers and the table
 * FileSys_ccalls, instantiated from FileSys_ccalls.def.
 */
#include "FileSys/fs.h"

#define CCALL_TABLE FileSys
#define CCALL_DEF "ccall/FileSys_ccalls.def"
#include "ccall/ccall_table.inc"
