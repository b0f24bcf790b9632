#define QVD_SRC "fuzz/permcache_fuzz"
/*
 * permcache_fuzz.cpp - libFuzzer target for the reload of a permanent-cache dump, the
 * string array DIzidu code hands to "dbi:Dbi_set_perm_cache".
 *
 * The input is split at newlines into the dump's texts (at most 4,000). The dump is
 * reloaded with no database open (the reload runs no statement); when it loads, the
 * joined dump made from the caches must load again and give the same dump back, and the
 * attribute part of that dump must be counted up to its separator row exactly.
 *
 *     ./fuzz/permcache_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_permcache
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dbi/dbat.h"
#include "dbi/dbi.h"
#include "dbi/dbs.h"
#include "emi/estk.h"

namespace {

constexpr size_t MAX_TEXTS = 4000;

std::vector<std::string> fuzz_texts(char **dump)
{
    std::vector<std::string> texts;
    for (char **t = dump; *t != nullptr; t++)
        texts.emplace_back(*t);
    return texts;
}

std::vector<char *> fuzz_pointers(std::vector<std::string> &texts)
{
    std::vector<char *> p;
    for (std::string &t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < size && texts.size() <= MAX_TEXTS; i++) {
        if (data[i] == '\n')
            texts.emplace_back();
        else if (data[i] != '\0')
            texts.back() += static_cast<char>(data[i]);
    }
    std::vector<char *> dump = fuzz_pointers(texts);
    int loaded = Dbi_set_perm_cache(dump.data());
    Dbs_set_perm_cache(0);
    if (loaded) {
        char **made = Dbi_get_perm_cache();
        if (made == nullptr)
            abort();
        std::vector<std::string> first = fuzz_texts(made);
        std::vector<char *> again = fuzz_pointers(first);
        int span = Dbat_perm_cache_span(again.data(), DBI_AT_CACHE_END);
        if (span < 0 || span % 3 != 0 || first[static_cast<size_t>(span)] != DBI_AT_CACHE_END)
            abort();
        if (Dbi_set_perm_cache(again.data()) != 1)
            abort();
        if (fuzz_texts(Dbi_get_perm_cache()) != first)
            abort();
    }
    estk_clear(0);
    return 0;
}
