#define QVD_SRC "src/port/switch"
#include "port/switch.h"
#include "port/linklist.h"
#include "util/qvd.h"

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

/* One descriptor while a parse runs; an owned copy in the raw list. */
struct switch_raw_t {
    int32_t id;
    char name[SWITCH_NAMEFIELD]; /* cut to 35 characters: such a name matches no argument */
    int32_t kind;
    char **value;                /* the caller's value pointer, or null */
};

/* One recognised occurrence; an owned copy in the parsed list, so value stays put
 * while the entry is in the list. */
struct switch_parsed_t {
    int32_t id;
    char value[SWITCH_VALUEFIELD]; /* empty for a switch without value */
};

/* The module's process-wide state. Both lists are made on the first parse and live
 * for the process; the raw list is empty between parses. */
struct switch_state_t {
    Linklist_t *raw = nullptr;    /* "Switch API raw list" */
    Linklist_t *parsed = nullptr; /* "Switch API parsed list" */
    char error[128] = "";         /* the description of the last failure */
};
switch_state_t switch_state;

constexpr const char *switch_internal_error = "Switch API internal error!";

int switch_Init()
{
    if (!Linklist_IsCreated(switch_state.raw) &&
        !Linklist_Create(&switch_state.raw, "Switch API raw list"))
        return 0;
    if (!Linklist_IsCreated(switch_state.parsed) &&
        !Linklist_Create(&switch_state.parsed, "Switch API parsed list"))
        return 0;
    return 1;
}

int switch_fail_internal()
{
    int saved = errno;
    snprintf(switch_state.error, sizeof switch_state.error, "%s", switch_internal_error);
    if (Linklist_IsCreated(switch_state.raw))
        Linklist_RemoveAll(switch_state.raw);
    errno = saved;
    return 0;
}

int switch_fail(int err, const char *format, const char *name)
{
    snprintf(switch_state.error, sizeof switch_state.error, format, name);
    Linklist_RemoveAll(switch_state.raw);
    errno = err;
    return 0;
}

void switch_RemoveSwitch(int *argc, char **argv, int index)
{
    --*argc;
    for (int i = index; i < *argc; ++i)
        argv[i] = argv[i + 1];
    argv[*argc] = nullptr;
}

int switch_CompareRaw(const void *element, const void *key)
{
    return strcmp(static_cast<const switch_raw_t *>(element)->name,
                  static_cast<const char *>(key));
}

int switch_CompareParsed(const void *element, const void *key)
{
    return static_cast<const switch_parsed_t *>(element)->id == *static_cast<const int32_t *>(key)
               ? 0
               : 1;
}

int switch_AddParsed(int32_t id, const char *value, int unique, char **value_ptr)
{
    if (unique != 0 && Linklist_GoFirstSearch(switch_state.parsed, switch_CompareParsed, &id) &&
        !Linklist_Remove(switch_state.parsed))
        return 0;
    switch_parsed_t entry = {};
    entry.id = id;
    if (value != nullptr)
        snprintf(entry.value, sizeof entry.value, "%s", value);
    if (!Linklist_AddCopy(switch_state.parsed, &entry, static_cast<int>(sizeof entry)))
        return 0;
    // The appended node is the tail; reading it there keeps the list's cursor.
    auto *stored = static_cast<switch_parsed_t *>(switch_state.parsed->tail->data);
    if (value_ptr != nullptr)
        *value_ptr = stored->value;
    return 1;
}

int switch_get(int ok, int *id, char **value)
{
    void *element = nullptr;
    if (!ok || !Linklist_Get(switch_state.parsed, &element))
        return 0;
    const auto *entry = static_cast<switch_parsed_t *>(element);
    *id = entry->id;
    if (value != nullptr)
        *value = const_cast<char *>(entry->value);
    return 1;
}

} // namespace

extern "C" int Switch_Parse(int *argc, char **argv, int flag, char **errtext, ...)
{
    QVD_NIL(argc);
    QVD_NIL(argv);
    if (!switch_Init() || !Linklist_RemoveAll(switch_state.raw))
        return switch_fail_internal();
    if (errtext != nullptr)
        *errtext = switch_state.error;

    va_list args;
    va_start(args, errtext);
    for (;;) {
        int id = va_arg(args, int);
        if (id == SWITCH_END)
            break;
        const char *name = va_arg(args, const char *);
        int kind = va_arg(args, int);
        char **value = va_arg(args, char **);
        QVD_NIL(name);
        switch_raw_t raw = {};
        raw.id = id;
        snprintf(raw.name, sizeof raw.name, "%s", name);
        raw.kind = kind;
        raw.value = value;
        if (!Linklist_AddCopy(switch_state.raw, &raw, static_cast<int>(sizeof raw))) {
            va_end(args);
            return switch_fail_internal();
        }
    }
    va_end(args);

    int i = 1;
    while (i < *argc) {
        const char *arg = argv[i];
        if (strcmp(arg, "-") == 0) {
            switch_RemoveSwitch(argc, argv, i);
            break;
        }
        const char *name = arg + 1;
        if (arg[0] != '-' || strlen(name) > SWITCH_NAMEMAX ||
            !Linklist_GoFirstSearch(switch_state.raw, switch_CompareRaw, name)) {
            ++i;
            continue;
        }
        void *element = nullptr;
        if (!Linklist_Get(switch_state.raw, &element))
            return switch_fail_internal();
        const switch_raw_t raw = *static_cast<switch_raw_t *>(element);
        switch_RemoveSwitch(argc, argv, i);
        int unique = (raw.kind & SWITCH_UNIQUE) != 0 ? 1 : 0;
        if ((raw.kind & SWITCH_VALUE) == 0) {
            if (!switch_AddParsed(raw.id, nullptr, unique, raw.value))
                return switch_fail_internal();
            continue;
        }
        if (i >= *argc)
            return switch_fail(ENOENT, "Switch '%s' requires a value!", raw.name);
        // A value the field cannot hold is refused, never cut: a cut path names
        // another file.
        if (strlen(argv[i]) > SWITCH_VALUEFIELD - 1)
            return switch_fail(E2BIG, "Switch '%s' value is too long!", raw.name);
        if (!switch_AddParsed(raw.id, argv[i], unique, raw.value))
            return switch_fail_internal();
        switch_RemoveSwitch(argc, argv, i);
    }

    if (!Linklist_RemoveAll(switch_state.raw))
        return switch_fail_internal();
    return 1;
}

extern "C" int Switch_GoFirstGet(int *id, char **value)
{
    QVD_NIL(id);
    return switch_get(Linklist_GoFirst(switch_state.parsed), id, value);
}

extern "C" int Switch_GoNextGet(int *id, char **value)
{
    QVD_NIL(id);
    return switch_get(Linklist_GoNext(switch_state.parsed), id, value);
}

extern "C" int Switch_Get(int *id, char **value)
{
    QVD_NIL(id);
    return switch_get(1, id, value);
}

extern "C" void switch_forget(void)
{
    if (Linklist_IsCreated(switch_state.raw))
        Linklist_RemoveAll(switch_state.raw);
    if (Linklist_IsCreated(switch_state.parsed))
        Linklist_RemoveAll(switch_state.parsed);
    switch_state.error[0] = '\0';
}
