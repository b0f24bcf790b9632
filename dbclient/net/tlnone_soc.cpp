/*
 * tlnone_soc.cpp - stands in for the socket transport (TCP and SSL over sockets), which this build
 * does not carry yet: its protocol rows answer "not supported" (tlnone.h).
 */
#include "net/tlnone.h"

extern "C" {
const net_opvec_t soctcp_opvec = TLNONE_VECTOR;
const net_opvec_t socssl_opvec = TLNONE_VECTOR;
}
