// Turns value cells into their asc and nonasc texts and back, and checks the text, the number of
// characters consumed and where the memory ends up. A value begins with a type letter, lower case
// when initialised and upper case when not, and containers hold the texts of their members, so the
// readers recurse. The fixture's read and round_trip carry most tests; a consumed count equal to
// the text size shows that nothing was left over. Refusals are judged by the message on top of the
// error stack, which therefore has to be cleared before each attempt, and by the blocks and child
// contexts left in ctx. Prototypes are kept in a registry that outlives the contexts, so what was
// read earlier can matter to a later read.
#define QVD_SRC "tests/acc/dtxt_test"
/* The asc and nonasc text forms: writing, reading back, and refusing malformed or
 * oversized texts without leaving anything allocated. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "acc/cpst.h"
#include "acc/dary.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/tabl.h"
#include "acc_fixture.h"

namespace {

class DtxtTest : public acc_test::AccTest {
  protected:
    std::string asc(const Dval &c) { return text(Dutl_dval2asc(ctx, nullptr, &c)); }
    std::string nonasc(const Dval &c) { return text(Dutl_dval2nonasc(ctx, nullptr, &c)); }
    // Copies by stored length, because a nonasc text may contain NUL bytes.
    static std::string text(const Dstr *d) { return std::string(Dstr_getstr(d), static_cast<size_t>(Dstr_length(d))); }

    /* Reads one value of the given form and answers the number of characters consumed,
     * or -1 on failure. */
    int64_t read(const std::string &t, Dval *cell, bool raw = false, MTXID where = MTXID_BAD)
    {
        // MTXID_BAD stands for the fixture's ctx, since a member can't be a default argument.
        MTXID m = where == MTXID_BAD ? ctx : where;
        // The readers are bounded by this pointer and not by a NUL, so raw bytes can appear
        // anywhere in the text.
        const char *end = t.data() + t.size();
        const char *after = raw ? Dutl_nonasc2dval_n(m, t.data(), end, cell) : Dutl_asc2dval_n(m, t.data(), end, cell);
        return after == nullptr ? -1 : after - t.data();
    }
    /* Reads a text and writes it back in the same form. */
    std::string round_trip(const std::string &t, bool raw = false)
    {
        // Also checks that the reader took the whole text; otherwise a tail that was ignored could
        // go unnoticed when only the rewritten part is compared.
        Dval c;
        EXPECT_EQ(read(t, &c, raw), static_cast<int64_t>(t.size())) << t;
        return raw ? nonasc(c) : asc(c);
    }
};

TEST_F(DtxtTest, writers_give_the_documented_texts)
{
    // An uninitialised array still points at a cell, its element prototype, and is written as M
    // and the text of that prototype.
    Dval proto = uninit(BT_INTEGER);
    Dval arr;
    Dval_fill(&arr, BT_ARRAY, DVF_ABSP, ctx, 0);
    Dval_set_ptr(&arr, &proto);
    EXPECT_EQ(asc(arr), "MA");
    Dval one = integer(1), two = integer(2);
    // The first insertion initialises the array. Its text is then "m3,1Aa1a2": three slots
    // counting the prototype, each one cell wide, then the prototype A and the two elements. An
    // initialised array without elements is therefore "m1,1A" and not a count of 0.
    Dary_insert(&arr, 0, &one);
    Dary_insert(&arr, 1, &two);
    Dval empty;
    Dval_fill(&empty, BT_ARRAY, DVF_ABSP, ctx, 0);
    Dval_set_ptr(&empty, &proto);
    Dary_initialize(&empty, 0);

    Dval body[3];
    // The first cell of a composite body holds the size of the body with itself included, 3 here,
    // while the text gives just the members: "p2".
    Dval_fill(&body[0], BT_INTEGER, DVF_INIT, MTXID_BAD, 3);
    body[1] = integer(5);
    body[2] = string(ctx, "x");
    Dval comp;
    Dval_fill(&comp, BT_COMP, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(&comp, body);
    Dval gen = integer(7);
    Dval_set_generic(&gen, 1);
    Dval unassigned;
    Dval_fill(&unassigned, BT_GENERIC, 0, MTXID_BAD, 0);
    Dval f;
    Dval_fill(&f, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
    Dval_set_fval(&f, 1.5f);

    struct Case {
        const char *what;
        Dval cell;
        std::string text;
    } cases[] = {
        {"integer", integer(42), "a42"},
        {"negative integer", integer(-5), "a-5"},
        {"uninitialised integer", uninit(BT_INTEGER), "A"},
        {"time", scalar(BT_TIME, 99), "j99"},
        {"string", string(ctx, "it's"), "l4,it'Gs"},
        {"uninitialised string", uninit(BT_STRING), "L"},
        {"array", arr, "m3,1Aa1a2"},
        {"empty array", empty, "m1,1A"},
        {"composite", comp, "p2a5l1,x"},
        {"generic", gen, "oa7"},
        {"unassigned generic", unassigned, "O"},
        {"binary", binary(ctx, std::string("\x01\xff", 2)), "s2,01FF"},
        {"float", f, "k1.5"},
        {"void", scalar(BT_VOID, 0), "q"},
        {"uninitialised void", uninit(BT_VOID), "Q"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(asc(c.cell), c.text) << c.what;
    // Index 11 is the binary row, so a row added above it moves this. The nonasc form keeps the
    // same letter and count, but puts the two bytes there as they are instead of four hex digits.
    EXPECT_EQ(nonasc(cases[11].cell), std::string("s2,\x01\xff", 5));
}

TEST_F(DtxtTest, escaped_strings_use_only_printable_characters_and_read_back)
{
    // Seven characters with the three quote marks among them, then three bytes outside printable
    // ASCII and a tilde: 11 in all, which is the count expected in front.
    std::string raw = std::string("a'b\"c`d") + "\x01\x85\xe9" + "~";
    Dval s = string(ctx, raw.c_str());
    std::string t = asc(s);
    for (unsigned char ch : t)
        EXPECT_TRUE(ch >= 0x20 && ch <= 0x7f) << int(ch);
    EXPECT_EQ(t.substr(0, 4), "l11,");
    Dval back;
    ASSERT_EQ(read(t, &back), static_cast<int64_t>(t.size()));
    EXPECT_EQ(text_of(back), raw);
    EXPECT_EQ(Dval_get_utlval(&back), ctx);
    EXPECT_EQ(Dval_get_dvflags(&back), DVF_INIT | DVF_ABSP);
}

// Tests the fast scan against a slow one written out here, so both must be changed together if the
// escapes change.
TEST_F(DtxtTest, long_strings_escape_every_special_byte_wherever_it_falls_in_a_run)
{
    /* Plain runs are scanned eight bytes at a time: each byte that needs an escape is
     * put at every offset of a run of 40 plain characters, and the text must be the
     * bytewise escape of the string and read back to it. */
    const std::string specials = std::string("'\"`") + "\x01\x1f\x7f\x80\x9f\xa0\xff";
    for (char special : specials) {
        for (size_t at = 0; at < 40; at++) {
            std::string raw(40, 'x');
            raw[at] = special;
            // Keeps plain text behind the special byte even at offset 39, so the scan has to
            // resume after the escape.
            raw += "tail of plain text";
            Dval s = string(ctx, raw.c_str());
            std::string t = asc(s);
            std::string want = "l" + std::to_string(raw.size()) + ",";
            // The loop variable is unsigned because plain char may be signed, and then no byte
            // would ever compare as 0x80 or more.
            for (unsigned char ch : raw) {
                // Control bytes and the two quotes move up by 0x20, so a single quote, 0x27,
                // becomes G. Bytes 0x80 to 0x9f move down by 0x20 behind a double quote: 0x85
                // gives e. Higher ones lose 0x80 behind a backquote: 0xe9 gives i. The backquote
                // itself takes "@", which lies below the characters that 0x80 to 0x9f produce, so
                // the two can't be confused. 0x7f counts as plain.
                if (ch == '\'') want += "'G";
                else if (ch == '"') want += "'B";
                else if (ch == '`') want += "\"@";
                else if (ch < 0x20) want += std::string("'") + static_cast<char>(ch + 0x20);
                else if (ch >= 0x80 && ch <= 0x9f) want += std::string("\"") + static_cast<char>(ch - 0x20);
                else if (ch >= 0xa0) want += std::string("`") + static_cast<char>(ch - 0x80);
                else want += static_cast<char>(ch);
            }
            ASSERT_EQ(t, want) << "byte " << int(static_cast<unsigned char>(special)) << " at " << at;
            Dval back;
            ASSERT_EQ(read(t, &back), static_cast<int64_t>(t.size()));
            ASSERT_EQ(text_of(back), raw) << "byte " << int(static_cast<unsigned char>(special)) << " at " << at;
        }
    }
    /* A text whose count asks for more characters than a long plain run holds. */
    Dval none;
    // One text is a character short of its count; the other has 39 characters and then an escape
    // mark with nothing behind it, which must not be taken as the fortieth.
    EXPECT_EQ(read("l41," + std::string(40, 'x'), &none), -1);
    EXPECT_EQ(read("l40," + std::string(39, 'x') + "'", &none), -1);
}

// The NUL moves up by 0x20 like other control bytes and so appears as a quote and a blank. Reading
// takes all nine characters of the text, though the string that results ends at the NUL.
TEST_F(DtxtTest, a_nul_in_a_string_is_written_escaped_and_reads_back_cut)
{
    Dval s;
    Dval_fill(&s, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(&s, Dstr_create(ctx, "ab\0cd", 5));
    EXPECT_EQ(asc(s), "l5,ab' cd");
    Dval back;
    ASSERT_EQ(read("l5,ab' cd", &back), 9);
    EXPECT_EQ(text_of(back), "ab");
}

TEST_F(DtxtTest, binaries_differ_by_form_and_read_back_alike_when_nested)
{
    // Includes a NUL, and a comma like the one that ends the count, so a raw reader has to go by
    // the count and not look for separators.
    std::string bytes("\x00\x7f\xff,", 4);
    Dval b = binary(ctx, bytes);
    Dval_set_generic(&b, 1);
    // Puts the generic binary into an array of one element: two slots with the prototype O, then
    // the element.
    std::string a = "m2,1O" + asc(b), n = "m2,1O" + nonasc(b);
    EXPECT_EQ(a, "m2,1Oos4,007FFF2C");
    EXPECT_NE(a, n);
    for (bool raw : {false, true}) {
        Dval arr;
        const std::string &t = raw ? n : a;
        ASSERT_EQ(read(t, &arr, raw), static_cast<int64_t>(t.size()));
        Dval *e = Dary_index(&arr, 0, 0);
        ASSERT_NE(e, nullptr);
        Dval_set_generic(e, 0);
        auto *body = static_cast<Bnry *>(Dval_get_ptr(e));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(Bnry_getptr(body)), 4), bytes);
    }
}

// A letter without digits is an initialised 0, and an upper-case letter takes no number. Reading
// stops at the first character that doesn't belong: "a-12a3" gives -12 after four characters and
// leaves "a3". The void letter takes nothing after it, even when a value follows.
TEST_F(DtxtTest, scalars_consume_exactly_their_text)
{
    struct Case {
        std::string text;
        int bt;
        bool init;
        int32_t value;
        int64_t consumed;
    } cases[] = {
        {"a", BT_INTEGER, true, 0, 1},      {"A", BT_INTEGER, false, 0, 1},    {"a42x", BT_INTEGER, true, 42, 3},
        {"a-12a3", BT_INTEGER, true, -12, 4}, {"g7", BT_CV, true, 7, 2},       {"b1", BT_BOOLEAN, true, 1, 2},
        {"qa1", BT_VOID, true, 0, 1},       {"Ja", BT_TIME, false, 0, 1},
    };
    for (const Case &c : cases) {
        Dval cell;
        EXPECT_EQ(read(c.text, &cell), c.consumed) << c.text;
        EXPECT_EQ(Dval_get_basetype(&cell), c.bt);
        EXPECT_EQ(Dval_is_init(&cell), c.init);
        EXPECT_EQ(Dval_get_ival(&cell), c.value);
        EXPECT_EQ(Dval_get_utlval(&cell), MTXID_BAD);
    }
}

// The exponent has to be taken in full, sign included. If the reader stopped after "k1", the next
// element would begin at "e" and the array would fall apart.
TEST_F(DtxtTest, a_float_with_an_exponent_inside_an_array_leaves_the_next_element_intact)
{
    Dval arr;
    ASSERT_EQ(read("m3,1Kk1e+20k-2.5", &arr), 16);
    EXPECT_EQ(Dval_get_fval(Dary_index(&arr, 0, 0)), 1e20f);
    EXPECT_EQ(Dval_get_fval(Dary_index(&arr, 1, 0)), -2.5f);
}

// Widths and composite counts are in cells, not members. In "p5a1p1l1,zl1,y" the outer strings and
// numbers take one cell each and the nested composite takes three: its own cell, the size cell of
// its body and its one member. That is also why an array of two-member composites has width 4.
TEST_F(DtxtTest, containers_round_trip)
{
    const char *texts[] = {
        "m3,1Ll1,al2,bc",
        "m3,4p2ALp2a1l1,xp2a2l0,",
        "p5a1p1l1,zl1,y",
        "m2,1MAm3,1Aa1a2",
        "m2,1Ooa5",
        "m1,1Q",
        "oq",
        "a42",
        "A",
        "l4,it'Gs",
        "m3,1Aa1a2",
        "m1,1A",
        "p2a5l1,x",
        "oa7",
        "O",
        "s2,01FF",
        "k1.5",
        "kinf",
        "k-inf",
        "p0",
        "p5a1p2a2l1,x",
        "m2,1Oop2a1a2",
    };
    for (const char *t : texts)
        EXPECT_EQ(round_trip(t), t);
    // Sizes are given because the data holds a NUL: 8 characters of text and then three raw bytes,
    // a comma among them.
    std::string raw = std::string("m2,1Ss3,", 8) + std::string("\0,\xff", 3);
    EXPECT_EQ(round_trip(raw, true), raw);
}

TEST_F(DtxtTest, the_nonasc_text_made_as_a_block_is_the_text_written_to_a_string)
{
    /* Values whose texts need the block to grow: from nothing, in many small steps, by
     * escapes behind a long run, and past the first room at once. */
    std::string many = "m300,1L";
    for (int i = 0; i < 299; i++)
        many += "l3,ab" + std::to_string(i % 10);
    // Places 70 double quotes in the text, the first after 500 plain characters and then one in
    // every 997.
    std::string quoted(70000, 'q');
    for (size_t i = 500; i < quoted.size(); i += 997)
        quoted[i] = '"';
    std::vector<Dval> cells;
    for (const std::string &t : {std::string("a42"), std::string("L"), std::string("O"),
                                 std::string("m3,4p2ALp2a1l1,xp2a2l0,"), std::string("p5a1p2a2l1,x"), many,
                                 "l70000," + std::string(70000, 'z'),
                                 std::string("m2,1Ss3,", 8) + std::string("\0,\xff", 3)}) {
        // The cell is copied into the vector, while the memory it points to stays in ctx, so the
        // copies remain usable after this loop.
        Dval c;
        ASSERT_EQ(read(t, &c, true), static_cast<int64_t>(t.size())) << t.substr(0, 20);
        cells.push_back(c);
    }
    cells.push_back(string(ctx, quoted.c_str()));
    for (Dval &c : cells) {
        const std::string want = nonasc(c);
        SCOPED_TRACE(want.substr(0, 20));
        // Counted after the expected text is made, since the string behind that text stays in ctx
        // and would spoil the count.
        int blocks = Mtx_block_count(ctx);
        int32_t length = -1;
        char *block = Dutl_dval2nonasc_block(ctx, &c, &length);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Mtx_block_count(ctx), blocks + 1);
        ASSERT_EQ(length, static_cast<int32_t>(want.size()));
        // Compares inside EXPECT_TRUE so that a mismatch doesn't print two texts of up to 70000
        // characters and more.
        EXPECT_TRUE(std::string(block, static_cast<size_t>(length)) == want);
        // The terminating NUL is present but not included in the reported length.
        EXPECT_EQ(block[length], '\0');
        Mtx_free(ctx, block);
        /* Memory running out at any step leaves no block and no message behind. */
        for (int nth = 1; nth < 12; nth++) {
            // A short text may need fewer allocations than nth and succeed. The block is then
            // freed, so both outcomes must end at the same block count.
            acc_test::FailingAlloc::arm(nth);
            char *b = Dutl_dval2nonasc_block(ctx, &c, &length);
            acc_test::FailingAlloc::disarm();
            if (b != nullptr)
                Mtx_free(ctx, b);
            EXPECT_EQ(Mtx_block_count(ctx), blocks) << nth;
            EXPECT_EQ(estk_pop(0), 0) << nth;
        }
    }
}

// Strings need memory of their own, so their array gets an element context below the one read
// into, and each string names it as owner. An array of integers has nothing to own and makes no
// such context.
TEST_F(DtxtTest, an_array_of_strings_keeps_its_elements_in_its_element_context)
{
    Dval arr;
    ASSERT_EQ(read("m3,1Ll1,al1,b", &arr), 13);
    MTXID emtx = Dary_elmtmtxid(&arr);
    ASSERT_NE(emtx, MTXID_BAD);
    EXPECT_EQ(Mtx_parent(emtx), ctx);
    EXPECT_EQ(Dval_get_utlval(Dary_index(&arr, 1, 0)), emtx);
    Dval ints;
    ASSERT_EQ(read("m2,1Aa1", &ints), 7);
    EXPECT_EQ(Dary_elmtmtxid(&ints), MTXID_BAD);
}

// Reading the same prototype twice gives the same cell, even after the first context is closed.
// The cell is thus shared between arrays and must not be changed or freed through one of them.
TEST_F(DtxtTest, an_uninitialised_array_prototype_outlives_the_context_it_was_read_in)
{
    Dval arr;
    ASSERT_EQ(read("MA", &arr, false, other), 2);
    auto *proto = static_cast<Dval *>(Dval_get_ptr(&arr));
    Mtx_close(other);
    EXPECT_EQ(Dval_get_basetype(proto), BT_INTEGER);
    Dval again;
    ASSERT_EQ(read("MA", &again), 2);
    EXPECT_EQ(Dval_get_ptr(&again), proto);
}

TEST_F(DtxtTest, malformed_and_oversized_texts_are_refused_and_leave_nothing_allocated)
{
    // Generic marks nested 200 deep around a plain number: well-formed at each step, but refused
    // for its depth.
    std::string deep(200, 'o');
    deep += "a1";
    // With the size cell, 997 members make a body of 998 cells, which is accepted; one member more
    // makes 999 and is refused.
    std::string big998 = "p997" + std::string(997, 'A');
    /* Composites nested 150 deep, each holding the next: "p298p296...p2p0". */
    std::string deepcpst;
    // Each level adds two cells to the one around it, the nested composite's own cell and the size
    // cell of its body, so k levels further in need 2 * k.
    for (int k = 149; k >= 0; k--)
        deepcpst += "p" + std::to_string(2 * k);
    std::string big999 = "p998" + std::string(998, 'A');
    // The number tells which reader refused: 5300 for a missing or unknown letter, 5400 for
    // strings and binaries, 4404 for arrays, 4902 for composites. An inner failure keeps its own
    // number: "m3,1Ll1,al1" gives 5400, because it is the second string that lacks its text. The
    // overlong counts make sure that a number too large for 32 bits isn't wrapped into a small
    // valid one.
    struct Case {
        std::string text;
        int msgno;
    } cases[] = {
        {"", 5300},
        {"x12", 5300},
        {"@", 5300},
        {"R", 5300},
        {"l3x", 5400},
        {"lx", 5400},
        {"l5,ab", 5400},
        {"l2,a'", 5400},
        {"l99999999999999,a", 5400},
        {"s3,01", 5400},
        {"s", 5400},
        {"m", 4404},
        {"m0,1", 4404},
        {"m2", 4404},
        {"m2,0A", 4404},
        {"m2,1000A", 4404},
        {"m900000,1A", 4404},
        {"m3,1Aa1l1,x", 4404},
        {"m2,1Ap1a1", 4404},
        {"m2,4p2a1a2p1a1", 4404},
        {"m2,2a1a2", 4404},
        {"m3,1Ll1,al1", 5400},
        {"p", 4902},
        {"p5a1", 4902},
        {"p2p5a1a2a3a4a5", 4902},
        {big999, 4902},
        {"p2l1,xl3", 5400},
        {"p2a1", 4902},
        {"p1", 4902},
        {"m2147483647,1A", 4404},
        {"m2147483648,1Aa1", 4404},
        {"m99999999999999999999999,1A", 4404},
        {"m3,1A", 4404},
        {"MMMM", 4404},
        {"o", 5300},
        {deep, 5300},
        {std::string(150, 'M') + "A", 4404},
        {deepcpst, 4902},
    };
    for (const Case &c : cases) {
        // Without this, the message of an earlier row could satisfy the check on the top of the
        // stack.
        estk_clear(0);
        // Taken for each row. The refused read may have made element contexts before it failed, so
        // blocks and child contexts are both checked.
        int blocks = Mtx_block_count(ctx);
        Dval cell;
        EXPECT_EQ(read(c.text, &cell), -1) << c.text.substr(0, 30);
        EXPECT_EQ(estk_top(0), c.msgno) << c.text.substr(0, 30);
        EXPECT_EQ(estk_topsev(0), EMI_WARNING);
        EXPECT_EQ(Mtx_block_count(ctx), blocks) << c.text.substr(0, 30);
        EXPECT_EQ(Mtx_first_child(ctx), MTXID_BAD) << c.text.substr(0, 30);
    }
    Dval ok;
    EXPECT_EQ(read(big998, &ok), static_cast<int64_t>(big998.size()));
    EXPECT_EQ(Cpst_bodysize(&ok), 998);
}

// Here the end is the first NUL. "l5,ab" is therefore two characters into its five when the text
// ends, and is refused, while "l2,ab!" is read up to the exclamation mark. A null text answers
// null.
TEST_F(DtxtTest, the_unbounded_forms_stop_at_the_nul)
{
    Dval cell;
    EXPECT_EQ(Dutl_asc2dval(ctx, "l5,ab", &cell), nullptr);
    EXPECT_EQ(estk_top(0), 5400);
    const char *t = "l2,ab!";
    EXPECT_EQ(Dutl_asc2dval(ctx, t, &cell), t + 5);
    EXPECT_EQ(Dutl_asc2dval(ctx, nullptr, &cell), nullptr);
    // The bounded call gets all six bytes and reads "a", NUL and "b". The other one sees the text
    // end at the NUL, with one of three bytes there, and refuses.
    const char raw[] = "s3,a\0b";
    EXPECT_EQ(Bnry_nonasc2dval_n(ctx, raw, raw + 6, &cell), raw + 6);
    EXPECT_EQ(Bnry_nonasc2dval(ctx, raw, &cell), nullptr);
}

// The general reader picks a family by the letter; called directly, a family refuses any other
// letter with 5300, even a valid one such as "a" for strings.
TEST_F(DtxtTest, family_readers_take_only_their_own_letter)
{
    const char *t = "a1";
    Dval cell;
    EXPECT_EQ(Dstr_asc2dval(ctx, t, t + 2, &cell), nullptr);
    EXPECT_EQ(estk_top(0), 5300);
    const char *g = "O";
    EXPECT_EQ(Gnrc_asc2dval(ctx, g, g + 1, &cell), g + 1);
    EXPECT_EQ(Dval_get_basetype(&cell), BT_GENERIC);
    EXPECT_EQ(Dval_get_gnrcbt(&cell), BT_VOID);
    EXPECT_EQ(Dval_get_utlval(&cell), ctx);
    /* An inline composite is placed after the cell when there is room for it. */
    Dval run[4];
    const char *p = "p2a1a2";
    // Two members need three cells after run[0]: the size and the members, so the second one lands
    // in run[3]. The body is reached by a relative pointer because it lies next to its cell. With
    // room for two, the same text is refused.
    EXPECT_EQ(Cpst_asc2dval(ctx, p, p + 6, run, 0, 3), p + 6);
    EXPECT_TRUE(Dval_is_relp(&run[0]));
    EXPECT_EQ(Dval_get_ival(&run[3]), 2);
    EXPECT_EQ(Cpst_asc2dval(ctx, p, p + 6, run, 0, 2), nullptr);
    EXPECT_EQ(estk_top(0), 4902);
}

// The nested bodies lie inside the outer one: cell 0 holds the size 9, cell 1 the first integer,
// cell 2 the nested composite, cell 3 its size 5, cell 4 its integer, cell 5 the innermost one,
// cell 6 its size 2, and cells 7 and 8 the strings x and y. Only the outermost body is reached by
// an absolute pointer.
TEST_F(DtxtTest, nested_composites_read_inline_and_name_their_member_types)
{
    Dval c;
    ASSERT_EQ(read("p8a1p4a2p1l1,xl1,y", &c), 18);
    EXPECT_TRUE(Dval_is_absp(&c));
    EXPECT_EQ(Cpst_bodysize(&c), 9);
    Dval *body = Cpst_getbody(&c);
    EXPECT_TRUE(Dval_is_relp(&body[2]));
    EXPECT_EQ(Dval_get_ival(&body[3]), 5);
    EXPECT_TRUE(Dval_is_relp(&body[5]));
    EXPECT_EQ(Dval_get_ival(&body[6]), 2);
    EXPECT_EQ(Dutl_btname(&c), std::string("*composite*(integer,*composite*(integer,*composite*(string)),string)"));
    EXPECT_EQ(text_of(body[7]), "x");
    EXPECT_EQ(text_of(body[8]), "y");
    EXPECT_EQ(Dval_get_utlval(&body[8]), ctx);
}

// A number too large stops at the nearest limit of int32_t, but its digits are still consumed to
// the last one; otherwise the leftover digits would be read as the next value.
TEST_F(DtxtTest, numbers_beyond_their_width_saturate_and_floats_round_to_single_precision)
{
    struct Case {
        std::string text;
        int32_t value;
    } ints[] = {
        {"a2147483647", INT32_MAX},
        {"a2147483648", INT32_MAX},
        {"a-2147483648", INT32_MIN},
        {"a-99999999999999999999999", INT32_MIN},
    };
    for (const Case &c : ints) {
        Dval cell;
        EXPECT_EQ(read(c.text, &cell), static_cast<int64_t>(c.text.size())) << c.text;
        EXPECT_EQ(Dval_get_ival(&cell), c.value) << c.text;
    }
    Dval f;
    ASSERT_EQ(read("k0.1x", &f), 4);
    EXPECT_EQ(Dval_get_fval(&f), 0.1f);
    // The writer shows the float widened to double, so 0.1 comes out with the digits its single
    // precision really holds. The longer text reads back to the same float.
    EXPECT_EQ(asc(f), "k0.1000000014901161");
    // Overflow gives infinity, and a letter without a number gives 0 after one character; neither
    // counts as a malformed text.
    ASSERT_EQ(read("k1e+999", &f), 7);
    EXPECT_TRUE(std::isinf(Dval_get_fval(&f)));
    ASSERT_EQ(read("kx", &f), 1);
    EXPECT_EQ(Dval_get_fval(&f), 0.0f);
    /* Only an exponent as the writer gives one belongs to the float: a collector value
     * written after it stays a member of its own. */
    Dval c;
    // The letter "e" starts a value of its own, so "99e696" is ambiguous. Without a sign it can't
    // be an exponent as written here, and it becomes the members 99 and 696.
    ASSERT_EQ(read("p2k99e696", &c), 9);
    EXPECT_EQ(Dval_get_fval(Cpst_getbody(&c) + 1), 99.0f);
    EXPECT_EQ(Dval_get_ival(Cpst_getbody(&c) + 2), 696);
    // These have a sign and still divide into two members. If the float took the exponent, the
    // second member would be missing.
    for (const char *t : {"p2k1.5e-5", "p2k0e-133", "p2k1.5e-10"}) {
        ASSERT_EQ(read(t, &c), static_cast<int64_t>(strlen(t))) << t;
        EXPECT_LT(Dval_get_ival(Cpst_getbody(&c) + 2), 0) << t;
    }
    /* Floats the writer gives with a negative exponent read back whole. */
    for (float v : {1.5e-05f, 1e-20f, -3.25e-38f, 1e-45f}) {
        Dval_fill(&f, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
        Dval_set_fval(&f, v);
        // Puts a real exponent directly in front of a second value that looks like one, as in
        // "e-05e-17". The float has to take the first and leave the other.
        std::string t = "p2" + asc(f) + "e-17";
        ASSERT_EQ(read(t, &c), static_cast<int64_t>(t.size())) << t;
        EXPECT_EQ(Dval_get_fval(Cpst_getbody(&c) + 1), v) << t;
        EXPECT_EQ(Dval_get_ival(Cpst_getbody(&c) + 2), -17) << t;
    }
}

TEST_F(DtxtTest, a_failed_allocation_anywhere_in_a_read_leaves_nothing_behind)
{
    const std::string text = "m3,1Omm2,1Ll3,abcop2l1,xs2,0102";
    int failures = 0;
    for (int nth = 1; nth < 80; nth++) {
        int blocks = Mtx_block_count(ctx);
        Dval cell;
        acc_test::FailingAlloc::arm(nth);
        int64_t got = read(text, &cell);
        acc_test::FailingAlloc::disarm();
        if (got < 0) {
            failures++;
            // Compared with the count from before this round's read, so a leftover is tied to the
            // allocation number printed with it.
            EXPECT_EQ(Mtx_block_count(ctx), blocks) << nth;
            EXPECT_EQ(Mtx_first_child(ctx), MTXID_BAD) << nth;
        } else {
            EXPECT_EQ(got, static_cast<int64_t>(text.size()));
            EXPECT_EQ(asc(cell), text);
            Dutl_free(&cell);
        }
        estk_clear(0);
    }
    EXPECT_GT(failures, 5);
}

// Adds tables from strings to integers, with short ways to store and look up a value by its key.
class DtxtTablTest : public DtxtTest {
  protected:
    // Members, not locals of table(), because the cell returned there points at them: the key
    // prototype first, then the value prototype.
    Dval protos[2];
    Dval table()
    {
        Dval_fill(&protos[0], BT_STRING, 0, MTXID_BAD, 0);
        Dval_fill(&protos[1], BT_INTEGER, 0, MTXID_BAD, 0);
        Dval t;
        // Without the initialised flag this is a table that holds just its prototypes; the first
        // put makes the real one.
        Dval_fill(&t, BT_TABLE, DVF_ABSP, ctx, 0);
        Dval_set_ptr(&t, protos);
        return t;
    }
    // With 1, Tabl_index answers a slot even for a new key. The slot is then overwritten whole,
    // which is fine for integers because they own no memory.
    void put(Dval *t, const char *key, int32_t value)
    {
        Dval k = string(ctx, key);
        Dval *slot = Tabl_index(t, &k, 1);
        ASSERT_NE(slot, nullptr);
        Dval_fill(slot, BT_INTEGER, DVF_INIT, MTXID_BAD, value);
    }
    // With 0, a missing key gives null, reported as -999. The tests must not store that value, or
    // the two cases would look alike.
    int32_t get(Dval *t, const char *key)
    {
        Dval k = string(ctx, key);
        Dval *slot = Tabl_index(t, &k, 0);
        return slot == nullptr ? -999 : Dval_get_ival(slot);
    }
};

// In "n0,-1Q" the limit is 0, the cursor -1 and the default an uninitialised void; the array of
// keys and the array of values follow, each with its prototype. Once the limit is 2, adding z
// replaces x in the first slot, and the cursor is written as 0.
TEST_F(DtxtTablTest, a_table_is_written_as_limit_cursor_default_keys_and_values)
{
    Dval t = table();
    EXPECT_EQ(asc(t), "NLA");
    put(&t, "x", 1);
    put(&t, "y", 2);
    EXPECT_EQ(asc(t), "n0,-1Qm3,1Ll1,xl1,ym3,1Aa1a2");
    Tabl_set_size(&t, 2);
    put(&t, "z", 3);
    std::string text = asc(t);
    EXPECT_EQ(text, "n2,0Qm3,1Ll1,zl1,ym3,1Aa3a2");
    // Both forms agree here because the table holds no binary.
    EXPECT_EQ(nonasc(t), text);

    Dval back;
    ASSERT_EQ(read(text, &back, false, other), static_cast<int64_t>(text.size()));
    EXPECT_EQ(Tabl_size(&back), 2);
    EXPECT_EQ(get(&back, "z"), 3);
    EXPECT_EQ(get(&back, "y"), 2);
    EXPECT_EQ(Dval_get_utlval(&back), other);
    // The table has a context of its own below the one it was read into, not below that of the
    // table it was written from.
    EXPECT_EQ(Mtx_parent(static_cast<Tabl *>(Dval_get_ptr(&back))->mtxid), other);
    EXPECT_EQ(asc(back), text);
    /* The cursor read back goes on evicting where the written table would have. */
    put(&back, "w", 4);
    put(&t, "w", 4);
    EXPECT_EQ(asc(back), asc(t));
}

// The last text has a composite as key and another table as value, so the readers for keys and
// values have to handle containers as well.
TEST_F(DtxtTablTest, tables_round_trip_in_both_forms)
{
    const char *texts[] = {
        "NLA",
        "NOO",
        "n0,-1Qm1,1Lm1,1A",
        "n5,-1a7m2,1Ll1,km2,1Aa1",
        "n0,-1Qm3,1Aa1a2m3,1Ss2,0102s0,",
        "n0,-1Qm2,1Oop2a1a2m2,1NLAn0,-1Qm2,1Ll1,km2,1Aa5",
    };
    for (const char *t : texts)
        EXPECT_EQ(round_trip(t), t);
    // The first 21 characters are text; the two raw bytes after them include a NUL, so the size
    // has to be given.
    std::string raw = std::string("n0,-1Qm2,1Aa1m2,1Ss2,", 21) + std::string("\0\xff", 2);
    EXPECT_EQ(round_trip(raw, true), raw);
}

TEST_F(DtxtTablTest, malformed_table_texts_are_refused_and_leave_nothing_allocated)
{
    // A table is also refused when its parts don't fit together: a key that occurs twice, more
    // values than keys, a negative limit, or a cursor below -1 or out of range. Fewer values than
    // keys are allowed and so not listed. A fault inside an array keeps the array's number: in
    // "m2,1A" the announced element is missing, which gives 4404.
    struct Case {
        std::string text;
        int msgno;
    } cases[] = {
        {"n", 4504},
        {"n-1,-1QMAMA", 4504},
        {"n0", 4504},
        {"n0,", 4504},
        {"n0,x", 4504},
        {"n0,-1", 4504},
        {"n0,-1Q", 4504},
        {"n0,-1Qa1MA", 4504},
        {"n0,-1QMAa1", 4504},
        {"n0,-2QMAMA", 4504},
        {"n0,2147483647QMAMA", 4504},
        {"n0,-99999999999QMAMA", 4504},
        {"n99999999999,-1QMAMA", 4504},
        {"n0,-1Qm3,1Ll1,xl1,xm3,1Aa1a2", 4504},
        {"n0,-1Qm2,1Ll1,xm3,1Aa1a2", 4504},
        {"n0,-1Qm2,1Ll1,xm2,1A", 4404},
        {"n0,-1Ql1,xMAMA", 4504},
        {"N", 4504},
        {"NL", 4504},
        {"NLx", 5300},
    };
    for (const Case &c : cases) {
        estk_clear(0);
        int blocks = Mtx_block_count(ctx);
        Dval cell;
        EXPECT_EQ(read(c.text, &cell), -1) << c.text;
        EXPECT_EQ(estk_top(0), c.msgno) << c.text;
        EXPECT_EQ(Mtx_block_count(ctx), blocks) << c.text;
        EXPECT_EQ(Mtx_first_child(ctx), MTXID_BAD) << c.text;
    }
}

/* A table whose values array is shorter than its keys fills the rest with copies of the
 * values' prototype; a prototype that is such a table itself doubles the value at each
 * level. "n0,-1Qm3,1Ll1,xl1,ym1,1" and the next level asks for two copies of it. */
std::string doubling_table(int levels)
{
    std::string t = "n0,-1Qm1,1Lm1,1A";
    // Each level adds 23 characters in front. Sixteen levels are 384 characters, yet they ask for
    // 2 to the power of 16 copies of the innermost table.
    for (int k = 0; k < levels; k++)
        t = "n0,-1Qm3,1Ll1,xl1,ym1,1" + t;
    return t;
}

/* The same value as the writers give it, every copy written out. */
std::string doubling_table_written(int levels)
{
    std::string t = "n0,-1Qm1,1Lm1,1A";
    // Three copies of the inner text: the prototype and the two values filled from it. The written
    // form so triples with each level where the short one grows by a fixed piece.
    for (int k = 0; k < levels; k++)
        t = "n0,-1Qm3,1Ll1,xl1,ym3,1" + t + t + t;
    return t;
}

/* A table of keys keys whose values are all copies of an array nested depth deep. */
std::string deep_copies(int depth, int keys)
{
    // The count includes the prototype, so the first string written, "0", takes that place and the
    // strings after it are the keys.
    std::string t = "n0,-1Qm" + std::to_string(keys) + ",1";
    for (int i = 0; i < keys; i++)
        t += "l" + std::to_string(std::to_string(i).size()) + "," + std::to_string(i);
    // The values array has a prototype and no elements, so each value has to be filled in from the
    // nested array that follows.
    t += "m1,1";
    for (int k = 0; k < depth; k++)
        t += "m1,1";
    return t + "a1";
}

/* An array of uninitialised arrays whose prototypes are arrays nested depth deep around
 * a number of their own, about size characters. */
std::string new_chains(int depth, size_t size)
{
    std::string body;
    int n = 0;
    // The number at the centre differs from chain to chain, so no prototype repeats an earlier
    // one. The first chain serves as the outer array's prototype and is included in n. Depth 8 and
    // size 8000 give 220 chains.
    while (body.size() < size) {
        body += "M";
        for (int k = 0; k < depth; k++)
            body += "m1,1";
        body += "a" + std::to_string(n++);
    }
    return "m" + std::to_string(n) + ",1" + body;
}

TEST_F(DtxtTablTest, values_filled_from_a_nested_prototype_read_as_written)
{
    /* Three levels make 27 tables of 85 characters, and each array copied registers its
     * prototype: more than the text pays for (refused below). */
    for (int levels : {1, 2}) {
        Dval back;
        // The short text must be consumed in full, give a table of two keys, and write out both
        // values that it left to be filled. The long form then has to reproduce itself.
        std::string text = doubling_table(levels);
        ASSERT_EQ(read(text, &back), static_cast<int64_t>(text.size())) << levels;
        EXPECT_EQ(Tabl_size(&back), 2);
        EXPECT_EQ(asc(back), doubling_table_written(levels)) << levels;
        EXPECT_EQ(round_trip(doubling_table_written(levels)), doubling_table_written(levels)) << levels;
    }
}

/* Texts whose prototype copies would make a value far larger than the text are refused
 * early by the structure that asks for too much, leaving nothing behind; the first is a
 * fuzzer's nonasc text of nested generics, composites, tables and arrays. */
TEST_F(DtxtTablTest, a_text_asking_for_too_many_prototype_copies_is_refused_quickly)
{
    // The literal is broken after hex escapes because an escape takes in all the hex digits that
    // follow it. It contains a NUL, so its length must come from sizeof and not from strlen.
    static const char fuzzed[] =
        "o02\xef""02o06ao.o02\xa1""n5,-1Qm3,1Ll1,q,-02\xa1""n0,-1Qm3,1Ll1,q,-04a2\xb1""a1o03a02\xa1""1o03a02\xa1"
        "n0,-1*m3,1Ll1,q,-o02\xef""02o03a022a2\xb1""a2o03a03\xa1""n0,-1*m3,1Ll1,q,-02\xa1""n0,-1Qm3,1Ll1,q,-04a2\xb1"
        "a2-n0,-1*m3,1Ll1,q,-o02\xef""02o03a022a2\xb1""a2o03a03\xa1""n0,-1*m3,1Ll1,q,-02\xa1""n0,-1Qm3,1Ll1,q,-04a2\xb1"
        "a2-o02\xef""02o03a02\xa1""n0,-1Qm3,1Ll1,q,-02a21,q,-02a2a3M\xb1""a2o02a2aoo.oM\x02""\x00""s3,";
    struct Case {
        std::string text;
        bool raw;
        int msgno;
    } cases[] = {
        {std::string(fuzzed, sizeof fuzzed - 1), true, 4404},
        {doubling_table(16), false, 4504},
        {doubling_table(16), true, 4504},
        {doubling_table(5), false, 4504},
        /* The values copies of an array nested 50 deep: each copy writes the text of
         * every level's slot 0 as a registry key. */
        {deep_copies(50, 7000), false, 4504},
        /* Prototypes of arrays nested 8 deep, each new to the registry, which copies
         * every level's slot 0 for its keys. */
        {new_chains(8, 8000), false, 4404},
        {new_chains(30, 8000), true, 4404},
    };
    for (const Case &c : cases) {
        estk_clear(0);
        int blocks = Mtx_block_count(ctx);
        Dval cell;
        EXPECT_EQ(read(c.text, &cell, c.raw), -1) << c.text;
        EXPECT_EQ(estk_top(0), c.msgno) << c.text;
        // One message, however many levels the failure passes through: the outer readers must not
        // add their own on the way out.
        EXPECT_EQ(estk_depth(), 1) << c.text;
        EXPECT_EQ(Mtx_block_count(ctx), blocks) << c.text;
        EXPECT_EQ(Mtx_first_child(ctx), MTXID_BAD) << c.text;
    }
}

/* Enable once the static registry survives an entry whose copy adds entries of its own
 * (copying an initialised array prototype registers that array's prototype). */
TEST_F(DtxtTest, an_array_prototype_holding_an_initialised_array_reads_back)
{
    // The empty array "m1,1A" serves as a prototype in each text: of an uninitialised array, of a
    // table's values, and of an array that is itself a prototype.
    for (const char *t : {"Mm1,1A", "NAm1,1A", "m2,1Mm1,1Am1,1A"})
        EXPECT_EQ(round_trip(t), t);
}

/* The registry files each prototype under its own text, also when copying a new one
 * registers the prototypes of the arrays it holds: read in that order, each text reads
 * back as written. The last is a fuzzer's nonasc text that once failed its round trip
 * after such a registration (the first byte chose the form). */
TEST_F(DtxtTest, prototypes_registered_while_another_is_copied_keep_keys_of_their_own)
{
    // The steps start one byte in and leave out the literal's closing NUL, hence the 2 taken from
    // sizeof; the NULs within the text are kept.
    static const char fuzzed[] = "\x0d\x0d\x0d\x0dom3,1Ll1,al2,bcLa\x00o\x91\xe1'2\x00""0`\x00\x00";
    struct Step {
        std::string text;
        bool raw;
        std::string back; /* "" for the text itself */
    };
    // The steps within an order run in sequence on purpose: the registry keeps what an earlier
    // step filed, and the later text meets those entries. Reordering or splitting them would test
    // something else.
    std::vector<std::vector<Step>> orders = {
        {{"Mm1,1a7", false, ""}, {"Nm1,1a7a7", false, ""}},
        {{"Nom3,1Ll1,al2,bcL", false, ""}, {"Mom3,1Ll1,al2,bc", false, ""}},
        {{"Mom3,1Ll1,al2,bc", false, ""},
         {std::string(fuzzed + 1, sizeof fuzzed - 2), true, "MMMom3,1Ll1,al2,bc"},
         {"Nom3,1Ll1,al2,bcL", false, ""}},
    };
    for (const auto &order : orders)
        for (const Step &s : order) {
            Dval c;
            int64_t used = read(s.text, &c, s.raw);
            // Asks only that something was consumed, not the whole text, since the value may end
            // before the text does.
            ASSERT_GT(used, 0) << s.text;
            std::string want = s.back.empty() ? s.text : s.back;
            EXPECT_EQ(s.raw ? nonasc(c) : asc(c), want) << s.text;
            // Reads the written form once more, now with the registry holding the prototypes of
            // the first read.
            EXPECT_EQ(round_trip(want, s.raw), want) << s.text;
        }
}

// Each text becomes an element with the generic mark, and a null pointer becomes an initialised
// void, "oq", instead of an error. The array is written with 4 slots: the prototype and three
// elements.
TEST_F(DtxtTest, texts_become_an_array_of_generic_values)
{
    const char *texts[] = {"a5", "l2,hi", nullptr};
    Dval arr;
    ASSERT_EQ(Dutl_asc2dvalarr(ctx, texts, 3, &arr), 1);
    ASSERT_EQ(Dary_size(&arr), 3);
    Dval *e1 = Dary_index(&arr, 1, 0);
    EXPECT_TRUE(Dval_is_generic(e1));
    EXPECT_EQ(Dval_get_gnrcbt(e1), BT_STRING);
    // The string was read straight into the array's element context, so it goes with the array.
    EXPECT_EQ(Dval_get_utlval(e1), Dary_elmtmtxid(&arr));
    Dval *e2 = Dary_index(&arr, 2, 0);
    EXPECT_EQ(Dval_get_gnrcbt(e2), BT_VOID);
    EXPECT_TRUE(Dval_is_init(e2));
    EXPECT_EQ(asc(arr), "m4,1Ooa5ol2,hioq");
}

} // namespace
