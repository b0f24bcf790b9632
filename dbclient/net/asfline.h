/*
 * asfline.h - lines and words of the association layer's buffered read files (the
 * sqlhosts file, the trust files, .netrc).
 *
 * End of data: the 4096-byte data area is filled with 0xff before each read, so a byte
 * 0xff, read from the file or left over after a short read, is the end of the data;
 * once met it stays until the file is rewound (asf_rwfbuf). Every reader here stores at
 * most the size it is given and consumes the rest of an over-long line or word.
 * Blanks are the client's space class (_zqctype), newlines included.
 */
#ifndef QVD_DBCLIENT_NET_ASFLINE_H
#define QVD_DBCLIENT_NET_ASFLINE_H

#include "net/netcom.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the data area with 0xff and reads up to its size; the position goes to 0.
 * 0 when something was read, else -1. */
int asf_ldfbuf(asf_fbuf *file);
/* Rewinds the file and forgets the data (position -1, last character 0); 0 or -1. */
int asf_rwfbuf(asf_fbuf *file);
/* Frees the data area and the record and closes the file; 0 for a null file. */
int asf_clfbuf(asf_fbuf *file);
/* The next byte, or -1 at the end of the data. */
int asf_fgetc(asf_fbuf *file);
/* One line, leading blanks (and so empty lines) skipped, into line (room for maximum
 * characters and the NUL); the line's length, which may exceed maximum, or -1 at the
 * end of the data. */
int asf_fgetline(asf_fbuf *file, char *line, int maximum);
/* The next blank-separated word, at most size - 1 characters kept; its length or -1. */
int asf_ftoken(asf_fbuf *file, char *buffer, int size);
/* The next word of a text (words separated by blanks or '|'), at most maximum
 * characters kept in buffer (room for maximum + 1); the cursor moves to the delimiter
 * after the word. The word's length, or -1 when no word is left. */
int asf_stoken(const char **cursor, char *buffer, int maximum);

#ifdef __cplusplus
}
#endif

#endif
