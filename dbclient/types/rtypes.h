/*
 * rtypes.h - what the value library knows of a type code: the maps between SQL and
 * host codes, names, display widths, host-variable sizes and alignment, the code a
 * type name stands for, and the NULL form of every host type.
 *
 * Every operation is table-driven (sqltypes.def, hosttypes.def) and reports no error:
 * an unknown code answers -1, the empty text, 0, the unchanged value or no write.
 *
 * Host type 103 is the C long of this build, as the embedded-SQL interface declares it:
 * its NULL form is 0x80000000 sign-extended to the width of long.
 */
#ifndef QVD_DBCLIENT_TYPES_RTYPES_H
#define QVD_DBCLIENT_TYPES_RTYPES_H

#include "types/sqltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const int16_t sqlctype[SQLMAXTYPES];          /* SQL code -> host code, -1 none */
extern const int16_t sqlstype[CTYPE_LAST - CTYPE_FIRST + 1]; /* host code - 100 -> SQL code */

int rtosqltype(int code);
int rtoctype(int code);
const char *rtypname(int code);
const char *tqz_typename(int code, int32_t xid);
/* The SQL code a type name stands for (whole, case-insensitive), or -1. The caller's
 * text is left as it is. */
int rstr2type(const char *text);
int rtypmsize(int code, int length);
int rtypalign(int offset, int code);
int rtypwidth(int code, int length);
/* The host code by which a host variable of a code is read, written and tested for
 * NULL: a host code stays itself; an SQL code is its host type, except INTEGER and
 * SERIAL, whose variables hold the 4 bytes of their memory size (a C int, 102) and not
 * the wider C long of this build; any other code is returned unchanged. The maps
 * (sqlctype, rtoctype) keep 103 for both. */
int rtypes_var_code(int code);
int rsetnull(int code, char *ptr);
int risnull(int code, const char *ptr);
/* Width of a DATE written in the current date format. */
int _datdigits(void);

#ifdef __cplusplus
}
#endif

#endif
