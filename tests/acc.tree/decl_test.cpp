// Checks the tables that turn base types and flavour words into text, by comparing their answers
// with fixed strings. Base types are also mapped back from name to number. A flavour word packs
// calling mode, scope, volatility and class; its parts are read one at a time with long names,
// then together as one line of short names.
#define QVD_SRC "tests/acc.tree/decl_test"
/*
 * Tests of the declaration names: base-type names and the flavour word's parts.
 */
#include <gtest/gtest.h>

#include "acc.tree/decl.h"
#include "acc/dval.h"

namespace {

// A name has to match in full and in case, so "strings" and "String" give 0. "*bad*" is the text
// for base type 0, yet it is not accepted as a type name.
TEST(Decl, base_type_names_map_both_ways_and_base_type_zero_counts_as_none)
{
    struct Case {
        const char *name;
        int bt;
        int is_bitype;
    } cases[] = {{"string", 12, 1},     {"integer", 1, 1}, {"binary", 19, 1},  {"generic", 15, 1},
                 {"*composite*", 16, 1}, {"*bad*", 0, 0},   {"strings", 0, 0}, {"String", 0, 0},
                 {"", 0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(Decl_name2bt(c.name), c.bt) << c.name;
        EXPECT_EQ(Decl_is_bitype(c.name), c.is_bitype) << c.name;
    }
    for (int bt = 1; bt <= BT_LAST; bt++)
        EXPECT_EQ(Decl_name2bt(Decl_btname(bt)), bt);
    EXPECT_STREQ(Decl_btname(0), "*bad*");
    EXPECT_STREQ(Decl_btname(18), "*pointer*");
}

TEST(DeclDeath, base_type_past_the_last_is_an_internal_error)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Decl_btname(BT_LAST + 1), "Assertion failed");
}

// From the low end, 0xc5 splits into 1, 1 and 0 in two bits each, with 3 above them: reference,
// public, no volatility, glob. DECL_MKFLAVOR takes the parts in that same order.
TEST(Decl, flavour_parts_have_long_names_and_unnamed_values_are_empty)
{
    struct Case {
        int32_t flavor;
        const char *cls, *scope, *vol, *cm;
    } cases[] = {
        {0x00, "ext", "", "", ""},
        {0xc5, "glob", "public", "", "reference"},
        {DECL_MKFLAVOR(2, 2, 2, 4), "memb", "private", "variable", "value"},
        {DECL_MKFLAVOR(3, 3, 3, 7), "", "", "", ""},
        {DECL_MKFLAVOR(1, 1, 1, 2), "frml", "public", "constant", "reference"},
        {DECL_MKFLAVOR(0, 0, 0, 1), "loc", "", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(Decl_classname(c.flavor), c.cls) << c.flavor;
        EXPECT_STREQ(Decl_scopename(c.flavor), c.scope) << c.flavor;
        EXPECT_STREQ(Decl_volname(c.flavor), c.vol) << c.flavor;
        EXPECT_STREQ(Decl_cmname(c.flavor), c.cm) << c.flavor;
    }
}

// The three separating blanks are written even when a part has no name, so 0xc5 shows two blanks
// where the volatility would be, and a word without names is three blanks.
TEST(Decl, flavour_name_joins_short_names_by_single_blanks)
{
    struct Case {
        int32_t flavor;
        const char *text;
    } cases[] = {
        {0xc5, "glob public  ref"},
        {0x00, "ext   "},
        {DECL_MKFLAVOR(FLV_CM_VAL, FLV_SC_PUBLIC, FLV_VOL_CONST, FLV_CL_GLOB), "glob public const val"},
        {DECL_MKFLAVOR(FLV_CM_REF, FLV_SC_PRIVATE, FLV_VOL_VAR, FLV_CL_LOC), "loc private var ref"},
        {DECL_MKFLAVOR(3, 3, 3, 7), "   "},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(Decl_flavname(c.flavor), c.text) << c.flavor;
}

} // namespace
