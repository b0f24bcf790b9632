#define QVD_SRC "dbclient/base/seams"
/* The least behaviour of the functions the base takes from the later layers of the
 * client. Each function is replaced by the layer that owns it:
 *   SQL value types:            rdtcurrent, tqz_localtime, get_usedtenv, getdatetimefmt,
 *                               qualtofmt, _gnorminit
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

void rdtcurrent(dtime_t *dt)
{
    Gentcb *g = CheckGenInit();
    if (g != nullptr && g->curr_time != nullptr) {
        *dt = *static_cast<const dtime_t *>(g->curr_time);
        return;
    }
    time_t now = time(nullptr);
    struct tm tm;
    memset(dt, 0, sizeof *dt);
    if (localtime_r(&now, &tm) == nullptr)
        return;
    int year = tm.tm_year + 1900;
    const int digits[] = {year / 100, year % 100, tm.tm_mon + 1, tm.tm_mday,
                          tm.tm_hour, tm.tm_min, tm.tm_sec};
    /* DATETIME YEAR TO SECOND: 14 digits, the point after the seconds. */
    for (size_t i = 0; i < sizeof digits / sizeof digits[0]; ++i)
        dt->value.digits[i] = static_cast<uint8_t>(digits[i]);
    dt->qualifier = 0x0e0a;
    dt->value.ndigits = 7;
    dt->value.exponent = 7;
    dt->value.sign = 1;
}

struct tm *tqz_localtime(const time_t *t, struct tm *out)
{
    return localtime_r(t, out);
}

int get_usedtenv(void)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return 0;
    if (!(g->flags & 0x20)) {
        const char *v = idx_ggetenv("USE_DTENV", 346);
        g->flags |= 0x20;
        if (v != nullptr && strcmp(v, "1") == 0)
            g->flags |= 0x40;
    }
    return (g->flags & 0x40) ? 64 : 0;
}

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
