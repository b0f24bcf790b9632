// Fuzzes the .netrc reader: the input is one .netrc file, searched for two hosts.
#include "net/osuser.h"

#include "net_file_fuzz.h"

#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = net_file_fuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    for (const char *host : {"h1", "localhost"}) {
        char login[257] = "", password[257] = "";
        lseek(fd, 0, SEEK_SET);
        _osnrcread(fd, host, login, password);
        if (strlen(login) > 256 || strlen(password) > 256)
            __builtin_trap();
    }
    close(fd);
    return 0;
}
