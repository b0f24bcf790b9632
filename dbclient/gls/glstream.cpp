/*
 * glstream.cpp - whole characters of a locale's code set read from a byte source or a
 * stream. A character is read through the locale's class table one byte at a time and
 * never past its end, so a caller can interleave character and byte reads on one
 * stream. The stream forms go through the library's external stream hooks. Nothing is
 * allocated; failures leave their error number in the locale.
 */
#include "gls/glstream.h"

#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glmulti.h"

extern "C" int32_t gl_getmb(GlLocale *loc, unsigned char *buf, GlByteReader reader, void *source, int32_t *count)
{
    *count = 0;
    int c = reader(source);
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
        while (_tqz_gl_full_mblen(loc, buf, *count) < 0)
            if (!more(max < GL_STREAM_MB_MAX ? max : GL_STREAM_MB_MAX))
                return -1;
        return 0;
    }
    /* Walk the class table byte by byte; never read past the character's end. */
    const GlMultiNode *node = t->root;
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

extern "C" int32_t gl_full_fgetmb(GlLocale *loc, unsigned char *buf, FILE *stream)
{
    int32_t count = 0;
    if (gl_getmb(loc, buf, glstream_byte, stream, &count) == 0)
        return count;
    if (_gl_ext_feof(stream))
        _gl_set_errno(loc, GL_ERR_END_OF_INPUT);
    else if (_gl_ext_ferror(stream))
        _gl_set_errno(loc, GL_ERR_STREAM);
    return -1;
}
