/*
 * glutil.cpp - log, allocator, data-file search, token reader and numeric helpers of
 * the locale library.
 *
 * The log file "gls.log" (switched on by GLSLOG) is opened in the current directory for
 * each message without following a symbolic link, created private to its owner (0600),
 * and used only when it is a regular file of the effective user: a log switched on in a
 * directory another user controls cannot be turned into a write elsewhere.
 */
#define QVD_SRC "dbclient/gls/glutil"
#include "gls/glutil.h"

#include "gls/glext.h"

#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// Log state, all process-wide.
int glutil_log_init = 0;
// Both switches are set by gl_init_debug, which gl_message runs before its first message.
int glutil_log_file = 0;
int glutil_log_stdout = 0;

constexpr const char *GLUTIL_LOG_NAME = "gls.log";
constexpr size_t GLUTIL_PATHBUF = 1024;
constexpr size_t GLUTIL_MAX_TDIR = 256;
constexpr int GLUTIL_INT_DIGITS = 40;
constexpr int GLUTIL_DBL_CHARS = 80;

// Opens the log for appending: no symbolic link is followed, a new file is private to
// its owner, and only a regular file of the effective user is written.
FILE *glutil_open_log()
{
    // The mode applies only to a file created here, so an existing one is examined below. That
    // test uses the open descriptor and not the name, so the file tested is the file written.
    int fd = open(GLUTIL_LOG_NAME, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it has to be
    // closed by hand.
    FILE *fp = fdopen(fd, "a");
    if (fp == nullptr)
        close(fd);
    return fp;
}

// Compares two letters without regard to case, so "on", "ON" and "once" switch on, while "1" or an
// unset variable does not.
bool glutil_switch_on(const char *name)
{
    const char *v = _gl_ext_getenv(name);
    return v != nullptr && strncasecmp(v, "on", 2) == 0;
}

// The four functions a search uses.
struct GlSearchFuncs {
    void *(*alloc)(size_t);
    void (*release)(void *);
    FILE *(*open)(const char *, const char *);
    int (*close)(FILE *);
};

// The first set goes through the _gl_ext_ functions, the second straight to the C library; the
// public search functions differ only in which one they pass.
const GlSearchFuncs glutil_hooked = {_gl_ext_malloc, _gl_ext_free, _gl_ext_fopen, _gl_ext_fclose};
const GlSearchFuncs glutil_plain = {malloc, free, fopen, fclose};

// One search: the stream found and the directory it was found in.
struct GlSearch {
    void *err;
    const GlSearchFuncs *fn;
    // The error number from before the search, put back ahead of each try.
    int32_t saved_err;
    FILE *fp = nullptr;
    // Not necessarily terminated at its end, as it may be a piece of a longer list; dirlen gives
    // its length.
    const char *dir = nullptr; // points into caller-owned text
    size_t dirlen = 0;
};

// Tries dir + sep + file (each part may be empty); logs, sets error 8 on failure.
bool glutil_try(GlSearch &s, const char *dir, size_t dirlen, const char *sep, const char *file)
{
    // Wipes out the failure of an earlier directory, so a file found in the second one leaves the
    // error number as it was before the search.
    _gl_set_errno(s.err, s.saved_err);
    size_t need = dirlen + strlen(sep) + strlen(file) + 1;
    char local[GLUTIL_PATHBUF];
    char *path = local;
    // Paths of up to 1024 bytes, terminator included, are built on the stack; longer ones take
    // memory from the search's own allocator and are released after logging.
    if (need > sizeof local) {
        path = static_cast<char *>(s.fn->alloc(need));
        if (path == nullptr) {
            _gl_set_errno(s.err, GL_ERR_NOMEM);
            return false;
        }
    }
    // The directory is copied by length because it may be followed by more text. "/a", "/" and "f"
    // need 2 + 1 + 1 + 1 = 5 bytes.
    memcpy(path, dir, dirlen);
    strcpy(path + dirlen, sep);
    strcat(path, file);
    FILE *fp = s.fn->open(path, "r");
    char msg[GLUTIL_PATHBUF + 32];
    // A path too long for the buffer is cut in the log message only, not in the open call above.
    snprintf(msg, sizeof msg, fp != nullptr ? "Opened: %s" : "Could not open: %s", path);
    gl_message(msg);
    if (path != local)
        s.fn->release(path);
    if (fp == nullptr) {
        _gl_set_errno(s.err, GL_ERR_NOFILE);
        return false;
    }
    s.fp = fp;
    s.dir = dir;
    s.dirlen = dirlen;
    return true;
}

// The common search; on success s.fp is open and s.dir/s.dirlen name the directory
// found. `hold` keeps any directory text the search had to build.
void glutil_search(GlSearch &s, const char *file, const char *kind, const char *version,
                   std::string &hold)
{
    // The length limit is tested first and ends every search, even one for an absolute name that
    // would not use the variable.
    const char *tdir = _gl_ext_getenv("TESSARONDIR");
    if (tdir != nullptr && strlen(tdir) > GLUTIL_MAX_TDIR) {
        _gl_set_errno(s.err, GL_ERR_NOFILE);
        gl_message("Environment variable TESSARONDIR cannot be greater than 256 characters");
        return;
    }
    s.saved_err = _gl_get_errno(s.err);
    // The byte 0xff stands for "/" in a file name. Such a name is opened as it is, without trying
    // any directory.
    if (strchr(file, '\xff') != nullptr) {
        s.fp = gl_open_file(s.err, file);
        if (s.fp != nullptr) {
            // The directory is the translated name up to its last "/".
            hold = file;
            for (char &c : hold)
                if (c == '\xff')
                    c = '/';
            size_t slash = hold.rfind('/');
            // Keeps the slash when it is the first character, so the root stays "/" and does not
            // become empty; "a/b" gives "a".
            hold.resize(slash == 0 ? 1 : slash);
            s.dir = hold.c_str();
            s.dirlen = hold.size();
        }
        return;
    }
    if (file[0] == '/') {
        // An absolute name gets one try, and the directory is recorded as "/", not as the file's
        // own parent.
        if (glutil_try(s, "", 0, "", file))
            s.dir = "/", s.dirlen = 1;
        return;
    }
    // A GL_PATH that is set replaces the default directories: when none of its entries has the
    // file, the search ends without looking further.
    const char *glpath = _gl_ext_getenv("GL_PATH");
    if (glpath != nullptr && *glpath != '\0') {
        hold = glpath;
        size_t pos = 0;
        while (pos <= hold.size()) {
            size_t end = hold.find(':', pos);
            if (end == std::string::npos)
                end = hold.size();
            // Empty entries are skipped: "/a::/b" tries "/a" and then "/b".
            if (end > pos && glutil_try(s, hold.c_str() + pos, end - pos, "/", file))
                return;
            pos = end + 1;
        }
        return;
    }
    const char *base = tdir != nullptr && *tdir != '\0' ? tdir : "/usr/tessaron/";
    // Kind and version are joined without a separator: kind "cm" and version "3" end in
    // "/gls/cm3". An empty version skips this try, and a miss falls back to the directory without
    // the version.
    std::string vdir = std::string(base) + "/gls/" + kind + version;
    if (*version != '\0' && glutil_try(s, vdir.c_str(), vdir.size(), "/", file)) {
        // glutil_try left s.dir pointing into the local string, which dies on return, so the text
        // moves to hold and the pointer is set again; the length stays valid.
        hold = vdir;
        s.dir = hold.c_str();
        return;
    }
    std::string kdir = std::string(base) + "/gls/" + kind;
    if (glutil_try(s, kdir.c_str(), kdir.size(), "/", file)) {
        hold = kdir;
        s.dir = hold.c_str();
    }
}

FILE *glutil_find(void *err, const char *file, const char *kind, const char *version,
                  const GlSearchFuncs &fn)
{
    GlSearch s{err, &fn, 0};
    std::string hold;
    glutil_search(s, file, kind, version, hold);
    return s.fp;
}

// Runs the search for the directory's name alone. prev is released first, so it must be null or an
// owned block, and none of the other arguments may point into it.
char *glutil_find_dir(char *prev, void *err, const char *file, const char *kind,
                      const char *version, const GlSearchFuncs &fn)
{
    _gl_free_ptr(prev);
    GlSearch s{err, &fn, 0};
    std::string hold;
    glutil_search(s, file, kind, version, hold);
    if (s.fp == nullptr)
        return nullptr;
    // The open stream served only to show that the file can be read.
    fn.close(s.fp);
    char *dir = static_cast<char *>(_gl_ext_malloc(s.dirlen + 1));
    if (dir == nullptr) {
        _gl_set_errno(err, GL_ERR_NOMEM);
        return nullptr;
    }
    // Copied while hold still exists, since s.dir may point into it. The result belongs to the
    // caller, who can release it with gl_destroystring.
    memcpy(dir, s.dir, s.dirlen);
    dir[s.dirlen] = '\0';
    return dir;
}

// Anything that is not a hex digit counts as 0, end of file included; _gl_get_hex_strict is the
// form that reports it.
int glutil_hexval(int c)
{
    int d = _gl_hex_digit(c);
    return d < 0 ? 0 : d;
}

// Tests the range directly, so the result does not depend on the C locale and EOF is a valid
// argument.
bool glutil_isdigit(int c)
{
    return c >= '0' && c <= '9';
}

} // namespace

extern "C" void gl_init_debug(void)
{
    if (glutil_switch_on("GLSLOG")) {
        // Set even when the file cannot be opened now, because each message opens it afresh.
        glutil_log_file = 1;
        FILE *fp = glutil_open_log();
        if (fp != nullptr) {
            time_t now = time(nullptr);
            char when[64];
            // The text of ctime_r ends in a newline, which the format below relies on; the
            // fallback supplies the same ending.
            if (ctime_r(&now, when) == nullptr)
                strcpy(when, "\n");
            fprintf(fp, "----\nGLS log started %s----\n", when);
            fclose(fp);
        }
    }
    if (glutil_switch_on("GLSDEBUG"))
        glutil_log_stdout = 1;
}

extern "C" void gl_message(const char *text)
{
    if (!glutil_log_init) {
        // Set before the call, so a message sent during the initialization would not start it
        // again.
        glutil_log_init = 1;
        gl_init_debug();
    }
    if (text == nullptr)
        text = "";
    if (glutil_log_file) {
        FILE *fp = glutil_open_log();
        if (fp != nullptr) {
            fprintf(fp, "%s\n", text);
            fclose(fp);
        }
    }
    if (glutil_log_stdout) {
        printf("%s: %s\n", "GLS", text);
        fflush(stdout);
    }
}

// Returns 1 when the newline is missing and 0 when it is there; an empty line counts as missing.
extern "C" int check_nl(const char *line)
{
    size_t n = strlen(line);
    return n == 0 || line[n - 1] != '\n' ? 1 : 0;
}

// Cuts the final newline in place. 0 means it was removed, 1 that there was none and the line is
// unchanged.
extern "C" int replace_nl(char *line)
{
    size_t n = strlen(line);
    if (n == 0 || line[n - 1] != '\n')
        return 1;
    line[n - 1] = '\0';
    return 0;
}

// Does not return: the process ends with status 1.
extern "C" void gl_assert_failed(const char *file, long line)
{
    fprintf(stderr, "Assert in %s at line %ld failed.\n", file, line);
    exit(1);
}

// A size of 0 gives null without calling the allocator, so a caller must rule out size 0 before it
// takes null for a lack of memory.
extern "C" void *_gl_alloc_ptr(size_t size)
{
    return size == 0 ? nullptr : _gl_ext_malloc(size);
}

extern "C" void _gl_free_ptr(void *ptr)
{
    if (ptr != nullptr)
        _gl_ext_free(ptr);
}

extern "C" void gl_destroystring(char *text)
{
    _gl_free_ptr(text);
}

// Treats a variable set to the empty string like one that is not set.
extern "C" char *_gl_get_env_var(const char *name)
{
    char *v = _gl_ext_getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// The caller receives the open stream and has to close it; null means no file was opened.
extern "C" FILE *gl_path_search(void *err, const char *file, const char *kind, const char *version)
{
    return glutil_find(err, file, kind, version, glutil_hooked);
}

extern "C" FILE *gl_path_search_no_ext(void *err, const char *file, const char *kind,
                                       const char *version)
{
    return glutil_find(err, file, kind, version, glutil_plain);
}

extern "C" char *gl_path_search_rpath(char *prev, void *err, const char *file, const char *kind,
                                      const char *version)
{
    return glutil_find_dir(prev, err, file, kind, version, glutil_hooked);
}

extern "C" char *gl_path_search_no_ext_rpath(char *prev, void *err, const char *file,
                                             const char *kind, const char *version)
{
    return glutil_find_dir(prev, err, file, kind, version, glutil_plain);
}

// Opens a copy in which each 0xff byte is replaced by "/", leaving the caller's text unchanged. It
// goes through _gl_ext_fopen whichever function set a search uses.
extern "C" FILE *gl_open_file(void *err, const char *path)
{
    size_t n = strlen(path) + 1;
    char *copy = static_cast<char *>(_gl_alloc_ptr(n));
    if (copy == nullptr)
        return nullptr;
    for (size_t i = 0; i < n; i++)
        copy[i] = path[i] == '\xff' ? '/' : path[i];
    FILE *fp = _gl_ext_fopen(copy, "r");
    std::string msg = std::string(fp != nullptr ? "Opened: " : "Could not open: ") + copy;
    gl_message(msg.c_str());
    if (fp == nullptr)
        _gl_set_errno(err, GL_ERR_NOFILE);
    _gl_free_ptr(copy);
    return fp;
}

// The first character that is not white space is pushed back, so the next read sees it.
extern "C" void _gl_skip_whitespace(FILE *fp)
{
    int c;
    while ((c = _gl_ext_getc(fp)) != EOF && isspace(c))
        ;
    if (c != EOF)
        _gl_ext_ungetc(c, fp);
}

// Takes one space at most; a second one stays in the stream.
extern "C" void _gl_skip_space_if_needed(FILE *fp)
{
    int c = _gl_ext_getc(fp);
    if (c != EOF && c != ' ')
        _gl_ext_ungetc(c, fp);
}

// Returns 1 only when a newline was consumed; any other character is put back for the next reader.
extern "C" int _gl_skip_nl(FILE *fp)
{
    int c = _gl_ext_getc(fp);
    if (c == '\n')
        return 1;
    if (c != EOF)
        _gl_ext_ungetc(c, fp);
    return 0;
}

extern "C" int _gl_hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The 64-bit result keeps -1 distinct from eight digits of F. The character that stopped the
// reading has been consumed; "1F" with n = 2 gives 31.
extern "C" int64_t _gl_get_hex_strict(FILE *fp, int n)
{
    int64_t v = 0;
    for (int i = 0; i < n; i++) {
        int d = _gl_hex_digit(_gl_ext_getc(fp));
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

extern "C" int _gl_get_hex_byte(FILE *fp)
{
    // Two separate statements fix the order of the reads. "4G" gives 4 * 16 + 0 = 64, as a bad
    // digit counts as 0.
    int hi = glutil_hexval(_gl_ext_getc(fp));
    int lo = glutil_hexval(_gl_ext_getc(fp));
    return hi * 16 + lo;
}

extern "C" uint32_t _gl_get_hex(FILE *fp, int n)
{
    if (n <= 0)
        return 0;
    // Eight digits fill 32 bits; with a larger n the remaining digits are left in the stream.
    if (n > 8)
        n = 8;
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v * 16 + static_cast<uint32_t>(glutil_hexval(_gl_ext_getc(fp)));
    return v;
}

// A decimal integer: an optional sign and up to 40 characters in all. A value beyond
// the 32-bit range is clamped to it (the text can hold 39 digits).
extern "C" int32_t _gl_get_int(FILE *fp)
{
    _gl_skip_space_if_needed(fp);
    char text[GLUTIL_INT_DIGITS + 1];
    int n = 0;
    int c = _gl_ext_getc(fp);
    if (glutil_isdigit(c) || c == '+' || c == '-')
        text[n++] = static_cast<char>(c);
    int taken = 0;
    while ((c = _gl_ext_getc(fp)) != EOF && glutil_isdigit(c)) {
        // Digits beyond the buffer are read but not stored, so the stream still ends up behind the
        // whole number.
        if (taken < GLUTIL_INT_DIGITS - 1)
            text[n++] = static_cast<char>(c);
        taken++;
    }
    if (c != EOF)
        _gl_ext_ungetc(c, fp);
    text[n] = '\0';
    // strtoll itself stops at the limits of its type, so even 39 digits reach the clamp with the
    // right sign: "3000000000" gives 2147483647.
    long long v = strtoll(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Collects characters that can occur in a number without checking their order, and atof then uses
// the longest valid start: "1.5-2" gives 1.5 with all five characters consumed. No such character
// gives 0.
extern "C" double _gl_get_dbl(FILE *fp)
{
    char text[GLUTIL_DBL_CHARS + 1];
    int n = 0;
    int c;
    while (n < GLUTIL_DBL_CHARS && (c = _gl_ext_getc(fp)) != EOF) {
        if (!(glutil_isdigit(c) || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e')) {
            _gl_ext_ungetc(c, fp);
            break;
        }
        text[n++] = static_cast<char>(c);
    }
    text[n] = '\0';
    return atof(text);
}

// Returns 0 only if white space ended the token; that character stays in the stream. End of file
// or a full buffer gives -1 with the text so far terminated: size 4 and "abc " store "abc" but
// return -1.
extern "C" int _gl_get_str(char *buf, int size, FILE *fp)
{
    if (size < 1)
        return -1;
    int n = 0;
    int rc = -1;
    while (n < size - 1) {
        int c = _gl_ext_getc(fp);
        if (c == EOF)
            break;
        if (isspace(c)) {
            _gl_ext_ungetc(c, fp);
            rc = 0;
            break;
        }
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    return rc;
}

extern "C" int _gl_udigits(uint32_t value, int base)
{
    // Base 1 would never shrink the value and base 0 would divide by zero.
    if (base < 2)
        return 1;
    int n = 1;
    while (value >= static_cast<uint32_t>(base)) {
        value /= static_cast<uint32_t>(base);
        n++;
    }
    return n;
}

extern "C" int _gl_digits(int32_t value, int base)
{
    // The magnitude is formed in unsigned arithmetic because the lowest 32-bit integer has no
    // positive counterpart; it counts 10 decimal digits. The sign is not counted.
    uint32_t mag = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return _gl_udigits(mag, base);
}

// Multiplies unsigned so that overflow wraps: 10 to the power 10 gives 1410065408. A negative
// exponent gives 1.
extern "C" int32_t _gl_ipow(int32_t base, int32_t exponent)
{
    uint32_t r = 1;
    for (int32_t i = 0; i < exponent; i++)
        r *= static_cast<uint32_t>(base);
    return static_cast<int32_t>(r);
}

// Only one of the loops runs, depending on the sign of the exponent: 2 and -3 give 0.125.
extern "C" double _gl_fpow(double base, int32_t exponent)
{
    double r = 1.0;
    for (int32_t i = 0; i < exponent; i++)
        r *= base;
    for (int32_t i = 0; i > exponent; i--)
        r /= base;
    return r;
}

namespace {
// Limits the stored length to 0 to 4, so the functions below touch no more than four bytes
// whatever len holds.
int32_t glutil_desc_len(const GlDesc *d)
{
    return d->len < 0 ? 0 : d->len > 4 ? 4 : d->len;
}
} // namespace

extern "C" int _gl_desc_eq(const GlDesc *a, const GlDesc *b)
{
    return a->len == b->len && memcmp(a->bytes, b->bytes, glutil_desc_len(a)) == 0 ? 1 : 0;
}

// The first byte is the most significant: 0x81 0x40 gives 0x8140. The length is not part of the
// value, so 0x41 and 0x00 0x41 give the same number, while _gl_desc_eq tells them apart.
extern "C" uint32_t _gl_desc_to_gl_wchar(const GlDesc *d)
{
    uint32_t v = 0;
    for (int32_t i = 0; i < glutil_desc_len(d); i++)
        v = (v << 8) | d->bytes[i];
    return v;
}

// Adds the offset to the bytes taken as one number and writes it back in the same length: 0x81
// 0xff plus 1 gives 0x82 0x00. A carry out of the first byte is dropped. The value is read before
// dst is written, so both may be the same object.
extern "C" void _gl_desc_offset(const GlDesc *src, int32_t offset, GlDesc *dst)
{
    int32_t n = glutil_desc_len(src);
    uint64_t v = _gl_desc_to_gl_wchar(src);
    v += static_cast<uint64_t>(static_cast<int64_t>(offset));
    dst->len = src->len;
    for (int32_t i = n - 1; i >= 0; i--) {
        dst->bytes[i] = static_cast<unsigned char>(v & 0xff);
        v >>= 8;
    }
}

extern "C" int _gl_exit_utilities(int status)
{
    return status;
}

// Answers 0 only when the length is known and too short. A stream that cannot be positioned gives
// 1, leaving the reader to meet the end itself; otherwise the position is put back after
// measuring.
extern "C" int _gl_stream_has(FILE *fp, int64_t bytes)
{
    if (bytes <= 0)
        return 1;
    long here = _gl_ext_ftell(fp);
    if (here < 0 || _gl_ext_fseek(fp, 0, SEEK_END) != 0)
        return 1;
    long end = _gl_ext_ftell(fp);
    _gl_ext_fseek(fp, here, SEEK_SET);
    return end < 0 || end - here >= bytes ? 1 : 0;
}
