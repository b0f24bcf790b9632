/* server.h - the network server: tessaron_server SERVERNAME.
 *
 * The server finds SERVERNAME in the sqlhosts file, listens where the entry says, writes
 * "listening on HOST:PORT" to standard output once it accepts connections, and serves
 * every connection as a session of its own in a worker process, one session per worker
 * at a time (server.cpp: the pool, its one spawner and its one reaper). Databases are the
 * files of TESSARON_DATA; users are those of users.h. Logs go to standard error. SIGTERM
 * or SIGINT (the handlers only set a flag) stop the accepting, end every session (each
 * rolls back its open transaction) and end the server with 0.
 *
 * Settings (environment, whole seconds or counts):
 *   TESSARON_MAX_SESSIONS     sessions at once (64); a connect past it is refused
 *   TESSARON_CONNECT_TIMEOUT  time for a client's whole connect request (10)
 *   TESSARON_IDLE_LIMIT       silence between batches that ends a session (3600; 0 none)
 *   TESSARON_OWNER_PID        a process whose end stops the server as SIGTERM does (unset:
 *                             none); a test's server goes with the test however it ends
 */
#ifndef TESSARON_SERVER_H
#define TESSARON_SERVER_H

#ifdef __cplusplus
extern "C" {
#endif

/* The command line of tessaron_server; the process's exit status. */
int Tsr_server_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
