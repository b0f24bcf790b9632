#define QVD_SRC "src/ccall/rfc_bltin"
/*
 * rfc_bltin.cpp - the remote-call built-ins ("rfc:Arfc_event_loop" ...; rows in rfc_ccalls.def).
 */
#include "ccall/rfc_bltin.h"

#include <string.h>

#include <string_view>

#include "acc/crypt.h"
#include "acc/interp.h"
#include "acc/rfcaddr.h"
#include "acc/rfcconn.h"
#include "acc/rfcesd.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "acc/rfcloop.h"
#include "ccall/ccall_tables.h"
#include "emi/emi.h"
#include "emi/estk.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

/* Process-wide state of the module; main thread only. */
struct ArfcState {
    char listen_module[ARFC_NAME_MAX + 1] = "";
    char listen_function[ARFC_NAME_MAX + 1] = "";
    char idle_module[ARFC_NAME_MAX + 1] = "";
    char idle_function[ARFC_NAME_MAX + 1] = "";
    /* Holds the connection identifiers: they outlive every call and are freed one by one
     * when their connection ends. Opened on first use, never closed. */
    MTXID id_mtx = MTXID_BAD;
    int live_ids = 0;
    /* Set when a listen or connection callback answered 0: the layer then leaves its
     * loop, which the event-loop built-in enters again. */
    bool conn_cb_failed = false;
} arfc;

bool arfc_fits(std::string_view part) { return part.size() <= ARFC_NAME_MAX; }

/* The two parts of a callback text; false when it is malformed. */
bool arfc_split(const char *text, std::string_view *module, std::string_view *function)
{
    std::string_view t = text != nullptr ? text : "";
    if (t.empty()) {
        *module = *function = std::string_view();
        return true;
    }
    size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == t.size())
        return false;
    *module = t.substr(0, colon);
    *function = t.substr(colon + 1);
    return true;
}

void arfc_copy(char *dst, std::string_view src)
{
    if (!src.empty())
        memcpy(dst, src.data(), src.size());
    dst[src.size()] = '\0';
}

/* Runs module:function(a, b) with a void result; 1 when the call succeeded. The
 * function's own result is not looked at. */
int arfc_call(const char *module, const char *function, const char *a, const char *b)
{
    // Copies: the callback may replace the texts it was called through.
    std::string m = module, f = function;
    MTXID ctx = MTX_OPEN();
    if (ctx == MTXID_BAD)
        return 0;
    int ok = Interp_execv(ctx, BT_VOID, m.c_str(), f.c_str(), BT_STRING, a, BT_STRING, b, BT_VOID);
    Mtx_close(ctx);
    return ok ? 1 : 0;
}

/* The identifier of a filed connection that carries one of ours, or null. */
void *arfc_conn_id(const char *address)
{
    if (address == nullptr || Rfc_conntbl == HTBLID_BAD)
        return nullptr;
    int n = fetch_connection(address);
    RFC_CONN *row = n > 0 ? rfc_conn_row(n) : nullptr;
    if (row == nullptr || row->callback != arfc_connect_callback)
        return nullptr;
    return row->cb_data;
}

/* Refuses an argument outside the range the built-in serves. */
void arfc_refuse(const char *fname) { ESTK_PUSH(EMI_SERIOUS, CCALL_MSG_BADARGT, fname); }

} // namespace

extern "C" {

int split_names(const char *text, char *module, char *function, int size)
{
    QVD_NIL(module);
    QVD_NIL(function);
    std::string_view m, f;
    if (!arfc_split(text, &m, &f) || size <= 0 || m.size() >= static_cast<size_t>(size) ||
        f.size() >= static_cast<size_t>(size))
        return 0;
    arfc_copy(module, m);
    arfc_copy(function, f);
    return 1;
}

int create_callback_id(const char *text, void **id)
{
    QVD_NIL(id);
    *id = nullptr;
    std::string_view m, f;
    if (!arfc_split(text, &m, &f))
        return 0;
    if (m.empty())
        return 1;
    if (arfc.id_mtx == MTXID_BAD && (arfc.id_mtx = MTX_OPEN()) == MTXID_BAD)
        return 0;
    char *block = static_cast<char *>(Mtx_alloc(arfc.id_mtx, m.size() + f.size() + 2));
    if (block == nullptr)
        return 0;
    arfc_copy(block, m);
    arfc_copy(block + m.size() + 1, f);
    *id = block;
    arfc.live_ids++;
    return 1;
}

void get_callback_mod_func(void *id, const char **module, const char **function)
{
    QVD_NIL(id);
    const char *m = static_cast<const char *>(id);
    *module = m;
    *function = m + strlen(m) + 1;
}

void delete_callback_id(void *id)
{
    if (id == nullptr)
        return;
    Mtx_free(arfc.id_mtx, id);
    arfc.live_ids--;
}

int arfc_live_callback_ids(void) { return arfc.live_ids; }

int arfc_listen_callback(void *, const char *address, const char *event)
{
    if (arfc.listen_module[0] == '\0' || arfc.listen_function[0] == '\0')
        return 1;
    if (arfc_call(arfc.listen_module, arfc.listen_function, address, event))
        return 1;
    arfc.conn_cb_failed = true;
    return 0;
}

int arfc_connect_callback(void *id, const char *address, const char *event)
{
    if (id == nullptr)
        return 1;
    const char *m, *f;
    get_callback_mod_func(id, &m, &f);
    if (!arfc_call(m, f, address, event)) {
        arfc.conn_cb_failed = true;
        return 0;
    }
    if (strcmp(event, RFC_EV_LOST) == 0)
        delete_callback_id(id);
    return 1;
}

int arfc_idle_callback(void *, const char *timeout_minutes, const char *idle_minutes)
{
    if (arfc.idle_module[0] == '\0' || arfc.idle_function[0] == '\0')
        return 1;
    return arfc_call(arfc.idle_module, arfc.idle_function, timeout_minutes, idle_minutes);
}

int Arfc_event_loop(int timeout)
{
    if (timeout < RFC_WAIT_ANY_DIZIDU) {
        arfc_refuse("Arfc_event_loop");
        return 0;
    }
    // A failed listen or connection callback is reported (6509) and the connection
    // dropped, but the engine keeps serving: the layer leaves its loop on such a failure,
    // so the loop is entered again with the time that is left. The idle callback and a
    // wait for any DIzidu call end the loop as they are meant to.
    const int64_t deadline = Rfc_now() + (timeout > 0 ? timeout : 0);
    int tag = etag_tag();
    int result;
    for (;;) {
        int wait = timeout;
        if (timeout > 0) {
            int64_t left = deadline - Rfc_now();
            if (left <= 0) {
                result = 1;
                break;
            }
            wait = static_cast<int>(left);
        }
        arfc.conn_cb_failed = false;
        result = Rfc_event_wait(nullptr, 0, wait);
        if (result != 0 || !arfc.conn_cb_failed || timeout == RFC_WAIT_ANY_DIZIDU)
            break;
        estk_flush(tag);
    }
    arfc.conn_cb_failed = false;
    etag_untag(tag);
    return result;
}

int Arfc_call_by_name(const char *address, const char *mname, const char *fname, Dval *first,
                      Dval *second)
{
    return Interp_call_by_name(address, mname, fname, first, second) ? 1 : 0;
}

const char *Arfc_call_by_name2(const char *address, const char *mname, const char *fname,
                               Dval *args, int timeout)
{
    // The call takes its arguments from a generic array only; any other value cell is a
    // wrong argument, not a reason to stop the engine.
    if (Dval_get_basetype(args) != BT_GENERIC || Dval_get_gnrcbt(args) != BT_ARRAY) {
        arfc_refuse("Arfc_call_by_name2");
        return "";
    }
    const char *text = Interp_call_by_name2(address, mname, fname, args, timeout);
    return text != nullptr ? text : "";
}

const char *Arfc_call_by_name2_with_priv(const char *address, const char *mname,
                                         const char *fname, Dval *args, int timeout,
                                         int privilege)
{
    int saved = Rfc_get_active_privilege();
    Rfc_set_active_privilege(privilege);
    const char *text = Arfc_call_by_name2(address, mname, fname, args, timeout);
    Rfc_set_active_privilege(saved);
    return text;
}

const char *Arfc_caller_addr(void) { return Rfc_get_caller(); }
void Arfc_set_caller(const char *address) { Rfc_set_caller(address); }
const char *Arfc_master_addr(void) { return Rfc_get_master(); }
void Arfc_set_master(const char *address) { Rfc_set_master(address); }
const char *Arfc_self_addr(void) { return Rfc_get_self(); }
void Arfc_set_perm_role(const char *role) { Rfc_set_perm_role(role); }
void Arfc_set_perm_user(const char *user) { Rfc_set_perm_user(user); }
const char *Arfc_host_name(void) { return Rfc_get_hostname(); }
const char *Arfc_host_addr(void) { return Rfc_get_hostaddr(); }

const char *Arfc_host_unalias(const char *host)
{
    const char *name = Rfc_unalias(host);
    return name != nullptr ? name : "";
}

int Arfc_listen(int, const char *callback)
{
    std::string_view m, f;
    if (!arfc_split(callback, &m, &f) || !arfc_fits(m) || !arfc_fits(f))
        return 0;
    arfc_copy(arfc.listen_module, m);
    arfc_copy(arfc.listen_function, f);
    return Rfc_listen(0, arfc_listen_callback, nullptr);
}

int Arfc_rfc_connect(const char *address, const char *callback)
{
    void *id = nullptr;
    if (!create_callback_id(callback, &id))
        return 0;
    if (!Rfc_connect(address, arfc_connect_callback, id)) {
        delete_callback_id(id);
        return 0;
    }
    return 1;
}

int Arfc_rfc_connect_esd_engine(const char *first, const char *daemon_address, const char *user,
                                const char *password, const char *database, const char *log,
                                const char *callback)
{
    void *id = nullptr;
    if (!create_callback_id(callback, &id))
        return 1;
    int r = Rfc_connect_esd_engine(first, daemon_address, user, password, database, log, arfc_connect_callback, id);
    if (r != 0)
        delete_callback_id(id);
    return r;
}

int Arfc_rfc_terminate_esd(const char *daemon_address) { return Rfc_terminate_esd(daemon_address); }

int Arfc_rfc_send_ESD_engine_failed_msg(int socket, const char *text)
{
    return Rfc_send_ESD_engine_failed_msg(socket, text);
}

int Arfc_rfc_init(int port, int nonblocking, int max_connections)
{
    return Rfc_init(port, nonblocking, max_connections) ? 1 : 0;
}

int Arfc_rfc_init1(const char *address, int nonblocking, int max_connections)
{
    int r = Rfc_init1(address, nonblocking, max_connections);
    return r < 0 ? -1 : r ? 1 : 0;
}

int Arfc_rfc_connected(const char *address) { return Rfc_connected(address); }

int Arfc_rfc_free_conn(const char *address)
{
    // No callback runs for a connection freed on purpose, so its identifier is freed here.
    void *id = arfc_conn_id(address);
    Rfc_free_conn(address);
    delete_callback_id(id);
    return 1;
}

void Arfc_rfc_free_all_conns(void)
{
    for (int i = 1; i <= Rfc_conn_capacity; i++) {
        RFC_CONN *row = rfc_conn_row(i);
        if (row != nullptr && row->address[0] != '\0' && row->callback == arfc_connect_callback) {
            delete_callback_id(row->cb_data);
            row->cb_data = nullptr;
        }
    }
    Rfc_free_all_conns();
}

void Arfc_set_timestamp(const char *mname, const char *fname, int seconds)
{
    std::string_view m = mname != nullptr ? mname : "", f = fname != nullptr ? fname : "";
    if (!arfc_fits(m) || !arfc_fits(f)) {
        arfc_refuse("Arfc_set_timestamp");
        return;
    }
    arfc_copy(arfc.idle_module, m);
    arfc_copy(arfc.idle_function, f);
    Rfc_set_timestamp(arfc_idle_callback, nullptr, seconds);
}

void Arfc_unset_timestamp(void) { Rfc_unset_timestamp(0); }
int Arfc_set_timeout(int seconds) { return Rfc_set_timeout(seconds); }
int Arfc_get_timeout(void) { return Rfc_get_timeout(); }
const char *Arfc_hostaddr_from_name(const char *host) { return Rfc_hostaddr_from_name(host); }
int Arfc_get_addr_port(const char *address) { return Rfc_get_addr_port(address); }
int Arfc_addrs_equal(const char *a, const char *b) { return Rfc_addrs_equal(a, b); }

int Arfc_qvdrc_write_password(const char *host, const char *password)
{
    // The password is handed on and never written anywhere by this module.
    return qvdrc_write_password(host, password) ? 1 : 0;
}

int Arfc_get_active_privilege(void) { return Rfc_get_active_privilege(); }

int Arfc_set_Rfc_dump(int on)
{
    int previous = get_Rfc_dump();
    set_Rfc_dump(on);
    return previous;
}

} // extern "C"
