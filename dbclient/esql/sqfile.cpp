/*
 * sqfile.cpp - the file service for the server (sqfile.h).
 */
#include "esql/sqfile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqreq.h"
#include "types/int8.h"

namespace {

// Serves the file requests a server puts in the middle of a reply sequence. _sqg_filereq reads the
// operation code and hands over to one op_ function, which reads the request's remaining fields
// and puts its answer into the connection's buffer; _sqg_filereq then adds MSG_END and flushes.
// The open file lives in tcb->fs_fd between requests and keeps its own position, so an open has to
// come before a send or a write. Names are resolved by open_below under g_dir, which
// tqz_file_service_dir sets and which also serves as the on/off switch.
constexpr int kNotEnded = -408;
constexpr int kNoMem = -406;
constexpr int kRange = -1284;
constexpr int kTooLarge = -1215;
constexpr uint8_t kCap1Big = 0x2;    /* byte 1: offsets and sizes as int8, chunks int32 */
constexpr uint8_t kCap5Amount = 0x20; /* byte 5: the amount of a send request as int8 */

/* The service's process-wide setting: the directory, empty while off. */
std::string g_dir;

SqliMsgBuffer *buf_of(Sqlitcb *tcb) { return tcb->curconn != nullptr ? &tcb->curconn->buf : nullptr; }

bool cap(Sqlitcb *tcb, int byte, uint8_t bit)
{
    return tcb->curconn != nullptr && (tcb->curconn->caps[byte] & bit) != 0;
}

// Only fills the buffer; _sqg_filereq ends and sends the answer, so an op_ function returns right
// after calling this.
void error_answer(int err, SqliMsgBuffer *b)
{
    _iputint(MSG_ERROR, b);
    _iputint(err, b);
    _iputint(0, b);
    _iputint(0, b);
    _iputint(0, b);
}

/* The open mode of the server into the system's open flags. */
int open_flags(int mode)
{
    int f = 0;
    if (mode & SQ_FS_RDONLY)
        f = O_RDONLY;
    if (mode & SQ_FS_CREAT_WRONLY)
        f = O_CREAT | O_WRONLY;
    if (mode & SQ_FS_CREAT_RDWR)
        f = O_CREAT | O_RDWR;
    if (mode & SQ_FS_APPEND)
        f |= O_APPEND | O_CREAT;
    if (mode & SQ_FS_TRUNC)
        f |= O_TRUNC | O_CREAT;
    if (mode & SQ_FS_EXCL)
        f |= O_EXCL | O_CREAT;
    return f;
}

/* Opens name below the service's directory, never through a link and never outside:
 * the descriptor, or -1 with errno (EACCES for a name that would leave it). */
int open_below(const char *name, int flags, mode_t perm)
{
    std::string rel = name;
    if (rel.compare(0, 1, "/") == 0) {
        // The comparison includes the slash after the directory. With g_dir "/srv/x", "/srv/x/a/b"
        // becomes "a/b", while "/srv/xy/a" is refused although it starts with the same letters.
        if (rel.compare(0, g_dir.size() + 1, g_dir + "/") != 0) {
            errno = EACCES;
            return -1;
        }
        rel = rel.substr(g_dir.size() + 1);
    }
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t slash = rel.find('/', at);
        std::string p = rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        // An empty part arises from an empty name, a doubled slash or a trailing one, so "a//b"
        // and "a/" are refused like "../a". All parts are checked before anything is opened.
        if (p.empty() || p == "." || p == "..") {
            errno = EACCES;
            return -1;
        }
        parts.push_back(p);
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    int dfd = open(g_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return -1;
    // Walks every part but the last, holding one directory descriptor at a time. Each step opens
    // relative to the descriptor before it, so a directory renamed meanwhile cannot redirect the
    // walk.
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        int nd = openat(dfd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int e = errno;
        close(dfd);
        if (nd < 0) {
            // With O_DIRECTORY and O_NOFOLLOW a link fails as "not a directory", so that error and
            // ELOOP are both reported as EACCES. errno was saved first because close may change
            // it.
            errno = e == ENOTDIR || e == ELOOP ? EACCES : e;
            return -1;
        }
        dfd = nd;
    }
    int fd = openat(dfd, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, perm);
    int e = errno;
    close(dfd);
    errno = e;
    return fd;
}

/* Position and end of the open file, the position kept. */
bool file_extent(int fd, int64_t *pos, int64_t *end)
{
    // Measures by seeking to the end and back; the way back is taken even when the seek to the end
    // failed. Sends and writes rely on the position being unchanged.
    off_t p = lseek(fd, 0, SEEK_CUR);
    if (p < 0)
        return false;
    off_t e = lseek(fd, 0, SEEK_END);
    lseek(fd, p, SEEK_SET);
    if (e < 0)
        return false;
    *pos = p;
    *end = e;
    return true;
}

void op_open(Sqlitcb *tcb, SqliMsgBuffer *b)
{
    int n = int(_igetunsigned(b));
    // fs_path holds SQ_FSPATH bytes with its terminator, so the longest accepted name has
    // SQ_FSPATH - 1. A longer one is skipped in the buffer, and the refusal waits until the
    // remaining fields have been read.
    bool too_long = n >= SQ_FSPATH;
    if (too_long) {
        _igoblchars(n, b);
        tcb->fs_path[0] = '\0';
    } else {
        _igetpbuf(tcb->fs_path, n, b);
        tcb->fs_path[n] = '\0';
    }
    int perm = _igetlong(b);
    int mode = _igetlong(b);
    // The width of the offset on the wire depends on the connection's capability; reading the
    // wrong one would put the MSG_END check out of step.
    const bool big = cap(tcb, 1, kCap1Big);
    if (big)
        _igetint8(&tcb->fs_offset8, b);
    else
        tcb->fs_offset = _igetlong(b);
    if (_igetint(b) != MSG_END) {
        error_answer(kNotEnded, b);
        return;
    }
    // A zero byte inside the name would make the C string shorter than what the server sent, so
    // such a name is refused instead of opening its first part.
    if (too_long || memchr(tcb->fs_path, '\0', size_t(n)) != nullptr) {
        error_answer(too_long ? ENAMETOOLONG : EACCES, b);
        return;
    }
    // The mask drops the set-id and sticky bits: 04755 becomes 0755.
    int fd = open_below(tcb->fs_path, open_flags(mode), mode_t(perm) & 0777);
    if (fd < 0) {
        error_answer(errno, b);
        return;
    }
    // The former file is closed only after the new one has opened, so a failed open leaves it in
    // use.
    if (tcb->fs_fd > 0)
        close(tcb->fs_fd);
    tcb->fs_fd = fd;
    if (big) {
        int64_t off = 0;
        if (bigintcvtqz_int8(&tcb->fs_offset8, &off) != 0 || off < 0) {
            error_answer(kRange, b);
            return;
        }
        lseek(fd, off_t(off), SEEK_SET);
    } else {
        lseek(fd, off_t(int64_t(tcb->fs_offset)), SEEK_SET);
    }
}

void op_close(Sqlitcb *tcb, SqliMsgBuffer *b)
{
    if (_igetint(b) != MSG_END) {
        error_answer(kNotEnded, b);
        return;
    }
    if (tcb->fs_fd > 0)
        close(tcb->fs_fd);
    tcb->fs_fd = -1;
}

void op_send(Sqlitcb *tcb, SqliMsgBuffer *b)
{
    const bool big = cap(tcb, 1, kCap1Big);
    const bool amount8 = cap(tcb, 5, kCap5Amount);
    // The chunk is the largest piece sent in one data message, and its width follows the same
    // capability as the piece lengths written below.
    int32_t chunk = big ? _igetlong(b) : _igetint(b);
    tqz_int8_t a8{};
    int32_t a32 = 0;
    if (amount8)
        _igetint8(&a8, b);
    else
        a32 = _igetlong(b);
    if (_igetint(b) != MSG_END) {
        error_answer(kNotEnded, b);
        return;
    }
    if (tcb->fs_fd == -1) {
        error_answer(EBADF, b);
        return;
    }
    if (chunk <= 0) {
        error_answer(EINVAL, b);
        return;
    }
    std::vector<uint8_t> work;
    try {
        work.resize(size_t(chunk));
    } catch (...) {
        error_answer(kNoMem, b);
        return;
    }
    _iputint(MSG_FILE_DATA, b);
    int64_t pos = 0, end = 0;
    if (!file_extent(tcb->fs_fd, &pos, &end)) {
        error_answer(errno, b);
        return;
    }
    // The bytes from the current position to the end cap the request. In a 1000-byte file at
    // position 200, left is 800: an amount of -1 or 900 gives 800, and 300 stays 300.
    const int64_t left = end - pos;
    int64_t amount;
    if (amount8) {
        int64_t a = 0;
        if (bigintcvtqz_int8(&a8, &a) != 0) {
            error_answer(kRange, b);
            return;
        }
        amount = a != -1 && left >= a && a >= 0 ? a : left;
        tqz_int8_t out;
        biginttotqz_int8(amount, &out);
        _iputint8(&out, b);
    } else {
        if (a32 == -1 || left < a32 || a32 < 0) {
            if (left > 2147483647) {
                error_answer(kTooLarge, b);
                return;
            }
            amount = left;
        } else {
            amount = a32;
        }
        _iputlong(int32_t(amount), b);
    }
    ssize_t got = 0;
    // The announced amount goes out in pieces: 300 bytes with a chunk of 128 are sent as 128, 128
    // and 44. A short read just makes a smaller piece, and an end of file met early stops the loop
    // without an error.
    while (amount > 0) {
        size_t want = size_t(amount < chunk ? amount : chunk);
        do
            got = read(tcb->fs_fd, work.data(), want);
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            break;
        _iputint(MSG_FILE_DATA, b);
        if (big)
            _iputlong(int32_t(got), b);
        else
            _iputint(int(got), b);
        _iputpbuf(work.data(), int(got), b);
        amount -= got;
    }
    if (got < 0)
        error_answer(errno, b);
}

void op_write(Sqlitcb *tcb, SqliMsgBuffer *b)
{
    if (tcb->fs_fd == -1) {
        error_answer(EBADF, b);
        return;
    }
    std::vector<uint8_t> work(SQ_FS_WRITEBUF);
    int e = 0;
    // Data messages are taken until another code arrives. An error code from the server ends the
    // loop too, and its number is sent back in the answer.
    for (;;) {
        int code = _igetint(b);
        if (b->broken || b->bad)
            return;
        if (code != MSG_FILE_WRITE) {
            if (code == MSG_ERROR)
                e = _igetint(b);
            break;
        }
        int n = _igetint(b);
        if (n < 0) {
            /* No data message has a negative length: what follows cannot be read in
             * step. */
            b->bad = 1;
            error_answer(kNotEnded, b);
            return;
        }
        // The buffer grows to the largest message seen and does not shrink, so data never exceeds
        // it.
        if (size_t(n) > work.size())
            work.resize(size_t(n));
        _igetpbuf(work.data(), n, b);
        if (n > 0) {
            ssize_t w;
            do
                w = write(tcb->fs_fd, work.data(), size_t(n));
            while (w < 0 && errno == EINTR);
            // A short write counts as a full device.
            if (w != n) {
                e = w < 0 ? errno : ENOSPC;
                /* The rest of the server's data is read and dropped. */
                for (;;) {
                    int c = _igetint(b);
                    if (c != MSG_FILE_WRITE || b->broken || b->bad) {
                        if (c == MSG_ERROR)
                            _igetint(b);
                        break;
                    }
                    int m = _igetint(b);
                    if (m < 0) {
                        b->bad = 1;
                        break;
                    }
                    _igoblchars(m, b);
                }
                break;
            }
        }
    }
    if (e != 0) {
        error_answer(e, b);
        return;
    }
    // The answer carries the size of the whole file, not the number of bytes just written.
    _iputint(MSG_FILE_WRITE, b);
    int64_t pos = 0, end = 0;
    file_extent(tcb->fs_fd, &pos, &end);
    if (cap(tcb, 1, kCap1Big)) {
        tqz_int8_t out;
        biginttotqz_int8(end, &out);
        _iputint8(&out, b);
    } else if (end < 2147483648LL) {
        _iputlong(int32_t(end), b);
    } else {
        error_answer(kTooLarge, b);
    }
}

} // namespace

extern "C" {

int tqz_file_service_dir(const char *dir)
{
    if (dir == nullptr) {
        g_dir.clear();
        return 0;
    }
    char real[PATH_MAX];
    struct stat sb;
    if (dir[0] != '/' || realpath(dir, real) == nullptr || stat(real, &sb) != 0 ||
        !S_ISDIR(sb.st_mode)) {
        if (errno == 0 || dir[0] != '/')
            errno = ENOTDIR;
        return -1;
    }
    // The resolved path is kept, and absolute names from the server are matched against it. If
    // /data is a link to /mnt/d1, "/mnt/d1/a" is accepted and "/data/a" is not. Failing the checks
    // above leaves the previous setting in place; the root directory clears it.
    g_dir = strcmp(real, "/") == 0 ? "" : real;
    if (g_dir.empty()) {
        /* The whole file system is no directory to confine the server to. */
        errno = EPERM;
        return -1;
    }
    return 0;
}

// The pointer belongs to g_dir and holds only until the next tqz_file_service_dir call.
const char *tqz_file_service(void)
{
    return g_dir.empty() ? nullptr : g_dir.c_str();
}

void _sqg_filereq(Sqlitcb *tcb)
{
    SqliMsgBuffer *b = buf_of(tcb);
    if (b == nullptr)
        return;
    if (g_dir.empty()) {
        /* The service is off: the request is a reply this client does not take. */
        b->bad = 1;
        return;
    }
    int op = _igetint(b);
    switch (op) {
    case SQ_FS_OPEN:
        op_open(tcb, b);
        break;
    case SQ_FS_CLOSE:
        op_close(tcb, b);
        break;
    case SQ_FS_SEND:
        op_send(tcb, b);
        break;
    case SQ_FS_WRITE:
        op_write(tcb, b);
        break;
    default:
        break;
    }
    // On a broken connection there is nobody to answer. Otherwise the answer is flushed at once,
    // because the server waits for it before it goes on with its reply.
    if (b->broken)
        return;
    _iputint(MSG_END, b);
    _iflushbuff(b);
}

void sq_rd_filereq(SqliCursor *, Sqlitcb *tcb)
{
    _sqg_filereq(tcb);
}

void pl_sqli_file_to_file(Sqlitcb *tcb)
{
    _sqg_filereq(tcb);
}

// Takes the size from the open descriptor, so it includes what has been written so far. size may
// be null to ask only whether a file is open.
int _sqfilesize(Sqlitcb *tcb, int64_t *size)
{
    if (tcb == nullptr || tcb->fs_fd < 0)
        return -1;
    int64_t pos = 0, end = 0;
    if (!file_extent(tcb->fs_fd, &pos, &end))
        return -1;
    if (size != nullptr)
        *size = end;
    return 0;
}

} // extern "C"
