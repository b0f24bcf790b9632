/*
 * sqtypes.cpp - the run time's side of the seam to the value library (sqtypes.h).
 */
#include "esql/sqtypes.h"

#include <stdlib.h>

#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqcurs.h"
#include "esql/sqhost.h"
#include "esql/sqnd.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"
#include "esql/sqstate.h"
#include "types/esqlseams.h"
#include "types/rtypes.h"

namespace {

int cut_warnings; /* text values cut since the last clear */

Sqlitcb *tcb_of(void *state) { return static_cast<Sqlitcb *>(state); }

void *state() { return CheckGlobInit(); }

int clear(void *s)
{
    cut_warnings = 0;
    return _sqclrca(tcb_of(s));
}

// Returning the code lets a caller record an error and hand it back in one expression.
int seterr(int code)
{
    _iqseterr(code);
    return code;
}

void setcode(void *s)
{
    if (s != nullptr)
        _sqsetCODE(tcb_of(s));
}

int sqlcode() { return SQLCODE; }
void set_rows(int rows) { sqlca.sqlerrd[2] = rows; }
int rows() { return sqlca.sqlerrd[2]; }

sqlda *dlocate(const char *name)
{
    SqliDescriptor *d = sqli_desc_find(name);
    // The caller gets the sqlda inside the descriptor record, and droom later casts that same
    // address back to the record. The cast holds only while da is the first member of
    // SqliDescriptor.
    return d != nullptr ? &d->da : nullptr;
}

/* Only named descriptors come here (dlocate): the sqlda heads a SqliDescriptor. */
int droom(const sqlda *d) { return reinterpret_cast<const SqliDescriptor *>(d)->nalloc; }

int deferred()
{
    Sqlitcb *t = getsqlitcb();
    return t != nullptr && (t->flags & SQ_F_DEFPREP) ? 1 : 0;
}

int may_alloc()
{
    Sqlitcb *t = getsqlitcb();
    return t != nullptr && t->lvar_alloc != 0 ? 1 : 0;
}

void warn_cut()
{
    // sqlwarn0 is the summary flag a program tests before it looks at the others, so it is set
    // together with sqlwarn1.
    sqlca.sqlwarn.sqlwarn0 = 'W';
    sqlca.sqlwarn.sqlwarn1 = 'W';
    _sqfeWARN(1);
    ++cut_warnings;
}

int warnings() { return cut_warnings; }

int relcoll(int32_t handle)
{
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr)
        return -1;
    // The release request is written first, then the reply reader runs, so the returned sqlcode
    // already covers the server's answer.
    _sqs_relcoll(handle, t);
    _sqr_messages(nullptr, 0, t);
    return sqlca.sqlcode;
}

int var2data(const char *var, int ctype, int len, char *out, int sqltype, int sqllen)
{
    return _sqvar2data(const_cast<char *>(var), ctype, len, out, sqltype, sqllen, 0);
}

bool is_text_ctype(int t) { return t == CCHARTYPE || t == CFIXCHARTYPE || t == CSTRINGTYPE || t == CVCHARTYPE; }

int valhost(rval_t *cell, sqlvar *var, int16_t *ind)
{
    *ind = 0;
    int r = _sqvalhost(cell, var, ind);
    // A positive indicator after a successful conversion means a cut only for text hosts. The
    // indicator is zeroed before the call, so an old value in the caller's variable cannot raise
    // the warning.
    if (r == 0 && *ind > 0 && is_text_ctype(var->sqltype))
        warn_cut();
    return r;
}

sqlvar **conv7(void *s, int input)
{
    Sqlitcb *t = tcb_of(s);
    // The address of the setting is returned, not its value, so the value library can change it in
    // place.
    return input != 0 ? &t->compat_in : &t->compat_out;
}

/* A zeroed buffer as wide as a value of the type and length needs. */
int adjustbuf(char **buf, int type, int len)
{
    // A positive result is the buffer's size and the caller must free the buffer. On -486 (no size
    // for the type) or -406 (no memory) *buf is null.
    int size = rtypmsize(type & 0xff, len);
    if (size <= 0) {
        *buf = nullptr;
        return -486;
    }
    *buf = static_cast<char *>(calloc(1, static_cast<size_t>(size)));
    return *buf != nullptr ? size : -406;
}

/* The statement entries are the current connection's (sqcurs.h). */
SqliCursor *locate(const char *name, int kind) { return sq_entry(sqli_curs_locate(1, name, kind)); }
void setup(SqliCursor *e) { _sqsetup(e); }
void frcmem(SqliCursor *e) { _sqfrcmem(e, getsqlitcb()); }
// The call gets the address of this function's own copy, so the caller's pointer is not changed.
void remove(SqliCursor *e) { _sqremove_cursor(&e, getsqlitcb()); }
void release(SqliCursor *e) { _sqrelease_cursor(e, getsqlitcb()); }

// The entries are positional and must stay in the field order of TqzEsqlOps. Several share one
// signature (setup, frcmem, remove and release), so a swapped pair would still compile. The table
// is static because only its address is handed over.
constexpr TqzEsqlOps kOps = {
    state, clear, seterr, setcode, sqlcode, set_rows, rows,
    locate, setup, frcmem, remove, _sqstealinfo, release,
    dlocate, droom, deferred, may_alloc, warn_cut, warnings, relcoll, var2data, valhost, conv7,
    adjustbuf, tqz_free_sqldata,
};

} // namespace

extern "C" void _sqbindtypes(void) { tqz_esql_bind(&kOps); }
