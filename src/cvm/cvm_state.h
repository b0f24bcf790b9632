/*
 * cvm_state.h - the component-version manager's process-wide state, private to
 * src/cvm: one record, defined in cvm.cpp, made on first use and kept for the process.
 */
#ifndef QVD_CVM_CVM_STATE_H
#define QVD_CVM_CVM_STATE_H

#include <string>
#include <unordered_map>

#include "acc/dstr.h"
#include "cvm/cvm.h"

namespace cvm {

/* One type-cache entry: the type found under a key in one model. Only found types
 * (CVIDs above 0) are kept, so a failed or empty lookup is asked again next time. */
struct TypeEntry {
    CVID model;
    CVID type;
};

struct State {
    MTXID mtxid = MTXID_BAD;  /* the module context; results handed out without a
                               * caller's context live here */
    Dstr *scratch = nullptr;  /* text form of user-interface data, in mtxid */
    /* The built-in type cvtypes "attype", "bstype", "cvtype", in that order, once all
     * three were found (bltin_filled). */
    CVID bltin[MAX_TYPE_CVTYPES] = {0, 0, 0};
    bool bltin_filled = false;
    /* Key: type name, '/', container name (at most CVM_TYPEKEY_MAX characters). Entries
     * are replaced, never removed. */
    std::unordered_map<std::string, TypeEntry> types;
};

State &state();

/* The manager's scratch string emptied for a new use; null when it cannot be made. */
Dstr *scratch_init();
/* A string cell {string, INIT, ABSP, ctx} holding text; 0 when the body cannot be made. */
bool set_string(Dval *cell, MTXID ctx, const char *text);
/* Refuses a CV of -1 handed in by DIzidu code (7214 naming the operation). */
bool refuse_bad(CVID cv, const char *operation);

/* Creating and deriving (cvm_create.cpp). The type's "dflt_status" stored as the
 * "status" of cv: 1 when stored or when the type has none, 0 after a failure (7206 for
 * a value that is no string). */
int store_default_status(CVID type, CVID cv, MTXID ctx);
/* A post hook refused the new CV: the ordinary delete removes it; when that is refused
 * as well the CV stays and 7220 (naming the CV and the hook) says so. */
void undo_refused(CVID made, const char *hook);

} // namespace cvm

#endif
