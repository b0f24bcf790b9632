// Collects the warnings and user-defined states of a statement as diagnostics records and answers
// GET DIAGNOSTICS from them. _sqinitdiag empties the area, the warning routines and
// _sq_udr_sqlstate add records, and sqli_diag_get reads them back. The first warning goes to
// SQLSTATE and waits uncounted in record 0, so code that appends must first call _sqdiagpending
// and then make room with _sqdiaggrow, which may move the area. SQLSTATE values for SQLCODEs come
// from a process-wide table that is loaded from a file at the first lookup and kept until freextbl
// drops it.
#define QVD_SRC "dbclient/esql/sqdiag"
/* The diagnostics area, the warning states, GET DIAGNOSTICS and the SQLCODE-to-SQLSTATE
 * table (sqdiag.h). */
#include "esql/sqdiag.h"

#include "base/ldst.h"
#include "base/glsenv.h"
#include "base/rmsg.h"
#include "gls/glctype.h"
#include "esql/sqhost.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

/* ---- warning states -------------------------------------------------------------- */

/* The states of the table of warnings with the message numbers GET DIAGNOSTICS shows. */
struct WarnState {
    const char *state;
    // 0 means there is no numbered message: diag_record then shows the text held in the record.
    // _sqwarnmsgno returns the same 0 for a state that is not listed.
    int32_t msgno;
};
constexpr WarnState warn_states[] = {
    {"01000", 36001}, {"01003", 36003}, {"01004", 36004}, {"01006", 36006},
    {"01007", 36117}, {"01I01", 36106}, {"01I03", 36108}, {"01I04", 36109},
    {"01I05", 36110}, {"01I06", 36112}, {"01I07", 36111}, {"01I08", 36113},
    {"01I09", 36114}, {"01I10", 0},     {"01I11", 0},
};

/* The states a server warning bit raises: in a DATABASE or CONNECT statement, in any
 * other statement, and in a REVOKE (which differs only for bit 0x01). */
struct WarnBit {
    int bit;
    const char *dbconn;
    const char *ordinary;
    const char *revoke;
};
constexpr WarnBit warn_bits[] = {
    {0x01, "01I01", "01004", "01006"},
    {0x02, "01I03", "01003", "01003"},
    {0x04, "01I04", "01007", "01007"},
    {0x08, "01I05", "01I05", "01I05"},
    {0x10, "01I06", "01I06", "01I06"},
    {0x20, "01I10", "01I11", "01I11"},
};

/* Client-side warning kinds. */
struct WarnKind {
    int kind;
    const char *state;
};
constexpr WarnKind warn_kinds[] = {
    {SQ_WARN_TRUNC, "01004"}, {SQ_WARN_KIND3, "01I09"}, {SQ_WARN_KIND4, "01I07"}, {SQ_WARN_KIND5, "01I08"},
};

// Copies the fixed-size fields whole, so each source and destination must hold SQ_NAMELEN bytes.
void sq_names(const Sqlitcb *t, SqliException *r)
{
    memcpy(r->server, t->server_name, SQ_NAMELEN);
    memcpy(r->connection, t->conn_name, SQ_NAMELEN);
}

// src needs no NUL when it has five characters or more; a shorter one ends early in dst.
void sq_state5(char dst[6], const char *src)
{
    size_t n = strnlen(src, 5);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* Adds one warning state: once per statement. */
int sq_add_warning(Sqlitcb *t, const char *s)
{
    // Without this the next _sqinitdiag would take its short way out and leave the record in
    // place.
    t->flags = static_cast<int16_t>(t->flags & ~SQ_F_CLEAN);
    if (_sqdiaggrow(t) != 0)
        return -1;
    SqliDiagArea *d = t->diag;
    // Looks at counted records only; a first warning still waiting in record 0 is compared
    // separately below.
    for (int i = 0; i < d->count; i++)
        if (strcmp(d->records[i].state, s) == 0)
            return 0;
    // Taken only while the statement has neither an error nor a state. count stays 0: a first
    // 01004 sets SQLSTATE and record 0, and a following 01007 makes _sqdiagpending raise count to
    // 1, goes into record 1 and leaves count at 2.
    if (*t->sqlcode_p == 0 && strcmp(t->sqlstate_p, "00000") == 0) {
        /* The first warning becomes SQLSTATE and waits in record 0 for the success
         * record, which counts it. */
        memcpy(t->sqlstate_p, s, 6);
        SqliException *r = &d->records[0];
        sq_state5(r->state, s);
        r->code = 0;
        sq_names(t, r);
        return 0;
    }
    if (d->count == 0 && d->records[0].state[0] != '\0' && strcmp(d->records[0].state, s) == 0)
        return 0;
    // Counts the waiting warning first, or the new record would overwrite it in slot 0. That may
    // use up the last free slot, hence the second call to _sqdiaggrow.
    _sqdiagpending(t);
    if (_sqdiaggrow(t) != 0)
        return -1;
    // The area may have moved, so the earlier pointer must not be used again.
    d = t->diag;
    SqliException *r = &d->records[d->count];
    _sqdiagempty(r);
    r->code = 0;
    sq_names(t, r);
    sq_state5(r->state, s);
    d->count++;
    return 0;
}

/* ---- the SQLCODE-to-SQLSTATE table ------------------------------------------------ */

struct StateEntry {
    int32_t code;
    char state[6];
    int32_t msgno;
};

struct StateTable {
    bool loaded = false;
    StateEntry *entries = nullptr;
    int32_t count = 0;
};
StateTable xtbl;

// The header is a 6-byte tag and a 4-byte count; a record is a 4-byte SQLCODE, a 4-byte message
// number and 5 state characters without a NUL.
constexpr int XTBL_HEAD = 10;
constexpr int XTBL_REC = 13;
constexpr int32_t XTBL_SEARCHED = 32767; /* the search's indexes are 16-bit */

// read may deliver less than asked or be interrupted, so it is repeated until n bytes are in. End
// of file before that counts as failure.
bool read_all(int fd, unsigned char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Reads the table into a new array and replaces the current one only at the end, so a failed load
// leaves xtbl as it was. Each failure is recorded in the diagnostics before -1 is returned.
int xtbl_load(Sqlitcb *t)
{
    const char *name = txtblname;
    // The code for a file that is not found or cannot be opened depends on which of the two table
    // names is selected.
    int missing = strcmp(name, ctxtblname) == 0 ? -1829 : -461;
    const char *found = rmsgfname(name);
    if (found == nullptr) {
        _sqdiagerr(missing, t);
        return -1;
    }
    std::string path(found);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        _sqdiagerr(missing, t);
        return -1;
    }
    unsigned char head[XTBL_HEAD];
    if (!read_all(fd, head, 6) || memcmp(head, "vrem00", 6) != 0) {
        close(fd);
        _sqdiagerr(-498, t);
        return -1;
    }
    if (!read_all(fd, head + 6, 4) || ldlong(head + 6) < 0) {
        close(fd);
        _sqdiagerr(-498, t);
        return -1;
    }
    int32_t n = ldlong(head + 6);
    /* Room for no more records than the file can hold, whatever its count says. */
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size >= XTBL_HEAD) {
        // A file of 270 bytes has room for (270 - 10) / 13 = 20 records, so a header count of 500
        // is cut to 20.
        off_t room = (st.st_size - XTBL_HEAD) / XTBL_REC;
        if (room < n)
            n = static_cast<int32_t>(room);
    }
    // Asks for at least one record, because calloc of zero items may return null and would look
    // like lack of memory.
    StateEntry *e = static_cast<StateEntry *>(calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof *e));
    if (e == nullptr) {
        close(fd);
        _sqdiagerr(-406, t);
        return -1;
    }
    int32_t got = 0;
    unsigned char rec[XTBL_REC];
    // A file that ends early is not an error; the records read in full are used and got becomes
    // the count.
    while (got < n && read_all(fd, rec, XTBL_REC)) {
        e[got].code = ldlong(rec);
        e[got].msgno = ldlong(rec + 4);
        memcpy(e[got].state, rec + 8, 5);
        e[got].state[5] = '\0';
        got++;
    }
    close(fd);
    free(xtbl.entries);
    xtbl.entries = e;
    xtbl.count = got;
    xtbl.loaded = true;
    return 0;
}

/* Binary search over the entries, held descending by SQLCODE. */
const StateEntry *xtbl_find(int32_t code)
{
    // The cut to 32767 entries makes hi at most 32766, so mid + 1 still fits an int16. An empty
    // table gives hi = -1 and the loop is not entered.
    int32_t n = xtbl.count < XTBL_SEARCHED ? xtbl.count : XTBL_SEARCHED;
    int16_t lo = 0, hi = static_cast<int16_t>(n - 1);
    while (lo <= hi) {
        int16_t mid = static_cast<int16_t>((lo + hi) / 2);
        const StateEntry &e = xtbl.entries[mid];
        if (e.code == code)
            return &e;
        // Codes fall as the index rises, so an entry below the wanted code lies behind it. With
        // 100, 0, -201, -937 and -201 wanted, index 1 holds 0 and moves lo to 2, which matches.
        if (e.code < code)
            hi = static_cast<int16_t>(mid - 1);
        else
            lo = static_cast<int16_t>(mid + 1);
    }
    return nullptr;
}

/* ---- GET DIAGNOSTICS ---------------------------------------------------------------- */

constexpr int DIAG_PARAM_OUT = 360;

/* The message text with the record's message put in at the first '%' (the '%' and the
 * character after it are replaced); every later '%' and its character are dropped. */
std::string sq_insert_param(const char *text, const char *param)
{
    // Copies character by character: "Table (%s) not found" with "orders" gives "Table (orders)
    // not found". An empty param simply removes the placeholder.
    GlsEnv *env = CheckGlsEnv();
    GlLocale *loc = env != nullptr ? env->client_locale : nullptr;
    /* Whole characters only, at most DIAG_PARAM_OUT bytes. */
    auto charlen = [loc](const char *p) {
        if (static_cast<unsigned char>(*p) < 0x80 || loc == nullptr || loc->single_byte)
            return 1;
        // An invalid or cut-off sequence counts as one byte, so the copy moves forward. strnlen
        // keeps the length passed on from reaching past the NUL.
        int32_t n = gl_full_mblen(loc, reinterpret_cast<const unsigned char *>(p), static_cast<int32_t>(strnlen(p, 8)));
        return n > 0 ? static_cast<int>(n) : 1;
    };
    std::string out;
    auto copy = [&](const char *&p) {
        int n = charlen(p);
        // A character that would pass the limit is not started, so the result never ends in half a
        // character.
        if (out.size() + static_cast<size_t>(n) > DIAG_PARAM_OUT)
            return false;
        out.append(p, static_cast<size_t>(n));
        p += n;
        return true;
    };
    bool done = false;
    for (const char *p = text; *p != '\0';) {
        if (*p == '%') {
            if (!done) {
                for (const char *q = param; *q != '\0';)
                    if (!copy(q))
                        return out;
                done = true;
            }
            p++;
            // A '%' at the very end has no character after it; stepping on would pass the NUL.
            if (*p != '\0')
                p += charlen(p);
            continue;
        }
        if (!copy(p))
            break;
    }
    return out;
}

// The result of the lookup is not tested. The buffer starts out zeroed, so the text is empty if
// nothing was written, and it is cut at its first NUL.
std::string sq_msgtext(int32_t number)
{
    std::string buf(SQ_EXCTEXT + 1, '\0');
    int len = 0;
    rget_lmsg(number, buf.data(), SQ_EXCTEXT, &len);
    buf.resize(strnlen(buf.c_str(), SQ_EXCTEXT));
    return buf;
}

// The length includes the NUL, so the conversion to the host variable sees the terminator too.
int sq_put_text(const SqliDiagItem *it, const char *text)
{
    return _sqvar2var(const_cast<char *>(text), CCHARTYPE, static_cast<int>(strlen(text)) + 1, it->var, it->type,
                      it->length);
}

int sq_put_int(const SqliDiagItem *it, int32_t v)
{
    int iv = v;
    return _sqvar2var(reinterpret_cast<char *>(&iv), CINTTYPE, sizeof iv, it->var, it->type, it->length);
}

int sq_put_long(const SqliDiagItem *it, long v)
{
    return _sqvar2var(reinterpret_cast<char *>(&v), CLONGTYPE, sizeof v, it->var, it->type, it->length);
}

// The list ends at an item code of 0. Items are stored in order, so those before an unknown item
// or a failed conversion have already reached the caller's variables.
int diag_statement(Sqlitcb *t, SqliDiagItem *items)
{
    for (SqliDiagItem *it = items; it->item != 0; it++) {
        int rc;
        switch (it->item) {
        case SQ_DI_NUMBER:
            // A first warning still waiting in record 0 is not in this number until it has been
            // counted.
            rc = sq_put_int(it, t->diag != nullptr ? t->diag->count : 0);
            break;
        case SQ_DI_MORE:
            rc = sq_put_text(it, "N");
            break;
        case SQ_DI_ROW_COUNT:
            rc = sq_put_int(it, t->sqlca_p->sqlerrd[2]);
            break;
        default:
            _sqdiagerr(-489, t);
            return -1;
        }
        if (rc != 0)
            return rc;
    }
    return *t->sqlcode_p;
}

// recno starts at 1. The state and text are worked out once from the record, then handed out item
// by item. Unlike diag_statement, an unknown item is passed over.
int diag_record(Sqlitcb *t, SqliDiagItem *items, int recno)
{
    SqliDiagArea *d = t->diag;
    if (d == nullptr || recno < 1 || recno > d->count) {
        _sqdiagerr(-489, t);
        return -1;
    }
    const SqliException &r = d->records[recno - 1];
    char state[6];
    int32_t msgno = 0;
    // Below 0 the table could not be loaded, and the error is already recorded; 0 means the code
    // is not listed and a fallback state is used.
    int found = _sqstatelookup(r.code, state, &msgno);
    if (found < 0)
        return -1;
    if (found == 0)
        memcpy(state, r.code == -937 ? "*****" : "ZQ000", 6);
    // A warning has code 0, so what the table says for 0 must give way to the record's own state:
    // 01004 yields message 36004.
    if (r.code == 0 && r.state[0] != '\0') {
        sq_state5(state, r.state);
        msgno = _sqwarnmsgno(r.state);
    }
    std::string text, class_origin, subclass_origin;
    // The message number picks the source of the text. Nonzero takes the numbered message; a -937
    // record or a warning without a number, such as 01I10, takes the text stored in the record;
    // the rest take the message of the SQLCODE with the record's parameter put in.
    if (msgno != 0) {
        text = sq_msgtext(msgno);
        class_origin = subclass_origin = "ISO 9075";
    } else if (r.code == -937 || (r.code == 0 && r.state[0] != '\0')) {
        // text may fill its field without a NUL, so the length is held between 0 and SQ_EXCTEXT
        // and limits the copy.
        int32_t n = r.text_len < 0 ? 0 : (r.text_len > SQ_EXCTEXT ? SQ_EXCTEXT : r.text_len);
        text.assign(r.text, strnlen(r.text, static_cast<size_t>(n)));
        if (r.state[0] != '\0')
            sq_state5(state, r.state);
        class_origin = subclass_origin = "U0001";
    } else {
        std::string m = sq_msgtext(r.code);
        text = r.message[0] != '\0' ? sq_insert_param(m.c_str(), r.message) : m;
        class_origin = "ZQ";
        subclass_origin = "ZQ000";
    }
    for (SqliDiagItem *it = items; it->item != 0; it++) {
        int rc = 0;
        switch (it->item) {
        case SQ_DI_SQLSTATE:
            rc = sq_put_text(it, state);
            break;
        case SQ_DI_CLASS_ORIGIN:
            rc = sq_put_text(it, class_origin.c_str());
            break;
        case SQ_DI_SUBCLASS_ORIGIN:
            rc = sq_put_text(it, subclass_origin.c_str());
            break;
        case SQ_DI_MESSAGE_TEXT:
            rc = sq_put_text(it, text.c_str());
            break;
        case SQ_DI_MESSAGE_LENGTH:
            // Counted in bytes, not characters, and without the NUL.
            rc = sq_put_int(it, static_cast<int32_t>(text.size()));
            break;
        case SQ_DI_SERVER_NAME:
            rc = sq_put_text(it, r.server);
            break;
        case SQ_DI_CONNECTION_NAME:
            rc = sq_put_text(it, r.connection);
            break;
        case SQ_DI_SQLCODE:
            rc = sq_put_long(it, r.code);
            break;
        default:
            break;
        }
        if (rc != 0)
            return rc;
    }
    return *t->sqlcode_p;
}

} // namespace

extern "C" {

// Makes sure that records[count] exists, creating the area if there is none. With a capacity of 20
// a count of 19 returns at once, while 20 grows the area. On failure the old area stays in use.
int _sqdiaggrow(Sqlitcb *t)
{
    SqliDiagArea *old = t->diag;
    if (old != nullptr && old->count <= t->diag_cap - 1)
        return 0;
    int32_t cap = old == nullptr ? SQ_DIAG_STEP : t->diag_cap;
    if (old != nullptr)
        while (cap - 1 < old->count)
            cap += SQ_DIAG_STEP;
    if (old != nullptr && cap == t->diag_cap)
        cap += SQ_DIAG_STEP;
    /* The header and the records in one block, the records right behind the header. */
    size_t head = (sizeof(SqliDiagArea) + alignof(SqliException) - 1) / alignof(SqliException) * alignof(SqliException);
    char *block = static_cast<char *>(calloc(1, head + static_cast<size_t>(cap) * sizeof(SqliException)));
    if (block == nullptr) {
        _sqdiagerr(-406, t);
        return -1;
    }
    SqliDiagArea *d = reinterpret_cast<SqliDiagArea *>(block);
    // Must point into the new block; the old pointer cannot be carried over because it refers to
    // the block freed below.
    d->records = reinterpret_cast<SqliException *>(block + head);
    if (old != nullptr) {
        d->count = old->count;
        memcpy(d->records, old->records, static_cast<size_t>(t->diag_cap) * sizeof(SqliException));
        // Pointers to the area or its records taken before the call are invalid from here on.
        free(old);
    }
    t->diag = d;
    t->diag_cap = cap;
    return 0;
}

// Leaves code and the two names alone; whoever fills the record sets them.
void _sqdiagempty(SqliException *r)
{
    r->state[0] = '\0';
    r->message[0] = '\0';
    r->text[0] = '\0';
    r->text_len = 0;
}

// A state in record 0 while count is 0 is the sign of a waiting first warning. Calling this again
// changes nothing, since count is then 1.
void _sqdiagpending(Sqlitcb *t)
{
    SqliDiagArea *d = t->diag;
    if (d != nullptr && d->count == 0 && d->records[0].state[0] != '\0')
        d->count = 1;
}

Sqlitcb *_sqinitdiag(Sqlitcb *t)
{
    if (t == nullptr)
        return t;
    // These resets come before the test of SQ_F_CLEAN, because they are needed for each statement
    // even when the records are already empty.
    memcpy(t->sqlstate_p, "00000", 6);
    t->flags = static_cast<int16_t>(t->flags & ~(SQ_F_DBSTMT | SQ_F_REVOKE));
    t->connect_stmt = 0;
    if (t->flags & SQ_F_CLEAN)
        return t;
    // With no memory for an area the control block is still returned, with diag null.
    if (t->diag == nullptr && _sqdiaggrow(t) != 0)
        return t;
    SqliDiagArea *d = t->diag;
    /* Record 0 may hold a first warning that was never counted. */
    int n = d->count > 0 ? d->count : 1;
    for (int i = 0; i < n && i < t->diag_cap; i++)
        _sqdiagempty(&d->records[i]);
    d->count = 0;
    return t;
}

// Goes through the bits in table order, so the lowest one that is set may become SQLSTATE: 0x05 in
// an ordinary statement raises 01004 and then 01007, in a REVOKE 01006 and then 01007. A DATABASE
// or CONNECT statement takes precedence over REVOKE. The result is that of the last bit handled.
int _sqbeWARN(int bits, Sqlitcb *t)
{
    if (t == nullptr)
        return -1;
    bool dbconn = (t->flags & SQ_F_DBSTMT) || t->connect_stmt != 0;
    bool revoke = (t->flags & SQ_F_REVOKE) != 0;
    int rc = 0;
    for (const WarnBit &w : warn_bits) {
        if (!(bits & w.bit))
            continue;
        rc = sq_add_warning(t, dbconn ? w.dbconn : revoke ? w.revoke : w.ordinary);
    }
    return rc;
}

// Returns 1 for a kind that is not in the table, as distinct from -1 for a failure.
int _sqfeWARN(int kind)
{
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr)
        return -1;
    for (const WarnKind &w : warn_kinds)
        if (w.kind == kind)
            return sq_add_warning(t, w.state);
    return 1;
}

// Either completes the last record, when that is a -937 still lacking a state or holding only a
// warning state, or appends a record of its own with code 0.
int _sq_udr_sqlstate(const char *state, int length, const char *text)
{
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr || state == nullptr)
        return -1;
    if (_sqdiaggrow(t) != 0)
        return -1;
    t->flags = static_cast<int16_t>(t->flags & ~SQ_F_CLEAN);
    char s[6];
    sq_state5(s, state);
    // Only the first state of a statement goes to SQLSTATE; an earlier error or warning is kept.
    if (*t->sqlcode_p == 0 && strcmp(t->sqlstate_p, "00000") == 0)
        memcpy(t->sqlstate_p, s, 6);
    size_t n = length > 0 && text != nullptr ? static_cast<size_t>(length) : 0;
    if (n > SQ_EXCTEXT)
        n = SQ_EXCTEXT;
    SqliDiagArea *d = t->diag;
    SqliException *last = d->count > 0 ? &d->records[d->count - 1] : nullptr;
    if (last != nullptr && last->code == -937 && (last->state[0] == '\0' || strncmp(last->state, "01", 2) == 0)) {
        // Text of exactly SQ_EXCTEXT bytes gets no NUL, so readers must go by text_len. With no
        // new text the record keeps what it had.
        if (n > 0) {
            memcpy(last->text, text, n);
            if (n < SQ_EXCTEXT)
                last->text[n] = '\0';
            last->text_len = static_cast<int32_t>(n);
        }
        memcpy(last->state, s, 6);
        // A leading '*' marks the filler state that diag_record also shows for -937; the real
        // state now takes its place.
        if (t->sqlstate_p[0] == '*')
            memcpy(t->sqlstate_p, s, 6);
        return 0;
    }
    // Same order as in sq_add_warning: count the waiting record, make room, then fetch the area
    // again because it may have moved.
    _sqdiagpending(t);
    if (_sqdiaggrow(t) != 0)
        return -1;
    d = t->diag;
    SqliException *r = &d->records[d->count];
    _sqdiagempty(r);
    if (n > 0) {
        memcpy(r->text, text, n);
        if (n < SQ_EXCTEXT)
            r->text[n] = '\0';
        r->text_len = static_cast<int32_t>(n);
    }
    r->code = 0;
    sq_names(t, r);
    memcpy(r->state, s, 6);
    d->count++;
    return 0;
}

// A recno of -1 asks for the statement items; any other value goes to diag_record, which refuses
// those outside 1 to count. The first argument is not used.
int sqli_diag_get(int, SqliDiagItem *items, int recno)
{
    Sqlitcb *t = CheckGlobInit();
    if (t == nullptr)
        return -1;
    if (items == nullptr) {
        _sqdiagerr(-489, t);
        return -1;
    }
    return recno == -1 ? diag_statement(t, items) : diag_record(t, items, recno);
}

// Returns 1 when found, 0 when not, and -1 when the table cannot be loaded. Unless it returns 1,
// state and *msgno are untouched, so the caller must supply its own values. A failed load is tried
// again at the next call.
int _sqstatelookup(int32_t code, char state[6], int32_t *msgno)
{
    if (!xtbl.loaded && xtbl_load(sqlitcb) != 0)
        return -1;
    const StateEntry *e = xtbl_find(code);
    if (e == nullptr)
        return 0;
    memcpy(state, e->state, 6);
    if (msgno != nullptr)
        *msgno = e->msgno;
    return 1;
}

// Hands v back unchanged. Clearing loaded makes the next lookup read the file again, and entries
// returned by xtbl_find are invalid afterwards.
int freextbl(int v)
{
    if (xtbl.loaded) {
        free(xtbl.entries);
        xtbl.entries = nullptr;
        xtbl.count = 0;
        xtbl.loaded = false;
    }
    return v;
}

int sqli_resetMessageFile(int letter)
{
    const char *want;
    if (letter == 's')
        want = stxtblname;
    else if (letter == 'c')
        want = ctxtblname;
    else
        return -1;
    // Compares pointers, not text. The table is dropped only on a real change, because its entries
    // belong to the file selected before; another letter returns -1 and changes nothing.
    if (txtblname != want) {
        txtblname = want;
        freextbl(0);
    }
    return 0;
}

char *tqz_get_msg_param(void)
{
    Sqlitcb *t = CheckGlobInit();
    return t != nullptr ? t->msg_param : nullptr;
}

int32_t _sqwarnmsgno(const char *state)
{
    for (const WarnState &w : warn_states)
        if (strcmp(w.state, state) == 0)
            return w.msgno;
    return 0;
}

} // extern "C"
