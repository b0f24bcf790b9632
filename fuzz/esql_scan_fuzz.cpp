// Fuzzes the statement-text scanners: the input is a statement text. The masking must
// keep the length and every character outside the strings it masks; the other
// scanners must stay inside the text.
#include "esql/sqhost.h"
#include "esql/sqscan.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, strnlen(text.c_str(), text.size()));
    std::string copy = text;
    erasepassword(copy.data());
    if (copy.size() != text.size() || strlen(copy.c_str()) != text.size())
        abort();
    for (size_t i = 0; i < text.size(); i++)
        if (copy[i] != text[i] && copy[i] != 'X')
            abort();
    const char *s = text.c_str();
    gstrqmarks(s);
    chkstmt(s, static_cast<int>(text.size()));
    const char *p = extpos(s, "with");
    if (p < s || p > s + text.size())
        abort();
    SqliScan cur{s};
    skipcomments(&cur);
    if (cur.pos < s || cur.pos > s + text.size())
        abort();
    const char *brace = strchr(s, '{');
    if (brace != nullptr)
        collection_literal(s, brace);
    bycbcmpr(s, "create procedure", 16);
    if (!text.empty() && (text[0] == '\'' || text[0] == '"')) {
        const char *q = skipquote(s);
        if (q < s || q > s + text.size())
            abort();
    }
    return 0;
}
