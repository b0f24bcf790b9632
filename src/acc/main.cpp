#define QVD_SRC "src/acc/main"
/*
 * main.cpp - the engine program: checks the product home, takes on the identity the
 * home asks for, loads the DIzidu libraries named on its command line and runs one
 * DIzidu function, whose integer result becomes the exit status.
 *
 *     engine [-l LIB]... [-ls LIB]... [-t] [-d DBDIR] [-esd N] MODULE FUNCTION [ARGS...]
 *     engine --help          (the usage on standard output, exit 0)
 *
 * Switches may stand anywhere among the words; a lone minus ends them. Every word after
 * the function name is passed as a string argument, converted to the function's
 * formal parameters. Exit status: the function's result when it is an integer, else
 * 0; 1 after a start-up failure, with its message on standard error.
 *
 * The engine runs as the administrative user (or as the owner of the product home when
 * that owner may keep its identity). While it runs with raised privileges, a library
 * named on the command line is loaded only when root or the administrative user owns
 * it and neither group nor others may write it.
 *
 * Memory: the root context holds the object set and the argument list and lives until
 * the process ends.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "acc.obj/omgr.h"
#include "acc/dval.h"
#include "acc/exec_rfc.h"
#include "acc/interp.h"
#include "acc/rfcinit.h"
#include "acc/startup.h"
#include "acc/trace.h"
#include "acc/xcon.h"
#include "base/genv.h"
#include "ccall/acclib_lib.h"
#include "ccall/unix_bltin.h"
#include "dbi/dbs.h"
#include "emi/estk.h"
#include "port/env.h"
#include "port/path.h"
#include "port/switch.h"
#include "prod/prod.h"
#include "prodadm/prodadm.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

/* The switch rows, in the order handed to the parser. */
enum EngineSwitch { SW_ACLIB = 1, SW_TRACE = 2, SW_DBDIR = 3, SW_SLIB = 4, SW_ESD = 5 };

constexpr const char *ENGINE_USAGE =
    "usage: engine [-l LIB]... [-ls LIB]... [-t] [-d DBDIR] [-esd N] MODULE FUNCTION [ARGS...]\n"
    "       engine --help\n"
    "  -l LIB     load a DIzidu object library (repeatable)\n"
    "  -ls LIB    add a C shared library of built-ins, or load a DIzidu object library\n"
    "  -t         trace the calls into MODULE\n"
    "  -d DBDIR   database directory: the DBPATH of its db/DBINFO (or DBINFO) goes to\n"
    "             repevent:set_database\n"
    "  -esd N     socket handed over by the engine-start daemon\n"
    "  --help     print this text and exit (as the only word)\n"
    "Runs MODULE:FUNCTION with ARGS as string arguments and exits with its integer result\n"
    "(0 for any other result, 1 after a start-up failure).\n"
    "The product home is $QVD_HOME (default /usr/local/qvd); it must exist, and the engine\n"
    "runs as its owner's administrative user (qvd_root unless configured otherwise), so it\n"
    "is started by root or by that user. A serving engine listens on every local address\n"
    "unless RFC_LISTEN_IP names one (127.0.0.1: this host only).\n";

/* Reports a start-up failure and ends the process with status 1. */
[[noreturn]] void engine_fail(int msgno, bool usage = false)
{
    ESTK_PUSH(EMI_WARNING, msgno);
    estk_flush(0);
    if (usage)
        fputs(ENGINE_USAGE, stderr);
    exit(1);
}

/* As engine_fail, with the message's arguments. */
template <typename... A> [[noreturn]] void engine_fail_with(int msgno, const A &...args)
{
    ESTK_PUSH(EMI_WARNING, msgno, args...);
    estk_flush(0);
    exit(1);
}

/* The database client parses locale, message and configuration files only under a root
 * the engine names: the product home's own Tessaron tree when the home has one, else the
 * tree this build laid out. Names from the caller's environment (TESSARONDIR, GL_PATH,
 * DBLANG and the locale variables) no longer choose directories or reach a path. */
void engine_set_client_root()
{
    const char *qwvdir = prod_GetQwvdir();
    struct stat st;
    if (qwvdir != nullptr && *qwvdir != '\0' && stat(qwvdir, &st) == 0 && S_ISDIR(st.st_mode))
        tqz_set_trusted_root(qwvdir);
    else
        tqz_set_trusted_root(QVD_CLIENT_ROOT);
}

/* Adds a library named with l (aclib) or ls; a privileged engine first checks that it
 * may trust the file. */
void engine_add_library(const char *value, bool aclib, const char *admin)
{
    if (value == nullptr || *value == '\0')
        engine_fail(STARTUP_MSG_BAD_ARGS, true);
    if (Startup_privileged()) {
        std::string abs = value;
        if (!Path_IsAbsolute(value)) {
            const char *made = Path_MakeAbsolute(value);
            if (made == nullptr)
                engine_fail(STARTUP_MSG_BAD_ARGS);
            abs = made;
        }
        char why[256];
        if (!Startup_lib_trusted(abs.c_str(), admin, why, sizeof why)) {
            fprintf(stderr, "engine: library %s refused: %s\n", abs.c_str(), why);
            engine_fail(STARTUP_MSG_BAD_ARGS);
        }
    }
    if (!(aclib ? Acclib_add_aclib(value) : Acclib_add_slib(value)))
        engine_fail(STARTUP_MSG_BAD_ARGS);
}

/* The socket number of esd: a decimal number, else a bad argument. */
int engine_port(const char *value)
{
    if (value == nullptr || *value == '\0')
        engine_fail(STARTUP_MSG_BAD_ARGS, true);
    char *end = nullptr;
    errno = 0;
    long port = strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || port < 0 || port > 0x7fffffff)
        engine_fail(STARTUP_MSG_BAD_ARGS, true);
    return static_cast<int>(port);
}

/* Tells the DIzidu side the database named by DBINFO of the database directory: the
 * directory's "db/DBINFO", where the database tools and the session keep it, else a
 * DBINFO in the directory itself (so that the "db" directory may be named as well). */
void engine_set_database(MTXID root, const char *dbdir)
{
    if (Env_Get("MSFILESOPEN") == nullptr)
        Env_Set("MSFILESOPEN", "40");
    const char *made = Path_AddName(dbdir, STARTUP_DB_DBINFO);
    std::string infopath = made != nullptr ? made : "";
    if (made == nullptr || !Path_IsThere(infopath.c_str())) {
        made = Path_AddName(dbdir, STARTUP_DBINFO);
        if (made == nullptr)
            engine_fail_with(STARTUP_MSG_DBINFO_PATH, dbdir, STARTUP_DBINFO);
        infopath = made;
    }
    FILE *info = fopen(infopath.c_str(), "re");
    if (info == nullptr)
        engine_fail_with(STARTUP_MSG_DBINFO_OPEN, infopath);
    const char *value = Dbs_ReadModeFromFile(info, STARTUP_DBPATH_KEY);
    std::string dbpath = value != nullptr ? value : "";
    fclose(info);
    if (value == nullptr)
        engine_fail_with(STARTUP_MSG_DBINFO_KEY, infopath);
    std::string text(dbpath.size() + 4, '\0');
    Startup_db_text(dbpath.c_str(), text.data(), text.size());
    /* The module's answer does not decide the start-up; what went wrong is shown. */
    Interp_execv(root, BT_VOID, "repevent", "set_database", BT_STRING, text.c_str(), BT_VOID);
    estk_flush(0);
}

} // namespace

int main(int argc, char **argv)
{
    /* The usage needs neither the product home nor root. */
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(ENGINE_USAGE, stdout);
        return 0;
    }
    /* The product home and the identity it asks for. */
    const char *given = getenv(PROD_HOME_ENV);
    std::string named = given != nullptr ? given : "";
    const char *home = prod_GetHome();
    struct stat st;
    if (home == nullptr || stat(home, &st) != 0) {
        /* Which directory was tried, and why that one. */
        int e = errno;
        std::string tried = home != nullptr ? home : "";
        const char *why = given == nullptr          ? "QVD_HOME is not set, so the default was tried"
                          : tried == named          ? "named by QVD_HOME"
                                                    : "QVD_HOME was refused, so the default was tried";
        fprintf(stderr, "engine: the product home %s cannot be used (%s): %s\n", tried.c_str(),
                home != nullptr ? strerror(e) : "no path", why);
        engine_fail(STARTUP_MSG_BAD_HOME);
    }
    prod_Init();
    engine_set_client_root();
    const char *admin = prodadm_GetAdminUser();
    std::string adminuser = admin != nullptr && *admin != '\0' ? admin : STARTUP_ADMIN_DFLT;
    if (!Startup_switch_user(home, adminuser.c_str(), argc > 0 ? argv[0] : nullptr)) {
        estk_flush(0);
        exit(1);
    }
    signal(SIGTTOU, SIG_IGN);
    /* A file-size limit must not end the engine in the middle of a write: over the limit
     * a write fails with EFBIG instead, which the database reports as a full disk and
     * the engine survives. Children get the default back from the spawner. */
    signal(SIGXFSZ, SIG_IGN);
    if (!Unix_set_fd_limit(STARTUP_FD_LIMIT))
        engine_fail_with(STARTUP_MSG_FD_LIMIT, std::to_string(STARTUP_FD_LIMIT));
    estk_flush(0);

    /* The run-time foundation. */
    Mtx_reg_hndlr(mem_retry);
    MTXID root = MTX_OPEN();
    if (root == MTXID_BAD)
        engine_fail(STARTUP_MSG_EXEC_FAILED);
    Oset *objset = Omgr_creset(root);
    if (objset == nullptr)
        engine_fail(STARTUP_MSG_EXEC_FAILED);
    Exec_setobjset(objset);

    char *errtext = nullptr;
    char *dbdir = nullptr;
    if (!Switch_Parse(&argc, argv, 1, &errtext, SW_SLIB, "ls", SWITCH_VALUE, static_cast<char **>(nullptr),
                      SW_ACLIB, "l", SWITCH_VALUE, static_cast<char **>(nullptr), SW_TRACE, "t", SWITCH_UNIQUE,
                      static_cast<char **>(nullptr), SW_DBDIR, "d", SWITCH_VALUE | SWITCH_UNIQUE, &dbdir, SW_ESD,
                      "esd", SWITCH_VALUE | SWITCH_UNIQUE, static_cast<char **>(nullptr), SWITCH_END))
        engine_fail(STARTUP_MSG_BAD_ARGS, true);

    int id = 0;
    char *value = nullptr;
    for (int more = Switch_GoFirstGet(&id, &value); more; more = Switch_GoNextGet(&id, &value)) {
        switch (id) {
        case SW_ACLIB: engine_add_library(value, true, adminuser.c_str()); break;
        case SW_SLIB: engine_add_library(value, false, adminuser.c_str()); break;
        case SW_ESD: Rfc_set_daemon_port(engine_port(value)); break;
        case SW_TRACE: Exec_set_start_ftrace(1); break;
        default: /* d: its value is stored directly */
            break;
        }
    }

    exec_install_rfc_hooks();

    if (dbdir != nullptr)
        engine_set_database(root, dbdir);

    if (argc < 3)
        engine_fail(STARTUP_MSG_BAD_ARGS, true);
    const char *module = argv[1];
    const char *function = argv[2];
    ACCARGS *args = Interp_makeargs(root);
    if (args == nullptr)
        engine_fail(STARTUP_MSG_EXEC_FAILED);
    for (int i = 3; i < argc; i++)
        if (!Interp_strarg(args, argv[i]))
            engine_fail(STARTUP_MSG_EXEC_FAILED);

    Dval result;
    Dval_fill(&result, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    if (!Interp_exec(root, objset, OBJID_BAD, module, function, args, INTERP_ARGS_CONVERT, &result)) {
        Dbs_close();
        engine_fail(STARTUP_MSG_EXEC_FAILED);
    }

    Dbs_close();
    estk_flush(0);
    if (Dval_get_basetype(&result) == BT_INTEGER && !Dval_is_generic(&result))
        return Dval_get_ival(&result);
    return 0;
}
