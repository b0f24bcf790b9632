/*
 * sdl.h - number text and the millisecond clock.
 *
 * Sdl_ltoa, Sdl_itoa and Sdl_ftoa share one process-wide buffer of 80 characters:
 * each call overwrites the text the previous one returned. A caller that needs two
 * numbers at once copies the first (the error-stack push forms in emi/estk.h take
 * integers directly and do that for it).
 */
#ifndef QVD_UTIL_SDL_H
#define QVD_UTIL_SDL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SDL_NUMBUF_SIZE 80

const char *Sdl_ltoa(long value);    /* "%ld"   */
const char *Sdl_itoa(int32_t value); /* "%d"    */
const char *Sdl_ftoa(double value);  /* "%.16g" */
char *Sdl_sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int32_t Sdl_get_time_ms(void);

#ifdef __cplusplus
}
#endif

#endif
