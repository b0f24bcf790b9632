// Both arrays expand from the one CCALL_MODULES list, so a module has the same index in each. A
// row's caller uses the two push functions when it refuses a call, and Ccall_arg_ret to hand back
// a result word.
#define QVD_SRC "src/ccall/ccall_tables"
/*
 * ccall_tables.cpp - the search order of the built-in tables and the callers'
 * reporting functions.
 */
#include "ccall/ccall_tables.h"

#include "emi/estk.h"
#include "util/qvd.h"

#define CCALL_TABLE_PTR(m) m##_ccalls,
extern "C" const CCALL_ENTRY *const ccall_tables[] = {CCALL_MODULES(CCALL_TABLE_PTR) nullptr};
#undef CCALL_TABLE_PTR

#define CCALL_TABLE_INFO_ROW(m) {#m "_ccalls", m##_ccalls, m##_ccalls_decl, m##_ccalls_declared, m##_ccalls_live},
extern "C" const CCALL_TABLE_INFO ccall_table_info[] = {CCALL_MODULES(CCALL_TABLE_INFO_ROW){nullptr, nullptr, nullptr, 0, 0}};
#undef CCALL_TABLE_INFO_ROW

extern "C" void Ccall_badargc(const char *fname)
{
    QVD_NIL(fname);
    ESTK_PUSH(EMI_SERIOUS, CCALL_MSG_BADARGC, fname);
}

extern "C" void Ccall_badargt(const char *fname)
{
    QVD_NIL(fname);
    ESTK_PUSH(EMI_SERIOUS, CCALL_MSG_BADARGT, fname);
}

extern "C" int Ccall_arg_ret(CCALL_RET *ret, int32_t code, const intptr_t *value)
{
    QVD_NIL(ret);
    QVD_NIL(value);
    // Only type and value change here; name was already stored by the row's caller, and mtxid is
    // left as it was.
    ret->type = code;
    ret->value = *value;
    return 1;
}
