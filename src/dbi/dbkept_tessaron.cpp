// Keeps one prepared statement and its cursor per Kept and reuses them while the session number
// recorded at prepare time equals the current one. Both prepare and release ask ready first, so
// handles of an earlier session are cleared without a call to the client.
#define QVD_SRC "src/dbi/dbkept_tessaron"
/*
 * dbkept_tessaron.cpp - the statements the Tessaron units keep prepared for a session.
 */
#include "dbi/dbkept_tessaron.h"

#include "dbi/dbad.h"
#include "dbi/dbs.h"
#include "dbi/dbs_state.h"

namespace dbkept {

bool Kept::ready()
{
    if (curs != nullptr && session == dbs::dbs_state().session)
        return true;
    stmt = curs = nullptr;
    return false;
}

int Kept::prepare(const char *text, const char *function, bool echo)
{
    if (ready())
        return 1;
    if (echo)
        Dbs_echo(function, text);
    stmt = sqli_prep(1, stmt_name, text, nullptr, nullptr, 0, 0, 0);
    sqli_curs *c = stmt != nullptr ? sqli_curs_locate(1, curs_name, SQLI_LOC_DECL_CURSOR) : nullptr;
    if (c == nullptr || sqli_curs_decl_dynm(1, c, curs_name, stmt, 0, 0) < 0) {
        // Reported before the free below, because that is another client call and could replace
        // the error. Clearing stmt afterwards leaves no half-prepared pair.
        Dbad_sqlerr(function);
        if (stmt != nullptr)
            sqli_curs_free(1, stmt);
        stmt = nullptr;
        return 0;
    }
    curs = c;
    session = dbs::dbs_state().session;
    return 1;
}

int Kept::release(const char *function)
{
    if (!ready())
        return 1;
    int bad = sqli_curs_free(1, curs) < 0 || sqli_curs_free(1, stmt) < 0;
    stmt = curs = nullptr;
    if (bad) {
        Dbad_sqlerr(function);
        return 0;
    }
    return 1;
}

} // namespace dbkept
