#define QVD_SRC "src/ccall/acclib_lib"
/*
 * acclib_lib.cpp - the library, tracing and scanner built-ins ("acclib:Acclib_add_aclib" ...; rows in acclib_ccalls.def).
 */
#include "ccall/acclib_lib.h"
