#define QVD_SRC "src/acc/rfcesd"
/*
 * rfcesd.cpp - the exchange with the engine-start daemon: the engine log.
 */
#include "acc/rfcesd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "emi/estk.h"
#include "port/path.h"

namespace {

constexpr int MSG_OPEN_FAILED = 6553;

/* The log's path into path; 0 with ENAMETOOLONG or the cause of a failed lookup. */
int esd_log_path(char *path, size_t size)
{
    const char *named = getenv(ESD_LOG_ENV);
    const char *full = nullptr;
    if (named != nullptr && *named != '\0') {
        full = named;
    } else {
        const char *home = Path_GetHome(nullptr);
        if (home == nullptr || *home == '\0')
            return 0;
        full = Path_AddName(home, ESD_LOG_NAME);
        if (full == nullptr)
            return 0;
    }
    if (strlen(full) >= size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    strcpy(path, full);
    return 1;
}

} // namespace

int esd_open_log(char *path, size_t size)
{
    if (size == 0)
        return -1;
    path[0] = '\0';
    if (!esd_log_path(path, size)) {
        ESTK_PUSH(EMI_WARNING, MSG_OPEN_FAILED, path, errno);
        return -1;
    }
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, ESD_LOG_MODE);
    if (fd < 0) {
        ESTK_PUSH(EMI_WARNING, MSG_OPEN_FAILED, path, errno);
        return -1;
    }
    return fd;
}
