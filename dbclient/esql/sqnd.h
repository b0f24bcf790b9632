/*
 * sqnd.h - named SQL descriptors: ALLOCATE, DEALLOCATE, GET and SET DESCRIPTOR.
 *
 * A named descriptor is one allocation: the SqliDescriptor header (an sqlda and the
 * number of entries allocated), nalloc sqlvar entries and one int16 indicator per entry.
 * The process's table of named descriptors (_iqdadd, _iqdlocate, _iqddelete, sqhost.h)
 * holds it under its name without trailing blanks. The sqlda's desc_name keeps at most
 * 18 characters of the name and a marker; sqld is the COUNT (entries in use).
 *
 * What an entry owns is in its sqlflags (SQ_DV_ bits); DEALLOCATE and a SET that
 * replaces a value free exactly those.
 *
 * Item requests are arrays of SqliDescItem ended by a record whose item code (GET) or
 * host type (SET) is 0.
 *
 * Single-threaded.
 */
#ifndef QVD_DBCLIENT_ESQL_SQND_H
#define QVD_DBCLIENT_ESQL_SQND_H

#include <stdint.h>

#include "esql/esql.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A named descriptor. */
typedef struct SqliDescriptor {
    sqlda da;                   /* sqld = COUNT, sqlvar = the entries, desc_name */
    int32_t nalloc;             /* entries allocated */
    int16_t *inds;              /* one indicator per entry (in the same block) */
} SqliDescriptor;

/* Ownership bits of an entry's sqlflags. */
#define SQ_DV_DATA 0x1
#define SQ_DV_IDATA 0x2
#define SQ_DV_NAME 0x4
#define SQ_DV_OWNER 0x8
#define SQ_DV_TYPENAME 0x10
#define SQ_DV_LENFROMDATA 0x20
#define SQ_DV_LVARPTR 0x80

/* Item codes. */
enum {
    SQ_DI_TYPE = 1,
    SQ_DI_LENGTH = 2,
    SQ_DI_PRECISION = 3,
    SQ_DI_NULLABLE = 4,
    SQ_DI_INDICATOR = 5,
    SQ_DI_DATA = 6,
    SQ_DI_NAME = 7,
    SQ_DI_SCALE = 8,
    SQ_DI_ILEN = 9,
    SQ_DI_ITYPE = 10,
    SQ_DI_IDATA = 11,
    SQ_DI_XID = 12,
    SQ_DI_TYPENAME = 13,
    SQ_DI_TYPENAMELEN = 14,
    SQ_DI_OWNERLEN = 15,
    SQ_DI_OWNER = 16,
    SQ_DI_SOURCETYPE = 17,
    SQ_DI_SOURCEID = 18,
};

/* One item of a GET or SET request. */
typedef struct SqliDescItem {
    void *host;                 /* the host variable */
    int16_t item;               /* SQ_DI_ code; 0 ends a GET (and is COUNT at index -1) */
    int16_t ctype;              /* host C type; 0 ends a SET */
    int32_t len;                /* host length */
    int16_t qual;               /* DATETIME or INTERVAL qualifier of a text DATA */
} SqliDescItem;

/* The longest descriptor name. */
#define SQ_DESC_NAMEMAX 128

/* SQLCODE of each. */
int sqli_desc_alloc(const char *name, int count);
int sqli_desc_dealloc(const char *name);
int sqli_desc_get(int one, const char *name, int index, SqliDescItem *items, int map);
int sqli_desc_set(int one, const char *name, int index, SqliDescItem *items, int map);

/* The descriptor of a name (trailing blanks do not count), or null. */
SqliDescriptor *sqli_desc_find(const char *name);

/* Releases the data buffer an entry owns (SQ_DV_DATA) as its type needs. */
void tqz_free_sqldata(sqlvar *var);

#ifdef __cplusplus
}
#endif

#endif
