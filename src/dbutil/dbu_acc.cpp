// Maps acceleration-key attribute names to key numbers and back, from two lists cached on first
// use. Built-in names are numbered from 0 and custom names follow on, so a longer built-in list
// shifts the number of each custom name. Lookups and changes go through loaded(), which fills the
// cache from the control rows or from the compiled-in defaults. The functions that set or add a
// name write the control row before the cache, so a failed write leaves the cache as it was.
// Dbu_acc_attrs_forget makes the next use read the lists again.
#define QVD_SRC "src/dbutil/dbu_acc"
/*
 * dbu_acc.cpp - the acceleration-key attributes: the built-in and custom names kept in
 * control rows 10-49 and 50-99, their numbering, and changes to the lists.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbutil/dbu.h"
#include "dbutil/dbu_control.h"
#include "port/message.h"
#include "util/qvd.h"

namespace {

constexpr int BUILTIN_ROW = 10;
constexpr int CUSTOM_ROW = 50;
// For schemas below this, loaded() takes DEFAULT_NAMES and an empty custom list; from 112 on both
// lists come from the control rows.
constexpr int FIRST_LISTED_SCHEMA = 112;

const char *const DEFAULT_NAMES[] = {"member_status", "created_in",         "local_to",
                                     "modifiable_in", "platform",           "completed_in",
                                     "crstatus",      "automatic_task_key", "case_preserved_name",
                                     nullptr};

/* The lists, read at the first use (process-wide). builtin.size() - 1 is m. */
struct AccAttrs {
    bool loaded = false;
    std::vector<std::string> builtin;
    std::vector<std::string> custom;
};

AccAttrs &acc_attrs()
{
    static AccAttrs state;
    return state;
}

/* Reads rows first, first + 1, ... up to count rows, stopping at the first missing,
 * unreadable or empty one. */
std::vector<std::string> read_rows(int first, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        char text[DBU_INFO_MAX + 1];
        bool found = false;
        // A gap ends the list: with rows 10, 11 and 13 filled, only two names are read. The
        // position in the vector has to equal the row's offset, because it is also the slot
        // number.
        if (!dbu::control_read(first + i, text, sizeof text, &found) || !found || text[0] == '\0')
            break;
        names.emplace_back(text);
    }
    return names;
}

AccAttrs &loaded()
{
    AccAttrs &st = acc_attrs();
    if (st.loaded)
        return st;
    const char *schema = Dbu_get_schema_version();
    // Only a version text starting with '0' is parsed, and as decimal despite that zero ("0112"
    // gives 112). Other texts become -1 and so take the defaults.
    int version = schema[0] == '0' ? atoi(schema) : -1;
    st.builtin.clear();
    st.custom.clear();
    if (version < FIRST_LISTED_SCHEMA) {
        for (const char *const *n = DEFAULT_NAMES; *n != nullptr; n++)
            st.builtin.emplace_back(*n);
    } else {
        st.builtin = read_rows(BUILTIN_ROW, DBU_MAX_BUILTIN_ACCKEYS);
        st.custom = read_rows(CUSTOM_ROW, DBU_MAX_CUSTOM_ACCKEYS);
    }
    st.loaded = true;
    return st;
}

} // namespace

int Dbu_get_acc_key_field(const char *name)
{
    QVD_NIL(name);
    AccAttrs &st = loaded();
    for (size_t i = 0; i < st.builtin.size(); i++)
        if (st.builtin[i] == name)
            return static_cast<int>(i);
    for (size_t j = 0; j < st.custom.size(); j++)
        if (st.custom[j] == name)
            return static_cast<int>(st.builtin.size() + j);
    return -1;
}

int Dbu_get_max_builtin_acckeys(void) { return static_cast<int>(loaded().builtin.size()) - 1; }

int Dbu_get_max_acckeys(void)
{
    AccAttrs &st = loaded();
    return static_cast<int>(st.builtin.size() + st.custom.size()) - 1;
}

const char *Dbu_get_acc_key_name(int n)
{
    AccAttrs &st = loaded();
    int m = static_cast<int>(st.builtin.size()) - 1;
    QVD_ASSERT(n >= 0 && n <= Dbu_get_max_acckeys());
    // With nine built-in names m is 8, so n = 9 gives custom[0]. The pointer belongs to the cached
    // string and holds only until the lists are changed or reloaded.
    return n <= m ? st.builtin[n].c_str() : st.custom[n - m - 1].c_str();
}

const char *const *Dbu_get_dflt_builtin_acc_attrs(void) { return DEFAULT_NAMES; }

int Dbu_remove_builtin_acc_attrs(void)
{
    AccAttrs &st = loaded();
    st.builtin.clear();
    // Goes over all possible slots, not just the cached ones, so rows lying beyond a gap are
    // deleted too.
    for (int i = 0; i < DBU_MAX_BUILTIN_ACCKEYS; i++)
        if (!dbu::control_delete(BUILTIN_ROW + i))
            return 0;
    return 1;
}

int Dbu_set_builtin_acc_attr(int slot, const char *name)
{
    QVD_NIL(name);
    AccAttrs &st = loaded();
    if (slot < 0 || slot >= DBU_MAX_BUILTIN_ACCKEYS) {
        Message_out(MESSAGE_ERROR, "Illegal default acc key index value %d.\n", slot);
        return 0;
    }
    // slot may equal the size, which appends, but not exceed it: a gap would hide the later rows
    // from read_rows.
    if (slot > static_cast<int>(st.builtin.size())) {
        Message_out(MESSAGE_ERROR, "Missing default acc keys. Deafult acc keys must be set in order.\n");
        return 0;
    }
    if (!dbu::control_write(BUILTIN_ROW + slot, name))
        return 0;
    if (slot == static_cast<int>(st.builtin.size()))
        st.builtin.emplace_back(name);
    else
        st.builtin[slot] = name;
    return 1;
}

int Dbu_reset_builtin_acc_attrs(void)
{
    if (!Dbu_remove_builtin_acc_attrs())
        return 0;
    for (int i = 0; DEFAULT_NAMES[i] != nullptr; i++)
        if (!Dbu_set_builtin_acc_attr(i, DEFAULT_NAMES[i]))
            return 0;
    return 1;
}

int Dbu_add_custom_acc_attr(const char *name)
{
    QVD_NIL(name);
    AccAttrs &st = loaded();
    if (st.custom.size() >= DBU_MAX_CUSTOM_ACCKEYS) {
        Message_out(MESSAGE_ERROR, "Too many custom acc keys: at most %d can be set.\n", DBU_MAX_CUSTOM_ACCKEYS);
        return 0;
    }
    if (!dbu::control_write(CUSTOM_ROW + static_cast<int>(st.custom.size()), name))
        return 0;
    st.custom.emplace_back(name);
    return 1;
}

int Dbu_remove_all_custom_acc_attrs(void)
{
    AccAttrs &st = loaded();
    // Works from the last row down and drops each name only after its row is gone, so a failure
    // midway leaves the remaining rows without a gap and equal to the cache.
    while (!st.custom.empty()) {
        if (!dbu::control_delete(CUSTOM_ROW + static_cast<int>(st.custom.size()) - 1))
            return 0;
        st.custom.pop_back();
    }
    return 1;
}

void Dbu_acc_attrs_forget(void) { acc_attrs().loaded = false; }
