// Reports the client kit's build identification on request and wraps the dynamic loader's open,
// lookup, close and error calls. The loader wrappers keep no state of their own: handles and
// results pass straight through, and a failure's text is fetched afterwards with
// tqz_error_library.
#define QVD_SRC "dbclient/base/tqzver"
#include "base/tqzver.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef TQZ_BUILD_DATE
// Used when the build does not define the macro on the compiler's command line.
#define TQZ_BUILD_DATE "unknown"
#endif
#ifndef TQZ_BUILD_HOST
#define TQZ_BUILD_HOST "unknown"
#endif

const char tqz_build_version[] = "9.50.UC4";
const char tqz_build_number[] = "C3";
const char tqz_build_os[] = "SunOS-sparc 5.9";
const char tqz_build_date[] = TQZ_BUILD_DATE;
const char tqz_gls_version[] = "vederi-4.50.UC4";
const char tqz_build_host[] = TQZ_BUILD_HOST;

extern "C" {

int tqz_version(int argc, const char *arg, const char *banner, const char *program)
{
    // A count of 2 is the program name plus one option; other counts go back untouched for the
    // caller's own parsing.
    if (argc != 2 || arg == nullptr)
        return argc;
    if (strcmp(arg, "-version") == 0) {
        printf("Program Name:\t%s\n", program == nullptr ? "" : program);
        printf("Build Version:\t%s\n", tqz_build_version);
        printf("Build Number:\t%s\n", tqz_build_number);
        printf("Build Host:\t%s\n", tqz_build_host);
        printf("Build OS:\t%s\n", tqz_build_os);
        printf("Build Date:\t%s\n", tqz_build_date);
        printf("GLS Version:\t%s\n", tqz_gls_version);
        fflush(stdout);
        exit(0);
    }
    if (strcmp(arg, "-v") == 0 || strcmp(arg, "-V") == 0) {
        printf("%s\n", banner == nullptr ? "" : banner);
        fflush(stdout);
        exit(0);
    }
    return argc;
}

void *tqz_load_library(const char *path, int mode)
{
    // Mode 0 selects immediate binding with symbols visible to libraries loaded later; other modes
    // reach dlopen unchanged.
    return dlopen(path, mode == 0 ? RTLD_NOW | RTLD_GLOBAL : mode);
}

void *tqz_findsym_library(void *handle, const char *name)
{
    return dlsym(handle, name);
}

int tqz_close_library(void *handle)
{
    return dlclose(handle);
}

char *tqz_error_library(char *buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return buffer;
    // dlerror clears the pending error as it reports it, so a second call without a new failure
    // gives an empty string. The text is cut to size - 1 characters.
    const char *err = dlerror();
    snprintf(buffer, static_cast<size_t>(size), "%s", err == nullptr ? "" : err);
    buffer[size - 1] = '\0';
    return buffer;
}

} // extern "C"
