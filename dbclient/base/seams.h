/*
 * seams.h - what the client base takes from the later layers of the database client
 * (the SQL value types, the connection and network layers, the embedded-SQL run time),
 * each through the one function that layer will own.
 *
 * Until those layers are built, seams.cpp gives each function the least behaviour the
 * base relies on; the layer that owns a function replaces it there.
 */
#ifndef QVD_DBCLIENT_BASE_SEAMS_H
#define QVD_DBCLIENT_BASE_SEAMS_H

#include <pwd.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* DATETIME values are the value types' records (a header of theirs; nothing is linked). */
#include "types/sqltypes.h"

/* SQL value types. */
void rdtcurrent(dec_t *out); /* YEAR TO FRACTION(5) */
struct tm *tqz_localtime(const time_t *t, struct tm *out);
int get_usedtenv(void);
int getdatetimefmt(char **fmt);
char *qualtofmt(int qual, const char *fmt);
/* The money and numeric conventions (the value types' conventions module). */
int rmoninit(void);
void *init_dflt_lconv_int(void *conventions);
extern int _gnorminit;

/* Connection and network layers. */
struct passwd *tqz_getpwnam(const char *name, void *unused1, int unused2);
struct passwd *tqz_getpwuid(uid_t uid, void *unused1, int unused2);
char *tqz_strtok(char *text, const char *delims, void *unused);

/* Embedded-SQL run time. */
void _sqdbgsetup(void);

#ifdef __cplusplus
}
#endif

#endif
