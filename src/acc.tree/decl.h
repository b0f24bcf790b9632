/*
 * decl.h - names of declarations: base types and the parts of the flavour word that
 * data, function and type symbols carry (acc.tree/orec.h).
 *
 * The flavour word:
 *   bits 0-1  call mode   1 "reference" ("ref"), 2 "value" ("val")
 *   bits 2-3  scope       1 "public", 2 "private"
 *   bits 4-5  volatility  1 "constant" ("const"), 2 "variable" ("var")
 *   bits 6-8  class       0 "ext", 1 "loc", 2 "frml", 3 "glob", 4 "memb"
 * Any other value of a part has the empty name.
 *
 * Base-type names come from the one list in acc/dval.h (DVAL_BASETYPES).
 * Decl_flavname answers in one process-wide buffer, overwritten by the next call.
 */
#ifndef QVD_ACC_TREE_DECL_H
#define QVD_ACC_TREE_DECL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* X(value, constant, "long name", "short name") */
#define DECL_CALLMODES(X)                                                                 \
    X(1, FLV_CM_REF, "reference", "ref")                                                  \
    X(2, FLV_CM_VAL, "value", "val")
#define DECL_SCOPES(X)                                                                    \
    X(1, FLV_SC_PUBLIC, "public", "public")                                               \
    X(2, FLV_SC_PRIVATE, "private", "private")
#define DECL_VOLATILITIES(X)                                                              \
    X(1, FLV_VOL_CONST, "constant", "const")                                              \
    X(2, FLV_VOL_VAR, "variable", "var")
#define DECL_CLASSES(X)                                                                   \
    X(0, FLV_CL_EXT, "ext", "ext")                                                        \
    X(1, FLV_CL_LOC, "loc", "loc")                                                        \
    X(2, FLV_CL_FRML, "frml", "frml")                                                     \
    X(3, FLV_CL_GLOB, "glob", "glob")                                                     \
    X(4, FLV_CL_MEMB, "memb", "memb")

enum {
#define DECL_PART_ENUM(v, c, longname, shortname) c = v,
    DECL_CALLMODES(DECL_PART_ENUM) DECL_SCOPES(DECL_PART_ENUM) DECL_VOLATILITIES(DECL_PART_ENUM)
        DECL_CLASSES(DECL_PART_ENUM)
#undef DECL_PART_ENUM
};

/* The parts of a flavour word, and a word made of parts. */
#define DECL_FLV_CALLMODE(f) ((f) & 0x3)
#define DECL_FLV_SCOPE(f) (((f) >> 2) & 0x3)
#define DECL_FLV_VOLATILITY(f) (((f) >> 4) & 0x3)
#define DECL_FLV_CLASS(f) (((f) >> 6) & 0x7)
#define DECL_MKFLAVOR(cm, scope, vol, cls)                                                \
    (((cm) & 0x3) | (((scope) & 0x3) << 2) | (((vol) & 0x3) << 4) | (((cls) & 0x7) << 6))

/* Base-type names: Decl_btname asserts 0 <= bt <= BT_LAST; Decl_name2bt answers the
 * first base type with that name, 0 for none (also for the name of base type 0). */
const char *Decl_btname(int base_type);
int Decl_name2bt(const char *name);
int Decl_is_bitype(const char *name); /* 1 when Decl_name2bt is nonzero */

/* Long names of the parts of a flavour word; "" for an unnamed value. */
const char *Decl_classname(int32_t flavor);
const char *Decl_scopename(int32_t flavor);
const char *Decl_volname(int32_t flavor);
const char *Decl_cmname(int32_t flavor);
/* "class scope vol cm" with the short volatility and call-mode names, single blanks
 * between (0xc5 gives "glob public  ref"); static buffer. */
const char *Decl_flavname(int32_t flavor);

#ifdef __cplusplus
}
#endif

#endif
