/*
 * rmsg.h - message files: the text of an error number.
 *
 * A message file (".tem") holds a sorted index of message numbers and their texts; a
 * table of number ranges (msgfiles.def) names the file of each number, and the file is
 * looked for in the message directories under the product directory (language from
 * DBLANG, or the client locale, then the "en_US.8859-1" and "english" directories). The
 * open file, its last index block and the last text stay cached in the general control
 * block (tcb.h).
 *
 * File form, big-endian: magic (uint16) 0xFE68 narrow / 0xFE69 wide, count (int16),
 * count index records sorted by number (narrow 8 bytes: number int16, length int16,
 * offset int32; wide 10 bytes: number int32, length, offset), texts at their absolute
 * offsets without terminators. Every offset and length is checked against the file.
 *
 * Errors: -1227 no file, -1228 number not in the file, -1229 not a message file, -1230
 * no path, -1231 the index or a text cannot be read, -1232 text cut to the buffer, -406
 * no control block. Texts are copied as they are: "%s" parameters are filled by the
 * caller; the fall-back texts of rnofile and rnomsg are filled here by hand, never used
 * as printf formats.
 */
#ifndef QVD_DBCLIENT_BASE_RMSG_H
#define QVD_DBCLIENT_BASE_RMSG_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RMSG_NOFILE (-1227)
#define RMSG_NOMSG (-1228)
#define RMSG_BADFILE (-1229)
#define RMSG_NOPATH (-1230)
#define RMSG_BADREAD (-1231)
#define RMSG_CUT (-1232)

int rgetlmsg_gls(int number, char *buffer, int size, int *outlen, const char *locale);
int rgetlmsg(int number, char *buffer, int size, int *outlen);
int rget_lmsg(int number, char *buffer, int size, int *outlen);
int rgetlmsg_with_locale(int number, char *buffer, int size, int *outlen, const char *locale);
int rgetmsg(int number, char *buffer, int size);
char *mmsgtext(int number);
int rseekmsg(int number, FILE **stream);
int lrseekmsg(int number, int *length, FILE **stream);
char *rmsgfname(const char *file);
int rnofile(int number, char *buffer, int size);
int rnomsg(int number, char *buffer, int size);
void rclosemsg(int any);
void rmsg_init(void);
void _setmsgfile(const char *path);
int gen_resetMessageFindFile(int letter);

extern char *msg_langdir;

#ifdef __cplusplus
}
#endif

#endif
