// Checks the Dval value cell on its own, with no program running. Most tests fill a cell with
// Dval_fill, change one property through a setter and read the others back, since type, generic
// bit, flags and value word share sixteen bytes and a setter must leave its neighbours alone. The
// stored-form tests go both ways and compare whole structs with memcmp. The temporary cells come
// from a pool shared by the process, so that test clears it before counting.
#define QVD_SRC "tests/acc/dval_test"
/* The value cell: construction rules, flags, the value word rule, the stored form,
 * temporary cells, names and dumps. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "acc/dval.h"
#include "acc_fixture.h"

namespace {

using acc_test::AccTest;

// The stream sets buf and len only when it is flushed or closed, so the string is built after
// fclose; the buffer then belongs to this function, hence the free.
std::string dump_of(void (*fn)(const Dval *, FILE *), const Dval *cell)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    fn(cell, f);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

TEST(DvalLayout, cell_is_sixteen_bytes_in_memory_and_twelve_when_stored)
{
    EXPECT_EQ(sizeof(Dval), 16u);
    EXPECT_EQ(Dval_sizeof(), 12);
    Dval cells[3];
    EXPECT_EQ(Dval_reldval(cells, 2), &cells[2]);
}

TEST(DvalFill, base_type_and_generic_bit_follow_the_creation_rule)
{
    struct Case {
        int bt, flags;
        int gnrcbt, basetype, generic, dvflags;
    } cases[] = {
        {BT_GENERIC, 0, BT_VOID, BT_GENERIC, 1, 0},
        {BT_GENERIC, DVF_INIT | DVF_GENERIC, BT_VOID, BT_GENERIC, 1, DVF_INIT},
        {BT_STRING, DVF_INIT | DVF_ABSP | DVF_GENERIC, BT_STRING, BT_STRING, 0, DVF_INIT | DVF_ABSP},
        {BT_INTEGER, 0xff, BT_INTEGER, BT_INTEGER, 0, 0x7f},
    };
    for (const Case &c : cases) {
        Dval cell;
        // The generic bit in the flags argument is dropped here: BT_GENERIC sets it, a concrete
        // type does not. So BT_INTEGER with 0xff gives generic 0 and flags 0x7f.
        Dval_fill(&cell, c.bt, c.flags, MTXID_BAD, 0);
        SCOPED_TRACE(c.bt);
        EXPECT_EQ(Dval_get_gnrcbt(&cell), c.gnrcbt);
        EXPECT_EQ(Dval_get_basetype(&cell), c.basetype);
        EXPECT_EQ(Dval_is_generic(&cell), c.generic);
        EXPECT_EQ(Dval_get_dvflags(&cell), c.dvflags);
    }
}

TEST_F(AccTest, create_allocates_a_filled_cell_in_the_context)
{
    int before = Mtx_block_count(ctx);
    Dval *cell = Dval_create(ctx, BT_GENERIC, DVF_INIT, MTXID_BAD, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(Mtx_block_count(ctx), before + 1);
    EXPECT_EQ(Dval_get_basetype(cell), BT_GENERIC);
    EXPECT_EQ(Dval_get_gnrcbt(cell), BT_VOID);
}

TEST(DvalFlags, set_dvflags_keeps_the_generic_bit)
{
    for (int generic : {0, 1}) {
        Dval cell;
        Dval_fill(&cell, generic ? BT_GENERIC : BT_INTEGER, 0, MTXID_BAD, 0);
        // 0xff includes the generic bit, so a setter that stored it unmasked would turn the
        // integer cell generic.
        Dval_set_dvflags(&cell, 0xff);
        EXPECT_EQ(Dval_is_generic(&cell), generic);
        EXPECT_EQ(Dval_get_dvflags(&cell), 0x7f);
    }
}

TEST(DvalFlags, set_basetype_toggles_generic_and_stores_void_for_generic)
{
    Dval cell;
    Dval_fill(&cell, BT_INTEGER, DVF_INIT, MTXID_BAD, 3);
    Dval_set_basetype(&cell, BT_GENERIC);
    EXPECT_EQ(Dval_get_gnrcbt(&cell), BT_VOID);
    EXPECT_EQ(Dval_get_basetype(&cell), BT_GENERIC);
    // A concrete type has to clear the generic bit as well, or the cell would still report
    // BT_GENERIC.
    Dval_set_basetype(&cell, BT_STRING);
    EXPECT_EQ(Dval_get_basetype(&cell), BT_STRING);
    EXPECT_FALSE(Dval_is_generic(&cell));
}

TEST(DvalFlags, flag_text_names_the_set_flags_in_order)
{
    struct Case {
        int flags;
        const char *text;
    } cases[] = {
        {DVF_INIT | DVF_ABSP, "INIT ABSP "},
        {0, "(none)"},
        {DVF_SINX | DVF_RELP, "RELP SINX "},
        {DVF_INIT | DVF_ABSP | DVF_RELP | DVF_SINX, "INIT ABSP RELP SINX "},
    };
    for (const Case &c : cases) {
        Dval cell;
        Dval_fill(&cell, BT_GENERIC, c.flags, MTXID_BAD, 0);
        EXPECT_STREQ(dval_flagstr(&cell), c.text);
    }
}

TEST(DvalWord, thirty_two_bit_setters_clear_the_whole_word)
{
    Dval a, b;
    Dval_fill(&a, BT_INTEGER, DVF_INIT, MTXID_BAD, 0);
    // The pointer dirties the whole word first. A 32-bit store that left the other half alone
    // would then differ from b, whose word was filled afresh, in the ptrval comparison.
    Dval_set_ptr(&a, &b);
    Dval_set_ival(&a, -1);
    Dval_fill(&b, BT_INTEGER, DVF_INIT, MTXID_BAD, -1);
    EXPECT_EQ(Dval_get_ptrval(&a), Dval_get_ptrval(&b));
    EXPECT_EQ(Dval_get_ival(&a), -1);

    Dval_set_ptr(&a, &b);
    Dval_set_fval(&a, 1.5f);
    Dval_fill(&b, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
    Dval_set_fval(&b, 1.5f);
    EXPECT_EQ(Dval_get_ptrval(&a), Dval_get_ptrval(&b));
}

TEST(DvalWord, pointer_values_are_stored_whole)
{
    static int target;
    Dval cell;
    Dval_fill(&cell, BT_STRING, DVF_INIT | DVF_ABSP, MTXID_BAD, reinterpret_cast<intptr_t>(&target));
    EXPECT_EQ(Dval_get_ptr(&cell), &target);
}

TEST(DvalStored, one_cell_is_written_big_endian_field_by_field)
{
    // Byte 0 is the base type, byte 1 the flags with the generic bit, bytes 2 and 3 are zero, 4 to
    // 7 hold utlval and 8 to 11 the value word, high byte first: utlval 5 becomes 00 00 00 05.
    struct Case {
        int bt, flags;
        int32_t utlval;
        uint32_t word;
        uint8_t bytes[12];
    } cases[] = {
        {BT_INTEGER, DVF_INIT, 5, 0xfffffffe, {0x01, 0x01, 0, 0, 0, 0, 0, 0x05, 0xff, 0xff, 0xff, 0xfe}},
        {BT_STRING, DVF_SINX | DVF_GENERIC, 0x7fffffff, 0x00070003,
         {0x0c, 0x88, 0, 0, 0x7f, 0xff, 0xff, 0xff, 0x00, 0x07, 0x00, 0x03}},
    };
    for (const Case &c : cases) {
        Dval cell;
        Dval_fill(&cell, c.bt, c.flags, c.utlval, 0);
        Dval_set_uval(&cell, c.word);
        // Dval_fill has dropped the bit for the concrete type, so it is put on afterwards.
        if (c.flags & DVF_GENERIC)
            Dval_set_generic(&cell, 1);
        uint8_t out[12];
        Dval_put_stored(out, &cell);
        EXPECT_EQ(memcmp(out, c.bytes, 12), 0);
        Dval back;
        Dval_get_stored(&back, c.bytes);
        // memcmp takes in all sixteen bytes, so reading back must also set what the twelve stored
        // ones do not carry, such as the upper half of the word.
        EXPECT_EQ(memcmp(&back, &cell, sizeof cell), 0);
    }
}

TEST(DvalStored, a_run_of_cells_round_trips_through_its_stored_form)
{
    Dval cells[4];
    Dval_fill(&cells[0], BT_INTEGER, DVF_INIT, MTXID_BAD, -42);
    Dval_fill(&cells[1], BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
    Dval_set_fval(&cells[1], -2.5f);
    Dval_fill(&cells[2], BT_ARRAY, DVF_SINX, 3, 0x00070001);
    Dval_fill(&cells[3], BT_GENERIC, 0, MTXID_BAD, 0);
    uint8_t bytes[4 * 12];
    EXPECT_EQ(Dval_hton(cells, 4, bytes), 1);
    // The second cell starts at byte 12 and its word at offset 8 within it.
    EXPECT_EQ(bytes[12 + 8], 0xc0); /* -2.5f is 0xc0200000 */
    EXPECT_EQ(bytes[12 + 9], 0x20);
    Dval back[4];
    EXPECT_EQ(Dval_ntoh(bytes, 4, back), 1);
    EXPECT_EQ(memcmp(back, cells, sizeof cells), 0);
}

TEST(DvalTemp, ten_temporaries_per_instruction_then_reset_hands_out_the_first_again)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Dval one;
    Dval_fill(&one, BT_INTEGER, DVF_INIT, MTXID_BAD, 1);
    Dval_tmpclear();
    Dval *first = Dval_tmpcopy(&one);
    // The copy above took the first slot, so the loop starts at 1 and uses up the rest of the
    // pool.
    for (int i = 1; i < MAX_TMP_DVALS; i++)
        EXPECT_NE(Dval_tmpget(), first);
    // This runs in a child process, so the parent's pool is still full, not broken, when it is
    // cleared below.
    EXPECT_DEATH(Dval_tmpget(), "Assertion failed: file src/acc/dval");
    Dval_tmpclear();
    EXPECT_EQ(Dval_tmpget(), first);
}

TEST(DvalTemp, cretmp_reuses_one_static_cell)
{
    Dval *a = Dval_cretmp(BT_INTEGER, DVF_INIT, MTXID_BAD, 1);
    // The second call overwrites what a points to; a result must be used or copied before the next
    // call.
    Dval *b = Dval_cretmp(BT_GENERIC, 0, MTXID_BAD, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Dval_get_basetype(b), BT_GENERIC);
}

TEST(DvalChecks, internal_errors_end_the_process)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Dval cell;
    Dval_fill(&cell, BT_INTEGER, DVF_INIT, MTXID_BAD, 1);
    EXPECT_DEATH(Dval_copy(&cell, nullptr), "Assertion failed");
    EXPECT_DEATH(Dval_copymult(nullptr, &cell, 1), "Assertion failed");
    EXPECT_DEATH(Dval_set_utlval(&cell, -1), "Assertion failed");
    EXPECT_DEATH(Dval_get_basetype(nullptr), "Illegal nil pointer: file src/acc/dval");
}

TEST(DvalNames, the_table_has_twenty_names)
{
    EXPECT_STREQ(Dval_btname(BT_BAD), "*bad*");
    EXPECT_STREQ(Dval_btname(BT_BSITE), "bindsite");
    EXPECT_STREQ(Dval_btname(BT_COMP), "*composite*");
    EXPECT_STREQ(Dval_btname(BT_PTR), "*pointer*");
    EXPECT_STREQ(Dval_btname(BT_BINARY), "binary");
    EXPECT_EQ(Dval_btname(20), nullptr);
    EXPECT_EQ(Dval_btname(-1), nullptr);
}

TEST(DvalDump, segment_cell_lines_show_type_owner_flags_and_word)
{
    Dval cell;
    Dval_fill(&cell, BT_STRING, DVF_SINX | DVF_GENERIC, 3, 0x70002);
    Dval_set_generic(&cell, 1);
    // The lambda captures nothing, so it converts to the plain function pointer dump_of takes; 4
    // is the offset printed as 0x4.
    std::string out = dump_of([](const Dval *c, FILE *f) { Dval_dumpcell(c, 4, f); }, &cell);
    EXPECT_EQ(out, "    dval(0x4): bt = generic string   uval = 0x3 flags = SINX  ptrval = 0x70002   \n");
}

} // namespace
