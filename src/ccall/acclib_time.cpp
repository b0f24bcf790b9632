#define QVD_SRC "src/ccall/acclib_time"
/*
 * acclib_time.cpp - the time, file-information and text built-ins ("acclib:Acclib_get_time" ...; rows in acclib_ccalls.def).
 */
#include "ccall/acclib_time.h"
