/*
 * asf.cpp - the association layer's entry ASF_Call, the state table, the association
 * queues and the exit step (asf.h).
 */
#include "net/asf.h"

extern "C" {

ASFGLBCTL *asfglbctl = nullptr;

ASFGLBCTL *getASFGLBCTL(void) { return asfglbctl; }

} // extern "C"
