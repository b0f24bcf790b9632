/*
 * net_file_fuzz.h - what the fuzz targets of the network layers' file readers share:
 * the input as a file in memory, named by a path the readers can open.
 */
#ifndef QVD_FUZZ_NET_FILE_FUZZ_H
#define QVD_FUZZ_NET_FILE_FUZZ_H

#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace net_file_fuzz {

/* A memory file holding the input, rewound; -1 when none can be made. */
inline int memfile(const uint8_t *data, size_t size)
{
    int fd = memfd_create("fuzz_input", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

inline std::string path_of(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace net_file_fuzz

#endif
