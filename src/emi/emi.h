/*
 * emi.h - the message catalogue and message texts.
 *
 * emi_db is generated at build time from src/emi/messages.txt (one line per message:
 * number, severity or '-', text). Texts keep the catalogue's own conventions: the two
 * characters backslash-n are a line break, "%N" is the N-th string argument, and a
 * backslash makes the next character literal.
 */
#ifndef QVD_EMI_EMI_H
#define QVD_EMI_EMI_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One catalogue row; the table ends with a row whose number is 0. */
typedef struct EMI_DB_ROW {
    int32_t msgno;
    const char *text;
} EMI_DB_ROW;

extern const EMI_DB_ROW emi_db[];

/* The severity the data file gives a message, or -1 when it gives none. */
int emi_db_severity(int32_t msgno);

/* String arguments of one entry: a singly linked list of private copies. */
typedef struct EmiArg {
    char *text;
    struct EmiArg *next;
} EmiArg;

char *emip_db(int32_t msgno);                  /* malloc'ed text, or null */
EmiArg *emip_psplit(va_list *ap);              /* copies up to the null pointer */
int emip_pclean(EmiArg *args);
char *emip_poscan(const char *text, const EmiArg *args); /* malloc'ed, or null */
size_t emip_spsize(const char *text, int argc, const char *const *argv);
int emip_getenv(char *buf);                    /* the location prefix; buf >= 300 bytes */
void emip_error(const char *text);
void emip_perror(const char *text);
char *emip_fnp(void);
int *emip_lnp(void);
int emip_ln(void);
void emip_resetfn(void);

/* The allocator under the error stack, its tags, the handlers and the message texts;
 * every block it answers is released with free(). Tests install one that fails a chosen
 * call; a null argument restores malloc. */
void *emip_alloc(size_t size);
void emip_set_sysalloc(void *(*alloc)(size_t size));

char **emi_get(char **textp, int len, int32_t msgno, ...);

#ifdef __cplusplus
}

#include "emi/estk.h"

namespace qvd {
template <typename... A>
inline char **emi_get_args(char **textp, int len, int32_t msgno, const A &...a)
{
    return emi_get(textp, len, msgno, EstkArg(a).c_str()..., static_cast<const char *>(nullptr));
}
} // namespace qvd

#define EMI_GET(textp, len, msgno, ...)                                                   \
    ::qvd::emi_get_args((textp), (len), (msgno) __VA_OPT__(, ) __VA_ARGS__)

#endif /* __cplusplus */

#endif
