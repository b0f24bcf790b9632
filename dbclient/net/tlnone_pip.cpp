/*
 * tlnone_pip.cpp - stands in for the pipe transport, which this build
 * does not carry yet: its protocol rows answer "not supported" (tlnone.h).
 */
#include "net/tlnone.h"

extern "C" {
const net_opvec_t pipe_opvec = TLNONE_VECTOR;
}
