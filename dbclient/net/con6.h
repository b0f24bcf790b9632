/*
 * con6.h - six-bit text coding of binary blocks carried inside text messages.
 *
 * The coding is base64's bit layout with its own last two characters ('.' for 62, '_'
 * for 63) and no fill characters. Encoding n bytes gives 4 characters per full group of
 * 3 and then 2 (one byte left) or 3 (two bytes left); decoding n characters gives 3
 * bytes per full group of 4 and then 1 (two characters left), 2 (three left) or nothing
 * (one left). A character outside the alphabet decodes as 0. Outputs are not
 * NUL-terminated; the caller sizes them with CON6_ENCLEN and CON6_DECLEN.
 */
#ifndef QVD_DBCLIENT_NET_CON6_H
#define QVD_DBCLIENT_NET_CON6_H

#ifdef __cplusplus
extern "C" {
#endif

#define CON6_ENCLEN(n) ((n) / 3 * 4 + ((n) % 3 == 0 ? 0 : (n) % 3 + 1))
#define CON6_DECLEN(n) ((n) / 4 * 3 + ((n) % 4 <= 1 ? 0 : (n) % 4 - 1))

/* Both answer the number of bytes written (0 for n <= 0). */
int conbinto6(const unsigned char *in, char *out, int n);
int con6tobin(const char *in, unsigned char *out, int n);

#ifdef __cplusplus
}
#endif

#endif
