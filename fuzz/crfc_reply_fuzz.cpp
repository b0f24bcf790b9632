#define QVD_SRC "fuzz/crfc_reply_fuzz"
/*
 * crfc_reply_fuzz.cpp - libFuzzer target for what the C-level client and the router
 * client make of a peer's reply.
 *
 * The first byte chooses the result type asked for (and the element type of arrays);
 * the rest is the reply text, decoded in the asc form with its length and stored as
 * the client stores it. A reply that decodes as a string array is also cut into the
 * router client's pair table and group list, which must stay within their bounds.
 *
 *     ./fuzz/crfc_reply_fuzz -max_total_time=600 corpus/ ../fuzz/corpus
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "crfc/accrfc.h"
#include "crfc/crfc.h"
#include "emi/estk.h"
#include "util/mtx.h"

namespace {

const int result_types[] = {CRFC_T_INTEGER, CRFC_T_BOOLEAN, CRFC_T_TIME, CRFC_T_FLOAT,
                            CRFC_T_STRING,  CRFC_T_BINARY,  CRFC_T_ARRAY};
const int elem_types[] = {CRFC_T_INTEGER, CRFC_T_TIME, CRFC_T_FLOAT, CRFC_T_STRING};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int type = result_types[data[0] % (sizeof result_types / sizeof result_types[0])];
    int elem = elem_types[(data[0] >> 4) % (sizeof elem_types / sizeof elem_types[0])];
    const char *text = reinterpret_cast<const char *>(data + 1);
    MTXID ctx = MTX_OPEN();
    Dval cell;
    if (Dutl_asc2dval_n(ctx, text, text + (size - 1), &cell) != nullptr) {
        union {
            int32_t i;
            double f;
            char *s;
            Crfc_bytes b;
            void *list;
        } out;
        crfc_dval2rv(ctx, &cell, type, elem, &out);
        char **texts = nullptr;
        if (crfc_dval2rv(ctx, &cell, CRFC_T_ARRAY, CRFC_T_STRING, &texts) && texts != nullptr) {
            if (ac2c_rfcattr(texts) > ACCRFC_MAX_ATTRS)
                abort();
            const Accrfc_attr *const *groups = accrfc_groups(texts);
            size_t entries = 0;
            for (; groups != nullptr && *groups != nullptr; groups++)
                for (const Accrfc_attr *p = *groups;; p++) {
                    entries++;
                    if (p->name == nullptr)
                        break;
                }
            if (entries > ACCRFC_MAX_GROUP_ENTRIES)
                abort();
        }
    }
    estk_clear(0);
    Mtx_close(ctx);
    return 0;
}
