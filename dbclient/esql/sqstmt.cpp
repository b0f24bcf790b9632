/*
 * sqstmt.cpp - statements without a cursor the caller manages (sqstmt.h): the static
 * statement, the singleton select and its worker, procedures, EXECUTE ... INTO, the
 * check of character inputs, the database state after a statement that changed it.
 */
#include "esql/sqstmt.h"

#include <stdlib.h>
#include <string.h>

#include "base/tcb.h"
#include "esql/sqblob.h"
#include "esql/sqconn.h"
#include "esql/sqdbl.h"
#include "esql/sqhost.h"
#include "esql/sqnd.h"
#include "esql/sqprep.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"
#include "esql/sqrett.h"
#include "esql/sqrow.h"
#include "esql/sqval.h"

namespace {

/* The generation static statement ids belong to, and the connection it was counted
 * for (process-wide, one place). */
int32_t generation = 1;
// Compared by address only. It starts null, so the first use with a connection moves the
// generation from 1 to 2.
const SqliConnection *generation_conn = nullptr;

/* ---- the steps other units own -------------------------------------------------- */

/* The input values (MSG_VALUES): host variables, or value records without them. */
int send_values(int count, sqlvar *vars, const rval_t *cells, Sqlitcb *tcb)
{
    // A temporary wrapper: _sqs_vs takes an sqlda, while the callers hold a count and an array.
    // The count is narrowed to 16 bits.
    sqlda d{};
    d.sqld = int16_t(count);
    d.sqlvar = vars;
    return _sqs_vs(MSG_VALUES, &d, const_cast<rval_t *>(cells), tcb);
}

/* The large-object values that follow the value list. */
int send_blobs(int count, sqlvar *vars, const rval_t *cells, Sqlitcb *tcb)
{
    return _sqs_blobs(count, vars, const_cast<rval_t *>(cells), tcb);
}

/* A named descriptor's sqlda, or null. */
sqlda *named_sqlda(const char *name)
{
    SqliDescriptor *d = sqli_desc_find(name);
    return d != nullptr ? &d->da : nullptr;
}

/* ---- shared pieces ---------------------------------------------------------------- */

constexpr int kNetworkCodes[] = {-25587, -25586, -25583, -25582, -25580};

// _sqexecinto uses this wider list to leave early; select_worker and sqli_proc_exec_2 test just
// two of these codes.
bool network_gone(int sc)
{
    for (int c : kNetworkCodes)
        if (sc == c)
            return true;
    return false;
}

// When this holds, the server statement is released after a run, so its id must not be kept for
// the next one. Without a connection it is false.
bool reprepare_on(Sqlitcb *tcb) { return tcb->curconn != nullptr && tcb->curconn->reprepare; }

/* Release 11 with the re-prepare flag, else close 10 (a singleton statement's end). */
void release_or_close(Sqlitcb *tcb)
{
    if (reprepare_on(tcb))
        _sqs_rel(tcb);
    else
        _sqs_close(tcb);
}

bool kind_opens_db(int k) { return k == 1 || k == 12 || k == 38; }
// These kinds lead sqli_stmt to _sqdbchanged, where 13 and 31 have branches of their own and every
// other kind is handled as an open. A kind added here needs a matching branch there.
bool kind_changes_db(int k) { return kind_opens_db(k) || k == 13 || k == 31; }

/* The identity pair in the caller's static record (sqstmt.h). */
struct Identity {
    // The defaults mean that nothing is known yet, so the statement's text has to be sent.
    int16_t kind = 0;
    int16_t id = -1;
};

// sqs_id holds the kind in its upper 16 bits and the id plus one in its lower 16, so 0 there means
// no id. For example 0x00060005 gives kind 6 and id 4. The id counts only if the generation and
// the text's address both match; the text is compared by pointer, not by content. The kind is
// returned even when the id is stale.
Identity identity_of(const sqli_static *rec, const char *text, Sqlitcb *tcb)
{
    Identity v;
    if (rec == nullptr)
        return v;
    v.kind = int16_t(uint32_t(rec->sqs_id) >> 16);
    int low = rec->sqs_id & 0xffff;
    if (low != 0 && rec->sqs_conn == sqli_stmt_generation(tcb) && rec->sqs_text == text)
        v.id = int16_t(low - 1);
    return v;
}

void store_identity(sqli_static *rec, const char *text, int kind, int id, Sqlitcb *tcb)
{
    if (rec == nullptr)
        return;
    // The reverse of identity_of: kind 6 with id 4 is packed as 0x00060005, and a negative id
    // becomes 0 in the lower half.
    int low = id >= 0 ? (id + 1) & 0xffff : 0;
    rec->sqs_id = int32_t((uint32_t(uint16_t(kind)) << 16) | uint32_t(low));
    rec->sqs_conn = sqli_stmt_generation(tcb);
    rec->sqs_text = text;
}

/* The shared worker of the singleton selects. */
struct SelectJob {
    SqliCursor *entry;
    const char *const *cmd;
    int nin;
    sqlvar *in;
    int nout;
    sqlvar *out;
    // Used for the inputs when the host variable array is null.
    const rval_t *values;
    int update;
    // Nonzero ends the server statement in the same batch; 0 leaves it to the owner of the entry,
    // as _sqexecinto wants.
    int release;
    // The targets come from a named descriptor. It selects 53 instead of 21 for the return types
    // and adds SQ_UPD_DESCRIPTOR when the row is delivered.
    bool descflag;
    const char *descname;
    bool drop; /* release the server statement even without the re-prepare flag */
};

// Sends a whole select in one batch and reads its replies once. _sqinitcursor writes the text or
// id and the values, then come the return types where the server takes them, the select request
// and the release or close. Only then does _sqr_messages read, after which the row goes from the
// entry to the targets.
int select_worker(const SelectJob &j, Sqlitcb *tcb)
{
    SqliCursor *e = j.entry;
    SqliVarList inrec{};
    int r = _sqinitcursor(e, j.cmd, j.nin, &inrec, j.values, j.in, tcb, j.release);
    if (r != 0)
        return r;
    SqliConnection *c = tcb->curconn;
    // Runs before the replies are read, on the normal path and on the return type failure alike,
    // so the end of the statement belongs to the batch being answered.
    auto end_of_batch = [&]() {
        if (j.release) {
            if (j.drop || reprepare_on(tcb))
                _sqs_rel(tcb);
            else
                _sqs_close(tcb);
        }
    };
    if (c != nullptr && (c->caps[0] & SQ_CAP0_V9)) {
        if (e->stmt_id == -1)
            e->flags |= 0x4000;
        // With a deferred prepare the types are not sent here; a descriptor is described after the
        // reply instead.
        if (!(e->flags & SQ_CF_DEFPREP)) {
            int none = 0;
            int rr = _sqs_rettype(e, j.nout, j.out, j.descflag ? 53 : 21, &none, tcb);
            if (rr != 0) {
                e->flags &= ~0x4000;
                end_of_batch();
                // What was already sent still has its replies read, or the next statement would
                // find them. The local error is recorded after that, so that it is set last.
                _sqr_messages(e, 0, tcb);
                _iqseterr(rr);
                return rr;
            }
        }
    }
    _sqs_slct(tcb);
    end_of_batch();
    _sqr_messages(e, 0, tcb);
    int sc = tcb->sqlca_p->sqlcode;
    if (sc == -25587 || sc == -25582)
        return sc;
    // Set again because the read may have given the entry a new row buffer: a scratch entry has
    // none when _sqinitcursor sets rowpos.
    e->rowpos = e->rowbuf;
    if (sc >= 0 && (e->flags & SQ_CF_EOD)) {
        // Kind 3 is judged by the processed row count and not by rows returned: a count of 0 gives
        // SQLNOTFOUND in an ANSI database and stays a success elsewhere. The other kinds report it
        // whenever no row came.
        if (e->kind == 3) {
            if (c != nullptr && c->ansi && tcb->sqlca_p->sqlerrd[2] <= 0)
                _iqseterr(SQLNOTFOUND);
        } else if (e->nrows == 0) {
            _iqseterr(SQLNOTFOUND);
        }
    }
    // sc was taken before SQLNOTFOUND could be set. A row is delivered only for code 0, so neither
    // an error nor a positive code touches the targets.
    if (sc == 0 && e->nrows > 0) {
        if ((e->flags & SQ_CF_DEFPREP) && j.descflag)
            sqli_describe_stmt(1, e, nullptr, j.descname);
        _iqupdtargs(e, j.nout, j.out, nullptr,
                    (j.descflag ? SQ_UPD_DESCRIPTOR : 0) | (j.update ? SQ_UPD_INDCHECK : 0), tcb);
        e->flags &= ~0x4000;
    }
    // The entry's memory goes only together with the server statement. After a mere close both
    // stay, and the entry can be run again by its id.
    if (j.release && (j.drop || reprepare_on(tcb)))
        _sqfrcmem(e, tcb);
    return tcb->sqlca_p->sqlcode;
}

/* The indicator of an input host variable: its own, else the indicator variable. */
int16_t input_indicator(const sqlvar &v)
{
    if (v.sqlind != nullptr)
        return *v.sqlind;
    // With no indicator of either sort the value counts as not null.
    int16_t ind = 0;
    if (v.sqlidata != nullptr && v.sqlilen > 0)
        _sqhostind(v.sqlitype, v.sqlidata, v.sqlilen, &ind);
    return ind;
}

bool character_ctype(int t) { return t == 100 || t == 109 || t == 114; }

/* A NUL within the first len bytes, searched from the last one backwards. */
bool holds_nul(const char *p, long len)
{
    // A null pointer or an empty length passes as terminated, so _sqcheck_eos raises no error for
    // it.
    if (p == nullptr || len <= 0)
        return true;
    for (long i = len - 1; i >= 0; --i)
        if (p[i] == '\0')
            return true;
    return false;
}

} // namespace

extern "C" {

// Statement ids are valid only on the connection that gave them, so each change of current
// connection starts a new generation. Going from A at 4 to B gives 5, and back to A gives 6; a
// record stamped 4 no longer matches and its text is sent again.
int32_t sqli_stmt_generation(Sqlitcb *tcb)
{
    const SqliConnection *c = tcb != nullptr ? tcb->curconn : nullptr;
    if (c != generation_conn) {
        generation_conn = c;
        ++generation;
    }
    return generation;
}

// Makes the ids in all static records stale without a change of connection; their kinds remain
// readable.
void _sqstmt_newgen(void) { ++generation; }

// Affects the current connection only and does nothing without one, yet returns v either way. It
// uses getsqlitcb, so it does not create the process state.
int sqlreparse(int v)
{
    if (Sqlitcb *tcb = getsqlitcb())
        if (tcb->curconn != nullptr)
            tcb->curconn->reprepare = v;
    return v;
}

// Applies to ANSI databases only, and needs the current connection to be settled, which is why
// callers run _sqs_ first. It answers 0, or -1 with -766 recorded.
int _sqcheck_eos(const sqlvar *in, const rval_t *values, int count)
{
    Sqlitcb *tcb = getsqlitcb();
    if (tcb == nullptr || tcb->curconn == nullptr || !tcb->curconn->ansi || count <= 0)
        return 0;
    if (in != nullptr) {
        for (int i = 0; i < count; ++i) {
            const sqlvar &v = in[i];
            if (input_indicator(v) == -1)
                return 0;
            int t = v.sqltype & 0xffff;
            if (t >= 200 || !character_ctype(t))
                continue;
            // The whole declared length is searched. With sqllen 5, "abcd" and its NUL pass, while
            // "abcde" fills the variable and gives -766.
            if (!holds_nul(v.sqldata, v.sqllen)) {
                _iqseterr(-766);
                return -1;
            }
        }
        return 0;
    }
    for (int i = 0; values != nullptr && i < count; ++i) {
        const rval_t &v = values[i];
        if (!character_ctype(v.type & 0xff) || v.indicator == -1)
            continue;
        if (!holds_nul(v.value.str.text, v.value.str.length)) {
            _iqseterr(-766);
            return -1;
        }
    }
    return 0;
}

// Must run before the statement's sqlwarn is cleared, since an open takes the new database's
// properties from those warning flags.
int _sqdbchanged(int kind, Sqlitcb *tcb)
{
    if (_sqreassoc(tcb) != 0)
        return SQLCODE;
    SqliConnection *c = tcb->curconn;
    if (c == nullptr)
        return 0;
    const auto &w = tcb->sqlca_p->sqlwarn;
    // The database stays open here, so the cursors are kept and only the ANSI mode is dropped.
    if (kind == 13) {
        c->ansi = 0;
        gen_setansidb(0);
    } else if (kind == 31) {
        // Cursors belong to the database being left, here and in the open branch below.
        _sqfree_cursors(c);
        c->ansi = 0;
        gen_setansidb(0);
        c->db_open = 0;
    } else {
        c->ansi = w.sqlwarn2 == 'W';
        c->warn7 = w.sqlwarn7 == 'W';
        _sqfree_cursors(c);
        gen_setansidb(c->ansi);
        c->db_open = 1;
        if (_imp_def_conn(tcb)) {
            c->warn1 = w.sqlwarn1 == 'W';
            c->warn2 = w.sqlwarn2 == 'W';
            c->warn3 = w.sqlwarn3 == 'W';
            c->warn4 = w.sqlwarn4 == 'W';
            c->warn6 = w.sqlwarn6 == 'W';
            c->warn7 = w.sqlwarn7 == 'W';
            // For a server without SQ_CAP0_MODERN the flag is forced on, and written back to sqlca
            // so that the program sees the same as the connection record.
            if (!(c->caps[0] & SQ_CAP0_MODERN)) {
                c->warn4 = 1;
                tcb->sqlca_p->sqlwarn.sqlwarn4 = 'W';
            }
            gen_setansidb(c->ansi);
            _sqfloatrule(c);
        }
    }
    return 0;
}

// Runs a statement on a scratch entry, with the caller's record carrying kind and id from one run
// to the next. A first run sends the text; a later one on the same connection with the same text
// pointer sends just the id. Values, large objects and the execute request follow, then the
// replies are read and the identity is written back.
int sqli_stmt(int, sqli_stmt_rec *rec, const char *text, int nin, sqlvar *in, void *values, void *,
              void *, void *, int, int, int)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    SqliCursor scratch{};
    scratch.flags = SQ_CF_SCRATCH;
    if (_sqclrca(tcb) != 0)
        return tcb->sqlca_p->sqlcode;
    tcb->sqlca_p->sqlerrd[2] = 0;
    const auto *cells = static_cast<const rval_t *>(values);

    /* The identity is read once the connection is there: its generation belongs to it. */
    if (_sqs_(0, tcb) != 0)
        return tcb->sqlca_p->sqlcode;
    Identity idn = identity_of(rec, text, tcb);
    // Without a known kind the id is not used either, because the release and the database
    // handling below depend on the kind.
    if (idn.kind == 0)
        idn.id = -1;
    // Seeded from the record, so that a run by id still has its kind and id when copy_back stores
    // them.
    scratch.kind = idn.kind;
    scratch.stmt_id = idn.id;
    const char *pieces[2] = {text, nullptr};
    if (idn.id == -1) {
        if (text == nullptr) {
            _iqseterr(-410);
            return tcb->sqlca_p->sqlcode;
        }
        if (_sqcheck_eos(in, cells, nin) != 0)
            return tcb->sqlca_p->sqlcode;
        if (_sqs_cmd(pieces, _sqcmdqmarks(pieces), tcb) != 0)
            return tcb->sqlca_p->sqlcode;
        if (!(tcb->curconn->optmsg && OptMsg == 1))
            _sqs_ndesc(tcb);
    } else {
        if (_sqcheck_eos(in, cells, nin) != 0)
            return tcb->sqlca_p->sqlcode;
        _sqs_id(idn.id, tcb);
    }
    // Decided from the kind recorded before this run. Statements that open a database, and kind
    // 31, are never released here.
    bool release = reprepare_on(tcb) && !(kind_opens_db(idn.kind) || idn.kind == 31);
    auto copy_back = [&]() {
        // With re-preparing on, -1 is stored and the next run sends the text again. Otherwise the
        // id in the scratch entry is kept, so this must run after the replies are read and before
        // the entry is freed.
        int id = reprepare_on(tcb) ? -1 : scratch.stmt_id;
        store_identity(rec, text, scratch.kind, id, tcb);
    };
    int e = send_values(nin, in, cells, tcb);
    if (e != 0) {
        if (release)
            _sqs_rel(tcb);
        _sqr_messages(&scratch, OptMsg, tcb);
        copy_back();
        // Recorded after the replies are read, so the local failure is set last.
        _iqseterr(e);
        _sqfrcmem(&scratch, tcb);
        return tcb->sqlca_p->sqlcode;
    }
    e = send_blobs(nin, in, cells, tcb);
    if (e != 0) {
        _sqr_messages(&scratch, 0, tcb);
        copy_back();
        _iqseterr(e);
        _sqfrcmem(&scratch, tcb);
        return tcb->sqlca_p->sqlcode;
    }
    _sqs_exe(tcb);
    if (release)
        _sqs_rel(tcb);
    // Counted before the read, and only when both the connection's optmsg and OptMsg ask for it; a
    // broken buffer adds nothing.
    if (tcb->curconn->optmsg && OptMsg == 1 && !tcb->curconn->buf.broken)
        tcb->replies_waiting++;
    _sqr_messages(&scratch, OptMsg, tcb);
    copy_back();
    // Taken out before _sqfrcmem gives up the entry, because the database handling below still
    // needs it.
    int kind = scratch.kind;
    _sqfrcmem(&scratch, tcb);
    // Only an error stops here; a positive code still goes on to update the database state.
    if (tcb->sqlca_p->sqlcode < 0)
        return tcb->sqlca_p->sqlcode;
    if (kind_changes_db(kind) && _sqdbchanged(kind, tcb) != 0)
        return SQLCODE;
    return tcb->sqlca_p->sqlcode;
}

// The common start of singleton selects and procedure calls. It clears the outcome, makes sure of
// the connection, checks the inputs and sends the id or text followed by the values. On 0 the
// batch is open and the caller must add its request and read the replies; on any other result
// there is nothing left to send.
int _sqinitcursor(SqliCursor *e, const char *const *cmd, int nin, SqliVarList *inrec,
                  const rval_t *values, sqlvar *in, Sqlitcb *tcb, int release)
{
    _sqclrca(tcb);
    if (inrec != nullptr) {
        inrec->count = int16_t(nin);
        inrec->vars = in;
    }
    _sqsetup(e);
    if ((e->flags & SQ_CF_DEFPREP) || e->stmt_id != -1) {
        if (_sqs_(0, tcb) != 0)
            return tcb->sqlca_p->sqlcode;
        if (_sqcheck_eos(in, values, nin) != 0)
            return tcb->sqlca_p->sqlcode;
        // A deferred prepare that has no id yet sends neither id nor text at this point.
        if (!((e->flags & SQ_CF_DEFPREP) && e->stmt_id == -1))
            _sqs_id(e->stmt_id, tcb);
    } else {
        // Tested before _sqs_, so a missing text is reported without needing a connection.
        if (cmd == nullptr || cmd[0] == nullptr) {
            _iqseterr(-410);
            return -410;
        }
        if (_sqs_(0, tcb) != 0)
            return tcb->sqlca_p->sqlcode;
        if (_sqcheck_eos(in, values, nin) != 0)
            return tcb->sqlca_p->sqlcode;
        if (_sqs_cmd(cmd, _sqcmdqmarks(cmd), tcb) != 0)
            return tcb->sqlca_p->sqlcode;
        _sqs_ndesc(tcb);
    }
    int err = send_values(nin, in, values, tcb);
    if (err != 0) {
        if (release)
            release_or_close(tcb);
        _sqr_messages(e, 0, tcb);
        _iqseterr(err);
        return err;
    }
    // Rows of an earlier run are forgotten, so nrows above 0 after the read means that this run
    // returned some.
    e->nrows = 0;
    e->rowpos = e->rowbuf;
    return 0;
}

int _sqslct_entry(SqliCursor *e, const char *text, int nin, sqlvar *in, int nout, sqlvar *out,
                  int update)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (e == nullptr)
        return SQLCODE;
    const char *pieces[2] = {text, nullptr};
    // The text kept in the entry wins over the argument. With neither, _sqinitcursor reports -410
    // unless it can run by id or deferred prepare.
    const char *const *cmd = e->cmdtxt != nullptr ? e->cmdtxt : text != nullptr ? pieces : nullptr;
    // Release without drop: unless re-preparing is on, the statement is only closed and the entry
    // keeps its id for the next run.
    SelectJob j{e, cmd, nin, in, nout, out, nullptr, update, 1, false, nullptr, false};
    return select_worker(j, tcb);
}

int _fgislct(SqliCursor *e, const char *text, int nin, const rval_t *values, int nout, sqlvar *out)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (e == nullptr)
        return SQLCODE;
    const char *pieces[2] = {text, nullptr};
    const char *const *cmd = e->cmdtxt != nullptr ? e->cmdtxt : text != nullptr ? pieces : nullptr;
    // The inputs are value records here, and the targets are filled without the indicator check.
    SelectJob j{e, cmd, nin, nullptr, nout, out, values, 0, 1, false, nullptr, false};
    return select_worker(j, tcb);
}

int sqli_slct(int, sqli_curs_rec *rec, const char *text, int nin, sqlvar *in, int nout,
              sqlvar *out, int, int, void *, int)
{
    /* The callers pass 1 where the fuller form takes the update option; its indicator
     * check (-467 for a NULL into a host variable without indicator) is not theirs: a
     * NULL arrives as the type's null value, as the in-process run time delivers it. */
    const int update = 0;
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (_sqclrca(tcb) != 0)
        return tcb->sqlca_p->sqlcode;
    tcb->sqlca_p->sqlerrd[2] = 0;
    /* The select runs on a scratch entry, which cannot keep its description for a next
     * run: the server statement is released every time and the record keeps the kind. */
    SqliCursor scratch{};
    const char *pieces[2] = {text, nullptr};
    SelectJob j{&scratch, text != nullptr ? pieces : nullptr, nin, in, nout, out, nullptr,
                update, 1, false, nullptr, true};
    // The result is not needed: the same outcome is in sqlca, which is read after the record is
    // stored and the entry freed.
    select_worker(j, tcb);
    store_identity(rec, text, scratch.kind, -1, tcb);
    _sqfrcmem(&scratch, tcb);
    return tcb->sqlca_p->sqlcode;
}

// Picks the inputs in the order named descriptor, given sqlda, the entry's own variables, then
// chooses the worker by kind and by whether there are targets. A name that is not found gives -469
// before anything is sent.
int _sqexecinto(SqliCursor *e, sqlda *in, const char *in_name, const rval_t *values, sqlda *out,
                const char *out_name, int update, Sqlitcb *tcb)
{
    if (in_name != nullptr) {
        in = named_sqlda(in_name);
        if (in == nullptr) {
            _iqseterr(-469);
            return SQLCODE;
        }
    }
    if (out_name != nullptr) {
        out = named_sqlda(out_name);
        if (out == nullptr) {
            _iqseterr(-469);
            return SQLCODE;
        }
    }
    int nin = in != nullptr ? in->sqld : e->nin;
    sqlvar *invars = in != nullptr ? in->sqlvar : e->invars;
    sqlda bound{};
    // _sqexecute wants an sqlda, so the entry's own variables are wrapped in one that lives for
    // this call.
    if (in == nullptr) {
        bound.sqld = int16_t(nin);
        bound.sqlvar = invars;
    }
    const char *pieces[2] = {nullptr, nullptr};
    const char *const *cmd = e->cmdtxt != nullptr ? e->cmdtxt : pieces;
    if (out == nullptr) {
        if (e->kind == SQ_KIND_EXECPROC) {
            _sqexecute(e, in != nullptr ? in : &bound, nullptr, values, SQ_EXEC_VALUES, tcb);
        } else {
            SelectJob j{e, cmd, nin, invars, 0, nullptr, values, update, 0, out_name != nullptr,
                        out_name, false};
            select_worker(j, tcb);
        }
    } else if (e->kind != SQ_KIND_EXECPROC) {
        // Release is 0 because the statement belongs to the prepared entry and must outlive this
        // run.
        SelectJob j{e, cmd, nin, invars, out->sqld, out->sqlvar, values, update, 0,
                    out_name != nullptr, out_name, false};
        select_worker(j, tcb);
    } else if (out->sqld < 1) {
        _sqexecute(e, in != nullptr ? in : &bound, nullptr, values, SQ_EXEC_VALUES, tcb);
    } else {
        sqli_proc_exec_2(1, e, e->cmdtxt != nullptr ? e->cmdtxt[0] : nullptr, nin, invars,
                         out->sqld, out->sqlvar, out_name != nullptr, update, 0);
    }
    int sc = tcb->sqlca_p->sqlcode;
    if (network_gone(sc))
        return sc;
    // rs[2] is the capacity and the sizes start at rs[3]. A capacity of 4 clears the 16 bytes of
    // rs[3] to rs[6]; the row index returns to -1, before the first row, and the capacity stays. A
    // negative capacity clears nothing.
    if (int32_t *rs = e->rowsizes) {
        int32_t cap = rs[2];
        memset(rs + 3, 0, size_t(cap > 0 ? cap : 0) * sizeof(int32_t));
        rs[0] = -1;
        rs[1] = 0;
    }
    return tcb->sqlca_p->sqlcode;
}

int sqli_proc_exec(int one, SqliCursor *e, const char *text, int nin, sqlvar *in, int nout,
                   sqlvar *out, int update, int release)
{
    return sqli_proc_exec_2(one, e, text, nin, in, nout, out, 0, update, release);
}

// Follows the same course as select_worker, but sends large objects after the values and asks for
// a procedure call instead of a select. With release 0 the server statement and the entry's memory
// are left to the caller.
int sqli_proc_exec_2(int, SqliCursor *e, const char *text, int nin, sqlvar *in, int nout,
                     sqlvar *out, int descflag, int update, int release)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (e == nullptr)
        return SQLCODE;
    const char *pieces[2] = {text, nullptr};
    const char *const *cmd = e->cmdtxt != nullptr ? e->cmdtxt : text != nullptr ? pieces : nullptr;
    SqliVarList inrec{};
    int r = _sqinitcursor(e, cmd, nin, &inrec, nullptr, in, tcb, release);
    if (r != 0)
        return r;
    int err = send_blobs(nin, in, nullptr, tcb);
    if (err != 0) {
        /* The abort code ends the large-object stream the server was reading. */
        if (SqliMsgBuffer *b = _sqcurbuf(tcb))
            _iputint(MSG_ABORT, b);
        _iqseterr(err);
        return tcb->sqlca_p->sqlcode;
    }
    SqliConnection *c = tcb->curconn;
    if (c != nullptr && (c->caps[0] & SQ_CAP0_V9)) {
        if (e->stmt_id == -1)
            e->flags |= 0x4000;
        int none = 0;
        int rr = _sqs_rettype(e, nout, out, descflag ? 53 : 21, &none, tcb);
        if (rr != 0) {
            e->flags &= ~0x4000;
            if (release)
                release_or_close(tcb);
            _sqr_messages(e, 0, tcb);
            _iqseterr(rr);
            return rr;
        }
    }
    _sqs_exproc(tcb);
    if (release)
        release_or_close(tcb);
    _sqr_messages(e, 0, tcb);
    int sc = tcb->sqlca_p->sqlcode;
    if (sc == -25587 || sc == -25582)
        return sc;
    e->rowpos = e->rowbuf;
    // The index must point at the first row before _iqupdtargs takes it.
    if (e->varrows != 0 && e->rowsizes != nullptr)
        e->rowsizes[0] = 0;
    if (e->nrows > 0) {
        _iqupdtargs(e, nout, out, nullptr,
                    (descflag ? SQ_UPD_DESCRIPTOR : 0) | (update ? SQ_UPD_INDCHECK : 0), tcb);
        e->flags &= ~0x4000;
    }
    if (tcb->sqlca_p->sqlcode >= 0 && (e->flags & SQ_CF_EOD) && e->nrows == 0)
        _iqseterr(SQLNOTFOUND);
    // This warning marks a mismatch between returned values and targets. The outcome is cleared
    // first, so the error replaces the warning: 2 columns for 3 targets give -685, 4 columns for 3
    // give -684.
    if (tcb->sqlca_p->sqlwarn.sqlwarn3 == 'W') {
        _sqclrca(tcb);
        _iqseterr(e->ncols < nout ? -685 : -684);
    }
    if (release && reprepare_on(tcb))
        _sqfrcmem(e, tcb);
    return tcb->sqlca_p->sqlcode;
}

// Sends the routine's text from the file and executes it without values. No identity is kept, so
// each call sends the file again; the scratch entry serves only to read the replies.
int sqli_proc_create(const char *file)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (_sqclrca(tcb) != 0)
        return tcb->sqlca_p->sqlcode;
    if (_sqs_(0, tcb) != 0)
        return tcb->sqlca_p->sqlcode;
    if (_sqs_procfile(file, tcb) != 0)
        return tcb->sqlca_p->sqlcode;
    _sqs_ndesc(tcb);
    _sqs_exe(tcb);
    if (reprepare_on(tcb))
        _sqs_rel(tcb);
    SqliCursor scratch{};
    _sqr_messages(&scratch, OptMsg, tcb);
    _sqfrcmem(&scratch, tcb);
    return tcb->sqlca_p->sqlcode;
}

} // extern "C"
