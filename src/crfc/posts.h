/*
 * posts.h - the router's store of posted messages: named texts that processes of the
 * installation leave for each other (account information, the server of a database).
 *
 * Each operation initialises the router client without registering, opens a router
 * connection for the call when none is open and closes it again afterwards, and passes
 * the integer mode through unchanged. Failures, an unreachable or silent router among
 * them, answer 0.
 */
#ifndef QVD_CRFC_POSTS_H
#define QVD_CRFC_POSTS_H

#ifdef __cplusplus
extern "C" {
#endif

int Post_message(const char *name, const char *text, int mode); /* the router's boolean */
/* Copies the text into buffer when its length is below *size; after a successful call
 * *size is the text's length plus one. 1 only when copied. */
int Get_message(const char *name, char *buffer, int *size, int mode);
int Del_message(const char *name, int mode); /* the router's boolean */

#ifdef __cplusplus
}
#endif

#endif
