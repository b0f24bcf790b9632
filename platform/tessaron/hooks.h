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
 * bytes, for disk-full tests). Process-wide state, one thread.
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
#endif

#endif
