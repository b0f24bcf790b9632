/*
 * tlnone_tli.cpp - stands in for the TLI transport (TCP and SPX), which this build
 * does not carry yet: its protocol rows answer "not supported" (tlnone.h).
 */
#include "net/tlnone.h"

extern "C" {
const net_opvec_t tlitcp_opvec = TLNONE_VECTOR;
const net_opvec_t tlispx_opvec = TLNONE_VECTOR;
}
