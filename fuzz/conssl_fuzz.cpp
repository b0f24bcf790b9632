// Fuzzes the secure transport's configuration reader: the input is one conssl.cfg (run
// with -close_fd_mask=2: the reader's warnings go to the standard error stream).
#include "net/sslsoc.h"

#include <stdio.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (f == nullptr)
        return 0;
    sslcfg cfg;
    memset(&cfg, 0x55, sizeof cfg);
    int r = ssl_parse_config(f, "conssl.cfg", "/nonexistent-product", &cfg);
    fclose(f);
    if (r != 0 || strnlen(cfg.keystore, sizeof cfg.keystore) > SSL_PATH_MAX ||
        strnlen(cfg.stash, sizeof cfg.stash) > SSL_PATH_MAX || cfg.keystore[0] == '\0')
        __builtin_trap();
    return 0;
}
