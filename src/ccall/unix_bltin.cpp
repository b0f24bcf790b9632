#define QVD_SRC "src/ccall/unix_bltin"
/*
 * unix_bltin.cpp - the operating-system built-ins ("unix:Unix_kill" ...; rows in unix_ccalls.def).
 */
#include "ccall/unix_bltin.h"
