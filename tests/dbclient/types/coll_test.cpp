// Collection and ROW values: stored forms with golden bytes worked out by hand for a SET,
// a MULTISET, a LIST and a ROW, loaded back; images and their trailers; the bounded
// loader against truncated and hostile messages; cursors, edits and rebuilds; nested
// elements; comparison, hashing and membership; type text and debug dumps.
#define QVD_SRC "tests/dbclient/types/coll_test"
#include "types/coll.h"

#include "base/ldst.h"
#include "dbbase_fixture.h"
#include "types/decimal.h"
#include "types/dtime.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "cells.h"
#include "hexbytes.h"

namespace {

using Coll = DbBaseTest;
// One entry of a type description, in the order type, length, level, then optional name, flags and
// xid. {0x102, 4, 1} is type 0x102 of length 4 at level 1, unnamed. Level 0 is the outer
// constructor, and a higher level nests inside the entry before it.
struct E {
    int type;
    int length;
    int level;
    const char *name = "";
    int flags = 0;
    int xid = 0;
};

/* A type description; freed by the value that owns it (COLL_OWNTYPE) or by TiPtr. */
coll_typeinfo_t *make_ti(std::initializer_list<E> entries)
{
    // Sizes the block from the list, then numbers the entries from 0 in list order. The name is
    // copied without a terminator, so fieldnmlen is what bounds it, and it must fit the fieldname
    // array.
    coll_typeinfo_t *ti = coll_ti_alloc(static_cast<int>(entries.size()));
    int i = 0;
    for (const E &e : entries) {
        coll_tientry_t &d = ti->entry[i];
        d.seqno = static_cast<int16_t>(i);
        d.level_no = static_cast<int16_t>(e.level);
        d.type = static_cast<int16_t>(e.type);
        d.length = static_cast<int16_t>(e.length);
        d.flags = static_cast<int16_t>(e.flags);
        d.xid = e.xid;
        d.fieldnmlen = static_cast<int16_t>(strlen(e.name));
        memcpy(d.fieldname, e.name, strlen(e.name));
        ++i;
    }
    return ti;
}

/* Z(n) is a run of zero bytes. */
Bytes Z(int n) { return Bytes(static_cast<size_t>(n), '\0'); }
Bytes be32(int32_t v)
{
    // stlong writes the high byte first, so be32(8) is 00 00 00 08. The images, lengths and
    // trailer offsets below are built in this order.
    char b[4];
    stlong(v, b);
    return Bytes(b, 4);
}

/* A value that owns its type and a copy of the image. */
struct Val {
    // Zeroed before the constructor body runs, so tqz_coll_init starts from a clean block.
    coll_t c{};
    // With with_data false the value gets a null data pointer but still the image's length, for a
    // test that wants to attach its own bytes afterwards.
    Val(coll_typeinfo_t *ti, const Bytes &image = Bytes(), bool with_data = true)
    {
        char *data = nullptr;
        // The image is copied to the heap because the value frees it later; an empty image leaves
        // data null.
        if (with_data && !image.empty()) {
            data = static_cast<char *>(malloc(image.size()));
            memcpy(data, image.data(), image.size());
        }
        EXPECT_EQ(tqz_coll_init(&c, ti, 0, data, static_cast<int>(image.size())), 0);
        // Ownership is added after tqz_coll_init. COLL_OWNDATA is set just when a heap copy was
        // made, so the destructor's tqz_coll_free releases the type in either case and the image
        // when there is one.
        c.cl_flags |= COLL_OWNTYPE | (data != nullptr ? COLL_OWNDATA : 0);
    }
    ~Val() { tqz_coll_free(&c); }
    Bytes image() const { return Bytes(c.cl_data, static_cast<size_t>(c.cl_datalen)); }
};

/* Every element of the logical sequence, read through a fresh cursor. */
std::vector<Bytes> walk(coll_t *c)
{
    std::vector<Bytes> out;
    // The cursor is separate from any the test holds, so a value can be walked while a test's own
    // cursor is open on it.
    coll_curs_t k;
    EXPECT_EQ(tqz_coll_open(c, &k), 0);
    for (;;) {
        // Reset on each pass: with a null pointer tqz_coll_next points p at the element, while a
        // pointer left from the last pass would be taken as a caller's buffer.
        char *p = nullptr;
        int n = 0;
        int r = tqz_coll_next(c, &k, &p, &n);
        if (r != 0) {
            // The end of the sequence is reported as 100. Another nonzero code fails the test
            // here, and the loop still ends, so an error cannot spin.
            EXPECT_EQ(r, 100);
            break;
        }
        out.emplace_back(p, static_cast<size_t>(n));
    }
    tqz_coll_close(c, &k);
    return out;
}

std::vector<int> ints(coll_t *c)
{
    std::vector<int> out;
    // An element that is not four bytes long becomes -999999 instead of being read as an integer,
    // so a wrong length shows up as a mismatch in the compared vector.
    for (const Bytes &b : walk(c))
        out.push_back(b.size() == 4 ? ldlong(b.data()) : -999999);
    return out;
}

Bytes store(coll_t *c, int longnames)
{
    // The order matters: the rebuild folds pending edits into the image, and the hash is then
    // taken over that image. Both must be done before stcollection writes the flags, which include
    // the hash-current bit.
    EXPECT_EQ(tqz_coll_tuple(c), 0);
    EXPECT_EQ(tqz_coll_hash(c), 0);
    // Filled with 0x55, not zero, so that a byte stcollection leaves unwritten differs from the
    // zero padding in the expected forms.
    Bytes out(static_cast<size_t>(stcollection_size(c, longnames)), '\x55');
    stcollection(c, out.data(), longnames);
    return out;
}

// A VARCHAR element is one length byte followed by the text: vchar("ab") is 02 61 62. The single
// byte limits the text to 255 characters.
Bytes vchar(const char *s) { return Bytes(1, static_cast<char>(strlen(s))) + s; }

/* ---- stored forms --------------------------------------------------------------- */

/* An entry of the short-name stored form (84 bytes): only seqno, level, type, length set. */
Bytes short_entry(int seqno, int level, int type, int length)
{
    // The leading be32(0).substr(0, 0) adds no bytes. The rest adds up as 2 + 2 for seqno and
    // level, 4 + 18 + 2, 2 + 2 for type and length, 8, 18 + 2, 18 + 2 and 4, which is 84. The
    // field-name length sits at offset 6 of the entry.
    return be32(0).substr(0, 0) + H("00") + Bytes(1, static_cast<char>(seqno)) + H("00") +
           Bytes(1, static_cast<char>(level)) + H("0000 0000") + Z(18) + H("0000") +
           Bytes(1, static_cast<char>(type >> 8)) + Bytes(1, static_cast<char>(type)) +
           Bytes(1, static_cast<char>(length >> 8)) + Bytes(1, static_cast<char>(length)) +
           H("00000000 0000 0000") + Z(18) + H("0000") + Z(18) + H("0000 00000000");
}

// One stored-form case: the type, the image that goes in, the whole message expected out, and the
// elements a cursor should return from it. longnames picks the 128-byte name fields over the
// 18-byte ones.
struct Golden {
    const char *what;
    std::initializer_list<E> type;
    Bytes image;
    int longnames;
    Bytes expected;
    std::vector<Bytes> elements;
};

// Each case goes round the full circle: walk the image, store it, load the message, compare, store
// again, and last build the same image by inserts. A change to the layout has to be worked into
// the expected bytes by hand.
TEST_F(Coll, one_value_of_each_kind_is_stored_in_its_hand_worked_form_and_reads_back)
{
    // Fixed-length elements are packed with no trailer, so the count is the image length over the
    // element length: 8 / 4 = 2.
    const Bytes set_img = H("00000001 00000002");
    // A variable image ends with ffffffff and then the element offsets, last element first. Here
    // 02 6162 starts at 0 and 03 636465 at 3, giving the trailer ffffffff, 3, 0 and 7 + 12 = 19
    // bytes in all.
    const Bytes ms_img = H("02 6162 03 636465  ffffffff 00000003 00000000");
    const Bytes list_img = H("0003 ffff");
    // A ROW carries the same trailer: the integer at 0, the three characters at 4.
    const Bytes row_img = H("00000007 787920  ffffffff 00000004 00000000");
    /* N = D + 84 n + 38 with short names, D + 414 n + 148 with long ones; the flags are
     * the value's own: image and type owned, hash current. */
    const Bytes set_form = H("000000d6 00000000 0000") + Z(18) + H("0002") + short_entry(0, 0, 19, 0) +
                           short_entry(1, 1, 0x102, 4) + H("00000000 00000008 03000100") + set_img;
    const Bytes ms_form = H("000000e1 00000000 0000") + Z(18) + H("0002") + short_entry(0, 0, 20, 0) +
                          short_entry(1, 1, 13, 10) + H("00000000 00000013 03000100") + ms_img;
    const Bytes list_form = H("000000d2 00000000 0000") + Z(18) + H("0002") + short_entry(0, 0, 21, 0) +
                            short_entry(1, 1, 1, 2) + H("00000000 00000004 03000100") + list_img;
    /* The ROW with long names: three entries of 414 bytes, N = 19 + 1242 + 148 = 1409. */
    auto long_entry = [](int seqno, int level, const char *name, int type, int length) {
        Bytes n(name);
        // The same fields as in short_entry, with the three 18-byte name areas widened to 128.
        // That adds 3 * 110 = 330 bytes, and 84 + 330 = 414. The name is zero-padded, so it may
        // not exceed 128 bytes.
        return H("00") + Bytes(1, static_cast<char>(seqno)) + H("00") + Bytes(1, static_cast<char>(level)) +
               H("0000 00") + Bytes(1, static_cast<char>(n.size())) + n + Z(128 - static_cast<int>(n.size())) +
               H("0000 00") + Bytes(1, static_cast<char>(type)) + H("00") + Bytes(1, static_cast<char>(length)) +
               H("00000000 0000 0000") + Z(128) + H("0000") + Z(128) + H("0000 00000000");
    };
    const Bytes row_form = H("00000581 00000000 0000") + Z(128) + H("0003") + long_entry(0, 0, "", 22, 0) +
                           long_entry(1, 1, "a", 2, 4) + long_entry(2, 1, "b", 0, 3) +
                           H("00000000 00000013 03000100") + row_img;
    const Golden cases[] = {
        {"SET(INTEGER NOT NULL)", {{19, 0, 0}, {0x102, 4, 1}}, set_img, 0, set_form,
         {H("00000001"), H("00000002")}},
        {"MULTISET(VARCHAR(10))", {{20, 0, 0}, {13, 10, 1}}, ms_img, 0, ms_form, {vchar("ab"), vchar("cde")}},
        {"LIST(SMALLINT)", {{21, 0, 0}, {1, 2, 1}}, list_img, 0, list_form, {H("0003"), H("ffff")}},
        {"ROW(a INTEGER, b CHAR(3))", {{22, 0, 0}, {2, 4, 1, "a"}, {0, 3, 1, "b"}}, row_img, 1, row_form,
         {H("00000007"), Bytes("xy ")}},
    };
    for (const Golden &g : cases) {
        SCOPED_TRACE(g.what);
        Val v(make_ti(g.type), g.image);
        // Walked before store, so the elements come from the image as given and not from one that
        // has been through a rebuild.
        EXPECT_EQ(walk(&v.c), g.elements);
        Bytes form = store(&v.c, g.longnames);
        EXPECT_EQ(form, g.expected);

        coll_t back{};
        ASSERT_EQ(ldcollection_n(form.data(), static_cast<int>(form.size()), &back, 1, g.longnames, 1, nullptr), 0);
        // The message carries the number of type entries but no number of elements. The loader has
        // to work the cardinality out from the image, by division for fixed elements and from the
        // trailer for variable ones.
        EXPECT_EQ(back.cl_cardinality, static_cast<int>(g.elements.size()));
        EXPECT_EQ(Bytes(back.cl_data, static_cast<size_t>(back.cl_datalen)), g.image);
        EXPECT_EQ(walk(&back), g.elements);
        EXPECT_EQ(tqz_coll_equal(&v.c, &back), 0);
        // Equality down to the flags word means the loaded value also owns its image and type,
        // since the flags written are the value's own.
        EXPECT_EQ(store(&back, g.longnames), g.expected);
        EXPECT_EQ(tqz_coll_free(&back), 0);

        /* The same value built element by element and rebuilt has the same image. */
        Val built(make_ti(g.type));
        // Position 0 appends, so the elements go into the log in the order of the vector.
        for (Bytes el : g.elements)
            ASSERT_EQ(tqz_coll_insert(&built.c, el.data(), static_cast<int>(el.size()), 0), 0);
        ASSERT_EQ(tqz_coll_tuple(&built.c), 0);
        EXPECT_EQ(built.image(), g.image);
        // A successful rebuild leaves no log behind, as all pending edits are now in the image.
        EXPECT_EQ(built.c.cl_log, nullptr);
    }
}

TEST_F(Coll, image_layouts_and_cardinality_follow_the_trailer)
{
    // The marker with no offsets after it is the image of an empty variable value, which is
    // distinct from having no image at all.
    Val empty(make_ti({{20, 0, 0}, {13, 10, 1}}), H("ffffffff"));
    EXPECT_EQ(empty.c.cl_cardinality, 0);
    EXPECT_EQ(empty.c.cl_isfixed, 0);

    Val two(make_ti({{20, 0, 0}, {0, 2, 1}, {0, 0, 0}}));
    two.c.cl_isfixed = 0; /* a variable layout of CHAR elements of two lengths */
    Bytes ab("ab"), cde("cde");
    ASSERT_EQ(tqz_coll_insert(&two.c, ab.data(), 2, 0), 0);
    ASSERT_EQ(tqz_coll_insert(&two.c, cde.data(), 3, 0), 0);
    ASSERT_EQ(tqz_coll_tuple(&two.c), 0);
    // Five bytes of text and a 12-byte trailer make 17. The offsets are 2 for cde and 0 for ab,
    // stored in that order, and they are what tells the two lengths apart.
    EXPECT_EQ(two.image(), Bytes("abcde") + H("ffffffff 00000002 00000000"));
    EXPECT_EQ(two.c.cl_datalen, 17);

    // Built without data so that the constructor accepts it; the four zero bytes attached below
    // lack the ffffffff marker, and a variable image without one is refused.
    Val nolast(make_ti({{20, 0, 0}, {13, 10, 1}}), H("00000000"), false);
    char img[4] = {0, 0, 0, 0};
    nolast.c.cl_data = img;
    nolast.c.cl_datalen = 4;
    EXPECT_EQ(tqz_coll_set_cardinality(&nolast.c), -9986);
    // Drops the pointer to the stack array before the destructor hands the value to tqz_coll_free.
    nolast.c.cl_data = nullptr;
}

TEST_F(Coll, a_null_value_is_stored_in_its_short_fixed_form_and_loads_as_null)
{
    // The long form comes first, then the short one, each on a new value because the NULL flag and
    // cl_len are set by hand.
    for (int longnames : {1, 0}) {
        Val v(make_ti({{19, 0, 0}, {2, 4, 1}}));
        v.c.cl_flags |= COLL_ISNULL;
        v.c.cl_len = 40; /* left over from before the value became NULL: not counted, not written */
        Bytes out(static_cast<size_t>(stcollection_size(&v.c, longnames)), '\0');
        stcollection(&v.c, out.data(), longnames);
        EXPECT_EQ(out.size(), longnames ? 566u : 126u);
        // A NULL is stored with one type entry and no image, although its type has two entries:
        // 414 + 148 = 562 and 84 + 38 = 122. The whole message is four bytes longer, as N does not
        // count itself.
        EXPECT_EQ(ldlong(out.data()), longnames ? 562 : 122);
        coll_t back{};
        ASSERT_EQ(ldcollection_n(out.data(), static_cast<int>(out.size()), &back, 1, longnames, 1, nullptr), 0);
        EXPECT_TRUE(back.cl_flags & COLL_ISNULL);
        EXPECT_EQ(back.cl_datalen, 0);
        coll_curs_t k;
        tqz_coll_open(&back, &k);
        char *p = nullptr;
        int n;
        // Reading a NULL value is an error of its own and not the 100 that marks the end of an
        // empty one.
        EXPECT_EQ(tqz_coll_next(&back, &k, &p, &n), -9976);
        // The cursor is closed before the value is freed, since tqz_coll_free refuses a value with
        // an open cursor.
        tqz_coll_close(&back, &k);
        tqz_coll_free(&back);
    }
}

TEST_F(Coll, loading_maps_opaque_booleans_and_texts_and_keeps_a_declared_type)
{
    // Three opaque fields that differ in type and xid. The loader should turn 40 with xid 5 into
    // SQLBOOL and 41 with xid 1 into SQLLVARCHAR, and leave 40 with xid 7 as it is.
    Val src(make_ti({{22, 0, 0}, {40, 1, 1, "f", 0, 5}, {41, 8, 1, "g", 0, 1}, {40, 4, 1, "h", 0, 7}}));
    // Such an element is a zero byte, a four-byte length and then the payload: "t" with length 1,
    // "hi" with length 2, and an empty payload with length 0.
    Bytes bool_el = H("00 00000001 74"), lv = H("00 00000002 6869"), udt = H("00 00000000");
    for (Bytes *el : {&bool_el, &lv, &udt})
        ASSERT_EQ(tqz_coll_insert(&src.c, el->data(), static_cast<int>(el->size()), 0), 0);
    Bytes form = store(&src.c, 1);

    coll_t declared{};
    coll_typeinfo_t *mine = make_ti({{22, 0, 0}, {45, 1, 1}, {43, 2, 1}, {40, 4, 1}});
    // The third argument, 1, marks the type as declared by the caller, so the block goes into
    // cl_typeinfo and must survive the load.
    ASSERT_EQ(tqz_coll_init(&declared, mine, 1, nullptr, 0), 0);
    ASSERT_EQ(ldcollection_n(form.data(), static_cast<int>(form.size()), &declared, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(declared.cl_typed, 1);
    EXPECT_EQ(declared.cl_typeinfo, mine);
    // The type that came with the message is kept beside the declared one, in cl_svr_typeinfo, and
    // this is the block in which the opaque types are mapped.
    auto *svr = static_cast<coll_typeinfo_t *>(declared.cl_svr_typeinfo);
    ASSERT_NE(svr, nullptr);
    // Masked to the low byte because the higher bits of a type word hold flags, such as the 0x100
    // for NOT NULL.
    EXPECT_EQ(svr->entry[1].type & 0xff, SQLBOOL);
    // Once mapped to a built-in type the entry loses its xid. The unmapped field below keeps its
    // 7.
    EXPECT_EQ(svr->entry[1].xid, 0);
    EXPECT_EQ(svr->entry[2].type & 0xff, SQLLVARCHAR);
    EXPECT_EQ(svr->entry[3].type & 0xff, 40);
    EXPECT_EQ(svr->entry[3].xid, 7);
    // Mapping changes the type entries and leaves the element bytes alone.
    EXPECT_EQ(walk(&declared), (std::vector<Bytes>{bool_el, lv, udt}));
    tqz_coll_free(&declared); /* frees the server block and, being owned, the declared one */
}

TEST_F(Coll, the_short_stored_form_takes_the_callers_type)
{
    coll_typeinfo_t *ti = make_ti({{21, 0, 0}, {2, 4, 1}});
    // No type entries are carried here. Two zero words are followed by the image length, 8, and
    // the two integers 10 and 11, so the element type has to come from ti.
    Bytes form = H("00000000 00000000 00000008 0000000a 0000000b");
    coll_t v{};
    ASSERT_EQ(ldcollection_n(form.data(), static_cast<int>(form.size()), &v, 0, 0, 2, ti), 0);
    EXPECT_EQ(ints(&v), (std::vector<int>{10, 11}));
    EXPECT_EQ(v.cl_handle, 0);
    Bytes untyped = H("00000001 00000000");
    coll_t w{};
    EXPECT_EQ(ldcollection_n(untyped.data(), 8, &w, 0, 0, 2, ti), -1815);
    // v borrows ti, so it is freed first and the test then frees the block itself.
    tqz_coll_free(&v);
    free(ti);
}

TEST_F(Coll, collection_cells_take_the_stored_form_of_their_columns)
{
    Val v(make_ti({{19, 0, 0}, {2, 4, 1}}), H("00000001 00000002"));
    // Taken before the struct copy below, because store rebuilds and hashes v; the cell then
    // carries the same image and flags that went into want.
    Bytes want = store(&v.c, 0);
    rval_t cell{};
    cell.type = SQLSET;
    // A plain struct copy that shares v's image and type. The cell must not be freed, as v remains
    // the owner.
    cell.value.coll = v.c;
    Bytes got(want.size(), '\0');
    ASSERT_EQ(rvaldata(&cell, got.data(), SQLSET, 0), 0);
    EXPECT_EQ(got, want);
    rval_t back{};
    ASSERT_EQ(rdataval(got.data(), SQLSET, 0, &back), 0);
    EXPECT_EQ(back.indicator, 0);
    EXPECT_EQ(ints(&back.value.coll), (std::vector<int>{1, 2}));
    // In contrast to the cell above, a value read by rdataval has to be freed by its holder.
    tqz_coll_free(&back.value.coll);

    rval_t null{};
    null.type = SQLNULL;
    // 126 is the full size of a NULL in the short-name form: 4 + 84 + 38.
    Bytes nform(126, '\0');
    ASSERT_EQ(rvaldata(&null, nform.data(), SQLMULTISET, 0), 0);
    rval_t nback{};
    ASSERT_EQ(rdataval(nform.data(), SQLMULTISET, 0, &nback), 0);
    EXPECT_EQ(nback.indicator, -1);
    tqz_coll_free(&nback.value.coll);
    // The NOT NULL bit on the column type turns the same NULL cell into an error.
    EXPECT_EQ(rvaldata(&null, nform.data(), SQLMULTISET | SQLNONULL, 0), -1225);

    rval_t list{};
    list.type = SQLLIST;
    list.value.coll = v.c;
    // A LIST cell does not convert to ROW, but it is accepted for another collection kind, as the
    // SET on the next line shows.
    EXPECT_EQ(rvaldata(&list, got.data(), SQLROW, 0), -9602);
    EXPECT_EQ(rvaldata(&list, got.data(), SQLSET, 0), 0);
}

/* ---- the loader against what the wire may carry -------------------------------- */

Bytes nested_set_form()
{
    /* SET(SET(INTEGER)) holding {{1, 2}}, rebuilt so the element is inline. */
    Val inner(make_ti({{19, 0, 0}, {2, 4, 1}}), H("00000001 00000002"));
    // The level-2 entry is the element type of the inner SET; the level-1 entry is the element of
    // the outer one.
    Val outer(make_ti({{19, 0, 0}, {19, 0, 1}, {2, 4, 2}}));
    // Eight spare bytes allow p to be rounded up to a multiple of 8, the alignment a nested
    // descriptor needs, with COLL_NESTREF_SIZE bytes still left behind it.
    char el[COLL_NESTREF_SIZE + 8];
    char *p = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(el) + 7) & ~uintptr_t{7});
    // The element refers to inner's image, so inner must stay alive until the rebuild inside store
    // has copied it. The returned message no longer depends on it.
    EXPECT_EQ(tqz_coll_set_nested_coll(&inner.c, p), 0);
    EXPECT_EQ(tqz_coll_insert(&outer.c, p, COLL_NESTREF_SIZE, 0), 0);
    return store(&outer.c, 0);
}

TEST_F(Coll, every_truncation_of_a_message_is_refused_without_reading_past_it)
{
    // A mix of a fixed and a variable field: the integer 5 at offset 0 and the text abc at offset
    // 4.
    Val row(make_ti({{22, 0, 0}, {2, 4, 1}, {13, 9, 1}}), H("00000005 03616263 ffffffff 00000004 00000000"));
    for (const Bytes &form : {nested_set_form(), store(&row.c, 1)}) {
        // Runs over each length from zero to one byte short of the whole, so the cut falls once at
        // every boundary and inside every field.
        for (size_t n = 0; n < form.size(); ++n) {
            /* A heap copy of exactly n bytes, so that AddressSanitizer sees any overrun. */
            std::unique_ptr<char[]> cut(new char[n == 0 ? 1 : n]);
            memcpy(cut.get(), form.data(), n);
            coll_t v{};
            // The size tells the two messages apart: the nested SET is 326 bytes with short names,
            // the ROW is 1414 with long ones. A new message in this list has to respect the
            // 1000-byte split.
            EXPECT_NE(ldcollection_n(cut.get(), static_cast<int>(n), &v, 1, form.size() > 1000, 1, nullptr), 0)
                << n;
            // A refused load must still leave v in a state that tqz_coll_free accepts.
            tqz_coll_free(&v);
        }
    }
}

TEST_F(Coll, hostile_counts_lengths_offsets_and_kinds_are_refused)
{
    const Bytes good = nested_set_form();
    // That is 4 + 4 + 2 + 18 + 2 = 30 bytes before the entries, plus 252 for them: 282. The image
    // length follows at x + 4, the flags at x + 8 and the image at x + 12, whose nested element
    // has its kind word 8 bytes in, at x + 20.
    const int x = 12 + 18 + 3 * 84; /* the handle word of three entries */
    // Each case overwrites bytes at one offset of a good message with the same number of bytes, so
    // the message length is unchanged and one field alone is wrong.
    struct Case {
        const char *what;
        size_t at;
        Bytes put;
        int expected;
    } cases[] = {
        {"N beyond the message", 0, be32(0x7ffffff0), -9986},
        {"negative N", 0, be32(-4), -9986},
        {"entry count beyond the message", 4 + 4 + 2 + 18, H("7fff"), -9986},
        {"negative entry count", 4 + 4 + 2 + 18, H("8000"), -9986},
        {"field-name length beyond its field", 30 + 6, H("7000"), -9986},
        {"image length beyond the message", static_cast<size_t>(4 + x - 4 + 4), be32(0x10000), -9986},
        {"trailer offset beyond the elements", good.size() - 4, be32(0x100), -9986},
        {"nested kind 8 from the wire", static_cast<size_t>(4 + x - 4 + 12 + 8), be32(8), -9875},
        {"nested kind 4 from the wire", static_cast<size_t>(4 + x - 4 + 12 + 8), be32(4), -9875},
        {"reference bit beside the carried bit", static_cast<size_t>(4 + x - 4 + 12 + 8), be32(0x19), -9875},
        {"nested length not matching the element", static_cast<size_t>(4 + x - 4 + 12), H("0040"), -9986},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        // A fresh copy is patched each time, so the cases do not build on one another.
        bad.replace(c.at, c.put.size(), c.put);
        coll_t v{};
        EXPECT_EQ(ldcollection_n(bad.data(), static_cast<int>(bad.size()), &v, 1, 0, 1, nullptr), c.expected);
        tqz_coll_free(&v);
    }
    coll_t v{};
    // The unpatched message has to load, which shows that the errors above come from the patched
    // fields.
    ASSERT_EQ(ldcollection_n(good.data(), static_cast<int>(good.size()), &v, 1, 0, 1, nullptr), 0);
    EXPECT_EQ(v.cl_cardinality, 1);
    tqz_coll_free(&v);

    /* A field shorter than its type reads. */
    Val shortfield(make_ti({{22, 0, 0}, {1, 2, 1}}), H("00 ffffffff 00000000"));
    Bytes form = store(&shortfield.c, 0);
    coll_t w{};
    EXPECT_EQ(ldcollection_n(form.data(), static_cast<int>(form.size()), &w, 1, 0, 1, nullptr), -9986);
}

/* ---- cursors and edits ---------------------------------------------------------- */

Bytes I(int v) { return be32(v); }

// A value of four-byte elements given as plain integers. Being of fixed length they form the image
// with no trailer, so the elements start out in the image and not in the log.
struct Ints {
    Val v;
    explicit Ints(std::initializer_list<int> xs, int kind = SQLLIST, int elem = 2)
        : v(make_ti({{kind, 0, 0}, {elem, 4, 1}}), [&] {
              Bytes b;
              for (int x : xs)
                  b += I(x);
              return b;
          }())
    {
    }
};

TEST_F(Coll, reading_after_a_delete_returns_the_element_that_moved_into_the_row)
{
    // Both layouts are tried, because finding the next element works by multiplication in a fixed
    // image and through the offsets in a variable one.
    for (bool fixed : {true, false}) {
        Val v(make_ti({{21, 0, 0}, {fixed ? 2 : 13, fixed ? 4 : 9, 1}}));
        for (int i = 1; i <= 4; ++i) {
            Bytes el = fixed ? I(i * 10) : vchar(std::to_string(i * 10).c_str());
            ASSERT_EQ(tqz_coll_insert(&v.c, el.data(), static_cast<int>(el.size()), 0), 0);
        }
        // Rebuilt first, so the delete below acts on an element held in the image and not on a
        // pending insert.
        ASSERT_EQ(tqz_coll_tuple(&v.c), 0);
        coll_curs_t k;
        ASSERT_EQ(tqz_coll_open(&v.c, &k), 0);
        char *p = nullptr;
        int n;
        ASSERT_EQ(tqz_coll_next(&v.c, &k, &p, &n), 0);
        p = nullptr;
        ASSERT_EQ(tqz_coll_next(&v.c, &k, &p, &n), 0);
        // The cursor is on row 2, which holds 20. The delete leaves it between rows, with 30 about
        // to become row 2.
        ASSERT_EQ(tqz_coll_delete(&v.c, &k, 0), 0);
        EXPECT_EQ(tqz_coll_delete(&v.c, &k, 0), -9983); /* the row is gone until the next read */
        p = nullptr;
        ASSERT_EQ(tqz_coll_next(&v.c, &k, &p, &n), 0);
        EXPECT_EQ(Bytes(p, static_cast<size_t>(n)), fixed ? I(30) : vchar("30"));
        // The read after the delete does not advance: of 10, 20, 30, 40 it returns 30 at row 2.
        // Stepping to row 3 would skip an element.
        EXPECT_EQ(k.cs_pos, 2);
        tqz_coll_close(&v.c, &k);
        EXPECT_EQ(v.c.cl_cardinality, 3);
        // The result is checked with the delete still pending through the cursor, and again after
        // the rebuild has applied it to the image.
        ASSERT_EQ(tqz_coll_tuple(&v.c), 0);
        EXPECT_EQ(walk(&v.c).size(), 3u);
        EXPECT_EQ(walk(&v.c)[1], fixed ? I(30) : vchar("30"));
    }
}

TEST_F(Coll, inserting_at_a_cursor_on_row_two_shifts_the_later_rows)
{
    Ints l({10, 20, 30});
    coll_curs_t k;
    ASSERT_EQ(tqz_coll_open(&l.v.c, &k), 0);
    ASSERT_EQ(tqz_coll_pos(&l.v.c, &k, 2), 0);
    Bytes el = I(15);
    // Position -1 means the row of the open cursor. Inserting 15 there gives 10, 15, 20, 30, and
    // the cursor stays on row 2, now the new element.
    ASSERT_EQ(tqz_coll_insert(&l.v.c, el.data(), 4, -1), 0);
    EXPECT_EQ(k.cs_pos, 2);
    char *p = nullptr;
    int n;
    ASSERT_EQ(tqz_coll_pos(&l.v.c, &k, 2), 0);
    EXPECT_EQ(ints(&l.v.c), (std::vector<int>{10, 15, 20, 30}));
    /* An insert at a row through a LIST with the cursor open takes the cursor's row. */
    Bytes el2 = I(12);
    // Row 4 is asked for, yet 12 lands on row 2, where the cursor is.
    ASSERT_EQ(tqz_coll_insert(&l.v.c, el2.data(), 4, 4), 0);
    EXPECT_EQ(ints(&l.v.c), (std::vector<int>{10, 12, 15, 20, 30}));
    (void)p;
    (void)n;
    // Closed here because an open cursor would override the row numbers passed below.
    tqz_coll_close(&l.v.c, &k);
    /* Without a cursor the row is the position; beyond the end it appends. */
    Bytes el3 = I(99), el4 = I(1);
    // The list has five elements, so row 9 lies past the end and 99 goes last.
    ASSERT_EQ(tqz_coll_insert(&l.v.c, el3.data(), 4, 9), 0);
    ASSERT_EQ(tqz_coll_insert(&l.v.c, el4.data(), 4, 1), 0);
    ASSERT_EQ(tqz_coll_tuple(&l.v.c), 0);
    EXPECT_EQ(ints(&l.v.c), (std::vector<int>{1, 10, 12, 15, 20, 30, 99}));
}

TEST_F(Coll, set_rules_refuse_duplicates_and_fold_updates_onto_held_values)
{
    Ints s({1, 2, 3}, SQLSET);
    Bytes two = I(2);
    // A duplicate is not an error: the insert returns 0 and the cardinality stays at 3, so callers
    // cannot tell from the return code whether an element was added.
    EXPECT_EQ(tqz_coll_insert(&s.v.c, two.data(), 4, 0), 0);
    EXPECT_EQ(s.v.c.cl_cardinality, 3);
    coll_curs_t k;
    ASSERT_EQ(tqz_coll_open(&s.v.c, &k), 0);
    ASSERT_EQ(tqz_coll_pos(&s.v.c, &k, 1), 0);
    Bytes three = I(3);
    // Row 1 holds 1 and is changed to 3, which the SET already has. The updated row goes away
    // instead of leaving a second 3, so {1, 2, 3} becomes {2, 3}.
    ASSERT_EQ(tqz_coll_update(&s.v.c, &k, three.data(), 4), 0);
    tqz_coll_close(&s.v.c, &k);
    EXPECT_EQ(ints(&s.v.c), (std::vector<int>{2, 3}));
    Bytes pos = I(1);
    // A SET has no order, so a row position is refused even for a value it does not hold.
    EXPECT_EQ(tqz_coll_insert(&s.v.c, pos.data(), 4, 1), -9980);
}

TEST_F(Coll, updates_keep_inserts_as_inserts_and_fixed_images_change_in_place)
{
    Ints l({10, 20});
    Bytes thirty = I(30), forty = I(40), eleven = I(11);
    // The image holds 10 and 20; this third element lives in the change log until a rebuild.
    ASSERT_EQ(tqz_coll_insert(&l.v.c, thirty.data(), 4, 0), 0);
    coll_curs_t k;
    ASSERT_EQ(tqz_coll_open(&l.v.c, &k), 0);
    ASSERT_EQ(tqz_coll_pos(&l.v.c, &k, 3), 0);
    ASSERT_EQ(tqz_coll_update(&l.v.c, &k, forty.data(), 4), 0);
    auto *log = static_cast<changelog_t *>(l.v.c.cl_log);
    ASSERT_NE(log, nullptr);
    // Updating a pending insert rewrites its log entry. The entry stays a CH_INSERT and no second
    // one follows, since the image has no row 3 that an update could apply to.
    EXPECT_EQ(log->ch_modtype, CH_INSERT);
    EXPECT_EQ(log->ch_next, nullptr);
    ASSERT_EQ(tqz_coll_pos(&l.v.c, &k, 1), 0);
    ASSERT_EQ(tqz_coll_update(&l.v.c, &k, eleven.data(), 4), 0);
    EXPECT_EQ(ldlong(l.v.c.cl_data), 11); /* in place, no log entry */
    EXPECT_EQ(static_cast<changelog_t *>(l.v.c.cl_log)->ch_next, nullptr);
    Bytes bad = I(1).substr(0, 2);
    // An integer must be four bytes; a shorter value is refused before anything is written.
    EXPECT_EQ(tqz_coll_update(&l.v.c, &k, bad.data(), 2), -9973);
    coll_curs_t other;
    ASSERT_EQ(tqz_coll_open(&l.v.c, &other), 0);
    ASSERT_EQ(tqz_coll_pos(&l.v.c, &other, 1), 0);
    // Both cursors are now on row 1, and a change through one would alter the row under the other,
    // so the update is refused.
    EXPECT_EQ(tqz_coll_update(&l.v.c, &k, eleven.data(), 4), -9982);
    // The delete is refused as well, with a code of its own.
    EXPECT_EQ(tqz_coll_delete(&l.v.c, &k, 0), -9981);
    // other is already open, and opening it again is an error.
    EXPECT_EQ(tqz_coll_open(&l.v.c, &other), -9987);
    // A value with open cursors is not freed, so the cursors must be closed first, as the next
    // lines do.
    EXPECT_EQ(tqz_coll_free(&l.v.c), -9984);
    tqz_coll_close(&l.v.c, &other);
    tqz_coll_close(&l.v.c, &k);
    // Closing a cursor that is no longer open is reported as -1.
    EXPECT_EQ(tqz_coll_close(&l.v.c, &k), -1);
    ASSERT_EQ(tqz_coll_tuple(&l.v.c), 0);
    EXPECT_EQ(ints(&l.v.c), (std::vector<int>{11, 20, 40}));
}

/* A scripted mix of edits on a variable LIST against a plain vector model. */
TEST_F(Coll, mixed_edits_on_a_variable_list_match_a_model_before_and_after_rebuild)
{
    Val v(make_ti({{21, 0, 0}, {13, 20, 1}}));
    std::vector<std::string> model;
    // It changes at a rebuild alone, because edits go to the log and leave the old image with its
    // trailer in place.
    int trailer = 0; /* trailer bytes of the image as last rebuilt */
    // Compares through a cursor, so pending log entries and image elements are seen as one
    // sequence.
    auto check = [&] {
        std::vector<Bytes> want;
        for (const std::string &s : model)
            want.push_back(vchar(s.c_str()));
        EXPECT_EQ(walk(&v.c), want);
        EXPECT_EQ(v.c.cl_cardinality, static_cast<int>(model.size()));
    };
    unsigned seed = 7;
    // A small generator with a fixed seed, so a failing step can be repeated. It uses the bits
    // from 16 up, as the low bits of such a generator have short periods.
    auto rnd = [&](int n) { seed = seed * 1103515245u + 12345u; return static_cast<int>((seed >> 16) % static_cast<unsigned>(n)); };
    for (int step = 0; step < 400; ++step) {
        int op = rnd(4);
        // The step number makes each text unique, so an element in the wrong place cannot pass for
        // another.
        std::string text = "e" + std::to_string(step);
        Bytes el = vchar(text.c_str());
        if (op == 0 || model.empty()) {
            // Yields 0 to size + 1. With three elements, 0 and 4 both append, while 1 to 3 insert
            // before that row; the model below draws the same line.
            int at = rnd(static_cast<int>(model.size()) + 2);
            ASSERT_EQ(tqz_coll_insert(&v.c, el.data(), static_cast<int>(el.size()), at), 0);
            if (at == 0 || at > static_cast<int>(model.size()))
                model.push_back(text);
            else
                model.insert(model.begin() + (at - 1), text);
        } else if (op == 1) {
            int row = rnd(static_cast<int>(model.size())) + 1;
            // Edits by row number with no cursor held by the test.
            ASSERT_EQ(tqz_coll_update_pos(&v.c, row, el.data(), static_cast<int>(el.size())), 0);
            model[static_cast<size_t>(row - 1)] = text;
        } else if (op == 2) {
            int row = rnd(static_cast<int>(model.size())) + 1;
            coll_curs_t k;
            ASSERT_EQ(tqz_coll_open(&v.c, &k), 0);
            ASSERT_EQ(tqz_coll_pos(&v.c, &k, row), 0);
            ASSERT_EQ(tqz_coll_delete(&v.c, &k, 0), 0);
            tqz_coll_close(&v.c, &k);
            model.erase(model.begin() + (row - 1));
        } else if (rnd(5) == 0) {
            ASSERT_EQ(tqz_coll_tuple(&v.c), 0);
            EXPECT_EQ(v.c.cl_log, nullptr);
            // Four bytes for the marker and four per element: five elements give 24. An empty
            // value is rebuilt to no image, so it has no trailer.
            trailer = model.empty() ? 0 : 4 * static_cast<int>(model.size()) + 4;
        }
        check();
        int len = 0;
        for (const std::string &s : model)
            len += static_cast<int>(s.size()) + 1;
        // cl_len is the length byte and text of each current element, plus the trailer of the last
        // rebuilt image, even when pending edits have since changed the number of elements.
        EXPECT_EQ(v.c.cl_len, len + trailer) << step;
    }
    ASSERT_EQ(tqz_coll_tuple(&v.c), 0);
    check();
}

TEST_F(Coll, edit_errors_leave_the_value_as_it_was)
{
    Ints l({1, 2});
    Val row(make_ti({{22, 0, 0}, {2, 4, 1}}), H("00000001 ffffffff 00000000"));
    coll_curs_t k;
    ASSERT_EQ(tqz_coll_open(&row.c, &k), 0);
    ASSERT_EQ(tqz_coll_pos(&row.c, &k, 1), 0);
    // A ROW has a fixed set of fields, so one cannot be deleted.
    EXPECT_EQ(tqz_coll_delete(&row.c, &k, 0), -9974);
    tqz_coll_close(&row.c, &k);

    Val notnull(make_ti({{21, 0, 0}, {0x102, 4, 1}}));
    // 0x80000000 is the bit pattern that stands for an INTEGER NULL, which the 0x100 bit in the
    // element type forbids.
    Bytes null_int = I(static_cast<int32_t>(0x80000000));
    EXPECT_EQ(tqz_coll_insert(&notnull.c, null_int.data(), 4, 0), -9978);
    EXPECT_EQ(notnull.c.cl_cardinality, 0);

    l.v.c.cl_flags |= COLL_ISNULL;
    Bytes one = I(1);
    // While the value itself is NULL, both inserting and rebuilding are refused.
    EXPECT_EQ(tqz_coll_insert(&l.v.c, one.data(), 4, 0), -9976);
    EXPECT_EQ(tqz_coll_tuple(&l.v.c), -9976);
    // Cleared again so that the same value can serve the forward-only checks.
    l.v.c.cl_flags &= ~COLL_ISNULL;

    /* Forward-only values take one step at a time. */
    l.v.c.cl_flags |= COLL_FWDONLY;
    ASSERT_EQ(tqz_coll_open(&l.v.c, &k), 0);
    // A freshly opened cursor stands before row 1, so row 2 is two steps away and refused. The
    // refusal leaves the cursor usable, and row 1 is still reached below.
    EXPECT_EQ(tqz_coll_pos(&l.v.c, &k, 2), -9944);
    EXPECT_EQ(tqz_coll_pos(&l.v.c, &k, 1), 0);
    tqz_coll_close(&l.v.c, &k);

    /* A ROW whose field count differs from its type is not rebuilt. */
    Bytes extra = I(5);
    row.c.cl_cardinality = 1;
    // The extra field is accepted as a pending edit; the count is checked at the rebuild, where
    // two elements meet a type with one field.
    ASSERT_EQ(tqz_coll_insert(&row.c, extra.data(), 4, 0), 0);
    Bytes before = row.image();
    EXPECT_EQ(tqz_coll_tuple(&row.c), -9989);
    EXPECT_EQ(row.image(), before);
    // The log is kept along with the old image, so a failed rebuild loses neither.
    EXPECT_NE(row.c.cl_log, nullptr);
}

TEST_F(Coll, deleting_every_element_empties_the_value)
{
    Val empty(make_ti({{19, 0, 0}, {2, 4, 1}}));
    // Never opened: with a last argument of 1 the delete takes all elements and needs no cursor
    // position.
    coll_curs_t k{};
    EXPECT_EQ(tqz_coll_delete(&empty.c, &k, 1), 0);
    // An empty value counts as hashed, so COLL_HASHOK is the one flag left besides type ownership.
    EXPECT_EQ(empty.c.cl_flags & ~COLL_OWNTYPE, COLL_HASHOK);
    Ints l({1, 2, 3});
    EXPECT_EQ(tqz_coll_delete(&l.v.c, &k, 1), 0);
    EXPECT_EQ(l.v.c.cl_cardinality, 0);
    // The image is dropped as well, without waiting for a rebuild.
    EXPECT_EQ(l.v.c.cl_data, nullptr);
    EXPECT_TRUE(walk(&l.v.c).empty());
}

TEST_F(Coll, type_queries_answer_for_elements_and_fields)
{
    Val row(make_ti({{22, 0, 0}, {5, 0x1002, 1, "d"}, {13, 20, 1, "s"}, {21, 0, 1, "l"}, {2, 4, 2}}));
    int type, notnull, size, length;
    EXPECT_EQ(tqz_coll_elem_type_nonull(&row.c, 1, &type, &notnull, &size, &length), 0);
    EXPECT_EQ(type, 5);
    // Length 0x1002 is precision 16 and scale 2. A DECIMAL takes one byte and then one per two
    // digits: 1 + 8 = 9.
    EXPECT_EQ(size, 9);
    // The ROW has three fields. The fifth entry, at level 2, is the element of the LIST and is not
    // counted as a field 4.
    EXPECT_EQ(tqz_coll_elem_type_nonull(&row.c, 4, &type, &notnull, &size, &length), -1);
    EXPECT_EQ(type, -1);
    // VARCHAR(20) with its length byte takes 21, more than the 9 of the DECIMAL.
    EXPECT_EQ(tqz_coll_elem_len(&row.c), 21);
    coll_typeinfo_t *blk = nullptr;
    // Field 3 comes back as a type of its own: the LIST entry and the entry below it, with levels
    // 1 and 2 shifted down to 0 and 1.
    ASSERT_EQ(tqz_coll_elem_typeinfo(&row.c, &blk, 3), 0);
    ASSERT_EQ(blk->count, 2);
    EXPECT_EQ(blk->entry[0].type, 21);
    EXPECT_EQ(blk->entry[0].level_no, 0);
    EXPECT_EQ(blk->entry[1].level_no, 1);
    // A scalar field has no inner type; the output pointer is set to null and does not keep the
    // earlier block.
    EXPECT_EQ(tqz_coll_elem_typeinfo(&row.c, &blk, 1), -9969);
    EXPECT_EQ(blk, nullptr);
    Ints s({1}, SQLSET);
    // Asking by field number applies to a ROW; for a SET the element type comes from the call on
    // the next line.
    EXPECT_EQ(tqz_coll_elem_type_nonull(&s.v.c, 1, &type, nullptr, nullptr, nullptr), -9972);
    EXPECT_EQ(tqz_coll_elem_type(&s.v.c), 2);
    EXPECT_EQ(tqz_coll_elem_len(&s.v.c), 4);
}

/* ---- nested elements ------------------------------------------------------------ */

char *aligned(char *buf, int mod)
{
    // Rounds up to a multiple of 8 and then adds mod, so the buffer needs up to 7 + mod bytes to
    // spare. A mod of 5 puts p + 3 on a multiple of 8.
    auto a = (reinterpret_cast<uintptr_t>(buf) + 7) & ~uintptr_t{7};
    return reinterpret_cast<char *>(a + static_cast<uintptr_t>(mod));
}

TEST_F(Coll, nested_elements_copy_between_kinds)
{
    char src_buf[64], dst_buf[96];
    char *src = aligned(src_buf, 0);
    tqz_coll_null(src);
    // A NULL element is three bytes, a length of 1 and a one, with no descriptor, so the target
    // needs no alignment.
    EXPECT_EQ(collcopy(src, dst_buf, nullptr, 0, COLL_NEST_INLINE), 3);
    EXPECT_EQ(Bytes(dst_buf, 3), H("000101"));

    Val inner(make_ti({{21, 0, 0}, {2, 4, 1}}), H("00000005 00000006"));
    ASSERT_EQ(tqz_coll_set_nested_coll(&inner.c, src), 0);
    // Offset 8 holds the kind word, 8 for a reference, and offset 12 the hash of the elements,
    // which the call worked out.
    EXPECT_EQ(Bytes(src + 8, 4), H("00000008"));
    EXPECT_EQ(ldlong(src + 12), 5 ^ 6);
    /* At an address where p + 3 is a multiple of 8 the descriptor is at offset 3. */
    char *dst = aligned(dst_buf, 5);
    // Three header bytes, eight for kind and hash and eight for the two integers make 19. The
    // two-byte length in front does not count itself, hence 0x11 = 17.
    EXPECT_EQ(collcopy(src, dst, nullptr, 0, COLL_NEST_INLINE), 19);
    EXPECT_EQ(Bytes(dst, 19), H("0011 00 00000001 00000003 00000005 00000006"));
    /* Back to an aligned address: padding to offset 8. */
    char *again = aligned(dst_buf, 40);
    EXPECT_EQ(collcopy(dst, again, nullptr, 0, COLL_NEST_INLINE), 24);
    EXPECT_EQ(Bytes(again, 24), H("0016 00 0000000000 00000001 00000003 00000005 00000006"));
    // An inline kind of 3 is not one that can be asked for.
    EXPECT_EQ(collcopy(dst, again, nullptr, 0, 3), -9875);
    // Length 10 with the word 7 at offset 8, which is no known kind. It is copied to an aligned
    // address first so that the kind is looked for at that offset.
    char junk[16] = {0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    char junk_buf[32];
    char *j = aligned(junk_buf, 0);
    memcpy(j, junk, sizeof junk);
    EXPECT_EQ(collcopy(j, again, nullptr, 0, COLL_NEST_INLINE), -9875);

    /* Loading a kind-8 element refers to the source image; freeing the target keeps it. */
    coll_t t{};
    ASSERT_EQ(tqz_coll_init(&t, make_ti({{21, 0, 0}, {2, 4, 1}}), 0, nullptr, 0), 0);
    t.cl_flags |= COLL_OWNTYPE;
    ASSERT_EQ(tqz_coll_put_coll(&t, src), 0);
    EXPECT_EQ(t.cl_data, inner.c.cl_data);
    EXPECT_FALSE(t.cl_flags & COLL_OWNDATA);
    EXPECT_EQ(ints(&t), (std::vector<int>{5, 6}));
    /* An inline one is copied. */
    ASSERT_EQ(tqz_coll_put_coll(&t, dst), 0);
    EXPECT_TRUE(t.cl_flags & COLL_OWNDATA);
    EXPECT_EQ(ints(&t), (std::vector<int>{5, 6}));
    /* A NULL one makes the target NULL and empty with its hash current. */
    ASSERT_EQ(tqz_coll_put_coll(&t, tqz_coll_null(dst_buf)), 0);
    EXPECT_TRUE(t.cl_flags & COLL_ISNULL);
    EXPECT_TRUE(t.cl_flags & COLL_HASHOK);
    EXPECT_EQ(t.cl_datalen, 0);
    EXPECT_EQ(t.cl_cardinality, 0);
    tqz_coll_free(&t);
    // t first borrowed this image and was later freed; inner must still have its elements.
    EXPECT_EQ(ints(&inner.c), (std::vector<int>{5, 6}));

    inner.c.cl_flags |= COLL_ISNULL;
    // Filled with nines so that the three bytes of the NULL element must really be written.
    char nul[4] = {9, 9, 9, 9};
    EXPECT_EQ(tqz_coll_set_nested_coll(&inner.c, nul), 0);
    EXPECT_EQ(Bytes(nul, 3), H("000101"));
}

/* SET(SET(INTEGER)): nested constructors arrive by reference and are rebuilt inline. */
TEST_F(Coll, sets_of_sets_take_referenced_elements_and_rebuild_them_inline)
{
    Val outer(make_ti({{19, 0, 0}, {19, 0, 1}, {2, 4, 2}}));
    // Keeps the inner values alive, because the inserted elements refer to their images until the
    // rebuild copies them.
    std::vector<std::unique_ptr<Val>> inners;
    for (auto img : {H("00000001 00000002"), H("00000003"), H("00000002 00000001")}) {
        inners.push_back(std::make_unique<Val>(make_ti({{19, 0, 0}, {2, 4, 1}}), img));
        char buf[COLL_NESTREF_SIZE + 8];
        char *p = aligned(buf, 0);
        ASSERT_EQ(tqz_coll_set_nested_coll(&inners.back()->c, p), 0);
        ASSERT_EQ(tqz_coll_insert(&outer.c, p, COLL_NESTREF_SIZE, 0), 0);
    }
    /* {2, 1} equals {1, 2}: the SET keeps two elements. */
    EXPECT_EQ(outer.c.cl_cardinality, 2);
    char null_el[3];
    tqz_coll_null(null_el);
    ASSERT_EQ(tqz_coll_insert(&outer.c, null_el, 3, 0), 0);
    ASSERT_EQ(tqz_coll_tuple(&outer.c), 0);
    /* Elements at offsets 0 (aligned: e = 8) and 24 (e = 8) and the NULL at 44. */
    EXPECT_EQ(outer.image(), H("0016 00 0000000000 00000001 00000003 00000001 00000002") +
                                 H("0012 00 0000000000 00000001 00000003 00000003") + H("000101") +
                                 H("ffffffff 0000002c 00000018 00000000"));
    // The hash of {1, 2} is 1 ^ 2 = 3 and that of {3} is 3, so they cancel to 0. The NULL element
    // adds nothing.
    EXPECT_EQ(outer.c.cl_hashvalue, 3 ^ 3);
    /* Read back through a caller buffer: a kind-8 element pointing into the image. */
    coll_curs_t k;
    ASSERT_EQ(tqz_coll_open(&outer.c, &k), 0);
    char buf[COLL_NESTREF_SIZE + 8];
    char *p = aligned(buf, 0);
    int n;
    // p is not null this time, so the element is written to the caller's buffer, which has to be
    // aligned and COLL_NESTREF_SIZE long.
    ASSERT_EQ(tqz_coll_next(&outer.c, &k, &p, &n), 0);
    EXPECT_EQ(ldlong(p + 8), COLL_NEST_REF);
    tqz_coll_close(&outer.c, &k);

    /* The rebuilt value travels and compares equal to the original. */
    Bytes form = store(&outer.c, 1);
    coll_t back{};
    ASSERT_EQ(ldcollection_n(form.data(), static_cast<int>(form.size()), &back, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(tqz_coll_equal(&outer.c, &back), 0);
    /* Membership of a nested value. */
    Val probe(make_ti({{19, 0, 0}, {2, 4, 1}}), H("00000002 00000001"));
    char pb[COLL_NESTREF_SIZE + 8];
    char *pp = aligned(pb, 0);
    ASSERT_EQ(tqz_coll_set_nested_coll(&probe.c, pp), 0);
    // -9874 means found and 0 not found. {2, 1} matches the held {1, 2} because the nested values
    // are compared as SETs.
    EXPECT_EQ(tqz_coll_inpred(&back, pp, COLL_NESTREF_SIZE, 0, nullptr, nullptr), -9874);
    tqz_coll_free(&back);
}

TEST_F(Coll, rebuilding_moves_nested_elements_to_the_padding_of_their_new_offsets)
{
    Val outer(make_ti({{21, 0, 0}, {19, 0, 1}, {2, 4, 2}}));
    Val one(make_ti({{19, 0, 0}, {2, 4, 1}}), H("00000003"));
    Val two(make_ti({{19, 0, 0}, {2, 4, 1}}), H("00000001 00000002"));
    for (Val *v : {&one, &two}) {
        char buf[COLL_NESTREF_SIZE + 8];
        char *p = aligned(buf, 0);
        ASSERT_EQ(tqz_coll_set_nested_coll(&v->c, p), 0);
        ASSERT_EQ(tqz_coll_insert(&outer.c, p, COLL_NESTREF_SIZE, 0), 0);
    }
    /* Pending, each element sits aligned in its log entry: 16 + payload. */
    EXPECT_EQ(outer.c.cl_len, 20 + 24);
    ASSERT_EQ(tqz_coll_tuple(&outer.c), 0);
    /* At offset 0 the descriptor is at 8; at offset 20, (20 + 3) mod 8 = 7 puts it at 4. */
    EXPECT_EQ(outer.image(), H("0012 00 0000000000 00000001 00000003 00000003") +
                                 H("0012 00 00 00000001 00000003 00000001 00000002") +
                                 H("ffffffff 00000014 00000000"));
    // 20 + 20 + 12 for the trailer. The second element shrank from 24 bytes to 20 as its padding
    // went from 5 bytes to 1.
    EXPECT_EQ(outer.c.cl_datalen, 52);
    /* Read back, the second element is the set {1, 2}. */
    coll_t t{};
    ASSERT_EQ(tqz_coll_init(&t, make_ti({{19, 0, 0}, {2, 4, 1}}), 0, nullptr, 0), 0);
    t.cl_flags |= COLL_OWNTYPE;
    std::vector<Bytes> els = walk(&outer.c);
    ASSERT_EQ(els.size(), 2u);
    // Read where it lies in the image and not from the copy in els, since the padding depends on
    // the address and a copy at another alignment would be misread.
    ASSERT_EQ(tqz_coll_put_coll(&t, outer.c.cl_data + 20), 0);
    EXPECT_EQ(ints(&t), (std::vector<int>{1, 2}));
    tqz_coll_free(&t);

    /* A copy is rebuilt first and owns an image of its own. */
    Ints l({1, 2});
    Bytes three = I(3);
    ASSERT_EQ(tqz_coll_insert(&l.v.c, three.data(), 4, 0), 0);
    coll_t copy{};
    ASSERT_EQ(tqz_coll_init(&copy, make_ti({{21, 0, 0}, {2, 4, 1}}), 0, nullptr, 0), 0);
    copy.cl_flags |= COLL_OWNTYPE;
    // Copying changes the source too: its pending insert of 3 is folded into its image before the
    // bytes are taken.
    ASSERT_EQ(tqz_coll_copy(&copy, &l.v.c), 0);
    EXPECT_EQ(l.v.c.cl_log, nullptr);
    EXPECT_NE(copy.cl_data, l.v.c.cl_data);
    EXPECT_EQ(ints(&copy), (std::vector<int>{1, 2, 3}));
    tqz_coll_free(&copy);
}

/* ---- comparison, hashing and membership ---------------------------------------- */

TEST_F(Coll, equality_follows_the_kind_of_collection)
{
    struct Case {
        const char *what;
        int kind;
        std::initializer_list<int> a, b;
        int expected;
    } cases[] = {
        {"sets in another order", SQLSET, {1, 2, 3}, {3, 1, 2}, 0},
        {"lists in another order", SQLLIST, {1, 2, 3}, {3, 1, 2}, -1},
        {"lists alike", SQLLIST, {1, 2, 3}, {1, 2, 3}, 0},
        {"multisets with equal hashes", SQLMULTISET, {1, 2, 3}, {5, 6, 3}, -1},
        {"multisets with repeats", SQLMULTISET, {1, 1, 2}, {1, 2, 1}, 0},
        {"multisets with other repeats", SQLMULTISET, {1, 1, 2}, {1, 2, 2}, -1},
        {"different sizes", SQLSET, {1, 2}, {1, 2, 3}, -1},
        {"empty sets", SQLSET, {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Ints a(c.a, c.kind), b(c.b, c.kind);
        EXPECT_EQ(tqz_coll_equal(&a.v.c, &b.v.c), c.expected);
    }
    Ints m1({1, 2, 3}, SQLMULTISET), m2({5, 6, 3}, SQLMULTISET);
    ASSERT_EQ(tqz_coll_hash(&m1.v.c), 0);
    ASSERT_EQ(tqz_coll_hash(&m2.v.c), 0);
    // 1 ^ 2 ^ 3 and 5 ^ 6 ^ 3 are both 0, so the hashes cannot separate these MULTISETs and the
    // elements themselves have to be compared.
    EXPECT_EQ(m1.v.c.cl_hashvalue, 0);
    EXPECT_EQ(m2.v.c.cl_hashvalue, 0);

    Ints s({1}, SQLSET), l({1}, SQLLIST);
    // Different kinds are an error and not merely unequal, even with the same elements.
    EXPECT_EQ(tqz_coll_equal(&s.v.c, &l.v.c), -9602);
    s.v.c.cl_flags |= COLL_ISNULL;
    int isnull = 0;
    // With a NULL operand the result is -1 and isnull tells the caller that the answer is unknown,
    // even for a value compared with itself.
    EXPECT_EQ(mi_tqz_coll_equal(&s.v.c, &s.v.c, nullptr, &isnull), -1);
    EXPECT_EQ(isnull, 1);
}

TEST_F(Coll, char_elements_differing_in_trailing_blanks_are_equal_and_opaque_ones_never)
{
    // Eight bytes are two CHAR(4) elements, blank-padded; the two SETs hold them in opposite
    // order.
    Val a(make_ti({{19, 0, 0}, {0, 4, 1}}), Bytes("ab  cd  "));
    Val b(make_ti({{19, 0, 0}, {0, 4, 1}}), Bytes("cd  ab  "));
    EXPECT_EQ(tqz_coll_equal(&a.c, &b.c), 0);
    Val v1(make_ti({{21, 0, 0}, {13, 9, 1}}));
    Val v2(make_ti({{21, 0, 0}, {13, 9, 1}}));
    Bytes x = vchar("ab"), y = vchar("ab  ");
    tqz_coll_insert(&v1.c, x.data(), static_cast<int>(x.size()), 0);
    tqz_coll_insert(&v2.c, y.data(), static_cast<int>(y.size()), 0);
    EXPECT_EQ(tqz_coll_equal(&v1.c, &v2.c), 0);

    for (int t : {SQLBOOL, SQLLVARCHAR, SQLUDTVAR}) {
        Val p(make_ti({{21, 0, 0}, {t, 1, 1}})), q(make_ti({{21, 0, 0}, {t, 1, 1}}));
        // With no elements there is nothing to compare, so two empty values of an opaque type are
        // equal.
        EXPECT_EQ(tqz_coll_equal(&p.c, &q.c), 0) << t; /* both empty */
        Bytes el = H("00 00000001 74");
        tqz_coll_insert(&p.c, el.data(), 6, 0);
        tqz_coll_insert(&q.c, el.data(), 6, 0);
        // The bytes are the same on both sides, yet elements of these types do not compare equal
        // here.
        EXPECT_EQ(tqz_coll_equal(&p.c, &q.c), -1) << t;
    }
}

TEST_F(Coll, hashes_are_order_independent_and_skip_null_nested_elements)
{
    Ints a({7, 9, 11}, SQLLIST), b({11, 7, 9}, SQLLIST);
    ASSERT_EQ(tqz_coll_hash(&a.v.c), 0);
    ASSERT_EQ(tqz_coll_hash(&b.v.c), 0);
    // XOR ignores order, so two LISTs that compare unequal may share a hash: 7 ^ 9 ^ 11 = 5 in
    // either order. A hash match alone does not prove equality.
    EXPECT_EQ(a.v.c.cl_hashvalue, 7 ^ 9 ^ 11);
    EXPECT_EQ(a.v.c.cl_hashvalue, b.v.c.cl_hashvalue);
    /* Text hash of "ab": h = ('a' << 4) + 'b' = 1650, mod 211 = 173. */
    Val t(make_ti({{19, 0, 0}, {0, 2, 1}}), Bytes("ab"));
    ASSERT_EQ(tqz_coll_hash(&t.c), 0);
    EXPECT_EQ(t.c.cl_hashvalue, 1650 % 211);

    Val n(make_ti({{19, 0, 0}, {19, 0, 1}, {2, 4, 2}}));
    char el[3];
    tqz_coll_null(el);
    ASSERT_EQ(tqz_coll_insert(&n.c, el, 3, 0), 0);
    ASSERT_EQ(tqz_coll_tuple(&n.c), 0);
    // The NULL element is left out of the hash but still counts in the cardinality.
    EXPECT_EQ(n.c.cl_hashvalue, 0);
    EXPECT_EQ(n.c.cl_cardinality, 1);
}

TEST_F(Coll, membership_finds_values_and_skips_the_row_asked)
{
    Ints s({4, 5, 6}, SQLSET);
    Bytes five = I(5), seven = I(7);
    EXPECT_EQ(tqz_coll_inpred(&s.v.c, five.data(), 4, 0, nullptr, nullptr), -9874);
    // The fourth argument names a row to leave out. 5 is held in row 2 alone, so with that row
    // skipped it is not found.
    EXPECT_EQ(tqz_coll_inpred(&s.v.c, five.data(), 4, 2, nullptr, nullptr), 0);
    EXPECT_EQ(tqz_coll_inpred(&s.v.c, seven.data(), 4, 0, nullptr, nullptr), 0);
    rval_t cell{};
    cell.type = SQLDECIMAL;
    // A DECIMAL 6 against INTEGER elements: the types differ but the values match.
    deccvint(6, &cell.value.dec);
    EXPECT_EQ(tqz_coll_valuet_inpred(&s.v.c, &cell, 0, nullptr, nullptr), -9874);
    s.v.c.cl_flags |= COLL_ISNULL;
    // A NULL collection gives neither answer, neither found nor absent, but -1.
    EXPECT_EQ(tqz_coll_inpred(&s.v.c, five.data(), 4, 0, nullptr, nullptr), -1);
}

TEST_F(Coll, membership_compares_across_types_as_the_evaluator_does)
{
    /* A text against INTEGER elements compares as DECIMAL. */
    Ints s({4, 5, 6}, SQLSET);
    struct Text {
        const char *text;
        int expected;
    } texts[] = {{"5", -9874}, {" 5.0 ", -9874}, {"7", 0}};
    for (const Text &t : texts) {
        SCOPED_TRACE(t.text);
        // " 5.0 " matches 5 as a number, which it would not do as text.
        rval_t cell = text_cell(t.text);
        EXPECT_EQ(tqz_coll_valuet_inpred(&s.v.c, &cell, 0, nullptr, nullptr), t.expected);
    }
    /* A DATETIME of another qualifier is extended to the common one: YEAR TO DAY
     * 1999-12-31 is 1999-12-31 00:00:00. */
    const int yd = TU_DTENCODE(8, TU_YEAR, TU_DAY), ys = TU_DTENCODE(14, TU_YEAR, TU_SECOND);
    Val days(make_ti({{19, 0, 0}, {SQLDTIME, yd, 1}}));
    for (const char *text : {"1999-12-30", "1999-12-31"}) {
        rval_t v{};
        v.type = SQLDTIME;
        // For a DATETIME cell prec holds the qualifier, and it must agree with the one the value
        // was parsed with.
        v.prec = static_cast<int16_t>(yd);
        ASSERT_EQ(rstrdtime(text, &v.value.dec, yd), 0);
        char el[8];
        ASSERT_EQ(rvaldata(&v, el, SQLDTIME, yd), 0);
        // YEAR TO DAY has eight digits, so the stored value is 1 + 4 = 5 bytes of the larger
        // buffer.
        ASSERT_EQ(tqz_coll_insert(&days.c, el, 5, 0), 0);
    }
    struct Stamp {
        const char *text;
        int expected;
    } stamps[] = {{"1999-12-31 00:00:00", -9874}, {"1999-12-31 00:00:01", 0}};
    for (const Stamp &t : stamps) {
        SCOPED_TRACE(t.text);
        rval_t cell{};
        cell.type = SQLDTIME;
        cell.prec = static_cast<int16_t>(ys);
        ASSERT_EQ(rstrdtime(t.text, &cell.value.dec, ys), 0);
        // The stored date extends to midnight, so the stamp one second later does not match.
        EXPECT_EQ(tqz_coll_valuet_inpred(&days.c, &cell, 0, nullptr, nullptr), t.expected);
    }
    /* A FLOAT against SMALLFLOAT elements compares in single precision. */
    Val floats(make_ti({{19, 0, 0}, {SQLSMFLOAT, 4, 1}}));
    rval_t f{};
    f.type = SQLSMFLOAT;
    f.value.fval = 0.1f;
    char el[4];
    ASSERT_EQ(rvaldata(&f, el, SQLSMFLOAT, 4), 0);
    ASSERT_EQ(tqz_coll_insert(&floats.c, el, 4, 0), 0);
    rval_t d{};
    d.type = SQLFLOAT;
    d.value.dval = 0.1;
    // 0.1f widened to double is not 0.1, so a comparison in double precision would miss. Rounding
    // the FLOAT to single precision gives the same value.
    EXPECT_EQ(tqz_coll_valuet_inpred(&floats.c, &d, 0, nullptr, nullptr), -9874);
    // Floats near 0.1 are about 7.5e-9 apart, so a difference of 1e-7 remains after rounding and
    // the value is not found.
    d.value.dval = 0.1000001;
    EXPECT_EQ(tqz_coll_valuet_inpred(&floats.c, &d, 0, nullptr, nullptr), 0);
}

TEST_F(Coll, intervals_with_wide_first_fields_compare_and_are_found)
{
    /* INTERVAL YEAR(n) TO YEAR holding 5 years, in LISTs alike and as a member. */
    for (int n : {9, 18, 19, 24}) {
        SCOPED_TRACE(n);
        // n is the number of digits in the first and only field, chosen to cover odd and even
        // widths.
        const int q = TU_DTENCODE(n, TU_YEAR, TU_YEAR);
        rval_t v{};
        v.type = SQLINTERVAL;
        v.prec = static_cast<int16_t>(q);
        ASSERT_EQ(rstrinv("5", &v.value.dec, q), 0);
        char el[16];
        ASSERT_EQ(rvaldata(&v, el, SQLINTERVAL, q), 0);
        // One byte and then one per two digits, rounded up: 9, 18, 19 and 24 digits take 6, 10, 11
        // and 13 bytes.
        int size = (n + 3) >> 1;
        Val a(make_ti({{21, 0, 0}, {SQLINTERVAL, q, 1}})), b(make_ti({{21, 0, 0}, {SQLINTERVAL, q, 1}}));
        ASSERT_EQ(tqz_coll_insert(&a.c, el, size, 0), 0);
        ASSERT_EQ(tqz_coll_insert(&b.c, el, size, 0), 0);
        EXPECT_EQ(tqz_coll_equal(&a.c, &b.c), 0);
        EXPECT_EQ(tqz_coll_valuet_inpred(&a.c, &v, 0, nullptr, nullptr), -9874);
    }
}

TEST_F(Coll, rows_compare_field_by_field_and_nested_fields_as_values)
{
    /* ROW(a INTEGER, b CHAR(3), c SET(INTEGER)). */
    auto row = [](int a, const char *b, std::initializer_list<int> c) {
        auto v = std::make_unique<Val>(make_ti({{22, 0, 0}, {2, 4, 1, "a"}, {0, 3, 1, "b"}, {19, 0, 1, "c"}, {2, 4, 2}}));
        Bytes x = I(a), y(b);
        // A CHAR(3) field has to be exactly three bytes, so "xy" is padded with a blank.
        y.resize(3, ' ');
        EXPECT_EQ(tqz_coll_insert(&v->c, x.data(), 4, 0), 0);
        EXPECT_EQ(tqz_coll_insert(&v->c, y.data(), 3, 0), 0);
        Bytes img;
        for (int e : c)
            img += I(e);
        // Local to the lambda, while the inserted element refers to its image.
        Val inner(make_ti({{19, 0, 0}, {2, 4, 1}}), img);
        char buf[COLL_NESTREF_SIZE + 8];
        char *p = aligned(buf, 0);
        EXPECT_EQ(tqz_coll_set_nested_coll(&inner.c, p), 0);
        EXPECT_EQ(tqz_coll_insert(&v->c, p, COLL_NESTREF_SIZE, 0), 0);
        // Has to run before the return: it copies the nested SET into v's image, after which inner
        // may go away.
        EXPECT_EQ(tqz_coll_tuple(&v->c), 0);
        return v;
    };
    struct Case {
        const char *what;
        int a1;
        const char *b1;
        std::initializer_list<int> c1;
        int a2;
        const char *b2;
        std::initializer_list<int> c2;
        int expected;
    } cases[] = {
        {"alike", 7, "xy", {1, 2}, 7, "xy", {1, 2}, 0},
        {"nested set in another order", 7, "xy", {1, 2}, 7, "xy", {2, 1}, 0},
        {"a number differs", 7, "xy", {1, 2}, 8, "xy", {1, 2}, -1},
        {"a text differs", 7, "xy", {1, 2}, 7, "xz", {1, 2}, -1},
        {"the nested set differs", 7, "xy", {1, 2}, 7, "xy", {1, 3}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto x = row(c.a1, c.b1, c.c1), y = row(c.a2, c.b2, c.c2);
        EXPECT_EQ(tqz_coll_equal(&x->c, &y->c), c.expected);
        // Compared both ways round, as the result must not depend on which side comes first.
        EXPECT_EQ(tqz_coll_equal(&y->c, &x->c), c.expected);
    }
}

/* ---- type text ------------------------------------------------------------------ */

TEST_F(Coll, type_text_of_collections_and_rows)
{
    // A type list and its expected text. Length 0x1002 prints as decimal(16,2), while a low byte
    // of 0xff prints no scale. A field named "(expression)" is printed without its name, and the
    // 0x100 bit adds "not null" after the whole type, nested or not.
    struct Case {
        std::initializer_list<E> type;
        const char *text;
    } cases[] = {
        {{{19, 0, 0}, {0x102, 4, 1}}, "set(integer not null)"},
        {{{0x116, 0, 0}, {2, 4, 1, "a"}, {0x105, 0x1002, 1, "b"}, {21, 0, 1, "c"}, {13, 20, 2}},
         "row(a integer, b decimal(16,2) not null, c list(varchar(20)))"},
        {{{22, 0, 0}, {2, 4, 1, "(expression)"}, {5, 0x10ff, 1, "d"}}, "row(integer, d decimal(16))"},
        {{{20, 0, 0}, {0x116, 0, 1}, {0, 3, 2}}, "multiset(row(char(3)) not null)"},
        {{{21, 0, 0}, {10, (14 << 8) | (0 << 4) | 10, 1}}, "list(datetime year to second)"},
    };
    for (const Case &c : cases) {
        coll_typeinfo_t *ti = make_ti(c.type);
        char *text = nullptr;
        ASSERT_EQ(tqz_cltypetostr(ti, 0, &text), 0) << c.text;
        EXPECT_STREQ(text, c.text);
        // The text is allocated for the caller, who frees it apart from the type block.
        free(text);
        free(ti);
    }
    coll_typeinfo_t *bad = make_ti({{19, 0, 0}, {30, 4, 1}});
    char *text = nullptr;
    // Type 30 has no name to print, so the call fails as a whole instead of giving partial text.
    EXPECT_EQ(tqz_cltypetostr(bad, 0, &text), -1);
    free(bad);

    Val named(make_ti({{22 | 0x1000, 0, 0}, {2, 4, 1, "a"}}));
    // A type passed to tqz_coll_init as not declared by the caller is held in cl_svr_typeinfo.
    auto *ti = static_cast<coll_typeinfo_t *>(named.c.cl_svr_typeinfo);
    // Seven characters with no terminator; xtype_nm_len carries the length and the returned copy
    // is terminated.
    memcpy(ti->entry[0].xtype_name, "point_t", 7);
    ti->entry[0].xtype_nm_len = 7;
    char *x = tqz_cl_get_row_xtype(&named.c);
    EXPECT_STREQ(x, "point_t");
    free(x);
    // Set to 5 so that the 0 expected below must have been written by the call.
    int isnull = 5;
    EXPECT_EQ(tqz_cl_card(&named.c, &isnull), 0);
    EXPECT_EQ(isnull, 0);
    EXPECT_EQ(tqz_cl_card(nullptr, &isnull), -1814);
}

/* ---- debug output --------------------------------------------------------------- */

TEST_F(Coll, hex_dumps_fold_repeated_rows_and_pad_the_last_one)
{
    // Forty-eight zero bytes are three equal rows: the first is printed and two are folded. Twenty
    // bytes leave four in the last row, which is padded so that its text lines up with the row
    // above.
    struct Case {
        Bytes data;
        std::string text;
    } cases[] = {
        {Z(48), "    0: 00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 ........ ........\n"
                "\t****** dup output suppressed 2 rows\n\n"},
        {Bytes("ABCDEFGHIJKLMNOPQRST"),
         "    0: 41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50 ABCDEFGH IJKLMNOP\n"
         "   16: 51 52 53 54                                      QRST\n\n"},
        {Bytes(), "\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        tqz_hex_dump(static_cast<int>(c.data.size()), c.data.data());
        std::string out = testing::internal::GetCapturedStdout();
        // The first line ends with an address that changes from run to run, so it is checked up to
        // that address and the exact comparison starts after its newline.
        size_t nl = out.find('\n');
        EXPECT_EQ(out.substr(0, out.find(" bytes @ 0x")), std::to_string(c.data.size()));
        EXPECT_EQ(out.substr(nl + 1), c.text);
    }
    Ints l({1}, SQLLIST);
    // The debug setting is global. It is cleared again right after the dump so that other tests
    // print nothing extra.
    tqz_set_debug(TQZ_DBG_TYPES);
    testing::internal::CaptureStdout();
    tqz_dump(&l.v.c, "here");
    std::string out = testing::internal::GetCapturedStdout();
    tqz_set_debug(0);
    EXPECT_NE(out.find("Dumping collection in here\n"), std::string::npos);
    EXPECT_NE(out.find("\tLIST cl_len = 4, cl_datalen = 4\n"), std::string::npos);
    EXPECT_NE(out.find("\t\ttype: integer 2 (0x2)/xid=0\n"), std::string::npos);
}

} // namespace
