// Gives DIzidu code integer handles for C streams and built-ins that read, write, checksum and log
// through them or by path. Accio_fopen puts a stream into the handle table, the stream calls look
// it up through accio_stream, and Accio_fclose frees its slot. Text and byte results lie in
// buffers kept in accio_state, so a result lasts only until a later read reuses its buffer; stream
// reads and whole-file reads use separate ones. A failed text read answers an empty string, not
// null. Once a personal log path is set, printed and logged text for stdout and stderr goes to
// that file, as do the interpreter's abort reports.
#define QVD_SRC "src/accio/accio"
/*
 * accio.cpp - the file and log built-ins: the handle table, the two result buffers, the
 * personal log file and the serving line read. All module state is in accio_state.
 */
#include "accio/accio.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "acc/bnry.h"
#include "acc/ccall.h"
#include "acc/dutl.h"
#include "acc/rfcloop.h"
#include "acc/xcon.h"
#include "util/mfil.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

constexpr int32_t ACCIO_FILEBUF_START = 8000;

int accio_default_wait() { return Rfc_event_wait(nullptr, 0, -1); }

/* The module's process-wide state.
 * streams: slot i is handle i + 1; null marks a free slot; slots 0..2 are the
 *   standard streams (null again once DIzidu code closed one).
 * text_mtx owns text (textlen + 1 bytes, textlen the last length asked for) and bin,
 *   the results of the stream reads. file_mtx owns filebuf (filelen bytes) and filebin,
 *   the results of the whole-file reads. Both contexts open at first use, never close.
 * logpath is a malloc'ed copy (null: no personal log); logstream is open on it or null.
 * interrupt is set from Accio_interrupt_fgetsnb, possibly from a signal handler. */
struct AccioState {
    std::vector<FILE *> streams{stdin, stdout, stderr};
    MTXID text_mtx = MTXID_BAD;
    char *text = nullptr;
    int32_t textlen = -1;
    Bnry *bin = nullptr;
    MTXID file_mtx = MTXID_BAD;
    char *filebuf = nullptr;
    int32_t filelen = 0;
    Bnry *filebin = nullptr;
    char *logpath = nullptr;
    FILE *logstream = nullptr;
    volatile sig_atomic_t interrupt = 0;
    AccioWaitFunc wait = accio_default_wait;
    char date[80];
};

AccioState accio_state;

// Handle 1 is slot 0. Zero, negative numbers, numbers past the table and closed handles all answer
// null, so a caller needs one null test.
FILE *accio_stream(int32_t handle)
{
    if (handle < 1 || static_cast<size_t>(handle) > accio_state.streams.size())
        return nullptr;
    return accio_state.streams[static_cast<size_t>(handle) - 1];
}

/* The text buffer made length + 1 bytes long (kept when length is what it was). */
char *accio_text(int32_t length)
{
    AccioState &s = accio_state;
    if (s.text_mtx == MTXID_BAD)
        s.text_mtx = Mtx_open(QVD_SRC, __LINE__);
    // Any change of length reallocates, a smaller one too, so a pointer from an earlier read may
    // dangle afterwards. If the allocation fails, text and textlen keep their old, matching
    // values.
    if (s.text == nullptr || s.textlen != length) {
        char *grown = static_cast<char *>(s.text == nullptr
                                              ? Mtx_alloc(s.text_mtx, static_cast<size_t>(length) + 1)
                                              : Mtx_realloc(s.text_mtx, s.text, static_cast<size_t>(length) + 1));
        if (grown == nullptr)
            return nullptr;
        s.text = grown;
        s.textlen = length;
    }
    // The old content is dropped, so a read that delivers nothing leaves an empty string.
    s.text[0] = '\0';
    return s.text;
}

/* The byte-string result of the stream reads holding the given bytes. */
Bnry *accio_bin(const void *bytes, int32_t len)
{
    AccioState &s = accio_state;
    if (s.text_mtx == MTXID_BAD)
        s.text_mtx = Mtx_open(QVD_SRC, __LINE__);
    // The body may be a different object after Bnry_setptr, so s.bin takes the answer. On failure
    // the old body is emptied instead, so that the bytes of an earlier read are not taken for this
    // one's. Null comes back only while no body has ever been created.
    Bnry *body = s.bin == nullptr ? Bnry_create(s.text_mtx, bytes, len) : Bnry_setptr(s.text_mtx, s.bin, bytes, len);
    if (body != nullptr)
        s.bin = body;
    else if (s.bin != nullptr)
        Bnry_clear(s.bin);
    return s.bin;
}

/* The whole-file buffer, at least `needed` bytes long. */
char *accio_filebuf(int64_t needed)
{
    AccioState &s = accio_state;
    if (s.file_mtx == MTXID_BAD)
        s.file_mtx = Mtx_open(QVD_SRC, __LINE__);
    if (s.filebuf == nullptr) {
        s.filebuf = static_cast<char *>(Mtx_alloc(s.file_mtx, ACCIO_FILEBUF_START));
        if (s.filebuf == nullptr)
            return nullptr;
        s.filelen = ACCIO_FILEBUF_START;
    }
    // The buffer only grows, and filelen changes only after the realloc succeeded, so it keeps
    // describing the block that filebuf points to.
    if (needed > s.filelen) {
        char *grown = static_cast<char *>(Mtx_realloc(s.file_mtx, s.filebuf, static_cast<size_t>(needed)));
        if (grown == nullptr)
            return nullptr;
        s.filebuf = grown;
        s.filelen = static_cast<int32_t>(needed);
    }
    return s.filebuf;
}

// Empties the whole-file byte result before a new read, so every early exit of Accio_read_file_bin
// can answer it without showing the previous file's bytes.
Bnry *accio_empty_filebin()
{
    AccioState &s = accio_state;
    if (s.file_mtx == MTXID_BAD)
        s.file_mtx = Mtx_open(QVD_SRC, __LINE__);
    if (s.filebin == nullptr)
        s.filebin = Bnry_create(s.file_mtx, nullptr, 0);
    else
        Bnry_clear(s.filebin);
    return s.filebin;
}

/* The size of a file that may be read whole, or -1 (missing, or too big: reported). */
int64_t accio_readable_size(const char *path)
{
    int64_t size = Fsi_size(path);
    // An empty file has size 0 and counts as readable; only a negative size means failure.
    if (size < 0)
        return -1;
    if (size > ACCIO_MAX_FILE) {
        fprintf(stderr, "File '%s' is too big (%lld) to be read into memory\n", path,
                static_cast<long long>(size));
        return -1;
    }
    return size;
}

// Answers 1 only when fwrite took every byte. A length of 0 on an open handle also gives 1, on a
// bad handle 0. The bytes may still sit in the stream's buffer, so an error of the device can show
// as late as Accio_flush or Accio_fclose.
int32_t accio_write(int32_t handle, const void *bytes, size_t len)
{
    FILE *f = accio_stream(handle);
    if (f == nullptr)
        return 0;
    return fwrite(bytes, 1, len, f) == len ? 1 : 0;
}

int32_t accio_write_file(const char *path, const char *mode, const void *bytes, size_t len)
{
    FILE *f = Fsi_open(path, mode);
    if (f == nullptr)
        return 0;
    // With no bytes the file is still opened, so a "w" mode creates it or cuts it to nothing.
    size_t n = len > 0 ? fwrite(bytes, 1, len, f) : 0;
    int closed = Fsi_close(f);
    // The close result counts as well, because buffered bytes may reach the file only then.
    return n == len && closed == 0 ? 1 : 0;
}

/* Abort reports of the interpreter follow the personal log. */
FILE *accio_log_hook()
{
    FILE *out = Accio_get_log_handle(stderr);
    // Null tells exec_error that there is no personal log, and the report then goes onto the error
    // stack.
    return out == stderr ? nullptr : out;
}

// Waits for input while other work is served: each round runs the wait function, then looks at the
// descriptor for a limited time. It ends with a line from Accio_fgets, or with "" on a bad handle,
// an interrupt or a poll error.
const char *accio_fgets_serving(int32_t handle)
{
    AccioState &s = accio_state;
    FILE *f = accio_stream(handle);
    if (f == nullptr)
        return "";
    // poll sees only the descriptor, not bytes that stdio has already read ahead. Without
    // buffering, a second line that arrived together with the first stays visible to the next
    // poll.
    setvbuf(f, nullptr, _IONBF, 0);
    // An interrupt requested before this call is forgotten; only one that arrives during the wait
    // counts.
    s.interrupt = 0;
    int fd = fileno(f);
    for (;;) {
        s.wait();
        if (s.interrupt)
            return "";
        struct pollfd p = {fd, POLLIN, 0};
        // The constant is in microseconds, poll takes milliseconds. A timeout (0) or a signal
        // (EINTR) starts another round, which runs the wait function and tests interrupt again.
        int ready = poll(&p, 1, ACCIO_POLL_USEC / 1000);
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
            return "";
    }
    return Accio_fgets(handle);
}

} // namespace

extern "C" {

// The result lies in accio_state.date and is overwritten by the next call. It ends with a space,
// so the text can follow directly.
const char *date_prefix(int local)
{
    char *buf = accio_state.date;
    time_t now = time(nullptr);
    struct tm parts;
    size_t n = 0;
    if (local) {
        if (localtime_r(&now, &parts) != nullptr)
            n = strftime(buf, 64, "%m/%d/%Y %H:%M:%S", &parts);
    } else if (gmtime_r(&now, &parts) != nullptr) {
        n = strftime(buf, 64, "%m/%d/%Y %H:%M:%S GMT", &parts);
    }
    // strftime is limited to 64 bytes, so n is at most 63 and both writes stay inside the 80-byte
    // buffer. A four-digit year in the GMT form gives n = 23: the space goes to index 23, the
    // terminator to 24. If the time could not be converted, n is 0 and the prefix is a single
    // space.
    buf[n] = ' ';
    buf[n + 1] = '\0';
    return buf;
}

// Chooses where output for a stream goes: stdout and stderr are replaced by the personal log while
// one is open, other streams come back unchanged. Accio_fwrite does not pass through here, so it
// still reaches the real stdout.
FILE *Accio_get_log_handle(FILE *stream)
{
    AccioState &s = accio_state;
    // The log is opened in append mode at first need. After a failed open logstream stays null, so
    // the next call tries again and output meanwhile goes to the original stream.
    if (s.logpath != nullptr && s.logstream == nullptr && s.logpath[0] != '\0')
        s.logstream = Fsi_open(s.logpath, "a");
    if (s.logstream != nullptr && (stream == stdout || stream == stderr))
        return s.logstream;
    return stream;
}

// Writes text with a date before each line: local time when it goes to the stream asked for, GMT
// when it was diverted to the personal log.
void Accio_log_stream(FILE *stream, const char *text)
{
    if (stream == nullptr)
        return;
    FILE *out = Accio_get_log_handle(stream);
    const int local = out == stream;
    int stamp = 1;
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; p++) {
        if (stamp)
            fputs(date_prefix(local), out);
        fputc(*p, out);
        // The date is due only once another character follows the newline. "a\nb\n" therefore gets
        // two dates, and no lone date trails at the end. Each call starts with a date, even if the
        // last one ended in mid-line.
        stamp = *p == '\n';
    }
    fflush(out);
}

// Answers the new handle, or 0 when the stream is null or the table cannot grow. The stream is not
// closed on failure; that is left to the caller.
int32_t Accio_add_stream(FILE *stream)
{
    std::vector<FILE *> &t = accio_state.streams;
    if (stream == nullptr)
        return 0;
    // The handle of stderr, used as an index, is the first slot after the standard three. A closed
    // standard stream's slot is thus never given to another file.
    for (size_t i = ACCIO_STDERR; i < t.size(); i++) {
        if (t[i] == nullptr) {
            t[i] = stream;
            return static_cast<int32_t>(i + 1);
        }
    }
    if (t.size() >= 0x7ffffffe)
        return 0;
    // The built-ins are extern "C" calls that report by value, so a failed allocation becomes 0
    // here instead of an exception.
    try {
        t.push_back(stream);
    } catch (...) {
        return 0;
    }
    return static_cast<int32_t>(t.size());
}

FILE *Accio_get_stream(int32_t stream) { return accio_stream(stream); }

// Answers the previous function so that a caller can put it back. Null selects the default, which
// keeps wait callable without a test.
AccioWaitFunc Accio_set_wait_func(AccioWaitFunc fn)
{
    AccioWaitFunc old = accio_state.wait;
    accio_state.wait = fn != nullptr ? fn : accio_default_wait;
    return old;
}

void Accio_print(const char *text)
{
    FILE *out = Accio_get_log_handle(stdout);
    fputs(text != nullptr ? text : "", out);
    fflush(out);
}

// Answers a handle, 0 when the file cannot be opened or entered in the table, or -1 for an
// overlong mode.
int32_t Accio_fopen(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr)
        return 0;
    if (strlen(mode) >= ACCIO_MAX_MODE) {
        fprintf(stderr, "File %s open with mode (%s) ???\n", path, mode);
        return -1;
    }
    char bare[ACCIO_MAX_MODE];
    size_t n = 0;
    for (const char *p = mode; *p != '\0'; p++) {
        // The letter c is removed before the mode reaches Fsi_open: "rcb" becomes "rb". The length
        // test above guarantees that bare holds the rest and its terminator.
        if (*p != 'c')
            bare[n++] = *p;
    }
    bare[n] = '\0';
    FILE *f = Fsi_open(path, bare);
    if (f == nullptr)
        return 0;
    int32_t handle = Accio_add_stream(f);
    // Without a handle nobody could close the stream later.
    if (handle == 0)
        Fsi_close(f);
    return handle;
}

const char *Accio_fread(int32_t stream, int32_t length)
{
    FILE *f = accio_stream(stream);
    if (length <= 0 || f == nullptr)
        return "";
    char *buf = accio_text(length);
    if (buf == nullptr)
        return "";
    size_t n = fread(buf, 1, static_cast<size_t>(length), f);
    // accio_text made room for length + 1 bytes, so the terminator fits after a full read. Data
    // with a zero byte looks shorter to a reader of the string; Accio_fread_bin keeps the count.
    buf[n] = '\0';
    return buf;
}

Bnry *Accio_fread_bin(int32_t stream, int32_t length)
{
    FILE *f = accio_stream(stream);
    if (length <= 0 || f == nullptr)
        return accio_bin(nullptr, 0);
    char *buf = accio_text(length);
    if (buf == nullptr)
        return accio_bin(nullptr, 0);
    size_t n = fread(buf, 1, static_cast<size_t>(length), f);
    return accio_bin(buf, static_cast<int32_t>(n));
}

int32_t Accio_set_NTFS_modtime(const char *, int32_t, int32_t) { return 0; }

// Changes the terminal itself, so echo stays off until a call with 0 turns it on again. When
// standard input is not a terminal, tcgetattr fails and nothing happens.
void Accio_echo_off(int32_t off)
{
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0)
        return;
    if (off)
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    else
        t.c_lflag |= ECHO;
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

const char *Accio_fgets(int32_t stream)
{
    FILE *f = accio_stream(stream);
    if (f == nullptr)
        return "";
    char *buf = accio_text(ACCIO_LINE_BUFFER);
    if (buf == nullptr)
        return "";
    // The newline stays in the result, so a blank line gives "\n" while end of file gives "". A
    // line too long for the buffer comes in pieces over several calls.
    if (fgets(buf, ACCIO_LINE_BUFFER - 1, f) == nullptr)
        buf[0] = '\0';
    return buf;
}

const char *Accio_fgetsnb(int32_t stream) { return accio_fgets_serving(stream); }

// Leaves the terminal's echo as it is; Accio_echo_off is the call that changes it.
const char *Accio_fgetpassword(int32_t stream) { return accio_fgets_serving(stream); }

// The waiting read notices this after its wait function returns, not at once.
void Accio_interrupt_fgetsnb(void) { accio_state.interrupt = 1; }

int32_t Accio_fwrite(int32_t stream, const char *text)
{
    const char *t = text != nullptr ? text : "";
    return accio_write(stream, t, strlen(t));
}

int32_t Accio_fwrite_bin(int32_t stream, const Bnry *bytes)
{
    if (bytes == nullptr)
        return accio_write(stream, "", 0);
    return accio_write(stream, Bnry_getptr(bytes), static_cast<size_t>(Bnry_length(bytes)));
}

int32_t Accio_fputs(int32_t stream, const char *text) { return Accio_fwrite(stream, text); }

int32_t Accio_fclose(int32_t stream)
{
    FILE *f = accio_stream(stream);
    if (f == nullptr)
        return EOF;
    // The slot is freed before the close, so the handle is invalid even when Fsi_close fails, and
    // no later call can reach the closed stream.
    accio_state.streams[static_cast<size_t>(stream) - 1] = nullptr;
    return Fsi_close(f) == 0 ? 0 : EOF;
}

int32_t Accio_flush(int32_t stream)
{
    FILE *f = accio_stream(stream);
    if (f == nullptr)
        return EOF;
    return fflush(f) == 0 ? 0 : EOF;
}

int32_t Accio_stdin(void) { return ACCIO_STDIN; }
int32_t Accio_stdout(void) { return ACCIO_STDOUT; }
int32_t Accio_stderr(void) { return ACCIO_STDERR; }

const char *Accio_read_file(const char *path)
{
    if (path == nullptr)
        return "";
    int64_t size = accio_readable_size(path);
    if (size < 0)
        return "";
    FILE *f = Fsi_open(path, "r");
    if (f == nullptr)
        return "";
    char *buf = accio_filebuf(size + 1);
    if (buf == nullptr) {
        Fsi_close(f);
        return "";
    }
    // Reads up to the buffer's capacity, not the measured size, so a file that grew since is taken
    // as far as it fits. A file of 7999 bytes needs 8000 and fits the starting buffer; one of 8000
    // bytes makes it grow to 8001.
    size_t n = fread(buf, 1, static_cast<size_t>(accio_state.filelen) - 1, f);
    Fsi_close(f);
    buf[n] = '\0';
    return buf;
}

Bnry *Accio_read_file_bin(const char *path)
{
    AccioState &s = accio_state;
    Bnry *empty = accio_empty_filebin();
    if (path == nullptr || empty == nullptr)
        return empty;
    int64_t size = accio_readable_size(path);
    if (size < 0)
        return empty;
    FILE *f = Fsi_open(path, "rb");
    if (f == nullptr)
        return empty;
    Bnry *body = Bnry_resize(s.file_mtx, s.filebin, static_cast<int32_t>(size + 8));
    // s.filebin is still the body emptied above, so a failed resize answers no bytes.
    if (body == nullptr) {
        Fsi_close(f);
        return s.filebin;
    }
    s.filebin = body;
    size_t n = fread(Bnry_getptr(body), 1, static_cast<size_t>(size), f);
    Fsi_close(f);
    // The used size is what fread delivered, so a file that became shorter since it was measured
    // gives a shorter result.
    Bnry_set_used_size(body, static_cast<int32_t>(n));
    return body;
}

int32_t Accio_write_file(const char *path, const char *text)
{
    if (path == nullptr)
        return 0;
    const char *t = text != nullptr ? text : "";
    return accio_write_file(path, "w", t, strlen(t));
}

int32_t Accio_write_file_bin(const char *path, const Bnry *bytes)
{
    if (path == nullptr)
        return 0;
    if (bytes == nullptr)
        return accio_write_file(path, "wb", "", 0);
    return accio_write_file(path, "wb", Bnry_getptr(bytes), static_cast<size_t>(Bnry_length(bytes)));
}

// Has no return value: a null value, a bad handle and a failed dump all show as trace_abort set to
// 1.
void Accio_dump_data(const Dval *value, int32_t stream)
{
    FILE *f = accio_stream(stream);
    if (value == nullptr || f == nullptr || !Dutl_dump(value, 0, f))
        trace_abort = 1;
}

int32_t Accio_data_size(const Dval *value)
{
    return value != nullptr ? static_cast<int32_t>(dutl_size(value)) : 0;
}

// A bad handle becomes a null stream, which Accio_log_stream ignores.
void Accio_log_message(int32_t stream, const char *text) { Accio_log_stream(accio_stream(stream), text); }

int32_t Accio_checksum(const char *path)
{
    if (path == nullptr)
        return 0;
    FILE *f = Fsi_open(path, "rb");
    if (f == nullptr)
        return 0;
    unsigned char block[4095];
    unsigned sum = 0;
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) {
        // The sum is kept modulo 256: bytes 200 and 100 give 300, hence 44. A file that cannot be
        // opened answers 0, as an empty one does.
        for (size_t i = 0; i < n; i++)
            sum = (sum + block[i]) & 0xffu;
    }
    Fsi_close(f);
    return static_cast<int32_t>(sum);
}

int32_t Accio_set_stdout_bin(void) { return 1; }

// Compares every byte of a with every byte of b. With count 0 it stops at the first match and
// answers 1; any other count gives the number of matching pairs, repeats included: {1, 1} against
// {1, 2, 1} gives 4.
int32_t Accio_scan_bnry(const Bnry *a, const Bnry *b, int32_t count)
{
    if (a == nullptr || b == nullptr)
        return 0;
    const uint8_t *pa = Bnry_getptr(a);
    const uint8_t *pb = Bnry_getptr(b);
    const int32_t na = Bnry_length(a);
    const int32_t nb = Bnry_length(b);
    int32_t pairs = 0;
    for (int32_t i = 0; i < na; i++) {
        for (int32_t j = 0; j < nb; j++) {
            if (pa[i] != pb[j])
                continue;
            if (count == 0)
                return 1;
            pairs++;
        }
    }
    return pairs;
}

int32_t Accio_fileName_hash(const char *text)
{
    uint32_t h = 0;
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; p++) {
        // The cast makes bytes from 0x80 up negative on every platform, whether plain char is
        // signed or not, so the hash does not depend on it.
        const int32_t c = static_cast<signed char>(*p);
        h = (h << 4) + static_cast<uint32_t>(c);
        // The top four bits are folded into bits 4 to 7 and then cleared, so h stays below
        // 0x10000000 and the result is never negative. "ab" gives 97, then 97 * 16 + 98 = 1650,
        // with nothing to fold.
        const uint32_t g = h & 0xf0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    return static_cast<int32_t>(h);
}

// Closes the old log and keeps a copy of the new path; the file itself is opened only when
// something is logged. A null path ends the diversion.
void Accio_set_personal_logfile(const char *path)
{
    AccioState &s = accio_state;
    free(s.logpath);
    s.logpath = nullptr;
    if (s.logstream != nullptr) {
        Fsi_close(s.logstream);
        s.logstream = nullptr;
    }
    if (path != nullptr)
        s.logpath = strdup(path);
    // The hook is installed even for a null path: accio_log_hook then answers null, and abort
    // reports go to the error stack.
    Exec_set_log_hook(accio_log_hook);
}

} // extern "C"
