// Fuzzes the reader of the SQLCODE-to-SQLSTATE table file: the input is the client's
// table file of a private product tree; each run loads it afresh and records errors
// and warnings whose states come from it, and looks up the codes its records name.
#include "esql/sqstate.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

std::string table_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/esql_pam_fuzz.XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::string msg = root + "/msg";
    std::string dir = msg + "/en_US.8859-1";
    if (mkdir(msg.c_str(), 0700) != 0 || mkdir(dir.c_str(), 0700) != 0)
        abort();
    if (symlink(FUZZ_TESSARONDIR "/gls", (root + "/gls").c_str()) != 0)
        abort();
    table_path = dir + "/cvremmsg.pam";
    setenv("TESSARONDIR", root.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *fp = fopen(table_path.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    fwrite(data, 1, size, fp);
    fclose(fp);
    freextbl(0);
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr)
        return 0;
    _sqclrca(t);
    _iqseterr(-201);
    _iqset2err(-908, 70000, "text");
    _sqclrca(t);
    _sqbeWARN(0x3f, t);
    _iqseterr(0);
    _sqclrca(t);
    char state[6];
    int32_t msgno;
    for (size_t i = 10; i + 4 <= size && i < 10 + 13 * 64; i += 13) {
        int32_t code = static_cast<int32_t>(static_cast<uint32_t>(data[i]) << 24 | static_cast<uint32_t>(data[i + 1]) << 16 |
                                            static_cast<uint32_t>(data[i + 2]) << 8 | data[i + 3]);
        if (_sqstatelookup(code, state, &msgno) < 0)
            break;
    }
    return 0;
}
