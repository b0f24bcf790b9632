#define QVD_SRC "src/ccall/ZRF_dbutils"
/*
 * ZRF_dbutils.cpp - the glue of the built-in module "dbutils": the callers and the table
 * dbutils_ccalls, instantiated from dbutils_ccalls.def.
 */
#include "prod/dbutils.h"

#define CCALL_TABLE dbutils
#define CCALL_DEF "ccall/dbutils_ccalls.def"
#include "ccall/ccall_table.inc"
