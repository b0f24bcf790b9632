// Logs in to a host through its "exec" service with a password, or its "shell" service without
// one, and runs commands there. Net_Open settles host, user and password in that order, gets a
// shell through net_Open, and feeds it exports, the command and a line that saves the exit status
// in a file on that host. Net_Read takes the output; Net_Close drains it and logs in a second time
// to fetch the status, so the session keeps its password until then. Stored passwords, the shell
// cache and replaceable functions live in the record from net_state. Several helpers answer in
// static buffers that their next call overwrites, so callers copy a result before going on.
#define QVD_SRC "src/port/net"
/*
 * net.cpp - network sessions: hosts and users, the shell of a host, sessions with
 * their environment and exit status, stored passwords and ".netrc" (see net.h).
 */
#include "port/net.h"
#include "port/env.h"
#include "port/net_int.h"
#include "Crypt/crypt1.h"
#include "util/qvd.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

/* The one state record of the module. */
net_state_t &net_state()
{
    // Built at the first call, so code that runs during static initialisation already finds a
    // constructed record.
    static net_state_t state;
    return state;
}

namespace {

/* A password marker no real password can be: it holds newlines. */
constexpr char NET_NOPASS[] = "\n<no password>\n";

/* Clears a text that held a secret before its storage is given back. */
void net_wipe(std::string &s)
{
    // explicit_bzero is not optimised away as a plain memset before a release may be. It must come
    // before clear, which sets the size to 0 and would leave nothing to wipe.
    explicit_bzero(s.data(), s.size());
    s.clear();
}

// Looks at no more than max + 1 bytes, so even a text with no terminator within that range is
// judged without reading further. Null does not fit.
bool net_fits(const char *text, size_t max) { return text != nullptr && strnlen(text, max + 1) <= max; }

/* Copies a text already checked to fit into dst of size bytes. */
void net_copy(char *dst, size_t size, const char *src)
{
    // size must be at least 1, since size - 1 bounds the copy and the last byte is kept for the
    // terminator.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* The official name of a resolvable host into out (NET_HOSTLEN + 1 bytes). */
bool net_official(const char *host, char *out)
{
    // Only IPv4 is asked for. AI_CANONNAME puts the official name in the first entry of the list;
    // without one the given name serves.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr)
        return false;
    const char *name = list->ai_canonname != nullptr ? list->ai_canonname : host;
    bool ok = net_fits(name, NET_HOSTLEN);
    // The name may point into the list, so it is copied out before freeaddrinfo. A name that is
    // too long leaves out untouched.
    if (ok)
        snprintf(out, NET_HOSTLEN + 1, "%s", name);
    freeaddrinfo(list);
    return ok;
}

/* The host a stored password is bound to matches the official name host. */
bool net_bound_to(const std::string &stored, const char *host)
{
    // The plain comparison comes first because it needs no name lookup. The second step calls
    // Net_GetHost, which overwrites its static buffer, so host must be the caller's own copy and
    // never a pointer that Net_GetHost returned.
    size_t colon = stored.find(':');
    std::string bound = stored.substr(0, colon);
    if (strcasecmp(bound.c_str(), host) == 0)
        return true;
    const char *official = Net_GetHost(bound.c_str());
    return official != nullptr && strcasecmp(official, host) == 0;
}

/* Built-in encoding: the password and its zero byte, type-1 scrambled. */
const char *net_encode(const char *plain)
{
    // Room for twice the password with its zero byte, plus a terminator. The result stays valid
    // until the next call.
    static char out[2 * (NET_PASSLEN + 1) + 1];
    size_t n = strnlen(plain, NET_PASSLEN + 1);
    if (n > NET_PASSLEN)
        return nullptr;
    Crypt_conf_t *conf = Crypt_get_conf(CRYPT_TYPE1);
    if (conf == nullptr)
        return nullptr;
    // n + 1 bytes go in, so the zero byte is encoded too and marks the password's end after
    // decoding. An empty password therefore still encodes one byte.
    memcpy(out, plain, n + 1);
    int length = static_cast<int>(n + 1);
    // Works in place: length goes in as the plain byte count and comes back as the encoded one.
    // The limit is one less than the buffer, which leaves room for the terminator set below.
    int ok = DH_encrypt(conf, out, &length, static_cast<int>(sizeof out - 1));
    Crypt_free_conf(conf);
    if (!ok)
        return nullptr;
    out[length] = '\0';
    return out;
}

// Reverses net_encode into its own static buffer, valid until the next call. Empty text decodes to
// an empty password.
const char *net_decode(const char *encoded)
{
    static char out[2 * (NET_PASSLEN + 1) + 1];
    size_t n = strnlen(encoded, sizeof out);
    if (n == 0) {
        out[0] = '\0';
        return out;
    }
    // Text that is too long for the buffer, has an odd length or holds anything but A to Z is
    // turned down before the decoder sees it.
    if (n >= sizeof out || n % 2 != 0)
        return nullptr;
    for (size_t i = 0; i < n; i++)
        if (encoded[i] < 'A' || encoded[i] > 'Z')
            return nullptr;
    Crypt_conf_t *conf = Crypt_get_conf(CRYPT_TYPE1);
    if (conf == nullptr)
        return nullptr;
    memcpy(out, encoded, n);
    int length = static_cast<int>(n);
    int ok = DH_decrypt(conf, out, &length);
    Crypt_free_conf(conf);
    if (!ok)
        return nullptr;
    out[length] = '\0'; /* the decoded zero byte ends it, when there is one */
    return out;
}

// The registered functions count only as a pair. With just one of them set, both directions use
// the built-in code, so text is not encoded one way and decoded the other.
const char *net_encode_with(const char *plain)
{
    net_state_t &st = net_state();
    return st.encode != nullptr && st.decode != nullptr ? st.encode(plain) : net_encode(plain);
}

const char *net_decode_with(const char *encoded)
{
    net_state_t &st = net_state();
    return st.encode != nullptr && st.decode != nullptr ? st.decode(encoded) : net_decode(encoded);
}

/* Whether a login with password works: a direct empty command. */
bool net_login_works(const char *host, const char *user, const char *password, int port)
{
    // An empty command is not a null one: net_Open then skips the shell lookup and the marker
    // exchange, so a socket means that the login was accepted.
    int sock = net_Open(host, user, password, port, "");
    if (sock < 0)
        return false;
    close(sock);
    return true;
}

/* Net_GetPassword for a host and user already resolved. */
const char *net_password(const char *host, const char *user, const char *password, int port)
{
    static char chosen[NET_PASSLEN + 1];
    // The buffer outlives the call and serves as the result, so what an earlier call left there is
    // cleared first. Callers copy the answer before the next password lookup.
    explicit_bzero(chosen, sizeof chosen);
    // A null password means a login without one: the marker is returned with no trial login.
    if (password == nullptr)
        return NET_NOPASS;
    // NET_FIND_PASSWORD is recognised by its address, not its text. A real password is tried
    // first, and when its login fails the search goes on through the stored ones.
    if (password != NET_FIND_PASSWORD) {
        if (!net_fits(password, NET_PASSLEN)) {
            errno = EINVAL;
            return nullptr;
        }
        if (net_login_works(host, user, password, port)) {
            snprintf(chosen, sizeof chosen, "%s", password);
            return chosen;
        }
    }
    /* A copy: the tests below resolve names, which the store does not depend on. */
    std::vector<std::string> stored = net_state().passwords;
    const char *found = nullptr;
    for (std::string &s : stored) {
        // Stored texts are tried in the order they were added, and the first whose host matches
        // and whose login works wins. After a hit the loop runs on only to wipe the remaining
        // copies.
        if (found == nullptr && net_bound_to(s, host)) {
            const char *plain = net_decode_with(s.c_str() + s.find(':') + 1);
            if (plain != nullptr && net_fits(plain, NET_PASSLEN)) {
                snprintf(chosen, sizeof chosen, "%s", plain);
                if (net_login_works(host, user, chosen, port))
                    found = chosen;
            }
        }
        net_wipe(s);
    }
    if (found == nullptr)
        explicit_bzero(chosen, sizeof chosen);
    return found;
}

/* The shell of a host: the cached one, else by its system name and release. */
std::string net_shell(const char *host, const char *user, const char *password, int port)
{
    // The cache is keyed by host alone, without regard to case. The commands below are passed to
    // net_Open explicitly, so it does not come back here for a shell.
    net_state_t &st = net_state();
    for (const auto &[h, shell] : st.shells)
        if (strcasecmp(h.c_str(), host) == 0)
            return shell;
    char system[128], release[128];
    int sock = net_Open(host, user, password, port, "/bin/uname -s");
    int n = sock >= 0 ? net_ReadAll(sock, system, sizeof system) : -1;
    if (sock >= 0)
        close(sock);
    // The release is asked for only when the system name was read; a failed first step leaves m at
    // -1 as well.
    sock = n >= 0 ? net_Open(host, user, password, port, "/bin/uname -r") : -1;
    int m = sock >= 0 ? net_ReadAll(sock, release, sizeof release) : -1;
    if (sock >= 0)
        close(sock);
    // The default given after a failure is not cached, so the next call asks the host again.
    if (n < 0 || m < 0)
        return NET_SHELL_DEFAULT;
    system[strcspn(system, "\n")] = '\0';
    release[strcspn(release, "\n")] = '\0';
    std::string shell = net_ShellFor(system, release);
    // A full cache keeps its older entries and reuses the last slot for each new host.
    if (st.shells.size() >= NET_CACHE_SIZE)
        st.shells.back() = {host, shell};
    else
        st.shells.emplace_back(host, shell);
    return shell;
}

/* "NAME=<quoted value>;export NAME\n" for one environment entry; false when the
 * entry is not to be sent. */
bool net_env_line(const char *name, size_t name_length, const char *value, std::string &line)
{
    // For name A and value "x y" the line is A='x y';export A and a newline. A name that is no
    // identifier, or a value whose quoted form does not fit, drops the entry.
    if (!Net_IsIdentifier(name, name_length) || value == nullptr)
        return false;
    char quoted[NET_ENV_QUOTED_MAX];
    int q = Net_QuoteArg(value, quoted, sizeof quoted);
    if (q < 0 || q >= NET_ENV_QUOTED_MAX)
        return false;
    std::string n(name, name_length);
    line = n + "=" + quoted + ";export " + n + "\n";
    return true;
}

// name is not terminated at length, as it usually points into "NAME=value". For "PATH=/bin" the
// length is 4, so "PATH" matches, while "PAT" fails on length.
bool net_excluded(const char *const *excluded, const char *name, size_t length)
{
    for (const char *const *e = excluded; e != nullptr && *e != nullptr; e++)
        if (strlen(*e) == length && strncmp(*e, name, length) == 0)
            return true;
    return false;
}

/* Sends the environment list: 1, 0 on a short send. */
bool net_send_env(int sock, const char *const *environment, const char *const *excluded)
{
    // Both a null list and NET_ENV_PROCESS send nothing and count as success.
    if (environment == nullptr || environment == NET_ENV_PROCESS)
        return true;
    for (const char *const *e = environment; *e != nullptr; e++) {
        const char *eq = strchr(*e, '=');
        size_t length = eq != nullptr ? static_cast<size_t>(eq - *e) : strlen(*e);
        if (net_excluded(excluded, *e, length))
            continue;
        std::string name(*e, length);
        // An entry without '=' names a variable whose value is taken from this process's
        // environment. One that is unset gives null and is skipped by net_env_line.
        const char *value = eq != nullptr ? eq + 1 : (Net_IsIdentifier(*e, length) ? Env_Get(name.c_str()) : nullptr);
        std::string line;
        if (!net_env_line(*e, length, value, line))
            continue;
        // The count includes the terminating zero byte, as it does for the command that Net_Open
        // sends next.
        bool sent = net_SendAll(sock, line.c_str(), line.size() + 1);
        net_wipe(line);
        if (!sent)
            return false;
    }
    return true;
}

/* The status file's name for a session started at start. */
bool net_status_name(time_t start, char *out, size_t size)
{
    // Eight random bytes, written as 16 hex digits, keep the names of sessions started by one
    // process within the same second apart. Without all eight there is no name.
    unsigned char r[8];
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
        return false;
    char self[NET_HOSTLEN + 1] = "localhost";
    if (gethostname(self, sizeof self) != 0)
        snprintf(self, sizeof self, "localhost");
    // gethostname may leave a name that was cut short without a terminator.
    self[NET_HOSTLEN] = '\0';
    int n = snprintf(out, size, "%s%s.%d.%lld.%02x%02x%02x%02x%02x%02x%02x%02x", NET_STATUS_PREFIX, self,
                     static_cast<int>(getpid()), static_cast<long long>(start), r[0], r[1], r[2], r[3], r[4],
                     r[5], r[6], r[7]);
    // A name that snprintf had to cut counts as a failure, not as a shorter name.
    return n > 0 && static_cast<size_t>(n) < size;
}

// Frees the record only; the caller closes the socket first. The password is wiped before the
// block goes back to the heap.
void net_free_session(Net_t **session)
{
    explicit_bzero((*session)->password, sizeof (*session)->password);
    free(*session);
    *session = nullptr;
}

char *net_uname(const char *host, const char *user, const char *password, int port, const char *command,
                char *buffer, int size)
{
    if (buffer == nullptr || size < 1) {
        errno = EINVAL;
        return nullptr;
    }
    int sock = Net_Cmd(host, user, password, port, command);
    if (sock < 0)
        return nullptr;
    int n = net_ReadAll(sock, buffer, size);
    close(sock);
    if (n < 0)
        return nullptr;
    // Only one newline at the end is dropped, so "Linux" and a newline gives "Linux". Empty output
    // stays an empty text.
    if (n > 0 && buffer[n - 1] == '\n')
        buffer[n - 1] = '\0';
    return buffer;
}

// getservbyname gives the port in network byte order, hence ntohs. An unknown service gives 0,
// which is no valid port.
int net_services_port(const char *service, const char *protocol)
{
    servent *s = getservbyname(service, protocol);
    return s != nullptr ? ntohs(static_cast<uint16_t>(s->s_port)) : 0;
}

} // namespace

extern "C" {

const char *net_NoPassword(void) { return NET_NOPASS; }
// The marker is compared by text because sessions and commands carry copies of it.
// NET_FIND_PASSWORD is excluded by address before strcmp would read it.
int net_IsNoPassword(const char *password) { return password != nullptr && password != NET_FIND_PASSWORD && strcmp(password, NET_NOPASS) == 0; }

void net_Reset(void)
{
    net_state_t &st = net_state();
    // The stored texts are wiped first, since the assignment below would merely release them.
    Net_ClearPasswords();
    st = net_state_t{};
}

// Returns the previous wait so that a caller can restore it; zero or a negative value sets the
// default again.
int Net_SetWaitMs(int ms)
{
    int old = net_state().wait_ms;
    net_state().wait_ms = ms > 0 ? ms : NET_WAIT_MS;
    return old;
}

int Net_QuoteArg(const char *word, char *buffer, size_t size)
{
    if (word == nullptr || buffer == nullptr || size == 0) {
        errno = EINVAL;
        return -1;
    }
    // An empty word is never plain: it becomes two quotes, so that the shell still sees an
    // argument.
    bool plain = *word != '\0';
    for (const char *p = word; *p && plain; p++)
        plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                strchr("_-./,:+=@%", *p) != nullptr;
    std::string out;
    if (plain) {
        out = word;
    } else {
        out = "'";
        // Inside single quotes only the quote itself is special: it closes the text, adds an
        // escaped quote and reopens. it's becomes 'it'\''s', 9 characters, so the buffer must hold
        // 10.
        for (const char *p = word; *p; p++)
            out += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
        out += "'";
    }
    if (out.size() + 1 > size) {
        errno = E2BIG;
        return -1;
    }
    memcpy(buffer, out.c_str(), out.size() + 1);
    return static_cast<int>(out.size());
}

// Works by length, so the name need not be terminated. Digits count only after the first place: A1
// passes, 1A does not.
int Net_IsIdentifier(const char *name, size_t length)
{
    if (name == nullptr || length == 0)
        return 0;
    for (size_t i = 0; i < length; i++) {
        char c = name[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return 0;
    }
    return 1;
}

int Net_GetServicePort(const char *service, const char *protocol)
{
    if (service == nullptr || protocol == nullptr)
        return 0;
    Net_PortFunc f = net_state().port_lookup;
    int port = f != nullptr ? f(service, protocol) : net_services_port(service, protocol);
    // Whatever the lookup answers, a port outside 1 to 65535 becomes 0, which net_Open refuses
    // with EINVAL.
    return port > 0 && port <= 65535 ? port : 0;
}

// Null or an empty text makes Net_ruserpass use the user's home directory.
void net_SetNetrcDir(const char *dir) { net_state().netrc_dir = dir != nullptr ? dir : ""; }

void Net_SetFunctionGetPort(Net_PortFunc lookup) { net_state().port_lookup = lookup; }
void Net_SetFunctionEncode(Net_CodeFunc encode) { net_state().encode = encode; }
void Net_SetFunctionDecode(Net_CodeFunc decode) { net_state().decode = decode; }

const char *net_ShellFor(const char *system, const char *release)
{
    // The releases are compared as text: B.11.31 is above B.10.00 because '1' exceeds '0' at the
    // fourth character.
    if (system != nullptr && release != nullptr && strcmp(system, "HP-UX") == 0 && strcmp(release, "B.10.00") >= 0)
        return NET_SHELL_OLD;
    return NET_SHELL_DEFAULT;
}

/* ---- hosts and users ---- */

const char *Net_GetHost(const char *host)
{
    // One static buffer serves every path below, so a result is good only until the next call,
    // including calls made through net_bound_to.
    static char name[NET_HOSTLEN + 1];
    if (host == nullptr || strcasecmp(host, "localhost") == 0) {
        // One byte more than the longest name plus terminator, zero-filled and never filled to its
        // end. A name of NET_HOSTLEN + 1 characters thus shows up as too long instead of being
        // cut.
        char self[NET_HOSTLEN + 2] = {0};
        if (gethostname(self, sizeof self - 1) != 0 || self[0] == '\0')
            return nullptr;
        if (!net_fits(self, NET_HOSTLEN))
            return nullptr;
        // The machine's own name need not resolve; it is then used as it stands.
        if (!net_official(self, name))
            net_copy(name, sizeof name, self);
        return name;
    }
    if (!net_fits(host, NET_HOSTLEN) || *host == '\0') {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    in_addr a;
    if (inet_pton(AF_INET, host, &a) == 1) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr = a;
        char found[NI_MAXHOST];
        // NI_NAMEREQD makes the lookup fail for an address without a name, where it would
        // otherwise hand back the digits.
        if (getnameinfo(reinterpret_cast<sockaddr *>(&sa), sizeof sa, found, sizeof found, nullptr, 0,
                        NI_NAMEREQD) != 0 ||
            !net_fits(found, NET_HOSTLEN)) {
            errno = EHOSTUNREACH;
            return nullptr;
        }
        net_copy(name, sizeof name, found);
        return name;
    }
    if (!net_official(host, name)) {
        errno = EHOSTUNREACH;
        return nullptr;
    }
    return name;
}

const char *Net_GetUser(const char *host, const char *user)
{
    (void)host;
    static char name[NET_USERLEN + 1];
    // A given name is only checked for length. Without one, the login name of the terminal comes
    // first and Env_GetUser second.
    if (user != nullptr && *user != '\0') {
        if (!net_fits(user, NET_USERLEN)) {
            errno = EINVAL;
            return nullptr;
        }
        snprintf(name, sizeof name, "%s", user);
        return name;
    }
    char login[256];
    const char *who = getlogin_r(login, sizeof login) == 0 && login[0] != '\0' ? login : Env_GetUser();
    if (who == nullptr || *who == '\0' || !net_fits(who, NET_USERLEN)) {
        errno = ENOENT;
        return nullptr;
    }
    net_copy(name, sizeof name, who);
    return name;
}

// Null is no host here, although Net_GetHost takes it for the local machine.
int Net_IsHost(const char *host) { return host != nullptr && Net_GetHost(host) != nullptr ? 1 : 0; }

int Net_IsUser(const char *host, const char *user)
{
    // No login is tried: it is enough that the host resolves and Net_GetUser settles on a name.
    return Net_IsHost(host) && Net_GetUser(host, user) != nullptr ? 1 : 0;
}

/* ---- passwords ---- */

const char *Net_GetPassword(const char *host, const char *user, const char *password, int port)
{
    const char *h = Net_GetHost(host);
    if (h == nullptr || *h == '\0')
        return nullptr;
    // Host and user are copied out of their static buffers, because the password search resolves
    // further names.
    std::string resolved = h;
    const char *u = Net_GetUser(resolved.c_str(), user);
    if (u == nullptr || *u == '\0')
        return nullptr;
    std::string who = u;
    return net_password(resolved.c_str(), who.c_str(), password, port);
}

// A null password answers 1 as soon as host and user resolve, since the no-password marker is not
// null.
int Net_IsPassword(const char *host, const char *user, const char *password, int port)
{
    return Net_GetPassword(host, user, password, port) != nullptr ? 1 : 0;
}

int Net_AddEncodedPassword(const char *host_and_encoded)
{
    net_state_t &st = net_state();
    const char *colon = host_and_encoded != nullptr ? strchr(host_and_encoded, ':') : nullptr;
    // The first colon divides host from encoded text. The host must have 1 to NET_HOSTLEN
    // characters and the encoded part must not be empty. Duplicates are kept, and the earlier one
    // is tried first.
    if (colon == nullptr || colon == host_and_encoded || colon - host_and_encoded > NET_HOSTLEN ||
        colon[1] == '\0' || !net_fits(colon + 1, 4 * NET_HOSTLEN)) {
        errno = EINVAL;
        return 0;
    }
    if (st.passwords.size() >= NET_MAXPASSWORDS) {
        errno = ENOSPC;
        return 0;
    }
    // An exception must not leave a function with C linkage, so a failed allocation becomes
    // ENOMEM.
    try {
        st.passwords.emplace_back(host_and_encoded);
    } catch (...) {
        errno = ENOMEM;
        return 0;
    }
    return 1;
}

int Net_AddPassword(const char *host, const char *password)
{
    // A colon in the host would move the split that the first colon marks, so it is refused. The
    // host is not resolved here but when a password is looked up.
    if (host == nullptr || *host == '\0' || strchr(host, ':') != nullptr || password == nullptr) {
        errno = EINVAL;
        return 0;
    }
    const char *encoded = net_encode_with(password);
    if (encoded == nullptr) {
        errno = EINVAL;
        return 0;
    }
    std::string text = std::string(host) + ":" + encoded;
    int ok = Net_AddEncodedPassword(text.c_str());
    net_wipe(text);
    return ok;
}

// The pointer leads into the store itself, so it must not be used after a password is added or the
// store is cleared.
const char *Net_GetEncodedPassword(int index)
{
    const auto &list = net_state().passwords;
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        return nullptr;
    return list[static_cast<size_t>(index)].c_str();
}

int Net_DecodePassword(const char *encoded, char *buffer, int size)
{
    if (encoded == nullptr || buffer == nullptr || size < 1) {
        errno = EINVAL;
        return 0;
    }
    /* A stored text decodes from its encoded part: host names hold no ':'. */
    const char *colon = strchr(encoded, ':');
    const char *plain = net_decode_with(colon != nullptr ? colon + 1 : encoded);
    if (plain == nullptr) {
        errno = EINVAL;
        return 0;
    }
    size_t n = strlen(plain);
    // size counts the zero byte, so 8 characters need a size of 9. On failure the buffer is left
    // untouched.
    if (n + 1 > static_cast<size_t>(size)) {
        errno = ERANGE;
        return 0;
    }
    memcpy(buffer, plain, n + 1);
    return 1;
}

void Net_ClearPasswords(void)
{
    // Wiping comes before clear, which would only give the storage back with the text still in it.
    for (std::string &s : net_state().passwords)
        net_wipe(s);
    net_state().passwords.clear();
}

/* ---- sessions ---- */

int net_Open(const char *host, const char *user, const char *password, int port, const char *command)
{
    // Needs a settled password or the no-password marker; a search must have been done before.
    // With a command the socket carries that command's output; with a null command a shell is
    // started and the socket is ready for its input.
    if (host == nullptr || user == nullptr || password == nullptr || password == NET_FIND_PASSWORD) {
        errno = EINVAL;
        return -1;
    }
    bool nopass = net_IsNoPassword(password);
    if (port == NET_PORT_STANDARD)
        port = Net_GetServicePort(nopass ? "shell" : "exec", "tcp");
    if (port <= 0 || port > 65535) {
        errno = EINVAL;
        return -1;
    }
    std::string shell;
    if (command == nullptr)
        shell = net_shell(host, user, password, port);
    const char *run = command != nullptr ? command : shell.c_str();
    int sock = nopass ? net_Rcmd(host, port, user, user, run) : net_Rexec(host, port, user, password, run);
    if (sock < 0 || command != nullptr)
        return sock;
    char quoted[64];
    // The marker has 15 characters, some of them special to a shell, so it is quoted to 17 and
    // fits easily. The socket is handed out only after net_WaitDelim has succeeded.
    Net_QuoteArg("!Net@API#delim$", quoted, sizeof quoted);
    std::string echo = std::string("/bin/echo ") + quoted + "\n";
    if (!net_SendAll(sock, echo.c_str(), echo.size() + 1) || !net_WaitDelim(sock)) {
        // close may change errno, so the cause is kept across it.
        int err = errno;
        close(sock);
        errno = err;
        return -1;
    }
    return sock;
}

int Net_Open(Net_t **session, const char *host, const char *user, const char *password, int port,
             const char *command, const char *const *environment, const char *const *excluded)
{
    if (session == nullptr || command == nullptr) {
        errno = EINVAL;
        return 0;
    }
    *session = nullptr;
    const char *h = Net_GetHost(host);
    if (h == nullptr)
        return 0;
    // The session is built in this local record and copied to the heap only after everything was
    // sent. Until then *session stays null, and each failure after the password was stored wipes
    // it here.
    Net_t s{};
    snprintf(s.host, sizeof s.host, "%s", h);
    const char *u = Net_GetUser(s.host, user);
    if (u == nullptr)
        return 0;
    snprintf(s.user, sizeof s.user, "%s", u);
    const char *pw = net_password(s.host, s.user, password, port);
    if (pw == nullptr)
        return 0;
    snprintf(s.password, sizeof s.password, "%s", pw);
    s.port = static_cast<uint16_t>(port);
    s.start = time(nullptr);
    char quoted_file[sizeof s.status_file + 8];
    if (!net_status_name(s.start, s.status_file, sizeof s.status_file) ||
        Net_QuoteArg(s.status_file, quoted_file, sizeof quoted_file) < 0) {
        explicit_bzero(s.password, sizeof s.password);
        return 0;
    }
    s.sock = net_Open(s.host, s.user, s.password, port, nullptr);
    if (s.sock < 0) {
        explicit_bzero(s.password, sizeof s.password);
        return 0;
    }
    // The leading newline ends the command's line, so $? is the command's own status. The file is
    // written on the remote host, where Net_Close reads it.
    std::string status_line = std::string("\n/bin/echo $? > ") + quoted_file;
    // The order is what the shell executes: exports, command, status line, exit. The first short
    // send stops the chain.
    bool sent = net_send_env(s.sock, environment, excluded) && net_SendAll(s.sock, command, strlen(command) + 1) &&
                net_SendAll(s.sock, status_line.c_str(), status_line.size() + 1) &&
                net_SendAll(s.sock, "\nexit\n", sizeof "\nexit\n");
    Net_t *made = sent ? static_cast<Net_t *>(malloc(sizeof(Net_t))) : nullptr;
    if (made == nullptr) {
        int err = sent ? ENOMEM : errno;
        close(s.sock);
        explicit_bzero(s.password, sizeof s.password);
        errno = err;
        return 0;
    }
    *made = s;
    // Only the stack copy is wiped; the heap record keeps the password for the second login in
    // Net_Close.
    explicit_bzero(s.password, sizeof s.password);
    *session = made;
    return 1;
}

int Net_Read(Net_t *session, char *buffer, int size)
{
    if (session == nullptr || buffer == nullptr || size < 1) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        // One byte is held back for the terminator, so a 4096-byte buffer takes at most 4095
        // bytes. The answer is 0 at the end of the output and -1 on an error, with an empty text
        // in both cases.
        ssize_t n = recv(session->sock, buffer, static_cast<size_t>(size - 1), 0);
        if (n < 0 && errno == EINTR)
            continue;
        buffer[n > 0 ? n : 0] = '\0';
        return static_cast<int>(n);
    }
}

int Net_Close(Net_t **session)
{
    if (session == nullptr || *session == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Net_t *s = *session;
    char rest[4096];
    // The shell writes the status file before it exits, so reading to the end of the output makes
    // sure that the file is there before it is asked for.
    while (Net_Read(s, rest, sizeof rest) > 0) {
    }
    // A failure here or in the send below returns -1 with the session still open and owned by the
    // caller, who can call again or use Net_Drop.
    int second = net_Open(s->host, s->user, s->password, s->port, nullptr);
    if (second < 0)
        return -1;
    char quoted[sizeof s->status_file + 8];
    Net_QuoteArg(s->status_file, quoted, sizeof quoted);
    std::string request = std::string("/bin/cat ") + quoted + "\n/bin/rm -f " + quoted + "\nexit\n";
    if (!net_SendAll(second, request.data(), request.size())) {
        close(second);
        return -1;
    }
    int status = net_ReadStatus(second);
    close(second);
    close(s->sock);
    net_free_session(session);
    return status;
}

// Ends a session without asking for its status. A session that Net_Close has already freed is null
// and is left alone.
void Net_Drop(Net_t **session)
{
    if (session == nullptr || *session == nullptr)
        return;
    close((*session)->sock);
    net_free_session(session);
}

int Net_Cmd(const char *host, const char *user, const char *password, int port, const char *command)
{
    // The socket returned belongs to the caller, who reads the output and closes it. A password
    // given outright is used without a trial login, as net_Open itself logs in.
    if (command == nullptr)
        return -1;
    const char *h = Net_GetHost(host);
    if (h == nullptr)
        return -1;
    std::string resolved = h;
    const char *u = Net_GetUser(resolved.c_str(), user);
    if (u == nullptr)
        return -1;
    std::string who = u;
    std::string pw;
    if (password == nullptr) {
        pw = NET_NOPASS;
    } else if (password == NET_FIND_PASSWORD) {
        const char *found = net_password(resolved.c_str(), who.c_str(), password, port);
        if (found == nullptr)
            return -1;
        pw = found;
    } else {
        pw = password;
    }
    int sock = net_Open(resolved.c_str(), who.c_str(), pw.c_str(), port, command);
    net_wipe(pw);
    return sock < 0 ? -1 : sock;
}

char *Net_GetSystem(const char *host, const char *user, const char *password, int port, char *buffer, int size)
{
    return net_uname(host, user, password, port, "/bin/uname -s", buffer, size);
}

char *Net_GetRelease(const char *host, const char *user, const char *password, int port, char *buffer, int size)
{
    return net_uname(host, user, password, port, "/bin/uname -r", buffer, size);
}

int Net_IsDir(const char *host, const char *user, const char *password, int port, const char *path)
{
    char quoted[NET_TEST_MAX + 1];
    if (path == nullptr || Net_QuoteArg(path, quoted, sizeof quoted) < 0)
        return 0;
    // The test adds 7 characters around the quoted path: /tmp gives [ -d /tmp ], 11 in all. A
    // longer result than NET_TEST_MAX answers 0 without connecting.
    std::string test = std::string("[ -d ") + quoted + " ]";
    if (test.size() > NET_TEST_MAX)
        return 0;
    Net_t *session = nullptr;
    if (!Net_Open(&session, host, user, password, port, test.c_str(), nullptr, nullptr))
        return 0;
    int status = Net_Close(&session);
    // Does nothing after a successful Net_Close, which set the pointer to null; after a failed one
    // it closes and frees the session.
    Net_Drop(&session);
    return status == 0 ? 1 : 0;
}

/* ---- .netrc ---- */

const char *Net_ruserpass(const char *host, const char **login, const char **password)
{
    // The answers point into these buffers until a later call overwrites them. *login and
    // *password change only when a matching entry supplies them, and host is returned in every
    // case.
    static char login_buf[1024], password_buf[1024];
    if (login == nullptr || password == nullptr)
        return host;
    const char *name = Env_GetUser();
    struct passwd *pw = name != nullptr && *name != '\0' ? getpwnam(name) : nullptr;
    if (pw == nullptr || pw->pw_dir == nullptr || host == nullptr)
        return host;
    const std::string &dir = net_state().netrc_dir;
    std::string path = dir.empty() ? pw->pw_dir : dir;
    if (path.empty() || (path.back() != '/' && path.back() != '\\'))
        path += "/";
    path += ".netrc";
    uid_t owner = pw->pw_uid;
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. The checks below use the
    // open descriptor, so they concern the very file that is read.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return host;
    struct stat st;
    /* Passwords in a file others can read, or one another user could have written,
     * are not taken. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || (st.st_mode & 077) != 0) {
        close(fd);
        return host;
    }
    // After success the stream owns the descriptor and fclose closes both; after failure it must
    // be closed by hand.
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
        return host;
    }
    // These live outside the line loop, so a keyword may stand on one line and its value on the
    // next.
    enum { NONE, MACHINE, LOGIN, PASSWORD } pending = NONE;
    bool applies = false, machine_matched = false;
    char line[1024];
    while (fgets(line, sizeof line, f) != nullptr) {
        char *save = nullptr;
        for (char *w = strtok_r(line, " \t\n\r", &save); w != nullptr; w = strtok_r(nullptr, " \t\n\r", &save)) {
            // An awaited value is taken before keywords are looked at, so a password spelled
            // "machine" is read as a password.
            if (pending == MACHINE) {
                applies = strcasecmp(w, host) == 0;
                machine_matched = machine_matched || applies;
            } else if (pending == LOGIN || pending == PASSWORD) {
                if (applies) {
                    char *out = pending == LOGIN ? login_buf : password_buf;
                    snprintf(out, sizeof login_buf, "%s", w);
                    (pending == LOGIN ? *login : *password) = out;
                }
            } else if (strcmp(w, "machine") == 0) {
                pending = MACHINE;
                continue;
            } else if (strcmp(w, "default") == 0) {
                // A default entry counts only while no machine entry has matched. Among entries
                // that apply, a later value replaces an earlier one.
                applies = !machine_matched;
            } else if (strcmp(w, "login") == 0) {
                pending = LOGIN;
                continue;
            } else if (strcmp(w, "password") == 0) {
                pending = PASSWORD;
                continue;
            }
            // Reached after a value, "default" or an unknown word; the keywords that await a value
            // skip it with continue.
            pending = NONE;
        }
    }
    // The line buffer may still hold a password.
    explicit_bzero(line, sizeof line);
    fclose(f);
    return host;
}

/* ---- the built-in module "Net" ---- */

int Net_Ccall_AddEncodedPassword(const char *host_and_encoded) { return Net_AddEncodedPassword(host_and_encoded); }

const char *Net_Ccall_GetEncodedPassword(int index)
{
    const char *s = Net_GetEncodedPassword(index);
    // An index outside the list gives an empty text. It cannot be mistaken for an entry, as each
    // stored text has at least a host, a colon and one more character.
    return s != nullptr ? s : "";
}

int Net_Ccall_GetPort(const char *service, const char *protocol) { return Net_GetServicePort(service, protocol); }

} // extern "C"
