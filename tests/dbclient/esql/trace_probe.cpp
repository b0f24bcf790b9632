// A program that only sets up the protocol trace (as the first OS control block does)
// and prints the trace mode it chose: the trace tests run it with and without the
// set-user-id bit.
#include "base/tcb.h"
#include "esql/sqdbg.h"

#include <stdio.h>

/* The leak checker cannot run in a set-user-id process (it would end it first). */
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

int main()
{
    CheckOsInit();
    printf("%d\n", _sqdbg);
    fflush(stdout);
    return 0;
}
