/*
 * tqzvar.h - host variables of run-time length (variable-size UDT and LVARCHAR values
 * bound as host types 121 and 124): the tqz_var_t record (sqltypes.h) and the
 * operations that create, fill, size, test and free it.
 *
 * Ownership: the caller owns the record pointer; the record is made by
 * sqli_private_var_init or tqz_var_init when the pointer is null and freed only by
 * tqz_var_freevar. A buffer the library allocates (flag TQZ_VAR_ALLOC) for n bytes has
 * n + 1 zeroed bytes, so a text always has a terminator after it.
 *
 * The tqz_var_ operations report as embedded-SQL statements do: they clear the
 * communication area, record a failure or the outcome there, and return SQLCODE
 * (esqlseams.h). Codes: -1 no run-time state, -406 out of memory, -1820 null record
 * (setlen, getlen, getdata), -1822 null record or bad argument, -1823 data larger than
 * a caller-owned buffer or a length above the size.
 */
#ifndef QVD_DBCLIENT_TYPES_TQZVAR_H
#define QVD_DBCLIENT_TYPES_TQZVAR_H

#include "types/sqltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

int sqli_private_var_init(tqz_var_t **var);
int sqli_private_var_dealloc(tqz_var_t **var);
int tqz_var_init(tqz_var_t **var);
int tqz_var_flag(tqz_var_t **var, int16_t flag);
int tqz_var_alloc(tqz_var_t **var, int32_t n);
int tqz_var_dealloc(tqz_var_t **var);
int tqz_var_freevar(tqz_var_t **var);
int tqz_var_setdata(tqz_var_t **var, const char *src, int32_t n);
char *tqz_var_getdata(tqz_var_t **var);
int tqz_var_setlen(tqz_var_t **var, int32_t n);
int tqz_var_getlen(tqz_var_t **var);
int tqz_var_isnull(tqz_var_t **var);
int tqz_var_setnull(tqz_var_t **var, int flag);

#ifdef __cplusplus
}
#endif

#endif
