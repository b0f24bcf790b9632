/*
 * sqloc.cpp - locators and the file operations of file host variables (sqloc.h).
 */
#include "esql/sqloc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/gstr.h"
#include "esql/sqstate.h"

namespace {

/* The error of a locator operation: set it, keep it in the locator, -1. */
int loc_fail(SqliLocator *l, int err)
{
    _iqseterr(err);
    // The null test serves _sqlocopen, which reports a missing locator through here as -450 and
    // then has no status field to fill.
    if (l != nullptr)
        l->loc.loc_status = err;
    return -1;
}

// The form for failures of the caller's own functions: err names the operation and second carries
// what the function returned. Unlike loc_fail it needs a locator.
int loc_fail2(SqliLocator *l, int err, int second)
{
    _iqset2err(err, second, nullptr);
    l->loc.loc_status = err;
    return -1;
}

/* The length of a name without trailing blanks. */
size_t name_len(const char *name)
{
    size_t n = strlen(name);
    while (n > 0 && name[n - 1] == ' ')
        --n;
    return n;
}

// Repeats an open broken off by a signal. O_CLOEXEC keeps the descriptor out of programs the
// process later executes; mode counts only together with O_CREAT.
int open_retry(const char *path, int flags, mode_t mode)
{
    int fd;
    do
        fd = open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

/* A name of 1 to SQ_LOC_NAMEMAX bytes without its trailing blanks, into out; false
 * when it has none or too many. */
bool cut_name(const char *name, char (&out)[SQ_LOC_NAMEMAX + 1])
{
    if (name == nullptr)
        return false;
    size_t n = name_len(name);
    // The length is tested after the blanks are cut, so a 300-byte blank-padded field holding
    // "a.txt" passes with n = 5, while a name of blanks alone gives 0 and is refused.
    if (n == 0 || n > SQ_LOC_NAMEMAX)
        return false;
    memcpy(out, name, n);
    out[n] = '\0';
    return true;
}

// Stops after one successful read, so the result may be less than count; 0 is end of file, -1 a
// failure with errno set.
long read_retry(int fd, char *buffer, int count)
{
    ssize_t r;
    do
        r = read(fd, buffer, static_cast<size_t>(count));
    while (r < 0 && errno == EINTR);
    return long(r);
}

/* Writes all of count (a short write is continued; a failure is -1). */
long write_all(int fd, const char *data, int count)
{
    long done = 0;
    while (done < count) {
        ssize_t r = write(fd, data + done, static_cast<size_t>(count - done));
        if (r < 0 && errno == EINTR)
            continue;
        // A write that returns 0 for a positive count is taken as a failure, since repeating it
        // could go on without end.
        if (r <= 0)
            return -1;
        done += r;
    }
    return done;
}

/* The bytes a memory locator sends: loc_size, else loc_bufsize; without the trailing
 * NUL of a TEXT value. */
int32_t mem_send_size(const loc_t &l)
{
    int32_t n = l.loc_size > 0 ? l.loc_size : (l.loc_bufsize > 0 ? l.loc_bufsize : 0);
    // Just one NUL goes: a TEXT value of loc_size 6 holding "hello" and its NUL sends 5 bytes. The
    // pointer is tested here because open_memory looks for a missing buffer only after this call.
    if (n > 0 && l.loc_type == SQLTEXT && l.loc_buffer != nullptr && l.loc_buffer[n - 1] == '\0')
        --n;
    return n;
}

// n is the size of the value to be fetched and plays no part in sending. On success mem_cursor
// stands at the start of the buffer, where _sqlocread or _sqlocwrite goes on.
int open_memory(SqliLocator *l, int mode, int n)
{
    loc_t &m = l->loc;
    l->cut = 0;
    if (mode == LOC_READ) {
        int32_t size = mem_send_size(m);
        if (size > 0 && m.loc_buffer == nullptr) {
            m.loc_indicator = 0;
            return loc_fail(l, -451);
        }
        // _sqlocread takes loc_size as its limit, so the trimmed size has to be stored before the
        // first read.
        m.loc_size = size;
        l->mem_cursor = m.loc_buffer;
        return 0;
    }
    if (n < 0) {
        m.loc_indicator = n;
        return loc_fail(l, -451);
    }
    if (n > SQ_LOC_MEMCAP)
        return loc_fail(l, -465);
    /* A buffer of the run time's from an earlier fetch: kept when large enough. */
    if ((m.loc_mflags & 0x1) && m.loc_bufsize != -1) {
        // A 4096-byte buffer is kept for a 1000-byte value and loc_bufsize stays 4096, so a later,
        // larger value can use it again.
        if (m.loc_buffer != nullptr && m.loc_bufsize >= n) {
            l->mem_cursor = m.loc_buffer;
            m.loc_size = 0;
            return 0;
        }
        free(m.loc_buffer);
        m.loc_buffer = nullptr;
        m.loc_mflags &= ~0x1;
        // The -1 sends a buffer that was too small into the allocation branch below. Pointer and
        // flag are cleared first, so a failing malloc leaves nothing that points to freed memory.
        m.loc_bufsize = -1;
    }
    if (m.loc_bufsize < 0) {
        if (n == 0) {
            m.loc_bufsize = 0;
            m.loc_buffer = nullptr;
            m.loc_mflags &= ~0x1;
        } else {
            char *b = static_cast<char *>(malloc(static_cast<size_t>(n)));
            if (b == nullptr)
                return loc_fail(l, -465);
            m.loc_buffer = b;
            m.loc_bufsize = n;
            m.loc_mflags |= 0x1;
        }
    } else if (m.loc_bufsize > 0 && m.loc_buffer == nullptr) {
        /* A caller's buffer that is not there. */
        m.loc_indicator = n;
        return loc_fail(l, -451);
    }
    m.loc_size = 0;
    l->mem_cursor = m.loc_buffer;
    return 0;
}

int open_named(SqliLocator *l, int mode)
{
    char path[SQ_LOC_NAMEMAX + 1];
    if (!cut_name(l->file_name, path))
        return loc_fail(l, -461);
    int fd;
    // An append open must not truncate. It leaves the offset at the start of the file; _sqlocopen
    // moves it to the end.
    if (mode == LOC_READ)
        fd = open_retry(path, O_RDONLY, 0);
    else if (l->open_flags & LOC_APPEND)
        fd = open_retry(path, O_WRONLY | O_CREAT, 0600);
    else
        fd = open_retry(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return loc_fail(l, -461);
    l->file_fd = fd;
    return 0;
}

} // namespace

extern "C" {

SqliLocator *_sqlocbind(loc_t *host, SqliLocator *work)
{
    if (host == nullptr)
        return nullptr;
    if (host->loc_loctype != LOCMEMORY)
        return reinterpret_cast<SqliLocator *>(host);
    *work = SqliLocator{};
    // The copy shares loc_buffer with the host, so fetched bytes land directly in a caller's
    // buffer. Only the counts, the cursor and the other fields of the work locator start from
    // zero.
    work->loc = *host;
    work->file_fd = -1;
    return work;
}

void _sqlocunbind(loc_t *host, SqliLocator *l, int mode)
{
    if (host == nullptr || l == nullptr || reinterpret_cast<loc_t *>(l) == host)
        return;
    // A fetch may have changed the buffer pointer, its size and the ownership flag together, so
    // the whole loc_t goes back. After a send the copy holds a loc_size changed by open_memory,
    // which the caller must not see.
    if (mode == LOC_WRITE)
        *host = l->loc;
    else
        host->loc_status = l->loc.loc_status;
}

int _sqlocopen(SqliLocator *l, int mode, int n)
{
    if (l == nullptr)
        return loc_fail(nullptr, -450);
    l->loc.loc_status = 0;
    l->transferred = 0;
    switch (l->loc.loc_loctype) {
    case LOCMEMORY:
        if (open_memory(l, mode, n) != 0)
            return -1;
        break;
    case LOCFNAME:
        if (open_named(l, mode) != 0)
            return -1;
        // Once opened, a named file is treated like a descriptor of the caller's, with the same
        // size check and append positioning.
        [[fallthrough]];
    case LOCFILE:
        if (l->loc.loc_size < -1)
            return loc_fail(l, -451);
        if (mode == LOC_WRITE && (l->open_flags & LOC_APPEND)) {
            off_t end = lseek(l->file_fd, 0, SEEK_END);
            // A descriptor that cannot seek, such as a pipe, gets position 0 and the open still
            // succeeds.
            l->file_position = end < 0 ? 0 : int64_t(end);
        }
        break;
    case LOCUSER: {
        if (l->loc.loc_size < -1)
            return loc_fail(l, -451);
        if (l->open_fn == nullptr)
            return loc_fail2(l, -452, -1);
        int r = l->open_fn(l, mode, n);
        if (r < 0)
            return loc_fail2(l, -452, r);
        break;
    }
    default:
        return loc_fail(l, -450);
    }
    // LOC_READ and LOC_WRITE have the values of LOC_RONLY and LOC_WONLY, so mode can replace the
    // two low bits directly while LOC_APPEND and the others stay. A failed open returns earlier
    // and leaves the bits as they were.
    l->open_flags = (l->open_flags & ~0x3) | (mode & 0x3);
    return 0;
}

// For a positive count, a return of 0 with *out 0 is the end of the value; a short *out alone is
// not.
int _sqlocread(SqliLocator *l, char *buffer, int count, int *out)
{
    *out = 0;
    l->loc.loc_status = 0;
    if (count < 0)
        count = 0;
    // With loc_size 10 and 8 bytes already moved, a request for 5 becomes 2. A loc_size of -1 sets
    // no limit and the source decides where the value ends.
    if (l->loc.loc_size != -1) {
        int left = l->loc.loc_size - l->transferred;
        if (left < count)
            count = left < 0 ? 0 : left;
    }
    int got = 0;
    switch (l->loc.loc_loctype) {
    case LOCMEMORY:
        if (count > 0)
            memcpy(buffer, l->mem_cursor, static_cast<size_t>(count));
        l->mem_cursor += count;
        got = count;
        break;
    case LOCFNAME:
    case LOCFILE: {
        long r = count > 0 ? read_retry(l->file_fd, buffer, count) : 0;
        if (r < 0)
            return loc_fail(l, -463);
        got = int(r);
        break;
    }
    case LOCUSER: {
        int r = count > 0 && l->read_fn != nullptr ? l->read_fn(l, buffer, count) : 0;
        if (l->read_fn == nullptr && count > 0)
            r = -1;
        if (r < 0)
            return loc_fail2(l, -454, r);
        // A function that claims more than it was asked for is held to count, so *out stays within
        // the caller's buffer.
        got = r > count ? count : r;
        break;
    }
    default:
        return loc_fail(l, -450);
    }
    l->transferred += got;
    *out = got;
    return 0;
}

int _sqlocwrite(SqliLocator *l, const char *buffer, int count)
{
    l->loc.loc_status = 0;
    if (count <= 0)
        return 0;
    switch (l->loc.loc_loctype) {
    case LOCMEMORY: {
        loc_t &m = l->loc;
        /* Bytes that still fit: a caller's buffer keeps what fits and drops the rest. */
        long room = long(m.loc_bufsize > 0 ? m.loc_bufsize : 0) - (l->transferred - l->cut);
        if (room < 0)
            room = 0;
        bool caller = !(m.loc_mflags & 0x1);
        // A buffer of the run time's was sized for the value at the open, so excess bytes are an
        // error here and are not cut.
        if (count > room && !caller)
            return loc_fail(l, -451);
        // With loc_bufsize 10 and chunks of 6 bytes, the first is stored whole; the second finds
        // room 10 - (6 - 0) = 4, stores 4 and adds 2 to cut; a third finds 10 - (12 - 2) = 0 and
        // is dropped.
        int k = count > room ? int(room) : count;
        if (k > 0) {
            memcpy(l->mem_cursor, buffer, static_cast<size_t>(k));
            l->mem_cursor += k;
        }
        l->cut += count - k;
        break;
    }
    case LOCFNAME:
    case LOCFILE:
        // A chunk that would pass loc_size is refused whole, before any of it reaches the file.
        if (l->loc.loc_size != -1 && l->loc.loc_size - l->transferred < count)
            return loc_fail(l, -451);
        if (write_all(l->file_fd, buffer, count) < 0)
            return loc_fail(l, -464);
        break;
    case LOCUSER: {
        if (l->loc.loc_size != -1 && l->loc.loc_size - l->transferred < count)
            return loc_fail(l, -451);
        int r = l->write_fn != nullptr ? l->write_fn(l, buffer, count) : -1;
        if (r < 0)
            return loc_fail2(l, -455, r);
        break;
    }
    default:
        return loc_fail(l, -450);
    }
    // Dropped bytes are counted too: this is how _sqlocclose arrives at the full length of a value
    // that did not fit.
    l->transferred += count;
    return 0;
}

int _sqlocclose(SqliLocator *l)
{
    l->loc.loc_status = 0;
    l->loc.loc_size = l->transferred;
    switch (l->loc.loc_loctype) {
    case LOCMEMORY:
    case LOCFILE:
        // Nothing is released here: the buffer and the descriptor remain the caller's.
        return 0;
    case LOCFNAME: {
        int r = l->file_fd >= 0 ? close(l->file_fd) : 0;
        // Cleared even when close failed, so that a second call does not close a number that may
        // by then belong to another file.
        l->file_fd = -1;
        return r < 0 ? loc_fail(l, -462) : 0;
    }
    case LOCUSER: {
        int r = l->close_fn != nullptr ? l->close_fn(l) : 0;
        return r < 0 ? loc_fail2(l, -453, r) : 0;
    }
    default:
        return loc_fail(l, -450);
    }
}

int _sqfilopen(const char *name, int read_flag)
{
    char path[SQ_LOC_NAMEMAX + 1];
    if (!cut_name(name, path)) {
        _iqseterr(-466);
        return -1;
    }
    // Opening for writing empties an existing file at once, even if nothing is written afterwards.
    int fd = read_flag ? open_retry(path, O_RDONLY, 0) : open_retry(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        _iqseterr(-461);
        return -1;
    }
    return fd;
}

// Delivers what one read gives, so a caller repeats it until *out is 0.
int _sqfilread(int fd, char *buffer, int count, int *out)
{
    *out = 0;
    long r = count > 0 ? read_retry(fd, buffer, count) : 0;
    if (r < 0) {
        _iqseterr(-463);
        return -1;
    }
    *out = int(r);
    return 0;
}

int _sqfilwrite(int fd, const char *data, int count)
{
    if (count > 0 && write_all(fd, data, count) < 0) {
        _iqseterr(-464);
        return -1;
    }
    return 0;
}

int _sqfilclose(int fd)
{
    if (close(fd) < 0) {
        _iqseterr(-462);
        return -1;
    }
    return 0;
}

} // extern "C"
