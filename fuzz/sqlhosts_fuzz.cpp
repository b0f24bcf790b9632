// Fuzzes the sqlhosts reader: the input is one sqlhosts file; every line is read and its
// options parsed, then the first server is looked up and expanded as a group.
#include "net/sqlhosts.h"

#include "net_file_fuzz.h"

#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = net_file_fuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    setenv("TESSARONSQLHOSTS", net_file_fuzz::path_of(fd).c_str(), 1);
    asf_fbuf *f = ASF_OpenHosts(0);
    std::string first;
    SqlhostsEntry e;
    while (f != nullptr && ASF_ReadHosts(f, &e) == 0) {
        if (first.empty())
            first = e.dbservername;
        SqlhostsOptions o;
        if (ASF_ParseSqlhOptions(&e, &o) == 0)
            sqlh_free_options(&o);
        ASF_ChkSvrInfo(&e);
    }
    if (!first.empty() && getSvrInfo(f, first.c_str(), &e) == 0) {
        SqlhostsGroup g{};
        if (ASF_GetSvrGroup(f, first.c_str(), &e, &g) == 0)
            sqlh_free_group(&g);
    }
    ASF_CloseHosts(f);
    close(fd);
    return 0;
}
