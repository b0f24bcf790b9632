/*
 * dbs.h - the database session: the mode file and the session's open flag.
 *
 * Mode files (DBINFO, dbmode.inf) hold KEY=value lines. Dbs_ReadModeFromFile reads the
 * file from its start in pieces of at most DBS_MODELINE characters, removes every
 * white-space character from each piece, and answers the text after the first "=" of
 * the first piece that begins with the key; null when none does. A piece that begins
 * with the key but has no "=" is no KEY=value line and is passed over. The answer lives
 * in the module's buffer until the next call.
 *
 * Session state, one per process (main thread only): db_is_open, set once a database
 * is open and cleared by Dbs_close, and the database path it was opened with. Nothing
 * opens a database in this build yet, so Dbs_close answers 1 doing nothing.
 */
#ifndef QVD_DBI_DBS_H
#define QVD_DBI_DBS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DBS_MODELINE 1042 /* longest piece of a mode-file line read at once */

char *Dbs_ReadModeFromFile(FILE *file, const char *key);
/* 1 (also when nothing is open), or 0 with an error entry. */
int Dbs_close(void);
/* 1 while a database is open. */
int Dbs_is_open(void);

#ifdef __cplusplus
}
#endif

#endif
