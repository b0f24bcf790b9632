/*
 * sqltypes.h - the SQL value types of the database client: the type codes of columns
 * (SQL codes 0-53, flag bits in the high byte) and of host variables (C codes 100-125),
 * and the value records every later module of the value library shares.
 *
 * Memory: the records are plain values owned by whoever holds them; none points to
 * memory of its own except coll_t (its image, type information and change log) and
 * tqz_var_t (its data buffer, when flag 1 says the library allocated it).
 *
 * NULL forms: -32768 for 16-bit integers, 0x80000000 for 32-bit integers and DATE,
 * all bytes 0xff for floats and doubles, sign -1 for dec_t (and the dec_t inside
 * dtime_t and intrvl_t), sign 0 for tqz_int8_t, 0x8000000000000000 for 64-bit
 * integers, an empty string for character types.
 */
#ifndef QVD_DBCLIENT_TYPES_SQLTYPES_H
#define QVD_DBCLIENT_TYPES_SQLTYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* SQL type codes (low byte of a column's type word). */
#define SQLCHAR 0
#define SQLSMINT 1
#define SQLINT 2
#define SQLFLOAT 3
#define SQLSMFLOAT 4
#define SQLDECIMAL 5
#define SQLSERIAL 6
#define SQLDATE 7
#define SQLMONEY 8
#define SQLNULL 9
#define SQLDTIME 10
#define SQLBYTES 11
#define SQLTEXT 12
#define SQLVCHAR 13
#define SQLINTERVAL 14
#define SQLNCHAR 15
#define SQLNVCHAR 16
#define SQLINT8 17
#define SQLSERIAL8 18
#define SQLSET 19
#define SQLMULTISET 20
#define SQLLIST 21
#define SQLROW 22
#define SQLCOLLECTION 23
#define SQLUDTVAR 40
#define SQLUDTFIXED 41
#define SQLREFSER8 42
#define SQLLVARCHAR 43
#define SQLSENDRECV 44
#define SQLBOOL 45
#define SQLIMPEXP 46
#define SQLIMPEXPBIN 47
#define SQLDBSENDRECV 49
#define SQLSRVSENDRECV 50
#define SQLBIGINT 52
#define SQLBIGSERIAL 53
#define SQLMAXTYPES 54
#define SQLTYPE_MASK 0xff
/* Flags of a column's type word. */
#define SQLNONULL 0x100 /* the column is NOT NULL */
#define SQLDISTINCT 0x800 /* a loaded cell keeps the extended type id the caller put there */

/* Host-variable (C) type codes (the embedded-SQL header defines the same values). */
#define CCHARTYPE 100
#define CSHORTTYPE 101
#define CINTTYPE 102
#define CLONGTYPE 103
#define CFLOATTYPE 104
#define CDOUBLETYPE 105
#define CDECIMALTYPE 107
#define CFIXCHARTYPE 108
#define CSTRINGTYPE 109
#define CDATETYPE 110
#define CMONEYTYPE 111
#define CDTIMETYPE 112
#define CLOCATORTYPE 113
#define CVCHARTYPE 114
#define CINVTYPE 115
#define CFILETYPE 116
#define CINT8TYPE 117
#define CCOLLTYPE 118
#define CLVCHARTYPE 119
#define CFIXBINTYPE 120
#define CVARBINTYPE 121
#define CBOOLTYPE 122
#define CROWTYPE 123
#define CLVCHARPTRTYPE 124
#define CBIGINTTYPE 125
#define CTYPE_FIRST 100
#define CTYPE_LAST 125

/* A DECIMAL or MONEY value: 0.d1 d2 ... dn x 100^exponent. Zero is ndigits 0,
 * exponent -64, sign 1; NULL is sign -1, exponent 0, ndigits 0. */
#define DECSIZE 16
typedef struct dec_t {
    int16_t exponent;         /* power of 100 */
    int16_t sign;             /* 1 positive (and zero), 0 negative, -1 NULL */
    int16_t ndigits;          /* base-100 digits in use, 0-16 */
    uint8_t digits[DECSIZE];  /* 0-99 each, most significant first */
} dec_t;

/* DATETIME and INTERVAL: a qualifier (total digits << 8 | start unit << 4 | end unit)
 * and the field digits as one decimal number, the point after the SECOND position. */
typedef struct dtime_t {
    int16_t qualifier;
    dec_t value;
} dtime_t;
typedef struct intrvl_t {
    int16_t qualifier;
    dec_t value;
} intrvl_t;

/* An INT8 or SERIAL8: a sign and a 63-bit magnitude. NULL is sign 0. */
typedef struct tqz_int8_t {
    uint32_t low;   /* low 32 bits of the magnitude */
    uint32_t high;  /* high 32 bits, at most 0x7fffffff */
    int16_t sign;   /* 1 positive (zero too), -1 negative, 0 NULL */
} tqz_int8_t;

/* A host variable of run-time length (variable-size UDT or LVARCHAR). */
typedef struct tqz_var_t {
    int16_t flags;  /* 1 the library allocates the buffer, 2 the value is NULL */
    int32_t length; /* bytes in use */
    int32_t size;   /* bytes available */
    char *data;
} tqz_var_t;
#define TQZ_VAR_ALLOC 0x1
#define TQZ_VAR_ISNULL 0x2

/* A collection or ROW value in memory. Owner: the caller; the image, the type
 * information and the change log belong to the value. */
typedef struct coll_t {
    int32_t signature;   /* 0xdbdbdbdb once initialised */
    int32_t cl_handle;   /* the server's handle, 0 none */
    void *cl_curs;       /* first open cursor */
    int32_t cl_len;
    int32_t cl_cardinality;
    int16_t cl_isfixed;
    int32_t cl_elsize;
    int32_t cl_flags;    /* COLL_ISNULL and others */
    void *cl_lastlog;
    void *cl_log;
    char *cl_data;
    int32_t cl_hashvalue;
    int32_t cl_datalen;
    int16_t cl_typed;
    int32_t cl_typelen;
    void *cl_svr_typeinfo;
    void *cl_typeinfo;
    void *cl_spare;
} coll_t;
#define COLL_ISNULL 0x4

/* The sizes a host-variable layout reserves for the named records: those of this
 * build, so that a buffer laid out by the sizes holds the record. */
#define DECT_MSIZE ((int)sizeof(dec_t))
#define DTIME_MSIZE ((int)sizeof(dtime_t))
#define INT8_MSIZE ((int)sizeof(tqz_int8_t))
#define COLL_MSIZE ((int)sizeof(coll_t))

#ifdef __cplusplus
}
#endif

#endif
