#define QVD_SRC "src/acc/main"
/*
 * main.cpp - the engine program: loads the DIzidu libraries named on its command line
 * and runs one DIzidu function, whose integer result becomes the exit status.
 *
 *     engine [-l LIB]... [-ls LIB]... [-t] [-d DBPATH] [-esd N] MODULE FUNCTION [ARGS...]
 *
 * Switches may stand anywhere among the words; a lone minus ends them. Every word after
 * the function name is passed as a string argument, converted to the function's
 * formal parameters. Exit status: the function's result when it is an integer, else
 * 0; 1 after a start-up failure, with its message on standard error.
 *
 * The start-up steps that need the product home, the administrative user, the signal
 * and descriptor set-up, the out-of-memory retries, the remote-call hooks and the
 * database are not part of this engine yet; the usage text says so.
 *
 * Memory: the root context holds the object set and the argument list and lives until
 * the process ends.
 */
#include <stdio.h>
#include <stdlib.h>

#include "acc.obj/omgr.h"
#include "acc/ccall.h"
#include "acc/dval.h"
#include "acc/interp.h"
#include "acc/trace.h"
#include "acc/xcon.h"
#include "emi/estk.h"
#include "port/switch.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

constexpr int MSG_EXEC_FAILED = 2900;
constexpr int MSG_BAD_ARGS = 2901;

/* The switch rows, in the order handed to the parser. */
enum EngineSwitch { SW_ACLIB = 1, SW_TRACE = 2, SW_DBPATH = 3, SW_SLIB = 4, SW_ESD = 5 };

constexpr const char *ENGINE_USAGE =
    "usage: engine [-l LIB]... [-ls LIB]... [-t] [-d DBPATH] [-esd N] MODULE FUNCTION [ARGS...]\n"
    "  -l LIB     load a DIzidu object library (repeatable)\n"
    "  -ls LIB    add a C shared library of built-ins, or load a DIzidu object library\n"
    "  -t         trace the calls into MODULE\n"
    "  -d DBPATH  database directory (accepted; no database is opened yet)\n"
    "  -esd N     socket of the engine-start daemon (accepted; not used yet)\n"
    "Runs MODULE:FUNCTION with ARGS as string arguments and exits with its integer result.\n"
    "Not done yet at start-up: product home check, switch to the administrative user,\n"
    "signal and descriptor-limit set-up, out-of-memory retries, remote-call hooks, database.\n";

/* Reports a start-up failure and ends the process with status 1. */
[[noreturn]] void engine_fail(int msgno, bool usage)
{
    ESTK_PUSH(EMI_WARNING, msgno);
    estk_flush(0);
    if (usage)
        fputs(ENGINE_USAGE, stderr);
    exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    MTXID root = MTX_OPEN();
    if (root == MTXID_BAD)
        engine_fail(MSG_EXEC_FAILED, false);
    Oset *objset = Omgr_creset(root);
    if (objset == nullptr)
        engine_fail(MSG_EXEC_FAILED, false);
    Exec_setobjset(objset);

    char *errtext = nullptr;
    char *dbpath = nullptr;
    if (!Switch_Parse(&argc, argv, 1, &errtext, SW_SLIB, "ls", SWITCH_VALUE, static_cast<char **>(nullptr),
                      SW_ACLIB, "l", SWITCH_VALUE, static_cast<char **>(nullptr), SW_TRACE, "t", SWITCH_UNIQUE,
                      static_cast<char **>(nullptr), SW_DBPATH, "d", SWITCH_VALUE | SWITCH_UNIQUE, &dbpath, SW_ESD,
                      "esd", SWITCH_VALUE | SWITCH_UNIQUE, static_cast<char **>(nullptr), SWITCH_END))
        engine_fail(MSG_BAD_ARGS, true);

    int id = 0;
    char *value = nullptr;
    for (int more = Switch_GoFirstGet(&id, &value); more; more = Switch_GoNextGet(&id, &value)) {
        switch (id) {
        case SW_ACLIB:
            if (value == nullptr || !Omgr_addlib(objset, value))
                engine_fail(MSG_BAD_ARGS, false);
            break;
        case SW_SLIB:
            if (value == nullptr || !Ccall_add_slib(objset, value))
                engine_fail(MSG_BAD_ARGS, false);
            break;
        case SW_ESD:
            if (value == nullptr || *value == '\0')
                engine_fail(MSG_BAD_ARGS, true);
            break;
        case SW_TRACE: Exec_set_start_ftrace(1); break;
        default: /* d: recorded, nothing to act on yet */
            break;
        }
    }

    if (argc < 3)
        engine_fail(MSG_BAD_ARGS, true);
    const char *module = argv[1];
    const char *function = argv[2];
    ACCARGS *args = Interp_makeargs(root);
    if (args == nullptr)
        engine_fail(MSG_EXEC_FAILED, false);
    for (int i = 3; i < argc; i++)
        if (!Interp_strarg(args, argv[i]))
            engine_fail(MSG_EXEC_FAILED, false);

    Dval result;
    Dval_fill(&result, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    if (!Interp_exec(root, objset, OBJID_BAD, module, function, args, 1, &result))
        engine_fail(MSG_EXEC_FAILED, false);

    estk_flush(0);
    if (Dval_get_basetype(&result) == BT_INTEGER)
        return Dval_get_ival(&result);
    return 0;
}
