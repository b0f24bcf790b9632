// Fuzzes the message-file reader: the input is a message file; every number its index
// names, and a few it does not, are looked up through the normal road (an explicit
// message file), with small and large buffers.
#include "base/rmsg.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TESSARONDIR", FUZZ_TESSARONDIR, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        char tmpl[] = "/tmp/dbbase_msg_fuzz.XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        return std::string(tmpl);
    }();
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    fwrite(data, 1, size, fp);
    fclose(fp);
    rclosemsg(0);
    _setmsgfile(path.c_str());
    char small[8], big[512];
    int len = 0;
    for (size_t i = 4; i + 2 <= size && i < 4 + 64 * 10; i += 8) {
        int number = static_cast<int16_t>((data[i] << 8) | data[i + 1]);
        rgetlmsg(number, small, sizeof small, &len);
        rgetlmsg(number, big, sizeof big, &len);
    }
    rgetmsg(-201, big, sizeof big);
    rgetmsg(32766, big, sizeof big);
    FILE *s = nullptr;
    if (rseekmsg(-201, &s) == 0)
        fgetc(s);
    rmsg_init();
    return 0;
}
