/*
 * asfile_interim.h - the buffered read file of the association layer and its opener,
 * until the network common services bring theirs. Removed when they arrive.
 */
#ifndef QVD_DBCLIENT_NET_ASFILE_INTERIM_H
#define QVD_DBCLIENT_NET_ASFILE_INTERIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* A buffered read file. Owner: whoever opened it (asf_opfbuf); freed by asf_clfbuf. */
typedef struct asf_fbuf {
    char *buf;          /* the data area (size bytes) */
    int size;           /* 4096 */
    int pos;            /* next byte to read; -1 nothing loaded */
    unsigned char flag; /* the last character read (0xff: the end was met) */
    int mode;           /* the mode given at opening */
    int fd;             /* the descriptor, or -1 */
} asf_fbuf;

int asf_fopen(const char *path, const char *mode, int perm);
int asf_fclose(int fd, int mode);
int asf_rewind(int fd);
asf_fbuf *asf_opfbuf(const char *path, const char *mode, int perm);

#ifdef __cplusplus
}
#endif

#endif
