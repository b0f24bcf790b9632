// srvbrk.h - breaks: a client's request that the server abandon the statement it runs.
//
// Over a socket the break is one byte of urgent data (SIGURG, once the session's socket
// is owned by the process); a program started by the pipe transport gets SIGTERM. The
// handlers only raise a flag. While a statement runs, SQLite asks the progress handler
// every few thousand steps, and a raised flag interrupts the statement, which then ends
// with -213 (the executor's mapping of an interrupt) while the session goes on. A break
// that arrives while the server waits for the client's next request is void: the
// statement it was meant for has already ended, so the flag is cleared whenever the
// client's bytes arrive.
#ifndef TESSARON_SRVBRK_H
#define TESSARON_SRVBRK_H

#ifdef __cplusplus
extern "C" {
#endif

// Urgent data on fd becomes a break (SIGURG handler, F_SETOWN); once per descriptor.
void Tsr_break_arm_socket(int fd);
// Signal SIG is the break (the started program of the pipe transport: SIGTERM).
void Tsr_break_arm_signal(int sig);
// 1 while a break waits for the running statement.
int Tsr_break_pending(void);
// The client's bytes arrived on fd: breaks so far are void, urgent data is read away.
void Tsr_break_idle(int fd);
// SQLite's progress handler: non-zero interrupts the statement (and takes the break).
int Tsr_break_progress(void *arg);

#ifdef __cplusplus
}
#endif

#endif
