// The name service: the sqlhosts entry of a server, the members of a server group and
// the directories of DBPATH become the registry of candidate servers, in the order a
// connect tries them.
#include "net/ns.h"

#include "net/netcom.h"
#include "net/osuser.h"
#include "base/genv.h"
#include "base/gpath.h"
#include "base/tcb.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// Every pooled allocation below names this pool, and the matching meFree, frNSEntry and frNSReg
// calls pass the same number, so both sides have to change together.
constexpr int kPool = 1;

// A null source gives a copy of the empty string, so a null result here means that memory ran out.
// Callers that must keep "not set" apart from "empty" test the source before they call.
char *dup(const char *s) { return meStrDup(kPool, s != nullptr ? s : ""); }

bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }

// The code goes into ctl and oserr is cleared, so no earlier system error stays beside it. The -1
// lets nsGetRegistry leave with a single return statement.
int fail(ASF_Ctl *ctl, int code)
{
    ctl->asfcode = code;
    ctl->oserr = 0;
    return -1;
}

// The two strings are duplicated rather than shared, which is what lets the callers run
// sqlh_free_options on the parsed options right after this call. Absent strings stay null instead
// of becoming empty ones.
void copy_opts(NSOpts *to, SqlhostsOptions *from)
{
    to->security = from->security;
    to->netrc = from->rflag;
    to->keepalive = from->keepalive;
    to->bufsize = from->bufsize;
    to->mux = from->mvalue;
    memcpy(to->g, from->group, sizeof to->g);
    memcpy(to->e, from->endgroup, sizeof to->e);
    to->c = from->randstart;
    to->i = from->ivalue;
    to->csm = from->csm != nullptr ? dup(from->csm) : nullptr;
    to->pam = from->pam_serv != nullptr ? dup(from->pam_serv) : nullptr;
    to->pammode = from->pamauth;
}

// The user identity of an entry: the caller's user block, or, when the caller gives no
// password, the host is another machine (or TQZ_NETRC_LOOKUP is set), the user kind is
// 1 or 17 and the entry's r option is on, the login and password of the user's .netrc
// entry for the host (read only when the file is the user's own and private). Such a
// password still goes only over SSL or to a loopback address (pfConReq).
int get_usrid(const UserBlock *user, NSEntry *e, const char *host = nullptr)
{
    // A user block without a name is refused. nsGetRegistry puts the current login name in its
    // place beforehand for kind 0 and for a nameless kind 1, so this mostly concerns other callers
    // and kind 16.
    if (user == nullptr || user->name == nullptr)
        return -1;
    e->user.kind = user->kind;
    e->user.w1 = user->w1;
    e->user.w2 = user->kind == 16 ? user->w2 : 0;
    const bool given = user->password != nullptr && user->password[0] != 0;
    // The .netrc step needs a host. nsGetRegistry passes none for a host|service|protocol
    // reference, so such an entry takes the caller's identity as it is.
    if (host != nullptr && host[0] != 0) {
        char me[ASF_HOSTBUF] = "";
        const bool local = rhostname(me, sizeof me) == 0 && strcmp(me, host) == 0;
        if (_osnrcwanted(given, local, user->kind, e->opts.netrc & 1)) {
            char login[257] = "", password[257] = "";
            const int r = _osnrclookup(host, user->name, login, password);
            if (r == 0 && password[0] != 0) {
                // The entry becomes a password login of kind 1 even if the caller came with kind
                // 17. A .netrc entry without a login is used with the caller's own name.
                e->user.kind = 1;
                e->user.name = dup(login[0] != 0 ? login : user->name);
                e->user.password = e->user.name != nullptr ? dup(password) : nullptr;
                // The stack copy is wiped as soon as the pooled copy exists, and again on the path
                // below where no password was found. explicit_bzero is used because a plain memset
                // of a dying buffer may be optimised away.
                explicit_bzero(password, sizeof password);
                if (e->user.password == nullptr) {
                    // The name is released and its pointer cleared, because nsAddEntry runs
                    // frNSEntry on the same entry after an error and would otherwise free it a
                    // second time.
                    meFree(reinterpret_cast<void *>(intptr_t(kPool)), e->user.name);
                    e->user.name = nullptr;
                    return ASFE_NOMEM;
                }
                return 0;
            }
            explicit_bzero(password, sizeof password);
            // Any other lookup failure, or an entry without a password, falls through to the
            // caller's own name and password below.
            if (r == ASFE_NOMEM)
                return ASFE_NOMEM;
        }
    }
    e->user.name = dup(user->name);
    if (e->user.name == nullptr)
        return ASFE_NOMEM;
    if (user->password != nullptr) {
        e->user.password = dup(user->password);
        if (e->user.password == nullptr)
            return ASFE_NOMEM;
    }
    return 0;
}

// The product's directory (the trusted root in a privileged process), ending in '/';
// false when its setting is refused (too long).
bool product_dir(std::string *base)
{
    const char *dir = idx_ggetenv("TESSARONDIR", -1);
    if (gerrno == -4)  // a value too long answers the configured one: not this setting
        return false;
    *base = dir != nullptr && dir[0] != 0 ? dir : "/usr/tessaron";
    if (base->back() != '/')
        *base += '/';
    return true;
}

// True for 1 to max characters. With max 8, "abcdefgh" passes and a ninth character fails. Letters
// are taken from ASCII alone, so the locale cannot widen the set, and since '/' and '.' are
// refused, a word that passes cannot lead out of the directory it is appended to.
bool word_of(const char *s, size_t max, bool underscore)
{
    size_t n = 0;
    for (; s[n] != 0; n++) {
        unsigned char c = static_cast<unsigned char>(s[n]);
        if (n >= max || !(isascii(c) && (isalnum(c) || (underscore && c == '_'))))
            return false;
    }
    return n > 0;
}

// The file-name word of a program of the product: the setting, else its default.
// False when the setting is not a plain word.
bool program_word(const char *setting, const char *dflt, std::string *word)
{
    const char *v = ggetenv(setting);
    *word = v != nullptr && v[0] != 0 ? v : dflt;
    return word_of(word->c_str(), NS_WORDMAX, true);
}

// The parts of an address through a program of the product on this machine: the host
// field "&ipcpip&HOST&SERVICE&PROTOCOL" (tail appended), the program DIR/bin/NAME.
int program_addr(const SqlhostsEntry *rec, const std::string &tail, const std::string &name,
                 char *host, char *service, char *protocol)
{
    // '&' separates the fields inside the host part and '|' separates the parts of the whole
    // address. A field holding either one would shift those after it, so the record is refused
    // rather than escaped.
    for (const char *f : {rec->hostname, rec->servicename, rec->protocol})
        if (strchr(f, '&') != nullptr || strchr(f, '|') != nullptr)
            return -1;
    std::string h = std::string("&ipcpip&") + rec->hostname + "&" + rec->servicename + "&" + rec->protocol + tail;
    std::string prog;
    if (!product_dir(&prog))
        return -1;
    prog += "bin/" + name;
    // These limits are what make the strcpy calls below fit: at most 511 characters and a
    // terminator go into host, and at most 286 and a terminator into service. The protocol text
    // needs 7 of its 9 bytes.
    if (h.size() >= NS_ADDRPART || prog.size() >= NS_PROGMAX)
        return -1;
    strcpy(host, h.c_str());
    strcpy(service, prog.c_str());
    strcpy(protocol, "ipcpip");
    return 0;
}

// ASCII letters of the last path component lower-cased (bytes of other characters kept).
std::string lower_last(const std::string &name)
{
    // "/Data/Stores" becomes "/Data/stores". A name ending in '/' has an empty last component and
    // comes back unchanged.
    std::string out = name;
    size_t slash = out.rfind('/');
    for (size_t k = slash == std::string::npos ? 0 : slash + 1; k < out.size(); k++)
        if (isascii(static_cast<unsigned char>(out[k])))
            out[k] = char(tolower(static_cast<unsigned char>(out[k])));
    return out;
}

// The directories of DBPATH: each element is //server[/dir] or a plain directory; its
// server's entries (or the main list's) are added with the joined database name.
int do_dbpath(asf_fbuf *file, const char *dbname, const SqlhostsGroup *main, const UserBlock *user,
              NSReg *reg)
{
    // An unset or empty DBPATH is not an error, and neither is a registry that is already full:
    // nothing more is added and the entries gathered so far stand.
    const char *dbpath = getenv("DBPATH");
    if (dbpath == nullptr || dbpath[0] == 0 || reg->count >= NS_MAXENTRIES)
        return 0;
    std::string all = dbpath;
    size_t at = 0;
    // At most 100 elements are looked at. For the last element, at is set to one past the size,
    // which ends the loop. Empty elements, as in "a::b", are passed over but still count toward
    // the 100.
    for (int n = 0; n < 100 && at <= all.size() && reg->count <= 100; n++) {
        size_t end = all.find(':', at);
        std::string el = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? all.size() + 1 : end + 1;
        if (el.empty())
            continue;
        if (el.size() > NS_DBNMAX)
            return -373;
        std::string server, dir = el;
        // "//srv/data" gives server "srv" and directory "data", while "//srv//data" keeps the
        // slash and gives "/data". In "///data" the server is empty, so the main list is used with
        // directory "data".
        if (el.rfind("//", 0) == 0) {
            size_t slash = el.find('/', 2);
            server = el.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
            dir = slash == std::string::npos ? "" : el.substr(slash + 1);
        }
        // One slash is put between directory and name unless the directory already ends in one:
        // "/data" and "/data/" both give "/data/stores" for "stores". Without a directory the name
        // stands alone.
        std::string joined = dir.empty() ? dbname : dir + (dir.back() == '/' ? "" : "/") + dbname;
        if (joined.size() > NS_DBNMAX)
            return -373;
        SqlhostsGroup list{};
        SqlhostsEntry *one = nullptr;
        int32_t skip = 0;
        const SqlhostsGroup *use = main;
        if (!server.empty()) {
            one = static_cast<SqlhostsEntry *>(calloc(1, sizeof(SqlhostsEntry)));
            if (one == nullptr)
                return ASFE_NOMEM;
            int r = getSvrInfo(file, server.c_str(), one);
            // A server that sqlhosts lacks does not end the walk. A placeholder record carries its
            // name, and the skip code makes nsAddEntry list it without an address or a user.
            if (r == -25555 || r == -1) {
                snprintf(one->dbservername, sizeof one->dbservername, "%s", server.c_str());
                skip = NS_SKIP_NOSERVER;
            } else if (r != 0) {
                free(one);
                return r;
            } else if (is(one->nettype, "group")) {
                r = GetSvrGroup(file, server.c_str(), one, &list);
                free(one);
                one = nullptr;
                if (r != 0)
                    return r;
                use = &list;
            }
            if (one != nullptr) {
                // The list takes ownership of the record here, so sqlh_free_group below releases
                // it and there is no separate free.
                list.count = 1;
                list.first = one;
                use = &list;
            }
        }
        int r = 0;
        for (const SqlhostsEntry *rec = use->first; r == 0 && rec != nullptr; rec = rec->next) {
            if (nsOmit(rec, joined.c_str()))
                continue;
            // The server argument is null because the name came from DBPATH. That makes nsAddEntry
            // resolve the real path when the record is a local "se" server.
            r = nsAddEntry(file, rec, joined.c_str(), user, reg, nullptr, skip);
        }
        // The main list belongs to nsGetRegistry, which still needs to free it, so just a list
        // built for this element is released.
        if (use == &list)
            sqlh_free_group(&list);
        if (r != 0)
            return r;
    }
    return 0;
}

}  // namespace

extern "C" {

int nsInit(ASF_Ctl *) { return 0; }
int nsTerm(ASF_Ctl *) { return 0; }

int nsIsGateway(const SqlhostsEntry *rec)
{
    const char *t = rec->prefix;
    return !(t[0] == 0 || is(t, "on") || is(t, "ol") || is(t, "se") || is(t, "raw") || is(t, "dr"));
}

int nsIsTransBridge(const SqlhostsEntry *) { return 0; }

// The type is compared first, so the host name is fetched for "se" records alone. If it cannot be
// had, the record counts as remote.
int nsIsLocalSE(const SqlhostsEntry *rec)
{
    char me[ASF_HOSTBUF] = "";
    return is(rec->prefix, "se") && rhostname(me, sizeof me) == 0 && is(me, rec->hostname);
}

// "/data/Stores" is looked up as "/data/stores.dbs". A name ending in '/' is taken as the
// directory itself: the slash is dropped, the case is kept and no suffix is added, and a lone "/"
// stays as it is. A name over NS_DBNMAX counts as missing.
int nsDbnExist(const char *name)
{
    if (name == nullptr || name[0] == 0)
        return 1;
    std::string path = name;
    if (path.size() > NS_DBNMAX)
        return 0;
    if (path.back() == '/')
        path = path.size() > 1 ? path.substr(0, path.size() - 1) : path;
    else
        path = lower_last(path) + ".dbs";
    return access(path.c_str(), F_OK) == 0;
}

// A local "se" record is judged by whether the directory exists. An "on" or "ol" record is left
// out when the joined name holds a path, so "data/stores" is omitted while "stores" and
// "//srv/stores" stay. Other types, and any record without a name, are kept.
int nsOmit(const SqlhostsEntry *rec, const char *name)
{
    const bool named = name != nullptr && name[0] != 0;
    if (nsIsLocalSE(rec) && named)
        return !nsDbnExist(name);
    if (!is(rec->prefix, "ol") && !is(rec->prefix, "on"))
        return 0;
    return named && strchr(name, '/') != nullptr && strncmp(name, "//", 2) != 0;
}

int nsExpandDbn(asf_fbuf *file, const SqlhostsEntry *rec, const char *name, SqlhostsEntry *copy,
                char *real)
{
    *copy = *rec;
    // The copy stands alone: with the link kept, it would still point into the caller's list,
    // whose entries are freed elsewhere.
    copy->next = nullptr;
    real[0] = 0;
    std::string n = lower_last(name != nullptr ? name : "");
    if (n.size() > NS_DBNMAX)
        return -1;
    char host[ASF_HOSTBUF] = "";
    int r = _osrealdbn(n.c_str(), real, NS_DBNMAX + 1, host, sizeof host);
    if (r != 0)
        return r;
    // No host, or one that is this record's host or server name, means the given record already
    // serves the path, and the copy made above is the answer.
    if (host[0] == 0 || is(host, rec->hostname) || is(host, rec->dbservername))
        return 0;
    // The directory lies on a mount of another machine: its server serves the name.
    r = getSvrInfo(file, host, copy);
    // The lookup wrote into copy, so it is filled again from rec before the name is replaced. The
    // precision of 128 matches NS_SRVMAX.
    if (r == -25555 || r == -1) {
        *copy = *rec;
        copy->next = nullptr;
        snprintf(copy->dbservername, sizeof copy->dbservername, "%.128s", host);
        return NS_SKIP_NOMOUNT;
    }
    if (r != 0)
        *copy = *rec;
    return r;
}

// For type "abc", protocol "tcp", host "db1" and service "9088", the host part is
// "&ipcpip&db1&9088&tcp&se&abc" and the program is bin/tsgwabctcp under the product's directory.
// Type and protocol become part of a file name, which is why both must pass word_of first.
int nsGWAddr(const SqlhostsEntry *rec, char *host, char *service, char *protocol)
{
    std::string word;
    if (!program_word("TESSARONGATEWAY", "tsgw", &word) || !word_of(rec->prefix, 8, false) ||
        !word_of(rec->protocol, 8, false))
        return -1;
    return program_addr(rec, std::string("&se&") + rec->prefix, word + rec->prefix + rec->protocol, host,
                        service, protocol);
}

// Works like nsGWAddr, but the server type appears neither in the host part nor in the program
// name, so it is not checked.
int nsTBAddr(const SqlhostsEntry *rec, char *host, char *service, char *protocol)
{
    std::string word;
    if (!program_word("TESSARONBRIDGE", "tstb", &word) || !word_of(rec->protocol, 8, false))
        return -1;
    return program_addr(rec, "", word + rec->protocol, host, service, protocol);
}

int nsGenAddr(const SqlhostsEntry *rec, NSEntry *e)
{
    // The protocol limit of 8 matches the 9-byte buffers that hold one elsewhere. It is checked
    // before the gateway branch, so it covers both address forms.
    if (strlen(rec->hostname) > 256 || strlen(rec->protocol) > 8)
        return -1;
    std::string a;
    if (nsIsGateway(rec)) {
        char host[NS_ADDRPART], service[NS_PROGMAX], protocol[9];
        if (nsGWAddr(rec, host, service, protocol) != 0)
            return -1;
        a = std::string(host) + "|" + service + "|" + protocol;
    } else {
        std::string service = rec->servicename;
        // With the default directory, "tool" becomes "/usr/tessaron/lib/tool" and "bin/tool"
        // becomes "/usr/tessaron/bin/tool". A service starting with '/' is used as written. The
        // length is checked after this expansion, since that is the path to be started.
        if (is(rec->protocol, "ipcpip") && service.compare(0, 1, "/") != 0) {
            // The service of a pipe entry names a program: a relative one lies under the
            // product's directory, in lib/ when it is a bare name.
            std::string base;
            if (!product_dir(&base))
                return -1;
            service = base + (service.find('/') == std::string::npos ? "lib/" : "") + service;
        }
        if (is(rec->protocol, "ipcpip") && service.size() >= NS_PROGMAX)
            return -1;
        a = std::string(rec->hostname) + "|" + service + "|" + rec->protocol;
    }
    e->addrkind = 1;
    e->addr = dup(a.c_str());
    return e->addr == nullptr ? ASFE_NOMEM : 0;
}

// An address or database reference needs text; the two other kinds, 0 and 7, are accepted without
// it. The user kinds let in are 0, 1 and 16. Kind 17 is refused from a caller, and nsGetRegistry
// sets it itself once this check has passed.
int nsChkRegArgs(ASF_Ctl *, const UserBlock *user, const NSDbRef *ref, NSReg **out)
{
    if (user == nullptr || ref == nullptr || out == nullptr)
        return -1;
    bool text = ref->text != nullptr && ref->text[0] != 0;
    if (!((ref->kind == NS_REF_ADDR || ref->kind == NS_REF_DB) ? text
                                                                : ref->kind == 0 || ref->kind == 7))
        return -1;
    return user->kind == 0 || user->kind == 1 || user->kind == 16 ? 0 : -1;
}

// Both outputs are cleared first, so a part the text does not name comes back empty. The '@' form
// is tried before the "//" form, and text matching neither is taken whole as the database.
int parseDbenv(const char *text, char *server, char *database)
{
    server[0] = database[0] = 0;
    if (text == nullptr || text[0] == 0)
        return 0;
    std::string t = text;
    if (strchr(text, '@') != nullptr) {
        int err = 0;
        // The scanner decides which '@' separates the two parts. If there is one in the text but
        // the scanner finds no separator, the result is -909. "stores@srv rest" gives database
        // "stores" and server "srv", cut at the first space.
        int at = scan_for_at(text, &err);
        if (err != 0 || at < 0 || size_t(at) >= t.size())
            return -909;
        std::string db = t.substr(0, size_t(at));
        std::string srv = t.substr(size_t(at) + 1);
        srv = srv.substr(0, srv.find(' '));
        if (db.size() > NS_DBNMAX || srv.size() > NS_SRVMAX)
            return -909;
        strcpy(database, db.c_str());
        strcpy(server, srv.c_str());
        return 0;
    }
    if (t.rfind("//", 0) == 0) {
        size_t slash = t.find('/', 2);
        std::string srv = t.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (srv.size() > NS_SRVMAX)
            return -906;
        // The database keeps its leading slash: "//srv/stores" gives "/stores". nsGetRegistry
        // removes it afterwards for the server types that take a plain name.
        std::string db = slash == std::string::npos ? "" : t.substr(slash);
        db = db.substr(0, db.find(' '));
        if (db.size() > NS_DBNMAX)
            return -909;
        strcpy(server, srv.c_str());
        strcpy(database, db.c_str());
        return 0;
    }
    if (t.size() > NS_DBNMAX)
        return -909;
    strcpy(database, text);
    return 0;
}

// Fills the slot just past the last entry and raises count as the final step, so a failed entry is
// never counted. The record's strings are duplicated, which lets the caller free its sqlhosts list
// afterwards.
int nsAddEntry(asf_fbuf *file, const SqlhostsEntry *given, const char *dbname, const UserBlock *user,
               NSReg *reg, const char *server, int32_t skip)
{
    if (given == nullptr || reg == nullptr || reg->count >= NS_MAXENTRIES || reg->count < 0)
        return -1;
    NSEntry *e = &reg->entry[reg->count];
    *e = NSEntry{};
    std::string db = dbname != nullptr ? dbname : "";
    // A database of a local "se" server named without its server: the real path, on the
    // server of the machine that holds it.
    SqlhostsEntry copy = *given;
    const SqlhostsEntry *rec = given;
    // A server given by name suppresses the path lookup, and the database then goes in as written.
    // Otherwise the record itself may change to that of the machine holding the directory, so the
    // code below reads rec and not given.
    if ((server == nullptr || server[0] == 0) && nsIsLocalSE(given)) {
        char real[NS_DBNMAX + 1];
        int r = nsExpandDbn(file, given, db.c_str(), &copy, real);
        if (r == NS_SKIP_NOMOUNT)
            skip = NS_SKIP_NOMOUNT;
        else if (r != 0)
            return r;
        db = real;
        rec = &copy;
    }
    // "/data/stores/" is stored as "/data/stores"; the size test keeps a lone "/" intact.
    if (db.size() > 1 && db.back() == '/')
        db.pop_back();
    // One byte less than the field is copied at most, and the terminator comes from the slot
    // having been zeroed above.
    memcpy(e->srvtype, rec->prefix, strnlen(rec->prefix, sizeof e->srvtype - 1));
    snprintf(e->protoname, sizeof e->protoname, "%s", nsIsGateway(rec) ? "ipcpip" : rec->protocol);
    // The option parser takes a record it may write to, so it gets a copy and the caller's record
    // stays as it was.
    SqlhostsEntry parse = *rec;
    SqlhostsOptions o{};
    int r = ASF_ParseSqlhOptions(&parse, &o);
    if (r == 0) {
        copy_opts(&e->opts, &o);
        sqlh_free_options(&o);
        e->server = dup(rec->dbservername);
        e->database = dup(db.c_str());
        if (e->server == nullptr || e->database == nullptr)
            r = ASFE_NOMEM;
    }
    e->skip = skip;
    // A skipped entry ends up with options, server and database but no address and no user, and it
    // still takes its place in the order.
    if (r == 0 && skip == 0) {
        r = nsGenAddr(rec, e);
        if (r == 0)
            r = get_usrid(user, e, rec->hostname);
    }
    // Whatever was allocated before the failure is released. The slot began zeroed, so unset
    // pointers are null, and it is zeroed again so that no freed pointer stays in it.
    if (r != 0) {
        frNSEntry(kPool, e, 0);
        *e = NSEntry{};
        return r;
    }
    reg->count++;
    return 0;
}

// Entries go in by list order, which becomes the connect order. A chain shorter than its count
// gives -1. Entries added before an error stay in the registry, and nsGetRegistry then frees it as
// a whole.
int nsAddGroup(asf_fbuf *file, const SqlhostsGroup *list, const char *dbname, const UserBlock *user,
               NSReg *reg, const char *server, int32_t skip)
{
    const SqlhostsEntry *rec = list->first;
    for (int k = 0; k < list->count; k++, rec = rec->next) {
        if (rec == nullptr)
            return -1;
        int r = nsAddEntry(file, rec, dbname, user, reg, server, skip);
        if (r != 0)
            return r;
    }
    return 0;
}

int nsGetRegistry(ASF_Ctl *ctl, int nodbpath, const UserBlock *user, const NSDbRef *ref,
                  NSReg **out, const SqlEnv *env, int32_t *flags)
{
    if (ctl == nullptr)
        return -1;
    if (nsChkRegArgs(ctl, user, ref, out) != 0)
        return fail(ctl, ASFE_BADREQ);
    *out = nullptr;
    auto *reg = static_cast<NSReg *>(meAlloc(reinterpret_cast<void *>(intptr_t(kPool)), sizeof(NSReg)));
    if (reg == nullptr)
        return fail(ctl, ASFE_NOMEM);
    UserBlock me{};
    char curname[257] = "";
    // The replacement block and its name live on this stack frame. That is enough because
    // get_usrid duplicates the name into the entry.
    if (user->kind == 0 || (user->kind == 1 && user->name == nullptr)) {
        if (getCurUser(curname, sizeof curname) != 0) {
            frNSReg(kPool, reg);
            return fail(ctl, -25590);
        }
        me.kind = 17;
        me.name = curname;
        user = &me;
    }
    char server[NS_SRVMAX + 1] = "", db[NS_DBNMAX + 1] = "";
    int r = 0;
    if (ref->kind == NS_REF_DB)
        r = parseDbenv(ref->text, server, db);
    asf_fbuf *file = nullptr;
    SqlhostsGroup list{};
    SqlhostsEntry *rec = nullptr;
    bool fromenv = false;
    if (r == 0 && ref->kind == NS_REF_ADDR) {
        std::string t = ref->text;
        // In "db1|9088|tcp|k=1" a is 3 and b is 8, giving address "db1|9088|tcp", server name
        // "db1" and options "k=1". Host, service and the text after the second bar must not be
        // empty. This form is built without opening sqlhosts.
        size_t a = t.find('|'), b = a == std::string::npos ? a : t.find('|', a + 1);
        if (a == std::string::npos || b == std::string::npos || a == 0 || b == a + 1 || b + 1 >= t.size()) {
            r = -25557;
        } else {
            std::string proto = t.substr(b + 1);
            std::string opts = proto.find('|') != std::string::npos ? proto.substr(proto.find('|') + 1) : "";
            proto = proto.substr(0, proto.find('|'));
            NSEntry *e = &reg->entry[0];
            r = get_usrid(user, e);
            SqlhostsEntry tmp{};
            snprintf(tmp.options, sizeof tmp.options, "%s", opts.c_str());
            SqlhostsOptions o{};
            if (r == 0)
                r = ASF_ParseSqlhOptions(&tmp, &o);
            if (r == 0) {
                copy_opts(&e->opts, &o);
                sqlh_free_options(&o);
                std::string addr = t.substr(0, b) + "|" + proto;
                snprintf(e->protoname, sizeof e->protoname, "%s", proto.c_str());
                e->server = dup(t.substr(0, a).c_str());
                e->addr = dup(addr.c_str());
                e->addrkind = 1;
                r = e->server && e->addr ? 0 : ASFE_NOMEM;
            }
            if (r == 0)
                reg->count = 1;
            else
                frNSEntry(kPool, e, 0);
        }
    } else if (r == 0) {
        // A server text with '|' is an entry in itself, so no file is opened and file stays null.
        // Such a server counts as named, which keeps nsAddEntry and do_dbpath from looking
        // anything up in the missing file.
        if (strchr(server, '|') == nullptr) {
            file = openSqlhosts(kPool);
            if (file == nullptr)
                r = -25553;
        }
        // The environment is asked when the reference names no server. If the name occurs more
        // than once, the last value wins. fromenv records the source, because such a server does
        // not count as named when the path lookup and DBPATH are decided below.
        if (r == 0 && server[0] == 0 && env != nullptr) {
            for (int k = 0; k < env->count; k++) {
                if (env->names[k] != nullptr && is(env->names[k], "TESSARONSERVER") && env->values[k] != nullptr) {
                    if (strlen(env->values[k]) > NS_SRVMAX)
                        r = -25554;
                    else {
                        strcpy(server, env->values[k]);
                        fromenv = true;
                    }
                }
            }
        }
        if (r == 0) {
            rec = static_cast<SqlhostsEntry *>(calloc(1, sizeof(SqlhostsEntry)));
            r = rec == nullptr ? ASFE_NOMEM
                : strchr(server, '|') != nullptr ? getSvrInfoFromStr(server, rec)
                                                  : getSvrInfo(file, server[0] ? server : nullptr, rec);
            if (r == -25555)
                snprintf(ctl->errstr, sizeof ctl->errstr, "%s", server);
        }
        // From here the list owns the record, or in the group case the record is freed once the
        // members are read. rec is set to null so that the cleanup below does not free it twice.
        if (r == 0) {
            if (is(rec->nettype, "group")) {
                if (flags != nullptr)
                    *flags |= NS_GROUPFLAG;
                r = GetSvrGroup(file, rec->dbservername, rec, &list);
                free(rec);
            } else {
                if (flags != nullptr)
                    *flags &= ~NS_GROUPFLAG;
                list.count = 1;
                list.first = rec;
            }
            rec = nullptr;
        }
        // For "on" and "ol" servers "//srv/stores" means the database "stores", so the slash
        // parseDbenv kept is removed; strlen(db) bytes also move the terminator. A second slash,
        // as in "/data/stores", marks a path and leaves the name alone.
        if (r == 0 && ref->kind == NS_REF_DB && strncmp(ref->text, "//", 2) == 0 && list.first != nullptr &&
            (is(list.first->prefix, "on") || is(list.first->prefix, "ol")) && db[0] == '/' &&
            strchr(db + 1, '/') == nullptr)
            memmove(db, db + 1, strlen(db));
        if (r == 0) {
            bool nodb = ref->kind == NS_REF_SERVER || (!fromenv && server[0] != 0 && db[0] == 0);
            // A server named in the reference takes the database name as it is given.
            const char *named = fromenv || server[0] == 0 ? nullptr : server;
            r = nsAddGroup(file, &list, nodb ? "" : db, user, reg, named, 0);
            // DBPATH extends the candidates when the reference itself named no server and the
            // caller allows it. Its entries follow those of the main list, so they are tried
            // later.
            bool dbp = !nodbpath && ref->kind != NS_REF_SERVER && (fromenv || server[0] == 0);
            if (r == 0 && dbp)
                r = do_dbpath(file, db, &list, user, reg);
        }
        // rec is non-null here when the lookup failed before the list took it over. The registry
        // holds its own copies, so list and file can go on success as well as on error.
        free(rec);
        sqlh_free_group(&list);
        if (file != nullptr)
            closeSqlhosts(file);
    }
    // A plain -1 from the helpers is reported as -25557. The caller gets no partial registry: *out
    // was cleared at the start and is set on success alone.
    if (r != 0) {
        frNSReg(kPool, reg);
        return fail(ctl, r == -1 ? -25557 : r);
    }
    *out = reg;
    ctl->asfcode = 0;
    return 0;
}

}  // extern "C"
