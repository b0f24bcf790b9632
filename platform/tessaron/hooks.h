/* hooks.h - fault injection and counting for tests of the error paths.
 *
 * A hook makes the Nth statement (counting from 1) whose text contains PIECE fail, before
 * it runs, with the given SQL and ISAM codes, or lose the connection (the statement fails
 * with -408 and every later call of the session fails until the next DATABASE). Every
 * statement a session runs is counted, hooked or not.
 *
 * Hooks can also come from the environment variable TESSARON_HOOKS, read by the first
 * session of a process: entries separated by ";", each "fail:N:SQLCODE:ISAM:PIECE" or
 * "lose:N:PIECE" or "maxpages:N" (a size limit on every database opened, in pages of 4096
 * bytes, for disk-full tests). A piece has at most 200 bytes; at most 256 hooks are set at
 * once.
 *
 * The state is the process's own, unless TESSARON_TEST_HOOKS names a file (owned by the
 * process's effective user, mode 0600, empty at first): then the state is that file,
 * mapped shared, and every process given the same file - a network server's sessions and
 * the test that set the hooks - counts statements and fires hooks together, each
 * statement atomically. A file that fails the checks is refused: the network server does
 * not start, any other process keeps its own state and says so on standard error.
 */
#ifndef TESSARON_HOOKS_H
#define TESSARON_HOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

void Tsr_hook_fail(const char *piece, int nth, int sqlcode, int isam);
void Tsr_hook_lose(const char *piece, int nth);
/* Remove every hook (the counters stay). */
void Tsr_hook_clear(void);
/* Statements run since the process started (or since Tsr_stmt_count_reset). */
long Tsr_stmt_count(void);
void Tsr_stmt_count_reset(void);
/* Size limit in pages for databases opened from now on; 0 = none. */
void Tsr_set_max_pages(int pages);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace tessaron {

enum class HookFired { none, fail, lose };

/* Attaches the state named by TESSARON_TEST_HOOKS now (a process that forks sessions
 * calls it before the first fork) and reads TESSARON_HOOKS; false with why when the file
 * is refused. */
bool hooks_attach(std::string &why);
/* Counts a statement about to run and applies the hooks to its text: fail gives the
 * codes to fail it with, lose a lost connection (-408). */
HookFired hook_statement(std::string_view text, int &sqlcode, int &isam);
/* Takes back hook_statement's count of TEXT, for a statement that then did not run after
 * all (the failure of one before it, known later, voided it): the counter and the hooks
 * it advanced - the one that fired too - are as before. */
void hook_uncount(std::string_view text);
/* The size limit in pages of a database opened now; 0 = none. */
int hook_max_pages();

}  // namespace tessaron
#endif

#endif
