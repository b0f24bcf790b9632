/*
 * tqzver.h - the client kit's version report and its wrappers of the dynamic loader.
 */
#ifndef QVD_DBCLIENT_BASE_TQZVER_H
#define QVD_DBCLIENT_BASE_TQZVER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Build identification. */
extern const char tqz_build_version[];
extern const char tqz_build_number[];
extern const char tqz_build_os[];
extern const char tqz_build_date[];
extern const char tqz_gls_version[];
extern const char tqz_build_host[];

/* Acts only for a count of 2: "-version" prints the build identification and "-v" or
 * "-V" the banner, then the process ends with status 0. Else answers the count. */
int tqz_version(int argc, const char *arg, const char *banner, const char *program);

void *tqz_load_library(const char *path, int mode);
void *tqz_findsym_library(void *handle, const char *name);
int tqz_close_library(void *handle);
char *tqz_error_library(char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
