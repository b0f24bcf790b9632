#define QVD_SRC "dbclient/types/esqlseams"
/* The least behaviour of the run-time services the value library's embedded-SQL entry
 * points call (esqlseams.h): one outcome record, cleared by every operation. The
 * embedded-SQL run time replaces these bodies with its communication area. */
#include "types/esqlseams.h"

namespace {

struct Outcome {
    int sqlcode;
    int rows;
};
Outcome outcome;
int state_word; /* stands for the run time's process-wide state */

} // namespace

extern "C" {

void *tqz_esql_state(void) { return &state_word; }

int tqz_esql_clear(void *)
{
    outcome = Outcome{};
    return 0;
}

int tqz_esql_seterr(int code)
{
    outcome.sqlcode = code;
    return code;
}

void tqz_esql_setcode(void *) {}

int tqz_esql_sqlcode(void) { return outcome.sqlcode; }

void tqz_esql_set_rows(int rows) { outcome.rows = rows; }

int tqz_esql_rows(void) { return outcome.rows; }

} // extern "C"
