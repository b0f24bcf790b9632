/*
 * mtx_census.h - what the process's memory contexts hold, for tests that check that a
 * call leaves nothing behind: every open context is counted with its blocks, whoever
 * opened it, so a module context that keeps per-call results shows as well as a context
 * that is never closed.
 *
 *     mtx_census::Census before = mtx_census::take();
 *     ... the calls ...
 *     EXPECT_EQ(mtx_census::take().grown_since(before), "");
 *
 * Header only; reads the context table through util/mtx.h's read-only views.
 */
#ifndef QVD_TESTS_CVM_MTX_CENSUS_H
#define QVD_TESTS_CVM_MTX_CENSUS_H

#include <map>
#include <initializer_list>
#include <string>
#include <vector>

#include "util/mtx.h"

namespace mtx_census {

struct Census {
    std::map<MTXID, int> blocks; /* open context -> blocks it owns */

    /* The contexts opened since before, or holding more blocks than then, as
     * "id:before->now" words; "" when nothing grew. */
    std::string grown_since(const Census &before) const
    {
        std::string out;
        for (const auto &[id, n] : blocks) {
            auto was = before.blocks.find(id);
            int then = was == before.blocks.end() ? -1 : was->second;
            if (n > then)
                out += (out.empty() ? "" : " ") + std::to_string(id) + ":" + std::to_string(then) + "->" +
                       std::to_string(n);
        }
        return out;
    }
};

inline Census take()
{
    Census c;
    for (MTXID id = 0; id < Mtx_table_capacity(); id++)
        if (Mtx_is_open(id))
            c.blocks[id] = Mtx_block_count(id);
    return c;
}

/* The contexts given and their descendants only: for calls that also fill caches of
 * bounded size elsewhere (the database layer's rings). */
inline Census take(std::initializer_list<MTXID> roots)
{
    Census c;
    std::vector<MTXID> todo(roots);
    while (!todo.empty()) {
        MTXID id = todo.back();
        todo.pop_back();
        if (id == MTXID_BAD || !Mtx_is_open(id) || c.blocks.count(id) != 0)
            continue;
        c.blocks[id] = Mtx_block_count(id);
        for (MTXID k = Mtx_first_child(id); k != MTXID_BAD; k = Mtx_next_sibling(k))
            todo.push_back(k);
    }
    return c;
}

} // namespace mtx_census

#endif
