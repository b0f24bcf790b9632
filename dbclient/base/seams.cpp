#define QVD_SRC "dbclient/base/seams"
/* The least behaviour of the functions the base takes from the later layers of the
 * client. Each function is replaced by the layer that owns it:
 * (getdatetimefmt and qualtofmt come from the value types' DATETIME formats module,
 * _gnorminit from their pattern matchers.)
 * (rdtcurrent, tqz_localtime and get_usedtenv come from the value types' clock module.)
 * (rmoninit and init_dflt_lconv_int come from the value types' conventions module.)
 *   connection and network:     tqz_getpwnam, tqz_getpwuid, tqz_strtok
 *   embedded-SQL run time:      _sqdbgsetup (weak; the library esql has the real one)
 */
#include "base/seams.h"

#include "base/bmem.h"
#include "base/genv.h"
#include "base/glsenv.h"
#include "base/tcb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

extern "C" {

struct passwd *tqz_getpwnam(const char *name, void *unused1, int unused2)
{
    return getpwnam(name);
}

struct passwd *tqz_getpwuid(uid_t uid, void *unused1, int unused2)
{
    return getpwuid(uid);
}

char *tqz_strtok(char *text, const char *delims, void *unused)
{
    return strtok(text, delims);
}

/* Weak: a program that links the wire-level run time (library esql) gets the trace's
 * own set-up instead. */
__attribute__((weak)) void _sqdbgsetup(void)
{
    /* The protocol trace itself belongs to the run time; here only its setting is
     * checked, as the run time will. */
    CheckOsInit();
    const char *v = getenv("SQLIDEBUG");
    if (v == nullptr || v[0] != '2')
        return;
    if (v[1] != ':' || v[2] == '\0')
        fprintf(stderr, "Invalid syntax for SQLIDEBUG environment variable.\n");
}

} // extern "C"
