// Lines and words of the association layer's buffered read files.
#include "net/asfline.h"

#include "base/gstr.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int end_mark = 0xff;

bool asfl_blank(int c)
{
    return (_zqctype[(c & 0xff) + 1] & ZQ_SPACE) != 0;
}

/* The next byte, or -1 at the end of the data. A file without a descriptor reads only
 * what its data area holds. */
int asfl_getc(asf_fbuf *f)
{
    if (f->flag == end_mark || f->buf == nullptr)
        return -1;
    if (f->pos < 0 || f->pos >= f->size) {
        if (f->fd < 0 || asf_ldfbuf(f) != 0) {
            f->flag = end_mark;
            return -1;
        }
    }
    unsigned char c = static_cast<unsigned char>(f->buf[f->pos++]);
    f->flag = c;
    return c == end_mark ? -1 : c;
}

/* Steps back over the byte just read (it is still in the data area). */
void asfl_ungetc(asf_fbuf *f)
{
    if (f->pos > 0 && f->flag != end_mark)
        --f->pos;
}

/* Skips leading blanks, then reads bytes into buffer (at most keep of them, then a NUL)
 * until end of file or a byte for which stop() holds. Answers the byte that ended the
 * word (-1 at end of file) and leaves in *count the number of bytes the word had, or -1
 * when the file held nothing but blanks. */
template <typename Stop>
int asfl_read_word(asf_fbuf *file, char *buffer, int keep, Stop stop, int *count)
{
    int c;
    do
        c = asfl_getc(file);
    while (c != -1 && asfl_blank(c));
    *count = -1;
    if (c == -1)
        return -1;
    int n = 0;
    while (c != -1 && !stop(c)) {
        if (n < keep)
            buffer[n] = static_cast<char>(c);
        ++n;
        c = asfl_getc(file);
    }
    buffer[n < keep ? n : keep] = '\0';
    *count = n;
    return c;
}

} // namespace

extern "C" {

int asf_ldfbuf(asf_fbuf *file)
{
    if (file == nullptr || file->buf == nullptr || file->size <= 0)
        return -1;
    memset(file->buf, end_mark, static_cast<size_t>(file->size));
    file->pos = 0;
    size_t got = 0;
    while (got < static_cast<size_t>(file->size)) {
        ssize_t n = read(file->fd, file->buf + got, static_cast<size_t>(file->size) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got > 0 ? 0 : -1;
}

int asf_rwfbuf(asf_fbuf *file)
{
    if (file == nullptr)
        return -1;
    file->pos = -1;
    file->flag = 0;
    return file->fd < 0 ? 0 : asf_rewind(file->fd);
}

int asf_clfbuf(asf_fbuf *file)
{
    if (file == nullptr)
        return 0;
    if (file->fd >= 0)
        asf_fclose(file->fd, file->mode);
    free(file->buf);
    free(file);
    return 0;
}

int asf_fgetc(asf_fbuf *file)
{
    return file == nullptr ? -1 : asfl_getc(file);
}

int asf_fgetline(asf_fbuf *file, char *line, int maximum)
{
    if (file == nullptr || line == nullptr || maximum < 0)
        return -1;
    line[0] = '\0';
    int n;
    asfl_read_word(file, line, maximum, [](int c) { return c == '\n'; }, &n);
    return n;
}

int asf_ftoken(asf_fbuf *file, char *buffer, int size)
{
    if (file == nullptr || buffer == nullptr || size < 1)
        return -1;
    buffer[0] = '\0';
    int n;
    int c = asfl_read_word(file, buffer, size - 1, [](int b) { return asfl_blank(b); }, &n);
    /* The blank that ended the word is left for the next read: ".netrc" macros end at
     * an empty line. */
    if (c != -1)
        asfl_ungetc(file);
    return n;
}

int asf_stoken(const char **cursor, char *buffer, int maximum)
{
    if (cursor == nullptr || *cursor == nullptr || buffer == nullptr || maximum < 0)
        return -1;
    const char *s = *cursor;
    buffer[0] = '\0';
    while (*s != '\0' && (*s == '|' || asfl_blank(static_cast<unsigned char>(*s))))
        ++s;
    if (*s == '\0') {
        *cursor = s;
        return -1;
    }
    int n = 0;
    while (*s != '\0' && *s != '|' && !asfl_blank(static_cast<unsigned char>(*s))) {
        if (n < maximum)
            buffer[n] = *s;
        ++n;
        ++s;
    }
    buffer[n < maximum ? n : maximum] = '\0';
    *cursor = s;
    return n;
}
}
