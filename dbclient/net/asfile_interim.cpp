// The buffered read file's opener, until the network common services bring theirs.
#include "net/asfile_interim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" {

// Wraps the POSIX descriptor calls and builds the buffered record around an opened descriptor; a
// record is handed out only once both its data area and its file are there.
int asf_fopen(const char *path, const char *mode, int perm)
{
    int flags = O_RDWR;
    if (strcmp(mode, "r") == 0)
        flags = O_RDONLY;
    else if (strcmp(mode, "w") == 0)
        flags = O_WRONLY;
    else if (strcmp(mode, "a") == 0)
        flags = O_APPEND;
    int fd;
    do
        fd = open(path, flags | O_CLOEXEC, perm);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int asf_fclose(int fd, int)
{
    return close(fd);
}

int asf_rewind(int fd)
{
    return lseek(fd, 0, SEEK_SET) < 0 ? -1 : 0;
}

asf_fbuf *asf_opfbuf(const char *path, const char *mode, int perm)
{
    auto *f = static_cast<asf_fbuf *>(calloc(1, sizeof(asf_fbuf)));
    if (f == nullptr)
        return nullptr;
    f->buf = static_cast<char *>(malloc(4096));
    // A failed buffer allocation becomes descriptor -1, so both failures share one cleanup and no
    // file is opened without a buffer.
    f->fd = f->buf == nullptr ? -1 : asf_fopen(path, mode, perm);
    if (f->fd < 0) {
        free(f->buf);
        free(f);
        return nullptr;
    }
    f->size = 4096;
    // A negative position makes the first read load the data area.
    f->pos = -1;
    f->flag = 0;
    f->mode = perm;
    return f;
}
}
