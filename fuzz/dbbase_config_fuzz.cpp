// Fuzzes the configuration-file reader of the client's environment table: the input is
// one configuration file, read into a fresh table, then a few lookups.
#include "base/genv.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TESSARONDIR", FUZZ_TESSARONDIR, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (greadenv() != 0)
        return 0;
    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (fp == nullptr)
        return 0;
    GNameList *ignore = _ginitnamelist();
    if (ignore != nullptr)
        _gaddnamelist(ignore, "DBMONEY");
    int sets = 0;
    genv_read_config(fp, "fuzz", ignore, &sets);
    fclose(fp);
    _gfreenamelist(ignore);
    idx_ggetenv2("DBDATE", 91);
    idx_ggetenv2("LANG", 234);
    idx_ggetenv2("TESSARONSERVER", 215);
    gFreeEVars();
    return 0;
}
