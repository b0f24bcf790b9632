#define QVD_SRC "src/dbi/dbad_oracle"
/*
 * dbad_oracle.cpp - the mapping of the Oracle server's codes to the engine's messages.
 * No code means a lost connection in this build: the caller decides what a failure
 * means, and the fatal-error hook is never called from here.
 */
#include <string>

#include "dbi/dbad.h"
#include "emi/estk.h"
#include "oraclient.h"

namespace {

constexpr int DBAD_MSG_ORACLE = 14518;

} // namespace

const char *Dbad_sqlerr(const char *function)
{
    const char *name = function != nullptr ? function : "";
    switch (sqlca.sqlcode) {
    case ORA_DEADLOCK: ESTK_PUSH(EMI_WARNING, DBAD_MSG_BUSY, name); break;
    case ORA_DUPKEY: ESTK_PUSH(EMI_WARNING, DBAD_MSG_DUPKEY); break;
    default: {
        size_t length = sqlca.sqlerrm.sqlerrml;
        if (length > sizeof sqlca.sqlerrm.sqlerrmc)
            length = sizeof sqlca.sqlerrm.sqlerrmc;
        /* "%.*s\n" with the newline just added taken off again: a text that ends in a
         * newline of its own keeps it. */
        std::string text(sqlca.sqlerrm.sqlerrmc, length);
        ESTK_PUSH(EMI_WARNING, DBAD_MSG_ORACLE, text, name);
        break;
    }
    }
    return function;
}

int Dbad_is_sqlerr_dupkey(void) { return sqlca.sqlcode == ORA_DUPKEY; }
