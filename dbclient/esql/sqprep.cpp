/*
 * sqprep.cpp - PREPARE, EXECUTE, EXECUTE IMMEDIATE and DESCRIBE (sqprep.h).
 *
 * EXECUTE never ends the process: a failed post of a send buffer (-25594) writes the
 * fatal report and is returned like any network failure, so that the caller's fatal-error
 * handling runs.
 */
#include "esql/sqprep.h"

#include <stdlib.h>
#include <string.h>

#include "base/cvwrap.h"
#include "base/genv.h"
#include "base/glsenv.h"
#include "base/gident.h"
#include "base/gstr.h"
#include "esql/sqblob.h"
#include "esql/sqconn.h"
#include "esql/sqcursop.h"
#include "esql/sqhost.h"
#include "esql/sqnd.h"
#include "esql/sqrep.h"
#include "esql/sqreqtext.h"
#include "esql/sqreq.h"
#include "esql/sqrow.h"
#include "esql/sqstmt.h"
#include "esql/sqval.h"

namespace {

constexpr int kEnvDelimident = 122;

/* ---- the steps other units own -------------------------------------------------- */

int send_values(const sqlda *in, const rval_t *cells, Sqlitcb *tcb)
{
    return _sqs_vs(MSG_VALUES, in, const_cast<rval_t *>(cells), tcb);
}

int send_blobs(const sqlda *in, const rval_t *cells, Sqlitcb *tcb)
{
    return _sqs_blobs(in->sqld, in->sqlvar, const_cast<rval_t *>(cells), tcb);
}

/* A named descriptor's entry gets a fresh zeroed data buffer of its described type (an
 * LVARCHAR or a 0x2000 type gets none); 0, -406 or the sizing error. */
int adjust_buffer(sqlvar *v, int basetype)
{
    tqz_free_sqldata(v);
    // The pointer and the ownership bit are cleared before the new buffer is sized, so an error
    // below leaves an entry that owns no data rather than one pointing at freed memory.
    v->sqldata = nullptr;
    v->sqlflags &= ~SQ_DV_DATA;
    if ((v->sqltype & 0xff) == 43 || (v->sqltype & 0x2000))
        return 0;
    char *buf = nullptr;
    int r = _sqadjustbuf(&buf, v->sqltype, v->sqllen, basetype);
    if (r != 0)
        return r;
    v->sqldata = buf;
    // The bit is set only once the buffer exists; DEALLOCATE and the next adjust_buffer rely on it
    // to decide what to free.
    v->sqlflags |= SQ_DV_DATA;
    return 0;
}

/* A named descriptor and the entries it has room for, or null. */
sqlda *named_sqlda(const char *name, int *room)
{
    SqliDescriptor *d = sqli_desc_find(name);
    if (d == nullptr)
        return nullptr;
    if (room != nullptr)
        *room = d->nalloc;
    // The sqlda is part of the descriptor's own block, so callers fill it in place and must not
    // free it.
    return &d->da;
}

/* ---- shared pieces ---------------------------------------------------------------- */

bool delimident_on(Sqlitcb *tcb)
{
    // A connection's own setting decides whenever there is one; the environment is asked only
    // without a connection.
    if (SqliConnection *c = tcb->curconn)
        return c->delimident != nullptr;
    return idx_ggetenv("DELIMIDENT", kEnvDelimident) != nullptr;
}

bool defprep_on(Sqlitcb *tcb) { return (tcb->flags & SQ_F_DEFPREP) != 0; }

bool describe_with_id(Sqlitcb *tcb)
{
    // Either bit is enough. In the tables of sqneg.cpp, 0x04 comes with protocol 301 and later,
    // and 0x02 with version texts from "7.23" up to "7.z".
    return tcb->curconn != nullptr && (tcb->curconn->caps[0] & 0x6);
}

/* The statement kind as the outcome (a positive SQLCODE). */
void kind_outcome(int kind, Sqlitcb *tcb)
{
    // Both places are written so that they agree. As the value is positive, the later tests for
    // sqlcode == 0 leave it alone and the tests for a negative code do not take it for an error.
    tcb->sqlca_p->sqlcode = kind;
    *tcb->sqlcode_p = kind;
}

/* The DELETE and UPDATE kinds warn at DESCRIBE. */
void delete_update_warning(int kind, Sqlitcb *tcb)
{
    if (kind != 32 && kind != 33)
        return;
    tcb->sqlca_p->sqlwarn.sqlwarn0 = 'W';
    tcb->sqlca_p->sqlwarn.sqlwarn4 = 'W';
    _sqfeWARN(4);
}

/* A deferred statement whose text has not reached the server cannot be described. */
bool deferred_unsent(SqliCursor *e, Sqlitcb *tcb)
{
    if (!(e->flags & SQ_CF_DEFPREP))
        return false;
    SqliCursor *l = e->link;
    // Without a linked cursor, a missing statement id shows that nothing has come back from the
    // server; with one, it is the linked cursor not being open that counts.
    bool unsent = (l == nullptr && e->stmt_id == -1) || (l != nullptr && !(l->flags & SQ_CF_OPEN));
    if (!unsent)
        return false;
    const SqliCursor *sent = l != nullptr ? l : e;
    // With the open-fetch-close optimization on, an entry in open state 2 can still be described
    // although the tests above call it unsent.
    return !(_sqoptofc(e, tcb) && sent->open_state == 2);
}

const char *column_name(const SqliCursor *e, const dbfd &col)
{
    // A column stores only an offset, which is added to whichever name block is in use. The result
    // points into the entry and lasts no longer than that block.
    const char *block = (_sqdbapi && e->colnames_api != nullptr) ? e->colnames_api : e->colnames;
    return block != nullptr ? block + col.name_off : nullptr;
}

/* Source type and id of a described column. */
void source_of(const dbfd &col, sqlvar *v)
{
    v->sqlsourcetype = 0;
    v->sqlsourceid = 0;
    // The tests run in order of precedence, so a column that carries both the distinct and the
    // LVARCHAR flag is reported by its distinct source. A distinct column marked SQ_COL_AS40 gives
    // its xtype as the source type and leaves the id 0.
    if (col.cflags & SQ_COL_DISTINCT) {
        if (col.cflags & SQ_COL_AS40) {
            v->sqlsourcetype = int16_t(col.xtype);
        } else {
            v->sqlsourcetype = col.type;
            v->sqlsourceid = col.xtype;
        }
    } else if (col.cflags & SQ_COL_LVARCHAR) {
        v->sqlsourcetype = 43;
        v->sqlsourceid = col.xtype;
    } else if (col.cflags & SQ_COL_BOOLEAN) {
        v->sqlsourcetype = 45;
        v->sqlsourceid = col.xtype;
    }
}

bool kind_has_output(int kind) { return kind == 2 || kind == 3 || kind == SQ_KIND_EXECPROC; }

/* A new sqlda of the described columns, one allocation (mode 0 DESCRIBE, 2 OUTPUT). */
int new_sqlda(SqliCursor *e, int mode, sqlda **where)
{
    // First pass: measures the header, the entries and each string with its terminator. It must
    // count exactly what the second pass copies. Two columns named "id" and "total" with no type
    // or owner names need 3 + 6 bytes beyond the structures.
    size_t size = sizeof(sqlda) + size_t(e->ncols > 0 ? e->ncols : 0) * sizeof(sqlvar);
    for (int i = 0; i < e->ncols && e->cols != nullptr; ++i) {
        const dbfd &c = e->cols[i];
        if (const char *n = column_name(e, c))
            size += strlen(n) + 1;
        if (c.tname != nullptr)
            size += strlen(c.tname) + 1;
        if (c.owner != nullptr)
            size += strlen(c.owner) + 1;
    }
    auto *d = static_cast<sqlda *>(calloc(1, size));
    if (d == nullptr) {
        _iqseterr(-406);
        return -406;
    }
    // Having nothing to describe is not an error: the caller still receives an sqlda to release,
    // with sqld 0 and no entries.
    if ((mode == 2 && !kind_has_output(e->kind)) || e->ncols <= 0 || e->cols == nullptr) {
        d->sqld = 0;
        d->sqlvar = nullptr;
        *where = d;
        return 0;
    }
    d->sqld = e->ncols;
    d->sqlvar = reinterpret_cast<sqlvar *>(d + 1);
    char *strings = reinterpret_cast<char *>(d->sqlvar + e->ncols);
    // Appends a string to the tail of the block and steps past its terminator. It makes no bounds
    // check and relies on the size measured above. The names therefore belong to the block and are
    // not freed one by one.
    auto put = [&strings](const char *s) -> char * {
        if (s == nullptr)
            return nullptr;
        size_t n = strlen(s) + 1;
        memcpy(strings, s, n);
        char *at = strings;
        strings += n;
        return at;
    };
    for (int i = 0; i < e->ncols; ++i) {
        const dbfd &c = e->cols[i];
        sqlvar *v = &d->sqlvar[i];
        settypelen(&c, v);
        // The block came zeroed from calloc, so the flag is the first bit set in sqlflags. Here
        // the not-null mark goes into sqlflags for every type, unlike in into_named.
        if (!(c.cflags & SQ_COL_NULLABLE))
            v->sqlflags |= 0x100;
        v->sqlname = put(column_name(e, c));
        v->sqltypename = put(c.tname);
        v->sqlownername = put(c.owner);
        v->sqltypelen = c.tname_len;
        v->sqlownerlen = c.owner_len;
        v->sqlxid = c.xid;
        source_of(c, v);
    }
    *where = d;
    return 0;
}

char *dup_or_null(const char *s) { return s != nullptr ? strdup(s) : nullptr; }

/* The described columns into a named descriptor. */
int into_named(SqliCursor *e, int mode, const char *name, Sqlitcb *tcb)
{
    int room = 0;
    sqlda *d = named_sqlda(name, &room);
    if (d == nullptr) {
        _iqseterr(-469);
        return -469;
    }
    // Checked before any entry is written, because a named descriptor has a fixed number of
    // entries and does not grow here.
    if (room < e->ncols) {
        _iqseterr(-479);
        return -479;
    }
    if (mode == 2 && !kind_has_output(e->kind)) {
        d->sqld = 0;
        return 0;
    }
    d->sqld = e->ncols;
    for (int i = 0; i < e->ncols && e->cols != nullptr; ++i) {
        const dbfd &c = e->cols[i];
        sqlvar *v = &d->sqlvar[i];
        settypelen(&c, v);
        if (!(c.cflags & SQ_COL_NULLABLE)) {
            // The not-null mark 0x100 goes into sqlflags for type 43 and into sqltype for the
            // others. Tests of the base type mask with 0xff, so the added bit does not disturb
            // them.
            if ((v->sqltype & 0xff) == 43)
                v->sqlflags |= 0x100;
            else
                v->sqltype = int16_t(v->sqltype | 0x100);
        }
        // Bit 0x20 is SQ_DV_LENFROMDATA, and type 43 gets it only when the server's capability
        // byte 4 has 0x4.
        if ((v->sqltype & 0xff) == 43 && tcb->curconn != nullptr && (tcb->curconn->caps[4] & 0x4))
            v->sqlflags |= 0x20;
        // Each name slot is paired with its ownership bit: 0x4 is SQ_DV_NAME, 0x10 SQ_DV_TYPENAME
        // and 0x8 SQ_DV_OWNER. The loop frees the old string only if the bit says the entry owns
        // it, then stores a copy of its own, since the descriptor can outlive the statement.
        struct Field {
            char **slot;
            const char *value;
            int32_t bit;
        } fields[] = {{&v->sqlname, column_name(e, c), 0x4},
                      {&v->sqltypename, c.tname, 0x10},
                      {&v->sqlownername, c.owner, 0x8}};
        for (Field &f : fields) {
            if (v->sqlflags & f.bit)
                free(*f.slot);
            *f.slot = dup_or_null(f.value);
            if (f.value != nullptr && *f.slot == nullptr) {
                // The old string is already freed and the slot is null, so the bit must go too
                // before the error is returned.
                v->sqlflags &= ~f.bit;
                _iqseterr(-406);
                return -406;
            }
            if (*f.slot != nullptr)
                v->sqlflags |= f.bit;
            else
                v->sqlflags &= ~f.bit;
        }
        v->sqlformat = nullptr;
        v->sqlxid = c.xid;
        source_of(c, v);
        // Comes after settypelen and source_of, because the buffer is sized from the type, length
        // and source type they have just stored.
        if (int r = adjust_buffer(v, v->sqlsourcetype); r != 0) {
            _iqseterr(r);
            return r;
        }
    }
    return 0;
}

/* The input-describe data: an sqlda of the statement's input parameters. */
const sqlda *incols_of(const SqliCursor *e) { return static_cast<const sqlda *>(e->incols); }

/* A new sqlda of the input parameters, one allocation: only the type and owner names
 * are copied; names, data and indicators stay null. */
int new_input_sqlda(SqliCursor *e, sqlda **where)
{
    const sqlda *in = incols_of(e);
    // A statement without input data counts as having no parameters. The caller then still gets a
    // zeroed sqlda with sqld 0.
    int n = in != nullptr && in->sqlvar != nullptr ? in->sqld : 0;
    size_t size = sizeof(sqlda) + size_t(n > 0 ? n : 0) * sizeof(sqlvar);
    for (int i = 0; i < n; ++i) {
        if (in->sqlvar[i].sqltypename != nullptr)
            size += strlen(in->sqlvar[i].sqltypename) + 1;
        if (in->sqlvar[i].sqlownername != nullptr)
            size += strlen(in->sqlvar[i].sqlownername) + 1;
    }
    auto *d = static_cast<sqlda *>(calloc(1, size));
    if (d == nullptr) {
        _iqseterr(-406);
        return -406;
    }
    *where = d;
    if (n <= 0)
        return 0;
    d->sqld = int16_t(n);
    d->sqlvar = reinterpret_cast<sqlvar *>(d + 1);
    char *strings = reinterpret_cast<char *>(d->sqlvar + n);
    // Packs the strings behind the entries in the same way as new_sqlda, within the size counted
    // by the loop above.
    auto put = [&strings](const char *str) -> char * {
        if (str == nullptr)
            return nullptr;
        size_t k = strlen(str) + 1;
        memcpy(strings, str, k);
        char *at = strings;
        strings += k;
        return at;
    };
    for (int i = 0; i < n; ++i) {
        const sqlvar &src = in->sqlvar[i];
        sqlvar *v = &d->sqlvar[i];
        settypelensqlda(&src, v);
        if (!(src.sqlflags & SQ_COL_NULLABLE))
            v->sqlflags |= 0x100;
        v->sqltypename = put(src.sqltypename);
        v->sqlownername = put(src.sqlownername);
        v->sqltypelen = src.sqltypelen;
        v->sqlownerlen = src.sqlownerlen;
        v->sqlxid = src.sqlxid;
        v->sqlsourcetype = src.sqlsourcetype;
        v->sqlsourceid = src.sqlsourceid;
    }
    return 0;
}

/* The input parameters into a named descriptor (no data buffers). */
int inputs_into_named(SqliCursor *e, const char *name, Sqlitcb *tcb)
{
    int room = 0;
    sqlda *d = named_sqlda(name, &room);
    if (d == nullptr) {
        _iqseterr(-469);
        return -469;
    }
    const sqlda *in = incols_of(e);
    // With no input data n is 0, which passes the room check and leaves the descriptor with a
    // COUNT of 0.
    int n = in != nullptr && in->sqlvar != nullptr ? in->sqld : 0;
    if (room < n) {
        _iqseterr(-479);
        return -479;
    }
    d->sqld = int16_t(n);
    for (int i = 0; i < n; ++i) {
        const sqlvar &src = in->sqlvar[i];
        sqlvar *v = &d->sqlvar[i];
        settypelensqlda(&src, v);
        v->sqldata = nullptr;
        // Input parameters are described without names, so a name left from an earlier use is
        // freed if the entry owns it, and its bit is cleared with it.
        if (v->sqlflags & 0x4)
            free(v->sqlname);
        v->sqlname = nullptr;
        v->sqlflags &= ~0x4;
        if (!(src.sqlflags & SQ_COL_NULLABLE))
            v->sqltype = int16_t(v->sqltype | 0x100);
        if ((v->sqltype & 0xff) == 43 && tcb->curconn != nullptr && (tcb->curconn->caps[4] & 0x4))
            v->sqlflags |= 0x20;
        struct Field {
            char **slot;
            const char *value;
            int32_t bit;
        } fields[] = {{&v->sqltypename, src.sqltypename, 0x10}, {&v->sqlownername, src.sqlownername, 0x8}};
        for (Field &f : fields) {
            if (v->sqlflags & f.bit)
                free(*f.slot);
            *f.slot = dup_or_null(f.value);
            // The bit follows the slot before the failure test, so an entry left by a failed copy
            // does not claim a string it lacks.
            v->sqlflags = *f.slot != nullptr ? (v->sqlflags | f.bit) : (v->sqlflags & ~f.bit);
            if (f.value != nullptr && *f.slot == nullptr) {
                _iqseterr(-406);
                return -406;
            }
        }
        v->sqlxid = src.sqlxid;
        v->sqlsourcetype = src.sqlsourcetype;
        v->sqlsourceid = src.sqlsourceid;
    }
    return 0;
}

/* The common steps of the three DESCRIBE forms before building. 0 to go on. */
int describe_start(SqliCursor *e, Sqlitcb *tcb, bool warn)
{
    // This test must come before the one on stmt_id: a deferred statement that was not sent
    // usually has id -1 as well and would otherwise be reported as -410 instead of -1826.
    if (deferred_unsent(e, tcb)) {
        _iqseterr(-1826);
        return -1826;
    }
    if (e->stmt_id == -1) {
        _iqseterr(-410);
        return -410;
    }
    if (e->kind != SQ_KIND_SELECT)
        kind_outcome(e->kind, tcb);
    if (warn)
        delete_update_warning(e->kind, tcb);
    return 0;
}

int describe(SqliCursor *e, sqlda **where, const char *name, int mode)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (e == nullptr)
        return SQLCODE;
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    tcb->sqlca_p->sqlerrd[2] = 0;
    if (mode == 2) {
        /* Only requests still waiting in the buffer have replies to read. */
        bool read = !defprep_on(tcb) || _sqoptofc(e, tcb);
        // An output cursor past the start of the buffer means that requests are waiting. Reading
        // with an empty buffer would wait for replies to nothing, so it is skipped.
        SqliMsgBuffer *b = _sqcurbuf(tcb);
        if (read && b != nullptr && b->out_cur != b->out_start)
            _sqr_messages(e, 0, tcb);
        if (tcb->sqlca_p->sqlcode < 0)
            return SQLCODE;
    }
    if (describe_start(e, tcb, mode == 0) != 0)
        return SQLCODE;
    // A descriptor name takes precedence over a pointer. With neither, nothing is built and the
    // call only reports the statement kind and warnings.
    int r = name != nullptr ? into_named(e, mode, name, tcb)
                            : where != nullptr ? new_sqlda(e, mode, where) : 0;
    if (r != 0)
        return SQLCODE;
    // Runs only if the code is still 0, so that a statement kind stored by describe_start stays
    // the result.
    if (tcb->sqlca_p->sqlcode == 0)
        _sqsetCODE(tcb);
    return SQLCODE;
}

/* A re-prepare of an entry before EXECUTE; 0, or SQLCODE after a failure. */
int reprepare(SqliCursor *e, bool branch, Sqlitcb *tcb)
{
    if (e->flags & SQ_CF_PREPARED)
        return 0;
    if (e->cmdtxt == nullptr || e->cmdtxt[0] == nullptr) {
        _iqseterr(-410);
        return SQLCODE;
    }
    // The text is copied because it belongs to the entry, and both the branch case below and
    // _iqprepare may free the entry's text while it is still needed.
    char *copy = strdup(e->cmdtxt[0]);
    if (copy == nullptr) {
        _iqseterr(-406);
        return SQLCODE;
    }
    if (branch) {
        // Clearing the kept text makes _iqprepare store a new copy.
        _sqfrcmdtxt(e->cmdtxt);
        e->cmdtxt = nullptr;
    }
    int r = _iqprepare(e, copy, tcb);
    free(copy);
    // After a failure _iqprepare may have passed the entry to _sqremove_cursor, so this path must
    // return without touching e again.
    if (r != 0)
        return SQLCODE;
    if (branch)
        e->flags = (e->flags | SQ_CF_XAREPREP) & ~SQ_CF_XA;
    e->coll_local = 0;
    return 0;
}

} // namespace

extern "C" {

// Gives a deferred statement a kind before the server has reported one. Leading white space is
// skipped and case is ignored, so "  Insert into t" gives SQ_KIND_INSERT, while "update t" gives
// -1.
int _sqfirstword_kind(const char *text)
{
    if (text == nullptr)
        return -1;
    const char *p = text;
    while (*p != '\0' && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' ||
                          *p == '\v'))
        ++p;
    char word[16];
    size_t n = 0;
    // Copies at most 15 characters and so leaves room for the terminator.
    while (p[n] != '\0' && p[n] != ' ' && n < sizeof word - 1) {
        word[n] = p[n];
        ++n;
    }
    if (p[n] != '\0' && p[n] != ' ')
        return -1; /* longer than any word that names a kind */
    word[n] = '\0';
    gdownshift(word);
    if (strcmp(word, "select") == 0)
        return SQ_KIND_SELECT;
    if (strcmp(word, "insert") == 0)
        return SQ_KIND_INSERT;
    if (strcmp(word, "execute") == 0)
        return SQ_KIND_EXECPROC;
    return -1;
}

sqli_curs *sqli_prep(int, const char *name, const char *text, void *, void *, int kind_hint,
                     int coll_value, int local)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return nullptr;
    rldctype();
    char checked[GIDENT_MAXNAME + 1];
    if (name == nullptr || _gchkname(name, delimident_on(tcb), checked) != 0) {
        _sqclrca(tcb);
        _iqseterr(-481);
        return nullptr;
    }
    SqliCursor *e = sq_entry(sqli_curs_locate(1, name, SQ_LOC_KIND_STMT));
    if (e == nullptr) {
        // An error already set by the lookup is kept; -404 is only for a failure that left no
        // code.
        if (tcb->sqlca_p->sqlcode == 0)
            _iqseterr(-404);
        return nullptr;
    }
    if (!local && !defprep_on(tcb)) {
        // Text and flag of an earlier deferred prepare must go first: _iqprepare would otherwise
        // see the flag and not read the replies, and would keep the old text because cmdtxt is not
        // null.
        if (e->flags & SQ_CF_DEFPREP) {
            _sqfrcmdtxt(e->cmdtxt);
            e->cmdtxt = nullptr;
            e->flags &= ~SQ_CF_DEFPREP;
        }
        return _iqprepare(e, text, tcb) == 0 ? sq_handle(e) : nullptr;
    }
    /* Deferred or local: the text is kept, nothing is sent. A statement the server
     * still holds for this name is released first. */
    _sqclrca(tcb);
    if (e->stmt_id != -1 && !(e->flags & SQ_CF_TAKEN)) {
        _sqrelease_cursor(e, tcb);
        e->kind = 0;
        if (tcb->sqlca_p->sqlcode < 0)
            return nullptr;
    }
    _sqsetup(e);
    if (text == nullptr) {
        _iqseterr(-202);
        return nullptr;
    }
    const char *pieces[2] = {text, nullptr};
    if (_sqcopycmdtxt(pieces, e) != 0) {
        _iqseterr(-406);
        return nullptr;
    }
    if (local) {
        // A local statement is marked prepared without any request. Its id is 0 rather than -1, so
        // it does not count as missing, and coll_local 1 makes _sqexec_stmt refuse it with -1817
        // unless it has to be prepared again.
        e->coll_local = 1;
        e->coll_arg = coll_value;
        e->kind = int16_t(kind_hint);
        e->stmt_id = 0;
        e->flags |= SQ_CF_PREPARED | SQ_CF_BYPREPARE;
    } else {
        // The first word sets the kind now, since _sqexec_stmt chooses between the INTO path and
        // the plain path by it.
        e->kind = int16_t(_sqfirstword_kind(text));
        e->flags |= SQ_CF_DEFPREP;
    }
    _sqsetCODE(tcb);
    return sq_handle(e);
}

int _iqprepare(SqliCursor *e, const char *text, Sqlitcb *tcb)
{
    _sqclrca(tcb);
    tcb->sqlca_p->sqlerrd[2] = 0;
    if (e == nullptr) {
        _iqseterr(-404);
        return -404;
    }
    _sqsetup(e);
    if (_sqs_(0, tcb) != 0)
        return tcb->sqlca_p->sqlcode;
    if (e->stmt_id != -1) {
        // For a deferred entry only the kept text is dropped. Otherwise the old statement is
        // released and the entry is set up again before the new one uses it.
        if (e->flags & SQ_CF_DEFPREP) {
            _sqfrcmdtxt(e->cmdtxt);
            e->cmdtxt = nullptr;
        } else {
            _sqrelease_cursor(e, tcb);
            e->kind = 0;
            _sqsetup(e);
        }
        if (tcb->sqlca_p->sqlcode < 0)
            return tcb->sqlca_p->sqlcode;
    }
    // Deferred requests stay in the send buffer and their replies are read later with those of
    // EXECUTE, so success here does not yet mean that the server accepted the text.
    bool deferred = defprep_on(tcb) || (e->flags & SQ_CF_DEFPREP);
    auto fail = [&]() {
        // The code is saved before the entry is removed, so that the caller gets the prepare's
        // error whatever the removal leaves in the sqlca.
        int sc = tcb->sqlca_p->sqlcode;
        if (tcb->curconn != nullptr) {
            SqliCursor *victim = e;
            _sqremove_cursor(&victim, tcb);
        }
        return sc;
    };
    if (_sqs_pre(text, tcb) != 0)
        return fail();
    // The text is null here unless a deferred prepare kept it; in that case it is the text being
    // sent and needs no second copy.
    if (e->cmdtxt == nullptr) {
        const char *pieces[2] = {text, nullptr};
        if (_sqcopycmdtxt(pieces, e) != 0) {
            _iqseterr(-406);
            return fail();
        }
    }
    if (describe_with_id(tcb) && deferred)
        _sqs_ndesc_id(tcb);
    else
        _sqs_ndesc(tcb);
    _sqs_wantdone(tcb);
    if (!deferred)
        _sqr_messages(e, 0, tcb);
    if (tcb->sqlca_p->sqlcode < 0)
        return fail();
    e->flags |= SQ_CF_BYPREPARE | SQ_CF_PREPARED;
    return 0;
}

int sqli_exec(int, sqli_curs *stmt, sqlda *in, void *, int, sqlda *out, void *, int, int)
{
    /* The callers' last argument is 1 (esql.h); the indicator check of the INTO path
     * stays off, so that a NULL arrives as the type's null value (see sqli_slct). */
    return _sqexec_stmt(sq_entry(stmt), in, nullptr, nullptr, out, nullptr, 0);
}

int _sqexec_stmt(SqliCursor *e, sqlda *in, const char *in_name, const rval_t *values, sqlda *out,
                 const char *out_name, int into)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (e == nullptr)
        return SQLCODE;
    SqliConnection *c = tcb->curconn;
    // The statement must be prepared again in an XA branch only if the server has neither bit of
    // 0xc0 in capability byte 2. In the tables of sqneg.cpp, 0x80 comes with protocol 310 and 0x40
    // with version texts from "8.31" below "9.00".
    bool branch = tcb->xa_active && (e->flags & SQ_CF_XA) && c != nullptr && !(c->caps[2] & 0xc0);
    bool again = branch || (e->flags & SQ_CF_DEFPREP);
    if (!again && e->coll_local == 1) {
        /* Statements on client collection variables run in the collection code. */
        _sqclrca(tcb);
        _iqseterr(-1817);
        return SQLCODE;
    }
    if (again && reprepare(e, branch, tcb) != 0)
        return SQLCODE;
    // Clears what the repeated prepare left in the sqlca, so that the outcome is that of the
    // execution.
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    // An id of -1 is acceptable only for an entry whose prepare has replies still to come. Any
    // other entry is removed and reported as -410.
    if (e->stmt_id == -1 && !(e->flags & SQ_CF_DEFPREP) && !(e->flags & SQ_CF_XAREPREP)) {
        SqliCursor *victim = e;
        _sqremove_cursor(&victim, tcb);
        _iqseterr(-410);
        return SQLCODE;
    }
    if ((e->flags & SQ_CF_TAKEN) || ((e->flags & SQ_CF_XAREPREP) && is_orig_declared(e, tcb))) {
        _iqseterr(-765);
        return SQLCODE;
    }
    int r;
    // These two kinds can return rows, so they go through the INTO path, which also receives the
    // output descriptor.
    if (e->kind == SQ_KIND_SELECT || e->kind == SQ_KIND_EXECPROC)
        r = _sqexecinto(e, in, in_name, values, out, out_name, into, tcb);
    else
        r = _sqexecute(e, in, in_name, values, SQ_EXEC_VALUES, tcb);
    if (r == -25594)
        sqli_stop_fatal("Program stopped by -25594", tcb->sqlca_p->sqlerrd[1]);
    return r;
}

int _iqxecute(SqliCursor *e, int count, sqlvar *vars, sqlda *in, const rval_t *values)
{
    // The wrapper lives on the stack for this call only and borrows the caller's variables. It
    // replaces `in` when either variables or values are given; otherwise `in` is passed on
    // unchanged.
    sqlda wrap{};
    if (vars != nullptr || values != nullptr) {
        wrap.sqld = int16_t(count);
        wrap.sqlvar = vars;
        wrap.desc_occ = int16_t(count);
        in = &wrap;
    }
    return _sqexec_stmt(e, in, nullptr, values, nullptr, nullptr, 0);
}

int _sqexecute(SqliCursor *e, sqlda *in, const char *in_name, const rval_t *values, int mode,
               Sqlitcb *tcb)
{
    int kind = e->kind;
    // For these kinds _sqxclose has to succeed before anything of the statement is sent.
    if ((kind == 35 || kind == 36) && _sqxclose(kind, tcb) != 0)
        return SQLCODE;
    if (kind == 1 || kind == 12 || kind == 38)
        _iqdbflag(tcb);
    else if (kind == 19)
        _iqrevokeflag(tcb);
    if (_sqs_(0, tcb) != 0)
        return SQLCODE;
    // A deferred statement has no id until its replies are read, so the execute goes out without
    // one. If an earlier run has already brought the id, it is sent as usual.
    bool send_id = !((e->flags & SQ_CF_DEFPREP) && e->stmt_id == -1);
    if (mode == SQ_EXEC_VALUES) {
        if (in_name != nullptr) {
            in = named_sqlda(in_name, nullptr);
            if (in == nullptr) {
                _iqseterr(-469);
                return SQLCODE;
            }
        }
        int marks = _sqcmdqmarks(e->cmdtxt);
        int given = in != nullptr ? in->sqld : 0;
        // Two question marks with one value give -254 before the id or any value is sent. A text
        // with no marks skips the comparison.
        if (marks != 0 && marks != given) {
            _iqseterr(-254);
            return SQLCODE;
        }
        if (in != nullptr && _sqcheck_eos(in->sqlvar, values, in->sqld) != 0)
            return SQLCODE;
        if (send_id)
            _sqs_id(e->stmt_id, tcb);
        if (in != nullptr) {
            int err = send_values(in, values, tcb);
            if (err == 0)
                err = send_blobs(in, values, tcb);
            if (err != 0) {
                // The id and perhaps some values are already on their way, so the replies are read
                // first. The local error is set afterwards and is therefore the one the caller
                // sees.
                _sqr_messages(e, 0, tcb);
                _iqseterr(err);
                return SQLCODE;
            }
        }
        _sqs_exe(tcb);
        _sqr_messages(e, OptMsg, tcb);
    } else {
        if (send_id)
            _sqs_id(e->stmt_id, tcb);
        _sqs_exe(tcb);
        if (mode == SQ_EXEC_IMMED) {
            // The release travels in the same batch as the execute, so a single read takes the
            // replies of both and no statement stays behind on the server.
            _sqs_rel(tcb);
            _sqr_messages(e, 0, tcb);
        } else {
            _sqr_messages(e, OptMsg, tcb);
        }
    }
    if (tcb->sqlca_p->sqlcode < 0)
        return SQLCODE;
    // The kind is read again because a deferred statement may have learned it only from the
    // replies just read. The database change is recorded only after success.
    kind = e->kind;
    if (kind == 1 || kind == 12 || kind == 38 || kind == 13 || kind == 31)
        _sqdbchanged(kind, tcb);
    return SQLCODE;
}

int sqli_exec_immed(const char *text)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    tcb->sqlca_p->sqlerrd[2] = 0;
    /* A temporary entry off the list; what the replies put into it goes at the end. */
    SqliCursor tmp{};
    _sqsetup(&tmp);
    if (_sqs_(0, tcb) != 0)
        return SQLCODE;
    // With SQ_CF_DEFPREP set below, this id keeps _sqexecute from sending one. Without deferral,
    // the replies to the prepare fill in the real id.
    tmp.stmt_id = -1;
    if (_sqs_pre(text, tcb) != 0)
        return SQLCODE;
    /* Deferred, the entry goes without a statement id also on a server that does not
     * describe with ids: the execute then names no statement, and the server runs the
     * one just prepared, instead of an id the replies have not brought yet. */
    bool deferred = defprep_on(tcb);
    if (describe_with_id(tcb) && deferred)
        _sqs_ndesc_id(tcb);
    else
        _sqs_ndesc(tcb);
    if (deferred)
        tmp.flags |= SQ_CF_DEFPREP;
    _sqs_wantdone(tcb);
    if (!deferred)
        _sqr_messages(&tmp, 0, tcb);
    if (tcb->sqlca_p->sqlcode < 0) {
        // The entry is on no list, so what the replies allocated in it must be released here and
        // again after the execute; nothing else would do it.
        _sqfrcmem(&tmp, tcb);
        return SQLCODE;
    }
    // Drops the outcome of the prepare, so that the returned SQLCODE describes the execution
    // alone.
    _sqclrca(tcb);
    tcb->sqlca_p->sqlerrd[2] = 0;
    tmp.flags |= SQ_CF_PREPARED;
    _sqexecute(&tmp, nullptr, nullptr, nullptr, SQ_EXEC_IMMED, tcb);
    _sqfrcmem(&tmp, tcb);
    return SQLCODE;
}

int sqli_describe_stmt(int, SqliCursor *e, sqlda **where, const char *name)
{
    return describe(e, where, name, 0);
}

int sqli_describe_output_stmt(int, SqliCursor *e, sqlda **where, const char *name)
{
    return describe(e, where, name, 2);
}

int sqli_describe_input_stmt(int, SqliCursor *e, sqlda **where, const char *name)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (e == nullptr)
        return SQLCODE;
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    tcb->sqlca_p->sqlerrd[2] = 0;
    // In the protocol table of sqneg.cpp this bit comes only with protocol 315; with protocol 316
    // it depends on the server's reply. Without it the request is not sent and the result is
    // -22558.
    if (tcb->curconn == nullptr || !(tcb->curconn->caps[4] & 0x20)) {
        _iqseterr(-22558);
        return SQLCODE;
    }
    if (describe_start(e, tcb, true) != 0)
        return SQLCODE;
    // The server is asked only while the entry has no input data, so a second DESCRIBE INPUT
    // reuses what the first one brought.
    if (e->incols == nullptr && (!defprep_on(tcb) || _sqoptofc(e, tcb))) {
        // describe_start may have stored the statement kind as the code, and reading the replies
        // can overwrite it. A positive kind is put back after a successful read.
        int kind = tcb->sqlca_p->sqlcode;
        _sqs_id(e->stmt_id, tcb);
        _sqs_cidesc(tcb);
        _sqr_messages(e, 0, tcb);
        if (tcb->sqlca_p->sqlcode < 0)
            return SQLCODE;
        if (kind > 0)
            kind_outcome(kind, tcb);
    }
    int r = name != nullptr ? inputs_into_named(e, name, tcb)
                            : where != nullptr ? new_input_sqlda(e, where) : 0;
    if (r != 0)
        return SQLCODE;
    if (tcb->sqlca_p->sqlcode == 0)
        _sqsetCODE(tcb);
    return SQLCODE;
}

int _iqdscribe(SqliCursor *e, sqlda **where) { return sqli_describe_stmt(1, e, where, nullptr); }

int _iqdscribeinput(SqliCursor *e, sqlda **where)
{
    return sqli_describe_input_stmt(1, e, where, nullptr);
}

void settypelen(const dbfd *col, sqlvar *v)
{
    if (col->type & 0x400) {
        // For these types the high byte of the length selects the size: 0x0800 gives type 4 with 4
        // bytes, while 0x1000 gives type 3 with 8 bytes.
        bool small = ((col->len >> 8) & 0xff) == 8;
        v->sqltype = small ? 4 : 3;
        v->sqllen = small ? 4 : 8;
    } else {
        v->sqltype = int16_t((col->cflags & SQ_COL_AS40) ? col->xtype : col->type);
        v->sqllen = col->len;
        int base = v->sqltype & 0xff;
        /* A character column grows by the conversion into the client code set. */
        if ((base == 0 || base == 13 || base == 15 || base == 16) && _sqdb2client_on()) {
            GlsEnv *env = CheckGlsEnv();
            if (env != nullptr && env->state != nullptr)
                v->sqllen = gcv_lenonly(env->state->cv_db2client, col->len);
        }
    }
    int t = v->sqltype;
    // At most one of these three bits is added, and the order differs from source_of: boolean
    // comes first and distinct last. Type 41 with the boolean flag, for example, becomes 0x4029.
    // Bit 0x1000 below is added independently of them.
    if (col->cflags & SQ_COL_BOOLEAN)
        t |= 0x4000;
    else if (col->cflags & SQ_COL_LVARCHAR)
        t |= 0x2000;
    else if (col->cflags & SQ_COL_DISTINCT)
        t |= 0x800;
    if (col->cflags & (SQ_COL_CLIENT40 | SQ_COL_FLAG1000))
        t |= 0x1000;
    v->sqltype = int16_t(t);
}

void settypelensqlda(const sqlvar *in, sqlvar *v)
{
    // Input parameters already hold a complete sqltype, so type and length are copied as they are,
    // without the flag mapping and length conversion of settypelen.
    v->sqltype = in->sqltype;
    v->sqllen = in->sqllen;
}

} // extern "C"
