/*
 * dbkept_tessaron.h - a statement the Tessaron units prepare once, with a cursor declared
 * on it, and keep for the session, private to src/dbi. Closing or opening the database
 * drops every statement of the connection, so a kept statement belongs to the session it
 * was prepared in (dbs_state().session) and is prepared again in a later one.
 */
#ifndef QVD_DBI_DBKEPT_TESSARON_H
#define QVD_DBI_DBKEPT_TESSARON_H

#include "dbutil/esqlvar.h"

namespace dbkept {

struct Kept {
    const char *stmt_name, *curs_name;
    sqli_curs *stmt = nullptr, *curs = nullptr;
    unsigned session = 0; /* the session stmt and curs belong to */

    /* Whether the statement is prepared in the present session; one of an earlier
     * session is forgotten (the client has dropped it already). */
    bool ready();
    /* Prepares TEXT under stmt_name and declares curs_name on it, unless ready(): 1, or
     * 0 with the error reported under FUNCTION. The text is echoed (Dbs_echo) unless the
     * caller echoed it already. */
    int prepare(const char *text, const char *function, bool echo = true);
    /* Frees a statement of the present session: 1, or 0 reported under FUNCTION. */
    int release(const char *function);
};

} // namespace dbkept

#endif
