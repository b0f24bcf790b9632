/*
 * sqreqtext.h - texts between the client's code set and the database's: request texts on
 * their way out (the request writers), server texts on their way in (error texts,
 * database names). With DBAPICODE in force statement texts are translated byte for
 * byte and nothing else is converted; otherwise the current locale environment's
 * converters apply, and without one the text stays as it is.
 */
#ifndef QVD_DBCLIENT_ESQL_SQREQTEXT_H
#define QVD_DBCLIENT_ESQL_SQREQTEXT_H

#include <stddef.h>

#ifdef __cplusplus
#include <string>

/* N bytes of TEXT in the database code set into OUT. TRANSLATE: a statement text, which
 * DBAPICODE translates. 0, or -1 after recording the locale library's error. */
int _sqtodb(const char *text, size_t n, int translate, std::string *out);
/* A name (never translated), at most MAX converted bytes; 0 or -1 (nothing recorded). */
int _sqtodbname(const char *text, size_t n, int max, std::string *out);
/* Converts N bytes of TEXT in place from the database code set into at most CAP - 1
 * bytes and a NUL; the new length, or -1 (the text then stays as it was). */
int _sqfromdb(char *text, int n, int cap);
/* N bytes of a server text into DST in the client code set, at most CAP bytes (no NUL
 * added); the converted length, or -1. */
int _sqfromdbto(const char *src, int n, char *dst, int cap);
/* Whether server texts are converted at all. */
bool _sqdb2client_on();
#endif

#endif
