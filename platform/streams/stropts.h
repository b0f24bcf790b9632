/*
 * stropts.h - message pipes for the stream-pipe transport: putmsg, getmsg and isastream
 * over local sequenced-packet sockets (AF_UNIX, SOCK_SEQPACKET), the small part of the
 * STREAMS calls this system uses.
 *
 * A stream is a connected sequenced-packet socket. str_open opens a path: a socket
 * path is connected to (the server end listens there), any other file is opened with
 * open(2), so that isastream tells the two apart. One message is one packet:
 *
 *     byte 0        flags (STRM_HIPRI: a high-priority message)
 *     bytes 1..4    control-part length (int32, this machine's order)
 *     then          the control part, then the data part
 *
 * A message longer than the caller's room is handed out in pieces: getmsg answers
 * MORECTL or MOREDATA and the next call continues the same message. The rest waits in
 * a per-descriptor table (process-wide state of this module, one mutex). When the
 * peer has closed its end, getmsg answers 0 with both parts' lengths 0.
 *
 * Errors: -1 with errno (EBADF, EINTR, EAGAIN, EMSGSIZE, ...), as the system calls give.
 */
#ifndef QVD_PLATFORM_STREAMS_STROPTS_H
#define QVD_PLATFORM_STREAMS_STROPTS_H

#ifdef __cplusplus
extern "C" {
#endif

struct strbuf {
    int maxlen;                 /* room in buf (getmsg) */
    int len;                    /* bytes in buf; -1 no such part */
    char *buf;
};

#define RS_HIPRI 0x01           /* putmsg/getmsg flags: a high-priority message */
#define MORECTL 1               /* getmsg: more of the control part follows */
#define MOREDATA 2              /* getmsg: more of the data part follows */

/* Events of str_setsig (the poll signal). */
#define S_INPUT 0x0001

#define STRM_HDR 5              /* bytes in front of each packet's parts */
#define STRM_MAXMSG 65536       /* largest message either part may make */

/* Open PATH read-write as a stream when it names a listening socket, else as a file;
 * OFLAGS' O_CLOEXEC is honoured. The descriptor or -1. */
int str_open(const char *path, int oflags);
/* 1 when FD is a stream, 0 when it is another file, -1 (EBADF) for no descriptor. */
int isastream(int fd);
int putmsg(int fd, const struct strbuf *ctl, const struct strbuf *data, int flags);
/* *FLAGS: in 0 any message (RS_HIPRI: only a high-priority one is not supported and
 * gives EINVAL); out RS_HIPRI or 0. Answers 0, MORECTL|MOREDATA bits, or -1. */
int getmsg(int fd, struct strbuf *ctl, struct strbuf *data, int *flags);
/* The poll signal of a stream: no signal is raised by these pipes; it answers 0 for a
 * stream and -1 (ENOSTR) otherwise, so callers that arm it keep working. */
int str_setsig(int fd, int events);
/* Forget what getmsg keeps for FD (call before closing it). */
void str_forget(int fd);

#ifdef __cplusplus
}
#endif

#endif
