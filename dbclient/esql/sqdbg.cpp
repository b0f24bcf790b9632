#define QVD_SRC "dbclient/esql/sqdbg"
/* The protocol trace (sqdbg.h).
 *
 * One table per process maps (process id, OS control block) to the trace file of that
 * pair; the current entry is the one the last buffer went to. A child after fork finds
 * its parent's table: its first buffer notes the fork in the inherited file and then
 * opens a file of its own.
 *
 * Files: PREFIX_PID_0_ADDRESS, made new with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, so
 * that no existing file or link is ever written through; SQLIDEBUG is ignored in a
 * process whose privileges differ from its user's (AT_SECURE). A set-up run again for
 * the same process and block truncates the file it made itself. */
#include "esql/sqdbg.h"

#include "base/genv.h"
#include "base/ldst.h"
#include "esql/sqscan.h"

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

extern "C" {
int16_t _sqdbg;
int32_t _sqdbgfile = 2;
}

namespace {

constexpr int ENV_SQLIDEBUG = 318;
constexpr int TABLE_STEP = 1000;
constexpr int CONNECT_TEXT_MAX = 80;

struct TraceEntry {
    int32_t pid;          /* 0 = free */
    const Ostcb *os;
    int32_t fd;
};

/* The trace state of the process. */
struct TraceState {
    int32_t current;      /* entry the last buffer went to */
    int32_t count;        /* entries in the table */
    int16_t version;      /* protocol version, 0 until recorded */
    char path[268];       /* file last created */
    char prefix[270];     /* from SQLIDEBUG */
    TraceEntry *table;
};
TraceState sqlidebug;

void put_all(int fd, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return; /* write errors are ignored */
        p += w;
        n -= static_cast<size_t>(w);
    }
}

/* One formatted piece of the text trace, its trailing blanks removed. */
void piece(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void piece(const char *fmt, ...)
{
    char buf[400];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    while (len > 0 && buf[len - 1] == ' ')
        len--;
    put_all(_sqdbgfile, buf, len);
}

bool connected(const Ostcb *os)
{
    return os != nullptr && os->fork_flag != 0;
}

/* Grows the table by one step of zeroed entries; the index of the first new one, or -1. */
int grow_table()
{
    size_t n = static_cast<size_t>(sqlidebug.count) + TABLE_STEP;
    TraceEntry *t = static_cast<TraceEntry *>(realloc(sqlidebug.table, n * sizeof(TraceEntry)));
    if (t == nullptr)
        return -1;
    memset(t + sqlidebug.count, 0, TABLE_STEP * sizeof(TraceEntry));
    sqlidebug.table = t;
    int first = sqlidebug.count;
    sqlidebug.count = static_cast<int32_t>(n);
    return first;
}

int free_entry()
{
    for (int i = 0; i < sqlidebug.count; i++)
        if (sqlidebug.table[i].pid == 0)
            return i;
    return -1;
}

void trace_off_binary(const char *fmt, const char *path)
{
    if (_sqdbg == SQDBG_BINARY) {
        fprintf(stderr, fmt, path);
        _sqdbg = SQDBG_OFF;
    }
}

/* Makes the file of entry i (-1: a grown table's first new entry) for this process and
 * control block. */
void open_entry(int i, int32_t pid, const Ostcb *os)
{
    char name[sizeof sqlidebug.path];
    int n = snprintf(name, sizeof name, "%s_%d_%d_%lx", sqlidebug.prefix, static_cast<int>(pid), 0,
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(os)));
    int fd = -1;
    if (n > 0 && static_cast<size_t>(n) < sizeof name) {
        /* The file this process and block made before is only truncated. */
        for (int k = 0; k < sqlidebug.count && fd < 0; k++) {
            TraceEntry &e = sqlidebug.table[k];
            if (e.pid == pid && e.os == os && e.fd > 2 && strcmp(sqlidebug.path, name) == 0) {
                if (ftruncate(e.fd, 0) == 0 && lseek(e.fd, 0, SEEK_SET) == 0)
                    fd = e.fd;
                e.pid = 0;
            }
        }
        if (fd < 0)
            fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        _sqdbgfile = 2;
        trace_off_binary("SQLIDEBUG: Can't open file %s.\n", name);
        return;
    }
    if (fchown(fd, getuid(), getgid()) != 0) {
        close(fd);
        _sqdbgfile = 2;
        trace_off_binary("SQLIDEBUG: Can't change owner on %s.\n", name);
        return;
    }
    _sqdbgfile = fd;
    if (_sqdbg == SQDBG_BINARY) {
        unsigned char head[8] = {'S', 'Q', 'L', 'I', 0, 0, 0, 1};
        put_all(fd, head, sizeof head);
    }
    if (i == 0) {
        memcpy(sqlidebug.path, name, sizeof name);
    } else if (_sqdbg == SQDBG_BINARY && sqlidebug.count > 0 && sqlidebug.version != 0 && sqlidebug.current != 0) {
        unsigned char note[4] = {0, 'n', static_cast<unsigned char>(sqlidebug.version >> 8),
                                 static_cast<unsigned char>(sqlidebug.version)};
        put_all(fd, note, sizeof note);
    }
    if (sqlidebug.table == nullptr && grow_table() < 0) {
        printf("Out of memory.\n");
        _sqdbgfile = 2;
        return;
    }
    if (i < 0) {
        i = grow_table();
        if (i < 0) {
            printf("Out of memory.\n");
            _sqdbgfile = 2;
            return;
        }
    }
    sqlidebug.table[i] = {pid, os, fd};
    sqlidebug.current = i;
}

/* Holds the caller's process and control block against the current entry. */
void check_entry(const Ostcb *os)
{
    int32_t pid = static_cast<int32_t>(getpid());
    if (sqlidebug.table == nullptr)
        return;
    TraceEntry &cur = sqlidebug.table[sqlidebug.current];
    if (cur.pid == pid && cur.os == os)
        return;
    if (cur.pid == pid) {
        char addr[17];
        snprintf(addr, sizeof addr, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(os)));
        if (_sqdbg == SQDBG_BINARY) {
            unsigned char note[10] = {'M', 'T'};
            snprintf(reinterpret_cast<char *>(note + 2), 9, "%x",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(os)));
            put_all(_sqdbgfile, note, sizeof note);
        } else {
            piece("\n CLIENT PID, THREAD, AND OSTCB ADDRESS: 0x%s\n", addr);
        }
        for (int k = 0; k < sqlidebug.count; k++) {
            if (sqlidebug.table[k].pid == pid && sqlidebug.table[k].os == os) {
                sqlidebug.current = k;
                _sqdbgfile = sqlidebug.table[k].fd;
                return;
            }
        }
    } else {
        if (_sqdbg == SQDBG_BINARY) {
            unsigned char note[6] = {static_cast<unsigned char>(connected(os) ? 'S' : 'C'), 'F'};
            stlong(pid, note + 2);
            put_all(_sqdbgfile, note, sizeof note);
        } else {
            piece("\r\n %s PID %d\r\n", connected(os) ? "S->F FORKED PROCESS" : "C->F FORKED PROCESS",
                  static_cast<int>(pid));
        }
    }
    if (_sqdbgfile != 2)
        open_entry(free_entry(), pid, os);
}

void stamp(unsigned char *out)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    stdbl(static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0, out);
}

/* One record: sent (or a connection record) or received. */
void dump(const char *bytes, int length, const Ostcb *os, const void *assoc, bool received, bool conn_record)
{
    bool flag = connected(os);
    if (_sqdbg == SQDBG_BINARY) {
        unsigned char head[14];
        const char *tag = conn_record ? "CS" : (received == flag ? "SC" : "CS");
        head[0] = static_cast<unsigned char>(tag[0]);
        head[1] = static_cast<unsigned char>(tag[1]);
        stlong(length, head + 2);
        stamp(head + 6);
        put_all(_sqdbgfile, head, sizeof head);
        put_all(_sqdbgfile, bytes, static_cast<size_t>(length));
        return;
    }
    const char *label = received == flag ? "S->C" : "C->S";
    unsigned long handle = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(assoc));
    if (received && !conn_record)
        piece("\r\n %s (%#lx)  %d\r\n", label, handle, length);
    else
        piece("\r\n %s (%#lx) %d\r\n", label, handle, length);
    for (int i = 0; i < length; i++) {
        piece("  %2x", static_cast<unsigned char>(bytes[i]));
        if (i % 16 == 15)
            piece("\r\n");
    }
}

/* A copy of a buffer about to be sent with its secrets masked: every text in it (the
 * runs between NUL bytes from the seventh byte on) as erasepassword masks statements,
 * and the caller's secret span. */
std::string masked(const char *bytes, int length, int secret, int secret_len)
{
    std::string copy(bytes, static_cast<size_t>(length));
    copy.push_back('\0');
    if (length > 7) {
        for (size_t i = 6; i < static_cast<size_t>(length);) {
            size_t n = strlen(&copy[i]);
            if (n > 0)
                erasepassword(&copy[i]);
            i += n + 1;
        }
    }
    if (secret_len > 0 && secret >= 0) {
        for (int i = secret; i < length && i - secret < secret_len; i++)
            copy[static_cast<size_t>(i)] = 'X';
    }
    copy.pop_back();
    return copy;
}

void write_sent(const char *bytes, int length, Ostcb *os, const void *assoc, int secret, int secret_len)
{
    if (_sqdbg == SQDBG_OFF || length < 1 || bytes == nullptr)
        return;
    check_entry(os);
    if (_sqdbg == SQDBG_OFF)
        return;
    std::string copy = masked(bytes, length, secret, secret_len);
    dump(copy.data(), length, os, assoc, false, false);
}

void put_text_field(std::string &msg, const char *text)
{
    size_t n = text != nullptr ? strnlen(text, CONNECT_TEXT_MAX) : 0;
    msg.push_back(static_cast<char>(n >> 8));
    msg.push_back(static_cast<char>(n));
    msg.append(text != nullptr ? text : "", n);
    if (n & 1)
        msg.push_back('\0');
}

} // namespace

extern "C" {

void _sqdbgsetup(void)
{
    _sqdbg = SQDBG_OFF;
    /* A set-user-id (or otherwise privileged) process never lets its environment choose
     * a file to write. */
    if (getauxval(AT_SECURE) != 0)
        return;
    const char *v = idx_ggetenv("SQLIDEBUG", ENV_SQLIDEBUG);
    if (v == nullptr)
        return;
    const char *prefix;
    if (v[0] == '1') {
        prefix = v[1] == ':' ? v + 2 : v + 1;
        _sqdbg = SQDBG_TEXT;
    } else if (v[0] == '2') {
        if (v[1] != ':' || v[2] == '\0') {
            fprintf(stderr, "Invalid syntax for SQLIDEBUG environment variable.\n");
            return;
        }
        prefix = v + 2;
        _sqdbg = SQDBG_BINARY;
    } else {
        return;
    }
    size_t n = strnlen(prefix, sizeof sqlidebug.prefix);
    if (n >= sizeof sqlidebug.prefix) {
        _sqdbgfile = 2;
        trace_off_binary("SQLIDEBUG: Can't open file %s.\n", prefix);
        return;
    }
    memcpy(sqlidebug.prefix, prefix, n + 1);
    open_entry(0, static_cast<int32_t>(getpid()), ostcb != nullptr ? ostcb : CheckOsInit());
}

int dump_read_buffer(int length, const char *bytes, Ostcb *os, const void *assoc)
{
    if (_sqdbg == SQDBG_OFF || length < 1 || bytes == nullptr)
        return length;
    check_entry(os);
    if (_sqdbg != SQDBG_OFF)
        dump(bytes, length, os, assoc, true, false);
    return length;
}

void dump_write_buffer(const char *bytes, int length, Ostcb *os, const void *assoc)
{
    write_sent(bytes, length, os, assoc, -1, 0);
}

void dump_write_secret(const char *bytes, int length, Ostcb *os, const void *assoc, int secret, int secret_len)
{
    write_sent(bytes, length, os, assoc, secret, secret_len);
}

void trace_connect(int kind, const char *first, const char *second, int number)
{
    if (_sqdbg == SQDBG_OFF)
        return;
    Ostcb *os = CheckOsInit();
    std::string msg;
    msg.push_back('\0');
    msg.push_back(static_cast<char>(kind));
    msg.push_back(static_cast<char>(number >> 8));
    msg.push_back(static_cast<char>(number));
    put_text_field(msg, first);
    put_text_field(msg, second);
    check_entry(os);
    if (_sqdbg != SQDBG_OFF)
        dump(msg.data(), static_cast<int>(msg.size()), os, nullptr, false, true);
}

void trace_set_version(int version)
{
    sqlidebug.version = static_cast<int16_t>(version);
}

void close_sqdbgfile(Ostcb *os)
{
    int32_t pid = static_cast<int32_t>(getpid());
    for (int k = 0; k < sqlidebug.count; k++) {
        TraceEntry &e = sqlidebug.table[k];
        if (e.pid == pid && e.os == os) {
            if (e.fd > 2)
                close(e.fd);
            if (k == sqlidebug.current) {
                /* Nothing of this block is traced any more (not even on standard
                 * error) until the trace is set up again. */
                _sqdbgfile = 2;
                _sqdbg = SQDBG_OFF;
            }
            e = {0, nullptr, 0};
        }
    }
}

} // extern "C"
