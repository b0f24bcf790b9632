#define QVD_SRC "dbclient/base/seams"
/* The least behaviour of the functions the base takes from the later layers of the
 * client. Each function is replaced by the layer that owns it:
 *   SQL value types:            getdatetimefmt, qualtofmt, _gnorminit
 * (rdtcurrent, tqz_localtime and get_usedtenv come from the value types' clock module.)
 * (rmoninit and init_dflt_lconv_int come from the value types' conventions module.)
 *   connection and network:     tqz_getpwnam, tqz_getpwuid, tqz_strtok
 *   embedded-SQL run time:      _sqdbgsetup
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

int _gnorminit = 0;

extern "C" {

int getdatetimefmt(char **fmt)
{
    if (chkglsinit() != 0)
        return -23108;
    const char *src = nullptr;
    if (*fmt == nullptr)
        src = idx_ggetenv("DBTIME", 112);
    if (src == nullptr)
        src = idx_ggetenv("GL_DATETIME", 145);
    if (src == nullptr)
        src = "%iY-%m-%d %H:%M:%S";
    char *copy = dbb_strdup(src);
    if (copy == nullptr)
        return -1211;
    free(*fmt);
    *fmt = copy;
    return 0;
}

char *qualtofmt(int qual, const char *fmt)
{
    /* The fields start (qual >> 4 & 15) to end (qual & 15), written with the separators
     * of the default DATETIME form. */
    static const char *const fields[] = {"%iY", nullptr, "%m", nullptr, "%d", nullptr,
                                         "%H",  nullptr, "%M", nullptr, "%S"};
    int start = (qual >> 4) & 0xf, end = qual & 0xf;
    if (start > end || end > 15)
        return nullptr;
    std::string out;
    for (int f = start; f <= end && f <= 10; f += 2) {
        if (fields[f] == nullptr)
            continue;
        if (!out.empty())
            out += f == 2 || f == 4 ? "-" : (f == 6 ? " " : ":");
        out += fields[f];
    }
    if (end > 10) {
        out += out.empty() ? "" : ".";
        out += "%F" + std::to_string(end - 10);
    }
    return dbb_strdup(out.c_str());
}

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

void _sqdbgsetup(void)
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
