#define QVD_SRC "src/dbi/dbs"
/*
 * dbs.cpp - the database session: the mode file and the session's open flag.
 */
#include "dbi/dbs.h"

#include <ctype.h>
#include <string.h>

#include <string>

#include "util/qvd.h"

namespace {

/* Process-wide state of the session. */
struct DbsState {
    int db_is_open = 0;
    std::string dbpath; /* as opened, without a trailing "/db" */
    char value[DBS_MODELINE + 1] = {}; /* the answer of Dbs_ReadModeFromFile */
};
DbsState dbs_state;

/* Removes every white-space character of text, in place. */
void dbs_squeeze(char *text)
{
    char *to = text;
    for (const char *from = text; *from != '\0'; from++)
        if (!isspace(static_cast<unsigned char>(*from)))
            *to++ = *from;
    *to = '\0';
}

} // namespace

char *Dbs_ReadModeFromFile(FILE *file, const char *key)
{
    QVD_NIL(file);
    QVD_NIL(key);
    size_t keylen = strlen(key);
    rewind(file);
    char piece[DBS_MODELINE + 1];
    while (fgets(piece, sizeof piece, file) != nullptr) {
        dbs_squeeze(piece);
        if (strncmp(piece, key, keylen) != 0)
            continue;
        const char *eq = strchr(piece, '=');
        if (eq == nullptr)
            continue;
        snprintf(dbs_state.value, sizeof dbs_state.value, "%s", eq + 1);
        return dbs_state.value;
    }
    return nullptr;
}

int Dbs_close(void)
{
    if (!dbs_state.db_is_open)
        return 1;
    /* No transaction or connection exists without a database client; what an open
     * session leaves to close is its flag. */
    dbs_state.db_is_open = 0;
    printf("Closed db %s.\n", dbs_state.dbpath.c_str());
    return 1;
}

int Dbs_is_open(void) { return dbs_state.db_is_open; }
