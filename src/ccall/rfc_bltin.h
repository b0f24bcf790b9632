/*
 * rfc_bltin.h - the remote-call built-ins ("rfc:Arfc_event_loop" ...; rows in rfc_ccalls.def).
 */
#ifndef QVD_CCALL_RFC_BLTIN_H
#define QVD_CCALL_RFC_BLTIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
