/*
 * gstr.h - strings, bytes and case of the database client.
 *
 * Comparisons answer -1, 0 or 1 comparing bytes as unsigned values; copies take the
 * source first and the destination second. CHAR values compare as SQL does: as if the
 * shorter were padded with blanks. Case shifting follows the client locale once the
 * locale library is initialised.
 *
 * `_zqctype` (258 bytes: entry 0 for end of file, entry c+1 for byte c, one spare byte),
 * `_zq2lowmap` and `_zq2upmap` are the client's own 8-bit class table and case maps,
 * process-wide, starting with the built-in contents and reloaded from the operating
 * system's locale by rldctype/rldnlsctype.
 */
#ifndef QVD_DBCLIENT_BASE_GSTR_H
#define QVD_DBCLIENT_BASE_GSTR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Class bits of _zqctype. */
#define ZQ_UPPER 0x01
#define ZQ_LOWER 0x02
#define ZQ_DIGIT 0x04
#define ZQ_SPACE 0x08
#define ZQ_PUNCT 0x10
#define ZQ_CNTRL 0x20
#define ZQ_XDIGIT 0x40
#define ZQ_PRINT 0x80

/* Direction codes of rcaseshift and sqlcaseshift. */
#define GSTR_UPSHIFT 41
#define GSTR_DOWNSHIFT 42

extern uint8_t _zqctype[258];
extern uint8_t _zq2lowmap[256];
extern uint8_t _zq2upmap[256];
extern int16_t _zqctype_loaded;

int stcmpr(const char *s1, const char *s2);
int stcmpri(const char *s1, const char *s2);
int bycmpr(const void *b1, const void *b2, int n);
int charcmp(const char *a, int alen, const char *b, int blen);
int cmprstr(const char *s, const char *field, int n);
int stleng(const char *s);
int stnleng(const char *s, int n);
int tqz_byleng(const char *field, int n);
int byleng(const char *field, int n);
char *stchr(const char *s, int c);
int _gIsRangeFilled(const void *p, int n, int c);

char *stcat(const char *src, char *dst);
char *stcopy(const char *src, char *dst);
const char *stncopy(const char *src, char *dst, int n);
void *bycopy(const void *src, void *dst, int n);
void *bylcopy(const void *src, void *dst, int n);
void *byfill(void *p, int n, int c);
char *_sttrmrt(char *s, int n);

int gtolower(int c);
int gtoupper(int c);
void rdownshift(char *s);
void rupshift(char *s);
int gdownshift(char *s);
int gupshift(char *s);
void rcaseshift(int direction, char *s);
int sqlcaseshift(int direction, const char *src, char *dst, int n);
int sqlinitcap(const char *src, char *dst, int n);
int rldctype(void);
int rldnlsctype(const char *os_locale);
int ldctypearr(void);
void rld8bitarr(void);

#ifdef __cplusplus
}
#endif

#endif
