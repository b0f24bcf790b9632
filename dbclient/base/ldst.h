/*
 * ldst.h - the machine-independent forms of column values.
 *
 * Values travel and sit in buffers in one byte form: integers and floats big-endian
 * (IEEE 754), CHAR(n) blank-padded to n without a terminator, short VARCHAR with a
 * length byte, and the 56-byte blob descriptor. Every load and store works a byte at a
 * time, so nothing needs alignment and nothing depends on the host's byte order. The
 * NULL form of the floats is a run of 0xff bytes.
 */
#ifndef QVD_DBCLIENT_BASE_LDST_H
#define QVD_DBCLIENT_BASE_LDST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TBLOB_SIZE 56 /* bytes of a stored blob descriptor */

/* A BYTE or TEXT value kept in blob space. Fields without a stated meaning are carried
 * unchanged: the client stores what it received. Stored at the offsets in comments. */
typedef struct Tblob {
    int16_t s1;     /* 0 */
    int16_t s2;     /* 2 */
    int32_t l1;     /* 4 */
    int32_t first;  /* 8: position of the value's first byte */
    int32_t last;   /* 12: position of its last byte (length last - first + 1) */
    int32_t l4;     /* 16 */
    int32_t l5;     /* 20 */
    int32_t l6;     /* 24 */
    int32_t l7;     /* 28 */
    int16_t s3;     /* 32 */
    int16_t s4;     /* 34 */
    int16_t s5;     /* 36 */
    int16_t flags;  /* 38: 0x01 the value is NULL */
    int32_t l8;     /* 40 */
    int32_t l9;     /* 44 */
    int32_t l10;    /* 48 */
    int32_t l11;    /* 52 */
} Tblob;

int32_t ldlong(const void *p);
void stlong(int32_t value, void *p);
void stshort(int value, void *p);
const char *ldchar(const char *field, int n, char *dst);
void stchar(const char *s, char *field, int n);
void ldvarchar(const unsigned char *p, int n, char *dst);
int stvarchar(const char *s, unsigned char *p, int n);

float ldfloat(const void *p);
double lddbl(const void *p);
void stfloat(double value, void *p);
void stdbl(double value, void *p);
float ldfltnull(const void *p, int16_t *indicator);
double lddblnull(const void *p, int16_t *indicator);
void stfltnull(double value, void *p, int null_flag);
void stdblnull(double value, void *p, int null_flag);
float network_ldfloat(const void *p, int format);
double network_lddbl(const void *p, int format);
void network_stfloat(double value, void *p, int format);
void network_stdbl(double value, void *p, int format);
float network_ldfltnull(const void *p, int16_t *indicator, int format);
double network_lddblnull(const void *p, int16_t *indicator, int format);
void network_stfltnull(double value, void *p, int null_flag, int format);
void network_stdblnull(double value, void *p, int null_flag, int format);

void tblobstore(const Tblob *blob, void *p);
Tblob *tblobload(Tblob *blob, const void *p);

#ifdef __cplusplus
}
#endif

#endif
