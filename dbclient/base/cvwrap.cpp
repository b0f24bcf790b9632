// Converts text between code sets through GlConv converters and puts that conversion in front of C
// library calls on files, paths and formatted output. The buffer functions share one helper that
// estimates the output size and one that runs the converter and reports its error. Converters come
// from the caller, from the environment's state, or are loaded for a single call from two locale
// names. A null converter means that nothing needs converting, and text then passes through
// unchanged. Reading by character keeps converted bytes in a queue in the Gentcb between calls.
#define QVD_SRC "dbclient/base/cvwrap"
#include "base/cvwrap.h"

#include "base/bmem.h"
#include "base/gloc.h"
#include "base/tcb.h"
#include "gls/glcv.h"

#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Handed to set_glserror while the functions themselves answer -1. CVW_NOMEM covers a failed
// allocation and also a size too large to ask for.
constexpr int CVW_NOMEM = -23102;
constexpr int CVW_FAILED = -23103;
constexpr int CVW_BADARG = -23112;
constexpr int CVW_OTHER = -23113;

// Returns -1 so that callers can record the code and leave in one statement.
int cvw_fail(int code)
{
    set_glserror(code);
    return -1;
}

/* ceil(n x e); a result that is no number, or too large, counts as INT32_MAX. */
int cvw_expand(GlConv *cv, int n)
{
    if (cv == nullptr)
        return n;
    // Worked out in double, so a large n cannot overflow an int: 3 bytes at a factor of 1.5 give
    // 4.5, rounded up to 5.
    double x = static_cast<double>(n) * gl_iconv_expansion(cv);
    // The first test is true for a NaN alone. Converting such a value or one too large to int
    // would be undefined, so it is caught before the cast.
    if (!(x == x) || x >= 2147483647.0)
        return 2147483647;
    return static_cast<int>(ceil(x));
}

/* One conversion: 0 and the bytes written, or the GLS error of the converter. */
int cvw_convert(GlConv *cv, const char *in, int *inlen, char *out, int room, int *written)
{
    const unsigned char *ip = reinterpret_cast<const unsigned char *>(in);
    unsigned char *op = reinterpret_cast<unsigned char *>(out);
    int32_t left = inlen == nullptr ? 0 : *inlen;
    int32_t r = room, subst = 0;
    // Cleared so that an error read after the call belongs to this conversion and not to an
    // earlier one.
    cv->error = 0;
    // The converter moves the pointers and counts down left and r, which is why it gets copies.
    // With no inlen it is given a null length, for text that ends at its terminator.
    int rc = gl_miconv(cv, &ip, inlen == nullptr ? nullptr : &left, out == nullptr ? nullptr : &op, &r, &subst);
    // The caller's length is overwritten with the bytes not converted, so it must be set again
    // before it is used for another call.
    if (inlen != nullptr)
        *inlen = left;
    *written = room - r;
    // A failure without an error code becomes CVW_OTHER, since 0 would read as success.
    return rc < 0 ? (cv->error != 0 ? cv->error : CVW_OTHER) : 0;
}

// Without a length the terminator is counted: "abc" gives 4.
int cvw_inbytes(const char *in, const int *inlen)
{
    return inlen == nullptr ? static_cast<int>(strlen(in)) + 1 : *inlen;
}

/* The path converted to the operating system's code set into buf; false when the
 * conversion fails or is cut. */
bool cvw_path(const char *path, char *buf, int size)
{
    GlsEnv *env = CheckGlsEnv();
    GlConv *cv = env->state == nullptr ? nullptr : env->state->cv_client2os;
    if (cv == nullptr) {
        // Leaves room for the terminator: a buffer of 260 takes a path of up to 259 bytes.
        if (static_cast<int>(strlen(path)) >= size)
            return false;
        strcpy(buf, path);
        return true;
    }
    int cut = 0;
    int n = gcv_extbuf(cv, path, nullptr, buf, size, &cut);
    if (n < 0 || cut != 0)
        return false;
    // Guarantees that the buffer ends in a zero even if the conversion filled it.
    buf[size - 1] = '\0';
    return true;
}

/* Which string arguments a printing wrapper converts. */
enum class CvwStrings { none, os, upper_s, all_s };

/* Prints the format piece by piece: each argument is fetched with its own type first,
 * converted when it is a string that needs it, then printed with its piece. */
int cvw_print(FILE *stream, const char *format, va_list ap, CvwStrings which, GlConv *cv)
{
    if (format == nullptr)
        return -1;
    std::string text;
    const char *p = format;
    while (*p != '\0') {
        const char *start = p;
        if (*p != '%') {
            while (*p != '\0' && *p != '%')
                ++p;
            text.append(start, static_cast<size_t>(p - start));
            continue;
        }
        ++p;
        if (*p == '%') {
            text += '%';
            ++p;
            continue;
        }
        std::string spec("%");
        int stars = 0;
        // Collects flags, width and precision as written and counts the stars, because each star
        // takes an int argument of its own.
        while (*p != '\0' && strchr("-+ #0123456789.*", *p) != nullptr) {
            if (*p == '*')
                ++stars;
            spec += *p++;
        }
        std::string length;
        while (*p != '\0' && strchr("hlLqjzt", *p) != nullptr)
            length += *p++;
        char conv = *p;
        // The format ends in the middle of a conversion: that piece is dropped and the text before
        // it is still printed.
        if (conv == '\0')
            break;
        ++p;
        // The star values come before the value itself in the argument list, so they have to be
        // fetched first.
        int star[2] = {0, 0};
        for (int i = 0; i < stars && i < 2; ++i)
            star[i] = va_arg(ap, int);
        char buf[512];
        std::vector<char> big;
        // Rebuilds the piece as a format of its own. It captures conv and length by reference, so
        // changes the string case makes to them take effect here.
        auto put = [&](auto value) {
            std::string f = spec + length + conv;
            int n = stars == 0   ? snprintf(buf, sizeof buf, f.c_str(), value)
                    : stars == 1 ? snprintf(buf, sizeof buf, f.c_str(), star[0], value)
                                 : snprintf(buf, sizeof buf, f.c_str(), star[0], star[1], value);
            if (n < 0)
                return;
            // snprintf reports the full length without the terminator, so 511 still fits. A result
            // of 700 is printed again into a vector of 701 bytes.
            if (n < static_cast<int>(sizeof buf)) {
                text.append(buf, static_cast<size_t>(n));
                return;
            }
            big.resize(static_cast<size_t>(n) + 1);
            if (stars == 0)
                snprintf(big.data(), big.size(), f.c_str(), value);
            else if (stars == 1)
                snprintf(big.data(), big.size(), f.c_str(), star[0], value);
            else
                snprintf(big.data(), big.size(), f.c_str(), star[0], star[1], value);
            text.append(big.data(), static_cast<size_t>(n));
        };
        switch (conv) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
            // Types shorter than int arrive promoted to int, so the h and hh forms are covered by
            // the last branch. Fetching with the wrong type would put every later argument out of
            // step.
            if (length == "l")
                put(va_arg(ap, long));
            else if (length == "ll" || length == "q" || length == "j")
                put(va_arg(ap, long long));
            else if (length == "z" || length == "t")
                put(va_arg(ap, size_t));
            else
                put(va_arg(ap, int));
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            // A float is promoted to double when passed, which leaves long double as the one
            // special case.
            if (length == "L")
                put(va_arg(ap, long double));
            else
                put(va_arg(ap, double));
            break;
        case 'p':
            put(va_arg(ap, void *));
            break;
        case 's': case 'S': {
            const char *s = va_arg(ap, const char *);
            bool convert = cv != nullptr && s != nullptr &&
                           (which == CvwStrings::os || which == CvwStrings::all_s ||
                            (which == CvwStrings::upper_s && conv == 'S'));
            char *copy = nullptr;
            // Text is written out at the very end, so a failure here leaves the stream untouched.
            if (convert && gcv_malloc(cv, s, nullptr, &copy) < 0)
                return -1;
            // %S and %ls mean wide strings to the C library; the argument is made of bytes, so
            // both are printed as plain %s. Width and precision then count bytes of the converted
            // text.
            conv = 's';
            length.clear();
            put(copy != nullptr ? copy : (s == nullptr ? "(null)" : s));
            // copy is null when nothing was converted, which free accepts.
            free(copy);
            break;
        }
        default:
            /* Unknown conversions are printed as written, without taking an argument. */
            text += spec + length + conv;
            break;
        }
    }
    if (which == CvwStrings::os && cv != nullptr) {
        char *copy = nullptr;
        if (gcv_malloc(cv, text.c_str(), nullptr, &copy) < 0)
            return -1;
        int n = fputs(copy, stream) < 0 ? -1 : static_cast<int>(strlen(copy));
        free(copy);
        return n;
    }
    if (fwrite(text.data(), 1, text.size(), stream) != text.size())
        return -1;
    // The printers that convert arguments answer 0 on success; the other modes answer the number
    // of bytes.
    return which == CvwStrings::os || which == CvwStrings::none ? static_cast<int>(text.size()) : 0;
}

// Picks a converter by number: 1 serves the printers that convert arguments, 2 gcvfprintf and 3
// gcvgetc. Null means no conversion, either because there is no state or because the slot is
// empty.
GlConv *cvw_env_conv(int which)
{
    GlsEnvState *st = CheckGlsEnv()->state;
    if (st == nullptr)
        return nullptr;
    switch (which) {
    case 0: return st->cv_client2db;
    case 1: return st->cv_db2client;
    case 2: return st->cv_client2os;
    default: return st->cv_os2client;
    }
}

/* A converter for a pair of locales, unloaded at the end of its scope. */
struct CvwPair {
    // After construction rc is negative on failure; a null cv with rc at 0 means the two locales
    // need no conversion. The object must not be copied, as both copies would unload the same
    // converter.
    GlConv *cv = nullptr;
    int rc = 0;
    CvwPair(const char *src, const char *tgt) { rc = get_csc_desc(&cv, src, tgt); }
    ~CvwPair()
    {
        if (cv != nullptr)
            gl_cv_unload(cv);
    }
};

// Writes the code over the first 32 bits of the client's locale, so it depends on how GlLocale is
// laid out.
void cvw_locale_error(int32_t err)
{
    GlLocale *loc = gloc_client();
    if (loc != nullptr)
        *reinterpret_cast<int32_t *>(loc) = err;
}

} // namespace

extern "C" {

// Positive means *slot holds a converter that the caller unloads with gl_cv_unload, 0 that none is
// needed, and negative that loading failed. In the last two cases *slot is null.
int get_csc_desc(GlConv **slot, const char *src_locale, const char *tgt_locale)
{
    *slot = nullptr;
    GlConv *cv = nullptr;
    int r = gl_cv_load(&cv, src_locale, tgt_locale, nullptr, nullptr);
    if (r > 0) {
        *slot = cv;
        return r;
    }
    if (r < 0) {
        // The error is read before the unload takes the converter away; 8 stands in when there is
        // none to ask.
        int32_t err = cv != nullptr ? cv->error : 8;
        if (cv != nullptr)
            gl_cv_unload(cv);
        // Keeps the result negative in every case: error 5 gives -5, error 0 gives -1.
        return err > 0 ? -err : -1;
    }
    return 0;
}

// Converts into a buffer of the caller's. Text that does not fit is no error: the part that fits
// is kept and *cut is set. With no inlen the input must end in a zero.
int gcv_extbuf(GlConv *cv, const char *in, int *inlen, char *out, int outsize, int *cut)
{
    if (cut != nullptr)
        *cut = 0;
    if (in == nullptr || out == nullptr || outsize < 1 || (inlen != nullptr && *inlen < 1))
        return cvw_fail(CVW_BADARG);
    if (cv == nullptr) {
        int n = cvw_inbytes(in, inlen);
        // Ten bytes for a buffer of six copy six and set *cut; the terminator is then not among
        // them.
        if (n > outsize) {
            /* Never past the caller's buffer. */
            n = outsize;
            if (cut != nullptr)
                *cut = 1;
        }
        memcpy(out, in, static_cast<size_t>(n));
        // Without a converter the answer is 0, not the bytes copied, so callers cannot use it as a
        // length.
        return 0;
    }
    int written = 0;
    int err = cvw_convert(cv, in, inlen, out, outsize, &written);
    if (err == 0)
        return written;
    if (err == GL_E2BIG) {
        if (cut != nullptr)
            *cut = 1;
        return written;
    }
    return cvw_fail(err == 1 || err == 7 ? CVW_FAILED : CVW_OTHER);
}

// Converts through a temporary buffer, because output that grows would overwrite input not yet
// read. Without a converter the text stays as it is and the answer is 0.
int gcv_inplace(GlConv *cv, char *text, int *inlen, int bufsize, int *cut)
{
    if (cut != nullptr)
        *cut = 0;
    if (text == nullptr || bufsize < 1 || (inlen != nullptr && *inlen < 1))
        return cvw_fail(CVW_BADARG);
    if (cv == nullptr)
        return 0;
    int n = cvw_inbytes(text, inlen);
    int size = cvw_expand(cv, n);
    // Leaves room for the up to 5 bytes added next: 2147483642 + 5 is exactly the largest int.
    if (size > 2147483642)
        return cvw_fail(CVW_NOMEM);
    size += 4 + (inlen == nullptr ? 1 : 0);
    char *tmp = static_cast<char *>(dbb_malloc(static_cast<size_t>(size)));
    if (tmp == nullptr)
        return cvw_fail(CVW_NOMEM);
    int written = 0;
    int err = cvw_convert(cv, text, inlen, tmp, size, &written);
    if (err != 0 && err != GL_E2BIG) {
        free(tmp);
        return cvw_fail(err == 1 || err == 7 ? CVW_FAILED : CVW_OTHER);
    }
    // 12 converted bytes for a buffer of 10 keep the first 10 and set *cut.
    if (written > bufsize) {
        written = bufsize;
        if (cut != nullptr)
            *cut = 1;
    }
    memcpy(text, tmp, static_cast<size_t>(written));
    free(tmp);
    return written;
}

// On success *out is a new block that the caller frees; on failure it stays null. A null converter
// still gives a copy, with 0 as the answer, so the caller can free it either way.
int gcv_malloc(GlConv *cv, const char *in, int *inlen, char **out)
{
    *out = nullptr;
    if (in == nullptr || (inlen != nullptr && *inlen < 1))
        return cvw_fail(CVW_BADARG);
    // The terminator is not counted here but added after the estimate: 10 characters at a factor
    // of 1.5 give 15, plus 5 makes 20 bytes.
    int n = inlen == nullptr ? static_cast<int>(strlen(in)) : *inlen;
    int size = cvw_expand(cv, n);
    if (size > 2147483642)
        return cvw_fail(CVW_NOMEM);
    size += inlen == nullptr ? 5 : 4;
    char *buf = static_cast<char *>(dbb_malloc(static_cast<size_t>(size)));
    if (buf == nullptr)
        return cvw_fail(CVW_NOMEM);
    if (cv == nullptr) {
        // With a given length exactly that many bytes are copied and no terminator is added.
        memcpy(buf, in, static_cast<size_t>(inlen == nullptr ? n + 1 : n));
        *out = buf;
        return 0;
    }
    int written = 0;
    // Running out of room is a failure here too, unlike in gcv_extbuf.
    if (cvw_convert(cv, in, inlen, buf, size, &written) != 0) {
        free(buf);
        return cvw_fail(CVW_FAILED);
    }
    *out = buf;
    return written;
}

// An estimate from the converter's expansion factor; nothing is converted and no terminator is
// added.
int gcv_lenonly(GlConv *cv, int n)
{
    return cvw_expand(cv, n);
}

// Finds the exact length by converting for real and throwing the result away. Like the other
// conversions, it changes *inlen when a length is given.
int gcv_len(GlConv *cv, const char *text, int *inlen)
{
    set_glserror(0);
    if (inlen != nullptr && *inlen < 0)
        return cvw_fail(CVW_BADARG);
    if (cv == nullptr)
        return inlen == nullptr ? static_cast<int>(strlen(text)) + 1 : *inlen;
    char *buf = nullptr;
    int n = gcv_malloc(cv, text, inlen, &buf);
    free(buf);
    return n;
}

// Keeps one buffer across calls and enlarges it when needed, so a result lasts until the next call
// with the same reuse. Without a converter the bytes are copied and the answer is 0.
int gcv_reuse(GlConv *cv, const char *in, int *inlen, GcvReuse *reuse)
{
    if (in == nullptr || reuse == nullptr || (inlen != nullptr && *inlen < 1))
        return cvw_fail(CVW_BADARG);
    int n = cvw_inbytes(in, inlen);
    // The terminator is left out of the expansion and added once: "abc" at a factor of 2 needs 6 +
    // 1 = 7 bytes.
    int need = cvw_expand(cv, inlen == nullptr ? n - 1 : n) + (inlen == nullptr ? 1 : 0);
    if (need > 2147483642)
        return cvw_fail(CVW_NOMEM);
    if (reuse->capacity < need || reuse->buf == nullptr) {
        // The 4 spare bytes are not counted in capacity; the conversion below adds them back. The
        // result goes to grown first, so a failed realloc leaves the old buffer in place.
        char *grown = static_cast<char *>(dbb_realloc(reuse->buf, static_cast<size_t>(need) + 4));
        if (grown == nullptr)
            return cvw_fail(CVW_NOMEM);
        reuse->buf = grown;
        reuse->capacity = need;
    }
    if (cv == nullptr) {
        memcpy(reuse->buf, in, static_cast<size_t>(n));
        return 0;
    }
    int written = 0;
    if (cvw_convert(cv, in, inlen, reuse->buf, reuse->capacity + 4, &written) != 0)
        return cvw_fail(CVW_FAILED);
    return written;
}

int gcvargs(GlConv *cv, int count, char **array)
{
    if (chkglsinit() != 0)
        return -1;
    if (cv == nullptr)
        return 0;
    // Stops at count or at the first null entry, whichever comes first.
    for (int i = 0; i < count && array[i] != nullptr; ++i) {
        char *copy = nullptr;
        if (gcv_malloc(cv, array[i], nullptr, &copy) < 0)
            return cvw_fail(CVW_NOMEM);
        // The entry now points to a heap copy, and the old pointer is not freed. If a later entry
        // fails, the ones before it stay replaced, so a caller that needs the originals must save
        // them.
        array[i] = copy;
    }
    return 0;
}

FILE *gcvfopen(const char *path, const char *mode)
{
    char buf[261];
    return cvw_path(path, buf, sizeof buf) ? fopen(buf, mode) : nullptr;
}

// Both paths are converted before link is called, so a failed conversion changes nothing on disk.
int gcvlink(const char *path, const char *newpath)
{
    char a[260], b[260];
    if (!cvw_path(path, a, sizeof a) || !cvw_path(newpath, b, sizeof b))
        return -1;
    return link(a, b);
}

// The -1 can come from the conversion, before unlink is reached; errno then does not describe the
// failure.
int gcvunlink(const char *path)
{
    char buf[260];
    return cvw_path(path, buf, sizeof buf) ? unlink(buf) : -1;
}

int gcvcreat(const char *path, mode_t mode)
{
    char buf[260];
    return cvw_path(path, buf, sizeof buf) ? creat(buf, mode) : -1;
}

// Passes 0 as the mode, so a file made through O_CREAT gets no permission bits; gcvcreat takes a
// mode.
int gcvopen(const char *path, int flags)
{
    char buf[260];
    return cvw_path(path, buf, sizeof buf) ? open(buf, flags, 0) : -1;
}

int gcvaccess(const char *path, int mode)
{
    char buf[260];
    return cvw_path(path, buf, sizeof buf) ? access(buf, mode) : -1;
}

int gcvstat(const char *path, struct stat *info)
{
    char buf[260];
    return cvw_path(path, buf, sizeof buf) ? stat(buf, info) : -1;
}

int gcvchdir(const char *path)
{
    char buf[1025];
    return cvw_path(path, buf, sizeof buf) ? chdir(buf) : -1;
}

int gcvgetc(FILE *stream)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr) {
        set_glserror(TCB_NOMEM);
        return -1;
    }
    // Bytes left over from the last character go out before anything is read. The queue belongs to
    // the Gentcb and not to a stream, so they come first whichever stream is passed.
    if (g->cvq_pos < g->cvq_count) {
        int c = g->cvq[g->cvq_pos++];
        if (g->cvq_pos == g->cvq_count)
            g->cvq_pos = g->cvq_count = 0;
        return c;
    }
    GlConv *cv = cvw_env_conv(3);
    if (cv == nullptr)
        return getc(stream);
    /* One whole character of the operating system's text locale, converted into the
     * queue and handed out a byte per call. */
    GlLocale *loc = CheckGlsEnv()->state->os_locale;
    char ch[4];
    int len;
    // Without a locale for the system's text, each byte counts as a character.
    if (loc == nullptr) {
        int c = getc(stream);
        if (c == EOF)
            return -1;
        ch[0] = static_cast<char>(c);
        len = 1;
    } else if ((len = gloc_fgetmb(loc, ch, stream)) < 0) {
        return -1;
    }
    int inlen = len, written = 0;
    char out[5];
    // A conversion that yields no bytes is a failure as well, since there would be nothing to
    // return.
    if (cvw_convert(cv, ch, &inlen, out, sizeof out, &written) != 0 || written < 1) {
        set_glserror(CVW_FAILED);
        return -1;
    }
    memcpy(g->cvq, out, static_cast<size_t>(written));
    g->cvq_count = written;
    // The first byte is returned by this call. Of three converted bytes the next two calls deliver
    // the second and third, after which both counters go back to 0.
    g->cvq_pos = 1;
    if (g->cvq_pos == g->cvq_count)
        g->cvq_pos = g->cvq_count = 0;
    // Through unsigned char, a byte such as 0xE9 comes back as 233 and cannot be mistaken for the
    // -1 of end of file.
    return static_cast<unsigned char>(out[0]);
}

int gcvfprintf(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    GlConv *cv = cvw_env_conv(2);
    int r = cv == nullptr ? vfprintf(stream, format, ap) : cvw_print(stream, format, ap, CvwStrings::os, cv);
    va_end(ap);
    return r;
}

// Converts the arguments of %S from the database's to the client's code set; those of %s and the
// format itself are printed as they are.
int gcvargQuenboCLfprintf(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = cvw_print(stream, format, ap, CvwStrings::upper_s, cvw_env_conv(1));
    va_end(ap);
    return r;
}

int gcvargQuenboCLprintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = cvw_print(stdout, format, ap, CvwStrings::upper_s, cvw_env_conv(1));
    va_end(ap);
    return r;
}

// Converts the arguments of both %s and %S, in the same direction as the printers above.
int gcvallargQuenboCLfprintf(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = cvw_print(stream, format, ap, CvwStrings::all_s, cvw_env_conv(1));
    va_end(ap);
    return r;
}

int gcvallargQuenboCLprintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = cvw_print(stdout, format, ap, CvwStrings::all_s, cvw_env_conv(1));
    va_end(ap);
    return r;
}

// Converts insize bytes and ends the output with a zero, so at most outsize - 1 bytes of text fit.
// Answers the bytes written, or a negative value on failure.
int tqz_gl_cv_mconv(const char *in, int insize, char *out, int outsize, const char *src_locale,
                    const char *tgt_locale)
{
    CvwPair pair(src_locale, tgt_locale);
    if (pair.rc < 0) {
        cvw_locale_error(8);
        return -1;
    }
    if (outsize < 1)
        return -1;
    if (pair.cv == nullptr) {
        // 10 bytes for an outsize of 8 copy 7 and put the zero in the eighth.
        int n = insize < outsize - 1 ? insize : outsize - 1;
        memcpy(out, in, static_cast<size_t>(n));
        out[n] = '\0';
        return n;
    }
    int inlen = insize, written = 0;
    int err = cvw_convert(pair.cv, in, &inlen, out, outsize - 1, &written);
    out[written] = '\0';
    // Recorded after a success too, which replaces a code left by an earlier call.
    cvw_locale_error(pair.cv->error);
    // When the room runs out the answer is negative, yet out holds the part that was converted.
    return err != 0 ? -err : written;
}

int tqz_gl_cv_outbuflen(const char *src_locale, const char *tgt_locale, int n)
{
    CvwPair pair(src_locale, tgt_locale);
    if (pair.rc < 0) {
        cvw_locale_error(8);
        return -1;
    }
    if (pair.cv == nullptr)
        return n;
    // The converter itself works out the size for n input bytes; for locales that need no
    // conversion n was returned unchanged.
    int r = gl_cv_outbuflen(pair.cv, n);
    cvw_locale_error(pair.cv->error);
    return r;
}

// Finds out by loading the converter: 1 when there is one, 0 when the locales need none, -1 when
// loading fails.
int tqz_gl_conv_needed(const char *src_locale, const char *tgt_locale)
{
    CvwPair pair(src_locale, tgt_locale);
    if (pair.rc < 0)
        return -1;
    return pair.cv == nullptr ? 0 : 1;
}

int tqz_gl_cv_sb2sb_table(const char *src_locale, const char *tgt_locale, unsigned char **table)
{
    /* The table must outlive the converter: the caller gets a copy of its own. */
    *table = nullptr;
    CvwPair pair(src_locale, tgt_locale);
    if (pair.rc < 0) {
        cvw_locale_error(8);
        return -1;
    }
    // Answers 0 with *table null when there is no conversion or it has no byte table, so callers
    // must look at *table and not just at the result.
    if (pair.cv == nullptr || pair.cv->byte_table == nullptr)
        return 0;
    *table = static_cast<unsigned char *>(dbb_malloc(256));
    if (*table == nullptr)
        return -1;
    memcpy(*table, pair.cv->byte_table, 256);
    return 0;
}

int is8bitstr(const char *text)
{
    for (; *text != '\0'; ++text)
        if (static_cast<unsigned char>(*text) & 0x80)
            return 1;
    return 0;
}

// Length up to the first zero or count, less the spaces at the end: two letters and three spaces
// give 2, spaces alone give 0.
int wbyleng(const uint32_t *wide, int count)
{
    int n = 0;
    while (n < count && wide[n] != 0)
        ++n;
    while (n > 0 && wide[n - 1] == 32)
        --n;
    return n;
}

uint32_t mbcharcopy(GlLocale *loc, const char *src, char *dst, int *len)
{
    int n = gloc_single_byte(loc) ? 1 : gloc_mblen(loc, src, 4);
    // An invalid or empty character is treated as a single byte, so a caller stepping by *len
    // moves on.
    if (n <= 1) {
        *dst = *src;
        *len = 1;
        return static_cast<unsigned char>(*src);
    }
    uint32_t wc = 0;
    for (int i = 0; i < n; ++i) {
        dst[i] = src[i];
        // Packs the bytes with the first one highest: E2 82 AC becomes 0xE282AC, which is the byte
        // sequence and not a Unicode code point.
        wc = (wc << 8) | static_cast<unsigned char>(src[i]);
    }
    *len = n;
    return wc;
}

int glsmbsnlen(GlLocale *loc, const char *text, int n)
{
    if (n < 1)
        return 0;
    int count = 0;
    for (int pos = 0; pos < n && text[pos] != '\0'; ++count) {
        int len = gloc_single_byte(loc) ? 1 : gloc_mblen(loc, text + pos, n - pos < 4 ? 4 : n - pos);
        if (len < 0)
            return -1;
        // A reported length of 0 still moves on by one byte, otherwise the loop would not end.
        pos += len == 0 ? 1 : len;
    }
    return count;
}

int glsmbsnbytelen(int ignored, const char *text, int n)
{
    GlLocale *loc = gloc_client();
    int pos = 0;
    while (pos < n && text[pos] != '\0') {
        int len = gloc_single_byte(loc) ? 1 : gloc_mblen(loc, text + pos, n - pos);
        // Takes whole characters only: with n = 4 and two characters of 3 bytes each, the answer
        // is 3.
        if (len <= 0 || pos + len > n)
            break;
        pos += len;
    }
    return pos;
}

// Answers how many bytes of text fit in width columns without splitting a character. With a width
// of 5 and characters of 2 bytes and 2 columns, two fit and the answer is 4.
int dbcslswdw(const char *text, int width, GlLocale *loc)
{
    int pos = 0, used = 0;
    while (text[pos] != '\0') {
        int len = gloc_single_byte(loc) ? 1 : gloc_mblen(loc, text + pos, 4);
        if (len <= 0)
            break;
        int w = gloc_width(loc, text + pos, len);
        // A character without a known width ends the count like one that does not fit.
        if (w < 0 || used + w > width)
            break;
        used += w;
        pos += len;
    }
    return pos;
}

} // extern "C"
