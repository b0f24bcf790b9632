// Finds numbered message texts in binary message files and copies them out or opens a stream on
// them. A number picks a file name by range, a directory search finds the file, and a binary
// search over its sorted index gives the length and offset of the text. The open descriptor, the
// last index block and the last text are cached in the general control block, and the cache is
// recognised by file name. When a lookup fails, the English file is tried, and then a substitute
// message is built. Whatever changes the file choice must clear msg_open, or the old file stays in
// use.
#define QVD_SRC "dbclient/base/rmsg"
#include "base/rmsg.h"

#include "base/bmem.h"
#include "base/genv.h"
#include "base/glsenv.h"
#include "base/glslib.h"
#include "base/gpath.h"
#include "base/tcb.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Heap copy owned by rmsg_langdir, which frees and replaces it when the environment is read again.
char *msg_langdir = nullptr;

namespace {

// The first two bytes of a file: they choose between 2-byte and 4-byte message numbers in the
// index.
constexpr uint16_t RMSG_NARROW = 0xFE68;
constexpr uint16_t RMSG_WIDE = 0xFE69;
constexpr int RMSG_PERREAD = 8;
constexpr const char *RMSG_ENGLISH = "en_US.8859-1";

// The bounds are inclusive and compared with the absolute value of the message number; the first
// matching range wins.
struct MsgRange {
    int16_t kind;
    int32_t low, high;
    const char *client, *server;
};

constexpr MsgRange rmsg_ranges[] = {
#define QVD_MSGFILE(kind, low, high, client, server) {kind, low, high, client, server},
#include "base/msgfiles.def"
#undef QVD_MSGFILE
};

bool rmsg_server_table = false;
// True once the environment has been read, even if it gave no usable directory; rmsg_init resets
// it.
bool rmsg_langdir_known = false;

struct Fixed {
    int code;
    const char *text;
};
// Texts for failures of the locale set-up itself, when rgetlmsg_gls returns before any file is
// read.
constexpr Fixed rmsg_locale_texts[] = {
    {-23101, "Unable to load locale categories."},
    {-23102, "Memory allocation failed during locale processing."},
    {-23104, "Error opening required code-set conversion object file."},
    {-23108, "An error occurred during locale structure creation."},
    {-23110, "An error occurred during environment variable processing."},
    {-23111, "Internal error.  Illegal argument for locale initialization."},
    {-23115, "Code sets of the locale categories are not the same."},
    {-1212, "Date conversion format must contain a month, day, and year component."},
    {-1211, "Out of memory."},
};

/* The result of a lookup: where the text is. */
struct Hit {
    int32_t length;
    int32_t offset;
};

int32_t rmsg_be(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    // Two-byte values are signed: bytes ff 38 give 65336 and then -200.
    if (n == 2)
        return static_cast<int16_t>(v);
    return static_cast<int32_t>(v);
}

const char *rmsg_file_of(int number)
{
    // Widening before the negation keeps the smallest int from overflowing where long has 64 bits.
    long a = number < 0 ? -static_cast<long>(number) : number;
    for (const MsgRange &r : rmsg_ranges)
        if (a >= r.low && a <= r.high)
            return rmsg_server_table ? r.server : r.client;
    return "os.tem";
}

void rmsg_close_fd(Gentcb *g)
{
    if (g->msg_fd >= 0)
        close(g->msg_fd);
    g->msg_fd = -1;
    // An empty name makes the next lookup open a file again instead of using the closed
    // descriptor.
    g->msg_open[0] = '\0';
}

void rmsg_copy(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src == nullptr ? "" : src);
}

/* The language directory: DBLANG, else LANG in NLS mode; cached. */
const char *rmsg_langdir()
{
    if (!rmsg_langdir_known) {
        rmsg_langdir_known = true;
        const char *l = idx_ggetenv("DBLANG", 98);
        if (l == nullptr) {
            const char *nls = idx_ggetenv("DBNLS", 102);
            // LANG is consulted only when DBLANG is unset and DBNLS is exactly 1 or 2.
            if (nls != nullptr && (strcmp(nls, "1") == 0 || strcmp(nls, "2") == 0))
                l = idx_ggetenv("LANG", 234);
        }
        free(msg_langdir);
        msg_langdir = nullptr;
        if (l != nullptr && strlen(l) < TCB_MSGPATH && tqz_safe_locname(l))
            msg_langdir = dbb_strdup(l);
    }
    return msg_langdir;
}

/* The directory search for file name F; null when no path fits. */
char *rmsg_search(Gentcb *g, const char *file, const char *locale)
{
    if (g->prod_dir == nullptr) {
        const char *d = idx_ggetenv("TESSARONDIR", 208);
        g->prod_dir = dbb_strdup(d != nullptr ? d : "/usr/tessaron");
        if (g->prod_dir == nullptr)
            return nullptr;
    }
    std::string d(g->prod_dir);
    // The subtraction is unsigned and may wrap; the cast to int turns that into a negative number,
    // so an overlong directory is refused as well. More than 20 bytes must remain for the language
    // part.
    if (static_cast<int>(TCB_MSGPATH - strlen(file) - d.size() - strlen("/msg//")) <= 20)
        return nullptr;
    /* Names that would leave the message tree are never used to build a path. */
    if (strchr(file, '/') != nullptr || strstr(file, "..") != nullptr)
        return nullptr;
    const char *l = nullptr, *c = nullptr;
    // An explicit locale replaces both environment sources, so DBLANG plays no part in that
    // search.
    if (locale != nullptr) {
        c = locale;
    } else {
        l = rmsg_langdir();
        c = idx_ggetenv("CLIENT_LOCALE", 66);
    }
    if (c != nullptr && (strlen(c) >= TCB_MSGPATH || !tqz_safe_locname(c)))
        c = nullptr;
    std::string base = d;
    if (!base.empty() && base.back() != '/')
        base += '/';
    char ml[16] = "", mc[16] = "";
    if (l != nullptr)
        glslib_msgdir(l, ml, sizeof ml);
    if (c != nullptr)
        glslib_msgdir(c, mc, sizeof mc);
    std::string f(file);
    // Order is preference: language and locale directories first, then the English and plain ones.
    // An empty entry means its source is absent and is skipped.
    const std::string candidates[] = {
        l != nullptr ? base + "msg/" + l + "/" + f : "",
        l != nullptr ? base + l + "/" + f : "",
        ml[0] != '\0' ? base + "msg/" + ml + "/" + f : "",
        mc[0] != '\0' ? base + "msg/" + mc + "/" + f : "",
        c != nullptr ? base + "msg/" + c + "/" + f : "",
        l != nullptr ? base + "msg/" + l + "/" + f : "",
        l != nullptr ? base + l + "/" + f : "",
        base + "msg/en_us/0333/" + f,
        base + "msg/en_US.8859-1/" + f,
        base + "msg/" + f,
        base + "msg/english/" + f,
    };
    for (const std::string &p : candidates) {
        if (p.empty() || p.size() >= TCB_MSGPATH)
            continue;
        if (_ofreadable(p.c_str())) {
            rmsg_copy(g->msg_path, sizeof g->msg_path, p.c_str());
            errno = 0;
            return g->msg_path;
        }
    }
    // When nothing is readable the result is an empty string, not null, so rmsg_open fails in open
    // and answers RMSG_NOFILE rather than RMSG_NOPATH.
    g->msg_path[0] = '\0';
    return g->msg_path;
}

/* Reads n records from index position at into the block; false when fewer come. */
bool rmsg_read_block(Gentcb *g, int at, int n)
{
    size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(g->msg_recsize);
    // The index starts after the 4-byte header: with 8-byte records, record 5 lies at 4 + 40 = 44.
    off_t where = 4 + static_cast<off_t>(at) * g->msg_recsize;
    return pread(g->msg_fd, g->msg_block, bytes, where) == static_cast<ssize_t>(bytes);
}

/* Scans the n records of the block for number. */
bool rmsg_scan(Gentcb *g, int n, int number, Hit &hit)
{
    int w = g->msg_wide ? 4 : 2;
    for (int i = 0; i < n; ++i) {
        const uint8_t *r = g->msg_block + i * g->msg_recsize;
        if (rmsg_be(r, w) == number) {
            hit.length = rmsg_be(r + w, 2);
            hit.offset = rmsg_be(r + w + 2, 4);
            return true;
        }
    }
    return false;
}

int rmsg_open(Gentcb *g, const char *name, const char *locale)
{
    memset(g->msg_block, 0, TCB_MSGBLOCK);
    // Cleared before anything can fail, so a failed open is not taken for a cached file by the
    // next lookup.
    g->msg_open[0] = '\0';
    const char *path = g->msg_explicit[0] != '\0' ? g->msg_explicit : rmsg_search(g, name, locale);
    if (path == nullptr)
        return RMSG_NOPATH;
    if (g->msg_fd >= 0)
        close(g->msg_fd);
    g->msg_fd = open(path, O_RDONLY | O_CLOEXEC);
    if (g->msg_fd < 0)
        return RMSG_NOFILE;
    uint8_t head[4];
    struct stat st;
    if (pread(g->msg_fd, head, 4, 0) != 4 || fstat(g->msg_fd, &st) != 0) {
        rmsg_close_fd(g);
        return RMSG_BADFILE;
    }
    uint16_t magic = static_cast<uint16_t>(rmsg_be(head, 2) & 0xffff);
    // The count is a signed 16-bit value, so an index has at most 32767 records and a negative
    // count marks a bad file.
    int count = rmsg_be(head + 2, 2);
    if ((magic != RMSG_NARROW && magic != RMSG_WIDE) || count < 0) {
        rmsg_close_fd(g);
        return RMSG_BADFILE;
    }
    g->msg_wide = magic == RMSG_WIDE ? 1 : 0;
    g->msg_recsize = magic == RMSG_WIDE ? 10 : 8;
    g->msg_count = count;
    // A block has up to eight records, at most 80 bytes in the wide form, which TCB_MSGBLOCK must
    // hold.
    g->msg_perread = count < RMSG_PERREAD ? count : RMSG_PERREAD;
    // The name is recorded last, once the header has been accepted, because it marks the
    // descriptor as usable.
    rmsg_copy(g->msg_open, sizeof g->msg_open, name);
    return 0;
}

/* Finds number in the file of its range: 0 and the text's place, or an error. */
int rmsg_lookup(int number, const char *locale, Hit &hit)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return TCB_NOMEM;
    if (g->msg_block == nullptr && (g->msg_block = static_cast<uint8_t *>(dbb_calloc(1, TCB_MSGBLOCK))) == nullptr)
        return TCB_NOMEM;
    const char *name = g->msg_explicit[0] != '\0' ? g->msg_explicit : rmsg_file_of(number);
    // With the right file still open, the block left by the last search is scanned first, so a
    // repeated or neighbouring number needs no read.
    if (g->msg_fd >= 0 && g->msg_open[0] != '\0' && strcmp(g->msg_open, name) == 0) {
        if (rmsg_scan(g, g->msg_perread, number, hit))
            return 0;
    } else if (int r = rmsg_open(g, name, locale); r != 0) {
        return r;
    }
    // Binary search by blocks; the index must be in ascending order. With 20 records the first
    // middle is 9 and the block covers 9 to 16: a number below record 9 sets high to 8, one not
    // found in the block sets low to 17. An empty index skips the loop and gives RMSG_NOMSG.
    int low = 0, high = g->msg_count - 1;
    bool found = false;
    while (low <= high) {
        int middle = (low + high) / 2;
        /* The block holds only records of the index, never bytes of the texts. */
        int n = g->msg_perread;
        if (middle + n > g->msg_count)
            n = g->msg_count - middle;
        // A short last block would otherwise leave old records behind, and the cache scan above
        // covers msg_perread records whatever n was.
        memset(g->msg_block, 0, TCB_MSGBLOCK);
        if (!rmsg_read_block(g, middle, n))
            return RMSG_BADREAD;
        int first = rmsg_be(g->msg_block, g->msg_wide ? 4 : 2);
        if (number < first) {
            high = middle - 1;
        } else if (rmsg_scan(g, n, number, hit)) {
            found = true;
            break;
        } else {
            low = middle + n;
        }
    }
    if (!found)
        return RMSG_NOMSG;
    struct stat st;
    // The text must lie wholly inside the file. Adding in off_t avoids overflow of the 32-bit
    // offset, and a length above 32767 arrives negative and is refused.
    if (hit.length < 0 || hit.offset < 0 || fstat(g->msg_fd, &st) != 0 ||
        static_cast<off_t>(hit.offset) + hit.length > st.st_size)
        return RMSG_BADREAD;
    return 0;
}

/* Reads the text of a hit into buffer (size bytes, NUL-terminated): 0 or -1232. */
int rmsg_read_text(const Hit &hit, char *buffer, int size)
{
    Gentcb *g = gentcb;
    // One byte is kept for the terminator, so size must be at least 1. A 10-byte text in a 10-byte
    // buffer yields 9 bytes and RMSG_CUT; 11 bytes hold it whole.
    int n = hit.length < size - 1 ? hit.length : size - 1;
    ssize_t got = pread(g->msg_fd, buffer, static_cast<size_t>(n), hit.offset);
    if (got < 0)
        got = 0;
    buffer[got] = '\0';
    if (idx_ggetenv("TQZ_FREE_FD", 167) != nullptr)
        rmsg_close_fd(g);
    return hit.length < size ? 0 : RMSG_CUT;
}

/* The text of a fall-back message with its one parameter put in by hand. */
void rmsg_fill(int which, const char *fallback, const std::string &param, char *buffer, int size)
{
    char text[TCB_MSGPATH] = "";
    Hit hit{};
    int r = rmsg_lookup(which, nullptr, hit);
    if (r == 0)
        r = rmsg_read_text(hit, text, sizeof text);
    std::string t = r == 0 || r == RMSG_CUT ? std::string(text) : std::string(fallback);
    const char *mark = which == 32765 ? "%s" : "%d";
    if (size_t at = t.find(mark); at != std::string::npos)
        t.replace(at, 2, param);
    if (size > 0)
        rmsg_copy(buffer, static_cast<size_t>(size), t.c_str());
}

void rmsg_forget(Gentcb *g)
{
    g->msg_open[0] = '\0';
    g->msg_lastnum = 0;
}

} // namespace

extern "C" {

int rgetlmsg_gls(int number, char *buffer, int size, int *outlen, const char *locale)
{
    // Sizes are taken as 16 bits, so pass at most 32767: 40000 becomes -25536 and is answered with
    // RMSG_CUT.
    int16_t sz = static_cast<int16_t>(size);
    if (int r = chkglsinit(); r != 0) {
        for (const Fixed &f : rmsg_locale_texts)
            if (f.code == r && buffer != nullptr && sz > 0)
                rmsg_copy(buffer, static_cast<size_t>(sz), f.text);
        return r;
    }
    if (buffer == nullptr || sz < 1)
        return RMSG_CUT;
    Hit hit{};
    int r = rmsg_lookup(number, locale, hit);
    if (r != 0) {
        const char *dblang = idx_ggetenv("DBLANG", 98);
        if (dblang == nullptr || strcmp(dblang, RMSG_ENGLISH) != 0) {
            // The cache ignores the locale, so the name is cleared to make the retry search again
            // under the English one.
            if (gentcb != nullptr)
                gentcb->msg_open[0] = '\0';
            r = rmsg_lookup(number, RMSG_ENGLISH, hit);
            if (r == 0) {
                r = rmsg_read_text(hit, buffer, sz);
                if (outlen != nullptr)
                    *outlen = hit.length;
            }
            // Forgetting the English file lets the next call search the caller's own language
            // again.
            if (gentcb != nullptr)
                rmsg_forget(gentcb);
            if (r == 0 || r == RMSG_CUT)
                return r;
        }
    } else {
        if (outlen != nullptr)
            *outlen = hit.length;
        return rmsg_read_text(hit, buffer, sz);
    }
    // These two numbers are the templates of the substitute messages, so no substitute is made for
    // them and the buffer is left untouched.
    if (number == 32765 || number == 32766)
        return -1;
    if (r == RMSG_NOFILE)
        rnofile(number, buffer, sz);
    else
        rnomsg(number, buffer, sz);
    if (outlen != nullptr)
        *outlen = static_cast<int>(strlen(buffer));
    // The error is returned although the buffer now holds a readable substitute, whose length is
    // in outlen.
    return r;
}

// Without a locale the search uses the directories named by the environment.
int rgetlmsg(int number, char *buffer, int size, int *outlen)
{
    return rgetlmsg_gls(number, buffer, size, outlen, nullptr);
}

int rget_lmsg(int number, char *buffer, int size, int *outlen)
{
    return rgetlmsg_gls(number, buffer, size, outlen, nullptr);
}

int rgetlmsg_with_locale(int number, char *buffer, int size, int *outlen, const char *locale)
{
    return rgetlmsg_gls(number, buffer, size, outlen, locale);
}

int rgetmsg(int number, char *buffer, int size)
{
    int len = 0;
    return rgetlmsg_gls(number, buffer, size, &len, nullptr);
}

// The text belongs to the control block: the next call with another number overwrites it, and
// rclosemsg frees it.
char *mmsgtext(int number)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return nullptr;
    if (g->msg_text == nullptr && (g->msg_text = static_cast<char *>(dbb_calloc(1, TCB_MSGTEXT))) == nullptr)
        return nullptr;
    // Zero means that no text is cached, so number 0 is fetched each time.
    if (number != 0 && number == g->msg_lastnum)
        return g->msg_text;
    int len = 0;
    rget_lmsg(number, g->msg_text, TCB_MSGTEXT, &len);
    // Set after the fetch because the English retry inside it resets msg_lastnum to 0.
    g->msg_lastnum = number;
    return g->msg_text;
}

// Leaves the stream at the first byte of the text; the caller reads no more than length bytes. The
// control block owns the stream and closes it on the next successful lookup here or in rmsg_init,
// so callers must not close it.
int lrseekmsg(int number, int *length, FILE **stream)
{
    *stream = nullptr;
    Hit hit{};
    if (int r = rmsg_lookup(number, nullptr, hit); r != 0)
        return r;
    Gentcb *g = gentcb;
    if (g->msg_stream != nullptr) {
        fclose(g->msg_stream);
        g->msg_stream = nullptr;
    }
    /* The stream reads a descriptor of its own, so closing it leaves the cache intact. */
    int fd = fcntl(g->msg_fd, F_DUPFD_CLOEXEC, 0);
    // A duplicated descriptor shares its file position with msg_fd. Lookups read with pread, which
    // neither uses nor moves that position, so they and the stream do not disturb each other.
    if (fd < 0 || lseek(fd, hit.offset, SEEK_SET) < 0) {
        if (fd >= 0)
            close(fd);
        return RMSG_NOFILE;
    }
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        close(fd);
        return RMSG_NOFILE;
    }
    g->msg_stream = fp;
    *stream = fp;
    if (length != nullptr)
        *length = hit.length;
    return 0;
}

int rseekmsg(int number, FILE **stream)
{
    return lrseekmsg(number, nullptr, stream);
}

// The result points at msg_path in the control block, which the next search overwrites; it is
// empty when no readable file was found.
char *rmsgfname(const char *file)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr || file == nullptr)
        return nullptr;
    return rmsg_search(g, file, nullptr);
}

int rnofile(int number, char *buffer, int size)
{
    Gentcb *g = CheckGenInit();
    const char *name = g != nullptr && g->msg_explicit[0] != '\0' ? g->msg_explicit : rmsg_file_of(number);
    rmsg_fill(32765, "Cannot open file '%s'\n", name, buffer, size);
    return number;
}

int rnomsg(int number, char *buffer, int size)
{
    rmsg_fill(32766, "Unknown error message number '%d'\n", std::to_string(number), buffer, size);
    return number;
}

// Pointers returned by mmsgtext become invalid here. Later lookups allocate the block again and
// reopen the file.
void rclosemsg(int any)
{
    Gentcb *g = gentcb;
    if (g == nullptr)
        return;
    rmsg_close_fd(g);
    free(g->msg_block);
    g->msg_block = nullptr;
    free(g->msg_text);
    g->msg_text = nullptr;
    g->msg_lastnum = 0;
}

void rmsg_init(void)
{
    Gentcb *g = gentcb;
    if (g == nullptr)
        return;
    if (g->msg_stream != nullptr) {
        fclose(g->msg_stream);
        g->msg_stream = nullptr;
    }
    free(g->msg_block);
    g->msg_block = nullptr;
    // The name must go with the block, or the next lookup would scan a fresh, zeroed block as if
    // it were cached. The descriptor stays open until rmsg_open replaces it.
    g->msg_open[0] = '\0';
    rmsg_langdir_known = false;
}

// The given file then serves all numbers, bypassing ranges and search; a null or empty path
// restores them.
void _setmsgfile(const char *path)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return;
    rmsg_copy(g->msg_explicit, sizeof g->msg_explicit, path);
    g->msg_open[0] = '\0';
}

int gen_resetMessageFindFile(int letter)
{
    Gentcb *g = CheckGenInit();
    if (g != nullptr)
        rmsg_forget(g);
    if (letter == 's')
        rmsg_server_table = true;
    else if (letter == 'c')
        rmsg_server_table = false;
    else
        return -1;
    return 0;
}

} // extern "C"
