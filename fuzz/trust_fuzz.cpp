// Fuzzes a trust-file reader: the input is one .rhosts file, or with
// TRUST_HOSTS_EQUIV one /etc/hosts.equiv as the user check reads it for a non-root user.
#include "net/osuser.h"

#include "net_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = net_file_fuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    std::string path = net_file_fuzz::path_of(fd);
#ifdef TRUST_HOSTS_EQUIV
    _osset_hostsequiv(path.c_str());
    unsigned char flags = 0x01;
    if (_oschkinternet("nobody", nullptr, "rhost1", &flags, nullptr, nullptr, nullptr, nullptr,
                       1) == -951)
        _ostrustfile(path.c_str(), "rhost1", "nobody");
    _osset_hostsequiv(nullptr);
#else
    _ostrustfile(path.c_str(), "rhost1", "bob");
    _ostrustfile(path.c_str(), "+", "-bob");
#endif
    close(fd);
    return 0;
}
