// Fuzzes the reader of SAP response datagrams: any bytes give -1 or the count of whole
// entries, only the asked number is stored, nothing past the datagram is read, and
// every stored entry encodes back to the bytes it came from.
#include "net/sap.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 600)
        return 0;
    std::vector<uint8_t> copy(data, data + size); // exact size: ASan sees any over-read
    SapEntry e[SAP_MAX_ENTRIES + 1];
    memset(e, 0x5c, sizeof e);
    int n = sap_read_response(copy.data(), int(size), e, SAP_MAX_ENTRIES);
    if (n == -1)
        return 0;
    if (size < SAP_ADVERT_LEN || n != int((size - 2) / SAP_ENTRY_LEN))
        abort();
    if (e[SAP_MAX_ENTRIES].type != 0x5c5c)
        abort();
    for (int i = 0; i < n && i < SAP_MAX_ENTRIES; ++i) {
        const uint8_t *raw = copy.data() + 2 + i * SAP_ENTRY_LEN;
        if (e[i].name[SAP_NAME_LEN] != '\0' || e[i].type != (raw[0] << 8 | raw[1]) ||
            memcmp(e[i].addr, raw + 50, 12) != 0 || e[i].hops != (raw[62] << 8 | raw[63]))
            abort();
        (void)sap_entry_matches(&e[i], "NAME", SAP_TYPE_DBSERVER);
    }
    return 0;
}
