// Brings collection and ROW values in from messages, keeps them as an image plus a log of pending
// edits, and writes them out again. On the way in, ldcollection_n reads the type entries,
// load_into copies and checks the image, and tqz_coll_init derives layout and cardinality from the
// type. Edits stay in the log until tqz_coll_tuple merges both into a new image, renews the hash
// and repositions open cursors. stcollection writes the image without the log, so pending edits
// need tqz_coll_tuple first. The ownership bits in cl_flags decide what tqz_coll_free releases,
// and they must be set after tqz_coll_init, which clears the record.
#define QVD_SRC "dbclient/types/coll"
/*
 * coll.cpp - collection and ROW values: initialising and freeing a value, its layout
 * and cardinality, the rebuild that folds the change log into a fresh image, copies,
 * the stored (wire) form and the variable value form of UDT, LVARCHAR and BOOLEAN.
 *
 * The loader is the one place where images come from outside: ldcollection_n checks
 * every count, length and trailer offset of the message against the bytes it was given,
 * walks nested elements down the type description and refuses the client-only nested
 * kinds (a record or a pointer) before the value is touched. Everything that walks an
 * image later relies on that check.
 */
#include "types/coll.h"
#include "types/collpriv.h"

#include "base/tcb.h"

#include <stdlib.h>
#include <string.h>

using namespace collp;

namespace {

/* Bounded reader of a message: every get first checks that the bytes are there. */
struct Rd {
    const char *p;
    int pos;
    int end;
    // Once false it stays false, and later gets return 0 without moving pos, so a caller can read
    // a run of fields and test ok once at the end.
    bool ok = true;
    // Compares the bytes left with n rather than adding n to pos, so a huge n cannot overflow the
    // sum.
    bool has(int n) { if (n < 0 || end - pos < n) ok = false; return ok; }
    int32_t w32() { if (!has(4)) return 0; int32_t v = get32(p + pos); pos += 4; return v; }
    int16_t w16() { if (!has(2)) return 0; int16_t v = get16(p + pos); pos += 2; return v; }
    // Stores at most room bytes but steps over all n, so the read position stays right even if dst
    // is narrower than the stored field. On a failed check dst is left as it was.
    void bytes(char *dst, int n, int room)
    {
        if (!has(n))
            return;
        memcpy(dst, p + pos, static_cast<size_t>(n < room ? n : room));
        pos += n;
    }
};

/* Entry's subtree [i, end) in a pre-order block. */
int subtree_end(const coll_tientry_t *ents, int count, int i)
{
    // With levels 0, 1, 2, 2, 1 and i = 1, the scan passes entries 2 and 3 and stops at 4, the
    // next entry that is not deeper than the start.
    int j = i + 1;
    while (j < count && ents[j].level_no > ents[i].level_no)
        ++j;
    return j;
}

bool name_len_ok(int n) { return n >= 0 && n <= COLL_NAMELEN; }

/* Checks an image laid out by the type ents[0..count): see the file comment. */
int check_image(const coll_tientry_t *ents, int count, const char *img, int len, int depth)
{
    // An empty image is accepted for every type; nothing in it can be walked.
    if (len == 0)
        return 0;
    // Each nested collection adds one to depth, so the limit bounds the recursion that a message
    // can cause.
    if (len < 0 || depth > 64)
        return E_NOELEM;
    int16_t fixed;
    int32_t elsize;
    layout(ents, count, &fixed, &elsize);
    // A fixed image has no trailer. Its element count comes from a division by elsize, so that
    // size must be positive.
    if (fixed)
        return elsize > 0 ? 0 : E_NOELEM;
    if (len < 4)
        return E_NOELEM;
    /* The trailer, from the end: offsets of elements 1, 2, ... then -1. */
    int n = 0;
    // Three elements give offsets at len - 4, len - 8 and len - 12 and the -1 at len - 16. The
    // length test comes before each read, so an image without a -1 ends in E_NOELEM.
    for (;; ++n) {
        if (4 * (n + 1) > len)
            return E_NOELEM;
        if (get32(img + len - 4 * (n + 1)) == -1)
            break;
    }
    int tstart = len - 4 * (n + 1);
    int kind = tbase(ents[0].type);
    int level = ents[0].level_no;
    /* The element entries in order: a ROW's fields, or the one element entry. */
    int field = 1;
    if (kind == SQLROW) {
        int fields = 0;
        // Adds 1 for each direct field and 0 for deeper entries. Fields and offsets are paired by
        // position below, so the two counts must agree.
        for (int j = 1; j < count; ++j)
            fields += ents[j].level_no == level + 1;
        if (fields != n)
            return E_NOELEM;
    }
    int prev = 0;
    for (int i = 0; i < n; ++i) {
        int32_t off = get32(img + len - 4 * (i + 1));
        // An element has no stored end here: it runs to the next offset, and the last one runs to
        // the start of the trailer.
        int32_t next = i + 1 < n ? get32(img + len - 4 * (i + 2)) : tstart;
        // Offsets must begin at 0, must not go backwards and must stay in front of the trailer, so
        // elen below cannot be negative.
        if (off < prev || (i == 0 && off != 0) || next < off || next > tstart)
            return E_NOELEM;
        prev = off;
        int ei = -1;
        if (kind == SQLROW) {
            // Skips the entries of a nested field's own children, which sit between two direct
            // fields in pre-order.
            while (field < count && ents[field].level_no != level + 1)
                ++field;
            ei = field++;
        } else if (count >= 2) {
            ei = 1;
        }
        // A collection described by entry 0 alone has no element entry, so its elements get the
        // offset check and nothing more.
        if (ei < 0 || ei >= count)
            continue;
        const char *el = img + off;
        int elen = next - off;
        if (!nested_form(&ents[ei])) {
            if (!elem_fits(&ents[ei], el, elen))
                return E_NOELEM;
            continue;
        }
        if (elen < 3)
            return E_NOELEM;
        // A NULL element has no descriptor: it is the length word, holding 1, and the flag byte,
        // three bytes together.
        if (el[2] == 1) {
            if (elen != 3 || get16(el) != 1)
                return E_NOELEM;
            continue;
        }
        // The descriptor's offset depends on the element's address, so this check has to run on
        // the aligned copy that load_into makes, not on the bytes inside the message.
        int e = coll_nest_off(el);
        // The length word does not count its own two bytes, hence elen - 2. The eight bytes from e
        // on precede the payload.
        if (elen < e + 8 || get16(el) != elen - 2)
            return E_NOELEM;
        int32_t k = get32(el + e);
        /* Only inline payloads travel: no bit of the record or reference kinds, which
         * the readers of nested elements would take as client memory. */
        bool inline_kind = !(k & (COLL_NEST_RECORD | COLL_NEST_REF)) &&
                           ((k & COLL_NEST_CARRY) || (k & 0xf) == COLL_NEST_INLINE || (k & 0xf) == COLL_NEST_INLINE2);
        if (!inline_kind)
            return E_BADKIND;
        if (is_coll_type(ents[ei].type)) {
            // The nested value is checked as an image of its own, described by the slice of
            // entries that starts at its field; its payload is what remains after e + 8 bytes.
            int r = check_image(&ents[ei], subtree_end(ents, count, ei) - ei, el + e + 8, elen - e - 8, depth + 1);
            if (r != 0)
                return r;
        }
    }
    return 0;
}

/* The last part of a load: the new type information and image replace the value's content. */
int load_into(coll_t *coll, coll_typeinfo_t *ti, bool own_ti, const char *image, int d, int32_t handle, int32_t flags)
{
    // With own_ti set, ti is handed over to this function: the failure returns before
    // tqz_coll_init free it, and afterwards the value owns it. Copy and check come first, so a bad
    // image leaves coll unchanged.
    char *copy = nullptr;
    if (d > 0) {
        copy = static_cast<char *>(malloc(static_cast<size_t>(d)));
        if (copy == nullptr) {
            if (own_ti)
                free(ti);
            return E_LDMEM;
        }
        memcpy(copy, image, static_cast<size_t>(d));
    }
    if (!(flags & COLL_WIRENULL) && d > 0) {
        int r = check_image(ti->entry, ti->count, copy, d, 0);
        if (r != 0) {
            free(copy);
            if (own_ti)
                free(ti);
            return r;
        }
    }
    // The signature tells an initialised record from raw memory; the old fields are read or freed
    // only when it matches.
    int16_t typed = coll->signature == COLL_SIGNATURE ? coll->cl_typed : 0;
    void *declared = coll->signature == COLL_SIGNATURE ? coll->cl_typeinfo : nullptr;
    bool declared_owned = declared != nullptr && (coll->cl_flags & COLL_OWNTYPE);
    // Taken out before tqz_coll_free runs, which would otherwise free an owned declared block
    // together with the server's.
    coll->cl_typeinfo = nullptr;
    if (coll->signature == COLL_SIGNATURE) {
        /* A declared block is kept; a server block of an earlier load goes. */
        if (coll->cl_curs != nullptr) {
            free(copy);
            if (own_ti)
                free(ti);
            // The refusal must leave the value as it was, so the block set aside above goes back.
            coll->cl_typeinfo = declared;
            return E_CURSOPEN;
        }
        tqz_coll_free(coll);
    } else {
        memset(coll, 0, sizeof *coll);
    }
    // Passing 0 for typed files ti as the server's type. Layout and cardinality therefore come
    // from the type that describes this image, even when a declared type is put back below.
    int r = tqz_coll_init(coll, ti, 0, copy, d);
    /* Ownership is this client's own business: the wire's bits for it are not taken. */
    coll->cl_flags = (flags & ~(COLL_WIRENULL | COLL_HASHOK | COLL_OWNTYPE | COLL_OWNDATA)) | COLL_OWNDATA |
                     (own_ti ? COLL_OWNTYPE : 0);
    if (copy == nullptr)
        coll->cl_flags &= ~COLL_OWNDATA;
    // The NULL marker of the message is masked out of cl_flags above and turned into the in-memory
    // bit here.
    if (flags & COLL_WIRENULL)
        coll->cl_flags |= COLL_ISNULL;
    coll->cl_handle = handle;
    if (declared != nullptr) {
        coll->cl_typed = typed;
        coll->cl_typeinfo = declared;
        if (declared_owned)
            coll->cl_flags |= COLL_OWNTYPE;
    }
    return r;
}

/* The type the stored form describes: the declared one when there is one. */
coll_typeinfo_t *st_type(const coll_t *c)
{
    // Unlike coll_ti_in_force, this does not look at cl_typed.
    return static_cast<coll_typeinfo_t *>(c->cl_typeinfo != nullptr ? c->cl_typeinfo : c->cl_svr_typeinfo);
}

/* Image bytes the stored form carries. A NULL value carries none, whatever cl_len
 * says, so that N counts only the bytes written. */
int st_image_len(const coll_t *c)
{
    if (st_type(c) == nullptr || (c->cl_flags & COLL_ISNULL) || c->cl_data == nullptr || c->cl_len < 0)
        return 0;
    // The smaller of the two lengths is used so that stcollection does not copy past the end of
    // the image.
    return c->cl_len < c->cl_datalen ? c->cl_len : c->cl_datalen;
}

} // namespace

namespace collp {

// Returns the n-th direct field, counted from 1, or null. With levels 0, 1, 2, 2, 1 and n = 2 the
// result is entry 4: n is only decremented on entries one level below the ROW.
coll_tientry_t *row_field(const coll_t *c, int n)
{
    coll_typeinfo_t *ti = coll_ti_in_force(c);
    if (ti == nullptr || ti->count < 1 || n < 1)
        return nullptr;
    int level = ti->entry[0].level_no + 1;
    for (int j = 1; j < ti->count; ++j)
        if (ti->entry[j].level_no == level && --n == 0)
            return &ti->entry[j];
    return nullptr;
}

// Fields of a ROW differ in type, so the position selects the entry; the elements of a collection
// share entry 1 whatever the row.
coll_tientry_t *elem_entry_at(const coll_t *c, int row)
{
    if (is_row(c))
        return row_field(c, row);
    return entry(c, 1);
}

// Size of a nested element including its length word, which counts only what follows it; hence the
// + 2.
int nest_len(const char *p)
{
    if (p[2] == 1)
        return COLL_NULLELEM_SIZE;
    return get16(p) + 2;
}

// Derives whether elements have one common size, and the sum of their parts. Without entries the
// result is fixed with size 0, which check_image and tqz_coll_set_cardinality refuse for a
// non-empty image.
void layout(const coll_tientry_t *ents, int count, int16_t *isfixed, int32_t *elsize)
{
    *isfixed = 1;
    *elsize = 0;
    if (count < 1)
        return;
    int kind = tbase(ents[0].type);
    // Adds one entry's share to elsize, and clears isfixed for types of varying or nested form.
    // rowrule is set when the elements are ROWs: a SQLUDTFIXED of length 8 then adds 8, otherwise
    // 13.
    auto add = [&](const coll_tientry_t &e, bool rowrule) {
        int t = tbase(e.type);
        // The length is read as unsigned, so a value above 32767 does not turn negative in the
        // sum.
        int m = static_cast<uint16_t>(e.length);
        switch (t) {
        case SQLVCHAR: case SQLNVCHAR:
            *isfixed = 0; *elsize += m; break;
        case SQLSET: case SQLMULTISET: case SQLLIST: case SQLROW: case SQLCOLLECTION:
            *isfixed = 0; *elsize += 16; break;
        case SQLUDTFIXED:
            *isfixed = 0; *elsize += rowrule ? m : m + 5; break;
        // The 5 is the null byte and the four-byte length that studt puts before the data, so an
        // LVARCHAR of 100 adds 105.
        case SQLUDTVAR: case SQLLVARCHAR: case SQLBOOL:
            *isfixed = 0; *elsize += m + 5; break;
        default:
            *elsize += stored_size(&e, 16);
        }
    };
    // A ROW is variable even if all its fields have fixed sizes, so its image has a trailer; its
    // elsize stays 0.
    if (kind == SQLROW) {
        *isfixed = 0;
    } else if (count >= 2) {
        bool rows = tbase(ents[1].type) == SQLROW;
        if (rows)
            *isfixed = 0;
        // For ROW elements, entry 1 is the ROW itself and adds nothing; the sum starts at its
        // first field and takes in deeper entries too.
        for (int j = rows ? 2 : 1; j < count; ++j)
            add(ents[j], rows);
    } else if (kind == SQLUDTVAR) {
        *isfixed = 0;
    } else if (kind == SQLUDTFIXED) {
        *isfixed = 0;
        *elsize += static_cast<uint16_t>(ents[0].length);
    }
}

// Frees the entries and clears both ends of the list. The cs_log pointers of open cursors are not
// touched, which is why tqz_coll_tuple seeks them again after putting in a new image.
void drop_log(coll_t *c)
{
    for (changelog_t *e = log_of(c); e != nullptr;) {
        changelog_t *next = e->ch_next;
        free(e);
        e = next;
    }
    c->cl_log = c->cl_lastlog = nullptr;
}

// A cursor may name another record than c. That record is overwritten by plain structure
// assignment, so afterwards both hold the same image and log pointers rather than copies.
void sync_foreign(coll_t *c)
{
    for (coll_curs_t *k = curs_of(c); k != nullptr; k = k->cs_next)
        if (k->cs_coll != nullptr && k->cs_coll != c)
            *k->cs_coll = *c;
}

// Tests that data holds at least what the type will read; extra bytes pass. Each length test
// stands before the read it protects.
bool elem_fits(const coll_tientry_t *e, const char *data, int length)
{
    int t = tbase(e->type);
    int m = static_cast<uint16_t>(e->length);
    switch (t) {
    case SQLCHAR: case SQLNCHAR: return length >= 0;
    // The first byte is the text length, so a value of 5 needs at least 6 bytes.
    case SQLVCHAR: case SQLNVCHAR: return length >= 1 && 1 + static_cast<uint8_t>(data[0]) <= length;
    case SQLSMINT: return length >= 2;
    case SQLINT: case SQLSERIAL: case SQLDATE: case SQLSMFLOAT: return length >= 4;
    case SQLFLOAT: case SQLBIGINT: case SQLBIGSERIAL: return length >= 8;
    case SQLINT8: case SQLSERIAL8: return length >= 10;
    case SQLBYTES: case SQLTEXT: return length >= TBLOB_SIZE;
    case SQLDECIMAL: case SQLMONEY: case SQLDTIME: case SQLINTERVAL: return length >= packed_size(m);
    case SQLUDTVAR: case SQLUDTFIXED: case SQLLVARCHAR: case SQLBOOL:
        // A NULL passes on its five header bytes alone. Otherwise the stored length must fit
        // behind them: 12 bytes allow a length of 0 to 7.
        return length >= 5 && (data[0] == 1 || (get32(data + 1) >= 0 && get32(data + 1) <= length - 5));
    default: return true;
    }
}

int elem_cell(const coll_tientry_t *e, const char *data, int length, rval_t *cell)
{
    if (!elem_fits(e, data, length))
        return E_NOELEM;
    int t = tbase(e->type);
    // Packed types need the precision or qualifier from the type entry; for the others the byte
    // count of the element is passed.
    int len = is_packed(t) ? static_cast<uint16_t>(e->length) : length;
    return rdataval(data, e->type & 0xff, len, cell);
}

} // namespace collp

extern "C" {

size_t coll_ti_size(int count)
{
    // Counts below 1 are sized as 1, so entry[0] is there to read even in a block whose count is
    // 0.
    return offsetof(coll_typeinfo_t, entry) + sizeof(coll_tientry_t) * static_cast<size_t>(count < 1 ? 1 : count);
}

coll_typeinfo_t *coll_ti_alloc(int count)
{
    auto *ti = static_cast<coll_typeinfo_t *>(calloc(1, coll_ti_size(count)));
    if (ti != nullptr)
        ti->count = static_cast<int16_t>(count);
    return ti;
}

coll_typeinfo_t *coll_ti_in_force(const coll_t *c)
{
    if (c == nullptr)
        return nullptr;
    return static_cast<coll_typeinfo_t *>(c->cl_typed ? c->cl_typeinfo : c->cl_svr_typeinfo);
}

// Clears the record without freeing anything, so an earlier content must be released first.
// Afterwards no ownership bit is set: data and typeinfo stay the caller's until the caller sets
// COLL_OWNDATA or COLL_OWNTYPE, as load_into does.
int tqz_coll_init(coll_t *coll, coll_typeinfo_t *typeinfo, int typed, char *data, int length)
{
    if (coll == nullptr || typeinfo == nullptr)
        return -1;
    memset(coll, 0, sizeof *coll);
    coll->cl_typed = static_cast<int16_t>(typed);
    if (typed)
        coll->cl_typeinfo = typeinfo;
    else
        coll->cl_svr_typeinfo = typeinfo;
    coll->signature = COLL_SIGNATURE;
    if (data != nullptr) {
        coll->cl_len = coll->cl_datalen = length;
        coll->cl_data = data;
    }
    layout(typeinfo->entry, typeinfo->count, &coll->cl_isfixed, &coll->cl_elsize);
    coll->cl_typelen = 414 * typeinfo->count + 304;
    return data != nullptr ? tqz_coll_set_cardinality(coll) : 0;
}

int tqz_coll_free(coll_t *coll)
{
    if (coll == nullptr)
        return 0;
    // Open cursors point into the image and the log, so the value cannot go before they are
    // closed.
    if (coll->cl_curs != nullptr)
        return E_CURSOPEN;
    if (coll->cl_flags & COLL_OWNDATA)
        free(coll->cl_data);
    if (coll->cl_flags & COLL_OWNTYPE) {
        // One block may serve as both declared and server type; the comparison keeps it from being
        // freed twice.
        if (coll->cl_typeinfo != nullptr && coll->cl_typeinfo != coll->cl_svr_typeinfo)
            free(coll->cl_typeinfo);
        free(coll->cl_svr_typeinfo);
    }
    drop_log(coll);
    // Clearing the record drops the signature, the pointers and the ownership bits, so a second
    // call finds nothing to free.
    memset(coll, 0, sizeof *coll);
    return 0;
}

// Counts the elements of the image alone, not the log. With no image bytes cl_cardinality keeps
// its value.
int tqz_coll_set_cardinality(coll_t *coll)
{
    if (coll->cl_datalen == 0)
        return 0;
    // For a ROW the number comes from the type description; the trailer is not consulted.
    if (is_row(coll)) {
        coll_typeinfo_t *ti = coll_ti_in_force(coll);
        int n = 0;
        for (int j = 1; j < ti->count; ++j)
            n += ti->entry[j].level_no == ti->entry[0].level_no + 1;
        coll->cl_cardinality = n;
        return 0;
    }
    if (coll->cl_isfixed) {
        if (coll->cl_elsize <= 0)
            return E_NOELEM;
        // An image of 12 bytes with elements of 4 holds 3.
        coll->cl_cardinality = coll->cl_datalen / coll->cl_elsize;
        return 0;
    }
    int n = 0;
    // Counts trailer words from the end up to the -1; an image made of that word alone is an empty
    // collection.
    for (;; ++n) {
        if (4 * (n + 1) > coll->cl_datalen)
            return E_NOELEM;
        if (get32(coll->cl_data + coll->cl_datalen - 4 * (n + 1)) == -1)
            break;
    }
    coll->cl_cardinality = n;
    return 0;
}

// Folds the log into a new image in two walks, one to size it and one to fill it. Until the new
// image is complete, an error leaves the old image and the log in place.
int tqz_coll_tuple(coll_t *coll)
{
    if (coll->cl_flags & COLL_ISNULL)
        return E_ISNULL;
    // Without pending edits the image is already current, so nothing is rebuilt and the hash is
    // not looked at.
    if (coll->cl_log == nullptr)
        return 0;
    // The edits left no element, so image and log both go. The hash of an empty value is set to 0
    // here and marked current without calling tqz_coll_hash.
    if (coll->cl_cardinality == 0) {
        if (coll->cl_flags & COLL_OWNDATA)
            free(coll->cl_data);
        drop_log(coll);
        coll->cl_len = coll->cl_datalen = coll->cl_hashvalue = 0;
        coll->cl_data = nullptr;
        coll->cl_flags = (coll->cl_flags & ~(COLL_KEEP | COLL_OWNDATA)) | COLL_HASHOK;
        return 0;
    }
    bool row = is_row(coll);
    if (row) {
        coll_typeinfo_t *ti = coll_ti_in_force(coll);
        int n = 0;
        for (int j = 1; j < ti->count; ++j)
            n += ti->entry[j].level_no == ti->entry[0].level_no + 1;
        // Inserts or deletes may have changed the row count of a ROW, which must still match its
        // fields one for one.
        if (n != coll->cl_cardinality)
            return E_FIELDS;
    }
    bool fixed = coll->cl_isfixed == 1;
    /* Size pass. */
    int size = 0, elems = 0;
    if (fixed) {
        // cl_len is taken as the size with the pending edits included; the copy pass stops with
        // E_NOELEM if the elements would overrun it.
        size = coll->cl_len;
    } else {
        coll_curs_t k;
        int r = tqz_coll_open(coll, &k);
        if (r != 0)
            return r;
        for (;;) {
            char *p = nullptr;
            int len = 0;
            r = tqz_coll_next(coll, &k, &p, &len);
            if (r != 0)
                break;
            ++elems;
            coll_tientry_t *e = elem_entry_at(coll, elems);
            if (row && e == nullptr) {
                r = E_NOFIELD;
                break;
            }
            // The padding inside a nested element depends on where it stands, so the old padding
            // is exchanged for the new. An element at a multiple of 8 has 5 bytes of it; moved to
            // offset 4 it needs 1, and len drops by 4. Offsets can stand for addresses because the
            // image begins on an 8-byte boundary. NULL elements have no padding.
            if (nested_form(e) && p[2] != 1) {
                auto pad = [](uintptr_t a) { int m = static_cast<int>((a + 3) % 8); return m == 0 ? 0 : 8 - m; };
                len += pad(static_cast<uintptr_t>(size)) - pad(reinterpret_cast<uintptr_t>(p));
            }
            size += len;
        }
        // The cursor is a local, so it is closed before any return, on errors too.
        tqz_coll_close(coll, &k);
        if (r != 100)
            return r;
        // One trailer word per element and one for the -1: three elements add 16 bytes.
        size += 4 * elems + 4;
    }
    // At least one byte is requested, so that a null result can only mean lack of memory.
    char *img = static_cast<char *>(calloc(1, static_cast<size_t>(size > 0 ? size : 1)));
    if (img == nullptr)
        return E_NOMEM;
    /* Copy pass. */
    coll_curs_t k;
    // p will point into the old image or a log entry, so both have to stay alive until this walk
    // is over.
    int r = tqz_coll_open(coll, &k);
    if (r != 0) {
        free(img);
        return r;
    }
    int off = 0, n = 0;
    for (;;) {
        char *p = nullptr;
        int len = 0;
        r = tqz_coll_next(coll, &k, &p, &len);
        if (r != 0)
            break;
        ++n;
        if (fixed) {
            if (off + coll->cl_elsize > size || len < coll->cl_elsize) {
                r = E_NOELEM;
                break;
            }
            memcpy(img + off, p, static_cast<size_t>(coll->cl_elsize));
            off += coll->cl_elsize;
            continue;
        }
        // With size 40 and three elements, the offsets go to 36, 32 and 28 and the -1 to 24.
        put32(img + size - 4 * n, off);
        coll_tientry_t *e = elem_entry_at(coll, n);
        if (nested_form(e)) {
            // Copies in the inline form, so that the image does not depend on memory outside it.
            // The result is the number of bytes written, or a negative error.
            int w = collcopy(p, img + off, nullptr, coll->cl_typed, COLL_NEST_INLINE);
            if (w < 0) {
                r = w;
                break;
            }
            off += w;
        } else {
            memcpy(img + off, p, static_cast<size_t>(len));
            off += len;
        }
    }
    tqz_coll_close(coll, &k);
    // The walk must end with 100; any other result means the new image is incomplete, and it is
    // thrown away.
    if (r != 100) {
        free(img);
        return r;
    }
    if (!fixed)
        put32(img + size - 4 * (n + 1), -1);
    if (coll->cl_flags & COLL_OWNDATA)
        free(coll->cl_data);
    drop_log(coll);
    coll->cl_len = coll->cl_datalen = size;
    coll->cl_data = img;
    // The old hash belongs to the old image, so its bit is cleared before tqz_coll_hash runs.
    coll->cl_flags = (coll->cl_flags | COLL_OWNDATA) & ~COLL_HASHOK;
    r = tqz_coll_hash(coll);
    if (r != 0)
        return r;
    // Rows keep their numbers through the rebuild, but the pointers refer to freed memory. Each
    // cursor is therefore placed again by its cs_pos, and one before the first row is reset by
    // hand.
    for (coll_curs_t *c = curs_of(coll); c != nullptr; c = c->cs_next) {
        if (c->cs_pos <= 0) {
            c->cs_pos = 0;
            c->cs_log = nullptr;
            c->cs_run = 0;
            c->cs_data = nullptr;
        } else {
            cursor_seek(c, c->cs_pos, CSEEK_SET);
        }
    }
    return 0;
}

// Pending edits of src are folded in first, so src itself may change, and a NULL src is refused
// with E_ISNULL. dst must be an initialised record, since its flags and log are read; it keeps its
// own type information.
int tqz_coll_copy(coll_t *dst, coll_t *src)
{
    int r = tqz_coll_tuple(src);
    if (r != 0)
        return r;
    char *img = nullptr;
    if (src->cl_datalen > 0) {
        // The new image is allocated before anything in dst is freed, so running out of memory
        // leaves dst whole.
        img = static_cast<char *>(malloc(static_cast<size_t>(src->cl_datalen)));
        if (img == nullptr)
            return E_NOMEM;
        memcpy(img, src->cl_data, static_cast<size_t>(src->cl_datalen));
    }
    if (dst->cl_flags & COLL_OWNDATA)
        free(dst->cl_data);
    drop_log(dst);
    dst->signature = src->signature;
    dst->cl_len = src->cl_len;
    dst->cl_cardinality = src->cl_cardinality;
    dst->cl_isfixed = src->cl_isfixed;
    dst->cl_elsize = src->cl_elsize;
    dst->cl_flags = (dst->cl_flags & ~(COLL_HASHOK | COLL_OWNDATA)) | (src->cl_flags & COLL_HASHOK) |
                    (img != nullptr ? COLL_OWNDATA : 0);
    dst->cl_hashvalue = src->cl_hashvalue;
    dst->cl_datalen = src->cl_datalen;
    dst->cl_typelen = src->cl_typelen;
    dst->cl_data = img;
    return 0;
}

int stcollection_size(coll_t *coll, int longnames)
{
    int l = longnames ? COLL_NAMELEN : COLL_SHORTNAME;
    coll_typeinfo_t *ti = st_type(coll);
    bool null = ti == nullptr || (coll->cl_flags & COLL_ISNULL);
    int n = null || ti->count < 1 ? 1 : ti->count;
    // The last l + 20 is the 8 + l bytes before the entries plus the 12 after them. One entry with
    // short names and no image gives 4 + 84 + 18 + 20 = 126.
    return 4 + st_image_len(coll) + n * (30 + 3 * l) + l + 20;
}

// out must have room for stcollection_size bytes under the same longnames. The order of the fields
// has to match the reads in ldcollection_n.
void stcollection(coll_t *coll, char *out, int longnames)
{
    int l = longnames ? COLL_NAMELEN : COLL_SHORTNAME;
    coll_typeinfo_t *ti = st_type(coll);
    bool null = ti == nullptr || (coll->cl_flags & COLL_ISNULL);
    int d = st_image_len(coll);
    char *p = out;
    // The length word does not count itself: a form of 126 bytes starts with 122.
    put32(p, stcollection_size(coll, longnames) - 4);
    p += 4;
    put32(p, null ? 0 : ti->header);
    put16(p + 4, null ? 0 : ti->namelen);
    memset(p + 6, 0, static_cast<size_t>(l));
    if (!null)
        memcpy(p + 6, ti->name, static_cast<size_t>(l));
    put16(p + 6 + l, null ? 0 : ti->count);
    p += 8 + l;
    int n = null || ti->count < 1 ? 1 : ti->count;
    for (int i = 0; i < n; ++i) {
        coll_tientry_t zero{};
        // The form has room for at least one entry, so a value without any gets a zero-filled one
        // while the count written above stays 0.
        const coll_tientry_t &e = null || ti->count < 1 ? zero : ti->entry[i];
        put16(p, e.seqno);
        put16(p + 2, e.level_no);
        put16(p + 4, e.parent_no);
        put16(p + 6, e.fieldnmlen);
        memcpy(p + 8, e.fieldname, static_cast<size_t>(l));
        p += 8 + l;
        put16(p, e.field_no);
        put16(p + 2, e.type);
        put16(p + 4, e.length);
        put32(p + 6, e.xid);
        put16(p + 10, e.flags);
        put16(p + 12, e.xtype_nm_len);
        memcpy(p + 14, e.xtype_name, static_cast<size_t>(l));
        p += 14 + l;
        put16(p, e.xtype_owner_len);
        memcpy(p + 2, e.xtype_owner_name, static_cast<size_t>(l));
        p += 2 + l;
        put16(p, e.align);
        put32(p + 2, e.srctype);
        p += 6;
    }
    put32(p, coll->cl_handle);
    put32(p + 4, d);
    put32(p + 8, coll->cl_flags);
    if (d > 0)
        memcpy(p + 12, coll->cl_data, static_cast<size_t>(d));
}

int ldcollection_n(const char *in, int avail, coll_t *coll, int haslength, int longnames, int mode,
                   coll_typeinfo_t *typeinfo)
{
    if (in == nullptr || coll == nullptr || avail < 0)
        return E_NOELEM;
    Rd rd{in, 0, avail};
    if (haslength) {
        int32_t n = rd.w32();
        if (!rd.ok || n < 0 || n > avail - 4)
            return E_NOELEM;
        // Narrows the reader to the stated length, so bytes after this message are not taken as
        // part of it.
        rd.end = 4 + n;
    }
    // The brief form has no type entries: a word, the flags, then length and image unless it is
    // NULL. The type comes from the caller and remains the caller's. Here the flags precede the
    // length; in the full form they follow it.
    if (mode == 2) {
        int32_t word = rd.w32();
        int32_t flags = rd.w32();
        if (!rd.ok)
            return E_NOELEM;
        if (word & 1)
            return -1815;
        int32_t d = 0;
        if (!(flags & COLL_WIRENULL)) {
            d = rd.w32();
            if (!rd.ok || d < 0 || !rd.has(d))
                return E_NOELEM;
        }
        if (typeinfo == nullptr)
            return -1815;
        return load_into(coll, typeinfo, false, in + rd.pos, d, 0, flags);
    }
    int l = longnames ? COLL_NAMELEN : COLL_SHORTNAME;
    int32_t header = rd.w32();
    int16_t namelen = rd.w16();
    char name[COLL_NAMELEN] = {};
    rd.bytes(name, l, COLL_NAMELEN);
    int16_t n = rd.w16();
    int entry_size = 30 + 3 * l;
    // Checks all entries and the 12 bytes after them in one step, before the block is allocated.
    // The product stays within an int: 32767 entries of 414 bytes are about 13.6 million.
    if (!rd.ok || n < 0 || !name_len_ok(namelen) || !rd.has((n < 1 ? 1 : n) * entry_size + 12))
        return E_NOELEM;
    coll_typeinfo_t *ti = coll_ti_alloc(n);
    if (ti == nullptr)
        return E_LDMEM;
    ti->header = header;
    ti->namelen = namelen;
    memcpy(ti->name, name, sizeof name);
    /* A value without entries is written with one all-zero entry in their place. */
    int stored = n < 1 ? 1 : n;
    for (int i = 0; i < stored; ++i) {
        coll_tientry_t scratch{};
        // The placeholder entry is read into scratch, because its bytes must be consumed to reach
        // the handle, while the block's count stays 0.
        coll_tientry_t &e = i < n ? ti->entry[i] : scratch;
        e.seqno = rd.w16();
        e.level_no = rd.w16();
        e.parent_no = rd.w16();
        e.fieldnmlen = rd.w16();
        rd.bytes(e.fieldname, l, COLL_NAMELEN);
        e.field_no = rd.w16();
        e.type = rd.w16();
        e.length = rd.w16();
        e.xid = rd.w32();
        e.flags = rd.w16();
        e.xtype_nm_len = rd.w16();
        rd.bytes(e.xtype_name, l, COLL_NAMELEN);
        e.xtype_owner_len = rd.w16();
        rd.bytes(e.xtype_owner_name, l, COLL_NAMELEN);
        e.align = rd.w16();
        e.srctype = rd.w32();
        if (!name_len_ok(e.fieldnmlen) || !name_len_ok(e.xtype_nm_len) || !name_len_ok(e.xtype_owner_len)) {
            free(ti);
            return E_NOELEM;
        }
        int t = tbase(e.type);
        // These two extended ids become the built-in types, keeping the flag bits of the high
        // byte. This must precede load_into, whose check and layout go by the type.
        if ((t == SQLUDTVAR || t == SQLUDTFIXED) && (e.xid == 5 || e.xid == 1)) {
            e.type = static_cast<int16_t>((e.type & 0xff00) | (e.xid == 5 ? SQLBOOL : SQLLVARCHAR));
            e.xid = 0;
        }
    }
    int32_t handle = rd.w32();
    int32_t d = rd.w32();
    int32_t flags = rd.w32();
    if (d < 0)
        d = 0;
    if (!rd.ok || !rd.has(d)) {
        free(ti);
        return E_NOELEM;
    }
    // From here on ti belongs to load_into, so it is not freed on an error.
    return load_into(coll, ti, true, in + rd.pos, d, handle, flags);
}

int ldcollection(const char *in, coll_t *coll, int haslength, int longnames, int mode,
                 coll_typeinfo_t *typeinfo)
{
    /* Without a length word the message's size is not known here: the form bounds
     * itself by its own counts, read as far as they reach. */
    int avail = 0x7fffffff;
    // The length word counts what follows it, so four bytes are added. A null in is left for
    // ldcollection_n to refuse.
    if (haslength && in != nullptr)
        avail = get32(in) + 4;
    return ldcollection_n(in, avail, coll, haslength, longnames, mode, typeinfo);
}

// out needs 5 + length bytes, or 5 for a NULL. The text abc is written as a zero byte, the number
// 3 in four bytes and the three letters.
void studt(char *out, const char *src, int length, int isnull)
{
    if (isnull) {
        out[0] = 1;
        put32(out + 1, 0);
        return;
    }
    out[0] = 0;
    put32(out + 1, length);
    if (length > 0)
        memcpy(out + 5, src, static_cast<size_t>(length));
}

// cell->type must be set beforehand, as it selects how the length is filled in. The text is not
// copied, so in must outlive the use of the cell.
int ldudt(const char *in, int ignored, rval_t *cell)
{
    cell->indicator = (in[0] & 1) ? -1 : 0;
    int32_t n = get32(in + 1);
    cell->value.str.text = const_cast<char *>(in + 5);
    cell->value.str.text_flags = 0;
    switch (tbase(cell->type)) {
    // A BOOLEAN is one byte whatever length is stored.
    case SQLBOOL: cell->value.str.length = 1; break;
    case SQLLVARCHAR: cell->value.str.length = n; cell->prec = 0; break;
    default: cell->value.str.length = n;
    }
    return 0;
}

// Reads the server's type even when a declared one is in force. Without one the result is -1 and
// count is left unset.
int tqz_get_row_xid(coll_t *coll, int *count)
{
    if (coll == nullptr || coll->cl_svr_typeinfo == nullptr)
        return -1;
    auto *ti = static_cast<coll_typeinfo_t *>(coll->cl_svr_typeinfo);
    if (count != nullptr)
        *count = ti->count;
    return ti->entry[0].xid;
}

// The name lies inside the server's type block and must not be used after that block is freed or
// replaced by another load.
char *tqz_get_row_extended_name(coll_t *coll)
{
    if (coll == nullptr || coll->cl_svr_typeinfo == nullptr)
        return nullptr;
    return static_cast<coll_typeinfo_t *>(coll->cl_svr_typeinfo)->entry[0].xtype_name;
}

} // extern "C"
