#define QVD_SRC "src/acc.obj/olib"
/*
 * olib.cpp - object libraries: the three forms, their traversal, and their writers.
 *
 * A traversal never trusts a position or a length it reads: member sizes, next-member
 * offsets and name lengths are parsed as bounded decimal (or big-endian) numbers in
 * 64-bit arithmetic and checked against the file's length before the reader seeks or
 * allocates, so a damaged archive ends with 1502 instead of a wild read. A traversal
 * that finds a member and then runs out of bytes inside its headers reports 1502 as
 * well: only the clean end of an archive (no further member header) ends silently.
 */
#include "acc.obj/olib.h"

#include <sys/stat.h>

#include "emi/estk.h"
#include "util/be.h"
#include "util/qvd.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int32_t OLIB_MAGIC_BYTES = 8;
constexpr int32_t OLIB_AR_SIZE_AT = 48, OLIB_AR_SIZE_LEN = 10;
constexpr int32_t OLIB_AR_FMAG_AT = 58;
constexpr int32_t OLIB_BIG_FIRST_AT = 32, OLIB_BIG_FIELD_LEN = 12;
constexpr int32_t OLIB_BIG_NEXT_AT = 12, OLIB_BIG_NAMLEN_AT = 84, OLIB_BIG_NAMLEN_LEN = 4;
constexpr int32_t OLIB_BIG_READ_BYTES = OLIB_BIG_MEMBER_BYTES + 2; /* header + terminator */
constexpr char OLIB_FMAG[2] = {'`', '\n'};



void olib_check(const Olib *olib)
{
    QVD_NIL(olib);
    QVD_ASSERT(olib->signature == OLIB_SIGNATURE);
}

int64_t olib_read(Mfil *stream, void *buffer, int32_t n)
{
    return Mfil_read(buffer, 1, n, stream);
}

int olib_write(Mfil *stream, const void *buffer, int32_t n)
{
    return Mfil_write(buffer, 1, n, stream) == n ? 1 : 0;
}

/* A decimal field of an archive header: blanks, at least one digit, then blanks or NULs
 * to the field's end. -1 when the field is not such a number. */
int64_t olib_decimal(const uint8_t *p, int32_t len)
{
    int32_t i = 0;
    while (i < len && p[i] == ' ')
        i++;
    int64_t value = 0;
    int32_t digits = 0;
    for (; i < len && p[i] >= '0' && p[i] <= '9'; i++, digits++)
        value = value * 10 + (p[i] - '0'); /* 12 digits at most: no overflow */
    for (; i < len; i++)
        if (p[i] != ' ' && p[i] != '\0')
            return -1;
    return digits > 0 ? value : -1;
}

/* A header field: the text left-justified, blank-padded to width. */
void olib_field(uint8_t *p, int32_t width, const std::string &text)
{
    memset(p, ' ', static_cast<size_t>(width));
    memcpy(p, text.data(), text.size() < static_cast<size_t>(width) ? text.size() : static_cast<size_t>(width));
}

int64_t olib_stream_size(Mfil *stream)
{
    int64_t pos = Mfil_tell(stream);
    if (pos < 0 || !Mfil_seek(stream, 0, 2))
        return -1;
    int64_t end = Mfil_tell(stream);
    if (!Mfil_seek(stream, pos, 0))
        return -1;
    return end;
}

/* Ends the traversal with 1502 naming the library. */
const char *olib_bad(Olib *olib)
{
    ESTK_PUSH(EMI_WARNING, 1502, olib->path);
    olib_endt(olib);
    return nullptr;
}

const char *olib_end(Olib *olib)
{
    olib_endt(olib);
    return nullptr;
}

/* Positions the stream at the next ar member that holds a module. 1 found, 0 the
 * archive ends cleanly, -1 damaged. */
int olib_next_ar(Olib *olib)
{
    for (;;) {
        if (olib->next >= olib->size)
            return 0;
        if (!Mfil_seek(olib->stream, olib->next, 0))
            return -1;
        uint8_t hdr[OLIB_AR_HDR_BYTES];
        int64_t n = olib_read(olib->stream, hdr, OLIB_AR_HDR_BYTES);
        if (n == 0)
            return 0;
        if (n < OLIB_AR_HDR_BYTES || memcmp(hdr + OLIB_AR_FMAG_AT, OLIB_FMAG, 2) != 0)
            return -1;
        int64_t size = olib_decimal(hdr + OLIB_AR_SIZE_AT, OLIB_AR_SIZE_LEN);
        int64_t data = olib->next + OLIB_AR_HDR_BYTES;
        if (size < 0 || data + size > olib->size)
            return -1;
        olib->next = data + size + size % 2;
        if (!(hdr[0] == '/' && hdr[1] == '/'))
            return 1;
    }
}

/* Positions the stream at the data of the next member of the offset-chained form, as
 * olib_next_ar answers. */
int olib_next_big(Olib *olib)
{
    int64_t pos = olib->next;
    if (pos + OLIB_BIG_READ_BYTES > olib->size || !Mfil_seek(olib->stream, pos, 0))
        return -1;
    uint8_t hdr[OLIB_BIG_READ_BYTES];
    if (olib_read(olib->stream, hdr, OLIB_BIG_READ_BYTES) < OLIB_BIG_READ_BYTES)
        return -1;
    if (memcmp(hdr + OLIB_BIG_MEMBER_BYTES, OLIB_FMAG, 2) == 0)
        return 0; /* a member without a name ends the chain */
    int64_t next = olib_decimal(hdr + OLIB_BIG_NEXT_AT, OLIB_BIG_FIELD_LEN);
    int64_t namelen = olib_decimal(hdr + OLIB_BIG_NAMLEN_AT, OLIB_BIG_NAMLEN_LEN);
    if (next < 0 || namelen < 0)
        return -1;
    int64_t data = pos + OLIB_BIG_READ_BYTES + namelen;
    data += data % 2;
    if (data > olib->size)
        return -1;
    // The chain must run forward through the file, so it cannot loop; offset 0 is the
    // end of the chain, as archivers write it for the last member.
    if (next == 0)
        olib->next = -1;
    else if (next > pos && next <= olib->size)
        olib->next = next;
    else
        return -1;
    return Mfil_seek(olib->stream, data, 0) ? 1 : -1;
}

/* Module header and image, as every library form holds them. */
int olib_put_module(Mfil *stream, Oimg *oimg, const char *path)
{
    const char *name = Oimg_getmodname(oimg);
    size_t namelen = strlen(name) + 1;
    uint8_t word[4];
    Be_put32(word, static_cast<uint32_t>(namelen));
    int ok = olib_write(stream, OLIB_MODMAGIC, 8) && olib_write(stream, OLIB_VERSION, 8) &&
             olib_write(stream, word, 4) && olib_write(stream, name, static_cast<int32_t>(namelen));
    if (!ok) {
        ESTK_PUSH(EMI_WARNING, 1501, path);
        return 0;
    }
    return Oimg_write(oimg, stream);
}

int olib_write_ar(Mfil *stream, Oimg *const *images, int32_t count, const char *path)
{
    if (!olib_write(stream, OLIB_ARMAGIC, OLIB_MAGIC_BYTES))
        return 0;
    for (int32_t i = 0; i < count; i++) {
        int64_t hdrpos = Mfil_tell(stream);
        uint8_t hdr[OLIB_AR_HDR_BYTES];
        // The member name is only a label; the module header names the module.
        std::string label = std::string(Oimg_getmodname(images[i])).substr(0, 15) + "/";
        olib_field(hdr, 16, label);
        olib_field(hdr + 16, 12, "0");
        olib_field(hdr + 28, 6, "0");
        olib_field(hdr + 34, 6, "0");
        olib_field(hdr + 40, 8, "644");
        olib_field(hdr + OLIB_AR_SIZE_AT, OLIB_AR_SIZE_LEN, "0");
        memcpy(hdr + OLIB_AR_FMAG_AT, OLIB_FMAG, 2);
        if (!olib_write(stream, hdr, OLIB_AR_HDR_BYTES))
            return 0;
        if (!olib_put_module(stream, images[i], path))
            return -1;
        int64_t end = Mfil_tell(stream);
        int64_t size = end - hdrpos - OLIB_AR_HDR_BYTES;
        olib_field(hdr + OLIB_AR_SIZE_AT, OLIB_AR_SIZE_LEN, std::to_string(size));
        if (!Mfil_seek(stream, hdrpos, 0) || !olib_write(stream, hdr, OLIB_AR_HDR_BYTES) ||
            !Mfil_seek(stream, end, 0))
            return 0;
        if (size % 2 != 0 && !olib_write(stream, "\n", 1))
            return 0;
    }
    return 1;
}

/* One member header of the offset-chained form with its name and terminator. */
std::string olib_big_member(int64_t size, int64_t next, int64_t prev, const std::string &name)
{
    uint8_t hdr[OLIB_BIG_MEMBER_BYTES];
    olib_field(hdr, 12, std::to_string(size));
    olib_field(hdr + 12, 12, std::to_string(next));
    olib_field(hdr + 24, 12, std::to_string(prev));
    olib_field(hdr + 36, 12, "0");
    olib_field(hdr + 48, 12, "0");
    olib_field(hdr + 60, 12, "0");
    olib_field(hdr + 72, 12, "644");
    olib_field(hdr + OLIB_BIG_NAMLEN_AT, OLIB_BIG_NAMLEN_LEN, std::to_string(name.size()));
    std::string out(reinterpret_cast<const char *>(hdr), OLIB_BIG_MEMBER_BYTES);
    out += name;
    if (name.size() % 2 != 0)
        out += '\0';
    out.append(OLIB_FMAG, 2);
    return out;
}

int olib_write_big(Mfil *stream, Oimg *const *images, int32_t count, const char *path)
{
    uint8_t fixed[OLIB_BIG_FIXED_BYTES];
    memset(fixed, ' ', sizeof fixed);
    if (!olib_write(stream, fixed, OLIB_BIG_FIXED_BYTES))
        return 0;
    int64_t prev = 0;
    for (int32_t i = 0; i < count; i++) {
        int64_t pos = Mfil_tell(stream);
        std::string name = Oimg_getmodname(images[i]);
        if (name.size() > 9999)
            return 0;
        std::string hdr = olib_big_member(0, 0, prev, name);
        if (!olib_write(stream, hdr.data(), static_cast<int32_t>(hdr.size())))
            return 0;
        int64_t data = pos + static_cast<int64_t>(hdr.size());
        if (!olib_put_module(stream, images[i], path))
            return -1;
        int64_t end = Mfil_tell(stream);
        if (end % 2 != 0 && !olib_write(stream, "\n", 1))
            return 0;
        int64_t next = end + end % 2;
        hdr = olib_big_member(end - data, next, prev, name);
        if (!Mfil_seek(stream, pos, 0) || !olib_write(stream, hdr.data(), static_cast<int32_t>(hdr.size())) ||
            !Mfil_seek(stream, next, 0))
            return 0;
        prev = pos;
    }
    // A member without a name ends the chain.
    int64_t endpos = Mfil_tell(stream);
    std::string last = olib_big_member(0, 0, prev, "");
    if (!olib_write(stream, last.data(), static_cast<int32_t>(last.size())))
        return 0;
    memcpy(fixed, OLIB_BIGMAGIC, OLIB_MAGIC_BYTES);
    olib_field(fixed + 8, 12, std::to_string(endpos));   /* member table */
    olib_field(fixed + 20, 12, "0");                     /* no symbol table */
    olib_field(fixed + OLIB_BIG_FIRST_AT, 12, std::to_string(count > 0 ? OLIB_BIG_FIXED_BYTES : endpos));
    olib_field(fixed + 44, 12, std::to_string(prev));    /* last member */
    olib_field(fixed + 56, 12, "0");                     /* no free list */
    return Mfil_seek(stream, 0, 0) && olib_write(stream, fixed, OLIB_BIG_FIXED_BYTES) ? 1 : 0;
}

} // namespace

extern "C" Olib *Olib_traverse(MTXID ctx, const char *path)
{
    QVD_NIL(path);
    MTXID own = MTX_OPEN();
    if (own == MTXID_BAD)
        return nullptr;
    if (ctx != MTXID_BAD)
        Mtx_attach(ctx, own);
    auto *olib = static_cast<Olib *>(Mtx_alloc(own, sizeof(Olib)));
    char *copy = olib != nullptr ? static_cast<char *>(Mtx_copy(own, path, strlen(path) + 1)) : nullptr;
    char *namebuf = copy != nullptr ? static_cast<char *>(Mtx_alloc(own, OLIB_NAMEBUF_FIRST)) : nullptr;
    if (namebuf == nullptr) {
        Mtx_close(own);
        return nullptr;
    }
    *olib = Olib{own, 0, copy, nullptr, -1, namebuf, OLIB_NAMEBUF_FIRST, OLIB_SIGNATURE, 0, 0};
    namebuf[0] = '\0';

    // Only a regular file is read: opening a FIFO or a device would wait for a writer
    // or read without end. (A memory file has no entry in the file system.)
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        ESTK_PUSH(EMI_WARNING, 1502, (std::string(path) + " (not a regular file)").c_str());
        olib_endt(olib);
        return nullptr;
    }
    olib->stream = Mfil_open(path, "r");
    uint8_t magic[OLIB_MAGIC_BYTES];
    int64_t got = olib->stream == nullptr ? -1 : olib_read(olib->stream, magic, OLIB_MAGIC_BYTES);
    if (got != OLIB_MAGIC_BYTES) {
        if (got == 0 && olib_stream_size(olib->stream) == 0)
            ESTK_PUSH(EMI_WARNING, 1502, (std::string(path) + " (an empty file)").c_str());
        else
            ESTK_PUSH(EMI_WARNING, 1500, path);
        olib_endt(olib);
        return nullptr;
    }
    olib->size = olib_stream_size(olib->stream);
    if (olib->size < 0) {
        ESTK_PUSH(EMI_WARNING, 1500, path);
        olib_endt(olib);
        return nullptr;
    }
    if (memcmp(magic, OLIB_ARMAGIC, OLIB_MAGIC_BYTES) == 0) {
        olib->arflag = 1;
        olib->next = OLIB_MAGIC_BYTES;
    } else if (memcmp(magic, OLIB_MODMAGIC, OLIB_MAGIC_BYTES) == 0) {
        olib->next = 0;
    } else if (memcmp(magic, OLIB_BIGMAGIC, OLIB_MAGIC_BYTES) == 0) {
        olib->bigflag = 1;
        uint8_t fixed[OLIB_BIG_FIXED_BYTES];
        int64_t first = -1;
        if (Mfil_seek(olib->stream, 0, 0) &&
            olib_read(olib->stream, fixed, OLIB_BIG_FIXED_BYTES) == OLIB_BIG_FIXED_BYTES)
            first = olib_decimal(fixed + OLIB_BIG_FIRST_AT, OLIB_BIG_FIELD_LEN);
        // An empty archive names no first member (0); any other first member lies
        // behind the fixed header.
        if (first == 0)
            olib->next = -1;
        else if (first >= OLIB_BIG_FIXED_BYTES && first <= olib->size)
            olib->next = first;
        else {
            olib_bad(olib);
            return nullptr;
        }
    } else {
        olib_bad(olib);
        return nullptr;
    }
    return olib;
}

extern "C" const char *Olib_nextmod(Olib *olib, Mfil **streamp)
{
    olib_check(olib);
    if (olib->next < 0)
        return olib_end(olib);
    if (olib->arflag) {
        int found = olib_next_ar(olib);
        if (found <= 0)
            return found == 0 ? olib_end(olib) : olib_bad(olib);
    } else if (olib->bigflag) {
        int found = olib_next_big(olib);
        if (found <= 0)
            return found == 0 ? olib_end(olib) : olib_bad(olib);
    } else {
        if (!Mfil_seek(olib->stream, olib->next, 0))
            return olib_bad(olib);
        olib->next = -1;
    }

    uint8_t field[OLIB_MAGIC_BYTES];
    if (olib_read(olib->stream, field, 8) != 8 || memcmp(field, OLIB_MODMAGIC, 8) != 0)
        return olib_bad(olib);
    if (olib_read(olib->stream, field, 8) != 8)
        return olib_bad(olib);
    if (memcmp(field, OLIB_VERSION, 8) != 0) {
        ESTK_PUSH(EMI_WARNING, 1503, olib->path, std::string(reinterpret_cast<char *>(field), 8),
                  OLIB_VERSION);
        return olib_end(olib);
    }
    uint8_t word[4];
    if (olib_read(olib->stream, word, 4) != 4)
        return olib_bad(olib);
    uint32_t namelen = Be_get32(word);
    if (namelen < 1 || namelen > OIMG_MAX_NAME)
        return olib_bad(olib);
    if (static_cast<int32_t>(namelen) > olib->namecap) {
        auto *grown = static_cast<char *>(Mtx_realloc(olib->mtxid, olib->modname, namelen));
        if (grown == nullptr)
            return olib_end(olib);
        olib->modname = grown;
        olib->namecap = static_cast<int32_t>(namelen);
    }
    if (olib_read(olib->stream, olib->modname, static_cast<int32_t>(namelen)) != static_cast<int64_t>(namelen) ||
        memchr(olib->modname, '\0', namelen) != olib->modname + namelen - 1)
        return olib_bad(olib);
    if (streamp != nullptr)
        *streamp = olib->stream;
    return olib->modname;
}

extern "C" int olib_endt(Olib *olib)
{
    olib_check(olib);
    if (olib->stream != nullptr)
        Mfil_close(olib->stream);
    olib->stream = nullptr;
    olib->signature = 0;
    Mtx_close(olib->mtxid);
    return 0;
}

extern "C" int Olib_savmod(Oimg *oimg, const char *path)
{
    return Olib_savlib(&oimg, 1, path, OLIB_FORM_SINGLE);
}

extern "C" int Olib_savlib(Oimg *const *images, int32_t count, const char *path, int form)
{
    if (count > 0)
        QVD_NIL(images);
    QVD_NIL(path);
    bool sound = count >= 0 && (form == OLIB_FORM_AR || form == OLIB_FORM_AIAFF ||
                                (form == OLIB_FORM_SINGLE && count == 1));
    for (int32_t i = 0; sound && i < count; i++)
        sound = images[i] != nullptr;
    if (!sound) {
        ESTK_PUSH(EMI_WARNING, 1501, path);
        return 0;
    }
    Mfil *stream = Mfil_open(path, "w");
    if (stream == nullptr) {
        ESTK_PUSH(EMI_WARNING, 1500, path);
        return 0;
    }
    int ok;
    switch (form) {
    case OLIB_FORM_AR: ok = olib_write_ar(stream, images, count, path); break;
    case OLIB_FORM_AIAFF: ok = olib_write_big(stream, images, count, path); break;
    default: ok = olib_put_module(stream, images[0], path) ? 1 : -1; break;
    }
    // The stream is closed on every road, a failed image write included.
    int closed = Mfil_close(stream);
    if (ok == 0 || (ok == 1 && !closed))
        ESTK_PUSH(EMI_WARNING, 1501, path);
    return ok == 1 && closed ? 1 : 0;
}
