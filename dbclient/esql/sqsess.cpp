/*
 * sqsess.cpp - the session-control functions (sqsess.h).
 */
#include "esql/sqsess.h"

#include <string.h>

#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqcurs.h"
#include "esql/sqdiag.h"
#include "esql/sqneg.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"

// sqlbreak is the caller of this in the file, and it ignores the pointer that comes back.
extern "C" Assocctl *asf_resync(Assocctl *assoc);

namespace {

// Answered for servers without SQ_CAP0_V9. It is copied with its NUL, so 9 bytes reach the
// caller's buffer.
constexpr char kOldOwner[] = "tessaron";

// Lighter than _sqclrca: it does not test stmt_active, so a break or a callback change is accepted
// while a request is in progress, where _sqclrca would record -439. Preparing the diagnostics area
// can itself set SQLCODE, which is why callers test it right after.
void clear_outcome(Sqlitcb *tcb)
{
    tcb->sqlca_p->sqlcode = 0;
    *tcb->sqlcode_p = 0;
    _sqinitdiag(tcb);
}

/* The break callback's common steps; withparam -1 for the plain form. */
int set_callback(int32_t interval, void *fn, int withparam, int value)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    clear_outcome(tcb);
    if (*tcb->sqlcode_p != 0)
        return *tcb->sqlcode_p;
    SqliConnection *c = tcb->curconn;
    if (c == nullptr) {
        _iqseterr(SQ_EBRK_NOCONN);
        return SQ_EBRK_NOCONN;
    }
    // The tests run from removal to storing: -1 removes and must come without a function, anything
    // lower is refused, and 0 or more needs a function. A refused call leaves the connection's
    // callback as it was.
    if (interval == -1) {
        if (fn != nullptr) {
            _iqseterr(SQ_EBRK_REMOVE);
            return SQ_EBRK_REMOVE;
        }
        c->brk_interval = -1;
        c->brk_func = nullptr;
        if (withparam >= 0) {
            c->brk_withparam = 0;
            c->brk_value = 0;
        }
        return 0;
    }
    if (interval < -1) {
        _iqseterr(SQ_EBRK_INTERVAL);
        return SQ_EBRK_INTERVAL;
    }
    if (fn == nullptr) {
        _iqseterr(SQ_EBRK_NOFUNC);
        return SQ_EBRK_NOFUNC;
    }
    c->brk_interval = interval;
    c->brk_func = fn;
    if (withparam >= 0) {
        c->brk_withparam = 1;
        c->brk_value = value;
    }
    return 0;
}

} // namespace

extern "C" {

int sqlstart(void)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    _sqclrca(tcb);
    // The zeroed cursor exists only to give the reply reader an entry to work on. The result is
    // taken from sqlca after that read, so an error the server reports becomes the return value.
    if (_sqfork(tcb) == 0 && tcb->curconn != nullptr) {
        set_forkflag(1);
        SqliCursor scratch;
        memset(&scratch, 0, sizeof scratch);
        _sqr_messages(&scratch, tcb->curconn->optmsg, tcb);
    }
    return tcb->sqlca_p->sqlcode;
}

int sqlbreak(void)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    clear_outcome(tcb);
    if (*tcb->sqlcode_p != 0)
        return *tcb->sqlcode_p;
    // Having no connection is answered with 1 and not recorded as an error, unlike set_callback,
    // which records -437.
    SqliConnection *c = tcb->curconn;
    if (c == nullptr)
        return 1;
    // No reply is read here; the outcome of the interrupted statement is left to whoever is
    // reading its replies.
    asf_resync(c->buf.ctl.ascid);
    return *tcb->sqlcode_p;
}

int sqldetach(void)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    sqli_connect_close(SQ_CONN_CURRENT, nullptr, 1, 0);
    // The fork flag drops only when the close left SQLCODE at 0; after a failed close it stays as
    // it was.
    if (*tcb->sqlcode_p == 0)
        set_forkflag(0);
    return *tcb->sqlcode_p;
}

int sqlexit(void)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    sqli_connect_close(SQ_CONN_ALL, nullptr, 2, 0);
    if (*tcb->sqlcode_p == 0)
        set_forkflag(0);
    return *tcb->sqlcode_p;
}

// The busy code is returned without being recorded, so asking does not disturb the outcome of the
// running statement.
int sqldone(void)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    return tcb->stmt_active ? SQ_EBUSY : 0;
}

int sqlbreakcallback(int32_t interval, SqliBreakFn callback)
{
    // Both callback signatures share one untyped field; brk_withparam tells which of them to call.
    return set_callback(interval, reinterpret_cast<void *>(callback), -1, 0);
}

int sqlbreakcallback_withparams(int32_t interval, SqliBreakParamFn callback, int value)
{
    return set_callback(interval, reinterpret_cast<void *>(callback), 1, value);
}

int tqz_pam_callback(SqliPamCallback callback)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    tcb->sqlca_p->sqlcode = 0;
    *tcb->sqlcode_p = 0;
    // Kept in the process state and not in a connection, so it can be set before connecting. A
    // null is stored as given.
    tcb->pam_callback = callback;
    return 0;
}

int tqz_lvar_alloc(int mode)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    // The mode is stored in 16 bits without a range check.
    tcb->lvar_alloc = int16_t(mode);
    return 0;
}

void tqz_getserial8(tqz_int8_t *target)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb != nullptr && target != nullptr)
        tqz_int8copy(&tcb->serial8, target);
}

int64_t *tqz_getbigserial(int64_t *target)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb != nullptr && target != nullptr)
        *target = tcb->bigserial;
    // The caller gets its own pointer back, null included; without process state the value behind
    // it is unchanged.
    return target;
}

int tqz_getserowner(char *buffer)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    _sqclrca(tcb);
    if (_sqs_(1, tcb) != 0)
        return tcb->sqlca_p->sqlcode;
    SqliConnection *c = tcb->curconn;
    if (c == nullptr)
        return tcb->sqlca_p->sqlcode;
    if (!(c->caps[0] & SQ_CAP0_V9)) {
        if (buffer != nullptr)
            memcpy(buffer, kOldOwner, sizeof kOldOwner);
        tcb->stmt_active = 0;
        return 0;
    }
    // One byte more than the longest name kept, all zero, so even a cut name ends in a NUL.
    char name[SQ_OWNERLEN + 1];
    memset(name, 0, sizeof name);
    SqliMsgBuffer *b = &c->buf;
    _iputint(MSG_OWNER, b);
    _iputint(MSG_END, b);
    _iflushbuff(b);
    // Marks the request as in progress while the reply is read; each way out below clears it.
    tcb->stmt_active = 1;
    int code = _igetint(b);
    if (code == MSG_OWNER && !b->broken) {
        int n = int(_igetunsigned(b));
        int k = n < SQ_OWNERLEN ? n : SQ_OWNERLEN;
        _igetbuf(name, k, b);
        /* The rest of the name and its pad byte. */
        int rest = n - k + (n & 1);
        while (rest > 0 && !b->broken) {
            char scratch[64];
            int step = rest < int(sizeof scratch) ? rest : int(sizeof scratch);
            _igetbuf(scratch, step, b);
            rest -= step;
        }
        code = _igetint(b);
        if (code == MSG_END && !b->broken) {
            // Copied only once MSG_END has arrived, so a failed call leaves the buffer alone. All
            // 129 bytes are written however short the name is.
            if (buffer != nullptr)
                memcpy(buffer, name, sizeof name);
            tcb->stmt_active = 0;
            return 0;
        }
    }
    _sqproterr(tcb, code);
    tcb->stmt_active = 0;
    return -1;
}

} // extern "C"
