/* srvpipe.h - the server as the started program of the pipe transport:
 * tessaron_server --ipcpip [HOST ...].
 *
 * The client that started it speaks on the server's standard input and reads the
 * server's standard output: first its connect request, then the session's requests.
 * The server serves that one session and ends when the client closes its end (exit
 * status 0; 1 when the connect request was not read or was refused). Its name (for
 * DATABASE //NAME/db) is TESSARONSERVER of the environment it inherited, its databases
 * those of TESSARON_DATA, its users those of users.h, the client counting as a local one
 * (it is the process on this machine that started the server). SIGTERM is the client's
 * break: it interrupts the running statement (srvbrk.h); nothing else is written to
 * standard output, and the log goes to standard error. */
#ifndef TESSARON_SRVPIPE_H
#define TESSARON_SRVPIPE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The option that selects this mode; the pipe transport passes it as argument 1. */
#define TSR_PIPE_OPTION "--ipcpip"

/* Serve one session over standard input and output; the process's exit status. */
int Tsr_pipe_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
