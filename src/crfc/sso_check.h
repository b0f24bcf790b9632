/*
 * sso_check.h - the single-sign-on check: whether a key is a valid sign-on key, as the
 * product's helper class "com.brevandor.cm.util.MacUtilities" with the option "-c"
 * decides it in a child process.
 *
 * The child gets three frames on its standard input (five decimal digits, then the
 * bytes): the router's port ("%u": the number after the first ':' of the router
 * address, 0 without one), the key, and "300000". Its exit status is the answer: the
 * key is valid exactly when it exits normally with status 0.
 *
 * The child is started by the engine's one spawner and waited for through its one
 * reaper, so no other child's status is taken and SIGCHLD handling is never changed.
 * The wait is bounded: after SSO_INT_MS the child gets SIGINT, after SSO_KILL_MS
 * SIGKILL, and the key is then invalid. Failures are lines on standard error and the
 * answer 0; nothing goes on the error stack. Main thread only; the check blocks.
 */
#ifndef QVD_CRFC_SSO_CHECK_H
#define QVD_CRFC_SSO_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

#define SSO_NO_SSO_ENV "QVD_NO_SSO"
#define SSO_MAX_AGE "300000"
#define SSO_INT_MS 10000
#define SSO_KILL_MS 20000

int is_sso_key(const char *key);
const char *get_router_port(void); /* static buffer */
int write_message(int fd, const char *text);
int make_pipe(int fds[2]);
/* Shortens the two waits (tests); 0 restores them. */
void sso_set_wait_ms(int int_ms, int kill_ms);

#ifdef __cplusplus
}
#endif

#endif
