/*
 * prodpref.h - the product preference list and the product options.
 *
 * One process-wide preference list (port/pref.h) holds, in this order of precedence
 * from low to high: built-in defaults, the caller's extra defaults, the system-wide
 * file <product home>/etc/qvd.ini, and the user's personal file (by default
 * ~/.qvd.ini, exported as QVD_PREF_FILE). Defaults and the system-wide file are read
 * unmarked and the personal file marked, so that pref_Write writes back the personal
 * part and whatever was set with mode 1 since, never the rest.
 *
 * The list is empty until pref_Init has made it; before that every reader answers
 * null, 0 or its default, and every setter and writer 0.
 *
 * CLI mode: a process-wide flag (0 at start). While it is 1, pref_Get (and so
 * Get_option) prefers a member named "Cli." followed by the member's name. The other
 * readers ignore the flag.
 *
 * The functions pass their arguments to the Pref_Member_ operation of the same meaning
 * and answer as it does. Texts are the list's, valid until the member is set again.
 *
 * Single-threaded: the list, the personal file name and the flag are process-wide.
 */
#ifndef QVD_PROD_PRODPREF_H
#define QVD_PROD_PRODPREF_H

#include "port/pref.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PREF_FILELEN 1024           /* most characters of the personal file name */
#define PREF_ENV_FILE "QVD_PREF_FILE"
#define PREF_OPTIONS "Options"      /* the section of the options and of file heads */
#define PREF_CLI_PREFIX "Cli."

/* Makes the list from the built-in defaults and the triples (section, member, value;
 * ended by a null section), then reads the system-wide and the personal file (a
 * missing file is no error). 0 when the host name or the list cannot be had. A second
 * call answers 1 and changes nothing. */
int pref_Init(const char *section, ...);
/* The personal file: the absolute form of path, or ~/.qvd.ini for null; exported as
 * QVD_PREF_FILE. The result of setting the variable. */
int pref_SetFileUser(const char *path);
const char *pref_GetFileUser(void); /* "" while none is set */
int pref_Write(const char *path);   /* null or "": the personal file */

char *pref_Get(const char *section, const char *member);
int pref_IsThere(const char *section, const char *member);
int pref_GetType(const char *section, const char *member);
int pref_GetInteger(const char *section, const char *member);
int pref_GetBoolean(const char *section, const char *member);
int pref_GetBooleanDefault(const char *section, const char *member, int dflt);
int pref_Set(const char *section, const char *member, const char *value, int mode);
int pref_SetInteger(const char *section, const char *member, int value, int mode);
int pref_SetBoolean(const char *section, const char *member, int flag, int mode);
char *pref_GetOffset(const char *section, int index);
char *pref_GetOffsetName(const char *section, int index);
char *pref_GetOffsetValue(const char *section, int index);
int pref_Count(const char *section);
char **pref_GetSection(const char *section);
int pref_FreeSection(char **texts);
/* Makes "database" of "Options" end in the component "db" (set in mode 1 when it
 * changes); answers "db". */
const char *pref_FixupDatabase(void);
/* The list itself, null before pref_Init; for readers of other modules. */
Pref_t *pref_GetList(void);

/* The rows of the built-in module "pref". Missing texts come back as "". */
int pref_Ccall_Write(const char *path);
int pref_Ccall_IsThere(const char *section, const char *member);
int pref_Ccall_GetType(const char *section, const char *member);
const char *pref_Ccall_Get(const char *section, const char *member);
const char *pref_Ccall_GetOffset(const char *section, int index);
const char *pref_Ccall_GetOffsetName(const char *section, int index);
const char *pref_Ccall_GetOffsetValue(const char *section, int index);
int pref_Ccall_GetInteger(const char *section, const char *member);
int pref_Ccall_GetBoolean(const char *section, const char *member);
int pref_Ccall_Set(const char *section, const char *member, const char *value, int mode);
int pref_Ccall_SetInteger(const char *section, const char *member, int value, int mode);
int pref_Ccall_SetBoolean(const char *section, const char *member, int flag, int mode);

/* The built-in module "options": members of "Options". Dflt_get_value overwrites the
 * text of presence in place with "T" when the member is there, else "F" (a text
 * shorter than one character is left alone: it has no room for the answer), and
 * answers the value or "". Dflt_load does nothing and answers 0. */
const char *Get_option(const char *member);
void Opt_set_tty_mode(int flag);
int Opt_in_tty_mode(void);
const char *Dflt_get_value(const char *member, char *presence);
int Dflt_set_value(const char *member, const char *value);
int Dflt_save(const char *path);
int Dflt_load(const char *path);

/* Drops the list, the personal file name and the CLI flag (for tests). */
void pref_Reset(void);

#ifdef __cplusplus
}
#endif

#endif
