// Runs insert, update, delete, select and cursor operations on collection and ROW values held in
// the program's own memory. A statement arrives as a flat list of value items; host variables are
// bound into its placeholders, the items are converted to stored form and inserted or updated
// through the tqz_coll functions, and the image is then rebuilt with tqz_coll_tuple. The entry
// points clear the status with begin and leave through finish, which sets it. Cursors keep their
// collection, value list, bound copy and position in the statement entry between prepare, declare,
// open, fetch, put, close and free.
#define QVD_SRC "dbclient/types/clstmt"
/*
 * clstmt.cpp - the statements on collection and ROW host variables (clstmt.h): the
 * value machinery (binding placeholders, NULL host variables, building elements and
 * nested values from a value list, copying an element into host variables), the
 * statement bodies, and the cursor and descriptor operations over statement entries.
 *
 * Buffers made while building elements live until the statement ends. Nested values
 * are built as temporary coll_t records owning their type and image, handed to the
 * enclosing value as by-reference elements and folded in by its rebuild.
 */
#include "types/clstmt.h"
#include "types/collpriv.h"

#include "types/dtime.h"
#include "types/rtypes.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

using namespace collp;

namespace {

// Set when a select without a cursor meets a second element.
constexpr int E_TOOMANY = -284;
constexpr int E_NOBUF = -402;
constexpr int E_NOENTRY = -404;
constexpr int E_NOMEMORY = -406;
// The numbers of values and of column names or insert placeholders differ; other statements report
// a placeholder mismatch as E_PLACES.
constexpr int E_COUNT = -236;
constexpr int E_PLACES = -505;
constexpr int E_NOTNULLF = -1225;
constexpr int E_NOCOLL = -1814;
constexpr int E_NOTYPE = -1815;
constexpr int E_NONAME = -1816;
constexpr int E_NOTCOLLVAR = -1817;
constexpr int E_UNSUITED = -1818;
// A value is left over for which the ROW has no further field.
constexpr int E_LEFTOVER = -1819;
constexpr int E_TOPROW = -1825;

using Items = std::vector<tqz_cl_value_t>;

// The terminator has code, length and value all zero; an item with code 0 but a length or a value
// is an ordinary item.
bool is_end(const tqz_cl_value_t &x) { return x.code == 0 && x.length == 0 && x.value == nullptr; }

// Copies up to the terminator and adds one of its own, so a null list becomes an empty one and the
// loops over Items can stop at is_end.
Items list_of(const tqz_cl_value_t *v)
{
    Items out;
    for (; v != nullptr && !is_end(*v); ++v)
        out.push_back(*v);
    out.push_back(tqz_cl_value_t{});
    return out;
}

// A flat malloc copy: the items are duplicated, the bytes their value pointers refer to are not.
// Null means either a null list or no memory, so a caller that cares has to look at its argument.
tqz_cl_value_t *copy_list(const tqz_cl_value_t *v)
{
    if (v == nullptr)
        return nullptr;
    Items l = list_of(v);
    auto *out = static_cast<tqz_cl_value_t *>(malloc(sizeof(tqz_cl_value_t) * l.size()));
    if (out != nullptr)
        memcpy(out, l.data(), sizeof(tqz_cl_value_t) * l.size());
    return out;
}

// Clears the status and the row count before a statement. An entry point that gets a non-zero
// result returns at once, without going through finish.
int begin(void *state)
{
    void *s = tqz_esql_state();
    if (s == nullptr)
        return -1;
    if (tqz_esql_clear(s) != 0)
        return tqz_esql_sqlcode();
    tqz_esql_set_rows(0);
    return 0;
}

// The common exit of the entry points: a non-zero r is recorded as the error, 0 settles the
// status, and the program receives the resulting SQL code.
int finish(int r)
{
    if (r != 0)
        tqz_esql_seterr(r);
    else
        tqz_esql_setcode(tqz_esql_state());
    return tqz_esql_sqlcode();
}

// Types from CTYPE_FIRST on are C types and are translated; below that the value is an SQL type,
// whose flags above the low byte are cut off.
int sql_of(const sqlvar *v)
{
    int t = v->sqltype;
    return t >= CTYPE_FIRST ? rtosqltype(t) : t & 0xff;
}
bool is_collvar(const sqlvar *v) { int t = sql_of(v); return t == SQLROW || t == SQLCOLLECTION || (t >= SQLSET && t <= SQLLIST); }
coll_t *coll_of(const sqlvar *v) { return reinterpret_cast<coll_t *>(v->sqldata); }
// Reads the short indicator from sqlind, or else from sqlidata when that is declared as a short.
// It is copied bytewise, so sqlidata need not be aligned. Without an indicator the answer is 0,
// meaning not null; -1 means null.
int16_t ind_of(const sqlvar *v)
{
    if (v->sqlind != nullptr)
        return *v->sqlind;
    if (v->sqlidata != nullptr && v->sqlitype == CSHORTTYPE) {
        int16_t i;
        memcpy(&i, v->sqlidata, 2);
        return i;
    }
    return 0;
}
// Writes to the same place ind_of reads from; a variable without an indicator is passed over
// silently, so its program gets no sign of a null.
void set_ind(sqlvar *v, int16_t ind)
{
    if (v->sqlind != nullptr)
        *v->sqlind = ind;
    else if (v->sqlidata != nullptr && v->sqlitype == CSHORTTYPE)
        memcpy(v->sqlidata, &ind, 2);
}

// True only if entry 0 itself is a ROW at level 0; a collection whose elements are rows does not
// count.
bool top_row(const coll_t *c)
{
    coll_tientry_t *e = entry(c, 0);
    return e != nullptr && tbase(e->type) == SQLROW && e->level_no == 0;
}

/* The entry the fields of a statement's column names belong to: a top-level ROW's
 * entry 0, or the element of a collection of rows; -1 when the value has no fields. */
int field_parent(const coll_t *c)
{
    coll_typeinfo_t *ti = coll_ti_in_force(c);
    if (ti == nullptr || ti->count < 1)
        return -1;
    if (tbase(ti->entry[0].type) == SQLROW)
        return 0;
    if (ti->count >= 2 && tbase(ti->entry[1].type) == SQLROW)
        return 1;
    return -1;
}

/* A name length of a type entry, within the entry's name field. */
int name_len(int n) { return n < 0 ? 0 : n > COLL_NAMELEN ? COLL_NAMELEN : n; }

int trimmed(const char *s, int n)
{
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0'))
        --n;
    return n;
}

/* Whether the entry's field name is the n bytes of name (trailing blanks and nulls of
 * the field name not counted). */
bool entry_named(const coll_tientry_t &e, const char *name, int n)
{
    return trimmed(e.fieldname, name_len(e.fieldnmlen)) == n && memcmp(e.fieldname, name, static_cast<size_t>(n)) == 0;
}

/* The field number (from 1) of a name below the entry p, or 0. */
int field_by_name(const coll_typeinfo_t *ti, int p, const char *name)
{
    // A name sits in a fixed slot of TQZ_CL_NAMELEN bytes and may fill it without a terminator,
    // hence strnlen.
    int n = trimmed(name, static_cast<int>(strnlen(name, TQZ_CL_NAMELEN)));
    // Type entries follow each other depth first, and the walk ends at the first entry that is no
    // deeper than the parent. With levels 0, 1, 2, 2, 1 and parent 0, entries 1 and 4 are fields 1
    // and 2; the two at level 2 belong to field 1 and are not counted.
    int level = ti->entry[p].level_no + 1, no = 0;
    for (int j = p + 1; j < ti->count && ti->entry[j].level_no >= level; ++j) {
        if (ti->entry[j].level_no != level)
            continue;
        ++no;
        if (entry_named(ti->entry[j], name, n))
            return no;
    }
    return 0;
}

// Counts the direct fields below entry p by the same walk as field_by_name, so its result is the
// highest number that function can return.
int fields_of(const coll_typeinfo_t *ti, int p)
{
    int level = ti->entry[p].level_no + 1, no = 0;
    for (int j = p + 1; j < ti->count && ti->entry[j].level_no >= level; ++j)
        no += ti->entry[j].level_no == level;
    return no;
}

// The reverse of field_by_name: the entry of field number no below p, or null when there are fewer
// fields.
const coll_tientry_t *field_entry(const coll_typeinfo_t *ti, int p, int no)
{
    int level = ti->entry[p].level_no + 1;
    for (int j = p + 1; j < ti->count && ti->entry[j].level_no >= level; ++j)
        if (ti->entry[j].level_no == level && --no == 0)
            return &ti->entry[j];
    return nullptr;
}

// Names lie TQZ_CL_NAMELEN bytes apart and an empty one ends them. The pointers refer to the
// caller's text, which has to outlive the vector.
std::vector<const char *> names_of(const char *names)
{
    std::vector<const char *> out;
    for (const char *n = names; n != nullptr && *n != '\0'; n += TQZ_CL_NAMELEN)
        out.push_back(n);
    return out;
}

/* One value of a list: an item, or a constructor with everything up to its close. */
struct Group {
    // Indexes into the list, with end one past the last item.
    size_t first, end;
};
// Cuts a list into its top-level values. Separators are skipped, and a constructor takes all items
// up to its matching close: the items 1, open, 2, 3, close, 4 give the ranges 0 to 1, 1 to 5 and 5
// to 6.
std::vector<Group> groups_of(const Items &l)
{
    std::vector<Group> out;
    for (size_t i = 0; i < l.size() && !is_end(l[i]);) {
        const tqz_cl_value_t &x = l[i];
        if (x.code == TQZ_CL_FIELDSEP || x.code == TQZ_CL_ROWSEP) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (x.constructor) {
            // Inner constructors raise the depth and closes lower it. The index still moves on
            // after the close that brings it to 0, so that close belongs to the group.
            for (int depth = 1; j < l.size() && !is_end(l[j]) && depth > 0; ++j)
                depth += l[j].constructor ? 1 : l[j].code == TQZ_CL_CLOSE ? -1 : 0;
        }
        out.push_back({i, j});
        i = j;
    }
    return out;
}

/* The scalar C type a value item's bytes are in. */
int ctype_of(const tqz_cl_value_t &x)
{
    // Only the low byte decides, except that an integer item of length 8 is read as a long. Codes
    // without a scalar C form give -1, which convert reports as E_UNSUITED.
    switch (x.code & 0xff) {
    case SQLCHAR: case SQLVCHAR: case SQLNCHAR: case SQLNVCHAR: case SQLLVARCHAR: return CCHARTYPE;
    case SQLSMINT: return CSHORTTYPE;
    case SQLINT: case SQLSERIAL: return x.length == 8 ? CLONGTYPE : CINTTYPE;
    case SQLDATE: return CDATETYPE;
    case SQLDTIME: return CDTIMETYPE;
    case SQLINTERVAL: return CINVTYPE;
    case SQLFLOAT: return CDOUBLETYPE;
    case SQLSMFLOAT: return CFLOATTYPE;
    case SQLDECIMAL: return CDECIMALTYPE;
    case SQLMONEY: return CMONEYTYPE;
    case SQLINT8: case SQLSERIAL8: return CINT8TYPE;
    case SQLBIGINT: case SQLBIGSERIAL: return CBIGINTTYPE;
    default: return -1;
    }
}

bool is_chr_code(int c) { c &= 0xff; return c == SQLCHAR || c == SQLVCHAR || c == SQLNCHAR || c == SQLNVCHAR || c == SQLLVARCHAR; }

/* The element bytes a stored value of an entry's type occupies in an image. */
int elem_len_of(const coll_tientry_t *f, const char *buf)
{
    // Short varying text has one length byte, so 3 characters take 4 bytes. Other varying data has
    // a null byte and a 4-byte length, so 10 bytes take 15 and a null takes 5. The remaining types
    // have a fixed size.
    int t = tbase(f->type);
    if (t == SQLVCHAR || t == SQLNVCHAR)
        return 1 + static_cast<uint8_t>(buf[0]);
    if (is_vardata(t))
        return buf[0] == 1 ? 5 : 5 + get32(buf + 1);
    return stored_size(f, 20);
}

/* Buffers of one statement. */
struct Work {
    // The buffers are released together when the Work goes out of scope, so pointers from buf stay
    // valid for as long as it lives, also while the vector grows.
    std::vector<std::unique_ptr<char[]>> bufs;
    // Returns zeroed memory aligned to 8. Rounding up costs at most 7 of the 16 extra bytes, so
    // the n bytes asked for are there in each case.
    char *buf(size_t n)
    {
        bufs.emplace_back(new char[n + 16]());
        auto a = (reinterpret_cast<uintptr_t>(bufs.back().get()) + 7) & ~uintptr_t{7};
        return reinterpret_cast<char *>(a);
    }
};

/* A DATETIME or INTERVAL field from text: the ANSI text read into the field's own
 * qualifier (an all-blank text is NULL), then the field's stored form. */
int digits_from_text(const char *data, int length, const coll_tientry_t *f, char *buf, int *len)
{
    // The item's text need not be terminated, while the readers below need a terminated string;
    // without a length the scan stops at 32767 bytes.
    std::string text(data, strnlen(data, length > 0 ? static_cast<size_t>(length) : 32767));
    int t = tbase(f->type);
    rval_t c{};
    c.type = static_cast<int16_t>(t);
    c.prec = f->length;
    int r;
    if (t == SQLDTIME) {
        dtime_t v{};
        v.qualifier = f->length;
        r = dtcvasc(text.c_str(), &v);
        c.value.dec = v.value;
    } else {
        intrvl_t v{};
        v.qualifier = f->length;
        r = incvasc(text.c_str(), &v);
        c.value.dec = v.value;
    }
    if (r != 0)
        return r;
    // The readers mark a NULL in the decimal's sign, but rvaldata is told through the indicator,
    // so it is carried over here.
    if (c.value.dec.sign == -1)
        c.indicator = -1;
    r = rvaldata(&c, buf, f->type & (0xff | SQLNONULL), static_cast<uint16_t>(f->length));
    *len = elem_len_of(f, buf);
    return r;
}

/* A value item converted to the stored form of a field or element. */
int convert(Work &w, const tqz_cl_value_t &x, const coll_tientry_t *f, char **out, int *len)
{
    int t = tbase(f->type);
    int room = stored_size(f, 20);
    if (room < 16)
        room = 16;
    // Room for the field's stored size plus the item's length, with 8 spare bytes that also cover
    // the 5-byte head of varying data.
    char *buf = w.buf(static_cast<size_t>(room) + (x.length > 0 ? static_cast<size_t>(x.length) : 0) + 8);
    *out = buf;
    // A NULL item is refused for a NOT NULL field. Varying data stores it as just the 5-byte head;
    // for other types rvaldata writes the null form of the type.
    if (x.code == TQZ_CL_NULL) {
        if (f->type & SQLNONULL)
            return E_NOTNULLF;
        if (is_vardata(t)) {
            studt(buf, nullptr, 0, 1);
            *len = 5;
            return 0;
        }
        rval_t c{};
        c.type = static_cast<int16_t>(t);
        c.indicator = -1;
        int r = rvaldata(&c, buf, t, static_cast<uint16_t>(f->length));
        *len = elem_len_of(f, buf);
        return r;
    }
    const char *data = static_cast<const char *>(x.value);
    if (data == nullptr)
        return E_UNSUITED;
    if (is_vardata(t)) {
        // A positive length is taken as given; text without one is measured up to its terminator,
        // and other data counts as empty.
        int n = x.length > 0 ? x.length : (is_chr_code(x.code) ? static_cast<int>(strlen(data)) : 0);
        char boolean[2];
        // A character variable may hold a boolean as the byte 0 or 1 rather than as a letter; it
        // is turned into f or t before it is stored.
        if (t == SQLBOOL && is_chr_code(x.code) && n >= 1 && (data[0] == 0 || data[0] == 1)) {
            boolean[0] = data[0] == 1 ? 't' : 'f';
            boolean[1] = 0;
            data = boolean;
            n = t == SQLBOOL ? 1 : 2;
        }
        // Can happen when the text was measured with strlen, since the first buffer was sized from
        // the item's length alone. The 8 extra bytes again hold the head.
        if (n > room) {
            buf = w.buf(static_cast<size_t>(n) + 8);
            *out = buf;
        }
        studt(buf, data, n, 0);
        *len = 5 + n;
        return 0;
    }
    // Handled apart because the text has to be read with the qualifier of the field itself.
    if ((t == SQLDTIME || t == SQLINTERVAL) && is_chr_code(x.code))
        return digits_from_text(data, x.length, f, buf, len);
    int ct = ctype_of(x);
    if (ct < 0)
        return E_UNSUITED;
    // Text longer than the field is still converted; only the truncation warning is raised. For
    // SQLVCHAR the maximum is the low byte of the length, for SQLCHAR the whole length.
    if ((t == SQLCHAR || t == SQLVCHAR) && is_chr_code(x.code)) {
        int n = static_cast<int>(strnlen(data, x.length > 0 ? static_cast<size_t>(x.length) : 32767));
        int m = t == SQLCHAR ? static_cast<uint16_t>(f->length) : f->length & 0xff;
        if (n > m)
            tqz_esql_warn_cut();
    }
    int r = tqz_esql_var2data(data, ct, x.length, buf, f->type & (0xff | SQLNONULL), static_cast<uint16_t>(f->length));
    if (r != 0)
        return r;
    *len = elem_len_of(f, buf);
    return 0;
}

/* A temporary value of the type of field no (a ROW's) or of the element (0). */
struct Temp {
    // Made stays false until make succeeds, so the destructor frees only a value that was
    // initialized.
    coll_t v{};
    bool made = false;
    ~Temp()
    {
        if (made)
            tqz_coll_free(&v);
    }
    // Takes the type of the field or element from the owner. Until tqz_coll_init succeeds the type
    // block belongs to this function and is freed on failure; afterwards COLL_OWNTYPE hands it to
    // the value, to be released with it.
    int make(coll_t *owner, int no)
    {
        coll_typeinfo_t *blk = nullptr;
        int r = tqz_coll_elem_typeinfo(owner, &blk, is_row(owner) ? no : 0);
        if (r != 0)
            return r;
        r = tqz_coll_init(&v, blk, owner->cl_typed, nullptr, 0);
        if (r != 0) {
            free(blk);
            return r;
        }
        v.cl_flags |= COLL_OWNTYPE;
        made = true;
        return 0;
    }
};

// Inserts a whole collection as one element of v. Its image is brought up to date first, since the
// reference describes that image; a null collection (E_ISNULL) is no error and goes in with the
// shorter null form.
int insert_nested(coll_t *v, coll_t *value, int at)
{
    int r = tqz_coll_tuple(value);
    if (r != 0 && r != E_ISNULL)
        return r;
    char buf[COLL_NESTREF_SIZE + 8];
    // The reference record is placed at an address aligned to 8; the 8 extra bytes of the buffer
    // allow for the shift.
    char *p = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(buf) + 7) & ~uintptr_t{7});
    r = tqz_coll_set_nested_coll(value, p);
    if (r != 0)
        return r;
    return tqz_coll_insert(v, p, (value->cl_flags & COLL_ISNULL) ? COLL_NULLELEM_SIZE : COLL_NESTREF_SIZE, at);
}

/* Fills v from the items at i on, up to the end of the list or a closing item. */
int fill(Work &w, coll_t *v, const Items &l, size_t &i, int at)
{
    // Works recursively, one call for each nesting level. The index is shared by reference, so
    // after an inner level has taken its closing item the outer one goes on right behind it. An
    // error stops the fill, and nothing here takes out elements inserted before it.
    if (coll_ti_in_force(v) == nullptr)
        return E_NOTYPE;
    bool row = is_row(v);
    while (i < l.size() && !is_end(l[i])) {
        const tqz_cl_value_t &x = l[i];
        if (x.code == TQZ_CL_CLOSE) {
            ++i;
            break;
        }
        if (x.code == TQZ_CL_FIELDSEP) {
            ++i;
            continue;
        }
        // Ends the value when a ROW is being filled; between the elements of a collection it is
        // only skipped.
        if (x.code == TQZ_CL_ROWSEP) {
            ++i;
            if (row)
                break;
            continue;
        }
        // The next free field of a ROW follows from how many it already holds, so this relies on
        // each insert raising the cardinality. A collection uses entry 1 for all its elements.
        int no = v->cl_cardinality + 1;
        const coll_tientry_t *f = row ? row_field(v, no) : entry(v, 1);
        if (f == nullptr)
            return E_LEFTOVER;
        int r;
        // The constructor must be of the field's own type. The index steps over the opening item
        // before the recursion, which otherwise would meet the same constructor again. Inner
        // levels insert with position 0; the caller's position applies to this level only.
        if (x.constructor) {
            if (!is_coll_type(f->type) || tbase(f->type) != (x.code & 0xff))
                return E_UNSUITED;
            ++i;
            Temp t;
            r = t.make(v, no);
            if (r == 0)
                r = fill(w, &t.v, l, i, 0);
            if (r == 0)
                r = insert_nested(v, &t.v, at);
            if (r != 0)
                return r;
            continue;
        }
        // A field of a collection type takes a NULL item, stored as a 3-byte null element, or a
        // collection from a host variable; scalar items are refused.
        if (is_coll_type(f->type)) {
            if (x.code == TQZ_CL_NULL) {
                char nul[3];
                tqz_coll_null(nul);
                r = tqz_coll_insert(v, nul, 3, at);
            } else if (x.code == SQLCOLLECTION || x.code == CROWTYPE || is_coll_type(x.code)) {
                if (x.value == nullptr)
                    return E_NOCOLL;
                r = insert_nested(v, static_cast<coll_t *>(x.value), at);
            } else {
                return E_UNSUITED;
            }
        } else {
            char *b;
            int n;
            r = convert(w, x, f, &b, &n);
            if (r == 0)
                r = tqz_coll_insert(v, b, n, at);
        }
        if (r != 0)
            return r;
        ++i;
    }
    return 0;
}

/* The value list put into field order by the statement's column names. */
int order_by_names(const coll_t *c, const Items &l, const char *names, Items *out)
{
    // Works on whole groups, so a nested constructor moves together with its contents. For fields
    // a, b, c with names c, a and values 3, 1 the result is 1, NULL, 3.
    coll_typeinfo_t *ti = coll_ti_in_force(c);
    int p = field_parent(c);
    if (p < 0)
        return E_NONAME;
    std::vector<const char *> ns = names_of(names);
    std::vector<Group> gs = groups_of(l);
    // All names are looked up before the counts are compared, so an unknown name is reported ahead
    // of a wrong number of values.
    std::vector<int> which(ns.size());
    for (size_t k = 0; k < ns.size(); ++k) {
        which[k] = field_by_name(ti, p, ns[k]);
        if (which[k] == 0)
            return E_NONAME;
    }
    if (gs.size() != ns.size())
        return E_COUNT;
    int nf = fields_of(ti, p);
    // Indexed by field number from 1; -1 marks a field no name mentions, which gets a NULL item
    // below. If a name appears twice, the later value wins.
    std::vector<int> by_field(static_cast<size_t>(nf) + 1, -1);
    for (size_t k = 0; k < ns.size(); ++k) {
        const tqz_cl_value_t &x = l[gs[k].first];
        const coll_tientry_t *f = field_entry(ti, p, which[k]);
        int ft = tbase(f->type);
        // A coarse check of kinds before anything is inserted: placeholders, NULL and collection
        // variables pass, a constructor must match the field's type, user-defined types go only
        // with each other, and plain scalars may not meet a collection field.
        bool any = x.code == TQZ_CL_PLACEHOLDER || x.code == TQZ_CL_NULL || x.code == SQLCOLLECTION || x.code == CROWTYPE;
        bool ok = any || (x.constructor ? ft == (x.code & 0xff)
                                        : ((x.code & 0xff) == SQLUDTVAR || (x.code & 0xff) == SQLUDTFIXED)
                                              ? (ft == SQLUDTVAR || ft == SQLUDTFIXED)
                                              : !(ft == SQLUDTVAR || ft == SQLUDTFIXED || is_coll_type(ft)));
        if (!ok)
            return E_UNSUITED;
        by_field[static_cast<size_t>(which[k])] = static_cast<int>(k);
    }
    out->clear();
    // For a collection of rows the ordered values are enclosed in a ROW constructor, so that fill
    // builds one row element from them instead of several elements.
    bool wrap = p == 1;
    if (wrap) {
        tqz_cl_value_t open{};
        open.code = SQLROW;
        open.constructor = 1;
        out->push_back(open);
    }
    for (int no = 1; no <= nf; ++no) {
        int k = by_field[static_cast<size_t>(no)];
        if (k < 0) {
            tqz_cl_value_t n{};
            n.code = TQZ_CL_NULL;
            out->push_back(n);
        } else {
            for (size_t j = gs[static_cast<size_t>(k)].first; j < gs[static_cast<size_t>(k)].end; ++j)
                out->push_back(l[j]);
        }
    }
    if (wrap) {
        tqz_cl_value_t close{};
        close.code = TQZ_CL_CLOSE;
        out->push_back(close);
    }
    out->push_back(tqz_cl_value_t{});
    return 0;
}

// The path shared by insert, put and some updates: put the values into field order if there are
// names, fill the collection, then rebuild its image. The converted buffers have to last until
// fill is done, so Work is declared outside it.
int insert_from_list(coll_t *c, const tqz_cl_value_t *values, const char *names, int at)
{
    if (coll_ti_in_force(c) == nullptr)
        return E_NOTYPE;
    Items l = list_of(values);
    if (names != nullptr && *names != '\0') {
        Items ordered;
        int r = order_by_names(c, l, names, &ordered);
        if (r != 0)
            return r;
        l.swap(ordered);
    }
    Work w;
    size_t i = 0;
    int r = fill(w, c, l, i, at);
    if (r != 0)
        return r;
    return tqz_coll_tuple(c);
}

/* The first value of a list (a group), for the statements that set one element. */
const tqz_cl_value_t *first_value(const Items &l, size_t *at)
{
    // The pointer refers into l, which must outlive it. Later groups are ignored, and an empty
    // list gives null.
    std::vector<Group> gs = groups_of(l);
    if (gs.empty())
        return nullptr;
    *at = gs[0].first;
    return &l[gs[0].first];
}

/* Builds the new value of an element of a collection of collections as a nested
 * element at out (by reference to a temporary that w keeps). */
int nested_value(Work &w, coll_t *c, const Items &l, std::vector<std::unique_ptr<Temp>> &keep, char *out, int *len)
{
    // A NULL item becomes the 3-byte null element, a constructor is built as a temporary, and a
    // collection variable is referred to directly. The caller provides out with room for
    // COLL_NESTREF_SIZE bytes, aligned to 8, and must hold on to keep until the element has been
    // used.
    size_t at = 0;
    const tqz_cl_value_t *x = first_value(l, &at);
    if (x == nullptr)
        return E_COUNT;
    if (x->code == TQZ_CL_NULL) {
        tqz_coll_null(out);
        *len = 3;
        return 0;
    }
    coll_t *value;
    if (x->constructor) {
        keep.push_back(std::make_unique<Temp>());
        Temp &t = *keep.back();
        int r = t.make(c, 0);
        size_t i = at + 1;
        if (r == 0)
            r = fill(w, &t.v, l, i, 0);
        if (r != 0)
            return r;
        value = &t.v;
    } else if (x->code == SQLCOLLECTION || x->code == CROWTYPE || is_coll_type(x->code)) {
        value = static_cast<coll_t *>(x->value);
        if (value == nullptr)
            return E_NOCOLL;
    } else {
        return E_UNSUITED;
    }
    int r = tqz_coll_tuple(value);
    if (r != 0 && r != E_ISNULL)
        return r;
    r = tqz_coll_set_nested_coll(value, out);
    *len = (value->cl_flags & COLL_ISNULL) ? 3 : COLL_NESTREF_SIZE;
    return r;
}

// Replaces the element the cursor k stands on. There are three cases: a row element, of which only
// the named fields change, an element that is itself a collection, and a scalar. The caller
// rebuilds or goes on with the collection afterwards.
int update_current(coll_t *c, const char *names, const tqz_cl_value_t *values, coll_curs_t *k)
{
    coll_typeinfo_t *ti = coll_ti_in_force(c);
    if (ti == nullptr)
        return E_NOTYPE;
    Items l = list_of(values);
    Work w;
    char nest[COLL_NESTREF_SIZE + 8];
    char *np = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(nest) + 7) & ~uintptr_t{7});
    int r;
    const coll_tientry_t *e1 = entry(c, 1);
    // The fetched row is copied into a temporary, the named fields are changed there, and the
    // complete row is written back as the new element, so fields that are not named keep their
    // values.
    if (!is_row(c) && e1 != nullptr && tbase(e1->type) == SQLROW) {
        /* A collection of rows: the named fields of the row last fetched. */
        if (k->cs_elem == nullptr)
            return E_NOELEM;
        Temp t;
        r = t.make(c, 0);
        if (r == 0)
            r = tqz_coll_put_coll(&t.v, k->cs_elem);
        if (r != 0)
            return r;
        std::vector<const char *> ns = names_of(names);
        std::vector<Group> gs = groups_of(l);
        if (ns.size() != gs.size())
            return E_COUNT;
        coll_typeinfo_t *rti = coll_ti_in_force(&t.v);
        for (size_t q = 0; q < ns.size(); ++q) {
            int no = field_by_name(rti, 0, ns[q]);
            if (no == 0)
                return E_NONAME;
            char *b;
            int n;
            r = convert(w, l[gs[q].first], field_entry(rti, 0, no), &b, &n);
            if (r == 0)
                r = tqz_coll_update_pos(&t.v, no, b, n);
            if (r != 0)
                return r;
        }
        r = tqz_coll_tuple(&t.v);
        if (r == 0)
            r = tqz_coll_set_nested_coll(&t.v, np);
        if (r == 0)
            r = tqz_coll_update(c, k, np, COLL_NESTREF_SIZE);
        // A 100 from tqz_coll_update counts as success; other codes are passed on.
        return r == 100 ? 0 : r;
    }
    const coll_tientry_t *f = elem_entry_at(c, k->cs_pos);
    if (f == nullptr)
        return E_NOELEM;
    if (is_coll_type(f->type)) {
        std::vector<std::unique_ptr<Temp>> keep;
        int n;
        r = nested_value(w, c, l, keep, np, &n);
        if (r == 0)
            r = tqz_coll_update(c, k, np, n);
        return r == 100 ? 0 : r;
    }
    size_t at = 0;
    const tqz_cl_value_t *x = first_value(l, &at);
    if (x == nullptr)
        return E_COUNT;
    char *b;
    int n;
    r = convert(w, *x, f, &b, &n);
    if (r == 0)
        r = tqz_coll_update(c, k, b, n);
    return r == 100 ? 0 : r;
}

int update_all(coll_t *c, const char *names, const tqz_cl_value_t *values)
{
    coll_typeinfo_t *ti = coll_ti_in_force(c);
    if (ti == nullptr)
        return E_NOTYPE;
    const coll_tientry_t *e1 = entry(c, 1);
    // No image, no elements and no pending changes: there is nothing to update, so the values are
    // inserted. The names go along unless the elements are themselves of a collection type.
    if (c->cl_data == nullptr && c->cl_cardinality == 0 && c->cl_log == nullptr)
        return insert_from_list(c, values, e1 != nullptr && is_coll_type(e1->type) && !is_row(c) ? nullptr : names, 0);
    Items l = list_of(values);
    Work w;
    int r;
    // A top-level ROW is changed field by field. Without names the values belong to fields 1, 2, 3
    // and so on; a value beyond the last field finds no entry and gives E_NONAME.
    if (top_row(c)) {
        std::vector<const char *> ns = names_of(names);
        std::vector<Group> gs = groups_of(l);
        if (!ns.empty() && ns.size() != gs.size())
            return E_COUNT;
        for (size_t q = 0; q < gs.size(); ++q) {
            int no = ns.empty() ? static_cast<int>(q) + 1 : field_by_name(ti, 0, ns[q]);
            const coll_tientry_t *f = no > 0 ? row_field(c, no) : nullptr;
            if (f == nullptr)
                return E_NONAME;
            const tqz_cl_value_t &x = l[gs[q].first];
            if (is_coll_type(f->type)) {
                Temp t;
                char nest[COLL_NESTREF_SIZE + 8];
                char *np = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(nest) + 7) & ~uintptr_t{7});
                // The length of a null element; the two branches that build a reference replace
                // it.
                int n = 3;
                if (x.code == TQZ_CL_NULL) {
                    tqz_coll_null(np);
                    r = 0;
                } else if (x.constructor) {
                    size_t i = gs[q].first + 1;
                    r = t.make(c, no);
                    if (r == 0)
                        r = fill(w, &t.v, l, i, 0);
                    if (r == 0)
                        r = tqz_coll_tuple(&t.v);
                    if (r == 0)
                        r = tqz_coll_set_nested_coll(&t.v, np);
                    n = COLL_NESTREF_SIZE;
                } else {
                    coll_t *src = static_cast<coll_t *>(x.value);
                    r = src == nullptr ? E_NOCOLL : tqz_coll_tuple(src);
                    if (r == 0)
                        r = tqz_coll_set_nested_coll(src, np);
                    n = COLL_NESTREF_SIZE;
                }
                if (r == 0)
                    r = tqz_coll_update_pos(c, no, np, n);
            } else {
                char *b;
                int n;
                r = convert(w, x, f, &b, &n);
                if (r == 0)
                    r = tqz_coll_update_pos(c, no, b, n);
            }
            if (r != 0)
                return r;
        }
        return tqz_coll_tuple(c);
    }
    // Giving every element of a SET the same scalar would make duplicates, which a SET does not
    // hold. It is emptied and the value inserted once: {1, 2, 3} set to 5 becomes {5}.
    if (kind_of(c) == SQLSET && e1 != nullptr && !is_coll_type(e1->type) && tbase(e1->type) != SQLROW) {
        coll_curs_t k{};
        r = tqz_coll_delete(c, &k, 1);
        if (r == 0)
            r = insert_from_list(c, values, nullptr, 0);
        return r;
    }
    // The remaining kinds are walked with a private cursor, updating each element in place. A 100
    // from tqz_coll_next is the normal end; any other code is an error and skips the rebuild.
    coll_curs_t k;
    r = tqz_coll_open(c, &k);
    if (r != 0)
        return r;
    for (;;) {
        char *p = nullptr;
        int n;
        r = tqz_coll_next(c, &k, &p, &n);
        if (r != 0)
            break;
        // update_current takes the row it copies from cs_elem, so it must point at the element
        // just handed out.
        k.cs_elem = p;
        r = update_current(c, names, values, &k);
        if (r != 0)
            break;
    }
    tqz_coll_close(c, &k);
    if (r == 100)
        r = 0;
    return r == 0 ? tqz_coll_tuple(c) : r;
}

/* One scalar field or element into a host variable. */
int scalar_out(const coll_tientry_t *f, const char *bytes, int len, sqlvar *var)
{
    // Goes through a neutral value record: the stored bytes are decoded into cell, and
    // tqz_esql_valhost converts that to the type of the host variable and yields the indicator.
    rval_t cell{};
    int t = tbase(f->type);
    if (t == SQLUDTVAR || t == SQLUDTFIXED) {
        if (!elem_fits(f, bytes, len))
            return E_NOELEM;
        // Data of a user-defined type is read as long text or boolean if the host variable is of
        // that type, otherwise under its own type.
        int vt = sql_of(var);
        cell.type = static_cast<int16_t>(vt == SQLLVARCHAR || vt == SQLBOOL ? vt : t);
        ldudt(bytes, 0, &cell);
    } else {
        int r = elem_cell(f, bytes, len, &cell);
        if (r != 0)
            return r;
    }
    if (var->sqldata == nullptr) {
        /* A text host variable without a buffer gets one of the value's length when
         * the run time allocates for the program (the sqlvar owns it). */
        int vt = var->sqltype;
        bool text = vt == CCHARTYPE || vt == CFIXCHARTYPE || vt == CSTRINGTYPE || vt == CVCHARTYPE;
        if (!text || !tqz_esql_may_alloc())
            return E_NOBUF;
        int n = is_chr_code(cell.type) ? cell.value.str.length : 81; /* the longest text of a scalar */
        var->sqldata = static_cast<char *>(calloc(1, static_cast<size_t>(n < 0 ? 0 : n) + 1));
        if (var->sqldata == nullptr)
            return E_NOMEMORY;
        // One byte more than the text for its terminator; the ownership flag set with it tells
        // later code that this buffer may be freed.
        var->sqllen = (n < 0 ? 0 : n) + 1;
        var->sqlflags |= SQLVAR_OWN_DATA;
    }
    int16_t ind = 0;
    int r = tqz_esql_valhost(&cell, var, &ind);
    if (r != 0)
        return r;
    set_ind(var, ind);
    return 0;
}

// Copies a nested value into a collection variable, first giving the variable a type if it has
// none from the server. The type comes from field no when the owner is a ROW, otherwise from its
// element.
int coll_out(coll_t *owner, int no, const char *bytes, sqlvar *var)
{
    coll_t *dst = coll_of(var);
    if (dst == nullptr)
        return E_NOCOLL;
    // Without the signature the memory was never set up as a collection, so its fields mean
    // nothing and it must be initialized without being freed first.
    bool known = dst->signature == COLL_SIGNATURE;
    if (!known || dst->cl_svr_typeinfo == nullptr) {
        coll_typeinfo_t *blk = nullptr;
        int r = tqz_coll_elem_typeinfo(owner, &blk, is_row(owner) ? no : 0);
        if (r != 0)
            return r;
        if (known && dst->cl_typed && dst->cl_typeinfo != nullptr) {
            /* A variable declared with its own type takes only a field of that type:
             * its image is read by the declared layout. */
            r = tqz_esql_check_typeinfo(static_cast<coll_typeinfo_t *>(dst->cl_typeinfo), blk);
            // The block is kept only if the types agree and the variable owns its types; in the
            // other cases nobody would release it later, so it is freed here.
            if (r != 0 || !(dst->cl_flags & COLL_OWNTYPE))
                free(blk);
            else
                dst->cl_svr_typeinfo = blk;
            if (r != 0)
                return r;
        } else {
            // A known but undeclared variable drops its former contents before it takes the new
            // type; the ownership flag is set once the initialization has worked.
            r = known ? tqz_coll_free(dst) : 0;
            if (r == 0)
                r = tqz_coll_init(dst, blk, 0, nullptr, 0);
            if (r != 0) {
                free(blk);
                return r;
            }
            dst->cl_flags |= COLL_OWNTYPE;
        }
    }
    int r = tqz_coll_put_coll(dst, bytes);
    if (r != 0)
        return r;
    // The third byte of the nested element is its null mark.
    set_ind(var, bytes[2] == 1 ? -1 : 0);
    return 0;
}

/* The fields of a ROW value into host variables (by name or in order). */
int row_out(coll_t *row, const char *names, int nout, sqlvar *out)
{
    coll_typeinfo_t *ti = coll_ti_in_force(row);
    if (ti == nullptr)
        return E_NOTYPE;
    std::vector<const char *> ns = names_of(names);
    // Holds for each field number the index of the host variable that takes it, or -1. With fields
    // a, b, c and names c, a it is 1 for field 1, -1 for field 2 and 0 for field 3.
    std::vector<int> target(static_cast<size_t>(row->cl_cardinality) + 1, -1);
    if (!ns.empty()) {
        for (size_t q = 0; q < ns.size(); ++q) {
            int no = field_by_name(ti, 0, ns[q]);
            if (no == 0)
                return E_NONAME;
            if (no <= row->cl_cardinality)
                target[static_cast<size_t>(no)] = static_cast<int>(q);
        }
    } else {
        for (int no = 1; no <= row->cl_cardinality; ++no)
            target[static_cast<size_t>(no)] = no - 1;
    }
    coll_curs_t k;
    int r = tqz_coll_open(row, &k);
    if (r != 0)
        return r;
    // The cursor hands out the fields in their own order, so each one is stepped over even when it
    // is not wanted; the number no keeps pace with it.
    for (int no = 1; r == 0; ++no) {
        char *p = nullptr;
        int n;
        r = tqz_coll_next(row, &k, &p, &n);
        if (r != 0)
            break;
        // Fields without a name in the list, or beyond the number of host variables, are passed
        // over without an error.
        int v = target[static_cast<size_t>(no)];
        if (v < 0 || v >= nout)
            continue;
        const coll_tientry_t *f = row_field(row, no);
        r = f == nullptr ? E_NOFIELD : is_coll_type(f->type) ? coll_out(row, no, p, &out[v]) : scalar_out(f, p, n, &out[v]);
    }
    tqz_coll_close(row, &k);
    return r == 100 ? 0 : r;
}

/* An element handed out by a cursor into host variables. */
int elem_out(coll_t *c, const char *elem, int len, const char *names, int nout, sqlvar *out)
{
    if (coll_ti_in_force(c) == nullptr)
        return E_NOTYPE;
    const coll_tientry_t *e1 = entry(c, 1);
    if (e1 == nullptr)
        return E_NOFIELD;
    // A row element is spread over the host variables by its fields, except when the only variable
    // is itself a collection variable; that one takes the row whole.
    if (tbase(e1->type) == SQLROW && !(nout == 1 && is_collvar(&out[0]))) {
        Temp t;
        int r = t.make(c, 0);
        if (r == 0)
            r = tqz_coll_put_coll(&t.v, elem);
        return r != 0 ? r : row_out(&t.v, names, nout, out);
    }
    if (nout < 1)
        return 0;
    return is_coll_type(e1->type) ? coll_out(c, 0, elem, &out[0]) : scalar_out(e1, elem, len, &out[0]);
}

/* Placeholders of the live list take the host variables, in order. */
int bind(int count, sqlvar *vars, tqz_cl_value_t *live, int kind, tqz_cl_value_t **bound)
{
    // A statement without a list is fine as long as there are no host variables to bind.
    if (live == nullptr)
        return count == 0 ? 0 : (kind == TQZ_CL_INSERT ? E_COUNT : E_PLACES);
    // The first call saves a copy with the placeholders still in it. Binding overwrites the codes
    // in the live list, so later runs find the places again only through this copy.
    if (*bound == nullptr) {
        *bound = copy_list(live);
        if (*bound == nullptr)
            return E_NOMEMORY;
    }
    // Places are counted even after the variables run out, so too few and too many variables both
    // show up as a difference at the end.
    int used = 0, places = 0;
    for (size_t i = 0; !is_end((*bound)[i]); ++i) {
        if ((*bound)[i].code != TQZ_CL_PLACEHOLDER)
            continue;
        ++places;
        if (used < count) {
            sqlvar &v = vars[used++];
            live[i].value = v.sqldata;
            // A ROW variable keeps its C type code, which fill accepts as a collection variable;
            // other variables get their SQL type.
            live[i].code = static_cast<int16_t>(v.sqltype == CROWTYPE ? CROWTYPE : sql_of(&v));
            live[i].length = static_cast<int16_t>(v.sqllen);
            live[i].flags = 0;
        }
    }
    if (places != count)
        return kind == TQZ_CL_INSERT ? E_COUNT : E_PLACES;
    return 0;
}

/* NULL host variables turn the items pointing at them into NULL items. */
void mark_nulls(int count, sqlvar *vars, tqz_cl_value_t *live)
{
    if (live == nullptr)
        return;
    // Variables and items are matched by data address, so this has to run after the placeholders
    // were bound. A variable without a buffer matches nothing. A list bound anew gets its codes
    // back from bind, so a NULL of one run does not carry over to the next.
    for (int j = 0; j < count; ++j) {
        bool null = ind_of(&vars[j]) == -1;
        for (tqz_cl_value_t *x = live; !is_end(*x); ++x) {
            if (x->value != vars[j].sqldata || x->value == nullptr)
                continue;
            if (null) {
                x->code = TQZ_CL_NULL;
                x->length = 0;
                x->flags = 0;
            } else if ((x->code & 0xff) == SQLCHAR || (x->code & 0xff) == SQLVCHAR || (x->code & 0xff) == SQLNCHAR ||
                       (x->code & 0xff) == SQLNVCHAR) {
                x->flags |= TQZ_CL_HOSTCHAR;
            }
        }
    }
}

// A non-empty name goes before the descriptor given, and an unknown name sets err to -469. A null
// result with err 0 means the statement has no descriptor.
sqlda *descriptor(sqlda *given, const char *name, int *err)
{
    *err = 0;
    if (name != nullptr && *name != '\0') {
        sqlda *d = tqz_esql_dlocate(name);
        if (d == nullptr)
            *err = -469;
        return d;
    }
    return given;
}

char *dup_text(const char *text);
/* The collection code's fields of a statement entry (esql/sqcurs.h): the collection in
 * coll, its cursor in coll_cursor, the value list (owned) in coll_desc, the bound list
 * (owned) in coll_block, the name list in coll_host, the AT position in coll_arg, the
 * command text as the entry's one piece. */
coll_t *ecoll(const SqliCursor *e) { return static_cast<coll_t *>(e->coll); }
tqz_cl_value_t *evalues(const SqliCursor *e) { return static_cast<tqz_cl_value_t *>(e->coll_desc); }
const char *enames(const SqliCursor *e) { return static_cast<const char *>(e->coll_host); }
// The first piece of the command text, or null when the entry has none.
const char *etext(const SqliCursor *e) { return e->cmdtxt != nullptr ? e->cmdtxt[0] : nullptr; }

// The array of pieces ends with a null pointer; both the pieces and the array are freed.
void free_text(SqliCursor *e)
{
    if (e->cmdtxt == nullptr)
        return;
    for (char **p = e->cmdtxt; *p != nullptr; ++p)
        free(*p);
    free(e->cmdtxt);
    e->cmdtxt = nullptr;
}

/* The entry's text becomes a one-piece copy of text (none for null); false when out of
 * memory (the entry then has none). */
bool set_text(SqliCursor *e, const char *text)
{
    // The old text goes first, so text must not point into the pieces of the same entry.
    free_text(e);
    if (text == nullptr)
        return true;
    // Two zeroed pointers: one for the text and one as the null that ends the array.
    auto **pieces = static_cast<char **>(calloc(2, sizeof(char *)));
    char *copy = dup_text(text);
    if (pieces == nullptr || copy == nullptr) {
        free(pieces);
        free(copy);
        return false;
    }
    pieces[0] = copy;
    e->cmdtxt = pieces;
    return true;
}

int bind_entry(SqliCursor *e, int count, sqlvar *vars)
{
    auto *bound = static_cast<tqz_cl_value_t *>(e->coll_block);
    int r = bind(count, vars, evalues(e), e->kind, &bound);
    // Stored even when bind failed, so the copy it made stays reachable from the entry and is
    // freed with it.
    e->coll_block = bound;
    return r;
}

// Checks the host variables and dispatches by kind. The first variable is the collection, or the
// second if an integer stands in front; the variables after it are the statement's values.
int stmnt_body(int count, sqlvar *vars, tqz_cl_value_t *values, const char *names, SqliCursor *cursor, int kind, int at)
{
    if (count < 1)
        return E_NOTCOLLVAR;
    int first = 0;
    int t0 = sql_of(&vars[0]);
    if (t0 == SQLSMINT || t0 == SQLINT || t0 == SQLBIGINT)
        first = 1;
    if (count <= first || !is_collvar(&vars[first]))
        return E_NOTCOLLVAR;
    coll_t *c = coll_of(&vars[first]);
    if (c == nullptr)
        return E_NOCOLL;
    // Only the variables behind the collection can be values, so the count and the pointer are
    // both moved past it.
    mark_nulls(count - first - 1, vars + first + 1, values);
    bool row = top_row(c);
    switch (kind) {
    case TQZ_CL_INSERT:
        return row ? E_TOPROW : insert_from_list(c, values, names, at);
    case TQZ_CL_UPDATE:
        if (cursor == nullptr || cursor->coll == nullptr)
            return E_NOENTRY;
        // Works on the collection and position kept in the cursor entry, not on the collection
        // found among the variables. The positioned delete below does the same.
        return update_current(ecoll(cursor), names, values, &cursor->coll_cursor);
    case TQZ_CL_DELETE:
        if (row)
            return E_TOPROW;
        if (cursor == nullptr || cursor->coll == nullptr)
            return E_NOENTRY;
        return tqz_coll_delete(ecoll(cursor), &cursor->coll_cursor, 0);
    case TQZ_CL_DELETE_ALL: {
        if (row)
            return E_TOPROW;
        // A zeroed cursor stands in when the statement has no entry, because tqz_coll_delete takes
        // one even if all elements go.
        coll_curs_t k{};
        return tqz_coll_delete(c, cursor != nullptr ? &cursor->coll_cursor : &k, 1);
    }
    case TQZ_CL_UPDATE_ALL: {
        int r = update_all(c, names, values);
        // A wrong number of values in an update is reported with the code for placeholders instead
        // of the one for inserts.
        return r == E_COUNT ? E_PLACES : r;
    }
    default:
        return 0;
    }
}

/* A statement entry's collection from its first host variable. */
int take_collection(SqliCursor *e, int n, sqlvar *vars)
{
    // Accepts the first host variable only if it is a collection variable with a value behind it
    // and a type in force; the entry then points at the program's collection and does not own it.
    if (n < 1 || vars == nullptr || !is_collvar(&vars[0]))
        return E_NOTCOLLVAR;
    coll_t *c = coll_of(&vars[0]);
    if (c == nullptr)
        return E_NOCOLL;
    if (coll_ti_in_force(c) == nullptr)
        return E_NOTYPE;
    e->coll = c;
    return 0;
}

char *dup_text(const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *out = static_cast<char *>(malloc(n));
    if (out != nullptr)
        memcpy(out, text, n);
    return out;
}

/* Describing one type entry into an sqlvar: type, length, ids and name lengths. */
void describe_entry(const coll_tientry_t &e, sqlvar *v)
{
    // Of the flags 0x4000, 0x2000 and 0x800 only the first one present is passed on, in that
    // order, while 0x1000 and SQLNONULL are added in any case. An entry with 0x400 is reported as
    // SQLSMFLOAT if the high byte of its length is 8, else as SQLFLOAT.
    int type = tbase(e.type);
    if (e.type & 0x400)
        type = ((e.length >> 8) & 0xff) == 8 ? SQLSMFLOAT : SQLFLOAT;
    if (e.type & 0x4000)
        type |= 0x4000;
    else if (e.type & 0x2000)
        type |= 0x2000;
    else if (e.type & 0x800)
        type |= 0x800;
    type |= e.type & (0x1000 | SQLNONULL);
    v->sqltype = static_cast<int16_t>(type);
    v->sqllen = static_cast<uint16_t>(e.length);
    v->sqlxid = e.xid;
    v->sqltypelen = e.xtype_nm_len;
    v->sqlownerlen = e.xtype_owner_len;
    v->sqlsourcetype = static_cast<int16_t>(e.srctype);
}

/* The pointing form: the sqlvar's names are the entry's own. */
void describe_names(const coll_tientry_t &e, sqlvar *v)
{
    // No ownership flags are set, so these names are not freed with the sqlvar; they stay valid
    // only as long as the type block does.
    v->sqlname = const_cast<char *>(e.fieldname);
    v->sqltypename = const_cast<char *>(e.xtype_name);
    v->sqlownername = const_cast<char *>(e.xtype_owner_name);
}

/* The entries DESCRIBE describes: those its column names name (the first entry of a
 * name above the field levels; -1816 at the first name the type lacks, with the entries
 * found before it), else every entry at the level of the first field. */
int described_entries(const coll_t *c, const coll_typeinfo_t *ti, const char *names, std::vector<int> *out)
{
    std::vector<const char *> ns = names_of(names);
    if (!ns.empty()) {
        // A top-level ROW has its fields at level 1 and a collection of rows at level 2, so names
        // are looked for below level 2 or 3; deeper fields are not found.
        int below = top_row(c) ? 2 : 3;
        for (const char *nm : ns) {
            int n = trimmed(nm, static_cast<int>(strnlen(nm, TQZ_CL_NAMELEN)));
            int found = -1;
            for (int j = 0; j < ti->count && found < 0; ++j) {
                if (ti->entry[j].level_no < below && entry_named(ti->entry[j], nm, n))
                    found = j;
            }
            if (found < 0)
                return E_NONAME;
            out->push_back(found);
        }
        return 0;
    }
    if (ti->count < 2)
        return 0;
    // In a collection of rows entry 0 is the collection, entry 1 the row and entry 2 its first
    // field, so the description starts at 2; otherwise it starts at 1. Deeper entries between the
    // fields are left out by their level.
    int start = tbase(ti->entry[1].type) == SQLROW && tbase(ti->entry[0].type) != SQLROW ? 2 : 1;
    for (int j = start; j < ti->count; ++j)
        if (ti->entry[j].level_no == ti->entry[start].level_no)
            out->push_back(j);
    return 0;
}

/* A name of an entry copied into a buffer of the sqlvar's own, replacing one it owned. */
int copy_name(char **dst, int32_t *flags, int owned, const char *src, int len)
{
    int n = name_len(len);
    // Allocated before the old name is freed, so a failure leaves the sqlvar with what it had. The
    // old name is freed only if the flag says the sqlvar owned it.
    auto *p = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (p == nullptr)
        return E_NOMEMORY;
    memcpy(p, src, static_cast<size_t>(n));
    p[n] = '\0';
    if (*flags & owned)
        free(*dst);
    *dst = p;
    *flags |= owned;
    return 0;
}

/* The copying form of describing an entry: names and a value buffer of the sqlvar's
 * own. */
int describe_copy(const coll_tientry_t &e, sqlvar *v)
{
    describe_entry(e, v);
    int r = copy_name(&v->sqlname, &v->sqlflags, SQLVAR_OWN_NAME, e.fieldname, e.fieldnmlen);
    if (r == 0)
        r = copy_name(&v->sqltypename, &v->sqlflags, SQLVAR_OWN_TYPENAME, e.xtype_name, e.xtype_nm_len);
    if (r == 0)
        r = copy_name(&v->sqlownername, &v->sqlflags, SQLVAR_OWN_OWNER, e.xtype_owner_name, e.xtype_owner_len);
    if (r != 0)
        return r;
    // Only a buffer the sqlvar owns is freed before a new one is made for the described type.
    if (v->sqlflags & SQLVAR_OWN_DATA)
        tqz_esql_free_sqldata(v);
    v->sqldata = nullptr; /* a buffer the program gave stays the program's */
    int len = static_cast<uint16_t>(e.length);
    // One byte more for the terminator of long text; an empty length is left at 0.
    if ((tbase(e.type) == SQLLVARCHAR || (v->sqltype & 0x2000)) && len > 0)
        ++len;
    r = tqz_esql_adjustbuf(&v->sqldata, v->sqltype, len);
    if (r < 0)
        return r;
    v->sqlflags |= SQLVAR_OWN_DATA;
    return 0;
}

} // namespace

extern "C" {

// Makes an empty collection, with a declared type if entries are given. The entries are copied
// into a block the collection owns, so the caller may discard its own.
int sqli_cl_alloc(void *, coll_t **out, const coll_tientry_t *entries)
{
    auto *c = static_cast<coll_t *>(calloc(1, sizeof(coll_t)));
    if (c == nullptr)
        return E_NOMEMORY;
    if (entries != nullptr) {
        // The list ends at the first entry with sequence number 0, but entry 0 counts whatever its
        // number is: 0, 1, 2, 0 gives three entries.
        int n = 0;
        while (entries[n].seqno != 0 || n == 0)
            ++n;
        coll_typeinfo_t *ti = coll_ti_alloc(n);
        if (ti == nullptr) {
            free(c);
            return E_NOMEMORY;
        }
        memcpy(ti->entry, entries, sizeof(coll_tientry_t) * static_cast<size_t>(n));
        tqz_coll_init(c, ti, 1, nullptr, 0);
        c->cl_flags |= COLL_OWNTYPE;
    }
    *out = c;
    return 0;
}

int tqz_cl_alloc(coll_t **out, const tqz_cl_shortentry_t *entries)
{
    if (entries == nullptr)
        return sqli_cl_alloc(nullptr, out, nullptr);
    int n = 0;
    while (entries[n].seqno != 0 || n == 0)
        ++n;
    // One entry more than is filled; it stays zero, and its sequence number 0 ends the list for
    // sqli_cl_alloc.
    std::vector<coll_tientry_t> full(static_cast<size_t>(n) + 1);
    // Copies at most COLL_SHORTNAME bytes and corrects a length that is negative or larger than
    // the text. The length must therefore be assigned before each call, as is done below.
    auto name = [](char *dst, const char *src, int16_t *len) {
        size_t m = strnlen(src, COLL_SHORTNAME);
        memcpy(dst, src, m);
        if (*len < 0 || *len > static_cast<int16_t>(m))
            *len = static_cast<int16_t>(m);
    };
    for (int i = 0; i < n; ++i) {
        const tqz_cl_shortentry_t &s = entries[i];
        coll_tientry_t &d = full[static_cast<size_t>(i)];
        d.seqno = s.seqno;
        d.level_no = s.level_no;
        d.parent_no = s.parent_no;
        d.fieldnmlen = s.fieldnmlen;
        name(d.fieldname, s.fieldname, &d.fieldnmlen);
        d.field_no = s.field_no;
        d.type = s.type;
        d.length = s.length;
        d.xid = s.xid;
        d.flags = s.flags;
        d.xtype_nm_len = s.xtype_nm_len;
        name(d.xtype_name, s.xtype_name, &d.xtype_nm_len);
        d.xtype_owner_len = s.xtype_owner_len;
        name(d.xtype_owner_name, s.xtype_owner_name, &d.xtype_owner_len);
        d.align = s.align;
        d.srctype = s.srctype;
    }
    return sqli_cl_alloc(nullptr, out, full.data());
}

// Releases the collection and clears the caller's pointer. One with a handle is released by that
// handle first; if the release fails, the collection and the pointer are left as they were.
int tqz_cl_dealloc(coll_t **coll)
{
    if (coll == nullptr || *coll == nullptr)
        return 0;
    int r = (*coll)->cl_handle != 0 ? tqz_esql_relcoll((*coll)->cl_handle) : tqz_coll_free(*coll);
    if (r != 0)
        return finish(r);
    if ((*coll)->cl_handle != 0)
        tqz_coll_free(*coll);
    free(*coll);
    *coll = nullptr;
    return 0;
}

// A select without a cursor. A ROW delivers its fields directly; a collection must have exactly
// one element, and an empty one ends with the 100 of tqz_coll_next.
int tqz_cl_slct(sqlvar *var, int nout, sqlvar *out, const char *names, void *state)
{
    int b = begin(state);
    if (b != 0)
        return b;
    if (var == nullptr || !is_collvar(var))
        return finish(E_NOTCOLLVAR);
    coll_t *c = coll_of(var);
    if (c == nullptr)
        return finish(E_NOCOLL);
    if (is_row(c))
        return finish(row_out(c, names, nout, out));
    coll_curs_t k;
    int r = tqz_coll_open(c, &k);
    if (r != 0)
        return finish(r);
    char *p = nullptr;
    int n;
    r = tqz_coll_next(c, &k, &p, &n);
    if (r == 0) {
        r = elem_out(c, p, n, names, nout, out);
        char *q = nullptr;
        int m;
        // Looks for a second element only after the first was stored, so the host variables are
        // already filled when E_TOOMANY is reported.
        if (r == 0 && tqz_coll_next(c, &k, &q, &m) == 0)
            r = E_TOOMANY;
    }
    tqz_coll_close(c, &k);
    return finish(r);
}

int tqz_cl_stmnt(int count, sqlvar *vars, tqz_cl_value_t *values, const char *names, SqliCursor *cursor,
                 int kind, int at, void *state)
{
    int b = begin(state);
    if (b != 0)
        return b;
    return finish(stmnt_body(count, vars, values, names, cursor, kind, at));
}

// Sets up the named entry, whatever it held before. In a deferred prepare only the text and the
// kind are recorded; otherwise the value list, names and position are kept as well, for the
// execute or the cursor that follows.
SqliCursor *tqz_cl_prep(const char *name, const char *text, const tqz_cl_value_t *values, const char *names,
                        int kind, int at, void *state)
{
    if (begin(state) != 0)
        return nullptr;
    SqliCursor *e = tqz_esql_locate(name, 1);
    if (e == nullptr) {
        finish(E_NOENTRY);
        return nullptr;
    }
    e->flags &= ~SQLI_DEFERRED;
    if (e->stmt_id > 0) {
        tqz_esql_release(e);
    } else {
        tqz_esql_frcmem(e); /* the value list and bindings of an earlier local statement */
    }
    tqz_esql_setup(e);
    /* Under deferred prepare the text is only kept: the run time prepares it when the
     * statement is first used. */
    bool deferred = tqz_esql_deferred() != 0;
    if (deferred)
        e->flags |= SQLI_DEFERRED;
    else
        e->coll_local = 1;
    if (!set_text(e, text)) {
        finish(E_NOMEMORY);
        return nullptr;
    }
    if (!deferred)
        e->flags |= 0x20008;
    e->kind = static_cast<int16_t>(kind);
    if (deferred) {
        finish(0);
        return e;
    }
    e->stmt_id = 0;
    e->coll_desc = copy_list(values);
    if (values != nullptr && e->coll_desc == nullptr)
        finish(E_NOMEMORY);
    // The names are kept by address, not copied, so the program's name list has to last as long as
    // the entry uses it. The value list is copied, but its value pointers still refer to the
    // program's data.
    e->coll_host = const_cast<char *>(names);
    e->coll_arg = at;
    finish(0);
    return e;
}

// Declares a cursor on entry e. What must be cleaned up depends on the entry's past: a new one is
// only set up, while one declared on a prepared statement is freed and located again. After that
// the statement's parts are stored in it.
int tqz_cl_cdcl(SqliCursor *e, const char *name, const char *text, int nin, sqlvar *using_vars, int nout,
                sqlvar *into, const tqz_cl_value_t *values, const char *names, int kind, int at, void *state)
{
    int b = begin(state);
    if (b != 0)
        return b;
    if (e == nullptr)
        return finish(E_NOENTRY);
    if (e->stmt_id == -1) {
        tqz_esql_setup(e);
        e->coll_local = 1;
    } else if ((e->flags & (SQLI_DECLARED | SQLI_ON_PREPARED)) == (SQLI_DECLARED | SQLI_ON_PREPARED)) {
        int r = tqz_cl_free(e, state);
        if (r != 0)
            return r;
        e = tqz_esql_locate(name, 0);
        if (e == nullptr)
            return finish(E_NOENTRY);
        tqz_esql_setup(e);
    } else if (etext(e) != nullptr && text != nullptr && strcmp(etext(e), text) != 0) {
        return tqz_cl_close(e, state);
    } else {
        tqz_esql_setup(e);
    }
    e->nin = static_cast<int16_t>(nin);
    e->invars = using_vars;
    e->nout = static_cast<int16_t>(nout);
    e->outvars = into;
    e->flags |= SQLI_DECLARED;
    e->kind = static_cast<int16_t>(kind);
    // The earlier copy belongs to the entry, so it is released before the new one takes its place.
    free(e->coll_desc);
    e->coll_desc = copy_list(values);
    e->coll_host = const_cast<char *>(names);
    e->coll_arg = at;
    // The text is copied only if it differs from what the entry already holds.
    if (etext(e) == nullptr || text == nullptr || strcmp(etext(e), text) != 0) {
        if (!set_text(e, text))
            return finish(E_NOMEMORY);
    }
    // Without host variables the collection is not known yet; a cursor on a prepared statement
    // gets it when it is opened.
    if (using_vars == nullptr || nin < 1)
        return finish(0);
    return finish(take_collection(e, nin, using_vars));
}

// Declares a cursor on a prepared statement: it takes over the statement's text, values, names and
// kind through tqz_cl_cdcl, but no host variables, since those are supplied at open.
int tqz_cl_ddcl(SqliCursor *cursor, const char *name, SqliCursor *stmt, void *state)
{
    if (stmt == nullptr || etext(stmt) == nullptr) {
        if (begin(state) == 0)
            return finish(-481);
        return tqz_esql_sqlcode();
    }
    if (cursor == nullptr) {
        if (begin(state) == 0)
            return finish(E_NOENTRY);
        return tqz_esql_sqlcode();
    }
    // The cursor entry was in use for something else. Its former partner is marked as no longer
    // taken, so that another cursor can be linked to it.
    if (cursor->stmt_id > 0) {
        cursor->flags = 0;
        tqz_esql_frcmem(cursor);
        if (cursor->link != nullptr)
            cursor->link->flags &= ~SQLI_TAKEN;
        cursor->link = nullptr;
    }
    int r = tqz_cl_cdcl(cursor, name, etext(stmt), 0, nullptr, 0, nullptr, evalues(stmt), enames(stmt), stmt->kind,
                        stmt->coll_arg, state);
    if (r != 0)
        return r;
    // Only the first cursor is linked with the statement, each pointing at the other. A further
    // cursor on a statement already taken works from its copied parts without a link.
    if (!(stmt->flags & SQLI_TAKEN)) {
        cursor->link = stmt;
        stmt->link = cursor;
        stmt->flags |= SQLI_TAKEN;
        tqz_esql_stealinfo(cursor, stmt);
        cursor->kind = stmt->kind;
    }
    cursor->flags |= SQLI_ON_PREPARED;
    return finish(0);
}

int tqz_cl_open(SqliCursor *e, sqlda *using_da, const char *da_name, void *state)
{
    int b = begin(state);
    if (b != 0)
        return b;
    if (e == nullptr || e->kind == 0)
        return finish(E_NOENTRY);
    int err;
    sqlda *d = descriptor(using_da, da_name, &err);
    if (err != 0)
        return finish(err);
    // Variables from a descriptor take the place of those named when the cursor was declared.
    int n = d != nullptr ? d->sqld : e->nin;
    sqlvar *vars = d != nullptr ? d->sqlvar : e->invars;
    e->flags &= ~0x80;
    // The collection arrives only now, as the first variable; the others fill the placeholders. A
    // select has no value list to bind, so variables after its first are not looked at.
    if (e->flags & SQLI_ON_PREPARED) {
        if (n < 1 || vars == nullptr)
            return finish(-418);
        int r = take_collection(e, n, vars);
        if (r != 0)
            return finish(r);
        if (e->kind != TQZ_CL_SELECT) {
            r = bind_entry(e, n - 1, vars + 1);
            if (r != 0)
                return finish(r);
        }
    }
    // Cleared so that an update of a row element before the first fetch is refused instead of
    // using an element of an earlier opening.
    e->coll_cursor.cs_elem = nullptr;
    if (e->coll == nullptr)
        return finish(E_NOTCOLLVAR);
    int r = tqz_coll_open(ecoll(e), &e->coll_cursor);
    if (r != 0)
        return finish(r);
    e->flags = (e->flags | 0x42) & ~0x4;
    e->open_state = 1;
    // The prepared statement behind the cursor is marked open too and shares the collection.
    if (e->link != nullptr && (e->link->flags & SQLI_TAKEN)) {
        e->link->flags |= SQLI_OPEN;
        e->link->coll = e->coll;
    }
    return finish(0);
}

// Moves the cursor on by one element and delivers it. At the end of the collection the 100 of
// tqz_coll_next reaches the program through finish.
int tqz_cl_fetch(SqliCursor *e, sqlda *into, const char *da_name, void *state)
{
    int b = begin(state);
    if (b != 0)
        return b;
    if (e == nullptr || e->open_state != 1)
        return finish(-400);
    char *p = nullptr;
    int n = 0;
    int r = tqz_coll_next(ecoll(e), &e->coll_cursor, &p, &n);
    if (r != 0)
        return finish(r);
    // Remembered before the output is attempted, since a later update at the cursor starts from
    // this element.
    e->coll_cursor.cs_elem = p;
    int err;
    sqlda *d = descriptor(into, da_name, &err);
    if (err != 0)
        return finish(err);
    int nout = d != nullptr ? d->sqld : e->nout;
    sqlvar *out = d != nullptr ? d->sqlvar : e->outvars;
    return finish(elem_out(ecoll(e), p, n, enames(e), nout, out));
}

// Inserts one set of values through an open insert cursor. The first variable stands for the
// collection, so the values start at the second one.
int tqz_cl_put(SqliCursor *e, sqlda *using_da, const char *da_name, void *state)
{
    int b = begin(state);
    if (b != 0)
        return b;
    int err;
    sqlda *d = descriptor(using_da, da_name, &err);
    if (err != 0)
        return finish(err);
    if (e == nullptr)
        return finish(-414);
    if (e->open_state != 1)
        return finish(-413);
    if (e->kind != TQZ_CL_INSERT)
        return finish(-488);
    // A descriptor without any variables falls back to those of the declaration.
    int n = d != nullptr && d->sqld > 0 ? d->sqld : e->nin;
    sqlvar *vars = d != nullptr && d->sqld > 0 ? d->sqlvar : e->invars;
    if (n < 1 || vars == nullptr)
        return finish(-418);
    // Bound afresh for each put, so the current buffers, types and lengths of the variables are
    // used.
    if (e->flags & SQLI_ON_PREPARED) {
        int r = bind_entry(e, n - 1, vars + 1);
        if (r != 0)
            return finish(r);
    }
    // Must follow the binding, because null variables are found by the addresses that binding has
    // put into the list.
    mark_nulls(n - 1, vars + 1, evalues(e));
    return finish(insert_from_list(ecoll(e), evalues(e), enames(e), 0));
}

// Values go into the collection at each put, so nothing is pending here; the call only checks that
// the cursor is one on a prepared statement and is open.
int tqz_cl_flush(SqliCursor *e, void *state)
{
    int b = begin(state);
    if (b != 0)
        return b;
    if (e == nullptr || !(e->flags & SQLI_ON_PREPARED))
        return finish(E_NOENTRY);
    if (e->open_state != 1)
        return finish(-422);
    return finish(e->stmt_id <= 0 || e->kind == TQZ_CL_INSERT ? 0 : -417);
}

// Ends the cursor's walk but keeps the entry's collection and value list, so the cursor can be
// opened again. Only negative results of the close are reported.
int tqz_cl_close(SqliCursor *e, void *state)
{
    int b = begin(state);
    if (b != 0)
        return b;
    if (e == nullptr || !(e->flags & (SQLI_DECLARED | SQLI_ON_PREPARED)))
        return finish(E_NOENTRY);
    if (e->open_state != 1)
        return finish(-259);
    e->flags &= ~SQLI_OPEN;
    e->open_state = 0;
    int r = e->coll != nullptr ? tqz_coll_close(ecoll(e), &e->coll_cursor) : 0;
    return finish(r < 0 ? r : 0);
}

// Drops the bound list and the current element. The cleared pointers make a second call harmless,
// and the next binding starts with a fresh copy.
void free_cl_cursor(SqliCursor *e)
{
    free(e->coll_block);
    e->coll_block = nullptr;
    e->coll_cursor.cs_elem = nullptr;
}

int tqz_cl_free(SqliCursor *e, void *state)
{
    int b = begin(state);
    if (b != 0)
        return b;
    if (e == nullptr)
        return finish(E_NOENTRY);
    if (e->open_state == 1 && e->coll != nullptr)
        tqz_coll_close(ecoll(e), &e->coll_cursor);
    // A statement that a cursor has taken keeps its memory, because the two share what it holds.
    if (!(e->flags & SQLI_TAKEN) && e->stmt_id >= 0)
        tqz_esql_frcmem(e);
    free_cl_cursor(e);
    // The partner must not keep a pointer to an entry that is about to be removed; with the mark
    // cleared it can be taken by another cursor.
    if (e->link != nullptr) {
        e->link->link = nullptr;
        e->link->flags &= ~SQLI_TAKEN;
    }
    if (e->name != nullptr && e->name[0] != '\0')
        tqz_esql_remove(e);
    return finish(0);
}

// Describes the type of the open cursor's collection: the entries chosen by described_entries are
// written one after the other into the sqlvars, and the count into sqld.
int tqz_cl_describe(SqliCursor *e, sqlda **out, const char *da_name, void *state)
{
    int b = begin(state);
    if (b != 0)
        return b;
    if (e == nullptr)
        return finish(E_NOENTRY);
    if (e->stmt_id == -1)
        return finish(-410);
    if (e->open_state != 1 || e->coll == nullptr)
        return finish(-259);
    coll_typeinfo_t *ti = coll_ti_in_force(ecoll(e));
    if (ti == nullptr)
        return finish(E_NOTYPE);
    /* Given an address, a new descriptor pointing at the type's names; else the named
     * descriptor, which gets copies of the names and buffers of its own. */
    sqlda *d;
    bool copying = out == nullptr;
    if (!copying) {
        // Descriptor and sqlvars share one zeroed block, with the array right behind the header,
        // so the program releases both with a single free.
        size_t size = sizeof(sqlda) + sizeof(sqlvar) * static_cast<size_t>(ti->count);
        d = static_cast<sqlda *>(calloc(1, size));
        if (d == nullptr)
            return finish(E_NOMEMORY);
        d->sqlvar = reinterpret_cast<sqlvar *>(d + 1);
        *out = d;
    } else {
        d = da_name != nullptr && *da_name != '\0' ? tqz_esql_dlocate(da_name) : nullptr;
        if (d == nullptr)
            return finish(-469);
        // The named descriptor must have room for all entries of the type, even if only a few are
        // to be described.
        if (tqz_esql_droom(d) < ti->count || d->sqlvar == nullptr)
            return finish(-479);
    }
    /* The entries found before a name the type lacks are described all the same. */
    std::vector<int> which;
    int r = described_entries(ecoll(e), ti, enames(e), &which);
    int described = 0, copied = 0;
    // Stops at the first entry whose copy fails. That entry is included in the count, so what it
    // already owns can still be found.
    for (size_t q = 0; copied == 0 && q < which.size(); ++q) {
        sqlvar *v = &d->sqlvar[described++];
        const coll_tientry_t &en = ti->entry[which[q]];
        if (copying) {
            copied = describe_copy(en, v);
        } else {
            describe_entry(en, v);
            describe_names(en, v);
        }
    }
    d->sqld = static_cast<int16_t>(described);
    // A failed copy is reported ahead of a name that was not found.
    return finish(copied != 0 ? copied : r);
}

// Runs a prepared statement without a cursor. The input descriptor is required, because its first
// variable is the collection itself.
int tqz_cl_execute(SqliCursor *e, sqlda *using_da, const char *using_name, sqlda *into, const char *into_name,
                   void *state)
{
    int b = begin(state);
    if (b != 0)
        return b;
    if (e == nullptr || e->kind == 0)
        return finish(E_NOENTRY);
    int err;
    sqlda *in = descriptor(using_da, using_name, &err);
    if (err == 0 && in == nullptr)
        return finish(-418);
    sqlda *out = err == 0 ? descriptor(into, into_name, &err) : nullptr;
    if (err != 0)
        return finish(err);
    if (e->kind == TQZ_CL_SELECT) {
        // A select without output variables succeeds without reading anything.
        if (out == nullptr)
            return finish(0);
        return tqz_cl_slct(&in->sqlvar[0], out->sqld, out->sqlvar, enames(e), state);
    }
    if (in->sqld >= 2) {
        int r = bind_entry(e, in->sqld - 1, in->sqlvar + 1);
        if (r != 0)
            return finish(r);
    }
    // No cursor is passed, so an update of a current element ends in E_NOENTRY; the insert,
    // update-all and delete-all kinds do not need one.
    return finish(stmnt_body(in->sqld, in->sqlvar, evalues(e), enames(e), nullptr, e->kind, e->coll_arg));
}

// Checks the host variables before they are used. A collection variable without a value is
// accepted only if its indicator says null, and a collection needs a declared type or one from the
// server.
int validate_cl_types(int count, sqlvar *vars, void *state)
{
    for (int i = 0; i < count; ++i) {
        if ((vars[i].sqltype & 0xff) == 51 && vars[i].sqltype < CTYPE_FIRST)
            return tqz_esql_seterr(-22559);
        if (!is_collvar(&vars[i]))
            continue;
        coll_t *c = coll_of(&vars[i]);
        if (c != nullptr) {
            if (!c->cl_typed && c->cl_typeinfo == nullptr && c->cl_svr_typeinfo == nullptr)
                return tqz_esql_seterr(E_NOTYPE);
        } else if (ind_of(&vars[i]) != -1) {
            return tqz_esql_seterr(E_NOCOLL);
        }
    }
    return 0;
}

// Refuses with -253 a type whose field or type names are longer than 18 bytes or whose owner names
// are longer than 8.
int validate_cl_idents(int count, sqlvar *vars, void *state)
{
    for (int i = 0; i < count; ++i) {
        if (!is_collvar(&vars[i]))
            continue;
        coll_t *c = coll_of(&vars[i]);
        if (c == nullptr) {
            if (ind_of(&vars[i]) != -1)
                return tqz_esql_seterr(E_NOCOLL);
            continue;
        }
        coll_typeinfo_t *ti = coll_ti_in_force(c);
        // As in sqli_cl_alloc, sequence number 0 ends the entries except at entry 0. A collection
        // without a type has no names to check and passes.
        for (int j = 0; ti != nullptr && j < ti->count && (j == 0 || ti->entry[j].seqno != 0); ++j) {
            const coll_tientry_t &e = ti->entry[j];
            if (e.fieldnmlen > 18 || e.xtype_nm_len > 18 || e.xtype_owner_len > 8)
                return tqz_esql_seterr(-253);
        }
    }
    return 0;
}

} // extern "C"
