// Answers names by indexing constant tables that are expanded from the shared X-macro lists. A
// base type indexes its table directly, and Decl_name2bt searches the same table the other way. A
// flavour word is first split by the DECL_FLV macros, and each masked part then indexes its own
// table of long and short names. The tables are fixed at compile time; the one piece of changing
// state is the buffer that Decl_flavname fills and returns.
#define QVD_SRC "src/acc.tree/decl"
#include "acc.tree/decl.h"

#include <stdio.h>
#include <string.h>

#include "acc/dval.h"
#include "util/qvd.h"

namespace {

// The macro uses neither the number nor the constant of a row, so a name's place comes from its
// order in the list. Rows must therefore stand in base-type order, without gaps.
constexpr const char *decl_btnames[] = {
#define DECL_BTNAME(no, c, text) text,
    DVAL_BASETYPES(DECL_BTNAME)
#undef DECL_BTNAME
};
// This catches a missing or extra row, but not two rows that have changed places.
static_assert(sizeof decl_btnames / sizeof decl_btnames[0] == BT_LAST + 1, "one name per base type");

/* Names of one part of the flavour word, indexed by the part's value. */
struct DeclPartNames {
    // Eight slots cover the widest part, the three-bit class; the two-bit parts use slots 0 to 3.
    // No masked value can index past the end.
    const char *longname[8];
    const char *shortname[8];
};

// Each row of a list writes one slot of the local r, so these macros work just inside the function
// that DECL_PART_TABLE generates.
#define DECL_LONG(v, c, l, s) r.longname[v] = l;
#define DECL_SHORT(v, c, l, s) r.shortname[v] = s;
// Generates a function that builds one table at compile time. The slots are first set to "" so
// that a value without a row, such as scope 0 or 3, prints as nothing and does not hand a null
// pointer to a %s. The list is then expanded twice, once for the long names and once for the short
// ones.
#define DECL_PART_TABLE(fn, LIST)                                                         \
    constexpr DeclPartNames fn()                                                          \
    {                                                                                     \
        DeclPartNames r{};                                                                \
        for (int i = 0; i < 8; i++)                                                       \
            r.longname[i] = r.shortname[i] = "";                                          \
        LIST(DECL_LONG)                                                                   \
        LIST(DECL_SHORT)                                                                  \
        return r;                                                                         \
    }
DECL_PART_TABLE(decl_callmodes, DECL_CALLMODES)
DECL_PART_TABLE(decl_scopes, DECL_SCOPES)
DECL_PART_TABLE(decl_volatilities, DECL_VOLATILITIES)
DECL_PART_TABLE(decl_classes, DECL_CLASSES)
#undef DECL_PART_TABLE
#undef DECL_SHORT
#undef DECL_LONG

constexpr DeclPartNames decl_cm = decl_callmodes();
constexpr DeclPartNames decl_sc = decl_scopes();
constexpr DeclPartNames decl_vol = decl_volatilities();
constexpr DeclPartNames decl_cl = decl_classes();

/* Decl_flavname's answer: four names of at most 9 characters and three blanks. */
char decl_flavbuf[48];

} // namespace

extern "C" {

const char *Decl_btname(int base_type)
{
    // BT_LAST is itself a valid base type, so the upper bound is inclusive and matches the table's
    // BT_LAST + 1 entries.
    QVD_ASSERT(base_type >= 0 && (int)base_type <= BT_LAST);
    return decl_btnames[base_type];
}

int Decl_name2bt(const char *name)
{
    QVD_NIL(name);
    // The scan goes upward and compares exactly, case included, so the lowest base type wins if a
    // name occurs twice.
    for (int bt = 0; bt <= BT_LAST; bt++)
        if (strcmp(decl_btnames[bt], name) == 0)
            return bt;
    // An unknown name and the name of base type 0 give the same answer; a caller that must tell
    // them apart has to compare with Decl_btname(0).
    return 0;
}

// Inherits that rule: the name of base type 0 is not reported as a built-in type.
int Decl_is_bitype(const char *name) { return Decl_name2bt(name) != 0 ? 1 : 0; }

// These four need no range check, because the masks bound the index for any flavour word. For
// 0xc5, shifting by 6 and masking with 7 gives 3, "glob". A word of 0 still has the class name
// "ext", while its other three parts are empty.
const char *Decl_classname(int32_t flavor) { return decl_cl.longname[DECL_FLV_CLASS(flavor)]; }
const char *Decl_scopename(int32_t flavor) { return decl_sc.longname[DECL_FLV_SCOPE(flavor)]; }
const char *Decl_volname(int32_t flavor) { return decl_vol.longname[DECL_FLV_VOLATILITY(flavor)]; }
const char *Decl_cmname(int32_t flavor) { return decl_cm.longname[DECL_FLV_CALLMODE(flavor)]; }

const char *Decl_flavname(int32_t flavor)
{
    // A part without a name still leaves its blank, so 0 gives "ext" followed by three blanks,
    // while 0x5a gives "loc private const val". The longest result the lists allow, such as "frml
    // private const ref", has 22 characters and fits the buffer with its terminator.
    snprintf(decl_flavbuf, sizeof decl_flavbuf, "%s %s %s %s", decl_cl.shortname[DECL_FLV_CLASS(flavor)],
             decl_sc.shortname[DECL_FLV_SCOPE(flavor)], decl_vol.shortname[DECL_FLV_VOLATILITY(flavor)],
             decl_cm.shortname[DECL_FLV_CALLMODE(flavor)]);
    // The caller gets the shared buffer itself: copy the text before asking for a second flavour,
    // or both will show the later one. Threads share it too.
    return decl_flavbuf;
}

} // extern "C"
