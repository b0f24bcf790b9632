/*
 * amd.h - the default attribute methods (am_defaults.cpp): what an attribute operation
 * does when the attribute's type defines no method of that name. They convert values,
 * store them in their typed columns, create, delete and rename rows, set modify times,
 * report the change events and start the interactive editor.
 *
 * The defaults check no access and consult no security rules: that is the public
 * operations' job (ama.h). DIzidu code reaches them as the compver methods "dflt_attr_*";
 * there the checks of the public operation run first unless the call comes from inside
 * an attribute-type method (acc/exec_cvop_am.cpp).
 *
 * Values: every value handed in or out is a generic cell holding a value of the
 * attribute's base type. A row keeps the value's asc form as its text value, its modify
 * time, and by base type the integer (boolean, integer, time), the float (as a double)
 * or the string; storing a string also empties the binary value, which drops compiled
 * method code. Created without a value an attribute holds false, 0, 0.0, time 0, the
 * empty string, or void ("acc_data").
 *
 * Events (on the CV, no second object): 0 created, 1 deleted, 2 renamed ("old\nnew"),
 * 3 value stored (built-ins report it in Amp_put_battr), 30 modify time set. Every
 * successful write empties the ATID cache after its commit.
 *
 * All answer 1 on success and 0 on failure; a context must not be MTXID_BAD (asserted).
 * The scratch string (amd_dstr_make) lives in the attribute manager's context for the
 * process. Main thread only.
 */
#ifndef QVD_AM_AMD_H
#define QVD_AM_AMD_H

#include "am/amp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AMD_MSG_EDIT_VOID 13600
#define AMD_MSG_NO_EDIT_TYPE 13601
#define AMD_MSG_WRONG_TYPE 13602
#define AMD_MSG_BAD_CONVERSION 13603
#define AMD_MSG_NO_ATTR 13604
#define AMD_MSG_GENERIC 13605

/* The edit function of the product's DIzidu code. */
#define AMD_EDIT_MODULE "eisattr"
#define AMD_EDIT_FUNC "Eattr_start_edit"

int Amd_get_val(CVID cv, const char *name, MTXID ctx, int inherit, int eval, Dval *out);
int Amd_put_val(CVID cv, const char *name, MTXID ctx, Dval *value, ENTID attype);
int amd_put_val_w(CVID cv, const char *name, MTXID ctx, Dval *value, ENTID attype);
int Amd_create(CVID cv, const char *name, MTXID ctx, ENTID attype);
int Amd_create_setval(CVID cv, const char *name, MTXID ctx, ENTID attype, Dval *value);
int amd_create_w_value(CVID cv, const char *name, MTXID ctx, ENTID attype, Dval *value);
int Amd_delete(CVID cv, const char *name, MTXID ctx);
int Amd_set_name(CVID cv, const char *oldname, const char *newname);
int Amd_set_modtime(CVID cv, const char *name, int time);
int Amd_get_mtime(CVID cv, const char *name, MTXID ctx, Dval *out);
/* The value (read when value is null) as display text: a plain string cell in ctx. */
int Amd_at_to_str(CVID cv, const char *name, MTXID ctx, Dval *value, Dval *out);
/* A plain string cell to a plain cell of the attribute's base type. */
int Amd_str_to_at(CVID cv, const char *name, MTXID ctx, const Dval *text, Dval *out);
int Amd_edit(CVID cv, const char *name, int writable, MTXID ctx);
int Amd_copy_ats(CVID source, char **names, MTXID ctx, CVID target);
int Amd_chg_status(CVID cv, const char *name, MTXID ctx, const char *oldstatus, const char *newstatus);
int Amd_del_file(CVID cv, const char *name, const char *file);
int Amd_get_file(CVID cv, const char *name, MTXID ctx, Dval *out);
int Amd_get_file_name(CVID cv, const char *name, MTXID ctx, Dval *out);
int amd_dstr_make(void);

#ifdef __cplusplus
}
#endif

#endif
