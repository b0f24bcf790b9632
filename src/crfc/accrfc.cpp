// Client side of a router reached by remote calls: it finds the router's address, connects,
// registers this process with its attributes, and looks up other processes by theirs. A request
// takes the address from a file under QVD_HOME, flattens the attributes into a null-terminated
// string array and names a router function to Crfc_call_by_name. Query replies are copied into
// process-wide tables, so a result stays valid only until the next query of the same kind.
// Accrfc_init comes first, because it alone starts the crfc layer.
#define QVD_SRC "src/crfc/accrfc"
#include "crfc/accrfc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "crfc/crfc.h"
#include "util/qvd.h"

namespace {

/* Process-wide state of the router client: one place. The two result contexts hold
 * the copies behind the pair table and the group list. */
struct accrfc_state_t {
    // The empty text means no address is known, which makes accrfc_addr read the file. The extra
    // byte keeps room for the terminator after a full read.
    char addr[ACCRFC_ADDR_SIZE + 1] = {};
    // Set only by Accrfc_init after a successful registration and cleared only by accrfc_reset.
    int registered = 0;
    std::vector<Accrfc_attr> pairs;          /* the pair table, terminator included */
    MTXID pairs_ctx = MTXID_BAD;
    std::vector<Accrfc_attr> entries;        /* the group list's pair entries */
    std::vector<const Accrfc_attr *> groups; /* the group list, terminator included */
    MTXID groups_ctx = MTXID_BAD;
};
accrfc_state_t accrfc_state;

/* The router address, reading the file when it is still empty; null when none. */
const char *accrfc_addr(void)
{
    // A failed read leaves the address empty, so the next request tries the file again.
    if (accrfc_state.addr[0] == '\0')
        read_router_addr();
    return accrfc_state.addr[0] != '\0' ? accrfc_state.addr : nullptr;
}

/* A fresh context for a result table, the previous one closed. */
MTXID accrfc_renew(MTXID &ctx)
{
    // Closing the old context frees the strings of the previous result, so pointers a caller still
    // holds from it become invalid here.
    if (ctx != MTXID_BAD)
        Mtx_close(ctx);
    ctx = MTX_OPEN();
    return ctx;
}

// Null text is copied as the empty text, so a null result can only mean that the copy failed.
const char *accrfc_copy(MTXID ctx, const char *text)
{
    const char *s = text != nullptr ? text : "";
    return static_cast<const char *>(Mtx_copy(ctx, s, strlen(s) + 1));
}

/* A router call with the attribute array of info (and the own address when with_self)
 * answering a boolean; 0 when the call fails. */
int accrfc_attr_call(const char *function, const Accrfc_info *info, bool with_self)
{
    const char *addr = accrfc_addr();
    if (addr == nullptr)
        return 0;
    // Holds only the pointer array, which must outlive the call below; the strings in it still
    // belong to the caller's info.
    qvd::ScopedMtx work(MTX_OPEN());
    const char **attrs = c2ac_rfcattr(work.id(), info);
    if (attrs == nullptr)
        return 0;
    std::string self = Crfc_local_addr();
    int answer = 0;
    int ok = with_self ? Crfc_call_by_name(addr, CRFC_T_BOOLEAN, &answer, ACCRFC_MODULE, function, CRFC_T_ARRAY,
                                           CRFC_T_STRING, attrs, CRFC_T_STRING, self.c_str(), CRFC_T_VOID,
                                           accrfc_timeout())
                       : Crfc_call_by_name(addr, CRFC_T_BOOLEAN, &answer, ACCRFC_MODULE, function, CRFC_T_ARRAY,
                                           CRFC_T_STRING, attrs, CRFC_T_VOID, accrfc_timeout());
    // A call that went through but was answered with false counts as failure too.
    return ok && answer ? 1 : 0;
}

int accrfc_register(const Accrfc_info *info) { return accrfc_attr_call("register_new", info, true); }

/* A flat reply array with more than the given number of pairs is refused. */
size_t accrfc_count(char *const *reply)
{
    size_t n = 0;
    while (reply[n] != nullptr)
        n++;
    return n;
}

} // namespace

extern "C" {

// Accepts whole seconds from 0 to 86400; anything else gives the default. "30" gives 30, while
// "30s" stops at the s and "86401" is out of range, so both fall back.
int accrfc_timeout(void)
{
    const char *text = getenv(ACCRFC_TIMEOUT_ENV);
    if (text == nullptr || *text == '\0')
        return ACCRFC_DEFAULT_TIMEOUT;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (*end != '\0' || v < 0 || v > 86400)
        return ACCRFC_DEFAULT_TIMEOUT;
    return static_cast<int>(v);
}

// Returns the shared buffer, never null; the empty text stands for failure. The address ends at
// the first blank, tab or newline after its first character, so "host:port\n" yields "host:port".
const char *read_router_addr(void)
{
    // Cleared before anything can fail, so that a failed read cannot leave the previous address in
    // use.
    accrfc_state.addr[0] = '\0';
    const char *home = getenv("QVD_HOME");
    if (home == nullptr) {
        fputs("Unknown QVD_HOME environment variable.\n", stdout);
        return accrfc_state.addr;
    }
    std::string path = std::string(home) + "/" + ACCRFC_ADDR_FILE;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        printf("Cannot open router address file: %s\n", path.c_str());
        return accrfc_state.addr;
    }
    size_t n = fread(accrfc_state.addr, 1, ACCRFC_ADDR_SIZE, f);
    fclose(f);
    accrfc_state.addr[n] = '\0';
    for (size_t i = 1; i < n; i++) {
        char c = accrfc_state.addr[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            accrfc_state.addr[i] = '\0';
            break;
        }
    }
    return accrfc_state.addr;
}

// Flattens info into name, value, name, value, null. One attribute a=b with process "p" and null
// user and pid gives "a", "b", "process", "p", null. A null attribute value is sent as the empty
// text, but a null process, user or pid is left out. Only the array is allocated in ctx, so info
// must outlive it. Null means too many pairs or no memory.
const char **c2ac_rfcattr(MTXID ctx, const Accrfc_info *info)
{
    std::vector<const char *> list;
    if (info != nullptr) {
        for (const Accrfc_attr *a = info->attrs; a != nullptr && a->name != nullptr; a++) {
            list.push_back(a->name);
            list.push_back(a->value != nullptr ? a->value : "");
        }
        const std::pair<const char *, const char *> own[] = {
            {"process", info->process}, {"user", info->user}, {"pid", info->pid}};
        for (const auto &[name, value] : own)
            if (value != nullptr) {
                list.push_back(name);
                list.push_back(value);
            }
    }
    if (list.size() / 2 > ACCRFC_MAX_ATTRS)
        return nullptr;
    const char **out = static_cast<const char **>(Mtx_alloc(ctx, (list.size() + 1) * sizeof(char *)));
    if (out == nullptr)
        return nullptr;
    for (size_t i = 0; i < list.size(); i++)
        out[i] = list[i];
    out[list.size()] = nullptr;
    return out;
}

// Returns the number of pairs, 0 for a null reply, or -1 for too many pairs or a failed copy. The
// reply "a", "1", "b" has n = 3, hence (3 + 1) / 2 = 2 pairs, the second with an empty value.
int ac2c_rfcattr(char *const *reply)
{
    accrfc_state.pairs.clear();
    // The table holds a lone terminator from here on, so accrfc_pairs yields a valid empty list
    // after an early return.
    accrfc_state.pairs.push_back({nullptr, nullptr});
    if (reply == nullptr)
        return 0;
    size_t n = accrfc_count(reply);
    if ((n + 1) / 2 > ACCRFC_MAX_ATTRS)
        return -1;
    MTXID ctx = accrfc_renew(accrfc_state.pairs_ctx);
    accrfc_state.pairs.clear();
    for (size_t i = 0; i < n; i += 2) {
        /* A name without its value, the reply's last element, pairs with the empty text. */
        const char *name = accrfc_copy(ctx, reply[i]);
        const char *value = accrfc_copy(ctx, i + 1 < n ? reply[i + 1] : "");
        if (name == nullptr || value == nullptr) {
            // Drops the pairs copied so far, so a half-filled table is not seen.
            accrfc_state.pairs.assign(1, {nullptr, nullptr});
            return -1;
        }
        accrfc_state.pairs.push_back({name, value});
    }
    accrfc_state.pairs.push_back({nullptr, nullptr});
    return static_cast<int>(accrfc_state.pairs.size() - 1);
}

// Null only until ac2c_rfcattr first runs; later calls of that function invalidate the pointer.
const Accrfc_attr *accrfc_pairs(void) { return accrfc_state.pairs.empty() ? nullptr : accrfc_state.pairs.data(); }

// Splits a flat reply at each group mark into null-terminated pair lists. With "a", "1", mark,
// "b", "2", "c" the runs are 2 and 3 long, so need is (1 + 1) + (2 + 1) = 5. An empty reply gives
// one empty group.
const Accrfc_attr *const *accrfc_groups(char *const *reply)
{
    accrfc_state.entries.clear();
    accrfc_state.groups.clear();
    if (reply == nullptr)
        return nullptr;
    size_t n = accrfc_count(reply);
    /* Count first: every pair and every group's terminator takes one entry. */
    size_t need = 0, run = 0;
    for (size_t i = 0; i <= n; i++) {
        // The end of the reply closes the last group like a mark; testing it first keeps strcmp
        // away from the null terminator.
        if (i == n || strcmp(reply[i], ACCRFC_GROUP_MARK) == 0) {
            need += (run + 1) / 2 + 1;
            run = 0;
        } else {
            run++;
        }
    }
    if (need > ACCRFC_MAX_GROUP_ENTRIES)
        return nullptr;
    MTXID ctx = accrfc_renew(accrfc_state.groups_ctx);
    accrfc_state.entries.reserve(need);
    std::vector<size_t> starts;
    size_t begin = 0;
    for (size_t i = 0; i <= n; i++) {
        if (i < n && strcmp(reply[i], ACCRFC_GROUP_MARK) != 0)
            continue;
        starts.push_back(accrfc_state.entries.size());
        for (size_t j = begin; j < i; j += 2) {
            const char *name = accrfc_copy(ctx, reply[j]);
            // Bounded by the group's end i, not by n, so a name without a value does not take the
            // following mark as its value.
            const char *value = accrfc_copy(ctx, j + 1 < i ? reply[j + 1] : "");
            if (name == nullptr || value == nullptr)
                return nullptr;
            accrfc_state.entries.push_back({name, value});
        }
        accrfc_state.entries.push_back({nullptr, nullptr});
        begin = i + 1;
    }
    // Addresses are taken only once entries is complete, since growth of the vector could move
    // them; until then groups are kept as indexes.
    for (size_t s : starts)
        accrfc_state.groups.push_back(&accrfc_state.entries[s]);
    accrfc_state.groups.push_back(nullptr);
    return accrfc_state.groups.data();
}

// Makes the next request read the address file again and the next Accrfc_init run in full. Open
// connections and the result tables are left alone.
void accrfc_reset(void)
{
    accrfc_state.addr[0] = '\0';
    accrfc_state.registered = 0;
}

int Accrfc_init(const Accrfc_info *info)
{
    if (accrfc_state.registered)
        return 1;
    if (!Crfc_init()) {
        fputs("Cannot initialize crfc lib !!\n", stdout);
        return 0;
    }
    read_router_addr();
    // Without a process name there is nothing to register: this succeeds without connecting, and
    // registered stays 0 so that a later call with a name still does the work.
    if (info == nullptr || info->process == nullptr)
        return 1;
    if (accrfc_state.addr[0] == '\0' || !Crfc_connect(accrfc_state.addr, nullptr, nullptr))
        return 0;
    if (!accrfc_register(info))
        return 0;
    // Set last, so a failed connection or registration can be tried again.
    accrfc_state.registered = 1;
    return 1;
}

int Accrfc_router_connected(void)
{
    const char *addr = accrfc_addr();
    return addr != nullptr && Crfc_connected(addr) ? 1 : 0;
}

int Accrfc_disconnect_router(void)
{
    const char *addr = accrfc_addr();
    return addr != nullptr ? Crfc_close(addr) : 0;
}

int Accrfc_reconnect_to_router(const Accrfc_info *info)
{
    // Reads the file even when an address is known, so that a changed router address is picked up.
    read_router_addr();
    if (accrfc_state.addr[0] == '\0' || !Crfc_connect(accrfc_state.addr, nullptr, nullptr))
        return 0;
    if (info == nullptr)
        return 1;
    return accrfc_register(info);
}

int Accrfc_reregister_with_router(const Accrfc_info *info) { return accrfc_register(info); }

int Accrfc_add_new_attrs(const Accrfc_info *info) { return accrfc_attr_call("add_new_attrs_new", info, true); }

int Accrfc_delete_attrs(const char *const *names)
{
    const char *addr = accrfc_addr();
    if (addr == nullptr)
        return 0;
    // Stands in for null names, so the router gets an empty array. The names form a plain list
    // without values, hence no c2ac_rfcattr.
    static const char *const none[] = {nullptr};
    std::string self = Crfc_local_addr();
    int answer = 0;
    int ok = Crfc_call_by_name(addr, CRFC_T_BOOLEAN, &answer, ACCRFC_MODULE, "delete_attrs", CRFC_T_ARRAY,
                               CRFC_T_STRING, names != nullptr ? names : none, CRFC_T_STRING, self.c_str(),
                               CRFC_T_VOID, accrfc_timeout());
    return ok && answer ? 1 : 0;
}

char **Accrfc_locate(const Accrfc_info *info)
{
    const char *addr = accrfc_addr();
    if (addr == nullptr)
        return nullptr;
    qvd::ScopedMtx work(MTX_OPEN());
    const char **attrs = c2ac_rfcattr(work.id(), info);
    char **found = nullptr;
    // The null test must come first, so that no call is made without an attribute array.
    if (attrs == nullptr || !Crfc_call_by_name(addr, CRFC_T_ARRAY, CRFC_T_STRING, &found, ACCRFC_MODULE, "locate_new",
                                               CRFC_T_ARRAY, CRFC_T_STRING, attrs, CRFC_T_VOID, accrfc_timeout()))
        return nullptr;
    return found;
}

const Accrfc_attr *Accrfc_query(const char *address)
{
    const char *addr = accrfc_addr();
    if (addr == nullptr || address == nullptr)
        return nullptr;
    char **reply = nullptr;
    if (!Crfc_call_by_name(addr, CRFC_T_ARRAY, CRFC_T_STRING, &reply, ACCRFC_MODULE, "attributes_new",
                           CRFC_T_STRING, address, CRFC_T_VOID, accrfc_timeout()))
        return nullptr;
    // An address without attributes gives a list holding only the terminator; null is kept for
    // failure.
    return ac2c_rfcattr(reply) < 0 ? nullptr : accrfc_pairs();
}

const Accrfc_attr *const *Accrfc_query_all(const Accrfc_info *info)
{
    const char *addr = accrfc_addr();
    if (addr == nullptr)
        return nullptr;
    qvd::ScopedMtx work(MTX_OPEN());
    const char **attrs = c2ac_rfcattr(work.id(), info);
    char **reply = nullptr;
    if (attrs == nullptr || !Crfc_call_by_name(addr, CRFC_T_ARRAY, CRFC_T_STRING, &reply, ACCRFC_MODULE,
                                               "query_all_new", CRFC_T_ARRAY, CRFC_T_STRING, attrs, CRFC_T_VOID,
                                               accrfc_timeout()))
        return nullptr;
    return accrfc_groups(reply);
}

// Polls while the router stays connected and returns whether it still is. A timeout of -1 polls
// once, a positive one stops after the first poll that ends at or past that many seconds, and 0
// goes on until the connection drops. Each round passes the full timeout, not the remainder, to
// Crfc_poll.
int Accrfc_check_router(int timeout)
{
    const char *addr = accrfc_addr();
    if (addr == nullptr)
        return 0;
    // A copy of its own, because read_router_addr rewrites the shared buffer and the loop must
    // keep watching the same connection.
    std::string router = addr;
    time_t start = time(nullptr);
    while (Crfc_connected(router.c_str())) {
        Crfc_poll(timeout);
        if (timeout == -1)
            break;
        if (timeout > 0 && time(nullptr) - start >= timeout)
            break;
    }
    return Crfc_connected(router.c_str());
}

const char *Accrfc_get_router_addr(void) { return accrfc_addr(); }

int Accrfc_verify_trusted_client_token(const char *first, const char *second, const char *token)
{
    // A token without the expected prefix is refused here, without a call to the router.
    if (token == nullptr || strncmp(token, ACCRFC_TOKEN_PREFIX, strlen(ACCRFC_TOKEN_PREFIX)) != 0)
        return 0;
    const char *addr = accrfc_addr();
    if (addr == nullptr)
        return 0;
    int answer = 0;
    int ok = Crfc_call_by_name(addr, CRFC_T_BOOLEAN, &answer, ACCRFC_MODULE, "verify_trusted_client_token",
                               CRFC_T_STRING, first != nullptr ? first : "", CRFC_T_STRING,
                               second != nullptr ? second : "", CRFC_T_STRING, token, CRFC_T_VOID,
                               accrfc_timeout());
    return ok && answer ? 1 : 0;
}

void Accrfc_allow_connect(int on)
{
    (void)on;
    // A string literal is not null, so its negation is false and the assertion fails on every
    // call.
    QVD_ASSERT(!"Accrfc_allow_connect is not supported");
}

} // extern "C"
