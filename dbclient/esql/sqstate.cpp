#define QVD_SRC "dbclient/esql/sqstate"
/* The process state of the wire-level run time and the setters of a statement's outcome
 * (sqstate.h). The diagnostics area the setters write into and the SQLSTATE table they
 * read are in sqdiag.cpp. */
#include "esql/sqstate.h"
#include "esql/sqtypes.h"

#include "base/genv.h"
#include "base/glsenv.h"
#include "base/tcb.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

struct sqlca_s sqlca;
int32_t SQLCODE;
char SQLSTATE[6] = "00000";
Sqlitcb *sqlitcb;
SqliDeferredFlush sqli_deferred_flush;
SqliWaitedError sqli_waited_error;

const char ctxtblname[] = "cvremmsg.pam";
const char stxtblname[] = "vremmsg.pam";
const char *txtblname = ctxtblname;

} // extern "C"

namespace {

/* Environment-table rows of the options read at creation. */
constexpr int ENV_BLANK_STRINGS_NOT_NULL = 20;
constexpr int ENV_TQZ_AUTOFREE = 156;
constexpr int ENV_TQZ_DEFERRED_PREPARE = 158;

void sq_copy_name(char *dst, const char *src)
{
    if (src == nullptr) {
        dst[0] = '\0';
        return;
    }
    size_t n = strnlen(src, SQ_NAMELEN - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void sq_read_options(Sqlitcb *t)
{
    const char *v = idx_ggetenv("TQZ_AUTOFREE", ENV_TQZ_AUTOFREE);
    if (v != nullptr && strcmp(v, "1") == 0)
        t->flags = static_cast<int16_t>((t->flags | SQ_F_AUTOFREE) & ~SQ_F_NOAUTOFREE);
    else if (v != nullptr && strcmp(v, "0") == 0)
        t->flags = static_cast<int16_t>((t->flags | SQ_F_NOAUTOFREE) & ~SQ_F_AUTOFREE);
    t->flags = static_cast<int16_t>(t->flags & ~SQ_F_DEFPREP);
    v = idx_ggetenv("TQZ_DEFERRED_PREPARE", ENV_TQZ_DEFERRED_PREPARE);
    if (v != nullptr && strcmp(v, "1") == 0)
        t->flags = static_cast<int16_t>(t->flags | SQ_F_DEFPREP);
    if (idx_ggetenv("BLANK_STRINGS_NOT_NULL", ENV_BLANK_STRINGS_NOT_NULL) != nullptr)
        t->flags = static_cast<int16_t>(t->flags | SQ_F_BLANKNOTNULL);
}

void sq_free_state(Sqlitcb *t)
{
    free(t->diag);
    free(t->blob_list);
    free(t->blob_seg);
    free(t->cvbuf);
    free(t->apibuf);
    free(t->dblist.server);
    free(t->dblist.database);
    free(t->dblist.text3);
    free(t->dblist.text4);
    free(t);
}

/* The record of a second number: written as if it were the SQLCODE, which then comes
 * back; sqlca keeps the first number. */
void sq_second_record(Sqlitcb *t, int32_t second)
{
    int32_t kept = *t->sqlcode_p;
    *t->sqlcode_p = second;
    _sqsetCODE(t);
    *t->sqlcode_p = kept;
}

/* Writes the current outcome into a record; its state stays as the warning code or the
 * first-error save left it. */
void sq_fill_record(Sqlitcb *t, SqliException *r)
{
    memcpy(r->server, t->server_name, SQ_NAMELEN);
    memcpy(r->connection, t->conn_name, SQ_NAMELEN);
    r->code = *t->sqlcode_p;
    size_t n = strnlen(t->sqlca_p->sqlerrm, SQ_NAMELEN - 1);
    memcpy(r->message, t->sqlca_p->sqlerrm, n);
    r->message[n] = '\0';
}


} // namespace

extern "C" {

Sqlitcb *getsqlitcb(void)
{
    return sqlitcb;
}

Sqlitcb *CheckGlobInit(void)
{
    Sqlitcb *t = sqlitcb;
    if (t == nullptr) {
        t = static_cast<Sqlitcb *>(calloc(1, sizeof *t));
        if (t == nullptr)
            return nullptr;
        t->ansiwarn_unread = 1;
        t->proterr_mark = -1;
        t->xid.formatID = -1;
        t->fs_fd = -1;
        t->sqlca_p = &sqlca;
        t->sqlcode_p = &SQLCODE;
        t->sqlstate_p = SQLSTATE;
        sqlitcb = t;
        /* The value library reaches the run time through the table bound here. */
        _sqbindtypes();
        /* The base blocks: their failures are reported once, the record stays. */
        if (_sqclrca(t) != 0)
            return nullptr;
        int failed = 0;
        if (getoserr() == -1281)
            failed = -1281;
        else if (getgenerr() == -1280)
            failed = -1280;
        if (failed != 0) {
            _iqseterr(failed);
            return nullptr;
        }
        sq_read_options(t);
    }
    if (t->init_guard)
        return t;
    int err = chkglsinit();
    if (err == 0)
        return t;
    /* The nested CheckGlobInit of the setter must not start the locale library again. */
    t->init_guard = 1;
    _iqseterr(err);
    t->init_guard = 0;
    if (sqlitcb == t) {
        sqlitcb = nullptr;
        sq_free_state(t);
    }
    return nullptr;
}

int _sqclrca(Sqlitcb *t)
{
    if (t == nullptr)
        return SQLCODE;
    struct sqlca_s *ca = t->sqlca_p;
    ca->sqlcode = 0;
    *t->sqlcode_p = 0;
    ca->sqlerrd[1] = 0;
    memset(&ca->sqlwarn, ' ', sizeof ca->sqlwarn);
    ca->sqlerrm[0] = '\0';
    _sqinitdiag(t);
    if (*t->sqlcode_p != 0)
        return *t->sqlcode_p;
    if (t->stmt_active != 0)
        _iqseterr(-439);
    if (!(t->flags & SQ_F_CLEAN)) {
        t->err_saved = 0;
        memset(t->msg_param, 0, sizeof t->msg_param);
    }
    /* Set after -439 was recorded: the next statement starts clean all the same. */
    t->flags = static_cast<int16_t>(t->flags | SQ_F_CLEAN);
    return *t->sqlcode_p;
}

void _iqseterr(int err)
{
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr)
        return;
    if (err == 0 && (t->flags & SQ_F_CLEAN))
        return;
    t->flags = static_cast<int16_t>(t->flags & ~SQ_F_CLEAN);
    /* Requests waiting in the buffer go first: an error the server reports for them is
     * the outcome, and err is dropped. */
    if (t->curconn != nullptr && t->stmt_active == 0 && sqli_deferred_flush != nullptr) {
        if (sqli_deferred_flush(t) != 0 && *t->sqlcode_p != 0)
            return;
    }
    struct sqlca_s *ca = t->sqlca_p;
    ca->sqlcode = err;
    *t->sqlcode_p = err;
    _sqsetCODE(t);
    _sqsetsqlstate(t);
    if (ca->sqlerrd[1] != 0)
        sq_second_record(t, ca->sqlerrd[1]);
    /* The first error of the statement is what the caller sees at its end. A success
     * is no error: saving it would hide the error that follows. */
    if (t->err_saved == 0 && *t->sqlcode_p != 0) {
        t->saved_ca = *ca;
        SqliDiagArea *d = t->diag;
        if (t->sqlstate_p[0] != '*' && d != nullptr && d->count > 0)
            memcpy(d->records[d->count - 1].state, t->sqlstate_p, 6);
        t->err_saved = 1;
    }
}

int _iqset2err(int err, int second, const char *text)
{
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr)
        return err;
    if (err == 0 && second == 0 && text == nullptr && (t->flags & SQ_F_CLEAN))
        return err;
    struct sqlca_s *ca = t->sqlca_p;
    if (text != nullptr) {
        size_t n = strnlen(text, SQ_ERRMLEN);
        memcpy(ca->sqlerrm, text, n);
        ca->sqlerrm[n] = '\0';
    }
    ca->sqlcode = err;
    *t->sqlcode_p = err;
    _sqsetCODE(t);
    _sqsetsqlstate(t);
    ca->sqlerrd[1] = static_cast<int16_t>(second);
    if (second != 0)
        sq_second_record(t, second);
    t->flags = static_cast<int16_t>(t->flags & ~SQ_F_CLEAN);
    return err;
}

void _sqseterr(int n)
{
    _iqseterr(n - 400);
}

void _sqdiagerr(int err, Sqlitcb *t)
{
    struct sqlca_s *ca = t != nullptr ? t->sqlca_p : &sqlca;
    int32_t *code = t != nullptr ? t->sqlcode_p : &SQLCODE;
    char *state = t != nullptr ? t->sqlstate_p : SQLSTATE;
    ca->sqlcode = err;
    *code = err;
    memcpy(state, "ZQ001", 6);
}

int _sqsetCODE(Sqlitcb *t)
{
    if (t == nullptr)
        return -1;
    t->flags = static_cast<int16_t>(t->flags & ~SQ_F_CLEAN);
    if (t->diag == nullptr)
        return -1;
    if (_sqdiaggrow(t) != 0)
        return -1;
    SqliDiagArea *d = t->diag;
    int32_t code = *t->sqlcode_p;
    if (code == 0) {
        if (d->count > 0) {
            for (int i = d->count - 1; i >= 0; i--) {
                memcpy(d->records[i].server, t->server_name, SQ_NAMELEN);
                memcpy(d->records[i].connection, t->conn_name, SQ_NAMELEN);
            }
            return 0;
        }
        sq_fill_record(t, &d->records[d->count++]);
        return 0;
    }
    _sqdiagpending(t);
    if (code != -937 && d->count > 0 && strncmp(d->records[0].state, "01", 2) == 0) {
        /* An error replaces the statement's warnings. */
        for (int i = 1; i < d->count; i++)
            _sqdiagempty(&d->records[i]);
        sq_fill_record(t, &d->records[0]);
        memcpy(d->records[0].state, "00000", 6);
        d->count = 1;
        return 0;
    }
    if (d->count > 0 && d->records[d->count - 1].code == 0 && d->records[d->count - 1].state[0] == '\0') {
        sq_fill_record(t, &d->records[d->count - 1]);
        return 0;
    }
    sq_fill_record(t, &d->records[d->count++]);
    return 0;
}

int _sqsetsqlstate(Sqlitcb *t)
{
    if (t == nullptr)
        return -1;
    if (t->diag == nullptr) {
        _sqinitdiag(t);
        if (*t->sqlcode_p == -406)
            return -1;
    }
    char state[6];
    int32_t msgno = 0;
    int32_t code = *t->sqlcode_p;
    int found = _sqstatelookup(code, state, &msgno);
    if (found < 0)
        return -1;
    if (found == 0)
        memcpy(t->sqlstate_p, code == -937 ? "*****" : "ZQ000", 6);
    else if (code != 0 || t->diag == nullptr || t->diag->records[0].state[0] == '\0')
        memcpy(t->sqlstate_p, state, 6);
    else
        memcpy(t->sqlstate_p, t->diag->records[0].state, 6);
    return 0;
}

void _iqdbflag(Sqlitcb *t)
{
    if (t != nullptr)
        t->flags = static_cast<int16_t>(t->flags | SQ_F_DBSTMT);
}

void _iqrevokeflag(Sqlitcb *t)
{
    if (t != nullptr)
        t->flags = static_cast<int16_t>(t->flags | SQ_F_REVOKE);
}

void setconnstmt(Sqlitcb *t)
{
    if (t != nullptr)
        t->connect_stmt = 1;
}

void _sqsetconnsrvrnm(const char *server, const char *connection, Sqlitcb *t)
{
    if (t == nullptr)
        return;
    sq_copy_name(t->server_name, server);
    sq_copy_name(t->conn_name, connection);
}

void *_sqrealloc(void *block, size_t size)
{
    free(block);
    return malloc(size);
}

void *_sqchkrealloc(void *block, uint32_t have, uint32_t need)
{
    if (block == nullptr)
        return _sqrealloc(nullptr, have);
    return have < need ? _sqrealloc(block, need) : block;
}

} // extern "C"
