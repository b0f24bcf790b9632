/*
 * amp.h - the attribute manager's private core (am_private.cpp): the tables of built-in
 * attributes and base attribute types, the built-in attributes read from and written to
 * the component version's own row, the ATID lookup with inheritance and its cache, the
 * method an attribute type defines for an operation, and compiled methods.
 *
 * The attribute model:
 *  - Every attribute belongs to a CV, has a name and an attribute type; an attribute type
 *    is a CV of cvtype "attype". Eight base types are the "attype" CVs of subsystem "AC",
 *    version "1" (the Battype rows); every other type reaches one of them along
 *    Cvm_inherit_parent (its super type): that first base type is the type's root type,
 *    which fixes the base type (BT) of the values, whether attributes of the type are
 *    methods, the edit type and the defaults of "is_dependency" and "is_protected".
 *  - Twelve built-in attributes (the Battr rows) are columns of the CV's row; every
 *    other attribute is a row of the attribute table (dbi/dbat.h), its value kept as the
 *    asc form of a generic cell in the row's text value, a method's compiled code in its
 *    binary value.
 *  - A CV without an attribute of a name uses its parent's (Cvm_inherit_parent: the type
 *    CV, for a type its super type), and so on up the chain.
 *  - The methods of an attribute type are its attributes whose own type is rooted in
 *    "acc_method"; their module, once compiled, is "attr:<row id>".
 *
 * The ATID cache: 512 rows {answer, CV asked about, inherit flag as given, name}, filled
 * in order and then replaced round robin from row 0; negative answers are cached too.
 * Names longer than 32 characters can name no attribute row: such a lookup answers
 * ATID_NULL at once and is not cached. amp_uncache empties it; every successful write of
 * the defaults does (am_defaults.cpp), and so does Mgrs_uncache.
 *
 * Compiled methods: a module stays loaded in the engine's object set and its blob stays
 * in the database until the attribute's value changes. A loaded module is current when
 * it is not older than the row's modify time (seconds, so that a change made by another
 * engine is seen) and when it was loaded at the attribute's present change version: a
 * process-wide counter that every value change made through the defaults advances
 * (amp_note_change), so that a method changed twice within one second never runs the
 * older code.
 *
 * Memory: the module context (Amp_get_mtxid) is opened on first use and kept for the
 * process. Process-wide state lives in one record in am_private.cpp; main thread only.
 */
#ifndef QVD_AM_AMP_H
#define QVD_AM_AMP_H

#include <stdint.h>

#include "acc.obj/omgr.h"
#include "acc/amac.h"
#include "acc/dval.h"
#include "acc/interp.h"
#include "dbi/dbad.h" /* Entid */
#include "dbi/dbat.h"
#include "dbi/dbcv.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef Entid ENTID;
#define ENTID_BAD (-1)

#define AMP_CACHE_ROWS 512
#define AMP_READONLY_PRIV 0x4000 /* the active-privilege bit that may write read-only built-ins */
#define AMP_ADMIN_ROLE "qvd_admin" /* the only role that may write "create_time" */
#define AMP_ROOT_SUBSYSTEM "AC"
#define AMP_ATTYPE "attype"
#define AMP_ROOT_VERSION "1"

/* Messages. */
#define AMP_MSG_NO_SUPER_TYPE 13700 /* severity 1 */
#define AMP_MSG_BAD_BATTR 13701     /* severity 1 */
#define AMP_MSG_BAD_BATTYPE 13702   /* severity 1 */
#define AMP_MSG_COMPILE 13703
#define AMP_MSG_WRONG_TYPE 13704
#define AMP_MSG_NO_ATTR 13705
#define AMP_MSG_READ_ONLY 13707
#define AMP_MSG_CREATE_TIME 13709

/* Codes of the built-in attributes: the row's position in the table. */
enum {
    AMP_CREATE_TIME = 0,
    AMP_CVTYPE = 1,
    AMP_IS_ASM = 2,
    AMP_IS_MODEL = 3,
    AMP_IS_PRODUCT = 4,
    AMP_MODIFY_TIME = 5,
    AMP_NAME = 6,
    AMP_OWNER = 7,
    AMP_RELEASE = 8,
    AMP_STATUS = 9,
    AMP_SUBSYSTEM = 10,
    AMP_VERSION = 11,
    AMP_BATTR_COUNT = 12
};

/* One built-in attribute: a column of the CV's row. The table (am_battr.def) is static;
 * type_cv is bound to the root model by Amp_init_tbls. Ends with a row whose name is
 * null. */
typedef struct Battr {
    const char *name;
    int32_t code;      /* AMP_CREATE_TIME ... AMP_VERSION, the row's position */
    int32_t readonly;  /* only AMP_READONLY_PRIV may write it */
    const char *tname; /* its base attribute type's name (a Battype row) */
    ENTID type_cv;     /* the "attype" CV of that name in the root model */
} Battr;

/* One base attribute type. The table (am_battype.def) is static; type_cv is bound by
 * Amp_init_tbls. Ends with a row whose name is null. */
typedef struct Battype {
    const char *name;
    int32_t bt;            /* base type of the values */
    int32_t is_dependency; /* "is_dependency" of the base type itself */
    int32_t is_protected;  /* "is_protected" of the base type itself */
    int32_t is_method;     /* 1: attributes of this type are methods */
    int32_t edit_type;     /* handed to the DIzidu editor; 0 none */
    ENTID type_cv;
} Battype;

MTXID Amp_get_mtxid(void);
/* The attribute of that name on cv, with inherit also along the parent chain:
 * ATID_NULL when there is none, ATID_BAD on error. */
ATID Amp_get_atid(CVID cv, const char *name, int inherit);
/* The method of that name the attribute type defines or inherits; ATID_NULL when none or
 * when the attribute found is no method, ATID_BAD on error. */
ATID Amp_get_meth(ENTID attype, const char *method);
/* The attribute type of a row; -1 on failure. */
ENTID Amp_attype(const ATID *atid);
/* The first base type on the type's chain; null (13700 when the chain ends) otherwise. */
const Battype *Amp_root_type(ENTID attype);
/* The built-in row of that name, or null (cv is not looked at). */
const Battr *Amp_battr(CVID cv, const char *name);
/* The Battype row whose type CV is exactly attype, or null. */
const Battype *Amp_battype(ENTID attype);
int Amp_battr_exists(CVID cv, const Battr *row);
int Amp_battr_allow_delete(const Battr *row);
/* Removes "is_product" (back to unset) or "release" (none); 0 for the others. Opens no
 * transaction of its own. */
int Amp_battr_delete(CVID cv, const Battr *row);
/* The built-in's value as a generic cell: strings in ctx, scalars without an owner. */
int Amp_get_battr(CVID cv, const Battr *row, MTXID ctx, Dval *out);
/* Writes the built-in in a transaction of its own: read-only rule (13707), type
 * (13704), Cvm_chg_builtin, "create_time" for "qvd_admin" only (13709), the store, the
 * CV's modify time, event 3. */
int Amp_put_battr(CVID cv, const Battr *row, Dval *value);
/* The built-in names (of type attype when not 0, present on cv when cv is not 0),
 * null-terminated, the array in ctx; the names are the table's own texts. */
char **Amp_get_bltins(CVID cv, MTXID ctx, ENTID attype, int *count);
int Amp_edit_type(CVID cv, const char *name);
/* The object id of the attribute's compiled module (compiled and stored when needed or
 * when force is set); -1 on failure. */
OBJID Amp_compile(const ATID *atid, MTXID ctx, int force);
/* Runs the method attribute's function of that name: 1 when it ran. */
int Amp_eval_meth(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx, Dval *out);
int Amp_init_tbls(void);
void amp_uncache(void);
void cancel_name_chg(int level);

/* The attribute's value changed in this process: its loaded module, if any, is stale. */
void amp_note_change(const ATID *atid);
/* 1 while an attribute-type method (Amp_eval_meth) runs: the defaults may then be called
 * without the checks of the public operations. */
int amp_in_method(void);

/* For tests: the cache's row count and replacement cursor, and the answer of row i. */
int amp_cache_count(void);
int amp_cache_cursor(void);
ATID amp_cache_row(int i, CVID *cv, int *inherit, const char **name);

#ifdef __cplusplus
}
#endif

#endif
