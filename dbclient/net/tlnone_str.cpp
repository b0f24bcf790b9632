/*
 * tlnone_str.cpp - stands in for the stream-pipe transport, which this build
 * does not carry yet: its protocol rows answer "not supported" (tlnone.h).
 */
#include "net/tlnone.h"

extern "C" {
const net_opvec_t strpipe_opvec = TLNONE_VECTOR;
}
