/*
 * keyword_replace_fuzz.cpp - path templates from clients, with their keywords replaced:
 * the result fits the replacement buffer or the template is refused, and a template
 * without "%" comes back unchanged. The first input line sets the value of "cv_name"
 * (a name part, refused when it could leave its directory); the rest is the template.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bsm/bsm_minfo.h"
#include "emi/estk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    input = input.c_str(); /* DIzidu strings end at the first NUL */
    size_t nl = input.find('\n');
    std::string value = nl == std::string::npos ? "" : input.substr(0, nl);
    std::string templ = nl == std::string::npos ? input : input.substr(nl + 1);
    set_keyword_list("cv_name", value.c_str()); /* refused when too long: the old value stays */
    set_keyword_list("cv_id", "1207");
    const char *out = keyword_replace(templ.c_str());
    estk_clear(0);
    if (out == nullptr)
        return 0;
    if (strlen(out) > BSM_PATH_MAX)
        abort();
    if (templ.find('%') == std::string::npos && templ != out)
        abort();
    return 0;
}
