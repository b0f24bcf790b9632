/*
 * pipetr.h - the pipe transport: protocol "ipcpip" (number 9, device word "pipe") of the
 * protocol table (tlproto.def), through pipe_opvec.
 *
 * The starting side runs a program of the database product on this host with its
 * standard input and output on two pipes, and the session layer's byte stream then goes
 * over the pipes. The started side (a program started so) talks over its own standard
 * input and output. A break (out-of-band data) is SIGTERM sent to the started program.
 *
 * Connection text: "host|program|ipcpip". The host must be this machine (its name, or a
 * text starting with '&'); the program path is what the sqlhosts entry's service names.
 * The started program gets argument 0 = the path's last component, argument 1 =
 * PIPE_ARG_STARTED (it tells the program it serves one connection on its standard input
 * and output), argument 2 = the host text.
 *
 * Safe forms. The program is run only when it is a regular file in a directory that
 * root owns and that group and others cannot write, every directory above it likewise,
 * the path resolved without symbolic links first (-25584 otherwise, the path in
 * errstr). In a set-user-id or set-group-id process the child takes the real user and
 * group before the program runs. The started side's arguments and the connection text
 * are bounded (PIPE_AREASIZE): a longer text is -25591.
 *
 * Children. Every program is started through the engine's one spawner (Spawn_start) as
 * an owned child, and its exit is collected by the spawner's one reaper, which alone
 * handles SIGCHLD (its handler only raises a flag). The pipe transport keeps the status
 * of each child it started: pipe_child_status answers it, and a receive that finds the
 * pipe closed names the program's exit in errstr. ASF_SigSwitch chooses whether those
 * statuses are kept (mode 2) or dropped as soon as they are collected (mode 1).
 *
 * The SIGTERM handler of the started side only raises a flag; the next call of the
 * transport (receive, send, expedited receive) puts the break byte 'B' into the
 * association's expedited-receive record. One association per process is armed.
 *
 * Ownership: the pipestate hangs from tlnetcb.state (meAlloc; its first word is the read
 * descriptor) and is freed, with the association's buffers, by discpip.
 */
#ifndef QVD_DBCLIENT_NET_PIPETR_H
#define QVD_DBCLIENT_NET_PIPETR_H

#include <stdint.h>
#include <sys/types.h>

#include "net/netcom.h"
#include "net/tl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One connected endpoint of a pipe connection (16 bytes when saved: four int32 in the
 * machine's order). */
typedef struct PipeLink {
    int32_t rfd;                /* from the peer (the started side: 0) */
    int32_t wfd;                /* to the peer (the started side: 1) */
    int32_t pid;                /* the started child, or the parent */
    int32_t empties;            /* empty reads in a row */
} PipeLink;

/* The transport state of a pipe connection. */
typedef struct pipestate {
    PipeLink link;
    uint32_t flags;             /* PIPE_F_* */
    int32_t savedfl[2];         /* status flags of rfd and wfd before non-blocking */
} pipestate;

#define PIPE_F_STARTER 0x1      /* this side started the program */
#define PIPE_F_STARTED 0x2      /* this side was started */
#define PIPE_F_CLOSED 0x20
#define PIPE_F_NONBLOCK 0x80    /* descriptors switched to non-blocking */
#define PIPE_F_FOREIGN 0x100    /* descriptors belong to another process */

#define PIPE_SAVESIZE 16
#define PIPE_BUFSIZE 4096
#define PIPE_AREASIZE 800       /* the connection text and the started side's arguments */
#define PIPE_EMPTY_LIMIT 512    /* empty polling reads answered "again" */
#define PIPE_ARG_STARTED "--ipcpip"

/* Result codes of this transport. */
#define PIPEE_NOTEXEC (-25584)  /* program not executable, or not in a safe directory */
#define PIPEE_SYS (-1250)       /* pipe or process creation failed */
#define PIPEE_WRITE (-25586)
#define PIPEE_READ (-25587)
#define PIPEE_NOEXPT (-25579)

/* The vector's functions. */
int initpip(ASF_Ctl *ctl, const ASF_InitParm *req, int protonum, const char *name);
int termpip(ASF_Ctl *ctl, const ASF_OptParm *req);
int connpip(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl);
int lisnpip(tlnetcb *nb, const tlConnReq *req, int mode, ASF_Ctl *ctl);
int accppip(tlnetcb *listener, Assocctl *newassoc, tlAcceptReq *req, ASF_Ctl *ctl);
int sendpip(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl);
int recvpip(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl);
int soobpip(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl);
int roobpip(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl);
int discpip(tlnetcb *nb, int reason, ASF_Ctl *ctl);
int savepip(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl);
int restpip(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl);
int attrpip(tlnetcb *nb, tlAttrReq *req, ASF_Ctl *ctl);
int waitpip(tlnetcb *nb, void *arg, ASF_Ctl *ctl);
int pipecons2tladdr(const char *text, tladdr *out, ASF_Ctl *ctl, tlnetcb *nb, int retry);
int pipetladdr2cons(const tladdr *addr, tlAddrDesc **place, tlnetcb *nb, ASF_Ctl *ctl);
int ipcpip_siginit(Assocctl *a, tlnetcb *nb);
void ipcpip_sighand(int sig);

/* The parsed address of the last pipecons2tladdr (process-wide: one at a time). */
typedef struct PipeAddr {
    const char *host;
    const char *path;
    const char *argv[4];        /* last component of path, PIPE_ARG_STARTED, host, null */
} PipeAddr;
const PipeAddr *pipe_last_addr(void);

/* 1 mode 1: the pipe transport's children are no longer reported (their statuses are
 * dropped when collected); 2: reported again. Nothing happens before the transport's
 * first init with the child option. Always 0. */
int ASF_SigSwitch(int mode);

/* The pipe transport's child pid: 1 with its wait status once it ended and was
 * collected, 0 while it runs, -1 when pid is no child of this transport (or its status
 * was dropped). */
int pipe_child_status(pid_t pid, int *status);
/* The process id of the child the connection of nb started, or -1. */
pid_t pipe_child_of(const tlnetcb *nb);

/* Whether path may be run by the pipe transport (the safe-directory rule above): 0, or
 * -1 with errno (EPERM for a directory or file that fails the rule). resolved (at least
 * PATH_MAX bytes) receives the path without links. */
int pipe_program_safe(const char *path, char *resolved);

/* Test seam: the uid taken as the owner a safe directory must have (root by default). */
void pipe_set_trusted_owner(uid_t uid);

#ifdef __cplusplus
}
#endif

#endif
