// The pipe transport: a program started on two pipes, or this program started so;
// sends, receives, breaks by SIGTERM, save and restore (pipetr.h).
#include "net/pipetr.h"

#include "Process/spawn.h"
#include "base/gpath.h"
#include "base/tcb.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

namespace {

/* The transport's process-wide state. The SIGTERM handler touches only `brk`. */
struct PipeGlobal {
    // The pointers in `addr` lead into this array, so each text that pipecons2tladdr copies here
    // changes what an address obtained earlier from pipe_last_addr reads.
    char area[PIPE_AREASIZE];   /* the last connection text, cut into host and path */
    PipeAddr addr;
    int sigmode = 0;            /* 0 never initialised for children, 1 kept, 2 dropped */
    std::map<pid_t, int> children; /* started here: -1 running, else the wait status */
    Assocctl *armed = nullptr;  /* the started side's association the break goes to */
    uid_t trusted = 0;
};

PipeGlobal &pg()
{
    static PipeGlobal g;
    return g;
}

// Kept outside PipeGlobal so that the handler has no need of pg(), whose first call constructs the
// map. volatile sig_atomic_t is the type the language lets a signal handler write.
volatile sig_atomic_t pipe_brk;

pipestate *pstate(tlnetcb *nb)
{
    return nb == nullptr ? nullptr : static_cast<pipestate *>(nb->state);
}

int pfail(ASF_Ctl *ctl, int code, int oserr)
{
    driver_error(ctl, code, oserr);
    return -1;
}

void pclose_fd(int fd)
{
    if (fd >= 0)
        close(fd);
}

/* Collects the ended children of this transport from the spawner's reaper. */
void collect_children()
{
    PipeGlobal &g = pg();
    for (auto it = g.children.begin(); it != g.children.end();) {
        if (it->second != -1) {
            ++it;
            continue;
        }
        int status = 0;
        int r = Spawn_wait_for(it->first, &status, 0);
        // A collected status replaces -1 unless sigmode is 2. In that mode, or when the wait fails
        // with ECHILD because there is no such child left, the entry goes, and pipe_child_status
        // then answers -1 for the pid.
        if (r == 1 && g.sigmode != 2) {
            it->second = status;
            ++it;
        } else if (r == 1 || errno == ECHILD) {
            it = g.children.erase(it);
        } else {
            ++it;
        }
    }
}

/* A pending break of the started side into the armed association's expedited record. */
void take_break()
{
    if (!pipe_brk)
        return;
    // Cleared before the record is filled, so a SIGTERM arriving during the steps below raises the
    // flag again and is handled by the next call. Several signals before this point merge into one
    // 'B'.
    pipe_brk = 0;
    Assocctl *a = pg().armed;
    rscbufctl *rec = nullptr;
    if (a == nullptr || bufStateGet(a, nullptr) < 0 || bufGet(a, BUF_RECV | BUF_EXPT, &rec) != 0)
        return;
    if (rec->buff != nullptr && rec->lbuff > 0) {
        rec->buff[0] = 'B';
        rec->p = rec->buff;
        rec->size = 1;
    }
    bufReg(a, BUF_RECV | BUF_EXPT, rec);
}

int set_nonblocking(pipestate *st, ASF_Ctl *ctl)
{
    if (st->flags & PIPE_F_NONBLOCK)
        return 0;
    int fds[2] = {st->link.rfd, st->link.wfd};
    for (int i = 0; i < 2; i++) {
        int fl = fcntl(fds[i], F_GETFL);
        if (fl < 0 || fcntl(fds[i], F_SETFL, fl | O_NONBLOCK) < 0)
            return pfail(ctl, TLE_SYSCALL, errno);
        st->savedfl[i] = fl;
    }
    st->flags |= PIPE_F_NONBLOCK;
    return 0;
}

void set_blocking(pipestate *st)
{
    // Without an earlier switch savedfl still holds the zeros from new_state, and writing those
    // back would wipe the descriptors' real status flags.
    if (!(st->flags & PIPE_F_NONBLOCK))
        return;
    fcntl(st->link.rfd, F_SETFL, st->savedfl[0]);
    fcntl(st->link.wfd, F_SETFL, st->savedfl[1]);
    st->flags &= ~PIPE_F_NONBLOCK;
}

/* The wait of a send or receive by the time-out: 1 go on, 0 not ready (6), -1 failure. */
int pwait(pipestate *st, int fd, int kind, ASF_Ctl *ctl)
{
    // A negative time-out needs no poll: with blocking descriptors the read or write itself waits.
    // At 0 the descriptors must be non-blocking, because a pipe reported ready may still have less
    // room than the write needs. A positive time-out leaves their mode as the last call set it and
    // waits in net_wait_ready.
    if (ctl->timeout < 0) {
        set_blocking(st);
        return 1;
    }
    if (ctl->timeout == 0 && set_nonblocking(st, ctl) != 0)
        return -1;
    return net_wait_ready(fd, ctl, kind, bsd_select_poll);
}

bool dir_ok(const struct stat &sb)
{
    return S_ISDIR(sb.st_mode) && (sb.st_uid == 0 || sb.st_uid == pg().trusted) && (sb.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

pipestate *new_state(int rfd, int wfd, pid_t pid, uint32_t flags)
{
    auto *st = static_cast<pipestate *>(meAlloc(nullptr, sizeof(pipestate)));
    if (st == nullptr)
        return nullptr;
    memset(st, 0, sizeof *st);
    st->link.rfd = rfd;
    st->link.wfd = wfd;
    st->link.pid = int32_t(pid);
    st->flags = flags;
    return st;
}

constexpr int kExitGraceMs = 500;

/* The text naming a child's exit, for errstr. */
void name_exit(ASF_Ctl *ctl, pid_t pid)
{
    /* The end of its output usually comes just before the exit: give it a moment. */
    PipeGlobal &g = pg();
    auto it = g.children.find(pid);
    int status = 0;
    if (it != g.children.end() && it->second == -1 && g.sigmode != 2 &&
        Spawn_wait_for(pid, &status, kExitGraceMs) == 1)
        it->second = status;
    // collect_children may erase entries, so `it` must not be used past this call;
    // pipe_child_status looks the pid up afresh. While the child still runs, or if its status was
    // dropped, errstr stays as it was.
    collect_children();
    if (pipe_child_status(pid, &status) != 1)
        return;
    if (WIFEXITED(status))
        snprintf(ctl->errstr, sizeof ctl->errstr, "the started program %d ended with exit status %d",
                 int(pid), WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(ctl->errstr, sizeof ctl->errstr, "the started program %d ended by signal %d", int(pid),
                 WTERMSIG(status));
}

} // namespace

extern "C" {

const net_opvec_t pipe_opvec = {
    initpip, termpip, connpip, lisnpip, accppip, sendpip, recvpip, soobpip,
    roobpip, discpip, savepip, restpip, attrpip, waitpip, pipecons2tladdr, pipetladdr2cons,
    nullptr, nullptr, nullptr, nullptr, ipcpip_siginit, nullptr,
};

int initpip(ASF_Ctl *, const ASF_InitParm *req, int, const char *)
{
    /* The spawner's reaper collects every child; the transport only starts keeping the
     * statuses of its own. */
    if (req != nullptr && (req->opt & 0x10) && (req->opt & 0x4) && req->w100 != 0) {
        Spawn_catch_sigchld();
        if (pg().sigmode == 0)
            pg().sigmode = 1;
    }
    return 0;
}

int termpip(ASF_Ctl *, const ASF_OptParm *)
{
    return 0;
}

int ASF_SigSwitch(int mode)
{
    PipeGlobal &g = pg();
    if (g.sigmode == 0)
        return 0;
    // The argument and sigmode count in opposite senses: mode 2 stores 1 (statuses kept) and mode
    // 1 stores 2 (statuses dropped). Other arguments leave sigmode as it is.
    if (mode == 2 && g.sigmode != 1)
        g.sigmode = 1;
    else if (mode == 1 && g.sigmode != 2)
        g.sigmode = 2;
    if (g.sigmode == 2) {
        /* Statuses kept so far go with the rest. */
        for (auto it = g.children.begin(); it != g.children.end();)
            it = it->second != -1 ? g.children.erase(it) : std::next(it);
    }
    return 0;
}

int pipe_child_status(pid_t pid, int *status)
{
    collect_children();
    auto it = pg().children.find(pid);
    if (it == pg().children.end())
        return -1;
    if (it->second == -1)
        return 0;
    if (status != nullptr)
        *status = it->second;
    return 1;
}

pid_t pipe_child_of(const tlnetcb *nb)
{
    const pipestate *st = nb == nullptr ? nullptr : static_cast<const pipestate *>(nb->state);
    // On the started side link.pid is the parent's process id, so without the flag test the parent
    // would be reported as a child.
    if (st == nullptr || !(st->flags & PIPE_F_STARTER))
        return -1;
    return pid_t(st->link.pid);
}

void pipe_set_trusted_owner(uid_t uid)
{
    pg().trusted = uid;
}

int pipe_program_safe(const char *path, char *resolved)
{
    if (path == nullptr || path[0] != '/' || realpath(path, resolved) == nullptr) {
        if (errno == 0 || (path != nullptr && path[0] != '/'))
            errno = EPERM;
        return -1;
    }
    struct stat sb;
    if (stat(resolved, &sb) != 0)
        return -1;
    if (!S_ISREG(sb.st_mode) || (sb.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EPERM;
        return -1;
    }
    /* Every directory from the program's up to the root: nobody but the trusted owner
     * can put another program in its place. Above the program's own directory, a
     * root-owned directory with the sticky bit (/tmp) is as good: nobody can rename
     * what root made there. */
    std::string dir = resolved;
    for (bool own = true;; own = false) {
        // For /opt/db/bin/prog the loop checks /opt/db/bin, /opt/db, /opt and then /, where it
        // stops. A slash at position 0 has to give "/" because substr(0, 0) would be empty.
        size_t slash = dir.rfind('/');
        dir = slash == 0 ? "/" : dir.substr(0, slash);
        if (stat(dir.c_str(), &sb) != 0)
            return -1;
        const bool sticky_root = !own && (sb.st_mode & S_ISVTX) != 0 && sb.st_uid == 0;
        if (!dir_ok(sb) && !sticky_root) {
            errno = EPERM;
            return -1;
        }
        if (dir == "/")
            break;
    }
    return 0;
}

const PipeAddr *pipe_last_addr(void)
{
    return &pg().addr;
}

int pipecons2tladdr(const char *text, tladdr *out, ASF_Ctl *ctl, tlnetcb *, int)
{
    PipeGlobal &g = pg();
    if (text == nullptr || strlen(text) >= sizeof g.area)
        return pfail(ctl, TLE_NOTLOCAL, 0);
    memcpy(g.area, text, strlen(text) + 1);
    // The outermost bars are used, so "h|/a|b|ipcpip" gives the path "/a|b". Refused are
    // "h|ipcpip" with a single bar, "|p|x" with no host and "h||x" with no path.
    char *last = strrchr(g.area, '|');
    char *first = strchr(g.area, '|');
    if (last == nullptr || first == last || first == g.area || first + 1 == last)
        return pfail(ctl, TLE_NOTLOCAL, 0);
    *last = '\0';
    *first = '\0';
    const char *path = first + 1;
    const char *slash = strrchr(path, '/');
    g.addr.host = g.area;
    g.addr.path = path;
    g.addr.argv[0] = slash != nullptr ? slash + 1 : path;
    g.addr.argv[1] = PIPE_ARG_STARTED;
    g.addr.argv[2] = g.area;
    g.addr.argv[3] = nullptr;
    if (out != nullptr) {
        memset(out, 0, sizeof *out);
        snprintf(out->u.path, sizeof out->u.path, "%s", path);
    }
    return 0;
}

int pipetladdr2cons(const tladdr *, tlAddrDesc **place, tlnetcb *, ASF_Ctl *ctl)
{
    if (place == nullptr)
        return pfail(ctl, TLE_NOMEM, 0);
    char host[ASF_HOSTBUF];
    if (rhostname(host, sizeof host) != 0)
        return pfail(ctl, TLE_NOMEM, errno);
    if (*place == nullptr &&
        (*place = static_cast<tlAddrDesc *>(meAlloc(nullptr, sizeof(tlAddrDesc)))) == nullptr)
        return pfail(ctl, TLE_NOMEM, ENOMEM);
    tlAddrDesc *d = *place;
    d->kind = 8;
    d->text = static_cast<char *>(meAlloc(nullptr, 400));
    if (d->text == nullptr)
        return pfail(ctl, TLE_NOMEM, ENOMEM);
    snprintf(d->text, 400, "%s%s%s%s", host, "|", "|", "ipcpip");
    return 0;
}

int connpip(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl)
{
    nb->flags |= TLN_CONNECTED;
    if (load_operation_vector(nb) != 0)
        return pfail(ctl, TLE_NOVEC, 0);
    if (req == nullptr || req->addr.kind != 1 || islocalhost(req->addr.text, ctl) != 0)
        return -1;
    if (net_request_addr(nb, req, ctl, 0) != 0)
        return -1;
    nb->bufsize = PIPE_BUFSIZE;
    // This is the shared address that the last pipecons2tladdr filled, not a copy, so no other
    // connection text may be parsed before Spawn_start has used argv.
    const PipeAddr *a = pipe_last_addr();
    char resolved[PATH_MAX];
    errno = 0;
    // access judges by the real user and group, so in a set-id process the real user needs execute
    // permission. The name in `resolved` is what is run, so a link followed for the check is not
    // followed again.
    if (access(a->path, X_OK) != 0 || pipe_program_safe(a->path, resolved) != 0) {
        driver_error(ctl, PIPEE_NOTEXEC, errno);
        snprintf(ctl->errstr, sizeof ctl->errstr, "%s", a->path);
        return -1;
    }
    int p2c[2], c2p[2];
    // Close-on-exec keeps these ends out of other children. One that inherited p2c[1] would hold
    // the pipe open, and this program would not see the end of its input when discpip closes our
    // end.
    if (pipe2(p2c, O_CLOEXEC) != 0)
        return pfail(ctl, PIPEE_SYS, errno);
    if (pipe2(c2p, O_CLOEXEC) != 0) {
        int e = errno;
        pclose_fd(p2c[0]);
        pclose_fd(p2c[1]);
        return pfail(ctl, PIPEE_SYS, e);
    }
    SPAWN_REQ sr;
    Spawn_init_req(&sr, SPAWN_DIRECT, resolved);
    sr.argv = a->argv;
    sr.fd[0] = p2c[0];
    sr.fd[1] = c2p[1];
    sr.flags = SPAWN_OWNED;
    sr.label = "ipcpip";
    /* A set-id engine never lends its privileges to the program it starts. */
    if (getuid() != geteuid() || getgid() != getegid()) {
        sr.flags |= SPAWN_SETID;
        sr.uid = getuid();
        sr.gid = getgid();
    }
    pid_t pid = Spawn_start(&sr);
    int err = errno;
    // This process must give up its copies of the child's ends. With c2p[1] still open here, a
    // read of c2p[0] would not report end of file after the program ends.
    pclose_fd(p2c[0]);
    pclose_fd(c2p[1]);
    if (pid < 0) {
        pclose_fd(p2c[1]);
        pclose_fd(c2p[0]);
        return pfail(ctl, PIPEE_SYS, err);
    }
    pg().children[pid] = -1;
    pipestate *st = new_state(c2p[0], p2c[1], pid, PIPE_F_STARTER);
    if (st == nullptr || net_buffer_setup(nb, ctl->ascid, ctl) != 0) {
        if (st != nullptr)
            meFree(nullptr, st);
        // The program is already running at this point; closing both ends gives it end of file on
        // its input, and collect_children later takes its exit.
        pclose_fd(c2p[0]);
        pclose_fd(p2c[1]);
        if (st == nullptr)
            driver_error(ctl, TLE_NOMEM, ENOMEM);
        return -1;
    }
    nb->state = st;
    return 0;
}

int lisnpip(tlnetcb *nb, const tlConnReq *, int, ASF_Ctl *ctl)
{
    if (load_operation_vector(nb) != 0)
        return pfail(ctl, TLE_NOVEC, 0);
    // There is nothing to listen on: the connection already exists as standard input and output,
    // and accppip builds its state.
    nb->state = nullptr;
    nb->bufsize = PIPE_BUFSIZE;
    return 0;
}

int accppip(tlnetcb *, Assocctl *newassoc, tlAcceptReq *req, ASF_Ctl *ctl)
{
    if (newassoc == nullptr || newassoc->tlcs == nullptr)
        return pfail(ctl, TLE_NOASSOC, 0);
    tlnetcb *nb = &newassoc->tlcs->netcb;
    nb->protonum = TL_PIPE;
    if (load_operation_vector(nb) != 0)
        return pfail(ctl, TLE_NOVEC, 0);
    nb->bufsize = PIPE_BUFSIZE;
    pipestate *st = new_state(0, 1, getppid(), PIPE_F_STARTED);
    if (st == nullptr)
        return pfail(ctl, TLE_NOMEM, ENOMEM);
    // For use only before nb->state is set; from then on discpip frees the state.
    auto fail = [&]() {
        meFree(nullptr, st);
        return -1;
    };
    if (net_peer_text(nb, req, ctl) != 0)
        return fail();
    if (net_buffer_setup(nb, newassoc, ctl) != 0)
        return fail();
    nb->state = st;
    nb->flags |= TLN_ACCEPTED;
    // Bit 0x2 marks that nothing has been received yet; recvpip tests it and clears the whole
    // field on its first receive.
    nb->pipeflags |= 0x6;
    if (nb->opvec.siginit(newassoc, nb) == 0)
        st->flags |= PIPE_F_FOREIGN;
    return 0;
}

int sendpip(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl)
{
    pipestate *st = pstate(nb);
    if (st == nullptr || buf == nullptr)
        return pfail(ctl, TLE_NOASSOC, 0);
    take_break();
    const int slot = BUF_SEND | BUF_NORMAL;
    int w = pwait(st, st->link.wfd, NET_WRITE, ctl);
    if (w <= 0) {
        net_give_back(ctl, slot, buf);
        return -1;
    }
    while (buf->size > 0) {
        ssize_t n;
        errno = 0;
        do
            n = write(st->link.wfd, buf->p, size_t(buf->size));
        while (n < 0 && errno == EINTR);
        // p and size have moved past what was written, so repeating the call with the same buffer
        // continues where it stopped: with 4096 of 10000 bytes gone, 5904 remain.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return pfail(ctl, ASF_AGAIN, 0);
        if (n < 0)
            return pfail(ctl, PIPEE_WRITE, errno);
        buf->p += n;
        buf->size -= int32_t(n);
    }
    if (buf->type != RSCBUF_CALLER) {
        net_buffer_reset(buf);
        bufReg(ctl->ascid, slot, buf);
    }
    return 0;
}

int recvpip(tlnetcb *nb, rscbufctl **place, ASF_Ctl *ctl)
{
    pipestate *st = pstate(nb);
    if (st == nullptr || place == nullptr)
        return pfail(ctl, TLE_NOASSOC, 0);
    int from_slot;
    // The record has been taken from its slot, so each failing exit from here on must pass it to
    // net_recv_back with from_slot.
    rscbufctl *rec = net_recv_take(ctl, place, &from_slot);
    if (rec == nullptr)
        return pfail(ctl, TLE_NOASSOC, 0);
    take_break();
    if ((nb->pipeflags & 0x2) && (st->flags & PIPE_F_STARTED)) {
        /* The first receive of a started program: its arguments when it has enough of
         * them, else the first bytes on its standard input. */
        nb->pipeflags = 0;
        ASFGLBCTL *g = asfglbctl;
        // connpip passes three arguments, so a program it started has argc 3 and goes on to the
        // read below. Four or more are joined with blanks into one record, as in "prog --ipcpip
        // host x".
        if (g != nullptr && g->argc >= 4 && g->argv != nullptr) {
            std::string joined;
            for (int i = 0; i < g->argc && g->argv[i] != nullptr; i++)
                joined += (i ? " " : "") + std::string(g->argv[i]);
            if (joined.size() > size_t(rec->lbuff)) {
                driver_error(ctl, TLE_NOTLOCAL, E2BIG);
                snprintf(ctl->errstr, sizeof ctl->errstr, "read");
                return net_recv_back(ctl, rec, from_slot);
            }
            memcpy(rec->buff, joined.data(), joined.size());
            rec->p = rec->buff;
            rec->size = int32_t(joined.size());
            *place = rec;
            return 0;
        }
        ssize_t n;
        do
            n = read(st->link.rfd, rec->buff, size_t(rec->lbuff));
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            driver_error(ctl, TLE_NOTLOCAL, errno);
            snprintf(ctl->errstr, sizeof ctl->errstr, "read");
            return net_recv_back(ctl, rec, from_slot);
        }
        rec->p = rec->buff;
        rec->size = int32_t(n);
        *place = rec;
        return 0;
    }
    for (;;) {
        if (pwait(st, st->link.rfd, NET_READ, ctl) <= 0)
            return net_recv_back(ctl, rec, from_slot);
        ssize_t n;
        errno = 0;
        do
            n = read(st->link.rfd, rec->buff, size_t(rec->lbuff));
        while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            driver_error(ctl, ASF_AGAIN, 0);
            return net_recv_back(ctl, rec, from_slot);
        }
        if (n < 0) {
            driver_error(ctl, PIPEE_READ, errno);
            return net_recv_back(ctl, rec, from_slot);
        }
        if (n > 0) {
            st->link.empties = 0;
            rec->p = rec->buff;
            rec->size = int32_t(n);
            *place = rec;
            return 0;
        }
        /* Nothing read: the peer closed its end, or a polling read found nothing. */
        st->link.empties++;
        // Unless the call polls, an empty read means the peer has closed and fails at once. With
        // time-out 0 the first 512 answer "again", the 513th takes the closer look below, and a
        // 514th fails the receive.
        if (ctl->timeout != 0 || st->link.empties > PIPE_EMPTY_LIMIT + 1) {
            st->link.empties = 0;
            driver_error(ctl, PIPEE_READ, 0);
            if (st->flags & PIPE_F_STARTER)
                name_exit(ctl, pid_t(st->link.pid));
            return net_recv_back(ctl, rec, from_slot);
        }
        if (st->link.empties <= PIPE_EMPTY_LIMIT) {
            driver_error(ctl, ASF_AGAIN, 0);
            return net_recv_back(ctl, rec, from_slot);
        }
        // A closed pipe also polls as ready. Then the loop reads once more, the count reaches 514
        // and the receive fails. If it is not ready, there is no end of file yet, and the count
        // starts over.
        int r = bsd_select_poll(st->link.rfd, 0, 10, NET_READ);
        if (r > 0)
            continue;
        st->link.empties = 0;
        driver_error(ctl, r == 0 ? ASF_AGAIN : TLE_SYSCALL, r == 0 ? 0 : errno);
        return net_recv_back(ctl, rec, from_slot);
    }
}

int soobpip(tlnetcb *nb, rscbufctl *buf, ASF_Ctl *ctl)
{
    pipestate *st = pstate(nb);
    // Only the starter has a child to signal; the started side just gives the buffer back and
    // answers 0. The contents of buf are not sent, as the signal alone is the message.
    if (st != nullptr && (st->flags & PIPE_F_STARTER))
        Spawn_kill(pid_t(st->link.pid), SIGTERM);
    net_give_back(ctl, BUF_SEND | BUF_EXPT, buf);
    return 0;
}

int roobpip(tlnetcb *, rscbufctl **place, ASF_Ctl *ctl)
{
    // Moves a break that has arrived into the expedited record before that record is fetched.
    take_break();
    if (place == nullptr || bufGet(ctl->ascid, BUF_RECV | BUF_EXPT, place) != 0)
        return pfail(ctl, PIPEE_NOEXPT, errno);
    return 0;
}

int discpip(tlnetcb *nb, int reason, ASF_Ctl *ctl)
{
    pipestate *st = pstate(nb);
    if (st == nullptr)
        return 0;
    if ((reason & TLD_KEEPFD) == 0 && !(st->flags & PIPE_F_CLOSED)) {
        // The status flags belong to the open pipe, not to this process, so others sharing
        // standard input or output would be left with O_NONBLOCK. They cannot be restored once the
        // descriptors are closed.
        set_blocking(st);
        st->flags |= PIPE_F_CLOSED;
        pclose_fd(st->link.rfd);
        pclose_fd(st->link.wfd);
    }
    if (pg().armed == ctl->ascid)
        pg().armed = nullptr;
    if (st->flags & PIPE_F_STARTER) {
        /* The program ends once its input is closed; its exit is collected here when it
         * comes soon, else by the next look at the children. */
        int status;
        pid_t pid = pid_t(st->link.pid);
        // The wait is made only after the descriptors were closed, since a program whose input
        // stays open has no reason to end. count comes before operator[], which would otherwise
        // add an entry for an unknown pid.
        if ((reason & TLD_KEEPFD) == 0 && pg().children.count(pid) && pg().children[pid] == -1 &&
            Spawn_wait_for(pid, &status, 2000) == 1) {
            if (pg().sigmode == 2)
                pg().children.erase(pid);
            else
                pg().children[pid] = status;
        }
    }
    net_deallocate(nb, ctl); /* frees the buffers and the state */
    nb->state = nullptr;
    return 0;
}

int savepip(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl)
{
    pipestate *st = pstate(nb);
    int64_t off;
    errno = 0;
    auto *p = static_cast<uint8_t *>(opAlloc(area, PIPE_SAVESIZE, &off));
    if (p == nullptr || st == nullptr)
        return pfail(ctl, -1, errno);
    // flags and savedfl are not saved. restpip reads the words in this order and in the machine's
    // own byte order, so the two functions must change together.
    const int32_t words[4] = {st->link.rfd, st->link.wfd, st->link.pid, st->link.empties};
    memcpy(p, words, sizeof words);
    return 0;
}

int restpip(tlnetcb *nb, OpBuf *area, ASF_Ctl *ctl)
{
    int64_t off;
    errno = 0;
    auto *p = static_cast<uint8_t *>(opAlloc(area, PIPE_SAVESIZE, &off));
    if (p == nullptr)
        return pfail(ctl, -1, errno);
    int32_t words[4];
    memcpy(words, p, sizeof words);
    /* The descriptors must be pipes (or sockets) this process inherited. */
    struct stat sb;
    for (int i = 0; i < 2; i++)
        if (words[i] < 0 || fstat(words[i], &sb) != 0 || !(S_ISFIFO(sb.st_mode) || S_ISSOCK(sb.st_mode)))
            return pfail(ctl, TLE_SYSCALL, EBADF);
    // The restored side counts as started whichever side was saved, so it signals no child and
    // waits for none. The count of empty reads in words[3] is not taken over and begins at 0.
    pipestate *st = new_state(words[0], words[1], pid_t(words[2]), PIPE_F_STARTED);
    if (st == nullptr)
        return pfail(ctl, TLE_NOMEM, ENOMEM);
    if (nb->bufsize <= 0)
        nb->bufsize = PIPE_BUFSIZE;
    if (net_buffer_setup(nb, ctl->ascid, ctl) != 0) {
        meFree(nullptr, st);
        return -1;
    }
    nb->state = st;
    if (load_operation_vector(nb) != 0)
        return pfail(ctl, TLE_NOVEC, 0);
    if (nb->opvec.siginit != nullptr && nb->opvec.siginit(ctl->ascid, nb) == 0)
        st->flags |= PIPE_F_FOREIGN;
    return 0;
}

int attrpip(tlnetcb *nb, tlAttrReq *req, ASF_Ctl *)
{
    pipestate *st = pstate(nb);
    if (req != nullptr && req->value != nullptr && st != nullptr) {
        // value must point to room for two ints. The descriptors are lent: the transport still
        // reads, writes and closes them.
        auto *pair = static_cast<int *>(req->value);
        pair[0] = st->link.rfd;
        pair[1] = st->link.wfd;
    }
    return 0;
}

int waitpip(tlnetcb *, void *, ASF_Ctl *ctl)
{
    return pfail(ctl, TLE_NOTSUPP, errno);
}

void ipcpip_sighand(int)
{
    pipe_brk = 1;
}

int ipcpip_siginit(Assocctl *a, tlnetcb *)
{
    // Only one association is armed, the latest. The flag is cleared before the handler is
    // installed, so a break meant for an earlier association is not handed to this one.
    pg().armed = a;
    pipe_brk = 0;
    return net_catch_signal(SIGTERM, ipcpip_sighand) == 0 ? 0 : -1;
}

} // extern "C"
