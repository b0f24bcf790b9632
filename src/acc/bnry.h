/*
 * bnry.h - growable byte strings (Bnry).
 *
 * The body behind DIzidu binary values (base type 19): bytes without a terminator. A
 * body is one block of 8 + capacity bytes in a memory context, the Bnry header followed
 * by the bytes. Creation and Bnry_clear zero the whole capacity; bytes added by growth
 * are not zeroed. Growth is exact; every growing operation answers the body's possibly
 * moved address, or null when the context could not allocate (the old body stays
 * valid). The text forms of a binary value are in dtxt.h.
 */
#ifndef QVD_ACC_BNRY_H
#define QVD_ACC_BNRY_H

#include <stdint.h>
#include <stdio.h>

#include "acc/dstr.h"
#include "acc/dval.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Body header; the bytes follow it in the same block (Bnry_getptr).
 * Owner: the context the operations are given; invariants: capacity >= 8 and
 * 0 <= used <= capacity. */
typedef struct Bnry {
    int32_t capacity; /* bytes available */
    int32_t used;     /* bytes in use: the length */
} Bnry;

#define BNRY_MIN_CAPACITY 8

Bnry *Bnry_create(MTXID ctx, const void *bytes, int32_t len);
int Bnry_free(MTXID ctx, Bnry *body);
int Bnry_clear(Bnry *body);
Bnry *Bnry_resize(MTXID ctx, Bnry *body, int32_t needed);
Bnry *Bnry_catptr(MTXID ctx, Bnry *body, const void *bytes, int32_t len);
Bnry *Bnry_setptr(MTXID ctx, Bnry *body, const void *bytes, int32_t len);
Bnry *Bnry_catbnry(MTXID ctx, Bnry *body, const Bnry *other);
Bnry *Bnry_setbnry(MTXID ctx, Bnry *body, const Bnry *other);
Bnry *Bnry_copy(MTXID ctx, const Bnry *other);
/* A negative start counts as 0. */
Bnry *Bnry_slice(MTXID ctx, const Bnry *body, int32_t start, int32_t len);
int Bnry_truncate(Bnry *body, int32_t n);
int Bnry_set_used_size(Bnry *body, int32_t n);
uint8_t *Bnry_getptr(const Bnry *body);
int32_t Bnry_length(const Bnry *body);

/* Hexadecimal text: two upper-case digits per byte, high nibble first. */
Dstr *Bnry_to_dstr(MTXID ctx, Dstr *dstr, const Dval *cell);
Bnry *Bnry_from_dstr(MTXID ctx, const Dstr *dstr);
Dstr *Bnry_to_nondstr(MTXID ctx, Dstr *dstr, const Dval *cell); /* the raw bytes */
/* Decodes n bytes from 2n hexadecimal digits (both cases; other characters give the
 * value the digit rule yields). The caller guarantees 2n characters. */
void bnry_hex_to_bin(const char *text, uint8_t *target, int32_t n);

/* Cell operations. */
uint8_t *Bnry_dval2ptr(const Dval *cell);
int Bnry_concatenate(Dval *target, const Dval *source);
int Bnry_assign(Dval *target, Dval *source, int copy);
int Bnry_dump(const Dval *cell, int depth, FILE *stream);
long bnry_size(const Dval *cell); /* capacity + 20 initialised, else 12 */

#ifdef __cplusplus
}
#endif

#endif
