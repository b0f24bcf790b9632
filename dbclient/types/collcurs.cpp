// Keeps cursors on a value and turns inserts, updates and deletes into change log entries over an
// image that mostly stays untouched. A cursor joins the value's list when opened, cursor_seek
// finds its row by walking the log, and tqz_coll_next reads the element there. Public edit calls
// check NULLs, sizes and SET duplicates, then pass to insert_at, update_at or delete_at, which
// link entries, renumber later rows, adjust cl_len and cardinality and clear the hash flag.
// Because row numbers shift, inserts before a row and deletes also reposition the open cursors.
// Code 100 means no such row.
#define QVD_SRC "dbclient/types/collcurs"
/*
 * collcurs.cpp - cursors over a collection or ROW value and the edits made through
 * them. A value's logical sequence is its image merged with its change log: runs of
 * image elements between log entries; an insert or update entry shows its own bytes at
 * its row, a delete entry shows nothing and, like an update of an image element
 * (CHANGELOG_WITH_DATA), consumes the image element it stands in place of.
 *
 * Positioning always walks from the start of the log: the walk costs one step per log
 * entry (image runs are skipped by arithmetic), and a cursor's position never depends
 * on state an edit of another cursor may have left behind.
 */
#include "types/coll.h"
#include "types/collpriv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace collp;

namespace {

// The entry header is rounded up to a multiple of 8 because the element's bytes follow it in the
// same allocation and should start aligned.
constexpr size_t LOG_HEAD = (sizeof(changelog_t) + 7) & ~static_cast<size_t>(7);

const char *whence_name(int w) { return w == CSEEK_SET ? "CSEEK_SET" : w == CSEEK_CUR ? "CSEEK_CUR" : "CSEEK_END"; }

// Counts the image elements shown between two neighbouring log entries, where a null a stands for
// the start of the log and a null b for its end. Inserts at rows 3 and 7 leave rows 4 to 6, a run
// of 3.
int get_max_run(const changelog_t *a, const changelog_t *b, int c)
{
    if (Tqz_Debug & TQZ_DBG_SEEK) {
        printf("get_max_run(from 0x%lx, to 0x%lx, cl_cardinality %d)\n", reinterpret_cast<unsigned long>(a),
               reinterpret_cast<unsigned long>(b), c);
        if (a != nullptr)
            printf("\tfrom->ch_rownum: %d\n", a->ch_rownum);
        if (b != nullptr)
            printf("\tto->ch_rownum: %d\n", b->ch_rownum);
    }
    int run;
    if (a != nullptr && b != nullptr)
        run = b->ch_rownum - a->ch_rownum - 1;
    else if (a != nullptr)
        run = c - a->ch_rownum;
    else if (b != nullptr)
        run = b->ch_rownum - 1;
    else
        run = c;
    // A delete occupies no row: its number is that of the element now following it. With a delete
    // at row 3 and the next entry at row 7, rows 3 to 6 come from the image, a run of 4.
    if (a != nullptr && a->ch_modtype == CH_DELETE)
        ++run;
    if (Tqz_Debug & TQZ_DBG_SEEK)
        printf("\t returns data_elem_run: %d\n", run);
    return run;
}

// Finds the image element number skip, counted from 1 when from is null. Fixed-size elements lie
// side by side. Otherwise the result points to the element's offset word, and these words run
// backwards from the end of the image: with cl_datalen 20, element 1 has its word at 16 and
// element 2 at 12. A skip of 0 succeeds with a null result, and a place outside the image gives
// 100.
int get_cldata_loc(coll_t *c, char *from, int skip, char **out)
{
    if (Tqz_Debug & TQZ_DBG_SEEK)
        printf("get_cldata_loc(cldata: 0x%lx, skip_n_elems: %d)\n", reinterpret_cast<unsigned long>(from), skip);
    *out = nullptr;
    if (c->cl_data == nullptr)
        return from != nullptr || skip > 0 ? 100 : 0;
    char *p = from;
    if (skip > 0) {
        if (from == nullptr)
            p = c->cl_isfixed ? c->cl_data + static_cast<ptrdiff_t>(skip - 1) * c->cl_elsize
                              : c->cl_data + c->cl_datalen - 4 * static_cast<ptrdiff_t>(skip);
        else
            p = c->cl_isfixed ? from + static_cast<ptrdiff_t>(skip) * c->cl_elsize : from - 4 * static_cast<ptrdiff_t>(skip);
    }
    if (p != nullptr && (p < c->cl_data || p > c->cl_data + c->cl_datalen))
        return 100;
    *out = p;
    return 0;
}

coll_t *owner(coll_curs_t *k) { return k->cs_coll; }

/* The length of the element a log entry holds. */
int entry_len(const coll_t *c, const changelog_t *e, int row)
{
    const coll_tientry_t *t = elem_entry_at(c, row);
    // A nested element's own length is taken from its copied bytes, since ch_newrowlen holds the
    // size that was reserved for it.
    if (t != nullptr && is_coll_type(t->type) && e->ch_newrow != nullptr && e->ch_newrowlen >= 3)
        return nest_len(e->ch_newrow);
    return e->ch_newrowlen;
}

/* The length of the image element at a cursor (its bytes checked against the image). */
int image_len(const coll_t *c, const char *word, const char **start)
{
    if (c->cl_isfixed) {
        *start = word;
        return c->cl_elsize;
    }
    // The word holds the element's start, and the word just below it holds the next element's
    // start, or -1 after the last. Take elements of 3 and 5 bytes: data at 0 to 7, -1 at 8, the
    // value 3 at 12, the value 0 at 16. Element 2 starts at 3 and, finding -1, ends at offset 8,
    // so its length is 5.
    int32_t off = get32(word);
    const char *prev = word - 4;
    int32_t limit = static_cast<int32_t>(prev - c->cl_data);
    if (prev < c->cl_data)
        return -1;
    int32_t next = get32(prev);
    int32_t end = next == -1 ? limit : next;
    // Offsets that run backwards or past the data area give -1, which callers report as a missing
    // element.
    if (off < 0 || end < off || end > limit)
        return -1;
    *start = c->cl_data + off;
    return end - off;
}

// Works out a cursor's place again after the log has changed. If the row does not exist, the
// cursor keeps the number but holds no element. A successful seek clears CS_STAY, so a caller that
// wants the flag must set it afterwards.
void reseat(coll_curs_t *k, int row)
{
    if (row < 1 || cursor_seek(k, row, CSEEK_SET) != 0) {
        k->cs_pos = row < 0 ? 0 : row;
        k->cs_log = nullptr;
        k->cs_run = 0;
        k->cs_data = nullptr;
    }
}

// Builds an unlinked entry with its own copy of the element, so the caller's buffer is free for
// reuse afterwards. Header and bytes are one allocation, released by one free. On failure the
// result is null and *err holds the code; null data, as for a delete, leaves ch_newrow null.
changelog_t *new_changelog(coll_t *c, const coll_tientry_t *te, int row, int modtype, const char *data, int length, int *err)
{
    *err = 0;
    int size = 0;
    // Nested elements are converted to the inline form by collcopy, so the space must be worked
    // out beforehand from the kind of the source.
    bool nested = te != nullptr && is_coll_type(te->type) && data != nullptr;
    if (nested) {
        if (data[2] == 1) {
            size = COLL_NULLELEM_SIZE;
        } else {
            int e = coll_nest_off(data);
            int32_t k = get32(data + e);
            int lk = k & 0xf;
            // With a total length of 50 and a nest offset of 10, this reserves 16 + (50 - 10 - 6)
            // = 50 bytes.
            if ((k & COLL_NEST_CARRY) || lk == COLL_NEST_INLINE || lk == COLL_NEST_INLINE2 || lk == COLL_NEST_REF)
                size = 16 + (get16(data) - e - 6);
            else if (lk == COLL_NEST_RECORD) {
                coll_t rec;
                // The struct is copied out because its place inside the element bytes need not be
                // aligned for a coll_t.
                memcpy(&rec, data + e + 8, sizeof rec);
                size = 16 + rec.cl_len;
            } else
                size = 16;
            if (size < 16) {
                *err = E_BADKIND;
                return nullptr;
            }
        }
    } else if (data != nullptr) {
        size = length < 0 ? 0 : length;
    }
    auto *entry = static_cast<changelog_t *>(calloc(1, LOG_HEAD + static_cast<size_t>(size) + 8));
    if (entry == nullptr) {
        *err = E_NOMEM;
        return nullptr;
    }
    entry->ch_rownum = row;
    entry->ch_modtype = modtype;
    entry->ch_flag = CHANGELOG_MARK;
    entry->ch_newrowlen = entry->ch_capacity = size;
    if (data != nullptr) {
        entry->ch_newrow = reinterpret_cast<char *>(entry) + LOG_HEAD;
        if (nested) {
            int w = collcopy(data, entry->ch_newrow, nullptr, c->cl_typed, COLL_NEST_INLINE);
            if (w < 0) {
                free(entry);
                *err = w;
                return nullptr;
            }
        } else if (size > 0) {
            memcpy(entry->ch_newrow, data, static_cast<size_t>(size));
        }
    }
    if (Tqz_Debug & TQZ_DBG_LOG) {
        printf("new_changelog created\n");
        tqz_hex_dump(entry->ch_newrowlen, entry->ch_newrow);
    }
    return entry;
}

/* Linking into the log, which stays ordered by row. */
void link_after(coll_t *c, changelog_t *after, changelog_t *e)
{
    // A null after puts the entry at the head of the log. The tail pointer is moved whenever the
    // new entry ends up last.
    if (after == nullptr) {
        e->ch_next = log_of(c);
        c->cl_log = e;
    } else {
        e->ch_next = after->ch_next;
        after->ch_next = e;
    }
    if (e->ch_next == nullptr)
        c->cl_lastlog = e;
}

// The log is linked forwards only, so the predecessor is found by walking from the head; null
// means e is the first entry.
changelog_t *prev_of(coll_t *c, const changelog_t *e)
{
    changelog_t *p = nullptr;
    for (changelog_t *q = log_of(c); q != nullptr && q != e; q = q->ch_next)
        p = q;
    return p;
}

// A null before means the head of the log, not its end. insert_at relies on this when no entry
// precedes the cursor.
void link_before(coll_t *c, changelog_t *before, changelog_t *e)
{
    link_after(c, before == nullptr ? nullptr : prev_of(c, before), e);
}

/* Ordered by row; a delete entry stays before the other entries of its row, since it
 * marks the image element that is gone just before that row. */
void link_sorted(coll_t *c, changelog_t *e)
{
    auto *last = static_cast<changelog_t *>(c->cl_lastlog);
    // Appending past the last row is settled without walking the log.
    if (last == nullptr || e->ch_rownum > last->ch_rownum) {
        link_after(c, last, e);
        return;
    }
    changelog_t *q = log_of(c);
    while (q != nullptr && (q->ch_rownum < e->ch_rownum || (q->ch_rownum == e->ch_rownum && q->ch_modtype == CH_DELETE)))
        q = q->ch_next;
    if (q == nullptr)
        link_after(c, last, e);
    else
        link_before(c, q, e);
}

// Only takes the entry out of the list and repairs the tail; freeing it is left to the caller.
void unlink_entry(coll_t *c, changelog_t *e)
{
    changelog_t *p = prev_of(c, e);
    if (p == nullptr)
        c->cl_log = e->ch_next;
    else
        p->ch_next = e->ch_next;
    if (c->cl_lastlog == e)
        c->cl_lastlog = p;
}

// The new entry is first linked in front of the old one and then made to bypass it. The old entry
// still has to be freed by the caller, who may need its length and flags first.
void replace_entry(coll_t *c, changelog_t *old, changelog_t *e)
{
    changelog_t *p = prev_of(c, old);
    link_after(c, p, e);
    e->ch_next = old->ch_next;
    if (c->cl_lastlog == old || e->ch_next == nullptr)
        c->cl_lastlog = e;
}

// Renumbers from the given entry to the end of the log; by is 1 after an insert and -1 after a
// delete.
void shift_rows(changelog_t *from, int by)
{
    for (changelog_t *q = from; q != nullptr; q = q->ch_next)
        q->ch_rownum += by;
}

// Updates and deletes use this to refuse a row on which another cursor stands.
bool other_on_row(coll_t *c, const coll_curs_t *k, int row)
{
    for (coll_curs_t *q = curs_of(c); q != nullptr; q = q->cs_next)
        if (q != k && q->cs_pos == row)
            return true;
    return false;
}

/* Whether an element in its stored form is NULL. */
bool elem_is_null(const coll_tientry_t *te, const char *data, int length)
{
    if (te == nullptr || data == nullptr)
        return data == nullptr;
    if (is_coll_type(te->type))
        return length >= 3 && data[2] == 1;
    rval_t cell{};
    if (elem_cell(te, data, length, &cell) != 0)
        return false;
    return cell.indicator == -1;
}

bool value_has_elements(const coll_t *c)
{
    int k = kind_of(c);
    return k == SQLSET || k == SQLMULTISET || k == SQLLIST || k == SQLCOLLECTION;
}

// SETs with these element types go without the duplicate search on insert.
bool set_exempt(const coll_tientry_t *te) { return te != nullptr && (te->xid == 2 || te->xid == 21 || te->xid == 22); }

// Inserts before the cursor's row, or appends if the cursor has no valid row or at_end is set.
// With A B C and the cursor on row 2, inserting X gives A X B C, and the cursor then stands on X.
int insert_at(coll_t *c, coll_curs_t *k, const coll_tientry_t *te, char *data, int length, bool at_end)
{
    int r = k->cs_pos;
    int card = c->cl_cardinality;
    int err;
    changelog_t *e;
    if (r <= 0 || r > card || at_end) {
        e = new_changelog(c, te, card + 1, CH_INSERT, data, length, &err);
        if (e == nullptr)
            return err;
        link_sorted(c, e);
        at_end = true;
    } else {
        e = new_changelog(c, te, r, CH_INSERT, data, length, &err);
        if (e == nullptr)
            return err;
        // If the cursor's log entry belongs to this same row, the new entry must precede it; an
        // entry of an earlier row stays in front. A null cs_log means nothing precedes the cursor,
        // and the new entry becomes the head.
        if (k->cs_log == nullptr || k->cs_log->ch_rownum >= r)
            link_before(c, k->cs_log, e);
        else
            link_after(c, k->cs_log, e);
        // Later entries move up one row, which keeps the log ordered and the runs between its
        // entries unchanged.
        shift_rows(e->ch_next, 1);
    }
    c->cl_len += entry_len(c, e, e->ch_rownum);
    c->cl_cardinality++;
    if (at_end) {
        cursor_seek(k, 0, CSEEK_END);
    } else {
        // Cursors at or after the insertion row move up one so that they stay on their element;
        // the inserting cursor keeps its number. An append moves no rows, so other cursors are
        // left alone.
        for (coll_curs_t *q = curs_of(c); q != nullptr; q = q->cs_next)
            reseat(q, q == k || q->cs_pos < r ? q->cs_pos : q->cs_pos + 1);
    }
    c->cl_flags &= ~COLL_HASHOK;
    sync_foreign(c);
    return 0;
}

// Which path is taken depends on where the element lives: cs_run above 0 means the image, 0 means
// the log entry cs_log. The cardinality does not change, so no rows are renumbered.
int update_at(coll_t *c, coll_curs_t *k, const coll_tientry_t *te, char *data, int length)
{
    int row = k->cs_pos;
    if (row < 1 || row > c->cl_cardinality)
        return 100;
    if (other_on_row(c, k, row))
        return E_UPDBUSY;
    int err;
    changelog_t *e = new_changelog(c, te, row, CH_UPDATE, data, length, &err);
    if (e == nullptr)
        return err;
    if (k->cs_run > 0) {
        const char *start = nullptr;
        int old = k->cs_data == nullptr ? -1 : image_len(c, k->cs_data, &start);
        if (old < 0) {
            free(e);
            return E_NOELEM;
        }
        if (c->cl_isfixed) {
            if (e->ch_newrowlen != c->cl_elsize) {
                free(e);
                return E_SIZE;
            }
            // A fixed-size element is overwritten in the image itself. The log entry served only
            // to hold the new bytes and is dropped.
            memcpy(k->cs_data, e->ch_newrow, static_cast<size_t>(c->cl_elsize));
            free(e);
        } else {
            // The flag makes the walk step over the old image element, so that it does not show up
            // again after this entry.
            e->ch_flag |= CHANGELOG_WITH_DATA;
            if (k->cs_log == nullptr)
                link_sorted(c, e);
            else
                link_after(c, k->cs_log, e);
            c->cl_len += entry_len(c, e, row) - old;
        }
    } else {
        changelog_t *old = k->cs_log;
        if (old == nullptr) {
            free(e);
            return E_NOELEM;
        }
        if (old->ch_modtype == CH_DELETE) {
            free(e);
            return E_GONE;
        }
        // An update of an update still stands in for its image element and keeps that flag. A
        // changed insert must remain an insert, as it has no image element to consume.
        if (old->ch_modtype == CH_UPDATE)
            e->ch_flag = old->ch_flag;
        else
            e->ch_modtype = CH_INSERT;
        int oldlen = entry_len(c, old, row);
        replace_entry(c, old, e);
        k->cs_log = e;
        c->cl_len += entry_len(c, e, row) - oldlen;
        free(old);
    }
    c->cl_flags &= ~COLL_HASHOK;
    sync_foreign(c);
    reseat(k, row);
    return 0;
}

// Removes the element at the cursor; the one after it takes over its row number. Deleting B from A
// B C at row 2 leaves C in row 2 with the cursor still there.
int delete_at(coll_t *c, coll_curs_t *k)
{
    int row = k->cs_pos;
    if (row < 1 || row > c->cl_cardinality)
        return 100;
    if (other_on_row(c, k, row))
        return E_DELBUSY;
    int err;
    changelog_t *after;
    if (k->cs_run > 0) {
        const char *start = nullptr;
        int old = k->cs_data == nullptr ? -1 : image_len(c, k->cs_data, &start);
        if (old < 0)
            return E_NOELEM;
        changelog_t *d = new_changelog(c, nullptr, row, CH_DELETE, nullptr, 0, &err);
        if (d == nullptr)
            return err;
        // The image keeps the bytes, so an entry must remain in the log to consume them. The
        // length is read beforehand because cl_len has to shrink by it.
        d->ch_flag |= CHANGELOG_WITH_DATA;
        if (k->cs_log == nullptr)
            link_sorted(c, d);
        else
            link_after(c, k->cs_log, d);
        c->cl_len -= c->cl_isfixed ? c->cl_elsize : old;
        after = d->ch_next;
    } else {
        changelog_t *old = k->cs_log;
        if (old == nullptr)
            return E_NOELEM;
        if (old->ch_modtype == CH_DELETE)
            return E_GONE;
        int oldlen = entry_len(c, old, row);
        // An entry that replaced an image element cannot just vanish, or the old image element
        // would reappear; a delete entry takes its place. An inserted element has nothing
        // underneath and is unlinked.
        if (old->ch_flag & CHANGELOG_WITH_DATA) {
            changelog_t *d = new_changelog(c, nullptr, row, CH_DELETE, nullptr, 0, &err);
            if (d == nullptr)
                return err;
            d->ch_flag = old->ch_flag;
            replace_entry(c, old, d);
            k->cs_log = d;
            after = d->ch_next;
        } else {
            after = old->ch_next;
            unlink_entry(c, old);
            k->cs_log = nullptr;
        }
        c->cl_len -= oldlen;
        free(old);
    }
    c->cl_cardinality--;
    shift_rows(after, -1);
    c->cl_flags &= ~COLL_HASHOK;
    // Cursors on later rows go down by one with their elements, while the deleting cursor keeps
    // its number.
    for (coll_curs_t *q = curs_of(c); q != nullptr; q = q->cs_next)
        reseat(q, q != k && q->cs_pos > row ? q->cs_pos - 1 : q->cs_pos);
    // Set after reseat, which clears it. The next fetch then returns the element that moved into
    // this row instead of skipping it.
    k->cs_flags |= CS_STAY;
    sync_foreign(c);
    return 0;
}

/* A cursor for one call: the value's first open one, or a temporary. */
struct TempCursor {
    coll_t *c;
    coll_curs_t own{};
    coll_curs_t *k = nullptr;
    bool temp = false;
    explicit TempCursor(coll_t *coll) : c(coll) {}
    // Taking over an open cursor means that its current position decides where an insert goes.
    int take_or_open()
    {
        k = curs_of(c);
        if (k != nullptr)
            return 0;
        temp = true;
        k = &own;
        return tqz_coll_open(c, k);
    }
    // Only a cursor opened here is closed. It lives inside this object, so leaving it in the
    // value's list would leave a dangling pointer.
    ~TempCursor()
    {
        if (temp)
            tqz_coll_close(c, &own);
    }
};

// Direct fields of a ROW lie one level below its own entry.
int field_level(const coll_t *c)
{
    coll_tientry_t *e0 = entry(c, 0);
    return e0 == nullptr ? 1 : e0->level_no + 1;
}

} // namespace

extern "C" {

int tqz_coll_open(coll_t *coll, coll_curs_t *cursor) { return tqz_coll_open_with_options(coll, cursor, 0); }

// Appends the cursor to the value's list, so the first one opened stays first, and that is the one
// TempCursor picks. The caller owns the cursor's memory and must keep it in place until it is
// closed.
int tqz_coll_open_with_options(coll_t *coll, coll_curs_t *cursor, int options)
{
    coll_curs_t *last = nullptr;
    for (coll_curs_t *q = curs_of(coll); q != nullptr; q = q->cs_next) {
        if (q == cursor)
            return E_TWICE;
        last = q;
    }
    // This must come after the search: clearing a cursor already in the list would cut off those
    // behind it.
    memset(cursor, 0, sizeof *cursor);
    cursor->cs_coll = coll;
    if (last == nullptr)
        coll->cl_curs = cursor;
    else
        last->cs_next = cursor;
    return 0;
}

// Unlinks the cursor without freeing it; -1 means it was not in this value's list.
int tqz_coll_close(coll_t *coll, coll_curs_t *cursor)
{
    coll_curs_t *prev = nullptr;
    for (coll_curs_t *q = curs_of(coll); q != nullptr; prev = q, q = q->cs_next) {
        if (q != cursor)
            continue;
        if (prev == nullptr)
            coll->cl_curs = q->cs_next;
        else
            prev->cs_next = q->cs_next;
        q->cs_next = nullptr;
        return 0;
    }
    return -1;
}

// Moves the cursor to a row given from the start, from the current row, or from the end, where 0
// is the last row. A row outside 1 to the cardinality gives 100, and the cursor is left as it was.
int cursor_seek(coll_curs_t *cursor, int n, int whence)
{
    coll_t *c = owner(cursor);
    int card = c->cl_cardinality;
    if (Tqz_Debug & TQZ_DBG_SEEK)
        printf("cursor_seek( n_elems: %d, %s), cardinality: %d\n", n, whence_name(whence), card);
    if (card == 0)
        return 100;
    int target = whence == CSEEK_SET ? n : whence == CSEEK_END ? card + n : cursor->cs_pos + n;
    if (target < 1 || target > card)
        return 100;
    // k counts the rows still to go and skip the image elements passed. Take image A B C D with B
    // deleted at row 2, and seek row 2. The run before the delete passes A (k 1, skip 1), the
    // delete consumes B (skip 2), and the following run supplies the last step (skip 3, run 1),
    // which is C.
    changelog_t *a = nullptr;
    int run = 0, skip = 0, k = target;
    while (k > 0) {
        changelog_t *b = a != nullptr ? a->ch_next : log_of(c);
        int rest = get_max_run(a, b, card) - run;
        if (rest >= k) {
            skip += k;
            run += k;
            break;
        }
        if (b == nullptr)
            return 100;
        if (rest > 0) {
            k -= rest;
            skip += rest;
        }
        if (b->ch_flag & CHANGELOG_WITH_DATA)
            ++skip;
        if (b->ch_modtype != CH_DELETE)
            --k;
        a = b;
        run = 0;
    }
    char *data = nullptr;
    if (get_cldata_loc(c, nullptr, skip, &data) != 0)
        return 100;
    cursor->cs_pos = target;
    cursor->cs_flags &= ~CS_STAY;
    // cs_run 0 means that the element is the log entry itself; above 0 it is the image element
    // cs_data points to, and the log entry is the one before that run.
    cursor->cs_log = a;
    cursor->cs_run = run;
    cursor->cs_data = data;
    return 0;
}

// Advances and hands out the element. If *data is null it receives a pointer into the value, which
// is good only until the element changes; otherwise it must point to a buffer large enough for a
// copy. A fresh cursor stands at 0 and goes to row 1.
int tqz_coll_next(coll_t *coll, coll_curs_t *cursor, char **data, int *length)
{
    *length = 0;
    if (coll->cl_flags & COLL_ISNULL)
        return E_ISNULL;
    int r;
    if (cursor->cs_pos == 0) {
        // After a delete the cursor already stands on the following element, so only the flag is
        // cleared. If the last row was deleted, the position now exceeds the cardinality and the
        // walk ends with 100.
        r = cursor_seek(cursor, 1, CSEEK_SET);
    } else if (cursor->cs_flags & CS_STAY) {
        cursor->cs_flags &= ~CS_STAY;
        r = cursor->cs_pos > coll->cl_cardinality ? 100 : 0;
    } else {
        r = cursor_seek(cursor, 1, CSEEK_CUR);
    }
    if (r != 0)
        return r;
    if (is_row(coll) && cursor->cs_pos > coll->cl_cardinality)
        return 100;
    const char *bytes;
    int len;
    if (cursor->cs_run == 0) {
        changelog_t *e = cursor->cs_log;
        if (e == nullptr || e->ch_modtype == CH_DELETE)
            return E_NOELEM;
        bytes = e->ch_newrow;
        len = e->ch_newrowlen;
    } else {
        if (cursor->cs_data == nullptr)
            return E_NOELEM;
        len = image_len(coll, cursor->cs_data, &bytes);
        // For fixed-size elements image_len checks nothing, so the end of the image is tested
        // here.
        if (len < 0 || bytes + len > coll->cl_data + coll->cl_datalen)
            return E_NOELEM;
    }
    if (*data != nullptr) {
        const coll_tientry_t *te = elem_entry_at(coll, cursor->cs_pos);
        if (te != nullptr && is_coll_type(te->type)) {
            int w = collcopy(bytes, *data, nullptr, coll->cl_typed, COLL_NEST_REF);
            if (w < 0)
                return w;
        } else if (len > 0) {
            memcpy(*data, bytes, static_cast<size_t>(len));
        }
    } else {
        *data = const_cast<char *>(bytes);
    }
    *length = len;
    if (Tqz_Debug & TQZ_DBG_VALUE) {
        printf("tqz_coll_next returns data:\n");
        tqz_hex_dump(len, bytes);
    }
    return 0;
}

int tqz_coll_pos(coll_t *coll, coll_curs_t *cursor, int row)
{
    if (coll->cl_flags & COLL_ISNULL)
        return E_ISNULL;
    int r;
    // A forward-only value accepts just the row after the current one, and only the row number is
    // moved; no log or image position is looked up.
    if (coll->cl_flags & COLL_FWDONLY) {
        if (row - cursor->cs_pos != 1)
            return -9944;
        r = 0;
    } else {
        r = cursor_seek(cursor, row, CSEEK_SET);
    }
    cursor->cs_pos = row;
    return r;
}

// A row of 1 or more is for LISTs, 0 appends, and a negative row inserts at the cursor. Without an
// open cursor a temporary one is used. The type checks come before the duplicate search, and the
// log is touched only once all of them have passed.
int tqz_coll_insert(coll_t *coll, char *data, int length, int row)
{
    if (Tqz_Debug & TQZ_DBG_VALUE)
        tqz_dump(coll, "tqz_coll_insert");
    if (coll->cl_flags & COLL_ISNULL)
        return E_ISNULL;
    bool row_value = is_row(coll);
    TempCursor tc(coll);
    bool at_end = false;
    if (row >= 1) {
        if (kind_of(coll) != SQLLIST)
            return E_NOTLIST;
        int r = tc.take_or_open();
        if (r != 0)
            return r;
        // The row number positions only a temporary cursor; an open one is used where it stands. A
        // row past the end turns into an append.
        if (tc.temp && cursor_seek(tc.k, row, CSEEK_SET) != 0)
            at_end = true;
    } else {
        int r = tc.take_or_open();
        if (r != 0)
            return r;
        if (row == 0) {
            at_end = true;
        } else if (tc.temp && row_value) {
            // A ROW is filled field by field: the new element becomes the field after the last one
            // present, and its type is looked up accordingly.
            tc.k->cs_pos = coll->cl_cardinality + 1;
        } else if (tc.k->cs_pos == 0) {
            // With an unpositioned cursor, -5999 inserts before the first element; other negative
            // values append, and so does -5999 if the value is empty.
            if (row == -5999 && cursor_seek(tc.k, 1, CSEEK_SET) == 0)
                ;
            else
                at_end = true;
        }
    }
    coll_curs_t *k = tc.k;
    const coll_tientry_t *te = row_value ? row_field(coll, coll->cl_cardinality + 1) : entry(coll, 1);
    if (te != nullptr && is_packed(tbase(te->type)))
        length = stored_size(te, 16);
    if (!row_value && coll->cl_isfixed == 1 && length != coll->cl_elsize)
        return E_SIZE;
    if (value_has_elements(coll) && te != nullptr && (te->type & SQLNONULL) && elem_is_null(te, data, length))
        return E_NULLINS;
    if (kind_of(coll) == SQLSET && !set_exempt(te)) {
        int r = tqz_coll_inpred(coll, data, length, 0, default_cmp, nullptr);
        // A duplicate is not an error: the SET stays as it is and the call reports success.
        if (r == FOUND)
            return 0;
        if (r != 0)
            return r;
    }
    return insert_at(coll, k, te, data, length, at_end);
}

int tqz_coll_update(coll_t *coll, coll_curs_t *cursor, char *data, int length)
{
    if (coll->cl_flags & COLL_ISNULL)
        return E_ISNULL;
    const coll_tientry_t *te = elem_entry_at(coll, cursor->cs_pos);
    if (te != nullptr && is_packed(tbase(te->type)))
        length = stored_size(te, 16);
    if (value_has_elements(coll) && te != nullptr && (te->type & SQLNONULL) && elem_is_null(te, data, length))
        return E_NULLUPD;
    if (!is_row(coll) && (te == nullptr || tbase(te->type) != SQLROW) && coll->cl_isfixed == 1 &&
        length != coll->cl_elsize)
        return E_SIZE;
    if (kind_of(coll) == SQLSET) {
        // The element's own row is left out of the search, so writing back the same value is
        // allowed. If another element already has the new value, the current one is deleted:
        // changing 2 to 3 in {1,2,3} leaves {1,3}.
        int r = tqz_coll_inpred(coll, data, length, cursor->cs_pos, default_cmp, nullptr);
        if (r == FOUND)
            return delete_at(coll, cursor);
        if (r != 0)
            return r;
    }
    return update_at(coll, cursor, te, data, length);
}

// Bit 1 of all empties the whole value. Without it the element at the cursor goes, and bit 2
// permits deleting again without a fetch in between. Single fields of a ROW cannot be deleted.
int tqz_coll_delete(coll_t *coll, coll_curs_t *cursor, int all)
{
    if (coll->cl_flags & COLL_ISNULL)
        return E_ISNULL;
    if (!(all & 1)) {
        if (is_row(coll))
            return E_ROWDEL;
        if ((cursor->cs_flags & CS_STAY) && !(all & 2))
            return E_GONE;
        return delete_at(coll, cursor);
    }
    if (other_on_row(coll, cursor, 0))
        return E_DELBUSY;
    drop_log(coll);
    if (coll->cl_flags & COLL_OWNDATA)
        free(coll->cl_data);
    /* The type information stays the value's own. */
    coll->cl_flags = COLL_HASHOK | (coll->cl_flags & COLL_OWNTYPE);
    coll->cl_len = coll->cl_cardinality = coll->cl_hashvalue = coll->cl_datalen = 0;
    coll->cl_data = nullptr;
    // The cursors stay open but return to the position before the first row.
    for (coll_curs_t *q = curs_of(coll); q != nullptr; q = q->cs_next)
        reseat(q, 0);
    return 0;
}

int tqz_coll_update_pos(coll_t *coll, int row, char *data, int length)
{
    if (coll->cl_flags & COLL_ISNULL)
        return E_ISNULL;
    coll_curs_t k;
    // This cursor is on the stack and must be closed on every path. It also means that any other
    // cursor already on the row makes the update fail with E_UPDBUSY.
    int r = tqz_coll_open(coll, &k);
    if (r != 0)
        return r;
    r = cursor_seek(&k, row, CSEEK_SET);
    if (r == 0)
        r = update_at(coll, &k, elem_entry_at(coll, row), data, length);
    tqz_coll_close(coll, &k);
    return r;
}

// With n 0 the result is the element's entry, or for a ROW its first field; a block of one entry
// yields that entry. A positive n picks a ROW field, and *out can be null despite a 0 return, so
// callers must test it.
int tqz_coll_get_row_typeinfo(coll_t *coll, int n, coll_tientry_t **out)
{
    coll_typeinfo_t *ti = coll_ti_in_force(coll);
    if (out != nullptr)
        *out = nullptr;
    if (ti == nullptr || ti->count < 1)
        return -1;
    if (n != 0 && tbase(ti->entry[0].type) != SQLROW)
        return E_NOTROW;
    coll_tientry_t *e = ti->count < 2 ? &ti->entry[0] : &ti->entry[1];
    if (n != 0)
        e = row_field(coll, n);
    if (out != nullptr)
        *out = e;
    return 0;
}

// Each output pointer may be null. Without a type entry the outputs get -1 and zeros and the
// result is -1, but other errors leave them untouched.
int tqz_coll_elem_type_nonull(coll_t *coll, int n, int *type, int *notnull, int *size, int *length)
{
    coll_tientry_t *e = nullptr;
    int r = tqz_coll_get_row_typeinfo(coll, n, &e);
    if (r != 0 && r != -1)
        return r;
    if (e == nullptr) {
        if (type != nullptr) *type = -1;
        if (notnull != nullptr) *notnull = 0;
        if (size != nullptr) *size = 0;
        if (length != nullptr) *length = 0;
        return -1;
    }
    int t = tbase(e->type);
    if (type != nullptr) *type = e->type & 0x78ff;
    if (notnull != nullptr) *notnull = e->type & SQLNONULL;
    if (size != nullptr)
        *size = is_packed(t) ? packed_size(static_cast<uint16_t>(e->length))
                             : is_vardata(t) ? static_cast<uint16_t>(e->length) + 5 : static_cast<uint16_t>(e->length);
    if (length != nullptr) *length = static_cast<uint16_t>(e->length);
    return 0;
}

int tqz_coll_elem_type(coll_t *coll)
{
    int type = -1;
    tqz_coll_elem_type_nonull(coll, 0, &type, nullptr, nullptr, nullptr);
    return type;
}

// For a ROW this is the largest stored size among its direct fields, so one buffer fits any of
// them. Fields nested deeper are not counted.
int tqz_coll_elem_len(coll_t *coll)
{
    coll_typeinfo_t *ti = coll_ti_in_force(coll);
    if (ti == nullptr || ti->count < 1)
        return -1;
    if (tbase(ti->entry[0].type) == SQLROW) {
        if (ti->count < 2)
            return 0;
        int best = 0, level = field_level(coll);
        for (int j = 1; j < ti->count; ++j)
            if (ti->entry[j].level_no == level) {
                int s = stored_size(&ti->entry[j], 20);
                best = s > best ? s : best;
            }
        return best;
    }
    return stored_size(ti->count < 2 ? &ti->entry[0] : &ti->entry[1], 20);
}

int tqz_coll_elem_align(coll_t *coll, int n, int *flags)
{
    coll_tientry_t *e = nullptr;
    int r = tqz_coll_get_row_typeinfo(coll, n, &e);
    if (r != 0)
        return r;
    if (e == nullptr)
        return -1;
    if (flags != nullptr)
        *flags = e->flags;
    return e->align;
}

// Cuts out the type block of a nested element or ROW field for a value of its own. *block must be
// null or a heap block on entry, because it is freed first; the new block belongs to the caller.
int tqz_coll_elem_typeinfo(coll_t *coll, coll_typeinfo_t **block, int n)
{
    free(*block);
    *block = nullptr;
    coll_typeinfo_t *ti = coll_ti_in_force(coll);
    if (ti == nullptr || ti->count < 1)
        return E_NOFIELD;
    int first, end, base;
    if (tbase(ti->entry[0].type) != SQLROW) {
        if (ti->count < 2)
            return E_NOFIELD;
        /* The element's own entries: in a well-formed block everything after entry 1,
         * and never more, so that the nested value is laid out as the loader checked. */
        first = 1;
        end = 2;
        while (end < ti->count && ti->entry[end].level_no > ti->entry[1].level_no)
            ++end;
        base = n;
    } else {
        // Only direct fields are counted, and deeper entries are stepped over. For ROW(int,
        // SET(int)) the levels are 0, 1, 1, 2, so field 2 is entry 2, and its block takes entries
        // 2 and 3.
        int idx = n;
        if (n >= 1) {
            idx = -1;
            int level = ti->entry[0].level_no + 1, seen = 0;
            for (int j = 1; j < ti->count; ++j)
                if (ti->entry[j].level_no == level && ++seen == n) {
                    idx = j;
                    break;
                }
        }
        if (idx < 1 || idx >= ti->count)
            return E_NOFIELD;
        first = idx;
        end = idx + 1;
        while (end < ti->count && ti->entry[end].level_no > ti->entry[idx].level_no)
            ++end;
        // A field with no deeper entries is a scalar and has no block of its own.
        if (end == idx + 1)
            return E_NOFIELD;
        base = idx;
    }
    if (base < 0 || base >= ti->count)
        return E_NOFIELD;
    coll_typeinfo_t *nb = coll_ti_alloc(end - first);
    if (nb == nullptr)
        return E_NOMEM;
    const coll_tientry_t &src = ti->entry[base];
    for (int j = first; j < end; ++j) {
        coll_tientry_t &d = nb->entry[j - first];
        d = ti->entry[j];
        // Numbers become relative to the base entry. In the ROW example the levels 1 and 2 become
        // 0 and 1, so the field heads its block.
        d.seqno = static_cast<int16_t>(d.seqno - src.seqno);
        d.level_no = static_cast<int16_t>(d.level_no - src.level_no);
        d.parent_no = static_cast<int16_t>(d.parent_no - src.parent_no);
    }
    *block = nb;
    return 0;
}

} // extern "C"
