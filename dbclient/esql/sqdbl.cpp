/*
 * sqdbl.cpp - the database list, the reassociation and the server information
 * (sqdbl.h).
 */
#include "esql/sqdbl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqneg.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"

namespace {

/* One counted text of the reassociation reply (int16 length, padded bytes) as a fresh
 * NUL-ended copy; an empty text gives null. False when memory ran out or the length
 * is negative (the buffer is then marked bad). */
bool get_text(char **out, SqliMsgBuffer *b)
{
    int n = int(_igetunsigned(b));
    // The text kept from an earlier reply is released first and the pointer cleared, so a repeated
    // reassociation leaks nothing and an empty text or a failed malloc leaves null, not a dangling
    // pointer.
    free(*out);
    *out = nullptr;
    if (n == 0)
        return true;
    char *t = static_cast<char *>(malloc(size_t(n) + 1));
    if (t == nullptr) {
        _igoblchars(n, b);
        return false;
    }
    _igetpbuf(t, n, b);
    t[n] = '\0';
    *out = t;
    return true;
}

int compare_names(const void *a, const void *b)
{
    // qsort hands over the addresses of array elements that are themselves char pointers, hence
    // the one dereference. The order is by byte value, so "Zed" sorts before "abc".
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

} // namespace

extern "C" {

// Reads the reply in wire order into tcb->dblist: server, database, kind, value, then two more
// texts. Nothing connects here; _sqreassoc acts on the result later.
void _sqg_reassoc(Sqlitcb *tcb)
{
    SqliMsgBuffer *b = _sqcurbuf(tcb);
    if (b == nullptr)
        return;
    SqliReassoc &r = tcb->dblist;
    if (!get_text(&r.server, b) || !get_text(&r.database, b))
        return;
    r.kind = _igetint(b);
    r.value = _igetlong(b);
    if (!get_text(&r.text3, b) || !get_text(&r.text4, b))
        return;
    if (b->broken)
        return;
    // Set last, once the whole reply has been read and the buffer is not broken, so that a
    // half-filled record does not start a reassociation.
    r.pending = 1;
}

// Carries out a pending reassociation by replacing the implicit connection with one to the place
// the server named. Returns 0 when nothing is pending or the new connection stands; without a
// current connection it returns -1 and leaves the request pending.
int _sqreassoc(Sqlitcb *tcb)
{
    SqliConnection *cur = tcb->curconn;
    if (cur == nullptr)
        return -1;
    SqliReassoc &ra = tcb->dblist;
    if (!ra.pending)
        return 0;
    // Cleared before any work, so a failed attempt is not repeated by the next call.
    ra.pending = 0;
    bool implicit = conlist.state == 1 || _imp_def_conn(tcb);
    std::string target;
    if (ra.server == nullptr || ra.server[0] == '\0') {
        target = ra.database != nullptr ? ra.database : "";
    } else if (implicit) {
        // Database "stores" and server "srv2" give "stores@srv2"; without a server the database
        // name stands alone.
        target = std::string(ra.database != nullptr ? ra.database : "") + "@" + ra.server;
    } else {
        snprintf(tcb->sqlca_p->sqlerrm, SQ_ERRMLEN + 1, "@%s", ra.server);
        _iqseterr(-1808);
        return -1;
    }
    SqliConnection *c = _sqnewconn(target.c_str(), nullptr, nullptr, 0);
    if (c == nullptr) {
        _iqseterr(-406);
        return -1;
    }
    // An explicit connection is not replaced. This one is opened only to learn the server's name,
    // which goes into sqlerrm with -1808, and is then released.
    if (!implicit) {
        ra.kind = 2;
        if (_sqasfconnect(c, &ra, 0, tcb, 0) == 0 &&
            _sqconnattr(c->buf.ctl.ascid, &c->srv_name, &c->srv_text, &c->srv_letter, tcb) == 0 &&
            _sqasfrelease(c->buf.ctl.ascid) == 0) {
            snprintf(tcb->sqlca_p->sqlerrm, SQ_ERRMLEN + 1, "%s", c->srv_name);
            _iqseterr(-1808);
        }
        _sqfreeconn(c);
        return SQLCODE;
    }
    if (ra.kind == 5) {
        if (_sqasfconnect(c, &ra, 1, tcb, 0) == 0)
            _sqasfabort(c->buf.ctl.ascid, 2);
        _sqfreeconn(c);
        return SQLCODE;
    }
    if (_sqasfconnect(c, &ra, 1, tcb, 0) != 0 ||
        _sqconnattr(c->buf.ctl.ascid, &c->srv_name, &c->srv_text, &c->srv_letter, tcb) != 0) {
        if (c->buf.ctl.ascid != nullptr)
            _sqasfabort(c->buf.ctl.ascid, 1);
        _sqfreeconn(c);
        return -1;
    }
    // Closing the old implicit connection may overwrite the sqlca, so the outcome of the new
    // connect is kept across the close and put back in both sqlca and SQLCODE.
    sqlca_s saved = *tcb->sqlca_p;
    c->in_use = 1;
    sqli_connect_close(SQ_CONN_IMPLICIT, nullptr, 2, 1);
    *tcb->sqlca_p = saved;
    SQLCODE = saved.sqlcode;
    if (SQLCODE != 0 || _sqconnready(c, tcb) != 0 || _sqverifyver(tcb, c->caps, c->srv_version) != 0) {
        // The connection must stop being current before it is freed, or tcb->curconn would point
        // to freed memory. The old connection is closed by now, so there is none to fall back to.
        if (tcb->curconn == c)
            _sqswitchconn(nullptr, tcb);
        if (c->buf.ctl.ascid != nullptr)
            _sqasfabort(c->buf.ctl.ascid, 1);
        _sqfreeconn(c);
        return -1;
    }
    if (!(c->caps[0] & SQ_CAP0_MODERN)) {
        c->warn4 = 1;
        tcb->sqlca_p->sqlwarn.sqlwarn4 = 'W';
    }
    // The new connection becomes the implicit default; state 1 is also what lets a later
    // _sqreassoc replace it in turn.
    conlist.deflt = c;
    conlist.deflt_kind = 1;
    conlist.state = 1;
    set_forkflag(1);
    _sqsetconnsrvrnm(c->srv_name, c->name, tcb);
    _sqsetCODE(tcb);
    return 0;
}

int _getdblist(int *count, char **names, int max, char **text, int *room, const char *suffix,
               int first, Sqlitcb *tcb)
{
    _sqs_dlist(tcb);
    _sqr_dblist(count, names, max, text, room, suffix, tcb);
    int code = tcb->sqlca_p->sqlcode;
    // Only the names this call added are sorted. With first 3 and *count 5, names[3] and names[4]
    // are ordered and the earlier servers' names stay in place.
    if (code >= 0 && *count > first)
        qsort(names + first, size_t(*count - first), sizeof(char *), compare_names);
    return code;
}

void _asf_dblist(int *count, char **names, int max, char *text, int room, Sqlitcb *tcb)
{
    if (_sqasfinit(tcb) != 0)
        return;
    char *dbpath = asf_dbpath();
    if (dbpath == nullptr)
        return;
    /* The server names of DBPATH, sorted, each once. */
    std::vector<std::string> servers;
    for (const char *p = dbpath; (p = strstr(p, "//")) != nullptr;) {
        p += 2;
        size_t n = strcspn(p, "/:");
        std::string s(p, n < SQ_DBL_SERVER ? n : SQ_DBL_SERVER);
        p += n;
        bool have = false;
        auto at = servers.begin();
        for (; at != servers.end(); ++at) {
            if (*at == s) {
                have = true;
                break;
            }
            if (*at > s)
                break;
        }
        if (!have && !s.empty())
            servers.insert(at, s);
    }
    free(dbpath);
    std::string failed;
    bool unreachable = false;
    int first = *count;
    // The loop makes each server's connection current in turn, so the caller's is remembered here
    // and restored on each way out below.
    SqliConnection *prev = tcb->curconn;
    for (const std::string &s : servers) {
        std::string target = "@" + s;
        SqliConnection *c = _sqnewconn(target.c_str(), nullptr, nullptr, 0);
        if (c == nullptr)
            break;
        if (_sqasfconnect(c, nullptr, 0, tcb, 0) != 0) {
            // An unreachable server does not end the listing: the error is cleared, the name noted
            // and -908 reported after the last server. Any other connect error stops at once with
            // its code kept.
            if (SQLCODE == -908) {
                SQLCODE = 0;
                tcb->sqlca_p->sqlcode = 0;
                unreachable = true;
                // The extra 1 leaves room for the comma. A name that would overflow sqlerrm is
                // left out, though a shorter one after it may still fit.
                if (failed.size() + s.size() + 1 <= SQ_ERRMLEN)
                    failed += (failed.empty() ? "" : ",") + s;
                _sqfreeconn(c);
                continue;
            }
            _sqfreeconn(c);
            _sqswitchconn(prev, tcb);
            return;
        }
        if (_sqconnready(c, tcb) != 0) {
            _sqasfrelease(c->buf.ctl.ascid);
        } else if (_getdblist(count, names, max, &text, &room, target.c_str(), first, tcb) >= 0 &&
                   tcb->curconn == c) {
            if (_sqasfrelease(c->buf.ctl.ascid) == 0)
                first = *count;
        }
        if (SQLCODE != 0) {
            SQLCODE = 0;
            tcb->sqlca_p->sqlcode = 0;
            if (failed.size() + s.size() + 1 <= SQ_ERRMLEN)
                failed += (failed.empty() ? "" : ",") + s;
        }
        if (tcb->curconn == c)
            _sqswitchconn(nullptr, tcb);
        c->buf.ctl.ascid = nullptr;
        _sqfreeconn(c);
    }
    _sqswitchconn(prev, tcb);
    if (unreachable)
        SQLCODE = tcb->sqlca_p->sqlcode = -908;
    snprintf(tcb->sqlca_p->sqlerrm, SQ_ERRMLEN + 1, "%s", failed.c_str());
}

int _iqsrvinfo(SqliSrvInfo *info)
{
    Sqlitcb *tcb = getsqlitcb();
    if (tcb == nullptr || info == nullptr || tcb->curconn == nullptr)
        return -1;
    // Zeroed first because the server chooses which items it sends; those it omits read as 0 or
    // empty text.
    memset(info, 0, sizeof *info);
    if (!(tcb->curconn->caps[0] & SQ_CAP0_MODERN))
        return -1;
    SqliMsgBuffer *b = &tcb->curconn->buf;
    _sqs_info(1, 0, 0, 0, 0, 0, tcb);
    int code = _igetint(b);
    tcb->stmt_active = 0;
    if (code != MSG_INFO || b->broken) {
        _sqproterr(tcb, code);
        return -1;
    }
    bool bad = false;
    // The reply is a run of items, each a kind, a byte length and that many bytes, ended by a kind
    // of 0 or less. Each case must consume exactly its item, or the next kind is read from the
    // wrong place.
    for (;;) {
        int kind = _igetint(b);
        if (kind <= 0 || b->broken)
            break;
        int n = _igetint(b);
        if (n < 0) {
            _sqproterr(tcb, 0);
            return -1;
        }
        switch (kind) {
        case 2: {
            if (n < 4) {
                _sqproterr(tcb, 0);
                return -1;
            }
            info->version = _igetlong(b);
            // With n 11 the version takes 4 bytes and the text 7, followed by a pad byte because 7
            // is odd. Of a text too long for the field, the rest is skipped.
            int t = n - 4, k = t < SQ_SRVINFO_TEXT - 1 ? t : SQ_SRVINFO_TEXT - 1;
            _igetbuf(info->text, k, b);
            info->text[k] = '\0';
            _igoblchars(t - k, b);
            if (k == t && (t & 1))
                _igetpad(b);
            break;
        }
        case 3:
        case 4: {
            int32_t &w = kind == 3 ? info->features_a : info->features_b;
            // The words are ORed into one mask. With n 10, two words are read and the 2 bytes left
            // over are skipped.
            for (int i = 0; i < n / 4; ++i)
                w |= _igetlong(b);
            _igoblchars(n % 4, b);
            break;
        }
        default:
            _igoblchars(n, b);
            break;
        }
    }
    if (b->broken || bad) {
        _sqproterr(tcb, 0);
        return -1;
    }
    _chkeot(_igetint(b), tcb);
    // A positive code, a warning, still counts as success.
    return *tcb->sqlcode_p < 0 ? -1 : 0;
}

int tqz_srvinfo(SqliSrvInfo *info)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    // Unlike _iqsrvinfo, which returns -1 without setting an error here, this entry reports a
    // missing connection as -1803.
    if (tcb->curconn == nullptr) {
        _iqseterr(-1803);
        return -1;
    }
    return _iqsrvinfo(info);
}

// Describes the client run time itself from constants, so it needs no connection and sends
// nothing.
int _iqinfo(SqliSrvInfo *info)
{
    if (info == nullptr)
        return -1;
    memset(info, 0, sizeof *info);
    info->version = 900;
    info->features_b = 1;
    snprintf(info->text, sizeof info->text, "%-64s    ", "qvd embedded-SQL run time 9.350");
    return 0;
}

// The two texts are handed out as the connection's own pointers, not copies: the caller must not
// free them or use them after the connection is gone. On -1 the outputs are untouched.
int _sqcurconninfo(char **server, char **text, char *letter)
{
    Sqlitcb *tcb = getsqlitcb();
    if (tcb == nullptr || tcb->curconn == nullptr)
        return -1;
    *server = tcb->curconn->srv_name;
    *text = tcb->curconn->srv_text;
    *letter = tcb->curconn->srv_letter;
    return 0;
}

} // extern "C"
