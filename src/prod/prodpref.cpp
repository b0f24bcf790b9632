// Builds one process-wide settings list in layers and serves it through the pref_ functions and
// two thin groups of wrappers for built-in modules. pref_Init makes the list and reads the files
// over it; until it has succeeded, readers give their empty results and setters and pref_Write
// give 0. A caller that wants another personal file calls pref_SetFileUser before pref_Init, which
// keeps a name already set. Reads and writes all go through the list in prodpref_state, either by
// pref_Get or by the PRODPREF_ON_LIST guard, and nothing here takes a lock.
#define QVD_SRC "src/prod/prodpref"
#include "prod/prodpref.h"
#include "port/env.h"
#include "port/path.h"
#include "prod/prod.h"
#include "util/qvd.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

/* Process-wide state of the product preferences. list is owned here and lives until
 * the process ends (or pref_Reset); file is the personal file, "" while none is set. */
struct prodpref_state_t {
    Pref_t *list = nullptr;
    // The extra byte is for the terminator, so a name of exactly PREF_FILELEN characters still
    // fits.
    char file[PREF_FILELEN + 1] = {};
    int cli = 0; /* the CLI mode flag */
};
prodpref_state_t prodpref_state;

constexpr int prodpref_hostlen = 256;
// The longest name that gets the lookup has 251 characters; with the 4 of "Cli." and the
// terminator that makes 256 bytes, within the 257 of the buffer in pref_Get.
constexpr int prodpref_cli_namemax = 252; /* longer names skip the CLI lookup */

const char *prodpref_text(const char *text) { return text != nullptr ? text : ""; }

} // namespace

// Stores the name first and exports it afterwards, so a 0 from Env_Set leaves the new name in
// force here. A path that cannot be made or is longer than PREF_FILELEN gives 0 and leaves the
// former name untouched.
extern "C" int pref_SetFileUser(const char *path)
{
    const char *file = nullptr;
    if (path != nullptr) {
        file = Path_MakeAbsolute(path);
    } else {
        const char *home = Path_GetHome(nullptr);
        if (home != nullptr)
            file = Path_AddName(home, ".qvd.ini");
    }
    if (file == nullptr || strlen(file) > PREF_FILELEN)
        return 0;
    std::string copy = file; /* path buffers are shared with Env's callees */
    snprintf(prodpref_state.file, sizeof prodpref_state.file, "%s", copy.c_str());
    return Env_Set(PREF_ENV_FILE, copy.c_str());
}

extern "C" const char *pref_GetFileUser(void) { return prodpref_state.file; }

extern "C" int pref_Init(const char *section, ...)
{
    // A later call returns before it looks at its triples, so extra defaults count only in the
    // call that makes the list.
    if (prodpref_state.list != nullptr)
        return 1;
    // The array is one byte longer than the length given to gethostname and starts zeroed, so the
    // name is terminated even when the system cuts it without a terminator.
    char host[prodpref_hostlen + 1] = {};
    if (gethostname(host, prodpref_hostlen) != 0)
        return 0;
    // Kept as a copy for the variadic call below; the null check matters because a std::string
    // cannot be built from a null pointer.
    std::string user = prodpref_text(Env_GetUser());
    Pref_t *list = nullptr;
    if (!Pref_Create(&list,
                     "Options", "database", "/database",
                     "Options", "focus_asm", "AC/model/AC/1",
                     "Options", "initial_role", "",
                     "Options", "verbosity", "0",
                     "Options", "ui_database_dir", "",
                     "Options", "pt_only_mode", "FALSE",
                     "Options", "engine_host", host,
                     "Options", "Proj.width", "610",
                     "Options", "Proj.height", "400",
                     "Options", "Message.width", "500",
                     "Options", "Message.height", "300",
                     "Options", "Hist.width", "600",
                     "Options", "Hist.height", "400",
                     "Options", "Object.shadowThickness", "1",
                     "Startup information", "EngineType", "NT",
                     "UNIX information", "User", user.c_str(),
                     "Options", "option_separators", "-",
                     "Options", "make_format", "omake",
                     static_cast<const char *>(nullptr)))
        return 0;
    // From here on the result is 1: a file that cannot be read leaves the layers below it
    // standing.
    prodpref_state.list = list;

    va_list ap;
    va_start(ap, section);
    // Each turn consumes a whole triple, even when its member is null and the triple is skipped,
    // so that the next argument read is again a section. The list must end in a null of pointer
    // type, because a plain integer 0 need not have the size va_arg reads.
    for (const char *sec = section; sec != nullptr; sec = va_arg(ap, const char *)) {
        const char *member = va_arg(ap, const char *);
        const char *value = va_arg(ap, const char *);
        if (member != nullptr)
            Pref_Member_Set(list, sec, member, value, PREF_MARK_CLEAR);
    }
    va_end(ap);

    const char *home = prod_GetHome();
    // An empty home would turn the name into "/etc/qvd.ini", outside the product, so the
    // system-wide file is then skipped. With the home "/usr/local/qvd" the file is
    // "/usr/local/qvd/etc/qvd.ini".
    if (home != nullptr && *home != '\0') {
        std::string system = home;
        system += "/etc/qvd.ini";
        Pref_List_Read(list, system.c_str(), PREF_OPTIONS, PREF_MARK_CLEAR);
    }
    // Only fills in the default when no name was set beforehand; the name is tested again below
    // because this call can fail and leave it empty.
    if (prodpref_state.file[0] == '\0')
        pref_SetFileUser(nullptr);
    if (prodpref_state.file[0] != '\0')
        Pref_List_Read(list, prodpref_state.file, PREF_OPTIONS, PREF_MARK_SET);
    return 1;
}

extern "C" Pref_t *pref_GetList(void) { return prodpref_state.list; }

// Lets the next pref_Init build a fresh list. Texts handed out from the old list must not be used
// afterwards, and the exported PREF_ENV_FILE variable is not taken back.
extern "C" void pref_Reset(void)
{
    if (prodpref_state.list != nullptr)
        Pref_Destroy(&prodpref_state.list);
    prodpref_state.file[0] = '\0';
    prodpref_state.cli = 0;
}

extern "C" int pref_Write(const char *path)
{
    if (prodpref_state.list == nullptr)
        return 0;
    if (path == nullptr || *path == '\0') {
        // Tries the default name if none is set, and gives 0 when there is still none. A path
        // given by the caller is used for this write only and does not become the personal file.
        if (prodpref_state.file[0] == '\0')
            pref_SetFileUser(nullptr);
        path = prodpref_state.file;
        if (*path == '\0')
            return 0;
    }
    return Pref_List_Write(prodpref_state.list, path);
}

extern "C" char *pref_Get(const char *section, const char *member)
{
    Pref_t *list = prodpref_state.list;
    if (list == nullptr || section == nullptr || member == nullptr)
        return nullptr;
    // Only the exact value 1 turns the lookup on. In that mode "verbosity" is first sought as
    // "Cli.verbosity", and the plain member answers when that one is missing.
    if (prodpref_state.cli == 1 && strlen(member) < static_cast<size_t>(prodpref_cli_namemax)) {
        char cli[prodpref_cli_namemax + sizeof PREF_CLI_PREFIX];
        snprintf(cli, sizeof cli, "%s%s", PREF_CLI_PREFIX, member);
        char *value = Pref_Member_Get(list, section, cli);
        if (value != nullptr)
            return value;
    }
    return Pref_Member_Get(list, section, member);
}

/* Readers and setters over the list, each answering its empty result before
 * pref_Init. */
#define PRODPREF_ON_LIST(empty, call)                                                     \
    do {                                                                                  \
        if (prodpref_state.list == nullptr || section == nullptr)                         \
            return empty;                                                                 \
        return call;                                                                      \
    } while (0)

// The guard macro returns before its call argument is evaluated when the list or the section is
// null; a null member is caught inside that argument, here and in the functions below.
extern "C" int pref_IsThere(const char *section, const char *member)
{
    PRODPREF_ON_LIST(0, member != nullptr && Pref_Member_IsThere(prodpref_state.list, section, member));
}
extern "C" int pref_GetType(const char *section, const char *member)
{
    PRODPREF_ON_LIST(0, member != nullptr ? Pref_Member_GetType(prodpref_state.list, section, member) : 0);
}
extern "C" int pref_GetInteger(const char *section, const char *member)
{
    PRODPREF_ON_LIST(0, member != nullptr ? Pref_Member_GetInteger(prodpref_state.list, section, member) : 0);
}
extern "C" int pref_GetBoolean(const char *section, const char *member)
{
    PRODPREF_ON_LIST(0, member != nullptr ? Pref_Member_GetBoolean(prodpref_state.list, section, member) : 0);
}
// The default comes back for a missing list, a null section or a null member, and it is also
// handed on for the list's own lookup.
extern "C" int pref_GetBooleanDefault(const char *section, const char *member, int dflt)
{
    PRODPREF_ON_LIST(dflt, member != nullptr
                               ? Pref_Member_GetBooleanDefault(prodpref_state.list, section, member, dflt)
                               : dflt);
}
extern "C" int pref_Set(const char *section, const char *member, const char *value, int mode)
{
    PRODPREF_ON_LIST(0, member != nullptr && Pref_Member_Set(prodpref_state.list, section, member, value, mode));
}
extern "C" int pref_SetInteger(const char *section, const char *member, int value, int mode)
{
    PRODPREF_ON_LIST(0, member != nullptr &&
                            Pref_Member_SetInteger(prodpref_state.list, section, member, value, mode));
}
extern "C" int pref_SetBoolean(const char *section, const char *member, int flag, int mode)
{
    PRODPREF_ON_LIST(0, member != nullptr &&
                            Pref_Member_SetBoolean(prodpref_state.list, section, member, flag, mode));
}
// The index is passed on unchecked, so its valid range is the one Pref_Member_GetOffset keeps; the
// next two functions do the same.
extern "C" char *pref_GetOffset(const char *section, int index)
{
    PRODPREF_ON_LIST(nullptr, Pref_Member_GetOffset(prodpref_state.list, section, index));
}
extern "C" char *pref_GetOffsetName(const char *section, int index)
{
    PRODPREF_ON_LIST(nullptr, Pref_Member_GetOffsetName(prodpref_state.list, section, index));
}
extern "C" char *pref_GetOffsetValue(const char *section, int index)
{
    PRODPREF_ON_LIST(nullptr, Pref_Member_GetOffsetValue(prodpref_state.list, section, index));
}
extern "C" int pref_Count(const char *section)
{
    PRODPREF_ON_LIST(0, Pref_Member_Count(prodpref_state.list, section));
}
// The caller hands the array back through pref_FreeSection, which accepts null and then answers 0.
extern "C" char **pref_GetSection(const char *section)
{
    PRODPREF_ON_LIST(nullptr, Pref_Member_GetSection(prodpref_state.list, section));
}
extern "C" int pref_FreeSection(char **texts) { return texts != nullptr ? Pref_Member_FreeSection(texts) : 0; }

extern "C" const char *pref_FixupDatabase(void)
{
    const char *value = pref_Get(PREF_OPTIONS, "database");
    if (value != nullptr) {
        // Works on a private copy, since the list's text is valid only until the member is set
        // again, which happens below.
        char copy[PATH_BUFSIZE];
        snprintf(copy, sizeof copy, "%s", value);
        const char *last = Path_GetNameLast(copy);
        // The built-in "/database" has the last component "database" and becomes "/database/db";
        // "/data/db" stays as it is and is not marked. A path without a last component also gets
        // "/db" added.
        if (last == nullptr || strcmp(last, "db") != 0) {
            std::string fixed = copy;
            fixed += "/db";
            pref_Set(PREF_OPTIONS, "database", fixed.c_str(), PREF_MARK_SET);
        }
    }
    return "db";
}

/* The built-in module "pref". */
extern "C" int pref_Ccall_Write(const char *path) { return pref_Write(path); }
extern "C" int pref_Ccall_IsThere(const char *section, const char *member) { return pref_IsThere(section, member); }
extern "C" int pref_Ccall_GetType(const char *section, const char *member) { return pref_GetType(section, member); }
// A missing member and an empty one both come back as ""; pref_Ccall_IsThere tells them apart.
extern "C" const char *pref_Ccall_Get(const char *section, const char *member)
{
    return prodpref_text(pref_Get(section, member));
}
extern "C" const char *pref_Ccall_GetOffset(const char *section, int index)
{
    return prodpref_text(pref_GetOffset(section, index));
}
extern "C" const char *pref_Ccall_GetOffsetName(const char *section, int index)
{
    return prodpref_text(pref_GetOffsetName(section, index));
}
extern "C" const char *pref_Ccall_GetOffsetValue(const char *section, int index)
{
    return prodpref_text(pref_GetOffsetValue(section, index));
}
extern "C" int pref_Ccall_GetInteger(const char *section, const char *member)
{
    return pref_GetInteger(section, member);
}
extern "C" int pref_Ccall_GetBoolean(const char *section, const char *member)
{
    return pref_GetBoolean(section, member);
}
extern "C" int pref_Ccall_Set(const char *section, const char *member, const char *value, int mode)
{
    return pref_Set(section, member, value, mode);
}
extern "C" int pref_Ccall_SetInteger(const char *section, const char *member, int value, int mode)
{
    return pref_SetInteger(section, member, value, mode);
}
extern "C" int pref_Ccall_SetBoolean(const char *section, const char *member, int flag, int mode)
{
    return pref_SetBoolean(section, member, flag, mode);
}

/* The built-in module "options". */
extern "C" const char *Get_option(const char *member) { return prodpref_text(pref_Get(PREF_OPTIONS, member)); }
extern "C" void Opt_set_tty_mode(int flag) { prodpref_state.cli = flag; }
extern "C" int Opt_in_tty_mode(void) { return prodpref_state.cli; }

// Presence is tested on the plain name even in CLI mode, while the value comes from pref_Get and
// so may be that of the "Cli." member.
extern "C" const char *Dflt_get_value(const char *member, char *presence)
{
    int there = pref_IsThere(PREF_OPTIONS, member);
    // Two bytes are written, which a text of at least one character and its terminator can hold;
    // "no" becomes "T" or "F".
    if (presence != nullptr && presence[0] != '\0') {
        presence[0] = there ? 'T' : 'F';
        presence[1] = '\0';
    }
    return there ? prodpref_text(pref_Get(PREF_OPTIONS, member)) : "";
}

// Sets the member marked, so a later Dflt_save includes it.
extern "C" int Dflt_set_value(const char *member, const char *value)
{
    return pref_Set(PREF_OPTIONS, member, value, PREF_MARK_SET);
}
extern "C" int Dflt_save(const char *path) { return pref_Write(path); }
extern "C" int Dflt_load(const char *path) { return 0; }
