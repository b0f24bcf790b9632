#define QVD_SRC "src/dbi/dbs"
/*
 * dbs.cpp - the session's shared part: its state, the mode files, the start-up for a
 * database directory, the echo, and the permanent-cache mode.
 */
#include "dbi/dbs.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "acc/interp.h"
#include "dbi/dbat.h"
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbs_state.h"
#include "emi/estk.h"
#include "port/env.h"
#include "port/path.h"
#include "port/str.h"
#include "util/qvd.h"

int qvd_debug = 0;

namespace dbs {

DbsState &dbs_state()
{
    static DbsState state;
    return state;
}

} // namespace dbs

using dbs::dbs_state;

namespace {

/* Removes every white-space character of text, in place. */
void dbs_squeeze(char *text)
{
    char *to = text;
    for (const char *from = text; *from != '\0'; from++)
        if (!isspace(static_cast<unsigned char>(*from)))
            *to++ = *from;
    *to = '\0';
}

/* The value of key in an open mode file: whether there is one. */
bool dbs_mode_value(FILE *file, const char *key, std::string *value)
{
    const char *v = Dbs_ReadModeFromFile(file, key);
    if (v == nullptr)
        return false;
    *value = v;
    return true;
}

/* Tells the product's start-up module how far the start has come. */
void dbs_progress(MTXID ctx, const char *text, int percent)
{
    Interp_execv(ctx, BT_VOID, "engine_startup", "Eng_init_process_update", BT_STRING, text, BT_INTEGER,
                 percent, BT_VOID);
}

/* The database-file permission step: a check and a repair, reported as progress. */
void dbs_check_permissions(const char *dbdir)
{
    if (Dbfp_chk_fast(dbdir))
        return;
    qvd::ScopedMtx step(MTX_OPEN());
    dbs_progress(step.id(), "Fixing database file permissions ...", 37);
    if (!Dbfp_fix(dbdir)) {
        fputs("Cannot fix database file permissions.\n", stdout);
        fflush(stdout);
        exit(-1);
    }
    dbs_progress(step.id(), "Initializing database...", 40);
}

void dbs_set_case_modes(int mode)
{
    String_SetCaseMode(mode);
    Path_SetCaseMode(mode);
}

} // namespace

char *Dbs_ReadModeFromFile(FILE *file, const char *key)
{
    QVD_NIL(file);
    QVD_NIL(key);
    size_t keylen = strlen(key);
    rewind(file);
    char piece[DBS_MODELINE + 1];
    while (fgets(piece, sizeof piece, file) != nullptr) {
        dbs_squeeze(piece);
        if (strncmp(piece, key, keylen) != 0)
            continue;
        const char *eq = strchr(piece, '=');
        if (eq == nullptr)
            continue;
        snprintf(dbs_state().value, sizeof dbs_state().value, "%s", eq + 1);
        return dbs_state().value;
    }
    return nullptr;
}

int Dbs_init(const char *dbdir)
{
    QVD_NIL(dbdir);
    auto &st = dbs_state();
    /* The database directory is the parent of the "db" directory named. */
    std::string dir = Path_RemoveNameLast(dbdir);
    if (dir.empty())
        dir = ".";
    dbs_check_permissions(dir.c_str());
    srand(static_cast<unsigned>(getpid()));
    st.verbose = Env_Get("QVDDB_VERBOSE") != nullptr;

    std::string modefile = dir + "/db/dbmode.inf";
    FILE *mode = modefile.size() < DBS_PATHMAX ? fopen(modefile.c_str(), "re") : nullptr;
    if (mode == nullptr) {
        if (st.verbose) {
            ESTK_PUSH(EMI_WARNING, DBS_MSG_NO_MODEFILE, modefile);
            fputs("Case mode is PRESERVED, and File limit is No Limit.\n", stdout);
            fflush(stdout);
        }
        dbs_set_case_modes(CASE_PRESERVE);
        Env_Set("FILELIMIT", "");
        return 1;
    }
    int casemode = CASE_PRESERVE;
    std::string value;
    if (Env_Get("QVDDB_NO_CASEMODE") == nullptr && dbs_mode_value(mode, "CASE", &value) &&
        strcasecmp(value.c_str(), "LOWER") == 0)
        casemode = CASE_LOWER;
    std::string limit;
    if (dbs_mode_value(mode, "FILELIMIT", &limit))
        limit = limit.substr(0, 8);
    fclose(mode);
    if (st.verbose) {
        printf("Case mode is '%s', and File limit is '%s'\n", casemode == CASE_LOWER ? "LOWER" : "OTHER",
               limit.c_str());
        fflush(stdout);
    }
    dbs_set_case_modes(casemode);
    Env_Set("FILELIMIT", limit.c_str());

    std::string infofile = dir + "/db/DBINFO";
    FILE *info = infofile.size() < DBS_PATHMAX ? fopen(infofile.c_str(), "re") : nullptr;
    if (info == nullptr) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_OPEN_FILE, infofile);
        return 0;
    }
    std::string host;
    bool found = dbs_mode_value(info, "HOSTNAME", &host);
    fclose(info);
    if (!found) {
        ESTK_PUSH(EMI_WARNING, DBS_MSG_NO_HOSTNAME);
        return 0;
    }
    Env_Set("HOSTNAME", host.c_str());
    return 1;
}

int Dbs_is_open(void) { return dbs_state().db_is_open; }
int Dbs_get_iso_level(void) { return dbs_state().iso_level; }
int Dbad_verbose(void) { return dbs_state().verbose; }
const char *Dbs_dbpath(void) { return dbs_state().dbpath.c_str(); }
const char *Dbs_connect_name(void) { return dbs_state().connect_name.c_str(); }

int Dbfp_chk_fast(const char *) { return 1; }
int Dbfp_chk_complete(const char *) { return 1; }
int Dbfp_fix(const char *) { return 1; }
int dbqp_init(void) { return 1; }
int dbdbg_init(void) { return 1; }
void dbs_cache_print(void)
{
    Dbcv_cache_print(0);
    Dbat_cache_print(0);
}

void Dbs_echo(const char *operation, const char *statement)
{
    if (qvd_debug == 0)
        return;
    printf("%s %s\n", operation, statement);
    fflush(stdout);
}

int Dbs_get_perm_cache(void) { return dbs_state().perm_cache; }

void Dbs_set_perm_cache(int on)
{
    /* Switching on empties the non-permanent parts, so that what loads next is
     * permanent; switching off re-sizes the caches to their permanent parts. */
    if (on)
        Dbs_uncache();
    dbs_state().perm_cache = on != 0;
    if (!on)
        QVD_ASSERT(Dbat_cache_resize() && Dbcv_cache_resize());
}

/* Empties the non-permanent parts of the caches of the component versions, the
 * bindings of assemblies, the binding-site ring and the attributes; the bindings' and
 * the binding sites' join as their rows are built. */
void Dbs_uncache(void)
{
    Dbcv_uncache(0);
    Dbat_uncache(ATID_NULL);
}
