#define QVD_SRC "src/ccall/rfc_bltin"
/*
 * rfc_bltin.cpp - the remote-call built-ins ("rfc:Arfc_event_loop" ...; rows in rfc_ccalls.def).
 */
#include "ccall/rfc_bltin.h"
