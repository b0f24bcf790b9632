/*
 * sqcurs.cpp - statement and cursor entries (sqcurs.h): the connection's list, the
 * lookup and creation by name, the command-text copies, and the routines that release
 * an entry's memory, its server statement, or the entry itself.
 *
 * Entry memory outlives removal. The database layer keeps the pointer a locate or a
 * prepare returned for the life of the process (esql.h), also across FREE, DATABASE,
 * CLOSE DATABASE and a dropped connection. So a removed node is not given back to the
 * heap: everything its entry owns is released, the entry is zeroed (stmt_id -1, no
 * text), and the node, keeping its name, is parked in the retired list below. A kept
 * pointer then sees an entry without a statement (EXECUTE -410, DECLARE -481), and the
 * next creation of that name and kind takes the parked node again, so the parked nodes
 * never outnumber the distinct names the program uses.
 */
#include "esql/sqcurs.h"

#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "base/genv.h"
#include "base/gident.h"
#include "base/gstr.h"
#include "esql/sqconn.h"
#include "esql/sqcursop.h"
#include "esql/sqdesc.h"
#include "esql/sqhost.h"
#include "esql/sqrep.h"
#include "esql/sqreq.h"
#include "esql/sqstmt.h"

namespace {

constexpr int kEnvDelimident = 122;

/* The removed nodes, kept for the pointers callers still hold (see the top). */
SqliCursorNode *retired = nullptr;

/* SQLCODEs of the network layer: while one stands, no entry is handed out. */
bool network_code(int sc)
{
    int n = sc + 25587;
    return n >= 0 && n <= 7 && ((0xb3 >> n) & 1);
}

bool delimident_on(Sqlitcb *tcb)
{
    if (SqliConnection *c = tcb->curconn)
        return c->delimident != nullptr;
    return idx_ggetenv("DELIMIDENT", kEnvDelimident) != nullptr;
}

/* The link in the current connection's list that points at e's node, or null. */
SqliCursorNode **link_to(SqliCursor *e, Sqlitcb *tcb)
{
    SqliCursorNode **p = _sqgetchlist(tcb);
    if (p == nullptr)
        return nullptr;
    for (; *p != nullptr; p = &(*p)->next)
        if (&(*p)->cursor == e)
            return p;
    return nullptr;
}

/* Breaks the link of e with its partner in both directions (the partner loses its
 * taken-over mark when it still points back). */
void unlink_partner(SqliCursor *e)
{
    SqliCursor *p = e->link;
    if (p != nullptr && p->link == e) {
        p->link = nullptr;
        p->flags &= ~SQ_CF_TAKEN;
    }
    e->link = nullptr;
}

/* Columns of the describe reply with their type and owner names. The names are the
 * entry's own in every layout (null where the layout has none), so they are freed
 * whatever connection is current when the entry goes. */
void free_cols(dbfd *cols, int n) { freedbfd(cols, n, 1); }

/* The saved input of a deferred OPEN and its name copy. */
void free_saved(SqliCursor *e)
{
    _sqrelease_input(e);
    free(e->saved_descname);
    e->saved_descname = nullptr;
}

/* Everything the entry owns except its name; the entry is then zeroed with stmt_id -1
 * and its rowflags pointer kept. The caller's host-variable arrays are the caller's. */
void strip_entry(SqliCursorNode *n, Sqlitcb *tcb)
{
    SqliCursor *e = &n->cursor;
    _sqfrcmdtxt(e->cmdtxt);
    e->cmdtxt = nullptr;
    /* A linked entry's buffers (and row bitmap) are its partner's, which keeps them. */
    bool linked = e->link != nullptr;
    if (!linked)
        _sqfrcmem(e, tcb);
    else
        unlink_partner(e);
    free(e->rowsizes);
    free_saved(e);
    /* The older-descriptor layer keeps no cursor records for these entries: no caller
     * of this run time goes through it (olddesc stays null). */
    free(n->xid_copy);
    n->xid_copy = nullptr;
    if (!linked)
        free(n->rowflags.bitmap);
    char *name = e->name;
    *e = SqliCursor{};
    e->name = name;
    e->stmt_id = -1;
    e->rowflags = &n->rowflags;
    n->rowflags = SqliRowFlags{};
}

void retire(SqliCursorNode *n, Sqlitcb *tcb)
{
    strip_entry(n, tcb);
    n->next = retired;
    retired = n;
}

/* A node for name and kind: a parked one of that name, else a fresh one; null when out
 * of memory. */
SqliCursorNode *new_node(const char *name, size_t len, int kind)
{
    for (SqliCursorNode **p = &retired; *p != nullptr; p = &(*p)->next) {
        SqliCursorNode *n = *p;
        if (n->want_kind == kind && n->cursor.name != nullptr && strcmp(n->cursor.name, name) == 0) {
            *p = n->next;
            n->next = nullptr;
            return n;
        }
    }
    auto *n = static_cast<SqliCursorNode *>(calloc(1, sizeof(SqliCursorNode)));
    char *copy = static_cast<char *>(calloc(len + 1, 1));
    if (n == nullptr || copy == nullptr) {
        free(n);
        free(copy);
        return nullptr;
    }
    memcpy(copy, name, len);
    n->want_kind = kind;
    n->cursor.name = copy;
    n->cursor.stmt_id = -1;
    n->cursor.rowflags = &n->rowflags;
    return n;
}

/* Whether capability byte 2 leaves statements to the global-transaction rules. */
bool xa_rules(const SqliConnection *c) { return c != nullptr && !(c->caps[2] & 0xc0); }

/* The listed identifiers of the process. No transaction-manager layer of this program
 * records any (xid_list stays null), so no identifier is listed. */
bool xid_listed(const SqliXid *, Sqlitcb *) { return false; }

} // namespace

extern "C" {

sqli_curs *sqli_curs_locate(int, const char *name, int flags)
{
    if (name == nullptr)
        return nullptr;
    int len = tqz_byleng(name, int(strlen(name)));
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return nullptr;
    if (network_code(SQLCODE))
        return nullptr;
    if (_sqclrca(tcb) != 0 || _sqs_(0, tcb) != 0)
        return nullptr;
    SqliConnection *c = tcb->curconn;
    if (c == nullptr)
        return nullptr;
    bool delim = delimident_on(tcb);

    /* The normalised name. */
    char nm[SQ_NAMEMAX + 1];
    if (!(flags & SQ_LOC_ASGIVEN)) {
        char checked[GIDENT_MAXNAME + 1];
        if (_gchkname(name, delim, checked) != 0)
            return nullptr;
        snprintf(nm, sizeof nm, "%s", checked);
        nm[tqz_byleng(nm, int(strlen(nm)))] = '\0';
        if (!delim && !(flags & SQ_LOC_KEEPCASE))
            gdownshift(nm);
    } else {
        /* A longer name than an entry holds is cut: the engine's names are short
         * constants. */
        int n = len < SQ_NAMEMAX ? len : SQ_NAMEMAX;
        if (flags & SQ_LOC_KEEPCASE)
            n = int(strlen(name)) < SQ_NAMEMAX ? int(strlen(name)) : SQ_NAMEMAX;
        memcpy(nm, name, size_t(n));
        nm[n] = '\0';
        if (!(flags & SQ_LOC_KEEPCASE) && !delim)
            gdownshift(nm);
    }
    int kind = flags & ~(SQ_LOC_ASGIVEN | SQ_LOC_KEEPCASE);

    SqliCursorNode **head = &c->stmts;
    SqliCursorNode *fallback = nullptr, *source = nullptr;
    bool listed_seen = false;
    bool xa = tcb->xa_active && kind == 1 && xa_rules(c);
    for (SqliCursorNode **p = head; *p != nullptr; p = &(*p)->next) {
        SqliCursorNode *n = *p;
        if (n->cursor.name == nullptr || stcmpr(n->cursor.name, nm) != 0)
            continue;
        bool match = kind == SQ_LOC_KIND_ANY;
        if (!match && n->want_kind == kind) {
            if (!(xa && n->want_kind == 1)) {
                match = true;
            } else if (n->cursor.flags & SQ_CF_SUPERSEDED) {
                continue;
            } else if (n->xid_copy == nullptr) {
                if (tcb->xid.formatID == -1)
                    match = true;
                else
                    source = n;
            } else if (tcb->xid.formatID == -1 || xa_cmp_xids(n->xid_copy, &tcb->xid)) {
                match = true;
            } else {
                source = n;
                if (fallback == nullptr) {
                    if (xid_listed(n->xid_copy, tcb))
                        listed_seen = true;
                    else if (!listed_seen)
                        fallback = n;
                }
            }
        }
        if (match) {
            if (p != head) {
                *p = n->next;
                n->next = *head;
                *head = n;
            }
            c->stmt_flags = n->cursor.flags;
            return sq_handle(&n->cursor);
        }
    }
    if (fallback != nullptr)
        return sq_handle(&fallback->cursor);

    SqliCursorNode *n = new_node(nm, strlen(nm), kind);
    if (n == nullptr) {
        _iqseterr(-406);
        return nullptr;
    }
    if (kind == 1 && (tcb->xid.formatID != -1 || source != nullptr) && xa_rules(c)) {
        n->xid_copy = static_cast<SqliXid *>(malloc(sizeof(SqliXid)));
        if (n->xid_copy == nullptr ||
            (source != nullptr && _sqcopycmdtxt(source->cursor.cmdtxt, &n->cursor) != 0)) {
            retire(n, tcb);
            _iqseterr(-406);
            return nullptr;
        }
        *n->xid_copy = tcb->xid;
        n->cursor.flags |= SQ_CF_XA;
    }
    n->want_kind = kind;
    n->next = *head;
    *head = n;
    c->stmt_flags = n->cursor.flags;
    return sq_handle(&n->cursor);
}

SqliCursor *_sqsetup(SqliCursor *e)
{
    if (e == nullptr || e->kind != 0)
        return e;
    /* The caller's DECLARE arrays are the caller's: only the references go. */
    SqliCursor keep = *e;
    *e = SqliCursor{};
    e->kind = -1;
    e->stmt_id = -1;
    e->name = keep.name;
    e->coll_arg = keep.coll_arg;
    e->coll_local = keep.coll_local;
    e->coll = keep.coll;
    e->coll_desc = keep.coll_desc;
    e->coll_block = keep.coll_block;
    e->coll_host = keep.coll_host;
    e->open_state = keep.open_state;
    e->rowflags = keep.rowflags;
    /* What a fresh entry may already own (a text copied at creation under a global
     * transaction, a saved input) stays with it: set-up never loses memory. */
    e->cmdtxt = keep.cmdtxt;
    e->saved_in = keep.saved_in;
    e->saved_descname = keep.saved_descname;
    e->flags = keep.flags & SQ_CF_XA;
    return e;
}

int _sqcopycmdtxt(const char *const *pieces, SqliCursor *e)
{
    int count = 0;
    while (pieces != nullptr && pieces[count] != nullptr)
        ++count;
    _sqfrcmdtxt(e->cmdtxt);
    e->cmdtxt = nullptr;
    auto **copy = static_cast<char **>(calloc(size_t(count) + 1, sizeof(char *)));
    if (copy == nullptr)
        return -1;
    for (int i = 0; i < count; ++i) {
        size_t n = strlen(pieces[i]);
        if (i == count - 1)
            n = size_t(tqz_byleng(pieces[i], int(n)));
        copy[i] = static_cast<char *>(malloc(n + 1));
        if (copy[i] == nullptr) {
            _sqfrcmdtxt(copy);
            return -1;
        }
        memcpy(copy[i], pieces[i], n);
        copy[i][n] = '\0';
    }
    e->cmdtxt = copy;
    return 0;
}

void _sqfrcmdtxt(char **pieces)
{
    if (pieces == nullptr)
        return;
    for (char **p = pieces; *p != nullptr; ++p)
        free(*p);
    free(pieces);
}

int _sqcmpcmdtxt(const char *const *a, const char *const *b)
{
    if (a == nullptr || b == nullptr)
        return 1;
    int i = 0;
    for (; a[i] != nullptr && b[i] != nullptr; ++i)
        if (stcmpr(a[i], b[i]) != 0)
            return 1;
    return a[i] == nullptr && b[i] == nullptr ? 0 : 1;
}

void _sqfrcmem(SqliCursor *e, Sqlitcb *tcb)
{
    if (e == nullptr)
        return;
    SqliRowFlags *rf = e->rowflags;
    if (e->link != nullptr) {
        /* The buffers are the statement's: only the link goes. */
        SqliCursor *p = e->link;
        if (p->link == e) {
            p->link = nullptr;
            p->flags &= ~SQ_CF_TAKEN;
        }
        if (e->kind == SQ_KIND_SELECT && rf != nullptr)
            rf->bitmap = nullptr;
    } else {
        free_cols(e->cols, e->ncols);
        _sqfreeincols(e->incols);
        free(e->colnames);
        free(e->rowbuf);
        if (_sqdbapi)
            free(e->colnames_api);
        if (e->kind == SQ_KIND_SELECT && rf != nullptr) {
            free(rf->bitmap);
            rf->bitmap = nullptr;
        }
    }
    e->cols = nullptr;
    e->incols = nullptr;
    e->colnames = nullptr;
    e->rowbuf = nullptr;
    e->rowpos = nullptr;
    if (_sqdbapi)
        e->colnames_api = nullptr;
    freerettype(e->rettypes, e->nrettypes);
    e->rettypes = nullptr;
    e->flags &= ~SQ_CF_RETTYPES;
    e->varrows = 0;
    e->nrettypes = 0;
    e->stmt_id = -1;
    e->ncols = 0;
    free(e->rowsizes);
    e->rowsizes = nullptr;
    free(e->coll_desc);
    e->coll_desc = nullptr;
    free(e->coll_block);
    e->coll_block = nullptr;
    _sqrelease_input(e);
    (void)tcb;
}

void _sqrelease_cursor(SqliCursor *e, Sqlitcb *tcb)
{
    if (e == nullptr)
        return;
    if (e->coll_local != 1 && e->link == nullptr && e->stmt_id != -1) {
        SqliConnection *c = tcb->curconn;
        if (c != nullptr)
            c->stmt_flags = e->flags;
        _sqs_id(e->stmt_id, tcb);
        _sqs_rel(tcb);
        _sqr_messages(e, OptMsg, tcb);
        if (tcb->curconn != nullptr && (tcb->curconn->stmt_flags & SQ_CONN_REMOVED))
            return;
    }
    e->flags = 0;
    _sqfrcmdtxt(e->cmdtxt);
    e->cmdtxt = nullptr;
    _sqfrcmem(e, tcb);
    unlink_partner(e);
}

void _sqstealinfo(SqliCursor *cur, SqliCursor *st)
{
    cur->kind = st->kind;
    cur->stmt_id = st->stmt_id;
    cur->rowsize = st->rowsize;
    cur->ncols = st->ncols;
    cur->cols = st->cols;
    cur->bufsize = st->bufsize;
    cur->nrows = st->nrows;
    cur->rowbuf = st->rowbuf;
    cur->rowpos = st->rowpos;
    cur->colnames = st->colnames;
    cur->varrows = st->varrows;
    if (cur->rowflags != nullptr && st->rowflags != nullptr) {
        cur->rowflags->bitmap = st->rowflags->bitmap;
        cur->rowflags->capacity = st->rowflags->capacity;
    }
}

void _sqremove_cursor(SqliCursor **ep, Sqlitcb *tcb)
{
    if (ep == nullptr || *ep == nullptr)
        return;
    SqliCursor *e = *ep;
    *ep = nullptr;
    /* The node is found by identity: several entries may share a name (a cursor and
     * a statement, branch copies), and only this one goes. */
    SqliCursorNode **p = link_to(e, tcb);
    if (p == nullptr) {
        /* A scratch entry or one already removed: release what it holds. */
        _sqfrcmdtxt(e->cmdtxt);
        e->cmdtxt = nullptr;
        if (e->link == nullptr)
            _sqfrcmem(e, tcb);
        else
            unlink_partner(e);
        return;
    }
    SqliCursorNode *n = *p;
    *p = n->next;
    retire(n, tcb);
    if (SqliConnection *c = tcb->curconn)
        c->stmt_flags = SQ_CONN_REMOVED;
}

void _sqautofree(Sqlitcb *tcb, SqliCursor *e)
{
    if (e == nullptr)
        return;
    SqliCursor *partner = e->link;
    if (e->name != nullptr) {
        freerettype(e->rettypes, e->nrettypes);
        e->rettypes = nullptr;
        e->nrettypes = 0;
        SqliCursor *victim = e;
        _sqremove_cursor(&victim, tcb);
    }
    if (partner != nullptr)
        _sqremove_cursor(&partner, tcb);
}

int _sqautofree_applies(const SqliCursor *e, Sqlitcb *tcb)
{
    return (e->flags & SQ_CF_AUTOFREE) ||
           (!(e->flags & SQ_CF_NOAUTOFREE) && (tcb->flags & SQ_F_AUTOFREE));
}

int sqli_autofree_set(int, SqliCursor *e, int mode)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -406;
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    if (mode == 2) {
        tcb->flags = int16_t((tcb->flags | SQ_F_AUTOFREE) & ~SQ_F_NOAUTOFREE);
    } else if (mode == 3) {
        tcb->flags = int16_t((tcb->flags | SQ_F_NOAUTOFREE) & ~SQ_F_AUTOFREE);
    } else {
        if (e == nullptr || (e->cmdtxt == nullptr && !(e->flags & SQ_CF_PREPARED))) {
            _iqseterr(-404);
            return SQLCODE;
        }
        if (e->flags & SQ_CF_BYPREPARE) {
            _iqseterr(-276);
            return SQLCODE;
        }
        int32_t on = mode == 0 ? SQ_CF_AUTOFREE : SQ_CF_NOAUTOFREE;
        int32_t off = mode == 0 ? SQ_CF_NOAUTOFREE : SQ_CF_AUTOFREE;
        e->flags = (e->flags | on) & ~off;
        if (e->link != nullptr)
            e->link->flags = (e->link->flags | on) & ~off;
    }
    _sqsetCODE(tcb);
    return SQLCODE;
}

void _sqclose_cursors(Sqlitcb *tcb)
{
    SqliCursorNode **head = _sqgetchlist(tcb);
    if (head == nullptr)
        return;
    /* A close may remove entries (autofree takes the cursor and its statement), so the
     * open cursors are taken first and each is closed only while still listed. */
    std::vector<SqliCursor *> open;
    for (SqliCursorNode *n = *head; n != nullptr; n = n->next)
        if (n->want_kind == 0 && (n->cursor.flags & SQ_CF_OPEN))
            open.push_back(&n->cursor);
    for (SqliCursor *e : open) {
        if (link_to(e, tcb) == nullptr)
            continue;
        sqli_curs_close(1, sq_handle(e));
        if (link_to(e, tcb) != nullptr)
            e->flags &= ~(SQ_CF_OPEN | SQ_CF_OWNID);
    }
}

void _sqretire_node(SqliCursorNode *n, Sqlitcb *tcb)
{
    if (n != nullptr)
        retire(n, tcb);
}

SqliCursorNode **_sqgetchlist(Sqlitcb *tcb)
{
    if (tcb == nullptr || tcb->curconn == nullptr)
        return nullptr;
    return &tcb->curconn->stmts;
}

void freerettype(sqlvar *rt, int count)
{
    if (rt == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        free(rt[i].sqltypename);
        free(rt[i].sqlownername);
    }
    free(rt);
}

SqliRowFlags *_iqlocate_drw_store(SqliCursor *e, Sqlitcb *tcb)
{
    SqliCursorNode **p = link_to(e, tcb);
    return p != nullptr ? &(*p)->rowflags : nullptr;
}

int sqli_defprep_set(int mode)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -406;
    if (_sqclrca(tcb) != 0)
        return SQLCODE;
    if (mode == 1)
        tcb->flags = int16_t(tcb->flags | SQ_F_DEFPREP);
    else if (mode == 0)
        tcb->flags = int16_t(tcb->flags & ~SQ_F_DEFPREP);
    _sqsetCODE(tcb);
    return SQLCODE;
}

int xa_cmp_xids(const SqliXid *a, const SqliXid *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    if (a->formatID == -1 && b->formatID == -1)
        return 0;
    if (a->gtrid_length != b->gtrid_length)
        return 0;
    long g = a->gtrid_length, q = b->bqual_length;
    /* Lengths from a peer are bounded by the identifier's data area. */
    if (g < 0 || q < 0 || g + q > long(sizeof a->data))
        return 0;
    return memcmp(a->data, b->data, size_t(g + q)) == 0 ? 1 : 0;
}

int is_orig_declared(SqliCursor *e, Sqlitcb *tcb)
{
    SqliCursorNode **head = _sqgetchlist(tcb);
    if (e == nullptr || e->name == nullptr || head == nullptr)
        return 0;
    for (SqliCursorNode *n = *head; n != nullptr; n = n->next) {
        const SqliCursor *x = &n->cursor;
        if (x->name == nullptr || strcmp(x->name, e->name) != 0)
            continue;
        if (x->flags & (SQ_CF_SUPERSEDED | SQ_CF_XAREPREP))
            continue;
        return (x->flags & SQ_CF_TAKEN) ? 1 : 0;
    }
    return 0;
}

void SqlFreeMem(void *block, int kind)
{
    if (kind >= 1 && kind <= 5)
        free(block);
}

} // extern "C"
