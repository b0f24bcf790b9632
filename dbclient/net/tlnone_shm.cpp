/*
 * tlnone_shm.cpp - stands in for the shared-memory transport, which this build
 * does not carry yet: its protocol rows answer "not supported" (tlnone.h).
 */
#include "net/tlnone.h"

#include "net/netcom.h"

extern "C" {
const net_opvec_t shm_opvec = TLNONE_VECTOR;
}

extern "C" uint8_t *net_sm_get_buf(void *) { return nullptr; }
