/*
 * rfc_bltin.h - the remote-call built-ins ("rfc:Arfc_event_loop" ...; rows in rfc_ccalls.def).
 *
 * Most built-ins hand their arguments to one function of the remote-call layer
 * (acc/rfc*.h). What this module keeps of its own is the binding of remote-call events to
 * DIzidu callback functions named by text:
 *   - a callback text is "module:function": the module is everything before the first
 *     colon, the function everything after it (further colons included); the empty text
 *     means no callback; no colon, an empty module or an empty function is malformed;
 *   - the listen callback (set by Arfc_listen) is told "connected", "dropped" and "lost"
 *     for the connections peers open to this engine;
 *   - a connection opened by Arfc_rfc_connect carries a callback identifier of its own;
 *   - the idle callback (set by Arfc_set_timestamp) is told the idle time-out and the
 *     idle time in whole minutes when the event loop has been idle too long.
 * A DIzidu callback is called with two string arguments and a void result in a
 * temporary memory context; a call that fails makes the callback answer 0, which the
 * layer reports as 6509.
 *
 * Process-wide state (main thread only): the listen and idle callback texts, each part
 * at most ARFC_NAME_MAX characters, and the context that holds connection identifiers.
 */
#ifndef QVD_CCALL_RFC_BLTIN_H
#define QVD_CCALL_RFC_BLTIN_H

#include <stdint.h>

#include "acc/dval.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ARFC_NAME_MAX 128 /* characters of a listen or idle callback's module or function */

/* The built-ins, in table order. Texts answered are valid until the next call of the
 * same built-in (the interpreter copies them at once). */
int Arfc_event_loop(int timeout);
int Arfc_call_by_name(const char *address, const char *mname, const char *fname, Dval *first,
                      Dval *second);
const char *Arfc_call_by_name2(const char *address, const char *mname, const char *fname,
                               Dval *args, int timeout);
const char *Arfc_call_by_name2_with_priv(const char *address, const char *mname,
                                         const char *fname, Dval *args, int timeout,
                                         int privilege);
const char *Arfc_caller_addr(void);
void Arfc_set_caller(const char *address);
const char *Arfc_master_addr(void);
void Arfc_set_master(const char *address);
const char *Arfc_self_addr(void);
void Arfc_set_perm_role(const char *role);
void Arfc_set_perm_user(const char *user);
const char *Arfc_host_name(void);
const char *Arfc_host_addr(void);
const char *Arfc_host_unalias(const char *host);
int Arfc_listen(int unused, const char *callback);
int Arfc_rfc_connect(const char *address, const char *callback);
int Arfc_rfc_connect_esd_engine(const char *first, const char *daemon_address, const char *user,
                                const char *password, const char *database, const char *log,
                                const char *callback);
int Arfc_rfc_terminate_esd(const char *daemon_address);
int Arfc_rfc_send_ESD_engine_failed_msg(int socket, const char *text);
int Arfc_rfc_init(int port, int nonblocking, int max_connections);
int Arfc_rfc_init1(const char *address, int nonblocking, int max_connections);
int Arfc_rfc_connected(const char *address);
int Arfc_rfc_free_conn(const char *address);
void Arfc_rfc_free_all_conns(void);
void Arfc_set_timestamp(const char *mname, const char *fname, int seconds);
void Arfc_unset_timestamp(void);
int Arfc_set_timeout(int seconds);
int Arfc_get_timeout(void);
const char *Arfc_hostaddr_from_name(const char *host);
int Arfc_get_addr_port(const char *address);
int Arfc_addrs_equal(const char *a, const char *b);
int Arfc_qvdrc_write_password(const char *host, const char *password);
int Arfc_get_active_privilege(void);
int Arfc_set_Rfc_dump(int on);

/* Callback texts and identifiers. split_names: 1 and the two parts copied into module and
 * function (each of size bytes; a part that does not fit is malformed), or 0 for a
 * malformed text; the empty text gives two empty parts and 1. */
int split_names(const char *text, char *module, char *function, int size);
/* 1 and *id the identifier (null for the empty text), or 0 for a malformed text or
 * without memory. An identifier is a block holding "module\0function\0". */
int create_callback_id(const char *text, void **id);
void get_callback_mod_func(void *id, const char **module, const char **function);
void delete_callback_id(void *id); /* null accepted */

/* The callbacks handed to the remote-call layer (RFC_CALLBACK). */
int arfc_listen_callback(void *data, const char *address, const char *event);
int arfc_connect_callback(void *id, const char *address, const char *event);
int arfc_idle_callback(void *data, const char *timeout_minutes, const char *idle_minutes);

/* Identifiers of open connections not yet freed (for tests). */
int arfc_live_callback_ids(void);

#ifdef __cplusplus
}
#endif

#endif
