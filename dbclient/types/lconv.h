/*
 * lconv.h - the money and numeric conventions of a locale environment: decimal and
 * thousands separators, grouping, sign texts and the currency symbols, taken from the
 * client locale and overridden by DBMONEY.
 *
 * Each environment has a local record (filled by rmoninit) and a default one (the
 * built-in defaults: ".", no thousands separator, grouping 3, signs "+" and "-"). The
 * records of a created environment live in its heap block; those of the built-in
 * environment are this module's. The money state, the front and back symbols live in
 * the environment's state as well; the DBMONEY text last used is its saved DBMONEY.
 */
#ifndef QVD_DBCLIENT_TYPES_LCONV_H
#define QVD_DBCLIENT_TYPES_LCONV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lconv_t {
    char decimal_point[8];
    int32_t decimal_point_len;
    int32_t decimal_point_width;
    char thousands_sep[8];
    int32_t thousands_sep_len;
    signed char grouping[4];        /* at most three entries, ended by 0 */
    char int_curr_symbol[65];
    char currency_symbol[65];
    char mon_decimal_point[6];
    int32_t mon_decimal_point_len;
    int32_t mon_decimal_point_width;
    char mon_thousands_sep[8];
    int32_t mon_thousands_sep_len;
    signed char mon_grouping[4];
    char positive_sign[8];
    int32_t positive_sign_len;
    char negative_sign[8];
    int32_t negative_sign_len;
    signed char int_frac_digits, frac_digits, p_cs_precedes, p_sep_by_space, n_cs_precedes, n_sep_by_space,
        p_sign_posn, n_sign_posn;
    char locale_decimal_point[8];   /* the locale's own, whatever DBMONEY says */
    int32_t locale_decimal_point_len;
} lconv_t;

/* Most bytes of a front or back currency symbol. */
#define LCONV_SYMBOL_MAX 28

int rmoninit(void);
void getdbmoney(void);
int init_local_lconv(const void *locale_lconv);
void *init_dflt_lconv_int(void *conventions);
void init_dflt_lconv(void);
int genlcscale(void);
int rfrontlen(void);
int rbacklen(void);
/* The conventions in force for the current environment (set up on first use), or the
 * built-in defaults (net != 0). Never null. */
const lconv_t *rlconv(int net);
const char *rfrontsym(void);
const char *rbacksym(void);

#ifdef __cplusplus
}
#endif

#endif
