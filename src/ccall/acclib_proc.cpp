#define QVD_SRC "src/ccall/acclib_proc"
/*
 * acclib_proc.cpp - the process and pipe built-ins ("acclib:Acclib_exec_cmd" ...; rows in acclib_ccalls.def).
 */
#include "ccall/acclib_proc.h"
