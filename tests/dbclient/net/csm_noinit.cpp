// csm_noinit.cpp - a shared library for the tests that is no module: it has no "csm_init".
extern "C" __attribute__((visibility("default"))) int csm_start(void) { return 0; }
