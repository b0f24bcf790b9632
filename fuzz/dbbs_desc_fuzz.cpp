/*
 * dbbs_desc_fuzz.cpp - descriptor texts from DIzidu code, normalised in place: a text
 * is refused or shortened to its first three parts, never grown, and normalising the
 * result again changes nothing.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dbi/dbbs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); /* up to the first NUL, as DIzidu strings are */
    std::string buffer = text;
    if (Dbbs_normalise_descriptor(buffer.data()) == 0) {
        if (strcmp(buffer.c_str(), text.c_str()) != 0)
            abort();
        return 0;
    }
    std::string once = buffer.c_str();
    if (once.size() > text.size())
        abort();
    std::string again = once;
    if (Dbbs_normalise_descriptor(again.data()) != 1 || strcmp(again.c_str(), once.c_str()) != 0)
        abort();
    return 0;
}
