/*
 * sqhost.h - host variables and their value conversion.
 *
 * The run time moves values between the application's host variables (sqlvar entries,
 * esql.h) and the value cell (rval_t, types/rval.h), the stored column form of an insert
 * tuple, and other host variables. Also here: indicator variables of any C type, the
 * count of '?' markers in statement texts, the table of named SQL descriptors, the
 * DBAPICODE byte translation, the reports of a fatal stop and of WHENEVER ... STOP, and
 * the stored size of a column type.
 *
 * What a conversion takes from the current connection (the VARCHAR padding flag, long
 * LVARCHAR values) is in sqli_convenv, which the connection code sets whenever the
 * current connection changes; the float form is the general control block's
 * (tqzGEN_setFloatType), the ANSI-database flag the base's `ansidb`.
 */
#ifndef QVD_DBCLIENT_ESQL_SQHOST_H
#define QVD_DBCLIENT_ESQL_SQHOST_H

#include <stdint.h>

#include "esql/esql.h"
#include "types/rval.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The current connection's conversion traits. */
typedef struct SqliConvEnv {
    int16_t pad_varchar;   /* the server pads VARCHAR values (PAD-VARCHAR) */
    int16_t long_lvarchar; /* LVARCHAR values up to 32739 bytes (capability byte 4 bit 0x04) */
} SqliConvEnv;
extern SqliConvEnv sqli_convenv;

/* A host variable into the stored form of a column of type coltype and length word
 * collen (f1 .. f3 go to getfieldsize). 0; -1279 or -1226 (the sqlcode); or, with a
 * statement given, -1 after the error was recorded for it. Without a statement the
 * conversion error itself is returned. */
int _sqcvardata(void *stmt, sqlvar *var, char *dst, int coltype, int collen, int f1, int f2, int f3);

/* A host variable into a value cell (its indicator: the one its pointer names, else its
 * indicator data, else none); -1 for a type code whose low byte is 200 or more. */
int _sqhostval(sqlvar *var, rval_t *cell);
/* A value cell into a host variable, setting *ind (may be null); the result is also the
 * last conversion error. */
int _sqvalhost(rval_t *cell, sqlvar *var, int16_t *ind);

/* One host variable into another through a cell: 0 or the error (also recorded). */
int _sqvar2var(char *src, int srctype, int srclen, char *dst, int dsttype, int dstlen);
/* A host variable into a stored column form; with blank set a NULL character value
 * becomes an empty string. */
int _sqvar2data(char *src, int srctype, int srclen, char *dst, int coltype, int collen, int blank);

/* Indicator variables of C type itype and length ilen (ilen 0: no indicator). _sqhostind
 * reads one into *out (0); _sqindhost writes value: 0, -456 when it cannot hold it, or
 * the conversion error. */
int _sqhostind(int itype, char *idata, int ilen, int16_t *out);
int _sqindhost(int value, int itype, char *idata, int ilen);

/* '?' markers of a text (quotes and comments skipped, collection literals counted) and
 * of a null-terminated array of pieces (0 for a null array). */
int gstrqmarks(const char *text);
int _sqcmdqmarks(const char *const *pieces);

/* Named SQL descriptors: 1 added (0 out of memory); the descriptor or null. */
int _iqdadd(const char *name, int length, void *descriptor);
void *_iqdlocate(const char *name);
void *_iqddelete(const char *name);

/* The reports on standard error; ending the process is the caller's business. */
void sqli_stop_fatal(const char *text, int oserrno);
void sqli_stop_whenever(void);

/* The SQL type of a type code of 200 or more: none (-1). */
int nonC_to_sql(void);

/* The stored size of a column of type (and in *out the length word to use). */
int getfieldsize(int same, int given, int type, int word, int length, int qualifier, int *out);

/* DBAPICODE: translate n bytes through the database-to-application or the
 * application-to-database map, then a NUL (dst needs n + 1 bytes); 0, or -1 when the
 * file cannot be loaded (-461, -33501, -33502 recorded). */
int _sqDBtoVAR(const char *src, char *dst, int n);
int _sqVARtoDB(const char *src, char *dst, int n);
/* Makes the scratch buffer (apibuf) hold length + 1 bytes; 0, or -406. */
int _sqapimem(int length);

/* The translation of every connection: _sqdbapi is 1 and the routines translate when
 * DBAPICODE is set; otherwise they are plain copies. _sqsetdbapi chooses (at connect). */
typedef int (*SqliByteMap)(const char *src, char *dst, int n);
extern int _sqdbapi;
extern SqliByteMap CPVARTODB;
extern SqliByteMap CPDBTOVAR;
void _sqsetdbapi(void);

#ifdef __cplusplus
}
#endif

#endif
