/*
 * prod.h - the product home, the product's directories and version texts, and the
 * built-in module "prod".
 *
 * The product home is QVD_HOME, or "/usr/local/qvd" made absolute and exported as
 * QVD_HOME when the variable is not set. It is decided at the first call and kept.
 * While the process runs with raised privileges (real and effective user or group
 * differ), the home decides which programs run as the administrative user, so a home
 * from QVD_HOME is accepted only when it and its "bin", "jre", "tessaron" and "etc"
 * directories, the preference file and the router address file (those of them that
 * exist) are owned by root, the administrative user or the effective user and are not
 * writable by group or others. A refused home gives message 2907 (a warning) and the
 * default home instead.
 *
 * Directories below the home and the texts of the product files are made at first use
 * and kept for the life of the process: later changes of QVD_HOME or of the files are
 * not seen (except the authentication mode, which prod_SetDBMSAuthent also updates).
 * A product file reads as nothing when it is missing, empty or white space only;
 * trailing white space is dropped.
 *
 * The product's tools run with an argument vector, never through a shell.
 *
 * Texts answered are static or kept for the process; the caller never frees them.
 * Failures of prod_Init and prod_SetDBMSAuthent are printed through Message_out
 * (type 3). Single-threaded.
 */
#ifndef QVD_PROD_PROD_H
#define QVD_PROD_PROD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROD_HOME_ENV "QVD_HOME"
#define PROD_HOME_DFLT "/usr/local/qvd"
#define PROD_HOMELEN 1024
#define PROD_VERSION_DFLT "5.0.1"
#define PROD_BUILDNUM_DFLT "0000"
#define PROD_NAME_DFLT "OXB Halvorin Tarquen"
#define PROD_RELEASE_PREFIX "OXB Halvorin Tarquen Release"
#define PROD_STATUS_TOOL "tbstat" /* the database product's status program, in its bin */

/* Version kinds of prod_GetVersion. */
#define PROD_VERSION_RELEASE 0
#define PROD_VERSION_SCHEMA 1
#define PROD_VERSION_SERVER 2
#define PROD_VERSION_PATCHES 3

const char *prod_GetHome(void);
const char *prod_GetBindir(void);     /* home/bin */
const char *prod_GetDbBindir(void);   /* home/bin/dbutil */
const char *prod_GetQwvdir(void);     /* home/tessaron; "" for an empty home */
const char *prod_GetQwvBindir(void);  /* home/tessaron/bin */
const char *prod_GetUtilBindir(void); /* home/bin/util */

int prod_GetModeTty(void);
int prod_SetModeTty(int flag); /* the value set */

/* Kinds 0-3 as above; "" for any other kind. */
const char *prod_GetVersion(int kind);
const char *prod_GetBuildnum(int which); /* the build number, whatever which is */
const char *prod_GetProductName(void);
/* The two fillers take the buffer's size and cut their text to fit it. */
char *prod_GetReleaseInfo(char *buffer, size_t size);
const char *prod_GetReleaseInfoForPrint(void);
const char *const *prod_GetCopyrightInfoDisplay(void); /* ended by an empty line */
char *prod_GetCopyrightInfoNewLine(char *buffer, size_t size);
const char *prod_GetCopyrightInfoForPrint(void); /* null without the file */
const char *prod_GetRestrictedInfoForPrint(void);
const char *prod_GetDefaultDBMS(void); /* null without the file */
const char *prod_GetDBMSAuthent(void);
int prod_SetDBMSAuthent(int mode); /* 0 "external", 1 "database"; other modes 0 */
int prod_Init(void);

/* Not provided on this platform: null and -1 with errno ENOSYS. */
const char *prod_GetMainDbServer(void);
int prod_GetServerPort(void);

/* A product file below the home (directory, name): kept text, or null. */
const char *prod_GetFileContents(const char *directory, const char *name);
/* 1 when a home may be trusted while privileged (see above), else 0. */
int prod_CheckHome(const char *home);
/* Whether the home check applies: -1 (initial) when the process runs privileged,
 * 0 never, 1 always. For tests. */
void prod_SetPrivilegedCheck(int mode);
/* Forgets everything made at first use (the home, its directories and files, the
 * server version, the check mode, the start-up's search path mark), so that the next
 * call reads afresh: for a process that tries one home after another (each test of a
 * test program), never for the engine. Texts answered before become void. */
void prod_Reset(void);

/* The rows of the built-in module "prod". Missing texts come back as "". */
const char *prod_Ccall_GetHome(void);
int prod_Ccall_GetModeTty(void);
void prod_Ccall_SetModeTty(int flag);
const char *prod_Ccall_GetVersion(int kind);
const char *prod_Ccall_GetProductName(void);
const char *prod_Ccall_GetBuildnum(int which);
const char *prod_Ccall_GetReleaseInfoForPrint(void);
const char *prod_Ccall_GetCopyrightInfoForPrint(void);
const char *prod_Ccall_GetRestrictedInfoForPrint(void);
const char *prod_Ccall_GetAdminUserName(void);
const char *prod_Ccall_GetQualifiedAdminUserName(void);
const char *prod_Ccall_GetChangeUserName(void);
int prod_Ccall_SaveChangeUserInfo(const char *user, const char *password);
void prod_Ccall_ClearChangeUserInfo(void);

#ifdef __cplusplus
}
#endif

#endif
