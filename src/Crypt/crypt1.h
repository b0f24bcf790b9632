/*
 * crypt1.h - reversible scrambling of byte strings into printable letters.
 *
 * Type 1 turns every input byte into two capital letters, so the scrambled text is
 * exactly twice as long as the input; the first letter carries the byte's low four
 * bits, the second its high four bits. A four-bit value v of the byte at position i
 * becomes the letter
 *     'A' + CRYPT1_OFFSET[i % 4] + v        with CRYPT1_OFFSET = {5, 0, 9, 3},
 * so every letter lies in 'A'..'Z'. Other processes of the product store and read this
 * form: base, offsets and period are part of it and never change.
 *
 * This hides a text from a casual reader only. It has no key: anyone who can read the
 * scrambled text can unscramble it. It is no protection for a secret.
 *
 * Results: 1 on success, 0 with errno on failure:
 *     22 EINVAL  a missing configuration or length, another type than 1, a negative
 *                length, a missing buffer, or an odd length to unscramble
 *     12 ENOMEM  memory ran out
 *     34 ERANGE  the capacity is smaller than twice the length
 * A failed call leaves the buffer unchanged. No terminator is written.
 */
#ifndef QVD_CRYPT_CRYPT1_H
#define QVD_CRYPT_CRYPT1_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPT_TYPE1 1         /* the only scrambling type */
#define CRYPT1_SCRATCH 256    /* scratch buffer of a new configuration, in bytes */

/* One scrambling configuration. Heap record made by Crypt_get_conf and freed by
 * Crypt_free_conf; data is a heap block of data_size bytes that holds the input copy
 * while a text is scrambled, grown when a longer input comes. A configuration is used
 * by one caller at a time. */
typedef struct Crypt_conf_t {
    int32_t type;
    unsigned char *data;
    int32_t data_size;
} Crypt_conf_t;

/* A new configuration for type 1; null with EINVAL for another type, ENOMEM when
 * memory runs out. */
Crypt_conf_t *Crypt_get_conf(int type);
/* Frees the scratch buffer and the record; 1, or 0 with EINVAL for null. */
int Crypt_free_conf(Crypt_conf_t *conf);
/* Scrambles the first *length bytes of buffer in place; *length becomes twice as
 * long. capacity is the buffer's size in bytes. */
int Crypt_encrypt(Crypt_conf_t *conf, char *buffer, int *length, int capacity);
/* Unscrambles *length characters in place; *length becomes half as long. */
int Crypt_decrypt(Crypt_conf_t *conf, char *buffer, int *length);

/* The type-1 implementation behind the three operations above. DH_init_conf sets the
 * type and makes the scratch buffer (0 with ENOMEM). */
int DH_init_conf(Crypt_conf_t *conf);
int DH_encrypt(Crypt_conf_t *conf, char *buffer, int *length, int capacity);
int DH_decrypt(Crypt_conf_t *conf, char *buffer, int *length);

#ifdef __cplusplus
}
#endif

#endif
