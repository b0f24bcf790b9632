// Fuzzes the communication support configuration reader: the input is one concsm.cfg.
// A text that parses must hold only named descriptors, each with a library, members or a
// built-in entry, and every connection-options reading of the input must stay in bounds.
#include "net/css.h"

#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    css_list_t *list = nullptr;
    css_status_t st;
    memset(&st, 0x55, sizeof st);
    const char *text = reinterpret_cast<const char *>(data);
    if (css_init_text(&list, text, size, &st) == 0) {
        for (css_list_node_t *n = list->first; n != nullptr; n = n->next) {
            auto *d = static_cast<csm_descr_t *>(n->item);
            if (d->name == nullptr || strlen(d->name) > CSS_IDMAX ||
                (d->libpath == nullptr && css_list_len(d->refs) == 0 && d->entry == nullptr))
                __builtin_trap();
        }
    } else if (list != nullptr || st.code > -14500 || st.code < -14589 ||
               strnlen(st.text, sizeof st.text) == sizeof st.text) {
        __builtin_trap();
    }
    css_terminate(&list, &st);
    /* The same bytes as a connection's options: a name, then a parameter. */
    std::string opts(text, size);
    const char *cur = opts.c_str();
    char *name = nullptr, *parm = nullptr;
    if (css_get_csm_name(&name, &cur) == 0)
        css_get_csm_parm(&parm, &cur);
    if (cur < opts.c_str() || cur > opts.c_str() + opts.size())
        __builtin_trap();
    css_free(name);
    css_free(parm);
    return 0;
}
