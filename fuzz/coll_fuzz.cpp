// Fuzzes the collection reader of the wire: the input is a stored collection (full form
// with its length word, or the short form under a fixed type), read with the bounded
// loader. Whatever loads is walked, hashed, compared with itself, rebuilt, written
// again and read back, its nested elements loaded into temporaries; nothing may read
// outside the message or the images it made.
#include "types/coll.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

void visit(coll_t *c, int depth)
{
    if (depth > 4)
        return;
    coll_typeinfo_t *ti = coll_ti_in_force(c);
    coll_curs_t k;
    if (tqz_coll_open(c, &k) != 0)
        return;
    for (int row = 1; row < 4096; ++row) {
        char *p = nullptr;
        int n = 0;
        if (tqz_coll_next(c, &k, &p, &n) != 0)
            break;
        /* The element's entry as the library takes it: a ROW's field, else entry 1. */
        coll_tientry_t *e = nullptr;
        bool row_value = ti != nullptr && ti->count > 0 && (ti->entry[0].type & 0xff) == SQLROW;
        if (ti == nullptr || (!row_value && ti->count < 2))
            continue;
        if (tqz_coll_get_row_typeinfo(c, row_value ? row : 0, &e) != 0 || e == nullptr)
            continue;
        int t = e->type & 0xff;
        if (t < SQLSET || t > SQLCOLLECTION || n < 3)
            continue;
        coll_typeinfo_t *blk = nullptr;
        if (tqz_coll_elem_typeinfo(c, &blk, row_value ? row : 0) != 0)
            continue;
        coll_t inner{};
        if (tqz_coll_init(&inner, blk, 0, nullptr, 0) == 0) {
            inner.cl_flags |= COLL_OWNTYPE;
            if (tqz_coll_put_coll(&inner, p) == 0)
                visit(&inner, depth + 1);
            tqz_coll_free(&inner);
        } else {
            free(blk);
        }
    }
    tqz_coll_close(c, &k);
    tqz_coll_hash(c);
    int isnull;
    mi_tqz_coll_equal(c, c, nullptr, &isnull);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int mode = data[0] & 3;
    int longnames = data[0] & 4;
    std::vector<char> msg(data + 1, data + size);
    coll_t c{};
    int r;
    coll_typeinfo_t *fixed = nullptr;
    if (mode == 2) {
        fixed = coll_ti_alloc(2);
        fixed->entry[0].type = SQLLIST;
        fixed->entry[1].type = (data[0] & 8) ? SQLVCHAR : SQLINT;
        fixed->entry[1].length = (data[0] & 8) ? 20 : 4;
        fixed->entry[1].level_no = 1;
        r = ldcollection_n(msg.data(), static_cast<int>(msg.size()), &c, 0, 0, 2, fixed);
    } else {
        r = ldcollection_n(msg.data(), static_cast<int>(msg.size()), &c, 1, longnames, 1, nullptr);
    }
    if (r == 0) {
        visit(&c, 0);
        char *text = nullptr;
        if (tqz_cltypetostr(coll_ti_in_force(&c), 1, &text) == 0)
            free(text);
        if (!(c.cl_flags & COLL_ISNULL) && tqz_coll_tuple(&c) == 0) {
            std::vector<char> out(static_cast<size_t>(stcollection_size(&c, 1)));
            stcollection(&c, out.data(), 1);
            coll_t back{};
            if (ldcollection_n(out.data(), static_cast<int>(out.size()), &back, 1, 1, 1, nullptr) == 0) {
                /* A value keeps its type through its stored form (one with entries). */
                coll_typeinfo_t *ti = coll_ti_in_force(&c);
                if (ti != nullptr && ti->count > 0 && tqz_coll_equal(&c, &back) == -9602)
                    abort();
                tqz_coll_free(&back);
            }
        }
    }
    tqz_coll_free(&c);
    free(fixed);
    return 0;
}
