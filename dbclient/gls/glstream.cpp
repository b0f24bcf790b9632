/*
 * glstream.cpp - whole characters of a locale's code set read from a byte source or a
 * stream. A character is read through the locale's class table one byte at a time and
 * never past its end, so a caller can interleave character and byte reads on one
 * stream. The stream forms go through the library's external stream hooks. Nothing is
 * allocated; failures leave their error number in the locale. Writing goes through the
 * caller's byte writer or the stream hook, one byte per call for single characters.
 */
#include "gls/glstream.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glglu.h"
#include "gls/glmulti.h"
#include "gls/glutil.h"

#include <string.h>

// Reads one character into buf and returns 0 or -1. *count is the number of bytes taken from the
// source, also on failure, so a caller can see what was consumed. buf must have room for
// GL_STREAM_MB_MAX bytes.
extern "C" int32_t gl_getmb(GlLocale *loc, unsigned char *buf, GlByteReader reader, void *source, int32_t *count)
{
    *count = 0;
    int c = reader(source);
    // An end before the first byte is the normal end of input; an end after it is reported by more
    // as an incomplete character.
    if (c < 0) {
        _gl_set_errno(loc, GL_ERR_END_OF_INPUT);
        return -1;
    }
    buf[(*count)++] = static_cast<unsigned char>(c);
    if (loc->single_byte)
        return 0;
    /* The next byte of the character, or an error when the input ends inside it or it
     * grew past the longest character. */
    auto more = [&](int32_t longest) {
        // The limit is checked before reading, so a character that is too long does not use up a
        // further byte.
        if (*count >= longest) {
            _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
            return false;
        }
        int next = reader(source);
        if (next < 0) {
            _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
            return false;
        }
        buf[(*count)++] = static_cast<unsigned char>(next);
        return true;
    };
    const GlMulti *t = loc->class_table;
    if (t == nullptr || t->root == nullptr) {
        /* Locales without a class table (the Unicode library, Thai) know their
         * characters by length: read until the bytes form one. */
        int32_t max = gl_mb_loc_max(loc);
        // A negative length means that the bytes so far do not form a character yet. The limit is
        // the smaller of the locale's longest character and the buffer size.
        while (_tqz_gl_full_mblen(loc, buf, *count) < 0)
            if (!more(max < GL_STREAM_MB_MAX ? max : GL_STREAM_MB_MAX))
                return -1;
        return 0;
    }
    /* Walk the class table byte by byte; never read past the character's end. */
    const GlMultiNode *node = t->root;
    // Each byte selects an entry in the current node: END completes the character, CONT leads
    // through index to the child node for the next byte. For a two-byte character the first byte
    // is CONT, more reads the second, that one is END in the child, and *count is 2.
    for (;;) {
        unsigned char b = buf[*count - 1];
        int kind = node->kinds != nullptr ? node->kinds[b] : GL_MULTI_EMPTY;
        if (kind == GL_MULTI_END)
            return 0;
        if (kind != GL_MULTI_CONT || node->children == nullptr) {
            _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
            return -1;
        }
        node = node->children[node->index[b]];
        if (node == nullptr) {
            _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
            return -1;
        }
        if (!more(GL_STREAM_MB_MAX))
            return -1;
    }
}

namespace {
int glstream_byte(void *source)
{
    int c = _gl_ext_fgetc(static_cast<FILE *>(source));
    return c == EOF ? -1 : c;
}
} // namespace

// Returns the length of the character in bytes, or -1. It reads through gl_getmb with the stream
// as the source.
extern "C" int32_t gl_full_fgetmb(GlLocale *loc, unsigned char *buf, FILE *stream)
{
    int32_t count = 0;
    if (gl_getmb(loc, buf, glstream_byte, stream, &count) == 0)
        return count;
    // The state of the stream overrides the error from gl_getmb, so an end inside a character is
    // reported here as end of input, not as an incomplete character. An illegal character keeps
    // its error when neither state is set.
    if (_gl_ext_feof(stream))
        _gl_set_errno(loc, GL_ERR_END_OF_INPUT);
    else if (_gl_ext_ferror(stream))
        _gl_set_errno(loc, GL_ERR_STREAM);
    return -1;
}

// Writes the character at s byte by byte and returns 0 or -1. A negative n stands for the locale's
// longest character. The terminator is a valid character here and goes out as the locale's full
// run of zero bytes.
extern "C" int32_t gl_putmb(GlLocale *loc, const unsigned char *s, int32_t n, GlByteWriter writer, void *sink,
                            int32_t *count)
{
    *count = 0;
    if (s == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (n < 0)
        n = gl_mb_loc_max(loc);
    int32_t len;
    if (loc->single_byte) {
        if (n <= 0) {
            _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
            return -1;
        }
        // A zero byte gets length 0 so that it takes the terminator path below, as in the
        // multibyte case.
        len = s[0] == 0 ? 0 : 1;
    } else {
        len = gl_full_mblen(loc, s, n);
        if (len < 0)
            return -1;
    }
    if (len == 0) {
        int32_t term = gl_mb_loc_min(loc);
        for (int32_t i = 0; i < term; i++)
            if (writer(0, sink) == -1) {
                // A terminator that fails partway reports 0 bytes, whereas an ordinary character
                // that fails below leaves in *count the bytes already written.
                _gl_set_errno(loc, GL_ERR_STREAM);
                *count = 0;
                return -1;
            }
        *count = term;
        return 0;
    }
    for (int32_t i = 0; i < len; i++) {
        if (writer(s[i], sink) == -1) {
            _gl_set_errno(loc, GL_ERR_STREAM);
            return -1;
        }
        (*count)++;
    }
    return 0;
}

// Like gl_putmb, but the writer gets an integer as its context instead of a pointer, and the
// terminator has no path of its own.
extern "C" int32_t _tqz_gl_putmb(GlLocale *loc, const unsigned char *s, int32_t n, GlByteWriterU writer, uint32_t user,
                                 int32_t *count)
{
    *count = 0;
    if (s == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    if (n < 0)
        n = gl_mb_loc_max(loc);
    int32_t len;
    if (loc->single_byte) {
        if (n <= 0) {
            _gl_set_errno(loc, GL_ERR_INCOMPLETE_CHAR);
            return -1;
        }
        // A zero byte is written like any other here. In a multibyte locale a length of 0 counts
        // as failure instead.
        len = 1;
    } else {
        len = _tqz_gl_full_mblen(loc, s, n);
        if (len <= 0)
            return -1;
    }
    for (int32_t i = 0; i < len; i++) {
        if (writer(s[i], user) == -1) {
            _gl_set_errno(loc, GL_ERR_STREAM);
            return -1;
        }
        (*count)++;
    }
    return 0;
}

namespace {

// Why no byte came from the stream: at the start of a character (first) or inside one.
void glstream_nobyte(GlLocale *loc, FILE *stream, bool first)
{
    // The end of the stream is tested before its error state. GL_ERR_NOBYTE remains for a stream
    // that gave no byte and shows neither.
    if (_gl_ext_feof(stream))
        _gl_set_errno(loc, first ? GL_ERR_END_OF_INPUT : GL_ERR_INCOMPLETE_CHAR);
    else if (_gl_ext_ferror(stream))
        _gl_set_errno(loc, GL_ERR_STREAM);
    else
        _gl_set_errno(loc, GL_ERR_NOBYTE);
}

// Adapts the stream hook to the byte writer that gl_putmb expects, where -1 means failure.
int glstream_put(int c, void *sink)
{
    unsigned char b = static_cast<unsigned char>(c);
    return _gl_ext_fwrite(&b, 1, 1, static_cast<FILE *>(sink)) == 1 ? 0 : -1;
}

bool glstream_is_newline(GlLocale *loc, const unsigned char *c, int32_t n)
{
    int32_t term = gl_mb_loc_min(loc);
    // A newline has the length of the locale's shortest character: zero bytes followed by 0x0a.
    // With a two-byte minimum that is 00 0a, so a longer character or the reverse order does not
    // match.
    if (n != term)
        return false;
    for (int32_t i = 0; i + 1 < n; i++)
        if (c[i] != 0)
            return false;
    return c[n - 1] == 0x0a;
}

} // namespace

// Reads one character as a wide value, or returns GL_WEOF with the error number set. Without the
// library the value is the character's bytes packed with the first one highest, so the bytes a4 a2
// give 0xa4a2.
extern "C" gl_wchar_t gl_full_fgetwc(GlLocale *loc, FILE *stream)
{
    void *h = _gl_glu_ctype(loc);
    if (h != nullptr) {
        int16_t st = 0;
        gl_wchar_t wc = fn_glu_fgetuc32(h, stream, &st);
        _gl_glu_status(loc, st);
        // Only a positive status is a failure; with a zero or negative one the character is
        // returned.
        return st > 0 ? GL_WEOF : wc;
    }
    int c = _gl_ext_fgetc(stream);
    if (c == EOF) {
        glstream_nobyte(loc, stream, true);
        return GL_WEOF;
    }
    if (loc->single_byte)
        return static_cast<gl_wchar_t>(c);
    unsigned char buf[GL_STREAM_MB_MAX];
    int32_t n = 0;
    buf[n++] = static_cast<unsigned char>(c);
    gl_wchar_t wc = static_cast<gl_wchar_t>(c);
    const GlMulti *t = loc->class_table;
    const GlMultiNode *node = t != nullptr ? t->root : nullptr;
    for (;;) {
        bool complete;
        // Without a table the bytes are measured after each read; with one, the walk follows the
        // same rules as in gl_getmb.
        if (node == nullptr) {
            complete = _tqz_gl_full_mblen(loc, buf, n) > 0;
        } else {
            unsigned char b = buf[n - 1];
            int kind = node->kinds != nullptr ? node->kinds[b] : GL_MULTI_EMPTY;
            complete = kind == GL_MULTI_END;
            if (!complete) {
                // The child is checked before the walk moves to it, because a null node would
                // switch the next round to the measuring branch above.
                if (kind != GL_MULTI_CONT || node->children == nullptr || node->children[node->index[b]] == nullptr) {
                    _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
                    return GL_WEOF;
                }
                node = node->children[node->index[b]];
            }
        }
        if (complete)
            return wc;
        // buf is full at this point, so the character is rejected before another byte is taken
        // from the stream.
        if (n >= GL_STREAM_MB_MAX) {
            _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
            return GL_WEOF;
        }
        int next = _gl_ext_fgetc(stream);
        if (next == EOF) {
            glstream_nobyte(loc, stream, false);
            return GL_WEOF;
        }
        buf[n++] = static_cast<unsigned char>(next);
        wc = (wc << 8) | static_cast<gl_wchar_t>(next);
    }
}

// Returns s itself on success and null on failure, so a caller cannot tell from the result how
// many bytes went out.
extern "C" const unsigned char *gl_fputmb(GlLocale *loc, const unsigned char *s, FILE *stream)
{
    int32_t count = 0;
    return gl_putmb(loc, s, 4, glstream_put, stream, &count) == 0 ? s : nullptr;
}

extern "C" gl_wchar_t gl_fputwc(GlLocale *loc, gl_wchar_t wc, FILE *stream)
{
    unsigned char buf[8];
    // The buffer is cleared so that the bytes after the converted character are zero when gl_putmb
    // measures it with a limit of four bytes.
    memset(buf, 0, sizeof buf);
    if (loc->single_byte) {
        buf[0] = static_cast<unsigned char>(wc);
    } else if (gl_full_wctomb(loc, buf, wc) < 0) {
        _gl_set_errno(loc, GL_ERR_ILLEGAL_CHAR);
        return GL_WEOF;
    }
    return gl_fputmb(loc, buf, stream) != nullptr ? wc : GL_WEOF;
}

extern "C" int32_t gl_fputmbs(GlLocale *loc, const unsigned char *s, FILE *stream)
{
    if (s == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    const unsigned char *p = s;
    // The whole string is stepped through before anything is written, so one with an unreadable
    // character fails without output. The walk also gives the byte length for the single write
    // below.
    while (gl_ismbsterm(loc, p) == 0) {
        p = loc->single_byte ? p + 1 : gl_full_mbsnext(loc, p);
        if (p == nullptr)
            return -1;
    }
    size_t n = static_cast<size_t>(p - s);
    // An empty string succeeds without calling the hook. The terminator is not written.
    if (n > 0 && _gl_ext_fwrite(s, 1, n, stream) != n) {
        _gl_set_errno(loc, GL_ERR_STREAM);
        return -1;
    }
    return 0;
}

extern "C" int32_t gl_fputwcs(GlLocale *loc, const gl_wchar_t *w, FILE *stream)
{
    if (w == nullptr) {
        _gl_set_errno(loc, GL_ERR_NULLARG);
        return -1;
    }
    // Characters go out one at a time, so after a failure the ones before it are already in the
    // stream.
    for (; *w != 0; w++)
        if (gl_fputwc(loc, *w, stream) == GL_WEOF)
            return -1;
    return 0;
}

// Reads a line including its newline and terminates it; size is in bytes. buf is returned only
// once a newline has been read. If the input ends first, the result is null and the bytes stored
// so far have no terminator.
extern "C" unsigned char *gl_fgetmbs(GlLocale *loc, unsigned char *buf, int32_t size, FILE *stream)
{
    int32_t at = 0;
    int32_t term = gl_mb_loc_min(loc);
    for (;;) {
        unsigned char c[GL_STREAM_MB_MAX];
        int32_t n;
        if (loc->single_byte) {
            int b = _gl_ext_fgetc(stream);
            if (b == EOF) {
                _gl_set_errno(loc, GL_ERR_END_OF_INPUT);
                n = -1;
            } else {
                c[0] = static_cast<unsigned char>(b);
                n = 1;
            }
        } else {
            n = gl_full_fgetmb(loc, c, stream);
        }
        if (n > 0 && glstream_is_newline(loc, c, n)) {
            // Room for the terminator is checked together with the newline. In a single-byte
            // locale "ab" and a newline need 2 + 1 + 1 = 4 bytes.
            if (at + n + term > size) {
                _gl_set_errno(loc, GL_ERR_BUFSMALL);
                return nullptr;
            }
            memcpy(buf + at, c, static_cast<size_t>(n));
            gl_mbsterm(loc, buf + at + n);
            return buf;
        }
        if (n < 0)
            return nullptr;
        // The character has already been taken from the stream when it does not fit, so a later
        // read continues after it.
        if (at + n > size) {
            _gl_set_errno(loc, GL_ERR_BUFSMALL);
            return nullptr;
        }
        memcpy(buf + at, c, static_cast<size_t>(n));
        at += n;
    }
}

// The wide counterpart of gl_fgetmbs: count is in wide characters and includes the terminator, and
// input that ends without a newline gives null.
extern "C" gl_wchar_t *gl_fgetwcs(GlLocale *loc, gl_wchar_t *buf, int32_t count, FILE *stream)
{
    int32_t at = 0;
    for (;;) {
        gl_wchar_t wc;
        if (loc->single_byte) {
            int b = _gl_ext_fgetc(stream);
            if (b == EOF) {
                _gl_set_errno(loc, GL_ERR_END_OF_INPUT);
                return nullptr;
            }
            wc = static_cast<gl_wchar_t>(b);
        } else {
            wc = gl_full_fgetwc(loc, stream);
            if (wc == GL_WEOF)
                return nullptr;
        }
        if (at + 1 > count) {
            _gl_set_errno(loc, GL_ERR_BUFSMALL);
            return nullptr;
        }
        buf[at++] = wc;
        if (wc == 10) {
            // The newline is already stored, so this asks for one more element for the terminator.
            // For "ab" and a newline, at is 3 and count must be at least 4.
            if (at + 1 > count) {
                _gl_set_errno(loc, GL_ERR_BUFSMALL);
                return nullptr;
            }
            buf[at] = 0;
            return buf;
        }
    }
}
