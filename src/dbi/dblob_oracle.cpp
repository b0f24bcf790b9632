#define QVD_SRC "src/dbi/dblob_oracle"
/*
 * dblob_oracle.cpp - whole large objects copied into engine memory, and the replacement
 * of a value through its locator.
 *
 * The value is read straight into the result block: a 16-bit VARCHAR length field would
 * cut a CLOB beyond 65,535 characters, so no client transfer record stands between.
 */
#include "dbi/dblob_oracle.h"

#include <string.h>

#include "port/message.h"
#include "util/qvd.h"

namespace {

char *read_whole(LOB_LOCATOR *loc, char *previous, MTXID ctx, uint32_t round, bool report)
{
    uint32_t length = 0;
    if (Ora_lob_describe(loc, &length) != 0)
        return nullptr;
    size_t size = dblob::block_size(length, round);
    char *block = static_cast<char *>(previous != nullptr ? Mtx_realloc(ctx, previous, size) : Mtx_alloc(ctx, size));
    if (block == nullptr) {
        if (report)
            Message_out(3, "Cannot allocate more memory!\n");
        return nullptr;
    }
    if (length > 0) {
        uint32_t amount = length;
        if (Ora_lob_read(&amount, loc, block, length) != 0)
            amount = 0;
        length = amount;
    }
    block[length] = '\0';
    return block;
}

} // namespace

int dblob::replace(LOB_LOCATOR *loc, const void *data, uint32_t length)
{
    uint32_t old = 0;
    if (Ora_lob_describe(loc, &old) != 0)
        return 0;
    if (length < old && Ora_lob_trim(loc, length) != 0)
        return 0;
    return Ora_lob_write(length, length > 0 ? data : "", length, loc, 1) == 0;
}

extern "C" {

char *Dbs_handle_clob(LOB_LOCATOR *blobp, char *previous, MTXID mtxid)
{
    QVD_ASSERT(blobp && mtxid != MTXID_BAD);
    return read_whole(blobp, previous, mtxid, 128, false);
}

char *Dbs_handle_blob(LOB_LOCATOR *blobp, char *previous, MTXID mtxid)
{
    QVD_ASSERT(blobp && mtxid != MTXID_BAD);
    return read_whole(blobp, previous, mtxid, 128, false);
}

char *Dbi_handle_clob(LOB_LOCATOR *blobp, char *previous, MTXID mtxid)
{
    QVD_ASSERT(mtxid != MTXID_BAD && blobp);
    return read_whole(blobp, previous, mtxid, 1024, true);
}

char *Dbi_handle_blob(LOB_LOCATOR *blobp, char *previous, MTXID mtxid)
{
    QVD_ASSERT(mtxid != MTXID_BAD && blobp);
    return read_whole(blobp, previous, mtxid, 1024, true);
}

} // extern "C"
