/*
 * sqconnasf.cpp - the run time's calls of the association layer: the once-per-process
 * initialisation, the connect request and its response, the association's attributes,
 * the DBPATH directory, abort, release, resync and terminate (sqconn.h).
 *
 * Every call runs on a zeroed ASF_Ctl in synchronous mode with no time-out unless
 * stated, and every failure becomes the statement's error through _iqset2err with the
 * association's result, system error and text.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/genv.h"
#include "esql/sqconn.h"
#include "esql/sqhost.h"
#include "esql/sqreqtext.h"
#include "esql/sqrep.h"
#include "net/asfrec.h"
#include "net/netcom.h"
#include "net/pipetr.h"

namespace {

constexpr int kEnvConRetry = 205;
constexpr int kEnvConTime = 206;
// Longest parts accepted, without the terminating zero. Buffers passed to split_target need one
// byte more than these.
constexpr int kServerPart = 128;
constexpr int kDbPart = 260;

// Value-initialising clears the result code and the error text too, which set_error relies on to
// tell what the layer filled in.
ASF_Ctl fresh_ctl()
{
    ASF_Ctl c{};
    c.flags = 1;
    c.timeout = -1;
    return c;
}

// A call that failed without giving a result code still has to leave a non-zero error, so -25582
// stands in for it. An empty text is passed on as null.
void set_error(const ASF_Ctl &c)
{
    _iqset2err(c.asfcode != 0 ? c.asfcode : -25582, c.oserr,
               c.errstr[0] != '\0' ? c.errstr : nullptr);
}

/* Splits a target "db", "db@server" or "@server" into its parts; false for a target the
 * connect cannot name. */
bool split_target(const char *t, char *server, char *db)
{
    // "stores@srv1" gives db "stores" and server "srv1"; "@srv1" leaves db empty, and "stores"
    // leaves server empty.
    server[0] = db[0] = '\0';
    if (strncmp(t, "//", 2) == 0)
        return false;
    const char *at = strchr(t, '@');
    size_t dblen = at != nullptr ? size_t(at - t) : strlen(t);
    if (dblen > size_t(kDbPart))
        return false;
    memcpy(db, t, dblen);
    db[dblen] = '\0';
    if (at != nullptr) {
        size_t sl = strlen(at + 1);
        // "db@" and a second '@' are refused. The length test keeps the copy below, terminator
        // included, inside the server buffer.
        if (sl == 0 || sl > size_t(kServerPart) || strchr(at + 1, '@') != nullptr)
            return false;
        memcpy(server, at + 1, sl + 1);
    }
    return true;
}

// Only the exact text "0" turns retries off. Unset, non-numeric, negative or above 1000000 gives
// 1, and so does "00". Trailing text is ignored, so "3x" gives 3.
int retry_count()
{
    const char *v = idx_ggetenv("TESSARONCONRETRY", kEnvConRetry);
    if (v == nullptr)
        return 1;
    if (strcmp(v, "0") == 0)
        return 0;
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would otherwise be taken
    // for a failure.
    errno = 0;
    long n = strtol(v, &end, 10);
    if (errno != 0 || end == v || n <= 0 || n > 1000000)
        return 1;
    return int(n);
}

}  // namespace

extern "C" int32_t _sqcontime(void)
{
    const char *v = idx_ggetenv("TESSARONCONTIME", kEnvConTime);
    if (v == nullptr)
        return -1;
    long s = strtol(v, nullptr, 10);
    // The upper bound keeps the product within int32_t: 2000000 seconds become 2000000000
    // milliseconds, just under its maximum.
    if (s <= 0 || s > 2000000)
        return -1;
    return int32_t(s * 1000);
}

namespace {

/* The connect response: the outcome in sqlca. */
void read_response(const Resp *resp, Sqlitcb *tcb)
{
    if (resp == nullptr || resp->kind != 2 || resp->body == nullptr || resp->body->kind != 2) {
        _sqproterr(tcb, 0);
        return;
    }
    const RespBody *r = resp->body;
    // On success the code is set first and the reply's warnings after it.
    if (r->status == 0) {
        _sqsetCODE(tcb);
        _sqwarnset(r->warn, tcb);
        return;
    }
    // Only the first item is used; it carries the extra error number and the message text.
    const RespItem *d = r->count > 0 ? r->items : nullptr;
    _iqset2err(r->status, r->isam, nullptr);
    if (d != nullptr) {
        tcb->sqlca_p->sqlerrd[4] = d->value;
        if (d->text != nullptr && d->len > 0) {
            // The text need not be zero-terminated: the copy stops at its length, at SQ_ERRMLEN or
            // at an embedded zero, whichever comes first. The terminator goes to index n, so
            // sqlerrm must hold SQ_ERRMLEN + 1 bytes.
            size_t n = size_t(d->len) < SQ_ERRMLEN ? size_t(d->len) : SQ_ERRMLEN;
            n = strnlen(d->text, n);
            memcpy(tcb->sqlca_p->sqlerrm, d->text, n);
            tcb->sqlca_p->sqlerrm[n] = '\0';
        }
    }
}

} // namespace

extern "C" {

int _iqconnct_asf_init_done = 0;

int _sqasfinit(Sqlitcb *tcb)
{
    // The flag is raised only after success, so a failed initialisation is tried again by the next
    // call.
    if (_iqconnct_asf_init_done)
        return 0;
    ASF_Ctl c = fresh_ctl();
    ASF_Request r{};
    ASF_ProtoRec proto{};
    proto.num1 = -1;
    proto.num2 = -1;
    r.type = ASF_INIT;
    // sigmode comes from an earlier sqlsignal call; a value of 4 gives 0x15 here.
    r.u.init.opt = tcb->sigmode | 0x11;
    r.u.init.w10 = 10;
    r.u.init.w0 = 0;
    r.u.init.w100 = 100;
    r.u.init.nproto = 1;
    r.u.init.protos = &proto;
    r.u.init.word = 0;
    if (sq_asfcall(&c, &r) != 0) {
        set_error(c);
        return -1;
    }
    _sqdbgsetup();
    _iqconnct_asf_init_done = 1;
    return 0;
}

// Builds a colon-separated list of "//server/directory" entries from the registry the layer
// returns. The caller frees the result; null means the error is already set. With no entries the
// result is an empty string, not null.
char *asf_dbpath(void)
{
    ASF_Ctl c = fresh_ctl();
    ASF_Request r{};
    r.type = ASF_DIRECTORY;
    if (sq_asfcall(&c, &r) != 0) {
        set_error(c);
        return nullptr;
    }
    NSReg *reg = r.u.dir.reg;
    size_t len = 1;
    int n = reg != nullptr ? reg->count : 0;
    if (n > NS_MAXENTRIES)
        n = NS_MAXENTRIES;
    for (int i = 0; i < n; ++i) {
        const NSEntry &e = reg->entry[i];
        len += 3 + (e.server ? strlen(e.server) : 0) + (e.database ? strlen(e.database) + 1 : 0);
    }
    char *text = static_cast<char *>(malloc(len));
    if (text == nullptr) {
        if (reg != nullptr)
            ASF_FreeNSReg(reg);
        _iqseterr(-406);
        return nullptr;
    }
    char *p = text;
    *p = '\0';
    for (int i = 0; i < n; ++i) {
        const NSEntry &e = reg->entry[i];
        const char *dir = e.database != nullptr ? e.database : "";
        p += sprintf(p, "%s//%s%s%s", i > 0 ? ":" : "", e.server ? e.server : "",
                     dir[0] != '\0' && dir[0] != '/' ? "/" : "", dir);
    }
    if (reg != nullptr)
        ASF_FreeNSReg(reg);
    return text;
}

int _sqasfconnect(SqliConnection *conn, const void *reconnect, int implicit, Sqlitcb *tcb,
                  int utility)
{
    /* A connect that already failed before the request reads nothing more. */
    char *dbpath = asf_dbpath();
    // asf_dbpath has already set the error.
    if (dbpath == nullptr)
        return -1;
    _sqsetdbapi();
    char server[kServerPart + 1], db[kDbPart + 1];
    std::string target_db;
    const char *target = conn->dbenv;
    int dbkind = 7;
    if (target != nullptr && target[0] != '\0') {
        if (!split_target(target, server, db)) {
            free(dbpath);
            _iqseterr(-1804);
            return -1;
        }
        /* The target and its database part travel in the database code set. */
        std::string dbpart;
        // Conversion can change the length, so the database part is measured again before it goes
        // back into its fixed buffer. target_db is declared outside this block because target
        // points into it until the request has been made.
        if (_sqtodb(target, strlen(target), 0, &target_db) != 0 ||
            _sqtodb(db, strlen(db), 0, &dbpart) != 0 || dbpart.size() > size_t(kDbPart)) {
            free(dbpath);
            _iqseterr(-1804);
            return -1;
        }
        memcpy(db, dbpart.c_str(), dbpart.size() + 1);
        target = target_db.c_str();
        dbkind = 3;
    } else {
        server[0] = db[0] = '\0';
    }

    BParms bp{};
    snprintf(bp.service, sizeof bp.service, "%s", utility ? "zodatape" : "zodaver");
    char version[] = "9.350", iface[] = "sqli", caller[] = "esql";
    bp.version = version;
    bp.caller = caller;
    bp.iface = iface;
    bp.vernum = 316;
    bp.user.kind = conn->user_kind == 1 ? 1 : conn->user_kind == 16 ? 16 : 0;
    bp.user.name = conn->user;
    bp.user.password = conn->password;
    bp.level = -1;
    bp.last = -1;

    SqEnvList env{};
    if (_sqconnenv(&env, dbpath) != 0) {
        free(dbpath);
        _iqseterr(-406);
        return -1;
    }
    // This only borrows the arrays of env, so env may be freed only after the connect call.
    SqlEnv nenv{env.count, const_cast<char **>(env.names), env.values};

    /* The connection values: kind, path kind, server and database parts, two more
     * texts (the reconnection block's, else none). */
    ReqInfo info{};
    Req req{1, &info};
    if (reconnect != nullptr) {
        const SqliReassoc *ra = static_cast<const SqliReassoc *>(reconnect);
        info.reqtype = ra->kind;
        info.flags = ra->value;
        info.server = ra->server;
        info.database = ra->database;
        info.opt[0] = ra->text3;
        info.opt[1] = ra->text4;
    } else {
        // An implicit connect sends 2 with a database and 6 without; an explicit one sends 11. The
        // flag depends on a '/' in the database part: "/data/stores" gives 2, "stores" gives 3.
        info.reqtype = implicit ? (db[0] != '\0' ? 2 : 6) : 11;
        info.flags = strchr(db, '/') != nullptr ? 2 : 3;
        info.server = server;
        info.database = db;
    }

    // A reference into the connection's own message buffer, so the association stored in it
    // remains with the connection after the return.
    ASF_Ctl &c = conn->buf.ctl;
    c = fresh_ctl();
    c.timeout = _sqcontime();
    ASF_Request r{};
    r.type = ASF_CONNECT;
    r.u.conn.dbkind = dbkind;
    r.u.conn.dbtext = dbkind == 3 ? target : "";
    r.u.conn.retry = retry_count();
    r.u.conn.srvblock = reinterpret_cast<char *>(conn->srvarea);
    r.u.conn.bparms = &bp;
    r.u.conn.env = &nenv;
    r.u.conn.req = &req;
    int rc = sq_asfcall(&c, &r);
    // The connect time-out covers this one call; left in place, it would also apply to later calls
    // using this control block.
    c.timeout = -1;
    _sqfreeenv(&env);
    free(dbpath);
    /* The password has done its work: nothing keeps it past the request. */
    if (conn->password != nullptr) {
        // This runs before rc is examined, so success and failure both wipe it. explicit_bzero is
        // used because a plain memset before free may be optimised away. bp still holds the old
        // pointer and must not be read from here on.
        explicit_bzero(conn->password, strlen(conn->password));
        free(conn->password);
        conn->password = nullptr;
    }
    if (rc != 0) {
        // A refusal comes with a server response, which holds the real error; other failures are
        // described only by the control block.
        if (c.asfcode == ASF_REFUSED) {
            read_response(r.u.conn.resp, tcb);
            if (r.u.conn.assoc != nullptr)
                _sqasfabort(r.u.conn.assoc, 1);
        } else {
            set_error(c);
        }
        // Cleared so that nothing later uses an association that was aborted or never made.
        c.ascid = nullptr;
        return -1;
    }
    read_response(r.u.conn.resp, tcb);
    // The call can succeed while the response reports an error, so the sqlcode decides; 100 counts
    // as success.
    if (*tcb->sqlcode_p != 0 && *tcb->sqlcode_p != 100) {
        if (r.u.conn.assoc != nullptr)
            _sqasfabort(r.u.conn.assoc, 1);
        c.ascid = nullptr;
        return -1;
    }
    conn->srv_version = r.u.conn.rbparms != nullptr ? r.u.conn.rbparms->vernum : 316;
    // Without an association in the reply, the one the call left in the control block is kept.
    c.ascid = r.u.conn.assoc != nullptr ? r.u.conn.assoc : c.ascid;
    return 0;
}

int _sqconnattr(Assocctl *assoc, char **srv_name, char **srv_text, char *letter, Sqlitcb *)
{
    ASF_Ctl c = fresh_ctl();
    c.ascid = assoc;
    ASF_Request r{};
    r.type = ASF_ATTRIB;
    r.u.attr.code = 7;
    if (sq_asfcall(&c, &r) != 0) {
        set_error(c);
        return -1;
    }
    NSEntry *const *slot = static_cast<NSEntry *const *>(r.u.attr.value);
    const NSEntry *e = slot != nullptr ? *slot : nullptr;
    if (e == nullptr || e->addrkind != 1) {
        _iqseterr(-1812);
        return -1;
    }
    const char *addr = e->addr != nullptr ? e->addr : "";
    // For "abc|def" only "abc" is kept; without a '|' the whole address is.
    size_t cut = strcspn(addr, "|");
    char *name = strdup(e->server != nullptr ? e->server : "");
    char *text = strndup(addr, cut);
    if (name == nullptr || text == nullptr) {
        free(name);
        free(text);
        _iqseterr(-406);
        return -1;
    }
    // The old texts are released only once both copies exist, so a failure leaves the caller's
    // values untouched. Both must be null or malloc'd on entry.
    free(*srv_name);
    free(*srv_text);
    *srv_name = name;
    *srv_text = text;
    *letter = strncmp(e->srvtype, "se", 2) == 0 && e->srvtype[2] == '\0' ? 's' : 'o';
    return 0;
}

int _sqasfabort(Assocctl *assoc, int code)
{
    ASF_Ctl c = fresh_ctl();
    c.ascid = assoc;
    ASF_Request r{};
    r.type = ASF_ABORT;
    // Code 2 sends no option and 3 asks for an immediate abort; any other value, such as the 1
    // used in this file, sends the break option.
    r.u.o.opt = code == 2 ? 0 : code == 3 ? ASF_ABORT_NOW : ASF_ABORT_BREAK;
    if (sq_asfcall(&c, &r) != 0) {
        set_error(c);
        return -1;
    }
    return 0;
}

int _sqasfrelease(Assocctl *assoc)
{
    ASF_Ctl c = fresh_ctl();
    c.ascid = assoc;
    ASF_Request r{};
    r.type = ASF_RELEASE;
    r.u.rel.opt = 0;
    r.u.rel.word = 0;
    r.u.rel.ptr = nullptr;
    if (sq_asfcall(&c, &r) != 0) {
        // An association that cannot be released is aborted instead. The result is -1 even when
        // the abort works, and the release's own error is not recorded.
        _sqasfabort(assoc, 1);
        return -1;
    }
    return 0;
}

// Returns its argument whatever happens, so a failure shows only in the error that was set.
Assocctl *asf_resync(Assocctl *assoc)
{
    ASF_Ctl c = fresh_ctl();
    c.ascid = assoc;
    ASF_Request r{};
    r.type = ASF_RESYNC;
    if (sq_asfcall(&c, &r) == -1)
        set_error(c);
    return assoc;
}

// The outcome of the call is ignored, and v is handed back unchanged.
int asf_term(int v)
{
    ASF_Ctl c = fresh_ctl();
    ASF_Request r{};
    r.type = ASF_TERM;
    sq_asfcall(&c, &r);
    return v;
}

int sqlsignal(int, int, int mode)
{
    Sqlitcb *tcb = CheckGlobInit();
    // Before initialisation the mode is only stored, for _sqasfinit to pass on: 0 and 2 store 4,
    // others store 0.
    if (!_iqconnct_asf_init_done) {
        if (tcb != nullptr)
            tcb->sigmode = (mode == 0 || mode == 2) ? 4 : 0;
    }
    /* After the initialisation a mode goes to the pipe transport, which chooses whether
     * the statuses of its children are kept. */
    else if (mode != 0)
        ASF_SigSwitch(mode);
    return 0;
}

} // extern "C"
